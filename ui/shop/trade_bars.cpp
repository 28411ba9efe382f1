/*
 * Runs the trader window's rows of slots, from loading their layout to paying for a deal.
 * trade_wpn_bar_single is the root over the weapon places, and its menu opens a child row for
 * buying, exchanging or customizing; trader_group_bar opens the rows of goods. An open child gets
 * the updates and keys until it calls child_closed on its parent. A row fills its slots, calls
 * slot_bar::open and then sets active. A deal that needs a confirm box sets dialog_state to 1, the
 * next update shows the box, and the answer returns through on_dialog_result.
 */
#include "ui/shop/trade_bars.h"

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "ui/controls/ui_space.h"
#include "ui/hud/hud_block_io.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/shop/attachment_classes.h"
#include "ui/shop/bar_keys.h"
#include "ui/shop/weapon_dialog.h"

#include <cstdio>

using hud_io::read_sprite;
using hud_io::write_sprite;
using hud_io::write_value;

namespace {

// A missing section and a caption that does not read both give false, so the caller's ok covers
// either case.
bool read_caption(archive_stream& ar, const char* name, ui_caption& c) {
    archive_io_section sec = io_section(ar, 0, name);
    return sec && c.load(*sec);
}

void write_caption(archive_stream& ar, const char* name, const ui_caption& c) {
    archive_io_section sec = io_section(ar, 0, name);
    c.save(*sec);
}

// An empty stored key matches nothing, not even an empty b, so menu entries without a key cannot
// be enabled or found by name.
bool same_key(const str_shared& a, const char* b) {
    return !a.empty() && a == str_shared(b);
}

// Records are gathered in a local list and moved to out only when the whole array has been read.
// With a count of 5 and a third record that fails, out stays empty and the result is false. A
// caller therefore sees a complete list or none.
template <class R, class F>
bool read_records(archive_stream& ar, const char* name, std::vector<R>& out, F&& read_one) {
    out.clear();
    // Asked before open_array, because a null array alone does not tell an absent key from a
    // refused one.
    const bool present = ar.next_key_is(0, name);
    ref_ptr<archive_array> a = ar.open_array(0, name, "rec_%04d");
    if (!a) {
        // A count the bytes cannot hold refuses the array; a missing one is an empty list.
        if (!present) return true;
        log_printf("! [ui] trade bar: the records of \"%s\" refused", name);
        return false;
    }
    std::vector<R> read;
    const uint32_t n = a->count();
    bool whole = true;
    // The loop stops after the first record that fails, yet that record is still pushed. If the
    // last one fails the size therefore equals the count, and whole is what reveals the failure.
    for (uint32_t i = 0; i < n && whole; ++i) {
        archive_stream* rec = a->next();
        if (!rec) break;
        R r;
        whole = read_one(*rec, r);
        read.push_back(r);
    }
    // Fewer records than the count, or one that does not read, leave the list empty, and the keys
    // after it still read.
    if (!whole || read.size() != n || ar.failed()) {
        log_printf("! [ui] trade bar: %u records of \"%s\" refused, %u read", n, name, unsigned(read.size()));
        return false;
    }
    out = static_cast<std::vector<R>&&>(read);
    return true;
}

} // namespace

// ---- context_menu -----------------------------------------------------------------------------

bool context_menu::load(archive_stream& ar) {
    // Each read stands to the left of && ok, so it still runs after an earlier one has failed and
    // the fields that follow are not skipped. Written the other way round, one bad field would
    // leave the rest of the menu unread.
    bool ok = io(ar, "font_name", font_name);
    ok = hud_read_color(ar, "back_act_color", back_act) && ok;
    ok = hud_read_color(ar, "back_inact_color", back_inact) && ok;
    ok = hud_read_color(ar, "text_act_color", text_act) && ok;
    ok = hud_read_color(ar, "text_inact_color", text_inact) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "item_size", item_size) && ok;
    ok = io(ar, "menu_direction", downward) && ok;
    ok = read_sprite(ar, "background", background) && ok;
    ok = read_sprite(ar, "act_background", act_background) && ok;
    ok = io(ar, "big_glow_scale", big_glow) && ok;
    ok = io(ar, "small_glow_scale", small_glow) && ok;
    ok = read_sprite(ar, "glow", glow) && ok;
    ok = read_sprite(ar, "item_picture_new", picture_new) && ok;
    items.clear();
    struct record {
        uint8_t index;
        str_shared text, key;
    };
    // Records wait in a local list because an entry's place comes from its stored index, and the
    // number of entries is known only when the array has ended.
    std::vector<record> read;
    uint32_t n = 0;
    ok = io_array(ar, 0, "items", "rec_%04d", n,
                  [&](archive_stream& rec, uint32_t) {
                      record r{0, {}, {}};
                      bool fine = io(rec, "index", r.index);
                      fine = io(rec, "text", io_tagged(archive_string_kind::choose, r.text)) && fine;
                      fine = io(rec, "key", r.key) && fine;
                      read.push_back(r);
                      return fine;
                  }) &&
         ok;
    // Indices 0, 2 and 5 in three records give a list of three: entries 0 and 2 are filled, entry
    // 1 keeps its defaults and 5 is dropped. If two records share an index, the later one wins.
    items.resize(read.size());
    // Each record fills the entry at its own index; one past the list is dropped.
    for (const record& r : read) {
        if (r.index >= items.size()) continue;
        context_menu_item& e = items[r.index];
        e.index = r.index;
        e.text = text_ref(r.text);
        e.key = r.key;
        e.is_new = false;
    }
    // The listener and the selection are not stored in the archive. A loaded menu starts without
    // them until attach and validate_selection supply them.
    listener = nullptr;
    selection = none;
    return ok && !ar.failed();
}

// Names and order match load, so a field added to one has to be added to the other at the same
// position.
void context_menu::save(archive_stream& ar) const {
    write_value(ar, "font_name", font_name);
    hud_write_color(ar, "back_act_color", back_act);
    hud_write_color(ar, "back_inact_color", back_inact);
    hud_write_color(ar, "text_act_color", text_act);
    hud_write_color(ar, "text_inact_color", text_inact);
    write_value(ar, "font_size", font_size);
    write_value(ar, "item_size", item_size);
    write_value(ar, "menu_direction", downward);
    write_sprite(ar, "background", background);
    write_sprite(ar, "act_background", act_background);
    write_value(ar, "big_glow_scale", big_glow);
    write_value(ar, "small_glow_scale", small_glow);
    write_sprite(ar, "glow", glow);
    write_sprite(ar, "item_picture_new", picture_new);
    uint32_t n = uint32_t(items.size());
    io_array(ar, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        // io takes the same arguments for reading and writing and wants a variable it may assign,
        // so the const entry's fields are copied into locals first.
        uint8_t index = items[i].index;
        str_shared text = items[i].text.text, key = items[i].key;
        io(rec, "index", index);
        io(rec, "text", io_tagged(archive_string_kind::choose, text));
        io(rec, "key", key);
        return true;
    });
}

// An enabled selection is kept, so refreshing the menu does not move the player's highlight.
// Otherwise the first enabled entry is taken, and with no enabled entry the selection becomes
// none. Call it after enable has changed entries, since enable leaves the selection alone.
void context_menu::validate_selection() {
    if (items.empty()) {
        selection = none;
        return;
    }
    if (selection < items.size() && items[selection].enabled) return;
    selection = none;
    for (uint32_t i = 0; i < items.size(); ++i)
        if (items[i].enabled) {
            selection = uint8_t(i);
            return;
        }
}

void context_menu::step(bool back) {
    if (items.empty()) return;
    if (selection == none) selection = 0;
    const int32_t d = back ? -1 : 1;
    for (int32_t i = int32_t(selection) + d; i > 0 && i < int32_t(items.size()); i += d)
        if (items[uint32_t(i)].enabled) {
            selection = uint8_t(i);
            if (listener) listener->menu_step();
            return;
        }
}

void context_menu::choose_selection() {
    // The range test also covers a selection left over from a longer list, and a disabled entry
    // cannot be chosen even while it is still highlighted.
    if (!listener || selection >= items.size() || !items[selection].enabled) return;
    listener->menu_choice(selection, items[selection].key);
}

// Lets a click start a deal by name without moving the highlight first. The entry must be enabled,
// so a deal that handle_menu has ruled out is ignored here as well.
void context_menu::choose_by_key(const str_shared& key) {
    if (!listener) return;
    for (uint32_t i = 0; i < items.size(); ++i)
        if (items[i].enabled && !key.empty() && items[i].key == key) listener->menu_choice(i, items[i].key);
}

bool context_menu::on_key(int32_t action, int32_t key) {
    if (selection == none) {
        step(false);
        return false;
    }
    if (key == bar_key_return || key == bar_key_pad_a) {
        if (listener) {
            choose_selection();
            return true;
        }
    } else if (key == bar_key_up || key == bar_key_dpad_up) {
        // Up goes to the next higher index. With downward false, draw places that entry above the
        // current one.
        step(false);
        return true;
    } else if (key == bar_key_down || key == bar_key_dpad_down) {
        step(true);
        return true;
    }
    switch (action) {
    case 1:
        step(false);
        return true;
    case 2:
        step(true);
        return true;
    case 35:
    case 78:
        if (!listener) return false;
        choose_selection();
        return true;
    default:
        return false;
    }
}

// Uses the positions and the width factor stored by the last draw, so the menu has to be drawn
// before the pointer can hit anything. Disabled entries are skipped, as draw does not renew their
// positions. The comparisons are strict: a pointer exactly on an edge hits nothing.
bool context_menu::pointer_move(float x, float y, vec2f window_scale) {
    const float w = width_factor * item_size.x * window_scale.x, h = item_size.y * window_scale.y;
    for (uint32_t i = 0; i < items.size(); ++i) {
        const context_menu_item& e = items[i];
        if (e.enabled && x > e.x && x < e.x + w && y > e.y && y < e.y + h) {
            selection = uint8_t(i);
            return true;
        }
    }
    return false;
}

void context_menu::enable(const char* key, bool on) {
    for (context_menu_item& e : items)
        if (same_key(e.key, key)) {
            e.enabled = on;
            return;
        }
}

void context_menu::mark_new(const char* key, bool on) {
    for (context_menu_item& e : items)
        if (same_key(e.key, key)) {
            e.is_new = on;
            return;
        }
}

const context_menu_item* context_menu::find(const char* key) const {
    for (const context_menu_item& e : items)
        if (same_key(e.key, key)) return &e;
    return nullptr;
}

str_shared context_menu::selected_key() const {
    // A selection outside the list gives an empty key, which same_key never matches.
    return selection < items.size() ? items[selection].key : str_shared();
}

void context_menu::draw(vec2f anchor, float alpha, float factor) {
    // Stored before the alpha test, so pointer_move has the current width factor even for a menu
    // too faint to be drawn.
    width_factor = factor;
    if (alpha < 0.001f) return;
    const float h = ui_scale_y(item_size.y), w = ui_to_screen_x(item_size.x * factor, 0);
    // The anchor is the top edge of the first entry when the menu runs downward and its bottom
    // edge otherwise, hence the start one height higher.
    float y = downward ? anchor.y : anchor.y - h;
    // The entries' rectangles are kept for the pointer; the sprites draw them.
    for (uint32_t i = 0; i < items.size(); ++i) {
        context_menu_item& e = items[i];
        if (!e.enabled) continue;
        // The sprite is copied, so the rectangle and colour set for one entry do not stay in the
        // loaded background.
        ui_sprite b = i == selection ? act_background : background;
        b.wnd_rect[0] = anchor.x, b.wnd_rect[1] = y, b.wnd_rect[2] = w, b.wnd_rect[3] = h;
        b.color = i == selection ? back_act : back_inact;
        b.set_h_alignment(0), b.set_v_alignment(0), b.set_scale_mode(3);
        b.draw(alpha);
        e.x = anchor.x;
        e.y = y;
        y += downward ? h - 2.0f : -h - 2.0f;
    }
}

// ---- slot_record ------------------------------------------------------------------------------

void slot_record::select(uint32_t now) {
    // Only the state and its start time change here; the scale is kept. A slot selected again
    // while it shrinks grows on from its present size instead of jumping back to the small one.
    if (state == grown) return;
    state = growing;
    state_start = now;
}

void slot_record::deselect(uint32_t now) {
    if (state == small) return;
    state = shrinking;
    state_start = now;
}

void slot_record::set_content(const str_shared& caption_text, uint32_t price_value) {
    caption = caption_text;
    price = price_value;
    // The flags are reset with the content, because a slot reused after set_empty would otherwise
    // stay marked empty. Callers that price against the player's money set affordable afterwards.
    empty = false;
    affordable = true;
}

void slot_record::set_empty() {
    caption = str_shared();
    price = 0;
    empty = true;
    // -1 stands for no count, as opposed to a weapon that holds 0 rounds.
    loaded = carried = -1;
}

// The scale changes by one unit per second. Between 1.0 and 1.5 the growth takes half a second,
// and at 1.25 the progress is 0.25 / 0.5 = 0.5. The result is true only on the step that reaches
// full size, which gives the caller a single moment to attach the menu.
bool slot_record::advance(float seconds) {
    const float span = grown_scale - small_scale;
    if (state == growing) {
        scale += seconds;
        // Equal small and grown scales make the span 0; progress then goes straight to its end
        // value instead of being divided by zero.
        progress = span > 0.0f ? (scale - small_scale) / span : 1.0f;
        if (scale >= grown_scale) {
            scale = grown_scale;
            state = grown;
            progress = 1.0f;
            // 128 in pending_marker2 means that no marker waits. A waiting one replaces marker2
            // once the slot is fully grown and is then used up.
            if (pending_marker2 != 128) {
                marker2 = pending_marker2;
                pending_marker2 = 128;
            }
            return true;
        }
    } else if (state == shrinking) {
        scale -= seconds;
        progress = span > 0.0f ? (scale - small_scale) / span : 0.0f;
        if (scale <= small_scale) {
            scale = small_scale;
            state = small;
            progress = 0.0f;
        }
    }
    return false;
}

