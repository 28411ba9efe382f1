/*
 * Keeps bullets in flight, moves them forward in pooled tasks and turns what they strike into hit
 * records. Fired bullets gather in live_; a dispatch swaps that list into working_, cuts it into
 * runs, and each task takes its bullets through fly and step, which cast rays and ask
 * bullet_impact how much power is left. Survivors go back to live_ and records to hits_, where
 * take_hits collects them. lock_ guards live_, hits_ and render_copy_, while working_, tasks_,
 * frame_ and rays_ must stay unchanged until in_flight_ reaches zero. Tracers are drawn from the
 * snapshot made by copy_for_render, not from the moving bullets.
 */
#include "game/weapons/bullets/bullet_manager.h"

#include <cmath>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/weapon_classes.h"
#include "game/weapons/weapon_parts.h"
#include "physics/world/physics_services.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"

namespace {

// A shot's step rule: gap 1, 4, 13, 40 ... the first above count / 9, then a third each pass.
template <class T, class Key> void flight_shell_sort(T* items, uint32_t count, Key key) {
    // For 100 items the limit is 11, so the gap grows 1, 4, 13 and the passes run with 13, 4 and
    // 1. Under nine items only gap 1 runs, a plain insertion sort that keeps equal keys in their
    // order.
    uint32_t gap = 1;
    while (gap <= count / 9)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < count; ++i) {
            T v = static_cast<T&&>(items[i]);
            // The key is read once from the lifted item, because its old slot may be overwritten
            // as soon as the shifting begins.
            const auto k = key(v);
            uint32_t j = i;
            for (; j >= gap && key(items[j - gap]) > k; j -= gap)
                items[j] = static_cast<T&&>(items[j - gap]);
            items[j] = static_cast<T&&>(v);
        }
}

// The translation sits in row 3 of the world matrix.
vec3f flight_position_of(const uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

float flight_clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// A zero vector comes back unchanged, which avoids dividing by its length.
vec3f flight_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// Whether the initiator is the level's player: both set and the same.
bool flight_by_level_player(const bullet& b) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    const uobject* from = b.initiator.get<uobject>();
    return player && from == player;
}

// Whether the initiator is not the level's player; two empty references count as equal.
bool flight_not_by_level_player(const bullet& b) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    return b.initiator.get<uobject>() != player;
}

// Ray source for the physics world. It has no fields: each query keeps its state on its own stack,
// so flight tasks can share one instance.
struct flight_world_rays final : bullet_ray_source {
    struct sink_state {
        u_vector<flight_hit>* out;
    };
    static void take(void* context, const ray_hit& h) {
        sink_state& s = *static_cast<sink_state*>(context);
        flight_hit f;
        f.distance = h.distance;
        f.normal = h.normal;
        // A hit without a form leaves the object empty, and surface_material then takes the
        // material from the part number.
        if (h.form) f.object = h.form->owner;
        f.form = h.form;
        f.element = h.index;
        f.part = h.part;
        s.out->push_back(static_cast<flight_hit&&>(f));
    }
    struct filter_state {
        ref_ptr<ref_counted> initiator;
    };
    static bool accepts(void* user, const collision_ray&, ray_entity* e) {
        // An entity is refused when it is the shooter or when its root is the shooter, so a bullet
        // does not strike the one who fired it or what is attached to them.
        if (!e) return true;
        // Entities are uobjects: their identity is the object itself.
        uobject* o = static_cast<uobject*>(const_cast<ref_counted*>(e->ray_identity()));
        // NPCs with bit 0x80 set in their flags let bullets pass, whoever fired.
        if (const base_npc* npc = uobject_cast<base_npc>(o))
            if (npc->base_npc_flags & 0x80) return false;
        const ref_counted* x = static_cast<filter_state*>(user)->initiator.get();
        if (!x) return true;
        ray_entity* root = e->ray_root();
        return e->ray_identity() != x && !(root && root->ray_identity() == x);
    }
    void query(const vec3f& origin, const vec3f& direction, float length, bool entry_only,
               const weak_ref& initiator, u_vector<flight_hit>& out) override {
        collision_ray ray;
        ray.origin = origin;
        ray.dir = direction;
        ray.range = length;
        ray.mask = ray_mask_proxy_forms | ray_mask_static_forms;
        // With entry_only the ray is single sided, so the far faces that would serve as exits are
        // not asked for.
        ray.mode = ray_world_normals | (entry_only ? ray_single_sided : 0u);
        sink_state s{&out};
        // The lock holds a strong reference to the initiator for the length of the query, so the
        // pointer compared in accepts stays valid. With no initiator left, the shooter test
        // accepts everything.
        filter_state f{initiator.lock<ref_counted>()};
        ray_query_each(ray, ray_hit_sink{&s, &flight_world_rays::take},
                       ray_filter{&f, &flight_world_rays::accepts});
    }
};

flight_world_rays g_world_rays;

struct flight_entry_pair {
    flight_hit entry, exit;
    bool has_exit;
};

uint16_t flight_engine_to_game_material(int16_t part) {
    const physics_services* services = g_physics_world ? g_physics_world->form_services() : nullptr;
    const engine_material_source* m = services ? services->engine_material_lookup() : nullptr;
    // 0xFFFF stands for no material: it is the answer for a negative part and when the physics
    // world, its services or the lookup is absent.
    return m && part >= 0 ? m->game_material_of(uint16_t(part)) : uint16_t(0xFFFF);
}

} // namespace

