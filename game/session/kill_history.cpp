/*
 * Resolves players to session slots and keeps the recent kills and the per-pair counts. A new kill
 * first prunes old events, then is stored and counted, and only then reaches the listeners, so
 * they see lists that already include it. The listeners also set how long events live, through the
 * window.
 */
#include "game/session/kill_history.h"

#include "game/entity/uobject/uobject.h"
#include "game/session/net/net_session.h"

bool session_kill_slots::slot_of(const weak_ref& player, uint32_t* slot, uint8_t* generation,
                                 str_shared* name) {
    const uobject* o = player.get<uobject>();
    if (!o) return false;
    const uint32_t s = session_.slot_of(o->id);
    // The slot is range-checked before it indexes the slots; on any failure the three outputs stay
    // unwritten.
    if (s == net_session::no_slot || s >= session_.slots().size()) return false;
    const net_session::player_slot& record = session_.slots()[s];
    *slot = s;
    *generation = record.connection_generation;
    *name = record.props.player_name;
    return true;
}

void kill_history::add_listener(kill_listener* l, uint32_t now_ms) {
    if (l) listeners_.push_back(l);
    update_window(now_ms);
}

void kill_history::remove_listener(kill_listener* l, uint32_t now_ms) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i] == l) {
            // Shifts the later entries down instead of swapping in the last, which keeps
            // registration order. One call removes one registration.
            for (uint32_t j = i + 1; j < listeners_.size(); ++j)
                listeners_[j - 1] = listeners_[j];
            listeners_.pop_back();
            break;
        }
    update_window(now_ms);
}

void kill_history::update_window(uint32_t now_ms) {
    uint32_t w = 0;
    for (const kill_listener* l : listeners_) {
        const uint32_t lw = l->window();
        if (lw > w) w = lw;
    }
    window_ = w;
    prune(now_ms);
}

void kill_history::prune(uint32_t now_ms) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < events_.size(); ++i) {
        // Unsigned subtraction keeps the age right when the millisecond clock wraps. With window
        // 5000 at time 12000, an event from 7000 stays and one from 6999 goes.
        if (now_ms - events_[i].time > window_) continue;
        if (kept != i) events_[kept] = static_cast<kill_event&&>(events_[i]);
        ++kept;
    }
    // Survivors were packed to the front in their old order, so only leftovers remain past kept.
    while (events_.size() > kept)
        events_.pop_back();
}

void kill_history::record(const weak_ref& killer, const weak_ref& victim, const void* extra,
                          kill_slots& slots, uint32_t now_ms) {
    prune(now_ms);
    uint32_t ks = 0, vs = 0;
    uint8_t kg = 0, vg = 0;
    str_shared kn, vn;
    if (!slots.slot_of(killer, &ks, &kg, &kn) || !slots.slot_of(victim, &vs, &vg, &vn) || ks == vs) return;
    // Slot 3 with generation 2 gives 3 + 2 * 256 = 515.
    const uint16_t kid = player_id(ks, kg), vid = player_id(vs, vg);
    // With window 0 no event is stored, yet the pair is still counted and the listeners are still
    // told.
    if (window_ != 0) {
        kill_event e;
        e.time = now_ms;
        e.killer = kid;
        e.victim = vid;
        e.killer_name = kn;
        e.victim_name = vn;
        events_.push_back(static_cast<kill_event&&>(e));
    }
    kill_pair* pair = nullptr;
    for (kill_pair& p : pairs_)
        if (p.killer == kid && p.victim == vid) {
            pair = &p;
            break;
        }
    if (!pair) {
        kill_pair p;
        p.killer = kid;
        p.victim = vid;
        pair = pairs_.push_back(p);
    }
    if (pair) {
        ++pair->counters[0];
        ++pair->counters[1];
    }
    // A listener may add or remove listeners as it is told: walk a copy.
    u_vector<kill_listener*> told;
    for (kill_listener* l : listeners_)
        told.push_back(l);
    for (kill_listener* l : told)
        l->on_kill(killer, victim, extra, events_, pairs_);
}

void kill_history::reset() {
    // Registered listeners stay; the window remains 0 until update_window runs again.
    window_ = 0;
    events_.free();
    pairs_.free();
}
