// The station, hand-car, mounted-gun and camera blocks: weak references to mode blocks, callbacks
// that stay with their own block through clones, timed calls that go with the block, pin lists,
// the camera's limit pairs by script version and the stand's speed factor; and what the blocks
// ask of a station: a mode block binds only a lone station and takes the rider on and off, the
// start block reaches the car at once, the stand's inputs turn it, the driver's keys read back.
#include "vs/blocks/actions/station_actions.h"
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;
using names = std::vector<std::string>;

// Blocks are built through the registry, as script loading would name them, so the class must be
// registered before the lookup. An unknown name yields null, which most callers turn into an
// ASSERT. The cast is unchecked: T has to be the class, or a base of the class, that the name
// stands for. The returned pointer owns the block.
template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}
// The copy is made by the factory found under the block's own class id, so T may be a base and the
// clone still has the full type. The block must therefore belong to a registered class.
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}
// Collects pin names in the order the block enumerates them. The lambda captures nothing, so it
// can be passed as a plain callback, and the list travels through the untyped user pointer.
names pins(vs_block& b, bool inputs) {
    names out;
    auto visit = [](void* u, void*, const char* n) { static_cast<names*>(u)->push_back(n); };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}

// The queue of timed calls the blocks use, for one test.
struct own_queue {
    delayed_call_queue q;
    // Member initialisers run before the constructor body, so this reads the previous instance
    // before q replaces it.
    delayed_call_queue* saved = delayed_call_queue::instance();
    own_queue() { delayed_call_queue::set_instance(&q); }
    // The destructor body runs before the members are destroyed, so the global pointer has already
    // left q when q goes. Declare this object before any block that queues calls, so that the
    // block dies while the queue is still there.
    ~own_queue() { delayed_call_queue::set_instance(saved); }
};

// The source is destroyed before any callback is invoked. A clone whose delegates were copied as
// they stood would still aim at the source, so the targets are compared with the clone first and
// only then called.
TEST(station_actions, aGotoClonesCallbacksCallTheCloneAfterItsSourceIsGoneEveryTime) {
    auto source = make<drezina_goto_target>("trolley/drezina goto target");
    ASSERT_TRUE(source);
    // A value set on the source and read from the clone shows that the request's data is copied
    // even though its delegates are bound anew.
    source->request.accel = 3.0f;
    auto clone = clone_of(*source);
    source.reset();
    EXPECT_FLOAT_EQ(clone->request.accel, 3.0f);
    vs_test::fan_block sink;
    clone->finish.push(&sink.in[0]);
    clone->approached.push(&sink.in[1]);
    for (const delegate* d : {&clone->request.on_finished, &clone->request.on_approached,
                              &clone->request.on_acceling, &clone->request.on_deceling})
        EXPECT_EQ(d->target(), clone.get());
    clone->request.on_finished.invoke();
    clone->request.on_finished.invoke();
    clone->request.on_approached.invoke();
    EXPECT_EQ(sink.hits[0], 2) << "\"finished\" fires on every call";
    EXPECT_EQ(sink.hits[1], 1);
    EXPECT_FALSE(clone->finished()) << "the finish flag is not the callback's";
    // The sink is declared after the clone and is destroyed before it, so the pins are emptied
    // here while the inputs they point to still exist.
    clone->finish.reset();
    clone->approached.reset();
}

// Follows pending calls through four ends: run when due, refused for a bad level, dropped by
// stop(), and dropped by the destructor. Levels 0, 1 and 2 stand for the easy, medi and hard pins.
TEST(station_actions, aHandModeFiresItsTimedPumpAndTakesPendingOnesWithIt) {
    own_queue calls;
    vs_test::fan_block sink;
    auto hand = make<drezina_driver_mode_hand>("trolley/driver mode hand");
    ASSERT_TRUE(hand);
    hand->pump_medi.push(&sink.in[0]);
    hand->queue_pump(1, 500);
    // Level 3 is past the last valid one and must leave no entry, so the queue still holds only
    // the call for level 1.
    hand->queue_pump(3, 500);
    EXPECT_EQ(calls.q.size(), 1u) << "three levels only";
    // The call queued with 500 is due when the queue runs at 600, and level 1 comes out on
    // pump_medi, which leads to the first input of the sink.
    calls.q.run_due(600);
    EXPECT_EQ(sink.hits[0], 1);
    // Unlinked, none of the three pending levels fires any more.
    hand->pump_easy.push(&sink.in[1]);
    // Easy and hard share one input, so a single counter catches either of them firing after the
    // unlink.
    hand->pump_hard.push(&sink.in[1]);
    for (uint32_t level : {0u, 1u, 2u})
        hand->queue_pump(level, 700);
    ASSERT_EQ(calls.q.size(), 3u);
    hand->stop();
    EXPECT_EQ(calls.q.size(), 0u) << "a pending pump outlived the unlink";
    // Running past 700 proves more than the empty queue does: the counters stay at 1 and 0, so
    // nothing was delivered on the way out either.
    calls.q.run_due(800);
    EXPECT_EQ(sink.hits[0], 1);
    EXPECT_EQ(sink.hits[1], 0);
    hand->queue_pump(0, 900);
    hand->queue_pump(2, 900);
    ASSERT_EQ(calls.q.size(), 2u);
    // The pins are unlinked first, so the queue check that follows is about the pending calls
    // alone and no link to the sink is left while the block is destroyed.
    hand->pump_easy.reset();
    hand->pump_hard.reset();
    hand->pump_medi.reset();
    hand.reset();
    EXPECT_EQ(calls.q.size(), 0u) << "a pending pump outlived its block";
}

