/*
 * Scores the covers a wall crawler may go to and walks the sorted move links outward from her
 * cover to find the best of them. The search pops the cheapest open cover, asks the rule for its
 * score, and uses that score both to keep the best cover and to price the links leaving it. The
 * rule must have been given its context first, because it reads the current, locked and previous
 * covers from there. Link ranges are read only after the manager has sorted them. Node pool and
 * key table are kept per thread and reused.
 */
#include "ai/covers/nosalis_cover_choice.h"

#include <cfloat>
#include <cmath>
#include <memory>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/bucket_search.h"
#include "core/compression/half.h"
#include "core/math/engine_random.h"

// A cover without a type reads 255, which equals none of the three kinds, so link collection
// passes it over and the ground test does not apply to it.
uint8_t cover_kind_of(const cover_manager& covers, const cover_record& c) {
    const cover_type* t = covers.type_of(c);
    return t ? t->kind : uint8_t(0xFF);
}

// Height plays no part. With b one metre along x from a and facing +z the value is 1 * 1 - 0 * 0 =
// 1; facing -z it is -1.
float cover_side_value(const cover_record& a, const cover_record& b) {
    const vec3f d = b.position - a.position;
    const vec3f f = b.facing();
    return d.x * f.z - d.z * f.x;
}

bool nosalis_wrong_way(const cover_record* previous, const cover_record& from, const cover_record& to,
                       uint8_t state, const vec3f& forward) {
    // Opposite signs mean the turn reverses: turns of 2 and -0.5 multiply to -1, a wrong way. The
    // small margin lets near-straight moves pass.
    if (previous) return cover_side_value(*previous, from) * cover_side_value(from, to) < -0.001f;
    const float side = cover_side_value(from, to);
    if (state == 2) return side < -0.001f;
    if (state == 3) return side > 0.001f;
    const vec3f d = to.position - from.position;
    return d.x * forward.x + d.y * forward.y + d.z * forward.z < 0.0f;
}

void nosalis_collect_links(cover_manager& covers, const cover_record& entry, const vec3f& centre,
                           float radius_sq, u_vector<uint16_t>& walls, uint32_t cap) {
    if (walls.size() >= cap) return;
    covers.ensure_sorted();
    const u_vector<cover_link_record>& links = covers.move_links();
    // Ceilings linked in a ring would be walked round for ever: each is expanded once.
    u_vector<uint16_t> ceilings, work;
    work.push_back(entry.id);
    // The list grows while it is walked, so it is indexed and its size read again each round.
    for (uint32_t w = 0; w < work.size() && walls.size() < cap; ++w) {
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(work[w], lo, hi);
        for (uint32_t i = lo; i < hi && walls.size() < cap; ++i) {
            const cover_record* to = links[i].to.valid ? covers.record(links[i].to.id) : nullptr;
            if (!to) continue;
            const vec3f d = to->position - centre;
            // This applies to ceilings too: one outside the radius is not followed, even if its
            // walls lie inside.
            if (d.x * d.x + d.y * d.y + d.z * d.z > radius_sq) continue;
            const uint8_t k = cover_kind_of(covers, *to);
            const auto listed = [&](const u_vector<uint16_t>& v) {
                for (uint16_t id : v)
                    if (id == to->id) return true;
                return false;
            };
            if (k == nosalis_cover_kind::wall) {
                if (!listed(walls)) walls.push_back(to->id);
            } else if (k == nosalis_cover_kind::ceiling && !listed(ceilings)) {
                ceilings.push_back(to->id);
                work.push_back(to->id);
            }
        }
    }
}

void nosalis_cover_strategy::set_choice(const nosalis_choice_context& c) {
    ctx_ = c;
    if (ctx_.covers) ctx_.covers->ensure_sorted();
}

// 450600550 gives -1, 2 and 1. The middle group also picks the scoring mode, since evaluate tests
// the sign of w2.
void nosalis_cover_strategy::set_packed_weights(uint32_t packed) {
    const float g[3] = {float(packed / 1000000u % 1000u), float(packed / 1000u % 1000u),
                        float(packed % 1000u)};
    w1 = g[0] * 0.02f - 10.0f;
    w2 = g[1] * 0.02f - 10.0f;
    w3 = g[2] * 0.02f - 10.0f;
}

