/*
 * Turns reports about entities (hits, deaths, uses, bomb handling, speed, collisions, dying lamps
 * and others) into signals on the output pins of script blocks. Several blocks enter themselves in
 * listener lists through vs_get_trigger_sources(), and joined_ or a listed flag remembers what
 * must be undone when the block stops, loses a target or is destroyed. A report then passes the
 * block's filters, such as is_on(), the player flag, the initiator pin and the stored properties,
 * before a pin is signalled. Loading and saving go through the same io helpers in the same order,
 * so a change to one side has to be made on the other.
 */
#include "vs/blocks/triggers/entity_event_triggers.h"

#include <cmath>
#include <cstring>

#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

// Whether any entity reached through pin is e; found says whether the pin reaches any.
struct entity_search {
    // Points at the caller's reference, which has to outlive the walk over the pin.
    const weak_ref* wanted;
    bool any = false, found = false;
    // any records that the pin led somewhere, found that one of the entities was the wanted one.
    // The filters need both, because a pin that leads nowhere means no restriction, while a pin
    // that leads only to others means refusal.
    void take(const weak_ref& e) {
        any = true;
        found = found || vs_same_entity(e, *wanted);
    }
};

// Both the queueing in signal_begin and the cancelling in the destructor build the call here, so
// that the two delegates match and the queued one can be found again.
delegate die_begin_call(trigger_die* t) {
    return delegate(t, member_function<&trigger_die::on_begin>()).tagged(delegate::tag_block);
}

// The calls these blocks hand out, under the names saved games store them by.
struct registration {
    // Runs during static initialisation through g_registration. The delegates carry no object,
    // since only the method is tied to the name. A method may be renamed freely, but its text has
    // to stay as it is, or calls in existing saves no longer find it.
    registration() {
        member_callback_registry& r = member_callback_registry::instance();
        r.register_name("trigger_die:on_begin", delegate(nullptr, member_function<&trigger_die::on_begin>()),
                        callback_kind::block);
        r.register_name("trigger_interest:trigger",
                        delegate(nullptr, member_function<&trigger_interest::trigger>()),
                        callback_kind::block);
        r.register_name("trigger_after_cloned:on_after_cloned",
                        delegate(nullptr, member_function<&trigger_after_cloned::on_after_cloned>()),
                        callback_kind::block);
    }
} g_registration;

// Looks the entity system up once for the whole walk. Entities that are gone, or that have no
// script target, are passed over.
struct resurrecting {
    vs_entities* ents = vs_get_entities();
    void take(const weak_ref& e) {
        if (vs_script_target* t = ents && e.is_alive() ? ents->script_target(e) : nullptr) t->vs_resurrect();
    }
};
} // namespace

// ---- trigger_begin_end ----------------------------------------------------------------------------

void trigger_begin_end::enumerate_outputs(pin_visitor visit, void* user) {
    // The same event pin appears as "Begin" or as "Event" depending on allow_end, and the end pin
    // is listed only in the first case.
    if (allow_end) {
        visit(user, &event, "Begin");
        visit(user, &end, "End");
    } else {
        visit(user, &event, "Event");
    }
}

// The stream's direction decides whether the helpers read or write, which is why load_state and
// save_state have the same body.
void trigger_begin_end::load_state(archive_stream& ar) {
    io_state(ar);
    fields_io_state(ar, *this);
}

void trigger_begin_end::save_state(archive_stream& ar) {
    io_state(ar);
    fields_io_state(ar, *this);
}

// The base form ignores who reported; trigger_entity_event overrides it with the initiator filter.
void trigger_begin_end::signal_begin(const weak_ref&) {
    if (is_on()) fire();
}

void trigger_begin_end::signal_end(const weak_ref&) {
    if (is_on()) end.signal();
}

void trigger_begin_end::copy_begin_end(const trigger_begin_end& o) {
    if (&o == this) return;
    copy_base(o);
    fields_copy(*this, o);
}

// ---- trigger_entity_event ---------------------------------------------------------------------------

trigger_entity_event::~trigger_entity_event() {
    // No entity may report to a dead block.
    if (vs_trigger_sources* s = vs_get_trigger_sources())
        for (const weak_ref& e : joined_)
            s->remove_entity_event_listener(e, event_kind(), this);
    initiator.reset();
}

void trigger_entity_event::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_begin_end::enumerate_outputs(visit, user);
    visit(user, &target, "target");
    visit(user, &initiator, "Initiator");
}

// Shared by loading and saving, which keeps the active flag and "player" in one order for this
// class and for the blocks that call its load_props and save_props.
void trigger_entity_event::io_event_props(archive_stream& ar) {
    io_active(ar);
    io(ar, "player", player);
}

void trigger_entity_event::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    io_event_props(ar);
}

void trigger_entity_event::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    io_event_props(ar);
}

