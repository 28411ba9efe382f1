// A soft model as a cloth sees it: the cloth hands its particles (positions with normals), its
// triangles and its bounds over each frame it moved, and reads the current vertices back when it
// starts from the mesh's state; the prefetch readies the model's buffers for the cloth's counts
// before the cloth first moves.
//
// Threads: the physics world's cloth pass (game thread); the model's own lock guards its data
// against the render thread's upload.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "urender/models/visual.h"

class soft_cloth_mesh final : public cloth_soft_mesh, public cloth_prefetch_target {
  public:
    // The model stays referenced; buffers come from the manager.
    soft_cloth_mesh(soft_model& model, soft_buffer_manager& buffers, const str_shared& cloth_model);

    const cloth_vertex* simulated() const override;
    void reset() override;
    void take(const cloth_vertex* positions_normals, uint32_t vertex_count, const uint16_t* indices,
              uint32_t index_count, const vec3f& min, const vec3f& max) override;

    str_shared soft_model_name() const override { return cloth_; }
    // Both buffers made, each large enough for the counts.
    bool soft_mesh_ready(uint16_t index_count, uint16_t particle_count) override;
    void soft_mesh_prepare(uint16_t index_count, uint16_t particle_count) override;

    soft_model& model() const { return *model_; }
    // Gives the model's buffers back (the cloth hands nothing over any more).
    void release_buffers() { model_->release_buffers(buffers_); }

  private:
    ref_ptr<soft_model> model_;
    soft_buffer_manager& buffers_;
    str_shared cloth_;
    mutable u_vector<cloth_vertex> read_;
};

// The soft model a cloth hangs on: the visual itself, or the first soft part among a hierarchy's
// children; null when there is none.
soft_model* find_soft_model(visual* v);