void slot_count_text(uint8_t draw_flags, int32_t count, char (&out)[16]) {
    // With flag 0x40 the count is shown as minutes and seconds, so 125 becomes "02:05". A negative
    // count has no such form and is printed as a plain number.
    if ((draw_flags & 0x40u) && count >= 0)
        std::snprintf(out, sizeof out, "%02d:%02d", count / 60, count % 60);
    else
        std::snprintf(out, sizeof out, "%d", count);
}

// ---- slot_bar ---------------------------------------------------------------------------------

bool slot_bar::load(archive_stream& ar) {
    // Later fields are read even after one has failed, because each read comes before && ok. The
    // failure is still reported at the end, together with any error state of the archive.
    bool ok = io(ar, "base_pos", base_pos);
    ok = io(ar, "base_slot_size", slot_size) && ok;
    ok = io(ar, "max_slot_scale", max_scale) && ok;
    ok = io(ar, "min_slot_scale", min_scale) && ok;
    ok = io(ar, "slots_space", slot_space) && ok;
    ok = read_sprite(ar, "wpn_slot_frame", slot_frame) && ok;
    ok = io(ar, "slot_cost_font", cost_font) && ok;
    ok = io(ar, "slot_cost_size", cost_size) && ok;
    ok = hud_read_color(ar, "slot_cost_color", cost_colour) && ok;
    ok = hud_read_color(ar, "slot_cost_color_inact", cost_colour_inact) && ok;
    ok = io(ar, "slot_cost_pos", cost_pos) && ok;
    ok = io(ar, "slot_caption_pos", caption_pos) && ok;
    ok = io(ar, "slot_icon_offset", icon_offset) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "base_slot_data");
        // The test of sec comes first in each line, so a missing section fails the load without
        // being dereferenced.
        ok = sec && io(*sec, "magazine_pos", slot_template.magazine_pos) && ok;
        ok = sec && io(*sec, "lmagazine_pos", slot_template.lmagazine_pos) && ok;
        ok = sec && io(*sec, "loaded_ammo_pos", slot_template.loaded_pos) && ok;
        ok = sec && io(*sec, "total_ammo_pos", slot_template.total_pos) && ok;
        ok = sec && io(*sec, "draw_flags", slot_template.draw_flags) && ok;
        ok = sec && hud_read_color(*sec, "ammo_font_color", slot_template.count_colour) && ok;
    }
    ok = read_caption(ar, "description_label", description_label) && ok;
    ok = read_caption(ar, "description_label_c", description_label_c) && ok;
    ok = read_caption(ar, "description_name", description_name) && ok;
    ok = io(ar, "has_add_info", has_add_info) && ok;
    ok = io(ar, "special_alignment", special_alignment) && ok;
    ok = hud_read_color(ar, "unselected_wpn_color", unselected_wpn) && ok;
    ok = hud_read_color(ar, "unselected_att_color", unselected_att) && ok;
    ok = io(ar, "unselected_back_alpha", unselected_alpha) && ok;
    ok = hud_read_color(ar, "selected_wpn_color", selected_wpn) && ok;
    ok = hud_read_color(ar, "selected_att_color", selected_att) && ok;
    ok = io(ar, "selected_back_alpha", selected_alpha) && ok;
    ok = read_sprite(ar, "scroll_arrow", scroll_arrow) && ok;
    ok = read_sprite(ar, "scroll_back", scroll_back) && ok;
    ok = read_sprite(ar, "scroll_glow", scroll_glow) && ok;
    ok = read_sprite(ar, "empty_icon", empty_icon) && ok;
    // These values belong to an open row and are not in the archive; a reload must not keep a
    // selection or child from the row's earlier state.
    info_shown = false;
    selection = -1;
    child = nullptr;
    dialog_extra = 0;
    return ok && !ar.failed();
}

// Writes under the names and in the order that load uses. A field added to only one of the two
// would make saved and loaded layouts disagree.
void slot_bar::save(archive_stream& ar) const {
    write_value(ar, "base_pos", base_pos);
    write_value(ar, "base_slot_size", slot_size);
    write_value(ar, "max_slot_scale", max_scale);
    write_value(ar, "min_slot_scale", min_scale);
    write_value(ar, "slots_space", slot_space);
    write_sprite(ar, "wpn_slot_frame", slot_frame);
    write_value(ar, "slot_cost_font", cost_font);
    write_value(ar, "slot_cost_size", cost_size);
    hud_write_color(ar, "slot_cost_color", cost_colour);
    hud_write_color(ar, "slot_cost_color_inact", cost_colour_inact);
    write_value(ar, "slot_cost_pos", cost_pos);
    write_value(ar, "slot_caption_pos", caption_pos);
    write_value(ar, "slot_icon_offset", icon_offset);
    {
        archive_io_section sec = io_section(ar, 0, "base_slot_data");
        write_value(*sec, "magazine_pos", slot_template.magazine_pos);
        write_value(*sec, "lmagazine_pos", slot_template.lmagazine_pos);
        write_value(*sec, "loaded_ammo_pos", slot_template.loaded_pos);
        write_value(*sec, "total_ammo_pos", slot_template.total_pos);
        write_value(*sec, "draw_flags", slot_template.draw_flags);
        hud_write_color(*sec, "ammo_font_color", slot_template.count_colour);
    }
    write_caption(ar, "description_label", description_label);
    write_caption(ar, "description_label_c", description_label_c);
    write_caption(ar, "description_name", description_name);
    write_value(ar, "has_add_info", has_add_info);
    write_value(ar, "special_alignment", special_alignment);
    hud_write_color(ar, "unselected_wpn_color", unselected_wpn);
    hud_write_color(ar, "unselected_att_color", unselected_att);
    write_value(ar, "unselected_back_alpha", unselected_alpha);
    hud_write_color(ar, "selected_wpn_color", selected_wpn);
    hud_write_color(ar, "selected_att_color", selected_att);
    write_value(ar, "selected_back_alpha", selected_alpha);
    write_sprite(ar, "scroll_arrow", scroll_arrow);
    write_sprite(ar, "scroll_back", scroll_back);
    write_sprite(ar, "scroll_glow", scroll_glow);
    write_sprite(ar, "empty_icon", empty_icon);
}

// Call this after the slots have been filled: it gives them their scales and picks the selection
// from them. A null owner or parent keeps the earlier one. It does not set active, so the derived
// open does that itself once the row is ready to take keys.
void slot_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    (void)place;
    if (o) owner = o;
    if (p) parent = p;
    dialog = nullptr;
    dialog_state = 0;
    dialog_shown = false;
    const uint32_t now = world->clock_ms();
    // Starts the animation clock now. Otherwise the first update would count the whole time the
    // row was closed and a slot would jump to full size.
    last_update_ = now;
    for (size_t i = slots.size(); i-- > 0;) {
        // The slot goes back to small here, so a template or earlier use that left another state
        // cannot start it half grown.
        slot_record& s = slots[i];
        s.grown_scale = max_scale;
        s.small_scale = s.scale = min_scale;
        s.state = slot_record::small;
        s.progress = 0.0f;
        s.blink_start = 0xFFFFFFFFu;
    }
    first_visible = 0;
    // An empty row leaves with the selection at -1, and the methods that act on a slot check for
    // that through selected.
    selection = -1;
    if (slots.empty()) return;
    // The first filled slot is chosen: with slot 0 empty and slot 1 filled the selection is 1. If
    // all are empty, slot 0 stays selected, so its menu can still offer a purchase.
    selection = 0;
    for (uint32_t i = 0; i < slots.size(); ++i)
        if (!slots[i].empty) {
            selection = int32_t(i);
            break;
        }
    slots[uint32_t(selection)].select(now);
    make_selection_visible();
    info_shown = true;
    if (!no_browse_on_open) world->browse_object(slots[uint32_t(selection)].goods_index);
}

// Moves the visible window by the least amount that shows the selection. With five visible slots,
// a first slot of 0 and a selection of 6, the first becomes 6 - 4 = 2.
void slot_bar::make_selection_visible() {
    if (selection < 0) return;
    const uint32_t s = uint32_t(selection);
    if (s < first_visible) first_visible = s;
    if (s >= first_visible + visible_slots) first_visible = s - (visible_slots - 1);
    // A hidden arrow gets 0 and a newly shown one gets 1. An arrow already pressed, state 3, keeps
    // that state, so its short press is not cut off here.
    const auto show = [](uint8_t& state, bool hidden) {
        if (hidden)
            state = 0;
        else if (state == 0)
            state = 1;
    };
    show(arrow_state[1], first_visible + visible_slots >= slots.size());
    show(arrow_state[0], first_visible == 0);
}

// Steps stop at the ends of the row. On a real change the old slot shrinks, the new one grows, and
// the derived row hears of it through selection_changed before the window scrolls.
void slot_bar::step_selection(bool forward) {
    if (slots.empty()) return;
    // Runs while the old slot is still the selected one, because customize_bar uses it to mark
    // that attachment as seen. It is also called for a step that then stops at the end of the row.
    selection_changing();
    int32_t n = selection + (forward ? 1 : -1);
    if (n < 0) n = 0;
    if (n >= int32_t(slots.size())) n = int32_t(slots.size()) - 1;
    if (n == selection) return;
    const uint32_t now = world->clock_ms();
    if (slot_record* old = selected()) old->deselect(now);
    // Kept to find out whether make_selection_visible scrolled the row, as only a scroll presses
    // an arrow.
    const uint32_t old_first = first_visible;
    selection = n;
    slots[uint32_t(n)].select(now);
    selection_changed();
    make_selection_visible();
    // A step past the visible end presses that end's arrow for a moment.
    if (first_visible != old_first) {
        const int side = first_visible < old_first ? 0 : 1;
        arrow_state[side] = 3;
        arrow_press_end[side] = now + 100;
    }
    if (!no_browse_on_step) world->browse_object(slots[uint32_t(n)].goods_index);
}

void slot_bar::update() {
    if (!active) return;
    const uint32_t now = world->clock_ms();
    // The unsigned difference stays right when the millisecond clock wraps between two updates.
    const float seconds = float(now - last_update_) / 1000.0f;
    last_update_ = now;
    // advance must run for each slot, and it stands first in the condition so that slots without a
    // menu are animated too.
    for (slot_record& s : slots)
        if (s.advance(seconds) && s.menu) {
            s.menu->attach(s.bar);
            log_printf("* [ui] trade bar: place %u grown", unsigned(s.place));
        }
    for (int side = 0; side < 2; ++side)
        if (arrow_state[side] == 3 && now >= arrow_press_end[side]) {
            arrow_state[side] = 1;
            arrow_press_end[side] = 0xFFFFFFFFu;
        }
    // State 2 means that the box has been answered. It is let go here and not in on_dialog_result,
    // since the answer arrives from a call made by the box itself.
    if (dialog_state == 2) {
        dialog = nullptr;
        dialog_shown = false;
        dialog_state = 0;
    }
}

// Turns a request, dialog_state 1, into a visible box and sets the state back to 0, so the box is
// composed once and not at each update. Without a dialog the request is left as it is.
void slot_bar::show_requested_dialog(const str_shared& current_name, const str_shared& other_name) {
    if (!dialog) return;
    const text_ref none;
    text_ref current{current_name}, other{other_name};
    // Plain names: the slots hold the entities' own names, no table keys.
    if (!current_name.empty()) current.set_small_field(6);
    if (!other_name.empty()) other.set_small_field(6);
    // dialog_price carries a signed amount in an unsigned field. A stored -450 comes back as -450
    // through this cast and tells the box that the player pays.
    dialog->show(int32_t(dialog_price), current, other, dialog_extra, none, this);
    dialog_shown = true;
    dialog_state = 0;
    log_printf("* [ui] confirm box: %s", dialog->message.c_str());
}

// x is the centre of the slot being drawn and moves left by that slot's own width plus the gap.
// With x at 1000, a width of 100 and a gap of 10, the next centre is 890. row_anchor ends up at
// the left edge of the leftmost visible slot.
void slot_bar::draw() {
    if (!active) return;
    // Right to left from the base position: the rightmost visible slot is centred there.
    float x = ui_to_screen_x(base_pos.x, 0);
    const float y = ui_scale_y(base_pos.y);
    const uint32_t last =
        first_visible + visible_slots < slots.size() ? first_visible + visible_slots : uint32_t(slots.size());
    row_anchor = vec2f{x, y};
    for (uint32_t i = last; i-- > first_visible;) {
        slot_record& s = slots[i];
        const float w = ui_to_screen_x(slot_size.x * s.scale, 0), h = ui_scale_y(slot_size.y * s.scale);
        draw_slot_frame(s, x, y, int32_t(i) == selection ? selected_alpha : unselected_alpha);
        // The menu is drawn only beside a fully grown slot, the same condition under which on_key
        // passes keys to it. A menu that is not on the screen therefore takes no input.
        if (int32_t(i) == selection && s.menu && s.state == slot_record::grown)
            s.menu->draw(vec2f{x - w / 2.0f, y - h / 2.0f}, s.progress, 1.0f);
        // Overwritten for each slot on the way left, so the last value is the row's left edge.
        // Derived rows place an extra weapon slot from it after this draw.
        row_anchor.x = x - w / 2.0f;
        x -= w + slot_space;
    }
    if (const slot_record* s = selected(); s && !s->empty) {
        text_ref t{s->caption};
        t.set_small_field(6);
        description_name.set_text(t);
        description_name.draw(1.0f);
    }
    // Drawn last so that the box lies over the slots and their menus.
    if (confirm_dialog* d = shown_dialog()) d->draw();
}

void slot_bar::draw_description() {
    // Without an owner there are no money panel and no description to draw, so a row opened on its
    // own skips both.
    if (!has_add_info || !owner) return;
    // The panel ends where the money panel begins.
    const float edge = owner->money.left_edge > 0.0f ? owner->money.left_edge : float(ui_screen_width());
    owner->desc.draw(1.0f, !info_shown, edge, description_name,
                     owner->charity ? description_label_c : description_label);
}

