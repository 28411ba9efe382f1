// The magazine-fed firearms: cartridges in the magazine and the chamber, the trigger and the burst
// loop, the fire routine that turns one shot into its bullets, and the reload from the holder's
// box of the loaded ammunition class.
#include <cmath>
#include <cstdio>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/session_commands.h"
#include "game/weapons/weapon_classes.h"

// Feeds, fires and reloads weapons that hold rounds in a magazine and a chamber. A pull enters a
// fire state and raises fire_request; update_post() counts the shot timer down and runs
// update_burst(), which calls the per-shot fire() for the bullets and the spending and then
// shot_effects(). Running dry leads to on_out_of_ammo(), which may start a reload; the rounds
// arrive with the motion's event or its end, whichever finish_reload() sees first. Attached items
// are child objects whose figures are looked up at each use, and a delayed check keeps them in
// line with the class's list. In the underbarrel mode, counts and shots are handed to the
// attachment.
extern console_var<int32_t> hud_anim_debug;

namespace {

const char* magazined_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

} // namespace

// In the underbarrel mode the count belongs to the attachment, and the chamber flag has no meaning
// there. Code that must reach the rifle's own rounds in any mode calls set_own_loaded().
void weapon_magazined_base::set_loaded(uint32_t count, bool fill_chamber) {
    if (in_launcher_mode()) return set_underbarrel_rounds(count);
    set_own_loaded(count, fill_chamber);
}

// With fill_chamber the count is a total and the chamber takes its share first: 31 rounds with a
// chamber of 1 give 1 in the chamber and 30 in the magazine. Without it the count is the
// magazine's alone and the chamber keeps what it has.
void weapon_magazined_base::set_own_loaded(uint32_t count, bool fill_chamber) {
    if (fill_chamber) {
        const uint32_t c = count < chamber_capacity() ? count : chamber_capacity();
        bullets_in_burrel = uint8_t(c);
        count -= c;
    }
    // The magazine is a signed field, so a larger count is held at its highest value instead of
    // turning negative.
    magazine = count > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(count);
}

// Cartridges vanish from the front of the list: with a capacity of 8 and 3 rounds, bones 5, 6 and
// 7 show. Bones past the capacity are hidden, and slots of 0xFFFF are passed over and not counted
// in the result.
uint32_t weapon_magazined_base::show_patron_bones(skeleton_instance& k, const uint16_t* bones,
                                                  uint32_t capacity, uint32_t count) {
    const uint32_t c = capacity;
    const uint32_t first = c - (count < c ? count : c);
    uint32_t shown = 0;
    for (uint32_t i = 0; i < weapon_magazined_section::patron_bone_count; ++i) {
        if (bones[i] == 0xFFFF) continue;
        const bool show = i >= first && i < c;
        k.set_bone_visible(bones[i], show);
        shown += show ? 1u : 0u;
    }
    return shown;
}

void weapon_magazined_base::show_patron_bones(uint32_t count) {
    const uint32_t c = magazine_capacity();
    chud_item* v = get_visual();
    skeleton_instance* k = v ? v->instance : nullptr;
    if (!c || !magazined_desc || !k) return;
    const uint32_t shown = show_patron_bones(*k, magazined_desc->patron_bones, c, count);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: cartridges %u of %u shown", magazined_name(*this), shown, c);
}

// Maps the missing rounds to a time in the motion. For a 2 second motion and 5 rounds, a full
// magazine gives 0, three rounds give 2 * 2 / 4 = 1 second and one round gives 2. Empty would give
// 2.5 and is held at 2. A capacity of 1 would divide by zero, so it returns 0 early.
float weapon_magazined_base::spring_time(float length, uint32_t capacity, uint32_t count) {
    const uint32_t c = capacity;
    if (c <= 1) return 0.0f;
    // The last round already brings the spring to its end; an empty magazine stays there.
    const float t = length * float(c - (count < c ? count : c)) / float(c - 1);
    return t < length ? t : length;
}

namespace {
bool going(const uobject* o);
} // namespace

// The first attached item that names a spring motion decides, even if the model does not have that
// motion; the class's own is used only when no item names one.
uint16_t weapon_magazined_base::spring_motion(const skeleton& bones) const {
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        const str_shared* name = w && !going(w) ? w->spring_motion_name() : nullptr;
        if (name && !name->empty()) return bones.find_motion(*name);
    }
    return magazined_desc ? magazined_desc->anim_mainspring_pos : uint16_t(0xFFFF);
}

void weapon_magazined_base::show_spring(uint32_t count) {
    show_spring_motion(str_shared(), count);
}

// Uses a motion as a gauge: it is started on the clip's bones and, with speed 0, stands at the
// time that fits the count. An empty name asks for the motion of the attached items or the class.
void weapon_magazined_base::show_spring_motion(const str_shared& name, uint32_t count) {
    chud_item* v = get_visual();
    skeleton_instance* k = v ? v->instance : nullptr;
    simple_skeleton* player = k ? k->simple() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    if (!player || !bones || !player->accepts_motions() || !magazined_desc) return;
    const uint16_t motion = name.empty() ? spring_motion(*bones) : bones->find_motion(name);
    const uint32_t c = magazine_capacity();
    if (motion == 0xFFFF || !c) return;
    const uint16_t part = magazined_desc->bone_part_clip.empty()
                              ? uint16_t(0xFFFF)
                              : bones->find_bone_part(magazined_desc->bone_part_clip);
    // Without the clip's own part the spring would take the whole model's motions away.
    if (part == 0xFFFF) return;
    // Whatever played on the clip gives way at once; the spring stands on it alone.
    player->fade_out(0xFFFFFFFFu, part, 1001.0f, false, false);
    playing_motion* m = player->start_motion(spring_channel, part, motion, anim_rate_instant, 0.0f, 1.0f,
                                             false, false, false, delegate(), 0, 1.0f, false, false);
    if (!m) return;
    m->weight = 1.0f;
    // Only a magazine of more than one round has a scale to stand on. With a capacity of 1 the
    // motion keeps the speed it was started with.
    if (c > 1) {
        m->speed = 0.0f;
        m->time_current = spring_position(m->length, count);
    }
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: spring at %.3f of %.3f s", magazined_name(*this), double(m->time_current),
                   double(m->length));
}

// Works on the first-person model alone and returns false if that model, its clip part or the
// motion is not there, so that callers can tell whether a pose was started.
bool weapon_magazined_base::play_on_clip(const str_shared& name, bool hold_end) {
    weapon_hud_item* v = first_person_model();
    skeleton_instance* k = v ? v->instance : nullptr;
    simple_skeleton* player = k ? k->simple() : nullptr;
    const skeleton* bones = k ? k->get_skeleton() : nullptr;
    if (!player || !bones || !player->accepts_motions() || !magazined_desc || name.empty()) return false;
    const uint16_t part = magazined_desc->bone_part_clip.empty()
                              ? uint16_t(0xFFFF)
                              : bones->find_bone_part(magazined_desc->bone_part_clip);
    // Without the clip's own part the pose would take the whole model's motions away.
    const uint16_t motion = bones->find_motion(name);
    if (part == 0xFFFF || motion == 0xFFFF) return false;
    player->fade_out(0xFFFFFFFFu, part, 1001.0f, false, false);
    playing_motion* m = player->start_motion(clip_channel, part, motion, anim_rate_instant, 0.0f, 1.0f, false,
                                             false, false, delegate(), 0, 1.0f, false, false);
    if (!m) return false;
    m->weight = 1.0f;
    // Holding the end means jumping to the last moment at speed 0: the motion is not seen to run,
    // only its final pose.
    if (hold_end) {
        m->speed = 0.0f;
        m->time_current = m->length;
    }
    return true;
}

// ---- the turning overlays --------------------------------------------------------------------------

const str_shared& weapon_magazined_base::overlay_name() const {
    // A static empty name, because the result is returned by reference and must outlive the call.
    static const str_shared none;
    if (!magazined_desc) return none;
    return is_busy_with_special() ? magazined_desc->hturn_lh_name : magazined_desc->hturn_name;
}

// Clears before it lays, so that repeated calls replace the overlay instead of stacking a second
// one. Without a first-person model of its own the weapon only clears.
void weapon_magazined_base::refresh_overlays(const str_shared& name) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    if (!hud) return;
    // Every overlay laid before, on the weapon's model and its followers, carries the mark.
    hud->stop_channel_all(chud_item::overlay_mark, 3.4e37f);
    // The weapon's own model lays it, and the items that follow it lay it with it.
    uint32_t started = 0;
    if (chud_item* own = anim.visual.get()) {
        own->overlay_channel =
            hud->start_channel_synced(own, name, false, false, 1.0f, chud_item::overlay_mark, &started);
    }
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: overlay [%s] on %u first-person items, started on %u",
                   magazined_name(*this), name.c_str() ? name.c_str() : "", hud->hud_items.count(), started);
}

// A new model carries neither overlay nor cartridge poses, so both are laid afresh from the
// current state.
void weapon_magazined_base::on_hud_visual_created() {
    refresh_overlays(overlay_name());
    refresh_cartridges();
}

bool weapon_magazined_base::on_aim_started() {
    const bool ok = weapon::on_aim_started();
    if (magazined_desc) refresh_overlays(magazined_desc->hturn_aim_name);
    return ok;
}

void weapon_magazined_base::on_aim_ended() {
    weapon::on_aim_ended();
    if (magazined_desc) refresh_overlays(magazined_desc->hturn_name);
}

