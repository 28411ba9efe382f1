/*
 * Evaluates force kernels in a field's frame and implements the shapes and groups that say where
 * the field acts. A world position and velocity are turned into the frame's axes, reduced to the
 * chosen coordinates, run through the kernel and turned back into a world force. force_field_apply
 * does this for one point; force_field_apply_many first offers the run to kernel_apply_many, whose
 * SSE path takes four points at once, and falls back to chunks when it declines. The linear kernel
 * moves its noise seed once per point on either route. Shapes cache world data in refresh, which
 * must run before containment tests and overlap queries.
 */
#include "physics/forces/force_field_kernel.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/math/matrix.h"
#include "platform/physics_sdk/px_math.h"
#include "physics/world/forms/shape_desc.h"

namespace {

// Negative zero compares equal to zero and counts as unused, while a NaN entry makes the matrix
// count as in use.
bool all_zero(const float (&m)[3][3]) {
    for (const auto& row : m)
        for (float v : row)
            if (v != 0.0f) return false;
    return true;
}

// Row vector times matrix: component k is the sum over j of d_j m[j][k].
vec3f row_times(const vec3f& d, const float (&m)[3][3]) {
    return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
            d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
}

vec3f row(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

} // namespace

namespace {

struct kernel_terms {
    bool velocity, position, falloff;
    bool noise[3];
    float linear, quadratic;
};

// Finds once which terms can change the force, so the loops can skip the others. The falloff
// coefficients are summed over the axes because they act on a single distance: (0.5, 0.25, 0.25)
// works as 1.0 per unit.
kernel_terms terms_of(const force_field_kernel_desc& k) {
    kernel_terms t;
    t.falloff = !(k.falloff_linear.x == 0 && k.falloff_linear.y == 0 && k.falloff_linear.z == 0 &&
                  k.falloff_quadratic.x == 0 && k.falloff_quadratic.y == 0 && k.falloff_quadratic.z == 0);
    t.velocity = !all_zero(k.velocity_multiplier);
    t.position = !all_zero(k.position_multiplier);
    // Bit patterns, so a negative zero still counts as noise.
    uint32_t n[3];
    std::memcpy(n, &k.noise, sizeof n);
    t.noise[0] = n[0] != 0, t.noise[1] = n[1] != 0, t.noise[2] = n[2] != 0;
    t.linear = k.falloff_linear.x + k.falloff_linear.y + k.falloff_linear.z;
    t.quadratic = k.falloff_quadratic.x + k.falloff_quadratic.y + k.falloff_quadratic.z;
    return t;
}

constexpr uint32_t noise_mul = 2147001325u, noise_add = 715136305u;

// The noise factor of one axis from an evaluation's seed (its byte `axis` shifted in).
inline float noise_factor(uint32_t seed, int axis, float amount) {
    const float r = float((seed >> (8 * axis)) & 0xFFFF) * 3.0518044e-05f - 1.0f;
    return r * amount + 1.0f;
}

// The constant, velocity and position terms are summed in the kernel's own axes; noise then scales
// each axis, falloff scales the whole, and a toroidal result is turned back last. apply_batch
// repeats this order, so a change to one needs the same change in the other.
inline vec3f evaluate(const kernel_terms& u, const force_field_kernel_desc& k, uint32_t coordinates,
                      uint32_t& noise_seed, const vec3f& p, const vec3f& v) {
    vec3f f = k.constant;
    vec3f d{0, 0, 0};
    vec3f n{0, 0, 0}, t{0, 0, 0}, b{0, 0, 0};
    switch (coordinates) {
    case ff_cartesian:
        d = k.position_target - p;
        break;
    // Here p already arrives as (r, 0, 0), or as (rho, y, 0) in the cylindrical case. The unused
    // components of d stay 0, so whatever the target holds there has no effect on the force or the
    // falloff distance.
    case ff_spherical:
        d = {k.position_target.x - p.x, 0, 0};
        break;
    case ff_cylindrical:
        d = {k.position_target.x - p.x, k.position_target.y - p.y, 0};
        break;
    case ff_toroidal: {
        // The ring lies around the y axis. With torus_radius 5 and p = (7, 0, 0), rho is 7 and q,
        // the offset from the nearest ring point, is (2, 0, 0), so e is 2. n points away from the
        // ring, t runs along it and b is n cross t: here (1, 0, 0), (0, 0, 1) and (0, -1, 0). A
        // point on the axis skips this block and keeps all three at zero, which makes its force
        // zero.
        const float rho2 = p.x * p.x + p.z * p.z;
        if (rho2 >= 1e-8f) {
            const float rho = std::sqrt(rho2);
            float c = p.x / rho, s = p.z / rho;
            const vec3f q{p.x - k.torus_radius * c, p.y, p.z - k.torus_radius * s};
            float e = length(q);
            if (e * e >= 1e-8f) {
                n = q * (1.0f / e);
            } else {
                // On the ring itself there is no outward direction. Zeroing c and s makes t and b
                // vanish along with n, so the force comes out as zero rather than as a division by
                // zero.
                c = s = e = 0;
            }
            t = {-s, 0, c};
            b = {n.y * c, -s * n.z - n.x * c, s * n.y};
            d = {k.position_target.x - e, 0, 0};
        }
        break;
    }
    default:
        break;
    }
    if (u.velocity) {
        const vec3f w = coordinates == ff_toroidal ? vec3f{dot(n, v), dot(t, v), dot(b, v)} : v;
        f = f + row_times(k.velocity_target - w, k.velocity_multiplier);
    }
    if (u.position) f = f + row_times(d, k.position_multiplier);
    // The seed steps even when no axis uses noise; noise_seed_after makes up the same steps for a
    // batch.
    noise_seed = noise_seed * noise_mul + noise_add;
    if (u.noise[0]) f.x *= noise_factor(noise_seed, 0, k.noise.x);
    if (u.noise[1]) f.y *= noise_factor(noise_seed, 1, k.noise.y);
    if (u.noise[2]) f.z *= noise_factor(noise_seed, 2, k.noise.z);
    if (u.falloff) {
        // The distance is measured from the target, not from the frame's origin. With r = 2,
        // linear 0.5 and quadratic 0.25 the force is divided by 1 + 1 + 1 = 3.
        const float r = length(d);
        f = f * (1.0f / (1.0f + r * u.linear + r * r * u.quadratic));
    }
    if (coordinates == ff_toroidal) f = n * f.x + t * f.y + b * f.z;
    return f;
}

// The noise seed after n more evaluations, by composing the step with itself.
uint32_t noise_seed_after(uint32_t seed, uint32_t n) {
    // mul and add describe a jump of 1, 2, 4 and so on steps, doubling with each bit of n. For n =
    // 5, binary 101, the jumps of 1 and 4 are applied, so the loop runs three times instead of
    // five. Unsigned wraparound is part of the generator.
    uint32_t mul = noise_mul, add = noise_add;
    while (n) {
        if (n & 1) seed = seed * mul + add;
        // add must be updated before mul is squared: two steps give mul * (mul * x + add) + add,
        // whose constant part uses the old mul.
        add = add * mul + add;
        mul *= mul;
        n >>= 1;
    }
    return seed;
}

inline __m128 splat(float v) {
    return _mm_set1_ps(v);
}
inline __m128 add(__m128 a, __m128 b) {
    return _mm_add_ps(a, b);
}
inline __m128 sub(__m128 a, __m128 b) {
    return _mm_sub_ps(a, b);
}
inline __m128 mul(__m128 a, __m128 b) {
    return _mm_mul_ps(a, b);
}
// The length of a vector from its squared length, and its inverse; both 0 where the test (the
// squared length, or with test_length the length) is not above `limit`. The divide runs on every
// lane, a masked one dividing 0 by 1.
template <bool test_length> inline void radial(__m128 sq, float limit, __m128& len, __m128& inv) {
    const __m128 one = splat(1.0f), r = _mm_sqrt_ps(sq);
    const __m128 on = _mm_cmpgt_ps(test_length ? r : sq, splat(limit));
    len = _mm_and_ps(on, r);
    inv = _mm_div_ps(_mm_and_ps(on, one), _mm_or_ps(len, _mm_andnot_ps(on, one)));
}

// Four records' first three floats as components, from records `stride` bytes apart; fewer than
// four leave the other lanes 0. Packed records (12 bytes) are read as three loads and shuffled.
inline void load4(const uint8_t* p, uint32_t stride, uint32_t count, __m128& x, __m128& y, __m128& z) {
    // The three loads cover exactly 48 bytes, the size of four packed records, so nothing past the
    // last one is read. Fewer records have to take the slower path below.
    if (count == 4 && stride == 12) {
        const float* f = reinterpret_cast<const float*>(p);
        // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
        const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
        // The inner shuffle gives x2 x2 x3 x3; the outer one takes lanes 0 and 3 of a and lanes 0
        // and 2 of that, making x0 x1 x2 x3. y and z are gathered in the same way from two such
        // pairs.
        x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
        y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                           _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                           _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        return;
    }
    alignas(16) float t[3][4] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const float* f = reinterpret_cast<const float*>(p + size_t(i) * stride);
        t[0][i] = f[0], t[1][i] = f[1], t[2][i] = f[2];
    }
    x = _mm_load_ps(t[0]), y = _mm_load_ps(t[1]), z = _mm_load_ps(t[2]);
}

// The lanes' vectors into the first three floats of `count` records; the rest of each record is
// left alone.
inline void store4(uint8_t* p, uint32_t stride, uint32_t count, __m128 x, __m128 y, __m128 z) {
    __m128 w = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 points[4] = {x, y, z, w};
    for (uint32_t i = 0; i < count; ++i) {
        float* f = reinterpret_cast<float*>(p + size_t(i) * stride);
        // Eight bytes and then four are written. A full 16-byte store would overwrite the index
        // that follows the force in a particle push record.
        _mm_storel_pi(reinterpret_cast<__m64*>(f), points[i]);
        _mm_store_ss(f + 2, _mm_movehl_ps(points[i], points[i]));
    }
}

// Four points at a time through the frame, the coordinates, the kernel's terms and back, each
// float operation in the order the single evaluation takes.
template <uint32_t C>
void apply_batch(const force_field_kernel_desc& k, const kernel_terms& u, uint32_t& seed, const matrix& frame,
                 uint32_t n, const uint8_t* pb, uint32_t ps, const uint8_t* vb, uint32_t vs, float scale,
                 uint8_t* out, uint32_t os) {
    // Every constant spread over the lanes once, not reloaded from memory the stores may alias.
    struct lanes {
        __m128 v[3];
        explicit lanes(const vec3f& a) : v{splat(a.x), splat(a.y), splat(a.z)} {}
    };
    struct rows {
        lanes r[3];
        explicit rows(const float (&m)[3][3])
            : r{lanes({m[0][0], m[0][1], m[0][2]}), lanes({m[1][0], m[1][1], m[1][2]}),
                lanes({m[2][0], m[2][1], m[2][2]})} {}
        __m128 at(int i, int j) const { return r[i].v[j]; }
    };
    const float axes[3][3] = {{frame[0][0], frame[0][1], frame[0][2]},
                              {frame[1][0], frame[1][1], frame[1][2]},
                              {frame[2][0], frame[2][1], frame[2][2]}};
    const rows f_axes(axes), vm(k.velocity_multiplier), pm(k.position_multiplier);
    const lanes origin(row(frame, 3)), target(k.position_target), constant(k.constant),
        vtarget(k.velocity_target);
    const __m128 one = splat(1.0f), linear = splat(u.linear), quadratic = splat(u.quadratic),
                 sc = splat(scale);
    // Dot products with the frame's rows lead into the frame, and back sums the rows weighted by
    // the components. The two undo each other when the rows are perpendicular unit vectors, so the
    // frame must not carry a scale.
    auto in = [&](__m128 x, __m128 y, __m128 z, int i) {
        return add(add(mul(x, f_axes.at(i, 0)), mul(y, f_axes.at(i, 1))), mul(z, f_axes.at(i, 2)));
    };
    auto back = [&](__m128 x, __m128 y, __m128 z, int j) {
        return mul(add(add(mul(x, f_axes.at(0, j)), mul(y, f_axes.at(1, j))), mul(z, f_axes.at(2, j))), sc);
    };
    auto times = [](const rows& w, __m128 a, __m128 b, __m128 e, int j) {
        return add(add(mul(a, w.at(0, j)), mul(b, w.at(1, j))), mul(e, w.at(2, j)));
    };
    const bool noisy = u.noise[0] | u.noise[1] | u.noise[2];
    const __m128 zero = _mm_setzero_ps();
    // Without noise no lane needs the seed's values, so it jumps over all n points at once and
    // ends where n single evaluations would leave it.
    if (!noisy) seed = noise_seed_after(seed, n);
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t count = n - i < 4 ? n - i : 4;
        __m128 x, y, z, wx = zero, wy = zero, wz = zero;
        load4(pb + size_t(i) * ps, ps, count, x, y, z);
        if (vb) load4(vb + size_t(i) * vs, vs, count, wx, wy, wz);
        __m128 nx = zero, ny = zero, nz = zero;
        if (noisy) {
            // Lanes start at 1, so an axis without noise keeps its force. The seed steps once per
            // real record and in record order; the spare lanes of a last group of fewer than four
            // do not advance it.
            alignas(16) float t[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
            for (uint32_t l = 0; l < count; ++l) {
                seed = seed * noise_mul + noise_add;
                if (u.noise[0]) t[0][l] = noise_factor(seed, 0, k.noise.x);
                if (u.noise[1]) t[1][l] = noise_factor(seed, 1, k.noise.y);
                if (u.noise[2]) t[2][l] = noise_factor(seed, 2, k.noise.z);
            }
            nx = _mm_load_ps(t[0]), ny = _mm_load_ps(t[1]), nz = _mm_load_ps(t[2]);
        }
        {
            // Into the field's frame.
            x = sub(x, origin.v[0]), y = sub(y, origin.v[1]), z = sub(z, origin.v[2]);
            __m128 qx = in(x, y, z, 0), qy = in(x, y, z, 1), qz = in(x, y, z, 2);
            __m128 ux = in(wx, wy, wz, 0), uy = in(wx, wy, wz, 1), uz = in(wx, wy, wz, 2);
            // Into the kernel's terms: q becomes its position, u its velocity.
            __m128 ex = zero, ey = zero, ez = zero;
            if constexpr (C == ff_spherical) {
                __m128 len, inv;
                // The position becomes its distance from the origin and the velocity its part
                // along e. At the centre both len and inv are 0, so e is zero and no force comes
                // out.
                radial<false>(add(add(mul(qx, qx), mul(qy, qy)), mul(qz, qz)), 1e-8f, len, inv);
                ex = mul(qx, inv), ey = mul(qy, inv), ez = mul(qz, inv);
                ux = add(add(mul(ux, ex), mul(uy, ey)), mul(uz, ez));
                uy = uz = zero;
                qx = len, qy = qz = zero;
            } else if constexpr (C == ff_cylindrical) {
                __m128 len, inv;
                radial<true>(add(mul(qx, qx), mul(qz, qz)), 1e-4f, len, inv);
                ex = mul(qx, inv), ez = mul(qz, inv);
                // The old x and z velocities are kept, because ux is overwritten before uz is
                // worked out. ux becomes the part away from the y axis and uz the part around it.
                const __m128 a = ux, b = uz;
                ux = add(mul(ex, a), mul(ez, b));
                uz = sub(mul(ex, b), mul(ez, a));
                qx = len, qz = zero;
            }
            // The kernel.
            const __m128 dx = sub(target.v[0], qx);
            // A component the coordinate system does not have gets a zero deviation, as in
            // evaluate, so the position term and the falloff distance agree with the single
            // evaluation.
            const __m128 dy = C == ff_spherical ? zero : sub(target.v[1], qy);
            const __m128 dz = C == ff_cartesian ? sub(target.v[2], qz) : zero;
            __m128 fx = constant.v[0], fy = constant.v[1], fz = constant.v[2];
            if (u.velocity) {
                const __m128 a = sub(vtarget.v[0], ux), b = sub(vtarget.v[1], uy), e = sub(vtarget.v[2], uz);
                fx = add(fx, times(vm, a, b, e, 0));
                fy = add(fy, times(vm, a, b, e, 1));
                fz = add(fz, times(vm, a, b, e, 2));
            }
            if (u.position) {
                fx = add(fx, times(pm, dx, dy, dz, 0));
                fy = add(fy, times(pm, dx, dy, dz, 1));
                fz = add(fz, times(pm, dx, dy, dz, 2));
            }
            if (noisy) {
                fx = mul(fx, nx);
                fy = mul(fy, ny);
                fz = mul(fz, nz);
            }
            if (u.falloff) {
                const __m128 r = _mm_sqrt_ps(add(add(mul(dx, dx), mul(dy, dy)), mul(dz, dz)));
                const __m128 s = _mm_div_ps(one, add(add(one, mul(r, linear)), mul(mul(r, r), quadratic)));
                fx = mul(fx, s), fy = mul(fy, s), fz = mul(fz, s);
            }
            // Back to the field's axes, then to the world's, scaled.
            if constexpr (C == ff_spherical) {
                const __m128 f = fx;
                fx = mul(ex, f), fy = mul(ey, f), fz = mul(ez, f);
            } else if constexpr (C == ff_cylindrical) {
                // Turns the outward part f and the part around the axis g back into x and z; y
                // needs no change. Copies are needed since fx is replaced before fz is computed.
                const __m128 f = fx, g = fz;
                fx = sub(mul(ex, f), mul(ez, g));
                fz = add(mul(ez, f), mul(ex, g));
            }
            store4(out + size_t(i) * os, os, count, back(fx, fy, fz, 0), back(fx, fy, fz, 1),
                   back(fx, fy, fz, 2));
        }
    }
}

} // namespace

