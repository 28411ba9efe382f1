// The spider web: its class values, the trigger sphere that watches creatures walking in, the swing
// towards them, the player slowed inside it, and the burn with its light, sounds and removal.
#include <cmath>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/explosive_params.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/npc_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/color_anim.h"
#include "game/session/ihud_manager.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"
#include "game/world/world_frames.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/scene/lighting/light_desc.h"
#include "vs/blocks/triggers/event_triggers.h"

// Runs that compare a save with its load read what the web came back as.
extern console_var<int32_t> g_log_saves;

namespace {

member_callback_registration web_destroy_cb("web:on_destroy", member_function<&web::on_destroy>(),
                                            callback_kind::entity);

// Works both ways: a writer sends the slot's name and stops there. A reader replaces the slot's
// sound only once the key was read, so a failed read keeps the old one, and an empty name looks
// nothing up.
template <class A> void io_web_sound(A& ar, const char* key, sound_ref& slot) {
    str_shared name = io_is_writer(ar) ? slot.name : str_shared();
    if (!io(ar, key, io_tagged(archive_string_kind::sound, name)) || io_is_writer(ar)) return;
    slot.release();
    if (!name.empty()) sound_find(slot, name);
}

// The one list of keys for both load and save, so the names and their order cannot drift apart.
template <class A> void io_web(A& ar, web_section& s) {
    io(ar, "slow_camera_track", io_tagged(archive_string_kind::camera_track, s.slow_camera_track));
    io(ar, "slow_speed_values", s.slow_speed_values);
    io(ar, "slow_speed_accrue", s.slow_speed_accrue);
    io(ar, "slow_speed_falloff", s.slow_speed_falloff);
    io(ar, "burn_coloranim", io_tagged(archive_string_kind::ref_coloranim, s.burn_coloranim));
    io(ar, "light_range", s.light_range);
    io(ar, "light_range_nearp", s.light_range_nearp);
    io(ar, "light_angle", io_angle(s.light_angle));
    io(ar, "light_brightness", s.light_brightness);
    io(ar, "light_color", io_color(s.light_color));
    io(ar, "destroy_delay", s.destroy_delay);
    io_web_sound(ar, "enter_exit_sound_prefix", s.enter_exit_sound);
    io_web_sound(ar, "burn_sound_prefix", s.burn_sound);
    io(ar, "burn_sound_volume", s.burn_sound_volume);
    io(ar, "burn_sound_accrue", s.burn_sound_accrue);
}

// Radians from +z towards +x: x = 1, z = 0 gives pi/2. A direction of no length counts as heading
// 0.
float web_heading(float x, float z) {
    return x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
}

constexpr float rad_to_deg = 180.0f * 0.31830987f;
constexpr uint8_t hit_type_burn = 0, hit_type_explosion = 4;

} // namespace

void web_section::load(web_section& s, param_reader& r, uint16_t) {
    io_web(r, s);
}

// The cast is needed because io_web also reads into its section; with a writer, io_web_sound
// returns before it changes a slot.
void web_section::save(archive_stream& w) const {
    io_web(w, const_cast<web_section&>(*this));
}

// ---- the sub-entity --------------------------------------------------------------------------------

bool subent_object::load_config(archive_stream& ar, uint16_t version) {
    // The model name comes before the base entity's data, the offset and the attachment after it.
    // save_config writes the same order, so change both together.
    if (!io(ar, "subent", io_tagged(archive_string_kind::ref_model, subent_model))) return false;
    if (!canimated_entity::load_config(ar, version)) return false;
    return io(ar, "subent_offset", subent_offset) &&
           io(ar, "subent_attp", io_tagged(archive_string_kind::locator_id, subent_attp)) && !ar.failed();
}

void subent_object::save_config(archive_stream& ar) {
    io(ar, "subent", io_tagged(archive_string_kind::ref_model, subent_model));
    canimated_entity::save_config(ar);
    io(ar, "subent_offset", subent_offset);
    io(ar, "subent_attp", io_tagged(archive_string_kind::locator_id, subent_attp));
}

// ---- the web ---------------------------------------------------------------------------------------

