// The controller's cover paths: through two covers to a point, the alert chain of covers, the
// alert search behind a leader and the cover walk over move links. Each leg is a ground path; a cover walked
// to is held in its point's second lock until the point is reached or the path dropped.
#include "ai/motors/ai_animation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ai/covers/cover_graph.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/engine_random.h"
#include "core/threading/spin_lock.h"
#include "ai/brain/base_brain_unit.h"

namespace {

// The last cover of a chain rests this long after the walker passes it, so a searching squad does
// not come back to it at once.
constexpr uint16_t last_cover_reuse_delay = 2000;

// Converts world units to the node's integer thousandths, cutting toward zero: x = 1.5 gives 1500.
// Height is left out, so the cell taken from the record is what tells floors at the same x and z
// apart.
map_position node_of(const cover_record& c) {
    return map_position{int32_t(c.position.x * 1000.0f), int32_t(c.position.z * 1000.0f), c.ground_cell};
}

// Gives null when the value carries no entity reference or its entity is no longer alive, so
// builders must test the result before reading the cover.
cover_record* cover_in(const vs_value& v) {
    const weak_ref* r = v.entity();
    return r && r->is_alive() ? r->get<cover_record>() : nullptr;
}

// The set is 256 bits in eight words: group 37 is word 1, bit 5. Group 0xFF stands for no group
// and is in no set, and a null set contains nothing.
bool in_set(const uint32_t* set, uint8_t group) {
    return set && group != 0xFF && ((set[group >> 5] >> (group & 31u)) & 1u) != 0;
}

// A null set counts as empty, the same as eight zero words, so a caller can treat both as no
// restriction.
bool set_empty(const uint32_t* set) {
    if (!set) return true;
    for (int i = 0; i < 8; ++i)
        if (set[i]) return false;
    return true;
}

// A value of any other type reads as zero. For the cover walk that means a radius of zero, and so
// no steps at all.
float number_in(const vs_value& v) {
    switch (v.type) {
    case vs_value::type_fp32:
        return v.as_fp32();
    case vs_value::type_s32:
        return float(v.as_s32());
    case vs_value::type_u32:
        return float(v.as_u32());
    default:
        return 0.0f;
    }
}

} // namespace

bool ai_animation::cover_taken(const cover_record& c) const {
    // Held by anybody, or still resting after its last holder.
    return !c.free_for(nullptr, now());
}

// Adds one ground leg from node to the cover and moves node to the leg's end for the next call.
// Both failures return before the route is changed, so a caller can stop there and still use the
// legs it has.
bool ai_animation::cover_leg(waypoint_path& route, map_position& node, cover_record& c, uint16_t delay,
                             bool hold) {
    // A missing NPC or map ends up as a null graph, and the test below then returns before npc_ is
    // dereferenced for the lock.
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    map_position at = node_of(c);
    if (!g || !resolve_on_map(c.position, at, npc_name())) {
        debug_msg("~[%s] alert cover is not on AI map", npc_name());
        return false;
    }
    waypoint_path leg_points;
    if (!ground_leg(g->to_world(node), node, at, leg_points)) {
        debug_msg("~[%s] cannot find path to alert cover", npc_name());
        return false;
    }
    // The front point is the leg's goal end. It loses the final flag because another leg may
    // follow; finish_cover_route puts the flag back on the route's real end.
    waypoint& end = leg_points.front();
    end.flags &= uint16_t(~waypoint::final_point);
    // Locked only once the leg has been found, so a cover that can't be reached is not held. The
    // delay is how long the cover rests after the hold ends, zero for covers in the middle of a
    // chain.
    if (hold) end.lock2.lock(&c, npc_->ai_self(), delay, true, now());
    // Legs go in front of what was found so far (goal end first); moved, since a copied point
    // holds no lock.
    leg_points.insert(leg_points.end(), std::make_move_iterator(route.begin()),
                      std::make_move_iterator(route.end()));
    // With a route of [A2, A1] and a new leg of [B2, B1], the result is [B2, B1, A2, A1]. The
    // walker takes points from the back, so A1 still comes first.
    route.swap(leg_points);
    node = route.front().node;
    return true;
}

