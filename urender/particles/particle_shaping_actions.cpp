/*
 * Changes the velocity, spin, colour, size and factor of live particles through damping, speed
 * limits, turbulence, targets, animators and gradient tracks. An action is loaded or edited as an
 * object, then compiled into a byte record that its run function reads at the same offsets, so
 * compile and run must change together. Bits 1, 2, 4 and 8 of tick_flags tell animators whether
 * colour, size, velocity or factor has already been set; if not, they start from the birth value.
 * Animations are found through a per-thread lookup that must be set before loading.
 */
#include "urender/particles/particle_shaping_actions.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/color.h"
#include "urender/particles/particle_kernel_util.h"
#include "urender/particles/particle_tick.h"

namespace {

// Both comparisons fail for not-a-number, which therefore passes through unchanged.
float clamp_to(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The emitter's three rotation rows and their full inverse, so scaled emitters damp per axis too.
struct frame3 {
    vec3f r[3];
    vec3f inv[3];
    // Both are row-vector products, so to_world(to_local(v)) gives v back, up to rounding,
    // whenever the matrix can be inverted.
    vec3f to_local(const vec3f& v) const { return inv[0] * v.x + inv[1] * v.y + inv[2] * v.z; }
    vec3f to_world(const vec3f& v) const { return r[0] * v.x + r[1] * v.y + r[2] * v.z; }
};

// With identity set, the world's axes stand in for the emitter's, which is how actions ignore its
// rotation. The matrix's translation row is not used in either case.
frame3 emitter_frame(const domain_matrix& m, bool identity) {
    frame3 f;
    if (identity) {
        f.r[0] = f.inv[0] = {1, 0, 0};
        f.r[1] = f.inv[1] = {0, 1, 0};
        f.r[2] = f.inv[2] = {0, 0, 1};
        return f;
    }
    for (int k = 0; k < 3; ++k)
        f.r[k] = xyz(m.row[k]);
    // The cross products of row pairs hold the cofactors. For rows scaled by 2, 1, 1 they are
    // (1,0,0), (0,2,0) and (0,0,2) with determinant 2, so the inverse's rows come out scaled by
    // 0.5, 1, 1.
    const vec3f c0 = cross(f.r[1], f.r[2]), c1 = cross(f.r[2], f.r[0]), c2 = cross(f.r[0], f.r[1]);
    const float det = dot(f.r[0], c0);
    // An emitter flattened to no volume has no inverse; a zero factor then makes every local
    // vector zero instead of infinite.
    const float s = std::fabs(det) > 1e-30f ? 1.0f / det : 0.0f;
    // Rows of the inverse of a row-vector matrix are the adjugate's columns.
    f.inv[0] = vec3f{c0.x, c1.x, c2.x} * s;
    f.inv[1] = vec3f{c0.y, c1.y, c2.y} * s;
    f.inv[2] = vec3f{c0.z, c1.z, c2.z} * s;
    return f;
}

// ---- gradient noise tables --------------------------------------------------------------------

struct noise_tables {
    // 128 entries, repeated, plus two more. Entries of p stay below 128, so a sum of one entry and
    // one cell index reaches 254 at most and needs no second mask.
    int p[258];
    float g[258][3];
    noise_tables() {
        // The seed is fixed, so every run builds the same noise. All draws below come from this
        // one sequence; adding, dropping or reordering one changes the whole field.
        uint32_t x = 302455168u;
        const auto draw = [&x]() {
            x = x * 214013u + 2531011u;
            // Fifteen bits of the state give a value from 0 to 1, both ends included.
            return float((x >> 16) & 0x7FFFu) / 32767.0f;
        };
        for (int i = 0; i < 128; ++i) {
            p[i] = i;
            // An even height and an even angle spread the directions evenly over the unit sphere.
            // The fmax keeps rounding from handing the root a negative number.
            const float z = 2.0f * draw() - 1.0f;
            const float theta = 6.2831855f * draw();
            const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
            g[i][0] = std::cos(theta) * s;
            g[i][1] = std::sin(theta) * s;
            g[i][2] = z;
        }
        // The shuffle only swaps, so p remains a permutation of 0 to 127, the range on which the
        // index sums rely.
        for (int k = 127; k >= 0; --k) {
            x = x * 214013u + 2531011u;
            const int j = int((x >> 16) & 127u);
            const int t = p[k];
            p[k] = p[j];
            p[j] = t;
        }
        // Ascending order matters: for i of 128 and 129 the source is an entry this loop has
        // already copied, so entries 256 and 257 repeat 0 and 1.
        for (int i = 0; i < 130; ++i) {
            p[128 + i] = p[i];
            for (int c = 0; c < 3; ++c)
                g[128 + i][c] = g[i][c];
        }
    }
};

// Built on first use; the static's guard makes a concurrent first tick wait for the build.
const noise_tables& tables() {
    static const noise_tables t;
    return t;
}

// One axis of a point: the two neighbouring cell indices, the offsets from each, and the blend
// weight between them.
struct lattice {
    int b0, b1;
    float r0, r1, s;
};
// The added 10000 keeps coordinates above -10000 positive, so that cutting to an integer rounds
// down. For -0.25 the sum is 9999.75: cells 15 and 16, offsets 0.75 and -0.25, weight 0.84375. The
// index wraps, so the noise repeats every 128 cells.
lattice setup(float c) {
    const float s = c + 10000.0f;
    const int it = int(s);
    lattice l;
    l.b0 = it & 127;
    l.b1 = (l.b0 + 1) & 127;
    l.r0 = s - float(it);
    l.r1 = l.r0 - 1.0f;
    // The smooth step 3r² - 2r³ has no slope at 0 or 1, so neighbouring cells join without a
    // crease.
    l.s = l.r0 * l.r0 * (3.0f - 2.0f * l.r0);
    return l;
}

// The eight corner gradients' table rows of one point.
struct corners {
    int q[8]; // b00+bz0, b10+bz0, b01+bz0, b11+bz0, then the same with bz1
};
// Chains the permutation, x first and then y, and adds z to form the row in the gradient table.
// Each stage indexes with a sum of two values below 128, within the repeated tables.
corners corner_rows(const noise_tables& T, const lattice& lx, const lattice& ly, const lattice& lz) {
    const int i = T.p[lx.b0], j = T.p[lx.b1];
    const int b00 = T.p[i + ly.b0], b10 = T.p[j + ly.b0], b01 = T.p[i + ly.b1], b11 = T.p[j + ly.b1];
    return {{b00 + lz.b0, b10 + lz.b0, b01 + lz.b0, b11 + lz.b0, b00 + lz.b1, b10 + lz.b1, b01 + lz.b1,
             b11 + lz.b1}};
}

} // namespace

float gradient_noise(float x, float y, float z) {
    const noise_tables& T = tables();
    const lattice lx = setup(x), ly = setup(y), lz = setup(z);
    const corners c = corner_rows(T, lx, ly, lz);
    // A corner contributes the dot product of its gradient and the offset from that corner to the
    // point.
    const auto at = [&T](int q, float rx, float ry, float rz) {
        return rx * T.g[q][0] + ry * T.g[q][1] + rz * T.g[q][2];
    };
    const auto lerp = [](float t, float a, float b) { return a + t * (b - a); };
    // The blend runs along x, then y, then z. At whole coordinates the weights and the first
    // corner's offsets are zero, so the noise is 0 there.
    float u = at(c.q[0], lx.r0, ly.r0, lz.r0), v = at(c.q[1], lx.r1, ly.r0, lz.r0);
    float a = lerp(lx.s, u, v);
    u = at(c.q[2], lx.r0, ly.r1, lz.r0), v = at(c.q[3], lx.r1, ly.r1, lz.r0);
    float b = lerp(lx.s, u, v);
    const float near = lerp(ly.s, a, b);
    u = at(c.q[4], lx.r0, ly.r0, lz.r1), v = at(c.q[5], lx.r1, ly.r0, lz.r1);
    a = lerp(lx.s, u, v);
    u = at(c.q[6], lx.r0, ly.r1, lz.r1), v = at(c.q[7], lx.r1, ly.r1, lz.r1);
    b = lerp(lx.s, u, v);
    const float far = lerp(ly.s, a, b);
    // noise4 repeats this blend order and the same factor; a change here belongs there as well, or
    // the two would describe different fields.
    return lerp(lz.s, near, far) * 1.5f;
}

namespace {

// Evaluates four points at once, with the cell arithmetic of setup carried out in lanes and the
// gradients fetched through corner_rows.
__m128 noise4(__m128 px, __m128 py, __m128 pz) {
    const noise_tables& T = tables();
    // The fractions, the fades and the blends run four-wide. The turbulence's four points lie
    // epsilon apart, so they nearly always share one lattice cell: its eight gradients are then
    // looked up once for all four lanes.
    const __m128 N = _mm_set1_ps(10000.0f), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f),
                 three = _mm_set1_ps(3.0f);
    const __m128 Sx = _mm_add_ps(px, N), Sy = _mm_add_ps(py, N), Sz = _mm_add_ps(pz, N);
    // The truncating conversion matches the integer cast in setup; a rounding one would choose the
    // wrong cell for fractions above one half.
    const __m128i Ix = _mm_cvttps_epi32(Sx), Iy = _mm_cvttps_epi32(Sy), Iz = _mm_cvttps_epi32(Sz);
    const __m128 X0 = _mm_sub_ps(Sx, _mm_cvtepi32_ps(Ix)), Y0 = _mm_sub_ps(Sy, _mm_cvtepi32_ps(Iy)),
                 Z0 = _mm_sub_ps(Sz, _mm_cvtepi32_ps(Iz));
    const __m128 X1 = _mm_sub_ps(X0, one), Y1 = _mm_sub_ps(Y0, one), Z1 = _mm_sub_ps(Z0, one);
    const auto fade = [&](__m128 r) {
        return _mm_mul_ps(_mm_mul_ps(r, r), _mm_sub_ps(three, _mm_mul_ps(two, r)));
    };
    const __m128 SX = fade(X0), SY = fade(Y0), SZ = fade(Z0);
    const __m128i mask = _mm_set1_epi32(127);
    // The aligned stores below need 16-byte alignment, as does the lanes array for its aligned
    // loads.
    alignas(16) int bx[4], by[4], bz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bx), _mm_and_si128(Ix, mask));
    _mm_store_si128(reinterpret_cast<__m128i*>(by), _mm_and_si128(Iy, mask));
    _mm_store_si128(reinterpret_cast<__m128i*>(bz), _mm_and_si128(Iz, mask));
    const auto rows = [&T, &bx, &by, &bz](int k) {
        // Only the cell indices are filled in, because corner_rows reads nothing else of a
        // lattice.
        const lattice lx{bx[k], (bx[k] + 1) & 127, 0, 0, 0}, ly{by[k], (by[k] + 1) & 127, 0, 0, 0},
            lz{bz[k], (bz[k] + 1) & 127, 0, 0, 0};
        return corner_rows(T, lx, ly, lz);
    };
    // The trilinear blend of the eight corners, in the order of the reference noise; `grad(q, a)`
    // is corner q's gradient component a in the four lanes.
    const auto blend = [&](const auto& grad) {
        const auto at = [&grad](int q, __m128 rx, __m128 ry, __m128 rz) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, grad(q, 0)), _mm_mul_ps(ry, grad(q, 1))),
                              _mm_mul_ps(rz, grad(q, 2)));
        };
        const auto lerp = [](__m128 t, __m128 a, __m128 b) {
            return _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a)));
        };
        __m128 a = lerp(SX, at(0, X0, Y0, Z0), at(1, X1, Y0, Z0));
        __m128 b = lerp(SX, at(2, X0, Y1, Z0), at(3, X1, Y1, Z0));
        const __m128 near = lerp(SY, a, b);
        a = lerp(SX, at(4, X0, Y0, Z1), at(5, X1, Y0, Z1));
        b = lerp(SX, at(6, X0, Y1, Z1), at(7, X1, Y1, Z1));
        const __m128 far = lerp(SY, a, b);
        return _mm_mul_ps(lerp(SZ, near, far), _mm_set1_ps(1.5f));
    };
    // The shortcut holds only if all four lanes agree on all three axes; one differing index means
    // a different set of gradients.
    const bool one_cell = bx[0] == bx[1] && bx[0] == bx[2] && bx[0] == bx[3] && by[0] == by[1] &&
                          by[0] == by[2] && by[0] == by[3] && bz[0] == bz[1] && bz[0] == bz[2] &&
                          bz[0] == bz[3];
    if (one_cell) {
        const corners c = rows(0);
        return blend([&T, &c](int q, int a) { return _mm_set1_ps(T.g[c.q[q]][a]); });
    }
    // Ordered corner, component, lane, so that the four lanes of one gradient component lie side
    // by side and load as one register.
    alignas(16) float lanes[8][3][4];
    for (int k = 0; k < 4; ++k) {
        const corners c = rows(k);
        for (int q = 0; q < 8; ++q)
            for (int a = 0; a < 3; ++a)
                lanes[q][a][k] = T.g[c.q[q]][a];
    }
    return blend([&lanes](int q, int a) { return _mm_load_ps(lanes[q][a]); });
}

} // namespace