web::~web() {
    // Covers a web deleted without destroy(); after destroy() the trigger is already empty and the
    // call does nothing.
    release_trigger();
}

float web::yaw_to(const matrix& w, const vec3f& at) {
    // Something at the web's own origin counts as straight ahead.
    return frame_angle_deg(w, frame_origin(w), at);
}

// Compares the player's forward heading with the heading from player to web on the ground plane,
// height ignored, and accepts 30 degrees to either side. For a player looking along +z, a web 1
// across and 2 ahead is at 26.6 degrees and counts; one 2 across and 2 ahead is at 45 and does
// not.
bool web::faces(const matrix& pw, const vec3f& web_pos) {
    const float a1 = web_heading(pw.m[2][0], pw.m[2][2]);
    const float a2 = web_heading(web_pos.x - pw.m[3][0], web_pos.z - pw.m[3][2]);
    const float a = angle_diff_q16(a1, a2) * rad_to_deg;
    return a >= -30.0f && a <= 30.0f;
}

// Decides which entities on_deferred_notify takes notice of. A base_npc passes too, though
// on_enter only swings the web for it; a flamethrower, or dynamite whose own explosive values
// allow burning, sets it alight on entry.
bool web::can_burn(uobject* e) {
    if (!e) return false;
    if (uobject_cast<base_npc>(e)) return true;
    if (e->params && e->params->class_id == class_id::weapon_flamethrower) return true;
    const dynamite* d = uobject_cast<dynamite>(e);
    return d && d->explosive_own && d->explosive_own->can_burn;
}

// No player, no inventory and no lighter in the slot all count as not lit.
bool web::lighter_lit(cplayer* p) {
    class player_inventory* inv = p ? p->own_inventory() : nullptr;
    inventory_item* l = inv ? inv->find_kind(lighter_slot, false) : nullptr;
    return l && l->is_active();
}

// Serves load_config and save_config alike, the archive deciding the direction; the chain stops at
// the first value that fails.
bool web::io_web_config(archive_stream& ar) {
    return io(ar, "burn_particle_name", io_tagged(archive_string_kind::particles, burn_particle_name)) &&
           io(ar, "burn_particle_locator",
              io_tagged(archive_string_kind::locator_str, burn_particle_locator)) &&
           io(ar, "burn_particle_offset", burn_particle_offset) &&
           io(ar, "burn_hud_particle_name",
              io_tagged(archive_string_kind::particles, burn_hud_particle_name)) &&
           io(ar, "burn_hud_particle_type", burn_hud_particle_type) && io(ar, "sphere", sphere) &&
           !ar.failed();
}

// A state the model lacks has a negative index, and the sequence already playing is kept.
void web::play_state(int32_t seq, float speed) {
    if (seq >= 0) sequence.play(seq, speed, true);
}

