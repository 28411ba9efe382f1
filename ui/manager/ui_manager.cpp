/*
 * Keeps the game's menus and decides which are open, updated and drawn. Open menus form a chain
 * through their parent and child pointers with current_menu_ at its deep end, while popups sit in
 * a list of their own beside it. Menus are built from archive data by load_from, found by name,
 * opened through activate, and joined to or taken from the chain by link_menu and unlink_menu.
 * Changes to the chain take ui_chain_hold first and the spin lock second, and drawing takes the
 * chain mutex and the spin lock in that order. Name tables connect menu data to callbacks, option
 * items and drawers, and smaller parts hold message boxes, subtitle fonts and respawn settings.
 */
#include "ui/manager/ui_manager.h"

#include <chrono>

#include "core/log/log.h"
#include "core/math/matrix.h"
#include <cmath>
#include "platform/os/os_clock.h"

#include <cstdio>

#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"
#include "core/seams/seam.h"

#include "core/console/cmd_base.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "platform/window/window.h"
#include "ui/menus/ui_menu.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/strings/str_helpers.h"
#include "engine/session/game_session.h"
#include "engine/startup/core_globals.h"
#include "game/session/cgame.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/ihud_manager.h"
#include "engine/input/cinput.h"
#include "ui/hud/hud_manager.h"
#include "ui/controls/ui_text_control.h"
#include "ui/manager/menu_handlers.h"
#include "ui/manager/option_items.h"

extern console_var<int32_t> g_quick_hints;

namespace {
ui_manager* g_ui = nullptr;
}

subtitle_manager* g_subtitles = nullptr;

namespace {
ORVEL_SEAM(ui_manager::class_records, installed_level_classes, "ui_manager.level_classes");
} // namespace

// Returns the records that were installed before, so that a caller can put them back later.
// level_key reads its class table through this same slot.
ui_manager::class_records* ui_manager::install_level_classes(class_records* r) {
    class_records* was = installed_level_classes.load();
    installed_level_classes.store(r);
    return was;
}
// Static because the console command made in the constructor keeps its address and is never
// deleted, so it outlives any one manager.
uint8_t ui_manager::show_user_nickname = 0;

ui_manager::ui_manager() {
    const plat::window::keyboard_settings k = plat::window::keyboard_repeat_settings();
    key_repeat_delay_ = repeat_delay_ms(k.delay);
    key_repeat_interval_ = repeat_interval_ms(k.speed);
    double_click_time_ = plat::window::double_click_ms();
    // Once per process, on the first construction.
    static cmd_on_off* nickname = nullptr;
    if (!nickname) nickname = new cmd_on_off("show_user_nickname", &show_user_nickname, cmd_var);
    options.add_table();
    register_menu_handlers(*this);
}

// At exit nothing is closed: the engine's pause stack and the console go with the process.
ui_manager::~ui_manager() {
    // The video's receiver must not outlive the manager on the input stack.
    if (input_mode_) input_mode_->stop();
    // The current menu and the popup list only borrow menus that menus_ owns, so both are emptied
    // before the menus are deleted.
    current_menu_ = nullptr;
    popups_.free();
    for (uint32_t i = 0; i < menus_.size(); ++i)
        delete menus_[i];
}

// Takes ownership of the menu in every case: when the list can't grow, the menu is deleted here
// and the caller must not use or delete it after a false result.
bool ui_manager::add_menu(ui_menu* m) {
    if (!m) return false;
    m->owner = this;
    if (!menus_.push_back(m)) {
        delete m;
        return false;
    }
    return true;
}

ui_menu* ui_manager::find_menu(const str_shared& name) const {
    for (uint32_t i = 0; i < menus_.size(); ++i)
        if (menus_[i]->menu_name == name) return menus_[i];
    return nullptr;
}

// The hold may be taken again further down, as link_menu does, because the chain mutex is
// recursive. A name that isn't found is ignored here, whereas show_menu logs it.
void ui_manager::open_menu(const str_shared& name) {
    ui_chain_hold hold(this);
    if (ui_menu* m = find_menu(name)) m->activate(current_menu_);
}

