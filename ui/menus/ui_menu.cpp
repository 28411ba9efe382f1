/*
 * Runs a menu from loading to closing. activate() prepares the controls, links the menu into its
 * owner's chain, registers it for input and pushes a pause; deactivate() takes these back and then
 * notifies the controls and the script. The input handlers share focused and hovered, and stick
 * movement becomes d-pad presses that go through on_key_down(). update() advances the slide, the
 * delayed list refresh and the object matrix, which render() takes over after drawing, so both
 * sides reach that matrix under a spin lock.
 */
#include "ui/menus/ui_menu.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "ui/controls/ui_control_factory.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_text_control.h"
#include "ui/manager/ui_manager.h"
#include "ui/controls/ui_space.h"
#include "ui/text/screen_ray.h"
#include "vs/blocks/menu_blocks.h"

#include <cmath>
#include <cstdio>

namespace {
const char* text_of(const str_shared& s) {
    // A null string becomes an empty one, since the result goes into %s formats.
    return s.c_str() ? s.c_str() : "";
}
ui_control_env& env() {
    return ui_control_env_current();
}
bool is_enter_key(uint32_t key) {
    return key == menu_keys::enter || key == menu_keys::numpad_enter;
}
// The level's own receiver, which takes the keys of play (and the console's key).
input_receiver* level_receiver() {
    return g_level ? &g_level->input : nullptr;
}
// The level hears of a menu on a scene object that closes or is refused, with the player's link.
constexpr uint32_t attached_menu_event = 16;
void tell_level_attached_menu() {
    if (igame_level* l = g_level) l->fire_event(attached_menu_event, l->player);
}
} // namespace

void* ui_menu::operator new(size_t n) noexcept {
    // Because this operator is noexcept, a null result makes the new expression yield null without
    // running the constructor.
    return mem_alloc_aligned(n, 16);
}

void ui_menu::operator delete(void* p) noexcept {
    mem_free(p);
}

ui_menu::~ui_menu() {
    // The input object holds a raw pointer to this menu, so it has to go before the menu does.
    if (registered && g_input) g_input->remove_receiver(this);
    clear_controls();
}

void ui_menu::clear_controls() {
    // Both point into controls, so they are dropped before anything is destroyed.
    focused = hovered = nullptr;
    // Groups first would leave their members pointing at nothing: members go first.
    for (uint32_t i = controls.size(); i-- > 0;)
        if (!controls[i]->query(ui_q_move_group)) {
            ui_control_destroy(controls[i]);
            // The null marks the slot as done, so the second pass destroys only the groups.
            controls[i] = nullptr;
        }
    for (uint32_t i = controls.size(); i-- > 0;)
        if (controls[i]) ui_control_destroy(controls[i]);
    controls.free();
}

bool ui_menu::load(archive_stream& el) {
    clear_controls();
    bool ok = io(el, "menu_name", menu_name);
    // The read stands before && ok, so the remaining keys are still read after one has failed.
    ok = io(el, "on_activate", io_tagged(archive_string_kind::choose, on_activate_name)) && ok;
    ok = io(el, "on_deactivate", io_tagged(archive_string_kind::choose, on_deactivate_name)) && ok;
    ok = io(el, "on_confirm_close", io_tagged(archive_string_kind::choose, on_confirm_close)) && ok;
    ok = io(el, "menu_type", menu_type) && ok;
    ok = io(el, "menu_flags", menu_flags) && ok;
    ok = io(el, "fade_in_time", fade_in_time) && ok;
    ok = io(el, "offset", offset) && ok;
    bool force = false;
    ok = io(el, "force_on_activate", force) && ok;
    force_on_activate = force ? 1 : 0;
    if (!ok || el.failed()) return false;
    // Reached only when all keys were read; a refused menu is left without controls.
    ui_load_controls(this, text_of(menu_name), controls, el);
    for (ui_control* c : controls)
        c->layout();
    result = 0;
    active = false;
    focused = hovered = nullptr;
    return true;
}

