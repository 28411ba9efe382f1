/*
 * Turns text references, key codes, input actions and markup tags into strings in a string table's
 * own character code, which the text layout draws. A reference goes through resolve_text_ref,
 * which picks a lookup, a number or a name by the reference's source. A display text goes through
 * next_markup_piece, which yields one piece and its kind per call, and a glyph kind then goes to
 * resolve_run_glyph or action_glyph for its letter and font. What depends on the running game is
 * asked of a text_env, either the one passed in, the installed one or a neutral default. The
 * helpers that encode text, the glyph functions and translate_name replace a null table by
 * g_stable, while a lookup by key in resolve_text_ref finds nothing without a table.
 */
#include "ui/text/text_ref.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/log.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"

namespace {

// The environment of a process without a game: no pad, no bindings, no fonts.
struct neutral_text_env final : text_env {};
// Stands in until text_env_install is called and again after it is given null, so text_env_current
// has an object to return in either case.
neutral_text_env neutral_env;
text_env* installed_env = nullptr;

text_env& env_or_current(text_env* env) {
    return env ? *env : text_env_current();
}
stable* table_or_current(stable* table) {
    return table ? table : g_stable;
}

// The table's text of key + suffix; null when the table lacks it or the key does not fit the
// 260-byte buffer variant keys are built in.
bool find_variant(stable* table, const char* key, const char* suffix, str_shared& out) {
    if (!table) return false;
    int32_t found = 0;
    if (!suffix) {
        out = table->lookup(str_shared(key), found);
        return found != 0;
    }
    char buffer[260];
    // snprintf returns the length the whole string would have had, so a result of 260 or more
    // means the key was cut. A cut key could match another entry, which is why it counts as not
    // found.
    const int n = std::snprintf(buffer, sizeof buffer, "%s%s", key, suffix);
    if (n < 0 || size_t(n) >= sizeof buffer) return false;
    out = table->lookup(str_shared(buffer), found);
    return found != 0;
}

str_shared table_text(stable* table, const char* key) {
    str_shared out;
    return find_variant(table, key, nullptr, out) ? out : str_shared();
}

// Plain ASCII into table code of the table (digits, glyph letters).
str_shared ascii_text(stable* table, const char* text) {
    // Room for 63 characters and the closing zero; a longer text is cut there.
    uint16_t wide[64];
    uint32_t n = 0;
    for (; text[n] && n + 1 < 64; ++n)
        wide[n] = uint8_t(text[n]);
    wide[n] = 0;
    return encode_text(table, wide);
}

// index_of may give an index that does not hold the asked character, so the character at that
// index is read back and compared. An empty name passes, and without a table nothing can be shown.
bool can_show(stable* table, const uint16_t* name) {
    if (!table) return false;
    for (const uint16_t* c = name; *c; ++c)
        if (table->index_of(*c) >= table->chars().size() || table->char_at(table->index_of(*c)) != *c)
            return false;
    return true;
}

// The tags of the markup, matched in this order on the lower-cased name.
struct markup_tag {
    const char* name;
    uint32_t kind;
};
// Names are compared whole, so "xpad_left_thumb" does not catch "xpad_left_thumb_left" although it
// stands before it. The kinds lie above 255 because 1 to 255 are input actions; 274 is left out,
// being the kind of generated text.
constexpr markup_tag markup_tags[] = {
    {"menu_ok", 279},
    {"menu_back", 280},
    {"br", 257},
    {"start", 259},
    {"xpad_left_thumb", 260},
    {"xpad_right_thumb", 261},
    {"xpad_y", 269},
    {"xpad_left_thumb_left", 262},
    {"xpad_left_thumb_right", 263},
    {"xpad_left_shoulder", 264},
    {"xpad_right_shoulder", 265},
    {"xpad_left_trigger", 266},
    {"xpad_right_trigger", 267},
    {"xpad_a", 270},
    {"xpad_b", 271},
    {"xpad_x", 268},
    {"xpad_dpad", 272},
    {"money", 273},
    {"stick_left", 275},
    {"stick_right", 276},
    {"stick_left_hold", 277},
    {"stick_right_hold", 278},
    {"menu_buy", 282},
    {"menu_sell", 281},
    {"menu_fight", 283},
    {"menu_hint", 284},
    {"menu_customize", 285},
    {"menu_back_game", 286},
};

// The caller's buffer needs up to 21 units: the lowest 64-bit number has 19 digits and a sign, and
// then comes the zero.
void put_digits(uint16_t* out, long long v) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", v);
    uint32_t i = 0;
    for (; digits[i]; ++i)
        out[i] = uint8_t(digits[i]);
    out[i] = 0;
}

} // namespace