// The state picks the track, and a magazine already out picks the shorter reload. States not
// listed fall to the base; without a description or a first-person model there is no track.
str_shared weapon_magazined_base::state_camera_track(uint8_t state) const {
    if (!magazined_desc || !has_hud_visual()) return str_shared();
    const magazined_hud_desc& d = magazined_desc->hud_desc;
    switch (state) {
    case 2:
    case 3:
        return d.aim_idle_camera_track;
    case 9:
        return clip_out ? d.short_reload_camera_track : d.reload_camera_track;
    case 35:
        return d.gasmask_clear_track;
    case 43:
        return d.gasmask_clear_track_lighter;
    case 49:
        // With the clip out the empty reload has no track of its own in the description.
        return clip_out ? str_shared() : d.reload_empty_camera_track;
    case 51:
        return d.aim_noobe_camera_track;
    default:
        return weapon::state_camera_track(state);
    }
}

str_shared weapon_magazined_base::aim_bone_name() const {
    return magazined_desc ? magazined_desc->hud_desc.aim_idle_comp_camera_track : str_shared();
}

float weapon_magazined_base::aim_in_camera_params() const {
    return magazined_desc && has_hud_visual() ? magazined_desc->hud_desc.aim_track_accrue : 0.0f;
}

float weapon_magazined_base::aim_out_camera_params() const {
    return magazined_desc && has_hud_visual() ? magazined_desc->hud_desc.aim_track_falloff : 0.0f;
}

// The ordinary overlay comes back only with an item in the left hand that is not in use. A busy
// one keeps the overlay that overlay_name() gives for it.
void weapon_magazined_base::on_alt_idle_entered() {
    if (magazined_desc && left_hand_item() && !left_hand_item_busy())
        refresh_overlays(magazined_desc->hturn_name);
}

bool weapon_magazined_base::leave_special() {
    if (!special_item_active_a()) return false;
    if (magazined_desc) refresh_overlays(magazined_desc->hturn_name);
    return true;
}

// ---- what the attached items change ---------------------------------------------------------------

const sound_ref* weapon_magazined_base::action_sound_record(uint32_t action) const {
    // For the listed actions the attached items are asked in order: the first active item with a
    // record wins at once, otherwise the first passive one, otherwise the class's own record.
    // Items queued for destruction do not count. The other actions use the class's record without
    // asking the items.
    const sound_ref* own = magazined_desc && action < weapon_magazined_section::action_sound_count
                               ? &magazined_desc->action_sounds[action]
                               : nullptr;
    const bool item_action = action == 1 || action == 2 || action == 3 || action == 5 || action == 6 ||
                             action == 8 || action == 18;
    if (!item_action) return own;
    // Items answer by the host's static-data key.
    const uint32_t cls = params ? params->key : 0xFFFFFFFFu;
    const sound_ref* passive = nullptr;
    bool silenced = false;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        if (!w || going(w)) continue;
        // Suppression is noted before the item's own record is read, so an item that silences
        // action 3 also silences the record it brings itself. Null is then returned in place of
        // the class's sound.
        if (action == 3 && w->suppresses_echo(cls)) silenced = true;
        const sound_ref* r = w->action_sound_for(action, cls);
        if (!r) continue;
        if (!w->is_passive()) {
            if (action == 3 && silenced) return nullptr;
            return r;
        }
        if (!passive) passive = r;
    }
    if (action == 3 && silenced) return nullptr;
    return passive ? passive : own;
}

// Here the last item with an answer wins, unlike the sound records, where the search stops at the
// first active one. 0xFFFFFFFF means the item has no say.
uint32_t weapon_magazined_base::shoot_ai_type() const {
    uint32_t t = magazined_desc ? magazined_desc->snd_shoot_ai_type : 0u;
    // Items answer by the host's static-data key.
    const uint32_t cls = params ? params->key : 0xFFFFFFFFu;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        if (!w || going(w)) continue;
        const uint32_t own = w->shoot_ai_type_for(cls);
        if (own != 0xFFFFFFFFu) t = own;
    }
    return t;
}

// The first item with a value of 0 or more decides. -1 tells the caller that no item sets this
// number.
float weapon_magazined_base::item_number(weapon_sdata::number n) const {
    const uint32_t cls = params ? params->key : 0xFFFFFFFFu;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        if (!w || going(w)) continue;
        const float v = w->sdata_number(cls, n);
        if (v >= 0.0f) return v;
    }
    return -1.0f;
}

// Every item's factor multiplies, and a negative factor means the item sets none: a base of 2 with
// factors 0.5 and 0.8 gives 0.8. In survival mode the item's second factor and the class's
// survival factor multiply on top.
float weapon_magazined_base::scaled_weight(weapon_item::weight_kind kind) const {
    const bool survival = game_survival_mode();
    float w = 1.0f;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* item = weapon_item_at(i);
        if (!item || going(item)) continue;
        const float f = item->weight_factor(kind, false);
        if (f >= 0.0f) w *= f;
        if (survival) {
            const float g = item->weight_factor(kind, true);
            if (g >= 0.0f) w *= g;
        }
    }
    if (!magazined_desc) return 0.0f;
    const weapon_magazined_section& d = *magazined_desc;
    const float base = kind == weapon_item::weight_shot  ? d.shot_weight
                       : kind == weapon_item::weight_aim ? d.aim_shot_weight
                                                         : d.track_shot_weight;
    const float surv = kind == weapon_item::weight_shot  ? d.shot_weight_surv
                       : kind == weapon_item::weight_aim ? d.aim_shot_weight_surv
                                                         : d.track_shot_weight_surv;
    if (survival) w *= surv;
    return w * base;
}

// Passive items multiply the weapon's figures. An active one replaces them and ends the loop,
// which drops what the passive ones before it did: a base of 0.02 with a passive factor of 0.5 is
// 0.01, but an active item with 0.03 makes it 0.03.
weapon::dispersion_figures weapon_magazined_base::dispersion_params() const {
    dispersion_figures f = weapon::dispersion_params();
    const bool surv = game_survival_mode();
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        const weapon_item_section* d = w && !going(w) ? w->item_data() : nullptr;
        if (!d || !d->has_shooting) continue;
        const shooting_params& p = d->shooting;
        f.base *= p.dispersion_base * (surv ? p.dispersion_base_surv : 1.0f);
        f.min *= p.dispersion_min;
        f.max *= p.dispersion_max;
        f.move *= p.dispersion_move_factor;
        f.aim *= p.dispersion_aim * (surv ? p.dispersion_aim_surv : 1.0f);
        f.lh *= p.dispersion_lh;
        f.inc *= p.dispersion_inc;
        if (!w->is_passive()) {
            // The active attachment shoots with its own figures.
            f.base = p.dispersion_base * (surv ? p.dispersion_base_surv : 1.0f);
            f.min = p.dispersion_min;
            f.max = p.dispersion_max;
            f.move = p.dispersion_move_factor;
            f.aim = p.dispersion_aim * (surv ? p.dispersion_aim_surv : 1.0f);
            f.lh = p.dispersion_lh;
            f.inc = p.dispersion_inc;
            break;
        }
    }
    return f;
}

// The first active item that names the effect wins over any passive one, wherever they stand in
// the list. The result refers to the item's section or to the static empty name, so no copy is
// made.
const str_shared& weapon_magazined_base::item_effect_name(uint8_t kind) const {
    static const str_shared none;
    const str_shared* passive = nullptr;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        const weapon_item_section* d = w && !going(w) ? w->item_data() : nullptr;
        if (!d) continue;
        const shot_particles_params& p = d->particles;
        const str_shared& n = kind == 1   ? p.flame
                              : kind == 2 ? p.flame_hud
                              : kind == 3 ? p.smoke
                              : kind == 4 ? p.smoke_hud
                                          : none;
        if (n.empty()) continue;
        if (!w->is_passive()) return n;
        if (!passive) passive = &n;
    }
    return passive ? *passive : none;
}

const shot_light_params& weapon_magazined_base::shot_light_in_use(const shot_light_params& own) const {
    // The result is built in a member and returned by reference; the next call overwrites it, so a
    // caller that needs it longer must copy it.
    shot_light_params& l = shot_light;
    l = own;
    bool type = false, cone = false, proj = false, color = false, range = false, vc = false, vr = false,
         time = false, anim = false;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        const weapon_item_section* d = w && !going(w) ? w->item_data() : nullptr;
        if (!d) continue;
        const shot_light_params& o = d->light;
        // Each field is settled on its own by the first item that sets it, so one item may give
        // the colour and another the range. 0xFFFF, -1, an empty name or a negative colour channel
        // marks a field as not set.
        if (!type && o.type != 0xFFFF) l.type = o.type, type = true;
        if (!cone && o.cone != -1.0f) l.cone = o.cone, cone = true;
        if (!proj && !o.projection.empty()) l.projection = o.projection, proj = true;
        if (!color && o.color.x >= 0.0f && o.color.y >= 0.0f && o.color.z >= 0.0f)
            l.color = o.color, color = true;
        if (!range && o.range != -1.0f) l.range = o.range, range = true;
        if (!vc && o.var_color != -1.0f) l.var_color = o.var_color, vc = true;
        if (!vr && o.var_range != -1.0f) l.var_range = o.var_range, vr = true;
        if (!time && o.time != -1.0f) l.time = o.time, time = true;
        if (!anim && !o.color_anim.empty()) l.color_anim = o.color_anim, anim = true;
    }
    return l;
}

