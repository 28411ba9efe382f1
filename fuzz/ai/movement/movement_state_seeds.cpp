// Writes the seed inputs of the movement state fuzz target with the controller's own writer: an
// idle controller, a walk with its waypoints, clipped waypoints and rebuild times, and a patrol
// with a jump script, plain and keyed, each also cut short. The first byte chooses the archive
// form the target writes back.
#include <string>
#include <vector>

#include "fuzz/movement_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

void lay(ai_animation& c, uint8_t type, int points) {
    c.goal.type = type;
    c.goal.tolerance = 0.5f;
    c.goal.action = str_shared("move");
    for (int i = 0; i < points; ++i) {
        waypoint p;
        p.pos = vec4f{float(i), 0.0f, float(-i), 0.0f};
        p.node = map_position{i * 1000, -i * 1000, i};
        p.flags = uint16_t(i == 0 ? waypoint::final_point : waypoint::patrol);
        c.goal.waypoints.push_back(p);
    }
    c.goal.position = c.goal.waypoints.empty() ? vec4f{0.0f, 0.0f, 0.0f, 0.0f} : c.goal.waypoints.front().pos;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const char* kind : {"idle", "walk", "patrol"}) {
        movement_state_fuzz::walker w;
        ai_animation& c = w.brain.movement;
        const std::string k = kind;
        if (k == "walk") {
            lay(c, move_request::point, 6);
            c.clipped = {c.goal.waypoints.back()};
            c.rebuild_max = 3000;
            c.rebuild_delay = 200;
            c.rebuild_deadline = movement_state_fuzz::now + 1500;
        }
        if (k == "patrol") {
            lay(c, move_request::patrol, 12);
            c.jump_script = {0, 3};
            c.updated_yaw = true;
            c.target_yaw = 1.5f;
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            const std::vector<uint8_t> bytes = movement_state_fuzz::saved(c, flags);
            if (bytes.empty()) return false;
            file.insert(file.end(), bytes.begin(), bytes.end());
            const std::string form = k + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"movement_state", {"corpus folder"}, &write_seeds});
