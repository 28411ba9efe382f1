/*
 * Turns timed network states into the state an entity shows at a queried time. A net_state is
 * converted by the from_net overload of its state type and put into a history ordered newest
 * first. A query picks an older and a newer sample, then copies one, interpolates between them or
 * extrapolates past them, and caches the outcome with its time. The interpolate and extrapolate
 * overloads are chosen by state type at compile time, while the runtime kind sets only when
 * extrapolation begins.
 */
#include "game/object/net_interpolator.h"
#include "core/seams/seam.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {
constexpr float pi = 3.14159265f;
constexpr float two_pi = 6.28318531f;

ORVEL_SEAM(net_clock, installed_clock, "net_interpolator.clock");

// t is not clamped: a value above 1 continues the line through a and b, which the extrapolations
// rely on.
float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}
void lerp4(float* out, const float* a, const float* b, float t) {
    for (int i = 0; i < 4; ++i)
        out[i] = lerp(a[i], b[i], t);
}

using namespace net_interp;

// The blends of each kind: between two samples, and past the newer one. Inlined, so the blended
// state stays in registers until it is stored whole.
#define BLEND_INLINE inline __attribute__((always_inline))
typedef float float4 __attribute__((vector_size(16)));
// The 16-byte copy that starts at heading must cover exactly heading, pitch and both words, so
// reordering or adding fields breaks interpolate.
static_assert(offsetof(npc_state, heading) == 16 && sizeof(npc_state) == 32, "two 16-byte halves");
BLEND_INLINE npc_state interpolate(const npc_state& o, const npc_state& n, float t) {
    npc_state r;
    lerp4(r.position, o.position, n.position, t);
    // The angles and the words are stored as one 16-byte half: stored one by one and then copied
    // whole, the copy would wait for them (a store cannot be forwarded to a wider load).
    float words[2];
    // The words are bit patterns that cannot be blended, so the newer sample's are taken; memcpy
    // moves their bits through float lanes without converting them.
    std::memcpy(words, n.words, sizeof words);
    const float4 tail = {blend_angle(o.heading, n.heading, t), blend_angle(o.pitch, n.pitch, t), words[0],
                         words[1]};
    std::memcpy(&r.heading, &tail, sizeof tail);
    return r;
}
// Only x and z follow the trend; heading, pitch and words stay those of the newest sample.
BLEND_INLINE npc_state extrapolate(const npc_state& o, const npc_state& n, float t) {
    npc_state r = n;
    lerp4(r.position, o.position, n.position, t);
    r.position[1] = n.position[1]; // the height follows the ground, never a trend
    return r;
}
BLEND_INLINE player_state interpolate(const player_state& o, const player_state& n, float t) {
    player_state r;
    r.actor = interpolate(o.actor, n.actor, t);
    r.extra[0] = lerp(o.extra[0], n.extra[0], t);
    r.extra[1] = lerp(o.extra[1], n.extra[1], t);
    return r;
}
// Luminosity and health hold their newest values, since a trend could carry them out of range.
BLEND_INLINE player_state extrapolate(const player_state& o, const player_state& n, float t) {
    player_state r = n;
    r.actor = extrapolate(o.actor, n.actor, t);
    return r;
}
BLEND_INLINE claymore_state interpolate(const claymore_state& o, const claymore_state& n, float t) {
    claymore_state r;
    lerp4(r.position, o.position, n.position, t);
    r.heading = blend_angle(o.heading, n.heading, t);
    return r;
}
BLEND_INLINE claymore_state extrapolate(const claymore_state& o, const claymore_state& n, float t) {
    claymore_state r = n;
    lerp4(r.position, o.position, n.position, t);
    return r;
}
BLEND_INLINE progress_state interpolate(const progress_state& o, const progress_state& n, float t) {
    return {lerp(o.value, n.value, t)};
}
// Progress holds at the newest value, though the query still reports itself as extrapolated.
BLEND_INLINE progress_state extrapolate(const progress_state&, const progress_state& n, float) {
    return n;
}
BLEND_INLINE position_state interpolate(const position_state& o, const position_state& n, float t) {
    position_state r;
    lerp4(r.position, o.position, n.position, t);
    return r;
}
// The same formula serves because t is above 1 here; unlike an npc's, the height follows the trend
// too.
BLEND_INLINE position_state extrapolate(const position_state& o, const position_state& n, float t) {
    return interpolate(o, n, t);
}

// Extrapolation starts this long past the newest sample (below it the newest is answered).
uint32_t window_start(interp_kind k) {
    return k == interp_kind::claymore || k == interp_kind::item ? 1u : 26u;
}

