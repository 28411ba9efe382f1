/*
 * Implements a one-line text field that can be bound to a console variable. The text lives both in
 * buffer and in the caption; commit_buffer and take_caption copy it between them, and update
 * refills buffer each time, so an edit has to be committed before the next update. Keyboard keys
 * change the text only while editing is set: Return or a click sets it, and Return, Escape or a
 * navigation key clears it. draw shows a masked or shortened copy and leaves buffer alone.
 */
#include "ui/controls/ui_edit_box.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_dialog.h"
#include "ui/text/text_ref.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"

#include <cstring>

namespace {

struct edit_key_chars {
    uint32_t key;
    char plain, shifted;
};

// The main row's digits and signs, the letters, space and the keypad's operators; nothing else
// types (no brackets, no grave accent, no keypad digits).
constexpr edit_key_chars edit_box_key_chars[] = {
    {2, '1', '!'},  {3, '2', '@'},   {4, '3', '#'},   {5, '4', '$'},  {6, '5', '%'},  {7, '6', '^'},
    {8, '7', '&'},  {9, '8', '*'},   {10, '9', '('},  {11, '0', ')'}, {12, '-', '_'}, {13, '=', '+'},
    {39, ';', ':'}, {40, '\'', '"'}, {43, '\\', '|'}, {51, ',', '<'}, {52, '.', '>'}, {53, '/', '?'},
    {55, '*', '*'}, {57, ' ', ' '},  {74, '-', '-'},  {78, '+', '+'}, {30, 'a', 'A'}, {48, 'b', 'B'},
    {46, 'c', 'C'}, {32, 'd', 'D'},  {18, 'e', 'E'},  {33, 'f', 'F'}, {34, 'g', 'G'}, {35, 'h', 'H'},
    {23, 'i', 'I'}, {36, 'j', 'J'},  {37, 'k', 'K'},  {38, 'l', 'L'}, {50, 'm', 'M'}, {49, 'n', 'N'},
    {24, 'o', 'O'}, {25, 'p', 'P'},  {16, 'q', 'Q'},  {19, 'r', 'R'}, {31, 's', 'S'}, {20, 't', 'T'},
    {22, 'u', 'U'}, {47, 'v', 'V'},  {17, 'w', 'W'},  {45, 'x', 'X'}, {21, 'y', 'Y'}, {44, 'z', 'Z'},
};
// Pins the row count, so a row added or lost by accident stops the build.
static_assert(sizeof edit_box_key_chars / sizeof edit_box_key_chars[0] == 48);

constexpr uint32_t edit_key_back = 14, edit_key_up = 200, edit_key_down = 208, edit_pad_dpad_up = 257,
                   edit_pad_dpad_down = 258;

// on_key_down returns false for these after ending the edit, so the menu can use the same press to
// move on.
bool edit_ends_editing_for_menu(uint32_t key) {
    return key == ui_keys::tab || key == edit_key_up || key == ui_keys::left || key == ui_keys::right ||
           key == edit_key_down || key == edit_pad_dpad_up || key == edit_pad_dpad_down ||
           key == ui_keys::pad_dpad_left || key == ui_keys::pad_dpad_right;
}

} // namespace

// Key 3 gives '2', or '@' with shift. A key outside the table gives 0, which type_key takes as
// nothing to type.
char edit_box_key_char(uint32_t key, bool shift) {
    for (const edit_key_chars& k : edit_box_key_chars)
        if (k.key == key) return shift ? k.shifted : k.plain;
    return 0;
}

bool ui_edit_box::load(archive_stream& ar) {
    bool ok = ui_text_control::load(ar);
    ok = io(ar, "normal_color", io_color(normal_color)) && ok;
    ok = io(ar, "selected_color", io_color(selected_color)) && ok;
    ok = io(ar, "disabled_color", io_color(disabled_color)) && ok;
    ok = io(ar, "blink_cursor_time", blink_time) && ok;
    ok = io(ar, "input_delay", input_delay) && ok;
    ok = io(ar, "max_string_len", max_length) && ok;
    bool b = password != 0;
    ok = io(ar, "password_chars", b) && ok;
    password = b ? 1 : 0;
    b = numeric != 0;
    ok = io(ar, "numeric", b) && ok;
    numeric = b ? 1 : 0;
    take_caption();
    return ok && !ar.failed();
}

