// The human squad's search coordination: roles withdrawn from members whose search has gone, a
// leading searcher sent to a cover near its threat, and the members near it made its followers.
#include <algorithm>
#include <cmath>

#include "ai/covers/cover_manager.h"
#include "ai/groups/human_squad.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "ai/tasks/human/squad_search_covers.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

namespace human_search_detail {
// Both cover searches below accept just the cover types of this kind.
constexpr uint8_t inner_search_kind = 2;

// Squared distance, so limits compared with it are squares too: 9 stands for 3 m, 100 for 10 m and
// 400 for 20 m.
float d2(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
// Clears the role in the squad's entry and the covers in the member's search task together, so
// neither side keeps half of an assignment.
void release(group_member_entry& e, human_brain_unit& b, uint32_t now) {
    e.search_role = human_group_rules::role_none;
    e.role_time = now;
    b.search.release_covers();
}
// A position with a NaN or infinite part counts as no threat: assign_leader sorts by distance to
// this point, and a NaN key would break the ordering std::stable_sort needs. On false, the output
// may be untouched or hold that bad position, so callers use it after true only.
bool threat_of(const human_brain_unit& b, uint32_t now, vec3f& at) {
    if (!b.threat_valid) return false;
    at = b.threat.position(now);
    return std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z);
}
// Null when the member has no owner, map, graph or covers. The const_cast is there because the map
// is reached through a const pointer while the index sorts itself on first use.
cover_manager* covers_of(const human_brain_unit& b) {
    const ai_npc* npc = b.owner();
    const ai_map_object* map = npc ? npc->ai_map() : nullptr;
    return map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
}
bool searchable(const cover_manager& m, const cover_record& c, uint32_t now) {
    // The signed difference keeps the lock test right when the 32-bit clock wraps: with next_lock
    // at 100 just past the wrap and now at 0xFFFFFFF0, it is -116, so the cover is still locked.
    if (c.id == 0xFFFF || c.owner.is_alive() || int32_t(now - c.next_lock) < 0) return false;
    const cover_type* t = m.type_of(c);
    return t && t->kind == inner_search_kind;
}
// The free search cover nearest the point that the member may use; one within 3 m ends the look
// at once. The index runs outward from the point's place in key order.
cover_record* cover_near_point(cover_manager& m, const vec3f& p, const ai_npc& member, uint32_t now) {
    // The index is sorted on first use: its size is known only after the first look.
    uint32_t s = m.index_lower_bound(cover_manager::position_key(p));
    const uint32_t n = m.index_size();
    if (!n) return nullptr;
    // A key beyond the last entry gives s == n. The empty index has already returned, so n - 1
    // cannot wrap.
    if (s >= n) s = n - 1;
    cover_record* best = nullptr;
    float best_d2 = 3.4e38f;
    uint32_t counted = 0;
    // At most 250 rounds of two entries. The budget of 200 counts searchable covers, including
    // those later rejected for distance or by the member's own test, and is checked between
    // rounds.
    for (uint32_t r = 0; r < 250 && counted < 200; ++r) {
        // With s at 5 the rounds look at 5 and 6, then 4 and 7, then 3 and 8. Signed 64-bit values
        // let the lower side go below zero and be skipped instead of wrapping.
        const int64_t at[2] = {int64_t(s) - int64_t(r), int64_t(s) + 1 + int64_t(r)};
        bool inside = false;
        for (int64_t i : at) {
            if (i < 0 || i >= int64_t(n)) continue;
            inside = true;
            cover_record* c = m.index_cover_at(uint32_t(i));
            if (!c || !searchable(m, *c, now)) continue;
            ++counted;
            const float d = d2(c->position, p);
            // Distance comes first, so the member's cover test runs just for covers that would
            // beat the best so far.
            if (d >= best_d2 || !member.ai_cover_test(*c, false)) continue;
            best_d2 = d;
            best = c;
            if (d < 9.0f) return best;
        }
        // Both sides have left the index, so wider rounds would find nothing.
        if (!inside) break;
    }
    return best;
}
// 0xFF marks an empty group slot and must not match: groups {4, 0xFF} and {7, 0xFF} share nothing,
// while {4, 0xFF} and {7, 4} share 4.
bool share_group(const cover_record& a, const cover_record& b) {
    for (uint8_t x : {a.group0, a.group1})
        if (x != 0xFF && (x == b.group0 || x == b.group1)) return true;
    return false;
}
// A search cover near the member, between 1 and 20 m from it, of a group of the search covers
// beside the leader's one in key order: the reference pair and the member's window widen by one
// index each way with each pass.
cover_record* cover_near_member(cover_manager& m, const cover_record& lead, const ai_npc& member,
                                uint32_t now) {
    const vec3f me = member.ai_npc_position();
    const weak_ref self = member.ai_self();
    // The leader's cover among the entries of its key.
    const float key = cover_manager::position_key(lead.position);
    uint32_t a = m.index_lower_bound(key);
    const uint32_t n = m.index_size();
    if (!n) return nullptr;
    // Several covers may have the same key and the lower bound gives the first of them, so the run
    // of equal keys is walked to find the leader's own record. If it isn't there, the lower bound
    // stays as the centre.
    for (uint32_t i = a; i < n && m.index_key_at(i) == key; ++i)
        if (m.index_cover_at(i) == &lead) {
            a = i;
            break;
        }
    a = std::min(a, n - 1);
    uint32_t s = m.index_lower_bound(cover_manager::position_key(me));
    if (s >= n) s = n - 1;
    cover_record* best = nullptr;
    float best_d2 = 3.4e38f;
    for (uint32_t r = 0; r < 10; ++r) {
        const int64_t refs[2] = {int64_t(a) - int64_t(r), int64_t(a) + 1 + int64_t(r)};
        // The window is half open: with s at 10, round 0 tries entry 10 alone and round 3 tries 7
        // to 13. In that same round the references are a - 3 and a + 4, so a reference is compared
        // with the window of its own round, not with later, wider ones.
        const uint32_t lo = s > r ? s - r : 0, hi = std::min(n, s + 1 + r);
        for (int64_t ri : refs) {
            if (ri < 0 || ri >= int64_t(n)) continue;
            const cover_record* ref = m.index_cover_at(uint32_t(ri));
            if (!ref || !searchable(m, *ref, now)) continue;
            for (uint32_t i = lo; i < hi; ++i) {
                cover_record* c = m.index_cover_at(i);
                if (!c || c->id == 0xFFFF) continue;
                // The member's own cover stays a candidate although searchable refuses owned ones.
                // That path skips the kind check in searchable, which is why the kind is tested
                // again below.
                const bool mine = c->owner.is_alive() && c->owner.cell() == self.cell();
                if (!mine && !searchable(m, *c, now)) continue;
                const cover_type* t = m.type_of(*c);
                if (!t || t->kind != inner_search_kind || !share_group(*c, *ref)) continue;
                const float d = d2(c->position, me);
                if (d <= 1.0f || d > 400.0f || d >= best_d2 || !member.ai_cover_test(*c, false)) continue;
                best_d2 = d;
                best = c;
                if (d < 9.0f) return best;
            }
        }
    }
    return best;
}
} // namespace human_search_detail
namespace hsd = human_search_detail;
namespace hgr = human_group_rules;

