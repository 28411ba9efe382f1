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
class entity_event_listener;
class health_report;
class vs_interest_listener;
class vs_fire_listener;
struct vs_shot;
struct hit_desc;
enum class entity_event_kind : uint8_t;
class vs_ladder_listener;
class vs_level_event_listener;
class vs_menu_event_listener;
enum class level_event : uint8_t;
class level_zones;
class script_stop_listener;
class signal_listener;
class vs_container;
class vs_owner;
class vs_use_listener;
class vs_zone_listener;

class level_script_events {
  public:
    void add_signal_listener(signal_listener* l);
    void remove_signal_listener(signal_listener* l);
    // Tells every listener answering name; the number told.
    // The newest listener of a name is told first; one added meanwhile hears only the next
    // signal, one removed before its turn is not told. A listener with a filter container hears
    // only what its container accepts from origin (none: every listener).
    uint32_t dispatch_signal(const str_shared& name, const vs_container* origin = nullptr,
                             bool relatives = false);
    // The same for a name known by its CRC-32 (as the peers send signals): the first name listed
    // with that CRC is dispatched.
    uint32_t raise_by_crc(uint32_t crc, const vs_container* origin = nullptr, bool relatives = false);

    void add_anim_event_listener(const weak_ref& entity, anim_event_listener* l);
    void remove_anim_event_listener(const weak_ref& entity, anim_event_listener* l);
    // Tells the entity's listeners; the number told.
    uint32_t report_anim_event(const weak_ref& entity, const str_shared& event);

    // The cover event list.
    void add_cover_listener(cover_event_listener* l);
    void remove_cover_listener(cover_event_listener* l);
    // Tells every listener that the NPC took the cover; the number told.
    uint32_t report_cover_taken(const weak_ref& npc, uint16_t cover_id, bool occupied);

    // The level-event triggers' lists, one per event (start game, videos, next level, a loaded
    // game, any input).
    bool add_level_event_listener(level_event e, vs_level_event_listener* l);
    void remove_level_event_listener(level_event e, vs_level_event_listener* l);
    // Tells the event's list; the number told.
    uint32_t report_level_event(level_event e);
    uint32_t level_event_listener_count(level_event e) const;

    // The menu-event triggers: listed once; the level's numbered events go to those accepting the
    // id, in listing order, as they stood when it was raised (one taken off meanwhile hears
    // nothing). The number told.
    bool add_menu_event_listener(vs_menu_event_listener* l);
    void remove_menu_event_listener(vs_menu_event_listener* l);
    uint32_t report_menu_event(uint32_t event_id, const weak_ref& player);

    // The entity event triggers' lists: the listeners of one entity's events of one kind.
    void add_entity_event_listener(const weak_ref& entity, entity_event_kind kind, entity_event_listener* l);
    void remove_entity_event_listener(const weak_ref& entity, entity_event_kind kind,
                                      entity_event_listener* l);
    // Tells the entity's listeners of the kind of a begin (or an end) the initiator caused; the
    // number told.
    uint32_t report_entity_event(const weak_ref& entity, entity_event_kind kind, const weak_ref& initiator,
                                 bool end);
    // Tells the entity's listeners of the kind what it perceives of the initiator and how strongly.
    uint32_t report_perception(const weak_ref& entity, entity_event_kind kind, const weak_ref& initiator,
                               float value);
    // Whether any listener of the kind listens to the entity: a perception asked every frame is
    // not gathered for nobody.
    bool has_entity_event_listener(const weak_ref& entity, entity_event_kind kind) const;
    // Tells the entity's hit listeners of a hit it took, or (fly_by) of a bullet flying by it.
    uint32_t report_hit(const weak_ref& entity, const hit_desc& hit, bool fly_by);
    uint32_t entity_event_listener_count() const { return entity_events_.size(); }

    // The scripts' health listeners by entity; report_health tells the entity's own of its health
    // (a fraction of full) and returns how many it told.
    // The scripts' shot listeners by creature; report_shot tells the shooter's own whose masks the
    // shot matches (the number told).
    bool add_fire_listener(const weak_ref& entity, vs_fire_listener* l);
    void remove_fire_listener(const weak_ref& entity, vs_fire_listener* l);
    uint32_t report_shot(const weak_ref& entity, const vs_shot& shot);
    bool add_health_listener(const weak_ref& entity, health_report* l);
    void remove_health_listener(const weak_ref& entity, health_report* l);
    uint32_t report_health(const weak_ref& entity, float level);

