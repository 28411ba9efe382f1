/*
 * Answers the input gate's questions from the engine globals and the level it was built with, and
 * carries the gate's decisions out to the player, the console and the input object. The player is
 * looked up again on each call, so it may change or vanish between two events. Where the level,
 * game, renderer or input object is absent, the answer is a neutral false, 0 or null, and commands
 * are dropped silently.
 */
#include "core/console/console.h"
#include "engine/commands/debug_switches.h"
#include "urender/settings/render_options.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/input/level_input.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "urender/front/crender.h"

bool level_input_game_services::video_playing() {
    return g_render && g_render->video_playing();
}

bool level_input_game_services::on_start_level() {
    return level_ && level_->level_name() == campaign_start_folder();
}

bool level_input_game_services::network_game() {
    return g_engine.network != 0;
}

bool level_input_game_services::benchmark() {
    return g_engine.benchmark != 0;
}

// Without a game this gives 0, which differs from the finishing state 6, so the gate does not open
// early.
uint32_t level_input_game_services::save_load_state() {
    return g_game ? g_game->save_request.load() : 0;
}

// Without a level the count is 0, below the 5 that the gate asks for, so presses stay blocked.
uint32_t level_input_game_services::level_updates() {
    return level_ ? level_->update_count() : 0;
}

uint32_t level_input_game_services::game_time_ms() {
    return g_engine.timer.game_ms;
}

player_input_queue* level_input_game_services::player_input() {
    uobject* p = level_ ? level_->player_entity() : nullptr;
    return p ? p->input_queue() : nullptr;
}

// The level's player turns by the mouse; under an input lock it hears the motion but keeps still.
void level_input_game_services::player_mouse(float dx, float dy, uint32_t apply, uint32_t) {
    uobject* p = level_ ? level_->player_entity() : nullptr;
    cplayer* player = p ? uobject_cast<cplayer>(p) : nullptr;
    // An entity that is not a `cplayer` may own an input queue, yet it gets no mouse or stick
    // motion.
    if (!player) return;
    if (!apply) dx = dy = 0.0f;
    player->on_mouse_move(dx, dy, 0);
}

// Left stick, right stick, triggers: the sticks move and turn the level's player.
void level_input_game_services::player_analog(const float (&values)[6]) {
    uobject* p = level_ ? level_->player_entity() : nullptr;
    // Only the four stick values are passed on; the triggers in `values[4]` and `values[5]` are
    // not used here.
    if (cplayer* player = p ? uobject_cast<cplayer>(p) : nullptr)
        player->on_pad_sticks(values[0], values[1], values[2], values[3], 0);
}

void level_input_game_services::queue_line(const char* line) {
    // The line goes in as an argument to "%s", so a percent sign in it is not read as a format.
    if (console* c = console::instance()) c->queue("%s", line);
}

void level_input_game_services::go_to_main_menu() {
    if (level_) level_->go_to_main_menu();
}

// Takes nothing, so with these services the result of `dispatch_action` rests on its listeners
// alone.
bool level_input_game_services::level_action(uint32_t, float) {
    return false;
}

bool level_input_game_services::action_key_down(uint32_t action) {
    if (!g_input) return false;
    const int32_t key = g_input->first_key_for_action(action, false);
    // -1 means no key is bound. It must be tested before the cast, which would turn it into key
    // 4294967295.
    return key != -1 && g_input->is_down(uint32_t(key));
}

void level_input_game_services::pop_pause(const char* reason) {
    g_engine.pop_pause(reason);
}

bool level_input_game_services::navigation_input(uint32_t action, uint32_t key) {
    // False lets the key carry on to the gate's own action handling.
    return level_ && level_->navi_input(action, key);
}

bool level_input_game_services::debug_input() {
    return (g_engine_flags & engine_flag_vok_debug) != 0;
}

void level_input_game_services::lock_input(bool locked) {
    // Recorded before the null check, so the flag is right even while there is no input object.
    input_locked = locked;
    if (g_input) g_input->set_input_lock(locked);
}
