// The wall crawler's brain: she clings to walls (states 2 and 3, the wall's two sides), hangs from
// ceilings (4) or walks the ground (1) between covers of three kinds of their own, keeps the cover
// she is on and a list of candidate covers a script gave her, and chooses her next cover with the
// "nosalis" rule: over the list, or by the bounded walk over the cover links from her cover.
#pragma once

#include <cstdint>

#include "ai/monsters/monster_brains.h"
#include "ai/monsters/monster_class_params.h"
#include "ai/covers/nosalis_cover_choice.h"
#include "ai/monsters/nosalis_female_tasks.h"
#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"

class cover_manager;
struct cover_record;

class nosalis_female_brain_unit : public monster_brain_unit {
  public:
    enum : uint8_t { unplaced = 0, on_ground = 1, wall_a = 2, wall_b = 3, on_ceiling = 4 };
    static constexpr uint32_t max_candidates = 200;

    nosalis_female_brain_unit();
    ~nosalis_female_brain_unit() override;
    nosalis_female_brain_unit* as_nosalis_female_brain() override { return this; }

    // The monster state, then "_state" (above 4 reads 0), "_cur_cover", "cover_count" with one
    // "_covers_NNNN" per candidate (a count above 65535 or the bytes left fails with a line and
    // leaves the brain as it was), and "cb". Covers past the table read as none.
    bool load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Not placed yet: she settles on her first cover as soon as the level's covers are there.
    void update(uint32_t dt) override;
    // Her cover choice for the find-and-lock part, her cover paths for the cover path parts and
    // the route mode's switch; every other part as the monster's.
    bool part_start(ai_task& t, const ai_part& p) override;
    // Script moves take her through her covers.
    bool cover_path_allowed() const override { return true; }
    // The nearest cover within 1 m of her of the kind her state stands on (ground 1, ceiling 4,
    // else wall).
    cover_record* nearest_cover_of_state() const;
    // The path from her cover to the selected one over the cover links (false: the part is the
    // monster's); the part ends done or failed with its reason.
    bool cover_path_part(ai_task& t, const ai_part& p);

    // "wall_dir" follows: 0 unplaced or ground, -1 and 1 the wall's sides, 1000 the ceiling.
    // The ground drops her cover and lets go of the locked one.
    void set_state(uint8_t s);
    static float wall_dir_of(uint8_t s);
    // The wall's side she is on: 3 when (eyes - position).z * dir.x - (eyes - position).x * dir.z
    // is not negative, else 2.
    static uint8_t wall_side(const vec3f& eyes_offset, const vec3f& dir);
    // The nearest wall, ground or ceiling cover within 1 m becomes hers; the state it gives.
    uint8_t settle_on_initial_cover();
    // The move's cost for her cover paths: 1, and 10000 more when it turns the wrong way.
    float link_cost(const cover_record& from, const cover_record& to, const cover_record* previous) const;
    // The cover chosen for the part, locked (null: none chosen, the common search decides). The
    // fourth datum's weights (aaabbbccc) when it has them, else -1, -1 and 1.
    cover_record* choose_cover(const ai_part& p);
    // Off her wall or ceiling: her script task runs the drop and "dist" is set to the fall, her
    // height above the map point below her (2 m off the map). False on the ground or unowned.
    bool drop();
    // The motion of a special move between two wall covers (a's and b's positions, facings and
    // side flags 8 and 16): by how far the covers turn from each other (k = fa . fb), which way
    // the move goes round a's facing and whether it goes ahead of it. "dist" (set_dist) or
    // "vs_action_angle" (set_angle) take value.
    struct transition {
        const char* motion = nullptr;
        bool set_dist = false, set_angle = false;
        float value = 0.0f;
    };
    static transition wall_transition(const vec3f& a, const vec3f& fa, uint8_t a_flags, const vec3f& b,
                                      const vec3f& fb, uint8_t b_flags, bool variant, uint8_t state);
    // A path link's motion: her special moves (link type bit 7, bit 6 their variant) onto the
    // ground, the ceiling, a wall from off it and from wall to wall; plain links set her state by
    // the cover reached and play the link's own motion.
    bool play_link_action(const cover_link_record& link, bool force, uint8_t jump_state,
                          bool set_pose) override;
    // Her crit from a wall: the script task runs it when the current script lets light damage
    // interrupt it (true: started). Never on the ground or the ceiling.
    bool start_crit();
    // A drop begins: "dist" becomes her height above the map point below her, or the last fall
    // less 2.59 m (0.666 when that leaves nothing).
    void begin_fall();
    void set_female_params(const nosalis_female_class_params* p) { female_params = p; }
    // Her range attack's band is the "range" action's (the monster's 6 to 10 m without a block).
    float min_attack_distance() const override {
        return female_params ? female_params->actions[3].dist_min : monster_brain_unit::min_attack_distance();
    }
    float max_attack_distance() const override {
        return female_params ? female_params->actions[3].dist_max : monster_brain_unit::max_attack_distance();
    }
    const nosalis_female_class_params* female_params = nullptr;
    // Her entity's cooldowns and enabled actions (null: no action passes its gate).
    nosalis_action_state* action_state = nullptr;
    // Her height above the AI map's point below her (reach 9 m down); false off the map or when
    // she is not above it.
    bool height_above_map(float& height) const;
    // Turn, melee, roar, range, lookout and wait, in that order ahead of her idling.
    nosalis_action_task action_tasks[nosalis_female_class_params::action_count];
    // The part: false when no cover was chosen or locked (by_other: another holds it).
    bool find_lock_cover(const ai_part& p, bool& by_other);

    cover_record* current_cover() const;
    cover_manager* level_covers() const;
    // The name of a cover of the level, for the logs.
    const char* cover_name(const cover_record* c) const;

    uint8_t state = unplaced;
    // Bound at first use (a loaded link resolves then).
    mutable ucover_link cur_cover;
    u_vector<ucover_link> candidates;
    delegate notify;
    bool route_mode = false;
    uint32_t locked_index = 0, previous_index = 0;
    uint32_t choices = 0;

  private:
    bool settle_tried_ = false, loaded_pending_ = false;
    void log_line(const char* what) const;
    vec3f eyes_offset() const;
};