// This kernel gives no torque. The call is not repeatable: each one moves noise_seed, so with
// noise in use the order of evaluations changes the results.
bool force_field_kernel::kernel_evaluate(const vec3f& p, const vec3f& v, vec3f& f, vec3f& torque) {
    f = evaluate(terms_of(params), params, coordinates, noise_seed, p, v);
    torque = {0, 0, 0};
    return true;
}

void force_field_kernel::kernel_evaluate_many(uint32_t n, const vec3f* p, const vec3f* v, vec3f* f) {
    // The terms are worked out once here, where kernel_evaluate does so again for each point.
    const kernel_terms u = terms_of(params);
    for (uint32_t i = 0; i < n; ++i)
        f[i] = evaluate(u, params, coordinates, noise_seed, p[i], v[i]);
}

bool force_field_kernel::kernel_apply_many(uint32_t c, const matrix& frame, uint32_t n, const uint8_t* pb,
                                           uint32_t ps, const uint8_t* vb, uint32_t vs, float scale,
                                           uint8_t* out, uint32_t os) {
    // The batch fuses the conversion and the kernel for one coordinate system. If the caller
    // converts for a different one, as when a toroidal kernel is driven through the cartesian
    // adapter, the general path has to do the work.
    if (c != coordinates) return false;
    const kernel_terms u = terms_of(params);
    switch (c) {
    case ff_cartesian:
        apply_batch<ff_cartesian>(params, u, noise_seed, frame, n, pb, ps, vb, vs, scale, out, os);
        return true;
    case ff_spherical:
        apply_batch<ff_spherical>(params, u, noise_seed, frame, n, pb, ps, vb, vs, scale, out, os);
        return true;
    case ff_cylindrical:
        apply_batch<ff_cylindrical>(params, u, noise_seed, frame, n, pb, ps, vb, vs, scale, out, os);
        return true;
    // Toroidal has no batch version; returning false before anything is written or the seed has
    // moved lets force_field_apply_many start over with apply_chunks.
    default:
        return false;
    }
}

