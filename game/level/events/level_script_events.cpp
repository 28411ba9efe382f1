/*
 * Keeps the lists through which entities, zones and the level reach script listeners. Most lists
 * hold plain pointers, often paired with an entity, and a report picks the matching ones and calls
 * them. Reactions may change the lists, so a report either copies the matching listeners and
 * checks each is still listed before its call, or walks the live list and reads the slot again.
 * Zone and use listeners are reached through small heap entries owned here, to which zones, the
 * registry and entities hold raw pointers. The listeners themselves are not owned, so each must be
 * removed before it is destroyed.
 */
#include "game/level/events/level_script_events.h"

#include <cstring>

#include "core/crc/crc32.h"

#include "game/level/level_zones.h"
#include "game/world/world_classes.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/event_triggers.h"

// One zone trigger's place in a restrictor zone's listeners (zone set) or in the level's zone
// registry (kinds set): it passes the crossings on.
struct level_script_events::zone_entry final : restrictor_listener, zone_listener {
    vs_zone_listener* listener = nullptr;
    weak_ref zone;
    // Null for an entry hung in one zone, set for an entry in the registry. The add and remove
    // methods tell the two sorts apart by it, so one listener may hold both at once.
    level_zones* kinds = nullptr;

    void entered(const weak_ref& e) override { listener->entity_entered(e); }
    void left(const weak_ref& e) override { listener->entity_left(e); }
    // The registry gets the kind from the listener itself; add_zone_kind_listener refuses a
    // listener whose kind is 0.
    uint8_t zone_type() const override { return listener->zone_kind(); }
    void on_zone_enter(const zone_presence& p) override { listener->entity_entered(p.link); }
    void on_zone_leave(const zone_presence& p) override { listener->entity_left(p.link); }
};

// One use trigger's listener as an entity's use watcher: the entity asks it whom it lets use it and
// from how far, and tells it the use's start, end and the user's coming and going.
struct level_script_events::use_entry final : use_watcher {
    weak_ref entity;
    vs_use_listener* listener = nullptr;

    // The entity speaks of users by raw pointer while the listeners take weak links, so each call
    // converts here. A null user becomes an empty link. The const_cast is there because accepts
    // receives a const user and get_self_ref is called on a non-const one.
    static weak_ref link_of(const uobject* u) {
        return u ? const_cast<uobject*>(u)->get_self_ref() : weak_ref();
    }
    bool accepts(const uobject* user) override { return listener->use_allowed_for(link_of(user)); }
    float usage_distance() const override { return listener->use_reach(); }
    str_shared caption() const override { return listener->use_icon(); }
    vec2f label_offset() const override { return listener->use_icon_offset(); }
    bool flagged() const override { return listener->use_while_reloading(); }
    void start_use(uobject* user) override { listener->use_begin(link_of(user)); }
    void stop_use(uobject* user) override { listener->use_end(link_of(user)); }
    void use_possible(uobject* user) override { listener->use_possible(link_of(user)); }
    void use_impossible(uobject* user) override { listener->use_impossible(link_of(user)); }

    // Leaves the entity's watchers, when it still stands.
    void leave() {
        // The entity's watcher list holds a raw pointer to this entry, so this must run before the
        // entry is deleted. When the link no longer resolves to an entity, there is no list to
        // leave.
        centity* c = uobject_cast<centity>(entity.get<uobject>());
        if (!c) return;
        for (uint32_t i = 0; i < c->use_watchers.size(); ++i)
            if (c->use_watchers[i] == this) {
                c->use_watchers.erase(i);
                return;
            }
    }
};

// A pair already listed gives false here, unlike add_zone_listener, which answers true for it. One
// listener may still serve several entities, with an entry for each.
bool level_script_events::add_use_listener(const weak_ref& entity, vs_use_listener* l) {
    centity* c = uobject_cast<centity>(entity.get<uobject>());
    if (!c || !l) return false;
    for (const use_entry* e : uses_)
        if (e->listener == l && e->entity.cell() == entity.cell()) return false;
    use_entry* e = new (std::nothrow) use_entry;
    if (!e) return false;
    e->entity = entity;
    e->listener = l;
    // The entry must stand in both lists or in neither. If the first push fails, the last element
    // is not e and nothing is popped; if the second fails, e is the last element and is taken off
    // again. With 3 entries before, a failed second push goes from 4 back to 3.
    if (!uses_.push_back(e) || !c->use_watchers.push_back(e)) {
        if (uses_.size() && uses_[uses_.size() - 1] == e) uses_.pop_back();
        delete e;
        return false;
    }
    return true;
}

