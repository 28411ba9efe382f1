// uobject: the base of every entity placed in a level. It stands on the spatial object (node in the
// spatial database, flags, world matrix, model, counted header with its weak link) and adds the
// entity's identity (name, 16-bit entity id), its state flags, the parent link with the parent
// bone, the attached children, the attach offset, the scale, the class parameters, the AI-map
// registration, the root-mover motion control and its own script container.
//
// uobject is abstract: writing and reading the network state and the class update mask belong to
// the final layer of every registered class (net_final), so objects are only ever made by class id
// through the object factory. The virtual interface below holds what callers use: an operation
// joins it with its first caller or overrider, under its own name, and says what uobject answers
// ("null" answers are null pointers, false or 0). Type tests are uobject_cast / uobject_is.
//
// Lifecycle: constructed (creator) -> apply_class_params -> load_config (loaded, ends with spawn)
// -> live (registered, updated) -> destroy (the entity manager's destroy list) -> the final
// release (try_destroy: before_delete, then the virtual destructor).
//
// Ownership: the entity manager's counted references keep an entity alive; everything else refers
// to it through weak references, which read empty once it is gone. The model and the controller
// are counted; the effect holder and the motion control are owned; parent and children are weak.
//
// Threads: the reference count changes atomically, and the release that reaches 0 must win the
// claim (0 -> 0xBFFFFFFD) before destroying. The world matrix and the attach offset are guarded by
// the owner-thread word, the spatial flags and the sector id by the flags lock.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ai/navigation/ai_map_object.h"
#include "animation/skeleton/skeleton.h"
#include "engine/shell/visual_record.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "engine/shell/update_lists.h"
#include "game/entity/uobject/uobject_params.h"
#include "game/entity/uobject/uobject_type.h"
#include "game/entity/vs_ref_list.h"
#include "game/level/spatial_object.h"
#include "game/object/game_class_types.h"
#include "physics/world/queries/ray_queries.h"
#include "urender/particles/particles_library.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_script_target.h"

// State flags (u32).
enum : uint32_t {
    uobject_controlled = 0x1,
    uobject_active = 0x2,
    uobject_replicated = 0x4,
    uobject_in_net_sync = 0x8,
    uobject_keep_sector = 0x10,
    uobject_excluded = 0x20,
    uobject_never_at_rest = 0x40,
    uobject_force_realtime = 0x80,
    uobject_destroying = 0x200,
    uobject_sflag1 = 0x400,
    uobject_rest_counter = 0xE000, // 0 to 7; at rest from 6
    uobject_spawned_copy = 0x10000,
};

// Attach flags: handed through set_parent to every attach notification and to add_child /
// remove_child. The caller options mean what the classes that read them say.
enum : uint32_t {
    attach_flag_opt1 = 0x1,
    attach_flag_finish = 0x2, // part of a destruction, or a deferred detach with the finish option
    attach_flag_opt3 = 0x4,
    attach_flag_bone = 0x10,
    attach_flag_opt2 = 0x20,
};

// Spatial flags (u16, under the flags lock).
enum : uint16_t {
    spatial_has_visuals = 0x1,
    spatial_oflag4 = 0x2,
    spatial_oflag2 = 0x10,
    spatial_oflag3_clear = 0x20,
    spatial_collidable = 0x80,
    spatial_visible_for_ai = 0x100,
    spatial_watched = 0x200, // an NPC's look request watches it
    spatial_spawned = 0x400,
    spatial_loudness = 0x800,
    spatial_block_ai_los = 0x1000,
    spatial_fast_explosion = 0x2000,
    spatial_sector_dirty = 0x8000,
    // Inherited through the tree: a parent's own class-derived bits or-ed with its children's.
    spatial_inherited_mask = 0x3D80,
};

// The second interface, motion_event_receiver (animation/skeleton/skeleton.h): the model's
// animation reports motion events through it.

namespace plat::pathkit {
class shape;
}

// Owned by an entity and deleted by its destructor (the effects the entity plays).

class effect_holder {
  public:
    virtual ~effect_holder() = default;
    // The entity's transform changed.
    virtual void transform_changed() {}
};

// A counted object that drives an entity (vehicles, ladders, scripted controllers).
class entity_controller : public ref_object {
  public:
    // The box of what it controls, for entities without a model.
    virtual bool get_box(vec4f& min, vec4f& max) const {
        (void)min;
        (void)max;
        return false;
    }
};

// The root-mover record of an entity whose motion drives its transform (motion_control.h).
class motion_control;
class archive_array;
struct playing_motion;
class skeleton_instance;
class skeleton_sequence;
class cphysics_shell;
struct ai_vertex_record;

// What play_motion plays: the motion and bone part by name, the speed, the start frame (30 a
// second) and the loop mode (0 keep the motion's own looping, 1 looped, other values not looped).
// "g_log_script_motions": the motions script blocks play on entities, and their callbacks
// withdrawn, are logged.
bool script_motion_log_on();
inline const char* script_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

struct motion_descriptor {
    str_shared motion;
    str_shared bone_part;
    float speed = 1.0f;
    uint16_t start_frame = 0;
    uint8_t loop_mode = 0;
    uint8_t flag = 0; // the script's flag query; play_motion does not read it
    delegate on_end;  // called when the motion ends (empty: nobody)
};

// What an entity attached as a whole (not to a bone) answers when the tree it hangs on collects its
// visuals: the parent takes the child's records in with its own only when shows_with_parent says so,
// since a child on no bone has no bone whose visibility could decide it.
class whole_attachment {
  public:
    virtual bool shows_with_parent() = 0;

  protected:
    ~whole_attachment() = default;
};

// The control sub-object of an entity: something the entity switches on and off (the deprecated
// zones switch theirs on loading). Held by the entity, which may have none; its maker owns it.
class control_object {
  public:
    virtual ~control_object() = default;
    // false switches it off.
    virtual void set_switch(bool on) = 0;
};

// A part of an entity whose packed state travels between the peers as ten small fields.
class net_part {
  public:
    virtual ~net_part() = default;
    // The server's check of fields a peer sent: may bound them in place; false refuses them.
    virtual bool accept_fields(uint32_t (&fields)[10]) = 0;
    // The fields reached this peer, for the subject entity.
    virtual void receive_fields(uobject* subject, const uint32_t (&fields)[10]) = 0;
    // Most parts are their sender's own. A part its subject takes from (a loot heap) is nobody's:
    // the server then asks that the subject be the sender's player itself and that the part give
    // to it now.
    virtual bool taken_by_subject() const { return false; }
    virtual bool gives_to(uobject* subject) { return (void)subject, false; }
};

