// Text references and key glyphs. Controls, HUD texts, hints and the engine's notice keep a
// reference (`text_ref`: the key, a 3-bit source in the low bits of its word, a number above them,
// and a found flag in its value) and resolve it when they show it, so that a language or
// input-device change needs no reload.
//
// Sources: 0 and 3 the key in the string table; 1 the key + "_xbox" while the pad is the active
// device, then the key, then the key + "_" + the campaign id; 2 the key + "_xbox" first, then the
// key; 4 a name put into the table's code; 5 the number in decimal; 6 the key itself; 7 nothing. A
// key the table lacks gives the empty text, never the key.
//
// Display texts may hold markup between "<" and ">": a tag of the table below, an input action's
// name (its key's glyph), or a game text ("active_item", ...). next_markup_piece cuts a text into
// pieces; resolve_run_glyph fills a glyph run's text and font.
//
// What resolution needs of the world (input, the HUD's key override, the fonts, the game's texts)
// comes through a text_env; the UI module installs the running game's, tests their own.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class stable;
class text_font;
struct text_run;

// One type for every text reference of the interface and the engine.
using text_ref = choose_value;

constexpr uint32_t text_kind_plain = 0;
constexpr uint32_t text_kind_break = 257;
constexpr uint32_t text_kind_generated = 274;
constexpr uint32_t text_kind_delay = 1000;

class text_env {
  public:
    virtual bool pad_active() { return false; }
    // The campaign id for source 1's variant (empty: none).
    virtual const char* campaign() { return ""; }
    // The HUD's key for an action (-1: none), then the input binding for the active device.
    virtual int32_t key_override(uint32_t action) { return (void)action, -1; }
    virtual int32_t key_for_action(uint32_t action, bool pad) { return (void)action, (void)pad, -1; }
    virtual uint32_t action_by_name(const char* name) { return (void)name, 0u; }
    // The key's name (UTF-16, at most 259 characters) in the active layout or the US one.
    virtual void key_display_name(uint32_t code, bool active_layout, uint16_t* out) {
        (void)code, (void)active_layout;
        out[0] = 0;
    }
    // The active layout's language ("us" when unknown) and whether it is one the game has texts in.
    virtual const char* layout_language() { return "us"; }
    virtual bool language_available(const char* language) { return (void)language, false; }
    virtual bool sticks_swapped() { return false; }
    virtual bool triggers_not_swapped() { return true; }
    virtual bool confirm_back_swapped() { return false; }
    // The game's text of a name ("active_item", "use_item", "use_ammo"); false when it has none.
    virtual bool game_text(const char* name, text_ref& out) { return (void)name, (void)out, false; }
    // Milliseconds of the menu countdown still to run (-1: none), the download progress and the
    // level loader's phase percentage with its sub-progress.
    virtual int64_t countdown_left_ms() { return -1; }
    virtual int32_t download_progress() { return 0; }
    virtual float load_progress() { return 0.0f; }
    // The cached text of a number (null: made here from the table).
    virtual str_shared number_text(int32_t number, stable* table);
    // The glyph fonts: "symbols" for the pad's pictures, "menu" for key names.
    virtual text_font* symbols_font() { return nullptr; }
    virtual text_font* key_font() { return nullptr; }

  protected:
    ~text_env() = default;
};

// The running game's (a neutral one until the UI module installs it).
text_env& text_env_current();
void text_env_install(text_env* env);

struct text_ref_context {
    stable* table = nullptr; // null: nothing is found by key
    bool pad_active = false;
    const char* campaign = nullptr; // null or empty: no campaign variant
    text_env* env = nullptr;        // null: text_env_current()
};

// Sets ref.value to 1 when a text was found or made (always for sources 4, 5 and 6), else 0.
str_shared resolve_text_ref(text_ref& ref, const text_ref_context& context);
// Through the current table (the font table when use_font_table and it exists) and environment.
str_shared resolve_text_ref(text_ref& ref, bool use_font_table);

// A plain byte string (a player's or object's name) in the table's code: each byte as a signed
// character, kept when the table holds it, else U+F8FF; "![P] Invalid name : translate_name(%s)"
// once when any was replaced. At most 4095 characters.
str_shared translate_name(const char* name, stable* table);
// The display name of an input key code: mouse buttons from the table's "$lmb" ... "$mouse_7", other
// keys from the layout (the US one when the table cannot show it, then "???"). In table code, or as
// a plain byte string of the characters' low bytes.
str_shared key_name_text(uint32_t code, bool as_table_code, stable* table = nullptr, text_env* env = nullptr);
// The glyph of an input action's key into the run: text and font.
void action_glyph(uint32_t action, text_run& run, bool press_variant, stable* table = nullptr,
                  text_env* env = nullptr);
// Fills the text and font of a glyph run (kinds 1 to 255 and 259 to 286); other kinds stay.
void resolve_run_glyph(text_run& run, stable* table = nullptr, text_env* env = nullptr);
// Cuts the next piece from a UTF-16 text at pos (updated to its end): a tag (its kind; generated
// text, at most 4095 units, into generated) or plain text (kind 0) up to and including the next
// space or up to the next "<". glued: in, whether the piece starts the text not; out, whether it
// sticks to what is before it.
uint32_t next_markup_piece(const uint16_t* text, uint32_t& pos, uint16_t* generated, bool& press, bool& glued,
                           stable* table = nullptr, text_env* env = nullptr);
// stable::encode with the current table when none is given.
str_shared encode_text(stable* table, const uint16_t* wide);
// A reference's text in UTF-16 (capacity units with the zero).
uint32_t text_ref_to_wide(text_ref& ref, uint16_t* buffer, uint32_t capacity);
// The pad's confirm and back buttons (267, 268) exchanged when the input says so.
uint32_t swap_confirm_back(uint32_t code, text_env* env = nullptr);
