/*
 * Saves bound callbacks to an archive and binds them again on loading. Pointers are not stored:
 * the target is written as a block or entity description and the function as its registry code.
 * Saving writes a type byte and then the body that type calls for; loading reads both, finds the
 * target through the installed source and then the function through the registry. A call that
 * cannot be bound again is dropped and the delegate stays empty, without failing the archive.
 */
#include "core/callbacks/callback_ref.h"

#include "core/archive/archive_io.h"
#include "core/seams/seam.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/fail.h"
#include "core/log/log.h"

namespace {
// Either source may be unset: saving then writes a default block record, or no call for an entity,
// and loading drops the call.
ORVEL_SEAM(callback_block_source, g_blocks, "callback_ref.block_source");
ORVEL_SEAM(callback_entity_source, g_entities, "callback_ref.entity_source");
} // namespace

namespace {

// A named callback that does nothing: saved references may name it, and load bound to it.
void trace_ref(void*) {}
member_callback_registration trace_ref_registration("core:trace_ref", function_address(&trace_ref));

} // namespace

namespace callback_ref {

void set_block_source(callback_block_source* s) {
    g_blocks.store(s);
}
void set_entity_source(callback_entity_source* s) {
    g_entities.store(s);
}
callback_block_source* block_source() {
    return g_blocks.load();
}
callback_entity_source* entity_source() {
    return g_entities.load();
}

uint8_t type_of(const delegate& d) {
    const uintptr_t t = d.tags();
    // The tags become bits of the stored type byte, so changing these weights changes the saved
    // format. The entity tag alone gives 2.
    return uint8_t(((t & delegate::tag_bit0) ? 4 : 0) + ((t & delegate::tag_entity) ? 2 : 0) +
                   ((t & delegate::tag_block) ? 1 : 0));
}

bool io_block_ref(archive_stream& ar, uint64_t key, block_ref_record& r) {
    io(ar, key, "entity", r.entity);
    io(ar, key, "name", r.name);
    io(ar, key, "idx", r.idx);
    io(ar, key, "block", r.block);
    return !ar.failed();
}

void write_block_ref(archive_stream& ar, uint64_t key, const block_ref_record& r) {
    // The shared function takes a mutable record because it also reads, so a const one is copied
    // first.
    block_ref_record out = r;
    io_block_ref(ar, key, out);
}

bool read_block_ref(archive_stream& ar, uint64_t key, block_ref_record& r) {
    return io_block_ref(ar, key, r);
}

namespace {

// What follows the type byte: a block-bound call's block and function code, an entity-bound
// call's validity, entity name, id and code; nothing for the other types.
struct stored_body {
    block_ref_record block;
    // False makes loading leave the delegate empty without a log line.
    bool valid = false;
    str_shared name;
    uint16_t entity = 0xFFFF;
    uint32_t code = 0;
};

bool io_body(archive_stream& ar, uint64_t key, uint8_t type, stored_body& b) {
    // Saving and loading both pass through here, which keeps the order of the values the same in
    // both directions.
    if (type == type_block) {
        io_block_ref(ar, key, b.block);
        io(ar, key, "code", b.code);
    } else if (type == type_entity) {
        io(ar, key, "valid", b.valid);
        io(ar, key, "name", b.name);
        io(ar, key, "entity", b.entity);
        io(ar, key, "code", b.code);
    }
    return !ar.failed();
}

} // namespace

void save(archive_stream& ar, uint64_t key, const delegate& d) {
    uint8_t t = type_of(d);
    stored_body b;
    // Looked up for every delegate, but written only with a block or entity body.
    b.code = member_callback_registry::instance().code_of(d.function);
    if (t == type_block) {
        if (g_blocks) b.block = g_blocks->describe_block(d.target());
    } else if (t == type_entity) {
        b.valid = true;
        // An entity that cannot be described is saved as no call at all.
        if (!d.target() || !g_entities || !g_entities->describe_entity(d.target(), b.entity, b.name))
            t = type_none;
    }
    // The type is written only after the entity lookup may have changed it, because it tells the
    // reader which body follows.
    io(ar, key, "type", t);
    io_body(ar, key, t, b);
}

namespace {

// The registered function for a code, or null (logged) when the code is unknown or names a method
// of the other kind of object.
void* function_for(uint32_t code, callback_kind kind, const char* kind_name) {
    const member_callback_registry::entry* e = member_callback_registry::instance().lookup(code);
    fail_if_text(!e, nullptr, "! saved %s callback dropped: code %08X is not registered", kind_name, code);
    // A method must not be called on the wrong kind of object: an entity method's code in a block
    // call is refused, while one registered for any kind passes.
    fail_if_text(e->kind != uint32_t(callback_kind::any) && e->kind != uint32_t(kind), nullptr,
                 "! saved %s callback dropped: code %08X names a method of another kind of object", kind_name,
                 code);
    return e->function;
}

} // namespace

bool load_body(archive_stream& ar, uint64_t key, uint8_t type, delegate& out) {
    out.clear();
    stored_body b;
    // The whole body is read before anything is resolved, so a dropped call still leaves the
    // archive at the next value. False is returned only for a failed archive; a dropped call
    // returns true.
    if (!io_body(ar, key, type, b)) return false;
    if (type == type_block) {
        void* block = g_blocks ? g_blocks->resolve_block(b.block) : nullptr;
        if (!block) {
            log_printf("! saved block callback dropped: block %u of \"%s\" on entity %u not found",
                       b.block.block, b.block.name.c_str() ? b.block.name.c_str() : "", b.block.entity);
            return true;
        }
        void* f = function_for(b.code, callback_kind::block, "block");
        // The tag is set again so that a later save recognises the call as block-bound.
        if (f) out = delegate(block, f).tagged(delegate::tag_block);
        return true;
    }
    if (type == type_entity) {
        if (!b.valid) return true;
        // The entity is found by its id alone; the saved name serves only the log line.
        void* entity = g_entities ? g_entities->find_entity(b.entity) : nullptr;
        if (!entity) {
            log_printf("! saved entity callback dropped: entity %u (\"%s\") not found", b.entity,
                       b.name.c_str() ? b.name.c_str() : "");
            return true;
        }
        void* f = function_for(b.code, callback_kind::entity, "entity");
        if (f) out = delegate(entity, f).tagged(delegate::tag_entity);
        return true;
    }
    // Other types have no body, so a delegate saved with neither tag comes back empty.
    return true;
}

bool io(archive_stream& ar, uint64_t key, delegate& d) {
    if (!ar.is_writer()) return load(ar, key, d);
    save(ar, key, d);
    // save returns nothing, so success is read from the archive's state.
    return !ar.failed();
}

bool load(archive_stream& ar, uint64_t key, delegate& out) {
    // Cleared before the first read, so a failure at the type byte leaves no earlier binding
    // behind.
    out.clear();
    uint8_t type = 0;
    if (!io(ar, key, "type", type)) return false;
    return load_body(ar, key, type, out);
}

} // namespace callback_ref
