// The input object's tables, bindings, receiver stack and per-frame skeleton, without devices: a
// scripted subclass feeds key transitions as the device polls would.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "engine/input/cinput.h"
#include "engine/input/cinput_dinput.h"
#include "engine/shell/cengine.h"
#include "engine/tests/input_recorder.h"
#include "engine/window/main_window.h"
#include "platform/input/input.h"
#include "urender/front/crender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ev = input_event_record;
using strings = std::vector<std::string>;

// Key transitions queued by the test, delivered by the next update's keyboard poll.
struct scripted_input : cinput {
    // One queued transition; pad picks which of the two transition calls receives it.
    struct step {
        uint32_t key;
        bool pressed;
        bool pad;
    };
    std::vector<step> steps;
    // Codes from 256 up go the pad's way: 267 becomes a pad transition, while 240, a mouse button,
    // goes through key_transition like a keyboard key.
    void press(uint32_t key) { steps.push_back({key, true, key >= 256}); }
    void release(uint32_t key) { steps.push_back({key, false, key >= 256}); }
    // Replays the steps in the order they were queued, then empties the list so that each
    // transition is delivered in one update only. A test must therefore call update() before it
    // can see the effect of press() or release().
    void poll_keyboard() override {
        for (const step& s : steps)
            s.pad ? pad_transition(s.key, s.pressed, false) : key_transition(s.key, s.pressed, false);
        steps.clear();
    }
    // Sets the state flags directly, so that binding searches can be tested as if a pad were in
    // use.
    void connect_pad(bool active) {
        pad_connected_ = true;
        pad_active_ = active;
    }
    void motors() { compute_motors(); }
};

// The clock the tests move by hand. It is shared by the whole file, so the events fixture sets it
// back to 0 before each test.
uint64_t g_ticks = 0;
uint64_t fake_counter() {
    return g_ticks;
}

// Swaps the console's "quit" for a counter while it lives.
struct quit_watch {
    static inline int runs = 0;
    // Members are initialised in declaration order, so this lookup runs before the replacement of
    // the same name is constructed. With the two swapped, it could no longer be relied on to give
    // the command that was there before.
    cmd_base* original = console::instance()->find("quit");
    cmd_func mine{"quit", [](const char*) { ++runs; }};
    // The counter is static because the captureless lambda has no object to reach, so each new
    // watch must reset it.
    quit_watch() { runs = 0; }
    ~quit_watch() {
        // The replacement goes first, so that the two commands of one name are not both registered
        // when the original returns.
        console::instance()->remove(&mine);
        if (original) console::instance()->add(original);
    }
};

// ---- names ------------------------------------------------------------------------------------------

TEST(input_names, keyTableHasItsRowsInOrder) {
    uint32_t rows = 0;
    // With -1 for "not found", a table lacking both rows still fails: pause would be -1 and apps +
    // 1 would be 0.
    int apps = -1, pause = -1;
    // A row with a null name ends the table; it is not counted.
    for (const input_name* r = input_key_names; r->name; ++r, ++rows) {
        if (std::strcmp(r->name, "kAPPS") == 0) apps = int(rows);
        if (std::strcmp(r->name, "kPAUSE") == 0) pause = int(rows);
    }
    EXPECT_EQ(rows, 148u);
    EXPECT_EQ(pause, apps + 1);
    cinput in;
    // Compares addresses: the object hands out the static table itself, not a copy.
    EXPECT_EQ(in.key_table(), input_key_names);
}

struct name_case {
    const char* name;
    uint32_t code;
};
class key_names : public ::testing::TestWithParam<name_case> {};

