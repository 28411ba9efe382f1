// Crash reports: written by a forked child that crashes, read back by the parent.
#include "platform/os/os_crash.h"
#include "platform/os/os_threads.h"
#include "testing/temp_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> reports_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("crash_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
                out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    return out;
}

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs body in a child that installed the handlers into `folder`; returns the wait status.
int run_child(const std::string& folder, void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stderr note would clutter the test log (ORVEL_TEST_CHILD_STDERR=1 keeps it).
        if (!getenv("ORVEL_TEST_CHILD_STDERR")) freopen("/dev/null", "w", stderr);
        if (!plat::crash_install(folder.c_str())) _exit(90);
        plat::crash_set_build_id(0x27D83C18u);
        plat::crash_set_comment("! [STOP] level 'content\\maps\\x\\' file 'a.cpp'\n***Reason***: why");
        plat::crash_set_level("content\\maps\\x\\");
        body();
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

pthread_barrier_t g_barrier;

void* crash_thread(void*) {
    plat::crash_thread_setup();
    pthread_barrier_wait(&g_barrier);
    plat::crash_raise_access_violation();
}

void* report_thread(void*) {
    pthread_barrier_wait(&g_barrier);
    plat::crash_write_report(0, true);
    _exit(3); // a stop ends the process after its report
}

void* idle_thread(void*) {
    for (;;)
        pause();
}

int recurse(int depth);
// Called through a volatile pointer so that no optimisation level turns the recursion into a loop.
int (*volatile g_recurse)(int) = &recurse;

[[gnu::noinline]] int recurse(int depth) {
    volatile char page[4096];
    page[0] = char(depth);
    if (depth < (1 << 30)) return g_recurse(depth + 1) + page[0];
    return 0;
}

void* overflow_thread(void*) {
    plat::crash_thread_setup();
    recurse(0);
    return nullptr;
}

void join_two(void* (*a)(void*), void* (*b)(void*)) {
    pthread_barrier_init(&g_barrier, nullptr, 2);
    pthread_t t1, t2;
    pthread_create(&t1, nullptr, a, nullptr);
    pthread_create(&t2, nullptr, b, nullptr);
    pthread_join(t1, nullptr);
    pthread_join(t2, nullptr);
}

} // namespace

