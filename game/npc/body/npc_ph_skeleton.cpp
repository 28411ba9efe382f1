/*
 * Carries a character from its walking physics body to a ragdoll and passes hits on to whichever
 * of the two is in use. While the owner lives, update moves the body and keeps up to two timed
 * positions per bone. At death become_ragdoll shuts the body down, has the owner create a shell
 * and turns those positions into starting velocities. From then on the owner's having a shell
 * decides the path taken by updates and hits. A platform link and a dying flag are kept beside
 * this, and both go through the archive.
 */
#include "game/npc/body/npc_ph_skeleton.h"

#include <algorithm>
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/memory/global_heap.h"
#include "game/weapons/bullets/hit_desc.h"

namespace {

constexpr uint32_t sample_spacing_ms = 200;
// The ragdoll keeps a little more than the walking speed it died with.
constexpr float death_velocity_boost = 1.625f;

} // namespace

bool ph_skeleton_params::io(archive_stream& ar) {
    character.io(ar);
    ::io(ar, "ph_skeleton_airr_ang_factor", airr_ang_factor);
    ::io(ar, "ph_skeleton_airr_lin_factor", airr_lin_factor);
    ::io(ar, "ph_skeleton_hinger_factor1", hinger_factor1);
    ::io(ar, "ph_skel_fatal_impulse_factor", fatal_impulse_factor);
    ::io(ar, "ph_skel_shot_up_factor", shot_up_factor);
    ::io(ar, "ph_after_death_velocity_factor", after_death_velocity_factor);
    ::io(ar, "jump_speed", jump_speed);
    return !ar.failed();
}

npc_ph_skeleton::npc_ph_skeleton(uint32_t kind, ph_skeleton_owner* owner, cnx_world_base* world,
                                 const character_host* host, const ph_skeleton_params* params)
    : owner_(owner), world_(world), host_(host), params_(params), kind_(kind) {
    make_character();
}

void npc_ph_skeleton::make_character() {
    phys = ref_ptr<cnxph_character>(
        cnxph_character::create(kind_, owner_ ? owner_->physics_self() : nullptr, world_, host_));
    // The character holds a pointer into params_, not a copy, so the parameters must outlive it.
    if (phys && params_) phys->params = &params_->character;
}

void npc_ph_skeleton::bind() {
    if (phys) phys->refresh_boxes();
}

void npc_ph_skeleton::release() {
    if (phys) {
        phys->deactivate();
        phys = nullptr;
    }
    // Emptied tracks keep a later death from taking its speeds from positions of the released
    // body.
    for (bone_track& b : bones)
        b.count = 0;
    bone_count = 0;
}

uint32_t npc_ph_skeleton::on_object_attached(cphysics_shell* shell) {
    if (!shell) return 0;
    if (phys) phys->swap_owner_group_1_to_7(shell);
    // The result tells only that a shell was given; it is 1 even when there is no character to
    // swap groups on.
    return 1;
}

uint32_t npc_ph_skeleton::on_object_detached(cphysics_shell* shell) {
    if (!shell) return 0;
    if (phys) phys->swap_owner_group_7_to_1(shell);
    return 1;
}

void npc_ph_skeleton::deactivate_physics() {
    if (phys) phys->deactivate_if_active();
}

// The placed position is used while it is at most two frames old: at frame 100, one placed in
// frames 98 to 100 counts. Otherwise the body's feet are asked, and without a body the placed
// position is the last resort.
vec3f npc_ph_skeleton::current_position(uint32_t frame) const {
    // Unsigned: the initial -1 never counts as fresh.
    const uint32_t at = uint32_t(placed_frame);
    if (at > frame - 3 && at <= frame) return placed_pos;
    return phys ? phys->get_feet_position() : placed_pos;
}

// The body stays active and only stops colliding with other characters; recreate turns that
// collision back on.
void npc_ph_skeleton::suspend_physics() {
    if (phys && phys->is_active() && phys->collides_with_characters())
        phys->set_collide_with_characters(false);
}

// An active body is kept and just collides with characters again. Only without one does the flag
// matter: true makes a new character and asks for its activation, false leaves things as they are.
void npc_ph_skeleton::recreate(bool create) {
    if (phys && phys->is_active()) {
        if (!phys->collides_with_characters()) phys->set_collide_with_characters(true);
        return;
    }
    if (!create) return;
    make_character();
    if (!phys) return;
    phys->refresh_boxes();
    phys->request_activation();
}

