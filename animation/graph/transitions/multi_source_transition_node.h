// multi_source_transition_node: the transitions that lead to one of several targets, their
// "source" inputs. Which target a running instance plays is chosen when the transition is taken and
// kept in the instance as its target; without an instance there is none, so path searches ask
// whether the transition leads to a node instead. A choice of nothing leaves the blend without its
// to end. Never created by a class id: the random and the dg transitions are its kinds.
#pragma once

#include "animation/graph/transitions/transition_node.h"

struct alignas(16) multi_source_transition_instance : transition_node_instance {
    anim_node* outer_to = nullptr;
};

class multi_source_transition_node : public transition_node {
  public:
    void enum_input_pins(anim_pin_visitor& v) override;
    void release_links() override;

    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;

    anim_node* to_node_of(void* instance) const override;
    anim_node* to_node(void* instance) override { return to_node_of(instance); }
    bool leads_to(anim_node* n) override;
    // Every target, and what forwarding targets play in their place.
    void collect_all_targets(u_vector<anim_node*>& list) const;
    // The chosen target (null: none yet).
    anim_node* outer_to(void* instance) const { return to_node_of(instance); }

    // The targets, in pin order.
    virtual u_vector<anim_node*>& targets() = 0;
    const u_vector<anim_node*>& targets() const {
        return const_cast<multi_source_transition_node*>(this)->targets();
    }

  protected:
    static multi_source_transition_instance* multi_of(void* p) {
        return static_cast<multi_source_transition_instance*>(p);
    }
    // The index of n among the targets, or 0xFFFFFFFF.
    uint32_t target_index(const anim_node* n) const;
};
