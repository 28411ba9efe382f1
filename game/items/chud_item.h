// The first-person (HUD) items: the model object that shows an item or weapon in the player's
// hands. There is at most one per class parameter block: made on first need from the block, found
// again through a weak link kept in the block, owned by one entity of the class at a time.
//
// chud_item is counted with a weak link of its own; a HUD item that nobody references is destroyed
// by the next release of a reference to it, or with its block.
//
// A HUD item is a sequence player over its model's skeleton: the item's part plays named
// sequences on it, the per-frame update places it at the view and advances its motions, and the
// HUD's item list draws its model in the near state. Game update thread only, except the drawn
// copy the item list hands the renderer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"
#include "game/entity/hud_sequence_player.h"
#include "game/object/game_alloc.h"
#include "urender/models/render_model.h"

class archive_stream;
class param_reader;
class skeleton_instance;
class skeleton_sequence;
class camera_track_player;
class particle_effect;
class weapon_hud_item;
class player_map_hud;
class charger_hud_item;
class dagger_hud_item;
class dynamite_hud_item;
struct hud_description_section;
struct weapon_hud_desc;
struct hud_visual_params;

// The first-person draw list of a HUD item: up to 15 (transform, model) pairs; a pair past the
// fifteenth overwrites the last transform and drops its model.
struct hud_visual_list {
    static constexpr uint16_t capacity = 15;
    matrix_43T transforms[capacity];
    uint16_t transform_count = 0;
    ref_ptr<render_model> models[capacity];
    uint16_t model_count = 0;
    void push(const matrix& transform, render_model* model);
    void clear();
};

class chud_item : public ref_counted, public hud_sequence_player {
  public:
    // source: the item or weapon section of the block the item is made from.
    explicit chud_item(const void* source_section);
    ~chud_item() override;
    void dispose(int flags) override;
    static void operator delete(void* p) { game_free(p); }

    // Brings the item's animation back to its start: not shown, at the identity.
    virtual void reset_animation();

    // The model's instance and its sequence player are taken, and the item joins the HUD's list;
    // false without a model that animates.
    virtual bool create_visual();
    // The item leaves the HUD's list and lets its sequence go.
    virtual void destroy_visual();
    // Runs in each update_hud once the model's bones are posed for the frame.
    virtual void update_matrices() {}
    // The render side's pass for the item's own pictures (the map's page into its target), just
    // before the HUD draws; nothing for most items.
    virtual void render_texts() {}
    // Texts the item shows over the screen (the wrist timer's digits): placed by the game thread,
    // drawn by the HUD's screen pass on the render thread.
    virtual bool has_screen_texts() const { return false; }
    virtual void draw_screen_texts() {}
    // The first-person model of a weapon, else null.
    virtual weapon_hud_item* as_weapon_hud() { return nullptr; }
    // The player map's first-person item (the HUD asks for it to refresh the map's texts).
    virtual player_map_hud* as_map_hud() { return nullptr; }
    // The hand charger's first-person item (the charger shows its charge on it).
    virtual charger_hud_item* as_charger_hud() { return nullptr; }
    bool has_visual() const { return sequence != nullptr; }

