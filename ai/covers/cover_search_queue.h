// cover_search_queue: choosing a combat cover is costly, so human brains queue their NPC and the
// queue lets one NPC a frame make its choice, in passes that start every 200 to 299 ms. An NPC
// handled in a pass stays in it, and cannot be queued again, until the next pass begins.
//
// Threads: add and contains may come from any thread (the lists they read are under the spin
// lock); update runs on one thread at a time, the game's frame.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

// What the queue asks of the world: whether an entity lives, and to run its brain's deferred
// cover choice.
class cover_search_world {
  public:
    virtual bool entity_alive(const weak_ref& o) const = 0;
    virtual void run_cover_choice(const weak_ref& o) = 0;

  protected:
    ~cover_search_world() = default;
};

class cover_search_queue {
  public:
    // False when the entity waits already or was handled in the present pass.
    bool add(const weak_ref& o);
    bool contains(const weak_ref& o) const;
    // Once a frame: before the next pass time nothing; else one entry of the pass is handled (a
    // pass takes the requests that came since the last one began).
    void update(uint32_t now, cover_search_world& world);
    uint32_t next_pass_time() const { return next_pass_time_; }
    bool pass_running() const { return cursor_ >= 0; }
    // Every request and pass dropped (a level ends).
    void clear();

  private:
    void schedule_next(uint32_t now);

    mutable spin_lock lock_;
    u_vector<weak_ref> pending_, current_;
    uint32_t next_pass_time_ = 0;
    uint32_t seed_ = 1;
    int32_t cursor_ = -1;
};
