/*
 * Turns stored key frames into a value for any time. io() fills the key array in stored order,
 * converting times to seconds, and evaluate() relies on that order being ascending. evaluate()
 * first maps a time outside the keys by the pre or post behaviour, then searches for the segment
 * from the cached index and blends its two keys. The later key's shape picks the blend, while each
 * end's tangent follows that end key's own shape, through outgoing() and incoming().
 */
#include "game/session/camera/envelope.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/log/log.h"

// 0 gives -32 and 65535 gives +32, so a stored 0 is not a zero tangent. The codes nearest zero are
// 32767 and 32768, about -0.0005 and +0.0005.
float envelope_q16(uint16_t q) {
    return float(double(q) * 64.0 / 65535.0 - 32.0);
}

// h1 and h2 weigh the start and end values, h3 and h4 the leaving and arriving tangents. At t =
// 0.5 they are 0.5, 0.5, 0.125 and -0.125; at either end only that end's value counts.
void envelope_hermite_basis(float t, float& h1, float& h2, float& h3, float& h4) {
    const float t2 = t * t, t3 = t2 * t;
    h2 = 3.0f * t2 - 2.0f * t3;
    h1 = 1.0f - h2;
    h4 = t3 - t2;
    h3 = h4 - t2 + t;
}

float envelope_bezier_value(float x0, float x1, float x2, float x3, float t) {
    const float c1 = 3.0f * (x1 - x0);
    const float c2 = 3.0f * (x2 - x1) - c1;
    const float c3 = x3 - x0 - c1 - c2;
    return ((c3 * t + c2) * t + c1) * t + x0;
}

float envelope_wrap(float t, float lo, float hi, int32_t& repeats) {
    const float span = hi - lo;
    // Keys that all share one time leave no span to divide by.
    if (span == 0.0f) {
        repeats = 0;
        return lo;
    }
    // The floor takes t itself: keys at 1 s and 3 s map 4 s onto 1 s.
    const float v = lo + t - span * std::floor(t / span);
    const float d = (v - t) / span;
    // A time that no float span can wrap (infinite, or past the counter's range) counts no repeats.
    if (!std::isfinite(v) || !(std::fabs(d) < 2.0e9f)) {
        repeats = 0;
        return std::isfinite(v) ? v : lo;
    }
    // The half makes the cast round to nearest, so a quotient just under a whole number still
    // counts fully. The count is positive past the end and negative before the start: over 0 s to
    // 2 s, 5 s wraps to 1 s with 2 repeats, and -1 s to 1 s with -1.
    repeats = v > t ? -int32_t(d + 0.5f) : -int32_t(d - 0.5f);
    return v;
}

