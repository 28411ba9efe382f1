// desc_stream: the two faces through which physics descriptions and cloth models are read and
// written. Record code calls one typed operation per field, with the field's name; the concrete
// stream decides what the value becomes. Binary streams store the value's bytes only and ignore
// the names. Every operation returns the stream, so fields chain.
//
// What is here: the faces, their value types, the text helpers the records use for their
// fixed-size name fields, and the reference face: records point at each other by list index in the
// data, resolved against the two context records the description code sets on the face before it
// reads or writes (the description being read or written and the current collection). The concrete
// binary streams are in binary_desc_stream.h, the records in desc_sdk.h and its neighbours.
//
// `status` of a face is 0 while good and 2 once a read has used up the data (the read that takes
// the last byte included, as stored files and their readers have always had it). A face is used by
// one thread at a time.
#pragma once

#include <cstdint>

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

// Stream kinds: 1 binary in machine byte order, 2 binary byte-reversed, 3 text. Memory streams keep
// the kind their opener gives (0 or 1).
constexpr uint32_t desc_kind_memory = 0;
constexpr uint32_t desc_kind_binary = 1;
constexpr uint32_t desc_kind_binary_swapped = 2;
constexpr uint32_t desc_kind_text = 3;

// The features word every writer of ours puts into the stream header: the optional fields it writes.
constexpr uint32_t desc_features_written = 0x1BDF;

constexpr uint32_t desc_status_good = 0;
constexpr uint32_t desc_status_end = 2;

// Bytes of an element name in a binary stream; longer names are cut there.
constexpr uint32_t desc_element_name_bytes = 64;

class NX_SDK_DESC;
class NX_COLLECTION_DESC;

// The lists a reference may point into: meshes, skeletons and models of the current description,
// actors of the current collection.
enum class desc_ref : uint32_t { triangle_mesh, convex_mesh, ccd_skeleton, model, actor };

constexpr uint32_t desc_no_index = 0xFFFFFFFFu;

// The two context records a face carries while records are read or written through it.
struct desc_context {
    NX_SDK_DESC* sdk = nullptr;
    NX_COLLECTION_DESC* collection = nullptr;
};

struct element_header {
    uint32_t type = 0; // element type code (one byte in a binary stream)
    uint32_t size = 0; // payload bytes announced by the writer; readers do not rely on it
    char name[desc_element_name_bytes + 1] = {}; // always terminated, whatever the stream held

    // Copies at most 64 characters of text (null gives the empty name).
    void set_name(const char* text);
};

struct desc_param {
    uint32_t kind = 0; // only the low byte travels
    float value = 0.0f;
};

class desc_reader {
  public:
    virtual ~desc_reader() = default;
    virtual uint32_t kind() const = 0;
    virtual uint32_t features() const = 0;
    // False for streams that carry no field names, whose records then need not build them.
    virtual bool uses_field_names() const { return true; }

    // Stores 1 for a non-zero byte, else 0.
    virtual desc_reader& read_bool(uint32_t& out, const char* name) = 0;
    virtual desc_reader& read_u8(uint8_t& out, const char* name) = 0;
    virtual desc_reader& read_u16(uint16_t& out, const char* name) = 0;
    virtual desc_reader& read_u32(uint32_t& out, const char* name) = 0;
    virtual desc_reader& read_float(float& out, const char* name) = 0;
    virtual desc_reader& read_double(double& out, const char* name) = 0;
    // Array lengths are in bytes; a remainder shorter than one element is not read.
    virtual desc_reader& read_bytes(void* out, uint32_t length, const char* name) = 0;
    virtual desc_reader& read_u16_array(uint16_t* out, uint32_t length, const char* name) = 0;
    virtual desc_reader& read_u32_array(uint32_t* out, uint32_t length, const char* name) = 0;
    virtual desc_reader& read_float_array(float* out, uint32_t length, const char* name) = 0;
    virtual desc_reader& read_double_array(double* out, uint32_t length, const char* name) = 0;
    virtual desc_reader& read_u8_array(uint8_t* out, uint32_t length, const char* name) = 0;
    // Sets the element counter to the header's size.
    virtual desc_reader& read_element_header(element_header& out, const char* name) = 0;
    // Passes over what is left of the element whose header was read last.
    virtual desc_reader& skip_element(const char* name) = 0;
    // The defaults leave the destination as it is, for streams that carry no such values.
    virtual desc_reader& read_vec3(vec3f& out, const char* name);
    virtual desc_reader& read_quat(quatf& out, const char* name);
    // Rows i, j, k get their fourth element 0; the translation row's fourth element is kept.
    virtual desc_reader& read_pose(matrix& out, const char* name);
    virtual desc_reader& read_param(desc_param& out, const char* name) = 0;
    virtual desc_reader& read_flags(uint32_t& out, const char* name) { return read_u32(out, name); }
    virtual desc_reader& read_enum(uint32_t& out, const char* name) { return read_u32(out, name); }