TEST_P(key_names, lookUpCaseInsensitivelyAndBack) {
    cinput in;
    EXPECT_EQ(in.key_by_name(GetParam().name), GetParam().code);
    // Code 0 means "no such name", so those rows have no name to look up in the other direction.
    if (GetParam().code) {
        std::string lower = GetParam().name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(in.key_by_name(lower.c_str()), GetParam().code);
        EXPECT_STRCASEEQ(in.key_name(GetParam().code), GetParam().name);
    }
}
// The rows with code 0 are near misses: empty text, a valid name with a letter added, a bare
// prefix and bytes outside ASCII. A lookup that matched by prefix would fail on "k" or "kESCAPEX".
INSTANTIATE_TEST_SUITE_P(
    table, key_names,
    ::testing::Values(name_case{"kESCAPE", 1}, name_case{"k0", 11}, name_case{"KTAB", 15},
                      name_case{"kRETURN", 28}, name_case{"kF4", 62}, name_case{"kF11", 87},
                      name_case{"kF15", 102}, name_case{"kAX", 150}, name_case{"kNUMPADENTER", 156},
                      name_case{"kPAUSE", 197}, name_case{"kAPPS", 221}, name_case{"mouse0", 240},
                      name_case{"MOUSE7", 247}, name_case{"kinect_go_back", 250},
                      name_case{"kinect_play", 252}, name_case{"x_dpad_up", 257}, name_case{"x_start", 261},
                      name_case{"x_a", 267}, name_case{"x_right_trigger", 272}, name_case{"", 0},
                      name_case{"kESCAPEX", 0}, name_case{"k", 0}, name_case{"kESC\xc3\xa9", 0},
                      name_case{"\xff\xfe", 0}));

TEST(input_names, unknownCodesAndBadTextGiveNothing) {
    cinput in;
    // These are gaps between the named codes and values past the table's 288 entries. The answer
    // must be an empty string and not null, since EXPECT_STREQ tells the two apart.
    for (uint32_t code : {0u, 84u, 222u, 248u, 253u, 256u, 273u, 287u, 288u, 0xFFFFFFFFu})
        EXPECT_STREQ(in.key_name(code), "") << code;
    // Far longer than a real name, to show that a lookup copes with text of any length without
    // finding a match.
    std::string long_name(5000, 'k');
    EXPECT_EQ(in.key_by_name(long_name.c_str()), 0u);
    EXPECT_EQ(in.key_by_name(nullptr), 0u);
    // No action table yet: every action name is unknown.
    EXPECT_EQ(in.action_by_name("wpn_fire"), 0u);
    EXPECT_STREQ(in.action_name(29), "");
    // The third row repeats the first in another case with a different code, so the lookup below
    // can tell first match (29) from last match (99). The null name ends the table.
    const input_name actions[] = {{"wpn_fire", 29}, {"wpn_aim", 30}, {"WPN_FIRE", 99}, {nullptr, 0}};
    in.set_action_table(actions);
    EXPECT_EQ(in.action_table(), actions);
    EXPECT_EQ(in.action_by_name("Wpn_Fire"), 29u); // the first row that matches
    EXPECT_EQ(in.action_by_name(long_name.c_str()), 0u);
    EXPECT_EQ(in.action_by_name(""), 0u);
    EXPECT_STREQ(in.action_name(30), "wpn_aim");
    EXPECT_STREQ(in.action_name(31), "");
}

// Every keyboard row fires from its SDL scancode, except the layouts no keyboard here has; the three
// named codes and the pad have no keyboard key.
TEST(input_names, keyboardRowsMapToScancodesWhereOneExists) {
    // These ids are listed by number so that a row which gains or loses a scancode makes the test
    // fail until the list is changed too.
    const uint32_t silent[] = {145, 146, 147, 148, 149, 150, 151};
    for (const input_name* r = input_key_names; r->name; ++r) {
        const bool none = std::find(std::begin(silent), std::end(silent), r->id) != std::end(silent);
        const int sc = plat::input::key_scancode(r->id);
        if (r->id < key_mouse0 && !none) {
            EXPECT_NE(sc, 0) << r->name;
            // The way back must give the same id, so two rows cannot share a scancode: one of them
            // would come back as the other.
            EXPECT_EQ(plat::input::scancode_key(sc), r->id) << r->name;
        } else {
            EXPECT_EQ(sc, 0) << r->name;
        }
    }
}

