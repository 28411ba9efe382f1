/*
 * Plays one node of a graph at a time and moves between nodes through transitions, which play as
 * nodes themselves while they blend. Shared tables list the transitions by request name and by the
 * node they lead to. A request searches them for a route, which the instance keeps as hops whose
 * levels count down to the goal. In a frame advance comes first and may shorten the step to the
 * moment a hop is due; update then plays the step and takes the hop. When a blend ends, its target
 * becomes the source and the request is completed or its path goes on.
 */
#include "animation/graph/state_node.h"

#include <cstring>
#include <new>

#include "animation/graph/anim_transition.h"
#include "animation/graph/move_ideal.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/crc/crc32.h"

// The sort key of the transition table. A missing or empty name gives 0, so unnamed transitions
// stand at the front. Two names can share a CRC, which is why code that finds a transition by key
// still compares the names.
uint32_t request_crc(const str_shared& name) {
    if (name.empty() || !name.c_str()) return 0;
    return crc32(name.c_str(), name.length());
}

namespace {

anim_transition* transition_of(anim_node* n) {
    return n ? n->as_transition() : nullptr;
}

void call_with_name(delegate cb, const str_shared& name) {
    if (!cb.empty()) cb.call<void, const str_shared*>(&name);
}

} // namespace

state_node::~state_node() {
    drop_tables();
}

void state_node::drop_tables() {
    trans_.free();
    pure_from_.free();
    for (u_vector<uint32_t>& l : trans_graph_)
        l.free();
    trans_graph_.free();
}

// The transition table and process_ point at nodes in the list, so they are dropped before the
// list is emptied.
void state_node::release_links() {
    drop_tables();
    process_ = nullptr;
    nodes_.clear();
}

void state_node::notify_children() {
    for (anim_node* n : nodes_.nodes())
        if (n) n->notify_children();
}

void state_node::prefetch(const anim_context& ctx) {
    for (anim_node* n : nodes_.nodes())
        if (n) n->prefetch(ctx);
}

void state_node::add_data_size(const anim_context& ctx, uint32_t& bytes) {
    for (anim_node* n : nodes_.nodes())
        if (n) n->add_data_size(ctx, bytes);
}

// ---- description --------------------------------------------------------------------------------

bool state_node::io_own_fields(archive_stream& ar) {
    io(ar, "on_start", on_start_);
    io(ar, "on_stop", on_stop_);
    io(ar, "skip_start_stop", io_bool32(skip_start_stop_));
    return !ar.failed();
}

