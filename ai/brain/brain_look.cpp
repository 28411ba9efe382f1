// What a thinking brain's look manager asks of it: its NPC's pose and eyes, its enemy and threat,
// what its memory holds of an object, and the frame's look update.
#include "ai/brain/ai_brain_unit.h"

#include <cmath>

#include "ai/brain/condition_set.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/perception/vision_world.h"
#include "ai/scripts/ai_ids.h"

// Without an owner the look manager is not ticked at all, so its timers stand still until the
// brain has an NPC. The look_ queries in this file carry their own owner checks because they can
// also be called outside this update. They answer with a neutral value: time 0, an empty
// reference, the origin or false.
void ai_brain_unit::update_look(uint32_t dt) {
    if (!owner()) return;
    look.update(dt);
}

void ai_brain_unit::set_mental_state(uint8_t state) {
    // The base class handles the state first, so the look manager is cleared after the change and
    // not before it. Nothing here compares old and new state, so setting the same state again
    // clears the look too.
    base_brain_unit::set_mental_state(state);
    look.clear_for_mental_state();
}

uint32_t ai_brain_unit::look_now() const {
    return owner() ? owner()->ai_clock_ms() : 0u;
}

weak_ref ai_brain_unit::look_self() const {
    return owner() ? owner()->ai_self() : weak_ref();
}

vec3f ai_brain_unit::look_position() const {
    return owner() ? owner()->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

// World position of the eyes, taken from the vision sensor when there is one. Otherwise it is the
// NPC's position raised by 1.6, so an NPC standing at y = 2.0 looks from y = 3.6.
vec3f ai_brain_unit::look_eye_point() const {
    vec3f eye = look_position();
    // The sensor is asked for only once the memory has all its components; look_visible,
    // look_in_sight and look_record keep the same order.
    const vision_sensor* v = memory.all_components_set() ? memory.vision() : nullptr;
    if (v) v->eye_position(eye);
    // Before the first sight pass the eyes stand where a person's do.
    if (!v || (eye.x == 0.0f && eye.y == 0.0f && eye.z == 0.0f)) {
        eye = look_position();
        eye.y += 1.6f;
    }
    return eye;
}

vec3f ai_brain_unit::look_forward() const {
    return owner() ? owner()->ai_facing() : vec3f{0.0f, 0.0f, 1.0f};
}

// Direction to look in while walking. On a path the movement controller supplies it; an all-zero
// direction means it has none to offer, and the NPC's facing is used instead. The result is not
// normalised here.
vec3f ai_brain_unit::look_ahead(float distance) const {
    if (look_on_path()) {
        const vec4f d = movement.look_ahead_direction(distance);
        if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) return vec3f{d.x, d.y, d.z};
    }
    return look_forward();
}

bool ai_brain_unit::look_alive() const {
    return owner() && owner()->ai_npc_alive();
}

float ai_brain_unit::look_camera_distance_sq() const {
    return owner() ? owner()->ai_camera_distance_sq() : 0.0f;
}

bool ai_brain_unit::look_in_view() const {
    return condition_set::test(preconds, ai_precond_ids::precond_in_pvs);
}

vec3f ai_brain_unit::look_enemy_position() const {
    // The const_cast lets a const query call enemy_position(), so this call should not be assumed
    // to leave the brain unchanged.
    return const_cast<ai_brain_unit*>(this)->enemy_position();
}

bool ai_brain_unit::look_sees_enemy() const {
    return condition_set::test(preconds, ai_precond_ids::precond_see_enemy);
}

// A threat counts only while its flag is set and its object is still alive. On false, out keeps
// the caller's value.
bool ai_brain_unit::look_threat(memory_info& out) const {
    if (!threat_valid || !threat.obj.is_alive()) return false;
    out = threat;
    return true;
}

bool ai_brain_unit::look_record(const weak_ref& o, memory_record& out) const {
    if (!memory.all_components_set()) return false;
    // Here out is overwritten even when the answer turns out to be false. A record with no visual,
    // sound or hit information counts as no memory of the object.
    out = memory.object_info_by_link(o, false, false);
    return out.visual_info || out.sound_info || out.hit_info;
}

