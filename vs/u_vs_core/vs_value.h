// vs_value: the tagged value that script pins, block properties and AI script commands carry. A
// 16-byte payload and a type byte; type 0 is the empty value. The payload's meaning, by type:
//   6      a str_shared handle
//   8, 9   a weak_ref to an entity
//   11     two plain 64-bit words
//   13     a u16 entity id, a u8 flag, and a str_shared name one word into the payload
//   other  plain bytes, copied as they are
// The value owns the handles it holds: reset releases them, copy takes its own reference. Handles
// stored in the payload are plain pointers, so a zeroed payload is a valid empty handle of any kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

struct vs_value {
    enum : uint8_t {
        type_none = 0,
        type_string = 6,
        type_entity = 8,
        type_entity_other = 9,
        type_words = 11,
        type_named_id = 13,
    };
    static constexpr size_t payload_bytes = 16;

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
    void set_string(const str_shared& s);
    void set_entity(const weak_ref& r, uint8_t tag = type_entity);
    void set_words(uint64_t a, uint64_t b);
    void set_named_id(uint16_t id, uint8_t flag, const str_shared& name);
    // Any other type: its bytes (at most payload_bytes) as they are.
    void set_plain(uint8_t tag, const void* bytes, size_t n);

    // Views of the payload; null when the type differs.
    const str_shared* string() const;
    const weak_ref* entity() const;
    const str_shared* name() const; // type 13
    uint16_t named_id() const;      // type 13; 0xFFFF otherwise
    uint8_t named_flag() const;     // type 13
    uint64_t word(int i) const;     // type 11

  private:
    template <class T> T* at(size_t offset) { return reinterpret_cast<T*>(payload + offset); }
    template <class T> const T* at(size_t offset) const {
        return reinterpret_cast<const T*>(payload + offset);
    }
};
static_assert(sizeof(str_shared) == sizeof(void*) && sizeof(weak_ref) == sizeof(void*),
              "payload handles are single pointers");