void npc_ph_skeleton::update(uint32_t dt_ms, uint32_t now, uint32_t frame) {
    if (!owner_) return;
    if (owner_->has_shell()) {
        // The flag lets the death animation start once, on the first update that finds the shell
        // driving the bones.
        if (!death_anim_on && owner_->shell_drives_bones()) {
            owner_->start_death_animation(owner_->dying_mask());
            death_anim_on = true;
        }
        return;
    }
    if (owner_->health() <= 0.0f) {
        // An owner at zero health that still reports itself alive or dying keeps its body without
        // character collisions; the ragdoll waits until both reports end.
        if (owner_->reports_alive() || owner_->reports_dying())
            suspend_physics();
        else
            become_ragdoll(frame);
        return;
    }
    if (phys && phys->is_active() && owner_->has_motion_controller() && !owner_->has_parent())
        phys->move_to_locked(world_, owner_->position(), float(dt_ms) / 1000.0f, nullptr, nullptr, nullptr);
    if (phys) phys->follow_bones_locked(world_);
    vec3f at[ph_skeleton_max_bones];
    const int32_t n = owner_->physics_bone_positions(at, ph_skeleton_max_bones);
    // A negative count leaves the tracks as they were.
    if (n < 0) return;
    // The owner may report more bones than the buffer takes, so the count is checked before it
    // indexes the tracks.
    if (uint32_t(n) > ph_skeleton_max_bones) {
        debug_msg("!![PhysX]: %s has too many physic bones! Check %s", owner_->name(), owner_->model_name());
        return;
    }
    // Bones beyond the new count lose their samples: going from 10 bones to 7 clears tracks 7 to
    // 9, so none resumes later with an old position.
    for (uint32_t i = uint32_t(n); i < bone_count; ++i)
        bones[i].count = 0;
    bone_count = uint16_t(n);
    for (uint32_t i = 0; i < bone_count; ++i) {
        bone_track& b = bones[i];
        // A bone is sampled again only when more than 200 ms have passed: after a sample at 1000,
        // a call at 1200 is skipped and one at 1201 is stored.
        if (b.count != 0 && b.time[b.count - 1] >= now - sample_spacing_ms) continue;
        // A full track drops its older sample, so slot 1 holds the newest and the pair spans one
        // sampling interval.
        if (b.count == 2) {
            b.position[0] = b.position[1];
            b.time[0] = b.time[1];
            b.count = 1;
        }
        b.position[b.count] = at[i];
        b.time[b.count] = now;
        ++b.count;
    }
}

vec3f npc_ph_skeleton::death_velocity() const {
    // Without parameters the factor is zero and the ragdoll gets no walking speed. With a factor
    // of 0.8, a speed of 2 becomes 2 x 0.8 x 1.625 = 2.6.
    const float f = params_ ? params_->after_death_velocity_factor : 0.0f;
    return phys ? phys->get_last_velocity() * (f * death_velocity_boost) : vec3f{0, 0, 0};
}

void npc_ph_skeleton::become_ragdoll(uint32_t frame) {
    if (!owner_) return;
    if (platform_) disconnect_from_platform();
    if (owner_->has_shell()) {
        if (phys) phys->deactivate();
        return;
    }
    death_anim_on = false;
    // The velocity and the position are both taken before the body is deactivated below.
    const vec3f v = death_velocity();
    vec3f at = owner_->position();
    if (phys && phys->is_active()) {
        at = current_position(frame);
        phys->deactivate();
    }
    if (!owner_->create_shell(at) || !owner_->has_shell()) return;
    // Bone 0 stands for the set: with two samples there, each bone gets its own velocity,
    // otherwise the whole shell gets the body's last one.
    if (bone_count != 0 && bones[0].count == 2) {
        for (uint32_t i = 0; i < bone_count; ++i) {
            const bone_track& b = bones[i];
            if (b.count != 2 || b.time[1] == b.time[0]) continue;
            // Positions are divided by milliseconds, so 1000 brings the result to seconds: 0.5
            // units in 250 ms gives k = 4 and a speed of 2. Equal times were skipped above, as
            // they would divide by zero.
            const float k = 1000.0f / float(b.time[1] - b.time[0]);
            owner_->shell_set_element_velocity(i, (b.position[1] - b.position[0]) * k);
        }
    } else {
        owner_->shell_set_linear_velocity(v);
    }
}

