// vs_value: the tagged value that script pins, block properties and AI script commands carry. A
// 24-byte payload and a type byte; type 0 is the empty value. The payload's meaning, by type:
//   1      a bool in the first byte
//   2, 3   an s32 or a u32
//   4      an fp32
//   6      a str_shared handle
//   8      a weak_ref to an entity
//   9      a weak_ref to an AI cover record
//   10     a u16 number (a motion id, say)
//   11     two plain 64-bit words: a delegate's object and function
//   12     a packed record: u16 v16, u16 v16_ext, u8 v8, u8 v8_ext, then an fp32 at byte 8
//   13     a u16 entity id, a u8 flag, and a str_shared name one word into the payload
//   other  plain bytes, copied as they are
// The value owns the handles it holds: reset releases them, copy takes its own reference. Handles
// stored in the payload are plain pointers, so a zeroed payload is a valid empty handle of any kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class archive_stream;
struct vs_value;

// An object that hands out three values at once, which discard_triple asks for and drops.
class vs_triple_source {
  public:
    virtual void fill_triple(vs_value& a, vs_value& b, vs_value& c) = 0;

  protected:
    ~vs_triple_source() = default;
};

struct vs_value {
    enum : uint8_t {
        type_none = 0,
        type_bool = 1,
        type_s32 = 2,
        type_u32 = 3,
        type_fp32 = 4,
        type_string = 6,
        type_entity = 8,
        type_entity_other = 9, // a cover link
        type_small = 10,
        type_words = 11,
        type_packed = 12,
        type_named_id = 13,
    };
    static constexpr size_t payload_bytes = 24;

    alignas(8) unsigned char payload[payload_bytes] = {};
    uint8_t type = type_none;

    vs_value() = default;
    vs_value(const vs_value& o) { copy(*this, o); }
    vs_value& operator=(const vs_value& o) {
        copy(*this, o);
        return *this;
    }
    ~vs_value() { reset(); }

    // Releases what the payload holds by its type, clears the payload and sets the type to 0.
    void reset();
    // dst becomes a copy of src holding references of its own; a value copied onto itself is left
    // alone. Returns dst.
    static vs_value& copy(vs_value& dst, const vs_value& src);

    // Setters: each resets the value first.
    void set_bool(bool v);
    void set_s32(int32_t v);
    void set_u32(uint32_t v);
    void set_fp32(float v);
    void set_string(const str_shared& s);
    void set_entity(const weak_ref& r, uint8_t tag = type_entity);
    void set_words(uint64_t a, uint64_t b);
    void set_named_id(uint16_t id, uint8_t flag, const str_shared& name);
    // The name is moved in: the caller's handle is left empty.
    void set_named_id(uint16_t id, uint8_t flag, str_shared&& name);
    // A 16-bit number under any type: the words the type's handles would occupy are cleared first,
    // so the value owns nothing even for a handle type.
    void set_small(const uint16_t* number, uint8_t tag);
    // Any other type: its bytes (at most payload_bytes) as they are.
    void set_plain(uint8_t tag, const void* bytes, size_t n);

    // Asks the object for its three values and drops them.
    static void discard_triple(vs_triple_source& object);
    // Values of different types are unequal; floats match within 1e-5 (a packed record's within
    // 1e-7), handles by the reference they hold, names of type 13 by the shared string.
    static bool equals(const vs_value& a, const vs_value& b);

    // The archive form: "_value_type" (u8), then the type's body. Entities and covers are stored
    // as their u16 id (0xFFFF for none) and found again through the installed link resolver
    // (vs_value_links.h); one that no longer resolves reads as an empty link of its type. Types 0
    // and 5 read no body and leave the value as it was. A type byte no writer produces (7, above
    // 13) fails the archive and leaves the value empty. False when the archive failed.
    bool load(archive_stream& ar, uint64_t key = 0);
    void save(archive_stream& ar, uint64_t key = 0) const;

    // Type 12 with its five fields.
    void set_packed(uint16_t v16, uint8_t v8, uint16_t v16_ext, uint8_t v8_ext, float vfp32);
    // An entity (8) or cover (9) link holding a count of its own on the cell.
    void assign_link(const weak_ref& r, uint8_t tag);
    // Type 11 from a delegate's object and function words.
    void assign_delegate(const delegate& d);
    // One byte under a byte type (1: bool).
    void assign_byte(uint8_t b, uint8_t tag = type_bool);

    // Views of the payload; null when the type differs.
    const str_shared* string() const;
    const weak_ref* entity() const;
    const str_shared* name() const; // type 13
    uint16_t named_id() const;      // type 13; 0xFFFF otherwise
    uint8_t named_flag() const;     // type 13
    uint64_t word(int i) const;     // type 11
    delegate as_delegate() const;   // type 11; empty otherwise
    // Type 12's fields; zero when the type differs.
    uint16_t packed_v16() const;
    uint16_t packed_v16_ext() const;
    uint8_t packed_v8() const;
    uint8_t packed_v8_ext() const;
    float packed_fp32() const;
    uint16_t small() const; // type 10; 0xFFFF otherwise
    // Types 1 to 4; zero when the type differs.
    bool as_bool() const { return type == type_bool && payload[0] != 0; }
    int32_t as_s32() const;
    uint32_t as_u32() const;
    float as_fp32() const;

  private:
    template <class T> T* at(size_t offset) { return reinterpret_cast<T*>(payload + offset); }
    template <class T> const T* at(size_t offset) const {
        return reinterpret_cast<const T*>(payload + offset);
    }
};
static_assert(sizeof(str_shared) == sizeof(void*) && sizeof(weak_ref) == sizeof(void*),
              "payload handles are single pointers");