// Without the player flag the level's player is refused first, even when the initiator pin names
// him. After that an unlinked pin accepts everybody, and a linked one only the entities it leads
// to: with A and B behind the pin, a report from C gives any true and found false, so it is
// refused.
bool trigger_entity_event::accept_initiator(const weak_ref& who) {
    if (!player) {
        vs_entities* e = vs_get_entities();
        if (e && vs_same_entity(who, e->level_player())) return false;
    }
    entity_search s{&who};
    for_each_target(initiator, delegate(&s, member_function<&entity_search::take>()), false);
    return !s.any || s.found;
}

void trigger_entity_event::signal_begin(const weak_ref& who) {
    if (accept_initiator(who)) fire();
}

void trigger_entity_event::signal_end(const weak_ref& who) {
    if (accept_initiator(who)) end.signal();
}

void trigger_entity_event::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    // One record per entity: detach_target removes a single record and a single registration, so a
    // second one would be left behind.
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    // The record is made before the registration. If the list cannot grow, the block does not
    // register at all, as the destructor could not find that entity again to leave its list.
    if (!joined_.push_back(entity)) return;
    s->add_entity_event_listener(entity, event_kind(), this);
}

void trigger_entity_event::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            // The registration goes first, because the call still uses the reference held in the
            // record.
            if (vs_trigger_sources* s = vs_get_trigger_sources())
                s->remove_entity_event_listener(joined_[i], event_kind(), this);
            joined_.erase(i);
            // Erasing shifts the list, so the loop must not go on; attach_target allows no second
            // record of the same entity anyway.
            return;
        }
}

void trigger_entity_event::copy_entity_event(const trigger_entity_event& o) {
    if (&o == this) return;
    copy_begin_end(o);
    fields_copy(*this, o);
}

// ---- hit ------------------------------------------------------------------------------------------

int32_t trigger_hit::weapon_class_of(const char* text) {
    // An absent or empty text gives -1, which accepts_hit takes as any weapon.
    if (!text || !*text) return -1;
    char name[64];
    const size_t n = std::strlen(text);
    // The 7 characters of the prefix, the text and the terminator have to fit into 64 bytes. A
    // text of 56 characters gives 63 and passes, filling the buffer exactly; one of 57 gives 64
    // and is refused with a log line.
    if (n + 7 >= sizeof name) {
        log_printf("! script: weapon type '%s' does not fit a weapon name", text);
        return -1;
    }
    std::memcpy(name, "WEAPON_", 7);
    // n + 1 bytes, so that the terminator comes along.
    std::memcpy(name + 7, text, n + 1);
    // The text "DUPLET" becomes the class id of "WEAPON_DUPLET", the same form in which
    // accepts_hit compares the hit's source_class.
    return int32_t(make_clsid(name));
}

bool trigger_hit::weapon_type_io::read(archive_stream& ar, uint64_t key, const char* name) {
    // Files before version 8 name the weapon by text, later ones hold the class id itself. A
    // failed read leaves -1 in either case, so a missing key means any weapon.
    if (version < 8) {
        str_shared text;
        const bool ok = ar.read_stringz(key, name, text);
        v = ok ? weapon_class_of(text.c_str()) : -1;
        return ok;
    }
    uint32_t id = 0;
    const bool ok = ar.read_u32(key, name, id);
    v = ok ? int32_t(id) : -1;
    return ok;
}

void trigger_hit::weapon_type_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // The id is written in the newer numeric form only. A -1 goes out as 0xFFFFFFFF and comes back
    // as -1 through the cast in read.
    ar.write_u32(key, name, uint32_t(v));
}

