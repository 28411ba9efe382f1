// The dynamite's own machine: lighting, holding, throwing; the throw (a copy from a stack takes the
// fuse over), the flight on its physics shell, the impact and hit rules and its saved state.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/dynamite_hud_item.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/session/entities/entity_manager.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "sound/manager/sound_manager.h"
#include "vs/blocks/npc_reports.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

uint32_t dynamite_now() {
    return g_engine.timer.game_ms;
}

const char* dynamite_name(const uobject& o) {
    return o.name.is_null() ? "" : o.name.c_str();
}

// A hand throw is a lob: it leaves at this angle above the look (about 35 degrees), from below
// the eyes and a little ahead of the body.
constexpr float hand_throw_lift = 0.6f;
constexpr float hand_throw_drop = 0.2f;
constexpr float hand_throw_reach = 0.5f;

vec3f unit(const vec3f& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 1e-7f ? v * (1.0f / l) : vec3f{1.0f, 0.0f, 0.0f};
}

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void set_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}

matrix_43T to_43T(const matrix& m) {
    matrix_43T t = matrix_43T::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

matrix from_43T(const matrix_43T& t) {
    matrix m = matrix::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[c][r] = t.m[r][c];
    return m;
}

} // namespace

void dynamite::bind_explosive() {
    explosive.set_calls(make_member_delegate<&dynamite::do_on_explode>(this, delegate::tag_entity),
                        make_member_delegate<&dynamite::do_on_real_explode>(this, delegate::tag_entity),
                        make_member_delegate<&dynamite::do_on_explode_end>(this, delegate::tag_entity));
    explosive.hooks = &explosive_hooks;
}

weak_ref dynamite::hooks::explosive_initiator() const {
    return owner->missile.thrower.is_alive() ? owner->missile.thrower : weak_ref();
}

void dynamite::hooks::explosive_on_explode() {
    // The blast is where the shell is now, not where the last frame left the entity.
    if (owner->shell && !owner->parent.is_alive()) owner->shell->update(owner->world);
}

void dynamite::hooks::explosive_after_explode() {
    owner->spawn_direction_particles();
    owner->last_part_time = dynamite_now();
}

// ---- direction particles -------------------------------------------------------------------------

uint8_t dynamite::direction_set_for(float degrees) {
    // The first row whose bound is not below the angle.
    static const struct {
        float bound;
        uint8_t set;
    } rows[] = {{-157.5f, 4}, {-112.5f, 5}, {-67.5f, 6}, {-22.5f, 7},         {22.5f, 0},
                {67.5f, 1},   {112.5f, 2},  {157.5f, 3}, {3.402823466e38f, 4}};
    uint32_t lo = 0, hi = 9;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (rows[mid].bound < degrees)
            lo = mid + 1;
        else
            hi = mid;
    }
    return rows[lo < 9 ? lo : 8].set;
}

bool dynamite::choose_direction_particles(const dynamite_section& d, const vec3f& v, const vec3f& forward,
                                          bool gas_mask, bool water, direction_choice& out) {
    const float dist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(dist <= d.dist_exp_particles)) return false;
    // Zero distance or time reach the view at once.
    const float per_ms =
        d.dist_exp_particles_msec ? d.dist_exp_particles / float(d.dist_exp_particles_msec) : 0.0f;
    out.delay_ms = per_ms > 0.0f ? uint32_t(dist / per_ms) : 0u;
    const auto yaw = [](const vec3f& a) { return a.x == 0.0f && a.z == 0.0f ? 0.0f : std::atan2(a.x, a.z); };
    const float degrees = angle_diff_q16(yaw(v), yaw(forward)) * (180.0f / k_pi);
    out.set = direction_set_for(degrees);
    // A record with fewer sets shows nothing for the sides it lacks.
    if (out.set >= d.dir_sets.size()) return false;
    const explosion_dir_set& s = d.dir_sets[out.set];
    out.name = water ? (gas_mask ? s.water_gm : s.water) : (gas_mask ? s.ground_gm : s.ground);
    return !out.name.is_null() && !out.name.empty();
}

