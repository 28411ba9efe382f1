// The entity base classes above uobject: uobject_effect (sounds, particles, life time), centity
// (the physical entity: health, hits, death, physics shell) and canimated_entity, with the class
// parameter block of centity: their place in the class tree and the fields the object model and
// the final layers read.
#pragma once

#include "core/containers/u_small_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "game/entity/effects/effect_holder_part.h"
#include "game/entity/entity_watchers.h"
#include "animation/playback/param_values.h"
#include "game/entity/hud_sequence_player.h"
#include "game/entity/interest_params.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/vs_ref_list.h"
#include "vs/u_vs_core/vs_sound_request.h"
#include "sound/manager/sound_ref.h"
#include "game/object/class_params.h"
#include "physics/shells/shell_owner.h"
#include "physics/world/physics_services.h"
#include "urender/particles/particle_effect.h"

class cform_restrictor;
struct zone_shape;

// Told after an effect entity is attached to a bone and before it leaves the bone.
class bone_attachment_listener {
  public:
    virtual void on_attached_to_bone(const weak_ref& entity) = 0;
    virtual void on_detaching_from_bone(const weak_ref& entity) = 0;

  protected:
    ~bone_attachment_listener() = default;
};

class uobject_effect : public uobject {
  public:
    static constexpr const char* class_name = "uobject_effect";
    using base_class = uobject;

    // An effect entity without an entity id lives on this machine only.
    bool is_local() const override { return id == 0xFFFF; }
    // The named bone, else locator, else aux bone of the model, in world space; false without a
    // model, its skeleton or such a name.
    bool get_locator_xform(const char* name, matrix& out);

    // ---- attached scripts ------------------------------------------------------------------------
    // Deletes the attached and detached containers with the entity.
    ~uobject_effect() override;
    // A new container of this entity cloned from the script `reference` and active at once, listed
    // under `name` at the end of the attached list. Nothing (false) when the name is attached
    // already (logged) or the script cannot be loaded (the load logs why).
    bool vs_attach_script(const str_shared& name, const str_shared& reference) override;
    // Moves the first attached entry named `name` (an empty name: the entry of container c, the
    // caller's own script) to the detached list, where it waits for the next update. False, logged
    // with `reference`, when none matches.
    bool vs_detach_script(const str_shared& name, const str_shared& reference,
                          const vs_container* c) override;
    // Each detached container is told (its attach delegate with 1), stopped and its deletion queued
    // on the game object's list 2; the lists go when both are empty.
    void release_detached_scripts();
    // The base entry, then the attached entries, then the detached ones, in list order.
    void list_script_refs(vs_ref_list& list) override;
    void release_script_list() override;
    uint32_t vs_container_count() const override;
    vs_container* vs_container_at(uint32_t i) const override;
    // The base update, then the release of detached containers unless the sector is computed at
    // once this frame.
    void update(uint32_t time, matrix& m) override;
    // Without bit 0x2000 while detached containers wait, so that the update releases them.
    uint32_t update_mask(uint32_t time) override;
    // The model, then the playing particles: placed by the entity when they move with it, else
    // already in world space.
    void get_visuals(void* visual_record) override;
    vs_attachment_lists* script_lists = nullptr; // owned; null while both lists are empty

    // Members, released last-declared first: two names, the sound, two lists, the particles
    // (a name and a counted render resource), two lists, the names of the effect list.
    str_shared sound_names[2];
    sound_ref sound;
    u_vector<uint32_t> bone_lists[2];
    ref_ptr<particle_effect> particles_visual; // the effects holder
    str_shared particles_name;
    u_vector<uint32_t> event_lists[2];
    u_vector<str_shared> effect_list;
    uint32_t effect_count = 0;

    // ---- configuration ----------------------------------------------------------------------------
    // After the entity's keys: the start-up animation (its play queued for the next update), the
    // sound with its volume and filter, the particles and their flags (bit 0 queues their start,
    // bits 1 and 2 become the particle state bits), the interest section, the labels and the
    // attached and detached script lists. The entity is active with a model or particles. A save
    // writes particle flag bit 0 while the effect plays or no particles are named.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool io_effect_config(archive_stream& ar, uint16_t version);
    void* get_interest_record() const override;
    // The configured sound, played at the entity through the filter with the configured volume;
    // stopping lets it go.
    void start_configured_sound(uint8_t filter);
    // The start-up calls the configuration queued go with the entity.
    void forget_startup_calls();
    void stop_configured_sound();
    float sound_volume = 1.0f; // 0 to 2, stored in 8 bits
    interest_params interest;

