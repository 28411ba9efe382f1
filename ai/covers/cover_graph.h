// cover_graph: the cheapest chain of move links from one cover to another, for NPCs that move from
// cover to cover (scripted cover paths, cover jumps, monsters' cover walks).
//
// Covers are the nodes and the move links ("ulinks") the edges; the path links between regions of
// the AI map are the region search's, not this one's. A link costs its own cost (or what the
// caller's cost callback makes of it), plus 1000 when either of its covers is not free for the
// searching entity, else 0.01 per metre from the reference point to the nearer of its two covers,
// which pulls the chain toward that point. No heuristic: nodes come out by accumulated cost, and
// the 512-node pool is the only bound.
//
// Threads: runs on the caller's thread with its pool and buckets on the stack; the covers' owners
// are read under the covers lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

class cover_manager;
struct cover_record;
struct cover_link_record;
class weak_ref;

// Judges a link between two covers: false refuses it.
struct cover_link_filter {
    void* user = nullptr;
    bool (*allows)(void* user, const cover_record& from, const cover_record& to) = nullptr;
};
// A link's cost for the caller (parent: the cover before from in the chain, null at the start);
// below 0 refuses the link.
struct cover_cost_callback {
    void* user = nullptr;
    float (*cost)(void* user, const cover_record& from, const cover_record& to, const cover_record* parent,
                  uint32_t link_cost) = nullptr;
};

struct cover_path_query {
    vec3f point{0.0f, 0.0f, 0.0f};    // the reference point
    int32_t from = -1, to = -1;       // cover ids of the table
    const weak_ref* entity = nullptr; // the searcher, null: occupancy plays no part
    uint32_t now = 0;                 // engine ms, for the covers' next lock times
    const uint32_t* allow = nullptr;  // cover-group sets, used when both are given
    const uint32_t* forbid = nullptr;
    cover_link_filter filter;
    cover_cost_callback cost;
    bool requires_move_action = false;
    uint8_t link_mask = 0xFF; // links whose type shares a bit with it
};

class cover_graph {
  public:
    static constexpr int32_t pool_size = 512;
    static constexpr uint32_t unusable_cost = 1000000;

    // True when a chain was found: out then lists its links goal side first (the link that reached
    // the goal is element 0, the one that left the start is last); from a cover to itself the chain
    // is empty. False for covers outside the table, when the goal is not reached before the pool is
    // spent, or when out cannot hold the chain.
    static bool find_path(cover_manager& covers, const cover_path_query& q,
                          u_vector<const cover_link_record*>& out);
    // The same search over a binary heap instead of the bucket list: the reference it is checked
    // and measured against (ties may break otherwise).
    static bool find_path_on_heap(cover_manager& covers, const cover_path_query& q,
                                  u_vector<const cover_link_record*>& out);
};
