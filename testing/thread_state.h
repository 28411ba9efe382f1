// What another thread of this process is doing, as the kernel sees it: a test hands work to a thread
// once it is asleep in a wait, instead of sleeping in the hope that it got there.
#pragma once

namespace test_support {

// The calling thread's kernel id.
int thread_id();

// True while the thread `tid` of this process sleeps in the kernel (a blocked wait, a sleep).
bool thread_asleep(int tid);

// Returns once the thread sleeps in the kernel: true, or false when it did not within `limit_ms`.
bool wait_until_asleep(int tid, int limit_ms = 10000);

} // namespace test_support
