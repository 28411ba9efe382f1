// The NPC actions that set how a character behaves: obstacles, cover groups, dispersion, feelings,
// groups, vision and hearing parameters, animation sequences, voices and sound schemes, inverse
// kinematics, falls, movement checks, hiding in a cover, locking its script, flinches, the level
// mental state and the gas-mask voice.
//
// The blocks hold, load, save and clone their members here; what they do to a character belongs to
// the character's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/npc/npc_orders.h"

class action_npc_obstacle final : public action {
  public:
    action_npc_obstacle() : action(true) {}
    ~action_npc_obstacle() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_npc_obstacle);
    // The obstacle item closed ("add_obstacle") or opened for each character's group, and on
    // deactivation the opposite: ended when switched, "fail" when the group had no one to switch it
    // for; nothing for a name the AI map lacks.
    void activate_target(const weak_ref& entity) override { apply(entity, add_obstacle); }
    void deactivate_target(const weak_ref& entity) override { apply(entity, !add_obstacle); }
    void apply(const weak_ref& entity, bool add);

    pin_output fail;
    str_shared obstacle;
    bool add_obstacle = true;
    bool check_objects = false;
};

// "allow" and "forbid": on 1, off 0, ignore 2.
class action_npc_cover_group final : public action {
  public:
    enum : uint8_t { off = 0, on = 1, ignore = 2 };
    action_npc_cover_group() : action(true) {}
    NPC_ACTION_DECLS(action_npc_cover_group);
    // Each brain's group takes the two codes; deactivating gives it their opposites (on and off
    // swap, ignore stays). The block never ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    static uint8_t opposite(uint8_t code) {
        return code == on ? uint8_t(off) : code == off ? uint8_t(on) : code;
    }

    str_shared cover_group;
    uint8_t allow = ignore;
    uint8_t forbid = ignore;
};

// While active each character's weapon dispersion is multiplied by the amount (one of magnitude
// below 1e-7 leaves the character's own); the block never ends.
class action_npc_dispersion final : public action {
  public:
    action_npc_dispersion() : action(true) {}
    NPC_ACTION_DECLS(action_npc_dispersion);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float amount = 0.0f;
};

// Bits 0 and 1 of "flags".
class action_npc_feelings final : public action {
  public:
    action_npc_feelings() : action(false) {}
    NPC_ACTION_DECLS(action_npc_feelings);
    // The brain's sight takes bit 0, its hearing bit 1; the block ends.
    void activate_target(const weak_ref& entity) override;
    bool feelings[2] = {true, true};
};

class action_npc_group final : public action {
  public:
    action_npc_group() : action(false) {}
    NPC_ACTION_DECLS(action_npc_group);
    str_shared group_id;
};

// "target_mental_state": free 0, alert 1, danger 2, invalid 255.
class action_vision_params final : public action {
  public:
    action_vision_params() : action(false) {}
    NPC_ACTION_DECLS(action_vision_params);
    // The brain's sight takes the range for the state's set; the block ends.
    void activate_target(const weak_ref& entity) override;
    uint8_t target_mental_state = 255;
    float vision_range = 50.0f;
};

class action_sound_params final : public action {
  public:
    action_sound_params() : action(false) {}
    NPC_ACTION_DECLS(action_sound_params);
    // The brain's hearing takes the thresholds for the state's set; the block ends.
    void activate_target(const weak_ref& entity) override;
    uint8_t target_mental_state = 255;
    float disturb_threshold = -1.0f;
    float light_alert_threshold = -1.0f;
    float alert_threshold = -1.0f;
    float danger_threshold = -1.0f;
};

// One animation of a sequence. Its two pins are listed by no one: copied and reset only.
struct play_seq_record {
    pin_output pins[2];
    float p2p_offset = 0.0f;
    str_shared object_attp_id;
    uint16_t blend_speed = 0; // the stored percentage onto 0..65535
    uint8_t flags = 0;        // six bits
    str_shared animation;

    play_seq_record() = default;
    play_seq_record(const play_seq_record&) = delete;
    play_seq_record& operator=(const play_seq_record&) = delete;
    ~play_seq_record() { reset(); }
    void copy_from(const play_seq_record& o);
    void reset();
    // "dbg_object_model" (dropped), "object_attp_id", "flags0", "p2p_offset", "animation",
    // "blend_speed".
    void io_record(archive_stream& ar);
    // A percentage onto 0..65535, rounded; NaN and values below 0 give 0, above 100 the top.
    static uint16_t blend_speed_of(float percent);
};

// The records of a sequence, in storage of their own; empty holds no storage.
class play_seq_records {
  public:
    play_seq_records() = default;
    play_seq_records(const play_seq_records&) = delete;
    play_seq_records& operator=(const play_seq_records&) = delete;
    ~play_seq_records() { clear(); }
    uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    play_seq_record& operator[](uint32_t i) { return data_[i]; }
    const play_seq_record& operator[](uint32_t i) const { return data_[i]; }
    bool allocated() const { return data_ != nullptr; }
    // n records as constructed; false (unchanged) when the storage cannot be had.
    bool reset_to(uint32_t n);
    void copy_from(const play_seq_records& o);
    void swap(play_seq_records& o);
    void clear();

  private:
    play_seq_record* data_ = nullptr;
    uint32_t size_ = 0;
};

