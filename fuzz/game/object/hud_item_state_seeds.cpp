// Writes the seed inputs of the weapon-state fuzz target: the states a save holds for a weapon at
// rest, drawn and aiming, written by its own writers, plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/storage/storage_data.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> saved(weapon& w, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!out) return {};
        w.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{1, 0};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    bool ok = true;
    int n = 0;
    uobject* o = create_entity(class_id::weapon_ak_74);
    weapon* w = o ? uobject_cast<weapon>(o) : nullptr;
    if (!w) return false;
    for (const uint8_t state : {uint8_t(14), uint8_t(0), uint8_t(3)}) {
        w->fsm.item_fsm::switch_state(state, 1);
        w->fsm.set_target_state(state);
        w->fsm.set_input_state(state, true);
        w->anim.motion = str_shared(weapon::state_motion(state));
        w->anim.anim_mark = state;
        for (bool keyed : {false, true}) {
            const std::vector<uint8_t> b = saved(*w, keyed);
            if (b.size() < 3) return false;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    }
    destroy_object(o);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"hud_item_state", {"corpus folder"}, &write_seeds});
