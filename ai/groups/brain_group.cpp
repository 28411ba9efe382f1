/*
 * Moves a brain between squads: joining leaves the old group first, then finds or makes the named
 * one, while leaving empties the brain's reference and asks the group to drop the member.
 */
#include "ai/groups/brain_group.h"

#include "ai/groups/ai_groups.h"

bool brain_group::join_group(const str_shared& name, ai_groups& registry) {
    leave_group();
    // Kept even when the join fails below.
    name_ = name;
    if (!name.c_str() || name.empty() || !registry.world()) return false;
    group_ = registry.find(name);
    if (!group_) {
        base_brain_unit* b = member_.member_brain();
        group_ = ref_ptr<ai_group>(b ? b->create_group(name, registry.world())
                                     : new ai_group(name, registry.world()));
        ai_map_object* m = member_.member_map();
        group_->start(m ? m->graph() : nullptr);
        registry.add(group_.get());
    }
    // Members that left meanwhile go before the newcomer is listed and the rest are told.
    group_->process_pending_removals();
    group_->add_member(&member_);
    if (group_->members) group_->members->notify_all();
    return true;
}

void brain_group::leave_group() {
    if (!group_) return;
    // The local reference keeps the group alive through remove_member, with group_ already empty.
    ref_ptr<ai_group> g = static_cast<ref_ptr<ai_group>&&>(group_);
    group_ = ref_ptr<ai_group>();
    g->remove_member(&member_);
}

void brain_group::set_group_name(const str_shared& name, ai_groups& registry) {
    // Read first, because leave_group empties group_.
    const bool inside = static_cast<bool>(group_);
    name_ = name;
    if (!inside) return;
    leave_group();
    join_group(name, registry);
}
