/*
 * Holds the sample-level processing of the mixer: second-order filters, a distance equaliser and
 * voice effects built from them, the spreading of a mono block over eight outputs, and block gains
 * and fades. Filters are set up first and then stepped sample by sample; their memory and the comb
 * rings carry over from one block to the next, so an object belongs to one sound and its blocks
 * must run in order. Setting coefficients does not clear that memory, which lets the equaliser
 * follow a moving sound without a break. The spreading, gain and fade functions keep nothing
 * between calls.
 */
#include "sound/mixer/voice_effects.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float two_pi = 6.2831853f;
constexpr float inv_rate = 2.2675737e-5f; // 1 / 44100

// Frequencies stay inside [1 Hz, Nyquist) and Q above 0, so no coefficient divides by 0 and no
// pole sits on the unit circle.
float radians_of(float hz) {
    // Written as a negated test so that a NaN also ends at 1 Hz.
    if (!(hz > 1.0f)) hz = 1.0f;
    if (hz > 22000.0f) hz = 22000.0f;
    return two_pi * hz * inv_rate;
}

float safe_q(float q) {
    return q > 1e-3f ? q : 0.70710678f;
}

float finite_or(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// A shelf or peak of 0 dB is exactly flat: a pass-through, without the rounding of its poles.
bool flat_gain(biquad& f, float gain_db) {
    // A NaN or infinite gain is treated as flat too. On true the coefficients are already written
    // and the caller must return without computing its own.
    if (std::isfinite(gain_db) && std::fabs(gain_db) >= 1e-6f) return false;
    f.b0 = 1.0f;
    f.c[0] = f.c[1] = f.c[2] = f.c[3] = 0.0f;
    return true;
}

float shelf_beta(float a, float w0, float slope) {
    // A slope of 0 (a preset that names none) is the steepest form that still has a real root.
    const float s = slope > 1e-3f ? slope : 1.0f;
    float root = (a + 1.0f / a) * (1.0f / s - 1.0f) + 2.0f;
    // A steep slope can push the root below 0: a = 2 and slope 10 give 2.5 x -0.9 + 2 = -0.25, and
    // the square root would be NaN.
    if (root < 0.0f) root = 0.0f;
    return 2.0f * std::sqrt(a) * (std::sin(w0) * 0.5f) * std::sqrt(root);
}

float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

} // namespace

// ---- biquad -------------------------------------------------------------------------------------

void biquad::set(float nb0, float nb1, float nb2, float a0, float a1, float a2) {
    // An unusable a0 turns the filter into a pass-through instead of filling the sound with NaN or
    // infinity. Only coefficients are written; the filter's memory stays as it was.
    if (!std::isfinite(a0) || std::fabs(a0) < 1e-20f) {
        b0 = 1.0f;
        c[0] = c[1] = c[2] = c[3] = 0.0f;
        return;
    }
    const float r = 1.0f / a0;
    b0 = finite_or(nb0 * r, 1.0f);
    c[0] = finite_or(nb1 * r, 0.0f);
    c[1] = finite_or(nb2 * r, 0.0f);
    // Feedback terms are stored negated, so a step adds all its products; `dc_gain` relies on this
    // sign.
    c[2] = finite_or(-a1 * r, 0.0f);
    c[3] = finite_or(-a2 * r, 0.0f);
}

float biquad::dc_gain() const {
    // The response at 0 Hz: 1 for the low-pass, 0 for the high-pass. A pole at 0 Hz would divide
    // by 0 and reports 0.
    const float den = 1.0f - c[2] - c[3];
    return std::fabs(den) < 1e-30f ? 0.0f : (b0 + c[0] + c[1]) / den;
}

void biquad::low_pass(float hz, float q) {
    const float w0 = radians_of(hz), cw = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * safe_q(q));
    // 1 - cos w0 as 2 sin^2(w0 / 2): low cut-offs keep their precision.
    const float h = std::sin(w0 * 0.5f);
    const float one_minus = 2.0f * h * h;
    set(one_minus * 0.5f, one_minus, one_minus * 0.5f, 1.0f + alpha, -2.0f * cw, 1.0f - alpha);
}

void biquad::high_pass(float hz, float q) {
    const float w0 = radians_of(hz), cw = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * safe_q(q));
    set((1.0f + cw) * 0.5f, -(1.0f + cw), (1.0f + cw) * 0.5f, 1.0f + alpha, -2.0f * cw, 1.0f - alpha);
}