    // A text field of `capacity` bytes (records use 256), always terminated in `out`.
    desc_reader& read_text(char* out, uint32_t capacity, const char* name);

    // Sticky: a read found fewer bytes than it asked for, or a record refused what it read.
    virtual bool failed() const = 0;
    // Bytes of data not yet read: what a record checks a count against before it loops or
    // allocates.
    virtual uint64_t remaining() const = 0;
    // A record refuses the data (a count the rest cannot hold): the stream fails as a short read
    // does, logged once.
    virtual void refuse(const char* what) = 0;

    // Reference face: index -1, or one not below the list's count, gives null.
    void* object_at(desc_ref list, uint32_t index) const;

    uint32_t status = desc_status_good;
    desc_context context;
};

class desc_writer {
  public:
    virtual ~desc_writer() = default;
    virtual uint32_t kind() const = 0;
    // The features word of the stream header: the optional fields the records write.
    virtual uint32_t features() const = 0;
    virtual bool uses_field_names() const { return true; }
    virtual desc_writer& flush() = 0;
    // The features word the next stream header carries.
    virtual desc_writer& set_features(uint32_t features) = 0;

    virtual desc_writer& write_bool(uint32_t value, const char* name) = 0;
    virtual desc_writer& write_u8(uint8_t value, const char* name) = 0;
    virtual desc_writer& write_u16(uint16_t value, const char* name) = 0;
    virtual desc_writer& write_s16(int16_t value, const char* name) = 0;
    virtual desc_writer& write_u32(uint32_t value, const char* name) = 0;
    virtual desc_writer& write_float(float value, const char* name) = 0;
    virtual desc_writer& write_double(double value, const char* name) = 0;
    virtual desc_writer& write_u8_array(const uint8_t* values, uint32_t length, const char* name) = 0;
    virtual desc_writer& write_u16_array(const uint16_t* values, uint32_t length, const char* name) = 0;
    virtual desc_writer& write_u32_array(const uint32_t* values, uint32_t length, const char* name) = 0;
    virtual desc_writer& write_float_array(const float* values, uint32_t length, const char* name) = 0;
    virtual desc_writer& write_double_array(const double* values, uint32_t length, const char* name) = 0;
    // Records store their texts through this one: the text stream prints the bytes as a string.
    virtual desc_writer& write_bytes(const void* bytes, uint32_t length, const char* name) = 0;
    virtual desc_writer& begin_element(const element_header& header) = 0;
    virtual desc_writer& end_element() = 0;
    virtual desc_writer& write_vec3(const vec3f& value, const char* name) = 0;
    virtual desc_writer& write_quat(const quatf& value, const char* name) = 0;
    virtual desc_writer& write_pose(const matrix& value, const char* name) = 0;
    virtual desc_writer& write_param(const desc_param& value, const char* name) = 0;
    desc_writer& write_flags(const uint32_t& value, const char* name) { return write_u32(value, name); }
    desc_writer& write_enum(const uint32_t& value, const char* name) { return write_u32(value, name); }

    // A text field of `capacity` bytes: the text cut to capacity - 1 characters (at most 1023),
    // zero-padded.
    desc_writer& write_text(const char* text, uint32_t capacity, const char* name);

    // Sticky: a write was lost since the target was attached.
    virtual bool failed() const = 0;

    // Reference face: null, or an object not in the list, gives -1.
    uint32_t index_of(desc_ref list, const void* object) const;

    uint32_t status = desc_status_good;
    desc_context context;
};
