// The physical entity's shell: creation from a stored configuration, rest release, collision
// groups, motions on a simulated shell and the weight of a scripted force.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/anim_test_clock.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_physics_actions.h"
#include "game/entity/placement/motion_control.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_factory.h"
#include "physics/u_character/controller_factory.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"

namespace {

using bytes = std::vector<uint8_t>;

// An entity whose network state is stubbed out, so the tests can drive its shell and its
// configuration directly.
struct phys : centity {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    // A test's own movement controller in place of the entity's.
    movement_controller* get_movement_controller() const override {
        // A null mover falls back to the entity's own controller, so tests that never set one see
        // the usual behaviour.
        return mover ? mover : centity::get_movement_controller();
    }
    // Not owned: a test that points it at a local must clear it before that local goes, since the
    // entity lives on into TearDown.
    movement_controller* mover = nullptr;
};

// Owns its skeleton instance and deletes it with the model; the skeleton behind the instance may
// be shared by several models.
struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// Builds empty shells and keeps a u32 as a shell's stored state; 0xBAD is a state it refuses.
struct recording_builder : physics_shell_builder {
    // The requests in the order they came, so the last one tells what the latest creation asked
    // for.
    std::vector<physics_shell_request> requests;
    // Only states read in full and accepted are kept here; a refused one never reaches the list.
    std::vector<uint32_t> states_read;
    int released = 0;
    uint32_t state_to_save = 7;
    cphysics_shell* create(const physics_shell_request& r) override {
        requests.push_back(r);
        // The state is read whenever one is stored, whatever the restore flag says, because the
        // configuration's later fields follow it in the stream.
        if (r.stored && r.reader) {
            uint32_t state = 0;
            io(*r.reader, "shell_state", state);
            // The refusal marks the reader as failed, and the next check turns that into a null
            // shell, just as it does for a read that failed by itself.
            if (state == 0xBAD) r.reader->fail("refused shell state");
            if (r.reader->failed()) return nullptr;
            states_read.push_back(state);
        }
        return new cphysics_shell;
    }
    // The counterpart of create: the count lets a test tell a shell that was made and let go from
    // one that was never made.
    void release(cphysics_shell* s) override {
        ++released;
        delete s;
    }
    // Writes under the same key that create reads, so what is saved here comes back in
    // states_read.
    void save_state(cphysics_shell&, archive_stream& ar) override { io(ar, "shell_state", state_to_save); }
    bool is_breakable(const cphysics_shell&) const override { return false; }
};

// Every model asked for is the crate: its skeleton, with a simple skeleton of its own.
struct crate_render : crender {
    ref_ptr<skeleton> crate;
    bool animated = true; // with a simple skeleton
    ref_ptr<render_model> model_with_modificators(const char* reference, uint32_t) override {
        // No name, an empty name or no crate skeleton set gives an empty reference instead of a
        // model.
        if (!reference || !*reference || !crate) return ref_ptr<render_model>();
        skinned_model* m = new skinned_model;
        m->name = str_shared(reference);
        // Each call makes its own model and skeleton instance over the one shared skeleton, so
        // entities do not share animation state.
        m->s = new skeleton_instance(crate.get());
        if (animated) m->s->create_simple_skeleton();
        return ref_ptr<render_model>(m);
    }
};
// Never destroyed: a front end's destructor resets the process-wide resource destroyer.
crate_render& crates() {
    static crate_render* r = new crate_render;
    return *r;
}

// The time the animation code is given. No test here moves it, so a motion does not run to its end
// by itself.
uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

struct shell_fixture : ::testing::Test {
    recording_builder builder;
    test_support::log_recorder log;
    phys e;
    simple_skeleton* simple = nullptr;
    crender* saved_render = nullptr;
    // The builder, the renderer and the clock are process-wide, so they are put in place before
    // the entity binds its visual and are undone in TearDown.
    void SetUp() override {
        physics_shell_set_builder(&builder);
        saved_render = g_render;
        g_render = &crates();
        test_support::set_anim_clock(&test_clock);
        ref_ptr<skeleton> s(new skeleton);
        s->add_bone("root", bone_none, matrix::identity());
        const uint8_t all[1] = {255};
        s->add_bone_part("default", all);
        // One motion that ends and one that loops: a simulated shell accepts the first and refuses
        // the second.
        skeleton::motion_keys open;
        open.name = "open";
        open.frames = 30;
        open.speed = 1.0f;
        s->add_motion(open);
        skeleton::motion_keys spin;
        spin.name = "spin";
        spin.frames = 30;
        spin.speed = 1.0f;
        spin.flags = motion_flag_looped;
        s->add_motion(spin);
        s->set_crc(0x5EED);
        // The renderer hands out models over the same skeleton as the entity's own, so an entity
        // loaded by name gets a matching crate.
        crates().crate = s;
        skinned_model* model = new skinned_model;
        model->name = "crate";
        model->s = new skeleton_instance(s.get());
        simple = model->s->create_simple_skeleton();
        e.model = ref_ptr<render_model>(model);
        e.name = str_shared("crate_a");
        e.configured_visual = str_shared("crate");
        // Binding comes last, once the model, its skeleton and the entity's names are all there.
        e.bind_visual();
    }
    void TearDown() override {
        // The shell goes while the builder is still installed, since it is released through it.
        e.destroy_physics_shell();
        e.unbind_visual();
        physics_shell_set_builder(nullptr);
        // The renderer outlives every test, so its hold on this test's skeleton is dropped by
        // hand.
        crates().crate.reset();
        g_render = saved_render;
        // The engine's clock again for the tests after this one.
        test_support::set_anim_clock(nullptr);
    }
    // Counts over the whole test so far, not since the last call, so an expected 1 also says that
    // the message was not repeated.
    int logged(const std::string& part) {
        int n = 0;
        for (const std::string& l : log.lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    // The entity's configuration as bytes, including the state of its shell when it has one, for
    // another entity to load.
    bytes saved_config(centity& from) {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | 1),
                                           [&](archive_stream& w) { from.save_config(w); });
    }
};

TEST_F(shell_fixture, aStoredShellOfTheSameModelIsRestoredAndAnotherIsNot) {
    e.entity_flags = entity_physics;
    e.set_collision_group_bits(1);
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    const bytes same = saved_config(e);
    // Flipping one bit is sure to give a different value, so the second configuration differs from
    // the first only in the model its shell claims to come from.
    e.shell_model_src ^= 1; // as if the shell had been built for another model
    const bytes other = saved_config(e);
    e.destroy_physics_shell();
    // The request that made the first shell is forgotten, so the last entry can only come from the
    // loading below.
    builder.requests.clear();

    struct stored_case {
        const bytes* config;
        bool restore;
    };
    for (const stored_case c : {stored_case{&same, true}, stored_case{&other, false}}) {
        phys back;
        back.model = e.model;
        ref_ptr<archive_stream> r = test_support::archive_reader(*c.config);
        ASSERT_TRUE(back.load_config(*r, 5));
        ASSERT_NE(back.shell, nullptr);
        ASSERT_FALSE(builder.requests.empty());
        // A shell of another model is still made and its state still read, but the request asks
        // for no restoring.
        EXPECT_EQ(builder.requests.back().restore, c.restore);
        EXPECT_TRUE(builder.requests.back().stored) << "the stored state is read either way";
        EXPECT_EQ(builder.states_read.back(), 7u);
        // TearDown looks after the fixture's entity only, so this one gives up its shell and model
        // by itself.
        back.destroy_physics_shell();
        back.model.reset();
    }
}

TEST_F(shell_fixture, withPhysicsOffTheStoredStateIsReadAndNoShellRemains) {
    e.entity_flags = entity_physics;
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Clearing the flag leaves the existing shell alone, which gives a configuration that says
    // physics is off and yet carries a shell state.
    e.entity_flags = 0; // physics off, the shell still there to be saved
    const bytes config = saved_config(e);
    e.destroy_physics_shell();
    // Destroying the first shell was counted too; from zero, the one release expected below
    // belongs to the loading.
    builder.released = 0;

    phys back;
    back.model = e.model;
    ref_ptr<archive_stream> r = test_support::archive_reader(config);
    ASSERT_TRUE(back.load_config(*r, 5));
    EXPECT_EQ(back.shell, nullptr);
    EXPECT_EQ(builder.released, 1) << "made to read the state, then let go";
    EXPECT_EQ(builder.states_read.size(), 1u);
    // A state left unread would leave bytes over or put the fields after it out of step.
    EXPECT_EQ(r->bytes_left(0), 0u) << "everything after the state was found";
    back.model.reset();
}

TEST_F(shell_fixture, aStoredStateTheBuilderRefusesFailsTheConfiguration) {
    e.entity_flags = entity_physics;
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Changed after the shell was made and before it is saved: the refused value goes into the
    // bytes, and the builder meets it only when loading.
    builder.state_to_save = 0xBAD;
    const bytes config = saved_config(e);
    phys back;
    back.model = e.model;
    ref_ptr<archive_stream> r = test_support::archive_reader(config);
    // The builder's refusal fails the whole configuration, and no half-made shell is left on the
    // entity.
    EXPECT_FALSE(back.load_config(*r, 5));
    EXPECT_EQ(back.shell, nullptr);
    EXPECT_EQ(logged("its stored physics shell cannot be read"), 1);
    back.model.reset();
}

TEST_F(shell_fixture, withoutABuilderAStoredStateCannotBeSkipped) {
    e.entity_flags = entity_physics;
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    const bytes config = saved_config(e);
    // The shell must go before the builder does, because its release needs the builder.
    e.destroy_physics_shell();
    physics_shell_set_builder(nullptr);
    phys back;
    back.model = e.model;
    ref_ptr<archive_stream> r = test_support::archive_reader(config);
    // Only the builder knows how to read the shell's state, so loading stops here instead of going
    // on from the wrong place in the stream.
    EXPECT_FALSE(back.load_config(*r, 5));
    EXPECT_EQ(back.shell, nullptr);
    EXPECT_EQ(logged("cannot be read without the shell builder"), 1);
    back.model.reset();
}

TEST_F(shell_fixture, aCollisionGroupNeedsAShellAndLeavesTheFlagWordAlone) {
    e.set_collision_group_bits(3);
    const uint32_t flags = e.entity_flags;
    // Without a shell the call only logs; the group in the flag word stays at 3.
    e.vs_set_collision_group(9);
    EXPECT_EQ(logged("!G can not setup collision group, physics shell does not exist!"), 1);
    EXPECT_EQ(e.entity_flags, flags);
    ASSERT_TRUE(e.create_physics_shell(0, 3, nullptr, false, false, nullptr, 0));
    e.vs_set_collision_group(9);
    // The group lives in two places. The script call changes the shell's filter to 9, while the
    // entity's own group, kept in its flags, is still 3.
    EXPECT_EQ(e.shell->filter_group(), 9);
    EXPECT_EQ(e.entity_flags, flags);
    EXPECT_EQ(e.collision_group(), 3);
}

TEST_F(shell_fixture, theRestReleaseWaitsForMovementBeforeItLetsGo) {
    // Asked without a shell: the request and physics go.
    e.entity_flags = entity_physics | entity_release_at_rest | entity_seen_moving;
    e.rest_release();
    EXPECT_EQ(e.entity_flags, 0u);

    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Physics and the request are set again, but not the mark of having moved. This keeps a shell
    // that has just been made from being dropped before it starts to fall.
    e.entity_flags = entity_physics | entity_release_at_rest;
    e.rest_release();
    EXPECT_NE(e.shell, nullptr) << "at rest but never seen moving: kept";
    e.entity_flags |= entity_seen_moving;
    e.rest_release();
    EXPECT_EQ(e.shell, nullptr);
    // Once the shell is let go, all three flags are cleared together, so a later call has no
    // request left to act on.
    EXPECT_EQ(e.entity_flags & (entity_physics | entity_release_at_rest | entity_seen_moving), 0u);
}

TEST_F(shell_fixture, aMotionOnASimulatedShellTurnsItKinematicUntilItEnds) {
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // A looped motion has no end at which the shell could be simulated again, so it is refused
    // with a message and the shell keeps its mode.
    motion_descriptor looped;
    looped.motion = str_shared("spin");
    e.play_motion(looped, nullptr);
    EXPECT_FALSE(e.is_kinematic());
    EXPECT_EQ(
        logged("!G [crate_a] [spin] trying to play looped animation on entity with non-kinematic shell"), 1);

    motion_descriptor once;
    once.motion = str_shared("open");
    ASSERT_NE(e.play_motion(once, nullptr), nullptr);
    EXPECT_TRUE(e.is_kinematic());
    // Called by hand for the end of the motion, which the standing clock would never bring.
    e.on_motion_end_restore_non_kinematic();
    EXPECT_FALSE(e.is_kinematic());

    // A motion the skeleton lacks must not leave the shell kinematic, for no end would follow to
    // undo it.
    motion_descriptor missing;
    missing.motion = str_shared("fly");
    EXPECT_EQ(e.play_motion(missing, nullptr), nullptr);
    EXPECT_FALSE(e.is_kinematic());
}

TEST_F(shell_fixture, aRootMoverOnASimulatedShellIsReleased) {
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // The mover is put in place directly, past the checks of play_motion, so that the update
    // itself has to notice the mismatch.
    e.motion = new motion_control(&e, false, false);
    matrix m = matrix::identity();
    // The update releases the mover and clears the pointer: a simulated shell and a root mover
    // would both want to place the entity.
    e.update(16, m);
    EXPECT_EQ(e.motion, nullptr);
    EXPECT_EQ(logged("#!G rootmover animation is played on non-kinematic entity [crate_a]"), 1);

    e.shell->set_mode(true);
    e.motion = new motion_control(&e, false, false);
    e.update(16, m);
    EXPECT_NE(e.motion, nullptr) << "a kinematic shell follows the mover";
    // The mover is still held after the second update, so it is released here before the fixture
    // takes the entity apart.
    e.release_motion_control();
}

// The same network stubs over the animated entity class, which adds the sequence player.
struct animated : canimated_entity {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST_F(shell_fixture, anAnimatedEntityBindsItsSequencePlayerOnlyToAnAnimatedModel) {
    e.configured_visual = str_shared("crate");
    // The configuration names its visual, so each loaded entity asks the renderer for a crate,
    // animated or not as set in the loop.
    const bytes config = saved_config(e);
    for (const bool with_animation : {true, false}) {
        crates().animated = with_animation;
        animated a;
        ref_ptr<archive_stream> r = test_support::archive_reader(config);
        ASSERT_TRUE(a.load_config(*r, 5));
        ASSERT_NE(a.get_kinematics(), nullptr);
        EXPECT_EQ(a.skeleton_adv != nullptr, with_animation);
        EXPECT_EQ(a.skeleton, with_animation ? a.get_kinematics() : nullptr)
            << "the sequence player's skeleton";
        // The log runs on through both rounds. The animated round comes first and expects none; in
        // the other order the message would still be counted here.
        EXPECT_EQ(logged("!P trying to create skeleton_adv for non-animated model [crate]"),
                  with_animation ? 0 : 1);
        // The class mask is stubbed to 0, so this bit comes from the entity's own part of the
        // mask.
        EXPECT_EQ(a.update_mask(0) & 0x200u, 0x200u);
        // Any value but -1 will do: it shows that destroy really resets the sequence.
        a.sequence.current_sequence = 2;
        a.destroy();
        EXPECT_EQ(a.skeleton_adv, nullptr);
        EXPECT_EQ(a.skeleton, nullptr);
        EXPECT_EQ(a.sequence.current_sequence, -1);
        a.unbind_visual();
    }
    // The renderer is shared by all the tests in this file, so its default is put back.
    crates().animated = true;
}

TEST_F(shell_fixture, attachingFreezesOrDropsTheShellAndDetachingSimulatesItAgain) {
    phys parent;
    e.entity_flags = entity_physics;
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // With physics on, attaching keeps the shell but turns it kinematic, so it can follow the
    // parent without being simulated.
    e.after_attach_bone(&parent, 0);
    ASSERT_NE(e.shell, nullptr);
    EXPECT_TRUE(e.is_kinematic()) << "physics on: frozen, not dropped";
    e.after_detach_bone(&parent, 0);
    EXPECT_FALSE(e.is_kinematic()) << "simulated again";

    // Replaces all the flags: physics is now off and the shell, still there from above, counts as
    // one made at run time.
    e.entity_flags = entity_shell_at_runtime;
    e.after_attach_bone(&parent, 0);
    EXPECT_EQ(e.shell, nullptr) << "physics off: the shell goes";
    EXPECT_EQ(e.entity_flags & entity_shell_at_runtime, 0u);

    // Neither physics nor a shell now, only the wish to be kinematic. Detaching makes a shell all
    // the same and marks it as made at run time.
    e.entity_flags = entity_kinematic;
    e.after_detach_bone(&parent, 0);
    ASSERT_NE(e.shell, nullptr) << "taken off, it makes a shell";
    EXPECT_TRUE(e.is_kinematic()) << "kinematic as asked";
    EXPECT_EQ(e.entity_flags & entity_shell_at_runtime, entity_shell_at_runtime);
    // The step ahead of an attachment drops such a shell at once, before any bone is involved.
    e.before_attach(&parent);
    EXPECT_EQ(e.shell, nullptr);

    // This flag wins over the rule that detaching makes a shell.
    e.entity_flags = entity_never_shell;
    e.after_detach_bone(&parent, 0);
    EXPECT_EQ(e.shell, nullptr) << "never a shell when told so";
}

struct explosion_watcher : hit_watcher {
    // Any answer but 0 is expected to keep the fast explosion flag off; the tests use 1 and 0.
    uint8_t answer = 1;
    bool flags_query(uint8_t& out) override {
        out = answer;
        return true;
    }
    void on_hit(centity*, const hit_desc&, uint32_t) override {}
};

TEST_F(shell_fixture, flagsFollowTheWatchersTheUseCountAndTheConfiguration) {
    explosion_watcher w;
    e.hit_watchers.push_back(&w);
    // Watchers are asked only when the flags are refreshed, so a changed answer needs another call
    // to show.
    e.refresh_flags();
    EXPECT_EQ(e.spatial_flags() & spatial_fast_explosion, 0);
    w.answer = 0;
    e.refresh_flags();
    EXPECT_EQ(e.spatial_flags() & spatial_fast_explosion, spatial_fast_explosion);
    e.hit_watchers.clear();

    // Two uses set the bit once, and it stays until the second use is given back.
    e.use_up();
    e.use_up();
    EXPECT_EQ(e.spatial_flags() & 0x200, 0x200);
    e.use_down();
    EXPECT_EQ(e.spatial_flags() & 0x200, 0x200) << "still used once";
    e.use_down();
    EXPECT_EQ(e.spatial_flags() & 0x200, 0);
    // One more release than there were uses: the unsigned count must stay at 0, since wrapping
    // round would leave the entity in use for good.
    e.use_down();
    EXPECT_EQ(e.use_counter, 0u);

    EXPECT_FALSE(e.allows_root_motion(0));
    e.entity_flags = entity_root_motion;
    EXPECT_TRUE(e.allows_root_motion(0));
    EXPECT_EQ(e.get_inherited_flags_mask(), 0x2D80);
}

// Services that answer with a camera placed by the test, and do nothing or find nothing for the
// rest.
struct camera_at : uobject_services {
    vec3f at{0, 0, 0};
    void ground_graph_remove(uobject*) override {}
    void net_action(uobject*, uobject*, uint32_t, uint32_t) override {}
    bool camera_position(vec3f* out) override {
        *out = at;
        return true;
    }
    int32_t ai_map_vertex(int32_t v) override { return v; }
    const ai_vertex_record* ai_vertex(int32_t) override { return nullptr; }
};

// The result tells whether there is something to push, not whether a push was queued: it is true
// with a shell even when the force comes out as nothing.
TEST_F(shell_fixture, aScriptedForceIsQueuedOnlyWithinItsFallOffAndGoesWithTheShell) {
    cnx_world_base world;
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = &world;
    camera_at camera;
    uobject_services* saved_services = uobject_get_services();
    uobject_set_services(&camera);
    centity::force_desc f;
    // Equal bounds take the chance out of the random choice, so the force before the fall-off is
    // exactly 5.
    f.min_force = f.max_force = 5.0f;
    f.falloff = 10.0f;
    f.direction = {0, 1, 0};
    EXPECT_FALSE(e.vs_add_force(f)) << "no shell, no controller";
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    camera.at = {e.get_center().x + 10.0f, e.get_center().y, e.get_center().z};
    EXPECT_TRUE(e.vs_add_force(f));
    EXPECT_EQ(world.actions().size(), 0u) << "10 units away with a fall-off of 10: nothing";
    // At 5 units the weight is 1 - 25/100, so 3.75 of the force is left and each call queues an
    // action of its own.
    camera.at.x -= 5.0f;
    EXPECT_TRUE(e.vs_add_force(f));
    EXPECT_TRUE(e.vs_add_force(f));
    EXPECT_EQ(world.actions().size(), 2u);
    e.vs_cancel_physics_actions();
    EXPECT_EQ(world.actions().size(), 0u);

    // A zero fall-off would mean dividing by zero. It is taken as a force felt only at the
    // camera's very place.
    f.falloff = 0.0f;
    EXPECT_TRUE(e.vs_add_force(f));
    EXPECT_EQ(world.actions().size(), 0u) << "no fall-off away from the camera";
    camera.at = e.get_center();
    EXPECT_TRUE(e.vs_add_force(f));
    EXPECT_EQ(world.actions().size(), 1u) << "at the camera itself the whole force, not 0/0";
    e.destroy_physics_shell();
    // The action leaves the list at the next step rather than at the moment the shell is
    // destroyed.
    world.actions().step(0.016f);
    EXPECT_EQ(world.actions().size(), 0u) << "the action let go of the shell with it";

    // Both globals point at locals of this test and must be put back before those go out of scope.
    uobject_set_services(saved_services);
    g_physics_world = saved_world;
}

// A script block's force: a one-step push leaves the list once game time has moved on, a
// continuous one stays until the block withdraws it.
TEST_F(shell_fixture, aScriptForceStaysUntilWithdrawnOnlyWhenContinuous) {
    cnx_world_base world;
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = &world;
    camera_at camera;
    uobject_services* saved_services = uobject_get_services();
    uobject_set_services(&camera);
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Half the fall-off distance away, so the force is well above nothing and has to be queued.
    camera.at = {e.get_center().x + 5.0f, e.get_center().y, e.get_center().z};
    // The game clock is shared by the process and is moved below, so its value is kept to be put
    // back.
    const uint32_t saved_ms = g_engine.timer.game_ms;
    for (const bool continuous : {false, true}) {
        script_force_request r;
        r.min_amount = r.max_amount = 5.0f;
        r.max_influence_dst = 10.0f;
        r.dir = {0, 1, 0};
        r.continuous = continuous;
        // Goes through the interface the script blocks use, not through the entity's own force
        // call.
        vs_script_target& target = e;
        target.vs_add_force(r);
        ASSERT_EQ(world.actions().size(), 1u) << continuous;
        for (int step = 0; step < 3; ++step) {
            // Game time has to move along with the steps, as the one-step push is dropped by time
            // and not by a count of steps.
            g_engine.timer.game_ms += 20;
            world.actions().step(0.016f);
        }
        EXPECT_EQ(world.actions().size(), continuous ? 1u : 0u) << continuous;
        // For the one-step push there is nothing left to withdraw, and the call must be harmless;
        // for the continuous one it is what ends it.
        target.vs_remove_force();
        EXPECT_EQ(world.actions().size(), 0u) << continuous;
    }
    g_engine.timer.game_ms = saved_ms;
    e.destroy_physics_shell();
    uobject_set_services(saved_services);
    g_physics_world = saved_world;
}

// A movement controller over a body of the scene.
struct body_mover final : movement_controller {
    // The body is not owned. What it is set to, kinematic or dynamic, decides whether the entity
    // can be pushed.
    px::rigid_dynamic* body = nullptr;
    px::rigid_actor* controller_actor() const override { return body; }
};

float body_speed_x(px::rigid_dynamic& b) {
    // The lock is held to the end of the function, so the velocity is read under it.
    px::scene_read_lock g(b.get_scene());
    return b.linear_velocity().x;
}

// Without a shell a force needs a controller whose body forces move: a kinematic one refuses, a
// dynamic one is pushed until it is cancelled or its controller goes.
TEST_F(shell_fixture, withoutAShellAForcePushesOnlyAMovableControllersBody) {
    // A full world with a scene is needed here, because the test checks that the body really gains
    // speed.
    ASSERT_NE(cnx_world_create(), nullptr);
    ASSERT_TRUE(g_physics_world->create_scene(false));
    camera_at camera;
    uobject_services* saved_services = uobject_get_services();
    uobject_set_services(&camera);
    camera.at = {e.get_center().x + 5.0f, e.get_center().y, e.get_center().z};
    px::physics& sdk = *g_physics_world->sdk();
    px::scene& scene = *g_physics_world->main_scene();
    px::material* mat = sdk.create_material(0.5f, 0.5f, 0.0f);
    body_mover mover;
    mover.body = sdk.create_rigid_dynamic({{}, {0, 0, 0}});
    mover.body->attach_shape(*sdk.create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3));
    px::set_mass_and_update_inertia(*mover.body, 1.0f);
    // It starts out kinematic, to be refused first; the same body is then made dynamic, so nothing
    // but this flag differs.
    mover.body->set_body_flag(px::body_kinematic, true);
    {
        // The block ends the write lock as soon as the body is in the scene, before the calls
        // below need the scene themselves.
        px::scene_write_lock g(&scene);
        scene.add_actor(*mover.body);
    }
    e.mover = &mover;
    centity::force_desc f;
    f.min_force = f.max_force = 5.0f;
    f.falloff = 10.0f;
    f.direction = {1, 0, 0};
    EXPECT_FALSE(e.vs_add_force(f)) << "a kinematic body is no movable controller";
    EXPECT_EQ(g_physics_world->actions().size(), 0u);
    mover.body->set_body_flag(px::body_kinematic, false);
    EXPECT_TRUE(e.vs_add_force(f));
    ASSERT_EQ(g_physics_world->actions().size(), 1u);
    // Stepping the actions puts the force on the body, and the scene's step then turns it into
    // speed. Fetching with true waits for that step to finish.
    g_physics_world->actions().step(1.0f / 60.0f);
    scene.simulate(1.0f / 60.0f);
    scene.fetch_results(true);
    // 3.75 N on 1 kg for a sixtieth of a second gives about 0.06 m/s, well over the bound.
    EXPECT_GT(body_speed_x(*mover.body), 0.01f) << "3.75 N on 1 kg for a step";
    e.vs_cancel_physics_actions();
    EXPECT_EQ(g_physics_world->actions().size(), 0u) << "aimed at the controller: cancelled with it";

