// The world, level and effect object classes: static props, zones and ladders, AI points, script
// holders, vehicles and stations, game-mode objects, the hands, bushes, webs, ragdolls and the
// particles object. Their behaviour arrives with the entity base and the world-object subsystems;
// what is here is the class tree, the views their blocks bind and the casts that name them.
#pragma once

#include "game/devices/cexplosive.h"
#include "game/items/ammo_params.h"
#include "game/items/explosive_params.h"
#include "game/entity/cform_zone.h"
#include "game/entity/entity_classes.h"
#include "game/entity/interest_params.h"
#include "game/level/igame_level.h"
#include "game/level/level_zones.h"
#include "game/object/param_reader.h"
#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/shells/shell_factory.h"
#include "physics/shells/shell_owner.h"
#include "physics/world/physics_services.h"
#include "sound/manager/sound_ref.h"
#include "vs/blocks/npc_state_request.h"
#include "vs/blocks/player_event_listeners.h"
#include "vs/blocks/actions/station_actions.h"
#include "vs/u_vs_core/base_action.h"
#include "game/npc/body/ik_terrain.h"
#include "core/threading/spin_lock.h"
#include "core/values/vs_value.h"
#include "game/weapons/weapon_parts.h"
#include "game/world/world_object_interfaces.h"
#include "urender/particles/particle_effect.h"
#include "urender/scene/water.h"

class soft_model;
class cplayer;
class render_light;
struct game_mtl_pair;

// The physics side of a static prop, held in its controller slot: the static collision form built
// from the entity's model with the prop's three collision parameters.
class static_collision_controller final : public entity_controller {
  public:
    ref_ptr<cform> form;
    ~static_collision_controller() override;
    // Told to detach from the scene; the form goes to the world's deferred releases.
    void detach_form();
};

// The static prop (STATICPROP): a model that never moves by itself, collides when configured to and
// rests after its first update, staying in the spatial database. State flag 0x800 marks a prop whose
// render sector is fixed.
class static_prop : public uobject {
  public:
    static constexpr const char* class_name = "static_prop";
    using base_class = uobject;
    static constexpr uint32_t fixed_sector = 0x800;
    static constexpr uint8_t default_group = 4;
    ~static_prop() override;
    // Rays meet the prop on its static collision form.
    const cform* collision_form() const override;
    bool is_replicable() const override { return false; }
    bool can_scale() const override { return true; }
    void update_post(uint32_t time) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    uint32_t update_mask(uint32_t) override { return 0; }
    // With a model and anything but (0, 4, 0), the collision object replaces the previous one; a
    // prop without a physics world gets none.
    virtual void create_collision(bool collide, uint8_t group, bool flag2);
    // The three parameters read back from the collision object; (0, 4, 0) and false without one.
    bool collision_params(bool& collide, uint8_t& group, bool& flag2) const;
    // Detaches and drops the collision object; the prop is no longer controlled nor collidable.
    void release_collision();
    // "flags" and "collision_group", in both directions (a reader from this version).
    bool io_collision(archive_stream& ar, uint16_t version);
};

// The interest point (O_INTEREST): an entity that only carries an interest record. It is loud while
// the record is active and rests from its first update on, staying in the spatial database.
class interest_point : public uobject {
  public:
    static constexpr const char* class_name = "interest_point";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    bool can_scale() const override { return false; }
    void* get_interest_record() const override { return const_cast<interest_params*>(&interest); }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    uint32_t interest_word = 0;
    interest_params interest;
};

// The ice's class values: the four crack motions by the side it is cracked from (forward, back,
// left, right), the idles of cracked ice free and stood on, the sounds, the two bones, the
// particles at their locators, and what the player standing on it takes: a camera track with its
// fade-in and fade-out and one factor for every movement speed.
struct breakable_ice_section {
    enum side : uint8_t { fwd, bwd, lft, rgt };
    str_shared crack_anim[4];
    str_shared crack_idle_anim;
    str_shared crack_idle_anim_down;
    str_shared crack_sound;
    str_shared bone_solid;
    str_shared bone_cracked;
    str_shared crack_particle_name;
    str_shared crack_particle_locator;
    str_shared push_particle_name;
    str_shared push_particle_locator;
    str_shared push_camera_track;
    vec2f push_camera_track_accrue_falloff{0.0f, 0.0f};
    float push_speed_values = 1.0f;
    str_shared push_sound;
    static void load(breakable_ice_section& s, param_reader& r, uint16_t version);
};

// A sheet of ice that cracks under a harpy in its trigger sphere (one whose crack event is fresh,
// a dead one, or one that always cracks ice) or at a script's order, by a crack motion chosen by
// the side it is cracked from. Cracked, it slows the player standing on it, shakes the view and
// idles in its stood-on variant until the player steps off. It never mends.
class breakable_ice : public static_prop {
  public:
    static constexpr const char* class_name = "breakable_ice";
    using base_class = static_prop;
    bool is_replicable() const override { return false; }
    ~breakable_ice() override;

    // The prop's keys, then "sphere", "crack_particle_offset", "push_particle_offset", "cracked";
    // the trigger is built, and a cracked ice idles and shows its cracked bone at once.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // "flags": bit 0 cracked, bit 1 stood on. A loaded cracked ice shows its bones and idles again.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void bind_visual() override;
    void destroy() override;
    // Entered (0) and left (1) reports of the trigger sphere.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    uint32_t update_mask(uint32_t time) override;
    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;

    // The no-position marker: the crack motion is drawn at random.
    static vec4f no_position();
    // Cracks the ice from a world position (or the marker): the side's motion once, then the idle;
    // the particles, the sound and the bones.
    void crack(const vec4f& at);
    void vs_break_ice(const vec4f& at) override { crack(at); }
    // The player steps on (true) or off the cracked ice.
    void push(bool on, cplayer* player);
    // The idle of cracked ice, stood on or free; nothing while intact.
    void on_crack_idle();
    void set_cracked_bones(bool broken);

    // The side of a heading a in degrees (from the ice's forward axis, +x side positive).
    static breakable_ice_section::side side_of_angle(float a_deg);
    // The heading of `at` seen from `from`, in the frame of `ice_world`, in degrees.
    static float angle_from(const matrix& ice_world, const vec3f& from, const vec3f& at);
    // Whether a harpy in the sphere cracks the ice now: a qualifying one always on intact ice, only
    // a live one on cracked ice.
    static bool harpy_cracks(bool cracked, bool alive, bool always, uint32_t ice_crack, uint32_t now);

    spin_lock inside_lock;
    u_vector<weak_ref> inside;
    ref_ptr<ref_counted> trigger;
    entity_physics_owner trigger_owner;
    vec4f sphere{0.0f, 0.0f, 0.0f, 0.0f};
    uint16_t bone_solid_id = 0xFFFF;
    uint16_t bone_cracked_id = 0xFFFF;
    matrix_43T crack_particle_offset = matrix_43T::identity();
    matrix_43T push_particle_offset = matrix_43T::identity();
    bool cracked = false;
    bool pushed = false;
    weak_ref pushed_player;
    const breakable_ice_section* own_params = nullptr;

  private:
    void create_trigger();
    void release_trigger();
    bool io_ice_config(archive_stream& ar);
    void play_ice_motion(const str_shared& motion, uint8_t loop_mode, bool idle_after);
};

// The health part of a breakable: what hits do to its health.
class breakable_health {
  public:
    virtual void set_health(float value) = 0;
    // health -= power; answers the new health.
    virtual float apply_damage(float power) = 0;
    // A hit on the part's own health through apply_damage.
    virtual float apply_hit(const hit_desc& h);
    virtual void die_of_hit(const hit_desc& h) = 0;

  protected:
    ~breakable_health() = default;
};

// The static breakable object (STATICPROP_BREAKABLE): a static prop with health. A lethal hit holds
// it at 0.01 until its one deferred death, which plays the die sound and particles, then swaps in
// the die model (still colliding as before) or puts the prop on the game's removal list.
class uobject_static_breakable : public static_prop, public breakable_health {
  public:
    static constexpr const char* class_name = "uobject_static_breakable";
    using base_class = static_prop;
    ~uobject_static_breakable() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update(uint32_t time, matrix& m) override;
    bool hit(hit_desc& h) override;
    void die(const weak_ref& killer) override;
    void die_of(const hit_desc& h) override;
    bool is_alive() const override { return health > 0.0f; }
    void list_script_refs(vs_ref_list& list) override;
    void release_script_list() override;
    // The script list's containers in list_script_refs order.
    uint32_t vs_container_count() const override;
    vs_container* vs_container_at(uint32_t i) const override;
    void vs_hit(const script_hit_block& block) override;
    // The class operations the breakable answers as given.
    bool accepts_hits() const override { return true; }
    virtual bool may_die() const { return true; }
    virtual uint32_t die_model_key_options() const { return 0; }

    void set_health(float value) override { health = value; }
    float apply_damage(float power) override {
        health -= power;
        return health;
    }
    void die_of_hit(const hit_desc& h) override { die_of(h); }

    float health = 0.0f;
    uint8_t die_sound_type = 0;
    str_shared die_sound;
    ref_ptr<render_model> die_model;
    str_shared die_model_name;
    str_shared die_particles;
    uint8_t ignore_rotation = 0;
    vs_attachment_lists* script_lists = nullptr; // owned; null while both lists are empty

  private:
    bool io_breakable(archive_stream& ar, uint16_t version);
    void free_empty_lists();
};

// A piece of the advanced breakable beside its health part: the same operations over a value of
// its own, except that the death asked through it is declined (it answers true: the piece is
// spent, the breakable lives on).
class breakable_piece {
  public:
    virtual void set_health(float value) = 0;
    // value -= power; answers the new value.
    virtual float apply_damage(float power) = 0;
    // A hit on the piece's own value through apply_damage.
    virtual float apply_hit(const hit_desc& h);
    virtual bool die_of_hit(const hit_desc& h) = 0;

