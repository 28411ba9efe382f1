// io_request: one piece of asynchronous file work.
//
// A request passes read (IO-download), decompress (IO-decompress), optionally process (IO-process)
// and complete (the thread that dispatches completions, normally the main thread). Derived classes
// override the steps they need; the queue owns a request from its push until it deletes it after
// complete(). A missing file reaches complete() with empty data: the request class decides what that
// means.
#pragma once

#include "core/strings/str_shared.h"

#include <atomic>
#include <cstdint>

// A counted, immutable-once-filled byte buffer: the bytes a request read or unpacked. Created with
// a reference count of 1; the last release frees it.
class io_bytes {
  public:
    // size bytes, uninitialised (plus one zero byte past the end, so text can be read in place).
    // Null when out of memory.
    static io_bytes* create(uint32_t size);
    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release();
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }

  private:
    io_bytes() = default;
    ~io_bytes() = default;
    std::atomic<int32_t> refs_{1};
    uint32_t size_ = 0;
    uint8_t* data_ = nullptr;
};

// Where the file layer's whole-file reads come from: the virtual file system installs itself as it
// starts. On success *out receives a new buffer (count 1) of the stored bytes and *unpacked_size the
// unpacked size (0 when the file is stored unpacked). False when the file does not exist or cannot
// be read (then *out stays null).
class io_file_source {
  public:
    virtual bool read_file(const char* path, io_bytes** out, uint32_t* unpacked_size) = 0;

  protected:
    ~io_file_source() = default;
};

// Installs the source that io_request::read uses (null: none, the loose file at the host path is
// read, backslashes becoming slashes). May be called while no read is running.
void io_set_file_source(io_file_source* source);
io_file_source* io_get_file_source();
// A read through the installed source, or of the loose file without one.
bool io_read_file(const char* path, io_bytes** out, uint32_t* unpacked_size);
bool io_read_loose_file(const char* path, io_bytes** out, uint32_t* unpacked_size);

// Milliseconds the download stage has spent in reads so far (the whole process).
double io_total_ms();
void io_add_read_ticks(uint64_t counter_ticks);

class io_request {
  public:
    explicit io_request(const char* path);
    virtual ~io_request();
    io_request(const io_request&) = delete;
    io_request& operator=(const io_request&) = delete;

    // Reads the whole file named by the path through the file layer and keeps its stored bytes
    // and unpacked size (replacing earlier data); pages are touched so the next stage finds them
    // resident.
    virtual void read();
    // When the unpacked size is not 0, unpacks the stored bytes into a new buffer that replaces them.
    // Damaged packed data leaves the request with empty data and logs the path.
    virtual void decompress();
    // True when the request must also pass the process thread (base: false).
    virtual bool needs_process();
    virtual void process();
    // Runs on the dispatching thread when the request is finished.
    virtual void complete();

    // "" when the path could not be interned.
    const char* path() const { return path_.c_str() ? path_.c_str() : ""; }
    const str_shared& path_name() const { return path_; }
    io_bytes* data() const { return data_; }
    uint32_t unpacked_size() const { return unpacked_size_; }
    // Replaces the data (takes over the caller's reference; null clears).
    void set_data(io_bytes* bytes, uint32_t unpacked_size);

  protected:
    io_bytes* data_ = nullptr;
    uint32_t unpacked_size_ = 0;

  private:
    str_shared path_;
};
