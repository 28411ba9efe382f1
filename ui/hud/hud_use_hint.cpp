/*
 * Turns an object's action names into at most two icon indices and draws those icons with the hint
 * text, a mask icon or the offered item's picture. show fills the indices under the lock; draw
 * copies them out under the same lock and paints after releasing it. The indices point into the
 * icon array, so load replaces the array and clears them in one locked step. save writes the keys
 * in the order load reads them.
 */
#include "ui/hud/hud_use_hint.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/threading/lock_guard.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_model_view.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

#include <cstring>

namespace {

// The action names the pairing and text rules know, interned once.
const str_shared& hint_action(const char* s) {
    static const str_shared names[5] = {str_shared("gasmask_take"), str_shared("gasmask_replace"),
                                        str_shared("weapon_take"), str_shared("weapon_replace"),
                                        str_shared("door_closed")};
    for (const str_shared& n : names)
        if (std::strcmp(n.c_str(), s) == 0) return n;
    // A string outside the table yields door_closed, so callers must pass one of the five. The
    // returned reference is to a static, which lets show keep a pointer to it.
    return names[4];
}

bool hint_listed(const u_vector<str_shared>& names, const str_shared& n) {
    for (const str_shared& s : names)
        if (s == n) return true;
    return false;
}

} // namespace

hud_use_hint::hud_use_hint() = default;

bool hud_use_hint::load(archive_stream& ar) {
    bool ok = io(ar, "alpha", alpha);
    {
        archive_io_section s = io_section(ar, 0, "use_hint");
        // A missing section fails the load. Here and below "&& ok" comes last, so the remaining
        // keys are still read after a failure.
        ok = s && use_hint.ui_font_style::load(*s) && ok;
    }
    // Assigned after the section is read, so these alignments win over whatever it set.
    use_hint.h_align = 0, use_hint.v_align = 2;
    use_hint.h_alignment = 0, use_hint.v_alignment = 2;
    str_shared key;
    ok = io(ar, "use_hint_text", io_tagged(archive_string_kind::choose, key)) && ok;
    use_hint_text = choose_value(key);
    ok = io(ar, "wpn_size", wpn_size) && ok;
    ok = io(ar, "wpn_offset", wpn_offset) && ok;
    ok = io(ar, "hint_offset", hint_offset) && ok;
    ok = io(ar, "vorlan_icons", io_str_array16(vorlan_icons)) && ok;
    uint32_t count = 0;
    // Icons are gathered in a local list, so a failed load leaves the current icons and the shown
    // hint in place, though the settings read above have already been written.
    u_vector<use_hint_icon> read;
    ok = io_array(ar, 0, "icons", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t) {
                      use_hint_icon icon;
                      bool fine = icon.sprite.load(rec);
                      fine = io(rec, "action_name", icon.action_name) && fine;
                      if (!fine || !read.push_back(static_cast<use_hint_icon&&>(icon))) return false;
                      return true;
                  }) &&
         ok;
    if (!ok || ar.failed()) return false;
    lock_guard<spin_lock> g(lock_);
    icons = static_cast<u_vector<use_hint_icon>&&>(read);
    // The shown indices refer to the replaced array, so they are dropped before the lock is
    // released.
    clear_locked(true);
    return true;
}

void hud_use_hint::save(archive_stream& ar) const {
    io(ar, "alpha", alpha);
    {
        archive_io_section s = io_section(ar, 0, "use_hint");
        use_hint.ui_font_style::save(*s);
    }
    str_shared key = use_hint_text.text;
    io(ar, "use_hint_text", io_tagged(archive_string_kind::choose, key));
    io(ar, "wpn_size", wpn_size);
    io(ar, "wpn_offset", wpn_offset);
    io(ar, "hint_offset", hint_offset);
    // The wrapper is the one load reads through and takes a mutable list, hence the cast; save
    // counts on the archive being a writing one.
    io(ar, "vorlan_icons", io_str_array16(const_cast<u_vector<str_shared>&>(vorlan_icons)));
    uint32_t count = icons.size();
    io_array(ar, 0, "icons", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        icons[i].sprite.save(rec);
        str_shared n = icons[i].action_name;
        io(rec, "action_name", n);
        return true;
    });
}