    // ---- life time ------------------------------------------------------------------------------
    static constexpr uint32_t no_due = 0xFFFFFFFFu;
    // Due = now + life time when the life time is positive, else none. A later due than the queued
    // one only moves the due time (the queued call re-queues itself); otherwise the queued call is
    // replaced.
    void schedule_life_time();
    // Early: queued again at the due time. Due: a soft entity is announced as a soft removal, any
    // other is destroyed (announced as a removal in a network game, unless unregistered).
    void on_life_time();
    // A queued life-time call goes with the entity.
    void destroy() override;
    // In a network game an item taken off the player lives 10 s more and then goes softly; any
    // other entity taken off the player goes softly at once.
    void after_detach_bone(uobject* parent, uint16_t bone) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // Both through one list of fields.
    bool io_effect_state(archive_stream& ar, uint16_t version);

    // ---- start-up animation ---------------------------------------------------------------------
    // The motion played once after the entity is made or loaded. The speed word holds the speed
    // in bits 7-26 as round(s x 0.002 x 1048575), s within [0, 500]; the frame word the start
    // frame (bits 0-15), the loop mode (16-17), freeze at the start frame (18) and absolute speed
    // (21).
    static const str_shared& default_part();
    struct startup_record {
        str_shared motion;
        str_shared bone_part{default_part()};
        uint32_t speed_word = 0;
        uint32_t frame_word = 0;
    };
    static constexpr uint32_t startup_freeze = 1u << 18;
    static constexpr uint32_t startup_absolute = 1u << 21;
    static uint32_t pack_startup_speed(float speed);
    static float startup_speed(uint32_t speed_word);
    // The start-up keys of the configuration ("startup_animation", "bone_part", "start_frame",
    // "speed", "startup_animation_flags", "force_looped") by the archive's direction; a read
    // resets the record first.
    bool io_startup(archive_stream& ar);
    // Plays the start-up motion on its bone part (an empty part: "default"), then sets the
    // motion's speed: frozen at the start frame, else the decoded speed (relative to the motion's
    // own unless absolute); a speed of 0.001 or less leaves the motion as it started. Nothing
    // without a motion name, a model or a skeleton.
    void play_startup_animation();

    // ---- particles ---------------------------------------------------------------------------------
    // State bits: the particles move with the entity; they take its position only.
    static constexpr uint32_t particles_local = 0x800;
    static constexpr uint32_t particles_position_only = 0x1000;
    // A non-empty name replaces the particles name; the flags become the state bits. The effect
    // of that name restarts in place while it plays, otherwise a new one is made and started (in
    // local space at the identity, else at the world matrix, translation only with position_only).
    // With an effect the entity becomes active and is scheduled for a world update.
    void play_particles(const str_shared& name, const vec3f& velocity, bool local_space, bool position_only);
    // The configured particles with the configured flags and no velocity.
    void play_startup_particles();
    // The same, from where the parent holds the entity now when it hangs on one (the editor's
    // placement may not have reached the entity yet).
    void play_startup_particles_editor();
    // Hands the flag to the effect's stop; with 0 the effect is let go. Without an effect a queued
    // start of the configured particles is dropped.
    void request_update(uint32_t flag);
    // In the level (flag bit 0): spawned at the placement or the entity, not owned, an empty name
    // spawning nothing; otherwise played as the entity's own with the entity's velocity.
    void vs_play_particles(const particles_request& request, const matrix* placement) override;
    // The stop of request_update with flag bit 3.
    void vs_stop_particles(const particles_request& request) override;
    // Only requests for the level (flag bit 0) pass.
    void vs_play_particles_checked(const particles_request& request, const matrix* placement);
    void vs_stop_particles_checked(const particles_request& request);
    void vs_particles_color(const vec4f& color) override;
    // A level effect at the model's point (none for a name the model lacks), whatever the record's
    // placement bit; its stop is the entity's own stop.
    bool vs_play_particles_at(const particles_request& request, const str_shared& locator,
                              const matrix_43T& offset) override;
    bool vs_stop_particles_at(const particles_request& request, const str_shared& locator) override;
    // With a modifier name, a playing effect and a library that knows the modifier: added with the
    // request's values, or removed, for the target.
    void vs_play_particles_modifier(const particles_modifier_request& request) override;
    void vs_stop_particles_modifier(const particles_modifier_request& request) override;
    // An effect in world space follows the entity when it is placed.
    void set_transform(const matrix& m, uint32_t option) override;
    // The larger of the effect's radius and the entity's own.
    float get_radius() const override;
    // The entity's box, merged with the effect's when the effect's box is its own.
    bool get_world_box(vec4f& min, vec4f& max) const override;
    // The tree's box takes the effect's in any case.
    bool get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const override;

