// The binary description streams: values stored back to back after a five-byte header, one byte
// "littleEndian" (1 when the values are in machine order, anything else when every multi-byte value
// is byte-reversed) and the u32 "sdkVersion", the features word naming the optional fields present.
//
// Encoding: bool and u8 one byte (any non-zero byte reads as true), u16 and s16 two bytes, u32,
// flags, enums and floats four, doubles eight; arrays are their elements with no count; an element
// header is u8 type, u32 size and 64 name bytes (69 bytes); vec3 x y z, quaternion x y z w; a pose
// is the first three floats of rows i, j and k, then the translation; a parameter is u8 kind and a
// float. Byte reversal never touches raw bytes, u8 values, bools or names.
//
// The source is read through memory_input_stream's checked byte face (values that are all there are
// copied directly), so no read leaves its bytes: a value that finds too few reads as zero, an array
// keeps the whole elements that were there and zeroes the rest, and the stream stays failed() until
// it gets another source (logged once). `status` is the face's per-read view: 2 once the data is
// used up.
//
// `binary_desc_stream` honours the header's byte order; it is what the physics model, collision
// form and cloth loaders read. Streams open for reading only: the writer face is reached through
// begin_write, for tools and tests that make files.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/files/file_writer.h"
#include "core/files/memory_reader.h"
#include "core/storage/memory_input_stream.h"
#include "physics/descriptions/desc_stream.h"

// A caller's bytes to read from; the stream does not own them.
struct desc_memory_block {
    const void* data = nullptr;
    uint32_t size = 0;
};

// A value at any address, loaded as its own type.
template <class T> struct [[gnu::packed]] unaligned_value { T v; };

// Everything the two binary streams share: the source and target, the byte order and the
// element bookkeeping.
class desc_byte_stream : public desc_reader, public desc_writer {
  public:
    ~desc_byte_stream() override;
    desc_byte_stream(const desc_byte_stream&) = delete;
    desc_byte_stream& operator=(const desc_byte_stream&) = delete;

    uint32_t kind() const override { return kind_; }
    // Binary fields are bare values; only element headers carry names.
    bool uses_field_names() const override { return false; }
    uint32_t features() const override { return features_; }
    void set_kind(uint32_t kind) { kind_ = kind; }
    bool byte_swapped() const { return swap_ != 0; }
    // Sticky: a read asked for more bytes than were left since the source was attached, a record
    // refused the data, or a write was lost since the target was attached.
    bool failed() const override {
        report_short();
        return failed_;
    }
    uint64_t remaining() const override;
    void refuse(const char* what) override;
    // The size announced by the last element header plus every byte read since.
    uint32_t element_counter() const { return counter_ + uint32_t(reader_pos() - counter_at_); }
    bool has_source() const { return input_.reader.get() != nullptr; }
    bool has_target() const { return target_.get() != nullptr; }

    // The scalar reads are inline, so a loader that holds the stream's own type reads a value with
    // no call.
    desc_reader& read_bool(uint32_t& out, const char*) override {
        uint8_t b = 0;
        read_fixed(b);
        out = b != 0;
        return *this;
    }
    desc_reader& read_u8(uint8_t& out, const char*) override {
        read_fixed(out);
        return *this;
    }
    desc_reader& read_u16(uint16_t& out, const char*) override {
        read_fixed(out);
        return *this;
    }
    desc_reader& read_u32(uint32_t& out, const char*) override {
        read_fixed(out);
        return *this;
    }
    desc_reader& read_float(float& out, const char*) override {
        read_fixed(out);
        return *this;
    }
    desc_reader& read_double(double& out, const char*) override {
        read_fixed(out);
        return *this;
    }
    desc_reader& read_bytes(void* out, uint32_t length, const char* name) override;
    desc_reader& read_u16_array(uint16_t* out, uint32_t length, const char* name) override;
    desc_reader& read_u32_array(uint32_t* out, uint32_t length, const char* name) override;
    desc_reader& read_float_array(float* out, uint32_t length, const char* name) override;
    desc_reader& read_double_array(double* out, uint32_t length, const char* name) override;
    desc_reader& read_u8_array(uint8_t* out, uint32_t length, const char* name) override;
    desc_reader& read_element_header(element_header& out, const char* name) override;
    desc_reader& skip_element(const char* name) override;
    desc_reader& read_vec3(vec3f& out, const char* name) override;
    desc_reader& read_quat(quatf& out, const char* name) override;
    desc_reader& read_pose(matrix& out, const char* name) override;
    desc_reader& read_param(desc_param& out, const char* name) override;

