// The NPC base and the human NPCs, with the NPC parameter block shared by every character and
// monster record. The characters' behaviour and their brains arrive with the NPC, AI and player
// subsystems; what is here is the class tree, the views the class binder sets and what the
// replicated states read.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>

#include "ai/brain/ai_brain_unit.h"
#include "ai/monsters/monster_class_params.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_script.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/human/human_class_params.h"
#include "physics/u_character/physics_character.h"
#include "core/containers/u_small_vector.h"
#include "core/math/angles.h"
#include "core/math/quaternion.h"
#include "core/threading/spin_lock.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject_request.h"
#include "game/npc/actor/actor_camera.h"
#include "game/npc/actor/actor_sample.h"
#include "game/npc/actor/actor_track_state.h"
#include "game/npc/actor/coll_attack_ranges.h"
#include "game/npc/body/npc_add_shell.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/npc/actor/inventory.h"
#include "ai/brain/hit_memory.h"
#include "game/npc/body/ik_terrain.h"
#include "game/npc/body/npc_skeleton_link.h"
#include "game/npc/npc_static_params.h"
#include "game/items/explosive_params.h"
#include "game/npc/npc_movement.h"
#include "game/level/events/gameplay_sound_schemes.h"
#include "game/npc/body/npc_step_walk.h"
#include "game/object/game_alloc.h"
#include "sound/manager/sound_ref.h"
#include "animation/graph/anim_graph.h"
#include "animation/playback/param_values.h"
#include "core/values/vs_value.h"
#include "vs/u_vs_core/vs_npc_target.h"

class vs_container;
class game_mtl_library;
struct net_state;
class base_npc;
struct npc_ears;
class sound_anchor;
class memory_world;
class vision_world;
class graph_animator;
struct ik_request;
struct npc_map_link;
namespace speech {
class actor;
class manager;
} // namespace speech

// What an NPC's graph animator reports by name: the states it enters and leaves, and the graph's
// timed events. Each is logged with the NPC's name.
class npc_anim_events final : public anim_step_listener {
  public:
    explicit npc_anim_events(base_npc& npc) : npc_(npc) {}
    void on_timed_event(const anim_timed_event& e) override;
    void on_fired_name(const str_shared& name) override;
    void on_motion_name(const str_shared& name, uint32_t value) override;
    uint32_t heard = 0;

  private:
    base_npc& npc_;
};

// An embedded object of the NPC block with a two-operation interface of its own.
struct npc_param_object {
    virtual ~npc_param_object() = default;
    virtual uint32_t op0() const { return 0; }
    virtual uint32_t op1() const { return 0; }
};

// The NPC parameter section, the common part of every character and monster record. Released:
// the 21 names of sounds, motions and effects, the three lists (sounds, motions, effects), the
// three closing names; then the two embedded objects.
struct npc_section {
    uint32_t correct_hill_orient = 0; // stored as 0 or 1
    npc_tuning tuning;
    npc_param_object objects[2];
    str_shared closing_names[3];
    u_vector<param_name_entry> effect_list;
    u_vector<param_name_entry> motion_list;
    u_vector<param_sound_entry> sound_list;
    str_shared names[21];
    // The AI-graph vertices the class places its characters at: near a position, and its own
    // (-1: none).
    uint32_t ai_vertices[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
};

// The static parameters of a character class: the uobject_params, the physics skeleton's block, the
// AI's combat block, the collision-attack bounds, then the NPC section's key table. The player's,
// the monsters' and the lurker's blocks extend it with keys read after these.
struct npc_static_params : uobject_params {
    ph_skeleton_params skeleton;
    npc_combat_params combat;
    coll_attack_ranges coll_attack;
    npc_section npc;
    // A block that stops early keeps the defaults for the rest (one line names where); the
    // accelerations and footstep volumes are then derived, and the death animations prefetched.
    static void load_block(npc_static_params& b, param_reader& r, uint16_t version);
    // The same values in the same order, for the editor's export (accelerations as derived).
    static void save_block(npc_static_params& b, archive_stream& w);
};

// The monster base block (the NPC block, then the monster keys), and the blocks that extend it.
struct monster_params : npc_static_params {
    monster_class_params monster;
    static void load_block(monster_params& b, param_reader& r, uint16_t version);
    static void save_block(monster_params& b, archive_stream& w);
};
// The monster keys alone, both ways: angles in degrees in the record, radians in the block.
void load_monster_block(monster_class_params& m, param_reader& r);
void save_monster_block(const monster_class_params& m, archive_stream& w);
// The lurker's lair values, after the monster base's, in the order they are read.
struct lurker_params : monster_params {
    uint32_t lookout_timeout = 0;
    float change_lair_dist = 0.0f;
    float change_lair_chance = 0.0f;
    float lookback_retreat_chance = 0.0f;
    float second_attack_chance = 0.0f;
    float nolair_attack_chance = 0.0f;
    static void load_block(lurker_params& b, param_reader& r, uint16_t version) {
        monster_params::load_block(b, r, version);
        r.read_u32("lookout_timeout", b.lookout_timeout);
        r.read_fp32("change_lair_dist", b.change_lair_dist);
        r.read_fp32("change_lair_chance", b.change_lair_chance);
        r.read_fp32("lookback_retreat_chance", b.lookback_retreat_chance);
        r.read_fp32("second_attack_chance", b.second_attack_chance);
        r.read_fp32("nolair_attack_chance", b.nolair_attack_chance);
    }
};
// The watchmen's pack values, after the monster base's.
struct watchman_params : monster_params {
    watchman_class_params watch;
    static void load_block(watchman_params& b, param_reader& r, uint16_t version);
    static void save_block(watchman_params& b, archive_stream& w);
};
// The WATCHMAN keys alone, both ways: "avoid_angle" in degrees on file, radians in the block; the
// avoid window read is raised to hold the avoid and the melee block.
void load_watchman_block(watchman_class_params& w, param_reader& r);
void save_watchman_block(const watchman_class_params& w, archive_stream& o);
// The wall crawler's values, after the monster base's.
struct nosalis_female_params : monster_params {
    nosalis_female_class_params female;
    static void load_block(nosalis_female_params& b, param_reader& r, uint16_t version);
    static void save_block(nosalis_female_params& b, archive_stream& w);
};
// The arahind's light values, after the monster base's. A record whose "intensity_timeouts" holds
// fewer than six durations has the rest padded with 0, with a line naming the class; a longer one
// is cut to six.
struct arahind_params : monster_params {
    arahind_class_params arahind;
    static void load_block(arahind_params& b, param_reader& r, uint16_t version);
    static void save_block(arahind_params& b, archive_stream& w);
};
void load_arahind_block(arahind_class_params& a, param_reader& r);
void save_arahind_block(const arahind_class_params& a, archive_stream& w);
// The harpy's values, after the monster base's: her cover crit's window and cooldown (ms), and
// whether a dead one in water gives her body to the ragdoll.
struct harpy_params : monster_params {
    uint32_t cover_crit_time = 0, cover_crit_cooldown = 0;
    bool ragdoll_in_water = false;
    static void load_block(harpy_params& b, param_reader& r, uint16_t version);
    static void save_block(harpy_params& b, archive_stream& w);
};
// The exploding monster's own values, between its explosion's presentation and its blast.
struct ameba_class_params {
    str_shared fire_tag, death_bone0, death_bone1, root_bone;
    // The volley's ammunition class id (-1: none) and its ballistics.
    uint32_t ammo_class = 0xFFFFFFFFu;
    ammo_params ammo;
    float fire_power = 0.0f, fire_impulse = 0.0f, fire_speed = 0.0f, fire_distance = 0.0f;
    float speed_clamp_falloff = 0.0f, speed_clamp_mul_coef = 0.0f;
    float suicide_radius = 0.0f;
};
// The exploding monster's record: the monster block, the explosion's sounds and light kind, its
// own keys, then its blast; the part of its own that follows starts with its index unset. Up to
// version 26 "ammo_class" is stored as a class name, from 27 on as the id.
struct ameba_params : monster_params {
    explosive_class_params presentation;
    ameba_class_params ameba;
    explosive_params blast;
    indexed_section<302, no_own_section> own;
    static void load_block(ameba_params& b, param_reader& r, uint16_t version);
};
// The own keys alone, both ways; the writer stores "ammo_class" as the id, with its ballistics.
void load_ameba_block(ameba_class_params& a, param_reader& r, uint16_t version);
void save_ameba_block(const ameba_class_params& a, archive_stream& w);
// The female water monster's record: the NPC block, then a part of her own that starts with its
// index unset (her values arrive with her class).
struct aqua_female_params : npc_static_params {
    indexed_section<303, no_own_section> own;
};
// The big male: the monster block, then his special attacks (an interval maximum not above its
// minimum is raised past it at load).
struct aqua_male_big_params : monster_params {
    aqua_male_big_class_params big;
    static void load_block(aqua_male_big_params& b, param_reader& r, uint16_t version);
    static void save_block(aqua_male_big_params& b, archive_stream& w);
};
// The small male: the monster block, the water monsters' block, then his own.
struct aqua_male_small_params : monster_params {
    water_monster_params water;
    aqua_male_small_class_params male;
    static void load_block(aqua_male_small_params& b, param_reader& r, uint16_t version);
    static void save_block(aqua_male_small_params& b, archive_stream& w);
};

// The human classes' record: the NPC block, then the human block their brain reads
// ("health_breath_0" on; human_records.cpp). A record that ends before the human block keeps its
// defaults, with the reader's one line.
struct human_params : npc_static_params {
    human_class_params human;
    static void load_block(human_params& b, param_reader& r, uint16_t version);
    static void save_block(human_params& b, archive_stream& w);
};
// The human block alone, both ways: the reader applies the bounds and takes the follower angle in
// degrees; the writer gives it back in degrees.
void load_human_block(human_class_params& h, param_reader& r);
void save_human_block(const human_class_params& h, archive_stream& w);

// What play_motion is asked to play: the motion (a name or alias on the model), the body layer it
// must exist for, the script action's weight, the loop mode (0 the motion's own, 1 looped, other
// values not looped) and whether the inner-state parts go around it.
struct npc_motion_params {
    str_shared motion, layer;
    float weight = 1.0f;
    uint8_t loop_mode = 0;
    uint8_t set_inner_state = 0;
};
// How to get there first: the completion callback, the callback of a failed root-path test (its
// presence asks for the test), a target to steer to (empty for none), point-to-point steering,
// the path length to test and the map test's argument.
struct npc_move_params {
    delegate on_done;
    delegate on_path_failed;
    vs_value target;
    uint8_t point_to_point = 0;
    float distance = 0.0f;
    uint32_t test_argument = 0;
};

// A script block's motion request on an NPC: the block that asks (a locking block lets no other
// through), the motion and the state or layer it plays on, the flags (brain playback 0x80000; bits
// 16 and 17 the brain's mode), the 7-bit weight, the 2-bit loop mode, the inner-state switch, the
// callbacks and where to steer first. The entity base turns it into play_motion's two records.
struct npc_motion_request {
    static constexpr uint32_t brain_playback = 0x80000u;
    const vs_container* owner = nullptr;
    str_shared motion, state;
    uint32_t flags = 0;
    uint8_t weight = 127;
    uint8_t loop_mode = 0;
    bool set_inner_state = false;
    delegate on_done, on_path_failed;
    vs_value target;

    uint8_t mode() const { return uint8_t((flags >> 16) & 3u); }
    // The weight goes from 0..127 to 0..10; the other fields as they are.
    void to_params(npc_motion_params& m, npc_move_params& move) const;
};

// The NPC's pending motion requests: four script values, released last first.
struct animation_command_slots {
    vs_value slots[4];
};

// The NPC as its actor camera sees it, and the camera's companion record: the parameter blocks the
// six modes read (from the class's camera descriptions) and the turn the look handed back to the
// body, which travels with the camera's state.
class npc_camera_owner final : public actor_camera_owner {
  public:
    explicit npc_camera_owner(base_npc& n);
    const char* camera_owner_name() const override;
    bool camera_owner_alive() const override;
    bool camera_owner_has_parent() const override;
    const iphysics_character* camera_character() const override;
    float camera_height_factor() const override;
    vec3f camera_bone_position() const override;
    void camera_bone_world(vec3f& position, vec3f& forward, vec3f& angles) const override;
    vec3f camera_to_world(const vec3f& p) const override;
    matrix camera_attach_offset(const void*, uint16_t) const override { return matrix::identity(); }
    vec3f head_angles() const override;
    void set_head_angles(const vec3f& angles) override;
    vec3f body_angles() const override;
    void set_body_angles(const vec3f& angles) override;
    void look_deltas(float yaw, float pitch, float roll) override { look = {pitch, yaw, roll}; }
    float frame_seconds() const override;
    bool io(archive_stream& ar);

    base_npc& npc;
    camera_mode_params params[camera_mode_count];
    vec3f look{0, 0, 0}; // pitch, yaw, roll
};

// A script's go-to order: the block that gives it; a target object, or a cover of the level's
// table (its id), or a cover evaluator (whose search arrives with the cover strategies); the
// distance to keep (above 0.001: stop within it), the arrival tolerance, the movement mode (255:
// 4) and type (above 5: no speed), and the cover-lock and turn flags.
using npc_goto_order = vs_goto_request;
// A script's cover-path order: its block and three flags: stop moving with mode 2 (else 1), call
// back at the path's end (else after the walk), enter the end cover.
using npc_cover_path_order = vs_cover_path_request;
class patrol_path_task;
class lead_task;
class follow_task;
class ai_task;
// A script's path order: the block that gives it, the point the path starts at, the movement type
// its parameters name and its four flags.
using npc_path_order = vs_path_request;

class base_npc : public centity, public ai_npc, public ik_terrain, public vs_npc_target {
  public:
    static constexpr const char* class_name = "base_npc";
    using base_class = centity;

    // A character's parts and what it carries show the character under the crosshair.
    uobject* aim_target_entity() override { return this; }
    base_npc() { clock = &terrain_clock; }
    ~base_npc() override {
        leave_gamestart_lists();
        leave_nav_map();
        // The animator may outlive the values and listeners it was lent.
        release_animator_links();
        game_delete(motion_history);
        release_actor_camera_set();
        delete_brain();
        release_ph_skeleton();
        release_bone_form();
        game_delete(movement);
        release_ears();
    }
    // The base_npc step of every NPC's post-construct: binds the NPC's own callback target and
    // resets the two step indices. The brain comes from the classes' own steps.
    uobject* post_construct() override {
        callback_target = this;
        // The update lists call it once a frame while the renderer shows the NPC: its IK and
        // floor following run only for an NPC seen the frame before.
        visible_frame = make_member_delegate<&base_npc::on_seen>(this);
        step_indices[0] = step_indices[1] = -1;
        subscribe_gamestart();
        return this;
    }

    // Makes a brain of type B for the slot: when the slot is empty, or always (replacing what it
    // held). The slot stays empty when the heap has no room; later users check it.
    template <class B, class... A> void make_brain(bool always, A&&... args) {
        if (brain && !always) return;
        ai_brain_unit* b = game_new<B>(16, static_cast<A&&>(args)...);
        delete_brain();
        brain = b;
        give_brain_class_block();
    }
    // Hands the slot a brain made elsewhere (the player's controller), replacing what it held.
    void set_brain(ai_brain_unit* b) {
        if (b == brain) return;
        delete_brain();
        brain = b;
        give_brain_class_block();
    }
    // A blow swung by the NPC's weapon: its brain may record a reaction time (none without a
    // brain). Answers whether it did.
    bool on_melee_swing(uint32_t now) { return brain && brain->delay_reaction(now); }
    void give_brain_class_block() {
        if (brain) brain->set_combat_params(class_block ? &class_block->combat : nullptr);
    }
    void delete_brain() {
        game_delete(brain);
        brain = nullptr;
    }