void slot_bar::draw_slot_frame(const slot_record& s, float x, float y, float alpha) {
    const float w = ui_to_screen_x(slot_size.x * s.scale, 0), h = ui_scale_y(slot_size.y * s.scale);
    // Works on a copy, as the same loaded sprite serves the other slots with rectangles of their
    // own. The given point is the centre, so half the size is taken off for the left and top
    // edges.
    ui_sprite f = s.empty ? empty_icon : slot_frame;
    f.wnd_rect[0] = x - w / 2.0f, f.wnd_rect[1] = y - h / 2.0f, f.wnd_rect[2] = w, f.wnd_rect[3] = h;
    f.set_h_alignment(0), f.set_v_alignment(0), f.set_scale_mode(3);
    f.draw(alpha);
}

// Handles what the rows have in common: stepping, the keys of the selected slot's menu and a click
// on the slot. False means that the key is still free, and derived rows then test their own keys,
// so a key taken here never reaches them.
bool slot_bar::on_key(int32_t action, int32_t key) {
    (void)action;
    if (slots.empty()) return false;
    if (key == bar_key_left || key == bar_key_dpad_left || key == bar_key_right ||
        key == bar_key_dpad_right) {
        step_selection(key == bar_key_right || key == bar_key_dpad_right);
        // Left and right are taken even when the selection is already at an end, so they do not
        // pass on to another handler there.
        return true;
    }
    slot_record* s = selected();
    // Rows whose slots have no menu leave here, which lets them give the mouse button a meaning of
    // their own.
    if (!s || !s->menu || s->state != slot_record::grown) return false;
    if (s->menu->on_key(action, key)) return true;
    if (key != bar_key_mouse0) return false;
    // A click is a shortcut for the likeliest deal: buy for an empty place, otherwise trade, or
    // replace in charity mode. Without trading, a filled place opens customizing. The menu still
    // ignores the choice when that entry is disabled.
    const bool can_trade = owner && owner->exchange_allowed && world->object_count() > 0;
    if (can_trade)
        s->menu->choose_by_key(str_shared(s->empty ? "buy" : owner->charity ? "replace" : "trade"));
    else if (!s->empty)
        s->menu->choose_by_key(str_shared("custom"));
    return true;
}

void slot_bar::on_dialog_result(uint32_t answer) {
    // Other values are no answer and leave the box as it is.
    if (answer != 1 && answer != 2) return;
    // The box takes no more keys; the next update lets it go.
    dialog_state = 2;
    dialog_shown = false;
}

// ---- trader_wpn_bar_single --------------------------------------------------------------------

bool trader_wpn_bar_single::load(archive_stream& ar) {
    // The buy dialog is read after the common part and the group number, in the order save writes
    // them.
    bool ok = slot_bar::load(ar);
    ok = io(ar, "wpn_group", wpn_group) && ok;
    archive_io_section sec = io_section(ar, 0, "buy_dialog");
    ok = sec && buy_dialog.load(*sec) && ok;
    return ok && !ar.failed();
}

void trader_wpn_bar_single::save(archive_stream& ar) const {
    slot_bar::save(ar);
    write_value(ar, "wpn_group", wpn_group);
    archive_io_section sec = io_section(ar, 0, "buy_dialog");
    buy_dialog.save(*sec);
}

void trader_wpn_bar_single::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    // Cleared before the early return. A trader with nothing to sell therefore leaves the row
    // closed, and the parent, which tests active after open, drops it as a child.
    active = false;
    const uint32_t count = world->object_count();
    if (!count) return;
    target_place = place;
    const uint32_t money = world->money();
    const bool charity = o && o->charity;
    for (uint32_t i = 0; i < count; ++i) {
        shop_goods g;
        if (!world->object(i, g) || !g.alive) continue;
        slot_record s = slot_template;
        // Keeps the object's own index. If object 1 is dead, objects 0 and 2 fill slots 0 and 1,
        // and a deal by slot position would buy the wrong one.
        s.goods_index = i;
        s.bar = this;
        // Charity goods cost 0, so the comparison with the money that follows finds them
        // affordable even for an empty purse.
        s.set_content(g.caption, charity ? 0 : g.price);
        s.affordable = s.price <= money;
        s.show_cost = false;
        s.marker = s.affordable ? 0 : 2;
        slots.push_back(s);
    }
    // Needs the finished list for the selection; active follows, since update and on_key ignore
    // the row until it is set.
    slot_bar::open(o, p, place);
    active = true;
    log_printf("* [ui] trader bar: %u goods for place %u, money %u", unsigned(slots.size()), unsigned(place),
               money);
    log_selection();
}

void trader_wpn_bar_single::close() {
    // A second call does nothing, so the finish signal is sent once for each time the row was
    // open.
    if (!active) return;
    world->signal(shop_signal::trade_finish);
    active = false;
}

void trader_wpn_bar_single::update() {
    if (!active) return;
    // Done before the base update, which handles only the answered state. The box thus appears on
    // the first update after accept. A purchase has no weapon to hand in, so the current name is
    // empty.
    if (dialog_state == 1) {
        const slot_record* s = selected();
        show_requested_dialog(str_shared(), s ? s->caption : str_shared());
        dialog_extra = 0;
    }
    slot_bar::update();
}

void trader_wpn_bar_single::log_selection() const {
    if (selection < 0 || uint32_t(selection) >= slots.size()) return;
    const slot_record& s = slots[uint32_t(selection)];
    log_printf("* [ui] trader bar: \"%s\" selected, price %u%s", shop_log_text(s.caption), s.price,
               s.affordable ? "" : " (too dear)");
}

void trader_wpn_bar_single::step_selection(bool forward) {
    // The base step may stop at an end, so the old selection is compared to avoid logging a change
    // that did not happen.
    const int32_t before = selection;
    slot_bar::step_selection(forward);
    if (selection != before) log_selection();
}

bool trader_wpn_bar_single::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    // The base row goes first, so the arrow keys and the slot's menu win over the keys below.
    if (slot_bar::on_key(action, key)) return true;
    switch (key) {
    case bar_key_e:
    case bar_key_return:
    case bar_key_pad_a:
        accept();
        return true;
    case bar_key_escape:
    case bar_key_mouse1:
    case bar_key_pad_b: {
        // The parent is kept in a local and told first; it then no longer holds this row as its
        // child when the row closes.
        slot_bar* p = parent;
        if (p) p->child_closed();
        close();
        return true;
    }
    default:
        return false;
    }
}

// Decides between refusing, buying at once and asking. Charity skips the box because there is no
// price to confirm. In the other case nothing is bought yet: the request only sets the state that
// update turns into a box.
void trader_wpn_bar_single::accept() {
    slot_record* s = selected();
    if (!s) return;
    if (!s->affordable) {
        const uint32_t now = world->clock_ms();
        s->start_blink(now);
        if (owner) owner->start_blink();
        world->report_result(3);
        log_printf("* [ui] trader bar: \"%s\" refused, %u is more than the money", shop_log_text(s->caption),
                   s->price);
        return;
    }
    if (owner && owner->charity) {
        buy_selected();
        return;
    }
    dialog = &buy_dialog;
    dialog_state = 1;
    dialog_price = s->price;
    dialog_extra = 0;
}

// The base marks the box as answered for the next update to clear. A confirmed purchase closes the
// row, whose update then returns early, so the box is released here before buying.
void trader_wpn_bar_single::on_dialog_result(uint32_t answer) {
    slot_bar::on_dialog_result(answer);
    if (answer != 1) return;
    dialog = nullptr;
    dialog_shown = false;
    dialog_state = 0;
    buy_selected();
}

void trader_wpn_bar_single::buy_selected() {
    const slot_record* s = selected();
    if (!s) return;
    // The index, price and caption are copied before the row is closed, so the deal below does not
    // depend on its slots any more.
    const uint32_t index = s->goods_index, price = owner && owner->charity ? 0 : s->price;
    const str_shared caption = s->caption;
    // The row was priced against the money shown; the deal is paid from the purse, which never
    // goes below nothing.
    if (price > world->purse_money()) {
        // The money can have changed between opening the row and confirming. This later refusal
        // leaves the row open with its selection.
        slot_record* r = selected();
        r->start_blink(world->clock_ms());
        if (owner) owner->start_blink();
        world->report_result(3);
        log_printf("* [ui] trader bar: \"%s\" refused, %u is more than the purse", shop_log_text(caption),
                   price);
        return;
    }
    slot_bar* p = parent;
    // The parent gets the keys back before the goods change hands, and p stays in a local for the
    // refresh after the deal.
    if (p) p->child_closed();
    close();
    shop_goods g;
    // The object is looked up again, since it may have gone while the box was open. In that case
    // nothing is bought and nothing is paid.
    if (!world->object(index, g) || !g.alive) return;
    world->buy_object(index, target_place, price);
    log_printf("* [ui] trader bar: \"%s\" bought into place %u for %u", shop_log_text(caption),
               unsigned(target_place), price);
    // Lets the weapon row read its places again after a delay; until then it blocks its menu.
    if (p) p->refresh_after_deal();
    world->report_result(1);
    world->level_event(47);
}

// ---- change_wpn_bar ---------------------------------------------------------------------------

bool change_wpn_bar::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    ok = io(ar, "wpn_group", wpn_group) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "change_dialog");
        ok = sec && change_dialog.load(*sec) && ok;
    }
    ok = io(ar, "change_wpn_slot_pos", old_slot_pos) && ok;
    // Gives row_anchor a usable start before the first draw computes it from the visible slots.
    row_anchor = old_slot_pos;
    return ok && !ar.failed();
}

void change_wpn_bar::save(archive_stream& ar) const {
    slot_bar::save(ar);
    write_value(ar, "wpn_group", wpn_group);
    {
        archive_io_section sec = io_section(ar, 0, "change_dialog");
        change_dialog.save(*sec);
    }
    write_value(ar, "change_wpn_slot_pos", old_slot_pos);
}

bool change_wpn_bar::charity() const {
    return owner && owner->charity;
}

// Offers the trader's living goods against the weapon in the given place. An empty place, an
// unknown weapon or an empty offer returns with active still false, which tells the parent that no
// child row was opened.
void change_wpn_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    info_shown = false;
    active = false;
    weapon_place = place;
    // Forgets an earlier exchange; a place left here would make the next close or update hand
    // goods over.
    pending_place = no_place;
    trade_in = 0;
    shop_place_weapon w;
    if (!world->place_weapon(place, w) || !w.exists) return;
    const bool free = o && o->charity;
    const uint32_t money = world->money();
    const uint32_t value = free ? 0 : w.sell_price;
    for (uint32_t i = 0, n = world->object_count(); i < n; ++i) {
        shop_goods g;
        if (!world->object(i, g) || !g.alive) continue;
        slot_record s = slot_template;
        s.goods_index = i;
        s.bar = this;
        s.set_content(g.caption, free ? 0 : g.price);
        s.show_cost = false;
        // The value of the old weapon counts as money. With 500 in the purse and a trade-in of
        // 300, goods for 750 can be had and goods for 850 cannot.
        s.affordable = uint32_t(value + money) >= s.price;
        // The class 0xFFFFFFFF is no real match, so two objects without a class are not taken for
        // the same weapon.
        s.current = g.class_id != 0xFFFFFFFFu && g.class_id == w.class_id;
        // Being too dear wins over being the same weapon, in the order in which accept makes its
        // refusals.
        s.marker = !s.affordable ? 2 : s.current ? 1 : 0;
        slots.push_back(s);
    }
    // Nothing alive on offer: the bar stays closed and the parent keeps the keys.
    if (slots.empty()) return;
    // Resets the selection and dialog state, and so comes before the old weapon's slot and the
    // caption are set up for this exchange.
    slot_bar::open(o, p, place);
    // The old weapon's slot is a fresh slot of the template: the list may hold anything.
    old_slot = slot_template;
    old_slot.set_content(w.caption, value);
    old_slot.bar = this;
    // old_slot is not part of slots and keeps one size. With equal scales the span is 0, a case
    // advance handles without dividing.
    old_slot.small_scale = old_slot.grown_scale = old_slot.scale = 1.0f;
    old_slot.select(world->clock_ms());
    old_slot.place = place;
    old_slot.current = false;
    old_slot.marker = 0;
    weapon_caption = w.caption;
    weapon_class = w.class_id;
    active = true;
    log_printf("* [ui] change bar: %u goods for \"%s\" of place %u, trade-in %u, money %u",
               unsigned(slots.size()), shop_log_text(w.caption), unsigned(place), value, money);
    log_selection();
}

void change_wpn_bar::log_selection() const {
    const slot_record* s = selected();
    if (!s) return;
    log_printf("* [ui] change bar: \"%s\" selected, price %u%s%s", shop_log_text(s->caption), s->price,
               s->affordable ? "" : " (too dear)", s->current ? " (the same)" : "");
}

void change_wpn_bar::close() {
    if (!active) return;
    // A weapon already taken out is never left unpaid: the exchange ends now.
    if (pending_place != no_place) {
        // hand_over calls close again after it has cleared pending_place. That second call takes
        // the ordinary path below and sends the finish signal once.
        hand_over();
        return;
    }
    world->signal(shop_signal::trade_finish);
    active = false;
}

// Drives the two steps of an exchange. After take_out, pending_place names the place being
// emptied, and each update looks whether the weapon is gone. Only then does hand_over put the new
// one in and settle the money.
void change_wpn_bar::update() {
    if (!active) return;
    if (dialog_state == 1 && dialog) {
        const slot_record* s = selected();
        // The old weapon's name comes from open, so it stays available while the selection moves
        // over the goods.
        show_requested_dialog(weapon_caption, s && !s->empty ? s->caption : str_shared());
        dialog_extra = 0;
    }
    // Measured before the base update, which sets last_update_ to the present. Taken afterwards
    // the difference would be close to zero and the old slot would hardly move.
    const float seconds = float(world->clock_ms() - last_update_) / 1000.0f;
    slot_bar::update();
    old_slot.advance(seconds);
    if (pending_place == no_place) return;
    // The old weapon leaves the place first; the new one takes the place once it is empty.
    shop_place_weapon w;
    if (world->place_weapon(pending_place, w) && w.exists) return;
    hand_over();
}

