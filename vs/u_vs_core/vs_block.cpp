#include "vs/u_vs_core/vs_block.h"
#include "core/seams/seam.h"

#include <atomic>

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/debug_backend.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_walk_scratch.h"

namespace {

// Installed at start-up, read by the scripts' threads.
ORVEL_SEAM(vs_entities, g_entities, "vs_entities");
ORVEL_SEAM(vs_entity_groups, g_groups, "vs_entity_groups");

// Content errors of the script core go out as stop reports of the deserializer; loading goes on.
// A script referring to what is not there is damaged content: reported like a stop (log, report
// comment, one report) while the game goes on without the reference.
void content_stop_report(int line, const char* reason) {
    debug_content_stop(reason, "u_vs_core", "vs::core::deserialize", line);
}

vs_block* resolve(const block_ref_record& r, bool quiet) {
    return resolve_block_ref(r.entity, r.name, r.idx, r.block, quiet);
}

// Saved block-bound delegates go through here.
struct block_source : callback_block_source {
    block_ref_record describe_block(const void* block) override {
        return block_ref_parts(static_cast<const vs_block*>(block));
    }
    void* resolve_block(const block_ref_record& r) override { return resolve(r, false); }
};
block_source g_block_source;

struct install_block_source {
    install_block_source() { callback_ref::set_block_source(&g_block_source); }
} g_install_block_source;

struct linked_search {
    const vs_block* other;
    bool found;
};

// Groups of groups are walked too, but a group holding itself does not loop for ever.
constexpr int max_group_depth = 16;

// Walks a group's members (at depth) into the callback, each member that is a group into its own
// members. One list a level serves all the members of a group: the members of most groups are no
// groups, and a level taken for each member cost a walk over a group of eight a sixteenth of its
// time.
void visit_members(const u_vector<weak_ref>& members, vs_entity_groups* groups, const delegate& cb,
                   int depth) {
    vs_walk_scratch scratch;
    u_vector<weak_ref>& inner = scratch.list();
    for (const weak_ref& m : members) {
        if (m.empty()) continue;
        inner.clear();
        if (groups && depth < max_group_depth && groups->members(m, inner))
            visit_members(inner, groups, cb, depth + 1);
        else
            cb.call<void, const weak_ref&>(m);
    }
}

// Walks one entity into the callback, or into its members when it is a group.
void visit_entity(const weak_ref& e, const delegate& cb, int depth) {
    if (e.empty()) return;
    vs_walk_scratch scratch;
    u_vector<weak_ref>& members = scratch.list();
    vs_entity_groups* groups = vs_get_entity_groups();
    if (groups && depth < max_group_depth && groups->members(e, members)) {
        visit_members(members, groups, cb, depth + 1);
        return;
    }
    cb.call<void, const weak_ref&>(e);
}

} // namespace

void vs_set_entities(vs_entities* e) {
    g_entities.store(e, std::memory_order_release);
}
vs_entities* vs_get_entities() {
    return g_entities.load(std::memory_order_acquire);
}
vs_owner* vs_find_owner(uint16_t entity_id) {
    vs_entities* e = vs_get_entities();
    return e ? e->owner(entity_id) : nullptr;
}
vs_container* vs_find_container(uint16_t owner, uint16_t container) {
    vs_owner* o = owner == 0xFFFF ? nullptr : vs_find_owner(owner);
    const uint32_t index = container & 0x3FFu;
    return o && index < o->vs_container_count() ? o->vs_container_at(index) : nullptr;
}

vs_block* vs_find_block(const vs_block_ref& r) {
    vs_container* c = vs_find_container(r.owner, r.container);
    return c ? c->block_at(r.block) : nullptr;
}

void vs_set_entity_groups(vs_entity_groups* g) {
    g_groups.store(g, std::memory_order_release);
}
vs_entity_groups* vs_get_entity_groups() {
    return g_groups.load(std::memory_order_acquire);
}

// ---- vs_block -------------------------------------------------------------------------------------

vs_block::~vs_block() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
}

bool vs_block::is_linked_to(const vs_block* other) {
    linked_search s{other, false};
    enumerate_outputs(
        [](void* user, void* pin, const char*) {
            auto* s = static_cast<linked_search*>(user);
            const pin_output* p = static_cast<const pin_output*>(pin);
            for (uint32_t i = 0; i < p->size() && !s->found; ++i)
                if (linked_block(p->entry(i)) == s->other) s->found = true;
        },
        &s);
    return s.found;
}

str_shared vs_block::owner_name() const {
    const vs_container* c = owner_container();
    str_shared n = c && c->owner() ? c->owner()->vs_owner_name() : str_shared();
    return n.is_null() ? str_shared("unknown") : n;
}

void vs_block::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
}

void vs_block::save_props(archive_stream& ar) {
    io_pos(ar);
}

str_shared vs_block::class_name() const {
    return block_class_name(class_id_);
}

void vs_block::io_pos(archive_stream& ar) {
    // The editor's placement means nothing to the game: zeros out, nothing kept in.
    uint16_t x = 0, y = 0;
    io(ar, "posx", x);
    io(ar, "posy", y);
}

