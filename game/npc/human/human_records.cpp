// The human layer's records: the human block of the class record (reader and writer twin), the
// placement's configuration after the NPC's and the inventory's, and the dynamic state.
#include <cstdio>

#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/object/param_reader.h"

namespace {

// The string object can hand back a null pointer, and null for a %s is undefined behaviour in
// printf-style calls. The log lines below therefore pass names through here and print an empty
// name instead.
const char* record_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// 180 / pi. An angle of 0.5 radians becomes about 28.65 degrees.
constexpr float degrees_per_radian = 57.29577951f;

// Lists of records a count larger than this, or than the bytes left, cannot be: the record is
// refused before anything is made for it.
constexpr uint32_t max_list_count = 65535;
// Both limits must hold. A count of 70000 is refused however long the stream is, and a count of 13
// is refused when only 12 bytes are left. A count of 0 passes even at the very end of the stream,
// so an empty list still loads.
bool list_count_fits(const archive_stream& ar, uint32_t count) {
    return count <= max_list_count && count <= ar.bytes_left(0);
}

// Row i belongs to h.cooldowns[i], with the NPC's own cooldown in the first column and the group's
// in the second. Moving a row ties its keys to another cooldown and changes the stored order as
// well, so the rows and the array must change together.
const char* const cooldown_keys[7][2] = {
    {"ca_def_cooldown", "ca_def_group_cooldown"},
    {"ca_scared_to_cover_cooldown", "ca_scared_to_cover_group_cooldown"},
    {"ca_ambush_cover_cooldown", "ca_ambush_cover_group_cooldown"},
    {"ca_dodging_cooldown", "ca_dodging_group_cooldown"},
    {"ca_somersault_cooldown", "ca_somersault_group_cooldown"},
    {"ca_ambush_cooldown", "ca_ambush_group_cooldown"},
    {"ca_weapon_change_cooldown", "ca_weapon_change_group_cooldown"},
};

// The block's keys in their stored order, one path for the reader and the writer; the follower
// angle travels in degrees.
template <class A> void io_human_keys(A& ar, human_class_params& h, float& follower_degrees) {
    // Makes the keys health_breath_0 to health_breath_3. The longest needs 16 bytes with its
    // terminator, so the 32-byte buffer never cuts one short.
    for (int i = 0; i < 4; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "health_breath_%d", i);
        io(ar, key, h.health_breath[i]);
    }
    io(ar, "using_action", h.using_action);
    io(ar, "shoot_motion_rifle", io_tagged(archive_string_kind::animation_str, h.shoot_motion_rifle));
    io(ar, "shoot_motion_pistol", io_tagged(archive_string_kind::animation_str, h.shoot_motion_pistol));
    io(ar, "shoot_motion_shotgun", h.shoot_motion_shotgun);
    io(ar, "shoot_motion_grenade", h.shoot_motion_grenade);
    io(ar, "shoot_motion_knife", h.shoot_motion_knife);
    io(ar, "reload_motion", h.reload_motion);
    io(ar, "cc_crouch_motion", h.cc_crouch_motion);
    io(ar, "safe_mode", h.safe_mode);
    io(ar, "path_point_radius", h.path_point_radius);
    io(ar, "lean_out_speed", h.lean_out_speed);
    io(ar, "lean_walk_slow", h.lean_walk_slow);
    io(ar, "lean_full_angle", io_angle(h.lean_full_angle));
    io(ar, "scary_danger_interrupt", h.scary_danger_interrupt);
    io(ar, "scary_max_timeout", h.scary_max_timeout);
    io(ar, "scary_danger_timeout", h.scary_danger_timeout);
    io(ar, "wounded_critical_activation_timeout", h.wounded_critical_activation_timeout);
    io(ar, "wounded_lie_time", h.wounded_lie_time);
    io(ar, "wounded_lie_idle_time", h.wounded_lie_idle_time);
    io(ar, "wounded_lie_min_enemy_dist", h.wounded_lie_min_enemy_dist);
    io(ar, "wounded_lie_near_enemy_time", h.wounded_lie_near_enemy_time);
    io(ar, "wounded_lie_min_queue_size", h.wounded_lie_min_queue_size);
    io(ar, "wounded_lie_max_queue_size", h.wounded_lie_max_queue_size);
    io(ar, "wounded_lie_min_queue_interval", h.wounded_lie_min_queue_interval);
    io(ar, "wounded_lie_max_queue_interval", h.wounded_lie_max_queue_interval);
    io(ar, "cc_grenade_min_range", h.cc_grenade_min_range);
    // This goes through the caller's variable and not h.search_follower_delta_angle, because the
    // field holds radians. Both callers convert before the call, and the reader converts back
    // after it.
    io(ar, "search_follower_delta_angle", follower_degrees);
    io(ar, "search_follower_timeout", h.search_follower_timeout);
    io(ar, "enemy_spotted_delta", io_tagged(archive_string_kind::animation_str, h.enemy_spotted_delta));
    io(ar, "scary_far_distance", h.scary_far_distance);
    io(ar, "cheers_distance", h.cheers_distance);
    for (int i = 0; i < 7; ++i) {
        io(ar, cooldown_keys[i][0], h.cooldowns[i].own);
        io(ar, cooldown_keys[i][1], h.cooldowns[i].group);
    }
    io(ar, "weapon_change_danger_timeout", h.weapon_change_danger_timeout);
}

} // namespace

