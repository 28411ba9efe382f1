// visual_presets: the painted ground of "level.visual". Each painted triangle names a material,
// each material a preset, each preset a sky environment with its blend time; the material under
// the camera picks the sky, the default material covers the unpainted ground.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class environment_manager;
class trimesh;

struct visual_preset {
    str_shared name;
    str_shared env_name;
    float env_blend_time = 1.0f;
    str_shared track;
    str_shared color_cube;
    str_shared envmap;
    vec4f envmap_factor{0, 0, 0, 0};
};

struct visual_material {
    str_shared name;
    str_shared preset;
    bool is_default = false;
};

class visual_presets {
  public:
    visual_presets() = default;
    visual_presets(const visual_presets&) = delete;
    visual_presets& operator=(const visual_presets&) = delete;
    ~visual_presets() { unload(); }

    // The "visual" section of "level.visual"; false (logged once, nothing kept) for a wrong version
    // or a damaged section.
    bool load(archive_stream& ar);
    void unload();
    // The material of the painted triangle first below the position, -1 for none.
    int32_t material_at(const vec3f& position) const;
    // Switches to the preset of material m (-1: the default material's) and shows its sky on
    // `envs`: at once for a blend time under 0.001 s, else blended over it.
    void apply_material(int32_t m, environment_manager* envs, uint32_t now_ms);
    // The frame step; only with a mesh and a default material.
    void follow_camera(const vec3f& eye, environment_manager* envs, uint32_t now_ms);

    const trimesh* mesh() const { return visual_mesh_; }
    const visual_material* default_material() const { return default_; }
    const visual_preset* current_preset() const {
        return current_preset_ < 0 ? nullptr : &presets_[uint32_t(current_preset_)];
    }
    int32_t current_material() const { return current_material_; }
    uint32_t preset_count() const { return presets_.size(); }
    uint32_t material_count() const { return materials_.size(); }

  private:
    bool read(archive_stream& s);

    trimesh* visual_mesh_ = nullptr;
    const visual_material* default_ = nullptr;
    u_vector<visual_preset> presets_;
    u_vector<visual_material> materials_;
    int32_t current_preset_ = -1;
    int32_t current_material_ = -1;
    bool applied_ = false;
};
