#include "game/session/uobject_session_services.h"

#include "ai/ground/nav_map_manager.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/net/net_replication.h"

namespace {

class session_services final : public uobject_services {
  public:
    // The entity leaves the AI map.
    void ground_graph_remove(uobject* e) override { nav_map_manager::instance()->forget_entity(e); }
    void net_action(uobject* actor, uobject* target, uint32_t code, uint32_t argument) override {
        // The record carries four bits of each.
        ::net_action(actor, target, uint8_t(code & 0xFu), uint8_t(argument & 0xFu));
    }
    // The view the camera published for the frame; none while no level runs.
    bool camera_position(vec3f* out) override {
        if (!g_level || !out) return false;
        *out = g_engine.view.position;
        return true;
    }
    // No AI map is loaded by the game yet.
    int32_t ai_map_vertex(int32_t) override { return -1; }
    const ai_vertex_record* ai_vertex(int32_t) override { return nullptr; }
};

} // namespace

uobject_services& uobject_session_services() {
    static session_services s;
    return s;
}