void biquad::peaking(float hz, float gain_db, float octaves) {
    if (flat_gain(*this, gain_db)) return;
    const float w0 = radians_of(hz), cw = std::cos(w0), sw = std::sin(w0);
    // Divided by 40, not 20, because the gain at the centre is a squared: 6 dB gives a = 1.413 and
    // a x a = 2.
    const float a = std::pow(10.0f, finite_or(gain_db, 0.0f) / 40.0f);
    // 0.3465736 is ln(2) / 2, which turns a width in octaves into alpha; sw stays above 0 because
    // `radians_of` keeps w0 below pi.
    const float alpha = sw * std::sinh(0.3465736f * octaves * w0 / sw);
    set(1.0f + alpha * a, -2.0f * cw, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * cw, 1.0f - alpha / a);
}

void biquad::low_shelf(float hz, float gain_db, float slope) {
    if (flat_gain(*this, gain_db)) return;
    const float w0 = radians_of(hz), cw = std::cos(w0);
    const float a = std::pow(10.0f, finite_or(gain_db, 0.0f) / 40.0f);
    // The low end settles at a squared and the top at 1; `high_shelf` mirrors this.
    const float beta = shelf_beta(a, w0, slope);
    set(a * ((a + 1.0f) - (a - 1.0f) * cw + beta), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw),
        a * ((a + 1.0f) - (a - 1.0f) * cw - beta), (a + 1.0f) + (a - 1.0f) * cw + beta,
        -2.0f * ((a - 1.0f) + (a + 1.0f) * cw), (a + 1.0f) + (a - 1.0f) * cw - beta);
}

void biquad::high_shelf(float hz, float gain_db, float slope) {
    if (flat_gain(*this, gain_db)) return;
    const float w0 = radians_of(hz), cw = std::cos(w0);
    const float a = std::pow(10.0f, finite_or(gain_db, 0.0f) / 40.0f);
    const float beta = shelf_beta(a, w0, slope);
    set(a * ((a + 1.0f) + (a - 1.0f) * cw + beta), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw),
        a * ((a + 1.0f) + (a - 1.0f) * cw - beta), (a + 1.0f) - (a - 1.0f) * cw + beta,
        2.0f * ((a - 1.0f) - (a + 1.0f) * cw), (a + 1.0f) - (a - 1.0f) * cw - beta);
}

// ---- the distance equaliser ---------------------------------------------------------------------

void distance_eq::set(const distance_filter_params& p) {
    // A negative, NaN or infinite distance counts as 0, which leaves both shelves flat.
    const float d = p.distance > 0.0f && std::isfinite(p.distance) ? p.distance : 0.0f;
    const auto share = [d](float max_distance) {
        if (!(max_distance > 0.0f)) return 0.0f;
        const float s = d / max_distance;
        return s < 1.0f ? s : 1.0f;
    };
    // The shelf deepens linearly with distance: a limit of -12 dB with a maximum distance of 40
    // gives -3 dB at 10. A maximum distance of 0 switches the shelf off.
    low.low_shelf(p.lsf_freq, p.lsf_gain_limit * share(p.lsf_max_distance), p.lsf_slope);
    const float hg = p.hsf_gain_limit * share(p.hsf_max_distance);
    high[0].high_shelf(p.hsf_freq, hg, p.hsf_slope);
    // The high shelf runs twice in series, so its total reaches twice `hg` in dB. Fields are
    // copied one by one because assigning the whole filter would also overwrite the second stage's
    // memory.
    high[1].c[0] = high[0].c[0];
    high[1].c[1] = high[0].c[1];
    high[1].c[2] = high[0].c[2];
    high[1].c[3] = high[0].c[3];
    high[1].b0 = high[0].b0;
    const float m = (p.lsf_max_distance + p.hsf_max_distance) * 0.5f;
    // The make-up gain rises in dB up to the mean of the two maximum distances: 20 and 40 give m =
    // 30, so 6 dB at distance 15 is 3 dB, a factor of 1.41.
    gain =
        m > 0.0f ? finite_or(std::pow(10.0f, p.max_makeup_gain * 0.05f * (d < m ? d : m) / m), 1.0f) : 1.0f;
}

void distance_eq::run(float* s, uint32_t n) {
    // Coefficients and state in locals: the loop keeps them in registers.
    biquad a = low, b = high[0], c = high[1];
    const float g = gain;
    for (uint32_t i = 0; i < n; ++i)
        s[i] = c.step(b.step(a.step(s[i]))) * g;
    // Writing the copies back keeps the filter memory for the next block; without it each block
    // would start from stale history and click.
    low = a;
    high[0] = b;
    high[1] = c;
}

// ---- voice effects ------------------------------------------------------------------------------