void set_position(float* out, const vec3f& p) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    out[3] = 0.0f;
}
void from_net(npc_state& s, const net_state& n) {
    set_position(s.position, n.position);
    s.heading = n.heading;
    s.pitch = n.pitch;
    s.words[0] = n.brain_words[0];
    s.words[1] = n.brain_words[1];
}
// packed_word and inventory_byte are not kept in the history; net_final::read_net_state hands them
// to the object as soon as they are read.
void from_net(player_state& s, const net_state& n) {
    from_net(s.actor, n);
    s.extra[0] = n.luminosity;
    s.extra[1] = n.health;
}
void from_net(claymore_state& s, const net_state& n) {
    set_position(s.position, n.position);
    s.heading = n.heading;
}
void from_net(progress_state& s, const net_state& n) {
    s.value = n.value;
}
void from_net(position_state& s, const net_state& n) {
    set_position(s.position, n.position);
}
} // namespace

uint32_t net_interpolator::clock() {
    net_clock* c = installed_clock.load();
    return c ? c->now_ms() : 0;
}

// The clock is borrowed, never deleted here, so it must outlive its installation.
net_clock* net_clock_install(net_clock* c) {
    net_clock* was = installed_clock.load();
    installed_clock.store(c);
    return was;
}

float net_interp::quantise_angle(float a) {
    // Through a signed integer: a negative float converted straight to an unsigned type is undefined.
    const uint16_t q = uint16_t(int32_t(a * 10430.378f));
    float b = float(q) * 9.58738e-5f;
    if (b - pi >= 0.0f) b -= two_pi;
    return b;
}

// From 3.0 to -3.0 the raw difference of -6.0 becomes 0.283, so t = 0.75 gives 3.212, which
// quantise_angle wraps to -3.071 instead of swinging back through zero.
float net_interp::blend_angle(float a, float b, float t) {
    float d = b - a;
    if (d >= pi)
        d -= two_pi;
    else if (d < -pi)
        d += two_pi;
    return quantise_angle(a + d * t);
}

interp_kind interp_kind_of(net_kind k) {
    switch (k) {
    case net_kind::actor:
        return interp_kind::npc;
    case net_kind::player:
        return interp_kind::player;
    case net_kind::mine:
        return interp_kind::claymore;
    case net_kind::progress:
        return interp_kind::headquarter;
    case net_kind::item:
        return interp_kind::item;
    case net_kind::position:
        break;
    }
    return interp_kind::world_object;
}

