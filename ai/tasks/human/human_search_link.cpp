// The search task's view of a human NPC: its role in its group, the group's leading searcher, the
// level's covers, the movement goals of the search and the facing while it walks.
#include <atomic>
#include <cmath>

#include "ai/covers/cover_manager.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "core/threading/spin_lock.h"

namespace search_link_detail {
// Any gap in the chain (no NPC, no AI map, no graph) gives null, so the cover methods below need
// just one test before they look up a record.
const cover_manager* covers_of(const ai_npc* npc) {
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    return map && map->graph() ? map->graph()->covers() : nullptr;
}
// A null cover gives an empty reference instead of a failure; sr_set_search_path relies on this
// when the begin cover has no record.
weak_ref ref_of(cover_record* c) {
    weak_ref r;
    if (c) r.assign(c->get_weak_link());
    return r;
}
// Yaw is measured from +z toward +x, so the arguments are x first and z second: a target straight
// along +x gives pi/2 and one along +z gives 0. Height is ignored.
float yaw_to(const vec3f& from, const vec3f& to) {
    return std::atan2(to.x - from.x, to.z - from.z);
}
} // namespace search_link_detail
namespace sl = search_link_detail;

using human_search_side = human_brain_unit::search_link;

// The entry is found by this brain's own member object. The result points into the group's member
// list, so use it at once and don't keep it across changes to the list. Null means no group, no
// list or not listed.
const group_member_entry* human_search_side::own_entry() const {
    const brain_group* g = brain.membership();
    const ai_group* group = g ? g->group() : nullptr;
    if (!group || !group->members) return nullptr;
    const int32_t i = group->members->index_of(&g->member());
    return i < 0 ? nullptr : &(*group->members)[uint32_t(i)];
}

// Role 0 also stands for an NPC with no entry in a group.
uint8_t human_search_side::sr_role() const {
    const group_member_entry* e = own_entry();
    return e ? e->search_role : 0;
}

// Walks the members in list order, so with several leading entries the earliest wins. The leader
// can be this very brain, and the result is null when no entry leads.
human_brain_unit* human_search_side::leader() const {
    const brain_group* g = brain.membership();
    const ai_group* group = g ? g->group() : nullptr;
    if (!group || !group->members) return nullptr;
    for (uint32_t i = 0; i < group->members->size(); ++i) {
        const group_member_entry& e = (*group->members)[i];
        if (!human_group_rules::is_leading(e.search_role)) continue;
        // The first leading entry names the leader; one without a human brain is none.
        base_brain_unit* b = e.npc ? e.npc->member_brain() : nullptr;
        ai_brain_unit* a = b ? b->as_ai_brain() : nullptr;
        // The kind is tested before the cast because static_cast checks nothing at run time; a
        // leader with another kind of brain would be read as a human one.
        return a && a->kind() == brain_kind::human ? static_cast<human_brain_unit*>(a) : nullptr;
    }
    return nullptr;
}

// On false the output is left as the caller had it.
bool human_search_side::sr_position(vec3f& out) const {
    const ai_npc* npc = brain.owner();
    if (!npc) return false;
    out = npc->ai_npc_position();
    return true;
}

// The leader thinks in a job of its own: what the follower reads or refreshes of it is taken under
// the leader's owner lock, as the walk beside it does.
bool human_search_side::sr_leader_on_map() {
    human_brain_unit* l = leader();
    const ai_npc* self = brain.owner();
    const ai_npc* npc = l ? l->owner() : nullptr;
    ai_map_object* map = npc ? npc->ai_map() : nullptr;
    if (!map || !self) return false;
    // The lock word is looked up from this NPC's side for the leader's reference. With no word the
    // work goes on without a lock, and the result of the take is handed back to the release so the
    // two stay paired.
    std::atomic<uint32_t>* word = self->ai_owner_lock_of(npc->ai_self());
    const bool taken = word && owner_lock_take(*word);
    // The map object is refreshed from its owner first, so the cell tested next belongs to where
    // the leader stands now. A negative cell means off the map.
    map->update_from_owner();
    const bool on = map->current_map_position().cell >= 0;
    if (word) owner_lock_release(*word, taken);
    return on;
}

// The position is copied out while the lock is held and no pointer into the leader is handed on.
// On false the output is not written.
bool human_search_side::sr_leader_position(vec3f& out) const {
    const human_brain_unit* l = leader();
    const ai_npc* self = brain.owner();
    const ai_npc* npc = l ? l->owner() : nullptr;
    if (!npc || !self) return false;
    std::atomic<uint32_t>* word = self->ai_owner_lock_of(npc->ai_self());
    const bool taken = word && owner_lock_take(*word);
    out = npc->ai_npc_position();
    if (word) owner_lock_release(*word, taken);
    return true;
}

