// The level's input: the player input gate (start updates, saved-game load, camera-track locks,
// forced events, use beside a track that allows it), the keys that become console lines, the menu
// key, movement axes and the input lock's release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/cinput.h"
#include "game/level/input/level_input.h"
#include "game/level/input/level_input_receiver.h"
#include "game/player/controls/player_input_queue.h"

namespace {

// Answers what the gate asks from plain fields and records what the gate sends out. The defaults
// describe a running single-player level with a player and more than enough updates, so a test
// sets only what its case is about.
class recording_services final : public level_input_services {
  public:
    bool video_playing() override { return video; }
    bool on_start_level() override { return start_level; }
    bool network_game() override { return net; }
    bool benchmark() override { return bench; }
    uint32_t save_load_state() override { return load_state; }
    uint32_t level_updates() override { return updates; }
    // A fixed time, so the time written into a queued event can be compared exactly.
    uint32_t game_time_ms() override { return 1234; }
    player_input_queue* player_input() override { return has_player ? &queue : nullptr; }
    void player_mouse(float dx, float, uint32_t apply, uint32_t) override { mouse.push_back({dx, apply}); }
    // Keeps the sixth axis only, which is enough to tell which call came through.
    void player_analog(const float (&v)[6]) override { analog.push_back(v[5]); }
    void queue_line(const char* line) override { lines.push_back(line); }
    void go_to_main_menu() override { ++main_menu; }
    void lock_input(bool locked) override { locks.push_back(locked); }
    bool level_action(uint32_t action, float) override {
        actions.push_back(action);
        // False by default: the level's own handler hears the action but does not claim it, so a
        // movement axis keeps its value.
        return take_actions;
    }
    bool action_key_down(uint32_t action) override { return action == down_action; }
    void pop_pause(const char* reason) override { pops.push_back(reason); }
    bool debug_input() override { return debug; }
    uint32_t down_action = 0;
    bool debug = false;
    std::vector<std::string> pops;

    bool video = false, start_level = false, net = false, bench = false, has_player = true;
    bool take_actions = false;
    // Ten updates are past the five that the gate waits for, so the start rule is out of the way
    // unless a test lowers the number.
    uint32_t load_state = 0, updates = 10;
    player_input_queue queue;
    struct mouse_call {
        float dx;
        uint32_t apply;
    };
    std::vector<mouse_call> mouse;
    std::vector<float> analog;
    std::vector<std::string> lines;
    std::vector<bool> locks;
    std::vector<uint32_t> actions;
    int main_menu = 0;
};

struct key_case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything and change the
    // services through their argument alone.
    void (*setup)(recording_services& s);
    uint32_t action, key;
    std::vector<std::string> lines;
    uint32_t queued; // events the player got
    int main_menu;
};

// Action 7 with key 30 is the ordinary pair that no level rule takes, so fifthUpdatePasses expects
// it to reach the player as one event. Rows that use another action or key test the rule for that
// one. Each row lists all three outcomes, so a key that becomes a console line is also shown not
// to reach the player, and the other way round.
const key_case key_cases[] = {
    {"escapeDuringAVideoSkipsIt",
     [](recording_services& s) { s.video = true; },
     level_action_pause,
     level_key_escape,
     {"skip_video"},
     0,
     0},
    {"padSkipDuringAVideoSkipsIt",
     [](recording_services& s) { s.video = true; },
     7,
     level_key_pad_skip,
     {"skip_video"},
     0,
     0},
    {"otherKeysDuringAVideoAreDropped", [](recording_services& s) { s.video = true; }, 7, 30, {}, 0, 0},
    {"pauseOnTheStartLevelDoesNothing",
     [](recording_services& s) { s.start_level = true; },
     level_action_pause,
     25,
     {},
     0,
     0},
    {"pauseElsewhereLeavesForTheMenu",
     [](recording_services&) {},
     level_action_pause,
     25,
     {"mainmenu"},
     0,
     0},
    {"pauseMenuActionToo", [](recording_services&) {}, level_action_show_pause_menu, 25, {"mainmenu"}, 0, 0},
    {"menuKeyInANetworkGame",
     [](recording_services& s) { s.net = true; },
     7,
     level_key_menu,
     {"mainmenu default_mp"},
     0,
     0},
    {"menuKeyAlone", [](recording_services&) {}, 7, level_key_menu, {"mainmenu"}, 0, 0},
    {"menuKeyOnTheStartLevelReachesThePlayer",
     [](recording_services& s) { s.start_level = true; },
     7,
     level_key_menu,
     {},
     1,
     0},
    {"changeMenuMapInABenchmarkQuits",
     [](recording_services& s) { s.bench = true; },
     level_action_changemenumap,
     30,
     {"quit"},
     0,
     0},
    {"changeMenuMapOtherwiseGoesToTheMenu",
     [](recording_services&) {},
     level_action_changemenumap,
     30,
     {},
     0,
     1},
    {"quit", [](recording_services&) {}, level_action_quit, 30, {"quit"}, 0, 0},
    {"retranslate", [](recording_services&) {}, level_action_retranslate, 30, {"retranslate"}, 0, 0},
    {"beforeFiveUpdatesNothingReachesThePlayer",
     [](recording_services& s) { s.updates = 4; },
     7,
     30,
     {},
     0,
     0},
    {"beforeFiveUpdatesNoActionEither",
     [](recording_services& s) { s.updates = 4; },
     level_action_quit,
     30,
     {},
     0,
     0},
    {"fifthUpdatePasses", [](recording_services& s) { s.updates = 5; }, 7, 30, {}, 1, 0},
    {"noPlayerNoEvent", [](recording_services& s) { s.has_player = false; }, 7, 30, {}, 0, 0},
};

