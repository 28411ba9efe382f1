/*
 * Keeps the reference counts of a surface's shader data in balance: textures belong to binding
 * sets, and binding sets and the effect record belong to the instance. Filling the technique table
 * takes the new references and drops the old ones.
 */
#include "urender/shaders/shader_instance.h"

#include "urender/shaders/shader_manager.h"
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
    // Capping the search at 255 entries keeps the highest index at 254, so a found index never
    // equals no_technique.
    const uint32_t n = techniques.size() < no_technique ? techniques.size() : no_technique;
    for (uint32_t i = 0; i < n; ++i) {
        const char* t = techniques[i].name.c_str();
        if (t && t[0] && strcmp(t, name) == 0) return uint8_t(i);
    }
    return no_technique;
}

shader_instance::~shader_instance() {
    clear_binding_sets();
    if (record) record->release();
}

void shader_instance::set_techniques(effect_record* r, const u_vector<shader_technique>& table) {
    // Counted before the old record is released, so passing the current record again cannot
    // destroy it.
    if (r) r->add_ref();
    clear_binding_sets();
    techniques.clear();
    for (const shader_technique& t : table) {
        if (t.binding_set) t.binding_set->add_ref();
        shader_technique copy = t;
        techniques.push_back(static_cast<shader_technique&&>(copy));
    }
    holds_sets_ = true;
    if (record) record->release();
    record = r;
    fx = r ? r->fx : nullptr;
}

void shader_instance::clear_binding_sets() {
    for (shader_technique& t : techniques) {
        // Sets in a table filled by hand were not counted here, so they are only forgotten.
        if (t.binding_set && holds_sets_) t.binding_set->release();
        t.binding_set = nullptr;
        t.binding_key = 0;
    }
}
