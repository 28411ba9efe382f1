/*
 * Implements a tagged value: a type byte tells how the bytes of one payload are read, either as
 * plain numbers or as a counted string or entity handle built in place. Setters go through reset,
 * which releases the old handle and zeroes the payload, before they store new content and its tag.
 * Readers check the tag and give a neutral answer on a mismatch. Archive input is routed through
 * the same setters, so ownership is handled in one place.
 */
#include "vs/u_vs_core/vs_value.h"

#include <cstring>
#include <new>

#include "core/archive/archive_io.h"

namespace {
constexpr size_t name_offset = 8; // the name of type 13 lies one word into the payload
}

// The tag decides which destructor runs, so it must still describe the payload on entry. A second
// reset finds type_none and destroys nothing.
void vs_value::reset() {
    switch (type) {
    case type_string:
        at<str_shared>(0)->~str_shared();
        break;
    case type_entity:
    case type_entity_other:
        at<weak_ref>(0)->~weak_ref();
        break;
    case type_named_id:
        at<str_shared>(name_offset)->~str_shared();
        break;
    default:
        break;
    }
    // Setters that write only a few bytes count on the rest being zero after this.
    std::memset(payload, 0, sizeof payload);
    type = type_none;
}

vs_value& vs_value::copy(vs_value& dst, const vs_value& src) {
    if (&dst == &src) return dst;
    // After the reset the destination names nothing, so a source naming the same cell or entry as
    // the destination did still gives the destination a count of its own.
    dst.reset();
    dst.type = src.type;
    switch (src.type) {
    case type_string:
        ::new (dst.at<str_shared>(0)) str_shared(*src.at<str_shared>(0));
        break;
    case type_entity:
    case type_entity_other:
        ::new (dst.at<weak_ref>(0)) weak_ref(*src.at<weak_ref>(0));
        break;
    case type_words:
        std::memcpy(dst.payload, src.payload, 16); // the two pointers
        break;
    case type_named_id:
        // Only the plain bytes are copied raw; the name is a counted handle and has to be
        // copy-constructed to get its own reference.
        std::memcpy(dst.payload, src.payload, 3); // u16 id, u8 flag
        ::new (dst.at<str_shared>(name_offset)) str_shared(*src.at<str_shared>(name_offset));
        break;
    default:
        std::memcpy(dst.payload, src.payload, sizeof dst.payload);
        break;
    }
    return dst;
}

void vs_value::set_string(const str_shared& s) {
    reset();
    ::new (at<str_shared>(0)) str_shared(s);
    // Tagged only once the handle exists, since reset destroys whatever the tag claims is there.
    type = type_string;
}

void vs_value::set_entity(const weak_ref& r, uint8_t tag) {
    reset();
    ::new (at<weak_ref>(0)) weak_ref(r);
    // Any tag other than type_entity_other is stored as type_entity.
    type = tag == type_entity_other ? type_entity_other : type_entity;
}

void vs_value::set_words(uint64_t a, uint64_t b) {
    reset();
    std::memcpy(payload, &a, 8);
    std::memcpy(payload + 8, &b, 8);
    type = type_words;
}

void vs_value::set_named_id(uint16_t id, uint8_t flag, const str_shared& name) {
    reset();
    std::memcpy(payload, &id, 2);
    payload[2] = flag;
    ::new (at<str_shared>(name_offset)) str_shared(name);
    type = type_named_id;
}

void vs_value::set_bool(bool v) {
    reset();
    payload[0] = v ? 1 : 0;
    type = type_bool;
}

void vs_value::set_s32(int32_t v) {
    reset();
    std::memcpy(payload, &v, 4);
    type = type_s32;
}

void vs_value::set_u32(uint32_t v) {
    reset();
    std::memcpy(payload, &v, 4);
    type = type_u32;
}

void vs_value::set_fp32(float v) {
    reset();
    std::memcpy(payload, &v, 4);
    type = type_fp32;
}

// Same layout as the copying overload, but the name is constructed from the caller's handle as an
// rvalue.
void vs_value::set_named_id(uint16_t id, uint8_t flag, str_shared&& name) {
    reset();
    std::memcpy(payload, &id, 2);
    payload[2] = flag;
    ::new (at<str_shared>(name_offset)) str_shared(static_cast<str_shared&&>(name));
    type = type_named_id;
}

