/*
 * Stores private copies of entity images in a table sorted by id. The table owns the copies
 * through raw pointers: add allocates them and hands them over with the entry, and clear frees
 * them. Pointers from find last only until the table next changes.
 */
#include "game/level/patch_base.h"

#include <cstring>

#include "core/memory/global_heap.h"

namespace {

uint8_t* copy_image(const uint8_t* bytes, uint32_t size) {
    // A restarted archive holds its flags byte alone: nothing to restore from it.
    if (!bytes || size < 2) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(mem_alloc_aligned(size, 1, "patchdata"));
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

} // namespace

const patch_entry* patch_base::find(uint32_t id) const {
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries_.size() && entries_[lo].id == id ? &entries_[lo] : nullptr;
}

bool patch_base::add(uint32_t id, const uint8_t* dynamic_bytes, uint32_t dynamic_size,
                     const uint8_t* active_bytes, uint32_t active_size) {
    // Finds the first id not below the new one: for 25 among 10, 20, 30, pos goes to 2, then hi
    // drops to 2, so it lands before 30.
    uint32_t pos = 0, hi = entries_.size();
    while (pos < hi) {
        const uint32_t mid = (pos + hi) / 2;
        if (entries_[mid].id < id)
            pos = mid + 1;
        else
            hi = mid;
    }
    // Tested before copying, so a repeated id allocates nothing.
    if (pos < entries_.size() && entries_[pos].id == id) return false;
    patch_entry e;
    e.id = id;
    e.dynamic_bytes = copy_image(dynamic_bytes, dynamic_size);
    e.dynamic_size = e.dynamic_bytes ? dynamic_size : 0;
    e.active_bytes = copy_image(active_bytes, active_size);
    e.active_size = e.active_bytes ? active_size : 0;
    // A null copy counts as a failure only when there were at least 2 bytes to copy; an absent or
    // short image is accepted with size 0.
    const bool copies_ok = (e.dynamic_bytes || !dynamic_bytes || dynamic_size < 2) &&
                           (e.active_bytes || !active_bytes || active_size < 2);
    if (!copies_ok || !entries_.insert(pos, e)) {
        mem_free(e.dynamic_bytes);
        mem_free(e.active_bytes);
        return false;
    }
    return true;
}

void patch_base::clear() {
    // The entries have no destructor, so their buffers must go before the array does.
    for (const patch_entry& e : entries_) {
        mem_free(e.dynamic_bytes);
        mem_free(e.active_bytes);
    }
    entries_.free();
}
