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
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class camera_track_player;
class camera_track_library;
struct view_state;
class archive_stream;

// Told the name of every tag the playing tracks pass, once the frame's blend is over.
class camera_tag_listener {
  public:
    virtual void on_track_tag(const str_shared& name) = 0;

  protected:
    ~camera_tag_listener() = default;
};

// Four callbacks inline: a frame in which up to four tracks end allocates nothing.
using callback_batch = u_small_vector<delegate, 4>;

class camera_manager {
  public:
    camera_manager() = default;
    camera_manager(const camera_manager&) = delete;
    camera_manager& operator=(const camera_manager&) = delete;

    // From the engine heap; null when it is exhausted. It publishes into view (the engine's when
    // null), whose frustum planes it normalises once, as they may have been stored unnormalised.
    static camera_manager* create(view_state* view = nullptr);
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
    // A saved game loads into the running level: every track stops, the camera is unlocked and the
    // values the tracks published go back to neutral, so nothing of the level that was stays.
    void reset_view();
    // The game object's post-frame step (nothing while locked): publishes the neutral effect
    // values, then, with tracks playing, blends them (advanced by the frame time, none while the
    // console's "pause" is on) over the viewed entity's camera into the published view; the
    // finished ones are swept. Tag listeners and end callbacks run after the lock is released.
    void update(float frame_seconds = 0.0f);
    // The viewed entity's camera for this frame, published at once as the view (axes, matrices,
    // frustum, field of view, the two points). Nothing while locked or while a track moves the
    // camera itself.
    void set_view(const vec3f& position, const vec3f& direction, const vec3f& up, const vec3f& point_a,
                  const vec3f& point_b);
    // The published view's far plane, used from the next set_view's projection on; a distance that
    // is not above the near plane is left out.
    void set_far_distance(float distance);
    void add_tag_listener(camera_tag_listener* l) { tag_listeners_.push_back(l); }
    // Removing an unlisted listener does nothing; a removed one hears no later tag of the frame.
    void remove_tag_listener(camera_tag_listener* l);
    bool has_tag_listener(const camera_tag_listener* l) const;
    // With the game's dynamic state: the camera, the view distances, then each playing track's
    // name, progress and player state. Loading stops every track first and restarts the saved
    // ones at their progress at full weight; one the library no longer has is read past. False
    // when the archive failed or a player could not be made.
    void save_state(archive_stream& ar);
    bool load_state(archive_stream& ar, uint32_t version = 0);
    // Readies a track that content names for later playing; true when there is a name. Tracks are
    // read when played, so nothing is loaded ahead yet.
    static bool precache_track(const str_shared& name) { return !name.empty(); }
    // A playing, unfinished track of that name (the same shared string), or null. Under the lock.
    camera_track_player* find_playing(const str_shared& name);

    // Plays the library track of that name: null for an empty or unknown name. With single, a
    // player of that name already playing is answered instead (fading in again over fade_in when
    // its fade-out is pending and 0 <= fade_in <= 1000). The player's play flags are the low 29
    // bits of play_flags.
    camera_track_player* start_track(const str_shared& name, bool single, float start_fraction,
                                     const weak_ref& owner, uint32_t play_flags, float fade_in);
    // Starts a bound player (owner, fade-in, start position), has its tags collected, and puts it
    // on the playing list; null (the player destroyed) when the list cannot grow.
    camera_track_player* add_track(camera_track_player* p, float fade_in, float start_fraction,
                                   const weak_ref& owner);
    // The first playing player of that name (finished or not), or null.
    camera_track_player* find_track(const str_shared& name);
    // The first player of that name blends to the weight (at once when it has no blend going);
    // found and set under one hold of the lock. False when none plays.
    bool set_weight(const str_shared& name, float weight);
    // Stop every match, last first: a usable fade keeps the player fading on the list, else it is
    // stopped at once and destroyed. Answers the progress the last one stopped had, or 1.0 when
    // nothing matched.
    float stop_track(const str_shared& name, float fade_out);
    float stop_by_flags(uint32_t mask, float fade_out);
    float stop_by_owner(const weak_ref& owner, float fade_out);
    // The first player whose play flags (the low 29 bits) share a bit with the mask, or null.
    camera_track_player* find_by_flags(uint32_t mask);
    // Every player whose end callback is this one (same object and function) gets none.
    void clear_on_end(const delegate& d);
    // Some playing track moves the camera itself (neither 0x2 nor 0x8 among its track flags).
    bool has_absolute_track();
    // No playing track has this track flag / every one has it (true with none playing).
    bool none_with_flag(uint16_t flag);
    bool all_with_flag(uint16_t flag);
    // The tag names the playing tracks passed since the last take; the caller owns them.
    void take_tag_names(u_vector<str_shared>& out);
    // Where tracks are found (the process's library unless a test gives its own).
    void set_library(const camera_track_library* library) { library_ = library; }
    const camera_track_library& library() const;

    uint32_t playing_count() const { return playing_.size(); }
    camera_track_player* playing(uint32_t i) const { return playing_[i]; }

    spin_lock lock;
    // The view's eye position, set once a frame by the view update; the level's zones follow it.
    vec3f eye_position{0.0f, 0.0f, 0.0f};

    // The viewed entity's camera, then the blend's.
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f direction{0.0f, 0.0f, 1.0f};
    vec3f normal{0.0f, 1.0f, 0.0f};
    vec3f right{1.0f, 0.0f, 0.0f};
    float yfov = 50.625f; // degrees, unclamped
    float aspect = -1.0f; // -1: the window's
    float slowmo = 1.0f;  // kept with the saved state only
    bool locked = false;
    // Cleared while a track asks for the tracked camera's render option to be off; the engine's
    // view flags carry it too.
    bool free_camera = true;
    void set_free_camera(bool on);

    // What the last blend handed to the pad, the sound mix and the view code beside the effects.
    struct published_values {
        float fx28 = 0.0f;
        float average14 = 0.0f;
        float average27 = 1.0f;
        float motor[2] = {0.0f, 0.0f}; // pad vibration, the maxima over the tracks
        float volume = 1.0f;           // the product of the tracks' volume channels
        float mix[2] = {1.0f, 1.0f};   // sound-mix factors
    } published;

    // Where the published view goes (the engine's unless a test gives its own).
    void set_view_record(view_state* v) { view_ = v; }

  private:
    template <class Match> float stop_matching(Match match, float fade_out);
    // Under the lock: advances and mixes every playing track; true when one has finished.
    bool blend(bool absolute, float dt);
    bool has_absolute_track_locked() const;
    view_state& view();

    view_state* view_ = nullptr;
    u_vector<camera_tag_listener*> tag_listeners_;

    const camera_track_library* library_ = nullptr;
    u_vector<void*> listeners_;
    u_vector<camera_track_player*> playing_;
    u_vector<str_shared> pending_names_;
};
