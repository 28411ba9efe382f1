// vs_container: loading by script name through the prototype cache, activation, block state.
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/u_vs_core/vs_walk_scratch.h"

namespace {

// The table owns the prototype: an entry taken out must also go through destroy_prototype.
struct prototype_entry {
    str_shared key; // the script name; equal names are one shared entry
    vs_container* prototype;
};

// Sorted by the name's entry address: a lookup is one binary search, no text compare.
u_vector<prototype_entry>*& prototype_table() {
    // Returned by reference so that ensure_prototype can create the table on first use and
    // clear_prototypes can set it back to null; while it is null, lookups find nothing.
    static u_vector<prototype_entry>* table = nullptr;
    return table;
}

const char* name_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// Clears first, so the blocks are stopped while the container is still whole; the destructor's own
// body only cancels a queued activation.
void destroy_prototype(vs_container* p) {
    p->clear();
    delete p;
}

} // namespace

// The queued delegate holds a plain pointer to this container. Left on the link list, it would
// call activate on a deleted object.
vs_container::~vs_container() {
    vs_cancel_call(vs_call_lists::link_list, delegate(this, member_function<&vs_container::activate>()));
}

// Ordinary picked blocks stop before selectors and late stoppers. With a selector S, an action A
// and a late block L, pass one stops A and pass two stops S, A again and L. pick is asked anew in
// pass two, so it must give the same answers after the first stops.
template <class Pick> void vs_container::stop_in_two_passes(Pick pick) {
    for (vs_block* b : blocks_)
        if (b && !b->selector() && !b->stops_late() && pick(b)) b->stop();
    // Stopping twice is harmless.
    for (vs_block* b : blocks_)
        if (b && pick(b)) b->stop();
}

void vs_container::clear() {
    stop_in_two_passes([](vs_block*) { return true; });
    block_graph::clear();
}

// ---- stored graphs --------------------------------------------------------------------------------

bool vs_container::load_graph(archive_stream& section, bool activate_now, bool keep_inactive) {
    // The links stay stored until the activation connects them.
    if (!load(section, false, true)) return false;
    // activate returns at once while this is set, so a container that was running before the load
    // has to be marked inactive here.
    active_ = 0;
    start_after_load(activate_now, keep_inactive);
    return true;
}

void vs_container::save_graph_v20(archive_stream& ar) {
    graph_write_options o;
    o.version = 20;
    save(ar, o);
}

// ---- loading by name ------------------------------------------------------------------------------

bool vs_container::ensure_prototype(const str_shared& script) {
    if (script.is_null()) return false;
    // A cached script is not read from its file again until unload_script or clear_prototypes
    // drops it. A failed load leaves no entry, so the next request tries the file again.
    if (find_prototype(script)) return true;
    u_vector<prototype_entry>*& table = prototype_table();
    if (!table) {
        table = new (std::nothrow) u_vector<prototype_entry>;
        if (!table) return false;
    }
    vs_container* p = new (std::nothrow) vs_container(nullptr);
    if (!p) return false;
    p->name = script;
    if (!p->load_script_file(script.c_str(), false, true)) {
        destroy_prototype(p);
        return false;
    }
    // The table takes ownership only when the insertion succeeds; up to then each failure path has
    // to destroy the prototype itself.
    if (!table->insert_sorted(prototype_entry{script, p}).inserted) {
        log_printf("! script '%s': out of memory for the script cache", name_text(script));
        destroy_prototype(p);
        return false;
    }
    return true;
}

// The result still belongs to the table and is valid only until the script is unloaded or the
// cache cleared.
vs_container* vs_container::find_prototype(const str_shared& script) {
    u_vector<prototype_entry>* table = prototype_table();
    if (!table) return nullptr;
    prototype_entry* e = table->find_sorted(script);
    return e != table->end() ? e->prototype : nullptr;
}

void vs_container::unload_script(const str_shared& script) {
    u_vector<prototype_entry>* table = prototype_table();
    if (!table) return;
    prototype_entry* e = table->find_sorted(script);
    if (e == table->end()) return;
    vs_container* p = e->prototype;
    // The pointer was copied out first because erasing invalidates e. The entry goes before the
    // prototype does, so no lookup can return one that is being destroyed.
    table->erase(uint64_t(e - table->begin()));
    destroy_prototype(p);
}

void vs_container::clear_prototypes() {
    u_vector<prototype_entry>*& table = prototype_table();
    if (!table) return;
    for (prototype_entry& e : *table)
        destroy_prototype(e.prototype);
    delete table;
    table = nullptr;
}

uint32_t vs_container::prototype_count() {
    const u_vector<prototype_entry>* table = prototype_table();
    return table ? table->size() : 0;
}

