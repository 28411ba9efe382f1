// The player's hits, death and health: the difficulty's share of each hit, the protection after a
// load, the ramp between quick hits, the regeneration by health set and the slow motion near death.
#include <algorithm>
#include <cmath>

#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/math/matrix_inverse.h"
#include "game/devices/device_classes.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/session/session_commands.h"

// "g_log_player 1" (the player's update registers it) also tells the player's hits, regeneration,
// slow motion, death and loaded state as info lines.
extern console_var<int32_t> g_log_player;

namespace {

// A null handle becomes an empty string, so the result can go straight to a %s in the log lines.
const char* text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// Compares class ids, not inheritance: a weapon class missing from this list gets the low ramp
// floor in hit_ramp.
bool is_shotgun(uint32_t c) {
    // Qualified: the weapon classes of the same names are in scope beside the ids.
    namespace id = class_id;
    static constexpr uint32_t shotguns[] = {
        id::weapon_duplet,    id::weapon_duplet_2b, id::weapon_duplet_3b,
        id::weapon_duplet_4b, id::weapon_abzac,     id::of("WEAPON_UBOYNICHEG"),
        id::weapon_ashot,     id::weapon_saiga,     id::of("WEAPON_NOOB_SHOTGUN"),
        id::weapon_bigun};
    for (uint32_t s : shotguns)
        if (s == c) return true;
    return false;
}

constexpr uint8_t hit_type_burn = 0, hit_type_bullet = 5;
// A hit with flag_replicated skips the whole scaling block of hit(). With flag_no_scaling it skips
// only the near-miss roll, the difficulty and the ramp, so the protection after a load still
// weakens it.
constexpr uint16_t flag_no_scaling = 0x4, flag_replicated = 0x8;

} // namespace

// Share of a hit's power by the time since the last one: speed 128 gives 1.0 after one second, and
// 0.25 s gives 0.25. Hits in the same millisecond have a gap of 0 and fall to the floor, so
// further pellets of one shotgun blast keep 0.8 where another weapon's hit keeps 0.1.
float cplayer::hit_ramp(uint16_t hit_apply_speed, float seconds, uint32_t weapon_class) {
    const float floor = is_shotgun(weapon_class) ? 0.8f : 0.1f;
    return std::clamp(float(hit_apply_speed) / 128.0f * seconds, floor, 1.0f);
}

// Scales h.power in place, so the base class and the caller both see the reduced value, then hands
// the hit to apply_player_hit. Returns false when the near-miss roll swallows the hit, otherwise
// what apply_player_hit says.
bool cplayer::hit(hit_desc& h) {
    // The player shortcut, the monster test and the events need an initiator that still lives.
    uobject* from = h.initiator.is_alive() ? h.initiator.get<uobject>() : nullptr;
    const float given = h.power;
    float protection = 1.0f, difficulty = 1.0f, ramp = 1.0f;
    if (!(h.flags & flag_replicated)) {
        const uint32_t now = g_engine.timer.game_ms;
        if (!g_engine.network && now < spawn_protection_end && player_params) {
            // The share climbs from 0 to 1 over the timeout that ends at spawn_protection_end.
            // With a timeout of 2000 and the end at 10000, a hit at 9000 keeps 0.5 and one at 8000
            // or before keeps nothing. The minimum of 1 keeps a zero timeout from dividing by
            // zero.
            const float t = float(std::max(1u, player_params->after_load_damage_restore_timeout));
            protection = std::max(0.0f, (float(now) + t - float(spawn_protection_end)) / t);
            h.power *= protection;
        }
        // A hit from a player, this one included, takes the protection but no near-miss roll,
        // difficulty or ramp.
        if (from && uobject_is<cplayer>(from)) return apply_player_hit(h);
        if ((!g_engine.network || g_engine.network == 3) && !near_miss(h)) return false;
        if (!(h.flags & flag_no_scaling)) {
            const base_npc* npc = from ? uobject_cast<base_npc>(from) : nullptr;
            const bool monster = npc && npc->is_monster_kind();
            difficulty =
                float(balance_factor(monster ? &balance_set::monster_power : &balance_set::hit_power)) /
                128.0f;
            if (!g_engine.network) {
                // Without an earlier hit the gap counts as 1e9 seconds, so any nonzero speed
                // clamps to 1 and the first hit lands without reduction by the ramp.
                const float since = has_last_hit ? float(now - last_hit_ms) * 0.001f : 1e9f;
                ramp = hit_ramp(balance_factor(&balance_set::hit_apply_speed), since, h.source_class);
            }
            h.power *= difficulty * ramp;
        }
    }
    const float scaled = h.power;
    const float before = health;
    const bool hurt = apply_player_hit(h);
    // Health is compared rather than the return value, because apply_player_hit also returns false
    // for weak hits that did lower health.
    if (health < before) on_health_hit(before, health, last_hit_mask);
    if (g_log_player.get())
        log_printf("* [player] hit: power %.3f -> %.3f (protection %.3f, difficulty %d x %.3f, ramp %.3f), "
                   "health %.3f -> %.3f",
                   double(given), double(scaled), double(protection), get_game_difficulty(),
                   double(difficulty), double(ramp), double(before), double(health));
    return hurt;
}

