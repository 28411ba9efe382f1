#include "physics/world/physics_world.h"

#include <new>

cnx_world* g_physics_world = nullptr;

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
