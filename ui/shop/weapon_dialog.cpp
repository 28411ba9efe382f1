/*
 * Runs the shop's weapon and ammo windows: loads their looks from an archive, follows a trade from
 * open to close, and draws bars, hint labels, money panel and price tags. weapon_dialog holds the
 * shared state, and trade_deal_window and bullet_exchange_window add their slot bars, backgrounds
 * and key handling. A frame starts with begin_frame, which empties the hint queue; bars and window
 * then queue labels, and draw_hint_labels lays them out in one row. Keys that leave may only set
 * close_pending, which the next update acts on. The price tag list is shared with the render pass
 * and guarded by tag_lock_.
 */
#include "ui/shop/weapon_dialog.h"

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "ui/controls/ui_space.h"
#include "ui/hud/hud_block_io.h"
#include "ui/hud/combat/hud_crosshair.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/text_layout.h"

#include <cstdio>
#include <cstring>

using hud_io::anim_of;
using hud_io::read_anim;
using hud_io::read_sprite;
using hud_io::write_anim;
using hud_io::write_sprite;
using hud_io::write_value;

namespace {

// The key is read into a local first, so a failed read leaves the caller's caption untouched.
bool read_caption_key(archive_stream& ar, const char* name, text_ref& out) {
    str_shared key;
    if (!io(ar, name, io_tagged(archive_string_kind::choose, key))) return false;
    out = text_ref(key);
    return true;
}

void write_caption_key(archive_stream& ar, const char* name, const text_ref& t) {
    // The stream's io call serves reading and writing alike, so it gets a local copy and the const
    // caption stays as it is.
    str_shared key = t.text;
    io(ar, name, io_tagged(archive_string_kind::choose, key));
}

bool read_label(archive_stream& ar, const char* name, ui_caption& c) {
    // A section that cannot be opened counts as a failed read, and the caption is then not
    // touched.
    archive_io_section sec = io_section(ar, 0, name);
    return sec && c.load(*sec);
}

void write_label(archive_stream& ar, const char* name, const ui_caption& c) {
    archive_io_section sec = io_section(ar, 0, name);
    c.save(*sec);
}

bool read_vec4f(archive_stream& ar, const char* name, vec4f& v) {
    return io(ar, name, v);
}

// Cuts a UTF-8 text after max_chars characters, never inside one.
void cut_characters(char* text, uint32_t max_chars) {
    uint32_t chars = 0;
    for (char* p = text; *p; ++p) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so only the first
        // byte of a character moves the count.
        if ((uint8_t(*p) & 0xC0u) == 0x80u) continue;
        // The test comes before the count, so the cut falls on the first byte of the character
        // after the last one kept. With a limit of 2, "aéb" (four bytes) is cut at the b and
        // leaves "aé"; a limit of 0 empties the text.
        if (chars == max_chars) {
            *p = 0;
            return;
        }
        ++chars;
    }
}

// Archive names by label index: load and save pair entry i with labels[i], so the order here must
// follow the label constants used elsewhere as indices.
const char* const label_keys[weapon_dialog::label_count] = {
    "exit_label", "select_label", "change_label", "change_label_c",  "uninstall_label", "install_label",
    "buy_label",  "buy_label_c",  "sell_label",   "info_show_label", "info_hide_label",
};
// The last entry is the fallback that attachment_caption returns for a kind outside the first six.
const char* const caption_keys[7] = {"optics_caption",   "barrel_caption", "base_caption",
                                     "ammo_caption",     "misc_caption",   "installed_caption",
                                     "undefined_caption"};
// Indices here are the ones corner_marker uses to pick a sprite, so a reorder must be made in both
// places.
const char* const corner_keys[5] = {"corner_enabled", "corner_disabled", "corner_dlc", "corner_new",
                                    "corner_new_selected"};
// Two colours per sprite kind, active first and inactive second. The kinds run enabled, disabled,
// dlc, new; the two "new" sprites share the last pair, so there are eight colours for five
// sprites.
const char* const corner_colour_keys[8] = {
    "corner_enabled_a_color", "corner_enabled_i_color", "corner_disabled_a_color", "corner_disabled_i_color",
    "corner_dlc_a_color",     "corner_dlc_i_color",     "corner_new_a_color",      "corner_new_i_color",
};

} // namespace

// ---- wpn_desc_panel --------------------------------------------------------------------------

bool wpn_desc_panel::load(archive_stream& ar) {
    // Each read stands to the left of && ok, so the fields after a failure are still read.
    // Swapping the operands would skip them and leave their old values.
    bool ok = io(ar, "wpn_desc_fs", font_size);
    ok = hud_read_color(ar, "wpn_desc_fc", text_colour) && ok;
    ok = read_vec4f(ar, "wpn_desc_fa", text_area) && ok;
    ok = read_sprite(ar, "background", frame) && ok;
    ok = read_vec4f(ar, "bars_area", bars_area) && ok;
    ok = read_vec4f(ar, "back_frame_area", frame_area) && ok;
    ok = read_vec4f(ar, "back_frame_area_name", strip_area) && ok;
    ok = read_sprite(ar, "glow", glow) && ok;
    return ok && !ar.failed();
}

// Uses the names and the order of load. A field added to one must be added to the other at the
// same place.
void wpn_desc_panel::save(archive_stream& ar) const {
    write_value(ar, "wpn_desc_fs", font_size);
    hud_write_color(ar, "wpn_desc_fc", text_colour);
    write_value(ar, "wpn_desc_fa", text_area);
    write_sprite(ar, "background", frame);
    write_value(ar, "bars_area", bars_area);
    write_value(ar, "back_frame_area", frame_area);
    write_value(ar, "back_frame_area_name", strip_area);
    write_sprite(ar, "glow", glow);
}

