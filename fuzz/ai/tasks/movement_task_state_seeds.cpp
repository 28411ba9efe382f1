// Writes the seed inputs of the movement task fuzz target with the tasks' own writers: each task
// fresh and under way (a patrol with its options and a failed join, a lead and a follow with
// rolled distances, timers and a mark, an enabled motion), plain and keyed, each also cut short.
#include <string>
#include <vector>

#include "fuzz/movement_task_state_ops.h"
#include "fuzz/seed_file.h"

namespace movement_task_seeds {

void under_way(scripted_task& t, uint8_t kind) {
    if (kind == 0) {
        patrol_path_task& p = static_cast<patrol_path_task&>(t);
        p.request.movement_type = 2;
        p.request.flags[path_request::start_from_nearest] = true;
        p.request.flags[path_request::fire_while_move] = true;
        p.resume_from_nearest = true;
    } else if (kind == 1) {
        lead_task& l = static_cast<lead_task&>(t);
        l.config.lead_distance_min = l.config.lead_distance_max = 5.5f;
        l.config.retrieve_distance_min = l.config.retrieve_distance_max = 7.0f;
        l.lost_timer = 4000;
        l.next_lead_idle = 12000;
        l.goal_yaw = 1.25f;
        l.goto_waitpoint = true;
    } else if (kind == 2) {
        follow_task& f = static_cast<follow_task&>(t);
        f.config.follow_distance_min = 3.0f, f.config.follow_distance_max = 5.0f;
        f.next_roll = 4500;
        f.leader_near = 700;
        f.mark = vec4f{1.0f, 0.0f, -2.0f, 1.0f};
        f.mark_tolerance = 1.5f;
        f.first_facing = true;
    } else {
        static_cast<play_motion_task&>(t).enabled = true;
    }
    t.cur_scr_id = 135;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    const char* names[4] = {"patrol", "lead", "follow", "motion"};
    for (uint8_t kind = 0; kind < 4; ++kind) {
        for (const bool busy : {false, true}) {
            for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
                const uint8_t first = uint8_t((kind << 1) | (flags ? 1 : 0));
                std::unique_ptr<scripted_task> t = movement_task_fuzz::make(first);
                if (busy) under_way(*t, kind);
                std::vector<uint8_t> file{first};
                const std::vector<uint8_t> bytes = movement_task_fuzz::saved(*t, flags);
                if (bytes.empty()) return false;
                file.insert(file.end(), bytes.begin(), bytes.end());
                const std::string form =
                    std::string(names[kind]) + (busy ? "_busy" : "_fresh") + (flags ? "_keyed" : "_plain");
                ok = seed_file::write(dir, form, file) && ok;
                ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
            }
        }
    }
    return ok;
}

} // namespace movement_task_seeds

static const seed_file::registration
    registered_seeds({"movement_task_state", {"corpus folder"}, &movement_task_seeds::write_seeds});