// Halves the table down to the first key not below the wanted one, then runs forward over the
// equal keys. With keys 0, 5, 5, 9 and a name of key 5, lo settles at 1 and end stops at 3.
// Without a match begin equals end. The result is right only while the table is sorted, which
// check_tables demands and set_transitions builds.
void state_node::named_transitions(const str_shared& name, uint32_t& begin, uint32_t& end) const {
    const uint32_t key = request_crc(name);
    uint32_t lo = 0, hi = trans_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        anim_transition* t = transition_of(trans_[mid]);
        if ((t ? request_crc(t->request_name()) : 0u) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    begin = lo;
    end = lo;
    while (end < trans_.size()) {
        anim_transition* t = transition_of(trans_[end]);
        if ((t ? request_crc(t->request_name()) : 0u) != key) break;
        ++end;
    }
}

// Tests what the searches later take for granted: each table entry is a transition, so its pointer
// is used without a test, the keys ascend for the binary search, and the stored indices fall
// inside their tables. The first mismatch fails the load.
bool state_node::check_tables(const anim_context& ctx) const {
    uint32_t last = 0;
    for (uint32_t i = 0; i < trans_.size(); ++i) {
        anim_transition* t = transition_of(trans_[i]);
        if (!t) return anim_load_fail(ctx, "\"trans\" entry %u is no transition", i);
        const uint32_t k = request_crc(t->request_name());
        // Equal neighbours pass, since several transitions may answer the same request from
        // different nodes.
        if (i && k < last)
            return anim_load_fail(ctx, "\"trans\" is not sorted by request CRC at entry %u", i);
        last = k;
    }
    if (pure_from_.size() != trans_.size())
        return anim_load_fail(ctx, "\"pure_from\" holds %u entries for %u transitions", pure_from_.size(),
                              trans_.size());
    for (uint32_t i = 0; i < pure_from_.size(); ++i)
        if (pure_from_[i] >= nodes_.size())
            return anim_load_fail(ctx, "\"pure_from\" entry %u names node %u of %u", i, pure_from_[i],
                                  nodes_.size());
    for (anim_node* n : nodes_.nodes()) {
        if (!n || (!n->as_two_input() && !n->as_transition() && !n->as_source_list())) continue;
        // Nodes that play two inputs ask both at every step: one without an end cannot play.
        // A transition without "from" leaves from any node; every other pin must be linked.
        struct missing final : anim_pin_visitor {
            bool transition = false;
            const char* name = nullptr;
            void pin(anim_node** ref, const char* pin_name) override {
                if (!*ref && !name && !(transition && std::strcmp(pin_name, "from") == 0)) name = pin_name;
            }
        } m;
        // The flag must be set before the pins are visited, because the visitor reads it to excuse
        // an empty "from".
        m.transition = n->as_transition() != nullptr;
        n->enum_input_pins(m);
        if (m.name) {
            const anim_class_key* k = n->factory_record();
            return anim_load_fail(ctx, "a %s node has no \"%s\" input",
                                  k && k->key_name ? k->key_name : "two-input", m.name);
        }
    }
    // Fewer lists than nodes are accepted, so the searches compare a node index with
    // trans_graph_.size() before using it.
    if (trans_graph_.size() > nodes_.size())
        return anim_load_fail(ctx, "\"trans_graph\" holds %u lists for %u nodes", trans_graph_.size(),
                              nodes_.size());
    for (uint32_t n = 0; n < trans_graph_.size(); ++n)
        for (uint32_t v : trans_graph_[n])
            if (v >= trans_.size())
                return anim_load_fail(ctx, "\"trans_graph\" list %u names transition %u of %u", n, v,
                                      trans_.size());
    return true;
}

namespace {

class child_pins final : public anim_pin_visitor {
  public:
    void pin(anim_node** ref, const char*) override {
        if (count < 32 && *ref) nodes[count++] = *ref;
    }
    anim_node* nodes[32] = {};
    uint32_t count = 0;
};

} // namespace

// A child still marked 1 is on the current walk, so its inputs lead back to itself. If A has input
// B and B has input A, both get mark 1, then A turns up again and the load fails; starting such a
// pair would recurse without end. A node shared by two parents is no ring: the second parent finds
// it marked 2 and passes on. The walk keeps its own stack, so a long chain does not use up the
// call stack.
bool state_node::check_rings(const anim_context& ctx) const {
    // Depth-first over the children a node starts (transitions start their ends by request, so
    // their pins are no edges): 0 unseen, 1 on the walk, 2 done.
    const uint32_t n = nodes_.size();
    u_vector<uint8_t> mark;
    u_vector<uint32_t> stack, next;
    if (!mark.resize(n)) return anim_load_fail(ctx, "no memory to check a state's links");
    for (uint32_t start = 0; start < n; ++start) {
        if (mark[start]) continue;
        stack.push_back(start);
        next.push_back(0);
        mark[start] = 1;
        while (!stack.empty()) {
            const uint32_t at = stack[stack.size() - 1];
            anim_node* node = nodes_.at(at);
            // The pins are gathered anew whenever the walk comes back to a node. The matching
            // entry in next tells how many were already followed, which works as long as the node
            // lists its pins in the same order each time.
            child_pins pins;
            if (!node->as_transition()) node->enum_input_pins(pins);
            uint32_t& k = next[next.size() - 1];
            if (k >= pins.count) {
                mark[at] = 2;
                stack.pop_back();
                next.pop_back();
                continue;
            }
            // The position is moved on before anything is pushed: k refers into next, and a push
            // may move that vector's storage.
            const uint32_t child = nodes_.index_of(pins.nodes[k++]);
            if (child == 0xFFFFFFFFu || mark[child] == 2) continue;
            if (mark[child] == 1)
                return anim_load_fail(ctx, "node %u starts itself through its links", child);
            mark[child] = 1;
            stack.push_back(child);
            next.push_back(0);
        }
    }
    return true;
}

// The order follows the dependencies: links are stored as node indices, so the nodes load first,
// then the transition list, then the lists of transitions per node. Nested states load with a
// depth one higher, which stops a file that nests too deep before the call stack runs out. The
// tables are checked as a whole at the end, when all of them are filled.
bool state_node::load_config(state_node*, archive_stream& ar, const anim_context& ctx) {
    if (ctx.load_depth >= max_depth) return anim_load_fail(ctx, "states nest deeper than %u", max_depth);
    if (!load_common(ar) || !io_own_fields(ar)) return anim_load_fail(ctx, "a state record is damaged");
    anim_context inner = ctx;
    inner.load_depth = ctx.load_depth + 1;
    if (!nodes_.load(ar, this, inner) || !check_rings(ctx)) return false;
    u_vector<uint32_t> trans;
    if (!io_links(ar, trans)) return anim_load_fail(ctx, "a state's transition lists are damaged");
    for (uint32_t i = 0; i < trans.size(); ++i) {
        anim_node* t = nodes_.at(trans[i]);
        if (!t)
            return anim_load_fail(ctx, "\"trans\" entry %u names node %u of %u", i, trans[i], nodes_.size());
        if (!trans_.push_back(t)) return anim_load_fail(ctx, "no memory for a state's transitions");
    }
    ref_ptr<archive_array> arr = ar.open_array(0, "trans_graph", "rec_%04d");
    if (!arr) return anim_load_fail(ctx, "a state has no \"trans_graph\"");
    const uint32_t count = arr->count();
    // The count is compared before the resize, so a damaged number cannot ask for a huge
    // allocation.
    if (count > nodes_.size())
        return anim_load_fail(ctx, "\"trans_graph\" holds %u lists for %u nodes", count, nodes_.size());
    if (!trans_graph_.resize(count)) return anim_load_fail(ctx, "no memory for a state's transition graph");
    for (uint32_t i = 0; i < count; ++i) {
        archive_stream* rec = arr->next();
        if (!rec) return anim_load_fail(ctx, "\"trans_graph\" record %u is missing", i);
        io(*rec, "trans_idx", trans_graph_[i]);
        if (rec->failed()) return anim_load_fail(ctx, "\"trans_graph\" record %u is damaged", i);
    }
    if (ar.failed()) return anim_load_fail(ctx, "a state record is damaged");
    return check_tables(ctx);
}

// One body serves both directions. A writer turns its pointers into node indices first; a reader
// gets the indices back in trans and load_config resolves them. The entry node is resolved here at
// once, so the nodes must be loaded before this runs.
bool state_node::io_links(archive_stream& ar, u_vector<uint32_t>& trans) {
    const bool w = ar.is_writer();
    uint32_t entry = w ? nodes_.index_of(process_) : 0xFFFFFFFFu;
    io(ar, "parent_link", entry);
    if (!w) process_ = nodes_.at(entry);
    if (w)
        for (anim_node* t : trans_)
            trans.push_back(nodes_.index_of(t));
    io(ar, "trans", trans);
    io(ar, "pure_from", pure_from_);
    return !ar.failed();
}

void state_node::save_config(state_node*, archive_stream& ar) const {
    save_config_version(ar, 2);
}

// The casts are needed because the same field functions also serve the reader and so are not
// const. The order of the calls must match load_config.
void state_node::save_config_version(archive_stream& ar, uint16_t version) const {
    save_common(ar);
    const_cast<state_node*>(this)->io_own_fields(ar);
    nodes_.save(ar, const_cast<state_node*>(this), version);
    u_vector<uint32_t> trans;
    const_cast<state_node*>(this)->io_links(ar, trans);
    if (ref_ptr<archive_array> arr =
            ar.open_inline_array(0, "trans_graph", "rec_%04d", trans_graph_.size())) {
        for (uint32_t i = 0; i < trans_graph_.size() && arr->next(); ++i) {
            char key[24];
            std::snprintf(key, sizeof key, "rec_%04u", i);
            ar.write_section(0, key);
            io(ar, "trans_idx", const_cast<u_vector<uint32_t>&>(trans_graph_[i]));
        }
    }
}

// Null is accepted and leaves the state without an entry: an instance then starts with no source
// and plays nothing until it has one. A node from outside the list is refused, as the entry is
// saved by its index.
bool state_node::set_entry(anim_node* n) {
    if (n && nodes_.index_of(n) == 0xFFFFFFFFu) return false;
    process_ = n;
    return true;
}

// The sorted list is built aside and the tables are replaced after the last entry has passed, so a
// foreign node or a failed insert leaves the old tables as they were. The node list should be
// complete by then, because trans_graph_ gets one list for each node present now.
bool state_node::set_transitions(const u_vector<anim_node*>& list) {
    u_vector<anim_node*> sorted;
    for (anim_node* n : list) {
        if (!transition_of(n) || nodes_.index_of(n) == 0xFFFFFFFFu) return false;
        // Insertion keeps equal keys in the order given.
        const uint32_t k = request_crc(transition_of(n)->request_name());
        uint32_t at = sorted.size();
        while (at > 0 && request_crc(transition_of(sorted[at - 1])->request_name()) > k)
            --at;
        if (!sorted.insert(at, n)) return false;
    }
    drop_tables();
    trans_ = static_cast<u_vector<anim_node*>&&>(sorted);
    trans_graph_.resize(nodes_.size());
    for (uint32_t i = 0; i < trans_.size(); ++i) {
        anim_transition* t = transition_of(trans_[i]);
        anim_node* from = t->from_node();
        // A transition that names no from node gets 0, which keeps the index in the range
        // check_tables demands.
        pure_from_.push_back(from ? nodes_.index_of(from) : 0u);
        // The list of node n holds the transitions that lead to it. These are the edges seen from
        // their far end, which lets the path search run from the goal back to the start.
        for (uint32_t n = 0; n < nodes_.size(); ++n)
            if (t->leads_to(nodes_.at(n))) trans_graph_[n].push_back(i);
    }
    return true;
}

// Pointers and indices are copied as they stand, so they fit because both states hold the same
// nodes in the same order. Old tables are dropped first, as the loops below append.
void state_node::copy_from(const state_node& o) {
    result_ = o.result_;
    process_ = o.process_;
    nodes_.share_from(o.nodes_);
    drop_tables();
    for (anim_node* t : o.trans_)
        trans_.push_back(t);
    for (uint32_t v : o.pure_from_)
        pure_from_.push_back(v);
    trans_graph_.resize(o.trans_graph_.size());
    for (uint32_t i = 0; i < o.trans_graph_.size(); ++i)
        for (uint32_t v : o.trans_graph_[i])
            trans_graph_[i].push_back(v);
    on_start_ = o.on_start_;
    on_stop_ = o.on_stop_;
    skip_start_stop_ = o.skip_start_stop_;
}

// ---- instances ----------------------------------------------------------------------------------

void state_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) state_instance() : nullptr;
}

