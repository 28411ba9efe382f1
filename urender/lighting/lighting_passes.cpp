/*
 * Records the water draws of the two passes, zeroing the lamp's colour row before the forward draw
 * when no lamp was set; without a water object neither pass records anything.
 */
#include "urender/lighting/lighting_passes.h"

#include "urender/lighting/post_lighting.h"
#include "urender/scene/frame_constants.h"

void lighting_passes::forward_pass(render_cmd_list& list, const lighting_water_inputs& in) {
    if (!in.water || !in.water->count()) return;
    if (!in.viewer_lamp) record_shared_constant(list, player_light_colour_row, {0.0f, 0.0f, 0.0f, 0.0f});
    in.water->draw_forward(list, in.effect, in.sun_effect, in.ambient_factor, in.view);
}

void lighting_passes::translucent_pass(render_cmd_list& list, const lighting_water_inputs& in) {
    if (in.water) in.water->draw_distort(list, in.effect);
}
