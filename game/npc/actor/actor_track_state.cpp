#include "game/npc/actor/actor_track_state.h"

#include <cmath>

#include "game/entity/uobject/uobject.h"

namespace {

// The notices come in start/stop pairs; a stop without its start (a track bound before a load) must
// not drive the count below zero.
void step(int32_t& count, bool start) {
    if (start)
        ++count;
    else if (count > 0)
        --count;
}

} // namespace

void actor_track_state::track_count(int32_t delta) {
    camera_tracks += delta;
    if (camera_tracks < 0) camera_tracks = 0;
}

void actor_track_state::input_lock_notice(uint32_t argument) {
    step(input_locks, argument == 0);
}

void actor_track_state::view_notice(uint32_t a, uint32_t) {
    step(view_notices, a == 0);
}

void actor_track_state::view_notice_single(uint32_t argument) {
    step(single_notices, argument == 0);
}

void actor_track_state::request_attention(const weak_ref& target, float angle, float value,
                                          const delegate& on_reached) {
    attention_ = target;
    cos_angle_ = std::cos(angle);
    attention_value = value;
    on_reached_ = on_reached;
    reached_ = 0;
}

void actor_track_state::close_attention(const weak_ref& target) {
    // Another track's close leaves the newer request in place.
    if (target.get<uobject>() != attention_.get<uobject>()) return;
    attention_.reset();
    on_reached_ = delegate();
    reached_ = 0;
}

void actor_track_state::update_attention(const vec3f& eye, const vec3f& direction) {
    const uobject* t = attention_.get<uobject>();
    if (!t || reached_) return;
    const vec3f to{t->world.m[3][0] - eye.x, t->world.m[3][1] - eye.y, t->world.m[3][2] - eye.z};
    const float d = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
    const float n =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // At the target itself any direction will do.
    const bool within =
        d < 1e-6f ||
        (n > 0.0f && (to.x * direction.x + to.y * direction.y + to.z * direction.z) >= cos_angle_ * d * n);
    if (!within) return;
    reached_ = 1;
    const delegate call = on_reached_;
    if (!call.empty()) call.invoke();
}