    // The scripts' interest listeners by entity; report_interest tells the entity's own that the
    // pointer starts (begin) or stops resting on it and returns how many it told.
    bool add_interest_listener(const weak_ref& entity, vs_interest_listener* l);
    void remove_interest_listener(const weak_ref& entity, vs_interest_listener* l);
    uint32_t report_interest(const weak_ref& entity, bool begin);

    // The zone triggers: one listener of a restrictor zone's crossings, or of every zone of the
    // listener's kind in the level's zone registry. Adding a listed pair does nothing; removing
    // tells the zone or the registry when it is still there (the level drops its listeners with
    // itself). False when the listener could not be listed.
    bool add_zone_listener(const weak_ref& zone, vs_zone_listener* l);
    void remove_zone_listener(const weak_ref& zone, vs_zone_listener* l);
    // Tells the listener of every live member the zone holds now, as entering.
    void replay_zone_contents(const weak_ref& zone, vs_zone_listener* l);
    bool add_zone_kind_listener(level_zones& zones, vs_zone_listener* l);
    void remove_zone_kind_listener(level_zones* zones, vs_zone_listener* l);
    uint32_t zone_listener_count() const { return zones_.size(); }

    ~level_script_events();

    // False when another listener holds the owner's slot.
    bool claim_script_stop(vs_owner* owner, script_stop_listener* l);
    void release_script_stop(vs_owner* owner, script_stop_listener* l);
    // Calls the owner's slot holder, if any; false without one.
    bool script_stopped(vs_owner* owner, bool stopped);
    // A use trigger's listener offered by a live entity through its use watchers; false when the
    // entity is none or the listener is listed.
    bool add_use_listener(const weak_ref& entity, vs_use_listener* l);
    void remove_use_listener(const weak_ref& entity, vs_use_listener* l);
    uint32_t use_listener_count() const { return uses_.size(); }
    // The ladder triggers without a ladder of their own: told of every ladder's events, before the
    // ladder's own listeners. False when listed or when the list cannot grow.
    bool add_ladder_listener(vs_ladder_listener* l);
    void remove_ladder_listener(vs_ladder_listener* l);
    const u_vector<vs_ladder_listener*>& ladder_listeners() const { return ladders_; }

  private:
    // One entity event as told: a hit carries its record, and its flag says fly-by; another
    // event's flag says end.
    struct entity_event_call {
        const weak_ref* initiator;
        const hit_desc* hit;
        bool end_or_fly_by;
        const float* perceived = nullptr;
    };
    uint32_t tell_entity_event(const weak_ref& entity, entity_event_kind kind, const entity_event_call& call);
    uint32_t tell_signal(const u_vector<signal_listener*>& told, const vs_container* origin, bool relatives);
    struct anim_entry {
        weak_ref entity;
        anim_event_listener* listener;
    };
    struct stop_entry {
        vs_owner* owner;
        script_stop_listener* listener;
    };
    static constexpr uint32_t level_event_kinds = 7;
    u_vector<vs_level_event_listener*> level_events_[level_event_kinds];
    u_vector<vs_menu_event_listener*> menu_events_;
    struct entity_event_entry {
        weak_ref entity;
        entity_event_kind kind;
        entity_event_listener* listener;
    };
    u_vector<entity_event_entry> entity_events_;
    struct fire_entry {
        weak_ref entity;
        vs_fire_listener* listener;
    };
    u_vector<fire_entry> fires_;
    struct health_entry {
        weak_ref entity;
        health_report* listener;
    };
    u_vector<health_entry> healths_;
    struct interest_entry {
        weak_ref entity;
        vs_interest_listener* listener;
    };
    u_vector<interest_entry> interests_;
    struct zone_entry;
    u_vector<zone_entry*> zones_;
    u_vector<signal_listener*> signals_;
    u_vector<cover_event_listener*> covers_;
    u_vector<anim_entry> anim_;
    u_vector<stop_entry> stops_;
    struct use_entry;
    u_vector<use_entry*> uses_;
    u_vector<vs_ladder_listener*> ladders_;
};