bool web::load_config(archive_stream& ar, uint16_t version) {
    if (!subent_object::load_config(ar, version)) return false;
    if (!io_web_config(ar)) return false;
    idle_state = frame_state_sequence(sequence, str_shared("idle"));
    swing_state = frame_state_sequence(sequence, str_shared("swing"));
    burn_state = frame_state_sequence(sequence, str_shared("burn"));
    const class skeleton* s = skeleton ? skeleton->get_skeleton() : nullptr;
    yaw_param = s ? s->find_param(str_shared("yaw_to_obj")) : uint16_t(0xFFFF);
    if (yaw_param >= anim_params.size()) yaw_param = 0xFFFF;
    // Straight ahead until on_enter turns it towards a visitor.
    if (yaw_param != 0xFFFF) anim_params[yaw_param].set_fp32(0.0f);
    enter_exit_sound.release();
    burn_sound.release();
    if (const web_section* k = own_params) {
        enter_exit_sound.assign_from(k->enter_exit_sound);
        burn_sound.assign_from(k->burn_sound);
    }
    // A web has no body, whatever its record says.
    entity_flags &= ~entity_physics;
    destroy_physics_shell();
    play_state(idle_state, 1.0f);
    // A freshly configured web is whole; load_state, run later, can mark it burned again.
    burned = false;
    ignite_countdown = 0;
    // Released before the new one is made, so configuring the web again does not leave the earlier
    // trigger enabled.
    release_trigger();
    zone_shape shape;
    shape.type = zone_shape_sphere;
    // For the sphere, the first three configured values go into extent and the fourth is the
    // radius.
    shape.extent = vec3f{sphere.x, sphere.y, sphere.z};
    shape.radius = sphere.w;
    trigger_owner.make_trigger(*this, &shape, 1, trigger);

    light_hold.reset();
    // light_hold takes over the reference that comes with the new light, and light is the plain
    // pointer the other methods use. Both must be cleared together, as destroy() does.
    light = g_render ? g_render->create_light() : render_light::create();
    if (light) {
        light_hold = ref_ptr<ref_counted>::adopt(light);
        const web_section* k = own_params;
        light_params& d = light->params;
        d.flags = (d.flags & ~light_flag_type_mask) | 1u | light_flag_mul_by_ao;
        if (k) {
            d.set_range(k->light_range);
            d.near_size = k->light_range_nearp;
            d.cone_angle = k->light_angle;
            // Brightness is multiplied into all four colour components: 0.5 at brightness 2 is
            // stored as 1.0.
            const float b = k->light_brightness;
            d.colour = {k->light_color.x * b, k->light_color.y * b, k->light_color.z * b,
                        k->light_color.w * b};
        }
        d.position = frame_origin(world);
        // Stays dark until burn() enables it.
        light->set_enabled(false);
    }
    return true;
}

void web::save_config(archive_stream& ar) {
    subent_object::save_config(ar);
    io_web_config(ar);
}

// Only the flag is restored here, without calling burn(), so the burn listeners are not told a
// second time by this load.
bool web::load_state(archive_stream& ar, uint16_t version) {
    if (!subent_object::load_state(ar, version)) return false;
    if (!io(ar, "_burned", burned)) return false;
    if (g_log_saves)
        log_printf("* [game] web %s loaded: %s", name.is_null() ? "" : name.c_str(),
                   burned ? "burnt" : "whole");
    return true;
}

void web::save_state(archive_stream& ar) {
    subent_object::save_state(ar);
    io(ar, "_burned", burned);
}

void web::release_trigger() {
    if (!trigger) return;
    // Disabled before the reference is dropped, so that another holder of the form does not keep
    // it working.
    static_cast<cform_restrictor*>(trigger.get())->set_enabled(false);
    trigger.reset();
}

void web::destroy() {
    subent_object::destroy();
    release_trigger();
    // The removal queued by on_burn_end must not fire on a web that is already being destroyed.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&web::on_destroy>(this, delegate::tag_entity));
    if (light) light->set_enabled(false);
    light = nullptr;
    light_hold.reset();
    enter_exit_sound.cancel();
    burn_sound.cancel();
    inside_lock.lock();
    inside.clear();
    inside_lock.unlock();
}

// Fire and explosions set the web alight; other types return false. A web already burned still
// answers true, though burn() then returns at once.
bool web::hit(hit_desc& h) {
    if (!subent_object::hit(h)) return false;
    if (h.type != hit_type_burn && h.type != hit_type_explosion) return false;
    burn(false);
    return true;
}

// Value 0 is an entity coming in and 1 one going out; anything higher belongs to the base class.
// The inside list is what makes on_enter and on_leave run once per visit, and both are called with
// inside_lock held.
void web::on_deferred_notify(const weak_ref& other, uint32_t value) {
    if (value > 1) return subent_object::on_deferred_notify(other, value);
    uobject* e = other.get<uobject>();
    if (!e || !e->is_alive() || !can_burn(e)) return;
    inside_lock.lock();
    // The size stands for "not listed": a second entry of the same entity, or an exit without an
    // entry, then matches neither branch below.
    uint32_t at = inside.size();
    for (uint32_t i = 0; i < inside.size(); ++i)
        if (inside[i].sort_key() == other.sort_key()) at = i;
    if (value == 0 && at == inside.size()) {
        inside.push_back(other);
        on_enter(e);
    } else if (value == 1 && at < inside.size()) {
        inside.erase(at);
        on_leave(e);
    }
    inside_lock.unlock();
    schedule_world_update();
}