// Fallback for kernels that evaluate just one point. The torque is dropped, and a point the kernel
// refuses gets zero force, so f is filled for all n entries.
void NxForceFieldKernel::kernel_evaluate_many(uint32_t n, const vec3f* p, const vec3f* v, vec3f* f) {
    for (uint32_t i = 0; i < n; ++i) {
        vec3f t;
        if (!kernel_evaluate(p[i], v[i], f[i], t)) f[i] = {0, 0, 0};
    }
}

void force_field_kernel::kernel_sync(const NxForceFieldKernel& other) {
    // Only linear kernels carry parameters to take; the field hands its own kind.
    const auto& o = static_cast<const force_field_kernel&>(other);
    // Equal counts are taken to mean equal parameters, so a change that leaves change_count alone
    // is not carried over. noise_seed is not copied; each kernel continues its own sequence.
    if (o.change_count == change_count) return;
    params = o.params;
    coordinates = o.coordinates;
    change_count = o.change_count;
}

// With the origin in row 3 at (10, 0, 0) and row 0 equal to (0, 0, 1), the world point (10, 0, 3)
// has the local x coordinate 3.
vec3f frame_point_in(const matrix& frame, const vec3f& world) {
    const vec3f d = world - row(frame, 3);
    return {dot(d, row(frame, 0)), dot(d, row(frame, 1)), dot(d, row(frame, 2))};
}