  protected:
    ~breakable_piece() = default;
};

// The advanced breakable's class values: the bone shown once it has broken and the one shown
// while it is whole.
struct breakable_advanced_section {
    str_shared bone_solid;
    str_shared bone_breacked;
    static void load(breakable_advanced_section& s, param_reader& r, uint16_t) {
        r.read_tagged_or_stringz("bone_solid", archive_string_kind::bone_str, s.bone_solid);
        r.read_tagged_or_stringz("bone_breacked", archive_string_kind::bone_str, s.bone_breacked);
    }
};

// The advanced breakable (BREAKABLE_ADVANCED): a static breakable whose die model is read with key
// options of its own, carrying a second piece beside its health part. Instead of dying it swaps
// two bones on its first accepted hit: the broken bone shows, the whole one hides, for good.
class breakable_advanced : public uobject_static_breakable {
  public:
    static constexpr const char* class_name = "breakable_advanced";
    using base_class = uobject_static_breakable;
    static constexpr uint32_t die_model_options = 0x20000;
    uint32_t die_model_key_options() const override { return die_model_options; }
    // The base keys, then "breacked"; the bones are paired to it at once.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The bones of the class values found in the bound model's skeleton (0xFFFF without).
    void bind_visual() override;
    // Every hit the base accepts breaks it, whatever health is left.
    bool hit(hit_desc& h) override;
    // It keeps its model and stays in the level.
    void die(const weak_ref&) override {}
    bool may_die() const override { return false; }
    // Whole it rests as a prop does; broken it is updated as an entity, so its bones are drawn.
    uint32_t update_mask(uint32_t time) override { return breacked ? uobject::update_mask(time) : 0; }
    void update_post(uint32_t time) override;
    // bone_solid_id visible exactly when broken, bone_breacked_id exactly when whole.
    void set_breacked_bones(bool broken);
    uint16_t bone_solid_id = 0xFFFF;
    uint16_t bone_breacked_id = 0xFFFF;
    bool breacked = false;
    const breakable_advanced_section* own_params = nullptr;

    struct second_piece final : breakable_piece {
        void set_health(float v) override { value = v; }
        float apply_damage(float power) override {
            value -= power;
            return value;
        }
        bool die_of_hit(const hit_desc&) override { return true; }
        float value = 0.0f;
    };
    second_piece piece;
};

// The AI point (O_AIPOINT): a placed marker with up to four weighted links to other entities, from
// which the AI picks a successor. It takes part in one update after placement, then rests outside
// the spatial database.
class ai_point : public uobject {
  public:
    static constexpr const char* class_name = "ai_point";
    using base_class = uobject;
    static constexpr uint32_t link_count = 4;
    ~ai_point() override;
    bool is_replicable() const override { return false; }
    bool can_scale() const override { return false; }
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    uint32_t update_mask(uint32_t) override { return 0; }
    // A live link of weight 0 is the certain choice; otherwise each live link wins with its share
    // of the live weights, drawn with the engine's random step. Empty when no link lives.
    void pick_link(weak_ref& out);
    // The four "link_N" sections and "ai_map", in both directions.
    bool io_links(archive_stream& ar);

    struct weighted_link {
        uobject_link link;
        float weight = 0.0f;
    };
    weighted_link links[link_count];
};

// The waypoint of a patrol point: the next point and the names of what to do there; released the
// link first, then the names.
struct waypoint_part {
    str_shared names[5];
    weak_ref next;
};

class patrol_point : public ai_point {
  public:
    static constexpr const char* class_name = "patrol_point";
    using base_class = ai_point;
    // The AI point's keys, then "min_wait_time", "max_wait_time" (ms) and the state an NPC takes
    // here. A max below the min is raised to it in memory once saved; the file keeps both.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    const npc_state_request* vs_patrol_state() const override { return &state; }
    uint32_t min_wait_time = 0, max_wait_time = 0;
    npc_state_request state;
    waypoint_part waypoint;
    uint64_t block[2] = {0, 0};
    uint8_t flag = 0;
    uint16_t patrol_entity = 0xFFFF;
    float wait_times[2] = {2.0f, -1.0f};
    uint32_t wait_value = 0;
};

class script_ref_resolver;

// The script holder (VISUALSCRIPT): an invisible entity that only carries script containers. It
// never collides, starts inactive and, unless attached, leaves the spatial database and the
// update lists after its first update.
class vs_holder : public uobject {
  public:
    static constexpr const char* class_name = "vs_holder";
    using base_class = uobject;
    static constexpr float holder_radius = 0.35355f;
    float get_radius() const override { return holder_radius; }
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    uint32_t update_mask(uint32_t) override { return 0; }
    // Restarts the own script, then, unattached and off the timed updates, runs once more.
    void vs_restart_scripts() override;

  protected:
    // Configurations up to version 6 carry the scripts' graph inline.
    static constexpr uint16_t last_inline_version = 6;
    // What every holder does after the entity base's configuration.
    void settle_after_config();
};

// The reference holder (VISUALSCRIPT_REF): a holder that names a shared script ("reference") and
// has no container of its own.
class vs_holder_ref : public vs_holder {
  public:
    static constexpr const char* class_name = "vs_holder_ref";
    using base_class = vs_holder;
    bool load_config(archive_stream& ar, uint16_t version) override;
    vs_container* get_script_list(bool) override { return nullptr; }
    void list_script_refs(vs_ref_list&) override {}
    // "reference": kept only when the resolver accepts it (without one, as read).
    virtual bool read_reference(archive_stream& ar, const script_ref_resolver* resolver);
    virtual void write_reference(archive_stream& ar);
    str_shared reference;
};

// The proxy (PROXY): stands for a list of entities in scripts. The commands it passes on are carried
// out on every listed entity that lives, in list order, instead of on the proxy.
class proxy : public uobject {
  public:
    static constexpr const char* class_name = "proxy";
    using base_class = uobject;
    ~proxy() override;
    void update_post(uint32_t time) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    uint32_t update_mask(uint32_t) override { return 0; }
    // The proxy is the level's group entity: script walks over targets, relatives' signals and the
    // game's detaching reach its members through this list.
    u_vector<uobject_link>* group_members() override { return &entities; }
    bool vs_pass_on(action& issuer, vs_command command, vs_direct_command* direct) override;

    // How a passed-on command reaches a listed entity: the issuing block acts on it (start), stops
    // its action on it (stop), or the command itself is called on it (direct).
    enum class form : uint8_t { start, stop, direct };
    static form form_of(vs_command command);
    // The live listed entities, in list order.
    template <class F> void for_each_live(F&& fn) {
        for (uint32_t i = 0; i < entities.size(); ++i) {
            uobject_link& l = entities[i];
            if (!l.resolve()) continue;
            ref_ptr<uobject> e = l.link.lock<uobject>();
            if (e) fn(*e);
        }
    }
    // Links whose entity is gone leave the list; the others keep their order.
    void compact();
    // The "entities" array in both directions; a writer compacts the list first.
    bool io_entities(archive_stream& ar);

    u_vector<uobject_link> entities;
};

class soft_cloth_mesh;

// A placed cloth: its configuration is the cloth settings word (collision group and the
// cloth_setting bits) and two collision-group factors, handed to its cloth shell.
class soft_entity : public uobject {
  public:
    static constexpr const char* class_name = "soft_entity";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The class's own settings block: read or written by the archive's direction.
    virtual bool io_settings(archive_stream& ar, uint16_t version);

    uint32_t settings = 0;
    float two_way_clg_factor = 0.0f;
    float attach_clg_factor = 0.01f;

    // The cloth is built (or taken back from the world's parked cloths) at spawn, from the cloth
    // model of the entity's model name; when the entity goes it is parked for the next owner of
    // the same model and settings.
    void spawn() override;
    void destroy() override;
    ~soft_entity() override;
    // Kept on the update list: each frame's activation step follows the camera.
    uint32_t update_mask(uint32_t time) override { return uobject::update_mask(time) | 0x4u; }
    void update_post(uint32_t time) override;
    // A hit below 20 of impulse leaves the cloth; a stronger one reaches it. Always taken.
    bool hit(hit_desc& h) override;
    static constexpr float hit_impulse_min = 20.0f;
    // Squared camera distances: the cloth goes beyond the far one, and is made inside the
    // activation limit (shorter for the instanced class); in between it keeps what it has.
    static constexpr float far_d2 = 625.0f;
    virtual float activation_d2() const { return far_d2; }
    // The cloth made or let go for a camera at `camera`; "active" marks it near.
    void activation_step(const vec3f& camera);
    shell_creation_params cloth_params() const;
    cphysics_shell* cloth() const { return shell_; }
    // What the cloth handed over last: positions with normals, triangles and bounds. Each
    // hand-over goes on to the entity's model when that is a soft model, which draws it.
    const cloth_soft_mesh& cloth_mesh() const { return mesh_; }
    // The soft mesh of the entity's render model that the hand-overs reach, or null.
    soft_cloth_mesh* drawn_mesh() const { return drawn_; }
    cloth_prefetch_target& cloth_prefetch() { return mesh_; }

  private:
    // Keeps the simulated mesh for the entity; the cloth starts from it when taken back near the
    // camera.
    class kept_mesh final : public cloth_soft_mesh, public cloth_prefetch_target {
      public:
        explicit kept_mesh(soft_entity& e) : entity_(e) {}
        const cloth_vertex* simulated() const override { return vertices.size() ? vertices.data() : nullptr; }
        void reset() override;
        void take(const cloth_vertex* positions_normals, uint32_t vertex_count, const uint16_t* indices,
                  uint32_t index_count, const vec3f& min, const vec3f& max) override;
        // The prefetch makes room for the cloth's counts ahead of its first hand-over.
        str_shared soft_model_name() const override { return entity_.get_model_name(); }
        bool soft_mesh_ready(uint16_t index_count, uint16_t particle_count) override;
        void soft_mesh_prepare(uint16_t index_count, uint16_t particle_count) override;
        u_vector<cloth_vertex> vertices;
        u_vector<uint16_t> triangles;
        vec3f box_min{0, 0, 0}, box_max{0, 0, 0};

