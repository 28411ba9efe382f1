// The member parts of weapons: the shooter (the firing part that weapons, the claymore and the
// mounted gun own) and the gun part of the underbarrel noobe gun. Each is built idle; their
// behaviour arrives with the weapon subsystems.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"
#include "game/items/ammo_params.h"
#include "game/items/weapon_hud_desc.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
// The shooter owns its particles by reference: its members' clean-up needs the whole type.
#include "urender/particles/particle_effect.h"

class uobject;
class skeleton_instance;
class archive_stream;
class param_reader;
class render_light;
class weapon_hud_item;
struct color_anim;
struct uobject_params;

struct bullet_desc;
class game_mtl_library;

// A bell-shaped random number in [0, 1] that advances the caller's own state: two steps of the
// linear congruential generator give a pair in the ring 0.6064453125 < s <= 1 (others are drawn
// again), turned into a normal deviate of half a unit around one half and clamped.
float rand_bell(uint32_t& state);
// count draws in a row into out, the same as count calls of rand_bell.
void rand_bells(uint32_t& state, float* out, uint32_t count);

// What every bullet of a weapon copies: the thirteen "blt_" values (power, impulse, their falloffs,
// speed, head coefficient, the three fire distances, pierce, the tracer's two scales and its
// least distance), the material (0xFFFF none), whether it shoots through, and three bytes the
// bullet manager copies into each bullet.
struct weapon_bullet_params {
    static constexpr uint32_t value_count = 13;
    float values[value_count] = {};
    uint16_t material = 0xFFFF;
    uint8_t shoot_through = 0;
    uint8_t bytes[3] = {5, 0, 0};
};

// A first-person camera shake of a shot: the base name of its variants ("%s_%d", count of them)
// and three filters on the holder's body state, the weapon's aim and the shot's kind (255 any).
struct attack_camera_track {
    str_shared track;
    uint32_t count = 0;
    uint8_t body = 255, weapon = 255, shot = 255;
    bool matches(uint8_t b, uint8_t w, uint8_t s) const {
        return (body == 255 || body == b) && (weapon == 255 || weapon == w) && (shot == 255 || shot == s);
    }
};

// The particle effects of a shot: muzzle flame and smoke (first-person names fall back to the
// world ones when empty) and the effect at the last bullet's start.
struct shot_particles_params {
    str_shared flame_hud, flame, smoke_hud, smoke, shot;
    const str_shared& flame_name(bool hud) const { return hud && !flame_hud.empty() ? flame_hud : flame; }
    const str_shared& smoke_name(bool hud) const { return hud && !smoke_hud.empty() ? smoke_hud : smoke; }
};

// The muzzle flash: a short light of a type, cone, projection, colour (alpha multiplies it) and
// range, each jittered per flash, living "light_time" seconds or its colour animation's length.
struct shot_light_params {
    uint16_t type = 0;
    float cone = 0.0f;
    str_shared projection;
    vec4f color{0.0f, 0.0f, 0.0f, 0.0f};
    float range = 0.0f;
    float var_color = 0.0f;
    float var_range = 0.0f;
    float time = 0.0f;
    str_shared color_anim;
};

// The dispersion figures of a weapon's shooting parameters (radians): base and bounds, the NPC
// maximum of one-shot weapons, the moving, aimed and left-hand factors, the growth per bullet and
// the decay per second; the survival mode's factors of the base and the aimed factor; the spread
// of pellet starts, the fire interval (seconds, from "rpm") and the attack camera tracks.
struct shooting_params {
    float dispersion_base = 0.0f;
    float dispersion_base_surv = 1.0f;
    float dispersion_lh = 1.0f;
    float dispersion_aim = 1.0f;
    float dispersion_aim_surv = 1.0f;
    float dispersion_move_factor = 0.0f;
    float disp_rot_factor = 0.0f;
    float dispersion_min = 0.0f;
    float dispersion_max = 0.0f;
    float dispersion_max_npc = 0.0f;
    float dispersion_inc = 0.0f;
    float dispersion_dec = 0.0f;
    float bullet_start_disp = 0.0f;
    uint32_t min_ammo_show = 0;
    uint32_t num_shot_dispersed = 0;
    float fire_interval = 0.0f;
    weapon_bullet_params bullet;
    u_vector<attack_camera_track> attack_tracks;
};