float voice_effect::comb::step(float x) {
    const float y = x - g * ring[index];
    // The ring holds past outputs, so this is feedback: with g = 0.55 and length 35 an impulse of
    // 1 returns as -0.55 after 35 samples and 0.3025 after 70. The echoes die out only while g
    // stays below 1.
    ring[index] = y;
    index = index + 1 < length ? index + 1 : 0;
    return y;
}

bool voice_effect::known_type(uint32_t type) {
    // Keep in step with the switch in `apply_settings`: a number accepted here without a case
    // there would pass the sound through unchanged.
    return type == 1 || type == 2 || type == 5 || type == 6 || type == 7;
}

bool voice_effect::create(uint32_t type, uint32_t channels) {
    type_ = 0;
    channels_ = 0;
    // A refusal leaves zero channels, which makes `run` do nothing.
    if (!known_type(type) || channels == 0 || channels > max_channels) return false;
    type_ = type;
    channels_ = channels;
    // Clears the whole bank, used or not, so no echo of an earlier sound leaks into this one.
    for (channel& c : bank_) {
        for (comb& k : c.combs) {
            k.index = 0;
            std::memset(k.ring, 0, sizeof k.ring);
        }
        for (biquad& f : c.filters)
            f.clear_state();
    }
    apply_settings();
    return true;
}

void voice_effect::apply_settings() {
    struct comb_setting {
        uint32_t length;
        float g;
    };
    comb_setting combs[2] = {};
    drive_ = 0.0f;
    gain_ = 1.0f;
    // The counts, drive and gain are shared by all channels, while each channel has its own
    // filters and combs. Resetting them first means a case names only what it uses.
    comb_count_ = filter_count_ = 0;
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        channel& c = bank_[ch];
        biquad* f = c.filters;
        switch (type_) {
        case 1:
            combs[0] = {35, 0.55f};
            combs[1] = {86, 0.45f};
            comb_count_ = 2;
            f[0].low_pass(4000.0f, 1.7f);
            f[1].peaking(550.0f, 3.0f, 2.0f);
            filter_count_ = 2;
            gain_ = 0.8f;
            break;
        case 2:
            drive_ = 0.6f;
            combs[0] = {16, 0.2f};
            comb_count_ = 1;
            f[0].high_pass(800.0f, 1.2f);
            // The same high-pass twice in series doubles the steepness of the cut below 800 Hz.
            f[1].high_pass(800.0f, 1.2f);
            f[2].low_pass(1700.0f, 2.0f);
            filter_count_ = 3;
            gain_ = 0.75f;
            break;
        case 5:
            drive_ = 0.7f;
            f[0].high_pass(460.0f, 2.2f);
            f[1].high_pass(460.0f, 2.2f);
            f[2].low_pass(2200.0f, 2.4f);
            filter_count_ = 3;
            break;
        case 6:
            drive_ = 0.8f;
            combs[0] = {24, 0.4f};
            comb_count_ = 1;
            f[0].high_pass(600.0f, 1.9f);
            f[1].high_pass(600.0f, 1.9f);
            f[2].low_pass(2500.0f, 2.2f);
            filter_count_ = 3;
            break;
        case 7:
            f[0].low_pass(2000.0f, 0.6f);
            filter_count_ = 1;
            break;
        default:
            break;
        }
        for (uint32_t k = 0; k < comb_count_; ++k) {
            c.combs[k].length = combs[k].length;
            c.combs[k].g = combs[k].g;
        }
    }
}

void voice_effect::run(float* planar, uint32_t frames) {
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        channel& c = bank_[ch];
        // Planes lie `frames` apart, so `frames` must be the real plane length and not just a part
        // of it.
        float* s = planar + size_t(ch) * frames;
        for (uint32_t i = 0; i < frames; ++i) {
            float x = s[i];
            // Takes the smaller of x and its square, which bends only values between 0 and 1: with
            // drive 0.6, 0.5 becomes 0.2 + 0.15 = 0.35, but -0.5 stays. The order matters, since
            // the filters after it also shape the harmonics this adds.
            if (drive_ != 0.0f) x = (1.0f - drive_) * x + drive_ * (x < x * x ? x : x * x);
            for (uint32_t k = 0; k < comb_count_; ++k)
                x = c.combs[k].step(x);
            for (uint32_t k = 0; k < filter_count_; ++k)
                x = c.filters[k].step(x);
            s[i] = x * gain_;
        }
    }
}

// ---- spreading and gains ------------------------------------------------------------------------

