// approach_task: an alerted human NPC that may investigate walks up to the point of the threat it
// heard or glimpsed, running while far or round corners, walking slowly closer, and looks round
// once within 3 m. It waits 15 s from the moment it first might, and leaves a point close by to a
// search that is willing to run. It also keeps the alert timer the search and the cover code read.
// Threads: the game thread inside the brain's think step.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/math/vec_types.h"

class approach_host {
  public:
    // Unrestricted, alert or uber alert, "search_enabled", on the AI map and no forced cover.
    virtual bool ap_may_investigate() const = 0;
    // A member of the NPC's group leads a search (roles 1 to 3).
    virtual bool ap_search_led() const { return false; }
    // The threat point: false when invalid or its object is dead.
    virtual bool ap_threat(vec3f& at) const = 0;
    virtual vec3f ap_position() const = 0;
    // The NPC's search role in its group, and whether it is its group's only member.
    virtual uint8_t ap_search_role() const { return 0; }
    virtual bool ap_alone() const = 0;
    // The search task would run (unrestricted, alive).
    virtual bool ap_search_wants() { return false; }
    // The path ahead: its length up to the first link point, and whether it runs straight.
    virtual float ap_path_length() const = 0;
    virtual bool ap_path_straight() const = 0;
    virtual void ap_set_movement_type(uint8_t type) = 0;
    // The walk came within 3 m on a straight path (for the brain's log).
    virtual void ap_arrived() {}
    virtual uint32_t ap_now() const = 0;

  protected:
    ~approach_host() = default;
};

class approach_task final : public scripted_task {
  public:
    static constexpr uint32_t arm_delay = 15000, search_hold = 10000;
    static constexpr float switch_distance = 3.5f;

    explicit approach_task(approach_host* h = nullptr) : host(h) {}
    void set_host(approach_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "alert: approach"; }
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // The "alert" section holds nothing of the task's: it disarms its timer.
    void configure() { timer = 0; }
    // The cover hold time the brain adds outside danger.
    static uint32_t approach_delay() { return 3000; }
    void restart_timer();
    void rewind_timer();
    // Armed, and now within its first ten seconds.
    bool recently_armed() const;
    // Within 3 m on a straight path; farther or bent it sets the pace (run above 10 m or bent, walk
    // slowly above 3 m) and fails.
    bool near_threat();

    approach_host* host = nullptr;
    uint32_t timer = 0; // 0 unarmed, else the time it was armed
};
