// The player's level configuration: the keys the level editor sets, read and written by one
// function in their stored order.
#include <limits>

#include "core/archive/archive_io.h"
#include "core/containers/sort.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/entity_placement.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/session_commands.h"
#include "game/session/cgame.h"
#include "game/session/net/net_session.h"
#include "game/session/camera/camera_manager.h"

// One field sequence serves both directions: save_config and load_config each run
// io_player_config, and the archive's direction decides whether containers are emptied and
// refilled or just written out. load_config resets transient state before the read and derives
// lean, timing and sound state after it, claiming level slots only once the read has succeeded.
// cplayer_actor clears its own fields and delegates to that. read_player_placement walks the
// leading values of the same stream without a player object, so it has to stay in step with the
// layout that cplayer and its bases write.
const player_attachment_key player_attachment_keys[player_attachment_count] = {
    {"players_hands", "Player's Hands", 128}, {"players_knife", "Player's Knife", 128},
    {"players_torch", "Player's Torch", 128}, {"players_heap", "Player's Heap", 0},
    {"players_timer", "Player's Timer", 128}, {"players_timer_ulmar", "Player's Timer Ulmar", 128},
};

namespace {

// Position ties three things together: key i names lean[i], and the loop in io_player_config
// visits them in this order. Moving an entry changes both the stored order and which value the
// indices below pick.
constexpr const char* lean_keys[10] = {
    "lean_height_to_wall",     "lean_width_from_corner",     "lean_player_speed_border",
    "lean_corner_fix_step",    "lean_wall_out_unlock_angle", "lean_wall_in_unlock_angle",
    "lean_add_height_to_wall", "lean_add_width_from_corner", "lean_max_head_angle",
    "lean_lock_angle",
};
enum { lean_height_to_wall = 0, lean_width_from_corner = 1, lean_corner_fix_step = 3 };

// A stored count is only a claim: reserving for it is capped by the bytes that could hold the
// elements, so a corrupt count cannot ask the heap for gigabytes.
template <class T> void reserve_for(u_vector<T>& v, uint32_t count, const archive_stream& ar) {
    // The cap treats an element as at least one stored byte: a count of 1000000 with 500 bytes
    // left reserves 500. It limits the reservation only, not the number of elements pushed
    // afterwards.
    const uint32_t left = ar.bytes_left(0);
    v.reserve(count < left ? count : left);
}

// The player's first value, before the human's configuration.
bool io_player_head(archive_stream& ar, bool& reviving) {
    io(ar, "reviving", reviving);
    return !ar.failed();
}

} // namespace

// The values ahead of the placement go into locals and are dropped; they are read just to get past
// them. Use p only when the result is true.
bool read_player_placement(archive_stream& ar, entity_placement& p) {
    bool reviving = false, fully_dead = false;
    uint8_t dying_from = 0;
    float health = 0.0f, stamina = 0.0f;
    uint32_t dying_mask = 0;
    if (!io_player_head(ar, reviving)) return false;
    // The actor layer's death state comes before the entity's values.
    io(ar, "fully_dead", fully_dead);
    io(ar, "dying_from", dying_from);
    // The && chain is also the reading order: the entity head has to be consumed before the
    // placement, and the first failure stops the rest.
    return !ar.failed() && io_centity_head(ar, health, stamina, dying_mask) && io_entity_placement(ar, p);
}

void cplayer::claim_level_slots() {
    igame_level* level = g_level;
    if (!level) return;
    // A network game's host plays the placed player; a client's own comes from the host's spawn.
    if (!g_engine.network || g_net_session.is_hosting()) {
        // The slot goes to the first player that finds it empty. A second one loaded on the host
        // skips this whole block, so it touches neither the saved difficulty nor the awaited
        // weapon.
        if (!level->player_entity()) {
            level->set_player(this);
            // A level's first player keeps the difficulty it starts at, so that its saves hold one.
            if (g_game && !g_game->net_props.has(saved_difficulty_prop))
                save_game_difficulty(get_game_difficulty());
            // A level's new player draws its wished weapon once the level runs.
            if (inventory* inv = get_inventory()) inv->await_saved_weapon();
        }
        // Tested apart from the player slot, so a view entity set earlier stays even when this
        // player has just become the level's player.
        if (!level->view_entity()) level->set_view_entity(this);
    }
    // Outside the host check, so a network client's player can fill this link too.
    if (!level->first_player.get<uobject>()) level->first_player.set_object(static_cast<uobject*>(this));
    // Set again by each player that gets here, so the latest load decides: at frame 100 it becomes
    // 105.
    level->player_reattach_frame = g_engine.frame + 5;
}

