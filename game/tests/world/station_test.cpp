// Stations: the take-over of the rider by the control block (states and outputs), the hand-car's
// track step (rail joints, braking, friction) and the stand's turning, and their saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/callbacks/callback_ref.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "engine/shell/cengine.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "testing/anim_test_clock.h"
#include "testing/archive_bytes.h"
#include "urender/models/render_model.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Counts the signals of one output pin.
struct pin_counter {
    int n = 0;
    void hit() { ++n; }
    // The delegate is bound to the address of this counter, so a counter has to stay where it was
    // built: a copied one would still count into the original.
    delegate input{this, member_function<&pin_counter::hit>()};
    // The pin is handed a pointer into this counter, so the counter must still be alive whenever
    // the pin can fire.
    void listen(pin_output& pin) { pin.push(&input); }
};

// Gives each test a manager of its own and installs it as the global one, so entities made in one
// test cannot be found through the global in the next.
struct stations : game_test::factory_fixture {
    server_entity_manager manager;
    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        g_entity_manager = &manager;
    }
    // The test body has returned by now, so its entity_ptr locals are already released. What is
    // left in the manager goes while the global pointer is still set, and the base fixture is
    // taken down last.
    void TearDown() override {
        manager.destroy_all();
        g_entity_manager = nullptr;
        factory_fixture::TearDown();
    }
    // The entity belongs to keep and the returned pointer only borrows it, so it is valid no
    // longer than keep. Null comes back when the factory makes nothing or the entity is not a T;
    // in the second case keep still holds what was made. Reusing a filled keep destroys its former
    // entity.
    template <class T> T* make(const char* cls, entity_ptr& keep) {
        keep.reset(create_entity(make_clsid(cls), static_data_key_none));
        return keep ? uobject_cast<T>(keep.get()) : nullptr;
    }
    // A live player hung on the station as its child.
    // (Seen as the entity it is: the player's own header would bring a second resolver class
    // into this file's build batch.)
    centity* seat_player(station& s, entity_ptr& keep) {
        centity* p = make<centity>("PLAYER", keep);
        if (!p) return nullptr;
        p->health = 100.0f;
        // The link is set in both directions, since the fixture bypasses the engine's own
        // attaching. The child entry below is the one attach_player looks for; without it the
        // station reports that the player is not attached.
        p->parent = s.get_self_ref();
        s.children.push_back(p->get_self_ref());
        return p;
    }
};

// Follows the states once round. Attaching leads from 0 to 129, a frame's update_post to 130 with
// show_hands, and do_next to 81. Detaching leads to 3 with hide_hands, and do_next back to 0.
// Calls from the block that is not in control are mixed in and must change nothing.
TEST_F(stations, takeOverRunsItsStatesAndOutputsOnlyForTheControlBlock) {
    entity_ptr keep_car, keep_player;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto block, other;
    pin_counter show, hide;
    show.listen(block.show_hands);
    hide.listen(block.hide_hands);
    // The order of the two binds matters: the first block gets the control, and the second bind
    // must leave it there without an error.
    car->bind_control(block);
    car->bind_control(other);
    EXPECT_EQ(car->control(), &block) << "a second mode block does not take a live control over";

    // Tried on purpose before the player is seated, so that the refusal can be seen to leave both
    // the state and the attached mark at 0.
    car->attach_player(block, true);
    EXPECT_EQ(logged("player is not attached"), 1) << "no player among the station's children";
    EXPECT_EQ(car->state, 0);
    EXPECT_EQ(car->attached, 0);

    ASSERT_NE(seat_player(*car, keep_player), nullptr);
    car->attach_player(other, true);
    EXPECT_EQ(car->attached, 0) << "a block that is not the control block cannot attach";
    car->attach_player(block, true);
    EXPECT_EQ(car->state, 129);
    car->do_next(block);
    EXPECT_EQ(car->state, 129) << "do_next waits for the hands in 129";
    // The step out of 129 belongs to the frame update, not to do_next, and it is this step that
    // fires show_hands.
    car->update_post(16);
    EXPECT_EQ(car->state, 130);
    EXPECT_EQ(show.n, 1);
    car->do_next(block);
    EXPECT_EQ(car->state, 81);
    car->do_next(block);
    EXPECT_EQ(car->state, 81) << "do_next in 81 does nothing";

    // Detaching is a request with two phases: hide_hands fires at once and the state goes to 3,
    // while attached stays 1 until the control block's do_next completes it.
    car->attach_player(block, false);
    EXPECT_EQ(car->state, 3);
    EXPECT_EQ(hide.n, 1);
    EXPECT_EQ(car->attached, 1) << "the departure keeps the rider until do_next";
    car->do_next(other);
    EXPECT_EQ(car->state, 3);
    car->do_next(block);
    EXPECT_EQ(car->state, 0);
    EXPECT_EQ(car->attached, 0);

    car->unbind_control(other);
    EXPECT_EQ(car->control(), &block) << "only the control block unbinds itself";
    car->unbind_control(block);
    EXPECT_EQ(car->control(), nullptr);
}

// The returned bool tells whether the station keeps the action for itself; an action it does not
// consume is left for others to handle. The rider must be attached first, but the state may still
// be 129.
TEST_F(stations, riderActionsStayWithTheStationButUse) {
    entity_ptr keep_car, keep_player;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto block;
    pin_counter crouch_in, crouch_out;
    crouch_in.listen(block.crouch_in);
    crouch_out.listen(block.crouch_out);
    car->bind_control(block);
    ASSERT_NE(seat_player(*car, keep_player), nullptr);
    car->attach_player(block, true);
    struct action_case {
        uint32_t action, flags;
        bool consumed;
    };
    // The second number tells a press (1) from a release (2), as the brake shows further down. The
    // first two entries are therefore one full crouch, which gives one signal on crouch_in and one
    // on crouch_out.
    const action_case cases[] = {{12, 1, true}, {12, 2, true}, {35, 1, false}, {67, 1, false}, {29, 1, true}};
    for (const action_case& c : cases)
        EXPECT_EQ(car->on_action(c.action, c.flags, 0), c.consumed) << "action " << c.action;
    EXPECT_EQ(crouch_in.n, 1);
    EXPECT_EQ(crouch_out.n, 1);
    // The brake follows the key: the press sets brake_input to 1 and the release puts it back to
    // 0, so the value lasts as long as the key is held.
    car->on_action(11, 1, 0);
    EXPECT_EQ(car->brake_input, 1) << "jump holds the brake";
    car->on_action(11, 2, 0);
    EXPECT_EQ(car->brake_input, 0);
}

// Use is asked and given in separate calls: can_be_used_by answers with a bool and writes
// redirect, while start_use acts on the block's deactivate_on_use. The test compares the answers
// before and during the ride.
TEST_F(stations, theRiderMayAlwaysUseTheStationAndLeavesByItWhenTheBlockSaysSo) {
    entity_ptr keep_car, keep_player, keep_other;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto block;
    pin_counter hide;
    hide.listen(block.hide_hands);
    car->bind_control(block);
    centity* p = seat_player(*car, keep_player);
    centity* other = make<centity>("PLAYER", keep_other);
    ASSERT_TRUE(p && other);
    bool redirect = true;
    EXPECT_FALSE(car->can_be_used_by(p, 1, redirect)) << "not yet riding: the entity's own answer";
    car->attach_player(block, true);
    ASSERT_EQ(car->attached, 1);
    // Set to true again because the call above may have written it; only then does a false
    // afterwards show that the station itself cleared it for the rider.
    redirect = true;
    EXPECT_TRUE(car->can_be_used_by(p, 1, redirect));
    EXPECT_FALSE(redirect);
    EXPECT_FALSE(car->can_be_used_by(other, 1, redirect)) << "only the rider";
    car->start_use(p);
    EXPECT_EQ(car->state, 129) << "a use without deactivate_on_use keeps the ride";
    EXPECT_EQ(hide.n, 0);
    car->stop_use(p);
    // The flag is read at the time of use, not when the block is bound, so turning it on in the
    // middle of the ride takes effect with the next start_use: state 3 and one hide_hands.
    block.deactivate_on_use = true;
    car->start_use(p);
    EXPECT_EQ(car->state, 3);
    EXPECT_EQ(hide.n, 1);
    car->start_use(p);
    EXPECT_EQ(hide.n, 1) << "leaving already: no second departure";
}