    // At visual bind a model whose skeleton has an animation graph gets a graph animator, run by
    // the NPC's animation parameters (one float 0 per parameter of the skeleton to begin with);
    // its motion events reach the NPC, its named events the log. Unbinding lets go of both.
    void bind_visual() override;
    void unbind_visual() override;
    // Rays meet a living character on the shapes its physics model binds to its bones (bullets hit
    // it where it stands, in its current pose); the ragdoll's bodies take over once it has one.
    const cform* collision_form() const override {
        return shell ? centity::collision_form() : bone_form_.get();
    }
    // The model's box grown to hold every bone's bind place with a limb's reach to spare: the
    // spatial database reports the character to the rays that can meet its bones' shapes.
    bool get_local_box(vec4f& min, vec4f& max) const override;
    // The animator forgets the NPC's values and listeners.
    void release_animator_links();
    // The graph animator of the NPC's model, null for a model without a graph.
    graph_animator* animator() const;
    // The parameter's index in the skeleton's list; 0xFFFF for a name the skeleton lacks.
    uint16_t anim_param_index(const str_shared& name) const;
    // False for an index past the values.
    bool set_anim_param_float(uint16_t index, float value);
    // A parameter that names a motion of the NPC's skeleton (a gesture, a motion to switch to);
    // false for a motion it lacks.
    bool set_anim_param_motion(uint16_t index, const str_shared& motion);
    npc_anim_events anim_events{*this};
    // With "g_log_npc_pose" on, a digest of the posed bones each frame it changes.
    void log_pose();
    uint32_t pose_logged = 0; // the last digest logged, 0 before the first
    // With it too, what the graph's last pose held apart: chains kept by IK nodes, feet the motions'
    // rules ask for, bones placed from others, and whether a filter split the body; when it changes.
    void log_limbs();
    uint32_t limbs_logged[4] = {~0u, ~0u, ~0u, ~0u};
    // The feet's ground requests while the NPC stands (none while it walks), and the hands' on the
    // grips of the item it carries, for the next pose.
    void refresh_foot_rules();
    void add_grip_rules(const skeleton& s, u_vector<ik_request>& rules) const;
    void log_feet();
    int32_t feet_logged[6] = {}; // the last floor heights, normal (cm), feet planted, soles (cm)
    // Says the sound (empty: the item of that name in the speech scheme) through its face, whose
    // animation plays with it; the end comes back to on_speech_over. False when it cannot speak.
    bool say(const str_shared& sound, const str_shared& item);
    void on_speech_over();
    // With it too, each planted foot from its lock to its release: how long and how far its sole
    // (the foot's locator) moved in the world meanwhile, told once it is let go.
    void log_foot_locks();
    struct foot_hold {
        uint8_t held = 0;
        uint32_t since = 0;
        uint32_t frames = 0;
        vec3f at{0.0f, 0.0f, 0.0f};
        float drift = 0.0f;  // along the floor
        float settle = 0.0f; // in height: a sole set down may still settle by the height's smoothing
    } foot_holds[2];
    // With "g_log_npc_hands" on, each hand chain the motions send to a grip: whether it holds it and
    // how far its end bone lies from the grip (cm), told when either changes.
    void log_grips();
    int32_t grips_logged[2][2] = {{-1, -1}, {-1, -1}};
    // A character walks the AI map as a capsule and takes its regions for the same body.
    void shape_types(int32_t& first, int32_t& second) const override { first = second = 1; }
    // After the NPC's parameters: the level's AI map is made on this first demand, and the NPC's two
    // shapes are marked as used by NPCs on it (npc_nav_map.cpp).
    void join_nav_map();
    // The NPC's place on the AI map: its map object, kit agent and personal obstacles (null until it
    // joins a map with a mesh); given back to the map's queues by leave_nav_map.
    npc_map_link* map_link = nullptr;
    void leave_nav_map();
    // Each frame: the map object follows the NPC (its personal obstacles half a second ahead).
    void follow_nav_map();

    // ---- what the AI's cover searches ask of the NPC (npc_nav_map.cpp) ----------------------------
    // The body shape class covers must be made for; the plain NPC is of class 0.
    uint8_t ai_cover_shape() const override { return 0; }
    uint8_t ai_friend_type() const override { return friend_type; }
    bool ai_cover_test(const cover_record& c, bool skip_reachability) const override;
    bool ai_direct_path(const map_position& to) const override;
    bool ai_reachable(const map_position& from, const map_position& to) const override;
    weak_ref ai_self() const override;
    // A step the frame has not applied yet counts as made.
    vec3f ai_npc_position() const override {
        return ai_pos_changed ? ai_pos : vec3f{world.m[3][0], world.m[3][1], world.m[3][2]};
    }
    vec3f ai_facing() const override { return {world.m[2][0], world.m[2][1], world.m[2][2]}; }
    // The brain's enemy, dead or alive: the cover rules that weigh covers by the enemy read it.
    const ai_npc* ai_enemy() const override;
    bool ai_npc_alive() const override { return health > 0.0f; }
    float ai_health() const override { return health; }
    ai_map_object* ai_map() const override;
    ai_map_object* ai_map_of(const weak_ref& o) const override;
    base_brain_unit* ai_brain_of(const weak_ref& o) const override;
    bool ai_sequence_live() const override;
    str_shared ai_current_request() const override { return requests.name; }
    // The request controller's unfinished request is the body's sequence, its two begin points
    // the flags; a graph takes its states at once, so a body with one plays no sequence.
    bool ai_sequence_flags(bool& reached, bool& started) const override {
        reached = requests.begin0_reached != 0;
        started = requests.begin1_reached != 0;
        return !animator() && !requests.name.is_null() && !requests.name.empty() && !requests.finished();
    }
    bool ai_start_request(const str_shared& name, bool force) override;
    bool ai_request_on_way(const str_shared& name) const override;
    bool ai_graph_state_playing(const str_shared& name) const override {
        return !name.is_null() && !name.empty() && graph_state_taken == name;
    }
    // The last state its graph took by request, until the graph tells "<state>_done".
    str_shared graph_state_taken;
    std::atomic<uint32_t>* ai_owner_lock_of(const weak_ref& o) const override;
    bool ai_agent_radius(float& r) const override;
    const char* ai_npc_name() const override { return name.c_str() ? name.c_str() : "?"; }
    str_shared ai_model_name() const override { return get_model_name(); }
    uint32_t ai_frame() const override;
    bool ai_scripted() const override { return (base_npc_flags & 2u) != 0; }
    bool ai_set_anim_param(const str_shared& name, float value) override;
    float ai_anim_param(const str_shared& name) const override;
    uint16_t ai_entity_id(const weak_ref& o) const override;
    uint16_t ai_bone_kind(uint16_t bone) const override;
    bool ai_reach_ray(const vec3f& from, const vec3f& direction, float length, reach_hit& out) const override;
    void ai_local_box(vec3f& min, vec3f& max) const override;
    weak_ref ai_parent_of(const weak_ref& o) const override;
    bool ai_is_character(const weak_ref& o) const override;
    bool ai_is_player(const weak_ref& o) const override;
    bool ai_is_human(const weak_ref& o) const override;
    bool ai_range_capable() const override;
    bool ai_magazine(uint32_t& rounds, uint32_t& size) const override;
    bool ai_fired_within(const weak_ref& o, uint32_t ms) const override;
    bool ai_weapon_muzzle(vec3f& point, vec3f& direction) const override;
    bool ai_eye_point(const weak_ref& o, vec3f& out) const override;
    bool ai_line_clear(const vec3f& from, const vec3f& to, const weak_ref& target,
                       weak_ref& blocker) const override;
    bool ai_camera(vec3f& position, vec3f& direction) const override;
    cover_search_queue* ai_cover_search_queue() const override;
    void ai_attack_shell(bool on) override { add_shell.set_enabled(on); }
    // A living NPC's body hit deals the class's collision attack: both values drawn in their
    // bounds (none under the lower power bound), harder while the brain makes its cover jumps.
    // A body without life or class bounds hits as any object does.
    void adjust_impact(uint16_t element, float& power, float& impulse) const override {
        centity::adjust_impact(element, power, impulse);
        if (health <= 0.0f || !add_shell.roll_attack(power, impulse)) return;
        if (brain) brain->scale_collision_attack(power, impulse);
    }
    bool ai_breath_playing() const override;
    bool ai_scheme_playing(const char* event) const override;
    bool ai_scheme_play(const str_shared& scheme, const char* event, float volume) override;
    void ai_scheme_stop_all() override;
    // A reaction the brain says (a new mental state, a danger it rated, a body or a grenade it saw)
    // is its brain event of that number, played from its own set; a set without the item is silent.
    void ai_say_reaction(uint8_t reaction) override;
    // A client replays the host's script sound, a brain event by number, from the same set.
    bool ai_play_brain_event(uint32_t index) override;
    // Runs the player's starts and stops; nothing before the first play.
    void update_sound_schemes();
    // Whether "ai_log_mental" is on.
    static bool log_mental_on();
    // The NPC's sound scheme player, made on the first play, over the set its brain names (the set
    // it holds now: a changed name takes the new set's entries at the next play).
    std::unique_ptr<gameplay_sound_schemes> sound_schemes;
    str_shared sound_scheme_set;
    weak_ref ai_entity_of_id(uint16_t id) const override;
    bool ai_npc_dying() const override { return dying_mask != 0; }
    uint32_t ai_level_updates() const override;
    // ---- what the brain's movement controller asks (npc_nav_map.cpp) ------------------------------
    const plat::pathkit::shape* ai_path_shape() const override { return agent_shape(); }
    float ai_box_depth() const override;
    float ai_yaw() const override;
    // The step waits in the pending move until the frame's update applies it.
    void ai_motor_move(const vec3f& displacement, float yaw) override;
    float ai_move_speed(uint8_t movement_type, uint8_t anim_mode, bool sprinting) const override;
    float ai_move_accel(bool sprint) const override;
    void log_motor(const ai_animation& c) const;
    void ai_strafe_coefs(float& strafe, float& backward, float& nostrafe) const override;
    float ai_move_yaw() const override { return move_angles.y; }
    void ai_set_move_yaw(float yaw) override { move_angles.y = yaw; }
    bool ai_on_parent() const override { return parent.is_alive(); }
    bool ai_can_avoid() const override { return npc_params && npc_params->tuning.can_avoid; }
    // Walking by steps (between the animation's "step_based_start" and "step_based_stop"): the
    // steps' events and root motion carry the NPC for its step-planned motor.
    int32_t ai_next_step_event(uint32_t from, uint32_t to, uint32_t& at) const override {
        return step_walk.next_event(from, to, at);
    }
    void ai_play_root_motion(uint32_t ms) override;
    bool ai_sample_root_motion(uint32_t ms, root_motion_sample& out) override;
    void ai_warp_step(const ::step_record& rec) override;
    // Starts or ends the step walk as the brain's motor changes to or from the step-planned one.
    void follow_step_motor();
    // The body sets off by steps: its first step motion's "step_based_start" hands the walk to the
    // brain's step-planned motor (false when the model has no walk to step by).
    bool set_off_by_steps();
    // A walk by steps whose goal has ended still plays its steps until its stop step's
    // "step_based_stop" hands the NPC back to its ground motor.
    void finish_step_walk(uint32_t dt);
    // The step walk's motions and the body's walk cycle, as the walk by steps begins.
    void begin_step_walk();
    // Plays the graph's walk while the brain's motor walks the NPC over the ground (not by steps),
    // its speed the graph's "move_speed", and stands it again when the walk ends.
    void follow_ground_walk();
    // The brain's last accepted request, other than the walk's own, is still on its way in the graph.
    bool brain_request_on_way() const;
    // Names in "move_motion" the motion the body moves on at that speed (the fade into moving
    // takes that motion's pace), when the skeleton has the parameter and the motion.
    void name_move_motion(float speed);
    // "ai_log_motor": a movement event the current step tells.
    void log_step_event(const char* name) const;
    bool ground_walk = false;
    uint32_t step_planned_count() const;
    npc_step_walk step_walk;
    // The path of the goal walked by steps, for how far its planned landings fall from it.
    u_small_vector<vec3f, 32> step_path;
    float step_path_worst = 0.0f;
    bool step_walk_setting_off = false;
    // What its character controller ran into blocks its brain's next step, and a character in
    // the way of its goal is pushed aside.
    void on_movement_blocked(const weak_ref& obstacle) override;
    // Its brain's steps feel what they walk into.
    bool feels_own_contacts() const override { return brain != nullptr; }
    // ---- pushes (npc_push.cpp) ----
    bool ai_push_subject(const weak_ref& o, push_subject& out) const override;
    bool ai_being_pushed(const weak_ref& o) const override;
    bool ai_standing_point(const weak_ref& o, vec3f& out) const override;
    bool ai_push_coefs(float& min_coef, float& max_coef) const override;
    bool ai_push_to(const weak_ref& o, const vec3f& point, float smooth) override;
    bool ai_fire_order(const fire_order& o) override;
    bool ai_recharge_order() override;
    // A push eases the NPC toward its point with its smoothing time, over the frame's movement;
    // it ends there (across its own step, for one that walks on), or after two seconds when
    // something keeps it off the point.
    void step_push(uint32_t ms);
    void log_push_start(const base_npc& pushed) const;
    void log_walked_into(const base_npc& walker) const;
    // What the frame's step walks into: each live character it enters is a movement contact.
    void feel_contacts();
    vec3f push_point{0.0f, 0.0f, 0.0f};
    float push_smooth = 0.0f;
    uint32_t push_elapsed = 0;
    bool push_active = false;
    // A creature its character controller ran into: an enemy goes to the brain's enemy contact;
    // anyone else to its contact and, unless the NPC is restricted, becomes the last movement hit
    // and is told to the movement-hit listeners whose filters match.
    void on_movement_hit(const weak_ref& obstacle) override;
    // The brain's two contact operations; the base brain takes neither.
    virtual void brain_enemy_contact(const uobject& o) { (void)o; }
    virtual void brain_contact(const uobject& o) { (void)o; }
    // A script block that listens for movement hits: its four filter bytes (255: any) are this
    // NPC's state code, the other's, and the two brains' kind bytes.
    struct movement_hit_listener {
        uint8_t filter[4] = {255, 255, 255, 255};
        virtual void on_npc_movement_hit(base_npc& npc, uobject& other) = 0;

