// What an NPC answers its skeleton's IK passes: whether IK runs for it in this update, and the
// active flag the passes set. Other entities answer as no owner would.
#pragma once

#include <cstdint>

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class uobject;

// True for an NPC whose IK flag is set and that was seen in the previous frame.
bool npc_ik_enabled(uobject* o);
// Stores the flag on an NPC (with the game time when it goes off); nothing for other entities.
void npc_set_ik_active(uobject* o, uint32_t value);
// The ground follows the feet of an NPC whose IK runs in this update.
bool npc_ik_ground_enabled(uobject* o);
// What the ground pass found under the feet, kept as the NPC's floor contact and normal.
void npc_set_foot_heights(uobject* o, float low, float high);
void npc_set_ground_normal(uobject* o, const vec3f& n);
// A hand's attach pose from what the NPC holds (world space); false for other entities.
bool npc_ik_attach_target(uobject* o, const str_shared& name, quatf& rotation, vec3f& position);
