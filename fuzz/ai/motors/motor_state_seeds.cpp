// Writes the seed inputs of the motor state fuzz target with the step-planned motor's own writer:
// an idle motor, a walking one heading for its second waypoint with a start at the clock's origin,
// and a holding one, plain and keyed, each also cut short. The first byte chooses the archive form
// the target writes back.
#include <string>
#include <vector>

#include "fuzz/ai/motors/motor_state_ops.h"
#include "fuzz/seed_file.h"

namespace motor_state_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const char* kind : {"idle", "walking", "hold"}) {
        motor_state_fuzz::stepper s;
        const std::string k = kind;
        if (k == "walking") {
            s.motor.mode = ai_step_planned_motor::walking;
            s.motor.wp_target = 1;
            s.motor.cur_speed = 1.4f;
            s.motor.tgt_speed = 1.6f;
            s.motor.cur_accel = 0.25f;
            s.motor.start_time = 0;
            s.motor.step_stamp = movement_state_fuzz::now - 400;
            s.motor.pos_target = vec4f{0.0f, 0.0f, 1.2f, 0.0f};
            s.motor.flags = ai_step_planned_motor::left_step | ai_step_planned_motor::at_waypoint;
        }
        if (k == "hold") s.motor.set_hold(true);
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            const std::vector<uint8_t> bytes = motor_state_fuzz::saved(s.motor, flags);
            if (bytes.empty()) return false;
            file.insert(file.end(), bytes.begin(), bytes.end());
            const std::string form = k + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace motor_state_seeds

static const seed_file::registration
    registered_seeds({"motor_state", {"corpus folder"}, &motor_state_seeds::write_seeds});