// One run of the track step: the driver parameters to set, the number of frames, and the position,
// pin counts and speed expected at the end. Lengths are in metres, speeds in metres a second and
// both accelerations in metres a second squared.
struct track_case {
    const char* what;
    float speed, tuk_len, friction, brakes;
    bool braking;
    // Each frame is 100 ms, so 25 frames are 2.5 s.
    uint32_t frames;
    float track_pos;
    int tuk_start, brakes_start;
    float speed_after;
};

// Joins the stations fixture with the parameter interface, which TEST_P needs for GetParam; the
// class adds nothing of its own.
class track_steps : public stations, public ::testing::WithParamInterface<track_case> {};

// Drives track_step directly, without update_post, so that nothing but the parameters of the case
// moves the car. The state machine is involved only in the braking cases.
TEST_P(track_steps, advanceClickAndBrakeByTheDriverParameters) {
    const track_case& c = GetParam();
    entity_ptr keep_car, keep_player;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto block;
    block.tuk_tuk_len = c.tuk_len;
    block.params.friction_accel = c.friction;
    block.params.brakes_accel = c.brakes;
    // Well above the fastest case (2 m/s), so the cap on the speed plays no part in the results.
    block.params.speed_max = 10.0f;
    pin_counter tuk, brakes;
    tuk.listen(block.driver_pins[size_t(drezina_driver_mode::pin::tuk_start)]);
    brakes.listen(block.driver_pins[size_t(drezina_driver_mode::pin::brakes_start)]);
    car->bind_control(block);
    // The rolling and friction cases run without a rider. Braking needs one, since the brake is an
    // input of the attached player's state.
    if (c.braking) {
        ASSERT_NE(seat_player(*car, keep_player), nullptr);
        car->attach_player(block, true);
        // Written after attach_player, which leaves the car in 129 and would overwrite an earlier
        // value. This puts the car straight into the braking state without walking the lever
        // there.
        car->state = 19;
        car->brake_input = 1; // a released brake goes back to neutral
        // Clears the mark so that brakes_start may still fire. The case at speed runs five braking
        // frames and expects one signal, so the car has to set the mark itself after the first.
        car->brakes_announced = 0;
    }
    car->speed_ = c.speed;
    for (uint32_t i = 0; i < c.frames; ++i)
        car->track_step(100);
    EXPECT_NEAR(car->track_pos, c.track_pos, 1e-3f) << c.what;
    EXPECT_EQ(tuk.n, c.tuk_start) << c.what;
    EXPECT_EQ(brakes.n, c.brakes_start) << c.what;
    EXPECT_NEAR(car->speed_, c.speed_after, 1e-4f) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    cases, track_steps,
    ::testing::Values(
        // 2.5 m at 1 m/s over 1 m joints: the first frame only learns its zone, then two joints.
        track_case{"rolling", 1.0f, 1.0f, 0.0f, 2.0f, false, 25, 2.5f, 2, 0, 1.0f},
        track_case{"joints too close", 1.0f, 0.001f, 0.0f, 2.0f, false, 20, 0.0f, 0, 0, 1.0f},
        // 0.1 m/s² of friction stops a 0.3 m/s car in 3 s without turning it round.
        track_case{"friction", 0.3f, 1.0f, 0.1f, 2.0f, false, 40, 0.435f, 0, 0, 0.0f},
        // Braking swings a crawling car about rest (2 m/s² over 0.1 s steps) and never says so.
        track_case{"braking from a crawl", 0.05f, 1.0f, 0.0f, 2.0f, true, 5, -0.035f, 0, 0, -0.15f},
        track_case{"braking at speed", 2.0f, 10.0f, 0.0f, 2.0f, true, 5, 0.7f, 0, 1, 1.0f}));

// A station of an old level (configuration version 6 or earlier) carries its script graph in a
// section of its own, between the entity's part and its locators; a later one has none there.
TEST_F(stations, anOldStationsConfigurationCarriesItsScriptGraph) {
    // 6 is the last version with the graph section and 7 the first without it, so the pair pins
    // both sides of the boundary.
    for (const uint16_t version : {uint16_t(6), uint16_t(7)}) {
        // A new stand for each version: own_script left over from version 6 would make the check
        // for version 7 fail.
        entity_ptr keep;
        station_stand* st = make<station_stand>("STATION_STAND", keep);
        ASSERT_NE(st, nullptr);
        // The configuration is put together by hand, because it has to be in the old layout for
        // version 6. The order of the writes must match the order in which load_config reads them.
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
                // The qualified call writes the entity's part alone; the station's own fields
                // follow below by hand.
                st->centity::save_config(w);
                if (version <= 6) {
                    // The section object lives until the closing brace, so the graph is written
                    // while it is open and the locators come after it has ended.
                    archive_io_section section = io_section(w, 0, "vs");
                    vs_container graph(nullptr);
                    graph.save_graph_v20(w);
                }
                str_shared locator("loc_forward");
                bool reverse = true;
                io(w, "locator_forward", locator);
                io(w, "locator_reverse", reverse);
                // A marker behind the last field of the station. If load_config read too much or
                // too little, the later read of this value would not give the same number.
                w.write_u32(0, "after", 0xC0FFEEu);
            });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        // Qualified for the same reason as the save: only the station's level of loading is run,
        // since the bytes hold nothing from the derived stand.
        ASSERT_TRUE(st->station::load_config(*r, version)) << "version " << version;
        EXPECT_EQ(st->own_script != nullptr, version <= 6) << "version " << version;
        EXPECT_EQ(std::string(st->forward_locator_name.c_str()), "loc_forward") << "version " << version;
        EXPECT_EQ(st->locator_reverse, 1) << "version " << version;
        uint32_t after = 0;
        EXPECT_TRUE(r->read_u32(0, "after", after));
        EXPECT_EQ(after, 0xC0FFEEu) << "the archive stays in step";
    }
}

// Car b is a second, freshly made entity, so the values it shows can have come through the archive
// alone. The fractions are exact in binary, which is why they can be compared with EXPECT_EQ and
// without a tolerance.
TEST_F(stations, carStateRoundTripsThroughOneIoPath) {
    entity_ptr keep_a, keep_b;
    drezina_moto* a = make<drezina_moto>("DREZINA_MOTO", keep_a);
    drezina_moto* b = make<drezina_moto>("DREZINA_MOTO", keep_b);
    ASSERT_TRUE(a && b);
    a->track_pos = 3.25f;
    a->speed_ = 0.75f;
    a->speed_last = 0.5f;
    // The two zones get different values so that a swap of the two fields between saving and
    // loading would be noticed.
    a->last_tuk_start_zone = 3;
    a->last_tuk_end_zone = 2;
    a->brake_input = 1;
    a->brakes_announced = 0;
    a->state = 81;
    a->attached = 1;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a->save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(b->load_state(*r, 1));
    EXPECT_EQ(b->track_pos, 3.25f);
    EXPECT_EQ(b->speed_, 0.75f);
    EXPECT_EQ(b->speed_last, 0.5f);
    EXPECT_EQ(b->last_tuk_start_zone, 3);
    EXPECT_EQ(b->last_tuk_end_zone, 2);
    EXPECT_EQ(b->brake_input, 1);
    EXPECT_EQ(b->brakes_announced, 0);
    EXPECT_EQ(b->state, 81);
    EXPECT_EQ(b->attached, 1);
}

