#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_system.h"
#include "platform/os/os_threads.h"
#include "platform/os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <fenv.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Large static TLS, as the engine has: the C library takes it out of every thread's stack.
thread_local unsigned char big_tls[256 * 1024];

struct probe {
    os_test::latch done{1};
    char os_name[32] = {};
    size_t usable_stack = 0;
    int detach_state = -1;
    uint32_t id = 0;
    uint32_t gettid_id = 0;
};

void probe_body(void* p) {
    probe* pr = static_cast<probe*>(p);
    pthread_getname_np(pthread_self(), pr->os_name, sizeof pr->os_name);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_getdetachstate(&attr, &pr->detach_state);
        pthread_attr_destroy(&attr);
        // The stack grows down: what lies below this frame is what the thread can still use.
        pr->usable_stack =
            static_cast<size_t>(static_cast<char*>(__builtin_frame_address(0)) - static_cast<char*>(base));
    }
    big_tls[0] = 1;
    big_tls[sizeof big_tls - 1] = 1;
    pr->id = plat::thread_current_id();
    pr->gettid_id = static_cast<uint32_t>(syscall(SYS_gettid));
    pr->done.count_down();
}

struct name_case {
    const char* given;
    const char* os_name;
};

class thread_name : public testing::TestWithParam<name_case> {};

TEST_P(thread_name, isCutToTheOsLimitWithoutSplittingCharacters) {
    probe pr;
    ASSERT_TRUE(plat::thread_start(probe_body, &pr, GetParam().given, 0));
    ASSERT_TRUE(pr.done.wait_for());
    EXPECT_STREQ(pr.os_name, GetParam().os_name);
    EXPECT_EQ(pr.detach_state, PTHREAD_CREATE_DETACHED);
}

INSTANTIATE_TEST_SUITE_P(names, thread_name,
                         testing::Values(name_case{"IO-download", "IO-download"},
                                         name_case{"zAdered :: PhysX simulator", "zAdered :: Phys"},
                                         name_case{"exactly15bytes!", "exactly15bytes!"},
                                         // 14 ASCII bytes, then a two-byte character across the limit
                                         name_case{"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
                                         // the two-byte character ends exactly at the limit
                                         name_case{"abcdefghijklm\xc3\xa9z", "abcdefghijklm\xc3\xa9"}));

class thread_stack : public testing::TestWithParam<size_t> {};

TEST_P(thread_stack, threadGetsAtLeastTheRequestedStackBesideLargeTls) {
    probe pr;
    size_t asked = GetParam();
    ASSERT_TRUE(plat::thread_start(probe_body, &pr, "stack-probe", asked));
    ASSERT_TRUE(pr.done.wait_for());
    size_t expected =
        asked < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : asked;
    // The frames above the probe (start routine, probe) may take a little of it.
    EXPECT_GE(pr.usable_stack + 4096, expected);
}

INSTANTIATE_TEST_SUITE_P(sizes, thread_stack, testing::Values(1, 16384, 65536, 262144));

TEST(thread, deepRecursionFitsIntoA64KiBStack) {
    struct deep {
        static int recurse(int n) {
            volatile char pad[512];
            pad[0] = static_cast<char>(n);
            return n == 0 ? pad[0] : recurse(n - 1) + pad[0];
        }
        static void body(void* p) {
            auto* st = static_cast<std::pair<os_test::latch*, int>*>(p);
            st->second = recurse(80); // about 45 KiB of frames
            st->first->count_down();
        }
    };
    os_test::latch done(1);
    std::pair<os_test::latch*, int> st{&done, -1};
    ASSERT_TRUE(plat::thread_start(deep::body, &st, "IO-process", 65536));
    ASSERT_TRUE(done.wait_for());
    EXPECT_EQ(st.second, 80 * 81 / 2);
}

TEST(thread, nullFunctionIsRefused) {
    EXPECT_FALSE(plat::thread_start(nullptr, nullptr, "x", 0));
}

TEST(thread, currentIdIsTheKernelIdAndDiffersBetweenThreads) {
    uint32_t mine = plat::thread_current_id();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, static_cast<uint32_t>(syscall(SYS_gettid)));
    EXPECT_EQ(plat::thread_current_id(), mine);
    probe pr;
    ASSERT_TRUE(plat::thread_start(probe_body, &pr, "id-probe", 0));
    ASSERT_TRUE(pr.done.wait_for());
    EXPECT_EQ(pr.id, pr.gettid_id);
    EXPECT_NE(pr.id, mine);
}