matrix ui_menu::container_transform() {
    // On a scene object the controls lie in the plane of its last draw (the pointer maps through it).
    if (attached_live() && !draws_in_screen_space()) return draw_transform;
    matrix m = env().default_2d_transform();
    // Moves the x translation, with slide_offset running from -2 up to 0.
    if (menu_flags & menu_flag_slide) m[3][0] += slide_offset;
    return m;
}

ui_control* ui_menu::find_control(const str_shared& name) {
    for (ui_control* c : controls)
        if (c->name == name) return c;
    return nullptr;
}

ui_list_box* ui_menu::find_list_box(const char* box_name) const {
    // The menu's own controls come first and the window's lookup is the fallback. A null name is
    // looked up as an empty one.
    if (ui_list_box* b =
            const_cast<ui_menu*>(this)->control_as_list_box(str_shared(box_name ? box_name : "")))
        return b;
    return ui_window::find_list_box(box_name);
}

ui_list_box* ui_menu::control_as_list_box(const str_shared& name) {
    ui_control* c = find_control(name);
    // The cast relies on query() returning an object of the kind asked for, or null.
    return c ? static_cast<ui_list_box*>(c->query(ui_q_list_box)) : nullptr;
}

ui_dialog* ui_menu::control_as_dialog_button(const str_shared& name) {
    ui_control* c = find_control(name);
    return c ? static_cast<ui_dialog*>(c->query(ui_q_dialog)) : nullptr;
}

ui_text_control* ui_menu::control_as_label(const str_shared& name) {
    ui_control* c = find_control(name);
    return c ? static_cast<ui_text_control*>(c->query(ui_q_text_control)) : nullptr;
}

void ui_menu::sort_controls_by_layer() {
    menu_shell_sort(controls, [](const ui_control* c) { return c->layer; });
}

bool ui_menu::draws_in_screen_space() const {
    return (menu_flags & menu_flag_screen_space) || menu_type == 1 || menu_type == 3;
}

bool ui_menu::attached_live() const {
    return attach.is_alive();
}

matrix ui_menu::attached_matrix() const {
    // update() and render() may run on different threads, and a matrix is too large to copy in one
    // step.
    lock_guard<spin_lock> g(attach_lock_);
    return attach_matrix_;
}

void ui_menu::take_attached_matrix(bool at_once) {
    world_text_host* host = subtitle_manager::world_host();
    matrix world;
    // Without a host or a world matrix both stored matrices keep their last values.
    if (!host || !host->point_world(attach, -1, world)) return;
    lock_guard<spin_lock> g(attach_lock_);
    attach_matrix_next_ = world;
    // Otherwise the drawn matrix changes only at the end of render(), so it stays the same
    // throughout a draw.
    if (at_once) attach_matrix_ = world;
}

float ui_menu::plane_distance(const vec3f& view_position, const vec3f& view_direction) const {
    world_text_host* host = subtitle_manager::world_host();
    if (!host || !attach.is_alive()) return -1.0f;
    const int32_t point = host->find_point(attach, str_shared("loc_up_left"));
    matrix local;
    if (point < 0 || !host->point_local(attach, point, local)) return -1.0f;
    // Takes the locator from object space to world space with the matrix that is being drawn, not
    // the newest one.
    const matrix w = matrix_mul(local, attached_matrix());
    // The third row serves as the plane's normal and the fourth as a point on the plane.
    vec3f n{w.m[2][0], w.m[2][1], w.m[2][2]};
    const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
    // Written as a negated comparison so that a NaN length is caught too.
    if (!(len2 > 0.0f)) return 0.0f;
    const float inv = 1.0f / std::sqrt(len2);
    n = vec3f{n.x * inv, n.y * inv, n.z * inv};
    const float d = n.x * view_direction.x + n.y * view_direction.y + n.z * view_direction.z;
    // The view runs along the plane, and the division below would blow up.
    if (std::fabs(d) < 1e-7f) return 0.0f;
    const float at_plane = n.x * w.m[3][0] + n.y * w.m[3][1] + n.z * w.m[3][2];
    const float at_view = n.x * view_position.x + n.y * view_position.y + n.z * view_position.z;
    // With normal (0, 0, 1), a plane at z = 5, the view at z = 2 and direction (0, 0, 1), this
    // gives (5 - 2) / 1 = 3. A plane behind the view gives a negative value.
    return (at_plane - at_view) / d;
}