// One item alone counts here: the first active one, or else the first passive one. Unlike the
// dispersion, several passive items do not multiply together.
void weapon_magazined_base::item_fire_figures(weapon_bullet_params& bp) const {
    const weapon_item_section* chosen = nullptr;
    bool active = false;
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        const weapon_item* w = weapon_item_at(i);
        const weapon_item_section* d = w && !going(w) ? w->item_data() : nullptr;
        if (!d || !d->has_shooting) continue;
        if (!w->is_passive()) {
            chosen = d;
            active = true;
            break;
        }
        if (!chosen) chosen = d;
    }
    if (!chosen) return;
    // "blt_fire_distance", its minimum and maximum, the power and impulse falloffs, the head
    // coefficient and the power.
    static constexpr uint8_t figures[] = {8, 6, 7, 2, 3, 5, 0};
    for (uint8_t i : figures) {
        // An active item's figure replaces the weapon's, a passive one scales it: 50 with a
        // passive 0.5 gives 25, with an active 30 it gives 30. Scales that should survive must
        // therefore be applied after this call.
        const float own = chosen->shooting.bullet.values[i];
        bp.values[i] = active ? own : bp.values[i] * own;
    }
}

bool weapon_magazined_base::play_shot_variant() {
    const shooter_params* sp = shoot.params;
    if (!sp || sp->shooting.attack_tracks.empty()) return false;
    const uobject* holder = parent.get<uobject>();
    const base_npc* npc = holder ? uobject_cast<base_npc>(const_cast<uobject*>(holder)) : nullptr;
    const uint8_t body = npc && npc->is_crouching() ? 1 : 0;
    const uint8_t st = fsm.state;
    const uint8_t aimed = (st == 3 || st == 7 || st == 8) ? 1 : 0;
    // The phase is 0 for the first shot, 1 up to the dispersed count and 2 beyond it. With a
    // dispersed count of 3, shots 2 and 3 are phase 1 and shot 4 is phase 2.
    const uint8_t shot = shot_num == 1 ? 0 : shot_num <= sp->shooting.num_shot_dispersed ? 1 : 2;
    const attack_camera_track* pick = nullptr;
    for (const attack_camera_track& t : sp->shooting.attack_tracks)
        if (t.matches(body, aimed, shot)) {
            pick = &t;
            break;
        }
    if (!pick || pick->track.empty() || pick->count == 0) return false;
    chud_item* v = get_visual();
    if (!v) return false;
    char name[256];
    // The track names end in a number from 0 to count - 1. A count of 0 was turned away above and
    // would divide by zero here.
    std::snprintf(name, sizeof name, "%s_%u", pick->track.c_str(), engine_random_step() % pick->count);
    camera_track_player* t =
        v->play_camera_track(str_shared(name), false, aimed ? 2u : 1u, 0.0f, track_shot_weight(), -1.0f);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: shot track [%s] %s", magazined_name(*this), name,
                   t ? "started" : "missing");
    return t != nullptr;
}

// ---- the trigger and the burst ----------------------------------------------------------------------

uint32_t weapon_magazined_base::draw_queue_size() const {
    // Equal bounds are returned as they are, because the remainder below would divide by zero.
    // Otherwise the upper bound itself is not drawn: 3 and 6 give 3, 4 or 5.
    if (queue_size_min == queue_size_max) return queue_size_min;
    return queue_size_min + engine_random_step() % (queue_size_max - queue_size_min);
}

uint32_t weapon_magazined_base::next_queue_delay() const {
    if (queue_delay_min == queue_delay_max) return queue_delay_min;
    return queue_delay_min + engine_random_step() % (queue_delay_max - queue_delay_min);
}

void weapon_magazined_base::set_queue_range(uint32_t min, uint32_t max) {
    // Asking for the range already set changes nothing, so a burst under way keeps the length it
    // drew.
    if (min == queue_size_min && max == queue_size_max) return;
    // Both bounds are at least 1 and in order, as draw_queue_size() needs: 0 and 0 become 1 and 1,
    // 5 and 3 become 5 and 5.
    queue_size_min = min > 1u ? min : 1u;
    const uint32_t top = max > min ? max : min;
    queue_size_max = top > 1u ? top : 1u;
    queue_size = draw_queue_size();
}

void weapon_magazined_base::set_queue_delay(uint32_t min, uint32_t max) {
    if (min == queue_delay_min && max == queue_delay_max) return;
    queue_delay_min = min;
    // A maximum below the minimum is raised to it, because next_queue_delay() takes their unsigned
    // difference as a divisor.
    queue_delay_max = max > min ? max : min;
}

void weapon_magazined_base::switch_mode() {
    if (fsm.state != 0) return;
    // 1 is a single shot a pull; 0 is read by update_burst() as no limit to the burst.
    queue_size = queue_size == 1 ? 0u : 1u;
}

// Enters a fire state but shoots nothing itself: the rounds go out when update_post() next runs
// the burst.
void weapon_magazined_base::fire() {
    const uint8_t s = fsm.state;
    // Only from a resting or aimed hold; the other states finish first.
    if (s != 0 && s != 2 && s != 3 && s != 4 && s != 26) return;
    shoot.firing = 1;
    queue_size = draw_queue_size();
    const uint8_t t = fsm.target();
    // An aimed hold, or a target that is already an aimed fire state, fires aimed: 8 if 8 was
    // asked for, otherwise 7. Everything else goes to the plain fire state 5.
    const uint8_t fire_state = (s == 2 || s == 3 || t == 7 || t == 8) ? (t == 8 ? 8 : 7) : 5;
    fsm.switch_state(fire_state, 1);
    // The plain fire state's entry action asks for the burst; the aimed ones ask here.
    if (fire_state != 5) on_fire_state_entered();
}

void weapon_magazined_base::on_fire_state_entered() {
    shoot.firing = 1;
    if (holder_wants_lowered()) return;
    // A pull within the pause between bursts makes no request, so it cannot cut the pause short.
    if (g_engine.timer.game_ms >= next_queue_time) fire_request = 1;
}

// Fires as many rounds as the timer owes, within the burst's length, and draws the next burst once
// this one is over. The caller has already taken the frame's time off shot_timer, so dt is not
// used.
void weapon_magazined_base::update_burst(float dt) {
    (void)dt;
    const uobject* holder = parent.get<uobject>();
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    // The level's player does not fire an empty weapon: the pull clicks, or reloads by itself.
    if (holder == player && get_loaded(true) == 0) {
        on_out_of_ammo();
        return;
    }
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    const vec3f right = fire_frame[2];
    // Where the burst began is kept with the weapon and goes into its saved state.
    if (shot_num == 0) {
        start_pos = pos;
        start_dir = dir;
        start_right = right;
    }
    // A remote player's weapon follows what the network says it fires: it never runs dry here.
    // The magazine's size is the rifle's own; in the underbarrel mode the shells stay counted.
    if (holder_is_remote_player()) set_own_loaded(magazine_capacity(), true);
    // An automatic weapon in the player's hands fires for as long as the trigger is held.
    if (holder == player && holder) fire_held = (queue_size == 0 && trigger) ? 1 : 0;
    // An NPC with its trigger pulled holds it through each queue: every round of the burst goes,
    // then its pause.
    if (holder && holder != player && trigger && !holder_is_remote_player() && queue_size != 0)
        fire_held = g_engine.timer.game_ms >= next_queue_time ? 1 : 0;
    // The underbarrel fires once a pull.
    if (in_launcher_mode()) fire_held = 0;
    const uint8_t t = fsm.target();
    const bool held = t == 5 || t == 7;
    const bool rest = t == 0 || t == 33 || t == 53;
    const float interval = shot_interval();
    // The timer holds the time until the next shot, and below 0 it is time owed. With an interval
    // of 0.125 and a timer at -0.1875, a held trigger fires twice and leaves 0.0625, so the rate
    // of fire does not depend on the frame rate.
    while (shot_timer <= 0.0f) {
        if (subclass_busy()) break;
        if (!fire_request && !fire_held) break;
        // The last round went, and with it maybe the fire state (an automatic reload).
        if (!in_fire_state() || (holder == player && holder && get_loaded(true) == 0)) break;
        if (queue_size != 0 && shot_num >= queue_size) break;
        if (!held && !rest && !fire_request && !fire_held) break;
        // A request pays for one shot. Any further round in the loop needs fire_held.
        fire_request = 0;
        shot_timer += interval;
        ++shot_num;
        ++shots_counted;
        // The timer and the counters have moved on by now even when firing is disabled, so a
        // disabled weapon uses up its burst without a bullet.
        if (fire_enabled || keep_one_cartridge_check()) {
            fire(pos, dir, right, 0);
            shot_effects();
            report_low_ammo();
        }
        // Without a rate of fire the loop would never end: one shot a frame then.
        if (!(interval > 0.0f)) break;
    }
    // An unfinished burst keeps shot_num, and the next update goes on from there.
    if (queue_size != 0 && shot_num < queue_size) return;
    if (queue_size == 0 && shot_num == 0) return;
    // The burst is over: the next one waits its pause.
    const uint64_t due = uint64_t(g_engine.timer.game_ms) + next_queue_delay();
    next_queue_time = due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
    shot_num = 0;
    queue_size = draw_queue_size();
}

