// The graph the saved-state fuzz target and its seeds share: the demo character's shape, a root over
// "stand" (the entry, playing "idle" and fading at once into "idle" with "walk" layered on it),
// "move" (a locomotion state blending "idle" and "walk" by speed under an IK node's lock with
// "walk" over it, reached by "walk"), "idling" (a random chooser picking "idle" or "walk" anew as
// each has played, reached by "idle"), a redirect to "stand" and a detached state, and a two-bone skeleton
// with the demo character's two parameters and those two motions whose instance runs it through a graph
// animator.
#pragma once

#include <cstring>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/blenders/blender_node.h"
#include "animation/graph/blenders/random_chooser_node.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/double_node.h"
#include "animation/graph/process/ik_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/blenders/redir_state_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/skeleton/skeleton.h"
#include "core/crc/crc32.h"

inline anim_node* graph_state_node(anim_node_registry& reg, const char* key) {
    anim_node_factory* f = reg.find(crc32(key, std::strlen(key)));
    return f ? f->create() : nullptr;
}

// A looped source of motion id in the state.
inline void graph_state_source(anim_node_registry& reg, anim_node* state, uint16_t id, const char* name) {
    auto* src = static_cast<motion_source_node*>(graph_state_node(reg, "source/motion"));
    if (!src || !state || !state->as_state()) return;
    src->set_motion(id, str_shared(name));
    src->set_flags(source_looped, 0);
    state->as_state()->nodes().add(src);
    state->as_state()->set_entry(src);
}

inline state_node* graph_state_shape(anim_node_registry& reg) {
    if (!reg.size()) register_anim_node_classes(reg);
    state_node* root = new state_node();
    anim_node* stand = graph_state_node(reg, "state/state");
    anim_node* move = graph_state_node(reg, "state/locomotion state");
    auto* again = static_cast<redir_state_node*>(graph_state_node(reg, "state/redir"));
    anim_node* dead = graph_state_node(reg, "state/detached state");
    root->nodes().add(stand);
    root->nodes().add(move);
    root->nodes().add(again);
    root->nodes().add(dead);
    root->set_entry(stand);
    again->set_process(stand);
    graph_state_source(reg, stand, 0, "idle");
    graph_state_source(reg, move, 0, "idle");
    graph_state_source(reg, move, 1, "walk");
    // Moving blends the two by speed: the saved states hold its value and its sources' times.
    if (state_node* mv = move ? move->as_state() : nullptr) {
        auto* by_speed = static_cast<blender_node*>(graph_state_node(reg, "process/blender"));
        if (by_speed && mv->nodes().size() == 2) {
            u_vector<anim_node*> sources;
            u_vector<float> keys;
            sources.push_back(mv->nodes().at(0));
            sources.push_back(mv->nodes().at(1));
            keys.push_back(0.0f);
            keys.push_back(1.4f);
            by_speed->set_sources(sources, keys);
            by_speed->set_param(0, str_shared("move_speed"), false);
            mv->nodes().add(by_speed);
            mv->set_entry(by_speed);
            static_cast<locomotion_state_node*>(mv)->set_loco(by_speed, str_shared("1"));
            // The blend plays under a lock (of no chain this skeleton has) with the walk over it.
            auto* held = static_cast<ik_node*>(graph_state_node(reg, "process/replace with IKs"));
            if (held && held->add_lock()) {
                mv->nodes().add(held);
                mv->nodes().link(held, "first", by_speed);
                mv->nodes().link(held, "second", mv->nodes().at(1));
                mv->set_entry(held);
            } else {
                delete held;
            }
        } else {
            delete by_speed;
        }
    }
    // Standing fades into a layered pair: the saved states hold a blend in mid-fade.
    state_node* st = stand ? stand->as_state() : nullptr;
    anim_node* idle = st ? st->entry() : nullptr;
    auto* layer = static_cast<motion_source_node*>(graph_state_node(reg, "source/motion"));
    auto* pair = static_cast<double_node*>(graph_state_node(reg, "process/add"));
    auto* fade = static_cast<transition_node*>(graph_state_node(reg, "state/transition"));
    if (st && idle && layer && pair && fade) {
        layer->set_motion(1, str_shared("walk"));
        pair->set_modes(1, false);
        fade->set_force(true, 1);
        fade->set_speed(2.0f);
        st->nodes().add(layer);
        st->nodes().add(pair);
        st->nodes().add(fade);
        st->nodes().link(pair, "first", idle);
        st->nodes().link(pair, "second", layer);
        st->nodes().link(fade, "from", idle);
        st->nodes().link(fade, "to", pair);
        u_vector<anim_node*> list;
        list.push_back(fade);
        st->set_transitions(list);
    } else {
        delete layer;
        delete pair;
        delete fade;
    }
    // "walk" fades from standing into moving: a request served holds the path and the blender.
    if (auto* to_move = static_cast<transition_node*>(graph_state_node(reg, "state/transition"))) {
        to_move->conditions().request_cond = str_shared("walk");
        to_move->set_speed(4.0f);
        root->nodes().add(to_move);
        root->nodes().link(to_move, "from", stand);
        root->nodes().link(to_move, "to", move);
        u_vector<anim_node*> list;
        list.push_back(to_move);
        // "idle" fades into choosing: the saved states hold the pick and its round.
        anim_node* idling = graph_state_node(reg, "state/state");
        auto* chooser = static_cast<random_chooser_node*>(graph_state_node(reg, "chooser/random"));
        auto* to_idling = static_cast<transition_node*>(graph_state_node(reg, "state/transition"));
        if (idling && chooser && to_idling) {
            root->nodes().add(idling);
            graph_state_source(reg, idling, 0, "idle");
            graph_state_source(reg, idling, 1, "walk");
            state_node* is = idling->as_state();
            random_choice& c = chooser->choice();
            for (uint32_t i = 0; i < is->nodes().size(); ++i) {
                // Forced to play once, so each ends and the chooser picks again.
                if (auto* m = static_cast<motion_source_node*>(is->nodes().at(i))) m->set_flags(0x08, 0);
                c.sources.push_back(is->nodes().at(i));
                c.probs.push_back(0.5f);
            }
            c.fit_lists();
            c.once = 0;
            c.fade = 5000;
            is->nodes().add(chooser);
            is->set_entry(chooser);
            to_idling->conditions().request_cond = str_shared("idle");
            to_idling->set_speed(4.0f);
            root->nodes().add(to_idling);
            root->nodes().link(to_idling, "from", stand);
            root->nodes().link(to_idling, "to", idling);
            list.push_back(to_idling);
        } else {
            delete idling;
            delete chooser;
            delete to_idling;
        }
        root->set_transitions(list);
    }
    return root;
}

