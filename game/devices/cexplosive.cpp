/*
 * Runs an explosive from countdown to removal on the game clock. arm_at() queues the countdown;
 * explode() then plays the sounds, particles, light and fragments at the owner's position and
 * queues one area hit per blast, and the end step puts out the light and may have the owner
 * destroyed. The steps are tied together by delayed calls, so each change of the countdown and the
 * teardown must take the old calls off the queue. explode_time holds the due moment, with no_time
 * for unarmed, and exploded keeps a second blast from starting until reset(). Hooks, when set, can
 * replace or extend several steps.
 */
#include "game/devices/cexplosive.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/explosive_params.h"
#include "game/level/igame_level.h"
#include "game/session/color_anim.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/area_hits.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_parts.h"
#include "game/world/world_classes.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

// Due times, explode_time and the start of light animations are all taken from this clock, in
// milliseconds, so they can be compared directly.
uint32_t explosive_now() {
    return g_engine.timer.game_ms;
}

// Due times come in as 64 bits so that a sum past the 32-bit clock is held at its end and does not
// wrap: 4294967000 + 1000 becomes 4294967295, where a wrapped 704 would be due at once. An unset
// delegate or a missing queue drops the call silently.
void explosive_queue(const delegate& d, uint64_t due) {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q || d.empty()) return;
    q->add(d, due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due));
}

// Does nothing without a queue or for an unset delegate, so teardown() can run when either is
// absent.
void explosive_unqueue(const delegate& d) {
    if (delayed_call_queue* q = delayed_call_queue::instance(); q && !d.empty()) q->remove(d);
}

// The translation is in the fourth row of the matrix. Without an owner the result is the world
// origin.
vec3f owner_position(const uobject* o) {
    return o ? vec3f{o->world.m[3][0], o->world.m[3][1], o->world.m[3][2]} : vec3f{0, 0, 0};
}

// The twelve corners of an icosahedron: the fixed fragment directions.
constexpr float ico[12][3] = {{0, 0, 1},
                              {0.8944f, 0, 0.4472f},
                              {0.2764f, 0.8507f, 0.4472f},
                              {-0.7236f, 0.5257f, 0.4472f},
                              {-0.7236f, -0.5257f, 0.4472f},
                              {0.2764f, -0.8507f, 0.4472f},
                              {0.7236f, 0.5257f, -0.4472f},
                              {-0.2764f, 0.8507f, -0.4472f},
                              {-0.8944f, 0, -0.4472f},
                              {-0.2764f, -0.8507f, -0.4472f},
                              {0.7236f, -0.5257f, -0.4472f},
                              {0, 0, -1}};

// True when the sound manager took it (a ref that names no sound plays nothing). What the AI
// hears goes with it: the explosion's initiator at the point, as the class's sound type, for five
// seconds, so that characters turn towards a blast as towards a shot.
bool sound_at(sound_ref& s, const weak_ref& owner, const vec3f& p, const weak_ref& initiator,
              uint32_t ai_type, const char* tag) {
    if (!g_sound) return false;
    sound_params sp;
    sound_params_init_pos(sp, weak_ref(), p, false, 0, 0);
    if (!g_sound->play(s, sp, 0, owner)) return false;
    if (ai_type != 0) {
        uobject* from = initiator.get<uobject>();
        // If the initiator no longer exists, the noise is put down to the explosive itself.
        if (!from) from = owner.get<uobject>();
        if (sound_anchor* a =
                sound_anchor::create(from, p, nullptr, ai_type & sound_anchor::max_value, 5000, tag)) {
            // The anchor is handed over before release() gives up the reference that create()
            // returned; after that it must not be used here.
            s.set_params(a);
            a->release();
        }
    }
    if (const uobject* o = owner.get<uobject>())
        log_printf("* [explosive] %u sound \"%s\"", unsigned(o->id), s.name.is_null() ? "" : s.name.c_str());
    return true;
}

} // namespace

// The queue may still hold this object's calls, so they are taken off before its members go.
cexplosive::~cexplosive() {
    teardown();
}

