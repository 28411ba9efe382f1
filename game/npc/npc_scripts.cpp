// The NPC's AI scripts from content: a script record of "scripts\ai\<name>.bin" rebuilt into the
// NPC's cover-path slot and handed to its brain's script task, and the cover-reached call such a
// script ends with. The console aid "ai_script <npc> <name>" hands a named NPC a record until the
// script blocks that build these scripts arrive; it is taken by the NPC's next brain frame.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/covers/cover_manager.h"
#include "animation/skeleton/skeleton.h"
#include "ai/covers/cover_table.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/containers/u_vector.h"
#include "core/compression/half.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "game/level/spatial_object.h"
#include "game/level/igame_level.h"
#include "game/npc/console_hits.h"
#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/weapons/weapon_classes.h"
#include "game/session/entities/entity_manager.h"

namespace {

member_callback_registration cover_reached_reg("base_npc:on_cover_reached",
                                               member_function<&base_npc::on_cover_reached>(),
                                               callback_kind::entity);

// The cover-path slot: the script actions that walk to covers build theirs there too.
constexpr uint32_t cover_script_slot = 1;

struct script_request {
    char npc[64] = {};
    char name[64] = {};
};
spin_lock g_request_lock;
// One waiting request per NPC, so a configuration file may hand several NPCs their scripts; a later
// line for the same NPC replaces its earlier one.
u_vector<script_request> g_requests;

void script_cmd(const char* args) {
    script_request r;
    if (!args || std::sscanf(args, "%63s %63s", r.npc, r.name) != 2) {
        log_printf("usage: ai_script <npc> <script record>");
        return;
    }
    lock_guard<spin_lock> hold(g_request_lock);
    for (script_request& w : g_requests)
        if (std::strcmp(w.npc, r.npc) == 0) {
            w = r;
            return;
        }
    g_requests.push_back(r);
}
cmd_func script_command("ai_script", &script_cmd, cmd_enabled);

bool take_request(const char* npc, script_request& out) {
    lock_guard<spin_lock> hold(g_request_lock);
    if (!npc) return false;
    for (uint32_t i = 0; i < g_requests.size(); ++i)
        if (std::strcmp(g_requests[i].npc, npc) == 0) {
            out = g_requests[i];
            g_requests.erase(i);
            return true;
        }
    return false;
}

// "ai_hit <npc> <power> [bone] [from <entity>]": a bullet's hit from the player (or the named
// entity; a weapon's bullet is of its class) on the NPC's bone (its head bone without one), for
// trying hit reactions from the console. Hits wait in the order typed, so a configuration file may name
// several.
struct hit_request {
    char npc[64] = {};
    char bone[64] = {};
    char from[64] = {};
    float power = 0.0f;
};
u_vector<hit_request> g_hit_requests;

void hit_cmd(const char* args) {
    hit_request r;
    char t[4][64] = {};
    const int n =
        args ? std::sscanf(args, "%63s %f %63s %63s %63s %63s", r.npc, &r.power, t[0], t[1], t[2], t[3]) : 0;
    const int words = n > 2 ? n - 2 : 0;
    // [bone] [from <entity>]: the bone may be left out.
    const int at = words > 0 && std::strcmp(t[0], "from") != 0 ? 1 : 0;
    if (at) std::snprintf(r.bone, sizeof r.bone, "%s", t[0]);
    const bool from_ok = words == at || (words == at + 2 && std::strcmp(t[at], "from") == 0);
    if (words == at + 2) std::snprintf(r.from, sizeof r.from, "%s", t[at + 1]);
    if (n < 2 || !(r.power > 0.0f) || !(r.power < 1e6f) || !from_ok) {
        log_printf("usage: ai_hit <npc> <power above 0> [bone] [from <entity>]");
        return;
    }
    lock_guard<spin_lock> hold(g_request_lock);
    g_hit_requests.push_back(r);
}
cmd_func hit_command("ai_hit", &hit_cmd, cmd_enabled);

bool take_hit_request(const char* npc, hit_request& out) {
    lock_guard<spin_lock> hold(g_request_lock);
    if (!npc) return false;
    for (uint32_t i = 0; i < g_hit_requests.size(); ++i)
        if (std::strcmp(g_hit_requests[i].npc, npc) == 0) {
            out = g_hit_requests[i];
            g_hit_requests.erase(i);
            return true;
        }
    return false;
}

// "ai_anim_event <npc> <event>": the NPC's body tells the named animation event as a motion would,
// for events no motion of the demo carries (a watchman's "summon_wath" call for reinforcements).
struct console_event_request {
    char npc[64] = {};
    char event[64] = {};
};
u_vector<console_event_request> g_event_requests;

void anim_event_cmd(const char* args) {
    char npc[64] = {}, event[64] = {};
    if (!args || std::sscanf(args, "%63s %63s", npc, event) != 2) {
        log_printf("usage: ai_anim_event <npc> <event>");
        return;
    }
    lock_guard<spin_lock> hold(g_request_lock);
    // Made in place: a local request copied in read to the compiler as a pointer to the local kept.
    if (console_event_request* r = g_event_requests.emplace_back()) {
        std::memcpy(r->npc, npc, sizeof npc);
        std::memcpy(r->event, event, sizeof event);
    }
}
cmd_func anim_event_command("ai_anim_event", &anim_event_cmd, cmd_enabled);

bool take_event_request(const char* npc, console_event_request& out) {
    lock_guard<spin_lock> hold(g_request_lock);
    if (!npc) return false;
    for (uint32_t i = 0; i < g_event_requests.size(); ++i)
        if (std::strcmp(g_event_requests[i].npc, npc) == 0) {
            out = g_event_requests[i];
            g_event_requests.erase(i);
            return true;
        }
    return false;
}

} // namespace