float ui_menu::plane_distance() const {
    return plane_distance(g_engine.view.position, g_engine.view.direction);
}

bool ui_menu::pick_object(weak_ref& out) {
    out.reset();
    world_text_host* host = subtitle_manager::world_host();
    const ui_display d = ui_current_display();
    if (!host || !d.height) return false;
    const vec2f at = env().cursor_pixels();
    vec3f origin, dir;
    screen_to_world_ray(origin, dir, at, g_engine.view, d.width, d.height);
    if (!host->pick(origin, dir, 1000.0f, out, picked_name_)) {
        // Clears whatever pick() may have written, so a miss leaves out empty.
        out.reset();
        return false;
    }
    pick_pixel_ = at;
    return out.is_alive();
}

bool ui_menu::pick_scene() {
    if (!(menu_flags & menu_flag_pass_keys)) return true;
    weak_ref hit;
    // A miss keeps the previous pick, so moving off an object and back onto it does not tell the
    // level again.
    if (!pick_object(hit)) return true;
    // Compares the objects themselves, so the log line and the level call happen once per change,
    // not on each pointer move.
    if (hit.target() == picked.target()) return true;
    picked = hit;
    log_printf("* [ui] menu [%s] points at %s (pointer %.0f, %.0f)", text_of(menu_name),
               text_of(picked_name_), pick_pixel_.x, pick_pixel_.y);
    if (igame_level* l = g_level) l->pointed_object(l->player, picked, 0);
    return false;
}

void ui_menu::notify_all(uint32_t code) {
    for (ui_control* c : controls)
        c->on_menu_event(code);
}

void ui_menu::prepare_controls() {
    // Controls and callbacks can see this through activating() until the flag is cleared below.
    in_activation_ = true;
    // The order set here is also the order in which controls are drawn and tested against the
    // pointer.
    sort_controls_by_layer();
    // Groups refresh after the handler, which may show or hide their members.
    for (ui_control* c : controls)
        if (!c->query(ui_q_move_group)) c->update();
    if (owner) owner->call_menu_callback(on_activate_name, this);
    for (ui_control* c : controls)
        if (c->query(ui_q_move_group)) c->update();
    for (ui_control* c : controls)
        c->on_menu_activate();
    in_activation_ = false;
    // The last control asking for the first focus, else the first by tab order.
    ui_control* first = nullptr;
    for (ui_control* c : controls)
        if (c->has_flag(ui_control::flag_initial_focus) && c->can_focus() &&
            !c->has_flag(ui_control::flag_passive))
            first = c;
    if (!first) {
        u_vector<ui_control*> order;
        focus_candidates(order);
        if (order.size()) first = order[0];
    }
    if (focused) {
        focused->on_blur();
        focused->set_selected(0);
    }
    focused = first;
    if (focused) {
        focused->set_selected(1);
        focused->on_focus(true);
    }
    // Until the pointer moves, a click therefore goes to the focused control.
    hovered = focused;
}

