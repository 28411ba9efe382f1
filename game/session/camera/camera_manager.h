// camera_manager: the camera tracks that are playing, each a camera_track_player the list owns, with
// the listeners told of pending track names. The game object makes one and destroys it with
// camera_manager::destroy.
//
// The lists change only under the spin lock. Finished tracks are swept under it, and their finish
// callbacks are collected into a callback_batch and run after the lock is released, so that a
// callback may start or stop tracks.
#pragma once

#include "core/math/vec_types.h"

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class camera_track_player;

// Four callbacks inline: a frame in which up to four tracks end allocates nothing.
using callback_batch = u_small_vector<delegate, 4>;

class camera_manager {
  public:
    camera_manager() = default;
    camera_manager(const camera_manager&) = delete;
    camera_manager& operator=(const camera_manager&) = delete;

    // From the engine heap; null when it is exhausted.
    static camera_manager* create();
    // Stops every track, releases the pending names, frees the lists and the manager (null ignored).
    static void destroy(camera_manager* m);

    // Moves the finished tracks of [first, last) out: each one's callback (when either half is set)
    // goes to out_callbacks, its stop runs with -1 unless a fade-out is pending, then it is destroyed. The
    // kept tracks are compacted towards first in their order; returns the new end. Under the lock.
    static camera_track_player** sweep_finished(camera_track_player** first, camera_track_player** last,
                                                camera_track_player** out, callback_batch& out_callbacks);

    // Takes ownership of a started track; false (the track destroyed) when the list cannot grow.
    bool add(camera_track_player* track);
    // Sweeps the finished tracks under the lock, then runs their callbacks outside it.
    void remove_finished();
    // Stops and destroys every playing track.
    void stop_all();
    // The game object's post-frame step: advances every playing track by the frame time, then
    // sweeps the finished ones and runs their callbacks. Mixing the tracks into the view comes
    // with the channels' evaluation.
    void update(float frame_seconds = 0.0f);
    // Readies a track that content names for later playing; true when there is a name. Tracks are
    // read when played, so nothing is loaded ahead yet.
    static bool precache_track(const str_shared& name) { return !name.empty(); }
    // A playing, unfinished track of that name (the same shared string), or null. Under the lock.
    camera_track_player* find_playing(const str_shared& name);

    uint32_t playing_count() const { return playing_.size(); }
    camera_track_player* playing(uint32_t i) const { return playing_[i]; }

    spin_lock lock;
    // The view's eye position, set once a frame by the view update; the level's zones follow it.
    vec3f eye_position{0.0f, 0.0f, 0.0f};

  private:
    u_vector<void*> listeners_;
    u_vector<camera_track_player*> playing_;
    u_vector<str_shared> pending_names_;
};
