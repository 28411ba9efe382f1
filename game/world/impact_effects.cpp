/*
 * Turns one contact between two materials into a sound request and a particle effect. on_impact
 * first drops contacts out of reach of the view, then looks up the pair record, which feeds two
 * independent halves: a pair without a sound, or one too faint to request, can still start
 * particles. The particle half stands its effect in a frame that impact_pose builds from the
 * contact normal with normal_basis. The logging switch is shared by all instances, while the
 * counters and the random state belong to each one.
 */
#include "game/world/impact_effects.h"

#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include <cmath>

#include "engine/shell/cengine.h"

#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "physics/world/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"

extern console_var<float> ph_ce_sound_distance;
extern console_var<float> ph_ce_sound_minvelocity;
extern console_var<float> ph_ce_sound_maxvelocity;

namespace {

uint8_t g_log_impacts = 0;
cmd_on_off log_impacts_var("ph_log_impacts", &g_log_impacts);

// An unknown material and an unnamed one both read as "?", so the log lines get a printable
// string.
const char* material_name(const game_mtl_library& lib, uint16_t index) {
    const game_mtl* m = lib.material_at(index);
    const char* n = m ? m->name.c_str() : nullptr;
    return n && *n ? n : "?";
}

// The contact's frame: Y along the unit normal, turned to point upward (a contact's normal may
// point either way between the two bodies, and the effects burst along their Y), X and Z the
// normal's basis (t2, and -t1 so that the frame stays right-handed).
matrix_43T impact_pose(const vec3f& at, const vec3f& unit_normal) {
    vec3f y = unit_normal;
    if (y.y < 0.0f) y = vec3f{-y.x, -y.y, -y.z};
    vec3f t1, t2;
    normal_basis(y, t1, t2);
    const vec3f x = t2;
    const vec3f z{-t1.x, -t1.y, -t1.z};
    matrix_43T m;
    // The axes fill the columns and the position the fourth one. A normal of (0, 1, 0) gives t1 =
    // (0, 0, -1) and t2 = (1, 0, 0), so the rotation is the identity.
    const vec3f axes[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        m.m[0][k] = axes[k].x;
        m.m[1][k] = axes[k].y;
        m.m[2][k] = axes[k].z;
    }
    m.m[0][3] = at.x;
    m.m[1][3] = at.y;
    m.m[2][3] = at.z;
    return m;
}

} // namespace

void normal_basis(const vec3f& n, vec3f& t1, vec3f& t2) {
    // Leaving out the smaller of x and y keeps the divisor well away from 0: for a unit normal the
    // squares that remain sum to at least one half. This holds for (0, 0, 1) too, where the first
    // branch divides by 1.
    if (std::fabs(n.x) >= std::fabs(n.y)) {
        const float l = std::sqrt(n.x * n.x + n.z * n.z);
        t1 = vec3f{-n.z / l, 0.0f, n.x / l};
    } else {
        const float l = std::sqrt(n.y * n.y + n.z * n.z);
        t1 = vec3f{0.0f, n.z / l, -n.y / l};
    }
    t2 = vec3f{n.z * t1.y - n.y * t1.z, n.x * t1.z - n.z * t1.x, n.y * t1.x - n.x * t1.y};
}

float contact_volume(float distance2, float speed) {
    // The squared distance over the distance itself: the fade reaches 0 at its square root.
    const float fade = 1.0f - distance2 / ph_ce_sound_distance.get();
    // The divisor is the maximum itself, not the span between the two speeds. With a minimum of 2
    // and a maximum of 10, a speed of 7 gives 0.5 and full loudness comes at 12.
    const float loud = (speed - ph_ce_sound_minvelocity.get()) / ph_ce_sound_maxvelocity.get();
    float v = fade * loud;
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    return v;
}

bool impact_effects::logging() {
    return g_log_impacts != 0;
}

