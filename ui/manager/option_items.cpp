/*
 * Turns rows of the options menus into settings and back. An item keeps a byte index into its
 * choices; load takes it from a console variable, the input tables, the sound or engine languages,
 * or the multiplayer lobby. The step methods move index_ and leave the old one in previous_
 * through stepped, and apply writes the setting out. List choices wait for apply, while sliders
 * and presets write with each step and key bindings write when bound. Several apply and revert
 * methods compare index_ with previous_, so the order in which the two are set matters.
 */
#include "ui/manager/option_items.h"

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/xbox_state.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_table_records.h"
#include "ui/manager/ui_manager.h"
#include "sound/manager/sound_manager.h"
#include "ui/text/text_ref.h"
#include "ui/manager/option_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A null command becomes the empty text, which marks an item without a console variable. Just the
// pointer is kept, so the caller's text has to live as long as the item.
option_item::option_item(const char* command, bool needs_restart, bool needs_render_reset)
    : command_name_(command ? command : ""), needs_restart_(needs_restart),
      needs_render_reset_(needs_render_reset) {
    if (*command_name_) command_ = console::instance()->find(command_name_);
}

// An item is refused when it names a command but has no command_, which also covers a slider whose
// command is no float range. told_missing_ limits the log to one line per item.
bool option_item::usable() {
    // Items over the input's tables name no variable.
    if (command_ || !*command_name_) return true;
    if (!told_missing_ && *command_name_) {
        told_missing_ = true;
        log_printf("! [ui] option '%s': no command '%s'", name_.c_str() ? name_.c_str() : "", command_name_);
    }
    return false;
}

// Writes by executing "name value" as a console line, for example "r_gamma 1.000000", instead of
// touching the variable directly.
void option_item::run(const char* text) const {
    if (command_) console::instance()->execute("%s %s", command_name_, text);
}

void option_item::revert() {
    if (previous_ == index_) return;
    index_ = previous_;
    // previous_ has to differ from the restored index before apply runs: the apply of choices and
    // sliders returns early when the two are equal, and the old value would not be written.
    previous_ = none;
    apply();
}

// Callers must save the index before they move it and pass it here, as it is what revert goes back
// to. The owning set learns of the change at once.
void option_item::stepped(uint8_t from) {
    previous_ = from;
    changed_ = true;
    if (owner_) owner_->set_modified(true);
}

void option_item::next() {
    if (!steps() || count_ == 0) return;
    const uint8_t from = index_;
    // With three choices the index runs 0, 1, 2, 0. An index of none, or one past the end, also
    // starts again at 0.
    index_ = index_ == none || index_ + 1 >= count_ ? 0 : uint8_t(index_ + 1);
    stepped(from);
}

void option_item::prev() {
    if (!steps() || count_ == 0) return;
    const uint8_t from = index_;
    // The mirror of next: from 0, from none and from beyond count_ it goes to the last choice, so
    // three choices run 0, 2, 1, 0.
    index_ = index_ == 0 || index_ == none || index_ > count_ ? uint8_t(count_ - 1) : uint8_t(index_ - 1);
    stepped(from);
}

// The index is not checked against count_. For a list choice, one past the tips gives an empty
// value and caption, and apply skips it.
void option_item::select(uint8_t i) {
    if (!steps()) return;
    const uint8_t from = index_;
    index_ = i;
    stepped(from);
}

// ---- choices -------------------------------------------------------------------------------------

void option_choice::load() {
    // Each tip is a pair: first is the text the command accepts and reports as its status, second
    // is what the menu shows.
    tips_.free();
    if (command_) {
        count_ = uint8_t(command_->fill_tips(tips_));
        char status[cmd_text_size] = {};
        command_->status(status);
        const str_shared now(status);
        // The search stops at 255 entries because the index is a byte. When no tip equals the
        // status, index_ stays as it was.
        for (uint32_t i = 0; i < tips_.size() && i < 255; ++i)
            if (tips_[i].first == now) {
                index_ = uint8_t(i);
                break;
            }
    }
    option_item::load();
}