    EXPECT_TRUE(e.vs_add_force(f));
    // Cast to the base the action was aimed at, so that the address compared is that of the
    // controller part.
    g_physics_world->actions().notify_removed(static_cast<movement_controller*>(&mover));
    g_physics_world->actions().step(1.0f / 60.0f);
    EXPECT_EQ(g_physics_world->actions().size(), 0u) << "its controller gone, the action ends";

    // With a shell as well, the mode byte picks the controller's body.
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // With both a shell and a controller present, this mode aims at the controller, so the action
    // does not depend on the shell.
    f.mode = 1;
    EXPECT_TRUE(e.vs_add_force(f));
    ASSERT_EQ(g_physics_world->actions().size(), 1u);
    e.destroy_physics_shell();
    g_physics_world->actions().step(1.0f / 60.0f);
    EXPECT_EQ(g_physics_world->actions().size(), 1u) << "the shell's going leaves the controller's push";
    // The action is still aimed at a body mover that is a local of this test, so it is cleared
    // before that goes.
    g_physics_world->actions().clear();

    // The entity outlives the local mover, so the pointer is cleared before TearDown uses the
    // entity again.
    e.mover = nullptr;
    uobject_set_services(saved_services);
    cnx_world_destroy();
}

// A shell that shows whether its breaking is blocked (-1: never told).
struct breaking_shell final : cphysics_shell {
    // Three values, so that being told false can be told apart from not being told at all.
    int blocked = -1;
    void set_breaking_blocked(bool on) override { blocked = on ? 1 : 0; }
};

TEST_F(shell_fixture, scriptsSwitchKinematicAndBreakingOnlyWithAWorldAndAShell) {
    auto* s = new breaking_shell;
    // Put in place directly, as the fixture's builder makes only plain shells.
    e.shell = s; // released through the builder
    e.set_kinematic(true);
    e.set_shell_mode(true);
    // All three switches are tried without a world, and none may reach the shell.
    e.set_kinematic_and_mode(1, 0);
    EXPECT_FALSE(e.is_kinematic()) << "no physics world";
    EXPECT_EQ(s->blocked, -1);

    cnx_world_base world;
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = &world;
    e.set_kinematic(true);
    EXPECT_TRUE(e.is_kinematic());
    e.set_shell_mode(true);
    EXPECT_EQ(s->blocked, 1);
    e.set_kinematic(false);
    e.set_shell_mode(false);
    EXPECT_FALSE(e.is_kinematic());
    EXPECT_EQ(s->blocked, 0);

    // What the shell is set to before the call and what it must be after it, so every case starts
    // from a known state.
    struct both_case {
        int32_t kinematic, mode;
        bool kinematic_before;
        int blocked_before;
        bool kinematic_after;
        int blocked_after;
    };
    // A value of -1 leaves its half alone. The mode runs the other way from set_shell_mode: here 0
    // blocks breaking and 1 frees it, while there true blocks it.
    const both_case cases[] = {
        {-1, -1, true, 1, true, 1},  // both left alone
        {1, 0, false, 0, true, 1},   // kinematic, breaking blocked
        {0, 1, true, 1, false, 0},   // simulated, breaking free
        {-1, 0, false, 0, false, 1}, // only the mode
        {2, -1, true, 0, false, 0},  // only 1 means kinematic
    };
    for (const both_case& c : cases) {
        // Set on the shell itself and not through the entity, so the call under test is the only
        // one that goes through the entity's rules.
        s->set_mode(c.kinematic_before);
        s->blocked = c.blocked_before;
        e.set_kinematic_and_mode(c.kinematic, c.mode);
        EXPECT_EQ(e.is_kinematic(), c.kinematic_after) << c.kinematic << " " << c.mode;
        EXPECT_EQ(s->blocked, c.blocked_after) << c.kinematic << " " << c.mode;
    }
    e.destroy_physics_shell();
    e.set_kinematic_and_mode(1, 0); // no shell: nothing
    g_physics_world = saved_world;
}

TEST_F(shell_fixture, cancellingASourcesActionsLeavesTheOthersQueued) {
    cnx_world_base world;
    cnx_world_base* saved_world = g_physics_world;
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Only the addresses matter: they name the sources, and two variables have different ones
    // though both hold 0.
    const int block_a = 0, block_b = 0;
    const vec3f up{0, 1, 0};
    world.actions().add(new force_action(e.shell, 0xFFFF, up, 0, 0, -1, &block_a));
    world.actions().add(new force_action(e.shell, 0xFFFF, up, 0, 0, -1, &block_b));
    world.actions().add(new force_action(e.shell, 0xFFFF, up, 0, 0, -1, &block_a));
    e.vs_cancel_actions_of(&block_a);
    // The cancelling looks in the global world, which is not set yet, so all three actions stay.
    EXPECT_EQ(world.actions().size(), 3u) << "no physics world: nothing";
    g_physics_world = &world;
    e.vs_cancel_actions_of(&block_a);
    EXPECT_EQ(world.actions().size(), 1u);
    // No source given does not mean every source: the remaining action, which has one, stays.
    e.vs_cancel_actions_of(nullptr);
    EXPECT_EQ(world.actions().size(), 1u);
    e.vs_cancel_actions_of(&block_b);
    EXPECT_EQ(world.actions().size(), 0u);
    g_physics_world = saved_world;
}

struct weight_case {
    const char* what;
    // The distance from the camera comes squared as d2, while the fall-off is a plain distance, so
    // 100 against 10 is exactly the edge.
    float min_force, max_force, random01, d2, falloff, expected;
};

TEST(centity_force, theWeightFallsOffFromTheCamera) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The force is min + (max - min) * random, times 1 - d2 / falloff squared. So 5 * (1 - 50/100)
    // is 2.5, and 2 + 4 * 0.25 is 3 at the camera. Negligible, endless and undefined results all
    // become 0.
    const weight_case cases[] = {
        {"at the fall-off distance nothing", 5, 5, 0.5f, 100, 10, 0},
        {"half way in, half the force", 5, 5, 0.5f, 50, 10, 2.5f},
        {"random between the bounds", 2, 6, 0.25f, 0, 10, 3},
        {"no fall-off at the camera: all of it", 5, 5, 0, 0, 0, 5},
        {"no fall-off away from the camera: none", 5, 5, 0, 1, 0, 0},
        {"a tiny force is none", 0.0005f, 0.0005f, 0, 0, 10, 0},
        {"a distance that is not a number pushes nothing", 5, 5, 0, nan, 10, 0},
        {"an endless force is none", std::numeric_limits<float>::infinity(), 0, 0, 0, 10, 0},
    };
    for (const weight_case& c : cases) {
        const float w = centity::force_weight(c.min_force, c.max_force, c.random01, c.d2, c.falloff);
        EXPECT_TRUE(std::isfinite(w)) << c.what;
        EXPECT_NEAR(w, c.expected, 1e-5f) << c.what;
    }
}

} // namespace