struct layout_case {
    uint16_t language;
    const char* id;
};
class layout_ids : public ::testing::TestWithParam<layout_case> {};
TEST_P(layout_ids, mapByLanguage) {
    EXPECT_STREQ(layout_of_language(GetParam().language), GetParam().id);
}
// The low ten bits of an id are the language, the rest the regional variant, and the language
// alone does not settle the layout. 2055 (0x0807) and 5127 (0x1407) both hold language 7 and give
// "de", but 6151 (0x1807), also language 7, gives "us". Ids without a row of their own, such as 0,
// fall back to "us" as well.
INSTANTIATE_TEST_SUITE_P(
    table, layout_ids,
    ::testing::Values(layout_case{1029, "cz"}, layout_case{1031, "de"}, layout_case{2055, "de"},
                      layout_case{5127, "de"}, layout_case{6151, "us"}, layout_case{1034, "es"},
                      layout_case{6154, "es"}, layout_case{7178, "es"}, layout_case{11274, "es"},
                      layout_case{20490, "es"}, layout_case{21514, "us"}, layout_case{7177, "us"},
                      layout_case{1036, "fr"}, layout_case{6156, "fr"}, layout_case{7180, "us"},
                      layout_case{1040, "it"}, layout_case{2064, "it"}, layout_case{1041, "jp"},
                      layout_case{1042, "kr"}, layout_case{1043, "nl"}, layout_case{2067, "nl"},
                      layout_case{1045, "pl"}, layout_case{1049, "ru"}, layout_case{1033, "us"},
                      layout_case{2057, "us"}, layout_case{1058, "us"}, layout_case{0, "us"}));

TEST(input_settings, exclusiveUnlessMinusIAppearsAnywhere) {
    EXPECT_TRUE(input_settings_for(nullptr, " -map 000 ").exclusive);
    EXPECT_FALSE(input_settings_for(nullptr, " -map 000 -i ").exclusive);
    EXPECT_FALSE(input_settings_for(nullptr, " -map 000 -identifiers ").exclusive);
    EXPECT_FALSE(input_settings_for(nullptr, " -map l01-items ").exclusive); // a plain substring test
    // A null command line is accepted and counts as one without the switch.
    EXPECT_TRUE(input_settings_for(nullptr, nullptr).exclusive);
    // Any distinct address will do as the window here, because the test only checks that the
    // pointer is passed through.
    const input_settings s = input_settings_for(&g_ticks, "");
    EXPECT_EQ(s.window, &g_ticks);
    EXPECT_TRUE(s.mouse);
    EXPECT_TRUE(s.keyboard);
}

// ---- bindings ---------------------------------------------------------------------------------------

TEST(input_bindings, keysForActionsFollowThePad) {
    scripted_input in;
    in.bind(30, 7);  // kA
    in.bind(240, 7); // mouse0
    in.bind(267, 7); // x_a
    in.bind(288, 7); // out of range: ignored
    in.bind(31, 8);
    uint32_t count = 0;
    // The pointer is fetched once and read again after each unbind below, so it must show the live
    // table, not a snapshot.
    const uint32_t* b = in.bindings(&count);
    EXPECT_EQ(count, 288u);
    EXPECT_EQ(b[30], 7u);
    // Without a pad in use only keyboard and mouse are searched.
    EXPECT_EQ(in.key_for_action(7, false), 30);
    EXPECT_EQ(in.key_for_action(7, true), 240); // no pad code found: the last other one
    // Only the query with true changes once the pad is in use: it now finds 267, while false still
    // gives 30.
    in.connect_pad(true);
    EXPECT_EQ(in.key_for_action(7, true), 267);
    EXPECT_EQ(in.key_for_action(7, false), 30);
    EXPECT_EQ(in.key_for_action(9, false), -1);
    EXPECT_EQ(in.first_key_for_action(8, true), 31);
    in.unbind_action(7, true); // keyboard and mouse only
    EXPECT_EQ(b[30], 0u);
    EXPECT_EQ(b[240], 0u);
    EXPECT_EQ(b[267], 7u);
    // The flag here means "keyboard and mouse only", unlike in key_for_action, where true asks for
    // the pad. So true finds nothing once 30 and 240 are unbound, and false still finds 267.
    EXPECT_EQ(in.first_key_for_action(7, true), -1);
    EXPECT_EQ(in.first_key_for_action(7, false), 267);
    in.unbind_action(7, false);
    EXPECT_EQ(b[267], 0u);
    in.unbind_all();
    EXPECT_EQ(b[31], 0u);
}

