/*
 * Checks how the folder functions choose a path from environment variables, the home folder and
 * user-dirs.dirs, and how make_dirs, write_file_atomic and read_file behave when they succeed and
 * when they fail. The folders fixture points HOME into a scratch folder and clears the other
 * variables, so a test sets just the ones it is about and a fallback through HOME stays inside the
 * scratch tree. The failure tests compare folder entries and file contents before and after a
 * write, which shows a leftover temporary as well as a damaged target. Environment, file size
 * limit and signal handlers belong to the whole process, so these tests cannot share it with
 * others running at the same time.
 */
#include "platform/os/os_files.h"
#include "platform/os/os_folders.h"
#include "platform/os/os_system.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Follows links, and gives false for a missing path as well as for one that is not a folder.
bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the folder with readdir directly, so the checks on write_file_atomic do not lean on
// another plat function. A folder that cannot be opened gives an empty list; sorting makes the
// result comparable.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Writes in place through stdio and not through write_file_atomic, so that preparing a test does
// not depend on the function it checks.
void put_text_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The result of read_file is ignored on purpose of comparison: a missing file or a folder reads as
// an empty string, so states before and after a failed write can be compared even when there is no
// target.
std::string contents(const std::string& path) {
    std::string s;
    plat::read_file(path, &s);
    return s;
}

