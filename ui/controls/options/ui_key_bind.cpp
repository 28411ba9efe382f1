/*
 * Shows which key a named binding has and lets the player change it. In ui_key_bind, Enter or a
 * click starts a capture and the next key press ends it, whatever the key. A free key is bound at
 * once; one held by another binding is parked in pending_entry and pending_key until the message
 * menu calls back. ui_bind only displays a binding's key.
 */
#include "ui/controls/options/ui_key_bind.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

namespace {

// Keys a capture lets through to the menu: the pad's buttons and the system keys.
bool bind_passes_capture(uint32_t key) {
    constexpr uint32_t scroll = 70, sysrq = 183, lwin = 219, rwin = 220, apps = 221;
    return (key >= 257 && key <= 273) || key == scroll || key == sysrq || key == lwin || key == rwin ||
           key == apps;
}

void bind_take_pending(void* user, uint32_t button) {
    (void)button;
    auto* c = static_cast<ui_key_bind*>(user);
    // Clearing the pointer after use makes a repeated call do nothing.
    if (!c->pending_entry) return;
    c->pending_entry->set_key(c->pending_key);
    c->pending_entry = nullptr;
    ui_control_env_current().refresh_bindings();
}

} // namespace

bool ui_key_bind::load(archive_stream& ar) {
    bool ok = ui_dialog::load(ar);
    ok = io(ar, "indent", indent) && ok;
    ok = io(ar, "bind", bind) && ok;
    ok = io(ar, "value_alignment", value_alignment) && ok;
    // A freshly loaded control starts out showing its key, not waiting for one.
    capturing = 0;
    return ok && !ar.failed();
}

void ui_key_bind::save(archive_stream& ar) const {
    ui_dialog::save(ar);
    str_shared b = bind;
    io(ar, "indent", indent);
    io(ar, "bind", b);
    io(ar, "value_alignment", value_alignment);
}

bool ui_key_bind::update() {
    if (!ui_control::update()) return false;
    refresh_color();
    if (ui_binding* e = ui_control_env_current().binding(bind)) e->refresh();
    return true;
}

// False leaves the key to the caller. While capturing, Enter and the mouse button lose their
// starting role and can be bound like other keys.
bool ui_key_bind::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)action, (void)code, (void)extra;
    if (!capturing) {
        if (key != ui_keys::enter && key != ui_keys::numpad_enter && key != ui_keys::mouse0) return false;
        capturing = 1;
        return true;
    }
    // Cleared ahead of the tests, so Escape and the keys let through end the capture as well,
    // without changing the binding.
    capturing = 0;
    if (key == ui_keys::escape) return true;
    if (bind_passes_capture(key)) return false;
    assign(key);
    return true;
}

void ui_key_bind::assign(uint32_t key) {
    ui_control_env& env = ui_control_env_current();
    ui_binding* e = env.binding(bind);
    if (!e) return;
    const str_shared name = env.key_name(key);
    ui_binding* holder = env.binding_of_key(key);
    // The key already belongs to this binding, so there is neither a conflict to ask about nor
    // anything to set.
    if (holder == e) return;
    if (!holder) {
        e->set_key(name);
        env.refresh_bindings();
        return;
    }
    // Both fields are filled before the menu opens because the callback reads them. If the menu
    // does not open, the entry is dropped again. The callback receives this control as a bare
    // pointer, so the control has to outlive the question.
    pending_entry = e;
    pending_key = name;
    if (!env.message_menu("$key_already_defined", 3, bind_take_pending, this)) pending_entry = nullptr;
}

void ui_key_bind::draw(float fade) {
    ui_dialog::draw(fade);
    if (!font) return;
    float r[4];
    get_rect(r);
    const vec2f anchor = text_anchor(r);
    const ui_display d = ui_current_display();
    // The indent is added in UI units before the conversion, so it scales with the display.
    const float x = ui_to_screen_x(get_position().x + indent, align_screen, d);
    choose_value text;
    // Question marks take the place of the key's name while a key is awaited.
    if (capturing) {
        text = choose_value(str_shared("\?\?\?"));
        text.set_small_field(4);
    } else {
        ui_binding* e = ui_control_env_current().binding(bind);
        if (!e) return;
        text = e->key_text();
    }
    const str_shared shown = resolve_text_ref(text, false);
    if (shown.empty()) return;
    font->set_halign(value_alignment);
    font->set_valign(v_alignment);
    font->set_size(font_size);
    font->set_colour(ui_with_alpha(font_color, fade));
    font->print(x, anchor.y, shown.c_str());
    font->flush();
}

bool ui_bind::load(archive_stream& ar) {
    bool ok = ui_text_control::load(ar);
    ok = io(ar, "bind", bind) && ok;
    return ok && !ar.failed();
}

void ui_bind::save(archive_stream& ar) const {
    ui_text_control::save(ar);
    str_shared b = bind;
    io(ar, "bind", b);
}

bool ui_bind::update() {
    if (!ui_control::update()) return false;
    // The scheme's fifth entry: without one the colour stays.
    if (const ui_color_scheme* s = ui_control_env_current().color_scheme(color_scheme))
        font_color = s->colors[4];
    return true;
}

void ui_bind::draw(float fade) {
    ui_binding* e = ui_control_env_current().binding(bind);
    if (!e || !font) return;
    // Refreshed on every draw, so the text follows a binding changed elsewhere.
    e->refresh();
    choose_value text = e->key_text();
    const str_shared shown = resolve_text_ref(text, false);
    const ui_display d = ui_current_display();
    const vec2f p = get_position();
    apply_font();
    font->set_colour(ui_with_alpha(font_color, fade));
    // The height goes from the 768-unit UI space to pixels: 384 on a display 1080 high prints at
    // 540.
    if (!shown.empty())
        font->print(ui_to_screen_x(p.x, align_screen, d), p.y * float(d.height) / 768.0f, shown.c_str());
    font->flush();
}
