// The level's bullet manager: every projectile that flies as a point is handed to it with fire; it
// flies each bullet a step per frame as a task of the engine's pool, asks the collision world what
// the step passes through, turns every surface crossed into a hit record, and on the next frame
// turns the records into hit descriptions and impact effects (process_hits). Its settings come from
// the "bullet_manager" typed data.
//
// Threads: fire, clear and the list swaps take the manager's lock and may come from any thread;
// flight tasks run on pool threads, each touching only its own bullet, the read-only settings and
// the frame's view, and append to the lists under the lock. process_hits and dispatch_flights run
// on the game update thread in that order, so hits found in frame N are processed in frame N + 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/containers/str_small.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_ref.h"
// A bullet holds its tracer model by reference: whoever destroys one needs the whole class.
#include "urender/models/render_model.h"

struct bullet_desc;
struct weapon_bullet_params;
class archive_stream;
class taskpool;
class uobject;
struct hit_desc;

// The settings of "bullet_manager".
struct bullet_settings {
    float gravity_const = 0.0f;
    float cancel_on_death = 0.0f;
    float tracer_radius = 0.0f;
    float min_offset = 0.0f;
    float collision_energy_min = 0.0f;
    float collision_energy_max = 0.0f;
    uint16_t death_wallmark_material = 0xFFFF;
    str_small whine_text;
    u_vector<sound_ref> whine_sounds;

    // Reads the keys in their order; false (what was read before the fault stays) on a damaged or
    // mismatched archive.
    bool read(archive_stream& ar);
};

// One flying bullet; copies take references.
// The plain values of a bullet: copied as bytes, no counts in them.
struct bullet_values {
    enum : uint8_t { flag_tracer = 0x1, flag_explosive = 0x4, flag_hit_made = 0x80 };
    // The bullet_params value times the ammunition's multiplier, in this order.
    enum value : uint32_t {
        v_power,
        v_impulse,
        v_power_falloff,
        v_impulse_falloff,
        v_speed,
        v_head_coef,
        v_fire_distance_min,
        v_fire_distance_max,
        v_fire_distance,
        v_pierce,
        v_tracer_scale_xy,
        v_tracer_scale_z,
        v_tracer_min_dist,
        value_count
    };
    float values[value_count] = {};
    uint16_t material = 0xFFFF;
    uint8_t shoot_through = 0;
    uint32_t trail_time = 0;
    vec2f trail_beg_scale{0, 0}, trail_end_scale{0, 0};
    float wm_size = 0.0f;
    float monster_coef = 0.0f;
    uint8_t flags = 0;
    bool silent = false;
    float blast[6] = {}; // radius min, max, hit min, max, up throw, impulse factor
    uint8_t blast_hit_type = 0, blast_raycast_type = 0;
    uint8_t hit_type = 5, shot_flags = 0, shot_variant = 0;
    // The level player's shot, placed in its weapon's frame until its first step.
    bool rebase_to_weapon = false;
    matrix_43T tracer_xform{};
    vec3f position{0, 0, 0};
    vec3f direction{0, 0, 1};
    // Where the shot left in the world: the start when the weapon is gone by the first step.
    vec3f world_start{0, 0, 0}, world_direction{0, 0, 1};
    float time_carry = 0.0f;
    float travelled = 0.0f;
    vec3f origin{0, 0, 0};
    int32_t tag = 0;
    bool not_player = false;

    float& power() { return values[v_power]; }
    float& impulse() { return values[v_impulse]; }
    float& speed() { return values[v_speed]; }
    float power() const { return values[v_power]; }
    float speed() const { return values[v_speed]; }
    float fire_distance() const { return values[v_fire_distance]; }
    float tracer_min_dist() const { return values[v_tracer_min_dist]; }
};
static_assert(std::is_trivially_copyable_v<bullet_values>, "a bullet's values copy as bytes");

// A bullet: its values and the counted references it keeps while it flies.
struct bullet : bullet_values {
    ref_ptr<render_model> tracer;
    str_shared bullet_particles, impact_particles;
    ref_ptr<render_model> trail_mesh;
    weak_ref initiator;
    weak_ref weapon;

    bullet() = default;
    // A copy whose references hold counts the caller already took with share_counts: the pellets
    // of one shot take theirs in one step each instead of one per pellet.
    struct adopt_counts {};
    bullet(const bullet& o, adopt_counts)
        : bullet_values(o), tracer(ref_ptr<render_model>::adopt(o.tracer.get())),
          bullet_particles(str_shared::adopt(o.bullet_particles.entry())),
          impact_particles(str_shared::adopt(o.impact_particles.entry())),
          trail_mesh(ref_ptr<render_model>::adopt(o.trail_mesh.get())),
          initiator(weak_ref::adopt(o.initiator.cell())), weapon(weak_ref::adopt(o.weapon.cell())) {}
    void share_counts(uint32_t n) const {
        tracer.share(n);
        bullet_particles.share(n);
        impact_particles.share(n);
        trail_mesh.share(n);
        initiator.share(n);
        weapon.share(n);
    }
};

