/*
 * Builds the walkable map of a level from four blobs, answers position, region, line and path
 * queries on it, and keeps moving obstacles in step with it. Game code does not change the kit's
 * sets and contexts in place: requests go into locked queues, and apply_changes drains them in a
 * fixed order, directly or as a pool task. Static obstacles sit in a small slot table that each
 * apply polls, which turns their movement into the same queued requests. The apply ends by
 * preparing the touched agents, the sets and the contexts for the shapes in use. Queries mark the
 * shapes they are asked about, and those marks steer the later refreshes.
 */
#include "ai/ground/ground_graph.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ai/covers/cover_manager.h"
#include "ai/ground/bucket_search.h"
#include "ai/ground/graph_tasks.h"
#include "ai/ground/nav_map_manager.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/threading/serialised_action.h"

namespace pk = plat::pathkit;

// Metres become whole thousandths, cut towards zero: 1.2345 gives 1234 and -1.2345 gives -1234. On
// failure out is left as it was, so callers must look at the result first.
bool to_map_units(float metres, int32_t& out) {
    if (!std::isfinite(metres)) return false;
    const double v = double(metres) * 1000.0;
    // The check is made in double because the cast is undefined outside the int32 range. The lower
    // limit is one further out since truncation still brings -2147483648.5 back to the smallest
    // int32.
    if (v >= 2147483648.0 || v <= -2147483649.0) return false;
    out = int32_t(v);
    return true;
}

namespace ground {

namespace {

// Bounds the row counts read from the data, so a damaged count is refused before a table is sized
// by it.
constexpr uint32_t max_table_entries = 65535;

// Reads within the bytes given; every read past the end fails.
struct byte_reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t left() const { return pos < size ? size - pos : 0; }
    // A failed read moves nothing: pos and v keep their values. The four bytes are taken in the
    // machine's own byte order.
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        std::memcpy(&v, data + pos, 4);
        pos += 4;
        return true;
    }
};

} // namespace

// The obstacles must be read before the mesh, because load_mesh places an agent for each polygon
// already in polygons_.
graph::graph(const nav_map_sources& src) {
    load_obstacles(src.obstacles.data(), src.obstacles.size(), src.has_obstacles);
    load_mesh(src.mesh.data(), src.mesh.size(), src.has_mesh, src.shape_radii);
    load_connections(src.connections.data(), src.connections.size(), src.has_connections);
}

// Tears down from users to used: pending apply, agents, sets, contexts, mesh, and last the shapes.
// Nobody else may be using the graph by now.
graph::~graph() {
    // A scheduled apply still queued is dropped, one already running is waited for.
    if (apply_pool_ && scheduled_.load(std::memory_order_acquire) > 0) {
        // The count falls by the number of tasks taken out of the pool; if a task is already
        // running the count stays above zero until run_scheduled_apply lowers it.
        scheduled_.fetch_sub(int32_t(apply_pool_->cancel_task(this, &graph::run_scheduled_apply)),
                             std::memory_order_acq_rel);
        help_tasks_while(apply_pool_, [this] { return scheduled_.load(std::memory_order_acquire) > 0; });
    }
    if (mesh_) mesh_->set_busy(true);
    // The agents go with the graph: those its sets list and those queued for destruction (the
    // queues are dropped unapplied), each once; the polygons' agents among them.
    std::vector<pk::agent*> agents;
    {
        // Only pointers are gathered at first. The same agent may be listed by several sets and
        // queues, so nothing is deleted until the list has been made unique.
        std::lock_guard<spin_lock> hold(sets_lock_);
        for (pk::obstacle_set* s : all_sets_)
            for (int32_t i = 0; i < s->count(); ++i)
                agents.push_back(s->at(i));
    }
    // The static set is not in all_sets_, so it has to be walked here by name. The four own sets
    // may be listed twice, which the later sort takes care of.
    for (pk::obstacle_set* s : {static_set_, sets_[0], sets_[1], sets_[2], sets_[3]})
        if (s)
            for (int32_t i = 0; i < s->count(); ++i)
                agents.push_back(s->at(i));
    // An agent whose first membership is still queued may be in no set yet; without this pass it
    // would be left behind.
    for (const membership& e : membership_q_.items)
        if (e.agent && e.add) agents.push_back(e.agent);
    for (const destroy_entry& e : destroy_q_.items) {
        if (e.agent) agents.push_back(e.agent);
        if (e.set)
            for (int32_t i = 0; i < e.set->count(); ++i)
                agents.push_back(e.set->at(i));
    }
    for (obstacle_polygon& p : polygons_) {
        if (p.agent) agents.push_back(p.agent);
        p.agent = nullptr;
    }
    // Sorting brings equal pointers together so that unique can drop the repeats; deleting an
    // agent twice would corrupt the heap.
    std::sort(agents.begin(), agents.end());
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
    for (pk::agent* a : agents)
        delete a;
    // destroy_obstacle_set and destroy_context also take the pointer out of the shared lists, so
    // the loops further down meet only what was made after the load.
    for (int i = 0; i < 4; ++i)
        destroy_obstacle_set(sets_[i]);
    for (int i = 0; i < 5; ++i)
        destroy_context(contexts_[i]);
    if (static_set_) {
        pk::mesh::destroy(static_set_);
        static_set_ = nullptr;
    }
    // Contexts made since the load (the five fixed ones are gone).
    for (pk::context* c : collision_contexts_)
        pk::mesh::destroy(c);
    // Whatever path_contexts_ lists is also in collision_contexts_, so its entries are already
    // gone and the list is just cleared.
    collision_contexts_.clear();
    path_contexts_.clear();
    for (pk::obstacle_set* s : all_sets_)
        pk::mesh::destroy(s);
    all_sets_.clear();
    // The mesh goes after the agents, sets and contexts placed on it, and before the shapes it was
    // loaded with are handed back.
    mesh_.reset();
    if (nav_map_manager* m = nav_map_manager::instance())
        for (shape_record& r : shapes_)
            if (r.shape) m->release_shape(r.shape);
    shapes_.clear();
    states_.free();
    records_.free();
    changes_.free();
}

// ---- the vertex table ------------------------------------------------------------------------------

bool graph::resize(uint32_t vertex_count) {
    // All or nothing: the two arrays have the same length afterwards, and a failed reserve leaves
    // both empty. A count of zero simply empties the table.
    states_.free();
    records_.free();
    if (!vertex_count) return true;
    if (!states_.reserve(vertex_count) || !records_.reserve(vertex_count)) {
        states_.free();
        records_.free();
        return false;
    }
    for (uint32_t i = 0; i < vertex_count; ++i) {
        // A new vertex starts open with a default record; set_vertex fills the record in later.
        states_.push_back(vertex_open);
        records_.push_back(ai_vertex_record{});
    }
    return true;
}

bool graph::set_vertex(uint32_t index, const ai_vertex_record& r) {
    if (index >= records_.size()) return false;
    records_[index] = r;
    return true;
}

void graph::queue_change(uint32_t vertex, uint8_t new_state) {
    // The vertex number is not checked here. The apply skips one that is past the table at that
    // time.
    std::lock_guard<spin_lock> hold(changes_lock_);
    changes_.push_back(change{vertex, new_state});
}

// ---- kit changes -----------------------------------------------------------------------------------

void graph::queue_destroy(pk::agent* a, pk::obstacle_set* s, pk::context* c) {
    // The value 1 in user_data marks the agent as doomed. ignoring_query_callback::test looks for
    // it and leaves the agent out of queries between this call and the apply that destroys it.
    if (a) a->user_data = reinterpret_cast<void*>(uintptr_t(1));
    lock_guard<spin_lock> g(destroy_q_.lock);
    destroy_q_.push(destroy_entry{a, s, c});
}

void graph::queue_destroy_with_members(pk::obstacle_set* s) {
    if (!s) return;
    lock_guard<spin_lock> g(destroy_q_.lock);
    // The members are read when the apply runs, not now, so agents that join the set before then
    // are destroyed with it.
    destroy_q_.push(destroy_entry{nullptr, s, nullptr, true});
}

void graph::queue_agent_move(pk::agent* a, const map_position& to) {
    // Moves are not merged here. Several for one agent may wait together, and mark_latest picks
    // the newest during the apply.
    lock_guard<spin_lock> g(agent_moves_q_.lock);
    agent_moves_q_.push(agent_move{a, to});
}

void graph::queue_set_move(pk::obstacle_set* s, const map_position& to) {
    lock_guard<spin_lock> g(set_moves_q_.lock);
    set_moves_q_.push(set_move{s, to});
}

void graph::queue_touched(pk::agent* a) {
    lock_guard<spin_lock> g(touched_q_.lock);
    touched_q_.push(a);
}

int32_t graph::queue_add_to_set(pk::agent* a, pk::obstacle_set* s) {
    lock_guard<spin_lock> g(membership_q_.lock);
    // Adds and removals share one queue, so their order is kept: an add followed by a removal of
    // the same pair ends as a removal.
    return membership_q_.push(membership{a, s, 1});
}

