/*
 * Carries a weapon's shots from the aimed direction to the bullets and shows them as light, flame,
 * smoke and shells. A shot draws four bell-shaped random values, bends the direction by them
 * within the deviation and hands the bullets to the level, which also widens the dispersion;
 * update narrows it again over time. The flash and the flame are started per shot and then follow
 * the muzzle in update, fading or moving with it. Muzzle position and axes come from the owner
 * when it is a weapon, and from the shooter's own fields otherwise. Much of the code depends on
 * params and does little or nothing without them.
 */
#include "game/weapons/weapon_parts.h"

#include <array>
#include <xmmintrin.h>
#include <cmath>

#include "core/console/console_var.h"
#include "core/log/log.h"

#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/session_commands.h"
#include "game/session/color_anim.h"
#include "game/entity/placement/attach_point.h"
#include "game/weapons/weapon_classes.h"
#include "game/items/ui_model_preview.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "engine/shell/visual_record.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"
#include "urender/scene/lighting/light_desc.h"

void shooter::apply_class_params(const uobject_params* params) {
    if (owner) owner->apply_class_params(params);
}

void shooter::save_config(archive_stream& ar) {
    if (owner) owner->save_config(ar);
}

bool shooter::load_state(archive_stream& ar, uint16_t version) {
    // Without an owner the load reports failure, whereas the other forwarding calls just do
    // nothing.
    return owner && owner->load_state(ar, version);
}

void shooter::save_state(archive_stream& ar) {
    if (owner) owner->save_state(ar);
}

// Index 0 is the muzzle position and any other index the fire direction. The update request
// matters only to a weapon; the shooter's own vectors are returned as they stand.
const vec3f* shooter::fire_vector(uint32_t which, bool update) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_vector(which, update);
    return &vectors[which ? 1 : 0];
}

const vec3f& shooter::owner_velocity(vec3f& out) const {
    // Zeroed first, so a shooter without an owner reports no movement. The result is the caller's
    // own variable, which must outlive the use of the returned reference.
    out = {0.0f, 0.0f, 0.0f};
    if (owner) owner->get_velocity(out);
    return out;
}

const matrix& shooter::fire_transform(uint32_t which) {
    if (weapon* w = uobject_cast<weapon>(owner)) return w->fire_transform(which);
    // A shooter with a single transform answers every index with the first one, so shells leave by
    // the muzzle's transform.
    return transforms[single_transform || which == 0 ? 0 : 1];
}