// A waiting bullet as its shooter handed it over: the world start and direction, the thirteen
// values, material, shoot-through flag and the three bytes (hit type, shot flags, shot variant),
// who fired it with which weapon, the caller's tag and whether someone else than the player fired.
struct fired_bullet {
    vec3f start{0.0f, 0.0f, 0.0f};
    vec3f direction{0.0f, 0.0f, 1.0f};
    float values[13] = {};
    uint16_t material = 0xFFFF;
    uint8_t shoot_through = 0;
    uint8_t bytes[3] = {0, 0, 0};
    weak_ref initiator;
    weak_ref weapon;
    int32_t tag = 0;
    bool not_player = false;
};

// A point of a hit as the records carry it.
struct hit_point {
    vec3f position{0, 0, 0};
    vec3f normal{0, 0, 0};
    float distance = 0.0f;
    bool valid = false;
};

// One surface a flight step met, as the query reports it.
struct flight_hit {
    float distance = 0.0f;
    vec3f normal{0, 0, 0};
    weak_ref object;            // the owner of the form hit; empty for the level's geometry
    const void* form = nullptr; // the form hit: faces of one form belong to one body
    int32_t element = -1;       // bone, or face index
    int16_t part = -1;          // engine material of static forms, the bone's part of shells
    uint16_t physics_material = 0xFFFF;
};

// A record made by a flight step: a hit (kind 0) or a pass near the view (kind 1).
struct bullet_hit {
    bullet shot; // as it was when the surface was reached
    int32_t kind = 0;
    bool is_object = false;
    float impact_power = 0.0f, impact_impulse = 0.0f;
    weak_ref hit_object;
    uint32_t element = 0;
    uint16_t physics_material = 0xFFFF;
    uint16_t material = 0xFFFF;
    hit_point entry, exit;
};

// What one impact computation gives: the delivered power and impulse, and whether the bullet leaves
// the surface within the step.
struct impact_result {
    float power = 0.0f, impulse = 0.0f;
    bool exit = false;
};

// The surface answers a hit reads of the material pair (projectile, surface).
struct impact_surface {
    float shoot_factor = 0.0f;
    float shoot_dist = 0.0f;
};

// The power and impulse at a hit e metres into the step, and what of the bullet goes on (its power,
// impulse and position change). `critical` is a head hit; `thickness` the distance to the exit.
impact_result bullet_impact(bullet& b, float entry_distance, float thickness, bool critical,
                            const impact_surface& surface);

// The collision queries a flight asks; the level's world by default, a fixture's in tests.
class bullet_ray_source {
  public:
    // Every surface along the ray (entries and, unless entry_only, exits) that the filter lets by,
    // appended to out in any order.
    virtual void query(const vec3f& origin, const vec3f& direction, float length, bool entry_only,
                       const weak_ref& initiator, u_vector<flight_hit>& out) = 0;
    // The game material of a hit's surface, and whether it counts as an object; 0xFFFF when none.
    virtual uint16_t surface_material(const flight_hit& hit, bool& is_object);

  protected:
    ~bullet_ray_source() = default;
};
bullet_ray_source& default_bullet_rays();

// What a frame's flights read: the frame step and the view.
struct bullet_frame {
    float dt = 0.0f;
    vec3f view_position{0, 0, 0};
    vec3f view_direction{0, 0, 1};
    int32_t now_ms = 0;
};

class bullet_manager {
  public:
    bullet_manager();
    ~bullet_manager();
    bullet_manager(const bullet_manager&) = delete;
    bullet_manager& operator=(const bullet_manager&) = delete;

    // Builds a bullet and keeps it for the next dispatch. tag nonzero: a silent shot (no AI
    // stimulus at its impacts and fly-bys). not_player: someone else than the level's player shot.
    void fire(const vec3f& start, const vec3f& direction, const weapon_bullet_params& params,
              const bullet_desc& desc, const weak_ref& initiator, const weak_ref& weapon, int32_t tag,
              bool not_player);
    // The same for count bullets of one shot that differ only in their starts and directions (the
    // pellets of a cartridge), under one lock and with one count per reference for all of them.
    void fire(const vec3f* starts, const vec3f* directions, uint32_t count,
              const weapon_bullet_params& params, const bullet_desc& desc, const weak_ref& initiator,
              const weak_ref& weapon, int32_t tag, bool not_player);
    // Bullets waiting for their next step.
    uint32_t fired_count();
    // A waiting bullet as it was fired (i below fired_count), taken under the lock.
    fired_bullet fired(uint32_t i);
    // Drops every bullet in flight and the records not yet processed.
    void clear();
    // Reads "bullet_manager"; false (the defaults stay) when the content has none or it is damaged.
    bool load_settings();
    bool load_settings(archive_stream& ar);
    bool settings_loaded() const { return settings_loaded_; }
    const bullet_settings& settings() const { return settings_; }
    bullet_settings& settings() { return settings_; }
    uint32_t clears() const { return clears_; }