ui_menu* ui_manager::show_menu(const str_shared& name, const weak_ref& attach) {
    ui_chain_hold hold(this);
    ui_menu* m = find_menu(name);
    if (!m) {
        log_printf("!G menu '%s' is missing", name.c_str() ? name.c_str() : "");
        return nullptr;
    }
    // Menus of type 3 are the ones the quick hints setting turns off. The caller gets the same
    // null as for a menu that is missing.
    if (m->menu_type == 3 && g_quick_hints.get() == 0) return nullptr;
    m->activate(current_menu_, false, attach);
    // A menu that did not open (no level, or refused on its object) is none to its caller.
    return m->active ? m : nullptr;
}

// Closes the menu only when it is the current one. A menu deeper in the chain, with another opened
// over it, is left alone.
void ui_manager::hide_menu(const str_shared& name) {
    ui_chain_hold hold(this);
    if (current_menu_ && current_menu_->menu_name == name) current_menu_->deactivate(false);
}

void ui_manager::hide_all() {
    ui_chain_hold hold(this);
    // Closes from the newest menu back towards the root. Deactivation normally ends in
    // unlink_menu, which makes the parent current, so the loop moves on by itself.
    while (ui_menu* m = current_menu_) {
        m->deactivate(true);
        // A menu that is not linked (made current from outside) must not hold the loop.
        if (current_menu_ == m) current_menu_ = m->parent;
    }
}

void ui_manager::reset() {
    ui_chain_hold hold(this);
    popups_.free();
    hide_all();
}

ui_menu* ui_manager::push_popup(const str_shared& name, const weak_ref& attach) {
    ui_chain_hold hold(this);
    ui_menu* m = find_menu(name);
    if (!m) {
        log_printf("!G menu '%s' is missing", name.c_str() ? name.c_str() : "");
        return nullptr;
    }
    // A menu already in the list is returned as it is, without a second activation, so the list
    // holds it once and it is drawn once per frame.
    for (ui_menu* p : popups_)
        if (p == m) return m;
    // The null parent keeps the popup out of the chain: it has no menu beneath it and does not
    // become current_menu_ through this call.
    m->activate(nullptr, true, attach);
    // The spin lock covers only the change to the list, which render_popups and render_attached
    // walk under the same lock.
    lock_guard<spin_lock> g(lock_);
    popups_.push_back(m);
    return m;
}

void ui_manager::remove_popup(const str_shared& name) {
    ui_chain_hold hold(this);
    lock_guard<spin_lock> g(lock_);
    // Going from the end makes the swap with the last entry sound, since the entry moved into the
    // gap has already been checked. With A, X, B and X removed at 1, B moves to 1 and the walk
    // goes on to A at 0. The order of the popups may change.
    for (uint32_t i = popups_.size(); i-- > 0;)
        if (popups_[i]->menu_name == name) {
            popups_[i] = popups_[popups_.size() - 1];
            popups_.pop_back();
        }
}

bool ui_manager::is_message_shown() const {
    return current_menu_ && current_menu_->menu_name == str_shared("message_menu");
}

// Fills in the message menu and opens it over the current one. The caption, callback, payload and
// key swap are set before activate so that the menu opens with them in place. Returns false when
// there is no message menu, though the console is hidden by then.
bool ui_manager::show_message(const choose_value& text, ui_message_callback on_result, void* user,
                              const str_shared& payload, uint32_t buttons, bool swap_keys,
                              bool* result_flag) {
    ui_chain_hold hold(this);
    console::instance()->hide();
    ui_menu* m = find_menu(str_shared("message_menu"));
    if (!m) return false;
    if (ui_text_control* t = m->control_as_label(str_shared("message"))) t->set_caption(text);
    m->swap_confirm_keys = swap_keys;
    m->on_result = on_result;
    m->on_result_user = user;
    m->message_payload = payload;
    m->result_flag = result_flag;
    m->activate(current_menu_);
    // After the activation, whose refresh enables every control again.
    static const char* const names[] = {"btn_ok", "btn_cancel", "btn_yes", "btn_no"};
    // Bit i of the mask enables names[i]: 1 leaves only btn_ok, 3 gives ok and cancel, and 12
    // gives yes and no. A button the menu doesn't have is skipped.
    for (uint32_t i = 0; i < 4; ++i)
        if (ui_control* b = m->find_control(str_shared(names[i]))) b->set_enabled((buttons >> i) & 1u);
    if (ui_control* ok = m->find_control(str_shared("btn_ok"))) {
        // The position goes back to the loaded one first, since an earlier message may have
        // centred the button. With ok alone, it is centred on the 1024 wide layout: a button 200
        // wide gets x = 412 and keeps its y.
        ok->reset_position();
        if (buttons <= 1) {
            const vec2f at = ok->get_local_position();
            ok->set_position(vec2f{(1024.0f - ok->size.x) * 0.5f, at.y});
        }
    }
    // A focus on a button the mask disabled moves to the first enabled one.
    if (m->focused && !m->focused->is_enabled()) {
        // The focus is cleared before focus_next so that the search doesn't start from the
        // disabled button.
        m->set_focus(nullptr, true);
        m->focus_next();
    }
    return true;
}

