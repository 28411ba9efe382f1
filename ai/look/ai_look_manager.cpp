/*
 * Picks what an actor looks at and turns its head and eye angles toward it. Look items live in
 * three lists, tactical, random and synthetic, addressed by one running index. update rebuilds the
 * first two on the light_update timer, draws an item, turns it into a direction and lets
 * head_goals move the head before the eyes take the rest. A slower timer starts a query for nearby
 * objects that may run on a worker, and query_state_ hands its results back. Scripts' interests
 * enter through vs_set_interest. detach has to finish before the record is destroyed, because a
 * queued query holds a plain pointer to it.
 */
#include "ai/look/ai_look_manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"

namespace look_turns {

constexpr float pi = 3.14159265f, two_pi = 6.2831853f, half_pi = 1.5707964f;

float rand01() {
    return float(engine_random_step()) / 32767.0f;
}

// An angle as a 16-bit count of 65536 a turn (anything that is no finite angle counts as 0).
uint16_t q16(float a) {
    const float u = a * 10430.378f;
    // Converting a float beyond int64_t's range is undefined, hence the bound. The narrowing to 16
    // bits then drops whole turns, so a quarter turn and a turn and a quarter both come out near
    // 16384.
    return std::isfinite(u) && std::fabs(u) < 9.0e18f ? uint16_t(int64_t(u)) : uint16_t(0);
}

// Differences of 16-bit angles, wrapped to [-pi, pi).
float angle_diff_q16(float a, float b) {
    // The subtraction wraps in 16 bits and is read as signed, which yields the short way round:
    // 3.0 against -3.0 gives about -0.283, not 6.
    return float(int16_t(uint16_t(q16(a) - q16(b)))) * 9.58738e-5f;
}

float wrap(float a) {
    return float(int16_t(q16(a))) * 9.58738e-5f;
}

float clampf(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// Turns the short way round and cannot overshoot, since the step is capped by the remaining
// difference. dt is in milliseconds and rate in radians a second: 50 ms at coef 0.5 and a rate of
// one turn allows 0.025 * 6.283 = 0.157 rad.
void approach_angle(float& angle, float target, uint32_t dt, float coef, float rate) {
    const float d = angle_diff_q16(target, angle);
    const float step = std::min(std::fabs(d), clampf(float(dt) * 0.001f * coef, 0.0f, 1.0f) * rate);
    angle = wrap(angle + (d < 0.0f ? -step : step));
}

float yaw_of(const vec3f& d) {
    return d.x == 0.0f && d.z == 0.0f ? 0.0f : std::atan2(d.x, d.z);
}

// Pitch grows downward: a target below the eye has a negative d.y and gets a positive angle.
// ellipse_clamp relies on this when it takes p < 0 as up.
float pitch_of(const vec3f& d) {
    return std::atan2(-d.y, std::sqrt(d.x * d.x + d.z * d.z));
}

vec3f sub(const vec3f& a, const vec3f& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float len2(const vec3f& a) {
    return a.x * a.x + a.y * a.y + a.z * a.z;
}

vec3f unit(const vec3f& a) {
    const float l = std::sqrt(len2(a));
    return l > 0.0f ? vec3f{a.x / l, a.y / l, a.z / l} : vec3f{0.0f, 0.0f, 0.0f};
}

vec4f as4(const vec3f& v) {
    return {v.x, v.y, v.z, 0.0f};
}

vec3f as3(const vec4f& v) {
    return {v.x, v.y, v.z};
}

// A sum past 32 bits sticks at the top value; wrapped, it would become a small time that is
// already due.
uint32_t add_sat(uint32_t a, uint32_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

} // namespace look_turns

using namespace look_turns;

// Resets the choice, the goals and the speeds but leaves the lists, the timers and the eye angles
// alone. An index of -1 makes update draw a new item.
void ai_look_manager::bind() {
    view_target = {0.0f, 0.0f, 0.0f, 0.0f};
    aim = aim_head;
    interest_none_speed = interest_none_eyes_speed = -1.0f;
    flags = 0;
    goal_speed_coef = 0.5f;
    eyes_speed_coef = 1.0f;
    look_target = weak_ref();
    goal_head = goal_aim = goal_aim_corr = look_angles{};
    look_target_idx = -1;
}

// Takes a squared distance and falls linearly from 1 at half a metre to 0 at 6 m: 3.25 m gives
// 2.75 / 5.5 = 0.5.
float ai_look_manager::nearness(float d2) {
    if (d2 >= 36.0f) return 0.0f;
    return clampf((6.0f - std::sqrt(clampf(d2, 0.25f, 36.0f))) / 5.5f, 0.001f, 1.0f);
}

// Pulls the angles back along their own direction to an ellipse whose half axes are the limits on
// the side they point to. With a = 0.5, b = 1 and p = y = 1, the ratio is about 1 and both end
// near 0.447. Angles inside the ellipse stay as they are, and the small constants keep the
// divisions from meeting zero.
void ai_look_manager::ellipse_clamp(float& p, float& y, float up, float down, float left, float right) {
    if (std::fabs(p) >= 0.001f || std::fabs(y) >= 0.001f) {
        const float a = p < 0.0f ? up : down, b = y < 0.0f ? left : right;
        const float k2 = std::fabs(p) / (std::fabs(y) + 0.001f);
        const float yb = a * b / (std::sqrt(a * a + (b * k2) * (b * k2) + 0.001f) + 0.001f);
        const float pb = yb * k2;
        p = std::copysign(clampf(std::fabs(p), 0.0f, pb), p);
        y = std::copysign(clampf(std::fabs(y), 0.0f, yb), y);
    }
    p = clampf(p, -up, down);
    y = clampf(y, -left, right);
}

void ai_look_manager::clear_for_mental_state() {
    tactical.clear();
    random.clear();
    if (!owner_->look_keeps_synthetic()) synthetic.clear();
    // A zero timer is due at once, so the next update that gets as far as the light step rebuilds
    // both lists.
    light_update = 0;
}

// The index runs through tactical, then random, then synthetic: with 2 and 3 items in the first
// two, index 4 is the last random one and 5 the first synthetic. It holds only while the list
// sizes stay the same.
bool ai_look_manager::item_at(uint32_t i, look_item& out, uint8_t& list) const {
    const uint32_t nt = tactical.size(), nr = random.size();
    if (i < nt) {
        list = 0;
        return tactical.item_at(i, out);
    }
    if (i < nt + nr) {
        list = 1;
        return random.item_at(i - nt, out);
    }
    list = 2;
    return synthetic.item_at(i - nt - nr, out);
}

bool ai_look_manager::current_turn_speed(float& out) const {
    look_item i;
    uint8_t list = 0;
    // Random items made with a speed of -1 fall under the bound, so the caller gets false and out
    // stays untouched.
    if (look_target_idx < 0 || !item_at(uint32_t(look_target_idx), i, list) || i.speed_coef < 0.001f)
        return false;
    out = i.speed_coef * two_pi;
    return true;
}

// Unlike clear_for_mental_state this leaves light_update as it is; update notices the empty lists
// and sets the timer itself.
void ai_look_manager::clear_all() {
    tactical.clear();
    random.clear();
    synthetic.clear();
}

void ai_look_manager::vs_set_interest(const set_interest_params& p, const delegate& on_reached,
                                      const delegate& on_end) {
    aim = p.aim;
    tactical.clear();
    random.clear();
    synthetic.flush();
    light_update = 0;
    look_target_idx = -1;
    // -1 means no eye speed was asked for, and update reads it as 1. Zero is a real value that
    // holds the eyes still, so the two must stay apart.
    const float e = p.eyes == eyes_still ? 0.0f : p.eyes == eyes_slow ? 0.002f : -1.0f;
    if (p.mode == interest_none) {
        // Bit 1 marks the mode without interest: while it is set, update steers head and eyes to
        // neutral and takes its speeds from the two fields below.
        flags = uint8_t((flags | 2u) & ~1u);
        interest_none_speed = p.speed_coef;
        interest_none_eyes_speed = e;
    } else {
        flags &= uint8_t(~2u);
        interest_none_speed = interest_none_eyes_speed = -1.0f;
    }
    if (p.mode == interest_object) {
        const uint32_t now = owner_->look_now();
        ignore_angle_timeout = p.ignore_angle_timeout;
        // The maximum keeps a later, shorter request from cutting short a window already running.
        // A timeout of zero counts as one hour.
        ignore_angle_timer = std::max(
            ignore_angle_timer, add_sat(now, p.ignore_angle_timeout ? p.ignore_angle_timeout : 3600000u));
        constexpr float radians = pi / 180.0f;
        const look_item i = look_item::make(
            now, on_reached, on_end, 1.0f, p.duration ? p.duration : 0xFFFFFFFFu, 0.0f, p.speed_coef,
            p.max_angle_deg * radians, p.clamp_angle_deg * radians, p.look_probability, e);
        synthetic.add_for_target(p.object, i, now);
        return;
    }
    // No item was made to carry the end call, so it is made here. It comes last, so that a
    // callback which sets a new interest is not overwritten.
    if (!on_end.empty()) on_end.invoke();
}

// ---- nearby objects -------------------------------------------------------------------------------

void ai_look_manager::candidate_task(void* self) {
    // May run on a worker. The release store publishes gathered_ to the acquire load in
    // take_candidates, so it has to follow the collecting.
    auto* m = static_cast<ai_look_manager*>(self);
    m->owner_->look_collect(m->query_centre_, 10.0f, m->query_self_, m->gathered_);
    m->query_state_.store(2, std::memory_order_release);
}

void ai_look_manager::start_heavy_update() {
    const uint32_t now = owner_->look_now();
    // The next round is due in 3500 to 4499 ms. The timer moves even when a query is still out, so
    // a busy one is not polled on each update.
    heavy_update = add_sat(now, 3500 + engine_random_step() % 1000u);
    // A query still out keeps its array; the next heavy update asks again.
    if (query_state_.load(std::memory_order_acquire) != 0) return;
    // State 0 means no task touches these fields. They must be filled before the push, because the
    // worker reads them without a lock.
    gathered_.clear();
    query_centre_ = owner_->look_eye_point();
    query_self_ = owner_->look_self();
    query_state_.store(1, std::memory_order_release);
    query_pool_ = owner_->look_tasks();
    if (query_pool_)
        query_pool_->push(task{&ai_look_manager::candidate_task, this});
    else
        candidate_task(this);
}

void ai_look_manager::take_candidates() {
    // gathered_ belongs to the task until the state is 2; storing 0 at the end frees it for the
    // next query.
    if (query_state_.load(std::memory_order_acquire) != 2) return;
    candidates.clear();
    for (const weak_ref& c : gathered_)
        candidates.push_back(c);
    gathered_.clear();
    query_state_.store(0, std::memory_order_release);
}

void ai_look_manager::detach() {
    light_update = heavy_update = 0;
    // A query cancelled before it ran will not set the state itself, so it is put back to 0 here;
    // otherwise the wait below would not end. Without a pool the query ran inline and has already
    // left state 1.
    if (query_pool_ && query_state_.load(std::memory_order_acquire) == 1 &&
        query_pool_->cancel_task(this, &ai_look_manager::candidate_task))
        query_state_.store(0, std::memory_order_release);
    // A query a worker already took writes into this record: wait for it.
    help_tasks_while(query_pool_, [this] { return query_state_.load(std::memory_order_acquire) == 1; });
    query_state_.store(0, std::memory_order_release);
    gathered_.clear();
    candidates.clear();
}

bool ai_look_manager::accept_candidate(const weak_ref& c, const look_item_list& destination, vec3f& point,
                                       float& d2, look_interest_info& info) const {
    if (!owner_->look_object_alive(c) || !owner_->look_interest(c, info)) return false;
    const uint32_t now = owner_->look_now();
    // A look time of 0 means not yet looked at. Something looked at when the clock read 10000 is
    // refused through 18500; the 64-bit sum cannot wrap.
    if (info.last_look_time && uint64_t(info.last_look_time) + 8500u >= now) return false;
    point = info.point;
    d2 = len2(sub(point, owner_->look_eye_point()));
    if (d2 > info.distance * info.distance) return false;
    if (destination.index_of(c) >= 0) return false;
    // Sight is asked last, only for candidates that passed the other tests. The out parameters may
    // be written even when the answer is false.
    return owner_->look_in_sight(c);
}

bool ai_look_manager::pick_candidate(look_item& r, weak_ref& t) {
    const vec3f eye = owner_->look_eye_point(), fwd = owner_->look_forward();
    const weak_ref player = owner_->look_player();
    bool took = false;
    for (const weak_ref& c : candidates) {
        vec3f q;
        float d2 = 0.0f;
        look_interest_info info;
        if (!accept_candidate(c, random, q, d2, info)) continue;
        const float x = info.importance_ms * 0.001f;
        const vec3f u = unit(sub(q, eye));
        // In front means at least 6.25 cm away, within 60 degrees of the forward direction, and
        // less than about 44 degrees up or down.
        const bool in_front = d2 >= 0.0625f * 0.0625f && u.x * fwd.x + u.y * fwd.y + u.z * fwd.z > 0.5f &&
                              std::fabs(u.y) < 0.7f;
        auto take = [&] {
            t = c;
            r.interest = x;
            r.end_time = r.start_time + info.duration;
            r.speed_coef = info.speed;
            took = true;
        };
        // The player in front takes the glance half the time, whatever else is worth one.
        if (player.cell() && c.cell() == player.cell() && (engine_random_step() & 1u) == 0 && in_front) {
            take();
            return true;
        }
        // The caller's interest is the bar to beat, and each candidate taken raises it, so the
        // weightiest one wins. A player who lost the coin toss still competes here.
        if (x > r.interest && in_front) take();
    }
    return took;
}

// ---- the choice ---------------------------------------------------------------------------------

bool ai_look_manager::make_target(look_item& r, weak_ref& t, const weak_ref& o, const vec3f& point,
                                  bool use_entity) {
    r.pos = as4(point);
    if (use_entity) {
        // With the entity as target, update follows it. Otherwise t stays as the caller had it and
        // the item becomes a fixed point, refused within 5 m of the actor. r.pos is already
        // changed by then.
        t = o;
    } else if (len2(sub(point, owner_->look_position())) < 25.0f) {
        return false;
    }
    r.ramp = 0.0f;
    // An object without an interest block of its own weighs as the default one, drawn anew.
    look_interest_info info;
    const bool own = owner_->look_object_alive(o) && owner_->look_interest(o, info);
    r.interest = (own ? info.importance_ms : float(2000 + engine_random_step() % 3000)) * 0.001f;
    r.speed_coef = own ? info.speed : 0.001f;
    return true;
}

bool ai_look_manager::try_enemy(look_item& r, weak_ref& t) {
    const weak_ref e = owner_->look_enemy();
    if (!e.is_alive() || !owner_->look_object_alive(e)) return false;
    memory_record rec;
    if (!owner_->look_record(e, rec) || !(rec.visual_info || rec.sound_info || rec.hit_info)) return false;
    // A visible enemy is followed as an entity; one known only from memory becomes a look at its
    // remembered position.
    return make_target(r, t, e, rec.position(owner_->look_now()), owner_->look_visible(e));
}

bool ai_look_manager::try_threat(look_item& r, weak_ref& t, bool strict) {
    memory_info th;
    if (!owner_->look_threat(th) || !th.obj.is_alive()) return false;
    const bool v = owner_->look_visible(th.obj);
    // The strict form takes only a threat in view. The loose one also accepts a believed position,
    // which make_target then refuses within 5 m.
    if (strict && !v) return false;
    const vec3f p = th.position(owner_->look_now());
    if (len2(sub(owner_->look_eye_point(), p)) < 4.0f) return false;
    return make_target(r, t, th.obj, p, v);
}

bool ai_look_manager::try_player(look_item& r, weak_ref& t) {
    const weak_ref pl = owner_->look_player();
    memory_record rec;
    if (!pl.is_alive() || !owner_->look_record(pl, rec) ||
        !(rec.visual_info || rec.sound_info || rec.hit_info))
        return false;
    return make_target(r, t, pl, rec.position(owner_->look_now()), rec.visual_info);
}

bool ai_look_manager::search_target(look_item& r, weak_ref& t) {
    if (owner_->look_mental_state() == 0 || !owner_->look_on_path()) return false;
    const uint32_t now = owner_->look_now();
    memory_info th;
    // A fresh threat is looked at, not searched for.
    if (owner_->look_threat(th) && th.obj.is_alive() && uint64_t(th.level_time) + 10000u >= now) return false;
    float best = FLT_MAX;
    bool found = false;
    for (const weak_ref& c : candidates) {
        look_interest_info info;
        if (!owner_->look_object_alive(c) || !owner_->look_interest(c, info) || info.interest_type != 6)
            continue;
        vec3f q;
        float s = 0.0f;
        if (!accept_candidate(c, tactical, q, s, info)) continue;
        // The nearest candidate wins, but not one within 1.5 m of the eye. s and best are squared
        // distances.
        if (s > 2.25f && s <= best) {
            look_item trial = r;
            weak_ref tt;
            if (make_target(trial, tt, c, q, true)) {
                r = trial;
                t = tt;
                best = s;
                found = true;
            }
        }
    }
    return found;
}

bool ai_look_manager::point_along_path(look_item& r, weak_ref& t) {
    const float ahead = owner_->look_path_lookahead();
    vec3f p;
    if (!owner_->look_path_point(ahead, p)) return false;
    // The straight-line distance must reach the full lookahead, and at least 2 m. With a lookahead
    // of 4, a point that a bend brings to 3.5 m fails.
    const float least = std::max(ahead, 2.0f);
    if (len2(sub(p, owner_->look_position())) < least * least) return false;
    t.reset();
    r.pos = as4({p.x, p.y + 1.5f, p.z});
    r.end_time = r.start_time + 5000u;
    r.interest = 1.0f;
    r.ramp = 0.0f;
    return true;
}

bool ai_look_manager::look_rules(look_item& r, weak_ref& t) {
    bool ok = false;
    // The first rule that succeeds ends its chain, so the order is the priority. A failed rule may
    // leave r.pos changed, which does no harm because a later success writes it again.
    switch (owner_->look_rule_order(tactical_mode)) {
    case 0:
        ok = try_enemy(r, t) || search_target(r, t) || try_threat(r, t, true);
        break;
    case 1:
        ok = search_target(r, t) || point_along_path(r, t) || try_enemy(r, t) || try_threat(r, t, true);
        break;
    case 2:
        ok = try_enemy(r, t) || search_target(r, t) || try_threat(r, t, false);
        break;
    default:
        break;
    }
    if (!ok && owner_->look_mental_state() == 50) ok = try_player(r, t);
    return ok;
}

void ai_look_manager::build_tactical(uint32_t duration) {
    // Times in r are relative, from 0 to the duration, and only their difference reaches the item.
    // A rule may replace the end, as point_along_path does with 5000 ms.
    if (tactical.size() != 0) return;
    const uint32_t now = owner_->look_now();
    look_item r;
    r.start_time = 0;
    r.end_time = duration;
    r.interest = 0.5f + rand01() * 0.2f;
    r.ramp = 0.2f * (rand01() + 1.0f);
    r.speed_coef = goal_speed_coef;
    weak_ref t;
    if (!look_rules(r, t)) return;
    const bool live = t.is_alive();
    look_item i = look_item::make(now, delegate(), delegate(), r.interest, r.end_time - r.start_time, r.ramp,
                                  live ? r.speed_coef : goal_speed_coef, 0.0f, 0.0f, 1.0f, -1.0f);
    if (live)
        tactical.add_for_target(t, i, now);
    else
        tactical.add_at_point(r.pos, i, now);
}

bool ai_look_manager::random_rule(look_item& r, weak_ref& t) {
    // One roll from 0 to 98 serves every test below. On a path, 0 to 29 looks along it; with a
    // living enemy, the rest up to 79 looks ahead. Higher rolls, or no enemy, try a nearby object
    // and fall back to the path if there is one.
    const uint32_t roll = engine_random_step() % 99u;
    const bool on_path = owner_->look_on_path();
    bool along = on_path && roll < 30;
    if (!along) {
        if (owner_->look_enemy().is_alive() && roll < 80) {
            // The actor itself as target is the sign for looking ahead; update recognises it by
            // its cell.
            t = owner_->look_self();
            return true;
        }
        if (pick_candidate(r, t)) return true;
        if (!on_path) return false;
        along = true;
    }
    // Along the path: a point well ahead for a moment, else ahead for a second or two.
    vec3f p;
    if (roll < 50 && owner_->look_path_point(9.0f, p) && len2(sub(p, owner_->look_position())) >= 36.0f) {
        t.reset();
        r.pos = as4(p);
        r.end_time = r.start_time + 200u + engine_random_step() % 200u;
    } else {
        t = owner_->look_self();
        r.end_time = r.start_time + 1000u + engine_random_step() % 1000u;
    }
    r.interest = 0.5f;
    r.ramp = 0.2f;
    return true;
}

void ai_look_manager::build_random(uint32_t duration) {
    if (random.size() != 0) return;
    const uint32_t now = owner_->look_now();
    const uint32_t life = duration ? duration - 1 : 0;
    auto fresh = [&] {
        look_item r;
        r.start_time = 0;
        r.end_time = life;
        r.interest = 0.3f + rand01() * 0.2f;
        r.ramp = 0.2f * (rand01() + 1.0f);
        r.speed_coef = -1.0f;
        return r;
    };
    look_item r = fresh();
    weak_ref t;
    if (random_rule(r, t)) {
        const bool self = t.cell() && t.cell() == owner_->look_self().cell();
        // The speed in r means something only when a nearby object set it, so looks ahead and
        // points get -1, no speed of their own.
        const float speed = t.is_alive() && !self ? r.speed_coef : -1.0f;
        const look_item i =
            look_item::make(now, delegate(), delegate(), r.interest, r.end_time - r.start_time, r.ramp, speed,
                            0.0f, 0.0f, 1.0f, -1.0f);
        if (t.is_alive())
            random.add_for_target(t, i, now);
        else
            random.add_at_point(r.pos, i, now);
    }
    // A random point 8 m ahead, a little off to a side.
    r = fresh();
    const vec3f eye = owner_->look_eye_point(), fwd = owner_->look_forward();
    const vec3f right{fwd.z, 0.0f, -fwd.x};
    const float h = rand01() * 0.1f - 0.05f, g = rand01() * 0.2f - 0.1f;
    const vec3f p{eye.x + 8.0f * fwd.x + g * right.x, eye.y + 8.0f * fwd.y + h,
                  eye.z + 8.0f * fwd.z + g * right.z};
    look_item point = look_item::make(now, delegate(), delegate(), 0.01f, life, 0.8f + rand01() * 2.0f, -1.0f,
                                      0.0f, 0.0f, 1.0f, -1.0f);
    // Added whatever the rule above found, so the draw has something to fall back on; at 0.01 it
    // seldom beats a heavier item.
    random.add_at_point(as4(p), point, now);
    // Standing still, the places on its own body that draw a glance share one draw.
    if (owner_->look_on_path()) return;
    vec3f me[5];
    const uint32_t n = owner_->look_me_points(me);
    if (n == 0) return;
    r = fresh();
    for (uint32_t k = 0; k < n && k < 5; ++k) {
        const look_item i = look_item::make(now, delegate(), delegate(), r.interest, life, r.ramp, -1.0f,
                                            0.0f, 0.0f, 1.0f, -1.0f);
        random.add_at_point(as4(me[k]), i, now);
    }
}

uint32_t ai_look_manager::choose_look_item() const {
    const uint32_t nt = tactical.size(), nr = random.size(), ns = synthetic.size();
    // A tactical item wins outright unless the owner keeps synthetic items and has one.
    if (nt > 0 && (!owner_->look_keeps_synthetic() || ns == 0)) return 0;
    look_item first;
    const float p = ns && synthetic.item_at(0, first) ? first.look_probability : 0.0f;
    // A certain item skips the draw, as the weight formula below would divide by zero at p = 1.
    if (std::fabs(p - 1.0f) < 1e-5f) return nt + nr;
    float sum = 0.0f;
    uint32_t result = 0;
    for (uint32_t i = 0; i < nt + nr + ns; ++i) {
        look_item it;
        uint8_t list = 0;
        if (!item_at(i, it, list)) continue;
        // A synthetic item weighs so that it is drawn with its probability.
        float w = list == 2 && p < 1.0f ? sum * p / (1.0f - p) : it.interest;
        // The formula needs the sum of everything before it, so synthetic items must come last.
        // With a sum of 0.6 and p = 0.25 the weight is 0.2, and 0.2 / 0.8 is 0.25 again. With
        // nothing before it, any positive weight makes it certain.
        if (list == 2 && sum == 0.0f) w = 1.0f;
        sum += w;
        // A weighted draw in one pass: each item replaces the current pick with the chance w /
        // sum. After interest 0.4, an item of 0.1 takes over one time in five.
        if (i == 0 || !(rand01() * sum > w)) result = i;
    }
    return result;
}

// ---- the update ---------------------------------------------------------------------------------

void ai_look_manager::head_goals(uint32_t dt, const vec3f& dir, float k, bool neutral, float limit) {
    const bool combat = owner_->look_enemy().is_alive();
    k = clampf(k, 0.0f, 1.0f);
    float p = 0.0f, y = 0.0f;
    if (!neutral) {
        const vec3f fwd = owner_->look_forward();
        p = wrap(pitch_of(dir) - pitch_of(fwd));
        y = wrap(yaw_of(dir) - yaw_of(fwd));
        // Wrapped yaw jumps from +pi to -pi behind the actor, which would swing the head right
        // round. If the target was taken at 3.0 and is now at -3.1, y becomes 3.18 and keeps its
        // side. At -2.5 it becomes 3.78, past the 3.66 bound, and returns to -2.5.
        if (std::fabs(y) >= half_pi) {
            if (std::fabs(yaw_unwrap) < 0.001f) yaw_unwrap = y;
            // A target behind stays on the side it was first taken until well past it.
            if (yaw_unwrap >= 0.0f && y < 0.0f) y += two_pi;
            if (yaw_unwrap < 0.0f && y > 0.0f) y -= two_pi;
            if (yaw_unwrap >= 0.0f && y > 3.6615927f) y -= two_pi;
            if (yaw_unwrap < 0.0f && y < -3.6615927f) y += two_pi;
            yaw_unwrap = y;
        } else {
            yaw_unwrap = 0.0f;
        }
        p = clampf(p, -half_pi, half_pi);
    }
    float up, down, left, right;
    // An item's own limit holds alike on all four sides; otherwise the owner's limits apply.
    if (limit > 0.001f)
        up = down = left = right = limit;
    else
        owner_->look_head_limits(up, down, left, right);
    ellipse_clamp(p, y, up, down, left, right);
    const uint32_t now = owner_->look_now();
    const float rate = combat ? 4.0f * two_pi : 2.0f * two_pi;
    // Speed builds up over the 300 ms after the look last changed: at 150 ms the cap is half of k.
    const float m = float(std::min<uint32_t>(now - last_look_change, 300u)) / 300.0f * k;
    auto step = [&](float& current, float target) {
        const float before = current;
        // The head slows as it closes in: full speed from 0.15 rad, a fifth of it at 0.03, and a
        // small floor that keeps the last bit moving. Only 30% of the resulting move is applied in
        // an update.
        const float s = clampf(std::fabs(current - target), 0.01f, 0.15f) * 6.6666665f * k;
        float moved = current;
        approach_angle(moved, target, dt, std::min(s, m), rate);
        current = 0.3f * moved + 0.7f * before;
    };
    step(goal_head.pitch, p);
    step(goal_head.yaw, y);
}

void ai_look_manager::update(uint32_t dt) {
    if (!owner_->look_alive()) {
        relax(dt);
        return;
    }
    const uint32_t now = owner_->look_now();
    const uint32_t before = synthetic.size();
    synthetic.prune(now);
    // An expired item shifts the running index, so the lists are rebuilt and a new item is drawn
    // in this same call.
    if (synthetic.size() != before) light_update = 0;
    // Out of view, more than 15 m from the camera and without a living enemy, the rest is skipped.
    // The pruning above still runs for such an actor.
    if (!owner_->look_in_view() && owner_->look_camera_distance_sq() > 225.0f &&
        !owner_->look_enemy().is_alive())
        return;
    ++updates_run;
    take_candidates();
    bool light = false;
    if (light_update <= now) {
        // The same 500 to 1499 ms sets the next rebuild and the default life of the items built
        // now.
        const uint32_t a = 500 + engine_random_step() % 1000u;
        light_update = add_sat(now, a);
        tactical.clear();
        random.clear();
        build_tactical(a);
        build_random(a);
        light = true;
        ++light_updates;
    }
    const uint32_t nt = tactical.size(), nr = random.size(), ns = synthetic.size();
    if (nt + nr + ns == 0) {
        light_update = 0;
        return;
    }
    // Between rebuilds the index stays put, which keeps the gaze on one item; drawing on each
    // update would make it flicker.
    if (light || look_target_idx < 0 || uint32_t(look_target_idx) >= nt + nr + ns)
        look_target_idx = int32_t(choose_look_item());
    look_item item;
    uint8_t list = 0;
    if (!item_at(uint32_t(look_target_idx), item, list)) return;
    const weak_ref enemy = owner_->look_enemy();
    if (owner_->look_sees_enemy() && item.target.cell() != enemy.cell() &&
        (owner_->look_rule_order(tactical_mode) == 0 || (list != 0 && !enemy.cell())))
        light_update = 0;
    // An entity is followed between where it is believed and where it stands, by nearness.
    float b = 0.0f;
    const weak_ref self = owner_->look_self();
    const bool looks_ahead = item.target.cell() && item.target.cell() == self.cell();
    if (!looks_ahead && item.look_at_target && item.target.is_alive()) {
        const vec3f p = owner_->look_point_of(item.target);
        vec3f t = p;
        memory_info th;
        if (item.target.cell() == enemy.cell())
            t = owner_->look_enemy_position();
        else if (owner_->look_threat(th) && th.obj.cell() == item.target.cell())
            t = th.position(now);
        b = nearness(len2(sub(owner_->look_eye_point(), p)));
        // At 3.25 m b is 0.5 and the look falls halfway between the two places. item is a copy, so
        // the list keeps its own position.
        item.pos = as4({t.x + (p.x - t.x) * b, t.y + (p.y - t.y) * b, t.z + (p.z - t.z) * b});
    }
    float h = item.weight(now);
    float l = item.speed_coef > 0.001f ? item.speed_coef : 1.0f,
          g = item.eyes_speed_coef < -1e-7f ? 1.0f : item.eyes_speed_coef;
    if (list == 1 && !enemy.is_alive()) {
        l = item.target.is_alive() ? 0.25f : 0.1f;
        g = 0.002f;
    }
    const vec3f tgt = as3(item.pos), eye = owner_->look_eye_point(), fwd = owner_->look_forward();
    vec3f dir;
    if (looks_ahead) {
        dir = owner_->look_ahead(0.5f);
    } else {
        dir = unit(sub(tgt, eye));
        // Idle glances behind count for less the further round they are.
        const float hd = std::sqrt((tgt.x - eye.x) * (tgt.x - eye.x) + (tgt.z - eye.z) * (tgt.z - eye.z));
        float w = 1.0f;
        if (hd <= 0.0625f) {
            w = 0.0f;
        } else if (list == 1) {
            const float f = clampf(dir.x * fwd.x + dir.y * fwd.y + dir.z * fwd.z, 0.0f, 1.0f);
            // The factor grows from nothing at 6.25 cm of horizontal distance to the full cosine f
            // at 62.5 cm. With f = 0.8 at 34.375 cm it is 0.28125 * 0.8 * 1.7778 = 0.4. A glance
            // behind has f = 0 and does not count as looking.
            w = hd >= 0.625f ? f : (hd - 0.0625f) * f * 1.7777778f;
        }
        h *= w;
    }
    if (len2(dir) < 0.001f) dir = fwd;
    const bool looking = h > 0.0f;
    float head_limit = 0.0f;
    if (!looking) {
        view_target = as4(tgt);
    } else {
        goal_speed_coef = l;
        eyes_speed_coef = g;
        const vec3f q{eye.x + 6.0f * dir.x, eye.y + 6.0f * dir.y, eye.z + 6.0f * dir.z};
        // The view target sits 6 m along the look and slides to the real point as b nears 1.
        view_target = as4({q.x + (tgt.x - q.x) * b, q.y + (tgt.y - q.y) * b, q.z + (tgt.z - q.z) * b});
        head_limit = std::max(item.max_angle, 0.0f);
    }
    const weak_ref e = looks_ahead ? self : item.target;
    if (e.cell() != look_target.cell()) {
        if (e.is_alive() && !looks_ahead) owner_->look_mark_looked(e, now);
        look_target = e;
        owner_->look_target_changed(e);
    }
    // A new point to look at (no entity), told once while it stays the one.
    if (!e.cell() && looking) {
        const vec4f& q = item.pos;
        if (std::fabs(q.x - told_point_.x) > 0.01f || std::fabs(q.y - told_point_.y) > 0.01f ||
            std::fabs(q.z - told_point_.z) > 0.01f) {
            told_point_ = q;
            owner_->look_point_taken(as3(q));
        }
    } else if (e.cell()) {
        // No real point matches this value, so a point told before is told again after a look at
        // an entity.
        told_point_ = vec4f{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    }
    dir = looking ? unit(dir) : fwd;
    if (flags & 3u) {
        goal_speed_coef = (flags & 2u) && interest_none_speed >= 1e-7f ? interest_none_speed : 1.0f;
        eyes_speed_coef =
            (flags & 2u) && interest_none_eyes_speed >= -1e-7f ? interest_none_eyes_speed : 1.0f;
    }
    // A dot product of 0.99 is about 8 degrees. The reference moves only when that is passed, so
    // slow drift adds up until it too restarts the ramp in head_goals.
    if (dir.x * last_look_dir.x + dir.y * last_look_dir.y + dir.z * last_look_dir.z < 0.99f) {
        last_look_change = now;
        last_look_dir = dir;
    }
    // Kept from before the body clamp, so that an interest the clamp holds the look away from is
    // not reported as reached.
    const vec3f wanted = dir;
    // The body clamp: the look keeps within the item's angle of the body's forward.
    const float clamp_limit = item.clamp_angle > 0.001f ? item.clamp_angle : half_pi;
    const float off = std::fabs(angle_diff_q16(yaw_of(dir), yaw_of(fwd)));
    if (looking && off > clamp_limit) {
        // A limit of 0.5 against an offset of 1.0 goes half the way from forward to the target.
        // Opposite directions can cancel in this blend; a zero result is dropped and the look
        // stays unclamped.
        const float s = clamp_limit / off;
        const vec3f c =
            unit({fwd.x + (dir.x - fwd.x) * s, fwd.y + (dir.y - fwd.y) * s, fwd.z + (dir.z - fwd.z) * s});
        if (len2(c) > 0.0f) dir = c;
    }
    const bool neutral_head = (flags & 3u) || !looking || aim == aim_none || aim == aim_eyes;
    const bool neutral_eyes = (flags & 3u) || !looking || aim == aim_none;
    head_goals(dt, dir, goal_speed_coef, neutral_head, head_limit);
    // A script's interest is reached once the head points at it, body clamp and head limits
    // allowing: its reached call is made once, outside the list's lock.
    if (!neutral_head && list == 2 && !item.on_reached.empty()) {
        const float ep = wrap(pitch_of(wanted) - pitch_of(fwd) - goal_head.pitch);
        const float ey = wrap(yaw_of(wanted) - yaw_of(fwd) - goal_head.yaw);
        if (std::fabs(ep) < 0.05f && std::fabs(ey) < 0.05f) {
            // take_reached wants an index within the synthetic list, hence the subtraction. The
            // callback may set a new interest and clear the lists, so nothing after it may use the
            // old index or sizes.
            const delegate reached = synthetic.take_reached(uint32_t(look_target_idx) - nt - nr);
            if (!reached.empty()) reached.invoke();
        }
    }
    // The eyes take what the head leaves, within 25 degrees across and 10 up and down.
    // A model without eyes of its own keeps its eye goals as they are while it looks somewhere.
    float ty = 0.0f, tp = 0.0f;
    const bool eyes_move = neutral_eyes || owner_->look_has_eyes();
    if (!neutral_eyes && eyes_move) {
        ty = clampf(wrap(yaw_of(dir) - yaw_of(fwd) - goal_head.yaw), -0.43633232f, 0.43633232f);
        tp = clampf(wrap(pitch_of(dir) - pitch_of(fwd) - goal_head.pitch), -0.17453294f, 0.17453294f);
    }
    if (eyes_move) {
        float sy = eyes.yaw, sp = eyes.pitch;
        approach_angle(sy, ty, dt, eyes_speed_coef, 2.0f * two_pi);
        approach_angle(sp, tp, dt, eyes_speed_coef, 2.0f * two_pi);
        // The coefficient counts twice, in the step allowed above and in the share applied here: 1
        // takes the whole step, 0.002 barely moves, and 0 holds the eyes still.
        eyes.yaw += wrap(sy - eyes.yaw) * clampf(eyes_speed_coef, 0.0f, 1.0f);
        eyes.pitch += wrap(sp - eyes.pitch) * clampf(eyes_speed_coef, 0.0f, 1.0f);
    }
    // Whatever the query finds is picked up by a later update, even when it ran inline.
    if (heavy_update <= now) start_heavy_update();
}

void ai_look_manager::relax(uint32_t dt) {
    // The angles return to neutral at no more than one turn a second, with no item or limit
    // involved.
    for (float* a :
         {&goal_aim.pitch, &goal_aim.yaw, &goal_head.pitch, &goal_head.yaw, &eyes.pitch, &eyes.yaw})
        approach_angle(*a, 0.0f, dt, 1.0f, two_pi);
}

// ---- saved state --------------------------------------------------------------------------------

bool ai_look_manager::io_state(archive_stream& ar) {
    const uint32_t now = owner_->look_now();
    io(ar, "_viewtarget", view_target);
    if (!tactical.io(ar, now) || !random.io(ar, now)) return false;
    // Timers are stored as the time left, since the clock may read differently when the state is
    // loaded.
    io(ar, "_light_update", io_time_left(light_update, now));
    io(ar, "_heavy_update", io_time_left(heavy_update, now));
    if (!synthetic.io(ar, now)) return false;
    entity_link_services* s = object_links_entity_services();
    uint16_t id = 0xFFFF;
    if (ar.is_writer()) {
        const ref_counted* e = look_target.get<ref_counted>();
        id = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
    }
    io(ar, "_look_target", io_entity_link(id));
    vec2f head{goal_head.pitch, goal_head.yaw}, aim_goal{goal_aim.pitch, goal_aim.yaw},
        corr{goal_aim_corr.pitch, goal_aim_corr.yaw};
    io(ar, "_goal_head", head);
    io(ar, "_goal_aim", aim_goal);
    io(ar, "_goal_aim_corr", corr);
    io(ar, "_goal_speed_coef", goal_speed_coef);
    io(ar, "_eyes_speed_coef", eyes_speed_coef);
    io(ar, "_aim_mode", aim);
    uint32_t idx = uint32_t(look_target_idx);
    io(ar, "_look_target_idx", idx);
    io(ar, "_tactical_mode", tactical_mode);
    io(ar, "flags", io_bits8(flags));
    io(ar, "_interest_none._speed", interest_none_speed);
    // aim was read or written just above, so loading and saving take the same branch and the
    // fields stay in step.
    if (aim == aim_full_body) {
        io(ar, "_ignore_angle_timeout", ignore_angle_timeout);
        io(ar, "_ignore_angle_timer", io_time_left(ignore_angle_timer, now));
    }
    if (ar.failed()) return false;
    if (!ar.is_writer()) {
        look_target = s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
        // Goals that are no angle start neutral.
        for (float* v : {&head.x, &head.y, &aim_goal.x, &aim_goal.y, &corr.x, &corr.y})
            if (!std::isfinite(*v) || std::fabs(*v) > 7.0f) *v = 0.0f;
        if (!std::isfinite(goal_speed_coef)) goal_speed_coef = 0.5f;
        if (!std::isfinite(eyes_speed_coef)) eyes_speed_coef = 1.0f;
        goal_head = {head.x, head.y};
        goal_aim = {aim_goal.x, aim_goal.y};
        goal_aim_corr = {corr.x, corr.y};
        // An index past the lists names nothing.
        const uint32_t n = tactical.size() + random.size() + synthetic.size();
        // No choice is saved as 0xFFFFFFFF, which lies past any list and comes back as -1. The
        // sizes are those just loaded, so the lists must be read first.
        look_target_idx = idx < n ? int32_t(idx) : -1;
        yaw_unwrap = 0.0f;
    }
    return true;
}
