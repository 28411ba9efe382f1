// The nosalis's brain: a pack monster whose hits open a crit window (a jump crit while its jump's
// window is open), whose melee swings alternate between two motions, whose overpower motion
// follows the kind of the blow, and whose combat task turns the crits and a hold-aloof that was
// pushed back onto the AI map into scripts of their own.
#pragma once

#include <cstdint>

#include "ai/groups/ai_group.h"
#include "ai/monsters/monster_brains.h"
#include "ai/tasks/human/overpower_task.h"
#include "ai/tasks/monster_combat_task.h"

class nosalis_brain_unit;

// A pack of nosalises: only their own brains treat a group of this kind as a pack of theirs.
class nosalis_group : public ai_group {
  public:
    using ai_group::ai_group;
    nosalis_group* as_nosalis_group() override { return this; }
};

// The combat task: the monster's choice, with the crits first and the nosalis's answers to a
// failed wander or hold-aloof.
class nosalis_task : public monster_combat_task {
  public:
    uint8_t default_script_id() override { return choose_nosalis_script(); }
    uint8_t choose_nosalis_script();
    uint8_t fail_script_id() const override;
    // The failed script's follower by the draw in [0, 1]; own is the monster task's answer.
    static uint8_t fail_choice(uint8_t failed, float draw, uint8_t own);
    // A hold-aloof that starts in danger tells the pack.
    void after_script_change(const ai_script* next) override;

  private:
    nosalis_brain_unit* nosalis() const;
};

// The overpower task the brain carries: it takes the crits and the overpowering blows, plays the
// overpower motion of the stage the blow reached, and a jump crit waits at stage 255 until the body
// stands idle again.
class nosalis_overpower_task : public overpower_task {
  public:
    static constexpr uint8_t jump_crit_stage = 255;
    void bind(nosalis_brain_unit* b) { unit = b; }
    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    nosalis_brain_unit* unit = nullptr;

  private:
    bool body_idle() const;
    bool play_stage_motion(bool force);
};

class nosalis_brain_unit : public monster_brain_unit {
  public:
    nosalis_brain_unit();
    static nosalis_brain_unit* of(base_brain_unit* b);

    void attach(ai_npc* npc) override;
    // The jump's window, then the overpower task's stages; the body's movement events go to it too.
    void on_anim_event(const char* name) override;
    void on_movement_event(const str_shared& name) override;
    ai_group* create_group(const str_shared& name, const ai_group_world* world) override {
        return new nosalis_group(name, world);
    }
    // The brain's group when it is a nosalis pack.
    nosalis_group* pack() const;

    // After the monster's reaction a hit from someone opens the crit window, unless overpowered.
    bool on_brain_hit(const hit_info& h) override;
    // After the think step a crit window that ran out closes and interrupts the idle.
    void heavy_update(uint32_t elapsed) override;
    // The crit conditions outlive a change of script.
    void carry_more_conditions(const uint32_t* current, uint32_t* next) override;
    // The motion the body is asked for: the jump's flinch while the jump window is open, the
    // melee swing's variant.
    str_shared translate_anim_state(const str_shared& name) override;
    // The overpower motion of the blow's kind (1 short, 2 medium, 3 long).
    const char* overpower_motion(uint8_t kind) const;
    // Chosen as attacker unless a pack of its own of two or more waits for its crit to pass.
    bool attacker_candidate_gate() const override;
    // It turns freely while standing; moving, at six radians a second like any NPC.
    float turn_rate_at(float speed) const override {
        return speed >= 0.01f ? ai_brain_unit::turn_rate_at(speed) : 6.2831855f;
    }
    // Pushed back onto the AI map: the extended hold-aloof follows 300 to 999 ms later.
    void on_clamped_to_map(uint32_t r15);
    // A hold-aloof told to the pack: with a pack and an enemy the report goes out; the crit's
    // start is cleared either way.
    bool group_report(uint8_t role, const char* name);

    bool in_crit() const { return crit_end != 0; }
    // A window's start or end of 0 means none: one that starts or ends at the clock's start is
    // stamped 1, so it still holds the member back and still ends.
    static uint32_t window_stamp(uint32_t now) { return now ? now : 1u; }
    bool jump_window_open() const;
    // The melee variant at now for the stamp (its lowest bit the variant last used): within the
    // stamp's window the same one; past it the other, with the stamp moved 300 ms on.
    static bool melee_variant(uint32_t now, uint32_t& stamp);

    nosalis_overpower_task overpower;
    uint32_t crit_end = 0, melee_stamp = 0, hold_aloof_ex_due = 0;
    // How many reports the pack was sent, for the owner's logs and the tests.
    uint32_t reports = 0;

  private:
    uint32_t clock() const;
};
