// Saved pivots and their limits come from the user's saves and the content: any bytes must load
// or be refused, never read outside the input, and a refused load must leave the pivot or the
// limits exactly as they were. A pivot that loads must answer a blend progress in [0, 1].
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/entity/placement/look_pivot.h"
#include "game/entity/placement/zoom_pivot.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/look_pivot_ops.h"

namespace {

void quiet(const char*) {}

using namespace look_pivot_fuzz;

// Known values in every field a load may set, to see whether a refused load touched any.
void mark(zoom_pivot& p) {
    p.position = p.last_position = {7, 7, 7};
    p.direction = p.last_direction = {0, 0, 1};
    p.attach_point = 3;
    p.use_rotation = p.use_rotation_target = p.use_rotation_speed = 0.5f;
    p.blend_start = 11;
    p.blend_finish = 13;
    p.target_angles.yaw = p.start_angles.yaw = {-0.25f, 0.25f};
    p.prev_dist = p.dist = 2.5f;
}

bool unchanged(const zoom_pivot& p, bool zoom) {
    return p.position.x == 7 && p.last_position.z == 7 && p.attach_point == 3 &&
           p.use_rotation_speed == 0.5f && p.blend_start == 11 && p.blend_finish == 13 &&
           p.target_angles.yaw.y == 0.25f && p.start_angles.yaw.x == -0.25f && p.attach_entity.empty() &&
           (!zoom || (p.prev_dist == 2.5f && p.dist == 2.5f));
}

void check_pivot(archive_stream& ar, reader which) {
    static zoom_limits limits;
    fixed_pivot f(nullptr, &limits);
    zoom_pivot z(nullptr, &limits);
    zoom_pivot& p = which == fixed_state ? f : z;
    mark(p);
    const bool ok = which == look_state ? p.look_pivot::load_state(ar) : p.load_state(ar);
    if (!ok) {
        if (!unchanged(p, which != look_state)) __builtin_trap();
        return;
    }
    const float progress = p.blend_progress();
    if (!(progress >= 0.0f && progress <= 1.0f)) __builtin_trap();
    (void)p.current_angles();
    p.update({0.1f, 0.2f, 0.0f}, {1, 2, 3}, {0, 0, 0});
}

void check_config(archive_stream& ar, reader which) {
    zoom_limits l;
    l.yaw_limit = {5, 5};
    l.zoom_speed = 9.0f;
    const bool ok = which == look_config ? l.look_limits::load_config(ar) : l.load_config(ar);
    if (!ok && (l.yaw_limit.x != 5 || l.zoom_speed != 9.0f || l.yaw_limited != 0)) __builtin_trap();
    if (ok && l.yaw_limited != (l.yaw_limit.x != 0.0f || l.yaw_limit.y != 0.0f)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    const reader which = reader(data[0] % reader_count);
    std::vector<uint8_t> in(data + 1, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    if (which == look_config || which == zoom_config)
        check_config(*ar, which);
    else
        check_pivot(*ar, which);
    return 0;
}
