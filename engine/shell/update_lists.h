// The world's per-frame update lists: which entities get their per-frame update in a run, with
// what elapsed time, and on which thread.
//
// Entities enter five ways: one more update in the next run (add), their spawn (add_spawned: first
// updated by the run after the next), periodic updates (schedule: every 20 ms close to the view up
// to every 1000 ms at 500 m and beyond, with up to 10 % random delay), being seen by the renderer
// (add_seen: queued for the next run when near enough) and update requests of this frame
// (request_update, once per entity per frame). Updates that may run in parallel go to normal-ring
// jobs of 8 counted as outstanding jobs of the entities (768 entities a run at most; the rest
// update on the running thread). Visual data posted by entities is applied in batches of 32 by
// urgent jobs and the waiting threads.
//
// Threads: the main thread closes each frame (end_frame); the render task and the game update wait
// for the visual jobs (wait_visual_batches); the game's frame hook runs the lists (run) on the
// secondary thread; entity code on any thread adds. No list keeps an entity alive: a dead entity's
// entry is skipped and released.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/visual_record.h"
#include <atomic>
#include <cstdint>

class ref_counted;

// What the update lists keep in every entity. The flag bytes are written by entity code on any
// thread and by the run, hence atomic (relaxed: the lists' locks order everything else).
struct world_update_state {
    // Game ms. The run writes it; a schedule from entity code on another thread may move an older
    // value up to just before now.
    std::atomic<uint32_t> last_update{0};
    std::atomic<uint8_t> queued{0};    // in the request or the requested list
    std::atomic<uint8_t> scheduled{0}; // on the schedule
    std::atomic<uint8_t> periodic{0};  // periodic updates enabled
    std::atomic<uint8_t> parallel{0};  // may be updated in a parallel batch
};

// The entity as the update lists reach it. The game implements it and installs it at its start-up
// (world_entities_install); until then the lists talk to these bodies, which know no entity: an
// entity without a state is not updated. Called from the threads that run the lists and batches.
class world_entities {
  public:
    virtual ~world_entities() = default;
    virtual world_update_state* state(ref_counted*) { return nullptr; }
    // Runs under the entity's owner lock.
    virtual void world_update(ref_counted*, int32_t) {}
    // Whether a batch holding the entity must start at once.
    virtual bool starts_batch(ref_counted*) { return false; }
    // Runs one parallel batch (batch_entries pairs from `first`) and balances its task_begin; false,
    // with nothing done: the lists run world_update on each live entry themselves.
    virtual bool update_batch(void*) { return false; }
    virtual ref_counted* parent(ref_counted*) { return nullptr; } // live parent or null
    virtual vec3f position(ref_counted*) { return vec3f{0, 0, 0}; }
    // Bits 13 to 15 the update class, 0x40 forces updates.
    virtual uint16_t object_flags(ref_counted*) { return 0; }
    // Called once per run when the entity was seen (empty: nothing).
    virtual delegate visible_frame(ref_counted*) { return delegate(); }
    // What the visual batches update, asked when a record without it is posted (null: the
    // entity's records are skipped), and its model's box, two corners, asked by the batch (null:
    // no model).
    virtual entity_visual_state* visual(ref_counted*) { return nullptr; }
    virtual const vec4f* model_box(ref_counted*) { return nullptr; }
};
// Null puts the bodies above back. The lists keep the pointer: the owner outlives their use.
void world_entities_install(world_entities* e);
world_entities& world_entities_installed();
bool world_entities_present();

class update_lists {
  public:
    static constexpr uint32_t visual_batch_entries = 32;
    static constexpr uint32_t batch_entries = 8;
    static constexpr uint32_t batch_capacity = 768;
    static constexpr float near_d2 = 3025.0f;
    static constexpr float far_d2 = 75625.0f;

    struct batch_entry {
        weak_ref link;
        int32_t elapsed = 0;
    };
    struct scheduled_entry {
        weak_ref link;
        uint32_t due = 0;
    };

