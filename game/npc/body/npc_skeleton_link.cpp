/*
 * Answers the physics skeleton's questions about an NPC from the NPC's current state and passes
 * its orders on to the NPC, its shell or the game. The link holds only a reference to the NPC, so
 * it has no state of its own to keep in step. Physics knows bodies as physics_owner, so the
 * platform calls go back through owner_link() to a uobject, and a platform that is null or no
 * longer resolves ends them without effect. Velocities and hits meant for the shell are dropped
 * while there is none.
 */
#include "game/npc/body/npc_skeleton_link.h"

#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"
#include "game/session/physics_glue.h"
#include "physics/shells/physics_shell.h"

weak_ref npc_physics_owner::owner_link() const {
    // The weak reference lets platform_parts and attach_to_platform get from a physics_owner back
    // to its uobject without keeping that object alive.
    return npc_.get_self_ref();
}

physics_owner* npc_skeleton_link::physics_self() {
    return npc_.physics_self();
}

const char* npc_skeleton_link::name() const {
    return npc_.name.c_str();
}

const char* npc_skeleton_link::model_name() const {
    return npc_.shell_owner_link.visual_model_name();
}

float npc_skeleton_link::health() const {
    return npc_.health;
}

bool npc_skeleton_link::reports_alive() const {
    return npc_.is_alive();
}

bool npc_skeleton_link::reports_dying() const {
    return npc_.is_dying();
}

uint32_t npc_skeleton_link::dying_mask() const {
    return npc_.dying_mask;
}

vec3f npc_skeleton_link::position() const {
    return {npc_.world[3][0], npc_.world[3][1], npc_.world[3][2]};
}

bool npc_skeleton_link::has_motion_controller() const {
    // A brain walking its path moves the NPC as a root motion does: the capsule keeps up.
    return npc_.motion != nullptr || (npc_.brain && npc_.brain->movement.goal.type != 0);
}

bool npc_skeleton_link::has_parent() const {
    return npc_.parent.is_alive();
}

bool npc_skeleton_link::has_shell() const {
    return npc_.shell != nullptr;
}

bool npc_skeleton_link::shell_drives_bones() const {
    const skeleton_instance* k = npc_.get_kinematics();
    // Having a shell is not enough: the skeleton must take its pose from this very shell, compared
    // by address as a bone_pose_source.
    return npc_.shell && k && k->pose_source() == static_cast<const bone_pose_source*>(npc_.shell);
}

bool npc_skeleton_link::create_shell(const vec3f& at) {
    // The creation call is given no position, so the translation row has to be written first. The
    // rotation rows stay as they are, and the old position is not put back here when creation
    // fails.
    npc_.world[3][0] = at.x;
    npc_.world[3][1] = at.y;
    npc_.world[3][2] = at.z;
    return npc_.create_physics_shell(1, npc_.collision_group(), nullptr, false, false, nullptr, 0);
}

void npc_skeleton_link::release_shell() {
    npc_.destroy_physics_shell();
}

void npc_skeleton_link::shell_set_linear_velocity(const vec3f& v) {
    if (npc_.shell) npc_.shell->set_linear_velocity(v);
}

void npc_skeleton_link::shell_hit(const hit_desc& hit) {
    if (npc_.shell) npc_.shell->hit(hit);
}

void npc_skeleton_link::on_fall(float power) {
    npc_.on_corpse_impact(power);
}

void npc_skeleton_link::start_death_animation(uint32_t mask) {
    npc_.start_death_animation(mask);
}

uint16_t npc_skeleton_link::entity_id(const physics_owner* e) const {
    return game_character_host().entity_id(e);
}

physics_owner* npc_skeleton_link::entity_by_id(uint16_t id) const {
    return game_character_host().entity_by_id(id);
}

void npc_skeleton_link::queue_platform_reattach() {
    if (g_game)
        g_game->frame_calls().add(
            make_member_delegate<&base_npc::on_platform_reattach>(&npc_, delegate::tag_entity));
}

uint32_t npc_skeleton_link::platform_parts(physics_owner* platform, physics_owner** out, uint32_t capacity) {
    uobject* p = platform ? platform->owner_link().get<uobject>() : nullptr;
    // These refusals come before the first write, so a result of 0 means out is untouched.
    if (!p || !capacity || !p->model || !p->get_kinematics()) return 0;
    uint32_t n = 0;
    out[n++] = platform;
    // The riders answer for themselves: this flag word keeps the collision group where the rider
    // bits would sit.
    for (const weak_ref& link : p->children) {
        // The platform has already taken slot 0: with a capacity of 4 and five riders, the first
        // three riders fit and the result is 4.
        if (n == capacity) break;
        centity* child = uobject_cast<centity>(link.get<uobject>());
        if (child && child->rides_platform()) out[n++] = child->shell_owner_link.physics_self();
    }
    return n;
}

void npc_skeleton_link::on_platform_left() {
    uobject::defer_action(&npc_);
}

void npc_skeleton_link::attach_to_platform(physics_owner* platform) {
    uobject* p = platform ? platform->owner_link().get<uobject>() : nullptr;
    // Only a platform with a skeleton has the bone the rider hangs on.
    if (!p || p == &npc_ || !p->get_kinematics()) return;
    uobject::spawn_attached(&npc_, p, str_shared(), nullptr);
}