    // ---- script sounds ---------------------------------------------------------------------------
    // Requests compete by importance: a more important one stops what plays, a less important one
    // (or an equal one that asks so) waits in the queue or is dropped. A script may park the playing
    // prioritised request (interrupt) and take it up again (resume). Engine milliseconds throughout.
    struct vs_queued_sound {
        vs_sound_request* request = nullptr;
        delegate on_start, on_end;
    };
    struct vs_sound_record {
        vs_sound_request* request = nullptr; // null once the block let go of it
        delegate on_start, on_end;
        sound_ref* sound = nullptr; // owned: the playing sound
        uint8_t by_model = 0;
        bool prioritised() const { return request && request->prioritised(); }
    };
    struct vs_pending_sound {
        vs_sound_request* request = nullptr;
        delegate on_start, on_end;
        uint8_t start_again = 0, overwrite = 0;
        void clear() { *this = vs_pending_sound{}; }
    };
    void vs_play_sound(vs_sound_request& request, const delegate& on_start, const delegate& on_end) override;
    // Queued entries of the request go; its sounds stop, fading over the request's fade time.
    void vs_stop_sound(vs_sound_request& request) override;
    // The request's sounds play on, no longer prioritised; nothing else remembers it.
    void vs_release_sound_request(vs_sound_request& request) override;
    void vs_interrupt_sound(bool stop, bool restart, bool overwrite) override {
        interrupt_priority_sound(stop, restart, overwrite);
    }
    // An entity a saved game restores from the level's own record (flag 10, not a spawned copy)
    // keeps its parked sound parked.
    void vs_resume_sound() override;
    // The request's sounds (all with null, and then the whole queue) stop without calling their
    // end; the number of sounds stopped.
    uint32_t stop_vs_sounds(vs_sound_request* request, bool fade, float seconds);
    // Every script sound stops now and the pending record is cleared; the queue stays.
    void stop_all_vs_sounds();
    // The first prioritised sound is parked in the pending record; it never reports its end, and
    // with fade it is faded out as its request says.
    void interrupt_priority_sound(bool fade, uint8_t start_again, uint8_t overwrite);
    // The parked request: its sound takes its end callback back while it still plays, else it
    // starts again (start again) or its end is called.
    void resume_pending_sound();
    // The self-rescheduling prune of finished sounds; starts the first queued request once no
    // prioritised sound plays.
    void check_vs_sounds();
    // A check due in n ms unless one is due sooner.
    void schedule_vs_sounds_check(uint32_t ms);
    void cancel_vs_sounds_check();
    // The script sounds of a saved game, after "life_time" and "soft": the records that still play
    // ("vs_sounds" and one record each) and the pending record ("sp_index" and what it needs). A
    // read first cancels the check and stops what plays; loaded sounds start again where they were
    // (a saved time t > 0 s), or after -t s. False, with a line, for a damaged state.
    bool io_vs_sounds_state(archive_stream& ar);
    u_vector<vs_queued_sound> vs_queue;
    u_vector<vs_sound_record> vs_sounds;
    vs_pending_sound vs_pending;
    uint32_t vs_check_due = 0xFFFFFFFFu;

  private:
    bool looping_blocked(vs_sound_request& request);
    void queue_or_play(vs_sound_request& request, const delegate& on_start, const delegate& on_end,
                       bool may_play);
    void start_vs_request(vs_sound_request& request, const delegate& on_start, const delegate& on_end,
                          uint32_t delay_ms);
    bool start_sound(sound_ref& ref, bool looped, bool flag_a, bool flag_b, uint32_t delay_ms, float factor,
                     float start_seconds, uint8_t filter, uint8_t bus);
    vs_sound_record* find_priority_sound();
    void remove_queued(const vs_sound_request* request);
    // The record's sound is let go (stopped unless `keep_playing`) and the last record moves in.
    void drop_vs_record(uint32_t i, bool keep_playing);

  public:
    // ---- placement ---------------------------------------------------------------------------------
    // State bit: the level's player may take something of the entity (it answered its query).
    static constexpr uint32_t offered_to_player = 0x100;
    // Render bits: highlighted for the player, its two other sources and its veto; bit 27 is what
    // the renderer reads.
    static constexpr uint64_t render_highlight = 1ull << 44;
    static constexpr uint64_t render_highlight_other = 1ull << 45;
    static constexpr uint64_t render_highlight_veto = 1ull << 46;
    static constexpr uint64_t render_highlight_shown = 1ull << 27;
    // The word with one ask (render_highlight, the entity's own, or render_highlight_other, a
    // script's blink) put in or taken out, the veto lifted first when asked, and the shown bit
    // refreshed: shown while something asks and nothing vetoes.
    static uint64_t highlight_word(uint64_t flags, uint64_t ask, bool on, bool lift_veto = false) {
        flags = on ? flags | ask : flags & ~ask;
        if (lift_veto) flags &= ~render_highlight_veto;
        const bool shown =
            (flags & (render_highlight | render_highlight_other)) && !(flags & render_highlight_veto);
        return shown ? flags | render_highlight_shown : flags & ~render_highlight_shown;
    }
    // Asks the entity whether the level's player may take from it: an offer that nothing blocks,
    // on an entity standing on its own, is highlighted.
    void on_placement_changed() override;

