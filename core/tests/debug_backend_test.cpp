// The stop facility: its log lines, its report (stop text and level side by side), the build id,
// and the error texts.
#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "platform/os/os_crash.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, so a missing log or report shows up as a
// failed text search in the test.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child stops; the parent reads its stderr and its report.
struct stop_run {
    // The raw value from waitpid; it has to go through WIFEXITED and WEXITSTATUS before it means
    // an exit code.
    int status = 0;
    std::string log;
    // Stays empty when the log names no report.
    std::string report;
};

// The stop ends its process, so it happens in a forked child. The listener, crash filter, version
// and level set there vanish with the child and do not reach other tests. A null level means that
// none is set.
stop_run run_stop(const std::string& folder, const char* level) {
    const std::string log_path = folder + "/stderr.txt";
    const std::string report_path = folder + "/report_path.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // Redirected before the listener is added, so that the log lines land in a file the parent
        // can read.
        freopen(log_path.c_str(), "w", stderr);
        log_add_listener(&log_stderr_listener);
        crash_filter_install(folder.c_str());
        debug_set_build_version("SVN VERSION NOT GENERATED");
        if (level) debug_set_level_path(level);
        debug_stop("first line\nsecond line", "game.cpp", "cgame::on_frame", 42);
    }
    stop_run r;
    // Waiting first means the child has finished writing before its files are read.
    waitpid(pid, &r.status, 0);
    r.log = read_all(log_path);
    const std::string marker = "! crash report written to ";
    const size_t at = r.log.find(marker);
    if (at != std::string::npos) {
        const size_t end = r.log.find('\n', at);
        // The path is the text between the marker and the end of its line. If the newline were
        // missing, the count would be huge and substr would stop at the end of the log.
        r.report = read_all(r.log.substr(at + marker.size(), end - at - marker.size()));
    }
    return r;
}

} // namespace

TEST(debug_backend, aStopLogsItsReasonLineByLineWritesOneReportAndEndsTheProcess) {
    test_support::temp_folder tmp;
    const stop_run r = run_stop(tmp.path(), nullptr);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    EXPECT_NE(
        r.log.find("! [STOP] file 'game.cpp', function 'cgame::on_frame', line 42.\n***Reason***: first "
                   "line\nsecond line\n"),
        std::string::npos)
        << r.log;
    // Before a level: an empty level in the comment, and the comment kept.
    EXPECT_NE(r.report.find("\ncomment: ! [STOP] level '' file 'game.cpp', function 'cgame::on_frame', line "
                            "42.\n***Reason***: first line\nsecond line\n"),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("\nlevel: \n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("\ncode: 0x00000000\n"), std::string::npos) << r.report;
    // The id follows from the version text set in the child; assertionTextsAndBuildIds expects the
    // same number for the same text.
    EXPECT_NE(r.report.find("\nbuild id: 0x27D83C18\n"), std::string::npos) << r.report;
}

TEST(debug_backend, aStopDuringALevelNamesTheLevelAndKeepsTheStopText) {
    test_support::temp_folder tmp;
    const stop_run r = run_stop(tmp.path(), "content\\maps\\ulmar\\l01\\");
    // The level appears both on its own line and inside the comment, with its backslashes
    // unchanged, including the one at the end.
    EXPECT_NE(r.report.find("\nlevel: content\\maps\\ulmar\\l01\\\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("\ncomment: ! [STOP] level 'content\\maps\\ulmar\\l01\\' file 'game.cpp'"),
              std::string::npos)
        << r.report;
}

// Damaged content is reported as a stop would be, but the process goes on; a later crash still gets
// its own report.
TEST(debug_backend, aContentStopReportsLikeAStopAndTheProcessGoesOn) {
    test_support::temp_folder tmp;
    const std::string folder = tmp.path();
    const std::string log_path = folder + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(log_path.c_str(), "w", stderr);
        log_add_listener(&log_stderr_listener);
        crash_filter_install(folder.c_str());
        debug_set_level_path("content\\maps\\demo\\yard\\");
        debug_content_stop("invalid entity in deserialize_vs_block: 7 (x)", "u_vs_core",
                           "vs::core::deserialize", 365);
        // The second stop must still be logged, but it must not write another report.
        debug_content_stop("the second", "u_vs_core", "vs::core::deserialize", 376);
        // _exit does not flush stdio buffers, so pending log text is written out first. _exit also
        // keeps the child from running the exit handlers inherited from the test program.
        fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = read_all(log_path);
    EXPECT_NE(
        log.find("! [STOP] file 'u_vs_core', function 'vs::core::deserialize', line 365.\n***Reason***: "
                 "invalid entity in deserialize_vs_block: 7 (x)"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("line 376."), std::string::npos);
    const std::string marker = "! crash report written to ";
    const size_t at = log.find(marker);
    // An assertion that ends the test here, because the position is used below to cut out the
    // path.
    ASSERT_NE(at, std::string::npos) << log;
    // Searching from one past the first match finds a second marker if there is one.
    EXPECT_EQ(log.find(marker, at + 1), std::string::npos) << "one report a process";
    const size_t end = log.find('\n', at);
    const std::string report = read_all(log.substr(at + marker.size(), end - at - marker.size()));
    EXPECT_NE(report.find("\ncomment: ! [STOP] level 'content\\maps\\demo\\yard\\' file 'u_vs_core', "
                          "function 'vs::core::deserialize', line 365."),
              std::string::npos)
        << report;
}

TEST(debug_backend, assertionTextsAndBuildIds) {
    test_support::temp_folder tmp;
    // gtest runs the block in a child process and matches the pattern against its stderr, so each
    // block adds the listener itself. The asterisks and brackets are escaped because the pattern
    // is a regular expression.
    EXPECT_EXIT(
        {
            log_add_listener(&log_stderr_listener);
            debug_assert_failed("invalid VS index for entity", "a", "b", "u_vs_core", "vs::core::deserialize",
                                376);
        },
        testing::ExitedWithCode(3),
        "! \\[STOP\\] file 'u_vs_core', function 'vs::core::deserialize', line "
        "376.\n\\*\\*\\*Reason\\*\\*\\*: "
        "\\*\\*\\* Assertion failed \\*\\*\\*\nExpression: invalid VS index for entity\na\nb\n");
    // With one detail text instead of two, just that line follows the expression.
    EXPECT_EXIT(
        {
            log_add_listener(&log_stderr_listener);
            debug_assert_failed("invalid entity in deserialize_vs_block", "one", "u_vs_core", "f", 365);
        },
        testing::ExitedWithCode(3), "Expression: invalid entity in deserialize_vs_block\none\n");
    // This runs in the test process itself, so the version set here stays in force after the test.
    // A null version gives the id 1.
    debug_set_build_version(nullptr);
    EXPECT_EQ(debug_build_id(), 1u);
    debug_set_build_version("SVN VERSION NOT GENERATED");
    EXPECT_EQ(debug_build_id(), 0x27D83C18u);
}

TEST(debug_backend, formatSystemErrorOfAnUnknownCodeIsEmpty) {
    // An unknown code must give an empty string rather than a generic message, so callers can tell
    // that there is no text.
    EXPECT_STREQ(format_system_error(987654).c_str(), "");
    EXPECT_STREQ(format_system_error(EACCES).c_str(), "Permission denied");
}
