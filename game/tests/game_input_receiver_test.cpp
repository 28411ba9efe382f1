// The game input receiver against a test level, HUD and physics world, with the engine's input
// object underneath.
#include "core/archive/static_data.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "vs/blocks/game_event_listeners.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "physics/world/physics_world.h"
#include "game/session/ihud_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Records what the receiver asks of the HUD, so a test can read it back afterwards. The menu calls
// do nothing and no menu is ever reported as active.
struct test_hud : ihud_manager {
    void show_hit_mark(uint32_t, float, float) override {}
    void set_ui_mode(uint8_t m) override { modes.push_back(m); }
    // Derived from the recorded history: the last mode set, or 0 before the first switch. Keeping
    // the history lets a test compare a whole sequence such as {1, 0}.
    uint8_t ui_mode() const override { return modes.empty() ? 0 : modes.back(); }
    void move_cursor(float dx, float dy, int32_t wheel) override {
        cursor.x += dx;
        cursor.y += dy;
        wheels += wheel;
        ++moves;
    }
    vec2f cursor_position() const override { return cursor; }
    // A fixed ray whose origin has three different coordinates, so the pick test can recognise it
    // in the query the world receives.
    bool cursor_ray(vec3f* o, vec3f* d) const override {
        *o = vec3f{1, 2, 3};
        *d = vec3f{0, 0, 1};
        return true;
    }
    void menu_start(const char*, uint32_t) override {}
    void menu_start_named(const str_shared&, uint32_t, const char*) override {}
    void menu_stop() override {}
    bool menu_active() const override { return false; }
    uint8_t menu_state() const override { return 0; }
    std::vector<uint8_t> modes;
    vec2f cursor{512, 384};
    int32_t wheels = 0;
    int moves = 0;
};