void dynamite::spawn_direction_particles() {
    const dynamite_section* d = explosive_own;
    uobject* p = g_level ? g_level->player_entity() : nullptr;
    cplayer* player = p ? uobject_cast<cplayer>(p) : nullptr;
    if (!d || !player || !g_game || !g_game->hud) return;
    const vec3f v = row(world, 3) - row(player->world, 3);
    const inventory* inv = player->get_inventory();
    const bool water = explosive.in_water_state != 0 && explosive.water_zone.is_alive();
    direction_choice c;
    if (!choose_direction_particles(*d, v, row(player->world, 2), inv && inv->gas_mask_worn(), water, c))
        return;
    g_game->hud->start_overlay_particle(c.name, uint8_t(water ? 3 : 2), 0);
    log_printf("* [dynamite] %u direction particles \"%s\" (set %u, %u ms away)", unsigned(id),
               c.name.c_str(), unsigned(c.set), c.delay_ms);
}

// ---- the machine ---------------------------------------------------------------------------------

void dynamite::play_own(const str_shared& name, uint8_t mark) {
    play_motion(name, mark);
    // Without a motion to wait for, the step is over at once.
    if (!anim.is_playing()) on_motion_end(mark);
}

bool dynamite::own_input(uint32_t action, bool pressed) {
    if (action != 29 && action != 30) return false;
    if (pressed) {
        if (fsm.state == 0) fsm.set_target_state(69);
    } else if (fsm.target() == 69) {
        fsm.set_target_state(action == 29 ? 70 : 71);
    }
    return true;
}

bool dynamite::own_transition() {
    const uint8_t s = fsm.state, t = fsm.target();
    if (s == t || t == 0x7F) return s == t ? false : true;
    if (t == 0 && s == 72) {
        fsm.switch_state(0, 1);
        return true;
    }
    if (t == 69 && s == 0) {
        fsm.switch_state(67, 1);
        return true;
    }
    if ((t == 70 || t == 71) && (s == 68 || s == 69)) {
        fsm.switch_state(t, 1);
        return true;
    }
    // While lighting, a release waits for the motion's end.
    if (s == 67) return true;
    return false;
}

bool dynamite::own_state_entry(uint8_t s) {
    const dynamite_section* d = explosive_own;
    switch (s) {
    case 29:
        play_own(d ? d->anim_fast_attack : str_shared(), 29);
        return true;
    case 67:
        play_action_sound(10, ignore_ai_type(), 0, 1, "dynamite::set_fire");
        play_own(d ? d->anim_prepare_attack : str_shared(), 67);
        return true;
    case 69:
        light_fuse(true);
        [[fallthrough]];
    case 68:
        play_motion(d ? d->anim_attack_idle : str_shared(), s);
        return true;
    case 70:
        light_fuse(true);
        play_action_sound(1, ignore_ai_type(), 0, 1, "dynamite::throw");
        play_own(d ? d->anim_attack_0 : str_shared(), 70);
        return true;
    case 71:
        light_fuse(true);
        play_action_sound(9, ignore_ai_type(), 0, 1, "dynamite::throw_alt");
        play_own(d ? d->anim_attack_1 : str_shared(), 71);
        return true;
    case 72:
        return true;
    default:
        return false;
    }
}

void dynamite::on_motion_end(uint32_t mark) {
    const uobject* h = parent.get<uobject>();
    const bool held = h && parent_bone == 0xFFFF;
    if (held) {
        switch (mark) {
        case 67:
            if (fsm.state != 67) return;
            light_fuse(true);
            // Released while lighting: the throw follows at once, never through the hold.
            fsm.switch_state(fsm.target() == 70 || fsm.target() == 71 ? fsm.target() : 69, 1);
            return;
        case 70:
        case 71:
            if (fsm.state == mark) throw_now(false, false, false);
            return;
        case 13:
            if (pending_throw) {
                pending_throw = false;
                throw_now(true, false, false);
                return;
            }
            break;
        case 29:
            if (fsm.state != 29) return;
            throw_now(false, false, false);
            if (fsm.state == 29) fsm.switch_state(14, 1);
            // The hand that threw goes with the throw when the stack is not in the hands.
            if (!in_hands) {
                anim.show(false);
                anim.hide();
            }
            return;
        default:
            break;
        }
    }
    weapon::on_motion_end(mark);
}

