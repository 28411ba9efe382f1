// The animation, particle and colour action blocks: what a new block holds, what a stored script
// gives it (packed steps, kept bits), its pin lists and what a clone shares.
#include "vs/blocks/actions/anim_effect_actions.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/null_engine_ops.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;

// Registration is repeated on every call, so a test can start here with no setup of its own. The
// class id comes from the name. An unregistered name gives a null pointer, which tests catch with
// ASSERT_TRUE. The cast to T is unchecked, so the caller must name the class that the factory
// really makes.
template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}
// The factory is looked up by the id the block itself reports, so a class registered under two
// names is cloned through the name it was made with. The lookup result is used without a null
// test, so b must come from a registered factory.
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}
// Pin names are collected in the order the block visits them. Tests compare the whole vector, so
// adding or moving a pin fails them.
std::vector<std::string> outputs(vs_block& b) {
    std::vector<std::string> out;
    b.enumerate_outputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &out);
    return out;
}
using names = std::vector<std::string>;

TEST(anim_actions, aNewAnimationPlaysOnTheInternedDefaultPartWhichItsCloneShares) {
    auto b = make<action_play_animation>("actions/play animation");
    ASSERT_TRUE(b);
    const str_shared interned("default");
    // EXPECT_EQ on two char pointers compares addresses, not text. Equal text in a separate buffer
    // would fail here, which is what shows that the default is shared rather than rebuilt per
    // block.
    EXPECT_EQ(b->request.bone_part.c_str(), interned.c_str()) << "not the interned entry";
    EXPECT_EQ(b->request.packed[0], 0u);
    EXPECT_EQ(b->request.packed[1], 0u);
    auto c = clone_of(*b);
    EXPECT_EQ(c->request.bone_part.c_str(), interned.c_str());
    EXPECT_EQ(outputs(*b), (names{"target", "finish"}));
}

TEST(anim_actions, bothNamesMakeOneClassWhoseBlocksAndClonesAnswerTheirOwnId) {
    for (const char* name : {"actions/play animation", "actions/play motion"}) {
        auto b = make<action_play_animation>(name);
        ASSERT_TRUE(b) << name;
        // The id has to follow the name used for creation, not the C++ class, because clone_of
        // finds its factory through it.
        EXPECT_EQ(uint32_t(b->class_id()), make_clsid(name));
        EXPECT_EQ(clone_of(*b)->class_id(), b->class_id()) << name;
    }
}

// One input is given to both setters, and the two expected step counts differ because the ranges
// do: blend maps 0 to 10 onto 127 steps, speed maps 0 to 500 onto 1048575.
struct step_case {
    float value;
    uint32_t blend_bits;
    uint32_t speed_bits;
};
class anim_steps : public ::testing::TestWithParam<step_case> {};

TEST_P(anim_steps, clampAndRoundBeforePacking) {
    const step_case& c = GetParam();
    anim_request r;
    r.set_blend(c.value);
    r.set_speed(c.value);
    EXPECT_EQ(r.blend_bits(), c.blend_bits);
    // Blend takes the low 7 bits and speed the 20 above them. For 12.0 the word is 127 | (25166 <<
    // 7) = 3221375.
    EXPECT_EQ(r.speed_bits(), c.speed_bits);
    // The two fields share a word without touching each other or the second word.
    EXPECT_EQ(r.packed[0], c.blend_bits | (c.speed_bits << 7));
    EXPECT_EQ(r.packed[1], 0u);
}

constexpr float inf = std::numeric_limits<float>::infinity();
// Steps are rounded to nearest: 0.04 * 12.7 = 0.508 gives blend 1, while 0.03 * 12.7 = 0.381 gives
// 0. For speed, 10 * 2097.15 = 20971.5 goes up to 20972. Finite values past the top clamp to it,
// but positive infinity packs as 0, like NaN and negative input.
INSTANTIATE_TEST_SUITE_P(table, anim_steps,
                         ::testing::Values(step_case{10.0f, 127, 20972}, step_case{12.0f, 127, 25166},
                                           step_case{500.0f, 127, 1048575}, step_case{900.0f, 127, 1048575},
                                           step_case{0.04f, 1, 84}, step_case{0.03f, 0, 63},
                                           step_case{-1.0f, 0, 0}, step_case{std::nanf(""), 0, 0},
                                           step_case{inf, 0, 0}, step_case{-inf, 0, 0}));

