// delayed_call_queue: bound calls run at a later game time (milliseconds of the frame timer).
//
// Entries are kept sorted by due time in descending order, so the next due call is the last entry
// and the per-frame check is one comparison when nothing is due. Among equal due times the newest
// entry stands nearest the front and runs last: calls due together run in the order they were added.
//
// Any thread may add and remove; a spin lock guards each single edit. run_due releases the lock
// around every call, so a call may queue or remove calls (one queued already due runs in the same
// pass). Calls run on the thread that calls run_due, the secondary game thread.
//
// Only delegates with a tag bit (bound to an entity or a script block) are saved with the game;
// the rest belong to the running session and are never restored.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/threading/spin_lock.h"
#include <cstdint>

class archive_stream;

class delayed_call_queue {
  public:
    struct entry {
        uint32_t due;
        delegate call;
    };

    // The engine's queue; null until the engine installs it.
    static delayed_call_queue* instance();
    static void set_instance(delayed_call_queue* q);

    void add(const delegate& d, uint32_t due_ms);
    // Removes every entry with the same object word (tags included) and function.
    bool remove(const delegate& d);
    // Removes every entry whose call goes to object (tags ignored): an object that dies takes its
    // pending calls with it.
    bool remove_object(const void* object);
    // Runs every call due earlier than now_ms.
    void run_due(uint32_t now_ms);
    void clear();

    uint32_t size() const { return entries_.size(); }
    const u_vector<entry>& entries() const { return entries_; }

    // The saved-game form; times are stored relative to now_ms, the current game time. Saving a
    // queue that other threads edit meanwhile saves one consistent state of it.
    void save(archive_stream& ar, uint64_t key, uint32_t now_ms);
    // Empties the queue, then restores the saved calls whose object and function are found again.
    // False when the archive failed (the calls read before that are kept).
    bool load(archive_stream& ar, uint64_t key, uint32_t now_ms);

  private:
    spin_lock lock_;
    u_vector<entry> entries_;
};
