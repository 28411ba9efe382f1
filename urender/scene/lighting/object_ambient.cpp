/*
 * Keeps a smoothed openness factor in a drawn object's 64-bit flag word and measures new targets
 * for it with rays. A frame runs begin_frame, then update_object_ambient per drawn object, then
 * queue_ambient_tasks. The updates note owners in the request list, and queueing copies them into
 * slots that the tasks read. A task stores its result as the word's target, and later updates move
 * the current value toward it. Both sides change the word only by atomic read-modify-write, while
 * running_ guards the slots.
 */
#include "urender/scene/lighting/object_ambient.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "core/console/console_var.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/queries/ray_queries.h"
#include "urender/scene/scene_traversal.h"

extern console_var<float> r_dao_smooth;
extern console_var<int32_t> r_dao_enable;

const float object_ambient::ray_directions[ray_count][3] = {
    {0.0f, 1.0f, 0.0f},
    {0.52573f, 0.85065f, 0.0f},
    {0.16246f, 0.85065f, 0.5f},
    {-0.42533f, 0.85065f, 0.30902f},
    {-0.42533f, 0.85065f, -0.30902f},
    {0.16246f, 0.85065f, -0.5f},
    {0.89443f, 0.44721f, 0.0f},
    {0.27639f, 0.44721f, 0.85065f},
    {-0.72361f, 0.44721f, 0.52573f},
    {-0.72361f, 0.44721f, -0.52573f},
    {0.27639f, 0.44721f, -0.85065f},
    {0.68819f, 0.52573f, 0.5f},
    {-0.26287f, 0.52573f, 0.80902f},
    {-0.85065f, 0.52573f, 0.0f},
    {-0.26287f, 0.52573f, -0.80902f},
    {0.68819f, 0.52573f, -0.5f},
    {0.95106f, 0.0f, 0.30902f},
    {0.58779f, 0.0f, 0.80902f},
    {0.0f, 0.0f, 1.0f},
    {-0.58779f, 0.0f, 0.80902f},
    {-0.95106f, 0.0f, 0.30902f},
    {-0.95106f, 0.0f, -0.30902f},
    {-0.58779f, 0.0f, -0.80902f},
    {0.0f, 0.0f, -1.0f},
    {0.58779f, 0.0f, -0.80902f},
    {0.95106f, 0.0f, -0.30902f},
};

vec3f unpack_render_position(uint64_t packed) {
    auto field = [&](uint32_t shift) {
        return float(double((packed >> shift) & 0x1FFFFF) * 2048.0 / 2097151.0 - 1024.0);
    };
    return vec3f{field(0), field(21), field(42)};
}

// Adding 0.5 before the floor rounds to the nearest step. Zero falls between two steps: it packs
// to 1048576, which unpacks to about 0.00049.
uint64_t pack_render_position(const vec3f& p) {
    auto field = [](float v) {
        const double f = std::floor((double(v) + 1024.0) * 2097151.0 / 2048.0 + 0.5);
        return uint64_t(f <= 0.0 ? 0.0 : f >= 2097151.0 ? 2097151.0 : f);
    };
    return field(p.x) | (field(p.y) << 21) | (field(p.z) << 42);
}

bool ambient_objects::ray_blocked(const weak_ref& owner, const vec3f& from, const vec3f& dir, float length) {
    collision_ray ray;
    ray.origin = from;
    ray.dir = dir;
    ray.range = length;
    ray.mask = 0x60000;
    ray.mode = 2;
    return ray_test_any_except(ray, nullptr, owner);
}

vec3f lighting_position(const renderable& r, ambient_objects* objects) {
    vec3f p;
    if (objects && objects->lighting_position(r, p)) return p;
    return unpack_render_position(r.packed_position);
}

vec4f object_light_constant(const renderable& r, ambient_objects* objects) {
    const uint64_t w = r.flag_word().load(std::memory_order_relaxed);
    float f = float(ambient_bits::current(w)) / 65535.0f;
    if (w & ambient_bits::pulse) f *= 2.0f;
    const vec3f p = lighting_position(r, objects);
    return vec4f{p.x, p.y, p.z, f};
}

// The open fraction is scaled by 0.875, so without bias 26 open rays give 57343 and 13 give 28671;
// it takes a bias of about 0.143 for a fully open object to reach 65535.
uint32_t object_ambient::target_for(uint32_t open, float bias) {
    const double v = std::floor((double(open) / double(ray_count) + double(bias)) * 0.5 * 1.75 * 65535.0);
    return v <= 0.0 ? 0u : v >= 65535.0 ? 65535u : uint32_t(v);
}

