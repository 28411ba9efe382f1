/*
 * Puts the one console instance through its text clean-up, line execution, command table, queue
 * and window. Test commands enter the console's table when constructed and leave it when
 * destroyed, and they note what reached them so a test can compare it afterwards. The window tests
 * attach fake services, a fake renderer and a fake clock, which record calls or answer from state
 * owned by the fixture and reached through global pointers. The console, its log and its line
 * history outlive a single test, so attaching and detaching follow a fixed order.
 */
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/console/font.h"
#include "testing/fake_clock.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using recorder = test_support::log_recorder;

// ---- normalisation ----------------------------------------------------------------------------

struct normalise_case {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string in;
    // Its length is also the expected return value, so a case states both results at once.
    std::string out;
};

class console_normalise_table : public ::testing::TestWithParam<normalise_case> {};

TEST_P(console_normalise_table, shouldNormaliseAsTheInterpreterReadsIt) {
    // Has to hold the 4095 characters of the "fullLine" result and the terminator.
    char out[console::line_size];
    const size_t n = console_normalise(GetParam().in.c_str(), out);
    EXPECT_EQ(std::string(out), GetParam().out);
    // The return value is the length after cutting and trimming, not that of the input: 6000
    // characters in give 4095.
    EXPECT_EQ(n, GetParam().out.size());
}

// The long cases fix the order of the steps. One blank and 5000 x are cut to a blank and 4094 x
// before the blank goes, leaving 4094. For 4094 x, two blanks and y, the blanks collapse to one,
// which becomes character 4095 and is then trimmed off as a trailing blank.
INSTANTIATE_TEST_SUITE_P(
    cases, console_normalise_table,
    ::testing::Values(
        // Collapsed runs, tab as space, the text after ";" lost; the space before ";" stays in the
        // line (the argument loses it later).
        normalise_case{"mapLine", "  map   l01\tfoo ;quit", "map l01 foo "},
        normalise_case{"onlyBlanks", " \t \n  ", ""}, normalise_case{"onlySemicolon", ";", ""},
        normalise_case{"blankThenSemicolon", "  ; quit", ""}, normalise_case{"trailingSpace", "a b ", "a b"},
        normalise_case{"leadingSpace", " a", "a"}, normalise_case{"lineFeedsAreSpaces", "a\nb\n\nc", "a b c"},
        normalise_case{"carriageReturnStays", "a\r", "a\r"}, normalise_case{"semicolonInWord", "a;b", "a"},
        normalise_case{"fullLine", std::string(4095, 'x'), std::string(4095, 'x')},
        normalise_case{"overlongIsCut", std::string(6000, 'x'), std::string(4095, 'x')},
        // The blank at the front is dropped after the cut at 4095.
        normalise_case{"leadingSpaceOfFullLine", " " + std::string(5000, 'x'), std::string(4094, 'x')},
        // A space that the cut leaves last ends the line like any trailing space.
        normalise_case{"spaceAtTheCut", std::string(4094, 'x') + "  y", std::string(4094, 'x')}),
    [](const ::testing::TestParamInfo<normalise_case>& i) { return std::string(i.param.name); });

// ---- executing --------------------------------------------------------------------------------

// A command that records what it was called with.
struct recording_cmd : cmd_base {
    // The base class registers the command under n, so it can be found by the console for as long
    // as the object lives.
    recording_cmd(const char* n, uint8_t f) : cmd_base(n, f) {}
    // Stores a copy of the argument, so it can still be compared once the console has gone on to
    // other lines.
    void execute(const char* args) override { calls.emplace_back(args); }
    // Supplies the text shown for a line without an argument; for t_keep the log then reads "-
    // t_keep state".
    void status(char* buf) const override { snprintf(buf, cmd_text_size, "%s", "state"); }
    std::vector<std::string> calls;
};

// Compares whole lines, not parts of them, so an expected "qui" is not met by a message about
// "quit".
bool has(const std::vector<std::string>& lines, const std::string& s) {
    for (const auto& l : lines)
        if (l == s) return true;
    return false;
}

