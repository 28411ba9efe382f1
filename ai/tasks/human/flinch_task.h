// flinch_task: turns hits on an NPC into hit reactions. A hit raises the brain's damage conditions;
// the task then picks a flinch state by the hit zone and the kind of damage (or lets the NPC play its
// additive hit deltas), slows the NPC's movement down for a moment and eases it back, caps its turn
// rate meanwhile, bends the hit direction it reports, and marks the NPC wounded on request. It runs
// "scr_big_flinch" (or "scr_long_crit") whose flinch parts clear the damage conditions once played.
//
// Every brain builds one in place; it reaches the NPC and its brain through flinch_host.
// Threads: the game thread inside the brain's think step.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"

// The record of the body part whose bone was hit.
struct hit_part_record {
    const char* name = "";
    bool no_big_flinch = false;
    uint8_t kind = 0;
    float distance = 0.0f;
    float yaw_min = 0.0f, yaw_max = 0.0f;
};

// What the flinch task asks of its brain and the NPC.
class flinch_host {
  public:
    // The brain's hit counter; a hit it has not reacted to differs from the count the task keeps.
    virtual uint32_t flinch_hit_count() const = 0;
    // The NPC takes hit animation at all.
    virtual bool flinch_accepts_hit_animation() const { return true; }
    // The NPC refuses a flinch that is not critical (for instance while it plays a special move).
    virtual bool flinch_refused() const { return false; }
    // The NPC's flinch-block flag, honoured in strict mode.
    virtual bool flinch_blocked() const { return false; }
    // A script's motion plays: a heavy hit is answered over it, whatever the NPC refuses.
    virtual bool flinch_motion_plays() const { return false; }
    // The NPC has no delta presets, or both its status word and its hit-block value are set: it
    // flinches by state; otherwise it plays its hit deltas.
    virtual bool flinch_by_state() const { return true; }
    // The frame counter and the frame of the last hit.
    virtual uint32_t flinch_frame() const = 0;
    virtual uint32_t flinch_hit_frame() const = 0;
    virtual bool flinch_allows_late() const { return false; }
    virtual bool flinch_can_play(const char* state) const = 0;
    // False when the hit bone belongs to no body part record.
    virtual bool flinch_hit_part(hit_part_record& out) const {
        (void)out;
        return false;
    }
    // 2 head, 3 stomach, 4 left arm, 5 right arm, 6 left leg, 7 right leg, 8 chest; else none.
    virtual uint8_t flinch_hit_zone() const = 0;
    virtual float flinch_hit_yaw() const = 0;
    virtual void flinch_set_hit_direction(float yaw, const char* text) = 0;
    // Both answer whether the NPC took the reaction.
    virtual bool flinch_request(const char* state) = 0;
    virtual bool flinch_play_deltas(bool critical) {
        (void)critical;
        return false;
    }
    // A flinch the NPC could not play: the brain sets back the times of its last small and big
    // flinch, so that their intervals do not hold off the next hit's.
    virtual void flinch_reset_damage_times(bool light, bool heavy) { (void)light, (void)heavy; }
    virtual void flinch_set_wounded() {}
    virtual bool flinch_wounded_mode() const { return false; }
    virtual void flinch_wounded_hook() {}
    // The NPC's movement speed of type 1 (walking) and its current speed.
    virtual float flinch_walk_speed() const = 0;
    virtual float flinch_current_speed() const { return 0.0f; }
    // The NPC's "crit_slowdown_interval", "crit_speedup_interval" (ms) and "die_hard_coef".
    virtual uint32_t flinch_slowdown_param() const = 0;
    virtual uint32_t flinch_speedup_param() const = 0;
    virtual float flinch_die_hard_coef() const { return 1.0f; }
    // The length of the NPC's hit-source vector (from the hit to where it came from).
    virtual float flinch_hit_source_length() const { return 0.0f; }
    // A draw of the engine's sequence in [0, 32767].
    virtual uint32_t flinch_random() = 0;

  protected:
    ~flinch_host() = default;
};

class flinch_task final : public scripted_task {
  public:
    explicit flinch_task(flinch_host* h = nullptr) : host(h) {}
    void set_host(flinch_host* h) { host = h; }

    // Active (restricted: strict) while a damage condition is up and a flinch state is found, or
    // while its flinch script plays.
    bool can_activate(bool restricted, bool dead) override;
    void update(uint32_t elapsed) override;
    // Every frame, current or not: a hit that calls for a reaction gets it.
    void tick();
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    uint8_t default_script_id() override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    const char* name() const override { return "flinch"; }

    // Whether the last hit calls for a reaction (big: a heavy one is asked for).
    bool should_react(bool big) const;
    // Plays the reaction: a flinch state (or the NPC's hit deltas), the conditions consumed.
    void react(bool heavy, bool not_current);
    // The flinch state for the last hit, or null when none can be played.
    const char* choose_state(bool big, bool delta) const;
    // The common brain's hit handling: (true, speed, -1, -1, -1); -1 takes the NPC's intervals, a
    // target under 0.001 the walking speed (0.5 when walking is much faster than the NPC moves).
    void prepare_slowdown(bool enable, float current, float target, int64_t slowdown, int64_t speedup);
    // A script's request: the NPC's present speed first, then as above.
    void begin_slowdown(float target, int64_t slowdown, int64_t speedup) {
        prepare_slowdown(true, host ? host->flinch_current_speed() : 0.0f, target, slowdown, speedup);
    }
    float modify_speed(float s) const;
    float cap_turn_rate(float r) const;
    // The yaw a hit direction reports; from_source: the yaw comes from the hit-source vector.
    float adjust_hit_yaw(float y, bool from_source);

    void set_next_wounded() { next_wounded = true; }
    // The last hit's reaction is dropped: it counts as answered, and no critical delta waits.
    void clear_pending() {
        if (host) last_hit_count = host->flinch_hit_count();
        next_delta_is_crit = false;
    }
    // The brain clock; the fixture's clock in tests.
    uint32_t now() const;

    flinch_host* host = nullptr;
    uint32_t last_hit_count = 0;
    uint32_t slow_start = 0;
    bool next_delta_is_crit = false;
    float cur_speed = 0.0f, target_speed = -1.0f;
    uint32_t slowdown_interval = 0, speedup_interval = 0;
    uint32_t last_flinch_time = 0;
    bool next_wounded = false;
    // The state the last reaction played (for the brain's log).
    const char* last_state = nullptr;
};
