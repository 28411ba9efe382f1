/*
 * Holds the rows of a menu list and handles their loading, selection, input and drawing. The rows
 * live in items; visible_items points at the shown ones, and selected, first_row and every drawing
 * index count in that second list. It must therefore be rebuilt, by refresh or update, after items
 * changes. Keys, wheel and clicks change the selection, which feeds the hint controls of the
 * parent and calls the change handler by name. Drawing goes from the background up to the rows,
 * and a named handler may draw each row instead.
 */
#include "ui/controls/ui_list_box.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "ui/controls/ui_icon.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_text_box.h"
#include "ui/text/stable.h"
#include "ui/text/text_ref.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t list_key_enter = 28, list_key_page = 33, list_key_up = 200, list_key_down = 208,
                   list_key_mouse0 = 240;
constexpr uint32_t list_pad_up = 257, list_pad_down = 258, list_pad_a = 267, list_pad_page = 269;
constexpr uint32_t list_action_up = 1, list_action_down = 2, list_action_use = 35;

choose_value list_caption_ref(const str_shared& key) {
    choose_value c(key);
    c.set_small_field(3);
    return c;
}

// The flag is a byte in memory and a bool in the archive. Passing through b leaves it as exactly 0
// or 1.
bool list_io_flag(archive_stream& ar, const char* key, uint8_t& v) {
    bool b = v != 0;
    const bool ok = io(ar, key, b);
    v = b ? 1 : 0;
    return ok;
}

} // namespace

void ui_list_box::set_up_defaults() {
    // Texture rectangles are given in 1024ths of the texture, so this is the whole picture
    // whatever its real size.
    const float whole[4] = {0.0f, 0.0f, 1024.0f, 1024.0f};
    for (int i = 0; i < 4; ++i)
        background.tex_rect[i] = highlight.tex_rect[i] = whole[i];
}

bool ui_list_box::add(const str_shared& caption, const str_shared& second, const str_shared& third,
                      uint32_t item_flags) {
    // A full list refuses the row and stays as it was. The new row has no place in visible_items
    // yet, so call refresh after a batch of adds, before anything draws or selects.
    if (items.size() >= max_items) return false;
    ui_list_item it;
    it.caption = list_caption_ref(caption);
    it.hint = choose_value(second);
    // The third text is what the list's handlers are told.
    it.argument = third;
    it.index = items.size();
    it.flags = item_flags | item_shown;
    return items.push_back(static_cast<ui_list_item&&>(it)) != nullptr;
}

// The visible rows come first because selected_item counts among them. An index past the end
// clears the selection, so an out-of-range value can be passed to select nothing.
void ui_list_box::refresh(uint32_t selected_item) {
    rebuild_visible();
    set_selection(selected_item < visible_items.size() ? int32_t(selected_item) : -1);
    ++refreshes;
}

// The pointer leads into items and is good only until the next row is added or removed. Null means
// the list is full or the row could not be stored.
ui_list_item* ui_list_box::append_default() {
    if (items.size() >= max_items) return nullptr;
    ui_list_item it;
    it.index = items.size();
    return items.push_back(static_cast<ui_list_item&&>(it));
}

// The position counts all items, hidden ones included, unlike the selection.
void ui_list_box::remove_item(uint32_t at) {
    if (at >= items.size()) return;
    // Dropped before the erase because its pointers would no longer match the rows. The list shows
    // nothing until it is rebuilt, and the remaining rows keep their old index values.
    visible_items.free();
    items.erase(at);
}

// ---- reading and writing -------------------------------------------------------------------------

