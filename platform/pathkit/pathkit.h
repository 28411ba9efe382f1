// platform/pathkit: the path-finding kit of the AI map, over Detour, with our own exact integer
// layer of agent shapes, obstacle sets and collision contexts.
//
// Units: integer millimetres; x and y are horizontal (world x and world z), heights are
// millimetres too. A position is (x, y, cell), cell being the index of a polygon of the base mesh
// (-1: off the mesh).
//
// What the kit is made of:
// - A mesh holds a base navigation mesh built with radius 0, whose polygons are the cells, and one
//   eroded mesh per agent shape loaded for it (built by the content tool with Recast, read back with
//   Detour). Detour erodes the walkable area by a circle of the shape's radius while kit shapes are
//   convex polygons (octagons for characters): walls are kept off by the circle, agents by the exact
//   polygon. The base mesh answers cells, heights, normals and nearest positions; the eroded mesh
//   of a shape answers its wall tests, its paths and its regions.
// - Agents are shapes placed at a position; obstacle sets list agents; collision contexts list
//   obstacle sets. Agent tests are exact in 64-bit integers: a query shape at a point collides with
//   an agent when the point lies strictly inside the Minkowski sum of the agent's polygon and the
//   mirrored query shape.
// - Regions: per shape, the mesh's regions are the connected parts of the eroded mesh; a static
//   obstacle set's regions are also cut along the obstacle polygons (the tool marks them as their
//   own area), so a doorway under an obstacle polygon parts the rooms it joins.
// DetourTileCache does not fit these needs: its obstacles are global to the mesh and change it by
// rebuilding tiles, while here every query names its own context and shape.
//
// Paths run on the static eroded mesh; with a context, a path whose straight legs meet an agent
// of the context is refused (it is not routed around the agent). Off-mesh connections are counted
// from the base mesh.
//
// Blocks are our own versioned format: u32 tag, u32 version (2), u32 payload size, u32 CRC-32 of
// the payload, payload; the mesh tiles inside are Detour's tile data, checked field by field
// against their size before Detour sees them (Detour trusts the geometry inside, so changed bytes
// are caught by the checksum). Damage is reported through the error handler and the block is
// refused.
//
// Threads: queries read the meshes and may run on any thread (each thread gets its own Detour
// query object); changes to sets, contexts and agents are the caller's to serialise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace plat::pathkit {

struct position {
    int32_t x = 0, y = 0, cell = -1;
};

// (name, value) text pairs ending with a null or empty name.
using error_handler = int (*)(const char* type, const char* description, const char* const* attributes);
// Allocation hook: size 0 frees, a null pointer allocates.
using realloc_hook = void* (*)(void* pointer, size_t size, size_t alignment);

// The memory of the third-party libraries under the kit (Detour, and Recast in the builder):
// through the hook while the kit runs, else the C heap. A block remembers where it came from, so it
// may be freed after the kit's shutdown (a thread's query objects, a tool's meshes).
void* kit_alloc(size_t size);
void kit_free(void* block);

// A byte stream the kit reads its blocks from; reads never pass the end.
struct stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t left() const { return pos < size ? size - pos : 0; }
    bool read(void* out, size_t n);
    bool read_u32(uint32_t& v) { return read(&v, 4); }
    bool read_f32(float& v) { return read(&v, 4); }
};

class agent;
class shape;

// A convex polygon of n vertices, each coordinate within +-8191 mm; null otherwise.
std::unique_ptr<shape> make_shape(int32_t n, const int32_t* xy);

// Called for each agent met; false ignores the agent.
struct query_callback {
    void* user = nullptr;
    bool (*test)(void* user, const agent* a) = nullptr;
    bool accepts(const agent* a) const { return !test || test(user, a); }
};

class shape {
  public:
    int32_t vertex_count() const { return int32_t(xy_.size() / 2); }
    void vertex(int32_t i, int32_t& x, int32_t& y) const {
        x = xy_[size_t(i) * 2];
        y = xy_[size_t(i) * 2 + 1];
    }
    // |x| of vertex 0.
    int32_t radius() const { return xy_[0] < 0 ? -xy_[0] : xy_[0]; }
    const std::vector<int32_t>& coordinates() const { return xy_; }
    // min x, min y, max x, max y of the vertices.
    const int32_t* box() const { return box_; }

  private:
    friend std::unique_ptr<shape> make_shape(int32_t n, const int32_t* xy);
    std::vector<int32_t> xy_;
    int32_t box_[4] = {};
};

class agent {
  public:
    const shape* agent_shape() const { return shape_; }
    position pos() const { return pos_; }
    void set_position(const position& p) { pos_ = p; }
    // A soft obstacle's cost; negative: a hard obstacle.
    float traverse_cost() const { return cost_; }
    void set_traverse_cost(float c) { cost_ = c; }
    void* user_data = nullptr;

