// The ballistic flight the thrown knives and the crossbow's arrows share: a step under gravity
// whose path the object's missile part traces and decides on.
#pragma once

#include "core/math/matrix.h"
#include "core/refs/object_links.h"
#include "game/items/item_parts.h"

class archive_stream;
class missile_weapon;
class uobject;

// A placement facing along dir at the point.
matrix missile_facing(const vec3f& at, const vec3f& dir);

// Where one step of dt seconds from the object's place with velocity (gravity applied to it) ends.
vec3f missile_step_end(const uobject& self, const vec3f& velocity, float dt);

// One step of dt seconds from the object's place with velocity (gravity applied to it): the object
// moves along the step and its missile part traces the path, dealing what it strikes on the way.
// True when a strike ended the flight (out says where and what). A bounce off a body ends it too:
// the mirrored velocity it writes is carried on only by a physics shell, and an owner stepping on
// its own velocity (the knives, the arrows) rests where it struck.
bool missile_flight_step(uobject& self, missile_weapon& m, vec3f& velocity, float dt,
                         missile_strike_record& out);

// The rest a thrown knife or arrow saves after its item's state ("_thrown_state", "_stuck_in"):
// stuck (8) in an entity by id, or lying (9). One saved in flight lies where it was; one stuck in
// an entity that is gone rests. False when the archive failed.
bool load_missile_rest(archive_stream& ar, missile_weapon& m);
void save_missile_rest(archive_stream& ar, const missile_weapon& m);
