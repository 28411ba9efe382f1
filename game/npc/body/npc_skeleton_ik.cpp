/*
 * Each function casts a plain uobject to base_npc and forwards to it, so with a null pointer or
 * any other kind of object the setters do nothing and the queries answer false.
 */
#include "game/npc/body/npc_skeleton_ik.h"

#include "game/npc/npc_classes.h"

bool npc_ik_enabled(uobject* o) {
    const base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    return n && n->ik_visible();
}

void npc_set_ik_active(uobject* o, uint32_t value) {
    if (base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr) n->set_active(value);
}

bool npc_ik_ground_enabled(uobject* o) {
    return npc_ik_enabled(o);
}

void npc_set_foot_heights(uobject* o, float low, float high) {
    if (base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr) n->set_contact(low, high);
}

void npc_set_ground_normal(uobject* o, const vec3f& n) {
    if (base_npc* b = o ? uobject_cast<base_npc>(o) : nullptr) b->set_floor_normal(n);
}

bool npc_ik_attach_target(uobject* o, const str_shared& name, quatf& rotation, vec3f& position) {
    base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    // Without an NPC the call is skipped, leaving rotation and position as the caller had them.
    return n && n->ik_attach_target(name, rotation, position);
}