bool ui_list_box::load(archive_stream& ar) {
    bool ok = ui_text_control::load(ar);
    ok = io(ar, "item_height", item_height) && ok;
    ok = io(ar, "item_offset", item_offset) && ok;
    ok = io(ar, "item_indent", item_indent) && ok;
    ok = list_io_flag(ar, "align_items_to_right", align_items_to_right) && ok;
    ok = list_io_flag(ar, "show_scrollbar", show_scrollbar) && ok;
    ok = list_io_flag(ar, "show_background", show_background) && ok;
    int32_t degrees = 0;
    ok = io(ar, "rotation_angle", degrees) && ok;
    rotation_angle = float(degrees) * 3.14159265358979f / 180.0f;
    ok = io(ar, "highlight_rect_color", io_color(highlight_rect_color)) && ok;
    ok = io(ar, "active_color", io_color(active_color)) && ok;
    ok = io(ar, "alt_font_name", io_tagged(archive_string_kind::choose, alt_font_name)) && ok;
    // Without a name there is no second font, and rows flagged for it are drawn in the main one.
    alt_font = alt_font_name.empty() ? nullptr : ui_control_env_current().font(alt_font_name);
    uint16_t alt = 0;
    ok = io(ar, "alt_font_size", alt) && ok;
    // Font sizes are kept as a fraction of the 768-unit screen height: 24 becomes 0.03125.
    alt_font_size = float(alt) / 768.0f;
    ok = io(ar, "locked_color", io_color(locked_color)) && ok;
    ok = io(ar, "background_texture", io_tagged(archive_string_kind::choose, background_texture)) && ok;
    ok = io(ar, "background_shader", background_shader) && ok;
    ok = io(ar, "background_color", io_color(background_color)) && ok;
    vec4i r{};
    ok = io(ar, "background_rect", r) && ok;
    background_rect[0] = float(r.x), background_rect[1] = float(r.y);
    background_rect[2] = float(r.z), background_rect[3] = float(r.w);
    ok = io(ar, "background_item_shader", background_item_shader) && ok;
    ok = io(ar, "background_item_color", io_color(background_item_color)) && ok;
    ok = io(ar, "purchased_texture", io_tagged(archive_string_kind::choose, purchased_texture)) && ok;
    ok = io(ar, "purchased_shader", purchased_shader) && ok;
    vec4i pr{};
    ok = io(ar, "purchased_rect", pr) && ok;
    purchased_rect[0] = pr.x, purchased_rect[1] = pr.y, purchased_rect[2] = pr.z, purchased_rect[3] = pr.w;
    ok = io(ar, "hint_control", io_tagged(archive_string_kind::choose, hint_control)) && ok;
    ok = io(ar, "hint_caption_control", io_tagged(archive_string_kind::choose, hint_caption_control)) && ok;
    ok = io(ar, "hint_img_control", io_tagged(archive_string_kind::choose, hint_img_control)) && ok;
    ok = io(ar, "on_execute_item", io_tagged(archive_string_kind::choose, on_execute_item)) && ok;
    ok = io(ar, "on_changed_item", io_tagged(archive_string_kind::choose, on_changed_item)) && ok;
    ok = io(ar, "on_draw_item", io_tagged(archive_string_kind::choose, on_draw_item)) && ok;
    // The items arrive into a list of their own: a refused array leaves the old one.
    u_vector<ui_list_item> read;
    uint32_t count = 0;
    bool too_many = false;
    ok = io_array(ar, 0, "items", "item_%04d", count,
                  [&](archive_stream& s, uint32_t i) {
                      // Checked on the first element, so an oversized array is refused before any
                      // row is built.
                      if (count > max_items) {
                          too_many = true;
                          return false;
                      }
                      ui_list_item it;
                      // The position serves as the index unless the archive gives another.
                      it.index = i;
                      str_shared cap, hint;
                      bool good = io(s, "caption", io_tagged(archive_string_kind::choose, cap));
                      good = io(s, "hint", io_tagged(archive_string_kind::choose, hint)) && good;
                      good = io(s, "img", io_tagged(archive_string_kind::choose, it.img)) && good;
                      vec4i c{0, 0, 1024, 1024};
                      good = io(s, "img_coord", c) && good;
                      good = io(s, "argument", it.argument) && good;
                      good = io(s, "index", it.index) && good;
                      it.caption = list_caption_ref(cap);
                      it.hint = choose_value(hint);
                      it.img_coord[0] = c.x, it.img_coord[1] = c.y, it.img_coord[2] = c.z,
                      it.img_coord[3] = c.w;
                      // A row with a bad field is not kept, and the failure reaches the result of
                      // load.
                      return good && read.push_back(static_cast<ui_list_item&&>(it)) != nullptr;
                  }) &&
         ok;
    // Only an oversized array keeps the old rows. After any other failure they are replaced by the
    // rows that were read well.
    if (too_many) {
        log_printf("! [ui] list \"%s\": %u items, more than %u", name.empty() ? "" : name.c_str(), count,
                   max_items);
    } else {
        items.free();
        for (ui_list_item& it : read)
            items.push_back(static_cast<ui_list_item&&>(it));
    }
    // These pointers led into the rows just replaced; the next update or refresh fills the list
    // again.
    visible_items.free();
    if (item_height == 0) {
        // Rows are counted by dividing by it.
        log_printf("! [ui] list \"%s\": item_height 0 taken as 1", name.empty() ? "" : name.c_str());
        item_height = 1;
    }
    // Has to follow the correction of item_height, from which the size of the purchased mark is
    // taken.
    set_up_sprites();
    return ok && !too_many && !ar.failed();
}

void ui_list_box::set_up_sprites() {
    const float whole[4] = {0.0f, 0.0f, 1024.0f, 1024.0f};
    const float pr[4] = {float(purchased_rect[0]), float(purchased_rect[1]), float(purchased_rect[2]),
                         float(purchased_rect[3])};
    purchased.bind_resources(purchased_texture, purchased_shader, pr, str_shared(""));
    // A square of half the row height: 20 by 20 units for rows of 40.
    purchased.wnd_rect[2] = purchased.wnd_rect[3] = float(item_height) * 0.5f;
    background.bind_resources(background_texture, background_shader, whole, str_shared(""));
    // Uses the background's texture with another shader, so draw can show under the selected row
    // the same piece of the picture that the background has there.
    highlight.bind_resources(background_texture, background_item_shader, whole, str_shared(""));
    // The arrow gets only the screen mode here; its texture is not among this list's settings.
    for (ui_sprite* s : {&purchased, &background, &highlight, &arrow})
        s->set_screen_mode(align_screen);
}

