// Script blocks that change what the player shows and how it is held: the hands and held subjects
// shown or hidden, flames, the HUD, the screen effects, the lean, the long idle, a saved position,
// animated movement, moving platforms, friend mode, restrictor obstacles, depth of field, the
// crosshair, purged ammunition, HUD animations, camera effects, map texts and a human's named
// property (the pad's vibration block lives in action_pieces).
//
// The blocks hold, load, save and clone their members here. Friend mode, flames, the screen
// effects, the long idle and the ammunition purge reach the player through vs_player_target, the
// saved position through the player's script target, the human's property through the player
// records, the camera effect, the depth of field, the crosshair and the HUD animation through
// vs_player_target; the other blocks keep their members for the player's side, which does not act
// on them yet. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/entity_state_actions.h"
#include "vs/blocks/actions/npc/npc_action_io.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/action_pieces.h"
#include "vs/u_vs_core/vs_player_target.h"

// ---- camera effect and map text --------------------------------------------------------------------

// The camera-effect blocks' common members: the track, its curve values and the point at which the
// effect is strongest.
class action_camera_effect_base : public action {
  public:
    action_camera_effect_base() : action(true) {}
    ~action_camera_effect_base() override { max_value_point.reset(); }
    NPC_ACTION_DECLS(action_camera_effect_base) {
        f.prop("cameraeffect", camera_effect,
               [](str_shared& v) { return io_tagged(archive_string_kind::camera_track, v); });
        f.prop("value", value);
        f.prop("accrue", accrue);
        f.prop("falloff", falloff);
        f.prop("inc_delta", inc_delta);
        f.prop("inc_speed", inc_speed);
        f.prop("dec_delta", dec_delta);
        f.prop("dec_speed", dec_speed);
        f.prop("max_dist", max_dist);
        f.prop("min_fade", min_fade);
        f.prop("flags0", bits,
               [](effect_bits& v) { return io_split_bits8(v.bit0, v.bit1, v.bit2, v.single_instance); });
        f.prop("max_value_point", max_value_point, io_link);
    }

    str_shared camera_effect;
    float value = 1.0f, inc_delta = 1.0f, inc_speed = 1.0f, dec_delta = -1.0f, dec_speed = 1.0f;
    float max_dist = 10.0f, min_fade = 0.0f, accrue = -1.0f, falloff = -1.0f;
    uobject_link max_value_point;
    struct effect_bits {
        bool bit0 = false, bit1 = false, bit2 = false, single_instance = true;
    } bits;
};

// "actions/play camera-effect": the level player's camera plays "cameraeffect" at "value" for
// the player targets, "start" firing after each, and "finish" once the track is over;
// deactivation fades it out over "falloff". "+" raises the effect's level by "inc_delta" over
// "inc_speed" (weight per second), "-" moves it by "dec_delta" (a negative step) over
// "dec_speed", within 0 and "value". Activation and deactivation act at once.
class action_play_camera_effect final : public action_camera_effect_base {
  public:
    action_play_camera_effect();
    ~action_play_camera_effect() override;
    void copy_from(const action_play_camera_effect& o);
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void queue_activate() override { on_activate(); }
    void queue_deactivate() override { on_deactivate(); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    void on_inc();
    void on_dec();
    // What the player's camera is asked to play.
    vs_camera_effect effect();

    delegate inc_input, dec_input, end_input;
    pin_output start, max_value_pin;
    // The level the inputs move; 0 until activated.
    float level = 0.0f;
};

// "actions/map_text": the map's note by "key", of "type" and "order".
class action_map_text final : public action {
  public:
    action_map_text() : action(true) {}
    // The level player's map gains the text and the block ends; without a player or a map
    // nothing happens. Deactivation removes the key's texts and does not end the block.
    void on_activate() override;
    void on_deactivate() override;
    NPC_ACTION_DECLS(action_map_text) {
        f.prop("key", key, [](choose_value& v) { return io_choice_text(v.text); });
        f.prop("type", type);
        f.prop("order", order);
        f.prop("notify", notify);
    }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        base_action::enumerate_outputs(visit, user);
    }
    choose_value key;
    uint8_t type = 1, order = 1;
    bool notify = true;
};

// ---- state ------------------------------------------------------------------------------------------

// The player switches without members of their own: on while active, off again on deactivation.
enum class vs_player_switch : uint8_t { in_flames, visible_hud, effect_switcher, anim_movement, count };

template <vs_player_switch Kind> class action_player_switch final : public base_action {
  public:
    action_player_switch() : base_action(true) {}
    void copy_from(const action_player_switch& o) { base_action::copy_from(o); }
    void on_activate() override;
    void on_deactivate() override;
};
using action_in_flames = action_player_switch<vs_player_switch::in_flames>;
using action_visible_hud = action_player_switch<vs_player_switch::visible_hud>;
// The effect switcher switches the level player's screen effects off, then ends; deactivation
// switches them on again without ending. Flames put the level player's weapon into its flame pose
// and out again, never ending. The visible HUD asks the level player's HUD to show while active,
// never ending.
using action_effect_switcher = action_player_switch<vs_player_switch::effect_switcher>;