// A hand-car state saved before the car kept its second parameter set and its parts' channels
// ends after "_state_npc_seq": it loads, and the channels stay as the configuration left them.
TEST_F(stations, anOlderHandCarStateWithoutParametersAndChannelsLoads) {
    // Loads a short state written by hand, then a full one written by the current save_state, both
    // into the same car b. The first must leave the channels alone and the second must bring its
    // own.
    entity_ptr keep_a, keep_b;
    drezina_hand* a = make<drezina_hand>("DREZINA_HAND", keep_a);
    drezina_hand* b = make<drezina_hand>("DREZINA_HAND", keep_b);
    ASSERT_TRUE(a && b);
    a->track_pos = 2.5f;
    // Stands for what the configuration would have set up: one channel with a value that is easy
    // to recognise afterwards.
    b->channels.resize(1);
    b->channels[0].channel = 3;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0, [&](archive_stream& w) {
        // Qualified, so the car's common part is written but not the part drezina_hand adds. The
        // fields after it are spelled out below in their order and end where the older state
        // ended.
        a->drezina::save_state(w);
        float pump = 0.5f, pump_x = 0.25f, stoke = 1.0f, stoke_x = 0.75f, npc_speed = 0.125f;
        uint32_t pump_channel = 4, state_npc = 7, state_npc_seq = 9;
        int32_t cmd = 3;
        uint8_t brake = 1;
        // An empty delegate still takes its place between "_vs_brake" and "_state_npc". Left out,
        // the fields behind it would no longer be where the loader expects them.
        delegate none;
        io(w, "_pump", pump);
        io(w, "_pump_x", pump_x);
        io(w, "_raskochegar", stoke);
        io(w, "_raskochegar_x", stoke_x);
        io(w, "_pump_channel", pump_channel);
        io(w, "_pump_cmd_last", cmd);
        io(w, "_npc_speed", npc_speed);
        io(w, "_vs_brake", brake);
        callback_ref::io(w, 0, none);
        io(w, "_state_npc", state_npc);
        io(w, "_state_npc_seq", state_npc_seq);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(b->load_state(*r, 1));
    // Running out of data after the last old field must count as a normal end, not as a broken
    // archive.
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(b->track_pos, 2.5f);
    EXPECT_EQ(b->pump, 0.5f);
    EXPECT_EQ(b->pump_cmd_last, 3);
    EXPECT_EQ(b->vs_brake, 1);
    EXPECT_EQ(b->state_npc_seq, 9u);
    ASSERT_EQ(b->channels.size(), 1u);
    EXPECT_EQ(b->channels[0].channel, 3) << "the configuration's channels stay";
    // The state as the car saves it now reads back its channels.
    a->channels.resize(2);
    a->channels[1].channel = 5;
    a->channels[1].seq_idx = 2;
    const std::vector<uint8_t> now =
        test_support::archive_bytes(0, [&](archive_stream& w) { a->save_state(w); });
    ref_ptr<archive_stream> r2 = test_support::archive_reader(now);
    // Car b still has its one configured channel here. A size of 2 afterwards shows that the saved
    // list replaces the old one; appending would give 3.
    ASSERT_TRUE(b->load_state(*r2, 1));
    ASSERT_EQ(b->channels.size(), 2u);
    EXPECT_EQ(b->channels[1].channel, 5);
    EXPECT_EQ(b->channels[1].seq_idx, 2);
}

// The model has no track motion, so start sets the speed but leaves move_src null. The stop that
// follows must then refuse, as no start of this block ever ran the track.
TEST_F(stations, onlyTheStartThatRanTheTrackStopsIt) {
    entity_ptr keep;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep);
    ASSERT_NE(car, nullptr);
    drezina_start block;
    block.speed = 1.5f;
    car->start(block);
    EXPECT_EQ(car->speed_, 1.5f) << "a car without a kept speed takes the block's";
    EXPECT_EQ(car->move_src(), nullptr) << "a model without the motion runs no track";
    car->stop(block);
    EXPECT_EQ(logged("!G vs_start_drezina deactivation failed, it hasn't started drezina"), 1);
    // From here on the car has a kept speed, which wins over the 1.5 of the block.
    car->speed_last = 0.25f;
    car->start(block);
    EXPECT_EQ(car->speed_, 0.25f) << "the speed kept at the track's end goes on";
    // The kept speed is used up by the start: speed_last goes to the largest finite float, which
    // is no real speed, so a further start would not take 0.25 again.
    EXPECT_EQ(car->speed_last, 3.4028235e38f);
}

// A car without its track motion has nothing to drive to a target with. The drive itself, toward
// a post 10 m ahead on the car's rail: it speeds up and says so once, holds its speed with no rate
// to change it by, and finishes once it stands at the post.
TEST_F(stations, theDriveToATargetNeedsTheTrackAndFinishesAtTheTargetOnce) {
    // The first half asks for the drive the regular way and is refused. The second half fills in
    // the drive's state by hand and calls goto_step itself, so the drive can be tested without a
    // model.
    entity_ptr keep_car, keep_post;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    uobject* post = make<uobject>("STATICPROP", keep_post);
    ASSERT_TRUE(car && post);
    drezina_goto_target go;
    car->goto_target(go, post->get_self_ref());
    EXPECT_EQ(logged("!drezina_goto_target: drezina's animation is null"), 1);
    EXPECT_EQ(car->go.active, 0);

    // One drive of several 50 ms frames. The two counts are how often the speeding-up and the
    // finish are announced over all of them, not per frame.
    struct drive_case {
        const char* what;
        float distance, speed, accel;
        uint32_t frames;
        int acceling, finished;
        float speed_after;
    };
    // At 1 m/s² a frame of 50 ms adds 0.05, so ten frames from rest end at 0.5 and three at 0.15.
    // With a rate of 0 the speed stays, and the speeding-up is not announced either.
    const drive_case cases[] = {
        {"far behind: speeds up", 10.0f, 0.0f, 1.0f, 10, 1, 0, 0.5f},
        {"no rate to change by", 10.0f, 0.5f, 0.0f, 10, 0, 0, 0.5f},
        {"standing at the post: told once, the drive goes on", 0.1f, 0.0f, 1.0f, 3, 1, 1, 0.15f},
    };
    for (const drive_case& c : cases) {
        post->world = matrix::identity();
        // Row 3 of the matrix holds the translation, so this puts the post ahead along z while the
        // car stays at the origin. The car's velocity below points along the same axis.
        post->world.m[3][2] = c.distance;
        car->world = matrix::identity();
        car->speed_ = c.speed;
        car->lin_vel = {0, 0, c.speed, 0};
        pin_counter acceling, finished, approached;
        // Resets whatever the previous case left in the drive: its marks of what was already
        // announced and its delegates, which refer to counters that are gone.
        car->go = drezina::goto_state();
        car->go.active = 1;
        car->go.accel = car->go.decel = c.accel;
        // None of the cases gets faster than 0.5, so the drive's own top speed never limits the
        // result.
        car->go.speed_max = 2.0f;
        car->go.target = post->get_self_ref();
        car->go.on_acceling = acceling.input;
        car->go.on_finished = finished.input;
        car->go.on_approached = approached.input;
        // The step compares the distance with that of the frame before. Starting from the present
        // distance keeps the first frame from looking like a jump past the post.
        car->go.last_distance = car->goto_distance();
        for (uint32_t f = 0; f < c.frames; ++f)
            car->goto_step(50);
        EXPECT_EQ(acceling.n, c.acceling) << c.what;
        EXPECT_EQ(finished.n, c.finished) << c.what;
        EXPECT_EQ(approached.n, 0) << c.what << ": the car never passed the post";
        EXPECT_NEAR(car->speed_, c.speed_after, 1e-4f) << c.what;
    }
}

// One turn of the stand by frames of 10 ms. Yaw is in degrees.
struct stand_case {
    const char* what;
    float yaw;
    // 1 turns towards larger yaw, 2 towards smaller.
    uint8_t direction;
    // The time of the ramp to full speed; 0 means the full speed from the first frame.
    uint32_t accel_ms;
    uint32_t frames;
    float yaw_after;
};

class stand_turns : public stations, public ::testing::WithParamInterface<stand_case> {};

// The speed is 100 degrees a second for all cases, so one frame of 10 ms at full speed is exactly
// one degree.
TEST_P(stand_turns, turnsWithinHalfCircles) {
    const stand_case& c = GetParam();
    entity_ptr keep;
    station_stand* s = make<station_stand>("STATION_STAND", keep);
    ASSERT_NE(s, nullptr);
    s->yaw = c.yaw;
    s->start_rotation(c.direction, 100.0f, c.accel_ms);
    for (uint32_t i = 0; i < c.frames; ++i)
        s->turn(10);
    EXPECT_NEAR(s->yaw, c.yaw_after, 1e-3f) << c.what;
}

INSTANTIATE_TEST_SUITE_P(cases, stand_turns,
                         ::testing::Values(stand_case{"at once", 0.0f, 1, 0, 1, 1.0f},
                                           stand_case{"over the top", 179.0f, 1, 0, 2, -179.0f},
                                           stand_case{"backwards over the bottom", -179.5f, 2, 0, 1, 179.5f},
                                           // 100 ms of a 1 s ramp: 1, 2 ... 10 degrees a second.
                                           stand_case{"ramp", 0.0f, 1, 1000, 10, 0.55f},
                                           // A damaged saved yaw turns from none.
                                           stand_case{"not a number", std::nanf(""), 1, 0, 1, 0.0f}));

// A yaw of countless turns (a damaged save) comes back into the half circles in one step.
TEST_F(stations, aStandOfCountlessTurnsComesBackAtOnce) {
    entity_ptr keep;
    station_stand* s = make<station_stand>("STATION_STAND", keep);
    ASSERT_NE(s, nullptr);
    // At this size neighbouring floats lie far more than 360 apart, so taking off one turn at a
    // time would not change the value and such a loop would not end. The angle that comes out has
    // no meaning, hence only its range is checked.
    s->yaw = 3.6e30f;
    s->start_rotation(1, 100.0f, 0);
    s->turn(10);
    EXPECT_LE(s->yaw, 180.001f);
    EXPECT_GE(s->yaw, -180.001f);
}

