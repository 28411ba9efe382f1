/*
 * Builds a trade question from a text template, shows it with one or two buttons and reports the
 * answer to a listener. show() must come before the keys: it stores the listener and composes the
 * message once, and draw() then shows that stored text. on_key() maps a key to an answer, with the
 * flags value deciding which buttons count. load() and save() carry the template keys, controls
 * and flags under the same names.
 */
#include "ui/shop/confirm_dialog.h"

#include "core/archive/archive_io.h"
#include "ui/hud/hud_block_io.h"
#include "ui/shop/bar_keys.h"

#include <cstdio>

namespace {

// Cuts a UTF-8 text after max_chars characters, never inside one.
std::string cut(const std::string& s, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the
        // cut falls just before one.
        if ((uint8_t(s[i]) & 0xC0u) == 0x80u) continue;
        if (chars == max_chars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

void replace_all(std::string& s, const char* tag, const std::string& by) {
    const std::string t(tag);
    // The search resumes behind the inserted text, so a replacement that contains its own tag is
    // not expanded again and cannot loop forever.
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + by.size()))
        s.replace(at, t.size(), by);
}

std::string resolved(const text_ref& r) {
    // The lookup works on a copy, which leaves the caller's reference untouched.
    text_ref copy = r;
    const str_shared s = resolve_text_ref(copy, false);
    // Building a std::string from a null pointer is undefined, so a null result becomes an empty
    // text.
    return s.c_str() ? s.c_str() : "";
}

std::string table_text(const str_shared& key) {
    if (key.empty()) return {};
    return resolved(text_ref(key));
}

} // namespace

std::string confirm_dialog::compose(const std::string& format, const std::string& trade_in_text,
                                    const std::string& trade_in_plus_text, int32_t amount,
                                    const std::string& current_name, const std::string& other_name,
                                    uint32_t base_amount, const std::string& old_name) {
    constexpr size_t room = 1023;
    std::string s = cut(format, room);
    // The sign of the amount picks the extra sentence; zero adds none.
    if (amount < 0 && !trade_in_text.empty())
        s = cut(s + trade_in_text, room);
    else if (amount > 0 && !trade_in_plus_text.empty())
        s = cut(s + trade_in_plus_text, room);
    const std::string current = cut(current_name, 127), other = cut(other_name, 127), old = cut(old_name, 63);
    // Widened first, since negating the lowest int32_t would overflow.
    const int64_t a = amount;
    char n[24], d[24];
    std::snprintf(n, sizeof n, "%lld", (long long)(a < 0 ? -a : a));
    // The texts carry magnitudes without a sign: base 500 and amount -200 put 200 in n and 700 in
    // d, while amount 200 puts 300 in d.
    const int64_t diff = int64_t(base_amount) - a;
    std::snprintf(d, sizeof d, "%lld", (long long)(diff < 0 ? -diff : diff));
    replace_all(s, "<addon>", other);
    replace_all(s, "<trader_w>", other);
    replace_all(s, "<current_w>", current);
    replace_all(s, "<ammo_price>", n);
    replace_all(s, "<ammo>", n);
    replace_all(s, "<diff_ammo>", d);
    replace_all(s, "<old_addon>", old);
    replace_all(s, "<new_addon>", other);
    replace_all(s, "<total_ammo>", n);
    // The names put in may not carry the message past its buffer either.
    return cut(s, room);
}

void confirm_dialog::show(int32_t amount, const text_ref& current_name, const text_ref& other_name,
                          uint32_t base_amount, const text_ref& old_name, bar_dialog_listener* l) {
    listener = l;
    message = compose(table_text(format_string), table_text(trade_in), table_text(trade_in_plus), amount,
                      resolved(current_name), resolved(other_name), base_amount, resolved(old_name));
    // With both highlights cleared, a click on a two-button dialog answers nothing until one of
    // them is set.
    confirm_highlighted = cancel_highlighted = false;
}

// Returns 1 for confirm, 2 for cancel and 0 for a key that means nothing here.
uint32_t confirm_dialog::answer_of_key(uint32_t key) const {
    const bool confirm_key = key == bar_key_e || key == bar_key_return || key == bar_key_pad_a;
    const bool cancel_key = key == bar_key_escape || key == bar_key_pad_b;
    const bool click = key == bar_key_mouse0;
    if (!confirm_key && !cancel_key && !click) return 0;
    // With one button, each accepted key gives the same answer: under flags 1 even return yields
    // 2, under flags 2 even escape yields 1.
    if (flags == 1) return 2;
    if (flags == 2) return 1;
    if (click) {
        // A flags value past 2 answers a click as a one-button dialog of confirms does.
        if (flags > 2) return 1;
        return confirm_highlighted ? 1 : cancel_highlighted ? 2 : 0;
    }
    return confirm_key ? 1 : 2;
}

bool confirm_dialog::on_key(uint32_t key) {
    const uint32_t a = answer_of_key(key);
    // False tells the caller the key was not used, which includes a dialog without a listener.
    if (!a || !listener) return false;
    listener->on_dialog_result(a);
    return true;
}

namespace {

bool read_control(archive_stream& ar, const char* name, ui_caption& c) {
    archive_io_section sec = io_section(ar, 0, name);
    return sec && c.load(*sec);
}

void write_control(archive_stream& ar, const char* name, const ui_caption& c) {
    archive_io_section sec = io_section(ar, 0, name);
    c.save(*sec);
}

} // namespace

bool confirm_dialog::load(archive_stream& ar) {
    bool ok = read_control(ar, "confirm_button", confirm_button);
    // The read stands before "&& ok" so that it still happens after an earlier failure; swapped,
    // one bad control would leave the rest unread.
    ok = read_control(ar, "cancel_button", cancel_button) && ok;
    ok = read_control(ar, "caption1", caption) && ok;
    ok = hud_io::read_sprite(ar, "background", background) && ok;
    ok = io(ar, "format_string", format_string) && ok;
    ok = io(ar, "trade_in", trade_in) && ok;
    ok = io(ar, "trade_in_plus", trade_in_plus) && ok;
    ok = io(ar, "flags", flags) && ok;
    return ok && !ar.failed();
}

void confirm_dialog::save(archive_stream& ar) const {
    write_control(ar, "confirm_button", confirm_button);
    write_control(ar, "cancel_button", cancel_button);
    write_control(ar, "caption1", caption);
    hud_io::write_sprite(ar, "background", background);
    hud_io::write_value(ar, "format_string", format_string);
    hud_io::write_value(ar, "trade_in", trade_in);
    hud_io::write_value(ar, "trade_in_plus", trade_in_plus);
    hud_io::write_value(ar, "flags", flags);
}

void confirm_dialog::draw() {
    background.draw(1.0f);
    text_ref t{str_shared(message.c_str())};
    t.set_small_field(6);
    caption.set_text(t);
    caption.draw(1.0f);
    confirm_button.draw(1.0f);
    // Values 1 and 2 are the one-button forms, matching the single answer answer_of_key() gives
    // for them.
    if (flags == 0 || flags > 2) cancel_button.draw(1.0f);
}
