#include "game/world/world_classes.h"

#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/object/net_final.h"

soft_entity_inst* soft_entity::as_soft_entity_inst() {
    return static_cast<soft_entity_inst*>(this);
}

uobject* uobject_particles::post_construct() {
    uobject::post_construct();
    spawn();
    started = 1;
    render_flags = (render_flags & ~((1ull << 24) | (1ull << 25))) | 0xFFFF4FFFF00ull;
    return this;
}

// ---- "PARTICLES" ---------------------------------------------------------------------------------

using particles_final = net_final<uobject_particles, net_kind::item, 0x2000>;

void* particles_creator::create_and_init(const uint32_t* key) {
    particles_final* o = game_new<particles_final>(16);
    if (!o) return nullptr;
    o->post_construct();
    const class_params_key k{class_id, key ? *key : static_data_key_none};
    return init(static_cast<uobject*>(o), get_class_params(&k));
}

uobject_params* particles_creator::get_class_params(const class_params_key* key) {
    // Made by the first request, with that request's pair, and shared by every later one.
    static struct shared_block {
        uobject_block block;
        explicit shared_block(const class_params_key* k) {
            block.class_id = k ? k->class_id : 0xFFFFFFFFu;
            block.key = k ? k->key : 0xFFFFFFFFu;
            block.usage_distance = 0.0f;
        }
    } shared(key);
    return &shared.block;
}

void* particles_creator::init(void* object, uobject_params* params) {
    uobject* o = static_cast<uobject*>(object);
    if (!o) return nullptr;
    o->params = params;
    o->apply_class_params(params);
    return o;
}
