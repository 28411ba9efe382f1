// net_hit: hits as replication records. In a network game a hit is not applied where it happens:
// it travels as a record (kinds 1 and 2, or 3 and 4 with a position; 2 and 4 are kills), the server
// checks it and merges it into a pending hit on the same target where it can, and at its due time
// every peer rebuilds the hit from the record and gives it to the target.
//
// The record, little-endian, from offset 2: initiator id, target id, bones (0-6, 7-13; 127 none)
// with hit flags 0x1 and 0x40 in bits 14-15, material (0-5), type (6-9) and attribute (10-15), the
// power (0-100 over 16 bits), the impulse (0-100 over 10 bits) with the initiator's peer (10-14;
// 31 none) and "the initiator must live" (15); positioned hits add the point and value / 100.
#pragma once

#include <cstdint>

class weak_ref;
struct hit_desc;
class net_event_log;

namespace net_hit_rec {
constexpr uint8_t no_bone = 127;
constexpr uint8_t no_peer = 31;
uint16_t pack_power(float p);
float unpack_power(uint16_t v);
uint16_t pack_impulse(float i);
float unpack_impulse(uint16_t v);
inline bool is_kill(uint8_t kind) {
    return kind == 2 || kind == 4;
}
} // namespace net_hit_rec

// What the hit records need of the entity world; the game's form reads the entity manager.
class net_hit_world {
  public:
    virtual ~net_hit_world() = default;
    virtual bool exists(uint16_t id) = 0;
    virtual bool alive(uint16_t id) = 0;
    // The target takes a hit on these bones (0xFFFF none), or it or a live ancestor is a creature.
    virtual bool takes_bones(uint16_t target, uint16_t bone, uint16_t bone2) = 0;
    // The target (or its creature ancestor) counts the initiator as a friend.
    virtual bool friendly(uint16_t target, uint16_t initiator) = 0;
    virtual bool item_user(uint16_t id) = 0;
    // The current player of a peer, -1 for none.
    virtual int32_t peer_player(uint8_t peer) = 0;
    // The first peer whose current or one of its two earlier players is the entity; no_peer.
    virtual uint8_t peer_of(uint16_t initiator) = 0;
    // The world position of an entity; false when it has none.
    virtual bool position(uint16_t id, float out[3]) = 0;
    // Gives the hit to the target, its initiator the entity of that id (0xFFFF none).
    virtual void apply(uint16_t target, uint16_t initiator, hit_desc& h) = 0;
};

net_hit_world& net_game_hit_world();

// Fills a record from a hit on the target by the initiator (0xFFFF none); its length (14 or 30).
uint32_t net_hit_record(uint8_t out[30], uint16_t target, uint16_t initiator, const hit_desc& hit, bool kill,
                        uint8_t generation, net_hit_world& world);
// The check and merge of a new hit record against the log's entries from index `pending` on; the
// server rewrites the peer index with from_peer's (no_peer: keep the record's). 0 queue it, 1 drop
// it, 2 merged.
int net_hit_check(net_event_log& log, uint32_t pending, uint8_t* record, uint8_t generation,
                  uint8_t from_peer, bool friendly_fire, net_hit_world& world);
// Rebuilds the hits of a record (one, or two with a second bone) and gives them to the target.
// The number of hits applied.
uint32_t net_hit_apply(const uint8_t* record, uint32_t size, net_hit_world& world);

// Hands a hit to the replication of hits, which sends it to the peers and applies it when the host
// confirms it. Non-zero when the replication took the hit; outside a network game it takes none,
// and every hit is applied where it happens.
uint32_t net_hit(const weak_ref* entity, hit_desc& hit, bool kill);

class uobject;
// The server's destruction record(s) of an entity's tree for every peer; false on a client.
bool net_replicate_entity_links(uobject* e, bool flag);
// A chat line of this peer for an audience (1 its team, 2 everyone).
bool net_say(const char* text, uint8_t audience);

// The server of a network game removes the entity and its children on every peer (a destruction
// list with the soft flag); nothing elsewhere.
void net_announce_removal(const weak_ref& entity, bool soft);
