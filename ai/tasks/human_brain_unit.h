// human_brain_unit: the brain of a human NPC, made by the human's post-construct step. It runs the
// NPC's scripts on its scripted task (first in its list, so an installed script takes over from
// idling) and holds what the human's script commands hand it: the scripted cover with its
// callback, the fire parameters, the grenade destination, a reload request, the weapon-change
// lock and due times, the wounded state and the breathing thresholds of its class. The tasks that
// act on these (cover, combat, grenade, wounded) arrive with the AI tasks; until then they are
// held as given and read back by the same accessors.
#pragma once

#include "ai/brain/ai_brain_unit.h"
#include "ai/tasks/human_class_params.h"

// What a script's path asks: the point it starts at, the movement type its parameters name (4
// when they name none) and the path's four flags.
struct path_request {
    weak_ref first;
    uint8_t movement_type = 4;
    bool flags[4] = {false, false, false, false};
};

// The patrol path task: the path a script started and the block that started it, with the events
// it raised. Walking from point to point is the movement controller's; the task never takes over
// the brain's turn.
class patrol_path_task final : public brain_task {
  public:
    bool can_activate(bool restricted, bool dead) override { return (void)restricted, (void)dead, false; }
    void update(uint32_t elapsed) override { (void)elapsed; }
    const char* name() const override { return "patrol path"; }
    bool playing() const { return request.first.is_alive(); }
    // A start while a path plays is a restart.
    void start(const path_request& r, const void* by) {
        ++(playing() ? restarts : starts);
        request = r;
        block = by;
    }
    void stop() {
        if (playing()) ++stops;
        request = path_request{};
        block = nullptr;
    }
    path_request request;
    const void* block = nullptr;
    uint32_t starts = 0, restarts = 0, stops = 0;
};

class human_brain_unit : public ai_brain_unit {
  public:
    // The base brain's script task comes first in its list: a script a command installs is run
    // before idling.
    human_brain_unit() : ai_brain_unit(brain_kind::human) {}
    // The task that keeps the path a script plays.
    patrol_path_task path_task;
    ai_task* scripted_task_of() { return &script_task; }

    // ---- the scripted cover --------------------------------------------------------------------
    // The cover a script sent the NPC to (an empty link for none) and what to call once it is
    // taken. Covers are told apart by their ids in the level's cover table.
    void set_vs_cover(const ucover_link& c, const delegate& on_taken) {
        vs_cover = c;
        vs_cover_callback = on_taken;
    }
    bool has_vs_cover() const { return vs_cover.id != link_no_id; }
    ucover_link vs_cover;
    delegate vs_cover_callback;

    // ---- fire ----------------------------------------------------------------------------------
    // A queue size minimum of 0 leaves the queues to the brain's own defaults.
    struct fire_params {
        bool on = false;
        uint32_t queue_min = 0, queue_max = 0, interval_min = 0, interval_max = 0;
        uint8_t flags = 0;
    };
    void set_fire_params(const fire_params& p) { fire = p; }
    fire_params fire;

    // ---- grenade, reload, weapon change ----------------------------------------------------------
    // The destination of the next throw: a live entity, else refused.
    bool set_grenade_destination(const weak_ref& target) {
        if (!target.is_alive()) return false;
        grenade_target = target;
        return true;
    }
    weak_ref grenade_target;
    void request_reload() {
        reload_requested = true;
        fire = fire_params{};
    }
    void reload_finished() { reload_requested = false; }
    bool reload_requested = false;
    // Set while the brain must not start a weapon change of its own.
    uint8_t weapon_change_lock = 0;
    // When the NPC and its group may change weapons again after a scripted change.
    uint32_t weapon_change_due[2] = {0, 0};
    void weapon_changed_by_script(uint32_t now) {
        const human_class_params* h = human_params;
        weapon_change_due[0] = now + (h ? h->cooldowns[7].own : 0u);
        weapon_change_due[1] = now + (h ? h->cooldowns[7].group : 0u);
    }

    // ---- callbacks -----------------------------------------------------------------------------
    // A delegate to call after the current task's next update (a command that found nothing to do).
    void queue_callback(const delegate& d) {
        if (d.empty()) return;
        if (delegate* slot = pending_callbacks.emplace_back()) *slot = d;
    }

    // ---- class values and breathing ------------------------------------------------------------
    // The human block of the owner's class record (null clears it).
    void set_human_params(const human_class_params* p) { human_params = p; }
    const human_class_params* human_params = nullptr;
    // The breathing event while the brain is in danger: the first threshold health lies above
    // gives its event, "breath_4" below them all; none without a class block.
    const char* breath_event(float health) const {
        static const char* const names[5] = {"breath_0", "breath_1", "breath_2", "breath_3", "breath_4"};
        if (!human_params) return nullptr;
        for (uint32_t i = 0; i < 4; ++i)
            if (health > human_params->health_breath[i]) return names[i];
        return names[4];
    }

    // ---- wounded state -------------------------------------------------------------------------
    // "_wounded": above 1 the NPC lies wounded; 3 is lying on its back, facing anywhere.
    uint8_t wounded = 0;
    bool wounded_above_1() const { return wounded > 1; }
    bool wounded_below_2() const { return wounded < 2; }
    float turn_angle() const { return wounded == 3 ? 6.2831855f : configured_angle; }
    float configured_angle = 3.1415927f;
    // The second angle of a movement-angle request is held at 0 while lying on the back.
    float request_second_angle(float a) const { return wounded == 3 ? 0.0f : a; }
};
