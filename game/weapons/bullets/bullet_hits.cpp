// What the surfaces a bullet crossed come to on the next frame: the hit descriptions delivered to the
// objects hit, the impact effects (wall marks, sounds with their AI stimulus, particles) of the
// material pair of projectile and surface, and the hit log of the `g_log_hits` switch.
#include <cmath>
#include <cstdio>

#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "core/console/cmd_base.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/entity_wallmarks.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/weapons/bullets/area_hits.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/weapons/bullets/impact_marks.h"
#include "game/weapons/weapon_classes.h"
#include "physics/world/queries/ray_queries.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "urender/front/crender.h"

namespace {

// ---- the hit log ----------------------------------------------------------------------------------

uint8_t g_log_hits = 0;
cmd_on_off log_hits_var("g_log_hits", &g_log_hits);

// Opened on the first line, truncating; kept open until the process ends.
struct effects_hit_log_file {
    ~effects_hit_log_file() {
        if (file) std::fclose(file);
    }
    // Returns the file or null. The caller holds lock, as hit_log_write does, because file and
    // tried are plain members.
    std::FILE* open() {
        if (file || tried) return file;
        // Set before the attempt, so a failed open is logged once and later calls return null
        // without trying again.
        tried = true;
        char path[user_path_capacity];
        if (user_path(path, 0, "hit_events.txt", true)) file = std::fopen(path, "w");
        if (!file) log_printf("* [game] cannot open the hit log [hit_events.txt]");
        return file;
    }
    spin_lock lock;
    std::FILE* file = nullptr;
    bool tried = false;
};
effects_hit_log_file g_hit_log;

const char* effects_name_of(const uobject* o) {
    return o && !o->name.is_null() ? o->name.c_str() : "";
}

vec3f effects_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// Without a level the player is null and a null object would compare equal, so callers test the
// object first.
bool effects_is_level_player(const uobject* o) {
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    return o == player;
}

} // namespace

// The projectile's material picks the effect set by its name, and the surface's index picks the
// entry in that set. The pointer leads into the library's own table; null means there is no effect
// to show.
const bullet_mtl_desc* bullet_material_pair(uint16_t projectile, uint16_t surface) {
    const u_vector<mtl_effect_set<bullet_mtl_desc>>& sets = g_game_mtl_library.bullets();
    if (sets.empty() || surface == 0xFFFF) return nullptr;
    const game_mtl* m = g_game_mtl_library.material_at(projectile);
    uint16_t set = m ? g_game_mtl_library.find_effect_set(m->name, mtl_set_list::bullets) : uint16_t(0xFFFF);
    // A projectile without a material or a set of its own uses set 0, which exists because an
    // empty table has already returned.
    if (set == 0xFFFF || set >= sets.size()) set = 0;
    const mtl_effect_set<bullet_mtl_desc>& s = sets[set];
    return surface < s.descs.size() ? &s.descs[surface] : nullptr;
}

namespace {

uint16_t effects_air_material() {
    static const uint16_t air = g_game_mtl_library.find(str_shared("materials\\air"));
    return air;
}

// Gives 0 for a record without a live object, 1 for an object without a parent and 2 for what
// hangs directly on such an object. Counting stops at 64, so a loop in the parent chain cannot
// hang the frame.
uint32_t effects_depth_of(const bullet_hit& r) {
    uobject* o = r.hit_object.get<uobject>();
    if (!o) return 0;
    uint32_t d = 1;
    for (uobject* p = o->parent.get<uobject>(); p && d < 64; p = p->parent.get<uobject>())
        ++d;
    return d;
}

// The pose of an effect at a surface: Y along the normal.
matrix effects_pose_at(const vec3f& at, const vec3f& normal) {
    const vec3f y = effects_unit(normal);
    // A normal along Y is parallel to the usual up vector and their cross product would vanish, so
    // X stands in. The normal (0, 1, 0) gives x = (0, 0, 1) and z = (-1, 0, 0).
    const vec3f up = std::fabs(std::fabs(y.y) - 1.0f) < 1e-5f ? vec3f{1, 0, 0} : vec3f{0, 1, 0};
    const vec3f x = effects_unit(cross(up, y));
    const vec3f z = cross(x, y);
    matrix m = matrix::identity();
    const vec3f rows[4] = {x, y, z, at};
    for (int r = 0; r < 4; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
        m.m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    return m;
}

matrix_43T effects_pose_43(const matrix& at) {
    matrix_43T pose;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            pose.m[i][k] = at.m[i][k];
        pose.m[i][3] = at.m[3][i];
    }
    return pose;
}

} // namespace

