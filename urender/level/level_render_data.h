// level_render_data: what the renderer reads of a level, in its fixed phases.
//
// Load reports each phase to the loader as it ends: "render-wmarks" (the surface list starts
// registering there), "render-lmap",
// "render-meshes" (the level geometry, the model list and the static models), "render-sectors"
// (sectors and portals) and "render-tex_prefetch". Unload undoes it once; a second unload does
// nothing. Both run on the level-loading thread while no frame draws the level.
#pragma once

#include <atomic>

#include <cstdint>

#include "urender/level/level_models.h"
#include "urender/level/level_surfaces.h"
#include "urender/scene/sectors.h"

class anim_resource_manager;
class engine_material_source;
class mesh_server;
class vfs;

class render_resources;
struct level_render_inputs {
    vfs* files = nullptr;
    level_model_preloader* preloader = nullptr;
    anim_resource_manager* anim = nullptr;
    sound_occlusion_loader* sound = nullptr;
    // The texture side's light map load and prefetch; off for callers without a texture manager.
    bool textures = false;
    // Where the prefetched textures are asked for before a test or benchmark run (null: nowhere).
    render_resources* resident = nullptr;
    // Where the surfaces register (null: nowhere), who makes their shaders (null: none) and the
    // pool their task runs on (null: on the loading thread).
    engine_material_source* materials = nullptr;
    level_surface_shaders* shaders = nullptr;
    taskpool* tasks = nullptr;
};

class level_render_data {
  public:
    explicit level_render_data(mesh_server& server) : server_(server), models_(server) {}

    // level: the whole "level" file (its chunks 3 and 8 are read here); folder ends in a separator.
    void load(const uint8_t* level, uint32_t size, const char* folder, const char* name,
              const level_render_inputs& in);
    // True when there was a loaded level to unload.
    bool unload();

    // Any thread (wall marks ask from the game's).
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }
    sectors& level_sectors() { return sectors_; }
    level_models& models() { return models_; }
    level_surfaces& surfaces() { return surfaces_; }

  private:
    mesh_server& server_;
    level_models models_;
    level_surfaces surfaces_;
    sectors sectors_;
    std::atomic<bool> loaded_{false};
};