      private:
        soft_entity& entity_;
    };
    // What the shell asks of the entity: its place and name; a cloth has no skeleton.
    class cloth_owner final : public shell_owner {
      public:
        explicit cloth_owner(soft_entity& e) : entity_(e) {}
        const matrix& owner_xform() const override;
        bool has_visual() const override;
        skeleton_instance* owner_skeleton() const override { return nullptr; }
        const char* owner_name() const override;
        bool attached_to_parent() const override { return false; }
        uint32_t refresh_physics() override { return 0; }
        void on_physics_activity() override {}

      private:
        soft_entity& entity_;
        mutable matrix xform_ = matrix::identity();
    };
    void park_cloth();
    void make_cloth();
    // The render model's soft mesh, drawn from what the cloth hands over (null: the model has no
    // soft part, or no renderer keeps soft buffers).
    void attach_drawn_mesh();
    void release_drawn_mesh();
    cphysics_shell* shell_ = nullptr;
    soft_cloth_mesh* drawn_ = nullptr;
    kept_mesh mesh_{*this};
    cloth_owner owner_{*this};
};

// The instanced cloth: fixed settings, nothing of its own in the configuration.
class soft_entity_inst : public soft_entity {
  public:
    static constexpr const char* class_name = "soft_entity_inst";
    using base_class = soft_entity;
    bool io_settings(archive_stream& ar, uint16_t version) override;
    float activation_d2() const override { return 240.25f; }
};

class force_field_interface {
  public:
    virtual bool affects(const uobject* other) const {
        (void)other;
        return false;
    }
    virtual float strength() const { return 0.0f; }

  protected:
    ~force_field_interface() = default;
};

// A level designer's force field: its configuration is the field's description (volumes, "active",
// then the parameter block); the physics world builds the field from it through
// entity_force_field_source.
class force_field : public uobject, public force_field_interface {
  public:
    static constexpr const char* class_name = "force_field";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    // The field keeps the size its description gives it.
    bool can_scale() const override { return false; }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The field is built in the world's main scene and stepped by the world from here on.
    void spawn() override;
    void destroy() override;
    void on_placement_changed() override;
    ~force_field() override;
    // A saved game holds nothing of a field: its configuration is all of it.
    bool load_state(archive_stream&, uint16_t) override { return true; }
    void save_state(archive_stream&) override {}
    // Scripts switch the field: 0 on, 2 over (a field without volumes counts as off), else off.
    void vs_set_active(uint32_t mode) override;
    void vs_set_active_value(bool on) override { set_active(on); }
    // A script's description of the same kind replaces the field's (apply_description); another
    // kind changes nothing.
    bool vs_set_force_field(const force_field_params& params) override;

    // The active bit, and the built field's interaction with it.
    void set_active(bool on);
    // Another description of the field's kind: its parameters, rotation power and the animation
    // and interaction bits; the kind, the active bit and bit 15 (the shells' response) stay the field's.
    void apply_description(const force_field_params& other);
    bool is_active() const;

    force_field_description description;
    cnx_force_field* field = nullptr;

  private:
    // The field of the description in the world's main scene; nothing without volumes or a world.
    void build_field();
    void drop_field();
};

// Answers the physics world's cloth prefetch with the soft entities' meshes; stateless.
class soft_entity_prefetch_source final : public cloth_prefetch_source {
  public:
    cloth_prefetch_target* prefetch_target(const weak_ref& owner) const override;
};
const cloth_prefetch_source& soft_entity_prefetch();

// Answers the physics world about force-field owners that are force_field entities.
class entity_force_field_source final : public force_field_source {
  public:
    const force_field_description* force_field_of(const weak_ref& owner) const override;
    bool owner_transform(const weak_ref& owner, matrix& out) const override;
};

// The class values of placed explosions: the explosive's sounds, particles and light kind.
struct explosion_class_section {
    explosive_class_params explosive;
    static void load(explosion_class_section& s, param_reader& r, uint16_t) { s.explosive.load(r); }
};

// A placed explosion: inert until a script's hit sets it off, once; the explosive part does the
// rest and removes it at the end. Its blast is its own, read with its placement.
class explosion : public uobject {
  public:
    static constexpr const char* class_name = "explosion";
    using base_class = uobject;
    explosion();
    bool activate_by(const activation_record& r) override {
        explosive.activate(r.activator);
        return true;
    }
    bool deactivate() override {
        explosive.deactivate();
        return true;
    }
    // A second hit before the queued explosion runs queues it again for now; after it, a line.
    void vs_hit(const script_hit_block& block) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    uint32_t update_mask(uint32_t time) override {
        return uobject::update_mask(time) | explosive.update_mask();
    }
    void destroy() override;
    const void* own_params = nullptr;
    // The named callbacks of the explosive part.
    void do_on_explode() { explosive.do_on_explode(); }
    void do_on_real_explode() { explosive.do_on_real_explode(); }
    void do_on_explode_end() { explosive.do_on_explode_end(); }
    void do_stop_light() { explosive.do_stop_light(); }
    explosive_params blast;
    str_shared label;
    // Released: the sound name, the effects, the explosive part.
    cexplosive explosive{this, make_member_delegate<&explosion::do_stop_light>(this, delegate::tag_entity)};
    cexplosive* as_explosive() override { return &explosive; }
    effect_holder_part effects_part;
    str_shared sound_name;
    uint64_t blocks[2][2] = {{0, 0}, {0, 0}};
    int32_t index = -1;
    void* target = nullptr;
};

// The particles object is in the world as soon as it exists.
// A level effect: one particle effect at a transform, with a colour and a lifetime. It goes by
// itself when the lifetime is up, 100 ms after its particles end, or 1 ms after finish.
class uobject_particles : public uobject {
  public:
    static constexpr const char* class_name = "uobject_particles";
    using base_class = uobject;
    uobject* post_construct() override;
    // Makes the named effect through the render front end, places it at the transform moved by the
    // offset and attaches it. False (quietly) when no such effect can be made.
    bool start(const matrix& transform, const vec3f& offset, const str_shared& name, uint32_t life,
               uint32_t color);
    // Takes the effect: its colour, the smaller of the two lifetimes, the transform.
    void attach(const matrix& transform, particle_effect* effect, uint32_t life, uint32_t color);
    // (Re)queues the self-destruction for the current lifetime; none for a lifetime of 0 or less.
    void schedule_end();
    // Stops the object early: it goes 1 ms later.
    void finish();
    // The queued call: nothing once cancelled.
    void self_destruct();
    // Each frame while the effect exists: the effect follows the object, a stop the level asked for
    // is made once, and a finished effect is let go with the object 100 ms behind it.
    void update_post(uint32_t time) override;
    void destroy() override;
    // The effect needs the post update.
    uint32_t update_mask(uint32_t time) override { return uobject::update_mask(time) | (system ? 4u : 0u); }

    // 0xAARRGGBB to (r, g, b, a) in [0, 1].
    static vec4f color_of(uint32_t color);

    uint8_t started = 0;
    ref_ptr<particle_effect> system;
    vec4f bounds_min{3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f};
    vec4f bounds_max{-3.402823466e+38f, -3.402823466e+38f, -3.402823466e+38f, -3.402823466e+38f};
    uint32_t start_time = 0;
    str_shared effect_name;
    int32_t lifetime = -1;
    int32_t due_time = -1;
    // Set by the level when the effect is pushed out of a full ring.
    uint32_t stop_request = 0;
};

// The ladder's class values: how far below the box's top the top is reached, and the climbing
// speed the player takes from it.
struct ladder_class_section {
    float threshold = 0.0f;
    float ladder_speed = 1.0f;
    static void load(ladder_class_section& s, param_reader& r, uint16_t) {
        r.read_fp32("threshold", s.threshold);
        r.read_fp32("ladder_speed", s.ladder_speed);
    }
};

// A ladder: a shaped zone the player climbs. Walked into, it becomes the player's ladder zone and
// takes the player when the player looks at it and faces its climbing side (from above its top
// line, the side it is left by). While climbed it watches the player's height: down past its foot
// lets go, up past its top line moves the player off the top in two timed moves to its exit side.
// A jump lets go; the weapon keys are swallowed. The level's ladder listeners, then its own, hear
// every attach, arrival and detach (vs_ladder_listener's codes). Game thread.
class ladder : public shaped_object, public ladder_interface {
  public:
    static constexpr const char* class_name = "ladder";
    using base_class = shaped_object;
    enum : uint8_t {
        event_attached = 0,
        event_detached = 1,
        event_top = 2,
        event_bottom = 3,
        event_jump = 4,
        event_disabled = 5,
        event_arrived = 6,
    };

    ladder();
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void destroy() override;
    void update(uint32_t time, matrix& m) override;
    uint32_t update_mask(uint32_t time) override;
    ladder_interface* as_ladder() override { return this; }
    physics_owner* trigger_events() override;
    // Only the level's player counts: entered, the ladder is its ladder zone and it tries to climb
    // at once; left, the zone is cleared.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    void vs_turn_ladder(bool on) override { set_enabled(on); }