// ---- the class record --------------------------------------------------------------------------

void load_human_block(human_class_params& h, param_reader& r) {
    // The variable starts from the current angle, so if the read leaves it untouched, the division
    // below gives the same angle back, apart from rounding. A stored 90 ends up as about 1.5708 in
    // the field.
    float degrees = h.search_follower_delta_angle * degrees_per_radian;
    io_human_keys(r, h, degrees);
    h.search_follower_delta_angle = degrees / degrees_per_radian;
    // Bounds come last, once every field has its read value and the follower angle is back in
    // radians. Called any earlier, they would be applied to values that are about to be replaced.
    h.apply_bounds();
}

void save_human_block(const human_class_params& h, archive_stream& w) {
    // The shared key routine takes a changeable reference because it also serves the reader.
    // Writing from a copy keeps h const for the caller.
    human_class_params copy;
    copy = h;
    float degrees = h.search_follower_delta_angle * degrees_per_radian;
    io_human_keys(w, copy, degrees);
}

void human_params::load_block(human_params& b, param_reader& r, uint16_t version) {
    // The NPC's part of the record comes before the human's, and save_block writes them in that
    // same order. The version goes to the base only, as the human block has a single layout here.
    npc_static_params::load_block(b, r, version);
    load_human_block(b.human, r);
}

void human_params::save_block(human_params& b, archive_stream& w) {
    npc_static_params::save_block(b, w);
    save_human_block(b.human, w);
}

// ---- configuration -----------------------------------------------------------------------------

bool human::load_config(archive_stream& ar, uint16_t version) {
    // None of these fields is in the configuration; they belong to the dynamic state that
    // load_human_state reads. They get starting values here so that a human configured without a
    // saved state, or configured a second time, doesn't keep what an earlier life left in them.
    dialog_name.release();
    prev_mental = last_mental = 255;
    primary_dialog = 0;
    inventory_dead = true;
    use_vs_dispersion = false;
    finish_reload_callback.clear();
    // Base, inventory, human: the order save_config writes. The first part that fails ends the
    // load, so the parts after it are never read from a stream that has already gone wrong, and
    // the weapon setup below doesn't run.
    if (!base_npc::load_config(ar, version)) return false;
    if (!inventory_owner::load_config(ar)) return false;
    if (!load_human_config(ar)) return false;
    // After the whole configuration: the parameter the scripted actions turn, the shot clock,
    // and which weapon starts in the hands.
    action_angle_param = anim_param_index(str_shared("vs_action_angle"));
    last_shot_ms = 0;
    allow_weapon_change(true);
    // Depends on two earlier steps: human_flags, which load_human_config has read, picks the close
    // or the ranged kind, and the call just above has had its chance to lift the ban on changing
    // weapons. If the ban still stands, the mode is left alone.
    if (!weapon_change_disabled) set_weapon_mode((human_flags & flag_close_first) ? close_kind : ranged_kind);
    return true;
}

void human::save_config(archive_stream& ar) {
    base_npc::save_config(ar);
    inventory_owner::save_config(ar);
    save_human_config(ar);
}

