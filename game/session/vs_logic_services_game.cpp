// The engine's clock and frame, the network session's own slot and the colour animations, as the script logic
// blocks ask.
#include "engine/shell/cengine.h"
#include "game/session/color_anim.h"
#include "game/session/net/net_session.h"
#include "vs/blocks/logic/logic_services.h"

namespace {

struct game_logic_services final : vs_logic_services {
    uint32_t game_time() override { return g_engine.timer.game_ms; }
    uint32_t frame() override { return g_engine.frame; }
    uint32_t own_slot() override { return g_net_session.own_slot(); }
    const color_anim* find_color_anim(const str_shared& name) override {
        return name.empty() ? nullptr : g_color_anims.find(name);
    }
};
game_logic_services g_services;

struct install_logic_services {
    install_logic_services() { vs_set_logic_services(&g_services); }
} g_install_logic_services;

} // namespace