// ---- events -----------------------------------------------------------------------------------------

struct events : ::testing::Test {
    scripted_input in;
    input_recorder r;
    void SetUp() override {
        g_ticks = 0;
        in.set_clock(&fake_counter, 1000); // milliseconds are ticks
        in.push_receiver(&r, 0);
        // A push makes the next update send releases again, axes included. This update uses that
        // up and the clear() after it drops the record, so each test starts with an empty
        // recorder.
        in.update();
        r.clear();
    }
};

// The expected list shows that holds are sent before the keyboard is polled. The first update
// gives just the down, the second and third a hold each, and the fourth a hold for the key still
// held and then its up. That makes three holds, and key 31 has none yet after its single update.
TEST_F(events, heldKeyGivesOneDownOneHoldPerUpdateOneUp) {
    in.bind(30, 5);
    in.press(30);
    in.update();
    in.update();
    in.update();
    in.release(30);
    in.update();
    in.press(31); // unbound: action 0
    in.update();
    EXPECT_EQ(r.keys(true), (strings{"down 5 30 m0 r0", "hold 5 30 m0 r0", "hold 5 30 m0 r0",
                                     "hold 5 30 m0 r0", "up 5 30 m0 r0", "down 0 31 m0 r0"}));
    EXPECT_TRUE(in.is_down(31));
    EXPECT_FALSE(in.is_down(30));
    // 288 is one past the last code and must read as "not down".
    EXPECT_FALSE(in.is_down(288));
}

TEST_F(events, systemCombinationsAreComparedExactly) {
    quit_watch quit;
    // A member function of a local struct cannot use the automatic variables around it, so the
    // list is static, and it is cleared because it would outlive one run of the test.
    static std::vector<std::string> pages;
    pages.clear();
    struct page_list final : input_overlay {
        void open_page(const char* page) override { pages.push_back(page); }
    } overlay;
    input_set_overlay(&overlay);
    // Runs whatever was queued earlier, so that the later call is left with what this test causes.
    console::instance()->run_queue();

    in.press(key_lmenu);
    in.press(key_f4);
    in.update();
    EXPECT_EQ(r.keys(), (strings{"down 0 56 m2 r0", "down 0 62 m2 r0"})); // the key-down still comes
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 1);
    in.release(key_f4);
    in.press(key_tab); // Alt+Tab: nothing at all
    in.update();
    // The release of Tab is still reported ("up 0 15 m2") although its press was swallowed, so a
    // receiver can get an up without a down.
    in.release(key_tab);
    in.release(key_lmenu);
    in.press(key_lshift);
    in.press(key_tab); // Shift+Tab: the overlay, and the key
    in.update();
    in.release(key_tab);
    // Shift is still held, so the modifiers are 1 + 4 = 5. That equals neither Alt nor Shift
    // alone, hence Tab arrives as a plain key and no second page opens.
    in.press(key_lcontrol);
    in.press(key_tab); // with two modifiers nothing special happens
    in.update();
    EXPECT_EQ(r.keys(), (strings{"down 0 56 m2 r0", "down 0 62 m2 r0", "up 0 62 m2 r0", "up 0 15 m2 r0",
                                 "up 0 56 m0 r0", "down 0 42 m1 r0", "down 0 15 m1 r0", "up 0 15 m1 r0",
                                 "down 0 29 m5 r0", "down 0 15 m5 r0"}));
    EXPECT_EQ(pages, strings{"Friends"});
    console::instance()->run_queue();
    EXPECT_EQ(quit.runs, 1);
    // The overlay is a local object, so the pointer to it must be withdrawn before the test
    // returns.
    input_set_overlay(nullptr);
}

