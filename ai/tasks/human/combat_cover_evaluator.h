// How a human NPC fighting one enemy judges a cover: whether it may use it at all (free, allowed,
// reachable) and the penalties that make up its score (firing positions, range, facing, walk).
// Higher scores are better; every term is a penalty.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "ai/ground/ground_graph.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class ai_npc;
class archive_stream;
class brain_group;
struct combat_cover;

struct combat_cover_scoring {
    float in_cover = 0, in_cover_dist = 0, friend_close = 0, member_dist = 0, eff_near = 0, eff_far = 0,
          eff_per_m = 0, closed = 0, closed_eff = 0, no_line = 0, no_line_eff = 0, dir = 0, dir_cos = 1,
          enemy_per_m = 0, not_ahead = 0, move_near = 0, move_far = 0, move_per_m = 0, walk_dot = 1, walk = 0,
          eff_min = 0, eff_max = 0, move_min = 0, move_max = 0, max_schema = 0;
};

namespace combat_cover_terms {

// The octant of a horizontal direction, clockwise from +z (x = 0 counts as not positive).
uint8_t octant_of(float ux, float uz);
// How open a firing position is toward octant k: byte b's high nibble is its reference octant.
float openness(uint8_t k, uint8_t a, uint8_t b);

struct firing_position {
    float pos[3];
    int32_t cell;
    uint8_t a, b;
    bool line_of_fire; // the map's line test from here to the enemy (cells both valid)
};
// The firing-position term; false (no value) when the mask offers no position.
bool firing_term(const combat_cover_scoring& s, const firing_position* fp, uint16_t mask, const float* enemy,
                 float d, const float* u, int32_t enemy_cell, float& out);
float range_term(const combat_cover_scoring& s, float d);
float facing_term(const combat_cover_scoring& s, float p);
float move_term(const combat_cover_scoring& s, float m);

} // namespace combat_cover_terms

// What decides whether a cover may be used.
struct cover_use_query {
    bool object_alive = false;
    bool locked_by_object = false, live_owner = false;
    uint32_t now = 0, reuse_time = 0;
    bool groups_pass = true;
    int32_t region = -1, self_region = -1;
};
// Regions: 0 not asked, 1 reachable, 2 not; the cache may be null.
class region_reach {
  public:
    virtual bool regions_connected(int32_t from, int32_t to) = 0;

  protected:
    ~region_reach() = default;
};
bool cover_usable(const cover_use_query& q, region_reach& paths, std::vector<uint8_t>* cache);

// Where the scoring constants of a behaviour type come from: the game installs its table of
// behaviour types; without one (or for an index past it) no cover gets a score.
class combat_scoring_source {
  public:
    virtual bool scoring_of(uint32_t behaviour_type, combat_cover_scoring& out) const = 0;

  protected:
    ~combat_scoring_source() = default;
};
void set_combat_scoring_source(const combat_scoring_source* s);
const combat_scoring_source* combat_scoring();

// One human NPC's judge of combat covers against one enemy. The brain sets it up for the enemy,
// the cover manager's combat cover search asks accept and score for each combat cover; the setup
// (not the caches) is kept in saved games.
class combat_cover_evaluator : public combat_cover_judge {
  public:
    static constexpr uint16_t no_id = 0xFFFF;

    combat_cover_evaluator() = default;
    combat_cover_evaluator(const combat_cover_evaluator&) = delete;
    combat_cover_evaluator& operator=(const combat_cover_evaluator&) = delete;
    virtual ~combat_cover_evaluator() = default;

    // The NPC the evaluator works for; its brain's map object, group and clock are read through it.
    void bind(ai_npc* host, const brain_group* group) { host_ = host, group_ = group; }
    // Filled for a search: the NPC's own place from its map object, the enemy as known.
    void setup(const weak_ref& object, const weak_ref& enemy, const vec3f& enemy_point,
               const map_position& enemy_node, const uint32_t* allow, const uint32_t* forbid);
    void clear_links();

    virtual bool is_valid() const;
    // The covers at the two points (10 m round the NPC, 5 m round the enemy) and an empty
    // reachability cache.
    virtual void prepare();
    bool accept(const cover_record& c) override;
    // arg: the behaviour type index (uint32_t*), null for 0.
    bool score(const cover_record& c, const combat_cover& cc, void* arg, float& out) override;
    // The same with the scoring constants given.
    bool score_with(const combat_cover_scoring& s, const cover_record& c, const combat_cover& cc,
                    float& out) const;
    virtual void reset() { reach_cache_.clear(); }
    virtual bool load(archive_stream& ar);
    virtual void save(archive_stream& ar) const;

    bool continue_search() override { return true; }
    void begin(cover_record** out_cover, const combat_cover** out_combat) override;
    void end(cover_record* best) override { (void)best; }

    const weak_ref& object() const { return object_; }
    const weak_ref& enemy() const { return enemy_; }
    const vec3f& self_point() const { return self_point_; }
    const vec3f& enemy_point() const { return enemy_point_; }
    int32_t self_region() const { return self_region_; }
    uint16_t self_cover() const { return self_cover_id_; }
    uint16_t enemy_cover() const { return enemy_cover_id_; }
    float self_cover_dist() const { return self_cover_dist_; }
    float enemy_cover_dist() const { return enemy_cover_dist_; }
    const std::vector<uint8_t>& reach_cache() const { return reach_cache_; }

  private:
    struct reach final : region_reach {
        ai_npc* host = nullptr;
        bool regions_connected(int32_t from, int32_t to) override;
    };
    cover_manager* covers() const;
    const combat_cover* combat_of(uint16_t id) const;
    // The combat cover nearest to p within radius (none: no_id and distance 0).
    void cover_at(const vec3f& p, float radius, uint16_t& id, float& dist) const;

    ai_npc* host_ = nullptr;
    const brain_group* group_ = nullptr;
    weak_ref object_, enemy_;
    int32_t self_region_ = -1;
    vec3f self_point_{0.0f, 0.0f, 0.0f}, enemy_point_{0.0f, 0.0f, 0.0f};
    map_position self_node_, enemy_node_;
    int32_t self_shape_type_ = -1;
    uint32_t self_inner_shape_type_ = 0xFFFFFFFFu;
    uint32_t obstacle_set_[8] = {};
    uint16_t self_cover_id_ = no_id;
    float self_cover_dist_ = 0.0f;
    uint16_t enemy_cover_id_ = no_id;
    float enemy_cover_dist_ = 0.0f;
    uint32_t allow_[8] = {}, forbid_[8] = {};
    std::vector<uint8_t> reach_cache_;
};