namespace {

// A ground cover is worth going to only when she can climb off it again.
bool leads_up(const cover_manager& covers, const cover_record& c) {
    uint32_t lo = 0, hi = 0;
    covers.move_links_from(c.id, lo, hi);
    const u_vector<cover_link_record>& links = covers.move_links();
    for (uint32_t i = lo; i < hi; ++i) {
        const cover_record* to = links[i].to.valid ? covers.record(links[i].to.id) : nullptr;
        if (!to) continue;
        const uint8_t k = cover_kind_of(covers, *to);
        if (k == nosalis_cover_kind::wall || k == nosalis_cover_kind::ceiling) return true;
    }
    return false;
}

} // namespace

bool nosalis_cover_strategy::evaluate(const cover_record& c, const vec3f& direction, float distance,
                                      float& score, bool& stop) {
    (void)stop;
    // The sign of w2 chooses what is measured: from zero up, the caller's direction and distance;
    // below zero, the way from her own position in the context.
    const bool by_direction = w2 >= 0.0f;
    if (by_direction && (distance < min_ || (max_ > 0.0f && distance >= max_))) return false;
    if (int32_t(c.id) == ctx_.current) return false;
    if (ctx_.accepts && !ctx_.accepts(ctx_.user, c, ctx_.current >= 0)) return false;
    if (ctx_.covers && cover_kind_of(*ctx_.covers, c) == nosalis_cover_kind::ground &&
        !leads_up(*ctx_.covers, c))
        return false;
    float s = float(engine_random_step(random_state)) / 32767.0f * w3;
    const vec3f facing = c.facing();
    if (!by_direction) {
        const vec3f d = c.position - ctx_.position;
        const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        if (d2 < min_ * min_ || (max_ > 0.0f && d2 > max_ * max_)) return false;
        // Falls from w1 at the inner edge to 0 at the outer, in squared distance: with a band of 2
        // to 10 and d2 = 52 it adds 48 / 96, half of w1.
        if (max_ > 0.1f)
            s += (max_ * max_ - d2) * w1 / (max_ * max_ - min_ * min_);
        else
            s -= d2 * w1;
        // w2 is negative here, so a cover facing along the way from her gains, and more so the
        // farther it is, as d is not normalised.
        s -= (facing.x * d.x + facing.y * d.y + facing.z * d.z) * w2;
        if (d2 < 1.0f) s += 100.0f;
    } else {
        if (max_ > min_)
            s += (max_ - distance) * w1 / (max_ - min_);
        else
            s -= distance * w1;
        s += (facing.x * direction.x + facing.y * direction.y + facing.z * direction.z) * w2;
    }
    // A deduction, not a refusal: such a cover can still win when nothing scores better. An unset
    // -1 matches no id.
    if (int32_t(c.id) == ctx_.locked) s -= 200.0f;
    if (int32_t(c.id) == ctx_.previous) s -= 100.0f;
    score = s;
    return true;
}

