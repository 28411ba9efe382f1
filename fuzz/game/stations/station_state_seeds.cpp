// Writes the seed inputs of the station state fuzz target: the saved configurations and states of
// both hand-cars (the motorised one rolling with a timed acceleration and a drive's values), the
// stand turning and the mounted gun hot in a crew's pause, each behind its selector byte, whole and
// cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "fuzz/seed_file.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/world/world_classes.h"

namespace station_state_seeds {

std::vector<uint8_t> saved(uint8_t selector, uobject& o) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return {};
        o.save_config(*out);
        o.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{selector};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    bool ok = true;
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        ok = seed_file::write(dir, name, bytes) &&
             seed_file::write(dir, name + "_cut", bytes.data(), bytes.size() * 2 / 3) && ok;
    };
    // The block outlives the car that holds its acceleration.
    drezina_add_accel block;
    if (uobject* o = create_entity(make_clsid("DREZINA_MOTO"))) {
        if (drezina* d = uobject_cast<drezina>(o)) {
            d->speed_ = 1.5f;
            d->track_pos = 2.0f;
            d->go.accel = 2.0f;
            d->go.dist = 1.0f;
            d->add_accel(block);
        }
        write("state_drezina_moto", saved(0, *o));
        destroy_object(o);
    }
    if (uobject* o = create_entity(make_clsid("DREZINA_HAND"))) {
        if (drezina_hand* h = uobject_cast<drezina_hand>(o)) h->pump = 0.5f, h->npc_speed = 0.25f;
        write("state_drezina_hand", saved(1, *o));
        destroy_object(o);
    }
    if (uobject* o = create_entity(make_clsid("STATION_STAND"))) {
        if (station_stand* s = uobject_cast<station_stand>(o)) s->yaw = 170.0f;
        write("state_station_stand", saved(2, *o));
        destroy_object(o);
    }
    if (uobject* o = create_entity(make_clsid("KULEMET"))) {
        if (kulemet* k = uobject_cast<kulemet>(o)) {
            k->ammo = k->ammo_to_reload = 100;
            k->ammo_visible = 5;
            k->heat_boost = 0.25f;
            k->heat_fade = 0.5f;
            k->burst_min = 2, k->burst_max = 6;
            k->temperature = 0.75f;
            k->state_npc = kulemet::op_pause | 1u;
            k->pause = 0.5f;
        }
        write("state_kulemet", saved(3, *o));
        destroy_object(o);
    }
    return ok;
}

} // namespace station_state_seeds

static const seed_file::registration
    registered_seeds({"station_state", {"corpus folder"}, &station_state_seeds::write_seeds});
