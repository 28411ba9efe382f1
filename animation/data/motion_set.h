// motion_set: the motions a skeleton can play, by dense id and by name.
//
// A skeleton names motion folders; every ".m2" file directly in "content\motions\<folder>\" is one
// of its motions. Ids run 0 .. N-1 folder after folder, in the (lower-case, sorted) order of each
// folder's listing; the folder table keeps, per folder that holds motions, the id of its last motion,
// so the file of an id is found again without storing a path per motion. Names are shared-string
// handles: the name table is sorted by handle and searched by lower bound. A name found in two
// folders keeps the first folder's id; both slots exist.
//
// Slots start empty and load on first use (load_motion), or ahead of use through the asynchronous
// I/O queue (prefetch); while a read is in flight the slot holds the pending marker, which no
// accessor hands out. Every motion put in a slot has the set's bone count and bones CRC. The set
// owns its motions.
//
// Threads: the tables are read-only once filled; the slots are written by whoever loads on the
// asking thread and by the queue's completions on the dispatching thread. The level load waits for
// the queue to go idle before motions are played or prefetched again, so a pending slot is never
// touched twice. Characters of one skeleton update on several workers, so a motion's first use may
// come from two threads at once: loads on the asking thread take the set's lock, and a slot's
// motion is published whole (release) before another thread reads it (acquire).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "animation/data/motion.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class async_queue;
class motion_request_list;
class skeleton;
class vfs;

// A list of name handles (the name-list operations below and their callers use it).
using name_list = u_vector32<str_shared>;

// Sorts the names in place by handle, ascending: a Shell sort (gaps 1, 4, 13, 40, ...).
void sort_name_list(str_shared* names, uint32_t count);
// Keeps the first of every run of equal handles, moving the rest forward; the new end.
str_shared* unique_name_list(str_shared* begin, str_shared* end);
// Releases the handles from new_end on and shortens the list to end there.
void truncate_name_list(name_list& list, str_shared* new_end);

class motion_set {
  public:
    static constexpr uint32_t path_chars = 260;
    // What a slot holds while its asynchronous read is in flight; never an object address.
    static motion* pending() { return reinterpret_cast<motion*>(uintptr_t(0xFFFFFFFFu)); }

    struct slot {
        motion* m = nullptr; // null, loaded, or pending()
        str_shared name;     // the file name without folder and extension
    };
    struct folder_entry {
        uint16_t last_id = 0; // the id of the folder's last motion
        str_shared folder;
    };

    motion_set() = default;
    ~motion_set();
    motion_set(const motion_set&) = delete;
    motion_set& operator=(const motion_set&) = delete;

    // Fills the empty set from the comma-separated folder list (each relative to
    // "content\motions\", a trailing backslash allowed) of the file system fs, which later loads read
    // from; motions must carry crc and have bone_count bones. The motion count.
    uint16_t scan_folders(vfs* fs, const char* folders, uint32_t crc, uint32_t bone_count);

    // The in-memory builder: takes the motion as a loaded slot of a new name; its id, or 0xFFFF (the
    // motion released) when the name is null or taken or the set is full.
    uint16_t add(const str_shared& name, motion* m);

    // The id of a name, 0xFFFF when the set has none.
    uint16_t find(const str_shared& name) const;
    uint16_t count() const { return slots_.size(); }
    // The loaded motion of an id without loading it: null when not loaded, pending or out of range.
    const motion* get(uint16_t id) const;
    str_shared name(uint16_t id) const { return id < slots_.size() ? slots_[id].name : str_shared(); }
    const slot* slot_at(uint16_t id) const { return id < slots_.size() ? &slots_[id] : nullptr; }
    const u_vector<folder_entry>& folders() const { return folders_; }
    uint32_t name_table_size() const { return table_.size(); }
    // Entry i of the name table (ascending handles).
    const str_shared& table_name(uint32_t i) const { return table_[i].name; }
    uint16_t table_id(uint32_t i) const { return table_[i].id; }
    uint32_t crc() const { return crc_; }
    uint32_t bone_count() const { return bone_count_; }

    // "content\motions\" + folder + "\" + name + ".m2" into out (path_chars); false when the id is
    // out of range or the path does not fit (told to debug_msg).
    bool file_path(uint16_t id, char* out) const;
    // Opens, parses and checks one file against the set's bone count and CRC; null on any failure
    // (told to debug_msg).
    motion* load_file(const char* path) const;
    // Loads the id's file into its slot (null too) and returns it.
    motion* load_motion(uint16_t id);
    // The motion of id, loading a null slot first; a pending slot answers null. A slot that failed
    // stays null and is tried again on the next call.
    motion* acquire(uint16_t id);

    // Starts asynchronous loads of the listed ids that are not loaded or pending; with
    // unload_others, releases every motion not listed. ids read from the end are ascending (the list
    // is kept in descending order); repeats are skipped.
    void prefetch(const u_vector<uint16_t>& ids, skeleton* owner, bool unload_others, async_queue* queue);
    // Pushes one read of path into the slot to the queue (the slot must hold pending()).
    bool request_load(uint16_t id, const char* path, skeleton* owner, async_queue* queue);

    // Appends a request for every motion of the owner that the names (sorted by handle, no
    // repeats) stand for, each once: collections are expanded to their members first.
    void prefetch_names(const name_list& names, skeleton* owner, motion_request_list& out) const;
    // The same for names already expanded, sorted and without repeats.
    void request_motions(const name_list& names, skeleton* owner, motion_request_list& out) const;

    // Releases every loaded motion, then the slot table with its names.
    void unload();

  private:
    struct name_entry {
        str_shared name;
        uint16_t id;
    };
    uint32_t lower_bound(const str_shared& name) const;
    // Merges pairs sorted by handle (repeats removed) into the table; a name already there takes the
    // new id.
    bool merge(const u_vector<name_entry>& pairs);
    static void release_slot(slot& s);

    u_vector<name_entry> table_; // sorted by name handle
    u_vector<folder_entry> folders_;
    uint32_t crc_ = 0;
    uint32_t bone_count_ = 0;
    u_vector<slot> slots_;
    vfs* fs_ = nullptr;
    std::mutex load_lock_;
    // load_motion under the lock.
    motion* load_slot(uint16_t id);

    friend class motion_load_request;
};
