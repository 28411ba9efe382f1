#include "ai/covers/cover_table.h"

#include "core/refs/object_links.h"

namespace {

std::atomic<cover_record*> table{nullptr};
std::atomic<uint32_t> table_count{0};

// No state of its own: every call asks the table the level installed.
class table_links final : public cover_link_services {
  public:
    weak_link* cover_cell(uint16_t id, uint16_t* record_id) override {
        cover_record* r = cover_table_find(id);
        if (!r) return nullptr;
        if (record_id) *record_id = r->id;
        return r->get_weak_link();
    }
};
table_links links;

// Cover links resolve through the table from the first level on.
[[maybe_unused]] const bool links_served = (object_links_set_cover_services(&links), true);

} // namespace

void cover_table_set(cover_record* records, uint32_t count) {
    if (cover_record* old = table.load(std::memory_order_acquire)) {
        const uint32_t n = table_count.load(std::memory_order_acquire);
        // Links to the old records read empty from here on, whatever becomes of their memory.
        for (uint32_t i = 0; i < n; ++i)
            weak_link::detach(old[i].link, old[i].link_owner);
    }
    table_count.store(0, std::memory_order_release);
    table.store(records, std::memory_order_release);
    table_count.store(records ? count : 0, std::memory_order_release);
}

cover_record* cover_table_find(uint16_t id) {
    const uint32_t n = table_count.load(std::memory_order_acquire);
    cover_record* t = table.load(std::memory_order_acquire);
    return t && id < n ? &t[id] : nullptr;
}

cover_record* cover_table_record_of(const weak_ref& link) {
    weak_link** f = link.target();
    const uint32_t n = table_count.load(std::memory_order_acquire);
    cover_record* t = table.load(std::memory_order_acquire);
    if (!f || !t || n == 0) return nullptr;
    // Compared as addresses: a link to anything else lies outside the records.
    const uintptr_t at = reinterpret_cast<uintptr_t>(cover_record::from_link_field(f));
    const uintptr_t first = reinterpret_cast<uintptr_t>(t), end = reinterpret_cast<uintptr_t>(t + n);
    if (at < first || at >= end || (at - first) % sizeof(cover_record) != 0) return nullptr;
    return reinterpret_cast<cover_record*>(at);
}

void cover_link_bind(ucover_link& link, cover_record* record) {
    link.id = record ? record->id : link_no_id;
    link.link.assign(record ? record->get_weak_link() : nullptr);
    link.valid = link.id != link_no_id;
}