// Moves the goal to the point the route really ends at, so a chain cut short becomes a complete
// path to a nearer goal. An empty route leaves the goal alone, and finish_built_path decides the
// result.
bool ai_animation::finish_cover_route(waypoint_path&& route) {
    if (!route.empty()) {
        route.front().flags |= waypoint::final_point;
        goal.position = route.front().pos;
        goal.position_set = true;
        goal.node = route.front().node;
    }
    return finish_built_path(static_cast<waypoint_path&&>(route));
}

// Drops the old path first, and with it the holds its points had on covers, before the builders
// ask which covers are taken. A start cell of -1 means the NPC is off the map and no leg can
// begin.
bool ai_animation::cover_route_start(map_position& node) {
    goal.waypoints.clear();
    vec4f start;
    bool jump_pending = false;
    path_start(start, node, jump_pending);
    if (node.cell != -1) return true;
    debug_msg("~G trying to pathfind for object not on AI map [%s] {%f;%f;%f}", npc_name(), start.x, start.y,
              start.z);
    return false;
}

// Target 0 is the first cover and target 1 the second. A failure leaves the goal's position and
// node as they were, but the old waypoints are already gone by then.
bool ai_animation::build_via_covers() {
    cover_record* a = cover_in(goal.target[0]);
    cover_record* b = cover_in(goal.target[1]);
    map_position node;
    if (!a || !b || !cover_route_start(node)) return false;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    if (!g || !g->covers()) return false;
    const_cast<cover_manager*>(g->covers())->ensure_sorted();
    // Start to A, A to B through their cover links, B to the goal: all three or nothing.
    map_position a_node = node_of(*a), b_node = node_of(*b), end_node = goal.node;
    waypoint_path to_a, a_to_b, to_end;
    if (!resolve_on_map(a->position, a_node, npc_name())) return false;
    // A leg within the goal's tolerance (standing at A, or the goal at B) is none to walk.
    const vec4f here = g->to_world(node);
    // Only x and z count, so a height difference doesn't matter. Squares are compared to spare a
    // root: with a tolerance of 5, an offset of 3 and 4 gives 25 <= 25 and counts as standing at
    // A.
    const float ax = a->position.x - here.x, az = a->position.z - here.z;
    const bool at_a = ax * ax + az * az <= goal.tolerance * goal.tolerance;
    if (!at_a && !ground_leg(here, node, a_node, to_a)) return false;
    // Unlike the outer legs, this one may not be left out: an empty path between the covers fails
    // the whole build, however close they are.
    if (!resolve_on_map(b->position, b_node, npc_name()) ||
        !ground_path::build(goal, a_to_b, vec4f{a->position.x, a->position.y, a->position.z, 0.0f}, a_node,
                            vec4f{b->position.x, b->position.y, b->position.z, 0.0f}, b_node, goal.tolerance,
                            true, false, &current_search_limits, false) ||
        a_to_b.empty())
        return false;
    // A path of a single point keeps it, otherwise the leg between the covers would vanish from
    // the route.
    if (a_to_b.size() > 1) a_to_b.pop();
    const vec3f end{goal.position.x, goal.position.y, goal.position.z};
    if (!resolve_on_map(end, end_node, "goal point")) return false;
    const float bx = end.x - b->position.x, bz = end.z - b->position.z;
    const bool at_end = bx * bx + bz * bz <= goal.tolerance * goal.tolerance;
    if (!at_end && !ground_leg(g->to_world(b_node), b_node, end_node, to_end)) return false;
    // Joined goal end first: B to the goal, then A to B, then start to A. If the goal is already
    // at B, the front point is the end of the A to B leg, and the goal is moved there.
    waypoint_path route = static_cast<waypoint_path&&>(to_end);
    route.insert(route.end(), std::make_move_iterator(a_to_b.begin()), std::make_move_iterator(a_to_b.end()));
    route.insert(route.end(), std::make_move_iterator(to_a.begin()), std::make_move_iterator(to_a.end()));
    // Each leg was built as a path of its own, so its end can carry the final flag. Only index 0,
    // the end of the whole route, may keep it.
    for (size_t i = 1; i < route.size(); ++i)
        route[i].flags &= uint16_t(~waypoint::final_point);
    goal.node = end_node;
    return finish_cover_route(static_cast<waypoint_path&&>(route));
}

