#include "ui/manager/option_items.h"

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "ui/text/text_ref.h"
#include "ui/manager/option_set.h"

#include <cmath>
#include <cstdio>
#include <cstring>

option_item::option_item(const char* command, bool needs_restart, bool needs_render_reset)
    : command_name_(command ? command : ""), needs_restart_(needs_restart),
      needs_render_reset_(needs_render_reset) {
    if (*command_name_) command_ = console::instance()->find(command_name_);
}

bool option_item::usable() {
    // Items over the input's tables name no variable.
    if (command_ || !*command_name_) return true;
    if (!told_missing_ && *command_name_) {
        told_missing_ = true;
        log_printf("! [ui] option '%s': no command '%s'", name_.c_str() ? name_.c_str() : "", command_name_);
    }
    return false;
}

void option_item::run(const char* text) const {
    if (command_) console::instance()->execute("%s %s", command_name_, text);
}

void option_item::revert() {
    if (previous_ == index_) return;
    index_ = previous_;
    previous_ = none;
    apply();
}

void option_item::stepped(uint8_t from) {
    previous_ = from;
    changed_ = true;
    if (owner_) owner_->set_modified(true);
}

void option_item::next() {
    if (!command_ || count_ == 0) return;
    const uint8_t from = index_;
    index_ = index_ == none || index_ + 1 >= count_ ? 0 : uint8_t(index_ + 1);
    stepped(from);
}

void option_item::prev() {
    if (!command_ || count_ == 0) return;
    const uint8_t from = index_;
    index_ = index_ == 0 || index_ == none || index_ > count_ ? uint8_t(count_ - 1) : uint8_t(index_ - 1);
    stepped(from);
}

void option_item::select(uint8_t i) {
    if (!command_) return;
    const uint8_t from = index_;
    index_ = i;
    stepped(from);
}

// ---- choices -------------------------------------------------------------------------------------

void option_choice::load() {
    tips_.free();
    if (command_) {
        count_ = uint8_t(command_->fill_tips(tips_));
        char status[cmd_text_size] = {};
        command_->status(status);
        const str_shared now(status);
        for (uint32_t i = 0; i < tips_.size() && i < 255; ++i)
            if (tips_[i].first == now) {
                index_ = uint8_t(i);
                break;
            }
    }
    option_item::load();
}

void option_choice::apply() {
    changed_ = false;
    if (index_ == previous_ || !command_ || index_ >= tips_.size()) return;
    static const char* const video[] = {"r_api", "r_res_hor", "r_res_vert"};
    for (const char* v : video)
        if (std::strcmp(command_name_, v) == 0) {
            console::instance()->execute("r_enable_rapi_change 1");
            console::instance()->execute("r_enable_res_change 1");
            break;
        }
    run(tips_[index_].first.c_str());
}

str_shared option_choice::value() const {
    return index_ < tips_.size() ? tips_[index_].first : str_shared("");
}

choose_value option_choice::caption() const {
    choose_value c(index_ < tips_.size() ? tips_[index_].second : str_shared(""));
    // A string-table key with its pad and campaign variants.
    c.set_small_field(1);
    return c;
}

// ---- sliders -------------------------------------------------------------------------------------

option_slider::option_slider(const char* command, uint8_t steps, bool needs_restart)
    : option_item(command, needs_restart, false) {
    // A command that is no float range cannot be stepped.
    if (command_ && !command_->as_float()) command_ = nullptr;
    count_ = steps;
}

float option_slider::value_at(uint8_t i) const {
    const cmd_float* f = command_ ? const_cast<cmd_base*>(command_)->as_float() : nullptr;
    if (!f || count_ == 0) return 0.0f;
    return (f->max - f->min) / float(count_) * float(i) + f->min;
}

void option_slider::apply() {
    changed_ = false;
    if (index_ == previous_ || !command_) return;
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value_at(index_)));
    run(text);
}

void option_slider::load() {
    changed_ = false;
    const cmd_float* f = command_ ? command_->as_float() : nullptr;
    if (!f || count_ == 0 || !(f->max > f->min)) return;
    const float step = (f->max - f->min) / float(count_);
    // Truncated towards minus infinity; a value past a byte wraps.
    index_ = previous_ = uint8_t(int32_t(std::floor((*f->value - f->min) / step)));
}

str_shared option_slider::value() const {
    const cmd_float* f = command_ ? const_cast<cmd_base*>(command_)->as_float() : nullptr;
    char text[256];
    std::snprintf(text, sizeof text, "%f", f ? double(*f->value) : 0.0);
    return str_shared(text);
}

void option_slider::next() {
    if (!command_) return;
    const uint8_t from = index_;
    index_ = index_ >= count_ ? count_ : uint8_t(index_ + 1);
    stepped(from);
    apply();
}

