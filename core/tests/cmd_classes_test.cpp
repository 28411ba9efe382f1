/*
 * Runs console commands the way a user would: a test builds a command object bound to a local
 * variable, sends a text line through the process-wide console, then checks both the variable and
 * the lines that reached the log. A command can be found by name while its object lives, so most
 * tests keep theirs on the stack and leave nothing behind. The CONSOLE_VAR variables at the top
 * last for the whole process instead, so a test that changes them has to put their defaults back.
 * The small helpers turn log output, tips and status into standard strings and vectors that can be
 * compared whole.
 */
#include "core/console/cmd_base.h"
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

// A static initialiser of this file that runs before the declaration below: it must already see
// the default, while the console does not know the command yet.
extern console_var<float> t_cv_early;
// Dynamic initialisers of one source file run in the order of their definitions, so this line and
// the next must stay above the CONSOLE_VAR line. Reading 2.5 at this point works only if the
// variable got its value before any dynamic initialiser ran.
const float t_cv_early_seen = t_cv_early.get();
const bool t_cv_early_registered = console::instance()->find("t_cv_early") != nullptr;

// The arguments after the name are default, lower bound, upper bound, flags and description; the
// bool form below takes no bounds.
CONSOLE_VAR(float, t_cv_early, 2.5f, 0.5f, 5.0f, cmd_var_saved, "test: read before its declaration");
CONSOLE_VAR(int32_t, t_cv_int, 3, -4, 4, cmd_var, "test: a bounded integer");
CONSOLE_VAR(bool, t_cv_flag, true, cmd_var, "test: an on/off switch");

