// The controller's cover jumps: the chain of move links from one cover to another as a jump
// script (the last element the link in progress, element 0 the last to play), re-planned from the
// link in progress, trimmed for clipping, and the two locks on the covers of the link under way.
#include "ai/motors/ai_animation.h"

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_graph.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/engine_random.h"

#include <cmath>

namespace {

// A linear search by id. A null cover, an id with no entry and an entry without text all give "",
// so the result can go straight into a %s of the log calls.
const char* cover_name(const cover_manager& covers, const cover_record* c) {
    if (!c) return "";
    for (const cover_name_entry& e : covers.names())
        if (e.id == c->id) return e.name.c_str() ? e.name.c_str() : "";
    return "";
}

} // namespace

cover_manager* ai_animation::level_covers() const {
    ai_map_object* m = npc_ ? npc_->ai_map() : nullptr;
    ground::graph* g = m ? m->graph() : nullptr;
    // The searches sort the links once on first use; the table itself stays the level's.
    return g ? const_cast<cover_manager*>(g->covers()) : nullptr;
}

// The script holds positions in move_links(), not pointers, so both the script index and the
// stored position are range-checked. Callers pass size() - 1 for the link in progress.
const cover_link_record* ai_animation::jump_link(size_t i) const {
    const cover_manager* covers = level_covers();
    if (!covers || i >= jump_script.size() || jump_script[i] >= covers->move_links().size()) return nullptr;
    return &covers->move_links()[jump_script[i]];
}

// Returns 0 with a filled script or 3 with an empty one. The old script is dropped before any
// check, so a failed plan cannot leave stale links behind.
int32_t ai_animation::plan_jumps(cover_record* from, cover_record* to, bool allow_fallback) {
    cover_manager* covers = level_covers();
    jump_script.clear();
    if (!covers || !from || !to || covers->count() == 0) return 3;
    // Sorting has to come before the search: the script stores positions in the table, and a later
    // reordering would make them point at other links.
    covers->ensure_sorted();
    ai_map_object* m = npc_->ai_map();
    cover_path_query q;
    // A reference point at a random cover, so repeated plans do not all pull the same way.
    q.point = covers->record(uint16_t((engine_random_step() & 0x7FFFu) % covers->count()))->position;
    q.from = from->id;
    q.to = to->id;
    const weak_ref self = npc_->ai_self();
    // The query keeps a pointer to this local, which therefore has to outlive both searches below.
    q.entity = &self;
    q.now = now();
    q.allow = m ? m->group_allow_set() : nullptr;
    q.forbid = m ? m->group_forbid_set() : nullptr;
    u_vector<const cover_link_record*> links;
    bool found = cover_graph::find_path(*covers, q, links) && !links.empty();
    if (!found && !allow_fallback) {
        debug_msg("~G [%s] cannot jump: (allow/forbid covers?) [%s]->[%s]", npc_name(),
                  cover_name(*covers, from), cover_name(*covers, to));
        return 3;
    }
    if (!found) {
        // The second try drops the group's allow and forbid sets, so with allow_fallback a route
        // through excluded covers is accepted rather than none.
        q.allow = q.forbid = nullptr;
        links.clear();
        found = cover_graph::find_path(*covers, q, links) && !links.empty();
        if (!found) {
            debug_msg("#!G [%s] cannot jump [%s]->[%s]", npc_name(), cover_name(*covers, from),
                      cover_name(*covers, to));
            return 3;
        }
    }
    // Subtracting the table's start turns each link pointer into its position: a link at
    // &move_links()[12] is stored as 12. The search order is copied unchanged, so the hop to play
    // first has to come last in links.
    const cover_link_record* base = &covers->move_links()[0];
    for (const cover_link_record* l : links)
        jump_script.push_back(uint16_t(l - base));
    return 0;
}

bool ai_animation::plan_cover_to_cover(cover_record* from, cover_record* to) {
    plan_jumps(from, to, false);
    return !jump_script.empty();
}

// With script {7, 4, 9}, link 9 is under way. The plan starts at the cover where 9 lands, and if
// it yields {2, 5} the script becomes {2, 5, 9}. If no plan is found, 9 stays alone and still
// finishes.
void ai_animation::replan_jumps(cover_record* to) {
    const cover_manager* covers = level_covers();
    if (jump_script.empty() || !covers) return;
    // Copied by value, since plan_jumps clears the script.
    const uint16_t kept = jump_script.back();
    const cover_link_record* l = jump_link(jump_script.size() - 1);
    cover_record* from = l ? covers->record(l->to.id) : nullptr;
    plan_jumps(from, to, true);
    // The link under way stays the one in progress; the new chain follows it.
    jump_script.push_back(kept);
}