// A weak reference goes through a cell owned by its block. The clone needs a cell of its own: with
// a shared one, the clone's reference would lead to the source, or read as dead once the source
// went, although the clone lives on.
TEST(station_actions, weakReferencesReachTheirOwnModeBlockAndReadEmptyOnceItGoes) {
    auto source = make<kulemet_mode>("trolley/kulemet mode");
    ASSERT_TRUE(source);
    weak_ref to_source = source->weak_to_self();
    ASSERT_TRUE(to_source.is_alive());
    EXPECT_EQ(station_mode::from_weak(to_source), source.get());
    auto clone = clone_of(*source);
    weak_ref to_clone = clone->weak_to_self();
    EXPECT_NE(to_clone.cell(), to_source.cell()) << "the clone shares its source's anchor";
    EXPECT_EQ(station_mode::from_weak(to_clone), clone.get());
    source.reset();
    EXPECT_FALSE(to_source.is_alive());
    // Resolving a reference to a destroyed block gives null, so a holder can test the result and
    // need not track when the block goes.
    EXPECT_EQ(station_mode::from_weak(to_source), nullptr);
    EXPECT_EQ(station_mode::from_weak(to_clone), clone.get());
}

// One row of the table: the registered block name and its full input and output lists.
struct pin_case {
    const char* block;
    names inputs;
    names outputs;
};
class station_pins : public ::testing::TestWithParam<pin_case> {};

// Comparing whole vectors checks names, count and order together. Saved links refer to pins by
// position, so inserting or swapping a pin would silently reroute existing scripts even if every
// name were still present.
TEST_P(station_pins, listInTheOrderStoredLinksIndex) {
    auto b = make<vs_block>(GetParam().block);
    ASSERT_TRUE(b) << GetParam().block;
    EXPECT_EQ(pins(*b, true), GetParam().inputs);
    EXPECT_EQ(pins(*b, false), GetParam().outputs);
}

// The outputs shared by the mode blocks come first in their lists, so the pins of a particular
// mode start at index 7.
const names station_outputs = {"target",    "finish",     "show_hands", "hide_hands",
                               "crouch_in", "crouch_out", "pump_npc"};
// Takes the first list by value and appends to that copy, so the shared prefix is left unchanged
// for the next table row.
names with(names a, const names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Built from station_outputs, which must stay defined above it because namespace-scope objects in
// one source file are initialised in order. With 7 shared and 10 driver pins, the moto mode's
// "bwd_ntr" and the hand mode's "pump_easy" both land on index 17.
const names driver_outputs =
    with(station_outputs, {"ntr_brk", "brk_ntr", "tuk_start", "tuk_end", "brakes_start", "brakes_end",
                           "slope_up", "slope_down", "slope_end", "track_end"});

// Test names use the row index because block names contain spaces and slashes, which gtest does
// not accept in a name. Counting starts at 0, so a failure in case7 is the kulemet mode; a row
// added in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    table, station_pins,
    ::testing::Values(
        pin_case{"trolley/drezina params", {"activate"}, {"drezina"}},
        pin_case{"trolley/drezina debug", {"activate"}, {"drezina_left", "drezina_right"}},
        pin_case{"trolley/check pumping", {"activate"}, {"drezina", "stop", "easy", "medi", "hard"}},
        pin_case{"trolley/drezina goto target",
                 {"activate", "deactivate"},
                 {"drezina", "target", "finished", "approached", "acceling", "deceling"}},
        pin_case{
            "actions/request transition", {"activate"}, {"target", "blend_started", "started", "finish"}},
        pin_case{"trolley/driver mode moto",
                 {"activate", "deactivate", "do_next", "+ npc", "- npc"},
                 with(driver_outputs, {"bwd_ntr", "ntr_fwd", "fwd_ntr", "ntr_bwd"})},
        pin_case{"trolley/driver mode hand",
                 {"activate", "deactivate", "do_next", "+ npc", "- npc"},
                 with(driver_outputs, {"pump_easy", "pump_medi", "pump_hard"})},
        pin_case{"trolley/kulemet mode",
                 {"activate", "deactivate", "do_next", "+ npc", "- npc", "reload", "+ detach", "- detach"},
                 with(station_outputs, {"fire_start", "fire_end", "on_shot", "no_ammo", "overheat",
                                        "empty_click", "cooled_down", "cannot_fire"})},
        pin_case{"trolley/station stand mode",
                 {"activate", "input left idle", "input left", "input right idle", "input right", "input inc",
                  "input dec"},
                 {"target", "finish"}},
        pin_case{"trolley/lock on target", {"activate", "deactivate"}, {"target", "finish", "kulemet"}},
        pin_case{"actions/player/lock camera", {"activate", "deactivate"}, {"player", "target", "finish"}},
        pin_case{"actions/camera attach",
                 {"activate", "deactivate", "use rot on", "use rot off"},
                 {"target", "finish", "owner", "attach finished", "detach finished"}}),
    [](const ::testing::TestParamInfo<pin_case>& i) { return "case" + std::to_string(i.index); });

