// resolve_text_ref: the display text of a text reference. Controls, HUD texts, hints and the
// engine's notice keep a reference (a `choose_value`: the key, a 3-bit source in the low bits of
// its word, a number above them, and a found flag in its value) and resolve it when they show it,
// so that a language or input-device change needs no reload.
//
// Sources: 0 and 3 the key in the string table; 1 the key + "_xbox" while the pad is the active
// device, then the key, then the key + "_" + the campaign id; 2 the key + "_xbox" first, then the
// key; 4 a name shown as it is; 5 the number in decimal; 6 the key itself; 7 nothing. A key the
// table lacks gives the empty text, never the key.
#pragma once

#include "core/strings/str_shared.h"

class stable;

struct text_ref_context {
    const stable* table = nullptr; // null: nothing is found by key
    bool pad_active = false;
    const char* campaign = nullptr; // null or empty: no campaign variant
};

// Sets ref.value to 1 when a text was found or made (always for sources 4, 5 and 6), else 0.
str_shared resolve_text_ref(choose_value& ref, const text_ref_context& context);
