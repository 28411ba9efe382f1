// The entity side of skeleton instances: an instance's owner link names the entity, whose lock,
// deferral byte, visibility and position the instance reads, and whose attached entities follow
// its bones after a deferred update. Deferred updates run on the engine's pool, counted by the
// entity manager's gate. The animation time is the game clock; a motion that starts brings a still
// entity back to the world updates.
#include "animation/skeleton/skeleton.h"
#include "core/taskpool/taskpool.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/body/npc_skeleton_ik.h"
#include "game/session/net/net_session.h"
#include "physics/world/queries/ray_queries.h"

namespace {

class entity_skeleton_services final : public skeleton_services {
  public:
    std::atomic<uint32_t>* owner_lock(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        // The entity owns the model that owns the instance: the word outlives the caller's use.
        return o ? &o->owner_thread : nullptr;
    }
    bool forbids_deferral(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return o && o->sector_sync != 0;
    }
    bool owner_visible(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return o && o->has_visuals();
    }
    bool owner_position(const weak_ref& owner, vec4f& out) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        if (!o) return false;
        matrix m;
        o->get_xform(m);
        out = {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
        return true;
    }
    bool camera_position(vec4f& out) override {
        uobject_services* s = uobject_get_services();
        vec3f p;
        if (!s || !s->camera_position(&p)) return false;
        out = {p.x, p.y, p.z, 1.0f};
        return true;
    }
    void update_attached(const weak_ref& owner) override {
        if (ref_ptr<uobject> o = owner.lock<uobject>()) o->update_child_xforms();
    }
    taskpool* deferral_pool() override { return g_engine.entities ? &g_engine.tasks : nullptr; }
    void task_begin() override {
        if (isession_entities* e = g_engine.entities) e->task_begin();
    }
    void task_end(uint32_t count) override {
        if (isession_entities* e = g_engine.entities)
            for (uint32_t i = 0; i < count; ++i)
                e->task_end();
    }
    uint32_t clock_ms() override { return g_engine.timer.game_ms; }
    uint32_t frame_ms() override { return g_engine.timer.frame_ms; }
    str_shared owner_name(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return o ? o->name : str_shared();
    }
    bool owner_world(const weak_ref& owner, matrix& out) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        if (!o) return false;
        o->get_xform(out);
        return true;
    }
    bool ik_enabled(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return npc_ik_enabled(o.get());
    }
    void set_ik_active(const weak_ref& owner, uint32_t value) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        npc_set_ik_active(o.get(), value);
    }
    bool ik_ground_enabled(const weak_ref& owner) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return npc_ik_ground_enabled(o.get());
    }
    bool ik_ground_ray(const weak_ref& owner, const vec3f& from, const vec3f& dir, float range, vec3f& hit,
                       vec3f& normal) override {
        // The level and static models only: bodies (the owner's own, other characters') are proxy
        // forms, left out by the mask.
        collision_ray r;
        r.origin = from;
        r.dir = dir;
        r.range = range;
        r.mask = ray_mask_static_forms;
        r.mode = ray_world_normals | ray_single_sided;
        ray_hit h;
        if (!ray_query_nearest_except(r, nullptr, h, owner)) return false;
        hit = {from.x + dir.x * h.distance, from.y + dir.y * h.distance, from.z + dir.z * h.distance};
        normal = h.normal;
        return true;
    }
    void ik_foot_heights(const weak_ref& owner, float low, float high) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        npc_set_foot_heights(o.get(), low, high);
    }
    void ik_ground_normal(const weak_ref& owner, const vec3f& n) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        npc_set_ground_normal(o.get(), n);
    }
    bool ik_network_host(const weak_ref&) override { return g_net_session.is_hosting(); }
    bool ik_attach_target(const weak_ref& owner, const str_shared& name, quatf& rotation,
                          vec3f& position) override {
        ref_ptr<uobject> o = owner.lock<uobject>();
        return npc_ik_attach_target(o.get(), name, rotation, position);
    }
    void motion_started(const weak_ref& owner) override {
        if (uobject* o = owner.get<uobject>()) o->schedule_world_update();
    }
} g_entity_skeleton_services;

struct install_skeleton_services {
    install_skeleton_services() { anim_set_skeleton_services(&g_entity_skeleton_services); }
} g_install_skeleton_services;

} // namespace