// Decides what is shown and where the text goes, without drawing. There are three outcomes:
// nothing without a name; glow, strip, name and price when the description is hidden or empty; and
// the frame with its text on top of that.
wpn_desc_panel::plan wpn_desc_panel::layout(bool name_empty, bool hide_description, bool description_empty,
                                            float right_edge, float viewport_width, float sx,
                                            float sy) const {
    plan p;
    if (name_empty) return p;
    p.glow = p.strip = p.name = p.price = true;
    if (hide_description || description_empty) return p;
    p.frame = p.text = true;
    // A strip to the screen's edge would run the text into it.
    const float r = right_edge == viewport_width ? 0.9f * right_edge : right_edge;
    // The text starts 8 units below the strip's bottom edge (strip y plus height). The right edge
    // is in pixels and is divided by the scale to give interface units; a zero scale skips the
    // division. With text x 20 and scale 1, an edge at 600 leaves 600 - 20 - 16 = 564 units, while
    // an edge at a 1024 pixel screen's border first shrinks to 921.6 and leaves 885.6.
    p.text_rect =
        vec4f{text_area.x, strip_area.y + strip_area.w + 8.0f,
              (sx != 0.0f ? r / sx : r) - text_area.x - 16.0f, sy != 0.0f ? text_area.w / sy : text_area.w};
    return p;
}

// Resolves the name and description, asks layout for a plan, then paints back to front: glow,
// strip, name, price, and last the frame with the description. Only the glow follows alpha; the
// other parts are drawn at 1.
void wpn_desc_panel::draw(float alpha, bool hide_description, float right_edge, ui_caption& name,
                          ui_caption& price) {
    // Resolved through copies, so the name caption and the stored description keep their
    // references for the next draw.
    text_ref shown_name = name.text;
    const str_shared n = resolve_text_ref(shown_name, false);
    text_ref shown_desc = description;
    const str_shared d = resolve_text_ref(shown_desc, false);
    const ui_display disp = ui_current_display();
    const plan p = layout(n.empty(), hide_description, d.empty(), right_edge, float(disp.width),
                          ui_scale_x_factor(0), ui_scale_y_factor());
    if (!p.name) return;
    const vec2f at = name.get_local_position();
    const float gw = name.size.x, gh = name.size.y;
    // Sprites are placed on copies throughout, so the loaded rectangles and scales stay as save
    // will write them.
    ui_sprite g = glow;
    g.wnd_rect[0] = ui_to_screen_x(at.x + gw / 2.0f, 0), g.wnd_rect[1] = ui_scale_y(at.y + gh);
    g.wnd_rect[2] = ui_to_screen_x(gw, 0), g.wnd_rect[3] = ui_scale_y(gh);
    g.icon_scale[0] = 4.0f, g.icon_scale[1] = 8.0f;
    g.set_h_alignment(2), g.set_v_alignment(2), g.set_scale_mode(3);
    g.draw(alpha);
    // The strip under the name: always opaque, whatever its colour's alpha.
    ui_sprite strip = frame;
    strip.wnd_rect[0] = strip_area.x, strip.wnd_rect[1] = ui_scale_y(strip_area.y);
    strip.wnd_rect[2] = right_edge, strip.wnd_rect[3] = ui_scale_y(strip_area.w);
    strip.set_h_alignment(0), strip.set_v_alignment(0), strip.set_scale_mode(3);
    strip.fit_texture_to_screen();
    strip.color |= 0xFF000000u;
    strip.draw(1.0f);
    name.draw(1.0f);
    // The price follows the name's right end with a gap of 24 units: a name at x 100 and 200 wide
    // puts it at 324. Its own y is kept, and the new x stays in the caller's caption.
    price.set_position_xy(at.x + gw + 24.0f, price.get_local_position().y);
    price.draw(1.0f);
    if (!p.frame) return;
    ui_sprite box = frame;
    // The frame begins exactly where the strip ends, so moving or resizing the strip moves the
    // frame and the text with it.
    box.wnd_rect[0] = frame_area.x, box.wnd_rect[1] = ui_scale_y(strip_area.y + strip_area.w);
    box.wnd_rect[2] = right_edge - ui_to_screen_x(frame_area.x, 0),
    box.wnd_rect[3] = ui_scale_y(frame_area.w);
    box.set_h_alignment(0), box.set_v_alignment(0), box.set_scale_mode(3);
    box.fit_texture_to_screen();
    box.draw(1.0f);
    draw_text(description, font_size, text_colour, p.text_rect, 0, 0);
}

// Lays out and prints a text with the hint font. Without that font or with an empty text it
// returns before any font state is changed.
void wpn_desc_panel::draw_text(const text_ref& text, float size, uint32_t colour, const vec4f& rect,
                               uint32_t h_align, uint32_t v_align) const {
    text_font* f = g_subtitles ? g_subtitles->hint_font() : nullptr;
    if (!f) return;
    text_ref t = text;
    const str_shared s = resolve_text_ref(t, false);
    if (s.empty()) return;
    // Colour and size are set before the layout is built, because the build measures the text with
    // this font.
    f->set_colour(colour);
    f->set_size(size);
    text_layout runs;
    uint32_t lines = 0;
    vec2f measured{0.0f, 0.0f};
    text_layout::build_animated(s.c_str(), f, ui_rect_to_ndc(rect), runs, lines, false, measured, 1.0f,
                                h_align, v_align);
    for (uint32_t i = 0; i < runs.runs.size(); ++i) {
        const text_run& r = runs.runs[i];
        // A layout may hold runs with no text or no font; those have nothing to print and are
        // passed over.
        if (!r.text.empty() && r.font) r.font->draw_text(r.x, r.y, r.text.c_str());
    }
    f->flush();
}