void weapon_magazined_base::fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) {
    // In the underbarrel mode the attachment takes the shot whole.
    if (in_launcher_mode() && underbarrel_fire(point, direction, side, arg)) return;
    weapon::fire(point, direction, side, arg);
    // Read before the bullets go, so that the spending below starts from the count the shot began
    // with.
    const int32_t before = ammo_count();
    weapon_bullet_params bp = shoot.bullet_params();
    item_fire_figures(bp);
    // Comes after the items' figures because it multiplies. In the other order an active item
    // would overwrite the scale.
    shot_values(bp);
    const int32_t shots = int32_t(shots_per_trigger());
    fire_pellets(point, direction, side, shots, loaded_ammo, bp,
                 shoot.params ? shoot.params->shooting.bullet_start_disp : 0.0f, arg);
    // Cartridges of this class may be free: they are never spent.
    if (!(loaded_ammo.flags & ammo_params::flag_not_consumed) && before != 0)
        set_loaded(before > shots ? uint32_t(before - shots) : 0u, true);
    // The cartridges are shown before the empty check, because that check may start a reload,
    // which then changes what the model shows.
    refresh_cartridges();
    on_out_of_ammo();
}

void weapon_magazined_base::fire_pellets(const vec3f& point, const vec3f& direction, const vec3f& side,
                                         int32_t shots, const ammo_params& cartridge,
                                         const weapon_bullet_params& bp, float start_spread, int32_t arg) {
    const float disp = current_dispersion(cartridge.k_disp);
    // Without a start spread no random steps are drawn for it, so such weapons leave the engine's
    // sequence alone.
    const bool spread = std::fabs(start_spread) >= 1.0e-7f;
    const vec3f up = spread ? cross(direction, side) : vec3f{0.0f, 0.0f, 0.0f};
    const float e = spread ? start_spread * 0.5f : 0.0f;
    const int32_t pellets = cartridge.buck_shot;
    // The cartridge's pellets are multiplied by the shots of one pull: 2 shots of 8 pellets launch
    // 16. A cartridge with 0 pellets launches nothing.
    const int32_t total = shots * pellets;
    const weak_ref initiator = parent.is_alive() ? parent : get_self_ref();
    const weak_ref self = get_self_ref();
    const bool aiming = is_aiming();
    // Every pellet deviates along the same axes; their bell draws are taken eight pellets at a
    // time, in the order one pellet at a time would take them, and each run goes to the bullet
    // manager at once.
    vec3f aim_up, aim_right;
    shooter::aim_axes(direction, side, aim_up, aim_right);
    constexpr int32_t run = 8;
    float bells[run * 4];
    vec3f starts[run], dirs[run];
    // The spread's two engine steps of each pellet after the first, taken a run of pellets at
    // once: nothing between them draws from the engine's sequence.
    uint32_t steps[run * 2];
    for (int32_t i = 0; i < total; ++i) {
        // Draws four values a pellet for the run, and only as many as there are pellets left: 10
        // pellets draw 32 and then 8. Drawing full runs would move the weapon's random sequence
        // further than the pellets use.
        if (i % run == 0) rand_bells(shoot.random, bells, uint32_t(total - i < run ? total - i : run) * 4u);
        // The very first pellet of a multi-pellet cartridge goes without dispersion, dead along
        // the aim. A cartridge with a single bullet always gets its dispersion.
        const float d = (i == 0 && pellets > 1) ? 0.0f : disp;
        vec3f start = point;
        if (spread && i > 0) {
            // The first pellet starts at the point itself and draws no spread, so these runs are
            // counted from the second: pellets 1 to 8 share one draw and pellet 9 takes the next.
            // That is one off from the runs of the bell draws.
            if ((i - 1) % run == 0)
                engine_random_steps(steps, uint32_t(total - i < run ? total - i : run) * 2u);
            const uint32_t* r = steps + ((i - 1) % run) * 2;
            const float r1 = float(r[0]), r2 = float(r[1]);
            // Maps a raw step to a shift between -e and +e, half the start spread to each side: 0
            // gives -e and 32767 gives +e.
            const float u = r1 * 3.0518509e-05f * 2.0f * e - e;
            const float v = r2 * 3.0518509e-05f * 2.0f * e - e;
            start = start + up * v + side * u;
        }
        starts[i % run] = start;
        dirs[i % run] = shoot.aim_drawn(direction, aim_up, aim_right, bells + (i % run) * 4, d);
        // Sends a run when it is full or the pellets end. With 10 pellets it goes at index 7 with
        // 8 and at index 9 with 2, and only the first run carries the last argument as true.
        if (i % run == run - 1 || i == total - 1) {
            const int32_t first = i - i % run;
            shoot.launch_bullets(starts, dirs, uint32_t(i - first + 1), cartridge, bp, initiator, self,
                                 aiming, arg, first == 0);
        }
    }
}

void weapon_magazined_base::shot_values(weapon_bullet_params& bp) const {
    // A factor of exactly 1 leaves the values untouched.
    if (const float f = shot_factor(); f != 1.0f)
        for (const uint32_t i : {0u, 1u, 4u, 8u}) // power, impulse, speed, fire distance
            bp.values[i] *= f;
}

// Fires past the burst loop: the shot timer, the burst's count and the trigger are neither asked
// nor changed.
void weapon_magazined_base::shoot_once() {
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    ++shots_counted;
    fire(pos, dir, fire_frame[2], 0);
    shot_effects();
}

void weapon_magazined_base::report_low_ammo() {
    cplayer* p = uobject_cast<cplayer>(parent.get<uobject>());
    if (!p || !shoot.params) return;
    const uint32_t left = get_loaded(true), mark = shoot.params->shooting.min_ammo_show;
    // Tells a player holder from the mark downwards, and the flag is true only on the shot that
    // reaches the mark exactly.
    if (left <= mark) p->notify_keep_list(left == mark);
}

void weapon_magazined_base::shot_effects(bool sound_only) {
    shot_effects(shoot_ai_type(), sound_only);
}

void weapon_magazined_base::shot_effects(uint32_t ai_type, bool sound_only) {
    play_action_sound(shot_action(), ai_type, 0, 1, "magazined::shoot");
    // With sound_only everything below is left out, and with it the after_shell_ejected() step.
    if (sound_only) return;
    play_action_sound(4, ignore_ai_type(), 0, 1, "magazined::shell");
    // The shot shakes the first-person camera, except while the aim comes in or goes out.
    if (fsm.state != 2 && fsm.state != 4 && has_hud_visual()) play_shot_variant();
    // The underbarrel's shot throws out no case of the rifle's rounds.
    if (ejects_shells() && !in_launcher_mode()) {
        const matrix& shell = fire_transform(1);
        shoot.eject_shell(vec3f{shell.m[3][0], shell.m[3][1], shell.m[3][2]});
    }
    // Called for each shot with full effects, whether a case was thrown or not. Classes take the
    // shot's cost here, as the electric weapon does with its charge, so it must come after fire()
    // has used the values.
    after_shell_ejected();
    shoot.start_particles();
    shoot.start_smoke(has_hud_visual());
}

void weapon_magazined_base::update_post(uint32_t time) {
    weapon::update_post(time);
    settle_items();
    // The time comes in milliseconds, while the shot timer runs in seconds.
    const float dt = float(time) * 0.001f;
    if (!in_fire_state() && !fire_held) {
        // At rest the next shot's wait runs out and stops at 0: a long frame before the pull
        // does not let several shots out at once.
        const uint8_t st = fsm.state;
        if (st == 0 || st == 3 || st == 9 || st == 12 || st == 13) {
            shot_timer -= dt;
            if (shot_timer < 0.0f) shot_timer = 0.0f;
        }
        return;
    }
    // Counted down only from above 0, so time already owed is not added to on frames that fire
    // nothing.
    if (shot_timer > 0.0f) shot_timer -= dt;
    if (!in_fire_state()) return;
    if (can_shoot_now() || keep_one_cartridge_check())
        update_burst(dt);
    else if (ammo_count() == 0 || !shoot_permission())
        on_out_of_ammo();
}

// ---- reload ---------------------------------------------------------------------------------------

bool weapon_magazined_base::unlimited_ammo_now() const {
    if (unlimited_ammo || (game_options & game_option_unlimited_ammo)) return true;
    const uobject* holder = parent.get<uobject>();
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    // Any human holder other than the level's player fires without limit. A weapon with no holder,
    // or with one that is not human, does not.
    return holder && holder != player && uobject_cast<human>(const_cast<uobject*>(holder));
}

// Finds a box to take from: it must hold the kind the reload wants and must not be empty. Null
// therefore means there is nothing to reload with.
ammo* weapon_magazined_base::reserve_box() const {
    const uobject* holder = parent.get<uobject>();
    if (!holder) return nullptr;
    for (const weak_ref& c : holder->children) {
        ammo* box = uobject_cast<ammo>(c.get<uobject>());
        if (box && box->params && box->params->key == reload_ammo_key() && box->get_count() != 0) return box;
    }
    return nullptr;
}

// Finds a box to put rounds into, so an empty one counts too, while one queued for destruction
// does not, as its rounds would go with it.
ammo* weapon_magazined_base::holder_box(const uobject* holder, uint32_t key) {
    if (!holder) return nullptr;
    for (const weak_ref& c : holder->children) {
        ammo* box = uobject_cast<ammo>(c.get<uobject>());
        if (box && (box->state_flags & uobject_destroying) == 0 && box->params && box->params->key == key)
            return box;
    }
    return nullptr;
}