bullet_ray_source& default_bullet_rays() {
    return g_world_rays;
}

// Looks from the most specific source to the least: the material mapped to the struck bone, then
// the default material for a bone without one. Hits with no object, no skeleton or a negative
// element use the engine material of the part.
uint16_t bullet_ray_source::surface_material(const flight_hit& hit, bool& is_object) {
    is_object = false;
    uobject* o = hit.object.get<uobject>();
    if (!o) return flight_engine_to_game_material(hit.part);
    is_object = true;
    const skeleton_instance* k = o->get_kinematics();
    if (!k || hit.element < 0) return flight_engine_to_game_material(hit.part);
    const uint16_t m = k->map_id(uint16_t(hit.element));
    if (m != 0xFFFF) return m;
    const skeleton* s = k->get_skeleton();
    const skeleton::bone* b = s ? s->bone_at(uint16_t(hit.element)) : nullptr;
    const str_shared model = o->get_model_name();
    log_printf("!A bone %s of %s doesn't have GAME material assigned", b ? b->name.c_str() : "",
               model.is_null() ? "" : model.c_str());
    return g_game_mtl_library.find(str_shared(game_mtl_library::default_material_name));
}

// ---- settings ---------------------------------------------------------------------------------

bool bullet_settings::read(archive_stream& ar) {
    // Each read is chained with ok, so the first failure skips the rest. The fields may then be
    // half filled, which is why a caller should read into a temporary and not into settings in
    // use.
    bool ok = ar.read_fp32(0, "gravity_const", gravity_const);
    ok = ok && ar.read_fp32(0, "cancel_on_death", cancel_on_death);
    ok = ok && ar.read_fp32(0, "tracer_radius", tracer_radius);
    ok = ok && ar.read_fp32(0, "min_offset", min_offset);
    ok = ok && ar.read_fp32(0, "collision_energy_min", collision_energy_min);
    ok = ok && ar.read_fp32(0, "collision_energy_max", collision_energy_max);
    str_shared death;
    ok = ok && ar.read_stringz(0, "death_wallmark_material", death);
    if (ok) death_wallmark_material = g_game_mtl_library.find(death);
    ok = ok && ar.read_stringz(0, "whine_sounds", whine_text);
    // A key mismatch counts as failure even when every value was read, since the values could then
    // belong to other fields.
    if (!ok || ar.failed() || ar.key_mismatches() != 0) return false;
    // One reference a comma-separated field; an empty field names the empty sound.
    whine_sounds.clear();
    const char* t = whine_text.c_str();
    for (;;) {
        const char* end = std::strchr(t, ',');
        const size_t n = end ? size_t(end - t) : std::strlen(t);
        char name[256];
        // Names longer than 255 characters are cut to leave room for the terminator.
        const size_t k = n < sizeof(name) - 1 ? n : sizeof(name) - 1;
        std::memcpy(name, t, k);
        name[k] = 0;
        sound_ref r;
        const str_shared s(name);
        // Without a sound manager an unfilled reference is still added, so the list has one entry
        // per field. For example \"a,,b\" gives three.
        if (g_sound) g_sound->find_sound(&r, &s);
        whine_sounds.push_back(r);
        if (!end) break;
        t = end + 1;
    }
    return true;
}

// ---- the manager ------------------------------------------------------------------------------

// A run of consecutive bullets flown by one pool task: a task a bullet spent more on the pool and
// the lock than on the flight.
struct bullet_manager::flight_task {
    bullet_manager* owner;
    // The run covers working_ indices from first up to, but not including, first + count.
    uint32_t first, count;
};

bullet_manager::bullet_manager() {
    live_.reserve(100);
}

bullet_manager::~bullet_manager() {
    // No flight may run into the lists once they are gone.
    if (in_flight_.load(std::memory_order_acquire) != 0) wait_flights(g_engine.tasks);
}

bool bullet_manager::load_settings() {
    ref_ptr<archive_stream> a = typed_data_open("bullet_manager");
    // When the data cannot be opened, settings_ keeps its present values and only the loaded mark
    // is dropped.
    if (!a) {
        settings_loaded_ = false;
        return false;
    }
    return load_settings(*a);
}

bool bullet_manager::load_settings(archive_stream& ar) {
    // Reading into a local first means that a stream that fails halfway leaves settings_
    // untouched.
    bullet_settings s;
    if (!s.read(ar)) {
        log_printf("! bullet_manager: the settings do not read, the defaults are kept");
        settings_loaded_ = false;
        return false;
    }
    settings_.gravity_const = s.gravity_const;
    settings_.cancel_on_death = s.cancel_on_death;
    settings_.tracer_radius = s.tracer_radius;
    settings_.min_offset = s.min_offset;
    settings_.collision_energy_min = s.collision_energy_min;
    settings_.collision_energy_max = s.collision_energy_max;
    settings_.death_wallmark_material = s.death_wallmark_material;
    settings_.whine_text.assign(s.whine_text);
    settings_.whine_sounds = static_cast<u_vector<sound_ref>&&>(s.whine_sounds);
    settings_loaded_ = true;
    return true;
}

void bullet_manager::clear() {
    lock_guard<spin_lock> g(lock_);
    live_.clear();
    hits_.clear();
    ++clears_;
}

void bullet_manager::fire(const vec3f& start, const vec3f& direction, const weapon_bullet_params& params,
                          const bullet_desc& desc, const weak_ref& initiator, const weak_ref& weapon,
                          int32_t tag, bool not_player) {
    fire(&start, &direction, 1, params, desc, initiator, weapon, tag, not_player);
}

