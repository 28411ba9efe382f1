// ground::graph, the AI map of a level: the path-finding kit's mesh (platform/pathkit) with the kit
// objects every query needs (a shape per inner shape type, the obstacle sets and collision
// contexts), the tables of the level's navigation files (obstacle polygons and their items, region
// connections) and the vertex table of the map's points.
//
// Positions are map_positions in integer millimetres (x = world x, y = world z, truncated toward
// zero) with the kit's cell, -1 off the map. Every query answers "no" or off the map while the graph
// has no mesh, and for points that are not finite or lie beyond +-2^31 mm.
//
// Sets and contexts: A and B (the soft and hard halves of dynamic obstacles) under contexts 0 and
// 1; C (personal obstacles) and D (every NPC's kit agent); context 2 over nothing, context 3 over A
// and C, context 4 over B and D. Contexts 0 and 3 are also refreshed for path-finding.
//
// Vertex changes are queued from anywhere and applied together as a serialised action: the deaths
// that are due first, then under the entity action word ("ground::graph::apply_changes"), so no
// brain or entity task reads the graph while it changes.
//
// Threads: queries read the kit's mesh and may run on any thread; the graph is built on the level's
// loading and update thread before it becomes current.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "platform/pathkit/pathkit.h"

class taskpool;

class cover_manager;

// One vertex of the AI map: its world position and the ground cell it lies in (-1: none).
struct ai_vertex_record {
    vec3f position{0.0f, 0.0f, 0.0f};
    int32_t cell = -1;
};

// A place on the AI map (millimetres and the kit's cell, -1 off the map).
struct map_position {
    int32_t x = 0, y = 0, cell = -1;
    plat::pathkit::position kit() const { return {x, y, cell}; }
    static map_position of(const plat::pathkit::position& p) { return {p.x, p.y, p.cell}; }
    bool operator==(const map_position&) const = default;
};

// One record of ".obstacles.pc": a quadrilateral that closes a passage for whoever closes one of
// its items, with its kit agent at run time.
struct obstacle_polygon {
    map_position root;
    int32_t corners[8] = {};
    uint8_t items[4] = {255, 255, 255, 255};
    plat::pathkit::agent* agent = nullptr;
};
struct obstacle_item_name {
    char name[32] = {};
};

// One record of ".connections.pc": regions of one shape joined through an obstacle polygon or a
// cover path link.
struct region_connection {
    int32_t from_region = -1;
    int32_t shape_index = -1;
    int32_t shape_type = -1;
    int32_t to_region = -1;
    int32_t polygon = -1;
    int32_t cover_link = -1;
};

// The kit objects and tables a graph is built from; how the graph finds them is the manager's.
struct nav_map_sources {
    std::vector<uint8_t> obstacles, mesh, connections;
    bool has_obstacles = false, has_mesh = false, has_connections = false;
    std::vector<float> shape_radii; // inner shape type i's radius, metres
};

// A dynamic obstacle's shape: the offset from its entity's position, the half extents of a box or
// the radius of a circle (size_z 0), the projection's height tolerance.
struct obstacle_shape {
    float offset_x = 0.0f, offset_z = 0.0f;
    float size_x = 0.0f, size_z = 0.0f;
    float height_tolerance = 0.0f;
    int32_t box = 0;
};

// The entity a dynamic obstacle follows, as the map asks it (the game's entities answer). Read only
// while the slot's weak reference to it is alive.
class ai_obstacle_entity {
  public:
    virtual vec3f ai_obstacle_position() const = 0;
    virtual const char* ai_obstacle_name() const = 0;
    // The larger horizontal and the vertical extent of its bounding boxes, metres.
    virtual void ai_obstacle_extents(float& horizontal, float& vertical) const = 0;
    // The user data of its kit agents.
    virtual void* ai_obstacle_user() = 0;

  protected:
    ~ai_obstacle_entity() = default;
};

namespace ground {

// One agent type's kit shape and who uses it.
struct shape_record {
    const plat::pathkit::shape* shape = nullptr;
    int32_t used_by_npcs = 0;
    int32_t used_with_context = 0;
    int32_t used_for_path_finding = 0;
};

using kit_callback = plat::pathkit::query_callback;

// Decides whether a cover path link may be used (user data, from cover, to cover; non-zero: yes).
struct connection_handler {
    void* user = nullptr;
    int (*allows)(void* user, int32_t from_cover, int32_t to_cover) = nullptr;
};

class graph {
  public:
    static constexpr uint8_t vertex_open = 0;
    static constexpr const char* apply_holder = "ground::graph::apply_changes";