void npc_ph_skeleton::on_hit(const hit_desc& hit) {
    if (!owner_) return;
    if (hit.type == 2 && !hit.initiator.is_alive()) owner_->on_fall(hit.power);
    if (owner_->has_shell()) {
        owner_->shell_hit(hit);
        return;
    }
    if (hit.type != 1 || !hit.initiator.is_alive()) return;
    const normal16_vec d = normal16_unpack(hit.direction);
    vec3f dir{d.x, d.y, d.z};
    const float flat = std::sqrt(dir.x * dir.x + dir.z * dir.z);
    // The scale comes from the horizontal length alone, so (0.6, 0.8, 0) becomes (1, 1.33, 0). A
    // nearly vertical direction is left as it is, which avoids dividing by almost zero.
    if (flat >= 0.001f) dir = dir * (1.0f / flat);
    owner_->add_hit_force(std::clamp(hit.power, 0.0f, 300.0f), dir);
}

void npc_ph_skeleton::on_fatal_hit(const hit_desc& hit, uint32_t frame) {
    if (!owner_ || owner_->has_shell() || owner_->reports_alive() || owner_->reports_dying()) return;
    hit_desc copy = hit;
    const bool positioned = (hit.flags & hit_flag_positioned) != 0;
    const float up = params_ ? params_->shot_up_factor : 0.0f;
    // The upward share is added before the direction is made unit length again: (1, 0, 0) with 0.5
    // becomes about (0.89, 0.45, 0). Positioned hits keep their direction, and their power below.
    if (std::fabs(up) >= 1e-7f && !positioned) {
        const normal16_vec d = normal16_unpack(copy.direction);
        vec3f v{d.x, d.y + up, d.z};
        const float l = length(v);
        if (l > 0.0f) v = v * (1.0f / l);
        copy.direction = normal16_pack(v.x, v.y, v.z);
    }
    // The shell has to exist before the hit can push it, and its starting velocities are set
    // first.
    become_ragdoll(frame);
    copy.power *= positioned ? 1.0f : (params_ ? params_->fatal_impulse_factor : 0.0f);
    if (owner_->has_shell()) owner_->shell_hit(copy);
}

void npc_ph_skeleton::connect_to_platform(physics_owner* platform) {
    if (platform_) disconnect_from_platform();
    if (!platform || !owner_ || platform == owner_->physics_self() || !phys) return;
    physics_owner* parts[16];
    const uint32_t n = owner_->platform_parts(platform, parts, 16);
    if (n == 0) return;
    platform_ = platform;
    // The count returned may exceed the array, so at most 16 parts are passed on: 20 found gives
    // 16.
    phys->attach_platform(parts, n < 16 ? n : 16);
    owner_->queue_platform_reattach();
}

void npc_ph_skeleton::reattach_to_platform() {
    if (platform_ && owner_) owner_->attach_to_platform(platform_);
}

void npc_ph_skeleton::disconnect_from_platform() {
    if (!platform_) return;
    // Cleared before the owner is told, so a nested disconnect returns at once.
    platform_ = nullptr;
    if (owner_) owner_->on_platform_left();
    if (phys) phys->detach_platform();
}

bool npc_ph_skeleton::load(archive_stream& ar) {
    if (phys) phys->request_activation();
    bool dying = false;
    ::io(ar, "ph_dying", dying);
    if (ar.failed()) return false;
    death_anim_on = false;
    if (!owner_) return true;
    // Health decides first: a living owner loses any shell. A dead one becomes a ragdoll unless it
    // was saved while dying, in which case it keeps its body without character collisions.
    if (owner_->health() > 0.0f) {
        owner_->release_shell();
    } else if (!dying) {
        if (!owner_->has_shell()) {
            owner_->start_death_animation(0);
            death_anim_on = true;
        }
        become_ragdoll(0);
    } else {
        suspend_physics();
    }
    return true;
}

bool npc_ph_skeleton::save(archive_stream& ar) const {
    const bool dying = owner_ && (owner_->dying_mask() != 0 || owner_->dying_word() != 0);
    ::io(ar, "ph_dying", dying);
    return !ar.failed();
}

bool npc_ph_skeleton::io_dynamic(archive_stream& ar) {
    const bool writing = ar.is_writer();
    if (phys) {
        if (writing)
            phys->save_dynamic_state(ar);
        else
            phys->load_dynamic_state(ar);
    }
    // 0xFFFF stands for no platform; when reading, the archive's values replace these two.
    uint16_t id = platform_ && owner_ ? owner_->entity_id(platform_) : uint16_t(0xFFFF);
    bool connected = platform_ != nullptr;
    ::io(ar, "_death_anim_on", death_anim_on);
    ::io(ar, "_platform", id);
    ::io(ar, "_connected2platform", connected);
    if (ar.failed()) return false;
    // The link is made again only after the whole read succeeded and only if the id still finds an
    // entity.
    if (!writing && connected && id != 0xFFFF && owner_)
        if (physics_owner* p = owner_->entity_by_id(id)) connect_to_platform(p);
    return true;
}