// ---- player_ammo_panel -----------------------------------------------------------------------

bool player_ammo_panel::load(archive_stream& ar) {
    bool ok = read_sprite(ar, "background", background);
    ok = read_sprite(ar, "ammo_icon", icon) && ok;
    ok = io(ar, "position", position) && ok;
    ok = io(ar, "size", size) && ok;
    ok = read_label(ar, "ammo_value", value_text) && ok;
    ok = read_sprite(ar, "glow", glow) && ok;
    // Replaces whatever text the label was loaded with by a zero amount and brings shown_amount in
    // line with it.
    set_value(0);
    return ok && !ar.failed();
}

void player_ammo_panel::save(archive_stream& ar) const {
    write_sprite(ar, "background", background);
    write_sprite(ar, "ammo_icon", icon);
    write_value(ar, "position", position);
    write_value(ar, "size", size);
    write_label(ar, "ammo_value", value_text);
    write_sprite(ar, "glow", glow);
}

// The one place that sets shown_amount and the label together. weapon_dialog::update compares
// against shown_amount to see whether the money changed, so the label should not be set past this
// method.
void player_ammo_panel::set_value(int32_t amount) {
    shown_amount = amount;
    // A number reference: source 5 with the amount above it, found.
    text_ref t;
    t.set_small_field(5);
    t.set_large_field(uint32_t(amount));
    t.value = 1;
    value_text.set_text(t);
}

// Draws glow, background, icon and amount back to front. The position is the middle of the panel's
// top edge, not its corner. When use_colour is set, the colour tints the icon and the amount only.
void player_ammo_panel::draw(float alpha, vec2f scale, uint32_t colour, bool use_colour) {
    const float px = ui_to_screen_x(position.x, 0), py = ui_scale_y(position.y);
    const float sw = ui_to_screen_x(size.x, 0), sh = ui_scale_y(size.y);
    ui_sprite g = glow;
    g.wnd_rect[0] = px, g.wnd_rect[1] = py + sh / 2.0f, g.wnd_rect[2] = sw, g.wnd_rect[3] = sh;
    g.icon_scale[0] = g.icon_scale[1] = 1.8f;
    g.set_h_alignment(2), g.set_v_alignment(2), g.set_scale_mode(3);
    g.draw(alpha);
    ui_sprite b = background;
    b.wnd_rect[0] = px, b.wnd_rect[1] = py, b.wnd_rect[2] = sw, b.wnd_rect[3] = sh;
    b.set_scale_mode(3), b.set_h_alignment(2), b.set_v_alignment(0);
    b.fit_texture_to_screen();
    b.draw(alpha);
    // The background is centred on px, so its left side lies half a width away. The value is in
    // pixels and is refreshed by each draw; before the first draw it does not describe this
    // panel's place.
    left_edge = px - sw / 2.0f;
    float r[4];
    // Read after the alignment and the fit, since the icon's height on the screen is derived from
    // the rectangle really covered.
    b.screen_rect(r);
    const float middle = r[1] + (r[3] - r[1]) / 2.0f;
    ui_sprite i = icon;
    i.wnd_rect[0] = px, i.wnd_rect[1] = 1.1f * middle;
    // The smaller of the two scales keeps the icon's proportions and keeps it within the panel on
    // a wide screen: with scales 1.5 and 1.25, k is 0.7 * 1.25 = 0.875.
    const float k = 0.7f * (scale.x < scale.y ? scale.x : scale.y);
    i.icon_scale[0] = i.icon_scale[1] = k;
    i.set_h_alignment(2), i.set_v_alignment(2), i.set_scale_mode(3);
    if (use_colour) i.color = colour;
    i.draw(alpha);
    // The tint lasts for this draw only. Without putting the old colour back at the end, the
    // number would stay in the blink colour and save would write it.
    const uint32_t kept = value_text.text_color;
    if (use_colour) value_text.text_color = colour;
    value_text.h_alignment = 2;
    value_text.v_alignment = 1;
    // The label lays its text out in its own rectangle: centring the text on the panel's centre
    // takes the rectangle's half width off.
    value_text.set_position_xy(position.x - value_text.size.x / 2.0f,
                               ui_screen_to_ui_y(i.wnd_rect[1]) + icon.wnd_rect[3] / 2.0f + 8.0f);
    value_text.draw(alpha);
    value_text.text_color = kept;
}

// ---- weapon_dialog ---------------------------------------------------------------------------

bool weapon_dialog::load(archive_stream& ar) {
    // As in the panels, each read runs even after a failure, and only the final result tells that
    // something was refused.
    bool ok = pointer.load(ar);
    ok = read_sprite(ar, "magazine", magazine) && ok;
    ok = read_sprite(ar, "lmagazine", lmagazine) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "wpn_desc");
        ok = sec && desc.load(*sec) && ok;
    }
    for (uint32_t i = 0; i < label_count; ++i)
        ok = read_label(ar, label_keys[i], labels[i]) && ok;
    ok = io(ar, "common_font", common_font) && ok;
    ok = io(ar, "labels_indent", labels_indent) && ok;
    for (uint32_t i = 0; i < 7; ++i)
        ok = read_caption_key(ar, caption_keys[i], captions[i]) && ok;
    {
        archive_io_section sec = io_section(ar, 0, "player_ammo");
        ok = sec && money.load(*sec) && ok;
    }
    ok = io(ar, "text_locator", text_locator) && ok;
    ok = io(ar, "price_text_size", price_text_size) && ok;
    ok = hud_read_color(ar, "price_text_color", price_text_colour) && ok;
    ok = io(ar, "track", io_tagged(archive_string_kind::camera_track, track)) && ok;
    for (uint32_t i = 0; i < 5; ++i)
        ok = read_sprite(ar, corner_keys[i], corners[i]) && ok;
    for (uint32_t i = 0; i < 8; ++i)
        ok = hud_read_color(ar, corner_colour_keys[i], corner_colours[i]) && ok;
    ok = read_anim(ar, "disable_color_anim", blink_anim_name) && ok;
    // The archive holds just the animation's name; the pointer is looked up from it here. It may
    // be null, in which case blink_colour uses the plain disabled colour.
    blink_anim = anim_of(blink_anim_name);
    ok = hud_read_color(ar, "disabled_color", disabled_colour) && ok;
    ok = io(ar, "disable_blink_time", blink_time) && ok;
    // What follows is running state and is not stored. Loading puts the dialog back to closed,
    // with no trade and no listener, and tells neither of them.
    active = close_pending = false;
    trade = nullptr;
    listener = nullptr;
    charity = false;
    exchange_allowed = true;
    scale_x = scale_y = 1.0f;
    return ok && !ar.failed();
}

