#include "engine/shell/update_lists.h"

#include "core/threading/thread.h"

// No batches yet: the visual transforms arrive with the scene.
void update_lists::run() {}

void update_lists::commit() {
    while (outstanding.load(std::memory_order_acquire) != 0)
        thread_yield(0);
}

void update_lists::clear() {
    outstanding.store(0);
}
