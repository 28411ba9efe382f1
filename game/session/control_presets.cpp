/*
 * Holds the key binding lists, the gamepad and popup presets and four UI sprites, and fills the
 * presets from an archive section. load() runs the readers one after another over the same section
 * and merges their results, so one failure is reported without stopping the rest. The two preset
 * arrays have fixed slots, and their counts tell clear() and popup_items() which slots are in use.
 * Sprites live apart from the presets: they are made in the constructor and are untouched by
 * clear().
 */
#include "game/session/control_presets.h"

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/game_ui.h"

namespace {

// Gives null when no UI is installed, so the owner must be constructed after the UI if it is to
// have sprites.
ui_sprite* make_sprite() {
    game_ui* ui = game_ui_installed();
    return ui ? ui->create_sprite() : nullptr;
}

// Clears the slot first, so a destructor that reaches the record again finds it empty.
void drop_sprite(ui_sprite*& s) {
    ui_sprite* p = s;
    if (!p) return;
    s = nullptr;
    if (game_ui* ui = game_ui_installed()) ui->destroy_sprite(p);
}

} // namespace

void key_action_list::clear() {
    bindings.free();
    name.release();
}

control_presets::control_presets()
    : keyboard_defaults{str_shared("keyboard_defaults"), {}}, menu_pc{str_shared("menu_pc_preset"), {}},
      menu_xbox{str_shared("menu_xbox_preset"), {}}, disk_reading(make_sprite()), disk_writing(make_sprite()),
      save_disabled(make_sprite()), disk_bg_icon(make_sprite()) {}

control_presets::~control_presets() {
    clear();
    destroy_sprites();
}

// Also suits a reload: the lists append to what they hold and the counts rise from their present
// value, so call this before a second load().
void control_presets::clear() {
    menu_xbox.clear();
    menu_pc.clear();
    keyboard_defaults.clear();
    for (uint32_t i = 0; i < popup_count; ++i) {
        popup[i].items.free();
        popup[i].name.release();
    }
    // Reset only after the loop, which needs the old count to reach the used slots.
    popup_count = 0;
    for (uint32_t i = 0; i < gamepad_count; ++i)
        gamepad[i].clear();
    gamepad_count = 0;
}

// A slot at or past popup_count yields a shared empty list, so callers can iterate without
// checking. The list is static because a reference to it is returned.
const u_vector<popup_item>& control_presets::popup_items(uint32_t slot) const {
    static const u_vector<popup_item> none;
    return slot < popup_count ? popup[slot].items : none;
}

// Can be called before the destructor does so, since drop_sprite() leaves each slot null and skips
// null ones.
void control_presets::destroy_sprites() {
    drop_sprite(disk_reading);
    drop_sprite(disk_writing);
    drop_sprite(save_disabled);
    drop_sprite(disk_bg_icon);
}

// Appends one binding per element and returns false if the array can't be opened, a field fails or
// the list can't grow. Bindings read before a failure stay in the list.
bool read_key_action_list(archive_stream& ar, const char* name, key_action_list& list) {
    // Set before the array is opened, so the list has its name even when the array is missing.
    list.name = str_shared(name);
    ref_ptr<archive_array> a = ar.open_array(0, name, "rec_%04d");
    if (!a) return false;
    bool ok = true;
    while (archive_stream* e = a->next()) {
        key_action k;
        // The read stands left of && so that it runs even after an earlier failure. If "key"
        // fails, "action" is still read and ok stays false.
        ok = e->read_stringz(0, "key", k.key) && ok;
        ok = e->read_stringz(0, "action", k.action) && ok;
        // The cast does the work of std::move, letting the list take over the strings of k.
        if (!list.bindings.push_back(static_cast<key_action&&>(k))) return false;
    }
    return ok;
}

namespace {

// Follows read_key_action_list(), with six fields per element: a failed field marks the result but
// the item is still added, while a failed push ends the read at once.
bool read_popup_items(archive_stream& ar, popup_preset& p) {
    p.name = str_shared("preset");
    ref_ptr<archive_array> a = ar.open_array(0, "preset", "rec_%04d");
    if (!a) return false;
    bool ok = true;
    while (archive_stream* e = a->next()) {
        popup_item it;
        ok = e->read_stringz(0, "key_in", it.key_in) && ok;
        ok = e->read_stringz(0, "action_in", it.action_in) && ok;
        ok = e->read_stringz(0, "key_out", it.key_out) && ok;
        ok = e->read_stringz(0, "action_out", it.action_out) && ok;
        ok = e->read_u8(0, "align", it.align) && ok;
        ok = e->read_u8(0, "base", it.base) && ok;
        if (!p.items.push_back(static_cast<popup_item&&>(it))) return false;
    }
    return ok;
}

} // namespace

bool control_presets::load(archive_stream& section) {
    bool ok = read_key_action_list(section, "menu_pc_preset", menu_pc);
    ok = read_key_action_list(section, "menu_xbox_preset", menu_xbox) && ok;
    ok = read_key_action_list(section, "keyboard_defaults", keyboard_defaults) && ok;
    ok = read_gamepad_presets(section) && ok;
    ok = read_popup_presets(section) && ok;
    // The stream's own error state is checked last, so a failure that no reader reported still
    // makes the load fail.
    return ok && !section.failed();
}

// The limit is told once the eighth preset is in, whether or not a ninth follows. Elements follow
// one another in place, so the ones past the eighth are still read, into a scratch slot, to leave
// the section at its next value; none of them is kept.
bool control_presets::read_gamepad_presets(archive_stream& ar) {
    ref_ptr<archive_array> a = ar.open_array(0, "gamepad_presets", "rec_%04d");
    if (!a) return false;
    bool ok = true;
    uint32_t p = 0;
    while (archive_stream* e = a->next()) {
        if (p < max_presets) {
            // Counted before the read, so that clear() also reaches a preset that was only partly
            // read.
            ++gamepad_count;
            ok = read_key_action_list(*e, "preset", gamepad[p]) && ok;
            gamepad[p].name = str_shared("preset");
            if (++p == max_presets) log_printf("!Maximum gamepad presets allowed");
        } else {
            key_action_list skipped;
            ok = read_key_action_list(*e, "preset", skipped) && ok;
        }
    }
    return ok;
}

// Keeps the same limit as the gamepad reader. With ten elements, p stops at eight, the message is
// logged once, and the last two go into skipped, which is destroyed on each pass.
bool control_presets::read_popup_presets(archive_stream& ar) {
    ref_ptr<archive_array> a = ar.open_array(0, "popup_presets", "rec_%04d");
    if (!a) return false;
    bool ok = true;
    uint32_t p = 0;
    while (archive_stream* e = a->next()) {
        if (p < max_presets) {
            ++popup_count;
            ok = read_popup_items(*e, popup[p]) && ok;
            if (++p == max_presets) log_printf("!Maximum popup presets allowed");
        } else {
            popup_preset skipped;
            // A failure in a skipped preset still counts against the result, though nothing of it
            // is stored.
            ok = read_popup_items(*e, skipped) && ok;
        }
    }
    return ok;
}