void weapon_dialog::save(archive_stream& ar) const {
    pointer.save(ar);
    write_sprite(ar, "magazine", magazine);
    write_sprite(ar, "lmagazine", lmagazine);
    {
        archive_io_section sec = io_section(ar, 0, "wpn_desc");
        desc.save(*sec);
    }
    for (uint32_t i = 0; i < label_count; ++i)
        write_label(ar, label_keys[i], labels[i]);
    write_value(ar, "common_font", common_font);
    write_value(ar, "labels_indent", labels_indent);
    for (uint32_t i = 0; i < 7; ++i)
        write_caption_key(ar, caption_keys[i], captions[i]);
    {
        archive_io_section sec = io_section(ar, 0, "player_ammo");
        money.save(*sec);
    }
    write_value(ar, "text_locator", text_locator);
    write_value(ar, "price_text_size", price_text_size);
    hud_write_color(ar, "price_text_color", price_text_colour);
    // A copy, because the call takes a string it could also read into, while save is const.
    str_shared t = track;
    io(ar, "track", io_tagged(archive_string_kind::camera_track, t));
    for (uint32_t i = 0; i < 5; ++i)
        write_sprite(ar, corner_keys[i], corners[i]);
    for (uint32_t i = 0; i < 8; ++i)
        hud_write_color(ar, corner_colour_keys[i], corner_colours[i]);
    write_anim(ar, "disable_color_anim", blink_anim_name);
    hud_write_color(ar, "disabled_color", disabled_colour);
    write_value(ar, "disable_blink_time", blink_time);
}

// Shared start of both windows. It does not set active: the derived open does that after this
// returns, and close does nothing until then.
void weapon_dialog::open(trade_interface* t, weapon_dialog_listener* l) {
    {
        // Tags from the last trade must not appear in this one. The render pass may be copying the
        // list at this moment, hence the lock.
        lock_guard<spin_lock> g(tag_lock_);
        tag_models.clear();
    }
    close_pending = false;
    // Forces a log line at the first update that gets an amount, even if it equals the one last
    // shown.
    money_logged_ = false;
    // The trade it served hears that the dialog went on before the new one takes its place.
    if (trade) trade->dialog_left();
    trade = t;
    listener = l;
    // With no trade the dialog falls back to the ordinary mode: no charity, exchange allowed.
    charity = t ? t->charity_mode() : false;
    exchange_allowed = t ? t->allow_exchange() : true;
    nothing_to_select = false;
    if (listener) listener->dialog_shown();
    world_->start_track(track);
    world_->show_hints(false);
}

// Undoes open in the world: stops the camera track, gives input back and shows the hints again. It
// leaves active set, so a derived close must call this first and clear the flag after; clearing it
// first would make this return at once.
void weapon_dialog::close(bool keep_looks) {
    (void)keep_looks;
    if (!active) return;
    world_->stop_track(track);
    world_->take_input(false);
    if (listener) listener->dialog_hidden();
    world_->show_hints(true);
}

void weapon_dialog::update() {
    // A close asked for by a key is carried out here, and the rest of the update is skipped
    // because the dialog is on its way out.
    if (close_pending) {
        close(false);
        return;
    }
    uint32_t m = 0;
    // When no amount can be had, the panel keeps the last one. Otherwise the amount is set at
    // every update, but logged just at the first and on a change.
    if (world_->player_money(m)) {
        if (int32_t(m) != money.shown_amount || !money_logged_)
            log_printf("* [ui] trade window: money %u", m);
        money_logged_ = true;
        money.set_value(int32_t(m));
    }
    if (listener) listener->dialog_update();
}

// Must run before the frame's first queue_hint_label. Without the clearing, the row would gain the
// same labels again every frame.
void weapon_dialog::begin_frame(float sx, float sy) {
    scale_x = sx;
    scale_y = sy;
    if (active) hint_queue.clear();
}

void weapon_dialog::queue_hint_label(uint32_t code) {
    // Indexed by hint code, so its order must follow the hint codes and not the label constants.
    static const uint32_t plain[hint_code_count] = {label_select,    label_exit,      label_change,
                                                    label_uninstall, label_install,   label_buy,
                                                    label_sell,      label_info_show, label_info_hide};
    if (code >= hint_code_count) return;
    if (code == hint_select && nothing_to_select) return;
    uint32_t label = plain[code];
    // In charity mode two codes show other captions: change and buy turn into their _c labels. The
    // rest stay the same in both modes.
    if (charity && code == hint_change) label = label_change_c;
    if (charity && code == hint_buy) label = label_buy_c;
    hint_queue.push_back(label);
}

