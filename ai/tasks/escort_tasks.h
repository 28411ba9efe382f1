// lead_task and follow_task: the scripted tasks that guide another character to a goal (lead) or
// keep near one (follow). A script's lead or follow action starts them with the character it names
// and itself as the block to report to; until the brain can walk their parts, their scripts wait
// at their first part.
//
// Saved with the brain: the script state and the character led or followed. The block is the level
// script's and not part of the brain's save, so a loaded lead or follow reports to nobody.
//
// Threads: the game thread inside the brain's think step, like every task.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/refs/weak_link.h"

class lead_task final : public scripted_task {
  public:
    // Starts leading the target for the block; false (nothing changes) when the target is gone.
    bool start(const weak_ref& target, const void* by);
    // Forgets the target; a block other than the one served leaves a live lead as it is.
    void reset(const void* by);
    using scripted_task::reset;
    bool leading() const { return follower.is_alive(); }

    bool can_activate(bool restricted, bool dead) override { return !dead && !restricted && leading(); }
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    uint8_t default_script_id() override;
    const char* name() const override { return "lead"; }

    weak_ref follower;
    const void* block = nullptr;
    uint32_t starts = 0;
};

class follow_task final : public scripted_task {
  public:
    // Starts following the leader for the block; false when the leader is gone. A start does not
    // ask which block the task served before.
    bool start(const weak_ref& target, const void* by);
    // Forgets the leader and the block.
    void release();
    bool following() const { return leader.is_alive(); }

    bool can_activate(bool restricted, bool dead) override { return !dead && !restricted && following(); }
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    uint8_t default_script_id() override;
    const char* name() const override { return "follow"; }

    weak_ref leader;
    const void* block = nullptr;
    uint32_t starts = 0;
};