inline ref_ptr<skeleton> graph_state_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone(str_shared("root"), bone_none, vec4f{0, 0, 0, 1}, vec4f{0, 0, 0, 0});
    s->add_bone(str_shared("spine"), 0, vec4f{0, 0, 0, 1}, vec4f{0, 1, 0, 0});
    s->add_param(str_shared("move_speed"), 0, 3, 0);
    s->add_param(str_shared("move_yaw"), -180, 180, 360);
    // The motions: a second of the spine turning, the walk with its two step events.
    if (!s->create_motion_set()) return s;
    for (int walk = 0; walk < 2; ++walk) {
        motion_desc d;
        d.bone_count = 2;
        d.frame_count = 30;
        d.flags = motion_flag_looped;
        d.accrue = d.falloff = 4.0f;
        motion_bone_desc b;
        b.bone = 1;
        b.rotation.kind = track_float_keys;
        b.rotation.comps = 4;
        for (float t : {0.0f, 0.5f, 1.0f}) {
            b.rotation.times.push_back(t);
            for (float v : {0.0f, t == 0.5f ? 0.2f : 0.0f, 0.0f, t == 0.5f ? 0.98f : 1.0f})
                b.rotation.values.push_back(v);
        }
        d.bones.push_back(static_cast<motion_bone_desc&&>(b));
        if (walk) {
            d.events.push_back(motion_event{0.25f, str_shared("step_l"), 1});
            d.events.push_back(motion_event{0.75f, str_shared("step_r"), 2});
        }
        u_vector32<uint8_t> bytes;
        if (!motion_write(d, bytes)) continue;
        if (motion* m = motion::load(bytes.data(), bytes.size(), walk ? "walk" : "idle"))
            s->motions()->add(str_shared(walk ? "walk" : "idle"), m);
    }
    return s;
}
