// The librarian's brain: a monster whose aggression depends on whether its enemy looks at it. An
// aggression timer says whether it may attack; it is refilled while the enemy looks away, when the
// monster is hit or damaged and when the enemy comes within the aggression radius, and it runs out
// while the monster is watched. Distances, floors, the view cone and the timers become the
// librarian's conditions, which its scripts read; a state byte (alerted, angry, very angry, going
// away, aggressive, hiding, holding aloof) is told to its listeners on every change.
//
// Everything runs on the game update, inside the brain's updates.
#pragma once

#include "ai/monsters/monster_brains.h"
#include "core/containers/u_vector.h"
#include "vs/blocks/npc_reports.h"

class librarian_brain_unit : public monster_brain_unit {
  public:
    librarian_brain_unit() : monster_brain_unit(brain_kind::librarian) {}
    ~librarian_brain_unit() override;
    librarian_brain_unit* as_librarian_brain() override { return this; }

    enum : uint8_t {
        state_alerted = 0,
        state_angry = 1,
        state_very_angry = 2,
        state_going_away = 3,
        state_aggressive = 4,
        state_hiding = 5,
        state_hold_aloof = 255,
    };

    // Told of every change of the librarian state (with the librarian and the new state), in the
    // order the listeners were added: the scripts' state triggers.
    using state_listener = monster_state_report;
    // A listener already listed is not added twice; removing one not listed changes nothing.
    bool add_listener(state_listener* l);
    bool remove_listener(state_listener* l);
    uint32_t listener_count() const { return listeners.size(); }

    // The defaults of a fresh librarian, state 255 (told to the listeners), then the monster's.
    void attach(ai_npc* npc) override;
    // The monster keys, then the librarian's: times in seconds on file, milliseconds here.
    bool load_config(archive_stream& ar) override;
    void save_config(archive_stream& ar) override;
    // The monster state, then the three timers in the time-left form and the state byte.
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // A hit raises the aggression timer by the hit time (never lowers it).
    bool on_brain_hit(const hit_info& h) override;
    // The monster's, then the librarian's conditions, state and animation parameters.
    void heavy_update(uint32_t elapsed) override;
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    // Unseen with sprint acceleration, a sprint is 9 m/s and a run sprints.
    float movement_speed() const override;
    float min_role_aloof_dist(uint8_t role) override {
        return role == 0 ? 7.0f : monster_brain_unit::min_role_aloof_dist(role);
    }
    float attack_facing_cos() const override { return view_cone_cos; }

    // ---- what scripts and the mental-state task ask --------------------------------------------
    // The aggression for ms milliseconds (at most 1,000,000); false when neither force nor the
    // current script allows it. With force and 0 the monster calms at once (state 0).
    bool set_aggression(uint32_t ms, bool force);
    // What is left of the aggression, 0 once it ran out.
    uint32_t remaining_aggression() const;
    // The aggression and calm timers at least now, the look timer at least now + a look timeout.
    void restart_look();
    uint8_t librarian_state() const { return state; }
    void set_librarian_state(uint8_t s);
    // The current script allows the monster to gain the right to attack.
    bool attack_allowed_by_script() const;
    // The script of a librarian state (0: none).
    static uint8_t script_of_state(uint8_t s);

    // ---- the rules, apart from the world -------------------------------------------------------
    // A draw in [a, b) from the 15-bit r: a when the range is empty (b not above a).
    static uint32_t draw_between(uint32_t a, uint32_t b, uint32_t r);
    // The new due time of an unwatched librarian: the time left on `due` (wrapped when it ran out
    // long ago) grown by `elapsed`, at most `cap`, from now; saturated.
    static uint32_t unwatched_due(uint32_t due, uint32_t now, uint32_t elapsed, uint32_t cap);
    // The look band's conditions for an enemy d metres off.
    struct band {
        bool range = false, must_be_angry = false;
        bool clear_both = false; // clears both rather than leave them
    };
    static band look_band(float d, float radius_min, float radius_max, float aggression_radius,
                          bool same_floor);
    // An enemy dy metres above or below is on the same floor within 0.7 m.
    static bool same_floor(float dy) { return dy <= 0.7f && dy >= -0.7f; }
    // The angry idle's length: a remembered one above 1000 ms as it is, from 1 to 1000 ms none (0:
    // at once), else a draw in [lo, hi) with r.
    static uint32_t angry_idle_duration(uint32_t remembered, uint32_t lo, uint32_t hi, uint32_t r);
    // The special attack a script starts: the animation state (null: none), the librarian state it
    // sets and whether its idle is the angry idle (else no idle).
    struct special_attack {
        const char* target = nullptr;
        uint8_t state = 0;
        bool angry_idle = false, look_restart = false, at_once = false;
    };
    static special_attack special_attack_for(uint8_t script, uint8_t librarian_state, bool must_be_angry);
    // The turn toward the path's next point: f·u the facing's cosine to it, s the vertical part of
    // f × u; null when it is ahead within 45 degrees (nothing to turn).
    static const char* face_path_state(float fu, float s);

    // ---- configuration (milliseconds, metres) --------------------------------------------------
    uint32_t hit_aggression = 0, light_dmg_aggression = 0, heavy_dmg_aggression = 0,
             nearby_attack_aggression = 0, not_look_aggression = 0;
    uint32_t aggression_radius = 0;
    float attack_after_turn_probability = 0.0f;
    bool sprint_acceleration = false;
    float look_around_probability = 0.0f;
    uint32_t look_timeout_min = 0, look_timeout_max = 0;
    uint32_t look_radius_min = 0, look_radius_max = 0;
    float crit_hide_probability = 0.0f;
    uint32_t angry_idle_min = 0, angry_idle_max = 0;
    uint32_t look_eye_fov = 0;
    bool hide_instead_escape = false;
    uint32_t wait_in_hide_time = 0;
    bool return_if_enemy_on_map = false;

    // ---- state ---------------------------------------------------------------------------------
    uint32_t can_attack_timer = 0, can_not_attack_timer = 0, look_eye_timer = 0;
    float view_cone_cos = 0.9659258f;
    float near_margin = 0.65f;
    float calm_delay = 0.1f;
    bool hide_after_flinch = false, last_stand_mode = false, last_sprint = false, attack_after_turn = false;
    uint32_t remembered_angry_idle = 0;
    bool task_suppressed = false;
    // A turn toward the path is under way.
    bool facing_path = false;
    // Whether the enemy watched the monster at the last heavy update that could tell (2: not
    // told yet).
    uint8_t watched = 2;
    // The aggression timer ran at the last heavy update: its start and end are logged.
    bool aggression_running = false;

  private:
    uint32_t clock() const;
    uint8_t current_script() const;
    uint32_t look_timeout() const;
    // The enemy is nearer than the inner look radius plus the margin, within h vertically.
    bool near_test(float h);
    void io_config(archive_stream& ar);
    // Whether the enemy, looking from its camera, has this monster in view and in sight.
    bool seen_by_enemy(const vec3f& u);
    void set_anim_target(const char* state);
    bool in_view() const;
    uint8_t state = state_hold_aloof;
    u_vector<state_listener*> listeners;
};