int32_t graph::queue_remove_from_set(pk::agent* a, pk::obstacle_set* s) {
    lock_guard<spin_lock> g(membership_q_.lock);
    return membership_q_.push(membership{a, s, 0});
}

void graph::queue_set_in_context(pk::obstacle_set* s, pk::context* c) {
    lock_guard<spin_lock> g(set_context_q_.lock);
    set_context_q_.push(set_in_context{s, c});
}

bool graph::has_queued_changes() {
    // Unlocked snapshots: a request that arrives meanwhile waits for the next frame.
    return slot_count_ != 0 || !changes_.empty() || !destroy_q_.items.empty() ||
           !agent_moves_q_.items.empty() || !set_moves_q_.items.empty() || !touched_q_.items.empty() ||
           !membership_q_.items.empty() || !set_context_q_.items.empty();
}

// Sets latest_[i] to 1 for the newest entry of each key and to 0 for the rest. With keys A, B, A
// in queue order the result is 0, 1, 1.
template <class key_of> void graph::mark_latest(uint32_t n, key_of key) {
    // An open-addressed table of the keys seen, walking from the newest entry: the queues hold
    // hundreds of moves a frame, and a scan of the older entries per entry was the apply's cost.
    // A zero key is never the latest.
    latest_.assign(n, 0);
    // The size is a power of two so that masking can replace a division, and at least twice n so
    // that a free slot remains and the probing ends. For n = 100 it grows from 16 to 256.
    uint32_t size = 16;
    while (size < n * 2)
        size <<= 1;
    latest_seen_.assign(size, latest_key{0, 0});
    for (uint32_t i = n; i-- > 0;) {
        const latest_key k = key(i);
        // A pair of zeros is also the mark of a free table slot, so it could not be stored. The
        // destroy pass relies on this: it nulls a pointer in a queued entry, and the entry is then
        // passed over.
        if (!k.first && !k.second) continue;
        uint64_t h =
            (uint64_t(k.first) ^ (uint64_t(k.second) * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
        // The upper half of the product chooses the first slot because multiplication carries the
        // mixing upwards; the low bits of pointers differ little.
        for (uint32_t at = uint32_t(h >> 32) & (size - 1);; at = (at + 1) & (size - 1)) {
            latest_key& slot = latest_seen_[at];
            // The key was met already, so a newer entry exists and this one keeps its 0.
            if (slot == k) break;
            if (!slot.first && !slot.second) {
                slot = k;
                latest_[i] = 1;
                break;
            }
        }
    }
}

void graph::touch_locked(pk::agent* a) {
    // The caller must hold touched_q_.lock. The apply takes it once for a whole run of agents,
    // where queue_touched would take it for each one.
    touched_q_.push(a);
}

void graph::forget_destroyed_set(pk::obstacle_set* s) {
    // Clears each pointer the graph itself keeps to a set about to be destroyed, so that neither a
    // later apply nor the destructor reaches it again. The lock is taken here, so the caller must
    // have let go of it.
    for (pk::obstacle_set*& own : sets_)
        if (own == s) own = nullptr;
    if (static_set_ == s) static_set_ = nullptr;
    std::lock_guard<spin_lock> hold(sets_lock_);
    all_sets_.erase(std::remove(all_sets_.begin(), all_sets_.end(), s), all_sets_.end());
}

void graph::forget_destroyed_context(pk::context* c) {
    // The fixed array and both lists may name the same context, so all three are cleaned before
    // the context is destroyed.
    for (pk::context*& own : contexts_)
        if (own == c) own = nullptr;
    for (std::vector<pk::context*>* list : {&collision_contexts_, &path_contexts_})
        list->erase(std::remove(list->begin(), list->end(), c), list->end());
}

// Drains the queues in an order that matters: vertex states, slots, memberships, destructions, set
// links, set moves, agent moves, then the refresh. The result counts vertex, membership,
// destruction and link changes; moves are left out of it. With nothing queued it returns 0 before
// taking any lock.
uint32_t graph::apply_changes(bool from_task, taskpool* pool) {
    if (!has_queued_changes()) return 0;
    serialised_action_scope serialised(apply_holder);
    uint32_t n = 0;
    {
        u_vector<change> taken;
        {
            // The list is moved out under the lock and worked through afterwards, so threads
            // calling queue_change wait only for the swap and on_change runs without the lock.
            std::lock_guard<spin_lock> hold(changes_lock_);
            taken = static_cast<u_vector<change>&&>(changes_);
            changes_ = u_vector<change>();
        }
        for (const change& c : taken) {
            // The table may be smaller than the caller thought, or empty; such a change is dropped
            // and not counted.
            if (c.vertex >= states_.size()) continue;
            states_[c.vertex] = c.state;
            on_change(c.vertex, c.state);
            ++n;
        }
        taken.free();
    }
    // Without a mesh there are no kit objects to change, and only the vertex states have been
    // applied.
    if (!mesh_) return n;
    mesh_->set_busy(true);
    // Remembered so that kit changes can be told from vertex changes when the refresh is chosen.
    const uint32_t vertex_changes = n;
    // The slots come before the queues because update_slot fills those queues; what it asks for is
    // then carried out in this same apply.
    for (uint32_t i = 0; i < slot_count_;) {
        // When a slot is dropped the later ones move down and i stays put, as the next slot now
        // stands at i. Dropping slot 1 of 0, 1, 2 puts the old slot 2 at 1, and that one is looked
        // at next.
        if (!update_slot(slots_[i])) {
            ++i;
            continue;
        }
        for (uint32_t k = i + 1; k < slot_count_; ++k)
            slots_[k - 1] = static_cast<obstacle_slot&&>(slots_[k]);
        // Resetting the vacated last slot clears what the move left in it, so a later user starts
        // from defaults.
        slots_[--slot_count_] = obstacle_slot();
    }

    // Memberships, latest first: the latest request for a pair wins and clears the older ones.
    {
        lock_guard<spin_lock> g(membership_q_.lock);
        u_vector<membership>& q = membership_q_.items;
        mark_latest(q.size(), [&](uint32_t i) {
            return q[i].agent && q[i].set ? latest_key{uintptr_t(q[i].agent), uintptr_t(q[i].set)}
                                          : latest_key{0, 0};
        });
        // Newest first, but with one surviving request per pair the direction no longer changes
        // which request wins.
        for (uint32_t i = q.size(); i-- > 0;) {
            membership e = q[i];
            if (!latest_[i]) continue;
            if (e.add) {
                // The includes test makes a repeated add or removal harmless and keeps it out of
                // the count, so it does not by itself cause a structural refresh.
                if (!e.set->includes(e.agent) && e.set->add(e.agent)) ++n;
            } else if (e.set->includes(e.agent) && e.set->remove(e.agent)) {
                ++n;
            }
            lock_guard<spin_lock> t(touched_q_.lock);
            // The agent is touched even when the set did not change. place_personal_obstacle
            // relies on this to have an agent it has already added refreshed.
            touch_locked(e.agent);
        }
        q.clear();
    }
    {
        // All five queues are held for the whole pass, because destroying an object also wipes it
        // from requests that wait in the others. A request added halfway could otherwise keep a
        // dead pointer.
        lock_guard<spin_lock> l1(destroy_q_.lock);
        lock_guard<spin_lock> l2(agent_moves_q_.lock);
        lock_guard<spin_lock> l3(touched_q_.lock);
        lock_guard<spin_lock> l4(set_moves_q_.lock);
        lock_guard<spin_lock> l5(set_context_q_.lock);
        u_vector<destroy_entry>& d = destroy_q_.items;
        std::vector<pk::agent*> members;
        for (uint32_t i = d.size(); i-- > 0;) {
            // A copy, taken after newer entries have had their chance to null its pointers. An
            // entry can carry an agent, a set and a context, or any of them alone.
            const destroy_entry e = d[i];
            // The members are listed before anything is destroyed, since the loop below removes
            // them from the set and that would shift the positions being walked.
            members.clear();
            if (e.set && e.members)
                for (int32_t k = 0; k < e.set->count(); ++k)
                    members.push_back(e.set->at(k));
            if (e.agent) members.push_back(e.agent);
            for (pk::agent* const a : members) {
                // Two requests for one agent must destroy it once. Newer entries are finished
                // already, so only the older ones at 0 to i - 1 need clearing.
                for (uint32_t k = 0; k < i; ++k)
                    if (d[k].agent == a) d[k].agent = nullptr;
                // A nulled move or touch makes a zero key, which mark_latest skips, so the passes
                // below do not follow the dead pointer.
                for (agent_move& m : agent_moves_q_.items)
                    if (m.agent == a) m.agent = nullptr;
                for (pk::agent*& t : touched_q_.items)
                    if (t == a) t = nullptr;
                // Sets that still list it forget it: no set keeps a destroyed agent.
                {
                    std::lock_guard<spin_lock> hold(sets_lock_);
                    for (pk::obstacle_set* s : all_sets_)
                        if (s->includes(a)) s->remove(a);
                }
                // The static set is kept apart from all_sets_ and must be asked separately.
                if (static_set_ && static_set_->includes(a)) static_set_->remove(a);
                mesh_->destroy(a);
                ++n;
            }
            if (e.set) {
                for (uint32_t k = 0; k < i; ++k)
                    if (d[k].set == e.set) d[k].set = nullptr;
                for (set_move& m : set_moves_q_.items)
                    if (m.set == e.set) m.set = nullptr;
                for (set_in_context& c : set_context_q_.items)
                    if (c.set == e.set) c.set = nullptr;
                // Contexts let go of the set before it is destroyed, or a later query through them
                // would reach freed memory.
                for (pk::context* c : collision_contexts_)
                    c->remove_set(e.set);
                for (pk::context* c : path_contexts_)
                    c->remove_set(e.set);
                // This must come before the destruction, while the pointer still identifies the
                // set in the graph's own lists.
                forget_destroyed_set(e.set);
                pk::mesh::destroy(e.set);
                ++n;
            }
            if (e.context) {
                for (uint32_t k = 0; k < i; ++k)
                    if (d[k].context == e.context) d[k].context = nullptr;
                // A set waiting to be linked to this context loses its target and is passed over
                // by the loop after the destructions.
                for (set_in_context& c : set_context_q_.items)
                    if (c.context == e.context) c.context = nullptr;
                forget_destroyed_context(e.context);
                pk::mesh::destroy(e.context);
                ++n;
            }
        }
        d.clear();
        u_vector<set_in_context>& sc = set_context_q_.items;
        // Links are made after the destructions, so both ends that are still non-null exist. A
        // link that was already there adds nothing to the count.
        for (uint32_t i = sc.size(); i-- > 0;)
            if (sc[i].set && sc[i].context && sc[i].context->add_set_once(sc[i].set)) ++n;
        sc.clear();
    }
    {
        // Sets move before single agents, so an agent's own queued move has the last word over the
        // move of a set it belongs to.
        lock_guard<spin_lock> g(set_moves_q_.lock);
        u_vector<set_move>& q = set_moves_q_.items;
        mark_latest(q.size(), [&](uint32_t i) { return latest_key{uintptr_t(q[i].set), 0}; });
        for (uint32_t i = q.size(); i-- > 0;) {
            const set_move e = q[i];
            if (!latest_[i]) continue;
            // If move_all reports false no member is touched, and so this entry causes no refresh.
            if (!e.set->move_all(e.to.kit())) continue;
            lock_guard<spin_lock> t(touched_q_.lock);
            for (int32_t k = 0; k < e.set->count(); ++k)
                touch_locked(e.set->at(k));
        }
        q.clear();
    }
    {
        lock_guard<spin_lock> g(agent_moves_q_.lock);
        u_vector<agent_move>& q = agent_moves_q_.items;
        mark_latest(q.size(), [&](uint32_t i) { return latest_key{uintptr_t(q[i].agent), 0}; });
        lock_guard<spin_lock> t(touched_q_.lock);
        for (uint32_t i = q.size(); i-- > 0;) {
            const agent_move e = q[i];
            if (!latest_[i]) continue;
            // Only the newest position is written. Older ones for the same agent are skipped, so
            // the path between them plays no part.
            e.agent->set_position(e.to.kit());
            touch_locked(e.agent);
        }
        q.clear();
    }
    {
        lock_guard<spin_lock> g(touched_q_.lock);
        u_vector<pk::agent*>& q = touched_q_.items;
        // Reduces the touched queue to distinct agents in a fixed array. It walks from the newest,
        // so when touched_limit is reached it is the oldest entries that are left out.
        touched_count_ = 0;
        mark_latest(q.size(), [&](uint32_t i) { return latest_key{uintptr_t(q[i]), 0}; });
        for (uint32_t i = q.size(); i-- > 0;) {
            pk::agent* a = q[i];
            if (!latest_[i]) continue;
            if (touched_count_ < touched_limit) touched_[touched_count_++] = a;
        }
        q.clear();
    }

    // The refresh passes; the jobs read the shape table and change only their own objects. An
    // agent keeps its blocked area relative to its position, so only an agent new to a shape in use
    // has geometry to make: those go to the pool in jobs, the agents already made for every shape
    // are refreshed here, and so are the sets and contexts, which only note the shapes they serve.
    // No pass reads what another writes, so one wait covers them all.
    const bool structural = n > vertex_changes;
    {
        std::lock_guard<spin_lock> hold(sets_lock_);
        // A copy, so that the refresh can go through the sets without holding sets_lock_ for its
        // whole length.
        refresh_sets_ = all_sets_;
    }
    // Splits touched_ in two: entries below fresh still need geometry and go into jobs, the rest
    // up to touched_count_ are refreshed by this thread.
    const uint32_t fresh = fresh_touched_first();
    jobs_.clear();
    add_refresh_jobs(refresh_agents, structural, 0, fresh);
    run_refresh_jobs(pool);
    refresh(refresh_job{this, refresh_agents, structural, fresh, touched_count_});
    refresh(refresh_job{this, refresh_sets, structural, 0, uint32_t(refresh_sets_.size())});
    refresh(refresh_job{this, refresh_collision, structural, 0, uint32_t(collision_contexts_.size())});
    refresh(refresh_job{this, refresh_paths, structural, 0, uint32_t(path_contexts_.size())});
    // The wait has to come before busy is cleared and before this function returns, as the jobs
    // read touched_ and point into jobs_.
    wait_refresh_jobs(pool);
    // A task-run apply leaves nothing behind either: the jobs read this apply's lists.
    (void)from_task;
    mesh_->set_busy(false);
    // Shapes of dropped slots can go now: the agents that used them were destroyed earlier in this
    // apply.
    retired_shapes_.clear();
    return n;
}

// Partitions in place and returns the size of the front part. With A made and B and C new, the
// list A, B, C becomes B, A, C and then B, C, A, and the result is 2. Order within the parts is
// not kept.
uint32_t graph::fresh_touched_first() {
    uint32_t fresh = 0;
    for (uint32_t i = 0; i < touched_count_; ++i) {
        bool made = true;
        for (const shape_record& r : shapes_)
            if (r.shape && r.used_by_npcs && !touched_[i]->prepared_for(r.shape)) {
                made = false;
                break;
            }
        if (!made) std::swap(touched_[i], touched_[fresh++]);
    }
    return fresh;
}

void graph::add_refresh_jobs(uint8_t kind, bool structural, uint32_t begin, uint32_t end) {
    // Cuts the range into half-open pieces. With a batch of 8, the range 0 to 20 would give 0-8,
    // 8-16 and 16-20; an empty range adds no job.
    for (uint32_t b = begin; b < end; b += refresh_batch)
        jobs_.push_back(refresh_job{this, kind, structural, b, std::min(end, b + refresh_batch)});
}

void graph::run_refresh_jobs(taskpool* pool) {
    // One job is done here: handing it over would only add the wake-up and the wait.
    if (!pool || jobs_.size() < 2) {
        for (const refresh_job& j : jobs_)
            refresh(j);
        jobs_.clear();
        return;
    }
    // The tasks hold addresses inside jobs_, so the vector must not grow or be cleared until
    // wait_refresh_jobs has returned.
    for (refresh_job& j : jobs_)
        push_urgent_task(*pool, pending_, task{&graph::run_refresh, &j});
}

void graph::wait_refresh_jobs(taskpool* pool) {
    // The pool may be null here, but then the jobs were run in place and the condition is false
    // from the start.
    help_tasks_while(pool, [this] { return pending_.load(std::memory_order_acquire) != 0; });
}

void graph::run_refresh(void* job) {
    refresh_job* j = static_cast<refresh_job*>(job);
    j->g->refresh(*j);
    // Lowering the count is the last use of the job and the graph. Once it reaches zero the
    // waiting apply goes on and may reuse both.
    j->g->pending_.fetch_sub(1, std::memory_order_acq_rel);
}

// Handles one range of one kind and writes only to the objects in that range, so ranges that do
// not overlap can run at the same time.
void graph::refresh(const refresh_job& j) {
    if (j.kind == refresh_agents) {
        // Agents are prepared for the shapes NPCs use, whether or not the change was structural.
        for (uint32_t i = j.begin; i < j.end; ++i)
            for_each_used_shape(*this, *touched_[i]);
        return;
    }
    for (uint32_t i = j.begin; i < j.end; ++i)
        for (const shape_record& r : shapes_) {
            // A load that stopped early leaves records without a shape, hence the test.
            if (!r.shape) continue;
            switch (j.kind) {
            case refresh_agents:
                break;
            case refresh_sets:
                // After a structural change the set is prepared for the shapes NPCs use; after
                // mere moves, for the shapes that queries have marked by testing with a context or
                // by finding a path.
                if (j.structural ? r.used_by_npcs : (r.used_with_context || r.used_for_path_finding))
                    refresh_sets_[i]->prepare_for(r.shape);
                break;
            case refresh_collision:
                if (j.structural ? r.used_by_npcs : (r.used_with_context || r.used_for_path_finding))
                    collision_contexts_[i]->prepare_for(r.shape);
                break;
            case refresh_paths:
                // Path contexts follow the path-finding mark alone in the lighter refresh, so a
                // shape used just for point and line tests costs nothing here.
                if (j.structural ? r.used_by_npcs : r.used_for_path_finding)
                    path_contexts_[i]->prepare_for(r.shape);
                break;
            }
        }
}

void graph::run_scheduled_apply(void* self) {
    graph* g = static_cast<graph*>(self);
    g->apply_changes(true, g->apply_pool_);
    // Lowered last, because the destructor takes zero to mean that no task will touch the graph
    // any more.
    g->scheduled_.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- dynamic obstacles ------------------------------------------------------------------------------

namespace {

// How many slots each kind may hold, indexed by kind. At the limit kind 0 replaces its oldest
// entry while kind 1 refuses the newcomer.
constexpr int32_t slots_of_kind[2] = {2, 2};

// Gives text fit for a message in each case: a missing entity or a null name becomes an empty
// string.
const char* name_of(ai_obstacle_entity* e) {
    const char* n = e ? e->ai_obstacle_name() : nullptr;
    return n ? n : "";
}

} // namespace

// Only fills in a slot; the agents are placed by update_slot in a later apply. True therefore
// means the request was taken, not that the obstacle is on the map.
bool graph::set_static_obstacle(const weak_ref& entity, ai_obstacle_entity* source, const obstacle_shape& d,
                                int32_t kind, float cost, uint32_t now) {
    if (!mesh_ || kind < 0 || kind > 1) return false;
    // Scripts and entities may hand over anything: a value that is not a number is refused before a
    // slot is chosen, so a reused slot never takes it either.
    const bool finite = std::isfinite(d.size_x) && std::isfinite(d.size_z) && std::isfinite(cost) &&
                        std::isfinite(d.offset_x) && std::isfinite(d.offset_z) &&
                        std::isfinite(d.height_tolerance);
    if (!finite) {
        debug_msg("#!G [%d] cannot set [%s] as static obstacle: cannot create shape, %s [%f;%f]",
                  int32_t(frame_), name_of(source), d.box ? "dims" : "radius", double(d.size_x),
                  double(d.size_z));
        return false;
    }
    obstacle_slot* slot = nullptr;
    int32_t same = 0;
    obstacle_slot* oldest = nullptr;
    for (uint32_t i = 0; i < slot_count_; ++i) {
        if (slots_[i].kind != kind) continue;
        ++same;
        // With equal times the later slot is taken as the oldest, because the comparison includes
        // equality.
        if (!oldest || slots_[i].time <= oldest->time) oldest = &slots_[i];
    }
    if (same >= slots_of_kind[kind]) {
        if (kind == 1) {
            debug_msg("!static vs obstacles limit reached [%d] [%s]", slots_of_kind[kind], name_of(source));
            return false;
        }
        // Sizes count as equal when their squared distance is below 0.001, about 0.03 in length.
        // Sizes 1.0 and 1.02 give 0.0004 and reuse the slot; 1.0 and 1.05 give 0.0025 and do not.
        const float dx = oldest->shape_desc.size_x - d.size_x, dz = oldest->shape_desc.size_z - d.size_z;
        if (oldest->shape_desc.box == d.box && dx * dx + dz * dz < 0.001f) {
            // Reuse keeps the slot's shape and agents and merely gives them a new owner, so the
            // next apply moves them instead of making new ones.
            slot = oldest;
        } else if (slot_count_ < obstacle_slots) {
            // Letting go of the entity makes the next apply drop the slot. The newcomer gets a
            // slot of its own, so for a while this kind can hold more than its limit.
            oldest->entity.reset();
        }
    }
    if (!slot && slot_count_ < obstacle_slots) {
        slot = &slots_[slot_count_++];
        *slot = obstacle_slot();
    }
    // Reached when the table is full and the oldest entry has another size or form. That entry is
    // left in place and the newcomer is refused.
    if (!slot) {
        debug_msg("!cannot add static obstacle (limit reached?) [%s]", name_of(source));
        return false;
    }
    // A reused slot already has its shape. Sizes are scaled by 1000 to map units, so a radius of
    // 0.5 becomes 500, and a circle is made with 6 points.
    if (!slot->shape) {
        slot->shape = d.box ? pathkit_box_shape(d.size_x * 1000.0f, d.size_z * 1000.0f)
                            : pathkit_circle_shape(d.size_x * 1000.0f, 6);
        if (!slot->shape) {
            debug_msg("#!G [%d] cannot set [%s] as static obstacle: cannot create shape, %s [%f;%f]",
                      int32_t(frame_), name_of(source), d.box ? "dims" : "radius", double(d.size_x),
                      double(d.size_z));
            // A slot taken for nothing goes at once.
            if (slot == &slots_[slot_count_ - 1] && !slot->hard) {
                *slot = obstacle_slot();
                --slot_count_;
            }
            return false;
        }
    }
    void* user = source ? source->ai_obstacle_user() : nullptr;
    // Agents of a reused slot change owner at once, so queries that ignore an owner go by the new
    // one before the next apply.
    if (slot->hard) slot->hard->user_data = user;
    if (slot->soft) slot->soft->user_data = user;
    slot->entity = entity;
    // update_slot calls through this pointer for as long as the entity is alive, so a live entity
    // needs a source that stays valid with it.
    slot->source = source;
    slot->kind = kind;
    slot->cost = cost;
    slot->time = now;
    slot->shape_desc = d;
    return true;
}

bool graph::set_static_obstacle_box(const weak_ref& entity, ai_obstacle_entity* source, const vec3f& offset,
                                    const vec3f& half, int32_t kind, float cost, uint8_t role, uint32_t now) {
    // Roles other than 0 and 3 set no obstacle and are answered with false, without a message.
    if (role != 0 && role != 3) return false;
    obstacle_shape d;
    d.offset_x = offset.x, d.offset_z = offset.z;
    d.size_x = half.x, d.size_z = half.z;
    // The half height serves as the height tolerance when the obstacle is looked up on the map.
    d.height_tolerance = half.y;
    d.box = 1;
    return set_static_obstacle(entity, source, d, kind, cost, now);
}

bool graph::set_static_obstacle_circle(const weak_ref& entity, ai_obstacle_entity* source,
                                       const vec3f& offset, float radius, int32_t kind, float cost,
                                       uint8_t role, uint32_t now) {
    if (role != 0 && role != 3) return false;
    obstacle_shape d;
    d.offset_x = offset.x, d.offset_z = offset.z;
    // A radius that is not a number is kept, and refused, rather than taken for "use the extents".
    if (!(radius <= 0.001f)) {
        d.size_x = radius;
    } else if (source) {
        source->ai_obstacle_extents(d.size_x, d.height_tolerance);
    }
    return set_static_obstacle(entity, source, d, kind, cost, now);
}

void graph::remove_static_obstacle(const weak_ref& entity) {
    // Just lets go of the entity. The agents stay on the map until the next apply finds the slot
    // dead and destroys them.
    if (obstacle_slot* s = find_static_obstacle(entity)) s->entity.reset();
}

graph::obstacle_slot* graph::find_static_obstacle(const weak_ref& entity) {
    // A reference without a cell must not match, or it would find a slot whose entity has been
    // reset.
    if (!entity.cell()) return nullptr;
    for (uint32_t i = 0; i < slot_count_; ++i)
        if (slots_[i].entity.cell() == entity.cell()) return &slots_[i];
    return nullptr;
}

void graph::forget_entity(const void* entity) {
    // Takes the entity's address out of the agents so that later queries do not hand it out. Soft
    // and hard are set together, which is why testing soft is enough.
    for (uint32_t i = 0; i < slot_count_; ++i)
        if (slots_[i].soft && slots_[i].soft->user_data == entity) {
            slots_[i].soft->user_data = nullptr;
            if (slots_[i].hard) slots_[i].hard->user_data = nullptr;
        }
}

// Brings one slot up to date and returns true when the caller should drop it. It changes the sets
// only through the queues, which the running apply drains afterwards.
bool graph::update_slot(obstacle_slot& s) {
    if (!s.entity.is_alive()) {
        // A slot that was never placed has no agents, and then there is nothing to queue.
        if (s.hard) {
            queue_remove_from_set(s.soft, sets_[0]);
            queue_remove_from_set(s.hard, sets_[1]);
            // With a negative cost both pointers name one agent, which must be queued for
            // destruction once.
            if (s.soft != s.hard) queue_destroy(s.soft, nullptr, nullptr);
            queue_destroy(s.hard, nullptr, nullptr);
        }
        // The agents keep the shape until the apply destroys them, later in this step.
        retired_shapes_.push_back(std::move(s.shape));
        return true;
    }
    const vec3f e = s.source->ai_obstacle_position();
    // The offset is added along the world axes; the entity's rotation plays no part.
    const vec3f p{e.x + s.shape_desc.offset_x, e.y, e.z + s.shape_desc.offset_z};
    if (!s.hard) {
        map_position m;
        // A failed lookup keeps the slot, so placing is tried again at each apply until the entity
        // stands on the map.
        if (!position_for_point(m, p, s.shape_desc.height_tolerance, nullptr, s.shape.get(), 1.0f, nullptr,
                                -1.0f)) {
            if (s.kind != 0)
                debug_msg("![%d] cannot set [%s] as static obstacle: object is not on AI map {%f;%f;%f}",
                          int32_t(frame_), name_of(s.source), double(p.x), double(p.y), double(p.z));
            return false;
        }
        void* user = s.source->ai_obstacle_user();
        s.hard = mesh_->place_agent(s.shape.get(), m.kit());
        // A negative cost makes one agent serve in both sets. Otherwise there are two at the same
        // place: the one in set 0 carries the traverse cost, the one in set 1 does not. A cost of
        // 2 gives two agents, -1 gives one.
        if (s.cost < 0.0f) {
            s.soft = s.hard;
        } else {
            s.soft = mesh_->place_agent(s.shape.get(), m.kit());
            s.soft->set_traverse_cost(s.cost);
        }
        s.hard->user_data = s.soft->user_data = user;
        queue_add_to_set(s.soft, sets_[0]);
        queue_add_to_set(s.hard, sets_[1]);
        return false;
    }
    // The lookup starts from the agent's present position, which lets it follow the mesh from
    // there and stay on the same floor.
    map_position m = map_position::of(s.hard->pos());
    const pk::shape* probe = !shapes_.empty() && shapes_[0].shape ? shapes_[0].shape : s.shape.get();
    // If the entity has left the map its agents stay at the last place that was found.
    if (!position_for_point(m, p, s.shape_desc.height_tolerance, nullptr, probe, 1.0f, nullptr, -1.0f))
        return false;
    const pk::position at = s.hard->pos();
    // An obstacle at rest queues nothing, so its agents are not touched and cost no refresh.
    const bool moved = m.cell != at.cell || (m.cell != -1 && (m.x != at.x || m.y != at.y));
    if (moved) {
        queue_agent_move(s.hard, m);
        if (s.soft != s.hard) queue_agent_move(s.soft, m);
    }
    return false;
}

const pk::shape* graph::circle_shape(float radius, int32_t points) {
    // Held over the search and the insertion, so two threads asking for the same radius share one
    // shape.
    std::lock_guard<spin_lock> hold(circles_lock_);
    auto at = std::lower_bound(circles_.begin(), circles_.end(), radius,
                               [](const auto& e, float r) { return e.first < r; });
    if (at != circles_.end() && at->first == radius) return at->second.get();
    std::unique_ptr<pk::shape> s = pathkit_circle_shape(radius * 1000.0f, points);
    if (!s) return nullptr;
    // The table holds owning pointers, so an insertion that shifts the entries leaves the shapes
    // where they are and earlier results stay good.
    return circles_.insert(at, std::make_pair(radius, std::move(s)))->second.get();
}

pk::agent* graph::place_personal_obstacle(pk::obstacle_set* set, pk::obstacle_set* second,
                                          const map_position& m, float radius, int32_t points, float cost,
                                          void* owner) {
    // A cost of practically zero would have no effect, so no agent is made. Callers must expect
    // null here and when no shape can be made.
    if (std::fabs(cost) < 1e-7f || !mesh_ || !set) return nullptr;
    const pk::shape* s = circle_shape(radius, points);
    if (!s) return nullptr;
    pk::agent* a = mesh_->place_agent(s, m.kit());
    a->set_traverse_cost(cost);
    a->user_data = owner;
    // Added at once so that the set holds it already. The queued add of the same pair then finds
    // it present and only gets it touched, which has the next apply prepare it for the shapes in
    // use.
    set->add(a);
    queue_add_to_set(a, set);
    if (second) queue_add_to_set(a, second);
    return a;
}

bool graph::schedule_apply_changes(taskpool& pool) {
    // One scheduled apply at a time; requests that come in while it waits in the pool are picked
    // up when it runs.
    if (!has_queued_changes() || scheduled_.load(std::memory_order_acquire) != 0) return false;
    apply_pool_ = &pool;
    // Raised before the push: the task may finish before push returns, and it lowers the count
    // itself.
    scheduled_.fetch_add(1, std::memory_order_acq_rel);
    pool.push(task{&graph::run_scheduled_apply, this});
    return true;
}

void graph::clear_busy() {
    if (mesh_) mesh_->set_busy(false);
}

// ---- loading ---------------------------------------------------------------------------------------

void graph::load_obstacles(const uint8_t* bytes, size_t size, bool present) {
    polygons_.clear();
    item_names_.clear();
    if (!present) return;
    byte_reader r{bytes, size};
    uint32_t version = 0, n = 0;
    if (!r.u32(version)) return;
    // The version is kept even when it is not one this code reads, so it can still be looked at
    // afterwards.
    obstacles_version_ = int32_t(version);
    if (version != 5 || !r.u32(n)) return;
    // The byte count is checked before the resize, so a short blob leaves the table empty rather
    // than half filled.
    if (n > max_table_entries || size_t(n) * 56 > r.left()) return;
    polygons_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = bytes + r.pos + size_t(i) * 56;
        obstacle_polygon& o = polygons_[i];
        // A row is 56 bytes: the root position in 0-11, the corners in 12-43, the item indices in
        // 44-47. The last 8 bytes are not read.
        std::memcpy(&o.root.x, p, 4);
        std::memcpy(&o.root.y, p + 4, 4);
        std::memcpy(&o.root.cell, p + 8, 4);
        std::memcpy(o.corners, p + 12, 32);
        std::memcpy(o.items, p + 44, 4);
        o.agent = nullptr;
    }
    r.pos += size_t(n) * 56;
    uint32_t m = 0;
    // The name table may be absent. The polygons read so far stay in use and item_names_ is empty.
    if (!r.left() || !r.u32(m)) return;
    if (m > max_table_entries || size_t(m) * 32 > r.left()) return;
    item_names_.resize(m);
    for (uint32_t i = 0; i < m; ++i) {
        std::memcpy(item_names_[i].name, bytes + r.pos + size_t(i) * 32, 32);
        // Ends the name by force, so at most 31 characters of it count and string functions stop
        // inside the row.
        item_names_[i].name[31] = 0;
    }
}

void graph::load_connections(const uint8_t* bytes, size_t size, bool present) {
    connections_.clear();
    if (!present) return;
    byte_reader r{bytes, size};
    uint32_t version = 0, n = 0;
    if (!r.u32(version)) return;
    connections_version_ = int32_t(version);
    if (version != 4 || !r.u32(n)) return;
    if (n > max_table_entries || size_t(n) * 24 > r.left()) return;
    // An empty table (a level without obstacle polygons) leaves the vector without storage.
    if (n == 0) return;
    connections_.resize(n);
    // Rows are copied as they are, so region_connection must be 24 bytes with the layout of the
    // data. Their order is kept too: find_connection_path searches by region and shape index and
    // needs them sorted that way.
    std::memcpy(connections_.data(), bytes + r.pos, size_t(n) * 24);
}

void graph::load_mesh(const uint8_t* bytes, size_t size, bool present, const std::vector<float>& radii) {
    nav_map_manager* manager = nav_map_manager::instance();
    pk::root* kit = manager ? manager->path_kit() : nullptr;
    // Without a kit or a mesh blob mesh_ stays null, and the queries below then give their empty
    // answers.
    if (!kit || !present) return;
    pk::stream st{bytes, size, 0};
    uint32_t chunk = 0, chunk_size = 0;
    // The blob opens with the checksum of a fixed text and a size; another checksum means a format
    // this code does not read.
    if (!st.read_u32(chunk) || chunk != crc32_text("ground_ver0001") || !st.read_u32(chunk_size)) return;
    mesh_ = kit->load_mesh(st);
    if (!mesh_) return;
    mesh_->set_busy(true);
    uint32_t s = 0;
    if (st.read_u32(s)) {
        // A shape block per inner shape type the game knows; further blocks name no shape.
        const uint32_t known = uint32_t(std::min<size_t>(radii.size(), 64));
        // The smaller of the count in the data and the radii known, at most 64: 10 blocks with 7
        // radii give 7 records.
        const uint32_t shapes = std::min(s, known);
        shapes_.assign(shapes, shape_record{});
        for (uint32_t i = 0; i < shapes; ++i) {
            float exported = 0.0f;
            uint32_t id = 0, len = 0;
            if (!st.read_f32(exported)) break;
            shape_record& rec = shapes_[i];
            // The shape is made from the radius of the shape table, not from the number stored in
            // the block, which is read only to step over it.
            rec.shape = manager->acquire_shape(radii[i] * 1000.0f);
            if (!st.read_u32(id) || !st.read_u32(len)) break;
            // The data has no resynchronising point, so the first failure ends the loop. Later
            // records keep a null shape, which is why users of shapes_ test for it.
            if (!rec.shape || !mesh_->load_collision(rec.shape, st) || !mesh_->load_path_data(rec.shape, st))
                break;
        }
    }
    if (!polygons_.empty()) {
        // Not entered in all_sets_: the static set is looked after by name in the apply and in the
        // destructor.
        static_set_ = mesh_->new_obstacle_set(true, true);
        for (obstacle_polygon& p : polygons_) {
            p.agent = mesh_->place_large_static_obstacle(p.corners, p.root.kit());
            // An agent may fail to be placed; the polygon row then stays without one and keeps its
            // index.
            if (p.agent) static_set_->add(p.agent);
        }
        uint32_t t = 0;
        // No block count means no stored data for the set, but the polygons' agents remain in it.
        if (!st.left() || !st.read_u32(t)) t = 0;
        const uint32_t blocks = std::min<uint32_t>(t, uint32_t(shapes_.size()));
        for (uint32_t i = 0; i < blocks && st.left(); ++i) {
            float exported = 0.0f;
            uint32_t id = 0, len = 0;
            if (!st.read_f32(exported)) break;
            static_set_->prepare_for(shapes_[i].shape);
            static_set_->prepare_for(shapes_[i].shape);
            if (!st.read_u32(id) || !st.read_u32(len)) break;
            // The block number is the shape's index in shapes_. region_of passes the same index
            // later, so the two must go on agreeing.
            if (!static_set_->load_shape_data(int32_t(i), st)) break;
        }
    }
    // Comes after the shape blocks because sets and contexts are prepared for the shapes found
    // there.
    make_sets_and_contexts();
    mesh_->end_loading();
    mesh_->set_busy(false);
}

void graph::prepare_for_every_shape(pk::obstacle_set* s) {
    for (const shape_record& r : shapes_)
        if (r.shape) s->prepare_for(r.shape), s->prepare_for(r.shape);
}

void graph::prepare_for_every_shape(pk::context* c) {
    for (const shape_record& r : shapes_)
        if (r.shape) c->prepare_for(r.shape), c->prepare_for(r.shape);
}

// Links the fixed objects: context 0 holds set 0, 1 holds set 1, 2 holds none, 3 holds sets 0 and
// 2, 4 holds sets 1 and 3. Contexts 0 and 3 are also listed for path finding.
void graph::make_sets_and_contexts() {
    for (int i = 0; i < 4; ++i)
        sets_[i] = new_obstacle_set();
    contexts_[0] = new_context(true);
    for (int i = 1; i < 5; ++i) {
        contexts_[i] = mesh_->new_context();
        collision_contexts_.push_back(contexts_[i]);
        if (i == 3) path_contexts_.push_back(contexts_[i]);
        prepare_for_every_shape(contexts_[i]);
    }
    contexts_[0]->add_set(sets_[0]);
    contexts_[1]->add_set(sets_[1]);
    contexts_[3]->add_set(sets_[0]);
    contexts_[3]->add_set(sets_[2]);
    contexts_[4]->add_set(sets_[1]);
    contexts_[4]->add_set(sets_[3]);
    // The contexts were first prepared while empty; this round follows once their sets are in
    // place.
    for (const shape_record& r : shapes_) {
        if (!r.shape) continue;
        for (int i : {4, 2, 0, 0, 1, 3, 3})
            contexts_[i]->prepare_for(r.shape);
    }
}

// Entering the set in all_sets_ is what gets it refreshed by each apply and cleared of destroyed
// agents. Returns null without a mesh.
pk::obstacle_set* graph::new_obstacle_set() {
    if (!mesh_) return nullptr;
    pk::obstacle_set* s = mesh_->new_obstacle_set(false, false);
    prepare_for_every_shape(s);
    std::lock_guard<spin_lock> hold(sets_lock_);
    all_sets_.push_back(s);
    return s;
}

pk::context* graph::new_context(bool list_for_path_finding) {
    if (!mesh_) return nullptr;
    pk::context* c = mesh_->new_context();
    // Listed here in any case; the path list is an addition, not an alternative. Neither list has
    // a lock, unlike all_sets_.
    collision_contexts_.push_back(c);
    if (list_for_path_finding) path_contexts_.push_back(c);
    prepare_for_every_shape(c);
    return c;
}

// Destroys at once, without the queue, and nulls the caller's pointer. The last entry fills the
// gap, so the order of all_sets_ is not kept.
void graph::destroy_obstacle_set(pk::obstacle_set*& s) {
    if (!s) return;
    {
        std::lock_guard<spin_lock> hold(sets_lock_);
        for (size_t i = 0; i < all_sets_.size();)
            if (all_sets_[i] == s) {
                all_sets_[i] = all_sets_.back();
                all_sets_.pop_back();
            } else {
                ++i;
            }
    }
    pk::mesh::destroy(s);
    s = nullptr;
}

// Works at once like destroy_obstacle_set; a null pointer is accepted and ignored.
void graph::destroy_context(pk::context*& c) {
    if (!c) return;
    for (std::vector<pk::context*>* list : {&collision_contexts_, &path_contexts_})
        list->erase(std::remove(list->begin(), list->end(), c), list->end());
    pk::mesh::destroy(c);
    c = nullptr;
}

uint32_t graph::obstacle_set_count() {
    std::lock_guard<spin_lock> hold(sets_lock_);
    return uint32_t(all_sets_.size());
}

// The result points into shapes_, which is filled at load and emptied in the destructor. A shape
// from circle_shape is not in the table and gives null.
shape_record* graph::record_of(const pk::shape* s) {
    if (!s) return nullptr;
    for (shape_record& r : shapes_)
        if (r.shape == s) return &r;
    return nullptr;
}

// ---- queries ---------------------------------------------------------------------------------------

vec4f graph::to_world(const map_position& m) const {
    // An invalid position gives FLT_MAX in all four parts, which callers can tell from a real
    // point.
    if (!mesh_ || !mesh_->position_valid(m.kit())) return vec4f{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    // The map's y is the world's z, and the height supplies the world's y. Map x 1500 and y -250
    // become 1.5 and -0.25.
    return vec4f{float(m.x) * 0.001f, mesh_->height(m.kit()) * 0.001f, float(m.y) * 0.001f, 0.0f};
}

bool graph::is_valid_position(const map_position& m) const {
    return mesh_ && mesh_->position_valid(m.kit());
}

// m is both hint and result: a valid position on entry is the place to search from. The order is a
// straight walk from the hint, the nearest place, a search from the hint, then a wider circle.
bool graph::position_for_point(map_position& m, const vec3f& point, float tol, pk::context* c,
                               const pk::shape* s, float factor, const kit_callback* cb, float tol2) const {
    const map_position prev = m;
    if (!mesh_ || !s) return false;
    int32_t px, py, ph;
    if (!to_map_units(point.x, px) || !to_map_units(point.z, py) || !to_map_units(point.y, ph)) {
        // A point that cannot be expressed in map units clears m, so no stale position is left
        // behind with the false result.
        m = map_position{0, 0, -1};
        return false;
    }
    const int32_t r = s->radius();
    const bool prev_valid = mesh_->position_valid(prev.kit());
    if (prev_valid) {
        m = map_position{px, py, mesh_->cell_at_line_end(prev.kit(), px, py)};
        // A tol2 of zero or more replaces tol for this first test only; a negative one, as
        // update_slot passes, means tol is used.
        const float t = tol2 >= 0.0f ? tol2 : tol;
        // The straight walk is accepted when it ends in a cell near the wanted height. This is the
        // usual case for something that moves a little each frame.
        if (m.cell != -1 && std::fabs(mesh_->height(m.kit()) * 0.001f - point.y) < t) return true;
    }
    const int32_t vertical = int32_t(tol * 1000.0f);
    pk::position found = mesh_->nearest(px, py, ph, r, vertical);
    if (found.cell < 0 && prev_valid) {
        found = mesh_->nearest_from(prev.kit(), px, py, ph, r, vertical);
        // This search may end on another floor, so its result is dropped unless the height fits.
        if (found.cell >= 0 && std::fabs(mesh_->height(found) * 0.001f - point.y) >= tol) found.cell = -1;
    }
    // A factor below 1 turns this last attempt off. A radius of 300 with factor 2 searches within
    // 600.
    if (found.cell < 0 && factor >= 1.0f)
        found = mesh_->nearest(px, py, ph, int32_t(float(r) * factor), vertical);
    if (found.cell < 0) {
        // The coordinates are kept with cell -1, so the caller still has the point though it is on
        // no cell.
        m = map_position{px, py, -1};
        return false;
    }
    m = map_position::of(found);
    if (prev_valid) {
        // The layer reached from the previous position, when it is the one found (a floor under a
        // gallery is reached from the gallery's edge by no straight line).
        int32_t end = -1;
        if (!mesh_->test_xy_line(s, c, prev.kit(), m.x, m.y, end, cb) && end >= 0 &&
            std::fabs(mesh_->height({m.x, m.y, end}) - mesh_->height(m.kit())) < tol * 1000.0f)
            m.cell = end;
    }
    return true;
}

bool graph::region_of(int32_t& out, const map_position& m, pk::context* c, const pk::shape* s,
                      const void* owner, bool refuse_blocked) const {
    out = -1;
    if (!mesh_ || !s || !mesh_->position_valid(m.kit())) return false;
    // The count is looked at first because an empty set cannot block the point, and that saves the
    // kit query.
    if (refuse_blocked && sets_[0] && sets_[0]->count() > 0 &&
        mesh_->test_point(s, contexts_[0], m.kit(), nullptr))
        return false;
    // The shape's place in shapes_, the index its static data was loaded under, or -1 for a shape
    // outside the table.
    const int32_t index = [&] {
        for (size_t i = 0; i < shapes_.size(); ++i)
            if (shapes_[i].shape == s) return int32_t(i);
        return int32_t(-1);
    }();
    // With obstacle polygons the regions come from the static set, which divides the floor around
    // them; without them the mesh's own regions serve.
    out = static_set_ ? static_set_->region_of(index, s, m.kit()) : mesh_->connected_region(s, m.kit());
    if (out != -1) return true;
    if (!static_set_) return false;
    // Off the set's regions (beside a wall or inside a polygon): the closest place of the set's
    // regions within twice the radius, unless the owner's context holds the point itself.
    ignoring_query_callback ignore{owner, nullptr, {}};
    const kit_callback cb = ignore.callback();
    if (mesh_->test_point(s, c, m.kit(), &cb) && c) return false;
    const pk::position near =
        mesh_->closest_unobstructed(s, nullptr, static_set_, m.kit(), s->radius() * 2, nullptr);
    if (near.cell < 0) return false;
    out = static_set_->region_of(index, s, near);
    // The place found may still have no region in the set, and the mesh's region is then the
    // answer.
    if (out == -1) out = mesh_->connected_region(s, near);
    return out != -1;
}

bool graph::regions_connected(int32_t a, int32_t b, pk::context*, const uint32_t* polygon_set,
                              const uint32_t* allow, const uint32_t* forbid, const pk::shape*,
                              int32_t raw_type, int32_t type_index, const connection_handler* handler) const {
    // -1 stands for no region, so two unknown regions must not be taken for the same one; hence
    // this test comes before the comparison.
    if (a == -1 || b == -1) return false;
    if (a == b) return true;
    // Without links or the polygon bits different regions count as separate.
    if (connections_.empty() || !polygon_set) return false;
    return find_connection_path(a, b, raw_type, type_index, polygon_set, allow, forbid, handler);
}

namespace {

// Limits of one search: the nodes it has room for, and the region numbers it accepts, 0 to 511.
constexpr int32_t search_nodes = 128;
constexpr int32_t search_regions = 512;

} // namespace

// Searches over regions with links as edges. Each link costs 1, so regions fewer links away are
// looked at first, and the result says only whether b can be reached.
bool graph::find_connection_path(int32_t a, int32_t b, int32_t raw_type, int32_t type_index,
                                 const uint32_t* polygons, const uint32_t* allow, const uint32_t* forbid,
                                 const connection_handler* handler) const {
    if (a < 0 || b < 0 || a >= search_regions || b >= search_regions || !polygons) return false;
    thread_local stamped_index index;
    index.size_for(search_regions);
    index.next_search();
    // Kept per thread on the heap: a thread's static TLS comes out of its stack, and the reading
    // threads run on small ones.
    thread_local std::unique_ptr<bucket_search<search_nodes>> kept;
    if (!kept) kept.reset(new bucket_search<search_nodes>());
    bucket_search<search_nodes>& open = *kept;
    open.reset();
    // Both masks are needed for the group filter; one alone is treated as none.
    const bool filtered = allow && forbid;
    const bool handled = handler && (handler->user || handler->allows);
    auto passable = [&](const region_connection& r) {
        if (r.polygon != -1) {
            // A polygon past the set's 256 bits has no bit: no group closes it.
            if (r.polygon < 0 || r.polygon >= 256) return true;
            // A set bit closes the polygon. Polygon 70 is bit 6 of word 2, since 70 / 32 is 2 and
            // 70 % 32 is 6.
            return (polygons[r.polygon / 32] & (1u << (r.polygon % 32))) == 0;
        }
        // A link without a polygon belongs to one shape type and is shut for others. With no
        // filter and no handler nothing more is asked.
        if (r.shape_type != raw_type) return false;
        if (!filtered && !handled) return true;
        // A cover link is judged by the covers it joins; one the level's covers do not hold is shut.
        const cover_manager* covers = covers_.load(std::memory_order_acquire);
        if (!covers || r.cover_link < 0 || uint32_t(r.cover_link) >= covers->path_links().size())
            return false;
        const cover_path_link& link = covers->path_links()[uint32_t(r.cover_link)];
        // An end that is not valid becomes -1. The filter shuts such a link, while a handler is
        // given the -1 and decides.
        const int32_t from = link.from.valid ? int32_t(link.from.id) : -1;
        const int32_t to = link.to.valid ? int32_t(link.to.id) : -1;
        if (filtered) {
            const cover_record* f = from >= 0 ? covers->record(uint16_t(from)) : nullptr;
            const cover_record* t = to >= 0 ? covers->record(uint16_t(to)) : nullptr;
            // Both ends must pass the masks, as using the link means passing through both covers.
            if (!f || !t || !f->group_filter(allow, forbid) || !t->group_filter(allow, forbid)) return false;
        }
        return !handled || !handler->allows || handler->allows(handler->user, from, to) != 0;
    };

    index.set(a, open.add(a, 0.0f, -1, -1));
    for (;;) {
        const int16_t n = open.first();
        // Nothing is left to expand, so b cannot be reached.
        if (n < 0) return false;
        if (open[n].key == b) return true;
        open.close(n);
        const int32_t from = open[n].key;
        const float cost = open[n].cost + 1.0f;
        // Finds the first row for this region and shape index, and the loop goes on while both
        // match. With rows (2,0), (2,1), (2,1), (3,0) and the key (2,1) it visits the two in the
        // middle.
        auto it = std::lower_bound(connections_.begin(), connections_.end(), std::make_pair(from, type_index),
                                   [](const region_connection& c, const std::pair<int32_t, int32_t>& k) {
                                       return c.from_region != k.first ? c.from_region < k.first
                                                                       : c.shape_index < k.second;
                                   });
        for (; it != connections_.end() && it->from_region == from && it->shape_index == type_index; ++it) {
            if (!passable(*it)) continue;
            const int32_t to = it->to_region;
            // The index has room for search_regions entries, so a region number from the data is
            // checked before it is used there.
            if (to < 0 || to >= search_regions) continue;
            const int32_t record = int32_t(it - connections_.begin());
            relax(open, index, to, cost, n, record);
        }
    }
}

bool graph::is_free(const map_position& m, pk::context* c, const pk::shape* s, const kit_callback* cb) const {
    if (!mesh_ || !s || !mesh_->position_valid(m.kit())) return false;
    // Marks the shape as tested with a context, so later refreshes keep contexts prepared for it.
    // The cast is needed because queries are const while this mark is bookkeeping.
    if (c)
        if (shape_record* r = const_cast<graph*>(this)->record_of(s)) r->used_with_context = 1;
    return !mesh_->test_point(s, c, m.kit(), cb);
}

map_position graph::closest_free_position(const map_position& m, pk::context* c, const pk::shape* s,
                                          const kit_callback* cb) const {
    // An unusable start is handed back unchanged, so the caller must not read a result equal to m
    // as proof that m is free.
    if (!mesh_ || !s || !mesh_->position_valid(m.kit())) return m;
    // The search reaches one radius around m. The kit gives a negative cell when it finds nothing,
    // so the cell has to be checked.
    return map_position::of(mesh_->closest_unobstructed(s, c, nullptr, m.kit(), s->radius(), cb));
}

namespace {

// Where the segment a-b meets the line c-d, in doubles; false when they do not cross (parallel lines
// count only when they overlap, at the overlap's start).
bool segment_intersection(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                          double dy, double& ix, double& iy) {
    const double rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
    const double den = rx * sy - ry * sx;
    // A cross product near zero means parallel lines, where the division below would have no
    // meaning.
    if (std::fabs(den) < 1e-7) {
        const double len2 = rx * rx + ry * ry;
        if (len2 <= 0.0) return false;
        const double colinear = (cx - ax) * ry - (cy - ay) * rx;
        // The limit grows with the length of a-b, so the test measures the distance between the
        // lines whatever the segment's length.
        if (std::fabs(colinear) > 1e-7 * std::sqrt(len2)) return false;
        // Both ends of c-d are expressed as fractions of a-b. For a-b from (0,0) to (10,0) and c-d
        // from (12,0) to (4,0) they are 1.2 and 0.4, swapped to 0.4 and 1.2, and the meeting point
        // is (4,0).
        double t0 = ((cx - ax) * rx + (cy - ay) * ry) / len2, t1 = ((dx - ax) * rx + (dy - ay) * ry) / len2;
        if (t0 > t1) std::swap(t0, t1);
        if (t1 < 0.0 || t0 > 1.0) return false;
        const double t = std::max(0.0, t0);
        ix = ax + rx * t, iy = ay + ry * t;
        return true;
    }
    // The fraction along a-b where it meets the other line. From (0,0) to (10,0) against (4,-5) to
    // (4,5), den is 100, t is 0.4 and the point is (4,0).
    const double t = ((cx - ax) * sy - (cy - ay) * sx) / den;
    ix = ax + rx * t, iy = ay + ry * t;
    return true;
}

} // namespace

// Returns true when the way is clear. On a hit it returns false with out at the last reachable
// point before the obstacle, or at the start when no such point holds up.
bool graph::trace_to(const map_position& from, const vec3f& point, map_position& out, pk::context* c,
                     const pk::shape* s, void** colliding, bool want_end, const kit_callback* cb) const {
    // Outputs are set before any check, so each early return leaves them defined: no collider, and
    // out at the start.
    if (colliding) *colliding = nullptr;
    out = from;
    if (!mesh_ || !s || !mesh_->position_valid(from.kit())) return false;
    if (c)
        if (shape_record* r = const_cast<graph*>(this)->record_of(s)) r->used_with_context = 1;
    int32_t tx, ty;
    if (!to_map_units(point.x, tx) || !to_map_units(point.z, ty)) return false;
    int32_t end = -1;
    std::unique_ptr<pk::collision_info> hit = mesh_->first_collision(s, c, from.kit(), tx, ty, end, cb);
    if (!hit) {
        // Without want_end a clear way leaves out at the start; the caller has said it does not
        // need the end.
        if (!want_end) return true;
        out = map_position{tx, ty, end};
        // The line may be clear of obstacles and still end on no cell, which counts as not
        // reached.
        return end != -1;
    }
    // Hands back the owner stored in the agent that was hit, or null when the hit names no agent.
    if (colliding && hit->with) *colliding = hit->with->user_data;
    double ix = 0.0, iy = 0.0;
    if (!segment_intersection(from.x, from.y, tx, ty, double(hit->line[0]), double(hit->line[1]),
                              double(hit->line[2]), double(hit->line[3]), ix, iy)) {
        // No usable crossing, so the start stands in for it and the steps below work from there.
        ix = from.x, iy = from.y;
    }
    const int64_t hx = int64_t(ix), hy = int64_t(iy);
    // The cast cuts towards zero, which for a negative value moves up. For -2.5 hx is -2, so -3 is
    // tried as well; a positive value needs no second candidate.
    const int64_t sx = hx < 0 ? 1 : 0, sy = hy < 0 ? 1 : 0;
    const int64_t cand[4][2] = {{hx, hy}, {hx, hy - sy}, {hx - sx, hy}, {hx - sx, hy - sy}};
    int best = 0;
    double best_d = 1e300;
    for (int k = 0; k < 4; ++k) {
        const double dx = double(cand[k][0] - from.x), dy = double(cand[k][1] - from.y);
        const double d = dx * dx + dy * dy;
        // Of the rounded points the one closest to the start wins, so that rounding leans away
        // from the obstacle.
        if (d < best_d) best_d = d, best = k;
    }
    out = map_position{int32_t(cand[best][0]), int32_t(cand[best][1]), -1};
    out.cell = mesh_->cell_at_line_end(from.kit(), out.x, out.y);
    // The rounded point is checked like any other target. If it is off the mesh or the line to it
    // is blocked, the start is returned.
    if (!mesh_->position_valid(out.kit()) || mesh_->test_line(s, c, from.kit(), out.kit(), cb)) out = from;
    return false;
}

bool graph::line_free_to(const map_position& from, map_position& target, const vec3f& point, pk::context* c,
                         const pk::shape* s, const kit_callback* cb) const {
    if (!mesh_ || !s || !mesh_->position_valid(from.kit())) return false;
    if (c)
        if (shape_record* r = const_cast<graph*>(this)->record_of(s)) r->used_with_context = 1;
    // A target without a cell is filled in from point, and its cell becomes the one where the line
    // ended. With a cell already set, point is not read at all.
    if (target.cell == -1) {
        if (!to_map_units(point.x, target.x) || !to_map_units(point.z, target.y)) return false;
        int32_t end = -1;
        const bool hit = mesh_->test_xy_line(s, c, from.kit(), target.x, target.y, end, cb);
        target.cell = end;
        return !hit;
    }
    return !mesh_->test_line(s, c, from.kit(), target.kit(), cb);
}

bool graph::line_free(const map_position& from, const map_position& to, pk::context* c, const pk::shape* s,
                      const kit_callback* cb) const {
    // The kit's line test answers a start off the map as blocked.
    if (!mesh_ || !s) return false;
    if (c)
        if (shape_record* r = const_cast<graph*>(this)->record_of(s)) r->used_with_context = 1;
    return !mesh_->test_line(s, c, from.kit(), to.kit(), cb);
}

std::vector<map_position> graph::find_path(const pk::shape* s, pk::context* c, const map_position& start,
                                           const map_position& goal, int32_t, int32_t,
                                           const kit_callback* cb) {
    std::vector<map_position> out;
    if (!mesh_ || !s) return out;
    // Marked even if no path is found, since asking is what makes the path contexts worth
    // preparing for this shape.
    if (shape_record* r = record_of(s)) r->used_for_path_finding = 1;
    for (const pk::position& p : mesh_->find_path(s, c, start.kit(), goal.kit(), cb))
        out.push_back(map_position::of(p));
    return out;
}

std::vector<map_position> graph::find_path_away(const pk::shape* s, pk::context* c, const map_position& start,
                                                int32_t, int32_t, const map_position& away, float distance,
                                                const kit_callback* cb) {
    std::vector<map_position> out;
    int32_t mm = 0;
    // The distance is converted before the shape is marked, so a distance that is not finite or
    // too large gives an empty path and leaves no mark.
    if (!mesh_ || !s || !to_map_units(distance, mm)) return out;
    if (shape_record* r = record_of(s)) r->used_for_path_finding = 1;
    for (const pk::position& p : mesh_->find_path_away(s, c, start.kit(), away.kit(), mm, cb))
        out.push_back(map_position::of(p));
    return out;
}

void graph::walk_line(const map_position& from, int32_t x, int32_t y, std::vector<int32_t>& cells) const {
    // Cleared first, so without a mesh the caller gets an empty list and not the cells of an
    // earlier call.
    cells.clear();
    if (mesh_) mesh_->walk_line(from.kit(), x, y, cells);
}

int32_t graph::off_mesh_connection_count() const {
    return mesh_ ? mesh_->off_mesh_connection_count() : 0;
}

uint8_t graph::obstacle_item_index(const char* name) const {
    // 255 means no such item, so the loop stops at 254, the highest index that can be returned.
    if (!name || item_names_.empty()) return 255;
    for (size_t i = 0; i < item_names_.size() && i < 255; ++i)
        if (std::strncmp(item_names_[i].name, name, 32) == 0) return uint8_t(i);
    return 255;
}

// ---- the ignoring callback -------------------------------------------------------------------------

kit_callback ignoring_query_callback::callback() {
    // The result holds the address of this object, which must therefore outlive the query it is
    // passed to, as the local in region_of does.
    return kit_callback{this, &ignoring_query_callback::test};
}

// False leaves the agent out of the query, true lets it count. Doomed agents go first, then those
// of the two owners, and the inner callback decides on the rest.
bool ignoring_query_callback::test(void* self, const pk::agent* a) {
    const ignoring_query_callback* me = static_cast<const ignoring_query_callback*>(self);
    const void* owner = a ? a->user_data : nullptr;
    if (owner == reinterpret_cast<const void*>(uintptr_t(1))) return false;
    // A null owner must not match, because first and second may be null too and agents without an
    // owner would then be ignored.
    if (owner && (owner == me->first || owner == me->second)) return false;
    // An inner callback with a user but no test function has no say, and the agent counts.
    if (me->inner.user || me->inner.test) return me->inner.test ? me->inner.test(me->inner.user, a) : true;
    return true;
}

} // namespace ground
