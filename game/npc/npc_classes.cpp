/*
 * Reads and writes the NPC tuning record through one key routine, and gives live NPCs their eye
 * vectors, physics body and inventory upkeep. A load reads the keys, then fills in missing
 * accelerations, then requests the death animations, so each step works on finished values. The
 * eye vectors are rebuilt at most once a frame, under two locks, because several threads may ask
 * for them. The physics skeleton is made on demand and told of children that come and go while it
 * exists. The human layer's overrides here run the base's step first and their own after it.
 */
#include "game/npc/npc_classes.h"

#include <cmath>

#include "core/math/angles.h"
#include <cstdio>

#include "animation/resources/anim_resource_manager.h"
#include "game/object/param_reader.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/memory/global_heap.h"
#include "physics/world/physics_world.h"
#include "game/session/physics_glue.h"
#include "game/items/item_classes.h"

#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/session/net/net_session.h"

// The entity base asks whether an object is a creature without including the family.
template uobject_type& uobject_type_of<base_npc>();

namespace {

// This table and the ones below are paired with arrays in the tuning by index alone. The position
// of a name decides which element it fills and when it is stored, so a new name needs the array,
// the loop bound and existing records to agree.
constexpr const char* camera_keys[npc_camera_count] = {"actor_firsteye_cam", "actor_ladder_cam",
                                                       "actor_look_cam",     "actor_free_cam",
                                                       "actor_station_cam",  "actor_locked_cam"};
constexpr const char* event_keys[8] = {"event_step_left",       "event_step_right", "event_step_left_hand",
                                       "event_step_right_hand", "event_jump_left",  "event_jump_right",
                                       "event_die_complete",    "event_die_fall"};
constexpr const char* limb_keys[4] = {"bone_foot_left", "bone_foot_right", "bone_hand_left",
                                      "bone_hand_right"};
constexpr const char* sound_type_keys[7] = {"sound_type_unknown", "sound_type_walk",   "sound_type_run",
                                            "sound_type_sprint",  "sound_type_crouch", "sound_type_jump",
                                            "sound_type_landing"};
constexpr const char* overpower_keys[9] = {
    "overpower_radius_duplet",    "overpower_radius_duplet_2b", "overpower_radius_duplet_3b",
    "overpower_radius_duplet_4b", "overpower_radius_abzac",     "overpower_radius_uboynicheg",
    "overpower_radius_ashot",     "overpower_radius_saiga",     "overpower_radius_shotgun"};
constexpr const char* hud_blood_keys[4] = {"hud_blood_particles", "hud_blood_particles_gm",
                                           "hud_blood_particles_shotgun", "hud_blood_particles_shotgun_gm"};

// The key table in its stored order, one path for the class record's reader (param_reader) and the
// editor's writer (archive_stream).
template <class A> void io_npc_keys(A& ar, npc_section& n) {
    npc_tuning& t = n.tuning;
    io(ar, "bone_head", io_tagged(archive_string_kind::bone_str, t.bone_head));
    io(ar, "bone_explosion_hit", io_tagged(archive_string_kind::bone_str, t.bone_explosion_hit));
    io(ar, "bone_capsule_hit", io_tagged(archive_string_kind::bone_str, t.bone_capsule_hit));
    io(ar, "camera_height_factor", t.camera_height_factor);
    for (uint32_t i = 0; i < npc_camera_count; ++i) {
        npc_camera_desc& c = t.cameras[i];
        // Each camera has a section of its own, so the same short key names can be used for all of
        // them without clashing.
        auto cam = io_section(ar, 0, camera_keys[i]);
        io(cam, "lim_yaw", c.lim_yaw);
        io(cam, "lim_pitch", c.lim_pitch);
        io(cam, "lim_roll", c.lim_roll);
        io(cam, "first_eye", c.first_eye);
        io(cam, "limit_factor", c.limit_factor);
        // The two pitch limits exist for the station camera alone. Reader and writer both skip
        // them for the others, which keeps the two in step.
        if (i == npc_station_camera) {
            io(cam, "limit_pitch_factor", c.limit_pitch_factor);
            io(cam, "limit_pitch_min_ratio", c.limit_pitch_min_ratio);
        }
    }
    io(ar, "min_pforce_coef", t.min_pforce_coef);
    io(ar, "max_pforce_coef", t.max_pforce_coef);
    io(ar, "death_init_anim", io_tagged(archive_string_kind::animation_str, t.death_init_anim));
    // Makes death_face_anim0 to death_face_anim3.
    for (int i = 0; i < 4; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "%s%d", "death_face_anim", i);
        io(ar, key, io_tagged(archive_string_kind::animation_str, t.death_face_anim[i]));
    }
    io(ar, "footsteps_min_interval", t.footsteps_min_interval);
    for (int i = 0; i < 8; ++i)
        io(ar, event_keys[i], t.events[i]);
    for (int i = 0; i < 4; ++i)
        io(ar, limb_keys[i], t.limb_bones[i]);
    for (int i = 0; i < 7; ++i)
        io(ar, sound_type_keys[i], t.sound_types[i]);
    io(ar, "fall_snd_min_impulse", t.fall_snd_min_impulse);
    io(ar, "fall_snd_max_impulse", t.fall_snd_max_impulse);
    io(ar, "walk_slowly_speed", t.walk_slowly_speed);
    io(ar, "walk_speed", t.walk_speed);
    io(ar, "run_slowly_speed", t.run_slowly_speed);
    io(ar, "run_speed", t.run_speed);
    io(ar, "sprint_speed", t.sprint_speed);
    io(ar, "strafe_coef", t.strafe_coef);
    io(ar, "backward_coef", t.backward_coef);
    io(ar, "nostrafe_speed", t.nostrafe_speed);
    io(ar, "free_accel", t.free_accel);
    io(ar, "alert_accel", t.alert_accel);
    io(ar, "danger_accel", t.danger_accel);
    io(ar, "sprint_accel", t.sprint_accel);
    io(ar, "move_shape_type", t.move_shape_type);
    io(ar, "pathfind_shape_type", t.pathfind_shape_type);
    // The first pass covers the pathfinding pairs and the second the movement pairs. pairs is a
    // reference to the real array, so reads land straight in the tuning. In pass 0 with i = 2 the
    // keys are pathfind_avoid_radius2 and pathfind_avoid_cost2, for elements [2][0] and [2][1].
    for (int pass = 0; pass < 2; ++pass) {
        const char* prefix = pass == 0 ? "pathfind_avoid_" : "move_avoid_";
        float(&pairs)[4][2] = pass == 0 ? t.pathfind_avoid : t.move_avoid;
        for (int i = 0; i < 4; ++i) {
            char radius[40], cost[40];
            std::snprintf(radius, sizeof radius, "%sradius%d", prefix, i);
            std::snprintf(cost, sizeof cost, "%scost%d", prefix, i);
            io(ar, radius, pairs[i][0]);
            io(ar, cost, pairs[i][1]);
        }
    }
    io(ar, "hit_impulse_upper_bound", t.hit_impulse_upper_bound);
    io(ar, "wall_blood_distance", t.wall_blood_distance);
    io(ar, "wall_blood_dispersion", io_angle(t.wall_blood_dispersion));
    io(ar, "wall_blood_animate", t.wall_blood_animate);
    io(ar, "width_coef", t.width_coef);
    io(ar, "height_coef", t.height_coef);
    io(ar, "strict_width_coef", t.strict_width_coef);
    io(ar, "strict_height_coef", t.strict_height_coef);
    io(ar, "danger_delay", t.danger_delay);
    io(ar, "uber_delay", t.uber_delay);
    io(ar, "alert_delay", t.alert_delay);
    io(ar, "full_scripted_motion_play", t.full_scripted_motion_play);
    io(ar, "use_physics_in_movement", t.use_physics_in_movement);
    io(ar, "use_IKs", t.use_iks);
    io(ar, "can_avoid", t.can_avoid);
    io(ar, "can_push", t.can_push);
    io(ar, "scripted_push_distance", t.scripted_push_distance);
    io(ar, "scripted_push_smooth", t.scripted_push_smooth);
    io(ar, "scripted_push_min_coef", t.scripted_push_min_coef);
    io(ar, "scripted_push_max_coef", t.scripted_push_max_coef);
    io(ar, "foot_step_volume", t.foot_step_volume);
    io(ar, "net_foot_step_volume", t.net_foot_step_volume);
    // The field is unsigned while the archive takes a signed 32-bit flag, so the value passes
    // through a local that is made 0 or 1 first: a 5 in the field is written as 1. The field is
    // set only when the call reports success, so otherwise it keeps its value.
    int32_t orient = n.correct_hill_orient != 0 ? 1 : 0;
    if (io(ar, "correct_hill_orient", io_bool32(orient))) n.correct_hill_orient = uint32_t(orient);
    io(ar, "crit_slowdown_interval", t.crit_slowdown_interval);
    io(ar, "crit_speedup_interval", t.crit_speedup_interval);
    io(ar, "die_hard_coef", t.die_hard_coef);
    for (int i = 0; i < 9; ++i)
        io(ar, overpower_keys[i], t.overpower_radius[i]);
    io(ar, "overpower_dist_coef", t.overpower_dist_coef);
    io(ar, "four_square_hit", t.four_square_hit);
    io(ar, "assault_taran_probability", t.assault_taran_probability);
    io(ar, "wounded_level", t.wounded_level);
    io(ar, "wounded_probability", t.wounded_probability);
    io(ar, "illuminated_radius_near", t.illuminated_radius_near);
    io(ar, "illuminated_radius_far", t.illuminated_radius_far);
    io(ar, "illuminated_distance", t.illuminated_distance);
    io(ar, "illuminated_react_interval", t.illuminated_react_interval);
    io(ar, "illuminated_react_level", t.illuminated_react_level);
    io(ar, "burn_health_falloff", t.burn_health_falloff);
    io(ar, "burn_health_sum", t.burn_health_sum);
    io(ar, "burn_health_border", t.burn_health_border);
    io(ar, "burn_health_interrupt", t.burn_health_interrupt);
    io(ar, "break_attack_distance", t.break_attack_distance);
    io(ar, "corpse_detect_distance", t.corpse_detect_distance);
    io(ar, "corpse_detect_dot", t.corpse_detect_dot);
    io(ar, "hud_blood_distance", t.hud_blood_distance);
    io(ar, "hud_blood_distance_shotgun", t.hud_blood_distance_shotgun);
    for (int i = 0; i < 4; ++i)
        io(ar, hud_blood_keys[i], io_tagged(archive_string_kind::particles, t.hud_blood_particles[i]));
}