// Appends clones of the prototype's blocks to those already here. With 3 blocks present and 4 in
// the script, the clones take indices 3 to 6; if the third cannot be cloned, those at 3 and 4 are
// dropped and the first 3 stay.
bool vs_container::load_from_script(const str_shared& script, bool activate_now, bool keep_inactive) {
    if (!ensure_prototype(script)) return false;
    const vs_container* p = find_prototype(script);
    const uint32_t first = blocks_.size(), first_link = pending_.size();
    const uint32_t n = p->block_count();
    // The sum is taken in 64 bits so that it cannot wrap past the limit check. Reserving both
    // arrays up front is what lets the loops below push without checking for failure.
    if (uint64_t(first) + n > max_blocks || !blocks_.reserve(first + n) ||
        !pending_.reserve(uint64_t(first_link) + p->pending_links().size())) {
        log_printf("! script '%s': out of memory for its blocks", name_text(script));
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const vs_block* source = p->block_at(i);
        block_factory* f = block_registry::instance().find(source->class_id());
        vs_block* b = f ? f->clone(source) : nullptr;
        if (!b) {
            log_printf("! script '%s': block %u (class 0x%08X) cannot be cloned", name_text(script), i,
                       uint32_t(source->class_id()));
            drop_blocks_from(first);
            return false;
        }
        blocks_.push_back(b);
        b->set_owner(this);
    }
    for (const vs_link& l : p->pending_links())
        pending_.push_back(l);
    // The first script loaded names the container; later ones leave the name alone.
    if (name.is_null()) name = script;
    links_made_ = 0;
    active_ = 0;
    start_after_load(activate_now, keep_inactive);
    return true;
}

// ---- activation -----------------------------------------------------------------------------------

void vs_container::start_after_load(bool activate_now, bool keep_inactive) {
    // keep_inactive wins over activate_now. Otherwise the container starts inside this call or
    // when the link list next runs.
    if (keep_inactive) return;
    if (activate_now)
        activate();
    else
        queue_activate();
}

// A queued call that arrives after a direct one finds the container active and does nothing. Links
// are made before any block starts, so a signal sent from a start already has its connections. The
// loops read the size anew each round, so a block appended meanwhile is visited too.
void vs_container::activate() {
    if (active_) return;
    make_links(0);
    // The passes see an inactive container, and each runs over every block before the next.
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        blocks_[i]->stop();
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        blocks_[i]->set_owner(this);
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        blocks_[i]->start();
    // Set only after the starts: an attach reported during them is merely noted by attached, and
    // the next line delivers it.
    active_ = 1;
    if (attach_pending_) attached();
}

// The first listener holds the claim until it releases it. Any further claim gets false, even one
// from the holder itself.
bool vs_container::claim_script_start(script_start_listener* l) {
    if (!l || start_holder_) return false;
    start_holder_ = l;
    return true;
}

void vs_container::release_script_start(script_start_listener* l) {
    // A listener that does not hold the claim cannot release another's.
    if (start_holder_ == l) start_holder_ = nullptr;
}

// However many attaches come before activation, they make a single on_script_start, sent once the
// blocks have started.
void vs_container::attached() {
    if (!active_) {
        attach_pending_ = 1;
        return;
    }
    attach_pending_ = 0;
    if (start_holder_) start_holder_->on_script_start();
}

// A signal without an origin, or from this container, passes without asking for entities. One from
// another container needs relatives set and related owners; a container with no owner yields an
// empty reference, which is related to nothing.
bool vs_container::accepts_signal(const vs_container* origin, bool relatives) const {
    if (!origin || origin == this) return true;
    if (!relatives) return false;
    vs_entities* e = vs_get_entities();
    if (!e) return false;
    const weak_ref mine = owner_ ? e->owner_entity(owner_) : weak_ref();
    const weak_ref theirs = origin->owner() ? e->owner_entity(origin->owner()) : weak_ref();
    return vs_entities_related(mine, theirs);
}

namespace {
bool related_within(vs_entities* e, const weak_ref& a, const weak_ref& b, uint32_t depth) {
    if (a.empty() || b.empty()) return false;
    // Parent chains are short; the bound only guards against a damaged loop.
    auto ancestor_or_self = [e](const weak_ref& x, weak_ref y) {
        // The walk begins with y itself, so an entity counts as related to itself.
        for (int i = 0; i < 256 && !y.empty(); ++i, y = e->parent_of(y))
            if (y.cell() == x.cell()) return true;
        return false;
    };
    if (ancestor_or_self(a, b) || ancestor_or_self(b, a)) return true;
    // A group is related through any of its members, in their order; groups inside groups
    // stop at a depth no level builds.
    vs_entity_groups* g = vs_get_entity_groups();
    // One scratch object per call, because the loop below is still walking its list while deeper
    // calls fill theirs.
    vs_walk_scratch scratch;
    u_vector<weak_ref>& members = scratch.list();
    // The outermost call has depth 0. Groups are opened down to depth 15; at 16 only the parent
    // chains are compared.
    if (!g || depth >= 16 || !g->members(b, members)) return false;
    for (const weak_ref& m : members)
        if (related_within(e, a, m, depth + 1)) return true;
    return false;
}
} // namespace

