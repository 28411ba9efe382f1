/*
 * Builds and tears down an effect's techniques and balances the references on the device objects
 * in their state blocks: add_technique() takes them, the destructor gives them back.
 */
#include "urender/shaders/effect.h"

#include "platform/gpu/fx.h"
#include "platform/gpu/gpu.h"

#include <cstring>

namespace {
// An object in two slots is counted twice both ways, so taking and releasing match only if the
// block stays unchanged in between.
void hold_block(const pass_state_block& b, bool take) {
    plat::gpu::object* objects[3 + pass_shader_count] = {b.blend, b.depth, b.raster};
    for (uint32_t i = 0; i < pass_shader_count; ++i)
        objects[3 + i] = b.shaders[i];
    for (plat::gpu::object* o : objects)
        if (o) take ? o->add_ref() : o->release();
    for (uint32_t i = 0; i < b.constant_count && i < pass_state_block::max_constants; ++i)
        if (b.constants[i].b) take ? b.constants[i].b->add_ref() : b.constants[i].b->release();
}
} // namespace

effect::~effect() {
    for (effect_technique* t : techniques) {
        for (effect_pass& p : t->passes)
            hold_block(p.block, false);
        delete t;
    }
    if (fx) fx->release();
}

effect_technique* effect::add_technique(const char* name, const pass_state_block& block) {
    auto* t = new effect_technique;
    t->name = str_shared(name);
    if (!t->passes.push_back(effect_pass{block}) || !techniques.push_back(t)) {
        delete t;
        return nullptr;
    }
    // Taken only after both lists accepted their entry, so the failure path above has no
    // references to return.
    hold_block(block, true);
    return t;
}

// Case-sensitive; among duplicate names the earliest in the list wins.
effect_technique* effect::technique_by_name(const char* name) {
    for (effect_technique* t : techniques)
        if (name && std::strcmp(t->name.c_str(), name) == 0) return t;
    return nullptr;
}