void weapon_magazined_base::give_ammo_to(uobject* taker, bool flag) {
    (void)flag;
    human* h = taker ? uobject_cast<human>(taker) : nullptr;
    inventory* inv = h ? h->get_inventory() : nullptr;
    if (!inv || !inv->is_player_inventory()) return;
    // The spare rounds a placed weapon carries go to network players only.
    if (g_engine.network == 0) config_u32[2] = 0;
    ammo* box = holder_box(taker);
    if (box) {
        // Signed: the weapon's rounds may stand above what the player may carry of them.
        const int64_t count = box->get_count();
        const int64_t limit = count + int64_t(inv->room_for(box).count);
        const int64_t loaded = get_loaded(true);
        const int64_t spare = config_u32[2];
        int64_t after = count;
        if (limit > loaded) {
            after += limit - loaded < spare ? limit - loaded : spare;
        } else {
            // The difference is 0 or less here and takes rounds away. With a limit of 10, 30
            // loaded and 5 in the box, the sum is -15: the weapon keeps 15 and the box ends at 0.
            after += limit - loaded;
            // Below nothing, the weapon gives back what the box cannot hold.
            if (after < 0) {
                set_loaded(uint32_t(loaded + after), true);
                after = 0;
            }
        }
        box->set_count(uint32_t(after > 0xFFFFFFFFll ? 0xFFFFFFFFll : after));
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: taken with %u + %u, %u in reserve", magazined_name(*this),
                       uint32_t(magazine), uint32_t(bullets_in_burrel), box->get_count());
    }
    // The spare rounds are given once; taking the weapon again finds 0.
    config_u32[2] = 0;
}

bool weapon_magazined_base::can_reload() const {
    // The magazine alone is measured, so a full one refuses a reload even when the chamber is
    // empty. A change to another kind of rounds is allowed at any count.
    if (uint32_t(magazine) >= magazine_capacity() && !reload_changes_kind()) return false;
    return unlimited_ammo_now() || has_reserve();
}

uint32_t weapon_magazined_base::reserve_rounds() const {
    const ammo* box = reserve_box();
    return box ? box->get_count() : 0u;
}

// The count must not exceed what the box holds, as the subtraction is unsigned; take_ammo() limits
// it first. The box is remembered as the one that fed the weapon, and its id goes into the saved
// state.
void weapon_magazined_base::spend_reserve(uint32_t count) {
    if (ammo* box = reserve_box()) {
        box->set_count(box->get_count() - count);
        ammo_link.set(box);
    }
}

// Returns the rounds moved. With room for 30, 10 in the magazine, 1 in the chamber and 12 in
// reserve, it moves 12 and ends at 22 + 1. From empty with plenty in reserve it moves 30, and a
// chamber of 1 leaves 29 + 1.
uint32_t weapon_magazined_base::take_ammo() {
    const uint32_t cap = magazine_capacity();
    if (uint32_t(magazine) >= cap) return 0;
    // The magazine fills to its size; an empty chamber takes its round out of what came in.
    const uint32_t need = cap - uint32_t(magazine);
    uint32_t moved = need;
    if (!unlimited_ammo_now()) {
        const uint32_t has = reserve_rounds();
        moved = has < need ? has : need;
        if (has_reserve()) spend_reserve(moved);
    }
    set_loaded(get_loaded(true) + moved, true);
    return moved;
}

// Only the model changes here: it shows the count the reload is going to reach, while the rounds
// themselves move in finish_reload(). A magazine of 10 out of 30 with 12 in reserve shows 22.
uint32_t weapon_magazined_base::preview_refill() {
    const uint32_t cap = magazine_capacity();
    uint32_t count = uint32_t(magazine);
    if (count < cap) {
        const uint32_t need = cap - count;
        uint32_t has = need;
        if (!unlimited_ammo_now()) has = reserve_rounds();
        count += has < need ? has : need;
    }
    show_cartridges(count);
    return count;
}

void weapon_magazined_base::finish_reload() {
    if (!reload_pending) return;
    // The flag makes the reload count once, since both the motion's event and the motion's end
    // call this. Without it the end could load a second time.
    reload_pending = 0;
    before_reload_rounds();
    const uint32_t moved = take_ammo();
    refresh_cartridges();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: reloaded %u, %u + %u loaded", magazined_name(*this), moved,
                   uint32_t(magazine), uint32_t(bullets_in_burrel));
}

// Puts back only the magazine's rounds, as many as the holder has room for. With 20 loaded and
// room for 5, 5 go back and 15 stay; the chamber is left alone. Weapons that do not draw on a
// reserve give nothing, or the holder would gain rounds.
uint32_t weapon_magazined_base::hand_back_magazine() {
    human* h = uobject_cast<human>(parent.get<uobject>());
    inventory* inv = h ? h->get_inventory() : nullptr;
    ammo* box = holder_box(parent.get<uobject>());
    const uint32_t loaded = uint32_t(magazine);
    if (!inv || !box || loaded == 0 || unlimited_ammo_now() ||
        (loaded_ammo.flags & ammo_params::flag_not_consumed))
        return 0;
    const uint32_t room = inv->room_for(box).count;
    const uint32_t back = loaded < room ? loaded : room;
    box->set_count(box->get_count() + back);
    set_loaded(loaded - back, false);
    refresh_cartridges();
    return back;
}

void weapon_magazined_base::on_hud_motion_event(const str_shared& event, float time) {
    weapon::on_hud_motion_event(event, time);
    if (!magazined_desc || event.empty()) return;
    using section = weapon_magazined_section;
    // Empty events were turned away above, so a reload event the class leaves unset cannot match.
    const auto is = [&](section::reload_event e) { return magazined_desc->reload_events[e] == event; };
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: motion event \"%s\" at %.2f s", magazined_name(*this), event.c_str(),
                   double(time));
    if (is(section::ev_bolt_reload)) return; // the bolt's motion is the bolt-action classes' own
    if (is(section::ev_bolt)) return refresh_cartridges();
    if (is(section::ev_start_mech_reload)) return on_mech_reload_start(time);
    if (is(section::ev_start_oboyma_reload) && is_reloading())
        return on_clip_reload_start(time, get_loaded(false));
    if (is(section::ev_clip_out) && magazined_desc->need_clip_out) {
        // Read by state_camera_track() to pick the shorter track, and kept in the saved state. The
        // events that bring the magazine in or finish the reload clear it.
        clip_out = 1;
        const uint32_t back = hand_back_magazine();
        if (hud_anim_debug.get())
            log_printf("* [weapon] %s: magazine out, %u handed back", magazined_name(*this), back);
        return;
    }
    if (is(section::ev_shells_reload)) {
        preview_refill();
        return;
    }
    if (is(section::ev_finish_reload)) {
        clip_out = 0;
        // Both reloads share the finishing event, and the state tells whose rounds have arrived.
        if (fsm.state == weapon_state::e_noobe_reload || fsm.state == noobe_aim_reload)
            return finish_underbarrel_reload();
        return finish_reload();
    }
    if (is(section::ev_clip_in)) {
        clip_out = 0;
        return;
    }
    if (is(section::ev_mech_up)) return on_mech_up();
}

// Tells a short press from a held one by a delayed call: the press queues the special action, and
// the release reloads only if that call was still waiting. Inputs that come while reloading,
// hiding or in state 14 are taken without effect.
bool weapon_magazined_base::on_reload_input(bool pressed) {
    // The level's player pressing the reload key sees its rounds in the HUD's ammunition box.
    if (pressed && g_level && g_game && g_game->hud && parent.get<uobject>() == g_level->player_entity())
        g_game->hud->show_ammo_box();
    const uint8_t s = fsm.state;
    if (is_reloading() || s == weapon_state::e_hiding || s == weapon_state::e_hiding_LH || s == 14)
        return true;
    const delegate special = make_member_delegate<&weapon_magazined_base::on_special_action>(this);
    delayed_call_queue* q = delayed_call_queue::instance();
    if (pressed) {
        if (q) {
            // An earlier press may still have its call in the queue; removing it first restarts
            // the wait.
            q->remove(special);
            q->add(special,
                   g_engine.timer.game_ms + (magazined_desc ? magazined_desc->reload_special_interval : 0u));
        }
        return true;
    }
    // Still queued: a short press. Without a queue every release is one.
    if (q && !q->remove(special)) return true;
    // In the underbarrel mode the key loads the attachment's shells.
    if (in_launcher_mode()) {
        // The player is told about missing rounds only when the reserve is the reason; a reload
        // refused for another cause stays quiet.
        if (!start_underbarrel_reload() && active_underbarrel() && underbarrel_reserve() == 0)
            if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_no_ammo();
        return true;
    }
    // Goes before the check, because it may change the kind of rounds that the reload, and so the
    // reserve, is measured by.
    prepare_reload();
    if (can_reload()) {
        start_reload();
    } else if (!has_reserve()) {
        // Nothing to reload from: the player is told, the weapon stays as it is.
        if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_no_ammo();
    }
    return true;
}

void weapon_magazined_base::cancel_special_action() {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&weapon_magazined_base::on_special_action>(this));
}

void weapon_magazined_base::destroy() {
    // The queued calls are bound to this object, so both are withdrawn before the base takes it
    // down.
    cancel_special_action();
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&weapon_magazined_base::e_check_weapon_items>(this));
    weapon::destroy();
}

void weapon_magazined_base::before_detach(uobject* former_parent) {
    cancel_special_action();
    weapon::before_detach(former_parent);
    // A dropped weapon forgets its holder's burst settings: the zeros become a burst of one, and
    // the pause between bursts goes to 0.
    set_queue_range(0, 0);
    if (queue_delay_min != 0 || queue_delay_max != 0) queue_delay_min = queue_delay_max = 0;
}

void weapon_magazined_base::set_unlimited_ammo(bool on) {
    if (on) {
        unlimited_ammo = true;
        // The real count is kept aside and put back when the mode ends, so rounds fired or loaded
        // meanwhile cost and give nothing.
        unlim_ammo_real = ammo_count();
        return;
    }
    // -1 means nothing was put aside, so switching off a mode that was not switched on here leaves
    // the rounds alone.
    if (unlim_ammo_real == -1) return;
    unlimited_ammo = false;
    set_loaded(uint32_t(unlim_ammo_real > 0 ? unlim_ammo_real : 0), true);
    refresh_cartridges();
    unlim_ammo_real = -1;
}

