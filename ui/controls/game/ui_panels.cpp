/*
 * Loads, saves and draws the multiplayer panels. The labels frame and the chat frame own what
 * their lists point to, so their destructors delete each entry. Text typed into the chat frame's
 * edit box is handed to add_message when editing ends. That call wraps it into display lines once
 * and stores them, and draw then only picks the newest lines that fit the frame.
 */
#include "ui/controls/game/ui_panels.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Opens the named section and loads the part from inside it. The result is false both when the
// section does not open and when the part's own load fails.
template <class T> bool panel_section(archive_stream& ar, const char* name, T& part) {
    archive_io_section sec = io_section(ar, 0, name);
    return sec && part.load(*sec);
}

choose_value panel_literal(const str_shared& text) {
    choose_value c(text);
    c.set_small_field(6);
    return c;
}

} // namespace

// ---- the player list -----------------------------------------------------------------------------

bool ui_player_list::load(archive_stream& ar) {
    // Each read stands to the left of "&& ok", so it runs even after an earlier one failed.
    // Written the other way round, the first failure would skip every later field.
    bool ok = ui_control::load(ar);
    ok = panel_section(ar, "name_label", name_label) && ok;
    ok = panel_section(ar, "state_label", state_label) && ok;
    ok = panel_section(ar, "frame", frame) && ok;
    ok = io(ar, "name_indent_x", name_indent_x) && ok;
    ok = io(ar, "names_indent_y", names_indent_y) && ok;
    ok = io(ar, "state_indent", state_indent) && ok;
    return ok && !ar.failed();
}

void ui_player_list::save(archive_stream& ar) const {
    ui_control::save(ar);
    // The parts' keys follow directly.
    name_label.save(ar);
    state_label.save(ar);
    frame.save(ar);
    io(ar, "name_indent_x", name_indent_x);
    io(ar, "names_indent_y", names_indent_y);
    io(ar, "state_indent", state_indent);
}

void ui_player_list::draw(float fade) {
    ui_control::draw(fade);
    frame.draw(fade);
}

// ---- the labels frame ----------------------------------------------------------------------------

ui_labels_frame::~ui_labels_frame() {
    for (label* l : labels)
        delete l;
}

bool ui_labels_frame::load(archive_stream& ar) {
    bool ok = ui_control::load(ar);
    ok = panel_section(ar, "quad_frame", quad_frame) && ok;
    // The list holds bare pointers, so the labels of an earlier load are deleted before the list
    // is emptied. A second load therefore replaces the row instead of adding to it.
    for (label* l : labels)
        delete l;
    labels.free();
    uint32_t count = 0;
    ok = io_array(ar, 0, "labels", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t) {
                      label* l = new label;
                      // The caption was built without an owner, so it gets the frame's parent
                      // before its own load runs.
                      l->caption.parent = parent;
                      bool good = panel_section(rec, "label", l->caption);
                      good = io(rec, "indent", l->indent) && good;
                      good = io(rec, "source", l->source) && good;
                      // A label joins the list only when all its fields were read and the list
                      // took it. Otherwise it is deleted here, since nothing else points to it
                      // yet; labels added earlier stay with the frame.
                      if (!good || !labels.push_back(l)) {
                          delete l;
                          return false;
                      }
                      return true;
                  }) &&
         ok;
    return ok && !ar.failed();
}

void ui_labels_frame::save(archive_stream& ar) const {
    ui_control::save(ar);
    quad_frame.save(ar);
    uint32_t count = labels.size();
    io_array(ar, 0, "labels", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        labels[i]->caption.save(rec);
        io(rec, "indent", labels[i]->indent);
        io(rec, "source", labels[i]->source);
        return true;
    });
}

// Lays the captions out from left to right, with x carrying the right edge of the previous
// caption. At one pixel per unit, a start of 100 and an indent of 10 put the first caption at 110;
// if its text ends at 160, a second one with indent 5 starts at 165.
void ui_labels_frame::draw(float fade) {
    ui_control::draw(fade);
    const vec2f p = get_position();
    quad_frame.set_position(p);
    quad_frame.set_size(size);
    quad_frame.draw(fade);
    const ui_display d = ui_current_display();
    float x = p.x;
    for (label* l : labels) {
        // The indent is in pixels: it moves the caption by its width in UI units.
        const float at = ui_screen_to_ui_x(ui_to_screen_x(x, align_screen, d) + l->indent, align_screen, d);
        l->caption.align_screen = align_screen;
        l->caption.set_position(vec2f{at, p.y});
        l->caption.set_size(size);
        l->caption.draw(fade);
        // Read after the caption's draw, because the next caption starts where this text really
        // ended.
        x = ui_screen_to_ui_x(l->caption.drawn_rect[2], align_screen, d);
    }
}

// ---- the chat frame ------------------------------------------------------------------------------

ui_chat_frame::~ui_chat_frame() {
    for (message* m : messages)
        delete m;
}

bool ui_chat_frame::load(archive_stream& ar) {
    bool ok = ui_edit_box::load(ar);
    ok = panel_section(ar, "chat_frame", chat_frame) && ok;
    ok = panel_section(ar, "text_label", text_label) && ok;
    return ok && !ar.failed();
}

void ui_chat_frame::save(archive_stream& ar) const {
    ui_edit_box::save(ar);
    chat_frame.save(ar);
    text_label.save(ar);
}