void dynamite::hands_use() {
    // The player's quick throw is seen: the hand comes up with the stick and lights it.
    if (anim.holder_hud_mode()) anim.show(true);
    inventory_item::hands_use();
    fsm.set_target_state(29);
    fsm.switch_state(29, 1);
}

// ---- fuse and throw ------------------------------------------------------------------------------

void dynamite::on_hud_motion_event(const str_shared& event, float time) {
    const dynamite_section* d = explosive_own;
    if (d && !event.empty() && event == d->event_lighter_start)
        if (dynamite_hud_item* h = hud_model()) h->start_lighter(&d->hud_desc, dynamite_now());
    weapon::on_hud_motion_event(event, time);
}

dynamite_hud_item* dynamite::hud_model() {
    weapon_hud_item* m = first_person_model();
    return m ? m->as_dynamite_hud() : nullptr;
}

void dynamite::light_fuse(bool new_transform) {
    const uint32_t now = dynamite_now();
    if (explosive.exploded) return;
    if (explosive.pending() && explosive.explode_time > now) return;
    if (new_transform) compute_throw_transform();
    explosive.take_over(nullptr, get_self_ref());
    // The fuse burns in the hand: the lighter has done its work.
    if (dynamite_hud_item* h = hud_model()) {
        h->stop_lighter();
        if (explosive.pending() && explosive_own) h->start_burn(&explosive_own->hud_desc, now);
    }
}

void dynamite::compute_throw_transform() {
    const uobject* h = parent.get<uobject>();
    const bool by_holder = h && parent.is_alive() && parent_bone == 0xFFFF;
    const uobject& from = by_holder ? *h : *this;
    matrix m = from.world;
    vec3f fwd = row(m, 2);
    vec3f pos = by_holder ? const_cast<uobject*>(h)->get_view_position() : row(m, 3);
    const cplayer* player = by_holder ? uobject_cast<cplayer>(const_cast<uobject*>(h)) : nullptr;
    if (player) {
        // The player throws where it looks, from below its eyes.
        vec3f eye, dir;
        player->aim_ray(eye, dir);
        pos = eye;
        fwd = dir;
    }
    if (by_holder) {
        // From a little below the holder's eyes and ahead of its body, rising along the heading.
        const float l = std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z);
        const vec3f flat = l > 1e-6f ? vec3f{fwd.x / l, 0.0f, fwd.z / l} : vec3f{0.0f, 0.0f, 1.0f};
        pos = pos - vec3f{0.0f, hand_throw_drop, 0.0f} + flat * hand_throw_reach;
        // Rising by the lift above the look, never past straight up.
        const float pitch = std::atan2(fwd.y, l) + hand_throw_lift;
        const float p = pitch < 1.4f ? pitch : 1.4f;
        const float c = std::cos(p), s = std::sin(p);
        fwd = {flat.x * c, s, flat.z * c};
        const vec3f side = unit(cross(vec3f{0.0f, 1.0f, 0.0f}, fwd));
        const vec3f up = cross(fwd, side);
        set_row(m, 0, side);
        set_row(m, 1, up);
        set_row(m, 2, fwd);
    }
    set_row(m, 3, pos);
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    throw_xform = m;
}

