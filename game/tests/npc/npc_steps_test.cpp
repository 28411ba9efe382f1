/*
 * Checks an NPC's footsteps and footprints, the handles its hands take hold of, walking and
 * running as read from the brain, and pushes. In the step tests an event enters through on_step or
 * on_motion_event, the base class looks up bone, ground and material, and the outcome comes back
 * through the overrides of stepper, which record sounds and prints instead of making them. Step
 * timing runs on g_engine.timer, which is global, so the tests move it by hand and the npc_steps
 * fixture puts it back. The brain and push tests need no fixture and drive a bare base_npc.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/math/vec_types.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/npc/npc_classes.h"
#include "physics/u_character/physics_character.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "game/items/item_classes.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "testing/debug_msg_hook.h"
#include "tools/contentc/typed_data.h"
#include "urender/models/render_model.h"

namespace {

// Two step materials, "gravel" (index 0) and "planks" (1), in one step set "boot"; each kind of
// movement sounds "<kind>_<material>", and gravel's walk leaves one of two footprints.
std::vector<uint8_t> step_library_bytes() {
    std::string s = "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
                    "marks_texture : texture, str_shared = \"fx\\\\marks\"\nmarks_frame_width : u16 = 32\n"
                    "marks_frame_height : u16 = 16\n}\nmaterials : array \"rec_%04d\" {\n";
    // The position in this list is the material number the tests use, so swapping the two names
    // would turn every expected gravel sound into planks.
    for (const char* m : {"gravel", "planks"})
        s += std::string("{\nname : name = \"") + m +
             "\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
             "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n";
    // The pairs, bullets and melees tables are written out with no records; the step tests need
    // only the materials and the steps.
    s += "}\npairs : array \"rec_%04d\" {\n}\nbullets : array \"rec_%04d\" {\n}\nmelees : array "
         "\"rec_%04d\" {\n}\nsteps : array \"rec_%04d\" {\n{\nname : name = \"boot\"\ndescs : array "
         "\"rec_%04d\" {\n";
    for (const char* m : {"gravel", "planks"}) {
        s += std::string("{\nid : stringz = \"") + m +
             "\"\nsnd_pitch_min : fp32 = 0.9\nsnd_pitch_max : fp32 = 1.1\n";
        for (const char* k : {"walk", "run", "sprint", "crouch", "jump", "landing"}) {
            // Only gravel's walk lists particles, so any other movement, and planks as a whole,
            // can show that a step sounds without leaving a print.
            const bool prints = std::string(m) == "gravel" && std::string(k) == "walk";
            s += std::string(k) +
                 " : section {\nparticles : str_array16 = " + (prints ? "[\"print_a\", \"print_b\"]" : "[]") +
                 "\nsounds : sound = \"" + k + "_" + m + "\"\n}\n";
        }
        s += "}\n";
    }
    s += "}\n}\n}\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed compile is
    // only recorded here and the next line must cope with an empty file list.
    EXPECT_TRUE(content::compile_typed_data(s, "fixture", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

const game_mtl_library& step_library() {
    // The library must be declared before the flag below, whose initializer loads into it. Both
    // are function statics, so the fixture text is compiled and loaded once, on the first call,
    // however many steppers ask for it.
    static game_mtl_library lib;
    static const bool loaded = [] {
        const std::vector<uint8_t> bytes = step_library_bytes();
        // The reader is given a pointer into bytes, and being declared after it, is destroyed
        // first.
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        return a && lib.load(*a);
    }();
    // This runs on every call, so a failed load marks each test that reaches the library, not just
    // the one that triggered the loading.
    EXPECT_TRUE(loaded);
    return lib;
}

// Answers the ground query from plain fields a test can set. By default there is gravel at the
// origin, 0.1 m below the feet of limbs_model. With on_ground false it returns before writing, and
// the caller's outputs stay as they were.
struct grounded_body final : iphysics_character {
    bool get_ground(int16_t& material, vec3f& point, vec3f& normal) override {
        if (!on_ground) return false;
        material = ground_material;
        point = ground;
        normal = {0, 1, 0};
        return true;
    }
    bool on_ground = true;
    int16_t ground_material = 0;
    vec3f ground{0, 0, 0};
};

// The demo character's limbs: a foot on each side, no hands; the feet take the "boot" steps.
struct limbs_model final : render_model {
    limbs_model() {
        // Bones are numbered in the order they are added: root 0, left foot 1, right foot 2. The
        // step entries below name the feet by those numbers, so a bone added in between would
        // shift them.
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        matrix foot = matrix::identity();
        // Row 3 of a matrix holds the position, so both feet sit 0.1 m above the root. The
        // listener and footprint tests count on this height.
        foot.m[3][1] = 0.1f;
        sk->add_bone("bone_foot_left", 0, foot);
        sk->add_bone("bone_foot_right", 0, foot);
        res = ref_ptr<model_resource>(new model_resource);
        res->steps.base.push_back({1, 0});
        res->steps.base.push_back({2, 0});
        s = new skeleton_instance(sk.get());
        s->bind_model(res.get(), nullptr, str_shared());
    }
    // The destructor body runs before the members are released, so the instance goes while the
    // skeleton and the resource it was bound to still exist.
    ~limbs_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
    ref_ptr<model_resource> res;
};

// An NPC that can take steps without a world, a brain or a sound device. The movement flags, the
// ground, the listener and the material library come from its own fields and overrides, and the
// two output hooks append to vectors.
struct stepper final : base_npc {
    stepper() {
        health = 100.0f;
        // Two steps closer together than 300 ms of game time give a single sound. The rate test is
        // written around this number.
        block.npc.tuning.footsteps_min_interval = 300;
        block.npc.tuning.limb_bones[0] = str_shared("bone_foot_left");
        block.npc.tuning.limb_bones[1] = str_shared("bone_foot_right");
        block.npc.tuning.foot_step_volume = 0.75f;
        set_class_params(&block);
        model = ref_ptr<render_model>(new limbs_model);
        ph_body = &body;
        world = matrix::identity();
    }
    // body is a member and is destroyed before the base destructor runs, so the pointer to it is
    // cleared first; otherwise the base would be left holding the address of a dead object.
    ~stepper() override { ph_body = nullptr; }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool is_walking() const override { return walking; }
    bool is_running() const override { return running; }
    const game_mtl_library& step_materials() const override { return step_library(); }
    vec3f step_listener() const override { return listener; }
    void start_step_sound(sound_ref& handle, const sound_params& p) override {
        // One entry is added for each start, even when the handle has no name, so played and flags
        // keep the same length and index. The volume keeps the latest value only.
        played.push_back(handle.name.is_null() ? std::string() : std::string(handle.name.c_str()));
        flags.push_back(p.flags);
        volume = p.volume;
    }
    void spawn_footprint(const matrix& pose, const str_shared& effect) override {
        prints.push_back(effect.c_str());
        print_pose = pose;
    }
    npc_static_params block;
    grounded_body body;
    std::vector<std::string> prints;
    matrix print_pose = matrix::identity();
    bool walking = true, running = false;
    vec3f listener{0, 0, 0};
    std::vector<std::string> played;
    std::vector<uint32_t> flags;
    float volume = 0.0f;
};

// Every test starts at 10000 ms whatever the clock read before, and the old value returns
// afterwards, so the tests do not depend on their order.
struct npc_steps : ::testing::Test {
    void SetUp() override {
        saved_ms = g_engine.timer.game_ms;
        g_engine.timer.game_ms = 10000;
    }
    void TearDown() override { g_engine.timer.game_ms = saved_ms; }
    uint32_t saved_ms = 0;
};

// The row is the ground's material, the set the way the NPC moves; the flags are an NPC's.
TEST_F(npc_steps, aStepSoundsTheGroundsMaterialForTheWayTheNpcMoves) {
    // For the first two rows the movement flags choose between walk and run. The third leaves
    // walking set and still expects a landing, because there the event decides and not the flags.
    struct row {
        const char* what;
        int16_t material;
        bool walking, running;
        uint32_t event;
        const char* sound;
    } rows[] = {
        {"walking on gravel", 0, true, false, 16, "walk_gravel"},
        {"running on planks", 1, false, true, 32, "run_planks"},
        {"landing on planks", 1, true, false, 34, "landing_planks"},
    };
    for (const row& r : rows) {
        stepper n;
        n.body.ground_material = r.material;
        n.walking = r.walking;
        n.running = r.running;
        // This goes in by the motion event, one level above the on_step calls of the later tests,
        // and so also covers the hand-over between them.
        n.on_motion_event(r.event, 0);
        ASSERT_EQ(n.played.size(), 1u) << r.what;
        EXPECT_EQ(n.played[0], r.sound) << r.what;
        EXPECT_EQ(n.flags[0], 2084u) << r.what;
        // The volume is the class block's foot_step_volume, passed on unchanged.
        EXPECT_EQ(n.volume, 0.75f) << r.what;
        // The variation is drawn anew for each step, so only its range can be checked: the pitch
        // limits 0.9 and 1.1 written in the library.
        EXPECT_GE(n.steps.last_variation, 0.9f) << r.what;
        EXPECT_LE(n.steps.last_variation, 1.1f) << r.what;
    }
}

// Within the class's interval a step is silent; at 25 m from the listener it starts no sound;
// standing still (no movement) makes no step but a landing; a platform's material replaces the
// ground's.
TEST_F(npc_steps, theRateTheListenersReachAndThePlatformGateTheSound) {
    stepper n;
    n.on_step(16);
    // The first step sounded at 10000, so this one at 10299 is silent and the next, at 10300,
    // sounds. That also shows that a refused step does not restart the interval: counted from
    // 10299, the step at 10300 would be refused too.
    g_engine.timer.game_ms += 299;
    n.on_step(32);
    EXPECT_EQ(n.played.size(), 1u) << "within the interval";
    g_engine.timer.game_ms += 1;
    n.on_step(32);
    EXPECT_EQ(n.played.size(), 2u) << "at the interval";

    // The listener is level with the foot bone at 0.1, so the distance from the foot is the z
    // value alone. Exactly 25 m is already out of reach.
    n.listener = {0.0f, 0.1f, 25.0f};
    // The clock moves a full interval before each of the following steps, so that when one is
    // silent the rate limit cannot be the reason.
    g_engine.timer.game_ms += 300;
    n.on_step(16);
    EXPECT_EQ(n.played.size(), 2u) << "25 m away";
    n.listener = {0.0f, 0.1f, 24.9f};
    g_engine.timer.game_ms += 300;
    n.on_step(16);
    EXPECT_EQ(n.played.size(), 3u) << "just inside 25 m";

    // With running false from the start, this leaves no movement at all. The listener is still at
    // 24.9 m, so only the lack of movement can silence the step.
    n.walking = false;
    g_engine.timer.game_ms += 300;
    n.on_step(16);
    EXPECT_EQ(n.played.size(), 3u) << "not moving";
    g_engine.timer.game_ms += 300;
    // Landing is exempt from the movement check: the NPC still stands, yet the sound comes.
    n.on_step(18);
    EXPECT_EQ(n.played.back(), "landing_gravel");

    stepper car_rider;
    // The body goes on reporting gravel, so hearing planks proves that the support's material
    // wins. The NPC itself serves as the support object. The call returns whether anything
    // changed, hence false for the same pair given twice.
    car_rider.set_support_object(car_rider.ai_self(), 1);
    EXPECT_FALSE(car_rider.set_support_object(car_rider.ai_self(), 1)) << "unchanged";
    car_rider.on_step(16);
    ASSERT_EQ(car_rider.played.size(), 1u);
    EXPECT_EQ(car_rider.played[0], "walk_planks");
    EXPECT_TRUE(car_rider.clear_support_object());
    // The same NPC steps again, so its interval has to pass first; the fresh steppers below need
    // no such wait.
    g_engine.timer.game_ms += 300;
    car_rider.on_step(16);
    EXPECT_EQ(car_rider.played.back(), "walk_gravel");

    stepper airborne;
    airborne.body.on_ground = false;
    airborne.on_step(16);
    EXPECT_TRUE(airborne.played.empty()) << "no ground under the foot";
    stepper dead;
    // Everything else would allow a step here: solid ground, walking and a near listener. Zero
    // health alone stops it.
    dead.health = 0.0f;
    dead.on_step(16);
    EXPECT_TRUE(dead.played.empty());
}

// The hook is a plain function pointer and cannot carry state, so the lines are gathered at
// namespace scope and must be cleared before each use.
std::vector<std::string> debug_lines;
void keep_debug_line(const char* text) {
    debug_lines.push_back(text);
}

// A hand step on a model without the class's hand bone only says so.
TEST_F(npc_steps, aStepOfABoneTheModelLacksIsReported) {
    stepper n;
    // The class names a hand bone, but limbs_model has only a root and two feet, so the lookup
    // fails on the model's side.
    n.block.npc.tuning.limb_bones[2] = str_shared("bone_hand_left");
    n.name = str_shared("walker");
    debug_lines.clear();
    debug_msg_set_hook(&keep_debug_line);
    n.on_step(17);
    // The hook is taken off before the checks, because a failing ASSERT returns at once and would
    // leave it installed for later tests.
    debug_msg_set_hook(nullptr);
    EXPECT_TRUE(n.played.empty());
    ASSERT_EQ(debug_lines.size(), 1u);
    // Searching for a part of the line leaves room for other text around it, while the NPC's name
    // and the limb's event must both appear.
    EXPECT_NE(debug_lines[0].find("!G object doesn't have foot/hand bone assigned [walker]"),
              std::string::npos)
        << debug_lines[0];
    EXPECT_NE(debug_lines[0].find("[step_left_hand]"), std::string::npos) << debug_lines[0];
}

// Footprints start where the foot meets the ground, facing the NPC's way, only within 1 m of it;
// the set's names are drawn from.
TEST_F(npc_steps, footprintsNeedTheGroundWithinAMetreOfTheFoot) {
    for (const float depth : {0.5f, 1.5f}) {
        stepper n;
        // The foot is at 0.1, so a depth of 0.5 puts the ground at -0.4, where the print is
        // expected, and 1.5 puts it at -1.4, too far below. The step sounds in both cases; the
        // distance limits the print alone.
        n.body.ground = {0.0f, 0.1f - depth, 0.0f};
        n.on_step(16);
        EXPECT_EQ(n.played.size(), 1u) << depth;
        if (depth < 1.0f) {
            ASSERT_EQ(n.prints.size(), 1u) << depth;
            EXPECT_TRUE(n.prints[0] == "print_a" || n.prints[0] == "print_b") << n.prints[0];
            // The height is the ground's and not the foot's. The pose's third row is its forward
            // axis and its second row the ground's normal, both unturned for an NPC at identity.
            EXPECT_NEAR(n.print_pose.m[3][1], -0.4f, 1e-6f);
            EXPECT_NEAR(n.print_pose.m[2][2], 1.0f, 1e-6f) << "along the NPC's forward axis";
            EXPECT_NEAR(n.print_pose.m[1][1], 1.0f, 1e-6f);
        } else {
            EXPECT_TRUE(n.prints.empty()) << depth;
        }
    }
    stepper planks;
    planks.body.ground_material = 1;
    planks.on_step(16);
    EXPECT_TRUE(planks.prints.empty()) << "a set without footprints";
}

// A hand-car whose model carries the second right handle 0.5 m up its handle bone.
struct handcar_model final : render_model {
    handcar_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        matrix up = matrix::identity();
        up.m[3][1] = 0.5f;
        sk->add_locator(str_shared("loc_ik_attach_right_2"), 0, up);
        s = new skeleton_instance(sk.get());
    }
    ~handcar_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
};

// The hands grip the parent's handles by name; with no parent, no weapon or another name there is
// nothing to grip.
TEST_F(npc_steps, theHandsGripTheHandlesOfWhatTheNpcRides) {
    // These start as a valid rotation and the origin, but a result counts only after the call has
    // returned true.
    quatf q{0, 0, 0, 1};
    vec3f at{0, 0, 0};
    stepper n;
    for (const char* target : {"drezina_right2", "weapon_left", "weapon_right", "steering_wheel", ""})
        EXPECT_FALSE(n.ik_attach_target(str_shared(target), q, at)) << target;

    ref_ptr<test_entity> car(new test_entity);
    car->model = ref_ptr<render_model>(new handcar_model);
    car->world = matrix::identity();
    // The car stands 4 m along x and its handle is 0.5 m up, so a grip at (4, 0.5) shows that the
    // locator was carried into world space by the car's matrix.
    car->world.m[3][0] = 4.0f;
    n.parent.set_object(car.get());
    ASSERT_TRUE(n.ik_attach_target(str_shared("drezina_right2"), q, at));
    EXPECT_NEAR(at.x, 4.0f, 1e-6f);
    EXPECT_NEAR(at.y, 0.5f, 1e-6f);
    // A quaternion and its negative are the same rotation, so no rotation may come out with w at 1
    // or at -1.
    EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
    EXPECT_FALSE(n.ik_attach_target(str_shared("drezina_left2"), q, at)) << "no such handle";
    EXPECT_FALSE(n.ik_attach_target(str_shared("weapon_left"), q, at)) << "unarmed";
    // The car was declared after the NPC and is released before it, so the link between them is
    // dropped while both still exist.
    n.parent.reset();
}

// A rifle whose fore grip hangs 0.3 m along its body.
struct rifle_model final : render_model {
    rifle_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        matrix grip = matrix::identity();
        grip.m[3][2] = 0.3f;
        sk->add_locator(str_shared("loc_ik_attach_left"), 0, grip);
        s = new skeleton_instance(sk.get());
    }
    ~rifle_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
};

// Reports the type record of inventory_item rather than one of its own, so type checks see an
// ordinary inventory item. The test registers that record before it creates any.
struct carried_item final : inventory_item {
    const uobject_type& type_record() const override { return uobject_type_of<inventory_item>(); }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// The left hand grips the fore grip of the rifle hanging on the body, never one stowed in the
// inventory, even when the stowed one comes first.
TEST_F(npc_steps, theLeftHandGripsTheRifleInTheHandsNotTheStowedOne) {
    ASSERT_TRUE(uobject_type_register(uobject_type_of<inventory_item>()));
    std::unique_ptr<carried_item, game_test::entity_deleter> stowed(game_new<carried_item>(16)),
        held(game_new<carried_item>(16));
    stepper n;
    // Both items get the same model and the same parent, with the stowed one first among the
    // children. Only parent_bone will tell them apart.
    for (carried_item* i : {stowed.get(), held.get()}) {
        i->model = ref_ptr<render_model>(new rifle_model);
        i->world = matrix::identity();
        i->parent.set_object(&n);
        n.children.push_back(i->get_self_ref());
    }
    // The two are far apart in x, so the result shows whose grip was taken: 2 for the held rifle,
    // -6 for the stowed one.
    stowed->world.m[3][0] = -6.0f;
    held->world.m[3][0] = 2.0f;
    held->world.m[3][1] = 1.0f;
    quatf q{0, 0, 0, 1};
    vec3f at{0, 0, 0};
    EXPECT_FALSE(n.ik_attach_target(str_shared("weapon_left"), q, at)) << "nothing hangs on a bone";
    // Being a child is not enough. Until an item has a bone to hang on, it counts as stowed and
    // offers no grip.
    held->parent_bone = 0;
    ASSERT_TRUE(n.ik_attach_target(str_shared("weapon_left"), q, at));
    // The rifle's position (2, 1, 0) plus the grip's 0.3 along z.
    EXPECT_NEAR(at.x, 2.0f, 1e-6f);
    EXPECT_NEAR(at.y, 1.0f, 1e-6f);
    EXPECT_NEAR(at.z, 0.3f, 1e-6f);
    EXPECT_FALSE(n.ik_attach_target(str_shared("weapon_right"), q, at)) << "the rifle has no right grip";
    // The links are cut in both directions, children and parents, before the NPC and the items are
    // destroyed.
    n.children.clear();
    for (carried_item* i : {stowed.get(), held.get()})
        i->parent.reset();
}

} // namespace

// An NPC walks or runs by its brain's movement type held within the brain's bounds; without a
// brain it does neither, so its steps stay silent.
TEST(npc_movement_queries, walkingAndRunningFollowTheBrainsBoundedMovementType) {
    struct mover final : base_npc {
        void write_net_state(archive_stream&, const vec3f&) override {}
        bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
        uint32_t class_update_mask(uint32_t) override { return 0; }
    };
    // A bound of 255 means no bound. Types 1 and 2 walk, 3 and 4 run, 0 and 5 do neither. With
    // bounds, type 4 under a maximum of 2 is held to 2 and walks, and type 0 over a minimum of 3
    // is raised to 3 and runs.
    struct row {
        uint8_t type, min, max;
        bool walking, running;
    } rows[] = {
        {0, 255, 255, false, false}, {1, 255, 255, true, false}, {2, 255, 255, true, false},
        {3, 255, 255, false, true},  {4, 255, 255, false, true}, {5, 255, 255, false, false},
        {4, 255, 2, true, false},    {0, 3, 255, false, true},
    };
    mover n;
    // This has to come before make_brain, since it checks the answer for an NPC that has none.
    EXPECT_FALSE(n.is_walking() || n.is_running()) << "no brain";
    n.make_brain<ai_brain_unit>(false);
    ASSERT_NE(n.brain, nullptr);
    for (const row& r : rows) {
        n.brain->movement_type = r.type;
        n.brain->min_movement_type = r.min;
        n.brain->max_movement_type = r.max;
        EXPECT_EQ(n.is_walking(), r.walking) << int(r.type) << " " << int(r.min) << " " << int(r.max);
        EXPECT_EQ(n.is_running(), r.running) << int(r.type) << " " << int(r.min) << " " << int(r.max);
    }
    n.brain->movement_type = 2;
    // The last row left a minimum of 3, which would raise type 2 to 3, so both bounds are lifted
    // again before the mask is read.
    n.brain->min_movement_type = n.brain->max_movement_type = 255;
    EXPECT_EQ(n.movement_state_mask(), 8u);
}

// A push eases the pushed one to its point. One that walks on is not pulled back against its own
// step: a runner goes across to the point's line at its full pace, one walking away from the point
// has made way at once; one walking toward the point is eased there.
TEST(npc_push, aPushMovesTheOneWalkingOnAcrossItsWayNeverBackAgainstIt) {
    struct mover final : base_npc {
        void write_net_state(archive_stream&, const vec3f&) override {}
        bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
        uint32_t class_update_mask(uint32_t) override { return 0; }
    };
    struct row {
        const char* what;
        vec3f step;     // the motor's own step each 16 ms frame
        // 124 frames of 16 ms are 1984 ms, so a push has to end within two seconds of game time.
        int max_frames; // the push is over within these
        float x;        // where it ends across (the point is 1 m to the side)
    } rows[] = {
        {"standing", {0.0f, 0.0f, 0.0f}, 124, 1.0f},
        {"running on, the point beside and soon behind", {0.0f, 0.0f, 0.08f}, 124, 1.0f},
        {"walking away from the point", {-0.02f, 0.0f, 0.0f}, 1, -0.02f},
        {"walking toward the point", {0.02f, 0.0f, 0.0f}, 124, 1.0f},
    };
    for (const row& r : rows) {
        mover n;
        n.push_point = vec3f{1.0f, 0.0f, 0.0f};
        n.push_smooth = 0.2f;
        n.push_elapsed = 0;
        n.push_active = true;
        int frames = 0;
        // The cap of 200 frames turns a push that never ends into a failed check instead of an
        // endless loop.
        for (; frames < 200 && n.push_active; ++frames) {
            // The motor asks for its step from where the NPC now stands, as a pending position.
            // Someone standing asks for nothing, so there any movement is the push's own.
            if (r.step.x != 0.0f || r.step.z != 0.0f) {
                n.ai_pos = vec3f{n.world.m[3][0] + r.step.x, 0.0f, n.world.m[3][2] + r.step.z};
                n.ai_pos_changed = true;
            }
            // The push runs between the motor's request and its application, so that it can adjust
            // the pending position; apply_pending_move then writes the result into the world
            // matrix the next frame starts from.
            n.step_push(16);
            n.apply_pending_move();
        }
        EXPECT_LE(frames, r.max_frames) << r.what;
        EXPECT_NEAR(n.world.m[3][0], r.x, 0.03f) << r.what;
        // Whatever the push does across, the NPC's own way along its step is all its own.
        EXPECT_NEAR(n.world.m[3][2], r.step.z * float(frames), 1e-4f) << r.what;
    }
}
