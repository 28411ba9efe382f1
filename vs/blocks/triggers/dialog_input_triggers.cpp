/*
 * Connects level script blocks to the game's dialogs, debug keys, game clock, gamepad and
 * entities. The listening triggers join a source in start, once the block is on, and remember
 * having joined, so that a second start adds nothing and stop leaves just what was joined. Their
 * destructors leave the source before they release the pins, because the source holds a plain
 * pointer to the block. The source then calls back, and the callback turns the news into output
 * signals. The checkers and the splash work on activation instead, asking the shared services at
 * that moment; these can be null and are tested at each use.
 */
#include "vs/blocks/triggers/dialog_input_triggers.h"

#include <cstdio>
#include <cstring>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// Not owned: nothing here frees it, and it is null while no dialogs are attached.
vs_dialog_lookup* g_vs_dialog_lookup = nullptr;

// Receiver for a walk over a pin's targets: it keeps the first non-empty reference and ignores
// those after it. An empty result means that the pin led to no entity.
struct dialog_first_entity {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};

} // namespace

void vs_set_dialog_lookup(vs_dialog_lookup* l) {
    g_vs_dialog_lookup = l;
}

vs_dialog_lookup* vs_get_dialog_lookup() {
    return g_vs_dialog_lookup;
}

// Before version 8 the archive holds the text itself, which is turned into its id here; from 8 on
// it holds the id. An empty text reads successfully and gives 0xFFFFFFFF, as does a failed read of
// the text.
bool text_crc_io::read(archive_stream& ar, uint64_t key, const char* name) {
    if (version < 8) {
        str_shared text;
        const bool ok = ar.read_stringz(key, name, text);
        v = ok && text.c_str() && *text.c_str() ? uint32_t(make_clsid(text.c_str())) : 0xFFFFFFFFu;
        return ok;
    }
    return ar.read_u32(key, name, v);
}

void text_crc_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // Only the id is kept, so a value loaded as text is saved as a number, the form that read
    // expects from version 8 on.
    ar.write_u32(key, name, v);
}

// ---- dialog, input, menu, settings --------------------------------------------------------------

trigger_mouse_interest::~trigger_mouse_interest() {
    trigger_mouse_interest::stop();
    end_out.reset();
    entity.reset();
}

void trigger_mouse_interest::start() {
    player_fields_trigger::start();
    // Asked after the base's start, so that a block which is still off does not join; a non-empty
    // joined_ means that it is listed already.
    if (!is_on() || !joined_.empty()) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    entity.resolve();
    if (!entity.link.is_alive() || !s->add_interest_listener(entity.link, this)) return;
    // Kept apart from the link: stop must leave the entity that was joined, even if the link has
    // been cleared or now leads elsewhere.
    joined_ = entity.link;
}

void trigger_mouse_interest::stop() {
    player_fields_trigger::stop();
    if (joined_.empty()) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_interest_listener(joined_, this);
    joined_ = weak_ref();
}

// The stored id goes along with the link, because start resolves the link again. joined_ stays, so
// a later stop can still leave the old entity.
void trigger_mouse_interest::clear_references() {
    entity.reset();
    entity.load_id(link_no_id);
}

void trigger_mouse_interest::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Begin");
    visit(user, &end_out, "End");
}

trigger_dialog_start::~trigger_dialog_start() {
    stop();
    end_of_dialog.reset();
    phrase_pins.resize(0);
}

void trigger_dialog_start::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &actors_input, "Actors");
}

// Makes one pin per phrase of the dialog, with roles[i] belonging to phrase_pins[i]. It runs at
// every listing of the outputs, so it must leave the pins and their links alone when nothing has
// changed.
void trigger_dialog_start::rebuild_phrases() {
    vs_dialog_lookup* l = vs_get_dialog_lookup();
    uint32_t count = 0;
    // A dialog nobody knows has no phrases: only "End of dialog" is listed.
    const bool known = l && dialog.c_str() && l->phrase_count(dialog.c_str(), count);
    if (!known) count = 0;
    // A dialog of 70000 phrases gets 65535 pins.
    if (count > 0xFFFF) count = 0xFFFF;
    // The names are compared by pointer, not by text; the count catches a dialog whose phrases
    // changed under the same name.
    if (built_dialog.c_str() == dialog.c_str() && count == phrase_pins.size()) return;
    // Rebuilding drops the old pins and the links on them, hence the warning; a first build has
    // nothing to lose.
    if (phrase_pins.size() != 0)
        log_printf("script '%s': Dialog were changed, please remake links!", owner_name().c_str());
    built_dialog = dialog;
    // Emptied first so that no old link survives on a pin that now means another phrase. If memory
    // runs out both arrays end empty, as on_phrase indexes roles by the pin's number; the next
    // listing then sees a different count and tries again.
    if (!phrase_pins.resize(0) || !phrase_pins.resize(count) || !roles.resize(count)) {
        phrase_pins.resize(0);
        roles.resize(0);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t phrase = 0, role = 0;
        // A phrase that can't be read still keeps its place, as phrase 0 role 0. The lookup is not
        // null here: without it count is 0 and the loop doesn't run.
        if (!l->phrase_at(dialog.c_str(), i, phrase, role)) phrase = role = 0;
        phrase_pins[i].value = int32_t(phrase);
        roles[i] = role;
    }
}

