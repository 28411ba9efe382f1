// random_transition_node ("state/random transition", keyed "state/random_transition"): a transition
// that leads to one of several targets, its "source" inputs, picked by the same weighted choice as
// the random chooser each time the transition is taken. The pick is kept in the instance as its
// target; without an instance the transition has no target, so searches ask whether it leads to a
// node instead. A pick that yields nothing leaves the blend without its to end.
#pragma once

#include "animation/graph/random_chooser_node.h"
#include "animation/graph/transition_node.h"

struct alignas(16) random_transition_instance : transition_node_instance {
    anim_node* outer_to = nullptr;
    uint32_t mask = 0;
};

class random_transition_node final : public transition_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const random_transition_node& o) {
        transition_node::copy_from(o);
        choice_.copy_from(o.choice_);
    }
    void enum_input_pins(anim_pin_visitor& v) override;
    void release_links() override;

    uint32_t instance_size() const override { return (sizeof(random_transition_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;

    anim_node* to_node_of(void* instance) const override;
    anim_node* to_node(void* instance) override { return to_node_of(instance); }
    bool leads_to(anim_node* n) override;
    bool take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                   const anim_context& ctx) override;

    random_choice& choice() { return choice_; }

  private:
    random_choice choice_;
};
