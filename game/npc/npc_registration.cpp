// The human family.
#include "core/crc/crc32.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/entity_class_registration.h"

// Registers one class, human_npc, under three class ids with the same actor net kind, parameter
// type and binder, so the id alone tells the three registrations apart.
void register_npc_classes() {
    register_class<human_npc, net_kind::actor, 0, human_params, init_class_binder>(class_id::npc);
    register_class<human_npc, net_kind::actor, 0, human_params, init_class_binder>(class_id::npc_fx);
    register_class<human_npc, net_kind::actor, 0, human_params, init_class_binder>(class_id::human);
}
