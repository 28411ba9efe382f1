// What a brain's push and its weapon orders ask of the NPCs: who can be pushed, where they stand,
// the push itself (eased in step_push, npc_move.cpp), and the fire and recharge orders to the gun
// in hand.
#include <cmath>

#include "core/containers/u_vector.h"
#include "game/level/spatial_object.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/weapon_classes.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"

namespace {

float largest_extent(const uobject& u) {
    vec4f lo, hi;
    if (!u.get_local_box(lo, hi)) return 0.0f;
    return std::fmax(hi.x - lo.x, std::fmax(hi.y - lo.y, hi.z - lo.z));
}

weapon_magazined_base* magazine_in_hand(base_npc& npc, weapon*& w) {
    human* h = uobject_cast<human>(&npc);
    w = h ? h->active_weapon() : nullptr;
    return w ? uobject_cast<weapon_magazined_base>(w) : nullptr;
}

// Half the wider of the box's two floor sides: how far a body reaches out from where it stands.
float floor_reach(const uobject& u) {
    vec4f lo, hi;
    if (!u.get_local_box(lo, hi)) return 0.3f;
    return std::fmax(hi.x - lo.x, hi.z - lo.z) * 0.5f;
}

struct bodies_near {
    u_vector<weak_ref>* out;
    static bool take(void* user, spatial_proxy* p) {
        // Entities are the proxies that name a ray target; lights and the level's collision do not.
        ray_entity* target = p->ray_target();
        if (!target) return false;
        auto* o = static_cast<uobject*>(
            static_cast<spatial_object*>(const_cast<ref_counted*>(target->ray_identity())));
        if (uobject_cast<base_npc>(o)) static_cast<bodies_near*>(user)->out->push_back(o->get_self_ref());
        return false;
    }
};

} // namespace

void base_npc::feel_contacts() {
    // The motor moves the body by its steps alone; what a character controller would run into is
    // found here: a live character whose floor box the step enters.
    if (!ai_pos_changed || !g_spatial_db || !g_entity_manager || parent.is_alive()) return;
    const vec3f from{world.m[3][0], world.m[3][1], world.m[3][2]};
    const float sx = ai_pos.x - from.x, sz = ai_pos.z - from.z;
    if (sx * sx + sz * sz < 1e-8f) return;
    const float mine = floor_reach(*this);
    u_vector<weak_ref> near;
    bodies_near g{&near};
    g_spatial_db->box_query(spatial_callback{&g, &bodies_near::take}, 0, 0,
                            vec3f{ai_pos.x, ai_pos.y + 0.9f, ai_pos.z},
                            vec3f{mine + 1.0f, 1.0f, mine + 1.0f});
    for (uint32_t i = 0; i < near.size(); ++i) {
        base_npc* n = uobject_cast<base_npc>(near[i].get<uobject>());
        if (!n || n == this || n->health <= 0.0f || n->parent.is_alive()) continue;
        const vec3f at = n->ai_npc_position();
        const float dx = at.x - ai_pos.x, dz = at.z - ai_pos.z, reach = mine + floor_reach(*n);
        // Only a step toward the other is stopped by it; one away from it is free.
        if (dx * dx + dz * dz < reach * reach && dx * sx + dz * sz > 0.0f)
            g_entity_manager->queue_movement_contact(get_self_ref(), near[i]);
    }
}

bool base_npc::ai_push_subject(const weak_ref& o, push_subject& out) const {
    const uobject* u = o.get<uobject>();
    if (!u) return false;
    out.position = vec3f{u->world.m[3][0], u->world.m[3][1], u->world.m[3][2]};
    vec3f f{u->world.m[2][0], 0.0f, u->world.m[2][2]};
    const float l = std::sqrt(dot(f, f));
    out.forward = l > 1e-6f ? vec3f{f.x / l, 0.0f, f.z / l} : vec3f{0.0f, 0.0f, 1.0f};
    out.max_extent = largest_extent(*u);
    out.push_distance = out.push_smooth = 0.0f;
    if (const base_npc* n = uobject_cast<base_npc>(const_cast<uobject*>(u)); n && n->npc_params) {
        out.push_distance = n->npc_params->tuning.scripted_push_distance;
        out.push_smooth = n->npc_params->tuning.scripted_push_smooth;
    }
    return true;
}

bool base_npc::ai_being_pushed(const weak_ref& o) const {
    const base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
    return n && n->push_active;
}

bool base_npc::ai_standing_point(const weak_ref& o, vec3f& out) const {
    // Only a live character on its own feet stands anywhere: a carried one goes where it is taken,
    // one without a skeleton is not moved by steps at all.
    const base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
    if (!n || n->health <= 0.0f || n->parent.is_alive() || !n->get_kinematics()) return false;
    out = n->ai_npc_position();
    return true;
}

bool base_npc::ai_push_coefs(float& min_coef, float& max_coef) const {
    if (!npc_params) return false;
    min_coef = npc_params->tuning.scripted_push_min_coef;
    max_coef = npc_params->tuning.scripted_push_max_coef;
    return true;
}

bool base_npc::ai_push_to(const weak_ref& o, const vec3f& point, float smooth) {
    base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
    if (!n || n == this || n->push_active) return false;
    n->push_point = point;
    n->push_smooth = smooth;
    n->push_elapsed = 0;
    n->push_active = true;
    log_push_start(*n);
    return true;
}

bool base_npc::ai_fire_order(const fire_order& o) {
    weapon* w = nullptr;
    weapon_magazined_base* m = magazine_in_hand(*this, w);
    if (!w) return false;
    if (m) {
        // Burst sizes are drawn from the minimum up to, not including, the maximum.
        m->set_queue_range(o.burst_min, o.burst_max);
        m->set_queue_delay(o.pause_min, o.pause_max);
    }
    // An NPC's active weapon that never came to its hands (placed as the active item, not drawn)
    // comes there as a peer's hands byte brings it, at rest and ready, with no left-hand item
    // (as hiding it would leave it), so that the rest does not wait for one.
    if (o.start && !w->in_hands) {
        w->special_slot = 255;
        w->hands_enter_now();
    }
    // The trigger as the holder's input gives it: pressed to start, released to stop.
    w->fsm.on_input(29, o.start ? 1u : 2u, 0);
    // The input's left-hand rule is the player's: an NPC's weapon that stayed at rest fires its
    // queue from there.
    if (m && o.start) m->fire();
    return true;
}

bool base_npc::ai_recharge_order() {
    weapon* w = nullptr;
    weapon_magazined_base* m = magazine_in_hand(*this, w);
    if (!m) return false;
    m->take_ammo();
    m->refresh_cartridges();
    m->set_status(0);
    m->fsm.switch_state(0, 1);
    return true;
}