bool dynamite::throw_now(bool hiding, bool keep_transform, bool blank) {
    const weak_ref holder_ref = parent;
    if (!missile.is_held_by(holder_ref, false)) return false;
    const bool alternative = fsm.state == 71;
    if (!keep_transform) compute_throw_transform();
    dynamite* thrown = this;
    if (missile.stack_count > 1 && g_entity_manager) {
        // One of a stack: a copy of this one leaves the hand and takes the fuse with it.
        const uint16_t id = g_entity_manager->allocate_high();
        const entity_manager::clone_triple t{this->id, id, 0xFFFF};
        u_vector<weak_ref> made;
        if (id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            log_printf("! dynamite '%s': the thrown copy could not be made", dynamite_name(*this));
            return false;
        }
        thrown = uobject_cast<dynamite>(made[0].get<uobject>());
        if (!thrown) return false;
        thrown->set_count(1);
        set_count(missile.stack_count - 1u);
        thrown->throw_xform = throw_xform;
        if (!blank) thrown->explosive.take_over(&explosive, explosive.source);
        explosive.disarm();
        if (!hiding) {
            fsm.switch_state(72, 1);
            fsm.set_target_state(0);
        }
        last_thrown = thrown->get_self_ref();
    }
    const uint32_t now = dynamite_now();
    const uint32_t e = thrown->explosive.explode_time;
    const uint32_t left = e == cexplosive::no_time || e <= now ? 0xFFFFFFFFu : e - now;
    const float speed = explosive_own ? explosive_own->throw_velocity[alternative ? 1 : 0] : 10.0f;
    thrown->execute_throw(holder_ref, throw_xform, left, speed, alternative, blank, false);
    // Nothing burns in the hand once the stick has left it.
    if (dynamite_hud_item* h = hud_model()) h->stop_all();
    return true;
}

void dynamite::execute_throw(const weak_ref& thrower, const matrix& transform, uint32_t time_left,
                             float speed, bool alternative, bool blank, bool from_launcher) {
    const uint32_t now = dynamite_now();
    launched = from_launcher;
    throw_xform = transform;
    // A time from the wire or a script is kept within the fuse's reach.
    if (time_left < max_throw_time_ms) explosive.arm_at(now + time_left - 1u);
    if (!blank) light_fuse(false);
    missile.throwing = 0;
    const float v = std::isfinite(speed) && speed > 0.0f ? (speed < 100.0f ? speed : 100.0f) : 0.0f;
    missile.note_throw(thrower, row(transform, 3), row(transform, 2), row(transform, 0),
                       v > 0.0f ? v : -1.0f);
    release_velocity = row(throw_xform, 2) * v;
    release_pending = true;
    // Thrown already: the state without its entry (which would light a blank one).
    fsm.item_fsm::switch_state(alternative ? 71 : 70, 1);
    fsm.set_target_state(alternative ? 71 : 70);
    if (parent.is_alive()) {
        // Leaves the hand at the throw's start; the shell is made as it goes.
        if (holder)
            holder->queue_transfer_at(this, throw_xform);
        else if (g_entity_manager)
            g_entity_manager->queue_detach_place(id, throw_xform);
    } else {
        set_transform(throw_xform, 0);
        release_now();
    }
    schedule_world_update();
    // A thrown stick is a shot of its thrower to the scripts watching them (a launched one is not).
    if (!from_launcher && g_level && thrower.is_alive()) {
        vs_shot shot;
        shot.thrown = true;
        g_level->script_events.report_shot(thrower, shot);
    }
    const uobject* by = thrower.get<uobject>();
    log_printf("* [dynamite] %u thrown by %s at %.2f %.2f %.2f, speed %.1f, %d ms to explosion", unsigned(id),
               by ? dynamite_name(*by) : "", double(throw_xform.m[3][0]), double(throw_xform.m[3][1]),
               double(throw_xform.m[3][2]), double(v),
               explosive.pending() ? int32_t(explosive.explode_time - now) : -1);
}

void dynamite::apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                           uint8_t flags, float speed) {
    if (!thrower) return;
    const vec3f from = row(thrower->world, 3);
    vec3f at = position;
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) at = from;
    const vec3f off = at - from;
    const float l = std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
    if (l > max_throw_reach) at = from + off * (max_throw_reach / l);
    const auto finite = [](float a) { return std::isfinite(a) ? a : 0.0f; };
    matrix m = matrix::identity();
    matrix::set_euler(m, finite(direction.x), finite(direction.y), finite(direction.z));
    set_row(m, 3, at);
    const uint32_t left = value < 0 || uint32_t(value) >= max_throw_time_ms ? 0xFFFFFFFFu : uint32_t(value);
    execute_throw(thrower->get_self_ref(), m, left, std::isfinite(speed) ? speed : 0.0f, (flags & 8u) != 0,
                  (flags & 4u) != 0, (flags & 16u) != 0);
}