class folders : public testing::Test {
  protected:
    // Lists each variable that SetUp changes. A test that needs a further variable should add it
    // here as well. The guard is built before SetUp runs, so it exists before the first change.
    os_test::env_guard env_{
        {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR", "TMPDIR"}};
    test_support::temp_folder dir_{"orvel-os"};
    std::string home_;

    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with
        // HOME still pointing at the real home folder.
        ASSERT_TRUE(dir_.ok()) << "no scratch folder";
        home_ = dir_ / "home";
        ASSERT_TRUE(plat::make_dirs(home_));
        setenv("HOME", home_.c_str(), 1);
        // Values inherited from the session of whoever runs the tests would otherwise decide the
        // results.
        for (const char* v :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR", "TMPDIR"})
            unsetenv(v);
    }
};

// One row for each folder function that follows the same rule: an absolute value in var wins, and
// otherwise the answer is the home folder with under_home appended, which is why that text begins
// with a slash.
struct folder_kind {
    const char* label;
    std::string (*get)();
    const char* var;
    const char* under_home;
};

const folder_kind kinds[] = {
    {"local application data", plat::local_app_data_dir, "XDG_DATA_HOME", "/.local/share"},
    {"config", plat::config_dir, "XDG_CONFIG_HOME", "/.config"},
    {"documents", plat::documents_dir, "XDG_DOCUMENTS_DIR", "/Documents"},
};

TEST_F(folders, xdgVariableWinsWhenAbsoluteAndIsCreated) {
    for (const folder_kind& k : kinds) {
        SCOPED_TRACE(k.label);
        // The variable's name is part of the path, so the three kinds get separate trees, for
        // example XDG_DATA_HOME/deep/er in the scratch folder. No level of it exists yet, so
        // is_dir below proves that the call made the whole chain.
        std::string want = dir_ / (std::string(k.var) + "/deep/er");
        // The two slashes added here must not come back in the result, which is compared with the
        // path without them.
        setenv(k.var, (want + "//").c_str(), 1);
        EXPECT_EQ(k.get(), want);
        EXPECT_TRUE(is_dir(want));
    }
}

TEST_F(folders, unsetEmptyOrRelativeVariableFallsBackUnderHome) {
    for (const folder_kind& k : kinds) {
        // The cast gives the list a single element type; a bare nullptr beside string literals
        // would not compile here. Null stands for an unset variable.
        for (const char* value : {static_cast<const char*>(nullptr), "", "relative/xdg"}) {
            SCOPED_TRACE(std::string(k.label) + " with " +
                         (value ? "'" + std::string(value) + "'" : "unset"));
            if (value)
                setenv(k.var, value, 1);
            else
                unsetenv(k.var);
            std::string want = home_ + k.under_home;
            EXPECT_EQ(k.get(), want);
            EXPECT_TRUE(is_dir(want));
            // A relative value would be resolved from the current directory and leave a folder
            // named "relative" there.
            EXPECT_FALSE(plat::file_exists("relative")) << "a relative value was used";
        }
        // The last value tried is the relative one. It is cleared so that it cannot reach the next
        // kind; the documents lookup, for one, also reads a file in the config folder.
        unsetenv(k.var);
    }
}

TEST_F(folders, withoutHomeTheUserDatabaseGivesTheHomeFolder) {
    unsetenv("HOME");
    setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    std::string expected;
    if (passwd* pw = getpwuid(geteuid())) expected = pw->pw_dir;
    // Without an absolute home folder in the database there is no expected value to compare with,
    // as can happen for accounts in containers.
    if (expected.empty() || expected[0] != '/') GTEST_SKIP() << "no home folder in the user database";
    // Trailing slashes go, but a lone "/" is kept. It is then turned into an empty prefix below,
    // so a home of "/" gives "/.local/share" and not "//.local/share".
    while (expected.size() > 1 && expected.back() == '/')
        expected.pop_back();
    // The config folder goes through the variable; the data folder needs the home folder.
    EXPECT_EQ(plat::config_dir(), dir_ / "cfg");
    EXPECT_EQ(plat::local_app_data_dir(), (expected == "/" ? "" : expected) + "/.local/share");
}

TEST_F(folders, documentsComeFromUserDirsWhenTheVariableIsUnset) {
    std::string cfg = dir_ / "cfg";
    ASSERT_TRUE(plat::make_dirs(cfg));
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    // The first two rows are accepted: $HOME is expanded, and an absolute path is taken with its
    // closing slash trimmed. The last two, a relative path and a value without quotes, are
    // ignored, and the default under the home folder is used.
    struct {
        std::string line;
        std::string want;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home_ + "/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"" + dir_.path() + "/abs docs/\"", dir_ / "abs docs"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"", home_ + "/Documents"},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted", home_ + "/Documents"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The file is rewritten for each case, so the answer has to follow its present content.
        // The comment line and the desktop entry come first, so the parser has to pass over lines
        // that are not about documents.
        put_text_file(cfg + "/user-dirs.dirs",
                      std::string("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") +
                          c.line + "\n");
        EXPECT_EQ(plat::documents_dir(), c.want);
        EXPECT_TRUE(is_dir(c.want));
    }
    setenv("XDG_DOCUMENTS_DIR", (dir_ / "env docs").c_str(), 1);
    EXPECT_EQ(plat::documents_dir(), dir_ / "env docs") << "the variable comes first";
}

TEST_F(folders, runtimeDirNeedsAnExistingWritableFolder) {
    std::string run = dir_ / "run", tmp = dir_ / "tmp", file = dir_ / "plain";
    ASSERT_TRUE(plat::make_dirs(run));
    ASSERT_TRUE(plat::make_dirs(tmp));
    put_text_file(file, "x");
    // The order of choice is XDG_RUNTIME_DIR, then TMPDIR, then P_tmpdir. A candidate that is
    // missing or is a plain file is passed over: {"plain", "tmp"} gives tmp, and {"plain",
    // nullptr} goes through to P_tmpdir.
    struct {
        const char* xdg; // null: unset
        const char* tmpdir;
        std::string want;
    } cases[] = {
        {"run", "tmp", run},   {"missing", "tmp", tmp},        {"plain", "tmp", tmp},
        {nullptr, "tmp", tmp}, {nullptr, "missing", P_tmpdir}, {"plain", nullptr, P_tmpdir},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "-") + " / " + (c.tmpdir ? c.tmpdir : "-"));
        if (c.xdg)
            setenv("XDG_RUNTIME_DIR", (dir_ / c.xdg).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (c.tmpdir)
            setenv("TMPDIR", (dir_ / c.tmpdir).c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::string want = c.want;
        // P_tmpdir comes from the system's headers and may end in a slash, while the function's
        // result has none.
        while (want.size() > 1 && want.back() == '/')
            want.pop_back();
        EXPECT_EQ(plat::runtime_dir(), want);
    }
    EXPECT_FALSE(plat::file_exists(dir_ / "missing")) << "the runtime folder is never created";
    setenv("XDG_RUNTIME_DIR", "run", 1); // relative: ignored
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(plat::runtime_dir(), tmp);
}

TEST_F(folders, makeDirsCreatesNestedFoldersAndRefusesFiles) {
    // Doubled and trailing separators do not create extra levels: this makes a, a/b and a/b/c.
    EXPECT_TRUE(plat::make_dirs(dir_ / "a//b/c/"));
    EXPECT_TRUE(is_dir(dir_ / "a/b/c"));
    EXPECT_TRUE(plat::make_dirs(dir_ / "a/b")); // already there
    put_text_file(dir_ / "f", "x");
    EXPECT_FALSE(plat::make_dirs(dir_ / "f"));
    // A file in the middle of the path blocks it just as one at the end does. The file itself must
    // survive both refusals, which is checked below.
    EXPECT_FALSE(plat::make_dirs(dir_ / "f/sub"));
    EXPECT_FALSE(plat::make_dirs(""));
    EXPECT_TRUE(plat::file_exists(dir_ / "f"));
    EXPECT_TRUE(plat::file_exists(dir_ / "a"));
    EXPECT_FALSE(plat::file_exists(dir_ / "nothing"));
}

TEST_F(folders, namesAreNeverEmpty) {
    std::string user = plat::user_name();
    passwd* pw = getpwuid(geteuid());
    // The name belongs to the effective user. "user" stands in when the database has no entry or
    // an empty name.
    EXPECT_EQ(user, pw && pw->pw_name && *pw->pw_name ? std::string(pw->pw_name) : std::string("user"));
    char host[256] = {};
    // One byte is held back because gethostname need not terminate a name it had to cut; the
    // zeroed array then ends it.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(plat::computer_name(), host[0] ? std::string(host) : std::string("localhost"));
}

// ---- whole files -------------------------------------------------------------------------------

TEST_F(folders, atomicWriteReplacesContentsKeepsModeAndLeavesNoTemporary) {
    std::string f = dir_ / "settings.cfg";
    // The length is passed because building from the literal alone would stop at the zero byte
    // after "a". The five bytes are a, zero, b, newline and c.
    std::string binary("a\0b\nc", 5);
    ASSERT_TRUE(plat::write_file_atomic(f, binary.data(), binary.size()));
    EXPECT_EQ(contents(f), binary);
    chmod(f.c_str(), 0600);
    ASSERT_TRUE(plat::write_file_atomic(f, "second", 6));
    EXPECT_EQ(contents(f), "second");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // Replacing a file by renaming a new one over it would bring the new file's mode along, so the
    // old mode has to be carried over. The mask drops the file type and keeps the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Null data is accepted together with length 0 and leaves an empty file, not a missing one.
    ASSERT_TRUE(plat::write_file_atomic(f, nullptr, 0));
    std::string out = "junk";
    EXPECT_TRUE(plat::read_file(f, &out));
    EXPECT_EQ(out, "");
    // "home" comes from SetUp. A temporary from one of the three writes would show up as a further
    // entry.
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"home", "settings.cfg"}));
}