void level_script_events::remove_use_listener(const weak_ref& entity, vs_use_listener* l) {
    // The pair is matched by the link's cell, without resolving the entity, so the search itself
    // does not need a living entity.
    for (uint32_t i = 0; i < uses_.size(); ++i)
        if (uses_[i]->listener == l && uses_[i]->entity.cell() == entity.cell()) {
            use_entry* e = uses_[i];
            // The entity must forget the entry before the delete below, or it would go on asking a
            // freed watcher.
            e->leave();
            uses_.erase(i);
            delete e;
            return;
        }
}

bool level_script_events::add_level_event_listener(level_event e, vs_level_event_listener* l) {
    const uint32_t k = uint32_t(e);
    // The event is used as an array index, so values from level_event_kinds (7) upwards are
    // refused; 0 to 6 are valid.
    if (k >= level_event_kinds || !l) return false;
    for (vs_level_event_listener* x : level_events_[k])
        if (x == l) return true;
    return level_events_[k].push_back(l) != nullptr;
}

void level_script_events::remove_level_event_listener(level_event e, vs_level_event_listener* l) {
    const uint32_t k = uint32_t(e);
    if (k >= level_event_kinds) return;
    for (uint32_t i = 0; i < level_events_[k].size(); ++i)
        if (level_events_[k][i] == l) {
            level_events_[k].erase(i);
            return;
        }
}

uint32_t level_script_events::report_level_event(level_event e) {
    const uint32_t k = uint32_t(e);
    if (k >= level_event_kinds) return 0;
    // The calls below may add or remove listeners, which would upset a loop over the live list. A
    // listener added by a reaction is missing from this copy and first hears the next report.
    u_vector<vs_level_event_listener*> told;
    for (vs_level_event_listener* l : level_events_[k])
        told.push_back(l);
    uint32_t n = 0;
    for (vs_level_event_listener* l : told) {
        // One that left while an earlier one was told hears nothing.
        bool still = false;
        // Only the pointers are compared, so a listener that was removed and destroyed meanwhile
        // is never touched.
        for (vs_level_event_listener* x : level_events_[k])
            still = still || x == l;
        if (!still) continue;
        l->on_level_event(e);
        // Counts the calls made, not the size of the copy: with three listed, if the first removes
        // the third, the result is 2.
        ++n;
    }
    return n;
}

uint32_t level_script_events::level_event_listener_count(level_event e) const {
    const uint32_t k = uint32_t(e);
    return k < level_event_kinds ? level_events_[k].size() : 0;
}

bool level_script_events::add_menu_event_listener(vs_menu_event_listener* l) {
    if (!l) return false;
    for (vs_menu_event_listener* x : menu_events_)
        if (x == l) return true;
    return menu_events_.push_back(l) != nullptr;
}

