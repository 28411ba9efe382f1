/*
 * Answers cover queries about the player from a one-entry cache and keeps the player's sight on
 * its own values. own_cover_candidate calls own_cover, which calls refresh_cover, and that goes on
 * to search_cover only if neither the last search point nor the held cover is near. search_point
 * and found_cover change together, so the cached link belongs to the point stored beside it, and
 * retry_time spaces out searches after a failure.
 */
#include "ai/brain/player_brain_unit.h"

#include <cstring>

#include "ai/brain/memory_manager.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "core/math/engine_random.h"

str_shared player_brain_unit::anim_state_name(const str_shared& name) {
    static const str_shared walk[4] = {str_shared("idle"), str_shared("idle_gun"), str_shared("move"),
                                       str_shared("move_gun")};
    static const str_shared crouch[4] = {str_shared("crouch_idle"), str_shared("crouch_move"),
                                         str_shared("crouch_idle_gun"), str_shared("crouch_move_gun")};
    // Results are picked by position, so the order inside both arrays matters: idle_gun gives
    // walk[2], move, and crouch_idle_gun gives crouch[1], crouch_move.
    for (const str_shared& s : walk)
        if (s == name) return walk[2];
    for (const str_shared& s : crouch)
        if (s == name) return crouch[1];
    return name;
}

bool player_brain_unit::near_point(const vec3f& p, const vec3f& q, float h) {
    // NaN compares false: an unset point is never near.
    return std::fabs(p.x - q.x) < 2.0f && std::fabs(p.y - q.y) < 2.0f + h && std::fabs(p.z - q.z) < 2.0f;
}

bool player_brain_unit::find_combat_cover(const vec3f& p, float radius, float h, weak_ref& out) {
    ai_map_object* map = owner() ? owner()->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    const combat_cover* source = nullptr;
    return covers && covers->find_combat_cover_near(p, radius, h, out, source);
}

bool player_brain_unit::search_cover(const vec3f& p, float h) {
    ai_npc* npc = owner();
    if (!npc || (!npc->ai_npc_alive() && !npc->ai_npc_dying())) return false;
    const uint32_t now = npc->ai_clock_ms();
    // The signed difference keeps working when the clock wraps: with retry_time 5 and now
    // 0xFFFFFFFF it is -6, so the search still waits.
    if (int32_t(now - retry_time) < 0) return false;
    ++searches;
    weak_ref found;
    if (find_combat_cover(p, 20.0f, h, found) && found.is_alive()) {
        search_point = p;
        cover_link_bind(found_cover, found.get<cover_record>());
        return true;
    }
    // Waits 0 to 999 ms; a draw of 2345 gives 345. The cached point and link stay as they were, so
    // own_cover goes on offering the previous cover while it is alive.
    retry_time = now + engine_random_step() % 1000u;
    return false;
}

void player_brain_unit::refresh_cover(const vec3f& p, float h) {
    if (near_point(p, search_point, h)) return;
    // This path needs no grid search, so retry_time does not hold it back.
    if (cover_record* c = held_cover_record())
        if (near_point(p, c->position, h)) {
            search_point = c->position;
            cover_link_bind(found_cover, c);
            return;
        }
    search_cover(p, h);
}

bool player_brain_unit::own_cover(weak_ref& out) {
    // The same 2 m counts differently below: near_point accepts height differences under 4 m, the
    // grid search under 2 m.
    if (owner()) refresh_cover(owner()->ai_npc_position(), 2.0f);
    out = found_cover.link.is_alive() ? found_cover.link : weak_ref();
    return true;
}

bool player_brain_unit::combat_cover_of(const cover_record* c, const combat_cover*& out) const {
    ai_map_object* map = owner() ? owner()->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    return covers && covers->combat_cover_of(c, out);
}

// A false return can still leave a live cover in link; it only means no combat cover was found for
// it.
bool player_brain_unit::own_cover_candidate(weak_ref& link, const combat_cover*& source) {
    own_cover(link);
    source = nullptr;
    const cover_record* c = link.is_alive() ? link.get<cover_record>() : nullptr;
    if (!c || !combat_cover_of(c, source)) source = nullptr;
    return source != nullptr;
}

void player_brain_unit::update_sensor_conditions(uint32_t elapsed) {
    if (memory.all_components_set())
        if (vision_sensor* v = memory.vision()) {
            vision_parameters p = v->parameters;
            if (player_vision(p)) {
                v->parameters = p;
                v->destination = p;
                v->transition_speed = 0.0f;
            }
        }
    ai_brain_unit::update_sensor_conditions(elapsed);
}

bool player_brain_unit::sight_is_own() const {
    const vision_sensor* v = memory.all_components_set() ? memory.vision() : nullptr;
    if (!v) return false;
    // Starting from the current values, the fields player_vision leaves alone compare equal, so
    // only those it sets can differ.
    vision_parameters p = v->parameters;
    if (!player_vision(p)) return false;
    return std::memcmp(&p, &v->parameters, sizeof p) == 0;
}
