// Streaming readers: large files read window by window through a buffer of fixed size, for sound
// and video streams, physics descriptions and navigation data.
//
// Windows start on 2048-byte boundaries of the package file. sequential_reader loads a window when
// a read leaves the current one; prefetch_reader also queues the read of the next window on the
// asynchronous I/O queue, so a read that goes on sequentially costs a buffer swap instead of a file
// access. Files of the virtual file system must be stored as they are (not LZ4-packed); the
// prefetch reader may also read a loose file.
//
// Reads never go past the file: read() returns the bytes delivered, fewer at the end of the file or
// after a failed window read (logged). A reader is used by one thread at a time; its prefetch runs on
// the IO-download thread and touches only the back buffer and the pending count, and the owner
// does not touch the back buffer until no prefetch is pending. Every window read holds the "vfs"
// lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/files/raw_file.h"
#include "core/strings/str_shared.h"

class async_queue;
class vfs;
struct vfs_entry;

constexpr uint32_t stream_window_alignment = 2048;

// The one place where the readers touch a file: reads [window_offset, min(window_end, base +
// file_size)), at most buffer_size bytes, from the entry's package file or the loose file. Returns
// the bytes read; 0 with a report (report_io_error) when the seek or read failed.
uint32_t read_window(vfs* fs, const vfs_entry* source, raw_file* loose, uint32_t file_size, uint8_t* buffer,
                     uint32_t buffer_size, uint32_t window_offset, uint32_t window_end, uint32_t base,
                     const char* name);

class sequential_reader {
  public:
    sequential_reader() = default;
    ~sequential_reader() { close(); }
    sequential_reader(const sequential_reader&) = delete;
    sequential_reader& operator=(const sequential_reader&) = delete;

    // The file of the virtual file system `fs`; `buffer` (buffer_size bytes) or null for an own one
    // from the xmem pool. False (logged) when the file is missing, stored packed, or no buffer.
    bool open(vfs* fs, const char* name, uint32_t buffer_size, uint8_t* buffer);
    uint32_t read(void* destination, uint32_t count);
    void close();

    int32_t position() const { return pos_; }
    void seek(int32_t pos) { pos_ = pos < 0 ? 0 : pos; }
    int32_t file_size() const { return file_size_; }
    uint32_t windows_loaded() const { return windows_; }

  private:
    bool load(int32_t pos);

    vfs* fs_ = nullptr;
    str_shared name_;
    const vfs_entry* source_ = nullptr;
    uint8_t* buffer_ = nullptr;
    uint32_t buffer_size_ = 0;
    bool owns_buffer_ = false;
    int32_t pos_ = 0;
    int32_t window_start_ = 0x7FFFFFFF;
    int32_t window_bytes_ = 0; // valid bytes of the window
    int32_t base_ = 0;
    int32_t file_size_ = 0;
    uint32_t windows_ = 0;
};

class prefetch_reader {
  public:
    prefetch_reader() = default;
    ~prefetch_reader() { close(); }
    prefetch_reader(const prefetch_reader&) = delete;
    prefetch_reader& operator=(const prefetch_reader&) = delete;

    // `loose`: a loose file found under the content root (then fs may be null), else the file of
    // `fs`. Prefetches go to `queue` (the process's queue when null; without a running one every
    // window is read when it is needed). The first window is read at once. False (logged) when the file is
    // missing or empty, stored packed, or the buffers cannot be had.
    bool open(vfs* fs, const char* name, uint32_t buffer_size, bool loose, async_queue* queue = nullptr);
    uint32_t read(void* destination, uint32_t count);
    // Waits for a pending prefetch, then frees everything.
    void close();

    int32_t position() const { return pos_; }
    void seek(int32_t pos) { pos_ = pos < 0 ? 0 : pos; }
    int32_t file_size() const { return file_size_; }
    // Windows read on the reader's own thread, windows taken from the back buffer, prefetches queued.
    uint32_t direct_reads() const { return direct_reads_; }
    uint32_t swaps() const { return swaps_; }
    uint32_t prefetches() const { return prefetches_; }

  private:
    friend class prefetch_request;
    bool refill(int32_t pos);
    void wait_pending();

    vfs* fs_ = nullptr;
    async_queue* queue_ = nullptr;
    str_shared name_;
    const vfs_entry* source_ = nullptr;
    raw_file* loose_file_ = nullptr;
    bool loose_ = false;
    uint8_t* buffer_ = nullptr;
    uint8_t* back_buffer_ = nullptr;
    uint32_t buffer_size_ = 0;
    int32_t pos_ = 0;
    int32_t window_start_ = 0x7FFFFFFF;
    int32_t window_bytes_ = 0;
    int32_t base_ = 0;
    int32_t file_size_ = 0;
    int64_t prefetched_start_ = -1, prefetched_end_ = -1; // absolute package offsets
    uint32_t prefetched_bytes_ = 0;                       // written by the prefetch
    std::atomic<int32_t> pending_reads_{0};
    uint32_t direct_reads_ = 0, swaps_ = 0, prefetches_ = 0;
};
