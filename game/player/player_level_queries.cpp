// What the rest of the game asks of the level's player: which entities it wears, who holds a
// torch, its links found again after a load.
#include <cmath>

#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/session_commands.h"

namespace {

// Gives null both without a level and when the level's player entity is some other class, so
// callers test one pointer for either case.
cplayer* queried_level_player() {
    return g_level ? uobject_cast<cplayer>(g_level->player_entity()) : nullptr;
}

// The link is resolved before the comparison, so a query does not depend on refresh_attached_links
// having run first. Resolving may change the link, which is why the player comes in non-const.
bool player_links_entity(cplayer& p, player_attachment slot, const uobject* entity) {
    uobject_link& l = p.attached[slot];
    l.resolve();
    return l.is(entity);
}

// A null entity is refused before any link is looked at, so it cannot match a slot that holds
// nothing.
bool level_player_links(player_attachment slot, const uobject* entity) {
    cplayer* p = entity ? queried_level_player() : nullptr;
    return p && player_links_entity(*p, slot, entity);
}

} // namespace

bool cplayer::is_players_hands_entity(const uobject* entity) {
    return level_player_links(player_hands, entity);
}

bool cplayer::is_players_knife_entity(const uobject* entity) {
    return level_player_links(player_knife, entity);
}

bool cplayer::is_players_torch_entity(const uobject* entity) {
    return level_player_links(player_torch, entity);
}

bool cplayer::is_players_heap_entity(const uobject* entity) {
    return level_player_links(player_heap, entity);
}

player_attachment cplayer::timer_link_of_mode() {
    return game_survival_mode() ? player_timer_ulmar_link : player_timer_link;
}

bool cplayer::is_players_timer_of_mode(const uobject* entity) {
    return level_player_links(timer_link_of_mode(), entity);
}

// Climbs the parent chain from the lamp's parent, so a lamp nested deeper still finds its wearer.
// A player on the way whose torch link names another entity does not stop the climb. The player
// found need not be the level's; out is written on success alone.
bool cplayer::torch_holder(const uobject* lamp, cplayer** out) {
    if (!lamp) return false;
    for (uobject* o = lamp->parent.get<uobject>(); o; o = o->parent.get<uobject>()) {
        cplayer* p = uobject_cast<cplayer>(o);
        if (p && player_links_entity(*p, player_torch, lamp)) {
            if (out) *out = p;
            return true;
        }
    }
    return false;
}

void cplayer::refresh_attached_links() {
    // A network game's links follow the session's replication instead.
    if (g_engine.network) return;
    cplayer* p = queried_level_player();
    if (!p) return;
    // The remaining slots are not refreshed here; the queries above resolve the one they ask
    // about.
    for (player_attachment slot : {player_hands, player_knife, player_torch})
        p->attached[slot].resolve();
}

vec4f cplayer::view_direction(const weak_ref& player) {
    const cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
    if (!p) return vec4f{0.0f, 0.0f, 1.0f, 0.0f};
    // The camera speaks for the level's player alone; another player, or one without a camera yet,
    // falls through to the head angles.
    if (p == queried_level_player() && p->view_camera) {
        const vec4f& d = p->view_camera->direction;
        return vec4f{d.x, d.y, d.z, 0.0f};
    }
    // a.x is the pitch and a.y the yaw, in radians. Both zero give (0, 0, 1), the same as the
    // answer for no player; a yaw of pi/2 gives (1, 0, 0), and a positive pitch looks down. The
    // result has unit length.
    const vec3f a = p->camera_owner.head_angles();
    const float cp = std::cos(a.x);
    return vec4f{std::sin(a.y) * cp, -std::sin(a.x), std::cos(a.y) * cp, 0.0f};
}

// Unlike view_direction there is no fallback: without the level player's camera it returns false
// and leaves out untouched. A null out just asks whether there is a position.
bool cplayer::camera_position(const weak_ref& player, vec3f* out) {
    const cplayer* p = uobject_cast<cplayer>(player.get<uobject>());
    if (!p || p != queried_level_player() || !p->view_camera) return false;
    if (out) *out = vec3f{p->view_camera->position.x, p->view_camera->position.y, p->view_camera->position.z};
    return true;
}

// Link and id are set together. Clearing the id matters as much as the link, or way_direction
// would look the old point up again.
void cplayer::set_way_point(const weak_ref& point) {
    uobject* e = point.get<uobject>();
    if (e)
        way_point_link.set_object(e);
    else
        way_point_link.reset();
    way_point_id = e ? e->id : entity_id_none;
}

bool cplayer::way_direction(vec4f& out) {
    uobject* e = way_point_link.get<uobject>();
    // A loaded save names the point by id only.
    if (!e && way_point_id != entity_id_none && g_entity_manager) {
        // The entity found is kept in the link, so later calls skip the lookup while it lives.
        way_point_link = g_entity_manager->get_by_id(way_point_id);
        e = way_point_link.get<uobject>();
    }
    if (!e) return false;
    // Not normalised: its length is the distance to the point. A point at (10, 0, 5) seen from (4,
    // 0, 5) gives (6, 0, 0, 0).
    out = vec4f{e->world.m[3][0] - world.m[3][0], e->world.m[3][1] - world.m[3][1],
                e->world.m[3][2] - world.m[3][2], 0.0f};
    return true;
}