vec3f frame_vector_in(const matrix& frame, const vec3f& world) {
    return {dot(world, row(frame, 0)), dot(world, row(frame, 1)), dot(world, row(frame, 2))};
}

// Reverses frame_vector_in for perpendicular unit rows. The origin is left out, because forces and
// torques are directions and not points.
vec3f frame_vector_out(const matrix& frame, const vec3f& l) {
    return row(frame, 0) * l.x + row(frame, 1) * l.y + row(frame, 2) * l.z;
}

void force_field_apply(uint32_t coordinates, NxForceFieldKernel& kernel, const matrix& frame,
                       const vec3f& position, const vec3f& velocity, vec3f& force, vec3f& torque) {
    const vec3f q = frame_point_in(frame, position);
    const vec3f u = frame_vector_in(frame, velocity);
    vec3f f{0, 0, 0}, t{0, 0, 0};
    switch (coordinates) {
    case ff_spherical: {
        const float r2 = dot(q, q);
        float r = 0;
        vec3f e{0, 0, 0};
        // Closer than 1e-4 to the centre the direction e stays zero, which avoids dividing by
        // almost nothing and makes the force there zero, the kernel's constant part included.
        if (r2 > 1e-8f) {
            r = std::sqrt(r2);
            e = q * (1.0f / r);
        }
        if (!kernel.kernel_evaluate({r, 0, 0}, {dot(u, e), 0, 0}, f, t)) f = t = {0, 0, 0};
        force = frame_vector_out(frame, e * f.x);
        torque = frame_vector_out(frame, e * t.x);
        return;
    }
    case ff_cylindrical: {
        float rho = std::sqrt(q.x * q.x + q.z * q.z);
        vec3f a{0, 0, 0}, c{0, 0, 0};
        // For q = (3, 5, 4), rho is 5, a is (0.6, 0, 0.8) and c is (-0.8, 0, 0.6). Next to the
        // axis a and c stay zero, so just the y part of the force is left.
        if (rho > 1e-4f) {
            a = {q.x / rho, 0, q.z / rho};
            c = {-q.z / rho, 0, q.x / rho};
        } else {
            rho = 0;
        }
        if (!kernel.kernel_evaluate({rho, q.y, 0}, {dot(u, a), u.y, dot(u, c)}, f, t)) f = t = {0, 0, 0};
        force = frame_vector_out(frame, a * f.x + vec3f{0, f.y, 0} + c * f.z);
        torque = frame_vector_out(frame, a * t.x + vec3f{0, t.y, 0} + c * t.z);
        return;
    }
    // The kernel gets plain frame coordinates and handles the ring itself. Torque is set to zero
    // whatever the kernel returned.
    case ff_toroidal:
        if (!kernel.kernel_evaluate(q, u, f, t)) f = {0, 0, 0};
        force = frame_vector_out(frame, f);
        torque = {0, 0, 0};
        return;
    default:
        if (!kernel.kernel_evaluate(q, u, f, t)) f = t = {0, 0, 0};
        force = frame_vector_out(frame, f);
        torque = frame_vector_out(frame, t);
        return;
    }
}