void bullet_manager::fire(const vec3f* starts, const vec3f* directions, uint32_t count,
                          const weapon_bullet_params& params, const bullet_desc& desc,
                          const weak_ref& initiator, const weak_ref& weapon, int32_t tag, bool not_player) {
    // An empty shot must leave here: the code below reads starts[0] and computes count - 1, which
    // would wrap around for zero.
    if (count == 0) return;
    // What the bullets of the shot share, made once.
    bullet t;
    // The order of these factors has to match the order of params.values, since the two arrays are
    // multiplied index by index. A parameter of 40 with a factor of 1.5 becomes 30 + 30 = 60 for
    // that slot alone.
    const float k[13] = {
        desc.k_power,          desc.k_impulse,   desc.k_power_falloff,     desc.k_impulse_falloff,
        desc.k_speed,          desc.k_head_coef, desc.k_fire_distance_min, desc.k_fire_distance_max,
        desc.k_fire_distance,  desc.k_pierce,    desc.k_tracer_scale_xy,   desc.k_tracer_scale_z,
        desc.k_tracer_min_dist};
    for (uint32_t i = 0; i < 13; ++i)
        t.values[i] = params.values[i] * k[i];
    t.shoot_through =
        params.shoot_through > desc.k_shoot_through ? params.shoot_through : desc.k_shoot_through;
    // The weapon's own material wins; 0xFFFF means that it names none and the description's is
    // used.
    t.material = params.material != 0xFFFF ? params.material : desc.material;
    t.hit_type = params.bytes[0];
    t.shot_flags = params.bytes[1];
    t.shot_variant = params.bytes[2];
    t.bullet_particles = desc.bullet_particles;
    t.impact_particles = desc.impact_particles;
    t.trail_mesh = desc.trail_mesh;
    t.trail_time = desc.trail_time;
    t.trail_beg_scale = desc.trail_beg_scale_xy;
    t.trail_end_scale = desc.trail_end_scale_xy;
    t.wm_size = desc.wm_size;
    t.monster_coef = desc.k_monster_coef;
    // Bits 0x02 and 0x80 of the description are masked out, so both start clear on a new bullet.
    t.flags = uint8_t(desc.flags & ~0x82u);
    t.blast[0] = desc.blast_radius_min;
    t.blast[1] = desc.blast_radius_max;
    t.blast[2] = desc.blast_hit_min;
    t.blast[3] = desc.blast_hit_max;
    t.blast[4] = desc.blast_up_throw_factor;
    t.blast[5] = desc.blast_hit_impulse_factor;
    t.blast_hit_type = desc.blast_hit_type;
    t.blast_raycast_type = desc.blast_raycast_type;
    t.silent = tag != 0;
    t.tag = tag;
    t.not_player = not_player;
    t.initiator = initiator;
    t.weapon = weapon;
    const uobject* from = initiator.get<uobject>();
    t.origin = from ? flight_position_of(*from) : starts[0];
    t.position = t.world_start = starts[0];
    t.direction = t.world_direction = directions[0];
    // flight_by_level_player reads t.initiator, so this choice has to come after the initiator is
    // set.
    t.tracer = flight_by_level_player(t) ? desc.tracer_mesh_hud : desc.tracer_mesh;
    uobject* w = weapon.get<uobject>();
    // The player's shot follows its weapon until it first flies; others carry the weapon's speed.
    matrix inv;
    // If the weapon's matrix has no inverse, rebase stays false and the bullet is kept in world
    // space from the start.
    const bool rebase = !not_player && w && matrix_inverse(inv, w->world);
    vec3f wv{0, 0, 0};
    if (not_player && w) w->get_velocity(wv);
    const float speed = t.speed();
    const bool particles = !t.tracer && !t.bullet_particles.is_null() && !t.bullet_particles.empty();
    // Only the view position and direction are filled in, the two frame fields that near_view
    // reads.
    bullet_frame view;
    view.view_position = g_engine.view.position;
    view.view_direction = g_engine.view.direction;
    const vec3f shooter_at = from ? flight_position_of(*from) : w ? flight_position_of(*w) : vec3f{0, 0, 0};

    // Each bullet's own start and direction, a run at a time outside the lock.
    constexpr uint32_t run = 16;
    // Results for up to 16 bullets are kept here, so that the vector work is done before the lock
    // is taken and only the appending happens under it.
    struct own {
        vec3f position, direction, start, world_direction;
        float speed;
    } mine[run];
    // Every bullet but the last holds counts taken here at once; the last takes the shared one's.
    t.share_counts(count - 1);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < run ? count - done : run;
        for (uint32_t i = 0; i < n; ++i) {
            own& o = mine[i];
            const vec3f& start = starts[done + i];
            const vec3f& direction = directions[done + i];
            o.start = o.position = start;
            o.world_direction = o.direction = direction;
            o.speed = speed;
            if (rebase) {
                // Position and direction are stored relative to the weapon. fly turns them back
                // with the weapon's matrix of that later moment, so the shot leaves from where the
                // weapon is then.
                o.position = transform_point(start, inv);
                o.direction = flight_unit(transform_dir(direction, inv));
            } else if (not_player && w) {
                // The weapon's motion is added to the muzzle velocity: 100 along the barrel plus
                // 10 the same way gives a speed of 110. Below 1e-7 the sum has no usable
                // direction, and the original pair is kept.
                const vec3f v = direction * speed + wv;
                const float l = length(v);
                if (l >= 1e-7f) {
                    o.speed = l;
                    o.direction = v * (1.0f / l);
                }
            }
            if (particles) {
                // near_view looks at the shared bullet, so it borrows this bullet's position and
                // direction. The stored bullets get theirs from mine further down.
                t.position = o.position;
                t.direction = o.direction;
                // With neither shooter nor weapon there is no distance to test and the check
                // passes. Otherwise the start must be farther from the shooter than the minimum
                // tracer distance.
                const bool shooter_test = !from && !w ? true : [&] {
                    const vec3f d = shooter_at - start;
                    return dot(d, d) > t.tracer_min_dist() * t.tracer_min_dist();
                }();
                if (shooter_test && near_view(t, view) &&
                    !(g_render && g_render->create_particles(t.bullet_particles)))
                    log_printf("!failed to load tracer particles [%s]", t.bullet_particles.c_str());
            }
        }
        lock_guard<spin_lock> g(lock_);
        // Room for the whole run is made before any bullet is added, so the appends below do not
        // have to grow the list. On failure with count 20 and done 16, three counts are returned
        // for bullets 16 to 18; the last bullet's are released with t itself.
        if (!live_.reserve(uint64_t(live_.size()) + n)) {
            // Out of memory: the counts taken for the copies that will not be made go back.
            for (uint32_t j = done; j + 1 < count; ++j)
                bullet drop(t, bullet::adopt_counts{});
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // The shared bullet is moved out only for the very last one, because every earlier
            // copy is still made from it. With count 20 that is index 3 of the second run.
            const bool last = done + i == count - 1;
            bullet* b = last ? live_.emplace_back(static_cast<bullet&&>(t))
                             : live_.emplace_back(t, bullet::adopt_counts{});
            const own& o = mine[i];
            b->position = o.position;
            b->direction = o.direction;
            b->world_start = o.start;
            b->world_direction = o.world_direction;
            b->speed() = o.speed;
            b->rebase_to_weapon = rebase;
            // Without a shooter the shared origin is the first start, so each bullet gets its own
            // instead.
            if (!from) b->origin = o.start;
        }
        done += n;
    }
}