// Each of the four arrays must hold four floats; the unaligned loads and store ask for no special
// alignment.
void gradient_noise4(const float* x, const float* y, const float* z, float* out) {
    _mm_storeu_ps(out, noise4(_mm_loadu_ps(x), _mm_loadu_ps(y), _mm_loadu_ps(z)));
}

// Takes three forward differences from a single four-wide evaluation per octave, with the
// unshifted point in the last lane. The differences are not divided by epsilon, so epsilon also
// scales the result.
vec3f turbulence_gradient(const vec3f& q, float epsilon, float frequency, uint32_t octaves) {
    // Lanes: q + (e, 0, 0), q + (0, e, 0), q + (0, 0, e), q.
    const __m128 x = _mm_setr_ps(q.x + epsilon, q.x, q.x, q.x), y = _mm_setr_ps(q.y, q.y + epsilon, q.y, q.y),
                 z = _mm_setr_ps(q.z, q.z, q.z + epsilon, q.z);
    __m128 sum = _mm_setzero_ps();
    float f = frequency;
    for (uint32_t o = 0; o < octaves; ++o) {
        const __m128 F = _mm_set1_ps(f);
        // Dividing by the frequency weakens the finer octaves: starting from 1, the second runs at
        // 2.059 and counts about 0.486. The frequency must not be zero, which run_turbulence
        // checks before calling.
        sum = _mm_add_ps(sum, _mm_div_ps(noise4(_mm_mul_ps(x, F), _mm_mul_ps(y, F), _mm_mul_ps(z, F)), F));
        f *= 2.059f;
    }
    alignas(16) float s[4];
    _mm_store_ps(s, sum);
    return {s[0] - s[3], s[1] - s[3], s[2] - s[3]};
}