void trigger_hit::load_props(archive_stream& ar, uint16_t version) {
    trigger_entity_event::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_hit::save_props(archive_stream& ar) {
    trigger_entity_event::save_props(ar);
    // 0xFFFF is the highest version a uint16_t can hold, so every "older than" test on it fails
    // and the newest form is used.
    fields_io_props(ar, 0xFFFF, *this);
}

// Replaces the base's rule. Without the player flag only the initiator pin counts, and the level's
// player is not shut out. With the flag the pin decides only in a network game and only when it
// leads somewhere; otherwise the initiator has to be the living level player, whatever the pin
// names.
bool trigger_hit::accept_initiator(const weak_ref& who) {
    vs_entities* e = vs_get_entities();
    entity_search s{&who};
    for_each_target(initiator, delegate(&s, member_function<&entity_search::take>()), false);
    if (!player) return !s.any || s.found;
    vs_trigger_sources* src = vs_get_trigger_sources();
    if (src && src->network_game() && s.any) return s.found;
    return e && who.is_alive() && vs_same_entity(who, e->level_player());
}

// Every test can only refuse until the weapon is looked at, so a hit has to pass all of them. fly
// has to equal the block's fly_by setting, which makes a block answer either to hits or to
// fly-bys, not to both.
bool trigger_hit::accepts_hit(const weak_ref& entity, const hit_desc& hit, bool fly) {
    if (!is_on() || fly_by != fly) return false;
    // A hit_type of 255 accepts every type.
    if (hit_type != 255 && hit_type != hit.type) return false;
    // The bounds are hundredths of the power held as fractions of 65535.
    const double power = double(hit.power);
    // A range_min of 13107 is 13107 x 100 / 65535 = 20, so a power of 19.9 is refused and one of
    // 20 passes.
    if (power < double(range_min) * 100.0 / 65535.0) return false;
    // 0xFFFF means no upper bound. Computed like the other values it would be 100 and would refuse
    // stronger hits.
    if (range_max != 0xFFFF && power > double(range_max) * 100.0 / 65535.0) return false;
    // The bone is compared only when the entity is given, the block names a bone and the hit
    // carries one; 0xFFFF marks a hit without a bone.
    if (!entity.empty() && !bone.empty() && hit.bone != 0xFFFF) {
        vs_entities* e = vs_get_entities();
        const uint16_t id = e ? e->bone_id(entity, bone) : uint16_t(0xFFFF);
        // A name the model lacks passes.
        if (id != 0xFFFF && id != hit.bone) return false;
    }
    if (!accept_initiator(hit.initiator)) return false;
    // Both 0 and -1 stand for any weapon; -1 is what a missing or empty weapon text leaves.
    if (weapon_type == 0 || weapon_type == -1) return true;
    const uint32_t wanted = uint32_t(weapon_type);
    if (hit.source_class == wanted) return true;
    static const uint32_t duplet = make_clsid("WEAPON_DUPLET");
    // A block set to WEAPON_DUPLET also takes these three classes. It does not work the other way
    // round: a block set to WEAPON_DUPLET_2B takes that class alone. The ids are computed once, on
    // the first hit that gets this far.
    static const uint32_t barrels[3] = {make_clsid("WEAPON_DUPLET_2B"), make_clsid("WEAPON_DUPLET_3B"),
                                        make_clsid("WEAPON_DUPLET_4B")};
    return wanted == duplet && (hit.source_class == barrels[0] || hit.source_class == barrels[1] ||
                                hit.source_class == barrels[2]);
}

void trigger_hit::entity_hit(const weak_ref& entity, const hit_desc& hit, bool fly) {
    if (accepts_hit(entity, hit, fly)) fire();
}

void trigger_hit::copy_from(const trigger_hit& o) {
    copy_entity_event(o);
    fields_copy(*this, o);
}

// ---- die --------------------------------------------------------------------------------------------

trigger_die::~trigger_die() {
    // A call still waiting in the frame list holds a pointer to this block and would otherwise run
    // on a destroyed object.
    vs_cancel_call(vs_call_lists::frame_list, die_begin_call(this));
}

void trigger_die::load_props(archive_stream& ar, uint16_t version) {
    trigger_entity_event::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_die::save_props(archive_stream& ar) {
    trigger_entity_event::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_die::signal_begin(const weak_ref& who) {
    // The filter has to run now, because the queued call carries no entity. The pin itself fires
    // later, when the frame list calls on_begin.
    if (accept_initiator(who)) vs_queue_call(vs_call_lists::frame_list, die_begin_call(this));
}

// Reached through the queued call, after signal_begin has accepted the initiator. It is also the
// method registered as "trigger_die:on_begin", which lets a saved call be tied to it again.
void trigger_die::on_begin() {
    fire();
}

void trigger_die::copy_from(const trigger_die& o) {
    copy_entity_event(o);
    fields_copy(*this, o);
}

// ---- use --------------------------------------------------------------------------------------------

namespace {

// Keeps the first entity the pin leads to, alive or not. any tells a pin that leads nowhere from
// one whose first entity is gone, which first alone could not.
struct use_first_entity {
    weak_ref first;
    bool any = false;
    void take(const weak_ref& e) {
        if (any) return;
        any = true;
        first = e;
    }
};

} // namespace

trigger_use::trigger_use(entity_event_kind kind)
    : trigger_entity_event(true, kind), blink_on_input(this, member_function<&trigger_use::blink_on>()),
      blink_off_input(this, member_function<&trigger_use::blink_off>()) {}

trigger_use::~trigger_use() {
    // No entity may offer a dead block's use; the bomb's own list is left before it gets here.
    if (event_kind() == entity_event_kind::use)
        if (vs_trigger_sources* s = vs_get_trigger_sources())
            for (const weak_ref& e : joined_)
                s->remove_use_listener(e, this);
    // Emptied before the base destructor runs. That one walks joined_ to leave the entity-event
    // lists, which a use block does not enter, since its attach_target registers a use listener
    // instead.
    joined_.clear();
    mp_classes.free();
    cant_use.reset();
    can_use.reset();
}

void trigger_use::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_use> inputs[] = {{"activate", &trigger_use::activate_input},
                                                          {"deactivate", &trigger_use::deactivate_input},
                                                          {"Blink On", &trigger_use::blink_on_input},
                                                          {"Blink Off", &trigger_use::blink_off_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_use::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_entity_event::enumerate_outputs(visit, user);
    visit(user, &can_use, "Can Use");
    visit(user, &cant_use, "Cant Use");
}

// "flags8": bit 0 blink, bit 1 check_need_end.
void trigger_use::io_flags8(archive_stream& ar) {
    // When writing, the byte is built from the members: both set give 3. When reading, this value
    // is replaced by the stored one and then taken apart below.
    uint8_t bits = uint8_t((blink ? 1 : 0) | (check_need_end ? 2 : 0));
    io(ar, "flags8", io_bits8(bits));
    if (ar.is_writer()) return;
    blink = bits & 1;
    check_need_end = (bits >> 1) & 1;
}

// team_keys is false for the bomb block, which keeps user_team in its state and sets in_reloading
// itself after loading.
void trigger_use::io_use_props(archive_stream& ar, uint16_t version, bool team_keys) {
    io_flags8(ar);
    if (team_keys) {
        io(ar, "user_team", user_team);
        // The value is stored as a bool but held as a number, so it travels through a temporary.
        // Writing therefore also brings the member to 0 or 1.
        bool reloading = in_reloading != 0;
        io(ar, "in_reloading", reloading);
        in_reloading = reloading ? 1 : 0;
    }
    // The classes are always written as bytes, the form that files from version 20 on are read in.
    if (ar.is_writer()) {
        ar.write_u8_array(0, "mp_classes", mp_classes.data(), mp_classes.size());
        return;
    }
    if (version >= 20) {
        ar.read_u8_array(0, "mp_classes", mp_classes);
        return;
    }
    // Older files keep the classes as u32 values, of which the low bytes count.
    u_vector<uint32_t> wide;
    io(ar, "mp_classes", wide);
    // The stored list replaces whatever the block held before, it does not add to it.
    mp_classes.clear();
    for (uint32_t c : wide)
        mp_classes.push_back(uint8_t(c));
}

void trigger_use::load_props(archive_stream& ar, uint16_t version) {
    trigger_entity_event::load_props(ar, version);
    fields_io_props(ar, version, *this);
    io_use_props(ar, version, true);
}

void trigger_use::save_props(archive_stream& ar) {
    trigger_entity_event::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
    io_use_props(ar, 0xFFFF, true);
}

// "flags": bit 0 _need_end, bit 1 _need_cant_use, bit 2 _blink_prevent.
void trigger_use::io_use_state(archive_stream& ar) {
    // The two markers of owed signals are saved with the state, so that a game saved between
    // use_begin and use_end still knows after loading that "End" is due. As an example of the
    // packing, need_end and blink set without need_cant_use give 1 + 4 = 5.
    io(ar, "allow_end", allow_end);
    uint8_t bits = uint8_t((need_end ? 1 : 0) | (need_cant_use ? 2 : 0) | (blink ? 4 : 0));
    io(ar, "flags", io_bits8(bits));
    if (ar.is_writer()) return;
    need_end = bits & 1;
    need_cant_use = (bits >> 1) & 1;
    blink = (bits >> 2) & 1;
}

void trigger_use::load_state(archive_stream& ar) {
    io_state(ar);
    io_use_state(ar);
}

void trigger_use::save_state(archive_stream& ar) {
    io_state(ar);
    io_use_state(ar);
}

// Gives the first entity even when it is no longer alive, and an empty reference when the pin
// leads nowhere, so callers have to test is_alive().
weak_ref trigger_use::first_target() {
    use_first_entity f;
    for_each_target(target, delegate(&f, member_function<&use_first_entity::take>()), false);
    return f.first;
}

// Decides in three steps. Without a class list the first target itself is accepted at once. A
// living user has to pass the initiator filter and, when there is a class list, belong to one of
// its classes. A user who is gone or empty is accepted only when neither the initiator pin nor the
// class list restricts anything.
bool trigger_use::accept_user(const weak_ref& user) {
    if (!is_on()) return false;
    if (mp_classes.empty()) {
        const weak_ref first = first_target();
        if (first.is_alive() && vs_same_entity(first, user)) return true;
    }
    if (user.is_alive()) {
        if (!accept_initiator(user)) return false;
        if (mp_classes.empty()) return true;
        vs_trigger_sources* s = vs_get_trigger_sources();
        // Without the trigger sources the class is -1, which equals no value of a uint8_t, so the
        // user is refused.
        const int32_t cls = s ? s->mp_class_of(user) : -1;
        for (uint8_t c : mp_classes)
            if (cls == int32_t(c)) return true;
        return false;
    }
    use_first_entity named;
    for_each_target(initiator, delegate(&named, member_function<&use_first_entity::take>()), false);
    return !named.any && mp_classes.empty();
}

bool trigger_use::use_allowed_for(const weak_ref& user) {
    if (!is_on()) return false;
    // Team 0 opens the use to everyone. With another team the user has to count for teams and be
    // on that team, and without the trigger sources the answer is no.
    if (user_team == 0) return true;
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->counts_for_teams(user) && s->team_of(user) == user_team;
}

// need_end is set before the pin fires, so whatever the signal sets off already finds the end
// marked as owed.
void trigger_use::use_begin(const weak_ref& user) {
    if (!is_on() || !accept_user(user)) return;
    need_end = 1;
    fire();
}

void trigger_use::use_end(const weak_ref& user) {
    // With check_need_end, "End" needs a preceding use_begin and fires once for it. Without that
    // setting, each accepted end report fires.
    if (!is_on() || (check_need_end && !need_end) || !accept_user(user)) return;
    need_end = 0;
    end.signal();
}

// need_cant_use makes "Can Use" and "Cant Use" alternate. Three reports of a possible use in a row
// fire "Can Use" once; the first use_impossible after them fires "Cant Use" and a second one stays
// quiet.
void trigger_use::use_possible(const weak_ref& user) {
    if (!is_on() || need_cant_use || !accept_user(user)) return;
    need_cant_use = 1;
    can_use.signal();
}

void trigger_use::use_impossible(const weak_ref& user) {
    if (!is_on() || !need_cant_use || !accept_user(user)) return;
    need_cant_use = 0;
    cant_use.signal();
}

// Follows the base's order, with the record before the registration, but enters the entity's use
// listeners instead of its event listeners.
void trigger_use::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    if (!joined_.push_back(entity)) return;
    s->add_use_listener(entity, this);
    // The highlight is set only while the block is on; a target attached to a block that is off
    // keeps the look it has.
    if (is_on()) s->set_use_highlight(entity, blink != 0, blink_distance);
}

void trigger_use::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_use_listener(joined_[i], this);
            joined_.erase(i);
            return;
        }
}

void trigger_use::deactivate() {
    // What was owed is fired before the targets go: each target stands in as its own user.
    if (is_on()) {
        if (need_end)
            for_each_target(target, delegate(this, member_function<&trigger_use::settle_end>()), false);
        if (need_cant_use)
            for_each_target(target, delegate(this, member_function<&trigger_use::settle_cant_use>()), false);
    }
    // Comes last, because accept_user refuses every user once the block is off, and the owed
    // signals would be lost.
    trigger_entity_event::deactivate();
}

void trigger_use::blink_target(const weak_ref& entity, bool on) {
    if (!is_on()) return;
    // blink holds the opposite of on, in line with its stored name _blink_prevent: switching on
    // stores 0 and hands false to the highlight. attach_target passes blink in the same sense, so
    // targets attached later get the same setting.
    blink = on ? 0 : 1;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->set_use_highlight(entity, !on, blink_distance);
}

void trigger_use::blink_on() {
    for_each_target(target, delegate(this, member_function<&trigger_use::blink_on_target>()), false);
}

void trigger_use::blink_off() {
    for_each_target(target, delegate(this, member_function<&trigger_use::blink_off_target>()), false);
}

void trigger_use::copy_from(const trigger_use& o) {
    copy_entity_event(o);
    fields_copy(*this, o);
}

// ---- bomb use -------------------------------------------------------------------------------------

trigger_use_bomb::trigger_use_bomb()
    : trigger_use(entity_event_kind::bomb),
      turn_red_input(this, member_function<&trigger_use_bomb::turn_red>()),
      turn_green_input(this, member_function<&trigger_use_bomb::turn_green>()),
      turn_off_input(this, member_function<&trigger_use_bomb::turn_off>()) {}

trigger_use_bomb::~trigger_use_bomb() {
    destroyed.reset();
    disarmed.reset();
    disarming_stop.reset();
    disarming.reset();
    armed.reset();
    cant_use_disarm.reset();
    can_use_disarm.reset();
}

void trigger_use_bomb::enumerate_inputs(pin_visitor visit, void* user) {
    // Only these three inputs are listed; "activate", "deactivate" and the blink inputs of
    // trigger_use are not offered here.
    static constexpr block_input<trigger_use_bomb> inputs[] = {
        {"turn red", &trigger_use_bomb::turn_red_input},
        {"turn green", &trigger_use_bomb::turn_green_input},
        {"turn off", &trigger_use_bomb::turn_off_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_use_bomb::enumerate_outputs(pin_visitor visit, void* user) {
    // The arming half reuses inherited pins under new names: event is "arming", end is "arming
    // stop", and can_use and cant_use serve "can use arm" and "cant use arm". Only the disarming
    // half and the final outcomes have pins of their own.
    static constexpr block_pin<trigger_use_bomb> outputs[] = {
        {"target", &trigger_use_bomb::target},
        {"initiator", &trigger_use_bomb::initiator},
        {"can use arm", &trigger_use_bomb::can_use},
        {"cant use arm", &trigger_use_bomb::cant_use},
        {"can use disarm", &trigger_use_bomb::can_use_disarm},
        {"cant use disarm", &trigger_use_bomb::cant_use_disarm},
        {"arming", &trigger_use_bomb::event},
        {"arming stop", &trigger_use_bomb::end},
        {"armed", &trigger_use_bomb::armed},
        {"disarming", &trigger_use_bomb::disarming},
        {"disarming stop", &trigger_use_bomb::disarming_stop},
        {"disarmed", &trigger_use_bomb::disarmed},
        {"destroyed", &trigger_use_bomb::destroyed}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_use_bomb::load_props(archive_stream& ar, uint16_t version) {
    // Calls the entity-event loader directly and passes over trigger_use::load_props, which would
    // also read the team keys that this block does not store among its properties.
    trigger_entity_event::load_props(ar, version);
    fields_io_props(ar, version, static_cast<trigger_use&>(*this));
    io_use_props(ar, version, false);
    bomb_loaded = 1;
    in_reloading = 1;
    // After its properties are loaded the bomb belongs to no side, and bomb_accepts refuses
    // everyone until user_team changes. A state loaded afterwards brings back the saved side, so
    // the properties have to be loaded before the state.
    user_team = side_off;
}

void trigger_use_bomb::save_props(archive_stream& ar) {
    trigger_entity_event::save_props(ar);
    fields_io_props(ar, 0xFFFF, static_cast<trigger_use&>(*this));
    io_use_props(ar, 0xFFFF, false);
}

void trigger_use_bomb::load_state(archive_stream& ar) {
    trigger_use::load_state(ar);
    // The side can change while the game runs, so it belongs to the state here, whereas
    // trigger_use keeps it among the properties.
    io(ar, "user_team", user_team);
}

void trigger_use_bomb::save_state(archive_stream& ar) {
    trigger_use::save_state(ar);
    io(ar, "user_team", user_team);
}

void trigger_use_bomb::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    // Anything but a siege bomb is reported in the log and not recorded.
    if (!s->is_siege_bomb(entity)) {
        vs_entities* e = vs_get_entities();
        const str_shared name = e ? e->name_of(entity) : str_shared();
        const str_shared owner = owner_name();
        // A null text is replaced by an empty one, because passing null for %s is undefined.
        log_printf("!G [%s] only 'siege_bomb' can be linked to [%s]", name.c_str() ? name.c_str() : "",
                   owner.c_str() ? owner.c_str() : "");
        return;
    }
    for (const weak_ref& j : joined_)
        if (vs_same_entity(j, entity)) return;
    // Only the record is made; unlike trigger_use, no use listener is registered, so detach_target
    // has none to remove.
    joined_.push_back(entity);
}

void trigger_use_bomb::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            joined_.erase(i);
            return;
        }
}

// The gate that the bomb reports share: a side has to be set, the block has to be on, and the user
// has to pass the filter of trigger_use.
bool trigger_use_bomb::bomb_accepts(const weak_ref& user) {
    return user_team != side_off && is_on() && accept_user(user);
}

void trigger_use_bomb::bomb_begin(const weak_ref& user, uint8_t mode) {
    if (!bomb_accepts(user)) return;
    need_end = 1;
    // Any mode other than mode_arm counts as disarming, here and in the reports below.
    mode == mode_arm ? event.signal() : disarming.signal();
}

void trigger_use_bomb::bomb_end(const weak_ref& user, uint8_t mode) {
    if (!bomb_accepts(user) || (check_need_end && !need_end)) return;
    // One marker serves arming and disarming alike. Which stop pin fires follows from the mode of
    // this report, not from the one that began the action.
    need_end = 0;
    mode == mode_arm ? end.signal() : disarming_stop.signal();
}

// The marker is shared by both modes. After "can use arm" a further report, in either mode, stays
// quiet until bomb_cant_use or bomb_done clears it.
void trigger_use_bomb::bomb_can_use(const weak_ref& user, uint8_t mode) {
    if (!bomb_accepts(user) || need_cant_use) return;
    need_cant_use = 1;
    mode == mode_arm ? can_use.signal() : can_use_disarm.signal();
}

void trigger_use_bomb::bomb_cant_use(const weak_ref& user, uint8_t mode) {
    if (!bomb_accepts(user) || !need_cant_use) return;
    need_cant_use = 0;
    mode == mode_arm ? cant_use.signal() : cant_use_disarm.signal();
}

void trigger_use_bomb::bomb_done(const weak_ref& user, bool armed_now) {
    if (!bomb_accepts(user)) return;
    // Cleared without firing a "cant use" pin. Once the bomb is armed, the next report of a
    // possible use can thus fire "can use disarm" straight away.
    need_cant_use = 0;
    armed_now ? armed.signal() : disarmed.signal();
}

void trigger_use_bomb::bomb_destroyed(const weak_ref& user, bool flag) {
    if (bomb_accepts(user) && flag) destroyed.signal();
}

// need_initiator asks only that the initiator pin leads somewhere; the user is not compared with
// it. The side then decides: with user_team 1 a user of team 1 may arm but not disarm, and a user
// of team 2 may disarm but not arm.
bool trigger_use_bomb::bomb_may_use(const weak_ref& user, uint8_t mode, bool need_initiator) {
    if (need_initiator) {
        use_first_entity named;
        for_each_target(initiator, delegate(&named, member_function<&use_first_entity::take>()), false);
        if (!named.any) return false;
    }
    if (user_team == side_off || !is_on()) return false;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !s->counts_for_teams(user)) return false;
    const bool same = s->team_of(user) == user_team;
    return mode == mode_arm ? same : !same;
}

void trigger_use_bomb::copy_from(const trigger_use_bomb& o) {
    trigger_use::copy_from(o);
    fields_copy(*this, o);
}

// ---- special deaths --------------------------------------------------------------------------------

void trigger_ameba_die::enumerate_outputs(pin_visitor visit, void* user) {
    // The inherited event and end pins carry the two kinds of death under their own names, and the
    // initiator pin is left out of the list.
    visit(user, &event, "Death");
    visit(user, &end, "Suicide");
    visit(user, &target, "target");
}

void trigger_web_burn::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "begin");
    visit(user, &end, "end");
    visit(user, &target, "target");
}

