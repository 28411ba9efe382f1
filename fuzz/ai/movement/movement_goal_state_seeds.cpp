// Writes the seed inputs of the movement goal fuzz target with the goal's own writer: an empty
// goal, a walk of six waypoints with a link point and a start at the clock's origin, and a goal
// with targets, speed and a fixed facing, plain and keyed, each also cut short. The first byte
// chooses the archive form the target writes back.
#include <string>
#include <vector>

#include "ai/motors/movement_goal.h"
#include "fuzz/movement_state_ops.h"
#include "fuzz/seed_file.h"

namespace movement_goal_seeds {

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

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const char* kind : {"empty", "walk", "targets"}) {
        movement_state_fuzz::owner npc;
        movement_goal g;
        g.bind(&npc);
        const std::string k = kind;
        if (k == "walk") {
            g.set_type(4, 0);
            g.tolerance = 0.5f;
            g.action = str_shared("move");
            for (int i = 0; i < 6; ++i) {
                waypoint* w = g.waypoints.push_empty();
                w->pos = vec4f{float(i), 0.0f, float(-i), 0.0f};
                w->node = map_position{i * 1000, -i * 1000, i};
                w->movement_type = uint8_t(i == 2 ? waypoint::link : waypoint::ground);
                w->link_idx = uint16_t(i == 2 ? 1 : 0xFFFF);
                w->flags = uint16_t(i == 0 ? waypoint::final_point : waypoint::approach);
            }
        }
        if (k == "targets") {
            g.set_type(5, movement_state_fuzz::now - 2500);
            g.flags = movement_goal::face_direction_target | movement_goal::keep;
            g.target[0].set_s32(7);
            g.target[1].set_string(str_shared("cover"));
            g.set_direction(vec4f{1.0f, 0.0f, 1.0f, 0.0f});
            g.goal_speed = 2.5f;
            g.neighborhood = 1.5f;
            g.clear_path_completed();
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            const std::vector<uint8_t> bytes = saved(g, flags);
            if (bytes.empty()) return false;
            file.insert(file.end(), bytes.begin(), bytes.end());
            const std::string form = k + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace movement_goal_seeds

static const seed_file::registration
    registered_seeds({"movement_goal_state", {"corpus folder"}, &movement_goal_seeds::write_seeds});