bool hit_log_enabled() {
    return g_log_hits != 0;
}

// The switch is tested before the lock, so a disabled log costs no locking. The lock covers both
// the opening and the write, which keeps lines from different threads whole.
void hit_log_write(const uobject* target, const hit_desc& h) {
    if (!g_log_hits) return;
    lock_guard<spin_lock> g(g_hit_log.lock);
    std::FILE* f = g_hit_log.open();
    if (!f) return;
    std::fprintf(
        f,
        "hit: target [%s], initiator [%s], power %.3f, impulse %.3f, type %u, flags 0x%04x, bone %u, "
        "radius %u, source 0x%08x\n",
        effects_name_of(target), effects_name_of(h.initiator.get<uobject>()), double(h.power),
        double(h.impulse), unsigned(h.type), unsigned(h.flags), unsigned(h.bone), unsigned(h.radius),
        unsigned(h.source_class));
    // Flushed line by line, so hits logged before a crash have already left the process.
    std::fflush(f);
}

// The shot's flags win over the weapon's own class, and the lowest matching bit wins among them:
// 0x05 gives the class of 0x01. Bit 0x02 chooses no class here; bullet_hit_desc turns it into a
// hit flag. A weapon that is gone gives 0xFFFFFFFF whatever the flags say.
uint32_t bullet_source_class(const weak_ref& weapon_ref, uint8_t shot_flags) {
    const uobject* w = weapon_ref.get<uobject>();
    if (!w) return 0xFFFFFFFFu;
    if (shot_flags & 0x01) return class_id::weapon_noob_shotgun;
    if (shot_flags & 0x04) return class_id::weapon_duplet_2b;
    if (shot_flags & 0x08) return class_id::weapon_duplet_3b;
    if (shot_flags & 0x10) return class_id::weapon_duplet_4b;
    return w->params ? w->params->class_id : 0xFFFFFFFFu;
}

// The position is stored as given, so its frame is the caller's choice: object_hit passes a point
// in the frame of the bone or object, process_hits a world position for a fly-by.
void bullet_hit_desc(hit_desc& h, const bullet_hit& r, const vec3f& position, uint16_t bone, bool close) {
    const bullet& b = r.shot;
    h.initiator = b.initiator;
    h.initiator_pos[0] = b.origin.x, h.initiator_pos[1] = b.origin.y, h.initiator_pos[2] = b.origin.z;
    h.power = r.impact_power;
    h.impulse = r.impact_impulse;
    h.point[0] = position.x, h.point[1] = position.y, h.point[2] = position.z;
    h.bone = bone;
    h.direction = normal16_pack(b.direction.x, b.direction.y, b.direction.z);
    h.direction2 = normal16_pack(r.entry.normal.x, r.entry.normal.y, r.entry.normal.z);
    h.material = b.material;
    h.type = b.hit_type;
    h.monster_factor = hit_monster_factor(b.monster_coef);
    h.flags = uint16_t(hit_flag_bullet | (b.shot_variant ? hit_flag_shot_variant : 0) |
                       ((b.shot_flags & 0x02) ? hit_flag_positioned : 0) | (close ? hit_flag_close : 0));
    h.source_class = bullet_source_class(b.weapon, b.shot_flags);
}