void change_wpn_bar::hand_over() {
    // Cleared first, because the close at the end would otherwise call hand_over again without
    // end.
    pending_place = no_place;
    slot_bar* p = parent;
    // The parent drops this row as its child before the deal, so it has the keys again when its
    // places are refreshed.
    if (p) p->child_closed();
    if (const slot_record* s = selected()) {
        // The record's own object: the list skipped the dead ones, so its index is not the slot's.
        const int32_t amount = trade_in - (charity() ? 0 : int32_t(s->price));
        // The amount is the trade-in minus the price: 300 - 750 gives -450, which the player pays,
        // while a cheaper weapon gives a positive amount. In charity mode both sides are 0.
        world->hand_over(s->goods_index, target_place, amount);
        log_printf("* [ui] change bar: \"%s\" handed over into place %u, money %+d",
                   shop_log_text(s->caption), unsigned(target_place), amount);
    }
    if (p) p->refresh_after_deal();
    world->report_result(1);
    close();
}

// Removes the weapon from its place and returns its worth in value, which is 0 in charity mode.
// The price is read before the removal, because an empty place has none. False leaves value at 0
// and the place untouched, so the caller must not start waiting for it.
bool change_wpn_bar::take_out(uint8_t place, int32_t& value) {
    value = 0;
    shop_place_weapon w;
    if (!world->place_weapon(place, w) || !w.exists) return false;
    value = charity() ? 0 : int32_t(w.sell_price);
    world->take_out_weapon(place);
    world->level_event(60);
    log_printf("* [ui] change bar: \"%s\" of place %u taken out for %d", shop_log_text(w.caption),
               unsigned(place), value);
    return true;
}

void change_wpn_bar::accept() {
    slot_record* s = selected();
    // While a weapon is on its way out no second deal can start; otherwise one trade-in could be
    // counted for two goods.
    if (!s || pending_place != no_place) return;
    const uint32_t now = world->clock_ms();
    if (!s->affordable) {
        s->start_blink(now);
        if (owner) owner->start_blink();
        world->report_result(3);
        log_printf("* [ui] change bar: \"%s\" refused, %u is more than the money and the trade-in",
                   shop_log_text(s->caption), s->price);
        return;
    }
    // Exchanging a weapon for one of its own class is refused, and both slots blink to show which
    // two are meant.
    if (s->current) {
        s->start_blink(now);
        old_slot.start_blink(now);
        world->report_result(2);
        log_printf("* [ui] change bar: \"%s\" is the weapon traded in", shop_log_text(s->caption));
        return;
    }
    if (charity()) {
        int32_t value = 0;
        // Only a weapon really taken out starts the wait. Without this test update would find the
        // place empty and hand over goods for nothing.
        if (take_out(weapon_place, value)) {
            trade_in = value;
            pending_place = weapon_place;
        }
        return;
    }
    // Only the request is made here; the weapon stays in its place until the box is confirmed, so
    // a cancel has nothing to undo. A trade-in of 300 against a price of 750 puts -450 into the
    // box.
    dialog = &change_dialog;
    dialog_state = 1;
    // Negative when the player pays the difference.
    dialog_price = uint32_t(int32_t(old_slot.price) - int32_t(s->price));
    dialog_extra = 0;
}

// The box is released at once, and the row stays open while the old weapon leaves its place. The
// trade-in is taken from take_out and not from the number shown in the box, so it matches the
// weapon as it is now.
void change_wpn_bar::on_dialog_result(uint32_t answer) {
    slot_bar::on_dialog_result(answer);
    if (answer != 1) return;
    dialog = nullptr;
    dialog_shown = false;
    dialog_state = 0;
    trade_in = 0;
    int32_t value = 0;
    if (take_out(weapon_place, value)) {
        trade_in = value;
        pending_place = weapon_place;
    }
}

bool change_wpn_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    const int32_t before = selection;
    if (slot_bar::on_key(action, key)) {
        if (selection != before) log_selection();
        return true;
    }
    switch (key) {
    case bar_key_escape:
    case bar_key_mouse1:
    case bar_key_pad_b: {
        // The parent lets go of the row before close runs. If an exchange is under way, close
        // completes it and does not abandon it.
        slot_bar* p = parent;
        if (p) p->child_closed();
        close();
        return true;
    }
    case bar_key_e:
    case bar_key_return:
    case bar_key_mouse0:
    case bar_key_pad_a:
        accept();
        return true;
    default:
        // "menu_ok"
        if (action != 78) return false;
        accept();
        return true;
    }
}

void change_wpn_bar::draw() {
    if (!active) return;
    draw_description();
    // Must run before the old slot is drawn, as it computes the left edge that the slot is placed
    // from.
    slot_bar::draw();
    // The weapon traded in sits left of the row, on its own line.
    const float w = ui_to_screen_x(slot_size.x * old_slot.scale, 0);
    draw_slot_frame(old_slot, row_anchor.x - slot_space - w / 2.0f, ui_scale_y(old_slot_pos.y),
                    selected_alpha);
    if (owner) owner->queue_hint_label(weapon_dialog::hint_change);
}

void change_wpn_bar::restore_defaults() {
    rebuild_default(*this);
}

// ---- the ammunition trader's rows --------------------------------------------------------------

const char* shop_log_text(const str_shared& s) {
    return s.empty() ? "" : s.c_str();
}

// Turns a string-table key into text for the labels. An empty key or one without a text gives an
// empty string, so callers can use c_str without a test.
std::string shop_hint_text(const str_shared& key) {
    if (key.empty()) return std::string();
    text_ref r{key};
    const str_shared t = resolve_text_ref(r, false);
    return std::string(t.empty() ? "" : t.c_str());
}

// The factor counts in 128ths: a price of 100 with a factor of 64 gives 50, and 5 with the same
// factor gives 2, as the fraction is cut off. A result of 0 is raised to 1. The 64-bit product
// keeps a large price from overflowing before the division, and the result is capped at the 32-bit
// limit.
uint32_t ammo_sell_value(uint32_t price, uint16_t factor) {
    const uint64_t v = uint64_t(price) * factor / 128u;
    return v < 1 ? 1u : v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

bool trader_group_bar::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    groups.clear();
    std::vector<group_slot> read;
    // Records past what a row holds are read all the same: the keys after the list follow them.
    if (!read_records(ar, "group_slots", read, [](archive_stream& rec, group_slot& g) {
            bool fine = io(rec, "id", g.id);
            fine = read_sprite(rec, "icon", g.icon) && fine;
            return io(rec, "slot_caption", io_tagged(archive_string_kind::choose, g.caption)) && fine;
        }))
        return false;
    // Checked after the whole list has been read. Too many groups fail the load and leave groups
    // empty, as it was cleared at the start.
    if (read.size() > max_groups) {
        log_printf("! [ui] trade bar: %u group slots refused, %u read", unsigned(read.size()), max_groups);
        return false;
    }
    groups = static_cast<std::vector<group_slot>&&>(read);
    return ok && !ar.failed();
}

void trader_group_bar::save(archive_stream& ar) const {
    slot_bar::save(ar);
    uint32_t n = uint32_t(groups.size());
    io_array(ar, 0, "group_slots", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        uint32_t id = groups[i].id;
        str_shared caption = groups[i].caption;
        io(rec, "id", id);
        write_sprite(rec, "icon", groups[i].icon);
        io(rec, "slot_caption", io_tagged(archive_string_kind::choose, caption));
        return true;
    });
}

// Shows a group only when the trader has something living for it. The first three groups stand for
// rounds, fast goods and survival goods by their position in the loaded list, so the order of
// group_slots matters.
void trader_group_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    child = nullptr;
    bool has[3] = {false, false, false};
    for (uint32_t i = 0, n = world->object_count(); i < n; ++i) {
        shop_goods g;
        if (!world->object(i, g) || !g.alive) continue;
        // An object with an ammunition class counts as rounds whatever its slot kind, matching
        // goods_trader_bar::open, which leaves such objects out.
        if (g.ammo_class != -1) {
            has[0] = true;
            continue;
        }
        // These kinds must agree with what the fast and survival rows accept, or a group would be
        // shown for goods that its row does not list.
        switch (g.slot_kind) {
        case 0:
        case 3:
        case 9:
        case 13:
        case 14:
        case 18:
            has[1] = true;
            break;
        case 7:
        case 8:
            has[2] = true;
            break;
        default:
            break;
        }
    }
    for (uint32_t i = 0; i < groups.size(); ++i) {
        if (i < 3 && !has[i]) continue;
        slot_record s = slot_template;
        s.set_content(groups[i].caption, 0);
        s.bar = this;
        // The slot remembers the group's number, not its own position. With survival goods alone
        // the row has one slot, and its place 2 still opens the survival row.
        s.place = uint8_t(i < 255 ? i : 254);
        slots.push_back(s);
    }
    // The groups are no trade objects: nothing is browsed.
    no_browse_on_open = no_browse_on_step = true;
    slot_bar::open(o, p, place);
    active = true;
    log_printf("* [ui] group bar: %u groups", unsigned(slots.size()));
}

void trader_group_bar::close() {
    if (child) {
        // The child is forgotten before it is closed, so nothing it does while closing finds it
        // still registered here.
        slot_bar* c = child;
        child = nullptr;
        c->close();
    }
    active = false;
}

void trader_group_bar::update() {
    if (!active) return;
    // Only one level is animated at a time: the groups stand still while a child row is open.
    if (child)
        child->update();
    else
        slot_bar::update();
}

// Asks bar_by_group for the row of the chosen group and opens it as the child.
void trader_group_bar::choose() {
    const slot_record* s = selected();
    if (!s || !s->affordable) return;
    // Groups past the window's three have no bar: the choice does nothing.
    slot_bar* c = bar_by_group ? bar_by_group(owner, s->place) : nullptr;
    if (!c) return;
    // Set before open, so a row that reports child_closed while opening can clear it. A row that
    // ends up inactive is dropped below, or its parent would send keys to a row that ignores them.
    child = c;
    c->open(owner, this, s->place);
    if (!c->active) child = nullptr;
}

bool trader_group_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    // The child gets even the closing keys, so escape leads from the goods back to the groups
    // before it closes the window.
    if (child) return child->on_key(action, key);
    if (key == bar_key_escape || key == bar_key_pad_b || key == bar_key_mouse1) {
        // The window closes itself on the same key.
        close();
        return false;
    }
    if (slot_bar::on_key(action, key)) return true;
    if (key == bar_key_e || key == bar_key_return || key == bar_key_pad_a) {
        choose();
        return true;
    }
    return false;
}

void trader_group_bar::on_key_release(int32_t key) {
    if (child) child->on_key_release(key);
}

void trader_group_bar::child_closed() {
    child = nullptr;
    log_printf("* [ui] group bar: back to the groups");
}

void trader_group_bar::draw() {
    if (!active) return;
    if (child) {
        child->draw();
        return;
    }
    slot_bar::draw();
    if (owner) owner->queue_hint_label(weapon_dialog::hint_select);
}

void trader_group_bar::restore_defaults() {
    rebuild_default(*this);
}

void ammo_wpn_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    // Lists the weapons of the three places so that the player sees which of them use the rounds
    // on offer.
    for (uint8_t kind : {uint8_t(1), uint8_t(2), uint8_t(16)}) {
        shop_place_weapon w;
        if (!world->place_weapon(kind, w) || !w.exists) continue;
        // A fresh record, not the template: the row shows counts only.
        slot_record s;
        s.place = kind;
        s.draw_flags = 0;
        s.bar = this;
        s.set_content(w.caption, 0);
        s.loaded = w.loaded;
        // A weapon without an ammunition class has no stock to count, so it shows 0.
        s.carried = int32_t(w.ammo_class != -1 ? world->ammo_count(w.ammo_class) : 0);
        // This row uses goods_index for the weapon's ammunition class, not for a trade object. -1
        // is stored as 0xFFFFFFFF and turns back into -1 in select_class. Browsing is switched off
        // below, since it would take the number for an object.
        s.goods_index = uint32_t(w.ammo_class);
        slots.push_back(s);
        log_printf("* [ui] ammo bar: place %u holds \"%s\", %d loaded, %d carried, attachments %08x",
                   unsigned(kind), shop_log_text(w.caption), s.loaded, s.carried, unsigned(w.attachments));
    }
    no_browse_on_open = no_browse_on_step = true;
    slot_bar::open(o, p, place);
    active = true;
}

// Counts the rounds again and grows the slots of the weapons that fire the given class. Two
// weapons of one class grow together, so the grown slots here are not tied to the row's single
// selection.
void ammo_wpn_bar::select_class(int32_t ammo_class) {
    const uint32_t now = world->clock_ms();
    for (slot_record& s : slots) {
        s.carried = int32_t(int32_t(s.goods_index) != -1 ? world->ammo_count(int32_t(s.goods_index)) : 0);
        if (int32_t(s.goods_index) == ammo_class)
            s.select(now);
        else
            s.deselect(now);
    }
}

void ammo_wpn_bar::restore_defaults() {
    rebuild_default(*this);
}

bool ammo_trader_bar::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    {
        // The weapon row is stored inside this row's data, in a section of its own, and loads like
        // a row by itself.
        archive_io_section sec = io_section(ar, 0, "ammo_wpn_bar");
        ok = sec && weapons.load(*sec) && ok;
    }
    // The key's spelling is part of the stored layout; load and save have to use the same one.
    ok = io(ar, "ammo_bue_delay", repeat_delay) && ok;
    has_add_info = true;
    return ok && !ar.failed();
}

void ammo_trader_bar::save(archive_stream& ar) const {
    slot_bar::save(ar);
    {
        archive_io_section sec = io_section(ar, 0, "ammo_wpn_bar");
        weapons.save(*sec);
    }
    write_value(ar, "ammo_bue_delay", repeat_delay);
}

void ammo_trader_bar::restore_defaults() {
    // The world pointer is kept in a local, because the member cannot be read once the object has
    // been destroyed. It is then given back to both this row and the weapon row inside it.
    shop_world* w = world;
    // Destroys the row and builds a new one in the same memory, so its address stays valid for
    // those who hold it. The call names this exact class; a class derived from it would be rebuilt
    // as the wrong type.
    this->~ammo_trader_bar();
    new (this) ammo_trader_bar();
    world = weapons.world = w;
}

