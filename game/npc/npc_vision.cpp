// What an NPC's sight asks of the level: the characters and AI-visible entities in its view
// volume (the spatial database's cells the volume crosses, each sphere tested against the volume's
// six planes), points on them through their local boxes, rays through the collision world (the
// looking NPC, the looked-at object and attached children never block), the NPC's eyes, the
// engine's frame and task pool, and the "ai_log_vision" lines of what it starts and stops seeing.
// The NPC's look requests go through its sight ("ai_watch <npc> <object> <ms>" tries one from the
// console); the level's player is the one object an NPC goes on looking for where it was last seen
// or heard.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/perception/vision_world.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/frustum.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/spatial_object.h"
#include "game/npc/npc_classes.h"
#include "game/npc/body/npc_ph_skeleton.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "animation/skeleton/skeleton.h"
#include "physics/world/forms/cform.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"

namespace {

uint8_t g_log_vision = 0;
cmd_on_off log_vision_var("ai_log_vision", &g_log_vision);

// How long an NPC goes on looking for the player where it lost or heard it, and the time left
// above which the player still counts as strictly and as fully seen there: the first second as
// if in plain view, the next as seen but not in aim, then only remembered.
constexpr uint32_t player_check_hold_ms = 4000, player_check_strict_ms = 3000, player_check_full_ms = 2000;

// "ai_watch <npc> <object> <ms> [bone]": the NPC watches the object (its centre, or the named
// bone) until it stayed in view that long.
struct watch_request {
    char npc[64] = {};
    char object[64] = {};
    char bone[64] = {};
    uint32_t ms = 0;
    bool pending = false;
};
spin_lock g_watch_lock;
watch_request g_watch;

void watch_cmd(const char* args) {
    watch_request r;
    int ms = -1;
    if (!args || std::sscanf(args, "%63s %63s %d %63s", r.npc, r.object, &ms, r.bone) < 3 || ms < 0 ||
        ms > 600000) {
        log_printf("usage: ai_watch <npc> <object> <ms from 0 to 600000> [bone]");
        return;
    }
    r.ms = uint32_t(ms);
    r.pending = true;
    lock_guard<spin_lock> hold(g_watch_lock);
    g_watch = r;
}
cmd_func watch_command("ai_watch", &watch_cmd, cmd_enabled);

uobject* entity_of(const weak_ref& o) {
    ref_counted* r = o.get<ref_counted>();
    return r ? static_cast<uobject*>(static_cast<spatial_object*>(r)) : nullptr;
}

const base_npc& npc_of(const ai_npc& n) {
    return static_cast<const base_npc&>(n);
}

vec3f normalised(const vec3f& v) {
    const float l = length(v);
    return l > 1e-7f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

// The pyramid's six planes, each stored as (normal pointing in, d) with n·p + d >= 0 inside.
struct view_volume_planes {
    vec4f plane[6];
    uint32_t count = 0;
    void add(const vec3f& n, const vec3f& through) {
        const vec3f u = normalised(n);
        plane[count++] = {u.x, u.y, u.z, -dot(u, through)};
    }
    bool touches(const vec3f& c, float radius) const {
        for (uint32_t i = 0; i < count; ++i)
            if (plane[i].x * c.x + plane[i].y * c.y + plane[i].z * c.z + plane[i].w < -radius) return false;
        return true;
    }
};

struct gather_context {
    const base_npc* npc;
    view_volume_planes planes;
    void (*fn)(void*, const weak_ref&);
    void* user;
    uint32_t visited = 0;
};

// What a sight gathers: the objects their class marks as seen by the AI (characters, props,
// active interest points) and those a look request watches. Items and carried gear are never
// candidates: each would take a turn of the one or two ray tests a pass makes.
bool seen_kind(const uobject& o) {
    return (o.spatial_flags() & (spatial_visible_for_ai | spatial_watched)) != 0;
}

// The box a sight spreads its test points over and aims at: the model's; a body without a model
// (the player seen from outside) has the character box of its stance, feet at its origin.
bool sight_box(const uobject& e, vec4f& lo, vec4f& hi) {
    if (e.get_local_box(lo, hi) && (hi.x > lo.x || hi.y > lo.y || hi.z > lo.z)) return true;
    auto* n = uobject_cast<base_npc>(const_cast<uobject*>(&e));
    const ph_skeleton_params* s = n ? n->skeleton_params() : nullptr;
    if (!s) return false;
    uint32_t box = 0;
    if (const cplayer* p = uobject_cast<cplayer>(n); p && p->body) box = p->body->cur_box();
    if (box >= 3) box = 0;
    const vec3f c = s->character.box_center[box], h = s->character.box_size[box];
    if (h.x <= 0.0f && h.y <= 0.0f && h.z <= 0.0f) return false;
    lo = {c.x - h.x, c.y - h.y, c.z - h.z, 0.0f};
    hi = {c.x + h.x, c.y + h.y, c.z + h.z, 0.0f};
    return true;
}

void visit(gather_context& g, uobject& o, int depth) {
    if (depth > 8) return;
    if (!o.is_visible_to(g.npc)) return;
    g.fn(g.user, o.get_self_ref());
    for (const weak_ref& r : o.children) {
        uobject* c = r.get<uobject>();
        if (c && c->parent_bone != 0xFFFF && seen_kind(*c)) visit(g, *c, depth + 1);
    }
}

bool gathered(void* user, spatial_proxy* p) {
    auto& g = *static_cast<gather_context*>(user);
    // Entities are the proxies that name a ray target (lights and the level's collision do not).
    ray_entity* target = p->ray_target();
    if (!target) return false;
    auto* o =
        static_cast<uobject*>(static_cast<spatial_object*>(const_cast<ref_counted*>(target->ray_identity())));
    if (!seen_kind(*o) || o->parent.is_alive()) return false;
    // Where the spatial database has it: a dead body lying in its shell is seen higher than its node.
    float s[4];
    o->get_spatial_position(s);
    if (!g.planes.touches(vec3f{s[0], s[1], s[2]}, s[3])) return false;
    ++g.visited;
    visit(g, *o, 0);
    return false;
}

void gathered_batch(void* user, spatial_batch& batch, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        gathered(user, batch.entries[i]);
}

struct ray_context {
    const ref_counted* npc;
    const ref_counted* target;
};

bool ray_accepts(void* user, const collision_ray&, ray_entity* e) {
    const auto& c = *static_cast<const ray_context*>(user);
    const ref_counted* id = e->ray_identity();
    if (id == c.npc || id == c.target) return false;
    // Attached things (weapons in hands, carried items) are their holder's.
    return e->ray_root() == e;
}

class level_vision_world final : public vision_world {
  public:
    void view_volume(const ai_npc& npc, const vec3f& eye, const vec3f& dir, float range, float bwd_range,
                     float fov, void (*fn)(void*, const weak_ref&), void* context) const override {
        if (!g_spatial_db) return;
        const base_npc& n = npc_of(npc);
        const vec3f d = normalised(dir);
        vec3f r{n.world.m[0][0], n.world.m[0][1], n.world.m[0][2]};
        vec3f u = cross(r, d);
        if (length(u) < 1e-5f) {
            r = std::fabs(d.y) < 0.9f ? normalised(cross(vec3f{0.0f, 1.0f, 0.0f}, d))
                                      : vec3f{1.0f, 0.0f, 0.0f};
            u = cross(r, d);
        }
        u = normalised(u);
        r = normalised(cross(d, u));
        const vec3f back = eye - d * bwd_range, front = eye + d * range;
        const float hb = bwd_range * 0.5f, hf = range * std::tan(fov * 0.5f);
        gather_context g{&n, {}, fn, context};
        g.planes.add(d, back);
        g.planes.add(d * -1.0f, front);
        // Each side through its back and front edges, facing in.
        auto side = [&](const vec3f& axis) {
            const vec3f b = back + axis * hb, f = front + axis * hf;
            const vec3f edge = f - b;
            const vec3f other = cross(axis, d);
            vec3f normal = cross(edge, other);
            if (dot(normal, axis) > 0.0f) normal = normal * -1.0f;
            g.planes.add(normal, b);
        };
        side(r);
        side(r * -1.0f);
        side(u);
        side(u * -1.0f);
        // The database walks only the cells the volume crosses and hands out only what the AI may
        // see: a box around the volume took in every prop and body of the cells around it, which
        // in a crowded level grew the gather with the level's contents rather than with the view's.
        frustum f;
        for (uint32_t i = 0; i < g.planes.count; ++i) {
            const vec4f& q = g.planes.plane[i];
            frustum::add_plane(f, vec4f{-q.x, -q.y, -q.z, -q.w});
        }
        frustum::select_test(f);
        g_spatial_db->frustum_query(spatial_batch_callback{&g, &gathered_batch}, spatial_frustum_per_object,
                                    spatial_visible_for_ai | spatial_watched, f, nullptr, 0.0f, 0.0f);
    }

    bool pose_point(const weak_ref& o, const vec3f& local, bool strict, const vec3f* origin,
                    vec3f& out) const override {
        (void)strict;
        const uobject* e = entity_of(o);
        if (!e) return false;
        vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
        vec3f p = local;
        // A unit direction spread over 80 % of the object's box, from its centre.
        if (sight_box(*e, lo, hi))
            p = vec3f{(lo.x + hi.x) * 0.5f + local.x * (hi.x - lo.x) * 0.4f,
                      (lo.y + hi.y) * 0.5f + local.y * (hi.y - lo.y) * 0.4f,
                      (lo.z + hi.z) * 0.5f + local.z * (hi.z - lo.z) * 0.4f};
        matrix m = e->world;
        if (origin && origin->x < 1.7014117e38f) {
            m.m[3][0] = origin->x;
            m.m[3][1] = origin->y;
            m.m[3][2] = origin->z;
        }
        out = transform_point(p, m);
        return true;
    }

    bool ray_blocked(const ai_npc& npc, const weak_ref& target, const vec3f& from, const vec3f& dir,
                     float length, uint32_t query_flags, float (&tri)[3][4]) const override {
        collision_ray r;
        r.origin = from;
        r.dir = dir;
        r.range = length;
        r.mask = query_flags & (ray_mask_static_forms | ray_mask_proxy_forms);
        r.mode = ray_any_hit;
        ray_context c{static_cast<const ref_counted*>(static_cast<const spatial_object*>(&npc_of(npc))),
                      target.get<ref_counted>()};
        return ray_test_any(r, &tri, ray_filter{&c, &ray_accepts});
    }

    void eye_pose(const ai_npc& npc, vec3f& position, vec3f& direction, float& extent) const override {
        auto& n = const_cast<base_npc&>(npc_of(npc));
        const vec4f* rows = n.eye_row();
        position = {rows[0].x, rows[0].y, rows[0].z};
        direction = normalised(vec3f{rows[1].x, rows[1].y, rows[1].z});
        vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
        extent = n.get_local_box(lo, hi) ? std::fmax(hi.x - lo.x, hi.z - lo.z) : 0.0f;
    }

    uint32_t frame_number() const override { return g_engine.frame; }
    uint32_t frame_elapsed() const override { return g_engine.timer.frame_ms; }
    taskpool* tasks() const override { return &g_engine.tasks; }

    bool is_level_player(const ai_npc& npc) const override {
        return g_level && g_level->player.cell() &&
               g_level->player.get<ref_counted>() ==
                   static_cast<const ref_counted*>(static_cast<const spatial_object*>(&npc_of(npc)));
    }

    // A living enemy in view is tested every pass. With one ray a pass shared by a room's worth of
    // objects each comes round once in several seconds, and a foe crossing a doorway in two would
    // mostly slip through unseen; the pass tests four points at most, so a crowd of foes stays bounded.
    bool check_priority(const ai_npc& npc, const weak_ref& o, uint8_t& age) const override {
        (void)age;
        const uobject* e = entity_of(o);
        const centity* self = uobject_cast<centity>(const_cast<base_npc*>(&npc_of(npc)));
        const centity* c = e ? uobject_cast<centity>(const_cast<uobject*>(e)) : nullptr;
        return self && c && c->health > 0.0f && self->is_enemy(c);
    }

    float entity_speed(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        if (!e) return 0.0f;
        vec3f v{0.0f, 0.0f, 0.0f};
        e->get_velocity(v);
        return length(v);
    }

    // The light on the object where its point lies, the object itself left out of the rays.
    float light_level(const weak_ref& o, const vec3f& p, uint8_t kind) const override {
        (void)kind;
        if (!g_level) return 1.0f;
        const uobject* e = entity_of(o);
        thread_local int32_t seed = 1;
        return g_level->lighting.level_at(
            p, 0.0f, e ? e->sector_id() : uint16_t(0xFFFF),
            e ? static_cast<const ref_counted*>(static_cast<const spatial_object*>(e)) : nullptr, seed);
    }

    bool can_be_seen(const weak_ref& o, const ai_npc& by) const override {
        const uobject* e = entity_of(o);
        return e && e->is_visible_to(&npc_of(by));
    }

    vec3f visual_reference_point(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        if (!e) return vec3f{0.0f, 0.0f, 0.0f};
        vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
        vec3f p{0.0f, 0.0f, 0.0f};
        if (sight_box(*e, lo, hi))
            p = vec3f{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
        return transform_point(p, e->world);
    }

    // A bone's place through the object's pose; the centre without a skeleton or for a bone the
    // skeleton does not have.
    bool watched_point(const weak_ref& o, uint16_t bone, vec3f& out) const override {
        const uobject* e = entity_of(o);
        if (!e) return false;
        const skeleton_instance* k = bone != 0xFFFF ? e->get_kinematics() : nullptr;
        const skeleton* sk = k ? k->get_skeleton() : nullptr;
        if (sk && bone < sk->bone_count()) {
            const matrix& b = k->bone_matrix(bone);
            out = transform_point(vec3f{b[3][0], b[3][1], b[3][2]}, e->world);
            return true;
        }
        out = visual_reference_point(o);
        return true;
    }

    bool has_skeleton(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        const skeleton_instance* k = e ? e->get_kinematics() : nullptr;
        return k && k->get_skeleton() && k->get_skeleton()->bone_count() > 0;
    }

    // Every tenth ray job, so that a run can tell how far each sight has come.
    void on_job_started(const ai_npc& npc, bool gather, uint32_t count) const override {
        if (g_log_vision && !gather && count % 10 == 0)
            log_printf("* [ai] vision: %s ran %u ray jobs", npc.ai_npc_name(), count);
    }

    void on_watch_begin(const weak_ref& o) const override {
        if (uobject* e = entity_of(o)) e->watch_begin();
    }
    void on_watch_end(const weak_ref& o) const override {
        if (uobject* e = entity_of(o)) e->watch_end();
    }

    bool alt_check_params(const weak_ref& o, uint32_t& hold, uint32_t& strict,
                          uint32_t& full) const override {
        const uobject* e = entity_of(o);
        // A client's NPCs are the host's: only where they think is the player looked for.
        if (!e || !g_level || e != g_level->player_entity() || !g_entity_manager ||
            !g_entity_manager->is_server())
            return false;
        hold = std::max(hold, player_check_hold_ms);
        strict = player_check_strict_ms;
        full = player_check_full_ms;
        return true;
    }

    void on_checked_position(const ai_npc& npc, const weak_ref& o, const vec3f& p) const override {
        auto& n = const_cast<base_npc&>(npc_of(npc));
        const bool was = n.checks_player_at.x < 1.7014117e38f, is = p.x < 1.7014117e38f;
        n.checks_player_at = p;
        if (!g_log_vision || was == is) return;
        const uobject* e = entity_of(o);
        const char* name = e && e->name.c_str() ? e->name.c_str() : "?";
        if (is)
            log_printf("* [ai] vision: %s looks for %s at %.2f %.2f %.2f", npc.ai_npc_name(), name, p.x, p.y,
                       p.z);
        else
            log_printf("* [ai] vision: %s no longer looks for %s", npc.ai_npc_name(), name);
    }

    void on_visibility_full(const ai_npc& npc, const weak_ref& o, uint32_t ms, uint32_t passes,
                            float distance, float light) const override {
        if (!g_log_vision) return;
        const uobject* e = entity_of(o);
        log_printf("* [ai] vision: %s's sight of %s grew full in %u ms over %u passes at %.1f m, light %.2f",
                   npc.ai_npc_name(), e && e->name.c_str() ? e->name.c_str() : "?", ms, passes,
                   double(distance), double(light));
    }
    void on_visible_change(const ai_npc& npc, const weak_ref& o, bool visible) const override {
        if (!g_log_vision) return;
        const uobject* e = entity_of(o);
        const char* name = e && e->name.c_str() ? e->name.c_str() : "?";
        log_printf("* [ai] vision: %s %s %s", npc.ai_npc_name(), visible ? "sees" : "loses", name);
    }
};

const level_vision_world g_vision_world;

} // namespace

const vision_world* base_npc::ai_vision_world() const {
    return &g_vision_world;
}

namespace {

vision_sensor* sight_of(const base_npc& n) {
    return n.brain ? n.brain->memory.vision() : nullptr;
}

uint64_t watch_key(const base_npc& n) {
    return uint64_t(reinterpret_cast<uintptr_t>(&n));
}

} // namespace

bool base_npc::watch(uobject* object, uint16_t bone, float max_distance, float angle, uint32_t required_ms,
                     bool reset_when_lost, bool repeat, look_callback callback) {
    vision_sensor* s = sight_of(*this);
    if (!s || !object || !s->attached()) return false;
    s->add_look_request(object->get_self_ref(), bone, max_distance, angle, float(required_ms) * 0.001f,
                        reset_when_lost ? 1 : 0, repeat ? 1 : 0, callback, watch_key(*this));
    return true;
}

void base_npc::unwatch(uobject* object) {
    vision_sensor* s = sight_of(*this);
    if (s && object) s->remove_look_request(object->get_self_ref(), watch_key(*this));
}

bool base_npc::watches(const uobject* object) const {
    const vision_sensor* s = sight_of(*this);
    return s && object && s->is_watched(const_cast<uobject*>(object)->get_self_ref());
}

void base_npc::on_console_watch(void* npc) {
    auto* n = static_cast<base_npc*>(npc);
    const uobject* e = entity_of(n->console_watch);
    log_printf("* [ai] vision: %s has watched %s for %u ms", n->ai_npc_name(),
               e && e->name.c_str() ? e->name.c_str() : "?", n->console_watch_ms);
    n->console_watch.reset();
}

void base_npc::take_watch_request() {
    watch_request r;
    {
        lock_guard<spin_lock> hold(g_watch_lock);
        if (!g_watch.pending || std::strcmp(g_watch.npc, ai_npc_name()) != 0) return;
        r = g_watch;
        g_watch.pending = false;
    }
    const weak_ref target =
        g_entity_manager ? g_entity_manager->find_by_name(str_shared(r.object)) : weak_ref();
    uobject* e = entity_of(target);
    uint16_t bone = 0xFFFF;
    if (e && r.bone[0]) {
        const skeleton_instance* k = e->get_kinematics();
        bone = k ? k->find_bone_id(str_shared(r.bone)) : uint16_t(0xFFFF);
        const skeleton* sk = k ? k->get_skeleton() : nullptr;
        if (!sk || bone >= sk->bone_count()) {
            log_printf("! ai_watch: \"%s\" has no bone \"%s\"", r.object, r.bone);
            return;
        }
    }
    // The range and cone of an ordinary glance: 30 m, 60 degrees either side.
    if (!e || !watch(e, bone, 30.0f, 1.0472f, r.ms, false, false, {&base_npc::on_console_watch, this})) {
        log_printf("! ai_watch: %s cannot watch \"%s\"", ai_npc_name(), r.object);
        return;
    }
    console_watch = target;
    console_watch_ms = r.ms;
    if (bone != 0xFFFF)
        log_printf("* [ai] vision: %s watches %s at its bone %s", ai_npc_name(), r.object, r.bone);
    else
        log_printf("* [ai] vision: %s watches %s", ai_npc_name(), r.object);
}
