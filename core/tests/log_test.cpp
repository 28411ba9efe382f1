/*
 * Runs messages through the log and compares what the recorder hears, or what the shared history
 * holds, with the lines expected. Tests built on log_lines write through log_printf, log_write or
 * log_add_line and read the result with taken(); those that look at the history hold log_lock
 * while they do. Listeners and history outlive a single test, so the checks count back from the
 * newest history line, and the test that clears the listeners registers the recorder again. The
 * closing tests drive the failure helpers through small functions and check both the returned
 * value and the lines logged.
 */
#include "core/log/log.h"
#include "core/log/fail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/strings/str_shared.h"
#include "testing/log_recorder.h"

namespace {

// The program's one log recorder, switched on for each test's own lines.
class log_lines : public ::testing::Test {
  protected:
    std::vector<std::string> taken() { return recorder.lines(); }
    test_support::log_recorder recorder;
};

struct split_case {
    const char* name;
    const char* message;
    std::vector<std::string> lines;
};

class log_split : public log_lines, public ::testing::WithParamInterface<split_case> {};

TEST_P(log_split, splitsAtLineFeeds) {
    log_printf("%s", GetParam().message);
    EXPECT_EQ(taken(), GetParam().lines);
}

// An empty message logs nothing, but an empty piece is still a line: before a line feed it becomes
// one space, after the last line feed it stays empty. So "\n" gives " " and then "".
INSTANTIATE_TEST_SUITE_P(messages, log_split,
                         ::testing::Values(split_case{"empty", "", {}},
                                           split_case{"one_line", "* [loader] done", {"* [loader] done"}},
                                           split_case{"lone_line_feed", "\n", {" ", ""}},
                                           split_case{
                                               "two_line_feeds", "first\n\nsecond", {"first", " ", "second"}},
                                           split_case{"trailing_line_feed", "word\n", {"word", ""}},
                                           split_case{"carriage_return_kept", "a\r\nb", {"a\r", "b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(log_lines, longMessagesAreNeverCut) {
    for (size_t n : {size_t(1023), size_t(1024), size_t(1500), size_t(4095), size_t(70000)}) {
        recorder.clear();
        std::string text(n, 'x');
        // Distinct first and last characters show a lost head or tail, which a run of equal
        // letters would only show by its length.
        text[0] = '*';
        text[n - 1] = 'E';
        log_printf("%s", text.c_str());
        std::string joined;
        for (auto& l : taken())
            joined += l;
        EXPECT_EQ(joined, text) << n;
        // A line holds up to 4095 characters, so these sizes must arrive whole. The 70000 case
        // comes in pieces, and only the joined text is compared.
        if (n <= 4095) {
            EXPECT_EQ(taken().size(), 1u) << n;
        }
    }
}

TEST_F(log_lines, overlongLineIsSplitIntoPieces) {
    std::string text(4095 + 10, 'y');
    log_write(text.c_str());
    auto got = taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 4095u);
    EXPECT_EQ(got[1].size(), 10u);
}

TEST_F(log_lines, historyKeepsTheLast256Lines) {
    for (int i = 0; i < 300; ++i)
        log_printf("history line %d", i);
    log_lock();
    auto& h = log_history();
    ASSERT_EQ(h.size(), log_history_lines);
    // Of 300 lines the first 44, numbered 0 to 43, have been pushed out, so index 0 is the oldest
    // line kept and 255 the newest.
    EXPECT_STREQ(h[0].c_str(), "history line 44");
    EXPECT_STREQ(h[255].c_str(), "history line 299");
    EXPECT_STREQ(log_history_line(255), "history line 299");
    EXPECT_EQ(log_history_line(256), nullptr);
    log_unlock();
}

TEST_F(log_lines, historyLinesAreInternedHandles) {
    log_add_line("repeated line");
    log_add_line("repeated line");
    log_add_line("");
    log_add_line(nullptr);
    log_lock();
    auto& h = log_history();
    // Earlier tests may have left lines behind, so the four just added are addressed from the end:
    // n - 4 to n - 1.
    uint32_t n = h.size();
    EXPECT_EQ(h[n - 4], h[n - 3]);
    EXPECT_EQ(h[n - 4], str_shared("repeated line"));
    // Empty and null text stay distinct in the history: the first is the shared empty entry, the
    // second a null handle.
    EXPECT_EQ(h[n - 2].entry(), memory::shared::string::instance()->empty_entry());
    EXPECT_TRUE(h[n - 1].is_null());
    log_unlock();
    EXPECT_EQ(taken().back(), ""); // listeners never get a null text
}

TEST_F(log_lines, listenerHearsOnlyLaterLines) {
    static std::atomic<int> late_calls{0};
    log_printf("before the late listener");
    log_add_listener([](const char* line) {
        if (std::string(line) == "for the late listener") late_calls++;
        // The 100 keeps the two mistakes apart from success: the total is 1 only if the later line
        // came once and the earlier one was not replayed.
        if (std::string(line) == "before the late listener") late_calls += 100;
    });
    log_printf("for the late listener");
    EXPECT_EQ(late_calls.load(), 1);
}

TEST_F(log_lines, listenerMayLog) {
    static std::atomic<bool> inside{false};
    log_add_listener([](const char* line) {
        // The exchange returns the old value, so the nested message is logged on the first trigger
        // only, from within the listener call itself.
        if (std::string(line) == "trigger" && !inside.exchange(true)) log_printf("from a listener");
    });
    log_printf("trigger");
    auto got = taken();
    EXPECT_NE(std::find(got.begin(), got.end(), "from a listener"), got.end());
}

TEST_F(log_lines, clearedListenersHearNothing) {
    // The recorder is a listener too, so it goes deaf along with the others and taken() stays
    // empty.
    log_clear_listeners();
    log_printf("nobody hears this");
    EXPECT_TRUE(taken().empty());
    log_add_listener(&test_support::log_recorder::listener); // back for the other tests
    log_printf("heard again");
    EXPECT_EQ(taken(), std::vector<std::string>{"heard again"});
}

TEST_F(log_lines, concurrentLoggingKeepsEveryLine) {
    constexpr int threads = 6, per = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < per; ++i)
                log_printf("thread %d line %d\nsecond half", t, i);
        });
    for (auto& t : ts)
        t.join();
    auto got = taken();
    // Each message holds a line feed and gives two lines: 6 * 500 * 2 = 6000. The order between
    // threads is left open.
    EXPECT_EQ(got.size(), size_t(threads * per * 2));
    log_lock();
    EXPECT_EQ(log_history().size(), log_history_lines);
    for (auto& s : log_history())
        EXPECT_FALSE(s.is_null());
    log_unlock();
}

