// state_node ("state/state"): the unit of the animation state machine. It owns an inner container
// of sub-states, blend trees and the transitions between them, plays one inner node at a time (its
// current source, first the entry node) and serves named requests over its transitions. The root of
// every graph is one. detached_state_node ("state/detached state") is the same but for how it
// answers requests: never chosen by an enclosing search, and never reporting a request as taken.
//
// The transitions are kept in ascending unsigned order of the CRC-32 of their request names (no
// name counts 0), so a request finds its candidates with one binary search; "pure_from" names the
// node each leaves from and "trans_graph" the transitions entering each node. All three are checked
// when the state loads.
#pragma once

#include "animation/graph/forwarding_node.h"
#include "animation/graph/node_container.h"

class anim_transition;

// One hop of a request's path, one per transition of the state, in transition order.
struct request_hop {
    uint16_t level = 0;
    uint8_t level_hop = 0;
    int8_t weight = 127;
    anim_node* transition = nullptr;
    void* transition_instance = nullptr;
    anim_node* start_node = nullptr;
};

struct state_request {
    str_shared request;
    delegate begin0, begin1, end;
    int32_t end_for_looped = 0;
    int32_t transit = 0;
    uint16_t level = 0;
    u_vector<request_hop> path;
};

struct state_instance : forward_instance {
    state_request req;
    delegate end_cb;
    str_shared param;
};

class state_node : public forwarding_node {
  public:
    // States nest at most this deep: every level starts the next on the same stack.
    static constexpr uint32_t max_depth = 32;

    state_node() = default;
    ~state_node() override;

    // ---- description ----------------------------------------------------------------------------
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    // The state's own three fields ("on_start", "on_stop", "skip_start_stop"), one path for both
    // directions.
    bool io_own_fields(archive_stream& ar);
    // The entry node and the transitions by their places in the node list, for the reader (which
    // resolves the transitions after) and the writer; `trans` holds the transitions' places.
    bool io_links(archive_stream& ar, u_vector<uint32_t>& trans);
    // A saved instance's request and its path, for the reader (false when the record does not
    // match this graph) and the writer.
    bool io_request(archive_stream& ar, state_instance& si, uint16_t tag, const anim_context& ctx);
    virtual void save_config_version(archive_stream& ar, uint16_t version) const;
    void release_links() override;
    void release_children() override { release_links(); }
    void notify_children() override;
    void prefetch(const anim_context& ctx) override;
    void add_data_size(const anim_context& ctx, uint32_t& bytes) override;
    state_node* as_state() override { return this; }

    // ---- instances --------------------------------------------------------------------------------
    uint32_t instance_size() const override { return (sizeof(state_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    void destroy_instance(void** slot, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;

    // ---- requests and passes ------------------------------------------------------------------------
    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool can_handle_request(void* instance, const str_shared& name, bool inner_search) override;
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool can_restart(void* instance) override;
    bool collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions, void* blends,
                            int32_t& link_index) override;

    // ---- what the request routing uses --------------------------------------------------------------
    bool find_path_by_name(state_instance& si, const anim_context& ctx, const str_shared& name,
                           const delegate& begin0, const delegate& begin1, const delegate& end,
                           uint8_t looped, anim_node*& node, void*& node_instance);
    // The search into an inner node that takes the request further down: the path ends at a
    // transition into a node that answers can_handle_request; arriving hands the request on.
    bool find_path_by_target(state_instance& si, const anim_context& ctx, const str_shared& name,
                             const delegate& begin0, const delegate& begin1, const delegate& end,
                             uint8_t looped, anim_node* from);
    bool walk_path(void** slot, bool first_pass, uint32_t from, uint32_t& to, const anim_context& ctx,
                   uint32_t* finished);
    bool finish_transition(state_instance& si, uint32_t time, const anim_context& ctx, bool silent);
    void arm_automatic(state_instance& si, const anim_context& ctx);
    void check_arrival(state_instance& si, const anim_context& ctx);
    static void fire_begin0(state_instance& si);
    void clear_request(state_instance& si, const anim_context& ctx);
    void clear_path(state_instance& si, const anim_context& ctx);
    // The named request is still on its way here or in the inner state played (or blended
    // toward): asked, not yet arrived.
    bool carries_request(void* instance, const str_shared& name) const;

    // ---- the description as built or read -----------------------------------------------------------
    node_container& nodes() { return nodes_; }
    const node_container& nodes() const { return nodes_; }
    anim_node* entry() const { return process_; }
    const u_vector<anim_node*>& transitions() const { return trans_; }
    const u_vector<uint32_t>& pure_from() const { return pure_from_; }
    const u_vector<u_vector<uint32_t>>& trans_graph() const { return trans_graph_; }
    const str_shared& on_start() const { return on_start_; }
    const str_shared& on_stop() const { return on_stop_; }
    bool skip_start_stop() const { return skip_start_stop_ != 0; }
    void set_names(const str_shared& start, const str_shared& stop, bool skip) {
        on_start_ = start;
        on_stop_ = stop;
        skip_start_stop_ = skip ? 1 : 0;
    }
    // Builders: the entry node, and the transitions (sorted and indexed from their ends). False
    // when a node is not in the container.
    bool set_entry(anim_node* n);
    bool set_transitions(const u_vector<anim_node*>& list);
    // A copy of the description sharing the inner nodes.
    void copy_from(const state_node& o);

    // The first transition at the lower bound of the name's CRC-32 that carries the name, and the
    // end of that run; begin == end when none.
    void named_transitions(const str_shared& name, uint32_t& begin, uint32_t& end) const;

  protected:
    // The state's request taking with the three callbacks it was given.
    bool take_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                      const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                      uint8_t direct);
    bool can_handle_as_state(const str_shared& name, bool inner_search);

  private:
    struct path_search;
    // The levels beyond the first and the pruning to the best paths; false when no path starts at
    // the search's node.
    bool init_search(path_search& ps, anim_node* from) const;
    bool search_deeper(path_search& ps, bool start_found) const;
    void store_path(state_instance& si, const anim_context& ctx, path_search& ps, const str_shared& name,
                    const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                    bool transit);
    bool check_tables(const anim_context& ctx) const;
    // False when inner nodes start each other in a ring (a redirect naming itself or one that names
    // it back): starting one would never end.
    bool check_rings(const anim_context& ctx) const;
    void drop_tables();

    node_container nodes_;
    u_vector<anim_node*> trans_;
    u_vector<uint32_t> pure_from_;
    u_vector<u_vector<uint32_t>> trans_graph_;
    str_shared on_start_, on_stop_;
    int32_t skip_start_stop_ = 0;
};

class detached_state_node : public state_node {
  public:
    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool can_handle_request(void* instance, const str_shared& name, bool inner_search) override;
};

// The CRC-32 a transition sorts by: of its request name, 0 for none.
uint32_t request_crc(const str_shared& name);
