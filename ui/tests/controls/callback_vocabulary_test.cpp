// The names of member callbacks are part of the saved-game format: every name the program registers
// must be one of the vocabulary below, registered under the exact code of its text, and where two
// names share one operation the first of the pair is the one saved. Classes register their names as
// their operations are built; this test runs in the program that links every module.
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// clang-format off
const char* const object_model_names[] = {
    "igame:serial_safe_save_zone_reached", "igame:refresh_lb_menu_cb",
    "igame_level:do_process_on_loadgame", "igame_level:do_process_on_startgame",
    "igame_level:do_process_on_level_begin", "igame_level:apply_weapon_items", "deferred_save:exec",
    "deferred_menu_mode:exec", "camera_track_box:stop_benchmark", "action:on_end",
    "action_motion_control:on_fwd_end", "action_motion_control:on_bwd_end",
    "action_motion_control:on_pause_end", "action_motion_control:do_fwd",
    "action_motion_control:do_pause", "action_motion_control:do_bwd", "action_motion_control:do_stop",
    "action_play_sound:on_start", "action_play_sound:on_end", "action_toggle:on_toggle",
    "action_clone_base:cloned", "delay:on_timer", "trigger_after_cloned:on_after_cloned",
    "base_action:on_activate", "base_action:on_deactivate", "trigger_abstract:defer_link",
    "trigger_abstract:defer_unlink", "locker:on_input_def", "locker:on_input_def2",
    "condition_2:on_activate", "trigger_take_cover:on_signal", "pin_output:signal", "core:try_link",
    "core:trace_ref",
    "block_input_receiver:release_self", "uobject:on_request_begin0", "uobject:on_request_begin1",
    "uobject:on_request_end", "uobject_effect:check_vs_sounds", "uobject_effect:play_startup_animation",
    "uobject_effect:play_startup_particles", "uobject_effect:play_startup_particles_editor",
    "uobject_effect:on_life_time", "uobject_particles:on_life_time",
    "centity:on_motion_end_restore_non_kinematic", "cplayer:action_charger", "cplayer:action_gasmask",
    "cplayer:action_map", "cplayer:action_nightvision", "cplayer:activate_addon",
    "cplayer:do_update_textures", "cplayer:new_nearest_item", "cplayer:popup_devices_delay",
    "cplayer:popup_weapons_delay", "cplayer:replace_gasmask", "cplayer:show_fast_drop",
    "cplayer:show_throwing_wpn", "cplayer:vs_actor_movement_reset_cb", "cplayer:serial_update_suit",
    "player_new:global_play_callback", "chud_item_container:on_serial_destroy_hud_item",
    "base_npc:on_cover_reached", "base_npc:on_gamestart", "human:on_fast_step", "human:on_fire_trace",
    "human:on_fsm_step", "human:on_item_deactivate", "human:on_update_luminocity",
    "animated_planned:on_seq_end_internal", "aqua_male_small:on_hide_delta_timer",
    "ameba:do_on_explode", "ameba:do_on_explode_end", "ameba:do_on_real_explode", "ameba:do_stop_light",
    "weapon:friend_idle_off", "weapon:friend_idle_on", "weapon:on_use_replace",
    "weapon:play_echo_sound", "weapon_magazined:do_update_textures",
    "weapon_magazined:e_check_weapon_items", "weapon_magazined:e_destroy_weapon_items",
    "weapon_magazined:on_attacher_spawner", "weapon_magazined:on_magazine_check",
    "weapon_magazined:on_special_action", "weapon_magazined:soft_destroy_on",
    "weapon_magazined:update_weapon_items", "weapon_pneumo:on_delay_pump",
    "weapon_5_45:do_update_textures", "weapon_duplet:play_echo_sound", "macheta:on_missed",
    "dagger:do_on_pin_to_static", "arrow:do_on_pin_to_static", "gasmask:on_set_off_gasmask",
    "gasmask:silent_activation_cb", "nightvision:on_fade_in_end", "nightvision:on_fade_in_end_silent",
    "nightvision:on_fade_out_end", "nightvision:silent_activation_cb",
    "nightvision:silent_switcher_state_setting_cb", "player_map:do_update_textures",
    "dynamite:do_on_explode", "dynamite:do_on_explode_end", "dynamite:do_on_real_explode",
    "dynamite:do_stop_light", "dynamite:do_on_pin_to_static", "dynamite:on_vs_land",
    "dynamite:on_vs_throw", "claymore:do_on_pin_to_static", "claymore:on_destroy",
    "claymore:on_explode", "explosion:do_on_explode", "explosion:do_on_explode_end",
    "explosion:do_on_real_explode", "explosion:do_stop_light", "heap:activate_me",
    "heap:do_on_pin_to_static", "heap:give_away", "flower:start_animation", "drezina:on_anim_end",
    "drezina_hand:seq_end", "kulemet:aim_idle", "kulemet:on_cannot_fire", "entity_as:on_gamebegin",
    "web:on_destroy", "breakable_ice:on_crack_idle",
};
// The code is computed from the exact text, so the spelling of an entry must follow the
// registration letter for letter: one changed letter gives another code, and the registered one is
// then reported as unknown. The expected size of this list is taken from the array itself, so an
// entry can be added without touching a number.
const char* const script_module_names[] = {
    "base_npc:on_platform_reattach", "action_attach_camera:on_attach_end",
    "action_attach_camera:on_detach_end", "action_civil_mode:on_finished",
    "action_cut_scene:on_activate_input", "action_cut_scene:on_deactivate_input",
    "action_dialog:on_activate_no_choice", "action_fallback:on_failed",
    "action_find_cover:on_cover_failed", "action_goto_target:on_failed",
    "action_nosalis_female_anchor:on_failed", "action_nosalis_female_sleep:on_end",
    "action_play_path:on_failed", "action_screen_texture_change:on_activate",
    "action_screen_texture_change:on_deactivate", "action_set_hide_cover:on_reached",
    "action_set_interest:on_success", "action_throw_grenade:on_throw_fail", "hfs_text_splash:on_finish",
    "trigger_active_item:on_check", "trigger_arahind_state:do_light_end", "trigger_die:on_begin",
    "trigger_gasmask_clear:on_check", "trigger_god_mode:on_check", "trigger_interest:trigger",
    "trigger_level_mental:signal", "trigger_milestone:on_check", "trigger_npc_pass_cover:signal",
    "trigger_npc_state:do_trigger", "trigger_player_busy:on_check", "trigger_weapon_taking:on_check",
    "action_cover_escape:on_escape_cover", "action_cover_escape:on_failed",
    "action_cover_escape:on_reached_cover", "action_cover_escape:on_return_cover",
    "action_play_cover_path:on_canceled", "action_play_cover_path:on_failed",
    "action_play_cover_path:on_succeded", "trade_wpn_bar_single:handle_menu",
    "trade_wpn_bar_single:on_after_sell", "trade_wpn_bar_single:update_slots",
    "drezina_driver_mode_hand:pin_pump_hard_cb", "drezina_driver_mode_hand:pin_pump_light_cb",
    "drezina_driver_mode_hand:pin_pump_medium_cb", "drezina_goto_target:do_acceling",
    "drezina_goto_target:do_approached", "drezina_goto_target:do_deceling",
    "drezina_goto_target:do_finished", "drezina_hand_stop:on_finish", "trade_take_item:mt_take",
};
// clang-format on

