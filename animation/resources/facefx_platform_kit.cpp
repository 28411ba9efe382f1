/*
 * Forwards the calls of the resource manager's kit interface to the platform's face kit, turning
 * untyped actor and instance handles back into that kit's own types. create_actor starts the kit
 * on demand and hands it the three callbacks below together with the address of pools_, so that
 * its memory comes from the block pools. No other call here starts it, so an actor has to be
 * created first.
 */
#include "animation/resources/facefx_platform_kit.h"

namespace {

// The first argument is the context pointer given at startup, &pools_, so the cast goes back to
// exactly the type that was passed in.
void* kit_alloc(void* pools, size_t size) {
    return static_cast<facefx_pools*>(pools)->alloc(size);
}

void* kit_alloc_debug(void* pools, size_t size, const char*, int) {
    return static_cast<facefx_pools*>(pools)->alloc(size);
}

// The size picks the block class a second time, since blocks carry no header: one allocated as 12
// and freed as 16 would join the wrong list.
void kit_free(void* pools, void* p, size_t size) {
    static_cast<facefx_pools*>(pools)->free(p, size);
}

plat::face::actor* as_actor(void* a) {
    return static_cast<plat::face::actor*>(a);
}

plat::face::instance* as_instance(void* i) {
    return static_cast<plat::face::instance*>(i);
}

// tick walks an array of one type as the other, so a difference in size would misplace every
// record after the first.
static_assert(sizeof(facefx_kit::bone_state) == sizeof(plat::face::bone_state), "one bone state layout");

} // namespace

facefx_platform_kit& facefx_platform_kit::process() {
    // Built by the first caller, with the language guarding against two threads building it at
    // once. Members are destroyed in reverse order, so kit_ goes while pools_ can still take its
    // blocks back.
    static facefx_platform_kit kit;
    return kit;
}

void* facefx_platform_kit::create_actor(const uint8_t* data, uint32_t size) {
    // Tested on every load, so a startup that fails returns null here and is tried again by the
    // next load.
    if (!kit_.started() &&
        !kit_.startup(plat::face::alloc_policy{2, &kit_alloc, &kit_alloc_debug, &kit_free, &pools_}))
        return nullptr;
    return kit_.load_actor(data, size);
}

uint32_t facefx_platform_kit::bone_count(void* actor) {
    return kit_.bone_count(as_actor(actor));
}

const char* facefx_platform_kit::bone_name(void* actor, uint32_t bone) {
    const char* n = kit_.bone_name(as_actor(actor), bone);
    // Callers can compare or copy the name without testing it for null.
    return n ? n : "";
}

bool facefx_platform_kit::bone_reference(void* actor, uint32_t bone, float rotation_wxyz[4],
                                         float position[3]) {
    return kit_.bone_reference(as_actor(actor), bone, rotation_wxyz, position);
}

void facefx_platform_kit::set_bone_index(void* actor, uint32_t bone, uint32_t skeleton_bone) {
    kit_.set_bone_index(as_actor(actor), bone, skeleton_bone);
}

void facefx_platform_kit::destroy_actor(void* actor) {
    kit_.destroy_actor(as_actor(actor));
}

void facefx_platform_kit::shutdown() {
    kit_.shutdown();
}

void* facefx_platform_kit::create_instance(void* actor) {
    return kit_.create_instance(as_actor(actor));
}

void facefx_platform_kit::destroy_instance(void* instance) {
    kit_.destroy_instance(as_instance(instance));
}

int32_t facefx_platform_kit::find_group(void* actor, const char* name) {
    return kit_.find_group(as_actor(actor), name);
}

int32_t facefx_platform_kit::find_animation(void* actor, int32_t group, const char* name, float* start_time) {
    return kit_.find_animation(as_actor(actor), group, name, start_time);
}

uint32_t facefx_platform_kit::play(void* instance, const char* animation, const char* group) {
    return kit_.play(as_instance(instance), animation, group);
}

void facefx_platform_kit::stop(void* instance, uint32_t id, float time) {
    kit_.stop(as_instance(instance), id, time);
}

bool facefx_platform_kit::is_active(void* instance, uint32_t id) {
    return kit_.is_active(as_instance(instance), id);
}

float facefx_platform_kit::time_offset(void* instance, uint32_t id) {
    return kit_.time_offset(as_instance(instance), id);
}

void facefx_platform_kit::tick(void* instance, float time, bone_state* out, uint32_t count) {
    // The two records share their layout (checked above).
    kit_.tick(as_instance(instance), time, reinterpret_cast<plat::face::bone_state*>(out), count);
}

bool facefx_platform_kit::idle(void* instance) {
    return kit_.idle(as_instance(instance));
}
