// level_surfaces: the level's surface list (chunk 2 of "level") and its decals ("level.decals").
//
// Every surface (shader, texture list, game material, sector) is registered in the game's engine
// materials, where collision finds a triangle's material and the sectors a hit's sector; a surface
// lit by the light map registers its texture list with ",lmap" appended, so it is a material of its
// own. The surfaces' shaders are made while the loading thread reads on, and held until the level's
// models are bound to them.
//
// A decal is a model laid onto the static geometry: it is read from its record and handed to the
// placer, which files it into the sector it lies in.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"

class engine_material_source;
class memory_reader;
class mesh_server;
class shader_instance;
class taskpool;
class visual;

// One entry of the surface list, its texture list already with the light-map suffix.
struct level_surface {
    char shader[260] = {};
    char textures[268] = {};
    char material[260] = {};
    uint16_t sector = 0xFFFF;
};

// Makes the render shader of a surface; one reference for the caller, null when none.
class level_surface_shaders {
  public:
    virtual shader_instance* surface_shader(const char* shader, const char* textures) = 0;

  protected:
    ~level_surface_shaders() = default;
};

class level_surfaces {
  public:
    level_surfaces();
    ~level_surfaces();
    level_surfaces(const level_surfaces&) = delete;
    level_surfaces& operator=(const level_surfaces&) = delete;

    // The surfaces of chunk 2's payload in order; false (the surfaces before it kept) when an
    // entry runs past the payload.
    static bool parse(memory_reader& chunk, u_vector<level_surface>& out);

    // Starts reading the level's surfaces: on the pool's urgent ring when there is one, else at
    // once. The level reader, materials and shaders must outlive wait().
    void start(memory_reader* level, engine_material_source* materials, level_surface_shaders* shaders,
               taskpool* pool);
    // Returns once the surfaces are read, running queued tasks meanwhile.
    void wait();
    // The shaders go once the level's models hold their own.
    void release_shaders();

    // The engine material of each surface, in list order (0xFFFF where the table was full).
    const u_vector<uint16_t>& material_indices() const { return indices_; }
    uint32_t held_shaders() const { return shaders_held_.size(); }

  private:
    static void run_task(void* self);
    void run();

    memory_reader* level_ = nullptr;
    engine_material_source* materials_ = nullptr;
    level_surface_shaders* shaders_ = nullptr;
    taskpool* pool_ = nullptr;
    std::atomic<bool> done_{true};
    u_vector<uint16_t> indices_;
    u_vector<ref_ptr<shader_instance>> shaders_held_;
};

// Files a decal's model into the static geometry of the sector it lies in.
class static_visual_placer {
  public:
    virtual void place_static_visual(visual* v) = 0;

  protected:
    ~static_visual_placer() = default;
};

class level_decals {
  public:
    struct totals {
        uint32_t created = 0;
        uint64_t create_us = 0, append_us = 0;
    };
    // "level.decals": record 0 skipped, each decal record inside record 1 made into a model (its
    // name from record 0, its data from record 1) and placed. Logs the two times in whole ms.
    static totals load(memory_reader& file, mesh_server& server, static_visual_placer* placer);
    // The log line's whole milliseconds of a microsecond total.
    static uint32_t whole_ms(uint64_t us) { return uint32_t(us / 1000); }
};
