// The entity bases registered as classes of their own.
#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/entity_class_registration.h"

// The class centity is registered under three ids, o_entity, gateway and o_physics, with the same
// parameters, so its C++ type alone does not tell these objects apart. The effect's id is built
// from text instead of taken from class_id.
void register_entity_classes() {
    register_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::o_entity);
    register_class<canimated_entity, net_kind::position, 0x2000, canimated_entity_params, init_plain>(
        class_id::o_anim_entity);
    register_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::gateway);
    register_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::o_physics);
    register_class<uobject_effect, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("EFFECT"));
}
