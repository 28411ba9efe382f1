// The path builders of a movement goal: ground paths over the kit with their finish, moves from
// cover to cover over the covers' links, the links' cost callback and the obstacle filter.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ai/covers/cover_graph.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/movement_goal.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"

namespace {

constexpr float mm = 0.001f;

vec4f path_sub(const vec4f& a, const vec4f& b) {
    return vec4f{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}
float path_length(const vec4f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
// Yaw is measured from +z toward +x: (0, 1) gives 0 and (1, 0) gives pi/2. The test for zero also
// catches negative zeros, for which atan2 could answer pi instead of 0.
float path_yaw(float x, float z) {
    return x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
}
// The third row of the cover's transform serves as its forward axis. Its height part is left out,
// so a tilted cover still yields a level heading.
float path_cover_yaw(const cover_record& c) {
    matrix m;
    c.get_transform(m);
    return path_yaw(m.m[2][0], m.m[2][2]);
}

struct path_map {
    ground::graph* g = nullptr;
    const plat::pathkit::shape* s = nullptr;
    ai_npc* npc = nullptr;
};
// Gathers what a search needs from the goal's NPC. Any part may come back null, so callers test
// the fields they use before going on.
path_map path_map_of(const movement_goal& goal) {
    path_map r;
    r.npc = goal.npc();
    ai_map_object* m = r.npc ? r.npc->ai_map() : nullptr;
    r.g = m ? m->graph() : nullptr;
    r.s = r.npc ? r.npc->ai_path_shape() : nullptr;
    return r;
}

// The nearer the better: the evaluator the cover moves share when a target names no cover.
bool path_score_nearest(void*, const cover_record&, const vec3f&, float distance, float& score, bool& stop) {
    stop = false;
    // Negated so that the higher score is the nearer cover: one at 3 m scores -3 and beats one at
    // 7 m with -7.
    score = -distance;
    return true;
}
cover_score_callback path_nearest_scorer() {
    cover_score_callback cb;
    cb.evaluate = &path_score_nearest;
    return cb;
}

} // namespace

// ---- the line trace --------------------------------------------------------------------------------------

bool ground_path::trace_collector::push(const map_position& p) {
    // A full trace refuses further points. line_trace ignores the answer, so on a very uneven line
    // the points past the limit are dropped and the earlier ones stay.
    if (count >= waypoint_path::max_points) return false;
    if (count < inline_count)
        inline_items[count] = p;
    else
        more.push_back(p);
    ++count;
    return true;
}

// Collects the places between from and to where the ground has risen or fallen about 10 cm since
// the last collected place. Coordinates and heights are in millimetres. It leaves out empty when
// the start is not on the mesh, no cell is crossed or the ground is flat.
void ground_path::line_trace(const ground::graph& g, const map_position& from, const map_position& to,
                             trace_collector& out) {
    out.from = from;
    out.to = to;
    const plat::pathkit::mesh* mesh = g.mesh();
    if (!mesh || !mesh->position_valid(from.kit())) return;
    // The cells the line crosses, in order; the samples between look for theirs among them.
    thread_local std::vector<int32_t> cells;
    g.walk_line(from, to.x, to.y, cells);
    if (cells.empty()) return;
    float last_h = mesh->height(from.kit());
    // Level cells answer their height without a look at the detail; when every cell is level at
    // the start's height the ground neither rises nor falls on the way.
    thread_local std::vector<float> levels;
    levels.resize(cells.size());
    bool flat = true;
    for (size_t i = 0; i < cells.size(); ++i) {
        float h = 0.0f;
        // -1e30 marks a cell that is not level. The mark is far from any real height, so such a
        // cell also fails the flat test on the next line, and later tests against -1e29 tell the
        // two kinds apart.
        levels[i] = mesh->cell_level(cells[i], h) ? h : -1e30f;
        flat = flat && std::fabs(levels[i] - last_h) < 2.0f;
    }
    if (flat) return;
    // The cells join edge to edge, so the height moves from one sample to the next by at most the
    // steepest cell's slope times the samples' spacing: samples that cannot reach the next 10 cm
    // mark are passed over unlooked. Level cells side by side at other heights would break that.
    float slope = 0.0f;
    bool joined = true;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (levels[i] < -1e29f)
            slope = std::max(slope, mesh->cell_slope(cells[i]));
        else if (i > 0 && levels[i - 1] > -1e29f && std::fabs(levels[i] - levels[i - 1]) > 1.0f)
            joined = false;
    }
    // A slope above zero also keeps the division in the skip below from dividing by zero. When all
    // cells are level but at different heights the slope stays 0 and each sample is looked at.
    const bool may_skip = joined && slope > 0.0f && std::isfinite(slope);
    const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    // Samples every 5 cm; a step of the ground is seen once its rise reaches 10 cm.
    const uint32_t steps = uint32_t(std::fmin(len / 50.0, 4096.0));
    // A line of 1230 mm gives 24 steps of 51.25 mm. Past 4096 steps, about 205 m, the spacing
    // grows beyond 5 cm instead of the count.
    const double spacing = steps > 0 ? len / double(steps) : 0.0;
    // What the bound keeps in hand: a level cell's height is its lowest point (within 1 mm), and
    // two samples may lie up to 5 mm of travel further apart than their spacing (each cut to whole
    // millimetres, one up to 2 mm outside its cell).
    constexpr double slack = 5.0, extra_travel = 5.0;
    size_t k = 0;
    // Runs strictly between the ends, which the caller adds itself. A line shorter than 10 cm has
    // fewer than two steps and gets no samples.
    for (uint32_t i = 1; i < steps; ++i) {
        const double t = double(i) / double(steps);
        plat::pathkit::position p{int32_t(from.x + dx * t), int32_t(from.y + dy * t), cells[k]};
        if (!mesh->position_valid(p)) {
            // The search goes forward from the current cell because the cells are in line order; k
            // does not move back. This keeps the whole trace close to one pass over the cells.
            size_t j = k + 1;
            for (; j < cells.size(); ++j) {
                p.cell = cells[j];
                if (mesh->position_valid(p)) break;
            }
            // A sample that falls in none of the remaining cells is passed over, and k stays where
            // it was so that the next sample still begins its search there.
            if (j == cells.size()) continue;
            k = j;
        }
        const float h = levels[k] > -1e29f ? levels[k] : mesh->valid_height(p);
        // Measured from the last collected height, not from the previous sample, so a gentle slope
        // adds up. From 0, heights of 60 and 99 pass, 130 is collected, and the next mark is then
        // 99.5 mm above or below 130.
        if (std::fabs(h - last_h) >= 99.5f) {
            last_h = h;
            out.push(map_position::of(p));
        }
        if (may_skip) {
            // Example: slope 0.5, spacing 50 mm and 20 mm already risen leave 99.5 - 5 - 20 - 2.5
            // = 72 mm of room. At 25 mm a sample that is 2.88, so two samples are skipped and the
            // third is looked at. From a slope of about 19 on there is no room and nothing is
            // skipped.
            const double room =
                99.5 - slack - std::fabs(double(h) - double(last_h)) - extra_travel * double(slope);
            if (room > 0.0) i += uint32_t(std::fmin(room / (double(slope) * spacing), 4096.0));
        }
    }
}

// ---- cover locks ------------------------------------------------------------------------------------------

bool cover_lock_attempt(cover_record* cover, waypoint& w, const ai_npc& npc, uint32_t now) {
    // A refused lock (the cover is another's) leaves the point without one: the path still holds.
    if (cover) w.lock.lock(cover, npc.ai_self(), npc.ai_cover_reuse_delay(), true, now);
    return true;
}

// ---- converting and finishing ----------------------------------------------------------------------------

bool ground_path::convert(movement_goal& goal, waypoint_path& out, const vec4f& start,
                          const map_position* positions, const int32_t* connections, uint32_t n,
                          bool finish_path, bool ignore_groups) {
    // Positions come in walking order, start first. connections[i] is the cover link that leaves
    // position i, or -1 for a walk, so the link by which a point is reached is connections[i - 1].
    const path_map m = path_map_of(goal);
    const cover_manager* covers = m.g ? m.g->covers() : nullptr;
    const uint32_t now = m.npc ? m.npc->ai_clock_ms() : 0;
    // An index outside the table gives null. The point is then still marked as a link point, but
    // no cover is locked for it.
    auto link = [&](int32_t i) -> const cover_path_link* {
        return covers && i >= 0 && uint32_t(i) < covers->path_links().size()
                   ? &covers->path_links()[uint32_t(i)]
                   : nullptr;
    };
    trace_collector trace;
    for (uint32_t i = 0; i < n && m.g; ++i) {
        waypoint w;
        w.node = positions[i];
        w.pos = m.g->to_world(positions[i]);
        w.pos.w = 0.0f;
        w.flags = ignore_groups ? waypoint::no_groups : 0;
        // Locks the cover that the next link leaves from. With connections {5, 7, -1}, point 1
        // first locks the start of link 7; the block below then moves that lock to lock2 and locks
        // the end of link 5.
        if (i + 1 < n && connections[i] != -1)
            if (const cover_path_link* l = link(connections[i]); l && m.npc)
                cover_lock_attempt(l->from.link.get<cover_record>(), w, *m.npc, now);
        if (i > 0 && connections[i - 1] != -1) {
            w.movement_type = waypoint::link;
            w.link_idx = uint16_t(connections[i - 1]);
            if (const cover_path_link* l = link(connections[i - 1]); l && m.npc) {
                // The point's own lock holds the cover it arrives at; the one it leaves from rides the
                // second.
                if (w.lock.holds()) w.lock2.take(w.lock);
                cover_lock_attempt(l->to.link.get<cover_record>(), w, *m.npc, now);
            }
        } else if (i > 0 && !out.empty()) {
            trace.clear();
            line_trace(*m.g, out.back().node, w.node, trace);
            uint32_t first = 0, last = trace.count;
            // Rounding to whole millimetres can put a collected point exactly on either end. Those
            // are trimmed here, because the corners themselves are already in the path or are
            // pushed below.
            while (first < last && trace[first] == trace.from)
                ++first;
            while (last > first && trace[last - 1] == trace.to)
                --last;
            if (first < last) {
                out.push(waypoint::from_node(trace[first], *m.g));
                for (uint32_t e = first + 1; e < last; ++e) {
                    const vec4f p = m.g->to_world(trace[e]);
                    // Thins the trace: a point within 10 cm in height of both the last point and
                    // the one before it takes the last one's place. With 1.00 and 1.05 behind it,
                    // 1.08 replaces 1.05, while 1.16 is added.
                    const float before = out.size() >= 2 ? out[out.size() - 2].pos.y : out.back().pos.y;
                    if (std::fabs(p.y - before) >= 0.1f || std::fabs(p.y - out.back().pos.y) >= 0.1f)
                        out.push(waypoint::from_node(trace[e], *m.g));
                    else
                        out.back() = waypoint::from_node(trace[e], *m.g);
                }
            }
        }
        out.push(static_cast<waypoint&&>(w));
    }
    if (finish_path) finish(goal, out, start);
    return true;
}

// Turns a path in walking order into its final form: merges points that coincide, carries a patrol
// object's facing and flags onward, gives each point a yaw, then reverses the order. Afterwards
// index 0 is the destination and the last index is the start, which the callers rely on.
void ground_path::finish(movement_goal& goal, waypoint_path& path, const vec4f& start) {
    (void)start;
    const path_map m = path_map_of(goal);
    if (path.empty()) return;
    auto place = [&](const weak_ref& o, vec3f& at, vec3f& forward) {
        return m.npc && m.npc->ai_object_place(o, at, forward);
    };
    waypoint_path kept;
    kept.reserve(path.size());
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    const vec3f f = m.npc ? m.npc->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
    float facing = path_yaw(f.x, f.z);
    weak_ref patrol;
    vec3f patrol_at{0.0f, 0.0f, 0.0f};
    uint16_t patrol_flags = 0;
    if (place(path[0].object, at, forward)) {
        patrol = path[0].object;
        patrol_at = at;
        patrol_flags = path[0].flags;
        path[0].yaw = path_yaw(forward.x, forward.z);
        facing = path[0].yaw;
    }
    kept.push(static_cast<waypoint&&>(path[0]));
    // Points that follow one with a placed object take over its facing and flags. Without a live
    // object of their own they lose the patrol flag, and beyond 0.5 m from the object they also
    // lose the fixed yaw and the patrol mark, so the yaw pass below turns them along the path.
    auto take = [&](waypoint& e) {
        if (patrol.is_alive()) {
            const bool own = e.object.is_alive();
            e.yaw = facing;
            e.flags = own ? patrol_flags : uint16_t(patrol_flags & ~waypoint::patrol);
            const vec4f d = path_sub(e.pos, vec4f{patrol_at.x, patrol_at.y, patrol_at.z, 0.0f});
            if (path_length(d) > 0.5f) e.flags &= uint16_t(~(waypoint::yaw_fixed | waypoint::patrol_mark));
        }
        kept.push(static_cast<waypoint&&>(e));
    };
    for (size_t i = 1; i < path.size(); ++i) {
        waypoint& e = path[i];
        if (place(e.object, at, forward)) {
            patrol = e.object;
            patrol_at = at;
            patrol_flags = e.flags;
            facing = path_yaw(forward.x, forward.z);
        }
        // This reference points into kept, so it must not be used after take has pushed another
        // point.
        waypoint& k = kept.back();
        // Height is not compared: two ground points above each other count as one. Points reached
        // by a link are exempt, since dropping one would lose its link index and locks.
        const bool distinct =
            std::fabs(e.pos.x - k.pos.x) >= 0.001f || std::fabs(e.pos.z - k.pos.z) >= 0.001f;
        const bool keep =
            k.movement_type != waypoint::ground || e.movement_type != waypoint::ground || distinct;
        // The last point carries the destination's lock, object and flags, so here it is the
        // earlier duplicate that goes.
        if (i + 1 == path.size() && !keep) {
            // The end replaces the point it falls on.
            k = static_cast<waypoint&&>(e);
            continue;
        }
        if (keep) {
            take(e);
        } else if (e.flags & waypoint::patrol) {
            // The dropped point's patrol object moves to the point that stays, so the patrol stop
            // is not lost in the merge.
            k.flags |= waypoint::patrol;
            k.object = e.object;
        }
    }
    // Yaws: a cover's facing, else the way to the next point.
    for (size_t i = 0; i < kept.size(); ++i) {
        waypoint& e = kept[i];
        // This pass has to come before the reversal, because it takes i + 1 as the next point on
        // the way.
        if (e.flags & waypoint::yaw_fixed) continue;
        if (const cover_record* c = e.lock.cover()) {
            e.yaw = path_cover_yaw(*c);
            e.flags |= waypoint::yaw_fixed;
        } else if (i + 1 < kept.size()) {
            e.yaw = path_yaw(kept[i + 1].pos.x - e.pos.x, kept[i + 1].pos.z - e.pos.z);
        } else {
            // The end has no next point to look toward. Its yaw stays unfixed, so
            // ground_path::build may still set a facing for it.
            e.yaw = 0.0f;
        }
    }
    kept.reverse();
    // Distances add up from the destination back. Walking 3 m and then 4 m gives 0 at the end, 4
    // at the middle point and 7 at the start.
    kept[0].dist_to_target = 0.0f;
    for (size_t i = 1; i < kept.size(); ++i)
        kept[i].dist_to_target =
            kept[i - 1].dist_to_target + path_length(path_sub(kept[i].pos, kept[i - 1].pos));
    path.swap(kept);
}

// ---- the searches -----------------------------------------------------------------------------------------

bool ground_path::locate(const ground::graph& g, const plat::pathkit::shape* s, const vec3f& point,
                         map_position& m) {
    if (!s || !g.mesh()) return false;
    return g.position_for_point(m, point, 1.0f, nullptr, s, 1.0f, nullptr, -1.0f) && m.cell >= 0;
}

// Finds a walking route over the mesh and converts it. The path is emptied first, so a failure
// leaves no old points behind. A goal node without a cell is looked up from goal_pos.
bool ground_path::query(movement_goal& goal, waypoint_path& out, const vec4f& start,
                        const map_position& start_node, const vec4f& goal_pos, const map_position& goal_node,
                        float tolerance, bool finish_path, search_limit_callback limits, bool ignore_groups) {
    (void)tolerance;
    out.clear();
    const path_map m = path_map_of(goal);
    if (!m.g || !m.s || !m.g->mesh() || start_node.cell < 0) return false;
    map_position end = goal_node;
    if (end.cell < 0 && !locate(*m.g, m.s, vec3f{goal_pos.x, goal_pos.y, goal_pos.z}, end)) return false;
    const search_limits l = limits ? limits() : search_limits{};
    if (l.s <= 0 || l.c <= 0) return false;
    // The callback points into goal.obstacles, so the goal must outlive the search. Making it also
    // clears the filter's count and remembered answer, hence a new one for each search.
    ground::kit_callback filter = goal.obstacle_filter(false);
    const std::vector<map_position> corners =
        m.g->find_path(m.s, goal.obstacles.kit_context, start_node, end, 0, 0, &filter);
    if (corners.empty() || (l.d > 0 && corners.size() > size_t(l.d))) return false;
    thread_local std::vector<int32_t> none;
    // Every connection is -1: all corners are walked to and convert makes no link points. The
    // buffer is kept per thread and refilled in full on each call.
    none.assign(corners.size(), -1);
    convert(goal, out, start, corners.data(), none.data(), uint32_t(corners.size()), finish_path,
            ignore_groups);
    return !out.empty();
}

bool ground_path::away(movement_goal& goal, waypoint_path& out, const vec4f& start,
                       const map_position& start_node, const map_position& away_node, float distance) {
    out.clear();
    const path_map m = path_map_of(goal);
    if (!m.g || !m.s || !m.g->mesh() || start_node.cell < 0) return false;
    const bool same = start_node == away_node || (start_node.cell < 0 && away_node.cell < 0);
    ground::kit_callback filter = goal.obstacle_filter(false);
    const std::vector<map_position> r =
        m.g->find_path_away(m.s, goal.obstacles.kit_context, start_node, 0, 0, away_node, distance, &filter);
    if (r.empty()) return false;
    // When the NPC stands on the very node it must leave, the route found is used as it is.
    // Otherwise just its last point is kept, as the goal of an ordinary query from the start.
    if (same) {
        std::vector<int32_t> none(r.size(), -1);
        convert(goal, out, start, r.data(), none.data(), uint32_t(r.size()), true, false);
        return true;
    }
    return query(goal, out, start, start_node, m.g->to_world(r.back()), r.back(), 0.0f, true, nullptr, false);
}

bool ground_path::build(movement_goal& goal, waypoint_path& out, const vec4f& start,
                        const map_position& start_node, const vec4f& goal_pos, const map_position& goal_node,
                        float tolerance, bool cover_mode, bool on_link, search_limit_callback limits,
                        bool ignore_groups) {
    out.clear();
    const bool ok =
        cover_mode ? cover_path::build(goal, out, start, start_node, goal_pos, goal_node, tolerance, on_link)
                   : query(goal, out, start, start_node, goal_pos, goal_node, tolerance, true, limits,
                           ignore_groups);
    // A cover move can succeed without any points, so the result is passed on before out[0] is
    // touched.
    if (out.empty()) return ok;
    waypoint& final = out[0];
    final.flags |= waypoint::final_point;
    // The single link point that cover_path::build makes has not been through finish and has no
    // facing yet; it gets its cover's here. The yaw is then marked fixed, even if neither a cover
    // nor an object supplied one.
    if (goal.flags & movement_goal::face_direction_target) {
        if (!(final.flags & waypoint::yaw_fixed)) {
            vec3f at, forward;
            if (const cover_record* c = final.lock.cover())
                final.yaw = path_cover_yaw(*c);
            else if (goal.npc() && goal.npc()->ai_object_place(final.object, at, forward))
                final.yaw = path_yaw(forward.x, forward.z);
            final.flags |= waypoint::yaw_fixed;
        }
        // Goes from the destination back toward the start, stopping at a point reached by a link.
        // The first point at 10 m or more is still marked: with distances 0, 4, 9, 12 and 15, the
        // first four are.
        for (waypoint& w : out) {
            if (w.movement_type != waypoint::ground) break;
            w.flags |= waypoint::approach;
            if (w.dist_to_target >= 10.0f) break;
        }
    }
    return ok;
}

// ---- the cover links' cost
// ----------------------------------------------------------------------------------

bool cover_link_cost::test(cover_link_cost* c, int32_t link, uint32_t& cost) {
    // Decides whether a link may be used and at what cost; cost arrives holding the caller's
    // value. Refusals by group, user or cover kind also set it to 0xFFFFFFFF, while missing covers
    // and a state mismatch leave it as it came.
    ai_map_object* m = c->npc ? c->npc->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    if (!covers || link < 0 || uint32_t(link) >= covers->path_links().size()) return false;
    const cover_path_link& l = covers->path_links()[uint32_t(link)];
    const cover_record* from = l.from.link.get<cover_record>();
    const cover_record* to = l.to.link.get<cover_record>();
    if (!from || !to) return false;
    if (c->allow && c->forbid &&
        (!from->group_filter(c->allow, c->forbid) || !to->group_filter(c->allow, c->forbid))) {
        cost = 0xFFFFFFFFu;
        return false;
    }
    if (c->with_user && !c->user_filter(c->user, *from, *to)) {
        cost = 0xFFFFFFFFu;
        return false;
    }
    const cover_type* tf = covers->type_of(*from);
    const cover_type* tt = covers->type_of(*to);
    if (!tf || !tt || tf->kind != c->link_kind || tt->kind != c->link_kind) {
        cost = 0xFFFFFFFFu;
        return false;
    }
    // 0xFF in the link stands for any state; other values must equal the NPC's.
    if ((l.anim_state != 0xFF && l.anim_state != c->anim_state) ||
        (l.mental_state != 0xFF && l.mental_state != c->mental_state))
        return false;
    if (l.cost != 0 && l.cost != 0xFFFFFFFFu) cost = l.cost;
    const uint32_t base = cost;
    // A cover held by someone else does not rule the link out but makes it very dear, so a longer
    // way over free covers can win. If the sum wraps around, the next line refuses the link.
    if (!from->free_for(&c->owner, c->now) || !to->free_for(&c->owner, c->now)) cost += 100000u;
    if (cost < base) return false;
    switch (c->mode) {
    case subtract: {
        // The penalty is negative in this mode: -30 becomes 30, so a cost of 100 drops to 70, and
        // a cost of 20 stops at 0 rather than wrapping.
        const uint32_t p = uint32_t(-int64_t(c->penalty));
        cost = p < cost ? cost - p : 0;
        return true;
    }
    case add: {
        const uint32_t before = cost;
        cost += uint32_t(c->penalty);
        return cost >= before;
    }
    default:
        return true;
    }
}

// ---- from cover to cover --------------------------------------------------------------------------------

bool cover_path::reachable_from(void* context, const cover_record& candidate) {
    const reach_context* r = static_cast<const reach_context*>(context);
    if (!r || !r->npc || !r->covers || !r->start) return false;
    cover_path_query q;
    q.point = candidate.position;
    q.from = r->start->id;
    q.to = candidate.id;
    // The query keeps a pointer to this local, so it has to live until find_path returns.
    const weak_ref self = r->npc->ai_self();
    q.entity = &self;
    q.now = r->npc->ai_clock_ms();
    const ai_map_object* m = r->npc->ai_map();
    q.allow = m ? m->group_allow_set() : nullptr;
    q.forbid = m ? m->group_forbid_set() : nullptr;
    // The links found are thrown away; the answer is just whether a chain from the start cover to
    // the candidate exists.
    u_vector<const cover_link_record*> links;
    return cover_graph::find_path(*r->covers, q, links);
}

// Plans one move from cover to cover. Missing ends are searched within 20 m; then come three
// cases: already at the destination cover, a single link point for fliers or an NPC on a link, or
// the table's direct link between the two covers.
bool cover_path::build(movement_goal& goal, waypoint_path& out, const vec4f& start,
                       const map_position& start_node, const vec4f& goal_pos, const map_position& goal_node,
                       float tolerance, bool on_link) {
    (void)tolerance;
    const path_map m = path_map_of(goal);
    if (!m.npc || !m.g) return false;
    cover_manager* covers = const_cast<cover_manager*>(m.g->covers());
    if (!covers) return false;
    const bool flier = m.npc->ai_flies();
    cover_record* from = goal.target_cover(0);
    cover_record* to = goal.target_cover(1);
    const uint32_t now = m.npc->ai_clock_ms();
    if (!from && !on_link) {
        cover_search_filter f;
        f.flags = uint8_t(cover_search_filter::need_shape | (flier ? 0 : cover_search_filter::npc_test));
        covers->find_best_in_radius(from, m.npc, vec3f{start.x, start.y, start.z}, 20.0f,
                                    path_nearest_scorer(), f);
        if (!from) return false;
    }
    if (!to) {
        cover_search_filter f;
        f.flags = uint8_t(cover_search_filter::need_shape | cover_search_filter::need_free |
                          (flier ? 0 : cover_search_filter::npc_test));
        // A flier skips the ground tests, so only covers its links reach from where it is may do
        // (on a link, with no cover left behind, the link script decides).
        reach_context reach{m.npc, covers, from, 1};
        if (flier && from) {
            f.user = &reach;
            f.accept = reachable_from;
        }
        covers->find_best_in_radius(to, m.npc, vec3f{goal_pos.x, goal_pos.y, goal_pos.z}, 20.0f,
                                    path_nearest_scorer(), f);
        if (!to && flier) to = m.npc->ai_flier_destination(from);
        if (!to) return false;
    }
    if (from == to) {
        if (flier) return false;
        // The query proves that the ground can be walked. Its path has the start last, so erasing
        // from the front leaves the start point.
        if (!ground_path::query(goal, out, start, start_node, goal_pos, goal_node, 0.0f, true, nullptr,
                                false))
            return false;
        // Already there: the one point where the NPC stands.
        while (out.size() > 1)
            out.erase(out.begin());
        return true;
    }
    if (!from || flier) {
        waypoint w;
        // Node coordinates are whole millimetres, with the world's z as the second one: 12.345 m
        // becomes 12345. If the resulting node is not valid, the cover's own position is used
        // below.
        w.node = map_position{int32_t(to->position.x * 1000.0f), int32_t(to->position.z * 1000.0f),
                              to->ground_cell};
        if (m.g->is_valid_position(w.node)) {
            w.pos = m.g->to_world(w.node);
            w.pos.w = 0.0f;
        } else {
            w.pos = vec4f{to->position.x, to->position.y, to->position.z, 0.0f};
        }
        w.movement_type = waypoint::link;
        // 0xFFFF means that no entry of the link table belongs to this point.
        w.link_idx = 0xFFFF;
        cover_lock_attempt(to, w, *m.npc, now);
        out.push(static_cast<waypoint&&>(w));
        return true;
    }
    if (to->id == 0xFFFF) return true;
    int32_t link = -1;
    const auto& links = covers->path_links();
    // Direction counts: a link from B to A does not serve a move from A to B. The first match is
    // taken.
    for (uint32_t i = 0; i < links.size() && link < 0; ++i)
        if (links[i].from.link.get<cover_record>() == from && links[i].to.link.get<cover_record>() == to)
            link = int32_t(i);
    if (link < 0) return false;
    const map_position route[2] = {
        {int32_t(from->position.x * 1000.0f), int32_t(from->position.z * 1000.0f), from->ground_cell},
        {int32_t(to->position.x * 1000.0f), int32_t(to->position.z * 1000.0f), to->ground_cell}};
    const int32_t connections[2] = {link, -1};
    ground_path::convert(goal, out, start, route, connections, 2, true, false);
    // finish has reversed the path, so back() is the point at the cover being left.
    if (!out.empty()) {
        // The NPC leaves from where it stands.
        out.back().pos = start;
        out.back().node = start_node;
    }
    return true;
}

// ---- the obstacle filter --------------------------------------------------------------------------------

bool path_obstacle_filter::test(path_obstacle_filter* f, const plat::pathkit::agent* a) {
    const void* object = a ? a->user_data : nullptr;
    // Once the budget of answers is spent, each further agent gets false without being examined,
    // which bounds the cost of one search.
    if (f->queries >= max_answers || object == reinterpret_cast<const void*>(uintptr_t(1))) return false;
    // Repeated questions about the same object are answered from memory and do not use up the
    // budget. The count must be above zero, or a null object would match the empty memory of a new
    // search.
    if (object == f->last_object && f->queries > 0) return f->last_answer != 0;
    bool answer = false;
    // The order matters: the NPC itself and its target get false before the obstacle sets are
    // asked, whereas an enemy found in a set gets true in mode 1.
    if (object == f->self || object == f->target) {
        answer = false;
    } else if (f->mode != 0 && f->kit_context && [&] {
                   for (const plat::pathkit::obstacle_set* s : f->kit_context->sets())
                       if (s->includes(a)) return true;
                   return false;
               }()) {
        answer = f->mode == 1;
    } else if (object == f->enemy) {
        answer = false;
    } else {
        ++f->standard_tests;
        answer = f->npc && f->npc->ai_path_blocker(object);
    }
    ++f->queries;
    f->last_object = object;
    f->last_answer = answer;
    return answer;
}

// The callback holds a raw pointer to this filter, so the filter must stay in place while the
// callback is in use.
ground::kit_callback path_obstacle_filter::callback() {
    ground::kit_callback cb;
    cb.user = this;
    cb.test = [](void* user, const plat::pathkit::agent* a) {
        return test(static_cast<path_obstacle_filter*>(user), a);
    };
    return cb;
}

ground::kit_callback movement_goal::obstacle_filter(bool mode_two) {
    path_obstacle_filter& f = obstacles;
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    f.self = m && m->owner() ? m->owner()->ai_user_data() : nullptr;
    f.target = npc_ ? npc_->ai_target_user() : nullptr;
    f.enemy = npc_ ? npc_->ai_enemy_user() : nullptr;
    f.kit_context = g ? g->context(0) : nullptr;
    f.npc = npc_;
    f.queries = 0;
    f.last_object = nullptr;
    f.last_answer = 0;
    // Mode 0 skips the obstacle sets when there is no context or no slot in use. Otherwise
    // membership in a set answers true in mode 1 and false in mode 2; the searches above ask for
    // mode 1.
    f.mode = !g || !f.kit_context || g->obstacle_slots_in_use() == 0 ? 0 : (mode_two ? 2 : 1);
    return f.callback();
}