void trigger_dialog_start::enumerate_outputs(pin_visitor visit, void* user) {
    rebuild_phrases();
    // The names live as long as the listing's visits; each is used by its visit only.
    char name[40];
    for (uint32_t i = 0; i < phrase_pins.size(); ++i) {
        // Two numbers of 11 characters, such as -2147483648, make 35 characters with the words, so
        // the buffer of 40 holds any pair.
        std::snprintf(name, sizeof name, "Phrase %d role %d", phrase_pins[i].value, int32_t(roles[i]));
        visit(user, &phrase_pins[i].pin, name);
    }
    visit(user, &end_of_dialog, "End of dialog");
}

void trigger_dialog_start::start() {
    player_fields_trigger::start();
    vs_dialog_lookup* l = vs_get_dialog_lookup();
    if (!is_on() || listed_in_ || !l) return;
    l->add_dialog_listener(this);
    listed_in_ = l;
}

void trigger_dialog_start::stop() {
    player_fields_trigger::stop();
    // The lookup it joined, not the current one: the level's dialogs may have detached (no lookup
    // then) and still hold it for their next attach.
    vs_dialog_lookup* l = listed_in_;
    // Cleared before the call, so a stop that comes in during the removal finds nothing left to
    // do.
    listed_in_ = nullptr;
    if (l) l->remove_dialog_listener(this);
}

// Compared with the name the pins were built from, not the current setting, as the pins belong to
// that dialog. Phrase -1 with role -1 ends the dialog; a pair with just one negative number, such
// as 3 and -1, is ignored.
void trigger_dialog_start::on_dialog_phrase(const str_shared& name, int32_t phrase, int32_t role) {
    if (!is_on() || name.empty() || built_dialog.empty() ||
        std::strcmp(name.c_str(), built_dialog.c_str()) != 0)
        return;
    if (phrase == -1 && role == -1) {
        on_dialog_end();
        return;
    }
    if (phrase >= 0 && role >= 0) on_phrase(uint32_t(phrase), uint32_t(role));
}

void trigger_dialog_start::on_phrase(uint32_t phrase, uint32_t role) {
    if (!is_on()) return;
    // Both numbers must match: phrase 3 spoken by role 1 does not signal "Phrase 3 role 0". The
    // loop goes on after a match, so duplicate pairs all signal.
    for (uint32_t i = 0; i < phrase_pins.size(); ++i)
        if (uint32_t(phrase_pins[i].value) == phrase && roles[i] == role) phrase_pins[i].pin.signal();
}

void trigger_dialog_start::copy_from(const trigger_dialog_start& o) {
    // Copying onto itself would empty the pins before they are read.
    if (&o == this) return;
    player_fields_trigger::copy_from(o);
    const uint32_t n = o.phrase_pins.size();
    if (!phrase_pins.resize(0) || !phrase_pins.resize(n) || !roles.resize(n)) {
        phrase_pins.resize(0);
        roles.resize(0);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        phrase_pins[i].value = o.phrase_pins[i].value;
        phrase_pins[i].pin.assign(o.phrase_pins[i].pin.begin(), o.phrase_pins[i].pin.end());
        roles[i] = o.roles[i];
    }
}

trigger_debug_input::~trigger_debug_input() {
    trigger_debug_input::stop();
}

void trigger_debug_input::start() {
    player_fields_trigger::start();
    if (!is_on() || listening_) return;
    // Holds the source's answer, so a refused join is tried again at the next start.
    if (vs_trigger_sources* s = vs_get_trigger_sources()) listening_ = s->add_debug_key_listener(this);
}

void trigger_debug_input::stop() {
    player_fields_trigger::stop();
    if (listening_)
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_debug_key_listener(this);
    listening_ = false;
}