template <class State>
bool net_interpolator_of<State>::push_sample(const State& s, uint32_t time, uint32_t now) {
    // The first sample not newer than the new one: a new sample precedes equal times.
    auto first_not_after = [this](uint32_t t) {
        // Times descend, so the search is mirrored: with 300, 200, 200, 100 and t = 200 it answers
        // index 1, ahead of both equals.
        uint32_t lo = 0, hi = samples_.size();
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (samples_[mid].time > t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    // Samples mostly arrive in order: the newest goes first without a search.
    const uint32_t at = samples_.empty() || time >= samples_[0].time ? 0u : first_not_after(time);
    if (!samples_.insert(at, sample{s, time})) return false;
    // Usually one sample a push falls out of the window: walked from the oldest end, not searched.
    uint32_t keep = samples_.size();
    // The test keeps the unsigned subtraction from wrapping early in a session. At now = 1000,
    // samples stamped 890 or earlier go, but two always stay so that a blend remains possible.
    if (now > keep_ms)
        while (keep > 2 && samples_[keep - 1].time <= now - keep_ms)
            --keep;
    if (keep > max_samples) keep = max_samples;
    if (keep < samples_.size()) samples_.resize(keep);
    return true;
}

template <class State>
bool net_interpolator_of<State>::push_net_state(const net_state& s, uint32_t time, uint32_t now) {
    State st{};
    from_net(st, s);
    return push_sample(st, time, now);
}

template <class State>
bool net_interpolator_of<State>::answer(void* from_state, void* state, uint32_t size) const {
    if (!have_result_) return false;
    // A null state or zero size only asks whether there is a result; from_state is not written
    // either.
    if (!state || !size) return true;
    if (size >= sizeof(State)) { // the usual whole state: a copy of known size
        if (from_state) std::memcpy(from_state, &from_, sizeof(State));
        std::memcpy(state, &blended_, sizeof(State));
    } else {
        // A short buffer gets a prefix: 32 bytes of a player_state are exactly its npc_state.
        if (from_state) std::memcpy(from_state, &from_, size);
        std::memcpy(state, &blended_, size);
    }
    return true;
}

template <class State>
bool net_interpolator_of<State>::interpolate_net_state(void* from_state, void* state, uint32_t size,
                                                       int& extrapolated, uint32_t time) {
    if (time == 0) time = clock() - delay_ms;
    // Pushes and resets do not clear this cache, so a sample filed after a query does not change
    // the answer for that same time.
    if (time == last_time_) {
        extrapolated = extrapolated_;
        return answer(from_state, state, size);
    }
    // Without a result the cache keeps the caller's values (never handed back: have_result is 0).
    auto keep_callers = [&] {
        const uint32_t n = size < sizeof(State) ? size : uint32_t(sizeof(State));
        from_ = State{};
        blended_ = State{};
        if (state && n) {
            if (from_state) std::memcpy(&from_, from_state, n);
            std::memcpy(&blended_, state, n);
        }
    };
    uint8_t extra = 0, have = 0;
    const uint32_t n = samples_.size();
    if (!n) {
        keep_callers();
    } else {
        const sample *older, *newer;
        bool past = false;
        if (n == 1) {
            older = newer = &samples_[0];
            past = newer->time < time;
        } else if (time >= samples_[0].time) {
            newer = &samples_[0];
            older = newer;
            // Samples sharing the newest time are skipped, as a pair with equal times would divide
            // by zero below.
            for (uint32_t i = 1; i < n; ++i)
                if (samples_[i].time != newer->time) {
                    older = &samples_[i];
                    break;
                }
            past = true;
        } else if (time < samples_[n - 1].time) {
            // Before the oldest sample there is no backward trend; the oldest is held.
            older = newer = &samples_[n - 1];
        } else {
            uint32_t i = 0;
            // This stops within the array because the branch above has ruled out times before the
            // last sample.
            while (samples_[i].time > time)
                ++i;
            older = &samples_[i];
            newer = older;
            for (uint32_t j = i; j-- > 0;)
                if (samples_[j].time != older->time) {
                    newer = &samples_[j];
                    break;
                }
        }
        if (past) {
            const uint32_t ahead = time - newer->time;
            // For an npc with its newest sample at 2000, a query at 2010 answers that sample, 2040
            // extrapolates, and 3000 falls back to the sample.
            if (ahead < window_start(kind_) || ahead > window_end_ms) {
                past = false;
                time = newer->time;
            }
        }
        if (older->time == newer->time || older->time == time) {
            from_ = blended_ = older->state;
            have = 1;
        } else if (newer->time == time) {
            from_ = blended_ = newer->state;
            have = 1;
        } else if (past) {
            extra = 1;
            // The trend runs at most 500 ms, then the state stands still until the window ends.
            const uint32_t e = newer->time + 500 < time ? newer->time + 500 : time;
            // Samples too far apart give no usable trend: with 1000 and 1600, a query at 2200 is
            // capped to 2100, which is 1100 past the older, so there is no result.
            if (newer->time - older->time <= 1000 && e - older->time <= 1000) {
                from_ = newer->state;
                // t is measured from the older sample: 1000 and 1050 queried at 1100 give 2.0, one
                // more step of the same length.
                const float t =
                    (float(e - older->time) * 0.001f) / (float(newer->time - older->time) * 0.001f);
                blended_ = extrapolate(older->state, newer->state, t);
                have = 1;
            } else {
                keep_callers();
            }
        } else {
            from_ = older->state;
            // Strictly between 0 and 1, as exact hits were answered above: 1000 and 1040 queried
            // at 1010 give 0.25.
            const float t = float(time - older->time) / float(newer->time - older->time);
            blended_ = interpolate(older->state, newer->state, t);
            have = 1;
        }
    }
    from_time_ = last_time_ = time;
    extrapolated_ = extra;
    have_result_ = have;
    extrapolated = extra;
    return answer(from_state, state, size);
}

// The template's member bodies live in this source file, so each state type must be instantiated
// here to link elsewhere.
template class net_interpolator_of<npc_state>;
template class net_interpolator_of<player_state>;
template class net_interpolator_of<claymore_state>;
template class net_interpolator_of<progress_state>;
template class net_interpolator_of<position_state>;

net_interpolator* make_net_interpolator(net_kind k) {
    const interp_kind ik = interp_kind_of(k);
    switch (ik) {
    case interp_kind::npc:
        return new (std::nothrow) net_interpolator_of<npc_state>(ik);
    case interp_kind::player:
        return new (std::nothrow) net_interpolator_of<player_state>(ik);
    case interp_kind::claymore:
        return new (std::nothrow) net_interpolator_of<claymore_state>(ik);
    case interp_kind::headquarter:
        return new (std::nothrow) net_interpolator_of<progress_state>(ik);
    case interp_kind::item:
    case interp_kind::world_object:
        break;
    }
    // Items and world objects share position_state; the ik passed on still separates them, as
    // window_start gives 1 ms to one and 26 ms to the other.
    return new (std::nothrow) net_interpolator_of<position_state>(ik);
}