namespace {

using key = envelope_key;

// The tangent leaving keys[i] towards keys[i + 1] (which must exist), by keys[i]'s shape.
float outgoing(const key* k, uint32_t i) {
    const key& a = k[i];
    const key& next = k[i + 1];
    const bool prev = i > 0;
    switch (a.shape) {
    case envelope_tcb: {
        const float A = (1 - a.tension) * (1 + a.continuity) * (1 + a.bias);
        const float B = (1 - a.tension) * (1 - a.continuity) * (1 - a.bias);
        const float d = next.value - a.value;
        if (!prev) return B * d;
        const key& p = k[i - 1];
        // Tangents are measured per segment, not per second, so each side takes its segment's
        // share of the time between the neighbours. With neutral settings, keys at 0, 1 and 3 s
        // with values 0, 2 and 6 give 2/3 * 6 = 4 leaving the middle key and 1/3 * 6 = 2 arriving:
        // 2 per second on both sides.
        return (next.time - a.time) / (next.time - p.time) * (A * (a.value - p.value) + B * d);
    }
    case envelope_linear: {
        const float d = next.value - a.value;
        if (!prev) return d;
        const key& p = k[i - 1];
        return (next.time - a.time) / (next.time - p.time) * (a.value - p.value + d);
    }
    case envelope_hermite:
    case envelope_bezier: {
        const float tangent = envelope_q16(a.param[1]);
        if (!prev) return tangent;
        return tangent * (next.time - a.time) / (next.time - k[i - 1].time);
    }
    case envelope_bezier2d: {
        // The handle is a time and value offset from the key; its slope times the segment's length
        // gives the per-segment tangent.
        const float dt = envelope_q16(a.param[2]);
        const float v = envelope_q16(a.param[3]) * (next.time - a.time);
        return std::fabs(dt) > 0.00001f ? v / dt : v * 100000.0f;
    }
    // A stepped or unknown shape leaves the key flat.
    default:
        return 0.0f;
    }
}

// The tangent arriving at keys[i] from keys[i - 1] (which must exist), by keys[i]'s shape; `n` tells
// whether a next key exists.
float incoming(const key* k, uint32_t i, uint32_t n) {
    const key& b = k[i];
    const key& p = k[i - 1];
    const bool next = i + 1 < n;
    switch (b.shape) {
    case envelope_tcb: {
        // Continuity has the opposite sign from outgoing(), so a value other than 0 can give the
        // two sides different speeds, a corner at the key. A tension of 1 flattens both sides.
        const float A = (1 - b.tension) * (1 - b.continuity) * (1 + b.bias);
        const float B = (1 - b.tension) * (1 + b.continuity) * (1 - b.bias);
        const float d = b.value - p.value;
        if (!next) return A * d;
        const key& q = k[i + 1];
        return (b.time - p.time) / (q.time - p.time) * (A * d + B * (q.value - b.value));
    }
    case envelope_linear: {
        const float d = b.value - p.value;
        if (!next) return d;
        const key& q = k[i + 1];
        return (b.time - p.time) / (q.time - p.time) * (d + q.value - b.value);
    }
    case envelope_hermite:
    case envelope_bezier: {
        const float tangent = envelope_q16(b.param[0]);
        if (!next) return tangent;
        return tangent * (b.time - p.time) / (k[i + 1].time - p.time);
    }
    case envelope_bezier2d: {
        const float dt = envelope_q16(b.param[0]);
        const float v = envelope_q16(b.param[1]) * (b.time - p.time);
        return std::fabs(dt) > 0.00001f ? v / dt : v * 100000.0f;
    }
    default:
        return 0.0f;
    }
}

// A time that is not a number never comes within the tolerance: the halvings are bounded.
constexpr int bezier2d_max_halvings = 24;

// Time is itself a Bezier here, so the parameter s that lands on t is found by bisection, which
// expects time to rise with s. The value curve is then read at that s.
float bezier2d(const key& a, const key& b, float t) {
    // Without a 2D handle on the first key, its control point sits a third of the way in, and the
    // value below takes a third of a tangent to match.
    const float x1 =
        a.time + (a.shape == envelope_bezier2d ? envelope_q16(a.param[2]) : (b.time - a.time) / 3.0f);
    const float x2 = b.time + envelope_q16(b.param[0]);
    float lo = 0.0f, hi = 1.0f, s = 0.5f;
    for (int i = 0; i < bezier2d_max_halvings; ++i) {
        const float x = envelope_bezier_value(a.time, x1, x2, b.time, s);
        if (std::fabs(x - t) <= 0.0001f) break;
        if (x < t)
            lo = s;
        else
            hi = s;
        s = 0.5f * (lo + hi);
    }
    const float y1 =
        a.value + (a.shape == envelope_bezier2d ? envelope_q16(a.param[3]) : envelope_q16(a.param[1]) / 3.0f);
    const float y2 = b.value + envelope_q16(b.param[1]);
    return envelope_bezier_value(a.value, y1, y2, b.value, s);
}

} // namespace

