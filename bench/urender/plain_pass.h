#pragma once

#include "platform/gpu/gpu.h"
#include "urender/shaders/effect.h"

// The pass the device benchmarks draw with: both faces, no depth test, the two given shaders.
inline pass_state_block plain_pass(plat::gpu::device* dev, plat::gpu::shader* vs, plat::gpu::shader* ps) {
    plat::gpu::rasterizer_desc rd;
    rd.cull_mode = plat::gpu::cull::none;
    plat::gpu::depth_stencil_desc dd;
    dd.depth_enable = false;
    pass_state_block block;
    block.raster = dev->create_rasterizer_state(rd);
    block.depth = dev->create_depth_stencil_state(dd);
    block.shaders[pass_vertex] = vs;
    block.shaders[pass_pixel] = ps;
    return block;
}