// ---- camera-track event -------------------------------------------------------------------------

void trigger_camera_track_event::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
    // Events compare by their plain entry, whatever tag the archive's table gave the text.
    if (!event_name.is_null() && event_name.entry()->tag != 0) event_name = str_shared(event_name.c_str());
}

void trigger_camera_track_event::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_camera_track_event::on_track_event(const str_shared& name) {
    // A block without an event name never fires; the null test also keeps strcmp from getting a
    // null pointer.
    if (is_on() && !event_name.is_null() && std::strcmp(name.c_str(), event_name.c_str()) == 0) fire();
}

// May be called repeatedly. listed_ becomes true only when the listener was really added, so a
// failed attempt can be made again by a later call.
void trigger_camera_track_event::link() {
    if (!is_on() || listed_) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    listed_ = s && s->add_camera_event_listener(this);
}

void trigger_camera_track_event::unlink() {
    if (!listed_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_camera_event_listener(this);
    // Cleared even when the trigger sources are already gone, as there is then no list left to
    // leave.
    listed_ = false;
}

void trigger_camera_track_event::copy_from(const trigger_camera_track_event& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- attach-detach ---------------------------------------------------------------------------------

trigger_attach_detach::~trigger_attach_detach() {
    detach.reset();
}

void trigger_attach_detach::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_attach_detach> outputs[] = {
        {"target", &trigger_attach_detach::target},
        {"Attach", &trigger_attach_detach::event},
        {"Detach", &trigger_attach_detach::detach}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_attach_detach::on_attached() {
    if (is_on()) fire();
}

void trigger_attach_detach::on_detached() {
    if (is_on()) detach.signal();
}

void trigger_attach_detach::copy_from(const trigger_attach_detach& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- interest --------------------------------------------------------------------------------------

trigger_interest::~trigger_interest() {
    interest.reset();
    entity.reset();
    look_at_what.reset();
    who.reset();
}

void trigger_interest::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_interest> outputs[] = {
        {"Event", &trigger_interest::event},
        {"who", &trigger_interest::who},
        {"look at what", &trigger_interest::look_at_what}};
    visit_pin_list(*this, outputs, visit, user);
}

// The stored order differs from the members': the two links and the bone come first.
void trigger_interest::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io(ar, "entity", io_link(entity));
    io(ar, "bone", io_tagged(archive_string_kind::locator_str, bone));
    // When the archive gave the text a tagged entry, the string is made anew from its characters,
    // so that bone holds a plain entry like the event name of the camera-track block.
    if (!bone.is_null() && bone.entry()->tag != 0) bone = str_shared(bone.c_str());
    io(ar, "interest", io_link(interest));
    io(ar, "distance", distance);
    io(ar, "fov", io_angle(fov));
    io(ar, "time", time);
    io(ar, "reload", reload);
}

void trigger_interest::save_props(archive_stream& ar) {
    // The order has to stay that of load_props, with the entity, the bone and the interest ahead
    // of the numbers.
    trigger_abstract::save_props(ar);
    io(ar, "entity", io_link(entity));
    io(ar, "bone", io_tagged(archive_string_kind::locator_str, bone));
    io(ar, "interest", io_link(interest));
    io(ar, "distance", distance);
    io(ar, "fov", io_angle(fov));
    io(ar, "time", time);
    io(ar, "reload", reload);
}

// The first living entity behind "look at what" wins. Only when there is none does the stored
// interest link count, and the result is empty if that link leads nowhere.
weak_ref trigger_interest::looked_at() {
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            if (!found.is_alive() && e.is_alive()) found = e;
        }
    } f;
    for_each_target(look_at_what, delegate(&f, member_function<&first::take>()), false);
    if (f.found.is_alive()) return f.found;
    // Resolved at each request, since the entity may have appeared after the block was loaded.
    interest.resolve();
    return interest.link;
}