// Names bound to the same operation: the first is registered (and saved) before the second.
const char* const shared_pairs[][2] = {
    {"action:on_end", "action_play_sound:on_end"},
    {"base_action:on_activate", "condition_2:on_activate"},
    {"weapon:play_echo_sound", "weapon_duplet:play_echo_sound"},
    {"dagger:do_on_pin_to_static", "dynamite:do_on_pin_to_static"},
    {"action_play_cover_path:on_succeded", "drezina_hand_stop:on_finish"},
};

// The animation module's own: a sequence's channel and motion ends.
const char* const animation_names[] = {"skeleton_sequence:on_motion_end", "skeleton_sequence:on_seq_end"};

// The console's NPC orders ("npc_order <npc> motion|action_motion"): their calls stay in a saved
// request while the motion plays.
// A sequence played on an animated entity by name ("anim_seq_play"): its end stays in the saved
// channel while it plays. A line an NPC says ("npc_say"): its end stays in the saved face.
const char* const console_names[] = {"human:on_ordered_motion_done", "human:on_ordered_action_motion_over",
                                     "canimated_entity:on_named_sequence_end", "base_npc:on_speech_over"};

// The plants' motion ends: a lash, a broad plant's state motion, the biomass's attack.
const char* const plant_names[] = {"lian:on_attack_end", "broadened_lian:on_motion_end",
                                   "biomass_large:on_motion_end"};

// Turns the five lists into the set of codes that the registry is checked against. A new list has
// to be walked here as well as in holdsItsNamesOnce, or its names are reported as unknown once
// they are registered. Being a set, it folds equal codes into one, which is what the collision
// check relies on.
std::set<uint32_t> vocabulary_codes() {
    std::set<uint32_t> codes;
    // The same function computes the codes for the lookups further down, so both sides of every
    // comparison are made alike.
    for (const char* n : object_model_names)
        codes.insert(crc32_text(n));
    for (const char* n : script_module_names)
        codes.insert(crc32_text(n));
    for (const char* n : animation_names)
        codes.insert(crc32_text(n));
    for (const char* n : console_names)
        codes.insert(crc32_text(n));
    for (const char* n : plant_names)
        codes.insert(crc32_text(n));
    return codes;
}