str_shared text_env::number_text(int32_t number, stable* table) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    return ascii_text(table, digits);
}

text_env& text_env_current() {
    return installed_env ? *installed_env : neutral_env;
}
// Keeps the bare pointer, so the environment must outlive its use or be replaced first. Null
// brings the neutral one back.
void text_env_install(text_env* env) {
    installed_env = env;
}

str_shared resolve_text_ref(text_ref& ref, const text_ref_context& context) {
    // Cleared before the first return, so that a reference resolved earlier does not keep its
    // found flag when this attempt fails.
    ref.value = 0;
    text_env& env = env_or_current(context.env);
    const uint32_t source = ref.small_field();
    const char* key = ref.text.c_str();
    // Source 5 carries its number in the large field and needs no key, so it alone passes with an
    // empty one.
    if ((!key || !*key) && source != 5) return str_shared();
    switch (source) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // The variants in the order they are tried. With source 1, the pad active and campaign
        // "c1", the key "use" gives "use_xbox", "use", "use_c1"; sources 0 and 3 leave just the
        // null entry, which stands for the bare key.
        const char* suffixes[3] = {};
        uint32_t count = 0;
        if (source == 2 || (source == 1 && context.pad_active)) suffixes[count++] = "_xbox";
        suffixes[count++] = nullptr;
        // Declared outside the block that fills it because suffixes points into it until the loop
        // below is done. An id longer than 70 characters is cut.
        char campaign[72] = {};
        if (source == 1 && context.campaign && *context.campaign) {
            std::snprintf(campaign, sizeof campaign, "_%s", context.campaign);
            suffixes[count++] = campaign;
        }
        str_shared text;
        // The first variant the table holds wins. The table's found flag decides, so an entry with
        // an empty text ends the search too.
        for (uint32_t i = 0; i < count; ++i)
            if (find_variant(context.table, key, suffixes[i], text)) {
                ref.value = 1;
                return text;
            }
        return str_shared();
    }
    case 4:
        ref.value = 1;
        // A null table is replaced by g_stable inside translate_name, so this source can give a
        // text where a key lookup with the same context finds none.
        return translate_name(key, context.table);
    case 5:
        ref.value = 1;
        return env.number_text(int32_t(ref.large_field()), context.table);
    case 6:
        ref.value = 1;
        return ref.text;
    default:
        return str_shared();
    }
}

// Reads pad and campaign from the environment at each call, which is how a reference follows a
// change of device without being rebuilt.
str_shared resolve_text_ref(text_ref& ref, bool use_font_table) {
    text_env& env = text_env_current();
    text_ref_context c;
    c.table = use_font_table && g_font_stable ? g_font_stable : g_stable;
    c.pad_active = env.pad_active();
    c.campaign = env.campaign();
    c.env = &env;
    return resolve_text_ref(ref, c);
}

str_shared translate_name(const char* name, stable* table) {
    table = table_or_current(table);
    if (!name || !*name || !table) return str_shared("");
    uint16_t wide[4096];
    uint32_t n = 0;
    bool replaced = false;
    for (; name[n] && n < 4095; ++n) {
        // The sign is carried into the upper byte: 0x41 stays 0x41, but 0xE9 becomes 0xFFE9. The
        // table must hold that widened value for such a byte to be kept.
        const uint16_t c = uint16_t(int16_t(int8_t(name[n])));
        const uint32_t i = table->index_of(c);
        const bool held = i < table->chars().size() && table->chars()[i] == c;
        wide[n] = held ? c : stable::missing_char;
        replaced = replaced || !held;
    }
    wide[n] = 0;
    if (replaced) log_printf("![P] Invalid name : translate_name(%s)", name);
    return table->encode(wide);
}

