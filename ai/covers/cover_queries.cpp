// The cover manager's types, searches and listeners.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ai/covers/cover_lock.h"
#include "ai/covers/cover_manager.h"
#include "ai/ground/ground_graph.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/threading/lock_guard.h"

namespace {

map_position query_kit_point(const cover_record& c) {
    return {int32_t(c.position.x * 1000.0f), int32_t(c.position.z * 1000.0f), c.ground_cell};
}

// Without an NPC the answer is false, so the link searches below find nothing for a null npc. A
// cover the NPC itself holds counts as free, because free_for compares the living owner with the
// reference passed in.
bool free_for_npc(const cover_record& c, const ai_npc* npc) {
    if (!npc) return false;
    const weak_ref self = npc->ai_self();
    return c.free_for(&self, npc->ai_clock_ms());
}

} // namespace

// ---- types ------------------------------------------------------------------------------------------

bool cover_manager::load_types() {
    ref_ptr<archive_stream> ar = typed_data_open("cover_manager");
    // A stream that did not open and a damaged table both come out as false.
    return ar && read_types(*ar);
}

// Reads three tables in a fixed order. The first one that fails is named in the log, and the
// tables after it are left empty instead of being read. Entries are stored by their id and not by
// their place in the array, so elements may come in any order.
bool cover_manager::read_types(archive_stream& ar) {
    const char* failed = nullptr;
    uint32_t n = 0;
    inner_names_.clear();
    inner_choices_.clear();
    // A count the array's elements do not fill is damage too: the tables are sized by the count.
    uint32_t seen = 0;
    // The callback uses n for its sizes and range checks, so io_array has to set n before it hands
    // over the first element. seen ends as the number of elements that really came, which is
    // compared with n afterwards.
    bool ok = io_array(ar, 0, "cover_inner_type", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        seen = i + 1;
        // Sizing waits for the first element because the count is known only then. The sum is done
        // in 64 bits, so a count of 0xFFFFFFFF does not wrap to a tiny table when 2 is added.
        if (i == 0 && (!inner_names_.resize(n) || !inner_choices_.resize(uint64_t(n) + 2))) return false;
        uint32_t id = 0;
        str_shared name;
        io(rec, "id", id);
        io(rec, "name", name);
        if (rec.failed()) return false;
        if (id >= n) return true; // past the table: skipped
        inner_names_[id] = name;
        // The label borrows the text of the string just stored in inner_names_, so the choices are
        // valid only as long as that table is left alone. An id that occurs twice replaces both
        // the name and the label, which keeps the pair in step.
        inner_choices_[id] = cover_choice{inner_names_[id].c_str() ? inner_names_[id].c_str() : "", id};
        return true;
    });
    // With a count of 0 the callback never ran and nothing was sized, so the resize here makes
    // room for the two closing entries.
    if (ok && seen == n &&
        (inner_choices_.size() == uint64_t(n) + 2 || inner_choices_.resize(uint64_t(n) + 2))) {
        // Ids no element named are empty labels.
        for (uint32_t i = 0; i < n; ++i)
            if (!inner_choices_[i].text) inner_choices_[i] = cover_choice{"", i};
        // After the loop above, the very last entry is the only one with a null text. Empty names
        // are stored as "", so they cannot be mistaken for it.
        inner_choices_[n] = cover_choice{"", 255};
        inner_choices_[n + 1] = cover_choice{nullptr, 0};
    } else {
        inner_names_.clear();
        inner_choices_.clear();
        failed = "cover_inner_type";
    }
    // Cleared before the check, so a failure in the first table cannot leave types from an earlier
    // load behind.
    types_.clear();
    type_choices_.clear();
    if (!failed) {
        n = 0;
        seen = 0;
        ok = io_array(ar, 0, "cover_type", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            seen = i + 1;
            if (i == 0 && !types_.resize(n)) return false;
            uint32_t id = 0, kind = 0;
            cover_type t;
            io(rec, "id", id);
            io(rec, "name", t.name);
            io(rec, "type", kind);
            io(rec, "aabb_min", t.aabb_min);
            io(rec, "aabb_max", t.aabb_max);
            io(rec, "shape", t.shape);
            io(rec, "icon", t.icon);
            io(rec, "model", t.model);
            io(rec, "g2g", t.g2g);
            io(rec, "radius", t.radius);
            if (rec.failed()) return false;
            // The kind is read as 32 bits and cut to its low byte.
            t.kind = uint8_t(kind);
            // An id at or past the count is dropped without failing the load; a repeated id
            // overwrites the earlier entry.
            if (id < n) types_[id] = static_cast<cover_type&&>(t);
            return true;
        });
        if (!ok || seen != n) {
            types_.clear();
            failed = "cover_type";
        }
        // Added even when cover_type was damaged, so the list still has its null entry then. It is
        // missing only when the first table failed.
        type_choices_.push_back(cover_choice{nullptr, 0});
    }
    link_types_.clear();
    if (!failed) {
        n = 0;
        seen = 0;
        ok = io_array(ar, 0, "link_inner_type", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            seen = i + 1;
            if (i == 0 && !link_types_.resize(n)) return false;
            uint32_t id = 0;
            link_inner_type l;
            io(rec, "id", id);
            io(rec, "mask", l.mask);
            io(rec, "icon", l.icon);
            if (rec.failed()) return false;
            if (id < n) link_types_[id] = l;
            return true;
        });
        if (!ok || seen != n) {
            link_types_.clear();
            failed = "link_inner_type";
        }
    }
    if (failed) log_printf("!AI cover types damaged in %s", failed);
    return !failed;
}

