// The animation and effect actions: one-shot animations and motions (one of them walking to an
// object first), particle effects on entities and on the head-up display, particle tints,
// skeleton smoothing, particle modifiers, colour animations and the level's colour cube.
//
// The blocks hold, load, save and clone their members here; what they start on an entity belongs
// to the entity's side. Game thread only.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/u_vs_core/vs_script_target.h"

// What an animation block asks of its entity: the motion, the bone part it plays on, and one
// packed word of blend, speed, looping and flags. Blend and speed are steps of their range so the
// request stays one word wide.
struct anim_request {
    static constexpr uint32_t blend_steps = 127;     // 7 bits over 0..10
    static constexpr uint32_t speed_steps = 1048575; // 20 bits over 0..500
    static constexpr float max_blend = 10.0f;
    static constexpr float max_speed = 500.0f;
    // Bits of the second word.
    static constexpr uint32_t looped_shift = 16;
    static constexpr uint32_t overlay_bit = 1u << 19;
    static constexpr uint32_t inverted_bit = 1u << 20;
    static constexpr uint32_t speed_replace_bit = 1u << 21;

    anim_request();

    float blend() const { return float(double(packed[0] & blend_steps) * max_blend / blend_steps); }
    float speed() const { return float(double((packed[0] >> 7) & speed_steps) * max_speed / speed_steps); }
    uint32_t blend_bits() const { return packed[0] & blend_steps; }
    uint32_t speed_bits() const { return (packed[0] >> 7) & speed_steps; }
    uint8_t force_looped() const { return uint8_t((packed[1] >> looped_shift) & 3u); }
    // The nearest step of a value clamped to 0..top; a value that is no number packs as 0.
    static uint32_t step_of(float v, float top, uint32_t steps);
    void set_blend(float v);
    void set_speed(float v);
    void set_force_looped(uint8_t v);
    void copy_from(const anim_request& o) { *this = o; }
    // "animation", "bone_part", "blend", "speed", "force_looped", "flags", by the direction.
    void io_props(archive_stream& ar);

    str_shared animation;
    str_shared bone_part;
    uint32_t packed[2] = {0, 0};
};

// The base of the animation blocks: one request, played on every target within the activating
// call.
class anim_action_base : public action, public vs_motion_block {
  public:
    anim_action_base() : action(true) {}
    ~anim_action_base() override;
    void queue_activate() override { on_activate(); }
    void block_motion(vs_block_motion& out) const override;
    const vs_container* motion_script() const override { return owner_container(); }
    // Each target plays the motion (an empty "animation" none, with a development line); the
    // first end reported ends the block, which never ends with "finish" unlinked.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The container's stop: the targets forget the block's end callback.
    void stop() override { unlink(); }
    void unlink();
    // The call the targets report the end with: empty while "finish" has no links.
    delegate end_delegate();
    void copy_from(const anim_action_base& o);

    anim_request request;
};

// "actions/play animation", also made as "actions/play motion": plays where the entity stands.
class action_play_animation : public anim_action_base {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_animation& o) { anim_action_base::copy_from(o); }
    void get_motion_target(motion_target& out) override;
    bool get_move_fail_signal(delegate& out, bool& flag) override;
    bool sticks_to_ai_map() const override { return false; }

  protected:
    void io_props(archive_stream& ar);
};

// Where "actions/play motion ex" walks to: the object through "object", a locator on it, an
// offset, and flags (bit 3: "mov_fail" is offered; bit 4: the flag handed with it).
struct move_target_component {
    static constexpr uint8_t fail_signal_bit = 0x08;
    static constexpr uint8_t fail_flag_bit = 0x10;
    pin_output object;
    pin_output mov_fail;
    float p2p_offset = 0.0f;
    str_shared object_attp_id;
    uint16_t reserved = 0;
    uint8_t flags0 = fail_flag_bit;
};

class action_play_motion_ex final : public action_play_animation {
  public:
    ~action_play_motion_ex() override;
    // "object", "target", "finish", "mov_fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_motion_ex& o);
    void get_motion_target(motion_target& out) override;
    bool get_move_fail_signal(delegate& out, bool& flag) override;
    bool sticks_to_ai_map() const override { return stick_to_ai_map; }

    move_target_component move;
    bool stick_to_ai_map = false;

  private:
    void io_own(archive_stream& ar);
};

// "actions/play particles": "particles_flags" keeps 4 bits (bit 3 set when made).
// Each activation starts the effect on every target and ends at once; a deactivation stops it on
// every target (the stop option in bit 3) and ends again.
class action_play_particles : public action {
  public:
    action_play_particles() : action(true) {}
    NPC_ACTION_DECLS(action_play_particles);
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // The record the entities take: the name and the four flag bits as they are stored.
    particles_request request() const;
    str_shared particles;
    uint8_t particles_flags = 0x8;
};

class action_particles_color final : public action {
  public:
    action_particles_color() : action(true) {}
    NPC_ACTION_DECLS(action_particles_color) { f.prop("color", color, io_colour_vec); }
    // Tints every target's particles and ends; a deactivation only ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    vec4f color{1.0f, 1.0f, 1.0f, 1.0f};
};