// Both limit pairs before and after normalising, with the minimum in x and the maximum in y once
// ordered.
struct limits_case {
    vec2f soft, hard, soft_after, hard_after;
};
class camera_limits : public ::testing::TestWithParam<limits_case> {};

TEST_P(camera_limits, orderBothPairsThenClampTheSoftOne) {
    // The call rewrites both pairs in place, so it works on a copy; the parameter itself is const.
    limits_case c = GetParam();
    normalise_camera_limits(c.soft, c.hard);
    EXPECT_FLOAT_EQ(c.soft.x, c.soft_after.x);
    EXPECT_FLOAT_EQ(c.soft.y, c.soft_after.y);
    EXPECT_FLOAT_EQ(c.hard.x, c.hard_after.x);
    EXPECT_FLOAT_EQ(c.hard.y, c.hard_after.y);
}
// In the first row the hard pair 1, -1 is swapped to -1, 1, and then the soft minimum -2 is raised
// to -1 while 0.5 stays. In the last row the soft minimum 2 is held only against the hard minimum
// and the soft maximum 3 is cut to 1, which leaves 2, 1.
INSTANTIATE_TEST_SUITE_P(
    table, camera_limits,
    ::testing::Values(limits_case{{-2.0f, 0.5f}, {1.0f, -1.0f}, {-1.0f, 0.5f}, {-1.0f, 1.0f}},
                      limits_case{{0.5f, -0.25f}, {-1.0f, 1.0f}, {-0.25f, 0.5f}, {-1.0f, 1.0f}},
                      // Wholly outside: the minimum ends above the maximum.
                      limits_case{{2.0f, 3.0f}, {-1.0f, 1.0f}, {2.0f, 1.0f}, {-1.0f, 1.0f}}));

// Loads the same block type at two script versions, given as the last argument, since the stored
// layout differs: version 7 has soft limits and a flags byte, version 6 has two bools and no soft
// limits.
TEST(station_actions, aLockedCameraNormalisesItsLimitsFromVersionSevenOnly) {
    loaded_script v7 = vs_test::load_script("lock_camera", R"(
    block "actions/player/lock camera" {
        inertion : fp32 = 3
        model : ref_model = ""
        bone : locator_str = "head"
        limit_yaw : ang2f = 1 -1
        soft_limit_yaw : ang2f = -2 0.5
        limit_pitch : ang2f = -0.5 0.5
        soft_limit_pitch : ang2f = -0.25 0.25
        noinput_return_delay : u32 = 100
        noinput_return_angle : angle, fp32 = 0.5
        softness : fp32 = 0.2
        blend : fp32 = 0.3
        flags : bool8 = 0xFA
    })",
                                            7);
    ASSERT_TRUE(v7.container);
    // The block belongs to the loaded script, so this reference is good only while v7 lives.
    auto& c = v7.block<action_lock_camera>(0);
    // The script stores yaw as 1, -1 and soft yaw as -2, 0.5. Ordering the hard pair first is what
    // lets the soft minimum be clamped to -1 and not to 1.
    EXPECT_FLOAT_EQ(c.limit_yaw.x, -1.0f);
    EXPECT_FLOAT_EQ(c.limit_yaw.y, 1.0f);
    EXPECT_FLOAT_EQ(c.soft_limit_yaw.x, -1.0f);
    EXPECT_FLOAT_EQ(c.soft_limit_yaw.y, 0.5f);
    // Only the low four bits survive loading: 0xFA is 1111 1010, which leaves 1010, or 0x0A.
    EXPECT_EQ(c.flags, 0x0A);
    EXPECT_STREQ(c.bone.c_str(), "head");

    loaded_script v6 = vs_test::load_script("lock_camera_old", R"(
    block "actions/player/lock camera" {
        inertion : fp32 = 3
        model : ref_model = ""
        bone : locator_str = ""
        limit_yaw : vec2f = 1 -1
        limit_pitch : vec2f = 0.5 -0.5
        ignore_rotation : bool = true
        centering_epsilon_accuracy : bool = true
    })",
                                            6);
    ASSERT_TRUE(v6.container);
    auto& old = v6.block<action_lock_camera>(0);
    // The older script keeps its reversed pair. Ordering it here as well would change how existing
    // scripts of that version behave.
    EXPECT_FLOAT_EQ(old.limit_yaw.x, 1.0f) << "kept as read";
    EXPECT_FLOAT_EQ(old.limit_yaw.y, -1.0f);
    EXPECT_FLOAT_EQ(old.limit_pitch.x, 0.5f);
    // The two bools of the old layout are folded into the flag bits the newer layout stores
    // directly, so later code has one field to test.
    EXPECT_EQ(old.flags,
              action_lock_camera::rotate_precisely | action_lock_camera::skip_attach_on_deactivate);
}