bool ui_chat_frame::update() {
    if (!ui_edit_box::update()) return false;
    chat_frame.update();
    // The frame takes its left edge and width from the edit box but keeps its own vertical
    // position.
    chat_frame.set_position(vec2f{get_position().x, chat_frame.get_position().y});
    chat_frame.set_size(vec2f{size.x, chat_frame.size.y - size.y});
    set_caption(choose_value());
    return true;
}

// Compares the editing flag before and after the base handler: a key that switches it off ends the
// entry. The base's result is dropped and the key always counts as used.
bool ui_chat_frame::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    const bool was = editing != 0;
    ui_edit_box::on_key_down(action, key, code, extra);
    if (was && !editing) {
        // An empty entry adds no message, but the buffer, length and name are still cleared
        // together so the next entry starts blank.
        if (length) add_message(buffer);
        buffer[0] = 0;
        length = 0;
        text_name = str_shared("");
        set_caption(choose_value());
    }
    return true;
}

void ui_chat_frame::add_message(const char* text) {
    if (!text || !*text || messages.size() >= 65535) return;
    message* m = new message;
    m->name = ui_control_env_current().profile_name();
    m->text = str_shared(text);
    char line[1024];
    // Text "hi" from profile "player" gives "player: hi". The line is cut at 1023 characters
    // including the name, while the message's text field is set from the uncut input.
    std::snprintf(line, sizeof line, "%s: %s", m->name.empty() ? "" : m->name.c_str(), text);
    wrap(line, m->lines);
    m->line_count = m->lines.size();
    // The list owns the message only once it has accepted it.
    if (!messages.push_back(m)) delete m;
}

// Works in two passes: the first splits words too wide for the frame, the second fills lines word
// by word. With no text or no font the list stays empty, and such a message takes no room in draw.
void ui_chat_frame::wrap(const char* text, u_vector<str_shared>& lines) {
    lines.free();
    if (!text || !*text) return;
    ui_font* f = ui_control_env_current().font(str_shared("regular"));
    if (!f) return;
    const ui_display d = ui_current_display();
    // Set before anything is measured, since the widths below depend on the font size.
    f->set_size(text_label.text_size / 768.0f);
    const float limit = ui_to_screen_x(chat_frame.size.x, align_screen, d) - 4.0f;
    // Words wider than the frame are cut into pieces that fit.
    std::string spaced;
    std::string word;
    auto flush_word = [&]() {
        while (!word.empty()) {
            size_t fit = word.size();
            // Stops at one character even if that is too wide, so each turn removes something and
            // the loop ends. With room for four letters, "abcdef" becomes "abcd ef".
            while (fit > 1 && f->width(word.substr(0, fit).c_str()) > limit)
                --fit;
            spaced += word.substr(0, fit);
            word.erase(0, fit);
            if (!word.empty()) spaced += ' ';
        }
    };
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') {
            flush_word();
            spaced += ' ';
        } else {
            word += *p;
        }
    }
    flush_word();
    if (spaced.size() > 1023) spaced.resize(1023);
    const float space = f->width(" ");
    const float own = size.x * ui_scale_x_factor(align_screen, d) - 4.0f;
    std::string current;
    float running = 0.0f;
    stable* table = nullptr;
    size_t start = 0;
    while (start <= spaced.size()) {
        size_t end = spaced.find(' ', start);
        if (end == std::string::npos) end = spaced.size();
        const std::string w = spaced.substr(start, end - start);
        start = end + 1;
        // An empty word comes from neighbouring spaces or a space at the end, so runs of spaces
        // shrink to one.
        if (w.empty()) {
            if (end >= spaced.size()) break;
            continue;
        }
        const float ww = f->width(w.c_str()) + space;
        running += ww;
        // Each word counts with its following space. For a limit of 100 and three words of 50
        // each, the sum goes 50, 100, 150: two words fill the first line and the third starts the
        // next with a sum of 50.
        if (running > own) {
            lines.push_back(translate_name(current.c_str(), table));
            current.clear();
            running = ww > 0.0f ? ww : 0.0f;
        }
        current += w;
        current += ' ';
        if (end >= spaced.size()) break;
    }
    // The loop pushes a line only on overflow, so the words still gathered are added here.
    lines.push_back(translate_name(current.c_str(), table));
}

void ui_chat_frame::draw(float fade) {
    chat_frame.draw(fade);
    ui_edit_box::draw(fade);
    if (messages.size() == 0) return;
    const float line_h = text_label.text_size;
    if (line_h <= 0.0f) return;
    const vec2f fp = chat_frame.get_position();
    const float ax = fp.x + 2.0f, ay = fp.y + 2.0f, aw = chat_frame.size.x - 4.0f,
                ah = chat_frame.size.y - 4.0f;
    // Only whole lines count: an inner height of 100 with lines of 24 shows 4. With 10 lines in
    // total, the first 6 are skipped. The skip counts display lines rather than messages, so the
    // oldest message on show may appear with only its last lines.
    const uint32_t visible = ah > 0.0f ? uint32_t(ah / line_h) : 0u;
    uint32_t total = 0;
    for (message* m : messages)
        total += m->lines.size();
    uint32_t skip = total > visible ? total - visible : 0u;
    text_label.set_size(vec2f{aw, line_h});
    float y = ay;
    for (message* m : messages)
        for (const str_shared& line : m->lines) {
            if (skip) {
                --skip;
                continue;
            }
            text_label.set_position(vec2f{ax, y});
            text_label.set_text(panel_literal(line));
            text_label.draw(fade);
            y += line_h;
        }
}
