/*
 * Turns what characters report, or what a check asks about them, into signals on block outputs. A
 * report passes through a listener method, which tests whatever its trigger requires, such as
 * being on, the initiator or a range, and then fires a pin. Blocks that watch through
 * joined_targets must leave with the same kind and listener they joined with, and must do so
 * before they die. Mental state takes a longer path: it waits in the delayed call queue and fires
 * from there. The visiting order of the output pins matters as much as their names, since links
 * number outputs by their place in that list.
 */
#include "vs/blocks/triggers/npc_triggers.h"

#include <cmath>

#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/logic/logic_services.h"

namespace {

constexpr float degrees_per_radian = 57.29577951308232f;

// Adding, removing and searching the queue all build the call here, so they agree on object,
// method and tag. A call built another way, for instance without the tag, might not match the one
// already queued.
delegate mental_trigger_call(trigger_npc_mental_state* t) {
    return delegate(t, member_function<&trigger_npc_mental_state::do_trigger>()).tagged(delegate::tag_block);
}

// The calls these blocks hand out, under the names saved games store them by.
struct npc_trigger_registration {
    // Runs during static initialization, through the global object below. The object is null
    // because the name stands for the method, not for one block. The string is a key in saved
    // games and already differs from the class name, so renaming the class must leave it alone.
    npc_trigger_registration() {
        member_callback_registry::instance().register_name(
            "trigger_npc_state:do_trigger",
            delegate(nullptr, member_function<&trigger_npc_mental_state::do_trigger>()),
            callback_kind::block);
    }
} g_npc_trigger_registration;

} // namespace

bool squared_io::read(archive_stream& ar, uint64_t key, const char* name) {
    float d = 0.0f;
    const bool ok = ar.read_fp32(key, name, d);
    // A failed read leaves v as it was, so the block keeps its default. A stored 100 becomes
    // 10000, which lets later code compare squared distances without a root.
    if (ok) v = d * d;
    return ok;
}

void squared_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    // The root needs v to be zero or more, which holds for anything read() produced. 10000 goes
    // back to the file as 100.
    ar.write_fp32(key, name, std::sqrt(v));
}

bool degrees_io::read(archive_stream& ar, uint64_t key, const char* name) {
    float d = 0.0f;
    const bool ok = ar.read_fp32(key, name, d);
    // Infinity and NaN become 0, so they never reach the block. A stored 90 gives 90 / 57.29578,
    // about 1.5708 radians. As with squared_io, a failed read changes nothing.
    if (ok) v = std::isfinite(d) ? d / degrees_per_radian : 0.0f;
    return ok;
}

void degrees_io::write(archive_stream& ar, uint64_t key, const char* name) const {
    ar.write_fp32(key, name, v * degrees_per_radian);
}

void joined_targets::join(const weak_ref& entity, entity_event_kind kind, entity_event_listener* l) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !entity.is_alive()) return;
    // An entity reached through several links is still joined once; a second listener entry could
    // make one event fire the trigger twice.
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    // The entity is recorded before the listener is added. If the list can't take it, no listener
    // is added either, so there is never one that leave() and leave_all() wouldn't know to remove.
    if (!joined_.push_back(entity)) return;
    s->add_entity_event_listener(entity, kind, l);
}

void joined_targets::leave(const weak_ref& entity, entity_event_kind kind, entity_event_listener* l) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (joined_[i].get() == entity.get()) {
            if (vs_trigger_sources* s = vs_get_trigger_sources())
                s->remove_entity_event_listener(joined_[i], kind, l);
            // The entry goes even when there are no trigger sources to tell. Since join() refuses
            // duplicates, one removal is enough, and returning at once avoids going on with an
            // index that erase has shifted.
            joined_.erase(i);
            return;
        }
}

// Walks the recorded entities rather than the present links, so a target unlinked since joining is
// left too. On an empty list it does nothing, and join() can be used again afterwards.
void joined_targets::leave_all(entity_event_kind kind, entity_event_listener* l) {
    if (vs_trigger_sources* s = vs_get_trigger_sources())
        for (const weak_ref& e : joined_)
            s->remove_entity_event_listener(e, kind, l);
    joined_.clear();
}