// Orders the queued labels by their configured x and leaves the queue itself alone. Labels at x
// 300, 100 and 200 come out as 100, 200, 300.
void weapon_dialog::sorted_hint_labels(u_vector<uint32_t>& out) const {
    out.clear();
    for (uint32_t i = 0; i < hint_queue.size(); ++i)
        out.push_back(hint_queue[i]);
    // A handful of labels: insertion keeps equal x in queue order.
    for (uint32_t i = 1; i < out.size(); ++i)
        for (uint32_t j = i;
             j > 0 && labels[out[j - 1]].get_local_position().x > labels[out[j]].get_local_position().x;
             --j) {
            const uint32_t t = out[j];
            out[j] = out[j - 1];
            out[j - 1] = t;
        }
}

// Gives the tint for this moment of the blink and returns false when none is running. It also ends
// the blink: the first call at or after blink_time still returns a colour, for the last animation
// frame, and the next one returns false.
bool weapon_dialog::blink_colour(uint32_t now, uint32_t& colour) {
    colour = 0;
    if (blink_start == no_blink) return false;
    // Unsigned subtraction, so the elapsed time stays right when the millisecond clock wraps past
    // its maximum.
    const uint32_t e = now - blink_start;
    float f = 0.99999f;
    // A blink_time of zero never passes this test, so the division below cannot be by zero; the
    // blink then lasts one call.
    if (e < blink_time)
        f = float(e) / float(blink_time);
    else
        blink_start = no_blink;
    vec4f k{1.0f, 1.0f, 1.0f, 1.0f};
    // The fraction is spread over the frame numbers 0 to length - 1. With 11 frames and a
    // blink_time of 400, 100 ms gives 0.25 * 10 = frame 2.5. A length of zero or less evaluates
    // frame 0.
    if (blink_anim) k = blink_anim->evaluate(f * float(blink_anim->length > 0 ? blink_anim->length - 1 : 0));
    const auto channel = [this](int shift) { return float((disabled_colour >> shift) & 0xFFu) / 255.0f; };
    // Adds a half to round to the nearest step, then clamps, as an animation factor above 1 could
    // push a channel past 255 and into its neighbour. A channel of 128 with factor 0.5 becomes 64.
    const auto byte = [](float v) {
        const float x = v * 255.0f + 0.5f;
        return uint32_t(x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x);
    };
    // Packed as the sprites take their colours.
    colour = byte(channel(24) * k.w) << 24 | byte(channel(16) * k.x) << 16 | byte(channel(8) * k.y) << 8 |
             byte(channel(0) * k.z);
    return true;
}

void weapon_dialog::draw_money_panel() {
    // No money changes hands here in charity mode, so neither the panel nor the blink is looked
    // at.
    if (charity) return;
    uint32_t colour = 0;
    const bool tinted = blink_colour(world_->clock_ms(), colour);
    money.draw(1.0f, vec2f{scale_x, scale_y}, colour, tinted);
}

// Maps a marker value to its sprite and colour pair. For an unlisted value it returns null and
// writes neither the colours nor the position, so the caller has to test the pointer before using
// them.
const ui_sprite* weapon_dialog::corner_marker(uint8_t marker, vec2f& position, uint32_t& inactive,
                                              uint32_t& active_colour) const {
    // Colours in the order active, inactive per sprite kind.
    switch (marker) {
    case 1:
        active_colour = corner_colours[0], inactive = corner_colours[1];
        return &corners[0];
    case 2:
        active_colour = corner_colours[2], inactive = corner_colours[3];
        return &corners[1];
    case 8:
        active_colour = corner_colours[6], inactive = corner_colours[7];
        return &corners[3];
    case 16:
        active_colour = corner_colours[6], inactive = corner_colours[7];
        // This sprite alone is shifted, 5 left and 5 down, and the caller's position is changed in
        // place; pass a copy if the unshifted place is needed later.
        position.x -= 5.0f;
        position.y += 5.0f;
        return &corners[4];
    default:
        return nullptr;
    }
}

void weapon_dialog::set_label_cost(uint32_t label, const char* text, uint32_t cost) {
    // These numbers are places in the plain table of queue_hint_label, 5 for buy and 6 for sell.
    // In label_keys the same two labels stand at 6 and 8, so the number must not be used as a
    // label index directly.
    if (label != 5 && label != 6) return;
    // The label's text holds 32 wide characters with the terminator: 31 to show.
    constexpr uint32_t room = 31;
    // The largest 32-bit cost has ten digits, which fits with its terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(cost));
    // A UTF-8 character takes at most four bytes, so 31 of them and the terminator always fit.
    char out[room * 4 + 1] = {};
    char in[room * 4 + 1] = {};
    std::snprintf(in, sizeof in, "%s", text ? text : "");
    cut_characters(in, room);
    size_t o = 0;
    for (const char* p = in; *p && o + 1 < sizeof out;) {
        // Every "<cost>" is replaced, not just the first: "Buy <cost>" with 150 gives "Buy 150".
        // The bound on o keeps one byte for the terminator.
        if (std::strncmp(p, "<cost>", 6) == 0) {
            for (const char* n = number; *n && o + 1 < sizeof out; ++n)
                out[o++] = *n;
            p += 6;
        } else {
            out[o++] = *p++;
        }
    }
    out[o] = 0;
    // A number may be longer than the six characters it replaces, so the limit is applied once
    // more to the result.
    cut_characters(out, room);
    text_ref t{str_shared(out)};
    t.set_small_field(6);
    labels[label == 5 ? label_buy : label_sell].set_text(t);
}