// Vision results are bit masks, and member_bit picks this brain's bit out of them. This one reads
// visible_bits; look_in_sight reads los_bits, so the two can disagree about one object.
bool ai_brain_unit::look_visible(const weak_ref& o) const {
    return memory.all_components_set() && (memory.vision()->visible_bits(o) & memory.member_bit) != 0;
}

weak_ref ai_brain_unit::look_player() const {
    return memory.world().level_player();
}

vec3f ai_brain_unit::look_point_of(const weak_ref& o) const {
    vec3f p = memory.world().object_position(o);
    // A character is looked at in the eyes.
    if (memory.world().is_npc(o)) p.y += 1.6f;
    return p;
}

bool ai_brain_unit::look_object_alive(const weak_ref& o) const {
    return o.is_alive() && memory.world().object_alive(o);
}

void ai_brain_unit::look_target_changed(const weak_ref& o) {
    if (owner()) owner()->ai_look_target_changed(o);
}

// Null without an owner or a vision world, so the caller has to cope with having no task pool.
taskpool* ai_brain_unit::look_tasks() const {
    const vision_world* w = owner() ? owner()->ai_vision_world() : nullptr;
    return w ? w->tasks() : nullptr;
}

void ai_brain_unit::look_collect(const vec3f& centre, float half_extent, const weak_ref& self,
                                 u_vector<weak_ref>& out) const {
    (void)self;
    if (owner()) owner()->ai_collect_interest(centre, half_extent, out);
}

bool ai_brain_unit::look_interest(const weak_ref& o, look_interest_info& out) const {
    return owner() && owner()->ai_interest_of(o, out);
}

void ai_brain_unit::look_mark_looked(const weak_ref& o, uint32_t now) {
    if (owner()) owner()->ai_interest_looked_at(o, now);
}

bool ai_brain_unit::look_in_sight(const weak_ref& o) const {
    return memory.all_components_set() && (memory.vision()->los_bits(o) & memory.member_bit) != 0;
}

// Both conditions are needed: a goal can be set while its waypoint list is still empty.
bool ai_brain_unit::look_on_path() const {
    return movement.goal.type != 0 && !movement.goal.waypoints.empty();
}

// Finds the point lying the given distance along the remaining path, measured from the NPC through
// its waypoints. Returns false with out untouched when the path ends sooner.
bool ai_brain_unit::look_path_point(float distance, vec3f& out) const {
    if (!owner() || !look_on_path()) return false;
    // The waypoints run backwards: the last is the next one to reach.
    const waypoint_path& path = movement.goal.waypoints;
    vec3f from = owner()->ai_npc_position();
    // The post-decrement test walks from the last index down to 0 without the unsigned counter
    // wrapping inside the body. With legs of 3 and then 4 and a distance of 5, the first leg
    // leaves 2, and the point lies halfway along the second.
    for (size_t i = path.size(); i-- > 0;) {
        const vec3f to{path[i].pos.x, path[i].pos.y, path[i].pos.z};
        const vec3f d{to.x - from.x, to.y - from.y, to.z - from.z};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len >= distance) {
            // A waypoint right under the NPC with distance 0 gives len 0; the guard avoids 0/0 and
            // returns that spot.
            const float f = len > 0.0f ? distance / len : 0.0f;
            out = {from.x + d.x * f, from.y + d.y * f, from.z + d.z * f};
            return true;
        }
        distance -= len;
        from = to;
    }
    return false;
}

float ai_brain_unit::look_path_lookahead() const {
    // Where the walker will be a second from now.
    const ai_motor* m = movement.current_motor();
    return m ? m->lookahead_distance(1.0f) : 0.0f;
}

uint32_t ai_brain_unit::look_me_points(vec3f (&out)[5]) const {
    return owner() ? owner()->ai_look_me_points(out) : 0u;
}

void ai_brain_unit::look_point_taken(const vec3f& p) {
    if (owner()) owner()->ai_look_point_taken(p);
}

bool ai_brain_unit::look_has_eyes() const {
    return owner() && owner()->ai_has_eyes();
}
