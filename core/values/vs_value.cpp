/*
 * Implements a tagged value whose payload is raw bytes that may hold owned handles, so a handle's
 * destructor runs only where reset calls it by the tag. The setters all pass through reset, which
 * leaves a zeroed payload and type 0, before they build the new contents in place. The getters
 * test the tag and answer a default on a mismatch instead of converting. save and load switch on a
 * tag byte that comes first in the record; links travel as 16-bit ids through the installed
 * resolver, and delegates through callback_ref.
 */
#include "core/values/vs_value.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/values/vs_value_links.h"

namespace {
// Byte 8 keeps the handle aligned in the 8-aligned payload and clear of the id in bytes 0 and 1
// and the flag in byte 2.
constexpr size_t name_offset = 8; // the name of type 13 lies one word into the payload
}

// The tag picks the destructor, so it must agree with what the payload holds. Zeroing afterwards
// leaves null handles under type 0, so a second reset, such as the one in ~vs_value, finds nothing
// to release.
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
    std::memset(payload, 0, sizeof payload);
    type = type_none;
}

vs_value& vs_value::copy(vs_value& dst, const vs_value& src) {
    // Without this test the reset below would wipe the source before it is read.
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
        // Plain words, no reference to take; bytes 16 to 23 keep the zeros from the reset.
        std::memcpy(dst.payload, src.payload, 16); // the two pointers
        break;
    case type_named_id:
        std::memcpy(dst.payload, src.payload, 3); // u16 id, u8 flag
        ::new (dst.at<str_shared>(name_offset)) str_shared(*src.at<str_shared>(name_offset));
        break;
    default:
        // Types without handles move as all 24 bytes. A new type that owns a handle needs its own
        // case here and in reset, or two values would share one reference.
        std::memcpy(dst.payload, src.payload, sizeof dst.payload);
        break;
    }
    return dst;
}

void vs_value::set_string(const str_shared& s) {
    // Placement new does not release what the bytes held before, so the old contents must go
    // first.
    reset();
    ::new (at<str_shared>(0)) str_shared(s);
    type = type_string;
}

