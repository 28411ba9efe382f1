#include "game/npc/body/npc_skeleton_ik.h"

#include "game/npc/npc_classes.h"

bool npc_ik_enabled(uobject* o) {
    const base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr;
    return n && n->ik_visible();
}

void npc_set_ik_active(uobject* o, uint32_t value) {
    if (base_npc* n = o ? uobject_cast<base_npc>(o) : nullptr) n->set_active(value);
}
