/*
 * Picks a respawn cover for a player. The search sorts the live players into friends and enemies,
 * reduces the friends to one group point, hands both lists and the point to the linked chooser's
 * evaluator, and then walks the covers, gathering scored candidates and a fallback. A random step
 * picks among the candidates. A separate list of claims, shared by all searches, keeps a cover
 * handed out but not yet used from being chosen again; callers add and release those claims
 * themselves, as the search only reads them.
 */
#include "vs/blocks/spawn_point_search.h"

#include <algorithm>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/net_respawn.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

float dist2(const vec4f& a, const vec4f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// One of the two, by the low bit of the next step (the sequence's bit 16).
int32_t one_of(int32_t a, int32_t b) {
    return (engine_random_step() & 1u) ? b : a;
}

// n must not be 0, as it is the divisor; the callers here have at least three friends.
int32_t random_friend(uint16_t n) {
    return int32_t(engine_random_step() % n);
}

struct friend_pair {
    float d2;
    uint16_t a, b;
};

// Follows the parents to the entry that is its own parent, which stands for the whole cluster.
// Each step also points i at its grandparent, which shortens later walks. Every entry must start
// as its own parent.
uint16_t cluster_root(uint16_t (&parent)[spawn_group::capacity], uint16_t i) {
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

} // namespace

void spawn_group_point(spawn_group& g) {
    const uint16_t n = g.friend_count;
    g.found = n > 0;
    g.anchor = -1;
    if (n == 0) return;
    if (n == 1) {
        g.anchor = 0;
    } else if (n == 2) {
        g.anchor = one_of(0, 1);
    } else {
        // 32 friends make 32 * 31 / 2 = 496 pairs, so a full group still fits.
        static constexpr uint32_t max_pairs = 512;
        friend_pair pairs[max_pairs];
        uint32_t count = 0;
        for (uint16_t i = 0; i < n && count < max_pairs; ++i)
            for (uint16_t j = uint16_t(i + 1); j < n && count < max_pairs; ++j) {
                const float d2 = dist2(g.friends[i], g.friends[j]);
                // Distances stay squared throughout: 1000000 is a limit of 1000 units between two
                // friends.
                if (d2 <= 1000000.0f) pairs[count++] = {d2, i, j};
            }
        // Pairs of equal distance keep their friend order, so the result does not vary with the
        // sort.
        std::stable_sort(pairs, pairs + count,
                         [](const friend_pair& x, const friend_pair& y) { return x.d2 < y.d2; });
        if (count == 0) {
            // No two friends are within the limit, so there is no group to speak of and one friend
            // stands for it.
            g.anchor = random_friend(n);
        } else if (count < 4) {
            const friend_pair& p = pairs[0];
            // The random choice sets only the anchor; the point is the midpoint of the closest
            // pair whichever friend is taken.
            g.anchor = one_of(p.a, p.b);
            const vec4f& a = g.friends[p.a];
            const vec4f& b = g.friends[p.b];
            g.point = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, 0.0f};
            return;
        } else {
            // The closest 60 percent of the pairs, rounded down, set the threshold as the mean of
            // their squared distances. With squares 1, 9, 16 and 25, near is 2 and the threshold
            // is (1 + 9) / 2 = 5, so only the first pair is joined.
            const uint32_t near = uint32_t(float(count) * 0.6f);
            double sum = 0.0;
            for (uint32_t i = 0; i < near; ++i)
                sum += pairs[i].d2;
            const float threshold = near ? float(sum / double(near)) : -1.0f;
            uint16_t parent[spawn_group::capacity];
            for (uint16_t i = 0; i < n; ++i)
                parent[i] = i;
            bool merged = false;
            for (uint32_t i = 0; i < count; ++i) {
                if (pairs[i].d2 > threshold) continue;
                const uint16_t ra = cluster_root(parent, pairs[i].a), rb = cluster_root(parent, pairs[i].b);
                // Joining the roots, not the friends themselves, brings both whole clusters
                // together, so friends far apart can share one through those between them.
                if (ra != rb) parent[rb] = ra;
                merged = true;
            }
            if (!merged) {
                g.anchor = random_friend(n);
            } else {
                // Counted in friend order: a cluster leads only once it is strictly larger.
                uint16_t members[spawn_group::capacity] = {};
                uint16_t leader = cluster_root(parent, 0), best = 0;
                for (uint16_t i = 0; i < n; ++i) {
                    const uint16_t r = cluster_root(parent, i);
                    // With clusters {0, 3} and {1, 2}, friend 2 is the first to bring a count to
                    // 2, so the second cluster leads and friend 3 only ties with it.
                    if (++members[r] > best) {
                        best = members[r];
                        leader = r;
                    }
                }
                vec4f mean{0.0f, 0.0f, 0.0f, 0.0f};
                for (uint16_t i = 0; i < n; ++i)
                    if (cluster_root(parent, i) == leader) {
                        mean.x += g.friends[i].x;
                        mean.y += g.friends[i].y;
                        mean.z += g.friends[i].z;
                    }
                // best is the leader's full member count by now, and at least 1, so it serves as
                // the divisor.
                mean.x /= float(best), mean.y /= float(best), mean.z /= float(best);
                float nearest = 3.4028235e38f;
                for (uint16_t i = 0; i < n; ++i)
                    if (cluster_root(parent, i) == leader && dist2(g.friends[i], mean) < nearest) {
                        nearest = dist2(g.friends[i], mean);
                        g.anchor = i;
                    }
                g.point = mean;
                return;
            }
        }
    }
    // Reached when a single friend was picked; the midpoint and the cluster mean have returned
    // with their own point.
    g.point = g.friends[g.anchor];
}