// Frees the records of waiting hops and the instance itself, but does not stop the source. That is
// up to deinit_instance, or to the caller, as load_instance_state does after a failed read.
void state_node::destroy_instance(void** slot, const anim_context& ctx) {
    if (!slot || !*slot) return;
    state_instance* si = static_cast<state_instance*>(*slot);
    clear_path(*si, ctx);
    si->~state_instance();
    free_instance(slot, instance_size(), ctx);
}

// A start request that matches a transition starts the state right at that transition's target,
// with no blend. If the transition leads to the entry node anyway, or the name is unknown here,
// the state starts at its entry and arms the automatic transitions.
bool state_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                               const str_shared& start_request) {
    state_instance* si = static_cast<state_instance*>(instance);
    bool started = false;
    if (!start_request.empty()) {
        uint32_t b = 0, e = 0;
        named_transitions(start_request, b, e);
        anim_transition* t = b < e ? transition_of(trans_[b]) : nullptr;
        if (t && t->request_name() == start_request && !t->leads_to(process_)) {
            si->source = t->to_node(nullptr);
            if (si->source) si->source->start_instance(&si->source_instance, time, ctx, start_request);
            started = true;
        }
    }
    if (!started) {
        si->source = process_;
        if (si->source) si->source->start_instance(&si->source_instance, time, ctx, str_shared());
        arm_automatic(*si, ctx);
    }
    // The name is appended after the source has started, so names raised by inner nodes as they
    // start stand before it.
    if (ctx.fired_names && !on_start_.empty()) ctx.fired_names->push_back(on_start_);
    return true;
}

// A running blend is resolved to its target first, so that one plain node is left to stop. A
// silent stop ends after the records are released: it queues no callback and appends no name.
void state_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    state_instance* si = static_cast<state_instance*>(instance);
    finish_transition(*si, time, ctx, silent);
    if (si->source && si->source_instance) si->source->stop_instance(&si->source_instance, time, ctx, silent);
    si->source = nullptr;
    si->source_instance = nullptr;
    clear_path(*si, ctx);
    if (silent) return;
    // A level above 0 means a path was still waiting, so its requester is told now rather than
    // left without an answer. An automatic path has a level too but no request name, and
    // fire_begin0 returns on that.
    if (si->req.level != 0) {
        si->req.level = 0;
        fire_begin0(*si);
    }
    if (ctx.callbacks && !si->end_cb.empty()) {
        // The callback is queued with its name and then cleared, so one arrival reports its end
        // once, whether the motion ran out or the state was stopped.
        ctx.callbacks->push_back(anim_callback_call{si->end_cb, si->param});
        si->end_cb.clear();
        si->param = str_shared();
    }
    if (ctx.fired_names && !on_stop_.empty()) ctx.fired_names->push_back(on_stop_);
}

// ---- request bookkeeping ------------------------------------------------------------------------

void state_node::fire_begin0(state_instance& si) {
    if (si.req.transit || si.req.request.empty() || si.req.begin0.empty()) return;
    const delegate cb = si.req.begin0;
    // Cleared before the call, so a callback that comes back into this state cannot set it off a
    // second time.
    si.req.begin0.clear();
    call_with_name(cb, si.req.request);
}

void state_node::clear_path(state_instance& si, const anim_context& ctx) {
    for (request_hop& h : si.req.path)
        if (h.transition_instance && h.transition) {
            // A waiting hop's record holds no ends; one that does (read from a damaged save) has
            // them stopped with it, or they would stay allocated.
            anim_transition* t = h.transition->as_transition();
            if (t && t->holds_ends(h.transition_instance))
                h.transition->stop_instance(&h.transition_instance, 0, ctx, true);
            else
                h.transition->destroy_instance(&h.transition_instance, ctx);
        }
    si.req.path.free();
}

// Drops the request being routed along with its path. The end callback of a request that has
// already arrived sits in end_cb and param of the instance, outside req, and stays.
void state_node::clear_request(state_instance& si, const anim_context& ctx) {
    si.req.request = str_shared();
    si.req.begin0.clear();
    si.req.begin1.clear();
    si.req.end.clear();
    si.req.end_for_looped = 0;
    si.req.transit = 0;
    si.req.level = 0;
    clear_path(si, ctx);
}