    update_lists();

    void add(const weak_ref& link);
    void add_spawned(const weak_ref& link);
    void request_update(const weak_ref& link);
    void request_update_of(ref_counted* e);
    void schedule(const weak_ref& link, uint32_t now);
    void unschedule(const weak_ref& link);
    // The render scene's traversal saw the entity this frame.
    void add_seen(const weak_ref& link);

    // Posts one visual update: applied by a batch job after the frame's end. Tries the first list
    // and, when its lock is taken, waits for the second, so two producers rarely wait on each other.
    void post_visual(const delegate& apply);
    // Posts the entity's visual record for the batches after the frame's end (same lists).
    void post_visual(const visual_record& r);
    // Which records batch k applies of lists holding a and b: [a_first, a_end) of the first list,
    // [b_first, b_end) of the second.
    struct visual_range {
        uint32_t a_first, a_end, b_first, b_end;
    };
    static visual_range visual_batch_range(uint32_t k, uint32_t a, uint32_t b);
    // Main thread, end of the frame step: the seen entities become the visible ones, the requests
    // the requested ones, and the visual batches, (n1 + n2 + 31) / 32, are handed to jobs at the
    // head of the urgent ring, one for each worker and each waiting thread (fewer for fewer
    // batches), which claim them in order. The previous frame's batches must be done.
    void end_frame();
    // Waits until every visual batch of the frame has finished, claiming batches and then running
    // queued tasks meanwhile.
    void wait_visual_batches();
    // Secondary thread: updates the entities of this run. paused: by the console's "pause";
    // level_state: the level's state counter.
    void run(uint32_t now, bool paused, uint32_t level_state);
    void clear();

    // Per-run statistics: updates of the requested and current-run lists, of the schedule, and
    // entities handed to parallel batches.
    uint32_t counted_first() const { return counters_[0]; }
    uint32_t counted_second() const { return counters_[1]; }
    uint32_t counted_parallel() const { return counters_[2]; }
    uint32_t queued_batches() const { return queued_batches_; }
    uint32_t visual_batches() const { return batches_.load(std::memory_order_acquire); }
    uint32_t next_run_size();
    uint32_t schedule_size();
    // The due time of the entity's schedule entry, 0 when it has none.
    uint32_t due_of(const weak_ref& link);
    std::atomic<int32_t> outstanding{0};

  private:
    // Applies batches claimed from next_batch_ until none is left (lists: the update lists).
    static void visual_batch_job(void* lists);
    void apply_visual_batch(uint32_t k);
    void apply_claimed_batches();
    static void entity_batch_job(void* first);
    static void reschedule_job(void* lists);
    void reset_visual_lists();
    void update_object(const weak_ref& link, uint32_t now, bool first, bool force);
    void queue_batch(uint32_t first);
    void run_scheduled(uint32_t now);
    void insert_scheduled(const weak_ref& link, uint32_t due);

    spin_lock lock_a_;
    uint32_t counters_[3] = {0, 0, 0};
    uint32_t queued_batches_ = 0;
    u_vector<weak_ref> spawned_, next_run_, current_run_, request_, requested_;
    std::atomic<uint32_t> owner_s_{0};
    u_vector<scheduled_entry> schedule_, reschedule_;
    // A record, or a delegate to call in its place (posted by post_visual(delegate)).
    struct visual_entry {
        visual_record record;
        delegate custom;
    };
    u_vector<visual_entry> visual_[2];
    spin_lock visual_lock_[2];
    spin_lock lock_v_;
    u_vector<weak_ref> visible_, seen_;
    batch_entry batch_[batch_capacity];
    uint16_t batch_count_ = 0;
    std::atomic<uint32_t> batches_{0};
    // The frame's next unclaimed visual batch, apart from the fields above: every claim writes it.
    alignas(64) std::atomic<uint32_t> next_batch_{0};
    uint32_t claimers_ = 2; // threads that may claim this frame's batches
};