// Opens a menu and runs frames inside this call until the menu is no longer active. When
// pump_input returns false, every menu in the chain is closed and the call ends. With a null frame
// the menu is still opened, but the call returns at once.
void ui_manager::run_modal_menu(const str_shared& name, modal_frame* frame) {
    // The chain lock is not held across a turn: the input and the update take it as they go.
    ui_menu* m = show_menu(name);
    if (!m || !frame) return;
    while (m->active) {
        const uint64_t start = frame->now_ms();
        if (!frame->pump_input()) {
            hide_all();
            return;
        }
        update();
        frame->draw();
        frame->run_tasks();
        frame->run_tasks();
        const uint64_t spent = frame->now_ms() - start;
        // The time this turn took decides the sleep. It is capped at 1000 ms before it is narrowed
        // to 32 bits, so one very long turn counts as a second.
        frame->sleep_ms(loader_pump_sleep_ms(uint32_t(spent > 1000 ? 1000 : spent)));
    }
}

// Only the deepest menu of the chain is updated. Its parents stay open and are drawn, but get no
// update while a child is over them.
void ui_manager::update() {
    ui_chain_hold hold(this);
    if (current_menu_) current_menu_->update();
    for (uint32_t i = 0; i < popups_.size(); ++i)
        popups_[i]->update();
    if (input_mode_) input_mode_->update();
}

// The old mode is stopped before the new one starts, so the two are never started together. Null
// just stops the old one. The mode isn't deleted here, so its owner must keep it alive while it is
// set.
void ui_manager::set_input_mode(ui_input_mode* mode) {
    ui_chain_hold hold(this);
    if (input_mode_) input_mode_->stop();
    input_mode_ = mode;
    if (mode) mode->start();
}

// Climbs to the root and draws downwards, so that a child lands on top of its parent. The test for
// a menu that is its own child ends a walk that would otherwise never finish. The caller holds the
// chain mutex and the spin lock.
void ui_manager::render_chain() {
    ui_menu* root = current_menu_;
    while (root && root->parent)
        root = root->parent;
    // Menus on live scene objects draw with the scene instead.
    for (ui_menu* m = root; m; m = m->child == m ? nullptr : m->child)
        if (m->active && (!m->attached_live() || m->draws_in_screen_space())) m->render();
}

void ui_manager::render_popups() {
    for (ui_menu* p : popups_)
        if (p->active && !p->attached_live()) p->render();
}