// Null for an empty entry, a player, a missing brain or a brain of another kind. The kind test is
// what makes the static_cast valid, so callers test the result before using it.
human_brain_unit* human_group::human_of(const group_member_entry& e) {
    if (!e.npc || e.npc->member_is_player()) return nullptr;
    base_brain_unit* b = e.npc->member_brain();
    ai_brain_unit* a = b ? b->as_ai_brain() : nullptr;
    return a && a->kind() == brain_kind::human ? static_cast<human_brain_unit*>(a) : nullptr;
}

bool human_group::eligible(human_brain_unit& b, uint32_t now) {
    if (now < b.search.black_list_until || b.task_side.task_restricted()) return false;
    if (b.mental_state != 30 && b.mental_state != 40) return false;
    // The search readiness: the NPC may investigate; its search not yet over.
    return b.approach_side.ap_may_investigate() && !b.search.search_time_up();
}

// Moves assigned roles along and tells whether one is still settling. A nonzero role_time means
// the member has yet to start its search or get a path; zero means the path was found. While this
// returns true, pack_update hands out no new roles.
bool human_group::members_busy(uint32_t now) {
    bool busy = false;
    const ai_npc* lead_npc = nullptr;
    // The leader is looked up once, before any release. If this pass then releases it, the
    // followers still count as led until the next call.
    for (uint32_t i = 0; i < members->size(); ++i)
        if (hgr::is_leading((*members)[i].search_role)) {
            human_brain_unit* l = human_of((*members)[i]);
            lead_npc = l ? l->owner() : nullptr;
            break;
        }
    for (uint32_t i = 0; i < members->size(); ++i) {
        group_member_entry& e = (*members)[i];
        if (e.search_role == hgr::role_none) continue;
        human_brain_unit* b = human_of(e);
        if (!b) continue;
        search_task& t = b->search;
        const bool current = b->tasks.current() == &t;
        const uint32_t f = e.role_time, age = now - f;
        if (!current) {
            // A search that hasn't become the current task in time costs the member its role and
            // bars it for 3000: a role given at 10000 still waits at 10400 and is withdrawn at
            // 10501, with the bar lasting until 13501. The max keeps a longer bar already set.
            if (f != 0 && age > 500) {
                t.black_list_until = std::max(t.black_list_until, now + 3000);
                hsd::release(e, *b, now);
            } else if (f == 0) {
                // The path had been found and the search is no longer current, so the role ends
                // without a bar.
                hsd::release(e, *b, now);
            } else {
                busy = true;
            }
            continue;
        }
        vec3f p;
        const bool player = b->threat_valid && b->owner() && b->owner()->ai_is_player(b->threat.obj);
        const bool moved = hsd::threat_of(*b, now, p) &&
                           hgr::leader_threat_moved(player, e.search_role, threat_valid, &threat_pos.x, &p.x);
        // Without a human leader the running searches are given up, just as when the threat has
        // moved.
        const bool drop = moved || !lead_npc;
        if (f != 0 && age > 5000 && !t.path_calculated) {
            t.black_list_until = std::max(t.black_list_until, now + 3000);
            hsd::release(e, *b, now);
        } else if (f != 0 && t.path_calculated) {
            // Zero records that the path was found and stops the time limits above. Later passes
            // keep the role until the path is lost, the threat moves or the leader is gone.
            e.role_time = 0;
            if (drop) hsd::release(e, *b, now);
        } else if (f != 0) {
            busy = true;
            if (drop) hsd::release(e, *b, now);
        } else if (!t.path_calculated || drop) {
            hsd::release(e, *b, now);
        }
    }
    return busy;
}

