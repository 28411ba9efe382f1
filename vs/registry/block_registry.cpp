/*
 * Keeps the script block factories in one table sorted by class id, with a hash index beside it
 * for quick lookup. Both registration paths derive the id from the internal name and meet in
 * insert, which refuses a duplicate id and rebuilds the index after each new entry. Lookups go
 * through the index, or through a binary search of the table when the index is empty.
 */
#include "vs/registry/block_registry.h"

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "vs/registry/block_table.h"

block_registry& block_registry::instance() {
    // Left to the process's end: factories may be looked up by statics being destroyed.
    static block_registry* r = new block_registry;
    return *r;
}

namespace {
// The first position whose id is not below id, compared unsigned.
uint32_t lower_bound(const u_vector<block_registry::entry>& v, int32_t id) {
    uint32_t lo = 0, hi = v.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (uint32_t(v[mid].class_id) < uint32_t(id))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Multiplicative hash: the low 32 bits of the product are kept and their top bits pick the slot,
// so a shift of 28 gives slots 0 to 15.
uint32_t index_slot(int32_t id, uint32_t shift) {
    return uint32_t((uint64_t(uint32_t(id)) * 0x9E3779B1u & 0xFFFFFFFFu) >> shift);
}
} // namespace

block_registry::insert_result block_registry::insert(int32_t class_id, block_factory* f) {
    const uint32_t at = lower_bound(entries_, class_id);
    if (at < entries_.size() && entries_[at].class_id == class_id) return {&entries_[at], false};
    entry* e = entries_.insert(at, entry{class_id, f});
    if (e) {
        // An insertion in the middle moves later entries up, so the positions the index holds are
        // stale until it is rebuilt.
        rebuild_index();
        e = &entries_[at];
    }
    return {e, e != nullptr};
}

void block_registry::rebuild_index() {
    // At most half full: a power of two of at least twice the entries.
    uint32_t bits = 4;
    // 8 entries still fit 16 slots; a ninth makes it 32. The free slots are what ends the probe
    // loop in find.
    while ((1u << bits) < entries_.size() * 2u)
        ++bits;
    index_.clear();
    index_shift_ = 32;
    if (!index_.resize(1u << bits)) {
        // Without memory for the index the registration still stands, as find then searches the
        // sorted table.
        index_.free();
        return;
    }
    for (uint32_t& slot : index_)
        slot = 0;
    index_shift_ = 32 - bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        uint32_t slot = index_slot(entries_[i].class_id, index_shift_);
        while (index_[slot] != 0)
            slot = (slot + 1) & mask;
        // Positions are stored plus one, because 0 marks a free slot.
        index_[slot] = i + 1;
    }
}

// Takes ownership of the factory: it is deleted when the id is already taken or the insertion
// fails.
bool block_registry::register_class(const char* internal_name, const char* editor_path, block_factory* f) {
    if (!f) {
        log_printf("! script blocks: no memory for '%s'", internal_name);
        return false;
    }
    f->class_id = int32_t(make_clsid(internal_name));
    f->internal_name = str_shared(internal_name, block_name_tag);
    f->editor_path = editor_path ? str_shared(editor_path) : str_shared();
    if (insert(f->class_id, f).inserted) return true;
    delete f;
    return false;
}

block_factory* block_registry::find(int32_t class_id) const {
    if (!index_.empty()) {
        const uint32_t mask = index_.size() - 1;
        for (uint32_t slot = index_slot(class_id, index_shift_);; slot = (slot + 1) & mask) {
            const uint32_t at = index_[slot];
            if (at == 0) return nullptr;
            if (entries_[at - 1].class_id == class_id) return entries_[at - 1].factory;
        }
    }
    const uint32_t at = lower_bound(entries_, class_id);
    return at < entries_.size() && entries_[at].class_id == class_id ? entries_[at].factory : nullptr;
}

void block_registry::destroy_all() {
    for (entry& e : entries_) {
        block_factory* f = e.factory;
        // Cleared before the delete, so a lookup made while the factory is destroyed gets null for
        // this class.
        e.factory = nullptr;
        delete f;
    }
    entries_.clear();
    entries_.free();
    index_.free();
    index_shift_ = 32;
}

str_shared block_class_name(int32_t class_id) {
    if (class_id == 0 || class_id == -1) return {};
    return str_shared::adopt(
        memory::shared::string::instance()->find_crc(uint32_t(class_id), block_name_tag));
}

bool block_registry::register_row(const char* internal_name, const char* editor_path,
                                  block_registrar_fn registrar) {
    const int32_t id = int32_t(make_clsid(internal_name));
    block_factory* f = registrar(id, editor_path ? str_shared(editor_path) : str_shared());
    if (!f) {
        log_printf("! script blocks: no memory for '%s'", internal_name);
        return false;
    }
    f->internal_name = str_shared(internal_name, block_name_tag);
    if (insert(id, f).inserted) return true;
    delete f;
    return false;
}

void register_script_blocks() {
    register_block_families(block_registry::instance());
}
