// The harpy's brain: a flying monster that perches on the level's covers. Heavy damage opens a
// window in which her next move out of a point cover plays as a cover crit, once; a new window
// opens only after the cooldown has passed since that crit. Her map searches reach far above and
// below her: she flies.
//
// Everything runs on the game thread, inside the brain's updates.
#pragma once

#include <cstdint>

#include "ai/monsters/monster_brains.h"
#include "core/refs/object_links.h"

class cover_manager;
struct cover_record;
struct cover_link_record;

// Her task: chooses her scripts by her mental state and conditions, and turns the generic
// monster scripts into her perch flights. Facing parts end at once: she turns in the air.
class harpy_mental_task : public monster_combat_task {
  public:
    const char* name() const override;
    uint8_t default_script_id() override { return choose_harpy_script(); }
    uint8_t map_script_id(uint8_t id) override { return map_harpy_script(id); }
    bool start_part(const ai_part& p) override;

    uint8_t choose_harpy_script();
    uint8_t map_harpy_script(uint8_t id);

  private:
    uint8_t alert_choice();
    uint8_t danger_choice();
    uint8_t chase_choice();
    bool holds(uint32_t precond) const;
};

class harpy_brain_unit : public monster_brain_unit {
  public:
    harpy_brain_unit() : monster_brain_unit(brain_kind::harpy) {}
    harpy_brain_unit* as_harpy_brain() override { return this; }

    // How far above or below her a map position is searched for (the common brain's 2 m).
    static constexpr float vertical_map_range = 150.0f;
    // The class's two windows (ms).
    void set_cover_crit_values(uint32_t time, uint32_t cooldown) {
        cover_crit_window = time, cover_crit_cooldown = cooldown;
    }
    // The monster's, then a heavy hit opens the crit window unless a crit of the last window is
    // younger than the cooldown.
    bool on_brain_hit(const hit_info& h) override;
    // Whether the move out of a cover of that radius plays as a crit now; a crit starts it.
    bool take_cover_crit(float target_radius, bool flagged);
    // The window and the crit are forgotten.
    void reset_cover_crit() {
        cover_crit_time = 0;
        cover_crit_active = false;
    }

    // ---- the rules, apart from the world -------------------------------------------------------
    // A heavy hit at now reopens the window unless the last crit is active and at most the
    // cooldown old.
    static bool reopens_window(bool active, uint32_t crit_time, uint32_t now, uint32_t cooldown) {
        return !(active && now - crit_time <= cooldown);
    }
    // A move out of a point cover (radius below 1 mm) with no flag, and no crit in this window,
    // is a crit while the window is open.
    static bool crit_due(float radius, bool flagged, bool active, uint32_t crit_time, uint32_t now,
                         uint32_t window) {
        return !flagged && radius < 0.001f && !active && now - crit_time <= window;
    }
    // The cover graph's steps for her: every link without an enemy; with one, never between two
    // area covers (kind 12), an area cover at the far end only with the enemy inside it, one at
    // the near end only with her inside it; covers of unknown types never.
    struct link_ends {
        bool near_known, far_known;
        uint8_t near_type, far_type;
        bool npc_in_near, enemy_in_far;
    };
    static bool link_passes(bool has_enemy, const link_ends& l);
    // The graph search's goal test for a perch reached at path cost x, d its squared distance to
    // the target: the nearest so far is taken (and ends the search when 3 < x < 1000 and it lies
    // within 10 m); one between the best and the second best is taken when 3 < x < 1000.
    struct search_goal {
        float best = 3.4028235e38f, second = 3.4028235e38f;
        bool found = false, done = false;
        // False when the cover is no goal (the start, or not a perch).
        bool reach(bool start, uint8_t type, float d, float x);
    };

    // ---- perches ----------------------------------------------------------------------------------
    // The cover she is at or heading for; not saved (a refind rebuilds it).
    cover_record* current_cover();
    void set_current_cover(cover_record* c);
    // Finds the perch she is at again, the cover of that index left out (0xFFFF none); true when
    // she has a current cover afterwards. A held cover as near and facing as well becomes it and
    // is locked again.
    bool refind_current_cover(uint16_t exclude = 0xFFFF);
    // The perch the cover graph leads to from the start, toward the target: null when none.
    cover_record* graph_perch(cover_record* start, const vec3f& target);
    // The best perch within 10 m of the target she can fly to from the start, away from the two
    // she was last at.
    cover_record* perch_near(cover_record* start, const vec3f& target);
    // Where she flies on from the cover just reached when no perch she can reach lies near her
    // goal (it becomes her current cover): outside her script, the best perch she can reach near
    // her target, else her enemy, unless her path ends on no cover; then a short random walk over
    // the perch links from where her path ends; a walk that goes nowhere, or ends on an area cover,
    // takes the best perch she can reach anywhere. Null: none.
    cover_record* next_cover(cover_record* reached);
    cover_manager* level_covers() const;
    // Her enemy's true place (she always knows it); false without an enemy.
    bool true_enemy_position(vec3f& out) const;

    void attach(ai_npc* npc) override;
    // The monster's, and her task's choices carry her attack and idle-anger conditions.
    void carry_more_conditions(const uint32_t* current, uint32_t* next) override;
    void apply_conditions(uint32_t elapsed) override;
    bool part_start(ai_task& t, const ai_part& p) override;
    bool part_run(ai_task& t, const ai_part& p) override;
    void on_path_end() override;
    // The flight along a cover link: the target becomes her current cover, and a move out of a
    // point cover inside the crit window plays the link's added motion as the crit.
    bool play_link_action(const cover_link_record& link, bool force, uint8_t jump_state,
                          bool set_pose) override;
    // She flies: a goal the map cannot place is still taken.
    bool is_off_map() override { return true; }

    ucover_link current_link;
    uint32_t current_index = 0, previous_index = 0;

    uint32_t cover_crit_window = 0, cover_crit_cooldown = 0;
    uint32_t cover_crit_time = 0;
    bool cover_crit_active = false;
    uint32_t cover_crits = 0;

  private:
    uint32_t clock() const;
    cover_record* pick_next_cover(cover_record* reached);
    bool running_set_lock_cover() const;
    void refresh_move_type(const cover_record* c);
    bool path_to_held_cover(ai_task& t, const ai_part& p);
    bool find_lock_cover(ai_task& t, const ai_part& p);
    bool set_lock_cover(ai_task& t, const ai_part& p);
};