TEST(station_actions, theStandsSpeedFactorStopsAtItsBoundsAndTheGunsDetachSwitches) {
    auto stand = make<station_stand_mode>("trolley/station stand mode");
    stand->inc_coef = 2.0f;
    stand->dec_coef = 2.0f;
    // Twenty steps up and forty down are more than the range from 0.01 to 10 needs, so the last
    // steps push against the bound. At a factor of 2, ten doublings already take 0.01 to 10.24.
    for (int i = 0; i < 20; ++i)
        stand->inc_input.invoke();
    EXPECT_FLOAT_EQ(stand->spd_coef, 10.0f);
    for (int i = 0; i < 40; ++i)
        stand->dec_input.invoke();
    EXPECT_FLOAT_EQ(stand->spd_coef, 0.01f);
    // A zero divisor must not leave an infinite or invalid factor behind. From 0.01 the result
    // lands on the upper bound, 10.
    stand->dec_coef = 0.0f;
    stand->dec_input.invoke();
    EXPECT_FLOAT_EQ(stand->spd_coef, 10.0f);

    auto gun = make<kulemet_mode>("trolley/kulemet mode");
    // The two detach inputs only switch the flag deactivate_on_use; no station is linked and
    // nothing has to be active for them to work.
    gun->detach_on_input.invoke();
    EXPECT_TRUE(gun->deactivate_on_use);
    gun->detach_off_input.invoke();
    EXPECT_FALSE(gun->deactivate_on_use);
}

// The eleven values are all different, so a field read one place too early or late shows up. The
// third, the sixth and the last are checked; the last would be wrong if any earlier field were
// skipped.
TEST(station_actions, theHandCarParametersReadInTheirStoredOrder) {
    loaded_script s = vs_test::load_script("drezina_params", R"(
    block "trolley/drezina params" {
        fwd_accel : fp32 = 1.5
        bwd_accel : fp32 = 0.5
        brakes_accel : fp32 = 3
        slope_accel : fp32 = 4
        friction_accel : fp32 = 0.2
        speed_min : fp32 = 0.1
        speed_max : fp32 = 2
        pump_power : fp32 = 0.3
        pump_fade : fp32 = 0.4
        pump_npc_speed : fp32 = 0.6
        pump_npc_accel : fp32 = 0.7
    })");
    ASSERT_TRUE(s.container);
    const drezina_drive_params& p = s.block<drezina_params_set>(0).drive_params();
    EXPECT_FLOAT_EQ(p.brakes_accel, 3.0f);
    EXPECT_FLOAT_EQ(p.speed_min, 0.1f);
    EXPECT_FLOAT_EQ(p.pump_npc_accel, 0.7f);
}

// An entity that answers the script commands with nothing; a station records what it is asked.
struct thing : ref_object, vs_script_target {
    void vs_play_sound(vs_sound_request&, const delegate&, const delegate&) override {}
    void vs_stop_sound(vs_sound_request&) override {}
    void vs_release_sound_request(vs_sound_request&) override {}
    void vs_set_active(uint32_t) override {}
    void vs_set_active_value(bool) override {}
    void vs_set_flag_a(bool) override {}
    void vs_set_flag_b(bool) override {}
    void vs_place(const matrix&, const vec3f&, uint8_t) override {}
    void vs_remove(uint32_t) override {}
    void vs_set_net_prop(const vs_container*, uint32_t, int32_t, int32_t, const str_shared&,
                         int32_t) override {}
    void vs_skeleton_flag(uint8_t) override {}
    void vs_animation_event(const anim_event_request&) override {}
    void vs_stop_motion(const str_shared&, const str_shared&) override {}
    playing_motion* vs_play_motion(const vs_motion_request&, motion_listener*) override { return nullptr; }
    void vs_play_particles(const particles_request&, const matrix*) override {}
    void vs_stop_particles(const particles_request&) override {}
    void vs_play_particles_modifier(const particles_modifier_request&) override {}
    void vs_stop_particles_modifier(const particles_modifier_request&) override {}
    void vs_particles_color(const vec4f&) override {}
    void vs_hit(const script_hit_block&) override {}
    void vs_restart_scripts() override {}
    bool vs_pass_on(action&, vs_command, vs_direct_command*) override { return false; }
};

