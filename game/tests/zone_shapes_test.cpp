/*
 * Builds archive bytes in memory with small writer callbacks, loads them into real entities or
 * records, and checks the state, the log lines and the bytes written back. The zone tests come
 * first, then the material library, the interest records, and last the water zones with their
 * surface, look, moves and blends. Most cases run through the same few helpers: one writes a
 * configuration body, one puts the base entity's part in front of it, one loads the result. The
 * material library, the game clock, the frame counter and the renderer pointer are globals that
 * the tests change, so fixtures and tests set them up before loading, and clear the library or put
 * back the clock and renderer afterwards.
 */
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/random_sequence_scope.h"
#include "game/entity/cform_zone.h"
#include "game/entity/interest_params.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "physics/world/forms/cform_restrictor.h"
#include "urender/front/crender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
using body_fn = std::function<void(archive_stream&)>;

// A configuration as the level holds it: the entity base's part as the base writes it, then the
// class's own keys.
std::vector<uint8_t> config_bytes(uobject& o, bool keyed, const body_fn& body) {
    return test_support::archive_bytes(keyed ? archive_stream::flag_keyed : 0, [&](archive_stream& w) {
        // The qualified call skips the class's own override, so only the base part is written
        // here. The body can then supply an old, empty or damaged form that the class's own writer
        // would not produce.
        o.uobject::save_config(w);
        body(w);
    });
}

// Unlike config_bytes, this makes the virtual call, so the entity writes its whole configuration
// in its own current form.
std::vector<uint8_t> saved_config(uobject& o, bool keyed) {
    return test_support::archive_bytes(keyed ? archive_stream::flag_keyed : 0,
                                       [&](archive_stream& w) { o.save_config(w); });
}

// Returns false without touching mismatches when no reader can be opened over the bytes. Otherwise
// the count is taken after the load whether it succeeded or not, so a caller that passes the
// pointer must still check the result first.
bool load(uobject& o, const std::vector<uint8_t>& bytes, uint16_t version, uint32_t* mismatches = nullptr) {
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    if (!r) return false;
    const bool ok = o.load_config(*r, version);
    if (mismatches) *mismatches = r->key_mismatches();
    return ok;
}

// Writes the keys that follow the shape list. Only bits 0 and 1 of flags0 are used: 1 sets
// "flags0", 2 sets "flags0_1", 3 sets both. The other six names and bits are null and false
// through the array initialisers.
void write_tail(archive_stream& w, uint8_t flags0, const char* material, uint8_t mode) {
    const char* const names[8] = {"flags0", "flags0_1"};
    const bool bits[8] = {(flags0 & 1) != 0, (flags0 & 2) != 0};
    w.write_bool8(0, names, bits);
    w.write_tagged_string(0, "step_gmtrl", archive_string_kind::material, str_shared(material));
    w.write_u8(0, "dynamic_mode", mode);
    w.write_u8(0, "zone_type", 0); // the restrictor's own key
}

// Writes the version 1 form, which has one shape chosen by its kind. Radius and size are both
// written whatever the kind is, so the cases can give the unused one a misleading value and show
// that the zone ignores it. The size is the full edge length, not the half size.
void write_old_shape(archive_stream& w, const char* kind, float radius, vec3f size) {
    w.write_stringz(0, "label", "old");
    w.write_stringz(0, "shape_type", kind);
    w.write_fp32(0, "shape_sphere_radius", radius);
    w.write_vec3f(0, "shape_box_size", size);
    write_tail(w, 1, "metal", 0);
}

void write_shapes(archive_stream& w, const std::vector<zone_shape>& shapes) {
    w.write_stringz(0, "label", "new");
    // The array is opened with the element count, and the loop then writes each element's section
    // itself. The section names must follow the same pattern as the one given here: element 0 is
    // "shape_00", element 1 is "shape_01".
    ref_ptr<archive_array> a = w.open_inline_array(0, "shapes", "shape_%02d", uint32_t(shapes.size()));
    for (size_t i = 0; i < shapes.size(); ++i) {
        char element[16];
        std::snprintf(element, sizeof element, "shape_%02d", int(i));
        w.write_section(0, element);
        w.write_u32(0, "type", shapes[i].type);
        // A box record has a pose and a half size. Every other type value takes the sphere branch,
        // so a new shape type would need a branch of its own here.
        if (shapes[i].type == zone_shape_box) {
            w.write_section(0, "box");
            w.write_pose(0, "", shapes[i].pose);
            w.write_vec3f(0, "h_size", shapes[i].extent);
        } else {
            w.write_section(0, "sphere");
            // For a sphere, extent carries the centre, while for a box the same member carries the
            // half size. Code that reads a zone_shape has to look at the type before it uses
            // extent.
            w.write_vec3f(0, "center", shapes[i].extent);
            w.write_fp32(0, "radius", shapes[i].radius);
        }
    }
    write_tail(w, 1, "metal", 0);
}

// Leaves the pose at its default, since the centre goes into extent and expect_same_shape does not
// compare the pose of a sphere.
zone_shape sphere(vec3f centre, float radius) {
    zone_shape s;
    s.type = zone_shape_sphere;
    s.extent = centre;
    s.radius = radius;
    return s;
}

// Sets only the translation, which is row 3 of the pose; the rest of the pose keeps the default of
// zone_shape. The second argument is the half size, so {1, 2, 3} stands for a box of 2 by 4 by 6.
zone_shape box(vec3f at, vec3f half) {
    zone_shape s;
    s.type = zone_shape_box;
    s.pose[3][0] = at.x;
    s.pose[3][1] = at.y;
    s.pose[3][2] = at.z;
    s.extent = half;
    return s;
}

// Gives each zone test a library with exactly two materials, the default one and "metal". Clearing
// on both sides keeps handles from an earlier test out of this one and leaves nothing behind for
// the next. Tests compare against the stored handles, not against fixed numbers.
struct zone_fixture : game_test::factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        g_game_mtl_library.clear();
        game_mtl m;
        m.name = "default_object";
        default_index = g_game_mtl_library.add(m);
        m.name = "metal";
        metal_index = g_game_mtl_library.add(m);
    }
    void TearDown() override {
        g_game_mtl_library.clear();
        factory_fixture::TearDown();
    }
    // The zone is only created here, not configured: it has no shapes until a test loads a
    // configuration into it.
    entity_ptr zone() { return entity_ptr(create_entity(make_clsid("O_BASEZONE"))); }

    uint16_t default_index = 0, metal_index = 0;
};

