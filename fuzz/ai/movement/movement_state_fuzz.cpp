// A saved game's movement controller: its goal, waypoints, clipped waypoints, rebuild times, turn
// and a cover jump's script. Whatever the bytes (the first one chooses a keyed or a plain archive):
// a state that reads back whole leaves a goal with a path or no goal, bounded by the bytes it came
// from, and saves and reads back alike; one that does not leaves the controller idle.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/movement_state_ops.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "movement_state: broken: %s\n", #rule);                                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

bool loaded(ai_animation& c, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return ar && c.load_state(*ar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    movement_state_fuzz::walker w;
    ai_animation& c = w.brain.movement;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    if (!c.load_state(*ar)) {
        check(c.goal.type == 0 && c.goal.waypoints.empty() && c.clipped.empty());
        return 0;
    }
    check(c.goal.type == 0 || !c.goal.waypoints.empty());
    check(c.goal.waypoints.size() + c.clipped.size() <= size);
    // A jump under way keeps its script (the links it names are checked against the level's map
    // once there is one), bounded by the bytes like the path.
    check(c.jump_script.size() <= size);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = movement_state_fuzz::saved(c, flags);
    movement_state_fuzz::walker back;
    check(loaded(back.brain.movement, once));
    check(movement_state_fuzz::saved(back.brain.movement, flags) == once);
    return 0;
}