    // The player's grab ("try_attach"): false when the camera is on the ladder's origin, the view
    // is off the ladder past the player's link angle or not along the facing the side asks for;
    // otherwise the player is taken when the ladder is enabled, which is the answer.
    bool grab_ladder(cplayer& player) override;
    bool hands_allowed() const override { return false; }
    bool is_inactive() const override { return false; }
    float climb_speed() const override;
    // The view's limits: the yaw of the ladder's z axis, and "down_angle" when taken from the
    // top, else minus "up_angle".
    void view_angles(float& yaw, float& pitch) const override;
    // "jump" is swallowed both ways and its press lets go (once no move runs); the weapon keys are
    // swallowed.
    bool action_hook(uint32_t action, bool pressed) override;
    // Off with a player on it lets the player go at once ("disabled").
    void set_enabled(bool on);
    bool enabled_now() const { return enabled != 0; }
    cplayer* climber() const;

    // Listeners of this ladder alone; the level's list hears every ladder first.
    bool add_listener(vs_ladder_listener* l);
    void remove_listener(vs_ladder_listener* l);

    weak_ref player;
    vec3f bb_min{0, 0, 0}, bb_max{0, 0, 0};
    float player_height_last = 0.0f;
    float threshold_offset = 0.0f;
    float automove_dt = 0.0f;
    float detach_distance = 0.0f;
    float detach_speed = 0.0f;
    float up_angle = 0.0f, down_angle = 0.0f;
    uint8_t detach_side = 0;
    uint8_t automove_complete = 0;
    uint8_t link_state = 1;
    uint8_t linked_top = 0;
    uint8_t bb_set = 0;
    uint8_t enabled = 1;
    uint8_t custom_movement = 0, custom_civil_mode = 0;
    u_vector<vs_ladder_listener*> listeners;
    entity_physics_owner trigger_owner;
    const ladder_class_section* own_params = nullptr;

  private:
    void attach(cplayer& p);
    void detach();
    void move_off_top(cplayer& p);
    void tell(uint8_t event, const weak_ref& who);
    // The box from the collision form once it reports its bounds; false until then.
    bool take_box();
    float threshold() const { return own_params ? own_params->threshold : 0.0f; }
    // The height above which the player counts as arriving from the top.
    float top_line_from_above() const;
    bool io_config(archive_stream& ar);
    bool io_state(archive_stream& ar);
};

// The deprecated zones ("CLAYMORE_ZONE", "BUSH_ZONE", "HEAP_ZONE", "WEB_ZONE") keep only a switch:
// loading the configuration switches the control sub-object off; their saved state is the flag
// "_active", given to the sub-object on loading.
namespace deprecated_zone {
void after_config(uobject& o, uint8_t& active);
// Both directions; o (the zone) hears the loaded switch and is unused when writing.
bool io_state(uobject* o, uint8_t& active, archive_stream& ar);
bool load_state(uobject& o, uint8_t& active, archive_stream& ar);
void save_state(uint8_t active, archive_stream& ar);
// "#!G deprecated object [%s] - remove from level!" to the development messages.
void note(const uobject& o);
} // namespace deprecated_zone

// The deprecated zones: their switch after the zone's own state, and the development message on
// loading and on every trigger report.
#define NOTED_ZONE_OPERATIONS(base)                                                                          \
    bool load_config(archive_stream& ar, uint16_t version) override {                                        \
        const bool ok = base::load_config(ar, version);                                                      \
        deprecated_zone::after_config(*this, active);                                                        \
        deprecated_zone::note(*this);                                                                        \
        return ok;                                                                                           \
    }                                                                                                        \
    bool load_state(archive_stream& ar, uint16_t version) override {                                         \
        return base::load_state(ar, version) && deprecated_zone::load_state(*this, active, ar);              \
    }                                                                                                        \
    void save_state(archive_stream& ar) override {                                                           \
        base::save_state(ar);                                                                                \
        deprecated_zone::save_state(active, ar);                                                             \
    }                                                                                                        \
    void on_deferred_notify(const weak_ref&, uint32_t) override {                                            \
        deprecated_zone::note(*this);                                                                        \
    }                                                                                                        \
    uint8_t active = 0

// The old claymore zone keeps its shapes' state before its switch, and tells the developer that
// it should go whenever it loads or something walks into it.
class claymore_zone : public shaped_object {
  public:
    static constexpr const char* class_name = "claymore_zone";
    using base_class = shaped_object;
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    uint8_t active = 0;
};

// Told when an entity enters or leaves a restrictor zone (the zone triggers of scripts).
class restrictor_listener {
  public:
    virtual void entered(const weak_ref& entity) = 0;
    virtual void left(const weak_ref& entity) = 0;

  protected:
    ~restrictor_listener() = default;
};

// Visits the entities inside a zone.
class zone_member_visitor {
  public:
    virtual void visit(const weak_ref& entity) = 0;

  protected:
    ~zone_member_visitor() = default;
};

// The restrictor zone: the entities inside its trigger volume, as the physics world's contact reports
// (through the entity manager's deferred notifications) tell it. Listeners and the level's handlers
// of its zone type hear of every entry and exit; a script command sent to the zone goes to everything
// inside and to whatever enters while the command stays applied. Members are not saved: the contact
// reports rebuild them after loading. Secondary thread only.
class base_zone : public shaped_object {
  public:
    static constexpr const char* class_name = "base_zone";
    using base_class = shaped_object;

    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void destroy() override;
    level_zone* zone_object() override { return &zone; }
    // The zone's trigger reports reach it through the entity manager.
    physics_owner* trigger_events() override;
    // A contact report: value 0 the contact started, otherwise it ended.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;

    void clear_members() { zone.inside.clear(); }
    void for_each_member(zone_member_visitor& v);
    // The contact count of the entity; 0 when it is not inside.
    uint32_t member_contacts(const weak_ref& entity) const;
    uint32_t member_count() const { return zone.inside.size(); }
    uint8_t zone_type() const { return zone.type; }
    // The level's handlers of the old type hear every member leave and those of the new one enter.
    void set_zone_type(uint8_t type);

    // A script command sent to the zone: the block works on every live member and on every entity
    // that enters while it stays applied (apply), until it is stopped (stop). Leaving stops it on
    // the member; a block without a deactivate input is a one-shot and is not applied again when that
    // member comes back, a continuous one is.
    void vs_apply(action* block);
    void vs_stop(action* block);
    uint32_t applied_count() const { return applied.size(); }
    // A script command the zone stands in for: applied to or stopped on its members, or handed to
    // each member as it is (the player's two direct commands). Motions sent to a zone that acts
    // itself too (self too) also play on its own model: the block goes on with them there.
    bool vs_pass_on(action& issuer, vs_command command, vs_direct_command* direct) override;

    struct applied_command {
        weak_ref member;
        const uobject* entity = nullptr; // the sort key, compared before the link is read
        action* block = nullptr;
        uint8_t forgotten = 0; // a one-shot whose member left
    };
    enum : uint8_t { zone_self_too = 0x1 };

    // Released: the members, the listeners, the applied commands.
    u_vector<applied_command> applied; // by entity address, then in the order they were made
    u_small_vector<action*, 4> zone_blocks;
    uint8_t zone_flags = 0;
    u_small_vector<restrictor_listener*, 8> listeners; // not owned
    level_zone zone;                                   // the members and the zone type
    entity_physics_owner trigger_owner;

    // Told after the listeners when an entity enters (true) or leaves the zone.
    virtual void on_member(const weak_ref& e, uobject* entity, bool entered) {
        (void)e, (void)entity, (void)entered;
    }

  private:
    void member_left(const weak_ref& e, uobject* entity);
    void member_entered(const weak_ref& e, uobject* entity);
    // The first entry of the entity (the end when it has none).
    uint32_t first_applied(const uobject* entity) const;
    bool insert_applied(const weak_ref& member, const uobject* entity, action* block);
};

class waterzone_interface {
  public:
    virtual float water_level() const { return 0.0f; }

  protected:
    ~waterzone_interface() = default;
};

class waterzone : public base_zone, public waterzone_interface, public water_surface_source {
  public:
    static constexpr const char* class_name = "waterzone";
    using base_class = base_zone;
    // Motions sent to the water play on its own model as well as on what is inside.
    waterzone() { zone_flags |= zone_self_too; }
    ~waterzone() override;
    bool is_present() const override { return true; }
    // A configured zone hands its surface to the renderer every frame, until it is destroyed.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void destroy() override;
    // The top face of the zone's shapes in the world, four corners in order round it; false
    // without shapes.
    bool surface_corners(vec3f (&corners)[4]) const;
    // The surface with the render sector under its middle; a surface in no sector has 0xFFFF
    // (nothing is drawn) and is logged once until it is in a sector again. Only the first call of
    // an engine frame places it: a second one hands the look with sector 0xFFFF and no corners.
    bool water_surface(water_surface_copy& out) override;
    // A body part of a live entity with a model striking the water (kind 2, on a bone): one of the
    // material pair's marks and its impact sound at the point. Always handled.
    bool hit(hit_desc& h) override;
    // The pair's splash sound, placed with the entity that made it as the AI's stimulus.
    static bool play_splash(const game_mtl_pair& pair, const vec3f& at, uobject* by);
    // Replicated only while a blend or a move of the zone runs: until its start time plus its
    // duration (summed without wrapping) passes the game clock.
    bool is_replicable() const override;
    // The zone's reports answer its water: bodies entering it float at its surface.
    physics_owner* trigger_events() override;
    // The surface: the zone's height plus the top of its first shape when that is a box (the box's
    // centre and half height), the zone's height when the first is no box; 0 without shapes.
    float water_level() const override;
    void save_config(archive_stream& ar) override;
    // The state: the offset still to go and the time left of a running move (0 when idle).
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update(uint32_t time, matrix& m) override;
    uint32_t update_mask(uint32_t time) override;