cover_record* nosalis_cover_search::run(cover_manager& covers, nosalis_cover_strategy& rule,
                                        const nosalis_search_args& a, nosalis_search_stats* stats) {
    const uint32_t count = covers.count();
    if (a.start < 0 || uint32_t(a.start) >= count) return nullptr;
    covers.ensure_sorted();
    const u_vector<cover_link_record>& links = covers.move_links();

    // Kept per thread on the heap: a thread's static TLS comes out of its stack.
    thread_local std::unique_ptr<bucket_search<512>> open_ptr;
    if (!open_ptr) open_ptr.reset(new bucket_search<512>());
    bucket_search<512>& open = *open_ptr;
    thread_local stamped_index index;
    if (!index.size_for(count + 1)) return nullptr;
    // Goes together with the pool reset: under the old stamp, keys would still lead to node
    // numbers of the previous search.
    index.next_search();
    open.reset();
    const bool grouped = a.allow && a.forbid;

    float lowest = FLT_MAX, best = -FLT_MAX, cost_at_best = -FLT_MAX;
    uint32_t fruitless = 0, expansions = 0;
    cover_record* best_cover = nullptr;
    bool stop = false;

    index.set(a.start, open.add(a.start, 0.0f, -1, -1));
    for (;;) {
        if (stop || expansions >= max_expansions) break;
        const int16_t n = open.first();
        if (n < 0) break;
        ++expansions;
        cover_record* c = covers.record(uint16_t(open[n].key));
        const float node_cost = open[n].cost;
        const vec3f d = c->position - a.position;
        const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const vec3f dir = dist > 0.0f ? vec3f{d.x / dist, d.y / dist, d.z / dist} : vec3f{0.0f, 0.0f, 0.0f};
        float score = 0.0f;
        float node_score;
        ++fruitless;
        if (!rule.evaluate(*c, dir, dist, score, stop)) {
            // A refused cover is still expanded, priced like the worst score so far, so the walk
            // can pass through it. The start cover relies on this when it is the current one.
            node_score = lowest;
        } else {
            if (score < lowest) lowest = score;
            node_score = score;
            if (score > best) {
                // A better cover much farther along the walk than the best is not worth its way.
                if (best_cover && cost_at_best >= 3.0f &&
                    (node_cost >= cost_at_best || cost_at_best <= 10000.0f) &&
                    (score - lowest) * cost_at_best <= (best - lowest) * node_cost) {
                    // With lowest 0 and best 10 at cost 4, a score of 15 at cost 8 is passed over,
                    // as 60 <= 80. Taking the best as its node score keeps the bias below from
                    // going negative.
                    node_score = best;
                    fruitless = 0;
                } else {
                    best = score;
                    cost_at_best = node_cost;
                    // Must be read before the two lines below change its inputs. A long dry spell
                    // does not end the walk by itself; the next better cover is still taken, then
                    // the walk stops.
                    const bool late = best_cover && fruitless >= fruitless_limit;
                    best_cover = c;
                    fruitless = 0;
                    if (late) break;
                }
            }
        }
        // Closed before its links are relaxed, so a link leading back here changes nothing.
        open.close(n);
        const cover_record* parent =
            open[n].parent >= 0 ? covers.record(uint16_t(open[open[n].parent].key)) : nullptr;
        const bool from_free = !a.entity || c->free_for(a.entity, a.now);
        float bias = 0.0f;
        // 0 for a node scoring the best, 2 for the lowest: with scores from 0 to 10 a node of 5
        // adds 1, so its links cost 2 instead of 1. The walk thus leans toward good covers.
        if (best_cover && best - lowest > 0.001f) bias = 2.0f * (best - node_score) / (best - lowest);
        uint32_t lo = 0, hi = 0;
        covers.move_links_from(uint16_t(open[n].key), lo, hi);
        for (uint32_t i = lo; i < hi; ++i) {
            const cover_link_record& l = links[i];
            // The link's own cost only decides whether it may be used; each step is priced from 1
            // up, whatever that cost is.
            if (l.cost > 999999u || !l.to.valid) continue;
            cover_record* t = covers.record(l.to.id);
            if (!t) continue;
            if (grouped && !(c->group_filter(a.allow, a.forbid) && t->group_filter(a.allow, a.forbid)))
                continue;
            float cost = node_cost + 1.0f + bias;
            // Penalties rather than bars: covers behind a held one stay reachable, but come after
            // the cheaper ways.
            if (a.entity && (!from_free || !t->free_for(a.entity, a.now))) cost += 1000.0f;
            if (nosalis_wrong_way(parent, *c, *t, a.state, a.forward)) cost += 10000.0f;
            relax(open, index, int32_t(t->id), cost, n, int32_t(i));
        }
    }
    // Filled only when the walk ran; the early null returns leave it untouched.
    if (stats) {
        stats->expansions = expansions;
        stats->nodes = uint32_t(open.used());
    }
    return best_cover;
}