// release takes one flag for each side, telling which of them is let go: the first for direction
// 1, the second for direction 2. Both sides are armed here, so the first release leaves one to
// switch to and the second leaves none.
TEST_F(stations, standReleaseSwitchesToTheArmedSideOrStops) {
    entity_ptr keep;
    station_stand* s = make<station_stand>("STATION_STAND", keep);
    ASSERT_NE(s, nullptr);
    s->start_rotation(1, 50.0f, 500);
    s->start_rotation(2, 50.0f, 500);
    // Set by hand to a value in the middle of the ramp, so that the two outcomes differ: the
    // switch keeps the 40, the full stop sets it to 0.
    s->rot_speed = 40.0f;
    s->release(false, true);
    EXPECT_EQ(s->direction, 1) << "the other side is still held";
    EXPECT_EQ(s->rot_speed, 40.0f);
    s->release(true, false);
    EXPECT_EQ(s->direction, 0);
    EXPECT_EQ(s->rot_speed, 0.0f) << "a ramped stand starts again from rest";
}

// An acceleration block run for a number of frames. It ends by its duration when that is above 0,
// otherwise by reaching the target speed.
struct accel_case {
    const char* what;
    float speed, accel, duration, target;
    uint32_t frames; // of 100 ms
    float speed_after;
    // 1 also means that the entry has left the car's list, 0 that it is still in it.
    int finished;
};

class accel_steps : public stations, public ::testing::WithParamInterface<accel_case> {};

TEST_P(accel_steps, runUntilTheirTimeOrTheirSpeed) {
    const accel_case& c = GetParam();
    entity_ptr keep;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto mode;
    // Friction is off and the top speed is 10, so the speed changes by nothing but the block,
    // except in the case that runs into that top.
    mode.params.friction_accel = 0.0f;
    mode.params.speed_max = 10.0f;
    car->bind_control(mode);
    drezina_add_accel block;
    block.accel = c.accel;
    block.duration = c.duration;
    block.target_speed = c.target;
    pin_counter finish;
    finish.listen(block.finish);
    // Set before add_accel, because the end of a timed acceleration is reckoned from the game
    // clock at the moment it is added.
    g_engine.timer.game_ms = 1000;
    car->speed_ = c.speed;
    car->add_accel(block);
    for (uint32_t i = 0; i < c.frames; ++i) {
        // The clock moves before the step, so the first step sees 1100. With a duration of 0.5 s
        // the step at 1500 still counts and the one at 1600 finds the time over, which makes five
        // steps of 0.1.
        g_engine.timer.game_ms += 100;
        car->accel_step(0.1f, g_engine.timer.game_ms, mode.params);
    }
    EXPECT_NEAR(car->speed_, c.speed_after, 1e-4f) << c.what;
    EXPECT_EQ(finish.n, c.finished) << c.what;
    EXPECT_EQ(car->accels.size(), c.finished ? 0u : 1u) << c.what;
}

// The step is cut where it would pass a limit. Towards 0.25 the speed goes 0.1, 0.2, 0.25 and the
// block finishes. From 9.95 the step would give 10.05 and is held at 10; the target of 20 is out
// of reach, so that entry stays and does not finish.
INSTANTIATE_TEST_SUITE_P(cases, accel_steps,
                         ::testing::Values(
                             // 1 m/s² for 0.5 s: five frames pass, the sixth finds it expired.
                             accel_case{"timed", 0.0f, 1.0f, 0.5f, 8.0f, 6, 0.5f, 1},
                             // No duration: it lasts until the speed is reached, exactly.
                             accel_case{"to the speed", 0.0f, 1.0f, 0.0f, 0.25f, 40, 0.25f, 1},
                             accel_case{"braking to the speed", 2.0f, -1.0f, 0.0f, 1.5f, 10, 1.5f, 1},
                             accel_case{"held at the top", 9.95f, 1.0f, 0.0f, 20.0f, 10, 10.0f, 0}));

// Two entries that end together stand next to each other in the list. Removing the first while
// walking the list must not skip the second, nor the open-ended one behind them.
TEST_F(stations, twoAccelerationsEndingInOneFrameEachFinishAndTheRestStillApply) {
    entity_ptr keep;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto mode;
    mode.params.speed_max = 10.0f;
    car->bind_control(mode);
    drezina_add_accel a, b, c;
    a.duration = b.duration = 0.2f;
    a.accel = b.accel = 1.0f;
    c.duration = 0.0f;
    c.accel = 2.0f;
    c.target_speed = 5.0f;
    pin_counter fa, fb, fc;
    fa.listen(a.finish);
    fb.listen(b.finish);
    fc.listen(c.finish);
    g_engine.timer.game_ms = 1000;
    for (drezina_add_accel* x : {&a, &b, &c})
        car->add_accel(*x);
    // Adding the same block again must find its entry by the block and not make another, or the
    // block would finish twice.
    car->add_accel(a);
    EXPECT_EQ(car->accels.size(), 3u) << "a second add renews the entry";
    // The time is passed in directly: 1300 is past the end of a and b (1000 + 200). Neither adds
    // anything in this frame, so the speed is c's share alone, 2 * 0.1 = 0.2.
    car->accel_step(0.1f, 1300, mode.params);
    EXPECT_EQ(fa.n, 1);
    EXPECT_EQ(fb.n, 1);
    EXPECT_EQ(fc.n, 0);
    EXPECT_NEAR(car->speed_, 0.2f, 1e-5f) << "the open-ended one still adds its step";
    car->remove_accel(c, false);
    EXPECT_TRUE(car->accels.empty());
    EXPECT_EQ(fc.n, 0) << "removing fires nothing";
}

// The lever's state and the held inputs before one frame, and the state and output after it.
struct lever_case {
    const char* what;
    int32_t state;
    uint8_t forward, backward, brake;
    int32_t state_after;
    int gear; // the output fired, -1 none
};

class lever_steps : public stations, public ::testing::WithParamInterface<lever_case> {};

// In the cases 81 is neutral, 16 forward and 18 back; 52, 54 and 55 lead out of neutral to
// forward, back and brake, while 53 and 51 lead back to neutral. There is no direct way from
// forward to back: 16 with the back input goes to 53 first. Nothing but that one step happens in a
// frame.
TEST_P(lever_steps, moveByTheHeldInputs) {
    const lever_case& c = GetParam();
    entity_ptr keep_car, keep_player;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    auto mode = std::make_unique<drezina_driver_mode_moto>();
    // The block is built directly and not by the factory, so its class id is filled in by hand
    // from the checksum of its path.
    mode->set_class_id(int32_t(crc32_text("trolley/driver mode moto")));
    pin_counter gears[4], brake;
    for (int i = 0; i < 4; ++i)
        gears[i].listen(mode->gear_pins[i]);
    brake.listen(mode->driver_pins[size_t(drezina_driver_mode::pin::ntr_brk)]);
    car->bind_control(*mode);
    ASSERT_NE(seat_player(*car, keep_player), nullptr);
    car->attach_player(*mode, true);
    // Set after attach_player, which would put the state to 129. The inputs are written directly
    // too, so no key handling takes part.
    car->state = c.state;
    car->forward_input = c.forward;
    car->backward_input = c.backward;
    car->brake_input = c.brake;
    car->update_post(16);
    EXPECT_EQ(car->state, c.state_after) << c.what;
    // All four outputs are checked, not just the expected one, so a signal on a wrong pin fails
    // the case. With -1 none may fire; the brake has its own pin and is counted apart.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gears[i].n, i == c.gear ? 1 : 0) << c.what << " output " << i;
    EXPECT_EQ(brake.n, c.state_after == 55 ? 1 : 0) << c.what;
}

// Outputs: 0 bwd_ntr, 1 ntr_fwd, 2 fwd_ntr, 3 ntr_bwd.
INSTANTIATE_TEST_SUITE_P(cases, lever_steps,
                         ::testing::Values(lever_case{"neutral forward", 81, 1, 0, 0, 52, 1},
                                           lever_case{"neutral both: forward wins", 81, 1, 1, 0, 52, 1},
                                           lever_case{"neutral back", 81, 0, 1, 0, 54, 3},
                                           lever_case{"neutral brake", 81, 1, 0, 1, 55, -1},
                                           lever_case{"neutral idle", 81, 0, 0, 0, 81, -1},
                                           lever_case{"forward held", 16, 1, 0, 0, 16, -1},
                                           lever_case{"forward braked", 16, 1, 0, 1, 53, 2},
                                           lever_case{"forward to back", 16, 0, 1, 0, 53, 2},
                                           lever_case{"back held", 18, 0, 1, 0, 18, -1},
                                           lever_case{"back to forward", 18, 1, 0, 0, 51, 0},
                                           lever_case{"back released", 18, 0, 0, 0, 51, 0},
                                           lever_case{"transition pending", 52, 0, 1, 0, 52, -1}));

