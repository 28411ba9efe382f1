#include "game/session/net/net_hit.h"

uint32_t net_hit(const weak_ref* entity, hit_desc& hit, bool kill) {
    (void)entity, (void)hit, (void)kill;
    return 0;
}

void net_announce_removal(const weak_ref& entity, bool soft) {
    (void)entity, (void)soft;
}