// The shooter's parameter block in its owner's description: the weights of the four axes a shot
// deviates along ("axis_disp"), the shot particles, the muzzle light, the shooting parameters, the
// fire and shell bones, the shell effect and how near shells show, the under-barrel intervals and
// whether NPCs fire the weapon one shot at a time.
struct shooter_params {
    float left_axis = 0.0f, up_axis = 0.0f, right_axis = 0.0f, down_axis = 0.0f;
    shot_particles_params particles;
    shot_light_params light;
    shooting_params shooting;
    float min_radius = 0.0f, max_radius = 0.0f;
    str_shared fire_bone, shell_bone;
    vec3f light_point{0.0f, 0.0f, 0.0f};
    str_shared shell_particles;
    float shell_occlusion_distance = 0.0f;
    // (occlusion distance + 1.5 x the render level at load) squared.
    float shell_distance_sq = 0.0f;
    bool shell_drop = false;
    float noobtube_interval = 0.0f, noobgun_interval = 0.0f;
    bool one_shot_weapon = false;
};

// The most attack tracks a block holds: records are indexed by a byte.
constexpr uint32_t max_attack_tracks = 256;

// Reads or writes the block in file order by the archive's direction ("axis_disp" first). Names of
// materials go through the table; camera tracks read are precached through precache (may be null).
// "rpm" values are kept as seconds between shots. False once the archive failed.
bool io_shooter_params(archive_stream& ar, shooter_params& p, const game_mtl_library& materials,
                       void (*precache)(const char* name) = nullptr);
bool io_shooting_params(archive_stream& ar, shooting_params& p, const game_mtl_library& materials,
                        void (*precache)(const char* name) = nullptr);

// What a scope does to its holder's view while the weapon aims through it.
struct scope_params {
    float holder_range_modifier = 1.0f;
    float holder_fov_modifier = 1.0f;
    float scope_zoom_factor = 1.0f;
    str_shared scope_texture;
};

// The six left-hand cues of a weapon's first-person motion, in the order of the description's
// event names ("prepare_hud" first): what the weapon tells the item it holds beside itself.
enum class left_hand_cue : uint8_t {
    prepare_hud,
    prepare_hud_drop,
    hud_drop,
    hud_deactivate,
    special_on,
    special_off
};

// The rest of a weapon's description, after its item, shooter, first-person and text blocks: the
// attachment mounts (two bytes of flags and their twelve bones), the scope, the motions of the
// weapon states, the AI sound types, the delays of lowering for a friend and raising again, the
// idle variation, the left-hand events, the shell sound's delay and the trade view.
struct weapon_desc_params {
    enum motion : uint8_t {
        m_idle_aim,
        m_draw,
        m_holster,
        m_holster_lh,
        m_flame_in,
        m_flame_idle,
        m_flame_out,
        m_gasmask_clear,
        m_lh2_fp,
        m_fast,
        m_special,
        m_idle_friend,
        m_idle_friend_run,
        m_fast_drop,
        motion_count
    };
    static const char* const motion_keys[motion_count];
    static constexpr uint32_t attach_bone_count = 12, event_count = 6;
    // Byte 0: scope, silencer, barrel, barrel 2, butt, (unused), pivot, bayonet; byte 1: laser,
    // laser 2, magazine 1, magazine 2, kalimator, envg.
    uint8_t attachment[2] = {0, 0};
    // The first-person model's points, after the flags in the file; its flags are these.
    weapon_hud_desc hud;
    str_shared attach_bones[attach_bone_count];
    scope_params scope;
    str_shared anim_aim_in, anim_aim_out;
    uint32_t snd_ignore_ai_type = 0;
    uint32_t snd_fly_by_camera_type = 0;
    uint32_t deferred_action_interval = 0;
    uint32_t weapon_replace_interval = 0; // ms
    str_shared anim_idle, seq_idle;
    str_shared motions[motion_count];
    uint32_t delay_friend_on = 0, delay_friend_off = 0; // ms
    uint16_t item_priority = 0;
    str_shared anim_idle_long_prefix;
    float time_before_long_idle = 0.0f; // s
    str_shared events[event_count];
    bool can_lh_fire = false;
    uint32_t shell_snd_delay = 0; // ms
    matrix_43T trade_offset{};
    str_shared trade_camera_track;
    // The motion of a weapon state (the empty name: none); at rest the idle sequence.
    const str_shared& state_motion(uint8_t state) const;
};

