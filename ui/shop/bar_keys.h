// bar_keys: the engine's key codes the shop's rows answer to.
#pragma once

#include <cstdint>

// Names the keyboard, mouse and pad codes in one place, so that handlers such as the confirm
// dialog's compare against the same numbers; all are positive, so unsigned keys compare correctly.
inline constexpr int32_t bar_key_escape = 1, bar_key_e = 18, bar_key_return = 28, bar_key_f = 33,
                         bar_key_up = 200, bar_key_left = 203, bar_key_right = 205, bar_key_down = 208,
                         bar_key_mouse0 = 240, bar_key_mouse1 = 241, bar_key_dpad_up = 257,
                         bar_key_dpad_down = 258, bar_key_dpad_left = 259, bar_key_dpad_right = 260,
                         bar_key_pad_a = 267, bar_key_pad_b = 268, bar_key_pad_x = 269;