TEST(anim_actions, fullStepsReadBackAsTheRangesTops) {
    anim_request r;
    // The word is filled by hand, so this checks the getters without going through the setters. A
    // full field must read back as the top of its range, which fixes the divisors at 127 and
    // 1048575 rather than 128 and 1048576.
    r.packed[0] = 127u | (1048575u << 7);
    EXPECT_FLOAT_EQ(r.blend(), 10.0f);
    EXPECT_FLOAT_EQ(r.speed(), 500.0f);
}

TEST(anim_actions, aStoredScriptPacksItsValuesKeepingTwoLoopBitsAndThreeFlags) {
    loaded_script s = vs_test::load_script("anim", R"(
    block "actions/play animation" {
        dbg_model : ref_model = ""
        dbg_skel : stringz = ""
        animation : animation_str = "wave"
        bone_part : part_id = "upper"
        blend : fp32 = 12
        speed : fp32 = 1.5
        force_looped : u8 = 7
        flags : bool8 = 0xFD
    })");
    ASSERT_TRUE(s.container);
    auto& b = s.block<action_play_animation>(0);
    EXPECT_STREQ(b.request.animation.c_str(), "wave");
    EXPECT_STREQ(b.request.bone_part.c_str(), "upper");
    EXPECT_EQ(b.request.blend_bits(), 127u) << "a blend above 10 is clamped";
    // The same rounding as in the table: 1.5 * 1048575 / 500 + 0.5 = 3146.225, cut to 3146.
    EXPECT_EQ(b.request.speed_bits(), uint32_t(1.5 * 1048575 / 500 + 0.5));
    // The stored 7 is binary 111, and the two bits kept make 3. They sit at bits 16 and 17 of the
    // second word, clear of the flags.
    EXPECT_EQ(b.request.force_looped(), 3);
    // 0xFD ends in binary 101, so two of the three flags are set and the middle one is clear.
    // Comparing the whole word also proves that the five higher bits of the stored byte leaked
    // nowhere.
    EXPECT_EQ(b.request.packed[1], (3u << 16) | anim_request::overlay_bit | anim_request::speed_replace_bit)
        << "bits past the three flags are dropped";
}

TEST(anim_actions, aNewMotionExOffersNoFailSignalAndListsItsObjectFirst) {
    auto b = make<action_play_motion_ex>("actions/play motion ex");
    ASSERT_TRUE(b);
    delegate d;
    bool flag = false;
    // With no signal to offer, the call returns false and leaves the delegate empty, so a caller
    // must test the result before invoking it.
    EXPECT_FALSE(b->get_move_fail_signal(d, flag));
    EXPECT_TRUE(d.empty());
    EXPECT_FALSE(b->sticks_to_ai_map());
    EXPECT_EQ(b->move.flags0, move_target_component::fail_flag_bit);
    // The derived block puts "object" ahead of the inherited pins and "mov_fail" after them. Links
    // name pins by index, so "target" is output 1 here but output 0 on the plain animation block.
    EXPECT_EQ(outputs(*b), (names{"object", "target", "finish", "mov_fail"}));
    auto plain = make<action_play_animation>("actions/play animation");
    EXPECT_FALSE(plain->get_move_fail_signal(d, flag));
    EXPECT_FALSE(plain->sticks_to_ai_map());
}

TEST(anim_actions, aMotionExWithItsFailBitHandsOutASignalOfItsFailPin) {
    loaded_script s = vs_test::load_script("motion_ex", R"(
    block "actions/play motion ex" {
        dbg_model : ref_model = ""
        dbg_skel : stringz = ""
        animation : animation_str = "walk"
        bone_part : part_id = "default"
        blend : fp32 = 0
        speed : fp32 = 1
        force_looped : u8 = 0
        flags : bool8 = 0
        dbg_object_model : ref_model = ""
        object_attp_id : locator_str = "handle"
        flags0 : bool8 = 0xE9
        p2p_offset : fp32 = 0.5
        stick_to_ai_map : bool = true
    })");
    ASSERT_TRUE(s.container);
    auto& b = s.block<action_play_motion_ex>(0);
    // 0xE9 is binary 11101001. Masking with 0x3F drops the top two bits and leaves 00101001, so
    // bits 0, 3 and 5 are set.
    EXPECT_EQ(b.move.flags0, 0x29) << "six bits are the block's";
    EXPECT_TRUE(b.sticks_to_ai_map());
    vs_test::fan_block sink;
    b.move.mov_fail.push(&sink.in[0]);
    delegate d;
    // Starts as true so that the false expected below must have been written by the call.
    bool flag = true;
    ASSERT_TRUE(b.get_move_fail_signal(d, flag));
    EXPECT_FALSE(flag) << "bit 4 is clear";
    // The delegate signals the block's own fail pin, so whatever is linked to that pin is reached,
    // here the sink pushed above.
    d.invoke();
    EXPECT_EQ(sink.hits[0], 1);
    motion_target t;
    b.get_motion_target(t);
    EXPECT_STREQ(t.locator.c_str(), "handle");
    EXPECT_FLOAT_EQ(t.offset, 0.5f);
    EXPECT_TRUE(t.flags[0]);
    EXPECT_FALSE(t.flags[1]);
    EXPECT_FALSE(t.flags[2]);
    // The fourth target flag does not come from the fourth bit: it is read from bit 5, past the
    // two bits that govern the fail signal.
    EXPECT_TRUE(t.flags[3]) << "bit 5";
    EXPECT_EQ(t.object.type, vs_value::type_none) << "nothing is linked to \"object\"";
    // The sink is declared after the script and so is destroyed first. Resetting the pin drops its
    // pointer to the sink's input while that input still exists.
    b.move.mov_fail.reset();
}

