/*
 * Turns three fixed lists of literals into tables of shared string handles that callers read by
 * position. The accessors at the end each pass their own slot and list to table_of, which builds
 * the storage on the first call and afterwards returns the published pointer without locking. A
 * position in a literal array is the index a caller uses, so the order of the texts is part of the
 * interface. Indexing shifts by one, because each handle array has a default entry in front of the
 * texts and another behind them.
 */
#include "game/session/ui/ui_name_tables.h"

#include <atomic>
#include <new>

#include "core/strings/str_shared.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"

namespace {

// Indexes run from 0 for "message_menu" to 54 for "vorlan_mode". Append new texts at the end: one
// inserted in the middle moves every later text up by one, and code that uses the old numbers then
// gets a neighbour's name without any compile error.
const char* const menu_texts[] = {"message_menu",
                                  "die_in_game",
                                  "gamma_menu",
                                  "video_confirmation_menu",
                                  "vorlan_mode_confirm",
                                  "confirmation_menu",
                                  "ui_popup",
                                  "ui_popup_big",
                                  "ui_nickname",
                                  "leaderboard",
                                  "leaderboard_signout",
                                  "btn_ok",
                                  "btn_cancel",
                                  "btn_yes",
                                  "btn_no",
                                  "btn_back",
                                  "btn_easy",
                                  "btn_normal",
                                  "btn_hard",
                                  "btn_vorlan",
                                  "btn_vorlan_hard",
                                  "btn_select_episode",
                                  "btn_page_up",
                                  "btn_page_down",
                                  "btn_new_missions",
                                  "btn_main_story",
                                  "btn_change_storage",
                                  "btn_signin",
                                  "hint_error",
                                  "hint_tos",
                                  "hint_desc",
                                  "hint_caption",
                                  "hint_downloading",
                                  "label_email_value",
                                  "list_box",
                                  "list_box_dlc",
                                  "btn_play",
                                  "btn_play_dlc",
                                  "btn_load_last_checkpoint",
                                  "btn_diary",
                                  "btn_leaderboard",
                                  "btn_my_stats",
                                  "btn_top_players",
                                  "hint_gamer_card",
                                  "icons_xul",
                                  "icons_xvk",
                                  "icons_spinner",
                                  "timers_00",
                                  "group",
                                  "checks_vorlan_mode",
                                  "message",
                                  "nickname",
                                  "loc_up_left",
                                  "loc_bottom_right",
                                  "vorlan_mode"};

// Ten entries, 0 to 9, several to a line, so count across the rows: "menu" is 4 and "map" is 5.
// Keep the comma between texts. Adjacent literals join into one in C++, so a lost comma compiles,
// shortens the list by one and shifts everything after it.
const char* const font_texts[] = {"regular", "symbols", "symbols_ps", "symbols_durango", "menu",
                                  "map",     "console", "small",      "editor_symbols",  "typewriter"};

// 119 entries, 0 to 118. A leading "$" is part of the text and is kept as written. Some runs can
// be reached by adding to a base, as long as they stay contiguous: the texts "0" to "4" are at 62
// + n, and "$ed_adv_0" to "$ed_adv_7" at 108 + n, so "$ed_adv_3" is index 111.
const char* const key_texts[] = {"$lmb",
                                 "$rmb",
                                 "$mmb",
                                 "$mouse_3",
                                 "$mouse_4",
                                 "$mouse_5",
                                 "$mouse_6",
                                 "$mouse_7",
                                 "x_left_thumb",
                                 "x_right_thumb",
                                 "x_right_shoulder",
                                 "x_left_shoulder",
                                 "x_right_trigger",
                                 "x_left_trigger",
                                 "$level",
                                 "$autosave",
                                 "$key_not_defined",
                                 "$key_already_defined",
                                 "$normal",
                                 "$any",
                                 "$deathmatch",
                                 "$team_deathmatch",
                                 "$cooperative",
                                 "$siege",
                                 "$capture_point",
                                 "$survival",
                                 "$not_signed_in_caption",
                                 "$not_signed_in_message",
                                 "$multiplayer_not_signed_in_message",
                                 "$yes",
                                 "$no",
                                 "$ok",
                                 "$cancel",
                                 "$some_levels_are_not_available",
                                 "$corrupt_save",
                                 "$corrupt_save_ps3",
                                 "$cannot_load_user_preferences",
                                 "$storage_device_has_been_removed_message",
                                 "$insufficient_storage_space_message",
                                 "$return_to_main_menu_message",
                                 "$return_to_main_menu_corrupted_save_message",
                                 "$return_to_main_menu_load_not_available_message",
                                 "$no_storage_device_has_been_selected_message",
                                 "$overwrite_progress_message",
                                 "$game_progress_will_be_lost_message",
                                 "$overwrite_progress_message_pc",
                                 "$overwrite_corrupt_message",
                                 "$invitation_subj",
                                 "$invitation_body",
                                 "$mp_invited",
                                 "$mp_accepted",
                                 "$mp_declined",
                                 "$mp_left_game",
                                 "$mp_player_host",
                                 "$overwrite_checkpoint_message",
                                 "$loading_profile_data",
                                 "$are_you_sure_you_want_to_perform_this_action",
                                 "$save_data_success",
                                 "$save_data_fail",
                                 "mp_live_connection_lost",
                                 "restart_game_to_apply",
                                 "ps4_corrupted_data",
                                 "0",
                                 "1",
                                 "2",
                                 "3",
                                 "4",
                                 "noname",
                                 "left_hand",
                                 "g_input_hand",
                                 "change_storage",
                                 "gamepad_present",
                                 "diff_low",
                                 "diff_normal",
                                 "diff_hard",
                                 "diff_survival",
                                 "diff_survival_hard",
                                 "vorlan_mode_checker",
                                 "normal_mode_checker",
                                 "dx9_api",
                                 "dx11_api",
                                 "live_connect_checker",
                                 "live_not_connect_checker",
                                 "autosave_exist",
                                 "net_game_maps",
                                 "ps3_save_data",
                                 "ps3_save_data_desc",
                                 "ps3_hdd_save_data_desc",
                                 "ps3_save_data_long_desc",
                                 "ps3_network_parentcontrol",
                                 "ps3_disc_error",
                                 "ps3_creating_game_data",
                                 "ps3_bad_hdd_data",
                                 "ps3_going_to_install_game_data",
                                 "ps3_going_to_reinstall_game_data",
                                 "ps3_bad_owner_save_data",
                                 "ps3_reconnect_controller",
                                 "ps3_installing_trophies",
                                 "sso_psn_connection_lost",
                                 "xbox_device_low_on_free_space",
                                 "xbone_reconnect_controller",
                                 "leaderboard_not_signed_in",
                                 "leaderboard_not_connected_xbox",
                                 "all_items",
                                 "weapons",
                                 "levels",
                                 "gameplay",
                                 "multiplayer",
                                 "$ed_adv_0",
                                 "$ed_adv_1",
                                 "$ed_adv_2",
                                 "$ed_adv_3",
                                 "$ed_adv_4",
                                 "$ed_adv_5",
                                 "$ed_adv_6",
                                 "$ed_adv_7",
                                 "jp",
                                 "X_STRINGID_TITLENAME",
                                 "special_symbols"};

// The tables live until the process ends: their handles stay valid for every caller.
template <uint32_t N> struct table_storage {
    // N texts in slots 1 to N, while slots 0 and N + 1 keep their default-constructed handles. For
    // the ten fonts that makes 12 slots, with "regular" in slot 1 and "typewriter" in slot 10.
    str_shared names[N + 2];
    // The table refers to the array beside it and is given N, not N + 2, so its count leaves out
    // the two border slots. Keep it declared after names, since members are initialised in
    // declaration order. A storage object must stay where it was built, as a copy's table would
    // still refer to the first object's array.
    ui_name_table table{names, N};
    // Taking the array by reference lets the compiler check its length against N, so the loop
    // below cannot disagree with the list.
    explicit table_storage(const char* const (&texts)[N]) {
        for (uint32_t i = 0; i < N; ++i)
            names[i + 1] = str_shared(texts[i]);
    }
};

// One lock serves all the tables. It is taken only while a table is not yet published, so first
// calls for different tables may wait for each other, and later calls don't touch it.
spin_lock g_tables_lock;

// Which tells the tables apart: each has its own storage, whatever its length.
template <int Which, uint32_t N>
const ui_name_table& table_of(std::atomic<const ui_name_table*>& slot, const char* const (&texts)[N]) {
    // The usual path once the table exists. The acquire load pairs with the release store below: a
    // thread that sees the pointer also sees every handle written before it was stored.
    if (const ui_name_table* t = slot.load(std::memory_order_acquire)) return *t;
    lock_guard<spin_lock> g(g_tables_lock);
    // Second look under the lock: another thread may have built the table while this one waited.
    // Relaxed is enough here, because taking the lock already orders this load after the earlier
    // holder's store.
    if (const ui_name_table* t = slot.load(std::memory_order_relaxed)) return *t;
    // One static object per combination of Which and N, built when control first gets here. If the
    // construction throws, the slot stays null and a later call tries again.
    static table_storage<N> storage(texts);
    // Must come after the storage is complete, since from here on other threads read the handles
    // without the lock.
    slot.store(&storage.table, std::memory_order_release);
    return storage.table;
}

// Null means not built yet. The null values are set by constant initialisation, before any dynamic
// initialiser runs.
std::atomic<const ui_name_table*> g_menu{nullptr}, g_fonts{nullptr}, g_keys{nullptr};

} // namespace

// Does no range check; the caller keeps i within 0 to N - 1, or uses one of the two border values.
// With the ten fonts, 9 reads slot 10, "typewriter", and 10 reads slot 11, a default handle. An
// index of 0xFFFFFFFF (a -1 kept unsigned) wraps to slot 0, also a default handle. From N + 1
// upwards the read is outside the array.
const str_shared& ui_name_table::operator[](uint32_t i) const {
    return names[i + 1];
}

const ui_name_table& menu_names() {
    // The number, the slot and the text list belong together. A new table needs an unused number
    // and its own slot: a second list of 55 texts that also used 0 would share this static storage
    // and return the menu names.
    return table_of<0>(g_menu, menu_texts);
}
const ui_name_table& font_names() {
    return table_of<1>(g_fonts, font_texts);
}
// Safe to call from several threads, the first call included. That first call makes all 119
// handles, so it costs far more than later ones, which are a single atomic load.
const ui_name_table& key_names() {
    return table_of<2>(g_keys, key_texts);
}
