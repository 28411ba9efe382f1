/*
 * Counts runs, and has commit yield its thread until no outstanding work is left.
 */
#include "game/session/update_lists.h"

#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"

void update_lists::run() { ++runs; }

void update_lists::commit() {
    while (outstanding.load(std::memory_order_acquire) != 0) thread_yield(0);
}

void update_lists::clear() { outstanding.store(0); }