namespace {

float row_length(const matrix& m, int r) {
    return std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
}

// The second coordinate of the point in the affine frame (rows x, y, z, origin), by Cramer's rule.
float frame_y(const matrix& f, const float (&p)[3]) {
    const float d[3] = {p[0] - f.m[3][0], p[1] - f.m[3][1], p[2] - f.m[3][2]};
    auto det = [](const float* a, const float* b, const float* c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const float all = det(f.m[0], f.m[1], f.m[2]);
    // The numerator is the same determinant with the y row replaced by the offset from the origin.
    // Axes that are flat or nearly so give 0 instead of a division by almost nothing.
    return std::fabs(all) < 1e-12f ? 0.0f : det(f.m[0], d, f.m[2]) / all;
}

} // namespace

// Draws one menu as a plane in the scene, spanned by two locator points of the object it is
// attached to. Returns whether it was drawn, which render_attached counts. Both callers' locks
// must be held, as the menu's draw_transform is rewritten here.
bool ui_manager::draw_attached(const matrix& view_projection, ui_menu& menu) {
    world_text_host* host = subtitle_manager::world_host();
    if (!host || !menu.active || !menu.attached_live()) return false;
    const int32_t up_left = host->find_point(menu.attach, str_shared("loc_up_left"));
    const int32_t bottom_right = host->find_point(menu.attach, str_shared("loc_bottom_right"));
    matrix l1, l2;
    if (up_left < 0 || bottom_right < 0 || !host->point_local(menu.attach, up_left, l1) ||
        !host->point_local(menu.attach, bottom_right, l2)) {
        // The flag limits this to one line per menu, since the test runs again on every frame.
        if (!menu.attach_missing_logged)
            log_printf("!G menu [%s]: its object has no \"loc_up_left\" and \"loc_bottom_right\"",
                       (menu.menu_name.c_str() ? menu.menu_name.c_str() : ""));
        menu.attach_missing_logged = true;
        return false;
    }
    const matrix world = menu.attached_matrix();
    const matrix w1 = matrix_mul(l1, world), w2 = matrix_mul(l2, world);
    // The plane keeps its 4 : 3 shape in the world however unevenly the locator frame is scaled.
    const float corner[3] = {w2.m[3][0], w2.m[3][1], w2.m[3][2]};
    // The height is measured along the first locator's y axis and in that axis's own units, not in
    // world units. The absolute value lets the second locator lie on either side.
    const float h = std::fabs(frame_y(w1, corner));
    const float x_len = row_length(w1, 0);
    // The width is in units of the x axis, so the ratio of axis lengths undoes uneven scaling.
    // With h = 3, a y axis of length 1 and an x axis of length 2, w is 2: the plane is 4 wide and
    // 3 high in the world. A zero x axis gives width 0.
    const float w = x_len > 0.0f ? h * 1024.0f / 768.0f * row_length(w1, 1) / x_len : 0.0f;
    matrix plane = matrix::identity();
    plane.m[0][0] = w / 1024.0f;
    // Menu coordinates run over 1024 by 768 with y going down, while the locator's y goes up,
    // hence the minus sign.
    plane.m[1][1] = -h / 768.0f;
    // Points are row vectors, so the product applies from left to right: menu units to the plane,
    // the plane to the world, the world to the view.
    menu.draw_transform = matrix_mul(matrix_mul(plane, w1), view_projection);
    if (!menu.attach_logged)
        log_printf("* [ui] menu [%s] placed on its object: %.2f x %.2f",
                   (menu.menu_name.c_str() ? menu.menu_name.c_str() : ""), w, h);
    menu.attach_logged = true;
    // The host is given the address of the menu's own matrix for the length of the render, then
    // null, so that what is drawn next doesn't inherit this menu's placing.
    host->set_interface_transform(&menu.draw_transform);
    menu.render();
    host->set_interface_transform(nullptr);
    return true;
}

// Draws the menus that live on scene objects and returns how many there were. Chain menus marked
// for screen space, or of type 1 or 3, are passed over. A chain mutex not obtained within 50 ms
// gives 0, as when there is nothing to draw.
uint32_t ui_manager::render_attached(const matrix& view_projection) {
    std::unique_lock<std::recursive_timed_mutex> chain(chain_mutex_, std::defer_lock);
    if (!chain.try_lock_for(std::chrono::milliseconds(50))) return 0;
    lock_guard<spin_lock> g(lock_);
    ui_menu* root = current_menu_;
    while (root && root->parent)
        root = root->parent;
    uint32_t drawn = 0;
    for (ui_menu* m = root; m; m = m->child == m ? nullptr : m->child)
        if (!(m->menu_flags & menu_flag_screen_space) && m->menu_type != 1 && m->menu_type != 3)
            drawn += draw_attached(view_projection, *m) ? 1u : 0u;
    for (ui_menu* p : popups_)
        drawn += draw_attached(view_projection, *p) ? 1u : 0u;
    return drawn;
}

void ui_manager::render() {
    // The game thread opens, closes and updates the menus under the chain's mutex while the frame
    // draws them on the main thread: the draw waits for a change in progress rather than walking a
    // chain half changed, and a change that holds on past a frame's while leaves the menus out of
    // this frame instead of stalling it (a menu's callback may wait on the frame).
    std::unique_lock<std::recursive_timed_mutex> chain(chain_mutex_, std::defer_lock);
    if (!chain.try_lock_for(std::chrono::milliseconds(50))) return;
    // Taken after the mutex, in the same order as link_menu and unlink_menu. The opposite order
    // could leave two threads waiting for each other.
    lock_guard<spin_lock> g(lock_);
    render_chain();
    render_popups();
}

void ui_manager::move_pointer(float dx, float dy, int32_t wheel) {
    hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
    if (!hud) return;
    hud->move_cursor(dx, dy, wheel);
    // The menus follow the system's pointer, kept inside the window.
    hud->read_cursor();
}

namespace {
camera_manager* game_cameras() {
    return g_game ? g_game->records.cameras : nullptr;
}
} // namespace

// One instance at a time: a menu chain that opens a second menu with the flag keeps the track
// running from where it is.
void ui_manager::start_menu_track() {
    if (menu_track_.empty()) return;
    camera_manager* cameras = game_cameras();
    if (!cameras || cameras->find_playing(menu_track_)) return;
    if (!cameras->start_track(menu_track_, false, 0.0f, weak_ref(), 0, -1.0f))
        log_printf("! [ui] menu track '%s' not played", menu_track_.c_str());
}

void ui_manager::stop_menu_track() {
    if (menu_track_.empty()) return;
    if (camera_manager* cameras = game_cameras()) cameras->stop_track(menu_track_, -1.0f);
}

void ui_manager::load() {
    static const char scene_path[] = "content\\scripts\\mainmenu.bin";
    static const char menus_path[] = "content\\scripts\\menus.bin";
    ref_ptr<archive_stream> scene = typed_data_open("mainmenu");
    ref_ptr<archive_stream> menus = typed_data_open("menus");
    if (!scene) log_printf("! [ui] %s missing", scene_path);
    if (!menus) log_printf("! [ui] %s missing", menus_path);
    load_from(scene.get(), menus.get());
}

// Replaces all menus with those of the archive and reads the shared look from the scene archive.
// Either stream may be null: without a scene the look stays as it was, and without menus the old
// ones are still deleted and the list is left empty. The streams are only borrowed for the call.
void ui_manager::load_from(archive_stream* scene, archive_stream* menus) {
    ui_chain_hold hold(this);
    // Menus still on the input stack with their pauses would be deleted under it.
    reset();
    set_current_menu(nullptr);
    if (scene) {
        scene->mute_failures();
        if (ref_ptr<archive_stream> p = scene->open_section(0, "particles")) {
            io(*p, "name", io_tagged(archive_string_kind::particles, particles_));
            io(*p, "select_button", io_tagged(archive_string_kind::particles, select_button));
        }
        // The file is read in its order: the sprites and the credits' section come before the track.
        static const char* const sprite_sections[4] = {"line_segment", "fill_segment", "list_box_nav_arrow",
                                                       "wait_circle"};
        ui_sprite* const sprites[4] = {&line_segment_, &fill_segment_, &list_arrow_, &wait_circle_};
        for (uint32_t i = 0; i < 4; ++i)
            if (ref_ptr<archive_stream> s = scene->open_section(0, sprite_sections[i])) sprites[i]->load(*s);
        wait_circle_.flags = ui_sprite::flag_real_clock;
        if (ref_ptr<archive_stream> c = scene->open_section(0, "credits")) credits.load_settings(*c);
        io(*scene, "menu_track", io_tagged(archive_string_kind::camera_track, menu_track_));
        uint32_t count = 0;
        io_array(*scene, 0, "color_schemes", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
            static const char* const keys[5] = {"button_enabled", "button_highlight", "button_selected",
                                                "button_disabled", "bind_label_color"};
            scheme_record r{};
            bool ok = true;
            // The read stands before "&& ok" so that all five keys are read even after one has
            // failed. The record is used only if every key and its id were read.
            for (uint32_t k = 0; k < 5; ++k) {
                vec4i c{};
                ok = io(rec, keys[k], c) && ok;
                // The fourth component goes into the top byte and the first three follow it. For
                // example (255, 128, 0, 255) becomes 0xFFFF8000. The masks keep an out of range
                // component from spilling into its neighbours.
                r.colors[k] = uint32_t(c.w & 0xFF) << 24 | uint32_t(c.x & 0xFF) << 16 |
                              uint32_t(c.y & 0xFF) << 8 | uint32_t(c.z & 0xFF);
            }
            ok = io(rec, "id", r.id) && ok;
            // A record that does not grow the list is dropped: the last one stays as it was.
            if (ok) schemes_.push_back(r);
            return true;
        });
    }
    lock_guard<spin_lock> g(lock_);
    popups_.free();
    for (uint32_t i = 0; i < menus_.size(); ++i)
        delete menus_[i];
    menus_.free();
    if (!menus) return;
    menus->mute_failures();
    uint32_t count = 0;
    io_array(*menus, 0, "menus", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        ui_menu* m = new ui_menu(this);
        if (!m) return true;
        // The count is compared with its value before the load, so mismatches counted earlier
        // don't refuse this menu. A count of 2 that is still 2 passes, and one that has become 3
        // is refused. A refused menu is deleted and the others are still loaded.
        const uint32_t mismatches = rec.key_mismatches();
        if (!m->load(rec) || rec.failed() || rec.key_mismatches() != mismatches) {
            log_printf("! [ui] menu %u of \"menus\" refused", i);
            delete m;
            return true;
        }
        if (!menus_.push_back(m)) delete m;
        return true;
    });
    conditions.build();
}

