#include "ai/motors/movement_goal.h"

#include <cmath>

#include "ai/navigation/ai_npc.h"

float horizontal_distance(const vec4f& a, const vec4f& b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

float waypoint_distance(uint8_t movement_type, const vec4f& a, const vec4f& b) {
    if (movement_type == 0) return horizontal_distance(a, b);
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void movement_goal::take_clipped(const std::vector<path_point>& clipped) {
    // The clipped stretch is walked first: it goes at the end, next first.
    for (size_t i = clipped.size(); i-- > 0;)
        waypoints.push_back(clipped[i]);
}

// ---- the ground path --------------------------------------------------------------------------------

namespace {

bool to_points(const ground::graph& g, const std::vector<map_position>& corners, const search_limits& limits,
               std::vector<path_point>& out) {
    out.clear();
    if (corners.empty()) return false;
    if (limits.d > 0 && corners.size() > size_t(limits.d)) return false;
    out.reserve(corners.size());
    // Goal end first; the start corner is where the NPC stands and is left out unless it is all.
    const size_t first = corners.size() > 1 ? 1 : 0;
    for (size_t i = corners.size(); i-- > first;) {
        path_point p;
        p.node = corners[i];
        p.pos = g.to_world(corners[i]);
        p.pos.w = 0.0f;
        out.push_back(p);
    }
    out.front().flags |= path_point::end_of_path;
    return true;
}

} // namespace

bool ground_path::build(const ground::graph& g, const plat::pathkit::shape* s, plat::pathkit::context* c,
                        const map_position& start, const map_position& goal, const search_limits& limits,
                        std::vector<path_point>& out) {
    out.clear();
    if (!s || !g.mesh() || start.cell < 0 || goal.cell < 0) return false;
    if (limits.s <= 0 || limits.c <= 0) return false;
    // find_path keeps its own statistics of the shapes it serves.
    const std::vector<map_position> corners =
        const_cast<ground::graph&>(g).find_path(s, c, start, goal, 0, 0, nullptr);
    return to_points(g, corners, limits, out);
}

bool ground_path::away(const ground::graph& g, const plat::pathkit::shape* s, plat::pathkit::context* c,
                       const map_position& start, const map_position& from, float distance,
                       const search_limits& limits, std::vector<path_point>& out) {
    out.clear();
    if (!s || !g.mesh() || start.cell < 0) return false;
    const std::vector<map_position> corners =
        const_cast<ground::graph&>(g).find_path_away(s, c, start, 0, 0, from, distance, nullptr);
    return to_points(g, corners, limits, out);
}

bool ground_path::query(const ground::graph& g, const plat::pathkit::shape* s, const vec3f& point,
                        map_position& m) {
    if (!s || !g.mesh()) return false;
    return g.position_for_point(m, point, 1.0f, nullptr, s, 1.0f, nullptr, -1.0f) && m.cell >= 0;
}

// ---- the walking motor --------------------------------------------------------------------------------

namespace {

constexpr float half_turn = 3.14159265358979f;

float wrap_angle(float a) {
    while (a > half_turn)
        a -= 2.0f * half_turn;
    while (a < -half_turn)
        a += 2.0f * half_turn;
    return a;
}

} // namespace

int32_t ground_motor::step(const move_step& r, float dt) {
    if (!npc_ || !(dt > 0.0f)) return -1;
    const float len = r.step_length < r.distance ? r.step_length : r.distance;
    const vec3f d{r.direction.x * len, r.movement_type == 0 ? 0.0f : r.direction.y * len,
                  r.direction.z * len};
    float yaw = npc_->ai_yaw();
    const float fx = r.facing.x, fz = r.facing.z;
    if (fx * fx + fz * fz > 1e-6f) {
        const float want = std::atan2(fx, fz);
        const float diff = wrap_angle(want - yaw);
        const float most = turn_rate_ * dt;
        yaw = wrap_angle(yaw + (diff > most ? most : (diff < -most ? -most : diff)));
    }
    npc_->ai_motor_move(d, yaw);
    velocity_ = vec4f{d.x / dt, d.y / dt, d.z / dt, 0.0f};
    speed_ = r.speed;
    moving_ = len > 0.0f;
    return 1;
}

bool ground_motor::arrival_test(const vec4f& position, const vec4f& target, float slack, bool& stop_flag) {
    stop_flag = false;
    (void)position, (void)target, (void)slack;
    // The walking motor has no short stop of its own: the controller's distances decide.
    return true;
}

float ground_motor::lookahead_distance(float time) const {
    return speed_ * time;
}

void ground_motor::stop(bool keep) {
    (void)keep;
    moving_ = false;
    velocity_ = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
}

void ground_motor::reset() {
    ai_motor::reset();
    velocity_ = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
}

void ground_motor::turn_to(float yaw, float dt, float rate) {
    if (!npc_ || !(dt > 0.0f)) return;
    const float r = rate < 0.0f ? turn_rate_ : rate;
    const float cur = npc_->ai_yaw();
    const float diff = wrap_angle(yaw - cur);
    const float most = r * dt;
    if (std::fabs(diff) < 1e-4f) return;
    npc_->ai_motor_move(vec3f{0.0f, 0.0f, 0.0f},
                        wrap_angle(cur + (diff > most ? most : (diff < -most ? -most : diff))));
}