// Each id is the group's index in groups_, and the texts point into groups_, so the list must be
// filled again after the groups change. Unlike the type choices it gets no closing null entry.
void cover_manager::fill_group_choices(u_vector<cover_choice>& out) const {
    out.clear();
    for (uint32_t i = 0; i < groups_.size(); ++i)
        out.push_back(cover_choice{groups_[i].c_str() ? groups_[i].c_str() : "", i});
}

// ---- lookups ------------------------------------------------------------------------------------------

const cover_link_record* cover_manager::free_move_link(const cover_record* from, const ai_npc* npc,
                                                       uint8_t mask) {
    // The ranges below are positions in the sorted link table, so sorting has to come first.
    ensure_sorted();
    uint32_t lo = 0, hi = 0;
    if (from) {
        move_links_from(from->id, lo, hi);
    } else {
        // Links from no live cover sort last.
        lo = link_starts_.size() ? link_starts_[link_starts_.size() - 1] : 0;
        hi = move_links_.size();
    }
    // The first link that fits is returned, with no comparison between several. A mask of 0 lets
    // every link type through. The result points into move_links_, so it must not be kept across a
    // rebuild of that table.
    for (uint32_t i = lo; i < hi; ++i) {
        cover_link_record& l = move_links_[i];
        if (mask && !(l.lnk_type & mask)) continue;
        if (!l.to.resolve()) continue;
        const cover_record* t = l.to.link.get<cover_record>();
        if (t && free_for_npc(*t, npc)) return &l;
    }
    return nullptr;
}

// Returns the far cover of the first path link, in table order, that leads to the wanted kind and
// is free for the NPC. Links whose target no longer resolves to a record are passed over.
cover_record* cover_manager::free_linked_cover(const cover_record& from, const ai_npc* npc, uint8_t kind) {
    ensure_sorted();
    // The file lists the path links grouped by their from-cover in ascending order.
    const cover_path_link* first = std::lower_bound(
        path_links_.begin(), path_links_.end(), from.id, [](const cover_path_link& l, uint16_t id) {
            // A link with no valid from-cover is ranked as 0xFFFF, behind every real id, so the
            // binary search still sees an ascending order.
            return uint16_t(l.from.valid ? l.from.id : 0xFFFF) < id;
        });
    // Walks the run of links that share the id. With from-ids 3, 5, 5, 9 and from.id = 5, the
    // search lands on index 1, the loop visits 1 and 2, and the 9 ends it.
    for (const cover_path_link* l = first; l != path_links_.end() && l->from.valid && l->from.id == from.id;
         ++l) {
        cover_record* t = l->to.link.get<cover_record>();
        if (!t) continue;
        const cover_type* ty = type_of(*t);
        if (ty && ty->kind == kind && free_for_npc(*t, npc)) return t;
    }
    return nullptr;
}

