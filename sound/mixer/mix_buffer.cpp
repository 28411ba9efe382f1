/*
 * Sums, scales, stretches and converts blocks of eight-float frames for the mix. reserve sets the
 * size and zeroes the storage; operations between two buffers then run over the shorter of them,
 * so a source of another length is cut and the rest of the target keeps its content. stretch sets
 * a new length on its target within the capacity, and to_pcm ends the path by writing 16-bit
 * samples.
 */
#include "sound/mixer/mix_buffer.h"

#include "core/memory/global_heap.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

// A gain as near 1 as the float nearest 1.00001 counts as 1 (that float lies a little past 1e-5).
constexpr float unity_band = 1.00001f - 1.0f;

} // namespace

bool mix_buffer::reserve(uint32_t n) {
    if (n > 65535) return false;
    // A smaller size reallocates too. When the heap refuses, data, capacity and frames keep their
    // old values.
    if (n != capacity) {
        void* p = mem_realloc(data, size_t(n) * frame_floats * sizeof(float), 16, "mix_buffer");
        if (n && !p) return false;
        data = static_cast<float*>(p);
        capacity = n;
    }
    // Set even at an unchanged capacity, since stretch may have left another length here.
    frames = n;
    zero();
    return true;
}

void mix_buffer::release() {
    mem_free(data);
    data = nullptr;
    capacity = frames = 0;
}

void mix_buffer::zero() {
    if (data) std::memset(data, 0, size_t(frames) * frame_floats * sizeof(float));
}

void mix_buffer::copy_from(const mix_buffer& src) {
    const uint32_t n = src.frames < frames ? src.frames : frames;
    std::memcpy(data, src.data, size_t(n) * frame_floats * sizeof(float));
}

void mix_buffer::accumulate(const float* src, uint32_t n) {
    if (n > frames) n = frames;
    float* d = data;
    for (uint32_t i = 0; i < n; ++i, d += frame_floats, src += frame_floats) {
        _mm_store_ps(d, _mm_add_ps(_mm_load_ps(d), _mm_load_ps(src)));
        _mm_store_ps(d + 4, _mm_add_ps(_mm_load_ps(d + 4), _mm_load_ps(src + 4)));
    }
}

void mix_buffer::add_stereo(const float* l, const float* r) {
    for (uint32_t i = 0; i < frames; ++i) {
        float* f = frame(i);
        f[0] += l[i];
        f[1] += r[i];
    }
}

void mix_buffer::scale(float g) {
    if (std::fabs(g - 1.0f) <= unity_band) return;
    if (std::fabs(g) < 1e-7f) {
        zero();
        return;
    }
    const size_t n = size_t(frames) * frame_floats;
    for (size_t i = 0; i < n; ++i)
        data[i] *= g;
}

void mix_buffer::add_scaled(const mix_buffer& src, float g) {
    if (std::fabs(g) < 1e-7f) return;
    const size_t n = size_t(src.frames < frames ? src.frames : frames) * frame_floats;
    if (std::fabs(g - 1.0f) <= unity_band) {
        for (size_t i = 0; i < n; ++i)
            data[i] += src.data[i];
        return;
    }
    for (size_t i = 0; i < n; ++i)
        data[i] += src.data[i] * g;
}

// To lengthen, dst must be another buffer, as target frames are written before later steps read
// the source. For a = 4 and n = 8 the step is 0.5: frame 3 reads at p = 1.5 and becomes the mean
// of source frames 1 and 2, while frames 6 and 7 both equal source frame 3.
void mix_buffer::stretch(mix_buffer& dst, uint32_t a, uint32_t n) const {
    if (a == 0 || n == 0 || a > frames || n > dst.capacity) return;
    dst.frames = n;
    std::memcpy(dst.frame(0), frame(0), sizeof(float) * frame_floats);
    const float step = float(a) / float(n);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const float p = step * float(i);
        uint32_t k = uint32_t(p);
        if (k > a - 1) k = a - 1;
        const float f = p - float(k);
        const float* s0 = frame(k);
        // Past the last source frame the interpolation holds it.
        const float* s1 = frame(k + 1 < a ? k + 1 : k);
        float* d = dst.frame(i);
        for (uint32_t c = 0; c < frame_floats; ++c)
            d[c] = s0[c] * (1.0f - f) + s1[c] * f;
    }
    if (n > 1) std::memcpy(dst.frame(n - 1), frame(a - 1), sizeof(float) * frame_floats);
}

void mix_buffer::to_pcm(int16_t* out, uint32_t c, uint32_t count) const {
    if (c > frame_floats) c = frame_floats;
    if (count > frames) count = frames;
    for (uint32_t i = 0; i < count; ++i) {
        const float* f = frame(i);
        for (uint32_t j = 0; j < c; ++j) {
            float v = f[j];
            int32_t s;
            // A sample of 0.5 scales to 16383.5: eight channels round it to 16384 (lrint's default
            // mode, ties to even), other counts truncate it to 16383.
            if (c == frame_floats) {
                v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
                s = int32_t(std::lrint(v * 32767.0f));
            } else {
                const float x = v * 32767.0f;
                // NaN and huge values clamp like any other out-of-range sample.
                s = !(x > -32767.0f) ? -32767 : (x >= 32767.0f ? 32767 : int32_t(x));
            }
            *out++ = int16_t(s);
        }
    }
}