bool vs_entities_related(const weak_ref& a, const weak_ref& b) {
    vs_entities* e = vs_get_entities();
    // With no entity interface installed, no two entities are related.
    return e && related_within(e, a, b, 0);
}

// The delegate must stay equal to the one the destructor cancels. False means that nothing was
// queued.
bool vs_container::queue_activate() {
    return vs_queue_call(vs_call_lists::link_list,
                         delegate(this, member_function<&vs_container::activate>()));
}

// ---- block state ----------------------------------------------------------------------------------

bool vs_container::io_blocks_state(archive_stream& ar, uint16_t) {
    const bool writing = ar.is_writer();
    if (writing) {
        uint32_t n = blocks_.size();
        // The writer's count has no key name, as the saved format has it.
        io(ar, "", n);
        for (vs_block* b : blocks_)
            b->save_state(ar);
        return !ar.failed();
    }
    // An attach noted before the load must not start the script on top of the restored state.
    attach_pending_ = 0;
    // Guarded blocks are deactivated before any state is read, so none of them runs while only
    // part of the blocks is restored.
    for (vs_block* b : blocks_)
        if (vs_state_load_guard* g = b->state_load_guard()) g->deactivate_for_load();
    uint32_t n = 0;
    bool ok = io(ar, "blocks", n);
    const uint32_t count = blocks_.size();
    // A save with 5 blocks loaded into a script of 7 fills the first five and leaves the last two
    // as they are. With 7 saved and 5 in the script, five are read and the check below then fails
    // the stream.
    for (uint32_t i = 0; ok && i < n && i < count && !ar.failed(); ++i)
        blocks_[i]->load_state(ar);
    if (ok && n > count) {
        log_printf("! script '%s': the saved state holds %u blocks, the script %u", name_text(name), n,
                   count);
        ar.fail("script block state does not match the script");
    }
    // Picks up a stream failure in the last block's load_state, which the loop condition no longer
    // reports.
    ok = ok && !ar.failed();
    // Started again whatever the load found, so that no block stays stopped by it.
    for (vs_block* b : blocks_)
        if (vs_state_load_guard* g = b->state_load_guard()) g->activate_after_load();
    return ok;
}

void vs_container::save_blocks_state(archive_stream& ar) {
    io_blocks_state(ar, 0);
}

bool vs_container::load_blocks_state(archive_stream& ar, uint16_t version) {
    return io_blocks_state(ar, version);
}

// ---- selector helpers -----------------------------------------------------------------------------

void vs_container::deactivate_dependents(const void* key) {
    // The key is only handed to each block's depends_on, which decides whether the block is
    // stopped.
    stop_in_two_passes([key](vs_block* b) { return b->depends_on(key); });
}

// Starts in plain block order; only stopping needs two passes.
void vs_container::activate_dependents(const void* key) {
    for (vs_block* b : blocks_)
        if (b->depends_on(key)) b->start();
}

void vs_container::refresh_group(vs_block* list_block) {
    entity_source* list = list_block ? list_block->as_entity_source() : nullptr;
    if (!list) return;
    // The blocks whose outputs reach the list walk its members: they let go while it changes.
    auto linked = [list_block](vs_block* b) { return b != list_block && b->is_linked_to(list_block); };
    stop_in_two_passes(linked);
    list->rebuild();
    for (vs_block* b : blocks_)
        if (linked(b)) b->start();
    // Rebuilding the list and restarting its users may leave other lists stale, and these are
    // settled here.
    settle_results();
}

// Rebuilds all stale lists in one round. If block C is linked to stale lists A and B, C stops
// once, both lists are rebuilt, and C starts once. Lists and users are collected before anything
// is stopped, so running out of memory leaves every block as it was.
void vs_container::settle_results() {
    // Stops, rebuilds and starts can lead back here, for instance through refresh_group; the
    // nested call returns and leaves the outer round undisturbed.
    if (settling_) return;
    settling_ = 1;
    u_vector<vs_block*> lists, users;
    bool ok = true;
    for (uint32_t i = 0; ok && i < blocks_.size(); ++i) {
        entity_source* list = blocks_[i]->as_entity_source();
        if (list && list->is_stale()) ok = lists.push_back(blocks_[i]) != nullptr;
    }
    // One pass keeps the users in block order, each once.
    for (uint32_t i = 0; ok && !lists.empty() && i < blocks_.size(); ++i) {
        bool linked = false;
        for (uint32_t k = 0; k < lists.size() && !linked; ++k)
            linked = blocks_[i] != lists[k] && blocks_[i]->is_linked_to(lists[k]);
        if (linked) ok = users.push_back(blocks_[i]) != nullptr;
    }
    if (ok && !lists.empty()) {
        // Lists stay busy while their users stop, and each is released just before its own
        // rebuild.
        for (vs_block* b : lists)
            b->as_entity_source()->set_busy(true);
        stop_in_two_passes([&users](vs_block* b) {
            for (vs_block* u : users)
                if (u == b) return true;
            return false;
        });
        for (vs_block* b : lists) {
            entity_source* list = b->as_entity_source();
            list->set_busy(false);
            list->rebuild();
        }
        for (vs_block* b : users)
            b->start();
    }
    settling_ = 0;
}

