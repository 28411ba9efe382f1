/*
 * Forwards a named model request to the render front end, passing only options' lowest bit.
 */
#include "urender/model/model_loader.h"

#include "urender/front/crender.h"

ref_ptr<render_model> model_loader::load(const char* name, uint32_t options) {
    if (!g_render || !name || !*name) return ref_ptr<render_model>();
    return g_render->model_with_modificators(name, options & 1u);
}
