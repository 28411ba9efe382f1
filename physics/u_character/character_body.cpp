/*
 * Passes each move on to move_locked(), holding the world's lock around the call when a world
 * exists.
 */
#include "physics/u_character/character_body.h"

#include "core/threading/lock_guard.h"
#include "physics/world/physics_world.h"

void character_body::move(const vec3f& start, const vec3f& target, float dt) {
    cnx_world_base* w = g_physics_world;
    if (!w) {
        move_locked(start, target, dt);
        return;
    }
    lock_guard<named_lock> hold(w->lock());
    move_locked(start, target, dt);
}
