// The navigation and spectator triggers of multiplayer screens: a list of selectable objects with
// activate, deactivate and use outputs (the navi trigger, its menu variant and the use-only one),
// the spectator's choice of objects and cameras, and the four lockable persons of the cooperative
// mode. Their per-object records number the inputs and outputs by position; a file's counts are
// bounded by 65535 and by the bytes left, and a refused count keeps the records as they were.
// What each does when the player navigates is the screens' side.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/object_links.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/u_vs_core/trigger_abstract.h"

// An input that reports to its block with its index: bound to itself, no block and index -1 until
// the block binds it. Links reach it as a block that answers its owner as itself (self()).
struct indexed_input final : vs_block {
    using handler = void (*)(vs_block* block, int32_t index, bool on);
    indexed_input();
    vs_block* self() override { return block ? block : this; }
    void bind(vs_block* b, int32_t i, handler h, bool on_value);
    void on_input();
    delegate input;
    vs_block* block = nullptr;
    int32_t index = -1;
    handler call = nullptr;
    bool on = true;
};

// "triggers/game/navi trigger": objects 1..N ("objects_count"), each with its selection input
// "Select object %d" and the outputs "Object %d activate", "deactivate", "use"; then "Force use",
// "target" and "Back". A menu of objects in the world: once activated it is on the level's
// selector list for good, and while it listens (from "activate" to "deactivate", for a creature
// through "target") the player's keys move the selection (one step per 200 ms of game time,
// wrapping), use it, or go "Back"; looking at an object selects it, using it fires its "use".
class navi_trigger : public trigger_abstract, public vs_navi_listener {
  public:
    struct object_entry {
        str_shared object_name, entity_name;
        uobject_link object_link, entity_link;
        pin_output activate_out, deactivate_out, use_out;
        ~object_entry();
    };
    struct select_record {
        indexed_input select;
    };
    static constexpr uint32_t step_ms = 200;

    navi_trigger();
    ~navi_trigger() override;
    // The base's, then, for a creature: the stored selection (or the first) is selected and the
    // trigger listens.
    void activate() override;
    // For a creature: listening stops; the state stays.
    void deactivate() override;
    // The script starts it: one that listens (a loaded one too) goes on the level's selector list
    // and hears the player again. Stopped, it hears nothing.
    void start() override;
    void stop() override;
    bool hears() const { return listening && !stopped; }
    // The trigger's state, then "listening" (u8).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void force_use();
    // Object index made current: the old one's "deactivate", the new one's "activate".
    void select(uint32_t index);
    // The object's use: told to the session and heard by the level's selectors (this one among
    // them; without a level, this one alone) as a use of its entity.
    void use(int32_t index);
    // The next selection a step finds (forward or back); the current when none.
    virtual int32_t next_index(bool forward) const;
    virtual bool enabled(uint32_t index) const {
        (void)index;
        return true;
    }
    bool on_navi_input(uint32_t action, uint32_t key) override;
    void on_navi_axes(float x, float y) override;
    void on_navi_focus(const weak_ref& user, const weak_ref& entity, bool use) override;
    void on_navi_select(const weak_ref& user, int32_t index) override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const navi_trigger& o);

    uint32_t object_count() const { return objects_count; }
    // Records and entries made or freed until both hold n; false (nothing changed) when out of memory.
    bool resize_objects(uint32_t n);

    u_vector<select_record*> select_inputs;
    delegate force_use_input;
    uint8_t listening = 0;
    pin_output back;
    u_vector<object_entry*> object_entries;
    uint32_t objects_count = 0;
    int32_t current_object = -1;
    int32_t hovered = -1;
    uint32_t last_input_ms = 0;
    bool ignore_select_input = false;
    bool registered = false;
    // Set while its script is stopped: listening is kept for the next start.
    bool stopped = false;

  protected:
    // The menu trigger's inputs come after these.
    void enumerate_navi_inputs(pin_visitor visit, void* user);
    virtual bool resize_more(uint32_t n) {
        (void)n;
        return true;
    }

  private:
    void io_objects(archive_stream& ar, uint16_t version);
    void io_object_records(archive_stream& ar, uint16_t version);
    void free_records();
    // The navigating player: the first entity through "target", kept only when it is a creature.
    weak_ref navigator();
    // The object's entity when it lives (empty otherwise).
    weak_ref live_entity(int32_t index);
    void step(bool forward);
};

// "triggers/game/menu trigger": a navi trigger whose objects each have "Activate object %d" and
// "Deactivate object %d" inputs setting the object's flag (1 when made).
class menu_trigger final : public navi_trigger {
  public:
    struct menu_record {
        indexed_input activate, deactivate;
        uint8_t flag = 1;
    };
    struct menu_entry {
        str_shared name;
        uobject_link link;
    };
    ~menu_trigger() override;
    // Steps stop at the ends and pass over disabled objects; at an end, the selection stays.
    int32_t next_index(bool forward) const override;
    bool enabled(uint32_t index) const override {
        return index < menu_inputs.size() && menu_inputs[index]->flag != 0;
    }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const menu_trigger& o);

    u_vector<menu_record*> menu_inputs;
    u_vector<menu_entry> menu_entries;

  protected:
    bool resize_more(uint32_t n) override;
};

