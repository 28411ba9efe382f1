/*
 * Leaves out of the shadow caster lists those casters whose occlusion query came back with 0.
 * merge filters a list and picks one candidate, query_candidate hands that candidate out with a
 * query, and settle turns the answer into an entry added to or removed from the sorted hidden set.
 * While a query is out, merge changes nothing, so settle has to run before the cycle goes on.
 * These three methods share their state under one lock.
 */
#include "urender/lighting/shadow_caster_cache.h"

#include <mutex>

#include "urender/models/visual.h"

namespace {

// Each key in hidden_ and the candidate key own one reference to their visual, so an address used
// for comparison cannot pass to another visual while the key is kept.
void hold(visual* v) {
    if (v) v->add_ref();
}
void drop(visual* v) {
    if (v) v->release();
}

} // namespace

// merge may still choose a caster refused here; query_candidate then returns false and no query is
// made for it.
bool shadow_caster_queryable(const render_item& it) {
    if (!it.v) return false;
    const uint32_t type = it.v->type_code();
    return type != visual_soft && type != visual_skinned_part;
}

shadow_caster_cache::~shadow_caster_cache() {
    drop_candidate();
    for (caster_key& k : hidden_)
        drop(k.v);
    hidden_.clear();
}

// Identity is the pair of addresses, not the matrix values: a caster that moves keeps its entry as
// long as its matrix stays in the same place.
bool shadow_caster_cache::key_less(const caster_key& a, const caster_key& b) {
    if (a.v != b.v) return a.v < b.v;
    return a.transform < b.transform;
}

// Binary search, so hidden_ must stay sorted by key_less. A key that is not there gives
// hidden_.size(), which callers test for.
uint32_t shadow_caster_cache::find_hidden(const caster_key& k) const {
    uint32_t lo = 0, hi = hidden_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (key_less(hidden_[mid], k))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < hidden_.size() && hidden_[lo].v == k.v && hidden_[lo].transform == k.transform) return lo;
    return hidden_.size();
}

bool shadow_caster_cache::hides(const visual* v, const matrix_43T* transform) const {
    return find_hidden({const_cast<visual*>(v), transform}) < hidden_.size();
}

void shadow_caster_cache::drop_candidate() {
    drop(candidate_key_.v);
    candidate_key_ = {};
    candidate_ = {};
}

bool shadow_caster_cache::merge(u_vector<render_item>& casters) {
    if (casters.empty()) return true;
    std::lock_guard<spin_lock> g(lock_);
    // The answer about the last candidate is still out: what the list holds is drawn as it is.
    if (predicate_.query) return false;
    // Without memory for the marks the list stays whole: every caster is drawn and no new
    // candidate is picked.
    if (!marks_.resize(hidden_.size()) || !skips_.resize(casters.size())) return true;
    for (uint8_t& m : marks_)
        m = 0;
    bool skipped = false;
    for (uint32_t i = 0; i < casters.size(); ++i) {
        const uint32_t at = hidden_.empty() ? 0 : find_hidden({casters[i].v, casters[i].transform});
        skips_[i] = at < hidden_.size();
        if (skips_[i]) {
            marks_[at] = 1;
            skipped = true;
        }
    }
    // Hidden casters the light no longer reaches leave the set.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < hidden_.size(); ++i) {
        // Survivors move forward in their old order, which keeps the set sorted. Their references
        // move with them, so the tail is popped without another drop.
        if (marks_[i])
            hidden_[kept++] = hidden_[i];
        else
            drop(hidden_[i].v);
    }
    while (hidden_.size() > kept)
        hidden_.pop_back();
    // The frame's candidate, chosen among all casters (the hidden ones too: that is how a hidden
    // one comes back).
    drop_candidate();
    // Must come before the list is compacted below, which would overwrite the entry c refers to.
    // Frame 12 with 5 casters picks index 2.
    const render_item& c = casters[frame_ % casters.size()];
    candidate_ = c;
    candidate_.removed = 0;
    if (c.transform) {
        // The candidate draws from its own copy of the matrix, while the key keeps the original
        // address to recognise the caster by.
        candidate_transform_ = *c.transform;
        candidate_.transform = &candidate_transform_;
    }
    candidate_key_ = {c.v, c.transform};
    hold(candidate_key_.v);
    if (skipped) {
        uint32_t out = 0;
        for (uint32_t i = 0; i < casters.size(); ++i)
            if (!skips_[i]) casters[out++] = casters[i];
        while (casters.size() > out)
            casters.pop_back();
    }
    return true;
}

bool shadow_caster_cache::query_candidate(query_object* pool, render_item& entry, gpu_query* const*& slot) {
    std::lock_guard<spin_lock> g(lock_);
    if (!candidate_key_.v || !shadow_caster_queryable(candidate_)) return false;
    if (pool) pool->take(predicate_);
    // Cleared so that an answer left from an earlier query is not taken for this one.
    answered_.store(false, std::memory_order_relaxed);
    entry = candidate_;
    slot = &predicate_.query;
    return true;
}

uint32_t shadow_caster_cache::settle(query_object* pool) {
    std::lock_guard<spin_lock> g(lock_);
    if (!predicate_.query) return 0;
    uint32_t r = query_object::no_result;
    // An answer already posted is preferred to reading the pool, and the exchange uses it up so
    // that it counts once.
    if (answered_.exchange(false, std::memory_order_acquire))
        r = answer_.load(std::memory_order_relaxed);
    else if (pool)
        r = pool->read_and_give_back(predicate_);
    if (pool) {
        pool->give_back(predicate_);
    } else if (predicate_.query) {
        // No pool asked (a teardown, or an answer that never came): the handle's own release takes
        // it back to the device's pool.
        query_handle gone;
        gone.query = predicate_.query;
        predicate_.query = nullptr;
    }
    const uint32_t at = find_hidden(candidate_key_);
    // Only a result of 0 hides the caster; any other value takes it out of the set. The key is
    // still the queried one, because merge leaves it alone while the query is out.
    if (r != 0) {
        if (at < hidden_.size()) {
            drop(hidden_[at].v);
            hidden_.erase(at);
        }
    } else if (at == hidden_.size()) {
        // Inserted at its sorted place, as find_hidden needs. The reference is taken only when the
        // insert succeeds, and before the candidate's own is dropped.
        uint32_t pos = 0;
        while (pos < hidden_.size() && key_less(hidden_[pos], candidate_key_))
            ++pos;
        if (hidden_.insert(pos, candidate_key_)) hold(candidate_key_.v);
    }
    drop_candidate();
    return r;
}
