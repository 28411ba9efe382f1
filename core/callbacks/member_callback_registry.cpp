/*
 * Appends code, kind and function entries to one shared list and answers lookups by scanning it
 * from the front, so cost grows with its length and registration order decides between duplicates.
 */
#include "core/callbacks/member_callback_registry.h"

#include "core/crc/crc32.h"
#include <cstring>

member_callback_registry& member_callback_registry::instance() {
    static member_callback_registry registry;
    return registry;
}

void member_callback_registry::register_name(const char* name, const delegate& d, callback_kind kind) {
    // A null name is hashed with length 0 and never reaches strlen; d's object is not kept.
    const uint32_t code = crc32(name, name ? std::strlen(name) : 0);
    entries_.push_back(entry{code, uint32_t(kind), d.function});
}

const member_callback_registry::entry* member_callback_registry::lookup(uint32_t code) const {
    for (const entry& e : entries_)
        if (e.code == code) return &e;
    return nullptr;
}

void* member_callback_registry::find(uint32_t code) const {
    const entry* e = lookup(code);
    return e ? e->function : callback_function_none;
}

uint32_t member_callback_registry::code_of(const void* function) const {
    for (const entry& e : entries_)
        if (e.function == function) return e.code;
    return callback_code_none;
}