void ui_menu::activate(ui_menu* new_parent, bool as_popup, const weak_ref& on_object) {
    // Taken before the chain is read and kept through every return, so the checks and the linking
    // see the same chain.
    ui_chain_hold hold(owner);
    if (!(menu_flags & menu_flag_without_level) && !g_engine.level) {
        // A refused menu must not go on counting as placed on an object.
        attach.reset();
        return;
    }
    if (!as_popup && owner && owner->current_menu() == this) return;
    // A menu on an object does not open over a current menu of types 1, 2 or 6.
    if (!as_popup && owner && on_object.is_alive()) {
        const ui_menu* current = owner->current_menu();
        // Type 0 stands in when there is no current menu, so the reads below need no second null
        // check.
        const uint8_t t = current ? current->menu_type : 0;
        if (current && (t == 1 || t == 2 || t == 6)) {
            log_printf("Menu [%s] not opened on its object over [%s]", text_of(menu_name),
                       text_of(current->menu_name));
            tell_level_attached_menu();
            return;
        }
    }
    is_popup = as_popup;
    attach = on_object;
    picked.reset();
    attach_logged = attach_missing_logged = false;
    if (attach.is_alive()) {
        log_printf("Menu [%s] placed on a scene object", text_of(menu_name));
        // A pop-up draws on its object at once; a chain menu from its first update on.
        take_attached_matrix(as_popup);
    }
    if (as_popup) {
        open_quiet();
        return;
    }
    log_printf("Activate menu [%s]", text_of(menu_name));
    input_enabled = true;
    refresh_countdown = -1;
    result = 0;
    child = nullptr;
    close_parent_too = false;
    // Set before prepare_controls(), whose script callback receives this menu and can read its
    // parent.
    parent = new_parent;
    prepare_controls();
    if (owner) owner->link_menu(this);
    // The registered flag keeps a menu that is activated again from being pushed twice.
    if (g_input && !registered) {
        g_input->push_receiver(this, menu_type == 3 || menu_type == 6 ? 1u : 0u);
        registered = true;
    }
    // Starting the clock now makes the sticks idle for the first 100 ms, so a push left over from
    // the previous screen does not move the focus at once.
    stick_time_ms = env().real_ms();
    // Only a root menu of another type than 3 or 6 slides in; update() uses the same condition.
    slide_offset = (menu_type != 3 && menu_type != 6 && !parent) ? -2.0f : 0.0f;
    // Cleared a second time because the handlers run by prepare_controls() can set it through
    // set_dialog_result().
    result = 0;
    // The fade-in and the slide are both measured from this moment.
    activation_time = env().real_seconds();
    if ((menu_flags & menu_flag_menu_track) && owner) owner->start_menu_track();
    active = true;
    ready_wait_ms = 0;
    pause(true);
}

void ui_menu::open_quiet() {
    // Set before the controls are prepared, while activate() sets it only near its end.
    active = true;
    result = 0;
    child = nullptr;
    close_parent_too = false;
    parent = nullptr;
    prepare_controls();
    stick_time_ms = env().real_ms();
}

void ui_menu::close_notifications() {
    // The controls hear of the closing before the script callback does.
    for (ui_control* c : controls)
        c->on_menu_deactivate();
    if (owner) owner->call_menu_callback(on_deactivate_name, this);
}

void ui_menu::close_quiet() {
    active = false;
    close_notifications();
    child = nullptr;
    parent = nullptr;
}

void ui_menu::deactivate(bool close_chain) {
    ui_chain_hold hold(owner);
    // Asked before any state changes, so a refusal leaves the menu fully open. A chain close does
    // not ask and cannot be refused here.
    if (!close_chain && owner && !owner->may_close(on_confirm_close, this)) return;
    // Has to come before parent and attach are cleared at the end.
    if (!(menu_flags & menu_flag_without_level) && !parent && attach.is_alive()) tell_level_attached_menu();
    // Dropped so that the next opening does not inherit this one's callback.
    on_result = nullptr;
    on_result_user = nullptr;
    if (!is_popup) {
        if (vs_menu_listener* l = close_listener) {
            // Cleared before the call, so a listener that closes the menu again is not told twice.
            close_listener = nullptr;
            l->on_menu_closed();
        }
        log_printf("Deactivate menu [%s]", text_of(menu_name));
        active = false;
        // Kept in a local because it is still needed after the menu has been unlinked and its
        // callbacks have run.
        ui_menu* was_parent = parent;
        if (!close_chain) {
            if (was_parent) {
                was_parent->child = nullptr;
                if (close_parent_too) {
                    // The parent goes after this one has left the chain.
                } else {
                    was_parent->notify_all(1);
                    // Delays the parent's list refresh to its fourth update from now.
                    was_parent->refresh_countdown = 4;
                }
            }
        } else if (child) {
            // The child closes its own child first, so the chain comes down from the deepest menu
            // upwards.
            child->deactivate(true);
        }
        if ((menu_flags & menu_flag_menu_track) && owner) owner->stop_menu_track();
        // Only result 1 reports true. This is written before close_notifications(), so a result
        // set by those handlers does not reach the flag.
        if (result_flag) *result_flag = result == 1;
        if (registered && g_input) g_input->remove_receiver(this);
        registered = false;
        if (owner) owner->unlink_menu(this);
        pause(false);
        // Runs after the unlink and the unpause, so a callback that opens another menu does not
        // find this one still registered or pausing the game.
        close_notifications();
        waiting = false;
        input_enabled = true;
        result_flag = nullptr;
        // The callbacks above may already have closed the parent, hence the active check. The
        // parent still asks its own close callback and may refuse.
        if (!close_chain && was_parent && close_parent_too && was_parent->active)
            was_parent->deactivate(false);
    } else {
        active = false;
        close_notifications();
    }
    // These links are cleared last, so the closing handlers can still read parent, child and
    // attach.
    child = nullptr;
    parent = nullptr;
    attach.reset();
    picked.reset();
}