// Type 1 is a press, 2 a release. With key 30, modifier1 29 and no modifier2, pressing either one
// while the other is held begins; releasing 30 while 29 is held ends, and releasing 29 afterwards
// does nothing.
void trigger_debug_input::on_debug_key(uint32_t code, uint32_t type) {
    if (!is_on() || code == 0 || (code != key && code != modifier1 && code != modifier2)) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The key being pressed counts as held whether or not the key state has caught up with it.
    auto held = [&](uint32_t k) { return (type == 1 && k == code) || (s && s->key_held(k)); };
    // A modifier of 0 is not required and counts as held, whereas a key of 0 never does, so such a
    // block signals neither begin nor end.
    const bool m1 = modifier1 == 0 || held(modifier1);
    const bool m2 = modifier2 == 0 || held(modifier2);
    const bool k = key != 0 && held(key);
    if (type == 1) {
        if (m1 && m2 && k) signal_begin(weak_ref());
    } else if (type == 2) {
        // The released key is not asked whether it is held; only the other two are, which shows
        // that the combination was complete until now.
        if ((code == key && m1 && m2) || (code == modifier1 && m2 && k) || (code == modifier2 && m1 && k))
            signal_end(weak_ref());
    }
}

action_text_splash::~action_text_splash() {
    // Takes back the queued finish, which points at this block and must not come due after it is
    // gone.
    action_text_splash::stop();
    splash_target.reset();
    text = str_shared();
}

// With no target linked everyone passes. Otherwise the first entity found must be the level's
// player, and without the entity service the answer is no.
bool action_text_splash::player_filter() {
    dialog_first_entity f;
    for_each_target(splash_target, delegate(&f, member_function<&dialog_first_entity::take>()), false);
    if (f.found.empty()) return true;
    vs_entities* e = vs_get_entities();
    return e && vs_same_entity(f.found, e->level_player());
}

namespace {
// Used both to queue the call and to remove it: stop finds the pending finish only if the two
// delegates are built alike, tag included.
delegate splash_finish(action_text_splash* b) {
    return delegate(b, member_function<&base_action::finish_once>()).tagged(delegate::tag_block);
}
} // namespace

uint32_t action_text_splash::duration_ms() const {
    const float seconds = max_size / speed + 0.1f;
    // A zero or negative speed, or a size past a day's milliseconds, ends with the next due calls.
    if (!(seconds > 0.0f) || seconds > 86400.0f) return 0;
    return uint32_t(seconds * 1000.0f);
}

// The HUD draws no splash: the block logs it and ends when the splash would have.
void action_text_splash::on_activate() {
    action::on_activate();
    if (!player_filter()) return;
    vs_entities* e = vs_get_entities();
    log_printf("[%u] *** TEXT SPLASH *** [%s]", e ? e->frame_number() : 0u, text.c_str() ? text.c_str() : "");
    // Without a queue the block finishes at once, so that the script behind "finish" is not left
    // waiting.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(splash_finish(this), vs_game_time() + duration_ms());
    else
        finish_once();
}

void action_text_splash::stop() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(splash_finish(this));
}

void action_text_splash::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
    visit(user, &splash_target, "target");
}

void action_text_splash::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void action_text_splash::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    // The highest version number, so that fields which depend on a minimum version are written as
    // well.
    fields_io_props(ar, 0xFFFF, *this);
}

void action_text_splash::copy_from(const action_text_splash& o) {
    if (&o == this) return;
    base_action::copy_from(o);
    finish.assign(o.finish.begin(), o.finish.end());
    target.assign(o.target.begin(), o.target.end());
    fields_copy(*this, o);
}

void trigger_game_difficulty::on_check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The sign is tested before the cast: -1 would become 0xFFFFFFFF and could equal an id of that
    // value.
    if (s && s->game_difficulty() >= 0 && uint32_t(s->game_difficulty()) == difficulty_id) equal.signal();
}

void trigger_game_survival_mode::on_check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->survival_mode()) active.signal();
}

// ---- game clock and pad ---------------------------------------------------------------------------

trigger_time_in_game::~trigger_time_in_game() {
    unlist();
    more.reset();
}

void trigger_time_in_game::start() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!is_on() || listed_ || !s) return;
    s->add_game_timer_listener(this);
    listed_ = true;
}

// Leaves the list but keeps the counted time; stop also sets that back to zero.
void trigger_time_in_game::unlist() {
    if (!listed_) return;
    listed_ = false;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_game_timer_listener(this);
}

void trigger_time_in_game::stop() {
    unlist();
    full_time = 0;
}

// The time in the unit of tmode: 5400000 ms is 1.5 hours in mode 0, 90000 ms is 1.5 minutes in
// mode 1, and 2500 ms is 2 whole seconds in mode 2. Smaller parts are cut off, so mode 0 moves in
// steps of a minute.
float trigger_time_in_game::counted() const {
    const uint32_t t = full_time;
    switch (tmode) {
    case 0:
        return float(t / 3600000u) + float((t / 60000u) % 60u) / 60.0f;
    case 1:
        return float(t / 60000u) + float((t / 1000u) % 60u) / 60.0f;
    case 2:
        return float(t / 1000u);
    default:
        return -1.0f;
    }
}

