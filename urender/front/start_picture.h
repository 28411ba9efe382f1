// The picture the front end draws until the scene renderer exists: a clear in a slowly sweeping
// colour and one triangle turning about the centre, recorded as command words through the device.
// Its effect is built by hand (GLSL with a binding table), as effect creation will later hand
// compiled effects to the GPU layer.
#pragma once

#include <cstdint>

class dx11_backend;
class render_cmd_list;
class effect;
class shader_instance;

class start_picture {
  public:
    static constexpr uint32_t layout_id = 18; // after the vertex formats of the renderer
    static constexpr uint32_t stride = 20;    // float2 position, float3 colour

    // False when the device cannot make the shaders.
    bool create(dx11_backend& device);
    void release();
    // The clear colour of a frame.
    static void clear_colour(uint32_t frame, bool loading, float out[4]);
    // The triangle's corners in clip space at a frame (x, y pairs), for a w x h target.
    static void corners(uint32_t frame, uint32_t w, uint32_t h, float out[6]);
    // Targets "$base_rtv", clear, effect, the triangle's vertices, streams and the draw.
    void record(render_cmd_list& list, uint32_t frame, bool loading, uint32_t w, uint32_t h);

    shader_instance* instance = nullptr;

  private:
    effect* effect_ = nullptr;
};