// True means the effect counts as played, which includes running without a sound system. A volume
// under 0.001 or an effect without a sound gives false and starts nothing.
bool play_world_sound(const mtl_effect& effect, const vec3f& at, float volume, sound_placement* stimulus) {
    if (volume < 0.001f || !effect.sound.item.is_alive()) return false;
    if (!g_sound) return true;
    sound_ref s(effect.sound);
    sound_params p;
    p.flags = 2084;
    p.volume = 0.75f;
    p.position = at;
    if (!g_sound->play(s, p)) return false;
    if (volume >= 0.0f && s.is_playing()) s.set_volume(volume);
    s.set_params(stimulus);
    return true;
}

// True means that the effect has particles and one was drawn, even when the level dropped the
// request; that outcome only reaches the log.
bool impact_spawn_particles(const mtl_effect& effect, const matrix& pose, const weak_ref& object,
                            uint16_t bone, uint32_t value, uint32_t& random) {
    if (effect.particle_count == 0) return false;
    // The count test above keeps the modulo from dividing by zero. From a state of 0 the step
    // gives 2531011, whose upper bits are 38, so an effect with 4 names takes particles[2].
    random = random * 214013u + 2531011u;
    const str_shared& name = effect.particles[((random >> 16) & 0x7FFFu) % effect.particle_count];
    str_shared bone_name;
    if (const uobject* o = object.get<uobject>())
        if (const skeleton_instance* k = o->get_kinematics())
            if (const skeleton* s = k->get_skeleton())
                if (const skeleton::bone* b = bone != 0xFFFF ? s->bone_at(bone) : nullptr)
                    bone_name = b->name;
    const bool queued = g_level && g_level->spawn_particles(effects_pose_43(pose), vec3f{0, 0, 0}, name,
                                                            object, bone_name, value);
    if (hit_log_enabled())
        log_printf("* [bullets] impact particles [%s] %s at (%.2f %.2f %.2f)",
                   name.c_str() ? name.c_str() : "", queued ? "started" : "dropped (missing or out of view)",
                   double(pose.m[3][0]), double(pose.m[3][1]), double(pose.m[3][2]));
    return true;
}

namespace {

// Holds references to the manager and the record, so it must not outlive the apply_effects call
// that builds it. One instance serves both entry and exit.
struct effects_impact_play {
    bullet_manager& m;
    const bullet_hit& r;
    uobject* object;
    uint32_t element;
    uint16_t physics_material;

    void play(const mtl_effect& effect, const vec3f& at, const vec3f& normal, uint32_t ai_type,
              bool particles) {
        const bullet& b = r.shot;
        if (effect.sound.item.is_alive()) {
            ref_ptr<sound_anchor> a = ref_ptr<sound_anchor>::adopt(
                sound_anchor::create(b.initiator.get<uobject>(), at, &b.origin, ai_type, 5000, nullptr));
            if (play_world_sound(effect, at, 1.0f, a.get())) ++m.effect_sounds;
        }
        const bool explosive = (b.flags & bullet::flag_explosive) != 0;
        if (!(particles && effect.particle_count) && !explosive) return;
        const matrix pose = effects_pose_at(at, normal);
        if (particles && effect.particle_count) {
            weak_ref link;
            if (object) link = r.hit_object;
            if (impact_spawn_particles(effect, pose, link, uint16_t(element), 0, m.effects_random))
                ++m.effect_particles;
        }
        // The explosive's own particles ignore the particles switch and are placed without a link
        // to the object.
        if (explosive && !b.impact_particles.is_null() && !b.impact_particles.empty() && g_level)
            g_level->spawn_particles(pose, vec3f{0, 0, 0}, b.impact_particles);
    }
};

} // namespace

