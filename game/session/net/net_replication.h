// The senders of the replicated entity events: spawns of entity trees, object actions, throws,
// calls into script blocks, script signals and the packed state of entity parts. Every one builds
// its record and hands it to the session: the server checks and logs it (its own kinds at once), a
// client with a host sends it, a client without one drops it. Each answers whether a record left.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "game/session/entities/entity_manager.h"

class uobject;
struct vs_block_ref;

// The server's ids for a copy of the entity's tree: a new high id for every entity that is not
// local, each entity's triple after its descendants', the root last. Nothing on a client.
void collect_net_ids(uobject* e, u_vector<entity_manager::clone_triple>& out, uint16_t parent_new_id);
// Gives the new ids of the triples back (nothing on a client).
void release_net_ids(const entity_manager::clone_triple* triples, uint32_t count);
// The server's copies of a template's tree under the destination for every peer, the first copy at
// the template (at the destination with from_destination, while it lives). More triples than one
// record holds spawn the whole copies that fit; the ids of the rest go back. False on a client.
bool net_replicate_spawn(uobject* tmpl, uobject* destination, uint32_t copies, bool drop_locators,
                         bool from_destination);
// A script's spawn of one copy at the source (or the cover when the source is gone). With
// is_player the copy becomes the player of the peer (no_peer: the first waiting for one) and takes
// the team (0: the peer's own). False on a client and when no peer waits for a player.
constexpr uint32_t net_no_peer = 31;
bool net_spawn(uobject* tmpl, uobject* source, uint16_t cover, uobject* destination, bool is_player,
               uint8_t team, bool peer_flag, uint32_t peer, const vs_block_ref* block);
// The server's step for its joined clients, once a frame while the level runs: a client whose
// slot waits for a player (it loaded the quick-save and said it is ready) gets one copy of the
// host's player tree as its own, standing where the level's entity named after the placed
// player with "_join" stands (the placed player's place without one); the player of a client
// that left goes. The number of players
// spawned. Nothing on a client, offline or without a level player to copy.
uint32_t net_serve_joined_players();
// The server of a network game releases the player of the entity's slot (see
// net_session::release_player); nothing anywhere else.
void release_peer_player(uobject* e, bool clear_team);
// An object action (code 0-15, argument 0-15): codes 5-7 only the server makes; elsewhere an actor
// other than the level's player makes none.
bool net_action(uobject* actor, uobject* target, uint8_t code, uint8_t argument = 0);
// A throw; a thrower other than the level's player makes none in a network game.
bool net_throw(uobject* thrower, uobject* thrown, const vec3f& position, const vec3f& direction,
               uint16_t value, uint8_t flags, float speed);
bool net_call_entity_block(uobject* entity, const vs_block_ref& block, bool flag);
bool net_call_block(const vs_block_ref& block);
bool net_call_block3(const vs_block_ref& block, uint8_t a, uint8_t b, uint8_t c);
bool net_part_state(uobject* subject, uobject* owner, const uint32_t (&fields)[10]);
// The server's spawn from a blob of the level (kind 0-7, key) under the parent, on ids it reserves
// now: refused (logged, nothing reserved) when the blob's copies need more than three ids.
bool net_replicate_blob(uint8_t kind, uint32_t key, uobject* parent);
// The server's signal in a script container (owner 0xFFFF: none).
bool net_script_signal(uint16_t owner, uint16_t container, uint32_t value, bool flag);
