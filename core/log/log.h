// The log: the one process-wide sink for text messages.
//
// Every message is formatted without truncation, split at line feeds, kept as the last 256 lines
// (the console draws them) and handed to every listener. The first characters classify a line:
// "!" error, "!!" critical, "#!" content error, "~" warning or console feedback, "*" information,
// "^" echo of an executed console line, "-" a command's current value. No file is written.
// May be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

using log_listener = void (*)(const char* line);

void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_write(const char* text);
void log_add_line(const char* text);
void log_add_listener(log_listener fn);
void log_clear_listeners();
void log_lock();
void log_unlock();
void log_init();

// History access for readers that hold log_lock(): lines oldest first.
uint32_t log_history_size();
const char* log_history_line(uint32_t index);

// The listener that stands for the system's debugger output: each line to stderr.
void log_stderr_listener(const char* line);

extern const int32_t build_number;
