#include "urender/lighting/sky_renderer.h"

#include <cstring>

#include "core/log/log.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/textures.h"

bool sky_renderer::set_sky(const char* name, textures& t) {
    if (!name || !*name) return false;
    const char* shown = sky();
    if (std::strcmp(shown, name) == 0) return false;
    log_printf("* skybox changed from '%s' to '%s'", shown, name);
    // The light of the sky shown so far is what a blend starts from.
    t.keep_previous_sky();
    t.load_sky(name, nullptr);
    sky_ = str_shared(name);
    return true;
}

bool sky_renderer::draw_sky(render_cmd_list& list, const shader_instance* effect) {
    if (!effect || sky_.empty()) return false;
    const uint8_t t = effect->technique_by_name("sky");
    if (t == shader_instance::no_technique || t >= effect->techniques.size() ||
        !effect->techniques[t].technique)
        return false;
    list.set_effect(effect, "sky");
    // The corners come from the vertex numbers alone: the frame's data buffer stands in as the
    // stream, none of it read.
    list.set_streams(8, list.dynamic_buffer_handle(), nullptr);
    list.draw(rcmd_triangle_list, 0, box_vertices / 3);
    ++draws_;
    return true;
}