void weapon_magazined_base::on_special_action() {
    const uint8_t s = fsm.state;
    if (s == weapon_state::e_hiding || s == weapon_state::e_hiding_LH || s == 14) return;
    // The firearm's special action is the held reload itself: it waits for the release again.
    on_reload_input(true);
}

bool weapon_magazined_base::fire_now(bool release, int32_t arg) {
    (void)arg;
    // An empty weapon is given one round first, so the ordered shot has a cartridge to spend.
    if (ammo_count() == 0) set_loaded(1, true);
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    fire(pos, dir, fire_frame[2], release ? 0 : 1);
    shot_effects();
    return true;
}

bool weapon_magazined_base::vs_one_shot(bool ai_sound, bool disable_effects) {
    if (ammo_count() == 0) set_loaded(1, true);
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    fire(pos, dir, fire_frame[2], 0);
    // Without the sound for the AI the shot is still played, only with the type that the AI
    // ignores. Disabling the effects leaves the shot's sound.
    shot_effects(ai_sound ? shoot_ai_type() : ignore_ai_type(), disable_effects);
    if (g_log_combat) {
        const uobject* holder = parent.get<uobject>();
        log_printf("* [ai] combat: %s's %s fires one scripted shot%s%s",
                   holder && holder->name.c_str() ? holder->name.c_str() : "nobody",
                   name.c_str() ? name.c_str() : "?", ai_sound ? "" : ", unheard",
                   disable_effects ? ", bare" : "");
    }
    return true;
}

// Starts a reload only from the rest or the aimed hold; start_reload() brings a firing weapon to
// one of these first. True means the reload is under way or, with nothing to animate, already
// ended.
bool weapon_magazined_base::reload_from_rest() {
    const uint8_t s = fsm.state;
    if (s != 0 && s != 3) return false;
    if (reload_refused() || !can_reload()) return false;
    const bool aimed = s == 3 && reloads_aimed();
    // A class that cannot reload while aiming has to leave the aim before the reload state is
    // entered.
    if (s == 3 && !aimed) aim_end();
    // A change of the kind of rounds empties the magazine first: it reloads as from empty.
    const bool empty = ammo_count() == 0 || reload_changes_kind();
    const uint8_t reload_state = aimed   ? uint8_t(11)
                                 : empty ? uint8_t(weapon_state::e_reload_empty)
                                         : uint8_t(weapon_state::e_reload);
    fsm.set_input_state(reload_state, false);
    fsm.switch_state(reload_state, 1);
    // Has to be set before the motion starts or the end is reported below, because finish_reload()
    // brings no rounds without it.
    reload_pending = 1;
    play_action_sound(8, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 1, 1,
                      empty ? "magazined::reload_empty" : "magazined::reload");
    // The shots' channels end with the reload.
    item_anim::hud_event(17, 2.0f);
    item_anim::hud_event(18, 2.0f);
    // Without a first-person model or a motion there is nothing to wait for.
    const str_shared motion = reload_motion(empty);
    if (!has_hud_visual() || motion.empty()) {
        on_motion_end(reload_state);
        return true;
    }
    play_motion(motion, reload_state);
    return true;
}

str_shared weapon_magazined_base::reload_motion(bool empty) const {
    using section = weapon_magazined_section;
    return magazined_desc ? magazined_desc->motions[empty ? section::m_reload_empty : section::m_reload].base
                          : str_shared();
}

bool weapon_magazined_base::desc_has_silencer() const {
    // Bit 1 of the first attachment byte is the silencer, the same place attachment_mask(1) gives.
    // This reads the class's default and not what is fitted now.
    return weapon_params && weapon_params->desc_loaded && (weapon_params->desc.attachment[0] & 2u) != 0;
}

bool weapon_magazined_base::own_state_entry(uint8_t s) {
    if (s == weapon_state::e_showing) {
        item_anim::hud_event(17, 10.0f);
        item_anim::hud_event(18, 10.0f);
    }
    switch (s) {
    case weapon_state::e_noobe_in:
        play_noobe_motion(s);
        return true;
    case weapon_state::e_noobe_idle:
    case weapon_state::e_noobe_aim: {
        // The mode's rest loops and the raised tube holds still: neither has an end to wait for.
        const str_shared name = noobe_motion(s);
        // Without a motion the end callback is dropped, so an end left over from the earlier
        // motion cannot move these lasting states on.
        if (name.empty())
            anim.drop_end();
        else
            play_motion(name, s);
        return true;
    }
    case weapon_state::e_noobe_reload:
    case noobe_aim_reload:
        enter_underbarrel_reload();
        return true;
    case weapon_state::e_noobe_aim_in:
    case weapon_state::e_noobe_aim_out:
        play_noobe_motion(s);
        return true;
    case weapon_state::e_noobe_out:
        if (underbarrel_fitted())
            play_action_sound(6, ignore_ai_type(), 0, 1, "magazined_tube::switch2_tube_out");
        play_noobe_motion(s);
        return true;
    case 33:
    case 53:
        idle_timer = 0.0f;
        // States 33 and 53 ask for a shot on entry just as the fire states do, and update_burst()
        // lets their targets fire.
        on_fire_state_entered();
        return true;
    default:
        break;
    }
    return weapon::own_state_entry(s);
}

// Each branch also asks that the state still be the one the motion belonged to. A late end of an
// earlier motion falls through to the base instead of switching a newer state.
void weapon_magazined_base::on_motion_end(uint32_t mark) {
    if (mark == weapon_state::e_noobe_in && fsm.state == mark)
        return fsm.switch_state(weapon_state::e_noobe_idle, 1);
    if (mark == weapon_state::e_noobe_out && fsm.state == mark) return fsm.switch_state(0, 0);
    if (mark == weapon_state::e_noobe_aim_in && fsm.state == mark)
        return fsm.switch_state(weapon_state::e_noobe_aim, 1);
    if (mark == weapon_state::e_noobe_aim_out && fsm.state == mark)
        return fsm.switch_state(weapon_state::e_noobe_idle, 1);
    if (mark == noobe_aim_reload && fsm.state == mark) {
        // Loaded at the rest, the tube is raised again, unless the holder asked for something else
        // while it loaded (the mode left): that wish waits as the input.
        finish_underbarrel_reload();
        fsm.switch_state(weapon_state::e_noobe_idle, 1);
        set_status(0);
        // An input that still asks for this reload would start it again, so it is turned into the
        // raised hold. Any other input is a newer wish and stays.
        if (fsm.input() == noobe_aim_reload) fsm.set_input_state(weapon_state::e_noobe_aim, false);
        if (holder_wants_lowered())
            fsm.set_target_state(1);
        else
            fsm.apply_input();
        fsm.update_transitions();
        return;
    }
    if (mark == weapon_state::e_noobe_reload && fsm.state == mark) {
        finish_underbarrel_reload();
        set_status(0);
        fsm.set_input_state(weapon_state::e_noobe_idle, false);
        fsm.switch_state(weapon_state::e_noobe_idle, 1);
        return;
    }
    if ((mark == weapon_state::e_reload || mark == weapon_state::e_reload_empty) && fsm.state == mark) {
        // A reload motion without a "finish_reload" event still brings its rounds, at its end.
        finish_reload();
        // Status 2 is set when the weapon runs dry and keeps the click from repeating; back at 0,
        // the next empty magazine clicks again.
        set_status(0);
        // The input still names the reload. Clearing it before the switch keeps the weapon from
        // going back into the reload.
        fsm.set_input_state(0, false);
        fsm.switch_state(0, 1);
        return;
    }
    weapon::on_motion_end(mark);
}

bool weapon_magazined_base::start_reload() {
    // Checked before the fire state is left, so a reload that cannot happen does not break off the
    // firing.
    if (!can_reload()) return false;
    // A fire state gives way to the rest it came from, and the reload starts there.
    if (weapon_state::in_burst_state(fsm.state)) end_fire(1);
    return reload_from_rest();
}

// Runs after every shot, so it must do nothing while rounds are left. Once empty, the status makes
// the click and the search happen one time, while the automatic reload is tried at each call.
void weapon_magazined_base::on_out_of_ammo() {
    if (status <= 1 && get_loaded(true) == 0) {
        // The click says nothing is left to reload from: of any kind the class may change to.
        prepare_reload();
        if (!has_reserve()) empty_click();
        set_status(2);
    }
    empty_reaction();
}

void weapon_magazined_base::empty_click() {
    play_action_sound(7, ignore_ai_type(), 0, 1, "magazined::empty_click");
    empty_click_feedback();
}

void weapon_magazined_base::empty_click_feedback() {
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->on_empty_weapon(this);
}

void weapon_magazined_base::empty_reaction() {
    if (get_loaded(true) != 0 || !parent.is_alive() || !magazined_desc || !magazined_desc->auto_reload)
        return;
    prepare_reload();
    // The reserve is asked first, so a holder with nothing left does not have the reload tried at
    // each pull.
    if (has_reserve()) start_reload();
}

// ---- configuration and state ------------------------------------------------------------------------

