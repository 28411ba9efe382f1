// platform/os: crash reports. Stands where the unhandled-exception filter and the platform
// client's mini-dumps stood: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) on any
// thread writes one text report into the report folder and then ends the process with the
// signal's default action (a core file where the system keeps them).
//
// A report holds the signal and its faulting address (the sender of a sent signal; the code a
// caller passed in place of a signal), the thread's name, the build id, the comment and the level
// last set, and the backtrace of the thread that wrote it. Only one report is written per process: the first
// thread to crash or to ask for a dump writes it; any other thread that crashes meanwhile waits for the end
// of the process.
//
// The handler itself takes no lock and allocates nothing: everything it needs (the folder, the
// comment, the unwinder) is prepared outside it, and the text goes out with write(2). A thread
// handles its crash on an alternate signal stack, so a stack overflow still gets its report;
// every thread that should have one calls crash_thread_setup once.
//
// What Linux has no counterpart for: the register context of a mini-dump. The report carries the
// backtrace instead; a core file, when the system writes them, holds the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Installs the handlers (once; a later call only changes the folder). folder: where reports go,
// created when missing; it ends in "/" or gets one. False when the folder is too long (4000 bytes)
// or a handler could not be installed.
bool crash_install(const char* folder);
bool crash_installed();
// The alternate signal stack of the calling thread (64 KiB or the system's minimum, whichever is
// more), given back when the thread ends. False when the system refused it; crashes of that thread
// are then handled on its own stack.
bool crash_thread_setup();

// What every report carries from now on; texts longer than 4095 bytes are cut. Any thread, never
// from a signal handler.
void crash_set_comment(const char* text);
void crash_set_level(const char* text);
void crash_set_build_id(uint32_t id);

// Writes the report of the calling thread without a signal, with the given code in place of the
// signal. A stop (process_ends) keeps the report slot to the end of the process, as a fatal signal
// does: of a stop and a crash at once one report is written. A report on request (the process goes
// on) is written once per process and gives the slot back, so that a later crash still writes its
// own report and ends the process. When a fatal report is being written, waits for the end of the
// process. False when this thread already wrote one, a request was already written, or the file
// could not be written.
bool crash_write_report(uint32_t code, bool process_ends);

// For tests: while held, a report on request stops right after it took the slot (before writing),
// so a test can crash another thread in that moment; crash_request_held answers true once one has.
void crash_hold_requests(bool hold);
bool crash_request_held();
// For tests: true once a fatal signal's handler waits for a report on request to finish.
bool crash_waiting_for_request();

// The report files this process writes are named "crash_<seconds>_<pid>.txt" ("_1" … before the
// extension for a second report within one second). The path of the last
// report written (empty when none), for tests.
const char* crash_last_report();

// A real access violation: a write through a null pointer.
[[noreturn]] void crash_raise_access_violation();

// The system's text for an error number (errno); false, out empty, when the system knows no text.
bool system_error_text(int code, char* out, size_t size);

} // namespace plat