// True when a human leader already exists or one is appointed here. Candidates are tried from the
// one nearest its own threat, and the first with a usable cover near that threat gets the lead.
bool human_group::assign_leader(uint32_t now) {
    for (uint32_t i = 0; i < members->size(); ++i)
        if (hgr::is_leading((*members)[i].search_role) && human_of((*members)[i])) return true;
    struct candidate {
        uint32_t index;
        float key;
    };
    candidate list[group_member_list::capacity];
    uint32_t n = 0;
    for (uint32_t i = 0; i < members->size(); ++i) {
        const group_member_entry& e = (*members)[i];
        if (!(e.search_role == hgr::role_none || e.search_role >= 11)) continue;
        human_brain_unit* b = human_of(e);
        vec3f p;
        if (!b || !b->owner() || !hsd::threat_of(*b, now, p) || !eligible(*b, now)) continue;
        list[n++] = candidate{i, hsd::d2(p, b->owner()->ai_npc_position())};
    }
    // The stable sort keeps member order between equal distances.
    std::stable_sort(list, list + n, [](const candidate& a, const candidate& b) { return a.key < b.key; });
    int32_t waiting = -1;
    for (uint32_t k = 0; k < n; ++k) {
        group_member_entry& e = (*members)[list[k].index];
        human_brain_unit& b = *human_of(e);
        vec3f p;
        // The result can be ignored: this member passed the same test with the same time when the
        // list was built, so p is filled.
        hsd::threat_of(b, now, p);
        search_task& t = b.search;
        if (b.tasks.current() == &t) continue;
        // A begin cover that still resolves to a record means the member holds a search route, so
        // it is passed over. An id with no record behind it does not block.
        if (t.begin_cover != search_task::no_cover && hsd::covers_of(b) &&
            hsd::covers_of(b)->record(t.begin_cover))
            continue;
        cover_manager* m = hsd::covers_of(b);
        cover_record* l = m ? hsd::cover_near_point(*m, p, *b.owner(), now) : nullptr;
        if (!l) {
            if (waiting < 0) waiting = int32_t(list[k].index);
            continue;
        }
        const vec3f me = b.owner()->ai_npc_position();
        cover_record* u = nullptr;
        // A start cover of its own is sought when the end is over 10 m away or differs by more
        // than 1 m in height. At 8 m and 0.3 m of height the walk begins at the end cover, as it
        // also does when no start cover is found.
        if (hsd::d2(me, l->position) > 100.0f || std::fabs(me.y - l->position.y) > 1.0f)
            u = hsd::cover_near_member(*m, *l, *b.owner(), now);
        // Near its end cover already, the leader's walk begins there.
        t.begin_cover = u ? u->id : l->id;
        t.end_cover = l->id;
        e.search_role = hgr::role_leader;
        e.role_time = now;
        // members_busy compares the members' threats with this position to notice that the threat
        // has moved.
        threat_pos = p;
        threat_valid = true;
        if (g_log_combat)
            log_printf("* [ai] search: %s leads the search of %s to cover %u", b.owner()->ai_npc_name(),
                       name().c_str() ? name().c_str() : "", unsigned(l->id));
        return true;
    }
    // Reached when no candidate could lead. The nearest one that found no cover takes the waiting
    // role, unless a human member holds it already.
    if (waiting >= 0) {
        for (uint32_t i = 0; i < members->size(); ++i)
            if ((*members)[i].search_role == hgr::role_waiting && human_of((*members)[i])) return false;
        (*members)[uint32_t(waiting)].search_role = hgr::role_waiting;
        (*members)[uint32_t(waiting)].role_time = now;
    }
    return false;
}

