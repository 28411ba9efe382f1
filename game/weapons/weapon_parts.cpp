#include "game/weapons/weapon_parts.h"

#include <cmath>

#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/session_commands.h"
#include "game/weapons/weapon_classes.h"

void shooter::apply_class_params(const uobject_params* params) {
    if (owner) owner->apply_class_params(params);
}

void shooter::save_config(archive_stream& ar) {
    if (owner) owner->save_config(ar);
}

bool shooter::load_state(archive_stream& ar, uint16_t version) {
    return owner && owner->load_state(ar, version);
}

void shooter::save_state(archive_stream& ar) {
    if (owner) owner->save_state(ar);
}

const vec3f* shooter::fire_vector(uint32_t which, bool update) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_vector(which, update);
    return &vectors[which ? 1 : 0];
}

const vec3f& shooter::owner_velocity(vec3f& out) const {
    out = {0.0f, 0.0f, 0.0f};
    if (owner) owner->get_velocity(out);
    return out;
}

const matrix& shooter::fire_transform(uint32_t which) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_transform(which);
    return transforms[single_transform || which == 0 ? 0 : 1];
}

const firing_record* shooter::current_record() const {
    if (const weapon* w = uobject_cast<weapon>(owner)) return w->firing_record_in_use();
    return record;
}

const void* shooter::hud_record() const {
    weapon* w = uobject_cast<weapon>(owner);
    chud_item* v = w ? w->get_visual() : nullptr;
    return v ? v->description : nullptr;
}

// ---- shots ----------------------------------------------------------------------------------------

float rand_bell(uint32_t& state) {
    const auto step = [&state] {
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 0x7FFFu) * 3.0518509e-05f * 2.0f - 1.0f;
    };
    for (;;) {
        const float u = step(), v = step();
        const float s = u * u + v * v;
        if (!(s > 0.6064453125f && s <= 1.0f)) continue;
        const float r = std::sqrt(-2.0f * std::log(s) / s) * u * 0.5f + 0.5f;
        return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
    }
}

namespace {

float clamped(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

vec3f normalised(vec3f v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

} // namespace

bool shooter::one_shot_rule() const {
    if (!params || !params->one_shot_weapon) return false;
    const uobject* holder = owner ? owner->parent.get<uobject>() : nullptr;
    return holder && !uobject_cast<cplayer>(const_cast<uobject*>(holder));
}

float shooter::dispersion_max(bool for_growth) const {
    if (!params) return 0.0f;
    return for_growth && one_shot_rule() ? params->shooting.dispersion_max_npc
                                         : params->shooting.dispersion_max;
}

weapon_bullet_params shooter::bullet_params() const {
    weapon_bullet_params p = params ? params->shooting.bullet : weapon_bullet_params();
    const uobject* holder = owner ? owner->parent.get<uobject>() : nullptr;
    if (const base_npc* npc = holder ? uobject_cast<base_npc>(const_cast<uobject*>(holder)) : nullptr) {
        p.values[0] *= npc->hit_power_coef;
        p.values[1] *= npc->hit_impulse_coef;
    }
    return p;
}

void shooter::fire(const vec3f& start, const vec3f& direction, const vec3f& side, float deviation,
                   const bullet_desc& bullet, const weapon_bullet_params& bp, const weak_ref& initiator,
                   const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first) {
    const vec3f up = normalised(cross(direction, side));
    const vec3f right = normalised(cross(up, direction));
    const float b1 = rand_bell(random), b2 = rand_bell(random), b3 = rand_bell(random),
                b4 = rand_bell(random);
    const float ua = params ? params->up_axis : 0.0f, da = params ? params->down_axis : 0.0f;
    const float ra = params ? params->right_axis : 0.0f, la = params ? params->left_axis : 0.0f;
    const float v = clamped(b1 * ua - b2 * da, -1.0f, 1.0f) * deviation;
    const float h = clamped(b3 * ra - b4 * la, -1.0f, 1.0f) * deviation;
    const vec3f d = direction + up * v + right * h;
    const float l = length(d);
    const vec3f dir = l < 1e-7f ? direction : d * (1.0f / l);
    launch_bullet(start, dir, bullet, bp, initiator, weapon_ref, aiming, tag, first);
}

void shooter::launch_bullet(const vec3f& start, const vec3f& direction, const bullet_desc& bullet,
                            const weapon_bullet_params& bp, const weak_ref& initiator,
                            const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first) {
    if (params) {
        const shooting_params& s = params->shooting;
        const float aim = s.dispersion_aim * (game_survival_mode() ? s.dispersion_aim_surv : 1.0f);
        dispersion = clamped(dispersion + (aiming ? s.dispersion_inc * aim : s.dispersion_inc),
                             s.dispersion_min, dispersion_max(true));
    }
    last_direction = direction;
    last_start = start;
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* from = initiator.get<uobject>();
    const bool not_player = from != player;
    if (g_level) g_level->bullets.fire(start, direction, bp, bullet, initiator, weapon_ref, tag, not_player);
    if (first) notify_shot(weapon_ref, initiator);
}

void shooter::notify_shot(const weak_ref& weapon_ref, const weak_ref& initiator) {
    ++notified_shots;
    base_npc* npc = uobject_cast<base_npc>(initiator.get<uobject>());
    if (!npc) return;
    npc->on_weapon_fired(uobject_cast<weapon>(weapon_ref.get<uobject>()), 0);
}

void shooter::update(uint32_t dt_ms) {
    if (!params) return;
    const shooting_params& s = params->shooting;
    dispersion =
        clamped(dispersion - s.dispersion_dec * float(dt_ms) * 0.001f, s.dispersion_min, s.dispersion_max);
}