void web::on_enter(uobject* e) {
    if (!e || burned) return;
    // The yaw is set before the swing starts, so the motion begins already turned to the visitor.
    if (yaw_param != 0xFFFF) anim_params[yaw_param].set_fp32(yaw_to(world, frame_origin(e->world)));
    play_state(swing_state, 1.0f);
    // Tested ahead of base_npc, whose branch returns without slowing anyone.
    if (cplayer* p = uobject_cast<cplayer>(e)) {
        if (const web_section* k = own_params) {
            if (!k->slow_camera_track.empty()) p->start_camera_track(k->slow_camera_track, 0, 0.5f);
            p->scale_speed_factors(k->slow_speed_values, k->slow_speed_accrue);
        }
        play_enter_exit_sound(p);
        return;
    }
    if (uobject_cast<base_npc>(e)) return;
    // What is left after can_burn and the two tests above is a flamethrower or burning dynamite.
    // The argument must be true here, because inside_lock is held and the player part of burn()
    // takes it.
    burn(true);
}

// Undoes what on_enter did to a player. It does not ask whether the web has burned, because a burn
// started by an entity leaves a slowed player as he is until he walks out.
void web::on_leave(uobject* e) {
    cplayer* p = uobject_cast<cplayer>(e);
    if (!p) return;
    if (const web_section* k = own_params) {
        if (!k->slow_camera_track.empty()) p->stop_camera_track(k->slow_camera_track, 0.167f);
        p->reset_speed_factors(nullptr, k->slow_speed_falloff);
    }
    play_enter_exit_sound(p);
}

// A sound still playing blocks a new one, so stepping quickly in and out is heard once; a finished
// one is released first so that it can play again.
void web::play_enter_exit_sound(cplayer* p) {
    if (enter_exit_sound.sound && enter_exit_sound.sound->finished()) enter_exit_sound.release();
    if (enter_exit_sound.sound || enter_exit_sound.name.empty() || !g_sound || !p) return;
    sound_params sp;
    sound_params_init(sp, p->get_self_ref(), false, 0, 0);
    g_sound->play(enter_exit_sound, sp);
}

// Takes inside_lock itself and returns the first player in the list, or null.
cplayer* web::player_inside() {
    cplayer* found = nullptr;
    inside_lock.lock();
    for (uint32_t i = 0; i < inside.size() && !found; ++i)
        found = uobject_cast<cplayer>(inside[i].get<uobject>());
    inside_lock.unlock();
    return found;
}

// Lets a player inside burn the web with a lit lighter. This part runs on every third frame and
// ends once the web has burned.
void web::update(uint32_t time, matrix& m) {
    subent_object::update(time, m);
    if (g_engine.frame % 3 != 0 || burned) return;
    cplayer* p = player_inside();
    if (!p || !lighter_lit(p)) {
        // Leaving or closing the lighter clears the wait, so the next lit lighter is tried at
        // once.
        ignite_countdown = 0;
        return;
    }
    if (ignite_countdown != 0) {
        ignite_countdown = ignite_countdown > time ? ignite_countdown - time : 0;
        return;
    }
    // Sets the wait before the next try, from 50 to 149: a draw of 1234 gives 34 + 50 = 84. The
    // facing test still runs now, so only a player looking away has to wait.
    ignite_countdown = ((engine_random_step() >> 16) & 0x7FFFu) % 100u + 50u;
    if (faces(p->world, frame_origin(world))) burn(false);
}