// ---- NPC state ------------------------------------------------------------------------------------

trigger_npc_mental_state::trigger_npc_mental_state()
    : fields_entity_trigger(false, entity_event_kind::npc_mental_state),
      check_input(this, member_function<&trigger_npc_mental_state::check>()) {}

trigger_npc_mental_state::~trigger_npc_mental_state() {
    // The queue must never call a dead block.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(mental_trigger_call(this));
}

// The visitor lives on the stack, so for_each_target has to finish its calls before it returns.
// Each target in range requeues the same call: three matching targets give one output, not three.
void trigger_npc_mental_state::check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    struct asker {
        vs_trigger_sources* sources;
        trigger_npc_mental_state* self;
        void take(const weak_ref& npc) {
            uint8_t state = 0;
            if (sources->npc_mental_state(npc, state)) self->on_mental_state(state, true, weak_ref());
        }
    } a{s, this};
    for_each_target(target, delegate(&a, member_function<&asker::take>()), false);
}

void trigger_npc_mental_state::entity_event_begin(const weak_ref& npc) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    uint8_t state = 0;
    // The event says only that something changed, so the new state is asked for here. Unlike
    // check(), this path is not forced and stops while the trigger is off. The initiator is passed
    // empty, so the filter never sees the character itself.
    if (s && s->npc_mental_state(npc, state)) on_mental_state(state, false, weak_ref());
}

void trigger_npc_mental_state::on_mental_state(uint8_t state, bool force, const weak_ref& initiator) {
    if (!is_on() && !force) return;
    if (!accept_initiator(initiator)) return;
    // Both bounds are included: with 1 and 2, states 1 and 2 pass while 0 and 3 stop. The defaults
    // of 255 and 255 let only state 255 through.
    if (state < min_mental_state || state > max_mental_state) return;
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) return;
    // The output fires from the game's next run of its calls, never inside the brain's update; one
    // pending at a time.
    q->remove(mental_trigger_call(this));
    // Removing and adding again, rather than keeping the old entry, gives the pending call the
    // time of the latest match.
    q->add(mental_trigger_call(this), vs_game_time());
}

bool trigger_npc_mental_state::check_pending() const {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) return false;
    // The cast only serves to build a delegate equal to the queued one; it is compared and never
    // called, so the block stays unchanged.
    const delegate d = mental_trigger_call(const_cast<trigger_npc_mental_state*>(this));
    for (const delayed_call_queue::entry& e : q->entries())
        if (e.call == d) return true;
    return false;
}

// The state, range and initiator were tested when the call was queued. Testing is_on() again here
// would swallow the result of a forced check() on a trigger that is off.
void trigger_npc_mental_state::do_trigger() {
    fire();
}

trigger_npc_threat::~trigger_npc_threat() {
    // No character may report to a dead block.
    joined_.leave_all(entity_event_kind::npc_threat, this);
    // The ear is a member and dies after this body, so it has to leave its list here. It joined as
    // its own listener, so passing this instead would not name the listener that was added.
    joined_uber_.leave_all(entity_event_kind::npc_threat_uber, &uber_ear_);
}

// entity_event_begin() is not told which kind of event it carries. Two listeners on two lists keep
// an ordinary threat apart from an uber one.
void trigger_npc_threat::attach_target(const weak_ref& entity) {
    joined_.join(entity, entity_event_kind::npc_threat, this);
    joined_uber_.join(entity, entity_event_kind::npc_threat_uber, &uber_ear_);
}

void trigger_npc_threat::detach_target(const weak_ref& entity) {
    joined_.leave(entity, entity_event_kind::npc_threat, this);
    joined_uber_.leave(entity, entity_event_kind::npc_threat_uber, &uber_ear_);
}

void trigger_npc_threat::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_begin_end::enumerate_outputs(visit, user);
    visit(user, &target, "target");
    visit(user, &uber, "uber");
}