// The version and the body belong together: version 1 goes with write_old_shape and version 2 with
// write_shapes. The expected list is in the form that copy_shapes returns, so boxes are given by
// their half size.
struct shape_case {
    const char* name;
    uint16_t version;
    body_fn body;
    std::vector<zone_shape> expected;
};

class zone_shapes : public zone_fixture, public ::testing::WithParamInterface<shape_case> {};

void expect_same_shape(const zone_shape& got, const zone_shape& want) {
    EXPECT_EQ(got.type, want.type);
    EXPECT_FLOAT_EQ(got.extent.x, want.extent.x);
    EXPECT_FLOAT_EQ(got.extent.y, want.extent.y);
    EXPECT_FLOAT_EQ(got.extent.z, want.extent.z);
    // The radius is compared for spheres only and the pose for boxes only, as the other member has
    // no part in that kind of shape. A pose mismatch prints row and column as two digits, so "31"
    // is the y translation.
    if (want.type == zone_shape_sphere) {
        EXPECT_FLOAT_EQ(got.radius, want.radius);
        return;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(got.pose[r][c], want.pose[r][c]) << r << c;
}

// Every form of the shape list gives the shapes of the form; the zone writes them back as the
// current list, which reads again into the same shapes and the same bytes, keyed and plain.
TEST_P(zone_shapes, readIntoTheFormAndWriteBackAsTheCurrentList) {
    const shape_case& c = GetParam();
    // Both archive forms go through the same steps. A new zone is made for each, so the second
    // pass cannot pass on shapes left over from the first.
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        entity_ptr z = zone();
        ASSERT_NE(z, nullptr);
        cform_zone& zone = static_cast<cform_zone&>(*z);
        uint32_t mismatches = 0;
        ASSERT_TRUE(load(zone, config_bytes(zone, keyed, c.body), c.version, &mismatches));
        // A load can succeed and still have met keys other than those it asked for, so the count
        // is checked apart from the result.
        EXPECT_EQ(mismatches, 0u);
        u_vector<zone_shape> got;
        zone.copy_shapes(got);
        ASSERT_EQ(got.size(), c.expected.size());
        for (uint32_t i = 0; i < got.size(); ++i)
            expect_same_shape(got[i], c.expected[i]);
        // The physics form and its controller exist exactly when there is at least one shape. A
        // caller of form() has to allow for null on a zone configured with an empty list.
        EXPECT_EQ(zone.form() != nullptr, !c.expected.empty());
        EXPECT_EQ(zone.controller.get() != nullptr, !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_FLOAT_EQ(zone.get_radius(), 0.00001f);
        }
        // The box holds every shape whole: a sphere by its radius, a box by its corners.
        vec3f lo{7.0f, 7.0f, 7.0f}, hi{7.0f, 7.0f, 7.0f};
        // Both corners start at 7 so that a write can be seen: when the call returns false for an
        // empty zone, they must still hold that value.
        ASSERT_EQ(zone.bounding_box(lo, hi), !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_EQ(lo.x, 7.0f) << "nothing written without shapes";
            EXPECT_EQ(hi.z, 7.0f);
        }
        // The bounds must reach at least as far as each shape, with a small tolerance. In the
        // "list" case the sphere at y 1 with radius 0.5 needs hi.y of 1.5 or more, and the box at
        // x 3 with half size 1 needs hi.x of 4 or more.
        for (const zone_shape& s : c.expected) {
            const bool ball = s.type == zone_shape_sphere;
            const vec3f at = ball ? s.extent : vec3f{s.pose[3][0], s.pose[3][1], s.pose[3][2]};
            // The half size is laid straight along the axes, which suits the cases here because
            // box() sets no rotation. A case with a turned box would need its corners worked out.
            const vec3f half = ball ? vec3f{s.radius, s.radius, s.radius} : s.extent;
            EXPECT_LE(lo.x, at.x - half.x + 1e-4f);
            EXPECT_LE(lo.y, at.y - half.y + 1e-4f);
            EXPECT_LE(lo.z, at.z - half.z + 1e-4f);
            EXPECT_GE(hi.x, at.x + half.x - 1e-4f);
            EXPECT_GE(hi.y, at.y + half.y - 1e-4f);
            EXPECT_GE(hi.z, at.z + half.z - 1e-4f);
        }
        // The checks above would also accept bounds that are far too large. With a single box the
        // exact width is known, so it is pinned: half size 1 gives a width of 2.
        if (c.expected.size() == 1 && c.expected[0].type == zone_shape_box) {
            EXPECT_FLOAT_EQ(hi.x - lo.x, 2.0f * c.expected[0].extent.x) << "no larger than the one box";
        }

        const std::vector<uint8_t> written = saved_config(zone, keyed);
        entity_ptr again = this->zone();
        cform_zone& second = static_cast<cform_zone&>(*again);
        // Always read as version 2, even when the case began as version 1, because the zone writes
        // the list form whatever it was loaded from.
        ASSERT_TRUE(load(second, written, 2, &mismatches));
        EXPECT_EQ(mismatches, 0u);
        u_vector<zone_shape> reread;
        second.copy_shapes(reread);
        ASSERT_EQ(reread.size(), c.expected.size());
        for (uint32_t i = 0; i < reread.size(); ++i)
            expect_same_shape(reread[i], c.expected[i]);
        // Comparing the bytes also covers what copy_shapes does not return, such as the label, the
        // flags, the material and the mode.
        EXPECT_EQ(saved_config(second, keyed), written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    zones, zone_shapes,
    ::testing::Values(shape_case{"firstSphere",
                                 1,
                                 [](archive_stream& w) {
                                     // The box size of 5 must leave no trace: the result is a
                                     // sphere of radius 2 at the zone's origin.
                                     write_old_shape(w, "sphere", 2.0f, {5, 5, 5});
                                 },
                                 {sphere({0, 0, 0}, 2.0f)}},
                      shape_case{"firstBox",
                                 1,
                                 [](archive_stream& w) {
                                     // The size is halved on reading, so {2, 4, 6} becomes {1, 2,
                                     // 3}, and the radius of 7 is ignored.
                                     write_old_shape(w, "box", 7.0f, {2, 4, 6});
                                 },
                                 {box({0, 0, 0}, {1, 2, 3})}},
                      shape_case{"list",
                                 2,
                                 [](archive_stream& w) {
                                     write_shapes(w, {sphere({0, 1, 0}, 0.5f), box({3, 0, 0}, {1, 1, 2})});
                                 },
                                 {sphere({0, 1, 0}, 0.5f), box({3, 0, 0}, {1, 1, 2})}},
                      shape_case{"noShapes", 2, [](archive_stream& w) { write_shapes(w, {}); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last four members are expectations. logged stands for two things at once: one line about the
// unknown material, and the default material in place of "metal".
struct tail_case {
    const char* name;
    uint8_t flags0;
    const char* material;
    uint8_t mode;
    bool active, flag1, dynamic, logged;
};

class zone_tail : public zone_fixture, public ::testing::WithParamInterface<tail_case> {};

// The flags switch the form, the step material resolves through the material table (an unknown
// one falls back to the default material with one log line) and mode 2 makes the form dynamic.
TEST_P(zone_tail, setsTheZoneWordAndTheForm) {
    const tail_case& c = GetParam();
    entity_ptr z = zone();
    cform_zone& zone = static_cast<cform_zone&>(*z);
    // The single unit sphere is there so that the zone gets a form at all. Without it form() would
    // be null and the dynamic and ray checks would have nothing to look at.
    const body_fn body = [&](archive_stream& w) {
        w.write_stringz(0, "label", "z");
        ref_ptr<archive_array> a = w.open_inline_array(0, "shapes", "shape_%02d", 1);
        w.write_section(0, "shape_00");
        w.write_u32(0, "type", zone_shape_sphere);
        w.write_section(0, "sphere");
        w.write_vec3f(0, "center", {0, 0, 0});
        w.write_fp32(0, "radius", 1.0f);
        write_tail(w, c.flags0, c.material, c.mode);
    };
    ASSERT_TRUE(load(zone, config_bytes(zone, true, body), 2));
    ASSERT_NE(zone.form(), nullptr);
    // Bit 0 of the written flags ends up as the active bit of the zone word and bit 1 as flag1.
    // Only the first also decides whether rays can hit the form.
    EXPECT_EQ((zone.zone_word & zone_word_active) != 0, c.active);
    EXPECT_EQ((zone.zone_word & zone_word_flag1) != 0, c.flag1);
    EXPECT_EQ(zone.form()->is_ray_testable(), c.active);
    EXPECT_EQ(zone.dynamic_mode(), uint32_t(c.mode));
    EXPECT_EQ(zone.form()->is_dynamic(), c.dynamic);
    EXPECT_EQ(zone.step_material(), c.logged ? default_index : metal_index);
    const std::string line = std::string("!!G: Cannot find obstacle's step material [") + c.material +
                             "], default material usage..";
    EXPECT_EQ(logged(line), c.logged ? 1 : 0);

    // Mode 1 follows its parent's bone only while it hangs on one; the other modes keep their form.
    zone.after_attach_bone(nullptr, 0);
    // After the attach, mode 0 is still static, mode 1 has become dynamic and mode 2 was dynamic
    // already. The detach then takes only mode 1 back to static.
    EXPECT_EQ(zone.form()->is_dynamic(), c.mode != 0);
    zone.after_detach_bone(nullptr, 0);
    EXPECT_EQ(zone.form()->is_dynamic(), c.mode == 2);
}

INSTANTIATE_TEST_SUITE_P(
    zones, zone_tail,
    ::testing::Values(tail_case{"activeStatic", 1, "metal", 0, true, false, false, false},
                      tail_case{"unknownMaterial", 2, "mud", 2, false, true, true, true},
                      tail_case{"dynamicOnBones", 3, "metal", 1, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The type picks which section the loader looks for, and the line is the exact message expected
// when that section is not there.
struct damaged_shape_case {
    uint32_t type;
    const char* line;
};

class damaged_zone_shape : public zone_fixture, public ::testing::WithParamInterface<damaged_shape_case> {};

// A shape record that ends after its type has no shape: the load fails and names the zone and the
// section, in both archive forms.
TEST_P(damaged_zone_shape, failsTheLoadAndNamesTheMissingSection) {
    for (bool keyed : {false, true}) {
        entity_ptr z = zone();
        // The name has to be set before the load, because the message quotes it.
        z->name = "gate";
        const body_fn body = [&](archive_stream& w) {
            w.write_stringz(0, "label", "z");
            ref_ptr<archive_array> a = w.open_inline_array(0, "shapes", "shape_%02d", 1);
            w.write_section(0, "shape_00");
            w.write_u32(0, "type", GetParam().type);
        };
        // Cleared on each pass, so the count of 1 below covers this load alone. Otherwise the
        // second pass would also count the line from the first.
        log.clear();
        EXPECT_FALSE(load(*z, config_bytes(*z, keyed, body), 2)) << keyed;
        EXPECT_EQ(logged(GetParam().line), 1) << keyed;
        EXPECT_EQ(static_cast<cform_zone&>(*z).form(), nullptr) << keyed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    zones, damaged_zone_shape,
    ::testing::Values(damaged_shape_case{zone_shape_box, "!G zone [gate]: shape 0 has no \"box\" section"},
                      damaged_shape_case{zone_shape_sphere,
                                         "!G zone [gate]: shape 0 has no \"sphere\" section"}));

// The saved state carries the form's flags; a save made with a form reads over a zone without
// one and leaves what follows in its place.
TEST_F(zone_fixture, savedStateCarriesTheFormFlags) {
    // Zone a is the source, b has a form to receive the flags, and bare has none. For bare the
    // point is only that the form's part of the state is still read past correctly.
    entity_ptr a = zone(), b = zone(), bare = zone();
    const body_fn shaped = [](archive_stream& w) { write_shapes(w, {sphere({0, 0, 0}, 1.0f)}); };
    const body_fn empty = [](archive_stream& w) { write_shapes(w, {}); };
    ASSERT_TRUE(load(*a, config_bytes(*a, true, shaped), 2));
    ASSERT_TRUE(load(*b, config_bytes(*b, true, shaped), 2));
    ASSERT_TRUE(load(*bare, config_bytes(*bare, true, empty), 2));
    // Both flags are changed after loading, so they differ from what the configuration gave. If b
    // shows them later, they can only have come through the saved state.
    static_cast<cform_zone&>(*a).form()->setup_as_dynamic(true);
    static_cast<cform_zone&>(*a).form()->set_obstacle(true);

    const std::vector<uint8_t> state =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            a->save_state(w);
            // A marker placed right behind the zone's state. If a target read too much or too
            // little, this value would not come back as 77 or the key count would rise.
            w.write_u32(0, "after", 77);
        });
    for (uobject* target : {b.get(), bare.get()}) {
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        ASSERT_TRUE(target->load_state(*r, 30));
        uint32_t after = 0;
        EXPECT_TRUE(r->read_u32(0, "after", after));
        EXPECT_EQ(after, 77u);
        EXPECT_EQ(r->key_mismatches(), 0u);
    }
    EXPECT_TRUE(static_cast<cform_zone&>(*b).form()->is_dynamic());
    EXPECT_TRUE(static_cast<cform_zone&>(*b).form()->is_obstacle());

    // Configured again without shapes, the zone keeps no form of the old ones.
    ASSERT_TRUE(load(*b, config_bytes(*b, true, empty), 2));
    // Loading again must drop the old form and controller, not just skip making new ones. Zone b
    // had both from its first configuration.
    EXPECT_EQ(static_cast<cform_zone&>(*b).form(), nullptr);
    EXPECT_EQ(b->controller.get(), nullptr);
}

// Names find their material by handle; a name given twice finds the later material, and both stay.
TEST(game_mtl_library, findsMaterialsByName) {
    game_mtl_library lib;
    game_mtl m;
    m.name = "stone";
    // Handles are given out in the order of adding, so the three calls return 0, 1 and 2. The same
    // local material is changed and added again, which means the second "stone" also has the
    // damage factor of 0.5.
    EXPECT_EQ(lib.add(m), 0);
    m.name = "wood";
    m.cl_dmg_factor = 0.5f;
    EXPECT_EQ(lib.add(m), 1);
    m.name = "stone";
    EXPECT_EQ(lib.add(m), 2);
    EXPECT_EQ(lib.find(str_shared("wood")), 1);
    EXPECT_FLOAT_EQ(lib.material_at(1)->cl_dmg_factor, 0.5f);
    // The earlier "stone" keeps handle 0 and still counts, giving three materials in all, but a
    // search by name now returns 2.
    EXPECT_EQ(lib.find(str_shared("stone")), 2);
    EXPECT_EQ(lib.material_count(), 3u);
    EXPECT_EQ(lib.find(str_shared("glass")), game_mtl_none);
    EXPECT_EQ(lib.find(str_shared()), game_mtl_none);
    m.name = str_shared();
    // A material without a name is refused and takes no slot, which is why index 3 has nothing in
    // it afterwards.
    EXPECT_EQ(lib.add(m), game_mtl_none);
    EXPECT_EQ(lib.material_at(3), nullptr);
    lib.clear();
    EXPECT_EQ(lib.find(str_shared("wood")), game_mtl_none);
}

// ---- interest records ----------------------------------------------------------------------------

void write_interest(archive_stream& w, uint16_t lo, uint16_t hi, float speed, float distance) {
    // The type of 4 and the duration of 1500 are fixed here and checked as the same numbers in the
    // record test. The order matters to the damaged-record test, which stops after the two
    // importance bounds.
    w.write_section(0, "interest");
    w.write_u16(0, "min_importance", lo);
    w.write_u16(0, "max_importance", hi);
    w.write_u8(0, "interest_type", 4);
    w.write_u16(0, "duration", 1500);
    w.write_fp32(0, "speed", speed);
    w.write_fp32(0, "distance", distance);
}

// lo, hi, speed and distance are what goes into the archive; the want_ members are the stored,
// quantised values, and speed_value is the speed decoded again. The expected speeds fit 0.001 +
// stored * 19.999 / 65535, so a stored 1635 decodes to 0.49995.
struct interest_case {
    const char* name;
    uint16_t lo, hi;
    float speed, distance;
    uint16_t want_lo, want_hi, want_speed;
    uint8_t want_distance;
    float speed_value;
};

class interest_records : public ::testing::TestWithParam<interest_case> {};

// Bounds are raised to a usable range, the importance falls inside it, speed and distance are
// quantised; saving writes the decoded values, which read back into the same record.
TEST_P(interest_records, clampQuantiseAndPickTheImportance) {
    const interest_case& c = GetParam();
    const test_support::random_sequence_scope sequence(1);
    // Several seeds are tried because the importance is picked during the load. Each seed must
    // give a value inside the bounds, and no particular value is expected.
    for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
        engine_random_seed(seed);
        const std::vector<uint8_t> written =
            test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
                write_interest(w, c.lo, c.hi, c.speed, c.distance);
            });
        interest_params p;
        ref_ptr<archive_stream> r = test_support::archive_reader(written);
        ASSERT_TRUE(p.load(*r, "probe"));
        EXPECT_EQ(p.min_importance, c.want_lo);
        EXPECT_EQ(p.max_importance, c.want_hi);
        // The range includes the lower bound and leaves out the upper one. With bounds 1 and 2 the
        // only importance possible is 1, which is why the upper bound has to be at least one above
        // the lower.
        EXPECT_GE(p.importance, c.want_lo);
        EXPECT_LT(p.importance, c.want_hi);
        EXPECT_EQ(p.speed, c.want_speed);
        EXPECT_EQ(p.distance, c.want_distance);
        EXPECT_NEAR(p.speed_value(), c.speed_value, 1e-4f);
        EXPECT_EQ(p.interest_type, 4);
        EXPECT_EQ(p.duration, 1500);

        // The record writes decoded floats, not the stored integers, so this second trip shows
        // that quantising a decoded value gives the same integer again and does not drift. The
        // importance is left out of the comparison.
        const std::vector<uint8_t> again =
            test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { p.save(w); });
        interest_params q;
        ref_ptr<archive_stream> r2 = test_support::archive_reader(again);
        ASSERT_TRUE(q.load(*r2, "probe"));
        EXPECT_EQ(r2->key_mismatches(), 0u);
        EXPECT_EQ(q.speed, p.speed);
        EXPECT_EQ(q.distance, p.distance);
        EXPECT_EQ(q.min_importance, p.min_importance);
        EXPECT_EQ(q.max_importance, p.max_importance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    interest, interest_records,
    ::testing::Values(interest_case{"zeroBounds", 0, 0, 25.0f, 1.0f, 1, 2, 65532, 255, 19.999f},
                      interest_case{"stillSpeed", 0, 0, 0.0f, 0.0f, 1, 2, 3, 0, 0.0019155f},
                      interest_case{"range", 10, 13, 0.5f, 0.5f, 10, 13, 1635, 127, 0.49995f},
                      interest_case{"upperBoundBelowLower", 9, 3, 1.0f, 0.5f, 9, 10, 3274, 127, 1.0001f},
                      interest_case{"topBounds", 65535, 65535, NAN, NAN, 65534, 65535, 3, 0, 0.0019155f}),
    [](const auto& info) { return std::string(info.param.name); });

// The speed alone differs between the cases; the bounds, the distance and the rest of the record
// stay the same.
struct loud_case {
    float speed;
    bool loud;
};

class interest_point_loudness : public game_test::factory_fixture,
                                public ::testing::WithParamInterface<loud_case> {};

// An interest point is loud only when its record is active; it rests from its first update on.
TEST_P(interest_point_loudness, followsTheSpeedOfItsRecord) {
    entity_ptr o(create_entity(make_clsid("O_INTEREST")));
    ASSERT_NE(o, nullptr);
    const float speed = GetParam().speed;
    ASSERT_TRUE(load(
        *o, config_bytes(*o, true, [&](archive_stream& w) { write_interest(w, 1, 5, speed, 0.5f); }), 30));
    // Loudness shows in two places that must agree: the bit in the spatial flags and the answer of
    // is_loud().
    EXPECT_EQ((o->spatial_flags() & spatial_loudness) != 0, GetParam().loud);
    // The entity hands out the address of its own record, not a copy, so the pointer is good only
    // as long as the entity lives.
    EXPECT_EQ(o->get_interest_record(), &static_cast<interest_point&>(*o).interest);
    EXPECT_EQ(o->is_loud(), GetParam().loud) << "a loud point answers so to the AI";
    // The request for timed updates is switched on by hand first, so that the 0 checked after
    // update_post shows that the call cleared it.
    o->wants_timed_updates = 1;
    o->update_post(16);
    EXPECT_EQ(o->rest_counter(), 7u);
    EXPECT_EQ(o->wants_timed_updates, 0);
}

INSTANTIATE_TEST_SUITE_P(interest, interest_point_loudness,
                         ::testing::Values(loud_case{0.05f, false}, loud_case{0.5f, true}));

// The body is what follows the base part: nothing at all, or a section that stops early. The line
// must match the log exactly, including the entity's name.
struct damaged_interest_case {
    const char* name;
    body_fn body;
    const char* line;
};

class damaged_interest : public game_test::factory_fixture,
                         public ::testing::WithParamInterface<damaged_interest_case> {};

// A record that is missing or ends early fails the interest point's load with a line that names
// the entity and the first value it lacks.
TEST_P(damaged_interest, failsTheLoadWithTheEntityAndTheValue) {
    for (bool keyed : {false, true}) {
        entity_ptr o(create_entity(make_clsid("O_INTEREST")));
        ASSERT_NE(o, nullptr);
        o->name = "watcher";
        log.clear();
        EXPECT_FALSE(load(*o, config_bytes(*o, keyed, GetParam().body), 30)) << keyed;
        EXPECT_EQ(logged(GetParam().line), 1) << keyed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    interest, damaged_interest,
    ::testing::Values(damaged_interest_case{"noSection", [](archive_stream&) {},
                                            "!G interest [watcher]: no \"interest\" section"},
                      damaged_interest_case{"endsEarly",
                                            [](archive_stream& w) {
                                                // The section stops after two values, so the
                                                // interest type is the first one that cannot be
                                                // read, and it is the one the message must name.
                                                w.write_section(0, "interest");
                                                w.write_u16(0, "min_importance", 1);
                                                w.write_u16(0, "max_importance", 5);
                                            },
                                            "!G interest [watcher]: its \"interest\" section has no "
                                            "readable \"interest_type\""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A water zone's reports answer its water, whose surface is the top of its first shape when that is
// a box, else the zone's own height; a zone without shapes has its surface at 0.
TEST_F(zone_fixture, aWaterZonesReportsAnswerTheTopOfItsFirstBoxAsItsSurface) {
    // The expected top is the zone's height plus the y of the first box plus its half height. The
    // first case gives 10 + 1 + 0.5 = 11.5 and the second 10 - 1 + 0.5 = 9.5, though its other box
    // reaches 17. In the third a sphere comes first, so the height of 5 stands alone, and the last
    // has no shapes and gives 0 despite its height of 10.
    struct {
        std::vector<zone_shape> shapes;
        float height, top;
    } cases[] = {
        {{box({0, 1, 0}, {2, 0.5f, 2})}, 10.0f, 11.5f},
        {{box({0, -1, 0}, {2, 0.5f, 2}), box({3, 4, 0}, {1, 3, 1})}, 10.0f, 9.5f},
        {{sphere({0, 0, 0}, 1.0f), box({3, -1, 0}, {1, 3, 1})}, 5.0f, 5.0f},
        {{}, 10.0f, 0.0f},
    };
    for (const auto& c : cases) {
        entity_ptr z(create_entity(make_clsid("O_WATERZONE")));
        ASSERT_NE(z, nullptr);
        waterzone* water = uobject_cast<waterzone>(z.get());
        ASSERT_NE(water, nullptr);
        matrix m = matrix::identity();
        // Row 3 holds the translation, and column 1 is y, the axis on which the surface height is
        // measured.
        m.m[3][1] = c.height;
        z->set_transform(m, 0);
        ASSERT_TRUE(
            load(*z, config_bytes(*z, false, [&](archive_stream& w) { write_shapes(w, c.shapes); }), 2));
        // The same object that receives the zone's physics reports also leads to the water, so the
        // surface is checked both through it and on the zone itself; the two must agree.
        physics_owner* reports = water->trigger_events();
        ASSERT_NE(reports, nullptr);
        ASSERT_NE(reports->water_zone(), nullptr);
        EXPECT_FLOAT_EQ(reports->water_zone()->surface_height(), c.top) << c.shapes.size();
        EXPECT_FLOAT_EQ(water->water_level(), c.top);
    }
    entity_ptr plain = zone();
    physics_owner* reports = static_cast<base_zone&>(*plain).trigger_events();
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(reports->water_zone(), nullptr) << "a plain zone has no water";
}

} // namespace

namespace {

// The water's look after the zone's own keys, as the level writes it ("density" as stored).
void write_look(archive_stream& w, float density, const char* material) {
    w.write_stringz(0, "texture", "water\\pond"); // plain text is taken as well as the tag
    w.write_tagged_string(0, "mask", archive_string_kind::texture, str_shared("water\\pond_mask"));
    w.write_angle(0, "angle", 0.5f);
    w.write_color_vec4f(0, "color", vec4f{0.1f, 0.2f, 0.3f, 1.0f});
    w.write_fp32(0, "opacity_near", 0.4f);
    w.write_fp32(0, "opacity_far", 0.9f);
    w.write_fp32(0, "cubemap_opacity", 0.2f);
    w.write_fp32(0, "transparency_depth", 1.5f);
    w.write_fp32(0, "fresnel", 0.6f);
    w.write_fp32(0, "density", density);
    // Each of these gets its position as its value, from 1 for "tile_x" to 8 for "rdist_lim". As
    // all the values differ, two keys read in the wrong order would show up.
    const char* const fractions[] = {
        "tile_x",   "tile_y",   "speed", "bump_intensity", "distort_intensity", "distort_distant_fade",
        "farplane", "rdist_lim"};
    for (size_t i = 0; i < std::size(fractions); ++i)
        w.write_fp32(0, fractions[i], float(i + 1));
    w.write_bool(0, "reflectgeom", true);
    w.write_bool(0, "reflectplayer", false);
    w.write_bool(0, "sunshadow", true);
    w.write_bool(0, "envlit", false);
    w.write_tagged_string(0, "material", archive_string_kind::material, str_shared(material));
}

// Returns an empty pointer when the entity cannot be made or its load fails, so callers check the
// pointer before using it. A null look leaves the bytes ending after the zone's own keys.
entity_ptr water_zone(const std::vector<zone_shape>& shapes, const body_fn& look, bool keyed = false,
                      uint16_t version = 20) {
    entity_ptr z(create_entity(make_clsid("O_WATERZONE")));
    if (!z) return z;
    const bool ok = load(*z,
                         config_bytes(*z, keyed,
                                      [&](archive_stream& w) {
                                          write_shapes(w, shapes);
                                          if (look) look(w);
                                      }),
                         version);
    return ok ? std::move(z) : entity_ptr();
}

// From version 20 the file holds how dense the water is and the look its transparency; older
// files hold the transparency itself. The writer stores the density again, so a written zone reads
// back with the same look, keyed or plain; a zone written without a look keeps clear water.
TEST_F(zone_fixture, aWaterZonesLookReadsByVersionAndWritesItsDensityBack) {
    // The stored density is 0.3 in every case. From version 20 on it is turned into 1 - 0.3 = 0.7,
    // while version 19 takes it as it is.
    const struct {
        uint16_t version;
        bool keyed;
        float transparency;
    } cases[] = {{20, false, 0.7f}, {20, true, 0.7f}, {21, false, 0.7f}, {19, false, 0.3f}, {19, true, 0.3f}};
    for (const auto& c : cases) {
        entity_ptr z = water_zone(
            {box({0, 0.5f, 0}, {2, 0.5f, 2})}, [](archive_stream& w) { write_look(w, 0.3f, "metal"); },
            c.keyed, c.version);
        ASSERT_NE(z, nullptr) << c.version;
        const waterzone& water = *uobject_cast<waterzone>(z.get());
        const water_params& p = water.surface;
        // In memory the member named density holds the transparency. Code that uses it has to
        // treat a higher value as clearer water.
        EXPECT_NEAR(p.density, c.transparency, 1e-6f) << c.version;
        EXPECT_STREQ(p.texture.c_str(), "water\\pond");
        EXPECT_STREQ(p.mask.c_str(), "water\\pond_mask");
        EXPECT_FLOAT_EQ(p.color.z, 0.3f);
        EXPECT_FLOAT_EQ(p.opacity_near, 0.4f);
        EXPECT_FLOAT_EQ(p.transparency_depth, 1.5f);
        EXPECT_FLOAT_EQ(p.tile_x, 1.0f);
        EXPECT_FLOAT_EQ(p.rdist_lim, 8.0f);
        EXPECT_EQ(p.reflect_geometry, 1u);
        EXPECT_EQ(p.sun_shadow, 1u);
        EXPECT_EQ(p.env_lit, 0u);
        EXPECT_EQ(water.material, metal_index);
        // Written and read again as a version-20 file: the same look.
        entity_ptr back(create_entity(make_clsid("O_WATERZONE")));
        // A zone first read as version 19 is written in the newer form too: its 0.3 goes out as
        // 0.7 and comes back as 1 - 0.7 = 0.3. Reading these bytes as version 19 would give the
        // wrong look.
        ASSERT_TRUE(load(*back, saved_config(*z, c.keyed), 20));
        const waterzone& again = *uobject_cast<waterzone>(back.get());
        EXPECT_NEAR(again.surface.density, c.transparency, 1e-6f) << "density written as 1 - transparency";
        EXPECT_FLOAT_EQ(again.surface.angle, p.angle);
        EXPECT_FLOAT_EQ(again.surface.distort_distant_fade, p.distort_distant_fade);
        EXPECT_STREQ(again.surface.texture.c_str(), "water\\pond");
        EXPECT_EQ(again.material, metal_index);
    }
    entity_ptr unknown =
        water_zone({box({0, 0, 0}, {1, 1, 1})}, [](archive_stream& w) { write_look(w, 0.5f, "mud"); });
    ASSERT_NE(unknown, nullptr);
    // This differs from the step material of a plain zone, which falls back to the default
    // material when the name is unknown.
    EXPECT_EQ(uobject_cast<waterzone>(unknown.get())->material, game_mtl_none)
        << "a material the table lacks";
    entity_ptr clear = water_zone({box({0, 0, 0}, {1, 1, 1})}, nullptr);
    ASSERT_NE(clear, nullptr);
    EXPECT_FLOAT_EQ(uobject_cast<waterzone>(clear.get())->surface.opacity_near, 0.0f);
    // Cut short inside the look: refused.
    entity_ptr cut(create_entity(make_clsid("O_WATERZONE")));
    const std::vector<uint8_t> whole = config_bytes(*cut, false, [](archive_stream& w) {
        write_shapes(w, {box({0, 0, 0}, {1, 1, 1})});
        write_look(w, 0.5f, "metal");
    });
    const std::vector<uint8_t> short_bytes(whole.begin(), whole.end() - 12);
    EXPECT_FALSE(load(*cut, short_bytes, 20));
}

// The surface is the top of the first box; a zone whose first shape is no box (or that has none)
// is told on the development sink, once per configuration.
TEST_F(zone_fixture, aWaterZoneWithoutABoxFirstIsToldOnTheDevelopmentSink) {
    // The third case does contain a box, but in second place, and must still be reported. An extra
    // shape after a leading box does not matter.
    const struct {
        std::vector<zone_shape> shapes;
        bool told;
    } cases[] = {
        {{box({0, 0, 0}, {1, 1, 1})}, false},
        {{box({0, 0, 0}, {1, 1, 1}), sphere({0, 0, 0}, 1)}, false},
        {{sphere({0, 0, 0}, 1), box({0, 0, 0}, {1, 1, 1})}, true},
        {{}, true},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, made before the load that may write the line, so a message
        // from one case cannot count for the next.
        test_support::debug_msg_recorder sink;
        entity_ptr z(create_entity(make_clsid("O_WATERZONE")));
        z->name = str_shared("pool");
        ASSERT_TRUE(
            load(*z, config_bytes(*z, false, [&](archive_stream& w) { write_shapes(w, c.shapes); }), 20));
        EXPECT_EQ(sink.has_line("!!G waterzone [pool] must have at least one box shape! Water effect can be "
                                "incorrect.."),
                  c.told)
            << c.shapes.size();
    }
}

// The look blend: fractions mixed by u, the switches the second zone's from the middle on, the
// names and the angle untouched.
TEST(water_look, aBlendMixesTheFractionsAndTakesTheSwitchesFromTheNearerZone) {
    water_params a, b;
    a.color = {0, 0, 0, 0};
    b.color = {1, 2, 3, 4};
    a.opacity_near = 0.2f;
    b.opacity_near = 0.6f;
    a.transparency_depth = 1.0f;
    b.transparency_depth = 3.0f;
    // Only the second zone has these switches on; the first keeps its defaults, which the cases
    // expect to read as 0. The angle and texture of the second zone are set as well, to show that
    // neither gets into the result.
    b.reflect_geometry = b.env_lit = 1;
    b.angle = 2.0f;
    b.texture = str_shared("b");
    // Each fraction is a + (b - a) * u. At 0.25 the opacity is 0.2 + 0.4 * 0.25 = 0.3 and the
    // depth 1 + 2 * 0.25 = 1.5. The switches do not mix: they are still 0 at 0.25 and already 1 at
    // exactly 0.5.
    const struct {
        float u;
        float red, opacity, depth;
        uint8_t switches;
    } cases[] = {{0.0f, 0, 0.2f, 1, 0},
                 {0.25f, 0.25f, 0.3f, 1.5f, 0},
                 {0.5f, 0.5f, 0.4f, 2, 1},
                 {1.0f, 1, 0.6f, 3, 1}};
    for (const auto& c : cases) {
        water_params out;
        // The target starts with an angle and a texture of its own that match neither source, so
        // any write to them would be noticed.
        out.angle = 7.0f;
        out.texture = str_shared("own");
        waterzone::mix_looks(a, b, c.u, out);
        EXPECT_FLOAT_EQ(out.color.x, c.red) << c.u;
        EXPECT_FLOAT_EQ(out.color.w, 4 * c.u);
        EXPECT_FLOAT_EQ(out.opacity_near, c.opacity) << c.u;
        EXPECT_FLOAT_EQ(out.transparency_depth, c.depth) << c.u;
        EXPECT_EQ(out.reflect_geometry, c.switches) << c.u;
        EXPECT_EQ(out.env_lit, c.switches) << c.u;
        EXPECT_FLOAT_EQ(out.angle, 7.0f);
        EXPECT_STREQ(out.texture.c_str(), "own");
    }
}

// A move glides the zone from where it stood; the state holds what is left of it, so a load goes
// on from there. An idle zone saves no time and its load starts nothing; a move of no time never
// places the zone.
TEST_F(zone_fixture, aWaterZonesMoveGlidesSavesWhatIsLeftAndAnIdleZoneRestartsNothing) {
    // The game clock is global, so it is kept here and put back at the end. The test then sets it
    // by hand, which makes every position below exact.
    const uint32_t clock_before = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 50000;
    const auto y_of = [](uobject& o) {
        matrix m;
        o.get_xform(m);
        return m.m[3][1];
    };
    const auto save = [](uobject& o) {
        return test_support::archive_bytes(0, [&](archive_stream& w) { o.save_state(w); });
    };
    entity_ptr z = water_zone({box({0, 0.5f, 0}, {2, 0.5f, 2})}, nullptr);
    ASSERT_NE(z, nullptr);
    waterzone& water = *uobject_cast<waterzone>(z.get());
    // Bit 0x100 of the update mask is set while a move runs and clear otherwise; it is checked
    // before, during and after the move.
    EXPECT_EQ(water.update_mask(0) & 0x100u, 0u) << "idle";
    {
        // Idle: the time saved is 0 and a load of it starts no move.
        entity_ptr back = water_zone({box({0, 0.5f, 0}, {2, 0.5f, 2})}, nullptr);
        const std::vector<uint8_t> state = save(*z);
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        ASSERT_TRUE(back->load_state(*r, 20));
        EXPECT_EQ(uobject_cast<waterzone>(back.get())->duration, 0u);
    }
    water.move_by(vec3f{0, 2, 0}, 1000);
    EXPECT_NE(water.update_mask(0) & 0x100u, 0u) << "moving";
    matrix m = matrix::identity();
    // The move goes up 2 in 1000 ms, so after 250 ms y is 0.5 with 750 ms left. The surface lies 1
    // above the zone, from the box centre at 0.5 plus the half height of 0.5. Past the end, at
    // 1001 and 1500, the zone stays at 2 with nothing left.
    const struct {
        uint32_t at;
        float y, top;
        uint32_t left;
    } steps[] = {
        {250, 0.5f, 1.5f, 750}, {500, 1.0f, 2.0f, 500}, {1001, 2.0f, 3.0f, 0}, {1500, 2.0f, 3.0f, 0}};
    for (const auto& s : steps) {
        g_engine.timer.game_ms = 50000 + s.at;
        // The step passed in stays 16 while the clock jumps by hundreds of milliseconds, so the
        // expected positions hold only if progress is taken from the game clock.
        water.update(16, m);
        EXPECT_NEAR(y_of(*z), s.y, 1e-5f) << s.at;
        EXPECT_NEAR(water.water_level(), s.top, 1e-5f) << "the surface goes with it, " << s.at;
        // What a load of the state does: the rest of the move from where the zone was saved.
        entity_ptr back = water_zone({box({0, 0.5f, 0}, {2, 0.5f, 2})}, nullptr);
        // The second zone is put at the saved height by hand before the state is loaded, so that
        // what is left of the move starts from the right place.
        back->set_transform(
            [&] {
                matrix at = matrix::identity();
                at.m[3][1] = s.y;
                return at;
            }(),
            0);
        const std::vector<uint8_t> state = save(*z);
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        ASSERT_TRUE(back->load_state(*r, 20)) << s.at;
        waterzone& loaded = *uobject_cast<waterzone>(back.get());
        EXPECT_EQ(loaded.duration, s.left) << s.at;
        if (s.left) {
            // The end point is kept as a fixed position: it is 2 however far the zone had come
            // when it was saved. It is checked only while some time is left.
            EXPECT_NEAR(loaded.move_to.y, 2.0f, 1e-5f) << s.at;
        }
    }
    EXPECT_EQ(water.update_mask(0) & 0x100u, 0u) << "the move is over";
    // No time: the move is set, the zone is never placed by its update.
    water.move_by(vec3f{0, 5, 0}, 0);
    g_engine.timer.game_ms += 100;
    water.update(16, m);
    EXPECT_NEAR(y_of(*z), 2.0f, 1e-5f);
    g_engine.timer.game_ms = clock_before;
}

} // namespace

namespace {

// The renderer a surface is handed to: every point lies in sector 3.
struct one_sector_render : crender {
    uint16_t sector_at(const vec4f&) const override { return 3; }
};

// A look blend runs while the surface is handed over: mixed by the time passed, over at its end
// (then both sources go and the look stays); a blend of no time takes the second look at once, and
// a source that is no water zone runs no blend.
TEST_F(zone_fixture, aLookBlendMixesByTimeEndsOnTheSecondLookAndAZeroTimeTakesItAtOnce) {
    // The renderer below lives on the stack, so the global pointer must be set back before the
    // test returns or it would point at a dead object.
    crender* saved_render = g_render;
    one_sector_render render;
    g_render = &render;
    const uint32_t clock_before = g_engine.timer.game_ms;
    // The opacity is set straight on the loaded zone, as no look is written. It is the one value
    // by which the test tells the three zones apart. A failed load passes through as an empty
    // pointer, which the caller checks.
    const auto make_water = [](float opacity) {
        entity_ptr z = water_zone({box({0, 0, 0}, {1, 1, 1})}, nullptr);
        if (z) uobject_cast<waterzone>(z.get())->surface.opacity_near = opacity;
        return z;
    };
    entity_ptr a = make_water(0.2f), b = make_water(0.6f), c = make_water(0.0f);
    ASSERT_TRUE(a && b && c);
    waterzone& wc = *uobject_cast<waterzone>(c.get());
    // The opacity handed over runs from 0.2 to 0.6: at 250 of 1000 ms it is 0.2 + 0.4 * 0.25 =
    // 0.3. With a time of 0 the very first frame already has 0.6.
    const struct {
        uint32_t time;
        std::vector<std::pair<uint32_t, float>> frames; // ms after the start, opacity handed
    } blends[] = {
        {1000, {{0, 0.2f}, {250, 0.3f}, {500, 0.4f}, {1000, 0.6f}}},
        {0, {{0, 0.6f}}},
    };
    for (const auto& blend : blends) {
        g_engine.timer.game_ms = 20000;
        // The first blend leaves its final look in the zone, so the zone's own opacity is reset
        // before the next. Otherwise the 0.6 expected from the blend of no time could be a
        // leftover.
        wc.surface.opacity_near = 0.0f;
        wc.blend_look(a.get(), b.get(), blend.time);
        for (const auto& [at, opacity] : blend.frames) {
            g_engine.timer.game_ms = 20000 + at;
            water_surface_copy out;
            // The frame number goes up before each request, so no two requests in this test fall
            // in the same frame.
            ++g_engine.frame;
            ASSERT_TRUE(wc.water_surface(out));
            EXPECT_EQ(out.sector, 3u);
            EXPECT_NEAR(out.params.opacity_near, opacity, 1e-5f) << blend.time << " at " << at;
        }
        EXPECT_FALSE(wc.links[0].is_alive()) << "the blend is over, " << blend.time;
        // Over: the sources no longer reach the look.
        uobject_cast<waterzone>(b.get())->surface.opacity_near = 0.9f;
        water_surface_copy out;
        ++g_engine.frame;
        ASSERT_TRUE(wc.water_surface(out));
        EXPECT_NEAR(out.params.opacity_near, 0.6f, 1e-5f);
        // The second zone gets its opacity back because the next blend in the list ends on it
        // again.
        uobject_cast<waterzone>(b.get())->surface.opacity_near = 0.6f;
    }
    // A plain zone is no water: nothing blends.
    entity_ptr plain = zone();
    wc.surface.opacity_near = 0.1f;
    // A time of 0 would take the second look at once, so an opacity still at 0.1 shows that a
    // first source that is no water stops the blend altogether.
    wc.blend_look(plain.get(), b.get(), 0);
    water_surface_copy out;
    ++g_engine.frame;
    ASSERT_TRUE(wc.water_surface(out));
    EXPECT_NEAR(out.params.opacity_near, 0.1f, 1e-5f);
    EXPECT_FALSE(wc.links[0].is_alive());
    g_engine.timer.game_ms = clock_before;
    g_render = saved_render;
}

} // namespace