class level_keys : public ::testing::TestWithParam<key_case> {};

TEST_P(level_keys, pressTurnsIntoLinesOrPlayerEvents) {
    const key_case& c = GetParam();
    recording_services s;
    // The case's conditions are set before the gate is built, so they hold from its first call on.
    c.setup(s);
    level_input in(s);
    in.on_key_press(c.action, c.key, 0, 0);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ(s.queue.pending.size(), c.queued);
    EXPECT_EQ(s.main_menu, c.main_menu);
}
INSTANTIATE_TEST_SUITE_P(level_input, level_keys, ::testing::ValuesIn(key_cases),
                         [](const ::testing::TestParamInfo<key_case>& i) {
                             // Names each test after its row, so a failure shows the case and not
                             // just an index.
                             return std::string(i.param.name);
                         });

TEST(level_input, aSavedGameFinishingItsLoadLetsInputThroughEarly) {
    recording_services s;
    // Two updates are below the limit of five, so the first release is dropped. The count stays at
    // two for the rest of the test, which leaves the finishing load as the only reason the later
    // events pass.
    s.updates = 2;
    level_input in(s);
    in.on_key_release(7, 30, 0, 0);
    EXPECT_TRUE(s.queue.pending.empty());
    s.load_state = level_input_load_finishing;
    in.on_key_release(7, 30, 0, 1);
    in.on_key_hold(7, 30, 0);
    ASSERT_EQ(s.queue.pending.size(), 2u);
    const input_event& r = s.queue.pending[0];
    // The top bit is set beside the action, giving 0x80000007. The cast keeps the comparison
    // unsigned.
    EXPECT_EQ(uint32_t(r.action), 7u | 0x80000000u) << "the extra flag marks the action";
    EXPECT_EQ(r.a, 30);
    EXPECT_EQ(r.time, 1234);
    // The kind tells a release, 1, from a hold, 2, since both go into the same queue.
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(s.queue.pending[1].kind, 2);
    EXPECT_EQ(s.queue.pending[1].action, 7) << "a hold carries no extra flag";
    // Set while the load state still lets input through, which shows that the user pause wins over
    // it.
    in.user_pause = 1;
    in.on_key_hold(7, 30, 0);
    EXPECT_EQ(s.queue.pending.size(), 2u) << "a user pause holds everything back";
}

