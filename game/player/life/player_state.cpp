// The player's saved state beyond its configuration: movement, input smoothing, lean and evade,
// automatic movement, regeneration, timers, the target lock, ammunition rules, scripted civil
// actions and leaderboard scores. One function writes and reads every key in the same order, so
// saves, quick-saves and the state a joining client receives cannot drift apart.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"

extern console_var<int32_t> g_log_player;

namespace {

constexpr float unity_epsilon = 1e-5f;

// Saves made on add-on levels keep the session's mode and the HUD visuals as they were.
bool level_keeps_survival_mode() {
    const igame_level* level = g_level;
    return !level || level->name.empty() || !std::strstr(level->name.c_str(), "dlc_");
}

// An entity link as its u16 id (0xFFFF none); read back through the entity manager.
bool io_link(archive_stream& ar, const char* name, weak_ref& link) {
    uint16_t id = 0xFFFF;
    if (ar.is_writer()) {
        const uobject* e = link.get<uobject>();
        id = e ? e->id : uint16_t(0xFFFF);
    }
    const bool ok = io(ar, name, id);
    if (!ar.is_writer())
        link = id != 0xFFFF && g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
    return ok;
}

// Eight flags stored as one "bool8" byte from pointers to where they live.
bool io_flag_byte(archive_stream& ar, const char* name, bool* const (&fields)[8]) {
    uint8_t byte = 0;
    if (ar.is_writer())
        for (uint32_t i = 0; i < 8; ++i)
            if (fields[i] && *fields[i]) byte |= uint8_t(1u << i);
    const bool ok = io(ar, name, io_bits8(byte));
    if (!ar.is_writer())
        for (uint32_t i = 0; i < 8; ++i)
            if (fields[i]) *fields[i] = (byte >> i) & 1u;
    return ok;
}

bool io_speed_factors(archive_stream& ar, speed_factors& f) {
    io(ar, "walk", f.walk);
    io(ar, "run", f.run);
    io(ar, "sprint", f.sprint);
    io(ar, "crouch", f.crouch);
    io(ar, "jump", f.jump);
    io(ar, "accel", f.accel);
    return io(ar, "brake", f.brake);
}

bool all_unity(const speed_factors& f) {
    for (float v : {f.walk, f.run, f.sprint, f.crouch, f.jump, f.accel, f.brake})
        if (std::fabs(v - 1.0f) > unity_epsilon) return false;
    return true;
}

// A class name of the old archives as its id: the CRC-32 of the name, -1 for an empty entry.
uint32_t class_id_of_name(const str_shared& n) {
    return n.empty() ? 0xFFFFFFFFu : crc32_text(n.c_str());
}

bool read_class_names(archive_stream& ar, const char* name, u_vector32<uint32_t>& out) {
    u_vector<str_shared> names;
    const bool ok = io(ar, name, io_str_array16(names));
    out.clear();
    for (uint32_t i = 0; i < names.size(); ++i)
        out.push_back(class_id_of_name(names[i]));
    names.free();
    return ok;
}

bool io_key_array(archive_stream& ar, const char* name, u_vector32<uint32_t>& v) {
    if (ar.is_writer()) {
        ar.write_sdata_key_array(0, name, v.data(), v.size());
        return !ar.failed();
    }
    return ar.read_sdata_key_array(0, name, v);
}

} // namespace

