#include "game/world/impact_effects.h"

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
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
    (void)normal;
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
}
