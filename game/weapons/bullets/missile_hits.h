// What a thrown or fired missile does with each surface its flight's trace meets, and the shared
// helpers of its launch and its marks.
#pragma once

#include <cstdint>

#include "core/math/matrix.h"

// A direction within `angle` radians of dir: three steps of the engine's random step on the
// state give the spread's tangent share, then a unit vector's height and turn.
vec3f random_dir_in_cone(const vec3f& dir, float angle, uint32_t& state);
// A pose standing on a surface: its y axis along the normal, x across it from the world's up (the
// world's z for a vertical normal), at the position.
matrix make_pose_from_normal(const vec3f& position, const vec3f& normal);

// What the decision knows of one hit.
struct missile_hit_facts {
    bool on_initiator = false;
    bool target = false;     // an entity was struck, alive
    bool on_missile = false; // it carries a missile part itself
    bool friend_of_initiator = false;
    bool pair_sticks = false; // the material pair takes a stuck missile
    bool sticks_into = false; // the missile's class sticks into this target whatever its material
    bool soft_body = false;
    bool has_skeleton = false; // a model with bones (a rigid model counts as one bone)
    bool breakable = false;
    bool physical = false;
};

enum class missile_hit_kind : uint8_t {
    ignore,    // as if nothing were there
    fly_on,    // nothing done, the flight goes on
    soft_body, // struck and flown through
    stop,      // the flight ends at the surface without sticking
    stick,     // stuck in the level or a body that does not take hits of its own
    strike,    // a body struck (stuck in its bone, pinned or bounced off)
};

// The decision for one hit, in the order the flight asks: its thrower, another missile and a
// friend are passed through; then a surface that does not take the missile ends the flight; the
// level and dead bodies hold it; soft bodies are struck and passed; bodies without a model and
// breakables hold it; physical bodies are struck; anything else is flown past.
missile_hit_kind missile_decide(const missile_hit_facts& f);
