/*
 * Builds a 16 by 16 by 16 table of colour offsets, four bytes a texel, by blending a previous and
 * a current table and then applying desaturation, scale and an additive term. The scalar and the
 * vector builder follow the same steps from the same prepared factors. Scheduling stores the
 * inputs in the textures object and runs the volume build on a worker if there is one, or else in
 * the caller. A flag in that object keeps two volume builds from running at once.
 */
#include "urender/textures/colorgrade.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "core/taskpool/taskpool.h"
#include "urender/settings/render_services.h"
#include "urender/textures/textures.h"

namespace colorgrade {

namespace {

// Takes a byte to the range 0 to 2; subtracting 1 afterwards gives a signed offset from -1 to 1.
constexpr float decode = 0.007843138f; // 2/255

// The per-byte factors in texel byte order: byte k pairs with component 2 - k.
struct lanes {
    float s[4], o[4], w[4];
    float t, d;
};
lanes lanes_of(const inputs& in) {
    const float boost = in.stereo ? 1.25f : 1.0f;
    lanes l;
    for (int k = 0; k < 3; ++k) {
        l.s[k] = boost * in.scale[2 - k];
        l.o[k] = in.additive[2 - k];
        l.w[k] = in.weights[2 - k];
    }
    // The fourth byte adds nothing to the luminance and is neither scaled nor shifted, but it is
    // still blended and desaturated like the rest.
    l.s[3] = 1.0f, l.o[3] = 0.0f, l.w[3] = 0.0f;
    // The blend is held between 0 and 1 so that it never goes beyond either table. The
    // desaturation is taken as it comes.
    l.t = in.blend < 0.0f ? 0.0f : in.blend > 1.0f ? 1.0f : in.blend;
    l.d = in.desaturation;
    return l;
}

// The middle of cell i on an axis of 16: cell 0 gives 0.03125 and cell 15 gives 0.96875.
float centre(uint32_t i) {
    return (float(i) + 0.5f) / 16.0f;
}

} // namespace

// Kept one byte at a time in the machine code too: the compiler would otherwise pack the byte
// loop into vectors itself, and the reference would no longer be the plain loop.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void build_table_scalar(const uint8_t* previous, const uint8_t* current, const inputs& in, uint8_t* out) {
    const lanes l = lanes_of(in);
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // x runs fastest, then y, then z. Cell (1, 2, 3) starts at byte ((3 * 16 + 2) * 16
                // + 1) * 4 = 3204.
                const uint32_t at = ((z * 16 + y) * 16 + x) * 4;
                const float c[4] = {centre(x), centre(y), centre(z), 0.0f};
                float v[4];
                for (int k = 0; k < 4; ++k) {
                    const float a = float(previous[at + k]), b = float(current[at + k]);
                    const float m = a + (b - a) * l.t;
                    // The table holds offsets, so the cell's own colour is added to get the real
                    // one. It is taken off again before encoding.
                    v[k] = m * decode - 1.0f + c[k];
                }
                const float L = v[0] * l.w[0] + v[1] * l.w[1] + v[2] * l.w[2];
                for (int k = 0; k < 4; ++k) {
                    const float u = v[k] + (L - v[k]) * l.d;
                    const float r = u * l.s[k] + l.o[k];
                    // Encoding uses 127 and cuts off the fraction, so it is not the exact reverse
                    // of decoding. With neutral inputs byte 127 decodes to -0.0039, becomes
                    // 126.502 and is stored as 126.
                    float e = (r - c[k]) * 127.0f + 127.0f;
                    e = e > 0.0f ? (e < 255.0f ? e : 255.0f) : 0.0f;
                    out[at + k] = uint8_t(e);
                }
            }
}

