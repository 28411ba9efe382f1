// facial_controller: the speech-driven face of a skeleton instance. It starts a speech sound and
// the facial animation of the same name together (the sound file's folder names the actor's group,
// its file part the animation), keeps the kit's actor instance running, turns the kit's bone output
// into additive records that the animator's facial matrix pass puts on the pose, keeps the sound at
// the speech locator, and calls the owner back when the speech is over. A speech in progress saves
// and comes back with its group, animation, time and end callback.
//
// Threads: play, stop and stop_sound take the controller's owner lock (re-entrant by thread), so the
// game thread and the threads that pose skeletons may call in; every call into the kit holds the
// one process-wide FaceFX lock, which is never held while the sound module is called.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class anim_resource_manager;
class archive_stream;
class facefx_actor;
class skeleton_instance;

// How a face speaks: the sound module's speech handles (its sound_ref), installed by the sound
// module. Null handles are never passed.
class anim_speech_sounds {
  public:
    struct play_request {
        uint32_t flags = 0;
        float parameter = 0.0f;
        uint8_t filter = 0;
        uint8_t bus = 255;
        uint32_t delay_ms = 0;
        uint64_t start_us = 0; // into the sound
        vec4f position{0.0f, 0.0f, 0.0f, 1.0f};
    };
    virtual void* create() = 0;
    virtual void destroy(void* handle) = 0;
    // The sound the scheme's item of that name says; false (name left) when there is none.
    virtual bool pick(const str_shared& scheme, const str_shared& item, str_shared& sound) = 0;
    // Binds the handle to the library's sound of that name and starts it for the owner; false when
    // the library has no such sound (nothing plays).
    virtual bool play(void* handle, const str_shared& name, const play_request& r, const weak_ref& owner) = 0;
    // Lets go of a finished sound; whether one still plays.
    virtual bool playing(void* handle) = 0;
    // A fade above 0.01 s fades the sound out over it, anything else ends it at once.
    virtual void stop(void* handle, float fade) = 0;
    virtual void set_volume(void* handle, float volume) = 0;
    virtual void set_position(void* handle, const vec4f& position) = 0;
    // What a save keeps of the playing sound; false while none plays.
    struct sound_state {
        str_shared name;
        float volume = 1.0f;
        float time = 0.0f; // seconds into the sound
        uint8_t filter = 0;
        uint8_t bus = 255;
        bool flag = false; // the caller's sound flag (request flag 0x20)
        vec3f position{0.0f, 0.0f, 0.0f};
    };
    virtual bool state(void* handle, sound_state& out) = 0;

  protected:
    ~anim_speech_sounds() = default;
};
void anim_set_speech_sounds(anim_speech_sounds* s);
anim_speech_sounds* anim_get_speech_sounds();

class facial_controller {
  public:
    // One additive record per skeleton bone; read only for the bones the actor drives.
    struct facial_bone {
        quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
        vec4f scale{1.0f, 1.0f, 1.0f, 0.0f};
        float weight = 0.0f;
    };
    struct speech {
        // Without a sound, the scheme's item named by selector says which.
        str_shared scheme, selector;
        str_shared sound; // "group\animation"; the actor's group and animation of that name
        float volume = 1.0f;
        float parameter = 0.0f;
        uint8_t filter = 0;
        uint8_t bus = 255;
        delegate on_start, on_end;
        bool require_animation = false;
        bool sound_flag = false;
        bool exclusive = false;
    };

    explicit facial_controller(skeleton_instance* owner = nullptr);
    virtual ~facial_controller();
    facial_controller(const facial_controller&) = delete;
    facial_controller& operator=(const facial_controller&) = delete;

