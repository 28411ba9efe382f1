// The storage layer: how configuration files and saved games reach the user folders, and what the
// platform state knows of them. It keeps the list of stored entries current (storage_record_file),
// reads and writes single files of the remote storage, runs the storage queue of profile and save
// jobs, enumerates the saves of the current campaign and deletes the ones marked for it.
//
// Threads: storage_write runs on the "IO-decompress" thread or on the thread that processes a
// request at once; it holds the platform state's io_lock throughout and takes its storage_lock only
// inside storage_record_file (io_lock before storage_lock). The storage guard (the save
// indicator's lock) is passed after storage_lock has been released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/async/io_request.h"
#include "core/containers/u_vector.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "engine/session/save_entry.h"

class autofree_reader;
class taskpool;

// Where storage write requests live: the game installs its own heap accounting at start-up, so its
// requests count among its blocks; without one they come from the engine heap.
class storage_request_heap {
  public:
    virtual void* allocate(size_t size, size_t alignment) = 0;
    virtual void release(void* p) = 0;

  protected:
    ~storage_request_heap() = default;
};
// Installs the heap (null: the engine heap's); answers the one it replaced. Installed before the
// first request, since a request goes back to the heap that answers at its destruction.
storage_request_heap* storage_request_heap_install(storage_request_heap* heap);

// Writes one file of the user folders. Modes: 0 a configuration file (the bytes as they are, user
// folder 0), 1 the player file and 2 a named save (both an "artm" record of the data), 3 a packed
// save: the data's "DEZP" container as it is, or without data the game's current packed save. Every request
// counts as a running save for the save indicator from its creation to its destruction. On the I/O queue its
// process step is the write; a creator may also run it at once with run_now.
class storage_write_request : public io_request {
  public:
    enum mode_t : uint32_t { mode_config = 0, mode_player = 1, mode_named = 2, mode_packed = 3 };

    // From the heap below; null (nothing counted) when it is exhausted.
    static storage_write_request* create(const char* file_name, const char* display_name,
                                         storage_data_t* data, const char* display_text, uint32_t mode);
    static storage_write_request* create(const char* file_name, const char* level_name, storage_data_t* data,
                                         uint32_t mode) {
        return create(file_name, level_name, data, nullptr, mode);
    }
    static storage_write_request* create_named(const char* file_name, const char* level_name,
                                               storage_data_t* state) {
        return create(file_name, level_name, state, mode_named);
    }
    static storage_write_request* create_packed(const char* file_name, const char* level_name,
                                                storage_data_t* container = nullptr) {
        return create(file_name, level_name, container, mode_packed);
    }
    // Runs the destructor and returns the memory.
    static void destroy(storage_write_request* r);
    // Processes the write on the calling thread and destroys the request.
    static void run_now(storage_write_request* r);
    ~storage_write_request() override;

    void read() override {}
    void decompress() override {}
    bool needs_process() override { return false; }
    void process() override;

    const str_shared& file_name() const { return file_name_; }
    const str_shared& display_name() const { return display_name_; }
    const str_shared& display_text() const { return display_text_; }
    storage_data_t* data() const { return data_.get(); }
    uint32_t mode() const { return mode_; }

    // The save indicator's running-save count as the requests change it; the engine's indicator
    // by default, tests count on their own.
    static void (*count_hook)(int32_t delta);
    // The I/O queue deletes what it finishes: the memory goes back to the installed request heap.
    static void operator delete(void* p);

  private:
    storage_write_request(const char* file_name, const char* display_name, storage_data_t* data,
                          const char* display_text, uint32_t mode);

    str_shared file_name_;
    str_shared display_name_;
    str_shared display_text_; // "Preferences" for a configuration, else none
    storage_ref data_;
    uint32_t mode_;
};

// Takes and releases the storage guard at once: waits for a save-indicator update in progress.
void pass_write_guard();

// One file of the remote storage into a new counted reader (*out, one reference); false for a
// missing or empty file, a short read, no session or no memory.
bool cloud_read(const char* name, autofree_reader** out);
// The writer's bytes (start to cursor) under the name; false with the session off or on failure.
bool cloud_write(const char* name, const storage_data_t* writer);