    // ---- labels and listeners --------------------------------------------------------------------
    // Free labels of the level designer, compared by shared-string identity.
    bool add_label(const str_shared& label);
    bool has_label(const str_shared& label) const;
    // The model's motion events go to every listener in the order they were added.
    void on_motion_event(uint32_t event, uint32_t argument) override;
    void after_attach_bone(uobject* parent, uint16_t bone) override;
    void before_detach_bone(uobject* parent, uint16_t bone) override;
    u_vector<str_shared> labels;
    u_vector<motion_event_receiver*> motion_listeners;  // not owned
    u_vector<bone_attachment_listener*> bone_listeners; // not owned

    int32_t life_time = -1;     // ms; 0 or less: unlimited
    uint32_t life_due = no_due; // engine ms at which on_life_time acts
    uint8_t soft = 0;           // expiry is a soft removal of the session
    startup_record startup;
};

struct attraction_params;
class link_pair_source;
class entity_character_controller;

// The flag word of a physical entity.
enum : uint32_t {
    entity_physics = 0x1,
    entity_from_visual = 0x2,
    entity_shell_flag2 = 0x4,
    entity_kinematic = 0x8,
    entity_uses_controller = 0x10,
    entity_rigid_shell = 0x20,
    entity_add_flag0 = 0x40,
    entity_shell_at_runtime = 0x80,
    entity_left_hands = 0x100,
    entity_keep_elements = 0x200,
    entity_weapon_shell = 0x400,
    entity_release_at_rest = 0x800,
    entity_seen_moving = 0x1000,
    entity_never_shell = 0x2000,
    entity_group_shift = 14,
    entity_group_mask = 0x7C000,
    entity_root_motion = 0x80000,
};

// Bits of the script-held word of a physical entity.
enum : uint32_t {
    entity_vs_border_all_hits = 0x1,   // the low border holds against every hit
    entity_vs_collisions_ignore = 0x2, // collision hits pass the low border
    entity_vs_scripted_enemy = 0x200,  // a script chose the entity as an NPC's enemy
};

// The physics side of an entity: trigger reports go to the entity manager's deferred
// notifications (value 0 entered, 1 left), naming the other entity when its physics knows it. A
// physical entity hears its bodies enter and leave water as hits; a water zone answers its water.
class entity_physics_owner final : public physics_owner {
  public:
    weak_ref entity;
    physics_water_zone* water = nullptr; // set by a water zone for its own reports
    void on_trigger(physics_owner* other, uint32_t kind) override;
    physics_water_zone* water_zone() override { return water; }
    void on_hit_enter(const hit_desc& hit) override;
    bool on_hit_leave(const hit_desc& hit) override;
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    weak_ref owner_link() const override { return entity; }
    // The entity's name, "" once it is gone.
    const char* owner_name() const override;
    // A switched-on trigger form of the shapes, placed at the owner's world matrix and reporting
    // to this owner (which takes the owner as its entity); `keep` holds it. Null when it cannot be
    // made, `keep` then left empty.
    cform_restrictor* make_trigger(uobject& owner, const zone_shape* shapes, uint32_t count,
                                   ref_ptr<ref_counted>& keep);
};

class centity;

// What an entity's physics shell asks of the entity.
class centity_shell_owner final : public shell_owner {
  public:
    explicit centity_shell_owner(centity& e) : entity_(e) {}
    const matrix& owner_xform() const override;
    bool has_visual() const override;
    skeleton_instance* owner_skeleton() const override;
    const char* owner_name() const override;
    bool attached_to_parent() const override;
    uint32_t refresh_physics() override;
    void on_physics_activity() override;
    void visual_box(vec3f& box_min, vec3f& box_max) const override;
    const char* visual_model_name() const override;
    const char* physics_model_name(uint32_t which) const override;
    void spawn_particles(const char* effect, const matrix& pose) override;
    void on_shell_broken() override;
    // The entity as the world's reports name its shell's bodies.
    physics_owner* physics_self() override;
    void on_bone_left_shell() override;
    const char* bone_name(uint16_t bone) const override;

  private:
    centity& entity_;
};

class centity : public uobject_effect {
  public:
    static constexpr const char* class_name = "centity";
    using base_class = uobject_effect;

    ~centity() override;

    // ---- health -----------------------------------------------------------------------------
    bool is_alive() const override { return health > 0.0f; }
    bool is_dying() const override { return dying_mask != 0; }
    // Health above the high border only from below it; watchers hear of every rise.
    virtual void set_health(float value);
    // Subtracts the hit's power from *value, held at the low border by the hits it holds against.
    virtual void health_after_hit(const hit_desc& hit, float* value);
    virtual void apply_hit(const hit_desc& hit) { health_after_hit(hit, &health); }
    void set_health_borders(float low, float high, bool bit0, bool bit1);
    bool vs_set_death_protection(float low, float high, bool full, bool exclude_collision) override {
        set_health_borders(low, high, full, exclude_collision);
        return true;
    }
    // The entity's user when it is set and alive, else the class's default: a shared empty link
    // here.
    virtual uobject_link& get_user_link();

