#include "ai/monsters/harpy_brain.h"

#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/log/log.h"

uint32_t harpy_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

bool harpy_brain_unit::on_brain_hit(const hit_info& h) {
    const bool heavy = monster_brain_unit::on_brain_hit(h);
    if (!condition_set::test(preconds, ai_precond_ids::precond_heavy_damage)) return heavy;
    const uint32_t now = clock();
    if (reopens_window(cover_crit_active, cover_crit_time, now, cover_crit_cooldown)) {
        cover_crit_active = false;
        cover_crit_time = now;
    }
    return heavy;
}

bool harpy_brain_unit::take_cover_crit(float target_radius, bool flagged) {
    const uint32_t now = clock();
    if (!crit_due(target_radius, flagged, cover_crit_active, cover_crit_time, now, cover_crit_window))
        return false;
    cover_crit_active = true;
    cover_crit_time = now;
    ++cover_crits;
    if (const ai_npc* o = owner()) log_printf("* [ai] harpy %s: cover crit", o->ai_npc_name());
    return true;
}

bool harpy_brain_unit::link_passes(bool has_enemy, const link_ends& l) {
    if (!has_enemy) return true;
    if (!l.near_known || !l.far_known) return false;
    constexpr uint8_t area = 12;
    if (l.near_type == area && l.far_type == area) return false;
    if (l.far_type == area && !l.enemy_in_far) return false;
    if (l.near_type == area && !l.npc_in_near) return false;
    return true;
}

bool harpy_brain_unit::search_goal::reach(bool start, uint8_t type, float d, float x) {
    constexpr uint8_t perch = 6;
    if (start || type != perch) return false;
    const bool far_enough = x > 3.0f && x < 1000.0f;
    if (d <= best) {
        best = d;
        found = true;
        if (far_enough && d < 100.0f) done = true;
        return true;
    }
    if (d < second && far_enough) {
        second = d;
        found = true;
        return true;
    }
    return false;
}