// The second stick value acts as the lever: above zero sets forward, below zero sets back and
// clears forward, zero clears both. The hook returns true only when it has a rider to act for.
TEST_F(stations, motorisedCarTakesTheLookAsItsThrottleAndPassesItsTop) {
    entity_ptr keep_car, keep_player;
    drezina_moto* car = make<drezina_moto>("DREZINA_MOTO", keep_car);
    ASSERT_NE(car, nullptr);
    drezina_driver_mode_moto mode;
    mode.set_class_id(int32_t(crc32_text("trolley/driver mode moto")));
    mode.params.speed_max = 1.0f;
    mode.params.friction_accel = 0.0f;
    mode.params.fwd_accel = 2.0f;
    car->bind_control(mode);
    EXPECT_FALSE(car->stick_hook(0.0f, 0.5f, 0, 0)) << "nobody rides it";
    ASSERT_NE(seat_player(*car, keep_player), nullptr);
    car->attach_player(mode, true);
    EXPECT_TRUE(car->stick_hook(0.0f, 0.5f, 0, 0));
    EXPECT_EQ(car->forward_input, 1);
    EXPECT_TRUE(car->stick_hook(0.0f, -0.5f, 0, 0));
    EXPECT_EQ(car->forward_input, 0);
    EXPECT_EQ(car->backward_input, 1);
    EXPECT_TRUE(car->stick_hook(0.0f, 0.0f, 0, 0));
    EXPECT_EQ(car->backward_input, 0);
    // The state and input are set directly to have the car in forward. One frame of 100 ms at 2
    // m/s² then takes 0.9 to 1.1, above the speed_max of 1.
    car->state = 16;
    car->forward_input = 1;
    car->speed_ = 0.9f;
    car->update_post(100);
    EXPECT_NEAR(car->speed_, 1.1f, 1e-4f) << "forward is not held at the top";
    EXPECT_TRUE(car->action_hook(1, 1, 0)) << "the player's forward is the lever's";
    EXPECT_FALSE(car->action_hook(35, 1, 0)) << "use goes on";
}

TEST_F(stations, carWithADriveAndAccelerationsLoadsEqual) {
    entity_ptr keep_a, keep_b, keep_goal;
    drezina_moto* a = make<drezina_moto>("DREZINA_MOTO", keep_a);
    drezina_moto* b = make<drezina_moto>("DREZINA_MOTO", keep_b);
    ASSERT_TRUE(a && b);
    // The drive is not running, yet its settings must still be saved and loaded.
    a->go.active = 0;
    a->go.accel = 2.5f;
    a->go.dist = 1.5f;
    a->go.smooth_approach = false;
    a->slope = -0.75f;
    a->slope_sign = -1.0f;
    // A block on the stack that belongs to no script, so the saved entry has no owner that loading
    // could find again. Such an entry must be dropped without failing the archive.
    drezina_add_accel loose;
    a->add_accel(loose);
    a->add_accel(loose);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a->save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(b->load_state(*r, 1));
    EXPECT_EQ(b->go.accel, 2.5f);
    EXPECT_EQ(b->go.dist, 1.5f);
    EXPECT_FALSE(b->go.smooth_approach);
    EXPECT_EQ(b->slope, -0.75f);
    EXPECT_EQ(b->slope_sign, -1.0f);
    EXPECT_TRUE(b->accels.empty()) << "an entry whose block is in no script has nobody to finish";
    EXPECT_FALSE(r->failed());
}

// A gun on its own class values: 0.1 s between shots, cooled below 0.5.
struct gun_rig {
    // The gun keeps a pointer to cls and is bound to mode, both members of this rig. The rig must
    // therefore stay in place while the gun runs and cannot be copied or moved.
    kulemet_section cls;
    kulemet_mode mode;
    pin_counter outs[8];
    explicit gun_rig(kulemet& k) {
        cls.shooter.shooting.fire_interval = 0.1f;
        cls.heat_level_cooled = 0.5f;
        // The gun's class values come from the rig, so the intervals and levels in the tests do
        // not depend on any configuration.
        k.own_params = &cls;
        mode.set_class_id(int32_t(crc32_text("trolley/kulemet mode")));
        // The counters stand in the same order as the gun's pins, which is what lets n() take an
        // output of the enum as the index.
        for (int i = 0; i < 8; ++i)
            outs[i].listen(mode.gun_pins[i]);
        k.bind_control(mode);
    }
    int n(kulemet::out o) const { return outs[size_t(o)].n; }
    // Frames of ms each.
    static void run(kulemet& k, uint32_t frames, uint32_t ms) {
        for (uint32_t i = 0; i < frames; ++i)
            k.update_post(ms);
    }
};

// start_fire and stop_fire only open and close the fire; the shots come from the frames of
// update_post in between. Of the twenty frames, shots fall in the 1st, 5th, 9th, 13th and 17th.
TEST_F(stations, aHeldTriggerFiresOncePerIntervalAndItsReleaseEndsTheFireOnce) {
    entity_ptr keep;
    kulemet* gun = make<kulemet>("KULEMET", keep);
    ASSERT_NE(gun, nullptr);
    gun_rig rig(*gun);
    gun->ammo = 100;
    gun->start_fire();
    EXPECT_EQ(rig.n(kulemet::out::fire_start), 1);
    gun_rig::run(*gun, 20, 50);
    // The first shot at once; each next one falls due in the frame after the 0.1 s have run out,
    // every fourth frame of 50 ms: five in the second.
    EXPECT_EQ(rig.n(kulemet::out::on_shot), 5);
    EXPECT_EQ(gun->ammo, 100u) << "nobody rides it: a crew's gun never runs out";
    gun->stop_fire();
    // The second call finds the trigger already released and must not signal the end again.
    gun->stop_fire();
    EXPECT_EQ(rig.n(kulemet::out::fire_end), 1);
    gun_rig::run(*gun, 10, 50);
    EXPECT_EQ(rig.n(kulemet::out::on_shot), 5);
}

// player_aim takes the view in radians and the gun keeps its angles in degrees. The cases run one
// after another on the same gun, so each starts from where the last one left it.
TEST_F(stations, theRidersViewTurnsTheGunWithinItsYawLimitButNotItsPitch) {
    entity_ptr keep;
    kulemet* gun = make<kulemet>("KULEMET", keep);
    ASSERT_NE(gun, nullptr);
    // Without a model the gun faces its own x axis (yaw pi/2); an inertia this high follows the
    // view in one step.
    gun->yaw_max = 30.0f;
    gun->inertion_kulemet = gun->inertia = 40.0f;
    constexpr float half_pi = 1.5707963f;
    struct aim_case {
        float view_pitch, view_yaw, yaw, pitch;
    };
    // The yaw is measured from the gun's own facing with the sign turned, so a view at pi is a
    // quarter turn to the negative side and stops at -30. The pitch has its sign turned as well:
    // -1.2 radians give 68.7549 degrees, far beyond 30, because yaw_max applies to the yaw alone.
    const aim_case cases[] = {
        {0.0f, half_pi, 0.0f, 0.0f},         {0.0f, half_pi - 0.2f, 10.3236f, 0.0f},
        {0.0f, 0.3f - half_pi, 30.0f, 0.0f}, {0.0f, 3.1415926f, -30.0f, 0.0f},
        {-1.2f, half_pi, 0.0f, 68.7549f},
    };
    for (const aim_case& c : cases) {
        gun->player_aim(c.view_pitch, c.view_yaw);
        EXPECT_NEAR(gun->yaw, c.yaw, 1e-3f) << "view yaw " << c.view_yaw;
        EXPECT_NEAR(gun->pitch, c.pitch, 1e-3f) << "view pitch " << c.view_pitch;
    }
    // A slow gun eases towards the view instead.
    gun->inertion_kulemet = gun->inertia = 1.0f;
    // With a low inertia the step depends on the frame time, so it has to be given here. The test
    // asks just for a yaw between rest and the limit, not for the exact curve of the easing.
    gun->frame_time = 0.05f;
    gun->yaw = gun->pitch = 0.0f;
    gun->player_aim(0.0f, -half_pi);
    EXPECT_GT(gun->yaw, 0.0f);
    EXPECT_LT(gun->yaw, 30.0f);
}

