// search_task: alerted human NPCs of one group look for a lost threat together. The group hands
// out roles: 1-3 lead (walk between the two covers the group gave, later round the end cover), 4-10
// follow at a formation slot beside the leader and wait when it stops, other roles take no part.
// All of them move at a search speed that eases toward their role's pace. The approach task's
// alert timer holds the search off for its first ten seconds; the scare's cause may hold off the
// leader's nervous path. It reaches the NPC, its group and its brain through search_host.
// Threads: the game thread inside the brain's think step; the follower's speed reads the leader
// under the leader's owner lock (the host's business).
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/math/vec_types.h"

class search_host {
  public:
    // Unrestricted, alert or uber alert, "search_enabled", on the AI map and no forced cover.
    virtual bool sr_may_investigate() const = 0;
    // The approach task's alert timer is within its first ten seconds.
    virtual bool sr_recently_armed() const = 0;
    virtual void sr_rewind_alert_timer() = 0;
    // The approach task is the one the search took over from.
    virtual bool sr_is_approach(const brain_task* t) const = 0;
    // The NPC's own role in its group (0 without one), and that of the entity given.
    virtual uint8_t sr_role() const = 0;
    virtual bool sr_position(vec3f& out) const = 0;
    // The group's first leading searcher: false without one.
    virtual bool sr_has_leader() const = 0;
    // The leader's place refreshed on the AI map; false when it stands off it.
    virtual bool sr_leader_on_map() = 0;
    virtual bool sr_leader_position(vec3f& out) const = 0;
    // The leader walks a path (its waypoint list is not empty).
    virtual bool sr_leader_moving() const = 0;
    // Under the leader's owner lock: the cosine between the leader's way ahead (its path target, or
    // its forward) and the direction from it to this NPC, and the leader's own search speed; false
    // without a leader.
    virtual bool sr_leader_ahead(float& cos_ahead, float& leader_speed) const = 0;
    // A cover of the level's table: alive; usable by this NPC for a path (free of others' locks
    // and past its reuse time, or held by it).
    virtual bool sr_cover_live(uint16_t cover) const = 0;
    virtual bool sr_cover_usable(uint16_t cover) const = 0;
    // Movement goals: the search path between two covers (kind 7), the walk round the end cover,
    // following the leader (kind 8, with the flags given); false when no path came of it.
    virtual bool sr_set_search_path(uint16_t begin, uint16_t end, uint32_t flags) = 0;
    virtual bool sr_set_walkaround(uint16_t cover, float radius, uint32_t points) = 0;
    virtual bool sr_follow_leader(uint32_t flags) = 0;
    // The brain's target object becomes the leader (none without one).
    virtual void sr_target_leader() = 0;
    virtual void sr_clear_path() = 0;
    // Speeds of the NPC's movement types 1 (walk slowly) and 2 (walk).
    virtual float sr_walk_slow_speed() const = 0;
    virtual float sr_walk_speed() const = 0;
    virtual void sr_begin_movement(uint8_t type) = 0;
    // The human group's threat position: false for an NPC outside a human group.
    virtual bool sr_group_threat(vec3f& out) const = 0;
    // Turning: toward a place with a label; finished and facing it; a turn by an angle; ending it.
    virtual void sr_turn_to(const vec3f& at, const char* label) = 0;
    virtual bool sr_turned_to(const vec3f& at, const char* label) = 0;
    virtual bool sr_path_target_turn(float& angle) const = 0;
    virtual void sr_start_turn(float angle) = 0;
    virtual bool sr_turning() const = 0;
    virtual void sr_end_turn() = 0;
    virtual void sr_schedule_heavy_update(uint32_t ms) = 0;
    virtual void sr_set_part_timer(uint32_t at) = 0;
    virtual uint32_t sr_part_timer() const = 0;
    // The scare's cause lets a nervous search path begin.
    virtual bool sr_scary_allows_search() const = 0;
    // The NPC's search notifications.
    virtual void sr_search_begin() = 0;
    virtual void sr_search_end() = 0;
    virtual uint8_t sr_mental_state() const = 0;
    // The perception's parts are there and the threat point is valid.
    virtual bool sr_threat_known() const = 0;
    // The human class's follower values: the look jitter's half range (radians) and its period.
    virtual float sr_follower_delta_angle() const = 0;
    virtual uint32_t sr_follower_timeout() const = 0;
    // The game's shared generator, uniform in [0, 1].
    virtual float sr_random() = 0;
    virtual uint32_t sr_now() const = 0;
    // Facing while moving: the look manager's mode and label; the leader's path ends at a flagged
    // look-out point (waypoint flag 0x400); the brain's target position; the brain takes the step's
    // facing as given, or faces the look manager's point at the turn rate.
    virtual void sr_look_mode(uint8_t mode, uint8_t facing_mode, const char* label) = 0;
    virtual bool sr_path_end_flagged() const = 0;
    virtual bool sr_target_position(vec3f& out) const = 0;
    virtual void sr_apply_facing(move_step& r, float dt, const char* label) = 0;
    virtual void sr_face_look_point(move_step& r, float dt, float rate, const char* label) = 0;
    // A diagnostic line for the brain's log.
    virtual void sr_told(const char* what) { (void)what; }

