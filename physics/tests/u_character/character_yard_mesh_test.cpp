// Characters walking the demo yard's own level mesh, as the content build packed it, over real
// Bullet.
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/tests/u_character/character_step_world.h"
#include "physics/world/forms/collision_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using step_test::step_world;

struct no_materials final : engine_material_source {
    uint16_t remap(uint16_t) const override { return 0; }
    uint16_t find_or_add(const char*, const char*, const char*, uint16_t) override { return 0; }
};

class yard_mesh : public step_world {
  protected:
    void SetUp() override {
        step_world::SetUp();
        vfs tree("content/demo/");
        ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
        const char* path = "content\\maps\\demo\\yard\\level.nxcform33x";
        ref_ptr<memory_reader> r = tree.read_file(path);
        ASSERT_TRUE(r) << path;
        mesh = ref_ptr<collision_mesh>(new collision_mesh(sdk, str_shared("demo\\yard")));
        no_materials materials;
        ASSERT_TRUE(read_collision_form(*mesh, *sdk, r->data, size_t(r->size), level_form_first_switch,
                                        materials, 1, path));
        ASSERT_GT(mesh->part_count(), 5u);
        for (uint32_t i = 0; i < mesh->part_count(); ++i)
            parts.push_back(
                add_static(shape(px::geometry::make_triangle_mesh(mesh->part(i)->mesh)), {0, 0, 0}));
    }
    void TearDown() override {
        // The characters and the level's actors go before the meshes their shapes hold.
        made.clear();
        for (px::rigid_actor* a : parts)
            a->release();
        parts.clear();
        mesh.reset();
        step_world::TearDown();
    }
    // Walks at v for n steps of 50 ms; the highest feet height on the way.
    float walk_for(cnxph_character* c, const vec3f& v, int n) {
        float top = c->get_feet_position().y;
        for (int i = 0; i < n; ++i) {
            walk(c, v, 0.05f);
            top = std::max(top, c->get_feet_position().y);
        }
        return top;
    }

    ref_ptr<collision_mesh> mesh;
    std::vector<px::rigid_actor*> parts;
};

TEST_F(yard_mesh, theStairsAreClimbedToTheirTopStep) {
    // Five steps of 20 cm along +z between x -6 and -4, the top one at 1 m.
    cnxph_character* c = spawn({-5, 0, -12});
    const float top = walk_for(c, {0, 0, 1.5f}, 50);
    EXPECT_NEAR(top, 1.0f, 0.05f) << "stood on the top step";
    EXPECT_GT(c->get_feet_position().z, -8.5f) << "and walked over it";
}

TEST_F(yard_mesh, theStairsAreClimbedAtAnySpeed) {
    // The steps' edges and risers are steep faces: none of them may stop the climb.
    for (const float speed : {0.5f, 3.0f, 5.0f}) {
        cnxph_character* c = spawn({-5, 0, -12});
        const float top = walk_for(c, {0, 0, speed}, int(4.5f / (speed * 0.05f)) + 10);
        EXPECT_NEAR(top, 1.0f, 0.05f) << speed;
        EXPECT_GT(c->get_feet_position().z, -8.5f) << speed;
        made.clear();
    }
}

TEST_F(yard_mesh, aWallStopsTheWalkAtTheCapsulesRadius) {
    cnxph_character* c = spawn({-17, 0, -15});
    walk_for(c, {-2, 0, 0}, 60);
    EXPECT_NEAR(c->get_feet_position().x, -20.0f + 0.3f, 0.05f);
    EXPECT_EQ(c->env(), character_env_ground);
}