namespace {

// The configuration's attachment keys in their order, with their ids.
struct magazined_attachment_key {
    const char* key;
    uint8_t id;
};
// The order is the order in which the keys are read and written, since load and save both walk
// this table.
constexpr magazined_attachment_key magazined_attachment_keys[] = {
    {"ad_scope", 0},      {"ad_kalimator", 3},   {"ad_envg", 11},     {"ad_silencer", 1}, {"ad_barrel", 5},
    {"ad_barrel_2", 6},   {"ad_laser", 2},       {"ad_pivot", 4},     {"ad_butt_1", 7},   {"ad_butt_2", 8},
    {"ad_magazine_1", 9}, {"ad_magazine_2", 10}, {"ad_noobtube", 12}, {"ad_noobgun", 13}};

// Ids to bits as byte * 8 + bit.
constexpr uint8_t magazined_attachment_bit_of[35] = {0,  1,  8,  12, 6,  2,  3,  4,  5,  10, 11, 13,
                                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                     27, 14, 28, 29, 30, 31, 32, 33, 34, 35, 36};

} // namespace

uint64_t weapon_magazined_base::attachment_mask(uint32_t id) {
    // Ids and bits differ, so masks must always be made here: id 2, for example, is bit 8. The
    // bits go past 31, hence the 64-bit one, and an id outside the table gives 0, which tests as
    // not fitted.
    return id < 35 ? uint64_t(1) << magazined_attachment_bit_of[id] : 0u;
}

void weapon_magazined_base::set_attachment_word(uint64_t bits) {
    // Ids 12 and 13 exclude each other, and 12 wins when both are asked for.
    if (bits & attachment_mask(12)) bits &= ~attachment_mask(13);
    attachment_bits = bits;
    // The items are brought in line later by the delayed check; only the cartridges shown are
    // renewed at once.
    schedule_items_check();
    update_weapon_items();
}

// ---- weapon items ------------------------------------------------------------------------------

namespace {
// Saved delayed calls and frame callbacks name the items check by this.
member_callback_registration check_items_reg("weapon_magazined:e_check_weapon_items",
                                             member_function<&weapon_magazined_base::e_check_weapon_items>(),
                                             callback_kind::entity);
member_callback_registration update_items_reg("weapon_magazined:update_weapon_items",
                                              member_function<&weapon_magazined_base::update_weapon_items>(),
                                              callback_kind::entity);
member_callback_registration
    destroy_items_reg("weapon_magazined:e_destroy_weapon_items",
                      member_function<&weapon_magazined_base::e_destroy_weapon_items>(),
                      callback_kind::entity);

// Queued for destruction: it counts as gone already.
bool going(const uobject* o) {
    // The object is read without a test, so callers must rule out null first.
    return (o->state_flags & uobject_destroying) != 0;
}

const char* item_log_name(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "?";
}

// The registry's live item of the static-data key that can stand as the template of a copy.
weapon_item* registry_item_of(uint32_t key, bool& entry_found) {
    // entry_found tells two kinds of null apart: the level has no such item, or it has one that is
    // just being destroyed and cannot be copied.
    entry_found = false;
    if (!g_level) return nullptr;
    for (uobject_link& l : g_level->weapon_items) {
        if (!l.resolve()) continue;
        weapon_item* i = uobject_cast<weapon_item>(l.link.get<uobject>());
        if (!i || i->preset_key() != key) continue;
        entry_found = true;
        // The first entry with the key decides; a later live one is not looked for once a dying
        // one has been met.
        return going(i) ? nullptr : i;
    }
    return nullptr;
}
} // namespace

// The list is kept free of duplicates, so that one remove_pending() call takes a key off for good.
void weapon_magazined_base::add_pending(u_vector<uint32_t>& list, uint32_t key) {
    for (uint32_t k : list)
        if (k == key) return;
    list.push_back(key);
}

void weapon_magazined_base::remove_pending(u_vector<uint32_t>& list, uint32_t key) {
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == key) {
            for (uint32_t j = i + 1; j < list.size(); ++j)
                list[j - 1] = list[j];
            list.pop_back();
            return;
        }
}

weapon_item* weapon_magazined_base::weapon_item_at(uint32_t i) const {
    // Null covers an index past the end, an item that no longer exists and an object of another
    // type. An item queued for destruction still comes back, so callers test going() as well.
    return i < weapon_items.size() ? uobject_cast<weapon_item>(weapon_items[i].get<uobject>()) : nullptr;
}

weapon_item* weapon_magazined_base::attached_item_of(uint32_t key) const {
    for (uint32_t i = 0; i < weapon_items.size(); ++i)
        if (weapon_item* w = weapon_item_at(i); w && !going(w) && w->preset_key() == key) return w;
    return nullptr;
}

void weapon_magazined_base::settle_items() {
    // This only raises the flag; whoever adds a pending key lowers it. Items count as settled
    // again when both lists are empty.
    if (pending_items_a.empty() && pending_items_b.empty()) items_settled = 1;
}

void weapon_magazined_base::add_child(uobject* child, uint32_t flags) {
    weapon::add_child(child, flags);
    weapon_item* item = uobject_cast<weapon_item>(child);
    if (!item) return;
    const uint32_t key = item->preset_key();
    // The key was waiting since spawn_weapon_items() asked for the copy; its arrival ends the
    // wait.
    remove_pending(pending_items_a, key);
    // The replaced items are only queued for destruction here. They stay in the list until
    // remove_child(), which is why the lookups skip items that are going.
    if (flags & 0x10) {
        // The new one replaces those of its class.
        for (uint32_t i = 0; i < weapon_items.size(); ++i)
            if (weapon_item* w = weapon_item_at(i);
                w && w != item && w->preset_key() == key && g_entity_manager)
                g_entity_manager->queue_destroy(w, 1);
    }
    weapon_items.push_back(item->get_self_ref());
    item->attached_to = get_self_ref();
    // An attachment hung on a weapon loaded in the underbarrel mode takes the mode's shots.
    if (in_launcher_mode() && !item->is_passive()) set_items_active(noobe_tube_attached() ? 12u : 13u, true);
    settle_items();
    if (hud_anim_debug.get()) {
        log_printf("* [weapon] %s: item [%s] %u attached, %u on the weapon", item_log_name(this),
                   item_log_name(item), uint32_t(item->id), weapon_items.size());
        if (shoot.params)
            log_printf("* [weapon] %s: base dispersion %.5f (its own %.5f)", item_log_name(this),
                       double(dispersion_params().base), double(weapon::dispersion_params().base));
    }
}

// Undoes add_child() and ends the wait for a key that the items check had marked to go.
void weapon_magazined_base::remove_child(uobject* child, uint32_t flags) {
    weapon::remove_child(child, flags);
    weapon_item* item = uobject_cast<weapon_item>(child);
    if (!item) return;
    remove_pending(pending_items_b, item->preset_key());
    for (uint32_t i = 0; i < weapon_items.size(); ++i)
        if (weapon_items[i].get<uobject>() == item) {
            // The last takes its place.
            if (i + 1 != weapon_items.size()) weapon_items[i] = weapon_items[weapon_items.size() - 1];
            // The moved last item changes the order of the list, and with it which item comes
            // first in the lookups that stop at the first answer.
            weapon_items.pop_back();
            break;
        }
    item->attached_to.reset();
    settle_items();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: item [%s] %u detached, %u on the weapon", item_log_name(this),
                   item_log_name(item), uint32_t(item->id), weapon_items.size());
}

void weapon_magazined_base::schedule_items_check() {
    delayed_call_queue* q = delayed_call_queue::instance();
    if (!q) return;
    const delegate check = make_member_delegate<&weapon_magazined_base::e_check_weapon_items>(this);
    // One check at most is waiting: each change takes the old call out and starts the 64 ms again,
    // so a row of changes is checked once, after the last.
    q->remove(check);
    q->add(check, g_engine.timer.game_ms + 64u);
}

// The items stay hung on the weapon as a whole, so none has to attach again after a change of the
// attachments; only the cartridges shown follow.
void weapon_magazined_base::update_weapon_items() {
    refresh_cartridges();
}

void weapon_magazined_base::e_check_weapon_items() {
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        weapon_item* w = weapon_item_at(i);
        if (!w || going(w)) continue;
        bool listed = false;
        // Stays if the level lists the kind at all, even when the listed item is itself being
        // destroyed; only an unknown kind is removed.
        if (registry_item_of(w->preset_key(), listed) || listed) continue;
        // The level no longer knows the item's kind: it goes.
        add_pending(pending_items_b, w->preset_key());
        items_settled = 0;
        if (g_entity_manager) g_entity_manager->queue_destroy(w, 1);
    }
    spawn_weapon_items();
}

// Copies a template for each kind on the class's list that is not yet on the weapon. Kinds already
// attached are skipped, so it can be run again without making doubles.
void weapon_magazined_base::spawn_weapon_items() {
    if (!magazined_desc) return;
    for (uint32_t key : magazined_desc->weapon_items_spawner) {
        if (attached_item_of(key)) continue;
        bool listed = false;
        weapon_item* tmpl = registry_item_of(key, listed);
        // An id is taken only when there is a template, an entity manager and an id of the
        // weapon's own to hang the copy on; otherwise none is used up.
        const uint16_t new_id = tmpl && g_entity_manager && id != entity_id_none
                                    ? g_entity_manager->allocate_low()
                                    : entity_id_none;
        if (new_id == entity_id_none) {
            log_printf("# please save your level!");
            return;
        }
        // The copy hangs on this weapon at the next attach processing, which takes the key off.
        add_pending(pending_items_a, key);
        items_settled = 0;
        const entity_manager::clone_triple t{tmpl->id, new_id, id};
        u_vector<weak_ref> made;
        if (!g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            // The copy will not come, so the key is taken back; left in the list, it would keep
            // the items unsettled.
            remove_pending(pending_items_a, key);
            settle_items();
            log_printf("# please save your level!");
            return;
        }
    }
    refresh_cartridges();
}