// Animation names are resolved and prefetched by the animation storage; "$" names are not searched.
void prefetch_animation(const str_shared& name) {
    if (name.empty() || name.c_str()[0] == '$') return;
    // The manager may not be there yet or any more. The name is then skipped without an error, as
    // this only asks for the motion ahead of time.
    if (anim_resource_manager* m = anim_manager()) m->request_motion_name(name);
}

} // namespace

void npc_tuning::derive() {
    // Zero or less means "not given", and a value is then worked out from the speeds. The tiers
    // use different components, x, y and z in turn: a walk_slowly_speed.x of 1.2 gives a free
    // acceleration of 4.2. Sprint doubles instead, so 5 gives 10. A positive value from the record
    // is kept.
    if (free_accel <= 0.0f) free_accel = walk_slowly_speed.x + 3.0f;
    if (alert_accel <= 0.0f) alert_accel = walk_speed.y + 3.0f;
    if (danger_accel <= 0.0f) danger_accel = run_speed.z + 3.0f;
    if (sprint_accel <= 0.0f) sprint_accel = sprint_speed.z * 2.0f;
    // Volumes are held between 0 and 2: 2.5 becomes 2 and -1 becomes 0.
    auto clamp2 = [](float v) { return v < 0.0f ? 0.0f : (v > 2.0f ? 2.0f : v); };
    foot_step_volume = clamp2(foot_step_volume);
    net_foot_step_volume = clamp2(net_foot_step_volume);
}