    // An empty graph: no mesh, no tables.
    graph() = default;
    // Loads the obstacle table, the mesh and the connection table, in this order.
    explicit graph(const nav_map_sources& sources);
    virtual ~graph();
    graph(const graph&) = delete;
    graph& operator=(const graph&) = delete;

    // ---- the vertex table -----------------------------------------------------------------------
    // A graph of that many vertices, every one open, at the origin and in no cell.
    bool resize(uint32_t vertex_count);
    uint32_t vertex_count() const { return states_.size(); }
    // The vertex's record; null outside the graph.
    const ai_vertex_record* vertex(uint32_t index) const {
        return index < records_.size() ? &records_[index] : nullptr;
    }
    // False (nothing kept) outside the graph.
    bool set_vertex(uint32_t index, const ai_vertex_record& r);
    // The vertex's state (vertex_open for unknown vertices).
    uint8_t state(uint32_t vertex) const { return vertex < states_.size() ? states_[vertex] : vertex_open; }
    // Any thread; takes effect at the next apply_changes, in the order they came, before the kit
    // changes. A vertex outside the graph is ignored then.
    void queue_change(uint32_t vertex, uint8_t new_state);

    // ---- kit changes ------------------------------------------------------------------------------
    // Kit agents, obstacle sets and contexts change only here: callers on any thread queue their
    // changes and the frame applies them together (apply_changes), the latest request for a pair
    // winning. Each queue holds at most queue_limit entries; a request past it is dropped.
    static constexpr uint32_t queue_limit = 65535;
    static constexpr uint32_t touched_limit = 1024;
    static constexpr uint32_t refresh_batch = 16;
    // Any member may be null. The agent's user data becomes 1 at once, so query callbacks skip it.
    void queue_destroy(plat::pathkit::agent* a, plat::pathkit::obstacle_set* s, plat::pathkit::context* c);
    // The set and every agent it lists when the apply runs: the caller never reads the set, which
    // the apply may be changing under the world lock.
    void queue_destroy_with_members(plat::pathkit::obstacle_set* s);
    void queue_agent_move(plat::pathkit::agent* a, const map_position& to);
    void queue_set_move(plat::pathkit::obstacle_set* s, const map_position& to);
    void queue_touched(plat::pathkit::agent* a);
    // The entry's index in its queue; -1 when dropped.
    int32_t queue_add_to_set(plat::pathkit::agent* a, plat::pathkit::obstacle_set* s);
    int32_t queue_remove_from_set(plat::pathkit::agent* a, plat::pathkit::obstacle_set* s);
    void queue_set_in_context(plat::pathkit::obstacle_set* s, plat::pathkit::context* c);
    // Anything queued (vertex changes too).
    bool has_queued_changes();

    // Applies every queued change, in this order: memberships, destructions, sets joining
    // contexts, set moves, agent moves, touched agents; then refreshes the kit data of what
    // changed for the shapes in use, in jobs of refresh_batch objects at the head of the pool's
    // ring (without a pool on this thread). A frame that only moved things (no structural change)
    // refreshes sets and contexts only for the shapes queries have used. Runs under the entity
    // action word (after the deaths that are due) as "ground::graph::apply_changes". Answers the
    // number of structural changes and vertex changes made; nothing is taken when nothing is
    // queued. A graph without a mesh applies only its vertex changes.
    uint32_t apply_changes(bool from_task = false, taskpool* pool = nullptr);
    // The frame's end: one task on the pool's ring that applies the changes, when anything is
    // queued; false when none was needed.
    bool schedule_apply_changes(taskpool& pool);
    // The frame's start: the mesh is no longer busy.
    void clear_busy();
    // The agents of the last apply's touched array.
    uint32_t touched_count() const { return touched_count_; }
    plat::pathkit::agent* touched(uint32_t i) const { return i < touched_count_ ? touched_[i] : nullptr; }
    // Refresh jobs queued and not yet ended.
    int32_t pending_refresh_jobs() const { return pending_.load(std::memory_order_acquire); }
    std::atomic<int32_t>& pending_counter() { return pending_; }