// What the entity base asks of the subsystems above it that it does not know: the AI map, the
// network session's object actions and the camera. Their owners implement it and install it at their
// start-up (uobject_set_services); until then the entity base goes without (no ground graph, no
// replicated actions, no view: never near it). Installed before entities exist, read from any thread.
class uobject_services {
  public:
    // Takes the entity off the AI map's ground graph.
    virtual void ground_graph_remove(uobject* e) = 0;
    // The replicated object action (actor, target, code, argument) of the network session.
    virtual void net_action(uobject* actor, uobject* target, uint32_t code, uint32_t argument) = 0;
    // The current camera position; false while no camera exists.
    virtual bool camera_position(vec3f* out) = 0;
    // The AI map's vertex index of a level vertex (-1 stays -1).
    virtual int32_t ai_map_vertex(int32_t level_vertex) = 0;
    // The AI map's record of one of its vertices; null for none (or no map).
    virtual const ai_vertex_record* ai_vertex(int32_t map_vertex) = 0;

  protected:
    ~uobject_services() = default;
};
// Null uninstalls. The entity base keeps the pointer, not the object: the owner outlives its use.
void uobject_set_services(uobject_services* s);
uobject_services* uobject_get_services();

// Hands the update lists their view of entities: every object they hold is a uobject. Called by
// the game library's start.
void uobject_bind_world_updates();

// What activates an entity: the activator's link, and a direction packed in 16 bits for the
// classes that throw themselves.
struct activation_record {
    uobject_link activator;
    uint16_t packed_direction = 0;
};

class hud_sequence_player;
class item_model_view;
struct level_zone;
class player_input_queue;
class skeleton_instance;
// What one world update collects of an entity tree for the renderer.
using visual_list = u_vector<visual_record>;
// The replicated states an entity blends between (made by its first replicated state).
class net_interpolator;
struct vs_ref_list;

class sound_hearer;
class camera_track_viewer;
// A ladder's part, declared with the world objects.
class ladder_interface;
class controllable_interface;