// Moving means that the leader's goal still has waypoints left, not that its body has speed at
// this moment.
bool human_search_side::sr_leader_moving() const {
    const human_brain_unit* l = leader();
    const ai_npc* self = brain.owner();
    const ai_npc* npc = l ? l->owner() : nullptr;
    if (!npc || !self) return false;
    std::atomic<uint32_t>* word = self->ai_owner_lock_of(npc->ai_self());
    const bool taken = word && owner_lock_take(*word);
    const bool moving = !l->movement.goal.waypoints.empty();
    if (word) owner_lock_release(*word, taken);
    return moving;
}

// Gives the cosine of the angle between the leader's course and the direction from leader to
// follower. With the leader at the origin heading for (0,0,4) and the follower at (3,0,3), the dot
// product is 12 and the lengths are about 4.24 and 4, so the result is about 0.71. Positive is
// ahead of the leader, negative is behind it.
bool human_search_side::sr_leader_ahead(float& cos_ahead, float& leader_speed) const {
    human_brain_unit* l = leader();
    const ai_npc* self = brain.owner();
    const ai_npc* lnpc = l ? l->owner() : nullptr;
    if (!lnpc || !self) return false;
    std::atomic<uint32_t>* word = self->ai_owner_lock_of(lnpc->ai_self());
    const bool taken = word && owner_lock_take(*word);
    const vec3f lp = lnpc->ai_npc_position(), me = self->ai_npc_position();
    vec3f u{me.x - lp.x, me.y - lp.y, me.z - lp.z};
    // The facing is the course of a leader with no path; a path replaces it below, since a walking
    // leader may look elsewhere than where it goes.
    vec3f v = lnpc->ai_facing();
    const waypoint_path& path = l->movement.goal.waypoints;
    if (!path.empty()) {
        // The next waypoint is the last element.
        const vec4f& w = path.back().pos;
        v = vec3f{w.x - lp.x, w.y - lp.y, w.z - lp.z};
    }
    // The speed is the last thing read from the leader, so the lock can go here. The arithmetic
    // after it works on local copies.
    leader_speed = l->search.search_speed;
    if (word) owner_lock_release(*word, taken);
    const float lu = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z),
                lv = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Two NPCs on one spot, or a course of no length, would divide by zero. Such a pair counts as
    // abreast, with cosine 0, and the call still returns true.
    cos_ahead = lu > 1e-6f && lv > 1e-6f ? (u.x * v.x + u.y * v.y + u.z * v.z) / (lu * lv) : 0.0f;
    return true;
}

// Tells only that the cover has a record with a valid id. Whether somebody holds it is the
// question of sr_cover_usable.
bool human_search_side::sr_cover_live(uint16_t cover) const {
    const cover_manager* covers = sl::covers_of(brain.owner());
    const cover_record* c = covers ? covers->record(cover) : nullptr;
    return c && c->id != 0xFFFF;
}

// A cover with a living owner is usable by that owner alone. Without one, it becomes usable once
// the clock reaches its next_lock time.
bool human_search_side::sr_cover_usable(uint16_t cover) const {
    const ai_npc* npc = brain.owner();
    const cover_manager* covers = sl::covers_of(npc);
    const cover_record* c = covers ? covers->record(cover) : nullptr;
    if (!c || !npc) return false;
    const weak_ref self = npc->ai_self();
    if (c->owner.is_alive()) return c->owner.cell() == self.cell();
    // The signed difference keeps the test right when the millisecond clock wraps: with next_lock
    // at 0xFFFFFFF0 and the clock at 5 the difference is 21, so the time counts as reached. A
    // plain comparison would say it is far ahead.
    return int32_t(npc->ai_clock_ms() - c->next_lock) >= 0;
}

// The request names both covers by weak reference and carries the position of the end cover. The
// result is that of set_goal.
bool human_search_side::sr_set_search_path(uint16_t begin, uint16_t end, uint32_t flags) {
    const cover_manager* covers = sl::covers_of(brain.owner());
    if (!covers) return false;
    // With no begin cover the end cover stands in for it, so both targets of the request name the
    // same cover.
    cover_record* b = covers->record(begin == search_task::no_cover ? end : begin);
    cover_record* e = covers->record(end);
    // Only the end cover is required; a missing begin record goes on as an empty reference.
    if (!e) return false;
    move_request r;
    r.type = move_request::alert_cover;
    r.position = vec4f{e->position.x, e->position.y, e->position.z, 0.0f};
    r.target0 = sl::ref_of(b);
    r.target1 = sl::ref_of(e);
    r.target0_kind = r.target1_kind = vs_value::type_entity_other;
    return brain.movement.set_goal(r, flags);
}