// True lets the hit go on and false means it passed by. Only bullets without flag_no_scaling are
// rolled; everything else goes on at once.
bool cplayer::near_miss(const hit_desc& h) {
    if (h.type != hit_type_bullet || (h.flags & flag_no_scaling)) return true;
    // The player's own sequence, so that its misses do not move the game's shared random steps.
    uint32_t x = uint32_t(random_seed) * 214013u + 2531011u;
    random_seed = int32_t(x);
    const float r = float((x >> 16) & 0x7FFFu) / 32767.0f;
    // The balance factor is the share of misses in 128ths: at 64 about half of the bullets miss,
    // at 0 every one lands.
    if (r >= float(balance_factor(&balance_set::bullets)) / 128.0f) return true;
    // The miss is still told to the watchers, with an amount of 0. The extra flag goes on a copy,
    // so the caller's hit stays as it was.
    hit_desc ignored = h;
    ignored.flags |= hit_flag_local_only;
    // Over a copy: a watcher may leave the list when it hears the hit.
    u_vector<hit_watcher*> watchers;
    // When the reserve fails the copy stays empty and no watcher is told; the miss itself still
    // counts.
    if (watchers.reserve(hit_watchers.size()))
        for (uint32_t i = 0; i < hit_watchers.size(); ++i)
            watchers.push_back(hit_watchers[i]);
    for (uint32_t i = 0; i < watchers.size(); ++i)
        watchers[i]->on_hit(this, ignored, 0);
    return false;
}

// Runs the base hit first and then the player's own consequences, judged by comparing health
// before and after. The result tells whether the hit was strong enough to count, not whether
// health changed.
bool cplayer::apply_player_hit(hit_desc& h) {
    const float before = health;
    const bool was_alive = before > 0.0f;
    if (!base_npc::hit(h)) return false;
    if (h.type == hit_type_burn) notify_flames();
    // Only a real change of health restarts the regeneration pause and the clock that hit() reads
    // for its ramp. Clearing regen_logged allows one more log line when regeneration resumes.
    if (std::fabs(health - before) >= 1e-7f) {
        if (player_params) regen_pause = player_params->health_restore_pending;
        last_hit_ms = g_engine.timer.game_ms;
        has_last_hit = true;
        regen_logged = false;
    }
    // Bullets in a network game count from a tenth of the usual power: a bullet of 0.03 counts
    // there but not in single player.
    const float e = (g_engine.network && h.type == hit_type_bullet) ? 0.005f : 0.05f;
    // A killing hit ends here, so it neither wears the mask nor posts hit events.
    if (was_alive && health <= 0.0f) return h.power >= e;
    // Comes before the power test, so a hit too weak to count can still wear the mask.
    wear_mask_by_hit(h);
    if (h.power < e) return false;
    if (g_engine.network && was_alive && !is_level_player()) post_hit_events(h, before);
    return true;
}

void cplayer::ai_heavy_damage_taken() {
    // Summed in 64 bits and capped: at 4294967000 ms a cooldown of 1000 would wrap to 704 in 32
    // bits and the block would already be over.
    const uint64_t end =
        uint64_t(g_engine.timer.game_ms) + (player_params ? player_params->sprint_crit_cooldown : 0u);
    const uint32_t until = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(end);
    flags0[sprint_damage_flag] = true;
    // The block is only ever extended, so a later call cannot shorten it.
    if (until > sprint_damage_until) sprint_damage_until = until;
    if (g_log_player.get())
        log_printf("* [player] heavy hit: no sprint until %u ms", unsigned(sprint_damage_until));
}