TEST(console_execute, shouldSplitTheWordAndTrimTheArgument) {
    recorder log;
    recording_cmd map("map", cmd_enabled);
    console::instance()->execute("%s", "  map   l01\tfoo ;quit");
    ASSERT_EQ(map.calls.size(), 1u);
    EXPECT_EQ(map.calls[0], "l01 foo");
    // The echo shows the normalised line, which keeps the blank before ";", while the command
    // above received its argument without it.
    EXPECT_TRUE(has(log.lines(), "^map l01 foo "));
    // This message would show that the text after ";" had been run as a line of its own.
    EXPECT_FALSE(has(log.lines(), "~ Unknown command: quit"));
}

TEST(console_execute, shouldIgnoreEmptyLinesWithoutAMessage) {
    // With cmd_empty_args a stray call without an argument would land in calls instead of turning
    // into a status line.
    recording_cmd cmd("t_empty", cmd_enabled | cmd_empty_args);
    recorder log;
    for (const char* line : {"", "   ", ";", " ; t_empty", "\t\n"})
        console::instance()->execute_line(line);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(cmd.calls.empty());
}

TEST(console_execute, shouldMatchNamesExactlyAndReportUnknownAndDisabled) {
    recording_cmd quit("quit", cmd_enabled | cmd_empty_args);
    // Lacks cmd_enabled, so the console must find it by name and still refuse to run it.
    recording_cmd off("t_disabled", cmd_empty_args);
    recorder log;
    console::instance()->execute("QUIT");
    // A prefix of a registered name must not be enough to run it.
    console::instance()->execute("qui");
    console::instance()->execute("t_disabled now");
    console::instance()->execute("quit");
    const auto lines = log.lines();
    EXPECT_TRUE(has(lines, "~ Unknown command: QUIT"));
    EXPECT_TRUE(has(lines, "~ Unknown command: qui"));
    EXPECT_TRUE(has(lines, "~ command disabled."));
    EXPECT_TRUE(off.calls.empty());
    ASSERT_EQ(quit.calls.size(), 1u);
    // A missing argument reaches the command as an empty string.
    EXPECT_EQ(quit.calls[0], "");
}

TEST(console_execute, shouldLowerCaseOnlyTheArgumentAndShowStatusWithoutOne) {
    recording_cmd lower("t_lower", cmd_enabled | cmd_lower_case);
    recording_cmd keep("t_keep", cmd_enabled);
    recorder log;
    console::instance()->execute("t_lower ON Off");
    console::instance()->execute("t_keep ON");
    console::instance()->execute("t_keep");
    // The trailing blanks are trimmed first, so this counts as a line without an argument, like
    // the one before.
    console::instance()->execute("t_keep   ");
    EXPECT_EQ(lower.calls, std::vector<std::string>{"on off"});
    EXPECT_EQ(keep.calls, std::vector<std::string>{"ON"});
    size_t status_lines = 0;
    // Adds 1 for an exact match; the two lines without an argument give the expected 2.
    for (const auto& l : log.lines())
        status_lines += l == "- t_keep state";
    EXPECT_EQ(status_lines, 2u);
}

TEST(console_execute, shouldInterpretAtMost4094CharactersAndKeepPercentSigns) {
    recording_cmd cmd("t_long", cmd_enabled);
    const std::string arg(4095 - 7, 'a'); // "t_long " + arg is 4095 characters
    console::instance()->execute_line(("t_long " + arg).c_str());
    ASSERT_EQ(cmd.calls.size(), 1u);
    // The argument has 4088 characters and 4087 arrive. Together with the 7 of "t_long " that
    // makes the 4094 that are interpreted.
    EXPECT_EQ(cmd.calls[0].size(), arg.size() - 1);
    // execute_line takes its text as it is, so the percent signs survive; execute below treats its
    // first argument as a format and turns "%d%%" with 5 into "5%".
    console::instance()->execute_line("t_long 100% %s");
    EXPECT_EQ(cmd.calls.back(), "100% %s");
    console::instance()->execute("t_long %d%%", 5);
    EXPECT_EQ(cmd.calls.back(), "5%");
}

// A command that runs a further line from inside its own execute.
struct nesting_cmd : cmd_base {
    nesting_cmd() : cmd_base("t_nest", cmd_enabled) {}
    void execute(const char* args) override {
        // Calls back into the console while the outer line is still running, so the execution lock
        // must let the same thread in again. The argument "0" ends the chain.
        if (strcmp(args, "0") != 0) console::instance()->execute("t_nest %d", atoi(args) - 1);
        ++depth;
    }
    // Counts finished calls, as it is raised after the inner line returns: "t_nest 5" runs for 5,
    // 4, 3, 2, 1 and 0, which makes 6.
    int depth = 0;
};

