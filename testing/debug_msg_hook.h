// Tests watch the development-message sink through a plain function: debug_msg_set_hook installs a
// receiver that hands each message to it (null: no receiver).
#pragma once

#include <atomic>

#include "core/memory/global_heap.h"

namespace testing_support {
class debug_msg_function final : public debug_msg_receiver {
  public:
    std::atomic<void (*)(const char*)> fn{nullptr};
    void on_debug_msg(const char* text) override {
        if (void (*f)(const char*) = fn.load(std::memory_order_acquire)) f(text);
    }
};
inline debug_msg_function& debug_msg_function_instance() {
    static debug_msg_function f;
    return f;
}
} // namespace testing_support

inline void debug_msg_set_hook(void (*fn)(const char* text)) {
    testing_support::debug_msg_function& f = testing_support::debug_msg_function_instance();
    f.fn.store(fn, std::memory_order_release);
    debug_msg_install(fn ? &f : nullptr);
}
