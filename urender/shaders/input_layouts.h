// Input layouts: the vertex formats of the renderer by id (1 to 17), each made against the input
// signature of its technique "layout_technique__<format>" of the main effect "dx10_layouts" and
// handed to the device with its stride (the bytes of the per-vertex elements). Ids 4 and 6 are a
// second reference to the layouts of 3 and 5; ids 0 and 12 stay empty. A technique the effect lacks
// leaves its id with no layout (draws with it bind none).
#pragma once

#include <cstdint>

#include "platform/gpu/gpu.h"

class dx11_backend;
class effect;

struct vertex_element {
    const char* semantic;
    uint32_t index;
    plat::gpu::format fmt;
    uint32_t offset;
    bool per_instance; // input slot 1, step rate 1
};
struct vertex_format {
    uint32_t id;
    const char* technique; // null: same objects as the id before it
    const vertex_element* elements;
    uint32_t count;
};
// The formats in the order they are made.
uint32_t vertex_format_count();
const vertex_format& vertex_format_at(uint32_t i);
// The stride of a format (per-vertex elements only).
uint32_t vertex_format_stride(const vertex_format& f);

void input_layouts_build(dx11_backend& device, effect* layouts);
void input_layouts_release(dx11_backend& device);