bool cplayer::io_player_state(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    const uint32_t now = g_engine.timer.game_ms;
    if (level_keeps_survival_mode()) {
        bool survival = g_net_session.survival_mode();
        io(ar, "_survival_mode", survival);
        if (!writing && survival != g_net_session.survival_mode()) g_net_session.set_survival_mode(survival);
        if (!hud_objects.io_state(ar)) return false;
    }
    bool* const f0[8] = {&analog_move,      &stick_walk,  &flags0[2], &flags0[3],
                         &fixed_heading_on, &invert_look, &flags0[6], &flags0[7]};
    bool* const f1[8] = {&flags1[0], &flags1[1], &flags1[2], &flags1[3],
                         &flags1[4], &flags1[5], &flags1[6], &flags1[7]};
    // Bit 7 of the third byte is always written clear.
    bool flags2_unused = false;
    bool* const f2[8] = {&flags2[0],
                         &flags2[1],
                         &flags2[2],
                         &script_delay_active,
                         &torch_switch_blocked,
                         &all_use_disabled,
                         &sprint_track_disabled,
                         &flags2_unused};
    io_flag_byte(ar, "flags0", f0);
    io_flag_byte(ar, "flags1", f1);
    io_flag_byte(ar, "flags2", f2);
    if (!writing) tired_for_sprint = flags0[2];

    // The target lock: an empty target is the single id and loads as a cleared record.
    io_link(ar, "target", lock.target);
    if (!lock.target.is_alive()) {
        if (!writing) lock = target_lock{};
    } else {
        uint8_t lf = uint8_t(lock.flags & 0xFu);
        io(ar, "flags", io_bits8(lf));
        if (!writing) lock.flags = uint8_t(lf & 0xFu);
        if (lock.flags & 0x2u) callback_ref::io(ar, 0, lock.on_finished);
        io(ar, "attp_id", lock.attp_id);
        io(ar, "blend_start", io_time_age(lock.blend_start, now));
        io(ar, "blend_finish", io_time_age(lock.blend_finish, now));
        if (lock.flags & 0x1u) {
            io(ar, "inertion", lock.inertion);
            io(ar, "noinput_angle", lock.noinput_angle);
            io(ar, "noinput_delay", lock.noinput_delay);
        }
    }

    io(ar, "_mouse_inertion_factor", move_input[2]);
    io(ar, "_delta_time_smooth", move_input[3]);
    io(ar, "_joy_x", move_input[4]);
    io(ar, "_joy_y", move_input[5]);
    io(ar, "_player_rnd_ctrls_deact", random_controls_end);
    io(ar, "_player_last_dir", last_dir);
    io(ar, "_nearest_item", nearest_item_id);
    io(ar, "_min_filter_time", min_filter_time);
    float blend = mouse_inertia[2];
    if (writing && std::fabs(mouse_inertia[1] - mouse_inertia_default()) <= unity_epsilon) blend = 0.0f;
    io(ar, "_mouse_inert_blend", blend);
    if (!writing) mouse_inertia[2] = blend;
    io(ar, "_mouse_inert", mouse_inertia[0]);
    io(ar, "_mouse_inert_tgt", mouse_inertia[1]);
    if (flags0[7])
        for (uint32_t i = 0; i < 6; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "rnd_ctrl_%u", i);
            io(ar, key, scrambled_codes[i]);
        }
    io(ar, "_automove_pos", automove_pos);
    io(ar, "_automove_dt", automove_dt);
    uint32_t points = automove_points.size();
    io(ar, "automove", points);
    if (!writing) {
        // Each way point is 16 bytes at the least: a count past what is left is damaged.
        points = std::min(points, ar.bytes_left(0) / 16u);
        automove_points.clear();
    }
    for (uint32_t i = 0; i < points && !ar.failed(); ++i) {
        way_point w = writing ? automove_points[i] : way_point{0.0f, {0, 0, 0}};
        io(ar, "dt", w.duration);
        io(ar, "pos", w.position);
        if (!writing) automove_points.push_back(w);
    }
    float speed_blend_saved = speed_blend;
    if (writing && all_unity(speed_target)) speed_blend_saved = 0.0f;
    io(ar, "_vs_speed_blend", speed_blend_saved);
    if (!writing) speed_blend = speed_blend_saved;
    io_speed_factors(ar, speed_current);
    io_speed_factors(ar, speed_target);

    // Ammunition rules: class ids since version 27, class names before.
    if (writing || version > 26) {
        io_key_array(ar, "_ammo_spawns", ammo_spawns);
        io_key_array(ar, "_ammo_autoremove", ammo_autoremove);
    } else {
        read_class_names(ar, "_ammo_spawns", ammo_spawns);
        read_class_names(ar, "_ammo_autoremove", ammo_autoremove);
    }
    uint32_t pairs = ammo_subst.size();
    io(ar, "_ammo_subst", pairs);
    if (!writing) {
        pairs = std::min(pairs, ar.bytes_left(0) / 8u);
        ammo_subst.clear();
    }
    for (uint32_t i = 0; i < pairs && !ar.failed(); ++i) {
        ammo_pair p = writing ? ammo_subst[i] : ammo_pair{};
        if (writing || version > 26) {
            io(ar, "key", p.key);
            io(ar, "val", p.val);
        } else {
            str_shared k, v;
            io(ar, "key", k);
            io(ar, "val", v);
            p = ammo_pair{class_id_of_name(k), class_id_of_name(v)};
        }
        if (!writing) ammo_subst.push_back(p);
    }

    io(ar, "_landing_time", landing_timer);
    io(ar, "_jump_cooldown_time", jump_cooldown);
    io(ar, "_fall_time", fall_timer);
    io(ar, "_last_collision", last_collision);
    io(ar, "_particles_name0", hit_effects[0]);
    io(ar, "_particles_name1", hit_effects[1]);
    io(ar, "_particles_name2", hit_effects[2]);
    io(ar, "_track_name", health_track);
    if (!writing) hit_effects[3] = str_shared();
    io(ar, "_hit_dir", hit_dir);
    io_link(ar, "_ladder", ladder);
    io_link(ar, "e_ladder_zone", ladder_zone);
    io(ar, "_regen_boost_time", boost_time);
    io(ar, "_regen_boost_factor", boost_factor);
    io(ar, "_regen_pending", regen_pause);
    io(ar, "_regen_state", regen_state);
    io(ar, "_state_target", move_state_target);
    if (!writing) move_state_target &= 0x10u;
    io(ar, "_state_real", move_state);
    static const char* const sound_keys[7] = {
        "_sound_type_walk", "_sound_type_run",     "_sound_type_crouch",      "_sound_type_sprint",
        "_sound_type_jump", "_sound_type_landnig", "_sound_type_loud_landing"};
    for (uint32_t i = 0; i < 7; ++i)
        io(ar, sound_keys[i], sound_types[i]);
    io(ar, "_damaged_for_sprint_timer", io_time_left(sprint_damage_until, now));
    io(ar, "_move_x", move_input[6]);
    io(ar, "_move_y", move_input[7]);
    io(ar, "_movement_brake_decr", movement_brake_decr);
    io(ar, "_movement_brake", movement_brake);
    if (io(ar, "_suit_type", suit_type) && !writing) set_suit(suit_type);
    io(ar, "_timer_last_shot", io_time_left(last_shot_time, now));
    io(ar, "_timer_net_physics", io_time_left(net_physics_time, now));
    io(ar, "_heap_timer", io_time_left(heap_timer, now));
    io(ar, "_move_speed", move_input[0]);
    io(ar, "_move_yaw", move_input[1]);
    io(ar, "_allowed_lean_state", lean_allowed);
    io(ar, "_lean_state", lean_state);
    io(ar, "_target_lean_state", lean_target);
    io(ar, "_evade_state", evade_state);
    io(ar, "_evade_cur_command", evade_dir);
    io(ar, "_current_jump_power", jump_power);
    io(ar, "_vs_luminocity", script_luminosity);
    io(ar, "_vs_delay_time", script_delay_stored);
    io(ar, "_vs_delay_time_boost", script_delay_boost);

    {
        // The frame code reads the last entry under the lock.
        const std::lock_guard<spin_lock> guard(custom_civil_lock);
        uint32_t count = custom_civil.size();
        if (!writing) custom_civil.clear();
        io_array(ar, 0, "custom_civil", "rec_%04d", count, [&](archive_stream& a, uint32_t i) {
            civil_action c = writing ? custom_civil[i] : civil_action{};
            io(a, "has_data", c.has_data);
            if (c.has_data) callback_ref::io_block_ref(a, 0, c.action);
            bool* const cf[8] = {&c.flags[0], &c.flags[1], &c.flags[2], nullptr,
                                 nullptr,     nullptr,     nullptr,     nullptr};
            io_flag_byte(a, "flagsc", cf);
            if (!writing) custom_civil.push_back(c);
            return !a.failed();
        });
    }

    uint32_t lb_score = g_game ? g_game->lb_score : 0, lb_local_score = g_game ? g_game->lb_local_score : 0;
    io(ar, "_lb_score", lb_score);
    io(ar, "_lb_local_score", lb_local_score);
    if (!writing && g_game) g_game->set_lb_scores(lb_score, lb_local_score);
    if (!writing) {
        // Spawn protection: the first hits after a load only grow back to their full power.
        const uint32_t t =
            player_params ? std::max(1u, player_params->after_load_damage_restore_timeout) : 1u;
        spawn_protection_end = now > 0xFFFFFFFFu - t ? 0xFFFFFFFFu : now + t;
        has_last_hit = false;
        took_off_latch = false;
    }
    io(ar, "_way_point_id", way_point_id);
    // The link follows the id at its next use: the loaded entities may be new ones.
    if (!writing) way_point_link.reset();
    io(ar, "_vs_max_filter_time", vs_max_filter_time);
    io(ar, "_vs_slot_max_num", vs_slot_max_num);
    io(ar, "_fast_drop_place", fast_drop_place);
    return io(ar, "_vs_new_fast_drop_slot", vs_new_fast_drop_slot) && !ar.failed();
}