      protected:
        ~movement_hit_listener() = default;
    };
    u_vector<movement_hit_listener*> movement_hit_listeners;
    void add_movement_hit_listener(movement_hit_listener* l);
    void remove_movement_hit_listener(movement_hit_listener* l);
    weak_ref last_movement_hit;
    // The state code a movement-hit filter compares (the brain's mental state; 0 without a brain)
    // and the brain's kind byte (0 for the base brain).
    uint8_t movement_state_code() const;
    virtual uint8_t brain_kind() const { return 0; }
    // The graph's movement events: the melee attack's start and end, the end of the death motion,
    // and for everyone but the local player the jump's and the landing's sounds.
    virtual void on_movement_event(const str_shared& event);
    // The brain's state goes back to "idle" once the graph leaves the state the brain asked for.
    void leave_graph_state(const str_shared& event);
    bool ai_object_place(const weak_ref& o, vec3f& position, vec3f& forward) const override;
    bool ai_patrol_walk_goes_on() const override;
    bool ai_patrol_point(const weak_ref& o, ai_patrol_point_info& out) const override;
    bool ai_object_velocity(const weak_ref& o, vec3f& out) const override;
    bool ai_object_alive(const weak_ref& o) const override;
    bool ai_object_transform(const weak_ref& o, matrix& out) const override;
    bool ai_object_locator(const weak_ref& o, const str_shared& name, matrix& out) const override;
    bool ai_place(const matrix& m) override;
    uint16_t ai_anim_param_index(const char* name) const override {
        return anim_param_index(str_shared(name));
    }
    vs_value* ai_anim_param_slot(uint16_t index) override {
        return index < anim_params.size() ? &anim_params[index] : nullptr;
    }
    uint32_t ai_anim_param_count() const override { return anim_params.size(); }
    uint16_t ai_cover_reuse_delay() const override {
        return uint16_t(offmesh_reuse_delay > 0xFFFFu ? 0xFFFFu : offmesh_reuse_delay);
    }
    int32_t ai_offmesh_penalty() const override { return offmesh_penalty; }
    const void* ai_enemy_user() const override;
    // Another live NPC of its own non-neutral friend type blocks its paths.
    bool ai_path_blocker(const void* object) const override;
    // With "ai_log_move": the goals the brain's controller takes and how they end.
    void log_movement();
    void log_saved_movement(bool saved) const;
    uint8_t logged_goal_type = 0;
    uint32_t logged_jumps = 0; // the controller's cover jumps already told
    vec3f logged_goal{0.0f, 0.0f, 0.0f};
    // ---- the go-to action (npc_script_actions.cpp) ----
    // Builds the go-to script in its slot and hands it to the scripted task (the success delegate
    // queued at once when the NPC already stands there); obeys only the locking block while
    // locked, and nothing while dying.
    void vs_goto_target(const npc_goto_order& o, const delegate& on_done, const delegate& on_fail) override;
    // The go-to script stops when it is the one running; false otherwise.
    bool vs_goto_target_stop(const npc_goto_order& o) override;
    // The brain's animation mode bounds, and the set its sound scheme player takes ("#![GP] Can't
    // find sound schemA: <name>" and the set kept when the library has none of the name).
    void vs_withdraw_calls(const void* object, size_t size) override;
    void vs_set_anim_state_range(uint8_t min, uint8_t max) override;
    void vs_set_movement_range(uint8_t min, uint8_t max, float step_acceleration) override;
    bool vs_unlock_cover(uint32_t reuse_delay) override;
    bool vs_has_precondition(uint32_t id) const override;
    void vs_set_body_state(uint8_t state) override;
    void vs_set_vision_range(uint8_t set, float range) override;
    // The brain thinks again at its next update with its senses as switched.
    void vs_set_senses(bool vision, bool hearing) override;
    void vs_set_sound_thresholds(uint8_t set, float disturb, float light_alert, float alert,
                                 float danger) override;
    bool vs_is_dead_character() const override { return health <= 0.0f; }
    bool vs_resurrect() override;
    vs_npc_target* as_character() override { return this; }
    void vs_set_protection(uint8_t kind, bool on) override;
    void vs_set_immunities(const float (&coefficients)[17]) override;
    bool vs_lock_script(vs_container* script, bool lock) override;
    // The script switches ("g_log_npc_switches" tells each): the brain group's free-to-go flag,
    // the melee-kill ban ("base_npc_flags" bit 4), the pending flinch and the level's mental pool
    // ("base_npc_flags" bit 0).
    bool vs_set_free_to_go(bool on) override;
    bool vs_forbid_melee_kill(bool on) override;
    bool vs_clear_flinch() override;
    bool vs_count_in_level_mental(bool on) override;
    bool melee_kill_forbidden() const { return (base_npc_flags & 0x10u) != 0; }
    // The script's immunities, while on, are the factors of their hit types.
    bool type_damage_factor(uint8_t type, float* factor) const override {
        return factor && vs_immunity(type, *factor);
    }
    bool vs_set_sound_scheme(const str_shared& scheme) override;
    void vs_set_turn_options(bool can_turn_body, float max_heading, float max_pitch) override;
    // The brain's no-combat mode; the luminosity from the level's light where the body's box
    // centre stands.
    bool vs_set_no_combat(bool on) override;
    void vs_set_cover_group(const str_shared& name, uint8_t allow, uint8_t forbid) override;
    // The level's AI-map item switched for the brain's group ("ai_log_groups" tells it).
    group_obstacle_answer vs_group_obstacle(const str_shared& name, bool add, bool check_objects) override;
    bool can_move_to(const vec3f& point, bool check_npc) override;
    // The chooser's rule and keys searching the level's covers, as the brain's own searches lock
    // them ("ai_log_covers" tells the window and the cover taken).
    hide_cover_answer vs_set_hide_cover(uint16_t cover, const cover_evaluator* chooser,
                                        const delegate& on_reached) override;
    uint16_t vs_choose_cover(const cover_evaluator& chooser, const weak_ref& target, float min, float max,
                             uint32_t mode) override;
    bool vs_measure_luminosity(float scale, float lower, float upper) override;
    // The level's light at the centre of the body's box (1 without a level).
    float measure_luminosity();
    // The scripted mark is "base_npc_flags" bit 1; the dispersion factor and hit power are the
    // weapon's multipliers.
    bool vs_set_scripted(bool on) override;
    bool vs_set_dispersion_factor(float factor) override;
    bool vs_set_hit_power(float power) override {
        hit_power_coef = power;
        return true;
    }
    // Must the NPC move to stand at the point: a tolerance below 0.001, a point farther than it,
    // or one the AI map's line does not reach.
    bool needs_goto(const vec3f& point, float tolerance) const;
    // ---- the AI map's questions about this NPC (npc_nav_map.cpp) ----
    // Each is false (and places nothing) while the NPC stands on no AI map. The filtered lines and
    // tests take the NPC's shape past its own obstacles (its kit agent and rings); the unfiltered
    // line meets those too.
    // The straight line from where the NPC stands toward the point reaches it (reached: where the
    // line ends on the map).
    virtual bool map_line_to(const vec3f& point, map_position* reached = nullptr) const;
    // The line from a map position toward the point.
    virtual bool map_line_from(const map_position& from, const vec3f& point, map_position& reached) const;
    virtual bool map_line_unfiltered(const map_position& from, const vec3f& point,
                                     map_position& reached) const;
    // The map position is on the graph and free for the NPC's shape.
    virtual bool map_position_valid(const map_position& m) const;
    // Where a world point lies on the map for this NPC's shape.
    virtual bool resolve_map_position(const vec3f& point, map_position& out) const;
    // The world point of a map position; false for an unset one.
    virtual bool map_to_world(const map_position& m, vec3f& out) const;
    // The brain's walk probes: from where the NPC stands, or from a map position, toward the point.
    virtual bool probe_to_point(const vec3f& point, map_position& out);
    virtual bool probe_from(const map_position& from, const vec3f& point, map_position& out);
    // A route over the ground graph reaches the point, or the cover (force: always).
    virtual bool can_reach_point(const vec3f& point) const;
    virtual bool can_reach_cover(const cover_record& c, bool force) const;
    // The NPC's avoidance rings on the map: the class's four path-finding rings (radius, cost) go
    // into the first set and set C, its four moving rings into the second, ring i as a circle of
    // 2i + 6 points; a ring of cost 0 is none.
    virtual void add_avoid_costs(ground::graph& g, plat::pathkit::obstacle_set* first,
                                 plat::pathkit::obstacle_set* set_c, plat::pathkit::obstacle_set* second,
                                 const map_position& m);
    static constexpr uint32_t goto_script_slot = 3;
    // The check of the threat the brain remembers: walk up to it, then the success delegate.
    void vs_check_threat(const delegate& on_done) override;
    // The check's script stops when it is the one running; false otherwise.
    bool vs_check_threat_stop() override;
    static constexpr uint32_t check_threat_script_slot = 2;
    // The fall back from the live enemy: a point of the AI map away from it, between min and max
    // metres, walked to; without enemy or point the failure delegate at once.
    void vs_fallback(uint32_t min, uint32_t max, const delegate& on_done, const delegate& on_fail) override;
    // The fall back's script stops when it is the one running; false otherwise.
    bool vs_fallback_stop() override;
    static constexpr uint32_t fallback_script_slot = 4;
    // A script's action plays one interruptible motion: the brain's play-motion task wants to run
    // for it (the look suspended meanwhile) and calls on_finish once the motion is over.
    void enable_action_motion(const void* action, const delegate& on_finish);
    // The action lets go: the task no longer calls it back.
    void clear_action_motion();
    // The walk along the cover paths from one cover of the level's table to another; both covers
    // must be made for the NPC's body shape.
    bool vs_play_cover_path(const npc_cover_path_order& o, const delegate& on_fail, const delegate& on_done,
                            uint16_t from, uint16_t to) override;
    // A running cover-path walk is cut off: the NPC stops and calls back.
    void vs_play_cover_path_detach(const npc_cover_path_order& o, const delegate& on_done) override;
    // The walk to a cover that may lie off the ground graph (a roof, a ledge): along the cover
    // links when they join the two covers, else first onto the nearest ground cover (out of the
    // start cover when it is off the ground) and on from there; the plain walk when both covers
    // stand on the ground graph. Either end may be link_no_id (none given).
    bool vs_play_cover_path_ex(const npc_cover_path_order& o, const delegate& on_fail,
                               const delegate& on_done, uint16_t from, uint16_t to) override;
    void vs_play_cover_path_ex_detach(const npc_cover_path_order& o, const delegate& on_done) override;
    // Both detach forms: who names the form on the update list.
    void detach_cover_path(const npc_cover_path_order& o, const delegate& on_done, const char* who);
    static constexpr uint32_t cover_path_script_slot = 1;
    // A script's interest: the brain's look takes the request; a restricted brain asked to turn
    // its whole body to a live object also turns it there by a script, unless it is jumping, busy
    // with a script or walking its patrol path (each logged).
    void vs_set_interest(const set_interest_params& p, const delegate& on_reached, const delegate& on_end);
    // The block's request in the look's terms; false without a brain.
    bool vs_take_interest(const interest_request& r, const delegate& on_reached,
                          const delegate& on_end) override;
    // The look drops the scripted interests; nothing else.
    void vs_set_interest_stop();
    // Whether the brain keeps to restricted areas of the AI map: never without one.
    bool brain_restricted = false;
    static constexpr uint32_t interest_script_slot = 5;
    // ---- a block's routine in the NPC's own routine record (npc_script_actions.cpp) ----
    // The record is the seventh, which saves do not keep: a routine a load cut off starts anew.
    static constexpr uint32_t routine_script_slot = 6;
    bool vs_routine_running() const override;
    bool vs_run_routine(const char* label, const vs_routine_part* parts, uint32_t count) override;
    void vs_stop_routine() override;
    bool vs_cut_routine_wait(uint32_t ms) override;
    // The brain's speed for the movement kind, as the go-to order takes it.
    float vs_arrival_distance(uint8_t kind) override;
    // The task that runs the scripts handed to the brain; none in the base brain.
    virtual const ai_task* brain_script_task() const { return nullptr; }
    // ---- paths a script plays (npc_move.cpp) ----
    // The brain's patrol path task; none in the base brain.
    virtual patrol_path_task* brain_patrol_path_task() { return nullptr; }
    // Hands the path and the block's two calls to the patrol path task (a playing one restarts),
    // stops the scripted task's script and starts the walk from the path's first point; false for
    // a dead NPC or a brain without the task.
    bool vs_play_path(const npc_path_order& o, const delegate& on_done, const delegate& on_fail) override;
    // The path the block started stops; false when none, or another block's, plays.
    bool vs_stop_path(const void* block) override;
    // The brain's lead and follow tasks; none in the base brain.
    virtual lead_task* brain_lead_task() { return nullptr; }
    virtual follow_task* brain_follow_task() { return nullptr; }
    // The task leads (follows) by the block's configuration and the scripted task's script stops;
    // false for a dead NPC, one without a brain or a brain without the task, and when the task
    // refuses the start.
    bool vs_lead(const lead_params& config, vs_escort_block* block) override;
    bool vs_follow(const follow_params& config, vs_escort_block* block) override;
    void vs_escort_input(bool lead, const void* block, escort_input what) override;
    // ---- the script blocks' commands (npc_move.cpp) ----
    // Only the living with a brain take them.
    vs_npc_target* as_npc() override { return health > 0.0f && brain && is_alive() ? this : nullptr; }
    void vs_stop_lead(const void* block) override;
    void vs_stop_follow(const void* block) override;
    bool vs_lock_melee(bool lock) override;
    void vs_stop_melee() override;
    void vs_slowdown(float target_speed, uint32_t interval, uint32_t speedup) override;
    void vs_face_enemy(bool on, bool moving, bool standing, float stand_speed) override;
    void vs_set_state(const vs_npc_state& s) override;
    bool vs_has_scripted_task() const override { return brain != nullptr; }
    // The hand car's pumping: asked of the brain's animation, which plays it on the request controller.
    bool vs_pump_state(uint32_t state, const delegate& blend_started, const delegate& started,
                       const delegate& finished) override;
    bool ai_play_request_state(const char* name, const delegate& blend_started, const delegate& started,
                               const delegate& finished) override;
    // "sprint" 5, "run" 4, "run_slowly" 3, "walk" 2, "walk_slowly" 1, another name 255, none 4.
    static uint8_t movement_type_code(const str_shared& name);
    // The console's patrol: the point to start the next route from, when, and the patrol point
    // the walk goes to now with its waypoint flags.
    weak_ref patrol_next, patrol_target;
    uint32_t patrol_wait_until = 0;
    bool io_patrol_wait(archive_stream& ar);
    uint16_t patrol_target_flags = 0;
    // The brain joins the squad its configuration names.
    void join_brain_group();
    // The brain's frame, with the frame time (ms).
    void update_brain(uint32_t dt);
    uint32_t ai_clock_ms() const override;
    // ---- what the brain hears and asks of what it remembers (npc_memory.cpp) ---------------------
    // The level's sounds reach the brain's hearing through these ears (made on first demand).
    sound_hearer* hearing_interface() override;
    const memory_world* ai_memory_world() const override;
    const vision_world* ai_vision_world() const override;
    npc_ears* ears = nullptr;
    void release_ears();
    // Whether a sound the game placed reaches the brain: not one started before the last load, nor
    // one of its own (its source the NPC itself, or an object it carries). The source is the first
    // creature of the emitter's parent chain, else the emitter itself. A sound that follows its
    // emitter (follows set) is heard where its source is now, and not at all once the emitter is
    // gone; any other stays at the sound's own place.
    bool hears_from(const sound_anchor& a, bool follows, vec3f& at, weak_ref& source) const;
    // Each brain frame: an NPC whose brain remembers is among the level's hearers; with
    // "ai_log_groups" the first sounds it heard (and refused for a gone source) and each new danger
    // its brain chooses are logged.
    uint32_t sounds_logged = 0, unheard_logged = 0, danger_changes_seen = 0, enemy_changes_seen = 0;
    // The last sound logged as heard: a fight's repeated shots from one place take one line.
    uint16_t last_logged_sound = 0xFFFF;
    vec3f last_logged_sound_at{0.0f, 0.0f, 0.0f};
    bool enemy_seen_logged = false, sensor_jobs_logged = false, enemy_moved_logged = false;
    // The line-of-sight probes logged (their count) and the last one's answer (2: none yet).
    uint32_t probes_logged = 0;
    uint8_t probe_clear_logged = 2;
    // The brain's state as last told to the scripts' mental-state triggers (and, with
    // "ai_log_mental", the log).
    uint8_t mental_state_told = 0;
    void follow_memory();
    void follow_mental_state();
    // The scripts' enemy, sight and hearing triggers on this NPC hear what its brain found: the
    // enemy found or lost and how far it stands, its steps into and out of cover, the rounds its
    // weapon holds, each object in view with its visibility, the sounds heard since the last frame. The
    // hearing job only queues the sounds (while a trigger listens); the game thread tells them.
    void follow_senses_for_scripts();
    struct heard_report {
        weak_ref source;
        float power = 0.0f;
    };
    static constexpr uint32_t heard_reports_max = 8;
    u_vector<heard_report> heard_reports;
    uint32_t enemy_changes_told = 0;
    bool hearing_watched = false;
    // The cover answer last told to the in-cover triggers (script_in_cover()).
    int32_t in_cover_told = 0;
    // The human brain's wounded state last told to the wounded triggers, after each brain update
    // (its senses' part of the memory need not be set up).
    bool wounded_told = false;
    void follow_wounds_for_scripts();
    // The danger level last told to the threat triggers, and what it feared then.
    uint8_t threat_level_told = 0;
    weak_ref threat_told;
    bool mental_state(uint8_t& state) const override;
    // What a script's cover question hears: 1 while the brain holds a cover and the NPC stands at
    // it (within its radius, a metre at least), 0 otherwise, -1 without a brain.
    int32_t script_in_cover() const;
    void ai_tell_level_mental(uint8_t state, bool quiet) override;
    void ai_leave_level_mental() override;
    float ai_camera_distance_sq() const override;
    // With "ai_log_look": what the look manager turns the head to.
    bool ai_has_eyes() const override { return eye_locator != 0xFFFF; }
    void ai_look_point_taken(const vec3f& p) override;
    void ai_look_target_changed(const weak_ref& o) override;
    void ai_collect_interest(const vec3f& centre, float half_extent, u_vector<weak_ref>& out) const override;
    bool ai_interest_of(const weak_ref& o, look_interest_info& out) const override;
    void ai_interest_looked_at(const weak_ref& o, uint32_t now) const override;
    uint32_t ai_look_me_points(vec3f (&out)[5]) const override;
    // "ai_log_covers": the cover a "nearest" search within 20 m would choose for the NPC, once.
    bool cover_search_told = false;
    void log_cover_search();
    // The character layer's class answers: the lair monsters, the monster kinds, and two class
    // constants (two water dwellers and the nosalis have their own).
    virtual bool is_lair_monster() const { return false; }
    virtual bool is_monster_kind() const { return false; }
    virtual float first_character_factor() const { return 1.0f; }
    virtual float second_character_factor() const { return 0.1f; }
    bool is_crouching() const { return (crouch & 1u) != 0; }
    uint8_t crouch = 0;
    int32_t get_ai_vertex_at(const vec3f& position) const override {
        (void)position;
        return npc_params ? int32_t(npc_params->ai_vertices[0]) : -1;
    }
    int32_t get_ai_vertex() const override { return npc_params ? int32_t(npc_params->ai_vertices[1]) : -1; }