namespace {

// Takes the place of the entity's impulse and writes down each one instead of applying it. The
// three lists grow together, so one index means one call in all of them.
struct impulse_taker final : centity {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    void apply_impulse(const vec3f& f, uint8_t mode, uint16_t bone) override {
        forces.push_back(f);
        modes.push_back(mode);
        bones.push_back(bone);
    }
    std::vector<vec3f> forces;
    std::vector<uint8_t> modes;
    std::vector<uint16_t> bones;
};

// Without a shell the entity's own impulse takes the force, turned by its model or a bone when
// local; a bone the model lacks is logged with the entity's name and pushes nothing.
TEST(entity_force, anEntityWithoutAShellTakesTheForceTurnedByItsModelOrBone) {
    test_support::log_recorder log;
    impulse_taker e;
    e.name = str_shared("crate_water");
    // A quarter turn about y: local x points along world -z.
    e.world = matrix::identity();
    // The rows are where the local axes end up: x goes to (0, 0, -1) and z to (1, 0, 0), while y
    // stays.
    e.world.m[0][0] = 0, e.world.m[0][2] = -1;
    e.world.m[2][0] = 1, e.world.m[2][2] = 0;
    // Local, but there is no model yet, so the force arrives unturned as (1, 0, 0).
    entity_force_action(&e, 0xFFFF, {1, 0, 0}, true, 3);
    ref_ptr<skeleton> k(new skeleton);
    k->add_bone(str_shared("root"), bone_none, matrix::identity());
    k->add_bone(str_shared("lid"), 0, matrix::identity());
    skinned_model* m = new skinned_model;
    m->s = new skeleton_instance(k.get());
    e.model = ref_ptr<render_model>(m);
    // The same call with a model in place: the entity's turn now applies and gives (0, 0, -1).
    entity_force_action(&e, 0xFFFF, {1, 0, 0}, true, 3);
    entity_force_action(&e, 1, {1, 0, 0}, true, 4);
    // Not local, so the bone is passed on but the force keeps its direction.
    entity_force_action(&e, 1, {1, 0, 0}, false, 5);
    // The skeleton has only bones 0 and 1, so this is logged and adds no fifth force.
    entity_force_action(&e, 9, {1, 0, 0}, true, 6);
    EXPECT_TRUE(log.has_line("!P: Invalid bone id passed to force action! Object: [crate_water]"));
    const vec3f expected[] = {{1, 0, 0}, {0, 0, -1}, {0, 0, -1}, {1, 0, 0}};
    ASSERT_EQ(e.forces.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.forces[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(e.forces[i].z, expected[i].z, 1e-6f) << i;
    }
    // The third call's mode and bone arrive unchanged; only the force is turned.
    EXPECT_EQ(e.modes[2], 4);
    EXPECT_EQ(e.bones[2], 1);
}

} // namespace

// A physics world without a scene, in place for one test.
struct world_in_place {
    world_in_place() : saved(g_physics_world) { g_physics_world = &world; }
    // The body of a destructor runs before the members go, so the global never points at a world
    // already destroyed.
    ~world_in_place() { g_physics_world = saved; }
    cnx_world_base world;
    cnx_world_base* saved;
};

TEST_F(shell_fixture, theControllerFlagMakesAndDropsTheCharacterController) {
    // Setting the flag is only a wish; update_controller compares it with what is there and acts
    // on the difference.
    e.entity_flags |= entity_uses_controller;
    e.update_controller();
    EXPECT_EQ(e.controller.get(), nullptr) << "without a physics world nothing is made";
    EXPECT_EQ(e.state_flags & uobject_controlled, 0u);

    world_in_place world;
    e.update_controller();
    ASSERT_NE(e.character_controller(), nullptr);
    EXPECT_EQ(e.controller.get() != nullptr, true);
    EXPECT_NE(e.state_flags & uobject_controlled, 0u);
    EXPECT_EQ(e.get_movement_controller(), e.character_controller());
    EXPECT_EQ(e.character_controller()->variant(), controller_variant::plain) << "physics off";
    EXPECT_EQ(e.character_controller()->character()->character_kind(), 4u);
    // Comparing the address shows that the controller was kept, and not dropped and made again.
    entity_controller* made = e.controller.get();
    e.update_controller();
    EXPECT_EQ(e.controller.get(), made) << "already as the flag asks: nothing changes";

    // The visual takes the controller with it and brings a new one.
    const ref_ptr<render_model> visual = e.model;
    e.unbind_visual();
    EXPECT_EQ(e.controller.get(), nullptr);
    EXPECT_EQ(e.get_movement_controller(), nullptr);
    EXPECT_EQ(e.state_flags & uobject_controlled, 0u);
    e.model = visual;
    e.bind_visual();
    ASSERT_NE(e.character_controller(), nullptr);

    // Physics on: a controller only beside a shell, then of the shell's variant.
    e.entity_flags |= entity_physics;
    // The plain controller made with physics off is dropped first, so the next update has to
    // decide afresh under the new flags.
    e.drop_controller();
    e.update_controller();
    EXPECT_EQ(e.controller.get(), nullptr) << "physics on without a shell";
    ASSERT_TRUE(e.create_physics_shell(0, 1, nullptr, false, false, nullptr, 0));
    // Making the shell is not relied on to bring the controller; the update is asked again.
    e.update_controller();
    ASSERT_NE(e.character_controller(), nullptr);
    EXPECT_EQ(e.character_controller()->variant(), controller_variant::with_shell);

    // The flag cleared releases it; so does the object layer's own release, which the entity hears.
    e.entity_flags &= ~entity_uses_controller;
    e.update_controller();
    EXPECT_EQ(e.controller.get(), nullptr);
    EXPECT_EQ(e.character_controller(), nullptr);
    EXPECT_EQ(e.state_flags & uobject_controlled, 0u);
    e.entity_flags |= entity_uses_controller;
    e.update_controller();
    ASSERT_NE(e.character_controller(), nullptr);
    // The qualified name calls the base version directly, as the object layer would, and the
    // entity must still forget its own pointer to the controller.
    e.uobject::release_controller();
    EXPECT_EQ(e.character_controller(), nullptr);
    EXPECT_EQ(e.get_movement_controller(), nullptr);
}

TEST_F(shell_fixture, anEntityWithoutASkeletonGetsNoController) {
    world_in_place world;
    phys bare;
    // The flag and the world are both there, so the lack of a skeleton is all that can keep the
    // controller from being made.
    bare.entity_flags |= entity_uses_controller;
    bare.update_controller();
    EXPECT_EQ(bare.controller.get(), nullptr);
    EXPECT_EQ(bare.state_flags & uobject_controlled, 0u);
}