void trigger_interest::trigger() {
    // Tested when the call arrives, because a queued call may come after the block was switched
    // off.
    if (is_on()) fire();
}

void trigger_interest::copy_from(const trigger_interest& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- velocity --------------------------------------------------------------------------------------

trigger_velocity::~trigger_velocity() {
    // Has to come first: the entities' speed lists still point at this block, and stop needs
    // joined_ to find them.
    stop();
    greater.reset();
    less.reset();
    entity.reset();
    entity_pin.reset();
}

void trigger_velocity::join(const weak_ref& e) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !e.is_alive()) return;
    for (const weak_ref& j : joined_)
        if (vs_same_entity(j, e)) return;
    // Recorded only after the registration succeeded, so stop removes exactly the listeners that
    // were added.
    if (s->add_speed_listener(e, this)) joined_.push_back(e);
}

void trigger_velocity::start() {
    // Neither above nor below yet, so the first usable speed after a start always fires one of the
    // two pins.
    above = outcome_none;
    struct collect {
        trigger_velocity* self;
        void take(const weak_ref& e) { self->join(e); }
    } c{this};
    for_each_target(entity_pin, delegate(&c, member_function<&collect::take>()), false);
    // The property is joined in addition to the pin's entities; when both lead to the same one,
    // join drops the repeat.
    if (entity.resolve()) join(entity.link);
}