bool human::load_human_config(archive_stream& ar) {
    // Both ids start as "no link", so a read that sets nothing leaves the weapon links empty
    // instead of using a random number.
    uint16_t close_id = link_no_id, ranged_id = link_no_id;
    io(ar, "close_ranged_weapon", io_entity_link(close_id));
    io(ar, "ranged_weapon", io_entity_link(ranged_id));
    // The links are bound once the level's entities are in place.
    close_ranged_weapon.load_id(close_id);
    ranged_weapon.load_id(ranged_id);
    io(ar, "close_ranged_weapon_distance", close_ranged_weapon_distance);
    io(ar, "ranged_weapon_distance", ranged_weapon_distance);
    io(ar, "dispersion_decrease_time", dispersion.decrease_time);
    io(ar, "dispersion_increase_time", dispersion.increase_time);
    io(ar, "min_shoot_dispersion_coef", dispersion.min);
    io(ar, "max_shoot_dispersion_coef", dispersion.max);
    // A pair stored the wrong way round is swapped, not rejected: min 0.8 and max 0.3 become 0.3
    // and 0.8.
    if (dispersion.max < dispersion.min) {
        const float t = dispersion.min;
        dispersion.min = dispersion.max;
        dispersion.max = t;
    }
    // Has to follow the swap, so that the coefficient starts from the larger of the two values.
    shoot_dispersion_coef = dispersion.max;
    if (add_shell.enabled()) add_shell.set_enabled(false);
    io(ar, "human_flags", io_bits8(human_flags));
    // These two switches aren't stored on their own. They are worked out from human_flags, so they
    // must come after the flags are read, and code that changes the flags later has to update them
    // itself.
    freegun_mode = (human_flags & flag_freegun) != 0;
    animated_gunmode = (human_flags & flag_animated_gun) != 0;
    io(ar, "auto_reload_disabled", auto_reload_disabled);
    io(ar, "override_voice", override_voice);
    io(ar, "min_corpse_lum_update_interval", corpse_lum_min);
    io(ar, "max_corpse_lum_update_interval", corpse_lum_max);
    // Unlike the dispersion pair, this one isn't swapped: the maximum is raised to the minimum.
    // With 500 and 200 stored, both become 500.
    if (corpse_lum_max < corpse_lum_min) corpse_lum_max = corpse_lum_min;
    str_shared groups;
    io(ar, "allowed_speech_groups", groups);
    set_speech_groups(groups);
    // Checked before the clear below, so a stream that has failed by now leaves the old property
    // list as it was.
    if (ar.failed()) return false;
    property_data.clear();
    ref_ptr<archive_array> list = ar.open_array(0, "property_data", "rec_%04d");
    // With no array in the stream the count is 0, which passes the check, and the loop below then
    // has nothing to walk. The final ar.failed() decides whether that counts as success.
    const uint32_t count = list ? list->count() : 0;
    if (!list_count_fits(ar, count)) {
        log_printf("!G [%s]: %u properties cannot be read from what is left of the configuration",
                   record_text(name), unsigned(count));
        ar.fail("human: property_data");
        return false;
    }
    // The count only guards the size; the walk itself ends when next() gives null. Records read
    // before a failure stay in property_data, so a caller that gets false must not treat the list
    // as complete.
    while (archive_stream* rec = list ? list->next() : nullptr) {
        property* p = property_data.emplace_back();
        if (!p) return false;
        io(*rec, "name", p->name);
        io(*rec, "value", p->value);
        if (rec->failed()) return false;
    }
    return !ar.failed();
}

void human::save_human_config(archive_stream& ar) {
    // Written as ids, the form in which load_human_config hands them back to the links.
    uint16_t close_id = close_ranged_weapon.saved_id(), ranged_id = ranged_weapon.saved_id();
    io(ar, "close_ranged_weapon", io_entity_link(close_id));
    io(ar, "ranged_weapon", io_entity_link(ranged_id));
    io(ar, "close_ranged_weapon_distance", close_ranged_weapon_distance);
    io(ar, "ranged_weapon_distance", ranged_weapon_distance);
    io(ar, "dispersion_decrease_time", dispersion.decrease_time);
    io(ar, "dispersion_increase_time", dispersion.increase_time);
    io(ar, "min_shoot_dispersion_coef", dispersion.min);
    io(ar, "max_shoot_dispersion_coef", dispersion.max);
    // Only human_flags is written. The two gun mode switches are left out because the load derives
    // them from it.
    uint8_t flags = human_flags;
    io(ar, "human_flags", io_bits8(flags));
    io(ar, "auto_reload_disabled", auto_reload_disabled);
    io(ar, "override_voice", override_voice);
    io(ar, "min_corpse_lum_update_interval", corpse_lum_min);
    io(ar, "max_corpse_lum_update_interval", corpse_lum_max);
    io(ar, "allowed_speech_groups", speech_groups_text);
    uint32_t count = property_data.size();
    io_array(ar, 0, "property_data", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        io(rec, "name", property_data[i].name);
        io(rec, "value", property_data[i].value);
        return !rec.failed();
    });
}

