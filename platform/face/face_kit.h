// platform/face: the facial-animation kit. An actor is read from ".facefx_ingame" bytes (our own
// format, written by face_actor_write): its bones with their reference transforms, and animation
// groups of named animations, each a set of keyframed bone tracks. An actor instance plays
// animations by group and name, is ticked with the kit's clock (seconds) and answers each driven
// bone's position, rotation, scale and weight.
//
// The kit is an object: started with an allocation policy (its actor and instance objects take their
// memory from there; the lists inside them come from the C++ heap), shut down when its owner is done. Actors
// and instances made by a kit stay valid until destroyed, also after the kit's shutdown; an actor's instances
// go before it. Every call takes the kit's one lock, so actors may be loaded and instances ticked from any
// thread.
//
// Bytes, little-endian: "OFXA", u32 version (1); u16 bone count, per bone a name (u16 length, the
// bytes), rotation w x y z and position x y z (f32); u16 group count, per group a name and a u16
// animation count, per animation a name, start time and duration (f32 seconds, the start negative
// when the animation begins before its audio), a u16 track count, per track the bone index (u16) and
// a u16 key count, per key time, position xyz, rotation xyzw, scale xyz and weight (f32). Anything
// short, past its counts or naming a bone the actor lacks is refused whole.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plat::face {

// The kit's allocations; type 2 is the only policy the kit knows (allocate, allocate with the
// caller's place, free with the size). Each call gets the policy's user pointer.
struct alloc_policy {
    int type = 2;
    void* (*allocate)(void* user, size_t size) = nullptr;
    void* (*allocate_debug)(void* user, size_t size, const char* file, int line) = nullptr;
    void (*free)(void* user, void* p, size_t size) = nullptr;
    void* user = nullptr;
};

// ---- the file's form (the content tool writes it, tests build it) ------------------------------
struct key_desc {
    float time = 0.0f;
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1}; // x y z w
    float scale[3] = {1, 1, 1};
    float weight = 1.0f;
};
struct track_desc {
    uint16_t bone = 0;
    std::vector<key_desc> keys; // ascending times
};
struct animation_desc {
    std::string name;
    float start_time = 0.0f;
    float duration = 0.0f;
    std::vector<track_desc> tracks;
};
struct group_desc {
    std::string name;
    std::vector<animation_desc> animations;
};
struct bone_desc {
    std::string name;
    float rotation[4] = {1, 0, 0, 0}; // w x y z
    float position[3] = {0, 0, 0};
};
struct actor_desc {
    std::vector<bone_desc> bones;
    std::vector<group_desc> groups; // the first is the default group
};
constexpr uint32_t file_version = 1;
// False when a count does not fit its field or a track names no bone of the actor.
bool face_actor_write(const actor_desc& d, std::vector<uint8_t>& out);

class actor;
class instance;

struct bone_state {
    float position[3];
    float rotation[4]; // x y z w
    float scale[3];
    float weight; // 0: no animation drives the bone
};

class kit {
  public:
    kit() = default;
    ~kit();
    kit(const kit&) = delete;
    kit& operator=(const kit&) = delete;

    // False for a policy of another type or without allocate and free (nothing started).
    bool startup(const alloc_policy& policy);
    void shutdown();
    bool started() const;

    // Null when the kit is not started or the bytes are refused.
    actor* load_actor(const uint8_t* data, size_t size);
    void destroy_actor(actor* a);
    uint32_t bone_count(const actor* a);
    // The kit's empty name for a bone without one; null past the count.
    const char* bone_name(const actor* a, uint32_t bone);
    // Rotation w x y z, position x y z.
    bool bone_reference(const actor* a, uint32_t bone, float rotation_wxyz[4], float position[3]);
    // The program's index of each kit bone (its skeleton's bone), 0xFFFFFFFF until written.
    void set_bone_index(actor* a, uint32_t bone, uint32_t index);
    uint32_t bone_index(const actor* a, uint32_t bone);
    uint32_t group_count(const actor* a);
    const char* group_name(const actor* a, int32_t group);
    uint32_t animation_count(const actor* a, int32_t group);
    // Null past the count.
    const char* animation_name(const actor* a, int32_t group, uint32_t index);
    // The default group when name is null or empty; -1 when none.
    int32_t find_group(const actor* a, const char* name);
    // -1 when none; start time in seconds of a found one.
    int32_t find_animation(const actor* a, int32_t group, const char* name, float* start_time);

    instance* create_instance(actor* a);
    void destroy_instance(instance* i);
    // Starts the animation of the group at the instance's current time; its id (0 when the
    // animation is not found).
    uint32_t play(instance* i, const char* animation, const char* group);
    void stop(instance* i, uint32_t id, float time);
    bool is_active(instance* i, uint32_t id);
    // Seconds since the animation started (its start time included); 0 when not active.
    float time_offset(instance* i, uint32_t id);
    // Advances to time; animations that ran past their end stop. With bones, out receives one state
    // per actor bone (sized by the kit: bone_count entries).
    void tick(instance* i, float time, bone_state* out, uint32_t out_count);
    // Nothing playing.
    bool idle(instance* i);

  private:
    void* allocate(size_t size);
    void release(void* p, size_t size);
    template <class T, class... A> T* make(A&&... args);
    template <class T> void unmake(T* p);

    std::mutex lock_;
    alloc_policy policy_;
    std::atomic<bool> started_{false};
};

} // namespace plat::face
