#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <set>

#include "core/crc/crc32.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "testing/archive_bytes.h"

namespace {

matrix stretchy_placed(float yaw_deg, const vec3f& at, float scale = 1.0f) {
    const float a = yaw_deg * 3.14159265f / 180.0f;
    matrix m = matrix::identity();
    // Turned about +y: the forward axis (row 2) goes from +z towards +x.
    m.m[0][0] = std::cos(a) * scale, m.m[0][2] = -std::sin(a) * scale;
    m.m[1][1] = scale;
    m.m[2][0] = std::sin(a) * scale, m.m[2][2] = std::cos(a) * scale;
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    return m;
}

// The distance and the two angles the figure's graph reaches with, clamped to its reach.
TEST(stretchy_aim, takesTheObjectsDistanceAndDirectionInItsOwnFrameWithin70Degrees) {
    struct aim_case {
        const char* what;
        float yaw;
        vec3f at;
        float scale;
        vec3f object;
        float dist, yaw_deg, pitch_deg;
    } const cases[] = {
        {"straight ahead", 0, {0, 0, 0}, 1, {0, 0, 3}, 3.0f, 0.0f, 0.0f},
        {"a little to +x", 0, {0, 0, 0}, 1, {1, 0, 3}, std::sqrt(10.0f), -18.435f, 0.0f},
        {"far to +x", 0, {0, 0, 0}, 1, {5, 0, 0.1f}, std::sqrt(25.01f), -70.0f, 0.0f},
        {"far to -x", 0, {0, 0, 0}, 1, {-5, 0, 0.1f}, std::sqrt(25.01f), 70.0f, 0.0f},
        {"behind", 0, {0, 0, 0}, 1, {0, 0, -2}, 2.0f, -70.0f, 0.0f},
        {"above ahead", 0, {0, 0, 0}, 1, {0, 3, 3}, std::sqrt(18.0f), 0.0f, -45.0f},
        {"below ahead", 0, {0, 0, 0}, 1, {0, -1, 1}, std::sqrt(2.0f), 0.0f, 45.0f},
        {"straight above", 0, {0, 0, 0}, 1, {0, 2, 0}, 2.0f, 0.0f, -70.0f},
        {"ahead of a turned figure", 90, {5, 0, 5}, 1, {8, 0, 5}, 3.0f, 0.0f, 0.0f},
        {"beside a turned figure", 90, {5, 0, 5}, 1, {5, 0, 4}, 1.0f, -70.0f, 0.0f},
        {"ahead of a scaled figure", 30, {0, 0, 0}, 2, {1.5f, 0, 2.598076f}, 3.0f, 0.0f, 0.0f},
        {"on its own position", 30, {1, 0, 1}, 1, {1, 0, 1}, 0.0f, 0.0f, 0.0f},
        {"a flat frame", 0, {0, 0, 0}, 0, {2, 1, 3}, std::sqrt(14.0f), 0.0f, 0.0f},
    };
    for (const aim_case& c : cases) {
        float dist = -1.0f, yaw = -1.0f, pitch = -1.0f;
        stretchy_object::aim_at(stretchy_placed(c.yaw, c.at, c.scale), c.object, dist, yaw, pitch);
        EXPECT_NEAR(dist, c.dist, 1e-4f) << c.what;
        EXPECT_NEAR(yaw, c.yaw_deg, 0.02f) << c.what;
        EXPECT_NEAR(pitch, c.pitch_deg, 0.02f) << c.what;
        EXPECT_TRUE(std::isfinite(yaw) && std::isfinite(pitch)) << c.what;
    }
}

struct stretchy_test : game_test::factory_fixture {
    using holder = std::unique_ptr<uobject, game_test::entity_deleter>;
    holder make(const char* cls) { return holder(create_entity(make_clsid(cls))); }
    // A figure whose graph has the five parameters at 0-4 (without "motions_ex_id" unless
    // `variants`), its idle sequence 4 and its stretch 5.
    static void rig(stretchy_object& s, bool variants, uint8_t motion_coll) {
        s.anim_params.resize(5);
        for (uint16_t i = 0; i < 5; ++i)
            s.param_ids[i] = i;
        if (!variants) s.param_ids[4] = 0xFFFF;
        s.motion_coll = motion_coll;
        s.idle_sequence = 4;
        s.stretch_sequence = 5;
    }
};

// Handed an object the figure plays its stretch, without one its idle; the motion variant is the
// configured one when its graph has variants and it names one of 0-3, else drawn: among 4 with an
// object and no variants, among 8 otherwise.
TEST_F(stretchy_test, setObjectPlaysTheStretchOrTheIdleWithTheMotionVariantOfItsGraph) {
    holder o = make("STRETCHY_MAN"), n = make("NPC");
    ASSERT_NE(o, nullptr);
    ASSERT_NE(n, nullptr);
    stretchy_object* s = uobject_cast<stretchy_object>(o.get());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(uobject_cast<stretchy_object>(make("STRETCHY_HAND").get()), nullptr) << "the hand is one too";
    uobject_cast<base_npc>(n.get())->health = 100.0f;
    struct set_case {
        const char* what;
        bool variants;
        uint8_t motion_coll;
        bool with_object;
        int32_t seq;
        int fixed;     // the variant every time, or -1: drawn
        int draw_size; // the values a drawn variant takes (each seen over the draws)
    } const cases[] = {
        {"configured 2, an object", true, 2, true, 5, 2, 0},
        {"configured 2, none", true, 2, false, 4, 2, 0},
        {"configured 3, an object", true, 3, true, 5, 3, 0},
        {"configured 4, an object", true, 4, true, 5, -1, 8},
        {"no variants, an object", false, 255, true, 5, -1, 4},
        {"no variants, none", false, 255, false, 4, -1, 8},
    };
    for (const set_case& c : cases) {
        rig(*s, c.variants, c.motion_coll);
        std::set<int> seen;
        for (int i = 0; i < 200; ++i) {
            s->sequence.current_seq = -1;
            s->set_object(c.with_object ? n->get_self_ref() : weak_ref());
            EXPECT_EQ(s->sequence.current_seq, c.seq) << c.what;
            seen.insert(int(s->anim_params[3].as_fp32()));
        }
        EXPECT_EQ(s->object.is_alive(), c.with_object) << c.what;
        if (c.fixed >= 0) {
            EXPECT_EQ(seen, std::set<int>{c.fixed}) << c.what;
            continue;
        }
        EXPECT_EQ(int(seen.size()), c.draw_size) << c.what;
        EXPECT_EQ(*seen.begin(), 0) << c.what;
        EXPECT_EQ(*seen.rbegin(), c.draw_size - 1) << c.what;
    }
}

// Each update hands the graph where its live object is; a dead object feeds nothing more.
TEST_F(stretchy_test, theUpdateFeedsTheGraphWhileItsObjectLives) {
    holder o = make("STRETCHY_MAN"), n = make("NPC");
    stretchy_object* s = uobject_cast<stretchy_object>(o.get());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(n, nullptr);
    rig(*s, true, 0);
    s->world = stretchy_placed(0, {0, 0, 0});
    uobject_cast<base_npc>(n.get())->health = 100.0f;
    n->world = stretchy_placed(0, {0, 0, 4});
    s->set_object(n->get_self_ref());
    matrix m = s->world;
    s->update(16, m);
    EXPECT_FLOAT_EQ(s->anim_params[0].as_fp32(), 4.0f);
    EXPECT_NEAR(s->anim_params[1].as_fp32(), 0.0f, 1e-4f);
    n->world = stretchy_placed(0, {-6, 0, 0.5f});
    s->update(16, m);
    EXPECT_FLOAT_EQ(s->anim_params[1].as_fp32(), 70.0f) << "clamped to its reach";
    uobject_cast<base_npc>(n.get())->health = 0.0f;
    n->world = stretchy_placed(0, {0, 0, 9});
    s->update(16, m);
    EXPECT_NE(s->anim_params[0].as_fp32(), 9.0f) << "a dead object is not followed";
}

// The state ends with the object's entity id, 0xFFFF for none; a load of none drops the object.
TEST_F(stretchy_test, savesNoObjectAsNoneAndItsLoadDropsTheObject) {
    holder o = make("STRETCHY_MAN"), copy = make("STRETCHY_MAN"), n = make("NPC");
    stretchy_object* s = uobject_cast<stretchy_object>(o.get());
    stretchy_object* c = uobject_cast<stretchy_object>(copy.get());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(n, nullptr);
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { s->save_state(w); });
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[saved.size() - 2], 0xFF);
    EXPECT_EQ(saved[saved.size() - 1], 0xFF);
    c->object = n->get_self_ref();
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(c->load_state(*r, 30));
    EXPECT_FALSE(c->object.is_alive());
    // A state cut before the object's id is refused.
    std::vector<uint8_t> cut(saved.begin(), saved.end() - 1);
    ref_ptr<archive_stream> rc = test_support::archive_reader(cut);
    EXPECT_FALSE(c->load_state(*rc, 30));
}

} // namespace
