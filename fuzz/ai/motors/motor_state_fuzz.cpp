// A saved game's step-planned motor: its step targets, speeds, mode, flags and start times.
// Whatever the bytes (the first one chooses a keyed or a plain archive): a motor that reads back
// whole is in one of its five modes, heads for no waypoint past its path, holds finite speeds and
// saves and reads back alike.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/ai/motors/motor_state_ops.h"

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "motor_state: broken: %s\n", #rule);                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    motor_state_fuzz::stepper s;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    if (!s.motor.load_state(*ar)) return 0;
    const int32_t count = int32_t(s.brain.movement.goal.waypoints.size());
    check(s.motor.mode <= ai_step_planned_motor::hold);
    check(s.motor.wp_target >= -1 && s.motor.wp_target < count);
    check(std::isfinite(s.motor.cur_speed) && std::isfinite(s.motor.tgt_speed) &&
          std::isfinite(s.motor.cur_accel));
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = motor_state_fuzz::saved(s.motor, flags);
    motor_state_fuzz::stepper back;
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back.motor.load_state(*r));
    check(motor_state_fuzz::saved(back.motor, flags) == once);
    return 0;
}