// Counts live_ only; bullets that a running task has taken into working_ are not included.
uint32_t bullet_manager::fired_count() {
    lock_guard<spin_lock> g(lock_);
    return live_.size();
}

fired_bullet bullet_manager::fired(uint32_t i) {
    lock_guard<spin_lock> g(lock_);
    fired_bullet f;
    // The list can shrink between fired_count and this call, so an index past the end yields a
    // default record.
    if (i >= live_.size()) return f;
    const bullet& b = live_[i];
    // The world start and direction are reported, because position and direction may still be
    // relative to the weapon.
    f.start = b.world_start;
    f.direction = b.world_direction;
    for (uint32_t k = 0; k < 13; ++k)
        f.values[k] = b.values[k];
    f.material = b.material;
    f.shoot_through = b.shoot_through;
    f.bytes[0] = b.hit_type;
    f.bytes[1] = b.shot_flags;
    f.bytes[2] = b.shot_variant;
    f.initiator = b.initiator;
    f.weapon = b.weapon;
    f.tag = b.tag;
    f.not_player = b.not_player;
    return f;
}

// Tests two spheres of tracer_radius, one centred that far ahead of the eye and one that far ahead
// of the bullet, and accepts when they overlap. With a radius of 10 the centres must be less than
// 20 apart. Bullets without the tracer flag fail at once.
bool bullet_manager::near_view(const bullet& b, const bullet_frame& frame) const {
    if (!(b.flags & bullet::flag_tracer)) return false;
    const float r = settings_.tracer_radius;
    const vec3f d = (frame.view_position + frame.view_direction * r) - (b.position + b.direction * r);
    return dot(d, d) < 4.0f * r * r;
}

// ---- flights ----------------------------------------------------------------------------------

void bullet_manager::dispatch_flights() {
    bullet_frame f;
    f.dt = g_engine.timer.frame_seconds;
    f.view_position = g_engine.view.position;
    f.view_direction = g_engine.view.direction;
    f.now_ms = int32_t(g_engine.timer.game_ms);
    dispatch_flights(g_engine.tasks, f, default_bullet_rays());
}

// The waiting thread runs pool tasks itself instead of only sleeping, so flights finish even when
// the workers are busy. The acquire load pairs with the release in flight_entry's decrement, which
// makes the tasks' list writes visible here.
void bullet_manager::wait_flights(taskpool& pool) {
    uint64_t idle = 0;
    while (in_flight_.load(std::memory_order_acquire) != 0) {
        if (pool.run_one()) {
            idle = 0;
            continue;
        }
        pool.idle_pause(&idle);
    }
}

