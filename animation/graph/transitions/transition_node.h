// transition_base_node: plays two ends, "from" and "to", cross-fading by an amount from 0 (from
// alone) to 1 (to alone); every query combines the ends' answers by the current weights, and the
// ends are kept in step by cycle duration or by named events. Not created by a class id.
//
// transition_node ("state/transition", "state/transition_match_events"): the edge of a state
// graph. The walk of a state's path takes it over from the running node, which goes on playing as
// the from end while only the to end starts; the amount grows by its speed (amount per second)
// and reaching 1 reports the step finished, so the owner stops it and plays the to end alone. The
// weights lag the amount by one step: a step's pose uses what the previous step reached.
#pragma once

#include "animation/graph/anim_transition.h"
#include "animation/graph/transitions/transition_conditions.h"
#include "animation/graph/two_input_node.h"

struct alignas(16) transition_instance : two_input_instance {
    anim_node* from_node = nullptr;
    anim_node* to_node = nullptr;
    uint32_t last_update = 0xFFFFFFFFu;
    float amount = 0.0f;
};

struct alignas(16) transition_node_instance : transition_instance {
    anim_node* outer_from = nullptr;
};

class transition_base_node : public two_input_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void enum_input_pins(anim_pin_visitor& v) override;

    uint32_t instance_size() const override { return (sizeof(transition_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    void destroy_instance(void** slot, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;

    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;
    bool weight(void* instance, const anim_context& ctx, float& fraction) override;

    // The nodes that play the ends when an instance starts.
    virtual anim_node* from_node_of(void* instance) const { return (void)instance, first_; }
    virtual anim_node* to_node_of(void* instance) const { return (void)instance, second_; }
    bool leads_to_node(anim_node* n) const;
    void collect_targets(u_vector<anim_node*>& list) const;
    // Starting the to end and stopping the from end, each with the blend's synchronisation; a
    // kind that places its ends otherwise replaces them.
    virtual bool start_to_end(transition_instance& i, anim_node* to, void** to_slot, uint32_t time,
                              const anim_context& ctx, const str_shared& start_request);
    virtual bool stop_from_end(transition_instance& i, anim_node* from, void** from_slot, uint32_t time,
                               const anim_context& ctx, bool silent);

    anim_node* first_node(const two_input_instance* i) const override;
    anim_node* second_node(const two_input_instance* i) const override;
    void compute_weights(two_input_instance& i, const anim_context& ctx) override;

  protected:
    float static_second_weight() const override { return 1.0f; }
    bool transition_entry_rule() const override { return true; }
    // The base's keys once, for the reader and the writer.
    bool io_base_config(archive_stream& ar);
    // The base's saved record after the derived class's fields.
    bool load_blend_state(transition_instance& i, state_node* owner, archive_stream& ar, uint16_t tag,
                          const anim_context& ctx);
    void save_blend_state(transition_instance& i, state_node* owner, archive_stream& ar,
                          const anim_context& ctx);
    // Both, as the archive is a reader or a writer.
    bool io_blend_state(transition_instance& i, state_node* owner, archive_stream& ar, uint16_t tag,
                        const anim_context& ctx);
};

class transition_node : public transition_base_node, public anim_transition {
  public:
    static constexpr float min_speed = 0.001f, max_speed = 1001.0f;

    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const transition_node& o);
    anim_transition* as_transition() override { return this; }

    uint32_t instance_size() const override { return (sizeof(transition_node_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;

    anim_node* from_node_of(void* instance) const override;
    // The node the running blend was started from when that is not its "from" input.
    anim_node* outer_from(void* instance) const;
    float blend_speed(const anim_context& ctx) const { return speed_ * ctx.scale; }
    // The speed a running blend moves at (a derived class may take it from elsewhere).
    virtual float speed_for(void* instance, const anim_context& ctx) const {
        return (void)instance, blend_speed(ctx);
    }

    // ---- the state's view -----------------------------------------------------------------------
    anim_node* own_node() override { return this; }
    const str_shared& request_name() const override { return conditions_.request_cond; }
    bool leads_to(anim_node* n) override { return leads_to_node(n); }
    bool leaves_from(anim_node* n) override;
    anim_node* to_node(void* instance) override;
    void* to_instance(void* instance) override;
    void* take_to_instance(void* instance) override;
    bool holds_ends(void* instance) override;
    anim_node* from_node() const override { return first_; }
    bool force_transition() const override { return force_ != 0; }
    using transition_base_node::weight;
    int8_t weight() const override { return weight_; }
    float blend_speed() const override { return speed_; }
    bool check_conditions(void** slot, bool planning, uint32_t now, uint32_t deadline, uint32_t& out_time,
                          const uint32_t* ended, anim_node* from, void* from_instance, anim_node* to,
                          const anim_context& ctx) override;
    bool take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                   const anim_context& ctx) override;
    const str_shared& on_eval() const override { return on_eval_; }

    // ---- builders and what tests read -------------------------------------------------------------
    transition_conditions& conditions() { return conditions_; }
    const str_shared& on_start() const { return on_start_; }
    const str_shared& on_stop() const { return on_stop_; }
    void set_names(const str_shared& on_eval, const str_shared& on_start, const str_shared& on_stop) {
        on_eval_ = on_eval;
        on_start_ = on_start;
        on_stop_ = on_stop;
    }
    // The speed as stored (steps of 0.02 per second, clamped to 0.001 .. 1001).
    void set_speed(float speed);
    void set_force(bool force, int8_t w) {
        force_ = force ? 1 : 0;
        weight_ = w;
    }
    // Whether the stored weight fitted its byte and the stored speed lets the blend finish; the
    // engine plays either way (byte truncated, speed stored as read), the content tools refuse.
    bool stored_values_fit() const { return stored_fit_ != 0; }
    static uint16_t encode_speed(float speed);
    static float decode_speed(uint16_t stored);

  private:
    // The keys after the conditions, for the reader and the writer.
    bool io_own_config(archive_stream& ar);
    transition_conditions conditions_;
    str_shared on_eval_, on_start_, on_stop_;
    float speed_ = 2.0f;
    uint8_t force_ = 0;
    int8_t weight_ = 1;
    uint8_t stored_fit_ = 1;
};
