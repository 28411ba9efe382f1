// The ballistic flight the thrown knives and the crossbow's arrows share: a step under gravity
// tested by a ray from where the object is, never against its thrower.
#pragma once

#include "core/math/matrix.h"
#include "core/refs/object_links.h"

class archive_stream;
class missile_weapon;
class uobject;

// A placement facing along dir at the point.
matrix missile_facing(const vec3f& at, const vec3f& dir);

struct missile_strike {
    vec3f point{0.0f, 0.0f, 0.0f};
    vec3f dir{0.0f, 0.0f, 1.0f};
    weak_ref in; // empty: the level
};

// Where one step of dt seconds from the object's place with velocity (gravity applied to it) ends.
vec3f missile_step_end(const uobject& self, const vec3f& velocity, float dt);

// One step of dt seconds from the object's place with velocity (gravity applied to it): true when
// the step struck something (out says where), else the object moved along the step.
bool missile_flight_step(uobject& self, const weak_ref& thrower, vec3f& velocity, float dt,
                         missile_strike& out);

// The rest a thrown knife or arrow saves after its item's state ("_thrown_state", "_stuck_in"):
// stuck (8) in an entity by id, or lying (9). One saved in flight lies where it was; one stuck in
// an entity that is gone rests. False when the archive failed.
bool load_missile_rest(archive_stream& ar, missile_weapon& m);
void save_missile_rest(archive_stream& ar, const missile_weapon& m);