    // What blows up learns it lies in this water, so that its blast sounds and splashes wet: an
    // explosive entering takes the zone and in-water state 1; leaving clears the state unless its
    // owner set 2 itself. The claymore keeps its own flag and zone.
    void on_member(const weak_ref& e, uobject* entity, bool entered) override;
    // Glides the zone by the offset over the time; a time of 0 places nothing by itself. (Not
    // "move": that is the spatial database's own.)
    void move_by(const vec3f& offset, uint32_t time_ms);
    // Blends the look from a's to b's over the time (both must be water zones, else no blend runs).
    void blend_look(uobject* a, uobject* b, uint32_t time_ms);
    // The look's fractions from color to transparency_depth are mixed by u; the four switches are
    // b's from the middle on; textures and angle stay out's own.
    static void mix_looks(const water_params& a, const water_params& b, float u, water_params& out);
    // The point lifted (or lowered) onto the zone's surface; the point itself when it is no water.
    static vec3f surface_point(uobject* zone, const vec3f& point);
    // The look's keys in both directions: "density" is 1 - transparency from version 20 on, the
    // transparency itself before.
    static bool io_look(archive_stream& ar, uint16_t version, water_params& look);

    // Released: the two counted objects, then the two links (the look blend's sources, a and b).
    weak_ref links[2];
    ref_ptr<ref_counted> counted[2];
    // The running move, in game milliseconds (duration 0 when idle).
    uint32_t start_time = 0;
    uint32_t duration = 0;
    vec3f move_from{0, 0, 0}, move_to{0, 0, 0};
    // The running look blend.
    uint32_t blend_start = 0;
    uint32_t blend_time = 0;
    // What the renderer draws the surface with.
    water_params surface;
    // The water's game material (0xFFFF none).
    uint16_t material = 0xFFFF;

  private:
    struct water_face final : physics_water_zone {
        explicit water_face(const waterzone& z) : zone(z) {}
        float surface_height() const override { return zone.water_level(); }
        const waterzone& zone;
    };
    water_face water_{*this};
    bool out_of_sectors_logged_ = false;
    // The engine frame of the last placed surface (none yet: the counter's last value).
    uint32_t last_frame_ = 0xFFFFFFFFu;
    uint32_t splash_random_ = 1;

  public:
    // Hits that found the pair of the striking part's material and the water's, and the marks of
    // theirs the renderer took.
    uint32_t splashes = 0;
    uint32_t splash_marks = 0;
};

// The old bush zone: loads switched off, keeps the zone's state and its switch, and only tells the
// developer that it should go, on loading and whenever something walks into it.
class bush_zone : public base_zone {
  public:
    static constexpr const char* class_name = "bush_zone";
    using base_class = base_zone;
    NOTED_ZONE_OPERATIONS(base_zone);
};

// The old heap zone: as the old bush zone, it loads switched off and only asks to be removed.
class heap_zone : public base_zone {
  public:
    static constexpr const char* class_name = "heap_zone";
    using base_class = base_zone;
    NOTED_ZONE_OPERATIONS(base_zone);
};

// The old web zone: as the old bush zone.
class web_zone : public base_zone {
  public:
    static constexpr const char* class_name = "web_zone";
    using base_class = base_zone;
    NOTED_ZONE_OPERATIONS(base_zone);
};

// The multi-particle effect (EFFECTM): an effect entity whose scripts run up to three particle
// systems of their own beside its configured one, each in a slot under the script description that
// started it. Model, effects holder and slots together never present more than three visuals.
// Slots are not saved.
class uobject_effect_multi : public uobject_effect {
  public:
    static constexpr const char* class_name = "uobject_effect_multi";
    using base_class = uobject_effect;
    static constexpr uint32_t slot_capacity = 3;
    struct particle_slot {
        matrix transform = matrix::identity();
        ref_ptr<particle_effect> particles; // null once its system ended
        const void* key = nullptr;          // the script description that started it (identity)
        uint8_t local_space = 0;
        uint8_t position_only = 0;
    };
    ~uobject_effect_multi() override;

    // The slot of the key; with create, a free one (1 + no holder + no model of them) or the
    // oldest recycled, its particles stopped and let go.
    particle_slot* slot_for(const void* key, bool create);
    void remove_slot(uint32_t index);

    void vs_play_particles(const particles_request& request, const matrix* placement) override;
    void vs_stop_particles(const particles_request& request) override;
    void vs_play_particles_modifier(const particles_modifier_request& request) override;
    void vs_stop_particles_modifier(const particles_modifier_request& request) override;
    void vs_particles_color(const vec4f& color) override;
    void set_transform(const matrix& m, uint32_t option) override;
    void update(uint32_t time, matrix& m) override;
    // After the effect's own, each slot's particles: placed by the identity in world space (their
    // particles carry world data), by the world matrix in local space, by the slot's own matrix
    // in local space by position only.
    void get_visuals(void* visual_record) override;
    uint32_t update_mask(uint32_t time) override;
    float get_radius() const override;
    bool get_world_box(vec4f& min, vec4f& max) const override;
    bool get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const override;

    particle_slot slots[slot_capacity];
    uint16_t count = 0;
};

class anim_object : public uobject_effect, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "anim_object";
    using base_class = uobject_effect;
    // The player's hands and knife are animated objects; the level's player tells which.
    bool is_players_hands() const override;
    bool is_players_knife() const override;
    // A named parameter of the visual's skeleton takes the value (a station's ride mirrors its own
    // onto the rider's hands); false, nothing kept, when the visual has no such parameter.
    bool set_anim_param(const str_shared& param, float value);
    // The frame's advance of the hands' own sequences with their parameter values: bound to the
    // visual's skeleton on first use and again after the visual changed (a new suit's hands), its
    // idle sequence started when nothing plays. False without an animated visual.
    bool update_animator();
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    u_small_vector<sequence_element, 8> sequence_list;
    // The values in the skeleton's order, sized to the visual's skeleton when first set.
    param_values anim_params;
};

// The input part of the animation-script rig: three event handlers that take nothing, the pad axes
// that feed the animation parameters, and the activation.
class anim_script_input {
  public:
    virtual bool on_key_down(uint32_t action, uint32_t key) {
        (void)action, (void)key;
        return false;
    }
    virtual bool on_key_up(uint32_t action, uint32_t key) {
        (void)action, (void)key;
        return false;
    }
    virtual bool on_mouse_move(float dx, float dy) {
        (void)dx, (void)dy;
        return false;
    }
    virtual void on_pad_axes(const float axes[6]) = 0;
    virtual void on_input_active(bool active) { (void)active; }

  protected:
    ~anim_script_input() = default;
};

// The animation-script rig ("ANIMSCRIPT"): a physical entity whose animation graph the pad drives
// (sticks and triggers onto six named parameters) and which keeps itself on the ground.
class entity_as : public centity, public anim_script_input, public ik_terrain {
  public:
    static constexpr const char* class_name = "entity_as";
    using base_class = centity;
    // The rig is sized as a half-metre square seen corner to corner, whatever model it shows.
    float get_radius() const override { return 0.35355f; }
    // The six axes in "param_lx", "param_ly", "param_rx", "param_ry", "param_lt", "param_rt" order.
    void on_pad_axes(const float axes[6]) override {
        for (int i = 0; i < 6; ++i)
            pad_values[i] = axes[i];
    }
    u_small_vector<vs_value, 8> parameter_values;
    str_shared axis_names[6];
    str_shared button_names[8];
    float pad_values[6] = {0, 0, 0, 0, 0, 0};
    uint8_t active = 0;
};

class simple_npc : public centity, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "simple_npc";
    using base_class = centity;
    // As the animated entity: the model's controller stops and goes before the model does.
    void unbind_visual() override {
        anim_controller_release(skeleton_adv);
        skeleton = nullptr;
        centity::unbind_visual();
    }
    skeleton_sequence* skeleton_adv = nullptr; // the model's, stopped when released
    // As the animated entity: the skeleton, its idle sequence player and the inline list of 8.
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    uint32_t motion_values[2] = {0, 0};
    void* motion_ref = nullptr;
    int32_t motion_index = -1;
    uint32_t motion_word = 1;
    u_small_vector<sequence_element, 8> sequence_list;
};

