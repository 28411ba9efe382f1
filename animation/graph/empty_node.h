// empty_delta_node ("empty/delta", keyed "empty") and empty_not_delta_node ("empty/not_delta", keyed
// "empty_not_delta"): nodes that play nothing. They have no record, no inputs and no pose and say
// they have finished at once, so a state playing one moves on in the same step. Asked whether they
// are a delta, the not-delta node says no and the delta node does not answer (callers keep their
// default, a delta).
#pragma once

#include "animation/graph/anim_node.h"

class empty_delta_node : public anim_node {
  public:
    void copy_from(const empty_delta_node&) {}
    void create_instance(void** out, const anim_context&) override {
        if (out) *out = nullptr;
    }
    void destroy_instance(void** slot, const anim_context&) override {
        if (slot) *slot = nullptr;
    }
    bool init_instance(void*, uint32_t, const anim_context&, const str_shared&) override { return true; }
    void deinit_instance(void*, uint32_t, const anim_context&, bool) override {}
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool extract_root_motion(void*, const anim_context&, bool&, pose_triple&, move_ideal*, bool&,
                             pose_triple&, float&) override {
        return false;
    }
    bool time_to_phase(void*, float, uint32_t now, uint32_t& due) override;
    bool time_to_position(void*, float, uint32_t now, uint32_t& due) override;
    bool weight(void*, const anim_context&, float& fraction) override {
        fraction = 0.0f;
        return true;
    }
    bool can_restart(void*) override { return true; }
    bool owns_instance(void* instance, const anim_node* other, const void* other_instance) override {
        return other == this && instance == other_instance;
    }
};

class empty_not_delta_node final : public empty_delta_node {
  public:
    void copy_from(const empty_not_delta_node&) {}
    bool is_delta(void*, const anim_context&, bool& delta) override {
        delta = false;
        return true;
    }
    bool is_delta_static(const anim_context&, bool& delta) override {
        delta = false;
        return true;
    }
};