void ui_list_box::save(archive_stream& ar) const {
    ui_text_control::save(ar);
    io(ar, "item_height", item_height);
    io(ar, "item_offset", item_offset);
    io(ar, "item_indent", item_indent);
    io(ar, "align_items_to_right", align_items_to_right != 0);
    io(ar, "show_scrollbar", show_scrollbar != 0);
    io(ar, "show_background", show_background != 0);
    // Whole degrees, to the nearest: a truncation would drift by one on every round trip.
    io(ar, "rotation_angle", int32_t(std::lround(rotation_angle * 180.0f / 3.14159265358979f)));
    // Copies, because save is const while the archive calls take values they could also write to.
    uint32_t c[5] = {highlight_rect_color, active_color, locked_color, background_color,
                     background_item_color};
    str_shared s[11] = {alt_font_name,     background_texture, background_shader, background_item_shader,
                        purchased_texture, purchased_shader,   hint_control,      hint_caption_control,
                        hint_img_control,  on_execute_item,    on_changed_item};
    str_shared draw_item_name = on_draw_item;
    io(ar, "highlight_rect_color", io_color(c[0]));
    io(ar, "active_color", io_color(c[1]));
    io(ar, "alt_font_name", io_tagged(archive_string_kind::choose, s[0]));
    // Undoes the division by 768; the added half rounds, so 23.9999 is stored as 24 and not 23.
    io(ar, "alt_font_size", uint16_t(alt_font_size * 768.0f + 0.5f));
    io(ar, "locked_color", io_color(c[2]));
    io(ar, "background_texture", io_tagged(archive_string_kind::choose, s[1]));
    io(ar, "background_shader", s[2]);
    io(ar, "background_color", io_color(c[3]));
    io(ar, "background_rect",
       vec4i{int32_t(background_rect[0]), int32_t(background_rect[1]), int32_t(background_rect[2]),
             int32_t(background_rect[3])});
    io(ar, "background_item_shader", s[3]);
    io(ar, "background_item_color", io_color(c[4]));
    io(ar, "purchased_texture", io_tagged(archive_string_kind::choose, s[4]));
    io(ar, "purchased_shader", s[5]);
    io(ar, "purchased_rect",
       vec4i{purchased_rect[0], purchased_rect[1], purchased_rect[2], purchased_rect[3]});
    io(ar, "hint_control", io_tagged(archive_string_kind::choose, s[6]));
    io(ar, "hint_caption_control", io_tagged(archive_string_kind::choose, s[7]));
    io(ar, "hint_img_control", io_tagged(archive_string_kind::choose, s[8]));
    io(ar, "on_execute_item", io_tagged(archive_string_kind::choose, s[9]));
    io(ar, "on_changed_item", io_tagged(archive_string_kind::choose, s[10]));
    io(ar, "on_draw_item", io_tagged(archive_string_kind::choose, draw_item_name));
    // Written in ascending "index" (a Shell sort of the order, gaps 1, 4, 13, ...).
    u_vector<uint32_t> order;
    for (uint32_t i = 0; i < items.size(); ++i)
        order.push_back(i);
    // Finds the largest starting gap below the row count: for 50 rows it is 40, then dividing by 3
    // gives 13, 4 and 1. The last pass with gap 1 does the full ordering. Rows with equal index
    // may change places.
    uint32_t gap = 1;
    while (gap * 3 + 1 < order.size())
        gap = gap * 3 + 1;
    // Only the order array is moved; items stays as it is, so pointers to rows remain good during
    // a save.
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < order.size(); ++i) {
            const uint32_t v = order[i];
            uint32_t j = i;
            for (; j >= gap && items[order[j - gap]].index > items[v].index; j -= gap)
                order[j] = order[j - gap];
            order[j] = v;
        }
    // Hidden rows are written too, but no row's flags are.
    uint32_t count = items.size();
    io_array(ar, 0, "items", "item_%04d", count, [&](archive_stream& w, uint32_t i) {
        const ui_list_item& it = items[order[i]];
        str_shared cap = it.caption.text, hint = it.hint.text, img = it.img, arg = it.argument;
        io(w, "caption", io_tagged(archive_string_kind::choose, cap));
        io(w, "hint", io_tagged(archive_string_kind::choose, hint));
        io(w, "img", io_tagged(archive_string_kind::choose, img));
        io(w, "img_coord", vec4i{it.img_coord[0], it.img_coord[1], it.img_coord[2], it.img_coord[3]});
        io(w, "argument", arg);
        io(w, "index", it.index);
        return true;
    });
}

bool ui_list_box::is_ready() {
    return arrow.is_ready() && background.is_ready() && highlight.is_ready() && purchased.is_ready() &&
           ui_text_control::is_ready();
}

void ui_list_box::prefetch() {
    ui_text_control::prefetch();
}

// ---- the selection -------------------------------------------------------------------------------

void ui_list_box::rebuild_visible() {
    // Keeps the order of items. The entries are addresses inside items, so whatever moves or
    // erases rows calls for another run.
    visible_items.free();
    for (ui_list_item& it : items)
        if (it.flags & item_shown) visible_items.push_back(&it);
}

bool ui_list_box::update() {
    if (!ui_control::update()) return false;
    rebuild_visible();
    // The list may have shrunk since the last update. Starting from -1, a step of 1 lands on row 0
    // or, if that is locked, on the first row below it that isn't.
    if (selected < 0 || uint32_t(selected) >= visible_items.size()) {
        selected = -1;
        move_selection(1);
    }
    // Runs even when the selection is unchanged, so the change handler is called on every
    // successful update and must bear being repeated for the same row.
    refresh_selection();
    return true;
}

void ui_list_box::refresh_selection() {
    // The hint controls are looked up in the parent, and feed_hints uses it unchecked.
    if (!parent) return;
    if (selected >= 0 && uint32_t(selected) >= visible_items.size()) selected = -1;
    // With no row selected the hints are emptied, but the change handler is not told.
    if (selected < 0) {
        feed_hints(nullptr);
        return;
    }
    const ui_list_item* it = visible_items[uint32_t(selected)];
    feed_hints(it);
    if (!on_changed_item.empty()) ui_control_env_current().call_handler(on_changed_item, this, it->argument);
}