TEST(console_execute, shouldLetCommandsRunLinesThemselves) {
    nesting_cmd n;
    console::instance()->execute("t_nest 5");
    EXPECT_EQ(n.depth, 6);
}

TEST(console_table, shouldReplaceByNameAndRemoveOnlyItsOwnEntry) {
    recording_cmd first("t_same", cmd_enabled);
    {
        // A second command of the same name takes over the entry, although the first object is
        // still alive.
        recording_cmd second("t_same", cmd_enabled);
        EXPECT_EQ(console::instance()->find("t_same"), &second);
        // Removal has to compare the object as well as the name, or the destructor of a replaced
        // command would take its successor out of the table.
        console::instance()->remove(&first); // no longer its entry: nothing happens
        EXPECT_EQ(console::instance()->find("t_same"), &second);
    }
    // Destroying the second command empties the entry; the first one does not come back.
    EXPECT_EQ(console::instance()->find("t_same"), nullptr);
    EXPECT_EQ(console::instance()->status_of("t_same"), nullptr);
}

TEST(console_table, shouldListCommandsInByteOrder) {
    // Created out of order on purpose: by byte value "t_order_B" comes before "t_order_a", and
    // that before "t_order_b".
    recording_cmd b("t_order_b", cmd_enabled), a("t_order_a", cmd_enabled), upper("t_order_B", cmd_enabled);
    std::vector<std::string> names;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
    // through the void pointer.
    console::instance()->each(
        [](void* v, cmd_base* c) { static_cast<std::vector<std::string>*>(v)->push_back(c->name); }, &names);
    // Checks neighbours over the whole table, not just the three commands above. The strict
    // comparison rules out a name listed twice as well.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(strcmp(names[i - 1].c_str(), names[i].c_str()), 0);
    EXPECT_EQ(names.size(), console::instance()->command_count());
}

// ---- queue ------------------------------------------------------------------------------------

struct counting_cmd : cmd_base {
    counting_cmd() : cmd_base("t_count", cmd_enabled | cmd_empty_args) {}
    void execute(const char* args) override {
        ++count;
        sum += atoi(args);
    }
    std::atomic<int> count{0};
    // Catches what count alone would miss: one line lost and another run twice leave the count
    // right but change the sum.
    std::atomic<long> sum{0};
};

TEST(console_queue, shouldRunEveryLineQueuedFromSeveralThreads) {
    counting_cmd cmd;
    constexpr int threads = 4, per_thread = 500;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
        producers.emplace_back([&, t] {
            // Thread t sends the numbers from t * 500 to t * 500 + 499, so together the threads
            // send 0 to 1999 once each.
            for (int i = 0; i < per_thread; ++i)
                console::instance()->queue("t_count %d", t * per_thread + i);
            ++done;
        });
    // Drains the queue while the producers are still filling it, which is the overlap this test is
    // about.
    while (done.load() < threads)
        console::instance()->run_queue();
    for (auto& p : producers)
        p.join();
    // Picks up lines queued after the last pass of the loop had emptied the queue but before done
    // reached 4.
    console::instance()->run_queue();
    EXPECT_EQ(cmd.count.load(), threads * per_thread);
    const long n = threads * per_thread;
    // For n = 2000 the numbers 0 to 1999 add up to 2000 * 1999 / 2 = 1999000.
    EXPECT_EQ(cmd.sum.load(), n * (n - 1) / 2);
    EXPECT_EQ(console::instance()->queued(), 0u);
}

// Records whether two lines ever ran at the same time.
struct serial_cmd : cmd_base {
    serial_cmd() : cmd_base("t_serial", cmd_enabled | cmd_empty_args) {}
    void execute(const char*) override {
        // exchange returns the previous value, so a 1 here means that another thread is between
        // this line and the store below.
        if (inside.exchange(1)) overlaps.fetch_add(1);
        std::this_thread::yield(); // widens the window another thread could slip into
        ++runs;                    // plain: the execution lock is what keeps it exact
        inside.store(0);
    }
    std::atomic<int> inside{0}, overlaps{0};
    int runs = 0;
};

