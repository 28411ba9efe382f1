/*
 * Keeps level-event triggers registered in the list of their event and turns a matching event into
 * fire(). Membership is held in entered_; the class flag mirrors it and is what a clone or a saved
 * state carries. Cloning, and loading through reload_props, leave the list first and join again
 * afterwards by the new values. The vorlan mode trigger uses the flag alone.
 */
#include "vs/blocks/triggers/level_event_triggers.h"

#include "core/archive/archive_io.h"

namespace {

bool level_exists() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->level_exists();
}

} // namespace

// ---- the list rule ---------------------------------------------------------------------------------

level_event_trigger::level_event_trigger(level_event kind) : kind_(kind) {
    enter_list();
}

level_event_trigger::~level_event_trigger() {
    leave_list();
}

void level_event_trigger::enter_list() {
    if (entered_) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // With no level, or when the list refuses, both marks stay clear and a later call may try
    // again.
    if (!s || !s->level_exists() || !s->add_level_event_listener(kind_, this)) return;
    entered_ = true;
    set_class_flag(true);
}

void level_event_trigger::leave_list() {
    if (entered_)
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_level_event_listener(kind_, this);
    entered_ = false;
    set_class_flag(false);
}

void level_event_trigger::on_level_event(level_event e) {
    if (e == kind_ && is_on()) fire();
}

void level_event_trigger::load_state(archive_stream& ar) {
    trigger_abstract::load_state(ar);
    // The base call has just read the saved flag over this block's own, so it is put back from
    // entered_.
    set_class_flag(entered_);
}

void level_event_trigger::copy_listed(const level_event_trigger& o) {
    // A self-copy would lose its place: leave_list() clears the flag that decides below about
    // entering again.
    if (&o == this) return;
    leave_list();
    copy_base(o);
    if (class_flag()) {
        // The copied mark is only a wish to enter. It is cleared first, and enter_list() sets it
        // again on success.
        set_class_flag(false);
        enter_list();
    }
}

void level_event_trigger::reload_props(archive_stream& ar, uint16_t version) {
    leave_list();
    trigger_abstract::load_props(ar, version);
    // Must follow the load, since is_on() has to answer by the "active" just read.
    if (is_on()) enter_list();
}

// ---- start game --------------------------------------------------------------------------------------

void trigger_startgame::load_props(archive_stream& ar, uint16_t version) {
    reload_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_startgame::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_startgame::copy_from(const trigger_startgame& o) {
    copy_listed(o);
    fields_copy(*this, o);
}

// ---- next level --------------------------------------------------------------------------------------

bool trigger_nextlevel::bool_word_io::read(archive_stream& ar, uint64_t key, const char* name) {
    bool b = (v & 0xFF) != 0;
    const bool ok = io(ar, key, name, b);
    // Only the low byte changes: 0x12345600 read as true becomes 0x12345601. A failed read leaves
    // the word alone.
    if (ok) v = (v & ~0xFFu) | (b ? 1u : 0u);
    return ok;
}

void trigger_nextlevel::bool_word_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    bool b = (v & 0xFF) != 0;
    io(ar, key, name, b);
}

void trigger_nextlevel::load_props(archive_stream& ar, uint16_t version) {
    reload_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_nextlevel::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_nextlevel::copy_from(const trigger_nextlevel& o) {
    copy_listed(o);
    fields_copy(*this, o);
}

// ---- vorlan mode -------------------------------------------------------------------------------------

trigger_vorlan_mode::trigger_vorlan_mode() {
    if (!class_flag() && level_exists()) set_class_flag(true);
}

void trigger_vorlan_mode::copy_from(const trigger_vorlan_mode& o) {
    copy_base(o);
    // A clear mark stays clear; a set one survives only if a level exists now.
    if (class_flag()) set_class_flag(level_exists());
}