// The order of the tests decides. A hit from 1.0 down to 0.3 gives event_hit_from_full, since that
// test comes before the 0.4 border. Code 0 means there is nothing to post.
cplayer::hit_event cplayer::choose_hit_event(bool friend_hit, bool by_local, float before, float after) {
    if (friend_hit && by_local) return {event_friendly_fire, false};
    if (!friend_hit && !by_local) return {event_hit_player, true};
    if (std::fabs(before - 1.0f) < 1e-5f) return {event_hit_from_full, false};
    if (after < 0.4f) return {event_hit_below, false};
    return {0, false};
}

// Needs both a living initiator reference and a level player; without either, nothing is posted.
// The subject sent along is the level player in both directions.
void cplayer::post_hit_events(const hit_desc& h, float before) {
    uobject* from = h.initiator.is_alive() ? h.initiator.get<uobject>() : nullptr;
    uobject* local = g_level ? g_level->player_entity() : nullptr;
    if (!from || !local) return;
    const hit_event e = choose_hit_event(is_friend(from), from == local, before, health);
    if (e.code)
        (e.to_initiator ? from : static_cast<uobject*>(this))->post_event(e.code, local->get_self_ref());
}

// Only the level player's events reach the HUD; for any other player the call does nothing.
void cplayer::post_event(uint32_t code, const weak_ref& subject) {
    if (is_level_player() && g_game && g_game->hud) g_game->hud->on_player_event(code, subject);
}

void cplayer::hand_out_assists(const hit_desc& h) {
    const u_vector<damage_record_list::record>& received = damage_received.records();
    float sum = 0.0f;
    // The sum includes the killer's own damage, so the shares handed out need not add up to 1.
    // With 0.6 from the killer and 0.3 and 0.1 from two helpers, the helpers get 0.3 and 0.1.
    for (uint32_t i = 0; i < received.size(); ++i)
        sum += received[i].amount;
    uobject* killer = h.initiator.is_alive() ? h.initiator.get<uobject>() : nullptr;
    // The test on sum also guards the division below when hardly any damage was recorded.
    if (sum < 1e-7f || !killer || killer == this || !is_hostile_to(killer) || !g_game) return;
    for (kill_assist_handler* handler : g_game->assist_handlers)
        for (uint32_t i = 0; i < received.size(); ++i) {
            uobject* e = received[i].entity.is_alive() ? received[i].entity.get<uobject>() : nullptr;
            if (e && e != killer && is_hostile_to(e)) handler->on_assist(e, received[i].amount / sum);
        }
}

void cplayer::wear_mask_by_hit(const hit_desc& h) {
    inventory_item* item = gasmask_item();
    gasmask* mask = item ? uobject_cast<gasmask>(static_cast<uobject*>(item)) : nullptr;
    // Worn is the mask's idle state (3); its action state is no wearing of it.
    if (!mask || !mask->is_worn()) return;
    const uint32_t dir = last_hit_mask;
    if (dir != 1 && dir != 3 && dir != 9) return;
    // In a network game each hit that got this far wears the mask; in single player it depends on
    // a roll.
    if (!g_engine.network) {
        if (!player_params) return;
        uobject* from = h.initiator.is_alive() ? h.initiator.get<uobject>() : nullptr;
        const base_npc* npc = from ? uobject_cast<base_npc>(from) : nullptr;
        // Stays 0 for hits that are neither a monster's nor a bullet from someone else, and then
        // no roll can succeed.
        float chance = 0.0f;
        if (npc && npc->is_monster_kind())
            chance = player_params->monster_probability_hit;
        else if (h.type == hit_type_bullet && from != this)
            chance = player_params->bullet_probability_hit;
        const float r = float(engine_random_step()) / 32767.0f;
        // Both factors multiply: a balance factor of 64 and a chance of 0.5 let the mask take
        // about a quarter of such hits.
        if (!(r < float(balance_factor(&balance_set::mask)) / 128.0f * chance)) return;
    }
    // The player's own hit already went where it was dealt: the mask takes it here as a settled one.
    hit_desc worn = h;
    worn.flags |= flag_replicated;
    mask->hit(worn);
    if (g_log_player.get())
        log_printf("* [player] the gas mask takes the hit, its health %.3f", double(mask->health));
}

bool cplayer::may_be_damaged(const hit_desc& h) const {
    return !(game_options & game_option_god) && base_npc::may_be_damaged(h);
}