// The cover is the centre of the walk and travels as the request's target, so a cover without a
// record refuses the goal.
bool human_search_side::sr_set_walkaround(uint16_t cover, float radius, uint32_t points) {
    const cover_manager* covers = sl::covers_of(brain.owner());
    cover_record* c = covers ? covers->record(cover) : nullptr;
    if (!c) return false;
    move_request r;
    r.type = move_request::walkaround;
    r.target0 = sl::ref_of(c);
    r.target0_kind = vs_value::type_entity_other;
    // Radius and point count share one number: the radius in hundredths with the points added.
    // Radius 3 with 4 points gives 304. The points need to stay small, as 100 of them would read
    // like one more unit of radius.
    r.number = radius * 100.0f + float(points);
    return brain.movement.set_goal(r, 0);
}

// The goal holds a reference to the leader and no position, unlike sr_set_search_path, which fills
// in both.
bool human_search_side::sr_follow_leader(uint32_t flags) {
    human_brain_unit* l = leader();
    const ai_npc* npc = l ? l->owner() : nullptr;
    if (!npc) return false;
    move_request r;
    r.type = move_request::alert_search;
    r.target0 = npc->ai_self();
    return brain.movement.set_goal(r, flags);
}

// Without a leader the target is replaced by an empty reference, so an earlier target does not
// stay behind.
void human_search_side::sr_target_leader() {
    human_brain_unit* l = leader();
    brain.set_target(l && l->owner() ? l->owner()->ai_self() : weak_ref());
}

void human_search_side::sr_clear_path() {
    brain.movement.clear_path(false, false);
}

// The stored position has meaning only while threat_valid is set, so the flag is tested first and
// the output stays untouched otherwise.
bool human_search_side::sr_group_threat(vec3f& out) const {
    const brain_group* g = brain.membership();
    const ai_group* group = g ? g->group() : nullptr;
    if (!group || !group->threat_valid) return false;
    out = group->threat_pos;
    return true;
}

// Starts a turn and marks it; sr_turned_to then keeps it going and tells when it is done.
void human_search_side::sr_turn_to(const vec3f& at, const char* label) {
    const ai_npc* npc = brain.owner();
    if (!npc) return;
    brain.face_yaw = sl::yaw_to(npc->ai_npc_position(), at);
    // The turn takes the brain's rate as it starts; marked turning first, the motor would keep the
    // rate it last had (none before a first turn) and the body never set off.
    if (ai_motor* m = brain.movement.current_motor()) m->set_turn(brain.face_yaw, label, 0.016f, -1.0f);
    brain.mem_flags |= base_brain_unit::mem_turning;
}

// Meant to be called again until it returns true. Each call takes the yaw afresh from the NPC's
// present position, so the turn stays on the point while the body moves. Without an owner it
// answers true, so that a caller waiting on the turn is not held up.
bool human_search_side::sr_turned_to(const vec3f& at, const char* label) {
    const ai_npc* npc = brain.owner();
    if (!npc) return true;
    brain.face_yaw = sl::yaw_to(npc->ai_npc_position(), at);
    if (ai_motor* m = brain.movement.current_motor()) {
        // Time since the brain's last update, at least 16 ms and passed in seconds: 5 ms gives
        // 0.016 and 40 ms gives 0.04. The floor keeps two calls close together from passing a step
        // of zero.
        const uint32_t since = npc->ai_clock_ms() - brain.last_update;
        m->set_turn(brain.face_yaw, label, float(since > 16 ? since : 16) * 0.001f, -1.0f);
    }
    return brain.is_turn_done();
}

// The angle runs from the body's present yaw to the next waypoint, the form sr_start_turn expects,
// as that adds it to the same yaw. An empty path returns false and leaves the angle alone.
bool human_search_side::sr_path_target_turn(float& angle) const {
    const ai_npc* npc = brain.owner();
    const waypoint_path& path = brain.movement.goal.waypoints;
    if (!npc || path.empty()) return false;
    const vec4f& w = path.back().pos;
    angle = angle_diff_q16(sl::yaw_to(npc->ai_npc_position(), vec3f{w.x, w.y, w.z}), npc->ai_yaw());
    return true;
}

