// vision_points: the objects in an NPC's view volume, one test point on each, and the state of the
// line-of-sight tests made against them.
//
// The sensor's gather job collects the candidates and refreshes the working set from the
// published one; its ray job picks the (at most four) points most worth testing by age and
// urgency and hands one ray task per point to the task pool. Each ray task tests a random point
// of its object, first at a remembered direction (line of sight), then, once visible, a second
// time at another random point (the strict phase); the last task of a pass publishes the working
// set. A point keeps the triangle that last blocked its ray, so an object that stays hidden is
// found blocked by one triangle test without asking the physics world.
//
// Threads: the jobs of one sensor never run at once (the sensor's job lock); the ray tasks of one
// pass run in parallel, each on its own point, and a new pass while the tasks of the previous one
// still run is skipped. `published` changes only under the points lock, which the jobs take as an owner lock
// and everybody else (queries, load, save) as a spin lock.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/pointer_index.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class ai_npc;
class archive_stream;
class memory_world;
class taskpool;
class vision_world;

// Point flags: age in the low byte; the primary point's line of sight, visible, strict-visible
// and strict-phase bits, the alternative point's four, and the alternative check's two.
enum : uint32_t {
    vp_age_mask = 0xFF,
    vp_los = 0x100,
    vp_visible = 0x200,
    vp_strict_visible = 0x400,
    vp_strict_phase = 0x800,
    vp_alt_los = 0x1000,
    vp_alt_visible = 0x2000,
    vp_alt_strict_visible = 0x4000,
    vp_alt_strict_phase = 0x8000,
    vp_alt_check = 0x10000,
    vp_alt_set = 0x20000,
};

// The physics query flags of the two ray modes.
inline constexpr uint32_t vision_ray_flags_normal = 0x61000;
inline constexpr uint32_t vision_ray_flags_other = 0x41000;

struct vision_point {
    float blocker[3][4] = {}; // the triangle that last blocked the ray; all zero for none
    weak_ref object;
    uint32_t time = 0;     // the last clear line of sight (0 never)
    uint32_t alt_time = 0; // until when the alternative position counts
    vec3f spoint{0.0f, 0.0f, 0.0f};
    vec3f wpoint{0.0f, 0.0f, 0.0f};
    vec3f alt_pos{FLT_MAX, FLT_MAX, FLT_MAX};
    uint32_t flags = 0;

    bool has_alt_pos() const { return alt_pos.x < 1.7014117e38f; }
    uint8_t age() const { return uint8_t(flags & vp_age_mask); }
};

// A callback of a look request: fn(context).
struct look_callback {
    void (*fn)(void* context) = nullptr;
    void* context = nullptr;
};

// An object that must stay in view for a while before its callback fires.
struct look_request {
    weak_ref object;
    uint16_t bone = 0xFFFF; // 0xFFFF: the object's centre
    float max_distance = 0.0f;
    float min_cos = 0.0f;
    float required = 0.0f;    // seconds
    float accumulated = 0.0f; // seconds
    look_callback callback;
    uint64_t requester = 0;
    uint32_t reset_when_lost = 0;
    uint32_t repeat = 0;
};

// The parameters one pass of ray tests works with.
struct vision_pass {
    const ai_npc* npc = nullptr;
    const vision_world* world = nullptr;
    const memory_world* memory = nullptr;
    vec3f eye{0.0f, 0.0f, 0.0f};
    vec3f direction{0.0f, 0.0f, 1.0f};
    float near_radius = 0.0f;
    float cone_cos = 0.0f;
    uint32_t ray_mode = 0;
    uint32_t now = 0;
};

class vision_points {
  public:
    vision_points();
    ~vision_points();
    vision_points(const vision_points&) = delete;
    vision_points& operator=(const vision_points&) = delete;

    // Collects the view volume's objects (the NPC left out, each once); false for a range of
    // almost nothing.
    bool gather(const vision_pass& p, float range, float bwd_range, float fov);
    // The working set from the published one: points of objects that left go, new candidates get
    // fresh points; then the rays of this pass.
    void refresh(const vision_pass& p, uint32_t rays);
    // Picks the points to test (at most four: rays plus the urgent ones, highest priority first)
    // and queues their ray tasks on the pool (run here without one).
    void schedule_rays(const vision_pass& p, uint32_t rays, taskpool* pool);
    void clear();
    void copy_published(u_vector<vision_point>& out) const;
    // One test of one point on the caller's thread, as a ray task makes it.
    void test_point(vision_point& pt, bool alternative, const vision_pass& p);

    bool set_alt_point(const weak_ref& o, const vec3f& position, bool los, bool visible, bool strict_visible,
                       bool strict_phase, uint32_t duration, bool create, bool published_only, uint32_t now);
    void enable_alt_check(const weak_ref& o);
    void clear_alt_point(const weak_ref& o);
    uint32_t alt_time_left(const weak_ref& o, uint32_t now) const;

    // Requests whose object stayed seen long enough append their callbacks (and leave unless
    // repeating); gone objects' requests leave.
    void process_look_requests(const vision_pass& p, u_vector<look_request>& requests,
                               u_vector<look_callback>& out, uint32_t elapsed);

    // "random", "_outer", then the published points; a count the bytes left cannot hold fails the
    // archive and loads nothing.
    bool load_state(archive_stream& ar, uint32_t now);
    void save_state(archive_stream& ar, uint32_t now);

    // Ray tasks of the last pass still run.
    bool busy() const { return in_flight_.load(std::memory_order_acquire) != 0; }
    // Waits (running queued tasks) until this set's ray tasks are done; cancels the queued ones
    // first when asked. Never from inside a task.
    void finish_tasks(taskpool* pool, bool cancel);

    // What the tests and the benchmark look at.
    u_small_vector<weak_ref, 32>& candidate_list() { return candidates_; }
    u_vector<vision_point>& working() { return working_; }
    u_vector<vision_point>& published() { return published_; }
    int32_t& random_seed() { return seed_; }
    uint32_t selected_count() const { return selected_count_; }
    int32_t selected_index(uint32_t i) const { return selected_[i].index; }
    uint8_t selected_priority(uint32_t i) const { return selected_[i].priority; }
    // Physics queries the ray tests asked for (the cached triangle spares one).
    std::atomic<uint32_t> physics_queries{0};

  private:
    static void ray_task(void* self);
    void publish();
    vec3f draw_direction();

    u_small_vector<weak_ref, 32> candidates_;
    // The candidates' cells, for the gather and the refresh (both on the gather job).
    pointer_index index_;
    // The published points' cells, for a publish (under the points lock).
    pointer_index published_index_;
    int32_t seed_ = 1;
    mutable std::atomic<uint32_t> lock_{0};
    u_vector<vision_point> working_;
    u_vector<vision_point> published_;
    std::atomic<uint32_t> next_task_{0};
    std::atomic<uint32_t> tasks_left_{0};
    std::atomic<uint32_t> in_flight_{0};
    std::atomic<taskpool*> pool_{nullptr};
    vision_pass pass_;
    struct pick {
        int32_t index = -1;
        uint8_t priority = 0;
    };
    pick selected_[4];
    uint32_t selected_count_ = 0;
};

// Whether the segment from `from` along unit `dir` for `length` crosses the triangle (either
// side); a triangle of zeros is none.
bool vision_triangle_blocks(const float (&tri)[3][4], const vec3f& from, const vec3f& dir, float length);