void level_script_events::remove_menu_event_listener(vs_menu_event_listener* l) {
    for (uint32_t i = 0; i < menu_events_.size(); ++i)
        if (menu_events_[i] == l) {
            menu_events_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_menu_event(uint32_t event_id, const weak_ref& player) {
    u_vector<vs_menu_event_listener*> told;
    // All listeners are asked whether they accept the id before any is told, so a reaction cannot
    // change who was chosen, only take a chosen one off the list.
    for (vs_menu_event_listener* l : menu_events_)
        if (l->accepts_menu_event(event_id)) told.push_back(l);
    uint32_t n = 0;
    for (vs_menu_event_listener* l : told) {
        bool still = false;
        for (vs_menu_event_listener* x : menu_events_)
            still = still || x == l;
        if (!still) continue;
        l->on_menu_event(event_id, player);
        ++n;
    }
    return n;
}

void level_script_events::add_entity_event_listener(const weak_ref& entity, entity_event_kind kind,
                                                    entity_event_listener* l) {
    // Nothing is returned, so the caller is not told when a null listener or a dead entity is
    // refused.
    if (!l || !entity.is_alive()) return;
    // Listener, kind and entity together make the key: one listener may stand several times, for
    // other kinds or other entities, and each needs its own removal.
    for (const entity_event_entry& e : entity_events_)
        if (e.listener == l && e.kind == kind && e.entity.cell() == entity.cell()) return;
    entity_events_.push_back(entity_event_entry{entity, kind, l});
}

void level_script_events::remove_entity_event_listener(const weak_ref& entity, entity_event_kind kind,
                                                       entity_event_listener* l) {
    for (uint32_t i = 0; i < entity_events_.size(); ++i)
        if (entity_events_[i].listener == l && entity_events_[i].kind == kind &&
            entity_events_[i].entity.cell() == entity.cell()) {
            entity_events_.erase(i);
            return;
        }
}

bool level_script_events::add_fire_listener(const weak_ref& entity, vs_fire_listener* l) {
    if (!l || !entity.is_alive()) return false;
    // A listed pair counts as success, so false is left for a null listener, a dead entity or a
    // list that could not grow.
    for (const fire_entry& e : fires_)
        if (e.listener == l && e.entity.cell() == entity.cell()) return true;
    return fires_.push_back(fire_entry{entity, l}) != nullptr;
}

void level_script_events::remove_fire_listener(const weak_ref& entity, vs_fire_listener* l) {
    for (uint32_t i = 0; i < fires_.size(); ++i)
        if (fires_[i].listener == l && fires_[i].entity.cell() == entity.cell()) {
            fires_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_shot(const weak_ref& entity, const vs_shot& shot) {
    // A told trigger may switch itself off and leave the list: the slot is read again.
    uint32_t told = 0;
    for (uint32_t i = 0; i < fires_.size();) {
        // A copy, because the call below may erase the slot or move the list's storage, and the
        // pair is still needed for the comparison afterwards.
        fire_entry e = fires_[i];
        // The entity is compared first, so only the shooter's own listeners are asked about the
        // shot.
        if (e.entity.cell() == entity.cell() && e.listener->fire_matches(shot)) {
            e.listener->on_fire();
            ++told;
        }
        // Moves on only while the slot still holds the same pair. If A in the list A, B, C removes
        // itself, B slides into slot 0, i stays 0 and B is handled next. An entry of another
        // entity is unchanged and is simply passed over. Pairs are listed once, so an equal pair
        // is the same entry.
        if (i < fires_.size() && fires_[i].listener == e.listener &&
            fires_[i].entity.cell() == e.entity.cell())
            ++i;
    }
    return told;
}

bool level_script_events::add_health_listener(const weak_ref& entity, health_report* l) {
    if (!l || !entity.is_alive()) return false;
    for (const health_entry& e : healths_)
        if (e.listener == l && e.entity.cell() == entity.cell()) return true;
    return healths_.push_back(health_entry{entity, l}) != nullptr;
}

void level_script_events::remove_health_listener(const weak_ref& entity, health_report* l) {
    for (uint32_t i = 0; i < healths_.size(); ++i)
        if (healths_[i].listener == l && healths_[i].entity.cell() == entity.cell()) {
            healths_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_health(const weak_ref& entity, float level) {
    // A listener's output may switch triggers off, which leaves this list: the slot is read again
    // before moving on, as the clock's list does.
    uint32_t told = 0;
    // Size is read on each round and additions go to the end, so a listener added by a reaction is
    // reached in this same walk, unlike in the reports that work from a copy.
    for (uint32_t i = 0; i < healths_.size();) {
        health_entry e = healths_[i];
        if (e.entity.cell() == entity.cell()) {
            e.listener->on_health(entity, level);
            ++told;
        }
        // An entry that removed itself has been replaced by its follower, which must be handled at
        // the same index; stepping on without this test would skip it.
        if (i < healths_.size() && healths_[i].listener == e.listener &&
            healths_[i].entity.cell() == e.entity.cell())
            ++i;
    }
    return told;
}

bool level_script_events::add_interest_listener(const weak_ref& entity, vs_interest_listener* l) {
    if (!l || !entity.is_alive()) return false;
    for (const interest_entry& e : interests_)
        if (e.listener == l && e.entity.cell() == entity.cell()) return true;
    return interests_.push_back(interest_entry{entity, l}) != nullptr;
}

void level_script_events::remove_interest_listener(const weak_ref& entity, vs_interest_listener* l) {
    for (uint32_t i = 0; i < interests_.size(); ++i)
        if (interests_[i].listener == l && interests_[i].entity.cell() == entity.cell()) {
            interests_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_interest(const weak_ref& entity, bool begin) {
    // A listener's output may switch triggers off, which leaves this list: the slot is read again
    // before moving on, as the health list does.
    uint32_t told = 0;
    for (uint32_t i = 0; i < interests_.size();) {
        const interest_entry e = interests_[i];
        if (e.entity.cell() == entity.cell()) {
            // The flag picks one of two calls without arguments, so a listener serving several
            // entities is not told which of them is meant.
            if (begin)
                e.listener->interest_begin();
            else
                e.listener->interest_end();
            ++told;
        }
        // Same rule as for health: the index grows only if this pair kept its place, so a listener
        // that leaves during its own call does not cost the next one its turn.
        if (i < interests_.size() && interests_[i].listener == e.listener &&
            interests_[i].entity.cell() == e.entity.cell())
            ++i;
    }
    return told;
}

uint32_t level_script_events::report_entity_event(const weak_ref& entity, entity_event_kind kind,
                                                  const weak_ref& initiator, bool end) {
    return tell_entity_event(entity, kind, {&initiator, nullptr, end});
}

uint32_t level_script_events::report_perception(const weak_ref& entity, entity_event_kind kind,
                                                const weak_ref& initiator, float value) {
    // The call record holds the addresses of these parameters. That is sound because
    // tell_entity_event uses them before it returns and keeps none.
    return tell_entity_event(entity, kind, {&initiator, nullptr, false, &value});
}

bool level_script_events::has_entity_event_listener(const weak_ref& entity, entity_event_kind kind) const {
    for (const entity_event_entry& e : entity_events_)
        if (e.kind == kind && e.entity.cell() == entity.cell()) return true;
    return false;
}

uint32_t level_script_events::report_hit(const weak_ref& entity, const hit_desc& hit, bool fly_by) {
    // The kind is fixed and the initiator comes from the hit itself. The flag, which means an end
    // for other events, carries the fly-by here.
    return tell_entity_event(entity, entity_event_kind::hit, {&hit.initiator, &hit, fly_by});
}

uint32_t level_script_events::tell_entity_event(const weak_ref& entity, entity_event_kind kind,
                                                const entity_event_call& call) {
    // Shared by the begin, end, hit and perception reports: it picks by kind and entity, copies,
    // and then calls the one method that fits the record.
    u_vector<entity_event_listener*> told;
    for (const entity_event_entry& e : entity_events_)
        if (e.kind == kind && e.entity.cell() == entity.cell()) told.push_back(e.listener);
    uint32_t n = 0;
    for (entity_event_listener* l : told) {
        // One an earlier listener's reaction removed hears nothing.
        bool listed = false;
        for (const entity_event_entry& e : entity_events_)
            listed = listed || (e.listener == l && e.kind == kind && e.entity.cell() == entity.cell());
        if (!listed) continue;
        // The order of these tests matters. A fly-by sets the same flag as an end, so the hit must
        // be recognised before the flag is read, or a passing bullet would be told as the end of
        // an event. Begin is what remains when nothing else is set.
        if (call.perceived)
            l->entity_perceived(*call.initiator, *call.perceived);
        else if (call.hit)
            l->entity_hit(entity, *call.hit, call.end_or_fly_by);
        else if (call.end_or_fly_by)
            l->entity_event_end(*call.initiator);
        else
            l->entity_event_begin(*call.initiator);
        ++n;
    }
    return n;
}

bool level_script_events::add_ladder_listener(vs_ladder_listener* l) {
    if (!l) return false;
    for (vs_ladder_listener* x : ladders_)
        if (x == l) return false;
    return ladders_.push_back(l) != nullptr;
}

void level_script_events::remove_ladder_listener(vs_ladder_listener* l) {
    for (uint32_t i = 0; i < ladders_.size(); ++i)
        if (ladders_[i] == l) {
            ladders_.erase(i);
            return;
        }
}

level_script_events::~level_script_events() {
    // The zones and the registry go with the level too: nothing is told.
    for (zone_entry* e : zones_)
        delete e;
    zones_.free();
    for (use_entry* e : uses_) {
        // An entity may outlive these lists, so each entry is taken out of its watchers before it
        // is deleted. The zone entries above are deleted without such a step.
        e->leave();
        delete e;
    }
    uses_.free();
}

bool level_script_events::add_zone_listener(const weak_ref& zone, vs_zone_listener* l) {
    base_zone* z = uobject_cast<base_zone>(zone.get<uobject>());
    if (!z || !l) return false;
    for (zone_entry* e : zones_)
        if (e->listener == l && !e->kinds && e->zone.sort_key() == zone.sort_key()) return true;
    zone_entry* e = new (std::nothrow) zone_entry;
    if (!e) return false;
    e->listener = l;
    e->zone = zone;
    if (!zones_.push_back(e) || !z->listeners.push_back(e)) {
        // Undoes the first push when the zone could not take the entry, so no list is left
        // pointing at the entry deleted next.
        if (zones_.size() && zones_[zones_.size() - 1] == e) zones_.pop_back();
        delete e;
        return false;
    }
    return true;
}

// Does not list the listener, and add_zone_listener does not report who is already inside. A
// caller that wants both the present members and later crossings needs both calls.
void level_script_events::replay_zone_contents(const weak_ref& zone, vs_zone_listener* l) {
    const base_zone* z = uobject_cast<base_zone>(zone.get<uobject>());
    if (!z || !l) return;
    // The listener's reactions may change who is inside: it hears the members of this moment.
    u_vector<weak_ref> members;
    for (uint32_t i = 0; i < z->zone.inside.size(); ++i) {
        const zone_presence& p = z->zone.inside[i];
        // A presence record alone does not mean the member is inside: its inside value must not be
        // 0 and its link must still be alive.
        if (p.inside != 0 && p.link.is_alive()) members.push_back(p.link);
    }
    // Told only after the walk over the zone's own list has ended, since a reaction may change
    // that list.
    for (const weak_ref& m : members)
        l->entity_entered(m);
}

void level_script_events::remove_zone_listener(const weak_ref& zone, vs_zone_listener* l) {
    for (uint32_t i = 0; i < zones_.size(); ++i) {
        zone_entry* e = zones_[i];
        if (e->listener != l || e->kinds || e->zone.sort_key() != zone.sort_key()) continue;
        // A zone that is gone no longer has a list to clean, so then only the entry here is
        // dropped. A living zone must lose its pointer before the delete.
        if (base_zone* z = uobject_cast<base_zone>(e->zone.get<uobject>()))
            for (uint32_t k = 0; k < z->listeners.size(); ++k)
                if (z->listeners[k] == e) {
                    z->listeners.erase(k);
                    break;
                }
        zones_.erase(i);
        delete e;
        return;
    }
}

bool level_script_events::add_zone_kind_listener(level_zones& kinds, vs_zone_listener* l) {
    // A kind of 0 cannot be registered. The kind is asked here only to refuse it; the entry asks
    // the listener again whenever the registry wants it.
    if (!l || l->zone_kind() == 0) return false;
    for (zone_entry* e : zones_)
        if (e->listener == l && e->kinds == &kinds) return true;
    zone_entry* e = new (std::nothrow) zone_entry;
    if (!e) return false;
    e->listener = l;
    e->kinds = &kinds;
    // The entry joins the owned list before the registry hears of it, so on failure it can be
    // deleted with no pointer to it left in the registry.
    if (!zones_.push_back(e)) {
        delete e;
        return false;
    }
    kinds.register_listener(e);
    return true;
}

void level_script_events::remove_zone_kind_listener(level_zones* kinds, vs_zone_listener* l) {
    for (uint32_t i = 0; i < zones_.size(); ++i) {
        zone_entry* e = zones_[i];
        // Finds the listener's first registry entry whichever registry it belongs to; the argument
        // is only compared afterwards.
        if (e->listener != l || !e->kinds) continue;
        // The stored pointer is compared but not followed. With a null argument the entry is
        // dropped without touching a registry, which suits a caller whose registry no longer
        // exists.
        if (kinds == e->kinds) kinds->unregister_listener(e);
        zones_.erase(i);
        delete e;
        return;
    }
}

// The listener must not be null: dispatching calls signal_name on each listed one without a test.
void level_script_events::add_signal_listener(signal_listener* l) {
    for (signal_listener* x : signals_)
        if (x == l) return;
    signals_.push_back(l);
}

void level_script_events::remove_signal_listener(signal_listener* l) {
    for (uint32_t i = 0; i < signals_.size(); ++i)
        if (signals_[i] == l) {
            signals_.erase(i);
            return;
        }
}

uint32_t level_script_events::dispatch_signal(const str_shared& name, const vs_container* origin,
                                              bool relatives) {
    u_vector<signal_listener*> told;
    // Walking from the end gives the newest first: with A, B, C listed under one name, the copy
    // holds C, B, A. The names are asked now, so a listener that changes its name during the calls
    // is still told.
    for (uint32_t i = signals_.size(); i-- > 0;)
        if (signals_[i]->signal_name() == name) told.push_back(signals_[i]);
    return tell_signal(told, origin, relatives);
}

uint32_t level_script_events::raise_by_crc(uint32_t crc, const vs_container* origin, bool relatives) {
    for (signal_listener* l : signals_) {
        // Held by value, so the name stays usable during the dispatch even if the listener it came
        // from is removed.
        const str_shared n = l->signal_name();
        // The text may be null for a name without characters; strlen needs a real string, so an
        // empty one takes its place.
        const char* text = n.c_str() ? n.c_str() : "";
        // Returning at once matters, because the dispatch may change signals_ and this loop must
        // not go on over it. A second name with the same CRC is not dispatched.
        if (crc32(text, std::strlen(text)) == crc) return dispatch_signal(n, origin, relatives);
    }
    return 0;
}

uint32_t level_script_events::tell_signal(const u_vector<signal_listener*>& told, const vs_container* origin,
                                          bool relatives) {
    uint32_t n = 0;
    for (signal_listener* l : told) {
        // Still listed: an earlier one may have removed it.
        bool listed = false;
        for (signal_listener* x : signals_)
            listed = listed || x == l;
        if (!listed) continue;
        // The filter is read at the listener's turn, so a change made by an earlier listener's
        // reaction already counts. A listener it refuses is not counted as told.
        const vs_container* filter = l->signal_filter();
        if (filter && !filter->accepts_signal(origin, relatives)) continue;
        ++n;
        l->on_signal();
    }
    return n;
}

void level_script_events::add_anim_event_listener(const weak_ref& entity, anim_event_listener* l) {
    // The pair is the key, so one listener can follow several entities. Neither the listener nor
    // the entity's life is checked here.
    for (const anim_entry& e : anim_)
        if (e.listener == l && e.entity.cell() == entity.cell()) return;
    anim_.push_back(anim_entry{entity, l});
}

void level_script_events::remove_anim_event_listener(const weak_ref& entity, anim_event_listener* l) {
    for (uint32_t i = 0; i < anim_.size(); ++i)
        if (anim_[i].listener == l && anim_[i].entity.cell() == entity.cell()) {
            anim_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_anim_event(const weak_ref& entity, const str_shared& event) {
    u_vector<anim_event_listener*> told;
    for (const anim_entry& e : anim_)
        if (e.entity.cell() == entity.cell()) told.push_back(e.listener);
    for (anim_event_listener* l : told) {
        bool listed = false;
        // The pair is looked up again, not just the listener: one that dropped this entity but
        // still follows another must not be called for this one.
        for (const anim_entry& e : anim_)
            listed = listed || (e.listener == l && e.entity.cell() == entity.cell());
        if (listed) l->on_anim_event(event);
    }
    return told.size();
}

void level_script_events::add_cover_listener(cover_event_listener* l) {
    for (cover_event_listener* x : covers_)
        if (x == l) return;
    covers_.push_back(l);
}

void level_script_events::remove_cover_listener(cover_event_listener* l) {
    for (uint32_t i = 0; i < covers_.size(); ++i)
        if (covers_[i] == l) {
            covers_.erase(i);
            return;
        }
}

uint32_t level_script_events::report_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied) {
    u_vector<cover_event_listener*> told;
    for (cover_event_listener* l : covers_)
        told.push_back(l);
    for (cover_event_listener* l : told) {
        bool listed = false;
        // The copy fixes who may be told and this lookup who still wants to be; a listener removed
        // by an earlier reaction is not called through its old pointer.
        for (cover_event_listener* x : covers_)
            listed = listed || x == l;
        if (listed) l->on_cover_taken(npc, cover_id, occupied);
    }
    return told.size();
}

bool level_script_events::claim_script_stop(vs_owner* owner, script_stop_listener* l) {
    // The first claim wins. If X holds the owner's slot, X claiming again gets true and Y gets
    // false, and the slot stays with X until X releases it. A failed push also gives false.
    for (const stop_entry& e : stops_)
        if (e.owner == owner) return e.listener == l;
    return stops_.push_back(stop_entry{owner, l}) != nullptr;
}

void level_script_events::release_script_stop(vs_owner* owner, script_stop_listener* l) {
    for (uint32_t i = 0; i < stops_.size(); ++i)
        if (stops_[i].owner == owner && stops_[i].listener == l) {
            stops_.erase(i);
            return;
        }
}

bool level_script_events::script_stopped(vs_owner* owner, bool stopped) {
    for (const stop_entry& e : stops_)
        if (e.owner == owner) {
            e.listener->on_script_stop(stopped);
            // Leaves right after the call, since the holder may release its slot from inside it,
            // and neither e nor the loop may be used after such a change. An owner has at most one
            // slot, so nothing is missed.
            return true;
        }
    return false;
}
