// redir_state_node ("state/redir"): stands in for another node of the same container and plays its
// "process" child in its place, so one node can take a second place in a state machine. Its stored
// record is only the common part; the enclosing state passes prefetches and notices to the child
// itself.
#pragma once

#include "animation/graph/forwarding_node.h"

class redir_state_node : public forwarding_node {
  public:
    uint32_t instance_size() const override { return (sizeof(forward_instance) + 15u) & ~15u; }
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    // Never chosen by an enclosing state's search by target.
    bool can_handle_request(void*, const str_shared&, bool) override { return false; }
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override {
        return load_forward_state(slot, owner, ar, tag, ctx);
    }
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override {
        save_forward_state(instance, owner, ar, ctx);
    }
    // A copy of the description: the same child, and "result" still naming the source node until
    // the caller links the copy.
    void copy_from(const redir_state_node& o) {
        process_ = o.process_;
        result_ = o.result_;
    }
};
