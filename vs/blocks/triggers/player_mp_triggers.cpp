/*
 * Implements graph blocks about players: award tests run against the kill history, and triggers
 * that wait for revives, aimed-at targets, ammo, base use, property bits and spending. The award
 * tests use up the record or counter they match, so one kill is not rewarded twice by the same
 * test. The triggers register themselves as listeners with a player or a service and keep whom
 * they joined in joined or joined_, which is what they later leave by. Notices then come in
 * through the notice methods and property_changed, are compared with stored state, and signal
 * output pins. Registration passes a bare this pointer, so a block has to leave before it is
 * destroyed.
 */
#include "vs/blocks/triggers/player_mp_triggers.h"

#include <cmath>

#include "core/memory/global_heap.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/u_vs_core/vs_player_target.h"

// Relation 0 accepts any pair, 1 asks friend_test, 2 asks enemy_test and 3 wants a and b to be the
// same entity. The identity test comes before the callbacks, so an entity is neither its own
// friend nor its own enemy. A null callback makes its relation fail. Both callbacks receive a and
// b in the order given here.
bool relation_filter(const weak_ref& a, const weak_ref& b, uint8_t relation,
                     bool (*friend_test)(const weak_ref&, const weak_ref&),
                     bool (*enemy_test)(const weak_ref&, const weak_ref&)) {
    if (relation == 0) return true;
    if (vs_same_entity(a, b)) return relation == 3;
    if (relation == 1) return friend_test && friend_test(a, b);
    if (relation == 2) return enemy_test && enemy_test(a, b);
    // "self" holds only for the entity itself.
    return relation != 3;
}

// The id packs a slot in its low byte and a serial in its high byte: 0x0302 is slot 2 with serial
// 3. The serial must equal the one the slot reports now, so an id recorded for an earlier occupant
// gives an empty reference instead of the newcomer.
weak_ref kill_player_entity(uint16_t player_id) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    const uint32_t slot = player_id & 0xFF;
    if (!s || slot >= s->player_slot_count()) return weak_ref();
    uint8_t serial = 0;
    weak_ref e = s->player_slot_entity(slot, serial);
    return serial == uint8_t(player_id >> 8) ? e : weak_ref();
}

bool trigger_mp_avenger::kill_by(const weak_ref& entity, const kill_event& entry) {
    if (entry.used) return false;
    // The resolved reference is a temporary: released before the answer.
    const weak_ref killer = kill_player_entity(entry.killer);
    // Testing killer.cell() first keeps two empty references from matching each other, which would
    // credit an unresolved killer.
    return killer.cell() && killer.cell() == entity.cell();
}

namespace {
// Friends in the match: players of one side, or both of none (a free-for-all's players are each
// other's friends as the awards count them).
bool match_friends(const weak_ref& a, const weak_ref& b) {
    vs_net_props* s = vs_get_net_props();
    if (!s) return false;
    const uint32_t sa = s->slot_of(a), sb = s->slot_of(b);
    // Both slots are checked before slot_team is called, so it is never asked about no_slot.
    return sa != vs_net_props::no_slot && sb != vs_net_props::no_slot && s->slot_team(sa) == s->slot_team(sb);
}
} // namespace

// Looks for recent kills made by the current victim against friends of the killer. Matching
// records are all marked used, not just the first, so none of them can count towards a later
// avenge.
bool trigger_mp_avenger::kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
                              u_vector<kill_pair>& pairs) {
    (void)pairs;
    if (vs_net_props* s = vs_get_net_props()) {
        const weak_ref own = s->slot_player(s->current_slot());
        // An empty own reference lets the test go on; only a known player who is not alive stops
        // it.
        if (!own.empty() && !own.is_alive()) return false;
    }
    if (history.empty()) return false;
    // The newest record is this kill's: its time is now.
    const uint32_t now = history[history.size() - 1].time;
    bool avenged = false;
    for (uint32_t i = history.size(); i-- > 0;) {
        kill_event& e = history[i];
        // Stopping here relies on history being ordered oldest to newest. With a limit of 5000 and
        // records at 1000, 7000 and 9000, the one at 7000 is examined (2000 old) and the one at
        // 1000 ends the loop (8000 old).
        if (now - e.time > limit) break;
        if (!kill_by(victim, e)) continue;
        if (match_friends(kill_player_entity(e.victim), killer)) {
            e.used = 1;
            avenged = true;
        }
    }
    return avenged;
}

