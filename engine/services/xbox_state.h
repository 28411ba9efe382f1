// xbox_state: the platform-state object. Only the part the map loader writes lives here yet: the
// byte that says the first level load has finished.
#pragma once

#include <atomic>
#include <cstdint>

struct xbox_state {
    // 0 until the first level load has finished.
    std::atomic<uint8_t> ready{0};
};

// Made at start-up, deleted at shutdown; null before and after.
extern xbox_state* g_xbox_state;