TEST_F(stations, aimingWaitsForTheGunInUseAndSettlesAfterItsAccrueTime) {
    entity_ptr keep;
    kulemet* gun = make<kulemet>("KULEMET", keep);
    ASSERT_NE(gun, nullptr);
    gun->start_aiming();
    // The mask picks out both bits, so the comparison demands that the request is set and that
    // aiming itself is not.
    EXPECT_EQ(gun->flags & (kulemet::flag_aiming | kulemet::flag_aim_requested), kulemet::flag_aim_requested)
        << "idle: only the request";
    gun->stop_aiming();
    EXPECT_EQ(gun->flags & kulemet::flag_aim_requested, 0);
    // State 81 is the gun in use. From there start_aiming sets the aiming bit and leaves no
    // request behind.
    gun->set_state(81);
    gun->start_aiming();
    EXPECT_NE(gun->flags & kulemet::flag_aiming, 0);
    EXPECT_EQ(gun->flags & kulemet::flag_aim_requested, 0);
    gun->stop_aiming();
    EXPECT_EQ(gun->flags & (kulemet::flag_aiming | kulemet::flag_aimed), 0);
}

TEST_F(stations, theFourthHotShotOverheatsTheGunUntilItCoolsBelowItsLevel) {
    entity_ptr keep;
    kulemet* gun = make<kulemet>("KULEMET", keep);
    ASSERT_NE(gun, nullptr);
    gun_rig rig(*gun);
    gun->ammo = 100;
    // Each shot adds a quarter and the fade is off, so the fourth shot brings the temperature to
    // exactly 1. The same twenty frames gave five shots to a cool gun; here the overheating ends
    // the fire one shot earlier.
    gun->heat_boost = 0.25f;
    gun->heat_fade = 0.0f;
    gun->start_fire();
    gun_rig::run(*gun, 20, 50);
    EXPECT_EQ(rig.n(kulemet::out::on_shot), 4);
    EXPECT_EQ(rig.n(kulemet::out::overheat), 1);
    EXPECT_FLOAT_EQ(gun->temperature, 1.0f);
    EXPECT_TRUE(gun->flags & kulemet::flag_overheated);
    EXPECT_FALSE(gun->is_firing());
    gun->start_fire();
    EXPECT_EQ(rig.n(kulemet::out::empty_click), 1) << "a hot barrel only clicks";
    // The fade is turned on only now, so that the heating above could be counted without any loss
    // between the shots.
    gun->heat_fade = 0.5f;
    // 0.5 a second: below 0.5 after a little more than a second of smoothed frames.
    uint32_t frames = 0;
    // The bound on the frames keeps the test from hanging if the gun never reports that it has
    // cooled. From 1 to 0.5 at 0.5 a second is one second, or twenty frames of 50 ms; the check
    // below leaves some room for the smoothing.
    while (rig.n(kulemet::out::cooled_down) == 0 && frames < 200) {
        gun->update_post(50);
        ++frames;
    }
    EXPECT_EQ(rig.n(kulemet::out::cooled_down), 1);
    EXPECT_LT(gun->temperature, 0.5f);
    EXPECT_GT(frames, 15u) << "not before the barrel fell by half";
    gun_rig::run(*gun, 10, 50);
    EXPECT_EQ(rig.n(kulemet::out::cooled_down), 1) << "once";
}

// The limits given to the gun, and the range in which the number of shots in the first burst must
// lie.
struct burst_case {
    const char* what;
    uint32_t burst_min, burst_max;
    uint32_t shots_min, shots_max; // in the first burst
};

class gun_bursts : public stations, public ::testing::WithParamInterface<burst_case> {};

TEST_P(gun_bursts, aCrewFiresBurstsWithinItsLimitsThenPauses) {
    const burst_case& c = GetParam();
    entity_ptr keep_gun, keep_target;
    kulemet* gun = make<kulemet>("KULEMET", keep_gun);
    uobject* target = make<uobject>("STATICPROP", keep_target);
    ASSERT_TRUE(gun && target);
    gun_rig rig(*gun);
    // Fewer rounds than the longest bursts need, so a crew that used them up would fall short of
    // its minimum.
    gun->ammo = 3;
    gun->burst_min = c.burst_min;
    gun->burst_max = c.burst_max;
    // Equal limits make the pause exactly half a second, which the later run of frames relies on.
    gun->pause_min = gun->pause_max = 0.5f;
    gun->state_npc = kulemet::op_idle; // a crew sits on it
    kulemet_lock_on_target lock;
    gun->set_target(lock, target->get_self_ref());
    EXPECT_EQ(gun->state_npc, uint32_t(kulemet::op_target));
    uint32_t frames = 0;
    // Runs until the gun marks the pause, which is how the end of the first burst shows. The bound
    // of 100 frames is 2 s, ample for five shots 0.1 s apart.
    while (!(gun->state_npc & kulemet::op_pause) && frames < 100) {
        gun->update_post(20);
        ++frames;
    }
    const int shots = rig.n(kulemet::out::on_shot);
    EXPECT_GE(shots, int(c.shots_min)) << c.what;
    EXPECT_LE(shots, int(c.shots_max)) << c.what;
    EXPECT_EQ(gun->ammo, 3u) << c.what << ": a crew uses no rounds";
    EXPECT_FALSE(gun->is_firing()) << c.what;
    // 40 frames of 20 ms are 0.8 s, longer than the pause of 0.5 s, so the next burst must have
    // begun.
    gun_rig::run(*gun, 40, 20);
    EXPECT_GT(rig.n(kulemet::out::on_shot), shots) << c.what << ": the pause ends in another burst";
    gun->stop_npc_fire();
    EXPECT_EQ(gun->state_npc, uint32_t(kulemet::op_idle));
}

// For 2 to 6 the span is 4 and the draw gives 0 to 3, so bursts have 2 to 5 shots. With equal
// limits the span is 0 and the number is fixed.
INSTANTIATE_TEST_SUITE_P(cases, gun_bursts,
                         ::testing::Values(burst_case{"equal limits", 5, 5, 5, 5},
                                           // min + a draw below the span: never the maximum.
                                           burst_case{"a range", 2, 6, 2, 5},
                                           burst_case{"one shot", 1, 1, 1, 1}));

TEST_F(stations, aPlayersRoundsRunOutAndAReloadAddsALoad) {
    entity_ptr keep_gun, keep_player;
    kulemet* gun = make<kulemet>("KULEMET", keep_gun);
    ASSERT_NE(gun, nullptr);
    gun_rig rig(*gun);
    ASSERT_NE(seat_player(*gun, keep_player), nullptr);
    gun->ammo = 3;
    gun->ammo_to_reload = 10;
    gun->attach_player(rig.mode, true);
    // The frame takes the gun from 129 to 130 and do_next takes it to 81, where the trigger action
    // begins to fire.
    gun->update_post(16);
    gun->do_next(rig.mode);
    EXPECT_EQ(gun->state, 81);
    gun->on_action(29, 1, 0);
    // Time enough for five shots, but the three rounds end the fire first; the shortage is
    // announced once and not in each frame.
    gun_rig::run(*gun, 20, 50);
    EXPECT_EQ(rig.n(kulemet::out::on_shot), 3);
    EXPECT_EQ(rig.n(kulemet::out::no_ammo), 1);
    EXPECT_EQ(gun->ammo, 0u);
    gun->on_action(29, 1, 0);
    EXPECT_EQ(rig.n(kulemet::out::empty_click), 1);
    gun->reload();
    // Each call adds ammo_to_reload, so the two bring 0 to 20. The number is not a capacity that
    // the second call would merely fill up to.
    gun->reload();
    EXPECT_EQ(gun->ammo, 20u) << "a load on top of what is left";
    EXPECT_TRUE(gun->fire_once());
    EXPECT_EQ(gun->ammo, 19u);
}

