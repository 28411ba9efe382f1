/*
 * Chooses covers for the harpy by scanning a position index and by walking the move links between
 * covers. The two scans, refind and best_near, read a slice of the cover manager's sorted keys and
 * then filter by real distance, type and shape. The link walks take each cover's outgoing links as
 * a range of one shared table, so ensure_sorted comes before that table is read. link_allowed is
 * the step rule shared by search_graph and reachable, and best_near calls reachable as its last
 * test. Apart from a search pool and stamp index kept per thread, no state outlives a call.
 */
#include "ai/monsters/harpy_perches.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/bucket_search.h"
#include "ai/monsters/harpy_brain.h"

namespace harpy_perches {
namespace {

float squared(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

bool within_radius(const cover_record& c, const vec3f& p) {
    const float r = c.radius_m();
    // Both sides stay squared, which spares the root. A point exactly on the edge counts as
    // inside: at radius 3 and distance 3 the test is 9 <= 9.
    return squared(c.position, p) <= r * r;
}

} // namespace

refind_result refind(cover_manager& covers, const refind_query& q) {
    refind_result r;
    if (q.current && q.current->id != q.exclude) {
        r.current = q.current;
        return r;
    }
    // The excluded cover is the one she could not go on from: it is no reference either.
    cover_record* current = nullptr;
    float best = 4.0f; // the taken cover's squared distance once there is one
    float current_facing = -2.0f;
    const uint16_t held_id = q.held ? q.held->id : no_index;

    // Within the ±2 m box the index key 0.5 x + 2 y + z moves by at most 7.
    const float key = cover_manager::position_key(q.position);
    // The lower bound first: it builds the index a load left stale.
    const uint32_t from = covers.index_lower_bound(key - 7.0f);
    const uint32_t n = covers.index_size();
    for (uint32_t i = from; i < n && covers.index_key_at(i) <= key + 7.0f; ++i) {
        cover_record* c = covers.index_cover_at(i);
        if (!c) continue;
        const vec3f& p = c->position;
        if (p.x < q.position.x - 2.0f || p.x > q.position.x + 2.0f || p.y < q.position.y - 2.0f ||
            p.y > q.position.y + 2.0f || p.z < q.position.z - 2.0f || p.z > q.position.z + 2.0f)
            continue;
        const float d = squared(p, q.position);
        if (d > 4.0f) continue;
        // The held cover is kept out of the scan and weighed once after it, because choosing it
        // must also set take_held.
        if (c->id == held_id || c->id == q.exclude) continue;
        const cover_type* t = covers.type_of(*c);
        if (!t || t->shape != q.shape) continue;
        const float f = dot(c->facing(), q.facing);
        // Perches a hand apart are told by where she looks, not by millimetres.
        if (current && d >= best - 0.01f) {
            if (f < current_facing) continue;
            if (f > 0.99f) {
                current = c, best = d, current_facing = f;
                break;
            }
        }
        current = c, best = d, current_facing = f;
    }
    if (!current) {
        // Alone near her, the cover she holds is the one she is at (after a load, which keeps no
        // current cover, that is the common case).
        if (q.held && q.held->id != q.exclude && squared(q.held->position, q.position) <= 4.0f) {
            const cover_type* t = covers.type_of(*q.held);
            if (t && t->shape == q.shape) {
                r.current = q.held;
                r.take_held = true;
            }
        }
        return r;
    }
    r.current = current;
    // A chosen cover within 0.1 m (0.01 squared) is kept without looking at the held one. Beyond
    // that the held cover wins ties in both distance and facing, and as best never exceeds 4 it is
    // within 2 m too.
    if (q.held && q.held->id != q.exclude && best > 0.01f) {
        const float held_d = squared(q.held->position, q.position);
        const float held_f = dot(q.held->facing(), q.facing);
        if (held_d <= best && held_f >= current_facing) {
            r.current = q.held;
            r.take_held = true;
        }
    }
    return r;
}

bool link_allowed(const cover_manager& covers, const link_view& v, const cover_record& from,
                  const cover_record& to) {
    // This comes before the types are looked up, so without an enemy even a cover of unknown type
    // passes.
    if (!v.has_enemy) return true;
    const cover_type* a = covers.type_of(from);
    const cover_type* b = covers.type_of(to);
    harpy_brain_unit::link_ends e;
    e.near_known = a != nullptr, e.far_known = b != nullptr;
    e.near_type = a ? a->kind : 0, e.far_type = b ? b->kind : 0;
    // The radius is tested only for area covers. The leading null check also keeps an unknown type
    // from being read.
    e.npc_in_near = a && a->kind == area_kind && within_radius(from, v.self);
    e.enemy_in_far = b && b->kind == area_kind && within_radius(to, v.enemy);
    return harpy_brain_unit::link_passes(true, e);
}

graph_result search_graph(cover_manager& covers, const graph_query& q) {
    graph_result r;
    const uint32_t count = covers.count();
    if (q.start == no_index || q.start >= count) return r;
    // The ranges that move_links_from hands out are positions in this table, so the order has to
    // be settled before the reference and the ranges are used.
    covers.ensure_sorted();
    const u_vector<cover_link_record>& links = covers.move_links();

    thread_local std::unique_ptr<bucket_search<512>> pool;
    if (!pool) pool.reset(new bucket_search<512>());
    bucket_search<512>& open = *pool;
    thread_local stamped_index index;
    if (!index.size_for(count + 1)) return r;
    index.next_search();
    open.reset();
    const bool grouped = q.allow && q.forbid;

    harpy_brain_unit::search_goal goal;
    uint32_t after_found = 0;
    index.set(q.start, open.add(q.start, 0.0f, -1, -1));
    for (;;) {
        const int16_t n = open.first();
        if (n < 0) break;
        open.close(n);
        ++r.expansions;
        cover_record* k = covers.record(uint16_t(open[n].key));
        const float x = open[n].cost;
        const cover_type* kt = covers.type_of(*k);
        // Remembered before reach can change it, so the expansion that finds the first goal is not
        // counted among the 100 that may follow.
        const bool was_found = goal.found;
        if (kt && goal.reach(k->id == q.start, kt->kind, squared(k->position, q.target), x)) {
            r.perch = k;
            r.cost = x;
            if (goal.done) break;
        }
        if (was_found && ++after_found >= 100) break;

        // Worked out once for each expanded cover, since it holds for all of its outgoing links.
        const bool from_free = !q.entity || k->free_for(q.entity, q.now);
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(k->id, lo, hi);
        for (const cover_link_record* l = links.begin() + lo; l != links.begin() + hi; ++l) {
            if (!l->to.valid || l->cost >= 1000000u) continue;
            const int32_t to = int32_t(l->to.id);
            cover_record* t = uint32_t(to) < count ? covers.record(uint16_t(to)) : nullptr;
            if (!t) continue;
            if (grouped && !(k->group_filter(q.allow, q.forbid) && t->group_filter(q.allow, q.forbid)))
                continue;
            if (q.links && !link_allowed(covers, *q.links, *k, *t)) continue;
            float cost = x + 1.0f;
            // The surcharge falls on a link when either end is taken, and only once: such a step
            // costs 1001, so a detour of up to 1000 free links is still cheaper. The link is not
            // barred, which leaves a way through when there is no other.
            if (q.entity && (!from_free || !t->free_for(q.entity, q.now))) cost += 1000.0f;
            const int32_t via = int32_t(l - links.begin());
            relax(open, index, to, cost, n, via);
        }
    }
    return r;
}

bool reachable(cover_manager& covers, uint16_t start, uint16_t goal, const link_view* links) {
    const uint32_t count = covers.count();
    if (start >= count || goal >= count) return false;
    if (start == goal) return true;
    covers.ensure_sorted();
    const u_vector<cover_link_record>& all = covers.move_links();
    std::vector<uint8_t> seen(count, 0);
    std::vector<uint16_t> open;
    open.push_back(start);
    seen[start] = 1;
    // Taking from the back makes this a depth-first walk. It answers only yes or no, so the order
    // does not matter and no costs are kept.
    while (!open.empty()) {
        const uint16_t k = open.back();
        open.pop_back();
        cover_record* from = covers.record(k);
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(k, lo, hi);
        for (const cover_link_record* l = all.begin() + lo; l != all.begin() + hi; ++l) {
            if (!l->to.valid || l->cost >= 1000000u || l->to.id >= count || seen[l->to.id]) continue;
            cover_record* to = covers.record(uint16_t(l->to.id));
            if (!to || (links && !link_allowed(covers, *links, *from, *to))) continue;
            if (to->id == goal) return true;
            // Marked when pushed, not when popped, so a cover with several incoming links enters
            // the list once and loops end.
            seen[to->id] = 1;
            open.push_back(to->id);
        }
    }
    return false;
}

cover_record* best_near(cover_manager& covers, const near_query& q) {
    const float r2 = q.radius * q.radius;
    // The index key 0.5 x + 2 y + z moves by at most 3.5 radii inside the radius's box.
    const float key = cover_manager::position_key(q.point);
    const uint32_t from = covers.index_lower_bound(key - 3.5f * q.radius);
    const uint32_t n = covers.index_size();
    cover_record* best = nullptr;
    float best_score = -FLT_MAX;
    for (uint32_t i = from; i < n && covers.index_key_at(i) <= key + 3.5f * q.radius; ++i) {
        cover_record* c = covers.index_cover_at(i);
        if (!c) continue;
        const float d2 = squared(c->position, q.point);
        if (d2 > r2) continue;
        const cover_type* t = covers.type_of(*c);
        if (!t || t->kind != perch_kind || t->shape != q.shape) continue;
        float score = near_score - std::sqrt(d2) / q.weight;
        // With a positive weight this rules the two perches out altogether: the best possible
        // score, 1 - 2 = -1, is already under the -0.5 floor. At the default weight a fresh perch
        // 5 m away scores 0.5.
        if (c->id == q.current || c->id == q.previous) score -= near_last_weight;
        // On equal scores the cover met first in the index stays.
        if (score < near_min_score || score <= best_score) continue;
        if (q.entity && !c->free_for(q.entity, q.now)) continue;
        // Last because it may walk the whole link graph; the cheaper tests before it leave only
        // covers that would become the new best.
        if (!reachable(covers, q.start, c->id, q.links)) continue;
        best = c, best_score = score;
    }
    return best;
}

cover_record* random_walk(cover_manager& covers, cover_record* start, const cover_record* reached,
                          uint32_t steps, uint32_t (*draw)()) {
    if (!start) return nullptr;
    const uint32_t count = covers.count();
    covers.ensure_sorted();
    const u_vector<cover_link_record>& links = covers.move_links();
    cover_record* walk = start;
    for (uint32_t i = 0; i < steps; ++i) {
        cover_record* candidate = nullptr;
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(walk->id, lo, hi);
        for (const cover_link_record* l = links.begin() + lo; l != links.begin() + hi; ++l) {
            if (!l->to.valid || l->to.id >= count) continue;
            cover_record* to = covers.record(uint16_t(l->to.id));
            const cover_type* t = to ? covers.type_of(*to) : nullptr;
            if (!t || to == walk || t->kind != perch_kind) continue;
            const float u = float(draw()) * (1.0f / 32767.0f);
            // Draws of 0.80, 0.30 and 0.50 pick the second perch: the first is taken for want of
            // another, 0.30 replaces it, and 0.50 changes nothing. A draw under 0.12 is also under
            // 0.43, so the perch that ends the scan is the one kept.
            if (!candidate || u < 0.43f) candidate = to;
            if (u < 0.12f) break;
        }
        // Tested before the hop is made, so the walk ends on the cover it stood on, not on the
        // start or reached cover it would have entered.
        if (!candidate || candidate == start || candidate == reached) break;
        walk = candidate;
    }
    return walk;
}

} // namespace harpy_perches