// The order matters: the blast is queued before the tests on material, player and pair, so an
// explosive bullet goes off even where no surface effect is shown. effects_random is advanced
// without a lock, so calls must not overlap.
void bullet_manager::apply_effects(const bullet_hit& r, const hit_point& entry, const hit_point& exit,
                                   uobject* object, bool on_bone, bool marks) {
    const bullet& b = r.shot;
    if (b.flags & bullet::flag_explosive) {
        area_hit a;
        if (area_hit::from_bullet(a, b, entry.position, r.impact_power, r.impact_impulse))
            area_hit_queue::instance().push(static_cast<area_hit&&>(a), 1);
    }
    if (r.material == 0xFFFF) return;
    // The player's own body shows nothing of the hits it takes here.
    if (object && effects_is_level_player(object)) return;
    const bullet_mtl_desc* pair = bullet_material_pair(b.material, r.material);
    if (!pair) return;
    const uint16_t bone = on_bone ? uint16_t(r.element) : uint16_t(0xFFFF);
    if (marks) {
        weak_ref link;
        if (object) link = r.hit_object;
        if (entry.valid && pair->marks.frame_count &&
            mark_set::place(pair->marks, entry.position, entry.normal, b.wm_size, link, bone, effects_random))
            ++effect_marks;
        if (exit.valid && pair->back_marks.frame_count &&
            mark_set::place(pair->back_marks, exit.position, exit.normal, b.wm_size, link, bone,
                            effects_random))
            ++effect_marks;
    }
    // A silent bullet still sounds, but its stimulus carries type 0.
    const uint32_t ai = b.silent ? 0u : pair->ai_sound_type;
    effects_impact_play p{*this, r, object, r.element, r.physics_material};
    if (entry.valid) p.play(pair->effect, entry.position, entry.normal, ai, marks);
    if (exit.valid) p.play(pair->back_effect, exit.position, exit.normal, ai, marks);
}

// The strong reference keeps the target through effects and delivery; a target destroyed since the
// record was made is skipped. Effects come first and the hit last, and either can be left out
// without the other.
void bullet_manager::object_hit(const bullet_hit& r) {
    ref_ptr<uobject> o = r.hit_object.lock<uobject>();
    if (!o) return;
    const bullet& b = r.shot;
    // An NPC that counts the shooter a friend (or what hangs on one) takes nothing of its shots.
    if (const uobject* from = b.initiator.get<uobject>(); from && o->dispatch_to_owners(from, false)) {
        ++friend_hits;
        return;
    }
    matrix inv;
    if (!matrix_inverse(inv, o->world)) inv = matrix::identity();
    const vec3f local = transform_point(r.entry.position, inv);
    vec3f at = local;
    const skeleton_instance* k = o->get_kinematics();
    if (k) {
        // The point in the frame of the bone hit.
        matrix bone_inv;
        if (!matrix_inverse(bone_inv, k->bone_matrix(uint16_t(r.element)))) bone_inv = matrix::identity();
        // Bone matrices are relative to the object, so the point goes from world to object above
        // and from object to bone here.
        at = transform_point(local, bone_inv);
        const base_npc* npc = uobject_cast<base_npc>(o.get());
        const uobject* from = b.initiator.get<uobject>();
        // Friendly means that both are NPCs and the target counts the shooter a friend. It
        // suppresses apply_effects as a whole, an explosive's blast included, but the hit further
        // down is still delivered.
        const bool friendly =
            npc && from && uobject_cast<base_npc>(const_cast<uobject*>(from)) && npc->is_friend(from);
        if (!friendly) {
            apply_effects(r, r.entry, r.exit, o.get(), true, true);
            if (npc && !effects_is_level_player(o.get())) splash_wall_blood(r);
        }
    } else {
        apply_effects(r, r.entry, r.exit, o.get(), false, true);
    }
    // Close to the muzzle a hit counts only while its shooter lives.
    const bool close = r.entry.distance <= settings_.cancel_on_death;
    // The effects have already been shown by now, so a dead or vanished shooter only cancels the
    // hit itself.
    if (close) {
        const uobject* from = b.initiator.get<uobject>();
        if (!from || !from->is_alive()) return;
    }
    hit_desc h;
    bullet_hit_desc(h, r, at, k ? uint16_t(r.element) : uint16_t(0xFFFF), close);
    uobject::notify_manager(o.get(), h);
    ++delivered_hits;
}