trigger_npc_enemy::trigger_npc_enemy()
    : fields_entity_trigger(true, entity_event_kind::npc_enemy),
      check_ai_map_input(this, member_function<&trigger_npc_enemy::check_ai_map>()) {}

void trigger_npc_enemy::signal_begin(const weak_ref& who) {
    if (is_on() && accept_initiator(who)) fire();
}

// No earlier begin is remembered, so an end fires whenever the trigger is on and the initiator is
// accepted, even if no begin came before it.
void trigger_npc_enemy::signal_end(const weak_ref& who) {
    if (is_on() && accept_initiator(who)) end.signal();
}

void trigger_npc_enemy::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &check_ai_map_input, "Check AI map");
}

void trigger_npc_enemy::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_entity_event::enumerate_outputs(visit, user);
    visit(user, &can_reach, "Can reach");
    visit(user, &unreachable, "Unreachable");
}

// The flag gives the two distances hysteresis. With distance 9 and distance_far 15, readings of 8,
// 12, 16 and 8 give Close, nothing, Far and Close. Keep distance_far at or above distance: with 9
// and 5, a steady 7 would fire Close and Far by turns. The flag is part of the saved state, so
// loading a game does not repeat Close.
void trigger_npc_enemy_close::entity_perceived(const weak_ref& enemy, float metres) {
    if (!is_on() || !accept_initiator(enemy)) return;
    if (!close && metres <= distance) {
        close = true;
        fire();
    } else if (close && distance_far > 0.0f && metres > distance_far) {
        close = false;
        end.signal();
    }
}

void trigger_npc_enemy_close::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Close");
    visit(user, &target, "target");
    visit(user, &end, "Far");
}

trigger_auto_interest::trigger_auto_interest()
    : fields_entity_trigger(false, entity_event_kind::auto_interest) {
    player = false;
}

trigger_auto_interest::~trigger_auto_interest() {
    object_of_interest.reset();
    interest.reset();
}

// Calling this has a side effect: it spends one reaction. Ask once per event, and only after the
// tests that cost nothing. A count of 2 goes to 1, then 0, and from then on everything is refused;
// a negative count is never reduced.
bool trigger_auto_interest::accept_initiator(const weak_ref& who) {
    if (state() != state_on || int_reaction_count == 0) return false;
    if (int_reaction_count > 0) --int_reaction_count;
    return trigger_entity_event::accept_initiator(who);
}

void trigger_auto_interest::on_npc_event(const weak_ref& npc) {
    // take() can't stop the walk, so found only ever turns true and later targets leave it alone.
    struct search {
        const weak_ref* who;
        bool found = false;
        void take(const weak_ref& e) {
            if (vs_same_entity(e, *who)) found = true;
        }
    } s{&npc};
    for_each_target(target, delegate(&s, member_function<&search::take>()), false);
    // The order matters: a report from a character that is not a target stops at found and costs
    // no reaction.
    if (s.found && accept_initiator(npc)) fire();
}

void trigger_auto_interest::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_entity_event::enumerate_outputs(visit, user);
    visit(user, &interest, "interest");
}

void trigger_pathfind_enemy::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "failed");
}

trigger_pass_cover::~trigger_pass_cover() {
    last_cover = weak_ref();
    cover.reset();
    target.reset();
}

void trigger_pass_cover::enumerate_outputs(pin_visitor visit, void* user) {
    enumerate_target_outputs(visit, user);
    visit(user, &cover, "cover");
}

trigger_zombie::trigger_zombie()
    : fields_entity_trigger(false, entity_event_kind::zombie),
      resurrect_input(this, member_function<&trigger_zombie::resurrect>()) {}

void trigger_zombie::resurrect() {
    resurrect_targets();
}

void trigger_zombie::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &resurrect_input, "resurrect");
}