void npc_static_params::load_block(npc_static_params& b, param_reader& r, uint16_t) {
    b.load(r);
    r.read_block("ph_box0_center", [&](archive_stream& a) { return b.skeleton.io(a); });
    r.read_block("crit_damage_falloff", [&](archive_stream& a) { return b.combat.load(a); });
    b.coll_attack.io_fields(r);
    io_npc_keys(r, b.npc);
    // Must follow the key read, because it needs both the accelerations and the speeds they are
    // derived from.
    b.npc.tuning.derive();
    prefetch_animation(b.npc.tuning.death_init_anim);
    for (const str_shared& face : b.npc.tuning.death_face_anim)
        prefetch_animation(face);
}

void npc_static_params::save_block(npc_static_params& b, archive_stream& w) {
    b.io_fields(w);
    b.skeleton.io(w);
    b.combat.save(w);
    b.coll_attack.io_fields(w);
    // Writes the tuning as it stands in memory, after derive. An acceleration stored as 0 and
    // loaded as 4.2 is therefore saved as 4.2, and no longer follows the speed if that is edited
    // later.
    io_npc_keys(w, b.npc);
}

uobject* human::post_construct() {
    base_npc::post_construct();
    // The brain is made after the base has finished its construction. It is looked up again
    // through human_brain(), and the parameters are passed on only if there is one.
    make_brain<human_brain_unit>(false);
    if (human_brain_unit* hb = human_brain()) hb->set_human_params(human_block_params);
    return this;
}