TEST_F(events, modifiersComeFromTheHeldKeys) {
    struct m_case {
        uint32_t key;
        uint32_t bit;
    };
    // Left and right keys of a pair share a bit: 42 and 54 give 1, 56 and 184 give 2, 29 and 157
    // give 4. The mouse buttons have 16, 32 and 64. Each key is released before the next, so every
    // bit is seen alone.
    for (const m_case c : {m_case{42, 1}, m_case{54, 1}, m_case{56, 2}, m_case{184, 2}, m_case{29, 4},
                           m_case{157, 4}, m_case{240, 16}, m_case{241, 32}, m_case{242, 64}}) {
        in.press(c.key);
        in.update();
        EXPECT_EQ(in.modifiers(), c.bit) << c.key;
        in.release(c.key);
        in.update();
        EXPECT_EQ(in.modifiers(), 0u);
    }
}

TEST_F(events, hadInputTellsOfThePreviousUpdate) {
    // Starts as true so that the first false proves update() wrote to it.
    bool had = true;
    g_ticks = 5000;
    in.update(&had);
    EXPECT_FALSE(had);
    in.press(30);
    g_ticks = 5016;
    in.update(&had);
    EXPECT_FALSE(had);
    EXPECT_EQ(in.now(), 5016);
    g_ticks = 5033;
    in.update(&had); // the key went down in the previous update
    EXPECT_TRUE(had);
    in.release(30);
    g_ticks = 5050;
    in.update(&had); // ... and was held in this one
    EXPECT_TRUE(had);
    g_ticks = 5066;
    in.update(&had);
    EXPECT_TRUE(had); // the release
    // The release was reported by the call before, so with no key held and nothing new the answer
    // returns to false, even though the clock has not moved.
    in.update(&had);
    EXPECT_FALSE(had);
}

TEST_F(events, skippedUpdatesDoNothingButStopTheMotors) {
    in.press(30);
    in.update();
    r.clear();
    in.enable_rumble();
    // Counts whole updates: the next two calls return false and send nothing, and the third runs
    // normally. The key state survives the gap, which is why that third update reports a hold and
    // not a new down.
    in.set_skip_updates(2);
    EXPECT_FALSE(in.update());
    EXPECT_FALSE(in.rumble_enabled());
    EXPECT_FALSE(in.update());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(in.update());
    EXPECT_EQ(r.keys(true), strings{"hold 0 30 m0 r0"});
}

// ---- the receiver stack -----------------------------------------------------------------------------

TEST(input_stack, ascendingPriorityWithTheNewestOnTopAmongEquals) {
    cinput in;
    input_recorder a, b, c, d;
    EXPECT_EQ(in.top(), cinput::null_receiver());
    in.push_receiver(&a, 5);
    in.push_receiver(&b, 1);
    EXPECT_TRUE(in.is_top(&a));
    in.push_receiver(&c, 5);
    EXPECT_TRUE(in.is_top(&c)); // the later of two equals
    in.push_receiver(&d, 0);
    EXPECT_TRUE(in.is_top(&c));
    // Four pushed receivers plus the null receiver, which stays at the bottom. From the bottom up
    // the order is now null, d (0), b (1), a (5), c (5).
    EXPECT_EQ(in.receiver_count(), 5u);
    in.remove_receiver(&b); // not on top: quietly
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(in.receiver_count(), 4u);
    in.remove_receiver(&b); // not there: nothing
    // The null receiver cannot be removed, so top() has something to return even when every other
    // receiver is gone.
    in.remove_receiver(cinput::null_receiver());
    EXPECT_EQ(in.receiver_count(), 4u);
    in.remove_receiver(&c);
    EXPECT_TRUE(in.is_top(&a));
    in.remove_receiver(&a);
    EXPECT_TRUE(in.is_top(&d));
    in.remove_receiver(&d);
    EXPECT_EQ(in.top(), cinput::null_receiver());
}