void vs_value::set_entity(const weak_ref& r, uint8_t tag) {
    reset();
    ::new (at<weak_ref>(0)) weak_ref(r);
    // Any tag but 9 becomes 8, so the handle cannot end up under a type that reset would not
    // release.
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

// Same layout as the copying overload. The cast is needed because a named parameter is an lvalue
// and would pick the copy constructor.
void vs_value::set_named_id(uint16_t id, uint8_t flag, str_shared&& name) {
    reset();
    std::memcpy(payload, &id, 2);
    payload[2] = flag;
    ::new (at<str_shared>(name_offset)) str_shared(static_cast<str_shared&&>(name));
    type = type_named_id;
}

// With the number 5, tag 10 makes small() answer 5, while tag 6 drops the number and string()
// points at a null handle. A null `number` leaves the payload zero under the given tag.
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

// The loop releases the values in the order 0, 1, 2; the array's own destruction would go from
// last to first, and afterwards finds them empty.
void vs_value::discard_triple(vs_triple_source& object) {
    vs_value v[3];
    object.fill_triple(v[0], v[1], v[2]);
    for (vs_value& x : v)
        x.reset();
}

// No conversion between the number types: a u32 holding 7 reads as 0 here, just like an s32 that
// really is 0.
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

namespace {

// Shared by set_packed and packed_fp32, which must agree on it; the four small fields before it
// end at byte 5.
constexpr size_t packed_fp32_offset = 8;

// Answers 0xFFFF both without a resolver and for a value that is no link. The tag chooses the id
// space: entity ids for type 8, cover indices for type 9.
uint16_t link_id(const vs_value& v) {
    vs_value_link_resolver* r = vs_value_links.load();
    const weak_ref* link = v.entity();
    if (!r || !link) return 0xFFFF;
    return v.type == vs_value::type_entity ? r->entity_id(*link) : r->cover_index(*link);
}

// The reverse of link_id: 0xFFFF means no link and is never passed to the resolver.
weak_ref link_of(uint16_t id, uint8_t type) {
    vs_value_link_resolver* r = vs_value_links.load();
    if (!r || id == 0xFFFF) return weak_ref();
    return type == vs_value::type_entity ? r->entity_by_id(id) : r->cover_by_index(id);
}

} // namespace

ORVEL_SEAM(vs_value_link_resolver, vs_value_links, "vs_value.links");

void vs_value::save(archive_stream& ar, uint64_t key) const {
    // io takes its variable by reference, and load has it filled through the same calls, so this
    // const method hands over local copies.
    uint8_t t = type;
    io(ar, key, "_value_type", t);
    switch (t) {
    case type_bool: {
        bool v = payload[0] != 0;
        io(ar, key, "value", v);
        break;
    }
    case type_s32: {
        int32_t v = as_s32();
        io(ar, key, "value", v);
        break;
    }
    case type_u32: {
        uint32_t v = as_u32();
        io(ar, key, "value", v);
        break;
    }
    case type_fp32: {
        float v = as_fp32();
        io(ar, key, "value", v);
        break;
    }
    case type_string: {
        // string() cannot be null here, since the case has already settled the type; the same goes
        // for name() under type 13.
        str_shared v = *string();
        io(ar, key, "value", v);
        break;
    }
    case type_entity:
    case type_entity_other: {
        uint16_t id = link_id(*this);
        io(ar, key, "value", id);
        break;
    }
    case type_small: {
        uint16_t v = small();
        io(ar, key, "value", v);
        break;
    }
    case type_words:
        ar.write_section(key, "cb");
        callback_ref::save(ar, key, as_delegate());
        break;
    case type_packed: {
        uint16_t v16 = packed_v16(), v16_ext = packed_v16_ext();
        uint8_t v8 = packed_v8(), v8_ext = packed_v8_ext();
        float f = packed_fp32();
        io(ar, key, "v16", v16);
        io(ar, key, "v8", v8);
        io(ar, key, "v16_ext", v16_ext);
        io(ar, key, "v8_ext", v8_ext);
        io(ar, key, "vfp32", f);
        break;
    }
    case type_named_id: {
        uint16_t id = named_id();
        uint8_t flag = named_flag();
        str_shared n = *name();
        io(ar, key, "v16", id);
        io(ar, key, "v8", flag);
        io(ar, key, "vattp", n);
        break;
    }
    // For the remaining tags, the empty value's included, the tag byte is the whole record.
    default:
        break;
    }
}

// The cases with a body read into preset locals and then call a setter, which releases the old
// contents. Single reads are not checked; the test after the switch catches a failure in any of
// them and drops what a half-read record has set.
bool vs_value::load(archive_stream& ar, uint64_t key) {
    uint8_t t = 0;
    // When even the tag cannot be read, the old value stays untouched.
    if (!io(ar, key, "_value_type", t)) return false;
    switch (t) {
    case type_none:
    // No setter runs here: loading such a record into a value that holds the s32 7 keeps the 7 and
    // answers true.
    case 5:
        break;
    case type_bool: {
        bool v = false;
        io(ar, key, "value", v);
        set_bool(v);
        break;
    }
    case type_s32: {
        int32_t v = 0;
        io(ar, key, "value", v);
        set_s32(v);
        break;
    }
    case type_u32: {
        uint32_t v = 0;
        io(ar, key, "value", v);
        set_u32(v);
        break;
    }
    case type_fp32: {
        float v = 0.0f;
        io(ar, key, "value", v);
        set_fp32(v);
        break;
    }
    case type_string: {
        str_shared v;
        io(ar, key, "value", v);
        set_string(v);
        break;
    }
    case type_entity:
    case type_entity_other: {
        uint16_t id = 0xFFFF;
        io(ar, key, "value", id);
        // After a failed read the id means nothing, so the resolver is not asked and an empty link
        // goes in.
        assign_link(ar.failed() ? weak_ref() : link_of(id, t), t);
        break;
    }
    case type_small: {
        uint16_t v = 0;
        io(ar, key, "value", v);
        set_small(&v, type_small);
        break;
    }
    case type_words: {
        delegate d;
        if (ref_ptr<archive_stream> s = ar.open_section(key, "cb"))
            callback_ref::load(*s, key, d);
        else
            ar.fail("vs_value: delegate section missing");
        // Also runs with the empty delegate when the section is missing; the check at the end then
        // empties the value.
        assign_delegate(d);
        break;
    }
    case type_packed: {
        uint16_t v16 = 0, v16_ext = 0;
        uint8_t v8 = 0, v8_ext = 0;
        float f = 0.0f;
        io(ar, key, "v16", v16);
        io(ar, key, "v8", v8);
        io(ar, key, "v16_ext", v16_ext);
        io(ar, key, "v8_ext", v8_ext);
        io(ar, key, "vfp32", f);
        set_packed(v16, v8, v16_ext, v8_ext, f);
        break;
    }
    case type_named_id: {
        uint16_t id = 0xFFFF;
        uint8_t flag = 0;
        str_shared n;
        io(ar, key, "v16", id);
        io(ar, key, "v8", flag);
        io(ar, key, "vattp", n);
        set_named_id(id, flag, static_cast<str_shared&&>(n));
        break;
    }
    default:
        // No writer produces this type: the rest of the record cannot be trusted.
        reset();
        ar.fail("vs_value: unknown value type");
        return false;
    }
    if (ar.failed()) {
        reset();
        return false;
    }
    return true;
}

// The arguments come in another order than the bytes: v16 at 0, v16_ext at 2, v8 at 4, v8_ext at
// 5, the float at 8. Bytes 6, 7 and 12 onwards stay zero.
void vs_value::set_packed(uint16_t v16, uint8_t v8, uint16_t v16_ext, uint8_t v8_ext, float vfp32) {
    reset();
    std::memcpy(payload, &v16, 2);
    std::memcpy(payload + 2, &v16_ext, 2);
    payload[4] = v8;
    payload[5] = v8_ext;
    std::memcpy(payload + packed_fp32_offset, &vfp32, 4);
    type = type_packed;
}

void vs_value::assign_link(const weak_ref& r, uint8_t tag) {
    set_entity(r, tag);
}

void vs_value::assign_delegate(const delegate& d) {
    // The casts widen each pointer to a full 64-bit word; as_delegate narrows them back in the
    // same order.
    set_words(uint64_t(reinterpret_cast<uintptr_t>(d.object)),
              uint64_t(reinterpret_cast<uintptr_t>(d.function)));
}

void vs_value::assign_byte(uint8_t b, uint8_t tag) {
    reset();
    // The reset has already run, so a refused tag leaves the value empty rather than unchanged.
    // Under a handle type the byte could land in the handle word and be released as a pointer.
    if (tag == type_string || tag == type_entity || tag == type_entity_other || tag == type_named_id) return;
    payload[0] = b;
    type = tag;
}

delegate vs_value::as_delegate() const {
    if (type != type_words) return delegate();
    return delegate(reinterpret_cast<void*>(uintptr_t(word(0))), reinterpret_cast<void*>(uintptr_t(word(1))));
}

uint16_t vs_value::packed_v16() const {
    uint16_t v = 0;
    if (type == type_packed) std::memcpy(&v, payload, 2);
    return v;
}
uint16_t vs_value::packed_v16_ext() const {
    uint16_t v = 0;
    if (type == type_packed) std::memcpy(&v, payload + 2, 2);
    return v;
}
uint8_t vs_value::packed_v8() const {
    return type == type_packed ? payload[4] : 0;
}
uint8_t vs_value::packed_v8_ext() const {
    return type == type_packed ? payload[5] : 0;
}
float vs_value::packed_fp32() const {
    float v = 0.0f;
    if (type == type_packed) std::memcpy(&v, payload + packed_fp32_offset, 4);
    return v;
}
// 0xFFFF is also a number that type 10 can hold, so only the tag tells a mismatch from a stored
// 0xFFFF.
uint16_t vs_value::small() const {
    uint16_t v = 0xFFFF;
    if (type == type_small) std::memcpy(&v, payload, 2);
    return v;
}

void vs_value::set_plain(uint8_t tag, const void* bytes, size_t n) {
    reset();
    if (tag == type_string || tag == type_entity || tag == type_entity_other || tag == type_named_id)
        return; // handle types need their setters: raw bytes would be references nobody took
    // Longer input is cut at 24 bytes; after shorter input the rest stays zero, which equals
    // relies on when it compares whole payloads.
    std::memcpy(payload, bytes, n < sizeof payload ? n : sizeof payload);
    type = tag;
}

// The pointer leads into this value's payload, so it holds only until the next setter, reset or
// destruction.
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
    if (type != type_named_id) return 0xFFFF;
    uint16_t id;
    std::memcpy(&id, payload, 2);
    return id;
}
uint8_t vs_value::named_flag() const {
    return type == type_named_id ? payload[2] : 0;
}
uint64_t vs_value::word(int i) const {
    // The index is checked as well as the type: word(2) answers 0 instead of reading bytes 16 to
    // 23.
    if (type != type_words || i < 0 || i > 1) return 0;
    uint64_t w;
    std::memcpy(&w, payload + 8 * i, 8);
    return w;
}