void ui_menu::pause(bool push) {
    // Tested for both push and pop, so the flag has to keep its value while the menu is open or
    // the two no longer match.
    if (menu_flags & menu_flag_no_pause) return;
    char reason[300];
    // Long names are cut to fit the buffer, in the same way for push and pop, so both pass the
    // same text as long as menu_name is unchanged.
    snprintf(reason, sizeof reason, "ui_menu [%s]", text_of(menu_name));
    if (push) {
        if (owner) owner->set_pad_vibration(0.0f, 0.0f);
        g_engine.push_pause(reason);
    } else {
        g_engine.pop_pause(reason);
    }
}

// ---- focus ---------------------------------------------------------------------------------------

void ui_menu::focus_candidates(u_vector<ui_control*>& out) const {
    for (ui_control* c : controls)
        if (c->can_focus() && !c->has_flag(ui_control::flag_passive)) out.push_back(c);
    menu_shell_sort(out, [](const ui_control* c) { return c->tab_index; });
}

void ui_menu::set_focus(ui_control* c, bool with_effect) {
    // A control that holds the focus keeps it unless the change comes with the effect, as key
    // navigation and clicks do.
    if (focused && focused->holds_focus() && !with_effect) return;
    if (focused) {
        focused->on_blur();
        focused->set_selected(0);
    }
    focused = c;
    if (focused) {
        focused->set_selected(1);
        focused->on_focus(with_effect);
        hovered = focused;
    }
}

void ui_menu::focus_next() {
    u_vector<ui_control*> order;
    focus_candidates(order);
    if (!order.size()) return;
    if (!focused) return set_focus(order[0], true);
    // There is no wrap: on the last control the loop ends without a match and the focus stays.
    for (uint32_t i = 0; i + 1 < order.size(); ++i)
        if (order[i] == focused) return set_focus(order[i + 1], true);
}

void ui_menu::focus_previous() {
    u_vector<ui_control*> order;
    focus_candidates(order);
    if (!order.size()) return;
    if (!focused) return set_focus(order[order.size() - 1], true);
    for (uint32_t i = 0; i < order.size(); ++i)
        if (order[i]->tab_index == focused->tab_index) {
            if (i > 0) set_focus(order[i - 1], true);
            return;
        }
}

// ---- input ---------------------------------------------------------------------------------------

bool ui_menu::may_close_by_key() const {
    if (menu_flags & (menu_flag_no_back | menu_flag_without_level)) return false;
    if (menu_name == str_shared("leaderboard_signout")) return false;
    // A message can be dismissed by key only while it has at least one enabled button from this
    // list.
    if (menu_name == str_shared("message_menu")) {
        static const char* const buttons[] = {"btn_ok", "btn_cancel", "btn_yes", "btn_no"};
        for (const char* b : buttons) {
            ui_control* c = const_cast<ui_menu*>(this)->find_control(str_shared(b));
            if (c && c->is_enabled()) return true;
        }
        return false;
    }
    return true;
}

bool ui_menu::fading_in() const {
    // Shorter times count as no fade, which also covers zero.
    if (fade_in_time < 0.001f) return false;
    return env().real_seconds() - activation_time <= double(fade_in_time);
}

