// ai_groups: the registry of the AI groups that exist, by name. The first brain that names a group
// makes it and adds it here; later brains find it. Once a game frame the registry drops the groups
// whose members all left and queues one update task for each group that is due; it saves and loads
// the groups' state with the level's active state.
//
// Names are shared strings, so equal texts are one handle and the entries sort by handle.
//
// Threads: no lock. Its operations come from one thread at a time (the game update: brains joining,
// the frame, saving and loading); the tasks it queues touch only their group.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai/groups/ai_group.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class taskpool;

class ai_groups {
  public:
    static ai_groups& instance();

    ref_ptr<ai_group> find(const str_shared& name) const;
    // False when a group of the name is registered already.
    bool add(ai_group* g);
    ref_ptr<ai_group> remove(const str_shared& name);
    // role: the network role byte; in a client or host role (not 0 or 3) groups led by a player are
    // left out.
    void save(archive_stream& ar, uint8_t role) const;
    // A saved group that is not registered has its state read and dropped.
    bool load(archive_stream& ar, uint16_t version);
    // Drops emptied groups and queues the update of the due ones on the pool's normal ring (run here
    // without a pool). Answers the number of tasks queued.
    uint32_t update(taskpool* pool);
    void clear();
    // The level's map goes: removals queued meanwhile are done, emptied groups leave, and every
    // group gives back the contexts it made on that graph.
    void map_ends(ground::graph* g);

    uint32_t size() const { return entries_.size(); }
    ai_group* at(uint32_t i) const { return entries_[i].group.get(); }
    // The world groups made by brains are given.
    void set_world(const ai_group_world* w) { world_ = w; }
    const ai_group_world* world() const { return world_; }
    // Group update tasks queued and not yet ended: none means no member is being read.
    int32_t tasks_in_flight() const { return in_flight_.load(std::memory_order_acquire); }
    // Registry updates since start (a frame counter for tests and logs).
    uint32_t updates() const { return updates_; }

    ai_groups() = default;
    ~ai_groups() { clear(); }
    ai_groups(const ai_groups&) = delete;
    ai_groups& operator=(const ai_groups&) = delete;

  private:
    struct entry {
        uint64_t key = 0;
        str_shared name;
        ref_ptr<ai_group> group;
    };
    uint32_t lower(uint64_t key) const;
    u_vector<entry> entries_;
    const ai_group_world* world_ = nullptr;
    uint32_t updates_ = 0;
    std::atomic<int32_t> in_flight_{0};
    friend struct group_task;
};
