// lighting_passes: the lighting code's passes that draw after the scene is lit, as they stand
// before the lighting exists. The local-light forward pass lights with the viewer's lamp alone and
// the translucent pass has no translucent lists of its own: each draws what the front end hands it
// for that pass, the water surfaces' "forward" and "distort" techniques.
//
// The front end's thread records them, at the frame's step after the combine.
#pragma once

#include "urender/scene/water.h"

class render_cmd_list;
class shader_instance;

// What the front end gives the passes for its water surfaces this frame.
struct lighting_water_inputs {
    water_surfaces* water = nullptr; // null: no water drawn
    const shader_instance* effect = nullptr;
    const shader_instance* sun_effect = nullptr;
    float ambient_factor = 1.0f; // the fourth ambient value of surfaces the environment does not light
    // The viewer's lamp wrote its constants this frame. Without it the lamp's rows still hold the
    // last local light's, which the water would take for the lamp.
    bool viewer_lamp = false;
    water_view view;
};

class lighting_passes {
  public:
    void forward_pass(render_cmd_list& list, const lighting_water_inputs& in);
    void translucent_pass(render_cmd_list& list, const lighting_water_inputs& in);
};