bool base_npc::activate_by(const activation_record& r) {
    // Stays empty when the activator is gone or isn't an NPC, so such an activation clears the
    // remembered one.
    weak_ref who;
    if (uobject* e = r.activator.link.get<uobject>(); e && uobject_is<base_npc>(e)) who = r.activator.link;
    // The same activator as before is no change, and the caller gets false.
    if (who.cell() == activator.cell()) return false;
    activator = who;
    return true;
}

bool base_npc::deactivate() {
    if (!is_alive()) return false;
    activator.reset();
    return true;
}

const uint32_t* const base_npc::engine_frame = &g_engine.frame;

void base_npc::rebuild_eyes() {
    const uint32_t frame = g_engine.frame;
    // The cheap way out for every call after the first in a frame. The acquire pairs with the
    // release store at the end: a thread that sees this frame's number also sees the finished
    // vectors.
    if (eyes_frame.load(std::memory_order_acquire) == frame) return;
    // The NPC's own lock before the eyes' one: the head's locator takes it, and the NPC's update
    // holds it when its brain reads the eyes; a sight job on a worker that took the eyes' lock
    // first would wait for the update while the update waited for it.
    owner_lock_scope owner(owner_thread);
    lock_guard<spin_lock> hold(eye_lock);
    // Asked again under the lock, because another thread may have done the work while this one
    // waited.
    if (eyes_frame.load(std::memory_order_relaxed) == frame) return;
    ++eye_updates;
    matrix head;
    // The result is ignored on purpose: the matrix is filled in even when there is no head to
    // read.
    head_matrix(head);
    for (int r = 0; r < 3; ++r)
        eyes[r] = {head.m[r][0], head.m[r][1], head.m[r][2], 0.0f};
    // Row 3 is the body's own place and row 4 the head's. Points carry 1 in the last component,
    // while the directions above carry 0.
    eyes[3] = {world.m[3][0], world.m[3][1], world.m[3][2], 1.0f};
    eyes[4] = {head.m[3][0], head.m[3][1], head.m[3][2], 1.0f};
    // The look follows the head.
    eyes[5] = eyes[2];
    // Has to be the last write. Stored earlier, the number would let another thread past the first
    // test to read half-built vectors.
    eyes_frame.store(frame, std::memory_order_release);
}

// True only when the position comes from the head locator. out is filled either way, so a caller
// may ignore the result if an estimate will do.
bool base_npc::head_matrix(matrix& out) const {
    const skeleton_instance* k = get_kinematics();
    matrix local;
    if (k && head_locator != 0xFFFF && k->locator_xform(head_locator, local)) {
        // The locator is relative to the body, so the body's transform is applied second. Swapping
        // the factors would give a wrong place as soon as the body turns.
        out = matrix_mul(local, world);
        return true;
    }
    // No head to look from: the top centre of the model's box, else the body's own place.
    out = world;
    if (model) {
        // For a box from -0.4 to 0.4 across and up to 1.8 high, this is the point (0, 1.8, 0) in
        // the body's space. Only the position is replaced below; the rotation stays the body's.
        const vec3f top{(model->box_min.x + model->box_max.x) * 0.5f, model->box_max.y,
                        (model->box_min.z + model->box_max.z) * 0.5f};
        const vec3f at = transform_point(top, world);
        out.m[3][0] = at.x;
        out.m[3][1] = at.y;
        out.m[3][2] = at.z;
    }
    return false;
}

// ---- the physics skeleton -------------------------------------------------------------------------

namespace {

member_callback_registration platform_reattach_reg("base_npc:on_platform_reattach",
                                                   member_function<&base_npc::on_platform_reattach>(),
                                                   callback_kind::entity);

} // namespace

npc_ph_skeleton* base_npc::create_ph_skeleton() {
    // Repeated calls return the skeleton already made, so callers needn't check first.
    if (ph_skeleton) return ph_skeleton;
    const ph_skeleton_params* p = skeleton_params();
    // Without parameters or a main physics scene nothing is made and nothing is remembered, so a
    // later call can try again.
    if (!p || !g_physics_world || !g_physics_world->has_main_scene()) return nullptr;
    const uint32_t kind = ph_skeleton_kind(entity_flags, body_kind());
    npc_ph_skeleton* s =
        game_new<npc_ph_skeleton>(16, kind, &skeleton_link, g_physics_world, &game_character_host(), p);
    if (!s) return nullptr;
    // A skeleton without a character is of no use here. It is deleted before any member points to
    // it, which leaves the NPC as if the call had not been made.
    if (!s->character()) {
        game_delete(s);
        return nullptr;
    }
    s->bind();
    ph_skeleton = s;
    // Borrowed from the skeleton, not owned. release_ph_skeleton clears both pointers together for
    // that reason.
    ph_body = s->character();
    // The body starts where the character stands: a ragdoll made before any move would otherwise
    // drop at the world's origin.
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    s->character()->set_feet_position(at);
    s->placed(at, g_engine.frame);
    return s;
}