void build_table(const uint8_t* previous, const uint8_t* current, const inputs& in, uint8_t* out) {
    const lanes l = lanes_of(in);
    // Four texels a step, turned so that each vector holds one byte of the four: the luminance is
    // then plain products, and the four texels' bytes go back out in one store.
    const __m128 T = _mm_set1_ps(l.t), D = _mm_set1_ps(l.d), K = _mm_set1_ps(decode), one = _mm_set1_ps(1.0f),
                 e127 = _mm_set1_ps(127.0f), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    __m128 S[4], O[4], W[3];
    for (int k = 0; k < 4; ++k) {
        S[k] = _mm_set1_ps(l.s[k]);
        O[k] = _mm_set1_ps(l.o[k]);
        if (k < 3) W[k] = _mm_set1_ps(l.w[k]);
    }
    const __m128i z8 = _mm_setzero_si128();
    // Widens 16 unaligned bytes to floats, one texel a vector, then transposes so that ch[k] holds
    // byte k of all four texels.
    const auto channels = [&z8](const uint8_t* at, __m128(&ch)[4]) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i lo = _mm_unpacklo_epi8(raw, z8), hi = _mm_unpackhi_epi8(raw, z8);
        ch[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z8));
        ch[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z8));
        ch[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z8));
        ch[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z8));
        _MM_TRANSPOSE4_PS(ch[0], ch[1], ch[2], ch[3]);
    };
    const __m128 quarter = _mm_set1_ps(1.0f / 16.0f);
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y) {
            __m128 C[4];
            C[1] = _mm_set1_ps(centre(y));
            C[2] = _mm_set1_ps(centre(z));
            C[3] = zero;
            for (uint32_t x = 0; x < 16; x += 4) {
                const uint32_t at = ((z * 16 + y) * 16 + x) * 4;
                C[0] = _mm_mul_ps(_mm_add_ps(_mm_setr_ps(float(x), float(x + 1), float(x + 2), float(x + 3)),
                                             _mm_set1_ps(0.5f)),
                                  quarter);
                __m128 a[4], b[4], v[4];
                channels(previous + at, a);
                channels(current + at, b);
                for (int k = 0; k < 4; ++k) {
                    const __m128 m = _mm_add_ps(a[k], _mm_mul_ps(_mm_sub_ps(b[k], a[k]), T));
                    v[k] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(m, K), one), C[k]);
                }
                // Added in the scalar loop's order: float sums depend on grouping, and another
                // order could change a stored byte.
                const __m128 L = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[0], W[0]), _mm_mul_ps(v[1], W[1])),
                                            _mm_mul_ps(v[2], W[2]));
                __m128 e[4];
                for (int k = 0; k < 4; ++k) {
                    const __m128 u = _mm_add_ps(v[k], _mm_mul_ps(_mm_sub_ps(L, v[k]), D));
                    const __m128 r = _mm_add_ps(_mm_mul_ps(u, S[k]), O[k]);
                    // The operand order matters for NaN: the maximum returns its second operand,
                    // zero, which is also what the scalar comparison gives.
                    e[k] = _mm_min_ps(
                        _mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(r, C[k]), e127), e127), zero), top);
                }
                _MM_TRANSPOSE4_PS(e[0], e[1], e[2], e[3]);
                // Truncates like the scalar cast. The values are already within 0 to 255, so
                // neither pack saturates.
                const __m128i q01 = _mm_packs_epi32(_mm_cvttps_epi32(e[0]), _mm_cvttps_epi32(e[1]));
                const __m128i q23 = _mm_packs_epi32(_mm_cvttps_epi32(e[2]), _mm_cvttps_epi32(e[3]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(q01, q23));
            }
        }
}

bool schedule_build(textures& tx, const schedule& s, const inputs& in) {
    if (tx.grade_scheduled_frame == s.frame) return false;
    // Marked before the video check, so a held frame is not tried again under the same number. The
    // sky irradiance is updated even then.
    tx.grade_scheduled_frame = s.frame;
    tx.update_sky_irradiance();
    if (s.video_holds) return false;
    // The inputs must be stored before the push, because a worker may start the build at once. The
    // textures object has to outlive that task.
    tx.set_grade_inputs(in);
    taskpool* pool = render_tasks();
    if (pool && pool->workers() > 0)
        pool->push(task{&build_volume, &tx});
    else
        build_volume(&tx);
    return true;
}

void build_volume(void* texture_manager) {
    auto& tx = *static_cast<textures*>(texture_manager);
    // Builds share the staging table: one that finds another running leaves it alone.
    if (tx.grade_building.exchange(1, std::memory_order_acq_rel)) return;
    tx.build_grade_volume();
    // The release pairs with the acquire in the exchange above, so the next builder sees the
    // staging table as this one left it.
    tx.grade_building.store(0, std::memory_order_release);
}

} // namespace colorgrade