bool ui_menu::shortcut(uint32_t key) {
    using namespace menu_keys;
    // Translates the key into the context_action number of a dialog button, with 0 meaning no
    // shortcut. With swap_confirm_keys set, escape gives 1 and enter gives 2.
    uint32_t id = 0;
    const bool confirm = is_enter_key(key) || key == pad_a;
    const bool back_key = key == escape || key == go_back || key == pad_b;
    if (confirm)
        id = swap_confirm_keys ? 2 : 1;
    else if (back_key)
        id = swap_confirm_keys ? 1 : 2;
    else if (key == pad_x || key == q)
        id = 3;
    else if (key == pad_y || key == tab)
        id = 4;
    else if (key == dpad_left || key == left)
        id = 5;
    else if (key == dpad_right || key == right)
        id = 6;
    if (!id) return false;
    for (ui_control* c : controls) {
        ui_control* d = c->query(ui_q_dialog);
        // Disabled buttons are passed over, so a later enabled one with the same number can still
        // answer.
        if (!d || !d->is_enabled() || static_cast<ui_dialog*>(d)->context_action != id) continue;
        // The button receives a plain enter press whichever key was used, so it needs no knowledge
        // of the shortcut keys.
        d->on_key_down(0, enter, 0, 0);
        return true;
    }
    return false;
}

void ui_menu::forward_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra) {
    if (input_receiver* r = level_receiver()) r->on_key_down(action, key, modifiers, extra);
}

void ui_menu::forward_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra) {
    if (input_receiver* r = level_receiver()) r->on_key_up(action, key, modifiers, extra);
}

void ui_menu::on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra) {
    ui_chain_hold hold(owner);
    using namespace menu_keys;
    // Done before any test, so everything below, including what is forwarded to the level, sees
    // the exchanged pad buttons. Enter and escape are unaffected.
    if (g_input && g_input->confirm_swapped()) key = key == pad_a ? pad_b : key == pad_b ? pad_a : key;
    if (!input_enabled) return;
    // Controls get the low three modifier bits, while the level is later given the full value.
    const uint32_t value = modifiers & 7u;
    if (key == mouse0) pick_scene();
    // A click on an unfocused control reaches that control first, and the focus follows whether or
    // not the click was used.
    if (hovered && hovered != focused && key == mouse0) {
        const bool used = hovered->on_key_down(action, key, value, extra);
        notify_all(6);
        // Read again because the handlers just called may have changed hovered.
        if (hovered && !hovered->has_flag(ui_control::flag_passive)) set_focus(hovered, true);
        if (used) return;
    }
    if (focused) {
        // The focused control comes before the back keys, so it can consume escape for itself.
        const bool used = focused->on_key_down(action, key, value, extra);
        notify_all(6);
        if (used) return;
    }
    // Start closes only a menu without a parent. With swap_confirm_keys set, enter and pad_a take
    // the place of escape, go_back and pad_b.
    const bool back_key = key == mouse1 || (key == start && !parent) ||
                          (swap_confirm_keys ? (is_enter_key(key) || key == pad_a)
                                             : (key == escape || key == go_back || key == pad_b));
    if (back_key) {
        if (may_close_by_key()) deactivate(false);
        // A back key ends here even when the menu refuses to close, so it does not leak through to
        // the level.
        return;
    }
    // Placed before the active and fade tests, so these two actions reach the level even while the
    // menu fades in.
    if (!(menu_flags & menu_flag_without_level) &&
        (action == menu_keys::console || action == menu_multiplayer)) {
        if (g_level) forward_down(action, key, modifiers, extra);
        return;
    }
    if (!active || fading_in()) return;
    // Ends the handling either way: with this flag shortcuts and focus movement do not run, and
    // the key goes on only if menu_flag_pass_keys is set as well.
    if (menu_flags & menu_flag_pass_all_keys) {
        if ((menu_flags & menu_flag_pass_keys) && g_level) forward_down(action, key, modifiers, extra);
        return;
    }
    if (shortcut(key)) return;
    if (menu_type == 3) {
        if (action == use || action == rui) deactivate(false);
        return;
    }
    // Tab and the arrows navigate only without modifiers.
    if (value == 0) {
        if (key == tab || key == right || key == down || key == dpad_down || key == dpad_right)
            return focus_next();
        if (key == up || key == left || key == dpad_up || key == dpad_left) return focus_previous();
    }
    // These actions move the focus without returning, so with menu_flag_pass_keys the level can
    // receive them too.
    if (action == forward || action == lstrafe) focus_previous();
    if (action == back || action == rstrafe) focus_next();
    if ((action == chat || action == team_chat) && !(menu_flags & menu_flag_pass_chat)) return;
    if (action == retranslate) {
        console::instance()->queue("retranslate");
        return;
    }
    // A click or enter that nothing used stops here instead of acting in the game behind the menu.
    if (key == mouse0 || is_enter_key(key)) return;
    if ((menu_flags & menu_flag_pass_keys) && g_level) forward_down(action, key, modifiers, 0);
}