// Checks the lists against themselves, without the registry: first that no text appears twice,
// then that no two different texts give the same code.
TEST(callback_vocabulary, holdsItsNamesOnce) {
    // The number is written out, here and in the sum below, so a name added to or dropped from
    // this list must change it in both places. It also notices a comma lost between two entries,
    // which the language would silently join into one string and so make the array one shorter.
    EXPECT_EQ(sizeof(object_model_names) / sizeof(object_model_names[0]), 125u);
    // Holds std::string so that names are compared by their characters; a set of the bare pointers
    // would compare addresses and could let a repeated name through.
    std::set<std::string> all(std::begin(object_model_names), std::end(object_model_names));
    all.insert(std::begin(script_module_names), std::end(script_module_names));
    all.insert(std::begin(animation_names), std::end(animation_names));
    all.insert(std::begin(console_names), std::end(console_names));
    all.insert(std::begin(plant_names), std::end(plant_names));
    // The right side counts array entries, the left side distinct texts. A name listed both here
    // and among the script modules adds 2 to the sum but only 1 to the set, so the sizes differ by
    // one.
    EXPECT_EQ(all.size(), 125u + sizeof(script_module_names) / sizeof(script_module_names[0]) +
                              sizeof(animation_names) / sizeof(animation_names[0]) +
                              sizeof(console_names) / sizeof(console_names[0]) +
                              sizeof(plant_names) / sizeof(plant_names[0]));
    // Compared with the distinct texts and not with the sum of the lists, so a repeated name does
    // not fail here too; a difference means that two different texts met in one code, and a saved
    // code could then no longer tell which operation it stands for.
    EXPECT_EQ(vocabulary_codes().size(), all.size()) << "two names of the vocabulary share a code";
}

// Checks one direction only: what is registered must be in the vocabulary. A listed name that is
// not registered is no failure, because operations may not have been built yet; the three names at
// the end are the exception.
TEST(callback_vocabulary, everyRegisteredCodeNamesAWordOfTheVocabulary) {
    // Built once before the loop, since each call hashes every list again.
    const std::set<uint32_t> codes = vocabulary_codes();
    const member_callback_registry& r = member_callback_registry::instance();
    // With an empty registry the loop below would check nothing and pass, so the test stops here
    // instead.
    ASSERT_FALSE(r.entries().empty());
    // Expectations, not assertions, so one run reports every unknown code. The message gives the
    // code in hexadecimal; to find its name, compare it with the crc32_text of the names
    // registered lately.
    for (const member_callback_registry::entry& e : r.entries())
        EXPECT_TRUE(codes.count(e.code)) << "code " << std::hex << e.code << " is no name of the vocabulary";
    // The entity base's own names are present under their exact text.
    for (const char* n : {"uobject:on_request_begin0", "uobject:on_request_begin1", "uobject:on_request_end"})
        EXPECT_NE(r.lookup(crc32_text(n)), nullptr) << n;
}

// Two names bound to one function leave the way back from function to name ambiguous. This holds
// the registry to the first name of each pair, so that a save does not depend on which class
// happened to register first.
TEST(callback_vocabulary, aSharedOperationIsSavedUnderTheFirstNameOfItsPair) {
    const member_callback_registry& r = member_callback_registry::instance();
    // The order inside a pair matters: element 0 is the name expected in a save, element 1 the one
    // that may only be looked up. Swapping them reverses what is demanded.
    for (const auto& pair : shared_pairs) {
        const member_callback_registry::entry* first = r.lookup(crc32_text(pair[0]));
        const member_callback_registry::entry* second = r.lookup(crc32_text(pair[1]));
        // Only the second name decides whether the pair is checked. If it is absent, the pair is
        // passed over whether or not the first is there, as there is no sharing to test.
        if (!second) continue; // not built yet
        // Must be an assertion, because first is dereferenced on the next line. A failure ends the
        // whole test, so the pairs after this one go unchecked in that run.
        ASSERT_NE(first, nullptr) << pair[1] << " is registered without " << pair[0];
        // Shows that the pair really shares an operation. Without it, the next check could fail
        // merely because the names belong to two functions.
        EXPECT_EQ(first->function, second->function) << pair[0];
        // Goes from the function back to a code. For "weapon:play_echo_sound" and
        // "weapon_duplet:play_echo_sound" the function is taken from the second entry, yet the
        // answer must be the code of "weapon:play_echo_sound"; getting the duplet's code would
        // mean that saves carry the second name.
        EXPECT_EQ(r.code_of(second->function), crc32_text(pair[0])) << pair[1] << " is the one saved";
    }
}

} // namespace
