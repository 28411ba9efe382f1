// The menus' handler lookup against the map one would write instead.
//
// ui_registry_find: every name of the menu handler table is looked up once per iteration in the
// UI manager's command registry (rows sorted by the address of the name's pool entry, a binary
// search); the baseline finds the same names in a std::unordered_map<const void*, fn> keyed by
// that address.
#include "ui/manager/ui_manager.h"

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

namespace {

const char* const names[] = {"back_cancel_handler",
                             "confirmation_ok_handler",
                             "open_menu_handler",
                             "open_menu_handler_version",
                             "survival_mode_handler",
                             "start_game_handler",
                             "change_level_handler",
                             "change_level_with_confirmation",
                             "change_level_with_difficulty",
                             "execute_console_cmd_handler",
                             "show_leaderboard",
                             "newgame_item_changed",
                             "restart_game_to_apply_message",
                             "full_storage_try_again",
                             "btn_signin_handler",
                             "main_menu_handler",
                             "leaderboard_stats",
                             "switch_game"};

std::vector<str_shared> handles() {
    std::vector<str_shared> v;
    for (const char* n : names)
        v.emplace_back(n);
    return v;
}

void ui_registry_find_ours(benchmark::State& state) {
    ui_manager m;
    const std::vector<str_shared> h = handles();
    for (auto _ : state)
        for (const str_shared& n : h) {
            const ui_handler_entry* e = m.find_handler(n);
            benchmark::DoNotOptimize(e);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(h.size()));
}
BENCHMARK(ui_registry_find_ours);

void ui_registry_find_baseline(benchmark::State& state) {
    ui_manager m;
    const std::vector<str_shared> h = handles();
    std::unordered_map<const void*, ui_handler_fn> map;
    for (const str_shared& n : h)
        map.emplace(n.entry(), m.find_handler(n)->fn);
    for (auto _ : state)
        for (const str_shared& n : h) {
            auto it = map.find(n.entry());
            ui_handler_fn fn = it != map.end() ? it->second : nullptr;
            benchmark::DoNotOptimize(fn);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(h.size()));
}
BENCHMARK(ui_registry_find_baseline);

} // namespace