namespace {

// One coordinate system's chunk loop: into the kernel's terms, the kernel, and back to world space.
template <uint32_t C>
void apply_chunks(NxForceFieldKernel& kernel, const matrix& frame, uint32_t n, const uint8_t* pb,
                  uint32_t pstride, const uint8_t* vb, uint32_t vstride, uint8_t* forces, uint32_t fstride,
                  float scale) {
    // Bounds the stack arrays and the run given to the kernel in one call: 300 points go as 128,
    // 128 and 44.
    constexpr uint32_t chunk = 128;
    vec3f kp[chunk], kv[chunk], dir[chunk], out[chunk];
    const vec3f r0 = row(frame, 0), r1 = row(frame, 1), r2 = row(frame, 2), o = row(frame, 3);
    for (uint32_t base = 0; base < n; base += chunk) {
        const uint32_t m = n - base < chunk ? n - base : chunk;
        for (uint32_t i = 0; i < m; ++i) {
            const vec3f wp = *reinterpret_cast<const vec3f*>(pb + size_t(base + i) * pstride) - o;
            const vec3f wv =
                vb ? *reinterpret_cast<const vec3f*>(vb + size_t(base + i) * vstride) : vec3f{0, 0, 0};
            const vec3f q{dot(wp, r0), dot(wp, r1), dot(wp, r2)}, u{dot(wv, r0), dot(wv, r1), dot(wv, r2)};
            if constexpr (C == ff_spherical) {
                const float rr = dot(q, q);
                float r = 0;
                vec3f e{0, 0, 0};
                if (rr > 1e-8f) {
                    r = std::sqrt(rr);
                    e = q * (1.0f / r);
                }
                // dir keeps the direction until the kernel has run, since the way back needs it
                // once position and velocity are reduced to single numbers.
                kp[i] = {r, 0, 0}, kv[i] = {dot(u, e), 0, 0}, dir[i] = e;
            } else if constexpr (C == ff_cylindrical) {
                float rho = std::sqrt(q.x * q.x + q.z * q.z);
                vec3f a{0, 0, 0};
                // The limit matches the one in force_field_apply and apply_batch. If they
                // differed, a point near the axis would get another force depending on the route
                // it took.
                if (rho > 1e-4f) {
                    const float inv = 1.0f / rho;
                    a = {q.x * inv, 0, q.z * inv};
                } else {
                    rho = 0;
                }
                kp[i] = {rho, q.y, 0}, kv[i] = {a.x * u.x + a.z * u.z, u.y, a.x * u.z - a.z * u.x},
                dir[i] = a;
            } else {
                kp[i] = q, kv[i] = u;
            }
        }
        kernel.kernel_evaluate_many(m, kp, kv, out);
        for (uint32_t i = 0; i < m; ++i) {
            const vec3f f = out[i];
            vec3f l;
            if constexpr (C == ff_spherical) {
                l = dir[i] * f.x;
            } else if constexpr (C == ff_cylindrical) {
                const vec3f a = dir[i];
                l = {a.x * f.x - a.z * f.z, f.y, a.z * f.x + a.x * f.z};
            } else {
                l = f;
            }
            const vec3f w = (r0 * l.x + r1 * l.y + r2 * l.z) * scale;
            // Copies just the 12 bytes of the force, so the other bytes of each output record keep
            // their values.
            std::memcpy(forces + size_t(base + i) * fstride, &w, sizeof w);
        }
    }
}

} // namespace

