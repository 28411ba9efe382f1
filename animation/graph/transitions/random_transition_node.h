// random_transition_node ("state/random transition", keyed "state/random_transition"): a transition
// that leads to one of several targets, its "source" inputs, picked by the same weighted choice as
// the random chooser each time the transition is taken. The pick is kept in the instance as its
// target; without an instance the transition has no target, so searches ask whether it leads to a
// node instead. A pick that yields nothing leaves the blend without its to end.
#pragma once

#include "animation/graph/transitions/multi_source_transition_node.h"
#include "animation/graph/blenders/random_chooser_node.h"

struct alignas(16) random_transition_instance : multi_source_transition_instance {
    uint32_t mask = 0;
};

class random_transition_node final : public multi_source_transition_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const random_transition_node& o) {
        transition_node::copy_from(o);
        choice_.copy_from(o.choice_);
    }
    u_vector<anim_node*>& targets() override { return choice_.sources; }

    uint32_t instance_size() const override { return (sizeof(random_transition_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                   const anim_context& ctx) override;

    random_choice& choice() { return choice_; }

  private:
    random_choice choice_;
};