// ---- damping ------------------------------------------------------------------------------------

particle_action_damping::particle_action_damping(uint32_t type) : particle_field_action(type) {
    // For spin the limit is an angular speed, so the default upper bound becomes one full turn,
    // 2π.
    if (type == rot_code) vhigh = 6.2831855f;
}

uint32_t particle_action_damping::fields(field* f) {
    const uint8_t tag = type() == rot_code ? tag_angle : tag_plain;
    f[0] = {"damping", &damping.x, 3, nullptr};
    f[1] = {"vlow", &vlow, 1, nullptr, tag};
    f[2] = {"vhigh", &vhigh, 1, nullptr, tag};
    // Spin has no emitter frame to ignore, so its table ends after three fields.
    if (type() == rot_code) return 3;
    f[3] = {"ignore_rotation", nullptr, 0, &ignore_rotation};
    return 4;
}

void particle_action_damping::compile(uint8_t*, uint8_t*& cursor) const {
    const uint8_t flags = particle_action_runs_in_physx | (type() == code && ignore_rotation ? 2u : 0u);
    uint8_t* r = begin_record(cursor, uint8_t(type()), flags, compiled_size());
    record_put(r + 4, damping);
    // The limits are stored squared, so the kernels compare them with a squared speed and need no
    // root: a vlow of 2 is kept as 4.
    record_put(r + 16, vlow * vlow);
    record_put(r + 20, vhigh * vhigh);
}

bool particle_action_damping::load(archive_stream& ar) {
    return load_fields(ar);
}
void particle_action_damping::save(archive_stream& ar) const {
    save_fields(ar);
}