class action_skeleton_smooth final : public action {
  public:
    action_skeleton_smooth() : action(true) {}
    NPC_ACTION_DECLS(action_skeleton_smooth) { f.prop("smooth", smooth); }
    uint8_t smooth = 0;
};

// Answers the entity a modifier plays at.
class position_source {
  public:
    virtual weak_ref source_entity() = 0;

  protected:
    ~position_source() = default;
};

class action_play_modifier final : public action, public position_source {
  public:
    action_play_modifier() : action(true) {}
    ~action_play_modifier() override;
    // "target", "finish", "position".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_play_modifier);
    // The first live entity through "position"; empty when none.
    weak_ref source_entity() override;
    // The modifier starts (stops) on every target, at the "position" entity when one is linked, and
    // the block ends after each.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    str_shared modifier;
    str_shared attp;
    pin_output position;
};

// The colour animation is held by its interned name, which the renderer's list resolves at each
// activation. A looped one (or none) ends the block at once; one played once is stopped, and the
// block ended, a little before the animation's own end.
class action_play_coloranim final : public action {
  public:
    // How long before the animation's end the stop comes (one frame at 30 frames a second).
    static constexpr uint32_t stop_lead_ms = 34;
    action_play_coloranim() : action(true) {}
    // A block that goes withdraws its queued stop; by then the blocks "target" leads to may be gone.
    ~action_play_coloranim() override;
    // The container's stop: the queued stop goes and every target stops what the block plays.
    void stop() override { unlink(); }
    NPC_ACTION_DECLS(action_play_coloranim);
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void unlink();
    // The animation the last activation found (null for none).
    const color_anim* animation() const { return anim_; }
    str_shared coloranim;
    int32_t looped = 1;

  private:
    void forget_target(const weak_ref& entity);
    const color_anim* anim_ = nullptr;
};

class action_play_hud_particles final : public action {
  public:
    static constexpr uint32_t type_mask = 0xFF;
    static constexpr uint32_t constrained_bit = 1u << 8;
    static constexpr uint32_t ignore_parent_rotation_bit = 1u << 9;
    static constexpr uint32_t deferred_stop_bit = 1u << 10;
    action_play_hud_particles() : action(true) {}
    ~action_play_hud_particles() override;
    // Per target, or once without "target" links (the finish flag then kept): the effect starts
    // aiming at the first of "direction", and the block ends. Deactivation stops the effect's
    // entries the same way.
    void on_activate() override;
    void on_deactivate() override;
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    // "target", "finish", "direction".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    NPC_ACTION_DECLS(action_play_hud_particles);
    uint8_t hud_particles_type() const { return uint8_t(bits & type_mask); }
    pin_output direction;
    str_shared particles;
    uint32_t bits = constrained_bit | deferred_stop_bit;
};

// The HUD blocks with one "activate" input of their own and no outputs.
class hud_particles_block : public vs_block {
  public:
    hud_particles_block();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    virtual void on_activate() = 0;
    void copy_from(const hud_particles_block& o) { set_class_id(o.class_id()); }
    delegate activate_input;
};

class action_stop_hud_particles final : public hud_particles_block {
  public:
    NPC_ACTION_DECLS(action_stop_hud_particles);
    // The HUD's effects of the type stop (255 all, 254 the controlled kinds).
    void on_activate() override;
    uint8_t hud_particles_type = 254;
    bool deferred_stop = false;
};

class action_wipe_hud_particles final : public hud_particles_block {
  public:
    void copy_from(const action_wipe_hud_particles& o) { hud_particles_block::copy_from(o); }
    void on_activate() override;
};

class alignas(16) action_play_particles_ex final : public action_play_particles {
  public:
    action_play_particles_ex() : offset(matrix_43T::identity()) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_play_particles_ex& o);
    template <class F> void fields(F& f);
    // The value keys carry this flag when the other of the pair is the one in use.
    static constexpr uint64_t unused_key = 0x10000;
    // The effect at "locator" of each target that has effects of its own, moved by the offset, and
    // the block ends; with "force_y" the offset becomes a lift from the locator's world height to
    // "force_y_val" first. Other targets are skipped. A deactivation stops it and ends.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;

    str_shared locator;
    matrix_43T offset;
    bool force_y = false;
    float force_y_val = 0.0f;
};

// "actions/play color cube": made with the level's colour cube as its default, "default" without
// a level. It lists no outputs.
class action_play_color_cube final : public action {
  public:
    action_play_color_cube();
    void enumerate_outputs(pin_visitor, void*) override {}
    NPC_ACTION_DECLS(action_play_color_cube);
    // No target is used: the level's grading blends to the cube ("reset": back to the level's own
    // cube at once); a deactivation returns to the level's cube at once. The block never ends.
    void on_activate() override;
    void on_deactivate() override;
    str_shared color_cube;
    uint32_t blend_time = 0;
    bool reset = false;
};