// Reads or writes the block in file order by the archive's direction ("ad_scope" first). Camera
// tracks read are precached through precache (may be null): every idle variation's
// "weapons\<prefix><n>" and the trade view's. False once the archive failed.
bool io_weapon_desc(archive_stream& ar, weapon_desc_params& d, void (*precache)(const char* name) = nullptr,
                    uint32_t idle_variations = 0);
// The bit of an attachment kind in a 64-bit attachment mask; 0 for a kind outside 0 to 34.
uint64_t attachment_bit(uint16_t index);

// The record of the current fire mode: its flag bytes and the rounds it fires at once.
struct firing_record {
    uint8_t bytes[3] = {0, 0, 0};
    uint32_t count = 0;
};

// The firing part. Its configuration and state operations are its owner's: the class implements
// each once, and a caller holding the part reaches that one body with the whole object.
class shooter {
  public:
    // one_transform: the owner aims along a single transform (the claymore), answered for both.
    explicit shooter(uobject* owning_object = nullptr, bool one_transform = false)
        : owner(owning_object), single_transform(one_transform) {}
    virtual ~shooter();
    shooter(const shooter&) = delete;
    shooter& operator=(const shooter&) = delete;
    virtual bool is_firing() const { return firing != 0; }
    virtual void apply_class_params(const uobject_params* params);
    virtual void save_config(archive_stream& ar);
    virtual bool load_state(archive_stream& ar, uint16_t version);
    virtual void save_state(archive_stream& ar);
    // The first and second fire vectors (where and whither the shot goes): a weapon's own fire
    // frame, brought up to date when update is set; other owners keep their two in the part.
    virtual const vec3f* fire_vector(uint32_t which, bool update);
    // The firing record in use: a weapon's own answer (the ABZAC's loading record while it loads),
    // the part's record for other owners.
    const firing_record* current_record() const;
    // The record the weapon's first-person model keeps for its shots (its HUD item's description,
    // the HUD item made first while wanted); null without a HUD item or for other owners.
    const void* hud_record() const;
    // The owning object's velocity, written to out and answered.
    const vec3f& owner_velocity(vec3f& out) const;
    // The two fire transforms: a weapon brings its own up to date at most once a frame; other
    // owners (the mounted gun, the claymore) answer the two kept here.
    virtual const matrix& fire_transform(uint32_t which);
    // The fire and shell bones of the skeleton the shots leave from (each a bone, a locator or an
    // aux bone of the parameters' names; 0xFFFF for none), bound again for another skeleton.
    void bind_bones(const skeleton_instance* skeleton);
    uint16_t fire_bone_id = 0xFFFF, shell_bone_id = 0xFFFF;
    const skeleton_instance* bones_of = nullptr;
    uobject* owner;
    bool single_transform;
    matrix transforms[2] = {matrix::identity(), matrix::identity()};
    const firing_record* record = nullptr;
    vec3f vectors[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    // A counted resource and a render resource (the muzzle effect).
    ref_ptr<ref_counted> render_resource;
    ref_ptr<ref_counted> resource;
    uint32_t shots = 0;
    uint8_t firing = 0;

    // ---- shots ------------------------------------------------------------------------------------
    // One bullet from start along direction, deviated along the view's up and right axes (side is
    // the owner's right) by the axis weights times deviation; a direction that collapses keeps the
    // aim.
    void fire(const vec3f& start, const vec3f& direction, const vec3f& side, float deviation,
              const bullet_desc& bullet, const weapon_bullet_params& params, const weak_ref& initiator,
              const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first);
    // The view's up and right axes of an aim (side is the owner's right), normalised.
    static void aim_axes(const vec3f& direction, const vec3f& side, vec3f& up, vec3f& right);
    // The same shot with its axes and its four bell draws (up, down, right, left) taken already:
    // the pellets of one pull share the axes and draw their bells in one run.
    void fire_drawn(const vec3f& start, const vec3f& direction, const vec3f& up, const vec3f& right,
                    const float* bells, float deviation, const bullet_desc& bullet,
                    const weapon_bullet_params& params, const weak_ref& initiator, const weak_ref& weapon_ref,
                    bool aiming, int32_t tag, bool first);
    // The direction such a shot leaves along.
    vec3f aim_drawn(const vec3f& direction, const vec3f& up, const vec3f& right, const float* bells,
                    float deviation) const;
    // The dispersion grows by its increment (times the aimed factor while aiming) within its
    // bounds, the bullet goes to the level's bullet manager, and the first pellet tells the
    // shooting actor it fired.
    void launch_bullet(const vec3f& start, const vec3f& direction, const bullet_desc& bullet,
                       const weapon_bullet_params& params, const weak_ref& initiator,
                       const weak_ref& weapon_ref, bool aiming, int32_t tag, bool first);
    // The same for the count pellets of one cartridge, handed over together; first: the first of
    // them tells the actor.
    void launch_bullets(const vec3f* starts, const vec3f* directions, uint32_t count,
                        const bullet_desc& bullet, const weapon_bullet_params& params,
                        const weak_ref& initiator, const weak_ref& weapon_ref, bool aiming, int32_t tag,
                        bool first);
    // The shooting actor hears that it fired (NPCs only; nothing for other initiators).
    void notify_shot(const weak_ref& weapon_ref, const weak_ref& initiator);
    // Per frame: the muzzle flash fades, then the dispersion decays by its rate within its bounds.
    void update(uint32_t dt_ms);

    // ---- the muzzle flash ---------------------------------------------------------------------------
    // At most once a frame: a light of the block's type, cone and projection, its colour and range
    // jittered, living the colour animation's length less 34 ms or "light_time" (at least 1 ms).
    // A lifetime or range that rounds to nothing puts it out at once.
    void start_shot_light();
    // The flash slides from half a unit before the muzzle to half a unit behind while it fades.
    void update_shot_light(uint32_t dt_ms);
    void stop_shot_light();
    // Out, and the light given back.
    void shot_light_off();
    float shot_light_lifetime() const;
    // The same before the light is made (its colour animation looked up by name).
    float shot_light_lifetime_for(const shot_light_params& lp) const;
    // The light, held through its count (the light record stays out of this header).
    render_light* light = nullptr;
    ref_ptr<ref_counted> light_hold;
    const color_anim* light_anim = nullptr;
    vec4f light_color{0.0f, 0.0f, 0.0f, 0.0f};
    float light_range = 0.0f;
    float light_time_left = -1.0f;
    uint32_t light_frame = 0xFFFFFFFFu;

    // ---- the muzzle flame ---------------------------------------------------------------------------
    // The flame at the muzzle, when a 5 m sphere round the fire point is in view: on the
    // first-person model (its "_hud" name) when the owner has one, else one instance of the
    // shooter's own, restarted at every shot (a continuous one that lives runs on).
    void start_particles();
    // The first-person model's effect first, then the shooter's own follows the fire point.
    void update_particles();
    void stop_particles();
    // The owner's first-person model that plays the flame, or null (seen from outside).
    virtual weapon_hud_item* first_person_counterpart() const;
    ref_ptr<particle_effect> particles;
    // A weapon whose loaded rounds burn and smoke otherwise (the golden ones) names its own
    // flame and smoke here, for the first-person model and the world alike; empty: the block's.
    str_shared flame_override, smoke_override;
    // Then the owner's mounted items' names, then the block's (Weapon items answer by kind:
    // 1 flame, 2 first-person flame, 3 smoke, 4 first-person smoke).
    const str_shared& flame_in_use(bool hud) const;
    const str_shared& smoke_in_use(bool hud) const;
    // The muzzle light the owner's mounted items leave of the block's.
    const shot_light_params& light_in_use() const;
    matrix particle_transform = matrix::identity();

    // ---- one-off effects ------------------------------------------------------------------------
    // Smoke at the muzzle (the first-person name when hud), the shot effect at the last bullet's
    // start along its direction, a shell at the point given; each through the level's particles.
    void start_smoke(bool hud);
    void start_shot_particles();
    void eject_shell(const vec3f& at);
    void spawn_effect(const str_shared& name, const matrix& rotation, const vec3f& position,
                      const vec3f& velocity);
    // The dispersion bounds in use: min, and max or the NPC maximum under the one-shot rule.
    float dispersion_min() const { return params ? params->shooting.dispersion_min : 0.0f; }
    float dispersion_max(bool for_growth) const;
    // The one-shot rule: the class says so and the weapon's holder is not the player.
    virtual bool one_shot_rule() const;
    // The weapon's "blt_" values, scaled for an NPC holder by its hit coefficients.
    weapon_bullet_params bullet_params() const;
    const shooter_params* params = nullptr;
    uint32_t random = 1;
    float dispersion = 0.0f;
    vec3f last_direction{0.0f, 0.0f, 0.0f};
    vec3f last_start{0.0f, 0.0f, 0.0f};
    uint32_t notified_shots = 0;
};

// Where the underbarrel parts take their rounds from and give them back: the holder's boxes,
// by ammunition key.
class noobe_ammo_store {
  public:
    virtual ~noobe_ammo_store() = default;
    // A store that is busy (the inventory in a transfer) hands nothing out.
    virtual bool busy() const { return false; }
    virtual uint32_t rounds_of(uint32_t ammo_key) const = 0;
    // Takes up to n rounds of the key and answers how many it took.
    virtual uint32_t take_rounds(uint32_t ammo_key, uint32_t n) = 0;
    virtual void return_rounds(uint32_t ammo_key, uint32_t n) = 0;
    // Hands out what a launched round flies as; a store whose loaded rounds left it at the reload
    // only needs the stock to make it from.
    virtual bool give_projectile(uint32_t ammo_key) { return take_rounds(ammo_key, 1) == 1; }
};

// The grenade tube's record: the launch's speed and fuse, whether an empty type gives way to the
// next, the ammunition types in order, the launched round's ballistics and the delay a collision
// adds before it blows.
struct noobe_launcher_params {
    float throw_speed = 0.0f;
    uint32_t explosion_delay = 0;
    bool auto_switch_ammo = false;
    u_vector<uint32_t> ammo_ids;
    ammo_params ammo;
    uint32_t collision_exp_delay = 0;
    // The round's ballistics carry the first type's key, none while there is no type.
    noobe_launcher_params() { ammo.ammo_key = 0xFFFFFFFFu; }
    // Records before this version name their ammunition; from it on they give its key.
    static constexpr uint16_t ammo_key_version = 27;
    static void load(noobe_launcher_params& s, param_reader& r, uint16_t version);
    static void save(const noobe_launcher_params& s, archive_stream& w);
    // The key of type i; a type past the list takes the first, an empty list none.
    uint32_t ammo_key_of(uint32_t type) const {
        if (ammo_ids.empty()) return 0xFFFFFFFFu;
        return type < ammo_ids.size() ? ammo_ids[type] : ammo_ids[0];
    }
};

// The underbarrel shotgun's record: its shells' key and their ballistics (pellets included).
struct noobe_gun_params {
    uint32_t ammo_id = 0xFFFFFFFFu;
    ammo_params ammo;
    // The shells' ballistics carry their key, none until a record names it.
    noobe_gun_params() { ammo.ammo_key = ammo_id; }
    static constexpr uint16_t ammo_key_version = 27;
    static void load(noobe_gun_params& s, param_reader& r, uint16_t version);
    static void save(const noobe_gun_params& s, archive_stream& w);
};

// How many rounds a reload asks for: -1 fills up to the capacity, anything else asks for itself;
// a full magazine asks for none.
inline uint32_t noobe_reload_request(int64_t count, uint32_t rounds, uint32_t capacity) {
    if (rounds >= capacity) return 0;
    if (count < 0) return capacity - rounds;
    const int64_t room = int64_t(capacity) - int64_t(rounds);
    return uint32_t(count < room ? count : room);
}

class noobe_gun_part {
  public:
    virtual ~noobe_gun_part() = default;
    virtual uint32_t gun_state() const { return state; }
    uint32_t state = 0;
    // Rounds in the tube ("noobe_ammo_loaded").
    uint32_t rounds_loaded = 0;
    const noobe_gun_params* params = nullptr;
    uint32_t ammo_key() const { return params ? params->ammo_id : 0xFFFFFFFFu; }
    // Loads up to count rounds (-1: fill; one at a time in the underbarrel mode) from the store;
    // without the first-person model the tube fills from nothing. Answers the rounds loaded.
    uint32_t reload(noobe_ammo_store* store, int64_t count, uint32_t capacity, bool one_round, bool free_fill,
                    bool test_only);
    // One shell leaves the tube; false when it was empty.
    bool fire_round();
    // The shells are thrown away, not returned.
    void unload() { rounds_loaded = 0; }
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar) const;
};