void run_damping(const uint8_t* r, particle_tick& t) {
    const vec3f d = record_get<vec3f>(r + 4);
    const float dt = t.dt();
    // Damping is the share of velocity kept per second, applied linearly over the step: 0.5 at a
    // dt of 0.033 keeps 0.9835. A damping of 1 changes nothing.
    const vec3f k{1.0f - (1.0f - d.x) * dt, 1.0f - (1.0f - d.y) * dt, 1.0f - (1.0f - d.z) * dt};
    const float lo = record_get<float>(r + 16), hi = record_get<float>(r + 20);
    // Bit 2 of the record's flags means that rotation is ignored, and damping then follows the
    // world's axes.
    const frame3 f = emitter_frame(t.current_entry->matrix, (r[1] & 2u) != 0);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const float s = dot(p.velocity, p.velocity) + 1e-7f;
        // Both ends are included. Written as a negated range test, it also skips a velocity that
        // is not a number.
        if (!(lo <= s && s <= hi)) continue;
        vec3f l = f.to_local(p.velocity);
        // The axes are damped separately in the emitter's space, so a stream can be slowed
        // sideways while it keeps its forward speed, however the emitter is turned.
        l = {l.x * k.x, l.y * k.y, l.z * k.z};
        replace_velocity(p, f.to_world(l));
    }
}

void run_rot_damping(const uint8_t* r, particle_tick& t) {
    // Offset 12 is the z component of the damping vector that starts at 4; spin uses no other
    // component.
    const float k = 1.0f - (1.0f - record_get<float>(r + 12)) * t.dt();
    const float lo = record_get<float>(r + 16), hi = record_get<float>(r + 20);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const float w = particle_rotation_velocity(p);
        const float s = w * w + 1e-7f;
        if (lo <= s && s <= hi) set_rotation_velocity(p, k * w);
    }
}

// ---- speed limit --------------------------------------------------------------------------------

uint32_t particle_action_speed_limit::fields(field* f) {
    f[0] = {"min_speed", &min_speed, 1, nullptr};
    f[1] = {"max_speed", &max_speed, 1, nullptr};
    return 2;
}

void particle_action_speed_limit::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, compiled_size());
    // The limits are stored as they are here, unlike damping's squares, because the kernel also
    // needs them to form the scale factor.
    record_put(r + 4, min_speed);
    record_put(r + 8, max_speed);
}

bool particle_action_speed_limit::load(archive_stream& ar) {
    return load_fields(ar);
}
void particle_action_speed_limit::save(archive_stream& ar) const {
    save_fields(ar);
}

void run_speed_limit(const uint8_t* r, particle_tick& t) {
    const float lo = record_get<float>(r + 4), hi = record_get<float>(r + 8);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        // The small term keeps the divisions below finite for a particle at rest. Zero times the
        // factor is still zero, so a minimum speed doesn't set a resting particle moving.
        const float s = dot(p.velocity, p.velocity) + 1e-7f;
        // The velocity is rescaled along its own direction: (3, 0, 4) has speed 5, so a maximum of
        // 2 multiplies it by 0.4 to (1.2, 0, 1.6).
        if (s < lo * lo)
            replace_velocity(p, p.velocity * (lo / std::sqrt(s)));
        else if (s > hi * hi)
            replace_velocity(p, p.velocity * (hi / std::sqrt(s)));
    }
}

// ---- turbulence ---------------------------------------------------------------------------------

uint32_t particle_action_turbulence::fields(field* f) {
    // Octaves are not in this table: it points at floats and booleans, and octaves is a 16-bit
    // integer that set_param, load and save handle themselves.
    f[0] = {"frequency", &frequency, 1, nullptr};
    f[1] = {"magnitude", &magnitude, 1, nullptr};
    f[2] = {"epsilon", &epsilon, 1, nullptr};
    f[3] = {"offset", &offset.x, 3, nullptr};
    f[4] = {"dbg_draw", nullptr, 0, &dbg_draw};
    return 5;
}

// Bounds frequency, octaves and offset; magnitude and epsilon are left as given.
void particle_action_turbulence::clamp_ranges() {
    frequency = clamp_to(frequency, 0.0f, 10.0f);
    octaves = octaves < 1 ? 1 : octaves > 4 ? 4 : octaves;
    offset = {clamp_to(offset.x, -10.0f, 10.0f), clamp_to(offset.y, -10.0f, 10.0f),
              clamp_to(offset.z, -10.0f, 10.0f)};
}

bool particle_action_turbulence::set_param(const char* key, const float* v, uint32_t n) {
    if (!std::strcmp(key, "octaves")) {
        if (n != 1) return false;
        // Clamped to 16 bits before the conversion and then cut, so 2.7 becomes 2. The narrower
        // range of 1 to 4 is applied when compiling.
        octaves = uint16_t(v[0] < 0.0f ? 0.0f : v[0] > 65535.0f ? 65535.0f : v[0]);
        return true;
    }
    return particle_field_action::set_param(key, v, n);
}

// Reads key by key instead of through the field table, because octaves stands between frequency
// and magnitude. save writes the same order, which matters to a stream read in place.
bool particle_action_turbulence::load(archive_stream& ar) {
    particle_action::load(ar);
    ar.read_fp32(0, "frequency", frequency);
    ar.read_u16(0, "octaves", octaves);
    ar.read_fp32(0, "magnitude", magnitude);
    ar.read_fp32(0, "epsilon", epsilon);
    ar.read_vec3f(0, "offset", offset);
    ar.read_bool(0, "dbg_draw", dbg_draw);
    clamp_ranges();
    return !ar.failed();
}

void particle_action_turbulence::save(archive_stream& ar) const {
    particle_action::save(ar);
    ar.write_fp32(0, "frequency", frequency);
    ar.write_u16(0, "octaves", octaves);
    ar.write_fp32(0, "magnitude", magnitude);
    ar.write_fp32(0, "epsilon", epsilon);
    ar.write_vec3f(0, "offset", offset);
    ar.write_bool(0, "dbg_draw", dbg_draw);
}

