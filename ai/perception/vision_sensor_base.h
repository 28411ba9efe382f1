// vision_sensor_base: an NPC's sight. It keeps the NPC's eye pose, runs two jobs on the task pool
// (gathering the objects in the view volume, scheduling the ray tests of their points), throttles
// them across every NPC so that at most one gather and two ray jobs of non-player NPCs start per
// frame (the others wait in two fair rings of 1024 and go first next frame), accumulates a
// visibility value for the objects not yet fully seen (near, straight ahead, lit and moving
// objects gain faster; hidden ones decay), writes the squad's two visual stores and expires this
// member's bits in them, and answers what it sees.
//
// Threads: the jobs run on pool workers under the job lock and touch only the points; the
// visibility pass runs where the memory's pass runs and takes, one after the other, the look
// lock, the first store's lock, the pending lock, the visible lock (the pending lock, the points'
// lock and one store lock at a time inside it) and the pending lock again. The scheduling entry
// is serialised by one global spin lock; the frame tokens are exchanged atomically. Detach waits
// for a running job of this sensor and cancels the queued ones.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "ai/groups/group_memory.h"
#include "ai/perception/vision_points.h"
#include "core/containers/u_vector.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"

class ai_npc;
class archive_stream;
class base_memory_manager;
class memory_world;
class taskpool;
class vision_world;

// The sight's current parameters (the concrete sensor fills them for the mental state).
struct vision_parameters {
    float range = 30.0f, bwd_range = 3.0f, fov = 2.0944f;
    uint32_t min_update = 400, schedule_divisor = 4, rays = 1;
    float near_radius = 1.0f;
    float near_range_factor = 0.8f, far_range_factor = 1.0f, min_distance = 1.0f;
    uint32_t update_divisor = 5;
    float decrease_value = 0.004f, luminocity_factor = 0.5f, velocity_fac = 0.3f, luminocity_fac = 0.03f,
          min_lum_threshold = 0.0f, min_threshold = 0.0f;
    float lum_min_distance = 0.3f, light_alert_threshold = 0.6f, vis_threshold = 1.0f;
    float surv_lum_min_distance = 0.2f, surv_light_alert_threshold = 0.4f, surv_vis_threshold = 0.8f;
    // Kept, saved and blended with the others; the evaluation does not read them.
    float threat_threshold = 5.0f, surv_threat_threshold = 5.0f;
    bool survival = false;

    float lowest() const { return survival ? surv_lum_min_distance : lum_min_distance; }
    float light_alert() const { return survival ? surv_light_alert_threshold : light_alert_threshold; }
    float full() const { return survival ? surv_vis_threshold : vis_threshold; }
};

// One object's accumulated visibility (flag 0 primary point, 1 alternative point).
struct visibility_entry_t {
    weak_ref object;
    float value = 0.0f;
    uint8_t processed = 0;
    uint8_t flag = 0;
    // When the value last rose from nothing and the passes that raised it since (not saved: a
    // loaded value only misses its growth's report).
    uint32_t since = 0, passes = 0;
    uint8_t reported = 0;
};

class vision_sensor_base {
  public:
    vision_sensor_base();
    virtual ~vision_sensor_base();
    vision_sensor_base(const vision_sensor_base&) = delete;
    vision_sensor_base& operator=(const vision_sensor_base&) = delete;

