// Writes the seed inputs of the weapon-state fuzz target: the states a save holds for a weapon at
// rest, drawn and aiming, a sequence player's with a plan of two steps and two channels and a state
// machine's alone, written by their own writers, plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/storage/storage_data.h"
#include "game/entity/hud_sequence_player.h"
#include "game/items/item_parts.h"
#include "game/game_libinit.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"
#include "fuzz/seed_file.h"

namespace {

template <class Write> std::vector<uint8_t> saved_by(const Write& write, bool keyed) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!out) return {};
        write(*out);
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
            const std::vector<uint8_t> b = saved_by([&](archive_stream& a) { w->save_state(a); }, keyed);
            if (b.size() < 3) return false;
            const std::string name = std::to_string(n++) + (keyed ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    }
    destroy_object(o);
    // A sequence player without a model keeps its plan and channels as a saved one holds them.
    hud_sequence_player player(nullptr, nullptr);
    player.plan.push_back(plan_step{1, 0.25f});
    player.plan.push_back(plan_step{2, 0.5f});
    player.plan_index = 1;
    player.destination = 2;
    int blend = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t slot = player.alloc_channel();
        player.channels[slot].blend = &blend;
        player.channels[slot].mark = 10 + i;
        player.channels[slot].action = str_shared(i ? "aim" : "recoil");
    }
    item_fsm machine(nullptr);
    machine.state = 0;
    machine.next_state = 3 | 0x80;
    machine.input_state = 9;
    for (bool keyed : {false, true}) {
        const std::string tag = keyed ? "_keyed" : "_plain";
        const std::vector<uint8_t> p = saved_by([&](archive_stream& a) { player.io_state(a); }, keyed);
        const std::vector<uint8_t> m = saved_by([&](archive_stream& a) { machine.io_state(a); }, keyed);
        if (p.size() < 3 || m.size() < 3) return false;
        ok = seed_file::write(dir, "sequence" + tag, p) && ok;
        ok = seed_file::write(dir, "sequence" + tag + "_cut", p.data(), p.size() * 2 / 3) && ok;
        ok = seed_file::write(dir, "machine" + tag, m) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"hud_item_state", {"corpus folder"}, &write_seeds});