void particle_action_turbulence::compile(uint8_t*, uint8_t*& cursor) const {
    uint8_t* r = begin_record(cursor, code, particle_action_runs_in_physx, compiled_size());
    // The tools write unclamped values too: the record always holds what load would keep.
    particle_action_turbulence c;
    // The clamping works on a copy, since compile must not change the action. Magnitude and
    // epsilon have no range and are written directly.
    c.frequency = frequency, c.octaves = octaves, c.offset = offset;
    c.clamp_ranges();
    record_put(r + 4, c.frequency);
    record_put(r + 8, uint32_t(c.octaves));
    record_put(r + 12, magnitude);
    record_put(r + 16, epsilon);
    record_put(r + 20, c.offset);
}

void run_turbulence(const uint8_t* r, particle_tick& t) {
    const float freq = record_get<float>(r + 4);
    // Frequency 0 would divide every octave by zero: such a field turns nothing.
    if (!(freq > 0.0f)) return;
    uint32_t octaves = record_get<uint32_t>(r + 8);
    octaves = octaves < 1 ? 1 : octaves > 4 ? 4 : octaves;
    const float mag = record_get<float>(r + 12), eps = record_get<float>(r + 16);
    const vec3f off = record_get<vec3f>(r + 20);
    // The action's age in seconds, by which the offset scrolls the field: 30 steps of 0.033 and an
    // offset of 2 move the sample point by 1.98. Without an instance the time is 0 and the field
    // stands still.
    const float time = t.dt() * float(t.instance ? t.instance->steps_l : 0u);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const vec3f q = p.position + off * time;
        // The octaves were divided by their frequency; multiplying by the base frequency gives the
        // first octave a weight of one before the magnitude is applied.
        const vec3f g = turbulence_gradient(q, eps, freq, octaves) * (freq * mag);
        const vec3f y = p.velocity + g;
        const float speed = std::sqrt(dot(p.velocity, p.velocity));
        // Turns the direction and keeps the speed. A velocity of (3, 0, 0) pushed by (0, 4, 0)
        // gives (3, 4, 0) of length 5, scaled by 3/5 to (1.8, 2.4, 0). A resting particle stays at
        // rest, and the small term guards against a sum of zero.
        replace_velocity(p, y * (speed / (std::sqrt(dot(y, y)) + 1e-7f)));
    }
}

// ---- targets ------------------------------------------------------------------------------------

particle_action_target::particle_action_target(uint32_t type) : particle_field_action(type) {}

// One class serves four actions, told apart by type. Only size has a scale per axis; the others
// use scale.x alone.
uint32_t particle_action_target::fields(field* f) {
    switch (type()) {
    case color_code:
        f[0] = {"color", &color.x, 4, nullptr, tag_color4};
        f[1] = {"scale", &scale.x, 1, nullptr};
        return 2;
    case size_code:
        f[0] = {"size", &value.x, 2, nullptr};
        f[1] = {"scale", &scale.x, 2, nullptr};
        return 2;
    case velocity_code:
        f[0] = {"vel", &value.x, 3, nullptr};
        f[1] = {"scale", &scale.x, 1, nullptr};
        f[2] = {"ignore_rotation", nullptr, 0, &ignore_rotation};
        return 3;
    default:
        f[0] = {"rvel", &value.x, 3, nullptr, tag_ang3};
        f[1] = {"scale", &scale.x, 1, nullptr};
        return 2;
    }
}

bool particle_action_target::load(archive_stream& ar) {
    return load_fields(ar);
}
void particle_action_target::save(archive_stream& ar) const {
    save_fields(ar);
}

// The colour and size targets recompute from the birth value without looking at tick_flags, so
// running after the matching animator they would overwrite its result.
bool particle_action_target::accepts(const particle_action& other) const {
    // The animators' codes: coloranim 53, sizeanim 54.
    if (type() == color_code) return other.type() != 53;
    if (type() == size_code) return other.type() != 54;
    return true;
}

void particle_action_target::compile(uint8_t*, uint8_t*& cursor) const {
    const uint8_t flags =
        particle_action_runs_in_physx | (type() == velocity_code && ignore_rotation ? 2u : 0u);
    uint8_t* r = begin_record(cursor, uint8_t(type()), flags, compiled_size());
    // Each layout has its own offset for the scale: 20 behind a colour, 12 behind a size pair, 16
    // behind a vector. Velocity and spin share the last one, and each kernel reads with the
    // matching offset.
    switch (type()) {
    case color_code:
        record_put(r + 4, color);
        record_put(r + 20, scale.x);
        break;
    case size_code:
        record_put(r + 4, vec2f{value.x, value.y});
        record_put(r + 12, vec2f{scale.x, scale.y});
        break;
    default:
        record_put(r + 4, value);
        record_put(r + 16, scale.x);
        break;
    }
}

namespace {

// log2 of what is left of the difference per tick of age; a full step leaves nothing.
float decay_log(float scale) {
    // Clamping the step keeps the remainder between 0 and 1. A step of 0.5 has the logarithm -1,
    // so after three ticks decay leaves about 2 to the power -3, or 0.125.
    const float k = clamp_to(particle_tick_seconds * scale, 0.0f, 1.0f);
    return fast_log2(1.0f - k);
}
float decay(uint32_t age, float l) {
    // The exponent is held to a bounded range: at a logarithm of -1, an age of 200 is evaluated at
    // -126.99999, which is practically zero.
    return fast_exp2(clamp_to(float(age) * l, -126.99999f, 129.0f));
}

} // namespace

