#include "vs/u_vs_core/vs_block.h"

#include "core/delayed/delayed_call_queue.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"

namespace {

vs_owner_lookup g_owner_lookup = nullptr;

block_ref_record describe(const vs_block* block) {
    block_ref_record r;
    const vs_container* c = block ? block->owner_container() : nullptr;
    if (!c) return r;
    if (c->owner()) r.entity = c->owner()->vs_owner_id();
    r.name = c->name;
    r.idx = c->owner_index();
    r.block = c->block_index(block);
    return r;
}

vs_block* resolve(const block_ref_record& r, bool quiet) {
    vs_container* c = find_vs_container(r.entity, r.name, r.idx, quiet);
    return c ? c->block_at(r.block) : nullptr;
}

// Saved block-bound delegates go through here.
struct block_source : callback_block_source {
    block_ref_record describe_block(const void* block) override {
        return describe(static_cast<const vs_block*>(block));
    }
    void* resolve_block(const block_ref_record& r) override { return resolve(r, false); }
};
block_source g_block_source;

struct install_block_source {
    install_block_source() { callback_ref::set_block_source(&g_block_source); }
} g_install_block_source;

} // namespace

void vs_set_owner_lookup(vs_owner_lookup lookup) {
    g_owner_lookup = lookup;
}
vs_owner* vs_find_owner(uint16_t entity_id) {
    return g_owner_lookup ? g_owner_lookup(entity_id) : nullptr;
}

vs_block::~vs_block() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
}

vs_container::~vs_container() {
    for (vs_block* b : blocks_)
        delete b;
    blocks_.free();
}

bool vs_container::add_block(vs_block* b) {
    if (!b || !blocks_.push_back(b)) return false;
    b->container_ = this;
    return true;
}

uint16_t vs_container::block_index(const vs_block* b) const {
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i] == b) return uint16_t(i);
    return 0xFFFF;
}

uint16_t vs_container::owner_index() const {
    if (!owner_) return 0xFFFF;
    const uint32_t n = owner_->vs_container_count();
    for (uint32_t i = 0; i < n && i < 0xFFFF; ++i)
        if (owner_->vs_container_at(i) == this) return uint16_t(i);
    return 0xFFFF;
}

vs_container* find_vs_container(uint16_t entity_id, const str_shared& name, uint16_t idx, bool quiet) {
    const char* text = name.c_str() ? name.c_str() : "";
    vs_owner* owner = vs_find_owner(entity_id);
    if (!owner) {
        if (!quiet) log_printf("! invalid entity in deserialize_vs_block: %u (%s)", entity_id, text);
        return nullptr;
    }
    vs_container* c = idx < owner->vs_container_count() ? owner->vs_container_at(idx) : nullptr;
    if (!c && !quiet) log_printf("! invalid VS index for entity: %u (%s), index %u", entity_id, text, idx);
    return c;
}

void save_block_ref(archive_stream& ar, uint64_t key, const vs_block* block) {
    callback_ref::write_block_ref(ar, key, describe(block));
}

vs_block* load_block_ref(archive_stream& ar, uint64_t key, bool quiet) {
    block_ref_record r;
    if (!callback_ref::read_block_ref(ar, key, r)) return nullptr;
    return resolve(r, quiet);
}
