// The player's use of what it looks at: the use target chosen each frame among the usable objects
// in view (switched after a short delay, shown as a hint), and the use key's start and end of a
// use, which takes, opens or switches the target.
#include <algorithm>
#include <cmath>

#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/session/entities/entity_manager.h"

extern console_var<int32_t> g_log_aim;

namespace {

// How far ahead the view looks for usable objects (twice that riding something) and the width of
// the search's view.
constexpr float use_search_distance = 3.0f;
constexpr float use_search_fov_degrees = 60.0f;
// A new target takes over once this delay has run (it keeps a sweep of the view from flickering).
constexpr uint32_t use_switch_delay_ms = 5;
constexpr float cos45 = 0.70710678f;
// How far ahead a hostile in view keeps the weapon up.
constexpr float hostile_search_distance = 30.0f;

delegate switch_call(cplayer* p) {
    return make_member_delegate<&cplayer::new_nearest_item>(p, delegate::tag_entity);
}

// Saved games name the queued switch; the spelling is part of the saved format.
member_callback_registration use_switch_cb("cplayer:new_nearest_item",
                                           member_function<&cplayer::new_nearest_item>(),
                                           callback_kind::entity);

const char* used_name_of(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "";
}

bool firearm(const uobject* o) {
    const inventory_item* i = uobject_cast<inventory_item>(const_cast<uobject*>(o));
    if (!i) return false;
    const uint8_t k = i->slot_kind();
    return k == 1 || k == 2 || k == 16;
}

// The point of the view ray nearest to the object's box: the box (grown a little) mapped to the
// unit cube, the ray's point nearest the cube's centre clamped into the unit sphere and taken back.
bool nearest_point(const uobject& o, const vec3f& eye, const vec3f& dir, vec3f& out) {
    vec4f lo, hi;
    if (!o.get_local_box(lo, hi)) lo = hi = vec4f{0, 0, 0, 0};
    const vec3f c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    const vec3f h{(hi.x - lo.x) * 0.5f + 0.001f, (hi.y - lo.y) * 0.5f + 0.001f,
                  (hi.z - lo.z) * 0.5f + 0.001f};
    matrix inv;
    if (!matrix_inverse(inv, o.world)) return false;
    const vec3f le = transform_point(eye, inv), ld = transform_dir(dir, inv);
    const vec3f ue{(le.x - c.x) / h.x, (le.y - c.y) / h.y, (le.z - c.z) / h.z};
    const vec3f ud{ld.x / h.x, ld.y / h.y, ld.z / h.z};
    const float dd = dot(ud, ud);
    if (dd < 1e-12f) return false;
    const float t = std::max(0.0f, -dot(ue, ud) / dd);
    vec3f p{ue.x + ud.x * t, ue.y + ud.y * t, ue.z + ud.z * t};
    const float l = std::sqrt(dot(p, p));
    if (l > 1.0f) p = vec3f{p.x / l, p.y / l, p.z / l};
    out = transform_point(vec3f{c.x + p.x * h.x, c.y + p.y * h.y, c.z + p.z * h.z}, o.world);
    return true;
}

} // namespace

player_inventory* cplayer::own_inventory() {
    inventory* inv = get_inventory();
    return inv && inv->is_player_inventory() ? static_cast<player_inventory*>(inv) : nullptr;
}

void cplayer::remap_entity_ids(const uint16_t (*pairs)[2], uint32_t count) {
    base_class::remap_entity_ids(pairs, count);
    if (inventory* inv = get_inventory()) inv->remap_saved_item(pairs, count);
}

// ---- the use target -------------------------------------------------------------------------------

