#include "physics/world/physics_world.h"

#include <new>

cnx_world* g_physics_world = nullptr;
uSpatialDB* g_spatial_db = nullptr;

namespace {

// The world before the simulation arrives: it steps nothing and applies nothing.
class empty_world final : public cnx_world {
  public:
    void step() override {}
    void level_setup() override {}
};

} // namespace

cnx_world* cnx_world_create() {
    if (!g_physics_world) g_physics_world = new (std::nothrow) empty_world;
    return g_physics_world;
}

void cnx_world_destroy() {
    cnx_world* w = g_physics_world;
    g_physics_world = nullptr;
    delete w;
}

// The tree arrives with the spatial queries; until then there is nothing to fold in, and a node is
// only its registration.
void uSpatialDB::update() {}

spatial_node* uSpatialDB::insert(void* owner, const float (&sphere)[4]) {
    spatial_node* n = new (std::nothrow) spatial_node{owner, {sphere[0], sphere[1], sphere[2], sphere[3]}};
    if (n) nodes_.fetch_add(1, std::memory_order_relaxed);
    return n;
}

void uSpatialDB::move(spatial_node* node, const float (&sphere)[4]) {
    if (!node) return;
    for (int i = 0; i < 4; ++i)
        node->sphere[i] = sphere[i];
}

void uSpatialDB::remove(spatial_node* node, bool level_running) {
    (void)level_running;
    if (!node) return;
    delete node;
    nodes_.fetch_sub(1, std::memory_order_relaxed);
}

uSpatialDB* spatial_db_create() {
    if (!g_spatial_db) g_spatial_db = new uSpatialDB;
    return g_spatial_db;
}

void spatial_db_destroy() {
    delete g_spatial_db;
    g_spatial_db = nullptr;
}