// One way for a write to fail. setup prepares the scratch folder and returns the path to write to;
// label also becomes part of the test's name.
struct failing_write {
    const char* label;
    std::function<std::string(const test_support::temp_folder&)> setup; // returns the target
};

class atomic_write_failure : public folders, public testing::WithParamInterface<failing_write> {};

TEST_P(atomic_write_failure, returnsFalseKeepsTheOldStateAndRemovesTheTemporary) {
    std::string target = GetParam().setup(dir_);
    // Taken after setup, so the entries that setup made belong to the expected state.
    std::vector<std::string> before = entries(dir_.path());
    std::string old = contents(target);

    // 256 KiB is 262144 bytes, far more than the 4096 allowed below, so the write fails part of
    // the way and not at the open.
    std::string data(256 * 1024, 'n');
    // Writes past this size fail with EFBIG; the signal it would raise is ignored for the test.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    // The label doubles as a switch: renaming that row means changing this text too, or its write
    // would no longer fail.
    bool limited = std::string(GetParam().label) == "write fails";
    if (limited) {
        rlimit small = saved;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, but could not undo a lowered hard limit.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    bool ok = plat::write_file_atomic(target, data.data(), data.size());
    // Limit and handler are restored before the first expectation, since they also apply to any
    // file that the test output is redirected to.
    if (limited) setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(entries(dir_.path()), before) << "a temporary was left or the target was replaced";
    EXPECT_EQ(contents(target), old);
}

INSTANTIATE_TEST_SUITE_P(cases, atomic_write_failure,
                         testing::Values(failing_write{"folder missing",
                                                       [](const test_support::temp_folder& d) {
                                                           // The parent folder is not created beforehand:
                                                           // write_file_atomic is expected to fail here and not
                                                           // to make it.
                                                           return d / "none/file";
                                                       }},
                                         failing_write{"folder is a file",
                                                       [](const test_support::temp_folder& d) {
                                                           put_text_file(d / "plain", "keep");
                                                           return d / "plain/file";
                                                       }},
                                         failing_write{"target is a folder",
                                                       [](const test_support::temp_folder& d) {
                                                           // A folder reads as empty through contents(), so if
                                                           // the target were replaced by a file, its name would
                                                           // still match but the last expectation would see the
                                                           // new data.
                                                           plat::make_dirs(d / "target/inner");
                                                           return d / "target";
                                                       }},
                                         failing_write{"write fails",
                                                       [](const test_support::temp_folder& d) {
                                                           put_text_file(d / "old.cfg", "old contents");
                                                           return d / "old.cfg";
                                                       }}),
                         [](const testing::TestParamInfo<failing_write>& i) {
                             std::string n = i.param.label;
                             // Test names may hold only letters, digits and underscores, so "write
                             // fails" becomes "write_fails".
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(folders, atomicWriteIntoAReadOnlyFolderKeepsTheOldFile) {
    std::string ro = dir_ / "ro", f = ro + "/file";
    ASSERT_TRUE(plat::make_dirs(ro));
    put_text_file(f, "old");
    // Lets other users pass through the scratch folder. Without it the child below could fail on
    // the path itself and not on the read-only folder.
    chmod(dir_.path().c_str(), 0755);
    // Creating a temporary and renaming it need write permission on the folder, whatever the mode
    // of the old file. It is taken away only after that file has been put there.
    chmod(ro.c_str(), 0555);
    auto attempt = [&] { return plat::write_file_atomic(f, "new", 3); };
    bool wrote;
    if (geteuid() != 0) {
        wrote = attempt();
    } else {
        // Root writes anywhere: try it as an unprivileged user in a child.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group goes first, because after setuid the process may no longer change it. Exit
            // code 2 reports that the switch failed, 1 that the write went through and 0 that it
            // was refused.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            // _exit ends the child at once, without running the rest of the tests or the exit
            // handlers copied from the parent.
            _exit(attempt() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become an unprivileged user";
        wrote = WEXITSTATUS(status) == 1;
    }
    // Write permission comes back so that the entries of this folder can be deleted again.
    chmod(ro.c_str(), 0755);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(contents(f), "old");
    EXPECT_EQ(entries(ro), (std::vector<std::string>{"file"}));
}

TEST_F(folders, readFileFailsOnMissingFilesAndFolders) {
    std::string out = "x";
    EXPECT_FALSE(plat::read_file(dir_ / "missing", &out));
    // The string is emptied even though the read failed, so a caller cannot mistake old content
    // for the file's.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(plat::read_file(dir_.path(), &out));
    // A null output is tolerated, at least on this path where there is nothing to read.
    EXPECT_FALSE(plat::read_file(dir_ / "missing", nullptr));
}

} // namespace
