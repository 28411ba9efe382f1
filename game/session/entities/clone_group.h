// Copies of a group of entities spawned on a peer's request: the entity manager clones them from
// the ids it reserved, each copy keeps its source's secondary id, and the first copy is put at an
// anchor, an entity or an AI cover.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "game/session/entities/entity_manager.h"

// No anchor alive, or no reservation: the reserved ids go back and nothing is spawned. sources and
// copies receive each clone's template and the clone, in the clone order; drop_locators as for
// entity_manager::clone_tree.
void clone_linked_group(entity_manager& m, const weak_ref& anchor, const weak_ref& anchor_cover,
                        const u_vector<entity_manager::clone_triple>& reservations,
                        u_vector<weak_ref>& sources, u_vector<weak_ref>& copies, bool drop_locators);