    // Plays the named sequence from its start (blend 1: at once); its length in ms, 0 for a
    // looped one, 0xFFFFFFFF when the model has no such sequence.
    uint32_t play_sequence(const str_shared& name, float blend);
    // The per-frame update at the view: the transform is the item's place in the view's space.
    void update_hud(const matrix& transform, const matrix& view_world);
    void set_hud_transform(const matrix& transform, const matrix& view_world);
    // Appends the item's transform and model to the draw list.
    virtual void collect_visuals(hud_visual_list& list);
    // The draw list made again from the current placement.
    void prepare_draw();
    // The description's HUD speed in survival mode, else 1.
    float time_scale() const;
    uint32_t remaining_time_ms() const;
    static bool is_time_sequence(const str_shared& name);
    static str_shared time_track_name(const str_shared& name);
    // A time sequence starts the camera track of its name as "hud_item_time_track", stopping the
    // previous one. Items with tracks of their own per sequence add them after this.
    virtual void on_sequence_start(const str_shared& name);
    static void stop_time_track();
    // A sequence laid over the others on a channel of its own (the weapon's turning overlays):
    // the channel slot, 0 for an empty name (nothing started), -1 when the model lacks it.
    int32_t play_overlay(const str_shared& name);
    // The overlay's channel stops at once; its slot number stays until the next play_overlay.
    void stop_overlay();
    int32_t overlay_channel = -1;
    // The channel the overlays take when the HUD starts them on every item that follows (its
    // stop reaches them all by this mark).
    static constexpr uint32_t overlay_mark = 0xFFFFFFFEu;
    // A named sequence on a channel of its own, under mark (what stop_channels_by_mark stops): the
    // slot, or -1 when the model lacks it or the channel cannot start.
    int32_t start_named_channel(const str_shared& name, bool fade_at_end, bool delta, uint32_t mark);
    // The extra motion laid over whatever the item plays (a body's sway on every item that keeps
    // no animation of its own): a new one replaces the last; false when the model lacks it.
    bool start_extra(const str_shared& name);
    void stop_extra();
    int32_t extra_channel = -1;
    str_shared extra_name;
    // The model's animation parameter of that name to the value; false when it has none.
    bool set_anim_param(const str_shared& name, float value);
    // Starts a camera track owned by the item's entity. Flag 0x80 takes over
    // from the tracks of that flag (blend: what was left of the earliest of them), flag 4 the
    // same and stops the 0x1B ones too; 0x18 stops the tracks of those flags and plays the
    // position slower by the time scale. A weight above -0.001 is the track's; flags 0x620 play
    // it at the time scale.
    camera_track_player* play_camera_track(const str_shared& name, bool single, uint32_t flags, float blend,
                                           float weight, float position);
    // A playing camera track of the name takes the weight given (false: none plays), or stops
    // with the fade given (-1 its own).
    static bool set_camera_track_weight(const str_shared& name, float weight);
    static void stop_camera_track(const str_shared& name, float fade);

    // The saved state: the sequence player's, the two transforms, the flags and parameters; an
    // item with a face of its own adds it.
    virtual bool io_state(archive_stream& ar);

    const void* source;
    // The entity whose item shows it (its camera tracks are that entity's).
    weak_ref owner_link;
    // The block's HUD description section (model placement, inertia, speeds).
    const hud_description_section* description = nullptr;
    // The class's visual parameters (the model the item shows).
    const hud_visual_params* visual_params = nullptr;
    ref_ptr<render_model> model;
    skeleton_instance* instance = nullptr;
    skeleton_sequence* sequence = nullptr;
    // The parameter values its sequences blend by (a HUD model has none of its own).
    param_values anim_values;
    matrix transform = matrix::identity();
    matrix world_transform = matrix::identity();
    hud_visual_list draw_list;
    uint32_t animation_resets = 0;
    uint8_t enabled = 1;
    uint8_t shown = 0;
    uint8_t linked = 0;
    uint8_t registered = 0;
    uint8_t laser = 0; // the laser sight shows on the model
    // The HUD's turn value of the frame (-1 to 1: the view's sideways turn), for the animation.
    float turn_value = 0.0f;
    // How the item's sequences go with the other items': its own (it neither leads nor follows),
    // and whether it follows the sequences another item plays.
    uint8_t own_animation = 0;
    uint8_t follows_others = 0;
    // Whether the model has a sequence of the name.
    bool has_sequence(const str_shared& name) const;
    // The item's entity is aimed (the HUD's inertia follows faster then).
    virtual bool aim_query() const;
};

// What a weapon's first-person model answers for its shots: the fire and shell matrices (world
// space, as the model is drawn), the fire point, direction and side axis, and where the shell
// leaves.
struct hud_fire_set {
    matrix fire = matrix::identity();
    matrix shell = matrix::identity();
    vec3f point{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 1.0f}, side{1.0f, 0.0f, 0.0f};
    vec3f shell_position{0.0f, 0.0f, 0.0f};
};

// The first-person model of a weapon: a HUD item that follows the muzzle and shell-port points of
// its model each frame, answers the weapon's fire transform while the weapon is seen in first
// person, hides the bones the weapon's attached items replace, and plays the muzzle effect on
// itself. The matrices are in the space the model is drawn in (the item's world transform).
class weapon_hud_item : public chud_item, public motion_event_receiver {
  public:
    explicit weapon_hud_item(const void* source_section);
    ~weapon_hud_item() override;
    weapon_hud_item* as_weapon_hud() override { return this; }
    // The throwing knives' model, else null.
    virtual dagger_hud_item* as_dagger_hud() { return nullptr; }
    // The dynamite's model, else null.
    virtual dynamite_hud_item* as_dynamite_hud() { return nullptr; }