void vs_block::skip_pos(archive_stream& ar) {
    io_pos(ar);
}

void vs_block::save_default_pos(archive_stream& ar) {
    io_pos(ar);
}

void vs_block::for_each_target(const pin_output& pin, const delegate& cb, bool cached) {
    // The pin may change while callbacks run; each entry is read when its turn comes.
    for (uint32_t i = 0; i < pin.size(); ++i) {
        vs_block* linked = linked_block(pin.entry(i));
        if (entity_source* source = linked->as_entity_source()) {
            if (!cached && source->walk_entities(
                               [](void* user, const weak_ref& e) {
                                   visit_entity(e, *static_cast<const delegate*>(user), 0);
                               },
                               const_cast<delegate*>(&cb)))
                continue;
            const uint32_t n = cached ? source->cached_count() : source->entity_count();
            for (uint32_t m = 0; m < n; ++m)
                visit_entity(cached ? source->cached_at(m) : source->first_entity(m), cb, 0);
            continue;
        }
        weak_ref e;
        if (linked->target_query(e, false)) visit_entity(e, cb, 0);
    }
}

// ---- vs_container ---------------------------------------------------------------------------------

namespace {

// A block record's class: its name before version 5, a CRC-32 from then on. A writer stores the
// form of the version it writes; a reader turns the stored form into the class id (-1 unknown).
void io_class_id(archive_stream& record, uint16_t version, int32_t& id) {
    const bool writing = record.is_writer();
    if (version < 5) {
        str_shared text = writing ? block_class_name(id) : str_shared();
        const bool read = io(record, "clsid", text);
        if (!writing) id = read && !text.is_null() ? int32_t(make_clsid(text.c_str())) : -1;
        return;
    }
    uint32_t v = uint32_t(id);
    io(record, "clsid", v);
    if (writing) return;
    id = -1;
    if (version >= 14) {
        id = int32_t(v);
    } else if (v != 0) {
        // Files of this age name classes by the CRC-32 of an internal name this program knows.
        str_shared known = block_class_name(int32_t(v));
        if (!known.is_null()) id = int32_t(v);
    }
}

} // namespace

vs_block* vs_container::create_block(archive_stream& record, uint16_t version) {
    int32_t id = -1;
    io_class_id(record, version, id);
    if (record.failed()) return nullptr;
    block_factory* f = block_registry::instance().find(id);
    if (!f) {
        log_printf("! script '%s': no block class has the id 0x%08X", name.c_str() ? name.c_str() : "",
                   uint32_t(id));
        return nullptr;
    }
    vs_block* b = f->create();
    if (!b) {
        log_printf("! script '%s': out of memory for a block of class 0x%08X",
                   name.c_str() ? name.c_str() : "", uint32_t(id));
        return nullptr;
    }
    b->set_owner(this);
    const uint32_t mismatches = record.key_mismatches();
    b->load_props(record, version);
    // A loader that asks for other keys than a keyed file stores reads the wrong values: once per
    // block, so a damaged script names every block that went wrong.
    if (const uint32_t other = record.key_mismatches() - mismatches) {
        const str_shared class_name = b->class_name();
        log_printf("! script '%s': block %u ('%s') reads %u keys other than the stored ones",
                   name.c_str() ? name.c_str() : "", unsigned(blocks_.size()),
                   class_name.c_str() ? class_name.c_str() : "", unsigned(other));
    }
    return b;
}

void vs_container::save_block(archive_stream& ar, vs_block* b, const graph_write_options& o) {
    int32_t id = b->class_id();
    io_class_id(ar, o.version, id);
    b->save_props(ar);
}

void vs_container::save_group(archive_stream& ar, const block_group& g) {
    block_group out = g;
    out.stored_container = stored_block_ref(g.block_container);
    io_group_record(ar, out);
}

uint16_t vs_container::owner_index() const {
    if (!owner_) return 0xFFFF;
    const uint32_t n = owner_->vs_container_count();
    for (uint32_t i = 0; i < n && i < 0xFFFF; ++i)
        if (owner_->vs_container_at(i) == this) return uint16_t(i);
    return 0xFFFF;
}

void vs_container::get_owner_ref(uint16_t& entity_id, str_shared& owner_name, int16_t& list_index) const {
    entity_id = owner_ ? owner_->vs_owner_id() : 0xFFFF;
    owner_name = owner_ ? owner_->vs_owner_name() : str_shared();
    const uint16_t i = owner_index();
    list_index = i == 0xFFFF ? int16_t(-1) : int16_t(i);
}

// ---- references -----------------------------------------------------------------------------------

