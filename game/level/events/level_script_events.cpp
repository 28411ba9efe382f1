#include "game/level/events/level_script_events.h"

#include <cstring>

#include "core/crc/crc32.h"

#include "vs/blocks/event_triggers.h"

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

uint32_t level_script_events::dispatch_signal(const str_shared& name) {
    u_vector<signal_listener*> told;
    for (signal_listener* l : signals_)
        if (l->signal_name() == name) told.push_back(l);
    return tell_signal(told);
}

uint32_t level_script_events::dispatch_signal_crc(uint32_t crc) {
    u_vector<signal_listener*> told;
    for (signal_listener* l : signals_) {
        const str_shared n = l->signal_name();
        const char* text = n.c_str() ? n.c_str() : "";
        if (crc32(text, std::strlen(text)) == crc) told.push_back(l);
    }
    return tell_signal(told);
}

uint32_t level_script_events::tell_signal(const u_vector<signal_listener*>& told) {
    for (signal_listener* l : told) {
        // Still listed: an earlier one may have removed it.
        bool listed = false;
        for (signal_listener* x : signals_)
            listed = listed || x == l;
        if (listed) l->on_signal();
    }
    return told.size();
}

void level_script_events::add_anim_event_listener(const weak_ref& entity, anim_event_listener* l) {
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
        for (cover_event_listener* x : covers_)
            listed = listed || x == l;
        if (listed) l->on_cover_taken(npc, cover_id, occupied);
    }
    return told.size();
}

bool level_script_events::claim_script_stop(vs_owner* owner, script_stop_listener* l) {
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
            return true;
        }
    return false;
}