namespace {

using recorder = test_support::log_recorder;

// Runs one line and returns what the log got for it, the "^" echo left out.
std::vector<std::string> run(const std::string& line) {
    // The recorder has to be in place before the line is executed, as the result is read from what
    // it collected.
    recorder log;
    console::instance()->execute_line(line.c_str());
    std::vector<std::string> out;
    // An empty line is kept, so a command that logs one does not pass for silent.
    for (const auto& l : log.lines())
        if (l.empty() || l[0] != '^') out.push_back(l);
    return out;
}

// Builds the two lines the log gets for a refused argument, in order: the error with the command's
// name, then the command's own info text.
std::vector<std::string> refused(const char* name, const char* info) {
    return {std::string("~ invalid syntax in call to '") + name + "'",
            std::string("~ valid arguments: ") + info};
}

// Copies the tips into standard strings before the list is freed, so the result does not depend on
// the list. It also checks for every caller that the returned count matches the list's size.
std::vector<std::pair<std::string, std::string>> tips_of(const cmd_base& c) {
    u_vector<str_pair> tips;
    const uint32_t n = c.fill_tips(tips);
    EXPECT_EQ(n, tips.size());
    std::vector<std::pair<std::string, std::string>> out;
    for (const str_pair& p : tips)
        out.emplace_back(p.first.c_str(), p.second.c_str());
    tips.free();
    return out;
}

// The command writes into a caller's buffer of cmd_text_size characters; the return value is a
// string copy, so the local buffer may go.
std::string status_of(const cmd_base& c) {
    char buf[cmd_text_size];
    c.status(buf);
    return buf;
}

// ---- cmd_integer ------------------------------------------------------------------------------

struct integer_case {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters, digits or underscores.
    const char* name;
    const char* arg;
    int32_t min, max;
    bool accepted;
    int32_t stored; // the value afterwards (the start value 1 when refused)
};

class cmd_integer_table : public ::testing::TestWithParam<integer_case> {};

// The start value 1 lies inside the bounds of every row and no accepted row stores 1. A refused
// line therefore shows as an untouched 1, and an accepted line cannot pass by doing nothing.
TEST_P(cmd_integer_table, shouldStoreInRangeValuesAndRefuseTheRest) {
    const integer_case& k = GetParam();
    int32_t value = 1;
    cmd_integer cmd("t_int", &value, k.min, k.max, cmd_var);
    const auto lines = run(std::string("t_int ") + k.arg);
    EXPECT_EQ(value, k.stored);
    if (k.accepted) {
        EXPECT_TRUE(lines.empty());
    } else {
        // The expected text comes from the command itself, so this checks that a refusal quotes
        // info(); the wording is pinned down in the next test.
        char info[cmd_text_size];
        cmd.info(info);
        EXPECT_EQ(lines, refused("t_int", info));
    }
}

// The row 4294967298 is 2^32 + 2: cut to 32 bits it would read 2 and be accepted in [0,3]. The row
// with 23 nines does not fit 64 bits either and must still count as below -16.
INSTANTIATE_TEST_SUITE_P(
    cases, cmd_integer_table,
    ::testing::Values(integer_case{"inRange", "2", 0, 3, true, 2},
                      integer_case{"aboveMax", "4", 0, 3, false, 1},
                      integer_case{"belowMin", "-1", 0, 3, false, 1},
                      integer_case{"trailingTextIgnored", "2x", 0, 3, true, 2},
                      // A text that is no number reads 0: accepted only where 0 is in range.
                      integer_case{"notANumberWithZeroInRange", "abc", 0, 3, true, 0},
                      integer_case{"notANumberWithoutZero", "abc", 1, 3, false, 1},
                      integer_case{"negativeBound", "-16", -16, 16, true, -16},
                      integer_case{"pastNegativeBound", "-17", -16, 16, false, 1},
                      // Beyond 32 bits must not wrap into the range.
                      integer_case{"hugeDoesNotWrap", "4294967298", 0, 3, false, 1},
                      integer_case{"hugeNegative", "-99999999999999999999999", -16, 16, false, 1}),
    [](const ::testing::TestParamInfo<integer_case>& i) { return std::string(i.param.name); });

TEST(cmd_integer, shouldDescribeItselfAndListEveryValueAsATip) {
    int32_t value = 3;
    cmd_integer cmd("t_int_info", &value, 0, 3, cmd_var);
    // The status is the bare value as text, without the name.
    EXPECT_EQ(status_of(cmd), "3");
    char info[cmd_text_size];
    cmd.info(info);
    EXPECT_STREQ(info, "integer value in range [0,3]");
    using tips = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tips_of(cmd), (tips{{"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}}));
    // Captions count from 0 whatever the bounds.
    cmd.min = -2;
    // The bounds are plain members that are read at each call, so the same object now lists the
    // new range.
    cmd.max = 0;
    // Each pair is the value and its caption, and the caption is the value minus the minimum: 0 -
    // (-2) gives "2" for the last one.
    EXPECT_EQ(tips_of(cmd), (tips{{"-2", "0"}, {"-1", "1"}, {"0", "2"}}));
    EXPECT_EQ(cmd.get_min(), -2);
    EXPECT_EQ(cmd.get_max(), 0);
}

// ---- cmd_float --------------------------------------------------------------------------------

struct float_case {
    const char* name;
    const char* arg;
    bool accepted;
    float stored; // start value 60
};

class cmd_float_table : public ::testing::TestWithParam<float_case> {};

TEST_P(cmd_float_table, shouldAcceptAThousandthBeyondEachBound) {
    const float_case& k = GetParam();
    float value = 60.0f;
    cmd_float cmd("t_flt", &value, 45.0f, 90.0f, cmd_var);
    const auto lines = run(std::string("t_flt ") + k.arg);
    // Exact comparison works here because the parsed text and the literal in the table round to
    // the same float.
    EXPECT_EQ(value, k.stored);
    if (k.accepted)
        EXPECT_TRUE(lines.empty());
    else
        EXPECT_EQ(lines, refused("t_flt", "float value in range [45.000,90.000]"));
}

// "abc" is refused because it reads 0, which is below 45. NaN needs its own row: every ordered
// comparison with it is false, so a check that only asks "below min or above max" would let it in.
INSTANTIATE_TEST_SUITE_P(cases, cmd_float_table,
                         ::testing::Values(float_case{"inRange", "50.5", true, 50.5f},
                                           float_case{"justAboveMaxKeptUnchanged", "90.0005", true, 90.0005f},
                                           float_case{"pastTheSlack", "90.002", false, 60.0f},
                                           float_case{"justBelowMin", "44.9995", true, 44.9995f},
                                           float_case{"belowMin", "44.99", false, 60.0f},
                                           float_case{"notANumberReadsZero", "abc", false, 60.0f},
                                           float_case{"nanRefused", "nan", false, 60.0f},
                                           float_case{"infinityRefused", "inf", false, 60.0f}),
                         [](const ::testing::TestParamInfo<float_case>& i) {
                             return std::string(i.param.name);
                         });

// Trimming stops at the decimal point, so 90 prints as "90." and not as "90".
TEST(cmd_float, shouldTrimTrailingZerosButKeepThePoint) {
    float value = 90.0f;
    cmd_float cmd("t_flt_status", &value, 45.0f, 90.0f, cmd_var);
    EXPECT_EQ(status_of(cmd), "90.");
    // Written straight to the variable and far below the minimum of 45: the status shows what is
    // stored and does not check the range.
    value = 0.0001f;
    EXPECT_EQ(status_of(cmd), "0.0001");
    value = 47.25f;
    EXPECT_EQ(status_of(cmd), "47.25");
}

// The name flt_min stands for -FLT_MAX here, not for the C constant FLT_MIN, which is the smallest
// positive normal float. Ordinary bounds print with three decimals.
TEST(cmd_float, shouldNameTheExtremeFloatsInItsInfo) {
    float value = 0.0f;
    cmd_float open("t_flt_open", &value, -FLT_MAX, FLT_MAX, cmd_var);
    cmd_float half("t_flt_half", &value, 0.5f, FLT_MAX, cmd_var);
    char info[cmd_text_size];
    open.info(info);
    EXPECT_STREQ(info, "float value in range [flt_min,flt_max]");
    half.info(info);
    EXPECT_STREQ(info, "float value in range [0.500,flt_max]");
}

// The step is (90 - 45) / 20 = 2.25, so twenty steps give 21 values with both ends included, and
// the second is 47.25.
TEST(cmd_float, shouldListTwentyStepsOfTheRangeAsTips) {
    float value = 45.0f;
    cmd_float cmd("t_flt_tips", &value, 45.0f, 90.0f, cmd_var);
    const auto tips = tips_of(cmd);
    ASSERT_EQ(tips.size(), 21u); // 2.25 steps land on 90 exactly
    EXPECT_EQ(tips.front(), (std::pair<std::string, std::string>{"45.", "0"}));
    EXPECT_EQ(tips[1], (std::pair<std::string, std::string>{"47.25", "1"}));
    EXPECT_EQ(tips.back(), (std::pair<std::string, std::string>{"90.", "20"}));
    // A range of zero width lists its single value once.
    cmd.min = cmd.max = 7.5f;
    // With equal bounds the step is 0, so a loop that only waits for the value to pass the maximum
    // would never end.
    EXPECT_EQ(tips_of(cmd), (std::vector<std::pair<std::string, std::string>>{{"7.5", "0"}}));
    // Bounds so wide that a step cannot move the value still end.
    cmd.min = -FLT_MAX;
    cmd.max = FLT_MAX;
    // The width of this range overflows a float to infinity, so the exact number of tips is left
    // open and only the upper limit is checked.
    EXPECT_LE(tips_of(cmd).size(), 21u);
}

// ---- cmd_on_off and cmd_on_off_mask -----------------------------------------------------------

TEST(cmd_on_off, shouldTakeOnlyTheExactWords) {
    uint8_t byte = 0;
    // Both commands drive the same byte and differ in cmd_lower_case alone. "On" is refused by the
    // first and accepted by the second, which shows that the folding comes from that flag.
    cmd_on_off plain("t_onoff", &byte, cmd_enabled);
    cmd_on_off lowered("t_onoff_lc", &byte, cmd_enabled | cmd_lower_case);
    const auto bad = refused("t_onoff", "'on/off' or '1/0'");
    EXPECT_EQ(run("t_onoff On"), bad);
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(run("t_onoff_lc On").empty());
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(status_of(plain), "on");
    EXPECT_TRUE(run("t_onoff 0").empty());
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(run("t_onoff 1").empty());
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(run("t_onoff yes"), bad);
    // Numbers other than 0 and 1 are refused as well, and the byte keeps the 1 set before.
    EXPECT_EQ(run("t_onoff 2"), bad);
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(run("t_onoff off").empty());
    EXPECT_EQ(status_of(plain), "off");
    // Without an argument the console shows the state.
    EXPECT_EQ(run("t_onoff"), std::vector<std::string>{"- t_onoff off"});
    using tips = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(tips_of(plain), (tips{{"off", "$off"}, {"on", "$on"}}));
    // Starts at -1, which the switch never yields, so the 0 below must have been written by
    // int_value().
    int32_t v = -1;
    ASSERT_TRUE(plain.int_value(&v));
    EXPECT_EQ(v, 0);
}

TEST(cmd_on_off_mask, shouldSetClearAndTestItsOwnMasks) {
    // Switching on ORs in 9, switching off clears 8, and the state is read from bit 8. From 0x100
    // that gives 0x109, then 0x101; the unrelated bit 0x100 survives both.
    uint32_t word = 0x100;
    cmd_on_off_mask page("t_mask", &word, 8, 9, 8, cmd_var);
    EXPECT_TRUE(run("t_mask on").empty());
    EXPECT_EQ(word, 0x109u);
    EXPECT_EQ(status_of(page), "on");
    EXPECT_TRUE(run("t_mask off").empty());
    EXPECT_EQ(word, 0x101u); // the master bit stays
    EXPECT_EQ(status_of(page), "off");
    // The word changes without the command's help, and the status follows: it is worked out from
    // the word each time, not remembered.
    word |= 8;
    EXPECT_EQ(status_of(page), "on");
    EXPECT_EQ(run("t_mask maybe"), refused("t_mask", "'on/off' or '1/0'"));
    EXPECT_EQ(word, 0x109u);
    // The value reported is 1 for "on", not the masked bit 8.
    EXPECT_EQ(console::instance()->value_of("t_mask"), 1);
}

// ---- cmd_string, no-argument commands, save ---------------------------------------------------

TEST(cmd_string, shouldHoldTheArgumentAsASharedString) {
    cmd_string name("t_name", "player", cmd_enabled | cmd_save);
    EXPECT_EQ(status_of(name), "player");
    // The whole rest of the line is the argument, so the blank and the capitals are kept.
    EXPECT_TRUE(run("t_name Someone Else").empty());
    EXPECT_STREQ(name.get().c_str(), "Someone Else");
    EXPECT_EQ(run("t_name"), std::vector<std::string>{"- t_name Someone Else"});
}

// A global, because the lambda that counts here captures nothing.
int g_noarg_runs = 0;

TEST(cmd_base, shouldSaveOnlyMarkedCommandsWithAStatusInNameOrder) {
    int32_t b_value = 2, unsaved = 5;
    float a_value = 0.5f;
    uint8_t empty_flag = 1;
    // Created before t_save_a on purpose: the saved text must follow the names, not the order of
    // registration.
    cmd_integer b("t_save_b", &b_value, 0, 9, cmd_var_saved);
    cmd_float a("t_save_a", &a_value, 0.0f, 1.0f, cmd_var_saved);
    cmd_integer not_saved("t_save_c", &unsaved, 0, 9, cmd_var);
    cmd_string blank("t_save_d", "", cmd_enabled | cmd_save); // empty status: no line
    cmd_func noarg(
        "t_save_e", [](const char*) { ++g_noarg_runs; }, cmd_enabled | cmd_empty_args | cmd_save);
    cmd_on_off flag("t_save_f", &empty_flag, cmd_enabled | cmd_save);

    // The text covers the whole console, including saved variables such as t_cv_early, so the loop
    // below picks out just the lines that begin with this test's prefix.
    const std::string text = console::instance()->save_text();
    const size_t first = text.find("t_save_");
    ASSERT_NE(first, std::string::npos);
    std::string ours;
    // Each pass starts at a name, takes the line up to and including its "\r\n" and goes on behind
    // it. A line without that ending fails the test instead of looping.
    for (size_t at = first; (at = text.find("t_save_", at)) != std::string::npos;) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        ours += text.substr(at, end + 2 - at);
        at = end + 2;
    }
    // Three of the six commands remain: c lacks the save flag, d has an empty status and e takes
    // no arguments.
    EXPECT_EQ(ours, "t_save_a 0.5\r\nt_save_b 2\r\nt_save_f on\r\n");

    // A no-argument command runs with the empty argument and has no arguments to describe.
    EXPECT_TRUE(run("t_save_e").empty());
    // One run in all, so building the saved text did not call the function.
    EXPECT_EQ(g_noarg_runs, 1);
    char info[cmd_text_size];
    noarg.info(info);
    EXPECT_STREQ(info, "no arguments");
    EXPECT_TRUE(tips_of(noarg).empty());
}

TEST(cmd_base, shouldLeaveTheConsoleWhenDestroyed) {
    {
        int32_t v = 0;
        cmd_integer temp("t_scoped", &v, 0, 1, cmd_var);
        EXPECT_EQ(console::instance()->find("t_scoped"), &temp);
        EXPECT_EQ(console::instance()->find_int("t_scoped"), &temp);
        // The typed lookups return null for a command of another kind, even when the name exists.
        EXPECT_EQ(console::instance()->find_float("t_scoped"), nullptr);
    }
    EXPECT_EQ(console::instance()->find("t_scoped"), nullptr);
    EXPECT_EQ(run("t_scoped 1"), std::vector<std::string>{"~ Unknown command: t_scoped"});
}

// ---- console_var ------------------------------------------------------------------------------

TEST(console_var, holdsItsDefaultBeforeItsCommandRegisters) {
    // Both values were recorded during static initialisation; by the time a test runs, the command
    // is registered.
    EXPECT_EQ(t_cv_early_seen, 2.5f);
    EXPECT_FALSE(t_cv_early_registered);
    EXPECT_NE(console::instance()->find("t_cv_early"), nullptr);
}

TEST(console_var, registersItsCommandWithNameBoundsFlagsAndDescription) {
    console* c = console::instance();
    cmd_float* f = c->find_float("t_cv_early");
    // Must be fatal, since the pointer is dereferenced right after.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flags, cmd_var_saved);
    EXPECT_EQ(f->min, 0.5f);
    EXPECT_EQ(f->max, 5.0f);
    EXPECT_STREQ(f->description(), "test: read before its declaration");
    EXPECT_STREQ(t_cv_early.name(), "t_cv_early");

    cmd_base* i = c->find_int("t_cv_int");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(c->find_float("t_cv_int"), nullptr);
    char info[cmd_text_size];
    i->info(info);
    EXPECT_STREQ(info, "integer value in range [-4,4]");
    EXPECT_STREQ(i->description(), "test: a bounded integer");

    // An on/off command is found by the integer lookup too, there being no separate one for
    // switches in use here.
    cmd_base* b = c->find_int("t_cv_flag");
    ASSERT_NE(b, nullptr);
    b->info(info);
    EXPECT_STREQ(info, "'on/off' or '1/0'");
    EXPECT_EQ(b->flags, cmd_var);

    // Commands declared without one describe themselves as nothing.
    int32_t plain_value = 0;
    cmd_integer plain("t_cv_plain", &plain_value, 0, 1, cmd_var);
    EXPECT_STREQ(plain.description(), "");
}

// Each kind reads back what an accepted line set and keeps its value through a refused one; the
// value then returns to the default for the next test.
TEST(console_var, linesChangeTheValueTheModuleReads) {
    // 4.25 has an exact binary form, so the float comparisons and the saved text below match
    // without rounding.
    EXPECT_TRUE(run("t_cv_early 4.25").empty());
    EXPECT_EQ(t_cv_early.get(), 4.25f);
    const float as_float = t_cv_early; // the implicit read
    EXPECT_EQ(as_float, 4.25f);
    EXPECT_EQ(run("t_cv_early 6").size(), 2u); // the two syntax-error lines
    EXPECT_EQ(t_cv_early.get(), 4.25f);
    EXPECT_NE(console::instance()->save_text().find("t_cv_early 4.25\r\n"), std::string::npos);

    EXPECT_TRUE(run("t_cv_int -4").empty());
    EXPECT_EQ(t_cv_int.get(), -4);
    EXPECT_EQ(run("t_cv_int 5").size(), 2u);
    EXPECT_EQ(int32_t(t_cv_int), -4);

    // Capitals pass here, although t_onoff above refuses "On": that command has cmd_enabled alone,
    // this one cmd_var.
    EXPECT_TRUE(run("t_cv_flag OFF").empty()); // lower-cased by the console
    EXPECT_FALSE(t_cv_flag.get());
    EXPECT_EQ(run("t_cv_flag 2").size(), 2u);
    EXPECT_FALSE(t_cv_flag);
    EXPECT_EQ(console::instance()->value_of("t_cv_flag"), 0);

    // The three variables are shared by the whole process, so the defaults go back in through the
    // console, which also checks that each default is an accepted argument.
    EXPECT_TRUE(run("t_cv_early 2.5").empty());
    EXPECT_TRUE(run("t_cv_int 3").empty());
    EXPECT_TRUE(run("t_cv_flag on").empty());
    EXPECT_EQ(t_cv_early.default_value(), 2.5f);
    EXPECT_EQ(t_cv_int.default_value(), 3);
    EXPECT_TRUE(t_cv_flag.default_value());
}

TEST(console_var, valueOutlivesItsCommand) {
    // constinit makes the build fail if the variable ever needs a run-time constructor, which
    // early readers depend on. Declared this way it has no command until one is created below.
    constinit static console_var<float> scoped("t_cv_scoped", 1.0f, 0.0f, 2.0f, cmd_var, "test: scoped");
    {
        console_var_command<float> command(scoped);
        EXPECT_EQ(console::instance()->find("t_cv_scoped"), &command);
        EXPECT_TRUE(run("t_cv_scoped 1.5").empty());
    }
    EXPECT_EQ(console::instance()->find("t_cv_scoped"), nullptr);
    EXPECT_EQ(scoped.get(), 1.5f);
    EXPECT_EQ(run("t_cv_scoped 0.5"), std::vector<std::string>{"~ Unknown command: t_cv_scoped"});
    // With the command gone, the line above has no way to the variable, so 1.5 stays although 0.5
    // lies within the bounds.
    EXPECT_EQ(scoped.get(), 1.5f);
}

} // namespace