    // ---- dynamic obstacles -----------------------------------------------------------------------------
    // Obstacles that follow entities (placed by scripts, kind 1, and explosives, kind 0): at most two
    // of each kind and five in all. The slot is filled now; its agents are placed, moved and removed
    // by the apply steps. False (told through debug_msg) when no slot is left or the shape is
    // refused; kind 0 replaces its oldest slot.
    static constexpr uint32_t obstacle_slots = 5;
    struct obstacle_slot {
        std::unique_ptr<plat::pathkit::shape> shape;
        plat::pathkit::agent* soft = nullptr;
        plat::pathkit::agent* hard = nullptr;
        weak_ref entity;
        ai_obstacle_entity* source = nullptr;
        float cost = -1.0f;
        int32_t kind = 0;
        uint32_t time = 0;
        obstacle_shape shape_desc;
    };
    bool set_static_obstacle(const weak_ref& entity, ai_obstacle_entity* source, const obstacle_shape& d,
                             int32_t kind, float cost, uint32_t now);
    // role: the multiplayer role byte; only 0 and 3 place obstacles.
    bool set_static_obstacle_box(const weak_ref& entity, ai_obstacle_entity* source, const vec3f& offset,
                                 const vec3f& half_extents, int32_t kind, float cost, uint8_t role,
                                 uint32_t now);
    // A radius of 0.001 or less takes the entity's extents.
    bool set_static_obstacle_circle(const weak_ref& entity, ai_obstacle_entity* source, const vec3f& offset,
                                    float radius, int32_t kind, float cost, uint8_t role, uint32_t now);
    // The slot drops its entity; the next apply releases it.
    void remove_static_obstacle(const weak_ref& entity);
    obstacle_slot* find_static_obstacle(const weak_ref& entity);
    uint32_t obstacle_slots_in_use() const { return slot_count_; }
    const obstacle_slot& slot(uint32_t i) const { return slots_[i]; }
    // The entity is going: agents of slots that name it no longer do.
    void forget_entity(const void* entity);
    // The frame number the messages carry.
    void set_frame(uint32_t frame) { frame_ = frame; }

    // ---- personal obstacles ---------------------------------------------------------------------------
    // A soft ring of an NPC: an agent of the graph's circle for (radius metres, points) at m with
    // the cost and owner as user data, in set at once and queued into it and into second (when
    // given). Null for a cost of 0 (no ring), without a mesh or a circle.
    plat::pathkit::agent* place_personal_obstacle(plat::pathkit::obstacle_set* set,
                                                  plat::pathkit::obstacle_set* second, const map_position& m,
                                                  float radius, int32_t points, float cost, void* owner);
    // The circle of exactly that radius (metres) whatever its point count, else a new one of
    // points points kept in radius order for the graph's life; null when the kit refuses it.
    const plat::pathkit::shape* circle_shape(float radius, int32_t points);

    // ---- loading (the navigation files) -----------------------------------------------------------
    void load_obstacles(const uint8_t* bytes, size_t size, bool present);
    void load_mesh(const uint8_t* bytes, size_t size, bool present, const std::vector<float>& radii);
    void load_connections(const uint8_t* bytes, size_t size, bool present);

    // ---- the map ----------------------------------------------------------------------------------
    plat::pathkit::mesh* mesh() const { return mesh_.get(); }
    int32_t obstacles_version() const { return obstacles_version_; }
    int32_t connections_version() const { return connections_version_; }
    const std::vector<obstacle_polygon>& polygons() const { return polygons_; }
    const std::vector<obstacle_item_name>& item_names() const { return item_names_; }
    const std::vector<region_connection>& connections() const { return connections_; }
    std::vector<shape_record>& shapes() { return shapes_; }
    const std::vector<shape_record>& shapes() const { return shapes_; }
    plat::pathkit::obstacle_set* static_set() const { return static_set_; }
    plat::pathkit::obstacle_set* set(int i) const { return i >= 0 && i < 4 ? sets_[i] : nullptr; }
    plat::pathkit::context* context(int i) const { return i >= 0 && i < 5 ? contexts_[i] : nullptr; }
    const std::vector<plat::pathkit::context*>& collision_contexts() const { return collision_contexts_; }
    const std::vector<plat::pathkit::context*>& path_contexts() const { return path_contexts_; }
    uint32_t obstacle_set_count();

