/*
 * Looks the name up in the global renderer; a null or empty name or an unknown texture gives -1.
 */
#include "game/level/environment/render_texture_values.h"

#include "urender/front/crender.h"
#include "urender/textures/texture.h"

int32_t render_texture_values::texture_value(const char* name) {
    crender* r = g_render;
    if (!r || !name || !*name) return -1;
    const ref_ptr<texture> t = r->texture_by_name(name);
    return t ? int32_t(t->average_color()) : -1;
}