// Looks the pair up with the victim first, the reverse of trigger_mp_nemesis::kill, and reads
// counters[1] where that one reads counters[0]. Keep the argument order and the index together
// when changing either. Clearing the counter means it has to climb to limit again before the next
// award.
bool trigger_mp_payback::kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
                              u_vector<kill_pair>& pairs) {
    (void)history;
    kill_pair* p = pair_of(pairs, victim, killer);
    if (!p || p->counters[1] < limit) return false;
    p->counters[1] = 0;
    return true;
}

bool trigger_mp_nemesis::kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
                              u_vector<kill_pair>& pairs) {
    (void)history;
    kill_pair* p = pair_of(pairs, killer, victim);
    if (!p || p->counters[0] < limit) return false;
    p->counters[0] = 0;
    return true;
}

trigger_revive::trigger_revive()
    : trigger_entity_event(false, entity_event_kind::revive),
      resurrect_input(this, member_function<&trigger_revive::resurrect>()) {}

trigger_revive::~trigger_revive() {
    // No player may call a dead block.
    if (vs_trigger_sources* s = vs_get_trigger_sources())
        for (const weak_ref& e : joined_)
            s->remove_player_revive_listener(e, this);
}

void trigger_revive::attach_target(const weak_ref& entity) {
    const uint32_t before = joined_.size();
    trigger_entity_event::attach_target(entity);
    // The base class decides whether the entity is taken into joined_. An unchanged size means it
    // was not, and registering anyway would leave a listener that the destructor cannot find.
    if (joined_.size() == before) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->add_player_revive_listener(entity, this);
}

void trigger_revive::detach_target(const weak_ref& entity) {
    // The listener is removed before the base class detaches, while the entry in joined_ is still
    // there to be found.
    for (const weak_ref& e : joined_)
        if (e.get() == entity.get()) {
            if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_player_revive_listener(e, this);
            break;
        }
    trigger_entity_event::detach_target(entity);
}

void trigger_revive::resurrect() {
    resurrect_targets();
}

void trigger_revive::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &resurrect_input, "resurrect");
}

trigger_has_target::trigger_has_target()
    : lock_input(this, member_function<&trigger_has_target::lock>()),
      unlock_input(this, member_function<&trigger_has_target::unlock>()) {}

trigger_has_target::~trigger_has_target() {
    // No player may call a dead block.
    for (const weak_ref& e : joined_)
        if (vs_player_target* p = vs_player_of(e)) p->vs_leave_notice(vs_player_notice::has_target, this);
    joined_.free();
    current.reset();
    ex_prop = str_shared();
    lost.reset();
    object.reset();
    target.reset();
}

// Without any link on the target pin, the level's own player is used. Linked targets come in
// through link_targets instead.
void trigger_has_target::start() {
    if (!is_on()) return;
    link_targets();
    if (target.begin() != target.end()) return;
    if (vs_entities* ents = vs_get_entities()) attach_target(ents->level_player());
}

void trigger_has_target::stop() {
    unlink_targets();
    for (const weak_ref& e : joined_)
        if (vs_player_target* p = vs_player_of(e)) p->vs_leave_notice(vs_player_notice::has_target, this);
    joined_.free();
    // Unlocking here keeps a lock from one run from silencing the block after the next start.
    unlock();
}

void trigger_has_target::attach_target(const weak_ref& entity) {
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    vs_player_target* p = vs_player_of(entity);
    // Only an accepted join is recorded, so joined_ lists exactly the players that have to be left
    // later.
    if (p && p->vs_join_notice(vs_player_notice::has_target, this)) joined_.push_back(entity);
}