    // The linked entity, when it is a creature, becomes the activator; true only when that changed
    // it.
    bool activate_by(const activation_record& r) override;
    // While alive: the activator is cleared (true); otherwise nothing (false).
    bool deactivate() override;
    weak_ref activator;

    // The character's own bones: the one it hangs from its parent by, its root and its head
    // (0xFFFF until the character's model names them).
    bool is_parent_bone(uint16_t bone) const override { return bone == attach_bone; }
    uint16_t get_head_bone() const { return head_bone; }
    uint16_t attach_bone = 0xFFFF;
    uint16_t root_bone = 0xFFFF;
    uint16_t head_bone = 0xFFFF;

    // The eye frame: six rows recomputed at most once a frame, under the NPC's lock. Rows 0 to 2
    // are the head's axes, 3 the body's position, 4 the head's position, 5 the view direction.
    // The stamp is tested inline: most reads of a frame find the record made.
    void update_eyes() {
        if (eyes_frame.load(std::memory_order_acquire) != *engine_frame) rebuild_eyes();
    }
    void rebuild_eyes();
    static const uint32_t* const engine_frame;
    vec3f get_view_position() override {
        update_eyes();
        return {eyes[4].x, eyes[4].y, eyes[4].z};
    }
    vec3f get_view_direction() override {
        update_eyes();
        return {eyes[5].x, eyes[5].y, eyes[5].z};
    }
    // The rows perception reads, brought up to date first: the eye position and the body's.
    const vec4f* eye_row() {
        update_eyes();
        return &eyes[4];
    }
    const vec4f* body_row() {
        update_eyes();
        return &eyes[3];
    }
    // The head's world transform: its locator ("loc_head", else "loc_eyes") on the model; false
    // without one, the head then at the top centre of the model's box.
    bool head_matrix(matrix& out) const;
    uint16_t head_locator = 0xFFFF;
    uint16_t eye_locator = 0xFFFF; // "loc_eye_left"
    // The model's look-at-me locators, those it has first (0xFFFF past them).
    uint16_t look_me_locators[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    vec4f eyes[6] = {};
    // Stamped once the rows are written: a reader that finds this frame's stamp takes no lock.
    std::atomic<uint32_t> eyes_frame{0xFFFFFFFFu}; // never filled
    // ---- terrain adaptation (npc_terrain.cpp) ----
    // The solver's contacts count while IK is allowed and the NPC was seen last frame, and the
    // brain does not hold its IK back.
    bool ik_visible() const override { return needs_ik_update(frame_now()); }
    bool suspended() const override { return !ik_visible() || brain_ik_suspended(); }
    // The brain's IK query; the base brain never holds IK back.
    virtual bool brain_ik_suspended() const { return false; }
    // Everything cleared, the smoothed floor at the NPC's height.
    void ik_terrain_reset() { terrain.reset(world.m[3][1]); }
    // A contact reported within the last 200 ms (a stamp of 200 or less is none).
    bool ik_contact_fresh() const;
    // Moves the new transform's height y toward the contact's floor, within the clamp band around
    // the NPC's height h, then adds the slope term; answers whether adaptation is active.
    uint32_t ik_terrain_height(float dt, float& y, float h, const ik_terrain_tuning& t);
    uint32_t ik_terrain_height(float dt, float& y) {
        return ik_terrain_height(dt, y, world.m[3][1], ik_terrain_tuning::current());
    }
    // With a fresh contact, tilts the new transform's up axis toward the floor's normal by a share
    // that grows with speed; frame_step in seconds.
    void ik_terrain_orient(const matrix& old_m, matrix& new_m, const vec3f& scale, float frame_step);
    // What the correction reads of the world: the body's velocity and the AI map's floor normal
    // under the NPC (straight up until the map answers it).
    virtual vec3f terrain_velocity() const;
    virtual vec3f map_floor_normal() const { return {0.0f, 1.0f, 0.0f}; }
    // The human brain's "do_not_disturb" state moves the model by time, not by half steps.
    virtual bool terrain_by_time() const { return false; }
    // The movement update's share, for an NPC neither carried nor root-moved: tilt where the class
    // corrects hill orientation, and the corrected height while the adaptation is active.
    void apply_terrain(float dt, const matrix& old_m, matrix& new_m);
    // A moved AI position or turned body (from a move or a saved game) becomes the transform: the
    // heading alone, each axis keeping its length. Nothing while a live parent carries the NPC.
    void apply_pending_move();
    static uint32_t frame_now();
    static uint32_t terrain_clock();

    // ---- motions through the brain (npc_motion_play.cpp) ----
    // The motion's phase window in thousandths, start in the upper digits: the marker frames over
    // the frame count (n looped, n - 1 otherwise); no markers give 0 and 1 (1000).
    static uint32_t packed_phase(uint32_t frames, bool looped, uint16_t start_marker, uint16_t end_marker);
    // Cuts the path (at most 4 points) to its first `length` metres; the points kept (at least 1).
    static uint32_t trim_root_path_points(vec3f* points, uint32_t count, float length);
    // The trimmed path's test on the AI map.
    bool trim_root_path(const vec3f* points, uint32_t count, uint32_t test_argument, float length);
    // Checks the request, resolves the motion on the model and its layer on the graph, and hands
    // the brain's scripted task the NPC's play-motion script (stop, steer, play, call back, clear);
    // 0 always, the started script shows success.
    virtual uint32_t play_motion(const npc_motion_params& m, const npc_move_params& move);
    using centity::play_motion;
    // Every part value equal to the delegate, and the brain's equal callbacks, are emptied.
    virtual void remove_callback_target(const delegate& d);
    // A play-motion block's motion becomes a motion request of the block's script: the block's
    // approach object or cover is where the NPC walks first (the request keeps no place for the
    // approach bits and distance), its walk failure the path-failure call, its end on_end; an
    // overlay plays straight through the brain. False when the request was refused.
    bool vs_play_motion(vs_motion_block& block, const delegate& on_end) override;
    void vs_stop_motion(vs_motion_block& block) override;
    // The entity's own callbacks, then the NPC's scripted parts and brain callbacks equal to d.
    void remove_block_callbacks(const delegate& d) override;
    // The block's motion as the NPC's motion request.
    npc_motion_request block_request(vs_motion_block& block, const delegate& on_end);
    // A script block's motion request starts: refused (0) for another block than the locking one
    // and for a dead body; brain playback goes straight to the brain's animation, any other request
    // that motion_request_allowed lets through plays as the play-motion script. The answer is the
    // road's. The request is kept as the pending one until it ends.
    virtual uint32_t on_motion_request_begin(const npc_motion_request& r, uint32_t argument);
    // The request ends: brain playback stops its state's motion; otherwise the brain's task stops
    // the play-motion script when it runs the one of that motion.
    virtual void on_motion_request_end(const npc_motion_request& r);
    // Queues "base_npc:on_gamestart" on the game's start list (the end-of-load one while a saved
    // game loads); false when there is no game or the list is full.
    virtual bool subscribe_gamestart();
    // Once the game runs: a request or root motion the load left on the model is let go, the
    // request controller's own request starts again and the pending motion request plays anew.
    void on_gamestart();
    // Takes "base_npc:on_gamestart" off both start lists: a gone NPC is never called.
    void leave_gamestart_lists();
    npc_motion_request pending_request;
    bool request_pending = false;
    // The motion the brain asked for on the "default" body layer plays through the graph: a fresh
    // request (started byte set) sends the graph "act", which plays what the layer names; the
    // graph's "act_done" marks it taken (started byte cleared), which is what the brain's script
    // action waits for. cut: the request was called off, so the graph leaves the motion at once.
    void take_body_request();
    void finish_body_request(bool cut);
    // The graph's events that concern the body layer's request.
    void on_body_request_event(const str_shared& event);
    bool body_request_sent = false;
    // The brain's next heavy update is due at once and the NPC joins the frame's updates.
    void wake_brain(const char* caller);
    // The brain's next heavy update a second earlier, and the NPC joins the frame's updates.
    void hurry_brain(const char* caller);
    // The stages of the request the controller runs (the callbacks name no request: it is the
    // controller's own); its end brings the brain's heavy update forward.
    void on_request_begin0() override { requests.stage_begin0(requests.name); }
    void on_request_begin1() override { requests.stage_begin1(requests.name); }
    void on_request_end() override;
    // The brain's scripted task, its jump state and its map test; the base brain's answers: a task
    // that keeps the script it is given, never jumping, a path test that passes.
    virtual bool brain_has_scripted_task() const { return brain != nullptr; }
    virtual void brain_set_script(ai_script* s) { task_script = s; }
    virtual void brain_stop_script() { task_script = nullptr; }
    virtual bool brain_jumping_or_climbing() const { return false; }
    virtual bool brain_allows_motion_while_jumping() const { return false; }
    virtual void brain_force_heavy_update() {
        if (brain) brain->force_heavy_update();
    }
    virtual bool ai_path_test(const vec3f* points, uint32_t count, uint32_t test_argument) {
        (void)points, (void)count, (void)test_argument;
        return true;
    }
    // The motion's root path (up to four points, from the NPC's transform); 0 without one.
    virtual uint32_t motion_root_path(uint16_t motion_id, vec3f* out) {
        (void)motion_id, (void)out;
        return 0;
    }
    // ---- brain forwarders, owned objects, activation (npc_forwarders.cpp) ----
    bool ai_motion_id(const str_shared& name, uint16_t& id) const override;
    bool ai_motion_header(const str_shared& name, uint32_t& frames, uint32_t& flags) const override;
    bool ai_keeps_animating() const override { return is_dying(); }
    // Flinch states are the character's motions of those names; a flinch plays over what the body
    // does, as a gesture.
    bool ai_can_play_state(const char* name) const override;
    bool ai_flinch_request(const char* name) override;
    // The brain's animation states are requests of the character's graph: one without a graph, or
    // a body that no longer animates, takes any; the graph refuses a state it cannot reach now.
    // Kinds that answer hits with their hit-reaction presets play the preset matching the last hit
    // (angle and zone as the brain took them) over what the body does, as a flinch plays.
    bool ai_uses_delta_presets() const override;
    bool ai_play_hit_deltas(bool critical) override;
    virtual bool kind_uses_delta_presets() const { return false; }
    // The hit-reaction motion for a hit at that angle (radians, from the facing), body part and
    // criticality: uniformly among the kind's matching presets of the NPC's current preset id;
    // false, with no motion, when none matches.
    bool hit_reaction_motion(str_shared& out, float angle, uint32_t body_part, bool critical);
    uint32_t hit_deltas_played = 0;
    void ai_crit_params(uint32_t& slowdown, uint32_t& speedup, float& die_hard) const override;
    uint32_t ai_hit_state() const override { return damage_preset(); }
    bool ai_damage_reaction(uint32_t state, damage_reaction& out) const override;
    bool ai_overpower_radius(uint32_t index, float& radius, float& factor) const override;
    void ai_die_of_wounds() override;
    void ai_release_death_animation() override;
    uint32_t flinches_played = 0;
    // The frames with game time the brain has run since it last thought (for the log of its first
    // think after a load: the loading screen's frames count as level updates but give no time).
    uint32_t frames_before_think = 0;
    // A motion straight through the brain's animation (no script): the brain's play with a weight
    // of -1; false without a brain or when the brain refuses it.
    bool brain_play_motion(const str_shared& motion, const str_shared& state, bool keep_state,
                           uint16_t option, uint8_t mode, bool try_default_part);
    // A head or upper-body gesture through the brain's animation: the motion on the parameter, the
    // brain's animation state left as it is; the state names what the graph plays it in.
    virtual bool play_gesture(const str_shared& gesture, const str_shared& param, const str_shared& state,
                              uint8_t mode);
    uint32_t gestures_played = 0;
    bool vs_play_delta(const str_shared& motion, const str_shared& part, const str_shared& request,
                       uint8_t force_looped) override;
    bool vs_set_ik_update(bool on) override;
    bool vs_fall(const str_shared& left, const str_shared& right, bool as_delta) override;
    // Whether a motion request of that owner block may play: only the locking block's while locked;
    // never for the dead or for one dying without dependants, nor while the brain jumps or climbs;
    // while the brain has an action target, only a block of that entity's scripts.
    bool motion_request_allowed(const vs_container* owner_block) const;
    bool vs_can_play_motion(const vs_container* script) const override {
        return motion_request_allowed(script);
    }
    // The brain's action target, set and dropped under the owner lock; none without a brain.
    bool has_action_target() const { return brain && brain->action_target.is_alive(); }
    bool is_action_target(const uobject* o) const;
    bool set_action_target(uobject* o);
    void clear_action_target();
    // One row of the class's effect table: kind, name, the value range, two filter words (1: any),
    // the key and whether the row is the player's.
    struct effect_row {
        uint32_t kind = 0;
        str_shared name;
        float min = 0.0f, max = 0.0f;
        uint32_t filter[2] = {0, 0};
        str_shared key;
        bool player = false;
    };
    u_vector<effect_row> effect_rows;
    // The NPC's kind of effects; the classes with effect tables answer their own.
    virtual uint32_t effect_kind() const { return 0; }
    // One matching row by chance, each as likely (reservoir sampling over the game's random steps):
    // its name into out and its length as the answer; 0 with out empty when none matches.
    uint32_t pick_effect(float value, uint32_t filter, const str_shared& key, str_shared& out) const;
    // The player when it is counted as an enemy or the brain's level is 0; nothing beyond 20 m;
    // otherwise a live object that is the brain's enemy.
    bool can_engage(const uobject* o) const;
    // The brain's level (the one its difficulty coefficient follows); the base brain's is 0.
    virtual uint8_t brain_level() const { return 0; }
    // What the NPC weighs in the state lists: 1 dead, 2 alive.
    float state_weight() const { return is_alive() ? 2.0f : 1.0f; }

    // ---- event lists, queries on the body (npc_events.cpp) ----
    // The lists others subscribe to. Each raise calls one operation of every listener in order, on
    // the raising thread and without a lock.
    enum class event_list : uint8_t {
        state,
        perception1,
        perception2,
        perception3,
        perception4,
        threat1,
        threat2,
        threat3,
        proximity,
        cover,
        task1,
        task2,
        player_distance,
        brain_flag1,
        brain_flag2,
        motor,
        turn,
        player,
        contact1,
        contact2,
        contact_dead,
        // The brain's enemy events: code 0 found and 1 lost (the enemy as the object), 2 reachable
        // again and 3 unreachable.
        enemy,
        count
    };
    // What a raise carries; the fields a list does not use stay zero.
    struct npc_event {
        uint8_t code = 0;
        uint32_t a = 0, b = 0;
        float value = 0.0f;
        const void* record = nullptr;
        const uobject* object = nullptr;
    };
    struct event_listener {
        virtual void on_npc_event(base_npc& npc, event_list list, const npc_event& e) = 0;

      protected:
        ~event_listener() = default;
    };
    // Added once; removing an absent listener does nothing. False when the list cannot grow.
    bool listen(event_list list, event_listener* l);
    void unlisten(event_list list, event_listener* l);
    // Calls the list's listeners in order; one that leaves during its call skips none of the rest.
    void raise(event_list list, const npc_event& e);
    uint32_t listener_count(event_list list) const { return uint32_t(event_lists[uint32_t(list)].size()); }
    void raise_state_event(uint8_t event, uint32_t value);
    // 1 to 4: the first two carry the perception record, the last two nothing.
    void raise_perception_event(uint32_t which, const void* record);
    // 1 and 3 carry the record 40 bytes into the perception record, 2 a value.
    void raise_threat_event(uint32_t which, const void* perception_record, float value);
    void raise_proximity_event(const uobject* o);
    void ai_enemy_event(uint8_t kind, const weak_ref& enemy) override;
    void ai_cover_entered() override { on_cover_reached(0); }
    // The level's alert-search triggers that joined this NPC's list, itself as the initiator.
    void ai_alert_search(bool begin) override;
    // The cover list hears (event, the brain); then the level's cover listeners hear of the
    // cover the record (the cover lock the event is about) holds, with the event as their context.
    virtual void notify_cover_event(uint8_t event, const void* record);
    struct cover_event_record {
        uint8_t code = 0;
        const cover_lock* lock = nullptr;
    };
    static constexpr uint8_t cover_event_reached = 1;
    void raise_task_event(uint32_t which);
    void raise_player_distance_event(uint32_t a, uint32_t b);
    void raise_brain_flag_event(bool first, bool second);
    void raise_motor_event(float value);
    void raise_turn_event(float value);
    void raise_player_event(float value);
    // On the first or second contact list; a dead object with the switch on also tells the third.
    virtual void raise_contact_event(uint32_t which, const uobject* o, float value, bool tell_dead);
    // The game time the state list was last raised at.
    uint32_t state_event_time = 0;
    // The proximity raise of the post-update: alive, listened to, and the brain's complete memory
    // holds an enemy.
    void raise_enemy_proximity();

    // The brain's enemy for the script side: the local player for a dead NPC; the enemy when it is
    // a player; the enemy when it is another NPC.
    weak_ref player_target() const;
    weak_ref npc_enemy() const;
    // Who made the hit that killed the NPC, as the brain's death record keeps it.
    weak_ref killer() const;
    // Hostility: the entity base's test with itself or none; otherwise the other entity's test
    // towards this NPC, or a configured NPC's (flag 0x100) own enemy test.
    virtual bool is_hostile_to(const uobject* o) const;
    static constexpr uint32_t flag_configured = 0x100u;
    // The physics skeleton's body boxes 0 to 2 as corner and size (a flat box stands as tall as it
    // is wide); false without a body.
    bool body_box(uint32_t i, vec3f& corner, vec3f& size) const;
    // Whether b lies within the first body box's largest extent times factor of a on every axis.
    bool within_reach(const vec3f& a, const vec3f& b, float factor) const;
    // The class's reach coefficients, the strict ones when asked.
    void reach_coefs(bool strict, float& width, float& height) const;
    // Pitch, yaw and roll of the transform.
    vec3f transform_angles() const;
    // Whether the block may act on the NPC: any without a locking block, else only the locker.
    bool is_lock_owner(const vs_container* block) const { return !lock_vs_ || lock_vs_ == block; }
    // The frame's movement: pending moves, the brain, pending moves again, then the floor's height
    // and tilt for an NPC neither carried nor root-moved.
    void update_movement(uint32_t ms);
    // The brain's turn toward what it looks at: the brain's look switch and the rate it turns at;
    // the base brain does not look.
    virtual bool brain_look_turn(float& rate) const {
        rate = 0.0f;
        return false;
    }
    // What the look turns toward: the brain's locked enemy, else the local player.
    virtual const uobject* look_target() const;
    // Turns the frame's yaw toward the locked enemy (else the local player) by at most the brain's
    // rate over dt seconds, keeping pitch, roll and position. Answers whether it turned.
    bool look_angles(matrix& m, float dt);
    // The body goes toward the point at the speed (nothing at 0); the AI position follows, and a
    // dying body that left its map position stops its death animation.
    void move_to(const vec3f& point, float speed);
    // The physics skeleton follows a new transform: the head keeps its angles relative to the body;
    // a placed skeleton's controller walks there over ms, an unplaced one is set down there (unless
    // its body holds an object of its own) and counts as placed.
    void place_ph_skeleton(const matrix& m, uint32_t ms);
    // The AI's position: a free NPC writes ai_pos into pos and answers false; a carried NPC or the
    // player takes pos as its AI position (unless under motion control with its parent gone) and
    // answers true.
    bool ai_position(vec3f& pos);
    // Under the owner lock the brain lets go of the cover it holds (reuse delay), then the callback.
    void release_cover_locked(uint32_t reuse_delay, const delegate& callback);
    // Whether the NPC's position still lies on its AI-map position within the tolerances (the map
    // answers; a link without a cell fails).
    virtual bool ai_map_position_test(const vec3f& at, float first, float second) const;
    // The objects attach_object made for the NPC, by the request that made them.
    struct owned_object {
        weak_ref object;
        uint32_t key = 0;
    };
    u_vector<owned_object> owned;
    // Queues the owned objects of that request (all without one; gone ones always leave the list)
    // for destruction; the answer is how many were queued.
    uint32_t destroy_owned(const uint32_t* key);
    void own_object(uobject* o, uint32_t key);
    // What a script hangs on the NPC: the object's class and model, and the request's key (one
    // object per key). Flag bit 0 asks for the entity base's kind of attachment, which owns nothing.
    struct attach_request {
        uint32_t flags = 0;
        uint32_t key = 0;
        str_shared object_class;
        str_shared visual;
    };
    // Where it hangs: a bone (or locator) of the NPC's model and an offset from it.
    struct attach_place {
        str_shared bone;
        matrix_43T offset = matrix_43T::identity();
    };
    // Under the owner lock: the earlier object of the same request is queued for destruction, the
    // new one made at the place (the NPC's own transform when the model has no such bone), hung on
    // the NPC there and owned. Null for a request without class or place, an NPC without a model,
    // bit 0, or a class the game cannot make.
    uobject* attach_object(const attach_request& r, const attach_place& p);
    // Queues the object that request made for destruction; how many were queued.
    uint32_t detach_object(const attach_request& r);
    // Perception on behalf of others (the brain's memory when all its parts exist; never for the
    // dead): whether the memory holds the object (kind 0: any record, else only valid ones), and
    // the memory's own test of the object.
    bool knows_object(const weak_ref& o, uint32_t kind) const;
    bool remembers_object(const weak_ref& o) const;
    // A script's enemy: remembered where the point stands, as a threat or locked.
    enemy_answer vs_set_enemy(const weak_ref& enemy, const weak_ref& point, bool threat, bool lock) override;
    // The NPC's bit in its AI group goes into the brain's memory and its parts.
    void memory_update();
    // Two characters bound in one act (a talk, a fight): the brain remembers the other at the
    // given place (the time as the memory's strength, the switches as danger only and enemy
    // lock), and both keep the record in their interaction lists until it is detached. Under the
    // owner lock; nothing without a whole memory.
    bool attach_interaction(base_npc* other, const vec3f& at, uint32_t ms, bool danger_only, bool lock_enemy,
                            const void* record);
    bool detach_interaction(base_npc* other, const void* record);
    u_vector<const void*> interactions;
    // A teleport the world asks for: the dead stay where they fell; the living go there, their
    // physics skeleton walked or set down there over ms.
    void on_teleport(const matrix& m, uint32_t ms);
    // The damage-handle preset: 4 while the brain's preset query holds, else the configured value.
    uint32_t damage_preset() const {
        uint32_t own = 0;
        if (kind_damage_preset(own)) return own;
        return brain_damage_preset() ? 4u : damage_handle_preset;
    }
    virtual bool brain_damage_preset() const { return false; }
    // A kind's own preset ahead of the others (false: none).
    virtual bool kind_damage_preset(uint32_t& preset) const {
        (void)preset;
        return false;
    }
    // The activation type: 0 keeps the NPC active, 2 by its not-activated flag, others stop it. A
    // stopped NPC's AI goes back to "idle": script stopped, path cleared, turn ended, request let go.
    bool set_activation(uint32_t type);
    void reset_ai_activity();
    // The alive (0x2000) and seeing (0x400) flags from health and the brain's eyes. They live in a
    // word of their own: the entity flag word gives those bits to the shell.
    void refresh_entity_flags();
    static constexpr uint32_t flag_alive = 0x2000u, flag_seeing = 0x400u;
    uint32_t life_flags = 0;
    // Objects whose life hangs on this body (held, carried): told of every hit it takes; while any
    // is held a dead NPC keeps its dependants bit in the dying mask.
    struct dependant {
        virtual ~dependant() = default;
        virtual uint8_t dependant_kind() const = 0;
        virtual void on_owner_hit(const hit_desc& h) = 0;
    };
    u_vector<dependant*> dependants;
    // Bit 1 is the entity's queued death and bit 2 the death motion's: the dependants' bit must
    // leave both alone when it is brought up to date.
    static constexpr uint32_t dying_dependants_bit = 0x4u;
    void update_dependants_bit();
    void notify_dependants(const hit_desc& h, bool only_kind, uint8_t kind);
    // A dependant that lets go of a dead body frees it to finish dying at its next post-update.
    void add_dependant(dependant* d);
    void remove_dependant(dependant* d);
    // A network peer's copy of another's forced hit on this NPC shows where it struck: the
    // material's bullet impact at the hit bone, facing the shooter. True when it played.
    bool play_remote_impact(const hit_desc& h);
    uint32_t remote_impacts = 0;
    // The brain's callbacks that remove_callback_target empties.
    u_vector<delegate> brain_callbacks;
    ai_script* task_script = nullptr; // not owned: one of script_slots
    static constexpr uint32_t motion_script_slot = 0;

    // ---- grips (npc_steps.cpp) ----
    // Where the IK solver's hands grip: "weapon_left"/"weapon_right" on the first attached item,
    // "drezina_left"/"drezina_right" and their "2" pairs on the parent; the world rotation and
    // position of the target's locator. False for other names, no object or no such locator.
    virtual bool ik_attach_target(const str_shared& target, quatf& rotation, vec3f& position);
    // The first item hanging on a bone or locator of the body (the held weapon), null when none.
    uobject* first_attached_item() const;

    // ---- steps (npc_steps.cpp) ----
    // The motions' foot and hand events: 16 left foot, 17 left hand, 18 left landing, 32 right
    // foot, 33 right hand, 34 right landing; the rest go to the listeners as before.
    void on_motion_event(uint32_t event, uint32_t argument) override;
    // A step sounds by the ground's material and the way the NPC moves (rate-limited by the
    // class's "footsteps_min_interval", unheard 25 m from the listener) and may leave a
    // footprint where the foot meets the ground.
    virtual void on_step(uint32_t event);
    // The movement queries the step reads; the brain and the classes answer them.
    virtual bool brain_move_query() const { return false; }
    // By the brain's movement type within its bounds: 3 or 4 runs (slowly or not), 1 or 2 walks.
    virtual bool is_running() const {
        const uint8_t t = brain ? brain->effective_movement_type() : 0;
        return t == 3 || t == 4;
    }
    virtual bool is_walking() const {
        const uint8_t t = brain ? brain->effective_movement_type() : 0;
        return t == 1 || t == 2;
    }
    virtual bool move_query_a() const { return false; }
    virtual bool move_query_b() const { return false; }
    // 2 brain move, 4 running, 8 walking, 16 either further query, 32 crouching.
    uint32_t movement_state_mask() const;
    // The row's set: 2 brain move, 3 crouching, 1 running, 0 walking, 4 a further query, else
    // 0; 5 for landings.
    uint32_t step_move_kind(uint32_t event) const;
    // Which foot stepped (1 left, 2 right), for the brain's animation; the base brain has no use.
    virtual void brain_foot_stepped(float foot) { (void)foot; }
    // The local player's own use of its steps (the camera's sway); nothing here.
    virtual void step_hook(uint32_t event, uint32_t kind) { (void)event, (void)kind; }
    // A vehicle or platform the NPC stands on lends its material to the steps; true when that
    // changed. A dead NPC keeps what it stood on.
    bool set_support_object(const weak_ref& object, uint16_t material);
    bool clear_support_object();
    // Precise eyes on, the brain's far bit off, within 100 m of the listener.
    virtual bool is_camera_near() const;
    // The hearing gate of a step: under 25 m from the listener, or anywhere for a network game's
    // player.
    static bool step_heard(const vec3f& listener, const vec3f& at, bool network_player) {
        const float dx = at.x - listener.x, dy = at.y - listener.y, dz = at.z - listener.z;
        return network_player || dx * dx + dy * dy + dz * dz < 625.0f;
    }
    // Where steps find their materials, their listener and their sound: the game's library and
    // sound manager.
    virtual const game_mtl_library& step_materials() const;
    virtual vec3f step_listener() const;
    virtual void start_step_sound(sound_ref& handle, const sound_params& params);
    virtual void spawn_footprint(const matrix& pose, const str_shared& effect);
    struct step_record {
        uint32_t last_event = 0;
        uint32_t last_mask = 0;
        uint32_t last_time = 0;
        bool stepped = false; // a step passed the rate gate once
        sound_ref sounds[2];  // left, right
        weak_ref support;
        uint16_t support_material = 0xFFFF;
        float last_variation = 0.0f;
        uint32_t sounded = 0, footprints = 0;
    } steps;
    // The brain's state words the eyes and the camera test read (precise eyes 0x8000000, far
    // 0x40000); none without a brain that answers.
    virtual uint32_t brain_state_word(uint32_t which) const {
        (void)which;
        return 0;
    }

    // The camera tracks played over the character while it is viewed.
    camera_track_viewer* track_viewer() override { return &track_view; }
    actor_track_state track_view;
    uint32_t eye_updates = 0;
    spin_lock eye_lock;

    // The class binder: the views of the NPC layers; the brain gets the AI's combat block and the
    // additional shell the collision-attack bounds (both cleared by a null block).
    void bind_class_params(npc_static_params* b, uobject_params* p) {
        params = p;
        class_block = b;
        npc_params = b ? &b->npc : nullptr;
        if (brain) brain->set_combat_params(b ? &b->combat : nullptr);
        add_shell.coll_attack = b ? &b->coll_attack : nullptr;
    }
    const npc_static_params* class_block = nullptr;
    // The replicated actor state: the actor's sample (position, view yaw and pitch), then the
    // brain's two words; the reader decodes it into st (logging the first sample an actor takes
    // while net_log_actors is on).
    void write_actor_state(archive_stream& s, const vec3f& origin) const;
    bool read_actor_state(archive_stream& s, const vec3f& origin, net_state& st);
    bool net_sample_seen = false;
    // The client's brain has told (under net_log_actors) of the first record of the host's brain
    // it played.
    bool net_brain_replayed = false;
    // What the replicated state carries: the stored pitch and the brain's two words (left at their
    // presets 0 and 0xFFFF0000 without a brain).
    float net_pitch() const { return pitch; }
    virtual void brain_net_words(uint32_t& w0, uint32_t& w1) const {
        if (brain) brain->net_words(w0, w1);
    }

    // The kind of character controller the class moves with (kind 4 while entity flag 0x10 is
    // set): 1 for people, 3 for creatures, 5 for small and shapeless ones, 0 for the player.
    virtual uint32_t controller_kind() const { return 3; }
    uint32_t movement_kind() const { return (entity_flags & 0x10u) ? 4u : controller_kind(); }
    // The movement part holds an NPC's character controller: the entity's own is never made.
    void update_controller() override {}
    // The movement part, made on first need with the movement kind; null only when the heap has no
    // room. The controller and whether its link lives are asked through it.
    npc_movement* movement_part() {
        if (!movement) movement = game_new<npc_movement>(16, movement_kind());
        return movement;
    }
    NxController* movement_controller() {
        npc_movement* m = movement_part();
        return m ? m->controller() : nullptr;
    }
    bool movement_controller_alive() { return controller_link()->is_alive(); }
    const weak_ref* controller_link() {
        npc_movement* m = movement_part();
        return m ? &m->controller_link() : &npc_movement::empty_link();
    }
    npc_movement* movement = nullptr; // owned

    // Two recent events by frame number; either one happened in the frame before frame.
    bool event_in_previous_frame(uint32_t frame) const {
        for (uint32_t stamp : frame_stamps)
            if (stamp != never && stamp + 1 == frame) return true;
        return false;
    }
    static constexpr uint32_t never = 0xFFFFFFFFu;
    uint32_t frame_stamps[2] = {never, never};

    // A point to walk to. The host of a network game takes every point; otherwise the living
    // accept it. Bit 2 of the update flags marks a point not yet acted on.
    bool set_target_point(const vec3f& p);
    bool accept_target_point(const vec3f& p, bool hosting) {
        if (!hosting && !is_alive()) return false;
        target_point = p;
        update_flags |= target_pending;
        return true;
    }
    // The values the player keeps for its view and aim; other characters keep none: a point told
    // them is dropped, a vector added answers nothing, the stored ones read zero, the further value
    // -1.
    virtual void store_view_point(const vec3f& p) { (void)p; }
    virtual vec4f accumulate(const vec4f& v) {
        (void)v;
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
    virtual vec3f stored_vector_first() const { return {0.0f, 0.0f, 0.0f}; }
    virtual float stored_value() const { return 0.0f; }
    virtual vec3f stored_vector_second() const { return {0.0f, 0.0f, 0.0f}; }
    virtual uint32_t further_value() const { return 0xFFFFFFFFu; }
    // How lit the character stands, as the light sampling last found it (the player's replicated
    // state carries it).
    virtual float get_luminosity() const { return luminosity; }
    float luminosity = 1.0f;
    static constexpr uint8_t target_pending = 0x04;
    vec3f target_point{0, 0, 0};
    uint8_t update_flags = 0;

    // A dead body lying in its shell is filed half its larger ground extent higher, where it lies
    // rather than where it stood.
    void get_spatial_position(float (&out)[4]) const override;
    const npc_section* npc_params = nullptr;
    float pitch = 0.0f;
    ai_brain_unit* brain = nullptr; // owned; may stay empty
    base_npc* callback_target = nullptr;
    int32_t step_indices[2] = {0, 0};
    animation_command_slots motion_requests;

    // ---- driven by replicated states (net_actor_state.h) ----
    // A character that receives replicated actor states (it has an actor interpolator) is
    // simulated by another peer: its update is the network update; the base update, with the character's own
    // animation and motion steps, follows only when that took the state.
    void update(uint32_t time, matrix& m) override;
    // Applies the replicated state 50 ms back to the transform over the elapsed ms (clamped to
    // 2 ms .. 1 s); the answer of apply_net_actor_state.
    uint32_t net_update(uint32_t elapsed_ms, matrix& transform);
    // Dead: neither alive nor dying. First brings the dependants' bit of the dying mask up to date
    // (set while the character has no health left but something still hangs on it).
    bool is_dead() {
        update_dependants_bit();
        return !is_alive() && !is_dying();
    }
    virtual bool npc_flags_test() const { return npc_flags != 0; }
    // The physics skeleton, made on first use from the class's physics block (body kind 4 for an
    // entity flagged 0x10, else the class's own); null without a block or a scene to stand in.
    virtual npc_ph_skeleton* create_ph_skeleton();
    void release_ph_skeleton();
    virtual uint32_t body_kind() const { return 0; }
    // The class record's physics block; none while the class describes no body.
    virtual const ph_skeleton_params* skeleton_params() const {
        return class_block && class_block->skeleton.character.box_size[0].y > 0.0f ? &class_block->skeleton
                                                                                   : nullptr;
    }
    // The NPC as its character physics knows it.
    virtual physics_owner* physics_self() { return &npc_physics; }
    // What is attached to the NPC, or let go, tells the physics skeleton about its shell.
    void add_child(uobject* child, uint32_t flags) override;
    void remove_child(uobject* child, uint32_t flags) override;
    // "base_npc:on_platform_reattach": the queued call of a platform connection.
    // "base_npc:on_cover_reached", the last call of a script that takes a cover: the level's cover
    // listeners hear that this NPC reached the cover its brain holds locked.
    void on_cover_reached(uint32_t index);
    // Hands the brain's script task one of the NPC's script slots, rebuilt from the script record
    // of the content's "scripts\ai\<name>.bin"; false (with a line) when there is none or the
    // record does not read.
    bool run_script_record(const char* name);
    // The console's script for this NPC, when one is waiting.
    void take_script_request();
    // Look requests through the brain's sight: the callback runs once the object (its bone, else
    // its centre) stayed within the distance and the angle (radians) for `required_ms`; a second
    // watch of the same object replaces the first. False without a sight.
    bool watch(uobject* object, uint16_t bone, float max_distance, float angle, uint32_t required_ms,
               bool reset_when_lost, bool repeat, look_callback callback);
    void unwatch(uobject* object);
    // Whether any of this NPC's look requests watches the object (the player asks).
    bool watches(const uobject* object) const;
    // The console's watch ("ai_watch"), logged when it fires.
    weak_ref console_watch;
    uint32_t console_watch_ms = 0;
    static void on_console_watch(void* npc);
    void take_watch_request();
    // The console's "ai_memory" ask of this NPC, answered in the log.
    void take_memory_request();
    // Where this NPC's sight looks for the player (FLT_MAX: nowhere), its own pass writes it.
    vec3f checks_player_at{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    void on_platform_reattach() {
        if (ph_skeleton) ph_skeleton->reattach_to_platform();
    }
    // The physics skeleton's call once the ragdoll drives the bones: the death animation.
    virtual void start_death_animation(uint32_t mask);
    // The class's "death_init_anim" on the body (a name the skeleton lacks is reported and clears
    // the body's channel), unless a request runs: that request is let go instead.
    void play_death_animation();
    void play_body_death_animation();
    // One of the class's four facial deaths, by the shared random state, on the head; an empty
    // name plays nothing.
    void play_face_death_animation();
    static uint32_t next_face_index();
    uint32_t death_animations_played = 0, face_animations_played = 0;
    // The brain's head-shot gesture for the angle the shot came from (degrees): the first of its
    // (min, max, name) rows with min < angle < max; none without a brain or on a border.
    virtual bool brain_headshot_gesture(float degrees, str_shared& out) const;
    // The angle between where the shot came from and the NPC's facing, in degrees.
    float hit_angle_degrees(const hit_desc& h) const;

    // ---- hits and death (npc_hits.cpp) ----
    // ---- the brain's part of a hit: the base brain scales nothing and chooses nothing ----
    // The brain scales the hit by its mental state, unless the NPC is the player or the level has
    // none.
    virtual void brain_pre_hit(hit_desc& h);
    virtual void brain_hit(const hit_desc& h) { (void)h; }
    // The brain's reaction to a hit that hurt: the zone struck (0 none) and the side the shot came
    // from against the facing (radians).
    void brain_react(const hit_desc& h, uint32_t body_part, float rel_yaw);
    virtual void brain_wounded() {}
    // The initiator's brain hears of a hit it dealt.
    virtual void brain_hit_dealt(const hit_desc& h) { (void)h; }
    // The body hears of a hit it dealt that counted, and whom it struck.
    virtual void on_hit_dealt(base_npc& victim, const hit_desc& h) { (void)victim, (void)h; }
    virtual uint8_t brain_damage_type(const hit_desc& h, uint32_t body_part) const {
        (void)h, (void)body_part;
        return 0;
    }
    // The brain's record of its last hit; none without a brain that keeps one.
    virtual hit_memory* brain_hit_memory() { return nullptr; }
    // The flinch record of a hit that hurt: its bone's body part (the hit's bone, else the class's
    // explosion, capsule or head bone) and the angle it came from against the eyes' facing, kept
    // in the brain's hit memory.
    virtual void hit_reaction(float before, float after, uint16_t bone, uint32_t mask, const hit_desc& h);
    // Stores the hit into the brain's memory (its time and sum are the brain's); the damage type.
    virtual uint8_t remember_hit(uint32_t& weapon, uint32_t body_part, float power, float angle,
                                 uint8_t type);
    // A dead body without initiator struck the world: at least "fall_snd_min_impulse" plays the
    // final death sound, louder up to "fall_snd_max_impulse" (equal bounds: full volume 2).
    void on_corpse_impact(float impulse);
    virtual bool play_death_final_sound(const vec3f& at, float volume) {
        (void)at, (void)volume;
        return false;
    }
    // The body moves faster than 0.75 m/s.
    virtual bool is_moving_fast() const;
    // The end of every hit's path: a hit that counts is scaled and taken by the entity base, its
    // impulse bounded by the class, the body pushed, and the flinch direction noted; false when
    // the hit was refused before any damage.
    bool hit(hit_desc& h) override;
    // God mode, immortality, friendly fire and the restriction against players take no health.
    bool may_be_damaged(const hit_desc& h) const override { return can_be_hurt(h); }
    bool can_be_hurt(const hit_desc& h) const;
    // VS immortal or VS invulnerable (bits 2 and 3 of the NPC flags); with report the reason is
    // logged.
    bool check_god_mode(bool report) const;
    // False for friendly fire.
    bool is_hostile_hit(const hit_desc& h) const;
    // A hit while burning to death adds to the burn memory; past "burn_health_interrupt" the fire
    // death ends (a burning NPC dies at once, a fallen one lets its death motion go).
    void interrupt_dying(const hit_desc& h);
    // The flinch direction of a shot travelling along dir at an NPC facing face: 4 along the
    // facing, 1 against it, 8 and 2 for the sides (8 where face x dir is positive), diagonals
    // combining two; four_square keeps to the four quadrants.
    static uint32_t hit_direction_mask(const vec3f& dir, const vec3f& face, bool four_square);
    // The entity manager's death: the entity base's, then the death request, the ragdoll with the
    // killing hit and the death listeners.
    void die_of(const hit_desc& h) override;
    // Chooses the death motion and requests it; false when nothing holds the NPC dying (the
    // ragdoll then takes the body at once).
    virtual bool play_die(const hit_desc& h);
    // The death's own state, before the class's default: a burning death first, then a head shot
    // on a body slower than 1.5 m/s, then an explosive's push past 1; null where none applies or
    // the graph lacks it. A head shot on a faster body throws the head by the brain's gesture.
    struct death_state_choice {
        const char* state = nullptr;
        bool head_gesture = false;
    };
    static death_state_choice choose_death_state(const hit_desc& h, uint8_t dying_from, bool head,
                                                 float speed_sq, bool (*has_state)(void*, const char*),
                                                 void* graph);
    // A kind's own death state, taken ahead of every other choice where the graph has it (null:
    // none).
    virtual const char* kind_death_state(const hit_desc& h) const {
        (void)h;
        return nullptr;
    }
    // The name the death falls back to when nothing else chose one.
    virtual void default_death_anim(str_shared& name, const hit_desc& h) {
        (void)h;
        if (name.is_null() || name.empty()) name = str_shared("die");
    }
    // A motion's event by name against the class's event names: the end of the death motion
    // ("event_die_complete") clears the death motion's bit of the dying mask, so the ragdoll takes
    // the body; the fall of a burning NPC ("event_die_fall") marks it fallen. The step events come
    // by their codes (on_motion_event).
    void on_named_motion_event(const str_shared& name);
    // The death motion ended: its bit of the dying mask clears and the ragdoll takes the body.
    void finish_death_motion();
    // An animation event by name (the graph's timed and named events, the motions' events): the
    // layers above take theirs; nothing here.
    virtual void on_anim_event(const str_shared& event) { (void)event; }
    // Where a thrown or fired object leaves the NPC and which way it goes: its eyes and view.
    virtual void throw_origin(vec3f& position, vec3f& direction) {
        position = get_view_position();
        direction = get_view_direction();
    }
    // The hit "npc_hit" named this NPC for, once.
    void take_pending_hit();
    // Brings a dead NPC back (its health is the caller's): no longer fully dead, the body out of
    // its ragdoll and back in a live character. True.
    virtual bool revive();
    // The NPC's named requests run through its graph animator (none without a graph).
    anim_request_view* request_view = nullptr;
    uobject_request requests{&request_view, this};
    uint32_t last_hit_mask = 0; // the flinch direction of the last hit that hurt
    uint32_t hit_marks = 0, death_notices = 0;
    // The weapon class of the last hit the NPC reacted to: a kill the host confirms over the network
    // names no weapon, and the death it chooses is of the hit that killed.
    uint32_t last_hit_class = 0;
    // Each angle wrapped to [-pi, pi).
    void set_head_angles(float pitch, float yaw, float roll) {
        head_angles = {wrap_angle(pitch), wrap_angle(yaw), wrap_angle(roll)};
    }
    // The driven angles and the ones before procedural influences, together.
    void set_body_angles(float pitch, float yaw, float roll) {
        body_angles = {wrap_angle(pitch), wrap_angle(yaw), wrap_angle(roll)};
        body_angles_unaffected = body_angles;
    }
    // The body's turn about the vertical since the last reading, in radians a second (positive
    // toward larger headings, the shorter way round); the first reading and one over no time
    // answer 0.
    float body_angular_speed(float dt);
    float turn_mark = 0.0f;
    bool turn_marked = false;
    uint32_t npc_flags = 0; // bit 1: not driven by replicated states
    // The configuration's NPC flag byte (bits 0 to 5; 6 and 7 are not kept): bit 0 lets the level's
    // registry count the NPC's level.
    uint8_t base_npc_flags = 0;

    // ---- the actor's configuration and saved state (base_npc_records.cpp) ----
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void destroy() override;
    // The physics skeleton's part of the configuration and of the saved state (the skeleton made
    // first when missing; without one the same values are read and written for nothing).
    bool load_skeleton_config(archive_stream& ar);
    void save_skeleton_config(archive_stream& ar);
    bool io_skeleton_state(archive_stream& ar);
    // The face's speech ("_face" 1 and the facial controller's state; 0 without a face): a
    // character saved while it speaks goes on speaking, with its face and its end, once loaded.
    bool io_face_state(archive_stream& ar);
    // The class hook inside the configuration: "damage_handle_preset".
    virtual void load_class_config(archive_stream& ar);
    virtual void save_class_config(archive_stream& ar);
    // The configured path cost of off-mesh links is kept x 1000; this turns it back.
    static int32_t offmesh_penalty_to_config(int32_t stored);
    // Script-given damage multipliers per hit type 0..13 and special ids 100..102. The answer is
    // false until a script set them, and for any other id.
    void set_vs_immunities(const float (&types)[14], const float (&special)[3]);
    bool vs_immunity(uint32_t id, float& out) const;
    // The script container that holds this NPC locked; null when free.
    vs_container* lock_vs() const { return lock_vs_; }
    void set_lock_vs(vs_container* c) { lock_vs_ = c; }
    void clear_lock_vs() { lock_vs_ = nullptr; }
    // The burning rule after a hit's damage: a burn hit that leaves health below the class's
    // "burn_health_border", or whose decaying sum passes "burn_health_sum", starts the burning
    // death (health -1, dying_from 1). Other hits, and every hit while burning, are the base's.
    void health_after_hit(const hit_desc& hit, float* value) override;
    hit_memory hits;
    // The class block (null clears it): the NPC's own view of its key table.
    void set_class_params(npc_static_params* b) { bind_class_params(b, b); }
    const npc_tuning* tuning() const { return npc_params ? &npc_params->tuning : nullptr; }
    uint32_t danger_delay() const { return npc_params ? npc_params->tuning.danger_delay : 0; }
    uint32_t uber_delay() const { return npc_params ? npc_params->tuning.uber_delay : 0; }
    uint32_t alert_delay() const { return npc_params ? npc_params->tuning.alert_delay : 0; }
    uint32_t move_shape_type() const { return npc_params ? npc_params->tuning.move_shape_type : 0; }
    uint32_t pathfind_shape_type() const { return npc_params ? npc_params->tuning.pathfind_shape_type : 0; }
    // After the frame's update: once health is gone and the dying mask clear, the NPC is fully
    // dead (kept through saves, so a loaded corpse stays one) and on_fully_dead runs once.
    void update_post(uint32_t time) override;
    // The hook of the classes that lay their dead out (ragdoll, loot); nothing here.
    virtual void on_fully_dead() {}
    bool is_fully_dead() const { return health <= 0.0f && dying_mask == 0; }
    // A move of at least sqrt(0.001) m, or any with option set (forced), teleports the physics
    // character along, takes the angles from the transform and puts the AI position there; a
    // smaller unforced move is the entity base's alone.
    void set_transform(const matrix& m, uint32_t option) override;
    // Body (and, unless body_only, head) angles from a transform's axes; a vertical forward axis
    // takes the yaw of the right axis.
    void set_angles_from_xform(const matrix& m, bool body_only);
    // The visibility frames: the last two frames in which the NPC was drawn.
    void on_visible_frame(uint32_t frame);
    void on_seen() { on_visible_frame(*engine_frame); }
    bool was_visible(uint32_t frame) const {
        return frame == cur_vis_frame + 1 || frame == prev_vis_frame + 1;
    }
    bool needs_ik_update(uint32_t frame) const { return ik_update && was_visible(frame); }
    // The view's pitch (the head's) into pitch, and the yaw of the transform as the answer.
    virtual float view_angles(float& pitch) const;
    // Speed, direction relative to the facing and turn rate over the last eight transforms given;
    // false until eight are held over some time.
    bool estimate_motion(const matrix& m, float& speed, float& direction, float& turn_rate);
    actor_motion_history* motion_history = nullptr; // owned, made on first use
    // Whether the actor has a camera to look through; its state follows the flags of the saved state.
    virtual bool has_actor_camera() const { return actor_cam != nullptr; }
    // Makes the camera and its companion once and looks through the look camera at once; null when
    // the heap has no room.
    virtual actor_camera* create_actor_camera();
    // The player keeps its own view camera; nothing here.
    virtual void release_actor_camera() {}
    actor_camera* actor_cam = nullptr;           // owned, made on demand
    npc_camera_owner* actor_cam_owner = nullptr; // owned, the camera's companion
    void release_actor_camera_set();

    // A weapon it holds fired (told at the first pellet of every shot): the shot's game time and
    // a count of shots kept in three bits.
    virtual void on_weapon_fired(const class weapon* w, int how);
    uint32_t last_shot_ms = 0xFFFFFFFFu;
    uint8_t shot_count = 0;
    float shoot_dispersion_coef = 1.0f;
    // A script's dispersion factor: of magnitude 1e-7 or more it stands in for
    // shoot_dispersion_coef.
    float vs_dispersion_factor = 0.0f;
    float dispersion_multiplier() const {
        return std::fabs(vs_dispersion_factor) >= 1e-7f ? vs_dispersion_factor : shoot_dispersion_coef;
    }
    float hit_power_coef = 1.0f;
    float hit_impulse_coef = 1.0f;
    bool fully_dead = false;
    uint8_t dying_from = 0; // 1 burning to death, 2 fallen while burning
    int32_t offmesh_penalty = 0;
    uint32_t offmesh_reuse_delay = 0;
    uint32_t offmesh_inter_reuse_delay = 0;
    uint32_t damage_handle_preset = 0;
    str_shared movement_hit_vs_ref;
    vs_container* movement_hit_vs = nullptr; // owned
    uint32_t config_load_time = 0;
    bool ph_skeleton_placed = false, ik_update = true, ai_pos_changed = false, body_angles_changed = false;
    vec3f body_angles_unaffected{0, 0, 0};
    vec3f move_angles{0, 0, 0};
    vec3f ai_pos{0, 0, 0};
    uint32_t cur_vis_frame = never, prev_vis_frame = never;
    float anim_speed_coef = 1.0f;
    float vs_immunities[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    float vs_immunities_scr[3] = {1, 1, 1};
    bool vs_immunities_set = false;
    param_values anim_params;
    vs_container* lock_vs_ = nullptr;
    u_vector<event_listener*> event_lists[uint32_t(event_list::count)];
    vec3f body_angles{0, 0, 0}; // pitch, heading, roll
    vec3f head_angles{0, 0, 0};
    iphysics_character* ph_body = nullptr;  // held by the physics skeleton
    npc_ph_skeleton* ph_skeleton = nullptr; // owned
    // The bone form made at visual bind; linked to the model's shapes once they are read.
    ref_ptr<cform> bone_form_;
    // Whether the form was linked with the skeleton there: a skeleton still loading at visual
    // bind leaves the link to the first post-update that has it.
    bool bone_form_linked_ = false;
    void link_bone_form();
    void release_bone_form();
    // The scripts the NPC's script actions build, one slot each: motion, cover path, check threat,
    // go to target, fall back, interest, and a seventh that is listed but never saved.
    static constexpr uint32_t script_slot_count = 7, saved_script_slots = 6;
    ai_script script_slots[script_slot_count];
    // The slots as the list the brain's tasks save their scripts by.
    struct slot_list final : own_script_list {
        explicit slot_list(base_npc& n) : npc(n) {}
        uint32_t own_script_count() const override { return script_slot_count; }
        ai_script* own_script(uint32_t i) const override { return &npc.script_slots[i]; }
        base_npc& npc;
    } own_scripts{*this};
    const own_script_list* ai_own_scripts() const override { return &own_scripts; }
    npc_add_shell add_shell{*this};
    npc_physics_owner npc_physics{*this};
    npc_skeleton_link skeleton_link{*this};
};

// A block the human frees outright; its capacity field reads 32 when empty.
struct human_block {
    static constexpr uint64_t default_capacity = 32;
    human_block() = default;
    human_block(const human_block&) = delete;
    human_block& operator=(const human_block&) = delete;
    ~human_block() {
        game_free(data);
        data = nullptr;
        capacity = default_capacity;
    }
    void* data = nullptr;
    uint64_t capacity = default_capacity;
};

// The owner part runs each of its operations right after base_npc's of the same name.
// Two angle triples added component by component, each sum wrapped into [-pi, pi).
vec3f ang3_add(const vec3f& a, const vec3f& b);

class human : public base_npc, public inventory_owner {
  public:
    static constexpr const char* class_name = "human";
    using base_class = base_npc;
    human() : inventory_owner(this) {}
    // The holder's word from an item it threw, and the notice that an item of a kind was used
    // (the kind, the game time, two values of the item's); nothing answers either.
    virtual void on_item_thrown() {}
    virtual void on_item_used(uint8_t kind, uint32_t time, uint32_t a, uint32_t b) {
        (void)kind, (void)time, (void)a, (void)b;
    }
    bool kind_uses_delta_presets() const override { return true; }
    void apply_class_params(const uobject_params* p) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // Items attached to the actor join its inventory; items that leave, leave it.
    void add_child(uobject* child, uint32_t flags) override;
    void remove_child(uobject* child, uint32_t flags) override;
    void update(uint32_t time, matrix& m) override;
    uint32_t controller_kind() const override { return 1; }
    // A hit that took the NPC below its class's wounded level wounds its brain.
    void brain_wounded() override;
    bool terrain_by_time() const override;
    // People carry and use items.
    uobject* as_item_user() override { return this; }
    // A second model the character is dressed in names it; otherwise its own model does.
    str_shared get_model_name() const override {
        return model_name.empty() ? base_npc::get_model_name() : model_name;
    }
    // A 3-bit counter of the character's events, and how far a count is ahead of it.
    virtual void set_event_counter(uint32_t n) { event_counter_byte = uint8_t(n & 7u); }
    virtual uint32_t event_counter() const { return event_counter_byte; }
    uint32_t event_distance(uint32_t n) const { return (n - event_counter()) & 7u; }
    uint8_t event_counter_byte = 0;
    // The base_npc step, then a human brain unless the slot holds one (the player's controller).
    uobject* post_construct() override;

    // Built in this order and released in the reverse one.
    u_vector<str_shared> voice_names;
    uint32_t voice_value = 0;
    u_small_vector<str_shared, 3> tags;
    human_block block;
    str_shared model_name;
    str_shared group_names[4];
    u_vector<uint32_t> bone_list;
    str_shared head_name;
    struct named_list {
        u_vector<uint32_t> elements;
        str_shared name;
    } named_lists[3];
    u_vector<uint32_t> arrays[8];
    weak_ref links[2];

    struct ref_slot {
        void* ref = nullptr;
        int32_t index = -1;
    } slots[3];
    struct ref_group {
        uint8_t kind = 255; // none
        void* refs[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    } groups[3];
    struct ref_value {
        void* ref = nullptr;
        uint32_t value = 0;
    } pairs[8];
    uint16_t first_id = 0xFFFF;
    uint8_t first_flag = 0;
    void* between_ref = nullptr;
    uint16_t second_id = 0xFFFF;
    uint8_t second_flag = 0;

    // ---- the human layer (human.cpp, human_records.cpp) ---------------------------------------
    // The class binder: the NPC layers' views, then the human block for the brain.
    using base_npc::bind_class_params;
    void bind_class_params(human_params* b, uobject_params* p);
    const human_class_params* human_block_params = nullptr;
    class human_brain_unit* human_brain() const;
    patrol_path_task* brain_patrol_path_task() override;
    lead_task* brain_lead_task() override;
    follow_task* brain_follow_task() override;
    void vs_check_threat(const delegate& on_done) override;
    bool vs_play_cover_path(const npc_cover_path_order& o, const delegate& on_fail, const delegate& on_done,
                            uint16_t from, uint16_t to) override;
    bool vs_play_cover_path_ex(const npc_cover_path_order& o, const delegate& on_fail,
                               const delegate& on_done, uint16_t from, uint16_t to) override;
    // The script cover of the level's table by its id.
    bool vs_set_cover(uint16_t cover, bool set, const delegate& on_in_cover) override;
    // The scripted cover goes before the go-to order.
    void vs_goto_target(const npc_goto_order& o, const delegate& on_done, const delegate& on_fail) override;
    uint32_t on_motion_request_begin(const npc_motion_request& r, uint32_t argument) override;
    // The scripted cover goes before the path starts.
    bool vs_play_path(const npc_path_order& o, const delegate& on_done, const delegate& on_fail) override;
    // The player's brain is its controller; the human NPCs' runs their scripts.
    void brain_set_script(ai_script* s) override;
    // A motion's root path walks the AI map: the first point by the line from where the NPC
    // stands, each further one on from where the last line ended; one blocked line fails it.
    bool ai_path_test(const vec3f* points, uint32_t count, uint32_t test_argument) override;
    // A root motion's path frames, where the root stands at each from where the NPC stands now.
    uint32_t motion_root_path(uint16_t motion_id, vec3f* out) override;
    // The brain's reloads: the reload gesture at the start, the waiting script told at the end;
    // "auto_reload_disabled" refuses the automatic ones.
    void ai_reload_begin() override { play_reload_gesture(); }
    void ai_reload_finish() override { finish_reload(); }
    bool ai_auto_reload_blocked() const override { return auto_reload_disabled; }
    uint8_t ai_human_flags() const override { return human_flags; }
    uint8_t ai_active_weapon_kind() const override;
    bool ai_weapon_change_distances(float& ranged, float& close) const override {
        ranged = ranged_weapon_distance;
        close = close_ranged_weapon_distance;
        return true;
    }
    void brain_stop_script() override { brain_set_script(nullptr); }
    const ai_task* brain_script_task() const override;
    // Grenades by the level's player's timers; the one carried is the inventory's first throwable.
    bool ai_grenade_throw_allowed() const override;
    // The brain's speech: the activity into its slot (not primary).
    void ai_activity(uint8_t activity) override;
    bool ai_carries_grenade() const override;
    void ai_note_grenade_throw() override;
    // The body's "grenade" event: the carried grenade is lobbed at the brain's grenade target,
    // fast enough to land there; false when nothing was thrown.
    bool throw_grenade_at_target();

    // The human flags ("human_flags"): 0 scripted fire, 1 free gun, 2 and 3 the brain's, 4 the
    // scripts' (the entity's flag query), 5 corpse luminosity updates, 6 animated gun mode, 7 the
    // close-ranged weapon is the one to start with.
    enum : uint8_t {
        flag_scripted_fire = 1u << 0,
        flag_freegun = 1u << 1,
        flag_corpse_luminosity = 1u << 5,
        flag_animated_gun = 1u << 6,
        flag_close_first = 1u << 7,
    };
    uint8_t human_flags = 0;
    // The weapon kinds of the inventory mode: the close-ranged weapon, the ranged one.
    static constexpr uint8_t close_kind = 2, ranged_kind = 16;
    uobject_link close_ranged_weapon, ranged_weapon;
    float close_ranged_weapon_distance = 0.0f, ranged_weapon_distance = 0.0f;
    bool weapon_change_disabled = true;
    bool auto_reload_disabled = false;
    // The inventory mode's weapon kind (22 without an inventory).
    uint8_t weapon_mode() const;
    void set_weapon_mode(uint8_t kind);
    // On: weapon change is allowed when both weapon links name an entity.
    void allow_weapon_change(bool on) override {
        weapon_change_disabled =
            !(on && close_ranged_weapon.id != link_no_id && ranged_weapon.id != link_no_id);
    }
    // Which locator places an item: 0 in hand, 1 stowed, 2 stowed as the close-ranged weapon, 3
    // as the ranged one.
    uint32_t attach_pose(const uobject* item) const;
    // The hands' item (the inventory's active item), null when none.
    inventory_item* active_item() const;
    class weapon* active_weapon() const;
    // The animation graph's parameters the layer drives, by name (nothing without the parameter).
    void set_anim_param_by_name(const char* name, float value);
    // Free-gun and animated gun modes; a changed free-gun mode keeps the weapon in hand for 3 s.
    bool set_freegun_mode(bool on) override;
    bool set_animated_gunmode(bool on) override;
    // Scripted fire is human flag bit 0.
    bool vs_set_scripted_fire(bool on) override;
    // The human brain's "search_enabled".
    bool vs_allow_alert_search(bool on) override;
    // The human brain's cover task timing and cover-combat switch.
    bool vs_set_cover_task_params(uint32_t enemy_seen, uint32_t lookout_min, uint32_t lookout_max,
                                  uint32_t aim_while_lookout, uint32_t cooldown_min,
                                  uint32_t cooldown_max) override;
    bool vs_set_cover_combat(bool on) override;
    // The human brain's cover search against the enemy's place (an enemy with none, or no enemy:
    // the threat it knows of).
    uint16_t vs_best_cover(const weak_ref& enemy) override;
    bool freegun_mode = false, animated_gunmode = false;
    uint32_t gun_mode_switch_time = 0;
    // A weapon change's animation event swapped the weapon in hand.
    void on_weapon_change_event(bool to_heavy);
    // Animation events by name, after the NPC's own handling.
    void on_anim_event(const str_shared& event) override;

    // ---- dispersion ------------------------------------------------------------------------------
    struct dispersion_params {
        float min = 1.0f, max = 1.0f;
        uint32_t increase_time = 0, decrease_time = 0;
    };
    dispersion_params dispersion, vs_dispersion;
    bool use_vs_dispersion = false;
    // The shooting dispersion (base_npc::shoot_dispersion_coef) widens from min to max over the
    // increase time while the enemy is out of sight, and tightens over the decrease time while it
    // is seen and the weapon fires. Allocates nothing.
    void update_dispersion(uint32_t dt);
    // One step of that rule for the coefficient coef over dt ms.
    static float dispersion_step(float coef, const dispersion_params& p, bool sees, bool firing, uint32_t dt);
    bool set_vs_dispersion(float min, float max, uint32_t increase_time, uint32_t decrease_time) override;
    bool vs_clear_dispersion() override {
        use_vs_dispersion = false;
        return true;
    }
    // Whether the brain sees its enemy (its condition), and whether the hands' weapon is firing.
    bool sees_enemy() const;
    bool weapon_in_fire_state() const;
    float crosshair_dispersion = 0.0f;
    bool crosshair_need = false;
    // The second per-frame step: dispersion (not for the player) and the weapon-type parameter.
    void update_late(uint32_t dt);
    void update_post(uint32_t time) override;
    // The "weapon_type" parameter for a weapon class: 1 ashot, 2 ubludok, 3 duplet, else 0.
    static uint32_t weapon_type_of(uint32_t class_id);

    // ---- corpse luminosity -----------------------------------------------------------------------
    uint32_t corpse_lum_min = 0, corpse_lum_max = 0;
    // With flag bit 5: the light at the body becomes its luminosity and the next update is
    // scheduled (at min + a draw below max - min; at min when the two are equal).
    void update_corpse_luminosity();
    uint32_t next_luminosity_delay(uint32_t draw) const;

    // ---- speech ----------------------------------------------------------------------------------
    str_shared override_voice, speech_groups_text, dialog_name;
    u_small_vector<str_shared, 3> speech_groups;
    void set_speech_groups(const str_shared& text);
    bool vs_set_speech_groups(const str_shared& list) override;
    bool vs_set_gasmask_voice(bool on) override;
    bool gasmask_voice = false;
    uint8_t primary_dialog = 0;
    struct danger_activity {
        str_shared name;
        uint32_t due = 0xFFFFFFFFu; // none
    } danger_activities[3];
    uint8_t prev_mental = 255, last_mental = 255;
    u_vector<uint8_t> activities_queue;
    // A speech activity by id from the level's table, whose record gives its name, its slot (the
    // record's priority, 0 to 2) and how long it lasts (its period). Not primary, or mode 0: into
    // its own slot, the manager asked without force. Primary: an NPC busy in a primary dialog
    // that names none queues it for mode 2, takes it for mode 1 and drops it for any other; taken,
    // it goes into slot 0 and the manager is asked with force. Nothing without the id in the table.
    enum class activity_start : uint8_t { none, started, started_primary, queued };
    activity_start start_activity(uint32_t id, bool primary, uint32_t mode);
    activity_start start_activity_in(speech::manager& m, speech::actor* who, uint32_t id, bool primary,
                                     uint32_t mode);
    // The next queued activity starts as primary (mode 1) and leaves the queue; list 5 hears 0.
    void next_queued_activity();
    // The level's speaker of this NPC (null without a level).
    speech::actor* speech_actor();
    // Gestures over the body through the brain onto the graph's "gesture" layer: the class's
    // reload motion (blend mode 2, after the reload's speech activity 15), its crouch motion (1),
    // and any motion (1 soft, else 2). Only while alive; false when nothing played.
    bool play_reload_gesture();
    bool play_crouch_gesture();
    bool play_human_gesture(const str_shared& motion, bool soft);
    static constexpr uint32_t reload_activity = 15;

    // ---- shots ---------------------------------------------------------------------------------
    // The graph's "shoot" event: with scripted fire on (flag bit 0) the hands' weapon fires once.
    bool on_shoot_event();
    // The shooting gesture a shot plays ("human:on_fire_trace", queued by every shot of a human
    // NPC): the class's pistol motion for the pistols, its shotgun motion for the shotguns, its rifle
    // motion otherwise; nothing without a weapon in hand or with the fire-trace flag clear, which
    // is set again either way.
    void on_fire_trace();
    static const str_shared& fire_trace_motion(const human_class_params& p, uint32_t weapon_class);
    void on_weapon_fired(const class weapon* w, int how) override;
    // Set by the console: the next fire trace is logged.
    bool log_fire_trace = false;
    bool inventory_dead = true;
    bool fire_trace = true;
    // A script's one shot sets the fire trace for the shot it fires.
    bool vs_set_shot_gesture(bool on) override {
        fire_trace = on;
        return true;
    }
    // The human brain's wounded state, under the owner lock ("ai_log_combat" tells it).
    bool vs_set_wounded(bool on) override;

    // ---- scripts ---------------------------------------------------------------------------------
    ai_script fire_script, grenade_script, action_script;
    uint16_t action_angle_param = 0xFFFF;
    delegate finish_reload_callback;
    // The brain takes the cover a script gives (set) or drops it (clear), under the owner lock.
    void set_vs_cover(const ucover_link& cover, bool set, const delegate& callback);
    // The fire order: the parameters to the brain, then (unless parameters only) the fire script
    // on or off. False when refused.
    using fire_order = vs_fire_params;
    bool vs_fire(const fire_order& o, bool fire_on, bool params_only) override;
    void scr_throw_grenade(const delegate& on_done, const delegate& on_fail, const weak_ref& target);
    bool vs_weapon_change(bool to_ranged, const delegate& callback) override;
    void vs_action(uint32_t action, float angle, const delegate& callback) override;
    // The fight from its place is the brain's.
    void vs_set_static_combat(const str_shared& idle, const str_shared& attack, const str_shared& reload,
                              bool without_enemy, bool allowed) override;
    void vs_set_static_anchor(const weak_ref& anchor, float radius, float enemy_dist) override;
    bool reload_with_callback(bool only_if_needed, const delegate& callback) override;
    // The reload's callback goes with the block's other calls, and so do those the fire, grenade
    // and action scripts' parts hold.
    void vs_withdraw_calls(const void* object, size_t size) override;
    void finish_reload();

    // ---- properties ------------------------------------------------------------------------------
    struct property {
        str_shared name;
        uint32_t value = 0;
    };
    u_vector<property> property_data;
    // The entry of the name, appended as 0 when absent; null only when the list cannot grow.
    virtual property* find_property(const str_shared& name);
    virtual bool set_property(const str_shared& name, uint32_t value);
    virtual bool remove_property(const str_shared& name);
    bool get_property(const str_shared& name, uint32_t& out);
    // Bit -1 stores the value; another bit (mod 32) is set by a non-zero value, else cleared. A
    // change tells list 8's subscribers (old, new).
    void modify_property(const char* name, int32_t bit, uint32_t value);

    // ---- subscriber lists (1..8) ------------------------------------------------------------------
    struct listener {
        virtual void on_human_event(human& h, uint32_t list, uint32_t a, uint32_t b) = 0;

      protected:
        ~listener() = default;
    };
    static constexpr uint32_t list_count = 8;
    u_vector<listener*> subscribers[list_count];
    // Added once; removing one that is absent does nothing.
    void subscribe(uint32_t list, listener* l);
    void unsubscribe(uint32_t list, listener* l);
    void broadcast(uint32_t list, uint32_t a, uint32_t b);

    // The console's orders ("npc_order", human_orders.cpp) for this NPC, taken at its post-update,
    // and the one-line report of its weapons, dispersion and scripts.
    void take_orders();
    void report_state();
    // "* [npc] <name>: activity N <outcome>, slots [...], queue N, request pending|none".
    void report_activities(uint32_t id, const char* outcome);
    // The end callback of a motion request an order started: tells the log the request completed.
    // It has no name among the saved callbacks, so a save keeps the request but not this report.
    void on_ordered_motion_done(uint32_t);
    // The console's action motion is over.
    void on_ordered_action_motion_over();
    str_shared ordered_motion;

    // ---- the hands controller's timed steps (delayed calls that survive saves) ----------------------
    // "human:on_fsm_step" at now + max(delay, 324) ms, an earlier one replaced; cancelled.
    void schedule_fsm_step(uint32_t delay);
    void cancel_fsm_step();
    // "human:on_fast_step" at now + 512 ms and the marker "human:on_item_deactivate" at now + 128
    // ms, each replacing its previous one.
    void schedule_fast_step();
    void schedule_item_deactivate();
    void on_fsm_step();
    void on_fast_step();
    void on_item_deactivate() {}

    // ---- death -----------------------------------------------------------------------------------
    // The value of a float animation parameter by name; 0 without it.
    float anim_param_value(const char* param) const;
    // From the pose: crouching is slow; inside a cover only the two outside stands move fast.
    bool is_moving_fast() const override;
    // A crouching NPC falls by "die_crouch" where its graph has it; otherwise the NPC's choice.
    void default_death_anim(str_shared& name, const hit_desc& h) override;
    // The NPC's death; once it took: the corpse's light, the hands' weapon put down with its rounds.
    void die_of(const hit_desc& h) override;
    // The dead body gives up its inventory, once: the best weapons fall.
    void on_fully_dead() override;

    // ---- the layer's configuration and state (human_records.cpp) ----
    bool load_human_config(archive_stream& ar);
    void save_human_config(archive_stream& ar);
    bool load_human_state(archive_stream& ar);
    void save_human_state(archive_stream& ar);
    void io_human_head(archive_stream& ar);
};

class human_npc_base : public human {
  public:
    static constexpr const char* class_name = "human_npc_base";
    using base_class = human;
};

class human_npc : public human_npc_base {
  public:
    static constexpr const char* class_name = "human_npc";
    using base_class = human_npc_base;

    // ---- the shot counter (human.cpp) ----
    // Three bits of shots fired, carried to the clients so that they fire as many: set keeps the
    // low three bits of its argument and answers the new counter; pending is how far a received
    // counter is ahead of the local one.
    uint32_t set_wpn_shots(uint32_t value) {
        shot_count = uint8_t(value & 7u);
        return shot_count;
    }
    uint32_t wpn_shots() const { return shot_count & 7u; }
    uint32_t wpn_shots_pending(uint32_t value) const { return (value - wpn_shots()) & 7u; }
    // A client's catch-up on a received counter: one to four shots behind, the weapon in hand
    // keeps firing and the counter counts up as they go off (1); else the weapon stops and the
    // counter takes the value (2).
    uint32_t receive_wpn_shots(uint32_t value);
    // Every shot of the weapon in hand counts (logged with "ai_log_combat 1").
    void on_weapon_fired(const class weapon* w, int how) override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
};

class npc_common : public base_npc {
  public:
    static constexpr const char* class_name = "npc_common";
    using base_class = base_npc;
};

// The level's AI map goes with it, and the path-finding kit after it; "ai_log_nav 1" says so.
void release_level_nav_map();