cover_choice_block* spawn_chooser_at(vs_block& owner, const pin_output& pin) {
    (void)owner;
    static const int32_t choosers[4] = {
        int32_t(make_clsid("logic/ai/cover/mp/near")), int32_t(make_clsid("logic/ai/cover/mp/far")),
        int32_t(make_clsid("logic/ai/cover/mp/dm")), int32_t(make_clsid("logic/ai/cover/mp/equidistant"))};
    // Only the first linked block counts: a chooser of another kind there is none.
    if (pin.size() == 0) return nullptr;
    vs_block* b = vs_block::linked_block(pin.entry(0));
    if (!b) return nullptr;
    // The class id has to match before the cast, since the block is known only as a vs_block.
    for (int32_t id : choosers)
        if (b->class_id() == id) return static_cast<cover_choice_block*>(b);
    return nullptr;
}

bool spawn_cover_at(vs_block& owner, const pin_output& pin, uint16_t& cover_id) {
    (void)owner;
    static const int32_t cover_ref = int32_t(make_clsid("covers/ref")),
                         cover_name = int32_t(make_clsid("covers/covers name")),
                         cover_best = int32_t(make_clsid("covers/best_cover_ref"));
    for (uint32_t i = 0; i < pin.size(); ++i) {
        vs_block* b = vs_block::linked_block(pin.entry(i));
        uint16_t id = 0xFFFF;
        if (b && b->class_id() == cover_ref) id = static_cast<cover_ref_block*>(b)->cover_id();
        if (b && b->class_id() == cover_name) id = static_cast<covers_name_block*>(b)->cover_id();
        if (b && b->class_id() == cover_best) id = static_cast<best_cover_ref_block*>(b)->cover_id();
        // A block that gives no id is passed over and the next link is tried; cover_id is left
        // untouched when none gives one.
        if (id != 0xFFFF) {
            cover_id = id;
            return true;
        }
    }
    return false;
}

namespace {

struct spawn_claim {
    uint16_t cover;
    const void* holder;
};

std::vector<spawn_claim>& claims() {
    static std::vector<spawn_claim> list;
    return list;
}

} // namespace

void spawn_claim_cover(uint16_t cover, const void* holder) {
    // Claims are appended and not merged, so the list's order is the order of asking and a cover
    // claimed twice needs two releases.
    if (cover != 0xFFFF) claims().push_back({cover, holder});
}

void spawn_release_oldest(const void* holder) {
    std::vector<spawn_claim>& l = claims();
    for (auto i = l.begin(); i != l.end(); ++i)
        if (i->holder == holder) {
            // The first match is the oldest. If A claims 7, B claims 9 and A claims 12, releasing
            // A's oldest leaves 9 and 12. Erasing invalidates the iterator, hence the return at
            // once.
            l.erase(i);
            return;
        }
}

void spawn_release_all(const void* holder) {
    std::vector<spawn_claim>& l = claims();
    l.erase(std::remove_if(l.begin(), l.end(), [holder](const spawn_claim& c) { return c.holder == holder; }),
            l.end());
}

bool spawn_cover_claimed(uint16_t cover) {
    for (const spawn_claim& c : claims())
        if (c.cover == cover) return true;
    return false;
}