// The roles are worked out on a plain table whose indices match the member list, then the changed
// ones are copied back. A role time is copied along with a changed role, not by itself.
void human_group::assign_supporters(uint32_t now) {
    hgr::search_member table[group_member_list::capacity];
    const uint32_t n = members->size();
    uint32_t leader = n;
    for (uint32_t i = 0; i < n; ++i)
        if (hgr::is_leading((*members)[i].search_role)) {
            leader = i;
            break;
        }
    human_brain_unit* lead = leader < n ? human_of((*members)[leader]) : nullptr;
    if (!lead || !lead->owner()) return;
    const vec3f lp = lead->owner()->ai_npc_position();
    for (uint32_t i = 0; i < n; ++i) {
        const group_member_entry& e = (*members)[i];
        human_brain_unit* b = human_of(e);
        table[i].role = e.search_role;
        table[i].role_time = e.role_time;
        table[i].member_npc = b != nullptr && b->owner();
        // member_npc is tested first, so eligible never dereferences a missing brain. Entries
        // without a human NPC also get a huge distance, which puts them beyond any real member.
        table[i].eligible = table[i].member_npc && i != leader && eligible(*b, now);
        table[i].d2_to_leader = table[i].member_npc ? hsd::d2(b->owner()->ai_npc_position(), lp) : 3.4e38f;
    }
    if (!hgr::assign_supporters(table, n, leader, lead->mental_state == 30, now)) return;
    for (uint32_t i = 0; i < n; ++i) {
        group_member_entry& e = (*members)[i];
        if (e.search_role == table[i].role) continue;
        e.search_role = table[i].role;
        e.role_time = table[i].role_time;
        human_brain_unit* b = human_of(e);
        if (g_log_combat && b && b->owner())
            log_printf("* [ai] search: %s takes search role %u", b->owner()->ai_npc_name(),
                       unsigned(e.search_role));
    }
}