    virtual void attach(base_memory_manager* m);
    virtual void detach();
    bool attached() const { return manager_ != nullptr; }
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar);
    // The visibility pass: the number of visual records that changed.
    virtual uint32_t update(uint32_t elapsed, u_vector<look_callback>* callbacks);
    virtual memory_store<visual_memory_record>* object_store_of_group() const = 0;
    virtual void release_object_store() {}
    virtual memory_store<visual_memory_record>* danger_store_of_group() const = 0;
    virtual void release_danger_store() {}
    // The concrete sensor's interest tests of a record that just became visible.
    virtual bool interesting_object(const visual_memory_record& r) const {
        (void)r;
        return true;
    }
    virtual bool interesting_danger(const visual_memory_record& r) const {
        (void)r;
        return true;
    }

    // The brain's per-update call: a gather job, else a ray job, when due and within the budget.
    // A sensor whose sight is switched off starts none and takes no turn from the others.
    void schedule();
    virtual bool sight_switched_on() const { return true; }
    void refresh_due_times();
    uint32_t next_ray_time() const;
    uint32_t next_gather_time() const;

    // ---- queries -----------------------------------------------------------------------------
    // 0, 1, 2 or 4 from the accumulated value; else 1 when the masks' visible mask holds the bit.
    uint8_t visibility_level(const weak_ref& o, const uint32_t* masks) const;
    uint32_t los_bits(const weak_ref& o) const;
    uint32_t visible_bits(const weak_ref& o) const;
    uint32_t visible_strict_bits(const weak_ref& o) const;
    bool visual_bits(const weak_ref& o, uint32_t& los, uint32_t& visible, uint32_t& strict) const;
    const vec3f* visible_point(const weak_ref& o) const;
    uint32_t alt_time_left(const weak_ref& o) const;
    bool visible_within(const weak_ref& o, uint32_t ms) const;
    bool marked_within(const weak_ref& o, uint32_t ms) const;
    void notify_visible();
    // kind 1 enemies only, 2 friends only, else everything visible; false when none scores below
    // the limit.
    bool best_target(const vec3f& eye, const vec3f& direction, float limit, weak_ref& out, vec3f& point,
                     float& score, uint8_t kind);
    void eye_position(vec3f& out) const { out = eye_position_; }
    void eye_direction(vec3f& out) const { out = eye_direction_; }

    // ---- visibility values ---------------------------------------------------------------------
    visibility_entry_t* visibility_entry(const weak_ref& o, uint8_t flag, bool create);
    float add_visibility(const weak_ref& o, uint8_t flag, float increment, float cap);
    bool visibility_value(const weak_ref& o, float& out);
    float apply_visibility(uint32_t elapsed, const vision_point& pt, uint8_t alternative);
    // The increment of one pass and the cap of the value.
    void visibility_increment(const weak_ref& o, uint8_t kind, uint32_t elapsed, bool visible, const vec3f& p,
                              float& increment, float& cap) const;
    void start_alt_tracking(const weak_ref& o);
    void stop_alt_tracking(const weak_ref& o);
    bool update_object_record(const weak_ref& o, const vec3f& perceived, const vec3f* real, uint32_t valid,
                              bool los, bool visible, bool strict);
    bool update_danger_record(const weak_ref& o, const vec3f& perceived, const vec3f* real, uint32_t valid,
                              bool los, bool visible);

    // A copy of the points in view with their flag words (the allies' news reads them).
    void in_view(u_vector<vision_point>& out) const;
    // Each point in view, read in place under the view's lock, for a reader that keeps few of them:
    // copying a crowded view costs a reference count on every object in it. fn takes no lock of
    // this sensor.
    template <class F> void for_each_in_view(F&& fn) const {
        lock_guard<spin_lock> hold(visible_lock_);
        for (const vision_point& p : visible)
            fn(p);
    }

    // ---- look requests ---------------------------------------------------------------------------
    // Watches the object (a bone of it, else its centre) until it stayed within the distance and
    // the angle (radians) for the required seconds; replaces the requester's request of the same
    // object. The object is told when it is watched and when a request of it leaves.
    void add_look_request(const weak_ref& o, uint16_t bone, float max_distance, float angle, float required,
                          uint8_t reset_when_lost, uint8_t repeat, look_callback callback,
                          uint64_t requester);
    // The requester's requests of the object (no object: of the objects that are gone).
    void remove_look_request(const weak_ref& o, uint64_t requester);
    bool is_watched(const weak_ref& o) const;

    // ---- alternative check points ----------------------------------------------------------------
    // The object was heard at the position: the NPC keeps checking there for the object's hold
    // time, never past `until` (absolute game ms; 0xFFFFFFFF no limit). The two limits are
    // overwritten by the object's own.
    void check_heard_position(const weak_ref& o, const vec3f& position, uint8_t hold, uint32_t strict_limit,
                              uint32_t full_limit, uint32_t until);
    // The visibility pass's follow-up of a seen object: the ms left of a running check, else 0.
    uint32_t update_alt_check(uint32_t elapsed, uint32_t hold, const vision_point& pt, float value);
    void set_alt_check(const weak_ref& o, const vec3f& position, bool los, bool visible, bool strict_visible,
                       bool strict_phase, uint32_t duration, bool create, bool published_only);
    void begin_alt_check(const weak_ref& o, const vec3f& position);
    void end_alt_check(const weak_ref& o);

    const ai_npc* npc() const;
    const vision_world* world() const;
    uint32_t now() const;

    vision_parameters parameters;
    uint32_t enabled = 1;
    uint32_t member_bit = 0;
    // Saved: the values of the objects not yet fully seen.
    u_vector<visibility_entry_t> not_yet_visible;
    u_vector<look_request> look_requests;
    vision_points points;
    u_vector<vision_point> visible;
    vec3f eye_position_{0.0f, 0.0f, 0.0f}, eye_direction_{0.0f, 0.0f, 1.0f};
    float eye_extent = 0.0f;
    int32_t last_schedule_frame = -1;
    uint32_t due_gather = 0xFFFFFFFEu, due_rays = 0xFFFFFFFEu;
    uint32_t period_gather = 0xFFFFFFFEu, period_rays = 0xFFFFFFFEu;
    int32_t rng_seed = 1;
    // Jobs started, for the logs and the tests.
    std::atomic<uint32_t> gather_jobs{0}, ray_jobs{0};

    // The jobs (public for the fair queue and the tests).
    bool start_gather_job();
    bool start_ray_job();
    static void gather_job(void* self);
    static void ray_job(void* self);

  protected:
    base_memory_manager* manager_ = nullptr;
    memory_store<visual_memory_record>* object_store_ = nullptr;
    memory_store<visual_memory_record>* danger_store_ = nullptr;

  private:
    bool try_gather();
    bool try_rays();
    vision_pass make_pass() const;
    void start_job(bool gather);
    void announce(const weak_ref& o, bool became, bool lost);
    // The visibility of the point's object just reached full: its growth goes to the world.
    void report_growth(const vision_point& pt);

    mutable spin_lock pending_lock_;
    mutable spin_lock job_lock_;
    mutable spin_lock look_lock_;
    mutable spin_lock visible_lock_;
    // Where each entry of not_yet_visible sits, kept through the visibility pass only (under
    // pending_lock_); a change that moves entries turns it off.
    pointer_index entry_index_;
    bool entries_indexed_ = false;
    void index_entries(bool on);
    std::atomic<uint32_t> jobs_in_flight_{0};
    // The pool the jobs went to (the destructor cancels what is still queued there).
    std::atomic<taskpool*> pool_{nullptr};
    // The objects this member was told it sees (the visibility pass's thread only).
    u_vector<weak_ref> announced_;
};

// The frame tokens and the waiting rings every sensor shares.
class vision_throttle {
  public:
    static constexpr uint32_t ring_slots = 1024;
    static vision_throttle& instance();
    // Everything back to the start (a level load; the tests).
    void reset();
    // Removes the sensor from both rings.
    void forget(vision_sensor_base* s);
    uint32_t waiting(bool gather) const;

    spin_lock schedule_lock;
    std::atomic<int32_t> ray_token[2] = {-1, -1};
    std::atomic<int32_t> gather_token{-1};
    struct ring {
        vision_sensor_base* entries[ring_slots] = {};
        uint32_t read = 0, write = 0, count = 0;
        bool contains(const vision_sensor_base* s) const;
        bool append(vision_sensor_base* s);
        vision_sensor_base* pop();
    };
    ring rings[2]; // 0 ray, 1 gather
};

// arccos by the polynomial the sight uses for its angles.
float vision_acos(float x);
