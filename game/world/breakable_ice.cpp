// The breakable ice: its class values, the trigger sphere that tracks harpies (and the player once
// it has cracked), the crack motion chosen by the side it is cracked from, and the player standing
// on cracked ice.
#include <cfloat>
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/monsters/monster_classes.h"
#include "game/player/player_classes.h"
#include "game/world/world_classes.h"
#include "game/world/world_frames.h"
#include "physics/world/forms/cform_restrictor.h"

// Runs that compare a save with its load read what the ice came back as.
extern console_var<int32_t> g_log_saves;

// "g_log_ice 1": each crack a harpy on the ice sets off, and by whom.
uint8_t g_log_ice = 0;

namespace {

// Registers a console on/off command bound straight to g_log_ice, the byte that update() tests
// before it logs a crack.
cmd_on_off log_ice_var("g_log_ice", &g_log_ice);

// This pairs a fixed name with on_crack_idle as an entity callback. The method and the entity tag
// are the ones play_ice_motion binds to the end of a motion, so the three have to change together.
member_callback_registration crack_idle_cb("breakable_ice:on_crack_idle",
                                           member_function<&breakable_ice::on_crack_idle>(),
                                           callback_kind::entity);

// Takes a point through a matrix as a row vector: rows 0 to 2 are the axes and row 3 the
// translation. With unrotated axes and a translation of (10, 0, 0), the point (1, 2, 3) comes out
// as (11, 2, 3).
vec3f ice_point(const matrix& m, const vec3f& p) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

} // namespace

void breakable_ice_section::load(breakable_ice_section& s, param_reader& r, uint16_t) {
    // The position in this table is the index into crack_anim, and crack() reads that array with a
    // side value. The order forward, backward, left, right therefore has to agree with the side
    // enum.
    static const char* const crack_keys[4] = {"crack_init_anim_fwd", "crack_init_anim_bwd",
                                              "crack_init_anim_lft", "crack_init_anim_rgt"};
    for (int i = 0; i < 4; ++i)
        r.read_tagged_or_stringz(crack_keys[i], archive_string_kind::animation_str, s.crack_anim[i]);
    r.read_tagged_or_stringz("crack_idle_anim", archive_string_kind::animation_str, s.crack_idle_anim);
    r.read_tagged_or_stringz("crack_idle_anim_down", archive_string_kind::animation_str,
                             s.crack_idle_anim_down);
    r.read_tagged_string("crack_sound", archive_string_kind::choose, s.crack_sound);
    r.read_tagged_or_stringz("bone_solid", archive_string_kind::bone_str, s.bone_solid);
    r.read_tagged_or_stringz("bone_cracked", archive_string_kind::bone_str, s.bone_cracked);
    r.read_tagged_string("crack_particle_name", archive_string_kind::particles, s.crack_particle_name);
    r.read_tagged_string("crack_particle_locator", archive_string_kind::locator_str,
                         s.crack_particle_locator);
    r.read_tagged_string("push_particle_name", archive_string_kind::particles, s.push_particle_name);
    r.read_tagged_string("push_particle_locator", archive_string_kind::locator_str, s.push_particle_locator);
    r.read_tagged_string("push_camera_track", archive_string_kind::camera_track, s.push_camera_track);
    r.read_vec2f("push_camera_track_accrue_falloff", s.push_camera_track_accrue_falloff);
    r.read_fp32("push_speed_values", s.push_speed_values);
    r.read_tagged_string("push_sound", archive_string_kind::choose, s.push_sound);
}

breakable_ice::~breakable_ice() {
    // Ice that is deleted without destroy() still gives up its sphere here; after destroy() the
    // call finds no trigger and does nothing.
    release_trigger();
}

