#include "ai/monsters/big_mother_brain.h"

#include <cstring>
#include <new>

#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_stream.h"
#include "core/archive/archive_io.h"

using namespace ai_script_ids;
using namespace ai_precond_ids;

uint8_t big_mother_task::translate_big_mother_script(uint8_t id) {
    const uint8_t s = translate_script(id);
    ai_brain_unit* b = unit;
    if (!b || !b->enemy.is_alive() || s != scr_hold_aloof_not_on_map) return s;
    if (id != scr_combat_face_wait && id != scr_combat_face && id != scr_chase_enemy) return s;
    const ai_npc* o = b->owner();
    big_mother_brain_unit* mother = static_cast<big_mother_brain_unit*>(b);
    const weak_ref& player = mother->level_player.is_alive() ? mother->level_player : b->enemy;
    base_brain_unit* theirs_base = o ? o->ai_brain_of(player) : nullptr;
    ai_brain_unit* theirs = theirs_base ? theirs_base->as_ai_brain() : nullptr;
    if (theirs && condition_set::test(theirs->preconds, precond_not_on_map)) return scr_hold_aloof_not_on_map;
    if (condition_set::test(b->preconds, precond_too_close_to_attack) && id != scr_chase_enemy)
        return scr_monster_get_melee_conds;
    if (!condition_set::test(b->preconds, precond_too_far_to_attack)) return scr_monster_chase_enemy;
    const vec3f me = b->position(), them = b->enemy_position();
    const float dx = them.x - me.x, dy = them.y - me.y, dz = them.z - me.z;
    const float reach = big_mother_brain_unit::approach_distance + 0.05f;
    return dx * dx + dy * dy + dz * dz < reach * reach ? scr_monster_get_melee_conds
                                                       : scr_monster_chase_enemy;
}

big_mother_brain_unit::big_mother_brain_unit()
    : monster_brain_unit(brain_kind::big_mother), ignored_obstacle("") {}

void big_mother_brain_unit::attach(ai_npc* npc) {
    if (!combat_task) combat_task = new (std::nothrow) big_mother_task();
    monster_brain_unit::attach(npc);
}

bool big_mother_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    io(ar, "_pf_collision_disable", ignored_obstacle);
    return !ar.failed();
}

void big_mother_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    io(ar, "_pf_collision_disable", ignored_obstacle);
}

void big_mother_brain_unit::ignore_obstacle(const weak_ref& entity, const char* entity_name) {
    ignored_obstacle = entity.is_alive() ? str_shared(entity_name ? entity_name : "") : str_shared();
}

bool big_mother_brain_unit::obstacle_counts(const char* name) const {
    if (ignored_obstacle.is_null()) return true;
    return std::strcmp(name ? name : "", ignored_obstacle.c_str()) != 0;
}