    desc_writer& flush() override { return *this; }
    desc_writer& set_features(uint32_t features) override;
    desc_writer& write_bool(uint32_t value, const char* name) override;
    desc_writer& write_u8(uint8_t value, const char* name) override;
    desc_writer& write_u16(uint16_t value, const char* name) override;
    desc_writer& write_s16(int16_t value, const char* name) override;
    desc_writer& write_u32(uint32_t value, const char* name) override;
    desc_writer& write_float(float value, const char* name) override;
    desc_writer& write_double(double value, const char* name) override;
    desc_writer& write_u8_array(const uint8_t* values, uint32_t length, const char* name) override;
    desc_writer& write_u16_array(const uint16_t* values, uint32_t length, const char* name) override;
    desc_writer& write_u32_array(const uint32_t* values, uint32_t length, const char* name) override;
    desc_writer& write_float_array(const float* values, uint32_t length, const char* name) override;
    desc_writer& write_double_array(const double* values, uint32_t length, const char* name) override;
    desc_writer& write_bytes(const void* bytes, uint32_t length, const char* name) override;
    desc_writer& begin_element(const element_header& header) override;
    desc_writer& end_element() override { return *this; }
    desc_writer& write_vec3(const vec3f& value, const char* name) override;
    desc_writer& write_quat(const quatf& value, const char* name) override;
    desc_writer& write_pose(const matrix& value, const char* name) override;
    desc_writer& write_param(const desc_param& value, const char* name) override;

  protected:
    // `plain`: the memory variant, which keeps machine order whatever the header says, skips
    // nothing and writes bools as given.
    desc_byte_stream(uint32_t features, bool plain) : features_(features), plain_(plain) {}