bool cplayer::is_immortal(bool report) const {
    // State 2 is the timed restore begun by restore_health_over, so the player counts as immortal
    // until update_health finds health full and ends it.
    if (regen_state == 2) {
        if (report) log_printf("VS regen state is ON");
        return true;
    }
    if (game_options & game_option_god) {
        if (report) log_printf("global god mode is ON");
        return true;
    }
    return check_god_mode(report);
}

// The order matters: the kill is announced while this player still counts as alive, the base class
// then performs the death, and the damage records are read before they are emptied.
void cplayer::die_of(const hit_desc& h) {
    if (brain && brain->kind() == brain_kind::player_controller)
        static_cast<player_controller*>(brain)->killer = h.initiator;
    // Another player's death at the level player's hand is its kill to tell.
    uobject* local = g_level ? g_level->player_entity() : nullptr;
    uobject* killer = h.initiator.is_alive() ? h.initiator.get<uobject>() : nullptr;
    if (g_engine.network && is_alive() && local && local != this && local->is_alive() && killer == local &&
        !is_friend(killer))
        local->post_event(event_killed_player, get_self_ref());
    human::die_of(h);
    // If the base class left the player alive, none of the cleanup below may run.
    if (is_alive()) return;
    notify_die(h.initiator, h.type);
    if (g_game) g_game->on_player_death(h, get_self_ref(), damage_dealt);
    play_death_sound();
    // Drops held and tapped movement so that no direction stays requested after death.
    move_state_target &= ~uint32_t(move_directions);
    move_state_tapped = 0;
    if (is_level_player()) {
        set_move_state(move_state & ~uint32_t(move_directions));
        if (g_game && g_game->hud) {
            g_game->hud->fade_values[0] = g_game->hud->fade_values[1] = 0.0f;
            g_game->hud->on_player_update(false, this);
        }
    }
    if (regen_state == 1) boost_time = 0.0f;
    regen_state = 0;
    // Has to precede the reset of damage_received, which it reads for the shares.
    hand_out_assists(h);
    damage_received = damage_record_list{};
    damage_dealt = damage_record_list{};
    // The dead see no more through the night-vision device.
    if (inventory_item* nv = nightvision_item(); nv && nv->in_special_state()) nv->item_deactivate();
    // Every band's track is stopped, whichever one was playing, and health_track is then cleared
    // to match.
    if (is_level_player() && player_params)
        for (uint32_t i = 0; i < player_params->health_sets.size(); ++i)
            stop_camera_track(player_params->health_sets[i].track, -1.0f);
    health_track = str_shared();
    if (g_log_player.get()) {
        const uobject* killer = h.initiator.get<uobject>();
        log_printf("* [player] %s dies, killed by [%s]", text(name), killer ? text(killer->name) : "");
    }
}

// Health goes first, so the slow motion is worked out from this update's health.
void cplayer::update_body(float dt) {
    update_health(dt);
    update_slowmo();
    update_stamina(dt);
    update_light_meter();
    update_sound_schemes();
}

// Applies one branch per update. Sprinting both drains and restores: with rates of 0.1 and 0.02,
// half a second costs 0.04.
void cplayer::update_stamina(float dt) {
    if (!player_params) return;
    const player_class_params& pp = *player_params;
    float s = stamina;
    if (is_sprinting())
        s = s - dt * pp.stamina_dec_on_sprint + dt * pp.stamina_inc_on_sprint;
    else if (is_running())
        s += dt * pp.stamina_inc_on_run;
    else if (is_walking())
        s += dt * pp.stamina_inc_on_walk;
    else if (!(move_state & 0x40u))
        s += dt * pp.stamina_inc_on_stay;
    stamina = std::clamp(s, 0.0f, 1.0f);
    // The flag is the sprint's own blocker; the border is tested on the value before its limits.
    bool& tired = flags0[2];
    // Two borders keep the flag from flickering: it is set at 0 and clears only above
    // min_stamina_for_sprint. With a minimum of 0.3, stamina regained to 0.1 still blocks the
    // sprint.
    if (tired && s > pp.min_stamina_for_sprint) {
        tired = false;
        if (g_log_player.get()) log_printf("* [player] rested for sprint at stamina %.3f", double(stamina));
    } else if (!tired && s <= 0.0f) {
        tired = true;
        if (g_log_player.get()) log_printf("* [player] tired for sprint at stamina %.3f", double(stamina));
    }
}