    // ---- hits and death -----------------------------------------------------------------------
    bool hit(hit_desc& h) override;
    // Whether the hit may take health and whether it may kill; both yes here.
    virtual bool may_be_damaged(const hit_desc& hit) const {
        (void)hit;
        return true;
    }
    virtual bool may_die(const hit_desc& hit) const {
        (void)hit;
        return true;
    }
    // The skeleton's factor for the bone the hit struck; 1 without one.
    virtual float bone_damage_factor(const hit_desc& hit, uint16_t bone) const;
    // A factor of the class for a hit type; false: none.
    virtual bool type_damage_factor(uint8_t type, float* factor) const {
        (void)type, (void)factor;
        return false;
    }
    // Whether the shell must not take a hit's impulse.
    virtual bool shell_impulse_veto(const hit_desc& hit) const {
        (void)hit;
        return false;
    }
    void die(const weak_ref& killer) override;
    void die_of(const hit_desc& hit) override;
    // A script's hit: once, or once on each bone the block names (an unknown name: no bone).
    void vs_hit(const script_hit_block& block) override;
    // By the two sides; a kind that hunts some object whatever its side answers for it itself.
    virtual bool is_enemy(const uobject* other) const;
    bool is_friend(const uobject* other) const override;
    // A hit's power as this entity takes it: the damage the level's player deals to creatures, the
    // bone's and the hit type's factors, the player class's immunity and the friendly fire.
    void scale_damage(hit_desc& hit) const;
    // A hit from the level's player (strict: not one that forced the damage gate).
    static bool hit_from_player(const hit_desc& hit, bool strict);
    static bool far_claymore_hit(float distance, uint32_t class_id);

    // ---- configuration and state --------------------------------------------------------------
    void apply_class_params(const uobject_params* p) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void destroy() override;
    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;
    uint32_t update_mask(uint32_t time) override;
    void get_velocity(vec3f& out) const override;
    float speed() const;

    // ---- watchers --------------------------------------------------------------------------------
    bool add_proximity(proximity_watcher* w, const weak_ref& object);
    void remove_proximity(proximity_watcher* w, const weak_ref& object);
    struct proximity_record {
        proximity_watcher* watcher = nullptr;
        uobject_link object;
        float last_sq = -1.0f;
        float threshold_sq = 0.0f;
    };
    u_vector<hit_watcher*> hit_watchers;
    u_vector<attacker_watcher*> attacker_watchers;
    u_vector<health_watcher*> health_watchers;
    u_vector<death_block*> death_blocks;
    u_vector<use_watcher*> use_watchers;
    u_vector<use_listener*> use_listeners;
    u_vector<speed_watcher*> speed_watchers;
    u_vector<entity_event_handler*> event_handlers;
    u_vector<proximity_record> proximity;
    // Every event handler hears the notice; the first one answers the value (0 without one) and
    // takes the call.
    void notify_handlers();
    uint32_t first_handler_value() const;
    void call_first_handler();