// Codes 240 to 247 are mouse buttons named by the table; the rest are named by the environment's
// keyboard layout. Both ways meet at the end, where the UTF-16 name is narrowed when plain bytes
// are wanted.
str_shared key_name_text(uint32_t code, bool as_table_code, stable* table, text_env* env_in) {
    text_env& env = env_or_current(env_in);
    table = table_or_current(table);
    uint16_t name[260];
    if (code >= 240 && code <= 247) {
        static const char* const mouse[8] = {"$lmb",     "$rmb",     "$mmb",     "$mouse_3",
                                             "$mouse_4", "$mouse_5", "$mouse_6", "$mouse_7"};
        const str_shared t = table_text(table, mouse[code - 240]);
        // The table's text is already in table code. Without a table it is empty and there is
        // nothing to decode with.
        if (as_table_code || !table) return t;
        table->decode(t.c_str(), name, 260);
    } else {
        // The active layout's names are asked for when the game has texts in that language;
        // otherwise the first request already goes to the US layout.
        const bool active = env.language_available(env.layout_language());
        env.key_display_name(code, active, name);
        // Closes the name whatever the environment wrote, since can_show reads up to a zero.
        name[259] = 0;
        if (!can_show(table, name)) env.key_display_name(code, false, name);
        name[259] = 0;
        // Also reached without a table, because can_show then refuses every name.
        if (!can_show(table, name)) {
            const uint16_t unknown[4] = {'?', '?', '?', 0};
            std::memcpy(name, unknown, sizeof unknown);
        }
        if (as_table_code) return encode_text(table, name);
    }
    char bytes[260];
    uint32_t i = 0;
    for (; name[i] && i + 1 < sizeof bytes; ++i)
        bytes[i] = char(name[i] & 0xFF);
    bytes[i] = 0;
    return str_shared(bytes);
}

// The HUD's override is asked before the binding. An action with no key gets the text of
// "$key_not_defined" and keeps the font the run already had.
void action_glyph(uint32_t action, text_run& run, bool press_variant, stable* table, text_env* env_in) {
    text_env& env = env_or_current(env_in);
    table = table_or_current(table);
    int32_t code = env.key_override(action);
    if (code < 0) code = env.key_for_action(action, env.pad_active());
    if (code < 0) {
        run.text = table_text(table, "$key_not_defined");
        return;
    }
    const bool pad = code >= 257 && code <= 272;
    // A missing font leaves the run's own font in place, so the text is still set below.
    if (text_font* f = pad ? env.symbols_font() : env.key_font()) run.font = f;
    if (code <= 247) {
        run.text = key_name_text(uint32_t(code), true, table, &env);
        return;
    }
    // Codes 248 to 256 and those above 272 have neither a key name nor a pad picture and give an
    // empty text.
    if (!pad) {
        run.text = str_shared("");
        return;
    }
    // The environment reports that the triggers are not swapped, hence the negation: shoulders is
    // true when they are.
    const bool sticks = env.sticks_swapped(), shoulders = !env.triggers_not_swapped();
    const bool confirm = env.confirm_back_swapped();
    const char* g = "";
    switch (code) {
    case 257:
        g = "m";
        break;
    case 258:
        g = "q";
        break;
    case 259:
        g = "s";
        break;
    case 260:
        g = "o";
        break;
    case 261:
        g = ">";
        break;
    case 262:
        g = "<";
        break;
    case 263:
        // A swap makes 263 and 264 trade letters: 263 gives "L" normally and "C" with the sticks
        // swapped, and 264 the reverse. The press variant does the same with "j" and "h".
        g = press_variant ? (sticks ? "h" : "j") : (sticks ? "C" : "L");
        break;
    case 264:
        g = press_variant ? (sticks ? "j" : "h") : (sticks ? "L" : "C");
        break;
    case 265:
        g = shoulders ? "]" : "_";
        break;
    case 266:
        g = shoulders ? "^" : "`";
        break;
    case 267:
        g = confirm ? "B" : "A";
        break;
    case 268:
        g = confirm ? "A" : "B";
        break;
    case 269:
        g = "X";
        break;
    case 270:
        g = "Y";
        break;
    case 271:
        g = shoulders ? "_" : "]";
        break;
    case 272:
        g = shoulders ? "`" : "^";
        break;
    }
    run.text = ascii_text(table, g);
}

