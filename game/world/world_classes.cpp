#include "game/world/world_classes.h"

#include "core/archive/archive_io.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/object/net_final.h"

// The entity base asks whether an object is a breakable prop without including the family.
template uobject_type& uobject_type_of<uobject_static_breakable>();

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

// ---- the deprecated zones ------------------------------------------------------------------------

void deprecated_zone::after_config(uobject& o, uint8_t& active) {
    if (!o.control) return;
    o.control->set_switch(false);
    active = 0;
}

bool deprecated_zone::io_state(uobject* o, uint8_t& active, archive_stream& ar) {
    bool on = active != 0;
    // A short read is logged by the archive; the flag stays as it was and the switch untouched.
    if (!io(ar, "_active", on)) return false;
    if (ar.is_writer()) return true;
    if (o && o->control) o->control->set_switch(on);
    active = on ? 1 : 0;
    return true;
}

bool deprecated_zone::load_state(uobject& o, uint8_t& active, archive_stream& ar) {
    return io_state(&o, active, ar);
}

void deprecated_zone::save_state(uint8_t active, archive_stream& ar) {
    io_state(nullptr, active, ar);
}
