#include "physics/world/physics_world.h"

cnx_world* g_physics_world = nullptr;
uSpatialDB* g_spatial_db = nullptr;

// The tree arrives with the spatial queries; until then there is nothing to fold in.
void uSpatialDB::update() {}

uSpatialDB* spatial_db_create() {
    if (!g_spatial_db) g_spatial_db = new uSpatialDB;
    return g_spatial_db;
}

void spatial_db_destroy() {
    delete g_spatial_db;
    g_spatial_db = nullptr;
}