// The base pass handles only the fields of trigger_zombie, because its template argument is that
// class. The second pass adds this class's own, and save_props must keep the same order for the
// file to read back.
void trigger_ameba_zombie::load_props(archive_stream& ar, uint16_t version) {
    trigger_zombie::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_ameba_zombie::save_props(archive_stream& ar) {
    trigger_zombie::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

trigger_alert_search::~trigger_alert_search() {
    // No character may report to a dead block.
    joined_.leave_all(entity_event_kind::npc_alert_search, this);
}

void trigger_alert_search::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_begin_end::enumerate_outputs(visit, user);
    visit(user, &target, "target");
}

trigger_npc_in_cover::~trigger_npc_in_cover() {
    // No character may report to a dead block.
    joined_.leave_all(entity_event_kind::npc_in_cover, this);
}

void trigger_npc_in_cover::on_check() {
    for_each_target(target, delegate(this, member_function<&trigger_npc_in_cover::check_one>()), false);
}

void trigger_npc_in_cover::check_one(const weak_ref& character) {
    vs_entities* e = vs_get_entities();
    // Three answers are told apart: above zero is in cover, zero is out of it, and negative is no
    // answer, which fires neither pin. Without the entity service every character counts as no
    // answer. The results go through on_npc_begin and on_npc_end, which drop them while the
    // trigger is off.
    const int32_t in_cover = e ? e->brain_in_cover(character) : -1;
    if (in_cover > 0)
        on_npc_begin(character);
    else if (in_cover == 0)
        on_npc_end(character);
}

void trigger_npc_in_cover::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_begin_end::enumerate_outputs(visit, user);
    visit(user, &target, "target");
}

void trigger_movement_dir::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Left");
    visit(user, &right, "Right");
    visit(user, &target, "target");
}

// ---- NPC perception and combat ------------------------------------------------------------------

const char* const trigger_body_posture::posture_names[posture_count] = {"silent_death",
                                                                        "loud_death",
                                                                        "free",
                                                                        "freegun",
                                                                        "alert",
                                                                        "danger",
                                                                        "stand",
                                                                        "crouch",
                                                                        "outside_cover",
                                                                        "inside_cover",
                                                                        "inside_sit_left",
                                                                        "inside_sit_right",
                                                                        "inside_stand_left",
                                                                        "inside_stand_right",
                                                                        "outside_sit_left",
                                                                        "outside_sit_right",
                                                                        "outside_stand_left",
                                                                        "outside_stand_right",
                                                                        "outside_up_left",
                                                                        "outside_up_right"};

// Death kind, stance and cover side always give one entry each; mental mode and cover posture give
// at most one each, so five places are enough and the result is 3 to 5. A loud death, mental 1,
// crouching, in cover with cover posture 3 gives 1, 4, 7, 9, 13. A mental value above 2 adds
// nothing.
uint32_t trigger_body_posture::fired(const vs_npc_posture& p, uint32_t (&out)[5]) {
    enum : uint32_t {
        silent = 0,
        loud,
        free,
        freegun,
        alert,
        danger,
        stand,
        crouch,
        outside,
        inside,
        first_cover
    };
    uint32_t n = 0;
    out[n++] = p.silent_death ? silent : loud;
    if (p.mental == 0) out[n++] = p.weapon_ready ? freegun : free;
    if (p.mental == 1) out[n++] = alert;
    if (p.mental == 2) out[n++] = danger;
    out[n++] = p.crouch ? crouch : stand;
    out[n++] = p.in_cover ? inside : outside;
    // The ten cover postures start at index 10, so only 0 to 9 are taken. Any other value adds no
    // entry, which also keeps the index inside postures[].
    if (p.cover_posture < posture_count - first_cover) out[n++] = first_cover + p.cover_posture;
    return n;
}

namespace {
struct posture_first_target {
    weak_ref found;
    void take(const weak_ref& e) {
        // The walk goes on over the remaining targets, so the first reference has to be protected
        // from being overwritten.
        if (found.empty()) found = e;
    }
};
} // namespace