// Adds a random vector of length tan(angle) * u1 to d and normalises the sum. d must be unit
// length and angle, in radians, below a quarter turn. An offset square to d turns it by up to
// angle, one leaning back a little more: at 30 degrees the length reaches 0.577 and the turn about
// 35 degrees.
vec3f random_cone_direction(const vec3f& d, float angle, uint32_t& random) {
    auto draw = [&random] {
        random = random * 214013u + 2531011u;
        return float((random >> 16) & 0x7FFFu) / 32767.0f;
    };
    const float u1 = draw(), u2 = draw(), u3 = draw();
    // z and h describe a point spread evenly over the unit sphere: u2 = 0.5 gives z = 0 and h = 1.
    // fmax keeps rounding from putting a negative number under the root.
    const float z = 2.0f * u2 - 1.0f, h = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const float phi = 6.2831855f * u3, s = std::tan(angle) * u1;
    return effects_unit(vec3f{d.x + s * std::cos(phi) * h, d.y + s * std::sin(phi) * h, d.z + s * z});
}

// Looks for surfaces behind the creature with three rays from the entry point, spread around the
// bullet's direction, and returns how many marks the renderer accepted. All three share one frame
// and one size.
uint32_t bullet_manager::splash_wall_blood(const bullet_hit& r) {
    const bullet& b = r.shot;
    // A death mark material the table lacks reads no pair at all.
    if (settings_.death_wallmark_material == 0xFFFF) return 0;
    const bullet_mtl_desc* pair = bullet_material_pair(b.material, settings_.death_wallmark_material);
    // The count is capped at max_frames, and zero covers both a missing pair and a pair without
    // frames, which would break the modulo below.
    const uint16_t n = pair ? (pair->marks.frame_count < mtl_marks::max_frames ? pair->marks.frame_count
                                                                               : mtl_marks::max_frames)
                            : uint16_t(0);
    if (n == 0) return 0;
    effects_random = effects_random * 214013u + 2531011u;
    const uint16_t frame = pair->marks.frames[((effects_random >> 16) & 0x7FFFu) % n];
    // The mean of twice the bullet's mark size and the material's: 0.05 and 0.3 give (0.1 + 0.3) *
    // 0.5 = 0.2.
    const float size = (2.0f * b.wm_size + pair->marks.marks_size) * 0.5f;
    // These stand for a target that is not an NPC or has no parameters; the angle is 30 degrees in
    // radians.
    float distance = 1.5f, dispersion = 0.5235988f;
    bool animate = false;
    ref_ptr<uobject> creature = r.hit_object.lock<uobject>();
    if (const base_npc* npc = uobject_cast<base_npc>(creature.get()); npc && npc->npc_params) {
        const npc_tuning& t = npc->npc_params->tuning;
        distance = t.wall_blood_distance, dispersion = t.wall_blood_dispersion,
        animate = t.wall_blood_animate;
    }
    uint32_t placed = 0;
    for (int i = 0; i < 3; ++i) {
        const vec3f dir = random_cone_direction(b.direction, dispersion, effects_random);
        collision_ray ray;
        ray.origin = r.entry.position;
        ray.dir = dir;
        ray.range = distance;
        ray.mask = ray_mask_proxy_forms | ray_mask_static_forms;
        ray.mode = ray_world_normals | ray_entry_only | ray_single_sided;
        ray_hit h;
        // The creature itself is excluded, or rays starting on its body could mark it instead of
        // what is behind. A distance of zero or less places nothing.
        if (!(distance > 0.0f) || !ray_query_nearest_except(ray, nullptr, h, r.hit_object)) continue;
        const vec4f point{ray.origin.x + dir.x * h.distance, ray.origin.y + dir.y * h.distance,
                          ray.origin.z + dir.z * h.distance, 1.0f};
        const vec4f normal{h.normal.x, h.normal.y, h.normal.z, 0.0f};
        if (!g_render) continue;
        // A form whose owner is already gone gives null just as level geometry does, and the mark
        // is then added without a target.
        ref_ptr<uobject> on =
            h.form && h.form->kind != cform::kind_static ? h.form->owner.lock<uobject>() : ref_ptr<uobject>();
        bool ok;
        if (on) {
            entity_wallmark_target target(*on);
            // A negative index names no element, so the mark gets 0xFFFF and the default
            // parameter; the animate choice only travels with an element.
            const bool element = h.index >= 0;
            ok = g_render->add_wallmark(
                frame, point, normal, size, false, &target, element ? uint16_t(h.index) : uint16_t(0xFFFF),
                3.1415927f, element ? vec4f{animate ? 1.0f : 0.0f, 0, 0, 0} : wallmark_default_param);
        } else {
            ok = g_render->add_wallmark(frame, point, normal, size, false, nullptr, 0xFFFF, 3.1415927f,
                                        wallmark_default_param);
        }
        if (ok) ++placed;
    }
    blood_marks += placed;
    if (placed && hit_log_enabled())
        log_printf("* [bullets] blood behind [%s]: %u marks", effects_name_of(creature.get()), placed);
    return placed;
}