// Picks one fitting cover with about equal chances in a single pass, without collecting the
// candidates first. Only group0 is compared here; a cover that has the group as its group1 is not
// considered.
cover_record* cover_manager::random_free_cover(const ai_npc* npc, uint8_t group, uint8_t kind) {
    if (!npc || group == no_group) return nullptr;
    cover_record* chosen = nullptr;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        cover_record& c = records_[i];
        const cover_type* t = type_of(c);
        if (!t || t->kind != kind || c.group0 != group || !free_for_npc(c, npc)) continue;
        ++k;
        // The k-th fitting cover replaces the choice with a chance of 1 in k. The first is taken
        // for certain, since any number modulo 1 is 0. With three candidates the first survives
        // with 1/2 * 2/3 = 1/3, the same as the others.
        if (engine_random_step() % k == 0) chosen = &c;
    }
    return chosen;
}

// The index is built by the first search that needs it. The acquire load pairs with the release
// store at the end, so a thread that sees the flag set also sees the sorted entries and can go on
// without the lock.
void cover_manager::build_spatial_index() {
    if (index_built_.load(std::memory_order_acquire)) return;
    lock_guard<spin_lock> g(index_lock_);
    // Another thread may have finished the build while this one waited for the lock.
    if (index_built_.load(std::memory_order_acquire)) return;
    index_.clear();
    if (!index_.reserve(count_)) return; // asked again next time
    // Entries hold a copy of the position and a pointer to the record. A cover moved afterwards
    // keeps its old place until the index is built anew, and the records must stay where they are
    // in memory.
    for (uint32_t i = 0; i < count_; ++i)
        index_.push_back(index_entry{index_key(records_[i].position), records_[i].position, &records_[i]});
    std::sort(index_.begin(), index_.end(),
              [](const index_entry& a, const index_entry& b) { return a.key < b.key; });
    // Set last: raised any earlier, the flag would let other threads search a list that is still
    // being filled or sorted.
    index_built_.store(true, std::memory_order_release);
}

