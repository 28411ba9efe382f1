#include "ui/manager/ui_manager.h"

#include "core/log/log.h"

#include <cstdio>

#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"
#include "core/seams/seam.h"

#include "core/console/cmd_base.h"
#include "engine/shell/cengine.h"
#include "platform/window/window.h"
#include "ui/menus/ui_menu.h"

namespace {
ui_manager* g_ui = nullptr;
}

subtitle_manager* g_subtitles = nullptr;

namespace {
ORVEL_SEAM(ui_manager::class_records, installed_level_classes, "ui_manager.level_classes");
} // namespace

ui_manager::class_records* ui_manager::install_level_classes(class_records* r) {
    class_records* was = installed_level_classes.load();
    installed_level_classes.store(r);
    return was;
}
uint8_t ui_manager::show_user_nickname = 0;

ui_manager::ui_manager() {
    const plat::window::keyboard_settings k = plat::window::keyboard_repeat_settings();
    key_repeat_delay_ = repeat_delay_ms(k.delay);
    key_repeat_interval_ = repeat_interval_ms(k.speed);
    double_click_time_ = plat::window::double_click_ms();
    // Once per process, on the first construction.
    static cmd_on_off* nickname = nullptr;
    if (!nickname) nickname = new cmd_on_off("show_user_nickname", &show_user_nickname, cmd_var);
}

// At exit nothing is closed: the engine's pause stack and the console go with the process.
ui_manager::~ui_manager() {
    current_menu_ = nullptr;
    for (uint32_t i = 0; i < menus_.size(); ++i)
        delete menus_[i];
}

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

void ui_manager::open_menu(const str_shared& name) {
    if (ui_menu* m = find_menu(name)) m->activate(current_menu_);
}

void ui_manager::hide_all() {
    while (ui_menu* m = current_menu_) {
        m->deactivate(true);
        // A menu that is not linked (made current from outside) must not hold the loop.
        if (current_menu_ == m) current_menu_ = m->parent;
    }
}

void ui_manager::reset() {
    hide_all();
}

void ui_manager::load() {
    hide_all();
    set_current_menu(nullptr);
}

void ui_manager::show_notification(const str_shared& text) {
    notification_ = text;
    notification_shown_ms_ = g_engine.timer.real_ms;
}

void ui_manager::link_menu(ui_menu* m) {
    if (current_menu_) current_menu_->child = m;
    m->parent = current_menu_;
    set_current_menu(m);
}

void ui_manager::unlink_menu(ui_menu* m) {
    set_current_menu(m->parent);
    if (m->parent) m->parent->child = nullptr;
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

uint32_t ui_manager::level_key(uint32_t class_index, uint32_t sub_index) {
    class_records* classes = installed_level_classes.load();
    if (sub_index >= 8 || !classes) return 0xFFFFFFFFu;
    if (class_index >= classes->class_count()) return 0xFFFFFFFFu;
    const uint32_t* keys = classes->class_record(class_index);
    return keys ? keys[sub_index] : 0xFFFFFFFFu;
}

ui_manager* ui_manager::instance() {
    if (!g_ui) g_ui = new ui_manager;
    return g_ui;
}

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
    box_done_ = done;
    box_user_ = user;
}

void ui_manager::message_box_close(uint8_t button) {
    if (!box_open_) return;
    if (box_answer_) *box_answer_ = button;
    box_answer_ = nullptr;
    box_open_ = false;
    void (*done)(void*, uint32_t) = box_done_;
    void* user = box_user_;
    box_done_ = nullptr;
    box_user_ = nullptr;
    // The first button confirms: the others close the box and leave things as they were.
    if (done && button == 0) done(user, button);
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

subtitle_manager::subtitle_manager() {
    static const char* const names[font_count] = {"regular", "regular", "symbols",   "menu",
                                                  "menu",    "map",     "typewriter"};
    if (installed_font_source)
        for (uint32_t i = 0; i < font_count; ++i)
            fonts_[i] = installed_font_source(names[i]);
    apply_font_colours();
    apply_symbol_size();
}

subtitle_manager::~subtitle_manager() {
    numbers_.free();
}

void subtitle_manager::reset() {
    // The drawing side reads the list under the same lock; the numbers are in the old table's code.
    lock_guard<spin_lock> g(lock_);
    numbers_.free();
}

void subtitle_manager::clear_hint() {
    lock_guard<spin_lock> g(lock_);
}

str_shared subtitle_manager::number_text(int32_t number) {
    lock_guard<spin_lock> g(lock_);
    number_entry* at = numbers_.lower_bound(number);
    if (at != numbers_.end() && at->key == number) return at->text;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    uint16_t wide[16];
    uint32_t n = 0;
    for (; digits[n]; ++n)
        wide[n] = uint8_t(digits[n]);
    wide[n] = 0;
    const str_shared text = encode_text(nullptr, wide);
    numbers_.insert(uint64_t(at - numbers_.begin()), number_entry{number, text});
    return text;
}

void subtitle_manager::apply_font_colours() {
    const uint32_t colours[4] = {subtitle_colour, hint_colour, symbol_colour, symbol_text_colour};
    for (uint32_t i = 0; i < 4; ++i)
        if (fonts_[i]) fonts_[i]->set_colour(colours[i]);
}

void subtitle_manager::apply_symbol_size() {
    if (fonts_[2]) fonts_[2]->set_size(symbol_size);
}

bool ui_manager::add_handler(const str_shared& name, ui_handler_fn fn, void* user) {
    for (ui_handler_entry& e : handlers_)
        if (e.name == name) {
            e.fn = fn, e.user = user;
            return true;
        }
    return handlers_.push_back(ui_handler_entry{name, fn, user}) != nullptr;
}

const ui_handler_entry* ui_manager::find_handler(const str_shared& name) const {
    for (const ui_handler_entry& e : handlers_)
        if (e.name == name) return &e;
    return nullptr;
}

void ui_manager::set_color_scheme(uint8_t index, const uint32_t (&colors)[5]) {
    if (index >= color_scheme_count) return;
    for (int i = 0; i < 5; ++i)
        schemes_[index][i] = colors[i];
    scheme_set_[index] = true;
}

bool ui_manager::add_option_item(const str_shared& name, ui_option_item* item) {
    return options_.push_back(option_entry{name, item}) != nullptr;
}

ui_option_item* ui_manager::find_option_item(const str_shared& name) const {
    for (const option_entry& e : options_)
        if (e.name == name) return e.item;
    return nullptr;
}

bool ui_manager::add_draw_callback(const str_shared& name, draw_item_fn fn, void* user) {
    for (draw_entry& e : drawers_)
        if (e.name == name) {
            e.fn = fn, e.user = user;
            return true;
        }
    return drawers_.push_back(draw_entry{name, fn, user}) != nullptr;
}

bool ui_manager::draw_callback(const str_shared& name, ui_control* list, float fade, uint32_t index) const {
    for (const draw_entry& e : drawers_)
        if (e.name == name && e.fn) {
            e.fn(e.user, list, fade, index);
            return true;
        }
    return false;
}

void ui_manager::allow_respawn(uint8_t on, const char* caller) {
    respawn_allowed = on;
    if (respawn_debug) log_printf("Allow respawn [%d], called from [%s]", int(on), caller ? caller : "");
}