void trigger_body_posture::on_check() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    posture_first_target f;
    for_each_target(target, delegate(&f, member_function<&posture_first_target::take>()), false);
    const weak_ref npc = f.found;
    vs_npc_posture p;
    if (!s || !npc.is_alive() || !s->npc_posture(npc, p)) return;
    uint32_t which[5];
    // The whole answer is worked out into locals before the first pin fires, so a link that
    // changes the character can't alter the other outputs of this round.
    const uint32_t n = fired(p, which);
    for (uint32_t i = 0; i < n; ++i)
        postures[which[i]].signal();
}

trigger_body_posture::~trigger_body_posture() {
    // Testing before the decrement lets an unsigned index run from 19 down to 0 and stop without
    // wrapping.
    for (uint32_t i = posture_count; i-- > 0;)
        postures[i].reset();
    target.reset();
    unnamed.reset();
}

void trigger_body_posture::enumerate_outputs(pin_visitor visit, void* user) {
    // "freegun" stands fourth among the members but last in the list links number by.
    constexpr uint32_t freegun = 3;
    visit(user, &target, "target");
    for (uint32_t i = 0; i < posture_count; ++i)
        if (i != freegun) visit(user, &postures[i], posture_names[i]);
    visit(user, &postures[freegun], posture_names[freegun]);
}

trigger_wounded::~trigger_wounded() {
    joined_.leave_all(entity_event_kind::npc_wounded, this);
}

void trigger_wounded::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "begin");
    visit(user, &second, "end");
}

void trigger_cover_locking::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "cover blocked");
    visit(user, &second, "path blocked");
}

trigger_npc_die_from::~trigger_npc_die_from() {
    npc.reset();
    other_weapon.reset();
    from_flame.reset();
    human_head.reset();
    target.reset();
}

// This order is separate from the one in fields(): the target pin comes first there and third
// here, under the name "Killer".
void trigger_npc_die_from::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &human_head, "Human Head");
    visit(user, &target, "Killer");
    visit(user, &from_flame, "From Flame");
    visit(user, &other_weapon, "Other Weapon");
    visit(user, &npc, "NPC");
}

trigger_ammo_spend::~trigger_ammo_spend() {
    // Leaving the lists comes first, so no character can report a count while the pins are being
    // reset.
    joined_.leave_all(entity_event_kind::ammo_spend, this);
    under.reset();
    between.reset();
    target.reset();
}

// Both limits belong to the middle band: with 10 and 30, a count of 31 is above, 30 and 10 are
// between, and 9 is under. A max_cnt of 5000 acts as 1000. The upper limit is tested first, so if
// min_cnt exceeds it the middle band can't occur. With min_cnt at 0, nothing is ever under.
trigger_ammo_spend::band trigger_ammo_spend::band_of(uint32_t count) const {
    const uint32_t top = max_cnt < max_cnt_limit ? max_cnt : max_cnt_limit;
    if (count > top) return band_above;
    return count >= min_cnt ? band_between : band_under;
}

// band_none matches no branch and fires nothing.
void trigger_ammo_spend::fire_band(band b) {
    if (b == band_above)
        fire();
    else if (b == band_between)
        between.signal();
    else if (b == band_under)
        under.signal();
}

void trigger_ammo_spend::on_count(uint32_t count) {
    if (!is_on() || count == cur_cnt) return;
    // The marker for no count yet must not reach band_of(), which would call it above and so
    // silence a first count that really is above. As band_none it differs from every real band, so
    // the first count always fires.
    const band was = cur_cnt == 0xFFFFFFFFu ? band_none : band_of(cur_cnt);
    // The old band has to be taken before this line, and the count stored before firing, so that a
    // check() set off by the output sees the new count. With limits 0 and 30, counts of 31, 30 and
    // 29 fire above, between and nothing.
    cur_cnt = count;
    const band now = band_of(count);
    if (now != was) fire_band(now);
}

// Repeats the last band without comparing it with an earlier one, and without testing is_on()
// here. Before the first count there is nothing to repeat.
void trigger_ammo_spend::on_check() {
    if (cur_cnt != 0xFFFFFFFFu) fire_band(band_of(cur_cnt));
}

void trigger_ammo_spend::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "above");
    visit(user, &between, "between");
    visit(user, &under, "under");
}