// Back to an unexploded, unarmed state. The sounds are looked up again from class_params, so it
// has to be set before this call or the explosive stays silent. The normal starts as straight up,
// and a weapon_clsid of 0xFFFFFFFF means no weapon, which makes the blast report the owner's
// class.
void cexplosive::reset() {
    expl_normal = {0.0f, 1.0f, 0.0f};
    source.reset();
    light_time = 0;
    explode_time = no_time;
    exploded = false;
    water_zone.reset();
    in_water_state = 0;
    weapon_clsid = 0xFFFFFFFFu;
    frag_mask = 0;
    sound_explode.release();
    sound_explode_echo.release();
    water_sound.release();
    water_surface_sound.release();
    if (!class_params) return;
    sound_find(sound_explode, class_params->sound_explode);
    sound_find(sound_explode_echo, class_params->sound_explode_echo);
    sound_find(water_sound, class_params->water_sound);
    sound_find(water_surface_sound, class_params->water_surface_sound);
}

void cexplosive::teardown() {
    cancel_calls();
    do_stop_light();
}

// Takes off all four calls, not just the countdown: arming anew after a blast also drops the
// blasts still to come, the end step and the light's timeout.
void cexplosive::cancel_calls() {
    explosive_unqueue(explode_call);
    explosive_unqueue(real_explode_call);
    explosive_unqueue(explode_end_call);
    explosive_unqueue(stop_light);
}

// Moves a wanted time forward by fuse_lead_ms, but never before now, and passes no_time through.
// Were the lead 100, t = 5000 would give 4900 at now = 1000 and 4950 at now = 4950. A t smaller
// than the lead counts as 0 before the comparison, so the subtraction cannot wrap.
uint32_t cexplosive::due_for(uint32_t t, uint32_t now) {
    if (t == no_time) return no_time;
    const uint32_t lead = t < fuse_lead_ms ? 0u : t - fuse_lead_ms;
    return lead > now ? lead : now;
}

void cexplosive::arm_at(uint32_t t) {
    const uint32_t due = due_for(t, explosive_now());
    // Arming again for the same moment keeps the queued call as it is.
    if (due == explode_time) return;
    cancel_calls();
    explode_time = due;
    if (due != no_time) explosive_queue(explode_call, due);
}

void cexplosive::disarm() {
    source.reset();
    arm_at(no_time);
}

// Moves the countdown of another explosive to this one, or starts a fresh one from the delay in
// params when there is no other. In both cases the one given becomes the source.
void cexplosive::take_over(cexplosive* other, const weak_ref& by) {
    source = by;
    if (other) {
        // Read before the other is disarmed, because arm_at(no_time) overwrites it.
        const uint32_t e = other->explode_time;
        other->arm_at(no_time);
        arm_at(e);
        return;
    }
    const uint64_t t = uint64_t(explosive_now()) + (params ? params->delay : 0u) - 1u;
    // A delay beyond the clock's range is held one below no_time, since no_time itself would mean
    // unarmed.
    arm_at(t >= no_time ? no_time - 1u : uint32_t(t));
}

// The blast is only made due now, not run inside this call, so a caller in the middle of handling
// a hit does not re-enter explode().
void cexplosive::explode_by(const weak_ref& by) {
    if (exploded) return;
    source = by;
    arm_at(explosive_now());
}

// The first living one wins: what the hooks name, then the recorded source, then the owner itself.
// A dead reference falls through to the next.
weak_ref cexplosive::get_initiator() const {
    if (hooks)
        if (weak_ref by = hooks->explosive_initiator(); by.is_alive()) return by;
    if (source.is_alive()) return source;
    return owner ? owner->get_self_ref() : weak_ref();
}

void cexplosive::do_on_explode() {
    const uint32_t now = explosive_now();
    // Durations count from the moment the explosion was due, not from a late pass of the queue.
    // Due at 5000, run at 5016 and lasting 2000, it ends at 7000.
    const uint64_t t0 = explode_time < now ? explode_time : now;
    // Must come before the light's timeout is worked out, as start_light() sets light_time in
    // here.
    explode();
    explosive_queue(explode_end_call, t0 + (params ? params->explode_duration_max : 0u));
    // A light whose animation is shorter than its lead has a time below 0: out at the next pass.
    const int64_t off = int64_t(t0) + light_time;
    explosive_queue(stop_light, off < int64_t(now) ? now : uint64_t(off));
}