// The colour follows from birth colour and age alone, so it doesn't build up packing errors from
// tick to tick. The parent's colour is multiplied in after the blend, so the target is tinted too.
void run_target_color(const uint8_t* r, particle_tick& t) {
    const vec4f target = record_get<vec4f>(r + 4);
    const float l = decay_log(record_get<float>(r + 20));
    const vec4f& pc = t.parent_color;
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const float f = decay(p.age, l);
        const vec4f c0 = particle_unpack_color(p.base_color);
        const vec4f c = (c0 - target) * f + target;
        p.color = particle_pack_color({c.x * pc.x, c.y * pc.y, c.z * pc.z, c.w * pc.w});
        // Tells later animators to multiply this colour instead of starting again from the base
        // one.
        p.tick_flags |= 1u;
    }
}

void run_target_size(const uint8_t* r, particle_tick& t) {
    const vec2f target = record_get<vec2f>(r + 4), scale = record_get<vec2f>(r + 12);
    const float lx = decay_log(scale.x), ly = decay_log(scale.y);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        // With a birth size of 2, a target of 4 and half the difference left, the size is 3. Each
        // axis decays at its own rate.
        p.size_x = target.x + (p.birth_size_x - target.x) * decay(p.age, lx);
        p.size_y = target.y + (p.birth_size_y - target.y) * decay(p.age, ly);
        p.tick_flags |= 2u;
    }
}

void run_target_velocity(const uint8_t* r, particle_tick& t) {
    vec3f target = record_get<vec3f>(r + 4);
    // Without the ignore bit the target is given in the emitter's space. Only the matrix's
    // rotation rows are applied, so its position has no influence.
    if (!(r[1] & 2u)) target = turn_by(t.current_entry->matrix, target);
    // Capped at 1 so that a large scale or a long step lands on the target and doesn't overshoot
    // it.
    const float k = clamp_to(t.dt() * record_get<float>(r + 16), 0.0f, 1.0f);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        // Closes a share of the gap each tick: from 0 towards 10 with k of 0.1 the speed is 1,
        // then 1.9. The same change goes to the birth velocity, as replace_velocity would do.
        const vec3f d = (target - p.velocity) * k;
        p.velocity = p.velocity + d;
        p.birth_velocity = p.birth_velocity + d;
        p.tick_flags |= 4u;
    }
}

void run_target_rot_velocity(const uint8_t* r, particle_tick& t) {
    // The goal is the z component of the stored vector, four bytes each from offset 4; the other
    // two are stored but not used here.
    const float goal = record_get<float>(r + 12);
    const float k = clamp_to(t.dt() * record_get<float>(r + 16), 0.0f, 1.0f);
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const float w = particle_rotation_velocity(p);
        set_rotation_velocity(p, w + (goal - w) * k);
    }
}

// ---- animators ----------------------------------------------------------------------------------

namespace {

struct anim_lookup {
    particle_anim_lookup fn = nullptr;
    void* context = nullptr;
};
// Kept per thread, so a lookup set on one thread is not seen by actions loaded on another.
thread_local anim_lookup g_anim_lookup;

// Null covers an empty name, a thread without a lookup, and a name the lookup doesn't find; load
// refuses an animator for any of them.
const color_anim* find_anim(const str_shared& name) {
    const char* n = name.c_str();
    if (!n || !*n || !g_anim_lookup.fn) return nullptr;
    return g_anim_lookup.fn(g_anim_lookup.context, name);
}

const color_anim* anim_at(const uint8_t* at) {
    return record_get<const color_anim*>(at);
}

// The animation's value at the particle's age: one tick ahead in milliseconds when looping, else
// stretched over its life.
vec4f anim_value(const color_anim& a, const particle_record& p, bool looped) {
    // Looping time ignores the animation's length here: age 9 asks for 330 ms. Otherwise the life
    // is mapped onto the length, so with a life of 10 and a length of 1000, age 4 asks for 499.5
    // and the last tick for 999. A life of 0 counts as 1.
    const float period = float(a.length);
    const float t =
        looped ? float(uint32_t(p.age) + 1u) * 33.0f
               : float(uint32_t(p.age) + 1u) / float(p.life_time ? p.life_time : 1u) * (period - 1.0f);
    return a.evaluate(t);
}

void scale_color(particle_record& p, const vec4f& c, const vec4f& parent) {
    vec4f b = particle_unpack_color(p.color);
    // The first colour change starts from the birth colour tinted by the parent. Later ones
    // multiply a colour that already carries the tint, which would otherwise be applied twice.
    if (!(p.tick_flags & 1u)) {
        const vec4f bc = particle_unpack_color(p.base_color);
        b = {bc.x * parent.x, bc.y * parent.y, bc.z * parent.z, bc.w * parent.w};
    }
    p.color = particle_pack_color({b.x * c.x, b.y * c.y, b.z * c.z, b.w * c.w});
    // A newborn particle has no earlier colour, so the previous one is set equal to the current
    // one.
    if (p.age == 0) p.previous_color = p.color;
    p.tick_flags |= 1u;
}

void scale_size(particle_record& p, const vec4f& c, float max_size) {
    // Two animators of 0.5 on a birth size of 2 give 1 and then 0.5, because the second finds the
    // flag set and continues from the current size.
    const float bx = (p.tick_flags & 2u) ? p.size_x : p.birth_size_x;
    const float by = (p.tick_flags & 2u) ? p.size_y : p.birth_size_y;
    p.size_x = bx * c.x;
    p.size_y = by * c.y;
    // A particle's first frame has no size jump.
    if (p.age == 0) set_particle_size(p, p.size_x, p.size_y, max_size);
    p.tick_flags |= 2u;
}

void scale_velocity(particle_record& p, const vec4f& c, const frame3& f) {
    // The birth velocity itself is not changed here, so the scale doesn't compound over ticks.
    // That is why forces have to update it along with the velocity.
    const vec3f base = (p.tick_flags & 4u) ? p.velocity : p.birth_velocity;
    const vec3f l = f.to_local(base);
    p.velocity = f.to_world(vec3f{l.x * c.x, l.y * c.y, l.z * c.z});
    p.tick_flags |= 4u;
}

bool refuse_missing(const char* action, const str_shared& name) {
    const char* n = name.c_str();
    log_printf("! particles: %s names colour animation '%s', which the library does not hold", action,
               n ? n : "");
    return false;
}

} // namespace