// Matches the camera track and screen effects to the current health band, then waits out the pause
// after a hit, then adds health by regen_state: 0 plain, 1 boosted, 2 timed restore.
void cplayer::update_health(float dt) {
    if (health <= 0.0f || !player_params) return;
    const health_set* set = player_params->find_health_set(health);
    const bool local = is_level_player();
    float rate = def_restore_rate;
    camera_manager* cameras = g_game ? g_game->records.cameras : nullptr;
    if (set) {
        rate = set->restore_rate;
        // A band without a track still ends the track of the band the health came from; a track a
        // saved game brought back playing is the band's own.
        const bool playing = !set->track.empty() && cameras && cameras->find_track(set->track);
        // A band with a track counts as missing whenever that track is not playing, so an ended
        // track starts again. A band without one triggers a single switch, after which
        // health_track is empty.
        const bool missing = set->track.empty() ? !health_track.empty() : !playing;
        if (playing) health_track = set->track;
        if (local && cameras && missing) {
            if (g_log_player.get())
                log_printf("* [player] health %.3f enters the band below %.3f, track [%s]", double(health),
                           double(set->threshold), text(set->track));
            // Health can jump over bands, so the tracks of all of them are stopped, not just the
            // neighbour's.
            for (uint32_t i = 0; i < player_params->health_sets.size(); ++i)
                stop_camera_track(player_params->health_sets[i].track, -1.0f);
            start_camera_track(set->track, 0, -1.0f);
            health_track = set->track;
            // The old effects must stop first, because starting the new ones overwrites the names
            // needed to stop them.
            stop_hit_particles();
            start_hit_particles(*set);
        }
    } else {
        if (local && !health_track.empty()) {
            stop_camera_track(health_track, -1.0f);
            health_track = str_shared();
        }
        stop_hit_particles();
    }
    if (regen_pause > 0.0f) {
        regen_pause -= dt;
        // The pause holds back plain regeneration. A boost or timed restore runs through it unless
        // health_restore_pending_medkit is set; if held, boost_time does not run down either.
        if (regen_state == 0 || player_params->health_restore_pending_medkit) return;
    }
    float gain = 0.0f;
    if (regen_state == 1) {
        boost_time -= dt;
        // At balance factor 128, rate 0.1 and boost 2, a tick of 0.1 s adds 0.02. The tick on
        // which the boost runs out still gives its full gain.
        gain = float(balance_factor(&balance_set::health_restore)) / 128.0f * rate * boost_factor * dt;
        if (boost_time < 0.0f) regen_state = 0;
    } else if (regen_state == 2) {
        if (std::fabs(1.0f - health) < 1e-7f) regen_state = 0;
        // Neither the band's rate nor the difficulty enters here, so the restore keeps to the time
        // it was asked for.
        gain = boost_factor * dt;
    } else {
        gain = float(balance_factor(&balance_set::health_regeneration)) / 128.0f * rate * dt;
    }
    if (gain > 0.0f && health < 1.0f && !regen_logged && g_log_player.get()) {
        regen_logged = true;
        log_printf("* [player] health regenerates from %.3f at %.4f a second, state %u", double(health),
                   double(dt > 0.0f ? gain / dt : 0.0f), unsigned(regen_state));
    }
    set_health(std::clamp(health + gain, 0.0f, 1.0f));
}

namespace {

// A point of the screen (-1 .. 1 across and up) on the near plane, carried back into the world
// through the inverse of the view's view and projection (row vectors, depth 0 at the near plane).
vec3f near_plane_point(const matrix& inverse, float x, float y) {
    float o[4];
    for (int c = 0; c < 4; ++c)
        o[c] = x * inverse[0][c] + y * inverse[1][c] + inverse[3][c];
    // A w close to zero is replaced by 1 to avoid dividing by it.
    const float w = std::fabs(o[3]) > 1e-12f ? o[3] : 1.0f;
    return {o[0] / w, o[1] / w, o[2] / w};
}

} // namespace