// The ids are looked up in this skeleton and mean nothing for another one, so a changed model
// needs a new call. 0xFFFF stands for no bone, also when params are not set.
void shooter::bind_bones(const skeleton_instance* skeleton) {
    bones_of = skeleton;
    fire_bone_id = skeleton && params ? attach_point_id(skeleton, params->fire_bone) : uint16_t(0xFFFF);
    shell_bone_id = skeleton && params ? attach_point_id(skeleton, params->shell_bone) : uint16_t(0xFFFF);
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

namespace {

// The state's step and its value in [-1, 1] (bits 16 to 30 over 32767).
constexpr uint32_t bell_mul = 214013u, bell_add = 2531011u;

inline float bell_unit(uint32_t x) {
    // The 15 bits run from 0 to 32767, which map to -1 and 1; 16384 lands just above 0.
    return float((x >> 16) & 0x7FFFu) * 3.0518509e-05f * 2.0f - 1.0f;
}

} // namespace

namespace {

// The generator k + 1 steps on from a state x is x * mul + add with these (mod 2^32).
struct bell_jump_t {
    uint32_t mul, add;
};
template <size_t N> constexpr std::array<bell_jump_t, N> make_bell_jumps() {
    std::array<bell_jump_t, N> j{};
    uint32_t m = bell_mul, a = bell_add;
    for (auto& e : j) {
        // Entry k holds the multiplier and addend of k + 1 steps joined into one. Entry 0 is the
        // plain step; entry 1 is mul * mul and add * mul + add. Unsigned overflow wraps, which is
        // exactly the arithmetic modulo 2^32 the generator needs.
        e = {m, a};
        a = a * bell_mul + bell_add;
        m = m * bell_mul;
    }
    return j;
}
// Four pairs need eight steps, so a larger batch in bell_pair needs a longer table.
constexpr std::array<bell_jump_t, 8> bell_jump = make_bell_jumps<8>();
// A run of draws tries this many pairs at once: about a third fall inside the ring.
constexpr int bell_run_pairs = 16;
constexpr std::array<bell_jump_t, 2 * bell_run_pairs> bell_run_jump = make_bell_jumps<2 * bell_run_pairs>();

// The next pair inside the ring: its first value and its s.
inline void bell_pair(uint32_t& state, float& u_out, float& s_out) {
    // Two thirds of the pairs fall outside the ring, so the pairs are tried four at a time without a
    // branch between them and the first one inside is taken: the same draws in the same order as one
    // pair at a time, without a mispredicted jump per rejected pair.
    // The eight steps of a batch are taken from its start each by one multiply and add (the
    // generator's jump ahead), not one after another: they no longer wait on each other.
    constexpr int batch = 4;
    uint32_t x = state;
    for (;;) {
        float u[batch], s[batch];
        uint32_t step[2 * batch];
        for (int k = 0; k < 2 * batch; ++k)
            step[k] = x * bell_jump[k].mul + bell_jump[k].add;
        unsigned inside = 0;
        for (int i = 0; i < batch; ++i) {
            u[i] = bell_unit(step[2 * i]);
            const float v = bell_unit(step[2 * i + 1]);
            s[i] = u[i] * u[i] + v * v;
            // Bit i is set when pair i lies inside the ring. The plain & evaluates both tests
            // without a jump.
            inside |= (unsigned(s[i] > 0.6064453125f) & unsigned(s[i] <= 1.0f)) << i;
        }
        // If the whole batch is rejected, the next one goes on from its last value, so no draw is
        // skipped or repeated.
        x = step[2 * batch - 1];
        if (!inside) continue;
        const int i = __builtin_ctz(inside);
        // The state stops at the second value of the pair taken, not at the end of the batch. If
        // pair 1 is the first inside, the state has moved four draws, and pairs 2 and 3 are made
        // again by the next call.
        state = step[2 * i + 1];
        u_out = u[i];
        s_out = s[i];
        return;
    }
}

// The polar method for a normal value, moved to a centre of 0.5. The ring's lower edge limits the
// spread: with s near 0.6065 and u near 0.779 the root is about 1.284 and the result just over 1,
// which the clamp trims. At s = 1 the logarithm is 0 and the result 0.5.
inline float bell_value(float u, float s) {
    const float r = std::sqrt(-2.0f * std::log(s) / s) * u * 0.5f + 0.5f;
    return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

} // namespace

// Advances the state by two steps for each pair tried, so the number of draws used varies from
// call to call.
float rand_bell(uint32_t& state) {
    float u, s;
    bell_pair(state, u, s);
    return bell_value(u, s);
}

void rand_bells(uint32_t& state, float* out, uint32_t count) {
    // The pairs a run needs are the generator's next pairs in order, so a batch of them is made
    // from the batch's start at once and every pair inside the ring is taken from it in turn: the
    // same draws as one at a time, without a wait or a mispredicted jump per rejected pair. The
    // logarithms and roots come after, one after another without waiting on each other.
    constexpr uint32_t run = 8;
    // Must stay a multiple of four for the vector loop below, and at most 32 because inside holds
    // one bit per pair.
    constexpr int pairs = bell_run_pairs;
    uint32_t x = state;
    uint32_t done = 0;
    float u[run], s[run];
    uint32_t n = 0;
    // A count of 0 leaves both the output and the state untouched. Accepted pairs are gathered
    // across batches, so n need not be 0 when a new batch starts.
    while (done < count) {
        // A pair's two values, made apart so that each row is one stride of lanes.
        alignas(16) uint32_t su[pairs], sv[pairs];
        // _mm_load_ps requires 16-byte alignment, so bs can't lose it.
        alignas(16) float bu[pairs], bs[pairs];
        for (int i = 0; i < pairs; ++i) {
            su[i] = x * bell_run_jump[size_t(2 * i)].mul + bell_run_jump[size_t(2 * i)].add;
            sv[i] = x * bell_run_jump[size_t(2 * i + 1)].mul + bell_run_jump[size_t(2 * i + 1)].add;
        }
        for (int i = 0; i < pairs; ++i) {
            // The same formula as bell_unit; it has to stay the same, or the two ways of drawing
            // would give different values. The 15 bits fit a signed integer, so the cast changes
            // nothing.
            const float a = float(int32_t((su[i] >> 16) & 0x7FFFu)) * 3.0518509e-05f * 2.0f - 1.0f;
            const float b = float(int32_t((sv[i] >> 16) & 0x7FFFu)) * 3.0518509e-05f * 2.0f - 1.0f;
            bu[i] = a;
            bs[i] = a * a + b * b;
        }
        uint32_t inside = 0;
        const __m128 low = _mm_set1_ps(0.6064453125f), one = _mm_set1_ps(1.0f);
        for (int i = 0; i < pairs; i += 4) {
            const __m128 v = _mm_load_ps(bs + i);
            const __m128 in = _mm_and_ps(_mm_cmpgt_ps(v, low), _mm_cmple_ps(v, one));
            inside |= uint32_t(_mm_movemask_ps(in)) << i;
        }
        x = sv[pairs - 1];
        while (inside) {
            const int i = __builtin_ctz(inside);
            // Clears the lowest set bit, so the pairs are taken in the order they were drawn:
            // 0b10110 gives pairs 1, 2 and 4.
            inside &= inside - 1;
            u[n] = bu[i];
            s[n] = bs[i];
            // A group is worked out when eight pairs are gathered or when those at hand complete
            // the count, so a request for 4 doesn't wait for a full group.
            if (++n == run || done + n == count) {
                for (uint32_t j = 0; j < n; ++j)
                    out[done + j] = bell_value(u[j], s[j]);
                done += n;
                n = 0;
                if (done == count) {
                    // Pairs left over in the batch are given back by stopping the state at the
                    // last pair used. It ends where the same number of rand_bell calls would have
                    // left it.
                    state = sv[i];
                    return;
                }
            }
        }
    }
}

namespace {

float clamped(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

vec3f normalised(vec3f v) {
    const float l = length(v);
    // A zero vector is returned as it is instead of being divided by its length.
    return l > 0.0f ? v * (1.0f / l) : v;
}

} // namespace

// Applies only to a weapon flagged for it whose holder exists and isn't the player; a weapon
// without a holder doesn't count.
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
    // A copy, so that the holder's factors scale this shot alone and not the shared parameters.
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
    vec3f up, right;
    aim_axes(direction, side, up, right);
    float b[4];
    // Advances the shooter's own random state, so the order of shots decides which values each one
    // gets.
    rand_bells(random, b, 4);
    fire_drawn(start, direction, up, right, b, deviation, bullet, bp, initiator, weapon_ref, aiming, tag,
               first);
}

void shooter::aim_axes(const vec3f& direction, const vec3f& side, vec3f& up, vec3f& right) {
    // Both axes are perpendicular to the direction. If side is parallel to it, the cross product
    // is zero, both axes become zero and the shot flies straight whatever the deviation.
    up = normalised(cross(direction, side));
    right = normalised(cross(up, direction));
}

void shooter::fire_drawn(const vec3f& start, const vec3f& direction, const vec3f& up, const vec3f& right,
                         const float* b, float deviation, const bullet_desc& bullet,
                         const weapon_bullet_params& bp, const weak_ref& initiator,
                         const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first) {
    const vec3f dir = aim_drawn(direction, up, right, b, deviation);
    launch_bullet(start, dir, bullet, bp, initiator, weapon_ref, aiming, tag, first);
}

vec3f shooter::aim_drawn(const vec3f& direction, const vec3f& up, const vec3f& right, const float* b,
                         float deviation) const {
    const float b1 = b[0], b2 = b[1], b3 = b[2], b4 = b[3];
    const float ua = params ? params->up_axis : 0.0f, da = params ? params->down_axis : 0.0f;
    const float ra = params ? params->right_axis : 0.0f, la = params ? params->left_axis : 0.0f;
    // Two draws in [0, 1] pull against each other, so equal axes centre the spread on the
    // direction. With both axes 1, draws of 0.75 and 0.25 give 0.5, and a deviation of 0.1 then
    // moves the aim 0.05 along up. The clamp keeps large axis values from exceeding the deviation.
    const float v = clamped(b1 * ua - b2 * da, -1.0f, 1.0f) * deviation;
    const float h = clamped(b3 * ra - b4 * la, -1.0f, 1.0f) * deviation;
    const vec3f d = direction + up * v + right * h;
    const float l = length(d);
    // Opposing offsets could cancel the direction almost completely; the undisturbed direction
    // then replaces a division by nearly zero.
    return l < 1e-7f ? direction : d * (1.0f / l);
}

void shooter::launch_bullet(const vec3f& start, const vec3f& direction, const bullet_desc& bullet,
                            const weapon_bullet_params& bp, const weak_ref& initiator,
                            const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first) {
    launch_bullets(&start, &direction, 1, bullet, bp, initiator, weapon_ref, aiming, tag, first);
}

void shooter::launch_bullets(const vec3f* starts, const vec3f* directions, uint32_t count,
                             const bullet_desc& bullet, const weapon_bullet_params& bp,
                             const weak_ref& initiator, const weak_ref& weapon_ref, bool aiming, int32_t tag,
                             bool first) {
    // Also protects the count - 1 indexing further down.
    if (count == 0) return;
    if (params) {
        const shooting_params& s = params->shooting;
        const float aim = s.dispersion_aim * (game_survival_mode() ? s.dispersion_aim_surv : 1.0f);
        // Each bullet adds one increment, scaled by the aim factor while aiming. From 1.0 with an
        // increment of 0.5 and a maximum of 1.8, three bullets give 1.5, 1.8 and 1.8. The
        // directions were fixed by the caller, so the growth can affect later shots but not these.
        const float inc = aiming ? s.dispersion_inc * aim : s.dispersion_inc;
        const float hi = dispersion_max(true);
        for (uint32_t i = 0; i < count; ++i)
            dispersion = clamped(dispersion + inc, s.dispersion_min, hi);
    }
    // The last bullet of the call is remembered, and start_shot_particles places its effect from
    // it.
    last_direction = directions[count - 1];
    last_start = starts[count - 1];
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* from = initiator.get<uobject>();
    const bool not_player = from != player;
    if (g_level)
        g_level->bullets.fire(starts, directions, count, bp, bullet, initiator, weapon_ref, tag, not_player);
    // A shot launched through several calls can be reported once by marking just one of them as
    // first.
    if (first) notify_shot(weapon_ref, initiator);
}

void shooter::notify_shot(const weak_ref& weapon_ref, const weak_ref& initiator) {
    // Counted for every notification, including those whose initiator isn't an NPC.
    ++notified_shots;
    base_npc* npc = uobject_cast<base_npc>(initiator.get<uobject>());
    if (!npc) return;
    npc->on_weapon_fired(uobject_cast<weapon>(weapon_ref.get<uobject>()), 0);
}

void shooter::update(uint32_t dt_ms) {
    // Light and particles are updated before the params test, so a running effect still goes on
    // without params.
    update_shot_light(dt_ms);
    update_particles();
    if (!params) return;
    const shooting_params& s = params->shooting;
    // The decrease is per second: a rate of 2 over 50 ms takes off 0.1, and the result doesn't
    // fall below the minimum.
    dispersion =
        clamped(dispersion - s.dispersion_dec * float(dt_ms) * 0.001f, s.dispersion_min, s.dispersion_max);
}

// ---- the muzzle flash -----------------------------------------------------------------------------

namespace {

// The first name that isn't empty wins: the item's first-person one (kind + 1), the class's
// first-person one, the item's plain one, the class's plain one. The first two count only for the
// first-person view. A reference is returned, so the empty name has to be static.
const str_shared& effect_name(const shooter& s, uint8_t item_kind, const str_shared& own,
                              const str_shared& own_hud, bool hud) {
    static const str_shared none;
    const weapon* w = uobject_cast<weapon>(s.owner);
    const str_shared& item_hud = w && hud ? w->item_effect_name(uint8_t(item_kind + 1)) : none;
    if (!item_hud.empty()) return item_hud;
    if (hud && !own_hud.empty()) return own_hud;
    const str_shared& item = w ? w->item_effect_name(item_kind) : none;
    return !item.empty() ? item : own;
}

} // namespace

const str_shared& shooter::flame_in_use(bool hud) const {
    if (!flame_override.empty()) return flame_override;
    // Reads params without a test, so callers check them first; smoke_in_use needs the same.
    return effect_name(*this, 1, params->particles.flame, params->particles.flame_hud, hud);
}

const str_shared& shooter::smoke_in_use(bool hud) const {
    if (!smoke_override.empty()) return smoke_override;
    return effect_name(*this, 3, params->particles.smoke, params->particles.smoke_hud, hud);
}

const shot_light_params& shooter::light_in_use() const {
    const weapon* w = uobject_cast<weapon>(owner);
    return w ? w->shot_light_in_use(params->light) : params->light;
}

float shooter::shot_light_lifetime() const {
    if (!params) return 0.001f;
    // The flash ends 34 ms before its colour animation does: a period of 534 ms gives 0.5 s.
    if (light_anim) return (float(light_anim->period()) - 34.0f) * 0.001f;
    const shot_light_params& lp = light_in_use();
    // The lower limit of a millisecond keeps the division by the lifetime in update_shot_light
    // away from zero.
    return lp.time > 0.001f ? lp.time : 0.001f;
}

float shooter::shot_light_lifetime_for(const shot_light_params& lp) const {
    // An existing light keeps the animation it was made with, so its own lifetime is asked. Before
    // the first flash light_anim isn't set yet, and the animation has to be looked up from the
    // given parameters.
    if (light) return shot_light_lifetime();
    const color_anim* a = lp.color_anim.empty() ? nullptr : g_color_anims.find(lp.color_anim);
    if (a) return (float(a->period()) - 34.0f) * 0.001f;
    return lp.time > 0.001f ? lp.time : 0.001f;
}

namespace {

// A uniform draw of the engine's step in [-spread, spread] around value.
float jittered(float value, float spread) {
    return float(engine_random_step()) * (1.0f / 32767.0f) * 2.0f * spread - spread + value;
}

} // namespace

void shooter::start_shot_light() {
    if (!params) return;
    const shot_light_params& lp = light_in_use();
    // Two shots in one frame make one flash.
    if (light_frame == g_engine.frame && light) return;
    // A flash with nothing to show needs no light: one that exists goes out.
    const float life = shot_light_lifetime_for(lp);
    const float v = lp.var_color;
    vec4f c;
    // The draws are taken in the order z, y, x and then range, before the flash can be called off.
    // Reordering them would change which value each gets from the engine's shared sequence.
    c.z = jittered(lp.color.z, v);
    c.y = jittered(lp.color.y, v);
    c.x = jittered(lp.color.x, v);
    const float range = jittered(lp.range, lp.var_range);
    if (std::fabs(life) < 1e-7f || std::fabs(range) < 1e-7f) {
        // A time that isn't positive keeps update_shot_light from touching the light again.
        light_time_left = -1.0f;
        stop_shot_light();
        return;
    }
    if (!light) {
        // Made at the first visible flash and used again for later ones. light_hold adopts the
        // reference that comes with the new light, while light is the pointer used to reach it.
        light = g_render ? g_render->create_light() : render_light::create();
        if (!light) return;
        light_hold = ref_ptr<ref_counted>::adopt(light);
        light_anim = lp.color_anim.empty() ? nullptr : g_color_anims.find(lp.color_anim);
        light_params& d = light->params;
        d.animation = light_anim;
        d.animation_start = 0;
        d.flags = (d.flags & ~light_flag_type_mask) | (lp.type & light_flag_type_mask) | light_flag_mul_by_ao;
        d.cone_angle = lp.cone;
        d.texture = lp.projection;
    }
    light_frame = g_engine.frame;
    // Needs light_anim to be set already, because the animation's period replaces the configured
    // time.
    light_time_left = shot_light_lifetime();
    light_color = {c.x * lp.color.w, c.y * lp.color.w, c.z * lp.color.w, lp.color.w};
    light_range = range;
    light->begin_edit();
    light->set_enabled(true);
    // Shown at once: the first placement is this frame's.
    const float left = light_time_left;
    light_time_left += 1e-6f;
    // A step of 0 ms only places and colours the light. The tiny addition before it is undone
    // afterwards, so the flash keeps its full lifetime.
    update_shot_light(0);
    light_time_left = left;
}

void shooter::update_shot_light(uint32_t dt_ms) {
    if (!(light_time_left > 0.0f) || !light) return;
    light_time_left -= float(dt_ms) * 0.001f;
    if (light_time_left <= 0.0f) {
        stop_shot_light();
        return;
    }
    // Falls from 1 to 0 over the flash and drives position, colour and range together. With 0.05 s
    // left of 0.2 s it is 0.25: the light sits 0.25 behind the muzzle and has a quarter of its
    // colour and range.
    const float k = light_time_left / shot_light_lifetime();
    const vec3f p = *fire_vector(0, true);
    const vec3f d = *fire_vector(1, true);
    light_params& lp = light->params;
    light->begin_edit();
    lp.position = p + d * (k - 0.5f);
    lp.direction = d;
    vec3f perp;
    // Builds a unit vector perpendicular to d from z and the larger of x and y. Taking the larger
    // one keeps the length from being tiny when d lies along x or y; (1, 0, 0) gives (0, 0, 1). A
    // zero length falls back to the x axis.
    if (std::fabs(d.x) >= std::fabs(d.y)) {
        const float l = std::sqrt(d.x * d.x + d.z * d.z);
        perp = l > 0.0f ? vec3f{-d.z / l, 0.0f, d.x / l} : vec3f{1.0f, 0.0f, 0.0f};
    } else {
        const float l = std::sqrt(d.y * d.y + d.z * d.z);
        perp = l > 0.0f ? vec3f{0.0f, d.z / l, -d.y / l} : vec3f{1.0f, 0.0f, 0.0f};
    }
    lp.second_axis = cross(perp, d);
    lp.shadow_clarity = 0.1f;
    lp.colour = {light_color.x * k, light_color.y * k, light_color.z * k, light_color.w * k};
    lp.set_range(light_range * k);
}

// The light goes dark but the object stays for the next flash; shot_light_off is what lets it go.
void shooter::stop_shot_light() {
    if (!light) return;
    light->params.animation = nullptr;
    light->params.animation_start = 0;
    light->set_enabled(false);
}

void shooter::shot_light_off() {
    // The light is switched off while it can still be reached, then the pointer is cleared along
    // with the reference that holds it.
    stop_shot_light();
    light_time_left = -1e-7f;
    light = nullptr;
    light_hold = nullptr;
}

// ---- the muzzle flame -----------------------------------------------------------------------------

namespace {

vec3f translation_of(const matrix& m) {
    return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
}

} // namespace

shooter::~shooter() = default;

weapon_hud_item* shooter::first_person_counterpart() const {
    weapon* w = uobject_cast<weapon>(owner);
    return w ? w->first_person_model() : nullptr;
}

extern console_var<int32_t> hud_anim_debug;

void shooter::start_particles() {
    // The params test has to come first, as flame_in_use reads them.
    if (!params || flame_in_use(false).empty()) return;
    const vec3f at = *fire_vector(0, true);
    // No flame is started unless a sphere of radius 5 around the muzzle is in view.
    if (!g_engine.view.sees_sphere(vec4f{at.x, at.y, at.z, 5.0f})) return;
    // With a first-person model the flame belongs to that model, and the world effect below isn't
    // started.
    if (weapon_hud_item* hud = first_person_counterpart()) {
        hud->start_muzzle_effect(flame_in_use(true));
        if (hud_anim_debug.get()) {
            // Where the flame sits, in the view's axes: the model's muzzle, not the eye.
            const view_state& v = g_engine.view;
            const vec3f d = translation_of(hud->fire_matrix) - v.position;
            log_printf("* [weapon] %s: muzzle flame \"%s\" %s on the first-person model at %.2f %.2f %.2f",
                       owner && owner->name.c_str() ? owner->name.c_str() : "", flame_in_use(true).c_str(),
                       hud->muzzle_effect ? "started" : "missing", dot(d, v.right), dot(d, v.normal),
                       dot(d, v.direction));
        }
        return;
    }
    const str_shared& name = flame_in_use(false);
    const bool same = particles && particles->name() == name;
    // An endless effect that is still burning is left alone, so rapid fire doesn't restart it at
    // every shot.
    if (same && particles->lifetime() == 0xFFFFFFFFu && particles->is_alive()) return;
    if (!same) {
        ref_ptr<particle_effect> made =
            g_render ? g_render->create_particles(name) : ref_ptr<particle_effect>();
        // The old effect is stopped only once the new one exists, so a failed creation leaves it
        // as it was.
        if (!made) return;
        if (particles) particles->stop(0);
        particles = static_cast<ref_ptr<particle_effect>&&>(made);
    }
    // Rotation comes from the fire transform, but the position is replaced by the muzzle point, as
    // update_particles does later.
    matrix m = fire_transform(0);
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    // The flame follows the muzzle: the transform is kept for the draw.
    particle_transform = m;
    if (particles->is_alive())
        particles->restart(m);
    else
        particles->start(m, vec3f{0.0f, 0.0f, 0.0f}, false);
}

void shooter::update_particles() {
    if (weapon_hud_item* hud = first_person_counterpart()) hud->update_muzzle_effect();
    // An effect that has burnt out isn't moved, and particle_transform keeps its last value.
    if (!particles || !particles->is_alive()) return;
    const vec3f at = *fire_vector(0, true);
    matrix m = fire_transform(0);
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    particle_transform = m;
    particles->set_emitter(m, vec3f{1.0f, 1.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f}, true);
}

void weapon::get_visuals(void* record) {
    inventory_item::get_visuals(record);
    // A finished flame hands over nothing to draw.
    render_resource* drawn =
        shoot.particles && shoot.particles->is_alive() ? shoot.particles->drawn() : nullptr;
    // The kept transform lives as long as the weapon, past the next frame's batches.
    if (drawn) static_cast<::visual_record*>(record)->push(&shoot.particle_transform, drawn);
}

void shooter::stop_particles() {
    // Both the world flame and the first-person one are stopped, whichever was started.
    if (particles) particles->stop(0);
    if (weapon_hud_item* hud = first_person_counterpart()) hud->stop_muzzle_effect();
}

// ---- one-off effects --------------------------------------------------------------------------------

void shooter::spawn_effect(const str_shared& name, const matrix& rotation, const vec3f& position,
                           const vec3f& velocity) {
    // An empty name means that no effect is configured, which is a normal case.
    if (name.empty() || !g_level) return;
    matrix at = rotation;
    at.m[3][0] = position.x;
    at.m[3][1] = position.y;
    at.m[3][2] = position.z;
    g_level->spawn_particles(at, velocity, name);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: effect \"%s\" at %.2f %.2f %.2f",
                   owner && owner->name.c_str() ? owner->name.c_str() : "", name.c_str(), double(position.x),
                   double(position.y), double(position.z));
}

void shooter::start_smoke(bool hud) {
    if (!params) return;
    vec3f v;
    // v is filled by owner_velocity and passed on by reference, so the smoke moves with the owner.
    spawn_effect(smoke_in_use(hud), fire_transform(0), *fire_vector(0, true), owner_velocity(v));
}

void shooter::start_shot_particles() {
    if (!params) return;
    // Uses the start and direction stored by launch_bullets, so it belongs after the launch;
    // earlier it would show the previous shot. The direction is passed as the effect's velocity.
    spawn_effect(params->particles.shot, fire_transform(0), last_start, last_direction);
}

void shooter::eject_shell(const vec3f& at) {
    if (!params || !params->shell_drop) return;
    // Shells fall unseen beyond their distance from the view.
    const vec3f d = at - g_engine.view.position;
    // Compared as squares, which saves the root; shell_distance_sq must therefore hold the squared
    // distance.
    if (dot(d, d) > params->shell_distance_sq) return;
    vec3f v;
    spawn_effect(params->shell_particles, fire_transform(1), at, owner_velocity(v));
}

item_model_view* weapon::inventory_model_view() {
    // Acquire pairs with the release of the exchange below, so a thread that sees the pointer also
    // sees the finished preview.
    ui_model_preview* p = preview_.load(std::memory_order_acquire);
    if (p) return p;
    // The HUD's draws ask from their thread: the first one made is kept, a later one let go.
    ui_model_preview* made = new (std::nothrow) ui_model_preview(get_self_ref());
    if (!made) return nullptr;
    // If another thread stored its preview first, the exchange fails and writes that pointer into
    // p. The spare one is deleted and both threads get the same preview.
    if (!preview_.compare_exchange_strong(p, made, std::memory_order_acq_rel)) {
        delete made;
        return p;
    }
    return made;
}

weapon::~weapon() {
    // The weapon owns the preview; if none was made, deleting null does nothing.
    delete preview_.exchange(nullptr);
}