void cexplosive::explode() {
    if (exploded) return;
    // With hooks set, on_explode() is not called from here, so hiding the model and giving up
    // control are left to the hook.
    if (hooks)
        hooks->explosive_on_explode();
    else
        on_explode();
    exploded = true;
    exploding = 1;
    activation = activation_exploded;
    const vec3f p = owner_position(owner);
    play_sounds(p);
    spawn_particles(p);
    start_light(p);
    throw_frags(p);
    // explode() may also be reached before the countdown has run out; the pending call has no work
    // left then.
    explosive_unqueue(explode_call);
    if (params) {
        // Every blast of the flame time, the first at once.
        const uint32_t now = explosive_now();
        // Three blasts with an interval of 200, begun at 1000, are due at 1000, 1200 and 1400. The
        // product is taken in 64 bits, so a long flame cannot wrap round to an early time.
        for (uint32_t i = 0, n = params->blast_count(); i < n; ++i)
            explosive_queue(real_explode_call, uint64_t(now) + uint64_t(i) * params->flame_interval);
    }
    if (owner)
        log_printf("* [explosive] %u exploded at %.2f %.2f %.2f, %u blasts", unsigned(owner->id), double(p.x),
                   double(p.y), double(p.z), params ? params->blast_count() : 0u);
    // Called last, when the light, the fragments and the queued blasts are already in place.
    if (hooks) hooks->explosive_after_explode();
}

void cexplosive::on_explode() {
    if (!owner) return;
    // The second of the placement's two visibility bits: the blast stands in for the model.
    if (class_params && class_params->hide_on_explosion) owner->change_render_flags(1ull << 48, 0);
    owner->set_controlled(false);
}

// The stored state alone is not enough: once the water zone is gone, sounds and particles are
// those of a dry blast.
bool cexplosive::wet() const {
    return in_water_state != 0 && water_zone.is_alive();
}

// Without a living zone the point comes back unchanged.
vec3f cexplosive::surface_point(const vec3f& p) const {
    uobject* z = water_zone.get<uobject>();
    return z ? waterzone::surface_point(z, p) : p;
}

// Under water the two water sounds replace the normal one, one at the blast and one at the surface
// above it. The echo belongs to dry blasts in the open.
void cexplosive::play_sounds(const vec3f& p) {
    const weak_ref self = owner ? owner->get_self_ref() : weak_ref();
    const weak_ref from = get_initiator();
    const uint32_t ai = class_params ? class_params->sound_explode_ai_type : 0u;
    const char* tag = "cexplosive::do_explode";
    if (wet()) {
        sound_at(water_sound, self, p, from, ai, tag);
        sound_at(water_surface_sound, self, surface_point(p), from, ai, tag);
        return;
    }
    sound_at(sound_explode, self, p, from, ai, tag);
    if (g_level && g_level->environment.is_outdoor_at(p))
        sound_at(sound_explode_echo, self, p, from, ai, "cexplosive::do_explode_echo");
}

void cexplosive::spawn_particles(const vec3f& p) {
    if (!g_level || !class_params) return;
    matrix m = matrix::identity();
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    // The water effects keep the identity rotation; only the dry effect below is turned to the
    // normal.
    if (wet()) {
        if (!class_params->water_particles.empty())
            g_level->spawn_particles(m, {0, 0, 0}, class_params->water_particles);
        const vec3f s = surface_point(p);
        m.m[3][0] = s.x, m.m[3][1] = s.y, m.m[3][2] = s.z;
        if (!class_params->water_surface_particles.empty())
            g_level->spawn_particles(m, {0, 0, 0}, class_params->water_surface_particles);
        return;
    }
    if (class_params->explode_particles.empty()) return;
    // The effect's up axis along the explosion's normal.
    const vec3f n = expl_normal;
    // Builds a side axis at right angles to the normal, dividing by the length of its z and the
    // larger of x and y, which is near 0 only if the whole normal is. For (0, 1, 0) the side axis
    // is (0, 0, -1) and the third axis (1, 0, 0). The normal is used as it stands, so it must have
    // unit length or the effect is stretched.
    vec3f e;
    if (std::fabs(n.x) >= std::fabs(n.y)) {
        const float l = std::sqrt(n.x * n.x + n.z * n.z);
        e = l > 1e-6f ? vec3f{-n.z / l, 0.0f, n.x / l} : vec3f{1, 0, 0};
    } else {
        const float l = std::sqrt(n.y * n.y + n.z * n.z);
        e = l > 1e-6f ? vec3f{0.0f, n.z / l, -n.y / l} : vec3f{1, 0, 0};
    }
    const vec3f z = cross(e, n);
    m.m[0][0] = e.x, m.m[0][1] = e.y, m.m[0][2] = e.z;
    m.m[1][0] = n.x, m.m[1][1] = n.y, m.m[1][2] = n.z;
    m.m[2][0] = z.x, m.m[2][1] = z.y, m.m[2][2] = z.z;
    g_level->spawn_particles(m, {0, 0, 0}, class_params->explode_particles);
    if (owner)
        log_printf("* [explosive] %u particles \"%s\"", unsigned(owner->id),
                   class_params->explode_particles.c_str());
}