// Builds the chain of covers first, then turns it into ground legs one by one. The first unusable
// cover or failed leg ends the route there, and the legs before it are kept.
bool ai_animation::build_alert_cover_path() {
    cover_record* x = cover_in(goal.target[1]);
    cover_record* y = cover_in(goal.target[0]);
    const bool swapped = (goal.flags & alert_swap) != 0;
    // The swap comes before the null test, so X, the cover the chain starts with, is the required
    // one in both directions; Y may be missing.
    if (swapped) std::swap(x, y);
    map_position node;
    if (!x || !cover_route_start(node)) return false;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    cover_manager* covers = g ? const_cast<cover_manager*>(g->covers()) : nullptr;
    // The chain of covers from X to Y, X first; X alone without Y.
    std::vector<cover_record*> chain{x};
    if (y && covers && y != x) {
        covers->ensure_sorted();
        cover_path_query q;
        q.point = x->position;
        q.from = x->id;
        q.to = y->id;
        // Kept in a named local because the query stores its address, which must stay valid
        // through the search.
        const weak_ref self = npc_->ai_self();
        q.entity = &self;
        q.now = now();
        q.allow = m->group_allow_set();
        q.forbid = m->group_forbid_set();
        u_vector<const cover_link_record*> links;
        // Links come back goal end first, so the index runs down: Y's link, C's, B's gives the
        // chain X, B, C, Y. If no path is found the chain stays X alone, and X then counts as its
        // last cover.
        if (cover_graph::find_path(*covers, q, links))
            for (uint32_t i = links.size(); i-- > 0;) {
                cover_record* next = covers->record(links[i]->to.id);
                if (next) chain.push_back(next);
            }
    }
    waypoint_path route;
    for (size_t i = 0; i < chain.size(); ++i) {
        cover_record& c = *chain[i];
        // A taken cover ends the chain and is not stepped over, since the later covers were chosen
        // as reached through it. The last cover's rest delay is then not used, as it belongs to
        // the chain's end, not to where the route broke off.
        if (cover_taken(c)) break;
        const bool last = i + 1 == chain.size();
        const size_t before = route.size();
        map_position from = node;
        // The alarm's chain holds its covers unless it runs the other way.
        if (!cover_leg(route, from, c, last ? last_cover_reuse_delay : 0, !swapped)) break;
        node = from;
        if (last && (goal.flags & alert_mark)) {
            // Walking order: this leg's points past the first one or two get the stretch flag.
            const size_t leg = route.size() - before;
            const size_t first = std::max<size_t>(before, 1) + 1;
            for (size_t k = first; k < before + leg; ++k)
                route[before + leg - 1 - (k - before)].flags |= waypoint::alert_stretch;
        }
    }
    const bool some = finish_cover_route(static_cast<waypoint_path&&>(route));
    if (!some) debug_msg("~[%s] empty alert_search path to [%s]", npc_name(), y ? "cover" : "");
    return some;
}

