// human_group: the group the human brains of one squad share. On top of the plain group it keeps
// the group threat (where the squad searches) and hands out the search roles at each update: a
// member with a threat is sent to a cover near it as the leading searcher, and up to two members
// near the leader follow it in formation (human_group_rules holds the roles and their rules).
// Threads: its update is the group's task, as the plain group's is.
#pragma once

#include "ai/groups/ai_group.h"

class human_brain_unit;

class human_group final : public ai_group {
  public:
    using ai_group::ai_group;
    human_group* as_human_group() override { return this; }
    // The search coordination after the timed updates, then the members' lines of fire.
    void pack_update() override;
    // The plain group's state, then the group threat: "_threat_valid" and, while valid,
    // "_threat_pos". An invalid threat loads no position and keeps none.
    bool load_state(archive_stream& ar, uint16_t flags) override;
    void save_state(archive_stream& ar) override;

    // The member entry's human brain (null for any other member).
    static human_brain_unit* human_of(const group_member_entry& e);
    // Roles withdrawn from members whose search has gone: true while one is still busy with one.
    bool members_busy(uint32_t now);
    // A leading searcher present, or one just made: true.
    bool assign_leader(uint32_t now);
    void assign_supporters(uint32_t now);
    // The member may be given a role now.
    static bool eligible(human_brain_unit& b, uint32_t now);
    // Each member fighting in the open with a live enemy learns whether a mate fighting in the
    // open too stands on its blocked side (the brain's "precond_cc_blocked"): the open fight then
    // keeps its moves off that side.
    void check_lines_of_fire();
    // Which members went into cover combat (bit i: member entry i), and whether the last change
    // left the mask as it was (human_group_rules::set_combat_bit).
    uint32_t combat_mask = 0;
    uint8_t combat_unchanged = 0;
};
