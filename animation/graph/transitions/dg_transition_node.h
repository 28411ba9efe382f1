// dg_transition_node ("state/dg transition", keyed "state/dg_transition"): a transition to one of
// several targets that picks where to go by cost. Each target carries a table of candidate joins:
// leave the state being left at a frame of its motion, enter the target at a frame of the target's
// motion, at a fixed extra cost. When the ordinary conditions hold it scores every candidate by how
// long the target still plays from its entry, the candidate's own cost and, when the target has a
// destination from graph parameters, how far from it and how far turned away from it the object
// would end up; it keeps the cheapest (the first met among equals), waits until the state being left
// reaches that candidate's from frame and then starts the target at its to frame.
//
// The choice is made once per instance, the first time the conditions hold; the instance lives
// until the blend ends. With place_on_map every candidate with a destination walks its root path on
// the owner's AI map and is rejected where the map refuses, as it does for every owner that is not
// an NPC. max_weight and the two blend times are kept in the record and have no effect.
#pragma once

#include "animation/graph/transitions/multi_source_transition_node.h"

struct trans_candidate {
    float distance = 0.0f;   // the fixed cost
    uint16_t from_frame = 0; // frame of the state being left at which to join (1/30 s)
    uint16_t to_frame = 0;   // frame of the target at which to enter
};

struct alignas(16) dg_transition_instance : multi_source_transition_instance {
    uint32_t source_idx = 0xFFFFFFFFu;
    uint32_t trans_idx = 0xFFFFFFFFu;
};

class dg_transition_node final : public multi_source_transition_node {
  public:
    static constexpr float no_cost = 3.4028235e38f;

    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const dg_transition_node& o);
    u_vector<anim_node*>& targets() override { return sources_; }

    uint32_t instance_size() const override { return (sizeof(dg_transition_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;

    bool check_conditions(void** slot, bool planning, uint32_t now, uint32_t deadline, uint32_t& out_time,
                          const uint32_t* ended, anim_node* from, void* from_instance, anim_node* to,
                          const anim_context& ctx) override;
    bool start_to_end(transition_instance& i, anim_node* to, void** to_slot, uint32_t time,
                      const anim_context& ctx, const str_shared& start_request) override;
    bool stop_from_end(transition_instance& i, anim_node* from, void** from_slot, uint32_t time,
                       const anim_context& ctx, bool silent) override;

    // The cheapest candidate for leaving from (its record at motion time t_cur); false when none is
    // acceptable. cost: the winner's.
    bool choose(anim_node* from, void* from_instance, float t_cur, const anim_context& ctx, uint32_t& source,
                uint32_t& candidate, float& cost) const;

    // ---- what the description holds -----------------------------------------------------------
    u_vector<u_vector<trans_candidate>>& tables() { return transes_; }
    // Sizes the tables to the sources (missing ones empty, extra ones dropped).
    void fit_tables();
    void set_costs(float time_mul, float pos_mul, float rot_mul) {
        time_mul_ = time_mul;
        pos_mul_ = pos_mul;
        rot_mul_ = rot_mul;
    }
    float time_mul() const { return time_mul_; }
    void set_max_distance(uint16_t index, const str_shared& name) {
        max_distance_ = index;
        max_distance_name_ = name;
    }
    void set_map(bool place_on_map, bool option) {
        place_on_map_ = place_on_map ? 1 : 0;
        map_option_ = option ? 1 : 0;
    }
    // The chosen candidate of a running instance (null: none).
    const trans_candidate* chosen(void* instance) const;

  private:
    // The keys after the candidate tables, for the reader and the writer.
    bool io_tail(archive_stream& ar, const skeleton* s);
    // The cost of candidate c of source s, or no_cost when rejected; best: the best so far.
    float candidate_cost(const trans_candidate& c, anim_node* s, bool has_dest, const matrix& dest,
                         bool heading_test, float limit, void* from_iface, void* from_instance, float t_cur,
                         float best, const anim_context& ctx) const;

    u_vector<anim_node*> sources_;
    u_vector<u_vector<trans_candidate>> transes_;
    uint32_t place_on_map_ = 0, map_option_ = 1;
    float max_weight_ = 5.0f, plan_blend_time_ = 0.1f, actual_blend_time_ = 0.1f;
    float time_mul_ = 2.0f, pos_mul_ = 5.0f, rot_mul_ = 5.0f;
    uint16_t max_distance_ = 0xFFFF;
    str_shared max_distance_name_;
};