// Starts one round of flights and returns without waiting for it. Only the address of rays is
// kept, so the source has to outlive the round; frame is copied.
void bullet_manager::dispatch_flights(taskpool& pool, const bullet_frame& frame, bullet_ray_source& rays) {
    // The last round must be over first, since its tasks still read working_, tasks_ and frame_,
    // which are all replaced below.
    wait_flights(pool);
    working_.clear();
    {
        lock_guard<spin_lock> g(lock_);
        // The lists trade places under the lock, so bullets fired during the round collect in
        // live_ and fly in the next one.
        u_vector<bullet> t = static_cast<u_vector<bullet>&&>(live_);
        live_ = static_cast<u_vector<bullet>&&>(working_);
        working_ = static_cast<u_vector<bullet>&&>(t);
    }
    frame_ = frame;
    rays_ = &rays;
    tasks_.clear();
    const uint32_t n = working_.size();
    if (n == 0) return;
    // Enough tasks for every worker to take several, few enough that each carries a run.
    constexpr uint32_t most_tasks = 64, least_run = 4;
    // With 100 bullets the division gives 2, raised to 4, and 25 tasks are made. With 1000 it
    // gives 16 and 63 tasks, the last one holding the remaining 8.
    uint32_t run = (n + most_tasks - 1) / most_tasks;
    if (run < least_run) run = least_run;
    const uint32_t count = (n + run - 1) / run;
    if (!tasks_.resize(count)) return;
    // The full count is stored before the first push. A task that finished earlier would otherwise
    // lower a counter that did not yet include it.
    in_flight_.store(int32_t(count), std::memory_order_release);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t first = i * run;
        tasks_[i] = flight_task{this, first, n - first < run ? n - first : run};
        // The pool gets pointers into tasks_, so the array is sized once before this loop and must
        // not move while flights run.
        pool.push(task{&bullet_manager::flight_entry, &tasks_[i]});
    }
}

void bullet_manager::flight_entry(void* p) {
    const flight_task& t = *static_cast<const flight_task*>(p);
    bullet_manager& m = *t.owner;
    // The run's survivors and records go to the shared lists under one lock at its end.
    thread_local u_vector<bullet_hit> made;
    // Survivors are noted by index and stay in working_ until the lock is held, which spares
    // moving each bullet twice.
    thread_local u_vector<uint32_t> kept;
    made.clear();
    kept.clear();
    for (uint32_t i = t.first; i < t.first + t.count; ++i) {
        bullet& b = m.working_[i];
        bool missed = false;
        // Without a level the bullet is neither flown nor kept.
        if (g_level && m.fly(b, m.frame_, *m.rays_, made, missed)) kept.push_back(i);
        // The miss callback runs on the thread that flies the bullet and before lock_ is taken, so
        // it may run at the same time as others.
        if (missed)
            if (weapon* w = uobject_cast<weapon>(b.weapon.get<uobject>())) w->on_my_bullet_miss();
    }
    {
        lock_guard<spin_lock> g(m.lock_);
        // Tasks append in the order they finish, so the order of live_ can change from round to
        // round.
        for (uint32_t i : kept)
            m.live_.push_back(static_cast<bullet&&>(m.working_[i]));
        for (bullet_hit& h : made)
            m.hits_.push_back(static_cast<bullet_hit&&>(h));
    }
    made.clear();
    // This has to be the last use of the manager. At zero, a waiting thread may start the next
    // round or destroy the manager.
    m.in_flight_.fetch_sub(1, std::memory_order_acq_rel);
}

// Brings one bullet forward by the frame's time, or saves that time for later when the step would
// be too small to be worth it. Returns false when the bullet is finished; missed is then true if
// it ran out of range without a hit in its last step.
bool bullet_manager::fly(bullet& b, const bullet_frame& frame, bullet_ray_source& rays,
                         u_vector<bullet_hit>& hits, bool& missed) {
    missed = false;
    if (b.rebase_to_weapon) {
        // Cleared first, so the change of frame happens once. The weapon's velocity is added here
        // for the player's shots, while fire already added it for the others.
        b.rebase_to_weapon = false;
        if (uobject* w = b.weapon.get<uobject>()) {
            b.position = transform_point(b.position, w->world);
            b.direction = flight_unit(transform_dir(b.direction, w->world));
            vec3f wv{0, 0, 0};
            w->get_velocity(wv);
            const vec3f v = b.direction * b.speed() + wv;
            const float l = length(v);
            if (l >= 1e-7f) {
                b.speed() = l;
                b.direction = v * (1.0f / l);
            }
        } else {
            // The weapon went before the shot flew: it leaves from where it was fired.
            b.position = b.world_start;
            b.direction = b.world_direction;
        }
    }
    // Time saved earlier is added, and the total is limited to one second so a long stall cannot
    // produce an enormous step.
    float dt = frame.dt + b.time_carry;
    dt = dt < 0.0f ? 0.0f : (dt > 1.0f ? 1.0f : dt);
    for (;;) {
        // Away from the view, steps are joined until they reach 0.033 s. At 0.016 s a frame the
        // bullet waits at 0.016 and 0.032 and then flies 0.048 in one go.
        if (!near_view(b, frame) && dt < 0.033f) break;
        const float length_now = dt * b.speed();
        if (length_now < settings_.min_offset + 0.001f) break;
        const uobject* q = b.initiator.get<uobject>();
        if (!q) q = b.weapon.get<uobject>();
        // Close to its shooter a bullet waits for a step that carries it past the distance.
        if (q) {
            const vec3f d = flight_position_of(*q) - b.position;
            const float m = b.tracer_min_dist();
            // With a minimum distance of 2 and a speed of 100, a step of 0.015 s covers 1.5 and
            // waits; a frame later 0.03 s covers 3 and flies.
            if (dot(d, d) <= m * m && length_now < m) break;
        }
        if (!step(b, dt, length_now, frame, rays, hits, missed)) return false;
        // All the time is spent in one step. The next pass sees a length of zero, which a
        // min_offset of zero or more turns into a break, so nothing is carried over.
        dt = 0.0f;
    }
    b.time_carry = dt;
    return true;
}