float envelope::evaluate(float t, float default_value) const {
    const uint32_t n = keys.size();
    if (n == 0) return default_value;
    const key* k = keys.data();
    // A single key holds at all times, whatever the behaviours say. From here on at least two keys
    // exist, which the end tangents and the segment search need.
    if (n == 1) return k[0].value;

    const key& first = k[0];
    const key& last = k[n - 1];
    float offset = 0.0f;
    int32_t r = 0;
    if (t < first.time) {
        switch (pre_behaviour) {
        case envelope_reset:
            // Reset yields 0, not the caller's default value.
            return 0.0f;
        case envelope_constant:
            return first.value;
        case envelope_repeat:
            t = envelope_wrap(t, first.time, last.time, r);
            break;
        case envelope_oscillate:
            t = envelope_wrap(t, first.time, last.time, r);
            if (r & 1) t = (last.time - first.time) - t;
            break;
        case envelope_offset:
            t = envelope_wrap(t, first.time, last.time, r);
            // Each repeat shifts the curve by its total rise, so it continues from where it ended.
            // With values 10 to 15 over 0 s to 2 s, -1 s reads the curve at 1 s less 5.
            offset = float(r) * (last.value - first.value);
            break;
        case envelope_extrapolate:
            // Dividing by the segment's length turns the tangent into a slope per second: linear
            // keys rising 4 over 2 s give -2 relative to the first value at 1 s before it.
            return outgoing(k, 0) / (k[1].time - first.time) * (t - first.time) + first.value;
        default:
            break; // the first segment's curve at t
        }
    } else if (t > last.time) {
        switch (post_behaviour) {
        case envelope_reset:
            return 0.0f;
        case envelope_constant:
            return last.value;
        case envelope_repeat:
            t = envelope_wrap(t, first.time, last.time, r);
            break;
        case envelope_oscillate:
            t = envelope_wrap(t, first.time, last.time, r);
            if (r & 1) t = (last.time - first.time) - t;
            break;
        case envelope_offset:
            t = envelope_wrap(t, first.time, last.time, r);
            offset = float(r) * (last.value - first.value);
            break;
        case envelope_extrapolate:
            return incoming(k, n - 1, n) / (last.time - k[n - 2].time) * (t - last.time) + last.value;
        default:
            break; // refused at load; the search below stops at the last segment all the same
        }
    }

    // The cached segment is used only if it still exists and starts before t; otherwise the scan
    // restarts at the first key. A stale hint therefore costs time, not correctness.
    uint32_t i = cached_key < n - 1 && t > k[cached_key].time ? cached_key : 0u;
    // The bound keeps i + 1 a valid key: with four keys, i stops at 2.
    while (i + 2 < n && t > k[i + 1].time)
        ++i;
    cached_key = uint16_t(i);
    const key& a = k[i];
    const key& b = k[i + 1];
    // Exact hits return before the division, so a time shared by two keys does not divide by zero.
    // They also let a stepped segment jump to its end value exactly at the end key.
    if (t == a.time) return a.value + offset;
    if (t == b.time) return b.value + offset;

    const float u = (t - a.time) / (b.time - a.time);
    switch (b.shape) {
    case envelope_tcb:
    case envelope_hermite:
    case envelope_bezier: {
        float h1, h2, h3, h4;
        envelope_hermite_basis(u, h1, h2, h3, h4);
        return h1 * a.value + h2 * b.value + h3 * outgoing(k, i) + h4 * incoming(k, i + 1, n) + offset;
    }
    case envelope_linear:
        return a.value + u * (b.value - a.value) + offset;
    case envelope_stepped:
        return a.value + offset;
    case envelope_bezier2d:
        return bezier2d(a, b, t) + offset;
    // An unknown shape contributes 0, plus the repeat offset.
    default:
        return offset;
    }
}

bool envelope::io(archive_stream& ar, float time_unit, const char* owner) {
    if (!std::isfinite(time_unit) || !(time_unit > 0.0f)) {
        log_printf("envelope of '%s': time unit %f refused", owner ? owner : "", double(time_unit));
        return false;
    }
    ::io(ar, "b0", pre_behaviour);
    ::io(ar, "b1", post_behaviour);
    uint32_t count = keys.size();
    if (!ar.is_writer()) {
        keys.clear();
        // The old index belongs to the keys just dropped.
        cached_key = 0;
    }
    // For a reader, the count is replaced by the stored one before the first record arrives, so
    // storage is reserved then.
    const bool ok = io_array(ar, 0, "keys", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (i == 0 && !ar.is_writer() && !keys.reserve(count)) return false;
        // A reader fills a local key and appends it only once its record is complete, so a failed
        // record leaves no partial key behind.
        envelope_key local;
        envelope_key& k = ar.is_writer() ? keys[i] : local;
        float stored_time = k.time * time_unit;
        uint8_t shape = uint8_t(k.shape);
        ::io(rec, "value", k.value);
        ::io(rec, "time", stored_time);
        ::io(rec, "shape", shape);
        if (shape != envelope_stepped) {
            ::io(rec, "tension", io_q16(k.tension, -32.0f, 32.0f));
            ::io(rec, "continuity", io_q16(k.continuity, -32.0f, 32.0f));
            ::io(rec, "bias", io_q16(k.bias, -32.0f, 32.0f));
            // The first parameter takes the high half: 0x1234 and 0x5678 pack as 0x12345678.
            // Widening first keeps the shift unsigned.
            uint32_t qp0 = uint32_t(k.param[0]) << 16 | k.param[1];
            uint32_t qp1 = uint32_t(k.param[2]) << 16 | k.param[3];
            ::io(rec, "qp_0", qp0);
            ::io(rec, "qp_1", qp1);
            k.param[0] = uint16_t(qp0 >> 16);
            k.param[1] = uint16_t(qp0);
            k.param[2] = uint16_t(qp1 >> 16);
            k.param[3] = uint16_t(qp1);
        }
        if (ar.is_writer()) return !rec.failed();
        if (rec.failed()) return false;
        // With a unit of 30, a stored time of 45 becomes 1.5 s; the writer multiplies by the same
        // unit.
        k.time = stored_time / time_unit;
        k.shape = shape;
        return keys.push_back(k) != nullptr;
    });
    if (!ar.is_writer() && post_behaviour > envelope_extrapolate) {
        log_printf("envelope of '%s': post behaviour %u is unknown, read as constant", owner ? owner : "",
                   unsigned(post_behaviour));
        post_behaviour = envelope_constant;
    }
    return ok && !ar.failed();
}
