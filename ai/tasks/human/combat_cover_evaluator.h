// How a human NPC fighting one enemy judges a cover: whether it may use it at all (free, allowed,
// reachable) and the penalties that make up its score (firing positions, range, facing, walk).
// Higher scores are better; every term is a penalty.
#pragma once

#include <cstdint>
#include <vector>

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