// Chosen by the water state alone, unlike wet(). Null when the class names no animation, and the
// light then fades by params only.
const color_anim* cexplosive::light_animation() const {
    if (!class_params) return nullptr;
    const str_shared& name = in_water_state != 0 ? class_params->water_coloranim : class_params->coloranim;
    return name.empty() ? nullptr : g_color_anims.find(name);
}

// An animation takes precedence over light_time_max: a 1000 ms track gives 966, a 20 ms one -14.
// Lengths are capped before the cast so that a huge value does not turn negative.
int32_t cexplosive::light_duration() const {
    // An animated light lives its track less the two frames it takes to show; shorter tracks give
    // a time below 0, which puts it out at the next pass of the delayed calls.
    if (const color_anim* a = light_animation())
        return int32_t(a->period() > 0x7FFFFFFFu ? 0x7FFFFFFFu : a->period()) - 34;
    return params ? int32_t(params->light_time_max > 0x7FFFFFFFu ? 0x7FFFFFFFu : params->light_time_max) : 0;
}

void cexplosive::start_light(const vec3f& p) {
    // A maximum time of 0 means no light at all, even when the class names an animation.
    if (!params || params->light_time_max == 0) return;
    // Puts out an earlier light first, so at most one is held at a time.
    do_stop_light();
    explosion_light = g_render ? g_render->create_light() : render_light::create();
    if (!explosion_light) return;
    // light_hold takes over the reference from the creation, while explosion_light is a plain
    // pointer to the same light. do_stop_light() clears both together.
    light_hold = ref_ptr<ref_counted>::adopt(explosion_light);
    const vec4f c = params->light_color;
    light_params& d = explosion_light->params;
    explosion_light->begin_edit();
    const uint32_t type = class_params ? class_params->light_type_explosive & 0x0Fu : 1u;
    // Replaces the type bits and the AO bit and keeps the other flags the light came with.
    d.flags = (d.flags & ~(light_flag_type_mask | light_flag_mul_by_ao)) | type |
              (class_params && class_params->mul_by_ao ? light_flag_mul_by_ao : 0u);
    // The fourth component scales the colour and also itself: (1, 0.5, 0, 2) becomes (2, 1, 0, 4).
    // update_light() uses the same formula times the time left, so the fade begins without a jump.
    d.colour = {c.x * c.w, c.y * c.w, c.z * c.w, c.w * c.w};
    explosion_light->set_range(params->light_range);
    d.position = {p.x, p.y + (class_params ? class_params->light_deviation : 0.0f), p.z};
    d.animation = light_animation();
    d.animation_start = explosive_now();
    explosion_light->set_enabled(true);
    light = 1;
    light_time = light_duration();
    if (owner) owner->schedule_world_update();
}

// Fades colour and range in a straight line with the time left: 250 of 1000 ms gives a quarter of
// both. A light that began with a time of 0 or less is left alone here and goes out through the
// delayed call.
void cexplosive::update_light(uint32_t dt_ms) {
    if (!explosion_light || !params || light_time <= 0) return;
    light_time = light_time > int32_t(dt_ms) ? light_time - int32_t(dt_ms) : 0;
    const int32_t total = light_duration();
    const float r = total > 0 ? float(light_time) / float(total) : 0.0f;
    const vec4f c = params->light_color;
    const float k = r * c.w;
    explosion_light->begin_edit();
    explosion_light->params.colour = {c.x * k, c.y * k, c.z * k, c.w * k};
    explosion_light->set_range(r * params->light_range);
    // The animation is dropped at the end of the fade, but the light stays held until
    // do_stop_light().
    if (light_time == 0) {
        explosion_light->params.animation = nullptr;
        explosion_light->params.animation_start = explosive_now();
    }
    if (owner && light_time > 0) owner->schedule_world_update();
}

// The update is asked for only while an enabled light has time left, so a spent or very short
// light costs no further passes.
uint32_t cexplosive::update_mask() const {
    return explosion_light && (explosion_light->params.flags & light_flag_enabled) && light_time > 0 ? 8u
                                                                                                     : 0u;
}

