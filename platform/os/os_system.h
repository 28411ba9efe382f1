// platform/os: the machine and the process — processors, the user's and the host's names, and
// leaving the process. Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

uint32_t processor_count(); // logical processors the calling thread may run on, at least 1
bool has_sse2();            // CPUID function 1, EDX bit 26
// The page size: Linux maps memory at page granularity (Windows reports 64 KiB here).
size_t allocation_granularity();

std::string user_name();     // login name of the effective user, "user" when unknown
std::string computer_name(); // host name, "localhost" when unknown

// Ends the process at once with `code`: no exit handlers, no static destructors, and stdio
// buffers are not flushed (flush them first).
[[noreturn]] void process_exit_now(int code);
// The threads of this process as the system counts them; 0 when it cannot tell.
uint32_t thread_count();
// For the end of the process, once its threads were told to stop: joins every thread thread_start
// started (waiting up to two seconds for the last to end; a line names how many still run), then,
// in a sanitizer build, runs the leak check (a process that ends through process_exit_now skips the
// one at exit); a leak ends the process with the checker's exit code.
void sanitizer_leak_check();
// Blocks the calling thread for good; signals are handled and it goes back to waiting.
[[noreturn]] void process_wait_forever();

} // namespace plat