bool take_console_hit(const char* entity, float& power) {
    hit_request r;
    if (!take_hit_request(entity, r)) return false;
    power = r.power;
    return true;
}

uint32_t base_npc::ai_frame() const {
    return g_engine.frame;
}

bool base_npc::ai_set_anim_param(const str_shared& param, float value) {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const uint16_t i = sk ? sk->find_param(param) : 0xFFFF;
    return i != 0xFFFF && set_anim_param_float(i, value);
}

float base_npc::ai_anim_param(const str_shared& param) const {
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    const uint16_t i = sk ? sk->find_param(param) : 0xFFFF;
    return i != 0xFFFF && i < anim_params.size() ? anim_params[i].as_fp32() : 0.0f;
}

uint16_t base_npc::ai_entity_id(const weak_ref& o) const {
    const uobject* u = o.get<uobject>();
    return u ? u->id : uint16_t(0xFFFF);
}

weak_ref base_npc::ai_entity_of_id(uint16_t entity) const {
    return g_entity_manager ? g_entity_manager->lookup(entity) : weak_ref();
}

bool base_npc::ai_reach_ray(const vec3f& from, const vec3f& direction, float length, reach_hit& out) const {
    if (!g_physics_world || length <= 0.0f) return false;
    float travelled = 0.0f;
    vec3f start = from;
    bool hit_any = false;
    // What the NPC carries, the dead and the level's own form (the floor the low rays graze, the
    // walls: no entity to strike) do not stop a strike: the ray goes on past them.
    for (int tries = 0; tries < 8 && travelled < length; ++tries) {
        ray_hit hit;
        if (!g_physics_world->ray_query(start, direction, length - travelled, 0x60000, 4, this, &hit)) break;
        uobject* o = static_cast<uobject*>(hit.shape_owner);
        bool pass = o == nullptr;
        for (uobject* u = o; u; u = u->parent.get<uobject>()) {
            const base_npc* c = uobject_cast<base_npc>(u);
            if (u == this || (c && c->health <= 0.0f)) pass = true;
        }
        travelled += hit.distance;
        if (!pass) {
            out.object.set_object(o);
            out.distance = travelled;
            hit_any = true;
            break;
        }
        const float step = hit.distance + 0.01f;
        travelled += 0.01f;
        start =
            vec3f{start.x + direction.x * step, start.y + direction.y * step, start.z + direction.z * step};
    }
    // A living player without a body model has no shape the rays meet: a strike meets him on his
    // character's capsule.
    uobject* pu = g_level ? g_level->player_entity() : nullptr;
    const base_npc* player = uobject_cast<base_npc>(pu);
    float d = 0.0f;
    if (player && player != this && player->health > 0.0f && !player->collision_form() && player->ph_body &&
        player->ph_body->raycast_capsule(from, direction, hit_any ? out.distance : length, d) &&
        (!hit_any || d < out.distance)) {
        out.object.set_object(pu);
        out.distance = d;
        hit_any = true;
    }
    return hit_any;
}

void base_npc::ai_local_box(vec3f& min, vec3f& max) const {
    vec4f lo, hi;
    if (!get_local_box(lo, hi)) {
        lo = local_box[0];
        hi = local_box[1];
    }
    min = vec3f{lo.x, lo.y, lo.z};
    max = vec3f{hi.x, hi.y, hi.z};
}

weak_ref base_npc::ai_parent_of(const weak_ref& o) const {
    const uobject* u = o.get<uobject>();
    return u ? u->parent : weak_ref();
}

bool base_npc::ai_is_character(const weak_ref& o) const {
    return uobject_cast<base_npc>(o.get<uobject>()) != nullptr;
}