// Stands in turn for the player, the owner of a hit shape, the usable object behind it and the
// attached viewer. The counters tell which calls reached which of them.
struct test_entity : uobject {
    uobject* usable = nullptr;
    int hover_ends = 0, uses = 0, rotations = 0, orientations = 0;
    float rotated[2] = {0, 0};
    uobject* viewer = nullptr;
    uobject* usable_object() override { return usable; }
    void perform_delayed_use() override { ++uses; }
    void hover_end() override { ++hover_ends; }
    uobject* attached_viewer() override { return viewer; }
    void rotate_view(float h, float v) override {
        ++rotations;
        rotated[0] += h;
        rotated[1] += v;
    }
    // Adds 1 only when the orientation comes from this entity's own viewer; a call with another
    // object adds 0, so the count also checks the argument.
    void take_view_orientation(uobject* from) override { orientations += from == viewer; }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Answers ray queries with a preset result and keeps the arguments of the latest one. Setting
// `owner` makes the next query a hit; null makes it a miss.
struct test_world : cnx_world_base {
    bool ray_query(const vec3f& s, const vec3f& d, float length, uint32_t filter, uint32_t kind,
                   const void* ignore, ray_hit* out) override {
        ++queries;
        start = s;
        dir = d;
        len = length;
        this->filter = filter;
        this->kind = kind;
        this->ignore = ignore;
        // On a miss `out` is left untouched, but the query has already been counted and its
        // arguments stored.
        if (!owner) return false;
        out->shape_owner = owner;
        return true;
    }
    int queries = 0;
    vec3f start{}, dir{};
    float len = 0;
    uint32_t filter = 0, kind = 0;
    const void* ignore = nullptr;
    void* owner = nullptr;
};

// Records what the receiver passes to its level. `takes` holds the actions the level answers as
// handled; it starts empty, so by default nothing is taken and the receiver's fallbacks run.
struct test_level : igame_level {
    struct call {
        uint32_t action, phase, key;
        bool with_player;
    };
    bool on_action(uint32_t action, uint32_t phase, uint32_t key, const weak_ref& p) override {
        // The weak reference is resolved while the call is running and compared with the expected
        // player, so the record needs to hold no reference of its own.
        calls.push_back({action, phase, key, p.get<uobject>() == expected_player});
        return takes.count(action) != 0;
    }
    void on_navigate(float h, float v, const weak_ref&) override { steps.push_back({h, v}); }
    void on_hover(const weak_ref&, uobject* target, bool changed) override {
        hovers.push_back(target);
        changes.push_back(changed);
    }
    void go_to_main_menu() override { ++main_menus; }
    // Renders each call as action/phase/key, where phase 1 is a key going down and 2 a key going
    // up: "95/1/257" is action 95 on the press of key 257.
    strings actions() const {
        strings out;
        for (const call& c : calls)
            out.push_back(std::to_string(c.action) + "/" + std::to_string(c.phase) + "/" +
                          std::to_string(c.key));
        return out;
    }
    std::vector<call> calls;
    std::set<uint32_t> takes;
    std::vector<vec2f> steps;
    std::vector<uobject*> hovers;
    std::vector<bool> changes;
    int main_menus = 0;
    uobject* expected_player = nullptr;
};

// The input object with the pad's state set by the test.
struct test_input : cinput {
    void pad(bool in_use) {
        pad_connected_ = in_use;
        pad_active_ = in_use;
    }
};

// Puts a recording command in place of the console's "retranslate" for the life of the object,
// then puts the earlier one back.
struct line_watch {
    // Static because the handler below captures nothing and so has no object to store into. The
    // constructor empties it, so lines from an earlier watch don't carry over.
    static inline strings lines;
    // Must stay declared before `mine`: members are initialised in this order, so the lookup runs
    // before the replacement exists. The other way round it could find the replacement, and the
    // destructor would add that back.
    cmd_base* original = console::instance()->find("retranslate");
    cmd_func mine{"retranslate", [](const char*) { lines.push_back("retranslate"); }};
    line_watch() { lines.clear(); }
    ~line_watch() {
        // Removal happens in the destructor body, while `mine` is still alive, and before the
        // original returns under the same name. The original may be null if no such command was
        // registered.
        console::instance()->remove(&mine);
        if (original) console::instance()->add(original);
    }
};

// Swaps the process-wide input, physics world and game for test objects, and builds a level whose
// receiver is the one under test.
struct receiver_fixture : ::testing::Test {
    void SetUp() override {
        saved_input = g_input;
        saved_world = g_physics_world;
        // The globals are set before the level is created, so code that reaches through them
        // during its construction or later finds the test objects.
        g_input = &input;
        g_physics_world = &world;
        game.hud = &hud;
        g_game = &game;
        // A fixed starting time for each test; the tests move time by adding to this field, never
        // by waiting.
        g_engine.timer.real_ms = 100000;
        level = game_new<test_level>(16);
        level->player.set_object(&player);
        level->expected_player = &player;
        saved_state = g_engine.state.load();
        g_engine.state.store(engine_state_running);
        g_engine.load_cancel_request.store(0);
    }
    void TearDown() override {
        // The level goes first, while the globals still point at live test objects. The player it
        // refers to is a fixture member and outlives it.
        delete level;
        g_game = nullptr;
        g_input = saved_input;
        g_physics_world = saved_world;
        g_engine.state.store(saved_state);
    }
    // Refers into the level, so it must not be used after TearDown has deleted it.
    game_input_receiver& rx() { return level->input; }