// Writes a moved index that names a tip; otherwise it just clears changed_.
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
    // This counts intervals, not positions: a slider of 15 steps has the 16 positions 0 to 15.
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
    // An empty or reversed range leaves the index alone and keeps a zero step out of the division
    // below.
    if (!f || count_ == 0 || !(f->max > f->min)) return;
    // From 0 to 1 with count_ 4 the step is 0.25, and a variable at 0.6 lands on floor(2.4) = 2,
    // although value_at(2) is 0.5. Loading writes nothing, so the variable keeps its 0.6.
    const float step = (f->max - f->min) / float(count_);
    // Truncated towards minus infinity; a value past a byte wraps.
    index_ = previous_ = uint8_t(int32_t(std::floor((*f->value - f->min) / step)));
}

// Reads the variable itself, not value_at(index_), so a setting between two positions is reported
// as it is, to six decimals.
str_shared option_slider::value() const {
    const cmd_float* f = command_ ? const_cast<cmd_base*>(command_)->as_float() : nullptr;
    char text[256];
    std::snprintf(text, sizeof text, "%f", f ? double(*f->value) : 0.0);
    return str_shared(text);
}

// Stops at the end instead of wrapping, and writes at once. stepped must come before apply, which
// compares index_ with the previous_ recorded there: at the end stop both are equal and no command
// runs.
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
    // load can leave an index above count_ when the variable lies beyond its range. Such an index
    // is first pulled back to the end: with count_ 4, 6 goes to 4 and then to 3.
    index_ = index_ == 0 ? 0 : index_ > count_ ? count_ : uint8_t(index_ - 1);
    stepped(from);
    apply();
}

option_gamma::option_gamma() : option_slider("r_gamma", 15, false) {}

// Runs the range backwards: position 0 is the maximum and position count_ the minimum. load has to
// use the same direction.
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
    // The inverse of value_at, rounded down: from 0.5 to 1.5 with 15 steps, a value of 1.0 gives
    // floor(7.5) = 7, which value_at turns into about 1.033.
    index_ = uint8_t(int32_t(std::floor((f->max - *f->value) / (f->max - f->min) * float(count_))));
}

// ---- presets -------------------------------------------------------------------------------------

void option_preset::run_index() {
    // A preset's command receives the position number, not the tip's text: index 2 runs "name 2".
    // Eight characters hold any byte value with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%u", unsigned(index_));
    run(text);
}

// Moves like a list choice, then sends the new position without waiting for apply. With no command
// or no choices nothing is sent.
void option_preset::next() {
    option_choice::next();
    if (command_ && count_) run_index();
}

void option_preset::prev() {
    option_choice::prev();
    if (command_ && count_) run_index();
}

void option_sens_preset::reload_set() {
    if (!owner_) return;
    // The preset's own step is reloaded too: it shows what its variable now holds.
    ui_chain_hold hold(ui_manager::existing());
    // hold is a local so that it spans the whole reload and ends on return.
    owner_->reload_all();
}

// The reload has to follow the write made by option_preset::next, because items load their
// positions from what the variables hold at that moment.
void option_sens_preset::next() {
    option_preset::next();
    if (command_ && count_) reload_set();
}

void option_sens_preset::prev() {
    option_preset::prev();
    if (command_ && count_) reload_set();
}

// ---- bindings ------------------------------------------------------------------------------------

option_key_binding::option_key_binding(const char* action)
    : option_item("bind", false, false), action_(action ? action : "") {}

