// param_transition_node ("state/param transition", keyed "state/param_transition"): a transition
// whose blend speed comes from the motion a graph parameter names: that motion's accrue speed
// replaces the stored speed (both times the context's scale). The parameter is read at every first
// pass, so the speed follows it while the blend runs; a parameter that names no motion leaves the
// stored speed.
#pragma once

#include "animation/graph/transitions/transition_node.h"

struct alignas(16) param_transition_instance : transition_node_instance {
    uint16_t motion_id = 0xFFFF;
};

class param_transition_node final : public transition_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const param_transition_node& o);
    void release_links() override;
    uint32_t instance_size() const override { return (sizeof(param_transition_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);
    float speed_for(void* instance, const anim_context& ctx) const override;

    void set_param(uint16_t index, const str_shared& name) {
        param_ = index;
        param_name_ = name;
    }
    // The motion id a parameter value names (an id kind), 0xFFFF otherwise.
    static uint16_t motion_of(const vs_value& v);

  private:
    uint16_t param_ = 0xFFFF;
    str_shared param_name_;
};