// Walks from the link in progress towards the end of the chain and stops at the first acceptable
// landing, which becomes the new end and is handed back in cover. If none qualifies, script and
// cover stay as they were.
void ai_animation::trim_jump_script(cover_record*& cover) {
    const cover_manager* covers = level_covers();
    if (jump_script.size() <= 1 || !covers) return;
    for (size_t i = jump_script.size(); i-- > 0;) {
        const cover_link_record* l = jump_link(i);
        cover_record* dest = l ? covers->record(l->to.id) : nullptr;
        if (!dest) continue;
        if (dest->pe_index == 0xFFFF && !(l->lnk_type & 2u)) continue;
        // Later hops sit at lower indices. With {3, 8, 5} and a match at i = 1, element 0 goes and
        // {8, 5} remains, so the link in progress keeps its place at the back.
        if (i != 0) jump_script.erase(jump_script.begin(), jump_script.begin() + ptrdiff_t(i));
        cover = dest;
        return;
    }
}

// The enemy test is made just for the last hop of a nearly finished path; in other cases
// enemy_near stays false. The returned link is null when the script is empty or its index does not
// resolve.
const cover_link_record* ai_animation::current_jump_link(bool& last, bool& enemy_near) const {
    last = jump_script.size() == 1 && goal.waypoints.size() < 3;
    enemy_near = false;
    const cover_link_record* l = jump_script.empty() ? nullptr : jump_link(jump_script.size() - 1);
    const cover_manager* covers = level_covers();
    const cover_record* dest = l && covers ? covers->record(l->to.id) : nullptr;
    const weak_ref enemy = brain_ ? brain_->brain_enemy() : weak_ref();
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    if (last && dest && enemy.is_alive() && npc_ && npc_->ai_object_place(enemy, at, forward)) {
        const float dx = at.x - dest->position.x, dy = at.y - dest->position.y, dz = at.z - dest->position.z;
        const float r = dest->radius_m();
        // Squared values avoid a root: with a radius of 2, an enemy 1.5 away gives 2.25 < 4 and
        // counts as near, while one exactly on the radius does not.
        enemy_near = dx * dx + dy * dy + dz * dz < r * r;
    }
    return l;
}

bool ai_animation::jump_target_position(vec3f& out) const {
    const cover_link_record* l = jump_script.empty() ? nullptr : jump_link(jump_script.size() - 1);
    const cover_manager* covers = level_covers();
    const cover_record* dest = l && covers ? covers->record(l->to.id) : nullptr;
    if (!dest) return false;
    out = dest->position;
    return true;
}

// The return value covers the whole chain, while last tells whether the link in progress itself
// lands in the group. The loop runs to the end because that link is the final element.
bool ai_animation::script_reaches_group(uint8_t group, bool& last) const {
    last = false;
    const cover_manager* covers = level_covers();
    if (!covers) return false;
    bool any = false;
    for (size_t i = 0; i < jump_script.size(); ++i) {
        const cover_link_record* l = jump_link(i);
        const cover_record* dest = l ? covers->record(l->to.id) : nullptr;
        const bool hit = dest && (dest->group0 == group || dest->group1 == group);
        any = any || hit;
        if (i + 1 == jump_script.size()) last = hit;
    }
    return any;
}

// A null cover changes nothing, so a lock already held survives a failed lookup. Owners are
// compared by cell, which tells another holder's lock from this NPC's own.
void ai_animation::lock_cover(cover_lock& lock, cover_record* c) {
    if (!c || !npc_) return;
    const weak_ref self = npc_->ai_self();
    // Another holder's lock goes first, at once.
    if (lock.holds() && lock.owner().cell() != self.cell()) lock.unlock(0, now());
    // Forced: a cover still resting (or held by another) is remembered without its record's lock.
    if (!lock.lock(c, self, 0, true, now())) lock.lock(c, self, 0, false, now());
}

void ai_animation::lock_from_cover(const cover_link_record& l) {
    const cover_manager* covers = level_covers();
    lock_cover(from_cover_lock, covers ? covers->record(l.from.id) : nullptr);
}

void ai_animation::lock_to_cover(const cover_link_record& l) {
    const cover_manager* covers = level_covers();
    lock_cover(to_cover_lock, covers ? covers->record(l.to.id) : nullptr);
}

// Released with the NPC's reuse delay, unlike the immediate release in lock_cover. Without an NPC
// the delay is 0.
void ai_animation::unlock_from_cover() {
    from_cover_lock.unlock(npc_ ? npc_->ai_cover_reuse_delay() : 0, now());
}

void ai_animation::unlock_to_cover() {
    to_cover_lock.unlock(npc_ ? npc_->ai_cover_reuse_delay() : 0, now());
}

// The link in progress must carry bit 2 of lnk_type and the brain must agree; a missing brain
// counts as agreement. An empty script is not interruptible.
bool ai_animation::script_interruptible() const {
    const cover_link_record* l = jump_script.empty() ? nullptr : jump_link(jump_script.size() - 1);
    return l && (l->lnk_type & 2u) && (!brain_ || brain_->allow_drop_jump_script());
}