bool cplayer::io_player_config(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    if (!io_player_head(ar, reviving)) return false;
    // The comma expression makes the saving branch yield true; a write error in the base is caught
    // by ar.failed() on the next line.
    const bool base_ok = writing ? (human::save_config(ar), true) : human::load_config(ar, version);
    if (!base_ok || ar.failed()) return false;
    if (!hud_objects.io_config(ar)) return false;
    io(ar, "tired_for_sprint", tired_for_sprint);

    for (uint32_t i = 0; i < player_attachment_count; ++i) {
        // Links are read as ids only; they are bound once the whole level is in place.
        uint16_t id = writing ? attached[i].saved_id() : link_no_id;
        io(ar, player_attachment_keys[i].key, io_entity_link(id));
        if (!writing) attached[i].load_id(id);
    }

    io(ar, "suit_luminocity", suit_luminocity);
    io(ar, "mp_class_type", mp_class_type);
    io(ar, "def_restore_rate", def_restore_rate);
    if (!writing) private_data.clear();
    io(ar, "private_data", io_str_array16(private_data));
    // The stored order is not relied on: a read list is sorted again by sort_key.
    if (!writing)
        shell_sort(private_data.data(), private_data.size(),
                   [](const str_shared& a, const str_shared& b) { return a.sort_key() < b.sort_key(); });
    if (ar.failed()) return false;

    if (!writing) achievements.clear();
    // Taken after the clear, so a read starts from 0 and a write from the real size. The callback
    // captures count by reference and so sees the stored count when it reserves at the first
    // record.
    uint32_t count = achievements.size();
    if (!io_array(ar, 0, "achievement_data", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            if (!writing) {
                if (i == 0) reserve_for(achievements, count, ar);
                if (!achievements.push_back(player_achievement{})) return false;
            }
            player_achievement& a = achievements[i];
            io(rec, "name", a.name);
            io(rec, "value", a.value);
            io(rec, "border", a.border);
            return !rec.failed();
        }))
        return false;

    if (!writing) points.clear();
    count = points.size();
    if (!io_array(ar, 0, "points_data", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            // The element must exist before points[i] is bound to it; a failed push_back ends the
            // array and, with it, the load.
            if (!writing && !points.push_back(player_points{})) return false;
            player_points& p = points[i];
            io(rec, "points", p.points);
            io(rec, "comments", p.comments);
            return !rec.failed();
        }))
        return false;

    io(ar, "spend_filters", flags1[5]);
    io(ar, "money_loot_cent", money_loot_cent);
    io(ar, "min_loot_money", min_loot_money);
    for (uint32_t i = 0; i < 10; ++i)
        io(ar, lean_keys[i], lean[i]);
    io(ar, "lean_head_left_camera_track", io_tagged(archive_string_kind::camera_track, lean_head_tracks[0]));
    io(ar, "lean_head_right_camera_track", io_tagged(archive_string_kind::camera_track, lean_head_tracks[1]));
    // Tracks are precached as part of the load; an empty name means there is none to fetch.
    if (!writing)
        for (const str_shared& t : lean_head_tracks)
            if (!t.empty()) camera_manager::precache_track(t);
    io(ar, "ignore_factor", ignore_factor);
    io(ar, "use_sqr", use_sqr);
    io(ar, "check_static", check_static);
    if (ar.failed()) return false;

    if (!writing) seen_weapon_items.clear();
    count = seen_weapon_items.size();
    if (!io_array(ar, 0, "seen_weapon_items", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            if (!writing && !seen_weapon_items.push_back(player_seen_weapon{})) return false;
            io(rec, "weapon_id", seen_weapon_items[i].weapon_id);
            io(rec, "weapon_items_mask", seen_weapon_items[i].items_mask);
            return !rec.failed();
        }))
        return false;
    return !ar.failed();
}

bool cplayer::load_config(archive_stream& ar, uint16_t version) {
    reset_movement();
    reviving = false;
    tired_for_sprint = false;
    last_shot_time = 0;
    net_physics_time = 0;
    reset_sound_types();
    // On failure the members read so far keep their new values, while the derived lean values,
    // level slots and sounds below are left alone.
    if (!io_player_config(ar, version)) {
        log_printf("! cplayer: configuration of entity %u not read", uint32_t(id));
        return false;
    }
    // Both limits and the reach come from lean[], so they have to follow the read. A width of 0.5
    // and a height of 0.25 give a reach of 0.75.
    lean_corner_limits[0] = lean_corner_limits[1] = lean[lean_corner_fix_step];
    lean_reach = lean[lean_width_from_corner] + lean[lean_height_to_wall];
    claim_level_slots();
    last_shot_time = 0;
    // A correction of the network physics waits at least 200 ms after the load.
    const uint32_t now = g_engine.timer.game_ms;
    // Saturates instead of wrapping: 1000 gives 1200, but 4294967200 + 200 would wrap to 104, a
    // time long past, so the maximum is used.
    const uint32_t due =
        now > std::numeric_limits<uint32_t>::max() - 200 ? std::numeric_limits<uint32_t>::max() : now + 200;
    // Only ever raises the time, so a later one already set is kept.
    if (net_physics_time < due) net_physics_time = due;
    if (const player_class_params* c = player_params) {
        // The order here fixes the meaning of the sounds indices: 0 is the heartbeat, 7 the bullet
        // fly-by. Without player_params the sounds stay as they were.
        const sound_ref* from[8] = {&c->snd_heartbeat,     &c->snd_breathe_00,    &c->snd_breathe_00_33,
                                    &c->snd_breathe_33_66, &c->snd_breathe_66_99, &c->snd_border_33_00,
                                    &c->snd_border_66_33,  &c->snd_bullet_fly_by};
        for (uint32_t i = 0; i < 8; ++i)
            sounds[i].assign_from(*from[i]);
        snd_tired_for_jump.assign_from(c->snd_tired_for_jump);
    }
    lean_work_factor = 1.0f;
    return true;
}

void cplayer::save_config(archive_stream& ar) {
    io_player_config(ar, 5);
}

// The actor's fields are reset before the base load, so they hold these values even when that load
// fails.
bool cplayer_actor::load_config(archive_stream& ar, uint16_t version) {
    packed_word = 0;
    received_word = 0;
    active_slot_kind = 22;
    camera_pos = {0, 0, 0};
    motion_lock = false;
    return cplayer::load_config(ar, version);
}