const text_ref& weapon_dialog::attachment_caption(uint32_t kind) const {
    // Kinds 0 to 5 have captions of their own; 6 and above share the last entry, so the index
    // stays in range.
    return captions[kind < 6 ? kind : 6];
}

// ---- trade_deal_window -----------------------------------------------------------------------

const char* const trade_deal_window::bar_sections[5] = {
    "base_wpn_bar_single", "single_trader_bar", "change_wpn_bar", "customization_wpn_bar", "customize_bar",
};

namespace {

// A bar's section read by its bar (none: the section need only be there); a section that does not
// read leaves the bar as it was and is logged.
template <uint32_t N>
bool read_bar_sections(archive_stream& ar, const char* const (&names)[N], uint8_t& found,
                       slot_bar* const (&bars)[N]) {
    bool ok = true;
    // Bit i tells that section i was read: sections 0 and 2 alone give 1 + 4 = 5. One byte has
    // room for eight names.
    found = 0;
    for (uint32_t i = 0; i < N; ++i) {
        // An unsized reader answers a missing section with itself: ask for the key first.
        archive_io_section sec =
            ar.next_key_is(0, names[i]) ? io_section(ar, 0, names[i]) : archive_io_section(nullptr);
        bool fine = sec && !sec->failed();
        if (fine && bars[i]) {
            fine = bars[i]->load(*sec) && !sec->failed();
            // A load that fails halfway may have changed some fields, so the bar goes back to its
            // defaults instead of keeping a mix.
            if (!fine) bars[i]->restore_defaults();
        }
        if (fine) {
            found |= uint8_t(1u << i);
            continue;
        }
        log_printf("! [ui] trade window: section \"%s\" refused", names[i]);
        ok = false;
    }
    return ok;
}

// A null bar still gets its section, left empty, because the reader refuses a section that is not
// there.
template <uint32_t N>
void write_bar_sections(archive_stream& ar, const char* const (&names)[N], const slot_bar* const (&bars)[N]) {
    for (uint32_t i = 0; i < N; ++i) {
        archive_io_section sec = io_section(ar, 0, names[i]);
        if (bars[i]) bars[i]->save(*sec);
    }
}

bool read_logged_sprite(archive_stream& ar, const char* name, ui_sprite& s) {
    // Read into a copy and taken over only on success, so a refused sprite keeps its earlier look.
    ui_sprite copy = s;
    if (ar.next_key_is(0, name) && read_sprite(ar, name, copy) && !ar.failed()) {
        s = copy;
        return true;
    }
    log_printf("! [ui] trade window: section \"%s\" refused", name);
    return false;
}

} // namespace

bool trade_deal_window::load(archive_stream& ar) {
    bool ok = weapon_dialog::load(ar);
    slot_bar* const bars[5] = {&own_bar, &goods_bar, &change_bar, &custom_bar, &customize_row};
    // The bars' order must match bar_sections: the index pairs a name with its bar and also gives
    // its bit in bars_read.
    ok = read_bar_sections(ar, bar_sections, bars_read, bars) && ok;
    ok = read_logged_sprite(ar, "background_top", background_top) && ok;
    ok = read_logged_sprite(ar, "background_bottom", background_bottom) && ok;
    trade = nullptr;
    hint_queue.reserve(8);
    return ok && !ar.failed();
}

void trade_deal_window::save(archive_stream& ar) const {
    weapon_dialog::save(ar);
    const slot_bar* const bars[5] = {&own_bar, &goods_bar, &change_bar, &custom_bar, &customize_row};
    write_bar_sections(ar, bar_sections, bars);
    write_sprite(ar, "background_top", background_top);
    write_sprite(ar, "background_bottom", background_bottom);
}

// The base open comes first, since it sets trade, listener and charity, which the log line and the
// bars opened below may rely on.
void trade_deal_window::open(trade_interface* t, weapon_dialog_listener* l) {
    weapon_dialog::open(t, l);
    world_->take_input(true);
    active = true;
    close_pending = false;
    stick.reset();
    log_printf("* [ui] trade window opened%s", charity ? " (charity)" : "");
    // A bar is used only once it has been given a world; without one the window still opens and
    // closes, just with no bars.
    if (own_bar.world) {
        // The callbacks take the base type, and the cast back holds as long as the dialog handed
        // over is this window, as own_bar.open does with this.
        own_bar.bar_by_type = [](weapon_dialog* w, uint32_t group) {
            return static_cast<trade_deal_window*>(w)->bar_by_type(group);
        };
        custom_bar.customize_row = [](weapon_dialog* w) {
            return &static_cast<trade_deal_window*>(w)->customize_row;
        };
        own_bar.open(this, nullptr, slot_bar::no_place);
    }
}

// The order matters: base close while active is still set, then the bars, then the trade. The
// trade pointer is taken out first, so a call back into close from t->close() finds active false
// and returns.
void trade_deal_window::close(bool keep_looks) {
    if (!active) return;
    weapon_dialog::close(keep_looks);
    active = false;
    if (own_bar.world) own_bar.close();
    trade_interface* t = trade;
    trade = nullptr;
    log_printf("* [ui] trade window closed");
    // The block ends its trade; it finds the window already closed.
    if (t) t->close();
}

void trade_deal_window::update() {
    if (!active) return;
    weapon_dialog::update();
    // Tested again because the base update handles a pending close, after which the bars must not
    // be updated.
    if (active && own_bar.world) own_bar.update();
}

