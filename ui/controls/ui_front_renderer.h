// The UI renderer of the running game: the main window's metrics, the engine's clocks, materials
// from the render front end through the material cache, and quads recorded on the process-wide
// command list in vertex format 13. Without a front end nothing is made and nothing drawn.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "ui/controls/ui_material_cache.h"
#include "ui/controls/ui_space.h"

class ui_front_renderer final : public ui_renderer {
  public:
    ui_front_renderer();
    ~ui_front_renderer();
    ui_display display() const override;
    uint32_t clock_ms() const override;
    uint32_t activity_ms() const override;
    shader_instance* material(const str_shared& shader, const str_shared& texture,
                              const char* definition) override;
    texture* texture_by_name(const char* name) override;
    void texture_size(const texture* t, uint32_t* w, uint32_t* h, uint32_t* resident) const override;
    ui_vertex* begin_quad(shader_instance* material, const char* technique) override;
    void end_quad() override;
    // Drops the materials and textures (the front end goes).
    void release();
    ui_material_cache& materials() { return materials_; }

  private:
    struct held_texture {
        str_shared name;
        ref_ptr<texture> tex;
    };
    ui_material_cache materials_;
    u_vector<held_texture> textures_;
    uint32_t first_ = 0;
};