void ui_manager::show_notification(const str_shared& text) {
    notification_ = text;
    notification_shown_ms_ = g_engine.timer.real_ms;
}

namespace {
bool shows_scene_effect(const ui_menu* m) {
    return m && m->menu_type == 0 && !(m->menu_flags & menu_flag_no_scene_effect);
}
} // namespace

// Moving between two menus that both show the effect leaves it running without a restart. It
// starts when the new menu shows it and the old one doesn't, a null menu counting as not showing
// it. It is stopped whenever the new menu doesn't show it.
void ui_manager::switch_scene_effect(const ui_menu* from, const ui_menu* to) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    if (!hud || particles_.empty()) return;
    if (shows_scene_effect(to) && !shows_scene_effect(from)) hud->particles_start(particles_, 0, false);
    if (!shows_scene_effect(to)) hud->particles_stop(particles_, false);
}

namespace {
// The menus point with the system's pointer: it leaves its relative mode while a menu is open and
// goes back to what the HUD's mode asks when the last one closes.
void free_pointer(bool on) {
    if (!g_input) return;
    const ihud_manager* hud = g_game ? g_game->hud : nullptr;
    g_input->set_pointer_free(on || (hud && hud->ui_mode() != 0));
}
} // namespace

void ui_manager::link_menu(ui_menu* m) {
    ui_chain_hold hold(this);
    // Both this test and the effect switch need the menu that was current before, so they come
    // before set_current_menu.
    if (!current_menu_) free_pointer(true);
    switch_scene_effect(current_menu_, m);
    lock_guard<spin_lock> g(lock_);
    if (current_menu_) current_menu_->child = m;
    m->parent = current_menu_;
    set_current_menu(m);
}

