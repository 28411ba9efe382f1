// Where a harpy perches: the searches of her brain over the level's covers, apart from the brain so
// that a small table of covers shows them. Finding the perch she is at again (the nearest suitable
// cover within 2 m, her facing deciding between near ties), the step rule of her flights between
// covers, and a uniform-cost walk over the move links toward a point that settles on the nearest
// perch a few links out.
//
// Runs on the caller's thread; the search keeps its node pool per thread. The covers' owners are
// read under the covers lock as every cover search does.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class cover_manager;
struct cover_record;
class weak_ref;

namespace harpy_perches {

// The two kinds of cover she cares for: a perch and an area cover, whose radius is meant.
constexpr uint8_t perch_kind = 6;
constexpr uint8_t area_kind = 12;
constexpr uint16_t no_index = 0xFFFF;

// Refinding the cover she is at: what she is and holds.
struct refind_query {
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f facing{0.0f, 0.0f, 1.0f};
    uint8_t shape = 0;
    cover_record* current = nullptr;
    cover_record* held = nullptr;
    uint16_t exclude = no_index; // a cover index not to be taken
};
struct refind_result {
    cover_record* current = nullptr; // null: no cover near her
    // The held cover is as near and faces as well: it becomes the current one and is locked anew.
    bool take_held = false;
};
// A current cover that is not excluded stays. Otherwise the covers within 2 m of her (squared
// distance at most 4) of her shape are scanned by the position index; one clearly nearer (by more
// than 0.01 in squared distance) than the one taken so far wins, any other goes by the facing (a
// worse facing is skipped, one above 0.99 ends the scan). The held cover, as near and facing as
// well, is preferred.
refind_result refind(cover_manager& covers, const refind_query& q);

// One flight step between covers, judged as her brain does it.
struct link_view {
    bool has_enemy = false;
    vec3f enemy{0.0f, 0.0f, 0.0f};
    vec3f self{0.0f, 0.0f, 0.0f};
};
// Every link without an enemy; with one: never between two area covers, an area cover at the far
// end only with the enemy within its radius, at the near end only with her within it. Covers of
// unknown types never.
bool link_allowed(const cover_manager& covers, const link_view& v, const cover_record& from,
                  const cover_record& to);

// The walk over the move links from the start toward a point.
struct graph_query {
    uint16_t start = no_index;
    vec3f target{0.0f, 0.0f, 0.0f};
    const weak_ref* entity = nullptr; // the searcher: covers others hold or wait on cost 1000 more
    uint32_t now = 0;
    const uint32_t* allow = nullptr; // cover-group sets, used when both are given
    const uint32_t* forbid = nullptr;
    const link_view* links = nullptr; // null: every link passes
};
struct graph_result {
    cover_record* perch = nullptr;
    uint32_t expansions = 0; // covers taken off the open list
    float cost = 0.0f;       // the path cost the perch was reached at
};
// Links cost 1 each (1000 more past a cover not free for the entity); links whose own cost is
// 1000000 or more are not followed. A perch reached other than the start is a goal: the nearest to
// the target so far is taken, and ends the search when more than 3 and less than 1000 away in cost
// and within 10 m; a farther one below the second-best distance is taken when as far in cost.
// Once a perch is taken, 100 more expansions end the search; the 512-node pool bounds it too.
graph_result search_graph(cover_manager& covers, const graph_query& q);

// Whether the goal is reached from the start over the move links she may take (the link rule of
// the view, links of cost 1000000 or more never). A cover reaches itself.
bool reachable(cover_manager& covers, uint16_t start, uint16_t goal, const link_view* links);

// Her chase: the best perch within the radius of a point (the enemy), scored 1 less a tenth for
// each metre from it and 2 less again for the two perches she was last at; a score below -0.5 is
// no candidate. It must be of her shape, free for her and reachable from the start.
struct near_query {
    vec3f point{0.0f, 0.0f, 0.0f};
    float radius = 10.0f;
    uint16_t start = no_index;
    uint16_t current = no_index, previous = no_index;
    uint8_t shape = 0;
    const weak_ref* entity = nullptr;
    uint32_t now = 0;
    const link_view* links = nullptr;
    float weight = 10.0f; // metres a point of score costs
};
constexpr float near_score = 1.0f, near_weight = 10.0f, near_min_score = -0.5f, near_last_weight = 2.0f;
cover_record* best_near(cover_manager& covers, const near_query& q);

// Her aimless flight: up to steps hops over the move links from the start, each hop to one of the
// walk cover's linked perches: each link to another perch draws u in [0, 1] (draw's value over
// 32767); the first such perch, or any whose u is below 0.43, is the candidate, and a u below 0.12
// ends the scan. The walk stops with no candidate or when it comes back to the start or to the
// reached cover. The cover the walk ends on (the start when it went nowhere).
cover_record* random_walk(cover_manager& covers, cover_record* start, const cover_record* reached,
                          uint32_t steps, uint32_t (*draw)());

} // namespace harpy_perches