void set_particle_anim_lookup(particle_anim_lookup fn, void* context) {
    g_anim_lookup = {fn, context};
}

bool particle_action_animator::load(archive_stream& ar) {
    particle_action::load(ar);
    ar.read_tagged_string(0, "animator", archive_string_kind::ref_coloranim, anim_name);
    ar.read_bool(0, "looped", looped);
    // The key belongs to the velocity animator alone; save applies the same condition, so both
    // sides agree on what the stream holds.
    if (type() == velocity_code) ar.read_bool(0, "ignore_rotation", ignore_rotation);
    if (ar.failed()) return false;
    // The lookup waits until all keys are read, so a refused animator still leaves the stream
    // behind its own values.
    anim = find_anim(anim_name);
    return anim ? true : refuse_missing(particle_action_name(type()), anim_name);
}

void particle_action_animator::save(archive_stream& ar) const {
    particle_action::save(ar);
    ar.write_tagged_string(0, "animator", archive_string_kind::ref_coloranim, anim_name);
    ar.write_bool(0, "looped", looped);
    if (type() == velocity_code) ar.write_bool(0, "ignore_rotation", ignore_rotation);
}

bool particle_action_animator::set_param(const char* key, const float* v, uint32_t n) {
    if (n != 1) return false;
    if (!std::strcmp(key, "looped")) return looped = v[0] != 0.0f, true;
    if (type() == velocity_code && !std::strcmp(key, "ignore_rotation"))
        return ignore_rotation = v[0] != 0.0f, true;
    return false;
}

bool particle_action_animator::set_text_param(const char* key, const char* text) {
    if (std::strcmp(key, "animator")) return false;
    anim_name = str_shared(text);
    // An unknown name is accepted here and leaves anim null; a record compiled from it makes the
    // kernel return without touching a particle.
    anim = find_anim(anim_name);
    return true;
}

void particle_action_animator::compile(uint8_t*, uint8_t*& cursor) const {
    const uint8_t flags =
        particle_action_runs_in_physx | (type() == velocity_code && ignore_rotation ? 2u : 0u);
    uint8_t* r = begin_record(cursor, uint8_t(type()), flags, compiled_size());
    // The record holds the animation by address, so the animation must outlive the compiled
    // buffer.
    record_put(r + 8, anim);
    r[16] = looped ? 1 : 0;
}

void run_coloranim(const uint8_t* r, particle_tick& t) {
    const color_anim* a = anim_at(r + 8);
    if (!a) return;
    for (uint32_t i = 0; i < t.count; ++i)
        scale_color(t.particles[i], anim_value(*a, t.particles[i], r[16] != 0), t.parent_color);
}

void run_sizeanim(const uint8_t* r, particle_tick& t) {
    const color_anim* a = anim_at(r + 8);
    if (!a) return;
    // The size limit comes from the effect, with 1 standing in when the tick has none.
    const float max_size = t.effect ? t.effect->particle_max_size : 1.0f;
    for (uint32_t i = 0; i < t.count; ++i)
        scale_size(t.particles[i], anim_value(*a, t.particles[i], r[16] != 0), max_size);
}

void run_velocityanim(const uint8_t* r, particle_tick& t) {
    const color_anim* a = anim_at(r + 8);
    if (!a) return;
    const frame3 f = emitter_frame(t.current_entry->matrix, (r[1] & 2u) != 0);
    for (uint32_t i = 0; i < t.count; ++i)
        scale_velocity(t.particles[i], anim_value(*a, t.particles[i], r[16] != 0), f);
}

void run_auxanim(const uint8_t* r, particle_tick& t) {
    const color_anim* a = anim_at(r + 8);
    if (!a) return;
    for (uint32_t i = 0; i < t.count; ++i) {
        particle_record& p = t.particles[i];
        const vec4f c = anim_value(*a, p, r[16] != 0);
        // The byte is worked on as a share of 1, starting from the birth factor unless an earlier
        // action set it. Only the animation's x channel is used.
        const float base = float((p.tick_flags & 8u) ? p.factor : p.birth_factor) / 255.0f;
        // Clamped before conversion and rounded to the nearest step: a factor of 200 scaled by 0.5
        // becomes 100.
        p.factor = uint8_t(std::floor(clamp_to(base * c.x, 0.0f, 1.0f) * 255.0f + 0.5f));
        p.tick_flags |= 8u;
    }
}

// ---- gradient track -----------------------------------------------------------------------------

namespace {
constexpr const char* track_keys[3] = {"color_track", "size_track", "vel_track"};
}

// Needs the two points at least 0.001 apart on some axis, and at least one resolved track.
bool particle_action_gradient_track::is_valid() const {
    const vec3f d = p1 - p0;
    const bool apart = std::fabs(d.x) >= 0.001f || std::fabs(d.y) >= 0.001f || std::fabs(d.z) >= 0.001f;
    return apart && (tracks[0] || tracks[1] || tracks[2]);
}