class station : public centity,
                public sequence_player_callback,
                public vs_station,
                public controllable_interface {
  public:
    static constexpr const char* class_name = "station";
    using base_class = centity;
    // As the animated entity: the model's controller stops and goes before the model does.
    void unbind_visual() override {
        anim_controller_release(skeleton_adv);
        skeleton = nullptr;
        centity::unbind_visual();
    }
    // Every station someone works (the hand-cars, the mounted gun, the stand) keeps who works it.
    void set_operator_value(uint32_t v) { operator_value_ = v; }
    uint32_t operator_value() const { return operator_value_; }

    // The entity configuration, then the model's controller, "locator_forward" and
    // "locator_reverse"; the station starts idle with nobody on it.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;
    uint32_t update_mask(uint32_t time) override { return centity::update_mask(time) | 0x8200u; }
    vs_station* as_station() override { return this; }
    // The riding player hands its actions and its look to the station.
    controllable_interface* as_controllable() override { return this; }
    uint8_t active_byte() const override { return attached; }
    bool action_hook(uint32_t action, uint32_t mode, uint32_t argument) override;
    bool stick_hook(float a, float b, float c, float d) override;
    // Use while riding: the riding player may always use the station, sees no use text, and a
    // control block that asks for it lets the rider off by that use.
    bool riding(const uobject* user) const;
    bool can_be_used_by(uobject* user, uint32_t flag, bool& redirect) override;
    // The host's check of a replicated use: the rider's is always taken.
    bool shell_query(uobject* user, uint32_t action, bool* result, bool forced = false,
                     int32_t slot_hint = -1) override;
    void use_texts(uobject* user, str_shared& first, str_shared& second) override;
    void start_use(uobject* user) override;
    // The rider's look: true when the station took it.
    virtual bool on_look(float dx, float dy) {
        (void)dx, (void)dy;
        return false;
    }

    // ---- what the mode blocks ask ----
    void attach_player(station_mode& block, bool on) override;
    void do_next(station_mode& block) override;
    void npc(const weak_ref& link) override;
    void bind_control(station_mode& block) override;
    void unbind_control(station_mode& block) override;
    bool player_attached() const override { return attached != 0; }
    virtual void set_state(int32_t s) { state = s; }
    // Whether the model gets its sequence controller at configuration load.
    virtual bool plays_sequences() const { return true; }
    virtual void reset_controls() {}
    // The departure: state 3, "hide_hands", the controls cleared.
    virtual void detach();
    // What the riding player's action does: true when the station took it (the player then
    // does nothing of its own); "use" goes on to the player.
    virtual bool on_action(uint32_t action, uint32_t flags, uint32_t arg);
    // The forward direction of the station in radians, from its forward locator, else from its
    // own x axis.
    void get_forward_angles(float& pitch, float& yaw);
    // A value of the station's animation graph, mirrored onto its crew NPC's; a crew lacking it
    // is told once until the crew changes.
    void set_anim_param(const str_shared& param, float value);
    // The live control block; null when none or gone.
    station_mode* control() const;

    skeleton_sequence* skeleton_adv = nullptr; // the model's, stopped when released
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    u_small_vector<sequence_element, 8> sequence_list;
    param_values anim_params;
    int32_t state = 0;
    str_shared forward_locator_name;
    uint16_t forward_locator = 0xFFFF;
    uint8_t locator_reverse = 0;
    uint8_t attached = 0;
    uint8_t refresh_player_pose = 0;
    // The NPC's "detached" report goes once until the NPC changes; so does a missing parameter.
    uint8_t npc_detached_told = 0;
    uint8_t npc_param_told = 0;
    // The rider's hands' pose as last reported (the log's own memory, not saved): the value the
    // station last mirrored and the hands' most turned bone.
    str_shared hands_param;
    float hands_value = 0.0f;
    float hands_told_turn = 1e9f;
    weak_ref player;
    weak_ref hands; // the rider's hands entity, taken when it attaches
    weak_ref npc_link;

  private:
    bool io_station_state(archive_stream& ar);
    // The rider handed over or given back: its weapons, its camera.
    void take_over(cplayer& p, station_mode& block);
    void give_back(cplayer& p);
    station_mode* control_ = nullptr;
    weak_ref control_owner_; // the entity whose script holds the control block
    uint32_t operator_value_ = 0;
};
class siege_bomb : public centity {
  public:
    static constexpr const char* class_name = "siege_bomb";
    using base_class = centity;
};

// What the driver-mode block asks of a hand-car it controls.
class drezina_drive_interface {
  public:
    virtual float pump_level() const { return 0.0f; }
    virtual bool is_driving() const { return false; }

  protected:
    ~drezina_drive_interface() = default;
};

// The hand-cars' class values: whether slopes are watched; the pumped car's also which inputs pump
// (the fire and aim buttons, the strafe keys), its highest pump level and whether two strokes in
// a row must alternate.
struct drezina_moto_section {
    bool slope_enabled = false;
    static void load(drezina_moto_section& s, param_reader& r, uint16_t version);
};
struct drezina_hand_section : drezina_moto_section {
    bool pump_mouse = false;
    bool pump_keyboard = false;
    float click_power_max = 1.0f;
    bool left_right_pump = false;
    static void load(drezina_hand_section& s, param_reader& r, uint16_t version);
};

class drezina : public station, public drezina_drive_interface, public vs_drezina {
  public:
    static constexpr const char* class_name = "drezina";
    using base_class = station;
    // The class values (a motorised car's, or a pumped car's that begin with them).
    const void* own_params = nullptr;
    bool slopes_watched() const {
        return own_params && static_cast<const drezina_moto_section*>(own_params)->slope_enabled;
    }
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    vs_drezina* as_drezina() override { return this; }
    // The track motion moves the car by its root, and a sequence controller on the model would
    // take that root step over: the car plays no sequences of its own.
    bool plays_sequences() const override { return false; }
    void start(drezina_start& block) override;
    void stop(drezina_start& block) override;
    void add_accel(drezina_add_accel& block) override;
    void remove_accel(drezina_add_accel& block, bool unlinking) override;
    void apply_params(drezina_params_set& block) override;
    void goto_target(drezina_goto_target& block, const weak_ref& target) override;
    void stop_goto(drezina_goto_target& block) override;
    float pump_level() const override { return 0.0f; }
    void do_next(station_mode& block) override;
    void reset_controls() override;
    bool on_action(uint32_t action, uint32_t flags, uint32_t arg) override;
    // "drezina:on_anim_end": the track motion reached its end by itself.
    void on_anim_end();
    // What the track motion calls at its end, set again on the motion a load finds.
    virtual delegate track_end_callback();
    // The control block as a driver-mode block; null for none.
    drezina_driver_mode* driver() const;
    // One post-update step of the track over dt ms: the measured velocity, braking, friction,
    // the rail joints and the end of the track.
    void track_step(uint32_t dt);
    // The accelerations of one frame: expired ones and those at their speed go, with "finish".
    void accel_step(float dt_s, uint32_t now, const drezina_drive_params& p);
    // Slopes by the height change of one frame.
    void slope_step(float dt_s, drezina_driver_mode& block);
    // The drive to the target over dt ms.
    void goto_step(uint32_t dt);
    // Along the target's forward axis: negative once the car is ahead of it, less the drive's
    // "dist".
    float goto_distance() const;

    // A script block held by a car: found again by its reference, so a script that went leaves
    // none (a block in no script, a test's, is taken as it is).
    struct held_block {
        vs_block* block = nullptr;
        block_ref_record ref;
        void set(vs_block* b);
        vs_block* get() const;
    };
    // A timed acceleration of a "trolley/add accel" block.
    struct accel_entry {
        held_block block;
        float accel = 0.0f;
        uint32_t remove_time = 0xFFFFFFFF; // game ms; never by default
        float speed_dir = 0.0f;            // the target speed less the speed at the start
        float speed_target = 0.0f;
    };
    // The drive to a target: the goto block's values, its four one-shot callbacks, whither and
    // which way the speed went last.
    struct goto_state {
        float accel = 1.0f, decel = 1.0f, speed_min = 0.0f, speed_max = 1.0f, dist = 0.0f;
        bool smooth_approach = true;
        delegate on_finished, on_approached, on_acceling, on_deceling;
        weak_ref target;
        held_block owner;
        float last_distance = 0.0f;
        int8_t acceldir = 0;
        uint8_t active = 0;
    };
    goto_state go;
    u_vector<accel_entry> accels;
    float accel_value = 0.0f;
    float slope = 0.0f, slope_sign = 0.0f;

    playing_motion* track_channel = nullptr;
    // The start block that started the track motion, while it lives (its script may go first).
    vs_block* move_src() const;
    void set_move_src(vs_block* b);
    vec4f last_pos{0, 0, 0, 0}, lin_vel{0, 0, 0, 0};
    float last_height = 3.4028235e38f;
    float track_pos = 0.0f;
    float speed_ = 0.0f;
    float speed_last = 3.4028235e38f;
    float slope_threshold = 0.0f, slope_min_time = 0.0f, slope_cooldown = 0.0f;
    int32_t last_tuk_start_zone = -1, last_tuk_end_zone = -1;
    uint8_t brake_input = 0;
    uint8_t brakes_announced = 0;
    uint8_t has_last_pos = 0;

  private:
    bool io_drezina_state(archive_stream& ar);
    bool io_goto_state(archive_stream& ar);
    bool io_accels(archive_stream& ar);
    vs_block* move_src_ = nullptr;
    block_ref_record move_src_ref_;
};

// Forward and back are the lever's: 16 forward, 18 back, through 52/54 and 51/53.
class drezina_moto : public drezina {
  public:
    static constexpr const char* class_name = "drezina_moto";
    using base_class = drezina;
    void reset_controls() override;
    bool on_action(uint32_t action, uint32_t flags, uint32_t arg) override;
    void do_next(station_mode& block) override;
    void update_post(uint32_t time) override;
    // The vertical look is the throttle: up forward, down back, level neither.
    bool on_look(float dx, float dy) override;
    uint8_t forward_input = 0, backward_input = 0;
    float last_look = 0.0f;
};

class drezina_hand : public drezina, public vs_drezina_hand {
  public:
    static constexpr const char* class_name = "drezina_hand";
    using base_class = drezina;
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    void reset_controls() override;
    bool on_action(uint32_t action, uint32_t flags, uint32_t arg) override;
    void do_next(station_mode& block) override;
    void start(drezina_start& block) override;
    void apply_params(drezina_params_set& block) override;
    vs_drezina_hand* as_drezina_hand() override { return this; }
    void stop_hand(drezina_hand_stop& block) override;
    // The driver pumps the lever: its level is the hand-car's own value.
    float pump_level() const override { return pump; }
    const drezina_hand_section& section() const;
    // The control block as a pumped car's driver-mode block; null for none.
    drezina_driver_mode_hand* hand_driver() const;
    // One frame of the pump, the crew's share and the speed they give, dt_s seconds.
    void pump_step(float dt_s);
    // The crew: when none is set, the one the station picks by itself.
    void ensure_npc();

    // The car's own motions, one channel a body part: the same motion again restarts, another
    // takes the part over on a fresh channel while the old one blends out. Unknown parts or
    // motions play nothing. The track motion is one of them (on "default").
    playing_motion* play_motion(const motion_descriptor& d, motion_listener* listener) override;
    // Every part's end callback equal to d is dropped (the motion plays on).
    void cancel_motion_callback(const delegate& d) override;
    // "drezina_hand:seq_end": each part playing a motion that ended hears its callback once.
    void on_seq_end();
    delegate track_end_callback() override;
    struct part_channel {
        int32_t channel = -1;
        int32_t seq_idx = -1;
        delegate cb;
    };
    u_vector<part_channel> channels;
    // A second parameter set, kept in the saved state as it came; nothing in the car sets or
    // reads it.
    param_values npc_params;