// Works out what the struck surface receives and what the bullet keeps. The result is taken from
// the power and impulse before the loss, and the bullet is reduced afterwards, so the order
// matters. e is the distance from the bullet's position to the entry.
impact_result bullet_impact(bullet& b, float e, float thickness, bool critical,
                            const impact_surface& surface) {
    impact_result r;
    const float fd = b.fire_distance();
    // The two limits are fractions of the fire distance: 0.2 and 0.8 of 100 give 20 and 80. Up to
    // near nothing falls off, past far the falloff applies in full.
    const float near = flight_clamp01(b.values[bullet::v_fire_distance_min]) * fd;
    const float far = flight_clamp01(b.values[bullet::v_fire_distance_max]) * fd;
    const float d = b.travelled + e;
    // Halfway, at 50, t is 0.5, and a falloff of 0.4 gives 0.5 * 0.4 + 0.5 = 0.7. When far is not
    // beyond near, the division is skipped and the factor jumps straight to the falloff.
    const float t = far > near ? (d - near) / (far - near) : 1.0f;
    auto factor = [&](float falloff) {
        const float f = d <= near ? 1.0f : (d >= far ? falloff : t * falloff + (1.0f - t));
        return flight_clamp01(f);
    };
    const float head_coef = b.values[bullet::v_head_coef];
    // The head bonus fades to 1 over the same span: a coefficient of 3 counts as 2 when t is 0.5.
    // It applies to power only, not to impulse.
    const float head = d <= near ? head_coef : (d >= far ? 1.0f : (1.0f - t) * head_coef + t);
    r.power = b.power() * factor(b.values[bullet::v_power_falloff]) * (critical ? head : 1.0f);
    r.impulse = b.impulse() * factor(b.values[bullet::v_impulse_falloff]);
    const float i = flight_clamp01(surface.shoot_factor * b.values[bullet::v_pierce]);
    float rest = 0.0f;
    if (!b.shoot_through) {
        // A bullet that cannot shoot through keeps its share only from 0.4 upwards; below that it
        // stops.
        rest = i >= 0.4f ? i : 0.0f;
    } else if (surface.shoot_dist > 0.001f) {
        // s is the part of the surface's shoot_dist that the body used up. For a thickness of 0.05
        // against 0.1, s is 0.5, and with i at 0.6 the bullet keeps 1 - 0.4 * 0.5 = 0.8. A body as
        // thick as shoot_dist or thicker stops it.
        const float s = flight_clamp01(thickness / surface.shoot_dist);
        if (s < 0.999f) {
            rest = 1.0f - (1.0f - i) * s;
            // Bodies of 0.01 or thinner let the bullet on without a separate exit point.
            r.exit = thickness > 0.01f;
        }
    } else {
        rest = i;
    }
    if (rest >= 1e-7f) b.position = b.position + b.direction * 1e-5f;
    b.power() *= rest;
    b.impulse() *= rest;
    return r;
}

namespace {

impact_surface flight_surface_of(uint16_t projectile, uint16_t surface) {
    impact_surface s;
    // A pair without an entry in the material table keeps the default values of impact_surface.
    if (const bullet_mtl_desc* d = bullet_material_pair(projectile, surface)) {
        s.shoot_factor = d->shoot_factor;
        s.shoot_dist = d->shoot_dist;
    }
    return s;
}

bool flight_same_object(const flight_hit& a, const flight_hit& b) {
    // The reference cells are compared directly, so no object has to be looked up or still be
    // alive.
    return a.form == b.form && a.object.cell() == b.object.cell();
}

const base_npc* flight_npc_of(const flight_hit& h) {
    return uobject_cast<base_npc>(h.object.get<uobject>());
}

// A head hit: the bone is the NPC's head.
bool flight_critical_hit(const flight_hit& h) {
    const base_npc* npc = flight_npc_of(h);
    return npc && h.element >= 0 && uint16_t(h.element) == npc->head_bone;
}

} // namespace

void bullet_manager::flight_trail(const bullet& b, const vec3f& at, float flown) {
    // Only a long flight leaves a trail, and only at its first hit.
    if (!b.trail_mesh || b.trail_time == 0 || !(flown > 20.0f) || !g_level) return;
    // Flights run on several threads, so the counter is atomic. It only hands out numbers, so
    // relaxed order is enough. Slots run 1 to 15, then 0, and repeat after sixteen trails.
    static std::atomic<uint32_t> trail_slot{0};
    const uint32_t slot = (trail_slot.fetch_add(1, std::memory_order_relaxed) + 1) & 15u;
    vec4f dir{b.direction.x, b.direction.y, b.direction.z, 0.0f}, up{0, 0, 0, 0}, side{0, 0, 0, 0};
    make_basis_from_dir(dir, up, side);
    matrix rotation = matrix::identity();
    const vec4f rows[3] = {side, up, dir};
    for (int r = 0; r < 3; ++r) {
        rotation.m[r][0] = rows[r].x;
        rotation.m[r][1] = rows[r].y;
        rotation.m[r][2] = rows[r].z;
    }
    // The start is found by going straight back from the hit along the present direction, so the
    // trail is a straight line even if gravity bent the path. flown is also its scale along that
    // axis.
    const vec3f from = at - b.direction * flown;
    g_level->add_trail(b.weapon, b.trail_mesh.get(), from, rotation,
                       vec3f{b.trail_beg_scale.x, b.trail_beg_scale.y, flown},
                       vec3f{b.trail_end_scale.x, b.trail_end_scale.y, flown}, b.trail_time, slot, true);
    trails.fetch_add(1, std::memory_order_relaxed);
    if (hit_log_enabled()) {
        const uobject* w = b.weapon.get<uobject>();
        log_printf("* [bullets] trail of [%s] over %.1f m to (%.2f %.2f %.2f)",
                   w && !w->name.is_null() ? w->name.c_str() : "", double(flown), double(at.x), double(at.y),
                   double(at.z));
    }
}

