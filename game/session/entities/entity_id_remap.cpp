/*
 * Keeps the id pairs in one sorted array so that lookups can use binary search. Pairs may also be
 * appended out of order, but then the lookups and sorted inserts are not valid until merge_into
 * has sorted them into the target table.
 */
#include "game/session/entities/entity_id_remap.h"

uint32_t entity_id_remap::find(uint16_t stored) const {
    return uint32_t(pairs_.lower_bound(stored) - pairs_.begin());
}

uint16_t entity_id_remap::live_id(uint16_t stored) const {
    const entity_id_pair* p = pairs_.find_sorted(stored);
    return p != pairs_.end() ? p->live : uint16_t(0xFFFF);
}

entity_id_remap::insert_result entity_id_remap::insert_sorted(entity_id_pair p) {
    const auto r = pairs_.insert_sorted(p);
    if (!r.entry) return {size(), false};
    return {uint32_t(r.entry - pairs_.begin()), r.inserted};
}

bool entity_id_remap::insert_at(uint32_t index, entity_id_pair p) {
    if (index > size()) return false;
    return pairs_.insert(index, p) != nullptr;
}

bool entity_id_remap::merge_into(entity_id_remap& other) {
    const uint32_t n = size();
    // Shell sort over the gaps 1, 4, 13, 40, ... starting above a ninth of the count: no memory
    // besides the table's own, and near-sorted tables (the usual case) pass quickly.
    uint32_t gap = 1;
    // For 100 pairs the limit is 11, so the gaps run 13, 4, 1; below nine pairs this is a plain
    // insertion sort.
    while (n >= 9 && gap <= n / 9)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i) {
            const entity_id_pair v = pairs_[i];
            uint32_t j = i;
            for (; j >= gap && pairs_[j - gap].key > v.key; j -= gap)
                pairs_[j] = pairs_[j - gap];
            pairs_[j] = v;
        }
    uint32_t kept = 0;
    // Equal keys are adjacent after the sort, so comparing with the last kept pair is enough: keys
    // 3, 5, 5, 9 leave three pairs.
    for (uint32_t i = 0; i < n; ++i)
        if (kept == 0 || pairs_[i].key != pairs_[kept - 1].key) pairs_[kept++] = pairs_[i];
    pairs_.resize(kept);
    if (other.empty()) {
        pairs_.swap(other.pairs_);
        return true;
    }
    u_vector<entity_id_pair> merged;
    // Reserving the full sum in 64 bits up front means the pushes below need no growth. On failure
    // other is unchanged, but this table's pairs are dropped.
    if (!merged.reserve(uint64_t(kept) + other.size())) {
        pairs_.clear();
        return false;
    }
    uint32_t a = 0, b = 0;
    while (a < kept || b < other.size()) {
        // On a tie other's pair is skipped: {2→7, 5→8} merged into {5→1, 9→3} gives {2→7, 5→8,
        // 9→3}.
        if (b == other.size() || (a < kept && pairs_[a].key <= other.pairs_[b].key)) {
            if (b < other.size() && other.pairs_[b].key == pairs_[a].key) ++b;
            merged.push_back(pairs_[a++]);
        } else {
            merged.push_back(other.pairs_[b++]);
        }
    }
    // After the swap merged holds other's old storage, which is what gets freed.
    merged.swap(other.pairs_);
    merged.free();
    pairs_.clear();
    return true;
}