// "triggers/game/navi trigger use": objects 1..N with their "Object %d use" outputs, then "target".
// Once activated it is on the level's selector list for good: the creature through "target"
// using one of the objects fires its "use". "deactivate" does nothing.
class navi_trigger_use final : public trigger_abstract, public vs_navi_listener {
  public:
    struct use_entry {
        str_shared object_name;
        uobject_link object_link;
        pin_output use_out;
        ~use_entry();
    };
    ~navi_trigger_use() override;
    void activate() override;
    void deactivate() override {}
    // The script starts it: one that is on (a loaded one too) goes on the level's selector list.
    void start() override;
    bool on_navi_input(uint32_t, uint32_t) override { return false; }
    void on_navi_axes(float, float) override {}
    void on_navi_focus(const weak_ref& user, const weak_ref& entity, bool use) override;
    void on_navi_select(const weak_ref&, int32_t) override {}
    bool registered = false;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const navi_trigger_use& o);
    bool resize_entries(uint32_t n);

  private:
    void io_entries(archive_stream& ar);
    void io_entry_records(archive_stream& ar);

  public:
    uint8_t unnamed_byte = 1;
    u_vector<use_entry*> use_entries;
    uint32_t objects_count = 0;
    uint32_t current_object = 0xFFFFFFFFu;
};

// "triggers/game/spectator trigger": the spectator's objects with their lamps and cameras, of one
// "team"; inputs "Camera reset", outputs "target", "Deactivated".
class spectator_trigger final : public trigger_abstract {
  public:
    struct spectator_entry {
        str_shared object_name;
        uobject_link object_link, object_lamp, object_camera;
        ~spectator_entry();
    };
    spectator_trigger();
    ~spectator_trigger() override;
    void camera_reset() {}
    uint8_t watched_team() const { return team; }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const spectator_trigger& o);
    bool resize_entries(uint32_t n);

  private:
    void io_entries(archive_stream& ar);

  public:
    uint8_t unnamed_byte = 0;
    uint8_t team = 0;
    delegate camera_reset_input;
    pin_output deactivated;
    u_vector<spectator_entry*> spectator_entries;
    uint32_t objects_count = 0;
    int32_t current_object = -1;
    uobject_link camera_team;
};

// "triggers/game/coop person trigger": four persons, each locked by "Lock <i>" and freed by
// "Unlock <i>" (i from 0).
class coop_person_trigger final : public trigger_abstract {
  public:
    static constexpr uint32_t person_count = 4;
    struct person {
        indexed_input lock, unlock;
        str_shared object_name;
        uobject_link object_link, object_lamp;
        float y_pos = 10.0f;
        uint32_t locked = 0;
    };
    coop_person_trigger();
    ~coop_person_trigger() override;
    // Without the base's: with no person chosen yet, the first live and unlocked one; then the
    // trigger listens.
    void activate() override;
    // Stops listening and fires "Deactivated".
    void deactivate() override;
    void stop() override { listening = false; }
    bool listening = false;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const coop_person_trigger& o);

    uint8_t unnamed_byte = 0;
    pin_output deactivated;
    int32_t current_object = -1;
    person persons[person_count];

  private:
    void bind_persons();
    void save_or_load(archive_stream& ar);
};

// "triggers/game/spectator cameras": cameras 0..N-1, each with "On <i>", "Off <i>" and "Activate
// <i>" inputs and its "Camera <i>" output; "Next camera" and "Prev camera" step through them.
class spectator_cameras final : public trigger_abstract {
  public:
    struct camera {
        str_shared object_name;
        indexed_input off_input, on_input, activate_input;
        pin_output camera_out;
        uint32_t off = 0;
    };
    spectator_cameras();
    // The view it controls goes back with it.
    ~spectator_cameras() override;
    // The base's, then listening: the current camera is viewed, or the next usable one.
    void activate() override;
    void deactivate() override;
    // Unlinking gives back a view the block controls.
    void stop() override;
    // While listening: the next (or previous) usable camera, wrapping, is viewed; nothing when the
    // search comes round to where it began.
    void next_camera();
    void prev_camera();
    // "Off <i>" and "On <i>": a current camera turned off moves on to the next usable one.
    void set_camera_off(uint32_t i, bool off);
    // "Activate <i>": the camera becomes current without a view change, unless it is off.
    void make_current(uint32_t i);
    // A camera is usable when it is on and its output reaches a live entity.
    bool usable(uint32_t i);
    bool listening = false;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const spectator_cameras& o);
    // Cameras made or freed until n remain, each bound to the block; false when out of memory.
    bool resize_cameras(uint32_t n);
    uint32_t camera_count() const { return cameras.size(); }

    delegate next_input, prev_input;
    int32_t current_object = -1;
    uint8_t unnamed_byte = 0;
    u_vector<camera*> cameras;

  private:
    void step(int32_t direction);
    void view_current();
};

// The count check of the record loaders: false, with one line naming the script and the block,
// when count passes 65535 or what the bytes left could hold (min_bytes each).
bool navi_count_fits(vs_block& b, archive_stream& ar, const char* key, uint32_t count, uint32_t min_bytes);
// The line of a refused count: "! script '%s': block %u ('%s'): %s %u too large".
void log_count_refused(vs_block& b, const char* key, uint32_t count);