void trigger_time_in_game::on_game_time(uint32_t elapsed_ms) {
    if (!is_on() || tmode > 2) return;
    full_time += elapsed_ms;
    if (counted() < time_in_game) return;
    more.signal();
    if (once)
        unlist();
    else
        full_time = 0;
}

void trigger_gamepad::start() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!is_on() || listed_ || !s) return;
    s->add_gamepad_listener(this);
    listed_ = true;
}

void trigger_gamepad::stop() {
    if (!listed_) return;
    // Cleared even when the sources are gone, so that a later start can join again.
    listed_ = false;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_gamepad_listener(this);
}

trigger_gamepad::~trigger_gamepad() {
    stop();
    disconnected.reset();
    connected.reset();
}

void trigger_gamepad::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &connected, "connected");
    visit(user, &disconnected, "disconnected");
}

// ---- checkers ------------------------------------------------------------------------------------

template <class D> weak_ref checker_base<D>::first_target(const pin_output& pin) {
    dialog_first_entity f;
    this->for_each_target(pin, delegate(&f, member_function<&dialog_first_entity::take>()), false);
    return f.found;
}

checker_build_key::~checker_build_key() {
    ul_te.reset();
    tessik.reset();
    ulmar.reset();
}

void checker_build_key::on_activate() {
    base_action::on_activate();
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The comparison is case-sensitive; no marker, or an unknown one, takes the default output.
    const char* marker = s ? s->campaign_marker() : nullptr;
    if (marker && std::strcmp(marker, "Tessik") == 0)
        tessik.signal();
    else if (marker && std::strcmp(marker, "ul_te") == 0)
        ul_te.signal();
    else
        ulmar.signal();
}

void checker_build_key::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &ulmar, "Ulmar (default)");
    visit(user, &tessik, "Tessik");
    visit(user, &ul_te, "ul_te");
}

checker_platform::~checker_platform() {
    // Counts 3, 2, 1, 0: the test comes before the decrement, so the unsigned index never wraps
    // inside the loop.
    for (uint32_t i = 4; i-- > 0;)
        pins[i].reset();
}

void checker_platform::on_activate() {
    base_action::on_activate();
    // Only "pc" is signalled; the other three outputs are listed but stay silent.
    pins[0].signal();
}

void checker_platform::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const names[4] = {"pc", "xbox", "ps3", "appstore"};
    for (uint32_t i = 0; i < 4; ++i)
        visit(user, &pins[i], names[i]);
}

bool checker_gamepad::check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->gamepad_connected();
}

checker_entity_velocity::~checker_entity_velocity() {
    over.reset();
    within.reset();
    below.reset();
    target.reset();
}

void checker_entity_velocity::load_props(archive_stream& ar, uint16_t version) {
    fields_checker::load_props(ar, version);
    // on_activate relies on min <= max. With 5 and 2 left unswapped, speed 3 would be below, 6
    // over, and no speed in range.
    if (max < min) {
        const float t = min;
        min = max;
        max = t;
    }
}

void checker_entity_velocity::on_activate() {
    base_action::on_activate();
    dialog_first_entity f;
    for_each_target(target, delegate(&f, member_function<&dialog_first_entity::take>()), false);
    vs_entities* e = vs_get_entities();
    // Without a living target none of the three range outputs is signalled.
    if (!e || !f.found.is_alive()) return;
    // Both limits belong to the range: with 2 and 5, speeds 2 and 5 are in range, 1.9 is below and
    // 5.1 over.
    const float speed = e->speed_of(f.found);
    (speed < min ? below : speed > max ? over : within).signal();
}

void checker_entity_velocity::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &below, "below range");
    visit(user, &within, "in range");
    visit(user, &over, "over range");
    visit(user, &target, "target");
}

bool checker_entity_state::check() {
    vs_entities* e = vs_get_entities();
    const weak_ref t = first_target(target);
    // A missing or dead target answers no, the same as an inactive one.
    return e && t.is_alive() && e->is_active(t);
}

bool checker_npc_enemy::check() {
    vs_entities* e = vs_get_entities();
    const weak_ref t = first_target(target);
    return e && t.is_alive() && e->enemy_of(t, vs_entities::enemy_kind::npc, 0, 0).is_alive();
}

bool checker_net_peer::check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // Everything but a network client answers yes, including a game with no trigger sources.
    return !(s && s->network_client());
}

// first_target is defined in this source file, not in the header, so each checker type needs its
// instantiation here for code elsewhere to link against it.
template class checker_base<checker_gamepad>;
template class checker_base<checker_xbox_live>;
template class checker_base<checker_vok_connect>;
template class checker_base<checker_entity_state>;
template class checker_base<checker_npc_enemy>;
template class checker_base<checker_net_peer>;
template class checker_base<checker_np_trophy>;