class action_npc_play_seq final : public action {
  public:
    static constexpr uint32_t max_anims = 0xFFFF;
    action_npc_play_seq() : action(false) {}
    ~action_npc_play_seq() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_npc_play_seq& o);
    template <class F> void fields(F& f) {
        f.value(bone_part);
        f.value(anims);
    }
    // The block lets go of its sequence.
    void on_release() { anims.clear(); }

    str_shared bone_part;
    play_seq_records anims;

  private:
    void read_anims(archive_stream& ar);
    void write_anims(archive_stream& ar);
};

class action_voice final : public action {
  public:
    action_voice() : action(false) {}
    NPC_ACTION_DECLS(action_voice);
    uint32_t voice_id = 0;
};

class action_sound_scheme final : public action {
  public:
    action_sound_scheme() : action(false) {}
    NPC_ACTION_DECLS(action_sound_scheme);
    // A live NPC's sound scheme player takes the set (an unknown set is logged by the NPC and
    // changes nothing); the block ends.
    void activate_target(const weak_ref& entity) override;
    str_shared sound_scheme;
};

// Each character's feet follow the ground while active (inverse kinematics updated), not after
// the deactivation; a character served ends the block (once an activation).
class action_update_ik final : public action {
  public:
    action_update_ik() : action(true) {}
    void copy_from(const action_update_ik& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};
// Each human brain wounded while the block is active; activation and deactivation both end it.
// Characters without a human brain are skipped.
class action_npc_wounded final : public action {
  public:
    action_npc_wounded() : action(true) {}
    void copy_from(const action_npc_wounded& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};
// The block's script holds each target locked while the block is active: only the script's
// orders count. A character another script holds stays with it; the block lets go of the locks
// it took when deactivated, stopped or destroyed.
class action_npc_lock_vs final : public action {
  public:
    action_npc_lock_vs() : action(true) {}
    ~action_npc_lock_vs() override { release_all(); }
    void copy_from(const action_npc_lock_vs& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void stop() override { release_all(); }

  private:
    void release_all();
    npc_orders::served_list held;
};
// Each target's brain drops the flinch its last hit still calls for; the block does not end.
class action_npc_flinch_clear final : public action {
  public:
    action_npc_flinch_clear() : action(false) {}
    void copy_from(const action_npc_flinch_clear& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
};
// Each human speaks through its gas mask while the block is active; activation and deactivation
// both end it, other characters are skipped.
class action_npc_gasmask_voice final : public action {
  public:
    action_npc_gasmask_voice() : action(true) {}
    void copy_from(const action_npc_gasmask_voice& o) { base_action::copy_from(o); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
};

class action_fall final : public action {
  public:
    action_fall() : action(true) {}
    // A live or dying character falls by the block's motions (see vs_fall); a served character
    // ends the block, anything else is skipped.
    void activate_target(const weak_ref& entity) override;
    NPC_ACTION_DECLS(action_fall);
    str_shared animation_l;
    str_shared animation_r;
    bool is_delta = false;
};

// While active each human's dispersion follows the block's rule, starting at its maximum; the
// block never ends.
class action_npc_dispersion_props final : public action {
  public:
    action_npc_dispersion_props() : action(true) {}
    NPC_ACTION_DECLS(action_npc_dispersion_props);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float min_shoot_dispersion_coef = 0.001f;
    float max_shoot_dispersion_coef = 0.001f;
    uint32_t dispersion_increase_time = 1;
    uint32_t dispersion_decrease_time = 1;
};

class action_npc_check_movement final : public action {
  public:
    action_npc_check_movement() : action(false) {}
    ~action_npc_check_movement() override { failed.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_npc_check_movement);
    // The point "dist" ahead of the character, its facing turned by "angle" about the vertical:
    // ended when the character can walk there, "failed" when not.
    void activate_target(const weak_ref& entity) override;
    // Where that point lies for a character of that pose.
    static vec3f test_point(const matrix& pose, float dist, float angle);
    float dist = 2.0f;
    float angle = 0.0f;
    bool check_npc = false;
    pin_output failed;
};

// Each living character whose brain remembers a live enemy is given a cover to hide in from it:
// the first cover a cover block at "cover" names, else the one its chooser finds against the enemy
// 30 to 50 m off. "finished" once given; "failed" when the brain has one already or none is found;
// "reached" once the character is in it, from the brains that tell.
class action_npc_set_hide_cover final : public action {
  public:
    action_npc_set_hide_cover() : action(false) {}
    ~action_npc_set_hide_cover() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_npc_set_hide_cover& o);
    void activate_target(const weak_ref& entity) override;
    void stop() override { served.withdraw_all(this, sizeof(*this)); }
    template <class F> void fields(F& f) {
        f.pin(cover);
        f.pin(failed);
        f.pin(reached);
    }
    pin_output cover;
    pin_output failed;
    pin_output reached;

  private:
    npc_orders::served_list served;
};

class action_npc_remove_from_lvl_mental final : public action {
  public:
    action_npc_remove_from_lvl_mental() : action(true) {}
    ~action_npc_remove_from_lvl_mental() override { finish_detach.reset(); }
    // Activation takes each NPC (never the player) out of the level's mental pool and ends the
    // block; deactivation puts each NPC with a brain back and fires "finish detach".
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_npc_remove_from_lvl_mental& o);
    template <class F> void fields(F& f) { f.pin(finish_detach); }
    pin_output finish_detach;
};