// One recorder plays every kind of station. Each call appends a short word to the list, so a test
// can compare both what arrived and in what order. It is always a car and a stand, but counts as a
// hand-car or a gun only when the matching flag is set.
struct station_thing final : thing, vs_station, vs_drezina, vs_station_stand, vs_drezina_hand, vs_kulemet {
    std::vector<std::string> calls;
    float pump = 0.0f;
    bool hand = false, gun = false, has_rounds = true;
    station_mode* bound = nullptr;
    bool attached = false;
    vs_station* as_station() override { return this; }
    void attach_player(station_mode&, bool on) override {
        calls.push_back(on ? "attach" : "detach");
        attached = on;
    }
    void do_next(station_mode&) override { calls.push_back("do_next"); }
    // The text tells a live link from an empty one, so a test can see which kind of reference the
    // block passed.
    void npc(const weak_ref& link) override { calls.push_back(link.is_alive() ? "npc link" : "npc"); }
    void remove_npc() override { calls.push_back("- npc"); }
    void bind_control(station_mode& b) override {
        calls.push_back("bind");
        // The first block to bind keeps the station. A later attempt is recorded but does not
        // replace it.
        if (!bound) bound = &b;
    }
    void unbind_control(station_mode& b) override {
        calls.push_back("unbind");
        // Only the block that holds the binding can clear it, so an unbind from a copy leaves the
        // original bound.
        if (bound == &b) bound = nullptr;
    }
    bool player_attached() const override { return attached; }
    vs_drezina* as_drezina() override { return this; }
    vs_station_stand* as_station_stand() override { return this; }
    void start(drezina_start& b) override { calls.push_back("start " + std::string(b.animation.c_str())); }
    void stop(drezina_start&) override { calls.push_back("stop"); }
    void start_rotation(uint8_t d, float v, uint32_t t) override {
        // The speed is cut to a whole number to keep the text exact, so 1000.0 prints as 1000.
        // Direction 1 is left and 2 is right.
        calls.push_back("turn " + std::to_string(d) + " " + std::to_string(int(v)) + " " + std::to_string(t));
    }
    void release(bool a, bool b) override {
        // The bools print as digits: "release 10" lets go of left only, "release 01" of right
        // only.
        calls.push_back("release " + std::to_string(a) + std::to_string(b));
    }
    void add_accel(drezina_add_accel&) override { calls.push_back("accel"); }
    // The flag separates an ordinary deactivation from the block being unlinked while still
    // active, and the two are recorded under different words.
    void remove_accel(drezina_add_accel&, bool unlinking) override {
        calls.push_back(unlinking ? "unlink accel" : "remove accel");
    }
    void apply_params(drezina_params_set&) override { calls.push_back("params"); }
    void goto_target(drezina_goto_target&, const weak_ref& t) override {
        calls.push_back(t.is_alive() ? "goto" : "goto nowhere");
    }
    void stop_goto(drezina_goto_target&) override { calls.push_back("stop goto"); }
    float pump_level() const override { return pump; }
    // Null is the answer of a car that is not pumped by hand, and blocks that need a hand-car must
    // skip it.
    vs_drezina_hand* as_drezina_hand() override { return hand ? this : nullptr; }
    void stop_hand(drezina_hand_stop&) override { calls.push_back("stop hand"); }
    vs_kulemet* as_kulemet() override { return gun ? this : nullptr; }
    bool fire_once() override {
        // The attempt is recorded even with no rounds left; the return value alone tells the block
        // whether a shot was fired.
        calls.push_back("shot");
        return has_rounds;
    }
    void set_target(kulemet_lock_on_target&, const weak_ref& t) override {
        calls.push_back(t.is_alive() ? "lock" : "lock nothing");
    }
    void stop_npc_fire() override { calls.push_back("cease"); }
    void reload() override { calls.push_back("reload"); }
};

// Installs itself as the global entity lookup for one test and puts the previous one back. The old
// pointer is read by the member initialiser, before the constructor body replaces it.
struct entities final : vs_entities {
    vs_entities* previous = vs_get_entities();
    entities() { vs_set_entities(this); }
    ~entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // References are resolved as thing, so whatever a test links as a target has to derive from
    // it.
    vs_script_target* script_target(const weak_ref& e) override { return e.get<thing>(); }
};

weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// Everything a block needs to reach its targets: call lists, entity lookup, the entities and the
// blocks that refer to them. Declare it before the blocks under test, so that they are destroyed
// first, while their links and lists still exist.
struct rig {
    vs_test::call_lists lists;
    entities ents;
    std::vector<ref_ptr<thing>> owned;
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    // Creates an entity and links it to the pin the way a script does, through a reference block
    // that holds it weakly. The owned list is what keeps the entity alive; the returned pointer is
    // borrowed and valid as long as the rig. Calls on the same pin add targets in order.
    template <class T> T* add(pin_output& pin) {
        T* t = new T;
        owned.emplace_back(t);
        refs.emplace_back(new vs_test::entity_ref_block);
        refs.back()->entity = ref_of(t);
        pin.push(&refs.back()->in);
        return t;
    }
    // Runs the per-frame list once. Actions that wait for the frame after their activate or
    // deactivate input are carried out here.
    void frame() { lists.run(vs_call_lists::frame_list); }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

TEST(station_actions, modeBlockBindsALoneStationAndTakesTheRiderOnAndOff) {
    rig r;
    auto mode = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    ASSERT_TRUE(mode);
    station_thing* s = r.add<station_thing>(mode->target);
    mode->start();
    EXPECT_EQ(s->bound, mode.get());
    // The temporary clone is destroyed at the end of this statement, so the next line checks the
    // binding after the copy has gone.
    EXPECT_EQ(clone_of(*mode)->bound_station(), nullptr) << "a copy binds when its own script links";
    EXPECT_EQ(s->bound, mode.get()) << "a copy that goes leaves the binding alone";
    // No player is attached yet, so the request stops at the block. The same input is passed on
    // below, once the activation has run.
    mode->do_next_input.call();
    EXPECT_EQ(joined(s->calls), "bind") << "do_next waits for a rider";
    mode->activate_input.call();
    r.frame();
    EXPECT_TRUE(mode->finished());
    mode->do_next_input.call();
    mode->add_npc_input.call();
    mode->remove_npc_input.call();
    mode->deactivate_input.call();
    r.frame();
    mode->stop();
    // The recorded word is "npc" and not "npc link" because nothing was linked to supply a live
    // reference. The binding brackets the whole ride: it comes before the attach and goes after
    // the detach.
    EXPECT_EQ(joined(s->calls), "bind, attach, do_next, npc, - npc, detach, unbind");
    EXPECT_EQ(s->bound, nullptr);
}

// Binding needs exactly one target and that target must be a station. The first block fails on the
// count, the second on the kind.
TEST(station_actions, modeBlockWithTwoTargetsOrNoStationBindsNothing) {
    rig r;
    auto two = make<drezina_driver_mode_hand>("trolley/driver mode hand");
    auto plain = make<drezina_driver_mode_hand>("trolley/driver mode hand");
    ASSERT_TRUE(two && plain);
    station_thing* a = r.add<station_thing>(two->target);
    station_thing* b = r.add<station_thing>(two->target);
    r.add<thing>(plain->target);
    two->start();
    plain->start();
    EXPECT_TRUE(a->calls.empty());
    EXPECT_TRUE(b->calls.empty());
    EXPECT_EQ(plain->bound_station(), nullptr);
    two->activate_input.call();
    r.frame();
    // The list holds "attach" alone, so activating did not bind the station late either.
    EXPECT_EQ(joined(a->calls), "attach") << "activation still reaches every target";
    two->stop();
}

TEST(station_actions, startReachesTheCarAtOnce) {
    rig r;
    auto start = make<drezina_start>("trolley/start drezina");
    ASSERT_TRUE(start);
    start->animation = str_shared("drezina/yard_track");
    station_thing* car = r.add<station_thing>(start->target);
    // No frame is run anywhere in this test, so both the start and the stop have to be delivered
    // from within the input calls.
    start->activate_input.call();
    EXPECT_EQ(joined(car->calls), "start drezina/yard_track") << "before the next frame";
    EXPECT_TRUE(start->finished());
    start->deactivate_input.call();
    EXPECT_EQ(joined(car->calls), "start drezina/yard_track, stop");
}

// The turning speed is the factor times the rotation speed, at the moment the input arrives.
TEST(station_actions, standInputsTurnTheTargetStandAtTheFactoredSpeed) {
    rig r;
    auto stand = make<station_stand_mode>("trolley/station stand mode");
    ASSERT_TRUE(stand);
    station_thing* s = r.add<station_thing>(stand->target);
    stand->spd_coef = 10.0f;
    stand->left_input.invoke();
    // Changing the factor between two inputs shows that it is read when each one arrives. The
    // recorded speeds 1000 and 1 come from 10 × 100 and 0.01 × 100.
    stand->spd_coef = 0.01f;
    stand->right_input.invoke();
    stand->left_idle_input.invoke();
    stand->right_idle_input.invoke();
    EXPECT_EQ(joined(s->calls), "turn 1 1000 2000, turn 2 1 2000, release 10, release 01");
}

// Writes one block's properties to a keyed archive and reads them into a second, fresh block. The
// values differ from one another so that mixed-up keys would show, and floats are compared exactly
// because storing them must not round.
TEST(station_actions, driverKeysReadBackAsWritten) {
    auto a = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    auto b = make<drezina_driver_mode_moto>("trolley/driver mode moto");
    ASSERT_TRUE(a && b);
    a->limit_yaw = {-0.5f, 0.7f};
    a->deactivate_on_use = true;
    a->params.speed_max = 4.0f;
    a->params.pump_npc_accel = 0.75f;
    a->tuk_tuk_len = 2.5f;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a->save_props(w); });
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    b->load_props(*rd, 14);
    EXPECT_FALSE(rd->failed());
    EXPECT_EQ(b->limit_yaw.y, 0.7f);
    EXPECT_TRUE(b->deactivate_on_use);
    EXPECT_EQ(b->params.speed_max, 4.0f);
    EXPECT_EQ(b->params.pump_npc_accel, 0.75f);
    EXPECT_EQ(b->tuk_tuk_len, 2.5f);
    // Never set on the first block, so this is the default after a round trip.
    EXPECT_EQ(b->tuk_tuk_my_len, 0.1f);
}