void ui_edit_box::save(archive_stream& ar) const {
    ui_text_control::save(ar);
    uint32_t c[3] = {normal_color, selected_color, disabled_color};
    io(ar, "normal_color", io_color(c[0]));
    io(ar, "selected_color", io_color(c[1]));
    io(ar, "disabled_color", io_color(c[2]));
    io(ar, "blink_cursor_time", blink_time);
    io(ar, "input_delay", input_delay);
    io(ar, "max_string_len", max_length);
    io(ar, "password_chars", password != 0);
    io(ar, "numeric", numeric != 0);
}

void ui_edit_box::take_caption() {
    text_name = caption.text;
    const char* t = text_name.empty() ? "" : text_name.c_str();
    size_t n = std::strlen(t);
    // Longer captions are cut here, which leaves a byte for the terminator and keeps length equal
    // to what buffer holds.
    if (n > buffer_size - 1) n = buffer_size - 1;
    std::memcpy(buffer, t, n);
    buffer[n] = 0;
    length = uint32_t(n);
}

void ui_edit_box::set_caption(const choose_value& c) {
    ui_text_control::set_caption(c);
    take_caption();
}

// set_caption copies the text straight back through take_caption, so caption, text_name and buffer
// agree when this returns.
void ui_edit_box::commit_buffer() {
    choose_value c{str_shared(buffer)};
    c.set_small_field(4);
    set_caption(c);
}

// While editing, or with no variable found, buffer is refilled from the caption. A typed character
// not committed by then would vanish.
bool ui_edit_box::update() {
    if (!ui_text_control::update()) return false;
    // A box bound to a console variable shows its value while nobody edits it.
    if (!editing && has_command())
        if (cmd_base* c = console::instance()->find(get_command().c_str())) {
            char now[cmd_text_size] = {};
            c->status(now);
            choose_value v{str_shared(now)};
            v.set_small_field(4);
            set_caption(v);
            return true;
        }
    take_caption();
    return true;
}

// A focus that the keys or the pointer move here only selects the box: Return or a click starts
// the editing, so that moving through a menu never swallows its keys.
void ui_edit_box::on_focus(bool edit_now) {
    (void)edit_now;
    set_selected(1);
    cursor_visible = 1;
    // Restarting the clock with the cursor on gives it a full blink period before it first goes
    // off.
    last_toggle = ui_control_env_current().real_seconds();
    take_caption();
    editing = 0;
}

void ui_edit_box::confirm() {
    if (!has_command() || !console::instance()->find(get_command().c_str())) return;
    console::instance()->execute("%s %s", get_command().c_str(), buffer);
}

bool ui_edit_box::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)action, (void)extra;
    ui_control_env& env = ui_control_env_current();
    if (key == ui_keys::pad_a) {
        char typed[buffer_size];
        if (env.gamepad_text(password != 0, max_chars(), typed, sizeof typed)) {
            // At most what the box takes, filtered as typing would, always terminated.
            typed[sizeof typed - 1] = 0;
            // buffer is written directly here, so commit_buffer must follow. In a numeric box
            // "a1b2" becomes "12", and the dropped characters do not count against the limit.
            uint32_t n = 0;
            for (const char* p = typed; *p && n < max_chars(); ++p)
                if (!numeric || (*p >= '0' && *p <= '9')) buffer[n++] = *p;
            buffer[n] = 0;
            length = n;
            commit_buffer();
        }
    }
    if (!editing) {
        if (key != ui_keys::enter && key != ui_keys::numpad_enter && key != ui_keys::mouse0) return false;
        editing = 1;
        return true;
    }
    if (key == ui_keys::escape || key == ui_keys::enter || key == ui_keys::numpad_enter) {
        editing = 0;
        // Return confirms the text into the box's variable; Escape only leaves it as typed.
        if (key != ui_keys::escape) confirm();
        return true;
    }
    // The text is not confirmed on this way out, so a box bound to a variable shows the variable's
    // value again on its next update.
    if (edit_ends_editing_for_menu(key)) {
        editing = 0;
        return false;
    }
    type_key(key, code);
    commit_buffer();
    return true;
}