// A null item clears the texts and hides the picture. The caller must have made sure that parent
// is set.
void ui_list_box::feed_hints(const ui_list_item* it) {
    ui_control_env& env = ui_control_env_current();
    // The scrolling text of draw_marquee_item measures its pause from this time, so each call here
    // also sends it back to its start.
    selection_time = env.real_ms();
    const choose_value empty;
    if (!hint_control.empty())
        if (ui_control* c = parent->find_control(hint_control))
            if (auto* box = static_cast<ui_text_box*>(c->query(ui_q_text_box)))
                box->set_text(it ? it->hint : empty);
    if (!hint_caption_control.empty())
        if (ui_control* c = parent->find_control(hint_caption_control)) {
            // The caption may go to a plain label or to a text box; the label is tried first, and
            // a control of neither kind is left alone.
            if (auto* label = static_cast<ui_text_control*>(c->query(ui_q_text_control)))
                label->set_caption(it ? it->caption : empty);
            else if (auto* box = static_cast<ui_text_box*>(c->query(ui_q_text_box)))
                box->set_text(it ? it->caption : empty);
        }
    if (!hint_img_control.empty())
        if (ui_control* c = parent->find_control(hint_img_control))
            if (auto* icon = static_cast<ui_icon*>(c->query(ui_q_icon))) {
                const bool has = it && !it->img.empty();
                if (has) {
                    const float r[4] = {float(it->img_coord[0]), float(it->img_coord[1]),
                                        float(it->img_coord[2]), float(it->img_coord[3])};
                    // Only the texture and its rectangle change; the shader and technique remain
                    // the icon's own. The icon's texture_name is not touched, so saving the icon
                    // still writes its original picture.
                    icon->sprite.bind_resources(it->img, icon->shader_name, r, icon->technique);
                }
                icon->set_visible(has ? 1 : 0);
            }
}

// Moves by d rows, passing over locked ones, and scrolls just enough to show the result. An empty
// list changes nothing, and steps beyond either end stop at the last row there.
void ui_list_box::move_selection(int32_t d) {
    const int32_t n = int32_t(visible_items.size());
    if (n == 0) return;
    const int32_t dir = d > 0 ? 1 : -1;
    auto locked = [&](int32_t i) { return (visible_items[uint32_t(i)]->flags & item_locked) != 0; };
    int32_t clamped = selected + d;
    clamped = clamped < 0 ? 0 : clamped >= n ? n - 1 : clamped;
    int32_t nw = clamped;
    // With five rows, row 2 selected and a step of 1 onto locked row 3, the search goes on to row
    // 4. If that is locked too, the result is 3 - 1 = 2 and the selection stays.
    if (locked(nw)) {
        int32_t j = nw;
        while (locked(j) && (dir > 0 ? j < n - 1 : j > 0))
            j += dir;
        // Only locked rows that way: back against the step.
        nw = locked(j) ? clamped - dir : j;
        if (nw < -1) nw = -1;
        if (nw >= n) nw = n - 1;
    }
    const int32_t r = int32_t(rows());
    if (nw >= 0) {
        // The window covers first_row to first_row + r - 1. With 5 rows shown from 0, moving to
        // row 5 makes first_row 1.
        if (nw < first_row) first_row = nw;
        if (nw >= first_row + r) first_row = nw - r + 1;
    }
    if (nw != selected) {
        selected = nw;
        refresh_selection();
    } else if (d > 0 && n - first_row > r) {
        // Stepping down on the last selectable row still scrolls what is below into view.
        ++first_row;
    }
}

// Unlike move_selection this accepts a locked row and puts the selection near the middle of the
// window.
void ui_list_box::set_selection(int32_t index) {
    const int32_t before = selected;
    selected = index;
    const int32_t r = int32_t(rows()), n = int32_t(visible_items.size());
    // The number of rows kept above the selection: 10 rows give 4, so row 20 of 50 sets first_row
    // to 16.
    const int32_t half = r / 2 - 1;
    if (selected < half)
        first_row = 0;
    else if (n - selected - 1 < half)
        first_row = n - r + 1;
    else
        first_row = selected - half;
    // A list shorter than the window can give a negative start: 8 items in 10 rows with row 5
    // selected give -1.
    if (first_row < 0) first_row = 0;
    // An unchanged index calls neither the hints nor the handler, though the window may have
    // scrolled.
    if (selected != before) refresh_selection();
}

str_shared ui_list_box::selected_argument() const {
    // The selection can outlast the rows, as after remove_item, so it is checked before use. Empty
    // text stands for no selection.
    if (selected < 0 || uint32_t(selected) >= visible_items.size()) return str_shared("");
    return visible_items[uint32_t(selected)]->argument;
}

void ui_list_box::execute() {
    if (on_execute_item.empty() || !execute_enabled) return;
    // The same check guards the handler call: a stale selection runs nothing.
    if (selected < 0 || uint32_t(selected) >= visible_items.size()) return;
    ui_control_env_current().call_handler(on_execute_item, this, visible_items[uint32_t(selected)]->argument);
}

// ---- input ---------------------------------------------------------------------------------------

bool ui_list_box::pointer_in(const float (&box)[4]) {
    vec2f q{};
    ui_control_env& env = ui_control_env_current();
    vec2f p = env.cursor_pixels();
    const ui_display d = ui_current_display();
    // With the menu on the middle third of a triple-width window, x is counted from that third: at
    // width 5760, pixel 2000 becomes 80.
    if (d.triple && d.centre_third) p.x -= float(d.width / 3);
    if (!to_local(p, q)) return false;
    // All four edges count as inside.
    return box[0] <= q.x && q.x <= box[2] && box[1] <= q.y && q.y <= box[3];
}