void ui_menu::on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra) {
    ui_chain_hold hold(owner);
    if (g_input && g_input->confirm_swapped())
        key = key == menu_keys::pad_a ? menu_keys::pad_b : key == menu_keys::pad_b ? menu_keys::pad_a : key;
    // Only the control's side depends on input_enabled and the fade; the release below still goes
    // to the level, so a key it saw pressed does not stay down there.
    if (input_enabled && !fading_in() && focused) focused->on_key_up(action, key, modifiers & 7u, extra);
    if ((action == menu_keys::menu_multiplayer || (menu_flags & menu_flag_pass_keys)) && g_level)
        forward_up(action, key, modifiers, extra);
}

void ui_menu::on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) {
    ui_chain_hold hold(owner);
    if (input_enabled && focused) focused->on_key_repeat(action, key, modifiers & 7u, 0);
}

void ui_menu::pointer_moved() {
    if (!active || !input_enabled) return;
    const vec2f at = env().cursor_pixels();
    const vec4f values{at.x, at.y, 0.0f, 0.0f};
    // All controls get the position first, since the hover test below asks each one whether the
    // pointer is over it.
    for (ui_control* c : controls)
        c->on_mouse(values);
    hovered = nullptr;
    for (ui_control* c : controls)
        if (c->can_focus() && c->is_pointer_over()) {
            hovered = c;
            // The first hit wins, which after the layer sort is the one with the lowest layer
            // value.
            break;
        }
    // Hovering does not take the focus from a control that holds it, nor give it to a passive one.
    if (hovered && !hovered->has_flag(ui_control::flag_passive) && !(focused && focused->holds_focus()) &&
        hovered != focused) {
        if (focused) {
            focused->on_blur();
            focused->set_selected(0);
        }
        focused = hovered;
        focused->set_selected(1);
        focused->on_focus(false);
    }
}

void ui_menu::on_mouse_move(float dx, float dy, int32_t wheel, uint32_t) {
    ui_chain_hold hold(owner);
    if (owner) owner->move_pointer(dx, dy, wheel);
    // The wheel goes to the control focused before this move, because pointer_moved() may change
    // the focus. The fourth component carries the wheel step, which pointer_moved() sends as 0.
    if (wheel != 0 && focused) {
        const vec2f at = env().cursor_pixels();
        focused->on_mouse(vec4f{at.x, at.y, 0.0f, float(wheel)});
    }
    pointer_moved();
    if (menu_flags & menu_flag_pick_on_move) pick_scene();
}

void ui_menu::on_pad_axes(float left_x, float left_y, float right_x, float right_y, float, float) {
    ui_chain_hold hold(owner);
    if (!input_enabled || fading_in()) return;
    // A control that uses the stick leaves stick_time_ms untouched.
    if (focused && focused->on_stick(vec4f{left_x, left_y, right_x, right_y})) return;
    const bool left_handed = g_input && g_input->sticks_swapped();
    const float x = left_handed ? right_x : left_x, y = left_handed ? right_y : left_y;
    const int64_t now = env().real_ms();
    // The value -1 means a step was sent and the stick has not yet returned. Pushing x to 0.9
    // sends one dpad_right; holding it sends nothing more until both axes are within 0.2, and the
    // next step can follow 100 ms after that.
    if (stick_time_ms == -1) {
        if (std::fabs(x) <= 0.2f && std::fabs(y) <= 0.2f) stick_time_ms = now;
        return;
    }
    if (now - stick_time_ms < 100) return;
    // Horizontal wins when both axes are pushed, so one call sends at most one step.
    if (std::fabs(x) > 0.2f) {
        stick_time_ms = -1;
        // on_key_down() takes its own chain hold inside this one, so holds have to nest on one
        // thread.
        on_key_down(0, x >= 0.0f ? menu_keys::dpad_right : menu_keys::dpad_left, 0, 0);
    } else if (std::fabs(y) > 0.2f) {
        stick_time_ms = -1;
        on_key_down(0, y < 0.0f ? menu_keys::dpad_down : menu_keys::dpad_up, 0, 0);
    }
}

