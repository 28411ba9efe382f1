#include "urender/textures/texture.h"

#include "platform/gpu/gpu.h"

namespace {
void hold(plat::gpu::view*& slot, plat::gpu::view* v) {
    if (v) v->add_ref();
    if (slot) slot->release();
    slot = v;
}
} // namespace

texture::~texture() {
    hold(shader_view, nullptr);
    hold(target_view, nullptr);
}

void texture::touch(float p) {
    if (p > priority) priority = p;
}

void texture::set_shader_view(plat::gpu::view* v) {
    hold(shader_view, v);
}

void texture::set_target_view(plat::gpu::view* v) {
    hold(target_view, v);
}