    // Both matrices start as the item's transform; the model's motion events come to the item.
    bool create_visual() override;
    // Also stops every camera track of the item's owner.
    void destroy_visual() override;
    // A motion's event, known to the model by its value, goes to the owning item by its name and
    // time (the first of the motion's events with that value).
    void on_motion_event(uint32_t event, uint32_t motion_id) override;
    void update_matrices() override;
    // The model, then the muzzle effect while it lives (with the fire matrix when it is local).
    void collect_visuals(hud_visual_list& list) override;

    // Whether the muzzle effect lives in the fire point's space (drawn with the fire matrix).
    virtual bool muzzle_effect_local() const { return true; }
    // The description's point through the posed model and the item's transform; identity and
    // false when the point is missing.
    virtual bool calc_fire_matrix(matrix& out);
    bool calc_shell_matrix(matrix& out);
    // A point of the model (a bone or locator id) the same way; identity and false when missing.
    bool calc_point_matrix(uint16_t point, matrix& out) const;
    // The fire matrix and shell matrix computed now, and the vectors taken from them.
    void fire_set(hud_fire_set& out);
    // Where the weapon's action sounds start while it is seen in first person: kind 1 (shots) the
    // fire point, kind 2 (the shell) a fixed point below and right of the view, else the model's
    // root; false (out untouched) when none of them applies.
    bool sound_position(uint32_t kind, vec3f& out) const;
    // The fire matrix as last computed; false until it has been.
    bool fire_matrix_valid(matrix& out) const;
    void hide_attachment_bones();
    // Shows or hides the bone when that changes it.
    void set_bone_visible(uint16_t bone, bool visible);
    // The camera track "weapons\<name>", one instance, remembered to stop it again.
    void play_weapon_track(const str_shared& name);
    void stop_weapon_track();
    // Precaches the tracks format(base, 0) .. format(base, count - 1).
    void precache_numbered_tracks(const str_shared& base, uint32_t count, const char* format);

    // The shooter's first-person counterpart. A looping effect that lives is left alone; another
    // name replaces the effect; a living one restarts, else it starts at the placement.
    // The aim's camera tracks: in with its companion, over time seconds, and out; a plain
    // weapon's model plays none.
    virtual void play_aim_track(const str_shared& track, const str_shared& companion, float time) {
        (void)track, (void)companion, (void)time;
    }
    virtual void play_aim_out_track(const str_shared& aimed, const str_shared& track, float time) {
        (void)aimed, (void)track, (void)time;
    }

    virtual void start_muzzle_effect(const str_shared& name);
    virtual void update_muzzle_effect();
    virtual void stop_muzzle_effect();
    matrix muzzle_placement() const;

    const weapon_hud_desc* weapon_description = nullptr;
    str_shared track_name;
    ref_ptr<particle_effect> muzzle_effect;
    matrix fire_matrix, shell_matrix;
    uint32_t muzzle_starts = 0;
};
class magazined_hud_item : public weapon_hud_item {
  public:
    using weapon_hud_item::weapon_hud_item;
    // The aim track fades in over time (flag 16); a companion plays once and fades out again.
    void play_aim_track(const str_shared& track, const str_shared& companion, float time) override;
    // The aim's tracks (flags 1, 2 at once, 16 over time) stop; the track given plays, fading in
    // over time, and the model shows again.
    void play_aim_out_track(const str_shared& aimed, const str_shared& track, float time) override;
};

// A class's own HUD item on one of the above; the classes bring their behaviour with them.
template <class Base, int Tag> class class_hud_item : public Base {
  public:
    using Base::Base;
};

// The HUD item section of item blocks: the description the HUD item takes its model, bones and
// animations from, and the three fields that bind the block's HUD item.
struct hud_binding {
    ref_ptr<chud_item> hud_item_ref; // held while one entity of the class owns the HUD item
    weak_ref hud_item_link;          // reads empty once the HUD item died
    weak_ref hud_owner_link;         // the owning entity