// Takes no lock itself; show calls it with the lock held. The first match wins, and an empty
// action never matches, not even an icon without a name.
int32_t hud_use_hint::find(const str_shared& action) const {
    if (action.empty()) return -1;
    for (uint32_t i = 0; i < icons.size(); ++i)
        if (icons[i].action_name == action) return int32_t(i);
    return -1;
}

// This query and the two after it each lock for a single read, so answers from separate calls may
// belong to different hints.
bool hud_use_hint::active() const {
    lock_guard<spin_lock> g(lock_);
    return active_;
}

bool hud_use_hint::has_item() const {
    lock_guard<spin_lock> g(lock_);
    return !item_.empty();
}

bool hud_use_hint::paired() const {
    lock_guard<spin_lock> g(lock_);
    return paired_;
}

void hud_use_hint::show(const str_shared& a1, const str_shared& a2, bool reduced) {
    // One unlisted name refuses the whole request and leaves the previous hint up. Empty names
    // pass, and an empty list refuses any named action.
    if (reduced &&
        ((!a1.empty() && !hint_listed(vorlan_icons, a1)) || (!a2.empty() && !hint_listed(vorlan_icons, a2))))
        return;
    lock_guard<spin_lock> g(lock_);
    const auto same = [](const str_shared& a, const str_shared& b) {
        return a == b || (a.empty() && b.empty());
    };
    // Repeating the request on each update costs nothing and keeps the current state. Names that
    // found no icon leave active_ false, so they are looked up again.
    if (active_ && same(a1, first_) && same(a2, second_)) return;
    // An offered item survives a change of actions as long as there is a first action.
    clear_locked(a1.empty());
    const str_shared* names[2] = {&a1, &a2};
    for (uint32_t k = 0; k < 2; ++k) {
        const int32_t i = find(*names[k]);
        // A name without an icon is remembered but takes no slot: if only the second name is
        // found, at index 3, shown_[0] is 3 and the count is 1.
        if (i >= 0 && shown_count_ < 2) {
            active_ = true;
            shown_[shown_count_++] = uint32_t(i);
        }
        (k == 0 ? first_ : second_) = *names[k];
    }
    if (shown_count_ == 1) {
        const str_shared& shown = icons[shown_[0]].action_name;
        const str_shared* partner = shown == hint_action("gasmask_take")      ? &hint_action("weapon_take")
                                    : shown == hint_action("gasmask_replace") ? &hint_action("weapon_replace")
                                                                              : nullptr;
        // Pairing fixes the slot order draw relies on: the mask's icon in slot 0, the weapon's in
        // slot 1. The item goes because a paired hint draws no item picture.
        if (partner) {
            const int32_t i = find(*partner);
            if (i >= 0) shown_[shown_count_++] = uint32_t(i);
            paired_ = true;
            item_.reset();
        }
    }
}

// The caller must hold the lock. Old values may stay in shown_, since the zero count makes them
// unused.
void hud_use_hint::clear_locked(bool drop_item) {
    shown_count_ = 0;
    first_ = str_shared();
    second_ = str_shared();
    if (drop_item) item_.reset();
    active_ = false;
    paired_ = false;
}

void hud_use_hint::clear(bool drop_item) {
    lock_guard<spin_lock> g(lock_);
    clear_locked(drop_item);
}

// Does not raise the hint by itself. A later show that changes the hint drops the item if its
// first action is empty or its icon gets paired.
void hud_use_hint::set_item(const weak_ref& item) {
    lock_guard<spin_lock> g(lock_);
    item_ = item;
}