bool base_npc::ai_is_player(const weak_ref& o) const {
    return g_level && o.is_alive() && o.cell() == g_level->player.cell();
}

void base_npc::on_cover_reached(uint32_t index) {
    (void)index;
    if (!brain || !brain->held_cover.cover()) return;
    notify_cover_event(cover_event_reached, &brain->held_cover);
}

bool base_npc::run_script_record(const char* record) {
    if (!brain || !record) return false;
    char path[96];
    std::snprintf(path, sizeof path, "ai\\%s", record);
    ref_ptr<archive_stream> ar = typed_data_open(path);
    if (!ar) {
        log_printf("! ai_script: no script record \"%s\" for %s", record, ai_npc_name());
        return false;
    }
    ai_script& s = script_slots[cover_script_slot];
    // The task lets go of the slot before it is rebuilt under it.
    brain->script_task.set_script(nullptr);
    if (!s.load(*ar)) {
        s.reset(ai_script::own_id);
        log_printf("! ai_script: the script record \"%s\" does not read", record);
        return false;
    }
    // The slot's scripts are the NPC's own whatever the record says.
    s.id = ai_script::own_id;
    brain->script_task.set_script(&s);
    wake_brain("base_npc::run_script_record");
    return true;
}

void base_npc::take_script_request() {
    take_watch_request();
    take_memory_request();
    script_request r;
    if (take_request(ai_npc_name(), r) && run_script_record(r.name))
        log_printf("* [ai] script: %s runs \"%s\", %u parts", ai_npc_name(), r.name,
                   unsigned(script_slots[cover_script_slot].parts.size()));
    console_event_request er;
    if (take_event_request(ai_npc_name(), er)) {
        log_printf("NPC [%s] animation event [%s]", ai_npc_name(), er.event);
        const str_shared name(er.event);
        on_body_request_event(name);
        if (brain) brain->on_anim_event(er.event);
        on_anim_event(name);
    }
    hit_request hr;
    if (take_hit_request(ai_npc_name(), hr)) {
        hit_desc h;
        uobject* by = nullptr;
        if (!hr.from[0]) {
            by = g_level ? g_level->player_entity() : nullptr;
        } else if (g_entity_manager) {
            by = g_entity_manager->find_by_name(str_shared(hr.from)).get<uobject>();
        }
        if (hr.from[0] && !by) {
            log_printf("~ ai_hit: no entity [%s] to hit %s from", hr.from, ai_npc_name());
            return;
        }
        if (by) h.initiator.set_object(by);
        h.power = hr.power;
        h.type = 5; // a bullet
        // A weapon named as the source fired the bullet: the hit is of its class, as its own shots are.
        if (by && uobject_cast<weapon>(by)) h.source_class = bullet_source_class(h.initiator, 0);
        // Settled here as the replication settles a hit, so that a hosting game applies it at once.
        h.flags = hit_flag_bullet | hit_flag_damage_gate;
        const skeleton_instance* k = get_kinematics();
        const skeleton* sk = k ? k->get_skeleton() : nullptr;
        const str_shared bone = hr.bone[0]   ? str_shared(hr.bone)
                                : npc_params ? npc_params->tuning.bone_head
                                             : str_shared();
        h.bone = sk && !bone.is_null() && !bone.empty() ? sk->find_bone(bone) : uint16_t(0xFFFF);
        const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
        vec3f d{world.m[2][0], world.m[2][1], world.m[2][2]};
        if (by) {
            d = vec3f{at.x - by->world.m[3][0], at.y - by->world.m[3][1], at.z - by->world.m[3][2]};
            const float l = length(d);
            d = l > 1e-4f ? d * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
        }
        h.direction = normal16_pack(d.x, d.y, d.z);
        if (hr.from[0]) {
            log_printf("* [ai] hit: %s takes a hit of %.1f from [%s] from the console", ai_npc_name(),
                       double(hr.power), hr.from);
        } else {
            log_printf("* [ai] hit: %s takes a hit of %.1f from the console", ai_npc_name(),
                       double(hr.power));
        }
        hit(h);
    }
}

void igame_level::cover_reports::on_cover_reached(const weak_ref& cover, void* context,
                                                  const weak_ref& entity) {
    // Only a reached cover is a cover taken; other events pass the scripts by.
    const auto* e = static_cast<const base_npc::cover_event_record*>(context);
    if (e && e->code != base_npc::cover_event_reached) return;
    const cover_record* c = cover.get<cover_record>();
    if (!c) return;
    level.script_events.report_cover_taken(entity, c->id, false);
}

// ---- what the brain's attack conditions ask ------------------------------------------------------

bool base_npc::ai_is_human(const weak_ref& o) const {
    return uobject_cast<human>(o.get<uobject>()) != nullptr || ai_is_player(o);
}

