// File writers: counted objects that collect a file's bytes and put the file in place when they are
// closed (explicitly, or when the last reference goes).
//
// A file being written never replaces the good one until it is complete: the bytes go to a
// temporary file beside the target, which is synced and renamed over it (platform layer). A crash or
// a failed write therefore leaves the old file as it was. A writer whose memory ran out while
// writing, or whose commit failed, logs it and leaves the target untouched.
//
// `fd_file_writer` writes any host or content path (folders created first); `user_file_writer`
// writes a file of a user folder, optionally followed by the CRC-32 of its contents, which
// user_file_read checks. A writer is used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class file_writer : public ref_counted {
  public:
    ~file_writer() override;
    void dispose(int flags) override;

    virtual bool is_open() const = 0;
    // From the start of the file; a position beyond the end leaves a zero-filled gap when written.
    virtual uint32_t seek(uint32_t offset);
    virtual uint32_t tell() const { return pos_; }
    // A count of 0 does nothing. False when out of memory (the writer is then failed: closing it
    // leaves the target untouched).
    virtual bool write(const void* data, uint32_t count);
    virtual void flush() {}
    // Puts the file in place; false when that failed or the writer had failed (logged). Idempotent.
    virtual bool close() = 0;

    uint32_t length() const { return end_; }
    const uint8_t* bytes() const { return data_; }
    str_shared name;
    u_small_vector<uint64_t, 1> values;

  protected:
    file_writer() = default;
    // Writes the collected bytes plus `trailer` to host_path atomically.
    bool commit(const char* host_path, const void* trailer, uint32_t trailer_size);

    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t pos_ = 0;
    uint32_t end_ = 0;
    bool failed_ = false;
    bool closed_ = false;
};

class fd_file_writer final : public file_writer {
  public:
    bool is_open() const override { return open_ && !closed_; }
    bool close() override;
    ~fd_file_writer() override;
    const char* host_path() const { return host_; }

  private:
    friend fd_file_writer* file_open_writer(const char* path);
    bool open_ = false;
    char host_[1024] = {};
};

class user_file_writer final : public file_writer {
  public:
    bool is_open() const override { return open_ && !closed_; }
    bool close() override;
    ~user_file_writer() override;
    // Non-zero: a CRC-32 trailer is added, and the file lives in user folder 1 (else folder 0).
    int32_t with_crc = 0;
    // The CRC-32 of the contents, known once closed.
    uint32_t crc = 0xFFFFFFFFu;
    const char* host_path() const { return host_; }

  private:
    friend user_file_writer* user_file_open_writer(const char* name, int32_t with_crc);
    bool open_ = false;
    char host_[4096] = {};
};

// A writer for a path below 1024 characters (backslashes or slashes): every missing folder of the
// path is created first. Null (nothing created or changed) when the folder cannot be made or the
// path is refused; count 0, the caller takes the first reference.
fd_file_writer* file_open_writer(const char* path);