uobject* cplayer::choose_use_target(bool& secondary) {
    secondary = false;
    if (!is_alive() || !is_level_player()) return nullptr;
    vec3f eye, dir;
    aim_ray(eye, dir);
    const float reach = use_search_distance * (parent.is_alive() ? 2.0f : 1.0f);
    const float cos_half = std::cos(use_search_fov_degrees * 0.5f * 3.14159265f / 180.0f);
    u_vector32<ref_ptr<uobject>> found;
    if (!g_entity_manager) return nullptr;
    g_entity_manager->numbered_entities(found);
    hostile_seen = false;
    uobject* best = nullptr;
    float best_score = 0.0f;
    bool best_secondary = false;
    uobject* previous = nullptr;
    float previous_cos = -2.0f;
    for (const ref_ptr<uobject>& r : found) {
        uobject* o = r.get();
        if (!o || o == this || o->has_no_id() || !o->is_alive()) continue;
        // Far beyond the search's reach: not worth the box test.
        const vec3f centre = o->get_center() - eye;
        const float radius = o->get_radius() + std::max(reach, hostile_search_distance);
        if (dot(centre, centre) > radius * radius) continue;
        if (!hostile_seen && is_enemy(o)) {
            const float l = std::sqrt(dot(centre, centre));
            hostile_seen = l < 1e-3f || dot(centre, dir) / l >= cos_half;
        }
        if (dot(centre, centre) > (o->get_radius() + reach) * (o->get_radius() + reach)) continue;
        bool mine = false;
        for (const uobject* u = o->parent.get<uobject>(); u && !mine; u = u->parent.get<uobject>())
            mine = u == this;
        if (mine) continue;
        vec3f p{0, 0, 0};
        if (!nearest_point(*o, eye, dir, p)) continue;
        const vec3f to = p - eye;
        const float d = std::sqrt(dot(to, to));
        const float c = d > 1e-6f ? dot(to, dir) / d : 1.0f;
        if (!(c > 0.0f) || c < cos_half || d > reach) continue;
        bool second = false;
        if (!o->accepts_use_by(this, second)) continue;
        // Two objects along one line: the one the view points at more closely wins.
        if ((best && !best_secondary) || second)
            if (previous && previous != o && previous->is_alive() && previous_cos - c > 0.001f) continue;
        previous = o;
        previous_cos = c;
        const float u = std::max(0.0f, (cos45 - (1.0f - std::min(c, 1.0f))) / cos45);
        const float score = d / (u * u + 0.001f);
        if (score > o->use_distance_for(this)) continue;
        const bool wins =
            !best || (best_secondary && !second) || (second == best_secondary && score < best_score);
        if (!wins) continue;
        best = o;
        best_score = score;
        best_secondary = second;
    }
    if (best)
        if (uobject* to = best->use_redirection()) best = to;
    secondary = best_secondary;
    return best;
}

void cplayer::release_use_target() {
    use_end(false, false, true, 0);
}

void cplayer::update_weapon_lowering() {
    if (lowering_disabled) return;
    player_inventory* pinv = own_inventory();
    const uobject* candidate = crosshair_target.get<uobject>();
    const bool lower = candidate && candidate->is_alive() && !hostile_seen && !aim_at_enemy &&
                       candidate->is_friend(this) && !(pinv && pinv->hands_busy(true, false)) && is_alive();
    if (lower == weapon_lowered) return;
    if (g_log_aim.get()) log_printf("* [player] weapon %s", lower ? "lowered" : "raised");
    weapon_lowered = lower;
    // The lowered weapon comes up at once once the friend is out of the view.
    if (weapon* w = lower ? nullptr : active_weapon())
        if (w->fsm.target() == 1) w->fsm.set_target_state(0);
}

void cplayer::tell_use_target() {
    uobject* now = use_target.get<uobject>();
    if (now && !now->is_alive()) now = nullptr;
    uobject* told = use_told.get<uobject>();
    if (now == told) return;
    if (centity* c = told && told->is_alive() ? uobject_cast<centity>(told) : nullptr)
        c->tell_use_possible(this, false);
    if (now)
        use_told.set_object(now);
    else
        use_told.reset();
    if (centity* c = now ? uobject_cast<centity>(now) : nullptr) c->tell_use_possible(this, true);
}

void cplayer::update_use_target(uint32_t frame_ms) {
    (void)frame_ms;
    // Friend mode (a script's) keeps the use step from running at all.
    if (flags1[6]) return;
    update_use_target_now();
    tell_use_target();
}

void cplayer::update_use_target_now() {
    update_weapon_lowering();
    if (hands_busy_any() || device_in_use.is_alive()) {
        if (use_target.is_alive()) release_use_target();
        if (ihud_manager* hud = own_hud(); hud && use_hint_shown) hud->clear_use_hint();
        use_hint_shown = false;
        return;
    }
    // A used item that now hangs on the player, or went into a stack it carries, was taken.
    if (last_used_item.is_alive()) {
        const uobject* u = last_used_item.get<uobject>();
        if (!u->is_alive() || u->parent.get<uobject>() == this || (u->has_no_id() && !u->parent.is_alive())) {
            if (g_log_aim.get())
                log_printf("* [player] took '%s'", last_used_name.c_str() ? last_used_name.c_str() : "");
            last_used_item.reset();
            last_used_name = str_shared();
        }
    } else if (!last_used_name.empty()) {
        if (g_log_aim.get())
            log_printf("* [player] took '%s'", last_used_name.c_str() ? last_used_name.c_str() : "");
        last_used_name = str_shared();
    }
    bool secondary = false;
    uobject* chosen = choose_use_target(secondary);
    if (use_target.get<uobject>() != chosen) {
        if (use_switch_state == 0) {
            if (delayed_call_queue* q = delayed_call_queue::instance()) {
                q->remove(switch_call(this));
                q->add(switch_call(this), g_engine.timer.game_ms + use_switch_delay_ms);
                use_switch_state = 1;
            } else {
                use_switch_state = 2;
            }
        }
        if (use_switch_state == 2) {
            if (use_target.is_alive()) release_use_target();
            if (chosen)
                use_target.set_object(chosen);
            else
                use_target.reset();
            use_switch_state = 0;
            use_switch_secondary = secondary;
            if (g_log_aim.get()) log_printf("* [player] use target '%s'", used_name_of(chosen));
        }
    }
    if (!use_target.is_alive()) {
        if (!use_blocked) update_use_hint(chosen != nullptr, use_switch_secondary);
        return;
    }
    focus_begin(0);
    // While the key stays down the use goes on to each new target the view sweeps over.
    if (use_key_down && !use_started) use_start(false, false);
    if (!use_blocked) update_use_hint(chosen != nullptr, use_switch_secondary);
}

