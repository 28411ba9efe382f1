/*
 * Compares a level's name with the add-on level and, on a match, counts the start or end and notes
 * whether a run is under way. The relaxed atomics can be read from any thread without a lock, but
 * order no other data.
 */
#include "engine/shell/services/leaderboard_glue.h"

#include <atomic>

str_shared leaderboard_addon_level("Tessik\\dlc_vantrel1");

namespace {
std::atomic<uint32_t> g_starts{0}, g_ends{0};
std::atomic<bool> g_current{false};
} // namespace

bool leaderboard_level_event(bool start, const char* level_name) {
    // Shared strings compare by handle.
    if (!level_name || str_shared(level_name) != leaderboard_addon_level) return false;
    (start ? g_starts : g_ends).fetch_add(1, std::memory_order_relaxed);
    g_current.store(start, std::memory_order_relaxed);
    return true;
}

uint32_t leaderboard_starts() {
    return g_starts.load(std::memory_order_relaxed);
}

uint32_t leaderboard_ends() {
    return g_ends.load(std::memory_order_relaxed);
}

bool leaderboard_level_current() {
    return g_current.load(std::memory_order_relaxed);
}