    // ---- physics shell ------------------------------------------------------------------------
    cphysics_shell* get_physics_shell() const override { return shell; }
    // Rays meet the entity on its shell's bodies while it has one.
    const cform* collision_form() const override { return shell ? shell_ray_form_.get() : nullptr; }
    // The kinematic body that moves an entity without a shell: the character controller the entity
    // made for itself (update_controller), none for a plain physical entity.
    virtual movement_controller* get_movement_controller() const;
    // Makes or releases the entity's character controller as its controller flag asks (with a shell
    // only while physics is on), then updates it. Nothing without a skeleton.
    virtual void update_controller();
    // Releases the character controller; the object is no longer controlled.
    virtual void drop_controller();
    // The character controller made here; null when the entity has none (or another controller).
    entity_character_controller* character_controller() const { return character_controller_; }
    bool create_physics_shell(uint32_t kind, uint8_t group, const u_vector<str_shared>* fixed, bool restore,
                              bool stored, archive_stream* reader, uint16_t version);
    void destroy_physics_shell();
    void physics_freeze();
    void physics_activate();
    void shell_on_death();
    // Releases a shell once it has come to rest, when asked to by the release flag.
    void rest_release();
    // The configured death sound at the entity's centre, standing alone in the world (it names no
    // entity); a death sound still playing is dropped first.
    void play_death_sound();
    uint8_t collision_group() const {
        return uint8_t((entity_flags & entity_group_mask) >> entity_group_shift);
    }
    void set_collision_group_bits(uint8_t group) {
        entity_flags = (entity_flags & ~entity_group_mask) | ((uint32_t(group) & 0x1F) << entity_group_shift);
    }
    // The script command: the shell's group, the flag word unchanged.
    void vs_set_collision_group(uint8_t group) override;
    void vs_set_physics_props(int32_t kinematic, int32_t block_breaking) override;
    bool vs_add_attraction(const script_attraction_request& request, const weak_ref* satellites,
                           uint32_t count) override;
    void vs_remove_attraction(const void* source) override;
    bool is_kinematic() const;
    playing_motion* play_motion(const motion_descriptor& d, motion_listener* listener) override;
    // The shell follows the entity when it is placed.
    void set_transform(const matrix& m, uint32_t option) override;
    // On a client: the replicated position blended at this moment replaces m's position row; false
    // (m untouched) without replicated states, while carried by a live parent, or when the history
    // gives none.
    virtual bool pull_replicated_position(matrix& m);
    // Notes the game frame of the change (placement_frame) before the effect layer hears of it.
    void on_placement_changed() override;
    // A placement notice for a frame: one the entity has already seen (not after its stamp) is
    // dropped; an unknown frame (-1) or stamp always passes.
    virtual void on_placement_changed_at(uint32_t frame);
    // Carried on a parent's bone: the first placement attaches the shell to the new pose (a body
    // held fixed, every body on its bone); later ones move the bodies along unless the shell keeps
    // its elements where they are.
    void set_attached_xform(const matrix& m, uint32_t time) override;
    // Attached, the entity gives its shell up; on a bone it freezes it. Taken off a bone it
    // simulates it again (kinematic when asked to be), or makes one.
    void before_attach(uobject* parent) override;
    void before_detach(uobject* parent) override;
    void after_attach_bone(uobject* parent, uint16_t bone) override;
    void after_detach_bone(uobject* parent, uint16_t bone) override;
    void release_controller() override;
    // The controller follows the visual: made once it is bound, released before it goes.
    void bind_visual() override;
    void unbind_visual() override;
    // An entity that holds an item takes its parent's dao values from then on.
    void add_child(uobject* child, uint32_t flags) override;
    bool allows_root_motion(uint32_t) const override { return (entity_flags & entity_root_motion) != 0; }
    // Bit 3 of the entity flags: the class asks to be moved by its animation, not by forces.
    virtual bool wants_kinematic() const { return (entity_flags & entity_kinematic) != 0; }
    // Blocking the AI's line of sight is not inherited from children.
    uint16_t get_inherited_flags_mask() const override {
        return spatial_inherited_mask & ~spatial_block_ai_los;
    }
    // Accepts fast explosions when a hit watcher asks for it.
    void refresh_flags() override;
    // Use: the user becomes the entity's user when it has none; every use watcher and listener hears
    // of it (over a copy, so that one may leave the list meanwhile). Stopping clears the user it set.
    void start_use(uobject* user) override;
    void stop_use(uobject* user) override;
    // An entity a use watcher accepts the user for is a use target of its own, from the watcher's
    // distance; the use's start and end reach every watcher. Without watchers the object's answers
    // stand.
    bool accepts_use_by(uobject* user, bool& secondary) override;
    bool can_be_used_by(uobject* user, uint32_t flag, bool& redirect) override;
    void on_use_start(uobject* user) override;
    void on_use_end(uobject* user) override;
    float use_distance_for(const uobject* user) const override;
    // The user's view came onto the entity as its use target (possible) or left it: every use
    // watcher hears it.
    void tell_use_possible(uobject* user, bool possible);
    // A use and its release by the level's player go to the attached items it would take, each
    // using them in turn; by anyone else, or with nothing to take, the entity's own action is sent.
    void use(uobject* other) override;
    void use_release(uobject* other) override;
    // A use watcher that accepts the user takes the request (result 0). Otherwise the attached
    // takeable items holding something (or anything, when forced) are asked: true when one was
    // asked, all agreed and every attached item may be taken, or at once when one goes while
    // disagreeing; result holds whether all agreed.
    bool shell_query(uobject* user, uint32_t action, bool* result, bool forced = false,
                     int32_t slot_hint = -1) override;
    // The first use watcher that accepts the user answers (with need_flag: a flagged one); without
    // one, the class's usage distance, the offset (0, -0.1) and false.
    bool use_test(const uobject* user, bool need_flag);
    float usage_distance_for(const uobject* user);
    // The first use watcher that accepts the user names the action with its caption when the
    // second name is empty; else the items the user would take name it when they are all of one
    // class; otherwise the object's names.
    void normalize_names(const uobject* user, str_shared& first, str_shared& second) override;
    vec2f label_offset_for(const uobject* user);
    // ---- attached items --------------------------------------------------------------------------
    // What an inventory item attached to the entity says of itself (the item layer answers): whether
    // it may be taken, its amount, whether it goes with the user for the request (true) and its own
    // answer (into *answer), and its notice. A physical entity that is no item offers nothing.
    virtual bool item_takeable() const { return false; }
    virtual uint32_t item_amount() const { return 0; }
    virtual bool item_accepts(uobject* user, uint32_t request, uint32_t minimum, uint32_t units_so_far,
                              bool* answer) {
        (void)user, (void)request, (void)minimum, (void)units_so_far, (void)answer;
        return false;
    }
    virtual void item_notify() {}
    // The attached takeable items that go with the user, in child order, into out; the answer is
    // whether all of them agreed (false without a request or children). Each item is asked with the
    // units of its class taken so far in the scan, an item adding its amount scaled by the user's
    // pickup factor (at least 1 unit; 22 classes are counted).
    bool collect_items(uobject* user, uint32_t request, uint32_t minimum, u_vector<centity*>& out);
    // The player's action passed to the items collected for it; false when other is not the
    // level's player or nothing was collected.
    bool pass_to_items(uobject* other, void (uobject::*action)(uobject*));
    // Every attached takeable item holding something hears its notice.
    void notify_items();
    // Nested use: the first use marks the entity in use, the last ends it.
    void use_up();
    void use_down();
    // At the end of a motion played on a simulated shell: back to simulated, then the caller's end.
    void on_motion_end_restore_non_kinematic();

