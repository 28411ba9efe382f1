#include "urender/shaders/shader_instance.h"

#include "urender/textures/texture.h"

#include <cstring>

texture_binding_set::~texture_binding_set() {
    for (texture_binding& b : bindings)
        if (b.tex) b.tex->release();
}

bool texture_binding_set::add(uint32_t bind_code, texture* t) {
    if (t && !t->add_ref()) t = nullptr;
    if (bindings.push_back(texture_binding{bind_code, t})) return true;
    if (t) t->release();
    return false;
}

uint8_t shader_instance::technique_by_name(const char* name) const {
    if (!name) return no_technique;
    const uint32_t n = techniques.size() < no_technique ? techniques.size() : no_technique;
    for (uint32_t i = 0; i < n; ++i) {
        const char* t = techniques[i].name.c_str();
        if (t && t[0] && strcmp(t, name) == 0) return uint8_t(i);
    }
    return no_technique;
}