bool vs_value::equals(const vs_value& a, const vs_value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case type_none:
        return true;
    case type_bool:
        return a.payload[0] == b.payload[0];
    case type_s32:
    case type_u32:
        return std::memcmp(a.payload, b.payload, 4) == 0;
    case type_fp32:
        // The tolerance is absolute: 1.0 and 1.000005 match, but from 128 upwards neighbouring
        // floats lie more than 1e-5 apart, so only equal ones do.
        return std::fabs(a.as_fp32() - b.as_fp32()) < 1e-5f;
    case type_string:
    case type_entity:
    case type_entity_other:
        // Compares the handle words, not what lies behind them: two null handles are equal, and
        // equal texts under different pointers are not.
        return std::memcmp(a.payload, b.payload, sizeof(void*)) == 0;
    case type_small:
        return std::memcmp(a.payload, b.payload, 2) == 0;
    case type_words:
        return std::memcmp(a.payload, b.payload, 16) == 0;
    case type_packed:
        // Field by field, because the float needs a tolerance that a byte comparison cannot give.
        return a.packed_v16() == b.packed_v16() && a.packed_v16_ext() == b.packed_v16_ext() &&
               a.packed_v8() == b.packed_v8() && a.packed_v8_ext() == b.packed_v8_ext() &&
               std::fabs(a.packed_fp32() - b.packed_fp32()) < 1e-7f;
    case type_named_id: {
        const str_shared* na = a.name();
        const str_shared* nb = b.name();
        // Once both types are 13, neither name pointer can be null; the names themselves are
        // compared through str_shared's own operator.
        return a.named_id() == b.named_id() && a.named_flag() == b.named_flag() && na && nb && *na == *nb;
    }
    default:
        // Comparing all 24 bytes works because the setters write over a zeroed payload, so unused
        // bytes match.
        return std::memcmp(a.payload, b.payload, payload_bytes) == 0;
    }
}