bool particle_action_gradient_track::load(archive_stream& ar) {
    particle_action::load(ar);
    ar.read_vec3f(0, "p0", p0);
    ar.read_vec3f(0, "p1", p1);
    for (int k = 0; k < 3; ++k)
        ar.read_tagged_string(0, track_keys[k], archive_string_kind::ref_coloranim, track_names[k]);
    ar.read_bool(0, "tiled", tiled);
    ar.read_bool(0, "ignore_rotation", ignore_rotation);
    ar.read_bool(0, "dbg_draw", dbg_draw);
    if (ar.failed()) return false;
    for (int k = 0; k < 3; ++k) {
        tracks[k] = find_anim(track_names[k]);
        const char* n = track_names[k].c_str();
        // A track with no name is simply absent. One that is named but not found refuses the whole
        // action.
        if (!tracks[k] && n && *n) return refuse_missing("gradient_track", track_names[k]);
    }
    if (!is_valid()) {
        // Its axis would have no length to divide by, or it would scale nothing.
        log_printf("! particles: a gradient_track needs a track and p0 apart from p1");
        return false;
    }
    return true;
}

void particle_action_gradient_track::save(archive_stream& ar) const {
    particle_action::save(ar);
    ar.write_vec3f(0, "p0", p0);
    ar.write_vec3f(0, "p1", p1);
    for (int k = 0; k < 3; ++k)
        ar.write_tagged_string(0, track_keys[k], archive_string_kind::ref_coloranim, track_names[k]);
    ar.write_bool(0, "tiled", tiled);
    ar.write_bool(0, "ignore_rotation", ignore_rotation);
    ar.write_bool(0, "dbg_draw", dbg_draw);
}

bool particle_action_gradient_track::set_param(const char* key, const float* v, uint32_t n) {
    if (n == 3 && !std::strcmp(key, "p0")) return p0 = {v[0], v[1], v[2]}, true;
    if (n == 3 && !std::strcmp(key, "p1")) return p1 = {v[0], v[1], v[2]}, true;
    if (n != 1) return false;
    if (!std::strcmp(key, "tiled")) return tiled = v[0] != 0.0f, true;
    if (!std::strcmp(key, "ignore_rotation")) return ignore_rotation = v[0] != 0.0f, true;
    if (!std::strcmp(key, "dbg_draw")) return dbg_draw = v[0] != 0.0f, true;
    return false;
}

bool particle_action_gradient_track::set_text_param(const char* key, const char* text) {
    for (int k = 0; k < 3; ++k) {
        if (std::strcmp(key, track_keys[k])) continue;
        track_names[k] = str_shared(text);
        tracks[k] = find_anim(track_names[k]);
        return true;
    }
    return false;
}

void particle_action_gradient_track::compile(uint8_t*, uint8_t*& cursor) const {
    // The bits differ from the other actions here: 2 means tiled and 4 means that rotation is
    // ignored.
    const uint8_t flags = particle_action_runs_in_physx | (tiled ? 2u : 0u) | (ignore_rotation ? 4u : 0u);
    uint8_t* r = begin_record(cursor, code, flags, compiled_size());
    vec3f u = p1 - p0;
    float len = std::sqrt(dot(u, u));
    // Lengths below the smallest normal float count as zero, which avoids an overflowing
    // reciprocal; the kernel returns at once for such a record.
    if (!(len > 1.17549435e-38f)) len = 0.0f;
    u = len > 0.0f ? u * (1.0f / len) : vec3f{0, 0, 0};
    record_put(r + 4, len);
    for (int k = 0; k < 3; ++k)
        record_put(r + 8 + 8 * k, tracks[k]);
    record_put(r + 32, u);
    // Together with the unit axis this gives the distance from p0 by one dot product. For p0
    // (1,0,0) and p1 (5,0,0) the offset is -1, so a particle at x = 3 lies 2 along a length of 4.
    record_put(r + 44, -dot(p0, u));
}

void run_gradient_track(const uint8_t* r, particle_tick& t) {
    const float L = record_get<float>(r + 4);
    if (!(L > 0.0f)) return;
    const bool tiled = (r[1] & 2u) != 0, ignore = (r[1] & 4u) != 0;
    const domain_matrix& m = t.current_entry->matrix;
    const frame3 f = emitter_frame(m, ignore);
    const vec3f u = f.to_world(record_get<vec3f>(r + 32));
    // Moves the start point by the emitter's position, which applies even when its rotation is
    // ignored.
    const float w = record_get<float>(r + 44) - dot(xyz(m.row[3]), u);
    const float max_size = t.effect ? t.effect->particle_max_size : 1.0f;
    // The tracks run one after another over all particles, in the fixed order colour, size,
    // velocity; an absent one is skipped.
    for (int k = 0; k < 3; ++k) {
        const color_anim* a = anim_at(r + 8 + 8 * k);
        if (!a) continue;
        const float span = float(a->length) - 1.0f;
        for (uint32_t i = 0; i < t.count; ++i) {
            particle_record& p = t.particles[i];
            // The share of the way from p0 to p1, mapped onto the track: halfway along a track of
            // length 101 gives 50. Positions before p0 give negative times.
            float time = (dot(p.position, u) + w) / L * span;
            // Without tiling, particles beyond either end hold the track's first or last value;
            // with it, the time is handed to the animation unbounded.
            if (!tiled) time = clamp_to(time, 0.0f, span);
            const vec4f c = a->evaluate(time);
            if (k == 0)
                scale_color(p, c, t.parent_color);
            else if (k == 1)
                scale_size(p, c, max_size);
            else
                scale_velocity(p, c, f);
        }
    }
}