    vec4f to_world(const map_position& m) const;
    bool is_valid_position(const map_position& m) const;
    // The projection of a world point onto the map; m holds the previous position on entry.
    bool position_for_point(map_position& m, const vec3f& point, float tolerance, plat::pathkit::context* c,
                            const plat::pathkit::shape* s, float range_factor, const kit_callback* cb,
                            float tolerance2) const;
    bool region_of(int32_t& out, const map_position& m, plat::pathkit::context* c,
                   const plat::pathkit::shape* s, const void* owner, bool refuse_blocked) const;
    // Region b is reachable from region a: a = b, or a chain of the level's connections for the
    // shape's inner type index, each through an obstacle polygon open in the polygon set (256 bits,
    // bit i = polygon i closed) or through a cover path link of the searched shape type.
    bool regions_connected(int32_t a, int32_t b, plat::pathkit::context* c, const uint32_t* polygon_set,
                           const uint32_t* allow, const uint32_t* forbid, const plat::pathkit::shape* s,
                           int32_t raw_type, int32_t type_index, const connection_handler* handler) const;
    // The level's covers, whose path links the search judges by their covers' groups and the
    // handler (null: no covers, such links stay shut for filtered searches). The level sets them
    // while nothing searches.
    void set_covers(const cover_manager* m) { covers_.store(m, std::memory_order_release); }
    const cover_manager* covers() const { return covers_.load(std::memory_order_acquire); }
    // The search itself: best first with unit steps over at most 128 discovered regions, region ids
    // below 512.
    bool find_connection_path(int32_t a, int32_t b, int32_t raw_type, int32_t type_index,
                              const uint32_t* polygon_set, const uint32_t* allow, const uint32_t* forbid,
                              const connection_handler* handler) const;
    bool is_free(const map_position& m, plat::pathkit::context* c, const plat::pathkit::shape* s,
                 const kit_callback* cb) const;
    map_position closest_free_position(const map_position& m, plat::pathkit::context* c,
                                       const plat::pathkit::shape* s, const kit_callback* cb) const;
    bool trace_to(const map_position& from, const vec3f& point, map_position& out, plat::pathkit::context* c,
                  const plat::pathkit::shape* s, void** colliding, bool want_end,
                  const kit_callback* cb) const;
    bool line_free_to(const map_position& from, map_position& target, const vec3f& point,
                      plat::pathkit::context* c, const plat::pathkit::shape* s, const kit_callback* cb) const;
    bool line_free(const map_position& from, const map_position& to, plat::pathkit::context* c,
                   const plat::pathkit::shape* s, const kit_callback* cb) const;
    std::vector<map_position> find_path(const plat::pathkit::shape* s, plat::pathkit::context* c,
                                        const map_position& start, const map_position& goal, int32_t pass_a,
                                        int32_t pass_b, const kit_callback* cb);
    std::vector<map_position> find_path_away(const plat::pathkit::shape* s, plat::pathkit::context* c,
                                             const map_position& start, int32_t pass_a, int32_t pass_b,
                                             const map_position& away, float distance,
                                             const kit_callback* cb);
    void walk_line(const map_position& from, int32_t x, int32_t y, std::vector<int32_t>& cells) const;
    int32_t off_mesh_connection_count() const;
    // The item of that name; 255 when the table is empty or has none.
    uint8_t obstacle_item_index(const char* name) const;

    plat::pathkit::obstacle_set* new_obstacle_set();
    plat::pathkit::context* new_context(bool list_for_path_finding);
    void destroy_obstacle_set(plat::pathkit::obstacle_set*& s);
    void destroy_context(plat::pathkit::context*& c);

    // The shape's record, null when the table has none for it.
    shape_record* record_of(const plat::pathkit::shape* s);

  protected:
    // One change, while the word is held.
    virtual void on_change(uint32_t vertex, uint8_t new_state) { (void)vertex, (void)new_state; }

  private:
    void prepare_for_every_shape(plat::pathkit::obstacle_set* s);
    void prepare_for_every_shape(plat::pathkit::context* c);
    void make_sets_and_contexts();