void trigger_has_target::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (vs_same_entity(joined_[i], entity)) {
            if (vs_player_target* p = vs_player_of(joined_[i]))
                p->vs_leave_notice(vs_player_notice::has_target, this);
            joined_.erase(i);
            return;
        }
}

weak_ref trigger_has_target::target_link() {
    // The stored reference is resolved before link is read, as notice_entity does too.
    current.resolve();
    return current.link;
}

namespace {
// The reference of these tests is a player: it knows who counts it a friend or an enemy.
bool counts_player_friend(const weak_ref& candidate, const weak_ref& player) {
    vs_player_target* p = vs_player_of(player);
    return p && p->vs_friend_of(candidate);
}
// The candidate comes first and the player second, matching how qualifies passes them to
// relation_filter. The question is put to the player, so a reference that is not a player gives
// false.
bool counts_player_enemy(const weak_ref& candidate, const weak_ref& player) {
    vs_player_target* p = vs_player_of(player);
    return p && p->vs_enemy_of(candidate);
}
struct live_list {
    u_vector<weak_ref> list;
    void take(const weak_ref& e) {
        if (e.is_alive()) list.push_back(e);
    }
};
} // namespace

// Runs all conditions for one player and candidate, with held telling whether the candidate is
// already the current target. Being held changes only the range test.
bool trigger_has_target::qualifies(const weak_ref& player, const weak_ref& candidate, bool held) {
    vs_entities* ents = vs_get_entities();
    vs_player_target* p = vs_player_of(player);
    if (!ents || !p || !ents->is_alive_entity(player) || !candidate.is_alive()) return false;
    live_list objects;
    for_each_target(object, delegate(&objects, member_function<&live_list::take>()), false);
    // Only the first live entity on the object pin restricts the candidate. If nothing there is
    // alive, any candidate passes this step.
    if (!objects.list.empty() && !vs_same_entity(objects.list[0], candidate)) return false;
    uint32_t type = 0;
    // Types 0 and 0xFFFFFFFF both mean no type filter. With a real filter, a candidate whose type
    // cannot be read is rejected.
    if (npc_type != 0 && npc_type != 0xFFFFFFFFu && (!ents->npc_type_of(candidate, type) || type != npc_type))
        return false;
    if (!relation_filter(candidate, player, friend_relation, counts_player_friend, counts_player_enemy) ||
        !ents->is_alive_entity(candidate))
        return false;
    if (busy_check() && p->vs_busy()) return false;
    if (!in_range(player, candidate, held)) return false;
    float node = 0.0f, at[3];
    // Rejects a player standing too far above or below the map height. A threshold of 0 or less
    // turns the test off, and a height or position that cannot be read skips it rather than
    // failing.
    if (aimap_threshold > 0.0f && ents->ai_map_height(player, node) && ents->position_of(player, at) &&
        std::fabs(at[1] - node) > aimap_threshold)
        return false;
    return !ai_map_check() || map_reaches(player, candidate);
}

// A human whose ex_prop property equals 1 passes without the map test. Everyone else, including a
// human with another value, is decided by ai_map_connects. The entity service is used unchecked,
// so call this only after testing it, as qualifies does.
bool trigger_has_target::map_reaches(const weak_ref& player, const weak_ref& candidate) {
    vs_entities* ents = vs_get_entities();
    const vs_entities::character_kind kind = ents->character_of(candidate);
    if (!ex_prop.is_null() && ex_prop.c_str()[0] && kind != vs_entities::character_kind::none) {
        if (kind == vs_entities::character_kind::human) {
            vs_player_records* r = vs_get_player_records();
            int32_t v = 0;
            if (r && r->get_property(candidate, ex_prop, v) && v == 1) return true;
        } else {
            const str_shared own = owner_name(), them = ents->name_of(candidate);
            debug_msg("!G [%s] prop check for humans only, but [%s] not human!",
                      own.c_str() ? own.c_str() : "", them.c_str() ? them.c_str() : "");
        }
    }
    return ents->ai_map_connects(player, candidate);
}

