/*
 * Copies and releases bullet descriptions, treating plain values and shared resources apart.
 * copy_values moves the numbers, copy_construct adds the three models and two names, and assign
 * runs destroy on the target before copying. A new plain field has to be added to copy_values, and
 * a new shared one to both copy_construct and destroy, or copies will miss it.
 */
#include "game/weapons/bullets/bullet_desc.h"

// Touches no reference count, so it can write over a description in any state.
void bullet_desc::copy_values(const bullet_desc& s) {
    k_power = s.k_power;
    k_impulse = s.k_impulse;
    k_power_falloff = s.k_power_falloff;
    k_impulse_falloff = s.k_impulse_falloff;
    k_speed = s.k_speed;
    k_head_coef = s.k_head_coef;
    k_fire_distance_min = s.k_fire_distance_min;
    k_fire_distance_max = s.k_fire_distance_max;
    k_fire_distance = s.k_fire_distance;
    k_pierce = s.k_pierce;
    k_tracer_scale_xy = s.k_tracer_scale_xy;
    k_tracer_scale_z = s.k_tracer_scale_z;
    k_tracer_min_dist = s.k_tracer_min_dist;
    material = s.material;
    k_shoot_through = s.k_shoot_through;
    trail_time = s.trail_time;
    trail_beg_scale_xy = s.trail_beg_scale_xy;
    trail_end_scale_xy = s.trail_end_scale_xy;
    wm_size = s.wm_size;
    k_monster_coef = s.k_monster_coef;
    flags = s.flags;
    bullet_flags = s.bullet_flags;
    blast_radius_min = s.blast_radius_min;
    blast_radius_max = s.blast_radius_max;
    blast_hit_min = s.blast_hit_min;
    blast_hit_max = s.blast_hit_max;
    blast_up_throw_factor = s.blast_up_throw_factor;
    blast_hit_impulse_factor = s.blast_hit_impulse_factor;
    blast_hit_type = s.blast_hit_type;
    blast_raycast_type = s.blast_raycast_type;
}

bullet_desc& bullet_desc::copy_construct(bullet_desc& dst, const bullet_desc& src) {
    dst.copy_values(src);
    dst.tracer_mesh = src.tracer_mesh;
    dst.tracer_mesh_hud = src.tracer_mesh_hud;
    dst.bullet_particles = src.bullet_particles;
    dst.impact_particles = src.impact_particles;
    dst.trail_mesh = src.trail_mesh;
    return dst;
}

bullet_desc& bullet_desc::assign(bullet_desc& dst, const bullet_desc& src) {
    // Without this return destroy would release the models and names of src itself, and the copy
    // after it would take empty ones.
    if (&dst == &src) return dst;
    dst.destroy();
    return copy_construct(dst, src);
}

void bullet_desc::destroy() {
    trail_mesh.reset();
    impact_particles.release();
    bullet_particles.release();
    tracer_mesh_hud.reset();
    tracer_mesh.reset();
}