void option_slider::prev() {
    if (!command_) return;
    const uint8_t from = index_;
    index_ = index_ == 0 ? 0 : index_ > count_ ? count_ : uint8_t(index_ - 1);
    stepped(from);
    apply();
}

option_gamma::option_gamma() : option_slider("r_gamma", 15, false) {}

float option_gamma::value_at(uint8_t i) const {
    const cmd_float* f = command_ ? const_cast<cmd_base*>(command_)->as_float() : nullptr;
    if (!f || count_ == 0) return 0.0f;
    return f->max - (f->max - f->min) / float(count_) * float(i);
}

void option_gamma::load() {
    previous_ = index_;
    changed_ = false;
    const cmd_float* f = command_ ? command_->as_float() : nullptr;
    if (!f || !(f->max > f->min)) return;
    index_ = uint8_t(int32_t(std::floor((f->max - *f->value) / (f->max - f->min) * float(count_))));
}

// ---- presets -------------------------------------------------------------------------------------

void option_preset::run_index() {
    char text[8];
    std::snprintf(text, sizeof text, "%u", unsigned(index_));
    run(text);
    if (reloads_set_ && owner_) owner_->reload_all();
}

void option_preset::next() {
    option_choice::next();
    if (command_ && count_) run_index();
}

void option_preset::prev() {
    option_choice::prev();
    if (command_ && count_) run_index();
}

// ---- bindings ------------------------------------------------------------------------------------

option_key_binding::option_key_binding(const char* action)
    : option_item("bind", false, false), action_(action ? action : "") {}

void option_key_binding::load() {
    bound_key_ = -1;
    key_caption_ = str_shared("");
    if (g_input) {
        const uint32_t id = g_input->action_by_name(action_.c_str() ? action_.c_str() : "");
        uint32_t n = 0;
        const uint32_t* table = g_input->bindings(&n);
        int32_t code = -1;
        for (uint32_t k = 0; id && table && k < n; ++k)
            if (table[k] == id) {
                code = int32_t(k);
                break;
            }
        // The first entry on the pad counts as none: these items show keys.
        if (code >= 256) code = -1;
        const char* name = code >= 0 ? g_input->key_name(uint32_t(code)) : nullptr;
        if (name && *name) {
            bound_key_ = code;
            key_caption_ = key_name_text(uint32_t(code), true);
        }
    }
    if (bound_key_ < 0) key_caption_ = str_shared("$key_not_defined");
    changed_ = false;
}

choose_value option_key_binding::caption() const {
    choose_value c(key_caption_);
    // The key's name is already in the table's code; the missing key's text is a table key.
    c.set_small_field(bound_key_ < 0 ? 1 : 6);
    return c;
}

void option_key_binding::bind_key(const str_shared& key_name) {
    if (!g_input) return;
    const uint32_t key = g_input->key_by_name(key_name.c_str() ? key_name.c_str() : "");
    const uint32_t id = g_input->action_by_name(action_.c_str() ? action_.c_str() : "");
    if (!id) return;
    g_input->unbind_action(id, true);
    g_input->bind(key, id);
    load();
    changed_ = true;
    if (owner_) owner_->set_modified(true);
}

option_pad_button::option_pad_button(const char* button)
    : option_item("", false, false), button_(button ? button : "") {}

void option_pad_button::load() {
    const char* name = button_.c_str() ? button_.c_str() : "";
    action_caption_ = str_shared("$key_not_defined");
    if (!g_input) return;
    struct swap {
        const char *a, *b;
    };
    auto traded = [&](const swap& s) {
        if (std::strcmp(name, s.a) == 0) return s.b;
        if (std::strcmp(name, s.b) == 0) return s.a;
        return name;
    };
    if (g_input->sticks_swapped()) name = traded({"x_left_thumb", "x_right_thumb"});
    if (!g_input->triggers_not_swapped()) {
        const char* n = traded({"x_right_shoulder", "x_right_trigger"});
        name = n != name ? n : traded({"x_left_shoulder", "x_left_trigger"});
    }
    const uint32_t code = g_input->key_by_name(name);
    uint32_t n = 0;
    const uint32_t* table = g_input->bindings(&n);
    const uint32_t id = table && code && code < n ? table[code] : 0;
    const char* action = id ? g_input->action_name(id) : nullptr;
    if (!action || !*action) return;
    char key[260];
    const int written = std::snprintf(key, sizeof key, "$gp_%s", action);
    // A cut key would name another text: none is shown instead.
    if (written > 0 && size_t(written) < sizeof key) action_caption_ = str_shared(key);
}

choose_value option_pad_button::caption() const {
    choose_value c(action_caption_);
    c.set_small_field(2);
    return c;
}
