// sound_ref: what an object keeps of a sound it plays: the playing sound (counted) and a weak link
// to the object the sound belongs to. Releasing the reference stops the sound only while that owner
// still lives (a dead owner's sounds are already being torn down with it), then lets go of both.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_placement.h"

class archive_stream;

// A playing sound. The mixer arrives with the sound subsystem; the instance keeps the state its
// holders see.
class sound_instance : public ref_object {
  public:
    static constexpr uint8_t state_finished = 3;

    // The layer (a master's slave) follows every request: stop, volume (at its factor), fade,
    // cancel and position.
    virtual void stop() {
        playing = false;
        if (layer) layer->stop();
    }
    virtual void set_volume(float v) {
        volume = v;
        if (layer) layer->set_volume(v * layer_factor);
    }
    // Fades to silence over the seconds, then ends.
    virtual void fade_out(float seconds) {
        fade_out_seconds = seconds;
        playing = false;
        if (layer) layer->fade_out(seconds);
    }
    // Ends at once.
    virtual void cancel() {
        playing = false;
        state = state_finished;
        if (layer) layer->cancel();
    }
    virtual void set_position(const vec4f& p) {
        position = {p.x, p.y, p.z, 1.0f};
        if (layer) layer->set_position(p);
    }
    // Follows the entity from here on: its place is kept in the entity's frame (its matrix m) and
    // moved with it by update_position; null lets it go (the sound stays where it is). The layer
    // follows too.
    virtual void attach(ref_counted* entity, const matrix* m);
    // The world place of the followed entity, whose matrix is m: nothing once the entity is gone
    // (the sound stays at its last place).
    virtual void update_position(const matrix& m);
    bool follows() const { return attached.is_alive(); }
    // The sound's own part of a saved game: its end callback as a callback reference under
    // "end_cb". A saved callback of a kind that cannot be bound again (not an entity's nor a
    // script block's, logged once), or none saved, leaves the sound the callback it has: its
    // owner's, when the owner played it again before its state loads.
    virtual void save_state(archive_stream& ar);
    virtual void load_state(archive_stream& ar);
    bool finished() const { return state == state_finished; }

    bool playing = true;
    uint8_t state = 0;
    // The end delegate is called from the sound system's thread: written under `lock`.
    spin_lock lock;
    delegate end_delegate;
    vec4f position{0, 0, 0, 0};
    sound_params params; // as the play call took them
    uint8_t filter = 0;  // the filter it plays through
    float played_seconds = 0.0f;
    float level = 0.0f;
    float volume = 1.0f;
    float fade_out_seconds = -1.0f; // set by fade_out
    float length_seconds = 0.0f;    // 0 while the sound's length is unknown
    // Where the sound's start lies on the sound system's game clock (microseconds): the play call's
    // time, plus its delay, minus its start offset. The manager's advance measures the position
    // from it; a sound that is not looped ends there once it has played its length.
    int64_t start_us = 0;
    // Whether a voice plays the sound and whether it came to its end: a voiced sound ends when its
    // voice does (the mixer played it out, or its data went), the others by their length on the
    // clock. Written by the update, read by the game's advance.
    static constexpr uint8_t voice_none = 0, voice_live = 1, voice_done = 2;
    std::atomic<uint8_t> voice_end{voice_none};
    // The sound's hearing events: microseconds until the next, and the clock of the last advance
    // (-1 before the first).
    int64_t next_event_us = 0;
    int64_t last_event_clock_us = -1;
    // The entity the sound follows (weak: a dead entity leaves the sound where it was) and the
    // sound's place in its frame.
    weak_ref attached;
    vec4f local_offset{0, 0, 0, 0};
    // Where the sound belongs while it plays (an anchor at its source); counted.
    ref_ptr<sound_placement> placement;
    // A second sound started beside this one (a master's slave) and its volume factor.
    ref_ptr<sound_instance> layer;
    float layer_factor = 1.0f;
};