    // Readies the agent for queries of a query shape: the area it blocks for that shape (the
    // Minkowski sum, relative to its own position, so moves keep it) is kept instead of being
    // made by every query. Not while queries read the agent.
    void prepare_for(const shape* query_shape);
    bool prepared_for(const shape* query_shape) const { return prepared_area(query_shape) != nullptr; }
    // The kept area as x, y pairs, counter-clockwise; null when not prepared for that shape.
    const std::vector<int64_t>* prepared_area(const shape* query_shape) const {
        for (const auto& a : areas_)
            if (a.first == query_shape) return &a.second;
        return nullptr;
    }
    uint32_t preparations = 0;

    agent(const shape* s, const position& p) : shape_(s), pos_(p) {}

  private:
    const shape* shape_;
    position pos_;
    float cost_ = -1.0f;
    std::vector<std::pair<const shape*, std::vector<int64_t>>> areas_;
};

class obstacle_set {
  public:
    bool add(agent* a);
    bool remove(agent* a);
    bool includes(const agent* a) const;
    int32_t count() const { return int32_t(agents_.size()); }
    agent* at(int32_t i) const { return i >= 0 && i < count() ? agents_[size_t(i)] : nullptr; }
    // True when any agent moved.
    bool move_all(const position& p);
    // Marks the set ready for a shape's queries (its region data present or not).
    void prepare_for(const shape* s);
    bool prepared_for(const shape* s) const;
    // Reads the set's region data for shape index i; false (reported) when damaged.
    bool load_shape_data(int32_t shape_index, stream& s);
    // The region of a position for shape index i in this set's data; -1 without data or inside one
    // of the set's agents.
    int32_t region_of(int32_t shape_index, const shape* s, const position& p) const;
    bool mark_for_preprocessing = false;
    bool connected_region_queries = false;
    uint32_t preparations = 0;

  private:
    friend class mesh;
    const class mesh* mesh_ = nullptr;
    std::vector<agent*> agents_;
    std::vector<const shape*> prepared_;
    std::vector<std::vector<int16_t>> regions_; // per shape index: region per polygon of its mesh
};

class context {
  public:
    void add_set(obstacle_set* s) { sets_.push_back(s); }
    // False when the context lists the set already.
    bool add_set_once(obstacle_set* s) {
        for (obstacle_set* x : sets_)
            if (x == s) return false;
        sets_.push_back(s);
        return true;
    }
    void remove_set(obstacle_set* s) {
        for (size_t i = 0; i < sets_.size();)
            if (sets_[i] == s)
                sets_.erase(sets_.begin() + std::ptrdiff_t(i));
            else
                ++i;
    }
    const std::vector<obstacle_set*>& sets() const { return sets_; }
    void prepare_for(const shape* s) {
        (void)s;
        ++preparations;
    }
    uint32_t preparations = 0;

  private:
    std::vector<obstacle_set*> sets_;
};

// A collision met by first_collision: the line it met (x1, y1, x2, y2) and the agent, null for a
// wall of the mesh.
struct collision_info {
    int64_t line[4] = {0, 0, 0, 0};
    const agent* with = nullptr;
};

struct shape_mesh; // one eroded mesh of a shape

class mesh {
  public:
    ~mesh();

    // Busy flag and the end of loading: markers for the owner.
    void set_busy(bool b) { busy_ = b; }
    bool busy() const { return busy_; }
    void end_loading() { loaded_ = true; }

    // Reads the collision data, then the path-finding data of a shape; false (reported) when damaged.
    bool load_collision(const shape* s, stream& st);
    bool load_path_data(const shape* s, stream& st);
    int32_t shape_count() const { return int32_t(shapes_.size()); }

    obstacle_set* new_obstacle_set(bool mark_for_preprocessing, bool connected_regions);
    context* new_context();
    static void destroy(obstacle_set* s) { delete s; }
    static void destroy(context* c) { delete c; }
    agent* place_agent(const shape* s, const position& p);
    // A quadrilateral static obstacle (corners x, y × 4) standing at root; null when the corners do
    // not make a convex polygon.
    agent* place_large_static_obstacle(const int32_t corners[8], const position& root);
    void destroy(agent* a) { delete a; }

    int32_t cell_count() const;
    bool position_valid(const position& p) const;
    // The cell at the end of the straight line from start to (x, y) over the base mesh, -1 when the
    // line leaves it.
    int32_t cell_at_line_end(const position& start, int32_t x, int32_t y) const;
    // Millimetres; 0 off the mesh.
    float height(const position& p) const;
    // height() of a position the caller has found valid: a walk that has just tested its cell
    // need not test it again.
    float valid_height(const position& p) const;
    void normal(const position& p, float out[3]) const;
    // True when the cell (with its detail) lies level within a millimetre; height its lowest
    // point, millimetres.
    bool cell_level(int32_t cell, float& height) const;
    // The steepest rise of the cell's ground (its detail triangles) per unit of horizontal travel;
    // infinite for a wall-like face or a cell not on the mesh.
    float cell_slope(int32_t cell) const;
    // The nearest position to (x, y, height) within the ranges; cell -1 when none.
    position nearest(int32_t x, int32_t y, int32_t h, int32_t horizontal, int32_t vertical) const;
    // Searched from start along the surface.
    position nearest_from(const position& start, int32_t x, int32_t y, int32_t h, int32_t horizontal,
                          int32_t vertical) const;
    // Region of (shape, position) in the mesh, -1 none.
    int32_t connected_region(const shape* s, const position& p) const;