TEST_F(yard_mesh, theSteepRampIsNotWalkedUp) {
    // Rising 2.3835 m over z -6 to -4 between x 8 and 11; the gentle ramp beside it is climbed.
    struct row {
        const char* name;
        vec3f feet, v;
        float at_most, at_least;
    } rows[] = {
        {"50 degrees, at a walk", {9.5f, 0, -8}, {0, 0, 1.5f}, 0.35f, -1.0f},
        {"50 degrees, at a run", {9.5f, 0, -8}, {0, 0, 4.0f}, 0.35f, -1.0f},
        {"the gentle ramp", {-10.5f, 0, -12}, {0, 0, 2.5f}, 1.1f, 0.9f},
    };
    for (const row& r : rows) {
        cnxph_character* c = spawn(r.feet);
        const float top = walk_for(c, r.v, 60);
        EXPECT_LT(top, r.at_most) << r.name;
        EXPECT_GT(top, r.at_least) << r.name;
        made.clear();
    }
}

TEST_F(yard_mesh, aCharacterOnTheSteepRampSlidesDownItWhenItIsSlippery) {
    // Above the middle of the 50-degree ramp (z -5, its face 1.19 m up). With friction it stands where it
    // lands (the controller climbs nothing, and a slope this gentle is no steep fall); without, it slides to
    // the ramp's foot and stops on the flat. The level's shapes answer as the level, as the game's level form
    // gives them.
    std::vector<ref_ptr<physics_element>> faces;
    for (px::rigid_actor* a : parts) {
        px::shape* s = nullptr;
        a->get_shapes(&s, 1);
        faces.push_back(ref_ptr<physics_element>(new physics_element(a, nullptr)));
        s->user_data = faces.back().get();
    }
    for (const bool slippery : {false, true}) {
        mat->set_static_friction(slippery ? 0.0f : 0.5f);
        mat->set_dynamic_friction(slippery ? 0.0f : 0.5f);
        // Dropped onto the ramp: its landing feeds the ramp's normal.
        cnxph_character* c = spawn({9.5f, 2.5f, -5});
        for (int i = 0; i < 60; ++i)
            walk(c, {0, 0, 0}, 0.05f);
        const vec3f end = c->get_feet_position();
        if (slippery) {
            EXPECT_NEAR(end.y, 0.0f, 0.05f) << "slid down to the floor";
            EXPECT_LT(end.z, -6.0f) << "past the ramp's foot";
        } else {
            EXPECT_GT(end.y, 1.2f) << "stands on the ramp";
            EXPECT_NEAR(end.z, -5.0f, 0.05f);
        }
        EXPECT_NEAR(end.x, 9.5f, 0.1f) << "straight down the slope";
        made.clear();
    }
    for (px::rigid_actor* a : parts) {
        px::shape* s = nullptr;
        a->get_shapes(&s, 1);
        s->user_data = nullptr;
    }
}

TEST_F(yard_mesh, onlyADropLongerThanHalfASecondIsAFallThatHurts) {
    // The ledge's 1.2 m takes under half a second to drop, so it is stepped down; the steep ramp's
    // back edge is 2.38 m up and lands hard.
    struct row {
        const char* name;
        vec3f feet, v;
        bool fell;
    } rows[] = {
        {"off the ledge", {-19, 1.25f, 8}, {2, 0, 0}, false},
        {"off the steep ramp's top", {9.5f, 2.45f, -4.05f}, {0, 0, 2}, true},
    };
    for (const row& r : rows) {
        cnxph_character* c = spawn(r.feet);
        bool fell = false, landed_any = false;
        character_hit hit;
        for (int i = 0; i < 40; ++i) {
            bool landed = false;
            walk(c, r.v, 0.05f, 0.0f, &landed, nullptr, &hit);
            fell |= c->env() == character_env_falling;
            landed_any |= landed;
        }
        EXPECT_NEAR(c->get_feet_position().y, 0.0f, 0.05f) << r.name << ": on the floor";
        EXPECT_EQ(fell, r.fell) << r.name;
        EXPECT_EQ(landed_any, r.fell) << r.name;
        EXPECT_EQ(hit.type == character_hit_fall, r.fell) << r.name;
        if (r.fell) {
            EXPECT_GT(hit.power, 0.1f) << r.name;
        }
        made.clear();
    }
}

} // namespace