void cplayer::update_use_hint(bool found, bool secondary) {
    ihud_manager* hud = own_hud();
    if (!hud) return;
    const bool was = use_hint_shown;
    use_hint_shown = false;
    uobject* t = use_target.get<uobject>();
    if (t && t->is_alive()) {
        if (!found) {
            use_hint_shown = was;
            return;
        }
        str_shared first, second;
        if (!hint_blocked && !device_in_use.is_alive() && !hands_busy_any())
            t->use_texts(this, first, second);
        if ((!first.empty() || !second.empty()) && !secondary) {
            // A weapon lying in the world offers itself, so its model shows beside the icons; any
            // other target takes the last one's away.
            weak_ref offered;
            inventory_item* item = uobject_cast<inventory_item>(t);
            if (item && item->item_weapon() && !item->parent.get<uobject>()) offered.set_object(t);
            hud->set_hint_item(offered);
            hud->show_use_hint(first, second, 0);
        } else
            hud->clear_use_hint();
        use_hint_shown = !secondary;
        return;
    }
    if (!found && was) hud->clear_use_hint();
}

// ---- the use key ------------------------------------------------------------------------------------

void cplayer::on_use_pressed(bool alternative, bool hold) {
    if (hands_busy_any() || device_in_use.is_alive() || use_blocked) return;
    use_key_down = true;
    use_start(alternative && firearm(use_target.get<uobject>()), hold);
}

void cplayer::on_use_released(bool cancel, bool hold) {
    use_key_down = false;
    use_work_value = 0;
    uobject* t = use_target.get<uobject>();
    const bool live = t && t->is_alive();
    const bool gun = live && firearm(t);
    if (cancel && gun)
        use_end(cancel, false, false, 0);
    else
        use_end(false, hold, hold && live && !gun, 0);
    clear_recently_used();
}

void cplayer::use_start(bool alternative, bool hold) {
    focus_begin(0);
    uobject* t = use_target.get<uobject>();
    if (!t || !t->is_alive()) return;
    if (use_started) return;
    use_work_value = 0;
    bool redirect = false;
    const bool ok = t->can_be_used_by(this, 1, redirect);
    if (redirect) {
        if (ihud_manager* hud = own_hud()) hud->on_object_taken();
        t->on_redirected_use();
        use_started = true;
        use_target.reset();
        return;
    }
    if (!ok) {
        use_target.reset();
        use_started = false;
        return;
    }
    if (is_recently_used(t)) {
        use_target.reset();
        use_started = false;
        return;
    }
    used_recently[used_next].set_object(t);
    used_next = uint8_t((used_next + 1) % 8);
    if (g_log_aim.get()) log_printf("* [player] use '%s'", used_name_of(t));
    if (uobject_cast<inventory_item>(t)) {
        last_used_item.set_object(t);
        last_used_name = t->name;
    }
    if (hold)
        t->on_use_start_hold(this);
    else if (alternative)
        t->on_use_alternative(this);
    else
        t->on_use_start(this);
    use_started = true;
    // The level's menus of objects hear the use of the object they show.
    if (g_level && use_target.is_alive()) g_level->navi_focus(get_self_ref(), use_target, true);
}

void cplayer::use_end(bool cancel, bool hold, bool force, uint32_t focus_value) {
    focus_end(focus_value);
    if (use_target.is_alive() && g_log_aim.get()) log_printf("* [player] use target ''");
    if (force) use_started = false;
    if (use_started) {
        use_started = false;
        uobject* t = use_target.get<uobject>();
        if (t && t->is_alive() && !cancel) hold ? t->on_hold_end(this) : t->on_use_end(this);
    }
    use_target.reset();
}

void cplayer::focus_begin(uint32_t value) {
    if (!is_level_player() || focus_started) return;
    uobject* t = use_target.get<uobject>();
    if (!t || !t->is_alive()) return;
    focus_started = true;
    t->on_focus_begin(this, value);
    if (g_level) g_level->navi_focus(get_self_ref(), use_target, false);
}

void cplayer::focus_end(uint32_t value) {
    if (!is_level_player() || !focus_started) return;
    uobject* t = use_target.get<uobject>();
    if (!t || !t->is_alive()) return;
    focus_started = false;
    t->on_focus_end(this, value);
}

bool cplayer::is_recently_used(const uobject* o) const {
    if (!o) return false;
    for (const weak_ref& r : used_recently)
        if (r.get<uobject>() == o) return true;
    return false;
}

void cplayer::clear_recently_used() {
    for (weak_ref& r : used_recently)
        r.reset();
    used_next = 0;
}