// ---- dynamic state -----------------------------------------------------------------------------

bool human::load_state(archive_stream& ar, uint16_t version) {
    // Same order as save_state, stopping at the first failure. The human part takes no version.
    if (!base_npc::load_state(ar, version)) return false;
    if (!inventory_owner::load_state(ar, version)) return false;
    return load_human_state(ar);
}

void human::save_state(archive_stream& ar) {
    base_npc::save_state(ar);
    inventory_owner::save_state(ar);
    save_human_state(ar);
}

// The fields before the activities queue, the same in both directions.
void human::io_human_head(archive_stream& ar) {
    const uint32_t now = g_engine.timer.game_ms;
    io(ar, "_use_vs_disp", use_vs_dispersion);
    // The four values are in the stream only when the flag is set. When reading, the flag has just
    // come from the stream, so it also tells whether those keys follow; it must therefore stay
    // ahead of them.
    if (use_vs_dispersion) {
        io(ar, "_vs_disp_params_dec_time", vs_dispersion.decrease_time);
        io(ar, "_vs_disp_params_inc_time", vs_dispersion.increase_time);
        io(ar, "_vs_disp_params_min_coef", vs_dispersion.min);
        io(ar, "_vs_disp_params_max_coef", vs_dispersion.max);
    }
    io(ar, "_vs_need_crosshair_need", crosshair_need);
    io(ar, "_vs_need_crosshair_dispersion", crosshair_dispersion);
    io(ar, "_dialog_name", dialog_name);
    // No count is stored with the slots. Reader and writer both walk the whole fixed array, so
    // changing its size changes the layout of the saved state.
    for (danger_activity& d : danger_activities) {
        io(ar, "_danger_activity_activity", d.name);
        io(ar, "_danger_activity_time", io_time_age(d.due, now));
    }
    io(ar, "_prev_mental", prev_mental);
    io(ar, "_last_mental", last_mental);
}

bool human::load_human_state(archive_stream& ar) {
    io_human_head(ar);
    // A failed head leaves the present queue in place, since the clear comes after this check.
    if (ar.failed()) return false;
    activities_queue.clear();
    ref_ptr<archive_array> list = ar.open_array(0, "_activities_queue", "rec_%04d");
    const uint32_t count = list ? list->count() : 0;
    if (!list_count_fits(ar, count)) {
        log_printf("!G [%s]: %u queued activities cannot be read from what is left of the saved state",
                   record_text(name), unsigned(count));
        ar.fail("human: _activities_queue");
        return false;
    }
    while (archive_stream* rec = list ? list->next() : nullptr) {
        uint8_t id = 0;
        io(*rec, "activity_id", id);
        // A queue that refuses another id fails the whole load, instead of quietly dropping
        // activities.
        if (rec->failed() || !activities_queue.push_back(id)) return false;
    }
    // Only zero or not zero is saved. Any other nonzero value of primary_dialog comes back as 1.
    bool primary = primary_dialog != 0;
    io(ar, "_is_primary_dialog", primary);
    primary_dialog = primary ? 1 : 0;
    io(ar, "_inventory_dead", inventory_dead);
    if (ar.failed()) return false;
    // The three scripts must load in the order save_human_state writes them. The first failure
    // skips the rest, along with the callback and weapon flag behind them.
    if (!fire_script.load(ar) || !action_script.load(ar) || !grenade_script.load(ar)) return false;
    callback_ref::io(ar, 0, finish_reload_callback);
    io(ar, "weapon_change_disabled", weapon_change_disabled);
    return !ar.failed();
}

void human::save_human_state(archive_stream& ar) {
    // From here on each step mirrors load_human_state. A field added to one of the two has to be
    // added at the same place in the other.
    io_human_head(ar);
    uint32_t count = activities_queue.size();
    io_array(ar, 0, "_activities_queue", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        io(rec, "activity_id", activities_queue[i]);
        return !rec.failed();
    });
    bool primary = primary_dialog != 0;
    io(ar, "_is_primary_dialog", primary);
    io(ar, "_inventory_dead", inventory_dead);
    fire_script.save(ar);
    action_script.save(ar);
    grenade_script.save(ar);
    callback_ref::io(ar, 0, finish_reload_callback);
    io(ar, "weapon_change_disabled", weapon_change_disabled);
}