// Looks for the name in this state and then down through the states it is playing. In a blend the
// search follows the target, as that is where a request is heading. It ends at the first playing
// node that is not a state.
bool state_node::carries_request(void* instance, const str_shared& name) const {
    if (name.is_null() || name.empty()) return false;
    const state_node* s = this;
    for (uint32_t depth = 0; s && instance && depth < max_depth; ++depth) {
        const state_instance& si = *static_cast<const state_instance*>(instance);
        if (si.req.request == name) return true;
        anim_node* n = si.source;
        void* ni = si.source_instance;
        if (anim_transition* t = n ? n->as_transition() : nullptr) {
            n = t->to_node(ni);
            ni = t->to_instance(ni);
        }
        s = n ? n->as_state() : nullptr;
        instance = ni;
    }
    return false;
}

// Sets up a path of one level from the transitions that go off without a request and can leave the
// current node. It has one hop for each transition, so that hop index and table index agree. Those
// that do not apply get level 0xFFFF, which walk_path skips as above the path's level 1. It begins
// by clearing the request, so callers save what they still need from it.
void state_node::arm_automatic(state_instance& si, const anim_context& ctx) {
    clear_request(si, ctx);
    if (!si.source || si.source->as_transition()) return;
    bool any = false;
    for (anim_node* n : trans_) {
        anim_transition* t = transition_of(n);
        if (t->force_transition() && !t->leads_to(si.source) &&
            (!t->from_node() || t->from_node() == si.source)) {
            any = true;
            break;
        }
    }
    // With no candidate the path stays empty, and the frame passes then skip walk_path altogether.
    if (!any || !si.req.path.resize(trans_.size())) return;
    for (uint32_t i = 0; i < trans_.size(); ++i) {
        anim_transition* t = transition_of(trans_[i]);
        request_hop& h = si.req.path[i];
        h = request_hop{};
        h.level = 0xFFFF;
        if (t->force_transition() && !t->leads_to(si.source) &&
            (!t->from_node() || t->from_node() == si.source)) {
            h.level = 1;
            h.weight = 0;
        }
    }
    si.req.level = 1;
}

// Called when the state has settled on a plain node. If a transition with the requested name leads
// to that node, the request is fulfilled: its end callback is kept for later and begin1 is called.
// If none does, this was a stop on a longer path, and the request stays for the next hop.
void state_node::check_arrival(state_instance& si, const anim_context& ctx) {
    if (si.req.transit) return;
    if (si.req.request.empty()) {
        arm_automatic(si, ctx);
        return;
    }
    uint32_t b = 0, e = 0;
    named_transitions(si.req.request, b, e);
    for (uint32_t i = b; i < e; ++i) {
        anim_transition* t = transition_of(trans_[i]);
        if (t->request_name() != si.req.request || !t->leads_to(si.source)) continue;
        // Copies are taken because clear_request empties these fields.
        const str_shared name = si.req.request;
        const delegate begin1 = si.req.begin1, end = si.req.end;
        const bool keep_for_looped = si.req.end_for_looped != 0;
        clear_request(si, ctx);
        if (!end.empty()) {
            bool looped = false;
            // A looped motion has no final end, so the end callback is dropped unless the
            // requester asked to keep it for looped motions.
            const bool dropped = si.source && si.source->is_looped(si.source_instance, ctx, looped) &&
                                 looped && !keep_for_looped;
            // A pending end callback of an earlier arrival is replaced without being called.
            if (!dropped) {
                si.end_cb = end;
                si.param = name;
            }
        }
        // Arming comes before the call. It clears the request, so if begin1 made a new one from
        // inside the callback, arming afterwards would wipe it out.
        arm_automatic(si, ctx);
        call_with_name(begin1, name);
        return;
    }
}

// Ends a blend by making its target the source; returns false when the source is no transition. A
// silent finish skips the arrival, since the state is then being torn down.
bool state_node::finish_transition(state_instance& si, uint32_t time, const anim_context& ctx, bool silent) {
    anim_transition* t = transition_of(si.source);
    if (!t) return false;
    anim_node* target = t->to_node(si.source_instance);
    // The target's record is taken out of the blend before the blend is stopped, or the stop would
    // end the target as well.
    void* target_instance = t->take_to_instance(si.source_instance);
    si.source->stop_instance(&si.source_instance, time, ctx, silent);
    si.source = target;
    si.source_instance = target ? target_instance : nullptr;
    if (!silent) check_arrival(si, ctx);
    return true;
}