// In a network game with the services on, the configuration of that name (extension ".cfg") from the
// remote storage is handed to run under io_lock; true when there was one. The caller runs the local
// file afterwards in every case.
bool cloud_config_load(const char* name, void (*run)(const char* text, uint32_t size));
// In a network game with the services on, the line "xbox_net_data" saves (the network counters) is
// stored in the remote storage under the console's configuration name, under io_lock; the storage
// guard is passed after a successful write. True when stored. Main thread: the counters are the
// platform state's.
bool cloud_config_save();

// The process step of a storage_write_request; it reports nothing (the entry list tells).
void storage_write(const str_shared& name, const str_shared& display_name, storage_data_t* data,
                   uint32_t mode);
// Enters or updates one entry of the platform state's storage_done list.
void storage_record_file(const save_entry& entry);
// Reads one file of the user folders that the player and named modes wrote, a record of that kind
// (save_record_tag), under the same io_lock and with the same line and save icon as a write; the
// record's data, or null when the file is missing or damaged (logged) or the kind is another.
storage_ref storage_content_read(const str_shared& name, uint32_t kind);

// A job of the storage queue. Its step code tells the queue what to do next: 0 start (run
// work_first on the task pool), 1 continue (run work_second), 2 done, 3 abort the batch. Each work
// step sets the code it leaves the job in; a job that sets none stays where it was and runs again.
class storage_job {
  public:
    enum : uint8_t { step_start = 0, step_continue = 1, step_done = 2, step_abort = 3 };
    virtual ~storage_job() = default;
    virtual void work_first() = 0;
    virtual void work_second() { step.store(step_done, std::memory_order_release); }
    std::atomic<uint8_t> step{step_start};
    // Set while a work step is queued or running: the queue does not queue another.
    std::atomic<uint8_t> working{0};
};

// Told when a batch of the storage queue ends: 0 after its last job finished, 0xFFFFFFFF after an
// abort.
class storage_batch_listener {
  public:
    virtual void batch_ended(uint32_t result) = 0;

  protected:
    ~storage_batch_listener() = default;
};

// The one queue of storage jobs. Advanced one step at a time by the platform's frame step and by
// its own tasks (a lock makes them take turns); work steps run on the task pool outside the lock.
class storage_queue {
  public:
    static constexpr uint32_t batch_done = 0;
    static constexpr uint32_t batch_aborted = 0xFFFFFFFFu;

    static storage_queue& instance();
    explicit storage_queue(taskpool& pool) : pool_(pool) {}
    ~storage_queue();
    storage_queue(const storage_queue&) = delete;
    storage_queue& operator=(const storage_queue&) = delete;

    // Takes ownership (deleted once finished and delete_finished ran). False, job deleted, when
    // the list cannot grow.
    bool push(storage_job* job);
    // The job to start alone once an abort ends the current batch (replaces and deletes an earlier
    // one).
    void set_pending(storage_job* job);
    // Called once when the current batch ends, then forgotten (null: nobody).
    void set_completion(storage_batch_listener* listener);
    // One step, by the first job's step code.
    void step();
    // Deletes every finished job.
    void delete_finished();
    bool empty();
    uint32_t finished_count();

  private:
    static void step_task(void* queue);
    static void work_task(void* job);

    taskpool& pool_;
    spin_lock lock_;
    u_vector<storage_job*> active_;
    u_vector<storage_job*> finished_;
    storage_job* pending_ = nullptr;
    storage_batch_listener* completion_ = nullptr;
};

// A new save-enumeration request for the I/O queue; null without memory.
io_request* make_enumeration_request();
// Deletes the save files of the entries of kind 2 and 3 (with keep_flagged only the unreadable
// ones), removes those entries and hands the rest to the game.
void delete_marked_saves(bool keep_flagged);
// With the stored entries of a fresh profile: when the user configuration is not among them, the
// language is taken from the services and "config_save" writes a fresh configuration.
void first_profile_hook(const u_vector<save_entry>& entries);