TEST(log_stderr, writesEachLineToStderr) {
    ::testing::internal::CaptureStderr();
    log_stderr_listener("~ a warning");
    log_stderr_listener("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "~ a warning\n\n");
}

TEST(log_banner, buildNumberAndBanner) {
    EXPECT_EQ(build_number_of("Jul 23 2014"), 3308);
    EXPECT_EQ(build_number_of("jul 23 2014"), 3308);
    EXPECT_EQ(build_number_of("Jan  1 2005"), 1);
    // 3285 is the July result less its 23 days; September 10 then adds 10 and the 31 days each of
    // July and August.
    EXPECT_EQ(build_number_of("Sep 10 2014"), 3285 + 10 + 31 + 31);
    // An unknown month name adds no days, while the year and the day still count.
    EXPECT_EQ(build_number_of("Xyz 10 2006"), 365 + 10);
    EXPECT_EQ(build_number_of("garbage"), 0);
    log_init();
    log_lock();
    uint32_t n = log_history_size();
    ASSERT_GE(n, 2u);
    // log_init ends with the banner and an empty line, so the banner is the last line but one.
    std::string banner = log_history_line(n - 2);
    const std::string head = "zErar :: Tollamy platform build " + std::to_string(build_number) + ", ";
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    ASSERT_EQ(banner.rfind(head, 0), 0u) << banner;
    // The number is the library's own build date's, which the banner names next (this file may have
    // been compiled on another day).
    EXPECT_EQ(build_number, build_number_of(banner.substr(head.size(), 11).c_str())) << banner;
    EXPECT_STREQ(log_history_line(n - 1), "");
    log_unlock();
}

} // namespace

namespace {

int refuse_odd(int v) {
    // The odd check comes first, so 101 would return -1 and never reach the limit of 100.
    fail_if(v % 2 != 0, -1, "! %d is odd", v);
    if (v > 100) fail_return(-2, "! %d is too large", v);
    return v / 2;
}

void refuse_always(int* touched) {
    fail_return_void("! refused");
    *touched = 1;
}

int refuse_odd_plainly(int v) {
    fail_if_text(v % 2 != 0, -1, "! %d is odd", v);
    if (v > 100) fail_return_text(-2, "! %d is too large", v);
    return v / 2;
}

void refuse_empty(const char* name, int* touched) {
    // The middle argument is the value to return; it is left blank because the function returns
    // void.
    fail_if_text(!*name, , "! no name");
    *touched = 1;
}

TEST_F(log_lines, failureHelpersLogTheMessageThenItsPlaceAndReturn) {
    EXPECT_EQ(refuse_odd(8), 4);
    EXPECT_TRUE(taken().empty());

    EXPECT_EQ(refuse_odd(7), -1);
    EXPECT_EQ(refuse_odd(200), -2);
    int touched = 0;
    refuse_always(&touched);
    EXPECT_EQ(touched, 0);

    auto got = taken();
    // Three refusals give two lines each, the message and then its place; the accepted 8 added
    // none.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "! 7 is odd");
    // Only the prefix is compared, since the line number after the colon moves with each edit of
    // the source.
    EXPECT_EQ(got[1].rfind("   at: refuse_odd (log_test.cpp:", 0), 0u) << got[1];
    EXPECT_EQ(got[2], "! 200 is too large");
    EXPECT_NE(got[3], got[1]); // each names its own line
    EXPECT_EQ(got[4], "! refused");
    EXPECT_EQ(got[5].rfind("   at: refuse_always (log_test.cpp:", 0), 0u) << got[5];
}

// The fixed-text forms: the message exactly, no place line, and the same returns.
TEST_F(log_lines, textFailureHelpersLogOnlyTheMessageAndReturn) {
    EXPECT_EQ(refuse_odd_plainly(8), 4);
    EXPECT_EQ(refuse_odd_plainly(7), -1);
    EXPECT_EQ(refuse_odd_plainly(200), -2);
    int touched = 0;
    refuse_empty("", &touched);
    EXPECT_EQ(touched, 0);
    refuse_empty("a", &touched);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(taken(), (std::vector<std::string>{"! 7 is odd", "! 200 is too large", "! no name"}));
}

} // namespace
