#include "game/npc/body/npc_step_walk.h"

#include <cmath>

#include "animation/data/motion.h"
#include "core/math/quaternion.h"

namespace {

constexpr float pi = 3.14159265358979f;

float wrap_pi(float a) {
    while (a > pi)
        a -= 2.0f * pi;
    while (a < -pi)
        a += 2.0f * pi;
    return a;
}

// The motor's landing rotation is a turn about the up axis of -yaw (its rotation_of).
float yaw_of(const vec4f& q) {
    return wrap_pi(2.0f * std::atan2(-q.y, q.w));
}

// The root's whole move over a motion, over its length: its own pace in m/s.
float pace(const motion* m) {
    if (!m) return 0.0f;
    const float len = m->length();
    if (!(len > 0.0f)) return 0.0f;
    quatf q0, q1;
    vec4f p0, p1;
    motion_root_at(*m, 0.0f, q0, p0);
    motion_root_at(*m, len, q1, p1);
    const float dx = p1.x - p0.x, dz = p1.z - p0.z;
    return std::sqrt(dx * dx + dz * dz) / len;
}

// Events this close to a step motion's start are told as the step begins.
constexpr float start_event_s = 1e-4f;

// A whole step motion tells its own events when one of them marks its start (its movement event).
bool tells_at_start(const motion& m) {
    for (const motion_event& e : m.events)
        if (e.time <= start_event_s) return true;
    return false;
}

} // namespace

void npc_step_walk::begin(const sources& s, uint32_t now) {
    src_ = s;
    active_ = s.walk != nullptr && pace(s.walk) > 0.0f;
    kind_ = none;
    left_ = true;
    warped_ = has_pending_ = own_events_ = false;
    motion_ = nullptr;
    cursor_ = step_start_ = step_end_ = now;
    rec_ = step_record{};
    steps_ = landings_ = 0;
    worst_landing_ = 0.0f;
}

void npc_step_walk::end() {
    active_ = false;
    kind_ = none;
    has_pending_ = false;
}

int32_t npc_step_walk::next_event(uint32_t from, uint32_t to, uint32_t& at) const {
    if (!active_) return -1;
    // The steps wait while nobody plays them: a gap moves the steps' times along with it.
    if (cursor_ != from) {
        const uint32_t shift = from - cursor_;
        cursor_ = from;
        step_start_ += shift;
        step_end_ += shift;
    }
    const uint32_t boundary = kind_ == none ? from : step_end_;
    at = boundary > from && boundary <= to ? boundary : to;
    return 1;
}

void npc_step_walk::root_between(float f0, float f1, vec3f& t, float& turn) const {
    t = vec3f{0.0f, 0.0f, 0.0f};
    turn = 0.0f;
    if (!motion_) return;
    const float a = from_s_ + (to_s_ - from_s_) * f0, b = from_s_ + (to_s_ - from_s_) * f1;
    quatf q0, q1;
    vec4f p0, p1;
    motion_root_at(*motion_, a, q0, p0);
    motion_root_at(*motion_, b, q1, p1);
    // The move in the frame the root faced at the slice's start.
    const quatf v{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, 0.0f};
    const quatf r = quat_mul(quat_mul(quat_conj(q0), v), q0);
    t = vec3f{r.x, r.y, r.z};
    const quatf d = quat_mul(q1, quat_conj(q0));
    turn = wrap_pi(2.0f * std::atan2(d.y, d.w));
}

void npc_step_walk::choose(float move_type, float speed, const vec3f& at, listener& l) {
    const bool moving = kind_ == start || kind_ == walk;
    const bool wants_walk = move_type >= 0.0f && move_type < 4.5f;
    // A walking foot alternates; the first after standing is the left.
    if (moving) left_ = !left_;
    if (!moving) left_ = true;
    const char* event = nullptr;
    own_events_ = false;
    const float walk_pace = pace(src_.walk);
    float rate = 1.0f;
    if (wants_walk) {
        const float want = speed > 0.05f ? speed : walk_pace;
        // Above half again the walk's pace the run takes the steps, when there is one.
        const float run_pace = pace(src_.run);
        motion_ = src_.run && run_pace > 0.0f && want > walk_pace * 1.5f ? src_.run : src_.walk;
        const float own = motion_ == src_.run ? run_pace : walk_pace;
        rate = want / own;
        rate = rate < 0.5f ? 0.5f : (rate > 2.0f ? 2.0f : rate);
        const float half = motion_->length() * 0.5f;
        from_s_ = left_ ? 0.0f : half;
        to_s_ = left_ ? half : 2.0f * half;
        // The model's own step for the foot, where it has one, at the walk's rate.
        const motion* whole = motion_ != src_.walk ? nullptr
                              : moving             ? (left_ ? src_.step_l : src_.step_r)
                                                   : (left_ ? src_.start_l : src_.start_r);
        if (whole && whole->length() > 0.0f) {
            motion_ = whole;
            from_s_ = 0.0f;
            to_s_ = whole->length();
            own_events_ = tells_at_start(*whole);
        }
        kind_ = moving ? walk : start;
        event = moving ? (left_ ? "walk2walk_l" : "walk2walk_r") : (left_ ? "idle2walk_l" : "idle2walk_r");
    } else if (moving) {
        // A walk asked to stop or to stand comes to a halt on the foot that is ahead.
        const motion* stop_motion = !left_ ? src_.stop_l : src_.stop_r;
        motion_ = stop_motion ? stop_motion : nullptr;
        from_s_ = 0.0f;
        to_s_ = motion_ ? motion_->length() : 0.0f;
        own_events_ = motion_ && tells_at_start(*motion_);
        kind_ = stop;
        event = "walk2idle";
    } else {
        motion_ = nullptr;
        from_s_ = to_s_ = 0.0f;
        kind_ = stand;
    }
    step_start_ = cursor_;
    const float seconds = motion_ ? (to_s_ - from_s_) / rate : float(stand_ms) * 0.001f;
    uint32_t ms = uint32_t(std::lround(seconds * 1000.0f));
    if (ms == 0) ms = 1;
    step_end_ = step_start_ + ms;
    warped_ = false;
    rec_ = step_record{};
    rec_.origin = vec4f{at.x, at.y, at.z, 0.0f};
    rec_.stamp = step_start_;
    rec_.duration_ms = ms;
    if (kind_ != stand) {
        vec3f t;
        float turn = 0.0f;
        root_between(0.0f, 1.0f, t, turn);
        rec_.end_pos = vec4f{t.x, t.y, t.z, 0.0f};
        rec_.end_yaw = turn;
        rec_.flags = step_record::target_requested;
        ++steps_;
    }
    if (own_events_)
        (void)tell_events(from_s_, from_s_, true, l);
    else if (event)
        l.on_step_event(event);
}

