// config_records: the typed data files of the game, kept as records of one file,
// "content\config.bin", read once through the virtual file system and held for the rest of the run.
//
// The file is a run of records {u32 id, u32 size, payload} from its first byte to its end, with no
// header. A record's id is the CRC-32 of its path lower-cased (letters A to Z only; backslashes and
// everything else stay), for example of "content\scripts\gamedata.bin"; the first record with a
// matching id wins. Lookups return views into the kept bytes (no copy); a record of size 0 counts
// as absent, and a header or size that would run past the end ends the scan.
//
// Per-class static parameters are records named "content\scripts\static_data\" + the class id and
// the two words of the parameter key as "%08X_%08X_%08X" + ".bin", lower-cased.
//
// Threads: the first lookup loads the file under a lock, so threads that reach it at once load it
// once; a failed load is tried again by the next lookup. Afterwards lookups only read the kept
// bytes and may run on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/files/memory_reader.h"
#include "core/refs/ref_counted.h"

class vfs;
class archive_stream;

class config_records {
  public:
    // Records read on first use through `source` (the process's file system when null).
    explicit config_records(vfs* source = nullptr) : source_(source) {}
    ~config_records();
    config_records(const config_records&) = delete;
    config_records& operator=(const config_records&) = delete;

    // Lower-cases the path in place and returns its record as a view, null when there is none or
    // it is empty.
    ref_ptr<memory_reader> open(char* path);
    ref_ptr<memory_reader> open_id(uint32_t id);
    // An archive over the record (no string table); null when there is no record or the archive
    // refuses its bytes. The archive must not outlive this object.
    ref_ptr<archive_stream> open_archive(char* path);
    // The static parameters of a class: the record of static_data_path as an archive.
    ref_ptr<archive_stream> static_data(uint32_t class_id, uint32_t key0, uint32_t key1);

    // Uses these bytes as the records file from now on (the reader is held).
    void adopt(ref_ptr<memory_reader> file);
    bool loaded() const { return file_.load(std::memory_order_acquire) != nullptr; }
    // How often the file was read from the file system.
    uint32_t load_count() const { return loads_.load(std::memory_order_relaxed); }

  private:
    memory_reader* file();

    vfs* source_;
    std::atomic<memory_reader*> file_{nullptr};
    std::atomic<uint32_t> loads_{0};
    std::mutex load_mutex_;
};

// The record of `id` inside records bytes: its payload offset and size. False when absent, empty,
// or beyond a damaged header.
bool config_records_find(const uint8_t* data, size_t size, uint32_t id, size_t* payload,
                         uint32_t* payload_size);

// CRC-32 of the path lower-cased (the path itself is not changed).
uint32_t config_path_id(const char* path);

// The process's records file ("content\config.bin" of the process's file system).
config_records& config_bin();
// config_bin().open (path).
ref_ptr<memory_reader> config_bin_open(char* path);
// The typed data and class parameter openers (typed_data_open, static_data_open) and their path
// builders live in core/archive/static_data.h; they read this file through its lookup.