// Moves the bullet along one straight segment: cast the ray, pair entries with exits, let each
// entry take its share of power, then advance and apply gravity. Returns whether the bullet flies
// on.
bool bullet_manager::step(bullet& b, float dt, float length_now, const bullet_frame& frame,
                          bullet_ray_source& rays, u_vector<bullet_hit>& hits, bool& missed) {
    float stride = length_now;
    bool at_range = false;
    const float remaining = b.fire_distance() - b.travelled;
    if (stride > remaining) {
        // The extra 0.001 carries the bullet past its range. With 95 of 100 flown and a length of
        // 10, the stride is 5.001 and travelled ends at 100.001, which fails the range test at the
        // end.
        stride = remaining + 0.001f;
        at_range = true;
    }
    float reach = stride;
    // Reused by every step on this thread: a step allocated its lists anew each time.
    thread_local u_vector<flight_hit> found;
    found.clear();
    // The ray goes about one unit beyond the stride so that a body entered near its end can still
    // show its exit face.
    rays.query(b.position, b.direction, stride + 1.001f, b.shoot_through == 0, b.initiator, found);
    // The loops below rely on this order: the first stops at the first hit past the stride, and
    // the inner one finds exits by looking only at later hits.
    flight_shell_sort(found.data(), found.size(), [](const flight_hit& h) { return h.distance; });

    // Entries and their exits, in order along the step.
    thread_local u_vector<flight_entry_pair> entries;
    entries.clear();
    for (uint32_t i = 0; i < found.size() && found[i].distance <= stride; ++i) {
        // Exit and grazing faces open nothing.
        if (dot(b.direction, found[i].normal) >= -0.001f) continue;
        // The exit starts as a copy of the entry and counts only once has_exit is set.
        flight_entry_pair p{found[i], found[i], false};
        if (b.shoot_through) {
            const base_npc* npc = flight_npc_of(found[i]);
            for (uint32_t j = i + 1; j < found.size();) {
                const bool exit_face = dot(b.direction, found[j].normal) >= -0.001f;
                if (exit_face && flight_same_object(found[i], found[j])) {
                    // Each later exit of the same object replaces the one before, so the farthest
                    // found is kept. Faces at 1.0 and 1.3 give a thickness of about 0.3.
                    p.exit = found[j];
                    p.has_exit = true;
                    // After an erase the next hit moves into slot j, so j is not advanced. Slot i
                    // lies before it and stays where it is.
                    found.erase(j);
                    continue;
                }
                // Another body of the same NPC is the same entry.
                if (!exit_face && npc && flight_npc_of(found[j]) == npc) {
                    found.erase(j);
                    continue;
                }
                ++j;
            }
        }
        entries.push_back(static_cast<flight_entry_pair&&>(p));
    }
    for (const flight_entry_pair& p : entries) {
        const flight_hit& in = p.entry;
        const flight_hit& out = p.exit;
        bool is_object = false;
        const uint16_t material = rays.surface_material(in, is_object);
        bullet_hit h;
        // The bullet is copied before the impact reduces it, so the record shows its state on
        // arrival. The first hit's record therefore does not carry flag_hit_made yet.
        h.shot = b;
        h.kind = 0;
        h.is_object = is_object;
        // Taken before bullet_impact, which may shift the position slightly forward.
        const vec3f at = b.position + b.direction * in.distance;
        // Without an exit the thickness is zero. For a shoot-through bullet on a surface with a
        // shoot_dist above 0.001 this means no loss.
        const float thickness = p.has_exit ? out.distance - in.distance : 0.0f;
        const impact_result r = bullet_impact(b, in.distance, thickness, flight_critical_hit(in),
                                              flight_surface_of(b.material, material));
        h.impact_power = r.power;
        h.impact_impulse = r.impulse;
        h.hit_object = in.object;
        h.element = uint32_t(in.element);
        h.physics_material = in.physics_material;
        h.material = material;
        h.entry = hit_point{at, in.normal, in.distance, true};
        if (r.exit)
            h.exit = hit_point{b.position + b.direction * out.distance, out.normal, out.distance, true};
        if (!(b.flags & bullet::flag_hit_made)) flight_trail(b, at, b.travelled + in.distance);
        b.flags |= bullet::flag_hit_made;
        hits.push_back(static_cast<bullet_hit&&>(h));
        if (in.distance < reach) reach = in.distance;
        // A hit in this step means that reaching the range is not reported as a miss.
        at_range = false;
        // A spent bullet does not reach the entries behind this one.
        if (b.power() < 0.01f) break;
    }
    // A pass near the view of someone else's shot.
    if (flight_not_by_level_player(b)) {
        // d is how far along the path the point nearest the eye lies. It counts only ahead of the
        // bullet and before the first hit, and then within 10 units of the eye, the 100 below
        // being squared.
        const float d = dot(frame.view_position - b.position, b.direction);
        if (d > 0.0f && d < reach) {
            const vec3f p = b.position + b.direction * d;
            const vec3f off = p - frame.view_position;
            if (dot(off, off) < 100.0f) {
                bullet_hit h;
                h.shot = b;
                h.kind = 1;
                h.entry = hit_point{p, {0, 0, 0}, d, true};
                hits.push_back(static_cast<bullet_hit&&>(h));
            }
        }
    }
    const vec3f before = b.position;
    // At least 0.001 is added each time, so travelled always grows and a bullet cannot stay in one
    // place forever.
    const float g = stride > 0.001f ? stride : 0.001f;
    b.position = b.position + b.direction * g;
    b.travelled += g;
    vec3f v = b.direction * b.speed();
    // Gravity acts after the move and bends the next step. At a gravity of 9.8 and 0.1 s the
    // vertical speed drops by 0.98. Speed and direction are then split again, unless the speed is
    // zero.
    v.y -= settings_.gravity_const * dt;
    const float speed = length(v);
    if (speed > 0.0f) {
        b.speed() = speed;
        b.direction = v * (1.0f / speed);
    }
    if (flight_by_level_player(b) && g_level) {
        // The AI hears the player's bullet along the step.
        sound_event e;
        uobject* player = b.initiator.get<uobject>();
        // adopt takes over the reference that create returns, and e.source adds its own, so the
        // anchor outlives this block if the event keeps it.
        ref_ptr<sound_anchor> a = ref_ptr<sound_anchor>::adopt(
            sound_anchor::create(player, b.position, &b.origin, 38, 5000, "bullet flyby sound"));
        e.source = ref_ptr<ref_counted>(a.get());
        e.kind = 38;
        e.a = before;
        e.b = b.position;
        e.level = 1.0f;
        g_level->sound_events.add_fly_by(e, frame.now_ms);
    }
    const bool flies_on = b.fire_distance() > b.travelled && b.power() >= 0.01f;
    missed = !flies_on && at_range;
    // The reused lists keep their room but no references past the step.
    found.clear();
    entries.clear();
    return flies_on;
}

