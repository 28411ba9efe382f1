#include "vs/u_vs_core/vs_value.h"

#include <cstring>
#include <new>

namespace {
constexpr size_t name_offset = 8; // the name of type 13 lies one word into the payload
}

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
        std::memcpy(dst.payload, src.payload, 16);
        break;
    case type_named_id:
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
    type = type_string;
}

void vs_value::set_entity(const weak_ref& r, uint8_t tag) {
    reset();
    ::new (at<weak_ref>(0)) weak_ref(r);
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

void vs_value::set_plain(uint8_t tag, const void* bytes, size_t n) {
    reset();
    if (tag == type_string || tag == type_entity || tag == type_entity_other || tag == type_named_id)
        return; // handle types need their setters: raw bytes would be references nobody took
    std::memcpy(payload, bytes, n < sizeof payload ? n : sizeof payload);
    type = tag;
}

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
    if (type != type_words || i < 0 || i > 1) return 0;
    uint64_t w;
    std::memcpy(&w, payload + 8 * i, 8);
    return w;
}
