#include "physics/tests/u_character/cct_world.h"

namespace {

using cct_test::all_groups;

// The yard's shapes, in memory: a floor at y 0, a low kerb (0.3), a high ledge (1.0), a ceiling
// over one corner, stairs and a 50-degree ramp.
class move_world : public cct_test::cct_world {
  protected:
    void SetUp() override {
        cct_world::SetUp();
        mesh_builder m;
        m.box({0, -0.5f, 0}, {20, 0.5f, 20});   // floor
        m.box({3, 0.15f, 0}, {0.5f, 0.15f, 2}); // kerb, top at 0.3
        m.box({3, 0.5f, 6}, {0.5f, 0.5f, 2});   // ledge, top at 1.0
        m.box({-6, 2.46f, 0}, {1, 0.25f, 1});   // ceiling, underside at 2.21
        for (int i = 0; i < 4; ++i)             // stairs of 0.25 up along x at z -6
            m.box({3.0f + 0.5f * i, 0.125f + 0.125f * i, -6}, {0.25f, 0.125f + 0.125f * i, 1});
        const float rise = std::tan(50.0f * 3.14159265f / 180.0f) * 2.0f;
        m.ramp(-8, 0, -10, rise, 6, 1.5f); // rising towards -x at z 6
        add_mesh(m);
    }
    // Walks by per step (with a fall of 0.1 a step, as a walking character asks; the touched
    // triangle judges the slope) and answers the flags of the last move.
    uint32_t walk(Controller* c, const vec3f& per_step, int steps, const vec3f* slope = nullptr) {
        uint32_t flags = 0;
        for (int i = 0; i < steps; ++i) {
            c->move({per_step.x, per_step.y - 0.1f, per_step.z}, all_groups, 1e-6f, flags, 1.0f, slope);
            step();
        }
        return flags;
    }
    // A capsule of radius 0.3 and height 1.2 standing on y with its feet 0.01 above.
    static vec3f standing(float x, float y, float z) { return {x, y + 0.91f, z}; }
};

TEST_F(move_world, aZeroMoveOnTheGroundTouchesDownWhereItStood) {
    Controller* c = make(standing(0, 0, 0));
    const vec3f start = c->get_position();
    uint32_t flags = 0;
    c->move({0, 0, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_NE(flags & collided_down, 0u);
    EXPECT_EQ(flags & (collided_sides | collided_up), 0u);
    EXPECT_LT(std::fabs(c->get_position().y - start.y), c->contact_offset());
    EXPECT_GE(foot(*c), -1e-4f) << "never into the floor";
}

TEST_F(move_world, goingStraightUpLiftsNoStep) {
    // Under the ceiling with 0.4 to spare: a step lift of 0.5 would strike it.
    Controller* c = make(standing(-6, 0, 0));
    uint32_t flags = 0;
    c->move({0, 0.3f, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_EQ(flags & collided_up, 0u);
    EXPECT_NEAR(c->get_position().y, 0.91f + 0.3f, 1e-5f);
    c->move({0, 0.3f, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_NE(flags & collided_up, 0u) << "the second rise meets the ceiling";
    EXPECT_LT(c->get_position().y + 0.9f, 2.21f) << "and stops below it";
}

struct walk_case {
    const char* name;
    vec3f start, per_step;
    int steps;
    float min_foot, max_foot;  // where the feet end
    float min_x, max_x;        // and how far along x
    bool level_vector = false; // moved with the walking character's slope vector of a level walk
};

TEST_F(move_world, walksOverWhatTheStepClimbsAndStopsAtWhatItCannot) {
    const walk_case cases[] = {
        {"over the flat floor", standing(0, 0, 10), {0.1f, 0, 0}, 30, -1e-4f, 0.03f, 2.9f, 3.1f},
        {"up onto the kerb", standing(1.5f, 0, 0), {0.1f, 0, 0}, 15, 0.3f - 1e-4f, 0.33f, 2.9f, 3.1f},
        {"stopped by the ledge", standing(1.5f, 0, 6), {0.1f, 0, 0}, 20, -1e-4f, 0.03f, 2.1f, 2.21f},
        {"up the stairs", standing(2.0f, 0, -6), {0.1f, 0, 0}, 25, 1.0f - 1e-4f, 1.03f, 4.2f, 4.6f},
        {"not up the 50-degree ramp", standing(-7.0f, 0, 6), {-0.1f, 0, 0}, 25, -1e-4f, 0.45f, -8.6f, -7.6f},
        {"up the stairs, level vector",
         standing(2.0f, 0, -6),
         {0.1f, 0, 0},
         25,
         1.0f - 1e-4f,
         1.03f,
         4.2f,
         4.6f,
         true},
        {"not up the ramp, level vector",
         standing(-7.0f, 0, 6),
         {-0.1f, 0, 0},
         25,
         -1e-4f,
         0.45f,
         -8.6f,
         -7.6f,
         true},
    };
    const vec3f level{0, 1, 0};
    for (const walk_case& k : cases) {
        Controller* c = make(k.start);
        walk(c, k.per_step, k.steps, k.level_vector ? &level : nullptr);
        EXPECT_GE(foot(*c), k.min_foot) << k.name;
        EXPECT_LE(foot(*c), k.max_foot) << k.name;
        EXPECT_GE(c->get_position().x, k.min_x) << k.name;
        EXPECT_LE(c->get_position().x, k.max_x) << k.name;
        manager->release_controller(c);
        step();
    }
}

TEST_F(move_world, aHighLedgeRunsTheStrictPassAndStopsLikeAWall) {
    Controller* c = make(standing(2.0f, 0, 6));
    cb.shape_hits.clear();
    uint32_t flags = 0;
    // Into the ledge's face at 2.5, 0.2 from the capsule's edge.
    c->move({0.3f, -0.1f, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_NE(flags & collided_sides, 0u);
    EXPECT_EQ(flags & collided_up, 0u) << "the strict run lifts nothing";
    EXPECT_LE(c->get_position().x, 2.5f - 0.3f - 0.025f + 1e-3f);
    EXPECT_LT(foot(*c), 0.03f);
    ASSERT_FALSE(cb.shape_hits.empty());
    EXPECT_NEAR(cb.shape_hits.front().normal.x, -1.0f, 1e-3f);
}

struct slope_case {
    const char* name;
    float up;   // of the slope vector
    float drop; // how far one move of (0, -0.1, 0) takes it
};

TEST_F(move_world, aSlopeVectorTooSteepSlidesTheStrictRunFurtherDown) {
    const slope_case cases[] = {
        {"flat ground", 1.0f, 0.1f},
        {"at the limit", 0.70710677f, 0.1f},
        {"just below the limit", 0.7071f, 0.2f},
        {"half up", 0.5f, 0.2f},
    };
    for (const slope_case& k : cases) {
        Controller* c = make({10, 5, 10});
        const vec3f slope{0, k.up, 0};
        uint32_t flags = 0;
        c->move({0, -0.1f, 0}, all_groups, 1e-6f, flags, 1.0f, &slope);
        EXPECT_NEAR(5.0f - c->get_position().y, k.drop, 1e-5f) << k.name;
        manager->release_controller(c);
        step();
    }
}

TEST_F(move_world, aNegativeCommitReportsButDoesNotMove) {
    for (float commit : {1.0f, -1.0f}) {
        Controller* c = make(standing(2.4f, 0, 6));
        const vec3f start = c->get_position();
        uint32_t flags = 0;
        cb.shape_hits.clear();
        c->move({0.5f, -0.1f, 0}, all_groups, 1e-6f, flags, commit, nullptr);
        EXPECT_EQ(flags, collided_sides | collided_down) << commit;
        EXPECT_FALSE(cb.shape_hits.empty()) << "reports either way";
        step();
        px::transform t;
        if (commit < 0) {
            EXPECT_EQ(c->get_position().x, start.x);
            EXPECT_EQ(c->get_position().y, start.y);
            EXPECT_FALSE(c->get_actor()->kinematic_target(&t));
        }
        manager->release_controller(c);
        step();
    }
}

TEST_F(move_world, freeModeMovesThroughAndKeepsTheCallersFlags) {
    Controller* c = make(standing(1.5f, 0, 6), 0.3f, 1.2f, cct_move_free);
    uint32_t flags = 0xABC;
    c->move({3, -2, 0}, all_groups, 1e-6f, flags, 1.0f, nullptr);
    EXPECT_EQ(flags, 0xABCu);
    EXPECT_FLOAT_EQ(c->get_position().x, 4.5f);
    EXPECT_FLOAT_EQ(c->get_position().y, 0.91f - 2.0f);
}

TEST_F(move_world, otherControllersBlockUnlessIgnored) {
    Controller* a = make(standing(0, 0, 14));
    Controller* b = make(standing(1.0f, 0, 14));
    cb.controller_hits.clear();
    walk(a, {0.1f, 0, 0}, 5);
    EXPECT_LE(a->get_position().x, 1.0f - 0.6f + 1e-3f);
    ASSERT_FALSE(cb.controller_hits.empty());
    EXPECT_EQ(cb.controller_hits.back().first, a);
    EXPECT_EQ(cb.controller_hits.back().second, b);
    b->set_interaction(cct_interaction_ignore);
    walk(a, {0.1f, 0, 0}, 10);
    EXPECT_GT(a->get_position().x, 1.2f) << "walks through one that ignores the others";
}

} // namespace