  protected:
    ~search_host() = default;
};

class search_task final : public scripted_task {
  public:
    static constexpr uint32_t formation_roles = 15;
    // Angle offset (degrees), distance (m) and facing offset (degrees) of each role's slot; roles
    // 11-14 have none (NaN).
    struct formation_slot {
        float angle, distance, facing;
    };
    static const formation_slot& slot(uint8_t role);
    static constexpr uint16_t no_cover = 0xFFFF;
    static constexpr float initial_turn = -6.2831855f;

    explicit search_task(search_host* h = nullptr) : host(h) {}
    void set_host(search_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "alert: search"; }
    void on_activate(brain_task* previous) override;
    void on_deactivate(brain_task* next) override;
    void pre_update(uint32_t elapsed) override;
    void update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    bool on_move_facing(move_step& r, float dt) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // The "alert" section, after the approach task's: the three timeouts.
    bool io_config(archive_stream& ar);
    void configure();
    // Stop's reset: no black list, no runs, the search starts now at full speed.
    void reset_search();

    // The group's view.
    bool updated_since(uint32_t t) const { return last_update >= t; }
    void release_covers() { begin_cover = end_cover = no_cover; }
    bool search_time_up() const;
    uint32_t nervous_timeout() const;
    bool allows_calm_down() const;
    // The threat record changed: a new object, or the same one moved over 9 m, restarts the
    // search's time; merging both records is the brain's.
    void on_threat_changed(bool old_live, bool new_given, bool both_known, bool same_object, float d2);
    // Where a follower walks beside a leader's leg of the given direction (role 15: this NPC's);
    // false for a role without a slot.
    bool formation_offset(vec4f& out, const vec4f& direction, uint8_t role);
    // The reuse delay of the last cover of a search path.
    static uint16_t cover_reuse_delay() { return 2000; }

    // Near the leader: the squared distance from the leader to the point is below (factor x the
    // role's slot distance)^2; roles without a distance never are.
    static bool near_leader(float factor, uint8_t role, const vec3f& leader, const vec3f& at);
    // The pace the role eases toward this update.
    float target_speed() const;
    // The speed limit while current and in a search role.
    float limit_speed(float speed) const;

    search_host* host = nullptr;
    uint16_t begin_cover = no_cover, end_cover = no_cover;
    uint32_t black_list_until = 0;
    uint32_t timeout_go_search = 0, timeout_nervous_alert = 0, timeout_nervous_alert_uber = 0;
    uint32_t threat_detected_at = 0, run_count = 0, last_deactivation = 0;
    float last_turn_angle = initial_turn, search_speed = 1.0f;
    uint32_t jitter_until = 0;
    float jitter = 0.0f;
    uint32_t last_update = 0;
    bool path_calculated = false;
    bool turn_before_walk = false;

  private:
    bool walk_slowly(bool start);
};