bool npc_step_walk::tell_events(float from, float to, bool with_start, listener& l) {
    const motion* m = motion_;
    if (!own_events_ || !m) return active_;
    const float start_edge = from_s_ + start_event_s;
    for (const motion_event& e : m->events) {
        const bool at_start = with_start && e.time <= start_edge;
        const bool crossed = e.time > (from > start_edge ? from : start_edge) && e.time <= to;
        if ((!at_start && !crossed) || !e.name.c_str()) continue;
        l.on_step_event(e.name.c_str());
        // What the event set off may have ended the walk or begun another step.
        if (!active_ || motion_ != m) return false;
    }
    return active_;
}

void npc_step_walk::play(uint32_t ms, float move_type, float speed, const vec3f& at, float yaw, listener& l) {
    has_pending_ = false;
    pending_ = vec3f{0.0f, 0.0f, 0.0f};
    pending_turn_ = 0.0f;
    world_ = vec3f{0.0f, 0.0f, 0.0f};
    if (!active_) return;
    at_ = at;
    yaw_ = yaw;
    const uint32_t target = cursor_ + ms;
    // At most a few steps begin in one slice: a step lasts at least a millisecond.
    for (int guard = 0; guard < 64; ++guard) {
        if (kind_ == none || cursor_ >= step_end_) {
            choose(move_type, speed, vec3f{at_.x + world_.x, at_.y + world_.y, at_.z + world_.z}, l);
            if (!active_) return;
        }
        if (cursor_ >= target) break;
        const uint32_t until = step_end_ < target ? step_end_ : target;
        const uint32_t d = until - cursor_;
        const uint32_t dur = step_end_ - step_start_;
        const float f0 = dur > 0 ? float(cursor_ - step_start_) / float(dur) : 1.0f;
        const float f1 = dur > 0 ? float(until - step_start_) / float(dur) : 1.0f;
        if (warped_) {
            // The rest of a bent step goes straight to its landing and turns to its facing.
            const uint32_t left_ms = step_end_ - cursor_;
            const float k = left_ms > 0 ? float(d) / float(left_ms) : 1.0f;
            const vec3f here{at_.x + world_.x, at_.y + world_.y, at_.z + world_.z};
            const vec3f w{(rec_.target_pos.x - here.x) * k, 0.0f, (rec_.target_pos.z - here.z) * k};
            world_ = vec3f{world_.x + w.x, world_.y, world_.z + w.z};
            const float turn = wrap_pi(yaw_of(rec_.target_rot) - (yaw_ + pending_turn_)) * k;
            pending_turn_ += turn;
        } else if (motion_ && dur > 0) {
            vec3f t;
            float turn = 0.0f;
            root_between(f0, f1, t, turn);
            // Into the world by the facing the slice starts with.
            const float c = std::cos(yaw_ + pending_turn_), s = std::sin(yaw_ + pending_turn_);
            world_ = vec3f{world_.x + t.x * c + t.z * s, world_.y + t.y, world_.z - t.x * s + t.z * c};
            pending_turn_ += turn;
        }
        cursor_ = until;
        if (warped_ && cursor_ >= step_end_) {
            const vec3f end{at_.x + world_.x, at_.y, at_.z + world_.z};
            const float dx = end.x - rec_.target_pos.x, dz = end.z - rec_.target_pos.z;
            const float off = std::sqrt(dx * dx + dz * dz);
            if (off > worst_landing_) worst_landing_ = off;
            ++landings_;
        }
        if (own_events_ &&
            !tell_events(from_s_ + (to_s_ - from_s_) * f0, from_s_ + (to_s_ - from_s_) * f1, false, l))
            return;
    }
    // The slice's move back into the NPC's frame at the facing the slice started with.
    const float c = std::cos(yaw_), s = std::sin(yaw_);
    pending_ = vec3f{world_.x * c - world_.z * s, world_.y, world_.x * s + world_.z * c};
    world_ = vec3f{0.0f, 0.0f, 0.0f};
    has_pending_ = true;
}

bool npc_step_walk::sample(root_motion_sample& out) {
    if (!active_ || !has_pending_) return false;
    out = root_motion_sample{};
    out.translation = pending_;
    out.turn = pending_turn_;
    if (kind_ != stand && kind_ != none) out.step = &rec_;
    has_pending_ = false;
    return true;
}

void npc_step_walk::warp(const step_record& rec) {
    if (&rec != &rec_ || !(rec.flags & (step_record::position_set | step_record::rotation_set))) return;
    warped_ = true;
}