    test_input input;
    test_world world;
    test_hud hud;
    cgame game;
    test_entity player;
    test_level* level = nullptr;
    cinput* saved_input = nullptr;
    cnx_world_base* saved_world = nullptr;
    uint32_t saved_state = 0;
};

// ---- keys -------------------------------------------------------------------------------------------

TEST_F(receiver_fixture, fixedKeysBecomeTheirActions) {
    struct key_case {
        uint32_t binding, key, sent;
    };
    // Binding 7 on key 28 still sends 51, so a fixed key overrides its binding. Keys 30 and 31 are
    // not fixed: they send what they are bound to, including 0 for no binding.
    for (const key_case c :
         {key_case{7, 28, 51}, key_case{0, 28, 51}, key_case{3, 261, 45}, key_case{0, 267, 29},
          key_case{0, 268, 30}, key_case{12, 30, 12}, key_case{0, 31, 0}}) {
        // Cleared for each case because only the first call is checked. None of these actions is
        // taken, and an untaken key may lead to further calls.
        level->calls.clear();
        rx().on_key_down(c.binding, c.key, 0, 0);
        ASSERT_FALSE(level->calls.empty()) << c.key;
        EXPECT_EQ(level->calls[0].action, c.sent) << c.key;
        EXPECT_EQ(level->calls[0].phase, 1u);
        EXPECT_EQ(level->calls[0].key, c.key);
        EXPECT_TRUE(level->calls[0].with_player);
    }
    // Key-ups go as bound.
    level->calls.clear();
    // The same key and binding that sent 51 on the way down send 7 on the way up.
    rx().on_key_up(7, 28, 0, 0);
    EXPECT_EQ(level->actions(), strings{"7/2/28"});
}

TEST_F(receiver_fixture, theConsoleKeyOpensTheConsoleUnlessTheLevelTakesIt) {
    console* c = console::instance();
    // The console is shared by the whole process, so it is put into a known state before the test
    // and hidden again after it.
    c->hide();
    level->takes.insert(39);
    rx().on_key_down(39, 41, 0, 0);
    EXPECT_FALSE(c->visible);
    level->takes.clear();
    rx().on_key_down(39, 41, 0, 0);
    EXPECT_TRUE(c->visible);
    c->hide();
}

TEST_F(receiver_fixture, retranslateOnlyQueuesItsLine) {
    line_watch watch;
    // Runs whatever was queued earlier, so that the second run below carries out just what the key
    // has queued.
    console::instance()->run_queue();
    rx().on_key_down(90, 63, 0, 0);
    EXPECT_TRUE(level->calls.empty());
    console::instance()->run_queue();
    EXPECT_EQ(line_watch::lines, strings{"retranslate"});
}

TEST_F(receiver_fixture, unansweredDpadKeysComeAgainAsNavigation) {
    for (uint32_t key : {257u, 258u, 259u, 260u}) {
        rx().on_key_down(0, key, 0, 0);
        rx().on_key_up(0, key, 0, 0);
    }
    // Each unanswered press and release reaches the level twice: first as bound (0 here), then as
    // a navigation action: 257 gives 95, 258 gives 92, 259 gives 93 and 260 gives 94.
    EXPECT_EQ(level->actions(), (strings{"0/1/257", "95/1/257", "0/2/257", "95/2/257", "0/1/258", "92/1/258",
                                         "0/2/258", "92/2/258", "0/1/259", "93/1/259", "0/2/259", "93/2/259",
                                         "0/1/260", "94/1/260", "0/2/260", "94/2/260"}));
    // Taken the first time: not again.
    level->calls.clear();
    level->takes = {6};
    rx().on_key_down(6, 257, 0, 0);
    rx().on_key_up(6, 257, 0, 0);
    EXPECT_EQ(level->actions(), (strings{"6/1/257", "6/2/257"}));
}

TEST_F(receiver_fixture, startNotTakenOpensTheMainMenu) {
    // Key 261 becomes action 45; the level does not take it, so the receiver falls back to the
    // main menu. Once 45 is in `takes`, the same press leaves the count at 1.
    rx().on_key_down(0, 261, 0, 0);
    EXPECT_EQ(level->main_menus, 1);
    level->takes = {45};
    rx().on_key_down(0, 261, 0, 0);
    EXPECT_EQ(level->main_menus, 1);
    rx().on_key_down(45, 1, 0, 0); // the action from any key
    EXPECT_EQ(level->main_menus, 1);
    level->takes.clear();
    rx().on_key_down(45, 1, 0, 0);
    EXPECT_EQ(level->main_menus, 2);
}

TEST_F(receiver_fixture, quitLeavesTheStackButStaysAttached) {
    rx().attach();
    EXPECT_TRUE(input.is_top(&rx()));
    EXPECT_EQ(rx().attached, 1);
    rx().attach(); // once
    EXPECT_EQ(input.receiver_count(), 2u);
    // Action 38 takes the receiver off the input stack and sets HUD mode 0, but leaves `attached`
    // at 1. Because attach() does nothing while that is set, a detach() has to come before the
    // receiver can return.
    rx().on_key_down(38, 16, 0, 0);
    EXPECT_FALSE(input.is_top(&rx()));
    EXPECT_EQ(rx().attached, 1);
    EXPECT_EQ(hud.modes, std::vector<uint8_t>{0});
    rx().attach(); // still counted as attached: nothing
    EXPECT_FALSE(input.is_top(&rx()));
    rx().detach();
    EXPECT_EQ(rx().attached, 0);
    rx().attach();
    EXPECT_TRUE(input.is_top(&rx()));
    rx().detach();
}

TEST_F(receiver_fixture, duringAMapLoadEscapeAndPadBOnlyCancelIt) {
    g_engine.state.store(engine_state_map_load);
    rx().on_key_down(0, 1, 0, 0);
    EXPECT_EQ(g_engine.load_cancel_request.load(), 1);
    // Reset between the two keys; otherwise the 1 left by the first would hide a failure of the
    // second.
    g_engine.load_cancel_request.store(0);
    rx().on_key_down(0, 268, 0, 0);
    EXPECT_EQ(g_engine.load_cancel_request.load(), 1);
    EXPECT_TRUE(level->calls.empty());
    rx().on_key_down(0, 30, 0, 0); // other keys go on
    EXPECT_EQ(level->actions(), strings{"0/1/30"});
    g_engine.state.store(engine_state_running);
    g_engine.load_cancel_request.store(0);
    // Back in the running state, the same key no longer touches the cancel request.
    rx().on_key_down(0, 1, 0, 0);
    EXPECT_EQ(g_engine.load_cancel_request.load(), 0);
}

TEST_F(receiver_fixture, withThePadInUseOnlyPadAFires) {
    input.pad(true);
    rx().on_key_down(29, 240, 0, 0); // a mouse button bound to "wpn_fire"
    EXPECT_TRUE(level->calls.empty());
    // Key 267 becomes action 29 by itself, the very action that was dropped when it came from key
    // 240.
    rx().on_key_down(0, 267, 0, 0);
    EXPECT_EQ(level->actions(), strings{"29/1/267"});
    rx().on_mouse_move(5, 5, 0, 0); // the mouse is ignored too
    EXPECT_EQ(hud.moves, 0);
    EXPECT_EQ(rx().cursor_moved, 0);
    input.pad(false);
    level->calls.clear();
    rx().on_key_down(29, 240, 0, 0);
    EXPECT_EQ(level->actions(), strings{"29/1/240"});
    // The third argument is the wheel, which goes to the HUD along with the movement.
    // `cursor_moved` is set here and cleared by the next update() that picks.
    rx().on_mouse_move(5, -3, 120, 0);
    EXPECT_EQ(hud.moves, 1);
    EXPECT_EQ(hud.wheels, 120);
    EXPECT_EQ(rx().cursor_moved, 1);
}

TEST_F(receiver_fixture, nothingHappensWithoutALevelOrWhileInputIsBlocked) {
    level->input_blocked = 1;
    rx().on_key_down(0, 28, 0, 0);
    rx().on_key_up(0, 28, 0, 0);
    rx().on_pad_axes(1, 0, 0, 0, 0, 0);
    EXPECT_TRUE(level->calls.empty());
    EXPECT_TRUE(level->steps.empty());
    // A receiver with no level. These calls have no expectations; the check is that they return
    // without touching the missing level.
    game_input_receiver orphan(nullptr);
    orphan.on_key_down(0, 28, 0, 0);
    orphan.on_pad_axes(1, 0, 0, 0, 0, 0);
    orphan.update();
}

// ---- the stick --------------------------------------------------------------------------------------

TEST_F(receiver_fixture, stickStepsWaitForTheDelayAndACrossing) {
    EXPECT_EQ(rx().nav_delay, 200u);
    // A reference to the engine's clock, so adding to `now` moves the time the receiver sees.
    uint32_t& now = g_engine.timer.real_ms;
    rx().on_pad_axes(0, 0, 0, 0, 0, 0); // at rest: the next push acts at once
    rx().on_pad_axes(0.5f, 0.7f, 0, 0, 0, 0);
    ASSERT_EQ(level->steps.size(), 1u);
    EXPECT_EQ(level->steps[0].x, 0.5f);
    EXPECT_EQ(level->steps[0].y, 0.0f); // horizontal wins
    now += 50;
    // 0.1 is below the 0.2 threshold but above 0.001, so the stick can cross again without
    // counting as at rest. The delay therefore still holds for the push at 100 ms.
    rx().on_pad_axes(0.1f, 0, 0, 0, 0, 0);
    now += 50;
    rx().on_pad_axes(0.5f, 0, 0, 0, 0, 0); // crossed again, but within 200 ms
    EXPECT_EQ(level->steps.size(), 1u);
    now += 150;
    rx().on_pad_axes(0.6f, 0, 0, 0, 0, 0); // past the delay, but held beyond 0.2 since
    EXPECT_EQ(level->steps.size(), 1u);
    rx().on_pad_axes(0.0005f, 0, 0, 0, 0, 0); // released below 0.001
    // Accepted at once after the release. The clock then stands still up to the end of the test,
    // yet the later pushes also step, because each follows a report at rest, which lifts the 200
    // ms wait.
    rx().on_pad_axes(-0.9f, 0, 0, 0, 0, 0);
    ASSERT_EQ(level->steps.size(), 2u);
    EXPECT_EQ(level->steps[1].x, -0.9f);
    // Vertical alone.
    rx().on_pad_axes(0, 0, 0, 0, 0, 0);
    // The horizontal value is under 0.001 and does not win over the vertical one, but it is still
    // passed on as it came.
    rx().on_pad_axes(0.0009f, -0.4f, 0, 0, 0, 0);
    ASSERT_EQ(level->steps.size(), 3u);
    EXPECT_EQ(level->steps[2].x, 0.0009f);
    EXPECT_EQ(level->steps[2].y, -0.4f);
    // With the sticks swapped the physical left stick arrives second.
    input.set_sticks_swapped(true);
    rx().on_pad_axes(0, 0, 0, 0, 0, 0);
    // With the sticks swapped, a push in the first pair of arguments does nothing; the 0.8 in the
    // fourth argument below becomes the vertical step.
    rx().on_pad_axes(0.9f, 0, 0, 0, 0, 0);
    EXPECT_EQ(level->steps.size(), 3u);
    rx().on_pad_axes(0, 0, 0, 0.8f, 0, 0);
    ASSERT_EQ(level->steps.size(), 4u);
    EXPECT_EQ(level->steps[3].y, 0.8f);
}

// ---- the typed data file ----------------------------------------------------------------------------

std::map<uint32_t, std::vector<uint8_t>> g_records;
// Serves records from `g_records` by the checksum of their path. A path that is absent or has an
// empty record gives a null reader, which is how the missing file is played.
ref_ptr<memory_reader> lookup(const char* path) {
    auto it = g_records.find(crc32(path, std::strlen(path)));
    if (it == g_records.end() || it->second.empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// Builds a record in memory by letting `write` fill an archive opened with the given flags, then
// returns its bytes.
template <class Write> std::vector<uint8_t> record(uint8_t flags, Write write) {
    storage_ref s(memory_writer::create());
    {
        // The writer lives in an inner scope, so it is released before the bytes are copied out
        // and anything it does on release is included.
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), flags);
        write(*w);
    }
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

struct delay_case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t want;
    bool logged;
};

TEST(joystick_delay, readFromItsTypedDataFileOrKeptAt200) {
    // Must be the checksum of the same path the receiver asks for, because lookup() hashes that
    // path to find the record.
    const uint32_t id = crc32_text("content\\scripts\\joystick_delay.bin");
    // A usable record replaces the default of 200 without a log line. One that is missing, too
    // short, or keyed with another type or name keeps 200 and is logged: the float 150.0 is not
    // converted to 150.
    const delay_case cases[] = {
        {"plain", record(0x10, [](archive_stream& a) { a.write_u32(0, "joystick_delay", 350); }), 350, false},
        {"keyed", record(0x11, [](archive_stream& a) { a.write_u32(0, "joystick_delay", 120); }), 120, false},
        {"missing", {}, 200, true},
        {"short", record(0x10, [](archive_stream& a) { a.write_u8(0, "joystick_delay", 9); }), 200, true},
        {"keyedWrongType", record(0x11, [](archive_stream& a) { a.write_fp32(0, "joystick_delay", 150.0f); }),
         200, true},
        {"keyedWrongName", record(0x11, [](archive_stream& a) { a.write_u32(0, "joystick", 150); }), 200,
         true},
    };
    // The lookup is a process-wide setting and is put back after the loop. The loop uses EXPECT,
    // not ASSERT, so a failed case cannot return early and skip that.
    const record_lookup_fn saved = static_data_lookup();
    static_data_set_lookup(&lookup);
    for (const delay_case& c : cases) {
        g_records.clear();
        if (!c.bytes.empty()) g_records[id] = c.bytes;
        // The recorder has to exist before the receiver, because the delay is read, and a failure
        // logged, while the receiver is constructed.
        test_support::log_recorder log;
        game_input_receiver r(nullptr);
        EXPECT_EQ(r.nav_delay, c.want) << c.name;
        bool said = false;
        for (const std::string& l : log.lines())
            said = said || l.find("joystick_delay") != std::string::npos;
        EXPECT_EQ(said, c.logged) << c.name;
    }
    static_data_set_lookup(saved);
    g_records.clear();
}

// ---- the cursor -------------------------------------------------------------------------------------

TEST_F(receiver_fixture, pickAsksAlongTheCursorRayIgnoringThePlayer) {
    test_entity shape_owner, usable;
    // The ray hits `shape_owner`, but what becomes hovered is the object its usable_object()
    // returns.
    shape_owner.usable = &usable;
    world.owner = &shape_owner;
    rx().update();
    EXPECT_EQ(world.queries, 0); // the cursor did not move
    rx().on_mouse_move(3, 4, 0, 0);
    rx().update();
    ASSERT_EQ(world.queries, 1);
    EXPECT_EQ(world.len, 1000.0f);
    EXPECT_EQ(world.filter, 0x60000u);
    EXPECT_EQ(world.kind, 4u);
    EXPECT_EQ(world.ignore, &player);
    EXPECT_EQ(world.start.z, 3.0f);
    EXPECT_EQ(world.dir.z, 1.0f);
    EXPECT_EQ(rx().hovered(), &usable);
    ASSERT_EQ(level->hovers.size(), 1u);
    EXPECT_EQ(level->hovers[0], &usable);
    EXPECT_TRUE(level->changes[0]);
    EXPECT_EQ(rx().cursor_moved, 0);
    rx().update();
    EXPECT_EQ(world.queries, 1); // once per movement

    // Moved on to nothing: the hover ends.
    world.owner = nullptr;
    // The movement is needed for the change to be noticed: update() sends no new ray while the
    // cursor rests, even if the world has changed.
    rx().on_mouse_move(1, 0, 0, 0);
    rx().update();
    EXPECT_EQ(rx().hovered(), nullptr);
    EXPECT_EQ(usable.hover_ends, 1);
    EXPECT_EQ(level->hovers.back(), nullptr);

    // A use pending when the target changes is dropped instead, and never fires.
    world.owner = &shape_owner;
    rx().on_mouse_move(1, 0, 0, 0);
    rx().update();
    rx().schedule_use(int32_t(g_engine.timer.real_ms + 100));
    world.owner = nullptr;
    rx().on_mouse_move(1, 0, 0, 0);
    rx().update();
    EXPECT_EQ(usable.hover_ends, 1);
    EXPECT_EQ(rx().use_due_time, 0);
    // 200 ms goes past the due time of 100 ms, so a use that was still pending would have fired in
    // the next update.
    g_engine.timer.real_ms += 200;
    rx().update();
    EXPECT_EQ(usable.uses, 0);
}

TEST_F(receiver_fixture, aDueUseFiresOnce) {
    test_entity shape_owner, usable;
    shape_owner.usable = &usable;
    world.owner = &shape_owner;
    rx().on_mouse_move(1, 1, 0, 0);
    rx().update();
    // The clock starts at 100000, so the use is due at 100100. At 100099 nothing fires; at 100100
    // it does, so the due time itself counts. Firing sets `use_due_time` back to 0, which stops a
    // repeat.
    rx().schedule_use(int32_t(g_engine.timer.real_ms + 100));
    g_engine.timer.real_ms += 99;
    rx().update();
    EXPECT_EQ(usable.uses, 0);
    g_engine.timer.real_ms += 1;
    rx().update();
    EXPECT_EQ(usable.uses, 1);
    rx().update();
    EXPECT_EQ(usable.uses, 1);
    EXPECT_EQ(rx().use_due_time, 0);
}

TEST_F(receiver_fixture, cursorMovementTurnsThePlayersViewer) {
    test_entity viewer;
    player.viewer = &viewer;
    // Takes the HUD's cursor position as the starting point, so the first track_cursor() measures
    // from (512, 384) and not from zero.
    rx().on_activate();
    EXPECT_EQ(rx().cursor.x, 512.0f);
    // The turn is the cursor's movement as a fraction of 1024 by 768: 256 / 1024 = 0.25 across and
    // -192 / 768 = -0.25 down. The player then takes its orientation from the viewer once.
    rx().track_cursor(vec2f{512 + 256, 384 - 192});
    EXPECT_EQ(viewer.rotations, 1);
    EXPECT_FLOAT_EQ(viewer.rotated[0], 0.25f);
    EXPECT_FLOAT_EQ(viewer.rotated[1], -0.25f);
    EXPECT_EQ(player.orientations, 1);
    EXPECT_EQ(rx().cursor.x, 768.0f);
    player.viewer = nullptr;
    rx().track_cursor(vec2f{0, 0});
    EXPECT_EQ(viewer.rotations, 1);
    EXPECT_EQ(rx().cursor.x, 0.0f); // kept all the same
}

TEST_F(receiver_fixture, levelInputCaptureAttachesInCursorModeOnly) {
    level->set_input_capture(1);
    EXPECT_TRUE(input.is_top(&rx()));
    // Going from mode 1 to 2 keeps the receiver on top; mode 0 takes it off and clears `attached`.
    level->set_input_capture(2);
    EXPECT_TRUE(input.is_top(&rx()));
    level->set_input_capture(0);
    EXPECT_FALSE(input.is_top(&rx()));
    EXPECT_EQ(rx().attached, 0);
}

// The game's menu mode is the HUD's UI mode 1 (its switch takes the level's receiver in); with no
// HUD the level's receiver is taken in and let go directly, and with no level nothing happens.
TEST_F(receiver_fixture, theGamesMenuModeIsTheHudsCursorMode) {
    // Saved and restored by hand, since the fixture does not look after this global.
    igame_level* const held = g_level;
    g_level = level;
    game.set_menu_mode(true);
    game.set_menu_mode(false);
    EXPECT_EQ(hud.modes, (std::vector<uint8_t>{1, 0}));
    game.hud = nullptr;
    game.set_menu_mode(true);
    EXPECT_TRUE(input.is_top(&rx()));
    game.set_menu_mode(false);
    EXPECT_FALSE(input.is_top(&rx()));
    EXPECT_EQ(hud.modes.size(), 2u);
    // The HUD is back in place by the next call, yet records no new mode: without a level the
    // switch stops before reaching the HUD.
    g_level = nullptr;
    game.hud = &hud;
    game.set_menu_mode(true);
    g_level = held;
    EXPECT_EQ(hud.modes.size(), 2u);
    EXPECT_FALSE(input.is_top(&rx()));
}

} // namespace