// The whole chain becomes a single final waypoint, as the separate hops live in jump_script. The
// old waypoints are cleared first, so a failure leaves the goal without a path.
bool ai_animation::build_cover_jump_path() {
    const vs_value& t0 = goal.target[0];
    const vs_value& t1 = goal.target[1];
    cover_record* from = t0.entity() && t0.entity()->is_alive() ? t0.entity()->get<cover_record>() : nullptr;
    cover_record* to = t1.entity() && t1.entity()->is_alive() ? t1.entity()->get<cover_record>() : nullptr;
    goal.waypoints.clear();
    if (!plan_cover_to_cover(from, to)) return false;
    // A successful plan proves that npc_, from and to are not null, which is why they are used
    // unchecked from here on.
    ai_map_object* m = npc_->ai_map();
    ground::graph* g = m ? m->graph() : nullptr;
    const cover_manager* covers = level_covers();
    if (!g || !covers) return false;
    waypoint w;
    // Map positions are in thousandths of a world unit: x = 12.345 becomes 12345. The height is
    // left out, and the cover's ground cell goes with the pair.
    const map_position at{int32_t(to->position.x * 1000.0f), int32_t(to->position.z * 1000.0f),
                          to->ground_cell};
    vec3f where = to->position;
    if (g->is_valid_position(at)) {
        const vec4f p = g->to_world(at);
        where = vec3f{p.x, p.y, p.z};
    } else if (const cover_link_record* l = jump_link(jump_script.size() - 1)) {
        if (const cover_record* f = covers->record(l->from.id)) where = f->position;
    }
    w.pos = vec4f{where.x, where.y, where.z, 0.0f};
    map_position node;
    resolve_on_map(where, node, npc_name());
    w.node = node;
    w.movement_type = jump;
    w.flags = waypoint::final_point;
    // Read from w before it is moved into the path below.
    goal.position = w.pos;
    goal.position_set = true;
    goal.node = node;
    waypoint_path path;
    path.push(static_cast<waypoint&&>(w));
    goal.set_path(static_cast<waypoint_path&&>(path));
    return true;
}

// Negative results are failures, 1 means the jump goes on next frame, and a finished chain returns
// state after the waypoint update.
int32_t ai_animation::jump_step() {
    if (movement_type != jump) {
        // The motors are told the old and the new mode, so this has to run before movement_type is
        // overwritten.
        if (primary_) primary_->on_mode_change(movement_type, jump);
        if (secondary_) secondary_->on_mode_change(movement_type, jump);
        if (movement_type == walk && current_) current_->leave_ground_mode();
        movement_type = jump;
        jump_link_started = false;
    }
    ai_motor* m = current_;
    if (!m) {
        jump_script.clear();
        return -3;
    }
    if (!m->in_jump_mode()) m->jump_enter();
    const int32_t played = m->jump_play(frame_time);
    if (played < 0) {
        m->jump_leave();
        return played;
    }
    // A link under way goes on next frame.
    if (played != 1) return 1;
    // The chain is done: so is its waypoint.
    m->jump_leave();
    // Leaving jump mode before the waypoint update lets the next movement make its own mode
    // switch.
    movement_type = no_movement;
    int32_t state = 2;
    do_move_update_waypoint(state, 0);
    return state;
}

// Flies in a straight line towards the next waypoint without using the jump script, spending
// frame_time as it goes.
int32_t ai_animation::fly_step() {
    const waypoint* next = goal.next();
    if (!next || !npc_) return -3;
    if (movement_type != jump) {
        if (primary_) primary_->on_mode_change(movement_type, jump);
        if (secondary_) secondary_->on_mode_change(movement_type, jump);
        if (movement_type == walk && current_) current_->leave_ground_mode();
        movement_type = jump;
    }
    const vec3f p = npc_->ai_npc_position();
    const vec3f d{next->pos.x - p.x, next->pos.y - p.y, next->pos.z - p.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // The speed is at least 1, so a brain that reports 0 cannot leave the NPC hanging in the air.
    const float speed = std::fmax(brain_ ? brain_->movement_speed() : 1.0f, 1.0f);
    const float reach = speed * (frame_time > 0.0f ? frame_time : 0.0f);
    // Yaw 0 faces +z, so a waypoint straight along +x gives a quarter turn. When nearly on the
    // spot the direction means nothing, and the present yaw is kept.
    const float yaw = dist > 1e-4f ? std::atan2(d.x, d.z) : npc_->ai_yaw();
    if (dist > reach) {
        // With dist 5, speed 4 and a frame of 0.25 s, reach is 1 and k is 0.2. The branch requires
        // dist > reach >= 0, so the division is by a positive number.
        const float k = reach / dist;
        npc_->ai_motor_move(vec3f{d.x * k, d.y * k, d.z * k}, yaw);
        frame_time = 0.0f;
        // Still in the air: the flight goes on next frame.
        return 1;
    }
    npc_->ai_motor_move(d, yaw);
    // Hands back the unused time: with reach 1, dist 0.5 and speed 4, 0.125 s of the frame is left
    // for what follows.
    frame_time = dist < reach && speed > 0.0f ? (reach - dist) / speed : 0.0f;
    movement_type = no_movement;
    int32_t state = 2;
    do_move_update_waypoint(state, 0);
    return state;
}
