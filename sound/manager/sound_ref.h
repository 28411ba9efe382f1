// sound_ref: what an object keeps of a sound it plays: the playing sound (counted) and a weak link
// to the object the sound belongs to. Releasing the reference stops the sound only while that owner
// still lives (a dead owner's sounds are already being torn down with it), then lets go of both.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_placement.h"

// A playing sound. The mixer arrives with the sound subsystem; the instance keeps the state its
// holders see.
class sound_instance : public ref_object {
  public:
    virtual void stop() { playing = false; }
    bool playing = true;
    // What it was started with: the play flags, the filter it plays through and its volume.
    uint32_t flags = 0;
    uint8_t filter = 0;
    float volume = 1.0f;
    vec3f position{0.0f, 0.0f, 0.0f};
    // Where the sound belongs while it plays (an anchor at its source); counted.
    ref_ptr<sound_placement> placement;
};

class sound_ref {
  public:
    sound_ref() = default;
    sound_ref(const sound_ref&) = delete;
    sound_ref& operator=(const sound_ref&) = delete;
    // Moving hands the sound over without stopping it (lists of sounds grow this way).
    sound_ref(sound_ref&& o) noexcept
        : sound(static_cast<ref_ptr<sound_instance>&&>(o.sound)), owner(static_cast<weak_ref&&>(o.owner)),
          name(static_cast<str_shared&&>(o.name)), id(o.id) {}
    ~sound_ref() { release(); }

    // Holds the sound for the owner (replacing what was held, which is released first).
    void set(sound_instance* s, const weak_ref& owner_link) {
        release();
        sound.assign(s);
        owner = owner_link;
    }
    // Stops the sound when the owner is alive, then releases the sound and the owner link.
    void release() {
        if (sound && owner.is_alive()) sound->stop();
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

    // Takes the other's sound id and name; a sound still attached here is let go first, since it
    // plays the old name.
    void assign_from(const sound_ref& o) {
        release();
        name = o.name;
        id = o.id;
    }
    // The volume of the playing sound; nothing while none plays.
    void set_volume(float v) {
        if (sound) sound->volume = v;
    }
    bool is_playing() const { return sound && sound->playing; }
    // Attaches the placement to the playing sound; nothing while none plays.
    void set_params(sound_placement* p) {
        if (sound) sound->placement.assign(p);
    }
    ref_ptr<sound_instance> sound;
    weak_ref owner;
    // The named sound this handle plays (sound_manager::find keeps it; empty for no sound); id 0
    // until the sound system knows the name.
    str_shared name;
    uint32_t id = 0;
};
