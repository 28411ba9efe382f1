// The game's camera track: the HUD counts by the track flags, raised at the start and lowered once
// by the stop that ends the track, and the debug lines of "dbg_cameratrack".
#include <gtest/gtest.h>

#include <vector>

#include "core/console/console.h"
#include "game/level/input/level_input.h"
#include "game/object/game_alloc.h"
#include "game/player/controls/player_input_queue.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_game.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/ihud_manager.h"
#include "testing/log_recorder.h"
#include "game/tests/test_entity.h"

namespace {

// Records the effect starts and stops as lines of text, so a test can compare whole lists, order
// included. The other overrides do nothing or answer an idle value. The counters
// `hud_draw_disabled` and `floating` that the tests read are not declared here: they belong to the
// base, and the track changes them directly.
class counting_hud final : public ihud_manager {
  public:
    void show_hit_mark(uint32_t, float, float) override {}
    void set_ui_mode(uint8_t) override {}
    uint8_t ui_mode() const override { return 0; }
    void move_cursor(float, float, int32_t) override {}
    vec2f cursor_position() const override { return {0, 0}; }
    bool cursor_ray(vec3f*, vec3f*) const override { return false; }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
    // A line is the effect's name, its type and the word "constr" when that argument is set, as in
    // "sparks 3 constr". `std::to_string` takes the 8-bit type as a number, so it prints digits
    // and not a character.
    void particles_start(const str_shared& effect, uint8_t type, bool constr) override {
        starts.push_back(std::string(effect.c_str()) + " " + std::to_string(type) +
                         (constr ? " constr" : ""));
    }
    // Goes into the same list as the starts, so that a wipe between two starts shows in its place.
    void particles_restart() override { starts.push_back("wipe"); }
    std::vector<std::string> starts;
    void particles_stop(const str_shared& effect, bool deferred) override {
        stops.push_back(std::string(effect.c_str()) + (deferred ? " deferred" : ""));
    }
    std::vector<std::string> stops;
};

// One row: the track's flags, whether a level is present, and the two HUD counts expected once the
// track has started.
struct flags_case {
    uint16_t flags;
    bool level;
    int32_t hidden, floating;
};

TEST(camera_track_game, countsRaisedAtTheStartAreLoweredOnceByTheStopThatEndsIt) {
    // The rows add up by flag. 0x40 hides the HUD once, with or without a level. With a level, a
    // track without 0x08 adds one to both counts, and 0x80 beside 0x08 adds one to `floating`
    // alone. So 0x40 with a level gives 1 + 1 = 2 hidden and 1 floating, while 0x48 gives 1 and 0.
    const flags_case cases[] = {
        {0x40, false, 1, 0}, {0x00, false, 0, 0}, {0x00, true, 1, 1}, {0x08, true, 0, 0},
        {0x88, true, 0, 1},  {0x48, true, 1, 0},  {0x40, true, 2, 1},
    };
    for (const flags_case& c : cases) {
        SCOPED_TRACE(c.flags);
        camera_track t;
        t.time_end = 2.0f;
        t.flags = c.flags;
        counting_hud hud;
        camera_track_game g;
        g.hud = &hud;
        g.level_present = c.level;
        g.bind(&t);
        g.start_playing(0.0f, 0.0f);
        g.on_started(0.0f);
        // The repeated call must find the counts already raised. If it raised them again, the
        // single lowering at the end would leave the HUD hidden.
        g.on_started(0.0f);
        EXPECT_EQ(hud.hud_draw_disabled, c.hidden) << "a second start counts nothing more";
        EXPECT_EQ(hud.floating, c.floating);
        // A stop with a positive time only begins a fade, so the counts must stay up; a negative
        // time, used below, ends the track at once.
        g.stop(0.5f);
        EXPECT_EQ(hud.hud_draw_disabled, c.hidden) << "a fade-out keeps them until it ends";
        // Destroying the track in the middle of its fade also has to give the counts back, since
        // no later update will finish the fade.
        g.pre_destroy();
        EXPECT_EQ(hud.hud_draw_disabled, 0);
        EXPECT_EQ(hud.floating, 0);
        // The track has already ended here. A second lowering would take the count to -1 and upset
        // whatever else hides the HUD.
        g.stop(-1.0f);
        EXPECT_EQ(hud.hud_draw_disabled, 0) << "lowered once";
    }
}

// Writes the viewer calls into one log in the order they come, so the tests check the sequence as
// well as the content. It also keeps the delegate of an attention request, which lets a test
// choose the moment at which the target counts as reached.
struct recording_viewer final : camera_track_viewer {
    std::vector<std::string> log;
    void track_count(int32_t d) override { log.push_back("count " + std::to_string(d)); }
    void input_lock_notice(uint32_t a) override { log.push_back("lock " + std::to_string(a)); }
    void view_notice(uint32_t a, uint32_t b) override {
        log.push_back("view " + std::to_string(a) + " " + std::to_string(b));
    }
    void view_notice_single(uint32_t a) override { log.push_back("single " + std::to_string(a)); }
    void request_attention(const weak_ref& t, float angle, float value, const delegate& d) override {
        // The angle prints with the six decimals of `std::to_string` and the value is cut to a
        // whole number, which gives lines such as "attend 0.523599 100". A dead reference would
        // show as "attend none".
        log.push_back(std::string(t.is_alive() ? "attend " : "attend none ") + std::to_string(angle) + " " +
                      std::to_string(int(value)));
        reached = d;
    }
    void close_attention(const weak_ref&) override { log.push_back("close"); }
    delegate reached;
};

// Track flags with the exact viewer lines expected from the start and from the stop that ends the
// track.
struct notice_case {
    uint16_t flags;
    std::vector<std::string> start, stop;
};

TEST(camera_track_game, theViewerHearsTheStartAndOnceTheStopThatEndsIt) {
    // The first two rows differ only by 0x0400, which silences the pair of view notices. The last
    // row keeps that bit and adds others (0x1490 is 0x1000 + 0x0400 + 0x0080 + 0x0010), and its
    // stop answers the start line by line: count 1 then -1, lock 0 then 1, single 0 then 1.
    const notice_case cases[] = {
        {0x0000, {"view 0 0"}, {"view 1 0"}},
        {0x0400, {}, {}},
        {0x1490, {"count 1", "lock 0", "single 0"}, {"count -1", "lock 1", "single 1"}},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(c.flags);
        camera_track t;
        t.time_end = 2.0f;
        t.flags = c.flags;
        counting_hud hud;
        recording_viewer v;
        camera_track_game g;
        g.hud = &hud;
        g.viewer = &v;
        g.bind(&t);
        g.start_playing(0.0f, 0.0f);
        g.on_started(0.0f);
        EXPECT_EQ(v.log, c.start);
        // Emptied so that the later comparison sees the lines of the stop alone.
        v.log.clear();
        g.stop(0.5f);
        EXPECT_TRUE(v.log.empty()) << "a fade-out keeps them";
        g.pre_destroy();
        // The track is ended twice, by `pre_destroy` and by this call, yet the log must hold the
        // closing lines only once.
        g.stop(-1.0f);
        EXPECT_EQ(v.log, c.stop);
    }
}

TEST(camera_track_game, aForceByAngleForAnActorWaitsForItsLinkThenFadesOverASecond) {
    camera_track t;
    // Longer than the 0.1 s the test plays, so the track's own end cannot interfere with the
    // force.
    t.time_end = 10.0f;
    test_entity target;
    weak_ref link;
    link.set_object(&target);
    recording_viewer v;
    camera_track_game g;
    g.viewer = &v;
    g.bind(&t);
    g.start_playing(0.0f, 0.0f);
    // The last argument tells that the target is an actor: the viewer is then asked for attention,
    // and the force waits for the answer. The same call with false, near the end of the test, asks
    // for nothing.
    g.set_force_by_target(link, 1.0f, 0.0f, true, true);
    EXPECT_EQ(v.log, std::vector<std::string>{"attend 0.523599 100"});
    g.clock_ms = 5000;
    g.update(0.1f);
    EXPECT_EQ(g.force.value, 0.0f) << "not reached yet";
    // Plays the viewer's answer. The delegate stamps the current `clock_ms`, 5000, as the time
    // from which the force is measured.
    v.reached.invoke();
    EXPECT_EQ(g.reached_time, 5000);
    // Counted from 5000, the rows lie 500, 1500 and 3000 ms after the link was reached. The force
    // is full at the first, half at the second and gone at the third, which fits one second held
    // in full and then one second of fading.
    const std::pair<int64_t, float> steps[] = {{5500, 1.0f}, {6500, 0.5f}, {8000, 0.0f}};
    for (const auto& [now, expected] : steps) {
        // Set back to full before each row, because `update_force` writes its result into this
        // same field and the next row would otherwise start from an already faded value.
        g.force.value = 1.0f;
        g.clock_ms = now;
        g.update_force(0.0f);
        EXPECT_NEAR(g.force.value, expected, 1e-5f) << now;
    }
    v.log.clear();
    g.stop(-1.0f);
    EXPECT_EQ(v.log, std::vector<std::string>{"close"});
    // Following by distance replaces the force by angle: the reached time returns to -1, meaning
    // not reached, and the options are cleared.
    g.follow_target(link, 0.5f, 10.0f, 0.0f, false);
    EXPECT_EQ(g.reached_time, -1);
    EXPECT_EQ(g.force.options, 0) << "by distance";
    g.set_force_by_target(link, 1.0f, 0.0f, true, false);
    // The one line is still the "close" of the stop above, so neither `follow_target` nor the call
    // without an actor has asked the viewer for anything.
    EXPECT_EQ(v.log.size(), 1u) << "no actor: no attention asked";
    link.reset();
}

TEST(camera_track_game, theParticleKeysEffectsStopAtTheBindAndAtTheEnd) {
    camera_track t;
    t.time_end = 2.0f;
    for (const char* name : {"sparks", "smoke"}) {
        track_particle_key* k = t.particles.emplace_back();
        k->name = str_shared(name);
        k->time = 5.0f; // never reached: only the stops are seen
        // The lowest bit comes back as the `deferred` argument of the stop, so only "smoke" is
        // expected with that word.
        k->bits = std::string(name) == "smoke" ? 1 : 0;
    }
    counting_hud hud;
    camera_track_game g;
    g.hud = &hud;
    // Binding alone already stops the effects of the track's particle keys, before anything has
    // started.
    g.bind(&t);
    const std::vector<std::string> both{"sparks", "smoke deferred"};
    EXPECT_EQ(hud.stops, both) << "what a previous play left";
    hud.stops.clear();
    g.start_playing(0.0f, 0.0f);
    EXPECT_TRUE(g.update(1.0f));
    EXPECT_TRUE(hud.stops.empty());
    // The clock goes from 1.0 to 2.5, past the end at 2.0, so the update answers false and the
    // same stops are sent again.
    EXPECT_FALSE(g.update(1.5f));
    EXPECT_EQ(hud.stops, both) << "past the end";
}

TEST(camera_track_game, particleKeysStartOrWipeTheHudEffectsAsTheyPass) {
    camera_track t;
    t.time_end = 4.0f;
    // Key by key: bit 4 starts the effect with `constr`, bit 2 wipes the HUD effects instead of
    // starting one, and no bits give a plain start. The keys lie at 1, 2 and 3 s with types 3, 4
    // and 5.
    const uint8_t bits[] = {4, 2, 0};
    for (int i = 0; i < 3; ++i) {
        track_particle_key* k = t.particles.emplace_back();
        k->name = str_shared("sparks");
        k->time = 1.0f + float(i);
        k->type = uint8_t(3 + i);
        k->bits = bits[i];
    }
    counting_hud hud;
    camera_track_game g;
    g.hud = &hud;
    g.bind(&t);
    g.start_playing(0.0f, 0.0f);
    g.update(1.5f);
    EXPECT_EQ(hud.starts, std::vector<std::string>{"sparks 3 constr"});
    // This frame runs from 1.5 to 3.5 s and passes two keys, which must act in time order: the
    // wipe first, then the start of type 5. In the other order the wipe would remove the new
    // effect.
    g.update(2.0f);
    EXPECT_EQ(hud.starts, (std::vector<std::string>{"sparks 3 constr", "wipe", "sparks 5"}));
}

TEST(camera_track_game, theDebugSwitchLogsStartAndStopAndTheHudLineComesWithFlag40) {
    camera_track t;
    t.time_end = 2.0f;
    t.flags = 0x40;
    t.name = str_shared("levels_tracks\\yard_benchmark");
    counting_hud hud;
    test_support::log_recorder log;
    console* con = console::instance();
    ASSERT_NE(con, nullptr);
    con->execute("dbg_cameratrack 1");
    {
        // The inner block ends the track's life while the debug switch is still on and before the
        // log is read.
        camera_track_game g;
        g.hud = &hud;
        g.bind(&t);
        g.start_playing(0.0f, 0.0f);
        g.on_started(0.25f);
        g.stop(-1.0f);
    }
    con->execute("dbg_cameratrack 0");
    // Each flag can only turn true once the one before it has, so the three together prove the
    // order of the lines and not merely their presence. Unrelated lines in between do no harm.
    bool start = false, hud_line = false, stop = false;
    for (const std::string& l : log.lines()) {
        start =
            start || l.find("] start track [levels_tracks\\yard_benchmark][0.250000]") != std::string::npos;
        hud_line = hud_line || (start && l == "Hud disable called from 'CAMERA_TRACK_GAME");
        stop =
            stop || (hud_line && l.find("] track stop [levels_tracks\\yard_benchmark][-1.000000] deff [N]") !=
                                     std::string::npos);
    }
    EXPECT_TRUE(start && hud_line && stop) << "in this order";
}

// Level services in which nothing special is going on: no video, network game, benchmark or debug
// input. What the test reads back is the queue that receives the key presses which get through,
// and the list of calls that lock or release the input.
class gate_services final : public level_input_services {
  public:
    bool video_playing() override { return false; }
    bool on_start_level() override { return false; }
    bool network_game() override { return false; }
    bool benchmark() override { return false; }
    uint32_t save_load_state() override { return 0; }
    uint32_t level_updates() override { return 10; }
    uint32_t game_time_ms() override { return 0; }
    player_input_queue* player_input() override { return &queue; }
    void player_mouse(float, float, uint32_t, uint32_t) override {}
    void player_analog(const float (&)[6]) override {}
    void queue_line(const char*) override {}
    void go_to_main_menu() override {}
    void lock_input(bool locked) override { locks.push_back(locked); }
    bool level_action(uint32_t, float) override { return false; }
    bool action_key_down(uint32_t) override { return false; }
    void pop_pause(const char*) override {}
    bool debug_input() override { return false; }
    player_input_queue queue;
    std::vector<bool> locks;
};

TEST(camera_track_game, aLockingTrackHoldsInputBackAndAUseTrackLetsUseThrough) {
    gate_services s;
    level_input gate(s);
    camera_track locking, use;
    locking.time_end = use.time_end = 2.0f;
    locking.flags = camera_track_lock_input;
    use.flags = camera_track_allow_use;
    camera_track_game a, b;
    // Both tracks share one gate, so its lock and its permission for the use key are counts over
    // tracks and not the state of a single one.
    a.input_gate = b.input_gate = &gate;
    a.bind(&locking);
    b.bind(&use);
    a.on_started(0.0f);
    gate.on_key_press(level_action_use, 30, 0, 0);
    // With only the locking track started, the press is held back and nothing reaches the player's
    // queue.
    EXPECT_TRUE(s.queue.pending.empty());
    // The lock of the first track still stands. The second track's permission is what lets the
    // same press through.
    b.on_started(0.0f);
    gate.on_key_press(level_action_use, 30, 0, 0);
    EXPECT_EQ(s.queue.pending.size(), 1u);
    b.stop(-1.0f);
    a.stop(-1.0f);
    // The second stop of a track that has already ended must leave the gate's count at zero and
    // must not send another release.
    a.stop(-1.0f);
    EXPECT_EQ(gate.input_lock_count, 0u);
    EXPECT_EQ(gate.use_allowed_count, 0u);
    EXPECT_EQ(s.locks, (std::vector<bool>{true, false})) << "locked once, released once";
}

} // namespace
