// The ground motor's per-frame planning: both profiles laid out along a 20-waypoint path with
// corners of 30 to 90 degrees, as a walking NPC plans them every frame, on the planner's small inline
// vectors with 16-bit counts, against the same passes on vectors that get their storage from the
// heap on every call, as heap vectors made per call would.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ai/motors/motion_profile.h"
#include "ai/motors/movement_goal.h"

namespace motor_bench {

void corner_path(waypoint_path& path) {
    path.clear();
    float x = 0.0f, z = 0.0f, heading = 0.0f;
    for (int i = 0; i < 20; ++i) {
        // Legs of 1.5 to 3 m, turning left and right by 30 to 90 degrees.
        const float leg = 1.5f + float(i % 4) * 0.5f;
        heading += (i % 2 ? 1.0f : -1.0f) * (0.5236f + float(i % 3) * 0.5236f);
        x += std::sin(heading) * leg;
        z += std::cos(heading) * leg;
        waypoint w;
        w.pos = vec4f{x, 0.0f, z, 0.0f};
        w.flags = i == 19 ? waypoint::final_point : 0;
        path.push_back(static_cast<waypoint&&>(w));
    }
    path.reverse();
}

profile_inputs inputs(const waypoint_path& path) {
    profile_inputs in;
    in.start_speed = 1.0f;
    in.normal_speed = 2.0f;
    in.normal_accel = 3.0f;
    in.sprint_speed = 4.5f;
    in.sprint_accel = 4.0f;
    in.turn_rate_constant = 4.0f;
    in.strafe_coef = 0.8f;
    in.backward_coef = 0.6f;
    in.nostrafe_speed = 3.0f;
    in.eye_yaw = 1.0f; // looking aside: no sprint, the walking plan of every frame
    in.path = &path;
    return in;
}

void plan_every_frame(benchmark::State& state, bool inline_storage) {
    waypoint_path path;
    corner_path(path);
    const profile_inputs in = inputs(path);
    profile_planner p(inline_storage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.plan(in));
        benchmark::DoNotOptimize(p.speed.end_time());
    }
    state.counters["speed_points"] = float(p.speed.size());
    state.counters["heading_points"] = float(p.heading.size());
}

void plan_profiles_ours(benchmark::State& state) {
    plan_every_frame(state, true);
}
void plan_profiles_baseline(benchmark::State& state) {
    plan_every_frame(state, false);
}
BENCHMARK(plan_profiles_ours);
BENCHMARK(plan_profiles_baseline);

} // namespace motor_bench
