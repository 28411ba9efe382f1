// Failure helpers. The engine keeps running on bad data: a failure is a log line and a result the
// caller checks, never an abort. Each helper logs the message exactly as given, then one line that
// names where it was raised ("   at: function (file.cpp:123)"), and returns from the caller:
//
//     fail_if(!file, nullptr, "! %s: cannot be read", name);
//     if (size < 8) fail_return(false, "! %s: truncated header", name);
//
// Where the line's words are fixed (players, tools and tests read it whole), the _text forms log
// the message alone, without the place line. The result may be left empty in a void function:
//
//     fail_if_text(!device, false, "! render: no device");
//     fail_if_text(count == 0, , "~ nothing to draw");
#pragma once

#include "core/log/log.h"

// Where a failure was raised: the source file's name without its folders, the function, the line.
struct log_place {
    const char* file;
    const char* function;
    int line;
};

constexpr const char* log_file_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

#define LOG_HERE (log_place{log_file_name(__FILE__), __func__, __LINE__})

// The message, then its place.
void log_failure(log_place where, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define fail_return(result, ...)                                                                             \
    do {                                                                                                     \
        log_failure(LOG_HERE, __VA_ARGS__);                                                                  \
        return result;                                                                                       \
    } while (0)

#define fail_return_void(...)                                                                                \
    do {                                                                                                     \
        log_failure(LOG_HERE, __VA_ARGS__);                                                                  \
        return;                                                                                              \
    } while (0)

#define fail_return_text(result, ...)                                                                        \
    do {                                                                                                     \
        log_printf(__VA_ARGS__);                                                                             \
        return result;                                                                                       \
    } while (0)

#define fail_if_text(condition, result, ...)                                                                 \
    do {                                                                                                     \
        if (condition) {                                                                                     \
            log_printf(__VA_ARGS__);                                                                         \
            return result;                                                                                   \
        }                                                                                                    \
    } while (0)

#define fail_if(condition, result, ...)                                                                      \
    do {                                                                                                     \
        if (condition) {                                                                                     \
            log_failure(LOG_HERE, __VA_ARGS__);                                                              \
            return result;                                                                                   \
        }                                                                                                    \
    } while (0)