void impact_effects::set_logging(bool on) {
    g_log_impacts = on ? 1 : 0;
}

void impact_effects::log_hit(const char* target, const hit_desc& hit, uint16_t material_second,
                             uint16_t material_first, const game_mtl_library& materials) {
    if (!g_log_impacts) return;
    log_printf("* [physics] impact hit: [%s] (%s) struck by (%s), power %.3f, impulse %.1f, type %u",
               target && *target ? target : "?", material_name(materials, material_second),
               material_name(materials, material_first), double(hit.power), double(hit.impulse),
               unsigned(hit.type));
}

void impact_effects::on_impact(float speed, uint16_t material_second, uint16_t material_first,
                               const vec3f& position, const vec3f& normal) {
    if (!materials_) return;
    const vec3f view = view_ ? *view_ : g_engine.view.position;
    const vec3f d{position.x - view.x, position.y - view.y, position.z - view.z};
    const float distance2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const float reach = ph_ce_sound_distance.get();
    // Written as a negated "less than" so that a NaN distance is dropped as well.
    if (!(distance2 < reach * reach)) return;
    const game_mtl_pair* pair = materials_->pair(material_second, material_first);
    const char* sound = pair ? pair->effect.sound.name.c_str() : nullptr;
    if (!sound) sound = "";
    bool requested = false;
    const float volume = contact_volume(distance2, speed);
    // The volume reaches 0 long before the reach does: with a distance setting of 25 it is 0 from
    // 5 units on, while contacts up to 25 units away still go on to the particles.
    if (*sound && volume >= 0.001f) {
        sound_manager* sounds = sounds_ ? sounds_ : g_sound;
        if (sounds) {
            // A one-shot at the contact: the handle lets go at once and the sound plays out (it
            // has no owner whose going would stop it).
            sound_ref r;
            r.assign_from(pair->effect.sound);
            sound_params p;
            p.flags = sound_params::flag_position | sound_params::flag_game_clock;
            p.position = position;
            p.volume = volume;
            requested = true;
            ++requests_;
            sounds->play(r, p);
        }
    }
    if (g_log_impacts)
        log_printf("* [physics] impact: %s against %s, speed %.2f at (%.2f %.2f %.2f), sound [%s]%s",
                   material_name(*materials_, material_second), material_name(*materials_, material_first),
                   double(speed), double(position.x), double(position.y), double(position.z), sound,
                   requested ? " requested" : "");
    if (!pair || pair->effect.particle_count == 0) return;
    // A normal of no length has no frame to stand the effect in.
    const float normal_length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (!(normal_length > 1e-6f)) return;
    const vec3f unit_normal{normal.x / normal_length, normal.y / normal_length, normal.z / normal_length};
    // One step of a linear congruential generator, wrapping at 32 bits, of which 15 high bits are
    // used. From the initial 1 the state becomes 2745024 and the draw 41, so a pair with three
    // effects starts index 2. The count was checked above, so the modulo cannot divide by 0.
    random_ = random_ * 214013u + 2531011u;
    const str_shared& name =
        pair->effect.particles[((random_ >> 16) & 0x7FFFu) % pair->effect.particle_count];
    if (name.empty()) return;
    const matrix_43T pose = impact_pose(position, unit_normal);
    bool queued = false;
    if (particles_) {
        queued = particles_->spawn_impact_particles(pose, name);
    } else if (g_level) {
        // White: the effect's own colours, untinted.
        queued = g_level->spawn_particles(pose, vec3f{0, 0, 0}, name, weak_ref(), str_shared(), 0xFFFFFFFFu);
    } else {
        return;
    }
    if (queued) ++spawns_;
    if (g_log_impacts)
        log_printf("* [physics] impact: particles [%s] %s at (%.2f %.2f %.2f)", name.c_str(),
                   queued ? "started" : "dropped (missing or out of view)", double(position.x),
                   double(position.y), double(position.z));
}