    float pump = 0.0f, pump_x = 0.0f;
    float stoke = 0.0f, stoke_x = 0.0f;
    uint32_t pump_channel = 0xFFFFFFFFu;
    int32_t pump_cmd_last = 0;
    float npc_speed = 0.0f;
    uint8_t vs_brake = 0;
    delegate vs_brake_cb;
    uint32_t state_npc = 0, state_npc_seq = 0xFFFFFFFFu;
};

class station_stand : public station, public vs_station_stand {
  public:
    static constexpr const char* class_name = "station_stand";
    using base_class = station;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    vs_station_stand* as_station_stand() override { return this; }
    void start_rotation(uint8_t direction, float v, uint32_t time_ms) override;
    void release(bool released_1, bool released_2) override;
    // The yaw after dt ms of turning, kept in (-180, 180].
    void turn(uint32_t dt);

    float yaw = 0.0f;                            // degrees
    float target_speed = 0.0f, rot_speed = 0.0f; // degrees a second
    uint32_t accel_time = 0;
    float accel = 0.0f; // degrees a second per ms
    uint8_t direction = 0, armed_1 = 0, armed_2 = 0;
};

// The mounted gun's class values after the entity's: the shooter's block, its ammunition, how its
// heat shows and fades, the operator's animation states and the aim's fades.
struct kulemet_section {
    shooter_params shooter;
    bool has_shooter = false;
    int32_t ammo_class = -1;
    ammo_params ammo;
    float heat_inertion = 1.0f;
    float heat_level_cooled = 0.0f;
    str_shared snd_steam;
    float snd_steam_volume = 1.0f;
    str_shared type_kulemet, type_idle;
    uint32_t weapon_class = 0;
    float aim_accrue = 0.0f, aim_falloff = 0.0f;
    static void load(kulemet_section& s, param_reader& r, uint16_t version);
};

// The mounted gun's record: the entity section, which leads with the class id and key, then a part
// of its own that starts with its index unset.
using kulemet_params = with_section<centity_params, indexed_section<301, kulemet_section>>;

// The mounted gun: a station the player or a crew NPC works. It fires a shot every interval of its
// shooter while the trigger is held, heats by each shot and cools with time, stops when the barrel
// is full until it has cooled below the class's level, counts the player's rounds on its
// cartridge bones, and lets its crew fire bursts with pauses at a script's target. Its control
// block hears each of these.
class kulemet : public station, public vs_kulemet {
  public:
    static constexpr const char* class_name = "kulemet";
    using base_class = station;
    enum : uint8_t {
        flag_overheated = 0x01,
        flag_aiming = 0x02,
        flag_aim_requested = 0x04,
        flag_aimed = 0x08,
        flag_gauge_check = 0x10,
        flag_released = 0x20,
        flag_player_operates = 0x40,
    };
    // The control block's outputs, in its listed order.
    enum class out : uint8_t {
        fire_start,
        fire_end,
        on_shot,
        no_ammo,
        overheat,
        empty_click,
        cooled_down,
        cannot_fire
    };
    // Operator states: none, set, a script's target, its own enemy; 0x20 pauses a burst.
    enum : uint32_t { op_none = 0, op_idle = 1, op_target = 16, op_enemy = 17, op_pause = 0x20 };

    // Without a live user the gun answers its operator's link, even an empty one.
    uobject_link& get_user_link() override { return entity_user.resolve() ? entity_user : operator_link; }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    vs_kulemet* as_kulemet() override { return this; }

    // ---- the station's side ----
    bool on_action(uint32_t action, uint32_t flags, uint32_t arg) override;
    void npc(const weak_ref& link) override;
    void remove_npc() override;
    void attach_player(station_mode& block, bool on) override;
    void reset_controls() override;
    void detach() override;

    // ---- what its blocks ask ----
    bool fire_once() override;
    void set_target(kulemet_lock_on_target& block, const weak_ref& target) override;
    void stop_npc_fire() override;
    void reload() override { ammo += ammo_to_reload; }

    bool is_firing() const { return !(flags & flag_released); }
    // The trigger: held by the player while the gun is in use or by its crew; with no rounds or a
    // hot barrel it only clicks.
    void start_fire();
    void stop_fire();
    // The steps of one frame of c seconds (smoothed).
    void heat_step(float c);
    void npc_step(float c);
    // The crew's warning, while it aims at a target, that the level's player stands close behind
    // the gun: "cannot_fire" once he has stood there cannot_fire_time ms, and again after each
    // further such wait; a wait that ran out while he was away tells at once when he is back.
    void cannot_fire_step(uint32_t now);
    // The fire timer over dt ms: a due shot while the trigger is held.
    void fire_step(uint32_t dt);
    // One shot: bullets, heat, the cartridge bones, the burst's count.
    void one_shot();
    void start_burst(uint32_t s);
    // Turns the gun towards a pitch and yaw (radians, world) at most its turning step.
    void npc_aim(float t_pitch, float t_yaw, float c);
    // The rider's view (pitch and yaw, radians, world) turns the gun, eased by its inertia, never
    // past "yaw_max" either way.
    void player_aim(float view_pitch, float view_yaw);
    // The rider's station camera swings round the gun's pivot bones: their world places, the
    // rider's horizontal distance to the horizontal one and "vpivot_height" (off: both cleared).
    void set_camera_pivots(bool on);
    // The crew's own enemy as the target, at the place its memory holds; false without one.
    bool crew_enemy();
    // The rider's aim: the idle aim track plays and the gun counts as aimed after "aim_accrue";
    // a gun not yet in use only remembers the request.
    void start_aiming();
    void stop_aiming();
    // The next draw of the gun's own random sequence, 0 .. 32767.
    uint32_t draw();
    // The control block as the gun's mode block; null for none.
    kulemet_mode* mode() const;
    void fire(out o);
    const kulemet_section* section() const { return static_cast<const kulemet_section*>(own_params); }

    const void* own_params = nullptr;
    shooter shoot{this};
    uobject_link operator_link;
    float inertion_mouse = 1.0f, inertion_kulemet = 1.0f, inertion_fov_factor = 1.0f;
    float inertia = 1.0f;
    float frame_time = 0.05f;
    float yaw_max = 180.0f, yaw = 0.0f, pitch = 0.0f; // degrees
    uint32_t aimed_at = 0;                            // game ms the aim settles
    uobject_link gauge;
    float temperature = 0.0f, temperature_smooth = 0.0f;
    float heat_boost = 0.0f, heat_fade = 0.0f;
    uint8_t flags = flag_released;
    str_shared track_aim_in, track_aim_idle, track_aim_out;
    uint32_t ch_yaw = 0xFFFFFFFFu, ch_pitch = 0xFFFFFFFFu;
    uint32_t ammo = 0, ammo_to_reload = 0, ammo_visible = 0;
    bool show_ammo = false;
    float dispersion[7] = {};
    float bullet_values[5] = {}; // hit factor for the player, power, impulse, fire distance, speed
    matrix firepoint = matrix::identity(), shellpoint = matrix::identity();
    weak_ref target;
    vec3f target_offset{0, 0, 0};
    float target_feedforward_time = 0.0f;
    float cannot_fire_distance = 0.0f;
    uint32_t cannot_fire_time = 0;
    str_shared hpivot_name, vpivot_name;
    uint16_t hpivot = 0xFFFF, vpivot = 0xFFFF;
    float vpivot_height = 0.0f;
    str_shared locator_firepoint_name;
    uint16_t locator_firepoint = 0xFFFF;
    str_shared bone_patron_prefix;
    u_vector<uint16_t> cartridges;
    uint32_t state_npc = op_none;
    uint8_t cannot_fire_state = 0;
    uint32_t cannot_fire_due = 0; // game ms
    uint32_t burst_min = 1, burst_max = 1, burst = 0;
    float pause_min = 0.0f, pause_max = 0.0f, pause = 0.0f;
    float fire_timer = 0.0f; // seconds to the next shot while firing; due below 0
    uint32_t random_state = 0;
};

class vs_hq_listener;

// The capture point's class values: "hr_class", "flag_speed" (progress a second), "default_boost"
// and "class_busters" (records of "id", the player class, and "val", its boost; a class without
// one, or with a value below 0, takes the default).
struct headquarter_section {
    static constexpr uint32_t max_classes = 64;
    str_shared hr_class;
    float flag_speed = 0.0f;
    float default_boost = 0.0f;
    u_vector<float> boosts;
    static void load(headquarter_section& s, param_reader& r, uint16_t version);
    // The boost of a player class: 0 for -1 and past the table's classes.
    float boost_of(int32_t class_index) const;
};

// The capture point: an animated flag whose progress runs from 0 to 1 while a side captures it
// (state 1) and back while it is lost (state 2), at "flag_speed" plus the boosts its steps added.
// Its subscribers hear the captured end and the start; a client takes the host's progress.
class headquarter : public canimated_entity {
  public:
    static constexpr const char* class_name = "headquarter";
    using base_class = canimated_entity;
    enum : uint8_t { hq_still = 0, hq_capturing = 1, hq_losing = 2, hq_captured = 3, hq_lost = 4 };

    // The configuration starts still with no progress or boost.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The entity's state, then "_idle_seq", "_progress", "_cur_boost"; a loaded point is still.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update(uint32_t time, matrix& m) override;

