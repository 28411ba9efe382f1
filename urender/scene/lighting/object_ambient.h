// The ambient factor of objects: how open the sky is above each drawn object, in 0..1.
//
// A renderable keeps it in bits 0 to 43 of its flag word (layout below). The drawing thread updates
// the word once a frame per drawn object (update_object_ambient) and notes objects that need a
// measurement; at the end of the frame at most three of them are measured on the task pool, each
// by 26 rays into the upper hemisphere. Tasks write only the target bits and the request bit, with
// atomic operations on the word, so the drawing thread may update the same word meanwhile. The
// value glides toward each new target at the rate `r_dao_smooth` per second.
//
// This is the light server's ambient part; the light server holds one.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class renderable;
class taskpool;

// Bits of the ambient word (renderable::flags).
namespace ambient_bits {
constexpr uint64_t frame_mask = 0xFF;
constexpr uint32_t current_shift = 8;
constexpr uint64_t enabled = uint64_t(1) << 24;     // measuring enabled, set by the owner
constexpr uint64_t requested = uint64_t(1) << 25;   // a measurement is wanted
constexpr uint64_t initialised = uint64_t(1) << 26; // the factor holds a value
constexpr uint64_t pulse = uint64_t(1) << 27;       // pulses while the camera is within range
constexpr uint32_t target_shift = 28;               // target, or the pulse phase

inline uint32_t current(uint64_t w) {
    return uint32_t(w >> current_shift) & 0xFFFF;
}
inline uint32_t target(uint64_t w) {
    return uint32_t(w >> target_shift) & 0xFFFF;
}
inline uint64_t with_current(uint64_t w, uint32_t v) {
    return (w & ~(uint64_t(0xFFFF) << current_shift)) | (uint64_t(v & 0xFFFF) << current_shift);
}
inline uint64_t with_target(uint64_t w, uint32_t v) {
    return (w & ~(uint64_t(0xFFFF) << target_shift)) | (uint64_t(v & 0xFFFF) << target_shift);
}
} // namespace ambient_bits

// A packed position: three 21-bit fields, each v x 2048 / 2097151 - 1024.
vec3f unpack_render_position(uint64_t packed);
// The nearest packed position (each coordinate held to -1024 .. 1024).
uint64_t pack_render_position(const vec3f& p);

// What the ambient code asks of the objects behind renderables; the game installs it.
class ambient_objects {
  public:
    // The renderable's owner object (empty: it has none, and is never measured).
    virtual weak_ref owner_of(const renderable& r) = 0;
    // Pulse mode: whether the camera lies within the owner's range of it.
    virtual bool within_range(const renderable& r, const vec3f& camera) = 0;
    // The live owner behind the reference, held for fn's call with its renderable; false when it
    // is gone.
    virtual bool with_owner(const weak_ref& owner, void (*fn)(void* context, renderable& r),
                            void* context) = 0;
    // The renderable's own lighting position; false: its packed position is used.
    virtual bool lighting_position(const renderable& r, vec3f& out) {
        (void)r, (void)out;
        return false;
    }
    // Whether anything but the owner (and what hangs on it) blocks the ray. By default the
    // collision world's any-hit test with groups 0x60000 and the immediate query.
    virtual bool ray_blocked(const weak_ref& owner, const vec3f& from, const vec3f& dir, float length);

  protected:
    ~ambient_objects() = default;
};

// The lighting position of a renderable: the owner's operation, else the packed position.
vec3f lighting_position(const renderable& r, ambient_objects* objects);
// Shared constant 15 of a drawn object: lighting position and factor (doubled in pulse mode).
vec4f object_light_constant(const renderable& r, ambient_objects* objects);

class object_ambient {
  public:
    static constexpr uint32_t request_slots = 4;
    static constexpr uint32_t measured_per_frame = 3;
    static constexpr uint32_t ray_count = 26;
    static constexpr float ray_length = 100.0f;
    static const float ray_directions[ray_count][3];

    object_ambient() = default;
    object_ambient(const object_ambient&) = delete;
    object_ambient& operator=(const object_ambient&) = delete;
    // Waits for measurements still running.
    ~object_ambient();

    void set_objects(ambient_objects* o) { objects_ = o; }
    ambient_objects* objects() const { return objects_; }
    // Added to the measured fraction of open rays.
    float bias = 0.0f;

    // Start of a frame: the request slots of the last frame are let go.
    void begin_frame(uint32_t frame, float frame_seconds, const vec3f& camera);
    // The per-frame update of one drawn renderable's word; nothing when it was updated this frame.
    void update_object_ambient(renderable& r);
    // End of the frame: measures the first min(requests, 3) requested objects on the pool's urgent
    // ring (at once on this thread without a pool). A fourth request waits for a later frame, and
    // so do all while the last frame's measurements still run: their objects keep asking.
    void queue_ambient_tasks(taskpool* pool);
    // The task body: measures the object handed to measurement slot i.
    void measure_object_ambient(uint32_t slot);
    uint32_t measurements_running() const { return running_.load(std::memory_order_acquire); }

    uint32_t request_count() const { return requests_; }
    // The target a measurement with u of 26 rays open gives.
    static uint32_t target_for(uint32_t open, float bias);

  private:
    struct slot {
        object_ambient* server = nullptr;
        uint32_t index = 0;
        weak_ref owner;
    };
    static void measure_task(void* arg);

    ambient_objects* objects_ = nullptr;
    weak_ref requests_of_frame_[request_slots];
    // The objects handed to the tasks, each released by its task when it has run.
    slot slots_[measured_per_frame];
    std::atomic<uint32_t> running_{0};
    uint32_t requests_ = 0;
    uint32_t frame_ = 0;
    float frame_seconds_ = 0.0f;
    vec3f camera_{0, 0, 0};
};