// Selects the row under the pointer. False means that no selectable row was hit, and the caller
// then tries the scroll arrows.
bool ui_list_box::pick_row() {
    const vec2f at = get_position();
    const float box[4] = {at.x + float(item_offset), at.y, at.x + size.x, at.y + float(rows() * item_height)};
    if (!pointer_in(box)) return false;
    vec2f q{};
    vec2f p = ui_control_env_current().cursor_pixels();
    const ui_display d = ui_current_display();
    if (d.triple && d.centre_third) p.x -= float(d.width / 3);
    to_local(p, q);
    // With rows 30 high, the list at y 100 and first_row 4, a pointer at y 175 gives 75 / 30 =
    // 2.5, cut to 2, hence row 6.
    const int32_t row = int32_t((q.y - at.y) / float(item_height)) + first_row;
    if (row < 0 || uint32_t(row) >= visible_items.size()) return false;
    if (visible_items[uint32_t(row)]->flags & item_locked) return false;
    // A click on another row forgets the time of the last one, so two quick clicks on different
    // rows don't count as a double click.
    if (row != selected) click_time = 0;
    selected = row;
    refresh_selection();
    return true;
}

// Exists only while rows are hidden above. Drawing and clicking both take the box from here, so
// the arrow shown and the area that reacts stay the same.
bool ui_list_box::up_arrow_box(float (&out)[4]) const {
    if (first_row == 0) return false;
    const vec2f at = get_position();
    out[0] = at.x + (align_items_to_right ? size.x - 21.0f : float(item_offset));
    // Leaves 5 units between arrow and rows: a list at y 100 has its arrow from 75 to 95.
    out[1] = at.y - 5.0f - 20.0f;
    out[2] = out[0] + 50.0f, out[3] = out[1] + 20.0f;
    return true;
}

bool ui_list_box::down_arrow_box(float (&out)[4]) const {
    // No arrow once the window reaches the end: first_row 3 with 5 rows covers all 8 items.
    if (uint32_t(first_row) + rows() >= visible_items.size()) return false;
    const vec2f at = get_position();
    out[0] = at.x + (align_items_to_right ? size.x - 21.0f : float(item_offset));
    out[1] = at.y + float(rows() * item_height) + 5.0f;
    out[2] = out[0] + 50.0f, out[3] = out[1] + 20.0f;
    return true;
}

bool ui_list_box::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)code, (void)extra;
    ui_control_env& env = ui_control_env_current();
    // The bound actions are turned into the arrow keys, so the rest of the method tests only keys,
    // whatever key the player has bound.
    if (action == list_action_up) key = list_key_up;
    if (action == list_action_down) key = list_key_down;
    const uint32_t now = env.real_ms();
    // A paged hint takes these keys before the list does, so Enter turns the page instead of
    // executing the row. A hint control of another kind lets them through.
    if (parent && !hint_control.empty() &&
        (key == list_key_enter || key == list_key_page || key == list_pad_page))
        if (ui_control* c = parent->find_control(hint_control))
            if (auto* paged = static_cast<ui_paged_text*>(c->query(ui_q_paged_text))) {
                // Pages run from 0 to page_breaks and then start over: with 2 breaks, 0, 1, 2, 0.
                paged->page = paged->page < paged->page_breaks ? paged->page + 1 : 0;
                return true;
            }
    bool used = false;
    if (key == list_key_enter || key == list_pad_a) {
        execute();
        used = true;
    } else if (key == list_key_up || key == list_pad_up || key == list_key_down || key == list_pad_down) {
        move_selection(key == list_key_up || key == list_pad_up ? -1 : 1);
        // A press that comes later than the repeat interval starts a new hold, so on_key_repeat
        // waits the longer delay again before its first step.
        if (now - nav_time > env.key_repeat_interval_ms()) repeating = 0;
        nav_time = now;
        used = true;
    } else if (key == list_key_mouse0) {
        float box[4];
        if (pick_row()) {
            // click_time still holds the previous press here, or 0 if pick_row has just changed
            // rows.
            if (now - click_time < env.double_click_ms()) execute();
        } else if (up_arrow_box(box) && pointer_in(box)) {
            move_selection(-1);
        } else if (down_arrow_box(box) && pointer_in(box)) {
            move_selection(1);
        }
        // A click counts as used even if it hit neither a row nor an arrow.
        used = true;
    }
    if (action == list_action_use && !env.pad_active()) {
        execute();
        used = true;
    }
    // Must stay after the click handling, which compares against the previous time; set earlier,
    // every click on the selected row would pass as a double one.
    click_time = now;
    return used;
}

// Steps while an arrow key is held. It reports false even after a step.
bool ui_list_box::on_key_repeat(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)code, (void)extra;
    ui_control_env& env = ui_control_env_current();
    if (action == list_action_up) key = list_key_up;
    if (action == list_action_down) key = list_key_down;
    int32_t step = 0;
    if (key == list_key_down || key == list_pad_down) step = 1;
    if (key == list_key_up || key == list_pad_up) step = -1;
    if (!step) return false;
    const uint32_t now = env.real_ms();
    // The first repeat waits for the delay, later ones for the interval. nav_time is shared with
    // on_key_down, so the delay counts from the press itself.
    const uint32_t wait = repeating ? env.key_repeat_interval_ms() : env.key_repeat_delay_ms();
    if (now - nav_time > wait) {
        move_selection(step);
        repeating = 1;
        nav_time = now;
    }
    return false;
}

