// camera_track_player ("CAM_TRACK"): a camera track while it plays. Made by class id by the camera
// manager, the level, the menus and the map loader (8-byte aligned); the camera manager drives
// it. The playing itself arrives with the camera manager.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_controller.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/track_keys.h"
#include "sound/manager/sound_ref.h"

struct camera_param_accumulator;
class ihud_manager;
struct matrix;
class archive_stream;

// The second scale of a track's effect beside its weight: a value moving towards its target at its
// speed, or following a target entity (by distance or angle) once that is set.
struct force_controller {
    static constexpr uint8_t by_angle = 1, actor = 2, squared = 4;

    float value = 1.0f, target = 1.0f, speed = 0.0f;
    float min_target = 0.0f, max_distance = 0.0f;
    weak_ref target_entity;
    uint8_t options = 0;

    // The target while it moves, else the value.
    float current() const { return std::fabs(speed) >= 0.0000001f ? target : value; }
    // Releases the target entity and zeroes every field.
    void reset() {
        force_controller zero;
        zero.value = zero.target = 0.0f;
        *this = zero;
    }
};

// The sound flag word of a track's sound key: its play options from flags0 bits 0 and 1, 0x40 when
// the sound follows the player, 0x2000 for a sound that plays on past its track.
uint32_t track_sound_flags(uint8_t flags0, bool follows_player);

class camera_track_player : public camera_controller {
  public:
    static constexpr uint32_t channel_count = 38;

    camera_track_player() = default;
    // The sounds that stop with the track fade out quickly; the others play on.
    ~camera_track_player() override;
    camera_track_player(const camera_track_player&) = delete;
    camera_track_player& operator=(const camera_track_player&) = delete;
    static void operator delete(void* p) { game_free(p); }

    // The first operation, called once right after construction; does nothing.
    virtual camera_track_player* post_construct() { return this; }
    // Starts playing (the arguments of the track's start); the look-at has no stamp until it
    // begins. Post-frame work after the update: the look-at weight (see fade_look_at) at the game
    // time.
    virtual void start(const void* arguments);
    virtual void post_update();
    // With a live target and both enable bytes set: no stamp gives weight 0; from 1000 ms after
    // the stamp the weight is scaled down by the part of the next second that has passed, so it
    // reaches 0 at 2000 ms.
    void fade_look_at(uint32_t now_ms);
    // A particle key passed: flag bit 17 restarts the HUD's particles; otherwise the HUD starts the
    // effect with the flag word's low byte and bit 18.
    void on_particle_key(const str_shared& effect, uint32_t flags);

    // Stops the track with a fade time (-1: at once). A fade of more than 0 and at most 1000 seconds
    // is a fade-out pending, kept in bit 31 of the state: its effects on the game are undone by the
    // fade, so the camera manager destroys such a track without stopping it again. Classes that
    // override it call this first.
    virtual void stop(float fade_time);
    // Runs before the camera manager destroys a finished track; nothing for a plain track.
    virtual void pre_destroy() {}
    // Once the camera manager started the track with its fade-in: the game's effects of the track
    // flags (none for a plain track).
    virtual void on_started(float fade_in) { (void)fade_in; }

    // Takes the library track (not owned) and its name; the clocks jump to its start and the key
    // cursors to each list's first key, whatever the start position (a track started midway fires
    // the keys before it at its first update, late).
    void bind(const camera_track* t);
    // Starts playing at a fraction of the track (0: its start); the state's started bit is set.
    void start_at(float fraction);
    // start_at, with the weight fading in from 0 over fade_in seconds when that is a usable fade
    // (see accepts_fade), else at full weight at once.
    void start_playing(float fade_in, float fraction);
    // A track whose fade-out is pending fades in again over fade_in, from the weight it has. False
    // when no fade-out is pending or fade_in is outside 0 .. 1000.
    bool fade_in_again(float fade_in);
    // A usable fade that the track can still play out (a looping one, or time left).
    bool can_fade_out(float fade_time) const;
    // The part of the track played, 0 to 1 (1 for a track of no length).
    float progress() const;
    // Advances the clocks by the frame time, fires the tag, sound and particle keys the event
    // clock passed (those at the very end of a track that does not loop too) and evaluates the
    // channels at the track clock; false once the track has finished (at its end, unless it loops,
    // which wraps to the start).
    virtual bool update(float frame_seconds);
    // The channels at the track clock: a channel without keys holds its default.
    void evaluate_channels();
    // Moves both clocks (track and event) and fires the keys the event clock passed, then
    // evaluates the channels and the sounds' volumes. Unless forced, a track time within 0.00001
    // of the current one changes nothing.
    void set_time(float track_at, float event_at, bool forced);

