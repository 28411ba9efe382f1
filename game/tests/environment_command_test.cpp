// The "environment" console line as it reaches the game object's environment manager: the fields of
// the line, the names it finds and the status it tells.
#include "core/console/console.h"
#include "engine/shell/cengine.h"
#include "game/level/environment/environment_records.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

namespace {

// Runs console lines against its own game with three known presets. The engine's game pointer and
// clock are global, so both are saved when the fixture is built and put back after the test.
struct environment_fixture : ::testing::Test {
    cgame game;
    igame_session* saved_game = g_engine.game;
    uint32_t saved_ms = g_engine.timer.game_ms;
    void SetUp() override {
        environment_manager* m = game.records.environments;
        ASSERT_NE(m, nullptr);
        for (const char* n : {"dawn", "storm front", "noon"}) {
            environment_desc* d = environment_desc::create();
            ASSERT_NE(d, nullptr);
            d->name = n;
            // Filed under the bucket computed from its own name, so that a lookup by name can
            // reach it. The pointer built in place takes the reference that keeps the description
            // alive.
            m->library.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
        g_engine.game = &game;
        // A fixed, nonzero clock lets a test tell a blend start that was set from one left at 0.
        g_engine.timer.game_ms = 5000;
    }
    // Runs before the game member is destroyed, so the engine does not keep a pointer to a dead
    // game.
    void TearDown() override {
        g_engine.game = saved_game;
        g_engine.timer.game_ms = saved_ms;
    }
    // The console line works on the first of the manager's states.
    environment_state& state() { return game.records.environments->states[0]; }
};

struct line_case {
    const char* line;
    const char* pending; // null: nothing pending
    uint32_t pending_ms;
    const char* shown; // the target name after the line (null: unset)
};
class environment_line : public environment_fixture, public ::testing::WithParamInterface<line_case> {};

TEST_P(environment_line, blendsOverItsTimeOrForcesAndRefusesUnknownNames) {
    const line_case& c = GetParam();
    test_support::log_recorder log;
    console::instance()->execute_line(c.line);
    environment_state& s = state();
    EXPECT_EQ(bool(s.pending), c.pending != nullptr) << c.line;
    // A failed EXPECT does not stop the test, so the pointer is checked again before it is
    // followed.
    if (c.pending && s.pending) {
        EXPECT_STREQ(s.pending->name.c_str(), c.pending) << c.line;
    }
    EXPECT_EQ(s.pending_ms, c.pending_ms) << c.line;
    // An unset name gives a null c_str(), and EXPECT_STREQ matches null with nothing but null. A
    // name set to empty text would therefore fail here.
    EXPECT_STREQ(s.target_name.c_str(), c.shown) << c.line;
    // A name that was found ends up either pending or shown. With neither, the lookup failed and
    // the message must be in the log.
    const bool known = c.pending || c.shown;
    EXPECT_EQ(log.contains("not found."), !known) << c.line;
    if (c.shown) {
        EXPECT_EQ(s.blend_start, 5000u);
    }
}

// The fields are name, seconds and force. Without seconds the blend takes 10 s, hence 10000 ms,
// while 2.5 gives 2500. A nonzero force shows the preset at once and leaves nothing pending.
// Spaces before a comma belong to the name, so "dawn " is unknown. Numbers too large for their
// type still count as given: the huge force value forces. Negative seconds become 0 ms.
INSTANTIATE_TEST_SUITE_P(
    game, environment_line,
    ::testing::Values(line_case{"environment dawn", "dawn", 10000, nullptr},
                      line_case{"environment dawn,2.5", "dawn", 2500, nullptr},
                      line_case{"environment dawn, 2.5, 1", nullptr, 0, "dawn"},
                      line_case{"environment dawn, 2.5, 0", "dawn", 2500, nullptr},
                      // A trailing empty field is no field; an empty one reads as 0.
                      line_case{"environment dawn, 2.5,", "dawn", 2500, nullptr},
                      line_case{"environment dawn,,1", nullptr, 0, "dawn"},
                      // The line arrives lower-cased; the name keeps its spaces.
                      line_case{"environment Storm Front, 1", "storm front", 1000, nullptr},
                      line_case{"environment storm, 1", nullptr, 0, nullptr},
                      line_case{"environment dawn , 2", nullptr, 0, nullptr},
                      line_case{"environment , 3, 1", nullptr, 0, nullptr},
                      line_case{"environment dawn, 1e39, 99999999999999999999", nullptr, 0, "dawn"},
                      line_case{"environment dawn, -3", "dawn", 0, nullptr}),
    [](const ::testing::TestParamInfo<line_case>& i) { return "line" + std::to_string(i.index); });

TEST_F(environment_fixture, anUnknownNameIsNamedInTheMessage) {
    test_support::log_recorder log;
    console::instance()->execute_line("environment fog bank, 2");
    EXPECT_TRUE(log.has_line("!G environment 'fog bank' not found."));
    // A missing game must end in the same message as a missing name, not in a null access.
    // TearDown puts the saved pointer back.
    g_engine.game = nullptr; // no game: no presets either
    log.clear();
    console::instance()->execute_line("environment dawn");
    EXPECT_TRUE(log.has_line("!G environment 'dawn' not found."));
}

TEST_F(environment_fixture, withoutArgumentTheLineTellsBothNamesAndTheBlendFactor) {
    test_support::log_recorder log;
    console::instance()->execute_line("environment");
    EXPECT_TRUE(log.has_line("- environment ")) << "nothing shown yet: an empty status";
    console::instance()->execute_line("environment noon, 0, 1");
    // A queued blend does not touch the names until a blend step takes it, so the status below
    // shows noon twice and no dawn.
    console::instance()->execute_line("environment dawn, 4");
    // Set by hand because no blend step runs here. The status prints it with three decimals.
    state().weight = 0.25f;
    log.clear();
    console::instance()->execute_line("environment");
    EXPECT_TRUE(log.has_line("- environment 'noon'/'noon' : 0.250"));
}

TEST_F(environment_fixture, afterAResetTheStatusIsEmptyAgain) {
    test_support::log_recorder log;
    console::instance()->execute_line("environment noon, 0, 1");
    console::instance()->execute_line("environment dawn, 4");
    state().weight = 0.5f;
    // At this point both names, the weight and a pending blend are set, so the checks below would
    // notice any of them surviving the reset.
    state().reset();
    log.clear();
    console::instance()->execute_line("environment");
    EXPECT_TRUE(log.has_line("- environment ")) << "no names and no factor";
    EXPECT_FALSE(state().pending);
    EXPECT_EQ(state().weight, 0.0f);
}

} // namespace