// Angles below 0.1 radians, about 5.7 degrees, start no turn, so sr_turning does not become true
// on their account.
void human_search_side::sr_start_turn(float angle) {
    const ai_npc* npc = brain.owner();
    if (!npc || std::fabs(angle) < 0.1f) return;
    brain.face_yaw = npc->ai_yaw() + angle;
    // As in sr_turn_to: the rate is taken before the turn is marked.
    if (ai_motor* m = brain.movement.current_motor())
        m->set_turn(brain.face_yaw, "search_task::part_follow_search_path", 0.016f, -1.0f);
    brain.mem_flags |= base_brain_unit::mem_turning;
}

// The flag alone is not enough: nothing here clears it when the body arrives, so is_turn_done has
// the last word.
bool human_search_side::sr_turning() const {
    return (brain.mem_flags & base_brain_unit::mem_turning) != 0 && !brain.is_turn_done();
}

// Raises the NPC's alert search, which sr_search_end lowers again. The log switch affects the
// message alone.
void human_search_side::sr_search_begin() {
    ai_npc* npc = brain.owner();
    if (!npc) return;
    if (g_log_combat)
        log_printf("* [ai] search: %s leads a search (role %u)", npc->ai_npc_name(), unsigned(sr_role()));
    npc->ai_alert_search(true);
}

void human_search_side::sr_search_end() {
    ai_npc* npc = brain.owner();
    if (!npc) return;
    if (g_log_combat)
        log_printf("* [ai] search: %s ends a search run (%u)", npc->ai_npc_name(),
                   unsigned(brain.search.run_count));
    npc->ai_alert_search(false);
}

// Without human parameters the angle is 0, and the timeout below is 0 as well.
float human_search_side::sr_follower_delta_angle() const {
    return brain.human_params ? brain.human_params->search_follower_delta_angle : 0.0f;
}

uint32_t human_search_side::sr_follower_timeout() const {
    return brain.human_params ? brain.human_params->search_follower_timeout : 0;
}

// A step of 32767 maps to exactly 1.0, so a caller that scales this into an index must allow for
// the upper end.
float human_search_side::sr_random() {
    return float(engine_random_step()) / 32767.0f;
}

// Reads 0 without an owner, which a caller can't tell from a clock that stands at 0.
uint32_t human_search_side::sr_now() const {
    return brain.owner() ? brain.owner()->ai_clock_ms() : 0;
}

void human_search_side::sr_look_mode(uint8_t mode, uint8_t facing_mode, const char* label) {
    (void)facing_mode;
    brain.set_look_mode(mode, label);
}

// The path is stored backwards, so the flag tested is that of the waypoint walked to next. An
// empty path has no flag to show.
bool human_search_side::sr_path_end_flagged() const {
    const waypoint_path& path = brain.movement.goal.waypoints;
    return !path.empty() && (path.back().flags & waypoint::alert_stretch) != 0;
}

// Succeeds in every case: the brain's target position is handed out as it stands, with no check
// that a target is set.
bool human_search_side::sr_target_position(vec3f& out) const {
    out = brain.target_pos;
    return true;
}

void human_search_side::sr_apply_facing(move_step& r, float dt, const char* label) {
    brain.apply_facing(r, dt, label);
}

// Turns toward the look target on the ground plane only; the height difference is dropped from
// both the yaw and the distance handed on. The one rate fills both rate arguments.
void human_search_side::sr_face_look_point(move_step& r, float dt, float rate, const char* label) {
    const ai_npc* npc = brain.owner();
    if (!npc) return;
    const vec3f here = npc->ai_npc_position();
    const vec3f d{brain.look.view_target.x - here.x, 0.0f, brain.look.view_target.z - here.z};
    const float len = std::sqrt(d.x * d.x + d.z * d.z);
    brain.face_yaw_within(r, std::atan2(d.x, d.z), len, rate, rate, dt, label);
}

void human_search_side::sr_told(const char* what) {
    if (g_log_combat) log_printf("* [ai] search: %s", what);
}

// Compares the old and the new threat and passes the findings to the search. Without an old record
// it counts as not live, not known and not the same, with distance 0, so the distance means
// something only when there was an old threat.
void human_brain_unit::threat_replaced(const memory_info* old, const memory_info& next) {
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    const bool old_live = old && old->obj.is_alive();
    const bool both_known = old && old->obj.cell() && next.obj.cell();
    // Two empty references would have equal cells, so sameness is claimed only when both cells are
    // set.
    const bool same = both_known && old->obj.cell() == next.obj.cell();
    float d2 = 0.0f;
    if (old) {
        // Both positions are asked for at the same time, so the distance is not skewed by the
        // moment. It stays squared: threats 3 apart in x and 4 in z give 25.
        const vec3f a = old->position(now), b = next.position(now);
        d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
    }
    search.on_threat_changed(old_live, true, both_known, same, d2);
}