TEST(thread, cpuTimeOfAnotherThreadGrowsWithItsWorkAndEndsWithIt) {
    std::atomic<uint32_t> id{0};
    std::atomic<bool> go{false}, stop{false};
    std::thread worker([&] {
        id.store(plat::thread_current_id());
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        volatile uint64_t x = 0;
        while (!stop.load())
            x = x + 1;
    });
    while (!id.load())
        std::this_thread::yield();
    const uint64_t idle = plat::thread_cpu_ns(id.load());
    go.store(true);
    // Until the thread has used 20 ms of processor time: a clock that never moves fails by timeout.
    uint64_t busy = idle;
    while (busy < idle + 20000000ull)
        busy = plat::thread_cpu_ns(id.load());
    stop.store(true);
    worker.join();
    EXPECT_GT(busy, idle);
    // The kernel lets go of a joined thread a moment after the join returns.
    uint64_t gone = busy;
    for (int i = 0; i < 2000 && gone != 0; ++i) {
        gone = plat::thread_cpu_ns(id.load());
        if (gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gone, 0u) << "an ended thread has no clock";
    EXPECT_EQ(plat::thread_cpu_ns(0), 0u);
    EXPECT_GT(plat::thread_cpu_ns(plat::thread_current_id()), 0u);
}

TEST(thread, forkedChildSeesItsOwnId) {
    uint32_t parent = plat::thread_current_id(); // fills the cache before the fork
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint32_t id = plat::thread_current_id();
        _exit(id == static_cast<uint32_t>(syscall(SYS_gettid)) && id != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(thread, setOsNameNamesTheCallingThread) {
    std::thread t([] {
        plat::thread_set_os_name("audio_render_thread");
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        EXPECT_STREQ(buf, "audio_render_th");
    });
    t.join();
}

// Pins the calling thread to one processor for the scope.
class pinned {
  public:
    explicit pinned(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof old_, &old_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ok_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~pinned() { pthread_setaffinity_np(pthread_self(), sizeof old_, &old_); }
    bool ok() const { return ok_; }

  private:
    cpu_set_t old_;
    bool ok_ = false;
};

TEST(thread_yield, reportsThatAnotherThreadRanOnTheSameProcessor) {
    int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    pinned me(cpu);
    ASSERT_TRUE(me.ok());
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::thread rival([&] {
        pinned it(cpu);
        running = true;
        while (!stop)
            sched_yield();
    });
    while (!running)
        sched_yield();
    bool switched = false;
    for (int i = 0; i < 1000 && !switched; ++i)
        switched = plat::thread_yield(0);
    stop = true;
    rival.join();
    EXPECT_TRUE(switched);
}

TEST(thread_yield, sleepsForAPositiveTime) {
    uint64_t t0 = plat::counter();
    EXPECT_TRUE(plat::thread_yield(3));
    EXPECT_GE(plat::counter() - t0, 3000000u);
}

TEST(thread_priority, realtimeIsGrantedOrRefusedAndNormalAlwaysComesBack) {
    std::thread t([] {
        bool rt = plat::thread_set_priority(plat::thread_priority::realtime);
        int policy = -1;
        sched_param sp{};
        pthread_getschedparam(pthread_self(), &policy, &sp);
        EXPECT_EQ(policy, rt ? SCHED_RR : SCHED_OTHER);
        EXPECT_TRUE(plat::thread_set_priority(plat::thread_priority::normal));
        pthread_getschedparam(pthread_self(), &policy, &sp);
        EXPECT_EQ(policy, SCHED_OTHER);
    });
    t.join();
}

uint16_t x87_control() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

TEST(fpu, masksEveryExceptionAndLeavesRoundingAndFlushModesAlone) {
    std::thread t([] {
        // Unmask the traps (denormal included) so that the call has something to undo.
        feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
        _mm_setcsr(_mm_getcsr() & ~0x0100u);
        uint16_t cw = static_cast<uint16_t>(x87_control() & ~0x02u);
        __asm__ volatile("fldcw %0" : : "m"(cw));
        uint32_t mx_before = _mm_getcsr();
        uint16_t cw_before = x87_control();

        plat::fpu_mask_exceptions();

        uint32_t mx = _mm_getcsr();
        uint16_t cw_after = x87_control();
        EXPECT_EQ(mx & 0x1f80u, 0x1f80u);
        EXPECT_EQ(cw_after & 0x3fu, 0x3fu);
        // Rounding (bits 13-14), flush-to-zero (15), denormals-are-zero (6) and the flags unchanged.
        EXPECT_EQ(mx & ~0x1f80u, mx_before & ~0x1f80u);
        EXPECT_EQ(mx & 0x8040u, 0u);
        // x87 precision and rounding control unchanged.
        EXPECT_EQ(cw_after & 0x0f00u, cw_before & 0x0f00u);

        feclearexcept(FE_ALL_EXCEPT);
        volatile double zero = 0.0;
        volatile double q = 1.0 / zero; // would trap if still unmasked
        volatile long double lzero = 0.0L;
        volatile long double lq = 1.0L / lzero; // the x87 unit
        EXPECT_TRUE(std::isinf(q));
        EXPECT_TRUE(std::isinf(static_cast<double>(lq)));
        EXPECT_TRUE(fetestexcept(FE_DIVBYZERO));
    });
    t.join();
}

// Values the exit hook saw, one per ending thread that armed it.
std::atomic<int> exits_seen{0};
std::atomic<void*> exit_value{nullptr};
void record_exit(void* value) {
    exit_value.store(value);
    exits_seen.fetch_add(1);
}
constinit plat::thread_exit_hook exit_hook{record_exit};

TEST(thread_exit_hook, runsOnceWithTheLastValueOnlyForThreadsThatArmedIt) {
    int first = 0, second = 0;
    exits_seen = 0;
    std::thread armed([&] {
        EXPECT_TRUE(exit_hook.arm(&first));
        EXPECT_TRUE(exit_hook.arm(&second)); // arming again replaces the value
        EXPECT_EQ(exits_seen.load(), 0);
    });
    armed.join(); // the hook has run once the thread is joined
    EXPECT_EQ(exits_seen.load(), 1);
    EXPECT_EQ(exit_value.load(), &second);

    std::thread plain([] {});
    plain.join();
    EXPECT_EQ(exits_seen.load(), 1);
}

// Its own hook, so that the threads race to create it.
constinit plat::thread_exit_hook raced_hook{record_exit};

TEST(thread_exit_hook, threadsArmingAFreshHookAtOnceAllGetIt) {
    exits_seen = 0;
    constexpr int count = 8;
    int values[count];
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                plat::thread_yield(0);
            EXPECT_TRUE(raced_hook.arm(&values[i]));
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(exits_seen.load(), count);
}

} // namespace

// What the leak check waits on in a sanitizer build: the system's count follows threads that start
// and that have been joined.
TEST(thread, theProcessCountsItsThreadsAsTheyComeAndGo) {
    const uint32_t before = plat::thread_count();
    ASSERT_GT(before, 0u);
    std::atomic<bool> go{false};
    std::thread t([&] {
        while (!go.load())
            std::this_thread::yield();
    });
    EXPECT_EQ(plat::thread_count(), before + 1);
    go = true;
    t.join();
    // A joined thread may still be leaving the kernel for a moment: the very window the leak check
    // waits out.
    for (int i = 0; i < 1000 && plat::thread_count() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(plat::thread_count(), before);
}

namespace {
void end_after(void* ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reinterpret_cast<uintptr_t>(ms)));
}
} // namespace

// The check at exit runs once every thread that was ending is wholly gone, even threads that end
// one after another with pauses between them longer than any quiet spell a wait could trust.
TEST(thread, theLeakCheckAtExitFindsEveryEndingThreadJoined) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        for (uintptr_t ms : {150u, 300u, 450u})
            if (!plat::thread_start(&end_after, reinterpret_cast<void*>(ms), "ender", 0)) _exit(10);
        plat::sanitizer_leak_check();
        _exit(plat::thread_count() == 1 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "threads were still running at the check";
}

// A thread that does not end is not waited for past the bound, and is counted; ended ones are
// joined meanwhile.
TEST(thread, joiningEndedThreadsCountsTheOnesStillRunning) {
    std::atomic<bool> release{false};
    ASSERT_TRUE(plat::thread_start(
        [](void* flag) {
            while (!static_cast<std::atomic<bool>*>(flag)->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &release, "parked", 0));
    ASSERT_TRUE(plat::thread_start(&end_after, reinterpret_cast<void*>(uintptr_t(1)), "ender", 0));
    EXPECT_EQ(plat::thread_join_ended(100), 1u);
    release.store(true);
    EXPECT_EQ(plat::thread_join_ended(2000), 0u);
}
