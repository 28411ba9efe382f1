/*
 * Drives the force fields of one character through a few frames and checks when they exist, where
 * they sit, how strong they are and whether they are switched on. The fixture supplies a world
 * that records its fields and a model with one known bone and one known locator; tests change the
 * frame or the model between calls to update. In each test the first update makes the fields, and
 * positions and strengths are checked only after a later one. The physics scene is real, but
 * nothing here steps it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "physics/forces/bone_force_fields.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/forces/force_field.h"
#include "physics/world/queries/group_filter.h"
#include "physics/world/physics_world.h"
#include "testing/log_recorder.h"
#include "testing/px_callbacks.h"

namespace {

// A world that keeps the fields it is given, over a real scene.
struct field_world final : cnx_world_base {
    px::scene* scene = nullptr;
    std::vector<cnx_force_field*> fields;
    px::scene* main_scene() const override { return scene; }
    bool add_force_field(cnx_force_field* f) override {
        fields.push_back(f);
        return true;
    }
    // A field that is not listed is ignored, and one listed twice would lose both entries.
    void remove_force_field(cnx_force_field* f) override { std::erase(fields, f); }
};

// A model with the bone "spine" (4) at (0, 1, 0) and the locator "loc_hand" (9) at (0.5, 1, 0),
// its owner standing at (10, 0, 0) and the camera at the origin.
struct character_model final : bone_field_host {
    bool owner_has_model(const physics_owner*) const override { return true; }
    int32_t find(const physics_owner*, const char* name, bool is_bone) const override {
        if (is_bone) return std::strcmp(name, "spine") == 0 ? 4 : -1;
        return std::strcmp(name, "loc_hand") == 0 ? 9 : -1;
    }
    const char* model_name(const physics_owner*) const override { return "actors\\stalker"; }
    // Row 3 of the matrix is the translation. The matrix is filled even for an id that is not
    // known, so only the result tells whether the bone exists.
    bool bone_matrix(const physics_owner*, uint16_t id, matrix& out) const override {
        out = matrix::identity();
        out[3][0] = id == 9 ? 0.5f : 0.0f;
        out[3][1] = 1;
        return id == 4 || id == 9;
    }
    matrix owner_world(const physics_owner*) const override {
        matrix m = matrix::identity();
        m[3][0] = 10;
        return m;
    }
    bool view_position(vec3f& out) const override {
        out = camera;
        return true;
    }
    // Centre and radius are ignored: the flag alone decides, which lets a test hide the character
    // without moving the camera.
    bool sphere_visible(const vec3f&, float) const override { return visible; }
    vec3f camera{0, 0, 0};
    bool visible = true;
};

class bone_fields : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, {}, false, nullptr);
        px::scene_desc d(sdk->tolerances());
        d.shader = &collision_filter_shader;
        d.filter_block = collision_group_table;
        d.filter_block_size = sizeof collision_group_table;
        world.scene = sdk->create_scene(d);
        // Entry 1 names a bone that find answers with -1, so it gets no field and entry 2 becomes
        // field 1. Entry 0 has a fixed strength of 0.5, while the last number of entry 2, 0.25, is
        // multiplied by the speed.
        params.force_fields.resize(3);
        params.force_fields[0] = {str_shared("spine"), 0.5f, {0, 0.2f, 0}, 3, 0.5f, force_field_is_bone};
        params.force_fields[1] = {str_shared("tail"), 1, {}, 1, 1, force_field_is_bone};
        params.force_fields[2] = {str_shared("loc_hand"), 0.2f, {}, 2, 0.25f, force_field_use_mc_vel};
        frame.enabled = true;
        frame.position = {10, 1, 0};
        frame.view_radius = 1.5f;
    }
    void TearDown() override {
        // The fields go first, while the world's list and the scene are still there for them to
        // leave; the foundation goes last because the sdk was created from it.
        fields.reset();
        sdk->release();
        found->release();
    }

    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    field_world world;
    character_physics_params params;
    bone_field_frame frame;
    character_model model;
    // Declared after world because it is given its address: members are built in order and
    // destroyed in reverse. It is constructed before SetUp runs, when world.scene is still null.
    std::unique_ptr<bone_force_fields> fields = std::make_unique<bone_force_fields>(&world);
};

TEST_F(bone_fields, theFirstFrameMakesOneFieldPerFoundBoneTheNextPlacesThem) {
    test_support::log_recorder log;
    fields->update(params, frame, model, nullptr);
    ASSERT_TRUE(fields->made());
    ASSERT_EQ(fields->size(), 2u) << "the tail has no bone";
    EXPECT_EQ(world.fields.size(), 2u);
    EXPECT_EQ(fields->entry(1), 2u);
    EXPECT_EQ(fields->bone(1), 9);
    EXPECT_TRUE(fields->field(0)->is_active_locked()) << "switched on when made";
    EXPECT_EQ(fields->field(0)->primary()->get_coordinates(), uint32_t(ff_cartesian));

    // The second update places the fields. For field 0 the height is bone 1 plus offset 0.2, x is
    // bone 0 plus the owner's 10, and the width of 1 is twice the entry's 0.5. For field 1 the
    // strength is 0.25 * 2 = 0.5.
    frame.speed = 2;
    fields->update(params, frame, model, nullptr);
    vec3f lo, hi;
    fields->field(0)->world_bounds(lo, hi);
    EXPECT_NEAR((lo.x + hi.x) / 2, 10.0f, 1e-4f);
    EXPECT_NEAR((lo.y + hi.y) / 2, 1.2f, 1e-4f) << "bone, offset, then the owner's world";
    EXPECT_NEAR(hi.x - lo.x, 1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(fields->strength(0), 0.5f);
    EXPECT_FLOAT_EQ(fields->power(0), 3.0f);
    EXPECT_FLOAT_EQ(fields->strength(1), 0.5f) << "vel_coef times the speed";
    EXPECT_FLOAT_EQ(fields->power(1), 2.0f);
}

TEST_F(bone_fields, farOrOutOfViewSwitchesThemOffButKeepsThem) {
    fields->update(params, frame, model, nullptr);
    // The rows run in order on the same fields, so the last one shows that they come back on after
    // being off. From frame.position (10, 1, 0) the second camera is exactly 15 away and the third
    // 14.9: the limit itself already counts as too far.
    const struct {
        vec3f camera;
        bool visible, on;
    } rows[] = {
        {{0, 0, 0}, true, true},     // 10 m
        {{-5, 1, 0}, true, false},   // 15 m
        {{-4.9f, 1, 0}, true, true}, // just inside
        {{0, 0, 0}, false, false},   // out of view
        {{0, 0, 0}, true, true},     // back
    };
    for (const auto& r : rows) {
        model.camera = r.camera;
        model.visible = r.visible;
        fields->update(params, frame, model, nullptr);
        ASSERT_EQ(fields->size(), 2u) << r.camera.x;
        EXPECT_EQ(world.fields.size(), 2u);
        EXPECT_EQ(fields->field(0)->is_active_locked(), r.on) << r.camera.x << r.visible;
        EXPECT_EQ(fields->field(1)->is_active_locked(), r.on) << r.camera.x << r.visible;
    }
}

TEST_F(bone_fields, withoutAdvancedPhysicsTheyGoAndTheNextFrameMakesThemAgain) {
    fields->update(params, frame, model, nullptr);
    ASSERT_EQ(world.fields.size(), 2u);
    // A single update with the flag off must both destroy the fields and clear made(), or the next
    // enabled frame would not make them again.
    frame.enabled = false;
    fields->update(params, frame, model, nullptr);
    EXPECT_FALSE(fields->made());
    EXPECT_EQ(fields->size(), 0u);
    EXPECT_TRUE(world.fields.empty()) << "they leave the world's list";
    frame.enabled = true;
    fields->update(params, frame, model, nullptr);
    EXPECT_TRUE(fields->made());
    EXPECT_EQ(world.fields.size(), 2u);
    // Destroying the owner object, without a disabling update first, must also empty the world's
    // list.
    fields.reset();
    EXPECT_TRUE(world.fields.empty()) << "and go with the character";
}

TEST_F(bone_fields, aStandingCharacterGivesItsVelocityFieldNoStrengthOrPower) {
    fields->update(params, frame, model, nullptr);
    frame.speed = 0;
    fields->update(params, frame, model, nullptr);
    EXPECT_EQ(fields->strength(1), 0.0f);
    EXPECT_EQ(fields->power(1), 0.0f);
    // The strength is 0.25 * 0.3 = 0.075. Only the power is cut to zero for so weak a field; the
    // strength keeps its small value, so the two have to be checked separately.
    frame.speed = 0.3f; // 0.075: still too weak to push
    fields->update(params, frame, model, nullptr);
    EXPECT_EQ(fields->power(1), 0.0f);
    EXPECT_GT(fields->strength(1), 0.0f);
}

} // namespace
