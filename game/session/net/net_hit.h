// net_hit: hands a hit to the replication of hits, which sends it to the peers and applies it when
// the host confirms it. Non-zero when the replication took the hit; until hits travel it takes
// none, and every hit is applied where it happens.
#pragma once

#include <cstdint>

class weak_ref;
struct hit_desc;

uint32_t net_hit(const weak_ref* entity, hit_desc& hit, bool kill);

class uobject;

// Announces the removal of the entity and its children to the peers (soft: they may keep a
// copy a while). Removals do not travel yet: nothing is sent.
void net_announce_removal(const weak_ref& entity, bool soft);