    // The force a script asks for, with its fall-off from the camera.
    struct force_desc {
        str_shared bone;
        uint8_t mode = 0; // 0 on the shell (a bone or all of it), 1 on the controller's object
        uint8_t kind = 0;
        float min_force = 0.0f;
        float max_force = 0.0f;
        vec3f direction{0.0f, 0.0f, 0.0f};
        uint8_t passed = 0;
        float falloff = 0.0f;
        // Pushes at every physics update until withdrawn; else for one step.
        bool continuous = false;
    };
    // The weight of a force for an entity d2 (squared) away from the camera; 0 for nothing.
    static float force_weight(float min_force, float max_force, float random01, float d2, float falloff);
    // False only when neither a shell nor a movable controller exists.
    bool vs_add_force(const force_desc& f);
    // A script force block's request, as a force_desc.
    void vs_add_force(const script_force_request& request) override;
    void vs_remove_force() override { vs_cancel_physics_actions(); }
    // Every queued action aimed at the shell or at the movement controller goes.
    void vs_cancel_physics_actions();
    // The source's entity pairs are tied at the next physics step (link_pairs_action); false
    // without a world or without the entity manager's physics links.
    bool vs_queue_link_pairs(const link_pair_source& source);
    // Every queued action the source (a script block) made goes.
    void vs_cancel_actions_of(const void* source);
    // Scripts switch the shell kinematic, block its breaking (the shell's mode), or both at once:
    // -1 leaves a value as it is, kinematic 1 is on, mode 0 blocks breaking. Nothing without a
    // physics world or a shell.
    void set_kinematic(bool on);
    void set_shell_mode(bool on);
    void set_kinematic_and_mode(int32_t kinematic, int32_t mode);
    // Pulls the satellites toward this entity by the block's parameters; false without a world.
    bool vs_attract(const attraction_params* block, const u_vector<weak_ref>& satellites);

    // ---- water and the shell's bodies -------------------------------------------------------
    // A body of the shell entered water (the record's initiator is the zone) and floats. The base
    // counts the bodies in water.
    virtual void on_hit_enter(const hit_desc& hit);
    // A body left water: true when the entity took it, which the base does for a body it counted.
    virtual bool on_hit_leave(const hit_desc& hit);
    // A body left the shell (removed or broken off); the base takes world updates to follow the
    // bodies that stay.
    virtual void on_bone_left_shell();
    uint32_t bodies_in_water() const { return bodies_in_water_; }

    // ---- walking characters ------------------------------------------------------------------------
    // What a character's physics asks of the entity it walks for and of the entities it meets.
    // The velocity a walking step asks for, before it is moved: the entity may change it.
    virtual void adjust_walk_velocity(vec3f& velocity) { (void)velocity; }
    // The last word on whether this entity's character and the other's collide.
    virtual bool filter_character_pair(const weak_ref& other, bool verdict) {
        (void)other;
        return verdict;
    }
    // Whether the entity rides with the platform it is a child of, and whether it refuses to be
    // taken for a rider of its own platform.
    virtual bool rides_platform() const { return false; }
    virtual bool refuses_platform() const { return false; }
    // The ground a character finds on the entity: its material flags (0x20000: slippery) and game
    // material (-1: none, the world's default).
    struct physics_description_record {
        uint32_t material_flags = 0;
        int16_t material_id = -1;
    };
    const physics_description_record& physics_description() const { return physics_desc; }
    physics_description_record physics_desc;
    // The platform the entity stands on, and the id of that connection (0xFFFF: none).
    struct platform_link_record {
        weak_ref platform;
        uint16_t connection = 0xFFFF;
    };
    platform_link_record platform_link;