// Makes the parent current again, or leaves no current menu when the root closes. The menu given
// should be the deepest in the chain, since whatever was current is replaced by its parent.
void ui_manager::unlink_menu(ui_menu* m) {
    ui_chain_hold hold(this);
    switch_scene_effect(m, m->parent);
    lock_guard<spin_lock> g(lock_);
    set_current_menu(m->parent);
    if (m->parent) m->parent->child = nullptr;
    // Tested after the change of current menu, so the pointer is handed back only when the last
    // menu has closed.
    if (!current_menu_) free_pointer(false);
}

bool ui_manager::is_default_menu() const {
    if (!current_menu_) return false;
    const str_shared name("default");
    return name == current_menu_->menu_name;
}

bool ui_manager::is_current_menu_type_7() const {
    const ui_menu* m = current_menu();
    return m && m->menu_type == 7;
}

// Looks up one of the eight keys of a class record. 0xFFFFFFFF stands for every failure: no table
// installed, an index out of range or a class without a record.
uint32_t ui_manager::level_key(uint32_t class_index, uint32_t sub_index) {
    class_records* classes = installed_level_classes.load();
    if (sub_index >= 8 || !classes) return 0xFFFFFFFFu;
    if (class_index >= classes->class_count()) return 0xFFFFFFFFu;
    const uint32_t* keys = classes->class_record(class_index);
    return keys ? keys[sub_index] : 0xFFFFFFFFu;
}

