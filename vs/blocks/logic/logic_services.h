// What the logic blocks ask of the engine and the session above them: the game clock the delays
// count in, the frame number failure lines carry, and the own slot of the network session that
// decides whether this machine respawns players, and the loaded colour animations by name. The
// game implements it and installs it when it starts; until then the clock stands at 0, the frame
// is 0, there is no session and no animation.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

struct color_anim;

class vs_logic_services {
  public:
    static constexpr uint32_t no_slot = 0xFFFFFFFFu;
    // Game time in milliseconds.
    virtual uint32_t game_time() = 0;
    virtual uint32_t frame() = 0;
    // 0 on the server and in an offline session, another index on a client, no_slot without one.
    virtual uint32_t own_slot() = 0;
    // The colour animation of this name among the loaded ones; null for none.
    virtual const color_anim* find_color_anim(const str_shared& name) {
        (void)name;
        return nullptr;
    }

  protected:
    ~vs_logic_services() = default;
};
// Null uninstalls; the owner outlives the blocks' use of it.
void vs_set_logic_services(vs_logic_services* s);
vs_logic_services* vs_get_logic_services();

inline uint32_t vs_game_time() {
    vs_logic_services* s = vs_get_logic_services();
    return s ? s->game_time() : 0u;
}