void trigger_velocity::stop() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    for (const weak_ref& e : joined_)
        if (s) s->remove_speed_listener(e, this);
    joined_.clear();
}

void trigger_velocity::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_velocity> outputs[] = {{"greater", &trigger_velocity::greater},
                                                              {"less", &trigger_velocity::less},
                                                              {"entity", &trigger_velocity::entity_pin}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_velocity::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io(ar, "entity", io_link(entity));
    io(ar, "velocity", velocity);
}

void trigger_velocity::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "entity", io_link(entity));
    io(ar, "velocity", velocity);
}

void trigger_velocity::on_speed(float speed) {
    // A NaN would compare as not greater and count as "less", so speeds that are not finite are
    // dropped without touching the outcome.
    if (!is_on() || !std::isfinite(speed)) return;
    const uint8_t now = speed > velocity ? 1 : 0;
    // Only a change of side fires. With a velocity of 5, the speeds 3, 4, 6, 7, 5 give "less",
    // nothing, "greater", nothing, "less", as 5 is not above 5. The outcome is one for the block,
    // shared by all the entities it has joined.
    if (now == above) return;
    above = now;
    (now ? greater : less).signal();
}

void trigger_velocity::copy_from(const trigger_velocity& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- after cloned -----------------------------------------------------------------------------------

void trigger_after_cloned::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_after_cloned::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_after_cloned::on_after_cloned() {
    if (is_on()) fire();
}

void trigger_after_cloned::copy_from(const trigger_after_cloned& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- collision --------------------------------------------------------------------------------------

trigger_collision::~trigger_collision() {
    initiator.reset();
}

void trigger_collision::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_collision> outputs[] = {{"Event", &trigger_collision::event},
                                                               {"target", &trigger_collision::target},
                                                               {"initiator", &trigger_collision::initiator}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_collision::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_collision::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_collision::on_collision(const weak_ref&) {
    if (is_on()) fire();
}

void trigger_collision::copy_from(const trigger_collision& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- lamp die ---------------------------------------------------------------------------------------

void trigger_lamp_die::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &killer, "Killer");
}

void trigger_lamp_die::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_lamp_die::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_lamp_die::start() {
    if (!is_on() || joined_) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // joined_ is true only when the listener was added, so stop never tries to leave a list the
    // block is not in.
    joined_ = s && s->add_death_listener(this);
}

void trigger_lamp_die::stop() {
    // Does not ask is_on(), so the block leaves the list even if it has been switched off already.
    if (!joined_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_death_listener(this);
    joined_ = false;
}

namespace {

// Unlike use_first_entity, this passes over entities that are gone and keeps the first living one.
struct first_live_entity {
    weak_ref found;
    void take(const weak_ref& e) {
        if (!found.is_alive() && e.is_alive()) found = e;
    }
};

} // namespace

// Hears of deaths in general and narrows them down: first the killer has to be the expected one,
// then the victim has to be a light of a kind the block wants.
void trigger_lamp_die::on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) {
    (void)head, (void)flame;
    if (!is_on()) return;
    first_live_entity f;
    for_each_target(killer, delegate(&f, member_function<&first_live_entity::take>()), false);
    weak_ref expected = f.found;
    // With no living entity behind "Killer", the level's player is the expected killer.
    if (expected.empty())
        if (vs_entities* e = vs_get_entities()) expected = e->level_player();
    if (!expected.is_alive() || !vs_same_entity(expected, initiator)) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // A negative kind means that the victim is not a light, or that there are no trigger sources
    // to ask.
    const int32_t kind = s ? s->light_kind(victim) : -1;
    if (kind >= 0) on_lamp_died(uint8_t(kind));
}

void trigger_lamp_die::on_lamp_died(uint8_t kind) {
    // type_mask holds one bit per kind, and the test against 8 keeps the shift inside those bits.
    // With a mask of 5, kind 2 gives 5 >> 2 = 1 and fires, while kind 1 gives 2, whose lowest bit
    // is 0, and stays quiet.
    if (is_on() && kind < 8 && (type_mask >> kind) & 1) fire();
}

void trigger_lamp_die::copy_from(const trigger_lamp_die& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// Walks the target pin itself and not joined_, so it also reaches targets the block is not
// listening to at the moment.
void trigger_entity_event::resurrect_targets() {
    resurrecting r;
    for_each_target(target, delegate(&r, member_function<&resurrecting::take>()), false);
}