// g_ui is set only after the constructor has returned. Code run by the constructor must therefore
// use the reference it is passed, as a call to instance() from there would begin a second manager.
ui_manager* ui_manager::instance() {
    if (!g_ui) g_ui = new ui_manager;
    return g_ui;
}

// Records the request and returns without waiting. There is one slot, so a new request replaces an
// open one along with its answer pointer and callback. The answer address must stay valid until
// message_box_close writes the button there.
void ui_manager::message_box(const char* key, bool yes_no, uint8_t* answer) {
    box_key_ = key ? key : "";
    box_answer_ = answer;
    box_done_ = nullptr;
    box_user_ = nullptr;
    box_yes_no_ = yes_no;
    box_open_ = true;
}

void ui_manager::message_menu(const char* key, uint32_t buttons, void (*done)(void*, uint32_t), void* user) {
    // Two buttons or more ask yes or no.
    message_box(key, (buttons & 3u) == 3u, nullptr);
    // Set after message_box, which clears both fields.
    box_done_ = done;
    box_user_ = user;
}

void ui_manager::message_box_close(uint8_t button) {
    if (!box_open_) return;
    if (box_answer_) *box_answer_ = button;
    box_answer_ = nullptr;
    box_open_ = false;
    // The callback and its argument are copied and the slot is cleared before the call, so that
    // the callback can open another box without having it wiped afterwards.
    void (*done)(void*, uint32_t) = box_done_;
    void* user = box_user_;
    box_done_ = nullptr;
    box_user_ = nullptr;
    // The first button confirms: the others close the box and leave things as they were.
    if (done && button == 0) done(user, button);
}

// Never creates the manager, unlike instance(), so the result is null before the first use and
// after destroy().
ui_manager* ui_manager::existing() {
    return g_ui;
}

void ui_manager::destroy() {
    delete g_ui;
    g_ui = nullptr;
}

namespace {
subtitle_manager::font_source installed_font_source = nullptr;
} // namespace

void subtitle_manager::set_font_source(font_source s) {
    installed_font_source = s;
}
subtitle_manager::font_source subtitle_manager::font_source_installed() {
    return installed_font_source;
}

// Returns the encoded text of a number, building it once and then serving it from numbers_. The
// lock covers both search and insertion, so two callers can't add the same number twice.
str_shared subtitle_manager::number_text(int32_t number) {
    lock_guard<spin_lock> g(lock_);
    number_entry* at = numbers_.lower_bound(number);
    if (at != numbers_.end() && at->key == number) return at->text;
    // The longest value, -2147483648, needs 11 characters and the terminator, so 16 is enough for
    // this buffer and the wide one.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    uint16_t wide[16];
    uint32_t n = 0;
    for (; digits[n]; ++n)
        wide[n] = uint8_t(digits[n]);
    wide[n] = 0;
    const str_shared text = encode_text(nullptr, wide);
    // lower_bound gave the first key not below the number, so inserting there keeps the list
    // sorted, which the search relies on.
    numbers_.insert(uint64_t(at - numbers_.begin()), number_entry{number, text});
    return text;
}

// The order of the colours must match the slots of fonts_: subtitles, hints, symbols, symbol text.
// Empty slots are skipped, so a font put in later needs this call again to get its colour.
void subtitle_manager::apply_font_colours() {
    const uint32_t colours[4] = {subtitle_colour, hint_colour, symbol_colour, symbol_text_colour};
    for (uint32_t i = 0; i < 4; ++i)
        if (fonts_[i]) fonts_[i]->set_colour(colours[i]);
}