bool base_npc::ai_range_capable() const {
    const human* h = uobject_cast<human>(const_cast<base_npc*>(this));
    return h && h->active_weapon();
}

bool base_npc::ai_fired_within(const weak_ref& o, uint32_t ms) const {
    const human* h = o.is_alive() ? uobject_cast<human>(o.get<uobject>()) : nullptr;
    // 0 is a clock that never fired since its configuration.
    if (!h || h->last_shot_ms == 0 || h->last_shot_ms == 0xFFFFFFFFu) return false;
    const uint32_t now = g_engine.timer.game_ms;
    return int32_t(now - h->last_shot_ms) >= 0 && now - h->last_shot_ms <= ms;
}

bool base_npc::ai_magazine(uint32_t& rounds, uint32_t& size) const {
    const human* h = uobject_cast<human>(const_cast<base_npc*>(this));
    weapon* w = h ? h->active_weapon() : nullptr;
    const weapon_magazined_base* m = w ? uobject_cast<weapon_magazined_base>(w) : nullptr;
    if (!m || m->magazine_capacity() == 0) return false;
    rounds = m->get_loaded(true);
    size = m->magazine_capacity();
    return true;
}

bool base_npc::ai_weapon_muzzle(vec3f& point, vec3f& direction) const {
    const human* h = uobject_cast<human>(const_cast<base_npc*>(this));
    weapon* w = h ? h->active_weapon() : nullptr;
    if (!w) return false;
    point = *w->fire_vector(0, true);
    direction = *w->fire_vector(1, false);
    return true;
}

bool base_npc::ai_eye_point(const weak_ref& o, vec3f& out) const {
    uobject* u = o.get<uobject>();
    if (!u) return false;
    // The level's player sees from its camera: its body may carry no head, whose eyes would then
    // lie on the floor it stands on and every probe toward them end in that floor.
    if (ai_is_player(o)) {
        out = g_engine.view.position;
        return true;
    }
    if (base_npc* n = uobject_cast<base_npc>(u)) {
        const vec4f* eye = n->eye_row();
        out = vec3f{eye[0].x, eye[0].y, eye[0].z};
        return true;
    }
    out = u->get_view_position();
    return true;
}

namespace {

// The probe's filter: the looker and its target (with everything hanging on them) never block; the
// entities let through are noted by their form, so the nearest hit names its entity.
struct line_filter {
    const ref_counted* source = nullptr;
    const ref_counted* target = nullptr;
    struct seen {
        const cform* form;
        const ref_counted* identity;
    };
    seen entities[16];
    uint32_t count = 0;
    static bool accepts(void* user, const collision_ray&, ray_entity* e) {
        line_filter& f = *static_cast<line_filter*>(user);
        if (!e) return true;
        const ray_entity* root = e->ray_root();
        const ref_counted* top = root ? root->ray_identity() : e->ray_identity();
        if (e->ray_identity() == f.source || e->ray_identity() == f.target || top == f.source ||
            top == f.target)
            return false;
        if (f.count < 16) f.entities[f.count++] = seen{e->ray_form(), top};
        return true;
    }
    const ref_counted* entity_of_form(const cform* form) const {
        for (uint32_t i = 0; i < count; ++i)
            if (entities[i].form == form) return entities[i].identity;
        return nullptr;
    }
};

} // namespace

bool base_npc::ai_line_clear(const vec3f& from, const vec3f& to, const weak_ref& target,
                             weak_ref& blocker) const {
    const vec3f d{to.x - from.x, to.y - from.y, to.z - from.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length < 1e-4f) return true;
    collision_ray r;
    r.origin = from;
    r.dir = vec3f{d.x / length, d.y / length, d.z / length};
    r.range = length;
    r.mask = ray_mask_static_forms | ray_mask_proxy_forms;
    r.mode = ray_entry_only;
    line_filter f;
    f.source = static_cast<const ref_counted*>(static_cast<const spatial_object*>(this));
    f.target = target.get<ref_counted>();
    ray_hit hit;
    if (!ray_query_nearest(r, nullptr, hit, ray_filter{&f, &line_filter::accepts}, ray_hit_sink{}))
        return true;
    // The level's own form names no entity: blocked by nobody.
    if (const ref_counted* by = f.entity_of_form(hit.form))
        blocker.set_object(static_cast<spatial_object*>(const_cast<ref_counted*>(by)));
    return false;
}

bool base_npc::ai_camera(vec3f& position, vec3f& direction) const {
    position = g_engine.view.position;
    direction = g_engine.view.direction;
    return true;
}

cover_search_queue* base_npc::ai_cover_search_queue() const {
    return g_game ? &g_game->cover_searches : nullptr;
}
