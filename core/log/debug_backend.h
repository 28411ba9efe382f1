// The stop facility and the crash reports. A stop (an assertion or a condition the code cannot
// survive) logs its report, writes a crash report with the stop text and ends the process; the
// crash filter writes the same kind of report for fatal signals (platform/os/os_crash.h).
//
// Every report carries the build id (the CRC-32 of the game library's version text, 1 while the
// game library has given none) and the level being played, when there is one, next to the stop
// text: the level does not replace the text.
//
// Stops may come from any thread: one lock lets the first through, and that one ends the process
// while holding it, so a later stop waits for the end.
#pragma once

#include "core/containers/str_small.h"
#include <cstdint>

// Reports the stop and ends the process with exit code 3; never returns.
[[noreturn]] void debug_stop(const char* reason, const char* file, const char* function, int line);
// "*** Assertion failed ***\nExpression: %s\n%s" (and a second detail line when given), then a stop.
[[noreturn]] void debug_assert_failed(const char* expression, const char* detail, const char* file,
                                      const char* function, int line);
[[noreturn]] void debug_assert_failed(const char* expression, const char* detail1, const char* detail2,
                                      const char* file, const char* function, int line);

// A stop the game survives (damaged content): logs the stop's lines, makes its level-qualified text
// the comment of every later report and writes the report on request (once per process), but
// returns; the caller goes on without what it could not read.
void debug_content_stop(const char* reason, const char* file, const char* function, int line);

// Writes the calling thread's report without a signal (code 0), once per process; the process goes
// on, and a later crash still writes its own report. False when it could not be written.
bool debug_write_dump();

// Installs the crash filter; reports go to the folder (the first user data folder). Once at core
// start-up; false when the handlers could not be installed.
bool crash_filter_install(const char* folder);

// The comment every later report carries.
void debug_set_dump_comment(const char* text);
// The level being played: "content\maps\<name>\" ("" before the first level). The level object
// sets it whenever it takes a new name.
void debug_set_level_path(const char* path);
const char* debug_level_path();
// The game library's version text (null: none); the build id follows from it.
void debug_set_build_version(const char* text);
uint32_t debug_build_id();

// A real access violation, for testing the crash path.
[[noreturn]] void debug_raise_access_violation();

// The system's text for an error number; empty when the system has none.
str_small format_system_error(int code);
