/*
 * Keeps the groups in one array sorted by name key, so lookup, insertion and removal share a
 * binary search, and drives them once a frame. A frame step takes out members that left, drops
 * emptied groups, applies waiting cover-group requests and queues a counted task for each due
 * group. Saving walks the same array in text order, loading matches groups by name, and a listed
 * group points back here until its entry goes.
 */
#include "ai/groups/ai_groups.h"

#include <algorithm>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/taskpool/taskpool.h"

ai_groups& ai_groups::instance() {
    static ai_groups registry;
    return registry;
}

// Answers the first index whose key is not below the one asked, or the size when all are lower, so
// callers check both the index and the key. With keys 10, 20, 30, asking for 25 moves lo to 2,
// then hi to 2: the place to insert.
uint32_t ai_groups::lower(uint64_t key) const {
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

ref_ptr<ai_group> ai_groups::find(const str_shared& name) const {
    const uint32_t i = lower(name.sort_key());
    if (i < entries_.size() && entries_[i].key == name.sort_key()) return entries_[i].group;
    return ref_ptr<ai_group>();
}

bool ai_groups::add(ai_group* g) {
    if (!g) return false;
    const uint64_t key = g->name().sort_key();
    const uint32_t i = lower(key);
    if (i < entries_.size() && entries_[i].key == key) return false;
    entry e;
    e.key = key;
    e.name = g->name();
    e.group = ref_ptr<ai_group>(g);
    if (!entries_.insert(i, e)) return false;
    // Set only once the entry is in, so a refused group never points at a registry that does not
    // list it.
    g->registry = this;
    return true;
}

ref_ptr<ai_group> ai_groups::remove(const str_shared& name) {
    const uint32_t i = lower(name.sort_key());
    if (i >= entries_.size() || entries_[i].key != name.sort_key()) return ref_ptr<ai_group>();
    // Taken before the erase drops the registry's own reference; the caller may end up holding the
    // last one.
    ref_ptr<ai_group> g = entries_[i].group;
    g->registry = nullptr;
    entries_.erase(i);
    return g;
}

void ai_groups::save(archive_stream& ar, uint8_t role) const {
    const bool skip_players = role != 0 && role != 3;
    // The first member decides for the whole group; an empty group is kept in any role.
    auto saved = [skip_players](const ai_group& g) {
        return !skip_players || !g.members || !g.members->size() || !(*g.members)[0].npc->member_is_player();
    };
    // By name, not in the entries' handle order: the handles' addresses differ from run to run,
    // and one state must give one save (a save compared with its load, a network peer's copy).
    u_vector<uint32_t> order;
    for (uint32_t i = 0; i < entries_.size(); ++i)
        if (saved(*entries_[i].group) && !order.push_back(i)) {
            ar.fail("ai groups order");
            return;
        }
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        const char* x = entries_[a].name.c_str();
        const char* y = entries_[b].name.c_str();
        return std::strcmp(x ? x : "", y ? y : "") < 0;
    });
    // Counted after the filter, since load reads exactly this many pairs of name and state.
    uint32_t n = order.size();
    io(ar, "groups", n);
    for (uint32_t i : order) {
        ai_group& g = *entries_[i].group;
        str_shared name = g.name();
        io(ar, "name", name);
        g.save_state(ar);
    }
}

namespace {

// The state of a group nobody registered: read into a group of its own and dropped.
class dropped_world final : public ai_group_world {
  public:
    explicit dropped_world(const ai_group_world* w) : w_(w) {}
    uint32_t now_ms() const override { return w_ ? w_->now_ms() : 0; }

  private:
    const ai_group_world* w_;
};

} // namespace

bool ai_groups::load(archive_stream& ar, uint16_t version) {
    uint32_t n = 0;
    if (!io(ar, "groups", n)) return false;
    // A name takes a byte at least.
    if (n > ar.bytes_left(0) || n > 65535) {
        log_printf("! load: %u saved AI groups are past what the save holds", n);
        ar.fail("ai groups count");
        return false;
    }
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        str_shared name;
        io(ar, "name", name);
        ref_ptr<ai_group> g = find(name);
        if (g) {
            if (!g->load_state(ar, version)) return false;
            continue;
        }
        // Declared before the group and so destroyed after it, because the group keeps a bare
        // pointer to its world.
        dropped_world w(world_);
        ref_ptr<ai_group> spare(new ai_group(name, &w));
        spare->start(nullptr);
        if (!spare->load_state(ar, version)) return false;
    }
    return !ar.failed();
}

namespace {} // namespace

// Body of a queued update: release comes last because it may free the group, and the in-flight
// count drops only after the update has ended.
struct group_task {
    static void run(void* arg) {
        ai_group* g = static_cast<ai_group*>(arg);
        ai_groups* reg = g->registry;
        g->update();
        g->world().jobs_end();
        if (reg) reg->in_flight_.fetch_sub(1, std::memory_order_acq_rel);
        g->release();
    }
};

uint32_t ai_groups::update(taskpool* pool) {
    ++updates_;
    uint32_t queued = 0;
    for (uint32_t i = 0; i < entries_.size();) {
        // Holds the group through the erase below; i then stays put, as the next entry slides into
        // its place.
        ref_ptr<ai_group> g = entries_[i].group;
        const bool due = g->process_pending_removals();
        if (!g->member_count()) {
            g->registry = nullptr;
            entries_.erase(i);
            continue;
        }
        ++i;
        // Here no member's task runs, so no path query reads the sets while they change.
        g->apply_cover_group_requests();
        if (!due) continue;
        ++queued;
        g->world().jobs_begin();
        // This reference belongs to the task, which releases it at its end. The count rises before
        // the push, so a quick worker cannot lower it first.
        g->add_ref();
        in_flight_.fetch_add(1, std::memory_order_acq_rel);
        if (pool)
            pool->push(task{&group_task::run, g.get()});
        else
            group_task::run(g.get());
    }
    return queued;
}

void ai_groups::map_ends(ground::graph* g) {
    for (uint32_t i = 0; i < entries_.size();) {
        ref_ptr<ai_group> grp = entries_[i].group;
        grp->process_pending_removals();
        // Done before the emptiness check, so a group about to be dropped gives its contexts back
        // too.
        if (g) grp->release_contexts(*g);
        if (!grp->member_count()) {
            grp->registry = nullptr;
            entries_.erase(i);
        } else
            ++i;
    }
}

// Brains may still hold these groups, so the back pointers are cleared before the entries go.
void ai_groups::clear() {
    for (uint32_t i = 0; i < entries_.size(); ++i)
        entries_[i].group->registry = nullptr;
    entries_.clear();
}
