/*
 * Turns a model name into a counted reference through g_render, or null without one.
 */
#include "urender/models/model_loader.h"

#include "urender/front/crender.h"
#include "urender/models/render_model.h"

ref_ptr<render_model> model_loader::load(const char* name, uint32_t options) {
    if (!name || !*name || !g_render) return {};
    return g_render->model_with_modificators(name, options);
}