    void start_capture(int32_t class_index);
    void start_losing(int32_t class_index);
    void stop();
    void add_boost(int32_t class_index);
    void remove_boost(int32_t class_index);
    void set_captured();
    // Listing a listed subscriber does nothing.
    void subscribe(vs_hq_listener* l);
    void unsubscribe(vs_hq_listener* l);
    // Moves the progress on by dt milliseconds and tells the subscribers of an end reached.
    void advance(uint32_t dt);

    // The replicated progress, 0 to 1.
    float net_progress() const { return progress; }
    const void* own_params = nullptr;
    u_vector<vs_hq_listener*> hq_listeners;
    uint8_t hq_state = hq_still;
    uint32_t idle_seq = 0;
    float progress = 0.0f;
    float cur_boost = 0.0f;
    // The game time of the last update; 0 before the first.
    uint32_t last_update_ms = 0;

  private:
    const headquarter_section* section() const { return static_cast<const headquarter_section*>(own_params); }
    bool io_hq_state(archive_stream& ar);
};

// The bush's class values: "min_distance" (kept for the editor), "max_distance" (the distance its
// model starts with), "under_distance" (how far below its origin an intruder passes under it), the
// rustle sounds and its trigger sphere (centre and radius in its own frame).
struct bush_section {
    float min_distance = 0.0f;
    float max_distance = 0.0f;
    float under_distance = 0.0f;
    sound_ref rustle_sound;
    vec4f sphere{0.0f, 0.0f, 0.0f, 0.0f};
    static void load(bush_section& s, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

// The bush: rustles at a creature walking into its trigger sphere, aimed at it by its distance and
// heading (or the danger rustle when it passes below), with a rustle sound unless one still plays;
// back to a random idle when the rustle ends. It has no body and keeps no state of its own.
class bush : public canimated_entity, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "bush";
    using base_class = canimated_entity;
    bush() { sequence.callbacks = this; }

    bool load_config(archive_stream& ar, uint16_t version) override;
    void destroy() override;
    // A creature entering (0) rustles the bush; leaving (1) and anything else nothing.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    void rustle(uobject* e);
    void play_rustle_sound();
    // The end of a sequence it played: anything but the idle goes back to the idle, whose variant
    // ("motions_id" 0, 1 or 2) is drawn anew.
    void on_sequence_end(uint32_t seq);
    void sequence_finished(uint32_t seq) override { on_sequence_end(seq); }
    // Forced: a new entry during a rustle starts it again.
    void play_sequence(int32_t seq, float speed);

    // Where an intruder at `at` stands for a bush placed at `bush_world`: its distance and its
    // heading in degrees from the bush's own forward axis (0 straight ahead, 90 on its +x side).
    // True (neither is set) when it passes more than `under` below the bush's origin.
    static bool aim_at(const matrix& bush_world, const vec3f& at, float under, float& dist, float& yaw_deg);
    // Sets the model's parameter of that name, when it has one.
    void set_param(const char* param, float value);

    const void* own_params = nullptr;
    ref_ptr<ref_counted> trigger;
    cform_restrictor* trigger_form = nullptr;
    entity_physics_owner trigger_owner;
    sound_ref rustle_sound;
    int32_t idle_state = -1;
    int32_t rustle_state = -1;
    int32_t rustle_danger_state = -1;

  private:
    const bush_section* section() const { return static_cast<const bush_section*>(own_params); }
};

// A figure or hand that reaches for an object a script names: idle without one, its "stretch"
// sequence with one, its graph fed with the object's distance and direction every frame.
class stretchy_object : public canimated_entity {
  public:
    static constexpr const char* class_name = "stretchy_object";
    using base_class = canimated_entity;
    // The animated entity's keys, then "motion_coll"; the figure starts idle, reaching for nothing.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The animated entity's state, then the object's entity id ("_vs_object", 0xFFFF for none).
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // The animated entity's update, then the object's distance and direction handed to the graph.
    void update(uint32_t time, matrix& m) override;
    // Reach for `object` (a live one) or go back to the idle; the motion variant is drawn again.
    void set_object(const weak_ref& object);
    bool vs_stretchy_object(const weak_ref* object) override {
        set_object(object ? *object : weak_ref());
        return true;
    }
    // The degrees an object at `at` lies off the figure's forward axis, as its graph takes them:
    // yaw (negative towards the figure's +x side) and pitch (negative above), each within
    // [-70, 70]. An object on the figure's own position, or a frame without an inverse, leaves
    // both 0.
    static void aim_at(const matrix& world, const vec3f& at, float& dist, float& yaw_deg, float& pitch_deg);

    static constexpr uint8_t no_variant = 255;
    int32_t idle_sequence = -1;
    int32_t stretch_sequence = -1;
    // "dist_to_obj", "yaw_to_obj", "pitch_to_obj", "motions_id", "motions_ex_id" in the graph.
    uint16_t param_ids[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t motion_coll = 0;
    weak_ref object;

  private:
    void set_param(int which, float value);
    bool has_variants() const { return param_ids[4] != 0xFFFF; }
    // The variant the figure plays: the configured one when its graph has variants and it names
    // one of 0-3, else one drawn from `draw_mask` + 1 values.
    uint32_t variant(uint32_t draw_mask) const;
};

// An animated entity carrying a second model on one of its bones. Its configuration names that
// model ("subent") ahead of the animated entity's keys, then its offset and bone.
class subent_object : public canimated_entity {
  public:
    static constexpr const char* class_name = "subent_object";
    using base_class = canimated_entity;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;

    str_shared subent_model;
    matrix_43T subent_offset = matrix_43T::identity();
    str_shared subent_attp;
};

// The web's class values: how it slows the player inside it, its burn light and how long a burnt
// web stays, and its two sound prefixes.
struct web_section {
    str_shared slow_camera_track;
    float slow_speed_values = 1.0f;
    uint32_t slow_speed_accrue = 0;
    uint32_t slow_speed_falloff = 0;
    str_shared burn_coloranim;
    float light_range = 0.0f;
    float light_range_nearp = 0.0f;
    float light_angle = 0.0f;
    float light_brightness = 1.0f;
    vec4f light_color{1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t destroy_delay = 0xFFFFFFFFu;
    sound_ref enter_exit_sound;
    sound_ref burn_sound;
    float burn_sound_volume = 1.0f;
    float burn_sound_accrue = 0.0f;
    static void load(web_section& s, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};
using web_params = with_section<centity_params, web_section>;

// What a script trigger subscribed to a web hears: 0 when it starts burning, 1 when it has burnt.
class web_burn_listener {
  public:
    virtual void on_web_burn(const weak_ref& web, uint32_t state) = 0;

  protected:
    ~web_burn_listener() = default;
};

// A spider web: a creature walking in makes it swing towards that one; the player inside is slowed
// (and shaken by the record's camera track) until leaving. Fire burns it: a burning thrown thing
// entering, a "burn" or "explosion" hit, or the player inside facing it with a lit lighter. A burnt
// web goes after the record's delay (never under 30 ms) unless that is 0xFFFFFFFF.
class web : public subent_object, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "web";
    using base_class = subent_object;
    web() { sequence.callbacks = this; }
    ~web() override;

    // The sub-entity's keys, then the burn particles, HUD particles and "sphere"; the web has no
    // body, idles, and builds its trigger and its (dark) burn light.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // "_burned" after the animated entity's state.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void destroy() override;
    bool hit(hit_desc& h) override;
    // Entered (0) and left (1) reports of the trigger sphere.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;
    // The lighter test runs every third frame while the web is whole.
    void update(uint32_t time, matrix& m) override;
    void sequence_finished(uint32_t seq) override { on_sequence_end(seq); }

    void on_enter(uobject* e);
    void on_leave(uobject* e);
    void on_sequence_end(uint32_t seq);
    // Starts burning (nothing once burnt). A burn caused by something entering does not look for
    // the player again (the trigger's report holds the list).
    void burn(bool from_entity);
    void on_burn_end();
    void on_destroy();
    cplayer* player_inside();
    void subscribe_burn(web_burn_listener* l);
    void unsubscribe_burn(web_burn_listener* l);
    void notify_burn(uint32_t state);

    // The heading in degrees of `at` from the web's forward axis (0 for a point at its origin).
    static float yaw_to(const matrix& web_world, const vec3f& at);
    // Whether the player at `player_world` faces the web at `web_pos` within 30 degrees.
    static bool faces(const matrix& player_world, const vec3f& web_pos);
    // The delay from the burn's end to the removal; none for 0xFFFFFFFF.
    static uint32_t removal_delay(uint32_t destroy_delay) {
        return destroy_delay < 30u ? 30u : destroy_delay;
    }
    // What fire may come from: creatures, the flamethrower, dynamite whose record says it burns.
    static bool can_burn(uobject* e);
    // Whether the player's lighter is lit.
    static bool lighter_lit(cplayer* p);

    const web_section* own_params = nullptr;
    spin_lock inside_lock;
    u_vector<weak_ref> inside;
    ref_ptr<ref_counted> trigger;
    entity_physics_owner trigger_owner;
    render_light* light = nullptr;
    ref_ptr<ref_counted> light_hold;
    int32_t idle_state = -1;
    int32_t swing_state = -1;
    int32_t burn_state = -1;
    uint16_t yaw_param = 0xFFFF;
    bool burned = false;
    uint32_t ignite_countdown = 0;
    sound_ref enter_exit_sound;
    sound_ref burn_sound;
    str_shared burn_particle_name;
    str_shared burn_particle_locator;
    matrix_43T burn_particle_offset = matrix_43T::identity();
    str_shared burn_hud_particle_name;
    uint8_t burn_hud_particle_type = 0;
    vec4f sphere{0.0f, 0.0f, 0.0f, 0.0f};
    u_vector<web_burn_listener*> burn_listeners;

  private:
    bool io_web_config(archive_stream& ar);
    void play_state(int32_t seq, float speed);
    void play_enter_exit_sound(cplayer* p);
    void release_trigger();
};