TEST_F(events, pushReleasesHeldKeysAtTheOldTopNowAndAgainNextUpdate) {
    in.bind(30, 5);
    in.press(30);
    in.press(key_lshift);
    in.update();
    r.clear();
    input_recorder upper;
    // Equal priority puts the new receiver above r. The held keys are released at r, which is
    // losing the input, so that it is not left believing they are down.
    in.push_receiver(&upper, 0);
    EXPECT_EQ(r.keys(), (strings{"up 5 30 m9 r0", "up 0 42 m9 r0"}));
    EXPECT_EQ(r.count(ev::axes), 1u);
    // A push tells the old top neither that it was activated nor that it was deactivated; removal
    // below does send these events.
    EXPECT_EQ(r.count(ev::activate) + r.count(ev::deactivate), 0u);
    in.update(); // the release again, now at the new top; then the holds, there too
    EXPECT_EQ(upper.keys(true),
              (strings{"up 5 30 m9 r0", "up 0 42 m9 r0", "hold 5 30 m1 r0", "hold 0 42 m1 r0"}));
    const ev* axes = upper.last(ev::axes);
    ASSERT_NE(axes, nullptr);
    for (float f : axes->f)
        EXPECT_EQ(f, 0.0f);
    EXPECT_TRUE(in.is_down(30)); // released, not forgotten

    // Removing the top: key-ups there, then it is told, then the one below.
    upper.clear();
    r.clear();
    in.remove_receiver(&upper);
    // Releases on removal carry the live modifiers, m1 for the held Shift, unlike the m9 of the
    // forced ones above.
    EXPECT_EQ(upper.keys(), (strings{"up 5 30 m1 r0", "up 0 42 m1 r0"}));
    // Two key-ups and the deactivation make at least three events; the check also guards the index
    // on the next line.
    ASSERT_GE(upper.size(), 3u);
    EXPECT_EQ(upper[upper.size() - 1].kind, ev::deactivate);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, ev::activate);
}

TEST_F(events, releaseAllSendsForcedReleases) {
    in.press(30);
    in.press(267);
    in.update();
    r.clear();
    in.release_all(false);
    // No modifier key is held here, so the 9 is a fixed value carried by forced releases and not
    // the live modifier state.
    EXPECT_EQ(r.keys(), (strings{"up 0 30 m9 r0", "up 0 267 m9 r0"}));
    EXPECT_TRUE(in.is_down(30));
    // With true the key states are cleared too; the call with false above sent the releases but
    // left both keys down.
    in.release_all(true);
    EXPECT_FALSE(in.is_down(30));
    EXPECT_FALSE(in.is_down(267));
    r.clear();
    // Only a request: the releases are sent by the next update. With no key held there are no
    // key-ups, but the axes event still comes once.
    in.request_release_all();
    in.update();
    EXPECT_EQ(r.keys(), strings{}); // nothing is held any more
    EXPECT_EQ(r.count(ev::axes), 1u);
}

// Every code can be held at once; the actions still held are never released.
TEST_F(events, releaseActionsSkipsEveryHeldAction) {
    // Each key gets an action of its own, 1001 to 1287, so that pressing them all makes every one
    // of these actions held.
    for (uint32_t key = 1; key < input_key_count; ++key) {
        in.bind(key, 1000 + key);
        in.press(key);
    }
    in.update();
    r.clear();
    std::vector<uint32_t> list;
    for (uint32_t key = 1; key < input_key_count; ++key)
        list.push_back(1000 + key);
    list.push_back(5);
    list.push_back(1000); // key 0 is never held
    // Of the 289 listed actions only 5 and 1000 are not held, so they alone get a key-up. It has
    // key 0, as no key stands behind it, and the caller's modifiers, 77. The axes event comes
    // first.
    in.release_actions(uint32_t(list.size()), 77, list.data());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, ev::axes);
    EXPECT_EQ(r.keys(), (strings{"up 5 0 m77 r0", "up 1000 0 m77 r0"}));
    r.clear();
    // With a count of 0 the list brings no key-ups, but the axes event is sent all the same.
    in.release_actions(0, 77, list.data());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, ev::axes);
}

// ---- rumble -------------------------------------------------------------------------------------------