bool trigger_has_target::in_range(const weak_ref& player, const weak_ref& candidate, bool held) {
    vs_entities* ents = vs_get_entities();
    float a[3], b[3];
    if (!ents || !ents->is_alive_entity(candidate) || !ents->position_of(player, a) ||
        !ents->position_of(candidate, b))
        return false;
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    // The wider radius for a held target stops it flickering at the edge. With distance 10 and
    // threshold 2, an offset of (6, 0, 9) squares to 117: too far to be acquired (100), near
    // enough to be kept (144).
    const float r = held ? distance + threshold : distance;
    return dx * dx + dy * dy + dz * dz <= r * r;
}

// Handles a report of what the player aims at. With no live current target, a qualifying candidate
// is taken and fires the event; the same target seen again is dropped once it stops qualifying; a
// different one starts a grace period for the held target. Only the first joined player is
// considered.
void trigger_has_target::notice_entity(const weak_ref& candidate) {
    if (locked) return;
    current.resolve();
    const bool has_current = current.link.is_alive();
    if (!has_current && !candidate.is_alive()) return;
    const weak_ref player = joined_.empty() ? weak_ref() : joined_[0];
    if (!has_current || vs_same_entity(current.link, candidate)) {
        // 0xFFFFFFFF means no grace period is running. Seeing the held target again clears it, so
        // the next look away gets the full time.
        time_mark = 0xFFFFFFFFu;
        if (!vs_player_of(player)) return;
        const bool ok = qualifies(player, candidate, has_current);
        if (ok && !has_current) {
            current.set(candidate.get());
            fire();
        } else if (!ok && has_current) {
            current.reset();
            lost.signal();
        }
        return;
    }
    // The aim moved off the held target: it stays a while, alive and in range.
    const uint32_t now = vs_game_time();
    if (time_mark == 0xFFFFFFFFu) time_mark = now;
    // With time_threshold 500 and the aim leaving at 1000, a report at 1499 still keeps the target
    // and one at 1500 drops it. Leaving the held range drops it at once. The new candidate is not
    // taken in this call; it needs another report.
    if (now - time_mark < time_threshold && in_range(player, current.link, true)) return;
    current.reset();
    lost.signal();
}

void trigger_has_target::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &lock_input, "lock");
    visit(user, &unlock_input, "unlock");
}

void trigger_has_target::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "appear");
    visit(user, &lost, "lost");
    visit(user, &target, "target");
    visit(user, &object, "object");
}

trigger_ammo_ready::~trigger_ammo_ready() {
    stop();
    not_ready.reset();
}

void trigger_ammo_ready::start() {
    if (!is_on() || joined.is_alive()) return;
    vs_entities* ents = vs_get_entities();
    const weak_ref p = ents ? ents->level_player() : weak_ref();
    vs_player_target* t = vs_player_of(p);
    if (!t || !t->vs_join_notice(vs_player_notice::ammo_ready, this)) return;
    joined = p;
    // A fresh listener would otherwise wait for the next change, so the present state is reported
    // at once. joined is set first because this call can reach stop, which leaves through it.
    notice_ammo_ready(t->vs_ammo_ready(), "");
}

void trigger_ammo_ready::stop() {
    if (vs_player_target* t = vs_player_of(joined)) t->vs_leave_notice(vs_player_notice::ammo_ready, this);
    joined.reset();
}

// Turns repeated state reports into edges: ready_locked remembers that ready was already fired, so
// further ready reports are ignored until a not-ready one. With once set, the block stops after
// not_ready, so it serves a full ready and not-ready cycle.
void trigger_ammo_ready::notice_ammo_ready(bool ready, const char*) {
    if (ready) {
        if (ready_locked) return;
        fire();
        ready_locked = true;
        return;
    }
    if (!ready_locked) return;
    not_ready.signal();
    ready_locked = false;
    if (once) stop();
}

