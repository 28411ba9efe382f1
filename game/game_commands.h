// The game library's own console commands and the key-binding commands, registered by
// ugame_libinit. Each command is a static built by the first registration and added to the console
// every time its registration runs; the console never owns them.
#pragma once

#include "core/console/cmd_base.h"
#include <cstdint>

// The option bits of the game: 0x40 crosshair, 0x100 toggle aiming, 0x200 hit marks (initially
// 0x40); other game code keeps further bits in the word.
extern uint32_t game_options;
// Bit 0x2 of the word: the global god mode ("g_god"), in which nothing that can die takes damage.
constexpr uint32_t game_option_god = 0x2;
// Bit 0x8: the debug option of unlimited ammunition, which firearms and money read.
constexpr uint32_t game_option_unlimited_ammo = 0x8;
// 1: the right pad stick moves; 0 (default) the left.
extern uint32_t input_hand;
// 1: the pad's shoulder buttons and triggers are exchanged.
extern uint32_t swap_shoulders;

// A console variable whose value is one of a fixed list of integers; the row names are string-table
// keys the options menu shows, the console argument is the number.
struct cmd_token_row {
    const char* name; // null ends the table
    int32_t value;
};
class cmd_token : public cmd_base {
  public:
    cmd_token(const char* name, uint32_t* value, const cmd_token_row* tokens, uint8_t flags)
        : cmd_base(name, flags), value(value), tokens(tokens) {}
    void execute(const char* args) override;
    // The value with "%d" when some row holds it, else "?".
    void status(char* buf260) const override;
    // The row names joined by "/".
    void info(char* buf260) const override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    bool int_value(int32_t* out) const override;

    uint32_t* value;
    const cmd_token_row* tokens;
};

// "g_show_crosshair", "g_toggle_aim", "g_show_hitmarks", "g_input_hand", "g_swap_l1r1_l2r2" (then
// the HUD flags become 3), "menu_mode", "dialog_mode", "save_player", "save_only_player",
// "nextlevel".
void register_game_commands();
// "bind", "unbind", "unbindall", "list_actions".
void register_binding_commands();

// The longest action or key name "bind" reads; a longer word is a syntax error.
constexpr uint32_t bind_word_max = 255;
