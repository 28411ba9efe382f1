// The sounds non-player characters may hear. Any thread adds events; once per game update the
// level flushes them: the notices found by the last flush are delivered, events whose time has come
// are heard (who is near enough, how loud through walls and sound zones), and later ones wait.
//
// A hearing finds its candidates through the spatial database's box query around the sound, never
// by walking every hearer, and tells at most 64 of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_event.h"

struct hearing_notice {
    weak_ref hearer;
    sound_event event;
    float loudness = 0;
    float distance = 0;
};

// An entity's ears: whether it hears now, and what it is told.
class sound_hearer {
  public:
    virtual bool can_hear() const { return true; }
    virtual void hear(const sound_event& e, float loudness, float distance) = 0;

  protected:
    ~sound_hearer() = default;
};

struct hearing_candidate {
    weak_ref hearer;
    vec3f position{0, 0, 0};
    uint16_t sector = 0xFFFF;
};

// What a hearing needs of the world; the level installs the game's, tests their own.
class hearing_world {
  public:
    virtual ~hearing_world() = default;
    // The game's distance for the sound kind (clamped by the caller).
    virtual float hearing_distance(uint16_t kind) const = 0;
    // The hearers in the box (objects found, their children first), that can hear.
    virtual void gather(const vec3f& centre, const vec3f& half_extents, u_vector<hearing_candidate>& out) = 0;
    // The occluded path length from the sound to the hearer; negative when the sectors say nothing.
    virtual float occluded_length(uint16_t hearer_sector, uint16_t sound_sector, const vec3f& hearer,
                                  const vec3f& sound, float max_length) {
        (void)hearer_sector, (void)sound_sector, (void)hearer, (void)sound, (void)max_length;
        return -1.0f;
    }
    // The suppression of the sound zone at a point (1 where there is none).
    virtual float suppression(const vec3f& at) {
        (void)at;
        return 1.0f;
    }
    virtual uint16_t viewed_player_sector() const { return 0xFFFF; }
    // Hands a notice to its hearer when the hearer still lives.
    virtual void deliver(const hearing_notice& n) = 0;
    // The sound system's exchange: current becomes the events it posted since the last flush (what
    // current held is let go of), callbacks the end calls it has due.
    virtual void exchange(u_vector<sound_event>& current, u_vector<delegate>& callbacks) {
        current.clear();
        callbacks.clear();
    }
    // Gives the sound system the pose of the current view.
    virtual void hand_listener() {}
};

// The game's world: hearers are the entities of the spatial database (flag 1024) with ears,
// their attached children first; ranges are the game's sound types, zones the level environment's.
class game_hearing_world : public hearing_world {
  public:
    float hearing_distance(uint16_t kind) const override;
    // The sound manager's path through the level's openings (-1 without a sound manager).
    float occluded_length(uint16_t hearer_sector, uint16_t sound_sector, const vec3f& hearer,
                          const vec3f& sound, float max_length) override;
    // The level environment's sound zone there (its current layer's factor).
    float suppression(const vec3f& at) override;
    void gather(const vec3f& centre, const vec3f& half_extents, u_vector<hearing_candidate>& out) override;
    void deliver(const hearing_notice& n) override;
    // The sound manager's events and end callbacks; the engine's view as the listener.
    void exchange(u_vector<sound_event>& current, u_vector<delegate>& callbacks) override;
    void hand_listener() override;
};

constexpr uint32_t hearing_notice_limit = 64;
constexpr float hearing_distance_max = 256.0f;

// Who hears one event, appended to out (at most hearing_notice_limit).
void hear_event(const sound_event& e, hearing_world& world, u_vector<hearing_notice>& out);

class taskpool;

class level_sound_events {
  public:
    level_sound_events() = default;
    level_sound_events(const level_sound_events&) = delete;
    level_sound_events& operator=(const level_sound_events&) = delete;
    // Queued hearings are taken back or waited for: none outlives the events it reads.
    ~level_sound_events() { clear(); }

    // Any thread.
    bool add(const sound_event& e);
    // A bullet passing by: heard from 200 ms on, over at 1200 ms.
    bool add_fly_by(const sound_event& e, int32_t now_ms);
    // The game update's flush: the last flush's notices go to their hearers; the sound system's
    // events join the ones added here; due events are heard, later ones wait in incoming; the sound
    // system's end callbacks are called in order; the listener is handed over. With a pool each due
    // event is one hearing task there, whose notices the next flush delivers (it first runs or
    // waits for what is still queued); without one they are heard here.
    void flush(int32_t now_ms, hearing_world& world, taskpool* pool = nullptr);
    // Hearing tasks queued or running.
    uint32_t tasks_running() const { return running_.load(std::memory_order_acquire); }

    uint32_t incoming_count();
    uint32_t pending_count();
    void clear();

  private:
    struct hearing_job {
        level_sound_events* owner;
        hearing_world* world;
        uint32_t index;
    };
    static void hearing_task(void* job);
    // The pool's hearings of the last flush: cancelled with cancel, then waited for.
    void finish_tasks(bool cancel);
    void append_notices(u_vector<hearing_notice>& heard);
    // Hears current_: as pool tasks, or here without a pool.
    void hear_current(hearing_world& world, taskpool* pool);

    spin_lock incoming_lock_;
    u_vector<sound_event> incoming_;
    // Read by the hearing tasks until the next flush has finished them.
    u_vector<sound_event> current_;
    u_vector<delegate> callbacks_;
    u_vector<hearing_job> jobs_;
    taskpool* pool_ = nullptr;
    std::atomic<uint32_t> running_{0};
    named_lock notices_lock_{"level::soundevents"};
    u_vector<hearing_notice> pending_;
};