bool ui_list_box::on_mouse(const vec4f& values) {
    // Only whole notches move the selection: a delta of 240 gives -2, while 60 divides to 0 and
    // its remainder is not kept.
    const int32_t delta = int32_t(values.w);
    // One notch of 120 is one row; turning away from the user moves up.
    if (is_selected() && delta != 0) move_selection(delta / -120);
    return false;
}

// ---- drawing -------------------------------------------------------------------------------------

void ui_list_box::draw_background(float fade) {
    if (!show_background) return;
    const vec2f at = get_position();
    // background_rect is relative to the list's corner and holds offset, width and height, so the
    // picture follows when the list is moved.
    background.wnd_rect[0] = at.x + background_rect[0];
    background.wnd_rect[1] = at.y + background_rect[1];
    background.wnd_rect[2] = background_rect[2];
    background.wnd_rect[3] = background_rect[3];
    background.color = background_color;
    background.set_flip_tc(0);
    background.draw(fade);
}

// Later parts cover earlier ones, so the rows come last, over background, highlight, scroll bar
// and arrows.
void ui_list_box::draw(float fade) {
    ui_text_control::draw(fade);
    draw_background(fade);
    const vec2f at = get_position();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f, sx = ui_scale_x_factor(align_screen, d);
    const uint32_t r = rows();
    const uint32_t n = visible_items.size();
    if (selected != -1) {
        const float half = float(item_offset) * 0.5f;
        // Counted from first_row, so the bar moves with its row when the list scrolls.
        const float top = at.y + float(selected - first_row) * float(item_height);
        highlight.wnd_rect[0] = at.x + half, highlight.wnd_rect[1] = top;
        highlight.wnd_rect[2] = size.x - half, highlight.wnd_rect[3] = float(item_height);
        highlight.color = background_item_color;
        highlight.set_flip_tc(0);
        // An unset background size would divide by zero below; 1 stands in for it.
        const float bw = background_rect[2] != 0.0f ? background_rect[2] : 1.0f;
        const float bh = background_rect[3] != 0.0f ? background_rect[3] : 1.0f;
        // Finds the piece of the background picture that lies under the bar, in 1024ths. With a
        // background 600 high and no offset, a row 60 below the top starts at 102.4, and a row
        // height of 30 adds 51.2. The limits 0 and 1024 keep the piece inside the texture.
        const float l = std::fmax(0.0f, (half - background_rect[0]) / bw * 1024.0f);
        const float t = std::fmax(0.0f, (top - at.y - background_rect[1]) / bh * 1024.0f);
        highlight.tex_rect[0] = l, highlight.tex_rect[1] = t;
        highlight.tex_rect[2] = std::fmin(1024.0f, (size.x - half) / bw * 1024.0f + l);
        highlight.tex_rect[3] = std::fmin(1024.0f, float(item_height) / bh * 1024.0f + t);
        highlight.draw(fade);
    }
    ui_control_env& env = ui_control_env_current();
    if (show_scrollbar) {
        const float x = at.x + (align_items_to_right ? size.x : 0.0f);
        const float track = float(r * item_height);
        // draw_rect works in screen pixels, so position and size are scaled here, while the
        // sprites above are given UI units.
        env.draw_rect(ui_to_screen_x(x, align_screen, d), at.y * sy, 8.0f * sx, track * sy,
                      (font_color & 0x00FFFFFFu) | 0x80000000u);
        // The thumb appears only when there is something to scroll, which also keeps n - r above
        // zero.
        if (n > r) {
            // With 20 items, 10 rows of 30 and first_row 5, the thumb is 5 / 10 of 270, or 135
            // units, down the track. At the last first_row it touches the bottom.
            const float y = at.y + float(first_row) / float(n - r) * (track - float(item_height));
            env.draw_rect(ui_to_screen_x(x, align_screen, d), y * sy, 8.0f * sx, float(item_height) * sy,
                          font_color | 0xFF000000u);
        }
    }
    float box[4];
    arrow.color = font_color;
    if (up_arrow_box(box)) {
        arrow.wnd_rect[0] = box[0], arrow.wnd_rect[1] = box[1], arrow.wnd_rect[2] = 50.0f,
        arrow.wnd_rect[3] = 20.0f;
        arrow.set_flip_tc(2);
        arrow.draw(fade);
    }
    if (down_arrow_box(box)) {
        arrow.wnd_rect[0] = box[0], arrow.wnd_rect[1] = box[1], arrow.wnd_rect[2] = 50.0f,
        arrow.wnd_rect[3] = 20.0f;
        arrow.set_flip_tc(0);
        arrow.draw(fade);
    }
    // The handler is asked for every visible item, also those scrolled out of the window, so each
    // row drawing method tests in_window itself. When the handler declines, the list draws the
    // row.
    for (uint32_t i = 0; i < n; ++i)
        if (on_draw_item.empty() || !env.draw_item(on_draw_item, this, fade, i)) draw_item(fade, i);
}

void ui_list_box::draw_item(float fade, uint32_t i) {
    if (!in_window(i)) return;
    draw_item_text(fade, i, visible_items[i]->caption);
}

void ui_list_box::draw_argument_item(float fade, uint32_t i) {
    if (!in_window(i)) return;
    draw_item_text(fade, i, choose_value(visible_items[i]->argument));
}