// Offers a press to the confirmation box, then to the bars, and only then treats it as a wish to
// leave. Held keys are ignored. True means the press was used up.
bool trade_deal_window::on_key(int32_t action, int32_t key, bool hold, bool in_default_menu) {
    if (!active || hold) return false;
    // A shown confirmation box answers first; its cancel keys do not leave the window.
    if (confirm_dialog* d = shown_dialog()) {
        d->on_key(uint32_t(key));
        return true;
    }
    if (own_bar.world && own_bar.on_key(action, key)) return true;
    // kESCAPE, x_b and mouse1 leave the window.
    if (key != 1 && key != 268 && key != 241) return false;
    world_->fire_level_event(68);
    // From the default menu the window closes at once; otherwise the flag leaves it to the next
    // update, so the window stays up for the rest of this step.
    if (in_default_menu)
        close(false);
    else
        close_pending = true;
    return true;
}

void shop_background_rects(const ui_sprite& bottom_sprite, uint32_t width, uint32_t height, float (&top)[4],
                           float (&bottom)[4]) {
    const float w = float(width), h = float(height);
    // Scales against a 1024 by 768 layout, the smaller one winning. At 1920 by 1080 they are 1.875
    // and 1.40625, so a bottom sprite 128 high becomes 180 pixels.
    const float sx = w / 1024.0f, sy = h / 768.0f;
    const float scale = sx < sy ? sx : sy;
    top[0] = 0.0f, top[1] = 0.0f, top[2] = w, top[3] = 512.0f;
    bottom[0] = 0.0f, bottom[1] = h, bottom[2] = w, bottom[3] = bottom_sprite.wnd_rect[3] * scale;
}

void trade_deal_window::background_rects(uint32_t width, uint32_t height, float (&top)[4],
                                         float (&bottom)[4]) const {
    shop_background_rects(background_bottom, width, height, top, bottom);
}

// Packs the queued labels into one row from the leftmost label's x. Each next label starts after
// the drawn width of the one before plus labels_indent: from x 100, a width of 80 and an indent of
// 20 put the second at 200. Configured positions thus decide order and start, not spacing.
void weapon_dialog::draw_hint_labels() {
    u_vector<uint32_t> order;
    sorted_hint_labels(order);
    float x = order.size() ? labels[order[0]].get_local_position().x : 0.0f;
    for (uint32_t i = 0; i < order.size(); ++i) {
        ui_caption& l = labels[order[i]];
        // The configured position is put back after drawing, because sorted_hint_labels sorts by
        // it again in the next frame.
        const vec2f kept = l.get_position();
        l.set_position_xy(x, kept.y);
        l.draw(1.0f);
        float r[4];
        l.get_screen_rect(r);
        // The rectangle is in pixels while x is in interface units, so the width is converted
        // before it is added.
        x += ui_screen_to_ui_x(r[2] - r[0], 0) + labels_indent;
        l.set_position(kept);
    }
}

namespace {

// The two full-width backgrounds of a window, the bottom one bottom-aligned.
void draw_backgrounds(ui_sprite& top_sprite, ui_sprite& bottom_sprite, uint32_t width, uint32_t height) {
    float top[4], bottom[4];
    shop_background_rects(bottom_sprite, width, height, top, bottom);
    ui_sprite t = top_sprite;
    t.set_scale_mode(3);
    for (int i = 0; i < 4; ++i)
        t.wnd_rect[i] = top[i];
    t.draw(1.0f);
    // Bottom-aligned: its rectangle ends at the screen's bottom edge.
    bottom_sprite.set_v_alignment(1);
    ui_sprite b = bottom_sprite;
    b.set_scale_mode(3);
    for (int i = 0; i < 4; ++i)
        b.wnd_rect[i] = bottom[i];
    b.draw(1.0f);
}

} // namespace

// Draws back to front: backgrounds, listener's backdrop, bars, hints, money. begin_frame has to
// come first, as it sets the scales the money panel uses and empties the hint queue.
void trade_deal_window::draw_overlay(uint32_t width, uint32_t height) {
    if (!active) return;
    begin_frame(ui_scale_x_factor(0), ui_scale_y_factor());
    draw_backgrounds(background_top, background_bottom, width, height);
    if (listener) listener->dialog_draw_backdrop();
    // The bars first: they queue their own hints before the row of hints is laid out.
    if (own_bar.world) own_bar.draw();
    queue_hint_label(hint_exit);
    draw_hint_labels();
    draw_money_panel();
}

// ---- bullet_exchange_window ------------------------------------------------------------------

const char* const bullet_exchange_window::bar_sections[4] = {"base_trader_bar", "ammo_trader_bar",
                                                             "fast_trader_bar", "surv_trader_bar"};

bool bullet_exchange_window::load(archive_stream& ar) {
    bool ok = weapon_dialog::load(ar);
    slot_bar* const bars[4] = {&group_bar, &ammo_bar, &fast_bar, &surv_bar};
    // Four bars here, paired with this window's own bar_sections by index in the same way as in
    // trade_deal_window.
    ok = read_bar_sections(ar, bar_sections, bars_read, bars) && ok;
    ok = read_logged_sprite(ar, "background_top", background_top) && ok;
    ok = read_logged_sprite(ar, "background_bottom", background_bottom) && ok;
    ok = io(ar, "sell_label_hint", sell_hint) && ok;
    ok = io(ar, "buy_label_hint", buy_hint) && ok;
    return ok && !ar.failed();
}

void bullet_exchange_window::save(archive_stream& ar) const {
    weapon_dialog::save(ar);
    const slot_bar* const bars[4] = {&group_bar, &ammo_bar, &fast_bar, &surv_bar};
    write_bar_sections(ar, bar_sections, bars);
    write_sprite(ar, "background_top", background_top);
    write_sprite(ar, "background_bottom", background_bottom);
    write_value(ar, "sell_label_hint", sell_hint);
    write_value(ar, "buy_label_hint", buy_hint);
}