// ---- update and drawing --------------------------------------------------------------------------

void ui_menu::update() {
    if (!active) return;
    if (attach.is_alive()) take_attached_matrix(false);
    // The comparison with this stops endless recursion if a menu were its own child.
    if (child && child != this) child->update();
    // A value of 4 counts 3, 2, 1, 0 and refreshes the lists on the fourth update; -1 means
    // nothing is due.
    if (refresh_countdown != -1 && --refresh_countdown == 0) {
        for (ui_control* c : controls)
            if (c->is_usable())
                if (ui_control* l = c->query(ui_q_list_box))
                    static_cast<ui_list_box*>(l)->refresh_selection();
        refresh_countdown = -1;
    }
    const double since = env().real_seconds() - activation_time;
    // At 0.15 s the offset is (1 - 0.5) * -2 = -1, and from 0.3 s on it is 0.
    if (!parent && menu_type != 3 && menu_type != 6 && since < 0.3)
        slide_offset = float((1.0 - since * 3.3333333) * -2.0);
    else
        slide_offset = 0.0f;
    // The per-frame step; groups take two, which paces their slide.
    for (ui_control* c : controls) {
        c->on_menu_activate();
        if (c->query(ui_q_move_group)) c->on_menu_activate();
    }
}

float ui_menu::draw_alpha() const {
    float alpha = 1.0f;
    if (!(menu_flags & menu_flag_without_level) && console::instance()->visible) alpha = 0.5f;
    if (child)
        alpha = (child->menu_type == 1 || child->menu_type == 2 || child->menu_type == 6) ? 0.5f : 0.0f;
    if (fade_in_time > 0.001f) {
        const double t = env().real_seconds() - activation_time;
        // Multiplies what was chosen above: 0.25 s into a 1 s fade, a menu dimmed to 0.5 draws at
        // 0.125.
        if (t < double(fade_in_time)) alpha *= float(t / double(fade_in_time));
    }
    return alpha;
}

void ui_menu::render() {
    // Taken before the controls are notified, so a child opened by a handler affects the alpha
    // from the next draw on.
    const float alpha = draw_alpha();
    notify_all(0);
    if (menu_flags & menu_flag_wait_ready) {
        bool all_ready = true;
        for (ui_control* c : controls)
            if (c->is_enabled() && !c->is_ready()) {
                // The loop goes on after the first control that is not ready, so all of them are
                // asked to prefetch in the same frame.
                c->prefetch();
                all_ready = false;
            }
        const uint32_t limit =
            (menu_flags & (menu_flag_without_level | menu_flag_screen_space)) ? 2000u : 500u;
        // The wait is bounded: once the limit is reached the menu draws with whatever is ready.
        // The counter restarts in activate().
        if (!all_ready && ready_wait_ms < limit) {
            ready_wait_ms += g_engine.timer.frame_ms;
            return;
        }
    }
    if (alpha > 0.0f) {
        for (ui_control* c : controls) {
            if (!c->is_visible()) continue;
            // Passive controls of a menu are left out while a child is open, even if the menu
            // itself is only dimmed.
            if (child && c->has_flag(ui_control::flag_passive)) continue;
            c->draw(alpha);
        }
    }
    // The next draw on the object takes the newest update's matrix.
    if (attach.is_alive()) {
        lock_guard<spin_lock> g(attach_lock_);
        attach_matrix_ = attach_matrix_next_;
    }
}
