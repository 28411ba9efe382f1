// locomotion_state_node ("state/locomotion state"): a state whose inner graph is a movement blend
// tree. It plays as a state; besides, asked for its locomotion group, it describes the tree to
// movement code as two flat tables, one record per motion source and one per blender, so that the
// movement can predict how far and fast each motion carries the character without playing it.
// Another group's question goes on down to the inner nodes.
#pragma once

#include "animation/graph/state_node.h"
#include "animation/graph/root_blend.h"

struct loco_motion_record {
    uint64_t reserved = 0;
    float duration = 0.0f;
    float mark_a = 0.0f, mark_b = 0.0f;
    pose_triple root;
    path_point_set points;
    // The source the record describes (to find it again).
    anim_node* source = nullptr;
};

struct loco_blend_record {
    uint64_t reserved = 0;
    uint16_t param = 0xFFFF;
    u_vector<loco_motion_record*> motions;
    u_vector<loco_blend_record*> children;
    u_vector<float> keys;
    anim_node* blender = nullptr;
};

// The tables a locomotion query fills; the records stay where they are for the query's life.
struct loco_tables {
    u_vector<loco_motion_record> motions;
    u_vector<loco_blend_record> blends;
    int32_t link_index = -1;
};

class locomotion_state_node final : public state_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void save_config_version(archive_stream& ar, uint16_t version) const override;
    void enum_input_pins(anim_pin_visitor& v) override;
    void release_links() override;
    void copy_from(const locomotion_state_node& o);

    // motions and blends: loco_tables' two vectors.
    bool collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions, void* blends,
                            int32_t& link_index) override;

    anim_node* loco_link() const { return loco_; }
    const str_shared& loco_group() const { return group_; }
    bool set_loco(anim_node* link, const str_shared& group);

  private:
    anim_node* loco_ = nullptr;
    str_shared group_;
};