// Takes all items off and lets the delayed check build them again. By then the old ones are going
// and no longer count as attached, so new copies are made.
void weapon_magazined_base::e_destroy_weapon_items() {
    for (uint32_t i = 0; i < weapon_items.size(); ++i)
        if (weapon_item* w = weapon_item_at(i); w && g_entity_manager) g_entity_manager->queue_destroy(w, 1);
    schedule_items_check();
}

uint64_t weapon_magazined_base::default_attachments() const {
    if (!weapon_params) return 0;
    // The second byte lies above the first: 0x03 and 0x01 give 0x103.
    return uint64_t(weapon_params->desc.attachment[0]) | uint64_t(weapon_params->desc.attachment[1]) << 8;
}

bool weapon_magazined_base::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon::load_config(ar, version)) return false;
    set_status(0);
    // The class's default cartridge is copied whole, so its key has to be set after it and not
    // before.
    if (magazined_desc) loaded_ammo = magazined_desc->default_bullet;
    loaded_ammo.ammo_key = magazined_desc ? magazined_desc->ammo_key : no_ammo_key;
    ammo_key = loaded_ammo.ammo_key;
    return load_magazined_config(ar);
}

bool weapon_magazined_base::load_magazined_config(archive_stream& ar) {
    // The class's attachments, then the placement's; id 25 never comes from the class.
    uint64_t bits = default_attachments() & ~attachment_mask(25);
    for (const magazined_attachment_key& k : magazined_attachment_keys) {
        // Starts from the class's setting, so each key is read over the default for that
        // attachment.
        bool on = (bits & attachment_mask(k.id)) != 0;
        if (!io(ar, k.key, on)) break;
        bits = on ? bits | attachment_mask(k.id) : bits & ~attachment_mask(k.id);
    }
    set_attachment_word(bits);
    uint8_t chamber = 0;
    io(ar, "bullets_in_burrel", chamber);
    if (ar.failed()) return false;
    // A chamber count above what the weapon holds is cut to its capacity.
    bullets_in_burrel = chamber < chamber_capacity() ? chamber : uint8_t(chamber_capacity());
    // The placed weapon's first item value is the magazine's cartridges, up to what it takes.
    const uint32_t room = magazine_capacity();
    // The chamber is not filled from this count, because its own value has just been read and the
    // two are kept apart in the configuration.
    set_loaded(config_u32[0] < room ? config_u32[0] : room, false);
    return true;
}

void weapon_magazined_base::save_config(archive_stream& ar) {
    // The magazine's count is the item's first value ("ammo_loaded"): written as it stands now,
    // not as the placement once gave it.
    config_u32[0] = uint32_t(magazine);
    weapon::save_config(ar);
    save_magazined_config(ar);
}

void weapon_magazined_base::save_magazined_config(archive_stream& ar) {
    for (const magazined_attachment_key& k : magazined_attachment_keys) {
        bool on = has_attachment(k.id);
        io(ar, k.key, on);
    }
    io(ar, "bullets_in_burrel", bullets_in_burrel);
}

uint8_t weapon_magazined_base::state_flags() const {
    // Eight one-bit flags in one byte, each masked so that it cannot spill into its neighbour:
    // fire_held and clip_out alone give 2 + 32 = 34. set_state_flags() has to take them apart in
    // the same order.
    return uint8_t((fire_request & 1u) | (fire_held & 1u) << 1 | (settle_mark & 1u) << 2 |
                   (unlimited_ammo ? 1u : 0u) << 3 | (noobe_forced & 1u) << 4 | (clip_out & 1u) << 5 |
                   (clip_variant & 1u) << 6 | (keep_one_cartridge & 1u) << 7);
}

void weapon_magazined_base::set_state_flags(uint8_t bits) {
    fire_request = bits & 1u;
    fire_held = (bits >> 1) & 1u;
    settle_mark = (bits >> 2) & 1u;
    unlimited_ammo = ((bits >> 3) & 1u) != 0;
    noobe_forced = (bits >> 4) & 1u;
    clip_out = (bits >> 5) & 1u;
    clip_variant = (bits >> 6) & 1u;
    keep_one_cartridge = (bits >> 7) & 1u;
}

ammo* weapon_magazined_base::feeding_box() {
    // An id that names nothing yet keeps its link, as the box may still be to come; only an object
    // of the wrong type clears it below.
    if (!ammo_link.resolve()) return nullptr;
    ammo* box = uobject_cast<ammo>(ammo_link.link.get<uobject>());
    // Whatever else the id names now is no box of rounds: the next reload looks afresh.
    if (!box) ammo_link.reset();
    return box;
}

void weapon_magazined_base::notify_after_load() {
    weapon::notify_after_load();
    const ammo* box = feeding_box();
    if (box && hud_anim_debug.get())
        log_printf("* [weapon] %s: fed by %s", magazined_name(*this),
                   box->name.c_str() ? box->name.c_str() : "");
}

namespace {

// The saved fields, in their order: one list for the save and the load, so their keys never drift.
struct magazined_saved {
    uint8_t flags = 0, chamber = 0;
    uint16_t box_id = link_no_id;
    vec3f start_pos{}, start_dir{}, start_right{};
    // The default for unlim reads as -1 once signed, the mark set_unlimited_ammo() uses for no
    // count put aside.
    uint32_t loaded = 0, buff_ammo_total = 0, queue_size = 0, shot_num = 0, unlim = 0xFFFFFFFFu;
};

// Works in both directions: the archive decides whether the fields are read or written. The order
// is part of the saved layout.
void io_fields(archive_stream& ar, magazined_saved& f) {
    io(ar, "flags0", io_bits8(f.flags));
    io(ar, "_ammo", f.box_id);
    io(ar, "_bullets_in_burrel", f.chamber);
    io(ar, "_start_pos", f.start_pos);
    io(ar, "_start_dir", f.start_dir);
    io(ar, "_start_right", f.start_right);
    io(ar, "_ammo_loaded", f.loaded);
    io(ar, "_buff_ammo_total", f.buff_ammo_total);
    io(ar, "_queue_size", f.queue_size);
    io(ar, "_shot_num", f.shot_num);
    io(ar, "_unlim_ammo_real", f.unlim);
}

} // namespace

bool weapon_magazined_base::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon::load_state(ar, version)) return false;
    magazined_saved f;
    io_fields(ar, f);
    // The fields are read into a local record first, so a failed read leaves these members of the
    // weapon as they were.
    if (ar.failed()) return false;
    set_state_flags(f.flags);
    start_pos = f.start_pos;
    start_dir = f.start_dir;
    start_right = f.start_right;
    buff_ammo_total = f.buff_ammo_total;
    queue_size = f.queue_size;
    shot_num = f.shot_num;
    unlim_ammo_real = int32_t(f.unlim);
    // The pause between bursts is not kept: a loaded burst goes on at once.
    next_queue_time = 0;
    // A game saved in mid-reload brings the reload's rounds when its motion reaches them.
    // The underbarrel's reload too: its motion loads the shell at its end.
    reload_pending = fsm.state == weapon_state::e_reload || fsm.state == weapon_state::e_reload_empty ||
                             fsm.state == weapon_state::e_noobe_reload || fsm.state == noobe_aim_reload
                         ? 1
                         : 0;
    // The box may load after the weapon: the link binds at its first use.
    ammo_link.load_id(f.box_id);
    // A first try at the link: a box already loaded is bound now, and an id that names something
    // else is dropped.
    if (f.box_id != link_no_id) feeding_box();
    // The chamber is taken again from the saved total: a chamber round with nothing loaded was
    // never fed. The weapon's own rounds, also when saved in the underbarrel mode.
    set_own_loaded(f.loaded, true);
    // Saved in the mode, the attachment takes the shots again once it hangs on the weapon.
    if (in_launcher_mode()) set_items_active(noobe_tube_attached() ? 12u : 13u, true);
    refresh_cartridges();
    ammo* box = reserve_box();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: loaded with %u + %u, %u in reserve", magazined_name(*this),
                   uint32_t(magazine), uint32_t(bullets_in_burrel), box ? box->get_count() : 0u);
    return true;
}

void weapon_magazined_base::save_state(archive_stream& ar) {
    weapon::save_state(ar);
    magazined_saved f;
    f.flags = state_flags();
    // The id is written only if the link still leads to a box, so a vanished box is saved as none.
    f.box_id = feeding_box() ? ammo_link.saved_id() : link_no_id;
    f.chamber = bullets_in_burrel;
    f.start_pos = start_pos;
    f.start_dir = start_dir;
    f.start_right = start_right;
    // The total with the chamber, and of the rifle's own rounds whatever the mode, because
    // load_state() fills the chamber out of this number.
    f.loaded = own_loaded(true);
    f.buff_ammo_total = buff_ammo_total;
    f.queue_size = queue_size;
    f.shot_num = shot_num;
    f.unlim = uint32_t(unlim_ammo_real);
    io_fields(ar, f);
    ammo* box = reserve_box();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: saved with %u + %u, %u in reserve", magazined_name(*this),
                   uint32_t(magazine), uint32_t(bullets_in_burrel), box ? box->get_count() : 0u);
    const ammo* feed = f.box_id != link_no_id ? feeding_box() : nullptr;
    if (feed && hud_anim_debug.get())
        log_printf("* [weapon] %s: fed by %s", magazined_name(*this),
                   feed->name.c_str() ? feed->name.c_str() : "");
}