// Once the rider is off, the gun forgets it: a crew seated afterwards fires (a linked former rider
// blocked every burst) and its shots cost no rounds, as a crew's never do.
TEST_F(stations, aGunLetOffByItsRiderFiresForTheCrewSeatedAfter) {
    entity_ptr keep_gun, keep_player, keep_target;
    kulemet* gun = make<kulemet>("KULEMET", keep_gun);
    uobject* target = make<uobject>("STATICPROP", keep_target);
    ASSERT_TRUE(gun && target);
    gun_rig rig(*gun);
    ASSERT_NE(seat_player(*gun, keep_player), nullptr);
    gun->ammo = 10;
    gun->attach_player(rig.mode, true);
    gun->update_post(16);
    gun->do_next(rig.mode);
    ASSERT_EQ(gun->state, 81);
    // Leaving takes both calls, as with the car: this one goes to the departure and do_next ends
    // it. Only after the second are the links to the rider gone.
    gun->attach_player(rig.mode, false);
    gun->do_next(rig.mode);
    ASSERT_EQ(gun->state, 0);
    EXPECT_FALSE(gun->player.is_alive()) << "the rider's link goes with the ride";
    EXPECT_FALSE(gun->hands.is_alive());
    // The test hung the player on the gun by hand, so it takes both ends of that link off by hand.
    // Otherwise the player would still be among the children when the crew starts.
    gun->children.clear();
    keep_player->parent = weak_ref();

    gun->state_npc = kulemet::op_idle; // a crew sits on it
    kulemet_lock_on_target lock;
    // With open_fire the gun fires as soon as the target is set; no frame has to pass before
    // is_firing is true.
    lock.open_fire = true;
    gun->set_target(lock, target->get_self_ref());
    EXPECT_TRUE(gun->is_firing());
    gun_rig::run(*gun, 10, 50);
    EXPECT_GT(rig.n(kulemet::out::on_shot), 0);
    EXPECT_EQ(gun->ammo, 10u) << "the crew's shots are not the player's";
}

// A gun-mode block that unbinds while the player works the gun (its script went) lets the player
// go there and then: nobody is left at the controls, and the trigger is let go.
TEST_F(stations, aGunWhoseBlockGoesMidRideLetsItsRiderGo) {
    entity_ptr keep_gun, keep_player;
    kulemet* gun = make<kulemet>("KULEMET", keep_gun);
    ASSERT_NE(gun, nullptr);
    gun_rig rig(*gun);
    ASSERT_NE(seat_player(*gun, keep_player), nullptr);
    gun->ammo = 10;
    gun->attach_player(rig.mode, true);
    gun->update_post(16);
    gun->do_next(rig.mode);
    ASSERT_EQ(gun->state, 81);
    ASSERT_NE(gun->flags & kulemet::flag_player_operates, 0);
    gun->start_fire();
    ASSERT_TRUE(gun->is_firing());
    // Unlike a regular departure this does not stop in state 3 to wait for do_next, since after it
    // there is no block left to call it. Everything is cleared within this one call.
    gun->unbind_control(rig.mode);
    EXPECT_EQ(gun->control(), nullptr);
    EXPECT_EQ(gun->state, 0);
    EXPECT_EQ(gun->attached, 0);
    EXPECT_FALSE(gun->player.is_alive()) << "the rider would still count as at the controls";
    EXPECT_FALSE(gun->npc_link.is_alive()) << "nor as its operator";
    EXPECT_EQ(gun->state_npc, uint32_t(kulemet::op_none));
    EXPECT_EQ(gun->flags & kulemet::flag_player_operates, 0);
    EXPECT_FALSE(gun->is_firing());
    EXPECT_EQ(rig.n(kulemet::out::fire_end), 0) << "a block that is going hears nothing";
}

// Each field gets a value of its own, so a field that is skipped or swapped on the way would show.
TEST_F(stations, gunStateLoadsEqual) {
    entity_ptr keep_a, keep_b;
    kulemet* a = make<kulemet>("KULEMET", keep_a);
    kulemet* b = make<kulemet>("KULEMET", keep_b);
    ASSERT_TRUE(a && b);
    a->yaw = 12.5f;
    a->temperature = 0.75f;
    a->ammo = 42;
    a->ammo_to_reload = 50;
    a->state_npc = 0x21;
    a->burst = 3;
    a->pause = 0.25f;
    a->flags = kulemet::flag_overheated | kulemet::flag_released;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a->save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(b->load_state(*r, 1));
    EXPECT_EQ(b->yaw, 12.5f);
    EXPECT_EQ(b->temperature, 0.75f);
    EXPECT_EQ(b->ammo, 42u);
    EXPECT_EQ(b->ammo_to_reload, 50u);
    EXPECT_EQ(b->state_npc, 0x21u);
    EXPECT_EQ(b->burst, 3u);
    EXPECT_EQ(b->pause, 0.25f);
    EXPECT_EQ(b->flags, a->flags);
}

// The queue of timed calls, for one test.
struct own_delayed_queue {
    delayed_call_queue q;
    // Initialised before the constructor's body runs, so it still sees the queue that was
    // installed before this one. The destructor puts that queue back, even when an ASSERT leaves
    // the test early.
    delayed_call_queue* saved = delayed_call_queue::instance();
    own_delayed_queue() { delayed_call_queue::set_instance(&q); }
    ~own_delayed_queue() { delayed_call_queue::set_instance(saved); }
    // The test decides the time, so delayed calls run exactly when it asks and not by a real
    // clock.
    void run(uint32_t now) { q.run_due(now); }
};

// A pumped car ridden by the player under its own driver-mode block, on class values of its own.
struct hand_rig {
    drezina_hand_section cls;
    drezina_driver_mode_hand mode;
    explicit hand_rig(drezina_hand& car) {
        cls.pump_keyboard = true;
        cls.click_power_max = 1.0f;
        car.own_params = &cls;
        mode.set_class_id(int32_t(crc32_text("trolley/driver mode hand")));
        // A stroke is worth a quarter and nothing fades, so the level divided by 0.25 is the
        // number of strokes that counted.
        mode.params.pump_power = 0.25f;
        mode.params.pump_fade = 0.0f;
        car.bind_control(mode);
    }
};

TEST_F(stations, pumpStrokesRaiseTheLevelAlternatingWhenTheClassSaysSo) {
    struct pump_case {
        bool left_right;
        uint32_t keys[4];
        float level;
    };
    const pump_case cases[] = {
        {false, {3, 3, 3, 3}, 1.0f}, // four strokes of 0.25
        {true, {3, 3, 3, 3}, 0.25f}, // the same key twice adds once
        {true, {3, 4, 3, 4}, 1.0f},
        {true, {29, 30, 29, 30}, 0.0f}, // the mouse does not pump this car
    };
    for (const pump_case& c : cases) {
        entity_ptr keep_car, keep_player;
        drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
        ASSERT_NE(car, nullptr);
        hand_rig rig(*car);
        rig.cls.left_right_pump = c.left_right;
        ASSERT_NE(seat_player(*car, keep_player), nullptr);
        car->attach_player(rig.mode, true);
        car->state = 81;
        // Each stroke is a full press and release, so that the next press of the same key counts
        // as new.
        for (uint32_t k : c.keys) {
            car->on_action(k, 1, 0);
            car->on_action(k, 2, 0);
        }
        EXPECT_FLOAT_EQ(car->pump_level(), c.level) << "alternating " << c.left_right << " key " << c.keys[0];
        // The rig is declared after the car's owner and so is destroyed before the car. The block
        // is unbound while both still exist.
        car->unbind_control(rig.mode);
    }
}