class uobject : public spatial_object,
                public motion_event_receiver,
                public vs_owner,
                public vs_script_target,
                public ray_entity {
  public:
    static constexpr const char* class_name = "uobject";

    uobject();
    ~uobject() override;
    void dispose(int flags) override;
    // Objects live on the engine heap, also those a plain new makes, so that the heap's count of
    // live game blocks matches every deletion; null when the heap is exhausted.
    static void* operator new(size_t size) noexcept;
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void* p);

    // ---- the entity interface --------------------------------------------------------------------

    // Second construction phase, once, right after the constructors; answers the object.
    virtual uobject* post_construct() { return this; }
    // Right before the virtual destructor on the final release.
    virtual void before_delete(uint32_t a, uint32_t b, uint32_t c);

    // The class's own visual name (empty in uobject).
    virtual str_shared get_visual_name() const;
    virtual void set_visual_name(const str_shared& name);
    // A weak reference to the object; carried objects answer their holder.
    virtual weak_ref get_owner_ref();
    // A model and not being destroyed.
    virtual bool is_present() const;
    // The model's name; empty without a model. Characters dressed in a second model answer that.
    virtual str_shared get_model_name() const;
    virtual bool can_scale() const { return true; }
    // The world matrix computed for an object attached to a bone.
    virtual void set_attached_xform(const matrix& m, uint32_t time);
    // Inserts the node into the spatial database; the former parent matters to carried items.
    virtual void enter_spatial_db(const weak_ref& former_parent);
    virtual vec3f get_center() const;
    virtual float get_radius() const;
    virtual bool get_local_box(vec4f& min, vec4f& max) const;
    // The world-space box around get_local_box through the unscaled world matrix.
    virtual bool get_world_box(vec4f& min, vec4f& max) const;
    // The form the ray queries test; none by default.
    virtual const cform* collision_form() const { return nullptr; }

    // What the ray queries ask of an entity found along a ray.
    ray_entity* ray_target() override { return this; }
    const cform* ray_form() const override { return collision_form(); }
    ray_entity* ray_root() override { return root_parent(); }
    const ref_counted* ray_identity() const override { return this; }
    // Children that are live, hang on a bone of this object, carry state flag 0x1 and have a form.
    bool ray_children(bool (*fn)(void* context, ray_entity& child), void* context) override;
    bool ray_world_box(vec3f& min, vec3f& max) const override;
    virtual void get_xform(matrix& out) const;
    // Puts the object on the current frame's update list unless it is there.
    virtual void mark_for_update(const char* reason);
    virtual void update(uint32_t time, matrix& m);
    virtual void update_post(uint32_t time);
    virtual void update_model(uint32_t time);
    virtual void get_visuals(void* visual_record);
    // Applies the class parameters to the spatial flags.
    virtual void apply_class_params(const uobject_params* params);
    virtual void destroy();
    virtual bool load_config(archive_stream& ar, uint16_t version);
    virtual void save_config(archive_stream& ar);
    virtual bool load_state(archive_stream& ar, uint16_t version);
    virtual void save_state(archive_stream& ar);
    // The game shape types (the "shape_type" table) of the body the AI map moves and of the one its
    // regions are taken for; -1 none.
    virtual void shape_types(int32_t& first, int32_t& second) const { first = second = -1; }
    // The AI map's kit shapes of those two types on the current map; null for none.
    const plat::pathkit::shape* agent_shape() const;
    const plat::pathkit::shape* second_agent_shape() const;
    // Below 0 keeps the object out of the net-synchronised list; above 1 makes it relevant.
    virtual float get_net_priority() const { return 1.0f; }
    // The object's ears for the level's sound events; none by default.
    virtual sound_hearer* hearing_interface() { return nullptr; }
    // Where the sounds the object owns play (its position), the name the sound manager knows them
    // by (its model's) and the flag byte it hands with them.
    virtual vec3f sound_position() const { return {world.m[3][0], world.m[3][1], world.m[3][2]}; }
    virtual str_shared sound_name() const;
    virtual uint8_t sound_owner_flag() const { return 0; }
    // Whether the object stays replicated on its own while it hangs on a live parent.
    virtual bool synch_while_attached() const { return false; }
    // The replicated state of the object's kind, relative to the origin.
    virtual void write_net_state(archive_stream& stream, const vec3f& origin) = 0;
    virtual bool read_net_state(archive_stream& stream, const vec3f& origin, uint32_t age) = 0;
    virtual void set_transform(const matrix& m, uint32_t option);
    virtual bool hit(hit_desc& h);
    // ---- contact impacts --------------------------------------------------------------------------
    // Whether the object wants the impacts of `other`; an empty link asks whether it wants every
    // impact, each contact point on its own and none held back.
    virtual bool accepts_impact_from(const weak_ref& other) const {
        (void)other;
        return false;
    }
    // Whether its impacts count wherever the camera is.
    virtual bool impacts_at_any_distance() const { return false; }
    // Whether an impact reaches it as a hit.
    virtual bool accepts_hits() const { return true; }
    // The power and impulse one element of its shell deals: none unless it takes hits, else the
    // power scaled by the element's bone factor in the model's hit preset (0xFFFF: the root bone).
    virtual void adjust_impact(uint16_t element, float& power, float& impulse) const;
    // A force on an object without a physics shell; an object without physics of its own takes
    // nothing.
    virtual void apply_impulse(const vec3f& force, uint8_t mode, uint16_t bone) {
        (void)force, (void)mode, (void)bone;
    }
    virtual void die(const weak_ref& killer);
    // The deferred death of a lethal hit; the plain death of its initiator unless a class keeps the
    // hit.
    virtual void die_of(const hit_desc& hit);
    virtual void on_dead();
    // The entity manager delivers queued notifications through it.
    virtual void on_deferred_notify(const weak_ref& other, uint32_t value);
    // The parent's answer when the object hangs on a bone of a live parent, else false.
    virtual bool is_parent_bone(uint16_t bone) const;
    virtual float get_usage_distance() const;
    void get_label_offset(vec2f& out) const;
    virtual bool is_alive() const { return true; }
    virtual bool is_dying() const { return false; }
    // Whether a replicated event (its two values) may act on the object itself, and whether the
    // object takes such an event on behalf of an entity attached below it. Nothing does here.
    virtual bool net_accepts(uint32_t a, uint32_t b) const {
        (void)a, (void)b;
        return false;
    }
    virtual bool net_accepts_for_child(uint32_t a, uint32_t b) const {
        (void)a, (void)b;
        return false;
    }
    virtual bool is_friend(const uobject* other) const;
    // An event of the multiplayer hits and kills (the player's codes) about the subject entity;
    // entities without a view of their own take none.
    virtual void post_event(uint32_t code, const weak_ref& subject) { (void)code, (void)subject; }
    // The brain's mental state (0 free .. 50 danger); false for an entity without a brain.
    virtual bool mental_state(uint8_t& state) const {
        (void)state;
        return false;
    }
    // Spatial flag 0x800 and an active sound record whose loudness is above 0.1 (the player: a
    // record with any importance).
    virtual bool is_loud() const;
    // Asked about itself (null): spatial flag 0x100; about another object: whether it differs.
    bool is_visible_to(const uobject* other) const;
    virtual void get_character_factors(vec2f& out) const;
    virtual void get_velocity(vec3f& out) const;
    // The section of the class parameters that describes the object to the item screens: a shared
    // empty record here, the item or weapon section for carried objects.
    virtual const void* get_description() const;
    // Where the entity looks from and along: get_center and the z-axis row here; characters answer
    // from their eyes.
    virtual vec3f get_view_position() { return get_center(); }
    virtual vec3f get_view_direction() { return {world.m[2][0], world.m[2][1], world.m[2][2]}; }
    // What the camera tracks playing over this entity tell it while it is viewed; null when it
    // takes no notice of them.
    virtual camera_track_viewer* track_viewer() { return nullptr; }
    virtual void* get_interest_record() const { return nullptr; }
    // The entity manager delivers queued contact pairs through these.
    virtual void on_movement_blocked(const weak_ref& obstacle);
    virtual void on_movement_hit(const weak_ref& obstacle);
    // True for a character that tells its own movement contacts (its steps feel what they enter):
    // the character controllers' touches naming it the mover are not passed on to it.
    virtual bool feels_own_contacts() const { return false; }
    // Scales a value by the group factor of the bone (0xFFFF: the root); 0 for dead objects.
    void scale_by_bone(uint16_t bone, float value, float& out_a, float& out_b) const;
    virtual void release_controller();
    virtual cphysics_shell* get_physics_shell() const { return nullptr; }
    // Activation by another entity; nothing activates a plain entity.
    virtual bool activate_by(const activation_record& r) {
        (void)r;
        return false;
    }
    virtual bool deactivate();
    // The mask of the object's needs from the world update, built on class_update_mask.
    virtual uint32_t update_mask(uint32_t time);
    virtual uint32_t class_update_mask(uint32_t time) = 0;

    // The object's class record (uobject's own here; the final layer answers its class's): what
    // uobject_cast and uobject_is test.
    virtual const uobject_type& type_record() const;
    // The sequence player whose queued motions the manager's idle step commits (the player's).
    virtual hud_sequence_player* get_sequence_player() { return nullptr; }
    // An entity hung on another as a whole that shows with the tree it hangs on (null: it does not).
    virtual whole_attachment* as_whole_attachment() { return nullptr; }
    // The ladder part of a ladder; null for every other entity.
    virtual ladder_interface* as_ladder() { return nullptr; }
    // The controllable part of a parent the player sits in (a station, a vehicle); null for every
    // other entity.
    virtual controllable_interface* as_controllable() { return nullptr; }
    // The thrown-object part of the objects that carry one (arrows, daggers, explosives, the
    // claymore, the loot heap); null for every other entity.
    virtual missile_weapon* as_missile() { return nullptr; }
    // The explosive part of what blows up (dynamites, the placed explosion, the ameba); null for
    // every other entity.
    virtual cexplosive* as_explosive() { return nullptr; }

    // Player relations the entity manager's destroy refusals ask.
    virtual bool is_players_hands() const { return false; }
    virtual bool is_players_knife() const { return false; }
    virtual void bind_visual();
    virtual void unbind_visual();
    virtual void spawn();
    // The named model replaces the current one and takes over its state, without unbinding and
    // binding again; a name the render front end makes nothing of leaves the object without a model.
    // True when the object has a model afterwards.
    bool set_visual(const char* name);
    virtual void add_child(uobject* child, uint32_t flags);
    virtual void remove_child(uobject* child, uint32_t flags);
    // Attach notifications.
    virtual void before_attach(uobject* parent);
    virtual void before_detach(uobject* parent);
    virtual void after_attach(uobject* parent);
    virtual void after_detach(uobject* parent);
    virtual void before_attach_bone(uobject* parent, uint16_t bone);
    virtual void after_attach_bone(uobject* parent, uint16_t bone);
    virtual void before_detach_bone(uobject* parent, uint16_t bone);
    virtual void after_detach_bone(uobject* parent, uint16_t bone);
    // Appends the object's visual record and its children's (parent_record: the index of the record
    // that active children relate to, -1 none); true when any record received a visual.
    virtual bool collect_visuals_tree(visual_list& list, int32_t parent_record, const weak_ref& parent_link,
                                      bool active, bool deferred);
    virtual bool collect_bone_children(visual_list& list, int32_t parent_record, bool deferred);
    virtual void refresh_update_state();
    // The entity manager's tree cloning calls these.
    virtual void on_clone_done(uobject* new_parent);
    virtual void on_cloned();
    virtual int32_t get_ai_vertex_at(const vec3f& position) const;
    virtual int32_t get_ai_vertex() const { return -1; }
    // The position the spatial database files the object under: the bounding sphere's centre and
    // the fourth value carried with it.
    virtual void get_spatial_position(float (&out)[4]) const { get_bounds(out); }
    virtual bool allows_root_motion(uint32_t motion) const;
    // Plays the named motion on the named bone part (unknown: the whole of bone part 0); null when
    // it cannot, with the reason sent to the development sink.
    virtual playing_motion* play_motion(const motion_descriptor& d, motion_listener* listener);
    // Every end callback of the entity's playing motions equal to d is dropped; the motions play on.
    virtual void cancel_motion_callback(const delegate& d);
    virtual void apply_motion_params(motion_listener* listener);
    virtual void on_motion_control_changed();
    // Named callbacks "uobject:on_request_begin0", "...begin1" and "uobject:on_request_end".
    virtual void on_request_begin0() {}
    virtual void on_request_begin1() {}
    virtual void on_request_end() {}
    // The graph calls a request's callbacks with the request's name: these take it and call the
    // three above (a call through a thunk of another signature is undefined).
    void request_begin0_named(const str_shared*) { on_request_begin0(); }
    void request_begin1_named(const str_shared*) { on_request_begin1(); }
    void request_end_named(const str_shared*) { on_request_end(); }
    // Merges the object's world box and its bone-attached children's into the tree box.
    virtual bool get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const;
    virtual uint16_t get_inherited_flags_mask() const { return spatial_inherited_mask; }
    // The spatial flags from the class parameters alone.
    virtual void set_flags_from_params();
    virtual void refresh_flags();
    // After a clone, a blob spawn or a move of ids.
    virtual void remap_entity_ids(const uint16_t (*pairs)[2], uint32_t count);
    // The player's own test at the campaign's first level: whether it starts the game there (its
    // entity tree then takes network ids).
    virtual bool player_start_test() const { return false; }
    // The player's queue of input events handed over once a frame; null for other entities.
    virtual player_input_queue* input_queue() { return nullptr; }
    // The zone whose inside counts the level's zone registry reads; restrictor entities have one.
    virtual level_zone* zone_object() { return nullptr; }
    // The level's player and the entity the camera follows changed: the old one is told with its
    // successor (null for none), then the new one.
    virtual void on_player_lost(uobject* successor) { (void)successor; }
    virtual void on_player_set() {}
    virtual void on_view_lost(uobject* successor) { (void)successor; }
    virtual void on_view_set() {}
    // The level's start or a saved game's load, for the entities listed with the level for it.
    virtual void on_level_event() {}
    // The level's slow sweep over its entities (a task-pool worker): the sweep time changes at
    // most every 20 seconds; visit counts this walk's visits before this one.
    virtual void periodic_sweep(uint32_t sweep_time, uint32_t visit) { (void)sweep_time, (void)visit; }
    virtual bool is_local() const { return false; }
    virtual bool is_replicable() const { return true; }
    // The names an action on the entity is shown with: an empty first name becomes the shared
    // empty text, an empty second one "default".
    virtual void normalize_names(const uobject* user, str_shared& first, str_shared& second);
    // After loading and after every attach or detach of the object or an ancestor.
    virtual void on_placement_changed() {}
    // Whether the object accepts the user's action (1: take it); `result` is the second answer of
    // the classes that hold items (set when some attached item refuses). Nothing accepts here.
    virtual bool shell_query(uobject* user, uint32_t action, bool* result, bool forced = false,
                             int32_t slot_hint = -1) {
        (void)user, (void)action, (void)result, (void)forced, (void)slot_hint;
        return false;
    }

    // The scripts' motion control of one channel: plays motion (continuing from the mirrored
    // phase when other, the opposite-direction motion, plays there; changing only speed,
    // acceleration, direction and callback when motion itself plays); null when it cannot.
    virtual playing_motion* vs_mcontrol_play(const str_shared& motion, const str_shared& other,
                                             const str_shared& bone_part, const delegate& on_end, float accel,
                                             float speed, bool looped, bool backwards);
    // Slows the bone part's motion to a stop (deceleration 0: at once, keeping no callback).
    virtual playing_motion* vs_mcontrol_pause(const str_shared& bone_part, const delegate& on_pause_end,
                                              float decel);
    // The own script container, made when missing and create is set.
    // ---- script commands: what a script action block does to its target (vs_script_target) -------
    void vs_play_sound(vs_sound_request& request, const delegate& on_start, const delegate& on_end) override;
    void vs_stop_sound(vs_sound_request& request) override;
    void vs_release_sound_request(vs_sound_request& request) override { (void)request; }
    void vs_set_active(uint32_t mode) override;
    void vs_set_active_value(bool on) override;
    void vs_set_flag_a(bool on) override;
    void vs_set_flag_b(bool on) override;
    void vs_place(const matrix& m, const vec3f& offset, uint8_t flags) override;
    bool vs_set_pose(const matrix& m) override;
    void vs_attach_to(const weak_ref& owner, const str_shared& bone, const matrix_43T* offset) override;
    void vs_detach_from_parent() override;
    bool vs_point_height(const str_shared& locator, float& y) const override;
    bool vs_set_texture_preset(const str_shared& preset) override;
    bool vs_world_pose(matrix& out) const override {
        get_xform(out);
        return true;
    }
    void vs_remove(uint32_t argument) override;
    void vs_set_net_prop(const vs_container* script, uint32_t prop, int32_t bit, int32_t value,
                         const str_shared& entity_name, int32_t add) override;
    void vs_skeleton_flag(uint8_t value) override;
    bone_show_answer vs_show_bone(const str_shared& bone, bool show, str_shared& model) override;
    bool vs_set_dao(uint16_t target, bool immediate, bool automatic) override;
    bool vs_script_blink(bool on, bool lift) override;
    void vs_animation_event(const anim_event_request& request) override;
    void vs_stop_motion(const str_shared& motion, const str_shared& bone_part) override;
    playing_motion* vs_play_motion(const vs_motion_request& request, motion_listener* listener) override;
    // A play-motion block's motion on the entity's own model, where it stands: its blend as the
    // fade, its looping, then its speed and direction on the record that started; on_end rides on
    // that record.
    bool vs_play_motion(vs_motion_block& block, const delegate& on_end) override;
    void vs_stop_motion(vs_motion_block& block) override;
    void remove_block_callbacks(const delegate& d) override;
    void vs_play_particles(const particles_request& request, const matrix* placement) override;
    void vs_stop_particles(const particles_request& request) override;
    void vs_play_particles_modifier(const particles_modifier_request& request) override;
    void vs_stop_particles_modifier(const particles_modifier_request& request) override;
    void vs_particles_color(const vec4f& color) override;
    void vs_hit(const script_hit_block& block) override { (void)block; }
    void vs_restart_scripts() override;
    // The entity on the AI map's obstacle set: one obstacle at most, added with kind 1.
    obstacle_answer vs_static_obstacle(bool add, float radius, float height) override;
    // What the map asks of the entity while its obstacle stands (made with the first one).
    struct obstacle_face;
    obstacle_face* obstacle_face_ = nullptr;
    void drop_obstacle_face();
    bool vs_pass_on(action& issuer, vs_command command, vs_direct_command* direct) override {
        (void)issuer, (void)command, (void)direct;
        return false;
    }
    // Whether a bone child lets its parent's removal drop it into the world; plain entities do not.
    virtual bool drop_query(uint32_t reason, uint16_t bone) {
        (void)reason, (void)bone;
        return false;
    }
    virtual vs_container* get_script_list(bool create);
    virtual const char* get_script_list_key() const { return "vss_ver_6"; }
    virtual weak_ref get_self_ref();
    // The entity's script list, whose positions number its containers in saved references: the own
    // container as "_vs" (with an empty reference) first, then what derived classes list. The list
    // borrows the containers: the caller frees the list, not them.
    virtual void list_script_refs(vs_ref_list& list);
    // Stops and deletes the entity's containers at once, without notifications.
    virtual void release_script_list();

    // Motion events from the model do nothing here (effect entities define them).
    void on_motion_event(uint32_t event, uint32_t argument) override;

    // ---- lifetime, the final layer and the cursor's use -----------------------------------------

    // Claims an entity whose count has reached 0 (0 -> 0xBFFFFFFD) and runs before_delete and the
    // virtual destructor. False, with nothing done, when a reference was taken meanwhile.
    static bool try_destroy(uobject* object);
    // The live parent (a counted reference), or null.
    ref_ptr<uobject> live_parent() const { return parent.lock<uobject>(); }
    uint32_t rest_counter() const { return (state_flags & uobject_rest_counter) >> 13; }
    // True for entities whose bound callbacks are saved as "none".
    virtual bool exclude_from_save() const { return false; }
    // What a saved game's entity pieces and the patch base ask of an entity: whether it writes a
    // run-time state, whether it must hang on a parent to exist, its level file (-1 "level.bin", 0
    // "level.add.bin", whose entities a saved game never holds) and whether it has an id at all.
    virtual bool has_state() const { return true; }
    virtual bool needs_parent() const { return false; }
    virtual int32_t level_file_group() const { return file_group; }
    bool has_no_id() const { return id == 0xFFFF; }
    // What the final layer says of its class: its kind of replicated state and its name (its base
    // chain is its type record's).
    virtual net_kind net_state_kind() const { return net_kind::position; }
    const char* final_class_name() const { return type_record().name; }

    // The cursor's use of world objects (the game input receiver). Given this entity owns a shape a
    // pick ray hit, the entity to treat as the hovered, usable object (none by default); the hovered
    // object's delayed use once its due time has passed; the end of the hover when the cursor moved
    // on and no use was pending.
    virtual uobject* usable_object() { return nullptr; }
    // The picture of the object's model that the HUD draws for it (an offered weapon's); none here.
    virtual item_model_view* inventory_model_view() { return nullptr; }
    virtual void perform_delayed_use() {}
    virtual void hover_end() {}

    // The player's use of the entity through its use key (the use target the view picks). Whether
    // the user may use it now (flag 1: a key press), with redirect set when the use goes to another
    // entity instead (on_redirected_use); the use's start (as a hold, or in its alternative form),
    // end and hold end; the user's focus on it; whether it takes the user at all (and only as a
    // secondary candidate), the entity its use goes to, its two use texts and how far it may be
    // used from. Nothing is usable here.
    virtual bool can_be_used_by(uobject* user, uint32_t flag, bool& redirect) {
        (void)user, (void)flag;
        redirect = false;
        return false;
    }
    virtual void on_use_start(uobject* user) { (void)user; }
    virtual void on_use_start_hold(uobject* user) { on_use_start(user); }
    virtual void on_use_alternative(uobject* user) { on_use_start(user); }
    virtual void on_use_end(uobject* user) { (void)user; }
    virtual void on_hold_end(uobject* user) { on_use_end(user); }
    virtual void on_focus_begin(uobject* user, uint32_t value) { (void)user, (void)value; }
    virtual void on_focus_end(uobject* user, uint32_t value) { (void)user, (void)value; }
    virtual void on_redirected_use() {}
    virtual bool accepts_use_by(uobject* user, bool& secondary) {
        (void)user;
        secondary = false;
        return false;
    }
    virtual uobject* use_redirection() { return nullptr; }
    virtual void use_texts(uobject* user, str_shared& first, str_shared& second) {
        (void)user, (void)first, (void)second;
    }
    virtual float use_distance_for(const uobject* user) const {
        (void)user;
        return get_usage_distance();
    }
    // What the crosshair names when a ray hits this entity: the entity to judge (a character for
    // its own parts and what it carries); none here, so a parent decides.
    virtual uobject* aim_target_entity() { return nullptr; }
    // 0 when a live aimed entity wants no distance shown (the crosshair then sits at 10 m).
    virtual uint32_t aim_mark() const { return 1; }
    // Whether the entity, holding a weapon, wants it lowered (the player before a friend).
    virtual bool wants_weapon_lowered() const { return false; }

    // Interactions that every peer of a network game plays alike (the replicated object actions
    // and throws call them). The entity as a user of items (characters), none for others.
    virtual uobject* as_item_user() { return nullptr; }
    virtual void start_use(uobject* user) { (void)user; }
    virtual void stop_use(uobject* user) { (void)user; }
    virtual void item_action_c(uobject* user) { (void)user; }
    virtual void item_action_d(uobject* user) { (void)user; }
    // Actions 5 to 8 on this entity as the target, 11 on it as the actor.
    virtual void entity_action_5(uobject* actor) { (void)actor; }
    virtual void entity_action_6(uobject* actor) { (void)actor; }
    virtual void entity_action_7(uobject* actor) { (void)actor; }
    virtual void entity_action_8(uobject* actor) { (void)actor; }
    virtual void entity_action_11(uobject* target, uint32_t argument) { (void)target, (void)argument; }
    // The replicated object actions of a user on this entity: each hands (the other as the actor,
    // this entity as the target, its action code, argument 0) to the network session, which plays
    // it alike on every peer (start_use for code 0, stop_use for 1, item_action_c for 3). A hold
    // sends nothing of its own: its release does.
    virtual void use(uobject* other);
    virtual void use_hold(uobject* other) { (void)other; }
    virtual void use_release(uobject* other);
    virtual void use_hold_release(uobject* other);
    virtual void use_cancel(uobject* other);
    virtual void use_alternative(uobject* other);
    // Whether the thrower may throw this entity with these five flags, and the throw itself
    // (value -1 for none).
    virtual bool can_be_thrown(uobject* thrower, uint8_t flags) {
        (void)thrower, (void)flags;
        return false;
    }
    virtual void apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                             uint8_t flags, float speed) {
        (void)thrower, (void)position, (void)direction, (void)value, (void)flags, (void)speed;
    }
    // The part whose packed state the entity replicates; none by default.
    virtual net_part* get_net_part() { return nullptr; }
    // Turning the view with the cursor: the object that holds the player's view (none by default),
    // its rotation about its two axes (fractions of the screen), and the player taking the
    // orientation that resulted.
    virtual uobject* attached_viewer() { return nullptr; }
    virtual void rotate_view(float horizontal, float vertical) {
        (void)horizontal;
        (void)vertical;
    }
    virtual void take_view_orientation(uobject* viewer) { (void)viewer; }
    // The entity's view query for an item attached to it: null, the entity itself or one of its
    // parts; the two arguments are passed along and not read.
    virtual uobject* view_query(void* a, void* b) {
        (void)a;
        (void)b;
        return nullptr;
    }

    // ---- what the renderer reads ------------------------------------------------------------------

    // Non-zero when the object takes projected (aligned) wall marks at that point; the base classes
    // take plain ones.
    virtual uint32_t wallmark_query(uint16_t frame, const vec4f& point, const vec4f& normal) {
        (void)frame, (void)point, (void)normal;
        return 0;
    }
    // The reach of the object's ambient pulse (none for the base classes).
    virtual float get_range() const { return 0.0f; }
    // As the camera entity: the pulse rate and colour vector of the screen's overlay.
    float pulse_rate = 0.0f;
    virtual vec3f pulse_colour() const { return {0.0f, 0.0f, 0.0f}; }

    // ---- model and motions -------------------------------------------------------------------------

    // The model's animation interface, null without an animated model.
    skeleton_instance* get_kinematics() const;
    // Makes the model's sound player when the model can have one. No animation interface carries
    // one yet, so it answers false and every script sound plays through the sound manager.
    bool ensure_third_component() { return false; }
    // A scale component differs from 1 by 0.005 or more: the model then takes the world matrix.
    bool carries_scale() const;
    // The world matrix with unit axis rows when the entity carries a scale; the position as it is.
    matrix get_unscaled_xform() const;
    // unbind_visual, the named model from the render front end (none when it has no such model or
    // no render scene), bind_visual. set_visual instead hands the old model's state to the new one
    // and keeps the bindings.
    void rebind_visual(const char* name);
    // A motion id by name: the model's motion table, else a choice among the name's variants;
    // 0xFFFF when unresolved or without a model.
    uint16_t motion_lookup(const str_shared& name) const;
    // Plays a motion by id on bone part (0xFFFF: the whole body) on channel 1; keep_motion_control
    // leaves an existing root mover alone.
    playing_motion* play_motion_id(uint16_t motion, uint16_t bone_part, float speed, uint16_t start_frame,
                                   uint8_t loop_mode, motion_listener* listener, bool keep_motion_control,
                                   const delegate& on_end = delegate());
    void stop_motion(const str_shared& motion, const str_shared& bone_part);
    void stop_motion_id(uint16_t motion, uint16_t bone_part);
    // Whether the motion moves the entity through a root mover.
    bool motion_drives_root(uint16_t motion) const;
    void release_motion_control();
    void release_motion_control_for(uint16_t motion);
    void create_motion_control_for(uint16_t motion, motion_listener* listener);
    void create_motion_control(bool root_mode, bool absolute);
    // The skeleton_adv slot of characters and animated entities.
    void create_skeleton_adv(skeleton_sequence*& slot, render_model* m);
    void take_skeleton_adv(skeleton_sequence*& slot, render_model* m);
    void release_skeleton_adv(skeleton_sequence*& slot);
    // Stops the animation controller on every channel at once and clears the pointer (null: nothing).
    void anim_controller_release(skeleton_sequence*& controller);
    // The root mover's share of the per-frame update: the bones brought up to date ("has_rootmover",
    // and "rmove_update" in root mode), then the record moves the world matrix by elapsed ms. False
    // without a record or when it produced no transform.
    bool update_motion_control(uint32_t elapsed_ms);
    // After the transform was set from outside: an absolute root mover marks it, another one binds
    // to the new placement. The transform setter's share of the root mover.
    void rebind_motion_control();
    // The root mover's part of the dynamic state: control_type bit 3 announces a record (root mode
    // from bit 4), which is made when missing and then read; without bit 3 a record is released.
    // A record that cannot be read whole is released too (false).
    bool load_motion_control_state(archive_stream& ar, uint8_t control_type);
    void save_motion_control_state(archive_stream& ar) const;

    // ---- configuration -----------------------------------------------------------------------------

    // The own script inside the configuration: the first record of the array becomes the graph of
    // a container made for owner (none without records). False when the graph is damaged; the
    // container is then deleted.
    static bool load_script_list(vs_container*& container, archive_array* array, uobject* owner);
    // One record holding the container's graph, none without a container; the array is the one
    // the caller opened with that count.
    static void save_script_list(vs_container* container, archive_array* array);
    // The "control_type" bits of the dynamic state.
    uint8_t control_type_bits() const;

    // ---- groups and detaching ----------------------------------------------------------------------

    // An entity group's members (null for other entities).
    virtual u_vector<uobject_link>* group_members() { return nullptr; }
    // The entities an entity that holds a list of entity links names (null for others).
    virtual u_vector<uobject_link>* linked_entities() { return nullptr; }
    // Takes the entity off its parent; initiator: who asks (none for the game object's queue).
    void detach(uobject* initiator, const vec4f& value);

    // ---- world updates -----------------------------------------------------------------------------

    // The entity's per-frame work when the update lists pick it (time: the elapsed ms they hand
    // over): update, update_post and update_model down the tree, the spatial update, the collection
    // of its visuals, then refresh_update_state down the tree, each entity under its own
    // owner-thread word. Any thread.
    void world_update(uint32_t time);
    // One task of the update lists: world_update for every live entity of the eight pairs, then
    // the task_end that balances the task_begin of its queueing.
    static void world_update_batch(const update_lists::batch_entry* pairs);
    // Asks the update lists for one more world update of the entity's root; nothing when the
    // entity or its root is excluded (state flag 0x20).
    void schedule_world_update();
    // Whether a parallel update batch holding the entity must be started at once.
    virtual bool starts_update_batch() const { return false; }
    // What the update lists keep in the entity, and the call they make once per run while the
    // renderer sees it (empty: none).
    world_update_state world_updates;
    delegate visible_frame;

    // ---- transform, spatial registration and visuals ---------------------------------------------

    // The attach offset, under the owner-thread word.
    void set_xform(const matrix_43T& offset);
    // out = offset x bone x parent (row vectors), a pure rotation when the parent is scaled, this
    // object's scale applied to the axes. The bone's matrix comes from the parent's skeleton (none:
    // the identity).
    static bool compute_attached_xform(matrix& out, const matrix& parent_world, const skeleton_instance* skel,
                                       uint16_t bone, const matrix_43T& offset, const vec3f& scale);
    // The children's update (0, their world matrix), recursing where they were updated this frame.
    void update_child_xforms();
    // The OR of the tree's update masks; 0x2000 only when the object and every child have it.
    uint32_t combined_update_mask();
    // The node follows the object when it moved; the sector is refreshed when the view sees it.
    void spatial_update();
    // Still for six world updates, and so is the parent; never with state flag 0x40.
    bool is_at_rest() const;
    // The centre moved by d on an axis or the radius by r since the registration, or a bone child did.
    bool has_moved(float d, float r) const;
    void record_registration();
    void clear_registration();
    void update_bounding_sphere();
    // The cached render sector, asked of the renderer again when spatial flag 0x8000 says so.
    uint16_t get_sector();
    // Off the spatial database and the timed updates until something wakes it.
    void go_to_sleep();
    void set_rest_counter(uint32_t n) {
        state_flags = (state_flags & ~uobject_rest_counter) | ((n & 7u) << 13);
    }
    // The spatial-node operations with the entity's bookkeeping (rest counter, bounds, sector flag).
    void insert() override;
    void remove(bool level_running) override;
    void move() override;
    // Posts the tree's visual records to the update lists; spatial flag 0x1 tells whether any showed.
    void update_visual_registration();
    bool has_visuals() const;
    bool collect_child(uobject* child, visual_list& list, int32_t parent_record, bool active, bool deferred);
    void set_ai_los_flag(bool on);

    // ---- relevance and the AI map ------------------------------------------------------------------

    // Marks the object for this frame's update when it matters now: the player's root, near the
    // camera (nearer still while moving; distances scale with the field of view), forced, or
    // replicated with priority. An attached object copies its parent's render flags instead.
    void update_relevance();
    // The object's AI-map vertex (at a position), -1 without one.
    int32_t ai_vertex_index() const;
    int32_t ai_vertex_index_at(const vec3f& position) const;
    // The AI map's records of those vertices; null without a vertex or a map.
    const ai_vertex_record* ai_vertex() const;
    const ai_vertex_record* ai_vertex_at(const vec3f& position) const;
    // Registers a map object made by the owner at the object's vertex; false (nothing kept) when
    // the registry or the owner refuses.
    bool add_to_ai_map(ai_map_owner* owner, void* data);
    void remove_from_ai_map();
    uint32_t ai_map_query() const;
    // The oriented box the AI map blocks for the object: rows the world axes scaled by the half
    // extents (90 % of the local box, the longest axis shaped by the class factors), position the
    // box centre through the world matrix, or through `position` when its x is below 2^127.
    void ai_box(matrix& out, const vec3f& position) const;

    // ---- attachment and parent chain ---------------------------------------------------------------

    // Makes new_parent (empty: detach) the parent with the attach notifications around the change;
    // returns the previous parent. The same parent again does nothing.
    weak_ref set_parent(const weak_ref& new_parent, uint32_t flags);
    // Detaches first when attached, then hangs on the parent at the bone (0xFFFF: as a whole) at the
    // offset. The notifications still see the previous parent bone.
    void attach_to(uobject* new_parent, uint16_t bone, const matrix_43T& offset, bool option1, bool option2,
                   bool option3);
    // The parent-side form: the child on the named bone of this object's model.
    void attach_child_at_bone(uobject* child, const str_shared& bone_name, const matrix_43T& offset,
                              bool option1, bool option2, bool option3);
    // Detaches one of this object's children (finish: as part of a destruction).
    void detach_child(uobject* child, bool finish);
    // on_placement_changed on this object, then on every child, depth first in list order.
    void for_self_and_children();
    // The topmost live ancestor, the object itself without a live parent.
    uobject* root_parent();
    weak_ref root_owner_ref();
    // True when x is the friend of this object or of a live ancestor that is a creature; false at
    // once in a multiplayer session unless anywhere.
    bool dispatch_to_owners(const uobject* x, bool anywhere);
    str_shared get_parent_bone_name() const;
    // Attached to a bone of a live parent.
    bool on_parent_bone() const;
    // The entity behind the link hangs on a live parent's bone and its model is drawn: the children
    // a user interface draws of an entity are these.
    static bool is_bone_attached_drawn(const weak_ref& link);
    void set_controlled(bool on);
    // The attach flags of the change under way, for the notifications (0 outside one).
    uint32_t attach_flags = 0;

    // ---- requests handed to the entity manager's safe points --------------------------------------

    // Changes a net property for the entity (null: none) under the caller's label: add non-zero adds
    // the value, bit -1 sets it, a bit from 0 sets or clears that bit by the value; the change goes to
    // the player entry's store and may be traced ("net_props_dbg").
    // Whether a hit the entity takes goes to the peers instead of applying at once (false outside a
    // network game); may mark the hit local-only (0x20). Sending answers whether the replication
    // took it.
    static bool net_replicate_hit(uobject* entity, hit_desc& hit, bool kill);
    // Starts the effect at the entity or, with use_bone, at offset x the named bone, locator or aux
    // bone (nothing when the model has none of that name); translation_only drops the rotation.
    static void spawn_particles_at(uobject* entity, const str_shared& effect, const str_shared& bone,
                                   const matrix_43T& offset, bool use_bone, bool translation_only);
    // Plays the named sound at the entity's position, anchored to it for 5000 ms with the value
    // (the tag names the caller to the sound manager). Nothing without an entity or a sound
    // manager.
    static void play_sound_at(uobject* entity, const str_shared& sound, uint32_t value, const char* tag);
    // Fills the hit from a script hit block; when the block lists no bone the hit runs at once
    // (true), otherwise the caller deals one per listed bone.
    bool hit_from_block(hit_desc& h, const script_hit_block& block);
    // "default_object", made on first use.
    static const str_shared& default_object_name();
    static void set_net_prop(const uobject* entity, const char* label, uint32_t prop, int32_t bit,
                             int32_t value, const str_shared& entity_name, int32_t add);
    static void defer_destroy(uobject* object);
    static void defer_action(uobject* object);
    static void notify_manager(uobject* object, const hit_desc& hit);
    static void defer_event(uobject* object, const weak_ref& other, uint32_t value);
    static void request_detach(uobject* object, const matrix& m);
    static void request_attach_by_ids(uint16_t child_id, uint16_t parent_id, const str_shared& bone_name,
                                      const matrix_43T& offset, bool option1, bool option3);
    static void spawn_attached(uobject* object, uobject* parent, const str_shared& locator,
                               const matrix_43T* offset);
    static bool net_link_event(uobject* a, uobject* b, bool keep);

    static uobject* from_link_field(weak_link** field) {
        return static_cast<uobject*>(ref_counted::from_link_field(field));
    }

    // Takes ownership of a container built by the entity's class, listed after every other entry
    // of the script list (never as the own container, which the entity saves and starts itself).
    // Sets its index; false when the list cannot grow.
    bool add_script(vs_container* c);
    uint16_t vs_owner_id() const override { return id; }
    str_shared vs_owner_name() const override { return name; }
    // The script list as list_script_refs gives it, without building it.
    uint32_t vs_container_count() const override { return 1 + scripts_.size(); }
    vs_container* vs_container_at(uint32_t i) const override;

    // ---- fields -------------------------------------------------------------------------------

    uint16_t id = 0;
    uint16_t secondary_id = 0xFFFF; // saved as the upper half of "_props0"
    // The id of the entity's patch-base recording: its own id when recorded, the stored one when a
    // saved game re-created it (so the link survives any number of saves under a new id).
    uint16_t patch_id = 0xFFFF;
    // The level file the entity was spawned from: -1 "level.bin" (or none), 0 "level.add.bin".
    int8_t file_group = -1;
    uint32_t state_flags = 0;
    ref_ptr<entity_controller> controller;
    weak_ref parent;
    uint16_t parent_bone = 0xFFFF;
    vec4f local_box[2] = {{-0.5f, -0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.0f}};
    u_vector<weak_ref> children;
    matrix_43T attach_offset;
    vec3f registered_position{0.0f, 0.0f, 0.0f};
    float registered_radius = 3.4028235e38f;
    int32_t registration_time = 0;
    vec3f scale{1.0f, 1.0f, 1.0f};
    str_shared name;
    // The "visual" of the configuration as read: saved in place of a model that was not made.
    str_shared configured_visual;
    // The class's uobject_params section, bound by the object model before apply_class_params.
    const uobject_params* params = nullptr;
    effect_holder* effects = nullptr; // owned
    ai_map_object* ai_map = nullptr;
    ai_map_entry* ai_map_entries[2] = {nullptr, nullptr};
    motion_control* motion = nullptr;   // owned
    vs_container* own_script = nullptr; // owned, "_vs"
    int32_t child_update_frame = -1;
    control_object* control = nullptr;      // held, may be absent
    net_interpolator* net_interp = nullptr; // owned, of the class's kind, made by the first state
    entity_visual_state visual_state;       // the visual batches' (update lists' visual op)

  protected:
    // The own entry, and the entries added by add_script, of the script list.
    void list_own_script(vs_ref_list& list);
    void list_class_scripts(vs_ref_list& list);
    uint32_t class_script_count() const { return scripts_.size(); }

  private:
    u_vector<vs_container*> scripts_;
};

// The object as a T when its class derives from T (or is T), else null; a test of the class-tree
// numbers, for registered classes (uobject_type.h). Casts towards a base are plain conversions.
template <class T> bool uobject_is(const uobject* o) {
    if constexpr (std::is_base_of_v<T, uobject>)
        return o != nullptr;
    else
        return o && uobject_type_is(o->type_record(), uobject_type_of<T>());
}
template <class T> T* uobject_cast(uobject* o) {
    if constexpr (std::is_base_of_v<T, uobject>)
        return o;
    else
        return o && uobject_type_derives(o->type_record(), uobject_type_of<T>()) ? static_cast<T*>(o)
                                                                                 : nullptr;
}
template <class T> const T* uobject_cast(const uobject* o) {
    return uobject_cast<T>(const_cast<uobject*>(o));
}
