// The menu handler table: the named callbacks that menu data refers to ("on_click" of buttons,
// "on_activate" of menus, "on_draw_item" of lists ...), registered once into a UI manager as it is
// constructed. The handlers act on the game through console lines, the shell's pending new-game
// settings and the level's menu events.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class ui_manager;
class ui_control;
struct ui_menu;

void register_menu_handlers(ui_manager& m);

// The way into a chapter: the intro video of the second campaign first, then "change_map" and
// "save_player" of the level, queued in that order.
void menu_start_level(const char* level_path);
// The current campaign's id ("ulmar", "tessik" or "ul_te"), lower-cased from the installed marker.
str_shared menu_campaign_id();
// The game's answer whether the level was reached: in the list of reached levels, or the intro
// level once anything was reached (with nothing yet: while it is loaded or a checkpoint exists).
bool menu_level_reached(const str_shared& level);
// Raises the loaded level's script signal of that name, with no sender; the number of listeners
// told.
uint32_t raise_level_menu_event(const char* name);
// The menu that holds the control (every control of the menus has one).
ui_menu* menu_of(ui_control* c);
// The renderer's video queue goes on (its thread starts over what waits); the UI module gives the
// body, beside the renderer.
void menu_videos_continue();
