#include "urender/shaders/shader_instance.h"

#include <cstring>

uint8_t shader_instance::technique_by_name(const char* name) const {
    if (!name) return no_technique;
    const uint32_t n = techniques.size() < no_technique ? techniques.size() : no_technique;
    for (uint32_t i = 0; i < n; ++i) {
        const char* t = techniques[i].name.c_str();
        if (t && t[0] && strcmp(t, name) == 0) return uint8_t(i);
    }
    return no_technique;
}