// A hand-car's model of two parts without the root, each a bone of its own; one motion of
// 30 frames.
struct two_part_model : render_model {
    ref_ptr<skeleton> bones{new skeleton};
    skeleton_instance* s = nullptr;
    two_part_model() {
        // The root comes first because the two other bones name it as their parent by index 0.
        bones->add_bone("root", bone_none, matrix::identity());
        bones->add_bone("lever", 0, matrix::identity());
        bones->add_bone("wheel", 0, matrix::identity());
        // One weight per bone in the order the bones were added. Each part has full weight on its
        // own bone and none on the root, so the parts do not overlap.
        const uint8_t lever[3] = {0, 255, 0}, wheel[3] = {0, 0, 255};
        bones->add_bone_part("lever", lever);
        bones->add_bone_part("wheel", wheel);
        skeleton::motion_keys m;
        m.name = "stroke";
        m.frames = 30;
        m.speed = 1.0f;
        bones->add_motion(m);
        // Made last, once the skeleton has all its bones, parts and the motion.
        s = new skeleton_instance(bones.get());
        s->create_simple_skeleton();
    }
    // The instance is deleted here by hand, before the member that holds the shared skeleton is
    // released.
    ~two_part_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

uint32_t g_car_clock = 0;
// set_anim_clock takes a plain function, so the time it returns has to be a global the test can
// move.
uint32_t car_clock() {
    return g_car_clock;
}

// One motion on both parts, started apart: each part's end tells that part's callback alone.
TEST_F(stations, oneMotionOnTwoPartsTellsEachPartsEndToItsOwnCallback) {
    entity_ptr keep_car;
    drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
    ASSERT_NE(car, nullptr);
    g_car_clock = 5000;
    test_support::set_anim_clock(&car_clock);
    two_part_model* model = new two_part_model;
    car->model = ref_ptr<render_model>(model);
    simple_skeleton* simple = model->s->simple();
    ASSERT_NE(simple, nullptr);
    // Brings the tracks up to the starting time of 5000, so the first step afterwards does not
    // count all the time before it.
    simple->update_tracks(g_car_clock);
    car->channels.clear();
    car->channels.resize(2);
    pin_counter lever_ends, wheel_ends;
    motion_descriptor d;
    d.motion = str_shared("stroke");
    d.speed = 1000.0f;
    d.bone_part = str_shared("lever");
    d.on_end = lever_ends.input;
    ASSERT_NE(car->play_motion(d, nullptr), nullptr);
    // The same descriptor is used again with another part, start frame and callback. The second
    // play must not take over the track or the callback of the first, though both name one motion.
    d.bone_part = str_shared("wheel");
    d.start_frame = 20;
    d.on_end = wheel_ends.input;
    ASSERT_NE(car->play_motion(d, nullptr), nullptr);
    // The wheel starts at frame 20 of 30 with a third of the motion left and ends between 200 and
    // 500 ms; the lever plays it whole and ends between 800 and 1200 ms. The steps after each end
    // check that no callback comes twice.
    const struct {
        uint32_t ms;
        int lever, wheel;
    } steps[] = {{200, 0, 0}, {300, 0, 1}, {300, 0, 1}, {400, 1, 1}, {300, 1, 1}};
    for (const auto& s : steps) {
        g_car_clock += s.ms;
        simple->update_tracks(g_car_clock);
        EXPECT_EQ((std::vector<int>{lever_ends.n, wheel_ends.n}), (std::vector<int>{s.lever, s.wheel}))
            << "at " << g_car_clock;
    }
    car->model = nullptr;
    // The clock is shared by the whole program, so it is given back for the tests that follow.
    test_support::set_anim_clock(nullptr);
}

TEST_F(stations, aStrokeFromFullPumpIsEasyAndFromRestHard) {
    struct stroke_case {
        float pump;
        uint32_t level; // 0 easy, 1 medium, 2 hard
    };
    // The pump outputs are delayed calls, not fired within the update. The test needs its own
    // queue to run them, and the queue outlives all the cars of the loop.
    own_delayed_queue queue;
    for (const stroke_case& c : {stroke_case{1.0f, 0}, stroke_case{0.5f, 1}, stroke_case{0.05f, 2}}) {
        entity_ptr keep_car, keep_player;
        drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
        ASSERT_NE(car, nullptr);
        hand_rig rig(*car);
        pin_counter outs[3];
        outs[0].listen(rig.mode.pump_easy);
        outs[1].listen(rig.mode.pump_medi);
        outs[2].listen(rig.mode.pump_hard);
        ASSERT_NE(seat_player(*car, keep_player), nullptr);
        car->attach_player(rig.mode, true);
        car->state = 81;
        car->pump = c.pump;
        // With a rider in 81, this frame begins the stroke: the state goes to 84, and the strength
        // is chosen from the pump level at that moment.
        car->update_post(16);
        EXPECT_EQ(car->state, 84) << c.pump;
        // One millisecond past the current game time makes the call due. Without this run all
        // three counters would still be 0.
        queue.run(g_engine.timer.game_ms + 1);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(outs[i].n, i == c.level ? 1 : 0) << c.pump << " output " << i;
        car->do_next(rig.mode);
        EXPECT_EQ(car->state, 81);
        car->unbind_control(rig.mode);
    }
}

TEST_F(stations, theCrewsShareGrowsWhileItSitsAndFallsWithoutIt) {
    entity_ptr keep_car;
    drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
    ASSERT_NE(car, nullptr);
    hand_rig rig(*car);
    car->npc_speed = 0.2f;
    // Four steps of 0.1 s at 0.25 a second take 0.1 off the 0.2.
    for (int i = 0; i < 4; ++i)
        car->pump_step(0.1f);
    // No crew: 0.25 a second less, to rest and no further.
    EXPECT_NEAR(car->npc_speed, 0.1f, 1e-5f);
    EXPECT_NEAR(car->speed_, 0.1f, 1e-5f) << "an unpumped car rolls at the crew's share";
    // Ten more steps would take off 0.25 where only 0.1 is left, so this checks that the share
    // stops at 0 and does not go negative.
    for (int i = 0; i < 10; ++i)
        car->pump_step(0.1f);
    EXPECT_EQ(car->npc_speed, 0.0f);
}

// A crew is looked for only while the car has none: then the human sitting on the car is taken
// (the player never is); a crew already set is kept even when another sits there too.
TEST_F(stations, aPumpedCarTakesTheCrewSittingOnItOnlyWhenItHasNone) {
    struct crew_case {
        const char* what;
        bool crew_sits, player_sits, set_before;
        int expect; // 0 none, 1 the sitting crew, 2 the crew set before
    };
    const crew_case cases[] = {
        {"nobody on the car", false, false, false, 0},
        {"only the player on it", false, true, false, 0},
        {"a crew on it", true, true, false, 1},
        {"a crew already set", true, false, true, 2},
    };
    for (const crew_case& c : cases) {
        entity_ptr keep_car, keep_crew, keep_set, keep_player;
        drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
        ASSERT_NE(car, nullptr);
        // Puts an entity on the car as its child, linked in both directions like seat_player, but
        // leaves the car's crew link alone.
        auto sit = [&](const char* cls, entity_ptr& keep) {
            uobject* o = make<uobject>(cls, keep);
            o->parent = car->get_self_ref();
            car->children.push_back(o->get_self_ref());
            return o;
        };
        // The player is seated before the crew and so comes first among the children; a search
        // that took the first child would pick the wrong one.
        if (c.player_sits) {
            ASSERT_NE(seat_player(*car, keep_player), nullptr);
        }
        uobject* crew = c.crew_sits ? sit("HUMAN", keep_crew) : nullptr;
        // Seated after the other human, so a new search would meet that one first. That the link
        // still points to this one shows that no search was made.
        uobject* before = c.set_before ? sit("HUMAN", keep_set) : nullptr;
        if (before) car->npc_link = before->get_self_ref();
        car->ensure_npc();
        uobject* now = car->npc_link.is_alive() ? car->npc_link.get<uobject>() : nullptr;
        EXPECT_EQ(now, c.expect == 0 ? nullptr : c.expect == 1 ? crew : before) << c.what;
    }
}

// The stop works through the bound mode block: it sets that block's friction and the ordinary
// frames then brake the car. The friction is v² / (2 * d), here 4 / 14, about 0.286 m/s².
TEST_F(stations, aHandStopBrakesWithinItsDistanceAndFinishesOnce) {
    struct stop_case {
        float speed, distance, friction;
    };
    for (const stop_case& c :
         {stop_case{2.0f, 7.0f, 2.0f * 2.0f / 7.0f * 0.5f}, stop_case{2.0f, 0.0f, 3.4028235e38f}}) {
        // A distance of 0 cannot be divided by, so it gives the largest finite float as the
        // friction, which brings the car to rest at once.
        entity_ptr keep_car;
        drezina_hand* car = make<drezina_hand>("DREZINA_HAND", keep_car);
        ASSERT_NE(car, nullptr);
        hand_rig rig(*car);
        drezina_hand_stop stop;
        stop.tormoznoy_put = c.distance;
        pin_counter finish;
        finish.listen(stop.finish);
        car->speed_ = c.speed;
        car->stop_hand(stop);
        EXPECT_FLOAT_EQ(rig.mode.params.friction_accel, c.friction) << c.distance;
        EXPECT_EQ(rig.mode.params.speed_max, 10.0f);
        uint32_t frames = 0;
        // From 2 m/s at about 0.286 m/s² the car needs 7 s, some 70 frames of 100 ms, so the bound
        // of 200 is reached only if the stop never finishes.
        while (finish.n == 0 && frames < 200) {
            car->update_post(100);
            ++frames;
        }
        EXPECT_EQ(finish.n, 1) << c.distance;
        car->update_post(100);
        EXPECT_EQ(finish.n, 1) << c.distance << ": once";
        // The counter is declared after the block and is destroyed before it, so the pin lets go
        // of it here.
        stop.finish.reset();
    }
}

} // namespace
