// Writes the seed inputs of the thrown objects' state fuzz target: a knife thrown from a launcher
// with a stop still ahead, an arrow in flight and a mine set down, as saves hold them (versions 27
// and 25, the older naming the weapon's class by its text), plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "fuzz/seed_file.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace missile_state_seeds {

std::vector<uint8_t> saved(uobject& o, uint8_t which, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!out) return {};
        o.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{27, 0, which};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    delayed_call_queue calls;
    delayed_call_queue::set_instance(&calls);
    g_engine.timer.game_ms = 10000;
    uobject* objects[] = {create_entity(make_clsid("WEAPON_DAGGER")),
                          create_entity(make_clsid("HELSING_ARROW")),
                          create_entity(make_clsid("WEAPON_CLAYMORE"))};
    dagger* knife = objects[0] ? uobject_cast<dagger>(objects[0]) : nullptr;
    arrow* shot = objects[1] ? uobject_cast<arrow>(objects[1]) : nullptr;
    claymore* mine = objects[2] ? uobject_cast<claymore>(objects[2]) : nullptr;
    bool ok = knife && shot && mine;
    if (ok) {
        knife->missile.note_throw(weak_ref(), {1.0f, 1.5f, 2.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
                                  18.0f);
        knife->missile.weapon_clsid = make_clsid("WEAPON_MEDVED");
        knife->missile.timer = 12500;
        knife->missile.hit_coef = 3.0f;
        shot->missile.note_throw(weak_ref(), {0.0f, 1.6f, 0.0f}, {0.0f, 0.2f, 0.98f}, {1.0f, 0.0f, 0.0f},
                                 40.0f);
        shot->missile.flying = 1;
        mine->missile.note_throw(weak_ref(), {3.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
                                 -1.0f);
        mine->arm();
        for (bool keyed : {false, true}) {
            for (uint8_t which = 0; which < 3; ++which) {
                std::vector<uint8_t> b = saved(*objects[which], which, keyed);
                if (b.size() < 4) return false;
                const std::string name = std::to_string(which) + (keyed ? "_keyed" : "_plain");
                ok = seed_file::write(dir, name, b) && ok;
                ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
                // The same bytes read as an older save, whose weapon class would be text.
                b[0] = 25;
                ok = seed_file::write(dir, name + "_v25", b) && ok;
            }
        }
    }
    for (uobject* o : objects)
        if (o) destroy_object(o);
    calls.clear();
    delayed_call_queue::set_instance(nullptr);
    return ok;
}

} // namespace missile_state_seeds

static const seed_file::registration
    registered_seeds({"missile_state", {"corpus folder"}, &missile_state_seeds::write_seeds});