// The marker for "cracked from nowhere in particular". crack() compares all four components with
// FLT_MAX and then picks a side at random, so a real position must never be built this way.
vec4f breakable_ice::no_position() {
    return {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
}

// Splits the circle into four quarters, each including its lower bound and excluding its upper
// one. An angle of 0 gives bwd, 45 gives rgt, -45 gives bwd and -135 gives lft. From 135 upwards
// and below -135 nothing matches, so fwd is the remainder.
breakable_ice_section::side breakable_ice::side_of_angle(float a) {
    if (a >= -45.0f && a < 45.0f) return breakable_ice_section::bwd;
    if (a >= 45.0f && a < 135.0f) return breakable_ice_section::rgt;
    if (a >= -135.0f && a < -45.0f) return breakable_ice_section::lft;
    return breakable_ice_section::fwd;
}

float breakable_ice::angle_from(const matrix& ice_world, const vec3f& from, const vec3f& at) {
    return frame_angle_deg(ice_world, from, at);
}

// A static rule fed with plain values: the harpy's own test comes first, then the state of the
// ice. A living harpy can therefore set off the crack motion again on cracked ice, while a dead
// one only breaks whole ice.
bool breakable_ice::harpy_cracks(bool is_cracked, bool alive, bool always, uint32_t ice_crack, uint32_t now) {
    if (!harpy::cracks_ice(alive, always, ice_crack, now)) return false;
    // A dead harpy never cracks ice that has cracked already.
    return !is_cracked || alive;
}

// One routine for loading and saving, so the field order cannot drift apart. The chain stops at
// the first field that fails, and the last test also catches a failure the stream has only
// recorded.
bool breakable_ice::io_ice_config(archive_stream& ar) {
    return io(ar, "sphere", sphere) && io(ar, "crack_particle_offset", crack_particle_offset) &&
           io(ar, "push_particle_offset", push_particle_offset) && io(ar, "cracked", cracked) && !ar.failed();
}

bool breakable_ice::load_config(archive_stream& ar, uint16_t version) {
    if (!static_prop::load_config(ar, version)) return false;
    if (!io_ice_config(ar)) return false;
    // The sphere has just been read by io_ice_config, so the trigger cannot be made any earlier.
    create_trigger();
    // Cleared before the idle is started, because on_crack_idle picks the pressed-down idle while
    // pushed is set.
    pushed = false;
    if (cracked) on_crack_idle();
    set_cracked_bones(cracked);
    return true;
}

void breakable_ice::save_config(archive_stream& ar) {
    static_prop::save_config(ar);
    io_ice_config(ar);
}

bool breakable_ice::load_state(archive_stream& ar, uint16_t version) {
    if (!static_prop::load_state(ar, version)) return false;
    uint8_t flags = 0;
    // The two states share one byte: bit 0 is cracked and bit 1 is pushed, so 3 means cracked with
    // the player on it. save_state packs the same bits, and both places must change together.
    if (!io(ar, "flags", io_bits8(flags))) return false;
    cracked = (flags & 1) != 0;
    pushed = (flags & 2) != 0;
    // Cracked ice comes back cracked in looks as well, idling as it was left.
    set_cracked_bones(cracked);
    if (cracked) {
        // Both flags are already in place here, so ice that was saved with the player on it goes
        // back to crack_idle_anim_down.
        on_crack_idle();
        schedule_world_update();
    }
    if (g_log_saves)
        log_printf("* [game] ice %s loaded: %s%s", name.is_null() ? "" : name.c_str(),
                   cracked ? "cracked" : "whole", pushed ? ", stood on" : "");
    return true;
}

void breakable_ice::save_state(archive_stream& ar) {
    static_prop::save_state(ar);
    uint8_t flags = uint8_t((cracked ? 1 : 0) | (pushed ? 2 : 0));
    io(ar, "flags", io_bits8(flags));
}

void breakable_ice::bind_visual() {
    static_prop::bind_visual();
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const breakable_ice_section* c = own_params;
    // Without a skeleton or class values the id becomes 0xFFFF. set_cracked_bones then leaves that
    // bone alone, and crack() measures the side from the entity's origin instead of the cracked
    // bone.
    bone_solid_id = s && c ? s->find_bone(c->bone_solid) : uint16_t(0xFFFF);
    bone_cracked_id = s && c ? s->find_bone(c->bone_cracked) : uint16_t(0xFFFF);
}

void breakable_ice::set_cracked_bones(bool broken) {
    skeleton_instance* k = get_kinematics();
    if (!k) return;
    if (bone_solid_id != 0xFFFF) k->set_bone_visible(bone_solid_id, broken);
    if (bone_cracked_id != 0xFFFF) k->set_bone_visible(bone_cracked_id, !broken);
}

void breakable_ice::create_trigger() {
    // An earlier sphere is let go first, so loading a configuration twice does not leave two
    // triggers reporting to the same ice.
    release_trigger();
    zone_shape shape;
    shape.type = zone_shape_sphere;
    // For a sphere the extent carries the centre, taken from x, y and z of the stored value, and w
    // is the radius.
    shape.extent = vec3f{sphere.x, sphere.y, sphere.z};
    shape.radius = sphere.w;
    trigger_owner.make_trigger(*this, &shape, 1, trigger);
}

void breakable_ice::release_trigger() {
    // The early return makes this harmless to repeat, which create_trigger, destroy and the
    // destructor rely on.
    if (!trigger) return;
    static_cast<cform_restrictor*>(trigger.get())->set_enabled(false);
    trigger.reset();
}

void breakable_ice::destroy() {
    static_prop::destroy();
    release_trigger();
    // The list is emptied under its lock, as the notifications and update() change it under the
    // same lock.
    inside_lock.lock();
    inside.clear();
    inside_lock.unlock();
}

void breakable_ice::on_deferred_notify(const weak_ref& other, uint32_t value) {
    // Value 0 means something entered the sphere and 1 that it left; anything higher belongs to
    // the base class.
    if (value > 1) return static_prop::on_deferred_notify(other, value);
    uobject* e = other.get<uobject>();
    if (!e) return;
    harpy* h = uobject_cast<harpy>(e);
    cplayer* p = uobject_cast<cplayer>(e);
    // While the ice is whole only harpies are tracked. Once it has cracked the player counts too,
    // and other entities are dropped by the next test.
    if (!cracked && !h) return;
    if (!h && !p) return;
    inside_lock.lock();
    // The index starts at size(), which stands for "not found". An entry is added only when it is
    // absent and erased only when it is present, so a repeated enter does not store the same
    // entity twice.
    uint32_t at = inside.size();
    for (uint32_t i = 0; i < inside.size(); ++i)
        if (inside[i].sort_key() == other.sort_key()) at = i;
    if (value == 0 && at == inside.size())
        inside.push_back(other);
    else if (value == 1 && at < inside.size())
        inside.erase(at);
    // Released before push() is called, so the particles, sound and player calls run without the
    // list locked.
    inside_lock.unlock();
    if (value == 0) {
        // The player on cracked ice is answered at once. A harpy is only noted here: the scheduled
        // update decides whether it cracks the ice.
        if (cracked && p)
            push(true, p);
        else
            schedule_world_update();
    } else if (cracked && p) {
        push(false, p);
    }
}

uint32_t breakable_ice::update_mask(uint32_t time) {
    // Whole ice with nobody in its sphere asks for no updates at all. on_deferred_notify and
    // crack() therefore have to schedule one when that changes.
    if (!cracked && inside.empty()) return 0;
    uint32_t mask = uobject::update_mask(time);
    if (!inside.empty()) mask |= 0x200u;
    return mask;
}

void breakable_ice::update(uint32_t time, matrix& m) {
    // Whole, empty ice goes on as a plain static prop. In any other case the harpies are examined
    // and uobject's update is called directly, passing over the static prop's; update_post makes
    // the same choice.
    if (!cracked && inside.empty()) return static_prop::update(time, m);
    inside_lock.lock();
    const uint32_t now = g_engine.timer.game_ms;
    for (uint32_t i = 0; i < inside.size(); ++i) {
        harpy* h = uobject_cast<harpy>(inside[i].get<uobject>());
        // The player, and references whose entity is gone, yield no harpy and are passed over
        // without being removed.
        if (!h) continue;
        const bool alive = h->health > 0.0f;
        // A harpy that may not crack the ice yet stays in the list and is tested again at the next
        // update.
        if (!harpy_cracks(cracked, alive, h->always_crack_ice, h->ice_crack, now)) continue;
        const vec3f p = h->ai_npc_position();
        crack(vec4f{p.x, p.y, p.z, 1.0f});
        if (g_log_ice)
            log_printf("* [game] ice %s cracks under %s harpy %s", name.is_null() ? "" : name.c_str(),
                       alive ? "the living" : "the dead", h->ai_npc_name());
        // A dead harpy keeps cracking other ice for a moment only.
        if (!alive) h->ice_crack = now - 400u;
        // The harpy that cracked the ice leaves the list, so standing there does not set off a
        // crack each update. The loop must end here, since erasing shifts the entries behind it,
        // and so one update gives at most one crack.
        inside.erase(i);
        break;
    }
    uobject::update(time, m);
    inside_lock.unlock();
}

void breakable_ice::update_post(uint32_t time) {
    if (!cracked && inside.empty())
        static_prop::update_post(time);
    else
        uobject::update_post(time);
}

// Common start for the crack motion and the idles. With idle_after set, the end of the motion
// calls on_crack_idle; the idle itself passes false, so it does not start itself again from its
// own end.
void breakable_ice::play_ice_motion(const str_shared& name, uint8_t loop_mode, bool idle_after) {
    motion_descriptor d;
    d.motion = name;
    d.bone_part = uobject_effect::default_part();
    d.speed = 0.0f;
    d.loop_mode = loop_mode;
    if (idle_after)
        d.on_end = make_member_delegate<&breakable_ice::on_crack_idle>(this, delegate::tag_entity);
    play_motion(d, nullptr);
}

void breakable_ice::crack(const vec4f& at) {
    const breakable_ice_section* c = own_params;
    breakable_ice_section::side side = breakable_ice_section::fwd;
    if (at.x == FLT_MAX && at.y == FLT_MAX && at.z == FLT_MAX && at.w == FLT_MAX) {
        // The mask keeps the two lowest bits, giving 0 to 3, which covers the four entries of
        // crack_anim.
        side = breakable_ice_section::side(engine_random_step() & 3u);
    } else {
        const skeleton_instance* k = get_kinematics();
        // The side is measured from the entity's origin unless the cracked bone is known. The
        // bone's translation is relative to the ice, so it goes through ice_point to reach world
        // space, where the cracking position is given.
        vec3f b{world.m[3][0], world.m[3][1], world.m[3][2]};
        if (k && bone_cracked_id != 0xFFFF) {
            const matrix& bm = k->bone_matrix(bone_cracked_id);
            b = ice_point(world, {bm.m[3][0], bm.m[3][1], bm.m[3][2]});
        }
        side = side_of_angle(angle_from(world, b, {at.x, at.y, at.z}));
    }
    // Class values are needed only for motion, particles and sound. Without them the ice still
    // becomes cracked and switches its bones.
    if (c) {
        play_ice_motion(c->crack_anim[side], 2, true);
        if (!c->crack_particle_name.empty())
            spawn_particles_at(this, c->crack_particle_name, c->crack_particle_locator, crack_particle_offset,
                               true, false);
        if (!c->crack_sound.empty()) play_sound_at(this, c->crack_sound, 0, "breakable_ice::crack");
    }
    cracked = true;
    set_cracked_bones(true);
    schedule_world_update();
}

void breakable_ice::on_crack_idle() {
    const breakable_ice_section* c = own_params;
    // Also reached from loading and from the end of a motion, so it checks for itself that the ice
    // is cracked. Whole ice never gets an idle from here.
    if (!cracked || !c) return;
    play_ice_motion(pushed ? c->crack_idle_anim_down : c->crack_idle_anim, 1, false);
}

// Called when the player steps on or off. Stepping on starts the effects and slows or alters the
// player by push_speed_values; stepping off has to undo both the camera track and the speed
// factors, or they would stay with the player.
void breakable_ice::push(bool on, cplayer* player) {
    if (!cracked) return;
    pushed = on;
    const breakable_ice_section* c = own_params;
    if (c && player) {
        if (on) {
            if (!c->push_particle_name.empty())
                spawn_particles_at(this, c->push_particle_name, c->push_particle_locator,
                                   push_particle_offset, true, false);
            if (!c->push_sound.empty()) play_sound_at(this, c->push_sound, 0, "breakable_ice::push");
            // The pair holds two times for the same track: x is handed over when it starts and y
            // when it stops.
            if (!c->push_camera_track.empty())
                player->start_camera_track(c->push_camera_track, 0, c->push_camera_track_accrue_falloff.x);
            player->scale_speed_factors(c->push_speed_values, 0);
        } else {
            if (!c->push_camera_track.empty())
                player->stop_camera_track(c->push_camera_track, c->push_camera_track_accrue_falloff.y);
            player->reset_speed_factors(nullptr, 0);
        }
    }
    // Runs for both directions and even without a player, because the idle has to follow the new
    // value of pushed.
    on_crack_idle();
}
