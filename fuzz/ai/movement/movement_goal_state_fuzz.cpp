// A saved game's movement goal: its type, place, targets, facing and speed targets and its
// waypoints with their cover locks. Whatever the bytes (the first one chooses a keyed or a plain
// archive): a goal that reads back whole holds no more waypoints than its bytes could carry and
// saves and reads back alike; one that does not holds no path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/motors/movement_goal.h"
#include "fuzz/movement_state_ops.h"

namespace movement_goal_fuzz {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "movement_goal_state: broken: %s\n", #rule);                                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

std::vector<uint8_t> saved(movement_goal& g, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        g.save(*w, movement_state_fuzz::now);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace movement_goal_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    movement_state_fuzz::owner npc;
    movement_goal g;
    g.bind(&npc);
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    if (!g.load(*ar, movement_state_fuzz::now)) {
        check(g.waypoints.empty());
        return 0;
    }
    check(g.waypoints.size() <= waypoint_path::max_points && g.waypoints.size() * 16 <= size);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = movement_goal_fuzz::saved(g, flags);
    movement_goal back;
    back.bind(&npc);
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back.load(*r, movement_state_fuzz::now));
    check(movement_goal_fuzz::saved(back, flags) == once);
    return 0;
}
