// scary_task: a calm human NPC that is suddenly alerted starts, turns toward the cause and plays a
// scare reaction: a near one when uber alerted with the cause close (3 m for the player, 4 m for
// anything else), a far one beyond, a plain one when only alerted; a scare that ends in uber alert
// may follow with a look round. Reactions are 15 s apart. The NPC enables it with bit 2 of its
// "human_flags", and its model needs the "scary_yaw" parameter the reaction turns by.
//
// Its pre-update also marks the moment the brain comes to danger: the NPC says so, and may play
// its "enemy_spotted_delta" gesture. It reaches the NPC and its brain through scary_host.
// Threads: the game thread inside the brain's think step.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

// What the brain's memory says of what it attends to now (its target's record), after a friend
// that attends to something more recent passed that on.
struct scary_sighting {
    bool known = false;         // seen, heard or felt at all
    bool seen = false;          // the first of those: sight
    uint32_t age = 0xFFFFFFFFu; // ms since the record was last renewed
    uint8_t group = 0;          // the record's group byte (2: a group member's sighting)
    bool player = false;        // the record's object is the level's player
    bool threat = false;        // the memory gives the record a threat level above 0
    vec3f record_position{0.0f, 0.0f, 0.0f};
    vec3f position{0.0f, 0.0f, 0.0f}; // the brain's target position
};

// The class values the task reads (the human block's scary values).
struct scary_params {
    uint32_t danger_interrupt = 0, max_timeout = 0, danger_timeout = 0;
    float far_distance = 0.0f;
};

class scary_host {
  public:
    // Bit 2 of the NPC's "human_flags"; the "scary_yaw" parameter's index (0xFFFF: none).
    virtual bool scary_enabled() const = 0;
    virtual uint16_t scary_yaw_index() const = 0;
    virtual bool scary_alive() const = 0;
    virtual uint8_t scary_mental_state() const = 0;
    // Milliseconds since the brain last registered a hit (0xFFFFFFFF: never).
    virtual uint32_t scary_since_hit() const = 0;
    // False when the memory holds no current record.
    virtual bool scary_sighting_now(scary_sighting& out) const = 0;
    virtual vec3f scary_position() const = 0;
    virtual float scary_heading() const = 0;
    virtual void scary_set_yaw_degrees(float deg) = 0;
    virtual void scary_say(uint32_t activity) = 0;
    // Bit 3 of "human_flags" set, bit 1 of "base_npc_flags" clear: the spotted gesture plays.
    virtual void scary_spotted_gesture() {}
    virtual void scary_set_wait(bool on) = 0;
    virtual bool scary_waiting() const = 0;
    // The action plays as the brain's target action (false: no transition or motion for it).
    virtual bool scary_play_action(const str_shared& name, bool from_host) = 0;
    virtual bool scary_motion_idle() const = 0;
    virtual void scary_set_part_timer(uint32_t at) = 0;
    virtual uint32_t scary_part_timer() const = 0;
    virtual void scary_face_mode(uint8_t mode, const char* label) = 0;
    // Uniform in [0, 1].
    virtual float scary_random() = 0;
    virtual scary_params scary_class_params() const = 0;
    virtual uint32_t scary_now() const = 0;
    // What the task did, for the brain's log.
    virtual void scary_told(const char* what) { (void)what; }

  protected:
    ~scary_host() = default;
};

class scary_task final : public scripted_task {
  public:
    enum : uint8_t { state_none = 0, state_scared = 1, state_look_around = 2, state_danger = 3 };
    enum : uint8_t { intensity_near = 1, intensity_far = 2, intensity_alert = 3 };
    static constexpr uint32_t cooldown_time = 15000;
    // The four scare actions in their index order; a packed action index past them plays nothing.
    static const char* const actions[4];

    explicit scary_task(scary_host* h = nullptr) : host(h) {}
    void set_host(scary_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "scary"; }
    void on_deactivate(brain_task* next) override;
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // The "scary" section holds no keys: the task starts over and binds its yaw parameter.
    void configure();

    // What detection yields: intensity 0 for no reaction.
    struct detection {
        uint8_t intensity = 0, reason = 0;
        vec3f position{0.0f, 0.0f, 0.0f};
    };
    // The reaction the alert calls for: none before the cooldown, once alert already, below alert,
    // within a second of a hit, or without a fresh record.
    static detection detect(uint32_t now, uint32_t cooldown, uint8_t last_mental, uint8_t mental,
                            uint32_t since_hit, bool have_record, const scary_sighting& s, const vec3f& me);
    // The searcher's question: the reason lets a search begin (a group's or a threat's cause only
    // ten seconds after the scare).
    bool reason_allows_search() const;
    // The packed datum of the scare action on the wire: the yaw in the low byte, the action's
    // index (0xFF: none of the four) in the high one; and the client's reading of it.
    uint16_t pack_action() const;
    static void unpack_action(uint16_t datum, float& yaw, uint8_t& action);
    // A client applies the host's packed action (nothing for an index past the four).
    bool apply_packed_action(uint16_t datum);

    scary_host* host = nullptr;
    vec3f last_scary_pos{0.0f, 0.0f, 0.0f};
    uint32_t cooldown_until = 0, detected_at = 0, danger_until = 0, interrupt_at = 0;
    uint16_t yaw_index = 0xFFFF;
    uint8_t state = state_none, last_mental = 255, intensity = 0, reason = 0;
    str_shared current_action;
    float yaw = 0.0f;

  private:
    void finish(uint32_t now);
    uint32_t action_duration(uint32_t now) const;
};