// Scratch data of one search, which runs from the goal backwards. hops is indexed like the
// transition table; level 1 enters the goal and higher levels lie further from it. The list all
// keeps the order of discovery, so levels ascend along it. A hop with a start_node can be taken
// straight from the node being played.
struct state_node::path_search {
    u_vector<request_hop> hops;
    u_vector<uint64_t> unvisited_bits;
    u_vector<uint32_t> all, current, next;
    anim_node* from = nullptr;
    uint16_t level = 0;
    // One bit for each transition, 64 to a word: transition 70 is bit 6 of word 1.
    bool unvisited(uint32_t i) const { return (unvisited_bits[i >> 6] >> (i & 63)) & 1u; }
    void visit(uint32_t i) { unvisited_bits[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
    void add(uint32_t i, uint16_t lvl, int8_t weight, bool starts) {
        request_hop& h = hops[i];
        h.level = lvl;
        h.weight = weight;
        if (starts) h.start_node = from;
        visit(i);
        all.push_back(i);
        current.push_back(i);
    }
};

// Looks for a route over transitions that carry the requested name. On a false return node and
// node_instance still matter: they hold the playing node, or the target of a running blend, and
// take_request goes on with them. The request fields are replaced only when a route is found or
// the goal is already reached.
bool state_node::find_path_by_name(state_instance& si, const anim_context& ctx, const str_shared& name,
                                   const delegate& begin0, const delegate& begin1, const delegate& end,
                                   uint8_t looped, anim_node*& node, void*& node_instance) {
    if (trans_.empty()) return false;
    anim_transition* running = transition_of(si.source);
    if (running) {
        node = running->to_node(si.source_instance);
        node_instance = running->to_instance(si.source_instance);
    } else {
        node = si.source;
        node_instance = si.source_instance;
    }
    uint32_t b = 0, e = 0;
    named_transitions(name, b, e);
    for (uint32_t i = b; i < e; ++i) {
        anim_transition* t = transition_of(trans_[i]);
        if (t->request_name() != name) continue;
        if (trans_[i] != si.source && !t->leads_to(node)) continue;
        clear_request(si, ctx);
        // The goal is already playing or being blended to. With a blend running, the request just
        // waits for its end, where check_arrival completes it. Otherwise a single marker hop of
        // level 0xFFFF makes walk_path restart the node in the next step.
        if (running) {
            si.req.level = 0;
        } else {
            if (!si.req.path.resize(1)) return false;
            si.req.path[0] = request_hop{};
            si.req.path[0].level = 0xFFFF;
            si.req.level = 0xFFFF;
        }
        si.req.request = name;
        si.req.begin0 = begin0;
        si.req.begin1 = begin1;
        si.req.end = end;
        si.req.end_for_looped = looped;
        si.req.transit = 0;
        return true;
    }
    // Paths of several transitions: level 1 is the named transitions, each further level the
    // transitions entering the node the level before leaves from, until one starts from node.
    path_search ps;
    if (!init_search(ps, node)) return false;
    for (uint32_t i = b; i < e; ++i) {
        anim_transition* t = transition_of(trans_[i]);
        if (t->request_name() != name || !ps.unvisited(i)) continue;
        ps.add(i, 1, t->weight(), t->leaves_from(node));
    }
    if (ps.current.empty()) return false;
    int8_t g = 127;
    bool start_found = false;
    for (uint32_t i : ps.current) {
        if (ps.hops[i].weight < g) g = ps.hops[i].weight;
        start_found = start_found || ps.hops[i].start_node;
    }
    // A single hop is enough when none at this level is cheaper. If the hop that can start weighs
    // 5 and another weighs 2, the cheaper one might be reached with a total below 5, so the search
    // goes deeper.
    bool direct = false;
    for (uint32_t i : ps.current)
        if (ps.hops[i].start_node && ps.hops[i].weight == g) direct = true;
    // The other hops get level 0, which walk_path skips, so the path is left with the cheapest
    // direct transitions.
    if (direct) {
        for (uint32_t i : ps.current)
            if (!ps.hops[i].start_node || ps.hops[i].weight > g) ps.hops[i].level = 0;
        ps.level = 1;
    } else if (!search_deeper(ps, start_found)) {
        return false;
    }
    store_path(si, ctx, ps, name, begin0, begin1, end, looped, false);
    return true;
}

// ---- the path search ----------------------------------------------------------------------------

bool state_node::init_search(path_search& ps, anim_node* from) const {
    const uint32_t n = trans_.size();
    // Every list holds at most one entry per transition: sized once, never grown in the search.
    if (!ps.hops.resize(n) || !ps.unvisited_bits.resize((n + 63) / 64) || !ps.all.reserve(n) ||
        !ps.current.reserve(n) || !ps.next.reserve(n))
        return false;
    for (request_hop& h : ps.hops)
        h = request_hop{};
    for (uint64_t& w : ps.unvisited_bits)
        w = ~uint64_t(0);
    ps.from = from;
    anim_node* f = from ? from->as_forwarding() : nullptr;
    // Transitions that lead to the node being played, or to an input of it when it forwards, are
    // closed from the outset. A route through them would come back to where it began.
    for (uint32_t i = 0; i < n; ++i) {
        anim_node* target = transition_of(trans_[i])->to_node(nullptr);
        if (target && (target == from || (f && f->has_input(target)))) {
            ps.hops[i].level = 0xFFFF;
            ps.visit(i);
        }
    }
    return true;
}

// Adds levels until the cheapest hop of a new level can start, or nothing new is reached. Then it
// prunes back to the cheapest route. Say level 1 holds A, which can start, with weight 5, and B,
// which cannot, with 2. If C enters the node B leaves from, has weight 1 and can start, its total
// is 3. A is dropped for its 5, and the path is C at level 2, then B at level 1.
bool state_node::search_deeper(path_search& ps, bool start_found) const {
    uint16_t lvl = 1;
    int8_t g = 127;
    for (;;) {
        ps.next.clear();
        int8_t level_g = 127;
        bool start_at_g = false;
        for (uint32_t t : ps.current) {
            // A hop that can start needs nothing before it, so it is not extended.
            if (ps.hops[t].start_node) continue;
            const uint32_t F = pure_from_[t];
            if (F >= trans_graph_.size()) continue;
            for (uint32_t o : trans_graph_[F]) {
                if (!ps.unvisited(o)) continue;
                anim_transition* ot = transition_of(trans_[o]);
                request_hop& h = ps.hops[o];
                h.level = uint16_t(lvl + 1);
                ps.visit(o);
                ps.all.push_back(o);
                ps.next.push_back(o);
                // The weight is summed up to the goal, so a hop that can start carries the cost of
                // its entire route.
                h.weight = int8_t(int32_t(ot->weight()) + ps.hops[t].weight);
                if (h.weight < level_g) level_g = h.weight;
                if (ot->leaves_from(ps.from)) {
                    start_found = true;
                    h.start_node = ps.from;
                }
            }
        }
        if (ps.next.empty()) {
            // The search ran dry without a cheapest start. With 127 as the limit, pruning keeps
            // each hop of the last level that can start, whatever its total.
            g = 127;
            break;
        }
        ++lvl;
        for (uint32_t o : ps.next)
            if (ps.hops[o].start_node == ps.from && ps.hops[o].weight == level_g) start_at_g = true;
        g = level_g;
        ps.current.swap(ps.next);
        if (start_at_g) break;
    }
    if (!start_found) return false;
    // Pruning: the top level keeps only its best starts.
    const uint16_t top = lvl;
    // Levels ascend along the list, so the hops of the top level form its tail and the loop ends
    // at the first hop below it.
    for (uint32_t k = ps.all.size(); k-- > 0 && ps.hops[ps.all[k]].level == top;) {
        request_hop& h = ps.hops[ps.all[k]];
        if (!h.start_node || h.weight > g) {
            h.level = 0;
            ps.all.erase(k);
        }
    }
    const uint32_t n = trans_.size();
    u_vector<int8_t> best;
    u_vector<uint16_t> prev;
    if (!best.resize(n) || !prev.resize(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        best[i] = 127;
        prev[i] = 0xFFFF;
    }
    // Goes from the far end towards the goal. A hop that can start takes its own total; another
    // takes the lowest total among the hops one level up that enter the node it leaves from, and
    // remembers which one in prev. A hop with no such predecessor cannot be reached and is
    // dropped, as are those worse than the best of their level.
    for (uint16_t l = top; l >= 1; --l) {
        int8_t level_best = 127;
        for (uint32_t k = ps.all.size(); k-- > 0;) {
            const uint32_t p = ps.all[k];
            request_hop& h = ps.hops[p];
            if (h.level != l) continue;
            if (h.start_node) {
                best[p] = h.weight;
            } else {
                int8_t b = 127;
                uint16_t from_hop = 0xFFFF;
                const uint32_t F = pure_from_[p];
                if (F < trans_graph_.size())
                    for (uint32_t q : trans_graph_[F])
                        if (ps.hops[q].level == l + 1 && best[q] < b) {
                            b = best[q];
                            from_hop = uint16_t(q);
                        }
                if (from_hop == 0xFFFF) {
                    h.level = 0;
                    continue;
                }
                best[p] = b;
                prev[p] = from_hop;
            }
            if (best[p] < level_best) level_best = best[p];
        }
        for (uint32_t p : ps.all)
            if (ps.hops[p].level == l && best[p] > level_best) ps.hops[p].level = 0;
    }
    // The cheapest route wins. On a tie the higher level is taken, because lower starts can be
    // raised to it below but not the other way round.
    int8_t chosen = 127;
    uint16_t req = 0;
    for (uint32_t p : ps.all) {
        const request_hop& h = ps.hops[p];
        if (!h.level || !h.start_node || best[p] >= 127) continue;
        if (best[p] < chosen || (best[p] == chosen && h.level > req)) {
            chosen = best[p];
            req = h.level;
        }
    }
    if (chosen >= 127) return false;
    ps.level = req;
    // Best starts below the request level: each moves up to it and its hop descends the difference;
    // the hops after it follow.
    bool several = false;
    for (uint32_t p : ps.all) {
        const request_hop& h = ps.hops[p];
        if (h.level && h.start_node && best[p] == chosen && h.level != req) several = true;
    }
    if (!several) return true;
    enum : uint8_t { waiting, moved, removed };
    u_vector<uint8_t> state;
    if (!state.resize(n)) return false;
    for (uint32_t i = 0; i < n; ++i)
        state[i] = waiting;
    for (bool left = true; left;) {
        left = false;
        for (uint32_t k = ps.all.size(); k-- > 0;) {
            const uint32_t p = ps.all[k];
            request_hop& h = ps.hops[p];
            if (state[p] != waiting) continue;
            if (!h.level) {
                state[p] = removed;
            } else if (h.start_node) {
                // With req 3, a start found at level 2 moves to 3 and gets a level_hop of 3 - 2 +
                // 1 = 2. Taking it brings the path from 3 to 1, the level at which its next hop
                // waits. Starts of equal cost but different length can so share one request level.
                if (h.level <= req && best[p] == chosen) {
                    h.level_hop = uint8_t(req - h.level + 1);
                    h.level = req;
                    state[p] = moved;
                } else {
                    h.level = 0;
                    state[p] = removed;
                }
            } else if (prev[p] == 0xFFFF || state[prev[p]] == removed) {
                h.level = 0;
                state[p] = removed;
            } else if (state[prev[p]] == moved) {
                const request_hop& q = ps.hops[prev[p]];
                const uint16_t old = h.level;
                // The hop is placed where its predecessor lands, and its own descent is widened by
                // as much as it was raised. A hop lifted from level 1 to 2 gets a level_hop of 2
                // and still ends at 0.
                h.level = uint16_t(q.level - (q.level_hop ? q.level_hop : 1));
                h.level_hop = uint8_t(h.level - old + 1);
                state[p] = moved;
            } else {
                left = true;
            }
        }
    }
    return true;
}

// Installs a finished search as the instance's request. The old request is cleared first because
// that also releases the records its hops held, which the swap would otherwise carry off into the
// scratch data.
void state_node::store_path(state_instance& si, const anim_context& ctx, path_search& ps,
                            const str_shared& name, const delegate& begin0, const delegate& begin1,
                            const delegate& end, uint8_t looped, bool transit) {
    clear_request(si, ctx);
    // Hops off the path or excluded are not walked.
    for (request_hop& h : ps.hops)
        if (h.level == 0xFFFF) h.level = 0;
    si.req.path.swap(ps.hops);
    si.req.level = ps.level;
    si.req.request = name;
    si.req.begin0 = begin0;
    si.req.begin1 = begin1;
    si.req.end = end;
    si.req.end_for_looped = looped;
    si.req.transit = transit ? 1 : 0;
}

// Finds a route to another node that can answer the request itself, such as an inner state. Level
// 1 is made of the transitions into those nodes. The path is stored as transit: on its last hop
// the request is passed on to the node reached, together with its callbacks.
bool state_node::find_path_by_target(state_instance& si, const anim_context& ctx, const str_shared& name,
                                     const delegate& begin0, const delegate& begin1, const delegate& end,
                                     uint8_t looped, anim_node* from) {
    if (trans_graph_.empty()) return false;
    path_search ps;
    bool initialised = false;
    for (uint32_t n = 0; n < nodes_.size() && n < trans_graph_.size(); ++n) {
        anim_node* node = nodes_.at(n);
        // The node being played is left out because take_request has already offered it the
        // request. The scratch data is set up at the first candidate, so a name no node knows
        // costs no allocation.
        if (!node || node == from || !node->can_handle_request(nullptr, name, false)) continue;
        if (!initialised) {
            if (!init_search(ps, from)) return false;
            initialised = true;
        }
        for (uint32_t i : trans_graph_[n]) {
            if (!ps.unvisited(i)) continue;
            anim_transition* t = transition_of(trans_[i]);
            ps.add(i, 1, t->weight(), t->leaves_from(from));
        }
    }
    if (ps.current.empty()) return false;
    bool start_found = false;
    for (uint32_t i : ps.current)
        start_found = start_found || ps.hops[i].start_node;
    // Unlike the search by name, a transition that can start at once is taken here without
    // comparing its weight with the others.
    if (start_found)
        ps.level = 1;
    else if (!search_deeper(ps, false))
        return false;
    store_path(si, ctx, ps, name, begin0, begin1, end, looped, true);
    return true;
}

// Runs twice a frame. The first pass, from advance, looks for a hop whose conditions will hold and
// may pull the end of the step to that moment. The second, from update, takes the hop at the end
// of the step. In both the first usable hop in table order wins, and the return value tells
// whether there was one.
bool state_node::walk_path(void** slot, bool first_pass, uint32_t from, uint32_t& to, const anim_context& ctx,
                           uint32_t* finished) {
    state_instance* si = static_cast<state_instance*>(*slot);
    if (si->req.path.empty()) return false;
    const uint16_t c = si->req.level;
    if (c == 0xFFFF) {
        if (first_pass) {
            // The marker path acts at once: a step of no length lets the second pass restart the
            // node at the present time.
            to = from;
            return true;
        }
        clear_path(*si, ctx);
        si->req.level = 0;
        if (si->source && si->source_instance && si->source->can_restart(si->source_instance)) {
            si->source->deinit_instance(si->source_instance, to, ctx, false);
            si->source->init_instance(si->source_instance, to, ctx, str_shared());
        }
        // Start and arrival fall together here, so begin0 is told first and check_arrival then
        // completes the request.
        fire_begin0(*si);
        check_arrival(*si, ctx);
        return true;
    }
    anim_transition* running = transition_of(si->source);
    anim_node* R = running ? running->to_node(si->source_instance) : nullptr;
    const uint32_t n = si->req.path.size() < trans_.size() ? si->req.path.size() : trans_.size();
    for (uint32_t i = 0; i < n; ++i) {
        request_hop& h = si->req.path[i];
        if (h.level < 1 || h.level > c) continue;
        anim_transition* t = transition_of(trans_[i]);
        // A hop normally leaves from the node being played. One whose scaled speed is above 50 may
        // also leave from the target of a running blend, without waiting for that blend to end.
        const float s = t->blend_speed() * ctx.scale;
        const bool usable = h.start_node
                                ? (si->source == h.start_node || (s > 50.0f && R == h.start_node))
                                : (t->leaves_from(si->source) || (s > 50.0f && R && t->leaves_from(R)));
        if (!usable) continue;
        uint32_t when = 0xFFFFFFFFu;
        if (!t->check_conditions(&h.transition_instance, first_pass, from, to, when, finished, si->source,
                                 si->source_instance, t->to_node(nullptr), ctx))
            continue;
        if (first_pass) {
            // Signed differences keep the test right when the clock wraps. With from at 0xFFFFFFF0
            // and when at 0x10 the difference is 32, so when counts as later. The initial
            // 0xFFFFFFFF falls outside an ordinary step and leaves to as it was.
            if (int32_t(when - from) >= 0 && int32_t(to - when) >= 0) {
                if (ctx.timed_events && !t->on_eval().empty())
                    ctx.timed_events->push_back(anim_timed_event{when, t->on_eval()});
                to = when;
            }
            return true;
        }
        if (anim_transition* still = transition_of(si->source)) {
            // The blend still running hands over its target; its names are told, but arrival is
            // not looked for: the path goes on from here.
            anim_node* target = still->to_node(si->source_instance);
            void* target_instance = still->take_to_instance(si->source_instance);
            si->source->stop_instance(&si->source_instance, to, ctx, false);
            si->source = target;
            si->source_instance = target ? target_instance : nullptr;
        }
        // The record moves to a local and the hop lets go of it, so that clearing the path later
        // cannot release a record the running blend now uses.
        void* record = h.transition_instance;
        h.transition_instance = nullptr;
        anim_node* left = si->source;
        void* left_instance = si->source_instance;
        if (!t->take_over(&record, left, left_instance, to, ctx)) {
            // The blend could not start its target: the state keeps what it played.
            if (record) trans_[i]->destroy_instance(&record, ctx);
            return false;
        }
        h.transition = trans_[i];
        si->source = trans_[i];
        si->source_instance = record;
        const uint16_t hop = h.level_hop ? h.level_hop : 1;
        // The descent stops at 0, which means the last hop has been taken. Otherwise the remaining
        // hops keep waiting at the lower level.
        si->req.level = uint16_t(h.level > hop ? h.level - hop : 0);
        if (si->req.level == 0) {
            if (si->req.transit) {
                anim_node* target = t->to_node(record);
                void* target_instance = t->to_instance(record);
                // The request is copied out and cleared before it is passed on, since clearing
                // empties the fields and also frees the path that h refers to.
                const str_shared name = si->req.request;
                const delegate b0 = si->req.begin0, b1 = si->req.begin1, e = si->req.end;
                const uint8_t looped = uint8_t(si->req.end_for_looped);
                clear_request(*si, ctx);
                if (target) target->handle_request(target_instance, ctx, name, 0.0f, b0, b1, e, looped, 0);
            } else {
                // The last blend has begun, so begin0 is due. The name, begin1 and end stay in the
                // request until check_arrival sees the target settled.
                clear_path(*si, ctx);
                fire_begin0(*si);
            }
        }
        return true;
    }
    return false;
}

// Offers a request in a fixed order: to this state's own named transitions, then to the node it is
// playing, or the target of a blend, and last to nodes elsewhere that can answer it. An empty name
// skips both searches and goes straight to the playing node.
bool state_node::take_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                              const delegate& begin0, const delegate& begin1, const delegate& end,
                              uint8_t looped, uint8_t direct) {
    state_instance* si = static_cast<state_instance*>(instance);
    if (!si || !si->source) return false;
    anim_node* node = si->source;
    void* node_instance = si->source_instance;
    if (!name.empty()) {
        anim_node* n = nullptr;
        void* ni = nullptr;
        if (find_path_by_name(*si, ctx, name, begin0, begin1, end, looped, n, ni)) return true;
        if (transition_of(si->source)) {
            node = n;
            node_instance = ni;
        }
    }
    if (node && node->handle_request(node_instance, ctx, name, value, begin0, begin1, end, looped, direct)) {
        // The inner node has taken over, so whatever this state was still routing is given up.
        clear_request(*si, ctx);
        return true;
    }
    return !name.empty() && find_path_by_target(*si, ctx, name, begin0, begin1, end, looped, node);
}

bool state_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                                const delegate& begin0, const delegate& begin1, const delegate& end,
                                uint8_t looped, uint8_t direct) {
    return take_request(instance, ctx, name, value, begin0, begin1, end, looped, direct);
}

// The names are compared because the range is found by CRC alone. A name not carried here is still
// handled if any child can handle it.
bool state_node::can_handle_as_state(const str_shared& name, bool inner_search) {
    uint32_t b = 0, e = 0;
    named_transitions(name, b, e);
    for (uint32_t i = b; i < e; ++i)
        if (transition_of(trans_[i])->request_name() == name) return true;
    for (anim_node* n : nodes_.nodes())
        if (n && n->can_handle_request(nullptr, name, inner_search)) return true;
    return false;
}

bool state_node::can_handle_request(void*, const str_shared& name, bool inner_search) {
    return can_handle_as_state(name, inner_search);
}

bool state_node::can_restart(void* instance) {
    if (skip_start_stop_) return false;
    return forwarding_node::can_restart(instance);
}

bool state_node::collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions,
                                    void* blends, int32_t& link_index) {
    for (anim_node* n : nodes_.nodes())
        if (n && n->collect_locomotion(group, ctx, motions, blends, link_index)) return true;
    return false;
}