    float health = 1.0f;
    float stamina = 1.0f;
    uint32_t dying_mask = 0;
    cphysics_shell* shell = nullptr; // owned, released through the shell builder
    // The form rays test the shell's bodies through; made with the first shell.
    ref_ptr<cform> shell_ray_form_;
    // Owned by the object layer's controller, which clears this when it goes.
    entity_character_controller* character_controller_ = nullptr;
    centity_shell_owner shell_owner_link{*this};
    // The entity in the physics world's reports on its shell's bodies (triggers, water, touches).
    entity_physics_owner physics_reports;
    uint8_t reaction_type = 0;
    uint8_t friend_type = 0;
    bool vs_set_friend_type(uint8_t type) override {
        friend_type = type;
        return true;
    }
    void vs_mark_scripted_enemy(bool on) override {
        vs_flags = on ? vs_flags | entity_vs_scripted_enemy : vs_flags & ~entity_vs_scripted_enemy;
    }
    uint16_t use_counter = 0;
    uint32_t entity_flags = 0;
    float break_impulse_threshold = 0.0f;
    str_shared break_particles;
    str_shared death_particles;
    str_shared death_sound_name;
    sound_ref death_sound;
    delegate motion_end;
    uint32_t placement_frame = 0xFFFFFFFFu;
    float blink_distance = 10.0f;
    uobject_link entity_user;
    float low_health_border = -1.0f;
    float high_health_border = -1.0f;
    uint32_t vs_flags = 0;
    u_vector<str_shared> fixed_bones;

    uint32_t bodies_in_water_ = 0;
    // The stored shell's model identity, for the next configuration save.
    uint32_t shell_model_src = 0;
    uint32_t shell_skeleton_src = 0;
    uint32_t shell_bone_count = 0;
    struct link_record {
        uint16_t other = 0xFFFF;
        str_shared source_bone;
        str_shared dest_bone;
        float distance = 0.0f;
    };
    u_vector<link_record> ph_links;

    // The model's name, which names its physics description; empty without a model.
    str_shared model_name() const;

  private:
    bool io_entity_config(archive_stream& ar, uint16_t version);
    bool io_entity_state(archive_stream& ar);
    bool io_links(archive_stream& ar);
    void pass_to_parent(const hit_desc& hit);
    // The child when it is an inventory item, else null.
    static centity* attached_item(const weak_ref& child);
    void proximity_check();
};

// The entity behind a link when it is a physical entity; null for an empty or dead link.
centity* link_as_centity(uobject_link& link);

class canimated_entity : public centity {
  public:
    static constexpr const char* class_name = "canimated_entity";
    using base_class = centity;

    // The centity configuration, then the model's skeleton_adv (an animated model has one; any
    // other is logged) and the sequence player bound to it and the model's skeleton.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The centity's, then the skeleton_adv released and the sequence player unbound.
    void destroy() override;
    void unbind_visual() override;
    uint32_t update_mask(uint32_t time) override { return centity::update_mask(time) | 0x200u; }
    // The centity's, then its sequences advanced with its parameter values.
    void update(uint32_t time, matrix& m) override;
    // The centity's state, then the sequence player's (its current sequence, plan and channels).
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    // A sequence by name, as a console aid asks: a looped one becomes the sequence player's own
    // (channel 0, kept in the entity's state), a one-shot one plays on channel 1 and its end is
    // logged. False when the entity has no such sequence or no free channel record.
    bool play_sequence_by_name(const str_shared& name);
    // The end callback of a sequence played by name.
    void on_named_sequence_end(uint32_t seq);

    skeleton_sequence* skeleton_adv = nullptr; // the model's, stopped when released
    // Its animation parameters in the skeleton's order, sized at configuration load.
    param_values anim_params;
    // The channel records already logged as playing at their whole weight (one bit a record).
    uint32_t logged_whole = 0;
    // The skeleton, the idle sequence player on it and the player's inline list of 8.
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    uint32_t motion_values[2] = {0, 0};
    u_small_vector<sequence_element, 8> sequence_list;
};

// The physical entity's class parameters: the uobject_params, then the collision values.
struct centity_params : uobject_params {
    str_shared collision_sound;
    str_shared collision_track;
    uint32_t collision_interval = 0;
    float collision_move = 0.0f;
    float attach_threshold = 0.0f;
    float attach_armor = 0.0f;

    static void load_block(centity_params& b, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

// The animated entity's block: the centity_params layout with a loader of its own.
struct canimated_entity_params : centity_params {
    static void load_block(canimated_entity_params& b, param_reader& r, uint16_t version);
};
