/*
 * Divides a vertex and an index buffer of fixed size into consecutive ranges, one per group. A
 * group is allocated over the whole free tail, cut down by its user, appended to claim its range,
 * and then filled through the storage's locks. Releasing a placed group only counts it as dead;
 * the next allocation closes the gaps and moves later groups down. Offsets may therefore change at
 * any allocation and must be read from the group afresh, not cached.
 */
#include "urender/models/geometry_group.h"

#include <cstring>
#include <new>

#include "core/log/log.h"

// Runs in place of a plain delete: a placed group is still pointed to by its owner's list, so it
// has to stay in memory until compaction unlinks it.
void geometry_group::dispose(int) {
    if (owner && placed) {
        owner->release_group(this);
        return;
    }
    delete this;
}

shared_geometry::shared_geometry(geometry_storage* storage, uint32_t max_vertices, uint32_t max_indices)
    : storage_(storage), max_vertices_(max_vertices), max_indices_(max_indices) {}

shared_geometry::~shared_geometry() {
    level_references.clear();
    // Live groups outlive nothing here: they are detached and freed by their last holder.
    for (geometry_group* g : groups_) {
        // A holder that lets go later then deletes the group directly and does not reach for the
        // destroyed owner.
        g->placed = false;
        // These have lost their last holder already, so nobody else would free them.
        if (g->ref_count() < 1) delete g;
    }
    groups_.free();
}

// The list is ordered by offset, so the last group's end is the end of use. Dead groups still
// listed count as used.
uint32_t shared_geometry::used_vertices() const {
    if (groups_.empty()) return 0;
    const geometry_group* g = groups_[groups_.size() - 1];
    return g->vertex_offset + g->vertex_count;
}

uint32_t shared_geometry::used_indices() const {
    if (groups_.empty()) return 0;
    const geometry_group* g = groups_[groups_.size() - 1];
    return g->index_offset + g->index_run();
}

// The group is not listed yet. Two allocations without an append between them start at the same
// offsets, and once the first is appended with a non-empty range the second is refused.
ref_ptr<geometry_group> shared_geometry::alloc_group(const str_shared& name) {
    if (dead_) compact();
    geometry_group* g = new (std::nothrow) geometry_group;
    if (!g) return ref_ptr<geometry_group>();
    const uint32_t u = used_vertices(), w = used_indices();
    g->name = name;
    g->owner = this;
    g->vertex_offset = u;
    g->vertex_count = max_vertices_ - u;
    g->index_offset = w;
    // Rounded down to whole triangles: 91 free indices give 30, with one index left over.
    g->triangle_count = (max_indices_ - w) / 3;
    return ref_ptr<geometry_group>(g);
}

bool shared_geometry::append(geometry_group* g) {
    if (!g || g->placed || g->owner != this) return false;
    // The group must still start exactly at the end of use; a compaction or another append since
    // its allocation breaks that. The sums are 64-bit because 4294967290 + 10 would wrap to 4 in
    // 32 bits and pass.
    if (g->vertex_offset != used_vertices() || g->index_offset != used_indices() ||
        uint64_t(g->vertex_offset) + g->vertex_count > max_vertices_ ||
        uint64_t(g->index_offset) + g->index_run() > max_indices_) {
        log_printf("! [render] geometry '%s' does not fit the shared buffers",
                   g->name.c_str() ? g->name.c_str() : "");
        return false;
    }
    // The list holds a bare pointer and no reference. Placed is set only once the group is listed,
    // so a group that failed to get in is simply deleted on release.
    if (!groups_.push_back(g)) return false;
    g->placed = true;
    return true;
}

// Searched from the end, so of several groups with one name the latest appended wins. Dead ones
// are passed over.
ref_ptr<geometry_group> shared_geometry::find_group(const str_shared& name) const {
    for (uint32_t i = groups_.size(); i-- > 0;)
        if (groups_[i]->name == name && groups_[i]->ref_count() > 0)
            return ref_ptr<geometry_group>(groups_[i]);
    return ref_ptr<geometry_group>();
}

// Offsets and counts are in vertices, while the unlock takes bytes. Data must hold the group's
// full vertex_count.
bool shared_geometry::write_vertices(const geometry_group& g, const void* data) {
    if (uint64_t(g.vertex_offset) + g.vertex_count > max_vertices_ || !storage_) return false;
    uint8_t* p = storage_->lock_vertices();
    if (!p) return false;
    std::memcpy(p + size_t(g.vertex_offset) * vertex_bytes, data, size_t(g.vertex_count) * vertex_bytes);
    storage_->unlock_vertices(g.vertex_offset * vertex_bytes, g.vertex_count * vertex_bytes);
    return true;
}

