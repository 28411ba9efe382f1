// The log: the one process-wide sink for text messages.
//
// Every message is formatted without truncation, split at line feeds, kept as the last 256 lines
// (the console draws them) and handed to every listener. The first characters classify a line:
// "!" error, "!!" critical, "#!" content error, "~" warning or console feedback, "*" information,
// "^" echo of an executed console line, "-" a command's current value. No file is written: the
// history and the listeners are the only outputs.
//
// Any thread may log. Lines of concurrent messages may interleave. Listeners run on the logging
// thread outside the log's lock, possibly on several threads at once, so a listener must be
// thread-safe; it may log itself. Readers of the history hold log_lock() while they read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"

class str_shared;
class log_object;

using log_listener = void (*)(const char* line);

constexpr uint32_t log_history_lines = 256;

void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Splits the text at line feeds; an empty line inside the text becomes a single blank, whatever
// follows the last line feed is one more line (also when empty). Lines longer than 4095 characters
// are split into pieces of 4095.
void log_write(const char* text);
// One line, unchanged.
void log_add_line(const char* text);
void log_add_listener(log_listener fn);
void log_clear_listeners();
void log_lock();
void log_unlock();
// The banner; called once by the core start-up.
void log_init();

log_object* log_instance();
// The history, oldest line first, at most 256 lines; read under log_lock().
u_vector32<str_shared>& log_history();
uint32_t log_history_size();
const char* log_history_line(uint32_t index); // null beyond the end or for a null line

// The listener that stands for the system's debugger output: each line to stderr.
void log_stderr_listener(const char* line);

// Days since 2005 of a build date in the form "Jul 23 2014", counted as the build numbers always were.
int32_t build_number_of(const char* date);
extern const int32_t build_number;