// ---- frame passes -------------------------------------------------------------------------------

bool state_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                         const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // The instance may move here, so its pointer is read from the slot afterwards; one read
    // earlier could point at the old copy.
    relocate(slot, ctx);
    state_instance* si = static_cast<state_instance*>(*slot);
    // The transitions a path keeps ready are not playing, but their records move with the rest:
    // the previous arena goes at the end of this pass.
    for (request_hop& h : si->req.path)
        if (h.transition && h.transition_instance)
            relocate_instance(&h.transition_instance, h.transition->instance_size(), ctx);
    if (!si->source) return false;
    uint32_t done = 0;
    bool changed = si->source->advance(&si->source_instance, from, to, mode, &done, ctx);
    if (finished) *finished |= done;
    // Someone waits for the end of the motion, so the step is cut to the time at phase 1.001, just
    // past a full cycle, and the callback is not held back to the end of a longer step.
    if (done && !si->end_cb.empty()) {
        uint32_t due = 0;
        if (si->source->time_to_phase(si->source_instance, 1.001f, from, due)) to = due;
    }
    // done was passed on to the caller above, so what the walk makes of it stays inside this
    // state.
    if (!si->req.path.empty() && walk_path(slot, true, from, to, ctx, &done)) changed = true;
    return changed;
}