// Waits for the flight tasks before taking the records, then handles the whole batch on the
// calling thread, which is what lets the counters and effects_random go without a lock.
void bullet_manager::process_hits() {
    wait_flights(g_engine.tasks);
    u_vector<bullet_hit> records = take_hits();
    const uint32_t n = records.size();
    if (n == 0) return;
    // Owners before what hangs on them: by depth in the parent chain.
    u_vector32<uint64_t> order;
    if (!order.resize(n)) return;
    // Depth sits in the upper half and the record index in the lower: record 3 at depth 2 becomes
    // 0x0000000200000003. The records themselves never move.
    for (uint32_t i = 0; i < n; ++i)
        order[i] = (uint64_t(effects_depth_of(records[i])) << 32) | i;
    // A Shell sort with gaps from the row 1, 4, 13 and so on: 40 records start at 13, then use 4
    // and 1.
    uint32_t gap = 1;
    while (gap <= n / 9)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i) {
            // Only depths are compared, so the order among equal depths is not kept for certain
            // once a batch reaches 9 records and the first gap exceeds 1. Records without a live
            // object have depth 0 and come first.
            const uint64_t v = order[i];
            uint32_t j = i;
            for (; j >= gap && (order[j - gap] >> 32) > (v >> 32); j -= gap)
                order[j] = order[j - gap];
            order[j] = v;
        }
    for (uint32_t i = 0; i < n; ++i) {
        const bullet_hit& r = records[uint32_t(order[i] & 0xFFFFFFFFu)];
        const bullet& b = r.shot;
        // A fly-by is reported and sounded, then skips the weapon's callback and the hit delivery
        // below.
        if (r.kind == 1) {
            ++fly_bys;
            // The player's hit triggers that wait for bullets flying by hear this one.
            if (g_level && !g_level->player.empty()) {
                hit_desc h;
                bullet_hit_desc(h, r, r.entry.position, 0xFFFF, false);
                // The bullet's own power replaces the impact power filled in by bullet_hit_desc.
                h.power = b.power();
                g_level->script_events.report_hit(g_level->player, h, true);
            }
            const bullet_mtl_desc* pair = bullet_material_pair(b.material, effects_air_material());
            if (!pair || !pair->effect.sound.item.is_alive()) continue;
            ref_ptr<sound_anchor> a = ref_ptr<sound_anchor>::adopt(
                sound_anchor::create(b.initiator.get<uobject>(), r.entry.position, nullptr,
                                     b.silent ? 0u : pair->ai_sound_type, 5000));
            if (play_world_sound(pair->effect, r.entry.position, 1.0f, a.get())) ++effect_sounds;
            continue;
        }
        // The weapon hears of the hit before the target does, and also when object_hit then drops
        // it. A weapon that is gone is passed over.
        if (weapon* w = uobject_cast<weapon>(b.weapon.get<uobject>()))
            w->on_my_bullet_hit(r.hit_object, r.entry.position);
        if (r.is_object) {
            object_hit(r);
        } else {
            ++world_hits;
            apply_effects(r, r.entry, r.exit, nullptr, false, true);
        }
    }
}
