// The graph the saved-state fuzz target and its seeds share: the demo character's shape, a root over
// "stand" (the entry), "move", a redirect to "stand" and a detached state, and a two-bone skeleton
// with the demo character's two parameters whose instance runs it through a graph animator.
#pragma once

#include <cstring>

#include "animation/graph/anim_node_registry.h"
#include "animation/graph/redir_state_node.h"
#include "animation/graph/state_node.h"
#include "animation/skeleton/skeleton.h"
#include "core/crc/crc32.h"

inline anim_node* graph_state_node(anim_node_registry& reg, const char* key) {
    anim_node_factory* f = reg.find(crc32(key, std::strlen(key)));
    return f ? f->create() : nullptr;
}

inline state_node* graph_state_shape(anim_node_registry& reg) {
    if (!reg.size()) register_anim_node_classes(reg);
    state_node* root = new state_node();
    anim_node* stand = graph_state_node(reg, "state/state");
    anim_node* move = graph_state_node(reg, "state/state");
    auto* again = static_cast<redir_state_node*>(graph_state_node(reg, "state/redir"));
    anim_node* dead = graph_state_node(reg, "state/detached state");
    root->nodes().add(stand);
    root->nodes().add(move);
    root->nodes().add(again);
    root->nodes().add(dead);
    root->set_entry(stand);
    again->set_process(stand);
    return root;
}

inline ref_ptr<skeleton> graph_state_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone(str_shared("root"), bone_none, vec4f{0, 0, 0, 1}, vec4f{0, 0, 0, 0});
    s->add_bone(str_shared("spine"), 0, vec4f{0, 0, 0, 1}, vec4f{0, 1, 0, 0});
    s->add_param(str_shared("move_speed"), 0, 3, 0);
    s->add_param(str_shared("move_yaw"), -180, 180, 360);
    return s;
}