float base_npc::body_angular_speed(float dt) {
    const float yaw = body_angles.y;
    const bool first = !turn_marked;
    // Wrapping takes the short way round. A yaw going from 3.1 to -3.1 differs by -6.2, which
    // wraps to about 0.083; over 0.02 seconds that is a speed of about 4.2.
    const float turned = wrap_angle(yaw - turn_mark);
    // The mark moves on every call, even one that returns 0 below, so the next result covers only
    // the turn since this call.
    turn_mark = yaw;
    turn_marked = true;
    // The first call has nothing to compare with. The negated test also catches a NaN dt, and a
    // yaw that isn't finite gives 0 instead of spreading into the result.
    if (first || !(dt > 0.0f) || !std::isfinite(turned)) return 0.0f;
    return turned / dt;
}

void base_npc::release_ph_skeleton() {
    game_delete(ph_skeleton);
    ph_skeleton = nullptr;
    ph_body = nullptr;
}

void base_npc::add_child(uobject* child, uint32_t flags) {
    centity::add_child(child, flags);
    // The skeleton hears of the child only after the base has attached it. Children added while
    // there is no skeleton aren't reported here.
    if (ph_skeleton && child) ph_skeleton->on_object_attached(child->get_physics_shell());
}

void base_npc::remove_child(uobject* child, uint32_t flags) {
    centity::remove_child(child, flags);
    if (ph_skeleton && child) ph_skeleton->on_object_detached(child->get_physics_shell());
}

void base_npc::start_death_animation(uint32_t mask) {
    (void)mask;
    play_death_animation();
}

bool base_npc::set_target_point(const vec3f& p) {
    return accept_target_point(p, g_net_session.is_hosting());
}

void base_npc::get_spatial_position(float (&out)[4]) const {
    get_bounds(out);
    // Living NPCs, and dead ones without a physics shell or a model, keep the plain bounds.
    if (is_alive() || !get_physics_shell() || !model) return;
    const float dx = model->box_max.x - model->box_min.x;
    const float dz = model->box_max.z - model->box_min.z;
    // Raises the height by half the longer horizontal side of the model's box: sides of 0.8 and
    // 0.5 add 0.4.
    out[1] += 0.5f * (dx > dz ? dx : dz);
}

// ---- the human's inventory ------------------------------------------------------------------------

void human::apply_class_params(const uobject_params* p) {
    base_npc::apply_class_params(p);
    // Points the inventory back at this owner again, after the base has taken its parameters.
    inventory_owner::bind();
}

void human::destroy() {
    base_npc::destroy();
    inventory_owner::reset();
    dialog_name.release();
    speech_groups.clear();
    activities_queue.clear();
    finish_reload_callback.clear();
    // The layer's pending calls go with it.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        // Each delegate must match the one the call was queued with: same object, method and tag.
        // A new delayed call on a human needs its own line here, or it could still fire after the
        // human is destroyed.
        q->remove(make_member_delegate<&human::update_corpse_luminosity>(this, delegate::tag_entity));
        q->remove(make_member_delegate<&human::on_fsm_step>(this, delegate::tag_entity));
        q->remove(make_member_delegate<&human::on_fast_step>(this, delegate::tag_entity));
        q->remove(make_member_delegate<&human::on_item_deactivate>(this, delegate::tag_entity));
        q->remove(make_member_delegate<&human::on_fire_trace>(this, delegate::tag_entity));
    }
}

void base_npc::on_weapon_fired(const weapon* w, int how) {
    (void)w, (void)how;
    last_shot_ms = g_engine.timer.game_ms;
    // Keeps three bits, so the count runs from 0 to 7 and then starts again at 0. Compare it for
    // change, not for size. human::on_weapon_fired calls this before its player test, so the
    // player's shots count too.
    shot_count = uint8_t((shot_count + 1) & 7u);
}

void human::update(uint32_t time, matrix& m) {
    base_npc::update(time, m);
    inventory_owner::poll_saved_weapon();
    // A step of zero time still updates the base and polls the saved weapon, but the listeners
    // aren't called for it.
    if (time == 0) return;
    // The brain's per-frame listeners step with the NPC.
    if (!subscribers[5].empty()) broadcast(6, 0, 0);
}
