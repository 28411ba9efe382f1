// sound_stream: a counted byte stream over one sound file, what a decoder reads. Four kinds:
// - over the bytes of a second-level cache entry, which stays busy (never evicted nor removed)
//   while the stream lives;
// - over a shared in-memory file object: opens of one path share one object while any stream
//   holds it (the table of open files, keyed by the interned path, spin-locked);
// - over a reader of its own;
// - a streaming reader that reads a large loose file piecewise through a small window.
//
// Positions are bytes; seek clamps to the size. A stream is used by one thread at a time (a
// channel's fill); the table of open files may be used from any thread.
#pragma once

#include <cstdint>

#include "core/files/memory_reader.h"
#include "core/files/raw_file.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "platform/audio/vorbis_file.h"

class sound_cache_L2;

class sound_stream : public ref_object, public plat::audio::vorbis_byte_source {
  public:
    virtual void seek(uint32_t position) = 0;
    // Up to `bytes` bytes from the position; the bytes read.
    virtual uint32_t read(void* out, uint32_t bytes) = 0;
    virtual uint32_t tell() = 0;
    virtual uint32_t size() = 0;
    // Which kind of stream this is (tests and the debug display).
    enum kind_t : uint8_t { cached, shared_memory, own_reader, streaming };
    virtual kind_t kind() const = 0;

    uint32_t source_read(void* out, uint32_t bytes) override { return read(out, bytes); }
    void source_seek(uint32_t p) override { seek(p); }
    uint32_t source_tell() override { return tell(); }
    uint32_t source_size() override { return size(); }
};

// A stream over bytes held elsewhere: the base of the first three kinds.
class sound_stream_bytes : public sound_stream {
  public:
    void seek(uint32_t p) override { at_ = p < size_ ? p : size_; }
    uint32_t read(void* out, uint32_t bytes) override;
    uint32_t tell() override { return at_; }
    uint32_t size() override { return size_; }

  protected:
    const uint8_t* bytes_ = nullptr;
    uint32_t size_ = 0;
    uint32_t at_ = 0;
};

// Over a cached entry of the second-level cache; ends the entry's read when it goes.
class sound_stream_cached final : public sound_stream_bytes {
  public:
    sound_stream_cached(sound_cache_L2& cache, const str_shared& name, const uint8_t* bytes, uint32_t size);
    ~sound_stream_cached() override;
    kind_t kind() const override { return cached; }

  private:
    sound_cache_L2& cache_;
    str_shared name_;
};

// One file's bytes shared by every stream that opened its path.
class sound_memory_file final : public ref_object {
  public:
    explicit sound_memory_file(ref_ptr<memory_reader> r) : reader(static_cast<ref_ptr<memory_reader>&&>(r)) {}
    ref_ptr<memory_reader> reader;
};

class sound_stream_memory final : public sound_stream_bytes {
  public:
    explicit sound_stream_memory(ref_ptr<sound_memory_file> f);
    kind_t kind() const override { return shared_memory; }
    sound_memory_file* file() const { return file_.get(); }

  private:
    ref_ptr<sound_memory_file> file_;
};

class sound_stream_reader final : public sound_stream_bytes {
  public:
    explicit sound_stream_reader(ref_ptr<memory_reader> r);
    kind_t kind() const override { return own_reader; }

  private:
    ref_ptr<memory_reader> reader_;
};

// Reads a loose file through a window of `window_bytes`, refilled where a read or seek lands.
class sound_stream_file final : public sound_stream {
  public:
    static constexpr uint32_t window_bytes = 32 * 1024;

    // False when the host file cannot be opened.
    bool open(const char* path);
    void seek(uint32_t p) override { at_ = p < size() ? p : size(); }
    uint32_t read(void* out, uint32_t bytes) override;
    uint32_t tell() override { return at_; }
    uint32_t size() override { return file_.size(); }
    kind_t kind() const override { return streaming; }

  private:
    raw_file file_;
    uint8_t window_[window_bytes];
    uint32_t window_at_ = 0;
    uint32_t window_len_ = 0;
    uint32_t at_ = 0;
};

// The table of open in-memory files. A path whose object still lives gives it; else the file is
// opened through the virtual file system (or loose beside it) and registered. Null for a missing
// file. *shared (when given) tells whether the object came from the table.
ref_ptr<sound_memory_file> sound_open_memory_file(const char* path, bool* shared = nullptr);
// Entries of the table (tests).
uint32_t sound_open_file_count();