namespace {

// The side of the search: friends and enemies from the live players of the other slots.
void collect_side(const spawn_search_request& r, spawn_group& g) {
    vs_net_props* s = vs_get_net_props();
    vs_entities* e = vs_get_entities();
    if (!s || !e) return;
    vs_trigger_sources* t = vs_get_trigger_sources();
    // In a deathmatch everyone of no team is a friend, whatever the block names.
    const uint8_t team = t && t->game_mode() == 1 ? 0 : r.team;
    for (uint32_t i = 0, n = s->slot_count(); i < n; ++i) {
        if (i == r.player || s->slot_dead(i)) continue;
        const weak_ref p = s->slot_player(i);
        if (!p.is_alive()) continue;
        uint32_t cls = 0;
        // A player whose class cannot be read stays in the side.
        if (r.ignore_class != 255 && s->player_mp_class(p, cls) && cls == r.ignore_class) continue;
        float at[3];
        if (!e->position_of(p, at)) continue;
        const vec4f v{at[0], at[1], at[2], 0.0f};
        if (s->slot_team(i) == team) {
            // Players beyond the 32nd of either list are dropped, which keeps the fixed arrays and
            // the pair table in bounds.
            if (g.friend_count < spawn_group::capacity) g.friends[g.friend_count++] = v;
        } else if (g.enemy_count < spawn_group::capacity) {
            g.enemies[g.enemy_count++] = v;
        }
    }
}

bool near_any(const spawn_cover_info& c, const spawn_group& g) {
    const float r = c.radius_m();
    const float r2 = r * r;
    // Friends block a cover as enemies do. A player exactly at the radius does not, and a radius
    // of 0 blocks nothing.
    for (uint16_t i = 0; i < g.friend_count; ++i)
        if (dist2(c.position, g.friends[i]) < r2) return true;
    for (uint16_t i = 0; i < g.enemy_count; ++i)
        if (dist2(c.position, g.enemies[i]) < r2) return true;
    return false;
}

} // namespace

bool spawn_point_search(const spawn_search_request& r, cover_choice_block* chooser, uint16_t& out_cover) {
    spawn_group g;
    collect_side(r, g);
    spawn_group_point(g);
    // Set after the group point so that it wins over it, and it makes the group count as found
    // even without friends.
    if (r.has_anchor) {
        g.point = r.anchor_position;
        g.found = true;
    }
    // Without friends or an anchor the search ends here, unless the request waives the group or
    // ignores reuse.
    if (!r.ignore_reuse && !r.waive_group && g.friend_count == 0 && !g.found) return false;
    cover_choice_hook* h = vs_get_cover_choice_hook();
    if (!chooser || !h) {
        if (!g.found) log_printf("!no team group information and no evaluator!");
        return false;
    }
    cover_position_list friends, enemies;
    for (uint16_t i = 0; i < g.friend_count; ++i)
        friends.push(g.friends[i]);
    for (uint16_t i = 0; i < g.enemy_count; ++i)
        enemies.push(g.enemies[i]);
    cover_evaluator& ev = chooser->evaluator();
    // The evaluator gets this search's data before its group filter is read and the scorer is made
    // from it.
    ev.begin_search(g.found ? 1u : 0u, nullptr, g.point, friends, enemies);
    const uint8_t group = ev.mp.group_filter;
    if (group == 255) return false;
    std::unique_ptr<mp_cover_scorer> scorer = h->mp_scorer(ev, g.found, g.point);
    if (!scorer) return false;

    best_candidates best, fallback;
    const uint32_t now = h->cover_clock();
    spawn_cover_info c;
    for (uint32_t i = 0, n = h->cover_count(); i < n; ++i) {
        if (!h->cover_at(i, c) || !c.spawn_point) continue;
        if (!r.ignore_reuse && (c.occupied || c.reuse_time > now || spawn_cover_claimed(c.id))) continue;
        const bool in_group = c.group0 == group || c.group1 == group;
        // The first usable cover of the group seeds the fallback before the nearness test, so even
        // one beside a player can serve as a last resort. The window test's verdict is ignored;
        // only its score is kept, with the lowest float as the starting value.
        if (in_group && fallback.count == 0) {
            float s = -3.4028235e38f;
            scorer->window_test(c.id, s);
            fallback.pairs[0] = {c.id, s};
            fallback.count = 1;
        }
        if (near_any(c, g)) continue;
        // Only a search that ignores reuse offers further covers to the fallback; otherwise it
        // stays at the seed.
        if (r.ignore_reuse && in_group) {
            float s = 0.0f;
            if (scorer->window_test(c.id, s)) fallback.offer(c.id, s, false);
        }
        float s = 0.0f;
        if (!scorer->score(c.id, s)) continue;
        best.offer(c.id, s, true);
    }
    // The fallback counts only when no cover was scored into best, however good its own scores
    // are.
    const best_candidates& from = best.count ? best : fallback;
    if (from.count == 0) return false;
    // The count is at least 1 here, so the remainder is a valid index: a step of 7 with 3
    // candidates takes pair 1.
    out_cover = uint16_t(from.pairs[engine_random_step() % from.count].index);
    return true;
}