// The order matters: members_busy first withdraws ended roles, then a leader is sought, and
// supporters follow only if there is one, since their distances are measured from it. Lines of
// fire are checked even when the search hands out nothing.
void human_group::pack_update() {
    if (!members || !members->size()) return;
    const uint32_t t = now();
    if (!members_busy(t)) {
        const uint32_t safe = explosives ? explosives->safe_time : 0;
        if (hgr::search_allowed(t, safe) && assign_leader(t)) assign_supporters(t);
    }
    check_lines_of_fire();
}

// For each member in common combat with a live enemy, looks for the first other member in common
// combat standing on its blocked side. Members in other tasks neither block nor get a new verdict.
void human_group::check_lines_of_fire() {
    auto fighting = [](human_brain_unit* b) {
        return b && b->owner() && b->tasks.current() == &b->common_combat;
    };
    for (uint32_t i = 0; i < members->size(); ++i) {
        human_brain_unit* b = human_of((*members)[i]);
        if (!fighting(b) || !b->enemy.is_alive()) continue;
        const vec3f me = b->owner()->ai_npc_position();
        const ai_npc* by = nullptr;
        for (uint32_t j = 0; j < members->size() && !by; ++j) {
            human_brain_unit* o = j == i ? nullptr : human_of((*members)[j]);
            if (fighting(o) && b->common_combat.is_on_blocked_side(o->owner()->ai_npc_position() - me))
                by = o->owner();
        }
        // The brain's conditions are its own: the verdict waits for its next condition pass.
        const int8_t verdict = by ? 1 : 0;
        b->squad_line_of_fire.store(verdict, std::memory_order_release);
        if (g_log_combat && verdict != b->squad_line_of_fire_told) {
            if (by)
                log_printf("* [ai] combat: %s's line of fire is blocked by %s", b->owner()->ai_npc_name(),
                           by->ai_npc_name());
            else
                log_printf("* [ai] combat: %s's line of fire is clear", b->owner()->ai_npc_name());
        }
        // Remembering the last verdict limits the log to changes; it is updated even while logging
        // is off.
        b->squad_line_of_fire_told = verdict;
    }
}

// Reads in the order save_state writes: the base group, the flag, then the position if the flag is
// set. A failed read fails the load, but a position that isn't finite merely drops the threat.
bool human_group::load_state(archive_stream& ar, uint16_t flags) {
    if (!ai_group::load_state(ar, flags)) return false;
    bool valid = false;
    vec3f at{0.0f, 0.0f, 0.0f};
    if (!ar.read_bool(0, "_threat_valid", valid)) return false;
    if (valid && !ar.read_vec3f(0, "_threat_pos", at)) return false;
    if (valid && !(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z))) valid = false;
    threat_valid = valid;
    threat_pos = valid ? at : vec3f{0.0f, 0.0f, 0.0f};
    return !ar.failed();
}

void human_group::save_state(archive_stream& ar) {
    ai_group::save_state(ar);
    ar.write_bool(0, "_threat_valid", threat_valid);
    // The position is written only behind a true flag, so load_state has to branch on the same
    // flag.
    if (threat_valid) ar.write_vec3f(0, "_threat_pos", threat_pos);
}

ai_group* human_brain_unit::create_group(const str_shared& name, const ai_group_world* world) {
    return new human_group(name, world);
}