void subtitle_manager::apply_symbol_size() {
    if (fonts_[2]) fonts_[2]->set_size(symbol_size);
}

bool ui_manager::add_handler(const str_shared& name, ui_handler_fn fn, void* user) {
    return handlers_.insert(ui_handler_entry{name, fn, user});
}

bool ui_manager::add_menu_callback(const str_shared& name, menu_fn fn) {
    return menu_callbacks_.insert(menu_cb_entry{name, fn});
}

bool ui_manager::add_close_callback(const str_shared& name, close_fn fn) {
    return close_callbacks_.insert(close_cb_entry{name, fn});
}

// False means that no function stands behind the name, not that the callback failed, since its
// type gives no result that is used.
bool ui_manager::call_menu_callback(const str_shared& name, ui_menu* menu) const {
    const menu_cb_entry* e = menu_callbacks_.find(name);
    if (!e || !e->fn) return false;
    e->fn(menu);
    return true;
}

// Closing is allowed unless a registered callback says no, so a menu with an unknown callback name
// can still be closed.
bool ui_manager::may_close(const str_shared& name, ui_menu* menu) const {
    const close_cb_entry* e = close_callbacks_.find(name);
    return !e || !e->fn || e->fn(menu);
}

void ui_manager::set_color_scheme(uint8_t id, const uint32_t (&colors)[5]) {
    scheme_record r{};
    for (int i = 0; i < 5; ++i)
        r.colors[i] = colors[i];
    r.id = id;
    schemes_.push_back(r);
}

// Id 3 isn't looked up itself: it becomes 1 on the level where the campaign starts and 2 on any
// other, and gives null without a level. The first record with the id wins. The result points into
// schemes_, so it shouldn't be kept while schemes are being added.
const uint32_t* ui_manager::color_scheme(uint8_t id) const {
    if (id == 3) {
        if (!g_engine.level) return nullptr;
        id = str_iequal(g_engine.level->level_name().c_str(), campaign_start_folder().c_str()) ? 1 : 2;
    }
    for (const scheme_record& r : schemes_)
        if (r.id == id) return r.colors;
    return nullptr;
}

bool ui_manager::add_option_item(const str_shared& name, ui_option_item* item) {
    return options_.push_back(option_entry{name, item}) != nullptr;
}

// Items added by add_option_item come first and hide an entry of the same name in the options
// table. A table entry is returned only while it is usable.
ui_option_item* ui_manager::find_option_item(const str_shared& name) const {
    for (const option_entry& e : options_)
        if (e.name == name) return e.item;
    option_item* i = options.find(name);
    return i && i->usable() ? i : nullptr;
}

bool ui_manager::add_draw_callback(const str_shared& name, draw_item_fn fn, void* user) {
    return drawers_.insert(draw_entry{name, fn, user});
}

bool ui_manager::draw_callback(const str_shared& name, ui_control* list, float fade, uint32_t index) const {
    const draw_entry* e = drawers_.find(name);
    if (!e || !e->fn) return false;
    e->fn(e->user, list, fade, index);
    return true;
}

void ui_manager::respawn_setup(uint32_t delay, bool active, bool, bool block, bool buyable, uint32_t base,
                               float period, uint32_t, float rate, bool proportional, uint32_t duration) {
    if (respawn_armed && block) respawn_blocked = true;
    // Compared with the old respawn_active, so it must come before the assignments below. Only a
    // change from inactive to active restarts the count and the clock, in whole seconds; a
    // repeated call while active changes the settings and keeps the progress.
    if (active && active != respawn_active) {
        respawn_counter = 0;
        respawn_allowed = 0;
        respawn_last_tick = int64_t(plat::milliseconds() / 1000);
    }
    respawn_delay = delay;
    respawn_duration = duration;
    respawn_period = period;
    respawn_rate = rate;
    respawn_buyable = buyable;
    respawn_active = active;
    respawn_base = base;
    respawn_proportional = proportional;
}

// The caller's name serves only the debug line, and null is printed as empty text.
void ui_manager::allow_respawn(uint8_t on, const char* caller) {
    respawn_allowed = on;
    if (respawn_debug) log_printf("Allow respawn [%d], called from [%s]", int(on), caller ? caller : "");
}