namespace {

// Binary search for the first entry whose key is not below the given one. For keys 1, 3, 3, 7 the
// key 3 gives 1, and the key 8 gives 4, which is the size, so callers must check the result before
// using it as an index.
template <class V> uint32_t first_not_below(const V& index, float key) {
    uint32_t lo = 0, hi = uint32_t(index.size());
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (index[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Left squared to save the root; callers compare it with the squared radius.
float query_distance_sq(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

// Finds a neighbour by key, which need not be the nearest cover by distance. A point whose key
// lies past the last entry gets the last cover. With an empty index the result is null and the
// caller's at is not written.
cover_record* cover_manager::index_position(const vec3f& p, uint32_t* at) {
    build_spatial_index();
    if (index_.empty()) return nullptr;
    uint32_t i = first_not_below(index_, index_key(p));
    if (i >= index_.size()) i = index_.size() - 1;
    if (at) *at = i;
    return index_[i].cover;
}

// The result can equal the index size, when every key is below the one asked for.
uint32_t cover_manager::index_lower_bound(float key) {
    build_spatial_index();
    return first_not_below(index_, key);
}

// ---- searches -----------------------------------------------------------------------------------------

bool cover_manager::try_candidate(cover_record& c, cover_record*& out, float& best, const ai_npc* npc,
                                  const weak_ref* lock_check, const vec3f& point,
                                  const cover_score_callback& cb, uint8_t shape, const cover_search_filter& f,
                                  bool* accepted) {
    // A cover has to pass every test below before out and best change. The return value is the
    // callback's wish to end the search, so false does not tell a refused cover from an accepted
    // one; accepted does that.
    if (accepted) *accepted = false;
    const cover_type* t = type_of(c);
    // A cover with no known type fails as soon as a shape or a kind is asked for.
    if ((f.flags & cover_search_filter::need_shape) && (!t || t->shape != shape)) return false;
    if (f.kind != 0xFF && (!t || t->kind != f.kind)) return false;
    // A respawn point places players: no character hides there unless its search asks for one.
    if (t && t->kind == cover_type::respawn_kind && f.kind != cover_type::respawn_kind) return false;
    // A null lock_check makes any living owner an obstacle, the NPC itself included. Without an
    // NPC the clock counts as 0, so a cover still waiting for a later time is refused.
    if ((f.flags & cover_search_filter::need_free) && !c.free_for(lock_check, npc ? npc->ai_clock_ms() : 0))
        return false;
    cover_record* linked = nullptr;
    // The linked cover found here is kept, since it becomes the result in place of the candidate.
    if (f.link_kind != 0xFF && !(linked = free_linked_cover(c, npc, f.link_kind))) return false;
    if ((f.flags & cover_search_filter::npc_test) &&
        (!npc || !npc->ai_cover_test(c, (f.flags & cover_search_filter::skip_reachability) != 0)))
        return false;
    // The direction runs from the search point to the cover, which the strategies rely on for
    // their signs.
    const vec3f d{c.position.x - point.x, c.position.y - point.y, c.position.z - point.z};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A cover exactly at the point gets a zero direction instead of a division by zero.
    const vec3f dir = dist > 0.0f ? vec3f{d.x / dist, d.y / dist, d.z / dist} : vec3f{0.0f, 0.0f, 0.0f};
    // The callback receives the best score so far as the mark to beat. The comparison after it is
    // strict: equal scores keep the earlier cover, and a NaN is refused.
    float score = best;
    bool stop = false;
    if (!cb.evaluate || !cb.evaluate(cb.object, c, dir, dist, score, stop) || !(score > best)) return false;
    // A cover of kind 4 that has a free move link must also let the NPC get from it to the link's
    // target. Without such a link the test is skipped and the cover stays in the running.
    if (t && t->kind == 4) {
        const cover_link_record* l = free_move_link(&c, npc, 0);
        const cover_record* to = l ? l->to.link.get<cover_record>() : nullptr;
        // From the candidate to the cover its move leads to.
        if (to && (!npc || !npc->ai_reachable(query_kit_point(c), query_kit_point(*to)))) return false;
    }
    // Asked last, so the accept function sees just those covers that would become the new best.
    // User data given without a function refuses every cover.
    if ((f.accept || f.user) && (!f.accept || !f.accept(f.user, c))) return false;
    best = score;
    // The score belongs to the candidate even when its linked cover is what gets returned.
    out = linked ? linked : &c;
    if (accepted) *accepted = true;
    return stop;
}

// Uses the sorted index to look at a window of keys instead of every cover. The window spans the
// keys of the two opposite corners of the box around the sphere, which is complete as long as
// index_key does not fall when a coordinate grows.
void cover_manager::find_best_in_radius(cover_record*& out, const ai_npc* npc, const vec3f& point,
                                        float radius, const cover_score_callback& cb,
                                        const cover_search_filter& f) {
    // A null npc leaves out as the caller had it; otherwise out is null when nothing fits.
    if (!npc) return;
    out = nullptr;
    float best = -FLT_MAX;
    const weak_ref self = npc->ai_self();
    // With free_for_nobody the NPC gets no exception for a cover it holds itself.
    const weak_ref* check = (f.flags & cover_search_filter::free_for_nobody) ? nullptr : &self;
    const uint8_t shape = npc->ai_cover_shape();
    build_spatial_index();
    const float lo = index_key({point.x - radius, point.y - radius, point.z - radius});
    const float hi = index_key({point.x + radius, point.y + radius, point.z + radius});
    const float r2 = radius * radius;
    for (uint32_t i = first_not_below(index_, lo); i < index_.size() && index_[i].key < hi; ++i) {
        // The key window takes in covers outside the sphere; this test drops them before the
        // costly checks.
        if (query_distance_sq(index_[i].position, point) > r2) continue;
        if (try_candidate(*index_[i].cover, out, best, npc, check, point, cb, shape, f)) return;
    }
}

// Runs two independent searches over one walk of the index, so the same cover may win both. Here
// no key window limits the walk: the distance test alone applies the radius.
void cover_manager::find_best_two_in_radius(cover_record*& out1, cover_record*& out2, const ai_npc* npc,
                                            const vec3f& point, float radius, const cover_score_callback& cb1,
                                            const cover_score_callback& cb2, const cover_search_filter& f1,
                                            const cover_search_filter& f2) {
    if (!npc) return;
    out1 = out2 = nullptr;
    float best1 = -FLT_MAX, best2 = -FLT_MAX;
    const weak_ref self = npc->ai_self();
    const weak_ref* check1 = (f1.flags & cover_search_filter::free_for_nobody) ? nullptr : &self;
    const weak_ref* check2 = (f2.flags & cover_search_filter::free_for_nobody) ? nullptr : &self;
    const uint8_t shape = npc->ai_cover_shape();
    build_spatial_index();
    // Must come before start is computed: with no entries, size() - 1 would wrap to a huge index.
    if (index_.empty()) return;
    const float r2 = radius * radius;
    bool done1 = false, done2 = false;
    auto visit = [&](uint32_t i) {
        if (query_distance_sq(index_[i].position, point) > r2) return;
        cover_record& c = *index_[i].cover;
        // Once a search has asked to stop, its callback is not called again, while the other one
        // goes on.
        if (!done1) done1 = try_candidate(c, out1, best1, npc, check1, point, cb1, shape, f1);
        if (!done2) done2 = try_candidate(c, out2, best2, npc, check2, point, cb2, shape, f2);
    };
    // Outward from the point's key: backwards to the first entry, then on from there to the last.
    uint32_t start = first_not_below(index_, index_key(point) + 1.0f);
    if (start >= index_.size()) start = index_.size() - 1;
    // The test lowers i after comparing, so the unsigned index reaches 0 without wrapping. With
    // start = 2 this visits 2, 1, 0 and the second loop goes on from 3.
    for (uint32_t i = start + 1; i-- > 0 && !(done1 && done2);)
        visit(i);
    for (uint32_t i = start + 1; i < index_.size() && !(done1 && done2); ++i)
        visit(i);
}

// Goes through all records with no radius; the point matters for the scores only. Each cover that
// becomes the new best is locked on the spot, so the choice is already held when the search ends.
void cover_manager::lock_best_cover(cover_lock& lock, const weak_ref& owner, const ai_npc* npc,
                                    const vec3f& point, const cover_score_callback& cb,
                                    const cover_search_filter& f) {
    if (!npc) return;
    const bool realloc = (f.flags & cover_search_filter::need_free) != 0;
    const weak_ref self = npc->ai_self();
    const weak_ref* check = (f.flags & cover_search_filter::free_for_nobody) ? nullptr : &self;
    // The lock is taken in the owner's name while the owner lives, else in the NPC's.
    const weak_ref& holder = owner.is_alive() ? owner : self;
    const uint8_t shape = npc->ai_cover_shape();
    const uint32_t now = npc->ai_clock_ms();
    float best = -FLT_MAX;
    cover_record* found = nullptr;
    for (uint32_t i = 0; i < count_; ++i) {
        bool accepted = false;
        const bool stop = try_candidate(records_[i], found, best, npc, check, point, cb, shape, f, &accepted);
        if (!accepted) continue;
        // The previous best is given up before the new one is taken, with no waiting time, so it
        // is free for others at once. A wish to stop counts only when the new lock was really
        // taken.
        if (lock.holds()) lock.unlock(0, now);
        // A cover that could not be taken still raised the best score.
        if (lock.lock(found, holder, 0, realloc, now) && stop) return;
    }
}

// Searches around the NPC's own position with a temporary lock and gives it up before returning.
// The result is therefore not reserved: another NPC may take it before the caller locks it.
cover_record* cover_manager::best_cover_now(const ai_npc& npc, const cover_score_callback& cb,
                                            const cover_search_filter& f) {
    cover_lock probe;
    lock_best_cover(probe, npc.ai_self(), &npc, npc.ai_npc_position(), cb, f);
    // Read before the unlock, which gives the cover up.
    cover_record* found = probe.cover();
    probe.unlock(0, npc.ai_clock_ms());
    return found;
}

// ---- listeners ----------------------------------------------------------------------------------------

void cover_manager::remove_listener(cover_listener* l) {
    // The last entry fills the gap, and i stays put so that the moved entry is tested too.
    // Removing A from A, B, C leaves C, B. Every copy of the listener goes, and the order is not
    // kept.
    for (uint32_t i = 0; i < listeners_.size();) {
        if (listeners_[i] != l) {
            ++i;
            continue;
        }
        listeners_[i] = listeners_[listeners_.size() - 1];
        listeners_.pop_back();
    }
}

// Listeners are told in list order, which a removal can change, so none may count on being told
// before another.
void cover_manager::notify_listeners(const weak_ref& cover, void* context, const weak_ref& entity) {
    for (uint32_t i = 0; i < listeners_.size(); ++i)
        listeners_[i]->on_cover_reached(cover, context, entity);
}