void bullet_exchange_window::open(trade_interface* t, weapon_dialog_listener* l) {
    weapon_dialog::open(t, l);
    world_->take_input(true);
    active = true;
    close_pending = false;
    stick.reset();
    log_printf("* [ui] ammo window opened");
    if (group_bar.world) {
        group_bar.bar_by_group = [](weapon_dialog* w, uint32_t group) {
            return static_cast<bullet_exchange_window*>(w)->bar_by_group(group);
        };
        group_bar.open(this, nullptr, slot_bar::no_place);
    }
}

// Follows the order of trade_deal_window::close for the same reasons: the base needs active still
// set, and the trade is ended last, when the window already counts as closed.
void bullet_exchange_window::close(bool keep_looks) {
    if (!active) return;
    weapon_dialog::close(keep_looks);
    active = false;
    if (group_bar.world) group_bar.close();
    trade_interface* t = trade;
    trade = nullptr;
    log_printf("* [ui] ammo window closed");
    if (t) t->close();
}

void bullet_exchange_window::update() {
    if (!active) return;
    weapon_dialog::update();
    if (active && group_bar.world) group_bar.update();
}

// The caller gives no hold flag here, so repeated presses reach the bars as well. The keys that
// leave are looked at only if no bar took the press.
bool bullet_exchange_window::on_key(int32_t action, int32_t key, bool in_default_menu) {
    if (!active) return false;
    // An auto-repeated press is the same press held: the rows repeat their deals themselves.
    if (group_bar.world && group_bar.on_key(action, key)) return true;
    if (key != 1 && key != 268 && key != 241) return false;
    world_->fire_level_event(68);
    if (in_default_menu)
        close(false);
    else
        close_pending = true;
    return true;
}

// Releases matter just to the bars; leaving the window acts on the press alone.
void bullet_exchange_window::on_key_release(int32_t key) {
    if (active && group_bar.world) group_bar.on_key_release(key);
}

void bullet_exchange_window::draw_overlay(uint32_t width, uint32_t height) {
    if (!active) return;
    begin_frame(ui_scale_x_factor(0), ui_scale_y_factor());
    draw_backgrounds(background_top, background_bottom, width, height);
    if (listener) listener->dialog_draw_backdrop();
    // Exit is queued ahead of the bars' hints. The row is sorted by x, so this counts only between
    // labels at the same x, where the earlier one comes first.
    queue_hint_label(hint_exit);
    if (group_bar.world) group_bar.draw();
    draw_hint_labels();
    draw_money_panel();
}

// Turns text coordinates on a vw by vh page into a unit square centred on the origin, with both
// axes flipped: x' = 0.5 - x / vw and y' = 0.5 - y / vh. On a 1024 by 768 page (0, 0) goes to
// (0.5, 0.5), the centre (512, 384) to (0, 0) and the far corner to (-0.5, -0.5). The shift sits
// in the last row, so points multiply from the left.
matrix price_tag_text_matrix(float vw, float vh) {
    matrix t{};
    t.m[0][0] = -1.0f / vw;
    t.m[1][1] = -1.0f / vh;
    t.m[2][2] = 1.0f;
    t.m[3][0] = 0.5f, t.m[3][1] = 0.5f, t.m[3][3] = 1.0f;
    return t;
}

void weapon_dialog::add_tag_model(const tag_model& record) {
    lock_guard<spin_lock> g(tag_lock_);
    tag_models.push_back(record);
}

// Entries are flagged first and taken out here in one pass under the lock, so indices into the
// list are not valid across this call.
void weapon_dialog::remove_flagged_tag_models() {
    lock_guard<spin_lock> g(tag_lock_);
    for (uint32_t i = 0; i < tag_models.size();) {
        if (tag_models[i].remove)
            tag_models.erase(i); // the next entry moves into i and is looked at next
        else
            ++i;
    }
}

// Prints the caption of each visible tag on its model's locator and returns how many were printed.
// Entries that are hidden, lack a model cell or lack the locator are not counted.
uint32_t weapon_dialog::draw_price_tags(price_tag_canvas& canvas, const matrix& view,
                                        const matrix& projection) {
    // The bars add and remove while the render pass runs: the lock is held for the copy only.
    u_vector<tag_model> work;
    {
        lock_guard<spin_lock> g(tag_lock_);
        work.assign(tag_models.begin(), tag_models.end());
    }
    const matrix text = price_tag_text_matrix(1024.0f, 768.0f);
    const matrix camera = matrix_mul(view, projection);
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < work.size(); ++i) {
        tag_model& e = work[i];
        if (!e.visible || !e.model.cell()) continue;
        // A model without the point has no plane to carry the tag.
        if (!canvas.locator_world(e.model, text_locator, e.transform)) continue;
        const str_shared caption = canvas.resolve(e.caption);
        // Read from left to right: page to unit square, square to the model's locator in the
        // world, world to the screen. Swapping the factors would misplace the text. A null caption
        // prints as an empty string.
        canvas.print(caption.c_str() ? caption.c_str() : "",
                     matrix_mul(matrix_mul(text, e.transform), camera));
        ++drawn;
    }
    // Runs even when no tag was printed, so text drawn afterwards does not inherit a tag's
    // transform.
    canvas.reset_text_transform();
    return drawn;
}

void bullet_exchange_window::add_tag_model(const tag_model& record) {
    if (!record.visible) return;
    // Held over the search and the write together, because a removal in between would shift the
    // entries under the index.
    lock_guard<spin_lock> g(tag_lock_);
    for (uint32_t i = 0; i < tag_models.size(); ++i)
        if (tag_models[i].visible && tag_models[i].model.cell() == record.model.cell())
            tag_models[i] = record;
}