bool shared_geometry::write_indices(const geometry_group& g, const void* data) {
    if (uint64_t(g.index_offset) + g.index_run() > max_indices_ || !storage_) return false;
    uint8_t* p = storage_->lock_indices();
    if (!p) return false;
    std::memcpy(p + size_t(g.index_offset) * 2, data, size_t(g.index_run()) * 2);
    storage_->unlock_indices(g.index_offset * 2, g.index_run() * 2);
    return true;
}

// This group never enters the ordered list, so compaction moves it only if it is also in
// level_references.
ref_ptr<geometry_group> shared_geometry::new_level_reference() {
    geometry_group* g = new (std::nothrow) geometry_group;
    if (g) g->owner = this;
    return ref_ptr<geometry_group>(g);
}

void shared_geometry::release_group(geometry_group* g) {
    if (g->placed) {
        ++dead_;
        return;
    }
    delete g;
}

// Unlinks the dead groups, then slides the data behind each gap down and lowers the offsets to
// match.
void shared_geometry::compact() {
    uint64_t mark = storage_ ? storage_->now_ms() : 0;
    u_vector<geometry_group*> dead; // highest offset first
    // Walking backwards keeps the indices still to be visited valid across erase.
    for (uint32_t i = groups_.size(); i-- > 0;) {
        geometry_group* g = groups_[i];
        if (g->ref_count() >= 1) continue;
        groups_.erase(i);
        if (i == groups_.size()) {
            // The last range: nothing after it moves.
            delete g;
        } else if (!dead.push_back(g)) {
            delete g; // without memory its range is lost until the buffers go
        }
    }
    if (dead.empty()) {
        dead_ = 0;
        return;
    }
    const uint32_t level_v = level_block_ ? level_block_->vertex_offset : 0;
    const uint32_t level_i = level_block_ ? level_block_->index_offset : 0;
    uint8_t* vb = storage_ ? storage_->lock_vertices() : nullptr;
    uint8_t* ib = storage_ ? storage_->lock_indices() : nullptr;
    // Highest gap first, since closing a gap moves only what lies after it and leaves the lower
    // dead offsets true. With dead ranges at 100 (50 long) and 180 (20 long), a group at 200 goes
    // to 180, then to 130.
    for (geometry_group* d : dead) {
        // The first live group at or after the dead one's range.
        uint32_t lo = 0, hi = groups_.size();
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (groups_[mid]->vertex_offset < d->vertex_offset)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < groups_.size()) {
            // Read anew for each gap, because the previous one has already lowered the end.
            const uint32_t v_end = used_vertices(), i_end = used_indices();
            geometry_group* l = groups_[lo];
            if (vb)
                std::memmove(vb + size_t(d->vertex_offset) * vertex_bytes,
                             vb + size_t(l->vertex_offset) * vertex_bytes,
                             size_t(v_end - l->vertex_offset) * vertex_bytes);
            if (ib)
                std::memmove(ib + size_t(d->index_offset) * 2, ib + size_t(l->index_offset) * 2,
                             size_t(i_end - l->index_offset) * 2);
            // Done after the copies, which still need the old offsets as their source.
            for (uint32_t k = lo; k < groups_.size(); ++k) {
                groups_[k]->vertex_offset -= d->vertex_count;
                groups_[k]->index_offset -= d->index_run();
            }
        }
        delete d;
        if (storage_) {
            const uint64_t now = storage_->now_ms();
            if (now - mark >= 15) {
                storage_->pause();
                // Taken again after the pause, so the time spent waiting does not count towards
                // the next 15 ms.
                mark = storage_->now_ms();
            }
        }
    }
    dead.free();
    dead_ = 0;
    if (storage_) {
        if (vb) storage_->unlock_vertices(0, 0);
        if (ib) storage_->unlock_indices(0, 0);
    }
    if (level_block_ && (level_block_->vertex_offset != level_v || level_block_->index_offset != level_i)) {
        // Compaction only lowers offsets, so these differences cannot wrap. If the block went from
        // 500 to 450, a reference at 620 becomes 570 and keeps its distance from the block.
        const uint32_t dv = level_v - level_block_->vertex_offset, di = level_i - level_block_->index_offset;
        for (const ref_ptr<geometry_group>& r : level_references)
            if (r) {
                r->vertex_offset -= dv;
                r->index_offset -= di;
            }
    }
}
