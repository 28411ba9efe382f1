/*
 * Starts and stops the process child through a forwarding record, which the inherited operations
 * then read to find their target.
 */
#include "animation/graph/blenders/redir_state_node.h"

bool redir_state_node::init_instance(void* instance, uint32_t time, const anim_context& ctx,
                                     const str_shared& start_request) {
    forward_instance* fi = static_cast<forward_instance*>(instance);
    fi->source = process_;
    fi->source_instance = nullptr;
    if (fi->source) fi->source->start_instance(&fi->source_instance, time, ctx, start_request);
    return true;
}

void redir_state_node::deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) {
    forward_instance* fi = static_cast<forward_instance*>(instance);
    if (fi->source && fi->source_instance) fi->source->stop_instance(&fi->source_instance, time, ctx, silent);
    // Clearing both fields leaves forwarded calls without a target, and a second stop then does
    // nothing.
    fi->source = nullptr;
    fi->source_instance = nullptr;
}
