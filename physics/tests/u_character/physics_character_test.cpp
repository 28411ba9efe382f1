/*
 * Takes characters through activation, saved state, moves and bone force fields in a world that
 * queues their work. Requests and loaded values are first held as flags and pending data on the
 * character; world.safe_point() then applies them, creating the controller through the manager.
 * The tests therefore check the flags and the missing controller first, call safe_point(), and
 * check the controller and state after it. Ladders travel through archives as ids, which the host
 * turns into entities and back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/u_character/cct_manager.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "physics/tests/u_character/cct_world.h"
#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::entity;
using step_test::stepping_world;

struct host final : character_host {
    // The cast holds because the owners used here are entity objects.
    vec3f owner_position(const physics_owner* o) const override { return static_cast<const entity*>(o)->at; }
    physics_owner* entity_by_id(uint16_t id) const override {
        auto it = ids.find(id);
        return it == ids.end() ? nullptr : it->second;
    }
    // Searches the map by value. A null or unregistered entity matches nothing and gives 0xFFFF,
    // the id that stands for no ladder in a saved state.
    uint16_t entity_id(const physics_owner* e) const override {
        for (const auto& [id, o] : ids)
            if (o == e) return id;
        return 0xFFFF;
    }
    const bone_field_host* bone_fields() const override { return fields; }
    std::map<uint16_t, physics_owner*> ids;
    const bone_field_host* fields = nullptr;
};

// A model with one bone, "spine", the owner at the origin and the camera 5 m away.
struct spine_model final : bone_field_host {
    bool owner_has_model(const physics_owner*) const override { return true; }
    int32_t find(const physics_owner*, const char* name, bool is_bone) const override {
        // The name is found when asked for as a bone; the same name asked for as anything else
        // gives -1.
        return is_bone && std::string(name) == "spine" ? 0 : -1;
    }
    const char* model_name(const physics_owner*) const override { return "actors\\walker"; }
    bool bone_matrix(const physics_owner*, uint16_t id, matrix& out) const override {
        // The matrix is written even for an id the model does not have, so callers must go by the
        // return value, which is true for id 0 alone.
        out = matrix::identity();
        return id == 0;
    }
    matrix owner_world(const physics_owner*) const override { return matrix::identity(); }
    bool view_position(vec3f& out) const override {
        out = {5, 1, 0};
        return true;
    }
    bool sphere_visible(const vec3f&, float) const override { return true; }
};

// Fixture that joins the controller world to a stepping world, one owner and one ladder. It holds
// a reference to each character it makes, so the raw pointers handed to the tests stay valid until
// made is cleared.
class character_world : public cct_test::cct_world {
  protected:
    void SetUp() override {
        // The base has to run first, because the scene and the manager copied below come from it.
        cct_world::SetUp();
        world.scene = scene;
        world.manager = manager;
        // These are half sizes: x gives the capsule's radius, and twice the difference of y and x
        // its height. Box 0 gives radius 0.3 and height 2 * (0.9 - 0.3) = 1.2. In box 2 y is below
        // x, which leaves no positive height.
        params.box_size[0] = {0.3f, 0.9f, 0.3f};
        params.box_size[1] = {0.3f, 0.6f, 0.3f};
        params.box_size[2] = {0.4f, 0.2f, 0.3f};
        params.mass = 80.0f;
        me.at = {1, 0, 2};
        // Id 7 is the one id that resolves to an entity; the tests use others to stand for missing
        // ladders.
        hosts.ids[7] = &ladder;
    }
    void TearDown() override {
        made.clear(); // their controllers go back to the manager first
        cct_world::TearDown();
    }
    cnxph_character* make_character(uint32_t kind = 0) {
        cnxph_character* c = cnxph_character::create(kind, &me, &world, &hosts);
        // The parameters must be in place before refresh_boxes(), which takes the box sizes from
        // them.
        c->params = &params;
        c->refresh_boxes();
        made.push_back(ref_ptr<cnxph_character>(c));
        return c;
    }
    // Returns the character's state as archive bytes. The writer lives in an inner scope, so it is
    // gone before the storage is read.
    std::vector<uint8_t> saved(const cnxph_character& c) {
        storage_ref storage(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
            EXPECT_TRUE(c.save_dynamic_state(*w));
        }
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    }
    // False means either that no reader could be made from the bytes or that the character
    // rejected the state.
    bool load(cnxph_character& c, const std::vector<uint8_t>& bytes) {
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        return r && c.load_dynamic_state(*r);
    }
    // A state written field by field, as a saver of another character would.
    std::vector<uint8_t> state(uint8_t env, uint8_t old_env, uint8_t box, uint16_t ladder_id, uint8_t mode) {
        storage_ref storage(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
            // The names, order and integer widths here are the format itself:
            // aSaveWithoutLadderWrites0xFFFF reads a real save back in the same sequence.
            io(*w, "env", env);
            io(*w, "old_env", old_env);
            io(*w, "cur_box", box);
            io(*w, "ladder", ladder_id);
            io(*w, "moving_mode", mode);
        }
        return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
    }

    stepping_world world;
    host hosts;
    entity me, ladder;
    character_physics_params params;
    std::vector<ref_ptr<cnxph_character>> made;
};

TEST_F(character_world, activeFromTheRequestUntilDeactivation) {
    cnxph_character* c = make_character();
    EXPECT_FALSE(c->is_active());
    c->request_activation();
    EXPECT_TRUE(c->is_active()) << "queued counts as active";
    EXPECT_FALSE(c->has_controller());
    EXPECT_EQ(c->get_collision_group(), character_group_none);
    world.safe_point();
    ASSERT_TRUE(c->has_controller());
    EXPECT_EQ(c->flags() & character_activation_queued, 0u);
    EXPECT_EQ(c->get_collision_group(), 6u);
    EXPECT_FLOAT_EQ(c->get_controller_actor()->mass(), 80.0f);
    // Standing where its owner stands; the capsule from box 0.
    EXPECT_FLOAT_EQ(c->get_feet_position().x, 1.0f);
    EXPECT_FLOAT_EQ(c->controller()->get_radius(), 0.3f);
    EXPECT_FLOAT_EQ(c->controller()->get_height(), 1.2f);
    // The feet are at y 0, so the centre is half the height plus the radius above them: 0.6 + 0.3
    // = 0.9.
    EXPECT_NEAR(c->controller()->get_position().y, 0.9f, 1e-6f);
    // The character loses its controller within this call; the manager's count is checked after
    // the next safe point.
    c->deactivate();
    EXPECT_FALSE(c->is_active());
    EXPECT_FALSE(c->has_controller());
    EXPECT_EQ(c->get_collision_group(), character_group_none);
    world.safe_point();
    EXPECT_EQ(manager->controller_count(), 0u);
}

TEST_F(character_world, deactivatedWhileQueuedItNeverGetsAController) {
    cnxph_character* c = make_character();
    c->request_activation();
    // Deactivating does not take the queued request back. It marks the character, and the safe
    // point then drops the request; the mark stays, which is why the second request below fails as
    // well.
    c->deactivate();
    EXPECT_TRUE(c->is_active()) << "until the queued activation is dropped";
    world.safe_point();
    EXPECT_FALSE(c->has_controller());
    EXPECT_FALSE(c->is_active());
    EXPECT_EQ(c->flags() & character_activation_queued, 0u);
    EXPECT_NE(c->flags() & character_deactivated_early, 0u);
    c->request_activation();
    world.safe_point();
    EXPECT_FALSE(c->has_controller()) << "later requests are dropped the same way";
    EXPECT_EQ(manager->controller_count(), 0u);
}

TEST_F(character_world, aLoadedStateWaitsForTheActivation) {
    cnxph_character* c = make_character();
    // Loading parks the values behind the pending flag. Environment, box and ladder take effect at
    // activation, so until then the character still reads as on the ground in box 0.
    ASSERT_TRUE(load(*c, state(character_env_ladder, character_env_falling, 2, 7, 0)));
    EXPECT_EQ(c->env(), character_env_ground);
    EXPECT_EQ(c->cur_box(), 0u);
    EXPECT_NE(c->flags() & character_pending_state, 0u);
    c->request_activation();
    world.safe_point();
    EXPECT_EQ(c->env(), character_env_ladder);
    EXPECT_EQ(c->old_env(), character_env_falling);
    EXPECT_EQ(c->cur_box(), 2u);
    EXPECT_EQ(c->ladder(), &ladder);
    EXPECT_EQ(c->flags() & character_pending_state, 0u);
    // Box 2's capsule: size y below the horizontal size gives the least height.
    EXPECT_FLOAT_EQ(c->controller()->get_radius(), 0.4f);
    EXPECT_FLOAT_EQ(c->controller()->get_height(), 0.01f);
    // And the state goes out as it came in.
    cnxph_character* d = make_character();
    // The ladder makes the whole round trip here: the pointer is saved as id 7, and the second
    // character turns 7 back into the same pointer.
    ASSERT_TRUE(load(*d, saved(*c)));
    d->request_activation();
    world.safe_point();
    EXPECT_EQ(d->env(), character_env_ladder);
    EXPECT_EQ(d->old_env(), character_env_falling);
    EXPECT_EQ(d->cur_box(), 2u);
    EXPECT_EQ(d->ladder(), &ladder);
}

TEST_F(character_world, storedValuesOutsideTheStatesLoadAsTheGround) {
    struct row {
        uint8_t env, old_env, box;
        uint16_t ladder;
        uint32_t want_env, want_old, want_box;
        bool has_ladder;
    } rows[] = {
        {3, 2, 1, 7, 3, 2, 1, true},
        {1, 9, 3, 0xFFFF, 0, 0, 0, false},
        {15, 4, 200, 99, 0, 4, 0, false}, // 99 names no live entity
    };
    // Each field is judged by itself, so one bad value does not spoil the others. In the third row
    // environment 15 becomes 0 and box 200 becomes 0, but the old environment 4 is kept. In the
    // second row environment 1 is refused although it is smaller than the accepted 2, 3 and 4, so
    // this is no plain range check.
    for (const row& r : rows) {
        cnxph_character* c = make_character();
        ASSERT_TRUE(load(*c, state(r.env, r.old_env, r.box, r.ladder, 0)));
        c->request_activation();
        world.safe_point();
        EXPECT_EQ(c->env(), r.want_env) << int(r.env);
        EXPECT_EQ(c->old_env(), r.want_old) << int(r.env);
        EXPECT_EQ(c->cur_box(), r.want_box) << int(r.env);
        EXPECT_EQ(c->ladder() != nullptr, r.has_ladder) << int(r.env);
        c->deactivate();
    }
}

TEST_F(character_world, aSaveWithoutLadderWrites0xFFFF) {
    cnxph_character* c = make_character();
    const std::vector<uint8_t> bytes = saved(*c);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    // The starting values differ from the expected ones, so a field that was not read would show.
    // The variable is reused for the byte fields, and the check at the end sees the last one, the
    // moving mode.
    uint8_t v = 9;
    uint16_t ladder_id = 0;
    io(*r, "env", v);
    io(*r, "old_env", v);
    io(*r, "cur_box", v);
    io(*r, "ladder", ladder_id);
    io(*r, "moving_mode", v);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(ladder_id, 0xFFFF);
    EXPECT_EQ(v, 0) << "kind 0 walks";
}

TEST_F(character_world, aDamagedStateLeavesNothingPending) {
    cnxph_character* c = make_character();
    std::vector<uint8_t> bytes = saved(*c);
    // Half of a valid save opens or fails somewhere inside; either way load() must return false
    // and leave the pending flag clear.
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(load(*c, bytes));
    EXPECT_EQ(c->flags() & character_pending_state, 0u);
}

TEST_F(character_world, kindsChooseGroupAndInteraction) {
    // Every capsule wears the world's default material, whatever the controller gave it.
    world.material = sdk->create_material(0.25f, 0.25f, 0.0f);
    struct row {
        uint32_t kind, group, interaction, move_mode;
    } rows[] = {{0, 6, cct_interaction_filter, cct_move_walk},
                {4, 11, cct_interaction_collide, cct_move_free},
                {5, 8, cct_interaction_ignore, cct_move_free},
                {2, 6, cct_interaction_collide, cct_move_free}};
    // Group and interaction do not follow from each other: kinds 0 and 2 share group 6, yet one
    // filters other characters and the other collides with them. Of these four kinds, 0 alone
    // walks.
    for (const row& r : rows) {
        cnxph_character* c = make_character(r.kind);
        c->request_activation();
        world.safe_point();
        ASSERT_TRUE(c->has_controller());
        EXPECT_EQ(c->get_collision_group(), r.group) << r.kind;
        EXPECT_EQ(c->controller()->get_interaction(), r.interaction) << r.kind;
        EXPECT_EQ(c->controller()->get_move_mode(), r.move_mode) << r.kind;
        ASSERT_NE(c->get_shape(), nullptr);
        EXPECT_EQ(c->get_shape()->get_material(0), world.material) << r.kind;
        c->deactivate();
    }
    world.safe_point();
    world.material->release();
    // Cleared so that nothing later in the fixture uses the released material through the world.
    world.material = nullptr;
}

TEST_F(character_world, aRequestToIgnoreOthersWaitsForTheController) {
    cnxph_character* c = make_character();
    // With no controller to tell, the wish is stored as a flag. The getter already answers false
    // before activation, and the safe point then gives the controller the ignore setting in place
    // of the filter that kind 0 gets otherwise.
    c->set_collide_with_characters(false);
    EXPECT_NE(c->flags() & character_interaction_pending, 0u);
    c->request_activation();
    EXPECT_FALSE(c->collides_with_characters());
    world.safe_point();
    EXPECT_EQ(c->controller()->get_interaction(), cct_interaction_ignore);
    EXPECT_EQ(c->flags() & character_interaction_pending, 0u);
}

TEST_F(character_world, withoutAManagerThereIsNoController) {
    world.manager = nullptr;
    cnxph_character* c = make_character();
    c->request_activation();
    // The queue is emptied and apply_pending() called directly, so the activation is tried without
    // going through safe_point().
    world.queued.clear();
    c->apply_pending();
    EXPECT_FALSE(c->has_controller());
    EXPECT_EQ(c->get_collision_group(), character_group_none);
    world.manager = manager;
}

TEST_F(character_world, aWalkStaysOnTheFloor) {
    mesh_builder m;
    // The centre is at y -0.5 and the half height is 0.5, which puts the top of the floor at y 0,
    // level with the owner's feet.
    m.box({0, -0.5f, 0}, {20, 0.5f, 20});
    add_mesh(m);
    cnxph_character* c = make_character();
    c->request_activation();
    world.safe_point();
    for (int i = 0; i < 10; ++i) {
        // Read again in each pass, so the next move starts from where the last one really ended
        // and not from where it was aimed.
        const vec3f at = c->get_feet_position();
        // Each move asks for 0.1 forward and 0.1 down in 0.1 seconds. The floor stops the downward
        // part, so ten moves go from x 1 to x 2 at a speed of 0.1 / 0.1 = 1.
        c->move_via_locked(&world, at, {at.x + 0.1f, at.y - 0.1f, at.z}, 0.1f);
        world.safe_point();
    }
    EXPECT_NEAR(c->get_feet_position().x, 2.0f, 1e-3f);
    EXPECT_GE(c->get_feet_position().y, -1e-4f);
    EXPECT_LT(c->get_feet_position().y, 0.03f);
    EXPECT_NEAR(c->get_last_velocity().x, 1.0f, 1e-2f);
}

} // namespace

namespace {

using character_world_ops = character_world;

// Runs on the same fixture as the tests above; the alias just gives it a suite name of its own.
// Without a controller a collision group is lost, while a feet position is kept by the character
// and can be read back.
TEST_F(character_world_ops, groupAndFeetReachTheController) {
    cnxph_character* c = make_character();
    c->set_collision_group(9);
    EXPECT_EQ(c->get_collision_group(), character_group_none) << "nothing to set without a controller";
    c->set_feet_position({4, 0, 4});
    EXPECT_FLOAT_EQ(c->get_feet_position().x, 4.0f);
    c->request_activation();
    world.safe_point();
    c->set_collision_group(9);
    EXPECT_EQ(c->get_collision_group(), 9u);
    c->set_feet_position({5, 2, 5});
    EXPECT_TRUE(c->controller()->teleport_pending());
    EXPECT_NEAR(c->controller()->get_position().y, 2.0f + 0.9f, 1e-6f)
        << "the capsule's centre over the feet";
    // The new position is in the controller right away, but the actor's pose follows at the safe
    // point.
    world.safe_point();
    EXPECT_FLOAT_EQ(c->get_controller_actor()->global_pose().p.x, 5.0f);
    // A change of moving mode reaches an existing controller at once, with no safe point between.
    c->set_moving_mode(1);
    EXPECT_EQ(c->controller()->get_move_mode(), uint32_t(cct_move_free));
    c->set_moving_mode(0);
    EXPECT_EQ(c->controller()->get_move_mode(), uint32_t(cct_move_walk));
}

} // namespace

namespace {

TEST_F(character_world, bonesFieldsFollowTheAdvancedSettingAndTheMode) {
    advanced_physics_setting& advanced = advanced_physics_values();
    // The setting is shared by the whole process, so a copy is kept and put back at the end;
    // otherwise later tests would run with the last row's value.
    const advanced_physics_setting was = advanced;
    spine_model model;
    hosts.fields = &model;
    params.force_fields.resize(1);
    params.force_fields[0] = {str_shared("spine"), 0.5f, {}, 2, 1, force_field_is_bone};
    const struct {
        int32_t advanced;
        uint32_t kind;
        bool kept;
    } rows[] = {{1, 0, true}, {0, 0, false}, {1, 4, false}, {1, 1, true}};
    for (const auto& r : rows) {
        advanced.applied = r.advanced;
        cnxph_character* c = make_character(r.kind);
        c->update_bone_force_fields();
        // The second call must find the fields already made and add nothing, so the count stays at
        // 1.
        c->update_bone_force_fields();
        EXPECT_EQ(c->bone_fields().size(), r.kept ? 1u : 0u) << r.advanced << r.kind;
        EXPECT_EQ((c->flags() & character_force_fields_made) != 0, r.kept);
        if (r.kept) {
            EXPECT_TRUE(c->bone_fields().field(0)->is_active_locked()) << "5 m from the view";
        }
        // Turning the setting off takes them away, turning it back makes them again.
        advanced.applied = 0;
        // Must clear the made flag as well as the fields, since that flag would otherwise keep the
        // next call from building them again.
        c->update_bone_force_fields();
        EXPECT_EQ(c->flags() & character_force_fields_made, 0u);
        EXPECT_TRUE(world.fields.empty());
        advanced.applied = 1;
        c->update_bone_force_fields();
        // Depends on the kind and not on r.kept, because the setting is now on for each row: the
        // second row started without a field and gets one here.
        EXPECT_EQ(world.fields.size(), r.kind == 4 ? 0u : 1u);
        // Drops the last reference the test holds, so c must not be used after this.
        made.clear();
        EXPECT_TRUE(world.fields.empty()) << "the fields go with the character";
    }
    advanced = was;
}

} // namespace