    // Attaches to the owner's actor: false when its skeleton has none (the instance then drops
    // the controller). A model without "loc_speech" speaks from its owner's position.
    bool bind(anim_resource_manager* through = nullptr);
    // The same with the actor given (the manager's for the skeleton, or a test's).
    bool bind_actor(facefx_actor* actor);
    // The speech sound handle, or null: refused over an exclusive speech unless exclusive itself,
    // or when the request demands an animation the actor lacks (the current speech goes on).
    virtual void* play(const speech& s);
    // Lets a finished sound go; true while the sound plays, an end callback waits, or an animation
    // still plays. exclusive (may be null) receives whether the speech is exclusive.
    virtual bool is_busy(bool* exclusive);
    bool is_busy() { return is_busy(nullptr); }
    // Ends the speech without its end callback.
    virtual void stop(float fade);
    // As stop when sound is the speech sound; whether it was.
    virtual bool stop_sound(void* sound, float fade);
    // The speech sound handle (null: none).
    virtual void* get_sound();
    virtual void set_on_end(const delegate& d);
    // An empty d first receives the current end callback; when d then is the current one, the
    // controller lets it go.
    virtual void take_on_end(delegate& d);
    // One per skeleton update: near (seen from within 15 m) computes the bone records, else the
    // kit only advances. Whether records were computed and the speech goes on: the facial flag.
    virtual uint32_t update(bool near);
    // Adds the bone's record, by its weight, to its local rotation and translation.
    void apply_bone(uint16_t bone, quatf& rotation, vec4f& translation) const;
    // The skeleton bones the actor drives (below 128).
    const uint32_t* driven_mask() const;
    // The speech locator's world place, else the owner's.
    virtual vec4f speech_position();
    virtual void save_state(archive_stream& ar);
    // False when the archive failed (a speech the actor no longer has restarts nothing).
    virtual bool load_state(archive_stream& ar);

    // What plays: the kit's group and animation names (empty: none) and the speech's sound name.
    const str_shared& group_name() const { return group_; }
    const str_shared& animation_name() const { return anim_; }
    const str_shared& sound_name() const { return sound_name_; }
    uint16_t speech_locator() const { return locator_; }
    // The facial matrix pass tells each pose whose facial locators it computed over the pose before
    // the face (told in the log as the speech ends).
    void note_facial_locators() const { facial_locator_poses_.fetch_add(1, std::memory_order_relaxed); }
    // The animator tells, for each update the face ran in while logged, how far its bones' local
    // poses ended from the records applied on their animated pose (the largest quaternion lane).
    void note_record_gap(float gap) const;

  private:
    // The speech of a play or, with restore, of a load; false when it demands a missing animation.
    // The speech s whose face is the animation face names ("group\animation"); restoring, the sound
    // starts audio_time into it and the face face_time into its animation.
    bool start_speech(const speech& s, const str_shared& face, bool restore, float audio_time,
                      float face_time);
    void stop_speech(float fade);
    float kit_time() const;
    uint32_t now() const;
    void queue_end(const delegate& d);

    std::atomic<uint32_t> owner_lock_{0};
    skeleton_instance* instance_;
    ref_ptr<facefx_actor> actor_;
    void* sound_ = nullptr; // a handle of the speech sounds
    delegate on_end_;
    u_vector<facial_bone> bones_;
    void* kit_instance_ = nullptr;
    str_shared group_, anim_, sound_name_;
    int32_t anim_id_ = -1;
    uint32_t clock_origin_ = 0xFFFFFFFFu;
    uint16_t locator_ = 0xFFFF;
    uint8_t exclusive_ = 0;
    uint8_t sound_flag_ = 0;
    // The largest turn the speech's records gave a bone, for the log.
    float most_turn_ = 0.0f;
    uint16_t most_bone_ = 0xFFFF;
    mutable std::atomic<uint32_t> facial_locator_poses_{0};
    mutable std::atomic<float> record_gap_{-1.0f};
};

// The controller every instance with a facial actor gets at its set-up (null without an actor);
// context: the resource manager that holds the actors (null: the process's).
facial_controller* make_facial_controller(skeleton_instance& instance, void* context);
// "anim_log_faces": whether faces log their speeches and the bones they move.
bool anim_faces_logged();
