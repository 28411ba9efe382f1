// The nav-map manager: creates the current level's AI map (ground::graph) on first demand, hands it
// out, retires and destroys it with the level and holds the path-finding kit; the kit glue (file
// names of the navigation files, the kit's error sink and allocation hook, the kit holder); the
// shape cache by radius; and the writers of the two navigation tables.
//
// The game installs a nav_map_host: the level folder, the files of the virtual file system and the
// inner shape types' radii come from it.
//
// Threads: the graph is created, retired and destroyed on the level's loading and update thread;
// the current graph is read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/ground/ground_graph.h"
#include "core/seams/seam.h"
#include "platform/pathkit/pathkit.h"

// What the AI map asks of the game.
class nav_map_host {
  public:
    // The current level's folder, ending in a backslash ("content\maps\demo\arena\").
    virtual std::string level_folder() const = 0;
    // A file of the virtual file system; false when there is none.
    virtual bool read_file(const std::string& path, std::vector<uint8_t>& out) const = 0;
    // The radius in metres of each inner shape type (game data "inner_shape_type").
    virtual std::vector<float> inner_shape_radii() const = 0;
    // The inner shape type index of a shape type id (game data "shape_type"), -1 none.
    virtual int32_t inner_shape_index(int32_t shape_type) const = 0;

  protected:
    ~nav_map_host() = default;
};
extern seam<nav_map_host> g_nav_map_host;

// ---- kit glue -------------------------------------------------------------------------------------------

// folder + "nav_map" + suffix, lower-cased (A-Z only); a suffix with a folder ".\" gives its own file
// name then the suffix, any other folder or a drive "nav_map" + suffix. Bounded by the buffer.
char* nav_map_file_name(const char* suffix, char* out, size_t size, const char* level_folder);
char* nav_map_file_name(const char* suffix, char* out, size_t size);

// Logs "![PE] [type] [description] [name=value;...]" (the joined attributes cut at 4095
// characters); answers 0.
int pathkit_error_sink(const char* type, const char* description, const char* const* attributes);
// Reallocation through the global heap; size 0 frees.
void* pathkit_realloc(void* pointer, size_t size, size_t alignment);

// The kit's two hooks and root, started on creation when the kit was not running yet.
struct pathkit_holder {
    plat::pathkit::error_handler errors = nullptr;
    plat::pathkit::realloc_hook allocator = nullptr;
    uint32_t reserved = 0;
    std::unique_ptr<plat::pathkit::root> kit;

    static pathkit_holder* create();
    static void destroy(pathkit_holder* h);
};

// ---- shapes ---------------------------------------------------------------------------------------------

// Kit shapes, millimetres truncated and held within +-8191, clockwise seen from above (y = world z).
// A regular octagon of circumradius r, vertex 0 at (r, 0).
std::unique_ptr<plat::pathkit::shape> pathkit_octagon_shape(float radius_mm);
// n points at angles -2 pi i / n on the circle of radius r.
std::unique_ptr<plat::pathkit::shape> pathkit_circle_shape(float radius_mm, int32_t points);
// The box of half extents (x, z): (-x, -z), (-x, z), (x, z), (x, -z).
std::unique_ptr<plat::pathkit::shape> pathkit_box_shape(float half_x_mm, float half_z_mm);

// ---- the navigation files -----------------------------------------------------------------------------

class nav_map_files {
  public:
    std::string mesh_file_name() const;
    std::string obstacle_file_name() const;
    std::string connection_file_name() const;
    // Reads the three files of the current level and the shapes' radii.
    nav_map_sources read() const;
};

// A polygon as the tool describes it: root, four corners and four item indices.
struct obstacle_polygon_source {
    map_position root;
    int32_t corners[8] = {};
    uint8_t items[4] = {255, 255, 255, 255};
};

// The kit's blocks of a level's mesh file, as the builder makes them: the base mesh, then per inner
// shape type its radius (metres), collision and path-finding blocks and its static set's block.
struct nav_mesh_blocks {
    std::vector<uint8_t> base;
    std::vector<float> radii;
    std::vector<std::vector<uint8_t>> collision, path, set;
};
// "nav_map.bin": the "ground_ver0001" chunk, the base mesh, the shape blocks and, when the level has
// obstacle polygons, the obstacle-set blocks there are (one per shape at most).
std::vector<uint8_t> write_nav_mesh_file(const nav_mesh_blocks& b, bool with_obstacle_sets);
// The radii (metres) of a mesh file's shape blocks, in order; false when the bytes do not hold them.
bool nav_mesh_file_radii(const uint8_t* bytes, size_t size, std::vector<float>& out);

// ---- the manager --------------------------------------------------------------------------------------

class nav_map_manager {
  public:
    static nav_map_manager* instance();

    virtual ~nav_map_manager() = default;
    virtual void set_debug_value(uint32_t id, uint32_t value);
    virtual ground::graph* create_graph();
    virtual ground::graph* current_graph();
    virtual const plat::pathkit::shape* shape_for_type(int32_t inner_index);
    // Queued changes of the current graph; nothing without one.
    virtual void queue_touched(plat::pathkit::agent* a);
    virtual void queue_add_to_set(plat::pathkit::agent* a, plat::pathkit::obstacle_set* s);
    virtual void queue_remove_from_set(plat::pathkit::agent* a, plat::pathkit::obstacle_set* s);
    virtual void queue_set_in_context(plat::pathkit::obstacle_set* s, plat::pathkit::context* c);
    virtual void queue_destroy_agent(plat::pathkit::agent* a);
    virtual void queue_destroy_set(plat::pathkit::obstacle_set* s);
    // The entity leaves the map: the current graph forgets it.
    virtual void forget_entity(const void* entity);
    virtual void retire_graph();
    virtual void destroy_retired_graph();
    virtual plat::pathkit::root* path_kit();
    virtual void release_path_kit();
    virtual plat::pathkit::obstacle_set* new_obstacle_set();
    // Each writes the same table to the three outputs: as it is, then twice byte-swapped.
    virtual void save_obstacles(const obstacle_polygon_source* polygons, uint32_t count,
                                const obstacle_item_name* names, uint32_t name_count,
                                std::vector<uint8_t>* out[3]);
    virtual void save_connections(const region_connection* records, uint32_t count,
                                  std::vector<uint8_t>* out[3]);
    virtual const plat::pathkit::shape* acquire_shape(float radius_mm);
    virtual void release_shape(const plat::pathkit::shape* s);

    // The retired graph (null when none) and the shape cache's size.
    ground::graph* retired_graph();
    uint32_t cached_shapes();
    // Graphs made through the manager, in order (test and log aid).
    uint32_t graphs_made() const { return made_; }

  private:
    uint32_t made_ = 0;
};

// Logs "* [ai] nav map %s: ..." for a graph just made (once per graph).
void log_nav_map(const ground::graph& g, const char* folder);
