/*
 * Keeps the list of playing camera tracks, which it owns from add until they end or stop_all
 * empties the list. The list changes under the spin lock. End callbacks, and the stopping done by
 * stop_all, work on local copies once the lock is released.
 */
#include "game/session/camera_manager.h"

#include "game/object/game_alloc.h"
#include "game/session/camera_track_player.h"

namespace {
void destroy_track(camera_track_player* t) {
    t->pre_destroy();
    delete t;
}
} // namespace

camera_manager* camera_manager::create() {
    return game_new<camera_manager>(16);
}

void camera_manager::destroy(camera_manager* m) {
    if (!m) return;
    m->stop_all();
    m->pending_names_.free();
    m->playing_.free();
    m->listeners_.free();
    game_delete(m);
}

// Compacts in place: out never overtakes first, so no unread slot is overwritten. With A, B and C
// playing and B finished, A and C move up and the caller pops one slot.
camera_track_player** camera_manager::sweep_finished(camera_track_player** first, camera_track_player** last,
                                                     camera_track_player** out,
                                                     callback_batch& out_callbacks) {
    for (; first != last; ++first) {
        camera_track_player* t = *first;
        if (!(t->state & camera_track_player::state_finished)) {
            *out++ = t;
            continue;
        }
        // Copied out before the track is destroyed, because it is invoked later.
        const delegate cb = t->get_on_end();
        if (cb.object || cb.function) out_callbacks.push_back(cb);
        if (!(t->state & camera_track_player::state_fade_out)) t->stop(-1.0f);
        destroy_track(t);
    }
    return out;
}

// Takes ownership even on failure: after false the track is already destroyed.
bool camera_manager::add(camera_track_player* track) {
    bool ok;
    {
        lock_guard<spin_lock> g(lock);
        ok = playing_.push_back(track) != nullptr;
    }
    if (!ok) destroy_track(track);
    return ok;
}

void camera_manager::remove_finished() {
    callback_batch callbacks;
    {
        lock_guard<spin_lock> g(lock);
        camera_track_player** end =
            sweep_finished(playing_.begin(), playing_.end(), playing_.begin(), callbacks);
        while (playing_.end() != end)
            playing_.pop_back();
    }
    for (const delegate& d : callbacks)
        d.invoke();
    callbacks.reset();
}

void camera_manager::stop_all() {
    u_vector<camera_track_player*> stopping;
    {
        lock_guard<spin_lock> g(lock);
        stopping.swap(playing_);
    }
    for (camera_track_player* t : stopping) {
        t->stop(-1.0f);
        destroy_track(t);
    }
}