// The launcher part of the dynamite launcher, which stands ahead of its weapon part; the
// underbarrel grenade launcher keeps one as a member.
class noobe_launcher {
  public:
    virtual ~noobe_launcher() = default;
    virtual uint32_t launcher_state() const { return state; }
    // The slot the index byte picks from the slot table; an index past the table picks none (0).
    uint32_t current_slot() const { return slot_index < slot_count ? slots[slot_index] : 0u; }
    static constexpr uint8_t slot_count = 4;
    uint32_t state = 0;
    uint8_t slot_index = 0;
    uint32_t slots[slot_count] = {0, 0, 0, 0};

    // Rounds in the tube ("noobe_ammo_loaded"), a shot whose round has not left yet, and the
    // ammunition type in use.
    uint32_t rounds_loaded = 0;
    bool fired_dynamite = false;
    uint8_t ammo_type = 0;
    const noobe_launcher_params* launcher_params = nullptr;
    uint32_t ammo_key() const {
        return launcher_params ? launcher_params->ammo_key_of(ammo_type) : 0xFFFFFFFFu;
    }
    // The tube's shot: one round fewer and a round waiting to leave.
    void fire_round();
    // The waiting round leaves once: it clears the shot and takes one projectile of the type from
    // the store; false without a shot or without a projectile.
    bool take_launch(noobe_ammo_store* store);
    // Loads as the gun part does.
    uint32_t reload(noobe_ammo_store* store, int64_t count, uint32_t capacity, bool one_round, bool free_fill,
                    bool test_only);
    // The next type the store holds rounds of, after the current one and round again; the
    // loaded rounds go back to the old type's box. False when the type stays.
    bool switch_ammo_type(noobe_ammo_store* store);
    // The type that switch would take: the next after the current one, round again, of another
    // key the store holds rounds of; the current type when there is none.
    uint8_t next_ammo_type(const noobe_ammo_store* store) const;
    // The weapon empties its round count and reloads on a type change.
    virtual void on_ammo_type_changed(uint8_t type) { (void)type; }
    // The rounds go back to the current type's box.
    void unload(noobe_ammo_store* store);
    // Room in the tube; with the check an empty tube gives none.
    uint32_t room_left(uint32_t capacity, bool check) const {
        if (check && rounds_loaded == 0) return 0;
        return rounds_loaded < capacity ? capacity - rounds_loaded : 0u;
    }
    void load_config(archive_stream& ar);
    void save_config(archive_stream& ar) const;
    // A saved type past the record's list falls back to the first.
    bool load_state(archive_stream& ar);
    void save_state(archive_stream& ar) const;
};
