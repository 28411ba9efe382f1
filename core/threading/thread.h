// Threads of the engine. Every thread starts through thread_spawn, which prepares the new thread
// (floating-point exceptions masked, 1 ms timer period, a stack for crash reports) before its delegate runs,
// so engine code never sees a thread in another state. Thread names (up to 255 bytes) are copied and kept
// whole here, whatever becomes of the caller's text; the OS only gets as much of them as it can hold.
#pragma once

#include "core/delegate/delegate.h"
#include <cstddef>
#include <cstdint>

// Starts a thread running delegate(argument). Creation failures are retried every millisecond
// without limit, so this always returns true once the thread exists.
bool thread_spawn(const delegate& body, const char* name, size_t stack_size, void* argument);

// Convenience for plain functions: binds f through function_invoker_1.
inline bool thread_spawn(void (*f)(void*), const char* name, size_t stack_size, void* argument) {
    return thread_spawn(make_delegate(f), name, stack_size, argument);
}

// One attempt: false, and nothing runs, when the OS refused the thread (for callers that can go on
// without it, where waiting for a thread that never comes would hang them).
bool thread_try_spawn(const delegate& body, const char* name, size_t stack_size, void* argument);
inline bool thread_try_spawn(void (*f)(void*), const char* name, size_t stack_size, void* argument) {
    return thread_try_spawn(make_delegate(f), name, stack_size, argument);
}

// The per-thread set-up that thread_spawn runs; the main thread runs it from core start-up.
void thread_setup(const char* name);

// The calling thread's name as given to thread_spawn or thread_setup ("" when never named).
const char* thread_name();

// ms > 0 sleeps; 0 gives up the time slice.
void thread_yield(uint32_t ms);