// Lists the kinds of rounds on sale together with the weapons that use them, and starts with no
// purchase being repeated.
void ammo_trader_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    for (uint32_t i = 0, n = world->object_count(); i < n; ++i) {
        shop_goods g;
        if (!world->object(i, g) || !g.alive || g.ammo_class == -1) continue;
        slot_record s = slot_template;
        s.set_content(g.caption, g.price);
        s.bar = this;
        s.show_cost = false;
        s.goods_index = i;
        s.draw_flags = 0x20;
        s.loaded = 0;
        s.carried = int32_t(world->ammo_count(g.ammo_class));
        slots.push_back(s);
    }
    weapons.world = world;
    // The weapon row opens before selection_changed, which calls select_class on it and needs its
    // slots.
    weapons.open(o, this, place);
    slot_bar::open(o, p, place);
    // 0 means that no key is held. A repeat left from an earlier opening would otherwise start
    // buying by itself.
    repeat_start = 0;
    repeat_buy = true;
    active = true;
    selection_changed();
    refresh_marks();
    world->level_event(43);
    log_printf("* [ui] ammo bar: %u kinds of rounds, %u weapons", unsigned(slots.size()),
               unsigned(weapons.slots.size()));
}

void ammo_trader_bar::close() {
    if (!active) return;
    weapons.close();
    repeat_start = 0;
    active = false;
    world->level_event(44);
}

// Works out what the next batch would cost and marks the slot with 1 for no room or no box size
// and with 2 for too little money. With a box of 30 for 90 and room for 10, the batch costs 30, so
// 40 in money is enough.
void ammo_trader_bar::refresh_marks() {
    const uint32_t money = world->money();
    for (slot_record& s : slots) {
        shop_goods g;
        if (!world->object(s.goods_index, g)) continue;
        const uint32_t room = world->can_take(s.goods_index);
        if (!room || !g.box) {
            s.marker = 1;
            continue;
        }
        const uint32_t q = room < g.box ? room : g.box;
        const uint32_t cost = uint32_t(float(q) * (float(s.price) / float(g.box)));
        s.marker = money < cost ? 2 : 0;
    }
}

void ammo_trader_bar::refresh_costs() {
    const slot_record* s = selected();
    if (!s || !owner) return;
    // The hints show the price and sell value of a whole box, while a smaller batch is charged by
    // its share.
    const uint32_t sell = ammo_sell_value(s->price, world->ammo_price_factor());
    owner->set_label_cost(weapon_dialog::hint_buy, shop_hint_text(owner->buy_hint_text()).c_str(), s->price);
    owner->set_label_cost(weapon_dialog::hint_sell, shop_hint_text(owner->sell_hint_text()).c_str(), sell);
}

void ammo_trader_bar::selection_changed() {
    world->signal(shop_signal::object_browse);
    const slot_record* s = selected();
    shop_goods g;
    if (s && world->object(s->goods_index, g)) {
        // Grows the weapons that fire the newly selected rounds, so their slots follow the
        // selection.
        weapons.select_class(g.ammo_class);
        log_printf("* [ui] ammo bar: \"%s\" selected, price %u, %d carried", shop_log_text(s->caption),
                   s->price, s->carried);
    }
    refresh_costs();
}

void ammo_trader_bar::step_selection(bool forward) {
    // The row stops at its ends.
    slot_bar::step_selection(forward);
}

// Buys one box, or as many rounds as still fit. It reads the room and purse afresh at each call,
// because a held key repeats it until one of them runs out, and a refusal then changes nothing.
void ammo_trader_bar::buy_batch() {
    slot_record* s = selected();
    shop_goods g;
    if (!s || !world->object(s->goods_index, g)) return;
    const uint32_t now = world->clock_ms();
    const uint32_t room = world->can_take(s->goods_index);
    // Without a box of the class, or with boxes of no size, nothing can be put anywhere.
    if (!room || !g.box || !world->has_ammo_item(g.ammo_class)) {
        s->start_blink(now);
        world->report_result(0);
        log_printf("* [ui] ammo bar: \"%s\" refused, no room", shop_log_text(s->caption));
        return;
    }
    // Only the part that fits is paid for. With a box of 30 for 100 and room for 10, the cost is
    // 33.33, cut down to 33.
    const uint32_t q = room < g.box ? room : g.box;
    const uint32_t cost = uint32_t(float(q) * float(s->price) / float(g.box));
    // Priced against the money shown, paid from the purse, which never goes below nothing.
    if (world->purse_money() < cost) {
        s->start_blink(now);
        if (owner) owner->start_blink();
        world->report_result(4);
        log_printf("* [ui] ammo bar: \"%s\" refused, %u is more than the money", shop_log_text(s->caption),
                   cost);
        return;
    }
    // Rounds and money go into one call with opposite signs: more rounds, less money. sell_batch
    // uses the same call the other way round.
    world->ammo_deal(g.ammo_class, int32_t(q), -int32_t(cost));
    // The slot's own count is moved on by the batch, and sell_batch takes its stock from it, so
    // the two must stay in step.
    s->carried += int32_t(q);
    s->loaded = 0;
    log_printf("* [ui] ammo bar: %u rounds of \"%s\" bought for %u", q, shop_log_text(s->caption), cost);
    refresh_marks();
    refresh_costs();
    world->report_result(1);
    world->level_event(51);
}

void ammo_trader_bar::sell_batch() {
    slot_record* s = selected();
    shop_goods g;
    if (!s || !world->object(s->goods_index, g)) return;
    // A negative slot count is treated as none before the cast, which would otherwise turn it into
    // a huge stock.
    const uint32_t carried =
        world->has_ammo_item(g.ammo_class) ? uint32_t(s->carried > 0 ? s->carried : 0) : 0;
    if (!carried || !g.box) {
        s->start_blink(world->clock_ms());
        world->report_result(5);
        log_printf("* [ui] ammo bar: \"%s\" refused, none to sell", shop_log_text(s->caption));
        return;
    }
    const uint32_t q = carried < g.box ? carried : g.box;
    // The last rounds are paid by their share of a box. At a box value of 50, 10 rounds of a box
    // of 30 bring 16.67, cut down to 16.
    const uint32_t value =
        uint32_t(float(ammo_sell_value(s->price, world->ammo_price_factor())) * float(q) / float(g.box));
    world->ammo_deal(g.ammo_class, -int32_t(q), int32_t(value));
    s->carried -= int32_t(q);
    s->loaded = 0;
    log_printf("* [ui] ammo bar: %u rounds of \"%s\" sold for %u", q, shop_log_text(s->caption), value);
    refresh_marks();
    refresh_costs();
    world->report_result(1);
    world->level_event(52);
}

bool ammo_trader_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    const int32_t before = selection;
    if (slot_bar::on_key(action, key)) {
        // A new selection needs fresh markers, as each step may follow deals that changed the room
        // and the money.
        if (selection != before) refresh_marks();
        return true;
    }
    switch (key) {
    case bar_key_escape:
    case bar_key_pad_b:
    case bar_key_mouse1: {
        slot_bar* p = parent;
        close();
        if (p) p->child_closed();
        return true;
    }
    case bar_key_e:
    case bar_key_pad_a:
    case bar_key_mouse0:
        // The first batch is bought on the press itself. The clock is taken after it, and update
        // repeats the deal when repeat_delay has passed.
        buy_batch();
        repeat_buy = true;
        repeat_start = world->clock_ms();
        // A clock value of 0 would read as no key held, so it is moved to 1.
        if (!repeat_start) repeat_start = 1;
        return true;
    case bar_key_f:
    case bar_key_pad_x:
        sell_batch();
        repeat_buy = false;
        repeat_start = world->clock_ms();
        if (!repeat_start) repeat_start = 1;
        return true;
    default:
        return false;
    }
}

void ammo_trader_bar::on_key_release(int32_t key) {
    // Stops the repeat for the deal keys without asking which of them started it. Other keys, such
    // as the arrows, leave it running.
    if (key != bar_key_e && key != bar_key_f && key != bar_key_mouse0 && key != bar_key_mouse1 &&
        key != bar_key_pad_a && key != bar_key_pad_x)
        return;
    if (repeat_start) log_printf("* [ui] ammo bar: repeat stopped");
    repeat_start = 0;
}

void ammo_trader_bar::update() {
    if (!active) return;
    slot_bar::update();
    weapons.update();
    if (!repeat_start) return;
    const uint32_t now = world->clock_ms();
    // The unsigned difference holds across a wrap of the clock: from 0xFFFFFFF0 to 0x10 it is 32
    // milliseconds.
    if (uint32_t(now - repeat_start) < repeat_delay) return;
    // Counted from the present and not from the time the repeat was due, so a long frame leads to
    // one batch and not to several in a row.
    repeat_start = now ? now : 1;
    if (repeat_buy)
        buy_batch();
    else
        sell_batch();
}

void ammo_trader_bar::draw() {
    if (!active || slots.empty()) return;
    slot_bar::draw();
    if (owner) {
        owner->queue_hint_label(weapon_dialog::hint_buy);
        owner->queue_hint_label(weapon_dialog::hint_sell);
    }
    weapons.draw();
}

// ---- trade_wpn_bar_single ---------------------------------------------------------------------

const uint8_t trade_wpn_bar_single::wpn_slot_types[4] = {1, 2, 16, 255};

bool trade_wpn_bar_single::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    {
        archive_io_section sec = io_section(ar, 0, "context_menu");
        ok = sec && menu.load(*sec) && ok;
    }
    {
        // The braces end each section object before the next section of the archive is opened.
        archive_io_section sec = io_section(ar, 0, "context_menu_charity");
        ok = sec && menu_charity.load(*sec) && ok;
    }
    archive_io_section sec = io_section(ar, 0, "sell_dialog");
    ok = sec && sell_dialog.load(*sec) && ok;
    return ok && !ar.failed();
}

void trade_wpn_bar_single::save(archive_stream& ar) const {
    slot_bar::save(ar);
    {
        archive_io_section sec = io_section(ar, 0, "context_menu");
        menu.save(*sec);
    }
    {
        archive_io_section sec = io_section(ar, 0, "context_menu_charity");
        menu_charity.save(*sec);
    }
    archive_io_section sec = io_section(ar, 0, "sell_dialog");
    sell_dialog.save(*sec);
}

bool trade_wpn_bar_single::charity() const {
    return owner && owner->charity;
}

bool trade_wpn_bar_single::can_trade() {
    // Used for both the menu entries and the empty slots' buy entry: the window must allow
    // exchange and the trader must have at least one object.
    return owner && owner->exchange_allowed && world->object_count() > 0;
}

void trade_wpn_bar_single::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    (void)p;
    // The owner is set directly, since can_trade and charity are asked through it while the slots
    // are being filled. This row is the root and has no parent, so p is not used.
    owner = o;
    parent = nullptr;
    no_browse_on_step = no_browse_on_open = true;
    child = nullptr;
    slots.clear();
    const bool vorlan = world->vorlan_mode();
    // The list of places ends with 255, so a new place goes before that value. Place 16 is left
    // out in vorlan mode.
    for (const uint8_t* t = wpn_slot_types; *t != 255; ++t) {
        if (*t == 16 && vorlan) continue;
        slot_record s = slot_template;
        s.place = *t;
        slots.push_back(s);
    }
    marker_refresh = 1;
    refill_at = menu_return_at = 0;
    // Fills the slots before the base open, which prefers the first place that holds a weapon for
    // the selection.
    update_slots();
    slot_bar::open(o, nullptr, place);
    world->signal(shop_signal::first);
    // handle_menu returns at once while this is false, so it is set before the first call. The
    // menu also needs the selection that the base open has just made.
    menu_handling = true;
    logged_key_ = str_shared();
    handle_menu(false);
    active = true;
}

// Reads the weapon places into the existing slots; their number and order do not change. Without a
// player the slots keep what they showed.
void trade_wpn_bar_single::update_slots() {
    if (!world->has_player()) return;
    context_menu* m = charity() ? &menu_charity : &menu;
    for (slot_record& s : slots) {
        s.bar = this;
        // The slots share one menu object of this row, so its entries describe the selected slot
        // only. handle_menu has to run again when the selection or a place changes.
        s.menu = m;
        shop_place_weapon w;
        if (world->place_weapon(s.place, w) && w.exists) {
            s.set_content(w.caption, 0);
            s.loaded = w.loaded;
            s.carried = w.carried;
        } else {
            s.set_empty();
        }
        s.marker = 0;
        log_printf("* [ui] trade bar: place %u holds \"%s\"", unsigned(s.place),
                   s.empty ? "" : shop_log_text(s.caption));
    }
}

// Enables the deals that the selected place allows. An empty place offers only buying; a filled
// one offers trading or replacing, selling and customizing. Both menus are kept up to date, and
// the one not in use simply is not attached to the slots.
void trade_wpn_bar_single::handle_menu(bool force) {
    if (!menu_handling) return;
    const bool trade_ok = can_trade();
    const slot_record* s = selected();
    if (!s || s->empty || force) {
        for (context_menu* m : {&menu, &menu_charity}) {
            for (const char* k : {"trade", "sell", "custom", "replace"})
                m->enable(k, false);
            m->enable("buy", trade_ok);
        }
    } else {
        // The last weapon among the three places is kept.
        uint32_t weapons = 0;
        for (uint8_t place : {uint8_t(2), uint8_t(16), uint8_t(1)}) {
            shop_place_weapon w;
            if (world->place_weapon(place, w) && w.exists) ++weapons;
        }
        // Selling needs at least two weapons: with one weapon in the three places the count is 1
        // and the entry stays off.
        const bool sell = owner && owner->exchange_allowed && weapons >= 2;
        slot_bar* custom_row = bar_by_type ? bar_by_type(owner, 2) : nullptr;
        // Asks the customization row whether it has something to fit on this weapon, so the entry
        // never leads to a row that closes at once for want of an offer.
        const bool custom = custom_row && custom_row->can_customize(s->place);
        menu.enable("trade", trade_ok);
        menu.enable("sell", sell);
        menu.enable("buy", false);
        menu.enable("custom", custom);
        menu_charity.enable("trade", false);
        menu_charity.enable("sell", sell);
        menu_charity.enable("buy", false);
        menu_charity.enable("replace", trade_ok);
        menu_charity.enable("custom", custom);
    }
    // Entries may just have been disabled, so the highlight is moved to one that can still be
    // chosen.
    menu.validate_selection();
    menu_charity.validate_selection();
    log_menu(charity() ? menu_charity : menu);
}