TEST(crash_report, aCrashOnAThreadWritesOneReportWithEverythingAndDiesOfTheSignal) {
    test_support::temp_folder tmp;
    const std::string folder = tmp / "reports/deeper"; // made by the install
    const int status = run_child(folder, [] {
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void*) -> void* {
                plat::thread_set_os_name("crasher");
                plat::crash_thread_setup();
                plat::crash_raise_access_violation();
            },
            nullptr);
        pthread_join(t, nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto files = reports_in(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string r = read_all(files[0]);
    EXPECT_EQ(r.rfind("Orvel Nivra crash report\n", 0), 0u) << r;
    for (const char* want :
         {"\nsignal: 11 SIGSEGV\n", "\naddress: 0x0000000000000000\n", "\nbuild id: 0x27D83C18\n",
          "\nthread: crasher\n", "\nlevel: content\\maps\\x\\\n",
          "\ncomment: ! [STOP] level 'content\\maps\\x\\' file 'a.cpp'\n***Reason***: why\n",
          "\nbacktrace:\n"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
    // At least the handler's and the crashing function's frames follow.
    const std::string trace = r.substr(r.find("\nbacktrace:\n") + 12);
    EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
}

struct race_case {
    const char* name;
    void* (*first)(void*);
    void* (*second)(void*);
};

class crash_race : public testing::TestWithParam<race_case> {};

TEST_P(crash_race, twoThreadsAtOnceGiveOneReport) {
    for (int round = 0; round < 5; ++round) {
        test_support::temp_folder tmp;
        static race_case current;
        current = GetParam();
        run_child(tmp.path(), [] { join_two(current.first, current.second); });
        EXPECT_EQ(reports_in(tmp.path()).size(), 1u) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(crash_report, crash_race,
                         testing::Values(race_case{"twoCrashes", &crash_thread, &crash_thread},
                                         race_case{"crashAndStop", &crash_thread, &report_thread}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(crash_report, aSentSignalIsReportedAndStillEndsTheProcess) {
    test_support::temp_folder tmp;
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        plat::crash_install(tmp.path().c_str());
        pthread_t t;
        pthread_create(&t, nullptr, &idle_thread, nullptr);
        char c = 1;
        (void)!write(pipe_fd[1], &c, 1);
        for (;;)
            pause();
    }
    char c;
    ASSERT_EQ(read(pipe_fd[0], &c, 1), 1);
    kill(pid, SIGSEGV);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto files = reports_in(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string r = read_all(files[0]);
    EXPECT_NE(r.find("\nsignal: 11 SIGSEGV\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\naddress: none, sent by process " + std::to_string(getpid()) + "\n"),
              std::string::npos)
        << r;
    close(pipe_fd[0]);
    close(pipe_fd[1]);
}

TEST(crash_report, aStackOverflowIsReportedFromTheAlternateStack) {
    test_support::temp_folder tmp;
    const int status = run_child(tmp.path(), [] {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Room beside the program's static TLS, which the C library takes out of every stack (a
        // test of this program holds 256 KB of it).
        pthread_attr_setstacksize(&attr, 1024 * 1024);
        pthread_t t;
        const int created = pthread_create(&t, &attr, &overflow_thread, nullptr);
        if (created != 0) _exit(100 + created); // not a crash: the status tells the error
        pthread_join(t, nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(reports_in(tmp.path()).size(), 1u);
}

TEST(crash_report, aReportWithoutASignalCarriesItsCode) {
    test_support::temp_folder tmp;
    const int status = run_child(tmp.path(), [] {
        const bool first = plat::crash_write_report(0, false);
        const bool second = plat::crash_write_report(0, false);
        _exit(first && !second ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto files = reports_in(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string r = read_all(files[0]);
    EXPECT_NE(r.find("\ncode: 0x00000000\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("\nsignal:"), std::string::npos) << r;
}

// A report written on request lets the process go on: a later crash on another thread still writes
// its own report and ends the process with its signal, instead of waiting for ever.
TEST(crash_report, aCrashAfterAReportOnRequestIsReportedAndEndsTheProcess) {
    test_support::temp_folder tmp;
    const int status = run_child(tmp.path(), [] {
        alarm(20); // a hang ends the child rather than the test
        if (!plat::crash_write_report(0, false)) _exit(1);
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void*) -> void* {
                plat::crash_thread_setup();
                plat::crash_raise_access_violation();
            },
            nullptr);
        pthread_join(t, nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto files = reports_in(tmp.path());
    ASSERT_EQ(files.size(), 2u);
    int with_signal = 0;
    for (const std::string& f : files)
        with_signal += read_all(f).find("\nsignal: 11 SIGSEGV") != std::string::npos;
    EXPECT_EQ(with_signal, 1);
}

// A crash on another thread in the moment a report on request has taken the slot but not begun to
// write: the crash waits for the request, writes its own report and ends the process with its
// signal, instead of pausing for ever.
TEST(crash_report, aCrashWhileARequestedReportStartsEndsTheProcessWithTheSignal) {
    test_support::temp_folder tmp;
    const int status = run_child(tmp.path(), [] {
        alarm(20); // a hang ends the child rather than the test
        plat::crash_hold_requests(true);
        pthread_t requester;
        pthread_create(
            &requester, nullptr,
            [](void*) -> void* {
                plat::crash_write_report(0, false);
                for (;;)
                    pause(); // the crash below ends the process
            },
            nullptr);
        while (!plat::crash_request_held())
            usleep(1000);
        pthread_t crasher;
        pthread_create(
            &crasher, nullptr,
            [](void*) -> void* {
                plat::crash_thread_setup();
                plat::crash_raise_access_violation();
            },
            nullptr);
        // The crash must meet the taken slot, however slow the machine: release only then.
        while (!plat::crash_waiting_for_request())
            usleep(1000);
        plat::crash_hold_requests(false);
        pthread_join(crasher, nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "SIGALRM means the crash waited for ever";
    const auto files = reports_in(tmp.path());
    ASSERT_EQ(files.size(), 2u);
    int with_signal = 0;
    for (const std::string& f : files)
        with_signal += read_all(f).find("\nsignal: 11 SIGSEGV") != std::string::npos;
    EXPECT_EQ(with_signal, 1);
}

TEST(crash_report, systemErrorTexts) {
    char text[128] = "x";
    EXPECT_TRUE(plat::system_error_text(ENOENT, text, sizeof text));
    EXPECT_STREQ(text, "No such file or directory");
    EXPECT_FALSE(plat::system_error_text(987654, text, sizeof text));
    EXPECT_STREQ(text, "");
    char tiny[5];
    EXPECT_TRUE(plat::system_error_text(ENOENT, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "No s");
}