// Kinds 1 to 255 are handed on as input actions. For the tags a case chooses either a pad letter
// or a key code, and the end of the function turns that into text and font.
void resolve_run_glyph(text_run& run, stable* table, text_env* env_in) {
    text_env& env = env_or_current(env_in);
    table = table_or_current(table);
    const uint32_t k = run.kind;
    if (k >= 1 && k <= 255) {
        action_glyph(k, run, run.press != 0, table, &env);
        return;
    }
    if (k < 259 || k > 286) return;
    const bool pad = env.pad_active(), sticks = env.sticks_swapped();
    const bool shoulders = !env.triggers_not_swapped(), confirm = env.confirm_back_swapped();
    const char* glyph = nullptr;
    int32_t scan = -1;
    switch (k) {
    // The confirm and back kinds come from the markup already exchanged when the buttons are.
    case 279: // confirm
        if (pad)
            glyph = "A";
        else
            scan = 18;
        break;
    case 280: // back
        if (pad)
            glyph = "B";
        else
            scan = 1;
        break;
    case 259:
        glyph = ">";
        break;
    case 260:
        glyph = sticks ? "C" : "L";
        break;
    case 261:
        glyph = sticks ? "L" : "C";
        break;
    case 269:
        glyph = "Y";
        break;
    case 262:
        glyph = sticks ? "O" : "S";
        break;
    case 263:
        glyph = sticks ? "S" : "O";
        break;
    case 264:
        glyph = shoulders ? "]" : "_";
        break;
    case 265:
        glyph = shoulders ? "^" : "`";
        break;
    case 266:
        glyph = shoulders ? "_" : "]";
        break;
    case 267:
        glyph = shoulders ? "`" : "^";
        break;
    case 270:
        glyph = confirm ? "B" : "A";
        break;
    case 271:
        glyph = confirm ? "A" : "B";
        break;
    case 268:
        glyph = "X";
        break;
    case 272:
        glyph = "l";
        break;
    case 273:
        glyph = "-";
        break;
    case 275:
        glyph = "k";
        break;
    case 276:
        glyph = "i";
        break;
    case 277:
        glyph = "j";
        break;
    case 278:
        glyph = "h";
        break;
    case 282: // buy: as confirm
        // next_markup_piece exchanges 279 and 280 but not this kind, so the swap has to be applied
        // here.
        if (pad)
            glyph = confirm ? "B" : "A";
        else
            scan = 18;
        break;
    case 281:
    case 283:
        if (pad)
            glyph = "X";
        else
            scan = 33;
        break;
    case 284:
        if (pad)
            glyph = "Y";
        else
            scan = 16;
        break;
    case 285:
        if (pad)
            glyph = "X";
        else
            scan = 46;
        break;
    case 286:
        if (pad)
            glyph = "]";
        else
            scan = 44;
        break;
    // Within the accepted range this is kind 274, whose text was generated with the piece and must
    // not be overwritten.
    default:
        return;
    }
    if (glyph) {
        run.text = ascii_text(table, glyph);
        if (text_font* f = env.symbols_font()) run.font = f;
    } else {
        run.text = key_name_text(uint32_t(scan), true, table, &env);
        if (text_font* f = env.key_font()) run.font = f;
    }
}

