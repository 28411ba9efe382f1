/*
 * Tests the particle shapes mostly through their compiled form: a particle_domain is described,
 * compiled into a byte record, and functions bound to that record tell whether a point is inside
 * or draw a point. Draws share one random state, so the tests that draw first save it and have it
 * restored at their end. The rest check that moving a copy leaves the source record alone, that
 * descriptions survive an archive, and that degenerate shapes are reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/math/vec_types.h"
#include "urender/particles/particle_domain.h"

namespace {

// A domain of the type with the given values, compiled and bound.
struct compiled_domain {
    // The bound functions work on this buffer, so they may be used only while the object lives. It
    // has room for the largest record.
    alignas(16) uint8_t buffer[domain_record_max] = {};
    domain_ops ops{};
    explicit compiled_domain(const particle_domain& d) {
        uint8_t* cursor = buffer;
        EXPECT_EQ(d.compile(buffer, cursor), 0u);
        EXPECT_EQ(uint32_t(cursor - buffer), d.compiled_size());
        bind_domain_ops(buffer, ops);
    }
    bool in(vec3f p) const { return ops.test(p); }
};

particle_domain make(uint32_t type, vec3f a = {0, 0, 0}, vec3f b = {0, 0, 0}, vec3f c = {0, 0, 0},
                     float inner = 0, float outer = 1) {
    particle_domain d(type, domain_vector);
    d.v[0] = a, d.v[1] = b, d.v[2] = c;
    d.inner = inner, d.outer = outer;
    return d;
}

// Each draw of the next numbers returns the given value: the state whose next step yields it.
struct draws {
    // Keeps the shared state as it was at construction and puts it back at destruction, so the
    // seeds a test sets don't reach those that run after it.
    int32_t saved;
    draws() : saved(particle_random_state()) {}
    ~draws() { set_particle_random_state(saved); }
};

} // namespace

TEST(particle_domain, insideTestsFollowEachShapesEdges) {
    const particle_domain tri = make(domain_triangle, {0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    // The triangle's normal: x cross z points down (-y); in front is below.
    const particle_domain rect = make(domain_rectangle, {0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    // The line test looks only at the position along the line, ends excluded: (1, 50, 0) passes as
    // x = 1 lies between 0 and 2. Triangles and rectangles accept a thin layer in front, but also
    // a point 5 behind. A place at (0.6, 0.6) is outside the triangle, since the sum passes 1, yet
    // inside the rectangle. The cone widens from its apex at the origin: the radius allowed is 0.9
    // at height 0.9 and 0.1 at height 0.1.
    const struct {
        const char* what;
        particle_domain d;
        vec3f p;
        bool inside;
    } cases[] = {
        {"point: exact", make(domain_point, {1, 2, 3}), {1, 2, 3}, true},
        {"point: a hair off", make(domain_point, {1, 2, 3}), {1, 2, 3.0001f}, false},
        {"line: far from it but over it", make(domain_line, {0, 0, 0}, {2, 0, 0}), {1, 50, 0}, true},
        {"line: its start", make(domain_line, {0, 0, 0}, {2, 0, 0}), {0, 0, 0}, false},
        {"line: its end", make(domain_line, {0, 0, 0}, {2, 0, 0}), {2, 0, 0}, false},
        {"triangle: 0.0005 in front", tri, {0.2f, -0.0005f, 0.2f}, true},
        {"triangle: 0.002 in front", tri, {0.2f, -0.002f, 0.2f}, false},
        {"triangle: 5 behind", tri, {0.2f, 5.0f, 0.2f}, true},
        {"triangle: past the hypotenuse", tri, {0.6f, 0, 0.6f}, false},
        {"rectangle: 0.0005 in front", rect, {0.6f, -0.0005f, 0.6f}, true},
        {"rectangle: 0.002 in front", rect, {0.6f, -0.002f, 0.6f}, false},
        {"rectangle: 5 behind", rect, {0.6f, 5.0f, 0.6f}, true},
        {"plane: on it", make(domain_plane, {0, 1, 0}, {0, 2, 0}), {5, 1, 5}, true},
        {"plane: behind", make(domain_plane, {0, 1, 0}, {0, 2, 0}), {5, 0.99f, 5}, false},
        {"box: swapped corners, a corner", make(domain_box, {1, 0, 1}, {0, 1, 0}), {1, 1, 1}, true},
        {"box: swapped corners, outside", make(domain_box, {1, 0, 1}, {0, 1, 0}), {1.01f, 0.5f, 0.5f}, false},
        {"sphere: swapped radii, in the shell",
         make(domain_sphere, {0, 0, 0}, {}, {}, 2, 1),
         {0, 1.5f, 0},
         true},
        {"sphere: swapped radii, the hollow",
         make(domain_sphere, {0, 0, 0}, {}, {}, 2, 1),
         {0, 0.5f, 0},
         false},
        {"cylinder: swapped radii",
         make(domain_cylinder, {0, 0, 0}, {0, 1, 0}, {}, 2, 1),
         {1.5f, 0.5f, 0},
         true},
        {"cylinder: past the top",
         make(domain_cylinder, {0, 0, 0}, {0, 1, 0}, {}, 0, 1),
         {0.5f, 1.1f, 0},
         false},
        {"cone: wide near the base",
         make(domain_cone, {0, 0, 0}, {0, 1, 0}, {}, 0, 1),
         {0.8f, 0.9f, 0},
         true},
        {"cone: too wide near the apex",
         make(domain_cone, {0, 0, 0}, {0, 1, 0}, {}, 0, 1),
         {0.8f, 0.1f, 0},
         false},
        {"disc: 0.5 behind its centre", make(domain_disc, {0, 0, 0}, {0, 1, 0}), {0, -0.5f, 0}, true},
        {"disc: 2 behind its centre", make(domain_disc, {0, 0, 0}, {0, 1, 0}), {0, -2.0f, 0}, false},
        {"disc: 0.002 in front", make(domain_disc, {0, 0, 0}, {0, 1, 0}), {0.5f, 0.002f, 0}, false},
    };
    for (const auto& c : cases) {
        particle_domain d = c.d;
        // Normalising comes before compiling: the rows with radii 2 and 1 must end up as a shell
        // from 1 to 2, where 1.5 is inside and 0.5 in the hollow.
        d.normalize();
        EXPECT_EQ(compiled_domain(d).in(c.p), c.inside) << c.what;
    }
}

TEST(particle_domain, theSharedStateStartsItsSequenceAtFortyOne) {
    draws keep;
    // From 1 the next state is 1 * 214013 + 2531011 = 2745024. Shifted right by 16 that is 41, and
    // the draw is this over 32767.
    set_particle_random_state(1);
    EXPECT_FLOAT_EQ(particle_random(), 41.0f / 32767.0f);
    EXPECT_EQ(particle_random_state(), 214013 + 2531011);
}

TEST(particle_domain, drawsLandWhereEachShapeSaysWithTheirOwnDraws) {
    draws keep;
    // A plane always gives its p0, with no draw.
    set_particle_random_state(7);
    compiled_domain plane(make(domain_plane, {3, 4, 5}, {0, 1, 0}));
    const vec3f p = plane.ops.draw();
    EXPECT_EQ(p.x, 3.0f);
    EXPECT_EQ(p.z, 5.0f);
    EXPECT_EQ(particle_random_state(), 7) << "the plane draws nothing";

    // Draws of 0.7 and 0.6 fold back into the triangle: p0 + 0.3 u + 0.4 v. The state before a
    // first draw of 0.7 is the step taken back; its free low bits pick the second draw.
    auto next = [](uint32_t x) { return x * 214013u + 2531011u; };
    auto value = [](uint32_t x) { return float((x >> 16) & 0x7FFF) / 32767.0f; };
    // Newton's method for the inverse of the odd multiplier modulo 2^32. The start is right in its
    // 3 lowest bits and each round doubles that: 6, 12, 24, 48, so five rounds are more than
    // enough for 32 bits.
    uint32_t inv = 214013u;
    for (int i = 0; i < 5; ++i)
        inv *= 2u - 214013u * inv;
    int32_t s = 0;
    bool found = false;
    for (uint32_t low = 0; low < 0x20000u && !found; ++low) {
        // 22937 / 32767 is 0.7 and stays fixed in bits 16 to 30. low runs through the 17 bits that
        // the first draw ignores, the lower 16 and bit 31, until the second draw comes out near
        // 0.6.
        const uint32_t first = (uint32_t(22937) << 16) | (low & 0xFFFFu) | ((low >> 16) << 31);
        if (std::fabs(value(next(first)) - 0.6f) < 3e-5f) {
            // Undoes one step: subtract the increment, then multiply by the inverse, so that
            // next(s) is first again.
            s = int32_t((first - 2531011u) * inv);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    const float r1 = value(next(uint32_t(s))), r2 = value(next(next(uint32_t(s))));
    set_particle_random_state(s);
    compiled_domain tri(make(domain_triangle, {1, 1, 1}, {3, 1, 1}, {1, 1, 5}));
    const vec3f t = tri.ops.draw();
    // 0.7 + 0.6 passes 1, so both are replaced by one minus themselves. With edges of 2 along x
    // and 4 along z the point is about (1.6, 1, 2.6).
    EXPECT_NEAR(t.x, 1 + 2 * (1 - r1), 1e-5f);
    EXPECT_NEAR(t.z, 1 + 4 * (1 - r2), 1e-5f);
    EXPECT_NEAR(t.x, 1 + 2 * 0.3f, 1e-3f);
    EXPECT_NEAR(t.z, 1 + 4 * 0.4f, 1e-3f);

    // A thin sphere (equal radii) puts every draw on its surface; every disc draw lies in its ring.
    compiled_domain thin(make(domain_sphere, {1, 0, 0}, {}, {}, 2, 2));
    compiled_domain ring(make(domain_disc, {0, 1, 0}, {0, 1, 0}, {}, 0.5f, 1));
    for (int i = 0; i < 200; ++i) {
        const vec3f a = thin.ops.draw() - vec3f{1, 0, 0};
        EXPECT_NEAR(length(a), 2.0f, 1e-4f);
        const vec3f b = ring.ops.draw();
        EXPECT_NEAR(b.y, 1.0f, 1e-5f);
        const float r = std::sqrt(b.x * b.x + b.z * b.z);
        EXPECT_GE(r, 0.5f - 1e-5f);
        EXPECT_LE(r, 1.0f + 1e-5f);
    }
}

// A point is inside with a chance equal to the normal density there, which at the centre is 1 /
// (sqrt(2 pi) * deviation): 3.99 for 0.1, hence certain, and 0.3989 for 1.
TEST(particle_domain, aBlobsCentreIsAlwaysInsideWhenItsDensityPassesOne) {
    draws keep;
    particle_domain d(domain_blob, domain_vector);
    d.standard_dev = 0.1f;
    compiled_domain blob(d);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(blob.in({0, 0, 0}));
    d.standard_dev = 1.0f;
    compiled_domain wide(d);
    int inside = 0;
    for (int i = 0; i < 2000; ++i)
        inside += wide.in({0, 0, 0});
    // The share's standard deviation over 2000 trials is about 0.011, so 0.05 leaves room of more
    // than four times that; the test sets no seed.
    EXPECT_NEAR(inside / 2000.0, 0.3989, 0.05);
}

// The area is pi * (outer^2 - inner^2), which is 0.75 pi for 0.5 and 1. Equal radii would give 0,
// so the length of the edge takes its place: 2 pi * 2.
TEST(particle_domain, discSurfaceMeasuresRingsAndTheirEdges) {
    const struct {
        float inner, outer, surface;
    } cases[] = {{0, 1, 3.1415927f}, {0.5f, 1, 3.1415927f * 0.75f}, {2, 2, 6.2831855f * 2}};
    for (const auto& c : cases) {
        compiled_domain disc(make(domain_disc, {0, 0, 0}, {0, 1, 0}, {}, c.inner, c.outer));
        float surface = 0;
        // The surface is read straight from byte 76 of the record, so a change to the disc's
        // layout must be followed here.
        std::memcpy(&surface, disc.buffer + 76, 4);
        EXPECT_NEAR(surface, c.surface, 1e-5f) << c.inner << " " << c.outer;
    }
}

TEST(particle_domain, movedCopiesTurnAndShiftButKeepTheirRadii) {
    domain_matrix scale2{};
    scale2.row[0] = {2, 0, 0, 0}, scale2.row[1] = {0, 2, 0, 0}, scale2.row[2] = {0, 0, 2, 0};
    scale2.row[3] = {1, 0, 0, 1};
    const particle_domain s = make(domain_sphere, {1, 0, 0}, {}, {}, 0, 1);
    compiled_domain src(s);
    alignas(16) uint8_t copy[domain_record_max];
    domain_ops ops{};
    // Binds the functions to copy, into which transform then writes the moved record. The same
    // copy serves three shapes, so each one's checks must come before the next binding.
    bind_domain_copy(src.buffer, ops, copy);
    ops.transform(ops.transform_record, src.buffer, scale2);
    // The centre went to (3, 0, 0); the radius is still 1.
    EXPECT_TRUE(ops.test({3.9f, 0, 0}));
    EXPECT_FALSE(ops.test({4.1f, 0, 0}));
    EXPECT_TRUE(src.in({1.9f, 0, 0})) << "the record itself stays";

    // A box turned a quarter about y becomes the box around it.
    domain_matrix quarter{};
    quarter.row[0] = {0, 0, -1, 0}, quarter.row[1] = {0, 1, 0, 0}, quarter.row[2] = {1, 0, 0, 0};
    quarter.row[3] = {0, 0, 0, 1};
    compiled_domain box(make(domain_box, {0, 0, 0}, {2, 1, 1}));
    bind_domain_copy(box.buffer, ops, copy);
    ops.transform(ops.transform_record, box.buffer, quarter);
    // x turns into -z and z into x, so the box now spans 0 to 1 in x and -2 to 0 in z.
    EXPECT_TRUE(ops.test({0.5f, 0.5f, -1.5f}));
    EXPECT_FALSE(ops.test({1.5f, 0.5f, 0.5f}));

    // A plane moved up keeps its side.
    domain_matrix up{};
    up.row[0] = {1, 0, 0, 0}, up.row[1] = {0, 1, 0, 0}, up.row[2] = {0, 0, 1, 0}, up.row[3] = {0, 3, 0, 1};
    compiled_domain plane(make(domain_plane, {0, 0, 0}, {0, 1, 0}));
    bind_domain_copy(plane.buffer, ops, copy);
    ops.transform(ops.transform_record, plane.buffer, up);
    EXPECT_FALSE(ops.test({0, 2.9f, 0}));
    EXPECT_TRUE(ops.test({0, 3.1f, 0}));
}

TEST(particle_domain, codesOutsideTheElevenMakeNothingAndValuesRoundTripByKind) {
    EXPECT_EQ(create_domain(11, domain_vector), nullptr);
    EXPECT_EQ(create_domain(0xFFFF, domain_vector), nullptr);
    const struct { uint32_t kind; } kinds[] = {{domain_vector}, {domain_angles}, {domain_color}};
    for (const auto& k : kinds) {
        particle_domain d(domain_disc, k.kind);
        d.v[0] = {0.25f, 0.5f, 0.75f};
        d.v[1] = {0, 0, 1};
        d.inner = 0.2f, d.outer = 0.4f;
        ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x10);
        write_domain(*a, "color", "Colour", d, domain_names_all, 11);
        ASSERT_TRUE(a->read_back());
        if (k.kind == domain_color) {
            // A colour stores four floats, the fourth written as 0.
            uint16_t type = 0;
            a->read_u16(0, "domain_type", type);
            // Starts at 1 so that the zero in w has to come from the archive.
            vec4f c{1, 1, 1, 1};
            a->read_color_vec4f(0, "center", c);
            EXPECT_EQ(c.w, 0.0f);
            EXPECT_FLOAT_EQ(c.z, 0.75f);
            continue;
        }
        particle_domain* r = read_domain(*a, k.kind);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type(), uint32_t(domain_disc));
        EXPECT_FLOAT_EQ(r->v[0].y, 0.5f);
        EXPECT_FLOAT_EQ(r->outer, 0.4f);
        delete r;
    }
    // An unknown code reads nothing more.
    ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x10);
    a->write_u16(0, "domain_type", 12);
    ASSERT_TRUE(a->read_back());
    EXPECT_EQ(read_domain(*a, domain_vector), nullptr);
}

TEST(particle_domain, validityReportsDegenerateShapes) {
    // A line of 0.0005 or a plane normal of 0.001 is too short, while a line of 0.002 passes. A
    // triangle with two equal corners or a rectangle with parallel sides has no area.
    const struct {
        const char* what;
        particle_domain d;
        bool valid;
    } cases[] = {
        {"line", make(domain_line, {0, 0, 0}, {0, 0, 0.0005f}), false},
        {"line", make(domain_line, {0, 0, 0}, {0, 0, 0.002f}), true},
        {"triangle", make(domain_triangle, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}), false},
        {"plane", make(domain_plane, {0, 0, 0}, {0, 0.001f, 0}), false},
        {"rectangle", make(domain_rectangle, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}), false},
        {"rectangle", make(domain_rectangle, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), true},
        {"sphere", make(domain_sphere), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.d.is_valid(), c.valid) << c.what;
}