void force_field_apply_many(uint32_t coordinates, NxForceFieldKernel& kernel, const matrix& frame, uint32_t n,
                            const void* positions, uint32_t pstride, const void* velocities, uint32_t vstride,
                            void* forces, uint32_t fstride, float scale) {
    const auto* pb = static_cast<const uint8_t*>(positions);
    const auto* vb = static_cast<const uint8_t*>(velocities);
    auto* fb = static_cast<uint8_t*>(forces);
    if (kernel.kernel_apply_many(coordinates, frame, n, pb, pstride, vb, vstride, scale, fb, fstride)) return;
    switch (coordinates) {
    case ff_spherical:
        apply_chunks<ff_spherical>(kernel, frame, n, pb, pstride, vb, vstride, fb, fstride, scale);
        break;
    case ff_cylindrical:
        apply_chunks<ff_cylindrical>(kernel, frame, n, pb, pstride, vb, vstride, fb, fstride, scale);
        break;
    // Toroidal fields come here too: their points need the frame's axes and no further reduction,
    // as the kernel works out the ring coordinates.
    default:
        apply_chunks<ff_cartesian>(kernel, frame, n, pb, pstride, vb, vstride, fb, fstride, scale);
        break;
    }
}

// ---- shapes ---------------------------------------------------------------------------------