TEST(input_rumble, motorsFromTestScaleAndTheStrongerRequest) {
    scripted_input in;
    // Neither value can be a motor strength, so a result that was not written would show.
    float l = -1, r = -1;
    in.set_rumble_a(0.2f, 0.9f);
    in.set_rumble_b(0.5f, 0.1f);
    in.set_rumble_scale(0.5f);
    EXPECT_FLOAT_EQ(in.rumble_scale(), 0.5f);
    // Each motor takes the larger of the two requests, times the scale: left 0.5 * 0.5 = 0.25,
    // right 0.9 * 0.5 = 0.45.
    in.motors();
    in.rumble_output(&l, &r);
    EXPECT_FLOAT_EQ(l, 0.25f);
    EXPECT_FLOAT_EQ(r, 0.45f);
    in.disable_rumble();
    in.motors();
    in.rumble_output(&l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    in.set_rumble_test(true); // on whatever the switch says
    in.motors();
    in.rumble_output(&l, &r);
    EXPECT_FLOAT_EQ(l, 0.5f);
    // The requests would give 0.45 here, so 0.5 shows that test mode takes their place.
    EXPECT_FLOAT_EQ(r, 0.5f);

    in.pause_rumble(true);
    EXPECT_FALSE(in.rumble_enabled());
    EXPECT_TRUE(in.rumble_paused());
    // Ending the pause also turns the switch on; pausing had turned it off.
    in.pause_rumble(false);
    EXPECT_TRUE(in.rumble_enabled());
    EXPECT_FALSE(in.rumble_paused());
}

TEST(input_rumble, motorSpeedsAreTruncatedAndClamped) {
    EXPECT_EQ(motor_speed(0.0f), 0);
    EXPECT_EQ(motor_speed(-0.5f), 0);
    // 0.5 * 65535 is 32767.5, and the fraction is cut off, not rounded.
    EXPECT_EQ(motor_speed(0.5f), 32767);
    EXPECT_EQ(motor_speed(1.0f), 65535);
    EXPECT_EQ(motor_speed(2.0f), 65535);
    EXPECT_EQ(motor_speed(1e-6f), 0);
    // NaN has to be caught before the conversion, since turning it into an integer is undefined in
    // C++.
    EXPECT_EQ(motor_speed(std::nanf("")), 0);
}

// ---- pads -------------------------------------------------------------------------------------------

struct curve_case {
    int32_t value, dead_zone;
    float want;
};
class pad_curve : public ::testing::TestWithParam<curve_case> {};
TEST_P(pad_curve, deadZoneThenScaledAndClamped) {
    // The tolerance is below the smallest step tested: one unit past the dead zone gives about
    // 0.00004, which still has to differ from 0.
    EXPECT_NEAR(pad_axis_curve(GetParam().value, GetParam().dead_zone), GetParam().want, 1e-5f);
}
// The dead zone is taken off the magnitude, the rest divided by the range left (32767 - 7849 =
// 24918) and multiplied by 1.010101, then clamped. The factor gives full deflection at about 99
// percent of the range: 32600 with 8689 comes to 23911 / 24078 * 1.010101, about 1.003, and is cut
// to 1. The output starts from 0 at the edge, without a jump.
INSTANTIATE_TEST_SUITE_P(table, pad_curve,
                         ::testing::Values(curve_case{0, 7849, 0.0f}, curve_case{7849, 7849, 0.0f},
                                           curve_case{-7849, 7849, 0.0f},
                                           curve_case{7850, 7849, 1.0f / 24918.0f * 1.010101f},
                                           curve_case{20000, 7849, 12151.0f / 24918.0f * 1.010101f},
                                           curve_case{-20000, 7849, -12151.0f / 24918.0f * 1.010101f},
                                           curve_case{32767, 7849, 1.0f}, curve_case{-32768, 7849, -1.0f},
                                           curve_case{8689, 8689, 0.0f},
                                           curve_case{-8690, 8689, -1.0f / 24078.0f * 1.010101f},
                                           curve_case{32600, 8689, 1.0f},
                                           curve_case{32000, 8689, 23311.0f / 24078.0f * 1.010101f}));

// ---- the window record --------------------------------------------------------------------------------

TEST(window_scale, renderSizeIsTheWindowSizeTimesTheScaleRoot) {
    // The test changes two globals that other code in the process uses, so both are saved here and
    // put back at the end.
    main_window_record saved = g_engine.window;
    crender* saved_render = g_render;
    crender front;
    g_render = &front;
    // The scale applies to the area, so each side takes its square root: 0.25 gives 0.5, and 1920
    // by 1080 becomes 960 by 540.
    front.resolution_scale = 0.25f;
    g_engine.window.windowed = 1;
    g_engine.window.window_width = 1920;
    g_engine.window.window_height = 1080;
    window_apply_scale();
    EXPECT_EQ(g_engine.window.width, 960u);
    EXPECT_EQ(g_engine.window.height, 540u);
    EXPECT_FLOAT_EQ(g_engine.window.render_scale_root, 0.5f);
    EXPECT_FLOAT_EQ(g_engine.window.horizontal_scale, 1.0f);
    // The size is worked out from window_width and window_height, which the call leaves alone, and
    // not from the previous result.
    window_apply_scale(); // again: the same, never compounded
    EXPECT_EQ(g_engine.window.width, 960u);
    EXPECT_EQ(g_engine.window.height, 540u);
    front.resolution_scale = 0.3f; // truncated toward zero
    window_apply_scale();
    // 1920 * sqrt(0.3) is about 1051.6, which gives 1051.
    EXPECT_EQ(g_engine.window.width, uint32_t(1920 * std::sqrt(0.3f)));
    // Full screen: the aspect is the renderer's, the horizontal scale the ratio of the two.
    g_engine.window.windowed = 0;
    g_engine.window.default_aspect = 4.0f / 3.0f;
    front.resolution_scale = 1.0f;
    window_apply_scale();
    EXPECT_FLOAT_EQ(g_engine.window.current_aspect, 4.0f / 3.0f);
    // A 16:9 window shown with a 4:3 aspect gives 1.778 / 1.333, again about 1.333.
    EXPECT_FLOAT_EQ(g_engine.window.horizontal_scale, (1920.0f / 1080.0f) / (4.0f / 3.0f));
    g_render = nullptr; // no renderer yet: scale 1
    window_apply_scale();
    EXPECT_EQ(g_engine.window.width, 1920u);
    // front is a local, so g_render must not point to it once the test returns.
    g_render = saved_render;
    g_engine.window = saved;
}

} // namespace

