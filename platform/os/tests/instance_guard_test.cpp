/*
 * Checks that an instance_guard gives a name to one holder at a time, among guards in one process
 * and between processes, through a lock file in the runtime folder. The fixture points
 * XDG_RUNTIME_DIR at a scratch folder, and a child inherits that value, so both sides compete for
 * the same file. To get a second process the program starts itself again with a filter that
 * selects the disabled child test, whose exit code carries the answer back. The other tests cover
 * release, destruction, switching names and the mapping from names to lock files.
 */
#include "platform/os/instance_guard.h"
#include "platform/os/os_files.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable; other_process_tries copies the list it
// points to.
extern char** environ;

namespace {

const char* const child_var = "ORVEL_GUARD_CHILD_NAME";
// Both differ from 0 and 1, the codes a test program normally ends with, so a child that skipped
// or failed is not taken for an answer.
constexpr int child_got_it = 10, child_refused = 20;

// Run in a child copy of this program: tries the name and reports through the exit code.
TEST(instance_guard_child, DISABLED_tryName) {
    const char* name = getenv(child_var);
    // The variable is absent when somebody runs the disabled tests by hand; there is no name to
    // try then.
    if (!name) GTEST_SKIP();
    plat::instance_guard g;
    // _exit skips the destructor of g, so a lock taken here ends with the process itself, as it
    // would after a crash.
    _exit(g.acquire(name) ? child_got_it : child_refused);
}

class instance_guard : public testing::Test {
  protected:
    os_test::env_guard env_{{"XDG_RUNTIME_DIR"}};
    test_support::temp_folder dir_{"orvel-os"};
    void SetUp() override {
        ASSERT_TRUE(dir_.ok()) << "no scratch folder";
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }

    // Another process of this program tries the name.
    int other_process_tries(const std::string& name) {
        std::string var = child_var;
        var += "=" + name;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        // The list holds pointers into var and into the parent's environment, so neither may
        // change before the spawn. The closing null marks the end of the list.
        envp.push_back(var.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=instance_guard_child.DISABLED_tryName";
        std::string disabled = "--gtest_also_run_disabled_tests";
        // This link leads to the program that is running, so the child is the same binary wherever
        // it was built or started from.
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

TEST_F(instance_guard, anUnusableLockFileIsNotTakenForABusyName) {
    const std::string name = "VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-planted";
    // A link planted where the lock file goes is never followed.
    ASSERT_EQ(symlink((dir_.path() + "/elsewhere").c_str(), plat::instance_guard::lock_file(name).c_str()),
              0);
    plat::instance_guard g;
    EXPECT_FALSE(g.acquire(name));
    // busy() separates the two reasons for a refusal: here the lock file could not be used, while
    // further down another guard holds the name. A caller that reads each failure as "already
    // running" would be wrong in the first case.
    EXPECT_FALSE(g.busy());
    EXPECT_FALSE(plat::file_exists(dir_.path() + "/elsewhere"));
    plat::instance_guard first, second;
    ASSERT_TRUE(first.acquire("busy-name"));
    EXPECT_FALSE(second.acquire("busy-name"));
    EXPECT_TRUE(second.busy());
    first.release();
    EXPECT_TRUE(second.acquire("busy-name"));
    // A later success clears the busy state left by the refused attempt.
    EXPECT_FALSE(second.busy());
}

TEST_F(instance_guard, aNameIsHeldOnceWithinTheProcess) {
    plat::instance_guard first, second, other;
    EXPECT_TRUE(first.acquire("VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-player"));
    EXPECT_TRUE(first.held());
    // Two guards in one process must exclude each other too. Classic fcntl record locks would not
    // do that, since they belong to the process as a whole.
    EXPECT_FALSE(second.acquire("VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-player"));
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(other.acquire("VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-someone"));
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.acquire("VERURIZEDE-AEEF602F-E62E-4d1a-A055-DFC0E240F4FB-player"));
}

TEST_F(instance_guard, destructionReleasesAndReacquireSwitchesNames) {
    {
        plat::instance_guard g;
        ASSERT_TRUE(g.acquire("scoped"));
    }
    plat::instance_guard a, b;
    // Succeeds only if the guard in the block above let go of the name when it was destroyed.
    EXPECT_TRUE(a.acquire("scoped"));
    EXPECT_TRUE(a.acquire("moved on")); // lets "scoped" go first
    EXPECT_TRUE(b.acquire("scoped"));
}

TEST_F(instance_guard, anotherProcessIsRefusedUntilTheHolderReleases) {
    // Spaces and a two-byte UTF-8 character go through the environment to the child, so both
    // processes have to derive the same lock file from them.
    const std::string name = "orvel nivra \xc3\xa9 user";
    plat::instance_guard g;
    ASSERT_TRUE(g.acquire(name));
    EXPECT_EQ(other_process_tries(name), child_refused);
    EXPECT_EQ(other_process_tries("a different user"), child_got_it);
    g.release();
    EXPECT_EQ(other_process_tries(name), child_got_it);
    EXPECT_TRUE(g.acquire(name)) << "the child's lock ended with the child";
}

TEST_F(instance_guard, lockFilesStayInTheFolderAndNeverShareANameForDifferentNames) {
    // 300 characters exceed the 255 bytes that a file name may have on common file systems, so
    // such a name has to be shortened.
    const std::string long_a(300, 'a');
    // Chosen to collide under simple schemes: replacing odd characters by "_" would merge "a b",
    // "a/b" and "a_b", and cutting at a fixed length would merge the long names of a's. The dot
    // names would leave the folder or name the folder itself.
    const std::vector<std::string> names = {
        "plain-Name_1.0",
        "a b",
        "a_b",
        "a/b",
        "a\\b",
        "../../escape",
        "..",
        ".",
        "",
        long_a,
        long_a + "b",
        std::string(200, 'a'),
        "\xc3\xa9",
        "\xc3\xa8",
    };
    std::set<std::string> files;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        std::string f = plat::instance_guard::lock_file(n);
        // The extra 1 covers the slash after the folder. The rest of the path, the leaf, must then
        // hold no further slash.
        ASSERT_EQ(f.compare(0, dir_.path().size() + 1, dir_.path() + "/"), 0);
        std::string leaf = f.substr(dir_.path().size() + 1);
        EXPECT_EQ(leaf.find('/'), std::string::npos);
        EXPECT_LE(leaf.size(), 255u);
        EXPECT_EQ(
            leaf.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-~"),
            std::string::npos);
        // insert reports false when the path is already in the set, which would mean that two
        // different names block each other.
        EXPECT_TRUE(files.insert(f).second) << "two names share " << f;
    }
    EXPECT_EQ(plat::instance_guard::lock_file("plain-Name_1.0"), dir_ / "plain-Name_1.0.lock");
    plat::instance_guard g;
    ASSERT_TRUE(g.acquire("../../escape"));
    // The file really appears where lock_file() says, so the checks on the computed path also hold
    // for the lock that is taken.
    EXPECT_TRUE(plat::file_exists(plat::instance_guard::lock_file("../../escape")));
}

} // namespace
