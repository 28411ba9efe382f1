// Script blocks that change what the player shows and how it is held: the hands and held subjects
// shown or hidden, flames, the HUD, the screen effects, the lean, the long idle, a saved position,
// animated movement, moving platforms, friend mode, restrictor obstacles, depth of field, the
// crosshair, purged ammunition, HUD animations, camera effects, map texts and a human's named
// property (the pad's vibration block lives in action_pieces).
//
// The blocks hold, load, save and clone their members here. Friend mode, flames, the screen
// effects, the long idle and the ammunition purge reach the player through vs_player_target, the
// saved position through the player's script target, the human's property through the player
// records; the other blocks keep their members for the player's side, which does not act on them
// yet. Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "vs/blocks/actions/entity_state_actions.h"
#include "vs/blocks/actions/npc_action_io.h"
#include "vs/blocks/actions/player_ui_actions.h"
#include "vs/blocks/action_pieces.h"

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

// "actions/play camera-effect": "+" raises the effect's level by "inc_delta", "-" moves it by
// "dec_delta" (a negative step), within 0 and "value".
class action_play_camera_effect final : public action_camera_effect_base {
  public:
    action_play_camera_effect();
    ~action_play_camera_effect() override;
    void copy_from(const action_play_camera_effect& o);
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_inc();
    void on_dec();

    delegate inc_input, dec_input;
    pin_output start, max_value_pin;
    // The level the inputs move; 0 until activated.
    float level = 0.0f;
};

// "actions/map_text": the map's note by "key", of "type" and "order".
class action_map_text final : public action {
  public:
    action_map_text() : action(true) {}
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
// and out again, never ending. The HUD's visibility takes no step yet.
using action_effect_switcher = action_player_switch<vs_player_switch::effect_switcher>;

// "actions/anim_movement": the target players' animated movement while active.
class action_anim_movement final : public action {
  public:
    void copy_from(const action_anim_movement& o) { base_action::copy_from(o); }
};

// "actions/player/player lean": the target players lean "lean" while active.
class action_player_lean final : public action {
  public:
    NPC_ACTION_DECLS(action_player_lean) { f.prop("lean", lean); }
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
// "player" (else the level's) onto or off the target platform.
template <bool Attach> class action_platform final : public action {
  public:
    action_platform() : action(false) {}
    ~action_platform() override { player.reset(); }
    NPC_ACTION_DECLS(action_platform) { f.pin(player); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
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

// "actions/player/restrictor_obstacle": the target players are kept out by the NPCs' restrictors
// while active.
class action_restrictor_obstacle final : public action {
  public:
    void copy_from(const action_restrictor_obstacle& o) { base_action::copy_from(o); }
};

// "actions/player/play dof": the depth of field on the first entity through "DOF to", "near_off"
// and "far_off" from it, while active: "start" when it plays, "fail" without a focus entity.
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
    pin_output dof_to, start, fail;
    float near_off = 1.5f, far_off = 1.5f;
};

// "actions/player/show crosshair": the target players' crosshair at "dispersion" while active.
class action_show_crosshair final : public action {
  public:
    NPC_ACTION_DECLS(action_show_crosshair) { f.prop("dispersion", dispersion); }
    float dispersion = 0.015f;
};

// "actions/player/play_hud_anim": the level player's hands play "motion_name" ("interrupt":
// cutting what they play).
class action_play_hud_anim final : public action {
  public:
    action_play_hud_anim() : action(false) {}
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