    // Takes the source and reads the stream header. False (logged, source released) when the data
    // cannot hold the header.
    bool attach_source(ref_ptr<memory_reader> source, bool owns);
    // A borrowed source is cut from its bytes before the release, so the caller's block is never
    // freed or touched.
    void release_source();
    // The source for the path: a view of the block, else the whole file from the file system.
    static ref_ptr<memory_reader> source_for(const char* path, const desc_memory_block* block);
    // A value of n bytes in machine order, turned round when swapping; read_fixed copies it
    // directly when it is all there, read_raw through the input stream's checked byte face.
    // The value is loaded as its own type and stored last, as that type: a byte access may alias
    // the cursor, which the caller's loop would then keep in memory, loading it again after every
    // value. The cursor is this stream's own (cur_), so that the stream's other fields, at their
    // own offsets, never alias it either.
    template <class T> void read_fixed(T& out) {
        // Records are read one small value at a time: a value that is all there is copied here.
        if (__builtin_expect(cur_.pos >= 0 && cur_.size - cur_.pos >= int64_t(sizeof(T)), 1)) {
            // The source's bytes are never written while they are read.
            T v = reinterpret_cast<const unaligned_value<T>*>(cur_.data + cur_.pos)->v;
            if (swap_) v = reversed(v);
            cur_.pos += int64_t(sizeof(T));
            // Only the read that uses up the data changes the status, and the element counter
            // follows the cursor, so that a value costs no store but the cursor's.
            if (__builtin_expect(cur_.pos >= cur_.size, 0)) desc_reader::status = desc_status_end;
            out = v;
            return;
        }
        // Too few bytes: what was left is used up and the value reads as zero. No call is made
        // here (the report waits for the next call into the stream), as one would make every
        // loader's loop keep its floating point locals in memory: the registers that hold them
        // do not survive a call.
        uint32_t got = 0;
        if (cur_.pos >= 0 && cur_.pos <= cur_.size) {
            got = uint32_t(cur_.size - cur_.pos);
            cur_.pos = cur_.size;
        }
        desc_reader::status = desc_status_end;
        counter_ += uint32_t(sizeof(T)) - got; // the cursor moved by the bytes it found
        out = T{};
        if (!failed_) {
            failed_ = true;
            short_got_ = got;
            short_want_ = sizeof(T);
            short_at_ = cur_.pos > 0 ? uint32_t(cur_.pos) : 0;
            short_due_ = true;
        }
    }
    // The value with its bytes in the other order; one instruction for the sizes values come in.
    template <class T> static T reversed(T v) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        if constexpr (sizeof(T) == 1) {
            return v;
        } else if constexpr (sizeof(T) == 2) {
            uint16_t u;
            std::memcpy(&u, &v, 2);
            u = __builtin_bswap16(u);
            std::memcpy(&v, &u, 2);
        } else if constexpr (sizeof(T) == 4) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            u = __builtin_bswap32(u);
            std::memcpy(&v, &u, 4);
        } else {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            u = __builtin_bswap64(u);
            std::memcpy(&v, &u, 8);
        }
        return v;
    }
    void read_raw(void* out, uint32_t n);
    // Logs the short read that read_fixed noted, once; every call into the stream makes it first.
    void report_short() const {
        if (short_due_) report_short_now();
    }
    void report_short_now() const;
    void write_raw(const void* bytes, uint32_t n);
    // Elements of `width` bytes, each reversed when swapping.
    void read_elements(void* out, uint32_t count, uint32_t width);
    void write_elements(const void* values, uint32_t count, uint32_t width);
    // Status and element counter after a read of n bytes of which `got` were there (the cursor
    // has moved by `got`).
    void account(uint32_t n, uint32_t got);
    uint32_t position() const;
    // The source's cursor, 0 without a source; the element counter is counter_ plus its move
    // since counter_at_.
    int64_t reader_pos() const { return cur_.pos; }
    // The source's bytes and the cursor of record while it is attached (all 0 without one); the
    // reader's own position is brought up to date around the calls that read through it. The
    // cursor is 64 bits wide so that no 32-bit value the stream reads can alias it.
    struct cursor {
        const uint8_t* data = nullptr;
        int64_t pos = 0;
        int64_t size = 0;
    };
    // input_.read from the cursor, which moves by the bytes it found.
    uint32_t read_through(void* out, uint32_t n);
    void set_counter(uint32_t value) {
        counter_ = value;
        counter_at_ = reader_pos();
    }

    memory_input_stream input_; // its reader is the source
    cursor cur_;
    ref_ptr<file_writer> target_;
    uint8_t owns_source_ = 1;
    uint32_t kind_ = 0;
    uint32_t features_;
    uint32_t swap_ = 0;
    uint32_t counter_ = 0;
    int64_t counter_at_ = 0;
    uint64_t element_end_ = 0; // where the last element's announced payload ends
    bool plain_;
    bool failed_ = false;
    // A short scalar read not yet logged: the bytes it found and wanted and where it stopped.
    mutable bool short_due_ = false;
    uint32_t short_got_ = 0;
    uint32_t short_want_ = 0;
    uint32_t short_at_ = 0;
    char path_[1024] = {};
};

class binary_desc_stream final : public desc_byte_stream {
  public:
    // From the global heap; null when out of memory.
    static binary_desc_stream* create();
    binary_desc_stream() : desc_byte_stream(desc_features_written, false) {}
    ~binary_desc_stream() override;

    // Reads the block, or without one the file at path through the file system. 1 on success, 0
    // when the file is missing, the header does not fit or `write` is asked for (refused).
    int open(const char* path, bool write, const desc_memory_block* block);
    // Releases source and target; the stream can be opened again.
    void close();
    // Writes the stream header to the target, byte-reversed throughout when asked (files for
    // the other byte order). 0 when the target is null.
    int begin_write(ref_ptr<file_writer> target, bool byte_swapped = false);
    // Takes the source and reads its header. 0 when the source is null or too short for a header.
    int begin_read(ref_ptr<memory_reader> source, bool owns);
    // The target's position when there is one, else the source's.
    uint32_t tell() const;
    // Past the end of the source the position stops at the end.
    void seek(uint32_t position);

    uint32_t writing() const { return writing_; }
    const char* path() const { return path_; }

  private:
    uint32_t writing_ = 0;
};

// A write target that keeps the bytes in memory (bytes(), length()); closing it writes nothing.
class desc_memory_target final : public file_writer {
  public:
    static desc_memory_target* create();
    bool is_open() const override { return !closed_; }
    bool close() override;
};