// Tasks hold pointers to slots inside this object, so it must outlive them. The acquire load pairs
// with the release decrement that ends measure_task.
object_ambient::~object_ambient() {
    while (running_.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void object_ambient::begin_frame(uint32_t frame, float frame_seconds, const vec3f& camera) {
    for (weak_ref& w : requests_of_frame_)
        w.reset();
    requests_ = 0;
    frame_ = frame;
    frame_seconds_ = frame_seconds;
    camera_ = camera;
}

void object_ambient::update_object_ambient(renderable& r) {
    std::atomic<uint64_t>& word = r.flag_word();
    uint64_t w = word.load(std::memory_order_relaxed);
    const uint64_t frame_byte = frame_ & ambient_bits::frame_mask;
    if ((w & ambient_bits::frame_mask) == frame_byte) return;

    if ((w & ambient_bits::pulse) && objects_ && objects_->within_range(r, camera_)) {
        uint64_t n;
        // In pulse mode the target field holds the phase, not a target. It advances by 64 per
        // millisecond and wraps at 65536, one half sine wave in 1024 ms: a 16 ms frame adds 1024,
        // and a phase near 32768 gives the peak.
        do {
            const uint32_t phase =
                (ambient_bits::target(w) + uint32_t(64.0f * frame_seconds_ * 1000.0f)) & 0xFFFF;
            const double s = std::sin(double(phase) * 3.14159265358979323846 / 65535.0) * 65535.0;
            const uint32_t f = s <= 0.0 ? 0u : s >= 65535.0 ? 65535u : uint32_t(s);
            n = ambient_bits::with_target(ambient_bits::with_current(w, f), phase);
            n = ((n & ~ambient_bits::frame_mask) | frame_byte | ambient_bits::requested) &
                ~ambient_bits::initialised;
        } while (!word.compare_exchange_weak(w, n, std::memory_order_relaxed));
        return;
    }

    // The request bit stays set until a task clears it, so an object that finds the slots full
    // asks again on a later update. An object without an owner uses no slot.
    if ((!(w & ambient_bits::initialised) || (w & ambient_bits::requested)) && requests_ < request_slots &&
        objects_) {
        weak_ref owner = objects_->owner_of(r);
        if (!owner.empty()) {
            requests_of_frame_[requests_] = static_cast<weak_ref&&>(owner);
            ++requests_;
        }
    }

    // The blend weight grows with the frame time and is held to 1, so a long frame lands on the
    // target instead of overshooting it.
    float k = frame_seconds_ * r_dao_smooth.get();
    k = k < 0.0000001f ? 0.0000001f : k > 1.0f ? 1.0f : k;
    uint64_t n;
    // A failed exchange reloads w, so the retry starts from the target or request bit a task has
    // just written instead of putting the old one back.
    do {
        const float cur = float(ambient_bits::current(w)) / 65535.0f;
        const float tgt = float(ambient_bits::target(w)) / 65535.0f;
        float v = std::floor((cur * (1.0f - k) + tgt * k) * 65535.0f);
        v = v < 0.0f ? 0.0f : v > 65535.0f ? 65535.0f : v;
        n = ambient_bits::with_current(w, uint32_t(v));
        if (!(w & ambient_bits::initialised))
            n = ambient_bits::with_current(n, ambient_bits::target(w)) | ambient_bits::initialised;
        n = (n & ~ambient_bits::frame_mask) | frame_byte;
    } while (!word.compare_exchange_weak(w, n, std::memory_order_relaxed));
}

void object_ambient::measure_task(void* arg) {
    slot* s = static_cast<slot*>(arg);
    object_ambient* server = s->server;
    server->measure_object_ambient(s->index);
    // The owner goes before the count: once running_ is 0, queue_ambient_tasks may refill this
    // slot or the destructor may finish, so nothing here may touch the slot or the server
    // afterwards.
    s->owner.reset();
    server->running_.fetch_sub(1, std::memory_order_release);
}

void object_ambient::queue_ambient_tasks(taskpool* pool) {
    if (running_.load(std::memory_order_acquire)) return;
    const uint32_t n = requests_ < measured_per_frame ? requests_ : measured_per_frame;
    for (uint32_t i = 0; i < n; ++i) {
        if (requests_of_frame_[i].empty()) continue;
        slot& s = slots_[i];
        s.owner = requests_of_frame_[i];
        s.server = this;
        s.index = i;
        // Counted before the push, since the task may run and decrement before push returns.
        running_.fetch_add(1, std::memory_order_acq_rel);
        if (pool)
            pool->push(task{&object_ambient::measure_task, &s}, task_urgent);
        else
            measure_task(&s);
    }
}

void object_ambient::measure_object_ambient(uint32_t index) {
    if (index >= measured_per_frame || !objects_ || !r_dao_enable.get()) return;
    struct context {
        object_ambient* self;
        const weak_ref* owner;
    } c{this, &slots_[index].owner};
    objects_->with_owner(
        slots_[index].owner,
        [](void* p, renderable& r) {
            auto& c = *static_cast<context*>(p);
            std::atomic<uint64_t>& word = r.flag_word();
            uint64_t w = word.load(std::memory_order_relaxed);
            const uint64_t both = ambient_bits::enabled | ambient_bits::requested;
            if ((w & both) != both) return;
            // Cleared before the rays are cast, so a request made during the measurement survives
            // it and brings another.
            word.fetch_and(~ambient_bits::requested, std::memory_order_relaxed);
            const vec3f from = lighting_position(r, c.self->objects_);
            uint32_t open = 0;
            for (const auto& d : ray_directions) {
                vec3f dir{d[0], d[1], d[2]};
                dir = dir * (1.0f / std::sqrt(dot(dir, dir)));
                if (!c.self->objects_->ray_blocked(*c.owner, from, dir, ray_length)) ++open;
            }
            const uint32_t t = target_for(open, c.self->bias);
            // The word may have changed during the rays; rereading it and replacing only the
            // target bits keeps the drawing thread's newer frame byte and current value.
            w = word.load(std::memory_order_relaxed);
            while (
                !word.compare_exchange_weak(w, ambient_bits::with_target(w, t), std::memory_order_relaxed)) {
            }
        },
        &c);
}