// Draws one text row and, if flagged, a number at its right side. The text comes from the caller,
// so caption and argument rows share this layout.
void ui_list_box::draw_item_text(float fade, uint32_t i, const choose_value& row_text) {
    if (!in_window(i)) return;
    const ui_list_item& it = *visible_items[i];
    const vec2f at = get_position();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    // The indent moves the text inwards from whichever side the rows are aligned to.
    const float inset = (it.flags & item_indented) ? float(item_indent) : 0.0f;
    const float ux =
        at.x + (align_items_to_right ? size.x - inset - float(item_offset) : float(item_offset) + inset);
    const float x = ui_to_screen_x(ux, align_screen, d);
    // The middle of the row, in pixels: item 6 with first_row 4, rows of 30 and the list at y 100
    // gives 2.5 * 30 + 100 = 175 units.
    const float y = ((float(int32_t(i) - first_row) + 0.5f) * float(item_height) + at.y) * sy;
    const bool locked = (it.flags & item_locked) != 0;
    // Selection wins over the lock for the colour, but a locked row is drawn at half the fade
    // either way.
    uint32_t colour = int32_t(i) == selected ? active_color : locked ? locked_color : font_color;
    colour = ui_with_alpha(colour, locked ? fade * 0.5f : fade);
    choose_value c = row_text;
    const str_shared text = resolve_text_ref(c, false);
    // Needs both the flag and a loaded font. The size below is chosen by the same test, so font
    // and size always belong together.
    ui_font* f = (it.flags & item_alt_font) && alt_font ? alt_font : font;
    if (f && !text.empty()) {
        f->set_halign(align_items_to_right ? 1 : 0);
        f->set_valign(2);
        f->set_size((it.flags & item_alt_font) && alt_font ? alt_font_size : font_size);
        f->set_colour(colour);
        f->print(x, y, text.c_str());
        f->flush();
    }
    // The number uses the main font even where the text uses the other one, and a row flagged
    // item_zero shows 0 whatever its value.
    if ((it.flags & item_number) && font) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", (it.flags & item_zero) ? 0 : int(it.value));
        choose_value v{str_shared(number)};
        v.set_small_field(4);
        const str_shared shown = resolve_text_ref(v, false);
        font->set_halign(1);
        font->set_valign(2);
        font->set_size(font_size);
        font->set_colour(colour);
        // x already includes one item_offset on an unindented, left-aligned row, so the number
        // ends half an offset inside the right edge: at 290 for a width of 300 and an offset of
        // 20.
        font->print(x + (size.x - 1.5f * float(item_offset)) * ui_scale_x_factor(align_screen, d), y,
                    shown.c_str());
        font->flush();
    }
}

// Draws a row as a boxed table line with four columns, filled from the parts of the caption
// between "|" signs.
void ui_list_box::draw_column_item(float fade, uint32_t i) {
    if (!in_window(i) || !font) return;
    const ui_list_item& it = *visible_items[i];
    const vec2f at = get_position();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    const float x = ui_to_screen_x(at.x, align_screen, d), w = size.x * ui_scale_x_factor(align_screen, d);
    const float y = (at.y + float(int32_t(i) - first_row) * float(item_height)) * sy,
                h = float(item_height) * sy;
    // The lines keep the alpha of font_color and multiply it by the fade.
    const uint32_t colour = ui_with_alpha(font_color, float(font_color >> 24) / 255.0f * fade);
    ui_control_env& env = ui_control_env_current();
    env.draw_line(vec2f{x, y}, vec2f{x + w, y}, colour, 2.0f);
    env.draw_line(vec2f{x, y + h}, vec2f{x + w, y + h}, colour, 2.0f);
    env.draw_line(vec2f{x, y}, vec2f{x, y + h}, colour, 2.0f);
    env.draw_line(vec2f{x + w, y}, vec2f{x + w, y + h}, colour, 2.0f);
    // Column edges as fractions of the row: at a width of 500 the dividers stand at 60, 300 and
    // 375.
    static const float bounds[5] = {0.0f, 0.12f, 0.6f, 0.75f, 1.0f};
    for (int k = 1; k <= 3; ++k)
        env.draw_line(vec2f{x + w * bounds[k], y}, vec2f{x + w * bounds[k], y + h}, colour, 3.0f);
    choose_value c = it.caption;
    const str_shared resolved = resolve_text_ref(c, false);
    char text[1024];
    // Longer captions are cut to 1023 characters. This also means that no piece taken from text
    // can overflow the equally large buffer below.
    std::snprintf(text, sizeof text, "%s", resolved.empty() ? "" : resolved.c_str());
    const char* p = text;
    if (*p == '*') {
        // The player's own row.
        ++p;
        env.draw_rect(x, y, w, h, (font_color & 0x00FFFFFFu) | 0x78000000u);
    }
    // "*3|Rook||12" fills the columns with 3, Rook, nothing and 12. The empty part still uses up
    // its column, and parts after the fourth are ignored.
    for (int col = 0; col < 4 && p; ++col) {
        const char* bar = std::strchr(p, '|');
        char piece[1024];
        const size_t n = bar ? size_t(bar - p) : std::strlen(p);
        std::memcpy(piece, p, n);
        piece[n] = 0;
        p = bar ? bar + 1 : nullptr;
        if (!n) continue;
        // Each part is resolved by itself, after the split, so a "|" inside a resolved text does
        // not start a new column.
        choose_value literal{str_shared(piece)};
        literal.set_small_field(6);
        const str_shared shown = resolve_text_ref(literal, false);
        const float l = x + w * bounds[col], r = x + w * bounds[col + 1];
        font->set_valign(2);
        font->set_size(font_size);
        font->set_colour(ui_with_alpha(font_color, fade));
        // The first column is centred, the second starts at its left edge and the last two end at
        // their right edge, the latter three with 4 pixels of margin.
        if (col == 0) {
            font->set_halign(2);
            font->print((l + r) * 0.5f, y + h * 0.5f, shown.c_str());
        } else if (col == 1) {
            font->set_halign(0);
            font->print(l + 4.0f, y + h * 0.5f, shown.c_str());
        } else {
            font->set_halign(1);
            font->print(r - 4.0f, y + h * 0.5f, shown.c_str());
        }
    }
    font->flush();
}

