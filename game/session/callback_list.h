// callback_list: a one-shot list of bound calls the game object runs at a fixed point of a frame.
//
// Any thread adds and removes; one thread per list runs it. The lock is held only to append,
// remove, test or take the entries, never while a call is made, so a call may add to or remove from its own
// list. A call queued while the list runs waits for the next run; a call removed while the list runs is not
// made if it has not been made yet, whichever thread removes it. Duplicates are kept: a pair queued twice
// runs twice.
//
// Saved form: "cb" u32 count, then each entry as a saved callback ("type" u8 and its body).
#pragma once

#include "core/containers/u_small_vector.h"
#include "core/delegate/delegate.h"
#include "core/threading/spin_lock.h"
#include <atomic>
#include <cstdint>

class archive_stream;

class callback_list {
  public:
    // False when the list is full (65535 entries) or could not grow; nothing is queued then.
    bool add(const delegate& d);
    // Drops every queued entry equal to d (the last entry moves into its place) and every equal
    // entry of the running copy.
    void remove(const delegate& d);
    // remove for every entry whose call goes to the object (tags ignored): an object that dies
    // takes its queued calls with it.
    void remove_object(const void* object);
    bool contains(const delegate& d);
    uint32_t size();
    void run();

    void save(archive_stream& ar, uint64_t key);
    // Replaces the entries with the saved ones. A count the list cannot hold or the bytes left
    // cannot carry fails the load (logged) and leaves the list empty; so does a failed archive.
    bool load(archive_stream& ar, uint64_t key);
    void clear();

  private:
    u_small_vector<delegate, 32> entries_;
    u_small_vector<delegate, 32> running_;
    spin_lock lock_;
    // The entry count as last written under the lock, so an empty list runs without taking it.
    std::atomic<uint32_t> queued_{0};
};