    hud_binding() = default;
    hud_binding(const hud_binding&) = delete;
    hud_binding& operator=(const hud_binding&) = delete;
    // The block goes: an owned HUD item is released, and one that nobody references any more is
    // destroyed with it (nothing else would ever release it).
    ~hud_binding();

    // The live HUD item, else a new one from make (null when it cannot be made: the link stays
    // empty). No reference is added for the caller.
    template <class F> chud_item* get_hud_item(F&& make) {
        if (weak_link** f = hud_item_link.target())
            return static_cast<chud_item*>(ref_counted::from_link_field(f));
        chud_item* item = make();
        if (!item) return nullptr;
        hud_item_link.set_object(item);
        return item;
    }

    // Ownership by one entity: the HUD item from get (another's ownership: null), counted in
    // hud_item_ref, the owner's link in hud_owner_link.
    template <class Get> chud_item* acquire(ref_counted* owner, Get&& get) {
        if (hud_item_ref) return nullptr;
        chud_item* item = get();
        if (!item) return nullptr;
        hud_item_ref.assign(item); // a dying item leaves the reference empty
        if (!hud_item_ref) return nullptr;
        hud_owner_link.set_object(owner);
        return item;
    }
    // Clears what is set: the reference (the item dies with its last one) and the owner's link. A
    // dead owner's link reads empty, but its reference stays until this runs.
    void release() {
        hud_item_ref.reset();
        if (hud_owner_link.cell()) hud_owner_link.reset();
    }
    bool owned() const { return bool(hud_item_ref); }
};

// The HUD description: where the model sits in the view, and how it follows the view.
struct hud_description_section {
    matrix hud = matrix::identity();
    bool allow_inertion = false;
    float tend_to_speed = 0.0f;
    float fov_coef_tend = 0.0f;
    float hud_anim_speed = 1.0f;
    // The item plays its sequences alone (it neither leads nor follows), and it plays the
    // sequences the leading item starts when its model has them.
    bool own_animation = false;
    bool follows_others = false;
    // The items' blocks carry no description yet: nothing is read for them.
    static void load(hud_description_section&, param_reader&, uint32_t first_value, uint16_t version);
    // "hud", "allow_inertion", "tend_to_speed", "fov_coef_tend", "hud_anim_speed", "own_animation",
    // "follows_others".
    static void load_desc(hud_description_section& d, param_reader& r);
    void save(archive_stream& ar) const;
};

// The class's first-person visual: the model, the timer motions and whether the first-person
// motions are off. Every non-empty motion name is checked against the model's skeleton.
struct hud_visual_params {
    str_shared hud_visual_name;
    ref_ptr<render_model> hud_visual;
    str_shared anim_time_in, anim_time, anim_time_out;
    str_shared anim_lighter_time_in, anim_lighter_time, anim_lighter_time_out, anim_lighter_time_out_fast;
    uint8_t disable_hud_anim = 0;
    static void load(hud_visual_params& p, param_reader& r);
    void save(archive_stream& ar) const;
};

// The time in ms the named motion of the model takes at the speed factor: 0 for a looped motion,
// false when the model has no skeleton or no such motion.
bool request_duration(const render_model* model, const str_shared& name, float speed, uint32_t& out_ms);

struct hud_block {
    hud_visual_params visual;
    hud_description_section description;
    hud_binding binding;
    // The weapon's first-person points (weapons only; the weapon section owns them).
    const weapon_hud_desc* weapon = nullptr;
};

// The HUD item maker of a class: allocates the item (16-byte aligned), builds it from the block's
// source section, points it at the block's description and resets its animation. Null when the
// heap is exhausted.
template <class H> struct hud_maker {
    template <class Block> static chud_item* make(Block& b) {
        H* item = game_new<H>(16, Block::hud_source(b));
        if (!item) return nullptr;
        item->description = &Block::hud_of(b).description;
        item->own_animation = Block::hud_of(b).description.own_animation ? 1 : 0;
        item->follows_others = Block::hud_of(b).description.follows_others ? 1 : 0;
        item->visual_params = &Block::hud_of(b).visual;
        item->model = Block::hud_of(b).visual.hud_visual;
        if constexpr (std::is_base_of_v<weapon_hud_item, H>)
            item->weapon_description = Block::hud_of(b).weapon;
        item->reset_animation();
        return item;
    }
};