// Call it while text[pos] is not zero: a plain piece takes its first unit without testing it. The
// generated buffer must hold 4096 units, the limit given to the decoder.
uint32_t next_markup_piece(const uint16_t* text, uint32_t& pos, uint16_t* generated, bool& press, bool& glued,
                           stable* table, text_env* env_in) {
    text_env& env = env_or_current(env_in);
    const uint32_t start = pos;
    press = false;
    generated[0] = 0;
    // Stays set when the caller passed it set and neither a space nor the end of a tag separates
    // this piece from the one before.
    glued = glued && start > 0 && text[start - 1] != ' ' && text[start - 1] != '>' && text[start] != ' ';
    if (text[start] == '<') {
        uint32_t close = start + 1;
        while (text[close] && text[close] != '>')
            ++close;
        if (text[close] == '>') {
            uint32_t from = start + 1;
            // A leading "#" asks for the press variant: "<#use>" sets press and looks up "use".
            if (text[from] == '#') {
                press = true;
                ++from;
            }
            char name[1024];
            uint32_t n = 0;
            for (uint32_t i = from; i < close && n + 1 < sizeof name; ++i) {
                char c = char(text[i] & 0xFF);
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                name[n++] = c;
            }
            name[n] = 0;
            pos = close + 1;
            for (const markup_tag& t : markup_tags)
                if (std::strcmp(name, t.name) == 0) {
                    // Exchanged at cutting time, so with the buttons swapped "<menu_ok>" comes out
                    // as 280 and resolve_run_glyph needs no further test.
                    if (t.kind == 279 || t.kind == 280)
                        return env.confirm_back_swapped() ? (t.kind == 279 ? 280u : 279u) : t.kind;
                    return t.kind;
                }
            // The delay travels inside the kind: "<time=500>" gives 1500.
            if (std::strncmp(name, "time=", 5) == 0) return text_kind_delay + uint32_t(std::atoi(name + 5));
            if (std::strcmp(name, "timer") == 0) {
                const int64_t left = env.countdown_left_ms();
                // Rounded up to whole seconds, so 2001 ms shows 3 and 1 ms still shows 1; zero or
                // no countdown shows 0.
                put_digits(generated, left > 0 ? (left + 999) / 1000 : 0);
                return text_kind_generated;
            }
            if (std::strcmp(name, "download_progress") == 0) {
                put_digits(generated, env.download_progress());
                return text_kind_generated;
            }
            if (std::strcmp(name, "load_progress") == 0) {
                long long p = (long long)env.load_progress();
                put_digits(generated, p > 99 ? 99 : p);
                return text_kind_generated;
            }
            // Tried after the fixed tags and before the game's texts, so an action hides a game
            // text of the same name. Zero means no such action.
            if (const uint32_t action = env.action_by_name(name)) return action;
            text_ref ref;
            if (env.game_text(name, ref)) {
                const str_shared t = resolve_text_ref(ref, false);
                table_or_current(table) ? table_or_current(table)->decode(t.c_str(), generated, 4096)
                                        : (generated[0] = 0, 0u);
                return text_kind_generated;
            }
            // No tag: the piece is plain text from "<" on.
            pos = start;
        } else {
            // Without a closing ">" the "<" is a piece of its own and the text after it is cut as
            // usual.
            pos = start + 1;
            return text_kind_plain;
        }
    }
    // Plain text: up to and including the next space, or up to the next "<".
    uint32_t i = start + 1;
    // A space at the start is a whole piece, so "a  b" is cut into "a ", " " and "b".
    if (text[start] != ' ')
        while (text[i] && text[i] != '<') {
            if (text[i++] == ' ') break;
        }
    pos = i;
    return text_kind_plain;
}

str_shared encode_text(stable* table, const uint16_t* wide) {
    table = table_or_current(table);
    return table ? table->encode(wide) : str_shared("");
}

uint32_t text_ref_to_wide(text_ref& ref, uint16_t* buffer, uint32_t capacity) {
    const str_shared t = resolve_text_ref(ref, false);
    // The text is decoded with g_stable, the table it was resolved through. Without one the buffer
    // is closed if it has any room.
    if (!g_stable) {
        if (capacity) buffer[0] = 0;
        return 0;
    }
    return g_stable->decode(t.c_str(), buffer, capacity);
}

uint32_t swap_confirm_back(uint32_t code, text_env* env) {
    if (!env_or_current(env).confirm_back_swapped()) return code;
    return code == 267 ? 268u : code == 268 ? 267u : code;
}