bool state_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                        uint32_t* finished) {
    if (!slot || !*slot) return false;
    state_instance* si = static_cast<state_instance*>(*slot);
    if (!si->source) return false;
    uint32_t done = 0;
    bool changed = si->source->update(&si->source_instance, from, to, ctx, &done);
    // Whether the node left reached its end this step, for the conditions of the walk below.
    uint32_t ended = done;
    // The end of a blend is not the end of the state: its target plays on, so both flags are reset
    // and neither the caller nor the walk sees an end.
    if (done && finish_transition(*si, to, ctx, false)) done = ended = 0;
    if (finished) *finished |= done;
    if (done && !si->end_cb.empty() && ctx.callbacks) {
        ctx.callbacks->push_back(anim_callback_call{si->end_cb, si->param});
        si->end_cb.clear();
        si->param = str_shared();
    }
    uint32_t end = to;
    if (!si->req.path.empty() && walk_path(slot, false, from, end, ctx, &ended)) changed = true;
    // Comes last because finishing a blend or taking a hop may have changed the source the record
    // is made from.
    if (si->pose_record) refresh_pose_record(si, ctx);
    return changed;
}

// ---- saved state --------------------------------------------------------------------------------

bool state_node::io_request(archive_stream& ar, state_instance& si, uint16_t tag, const anim_context& ctx) {
    // Reads or writes the request through the same sequence of calls, so the two directions keep
    // the same field order.
    const bool w = ar.is_writer();
    state_request& r = si.req;
    io(ar, "request", r.request);
    callback_ref::io(ar, 0, r.begin0);
    callback_ref::io(ar, 0, r.begin1);
    callback_ref::io(ar, 0, r.end);
    io(ar, "cb_on_end_for_looped", io_bool32(r.end_for_looped));
    io(ar, "transit", io_bool32(r.transit));
    io(ar, "level", r.level);
    uint32_t hops = r.path.size();
    io(ar, "path", hops);
    // Every hop takes bytes: a larger count is damaged, and one past the transitions does not match
    // this graph.
    if (!w && (ar.failed() || hops > trans_.size() || !r.path.resize(hops))) return false;
    for (uint32_t i = 0; i < hops; ++i) {
        request_hop& h = r.path[i];
        if (!w) h = request_hop{};
        // The signed weight travels as a byte and is cast back after reading, so -3 is stored as
        // 253 and comes back as -3.
        uint8_t weight = w ? uint8_t(h.weight) : 127;
        bool valid = w && h.transition && h.transition_instance;
        io(ar, "level", h.level);
        io(ar, "level_hop", h.level_hop);
        io(ar, "weight", weight);
        io(ar, "valid_data", valid);
        if (w) {
            if (valid) h.transition->save_instance_state(h.transition_instance, this, ar, ctx);
            continue;
        }
        h.weight = int8_t(weight);
        if (ar.failed()) return false;
        if (!valid) continue;
        // A hop is saved without naming its transition: its position in the path is also its index
        // in the table.
        h.transition = trans_[i];
        if (!h.transition->load_instance_state(&h.transition_instance, this, ar, tag, ctx)) return false;
        // A transition still waiting on the path has started neither end: taking over a saved
        // record that holds one would start its ends again over them.
        anim_transition* t = h.transition->as_transition();
        if (h.transition_instance && t && t->holds_ends(h.transition_instance)) return false;
    }
    callback_ref::io(ar, 0, si.end_cb);
    io(ar, "param", si.param);
    return !ar.failed();
}