TEST(level_input, underALockOnlyForcedEventsAndUseBesideAnAllowingTrackPass) {
    struct row {
        uint32_t action, flags, use_allowed;
        bool passes;
    };
    // The forced flag lets any action through. Without it, an allowing track opens the lock for
    // the use and rui actions only: action 7 stays blocked in the last row even with use allowed.
    const row rows[] = {
        {7, 0, 0, false},
        {7, level_input_forced, 0, true},
        {level_action_use, 0, 0, false},
        {level_action_use, 0, 1, true},
        {level_action_rui, 0, 1, true},
        {7, 0, 1, false},
    };
    for (const row& r : rows) {
        // Each row gets a new gate and queue, because a lock count or a queued event from the row
        // before would change the result.
        recording_services s;
        level_input in(s);
        in.raise_input_lock();
        in.use_allowed_count = r.use_allowed;
        in.on_key_press(r.action, 30, r.flags, 0);
        EXPECT_EQ(s.queue.pending.size(), r.passes ? 1u : 0u) << r.action << " " << r.flags;
    }
    // The mouse still reaches the player, without turning it.
    recording_services s;
    level_input in(s);
    in.on_mouse_move(2.0f, 0.0f, 1, 0);
    in.raise_input_lock();
    // The same move with apply 1 is sent before and after the lock. The second still arrives, but
    // with apply turned to 0, so the player gets the movement without acting on it. The analog
    // values pass unchanged.
    in.on_mouse_move(3.0f, 0.0f, 1, 0);
    const float six[6] = {0, 0, 0, 0, 0, 6};
    in.on_analog(six);
    ASSERT_EQ(s.mouse.size(), 2u);
    EXPECT_EQ(s.mouse[0].apply, 1u);
    EXPECT_EQ(s.mouse[1].apply, 0u);
    EXPECT_EQ(s.analog, std::vector<float>{6.0f});
    // The start rule is stricter than the lock: with three updates the mouse call is not made at
    // all.
    s.updates = 3;
    in.on_mouse_move(4.0f, 0.0f, 1, 0);
    EXPECT_EQ(s.mouse.size(), 2u) << "the start rule holds the mouse back too";
}

