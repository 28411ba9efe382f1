#include "game/session/net_session.h"

#include "core/log/log.h"

net_session g_net_session;

bool net_session::open(const char* address) {
    if (is_open()) return true;
    if ((address && *address) || game_type != 0) {
        // No network transport exists in this build: a join or a network host cannot be made.
        log_printf("cannot create host [%s] - [%s]", address && *address ? address : "SERVER",
                   "no network transport in this build");
        return false;
    }
    host_ = host_offline;
    own_slot_ = 0;
    return true;
}

void net_session::reset(uint32_t keep) {
    if (keep != 0) {
        // A new match on the same session: only the offline session exists, and it has nothing to
        // restart but its event queue.
        return;
    }
    game_type = 0;
    host_ = host_none;
    own_slot_ = 0xFFFFFFFFu;
}