void trade_wpn_bar_single::log_menu(const context_menu& m) const {
    const slot_record* s = selected();
    // The last logged key is remembered, because handle_menu runs often and would repeat the same
    // line. An empty key is logged again each time.
    const str_shared k = m.selected_key();
    // Logged at each change of the highlighted deal so a run can follow the menu.
    if (k == logged_key_ && !k.empty()) return;
    logged_key_ = k;
    log_printf("* [ui] trade menu: place %u, \"%s\" highlighted", s ? unsigned(s->place) : 255u,
               shop_log_text(k));
}

void trade_wpn_bar_single::menu_step() {
    world->signal(shop_signal::context_browse);
    log_menu(charity() ? menu_charity : menu);
}

// The amount shown in the sell box and later paid by sell_selected, which asks again instead of
// keeping the number. Charity and an empty place give 0.
uint32_t trade_wpn_bar_single::sell_value(uint8_t place) {
    if (charity()) return 0;
    shop_place_weapon w;
    if (!world->place_weapon(place, w) || !w.exists) return 0;
    return w.sell_price;
}

void trade_wpn_bar_single::menu_choice(uint32_t index, const str_shared& key) {
    (void)index;
    // After a deal the menu is blocked until the places have been read again, so a quick second
    // choice cannot act on a slot that shows old contents.
    if (!menu_handling) return;
    slot_record* s = selected();
    if (!s) return;
    if (same_key(key, "sell")) {
        // A charity sale has no price to confirm and happens at once; otherwise only the box is
        // requested here.
        if (charity()) {
            sell_selected();
            return;
        }
        dialog = &sell_dialog;
        dialog_state = 1;
        dialog_price = sell_value(s->place);
        dialog_extra = 0;
        return;
    }
    if (same_key(key, "custom")) {
        slot_bar* c = bar_by_type ? bar_by_type(owner, 2) : nullptr;
        if (!c || s->empty) return;
        // Set before open, because the customization row calls child_closed from inside open when
        // it has nothing to offer. An assignment after the call would bring the closed row back as
        // the child.
        child = c;
        c->target_place = s->place;
        c->open(owner, this, s->place);
        if (!c->active) child = nullptr;
        return;
    }
    if (same_key(key, "buy") || same_key(key, "trade") || same_key(key, "replace")) {
        world->signal(shop_signal::first);
        // An empty place buys from the trader's row; a filled one trades its weapon in.
        slot_bar* c = bar_by_type ? bar_by_type(owner, s->empty ? 0 : 1) : nullptr;
        // Row type 0 buys into an empty place and type 1 exchanges the weapon of a filled one.
        // Without such a row the choice has no effect beyond the signal.
        if (!c) return;
        child = c;
        c->target_place = s->place;
        c->open(owner, this, s->place);
        if (!c->active) child = nullptr;
        world->signal(shop_signal::trade_start);
    }
}

void trade_wpn_bar_single::update() {
    if (!active) return;
    const uint32_t now = world->clock_ms();
    // The timers run before the child is served, so a deal made through a child still refreshes
    // the places. The slots are filled before the menu returns if both times have passed.
    if (refill_at && now >= refill_at) {
        refill_at = 0;
        update_slots();
    }
    if (menu_return_at && now >= menu_return_at) {
        menu_return_at = 0;
        on_after_sell();
    }
    // With a child open the row's own animation, box and markers stand still.
    if (child) {
        child->update();
        return;
    }
    if (dialog_state == 1) {
        const slot_record* s = selected();
        show_requested_dialog(s ? s->caption : str_shared(), str_shared());
        world->signal(shop_signal::first);
    }
    // A request for fresh markers waits until no child is open. Any value other than 0 has the
    // same effect, so 1 and 2 are treated alike here.
    if (marker_refresh) {
        for (slot_record& s : slots)
            if (!s.empty) s.marker2 = 0;
        marker_refresh = 0;
        handle_menu(false);
    }
    slot_bar::update();
}

void trade_wpn_bar_single::on_dialog_result(uint32_t answer) {
    // The base call marks the box as answered, and the next update releases it. This row stays
    // open after a sale, so the delayed release works for both answers.
    slot_bar::on_dialog_result(answer);
    if (answer == 1) sell_selected();
}

void trade_wpn_bar_single::sell_selected() {
    slot_record* s = selected();
    if (!s) return;
    // The place is read again, as the weapon may have gone while the box was open; then there is
    // nothing to sell or pay.
    shop_place_weapon w;
    if (!world->place_weapon(s->place, w) || !w.exists) return;
    const uint32_t value = sell_value(s->place);
    world->sell_weapon(s->place, value);
    log_printf("* [ui] trade bar: place %u sold for %u", unsigned(s->place), value);
    // Blocks the menu and starts the timers straight after the sale, so no further deal begins on
    // this place before it has been read again.
    refresh_after_deal();
    world->level_event(48);
    // Shows the place as empty at once and does not wait for the refill.
    s->set_empty();
}

// Two delays run from the same moment: one reads the places again, the other gives the menu back.
// Child rows call it on their parent after a purchase or an exchange.
void trade_wpn_bar_single::refresh_after_deal() {
    menu_handling = false;
    const uint32_t now = world->clock_ms();
    refill_at = now + refill_delay;
    menu_return_at = now + menu_return_delay;
}

void trade_wpn_bar_single::on_after_sell() {
    // Must be true before handle_menu is called, which does nothing while the menu is blocked.
    menu_handling = true;
    handle_menu(false);
    menu.validate_selection();
    marker_refresh = 1;
}

void trade_wpn_bar_single::child_closed() {
    // Only a request is left here; the next update rebuilds the menu, which may offer other deals
    // after what the child did.
    marker_refresh = 2;
    child = nullptr;
}

void trade_wpn_bar_single::close() {
    if (child) {
        // Uses a local and clears child first, so child_closed or a new lookup during the close
        // does not meet the closing row.
        slot_bar* c = child;
        child = nullptr;
        c->close();
    }
    refill_at = menu_return_at = 0;
    active = false;
}

bool trade_wpn_bar_single::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    if (child) return child->on_key(action, key);
    // While a box is shown the row takes no keys, so the selection cannot move away from the slot
    // the deal is about.
    if (shown_dialog()) return false;
    const int32_t before = selection;
    if (slot_bar::on_key(action, key)) {
        // A step brings another slot under the shared menu, so the entries are worked out again
        // before the next key.
        handle_menu(false);
        if (selection != before) logged_key_ = str_shared();
        log_menu(charity() ? menu_charity : menu);
    }
    // The window handles every key too: its close keys leave it.
    return false;
}

void trader_wpn_bar_single::restore_defaults() {
    rebuild_default(*this);
}

void trade_wpn_bar_single::restore_defaults() {
    rebuild_default(*this);
}

// ---- customize_bar ----------------------------------------------------------------------------

namespace {

// A kind's field of the attachment layout word, and a type put into it.
uint32_t kind_field_mask(uint8_t kind) {
    // The fields do not overlap: kind 1 uses bits 6 to 9, kind 2 bits 10 to 13, kind 3 bits 14 to
    // 17, kind 4 bit 18 and kind 5 bits 19 to 28. An unknown kind has no field, so clearing it
    // changes nothing.
    switch (kind) {
    case 1:
        return 0x3C0u;
    case 2:
        return 0x3C00u;
    case 3:
        return 0x3C000u;
    case 4:
        return 0x40000u;
    case 5:
        return 0x1FF80000u;
    default:
        return 0;
    }
}

// Shifts the type into its kind's field and must match kind_field_mask. Type 5 of kind 1 becomes 5
// << 6 = 0x140, which lies within 0x3C0. Higher bits of the type are cut off so that they cannot
// spill into the next kind.
uint32_t kind_field_encode(uint8_t type, uint8_t kind) {
    switch (kind) {
    case 1:
        return uint32_t(type & 15u) << 6;
    case 2:
        return uint32_t(type & 15u) << 10;
    case 3:
        return uint32_t(type & 15u) << 14;
    case 4:
        return uint32_t(type & 1u) << 18;
    case 5:
        return uint32_t(type & 0x3FFu) << 19;
    default:
        return 0;
    }
}

// The shop works on the low word; the weapon's high flags stay as they are.
uint64_t with_low_flags(uint64_t all, uint32_t low) {
    // High bits of 0x3 with a new low word of 0x10 give 0x300000010. Casting the low word alone
    // back to 64 bits would lose the upper flags.
    return (all & ~uint64_t(0xFFFFFFFFu)) | low;
}

} // namespace

bool customize_bar::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    // The stored names differ from the members: change_dialog holds the box for a removal. save
    // uses the same pairs in the same order.
    const std::pair<const char*, confirm_dialog*> boxes[3] = {{"buy_dialog", &install_dialog},
                                                              {"replace_dialog", &replace_dialog},
                                                              {"change_dialog", &removal_dialog}};
    for (const auto& [name, box] : boxes) {
        archive_io_section sec = io_section(ar, 0, name);
        ok = sec && box->load(*sec) && ok;
    }
    ok = read_records(ar, "desc_array", descs,
                      [](archive_stream& rec, kind_desc& d) {
                          str_shared key;
                          bool fine = io(rec, "id", d.id);
                          fine = io(rec, "caption", io_tagged(archive_string_kind::choose, key)) && fine;
                          d.caption = text_ref(key);
                          return io(rec, "mixed", d.mixed) && fine;
                      }) &&
         ok;
    ok = io(ar, "change_wpn_slot_pos", weapon_slot_pos) && ok;
    ok = read_records(ar, "change_def_att", defaults,
                      [](archive_stream& rec, kind_default& d) {
                          uint32_t check = 0, set = 0;
                          bool fine = io(rec, "att_group", d.group);
                          fine = io(rec, "att_check", check) && fine;
                          fine = io(rec, "att_set", set) && fine;
                          // The values are stored as 32-bit numbers and narrowed here, and save
                          // widens them again in the same way.
                          d.check = uint16_t(check);
                          d.set = uint16_t(set);
                          // Worked out from the attachment once, so run_kind_defaults can add it
                          // to the flags without a lookup. It is not saved.
                          d.set_flag = uint32_t(attachment_flag_bit(d.set));
                          return fine;
                      }) &&
         ok;
    // goods_index is only an installed mark in this row, so it must not be passed to world for
    // browsing.
    no_browse_on_step = no_browse_on_open = true;
    return ok && !ar.failed();
}

void customize_bar::save(archive_stream& ar) const {
    slot_bar::save(ar);
    const std::pair<const char*, const confirm_dialog*> boxes[3] = {{"buy_dialog", &install_dialog},
                                                                    {"replace_dialog", &replace_dialog},
                                                                    {"change_dialog", &removal_dialog}};
    for (const auto& [name, box] : boxes) {
        archive_io_section sec = io_section(ar, 0, name);
        box->save(*sec);
    }
    uint32_t n = uint32_t(descs.size());
    io_array(ar, 0, "desc_array", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        // The record is copied, because the io calls want fields they may assign and the row is
        // const here.
        kind_desc d = descs[i];
        str_shared key = d.caption.text;
        io(rec, "id", d.id);
        io(rec, "caption", io_tagged(archive_string_kind::choose, key));
        io(rec, "mixed", d.mixed);
        return true;
    });
    write_value(ar, "change_wpn_slot_pos", weapon_slot_pos);
    n = uint32_t(defaults.size());
    io_array(ar, 0, "change_def_att", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        uint8_t group = defaults[i].group;
        uint32_t check = defaults[i].check, set = defaults[i].set;
        io(rec, "att_group", group);
        io(rec, "att_check", check);
        io(rec, "att_set", set);
        return true;
    });
}

void customize_bar::restore_defaults() {
    rebuild_default(*this);
}

// Turns a list price into what the player pays. The factor counts in 128ths: 192 makes 150 out of
// 100, and 128 leaves the price as it is. The fraction is cut off.
uint32_t customize_bar::buy_cost(uint32_t price) const {
    return uint32_t(float(world->weapon_cost_factor()) / 128.0f * float(price));
}

// The counterpart for what the player gets back, with a factor of its own: 96 turns a list price
// of 50 into 37.5, paid as 37.
uint32_t customize_bar::sell_refund(uint32_t price) const {
    return uint32_t(float(world->weapon_price_factor()) / 128.0f * float(price));
}

