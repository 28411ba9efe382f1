// level_models: the mesh server's side of a level's render data.
//
// At load the level's own geometry goes into one block of the shared buffers ("$level$"), the
// level's static models are read from chunk 3 of the level file into the level model table, and the
// model cache is made to hold exactly what "level.pf" lists: models the previous level already had
// are kept, missing ones preloaded, the rest released. A first line "*vo,vs,io,is" of the list gives
// the byte ranges of the geometry records, so the geometry streams from the file straight into the
// mapped buffers; without it the file is read whole. Ranges that do not lie inside the file or do
// not fit the block are refused and the file is read whole instead.
//
// Runs on the level-loading thread.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class anim_resource_manager;
class geometry_group;
class memory_reader;
class mesh_server;

struct level_geometry_ranges {
    int32_t vertex_offset = -1, vertex_size = -1, index_offset = -1, index_size = -1;
    bool none() const {
        return vertex_offset == -1 && vertex_size == -1 && index_offset == -1 && index_size == -1;
    }
};

// The two records of "level.geom_pc": where their payloads lie in the file and what they hold.
struct level_geometry_records {
    const uint8_t* vertices = nullptr;
    const uint8_t* indices = nullptr;
    uint32_t vertex_count = 0, triangle_count = 0;
    level_geometry_ranges ranges;
    bool damaged = false; // a record ran past the file; the records before it stand
};

// Fetches a listed model into the model cache (the front end's cached model request).
class level_model_preloader {
  public:
    virtual void preload(const char* name) = 0;

  protected:
    ~level_model_preloader() = default;
};

class level_models {
  public:
    static constexpr uint32_t max_line = 259;

    explicit level_models(mesh_server& server);
    ~level_models();
    level_models(const level_models&) = delete;
    level_models& operator=(const level_models&) = delete;

    // level: the level file (null: no static models); list: "level.pf" (null: missing, an empty
    // list); anim: its leak report runs when the level has no name (nothing inherited).
    void load(memory_reader* level, memory_reader* list, level_model_preloader* preloader,
              anim_resource_manager* anim);
    void unload();

    // "*%d,%d,%d,%d"; values not given stay -1. False for a line not starting with "*".
    static bool parse_ranges(const char* line, level_geometry_ranges& out);
    static level_geometry_records parse_geometry(const uint8_t* bytes, uint32_t size);
    // Whether streamed ranges lie inside a file of that size and fit the room of a block.
    static bool ranges_fit(const level_geometry_ranges& r, uint64_t file_size, uint32_t room_vertices,
                           uint32_t room_triangles);
    bool load_geometry();
    bool stream_geometry();

    const level_geometry_ranges& ranges() const { return ranges_; }
    void set_ranges(const level_geometry_ranges& r) { ranges_ = r; }
    geometry_group* block() const { return block_.get(); }
    uint32_t inherited() const { return inherited_; }
    uint32_t preloaded() const { return preloaded_; }
    uint32_t discarded() const { return discarded_; }

  private:
    // "<level folder>level.geom_pc"; false for a path past the buffer.
    bool geometry_path(char* out, uint32_t capacity) const;
    void read_static_models(memory_reader& level);

    mesh_server& server_;
    level_geometry_ranges ranges_;
    ref_ptr<geometry_group> block_;
    uint32_t inherited_ = 0, preloaded_ = 0, discarded_ = 0;
};
