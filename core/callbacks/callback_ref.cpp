#include "core/callbacks/callback_ref.h"

#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/fail.h"
#include "core/log/log.h"

namespace {
callback_block_source* g_blocks = nullptr;
callback_entity_source* g_entities = nullptr;
} // namespace

namespace callback_ref {

void set_block_source(callback_block_source* s) {
    g_blocks = s;
}
void set_entity_source(callback_entity_source* s) {
    g_entities = s;
}
callback_block_source* block_source() {
    return g_blocks;
}
callback_entity_source* entity_source() {
    return g_entities;
}

uint8_t type_of(const delegate& d) {
    const uintptr_t t = d.tags();
    return uint8_t(((t & delegate::tag_bit0) ? 4 : 0) + ((t & delegate::tag_entity) ? 2 : 0) +
                   ((t & delegate::tag_block) ? 1 : 0));
}

void write_block_ref(archive_stream& ar, uint64_t key, const block_ref_record& r) {
    ar.write_u16(key, "entity", r.entity);
    ar.write_stringz(key, "name", r.name);
    ar.write_u16(key, "idx", r.idx);
    ar.write_u16(key, "block", r.block);
}

bool read_block_ref(archive_stream& ar, uint64_t key, block_ref_record& r) {
    bool ok = ar.read_u16(key, "entity", r.entity);
    ok = ar.read_stringz(key, "name", r.name) && ok;
    ok = ar.read_u16(key, "idx", r.idx) && ok;
    ok = ar.read_u16(key, "block", r.block) && ok;
    return ok;
}

void save(archive_stream& ar, uint64_t key, const delegate& d) {
    const uint8_t t = type_of(d);
    const uint32_t code = member_callback_registry::instance().code_of(d.function);
    if (t == type_block) {
        block_ref_record r;
        if (g_blocks) r = g_blocks->describe_block(d.target());
        ar.write_u8(key, "type", type_block);
        write_block_ref(ar, key, r);
        ar.write_u32(key, "code", code);
        return;
    }
    if (t == type_entity) {
        uint16_t id = 0xFFFF;
        str_shared name;
        if (!d.target() || !g_entities || !g_entities->describe_entity(d.target(), id, name)) {
            ar.write_u8(key, "type", type_none);
            return;
        }
        ar.write_u8(key, "type", type_entity);
        ar.write_bool(key, "valid", true);
        ar.write_stringz(key, "name", name);
        ar.write_u16(key, "entity", id);
        ar.write_u32(key, "code", code);
        return;
    }
    ar.write_u8(key, "type", t);
}

namespace {

// The registered function for a code, or null (logged) when the code is unknown or names a method
// of the other kind of object.
void* function_for(uint32_t code, callback_kind kind, const char* kind_name) {
    const member_callback_registry::entry* e = member_callback_registry::instance().lookup(code);
    fail_if_text(!e, nullptr, "! saved %s callback dropped: code %08X is not registered", kind_name, code);
    fail_if_text(e->kind != uint32_t(callback_kind::any) && e->kind != uint32_t(kind), nullptr,
                 "! saved %s callback dropped: code %08X names a method of another kind of object", kind_name,
                 code);
    return e->function;
}

} // namespace

bool load_body(archive_stream& ar, uint64_t key, uint8_t type, delegate& out) {
    out.clear();
    if (type == type_block) {
        block_ref_record r;
        uint32_t code = 0;
        if (!read_block_ref(ar, key, r) || !ar.read_u32(key, "code", code)) return false;
        void* block = g_blocks ? g_blocks->resolve_block(r) : nullptr;
        fail_if_text(!block, true,
                     "! saved block callback dropped: block %u of \"%s\" on entity %u not found", r.block,
                     r.name.c_str() ? r.name.c_str() : "", r.entity);
        void* f = function_for(code, callback_kind::block, "block");
        if (f) out = delegate(block, f).tagged(delegate::tag_block);
        return true;
    }
    if (type == type_entity) {
        bool valid = false;
        str_shared name;
        uint16_t id = 0xFFFF;
        uint32_t code = 0;
        bool ok = ar.read_bool(key, "valid", valid);
        ok = ok && ar.read_stringz(key, "name", name);
        ok = ok && ar.read_u16(key, "entity", id);
        ok = ok && ar.read_u32(key, "code", code);
        if (!ok) return false;
        if (!valid) return true;
        void* entity = g_entities ? g_entities->find_entity(id) : nullptr;
        fail_if_text(!entity, true, "! saved entity callback dropped: entity %u (\"%s\") not found", id,
                     name.c_str() ? name.c_str() : "");
        void* f = function_for(code, callback_kind::entity, "entity");
        if (f) out = delegate(entity, f).tagged(delegate::tag_entity);
        return true;
    }
    return !ar.failed();
}

bool load(archive_stream& ar, uint64_t key, delegate& out) {
    out.clear();
    uint8_t type = 0;
    if (!ar.read_u8(key, "type", type)) return false;
    return load_body(ar, key, type, out);
}

} // namespace callback_ref