// Builds the row for one kind of attachment and starts a preview on the weapon. On false it has
// already called child_closed on the parent and stays inactive. The slots keep list prices;
// buy_cost and sell_refund are applied when money is shown or moved.
bool customize_bar::open_kind(weapon_dialog* o, slot_bar* p, customize_weapon* w, shop_player* pl,
                              uint8_t k) {
    mixed = 0;
    installed_index = -1;
    slots.clear();
    kind = k;
    active = false;
    if (o) owner = o;
    if (p) parent = p;
    weapon = w;
    player = pl;
    if (!w) {
        if (parent) parent->child_closed();
        return false;
    }
    // The offer: the preset's pairs, then the weapon's own fitted ones it may sell back, then the
    // trade's ids; each pair once.
    u_vector<uint16_t> offer;
    // Keeps the first copy of a pair and so the order of the sources. The search is linear, and
    // without it an attachment that is both fitted and on sale would get two slots.
    const auto add = [&offer](uint16_t pair) {
        for (uint32_t i = 0; i < offer.size(); ++i)
            if (offer[i] == pair) return;
        offer.push_back(pair);
    };
    u_vector<uint16_t> list;
    world->preset_pairs(list);
    for (uint32_t i = 0; i < list.size(); ++i)
        add(list[i]);
    if (world->can_sell_attaches()) {
        list.clear();
        installed_pairs(*w, k, list, false);
        for (uint32_t i = 0; i < list.size(); ++i)
            add(list[i]);
    }
    if (const u_vector<uint16_t>* ids = world->attachment_ids())
        for (uint32_t i = 0; i < ids->size(); ++i) {
            // Ids without a pair (the customisation row puts 0xFFFF for those) offer nothing.
            uint16_t pair = 0;
            if (attachment_pair_of_id(pair, (*ids)[i])) add(pair);
        }
    const bool free = owner && owner->charity;
    int32_t found = -1;
    for (uint32_t i = 0; i < offer.size(); ++i) {
        if (attachment_pair_kind(offer[i]) != k) continue;
        const uint8_t type = attachment_pair_type(offer[i]);
        const uint16_t id = attachment_id_of_pair(type, k);
        // Drops pairs that have no attachment id or that this weapon cannot carry, so a slot in
        // the row can always be turned into flags.
        if (id == no_attachment_id || !w->allows_attachment(id, true)) continue;
        uint32_t price = 0;
        // Charity and a missing price both lead to 0, and the slot is then free.
        if (free || !world->attachment_price(type, k, price)) price = 0;
        str_shared name, description;
        w->attachment_desc(id, name, description);
        slot_record s = slot_template;
        s.set_content(name, price);
        s.info_name = name;
        s.info_description = description;
        s.bar = this;
        s.attachment_type = type;
        s.group = k;
        const bool installed = w->has_attachment(id);
        s.current = installed;
        // 1 means installed and 0 not installed; act reads it to choose between removing and
        // installing.
        s.goods_index = installed ? 1 : 0;
        s.marker = installed ? 1 : 0;
        s.note = installed && owner ? owner->attachment_caption(5) : text_ref();
        // An attachment the player has not looked at yet gets the marker 8, which
        // selection_changing takes away when the selection leaves the slot.
        if (pl && pl->attachment_unseen(*w, id)) {
            s.marker2 = 8;
            s.pending_marker2 = 128;
        }
        s.show_cost = false;
        slots.push_back(s);
        if (installed) found = int32_t(slots.size()) - 1;
    }
    if (slots.empty()) {
        log_printf("* [ui] customize bar: kind %u offers nothing for \"%s\"", unsigned(k),
                   shop_log_text(w->caption()));
        if (parent) parent->child_closed();
        return false;
    }
    for (const kind_desc& d : descs)
        if (d.id == k) {
            (free ? description_label_c : description_label).set_text(d.caption);
            mixed = d.mixed ? 1 : 0;
            break;
        }
    // Taken before the first preview. These flags are what the weapon really owns, and close puts
    // them back.
    committed_flags = w->installed_attachment_flags();
    slot_bar::open(owner, parent, k);
    const uint32_t now = world->clock_ms();
    // The base open selects the first filled slot. If something is installed, the highlight moves
    // there, so the first preview shows the weapon as it already is.
    if (found >= 0) {
        if (slot_record* s = selected()) s->deselect(now);
        selection = found;
        slots[uint32_t(found)].select(now);
        make_selection_visible();
        // A mixed kind can have several attachments fitted together, so no single one counts as
        // installed and nothing is refunded for a replacement.
        if (!mixed) installed_index = found;
    }
    world->signal(shop_signal::customize_browse);
    show_info();
    mark_affordability();
    show_price_tag();
    // The weapon's slot is a fresh one of the template, not a copy of whatever the list holds.
    weapon_slot = slot_template;
    // Like the slots, this one starts from the template, but it is not in slots and has to be
    // advanced and drawn separately.
    weapon_slot.set_content(w->caption(), 0);
    weapon_slot.bar = this;
    weapon_slot.small_scale = weapon_slot.grown_scale = weapon_slot.scale = 1.0f;
    weapon_slot.select(now);
    weapon_slot.marker = weapon_slot.marker2 = 0;
    weapon_slot.pending_marker2 = 128;
    // Shows the selected attachment on the weapon without buying it; committed_flags stays as it
    // was.
    apply_selected(false);
    active = true;
    log_printf("* [ui] customize bar: kind %u of \"%s\", %u attachments, installed %d%s", unsigned(k),
               shop_log_text(w->caption()), unsigned(slots.size()), installed_index, mixed ? " (mixed)" : "");
    return true;
}

// Renews affordable and the price markers after opening and after each deal. The refund for the
// attachment to be replaced counts as money: 100 in the purse and a refund of 50 give a budget of
// 150.
void customize_bar::mark_affordability() {
    // set_content has left the charity slots affordable, and they stay so.
    if (owner && owner->charity) return;
    const uint32_t refund = installed_index < 0 ? 0 : sell_refund(slots[uint32_t(installed_index)].price);
    const uint32_t budget = refund + world->money();
    for (slot_record& s : slots) {
        if (s.price <= budget) {
            s.affordable = true;
            if (!s.current) s.marker = 0;
        } else if (s.current) {
            // What the weapon carries can always be taken off.
            s.affordable = true;
        } else {
            s.affordable = false;
            s.marker = 2;
        }
    }
}

void customize_bar::show_price_tag() {
    if (slots.empty() || !owner) return;
    owner->remove_flagged_tag_models();
    const slot_record* s = selected();
    const weak_ref entity = world->customize_price_entity();
    // Without an entity to hang the tag on, the old tag is removed and no new one is put up.
    if (s && entity.cell()) {
        tag_model t;
        t.caption.set_small_field(5);
        t.caption.set_large_field(buy_cost(s->price));
        t.model = entity;
        t.visible = 1;
        // Each refresh takes the last tag down before it puts up its own.
        t.remove = 1;
        owner->add_tag_model(t);
    }
    show_info();
}

// Passes the selected attachment's name and text to the window. open_kind calls it itself, because
// the base open does not go through selection_changed.
void customize_bar::show_info() {
    const slot_record* s = selected();
    if (!s || !owner) return;
    has_add_info = true;
    owner->desc.description = text_ref(s->info_description);
    text_ref name{s->info_name};
    if (!s->info_name.empty()) name.set_small_field(6);
    description_name.set_text(name);
}

// The attachment counts as seen when the selection leaves it, so its marker stays visible while
// the player looks at it. close calls this as well, or the last one looked at would stay unseen.
void customize_bar::selection_changing() {
    slot_record* s = selected();
    if (!s || !weapon) return;
    if (player) player->mark_attachment_seen(*weapon, attachment_id_of_pair(s->attachment_type, kind));
    s->marker2 = 0;
    s->pending_marker2 = 128;
}

void customize_bar::selection_changed() {
    show_price_tag();
    // In a mixed kind apply_selected only adds to the flags. Going back to the bought state first
    // takes the previous preview off; without it, each attachment passed over would stay on the
    // weapon. Other kinds need no reset, as their field is replaced.
    if (mixed && weapon) weapon->set_attachment_flags(committed_flags);
    apply_selected(false);
}

// Puts the selected attachment on the weapon, as a preview or, with commit, as bought. The flags
// are turned into the layout to find what occupies this kind, that part is removed unless the kind
// is mixed, and the new type is added. Attachments of other kinds keep their flags.
void customize_bar::apply_selected(bool commit) {
    slot_record* s = selected();
    if (!s || !weapon) return;
    // Clears the old attachment and the installed marks first. The flags are read only after that,
    // so they no longer contain it.
    if (commit) remove_from_kind();
    const uint64_t all = weapon->installed_attachment_flags();
    uint32_t flags = uint32_t(all);
    const uint32_t field = flags_to_layout(flags) & kind_field_mask(kind);
    if (!mixed) flags &= ~layout_to_flags(field);
    flags |= layout_to_flags(kind_field_encode(s->attachment_type, kind));
    // May change the low flags further, so it runs before they are joined with the upper half and
    // set on the weapon.
    apply_default_attachments(*weapon, flags);
    weapon->set_attachment_flags(with_low_flags(all, flags));
    if (!commit) return;
    if (owner) s->note = owner->attachment_caption(5);
    s->goods_index = 1;
    s->marker = 1;
    // From here on closing the row keeps the new attachment. A preview returns before this line
    // and can still be undone.
    committed_flags = weapon->installed_attachment_flags();
    world->level_event(69);
}

// Takes the selected attachment off in a mixed kind and the whole kind off otherwise. The slots'
// installed marks go with it, so act offers installing again.
void customize_bar::remove_from_kind() {
    slot_record* s = selected();
    if (!s || !weapon) return;
    if (mixed) {
        // Starts from the bought flags and not from the weapon's, because the weapon may carry a
        // preview that must not become owned.
        uint32_t flags =
            uint32_t(committed_flags) & ~layout_to_flags(kind_field_encode(s->attachment_type, kind));
        apply_default_attachments(*weapon, flags);
        committed_flags = with_low_flags(committed_flags, flags);
        s->note = text_ref();
        s->goods_index = 0;
        s->marker = 0;
        weapon->set_attachment_flags(committed_flags);
        return;
    }
    const uint64_t all = weapon->installed_attachment_flags();
    // Only this kind's field is cleared in the layout, so the other kinds come back unchanged from
    // layout_to_flags.
    const uint32_t layout = flags_to_layout(uint32_t(all)) & ~kind_field_mask(kind);
    for (slot_record& r : slots) {
        r.note = text_ref();
        r.goods_index = 0;
        r.marker = 0;
    }
    uint32_t flags = layout_to_flags(layout);
    apply_default_attachments(*weapon, flags);
    weapon->set_attachment_flags(with_low_flags(all, flags));
}

void customize_bar::run_kind_defaults() {
    if (!weapon) return;
    // Adds a default only when it belongs to this kind, its check attachment is missing and the
    // weapon accepts it. The weapon is updated inside the loop, so a later default sees what an
    // earlier one put on.
    for (const kind_default& d : defaults) {
        if (d.group != kind || weapon->has_attachment(d.check) || !weapon->accepts_default(d.set)) continue;
        committed_flags = weapon->installed_attachment_flags() | d.set_flag;
        weapon->set_attachment_flags(committed_flags);
    }
}

void customize_bar::refuse() {
    slot_record* s = selected();
    if (!s) return;
    s->start_blink(world->clock_ms());
    if (owner) owner->start_blink();
    pending_deal = deal_install;
    log_printf("* [ui] customize bar: \"%s\" refused, %u is more than the money", shop_log_text(s->caption),
               buy_cost(s->price));
}

void customize_bar::request_install() {
    slot_record* s = selected();
    if (!s) return;
    const uint32_t money = world->money();
    const uint32_t cost = buy_cost(s->price);
    const uint32_t refund = installed_index < 0 ? 0 : sell_refund(slots[uint32_t(installed_index)].price);
    // The refund of the installed attachment counts towards the cost: 100 in money and a refund of
    // 50 are enough for a cost of 150.
    if (uint32_t(money + refund) < cost) {
        refuse();
        return;
    }
    if (owner && owner->charity) {
        pending_deal = deal_install;
        // Charity deals involve no money and need no box, so they are carried out at once.
        perform_deal();
        return;
    }
    dialog_state = 1;
    dialog_extra = 0;
    // With nothing installed the box shows the cost. For a replacement it shows refund minus cost,
    // so 50 - 150 gives -100, a difference the player pays.
    if (installed_index < 0) {
        pending_deal = deal_install;
        dialog_price = cost;
        dialog = &install_dialog;
    } else {
        pending_deal = deal_replace;
        dialog_price = uint32_t(int32_t(refund) - int32_t(cost));
        dialog = &replace_dialog;
    }
}

void customize_bar::request_removal() {
    // perform_deal reads the kind of deal from pending_deal when the answer comes, so it has to be
    // set before either path.
    pending_deal = deal_remove;
    if (owner && owner->charity) {
        perform_deal();
        return;
    }
    const slot_record* s = selected();
    dialog_state = 1;
    dialog_extra = 0;
    dialog = &removal_dialog;
    dialog_price = s ? sell_refund(s->price) : 0;
}

// Carries out the deal chosen earlier on the slot selected now. It changes the weapon first, then
// the money, and then works out again what the player can afford, since a deal changes both the
// purse and the possible refund.
void customize_bar::perform_deal() {
    slot_record* s = selected();
    if (!s || !weapon) return;
    const bool free = owner && owner->charity;
    const str_shared name = s->caption;
    switch (pending_deal) {
    case deal_install:
    case deal_replace: {
        // The old index is kept, because installed_index is overwritten before the deal is
        // finished and the replaced slot must still lose its current mark.
        const int32_t old = installed_index;
        const uint32_t refund =
            free || pending_deal == deal_install || old < 0 ? 0 : sell_refund(slots[uint32_t(old)].price);
        apply_selected(true);
        committed_flags = weapon->installed_attachment_flags();
        const uint32_t cost = free ? 0 : buy_cost(s->price);
        if (pending_deal == deal_replace && old >= 0) slots[uint32_t(old)].current = false;
        s->current = true;
        world->change_money(int32_t(refund) - int32_t(cost), 8);
        // The new attachment becomes the one a later replacement refunds. A mixed kind keeps -1,
        // since its attachments do not replace each other.
        installed_index = mixed ? -1 : selection;
        mark_affordability();
        const uint32_t event = pending_deal == deal_install ? 55 : 57;
        world->level_event(event);
        log_printf("* [ui] customize bar: \"%s\" %s, money %+d", shop_log_text(name),
                   event == 55 ? "installed" : "installed over the old one", int32_t(refund) - int32_t(cost));
        break;
    }
    case deal_remove: {
        remove_from_kind();
        // The state without the attachment is now the owned one. The defaults below are added to
        // it, and the preview after them is not.
        committed_flags = weapon->installed_attachment_flags();
        const uint32_t refund = free ? 0 : sell_refund(s->price);
        world->change_money(int32_t(refund), 8);
        s->current = false;
        // What stands in for a missing attachment of the kind goes back on with the removal.
        run_kind_defaults();
        // The selected attachment is shown again as a preview, although it has just been sold. It
        // leaves the weapon when the row closes or the selection moves on.
        apply_selected(false);
        installed_index = -1;
        mark_affordability();
        world->level_event(56);
        log_printf("* [ui] customize bar: \"%s\" removed, money %+d", shop_log_text(name), int32_t(refund));
        break;
    }
    }
}