// Follows the leader's own waypoints in walking order, shifts each target to this follower's place
// beside the line of travel, and joins the targets with ground legs. No cover is locked on this
// path.
bool ai_animation::build_alert_search_path() {
    const weak_ref* leader = goal.target[0].entity();
    map_position node;
    if (!leader || !leader->is_alive() || !cover_route_start(node)) return false;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    base_brain_unit* lead = npc_->ai_brain_of(*leader);
    if (!g || !lead || !brain_) return false;
    // The leader's walk may be updated on its own thread meanwhile; its lock is re-entrant.
    std::atomic<uint32_t>* word = npc_->ai_owner_lock_of(*leader);
    const bool taken = word && owner_lock_take(*word);
    // Releasing in a destructor gives the lock back on each of the returns below, and passes on
    // what the take reported.
    struct release {
        std::atomic<uint32_t>* w;
        bool t;
        ~release() {
            if (w) owner_lock_release(*w, t);
        }
    } hold{word, taken};
    // A reference into the leader's live path, not a copy, so it must not be used after the lock
    // is released. That is why the lock stays held through all the path finding below.
    const waypoint_path& theirs = lead->movement.goal.waypoints;
    if (theirs.empty()) {
        debug_msg("~G [%s] alert search : leader waypoins empty", npc_name());
        return false;
    }
    const vec3f lp = lead->owner() ? lead->owner()->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    const vec4f leader_at{lp.x, lp.y, lp.z, 0.0f};
    auto minus = [](const vec4f& a, const vec4f& b) { return vec4f{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; };
    waypoint_path route;
    const size_t n = theirs.size();
    // Goal end first: the next waypoint is the last element.
    for (size_t k = n; k-- > 0;) {
        const vec4f& w = theirs[k].pos;
        const bool next = k + 1 == n;
        // The first target is beside the leader's present position, facing his next waypoint.
        // Middle waypoints face the one after them, and the goal end keeps the direction of
        // arrival. With a single waypoint the first case applies, so theirs[1] is not read.
        vec4f d = next ? minus(w, leader_at) : k == 0 ? minus(w, theirs[1].pos) : minus(theirs[k - 1].pos, w);
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Scales the direction to length one: (3, 0, 4) becomes (0.6, 0, 0.8). A waypoint on top
        // of its neighbour has almost no length and is left as it is, which avoids a division by
        // zero.
        if (len > 1e-6f) d = vec4f{d.x / len, d.y / len, d.z / len, 0.0f};
        vec4f offset;
        // A missing offset abandons the whole route, while the failures further down only end it
        // early.
        if (!brain_->follower_offset(d, 1, 15, offset)) return false;
        const vec4f base = next ? leader_at : w;
        const vec3f plain{base.x, base.y, base.z};
        vec3f point{base.x + offset.x, base.y + offset.y, base.z + offset.z};
        map_position at{0, 0, -1};
        if (!resolve_on_map(point, at, npc_name())) {
            debug_msg("~[%s] new waypoint is not on AI map {%g; %g; %g} -> {%g; %g; %g}", npc_name(),
                      double(plain.x), double(plain.y), double(plain.z), double(point.x), double(point.y),
                      double(point.z));
            // When the shifted place is off the map, for example inside a wall, the follower falls
            // back to the leader's unshifted point. The node is reset so that nothing from the
            // first try is carried over.
            point = plain;
            at = map_position{0, 0, -1};
            if (!resolve_on_map(point, at, npc_name())) {
                debug_msg("~[%s] new waypoint is not on AI map {%g; %g; %g}", npc_name(), double(point.x),
                          double(point.y), double(point.z));
                break;
            }
        }
        waypoint_path leg_points;
        if (!ground_leg(g->to_world(node), node, at, leg_points)) {
            debug_msg("~[%s] cannot find path to alert search leader", npc_name());
            break;
        }
        leg_points.front().flags &= uint16_t(~waypoint::final_point);
        leg_points.insert(leg_points.end(), std::make_move_iterator(route.begin()),
                          std::make_move_iterator(route.end()));
        route.swap(leg_points);
        node = route.front().node;
    }
    const bool some = finish_cover_route(static_cast<waypoint_path&&>(route));
    if (!some)
        debug_msg("~[%s] empty alert_search path to leader[%s]", npc_name(),
                  lead->owner() ? lead->owner()->ai_npc_name() : "");
    return some;
}

// Picks a random walk over the move links first and only then builds legs and locks covers, so a
// walk given up while picking holds nothing.
bool ai_animation::build_walkaround_path() {
    cover_record* first = cover_in(goal.target[0]);
    map_position node;
    if (!first || !cover_route_start(node)) return false;
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    cover_manager* covers = g ? const_cast<cover_manager*>(g->covers()) : nullptr;
    if (!covers) return false;
    const float p = number_in(goal.target[1]);
    // Two numbers are packed in one: hundreds are the radius, the rest the step count. 1203 gives
    // a radius of 12 and 3 steps, so the step count stays below 100.
    const int32_t radius = int32_t(p / 100.0f);
    const int32_t steps = int32_t(p - 100.0f * float(radius));
    // Must come before the lookups below, which read a cover's move links as one unbroken range
    // from begin to end.
    covers->ensure_sorted();
    const uint32_t* allow = m->group_allow_set();
    const uint32_t* forbid = m->group_forbid_set();
    const bool allow_all = set_empty(allow);
    // One allowed group is enough, but one forbidden group refuses the cover: with groups 3 and 7,
    // 3 allowed and 7 forbidden, it is refused. An empty allow set lets every group through.
    auto usable = [&](const cover_record& c) {
        if (!allow_all && !in_set(allow, c.group0) && !in_set(allow, c.group1)) return false;
        if (in_set(forbid, c.group0) || in_set(forbid, c.group1)) return false;
        return !cover_taken(c);
    };
    std::vector<cover_record*> walk{first};
    const float r2 = float(radius) * float(radius);
    // The first cover is not a step, hence the minus one: 3 steps stop the loop with four covers
    // in the list.
    while (radius > 0 && int32_t(walk.size()) - 1 < steps) {
        uint32_t begin = 0, end = 0;
        covers->move_links_from(walk.back()->id, begin, end);
        if (begin >= end) {
            debug_msg("![%s] walkaround : invalid cover [%s]", npc_name(), "");
            return false;
        }
        const uint32_t count = end - begin;
        cover_record* pick = nullptr;
        // Covers already in the walk are drawn again. On the tenth draw the first link's cover is
        // taken even if listed, so a dead end can turn back: if B links only to A, the walk goes
        // A, B, A.
        for (int draw = 0; draw < 10 && !pick; ++draw) {
            // The remainder keeps the index inside the range: with 6 links, a draw of 100 gives
            // begin + 4. A single link uses up no random number.
            const uint32_t at = begin + (count == 1 ? 0 : (engine_random_step() & 0x7FFFu) % count);
            cover_record* c = covers->record(covers->move_links()[at].to.id);
            if (!c) continue;
            bool listed = false;
            for (cover_record* w : walk)
                listed = listed || w == c;
            if (listed) {
                if (draw == 9 && walk.size() >= 2) pick = covers->record(covers->move_links()[begin].to.id);
                continue;
            }
            if (usable(*c)) {
                pick = c;
            } else {
                // A refused cover gives way to the first link's without a test.
                pick = covers->record(covers->move_links()[begin].to.id);
                if (walk.size() < 2 && draw == 9) pick = nullptr;
            }
        }
        if (!pick) return false;
        walk.push_back(pick);
        const float dx = pick->position.x - first->position.x, dy = pick->position.y - first->position.y,
                    dz = pick->position.z - first->position.z;
        // Tested after the cover is added, so the one that reaches the radius is still walked to
        // and ends the walk. With a radius of 12, an offset of (8, 0, 9) gives 145 >= 144 and
        // stops.
        if (dx * dx + dy * dy + dz * dz >= r2) break;
    }
    waypoint_path route;
    // Starts at index 1 because the first cover is only the centre of the walk, not a place to go
    // to. Each cover reached is held, and a failed leg keeps the route built up to it.
    for (size_t i = 1; i < walk.size(); ++i) {
        const bool last = i + 1 == walk.size();
        if (!cover_leg(route, node, *walk[i], last ? last_cover_reuse_delay : 0, true)) break;
    }
    const bool some = finish_cover_route(static_cast<waypoint_path&&>(route));
    if (!some) debug_msg("~[%s] empty alert_search path to [%s]", npc_name(), "cover");
    return some;
}