// Draws a row whose text slides to the left when it is too long, but only while it is selected;
// other long rows stay at their start and fade out at the right edge.
void ui_list_box::draw_marquee_item(float fade, uint32_t i) {
    if (!in_window(i) || !font) return;
    const ui_list_item& it = *visible_items[i];
    choose_value c = it.caption;
    const str_shared text = resolve_text_ref(c, false);
    if (text.empty()) return;
    ui_control_env& env = ui_control_env_current();
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f, sx = ui_scale_x_factor(align_screen, d);
    const vec2f at = get_position();
    const float inset = (it.flags & item_indented) ? float(item_indent) : 0.0f;
    const float ux =
        at.x + (align_items_to_right ? size.x - inset - float(item_offset) : float(item_offset) + inset);
    const float x = ui_to_screen_x(ux, align_screen, d);
    const float y = ((float(int32_t(i) - first_row) + 0.5f) * float(item_height) + at.y) * sy;
    const bool locked = (it.flags & item_locked) != 0;
    uint32_t colour = int32_t(i) == selected ? active_color : locked ? locked_color : font_color;
    colour = ui_with_alpha(colour, locked ? fade * 0.5f : fade);
    // The pixels left for the text, with one item_offset kept free on both sides. A number at the
    // right takes its own width off as well, so the text ends before it.
    float room = (size.x - inset - 2.0f * float(item_offset)) * sx;
    font->set_valign(2);
    font->set_size(font_size);
    font->set_colour(colour);
    if (it.flags & item_number) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", (it.flags & item_zero) ? 0 : int(it.value));
        choose_value v{str_shared(number)};
        v.set_small_field(4);
        const str_shared shown = resolve_text_ref(v, false);
        font->set_halign(1);
        font->print(x + (size.x - 1.5f * float(item_offset)) * sx, y, shown.c_str());
        room -= font->width(shown.c_str());
    }
    font->set_halign(0);
    const float whole = font->width(text.c_str());
    float offset = 0.0f;
    if (int32_t(i) == selected) {
        const uint32_t now = env.real_ms();
        const uint32_t elapsed = now - selection_time;
        // Rests for two seconds, then moves 100 pixels a second: 3500 ms after the selection the
        // offset is 150.
        if (elapsed > 2000) offset = float(elapsed - 2000) * 0.001f * 100.0f;
        if (offset > whole) {
            // Round again, after a new pause.
            offset = 0.0f;
            selection_time = now;
        }
    }
    // Text that fits is printed whole and does not move, whatever the offset says.
    if (whole <= room) {
        font->print(x, y, text.c_str());
        font->flush();
        return;
    }
    // Character by character: those left of the offset are gone, the one cut by the left edge
    // fades out, the one cut by the right edge fades in.
    stable* table = g_stable;
    uint16_t wide[1024];
    // The text is split into wide characters because one character may take several bytes. Without
    // a table n is 0, and a text too long for the row is not drawn.
    const uint32_t n = table ? table->decode(text.c_str(), wide, 1024) : 0;
    float pen = -offset;
    uint32_t a = colour >> 24;
    for (uint32_t k = 0; k < n; ++k) {
        // A text of one character and its terminator, the form encode takes to give back a
        // printable string.
        const uint16_t one[2] = {wide[k], 0};
        const str_shared ch = table->encode(one);
        const float cw = font->width(ch.c_str());
        const float left = pen, right = pen + cw;
        pen = right;
        if (right <= 0.0f) continue;
        // The characters after this one lie further right still, so the loop can end.
        if (left >= room) break;
        float visible = 1.0f;
        // The share of the character still inside: 10 pixels wide and starting at -4, it has 0.6
        // left and is drawn with 0.6 of its alpha.
        if (left < 0.0f) visible = cw > 0.0f ? right / cw : 0.0f;
        if (right > room) visible = cw > 0.0f ? (room - left) / cw : 0.0f;
        font->set_colour((colour & 0x00FFFFFFu) | (uint32_t(float(a) * visible) << 24));
        font->print(x + left, y, ch.c_str());
    }
    font->flush();
}

namespace {

// Asks the control for its list interface before the cast, so null or a control of another kind
// gives null and the functions below draw nothing.
ui_list_box* list_of(ui_control* c) {
    return c ? static_cast<ui_list_box*>(c->query(ui_q_list_box)) : nullptr;
}

} // namespace

// Like the two after it, takes the control, fade and visible row that draw passes for each row, so
// a list can have its rows drawn this way by a handler.
void ui_list_draw_argument(void* user, ui_control* list, float fade, uint32_t index) {
    (void)user;
    if (ui_list_box* l = list_of(list)) l->draw_argument_item(fade, index);
}

void ui_list_draw_columns(void* user, ui_control* list, float fade, uint32_t index) {
    (void)user;
    if (ui_list_box* l = list_of(list)) l->draw_column_item(fade, index);
}

void ui_list_draw_marquee(void* user, ui_control* list, float fade, uint32_t index) {
    (void)user;
    if (ui_list_box* l = list_of(list)) l->draw_marquee_item(fade, index);
}
