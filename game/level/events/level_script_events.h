// The level's lists of script listeners that entities and the level report to: the signal
// dispatcher (listeners by the name they answer), the animation-event listeners of entities and
// the single script-stop slot of each script owner and the cover event list. A listener is listed once;
// removing an unlisted one does nothing. A report walks a copy, so listeners may leave while they are told.
// Game thread only.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class anim_event_listener;
class cover_event_listener;
class script_stop_listener;
class signal_listener;
class vs_owner;

class level_script_events {
  public:
    void add_signal_listener(signal_listener* l);
    void remove_signal_listener(signal_listener* l);
    // Tells every listener answering name; the number told.
    uint32_t dispatch_signal(const str_shared& name);
    // The same for a name known by its CRC-32 (as the peers send signals).
    uint32_t dispatch_signal_crc(uint32_t crc);

    void add_anim_event_listener(const weak_ref& entity, anim_event_listener* l);
    void remove_anim_event_listener(const weak_ref& entity, anim_event_listener* l);
    // Tells the entity's listeners; the number told.
    uint32_t report_anim_event(const weak_ref& entity, const str_shared& event);

    // The cover event list.
    void add_cover_listener(cover_event_listener* l);
    void remove_cover_listener(cover_event_listener* l);
    // Tells every listener that the NPC took the cover; the number told.
    uint32_t report_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied);

    // False when another listener holds the owner's slot.
    bool claim_script_stop(vs_owner* owner, script_stop_listener* l);
    void release_script_stop(vs_owner* owner, script_stop_listener* l);
    // Calls the owner's slot holder, if any; false without one.
    bool script_stopped(vs_owner* owner, bool stopped);

  private:
    uint32_t tell_signal(const u_vector<signal_listener*>& told);
    struct anim_entry {
        weak_ref entity;
        anim_event_listener* listener;
    };
    struct stop_entry {
        vs_owner* owner;
        script_stop_listener* listener;
    };
    u_vector<signal_listener*> signals_;
    u_vector<cover_event_listener*> covers_;
    u_vector<anim_entry> anim_;
    u_vector<stop_entry> stops_;
};