// ---- particles and colours -----------------------------------------------------------------------

// The sources of a level whose properties name a colour cube, or of no level.
struct level_sources final : vs_trigger_sources {
    bool level = false;
    str_shared cube;
    // This initialiser runs before the constructor body, so it reads the sources installed earlier
    // and not this object. The destructor puts them back, which means nested instances must end in
    // reverse order, as locals do.
    vs_trigger_sources* previous = vs_get_trigger_sources();
    level_sources() { vs_set_trigger_sources(this); }
    ~level_sources() { vs_set_trigger_sources(previous); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
    bool level_exists() override { return level; }
    str_shared level_color_cube() override { return cube; }
};

TEST(effect_actions, aColourCubeStartsFromTheLevelsCubeOrDefaultAndListsNoOutputs) {
    level_sources src;
    auto none = make<action_play_color_cube>("actions/play color cube");
    ASSERT_TRUE(none);
    // No level exists yet at this point, so the block falls back to the fixed name.
    EXPECT_STREQ(none->color_cube.c_str(), "default");
    EXPECT_TRUE(outputs(*none).empty());
    src.level = true;
    src.cube = str_shared("cube_dusk");
    auto with = make<action_play_color_cube>("actions/play color cube");
    // Another address comparison: the new block holds the level's interned name itself. The cube
    // is read when a block is created, so the source has to be set before make is called.
    EXPECT_EQ(with->color_cube.c_str(), src.cube.c_str());
    src.cube = str_shared();
    EXPECT_STREQ(make<action_play_color_cube>("actions/play color cube")->color_cube.c_str(), "default")
        << "a level that names no cube";
}

TEST(effect_actions, newHudParticleBlocksHoldTheirBitsAndType) {
    auto play = make<action_play_hud_particles>("actions/engine/play_hud_particles");
    ASSERT_TRUE(play);
    // The particle type and the flags share one field, bits, with the type in the low byte.
    EXPECT_TRUE(play->bits & action_play_hud_particles::constrained_bit);
    EXPECT_TRUE(play->bits & action_play_hud_particles::deferred_stop_bit);
    EXPECT_FALSE(play->bits & action_play_hud_particles::ignore_parent_rotation_bit);
    EXPECT_EQ(play->hud_particles_type(), 0);
    EXPECT_EQ(outputs(*play), (names{"target", "finish", "direction"}));
    auto stop = make<action_stop_hud_particles>("actions/engine/stop_hud_particles");
    // On the stop block the type is a plain field, whereas the play block unpacks it through a
    // method. A new stop block starts at 254, and the play block at 0.
    EXPECT_EQ(stop->hud_particles_type, 254);
    EXPECT_FALSE(stop->deferred_stop);
    EXPECT_TRUE(outputs(*stop).empty());
    EXPECT_EQ(make<action_play_particles>("actions/play particles")->particles_flags, 0x8);
}

TEST(effect_actions, hudParticlesKeepTheTypesLowByteAndTheirThreeFlags) {
    loaded_script s = vs_test::load_script("hud_particles", R"(
    block "actions/engine/play_hud_particles" {
        particles : particles, str_shared = "rain"
        hud_particles_type : u16 = 0x1207
        particles_flags : bool8 = 0xFA
    })");
    ASSERT_TRUE(s.container);
    auto& b = s.block<action_play_hud_particles>(0);
    EXPECT_EQ(b.hud_particles_type(), 7);
    // 0x1207 keeps its low byte, 7. 0xFA ends in binary 010, so the middle flag is the one set.
    // The two flags that a new block starts with are gone, because loading replaces the defaults
    // instead of adding to them.
    EXPECT_EQ(b.bits, 7u | action_play_hud_particles::ignore_parent_rotation_bit);
}

namespace {
// The HUD's overlay effects as the particle blocks ask for them, one text per call.
struct particle_hud final : vs_hud_texts {
    vs_hud_texts* previous = vs_get_hud_texts();
    std::vector<std::string> calls;
    particle_hud() { vs_set_hud_texts(this); }
    ~particle_hud() { vs_set_hud_texts(previous); }
    void add_text3d(text3d_element*) override {}
    void remove_text3d(text3d_element*) override {}
    void show_news(const weak_ref&) override {}
    void hide_news() override {}
    // Set by the test to the entity it expects as owner. An empty owner adds no word to the logged
    // call, this one adds "aimed", and another adds "other", so a start on the wrong entity shows
    // up in the text.
    weak_ref aimed_at;
    void start_hud_particles(const str_shared& name, uint8_t kind, bool constrained, bool world_axes,
                             const weak_ref& owner) override {
        calls.push_back("start " + std::string(name.c_str()) + " " + std::to_string(kind) +
                        (constrained ? " constrained" : "") + (world_axes ? " world" : "") +
                        (owner.empty()                                           ? ""
                         : owner.get<ref_object>() == aimed_at.get<ref_object>() ? " aimed"
                                                                                 : " other"));
    }
    void stop_hud_particles(const str_shared& name, bool deferred) override {
        calls.push_back("stop " + std::string(name.c_str()) + (deferred ? " deferred" : ""));
    }
    void stop_hud_particles_kind(uint8_t kind, bool deferred) override {
        calls.push_back("stop kind " + std::to_string(kind) + (deferred ? " deferred" : ""));
    }
    void wipe_hud_particles() override { calls.push_back("wipe"); }
};
struct thing : ref_object {};
} // namespace

// Without targets the effect starts once with no owner and the block ends; per target it starts
// once each, aimed at the first of "direction"; deactivation stops its entries as its flag says.
TEST(effect_actions, hudParticlesStartOncePerTargetOrOnceWithoutAndStopAsFlagged) {
    struct row {
        int targets;
        bool direction;
        std::vector<std::string> on, off;
    };
    const row rows[] = {
        {0, false, {"start rain 7 constrained"}, {"stop rain deferred"}},
        {2,
         true,
         {"start rain 7 constrained aimed", "start rain 7 constrained aimed"},
         {"stop rain deferred", "stop rain deferred"}},
    };
    for (const row& r : rows) {
        particle_hud hud;
        // Two separate entities, so that a start owned by the target instead of the direction
        // would be logged as "other".
        ref_ptr<thing> entity{new thing}, aim{new thing};
        hud.aimed_at.set_object(aim.get());
        vs_test::entity_ref_block targets[2], direction;
        direction.entity.set_object(aim.get());
        auto b = make<action_play_hud_particles>("actions/engine/play_hud_particles");
        b->particles = str_shared("rain");
        b->bits =
            7u | action_play_hud_particles::constrained_bit | action_play_hud_particles::deferred_stop_bit;
        // Both target blocks name the same entity, yet two starts are expected: the block counts
        // resolved targets and does not merge duplicates.
        for (int i = 0; i < r.targets; ++i) {
            targets[i].entity.set_object(entity.get());
            b->target.push(&targets[i].in);
        }
        if (r.direction) b->direction.push(&direction.in);
        vs_test::fan_block sink;
        b->finish.push(&sink.in[0]);
        b->on_activate();
        EXPECT_EQ(hud.calls, r.on) << r.targets;
        EXPECT_EQ(sink.hits[0], 1) << "the block ends once: " << r.targets;
        // Cleared so that the next comparison sees the calls of the deactivation alone.
        hud.calls.clear();
        b->on_deactivate();
        EXPECT_EQ(hud.calls, r.off) << r.targets;
        // The linked inputs belong to locals declared before and after the block, so the pins are
        // emptied while both ends are still alive.
        b->target.reset();
        b->direction.reset();
        b->finish.reset();
    }
    particle_hud hud;
    auto stop = make<action_stop_hud_particles>("actions/engine/stop_hud_particles");
    // Stopping goes by kind here, not by effect name, and the fields are read at activation: the
    // same block sends kind 254 first and, once changed, kind 3 with the deferred flag.
    stop->on_activate();
    stop->deferred_stop = true;
    stop->hud_particles_type = 3;
    stop->on_activate();
    make<action_wipe_hud_particles>("actions/engine/wipe_hud_particles")->on_activate();
    EXPECT_EQ(hud.calls, (std::vector<std::string>{"stop kind 254", "stop kind 3 deferred", "wipe"}));
}

TEST(effect_actions, particlesExReadsBothForcedValuesWhicheverIsInUse) {
    EXPECT_EQ(alignof(action_play_particles_ex), 16u);
    // The forced value is stored in the record whether or not it is in use. The offset comes after
    // it, so a reader that skipped the value when the switch is false would then misread the
    // offset.
    for (const char* force : {"true", "false"}) {
        loaded_script s = vs_test::load_script("particles_ex", std::string(R"(
        block "actions/ext/play_particles_ex" {
            particles : particles, str_shared = "smoke"
            particles_flags : bool8 = 0x1F
            locator : locator_str = "chimney"
            force_y : bool = )") + force + R"(
            force_y_val : fp32 = 1.25
            offset : pose, matrix_43T = 1 0 0 0.5  0 1 0 0  0 0 1 -0.5
        })");
        ASSERT_TRUE(s.container) << force;
        auto& b = s.block<action_play_particles_ex>(0);
        // The type asks for 16-byte alignment, and the block made by the loader has to honour it
        // too, not just one placed by the compiler.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&b) % 16, 0u);
        EXPECT_EQ(b.particles_flags, 0xF);
        EXPECT_STREQ(b.locator.c_str(), "chimney");
        EXPECT_FLOAT_EQ(b.force_y_val, 1.25f) << force;
        // The twelve numbers fill three rows of four, so the last column holds the translation:
        // 0.5, 0 and -0.5.
        EXPECT_FLOAT_EQ(b.offset.m[0][3], 0.5f) << force;
        EXPECT_FLOAT_EQ(b.offset.m[2][3], -0.5f) << force;
        auto c = clone_of(b);
        EXPECT_EQ(c->locator.c_str(), b.locator.c_str());
        EXPECT_EQ(c->force_y, b.force_y);
        EXPECT_FLOAT_EQ(c->offset.m[2][3], -0.5f);
    }
}

} // namespace

namespace {
struct cube_engine final : null_engine_ops {
    vs_engine_ops* previous = vs_get_engine_ops();
    std::vector<std::string> cubes; // "name ms", in order
    cube_engine() { vs_set_engine_ops(this); }
    ~cube_engine() { vs_set_engine_ops(previous); }
    void set_color_cube(const str_shared& name, uint32_t ms) override {
        // A std::string cannot be built from a null pointer, so a name without text is logged as
        // an empty one, giving " 0" for a reset at once.
        cubes.push_back(std::string(name.c_str() ? name.c_str() : "") + " " + std::to_string(ms));
    }
};
} // namespace

TEST(effect_actions, aColourCubeBlendsToItsCubeOrResetsToTheLevelsAtOnceAndNeverEnds) {
    using lines = std::vector<std::string>;
    struct row {
        bool reset;
        lines on, off;
    };
    // With reset set, the block ignores both its own cube and the 1500 ms blend. Deactivation
    // gives the same call in both rows, the level's cube with a time of 0.
    const row rows[] = {{false, {"cube_night 1500"}, {"cube_dusk 0"}},
                        {true, {"cube_dusk 0"}, {"cube_dusk 0"}}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.reset);
        level_sources src;
        src.level = true;
        src.cube = str_shared("cube_dusk");
        cube_engine engine;
        auto b = make<action_play_color_cube>("actions/play color cube");
        ASSERT_TRUE(b);
        // Overrides the name taken from the level at creation. Without this, both rows would ask
        // for "cube_dusk" and could not be told apart by name.
        b->color_cube = str_shared("cube_night");
        b->blend_time = 1500;
        b->reset = w.reset;
        int finishes = 0;
        struct counter {
            int* n;
            void hit() { ++*n; }
        } c{&finishes};
        // A bare delegate can stand in for a block's input, since a pin holds pointers to
        // delegates. It must outlive the link, and it dies before the block, hence the reset at
        // the end of the loop.
        delegate in(&c, member_function<&counter::hit>());
        b->finish.push(&in);
        b->on_activate();
        EXPECT_EQ(engine.cubes, w.on);
        engine.cubes.clear();
        b->on_deactivate();
        EXPECT_EQ(engine.cubes, w.off) << "back to the level's own cube";
        EXPECT_EQ(finishes, 0);
        b->finish.reset();
    }
}
