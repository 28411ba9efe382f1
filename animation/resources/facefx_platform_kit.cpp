#include "animation/resources/facefx_platform_kit.h"

namespace {

void* kit_alloc(void* pools, size_t size) {
    return static_cast<facefx_pools*>(pools)->alloc(size);
}

void* kit_alloc_debug(void* pools, size_t size, const char*, int) {
    return static_cast<facefx_pools*>(pools)->alloc(size);
}

void kit_free(void* pools, void* p, size_t size) {
    static_cast<facefx_pools*>(pools)->free(p, size);
}

plat::face::actor* as_actor(void* a) {
    return static_cast<plat::face::actor*>(a);
}

} // namespace

facefx_platform_kit& facefx_platform_kit::process() {
    static facefx_platform_kit kit;
    return kit;
}

void* facefx_platform_kit::create_actor(const uint8_t* data, uint32_t size) {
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
