// Raw files: open files of the C runtime with positioned reads, and the two readers of file data
// that may be stored as a sequence of LZ4 blocks (each {u32 total length with its 8-byte header,
// u32 unpacked length, LZ4 data}; every block may refer back into the output of the blocks before).
//
// Paths may use the system's backslashes; they are mapped to host paths (host_path_resolve), loose
// files found whatever the case of their names.
//
// Reading is strict: a short read, a block whose length is below 8 or beyond the largest framed
// block, a block that announces more output than is left, data that does not decode to exactly the
// announced bytes, or blocks that do not add up to the file's size all fail the read with a log
// line. No read ever goes outside its buffers, and a failed read hands back nothing half-filled.
//
// The operations take no lock of their own: a raw_file is used by one thread at a time (the virtual
// file system calls its own under its "vfs" lock).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/delegate/delegate.h"
#include "core/log/fail.h"

// Source of stored bytes for the block readers: reads exactly n bytes or fails.
class byte_source {
  public:
    // No logging here: the block readers report failures themselves.
    virtual bool source_read(void* destination, uint32_t n) = 0;

  protected:
    ~byte_source() = default;
};

// Bytes in memory as a source (archives held in memory, tests, fuzzing).
class memory_byte_source final : public byte_source {
  public:
    memory_byte_source(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    bool source_read(void* destination, uint32_t n) override;
    size_t position() const { return pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Streamed reads hand each piece to a delegate: bool f(object, uint8_t** piece, uint32_t length);
// false stops the read.
using file_piece_fn = bool (*)(void* object, uint8_t** piece, uint32_t length);

constexpr uint32_t file_piece_bytes = 196608; // one block's worth of output

// Reads `size` bytes stored in `stored_size` bytes (0 or equal: as they are; otherwise an LZ4 block
// sequence) into a new buffer of at least `size` bytes. Null when size is 0 or the read fails (logged
// with `name`). Free the buffer with file_buffer_free.
uint8_t* read_block_from(byte_source& source, uint32_t size, uint32_t stored_size, const char* name);
// The same data in pieces of at most 196608 bytes. True when every piece was delivered or the
// delegate stopped the read; false when the read failed (logged).
bool read_streamed_from(byte_source& source, uint32_t size, uint32_t stored_size, delegate piece,
                        const char* name);

// File buffers: below 64 bytes from the global heap, else from the xmem pool in multiples of 64,
// 64-byte aligned.
uint8_t* file_buffer_alloc(uint32_t size, const char* tag);
void file_buffer_free(void* buffer);

class raw_file final : public byte_source {
  public:
    raw_file() = default;
    ~raw_file() { close(); }
    raw_file(const raw_file&) = delete;
    raw_file& operator=(const raw_file&) = delete;

    // Opens for reading; when the first attempt fails, waits 10 ms and tries once more. Files of
    // 4 GiB and more are refused. True when the file is open.
    bool open(const char* path, bool sequential);
    void close();
    bool is_open() const { return fp_ != nullptr; }
    // From the start of the file; false (logged) when it fails.
    bool seek(uint32_t offset);
    // True only when all `count` bytes were read; position advances by what was read. A short read
    // is logged through report_io_error.
    bool read(void* buffer, uint32_t count);
    bool source_read(void* destination, uint32_t n) override;

    uint8_t* read_block(uint32_t size, uint32_t stored_size) {
        return read_block_from(*this, size, stored_size, name_);
    }
    bool read_streamed(uint32_t size, uint32_t stored_size, delegate piece) {
        return read_streamed_from(*this, size, stored_size, piece, name_);
    }

    uint32_t position() const { return position_; }
    uint32_t size() const { return size_; }
    const char* name() const { return name_; }

  private:
    std::FILE* fp_ = nullptr;
    uint32_t position_ = 0;
    uint32_t size_ = 0;
    char name_[260] = {};
};

// The lines of a failed read, naming the place that found it (pass LOG_HERE).
void report_io_error(const char* name, log_place where);

// Maps a content or host path to the host path to open: backslashes become slashes; when no file or
// folder of that exact name exists, every component is looked up ignoring ASCII case. Paths with a
// ".." component are refused. The result is the path found, or the mapped path when nothing
// matched. False when the path is refused or does not fit `capacity`.
bool host_path_resolve(const char* path, char* out, size_t capacity);
// The mapping both the readers and the writers start from: backslashes become slashes. False when
// a component is "..": content names never climb out of where they are looked up.
bool host_path_map(const char* path, std::string& out);