void cplayer::start_hit_particles(const health_set& set) {
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    matrix inverse;
    // With a matrix that cannot be inverted the effects are placed at the plain screen
    // coordinates, for example (0, 1, 0) for the top edge.
    if (!matrix_inverse(inverse, g_engine.view.view_projection)) inverse = matrix::identity();
    static constexpr float edges[4][2] = {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f}};
    const str_shared* names[4] = {&set.particles_top, &set.particles_right, &set.particles_bottom,
                                  &set.particles_left};
    for (int i = 0; i < 4; ++i) {
        // The name is kept even without a HUD, since stop_hit_particles works from these slots.
        hit_effects[i] = *names[i];
        if (hud && !hit_effects[i].empty())
            hud->start_overlay_particle_at(hit_effects[i],
                                           near_plane_point(inverse, edges[i][0], edges[i][1]));
    }
}

void cplayer::stop_hit_particles() {
    // The first slot tells whether any band's effects were started.
    if (hit_effects[0].empty()) return;
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    for (str_shared& e : hit_effects) {
        if (hud && !e.empty()) hud->particles_stop(e, false);
        e = str_shared();
    }
}

// Up to 100 ms fills health at once. Otherwise the missing health is spread evenly: from 0.4 over
// 3000 ms it is 0.2 a second. With less than 0.001 missing, a longer restore changes nothing.
void cplayer::restore_health_over(uint32_t ms) {
    if (health <= 0.0f) return;
    if (ms <= 100) {
        set_health(1.0f);
        regen_state = 0;
    } else if (1.0f - health >= 0.001f) {
        regen_state = 2;
        // The field is shared: here it holds health per second, in state 1 a multiplier of the
        // band's rate. It must be set together with regen_state.
        boost_factor = (1.0f - health) / (float(ms) * 0.001f);
    }
}

// Replaces whatever boost or timed restore was running, and lifts health to health_critical at
// once if it is below that. The dead get nothing.
void cplayer::start_regen_boost(float time, float factor) {
    if (health <= 0.0f) return;
    boost_time = time;
    boost_factor = factor;
    regen_state = 1;
    const float critical = player_params ? player_params->health_critical : 0.0f;
    if (health < critical) set_health(critical);
    notify_medkit();
}

void cplayer::update_slowmo() {
    if (!player_params || !is_level_player()) return;
    const float c = g_engine.timer.factor_a;
    float s;
    if (health > 0.0f) {
        const float border = player_params->slowmo_health;
        // The share stays within 0.1 and 1, and a border of 0 means no slow motion. At half the
        // border with slowmo_speed 2, the time factor is 0.25, unless slowmo_min is higher.
        const float share = border > 0.0f ? std::max(0.1f, std::min(1.0f, health / border)) : 1.0f;
        s = std::max(std::min(std::pow(share, player_params->slowmo_speed), 1.0f), player_params->slowmo_min);
    } else {
        const uint32_t frames = std::max(1u, player_params->slowmo_after_death_restore);
        // After death time speeds up by a fixed step per update, not per second: with 50 frames
        // each call adds 0.02 until the factor is back at 1.
        s = std::clamp(c + 1.0f / float(frames), 0.1f, 1.0f);
    }
    set_slowmo(c, s);
}

// Expects player_params to be set, which update_slowmo checks beforehand. Does nothing when the
// factor is already right; the sounds play only on crossing to or from normal speed.
void cplayer::set_slowmo(float c, float s) {
    if (std::fabs(c - s) < 1e-5f) return;
    const bool leaving = c < 1.0f && std::fabs(s - 1.0f) < 1e-5f;
    const bool entering = std::fabs(c - 1.0f) < 1e-5f && s < 1.0f;
    if (leaving)
        play_scheme("eSndSlowmoOut");
    else if (entering)
        play_scheme("eSndSlowmoIn");
    g_engine.timer.set_factor_a(s);
    if (g_log_player.get() && (leaving || entering))
        log_printf("* [player] slow motion %s at health %.3f", entering ? "starts" : "ends", double(health));
    camera_manager* cameras = g_game ? g_game->records.cameras : nullptr;
    if (!cameras) return;
    if (s >= 1.0f) {
        stop_camera_track(player_params->slowmo_camera_track, -1.0f);
        return;
    }
    // The playing track keeps its own name: a saved game finds it in the track library by it.
    const str_shared& track = player_params->slowmo_camera_track;
    camera_track_player* t = track.empty() ? nullptr : cameras->find_track(track);
    if (!t) t = start_camera_track(track, 0, -1.0f);
    if (!t) return;
    // The camera effect deepens as time slows: a factor of 0.3 gives a weight of 0.7. Current and
    // target weight are set alike, so they agree after each change.
    t->output_weight = t->weight_target = 1.0f - s;
}
