/*
 * Maintains an NPC's movement goal: the stack of waypoints it walks, where and how fast it
 * arrives, which way it faces, and the saved form of all that. Path builders hand in segments,
 * which are turned into stack order and swapped, joined or merged into the goal's path; walking
 * then pops points off the back. Waypoints own cover locks, so moving a point carries its locks
 * along, while destroying or overwriting it gives the covers back. Facing and speed are worked out
 * on demand from weakly linked targets, with stored values to fall back on when a target is gone.
 * Saving and loading share one field routine, so both directions keep the same order.
 */
#include "ai/motors/movement_goal.h"

#include <cmath>
#include <utility>

#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_animation.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/values/vs_value_links.h"

float horizontal_distance(const vec4f& a, const vec4f& b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

float waypoint_distance(uint8_t movement_type, const vec4f& a, const vec4f& b) {
    // For a = (0,0,0) and b = (3,12,4) type 0 gives 5, since height is ignored; other types give
    // 13.
    if (movement_type == 0) return horizontal_distance(a, b);
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace {

vec4f goal_sub(const vec4f& a, const vec4f& b) {
    return vec4f{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}
float goal_dot(const vec4f& a, const vec4f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Zero for a zero vector.
vec4f goal_unit(const vec4f& v) {
    const float sq = goal_dot(v, v);
    // Written as a negated test so that a NaN length also ends here instead of reaching the square
    // root.
    if (!(sq > 0.0f)) return vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    const float inv = 1.0f / std::sqrt(sq);
    return vec4f{v.x * inv, v.y * inv, v.z * inv, 0.0f};
}
vec4f goal_to4(const vec3f& v) {
    return vec4f{v.x, v.y, v.z, 0.0f};
}
bool goal_same_place(const vec4f& a, const vec4f& b) {
    // Height is not compared: points on two floors, one right above the other, count as the same
    // place.
    return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.z - b.z) < 0.001f;
}
uint32_t goal_clock(const ai_npc* npc) {
    // Without a bound NPC the covers' own clock stands in, so lock times can still be given.
    return npc ? npc->ai_clock_ms() : cover_clock_now();
}

} // namespace

// ---- waypoints ------------------------------------------------------------------------------------------

waypoint::waypoint(const waypoint& o)
    : pos(o.pos), node(o.node), yaw(o.yaw), movement_type(o.movement_type), dist_to_target(o.dist_to_target),
      object(o.object), link_idx(o.link_idx), flags(o.flags) {}

waypoint& waypoint::operator=(const waypoint& o) {
    // Needed because release() would drop the locks and the object link before they could be
    // copied from the same point.
    if (this == &o) return *this;
    // Gives back what this point held; the locks of o are not taken over, so the result holds no
    // cover.
    release();
    pos = o.pos;
    node = o.node;
    yaw = o.yaw;
    movement_type = o.movement_type;
    dist_to_target = o.dist_to_target;
    object = o.object;
    link_idx = o.link_idx;
    flags = o.flags;
    return *this;
}

void waypoint::release() {
    // One clock reading serves both unlocks, so their reuse delays count from the same moment.
    const uint32_t now = cover_clock_now();
    lock2.unlock(lock2.reuse_delay(), now);
    lock.unlock(lock.reuse_delay(), now);
    object.reset();
}

waypoint waypoint::from_node(const map_position& n, const ground::graph& g) {
    waypoint w;
    w.node = n;
    w.pos = g.to_world(n);
    w.pos.w = 0.0f;
    return w;
}

waypoint* waypoint_path::push(waypoint&& w) {
    if (size() >= max_points) return empty() ? nullptr : &back();
    emplace_back(static_cast<waypoint&&>(w));
    // A move leaves plain fields such as pos and flags as they were; assigning a fresh point
    // clears them too.
    w = waypoint();
    return &back();
}

waypoint* waypoint_path::push_empty() {
    if (size() >= max_points) return empty() ? nullptr : &back();
    emplace_back();
    return &back();
}

void waypoint_path::reverse() {
    // j is one past the upper element. With five points 0 swaps with 4 and 1 with 3, then the loop
    // stops at the middle; an empty path never enters it. The swaps move the points, so locks
    // travel with them.
    for (size_t i = 0, j = size(); i + 1 < j; ++i, --j)
        std::swap((*this)[i], (*this)[j - 1]);
}

void waypoint_path::append(waypoint_path& other) {
    // An append that would pass max_points is refused whole, and other keeps its points.
    if (other.empty() || size() + other.size() > max_points) return;
    reserve(size() + other.size());
    for (waypoint& w : other)
        emplace_back(static_cast<waypoint&&>(w));
    other.clear();
}

// ---- the goal -------------------------------------------------------------------------------------------

void movement_goal::bind(ai_npc* npc) {
    npc_ = npc;
    // Set here because reset() leaves this flag alone.
    path_completed_ = true;
    reset();
}

void movement_goal::reset() {
    // Destroying the waypoints gives their covers back; the shrink then asks the vector to free
    // its memory as well.
    waypoints.clear();
    waypoints.shrink_to_fit();
    type = 0;
    type_set = false;
    position = target_offset = final_direction = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
    // A negative cell marks the node as unset, and node_to_world refuses it.
    node.cell = -1;
    position_set = false;
    flags = 0;
    start_time = never;
    tolerance = stopping_dist = 0.0f;
    action = str_shared();
    target[0].reset();
    target[1].reset();
    facing_target.reset();
    facing_kind = 8;
    speed_target.reset();
    // A speed that is not positive adds nothing in wanted_speed when a speed target is found;
    // without one it is returned as it is.
    goal_speed = -1.0f;
}

void movement_goal::set_type(uint8_t t, uint32_t now) {
    if (t != 0) {
        type_set = true;
        type = t;
        start_time = now;
    } else {
        // Type 0 means no goal type. start_time keeps its earlier value on this branch.
        type = 0;
        type_set = false;
    }
}

vec4f movement_goal::set_position(const vec4f& p) {
    // The offset is added at this moment, so target_offset must be set first; changing it later
    // does not move a position already stored.
    position = vec4f{target_offset.x + p.x, target_offset.y + p.y, target_offset.z + p.z, 0.0f};
    position_set = true;
    return position;
}

void movement_goal::set_node(const map_position& n) {
    // The node is kept even when it cannot be turned into a world point; position and position_set
    // then stay as they were.
    node = n;
    vec4f w;
    if (node_to_world(n, w)) {
        position = vec4f{target_offset.x + w.x, target_offset.y + w.y, target_offset.z + w.z, 0.0f};
        position_set = true;
    }
}

bool movement_goal::node_to_world(const map_position& n, vec4f& out) const {
    // On each false return out is left untouched, so callers must test the result before using it.
    if (n.cell < 0) return false;
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    if (!g || !g->is_valid_position(n)) return false;
    out = g->to_world(n);
    out.w = 0.0f;
    return true;
}

void movement_goal::set_direction(const vec4f& v) {
    // The linked target has to go, because direction_at prefers a live target over the stored
    // direction.
    facing_target.reset();
    facing_kind = 8;
    final_direction = goal_unit(v);
}

void movement_goal::set_direction_target(const weak_ref& e) {
    facing_target = e;
    facing_kind = 8;
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    // The direction is measured from the path's end, so the path should be in place before this
    // call. Otherwise the stored direction becomes zero, but the link stays and direction_at can
    // still use it later.
    if (!npc_ || waypoints.empty() || !npc_->ai_object_place(e, at, forward)) {
        final_direction = vec4f{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    const vec4f& last = waypoints[0].pos;
    vec4f d = goal_sub(goal_to4(at), last);
    // A target within 1 mm of the end point, seen from above, gives no usable direction. The last
    // leg is tried next, then the target's own forward. With the end at (5,0,5), the point before
    // it at (2,0,1) and the target on the end, d is (3,0,4) and the result (0.6,0,0.8).
    if (d.x * d.x + d.z * d.z < 0.001f * 0.001f) {
        d = waypoints.size() >= 2 ? goal_sub(last, waypoints[1].pos) : vec4f{0.0f, 0.0f, 0.0f, 0.0f};
        if (d.x * d.x + d.z * d.z < 0.001f * 0.001f) d = goal_to4(forward);
    }
    final_direction = goal_unit(d);
}

vec4f movement_goal::direction_at(const vec4f& p) const {
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    const bool live = npc_ && npc_->ai_object_place(facing_target, at, forward);
    // With this flag the NPC takes over the target's own forward instead of turning towards the
    // target.
    if (live && (flags & face_direction_target)) return goal_to4(forward);
    if (live && !waypoints.empty()) {
        // Looks from the point before the end, so the facing agrees with the last leg; when just
        // one point is left, p takes that place.
        const vec4f& from = waypoints.size() >= 2 ? waypoints[1].pos : p;
        return goal_unit(goal_sub(goal_to4(at), from));
    }
    // With neither a live target nor a stored direction, the NPC faces along its last leg.
    if (!live && goal_dot(final_direction, final_direction) == 0.0f && !waypoints.empty()) {
        const vec4f& before = waypoints.size() >= 2 ? waypoints[1].pos : p;
        return goal_unit(goal_sub(waypoints[0].pos, before));
    }
    return final_direction;
}

vec4f movement_goal::direction() const {
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    // Unlike direction_at, this does not aim at the target or along the path: without the flag or
    // a live target it returns the stored direction.
    if ((flags & face_direction_target) && npc_ && npc_->ai_object_place(facing_target, at, forward))
        return goal_to4(forward);
    return final_direction;
}

float movement_goal::wanted_speed(const vec4f& p) const {
    vec3f velocity{0.0f, 0.0f, 0.0f};
    if (!npc_ || !npc_->ai_object_velocity(speed_target, velocity)) return goal_speed;
    // Just the part of the target's velocity along the facing direction counts, and a target
    // coming closer counts as 0. Facing (0,0,1) with velocity (3,0,4) and a goal speed of 1.5
    // gives 5.5; with a goal speed of -1 it gives 4.
    float along = goal_dot(direction_at(p), goal_to4(velocity));
    if (along < 0.0f) along = 0.0f;
    return goal_speed > 0.0f ? goal_speed + along : along;
}

float movement_goal::facing_tolerance() const {
    vec3f at, forward;
    const bool live = npc_ && npc_->ai_object_place(facing_target, at, forward);
    // The near tolerance applies as soon as something decides the facing, a live target or a
    // non-zero direction.
    return live || goal_dot(final_direction, final_direction) > 0.0f ? facing_tolerance_near
                                                                     : facing_tolerance_free;
}

void movement_goal::advance(bool allow_final) {
    if (waypoints.empty()) return;
    waypoint& next = waypoints.back();
    // Must be read before the pop, which destroys the point that next refers to.
    const bool final = next.flags & waypoint::final_point;
    // The patrol point passed is seen by the brain through the next point it walks to.
    if (final && !allow_final) return;
    pop_waypoint();
}

cover_record* movement_goal::target_cover(int i) const {
    // The mask keeps the index within the two targets: 2 reads target 0 again.
    const vs_value& v = target[i & 1];
    if (v.type != vs_value::type_entity_other) return nullptr;
    const weak_ref* r = v.entity();
    return r ? r->get<cover_record>() : nullptr;
}

void movement_goal::take_clipped(const std::vector<waypoint>& clipped) {
    // The clipped stretch is walked first: it goes at the end, next first.
    for (size_t i = clipped.size(); i-- > 0;)
        waypoints.push_back(clipped[i]);
}

void movement_goal::set_path(waypoint_path& path, bool mark_final, bool in_stack_order) {
    if (!in_stack_order) path.reverse();
    if (!path.empty()) {
        // The end point carries -1 as its distance to the target.
        path[0].dist_to_target = -1.0f;
        if (mark_final) {
            path[0].flags |= waypoint::final_point;
            // Goes through set_position, so target_offset is added to the end point's place.
            set_position(path[0].pos);
        }
    }
    // The swap leaves the old waypoints in path, and clearing it gives their covers back. An empty
    // path therefore empties the goal's path.
    waypoints.swap(path);
    path.clear();
}

void movement_goal::append_path(waypoint_path& segment, bool in_stack_order) {
    if (segment.empty()) return;
    if (!in_stack_order) segment.reverse();
    if (!waypoints.empty()) {
        waypoint& final = waypoints[0];
        // The old end becomes a point on the way; left flagged, it would make advance stop there
        // when the final point is not allowed.
        final.flags &= uint16_t(~waypoint::final_point);
        // The segment's first point in walking order is its last element.
        const waypoint& first = segment.back();
        // The doubled joint is dropped, but a link point stays even on the same place, because it
        // stands for the move through a cover link.
        if (goal_same_place(first.pos, final.pos) && first.movement_type != waypoint::link)
            segment.pop_back();
    }
    if (segment.empty()) return;
    segment[0].flags |= waypoint::final_point;
    // Stack order: the segment's points go below the current ones.
    segment.append(waypoints);
    // With the path stored as [B, A] and a segment walked C then D, stored as [D, C], the joined
    // stack is [D, C, B, A]: A is still next and D is the end.
    waypoints.swap(segment);
    segment.clear();
}

void movement_goal::prepend_path(waypoint_path& segment, bool in_stack_order) {
    if (segment.empty()) return;
    if (!in_stack_order) segment.reverse();
    if (!waypoints.empty()) {
        waypoint& next = waypoints.back();
        // The segment's end point (its element 0) meets the current next point.
        waypoint& end = segment[0];
        // Here the current next point is the double and gives way to the segment's end. A next
        // point reached through a link is kept, since dropping it would lose the link move.
        if (goal_same_place(next.pos, end.pos) && next.movement_type != waypoint::link) {
            // Has to happen before pop_back, which destroys next and would give the cover back.
            if (!end.lock.holds()) end.lock.take(next.lock);
            end.object = next.object;
            // The flags are replaced as a whole, so a next point that was also the final one
            // passes that flag on.
            end.flags = next.flags;
            if (next.flags & waypoint::yaw_fixed) end.yaw = next.yaw;
            waypoints.pop_back();
        }
    }
    // False when the path was empty or its single point was merged above; the segment's end is
    // then the end of the whole path and keeps its flag.
    const bool joined = !waypoints.empty();
    if (joined) segment[0].flags &= uint16_t(~waypoint::final_point);
    // The back of the vector is walked first: path [B, A] plus segment [Q, P] becomes [B, A, Q,
    // P], walked P, Q, A, B.
    waypoints.append(segment);
    if (!waypoints.empty()) waypoints[0].flags |= waypoint::final_point;
}

void movement_goal::skip_passed() {
    if (waypoints.size() < 2 || !npc_) return;
    ai_map_object* m = npc_->ai_map();
    const ground::graph* g = m ? m->graph() : nullptr;
    const vec4f p = goal_to4(npc_->ai_npc_position());
    const size_t n = waypoints.size() - 1;
    const vec4f dn = goal_sub(p, waypoints[n].pos);
    // Distances stay squared throughout, which is enough for comparing them.
    const float d = goal_dot(dn, dn);
    // Starts at the full size, meaning nothing is dropped.
    size_t keep = waypoints.size();
    // Walks the legs from the next point towards the end and stops at the first point not reached
    // over ground, so a link move is not skipped. i stays at 1 or more, so element 0 is never
    // dropped.
    for (size_t i = n; i >= 1 && waypoints[i].movement_type == waypoint::ground; --i) {
        const vec4f a = waypoints[i].pos, b = waypoints[i - 1].pos;
        const vec4f ab = goal_sub(b, a);
        const float len = goal_dot(ab, ab);
        // Finds how far along the leg the NPC's nearest point lies; a leg of zero length uses its
        // start. For a = (0,0,0), b = (10,0,0) and p = (4,0,3), t is 40 / 100 = 0.4 and the
        // nearest point is (4,0,0).
        float t = len > 0.0f ? goal_dot(goal_sub(p, a), ab) / len : 0.0f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const vec4f c{a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t, 0.0f};
        const vec4f pc = goal_sub(p, c);
        // A leg counts when it is no farther away than the next waypoint (9 against 25 in squared
        // metres above) and its end can be walked to directly. Later hits overwrite earlier ones,
        // so the farthest such leg wins, and point i - 1 becomes the next one.
        if (d >= goal_dot(pc, pc) && g && npc_->ai_direct_path(waypoints[i - 1].node)) keep = i;
    }
    while (waypoints.size() > keep && waypoints.size() > 1) {
        int32_t state = 0;
        // A goal with an owner leaves the step to the owner's waypoint update; one without pops
        // the point itself.
        if (owner_)
            owner_->do_move_update_waypoint(state, 0);
        else
            pop_waypoint();
    }
}

bool movement_goal::retarget_next_cover(cover_record* cover) {
    waypoint* next = this->next();
    if (!next || !cover || !npc_) return false;
    ai_map_object* m = npc_->ai_map();
    const ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    // The link index is looked at just for walkers, and it must lie inside the table before it is
    // used; 0xFFFF means no link.
    if (!npc_->ai_flies() && covers && next->link_idx != 0xFFFF &&
        next->link_idx < covers->path_links().size()) {
        // The cover the current link starts from stays the same; what is sought is a link from it
        // to the new cover.
        const cover_record* from = covers->path_links()[next->link_idx].from.link.get<cover_record>();
        const auto& links = covers->path_links();
        for (uint32_t i = 0; i < links.size(); ++i)
            if (links[i].from.link.get<cover_record>() == from &&
                links[i].to.link.get<cover_record>() == cover) {
                // The first match is taken. If no link joins the two covers, the index keeps its
                // old value.
                next->link_idx = uint16_t(i);
                break;
            }
    }
    const uint32_t now = goal_clock(npc_);
    // A lock already held is moved to the new cover; otherwise a new one is tried. That attempt
    // may be refused, so a true result from this method does not prove that the cover is held.
    if (next->lock.holds())
        next->lock.relock(cover, now);
    else
        cover_lock_attempt(cover, *next, *npc_, now);
    next->pos = vec4f{cover->position.x, cover->position.y, cover->position.z, 0.0f};
    return true;
}

// ---- saved state ----------------------------------------------------------------------------------------

namespace {

// Entity ids through the installed resolver; 0xFFFF for none.
uint16_t goal_entity_id(const weak_ref& r) {
    vs_value_link_resolver* s = vs_value_links.load();
    // A dead link, or no resolver installed, is saved as 0xFFFF, the same as no entity.
    return s && r.is_alive() ? s->entity_id(r) : uint16_t(0xFFFF);
}
weak_ref goal_entity(uint16_t id) {
    vs_value_link_resolver* s = vs_value_links.load();
    return s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
}

// The owners' kinds as a saved game sees them: a live owner is kept.
struct goal_live_owner final : cover_owner_query {
    kind owner_kind(const weak_ref& owner) const override { return owner.is_alive() ? lasting : gone; }
};

// The smallest stored waypoint: what a count of them must leave room for.
constexpr uint64_t goal_min_waypoint_bytes = 16;

} // namespace

bool io_waypoint(archive_stream& ar, waypoint& w) {
    // The node and the object go through plain locals: a writer fills them here, a reader gets
    // them from the archive and rebuilds both further down.
    int32_t x = w.node.x, y = w.node.y, cell = w.node.cell;
    uint16_t point = ar.is_writer() ? goal_entity_id(w.object) : uint16_t(0xFFFF);
    // Reader and writer run through the same calls, so a new field must take the same place for
    // both or each later value is misread.
    io(ar, "pos", w.pos);
    io(ar, "x", x);
    io(ar, "y", y);
    io(ar, "cell", cell);
    io(ar, "yaw", w.yaw);
    io(ar, "movementtype", w.movement_type);
    io(ar, "dist_to_target", w.dist_to_target);
    io(ar, "path_point", point);
    if (ar.is_writer()) {
        // Saving a lock asks what kind of owner it has, and this query answers from whether the
        // owner is alive; loading needs no such answer.
        goal_live_owner q;
        w.lock.save(ar, q);
        w.lock2.save(ar, q);
    } else {
        w.lock.load(ar);
        w.lock2.load(ar);
    }
    io(ar, "link_idx", w.link_idx);
    io(ar, "flags", io_flags(w.flags));
    if (!ar.is_writer()) {
        w.node = map_position{x, y, cell};
        w.object = goal_entity(point);
    }
    return !ar.failed();
}

bool io_waypoints(archive_stream& ar, const char* name, waypoint_path& path) {
    // When reading, this is just a starting value that the stored count replaces.
    uint32_t count = uint32_t(path.size());
    io(ar, name, count);
    if (ar.is_writer()) {
        for (waypoint& w : path)
            io_waypoint(ar, w);
        return !ar.failed();
    }
    path.clear();
    if (ar.failed()) return false;
    // Checked before any memory is reserved, so a damaged count cannot ask for a huge path. A
    // count of 100 needs at least 1600 bytes left; the product is taken in 64 bits so that it
    // cannot wrap.
    if (count > waypoint_path::max_points || uint64_t(count) * goal_min_waypoint_bytes > ar.bytes_left(0)) {
        log_printf("!G saved path [%s] of %u waypoints does not fit what is left of the state", name, count);
        return false;
    }
    path.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The point is read in place at the back of the path, so its locks need no move
        // afterwards.
        path.emplace_back();
        if (!io_waypoint(ar, path.back())) {
            // A path cut short is dropped whole, and points already read give back their covers.
            path.clear();
            return false;
        }
    }
    return true;
}

// The fields both directions share, in their stored order; the targets by the archive's direction.
void movement_goal::io_fields(archive_stream& ar, int32_t& x, int32_t& y, int32_t& cell, uint32_t& start,
                              uint16_t& dir_target, uint16_t& speed) {
    io(ar, "_goaltype", type);
    io(ar, "_goaltype_set", type_set);
    io(ar, "_goalpos", position);
    io(ar, "x", x);
    io(ar, "y", y);
    io(ar, "cell", cell);
    io(ar, "_goalpos_set", position_set);
    io(ar, "_goalflags", io_flags(flags));
    io(ar, "_target_offset", target_offset);
    io(ar, "_start_time", start);
    io(ar, "_goal_tolerance", tolerance);
    io(ar, "_goal_stopping_dist", stopping_dist);
    io(ar, "_goal_neighborhood", neighborhood);
    io(ar, "_action", action);
    // The two targets have separate save and load calls, so the direction is chosen here while
    // their place in the order stays shared.
    for (vs_value& t : target) {
        if (ar.is_writer())
            t.save(ar);
        else
            t.load(ar);
    }
    io(ar, "_goaldir_target", dir_target);
    io(ar, "_goaldir", final_direction);
    io(ar, "_goalspeed_target", speed);
    io(ar, "_goalspeed", goal_speed);
}

bool movement_goal::save(archive_stream& ar, uint32_t now) {
    // The writer passes copies, because io_fields takes references that a reader fills in.
    int32_t x = node.x, y = node.y, cell = node.cell;
    // Start times are stored as their age; 0 (a start at the clock's origin) becomes -2.
    uint32_t start = start_time == never ? never : (start_time == 0 ? 0xFFFFFFFEu : now - start_time);
    // A cover faced is not an entity to name: the loaded goal faces along its last leg, which ends
    // at the cover.
    uint16_t dir_target = facing_kind == 8 ? goal_entity_id(facing_target) : uint16_t(0xFFFF);
    uint16_t speed = goal_entity_id(speed_target);
    io_fields(ar, x, y, cell, start, dir_target, speed);
    // The path and the completed flag follow the shared fields; load must read them in this order.
    io_waypoints(ar, "_waypoints", waypoints);
    io(ar, "_path_completed", path_completed_);
    return !ar.failed();
}

bool movement_goal::load(archive_stream& ar, uint32_t now) {
    // These are the values for "none": no cell, no start time, no entity.
    int32_t x = 0, y = 0, cell = -1;
    uint32_t start = never;
    uint16_t dir_target = 0xFFFF, speed = 0xFFFF;
    io_fields(ar, x, y, cell, start, dir_target, speed);
    node = map_position{x, y, cell};
    // Turns the age back into a time on the current clock. A goal started at 2000 and saved at
    // 5000 stores 3000; loaded at 9000 it starts at 6000, just as old as before.
    start_time = start == never ? never : (start == 0xFFFFFFFEu ? 0 : now - start);
    // An id of 0xFFFF leaves the link as it was.
    if (dir_target != 0xFFFF) {
        facing_target = goal_entity(dir_target);
        facing_kind = 8;
    }
    if (speed != 0xFFFF) speed_target = goal_entity(speed);
    // The fields read so far stay in the goal; the path alone is emptied, so no old waypoints are
    // walked under a new goal.
    if (ar.failed()) {
        waypoints.clear();
        return false;
    }
    // A state that breaks off past its header keeps no half of its path.
    const bool path_read = io_waypoints(ar, "_waypoints", waypoints);
    // Read only after a complete path, since after a refused one the stream does not stand at this
    // field.
    if (path_read) io(ar, "_path_completed", path_completed_);
    if (!path_read || ar.failed()) {
        waypoints.clear();
        return false;
    }
    // A point's link indexes the level's cover path links: one past them is not this level's and
    // names no link. Before the map is bound nothing can be checked; the link's own look-up fails.
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    const ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = g ? g->covers() : nullptr;
    // Without a cover manager the indices stay as loaded; with one, each index past its table is
    // replaced by 0xFFFF.
    if (covers)
        for (waypoint& w : waypoints)
            if (w.link_idx != 0xFFFF && w.link_idx >= covers->path_links().size()) w.link_idx = 0xFFFF;
    return true;
}