    struct change {
        uint32_t vertex;
        uint8_t state;
    };
    template <class T> struct change_queue {
        spin_lock lock;
        u_vector<T> items;
        // Caller holds the lock.
        int32_t push(const T& v) {
            if (items.size() >= queue_limit || !items.push_back(v)) return -1;
            return int32_t(items.size() - 1);
        }
    };
    struct destroy_entry {
        plat::pathkit::agent* agent;
        plat::pathkit::obstacle_set* set;
        plat::pathkit::context* context;
        bool members = false; // the set's agents go with it
    };
    struct agent_move {
        plat::pathkit::agent* agent;
        map_position to;
    };
    struct set_move {
        plat::pathkit::obstacle_set* set;
        map_position to;
    };
    struct membership {
        plat::pathkit::agent* agent;
        plat::pathkit::obstacle_set* set;
        uint32_t add;
    };
    struct set_in_context {
        plat::pathkit::obstacle_set* set;
        plat::pathkit::context* context;
    };
    // One refresh job: objects [begin, end) of a list, for the shapes the pass qualifies.
    struct refresh_job {
        graph* g;
        uint8_t kind; // refresh_kind
        bool structural;
        uint32_t begin, end;
    };
    enum refresh_kind : uint8_t { refresh_agents, refresh_sets, refresh_collision, refresh_paths };
    static void run_refresh(void* job);
    static void run_scheduled_apply(void* self);
    void refresh(const refresh_job& j);
    // Moves the touched agents not yet made for every shape NPCs use to the front; their count.
    uint32_t fresh_touched_first();
    void add_refresh_jobs(uint8_t kind, bool structural, uint32_t begin, uint32_t end);
    void run_refresh_jobs(taskpool* pool); // on the pool when there are several jobs, else here
    void wait_refresh_jobs(taskpool* pool);
    void touch_locked(plat::pathkit::agent* a); // caller holds touched_q_'s lock
    void forget_destroyed_set(plat::pathkit::obstacle_set* s);
    void forget_destroyed_context(plat::pathkit::context* c);
    // True when the slot is finished (released).
    bool update_slot(obstacle_slot& s);
    obstacle_slot slots_[obstacle_slots];
    std::vector<std::unique_ptr<plat::pathkit::shape>> retired_shapes_; // of slots released this apply
    uint32_t slot_count_ = 0;
    uint32_t frame_ = 0;

    change_queue<destroy_entry> destroy_q_;
    change_queue<agent_move> agent_moves_q_;
    change_queue<set_move> set_moves_q_;
    change_queue<plat::pathkit::agent*> touched_q_;
    change_queue<membership> membership_q_;
    change_queue<set_in_context> set_context_q_;
    plat::pathkit::agent* touched_[touched_limit] = {};
    uint16_t touched_count_ = 0;
    std::atomic<int32_t> pending_{0};
    std::atomic<int32_t> scheduled_{0};
    taskpool* apply_pool_ = nullptr;
    // Which entries of a queue are the latest for their key (mark_latest, apply only).
    using latest_key = std::pair<uintptr_t, uintptr_t>;
    template <class key_of> void mark_latest(uint32_t n, key_of key);
    std::vector<latest_key> latest_seen_;
    std::vector<uint8_t> latest_;
    std::vector<refresh_job> jobs_;
    std::vector<plat::pathkit::obstacle_set*> refresh_sets_;
    u_vector32<uint8_t> states_;
    u_vector32<ai_vertex_record> records_;
    spin_lock changes_lock_;
    u_vector<change> changes_;

    int32_t obstacles_version_ = 0;
    std::vector<obstacle_polygon> polygons_;
    std::vector<obstacle_item_name> item_names_;
    int32_t connections_version_ = 0;
    std::vector<region_connection> connections_;
    std::unique_ptr<plat::pathkit::mesh> mesh_;
    plat::pathkit::obstacle_set* static_set_ = nullptr;
    plat::pathkit::obstacle_set* sets_[4] = {};
    plat::pathkit::context* contexts_[5] = {};
    std::vector<shape_record> shapes_;
    std::vector<plat::pathkit::context*> collision_contexts_;
    std::vector<plat::pathkit::context*> path_contexts_;
    spin_lock sets_lock_;
    std::vector<plat::pathkit::obstacle_set*> all_sets_;
    std::atomic<const cover_manager*> covers_{nullptr};
    spin_lock circles_lock_;
    std::vector<std::pair<float, std::unique_ptr<plat::pathkit::shape>>> circles_;
};

// The kit query callback of callers that must not meet two given entities: agents whose user data
// is 1 (queued for destruction) or either entity are ignored; the rest go to the inner callback
// when it has a user or a function, else count.
struct ignoring_query_callback {
    const void* first = nullptr;
    const void* second = nullptr;
    kit_callback inner;
    kit_callback callback();
    static bool test(void* self, const plat::pathkit::agent* a);
};

} // namespace ground

// Converts world metres to map millimetres (truncated toward zero); false when the value is not
// finite or beyond +-2^31 mm.
bool to_map_units(float metres, int32_t& out);
