// The bush: its class values, the trigger sphere it rustles at, the aim of the rustle and the idle
// it goes back to.
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "game/npc/npc_classes.h"
#include "physics/world/forms/cform_restrictor.h"
#include "sound/manager/sound_manager.h"
#include "game/world/world_classes.h"
#include "game/world/world_frames.h"

namespace {

// A class sound stored by name: found when read (a name without a sound leaves the slot empty).
template <class A> void io_bush_sound(A& ar, const char* key, sound_ref& slot) {
    // One template serves both directions: a writer sends the slot's name out and stops after the
    // io call, while a reader starts from an empty name. The old sound is released only after a
    // successful read, so a failed one leaves the slot as it was.
    str_shared name = io_is_writer(ar) ? slot.name : str_shared();
    if (!io(ar, key, io_tagged(archive_string_kind::sound, name)) || io_is_writer(ar)) return;
    slot.release();
    if (!name.empty()) sound_find(slot, name);
}

// The single list of fields for load and save, so a field added here is handled in both.
template <class A> void io_bush(A& ar, bush_section& s) {
    io(ar, "min_distance", s.min_distance);
    io(ar, "max_distance", s.max_distance);
    io(ar, "under_distance", s.under_distance);
    io_bush_sound(ar, "snd_rustle_prefix", s.rustle_sound);
    io(ar, "sphere", s.sphere);
}

} // namespace

void bush_section::load(bush_section& s, param_reader& r, uint16_t) {
    io_bush(r, s);
}

void bush_section::save(archive_stream& w) const {
    io_bush(w, const_cast<bush_section&>(*this));
}

// Returns true when the intruder is more than `under` below the bush, and then leaves dist and
// yaw_deg untouched. With the bush at height 5, the intruder at 2 and a limit of 2, the drop of 3
// gives true. Otherwise an offset of (3, 0, 4) gives a distance of 5.
bool bush::aim_at(const matrix& bush_world, const vec3f& at, float under, float& dist, float& yaw_deg) {
    const vec3f b = frame_origin(bush_world);
    if (b.y - at.y > under) return true;
    const vec3f e = at - b;
    dist = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    // An intruder at the bush's own origin counts as straight ahead.
    yaw_deg = frame_angle_deg(bush_world, b, at);
    return false;
}

void bush::set_param(const char* param, float value) {
    const class skeleton* s = skeleton ? skeleton->get_skeleton() : nullptr;
    const uint16_t i = s ? s->find_param(str_shared(param)) : uint16_t(0xFFFF);
    // This bound also turns away the 0xFFFF used when there is no skeleton, so such a call changes
    // nothing.
    if (i < anim_params.size()) anim_params[i].set_fp32(value);
}

void bush::play_sequence(int32_t seq, float speed) {
    // States are looked up by name and a negative number is ignored, so the current sequence
    // simply goes on.
    if (seq >= 0) sequence.play(seq, speed, true);
}

bool bush::load_config(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_config(ar, version)) return false;
    idle_state = frame_state_sequence(sequence, str_shared("idle"));
    rustle_state = frame_state_sequence(sequence, str_shared("rustle"));
    rustle_danger_state = frame_state_sequence(sequence, str_shared("rustle_danger"));
    const bush_section* k = section();
    // Until somebody comes near, the aim rests at the greatest distance and straight ahead.
    // Without class values the distance is 0.
    set_param("dist_to_obj", k ? k->max_distance : 0.0f);
    set_param("yaw_to_obj", 0.0f);
    rustle_sound.release();
    if (k) rustle_sound.assign_from(k->rustle_sound);
    // A bush has no body: whatever its record says, nothing is built for it.
    entity_flags &= ~entity_physics;
    destroy_physics_shell();
    play_sequence(idle_state, 1.0f);
    // The old sphere goes before the class is asked for a new one, so a radius of 0, or no class
    // values, leaves the bush without a trigger and it never rustles by contact.
    trigger_form = nullptr;
    trigger.reset();
    if (k && k->sphere.w > 0.0f) {
        zone_shape sphere;
        sphere.type = zone_shape_sphere;
        sphere.extent = vec3f{k->sphere.x, k->sphere.y, k->sphere.z};
        sphere.radius = k->sphere.w;
        trigger_form = trigger_owner.make_trigger(*this, &sphere, 1, trigger);
    }
    return true;
}

void bush::destroy() {
    canimated_entity::destroy();
    rustle_sound.cancel();
    trigger_form = nullptr;
    trigger.reset();
}

void bush::on_deferred_notify(const weak_ref& other, uint32_t value) {
    if (value > 1) return canimated_entity::on_deferred_notify(other, value);
    uobject* e = other.get<uobject>();
    if (!e || !e->is_alive()) return;
    // Only entering counts, and only for a living NPC; leaving the sphere (value 1) passes without
    // effect.
    if (value == 0 && uobject_cast<base_npc>(e)) rustle(e);
}

void bush::rustle(uobject* e) {
    if (!e) return;
    const bush_section* k = section();
    float d = 0.0f, yaw = 0.0f;
    // An intruder far enough below gets the danger sequence. No aim was worked out in that case,
    // so the method returns before the parameters and they keep their former values.
    if (aim_at(world, frame_origin(e->world), k ? k->under_distance : 0.0f, d, yaw)) {
        play_sequence(rustle_danger_state, 1.0f);
        play_rustle_sound();
        return;
    }
    play_sequence(rustle_state, 1.0f);
    play_rustle_sound();
    set_param("dist_to_obj", d);
    set_param("yaw_to_obj", yaw);
}

void bush::play_rustle_sound() {
    // A rustle that has ended is let go so a new one can start. One still sounding blocks the next
    // test, so several NPCs entering together are heard as one rustle.
    if (rustle_sound.sound && rustle_sound.sound->finished()) rustle_sound.release();
    if (rustle_sound.sound || rustle_sound.name.empty() || !g_sound) return;
    sound_params p;
    p.flags = sound_params::flag_position | sound_params::flag_game_clock;
    p.position = frame_origin(world);
    g_sound->play(rustle_sound, p);
}

void bush::on_sequence_end(uint32_t seq) {
    // The end of the idle itself needs no answer. After any other sequence the bush returns to
    // idle and draws motions_id from 0, 1 or 2.
    if (int32_t(seq) == idle_state) return;
    play_sequence(idle_state, 0.0f);
    set_param("motions_id", float(engine_random_step() % 3));
}