void ui_edit_box::type_key(uint32_t key, uint32_t mods) {
    const bool shift = (mods & 1u) != 0;
    if (key == edit_key_back) {
        if (length) --length;
        buffer[length] = 0;
        return;
    }
    // Keys 2 to 11 are the digit row, with 11 as '0'. Shift is refused since it would give signs
    // such as '!'.
    if (numeric && (key < 2 || key > 11 || shift)) return;
    const char c = edit_box_key_char(key, shift);
    // The terminator lands one past the new character, so max_chars() has to stay below
    // buffer_size.
    if (length >= max_chars() || !c) return;
    buffer[length++] = c;
    buffer[length] = 0;
}

void ui_edit_box::draw(float fade) {
    refresh_screen_rect();
    ui_control_env& env = ui_control_env_current();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    const float l = font_size * float(d.height);
    const vec2f p = get_position();
    // The frame stands out by a fifth of the text height on both sides: at l 40 it starts 8 pixels
    // further left and is 16 wider.
    const float fx = ui_to_screen_x(p.x, align_screen, d) - 0.2f * l, fy = p.y * sy;
    const float fw = size.x * ui_scale_x_factor(align_screen, d) + 0.4f * l, fh = size.y * sy;
    const uint32_t frame = ui_with_alpha(normal_color, fade);
    const float lw = is_selected() ? 3.0f : 1.0f;
    env.draw_line(vec2f{fx, fy}, vec2f{fx + fw, fy}, frame, lw);
    env.draw_line(vec2f{fx, fy + fh}, vec2f{fx + fw, fy + fh}, frame, lw);
    env.draw_line(vec2f{fx, fy}, vec2f{fx, fy + fh}, frame, lw);
    env.draw_line(vec2f{fx + fw, fy}, vec2f{fx + fw, fy + fh}, frame, lw);
    const double now = env.real_seconds();
    if (now - last_toggle > double(blink_time)) {
        cursor_visible = cursor_visible ? 0 : 1;
        last_toggle = now;
    }
    char copy[buffer_size];
    // length + 1 takes the terminator along. Masking works on the copy, so buffer keeps the real
    // characters.
    std::memcpy(copy, buffer, length + 1);
    if (password)
        for (uint32_t i = 0; i < length; ++i)
            copy[i] = '*';
    shown_[0] = 0;
    if (!font) return;
    font->set_size(font_size);
    float w = font->width(copy);
    const float wc = font->width("I"), we = font->width("...");
    // Room for the 'I' is held back even while it is hidden, so the text does not shift as the
    // cursor blinks.
    float a = ui_scale_x_factor(align_screen, d) * size.x - wc;
    const char* start = copy;
    bool cut = false;
    if (*start && a < w) {
        cut = true;
        a -= we;
        // Characters go from the front, which keeps the end, where typing happens, in view. With
        // 200 pixels, an 'I' of 5 and dots of 15, a text wider than 195 is cut until it fits 180.
        while (*start && a < w) {
            ++start;
            w = font->width(start);
        }
    }
    char* out = shown_;
    if (cut) {
        std::memcpy(out, "...", 3);
        out += 3;
    }
    // At least one character was dropped if there are dots, so dots, text, 'I' and terminator take
    // at most length + 4 bytes of shown_.
    const size_t rest = std::strlen(start);
    std::memcpy(out, start, rest);
    out += rest;
    if (is_selected() && editing && cursor_visible) *out++ = 'I';
    *out = 0;
    if (shown_[0]) draw_text(fade, shown_);
}