// The threads call execute directly instead of queueing, so it is the console that has to keep
// their lines apart.
TEST(console_execute, shouldRunOneLineAtATimeFromSeveralThreads) {
    serial_cmd cmd;
    constexpr int threads = 4, per_thread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([] {
            for (int i = 0; i < per_thread; ++i)
                console::instance()->execute("t_serial %d", i);
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(cmd.overlaps.load(), 0);
    EXPECT_EQ(cmd.runs, threads * per_thread);
}

struct requeue_cmd : cmd_base {
    requeue_cmd() : cmd_base("t_requeue", cmd_enabled | cmd_empty_args) {}
    void execute(const char*) override {
        // The test queues the first run and runs 1 to 99 queue one more each. The hundredth queues
        // nothing, which lets run_queue come to an end.
        if (++runs < 100) console::instance()->queue("t_requeue");
    }
    int runs = 0;
};

TEST(console_queue, shouldRunLinesQueuedDuringTheBatchInTheSameCall) {
    requeue_cmd cmd;
    console::instance()->queue("t_requeue");
    console::instance()->run_queue();
    EXPECT_EQ(cmd.runs, 100);
    EXPECT_EQ(console::instance()->queued(), 0u);
}

TEST(console_queue, shouldCutQueuedLinesAt511Characters) {
    recording_cmd cmd("t_q", cmd_enabled);
    console::instance()->queue("t_q %s", std::string(1000, 'z').c_str());
    console::instance()->run_queue();
    ASSERT_EQ(cmd.calls.size(), 1u);
    // The formatted line of 1004 characters is cut to 511; without the 4 of "t_q " the argument
    // keeps 507.
    EXPECT_EQ(cmd.calls[0].size(), 511u - 4u);
}

// ---- the window: keys, history, completion, repeat, drawing -----------------------------------

// Scan codes used below.
constexpr uint32_t k_esc = 1, k_1 = 2, k_backspace = 14, k_tab = 15, k_a = 30, k_enter = 28, k_space = 57,
                   k_decimal = 83, k_slash = 53, k_grave = 41, k_up = 200, k_down = 208, k_pgup = 201,
                   k_pgdn = 209, k_insert = 210;
// Passed as the modifiers of a key press: it turns "a" into "A" and makes Tab walk backwards.
constexpr uint32_t shift = 1;

// What the fake services answer from and record into. The fixture owns a fresh one for each test.
struct fake_world {
    // Service and renderer calls share this one list, so a test can also check their order
    // relative to each other.
    std::vector<std::string> events;
    bool level = false;
    bool paused = false;
    std::string clipboard;
    bool clipboard_has_text = false;
    int loading_keys = 0;
};
// Set in SetUp and cleared in TearDown. The fakes use it without a null check, so the console may
// call them only between the two.
fake_world* g_world = nullptr;

// A font that records its calls and runs out of screen after `room` history lines.
struct fake_font : font {
    std::vector<std::string> calls;
    int room = 1000;
    int printed = 0;
    int released = 0;
    void begin() override { calls.push_back("begin"); }
    void set_mode(uint32_t m) override { calls.push_back("mode " + std::to_string(m)); }
    float line_height(uint32_t m) override {
        calls.push_back("height " + std::to_string(m));
        // With the screen height of 720 from world_services, this gives the prompt position of 700
        // expected in the drawing test.
        return 20.0f;
    }
    void set_position(float x, float y) override {
        calls.push_back("pos " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    void set_colour(uint32_t c) override {
        char b[16];
        snprintf(b, sizeof b, "%08x", c);
        calls.push_back(std::string("colour ") + b);
    }
    bool print(const char* format, ...) override {
        char b[8192];
        va_list ap;
        va_start(ap, format);
        vsnprintf(b, sizeof b, format, ap);
        va_end(ap);
        calls.push_back(std::string("print ") + b);
        // The text is recorded before the answer is given. With room at 4, calls one to four
        // return true and the fifth returns false, yet its text is in the list; the prompt counts
        // as one of the calls.
        return printed++ < room;
    }
    void flush(uint32_t pass, uint32_t flags) override {
        calls.push_back("flush " + std::to_string(pass) + "," + std::to_string(flags));
    }
    void add_ref() override {}
    // Counts instead of deleting, since the font is a member of the fixture.
    void release() override { ++released; }
};
fake_font* g_font = nullptr;

struct fake_material : render_handle {
    int released = 0;
    void add_ref() override {}
    void release() override { ++released; }
};
fake_material* g_material = nullptr;

// The engine and the renderer as the window sees them, recording into g_world.
struct world_services : console_services {
    void push_receiver(input_receiver* r, uint32_t p) override {
        // The suffix is added only when the receiver is the console itself, so the expected events
        // also prove which object was pushed.
        g_world->events.push_back("push " + std::to_string(p) + (r == console::instance() ? " console" : ""));
    }
    void remove_receiver(input_receiver*) override { g_world->events.push_back("remove"); }
    void enable_rumble() override { g_world->events.push_back("rumble on"); }
    void disable_rumble() override { g_world->events.push_back("rumble off"); }
    bool paused_by_command() override { return g_world->paused; }
    bool level_exists() override { return g_world->level; }
    void loading_key() override { ++g_world->loading_keys; }
    bool clipboard_text(char* out, size_t size) override {
        // Leaves the buffer untouched when there is no text; otherwise the copy is cut to the
        // buffer's size and terminated.
        if (!g_world->clipboard_has_text) return false;
        snprintf(out, size, "%s", g_world->clipboard.c_str());
        return true;
    }
    // Narrowed to 32 bits, so the counter can wrap around as the repeat test needs.
    uint32_t now_ms() override { return uint32_t(test_support::fake_clock::counter()); }
    bool benchmark() override { return false; }
    float screen_height() override { return 720.0f; }
};
struct world_render : console_render {
    font* create_font(const char* name) override {
        g_world->events.push_back(std::string("font ") + name);
        return g_font;
    }
    render_handle* get_material(const char* shader, const char* texture) override {
        g_world->events.push_back(std::string("material ") + shader + " " + texture);
        return g_material;
    }
};

class console_window : public ::testing::Test {
  protected:
    world_services services;
    world_render render;
    void SetUp() override {
        // The three pointers come first, because show already calls the services and fetches the
        // font and material through them.
        g_world = &world;
        g_font = &f;
        g_material = &material;
        c->set_services(&services);
        c->set_render(&render);
        c->init();
        // Drops resources held from before, so that show requests this test's font and material.
        c->release_render_resources();
        c->show();
    }
    void TearDown() override {
        // Must run while the services are still attached: closing the window removes the receiver
        // and may switch rumble back on.
        c->hide();
        c->release_render_resources();
        // The console outlives the fixture, so it must let go of the pointers to these members
        // before they are destroyed.
        c->set_services(nullptr);
        c->set_render(nullptr);
        c->init();
        g_world = nullptr;
        g_font = nullptr;
        g_material = nullptr;
    }
    // Sends the press without a release; a test that needs the key to come up calls on_key_up
    // itself.
    void key(uint32_t code, uint32_t modifiers = 0) { c->on_key_down(0, code, modifiers, 0); }
    void type(const char* text) {
        for (const char* p = text; *p; ++p) {
            if (*p == 'a')
                key(k_a);
            else if (*p == ' ')
                key(k_space);
            else if (*p == '1')
                key(k_1);
        }
    }
    console* c = console::instance();
    test_support::fake_clock clock{1000}; // milliseconds
    fake_world world;
    fake_font f;
    fake_material material;
};

TEST_F(console_window, shouldTypeFromTheUsLayout) {
    key(k_a);
    key(k_a, shift);
    key(k_1, shift);
    key(k_space);
    key(k_decimal);
    key(k_slash, shift);
    key(181);     // numeric-pad "/"
    key(k_grave); // the console key types nothing
    key(59);      // F1
    // Nine presses give seven characters, since the console key and F1 add nothing.
    EXPECT_EQ(c->input_text(), "aA! .?/");
    key(k_backspace);
    EXPECT_EQ(c->input_text(), "aA! .?");
}

TEST_F(console_window, shouldNeverHoldMoreThan4094Characters) {
    c->set_input(std::string(5000, 'x').c_str());
    EXPECT_EQ(c->input_text().size(), 4094u);
    key(k_a);
    // A full line ignores the key rather than pushing out a character; after a backspace there is
    // room for exactly one.
    EXPECT_EQ(c->input_text(), std::string(4094, 'x'));
    key(k_backspace);
    key(k_a);
    EXPECT_EQ(c->input_text(), std::string(4093, 'x') + "a");
}

TEST_F(console_window, shouldPasteLowerCasedWithBlanksForOtherCharacters) {
    key(k_insert); // no text on the clipboard: nothing
    EXPECT_EQ(c->input_text(), "");
    world.clipboard_has_text = true;
    // The tab and the byte 0xe9 each become one blank. X is not a hexadecimal digit, so the escape
    // ends before it.
    world.clipboard = "Map\tL01\xe9X";
    key(k_insert);
    EXPECT_EQ(c->input_text(), "map l01 x");
    world.clipboard = std::string(6000, 'Q');
    key(k_insert);
    // Pasting replaces the line: nothing of the earlier "map l01 x" is left in front.
    EXPECT_EQ(c->input_text(), std::string(4094, 'q'));
}

TEST_F(console_window, shouldKeepHistoryAndWalkItWithUpAndDown) {
    // The indexes and positions below count from an empty history, so nothing may have been
    // entered before this test.
    ASSERT_EQ(console::history_size(), 0u) << "only this test enters lines";
    recording_cmd cmd("t_hist", cmd_enabled | cmd_empty_args);
    c->set_input("draft");
    key(k_up); // empty history
    EXPECT_EQ(c->input_text(), "draft");
    EXPECT_EQ(console::history_pos(), 0u);
    key(k_down);
    EXPECT_EQ(c->input_text(), "draft");

    for (const char* line : {"t_hist one", "t_hist two", "t_hist three"}) {
        c->set_input(line);
        key(k_enter);
        EXPECT_EQ(c->input_text(), "");
    }
    key(k_enter); // an empty line goes nowhere
    EXPECT_EQ(console::history_size(), 3u);
    EXPECT_EQ(console::history_line(0), "t_hist one");
    // Enter puts the line into the history and the queue; the command does not run until run_queue
    // is called.
    EXPECT_EQ(c->queued(), 3u);
    c->run_queue();
    EXPECT_EQ(cmd.calls, (std::vector<std::string>{"one", "two", "three"}));

    key(k_down); // at the newest: nothing
    EXPECT_EQ(c->input_text(), "");
    // The last entry appears twice because Up stays on the oldest line once it is reached.
    const char* const up_walk[] = {"t_hist three", "t_hist two", "t_hist one", "t_hist one"};
    for (const char* expected : up_walk) {
        key(k_up);
        EXPECT_EQ(c->input_text(), expected);
    }
    // Positions count back from the newest line, which is 1, with 0 for none chosen; history_line
    // instead counts from the oldest, at 0.
    EXPECT_EQ(console::history_pos(), 3u);
    key(k_down);
    EXPECT_EQ(c->input_text(), "t_hist two");
    key(k_down);
    EXPECT_EQ(c->input_text(), "t_hist three");
    key(k_down); // position 1 stays
    EXPECT_EQ(c->input_text(), "t_hist three");
    EXPECT_EQ(console::history_pos(), 1u);
    c->on_key_down(0, 259, 0, 0); // the pad's up
    EXPECT_EQ(c->input_text(), "t_hist two");

    // Enter keeps at most 511 characters, for the history and the queue alike.
    c->set_input(("t_hist " + std::string(600, 'a')).c_str());
    c->on_key_down(0, 156, 0, 0); // numeric-pad Enter
    EXPECT_EQ(console::history_pos(), 0u);
    // The line of 607 characters is kept as 511, of which 7 are "t_hist ", so the command below
    // gets 504.
    EXPECT_EQ(console::history_line(3).size(), 511u);
    c->run_queue();
    EXPECT_EQ(cmd.calls.back().size(), 511u - 7u);
}

struct named_cmd : cmd_base {
    explicit named_cmd(const char* n) : cmd_base(n, cmd_enabled) {}
    void execute(const char*) override {}
};

TEST_F(console_window, shouldCompleteThroughNamesContainingThePattern) {
    // "r_u_r_v" contains the pattern but sorts before it, so walking forward from "r_v" passes it
    // by and walking backward past "r_va" reaches it.
    named_cmd a("r_va"), b("r_vb"), d("r_vd"), x("r_x"), before("r_u_r_v");
    c->set_input("r_v");
    const char* const forward[] = {"r_va ", "r_vb ", "r_vd ", "r_vd "}; // r_x does not contain r_v
    for (const char* expected : forward) {
        // The search goes on with the "r_v" first typed, although the input already shows a
        // completed name. The last match stays when there is no further one.
        key(k_tab);
        EXPECT_EQ(c->input_text(), expected);
        EXPECT_TRUE(c->completing());
    }
    const char* const back[] = {"r_vb ", "r_va ", "r_u_r_v ", "r_u_r_v "};
    for (const char* expected : back) {
        key(k_tab, shift);
        EXPECT_EQ(c->input_text(), expected);
    }
    key(k_a); // any editing key ends completion
    EXPECT_FALSE(c->completing());
    EXPECT_EQ(c->input_text(), "r_u_r_v a");
    key(k_tab); // "r_u_r_v a" matches nothing
    EXPECT_FALSE(c->completing());
    EXPECT_EQ(c->input_text(), "r_u_r_v a");

    c->set_input("r_vb");
    c->on_key_down(0, 268, 0, 0); // the pad's Tab starts at the first name not less than the pattern
    EXPECT_EQ(c->input_text(), "r_vb ");
    EXPECT_EQ(world.loading_keys, 1);
}

TEST_F(console_window, shouldRepeatHeldKeysFasterEveryTime) {
    clock.set(1000);
    // Sets the time from which the following frames are measured.
    c->tick();
    key(k_a);
    EXPECT_EQ(c->input_text(), "a");
    c->on_key_hold(0, k_a, 0); // nothing is due yet
    EXPECT_EQ(c->input_text(), "a");
    // A 100 ms frame counts as 66.66 ms: three frames stay below 0.2 s, the fourth is due.
    for (int i = 0; i < 3; ++i) {
        clock.advance(100);
        c->tick();
    }
    EXPECT_EQ(c->repeat_due(), 0);
    clock.advance(100);
    c->tick();
    // Four frames of 66.66 ms make 266.64 ms, which is past 200 ms and leaves about 66.6 ms over.
    EXPECT_EQ(c->repeat_due(), 1);
    EXPECT_FLOAT_EQ(c->repeat_rate(), 1.2f);
    c->on_key_hold(0, k_a, 0);
    c->on_key_hold(0, k_a, 0); // the second hold finds nothing due
    EXPECT_EQ(c->input_text(), "aa");
    // The repeat kept its remainder and the rate grew: two frames are enough now.
    for (int i = 0; i < 2; ++i) {
        clock.advance(100);
        c->tick();
    }
    // Needs both the remainder and the faster rate: 66.64 ms and two plain frames would make
    // 199.96 ms, just short of 200.
    EXPECT_EQ(c->repeat_due(), 1);
    c->on_key_hold(0, k_a, 0);
    EXPECT_EQ(c->input_text(), "aaa");
    // Releasing the key resets both the rate and the collected time, so the next key begins with
    // the full delay.
    c->on_key_up(0, k_a, 0, 0);
    EXPECT_FLOAT_EQ(c->repeat_rate(), 1.0f);
    EXPECT_FLOAT_EQ(c->repeat_acc(), 0.0f);
    // A fresh key starts over; the clock's wrap-around is one short step, not a long one.
    clock.set(0xffffff00u);
    c->tick();
    // In unsigned 32-bit arithmetic the step from 0xffffff00 to 10 is 256 + 10 = 266 ms, which
    // again counts as 66.66 ms and makes nothing due.
    clock.set(10);
    key(k_a);
    c->tick();
    EXPECT_EQ(c->repeat_due(), 0);
}

TEST_F(console_window, shouldShowAndHideThroughTheInputObject) {
    EXPECT_EQ(world.events, (std::vector<std::string>{"push 0 console", "rumble off", "font console",
                                                      "material ui_base console"}));
    world.events.clear();
    c->show(); // already open
    EXPECT_TRUE(world.events.empty());
    key(k_esc); // no level: stays open
    key(k_grave);
    EXPECT_EQ(c->visible, 1);
    EXPECT_EQ(world.loading_keys, 1);
    world.level = true;
    c->on_key_down(0, k_a, 0, 0);
    clock.set(5000);
    c->tick();
    c->on_key_hold(0, k_esc, 0); // a repeat never closes
    EXPECT_EQ(c->visible, 1);
    key(k_grave);
    EXPECT_EQ(c->visible, 0);
    EXPECT_EQ(world.events, (std::vector<std::string>{"remove", "rumble on"}));
    world.events.clear();
    // When the game was paused by command, hiding must leave rumble off, so no "rumble on" follows
    // "remove" below.
    world.paused = true;
    c->show();
    c->hide();
    // No font or material request appears on the second show, as hiding keeps both; this is why
    // each is released just once below.
    EXPECT_EQ(world.events, (std::vector<std::string>{"push 0 console", "rumble off", "remove"}));
    c->release_render_resources();
    EXPECT_EQ(f.released, 1);
    EXPECT_EQ(material.released, 1);
}

TEST_F(console_window, shouldScrollTheLogWithPagesAndWheel) {
    // Makes sure the log has enough lines for the first few scroll steps, whatever ran before.
    for (int i = 0; i < 5; ++i)
        log_add_line("* filler");
    key(k_pgup);
    key(k_pgup);
    EXPECT_EQ(c->scroll(), 2);
    // A negative wheel value moves one line back towards the newest.
    c->on_mouse_move(0, 0, -120, 0);
    EXPECT_EQ(c->scroll(), 1);
    key(k_pgdn);
    key(k_pgdn);
    EXPECT_EQ(c->scroll(), 0);
    for (int i = 0; i < 300; ++i)
        key(k_pgup);
    // Scrolling stops with the oldest line still in view. The 300 presses have to be enough to
    // reach it from 0.
    EXPECT_EQ(c->scroll(), int32_t(log_history_size()) - 1);
    c->set_input("t");
    key(k_enter);
    // Entering a line jumps back to the newest output.
    EXPECT_EQ(c->scroll(), 0);
}

TEST_F(console_window, shouldDrawPromptAndNewestLinesUpward) {
    log_add_line("plain line");
    log_add_line("!error line");
    log_add_line("~warning line");
    log_add_line("-value line");
    log_add_line("^echo line");
    log_add_line("*info line");
    c->set_input("abc");
    f.room = 4;      // the prompt and three history lines fit, the fourth no longer does
    clock.set(1000); // an even half second: no cursor
    c->draw();
    // Lines come newest first. The leading mark picks the colour and is not printed: "*" gives
    // ff777777, "^" ff00ffff, "-" ff00ff00 and "~" ffffff00.
    const std::vector<std::string> expected = {
        "begin",           "mode 0",           "height 0",        "pos 0,700",          "colour ff8080ff",
        "print : abc",     "colour ff777777",  "print info line", "colour ff00ffff",    "print echo line",
        "colour ff00ff00", "print value line", "colour ffffff00", "print warning line", "flush 2,0"};
    EXPECT_EQ(f.calls, expected);

    f.calls.clear();
    // The fake font counts prints across frames, so the count is reset before the next draw.
    f.printed = 0;
    f.room = 100;
    clock.set(1500); // odd half second: the cursor shows
    // Four steps up skip the info, echo, value and warning lines, so the error line comes first
    // after the prompt.
    key(k_pgup);
    key(k_pgup);
    key(k_pgup);
    key(k_pgup);
    c->draw();
    // Stops the test here if too little was drawn, since the checks below index up to 9.
    ASSERT_GE(f.calls.size(), 10u);
    EXPECT_EQ(f.calls[5], "print : abc_");
    EXPECT_EQ(f.calls[6], "colour ffff7f7f");
    EXPECT_EQ(f.calls[7], "print error line");
    EXPECT_EQ(f.calls[8], "colour ffffffff");
    // A line without a mark is drawn in white with its first character kept.
    EXPECT_EQ(f.calls[9], "print plain line");

    f.calls.clear();
    c->hide();
    c->draw(); // closed: nothing
    EXPECT_TRUE(f.calls.empty());
}

} // namespace
