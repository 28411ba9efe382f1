/*
 * Runs one search body over two kinds of open list, so find_path and find_path_on_heap share the
 * same filters and costs. Each round takes the first open node, closes it and passes the far ends
 * of its usable links to relax with their accumulated cost. Once the goal comes out, the parent
 * chain is walked back to collect the links. The open lists and the cover-to-node index live on
 * per thread between calls, so each search resets them before adding its start.
 */
#include "ai/covers/cover_graph.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/bucket_search.h"

namespace {

float distance_sq(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

template <class Open>
bool search(Open& open, cover_manager& covers, const cover_path_query& q,
            u_vector<const cover_link_record*>& out) {
    const uint32_t count = covers.count();
    if (q.from < 0 || q.to < 0 || uint32_t(q.from) >= count || uint32_t(q.to) >= count) return false;
    covers.ensure_sorted();
    const u_vector<cover_link_record>& links = covers.move_links();

    thread_local stamped_index index;
    if (!index.size_for(count + 1)) return false;
    index.next_search();
    open.reset();
    const bool grouped = q.allow && q.forbid;

    index.set(q.from, open.add(q.from, 0.0f, -1, -1));
    for (;;) {
        const int16_t n = open.first();
        if (n < 0) return false;
        if (open[n].key == q.to) {
            out.clear();
            // The start has no parent and adds no link. A chain 3 to 5 to 9 yields the link 5-9,
            // then 3-5. The pointers lead into the manager's own link table, so they last only as
            // long as it stays unchanged.
            for (int16_t at = n; open[at].parent >= 0; at = open[at].parent)
                if (!out.push_back(&links[uint32_t(open[at].via)])) {
                    out.clear();
                    return false;
                }
            return true;
        }
        open.close(n);
        const cover_record* f = covers.record(uint16_t(open[n].key));
        const cover_record* parent =
            open[n].parent >= 0 ? covers.record(uint16_t(open[open[n].parent].key)) : nullptr;
        // Asked once per node, not per link; without an entity every cover counts as free.
        const bool from_free = !q.entity || f->free_for(q.entity, q.now);
        // The nearer end's distance to the point: the root of the smaller square is the smaller
        // root, to the bit, so one root an edge and the node's square once.
        const float from_sq = distance_sq(q.point, f->position);
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(uint16_t(open[n].key), lo, hi);
        for (const cover_link_record* l = links.begin() + lo; l != links.begin() + hi; ++l) {
            if (!(l->lnk_type & q.link_mask)) continue;
            if (!l->to.valid) continue;
            const int32_t to = int32_t(l->to.id);
            // A cover already closed takes no new way: its filters and costs need not be asked.
            if (const int16_t known = index.find(to); known >= 0 && !open[known].open) continue;
            const cover_record* t = uint32_t(to) < count ? covers.record(uint16_t(to)) : nullptr;
            if (!t) continue;
            if (q.requires_move_action && l->move_action.empty() && l->move_action_add.empty()) continue;
            // Tested on the link's own cost, so a cost callback cannot bring such a link back.
            if (l->cost >= cover_graph::unusable_cost) continue;
            if (grouped && !(f->group_filter(q.allow, q.forbid) && t->group_filter(q.allow, q.forbid)))
                continue;
            // With neither user nor function set all links pass; with user set but no function,
            // none does.
            if ((q.filter.user || q.filter.allows) &&
                (!q.filter.allows || !q.filter.allows(q.filter.user, *f, *t)))
                continue;
            float k = float(l->cost);
            if (q.cost.cost) {
                k = q.cost.cost(q.cost.user, *f, *t, parent, l->cost);
                if (k < 0.0f) continue;
            }
            // A link of cost 5 whose nearer end is 30 m from the point adds 5.3; with an occupied
            // end it adds 1005 and the distance plays no part.
            float cost = open[n].cost + k;
            if (q.entity && (!from_free || !t->free_for(q.entity, q.now)))
                cost += 1000.0f;
            else
                cost += 0.01f * std::sqrt(std::min(from_sq, distance_sq(q.point, t->position)));
            // The link is remembered by its index in the table, which the walk back from the goal
            // turns into a pointer.
            const int32_t via = int32_t(l - links.begin());
            relax(open, index, to, cost, n, via);
        }
    }
}

} // namespace

bool cover_graph::find_path(cover_manager& covers, const cover_path_query& q,
                            u_vector<const cover_link_record*>& out) {
    // Kept per thread on the heap: a thread's static TLS comes out of its stack.
    thread_local std::unique_ptr<bucket_search<pool_size>> open;
    // Allocated on a thread's first search and reused by its later ones.
    if (!open) open.reset(new bucket_search<pool_size>());
    return search(*open, covers, q, out);
}

bool cover_graph::find_path_on_heap(cover_manager& covers, const cover_path_query& q,
                                    u_vector<const cover_link_record*>& out) {
    thread_local std::unique_ptr<heap_search<pool_size>> open;
    if (!open) open.reset(new heap_search<pool_size>());
    return search(*open, covers, q, out);
}
