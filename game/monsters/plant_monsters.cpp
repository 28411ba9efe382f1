// The plants: the lian that lashes out at the player close below it and hides after enough
// damage, the broadened lian that follows the player's bearing and strikes when a script says,
// and the biomass that strikes the targets a script names inside its box.
#include <cmath>

#include "animation/data/motion.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/monsters/plant_rules.h"
#include "game/npc/console_hits.h"
#include "game/object/param_reader.h"
#include "game/weapons/bullets/hit_desc.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "sound/manager/sound_manager.h"
#include "vs/blocks/actions/npc/npc_combat_actions.h"

namespace {

// "g_log_plants 1": the plants tell their state changes, hides and the hits that count.
uint8_t g_log_plants = 0;
cmd_on_off log_plants_var("g_log_plants", &g_log_plants);

// These are the handlers the plants hand to play_plant_motion as end-of-motion delegates. The lian
// and the biomass pass theirs with attack motions alone, while the broadened lian passes its
// handler with every motion that set_state starts.
member_callback_registration lian_attack_end("lian:on_attack_end", member_function<&lian::on_attack_end>(),
                                             callback_kind::entity);
member_callback_registration broadened_end("broadened_lian:on_motion_end",
                                           member_function<&broadened_lian::on_motion_end>(),
                                           callback_kind::entity);
member_callback_registration biomass_end("biomass_large:on_motion_end",
                                         member_function<&biomass_large::on_motion_end>(),
                                         callback_kind::entity);

// Turns a null string into an empty one, so that the log's %s never receives a null pointer.
const char* text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// Row 3 of the world matrix holds the position. Rows 0 to 2 are the axes, of which this code uses
// row 1 as up and row 2 as forward.
vec3f position_of(const uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

// Scales one engine random step by 32767, so a step of 32767 gives 1.0. Each call advances the
// engine's random sequence.
float uniform() {
    return float(engine_random_step()) / 32767.0f;
}

// Plays the class's sound at the plant unless an earlier one still plays (a finished one is let go).
void keep_playing(sound_ref& handle, const sound_ref& sound, const uobject& at) {
    // A finished sound is let go first so that the next test finds the slot free and starts it
    // again. Called on every update, this repeats the sound for as long as the caller asks for it.
    // The position is taken once, at the start of each playing.
    if (handle.sound && handle.sound->finished()) handle.release();
    if (handle.sound || sound.name.empty() || !g_sound) return;
    handle.assign_from(sound);
    sound_params p;
    p.flags = sound_params::flag_position | sound_params::flag_game_clock;
    p.position = position_of(at);
    g_sound->play(handle, p);
}

} // namespace

// ---- the class sections ------------------------------------------------------------------------

// Each section states its fields once, for the class loader and for the content writer alike.
namespace {

// A class sound stored by name: found when read (a name without a sound leaves the slot empty).
template <class A> void io_sound(A& ar, const char* key, sound_ref& slot) {
    // A writer starts from the slot's name and leaves right after storing it, so saving never
    // touches the slot. A reader whose key can't be read leaves too, and keeps whatever the slot
    // held.
    str_shared name = io_is_writer(ar) ? slot.name : str_shared();
    if (!io(ar, key, io_tagged(archive_string_kind::sound, name)) || io_is_writer(ar)) return;
    slot.release();
    if (!name.empty()) sound_find(slot, name);
}

// One list of fields serves both loading and saving, so a field added here is handled in both
// directions, and its key must match the one the content uses.
template <class A> void io_lian(A& ar, lian_class_params& b) {
    b.coll_attack.io_fields(ar);
    io(ar, "min_distance", b.min_distance);
    io(ar, "max_distance", b.max_distance);
    io(ar, "min_cooldown_time", b.min_cooldown_time);
    io(ar, "max_cooldown_time", b.max_cooldown_time);
    io(ar, "min_hide_time", b.min_hide_time);
    io(ar, "max_hide_time", b.max_hide_time);
    io(ar, "hide_damage", b.hide_damage);
    io(ar, "bone_rotation", b.bone_rotation);
    io_sound(ar, "snd_idle_prefix", b.snd_idle);
    io_sound(ar, "snd_attack_prefix", b.snd_attack);
    io(ar, "hit_type", b.hit_type);
}

// The yaw bounds are in degrees, because update compares them with an angle it has converted from
// radians.
template <class A> void io_broadened_lian(A& ar, broadened_lian_class_params& b) {
    b.coll_attack.io_fields(ar);
    io(ar, "min_yaw", b.min_yaw);
    io(ar, "max_yaw", b.max_yaw);
    io(ar, "hide_damage", b.hide_damage);
    io(ar, "min_hide_time", b.min_hide_time);
    io(ar, "max_hide_time", b.max_hide_time);
}

// The distance bounds limit the target's offset along world x and the yaw bounds its offset along
// world z. Neither pair is compared with a true distance or an angle.
template <class A> void io_biomass(A& ar, biomass_class_params& b) {
    b.coll_attack.io_fields(ar);
    io(ar, "min_distance", b.min_distance);
    io(ar, "max_distance", b.max_distance);
    io(ar, "min_yaw", b.min_yaw);
    io(ar, "max_yaw", b.max_yaw);
    io(ar, "hit_tag_left", b.hit_tag_left);
    io(ar, "hit_tag_right", b.hit_tag_right);
}

} // namespace

void lian_class_params::load(lian_class_params& b, param_reader& r, uint16_t) {
    io_lian(r, b);
}

// The cast is needed because the shared field list takes a non-const block for the sake of
// reading. The same holds for the other two save methods.
void lian_class_params::save(archive_stream& w) const {
    io_lian(w, const_cast<lian_class_params&>(*this));
}

void broadened_lian_class_params::load(broadened_lian_class_params& b, param_reader& r, uint16_t) {
    io_broadened_lian(r, b);
}

void broadened_lian_class_params::save(archive_stream& w) const {
    io_broadened_lian(w, const_cast<broadened_lian_class_params&>(*this));
}

void biomass_class_params::load(biomass_class_params& b, param_reader& r, uint16_t) {
    io_biomass(r, b);
}

void biomass_class_params::save(archive_stream& w) const {
    io_biomass(w, const_cast<biomass_class_params&>(*this));
}

// ---- the plant base ------------------------------------------------------------------------------

bool plant_monster::load_config(archive_stream& ar, uint16_t version) {
    // The base must load first. The strike parameters are then handed to add_shell before it loads
    // its own configuration. It keeps a pointer into the class block, not a copy, so the block has
    // to outlive the shell's use of it.
    if (!canimated_entity::load_config(ar, version)) return false;
    const plant_class_params* b = plant_block();
    add_shell.coll_attack = b ? &b->coll_attack : nullptr;
    add_shell.load_config(ar);
    return true;
}

// The base adjusts power and impulse first, then a living plant passes both to the shell's attack
// roll, which may replace them. At zero health or below the base's values stand.
void plant_monster::adjust_impact(uint16_t element, float& power, float& impulse) const {
    canimated_entity::adjust_impact(element, power, impulse);
    if (health > 0.0f) add_shell.roll_attack(power, impulse);
}

// The shell is given the world matrix after the base update, so it follows any move made there.
void plant_monster::update(uint32_t time, matrix& m) {
    canimated_entity::update(time, m);
    add_shell.update(world);
}

// The shell is released before the base shuts down. destroy does the same, so a plant that is
// deactivated and then destroyed releases it twice.
bool plant_monster::deactivate() {
    add_shell.release();
    return canimated_entity::deactivate();
}

void plant_monster::destroy() {
    add_shell.release();
    canimated_entity::destroy();
}

// Returns 0xFFFF when there is no model, no skeleton or no such motion. The callers store that
// value as it is and rely on play_plant_motion to skip it.
uint16_t plant_monster::motion_by_name(const char* motion) const {
    const skeleton_instance* k = get_kinematics();
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    return s ? s->find_motion(str_shared(motion)) : uint16_t(0xFFFF);
}

// The motion is recorded even when it is 0xFFFF, but then nothing starts and on_end is never
// called. The end handlers read current_motion to learn which motion has ended, so it must be set
// before playing.
void plant_monster::play_plant_motion(uint16_t motion, const delegate& on_end) {
    current_motion = motion;
    if (motion == 0xFFFF) return;
    play_motion_id(motion, 0, 1000.0f, 0, 0, nullptr, false, on_end);
}

// An index beyond anim_params is turned into 0xFFFF, so a result is either a valid index or that
// one marker.
uint16_t plant_monster::anim_param(const char* param) const {
    const skeleton_instance* k = get_kinematics();
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    const uint16_t i = s ? s->find_param(str_shared(param)) : uint16_t(0xFFFF);
    return i < anim_params.size() ? i : uint16_t(0xFFFF);
}

// Only the marker is tested here, not the range, so the index has to come from anim_param.
void plant_monster::set_anim_param(uint16_t index, float value) {
    if (index != 0xFFFF) anim_params[index].set_fp32(value);
}

uobject* plant_monster::level_player() const {
    return g_level ? g_level->player_entity() : nullptr;
}

// The :: picks the free function of the same name; without it the call would mean this method. A
// pending console hit is built into a hit_desc, credited to the player if there is one, and sent
// through hit, so it counts towards hiding like other damage.
void plant_monster::take_console_hit() {
    float power = 0.0f;
    if (!::take_console_hit(text(name), power)) return;
    hit_desc h;
    if (uobject* p = level_player()) h.initiator.set_object(p);
    h.power = power;
    h.type = 5;
    h.flags = hit_flag_bullet | hit_flag_damage_gate;
    if (g_log_plants)
        log_printf("* [monster] %s takes a hit of %.1f from the console", text(name), double(power));
    hit(h);
}

// ---- the lian ------------------------------------------------------------------------------------

bool lian::load_config(archive_stream& ar, uint16_t version) {
    if (!plant_monster::load_config(ar, version)) return false;
    // The value -1 marks a plant with no state yet. It lets set_state(0) below get past its
    // same-state test and start the idle motion, and it keeps that first call from logging a
    // change or switching the shell off.
    state = -1;
    cooldown = hide_time = 0.0f;
    // Damage is counted as the drop in health since this reference, so it has to start at the
    // loaded health.
    health_reference = health;
    const lian_class_params* b = block();
    // The smoothed distance starts at the far bound, so the smoothing closes in from there instead
    // of from zero.
    if (b) set_anim_param(anim_param("dist_to_obj"), b->max_distance);
    idle_motion = motion_by_name("idle");
    attack_motion = motion_by_name("attack");
    hide_motion = motion_by_name("hide");
    // What the striking shell hits with is the class's plain strike.
    if (cphysics_shell* strike = add_shell.shell())
        for (uint32_t i = 0; i < strike->element_count(); ++i)
            strike->element(i)->set_hit_type(strike_hit_type(1));
    set_state(0);
    if (g_log_plants) {
        const cphysics_shell* strike = add_shell.shell();
        log_printf("* [monster] lian %s hangs idle, reach %.2f m, health %.1f, striking shell of %u bodies",
                   text(name), double(b ? b->min_distance : 0.0f), double(health),
                   strike ? strike->element_count() : 0u);
    }
    return true;
}

// State 0 is idle, 1 is striking and 2 is hiding. Listeners are told before the state changes, so
// one that reads it from its callback still sees the old value. A repeated state returns at once
// and does not restart its motion.
void lian::set_state(int32_t s) {
    if (s == state) return;
    if (state == 2) listeners.each([](lian_listener& l) { l.on_hide_ended(); });
    if (s == 2) listeners.each([](lian_listener& l) { l.on_hide_started(); });
    if (g_log_plants && state >= 0) log_printf("* [monster] lian %s: state %d -> %d", text(name), state, s);
    const int32_t was = state;
    state = s;
    if (s == 1) {
        // The striking shell is enabled for state 1 and switched off on entry to the other two, so
        // it can hurt only during a strike.
        add_shell.set_enabled(true);
        play_plant_motion(attack_motion,
                          make_member_delegate<&lian::on_attack_end>(this, delegate::tag_entity));
    } else {
        if (was >= 0) add_shell.set_enabled(false);
        play_plant_motion(s == 2 ? hide_motion : idle_motion, delegate());
    }
}

// Each update smooths the player's distance, picks the state from it and the timers, then aims the
// bone and keeps the matching sound going. The base runs first because it may move the plant.
void lian::update(uint32_t time, matrix& m) {
    plant_monster::update(time, m);
    take_console_hit();
    const lian_class_params* b = block();
    uobject* player = level_player();
    if (!b || !player || state < 0) return;
    const float s = seconds_of(time);
    const vec3f at = position_of(*this), p = position_of(*player);
    // The distance is horizontal in world space; the height is measured separately further down,
    // along the plant's own up axis. Values under the smallest normal float are set to zero.
    float d = std::sqrt((p.x - at.x) * (p.x - at.x) + (p.z - at.z) * (p.z - at.z));
    if (d < 1.17549435e-38f) d = 0.0f;
    const uint16_t param = anim_param("dist_to_obj");
    // The animation parameter itself stores the smoothed distance between updates, so any other
    // code that writes it would also shift the strike test. A model without the parameter smooths
    // from 0 each time.
    float smoothed = param != 0xFFFF ? anim_params[param].as_fp32() : 0.0f;
    smoothed = plant_rules::smooth_distance(smoothed, d, uniform(), s);
    set_anim_param(param, smoothed);
    // hit only sets hide_time, and the change to state 2 happens here. The time runs down only
    // while the hide motion is current. With 0.02 s left and a step of 0.03 s it is cut to 0, and
    // the next update takes the other branch and leaves hiding.
    if (hide_time != 0.0f && std::fabs(hide_time) >= 1e-7f) {
        if (state != 2) set_state(2);
        if (current_motion == hide_motion) hide_time = std::max(0.0f, hide_time - s);
    } else {
        const vec3f axis_y{world.m[1][0], world.m[1][1], world.m[1][2]};
        const float height = (p.x - at.x) * axis_y.x + (p.y - at.y) * axis_y.y + (p.z - at.z) * axis_y.z;
        // The test is repeated on every update, during a strike too. on_attack_end does not change
        // the state: it sets a new cooldown, and this test then decides. The cooldown runs down
        // only on updates that neither hide nor strike.
        if (plant_rules::lian_strikes(cooldown, smoothed, b->min_distance, height)) {
            set_state(1);
        } else {
            set_state(0);
            cooldown = std::max(0.0f, cooldown - s);
        }
    }
    // While hiding, the yaw is not stepped, but bone_aim stays set, so update_model keeps applying
    // the last one.
    if (state < 2) aim_bone(player, smoothed, s);
    // The sound follows the motion, not the state. The 0xFFFF test matters because a missing
    // attack motion would otherwise equal an empty current_motion. The other sound is not stopped
    // here and plays to its end.
    if (current_motion == attack_motion && attack_motion != 0xFFFF) {
        keep_playing(attack_sound, b->snd_attack, *this);
    } else {
        keep_playing(idle_sound, b->snd_idle, *this);
    }
}

void lian::aim_bone(const uobject* player, float distance, float seconds) {
    const lian_class_params* b = block();
    skeleton_instance* k = get_kinematics();
    if (!b || !k) return;
    // Beyond max_distance aiming ends, and update_model leaves the bone to the animation. When the
    // player returns, the bone is looked up again and the yaw restarts from 0.
    if (!player || distance > b->max_distance) {
        if (bone_aim && g_log_plants) log_printf("* [monster] lian %s lets its bone go", text(name));
        bone_aim = false;
        return;
    }
    // The first update in range only finds the bone and zeroes the yaw; turning begins with the
    // next one. A missing bone is stored as 0xFFFF, which update_model tests before touching the
    // pose.
    if (!bone_aim) {
        aim_bone_id = k->find_bone_id(b->bone_rotation);
        bone_aim = true;
        bone_yaw = 0.0f;
        if (g_log_plants)
            log_printf("* [monster] lian %s aims its bone [%s]%s", text(name), text(b->bone_rotation),
                       aim_bone_id == 0xFFFF ? ", which its model lacks" : "");
        return;
    }
    // Both angles are measured from world +z towards +x. For a plant facing +z and a player 1 m
    // along each of x and z, own is 0 and the bearing is 0.785. The difference is handed on
    // unwrapped and can lie anywhere between minus and plus two pi.
    const float own = std::atan2(world.m[2][0], world.m[2][2]);
    const vec3f at = position_of(*this), p = position_of(*player);
    const float bearing = std::atan2(p.x - at.x, p.z - at.z);
    bone_yaw = plant_rules::bone_yaw_step(bone_yaw, bearing - own, distance, b->max_distance, seconds);
}

void lian::update_model(uint32_t time) {
    skeleton_instance* k = get_kinematics();
    if (bone_aim && k && aim_bone_id != 0xFFFF) {
        // The frame's pose first, so that the model's own update keeps it, then the aimed bone
        // turned about the model's up axis by the yaw, a 65536th of a turn at a time.
        k->update_now("lian_bone_aim");
        // A yaw of 0.5 is 5215.19 steps, which rounds to 5215 and gives about 0.49998.
        const float step = 6.28318531f / 65536.0f;
        const float q = plant_rules::wrap_pi(std::round(bone_yaw / step) * step);
        matrix mb = k->bone_matrix(aim_bone_id);
        const float c = std::cos(q), sn = std::sin(q);
        for (int r = 0; r < 3; ++r) {
            // Both values are read before either is written, since each result needs the two old
            // ones. Row 3 is left out, so the bone turns in place. At a quarter turn c is 0 and sn
            // is 1, and a row (0, 0, 1) becomes (1, 0, 0), the same direction of turn as the
            // bearing.
            const float x = mb.m[r][0], z = mb.m[r][2];
            mb.m[r][0] = c * x + sn * z;
            mb.m[r][2] = -sn * x + c * z;
        }
        k->set_bone_matrix(aim_bone_id, mb);
    }
    plant_monster::update_model(time);
}

// The base applies the damage first, and a hit it refuses causes no hiding. Losses add up over
// hits: with hide_damage 30 and health 100, a hit of 20 does nothing, a second makes 40 and starts
// a hide, and the reference becomes 60. A new draw replaces any time left.
bool lian::hit(hit_desc& h) {
    if (!plant_monster::hit(h)) return false;
    const lian_class_params* b = block();
    if (b && health_reference - health > b->hide_damage) {
        health_reference = health;
        hide_time = plant_rules::draw_seconds(b->min_hide_time, b->max_hide_time, engine_random_step());
        if (g_log_plants) log_printf("* [monster] lian %s hides for %.3f s", text(name), double(hide_time));
    }
    return true;
}

void lian::on_attack_end() {
    const lian_class_params* b = block();
    if (!b) return;
    cooldown = plant_rules::draw_seconds(b->min_cooldown_time, b->max_cooldown_time, engine_random_step());
    if (g_log_plants)
        log_printf("* [monster] lian %s strikes, cooldown %.3f s", text(name), double(cooldown));
}

// The base's result is kept while the listeners and sounds are let go, so its answer reaches the
// caller unchanged.
bool lian::deactivate() {
    const bool r = plant_monster::deactivate();
    drop_listeners();
    idle_sound.release();
    attack_sound.release();
    return r;
}

void lian::destroy() {
    drop_listeners();
    idle_sound.release();
    attack_sound.release();
    plant_monster::destroy();
}

// ---- the broadened lian ----------------------------------------------------------------------------

bool broadened_lian::load_config(archive_stream& ar, uint16_t version) {
    if (!plant_monster::load_config(ar, version)) return false;
    health_reference = health;
    hide_time = 0.0f;
    idle_motion = motion_by_name("idle");
    attack_motion = motion_by_name("attack");
    hide_idle_motion = motion_by_name("hide_idle");
    show_motion = motion_by_name("show");
    hide_motion = motion_by_name("hide");
    if (block()) set_anim_param(anim_param("yaw_to_obj"), block()->max_yaw);
    if (state != 0) set_state(0, idle_motion);
    if (g_log_plants)
        log_printf("* [monster] broadened lian %s hangs idle, health %.1f", text(name), double(health));
    return true;
}

// State 0 is idle, 1 going into hiding, 3 hidden, 2 coming out, 4 striking and 5 stopped. Unlike
// the lian's, this has no same-state test, so each call restarts the given motion; callers do the
// testing.
void broadened_lian::set_state(int32_t s, uint16_t motion) {
    if (g_log_plants) log_printf("* [monster] broadened lian %s: state %d -> %d", text(name), state, s);
    state = s;
    play_plant_motion(motion,
                      make_member_delegate<&broadened_lian::on_motion_end>(this, delegate::tag_entity));
}

void broadened_lian::update(uint32_t time, matrix& m) {
    plant_monster::update(time, m);
    take_console_hit();
    const uobject* player = level_player();
    const broadened_lian_class_params* b = block();
    if (!player || !b) return;
    const float s = seconds_of(time);
    // Hiding begins only from idle, so damage taken during a strike waits until the strike is
    // over.
    if (hide_time != 0.0f) {
        if (state == 0) set_state(1, hide_motion);
        // Time counts down only in the hidden idle motion, so the motions into and out of hiding
        // add to the total. With 0.5 s drawn and steps of 0.2 s, the third step falls below 0 and
        // starts the show motion.
        if (current_motion == hide_idle_motion && hide_idle_motion != 0xFFFF) {
            hide_time -= s;
            if (hide_time < 0.0f) {
                hide_time = 0.0f;
                if (state != 2) set_state(2, show_motion);
            }
        }
    }
    vec3f v = position_of(*player) - position_of(*this);
    v.y = 0.0f;
    const float l = length(v);
    // With the player right above or below there is no bearing to measure, so the last yaw and the
    // parameter stay as they are.
    if (l < 1e-7f) return;
    vec3f forward{world.m[2][0], world.m[2][1], world.m[2][2]};
    if (skeleton_instance* k = get_kinematics()) {
        matrix loc;
        const uint16_t id = k->find_locator_id(str_shared("loc_forward"));
        if (id != 0xFFFF && k->locator_xform(id, loc)) {
            const vec3f f{loc.m[2][0], loc.m[2][1], loc.m[2][2]};
            // The locator's forward axis is in model space and is turned into world space by the
            // three axis rows. The position row is left out because this is a direction.
            forward = vec3f{f.x * world.m[0][0] + f.y * world.m[1][0] + f.z * world.m[2][0],
                            f.x * world.m[0][1] + f.y * world.m[1][1] + f.z * world.m[2][1],
                            f.x * world.m[0][2] + f.y * world.m[1][2] + f.z * world.m[2][2]};
        }
    }
    const vec3f u = v * (1.0f / l);
    // Rounding can push the product of two unit vectors slightly past 1, where acos would return
    // NaN.
    const float cosine = std::clamp(forward.x * u.x + forward.y * u.y + forward.z * u.z, -1.0f, 1.0f);
    // acos gives 0 to 180 degrees with no side, so the cross product below supplies the sign. For
    // a forward of +z and a player towards +x the cosine is 0 and the vertical part is -1, so the
    // yaw is -90.
    float yaw = std::acos(cosine) * 57.2957795f;
    // The vertical part of v x forward.
    if (v.z * forward.x - v.x * forward.z < 0.0f) yaw = -yaw;
    // The yaw is stored even outside the bounds, because attack tests it. The parameter takes only
    // values in the band, so the pose holds at the last one.
    yaw_to_player = yaw;
    if (plant_rules::in_band(yaw, b->min_yaw, b->max_yaw)) set_anim_param(anim_param("yaw_to_obj"), yaw);
}

bool broadened_lian::hit(hit_desc& h) {
    if (!plant_monster::hit(h)) return false;
    const broadened_lian_class_params* b = block();
    if (b && health_reference - health > b->hide_damage) {
        health_reference = health;
        // Time is added, where the lian replaces it: draws of 3 s and 2 s before the first has run
        // down make 5 s.
        hide_time += plant_rules::draw_seconds(b->min_hide_time, b->max_hide_time, engine_random_step());
    }
    return true;
}

// A finished strike or show leads to idle, and a finished hide motion to the hidden idle one.
// Other motions, idle included, change nothing here.
void broadened_lian::on_motion_end() {
    if ((current_motion == attack_motion || current_motion == show_motion) && state != 0) {
        set_state(0, idle_motion);
    } else if (current_motion == hide_motion && state != 3) {
        set_state(3, hide_idle_motion);
    }
}

// Works from the yaw measured in the last update and only from idle, so a hiding or stopped plant
// refuses. True means that the strike has started.
bool broadened_lian::attack() {
    const broadened_lian_class_params* b = block();
    if (!b || state != 0 || !plant_rules::in_band(yaw_to_player, b->min_yaw, b->max_yaw)) return false;
    set_state(4, attack_motion);
    return true;
}

// State 5 has no motion, and neither update nor attack leaves it. Clearing current_motion also
// keeps on_motion_end from taking a late report for one of the model's own motions.
void broadened_lian::stop() {
    if (state == 5) return;
    if (skeleton_instance* k = get_kinematics())
        if (simple_skeleton* s = k->simple()) s->stop_all();
    current_motion = 0xFFFF;
    if (g_log_plants) log_printf("* [monster] broadened lian %s: state %d -> 5", text(name), state);
    state = 5;
}

// ---- the biomass -----------------------------------------------------------------------------------

bool biomass_large::load_config(archive_stream& ar, uint16_t version) {
    if (!plant_monster::load_config(ar, version)) return false;
    target.reset();
    callback = nullptr;
    idle_motion = motion_by_name("idle");
    attack_motion = motion_by_name("attack");
    attack_center_motion = motion_by_name("attack_center");
    // Its hits are its motions' events: it hears them itself where nothing else listens.
    if (skeleton_instance* k = get_kinematics()) {
        if (!k->event_listener) k->event_listener = this;
        if (simple_skeleton* sk = k->simple())
            if (!sk->event_listener()) sk->set_event_listener(this);
    }
    if (state != 0) {
        play_plant_motion(idle_motion, delegate());
        state = 0;
    }
    if (g_log_plants)
        log_printf("* [monster] biomass %s hangs idle, health %.1f", text(name), double(health));
    return true;
}

// Tests the stored offsets, not the target's present place. on_hit_event relies on this to decide
// whether a swing's hit counts.
bool biomass_large::offsets_in_bounds() const {
    const biomass_class_params* b = block();
    return b && plant_rules::in_band(x_offset, b->min_distance, b->max_distance) &&
           plant_rules::in_band(z_offset, b->min_yaw, b->max_yaw);
}

void biomass_large::update(uint32_t time, matrix& m) {
    plant_monster::update(time, m);
    uobject* t = target.get<uobject>();
    // The target is followed during a swing as well, so the blow bends after it, but not while
    // stopped.
    if (!t || state == 1) return;
    // Measured as the target's offset from the mass, where the script's attack measured the
    // mass's from the target: content writes its bounds to straddle 0.
    const float x = t->world.m[3][0] - world.m[3][0], z = t->world.m[3][2] - world.m[3][2];
    const biomass_class_params* b = block();
    if (!b || !plant_rules::in_band(x, b->min_distance, b->max_distance) ||
        !plant_rules::in_band(z, b->min_yaw, b->max_yaw))
        return;
    // Offsets out of bounds are dropped above, so the pose and the hit test keep the last ones
    // that were in reach.
    x_offset = x, z_offset = z;
    set_anim_param(anim_param("attack_dist"), x);
    set_anim_param(anim_param("attack_yaw"), z);
}

bool biomass_large::attack(uobject* first, uobject* second, biomass_callback* c) {
    // A swing in state 2 or 3 must finish or be stopped before another can start. A stopped mass,
    // in state 1, can attack again.
    if (!first || state == 2 || state == 3) return false;
    const float mass_x = world.m[3][0];
    const plant_rules::biomass_pick pick = plant_rules::pick_biomass_target(
        mass_x, true, first->world.m[3][0], second != nullptr, second ? second->world.m[3][0] : 0.0f);
    // The target is dereferenced next, so the pick may name the second one only when it was given.
    uobject* t = pick.target == 2 ? second : first;
    const float x = mass_x - t->world.m[3][0], z = t->world.m[3][2] - world.m[3][2];
    // The target is stored before the bounds are tested, so a refused attack from idle still
    // leaves update following it.
    target.set_object(t);
    const biomass_class_params* b = block();
    if (!b || !plant_rules::in_band(x, b->min_distance, b->max_distance) ||
        !plant_rules::in_band(z, b->min_yaw, b->max_yaw))
        return false;
    x_offset = x, z_offset = z;
    set_anim_param(anim_param("attack_dist"), x);
    set_anim_param(anim_param("attack_yaw"), z);
    // The callback is kept as a plain pointer and is not cleared after the swing, so its owner
    // must keep it alive for as long as hits or an end can be reported.
    callback = c;
    if (pick.state == state) return false;
    // State 2 plays the side attack motion and any other picked state the centre one. Both end in
    // on_motion_end.
    const uint16_t motion = pick.state == 2 ? attack_motion : attack_center_motion;
    play_plant_motion(motion,
                      make_member_delegate<&biomass_large::on_motion_end>(this, delegate::tag_entity));
    if (g_log_plants) log_printf("* [monster] biomass %s: state %d -> %d", text(name), state, pick.state);
    state = pick.state;
    return true;
}

void biomass_large::stop() {
    if (state == 1) return;
    if (skeleton_instance* k = get_kinematics())
        if (simple_skeleton* s = k->simple()) s->stop_all();
    current_motion = 0xFFFF;
    state = 1;
}

// The state and target are cleared before the callback is told, so it may start the next attack
// from inside on_attack_finished without being refused or having its new target wiped.
void biomass_large::on_motion_end() {
    if (current_motion != attack_motion && current_motion != attack_center_motion) return;
    if (state != 0) {
        if (g_log_plants) log_printf("* [monster] biomass %s: state %d -> 0", text(name), state);
        play_plant_motion(idle_motion, delegate());
        state = 0;
    }
    target.reset();
    biomass_callback* c = callback;
    if (c) c->on_attack_finished();
}

bool biomass_large::vs_biomass_attack(const weak_ref& first, const weak_ref& second,
                                      biomass_attack_listener* listener) {
    uobject* a = first.get<uobject>();
    // A swing under way keeps the block it reports to.
    if (!a || state == 2 || state == 3) return false;
    // The bridge is a member, so its address holds for as long as the mass does. It passes the
    // mass's callbacks on to the script block's listener. An empty second reference simply becomes
    // a null target.
    bridge.listener = listener;
    return attack(a, second.get<uobject>(), &bridge);
}

// Always reports success; the early return only avoids stopping and logging again.
bool biomass_large::vs_biomass_default_state() {
    if (state == 1) return true;
    if (g_log_plants) log_printf("* [monster] biomass %s: state %d -> 1", text(name), state);
    stop();
    return true;
}

// Without a listener the hit is still used up but goes nowhere; the other two calls behave alike.
void biomass_large::script_bridge::on_hit_left() {
    if (listener) listener->left_attack();
}
void biomass_large::script_bridge::on_hit_right() {
    if (listener) listener->right_attack();
}
void biomass_large::script_bridge::on_attack_finished() {
    if (listener) listener->attack_finished();
}

void biomass_large::unbind_visual() {
    if (skeleton_instance* k = get_kinematics())
        if (simple_skeleton* sk = k->simple())
            if (sk->event_listener() == this) sk->set_event_listener(nullptr);
    plant_monster::unbind_visual();
}

// The argument is a motion index. It is tested before the cast to 16 bits, because 0x10005 would
// otherwise pass as motion 5. The first event with a matching value settles the call, even when
// on_hit_event turns it down.
void biomass_large::on_motion_event(uint32_t event, uint32_t argument) {
    plant_monster::on_motion_event(event, argument);
    const skeleton_instance* k = get_kinematics();
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    const ::motion* m = s && argument <= 0xFFFFu ? s->get_motion(uint16_t(argument)) : nullptr;
    if (!m) return;
    for (const motion_event& e : m->events)
        if (e.value == event) {
            if (on_hit_event(e.name, int64_t(g_engine.frame)) && g_log_plants)
                log_printf("* [monster] biomass %s hits %s", text(name), e.name.c_str());
            return;
        }
}

bool biomass_large::on_hit_event(const str_shared& event, int64_t frame) {
    const biomass_class_params* b = block();
    // At most one hit counts per frame, so the same event heard twice in a frame strikes once.
    if (!b || !callback || frame == last_hit_frame || !offsets_in_bounds()) return false;
    // An empty tag means that side has no hit event, so it must not match an event without a name.
    // If both tags are the same, the left side wins.
    const bool left = !b->hit_tag_left.empty() && event == b->hit_tag_left;
    const bool right = !b->hit_tag_right.empty() && event == b->hit_tag_right;
    if (!left && !right) return false;
    // Set only for an event that matches a tag, so an unrelated one does not use up the frame, and
    // set before the callback, so a repeat from inside it is refused.
    last_hit_frame = frame;
    if (left) {
        callback->on_hit_left();
    } else {
        callback->on_hit_right();
    }
    return true;
}