    // ---- what the camera manager asks ----
    // A fade the track can still play out (see can_fade_out).
    bool accepts_fade(float t) const override { return can_fade_out(t); }
    float weight() const override { return output_weight; }
    // The force is the track's own scale of its effect.
    float factor() const override { return get_force(); }
    void set_speed(float s) override { speed = s; }
    float length() const override;
    float time() const override { return track_time; }
    weak_ref owner() const override { return owner_link; }
    void set_owner(const weak_ref& o) override {
        if (o.cell() != owner_link.cell()) owner_link = o;
    }
    parent_link parent() const override { return {parent_entity, parent_bone}; }
    uint16_t channel_keys(uint32_t i) const override;
    float channel_value(uint32_t i) const override { return i < channel_count ? channels[i] : 0.0f; }
    // The force scales the track's effect beside its weight.
    float get_force() const { return force.current(); }
    void set_force(float v) {
        force.reset();
        force.value = v;
    }
    // From 0 towards clamp(to, 0, 1) at |rate| per second.
    void set_force_fade(float to, float rate) {
        force.reset();
        force.target = to < 0.0f ? 0.0f : (to > 1.0f ? 1.0f : to);
        force.speed = std::fabs(rate);
    }
    // The force follows the entity: by angle, the cosine between the camera's forward axis and
    // the way to it (at least min_target); by distance, the room left within max_distance (at least
    // 0.001) as a share of it, squared on request, at least min_target, times target.
    virtual void set_force_by_target(const weak_ref& entity, float target, float min_target, bool by_angle,
                                     bool actor);
    void set_force_by_distance(const weak_ref& entity, float target, float max_distance, float min_target,
                               bool squared);
    // One step of the force: following a live target entity, else moving towards its target.
    virtual void update_force(float dt);
    // The camera a followed force measures from; false while the level has none (the force then
    // stays as it is).
    virtual bool follow_camera(vec3f& position, vec3f& forward) const;
    // The HUD effects of the track's particle keys stop (deferred for a key with its deferred bit).
    void stop_particles();
    // Where the particle keys go: the game's HUD unless a class or test names its own.
    virtual ihud_manager* particle_hud() const;
    // One slot per sound key, each a copy of the key's resolved sound, made again by bind.
    void bind_data();
    // A sound key passed: its slot starts the sound when idle (a finished one is let go first),
    // from the place on the wave the lag gives, at the view, with the key's volume at the lag.
    // Plays the key's sound into its slot unless that still plays.
    void on_sound_key(uint32_t index, float late);
    // The volumes of the slots that play: the key's envelope at the sound's time x weight x force.
    // keep_independent leaves the sounds that do not stop with the track alone.
    void update_sounds(bool keep_independent);
    // The sounds that stop with the track fade out over the seconds.
    void fade_track_sounds(float seconds);
    u_vector<sound_ref> sound_slots;
    // The state a saved game keeps beside the progress the manager saves: the name, the end
    // callback, the owner, the weight and force controllers. Both directions; false when the
    // archive failed. skip_state reads past one whose track is gone.
    bool io_state(archive_stream& ar);
    static bool skip_state(archive_stream& ar);
    // What a player of its own kind keeps beside that state (saved after it); none by default.
    virtual bool io_kind_state(archive_stream& ar) {
        (void)ar;
        return true;
    }
    // Some camera channel (0 to 5) has keys.
    bool has_transform() const;
    // The camera of channels 0 to 5 (angles 3 to 5, position 0 to 2); a relative track's scaled by
    // its force and weight.
    void get_transform(matrix& out) const;
    // Adds the weighted effect channels into the blend.
    void accumulate(camera_param_accumulator& a) const;
    // The starter's end callback, run by the camera manager once the finished track was swept.
    delegate get_on_end() const { return on_end; }
    void set_on_end(const delegate& d) { on_end = d; }

    static constexpr uint32_t state_finished = 1u << 30;
    static constexpr uint32_t state_fade_out = 1u << 31;

    // Told of each key the event clock passes, in list order; installed by the track's owner.
    camera_track_keys::handler<track_tag> tag_handler;
    camera_track_keys::handler<track_sound_key> sound_handler;
    camera_track_keys::handler<track_particle_key> particle_handler;
    uint32_t tag_index = 0, sound_index = 0, particle_index = 0;
    float tag_next = FLT_MAX, sound_next = FLT_MAX, particle_next = FLT_MAX; // event times

    const camera_track* track = nullptr;
    float track_time = 0.0f; // seconds, within the track's start and end
    float event_time = 0.0f;
    float speed = 1.0f;
    weak_ref target;
    // state (the base's word): bit 29 started, bit 30 finished, bit 31 fade-out pending, the
    // starter's play flags in bits 0 to 28.
    float channels[channel_count] = {}; // the envelopes' values as last evaluated
    float output_weight = 1.0f;
    force_controller force;
    float force_speed = 0.0f;                        // saved as "_force_speed"
    float weight_target = 1.0f, weight_speed = 0.0f; // the weight's fade, per second
    weak_ref owner_link;                             // saved as "_owner"
    weak_ref parent_entity;                          // what the track is attached to, and the bone
    uint16_t parent_bone = 0;
    delegate on_end;
    uint8_t enabled[2] = {0, 0};
    int32_t start_stamp = -1;    // game ms; -1 none
    float look_at_weight = 0.0f; // see fade_look_at
    uint32_t track_word = 0;
    int32_t track_index = -1;
};