void NxForceFieldShape::set_local_pose(const matrix& pose) {
    pose_ = pose;
    // Clearing group_active makes point_passes ignore the group if it is an exclude. The new pose
    // reaches the cached world data with the next refresh.
    if (group_) group_->group_active = 0;
}

// A null frame means that the shape's group has no owning field, so the local pose already is the
// world pose.
matrix NxForceFieldShape::world_of(const matrix& local, const matrix* field_frame) {
    return field_frame ? matrix_mul(local, *field_frame) : local;
}

void ff_sphere_shape::refresh(const matrix* field_frame) {
    const matrix w = world_of(pose_, field_frame);
    centre = row(w, 3);
    // Cached with the centre, so a changed radius affects contains_point from the next refresh on.
    radius_sq = radius * radius;
}

bool ff_sphere_shape::contains_point(const vec3f& p) const {
    const vec3f d = p - centre;
    // A point exactly on the surface counts as inside; for the box below it counts as outside.
    return dot(d, d) <= radius_sq;
}

void ff_sphere_shape::query_geometry(px::geometry& g, px::transform& pose) const {
    g = px::geometry::make_sphere(radius);
    pose = {};
    pose.p = {centre.x, centre.y, centre.z};
}

void ff_box_shape::refresh(const matrix* field_frame) {
    const matrix w = world_of(pose_, field_frame);
    centre = row(w, 3);
    for (int i = 0; i < 3; ++i)
        axes[i] = row(w, i);
}

bool ff_box_shape::contains_point(const vec3f& p) const {
    const vec3f d = p - centre;
    const float h[3] = {half_extents.x, half_extents.y, half_extents.z};
    for (int i = 0; i < 3; ++i) {
        const float c = dot(d, axes[i]);
        // Written as a negated test so that a NaN coordinate is refused. With a half extent of 0
        // no value lies strictly between the limits, so a flat box holds no point.
        if (!(-h[i] < c && c < h[i])) return false;
    }
    return true;
}