void customize_bar::on_dialog_result(uint32_t answer) {
    if (answer == 1 || answer == 2) {
        dialog_state = 2;
        dialog_shown = false;
    }
    if (answer == 2) return;
    perform_deal();
}

void customize_bar::update() {
    if (!active) return;
    // Composes the box here and not through show_requested_dialog, because a replacement also
    // names the attachment being taken off.
    if (dialog_state == 1 && dialog) {
        const slot_record* s = selected();
        const str_shared wname = weapon ? weapon->caption() : str_shared();
        text_ref current{wname}, other{s ? s->caption : str_shared()}, old;
        if (!wname.empty()) current.set_small_field(6);
        if (!other.text.empty()) other.set_small_field(6);
        if (installed_index >= 0) {
            old = text_ref(slots[uint32_t(installed_index)].caption);
            old.set_small_field(6);
        }
        dialog->show(int32_t(dialog_price), current, other, dialog_extra, old, this);
        dialog_shown = true;
        dialog_state = 0;
        log_printf("* [ui] confirm box: %s", dialog->message.c_str());
    }
    // Read before the base update moves last_update_ forward; the weapon's slot would otherwise
    // get almost no time to advance.
    const float seconds = float(world->clock_ms() - last_update_) / 1000.0f;
    slot_bar::update();
    weapon_slot.advance(seconds);
}

// One key serves both directions: an installed attachment is offered for removal, another one for
// installing. mark_affordability keeps installed ones affordable, so they are not refused here.
void customize_bar::act() {
    slot_record* s = selected();
    if (!s) return;
    if (!s->affordable)
        refuse();
    else if (s->goods_index == 1)
        request_removal();
    else
        request_install();
}

bool customize_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    // "medkit" toggles the description, but not from the pad's down button.
    if (action == 44 && key != bar_key_dpad_down) {
        info_shown = !info_shown;
        // The text is renewed when the panel comes back, as the selection may have moved while it
        // was hidden.
        if (info_shown) show_info();
        return true;
    }
    const int32_t before = selection;
    if (slot_bar::on_key(action, key)) {
        if (selection != before) {
            world->signal(shop_signal::customize_browse);
            if (const slot_record* s = selected())
                log_printf("* [ui] customize bar: \"%s\" selected, price %u%s%s", shop_log_text(s->caption),
                           buy_cost(s->price), s->goods_index == 1 ? " (installed)" : "",
                           s->affordable ? "" : " (too dear)");
        }
        return true;
    }
    switch (key) {
    case bar_key_escape:
    case bar_key_mouse1:
    case bar_key_pad_b: {
        slot_bar* p = parent;
        // close first takes the preview off the weapon; the parent then looks for unseen
        // attachments in child_closed with the last one already marked as seen.
        close();
        if (p) p->child_closed();
        return true;
    }
    case bar_key_e:
    case bar_key_return:
    case bar_key_mouse0:
    case bar_key_pad_a:
        act();
        return true;
    default:
        // "menu_ok"
        if (action != 78) return false;
        act();
        return true;
    }
}

void customize_bar::draw() {
    if (!active) return;
    draw_description();
    slot_bar::draw();
    const slot_record* s = selected();
    if (!s) return;
    if (s->affordable && owner)
        owner->queue_hint_label(s->goods_index == 1 ? weapon_dialog::hint_uninstall
                                                    : weapon_dialog::hint_install);
    // The weapon's slot follows the row's left end on its own line.
    const float w = ui_to_screen_x(slot_size.x * weapon_slot.scale, 0);
    draw_slot_frame(weapon_slot, row_anchor.x - slot_space - w / 2.0f, ui_scale_y(weapon_slot_pos.y),
                    selected_alpha);
}

void customize_bar::close() {
    if (weapon) {
        // The preview goes: the weapon keeps what was bought.
        weapon->set_attachment_flags(committed_flags);
        // The attachment still selected now also counts as seen, though no step left it.
        selection_changing();
    }
    // Stands before the active test, so a price tag put up while opening is removed even if the
    // row never became active.
    if (owner) owner->remove_flagged_tag_models();
    if (!active) return;
    if (child) {
        child->close();
        child = nullptr;
    }
    active = false;
    log_printf("* [ui] customize bar: closed, flags %08x", unsigned(uint32_t(committed_flags)));
}

// ---- customization_wpn_bar --------------------------------------------------------------------

bool customization_wpn_bar::load(archive_stream& ar) {
    bool ok = slot_bar::load(ar);
    ok = read_records(ar, "customization_slots", kinds,
                      [](archive_stream& rec, customization_slot& k) {
                          str_shared key;
                          bool fine = io(rec, "id", k.id);
                          fine = read_sprite(rec, "icon", k.icon) && fine;
                          fine = io(rec, "slot_caption", io_tagged(archive_string_kind::choose, key)) && fine;
                          k.caption = text_ref(key);
                          return fine;
                      }) &&
         ok;
    ok = io(ar, "change_wpn_slot_pos", weapon_slot_pos) && ok;
    // The slots here stand for kinds of attachments, not trade objects, so selecting one must not
    // browse.
    no_browse_on_step = no_browse_on_open = true;
    saved_place = no_place;
    has_add_info = false;
    return ok && !ar.failed();
}

void customization_wpn_bar::save(archive_stream& ar) const {
    slot_bar::save(ar);
    uint32_t n = uint32_t(kinds.size());
    io_array(ar, 0, "customization_slots", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        uint8_t id = kinds[i].id;
        str_shared key = kinds[i].caption.text;
        io(rec, "id", id);
        write_sprite(rec, "icon", kinds[i].icon);
        io(rec, "slot_caption", io_tagged(archive_string_kind::choose, key));
        return true;
    });
    write_value(ar, "change_wpn_slot_pos", weapon_slot_pos);
}

void customization_wpn_bar::restore_defaults() {
    rebuild_default(*this);
}

// Asks whether the weapon can be given something of this kind and whether part of it is unseen. It
// relies on weapon_, player_ and preset_ being set; without a weapon or player it answers no and
// clears is_new.
bool customization_wpn_bar::kind_offer(uint8_t kind, bool& is_new) {
    is_new = false;
    if (!weapon_ || !player_) return false;
    attachment_offer offer;
    offer.preset_pairs = &preset_;
    offer.block_ids = world->attachment_ids();
    offer.can_sell_attaches = world->can_sell_attaches();
    return kind_has_offer(*weapon_, *player_, kind, offer, is_new, offer.can_sell_attaches);
}

// Lets the weapon row ask about a place while this row is closed. It borrows weapon_ and player_
// for kind_offer and puts the earlier ones back, so asking does not change what an open row works
// on. preset_ is filled again by open.
bool customization_wpn_bar::can_customize(uint8_t place) {
    customize_weapon* w = world->customize_weapon_of(place);
    shop_player* pl = world->customize_player();
    if (!w || !pl) return false;
    customize_weapon* keep_w = weapon_;
    shop_player* keep_p = player_;
    weapon_ = w, player_ = pl;
    preset_.clear();
    world->preset_pairs(preset_);
    uint32_t count = 0;
    for (const customization_slot& k : kinds) {
        bool is_new = false;
        if (kind_offer(k.id, is_new)) ++count;
    }
    weapon_ = keep_w, player_ = keep_p;
    return count > 0;
}

// Collects the kinds that have an offer, then hands the weapon over to customizing. The failing
// paths come before customize_begin, so they leave the weapon in its place and only tell the
// parent.
void customization_wpn_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    active = false;
    child = nullptr;
    if (o) owner = o;
    if (p) parent = p;
    weapon_ = world->customize_weapon_of(place);
    player_ = world->customize_player();
    preset_.clear();
    world->preset_pairs(preset_);
    if (!weapon_ || !player_) {
        if (parent) parent->child_closed();
        return;
    }
    const bool sells = world->can_sell_attaches();
    u_vector<uint16_t>* ids = world->attachment_ids();
    for (const customization_slot& k : kinds) {
        if (sells && ids) {
            // What the weapon carries of the kind may be sold back: the trade lists it.
            u_vector<uint16_t> own;
            installed_pairs(*weapon_, k.id, own, false);
            for (uint32_t i = 0; i < own.size(); ++i) {
                const uint16_t id = attachment_id_of_pair(attachment_pair_type(own[i]), k.id);
                bool listed = false;
                for (uint32_t j = 0; j < ids->size() && !listed; ++j)
                    listed = (*ids)[j] == id;
                // customize_bar reads the same list later, so the fitted attachment appears there
                // as something that can be sold. The search before it keeps an id from being
                // listed twice.
                if (!listed) ids->push_back(id);
            }
        }
        bool is_new = false;
        if (!kind_offer(k.id, is_new)) continue;
        slot_record s = slot_template;
        s.set_content(str_shared(), 0);
        s.note = k.caption;
        s.bar = this;
        s.group = k.id;
        if (is_new) {
            s.marker2 = 8;
            s.pending_marker2 = 128;
        }
        slots.push_back(s);
    }
    // Nothing on offer: the row never opens and the parent keeps the keys.
    if (slots.empty()) {
        log_printf("* [ui] customization bar: nothing to fit on \"%s\"", shop_log_text(weapon_->caption()));
        // Takes the added ids back out of the shared list, because close will not run for a row
        // that never opened.
        if (ids) ids->clear();
        if (parent) parent->child_closed();
        return;
    }
    world->signal(shop_signal::customize_start);
    // The rounds are read before customize_begin and given back through customize_end, so the
    // magazine's contents outlast the customizing.
    saved_rounds = weapon_->loaded_cartridges();
    saved_place = place;
    world->customize_begin(place);
    slot_bar::open(owner, parent, place);
    world->signal(shop_signal::customize_cat_browse);
    // The weapon's slot is a fresh one of the template: the list may be anything.
    weapon_slot = slot_template;
    weapon_slot.set_content(weapon_->caption(), 0);
    weapon_slot.bar = this;
    weapon_slot.small_scale = weapon_slot.grown_scale = weapon_slot.scale = 1.0f;
    weapon_slot.select(world->clock_ms());
    weapon_slot.marker = weapon_slot.marker2 = 0;
    weapon_slot.pending_marker2 = 128;
    active = true;
    log_printf("* [ui] customization bar: %u kinds for \"%s\" of place %u, %u rounds kept",
               unsigned(slots.size()), shop_log_text(weapon_->caption()), unsigned(place), saved_rounds);
}

// Ends the customizing and returns the weapon with the rounds it had. saved_place tells whether a
// weapon is out; it is cleared afterwards, so a second close does not return it twice.
void customization_wpn_bar::close() {
    if (u_vector<uint16_t>* ids = world->attachment_ids()) ids->clear();
    const bool was_active = active;
    if (active) {
        if (child) {
            slot_bar* c = child;
            child = nullptr;
            // The kind's row closes first, since its close puts the bought flags back on the
            // weapon. After customize_end a preview could go back into the place with it.
            c->close();
        }
        active = false;
    }
    if (!was_active || saved_place == no_place) return;
    world->customize_end(saved_place, saved_rounds);
    log_printf("* [ui] customization bar: \"%s\" back in place %u with %u rounds",
               weapon_ ? shop_log_text(weapon_->caption()) : "", unsigned(saved_place), saved_rounds);
    saved_place = no_place;
    world->signal(shop_signal::customize_finish);
}

void customization_wpn_bar::update() {
    if (!active) return;
    if (child) {
        child->update();
        return;
    }
    const float seconds = float(world->clock_ms() - last_update_) / 1000.0f;
    slot_bar::update();
    weapon_slot.advance(seconds);
}

void customization_wpn_bar::open_selected_kind() {
    slot_record* s = selected();
    customize_bar* row = customize_row ? customize_row(owner) : nullptr;
    if (!s || !s->affordable || !row) return;
    // Set before open_kind, which calls child_closed on this row when the kind offers nothing.
    child = row;
    if (!row->open_kind(owner, this, weapon_, player_, s->group)) child = nullptr;
}

bool customization_wpn_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    // Until the weapon hangs on the customize point every key is held back.
    if (!world->customize_ready(saved_place)) return true;
    // While a kind's row is open it gets all keys, so its escape leads back to the kinds and not
    // out of customizing.
    if (child) return child->on_key(action, key);
    const int32_t before = selection;
    if (slot_bar::on_key(action, key)) {
        if (selection != before && action != 44) world->signal(shop_signal::customize_cat_browse);
        return true;
    }
    switch (key) {
    case bar_key_escape:
    case bar_key_mouse1:
    case bar_key_pad_b: {
        slot_bar* p = parent;
        // The weapon is back in its place before the parent hears of it and updates its menu.
        close();
        if (p) p->child_closed();
        return true;
    }
    case bar_key_e:
    case bar_key_return:
    case bar_key_mouse0:
    case bar_key_pad_a:
        open_selected_kind();
        return true;
    default:
        // "menu_ok"
        if (action != 78) return false;
        open_selected_kind();
        return true;
    }
}

void customization_wpn_bar::child_closed() {
    world->signal(shop_signal::customize_cat_browse);
    for (slot_record& s : slots) {
        bool is_new = false;
        // The player may have looked at new attachments in the child row, so the marker 8 is
        // worked out again for each kind and disappears when none is left unseen.
        kind_offer(s.group, is_new);
        s.pending_marker2 = 128;
        s.marker2 = is_new ? 8 : 0;
    }
    child = nullptr;
}

void customization_wpn_bar::draw() {
    if (!active) return;
    if (child) {
        child->draw();
        return;
    }
    if (const slot_record* s = selected()) {
        description_label.set_text(s->note);
        description_label_c.set_text(s->note);
    }
    slot_bar::draw();
    // Uses the left edge that slot_bar::draw has just stored in row_anchor, so it has to come
    // after that call.
    const float w = ui_to_screen_x(slot_size.x * weapon_slot.scale, 0);
    draw_slot_frame(weapon_slot, row_anchor.x - slot_space - w / 2.0f, ui_scale_y(weapon_slot_pos.y),
                    selected_alpha);
    if (owner) owner->queue_hint_label(weapon_dialog::hint_select);
}