namespace {

template <bool sends>
void spread(const float* in, uint32_t count, float* out, uint32_t n, const float g[8], float* s0, float* s1,
            float g0, float g1) {
    for (uint32_t i = 0; i < n; ++i) {
        float v;
        if (count == n || i == 0) {
            v = in[count == n ? i : 0];
        } else {
            // Stretches or squeezes `count` inputs over n outputs: 4 into 8 puts output 3 at 1.5,
            // halfway between in[1] and in[2]. Output 7 lands at 3.5 and reads in[4], so when
            // count is below n the input needs one more valid sample after its end.
            const float h = float(uint64_t(i) * count) / float(n);
            const uint32_t k = uint32_t(h);
            const float f = h - float(k);
            v = in[k] * (1.0f - f) + in[k + 1] * f;
        }
        float* o = out + size_t(i) * 8;
        for (int c = 0; c < 8; ++c)
            o[c] = v * g[c];
        // The sends take the sample before the speaker gains. Without sends this is compiled out,
        // so the null planes are never touched.
        if constexpr (sends) {
            s0[i] = v * g0;
            s1[i] = v * g1;
        }
    }
}

void scale_half(float* p, size_t n, float g) {
    if (std::fabs(g - 1.0f) <= 1.00001f - 1.0f) return;
    // Clearing also removes any NaN or infinity, which a multiplication by 0 would keep.
    if (std::fabs(g) < 1e-7f) {
        std::memset(p, 0, n * sizeof(float));
        return;
    }
    for (size_t i = 0; i < n; ++i)
        p[i] *= g;
}

} // namespace

void spread_mono(const float* in, uint32_t count, float* out, uint32_t n, const float gains[8]) {
    spread<false>(in, count, out, n, gains, nullptr, nullptr, 0.0f, 0.0f);
}

void spread_mono_sends(const float* in, uint32_t count, float* out, uint32_t n, const float gains[8],
                       float* send0, float* send1, float g0, float g1) {
    spread<true>(in, count, out, n, gains, send0, send1, g0, g1);
}

void two_part_gain(float* data, uint32_t units, float g0, float g1) {
    const size_t floats = size_t(units) * 8;
    // The gain changes at the middle float: 3 units are 24 floats, so the switch falls inside the
    // second unit.
    const size_t half = floats / 2;
    scale_half(data, half, g0);
    scale_half(data + half, floats - half, g1);
}

// ---- the crossfade envelope ---------------------------------------------------------------------

fade_envelope fade_envelope::make(int64_t a, int64_t b, int64_t c, bool fading_out) {
    fade_envelope e;
    e.active = 1;
    const double chunk = double(chunk_ns);
    // The fade runs from a to b and the chunk starts at c, in nanoseconds; t0 and t1 are the parts
    // of the chunk where the fade starts and ends. A fade begun earlier has t0 = 0.
    e.t0 = a >= c ? clamp01(float(double(a - c) / chunk)) : 0.0f;
    const int64_t left = b - c < chunk_ns ? b - c : chunk_ns;
    e.t1 = b < c ? 1.0f : clamp01(float(double(left) / chunk));
    float p0, r1;
    if (b - a <= 0) {
        // A fade of no length is a step at its start.
        p0 = c > a ? 1.0f : 0.0f;
        r1 = 0.0f;
    } else {
        const double span = double(b - a);
        // p0 is the share of the fade done when the chunk starts, r1 the share left when it ends.
        // A fade-in of four chunks starting at c goes 0 to 0.25 here, and the next chunk begins at
        // 0.25, so levels join.
        p0 = clamp01(float(double(c - a > 0 ? c - a : 0) / span));
        r1 = clamp01(float(double(b - c - left) / span));
    }
    if (fading_out) {
        e.l0 = 1.0f - p0;
        e.l1 = r1;
    } else {
        e.l0 = p0;
        e.l1 = 1.0f - r1;
    }
    return e;
}

float fade_envelope::level(float x) const {
    // These two tests must come first: for a step t0 equals t1, and the division below would be by
    // 0.
    if (x <= t0) return l0;
    if (x >= t1) return l1;
    return l0 + (l1 - l0) * (x - t0) / (t1 - t0);
}

void fade_envelope::apply(const float* in, float* out, uint32_t count, float gain, bool mix, bool ramp,
                          float q0, float q1) const {
    if (count == 0) return;
    const float inv = 1.0f / float(count);
    // `count` is in floats, taken as stereo pairs that share one level; an odd last float is not
    // written.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        // x is the position within the block, from 0 to just under 1, so the envelope's timing
        // holds only if the block spans one chunk. The ramp stops just short of q1, where the next
        // block can take over.
        const float x = float(i) * inv;
        float lv = (active ? level(x) : 1.0f) * gain;
        if (ramp) lv *= q0 + (q1 - q0) * x;
        if (mix) {
            out[i] += lv * in[i];
            out[i + 1] += lv * in[i + 1];
        } else {
            out[i] = lv * in[i];
            out[i + 1] = lv * in[i + 1];
        }
    }
}