    // The frame's flights: the waiting bullets move to the working list and each flies as a task of
    // the pool. The engine's pool and view by default.
    void dispatch_flights();
    void dispatch_flights(taskpool& pool, const bullet_frame& frame, bullet_ray_source& rays);
    // Waits, helping the pool, until the last dispatch's flights are done.
    void wait_flights(taskpool& pool);
    // The last flights' records: hits become hit descriptions and impact effects.
    void process_hits();
    // The records waiting for process_hits; taken whole (the list is left empty).
    u_vector<bullet_hit> take_hits();
    uint32_t pending_hits();
    // Tracers: the render copy of the waiting bullets, and the visuals handed to the renderer. The
    // sink takes each tracer's model and transform (columns the scaled axes, the fourth the
    // position) under the manager's lock: it only keeps them. The tracers that pass the tests.
    using tracer_sink = void (*)(void* context, render_model* model, const matrix_43T& transform);
    void copy_for_render();
    uint32_t draw_tracers(const bullet_frame& frame, tracer_sink sink = nullptr, void* context = nullptr);

    // One bullet's flight for dt seconds; the records it makes go to hits. True when it flies on;
    // missed tells that it ended at its range having hit nothing in its last step.
    bool fly(bullet& b, const bullet_frame& frame, bullet_ray_source& rays, u_vector<bullet_hit>& hits,
             bool& missed);

    // The impact effects' generator: the particles and wall marks of hits are picked from it.
    uint32_t effects_random = 1;
    // What processing did, for the diagnostics and tests.
    uint32_t delivered_hits = 0, world_hits = 0, fly_bys = 0, friend_hits = 0;
    uint32_t effect_marks = 0, effect_sounds = 0, effect_particles = 0;
    // Marks the blood of hit creatures left on what stood behind them.
    uint32_t blood_marks = 0;
    // Trails the flights handed to the level (any pool thread adds).
    std::atomic<uint32_t> trails{0};

    // Blood thrown behind a hit creature: up to three marks of the (ammunition, death mark
    // material) pair where short rays scattered about the flight meet geometry, the creature
    // itself left out. Nothing for a pair without marks (no random value drawn).
    uint32_t splash_wall_blood(const bullet_hit& r);

  private:
    void object_hit(const bullet_hit& r);
    void apply_effects(const bullet_hit& r, const hit_point& entry, const hit_point& exit, uobject* object,
                       bool on_bone, bool marks);
    struct flight_task;
    static void flight_entry(void* task);
    bool step(bullet& b, float dt, float step_length, const bullet_frame& frame, bullet_ray_source& rays,
              u_vector<bullet_hit>& hits, bool& missed);
    bool near_view(const bullet& b, const bullet_frame& frame) const;
    // The level's trail of a bullet's first hit after a long flight (`flown` metres to `at`).
    void flight_trail(const bullet& b, const vec3f& at, float flown);

    spin_lock lock_;
    u_vector<bullet> live_;
    u_vector<bullet> working_;
    u_vector<bullet> render_copy_;
    u_vector<bullet_hit> hits_;
    u_vector<flight_task> tasks_;
    std::atomic<int32_t> in_flight_{0};
    // What the dispatched flights read; written before their tasks are pushed.
    bullet_frame frame_;
    bullet_ray_source* rays_ = nullptr;
    bullet_settings settings_;
    bool settings_loaded_ = false;
    uint32_t clears_ = 0;
};

struct bullet_mtl_desc;
struct mtl_effect;
class sound_placement;
struct matrix;

// The desc of the material pair (projectile, surface): the bullet set named as the projectile's
// material, else the library's first set; null without sets or for an unknown surface.
const bullet_mtl_desc* bullet_material_pair(uint16_t projectile, uint16_t surface);
// The class a bullet's hit names as its source: the default without a weapon, the shot's special
// class by its flags, else the weapon's.
uint32_t bullet_source_class(const weak_ref& weapon, uint8_t shot_flags);
// A bullet hit's description at the position given (in the frame of what was hit).
void bullet_hit_desc(hit_desc& h, const bullet_hit& r, const vec3f& position, uint16_t bone, bool close);
// The effect's sound at the position with the AI stimulus attached; nothing below volume 0.001 or
// for an effect without sound. True when a sound was asked for.
bool play_world_sound(const mtl_effect& effect, const vec3f& at, float volume, sound_placement* stimulus);
// One of the effect's particles, picked by the generator, started by the level at the pose.
bool impact_spawn_particles(const mtl_effect& effect, const matrix& pose, const weak_ref& object,
                            uint16_t bone, uint32_t value, uint32_t& random);

// A unit direction scattered about d within the angle, from three draws of the generator.
vec3f random_cone_direction(const vec3f& d, float angle, uint32_t& random);

// g_log_hits: every delivered hit as a line of "hit_events.txt" in the user folder (off by default).
bool hit_log_enabled();
void hit_log_write(const uobject* target, const hit_desc& hit);