// "actions/anim_movement": the animated-movement flag of the first player through "target" (else
// the level's) set on activation and cleared on deactivation; each ends the block.
class action_anim_movement final : public action {
  public:
    void copy_from(const action_anim_movement& o) { base_action::copy_from(o); }
    void on_activate() override;
    void on_deactivate() override;
    void set_flag(bool on);
};

// "actions/player/player lean": each target player offered a lean of "lean" ("all" 4: any side)
// is held in it, which ends the block; deactivation lets it go once no side is offered and ends
// the block again. A player offered nothing (or another side) is left as it is.
class action_player_lean final : public action {
  public:
    NPC_ACTION_DECLS(action_player_lean) { f.prop("lean", lean); }
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    uint8_t lean = 0;
};

// "actions/long idle": a plain block whose "try long" starts the long idle of the weapon in the
// hands of the first live entity through "player" (a player), else of the level's player.
class action_long_idle final : public vs_block {
  public:
    action_long_idle();
    ~action_long_idle() override { player.reset(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_long_idle& o);
    template <class F> void fields(F& f) { f.pin(player); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_try_long();

    delegate try_long_input;
    pin_output player;
};

// "actions/savepos": "savepos" keeps the level player's pose in the block, then "saved";
// "restore" puts the player back there, then "restored" (nothing without a kept pose).
class action_savepos final : public action_savepos_base {
  public:
    action_savepos() : pose(matrix::identity()) {}
    void copy_from(const action_savepos& o);
    void on_savepos() override;
    void on_restore() override;
    // The kept pose into out; false when none was kept.
    bool saved_pose(matrix& out) const;

    matrix pose;
    bool has_pose = false;
};

// "actions/platform_attach" (Attach) and "actions/platform_deattach": the first player through
// "player" (else the level's) onto or off the target platform, once per target. Neither ends.
template <bool Attach> class action_platform final : public action {
  public:
    action_platform() : action(false) {}
    ~action_platform() override { player.reset(); }
    NPC_ACTION_DECLS(action_platform) { f.pin(player); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void activate_target(const weak_ref& platform) override;
    pin_output player;
};
using action_platform_attach = action_platform<true>;
using action_platform_detach = action_platform<false>;

// ---- data, slots, properties ----------------------------------------------------------------------

// "actions/human/property": action_property on the "target" humans: each target's property; the
// step fires "out" when it held for every target, else "out fail".
class action_human_property final : public action_property {
  public:
    ~action_human_property() override { target.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const action_human_property& o);
    void run(op o) override;
    pin_output target;
};

// "actions/player/friend_mode" and "actions/player/friend_mode_target" (which lists "target"):
// friend mode, where the use step rests, on while active for the players among the live targets,
// or for the level's player when "target" reaches none. Neither step ends. The hidden form lists
// no "target", so it acts on the level's player.
template <bool ListsTarget> class action_friend_mode final : public action {
  public:
    void copy_from(const action_friend_mode& o) { base_action::copy_from(o); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_activate() override;
    void on_deactivate() override;
};
using action_friend_mode_level = action_friend_mode<false>;
using action_friend_mode_target = action_friend_mode<true>;

// "actions/player/restrictor_obstacle": the targets' restrictors block walkers while active. Both
// walks go from the last target to the first and stop at the first without a restrictor; neither
// ends the block.
class action_restrictor_obstacle final : public action {
  public:
    void copy_from(const action_restrictor_obstacle& o) { base_action::copy_from(o); }
    void on_activate() override;
    void on_deactivate() override;
};

// "actions/player/play dof": the depth of field on the first entity through "DOF to", "near_off"
// and "far_off" from it, while active: "start" when it plays, "fail" without a focus entity or
// while another plays (that one goes on).
class action_play_dof final : public action {
  public:
    ~action_play_dof() override;
    NPC_ACTION_DECLS(action_play_dof) {
        f.pin(dof_to);
        f.pin(start);
        f.pin(fail);
        f.prop("near_off", near_off);
        f.prop("far_off", far_off);
    }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void activate_target(const weak_ref& entity) override;
    // The playing depth of field stops and the block ends; nothing when none plays.
    void on_deactivate() override;
    pin_output dof_to, start, fail;
    float near_off = 1.5f, far_off = 1.5f;
};

// "actions/player/show crosshair": the target players' scripted crosshair at "dispersion" while
// active.
class action_show_crosshair final : public action {
  public:
    NPC_ACTION_DECLS(action_show_crosshair) { f.prop("dispersion", dispersion); }
    // On with "dispersion", or off at 0; each ends the block.
    void activate_target(const weak_ref& entity) override;
    void deactivate_target(const weak_ref& entity) override;
    float dispersion = 0.015f;
};

// "actions/player/play_hud_anim": the weapon in the level player's hands plays "motion_name"
// ("interrupt": cutting what it plays), and the block ends when the motion does; with no name,
// no weapon or a refusal it never ends.
class action_play_hud_anim final : public action {
  public:
    action_play_hud_anim();
    ~action_play_hud_anim() override;
    void on_activate() override;
    delegate end_input;
    NPC_ACTION_DECLS(action_play_hud_anim) {
        f.prop("interrupt", interrupt);
        f.prop("motion_name", motion_name);
    }
    void enumerate_outputs(pin_visitor visit, void* user) override {
        base_action::enumerate_outputs(visit, user);
    }
    bool interrupt = true;
    str_shared motion_name;
};
