// The configuration of effect entities: the start-up animation, the configured sound, the
// particles, the interest record, the labels and the script lists, after the entity's own keys.
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "game/entity/entity_classes.h"
#include "game/session/cgame.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

namespace {

// Saved games name it; the spelling is part of the saved format.
member_callback_registration particles_callback("uobject_effect:play_startup_particles",
                                                member_function<&uobject_effect::play_startup_particles>(),
                                                callback_kind::entity);
member_callback_registration
    particles_editor_callback("uobject_effect:play_startup_particles_editor",
                              member_function<&uobject_effect::play_startup_particles_editor>(),
                              callback_kind::entity);

// The play flags of the configured sound: looped, with those every entity sound carries.
constexpr uint32_t configured_sound_flags = 0x25;
// These bits make up the stored particle_flags byte and are translated to and from the state_flags
// bits, which have their own values. A local effect that is playing is stored as 1 + 2 = 3.
constexpr uint8_t particles_start = 0x1;
constexpr uint8_t particles_in_local = 0x2;
constexpr uint8_t particles_at_position = 0x4;
// The editor's options of the label list; nothing in the stored form depends on them.
constexpr uint64_t labels_key = 0x24;

bool filled(const str_shared& s) {
    return s.c_str() && *s.c_str();
}

void queue_next_update(const delegate& d) {
    // Without a game there is no update list, and the call is dropped rather than made at once.
    if (g_game) g_game->update_callbacks().add(d);
}

} // namespace

void* uobject_effect::get_interest_record() const {
    return const_cast<interest_params*>(&interest);
}

void uobject_effect::start_configured_sound(uint8_t filter) {
    // An empty name means that no sound is configured; this is not an error.
    if (sound.name.empty() || !g_sound) return;
    sound_params p;
    p.flags = configured_sound_flags | sound_params::flag_position;
    // Row 3 of the world matrix is its translation, so the sound starts where the entity stands at
    // this moment.
    p.position = {world.m[3][0], world.m[3][1], world.m[3][2]};
    p.entity = this;
    // The volume is set through the reference that play fills, so it has to wait until play has
    // succeeded.
    if (!g_sound->play(sound, p, filter, get_self_ref())) return;
    sound.set_volume(sound_volume);
}

void uobject_effect::stop_configured_sound() {
    if (sound.sound) sound.release();
}

// One routine serves both directions, which keeps the order of the keys the same for reading and
// writing. When writing, it returns after the script lists; what follows applies the values read.
// A false return means that the base class, a part or the stream failed.
bool uobject_effect::io_effect_config(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    if (!writing) {
        // A load starts with no life time pending; the state, read separately, may set one through
        // schedule_life_time.
        soft = 0;
        life_due = no_due;
        life_time = -1;
        if (!uobject::load_config(ar, version)) return false;
    } else {
        uobject::save_config(ar);
    }
    if (!io_startup(ar)) return false;
    // The start-up animation is queued rather than played here, because the rest of the
    // configuration has not been read yet.
    if (!writing) queue_next_update(make_member_delegate<&uobject_effect::play_startup_animation>(this));

    str_shared sound_name = sound.name;
    io(ar, "sound", io_tagged(archive_string_kind::sound, sound_name));
    io(ar, "sound_volume", io_q8(sound_volume, 0.0f, 2.0f));
    // The filter of a sound that is playing is stored so that start_configured_sound can hand it
    // back to the manager on load. Otherwise 0 is stored.
    uint8_t filter = writing && sound.is_playing() ? sound.sound->filter : 0;
    io(ar, "sound_filter", filter);

    str_shared particles = particles_name;
    const bool effect_plays =
        particles_visual && particles_visual->is_playing() && !particles_visual->is_finished();
    // The start bit is set while the effect plays and also when no name is stored. A named effect
    // that has stopped or finished is saved without it, so loading restores its name and placement
    // bits but does not start it.
    uint8_t particle_flags = uint8_t((effect_plays || !filled(particles_name) ? particles_start : 0) |
                                     (state_flags & particles_local ? particles_in_local : 0) |
                                     (state_flags & particles_position_only ? particles_at_position : 0));
    io(ar, "particles", io_tagged(archive_string_kind::particles, particles));
    io(ar, "particle_flags", io_bits8(particle_flags));
    if (ar.failed()) return false;

    const char* owner = name.is_null() ? "" : name.c_str();
    if (writing) {
        interest.save(ar);
    } else if (!interest.load(ar, owner)) {
        return false;
    } else if (interest.active()) {
        set_spatial_flags(spatial_loudness, 0);
    }

    io(ar, labels_key, "labels", io_str_array16(labels));

    if (writing) {
        // An entity without script lists writes two empty ones, so the reader finds both keys
        // either way.
        static const vs_ref_list none;
        vs_ref_list::save(ar, script_lists ? script_lists->attached : none, "commons_vs");
        vs_ref_list::save(ar, script_lists ? script_lists->detached : none, "removed_vs");
        return !ar.failed();
    }
    vs_ref_list attached, detached;
    // The second list is read only if the first one succeeded, since a failed read leaves the
    // stream in no known place.
    const bool lists_ok = vs_ref_list::load(ar, attached, this, "commons_vs") &&
                          vs_ref_list::load(ar, detached, this, "removed_vs");
    // The lists are allocated only when there is an entry to hold, so script_lists can stay null
    // and users must check it.
    if (!attached.empty() || !detached.empty()) {
        if (!script_lists) script_lists = new vs_attachment_lists;
        for (const vs_ref_entry& e : attached)
            script_lists->attached.push_back(e);
        for (const vs_ref_entry& e : detached)
            script_lists->detached.push_back(e);
    }
    // The sound name, filter, particle name and particle flags are still in locals here, so a
    // failed load returns without applying them or starting anything.
    if (!lists_ok || ar.failed()) return false;

    // A sound the manager cannot find leaves the reference empty; a finished one is let go.
    if (sound.sound && !sound.sound->playing) sound.release();
    sound_find(sound, sound_name);
    start_configured_sound(filter);
    particles_name = particles;
    state_flags = (state_flags & ~(particles_local | particles_position_only)) |
                  (particle_flags & particles_in_local ? particles_local : 0u) |
                  (particle_flags & particles_at_position ? particles_position_only : 0u);
    // The queued call takes its name and placement bits from the members, which is why they are
    // assigned first.
    if (particle_flags & particles_start)
        queue_next_update(make_member_delegate<&uobject_effect::play_startup_particles>(this));
    // An effect that is only queued does not count here; play_particles sets the active bit itself
    // once it holds an effect.
    if (model || particles_visual)
        state_flags |= uobject_active;
    else
        state_flags &= ~uobject_active;
    set_controlled(controller.get() != nullptr);
    return true;
}

void uobject_effect::forget_startup_calls() {
    if (!g_game) return;
    // Both delegates carry a bare this pointer, so they have to leave the update list before the
    // entity goes away.
    g_game->update_callbacks().remove(make_member_delegate<&uobject_effect::play_startup_animation>(this));
    g_game->update_callbacks().remove(make_member_delegate<&uobject_effect::play_startup_particles>(this));
}

bool uobject_effect::load_config(archive_stream& ar, uint16_t version) {
    return io_effect_config(ar, version);
}

void uobject_effect::save_config(archive_stream& ar) {
    io_effect_config(ar, 0);
}