// The stand the block turns is its first target's, and only a stand's.
TEST(station_actions, theLinkedStandIsTheFirstTargetWhenItIsAStand) {
    // A station that offers no stand interface, which separates "is a station" from "is a stand"
    // in the table below.
    struct plain_station final : thing, vs_station {
        vs_station* as_station() override { return this; }
        void attach_player(station_mode&, bool) override {}
        void do_next(station_mode&) override {}
        void npc(const weak_ref&) override {}
        void remove_npc() override {}
        void bind_control(station_mode&) override {}
        void unbind_control(station_mode&) override {}
        bool player_attached() const override { return false; }
    };
    struct row {
        const char* what;
        int first; // 0 none, 1 a stand, 2 another station, 3 a plain entity, 4 a gone entity
        // With second_stand set, a stand follows the first target. Rows that have one and still
        // expect nothing show that the search does not move on past an unsuitable first target.
        bool second_stand, found;
    } rows[] = {
        {"nothing linked", 0, false, false}, {"a stand", 1, false, true},
        {"another station", 2, true, false}, {"a plain entity", 3, true, false},
        {"a gone entity", 4, false, false},  {"a stand before another", 1, true, true},
    };
    for (const row& c : rows) {
        // Each row gets its own rig and block, so targets from one row never remain on the pin for
        // the next.
        rig r;
        auto block = make<station_stand_mode>("trolley/station stand mode");
        ASSERT_TRUE(block);
        vs_station_stand* want = nullptr;
        // The conversion to vs_station_stand adjusts the pointer to that base, so it can be
        // compared directly with what the block returns.
        if (c.first == 1) want = r.add<station_thing>(block->target);
        if (c.first == 2) r.add<plain_station>(block->target);
        if (c.first == 3) r.add<thing>(block->target);
        if (c.first == 4) {
            r.add<thing>(block->target);
            // Empties the reference but leaves the link on the pin, so the block still has a first
            // target that leads to no entity.
            r.refs.back()->entity = weak_ref();
        }
        if (c.second_stand) r.add<station_thing>(block->target);
        EXPECT_EQ(block->linked_stand(), want) << c.what;
        EXPECT_EQ(block->linked_stand() != nullptr, c.found) << c.what;
    }
}

// Stands in for an NPC that accepts states 1 and 2 and refuses the rest. It keeps the three
// callbacks so that the test can fire them by hand, in any order and more than once.
struct riding_npc final : thing, vs_npc_target {
    std::vector<uint32_t> asked;
    delegate calls[3];
    vs_npc_target* as_npc() override { return this; }
    bool vs_pump_state(uint32_t state, const delegate& a, const delegate& b, const delegate& c) override {
        asked.push_back(state);
        if (state != 1 && state != 2) return false;
        calls[0] = a, calls[1] = b, calls[2] = c;
        return true;
    }
    bool vs_lead(const lead_params&, vs_escort_block*) override { return false; }
    void vs_stop_lead(const void*) override {}
    bool vs_follow(const follow_params&, vs_escort_block*) override { return false; }
    void vs_stop_follow(const void*) override {}
    bool vs_lock_melee(bool) override { return false; }
    void vs_stop_melee() override {}
    void vs_slowdown(float, uint32_t, uint32_t) override {}
    void vs_face_enemy(bool, bool, bool, float) override {}
    void vs_set_state(const vs_npc_state&) override {}
    bool vs_has_scripted_task() const override { return true; }
};

// The riding NPC's pumping request reports its progress on the block's pins, each on every call,
// the finish once; a state it refuses is logged with its name and calls nothing.
TEST(station_actions, theNpcStateRequestReportsItsProgressAndARefusedStateIsLogged) {
    rig r;
    auto block = make<drezina_npc_state>("actions/request transition");
    ASSERT_TRUE(block);
    riding_npc* npc = r.add<riding_npc>(block->target);
    vs_test::fan_block sink, end;
    block->blend_started.push(&sink.in[0]);
    block->started.push(&sink.in[1]);
    block->finish.push(&end.in[0]);
    block->state = 2;
    block->on_activate();
    ASSERT_EQ(npc->asked, std::vector<uint32_t>{2});
    for (const delegate& d : npc->calls)
        EXPECT_EQ(d.target(), block.get());
    // The three delegates are, in order, blend started, started and finish. The last two are fired
    // twice: "started" passes both on, while "finish" is held to one.
    npc->calls[0].invoke();
    npc->calls[1].invoke();
    npc->calls[1].invoke();
    npc->calls[2].invoke();
    npc->calls[2].invoke();
    EXPECT_EQ(sink.hits[0], 1);
    EXPECT_EQ(sink.hits[1], 2) << "\"started\" fires on every call";
    EXPECT_EQ(end.hits[0], 1) << "\"finish\" once an activation";
    // The recorder has to exist before the refused request is made, since the message is logged
    // during that call.
    const test_support::log_recorder log;
    block->state = 3;
    block->on_activate();
    EXPECT_TRUE(log.has_line("!G cannot set drezina_state for []"));
    block->blend_started.reset();
    block->started.reset();
    block->finish.reset();
    // Unlinked pins fire nothing.
    auto bare = make<drezina_npc_state>("actions/request transition");
    bare->on_blend_started();
    bare->on_started();
}