    // True = collides. Walls of the shape's mesh and the agents of the context's sets meet the shape.
    bool test_point(const shape* s, const context* c, const position& p, const query_callback* cb) const;
    bool test_line(const shape* s, const context* c, const position& from, const position& to,
                   const query_callback* cb) const;
    // The line to (x, y); end_cell gets the base cell at its end (-1 off the mesh).
    bool test_xy_line(const shape* s, const context* c, const position& from, int32_t x, int32_t y,
                      int32_t& end_cell, const query_callback* cb) const;
    // First collision toward (x, y): null when free (end_cell set when wanted), else the collision.
    std::unique_ptr<collision_info> first_collision(const shape* s, const context* c, const position& from,
                                                    int32_t x, int32_t y, int32_t& end_cell,
                                                    const query_callback* cb) const;
    // The closest position within distance where the shape is free of the context (or, with a
    // set, of its agents); p itself when it is free; cell -1 when none.
    position closest_unobstructed(const shape* s, const context* c, const obstacle_set* set,
                                  const position& p, int32_t distance, const query_callback* cb) const;
    // Corner positions from start to goal (both included); empty when there is none.
    std::vector<position> find_path(const shape* s, const context* c, const position& start,
                                    const position& goal, const query_callback* cb) const;
    std::vector<position> find_path_away(const shape* s, const context* c, const position& start,
                                         const position& away, int32_t distance,
                                         const query_callback* cb) const;
    // Every base cell the line from start to (x, y) crosses, in order.
    void walk_line(const position& start, int32_t x, int32_t y, std::vector<int32_t>& cells) const;
    int32_t off_mesh_connection_count() const;

    // The Detour view of a shape's mesh and of the base (benchmarks compare with plain Detour).
    const void* detour_mesh(const shape* s) const;
    const void* detour_base() const;

  private:
    // The line test behind test_xy_line and first_collision: true on a collision, described in
    // info when one is given (without it the first agent or wall met answers, unmeasured).
    bool line_hits(const shape* s, const context* c, const position& from, int32_t x, int32_t y,
                   int32_t& end_cell, const query_callback* cb, collision_info* info) const;
    friend class root;
    friend class obstacle_set;
    mesh() = default;
    int32_t shape_index(const shape* s) const;
    const shape_mesh* for_shape(const shape* s) const;
    bool agents_hit_point(const shape* s, const context* c, int64_t x, int64_t y,
                          const query_callback* cb) const;
    bool agents_hit_segment(const shape* s, const context* c, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                            const query_callback* cb, double* entry, collision_info* info) const;

    struct base_mesh;
    std::unique_ptr<base_mesh> base_;
    std::vector<std::unique_ptr<shape_mesh>> shapes_;
    bool busy_ = false, loaded_ = false;
};

class root {
  public:
    // The kit's two start-up calls and its shutdown.
    static bool initialise(realloc_hook hook);
    static void shutdown();
    static bool initialised();

    // The handler becomes the kit's (the latest root's wins).
    explicit root(error_handler handler);
    // A convex polygon of n vertices, each coordinate within +-8191 mm; null otherwise.
    std::unique_ptr<shape> new_shape(int32_t n, const int32_t* xy) const;
    // The base mesh block; null (reported) when damaged.
    std::unique_ptr<mesh> load_mesh(stream& s) const;
    void report(const char* type, const char* description, const char* const* attributes) const;

  private:
    error_handler handler_;
};

// The error handler the kit reports through (set by each root; the latest wins).
void report_error(const char* type, const char* description, const char* const* attributes);

// ---- blocks (written by the content tool) --------------------------------------------------------
constexpr uint32_t block_mesh = 0x4D4B4B50;      // "PKKM": the base mesh
constexpr uint32_t block_collision = 0x434B4B50; // "PKKC": a shape's eroded mesh
constexpr uint32_t block_path = 0x504B4B50;      // "PKKP": a shape's regions
constexpr uint32_t block_set = 0x534B4B50;       // "PKKS": a static set's regions for a shape
constexpr uint32_t block_version = 2;

// Appends a block: tag, version, size, checksum, payload.
void write_block(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload);
// Reads a block's header; false (reported) on a wrong tag or version, or a size past the stream.
bool read_block(stream& s, uint32_t tag, size_t& payload_size);
// Checks Detour tile data against its size (counts, offsets and indices); false when it does not fit.
bool tile_data_fits(const uint8_t* data, size_t size);

} // namespace plat::pathkit