void dynamite::release_now() {
    if (!release_pending || parent.is_alive()) return;
    if (!shell) physics_activate();
    if (!shell) return; // no physics model: it stays where it was placed
    // A new shell's bodies join the simulation at the physics step, and a shell made before its
    // physics model was read is built again once it is: the push goes to each new body.
    const shell_element* e = shell->element_count() ? shell->element(0) : nullptr;
    if (!e || !e->test_flags(element_simulated)) {
        schedule_world_update();
        return;
    }
    const uint32_t now = dynamite_now();
    if (release_body == e->actor()) return;
    if (!release_body) release_until = now + release_window_ms;
    release_body = e->actor();
    shell->set_linear_velocity(release_velocity);
    const dynamite_section* d = explosive_own;
    if (d) shell->set_angular_velocity(d->throw_ang_vel[launched ? 2 : (fsm.state == 70 ? 0 : 1)]);
    shell->wake_up();
    missile.flying = 1;
}

void dynamite::on_impact(const vec3f& normal, bool water) {
    const uint32_t now = dynamite_now();
    const dynamite_section* d = explosive_own;
    if (launch_timer > now) armed = false; // struck before its launch timer: never on contact again
    if (!d || !armed) return;
    if (water ? !d->water_collision_exp : !(launched || d->collision_exp)) return;
    if (explosive.exploded || (fsm.state != 70 && fsm.state != 71)) return;
    if (missile.flying != 1 || missile.throwing) return;
    if (water && explosive.water_zone.is_alive()) explosive.in_water_state = 2;
    explosive.expl_normal = normal;
    explosive.explode_by(explosive.source);
}

bool dynamite::hit(hit_desc& h) {
    if (h.type == 2) {
        const weak_ref mine = explosive.get_initiator();
        if (h.initiator.is_alive() && h.initiator.get<uobject>() == mine.get<uobject>()) return false;
    }
    const normal16_vec n = normal16_unpack(h.direction);
    on_impact({n.x, n.y, n.z}, false);
    if (explosive.pending()) return false;
    const dynamite_section* d = explosive_own;
    if ((h.flags & 0x8u) != 0 || !d) return weapon::hit(h);
    if ((h.flags & 0x40u) != 0 || h.type == 5) {
        // A blast or a bullet may set it off: the damage that kills it explodes it.
        const float r = float(engine_random_step()) / 32767.0f;
        if (r < d->explode_prob) {
            const uobject* by = h.initiator.get<uobject>();
            float dist = 0.0f;
            if (by) {
                const vec3f dd = row(world, 3) - row(by->world, 3);
                dist = std::sqrt(dd.x * dd.x + dd.y * dd.y + dd.z * dd.z);
            }
            if (!by || dist > d->explode_min_dist) return weapon::hit(h);
        }
    }
    // Otherwise only pushed (a hit without a number for its power stays one).
    hit_desc push = h;
    if (std::isfinite(push.power)) push.power = 0.0f;
    return weapon::hit(push);
}

void dynamite::die(const weak_ref& killer) {
    weapon::die(killer);
    if (!explosive.pending() || explosive.explode_time <= dynamite_now()) explosive.explode_by(killer);
}

bool dynamite::pickup_allowed(const uobject* asker) const {
    if (!asker || missile.flying || missile.throwing) return false;
    return !explosive.pending();
}

// ---- frame, lifetime, saving ---------------------------------------------------------------------

