/*
 * Keeps keyed float values in a list made by the first set. Each lookup walks it from the front,
 * and a null list counts as empty, so reading, counting and clearing also work before anything was
 * set.
 */
#include "ai/perception/ai_debug.h"

#include "core/containers/u_vector.h"

#include <new>

namespace {

struct debug_setting {
    uint32_t key;
    float value;
};

u_vector<debug_setting>* g_settings = nullptr;

debug_setting* find(uint32_t key) {
    if (!g_settings) return nullptr;
    for (uint32_t i = 0; i < g_settings->size(); ++i)
        if ((*g_settings)[i].key == key) return &(*g_settings)[i];
    return nullptr;
}

} // namespace

void ai_debug_set(uint32_t key, float value) {
    // The nothrow form gives null when memory is short, and the value is then dropped.
    if (!g_settings) g_settings = new (std::nothrow) u_vector<debug_setting>;
    if (!g_settings) return;
    if (debug_setting* s = find(key)) {
        s->value = value;
        return;
    }
    g_settings->push_back(debug_setting{key, value});
}

bool ai_debug_get(uint32_t key, float* value) {
    const debug_setting* s = find(key);
    if (!s) return false;
    if (value) *value = s->value;
    return true;
}

uint32_t ai_debug_count() {
    return g_settings ? g_settings->size() : 0;
}

void ai_debug_clear() {
    delete g_settings;
    g_settings = nullptr;
}