bool state_node::load_instance_state(void** slot, state_node*, archive_stream& ar, uint16_t tag,
                                     const anim_context& ctx) {
    // The source's part was saved first and must be read first, because the request follows it in
    // the stream.
    bool ok = load_forward_state(slot, this, ar, tag, ctx);
    state_instance* si = slot ? static_cast<state_instance*>(*slot) : nullptr;
    if (ok && si) ok = io_request(ar, *si, tag, ctx);
    if (!ok && slot && *slot) {
        // A state that does not match its graph goes whole: nothing half-read stays.
        state_instance* s = static_cast<state_instance*>(*slot);
        if (s->source && s->source_instance) s->source->stop_instance(&s->source_instance, 0, ctx, true);
        move_ideal_pool::instance().release(s->pose_record);
        destroy_instance(slot, ctx);
    }
    return ok;
}

void state_node::save_instance_state(void* instance, state_node*, archive_stream& ar,
                                     const anim_context& ctx) {
    save_forward_state(instance, this, ar, ctx);
    io_request(ar, *static_cast<state_instance*>(instance), 0, ctx);
}

// ---- detached state -----------------------------------------------------------------------------

bool detached_state_node::can_handle_request(void*, const str_shared& name, bool inner_search) {
    // An ordinary query gets no for an answer, so find_path_by_target does not route a request
    // from outside into this state. Only a search that asks for inner states looks through it.
    return inner_search && can_handle_as_state(name, true);
}

// Lets the inner nodes react to the request but reports it as not taken, so the caller goes on
// looking for a route of its own. Callbacks are passed in only for a direct request; otherwise
// both this state and whoever takes the request next could call them.
bool detached_state_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                         float value, const delegate& begin0, const delegate& begin1,
                                         const delegate& end, uint8_t looped, uint8_t direct) {
    const delegate none;
    take_request(instance, ctx, name, value, direct ? begin0 : none, direct ? begin1 : none,
                 direct ? end : none, looped, direct);
    return false;
}
