// A client record as a host sends it (two little-endian words), then the client brain's mental
// state and counters. Whatever the bytes, the client applies the record without reading past a
// table: its mental state is one a record can name, its counters stay five bits wide, and the
// record it would send back packs every field inside its bits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"

namespace npc_client_state_fuzz {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "npc_client_state: broken: %s\n", #rule);                                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

struct someone : ref_object {};

struct client_npc final : ai_npc {
    someone self, foe;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return link(self); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 1000; }
    weak_ref ai_entity_of_id(uint16_t id) const override { return id == 7 ? link(foe) : weak_ref(); }
    bool ai_play_motion_index(uint16_t, bool, bool) override { return true; }
    bool ai_play_brain_event(uint32_t index) override { return index < 42; }
    static weak_ref link(const someone& s) {
        weak_ref r;
        r.set_object(const_cast<someone*>(&s));
        return r;
    }
};

} // namespace npc_client_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace npc_client_state_fuzz;
    if (size < 8) return 0;
    client_state r;
    std::memcpy(&r.w0, data, 4);
    std::memcpy(&r.w1, data + 4, 4);
    client_npc npc;
    ai_brain_unit brain;
    brain.attach(&npc);
    if (size > 8) brain.mental_state = data[8];
    if (size > 9) brain.action_counter = data[9] & 31;
    if (size > 10) brain.jump_counter = data[10] & 31;
    const float speed = size > 11 ? float(data[11]) * 0.05f : 0.0f;
    brain.apply_client_state(r, speed);
    check(brain.action_counter < 32 && brain.jump_counter < 32);
    const bool named = brain.mental_state == 0 || brain.mental_state == 30 || brain.mental_state == 40 ||
                       brain.mental_state == 50 || (size > 8 && brain.mental_state == data[8]);
    check(named);
    client_state back;
    brain.pack_client_state(back);
    check(back.movement_type() <= 3 && back.task() < 32);
    check(client_state::mental_of(back.mental_code()) ==
          client_state::mental_of(client_state::code_of(brain.mental_state)));
    brain.detach();
    return 0;
}