// Handles one list at a time, so a block linked to two stale lists can be restarted for each,
// unlike in settle_results.
void vs_container::refresh_groups() {
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
        entity_source* list = blocks_[i]->as_entity_source();
        if (list && list->stale()) refresh_group(blocks_[i]);
    }
}

void vs_container::refresh_changed_selectors() {
    u_vector<vs_block*> changed, dependents;
    bool ok = true;
    for (uint32_t i = 0; ok && i < blocks_.size(); ++i) {
        vs_selector* s = blocks_[i]->selector();
        if (!s || !s->selection_changed()) continue;
        ok = changed.push_back(blocks_[i]) != nullptr;
        // Marked only once it is in changed, so the failure path below finds every marked selector
        // and can unmark it.
        if (ok) s->set_marked(true);
    }
    // One pass over the blocks keeps the dependents in block order, each once.
    for (uint32_t i = 0; ok && !changed.empty() && i < blocks_.size(); ++i) {
        bool depends = false;
        for (uint32_t k = 0; k < changed.size() && !depends; ++k)
            depends = blocks_[i]->depends_on(changed[k]);
        if (depends) ok = dependents.push_back(blocks_[i]) != nullptr;
    }
    if (!ok) {
        log_printf("! script '%s': out of memory for its changed selectors", name_text(name));
        for (vs_block* s : changed)
            s->selector()->set_marked(false);
        return;
    }
    // Every dependent stops before any selector is re-evaluated, and starts only after all of them
    // are, so none sees a mix of old and new selections.
    for (vs_block* b : dependents)
        b->stop();
    for (vs_block* s : changed) {
        s->selector()->set_marked(false);
        s->selector()->reevaluate();
    }
    for (vs_block* b : dependents)
        b->start();
}

void vs_container::tick_selectors(int32_t now) {
    // Repeated calls with the same time tick the selectors once.
    if (now == tick_time_) return;
    tick_time_ = now;
    // A count rather than a flag: a nested tick with another time leaves the outer one still
    // marked as running.
    ++tick_depth_;
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        if (vs_selector* s = blocks_[i]->selector()) s->tick();
    --tick_depth_;
}

// ---- block references -----------------------------------------------------------------------------

uint32_t vs_container::stored_block_ref(const vs_block* b) const {
    if (!b) return 0;
    const uint16_t i = block_index(b);
    // Zero already means no block, so index 0 is stored as 0xFFFFFFFF while index 5 is stored as
    // 5. A 0xFFFF from block_index becomes the block count, for example 12 in a script of 12
    // blocks, a value no block's index has.
    return i == 0 ? 0xFFFFFFFFu : i == 0xFFFF ? block_count() : i;
}

vs_block* vs_container::block_from_stored_ref(uint32_t v) const {
    if (v == 0) return nullptr;
    // Reverses stored_block_ref: 0xFFFFFFFF is index 0 again, other values are the index itself.
    return block_at(v == 0xFFFFFFFFu ? 0 : v);
}

bool vs_container::io_block_ref(archive_stream& ar, uint64_t key, const char* key_name, vs_block*& b) const {
    uint32_t v = ar.is_writer() ? stored_block_ref(b) : 0;
    const bool read = io(ar, key, key_name, v);
    // Only reading assigns b, and a failed read leaves it null rather than at its earlier value.
    if (!ar.is_writer()) b = read ? block_from_stored_ref(v) : nullptr;
    return read;
}

void vs_container::save_block_ref(archive_stream& ar, uint64_t key, const char* key_name,
                                  const vs_block* b) const {
    vs_block* block = const_cast<vs_block*>(b); // written, not changed
    io_block_ref(ar, key, key_name, block);
}

// For reading streams: on a writer this would store the null reference, 0. Null comes back both
// for a stored 0 and for a failed read.
vs_block* vs_container::load_block_ref(archive_stream& ar, uint64_t key, const char* key_name) const {
    vs_block* b = nullptr;
    io_block_ref(ar, key, key_name, b);
    return b;
}
