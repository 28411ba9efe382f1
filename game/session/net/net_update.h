// net_update: the entity side of the unreliable update. Each entity state record is the entity's id,
// its replication kind, a length byte and the bytes the entity writes relative to an origin; a
// reader skips a record by its length whenever the entity is missing, of another kind, or not one
// this peer may change.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "game/session/net/net_messages.h"

// What the update needs of the entity world; the game's form (net_game_entity_states) reads the
// entity manager and the level, tests give their own.
class net_entity_states {
  public:
    virtual ~net_entity_states() = default;
    // The entities whose state the update offers, in the order it offers them.
    virtual void sync_list(u_vector<uint16_t>& out) = 0;
    // The entities offered to one slot's update (the slot's position, its player's id or -1), the
    // most due first; by default the plain list.
    virtual void ranked_list(uint32_t slot, const vec3f& position, int16_t player, u_vector<uint16_t>& out) {
        (void)slot, (void)position, (void)player;
        sync_list(out);
    }
    // The update to that slot carried these: their due start again.
    virtual void sent(uint32_t slot, const uint16_t* ids, uint32_t count) {
        (void)slot, (void)ids, (void)count;
    }
    // Appends the entity's record relative to origin; false (nothing appended) without one.
    virtual bool write_record(uint16_t id, const vec3f& origin, net_msg::writer& w) = 0;
    // Gives a record's bytes to the entity when it exists and is of that kind; false otherwise.
    virtual bool apply(uint16_t id, uint8_t kind, const uint8_t* bytes, uint32_t n, const vec3f& origin,
                       uint32_t age) = 0;
    // The level's player here (its state is never taken from the network); -1 for none.
    virtual int32_t local_player() = 0;
};

net_entity_states& net_game_entity_states();

// One record's framing off an update; false (the reader failed) when it runs past the payload.
struct net_entity_record {
    uint16_t id = 0;
    uint8_t kind = 0;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    bool read(net_msg::reader& r);
};
// An update stops taking records once it holds this many bytes.
constexpr uint32_t net_update_budget = 128;