// Starts the burn once: particles, light, sound, then the listeners. from_entity is true when
// on_enter calls, and then the player part at the end is skipped.
void web::burn(bool from_entity) {
    if (burned) return;
    // Set before anything else, so a hit or a listener that calls back in during the burn finds it
    // already under way.
    burned = true;
    if (yaw_param != 0xFFFF) anim_params[yaw_param].set_fp32(0.0f);
    play_state(burn_state, 1.0f);
    if (!burn_particle_name.empty())
        spawn_particles_at(this, burn_particle_name, burn_particle_locator, burn_particle_offset, true,
                           false);
    const web_section* k = own_params;
    if (light) {
        light->begin_edit();
        // Without a configured colour animation the light burns with its plain colour.
        light->params.animation =
            k && !k->burn_coloranim.empty() ? g_color_anims.find(k->burn_coloranim) : nullptr;
        light->params.animation_start = g_engine.timer.game_ms;
        light->params.position = frame_origin(world);
        light->set_enabled(true);
    }
    if (burn_sound.sound && burn_sound.sound->finished()) burn_sound.release();
    if (!burn_sound.sound && !burn_sound.name.empty() && g_sound) {
        sound_params sp;
        sound_params_init_at(sp, get_self_ref(), frame_origin(world), false, 0, 0);
        sp.fade_in = k ? k->burn_sound_accrue : 0.0f;
        g_sound->play(burn_sound, sp);
        // The volume belongs to the playing sound, which exists only after play() has filled the
        // slot.
        if (burn_sound.sound && k) burn_sound.sound->set_volume(k->burn_sound_volume);
    }
    notify_burn(0);
    // on_enter arrives here holding inside_lock, which player_inside would take again.
    if (from_entity) return;
    if (cplayer* p = player_inside()) {
        if (!burn_hud_particle_name.empty() && g_game && g_game->hud)
            g_game->hud->start_overlay_particle(burn_hud_particle_name, burn_hud_particle_type, 0);
        if (k && !k->slow_camera_track.empty()) p->stop_camera_track(k->slow_camera_track, 0.167f);
        // Passes 0 where on_leave passes slow_speed_falloff.
        p->reset_speed_factors(nullptr, 0);
    }
}

// The burned flag decides which ending counts: a swing cut off by the burn does not bring idle
// back, and the end of the burn sequence moves on to the removal.
void web::on_sequence_end(uint32_t seq) {
    if (!burned && int32_t(seq) == swing_state)
        play_state(idle_state, 0.0f);
    else if (burned && int32_t(seq) == burn_state)
        on_burn_end();
}

// Puts the light out, tells the listeners the burn is over and queues the removal on the game
// clock.
void web::on_burn_end() {
    if (light) {
        light->begin_edit();
        light->params.animation = nullptr;
        light->set_enabled(false);
    }
    notify_burn(1);
    const web_section* k = own_params;
    // 0xFFFFFFFF means the burned web stays for good, which is also the outcome without class
    // values.
    const uint32_t delay = k ? k->destroy_delay : 0xFFFFFFFFu;
    if (delay == 0xFFFFFFFFu) return;
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(make_member_delegate<&web::on_destroy>(this, delegate::tag_entity),
               g_engine.timer.game_ms + removal_delay(delay));
}

void web::on_destroy() {
    if (g_entity_manager) g_entity_manager->request_destroy(this, false);
}

// The list holds plain pointers and does not own them, so a listener must unsubscribe before it
// goes away. Subscribing twice still gives one call, which lets unsubscribe_burn stop at the first
// match.
void web::subscribe_burn(web_burn_listener* l) {
    for (web_burn_listener* x : burn_listeners)
        if (x == l) return;
    burn_listeners.push_back(l);
}

void web::unsubscribe_burn(web_burn_listener* l) {
    for (uint32_t i = 0; i < burn_listeners.size(); ++i)
        if (burn_listeners[i] == l) {
            burn_listeners.erase(i);
            return;
        }
}

// State 0 is the start of the burn and 1 its end. Because a copy is walked, a listener removed by
// an earlier one is still called in this round.
void web::notify_burn(uint32_t state) {
    // A listener may leave while told: walk a copy.
    std::vector<web_burn_listener*> copy(burn_listeners.begin(), burn_listeners.end());
    const weak_ref self = get_self_ref();
    for (web_burn_listener* l : copy)
        l->on_web_burn(self, state);
    // The scripts' "web burn" triggers hear the burn begin and end through the level's event list.
    if (g_level)
        g_level->script_events.report_entity_event(self, entity_event_kind::web_burn, weak_ref(), state == 1);
}