namespace {

// What a load sets by its own rules rather than from the bytes (cleared or masked values, timers
// kept when saved as none or expired, the protection after a load): a player put back after a
// damaged load takes these as they stood, since reading its kept keys again would apply the rules.
struct player_load_rules {
    target_lock lock;
    str_shared fourth_effect;
    uint32_t move_state_target, spawn_protection_end;
    uint32_t timers[4];
    float speed_blend, inertia_blend;
    bool tired, has_last_hit, took_off_latch;
};

} // namespace

bool cplayer::load_state(archive_stream& ar, uint16_t version) {
    if (!human::load_state(ar, version)) return false;
    // The configured state is kept aside first: a damaged save must not leave the player half
    // read.
    ref_ptr<memory_archive> kept = memory_archive::create(nullptr, true, 0x10);
    const bool have_kept = kept && io_player_state(*kept, 0xFFFF) && kept->read_back();
    const player_load_rules rules{lock,
                                  hit_effects[3],
                                  move_state_target,
                                  spawn_protection_end,
                                  {sprint_damage_until, last_shot_time, net_physics_time, heap_timer},
                                  speed_blend,
                                  mouse_inertia[2],
                                  tired_for_sprint,
                                  has_last_hit,
                                  took_off_latch};
    if (!io_player_state(ar, version)) {
        log_printf("! player: %s: the saved state is damaged", name.is_null() ? "" : name.c_str());
        if (have_kept) {
            kept->mute_failures();
            io_player_state(*kept, 0xFFFF);
            lock = rules.lock;
            hit_effects[3] = rules.fourth_effect;
            move_state_target = rules.move_state_target;
            spawn_protection_end = rules.spawn_protection_end;
            sprint_damage_until = rules.timers[0];
            last_shot_time = rules.timers[1];
            net_physics_time = rules.timers[2];
            heap_timer = rules.timers[3];
            speed_blend = rules.speed_blend;
            mouse_inertia[2] = rules.inertia_blend;
            tired_for_sprint = rules.tired;
            has_last_hit = rules.has_last_hit;
            took_off_latch = rules.took_off_latch;
        }
        return false;
    }
    if (g_log_player.get()) {
        log_printf("* [player] %s loaded %s, health %.3f", name.is_null() ? "" : name.c_str(),
                   is_alive() ? "alive" : "dead", double(health));
        // What a save taken on the move brings back: the gait's flags and the sprint's reserve.
        log_printf("* [player] %s loaded moving 0x%04x, stamina %.3f, tired %d",
                   name.is_null() ? "" : name.c_str(), unsigned(move_state), double(stamina),
                   int(tired_for_sprint));
    }
    return true;
}

void cplayer::save_state(archive_stream& ar) {
    human::save_state(ar);
    io_player_state(ar, 0xFFFF);
}

bool cplayer_actor::io_actor_state(archive_stream& ar) {
    io(ar, "state", packed_word);
    io(ar, "anim_global_playing", anim_global_playing);
    callback_ref::io(ar, 0, global_callback);
    return io(ar, "camera_pos", camera_pos) && !ar.failed();
}

bool cplayer_actor::load_state(archive_stream& ar, uint16_t version) {
    return cplayer::load_state(ar, version) && io_actor_state(ar);
}

void cplayer_actor::save_state(archive_stream& ar) {
    cplayer::save_state(ar);
    io_actor_state(ar);
}