// May be called again when no light is left, as the timeout, the end step and teardown() can each
// come first. The plain pointer is cleared before the reference is given up, so it never points at
// a freed light.
void cexplosive::do_stop_light() {
    light = 0;
    if (!explosion_light) return;
    explosion_light->begin_edit();
    explosion_light->params.animation = nullptr;
    explosion_light->params.animation_start = explosive_now();
    explosion_light->set_enabled(false);
    explosion_light = nullptr;
    light_hold.reset();
}

// Each bit of the mask marks a direction already used. The draw picks a place, and a used one
// moves on to the next free: with bits 0 to 2 set, a draw of 13 starts at 1 and ends at 3. Twelve
// calls from an empty mask therefore give all twelve directions.
vec3f cexplosive::next_frag_direction(uint16_t& mask, uint32_t draw) {
    constexpr uint16_t all = 0x0FFF;
    uint32_t j = draw % 12u;
    // A mask that comes in full must be emptied, or the search below would never end.
    if ((mask & all) == all) mask = 0;
    while (mask & (1u << j))
        j = (j + 1) % 12u;
    mask = uint16_t(mask | (1u << j));
    // A full cycle starts again, never with the direction just used.
    if ((mask & all) == all) mask = uint16_t(1u << j);
    return {ico[j][0], ico[j][1], ico[j][2]};
}

void cexplosive::throw_frags(const vec3f& p) {
    if (!params || params->frags_num == 0 || !g_level) return;
    weapon_bullet_params bp;
    // Every value starts as a neutral 1, and only those the explosive has its own figure for are
    // replaced.
    for (float& v : bp.values)
        v = 1.0f;
    bp.values[0] = params->frag_hit;
    bp.values[1] = params->frag_hit_impulse;
    bp.values[4] = params->frag_speed;
    bp.values[8] = params->frags_radius;
    bp.values[12] = 0.0f;
    bp.material = 0xFFFF;
    bp.shoot_through = 0;
    bp.bytes[0] = params->hit_frag;
    bp.bytes[1] = bp.bytes[2] = 0;
    const bool random = hooks && hooks->explosive_random_frags();
    const weak_ref by = get_initiator();
    const weak_ref self = owner ? owner->get_self_ref() : weak_ref();
    // Cleared for each explosion, so the first twelve fixed fragments spread over all directions.
    frag_mask = 0;
    for (uint32_t i = 0; i < params->frags_num; ++i) {
        vec3f d;
        if (random) {
            // An even draw of the height z together with an even angle spreads directions evenly
            // over the sphere; two even angles would crowd them at the poles.
            const float z = 2.0f * float(engine_random_step()) / 32767.0f - 1.0f;
            const float a = 6.2831853f * float(engine_random_step()) / 32767.0f;
            // Guards the root against a value just below 0 from rounding when z is close to 1 or
            // -1.
            const float s = std::sqrt(1.0f - z * z > 0.0f ? 1.0f - z * z : 0.0f);
            d = {std::cos(a) * s, std::sin(a) * s, z};
        } else {
            d = next_frag_direction(frag_mask, engine_random_step());
        }
        g_level->bullets.fire(p, d, bp, params->frag_ammo, by, self, 0, false);
    }
}

// One blast of the flame. The owner's pose and position are read anew each time, so later blasts
// follow an owner that has moved, while the sounds and particles were placed once.
void cexplosive::do_on_real_explode() {
    if (!params || !owner) return;
    area_hit a;
    a.pose = owner->world;
    vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
    // Centre and half size from the corners: -1 and 3 give 1 and 2. Without a local box, both keep
    // the defaults of area_hit.
    if (owner->get_local_box(lo, hi)) {
        a.box_centre = {lo.x + (hi.x - lo.x) * 0.5f, lo.y + (hi.y - lo.y) * 0.5f,
                        lo.z + (hi.z - lo.z) * 0.5f};
        a.box_half = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
    }
    a.centre = owner_position(owner);
    a.radius_min = params->blast_radius_min;
    a.radius_max = params->blast_radius_max;
    a.hit_min = params->blast_hit_min;
    a.hit_max = params->blast_hit_max;
    a.up_throw = params->blast_up_throw_factor;
    a.impulse_factor = params->blast_hit_impulse_factor;
    a.hit_type = params->blast_hit_type;
    a.raycast_type = params->blast_raycast_type;
    a.initiator = get_initiator();
    a.source = owner->get_self_ref();
    // Both 0 and 0xFFFFFFFF count as no weapon; the owner's class stands in, if it has params.
    a.source_class = weapon_clsid != 0 && weapon_clsid != 0xFFFFFFFFu
                         ? weapon_clsid
                         : (owner->params ? owner->params->class_id : 0xFFFFFFFFu);
    // Taken before the push, which may move the contents out of a.
    const float reach = a.falloff_radius();
    if (area_hit_queue::instance().push(static_cast<area_hit&&>(a), 1))
        log_printf("* [explosive] %u blast of %.1f m", unsigned(owner->id), double(reach));
}