void option_key_binding::load() {
    // Starting out unbound means that a missing input, an unknown action, a pad-only binding and a
    // key without a name all end in the "not defined" caption.
    bound_key_ = -1;
    key_caption_ = str_shared("");
    if (g_input) {
        const uint32_t id = g_input->action_by_name(action_.c_str() ? action_.c_str() : "");
        uint32_t n = 0;
        const uint32_t* table = g_input->bindings(&n);
        int32_t code = -1;
        // The table is indexed by key code and holds action ids, with id 0 taken as no action.
        // Scanning upwards finds the lowest code, so a code of 256 or more is reached only when no
        // key below it has the action.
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

// Changes the input's bindings directly instead of waiting for apply. An unknown action returns
// before anything is unbound.
void option_key_binding::bind_key(const str_shared& key_name) {
    if (!g_input) return;
    const uint32_t key = g_input->key_by_name(key_name.c_str() ? key_name.c_str() : "");
    const uint32_t id = g_input->action_by_name(action_.c_str() ? action_.c_str() : "");
    if (!id) return;
    // Unbinding comes first because load shows the lowest code that holds the action: an old key
    // 17 left in the table would hide a new key 30.
    g_input->unbind_action(id, true);
    g_input->bind(key, id);
    load();
    // load clears changed_, so the flag can be raised only after it.
    changed_ = true;
    if (owner_) owner_->set_modified(true);
}

option_pad_button::option_pad_button(const char* button)
    : option_item("", false, false), button_(button ? button : "") {}

// Shows what a pad button does at present: its name is first translated by the stick and trigger
// swaps, then turned into a key code, an action id and at last a string-table key.
void option_pad_button::load() {
    const char* name = button_.c_str() ? button_.c_str() : "";
    action_caption_ = str_shared("$key_not_defined");
    if (!g_input) return;
    struct swap {
        const char *a, *b;
    };
    // Answers the partner of name within the pair, or the very pointer name when the pair does not
    // hold it. The comparison of n with name below relies on that identity to decide whether the
    // left pair is still to be tried.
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
    // Code 0 counts as no key and id 0 as no action; both leave the "not defined" caption in
    // place.
    const uint32_t id = table && code && code < n ? table[code] : 0;
    const char* action = id ? g_input->action_name(id) : nullptr;
    if (!action || !*action) return;
    char key[260];
    // An action called "jump" gives the key "$gp_jump".
    const int written = std::snprintf(key, sizeof key, "$gp_%s", action);
    // A cut key would name another text: none is shown instead.
    if (written > 0 && size_t(written) < sizeof key) action_caption_ = str_shared(key);
}

choose_value option_pad_button::caption() const {
    choose_value c(action_caption_);
    c.set_small_field(2);
    return c;
}

// ---- resolution ----------------------------------------------------------------------------------

namespace {

// The status text of a command, "" without one.
str_shared status_text(const cmd_base* c) {
    char status[cmd_text_size] = {};
    if (c) c->status(status);
    return str_shared(status);
}

// Splits "<width>X<height>"; false for a text without its "X".
bool split_size(const str_shared& value, str_shared& width, str_shared& height) {
    // "1920X1080" gives "1920" and "1080". The separator is the upper-case X alone, and on false
    // both outputs are left untouched.
    const char* text = value.c_str() ? value.c_str() : "";
    const char* x = std::strchr(text, 'X');
    if (!x) return false;
    width = str_shared(std::string(text, size_t(x - text)).c_str());
    height = str_shared(x + 1);
    return true;
}

int32_t decimal(const str_shared& s) {
    // Reads the leading digits and ignores what follows them; a null text or one that does not
    // begin with a number gives 0.
    return s.c_str() ? int32_t(std::strtol(s.c_str(), nullptr, 10)) : 0;
}

// The nearest of the sorted values to want; ties keep the smaller one, none gives 0.
int32_t nearest(u_vector<int32_t>& values, int32_t want) {
    // Sorting happens in the caller's list. With 1280, 1600 and 1920 and a want of 1760, both 1600
    // and 1920 are 160 away, and the strict comparison below keeps 1600.
    std::sort(values.begin(), values.end());
    int32_t best = 0;
    int64_t best_distance = INT64_MAX;
    for (int32_t v : values) {
        // The distance is taken in 64 bits, since the difference of two 32-bit values can overflow
        // 32 bits.
        const int64_t d = v > want ? int64_t(v) - want : int64_t(want) - v;
        if (d < best_distance) {
            best = v;
            best_distance = d;
        }
        if (d == 0) break;
    }
    return best;
}

} // namespace

// The base class works on the command that lists the sizes. The width and height commands are
// looked up separately, and either may be absent.
option_resolution::option_resolution(const char* list, const char* horizontal, const char* vertical)
    : option_choice(list, false, true) {
    console* c = console::instance();
    horizontal_ = c->find(horizontal);
    vertical_ = c->find(vertical);
    // Both sizes are written by this item.
    if (horizontal_) horizontal_->flags |= cmd_module_flag;
    if (vertical_) vertical_->flags |= cmd_module_flag;
}

// Selects the offered size nearest to the one set, width first. With 1280X720, 1920X1080 and
// 1920X1200 offered and 1900 by 1100 set, the width becomes 1920, and of its heights 1080 is 20
// away and 1200 is 100. If the combined text equals no tip, the index from option_choice::load
// stays.
void option_resolution::load() {
    option_choice::load();
    if (!command_) return;
    const int32_t want_w = decimal(status_text(horizontal_)), want_h = decimal(status_text(vertical_));
    tips_.free();
    command_->fill_tips(tips_);
    u_vector<int32_t> widths;
    for (const str_pair& t : tips_) {
        str_shared w, h;
        // A tip without its "X" names no size.
        if (split_size(t.first, w, h)) widths.push_back(decimal(w));
    }
    char width_text[16];
    std::snprintf(width_text, sizeof width_text, "%d", int(nearest(widths, want_w)));
    const str_shared width(width_text);
    u_vector<int32_t> heights;
    for (const str_pair& t : tips_) {
        str_shared w, h;
        // Widths are compared as text against a plain decimal number, so a tip written with a
        // leading zero would not match.
        if (split_size(t.first, w, h) && w == width) heights.push_back(decimal(h));
    }
    char size[48];
    std::snprintf(size, sizeof size, "%sX%d", width_text, int(nearest(heights, want_h)));
    const str_shared chosen(size);
    for (uint32_t i = 0; i < tips_.size() && i < 255; ++i)
        if (tips_[i].first == chosen) {
            index_ = uint8_t(i);
            break;
        }
    // Makes the loaded size the starting point, so that apply writes nothing until the index
    // moves.
    previous_ = index_;
}

void option_resolution::apply() {
    const bool moved = index_ != previous_;
    option_choice::apply();
    if (!moved || !command_) return;
    // The base class has just run the list command, so the tips are read anew and index_ is
    // checked against the fresh list before the sizes are written.
    tips_.free();
    command_->fill_tips(tips_);
    str_shared w, h;
    if (index_ >= tips_.size() || !split_size(tips_[index_].first, w, h)) return;
    console* c = console::instance();
    c->execute("r_enable_res_change 1");
    if (horizontal_) c->execute("%s %s", horizontal_->name, w.c_str());
    if (vertical_) c->execute("%s %s", vertical_->name, h.c_str());
}

// load overwrites previous_ and sets both indices to the size in force, so the old index is saved
// first. apply then writes it only if it differs from that size.
void option_resolution::revert() {
    const uint8_t was = previous_;
    load();
    index_ = was;
    apply();
}

choose_value option_resolution::caption() const {
    if (tips_.empty() || index_ >= tips_.size()) return choose_value();
    // The size's text goes through the font's glyph names.
    choose_value c(tips_[index_].second);
    c.set_small_field(4);
    return c;
}

// ---- tessellation --------------------------------------------------------------------------------

option_tessellation::option_tessellation() : option_item("", true, true) {
    index_ = previous_ = 1;
    count_ = 2;
}

// Position 0 is off and 1 is on. The command is sent without comparing previous_, so applying an
// unchanged choice sends it again.
void option_tessellation::apply() {
    if (index_ == 0) console::instance()->execute("r_dx11_tess 0");
    if (index_ == 1) console::instance()->execute("r_dx11_tess 1");
    changed_ = false;
}

void option_tessellation::load() {
    previous_ = index_;
    changed_ = false;
    const cmd_base* tess = console::instance()->find("r_dx11_tess");
    if (!tess) return;
    // The status is read as a number: "1" shows as on, "0" as off.
    index_ = decimal(status_text(tess)) != 0 ? 1 : 0;
}

// Unlike option_item::revert this leaves previous_ equal to index_, which works because this
// item's apply does not compare them. A second revert in a row does nothing.
void option_tessellation::revert() {
    if (previous_ == index_) return;
    index_ = previous_;
    apply();
}

void option_tessellation::next() {
    const uint8_t from = index_;
    index_ = index_ == 0 ? 1 : 0;
    stepped(from);
}

void option_tessellation::prev() {
    const uint8_t from = index_;
    index_ = index_ == 0 ? 1 : uint8_t(index_ - 1);
    stepped(from);
}

str_shared option_tessellation::value() const {
    return str_shared(index_ == 0 ? "$off" : index_ == 1 ? "$on" : "");
}

choose_value option_tessellation::caption() const {
    choose_value c(value());
    c.set_small_field(0);
    return c;
}

// ---- difficulty ----------------------------------------------------------------------------------

option_difficulty::option_difficulty() : option_choice("g_game_difficulty", false, false) {}

// Offers two neighbouring tips of the variable, 1 and 2, or 4 and 5 in vorlan mode, and fewer when
// the list is shorter. index_ counts within this pair, so 0 means tip 1 or tip 4.
void option_difficulty::build_choices(u_vector<str_pair>& out) const {
    out.free();
    if (!command_) return;
    u_vector<str_pair> all;
    command_->fill_tips(all);
    const uint32_t first = g_game && g_game->vorlan_mode() ? 4 : 1;
    for (uint32_t i = first; i < first + 2 && i < all.size(); ++i)
        out.push_back(all[i]);
}

void option_difficulty::load() {
    if (!g_game || !command_) return;
    build_choices(tips_);
    const str_shared now = status_text(command_);
    for (uint32_t i = 0; i < tips_.size(); ++i)
        if (tips_[i].first == now) {
            index_ = uint8_t(i);
            break;
        }
    if (index_ == none && !tips_.empty()) {
        // Nothing chosen yet: the easier of the two offered is the game's from now on.
        index_ = 0;
        run(tips_[0].first.c_str());
    }
    count_ = 2;
    previous_ = index_;
}

// The pair is built again for each call, so the answer follows a change of mode made since the
// last load.
str_shared option_difficulty::value() const {
    u_vector<str_pair> choices;
    build_choices(choices);
    return index_ < choices.size() ? choices[index_].first : str_shared("");
}

choose_value option_difficulty::caption() const {
    u_vector<str_pair> choices;
    build_choices(choices);
    choose_value c(index_ < choices.size() ? choices[index_].second : str_shared(""));
    c.set_small_field(0);
    return c;
}

// ---- aim mode ------------------------------------------------------------------------------------

option_aim_mode::option_aim_mode(const char* command) : option_choice(command, false, false) {
    // The tips are filled once here because load, unlike option_choice::load, does not refill
    // them.
    if (command_) count_ = uint8_t(std::min<uint32_t>(command_->fill_tips(tips_), 255));
}

void option_aim_mode::load() {
    changed_ = false;
    if (!command_) return;
    const str_shared now = status_text(command_);
    // Only the exact status "on" selects 1; another text or an empty one selects 0.
    index_ = now.c_str() && std::strcmp(now.c_str(), "on") == 0 ? 1 : 0;
}

str_shared option_aim_mode::value() const {
    return str_shared(index_ != 0 ? "toggle_aim_on" : "toggle_aim_off");
}

choose_value option_aim_mode::caption() const {
    choose_value c(value());
    c.set_small_field(0);
    return c;
}

// ---- languages -----------------------------------------------------------------------------------

namespace {

// A language "eng" becomes the string-table key "$eng". A name too long for the buffer gives an
// empty caption, as a cut key could name another text.
choose_value language_caption(const str_shared& language) {
    char key[96];
    const int n = std::snprintf(key, sizeof key, "$%s", language.c_str() ? language.c_str() : "");
    choose_value c(str_shared(n > 0 && size_t(n) < sizeof key ? key : ""));
    c.set_small_field(0);
    return c;
}

} // namespace

option_voice_language::option_voice_language() : option_item("lang_sound", false, false) {}

// An index past the list, or no sound at all, gives an empty text, which apply takes as nothing to
// do.
str_shared option_voice_language::entry(uint8_t i) const {
    const u_vector<str_shared>* list = g_sound ? g_sound->languages() : nullptr;
    return list && i < list->size() ? (*list)[i] : str_shared("");
}

void option_voice_language::load() {
    if (g_sound) {
        const str_shared now = *g_sound->language();
        const u_vector<str_shared>& list = *g_sound->languages();
        for (uint32_t i = 0; i < list.size() && i < 255; ++i)
            if (list[i] == now) {
                index_ = uint8_t(i);
                break;
            }
        count_ = uint8_t(std::min<uint32_t>(list.size(), 255));
    }
    previous_ = index_;
    changed_ = false;
}

void option_voice_language::apply() {
    changed_ = false;
    const str_shared language = entry(index_);
    if (!g_sound || !language.c_str() || !*language.c_str()) return;
    g_sound->set_language(language.c_str());
    g_sound->apply_language();
}

str_shared option_voice_language::value() const {
    return entry(index_);
}

choose_value option_voice_language::caption() const {
    return language_caption(entry(index_));
}

// The engine's language switch needs no variable of its own.
option_text_language::option_text_language() : option_item("", false, false) {}

str_shared option_text_language::entry(uint8_t i) const {
    const std::vector<std::string>& list = g_engine.enabled_languages;
    return i < list.size() ? str_shared(list[i].c_str()) : str_shared("");
}

void option_text_language::load() {
    const std::vector<std::string>& list = g_engine.enabled_languages;
    for (uint32_t i = 0; i < list.size() && i < 255; ++i)
        if (list[i] == g_engine.language) {
            index_ = uint8_t(i);
            break;
        }
    count_ = uint8_t(std::min<size_t>(list.size(), 255));
    previous_ = index_;
    changed_ = false;
}

// While a game runs the choice just waits in pending_ for apply_now; in other states the engine
// switches here.
void option_text_language::apply() {
    pending_ = entry(index_);
    if (g_engine.state.load() != engine_state_running && pending_.c_str() && *pending_.c_str())
        g_engine.set_text_language(pending_.c_str());
    changed_ = false;
}

// In a running game apply must have been called first, since this uses the pending_ it stored.
// Clearing pending_ afterwards makes a second call do nothing, and speech keeps its language on
// this path.
void option_text_language::apply_now() {
    if (g_engine.state.load() == engine_state_running) {
        if (pending_.c_str() && *pending_.c_str() && g_engine.language != pending_.c_str())
            g_engine.set_text_language(pending_.c_str());
        pending_ = str_shared("");
        return;
    }
    // Speech follows the text language chosen outside a game.
    const str_shared chosen = entry(index_);
    if (g_sound && chosen.c_str() && *chosen.c_str() && !(*g_sound->language() == chosen)) {
        g_sound->set_language(chosen.c_str());
        g_sound->apply_language();
    }
}

str_shared option_text_language::value() const {
    return entry(index_);
}

choose_value option_text_language::caption() const {
    // The new table's texts are not there yet.
    if (g_engine.language_changed) return cached_caption_;
    // The copy is what later calls answer while language_changed is set.
    cached_caption_ = language_caption(entry(index_));
    return cached_caption_;
}

// ---- the multiplayer lobby -----------------------------------------------------------------------

namespace {

// The game type's names by type; 3 and 6 are never offered.
const char* const net_type_names[option_net_game_type::type_count] = {
    "$any", "$deathmatch", "$team_deathmatch", "", "$siege", "$capture_point", ""};

bool offered_map(const map_info& m) {
    static const str_shared noname("noname");
    return !m.map_name.empty() && m.map_name != noname;
}

// A lobby over the current game. The selected type lives in g_xbox when that exists, and own_type_
// stands in for it otherwise; without a game there are no maps.
class game_lobby final : public net_lobby {
  public:
    const u_vector<map_info>* maps() const override { return g_game ? &g_game->map_list() : nullptr; }
    uint8_t selected_type() const override { return g_xbox ? g_xbox->net_game_type : own_type_; }
    void set_selected_type(uint8_t type) override {
        if (g_xbox)
            g_xbox->net_game_type = type;
        else
            own_type_ = type;
    }
    bool has_text(const str_shared& key) const override {
        text_ref ref(key);
        return !resolve_text_ref(ref, false).empty();
    }

  private:
    uint8_t own_type_ = 0;
};

} // namespace

// Creates one lobby on the first call and hands out the same one afterwards, so its users share
// the selected type.
net_lobby& net_lobby_current() {
    static game_lobby lobby;
    return lobby;
}

// For type 0 this counts maps whose mode is 0, not the maps of "any", so callers test for 0 before
// asking. The zero for 3 and 6 is what makes stepping pass over them.
uint32_t net_lobby::map_count(uint8_t type) const {
    if (type == 3 || type == 6) return 0;
    const u_vector<map_info>* list = maps();
    uint32_t n = 0;
    if (list)
        for (const map_info& m : *list)
            n += m.mp_mode == type && offered_map(m);
    return n;
}

option_net_game_type::option_net_game_type(flavour f, net_lobby* lobby)
    : option_item(nullptr, false, false), lobby_(lobby), flavour_(f) {
    count_ = type_count;
    previous_ = 0;
    index_ = f == create ? 4 : 0;
    // this-> is needed because the parameter named lobby hides the method. Storing the type here
    // keeps the lobby in line with index_ from the start.
    if (f == create) this->lobby().set_selected_type(4);
}

void option_net_game_type::load() {
    index_ = lobby().selected_type();
    if (index_ >= type_count) index_ = 0;
    // A stored type that has no maps moves forward to one that has, or to 0.
    if (index_ != 0 && lobby().map_count(index_) == 0) step(true);
    previous_ = index_;
    changed_ = false;
}

// Passes over types without maps and stores the result in the lobby: going forward from 2, type 3
// is skipped and 4 is taken if it has maps.
void option_net_game_type::step(bool forward) {
    // At most one round: with no maps at all the steps end on "any".
    for (uint32_t i = 0; i < type_count; ++i) {
        forward ? option_item::next() : option_item::prev();
        if (index_ == 0 || lobby().map_count(index_)) break;
    }
    // A created game needs a definite type, so the stop at 0 is left again: forward from 5 the
    // steps pass 6 and 0 and reach 1 if it has maps. With no maps this second round comes back to
    // 0.
    if (flavour_ == create && index_ == 0) {
        for (uint32_t i = 0; i < type_count; ++i) {
            forward ? option_item::next() : option_item::prev();
            if (index_ == 0 || lobby().map_count(index_)) break;
        }
    }
    lobby().set_selected_type(index_);
}

void option_net_game_type::next() {
    step(true);
}

void option_net_game_type::prev() {
    step(false);
}

str_shared option_net_game_type::value() const {
    return str_shared(index_ < type_count ? net_type_names[index_] : "");
}

choose_value option_net_game_type::caption() const {
    // A 0 in the lobby is replaced by 4 when a creating item is drawn, both there and in index_.
    // That is why this const method needs a const_cast.
    if (flavour_ == create && lobby().selected_type() == 0) {
        lobby().set_selected_type(4);
        const_cast<option_net_game_type*>(this)->index_ = 4;
    }
    return choose_value(value());
}

option_net_game_rules::option_net_game_rules() : option_item(nullptr, false, false) {
    count_ = 4;
    index_ = previous_ = 0;
}

option_net_game_maps::option_net_game_maps(bool for_joining, net_lobby* lobby)
    : option_item(nullptr, false, false), lobby_(lobby), joining_(for_joining) {
    count_ = 4;
    index_ = previous_ = 0;
}

option_net_game_maps::~option_net_game_maps() {
    clear();
    maps_.free();
}

// maps_ owns its entries through raw pointers, so each must be deleted before the list is emptied.
// Pointers handed out by map_at end here, which also happens when load meets a new type.
void option_net_game_maps::clear() {
    for (map_info* m : maps_)
        delete m;
    maps_.clear();
}

const map_info* option_net_game_maps::map_at(uint32_t i) const {
    return i < maps_.size() ? maps_[i] : nullptr;
}

void option_net_game_maps::load() {
    changed_ = false;
    const uint8_t type = lobby().selected_type();
    // The same type keeps both the list and the chosen map. Changes to the lobby's own map list
    // are therefore not picked up until another type is selected.
    if (type == remembered_type_) return;
    clear();
    remembered_type_ = type;
    const auto append = [this](const map_info& from) {
        map_info* m = new map_info;
        m->mp_mode = from.mp_mode;
        m->map_name = from.map_name;
        m->name = from.name;
        m->caption = from.caption;
        m->max_players = from.max_players;
        m->opt_players = from.opt_players;
        m->press_any_key = from.press_any_key;
        // When the list cannot grow nothing else holds the copy, so it is freed on the spot.
        if (!maps_.push_back(m)) delete m;
    };
    // For joining, index 0 is the "any" entry and real maps start at 1.
    if (joining_) {
        map_info any;
        any.map_name = any.name = str_shared("any");
        any.caption = str_shared("$any");
        append(any);
    }
    if (const u_vector<map_info>* list = lobby().maps())
        for (const map_info& m : *list) {
            // Type 0 accepts maps of each non-zero mode; another type accepts its own mode only.
            if (!(m.mp_mode == type || (type == 0 && m.mp_mode != 0))) continue;
            if (!offered_map(m) || m.name.empty() || !lobby().has_text(m.caption)) continue;
            bool listed = false;
            for (const map_info* have : maps_)
                listed = listed || have->map_name == m.map_name;
            // A map can occur under several modes, so type 0 would list it repeatedly. The first
            // entry met with a given map_name is kept: one found under mode 1 and later under 4
            // appears once, with mode 1.
            if (!listed) append(m);
        }
    count_ = uint8_t(maps_.size());
    index_ = previous_ = 0;
}

str_shared option_net_game_maps::value() const {
    return index_ < maps_.size() ? maps_[index_]->name : str_shared("");
}

choose_value option_net_game_maps::caption() const {
    return index_ < maps_.size() ? choose_value(maps_[index_]->caption) : choose_value();
}
