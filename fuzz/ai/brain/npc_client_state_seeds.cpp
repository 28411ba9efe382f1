// Writes the seed inputs of the client record fuzz target: records a host's brain packs (standing,
// alert with an enemy to look at, in a cover jump, running a script part), each followed by a
// client's mental state, counters and speed.
#include <cstring>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"
#include "fuzz/seed_file.h"

namespace npc_client_state_seeds {

struct someone : ref_object {};

struct host_npc final : ai_npc {
    someone self, foe;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return link(self); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 1000; }
    // Answers 7 for foe and 0xFFFF for anything else; 7 is the one id the fuzz target's client
    // turns back into an entity, so a packed enemy can resolve there.
    uint16_t ai_entity_id(const weak_ref& o) const override { return o.get<someone>() == &foe ? 7 : 0xFFFF; }
    static weak_ref link(const someone& s) {
        weak_ref r;
        // The cast is needed because ai_self is const and hands in a const member, while
        // set_object is given a mutable pointer.
        r.set_object(const_cast<someone*>(&s));
        return r;
    }
};

bool write_seeds(const std::vector<std::string>& folders) {
    bool ok = true;
    // Each pass builds a fresh NPC and brain, so no state leaks between seeds; kind 0 matches no
    // branch and packs the brain as attached.
    for (int kind = 0; kind < 4; ++kind) {
        host_npc npc;
        ai_brain_unit brain;
        brain.attach(&npc);
        ai_script s;
        s.reset(ai_script::own_id, "seed");
        s.add_part(89);
        if (kind == 1) {
            brain.mental_state = 40;
            brain.enemy = host_npc::link(npc.foe);
        } else if (kind == 2) {
            brain.movement.movement_type = ai_animation::jump;
            brain.movement.jump_script.push_back(3);
            brain.jump_counter = 4;
        } else if (kind == 3) {
            brain.script_task.set_script(&s);
            brain.tasks.update(0, false, false);
            brain.action_counter = 9;
        }
        client_state r{0, 0xFFFF0000u};
        brain.pack_client_state(r);
        // The script is declared after the brain and so destroyed before it; clearing the task
        // first keeps it from holding a dead script.
        brain.script_task.set_script(nullptr);
        // Twelve bytes fill the target's whole layout: two words, then mental state, action
        // counter, jump counter and speed.
        std::vector<uint8_t> bytes(12);
        std::memcpy(bytes.data(), &r.w0, 4);
        std::memcpy(bytes.data() + 4, &r.w1, 4);
        bytes[8] = 30;
        bytes[9] = uint8_t(kind);
        bytes[10] = 1;
        // The target scales this byte by 0.05, so 40 gives a speed of 2.0.
        bytes[11] = 40;
        // The write stands before ok, so one failure doesn't skip the later seeds.
        ok = seed_file::write(folders[0], "host_" + std::to_string(kind), bytes) && ok;
        brain.detach();
    }
    return ok;
}

} // namespace npc_client_state_seeds

static const seed_file::registration
    registered_seeds({"npc_client_state", {"corpus folder"}, &npc_client_state_seeds::write_seeds});