// Without hooks the owner is always to be destroyed; with them their answer decides. exploded
// stays set, so the object cannot go off again before a reset().
void cexplosive::do_on_explode_end() {
    explode_time = no_time;
    exploding = 0;
    do_stop_light();
    const bool destroy = hooks ? hooks->explosive_on_end() : true;
    if (owner)
        log_printf("* [explosive] %u ended%s", unsigned(owner->id), destroy ? ", the object goes" : "");
    if (destroy && owner && g_entity_manager) g_entity_manager->request_destroy(owner, false);
}

// Reads the fields in the order save_state() writes them; a change to one needs the same change in
// the other.
bool cexplosive::load_state(archive_stream& ar, uint16_t version) {
    uint16_t src = 0xFFFF;
    io(ar, "_source", src);
    uint8_t f = 0;
    io(ar, "flags0", io_bits8(f));
    io(ar, "_in_water_state", in_water_state);
    uint16_t zone = 0xFFFF;
    // The zone is stored only with a nonzero water state, so that state has to be read first.
    if (in_water_state) io(ar, "_water_zone", zone);
    io(ar, "_light_time", light_time);
    uint32_t rel = 0xFFFFFFFFu;
    io(ar, "_explode_time", rel);
    io(ar, "_expl_normal", expl_normal);
    if (version >= 26) {
        io(ar, "_weapon_clsid", weapon_clsid);
    } else {
        // Before version 26 the class was stored as a name; its CRC-32 gives the number used
        // since, and an empty name means no weapon.
        str_shared name;
        io(ar, "_weapon_clsid", name);
        weapon_clsid = name.empty() ? 0xFFFFFFFFu : crc32_text(name.c_str());
    }
    // On a failed read the references, the flags and explode_time are left as they were, though
    // fields read straight into members may have changed.
    if (ar.failed()) return false;
    source = g_entity_manager && src != 0xFFFF ? g_entity_manager->get_by_id(src) : weak_ref();
    water_zone = g_entity_manager && zone != 0xFFFF ? g_entity_manager->get_by_id(zone) : weak_ref();
    exploded = (f & 1u) != 0;
    // The end step sets the time to no_time, so exploded with a time still stored means the
    // explosion was under way.
    exploding = exploded && rel != 0xFFFFFFFFu ? 1 : 0;
    if (exploded) activation = activation_exploded;
    const uint32_t now = explosive_now();
    // Kept relative to the clock: a countdown still ahead was saved as a negative age.
    explode_time = rel == 0xFFFFFFFFu ? no_time : rel == 0xFFFFFFFEu ? 0u : now - rel;
    // Comes after the water state is restored, because that chooses the light's animation.
    if (f & 2u) start_light(owner_position(owner));
    return true;
}

void cexplosive::save_state(archive_stream& ar) {
    const uobject* s = source.get<uobject>();
    uint16_t src = s ? s->id : uint16_t(0xFFFF);
    io(ar, "_source", src);
    // Bit 0 is exploded, bit 1 a light being held; load_state() creates the light anew from the
    // second.
    uint8_t f = uint8_t((exploded ? 1u : 0u) | (explosion_light ? 2u : 0u));
    io(ar, "flags0", io_bits8(f));
    io(ar, "_in_water_state", in_water_state);
    const uobject* z = water_zone.get<uobject>();
    uint16_t zone = z ? z->id : uint16_t(0xFFFF);
    if (in_water_state) io(ar, "_water_zone", zone);
    io(ar, "_light_time", light_time);
    const uint32_t now = explosive_now();
    // Stored as an age, with the two highest values kept for unarmed and for a time of 0. A
    // countdown due at 12000, saved at 10000, wraps to 4294965296; loaded at 500, the subtraction
    // wraps back to 2500, still 2000 ms ahead.
    uint32_t rel = explode_time == no_time ? 0xFFFFFFFFu
                   : explode_time == 0     ? 0xFFFFFFFEu
                                           : now - explode_time;
    io(ar, "_explode_time", rel);
    io(ar, "_expl_normal", expl_normal);
    io(ar, "_weapon_clsid", weapon_clsid);
}
