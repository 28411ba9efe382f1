#include "game/world/impact_effects.h"

#include "core/console/cmd_base.h"
#include <cmath>

#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "physics/world/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"

namespace {

uint8_t g_log_impacts = 0;
cmd_on_off log_impacts_var("ph_log_impacts", &g_log_impacts);

const char* material_name(const game_mtl_library& lib, uint16_t index) {
    const game_mtl* m = lib.material_at(index);
    const char* n = m ? m->name.c_str() : nullptr;
    return n && *n ? n : "?";
}

// The contact's frame: Y along the normal, turned to point upward (a contact's normal may point
// either way between the two bodies), X and Z any pair square to it.
matrix_43T impact_pose(const vec3f& at, const vec3f& normal) {
    vec3f y = normal;
    const float len = std::sqrt(y.x * y.x + y.y * y.y + y.z * y.z);
    y = len > 1e-6f ? vec3f{y.x / len, y.y / len, y.z / len} : vec3f{0, 1, 0};
    if (y.y < 0.0f) y = vec3f{-y.x, -y.y, -y.z};
    const vec3f up = std::fabs(y.y) > 0.99999f ? vec3f{1, 0, 0} : vec3f{0, 1, 0};
    vec3f x{up.y * y.z - up.z * y.y, up.z * y.x - up.x * y.z, up.x * y.y - up.y * y.x};
    const float lx = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
    x = vec3f{x.x / lx, x.y / lx, x.z / lx};
    const vec3f z{x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
    matrix_43T m;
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
    const game_mtl_pair* pair = materials_->pair(material_second, material_first);
    const char* sound = pair ? pair->effect.sound.name.c_str() : nullptr;
    if (!sound) sound = "";
    bool requested = false;
    if (*sound) {
        sound_manager* sounds = sounds_ ? sounds_ : g_sound;
        if (sounds) {
            // A one-shot at the contact: the handle lets go at once and the sound plays out (it
            // has no owner whose going would stop it).
            sound_ref r;
            r.assign_from(pair->effect.sound);
            sound_params p;
            p.flags = sound_params::flag_position | sound_params::flag_game_clock;
            p.position = position;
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
    random_ = random_ * 214013u + 2531011u;
    const str_shared& name =
        pair->effect.particles[((random_ >> 16) & 0x7FFFu) % pair->effect.particle_count];
    if (name.empty()) return;
    const matrix_43T pose = impact_pose(position, normal);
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
