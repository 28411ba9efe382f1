// The game object's callback lists as the script runtime queues on them.
#include "game/session/cgame.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {

struct game_lists final : vs_call_lists {
    bool push(uint32_t list, const delegate& d) override { return g_game && g_game->callbacks(list).add(d); }
    void remove(uint32_t list, const delegate& d) override {
        if (g_game) g_game->callbacks(list).remove(d);
    }
};
game_lists g_lists;

struct install {
    install() { vs_set_call_lists(&g_lists); }
} g_install;

} // namespace