// The number is not sign-extended: 0xFFFF stored under type_s32 reads back as 65535 on a
// little-endian machine, not -1. A null number leaves the payload zero under the tag.
void vs_value::set_small(const uint16_t* number, uint8_t tag) {
    reset();
    type = tag;
    // reset cleared the payload; the owned words stay zero (null handles) whatever the tag.
    if (number) std::memcpy(payload, number, 2);
    if (tag == type_string || tag == type_entity || tag == type_entity_other) {
        // A 16-bit number over a handle word would be released as a handle: keep the word null.
        std::memset(payload, 0, 8);
    }
}

// The values are fetched only to be dropped; reset releases the handles the source put into them.
void vs_value::discard_triple(vs_triple_source& object) {
    vs_value v[3];
    object.fill_triple(v[0], v[1], v[2]);
    for (vs_value& x : v)
        x.reset();
}

// No conversion between number types: a value set by set_u32(5) answers 0 here.
int32_t vs_value::as_s32() const {
    if (type != type_s32) return 0;
    int32_t v;
    std::memcpy(&v, payload, 4);
    return v;
}

uint32_t vs_value::as_u32() const {
    if (type != type_u32) return 0;
    uint32_t v;
    std::memcpy(&v, payload, 4);
    return v;
}

float vs_value::as_fp32() const {
    if (type != type_fp32) return 0.0f;
    float v;
    std::memcpy(&v, payload, 4);
    return v;
}

bool vs_value::io_stored(archive_stream& ar, uint64_t key) {
    // A local copy, because reading overwrites it while the member must keep describing the old
    // payload until a setter releases it.
    uint8_t t = type;
    io(ar, key, "_value_type", t);
    const bool writing = ar.is_writer();
    switch (t) {
    case type_bool: {
        bool v = as_bool();
        io(ar, key, "value", v);
        if (!writing) set_bool(v);
        break;
    }
    case type_s32: {
        int32_t v = as_s32();
        io(ar, key, "value", v);
        if (!writing) set_s32(v);
        break;
    }
    case type_u32: {
        uint32_t v = as_u32();
        io(ar, key, "value", v);
        if (!writing) set_u32(v);
        break;
    }
    case type_fp32: {
        float v = as_fp32();
        io(ar, key, "value", v);
        if (!writing) set_fp32(v);
        break;
    }
    case type_string: {
        str_shared v = string() ? *string() : str_shared();
        io(ar, key, "value", v);
        if (!writing) set_string(v);
        break;
    }
    default:
        // Writing has stored the tag alone for these types, so a type_words value comes back with
        // both words zero.
        if (!writing) {
            reset();
            // A handle type without its handle would name nothing: such a value reads empty.
            if (t != type_entity && t != type_entity_other && t != type_named_id) type = t;
        }
        break;
    }
    // The value may already have been replaced when this answers false.
    return !ar.failed();
}

void vs_value::set_plain(uint8_t tag, const void* bytes, size_t n) {
    reset();
    if (tag == type_string || tag == type_entity || tag == type_entity_other || tag == type_named_id)
        return; // handle types need their setters: raw bytes would be references nobody took
    // Longer input is cut to the payload size; shorter input leaves zeros behind it.
    std::memcpy(payload, bytes, n < sizeof payload ? n : sizeof payload);
    type = tag;
}

// The pointer leads into the payload itself, so it holds only until the value is next reset or
// set.
const str_shared* vs_value::string() const {
    return type == type_string ? at<str_shared>(0) : nullptr;
}
const weak_ref* vs_value::entity() const {
    return type == type_entity || type == type_entity_other ? at<weak_ref>(0) : nullptr;
}
const str_shared* vs_value::name() const {
    return type == type_named_id ? at<str_shared>(name_offset) : nullptr;
}
uint16_t vs_value::named_id() const {
    // 0xFFFF is also what a stored id of 0xFFFF gives; name() tells the two apart, being null for
    // other types.
    if (type != type_named_id) return 0xFFFF;
    uint16_t id;
    std::memcpy(&id, payload, 2);
    return id;
}
uint8_t vs_value::named_flag() const {
    return type == type_named_id ? payload[2] : 0;
}
uint64_t vs_value::word(int i) const {
    // Index 0 reads bytes 0-7 and index 1 bytes 8-15; any other index answers 0.
    if (type != type_words || i < 0 || i > 1) return 0;
    uint64_t w;
    std::memcpy(&w, payload + 8 * i, 8);
    return w;
}
