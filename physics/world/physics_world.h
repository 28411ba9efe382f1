// Process-wide physics interfaces the shell drives: the physics world's per-frame step and the
// spatial database's life cycle. The physics world itself arrives with the physics subsystem; until
// then no world exists and the shell skips its step.
#pragma once

#include <cstdint>

class cnx_world {
  public:
    virtual ~cnx_world() = default;
    virtual void step() = 0;        // once per game update, after the console tick
    virtual void level_setup() = 0; // after a map or saved-game load
};

// The spatial database: entities registered by bounds, queried by the game and AI.
class uSpatialDB {
  public:
    uSpatialDB() = default;
    virtual ~uSpatialDB() = default;
    // End of every game update: folds the frame's moves into the tree.
    virtual void update();
};

extern cnx_world* g_physics_world;
extern uSpatialDB* g_spatial_db;

uSpatialDB* spatial_db_create();
void spatial_db_destroy();