namespace {

// The object's shutdown runs before the pointer is cleared and the object deleted.
struct ending_input : cinput {
    // Must point to a live vector before an object of this type is shut down or destroyed, as both
    // write through it unchecked.
    static inline std::vector<std::string>* steps = nullptr;
    ending_input() : cinput(input_settings{}) {}
    // Reads g_input during destruction, so the recorded text tells whether the pointer was cleared
    // before the delete or after it.
    ~ending_input() override { steps->push_back(g_input ? "deleted while set" : "deleted"); }
    // Replaces the base shutdown, and records whether g_input still referred to this object when
    // it was called.
    void shutdown() override { steps->push_back(g_input == this ? "shutdown" : "shutdown unset"); }
};

TEST(input_lifetime, destroyShutsTheObjectDownClearsThePointerAndDeletesIt) {
    std::vector<std::string> steps;
    ending_input::steps = &steps;
    cinput* saved = g_input;
    // With the pointer null, input_destroy() has to return without recording a step.
    g_input = nullptr;
    input_destroy();
    EXPECT_TRUE(steps.empty()) << "nothing without an object";
    g_input = new ending_input;
    input_destroy();
    EXPECT_EQ(g_input, nullptr);
    // The exact texts prove the order: "shutdown" needs the pointer still set, and "deleted" needs
    // it already null.
    EXPECT_EQ(steps, (std::vector<std::string>{"shutdown", "deleted"}));
    g_input = saved;
}

} // namespace