vs_container* find_vs_container(uint16_t entity_id, const str_shared& name, uint16_t idx, bool quiet) {
    const char* text = name.c_str() ? name.c_str() : "";
    char reason[320];
    vs_entities* entities = vs_get_entities();
    if (entities && entities->refused(entity_id)) return nullptr;
    vs_owner* owner = vs_find_owner(entity_id);
    if (!owner) {
        if (!quiet) {
            std::snprintf(reason, sizeof reason, "invalid entity in deserialize_vs_block: %u (%s)", entity_id,
                          text);
            content_stop_report(__LINE__, reason);
        }
        return nullptr;
    }
    vs_container* c = idx < owner->vs_container_count() ? owner->vs_container_at(idx) : nullptr;
    if (!c && !quiet) {
        const str_shared owner_name = owner->vs_owner_name();
        std::snprintf(reason, sizeof reason, "invalid VS index for entity: %u '%s' (%s), index %u", entity_id,
                      owner_name.c_str() ? owner_name.c_str() : "", text, idx);
        content_stop_report(__LINE__, reason);
    }
    return c;
}

block_ref_record block_ref_parts(const vs_block* block) {
    block_ref_record r;
    const vs_container* c = block ? block->owner_container() : nullptr;
    // Only blocks of an entity's script can be found again; any other writes the empty reference.
    if (!c || !c->owner()) return r;
    r.entity = c->owner()->vs_owner_id();
    r.name = c->name;
    r.idx = c->owner_index();
    r.block = c->block_index(block);
    return r;
}

vs_block* resolve_block_ref(uint16_t entity, const str_shared& name, uint16_t idx, uint16_t block,
                            bool quiet) {
    if (entity == 0xFFFF) return nullptr;
    vs_container* c = find_vs_container(entity, name, idx, quiet);
    return c ? c->block_at(block) : nullptr;
}

bool io_block_ref(archive_stream& ar, uint64_t key, vs_block*& block, bool quiet) {
    block_ref_record r = ar.is_writer() ? block_ref_parts(block) : block_ref_record{};
    const bool read = callback_ref::io_block_ref(ar, key, r);
    if (!ar.is_writer()) block = read ? resolve(r, quiet) : nullptr;
    return read;
}

bool io_block_ref_opt(archive_stream& ar, uint64_t key, vs_block*& block, bool quiet) {
    bool has = block != nullptr;
    if (!io(ar, key, "has_data", has) || !has) {
        if (!ar.is_writer()) block = nullptr;
        return !ar.failed();
    }
    return io_block_ref(ar, key, block, quiet);
}

void save_block_ref(archive_stream& ar, uint64_t key, const vs_block* block) {
    vs_block* b = const_cast<vs_block*>(block); // written, not changed
    io_block_ref(ar, key, b);
}

vs_block* load_block_ref(archive_stream& ar, uint64_t key, bool quiet) {
    vs_block* b = nullptr;
    io_block_ref(ar, key, b, quiet);
    return b;
}

void save_block_ref_opt(archive_stream& ar, uint64_t key, const vs_block* block) {
    vs_block* b = const_cast<vs_block*>(block); // written, not changed
    io_block_ref_opt(ar, key, b);
}

vs_block* load_block_ref_opt(archive_stream& ar, uint64_t key, bool quiet) {
    vs_block* b = nullptr;
    io_block_ref_opt(ar, key, b, quiet);
    return b;
}

namespace {
// Children of children are searched too; a tree that loops stops at this depth.
constexpr int max_label_depth = 64;

weak_ref find_labeled(vs_entities& e, const str_shared& label, const weak_ref& at, int32_t& n, int depth) {
    if (at.empty() || depth > max_label_depth) return {};
    if (e.has_label(at, label)) {
        if (n == 0) return at;
        --n;
    }
    vs_walk_scratch scratch;
    u_vector<weak_ref>& kids = scratch.list();
    e.children(at, kids);
    for (const weak_ref& k : kids) {
        weak_ref found = find_labeled(e, label, k, n, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

void visit_labeled(vs_entities& e, const str_shared& label, const weak_ref& at,
                   void (*visit)(void*, const weak_ref&), void* user, int depth) {
    if (at.empty() || depth > max_label_depth) return;
    if (e.has_label(at, label)) visit(user, at);
    vs_walk_scratch scratch;
    u_vector<weak_ref>& kids = scratch.list();
    e.children(at, kids);
    for (const weak_ref& k : kids)
        visit_labeled(e, label, k, visit, user, depth + 1);
}
} // namespace

void vs_visit_labeled(const str_shared& label, const weak_ref& start, void (*visit)(void*, const weak_ref&),
                      void* user) {
    if (vs_entities* e = vs_get_entities()) visit_labeled(*e, label, start, visit, user, 0);
}

weak_ref vs_find_labeled(const str_shared& label, const weak_ref& start, int32_t& n) {
    vs_entities* e = vs_get_entities();
    return e ? find_labeled(*e, label, start, n, 0) : weak_ref();
}

void vs_block::copy_pin_links(vs_block& source) {
    if (&source == this) return;
    struct pins {
        pin_output* at[64];
        uint32_t n = 0;
        static void take(void* user, void* pin, const char*) {
            pins& p = *static_cast<pins*>(user);
            if (p.n < 64) p.at[p.n++] = static_cast<pin_output*>(pin);
        }
    } from, to;
    source.enumerate_outputs(&pins::take, &from);
    enumerate_outputs(&pins::take, &to);
    for (uint32_t i = 0; i < from.n && i < to.n; ++i)
        to.at[i]->assign(from.at[i]->begin(), from.at[i]->end());
}