namespace {
// A selector that takes every key and may bring another onto the level's list (or take itself
// off) when told.
struct key_taker final : vs_navi_listener {
    igame_level* level = nullptr;
    vs_navi_listener* brings = nullptr;
    bool leaves = false;
    int told = 0;
    bool on_navi_input(uint32_t, uint32_t) override {
        ++told;
        if (brings) level->navi_listeners.push_back(brings);
        // Walks from the end, so erasing an entry does not shift the ones still to be looked at.
        if (leaves)
            for (uint32_t i = level->navi_listeners.size(); i-- > 0;)
                if (level->navi_listeners[i] == this) level->navi_listeners.erase(i);
        return true;
    }
    void on_navi_axes(float, float) override {}
    void on_navi_focus(const weak_ref&, const weak_ref&, bool) override {}
    void on_navi_select(const weak_ref&, int32_t) override {}
};
} // namespace

// A key goes to the selectors listed when it came: one brought in while it is dealt out (a menu
// that opens the next) hears the next key only; one that left is told no more, the others still.
TEST(level_navigation, aSelectorBroughtInByAKeyHearsOnlyTheNextKey) {
    igame_level level;
    key_taker opener, opened, leaver, last;
    for (key_taker* k : {&opener, &opened, &leaver, &last})
        k->level = &level;
    opener.brings = &opened;
    leaver.leaves = true;
    // The leaver stands between the other two on purpose: if its removal shifted the list being
    // dealt from, `last` would move into its place and be skipped.
    level.navi_listeners.push_back(&opener);
    level.navi_listeners.push_back(&leaver);
    level.navi_listeners.push_back(&last);
    // Taking the key does not stop the dealing: each listed selector returns true and the next is
    // still told. Afterwards the list holds opener, last and opened.
    EXPECT_TRUE(level.navi_input(0, 1));
    EXPECT_EQ(opener.told, 1);
    EXPECT_EQ(opened.told, 0) << "brought in by this key";
    EXPECT_EQ(leaver.told, 1);
    EXPECT_EQ(last.told, 1) << "the leaver's going skipped the one after it";
    // Otherwise the second key would put `opened` on the list again.
    opener.brings = nullptr;
    EXPECT_TRUE(level.navi_input(0, 205));
    EXPECT_EQ(opened.told, 1);
    EXPECT_EQ(leaver.told, 1) << "gone";
    // The list holds plain pointers to selectors declared after the level, which are destroyed
    // before it. Clearing it here also sets up the empty case below.
    level.navi_listeners.clear();
    EXPECT_FALSE(level.navi_input(0, 205)) << "no selector takes no key";
}