// Raises and releases are counted because several tracks can hold the lock together. Each raise
// calls lock_input with true, but only the release that brings the count from 1 to 0 calls it with
// false. Further releases do nothing, so an unmatched one can't unlock twice or take the count
// below zero.
TEST(level_input, theLastLockReleaseUnlocksTheInputObjectOnce) {
    recording_services s;
    level_input in(s);
    in.release_input_lock();
    EXPECT_TRUE(s.locks.empty()) << "nothing to release";
    in.raise_input_lock();
    in.raise_input_lock();
    in.release_input_lock();
    EXPECT_EQ(s.locks, (std::vector<bool>{true, true}));
    in.release_input_lock();
    in.release_input_lock();
    EXPECT_EQ(s.locks, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(in.input_lock_count, 0u);
    // Lowering at zero leaves zero. The count is unsigned, so a plain decrement would wrap to a
    // huge number and let use through every later lock.
    in.lower_use_allowed();
    EXPECT_EQ(in.use_allowed_count, 0u);
}

TEST(level_input, axesPressTheMovementActionsPastTheDeadZone) {
    struct row {
        float x, y;
        bool l, r, f, b;
    };
    // A negative x is the left strafe and a positive one the right, a positive y is forward and a
    // negative one back. The first row is not zero but lies inside the dead zone, so it presses
    // nothing. The third row presses one action on each axis at once.
    const row rows[] = {
        {0.0000001f, -0.0000001f, false, false, false, false},
        {-0.5f, 0.0f, true, false, false, false},
        {0.5f, 0.25f, false, true, true, false},
        {0.0f, -1.0f, false, false, false, true},
    };
    for (const row& r : rows) {
        recording_services s;
        level_input in(s);
        // Copies, because update_move_actions takes the axes by reference and zeroes one whose
        // press was handled; the row's own values are needed for the checks.
        float x = r.x, y = r.y;
        in.update_move_actions(x, y, 1.0f);
        EXPECT_EQ(in.is_move_action_active(level_action_lstrafe), r.l) << r.x;
        EXPECT_EQ(in.is_move_action_active(level_action_rstrafe), r.r) << r.x;
        EXPECT_EQ(in.is_move_action_active(level_action_forward), r.f) << r.y;
        EXPECT_EQ(in.is_move_action_active(level_action_back), r.b) << r.y;
        // Releases (flags 2) skip the level's own handlers: they hear the presses, in axis order.
        std::vector<uint32_t> pressed;
        if (r.l) pressed.push_back(level_action_lstrafe);
        if (r.r) pressed.push_back(level_action_rstrafe);
        if (r.f) pressed.push_back(level_action_forward);
        if (r.b) pressed.push_back(level_action_back);
        EXPECT_EQ(s.actions, pressed);
        EXPECT_EQ(x, r.x) << "not handled: the axis stays";
    }
    // A handled press zeroes its axis; listeners hear it with the repeat flag once it stays pressed.
    struct listener final : level_action_listener {
        bool on_action(uint32_t action, uint32_t flags, float, uint32_t flags2) override {
            // Packs a call into one number, with the action from bit 8, the flags from bit 4 and
            // the repeat flags below. A forward press that is still held thus ends in 1 and 1.
            calls.push_back(action << 8 | flags << 4 | flags2);
            // Claims the forward press and nothing else, neither its release nor another action,
            // so only y can be zeroed.
            return action == level_action_forward && flags == 1;
        }
        std::vector<uint32_t> calls;
    } l;
    recording_services s;
    level_input in(s);
    ASSERT_TRUE(in.add_listener(&l));
    for (int i = 0; i < 2; ++i) {
        // Set anew in each pass, because the handled press has zeroed y; with the old value the
        // second update would count as a release.
        float x = 0.0f, y = 0.75f;
        in.update_move_actions(x, y, 1.0f);
        EXPECT_EQ(y, 0.0f);
    }
    // Each update tells the listener about all four movement actions, pressed or not, so two
    // updates give eight calls. Forward is the third of each four, at index 2 and again at 6.
    ASSERT_EQ(l.calls.size(), 8u);
    EXPECT_EQ(l.calls[2], (level_action_forward << 8 | 1u << 4 | 0u)) << "a new press";
    EXPECT_EQ(l.calls[6], (level_action_forward << 8 | 1u << 4 | 1u)) << "held: repeat";
    EXPECT_EQ(l.calls[0], (level_action_lstrafe << 8 | 2u << 4 | 1u)) << "released and staying so";
    in.remove_listener(&l);
    // After the removal the same forward press adds no ninth call.
    float x = 0.0f, y = 0.75f;
    in.update_move_actions(x, y, 1.0f);
    EXPECT_EQ(l.calls.size(), 8u);
}

TEST(level_input, holdEventsAreNotWantedForTheMenuActionsAndEscape) {
    recording_services s;
    level_input in(s);
    // These four are refused because of the action, with a key that is otherwise fine. Escape is
    // refused because of the key, whatever the action; the last check shows that the plain pair is
    // wanted.
    for (uint32_t a : {level_action_pause, level_action_quit, level_action_console, level_action_menu_enter})
        EXPECT_FALSE(in.wants_hold_events(a, 30)) << a;
    EXPECT_FALSE(in.wants_hold_events(7, level_key_escape));
    EXPECT_TRUE(in.wants_hold_events(7, 30));
}

TEST(level_input, actionStatesComeFromTheAxesOrTheBoundKey) {
    recording_services s;
    // This is the number of level_action_use. Its state comes from the bound key, while the strafe
    // and forward states come from the axes set below, so the test covers both sources with one
    // gate.
    s.down_action = 35;
    level_input in(s);
    float x = 0.5f, y = 0.0f;
    in.update_move_actions(x, y, 1.0f);
    EXPECT_TRUE(in.is_action_active(level_action_rstrafe));
    EXPECT_FALSE(in.is_action_active(level_action_forward));
    EXPECT_TRUE(in.is_action_active(level_action_use)) << "its key is down";
    EXPECT_FALSE(in.is_action_active(level_action_rui));
}

// Accepts one event id; the first call removes a listener, which still hears this event.
struct event_listener : level_event_listener {
    uint32_t wanted = 0;
    std::vector<uint32_t>* log = nullptr;
    level_input* input = nullptr;
    level_event_listener* drop = nullptr;
    bool accepts(uint32_t e) override { return e == wanted; }
    void on_event(uint32_t e, void* data) override {
        // Joins the event and its data into one number: event 4 with data 7 is logged as 47. The
        // data must point at a uint32_t.
        log->push_back(e * 10 + *static_cast<uint32_t*>(data));
        // Clears drop together with the removal, so the other listener is removed only once
        // however many events follow.
        if (drop) input->remove_event_listener(drop), drop = nullptr;
    }
};

TEST(level_input, eventsReachTheListenersThatAcceptThemInOrder) {
    recording_services s;
    level_input in(s);
    std::vector<uint32_t> log;
    event_listener a, b, c;
    a.wanted = b.wanted = 4;
    c.wanted = 5;
    for (event_listener* l : {&a, &b, &c}) {
        l->log = &log;
        l->input = &in;
        ASSERT_TRUE(in.add_event_listener(l));
    }
    // The first listener removes the second while event 4 is being handed out. The receivers were
    // gathered beforehand, so the second still hears this event and is left out from the next one.
    // The third accepts only event 5 and stays silent in both.
    a.drop = &b;
    uint32_t data = 7;
    in.broadcast_event(4, &data);
    EXPECT_EQ(log, (std::vector<uint32_t>{47, 47})) << "b was collected before a dropped it";
    log.clear();
    in.broadcast_event(4, &data);
    EXPECT_EQ(log, (std::vector<uint32_t>{47}));
}

TEST(level_input, theUserPauseEndsOnceWithItsReason) {
    recording_services s;
    level_input in(s);
    // With no user pause set there is nothing to end, so no reason is popped. The same holds for
    // the second of the two calls below, because the first one clears the flag.
    in.end_user_pause();
    EXPECT_TRUE(s.pops.empty());
    in.user_pause = 1;
    in.end_user_pause();
    in.end_user_pause();
    EXPECT_EQ(s.pops, std::vector<std::string>{"level_user_pause"});
    EXPECT_EQ(in.user_pause, 0);
}

TEST(level_input, theReceiverHandsKeysAndPadAxesToTheGate) {
    recording_services s;
    level_input in(s);
    level_input_receiver r(in);
    r.on_pad_axes(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.75f);
    EXPECT_EQ(s.analog, std::vector<float>{0.75f});
    in.user_pause = 1;
    // The receiver adds no rule of its own: a user pause on the gate stops the pad's axes, and
    // clearing it lets the key below reach the player.
    r.on_pad_axes(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.25f);
    EXPECT_EQ(s.analog.size(), 1u) << "the gate still decides";
    in.user_pause = 0;
    r.on_key_down(7, 30, 0, 0);
    EXPECT_EQ(s.queue.pending.size(), 1u);
}

struct debug_keys final : level_debug_input_listener {
    std::vector<uint32_t> heard;
    void on_debug_key(uint32_t flags, uint32_t key, uint32_t kind) override {
        // Packs the flags from bit 16, the key from bit 4 and the kind below, so a whole call can
        // be compared as one number. The press of key 30 with flags 8 has kind 1 and the release
        // of key 31 has kind 2.
        heard.push_back(flags << 16 | key << 4 | kind);
    }
};

TEST(level_input, debugListenersHearKeysOnlyWhileTheSwitchIsOn) {
    recording_services s;
    level_input in(s);
    debug_keys d;
    ASSERT_TRUE(in.add_debug_listener(&d));
    // With no updates done, the gate gives the player nothing, so whatever the listener hears was
    // sent before that rule is applied.
    s.updates = 0; // before the player may hear anything
    in.on_key_press(7, 30, 0, 0);
    EXPECT_TRUE(d.heard.empty());
    s.debug = true;
    in.on_key_press(7, 30, 8, 0);
    in.on_key_release(7, 31, 0, 0);
    EXPECT_EQ(d.heard, (std::vector<uint32_t>{8u << 16 | 30u << 4 | 1u, 31u << 4 | 2u}));
    EXPECT_TRUE(s.queue.pending.empty());
    in.remove_debug_listener(&d);
    in.on_key_press(7, 30, 0, 0);
    EXPECT_EQ(d.heard.size(), 2u);
}

// Uses the real services and a real input object, to show that the gate's count and the object's
// own lock agree at each step.
TEST(level_input, theGamesLockAndBoundKeysGoThroughTheInputObject) {
    cinput input;
    cinput* saved = g_input;
    // The services reach the input object through this global. It must be put back before the
    // local object ends; the test uses only EXPECT checks, which never leave the function early,
    // so the last line is always reached.
    g_input = &input;
    level_input_game_services services(nullptr);
    level_input in(services);
    in.raise_input_lock();
    in.raise_input_lock();
    EXPECT_TRUE(input.input_lock());
    in.release_input_lock();
    EXPECT_TRUE(input.input_lock()) << "one track still holds it";
    in.release_input_lock();
    EXPECT_FALSE(input.input_lock());
    // The level goes while two tracks still hold the keys and one lets "use" through: the input
    // object is let go, and a late release of a track finds nothing to lower.
    in.raise_input_lock();
    in.raise_input_lock();
    in.raise_use_allowed();
    // Drops both counts to zero in one call and unlocks the input object, although two locks were
    // still held. The late release that follows finds zero and leaves it there, so the next
    // level's first lock starts from a correct count.
    in.release_level_locks();
    EXPECT_FALSE(input.input_lock());
    EXPECT_EQ(in.input_lock_count, 0u);
    EXPECT_EQ(in.use_allowed_count, 0u);
    in.release_input_lock();
    EXPECT_EQ(in.input_lock_count, 0u);
    in.raise_input_lock();
    EXPECT_TRUE(input.input_lock()) << "a track of the next level locks again";
    in.release_input_lock();
    // No key bound to the action: never active.
    input.unbind_all();
    EXPECT_FALSE(in.is_action_active(level_action_use));
    g_input = saved;
}

} // namespace