// ---- records ----------------------------------------------------------------------------------

u_vector<bullet_hit> bullet_manager::take_hits() {
    // The records are moved out instead of copied, so the lock is held only briefly.
    lock_guard<spin_lock> g(lock_);
    u_vector<bullet_hit> out = static_cast<u_vector<bullet_hit>&&>(hits_);
    return out;
}

uint32_t bullet_manager::pending_hits() {
    lock_guard<spin_lock> g(lock_);
    return hits_.size();
}

// Copies live_ as it stands. Bullets taken into working_ by a dispatch are missing until their
// task ends, so a full picture needs the flights to be over and the next dispatch not yet begun.
void bullet_manager::copy_for_render() {
    lock_guard<spin_lock> g(lock_);
    render_copy_.clear();
    for (const bullet& b : live_)
        render_copy_.push_back(b);
}

// Returns the number of tracers that passed the tests, also when sink is null. The sink is called
// with lock_ held, so it should be quick and not call back into methods that take the lock.
uint32_t bullet_manager::draw_tracers(const bullet_frame& frame, tracer_sink sink, void* context) {
    lock_guard<spin_lock> g(lock_);
    uint32_t drawn = 0;
    for (bullet& b : render_copy_) {
        // A shot still in its weapon's frame has not left the muzzle yet.
        if (!b.tracer || b.rebase_to_weapon) continue;
        const uobject* q = b.initiator.get<uobject>();
        if (!q) q = b.weapon.get<uobject>();
        if (q) {
            const vec3f d = flight_position_of(*q) - b.position;
            // Tracers within the minimum distance of the shooter, or of the weapon when the
            // shooter is gone, are left out.
            if (!(dot(d, d) > b.tracer_min_dist() * b.tracer_min_dist())) continue;
        }
        if (!near_view(b, frame)) continue;
        vec4f dir{b.direction.x, b.direction.y, b.direction.z, 0.0f}, up{0, 0, 0, 0}, side{0, 0, 0, 0};
        make_basis_from_dir(dir, up, side);
        const float xy = b.values[bullet::v_tracer_scale_xy], z = b.values[bullet::v_tracer_scale_z];
        // Width and height share one scale, and the length along the flight has its own.
        const vec4f axes[3] = {side * xy, up * xy, dir * z};
        const float o[3] = {b.position.x, b.position.y, b.position.z};
        for (int r = 0; r < 3; ++r) {
            const float c[3] = {r == 0   ? axes[0].x
                                : r == 1 ? axes[0].y
                                         : axes[0].z,
                                r == 0   ? axes[1].x
                                : r == 1 ? axes[1].y
                                         : axes[1].z,
                                r == 0   ? axes[2].x
                                : r == 1 ? axes[2].y
                                         : axes[2].z};
            // The axes are written as columns and the position goes into the fourth column, the
            // transpose of the world matrices above, which keep it in row 3.
            b.tracer_xform.m[r][0] = c[0];
            b.tracer_xform.m[r][1] = c[1];
            b.tracer_xform.m[r][2] = c[2];
            b.tracer_xform.m[r][3] = o[r];
        }
        if (sink) sink(context, b.tracer.get(), b.tracer_xform);
        if (hit_log_enabled())
            log_printf("* [bullets] tracer [%s] of [%s] drawn at (%.2f %.2f %.2f)",
                       b.tracer->name.is_null() ? "" : b.tracer->name.c_str(),
                       q && !q->name.is_null() ? q->name.c_str() : "", double(b.position.x),
                       double(b.position.y), double(b.position.z));
        ++drawn;
    }
    return drawn;
}