class sound_ref {
  public:
    sound_ref() = default;
    // A copy names the same sound (item, name, selection state) but never shares a playing one: a
    // handle whose sound still plays copies as an empty handle (a finished sound is let go first).
    sound_ref(const sound_ref& o);
    sound_ref& operator=(const sound_ref&) = delete;
    // Moving hands the sound over without stopping it (lists of sounds grow this way).
    sound_ref(sound_ref&& o) noexcept
        : sound(static_cast<ref_ptr<sound_instance>&&>(o.sound)), owner(static_cast<weak_ref&&>(o.owner)),
          name(static_cast<str_shared&&>(o.name)), id(o.id), item(static_cast<weak_ref&&>(o.item)),
          selection(o.selection) {}
    ~sound_ref() { release(); }

    // Holds the sound for the owner (replacing what was held, which is released first).
    void set(sound_instance* s, const weak_ref& owner_link) {
        release();
        sound.assign(s);
        owner = owner_link;
    }
    // Stops the sound when the owner is alive, then releases the sound and the owner link. The sound
    // of an owner that is gone plays out, but its end is never reported to anyone.
    void release() {
        if (sound && owner.is_alive()) {
            sound->stop();
        } else if (sound) {
            lock_guard<spin_lock> g(sound->lock);
            sound->end_delegate = {};
        }
        sound.reset();
        owner.reset();
    }

    // Stops the sound unless it already finished, whoever owns it, then lets go of it; the name
    // stays, so the same sound can be played again.
    void cancel() {
        if (sound && sound->playing) sound->stop();
        sound.reset();
        owner.reset();
    }

    // Takes the other's sound id, name, library item and playing sound (shared, counted); what was
    // attached here is let go first. A finished sound of the other is not taken.
    void assign_from(const sound_ref& o) {
        release();
        name = o.name;
        id = o.id;
        item = o.item;
        selection = o.selection;
        if (o.sound && !o.sound->finished()) {
            sound.assign(o.sound.get());
            owner = o.owner;
        }
    }
    // The volume of the playing sound; nothing while none plays.
    void set_volume(float v) {
        if (sound) sound->set_volume(v);
    }
    // A finished sound counts as none.
    bool is_playing() const { return sound && sound->playing && !sound->finished(); }
    // Attaches the placement to the playing sound; nothing while none plays.
    void set_params(sound_placement* p) {
        if (sound) sound->placement.assign(p);
    }

    // Takes the other's item, name and selection state and lets go of its own playing sound
    // without stopping it (the sound plays on by itself).
    sound_ref& assign(const sound_ref& o);
    // Fades the playing sound out over the seconds and lets go of it; the fade completes without
    // the handle, which stays bound.
    void stop_fade(float seconds);

    // The operations below first let go of a finished sound; without a playing sound they do
    // nothing and answer the neutral value.
    void drop_finished() {
        if (sound && sound->finished()) sound.reset();
    }
    // Stops the sound (no end callback follows) and empties the handle (name, id, item, selection,
    // sound); a finished sound is only released and the handle keeps what it names.
    void stop();
    void set_end_callback(const delegate& d);
    void position(vec4f& out);
    // Moves the playing sound (a speaking face carries its speech along); nothing while none plays.
    void set_position(const vec4f& p);
    void save_state(archive_stream& ar);
    void load_state(archive_stream& ar);
    float start_time();
    float level();
    // Null without a playing sound.
    const sound_params* params();
    // The sound's length in seconds; 0 without a playing sound.
    float length();
    ref_ptr<sound_instance> sound;
    weak_ref owner;
    // The named sound this handle plays (find_sound keeps it; empty for no sound); id 0
    // until the sound system knows the name.
    str_shared name;
    uint32_t id = 0;
    // The library item sound_manager::find_sound bound (weak: the library owns it), and which
    // variants of a composite item this handle has played (0 whenever it is bound or cleared).
    weak_ref item;
    uint32_t selection = 0;
};