void ff_box_shape::query_geometry(px::geometry& g, px::transform& pose) const {
    g = px::geometry::make_box({half_extents.x, half_extents.y, half_extents.z});
    matrix m = matrix::identity();
    for (int i = 0; i < 3; ++i)
        m[i][0] = axes[i].x, m[i][1] = axes[i].y, m[i][2] = axes[i].z;
    px::quat q = matrix_to_quat(m);
    // Rounding in the axes can leave the quaternion slightly off unit length, so it is scaled
    // back; a zero one is left as it is instead of being divided by zero.
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len != 0.0f) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    pose.q = q;
    pose.p = {centre.x, centre.y, centre.z};
}

void ff_capsule_shape::refresh(const matrix* field_frame) {
    world = world_of(pose_, field_frame);
    // The capsule runs along row 1 of its pose, its y axis, with one end half the height to each
    // side of the centre.
    const vec3f c = row(world, 3), j = row(world, 1) * (height * 0.5f);
    ends[0] = c - j;
    ends[1] = c + j;
}

bool ff_capsule_shape::contains_point(const vec3f& p) const {
    const vec3f seg = ends[1] - ends[0];
    const float len2 = dot(seg, seg);
    // Finds the nearest point on the segment as a fraction from 0 to 1. With ends (0, -1, 0) and
    // (0, 1, 0), the point (0, 3, 0) gives 8 / 4 = 2, which is clamped to 1, so the distance is
    // taken from the upper end. A segment without length uses t = 0 and acts as a sphere.
    float t = len2 > 0 ? dot(p - ends[0], seg) / len2 : 0.0f;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const vec3f d = p - (ends[0] + seg * t);
    return dot(d, d) <= radius * radius;
}

void ff_capsule_shape::query_geometry(px::geometry& g, px::transform& pose) const {
    g = px::geometry::make_capsule(radius, height * 0.5f - radius);
    pose = matrix_to_pxtransform(world);
    // The layer's capsules lie along x; ours along the pose's j axis.
    const px::quat x_to_y{0, 0, 0.70710677f, 0.70710677f};
    // The constant is a quarter turn about z, which takes x to y. It stands on the right so that
    // it acts in the capsule's own space, before the world rotation.
    pose.q = pose.q * x_to_y;
}

// ---- groups ---------------------------------------------------------------------------------

NxForceFieldShapeGroup::NxForceFieldShapeGroup(const force_field_group_desc& d, px::scene* scene,
                                               NxForceField* owner)
    : flags(d.flags), user_data(d.user_data), scene_(scene) {
    // The owner is recorded before any shape is made, since create_shape asks owning_field for it.
    if (owner) {
        owned = 1;
        fields.push_back(owner);
    }
    for (uint32_t i = 0; i < d.shape_count; ++i)
        create_shape(d.shapes[i]);
}

NxForceFieldShapeGroup::~NxForceFieldShapeGroup() {
    for (NxForceFieldShape* s : shapes)
        delete s;
}

NxForceFieldShape* NxForceFieldShapeGroup::create_shape(const force_field_shape_desc& d) {
    NxForceField* field = owning_field();
    NxForceFieldShape* s = nullptr;
    switch (d.type) {
    case ff_shape_sphere:
        s = new (std::nothrow) ff_sphere_shape(d, this, field);
        break;
    case ff_shape_box:
        s = new (std::nothrow) ff_box_shape(d, this, field);
        break;
    // Any type other than sphere or box becomes a capsule, so an unknown type is not refused.
    default:
        s = new (std::nothrow) ff_capsule_shape(d, this, field);
        break;
    }
    if (!s) return nullptr;
    // The group owns a shape only once it is in the list. If the list cannot grow, the shape is
    // freed here and the caller gets null, as when the allocation itself fails.
    if (!shapes.push_back(s)) {
        delete s;
        return nullptr;
    }
    group_active = 0;
    return s;
}

void NxForceFieldShapeGroup::release_shape(NxForceFieldShape* shape) {
    for (uint32_t i = 0; i < shapes.size(); ++i) {
        // A shape that is not in this group is neither deleted nor changed, and group_active keeps
        // its value.
        if (shapes[i] != shape) continue;
        shapes.erase(i);
        delete shape;
        group_active = 0;
        return;
    }
}

// The group is the union of its shapes, so the first one that holds the point decides; an empty
// group holds nothing.
bool NxForceFieldShapeGroup::contains_point(const vec3f& p) const {
    for (const NxForceFieldShape* s : shapes)
        if (s->contains_point(p)) return true;
    return false;
}