void trigger_ammo_ready::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &not_ready, "Not Ready");
}

trigger_base_used::~trigger_base_used() {
    stop();
}

void trigger_base_used::attach_target(const weak_ref& entity) {
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->add_player_notice_listener(entity, vs_player_notice::base_used, this))
        joined_.push_back(entity);
}

void trigger_base_used::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (vs_same_entity(joined_[i], entity)) {
            if (vs_trigger_sources* s = vs_get_trigger_sources())
                s->remove_player_notice_listener(joined_[i], vs_player_notice::base_used, this);
            joined_.erase(i);
            return;
        }
}

void trigger_base_used::stop() {
    unlink_targets();
    vs_trigger_sources* s = vs_get_trigger_sources();
    for (const weak_ref& e : joined_)
        if (s) s->remove_player_notice_listener(e, vs_player_notice::base_used, this);
    joined_.free();
}

void trigger_base_used::notice(uint8_t op) {
    // The table order is the meaning of op: 0 is enemy, 3 is base_a, 5 is base_c. Reordering it
    // would reroute notices; values of 6 and above are ignored.
    pin_output* const pins[6] = {&enemy, &ammo, &medkit, &base_a, &base_b, &base_c};
    if (op < 6) pins[op]->signal();
}

void trigger_base_used::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "Event");
    visit(user, &target, "target");
    visit(user, &base_a, "base_a");
    visit(user, &base_b, "base_b");
    visit(user, &base_c, "base_c");
    visit(user, &enemy, "enemy");
    visit(user, &ammo, "ammo");
    visit(user, &medkit, "medkit");
}

trigger_property_bit::~trigger_property_bit() {
    // Only the joined list: the blocks the target pin leads to may be gone with the graph.
    leave_all();
}

void trigger_property_bit::stop() {
    unlink_targets();
    leave_all();
}

void trigger_property_bit::leave_all() {
    // Targets gone by now still leave.
    vs_player_records* r = vs_get_player_records();
    for (const weak_ref& e : joined_)
        if (r) r->remove_property_listener(e, this);
    joined_.free();
}

void trigger_property_bit::attach_target(const weak_ref& entity) {
    for (const weak_ref& e : joined_)
        if (vs_same_entity(e, entity)) return;
    vs_player_records* r = vs_get_player_records();
    // Recorded only when the listener was accepted, so leave_all and detach_target remove just
    // what was added.
    if (r && r->add_property_listener(entity, this)) joined_.push_back(entity);
}

void trigger_property_bit::detach_target(const weak_ref& entity) {
    for (uint32_t i = 0; i < joined_.size(); ++i)
        if (vs_same_entity(joined_[i], entity)) {
            if (vs_player_records* r = vs_get_player_records()) r->remove_property_listener(joined_[i], this);
            joined_.erase(i);
            return;
        }
}

// Signals only when the watched bit flips. With bit.idx 3 the mask is 8: going from 5 to 13
// signals event, 13 to 5 signals false_out, and 5 to 7 signals nothing.
void trigger_property_bit::property_changed(uint32_t old_value, uint32_t new_value) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such an index is ignored.
    if (bit.idx >= 32) return;
    const uint32_t mask = 1u << bit.idx;
    if ((new_value & mask) && !(old_value & mask))
        event.signal();
    else if (!(new_value & mask) && (old_value & mask))
        false_out.signal();
}

void trigger_property_bit::on_check() {
    vs_player_records* r = vs_get_player_records();
    if (!r) return;
    struct each {
        trigger_property_bit* t;
        vs_player_records* r;
        void take(const weak_ref& e) {
            int32_t v = 0;
            // Passing the inverted value as the old one makes every bit look changed, so a check
            // reports the current state through one of the two outputs. With bit 3 and a value of
            // 8, the old bit reads 0 and event is signalled. A target whose property cannot be
            // read signals nothing.
            if (r->get_property_by_id(e, t->bit.prop_id, v)) t->property_changed(~uint32_t(v), uint32_t(v));
        }
    } visit{this, r};
    for_each_target(target, delegate(&visit, member_function<&each::take>()), false);
}

