// brain_group: a brain's place in its squad. The brain names its group in its configuration; the
// first brain of a name makes the group and enters it in the registry, later ones join it. The
// member the group sees is an adapter over the brain's NPC, and the brain's map object answers the
// AI map's queries through the group's sets, so an obstacle item a script closes for the squad
// closes the passage for its members' queries alone.
#pragma once

#include <cstdint>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class ai_groups;

// The group's view of one brain's NPC.
class brain_group_member final : public ai_group_member {
  public:
    explicit brain_group_member(const ai_npc* npc = nullptr) : npc_(npc) {}
    void set_npc(const ai_npc* npc) { npc_ = npc; }
    void set_brain(base_brain_unit* b) { brain_ = b; }
    base_brain_unit* member_brain() const override { return brain_; }
    const ai_npc* npc() const { return npc_; }

    bool member_alive() const override { return npc_ && npc_->ai_npc_alive(); }
    vec3f member_position() const override {
        return npc_ ? npc_->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    }
    vec3f member_facing() const override { return npc_ ? npc_->ai_facing() : vec3f{0.0f, 0.0f, 1.0f}; }
    ai_map_object* member_map() const override { return npc_ ? npc_->ai_map() : nullptr; }
    bool member_agent_radius(float& r) const override { return npc_ && npc_->ai_agent_radius(r); }
    weak_ref member_entity() const override { return npc_ ? npc_->ai_self() : weak_ref(); }
    void on_group_changed() override { ++changes; }

    uint32_t changes = 0;

  private:
    const ai_npc* npc_;
    base_brain_unit* brain_ = nullptr;
};

// A brain's membership: its group's name, the counted group and the member the group lists.
class brain_group {
  public:
    brain_group() = default;
    ~brain_group() { leave_group(); }
    brain_group(const brain_group&) = delete;
    brain_group& operator=(const brain_group&) = delete;

    void attach(const ai_npc* npc) { member_.set_npc(npc); }
    // Finds the group of the name in the registry or makes it (entered there); a full group gives
    // the reference without an entry. False without a name or a world.
    bool join_group(const str_shared& name, ai_groups& registry);
    void leave_group();
    // Renaming outside a group joins nothing; inside it leaves and joins the group of the new name.
    void set_group_name(const str_shared& name, ai_groups& registry);
    ai_group* group() const { return group_.get(); }
    const str_shared& group_name() const { return name_; }
    bool listed() const { return group_ && group_->members && group_->members->index_of(&member_) >= 0; }
    brain_group_member& member() { return member_; }
    const brain_group_member& member() const { return member_; }
    // Friends share a group whose members are not set against each other.
    bool is_brain_friend(const brain_group& other) const {
        return group_ && group_.get() == other.group_.get() && group_->members_hostile == 0;
    }

  private:
    ref_ptr<ai_group> group_;
    str_shared name_;
    brain_group_member member_;
};

// A brain's map object: its reachability follows the group's obstacle and cover-group sets while
// its owner lives. It reads the brain through its owner's brain slot, so a brain replaced or gone
// is never read.
class brain_map_object : public ai_map_object {
  public:
    ai_brain_unit* const* brain_slot = nullptr;
    const ai_group* group() const {
        const ai_brain_unit* b = brain_slot ? *brain_slot : nullptr;
        return b && b->membership() ? b->membership()->group() : nullptr;
    }
    // The group's sets count for a living owner only: a dead NPC's reachability ignores them.
    const ai_group* living_group() const {
        const ai_brain_unit* b = brain_slot ? *brain_slot : nullptr;
        return b && b->owner() && b->owner()->ai_npc_alive() ? group() : nullptr;
    }
    const uint32_t* group_obstacle_set() const override {
        const ai_group* g = living_group();
        return g ? g->applied_obstacle_polygons : ai_map_object::group_obstacle_set();
    }
    const uint32_t* group_allow_set() const override {
        const ai_group* g = living_group();
        return g ? g->allow_group_set : nullptr;
    }
    const uint32_t* group_forbid_set() const override {
        const ai_group* g = living_group();
        return g ? g->forbid_group_set : nullptr;
    }
    // Regions and projections run in the squad's collision contexts; a brain in no squad has
    // none, so it cannot stand on the map until it joins one.
    plat::pathkit::context* region_context() const override {
        const ai_group* g = group();
        return g && graph() ? g->context3(*graph()) : nullptr;
    }
    plat::pathkit::context* projection_context() const override {
        const ai_group* g = group();
        if (!g || !graph()) return nullptr;
        plat::pathkit::context* twin = g->twin(4);
        return twin ? twin : graph()->context(4);
    }
};
