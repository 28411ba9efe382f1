#include "game/session/physics_glue.h"

#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "physics/world/physics_services.h"

namespace {

class engine_physics_services final : public physics_services {
  public:
    bool paused() const override { return g_engine.is_paused(); }
    float frame_seconds() const override { return g_engine.timer.frame_seconds; }
    uint32_t engine_ms() const override { return g_engine.timer.game_ms; }
    uint32_t frame_counter() const override { return g_engine.frame; }
    float time_scale() const override { return g_engine.timer.time_scale(); }
    const char* command_line() const override { return ::command_line(); }
    uint32_t logical_processors() const override { return g_core.logical_processors(); }
    taskpool* tasks() const override { return &g_engine.tasks; }
    // Entities do not answer as physics owners yet, so no owner is the level's player.
    const physics_owner* level_player() const override { return nullptr; }
};

const engine_physics_services services;

} // namespace

physics_services& game_physics_services() {
    return const_cast<engine_physics_services&>(services);
}
