/*
 * Links one soft model to the cloth that drives it. Particles and triangles go through take into
 * the model's CPU copies, and simulated reads the vertices back into an array kept here. Buffers
 * are asked for with soft_mesh_prepare and checked with soft_mesh_ready.
 */
#include "urender/models/soft_cloth_mesh.h"

soft_cloth_mesh::soft_cloth_mesh(soft_model& model, soft_buffer_manager& buffers,
                                 const str_shared& cloth_model)
    : model_(&model), buffers_(buffers), cloth_(cloth_model) {}

const cloth_vertex* soft_cloth_mesh::simulated() const {
    const uint32_t n = model_->has_data() ? model_->vertex_count_now : 0;
    // The result points into read_, so it holds only until the next call or reset.
    if (!n || !read_.resize(n) || !model_->read_back(read_.data(), n)) return nullptr;
    return read_.data();
}

void soft_cloth_mesh::reset() {
    read_.free();
}

void soft_cloth_mesh::take(const cloth_vertex* positions_normals, uint32_t vertex_count,
                           const uint16_t* indices, uint32_t index_count, const vec3f& min,
                           const vec3f& max) {
    model_->update(positions_normals, vertex_count, indices, index_count, vec4f{min.x, min.y, min.z, 0},
                   vec4f{max.x, max.y, max.z, 0});
}

bool soft_cloth_mesh::soft_mesh_ready(uint16_t index_count, uint16_t particle_count) {
    // Class c holds 2 << c bytes: 300 indices need 600, so class 8 (512) fails and class 9 (1024)
    // passes.
    auto holds = [](const soft_buffer_ref& r, uint32_t bytes) {
        return r.buffer && (uint64_t(2) << r.size_class) >= bytes;
    };
    return holds(model_->index_buffer, uint32_t(index_count) * 2) &&
           holds(model_->vertex_buffer, uint32_t(particle_count) * 32);
}

void soft_cloth_mesh::soft_mesh_prepare(uint16_t index_count, uint16_t particle_count) {
    model_->request_buffers(buffers_, index_count, particle_count, true);
}

soft_model* find_soft_model(visual* v) {
    if (!v) return nullptr;
    const uint8_t t = v->type_code();
    if (t == visual_soft) return static_cast<soft_model*>(v);
    if (t != visual_hierarchy && t != visual_hierarchy_lod) return nullptr;
    auto* h = static_cast<hierarchy_model*>(v);
    // Only direct children are looked at, not nested hierarchies.
    for (uint32_t i = 0; i < h->child_count(); ++i)
        if (visual* c = h->child(i); c && c->type_code() == visual_soft) return static_cast<soft_model*>(c);
    return nullptr;
}