// The pump level falls into four outputs: none, below a third, below two thirds, above.
TEST(station_actions, checkPumpingSortsThePumpLevelIntoItsFourOutputs) {
    struct pump_case {
        float level;
        int output; // stop, easy, medi, hard
    };
    // The pairs sit on either side of each edge. 5e-8 still counts as stopped, so zero has a small
    // tolerance. The edges belong to the upper band and lie at about 0.33 and 0.66, not at exact
    // thirds: 0.33 is already medi and 0.66 already hard.
    const pump_case cases[] = {{0.0f, 0},  {5e-8f, 0},  {0.1f, 1},  {0.329f, 1},
                               {0.33f, 2}, {0.659f, 2}, {0.66f, 3}, {1.0f, 3}};
    for (const pump_case& c : cases) {
        rig r;
        auto check = make<drezina_check_pumping>("trolley/check pumping");
        ASSERT_TRUE(check);
        vs_test::fan_block sinks[2];
        // Spreads four outputs over two sinks with two inputs each: output 2, medi, goes to the
        // first input of the second sink.
        for (int i = 0; i < 4; ++i)
            check->levels[i].push(&sinks[i / 2].in[i % 2]);
        station_thing* car = r.add<station_thing>(check->target);
        car->pump = c.level;
        check->activate_input.call();
        r.frame();
        // Checks all four counters, so a level that fired two outputs would fail as surely as one
        // that fired none.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sinks[i / 2].hits[i % 2], i == c.output ? 1 : 0)
                << "level " << c.level << " output " << i;
        // The sinks are destroyed before the block that points to them, so the links are cut
        // first.
        for (pin_output& p : check->levels)
            p.reset();
    }
}

// Each action block reaches its car or gun through the one operation it names; the goto needs
// exactly one target and the gun blocks only guns.
TEST(station_actions, actionBlocksReachTheirCarsAndGuns) {
    rig r;
    auto accel = make<drezina_add_accel>("trolley/add accel");
    auto params = make<drezina_params_set>("trolley/drezina params");
    auto stop = make<drezina_hand_stop>("trolley/stop drezina hand");
    auto go = make<drezina_goto_target>("trolley/drezina goto target");
    ASSERT_TRUE(accel && params && stop && go);
    station_thing* car = r.add<station_thing>(accel->target);
    accel->activate_input.call();
    r.frame();
    accel->deactivate_input.call();
    r.frame();
    accel->activate_input.call();
    r.frame();
    // The acceleration is still active here, so stopping the block must take it back itself,
    // without a frame, and tell the car that this is an unlink.
    accel->stop();
    EXPECT_EQ(joined(car->calls), "accel, remove accel, accel, unlink accel");

    station_thing* moto = r.add<station_thing>(stop->target);
    station_thing* hand = r.add<station_thing>(stop->target);
    hand->hand = true;
    stop->activate_input.call();
    r.frame();
    EXPECT_EQ(joined(moto->calls), "") << "only a pumped car stops by hand";
    EXPECT_EQ(joined(hand->calls), "stop hand");
    station_thing* set = r.add<station_thing>(params->target);
    params->activate_input.call();
    r.frame();
    EXPECT_EQ(joined(set->calls), "params");

    // The car is linked to the target pin and the destination to the goal pin; the limit of one
    // applies to the goal.
    station_thing* goer = r.add<station_thing>(go->target);
    {
        // Each recorder lives in its own scope, so the message found belongs to that activation
        // and not to an earlier one.
        const test_support::log_recorder log;
        go->activate_input.call();
        r.frame();
        EXPECT_TRUE(log.has_line("!D drezina_goto_target: target isn't specified"));
    }
    r.add<thing>(go->goal);
    go->activate_input.call();
    r.frame();
    r.add<thing>(go->goal);
    {
        const test_support::log_recorder log;
        go->activate_input.call();
        r.frame();
        EXPECT_TRUE(log.has_line("!D drezina_goto_target: only one target allowed"));
    }
    // Deactivation still reaches the car although two goals are now linked; the count matters only
    // when starting.
    go->deactivate_input.call();
    r.frame();
    EXPECT_EQ(joined(goer->calls), "goto, stop goto") << "none and two targets start nothing";
    go->goal.reset();

    auto lock = make<kulemet_lock_on_target>("trolley/lock on target");
    auto shot = make<kulemet_one_shot>("trolley/kulemet one shot");
    ASSERT_TRUE(lock && shot);
    r.add<thing>(lock->target);
    lock->activate_input.call();
    r.frame();
    EXPECT_TRUE(lock->finished()) << "no gun still finishes";
    station_thing* gun = r.add<station_thing>(lock->kulemet);
    station_thing* car2 = r.add<station_thing>(lock->kulemet);
    // Both entities hang on the gun pin, but only this one answers as a gun; the other is passed
    // over without stopping the block.
    gun->gun = true;
    lock->activate_input.call();
    r.frame();
    lock->deactivate_input.call();
    r.frame();
    EXPECT_EQ(joined(gun->calls), "lock, cease");
    EXPECT_EQ(joined(car2->calls), "") << "a car is no gun";
    lock->kulemet.reset();

    station_thing* shooter = r.add<station_thing>(shot->target);
    shooter->gun = true;
    shooter->has_rounds = false;
    shot->activate_input.call();
    r.frame();
    EXPECT_FALSE(shot->finished()) << "an empty gun fires nothing";
    shooter->has_rounds = true;
    shot->activate_input.call();
    r.frame();
    EXPECT_TRUE(shot->finished());
    // Both attempts reached the gun, so the block left unfinished by the first was held back by
    // the gun's answer and not by a missing call.
    EXPECT_EQ(joined(shooter->calls), "shot, shot");
}

} // namespace