uint32_t hud_use_hint::draw(float w, bool full, bool quick_hints) {
    text_drawn_ = false;
    uint32_t shown[2];
    uint32_t count = 0;
    bool paired = false;
    {
        lock_guard<spin_lock> g(lock_);
        if (!active_) return 0;
        count = shown_count_;
        shown[0] = shown_[0], shown[1] = shown_[1];
        paired = paired_;
    }
    float right = 0.0f, top = 768.0f;
    bool door = false;
    uint32_t drawn = 0;
    // When paired, slot 0 is left out here and drawn further down, once the right and top edges of
    // the other icon are known.
    for (uint32_t k = paired ? 1 : 0; k < count; ++k) {
        // A load between the snapshot and this point may have left a shorter array.
        if (shown[k] >= icons.size()) continue;
        use_hint_icon& icon = icons[shown[k]];
        icon.sprite.draw_with_shadow(alpha, w, 0.5f, 0xFFFFFFFFu);
        ++drawn;
        const float r = icon.sprite.wnd_rect[0] + icon.sprite.wnd_rect[2];
        if (r > right) right = r;
        if (icon.sprite.wnd_rect[1] < top) top = icon.sprite.wnd_rect[1];
        if (icon.action_name == hint_action("door_closed")) door = true;
    }
    // Without full, a paired hint therefore shows the weapon's icon and not the mask's.
    if (!full) return drawn;
    if (quick_hints && !door) {
        choose_value t = use_hint_text;
        const str_shared s = resolve_text_ref(t, false);
        if (!s.empty()) {
            // The vertical value is the top of a band of height wpn_size.y centred on 768 units: a
            // height of 128 gives 320, so the band ends at 448.
            use_hint.draw_text(s.c_str(), right, (768.0f - wpn_size.y) * 0.5f, hint_offset, wpn_size.y, alpha,
                               nullptr, false);
            text_drawn_ = true;
        }
    }
    if (paired && count > 0 && shown[0] < icons.size()) {
        ui_sprite& mask = icons[shown[0]].sprite;
        const float x = mask.wnd_rect[0], y = mask.wnd_rect[1];
        // Moves the shared sprite a quarter of its width past the right edge: width 64 and right
        // 500 give 516. The old position is put back after drawing, or the next unpaired hint
        // would use the moved one.
        mask.set_position(right + 0.25f * mask.wnd_rect[2], top);
        mask.draw_with_shadow(alpha, w, 0.5f, 0xFFFFFFFFu);
        ++drawn;
        mask.set_position(x, y);
    }
    if (!paired) {
        // The item may have gone since it offered itself (the link then reads empty); held while
        // its picture draws, since the game thread may let it go meanwhile.
        ref_ptr<uobject> item;
        {
            lock_guard<spin_lock> g(lock_);
            item = item_.lock<uobject>();
        }
        item_model_view* view = item && item->is_alive() ? item->inventory_model_view() : nullptr;
        if (view)
            draw_hud_model(*view, model_shader(), right + wpn_offset, top + wpn_size.y * 0.5f, wpn_size.x,
                           wpn_size.y, alpha, true, true, w);
    }
    // Counts icons, the mask's included; the item's picture is not in it, and the text is reported
    // by text_drawn().
    return drawn;
}

shader_instance* hud_use_hint::model_shader() {
    // Asked once, on the first picture: the renderer is up by then.
    if (!model_shader_asked_) {
        // Set before the request, so even a null shader is kept and not asked for again.
        model_shader_asked_ = true;
        model_shader_ = ui_renderer_current().material(
            str_shared("ui_model/dirt2=1"), str_shared("ui\\ui_inventory_2"), "t_base=ui\\ui_inventory_2");
    }
    return model_shader_;
}

void hud_use_hint::draw_hud_model(item_model_view& model, shader_instance* shader, float x, float y,
                                  float width, float height, float opacity, bool lit, bool shadow, float w) {
    if (opacity < 0.001f) return;
    // Fractions of the screen at nine tenths of the box, the height cut by a further 0.7: 512 x
    // 384 gives 0.45 and 0.315.
    const vec2f size{width * 0.9f / 1024.0f, height * 0.9f / 768.0f * 0.7f};
    const float k = 1.0f / 255.0f;
    const vec4f main =
        lit ? vec4f{1.0f, 1.0f, 1.0f, opacity} : vec4f{170.0f * k, 76.0f * k, 12.0f * k, opacity};
    const vec4f second =
        lit ? vec4f{1.0f, 202.0f * k, 126.0f * k, opacity} : vec4f{1.0f, 162.0f * k, 23.0f * k, opacity};
    // Drawn first so that the model covers it, at half the model's opacity.
    if (shadow) {
        const vec4f black{0.0f, 0.0f, 0.0f, opacity * 0.5f};
        model.draw(ui_to_ndc_point(vec2f{x + 1.0f, y + 1.0f}), size, black, black, shader, w);
    }
    model.draw(ui_to_ndc_point(vec2f{x, y}), size, main, second, shader, w);
}