void dynamite::update(uint32_t time, matrix& m) {
    weapon::update(time, m);
    if (parent.is_alive()) return;
    if (release_pending) {
        release_now();
        if (release_body && dynamite_now() >= release_until) release_pending = false;
    }
    // In flight, rolling or burning, it follows its shell every frame.
    if (release_pending || (shell && shell->awake_count() != 0) || explosive.pending())
        schedule_world_update();
}

void dynamite::update_post(uint32_t time) {
    weapon::update_post(time);
    explosive.update_light(time);
}

void dynamite::destroy() {
    explosive.teardown();
    weapon::destroy();
}

bool dynamite::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon::load_config(ar, version)) return false;
    // A thrown stick is small and fast: its shell sweeps its moves so it stops on the ground it
    // strikes instead of sinking in, where the blast would start under the surface.
    entity_flags |= entity_weapon_shell;
    explosive.reset();
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
    set_count(count);
    uint16_t box = box_value < 0 ? uint16_t(0xFFFF) : uint16_t(box_value);
    io(ar, "box_value", box);
    box_value = box == 0xFFFF ? -1 : int32_t(box);
    if (explosive_own) {
        sound_find(action_sounds[1], explosive_own->snd_attack_0);
        sound_find(action_sounds[9], explosive_own->snd_attack_1);
        sound_find(action_sounds[10], explosive_own->snd_prepare_attack);
    }
    launch_timer = 0;
    last_part_time = 0;
    armed = true;
    pending_throw = false;
    return !ar.failed();
}

void dynamite::save_config(archive_stream& ar) {
    weapon::save_config(ar);
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
    uint16_t box = box_value < 0 ? uint16_t(0xFFFF) : uint16_t(box_value);
    io(ar, "box_value", box);
}

bool dynamite::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon::load_state(ar, version)) return false;
    if (!explosive.load_state(ar, version)) return false;
    if (!missile.load_state(ar, version)) return false;
    matrix_43T t = to_43T(throw_xform);
    io(ar, "_throw_xform", t);
    uint16_t box = 0xFFFF;
    io(ar, "_box_value", box);
    uint32_t timer = 0;
    io(ar, "_launch_timer", timer);
    uint8_t f = 0;
    io(ar, "flags0", io_bits8(f));
    io(ar, "_last_part_time", last_part_time);
    if (ar.failed()) return false;
    throw_xform = from_43T(t);
    box_value = box == 0xFFFF ? -1 : int32_t(box);
    // Saved as the time left: a due one (stored -1) keeps what the configuration set.
    const uint32_t now = dynamite_now();
    if (timer != 0 && timer != 0xFFFFFFFFu)
        launch_timer = now > 0xFFFFFFFFu - timer ? 0xFFFFFFFFu : now + timer;
    launched = (f & 1u) != 0;
    armed = (f & 2u) != 0;
    if (hud_anim_debug.get())
        log_printf("* [dynamite] %s: loaded with %u in the stack%s", dynamite_name(*this),
                   unsigned(missile.stack_count), explosive.pending() ? ", its fuse burning" : "");
    // A countdown that was running comes back with its call.
    if (explosive.pending() && !explosive.exploded) {
        const uint32_t e = explosive.explode_time;
        explosive.explode_time = cexplosive::no_time;
        explosive.arm_at(e + cexplosive::fuse_lead_ms);
    }
    return true;
}

void dynamite::save_state(archive_stream& ar) {
    weapon::save_state(ar);
    explosive.save_state(ar);
    missile.save_state(ar);
    matrix_43T t = to_43T(throw_xform);
    io(ar, "_throw_xform", t);
    uint16_t box = box_value < 0 ? uint16_t(0xFFFF) : uint16_t(box_value);
    io(ar, "_box_value", box);
    const uint32_t now = dynamite_now();
    uint32_t timer = launch_timer == 0 ? 0u : (launch_timer <= now ? 0xFFFFFFFFu : launch_timer - now);
    io(ar, "_launch_timer", timer);
    uint8_t f = uint8_t((launched ? 1u : 0u) | (armed ? 2u : 0u));
    io(ar, "flags0", io_bits8(f));
    io(ar, "_last_part_time", last_part_time);
}