void trigger_property_bit::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &event, "true");
    visit(user, &false_out, "false");
}

// ---- gold spend ---------------------------------------------------------------------------------------

trigger_filters_time_spend::~trigger_filters_time_spend() {
    stop();
    more.reset();
}

void trigger_filters_time_spend::start() {
    if (!is_on() || joined.is_alive()) return;
    vs_entities* ents = vs_get_entities();
    const weak_ref p = ents ? ents->level_player() : weak_ref();
    vs_player_target* t = vs_player_of(p);
    if (t && t->vs_join_notice(vs_player_notice::filters_time, this)) joined = p;
}

void trigger_filters_time_spend::stop() {
    if (vs_player_target* t = vs_player_of(joined)) t->vs_leave_notice(vs_player_notice::filters_time, this);
    joined.reset();
    // The sum is cleared so that a restarted block counts from zero.
    full_time = 0.0f;
}

void trigger_filters_time_spend::notice_amounts(uint8_t op, float seconds, float) {
    if (op != 0 || !is_on()) return;
    full_time += seconds;
    // time_spent is in minutes while the notices bring seconds: 2 gives a mark of 120.
    const float mark = time_spent * 60.0f;
    if (full_time < mark) return;
    more.signal();
    // Returning here keeps the line below from overwriting the sum that stop has just cleared.
    if (once) return stop();
    // What the next mark counts from: the mark less the sum, as the scripts were tuned to.
    full_time = mark - full_time;
}

trigger_gold_spend::~trigger_gold_spend() {
    stop();
    more.reset();
}

void trigger_gold_spend::start() {
    if (!is_on() || joined.is_alive()) return;
    vs_entities* ents = vs_get_entities();
    const weak_ref p = ents ? ents->level_player() : weak_ref();
    vs_player_target* t = vs_player_of(p);
    // Counters are cleared before joining, so no notice is added to sums from an earlier run.
    for (uint32_t& c : spent)
        c = 0;
    if (t && t->vs_join_notice(vs_player_notice::gold_spend, this)) joined = p;
}

void trigger_gold_spend::stop() {
    if (vs_player_target* t = vs_player_of(joined)) t->vs_leave_notice(vs_player_notice::gold_spend, this);
    joined.reset();
}

// Adds up the amounts per kind and signals more when the kinds chosen by type_mask together reach
// the mark. All four amounts are stored, but only the masked ones count towards the total.
void trigger_gold_spend::notice_spend(const int32_t (&record)[4], uint32_t kind) {
    if (!is_on() || (kind & type_mask) == 0) return;
    for (int i = 0; i < 4; ++i)
        spent[i] += uint32_t(record[i]);
    // The counters in record order (exchange, weapon, fast drop, customisation) by their kind bits.
    const uint64_t total = uint64_t((type_mask & 1) ? spent[0] : 0) + ((type_mask & 4) ? spent[1] : 0) +
                           ((type_mask & 2) ? spent[2] : 0) + ((type_mask & 8) ? spent[3] : 0);
    // A mark of 0 would divide by zero below: every spend reaches it.
    const uint32_t mark = gold_spend ? gold_spend : 1;
    if (total < mark) return;
    more.signal();
    if (once) return stop();
    // All counters are emptied, those outside type_mask too, before the remainder is put back.
    for (uint32_t& c : spent)
        c = 0;
    // The kind bits and the record order differ: bit 2 is slot 2 and bit 4 is slot 1, as in the
    // total above. The remainder goes to the slot of the kind just spent.
    const int slot = kind == 1 ? 0 : kind == 2 ? 2 : kind == 4 ? 1 : 3;
    // With a mark of 100 and a total of 250, more is signalled once and 50 is carried over to the
    // next mark.
    spent[slot] = uint32_t(total % mark);
}
