#include "ai/brain/ai_brain_unit.h"

#include <cmath>

#include "ai/brain/ai_groups.h"
#include "ai/brain/brain_group.h"
#include "ai/navigation/ai_npc.h"

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/strings/name_tables.h"

const char* brain_kind_name(brain_kind k) {
    static const char* const names[] = {
        "base",
        "human",
        "player_controller",
        "monster",
        "big_mother",
        "grizly",
        "librarian",
        "hold_aloof",
        "lurker",
        "watchman",
        "dark",
        "harpy",
        "arahind",
        "aqua_male",
        "aqua_male_big",
        "aqua_male_small",
        "aqua_female",
        "nosalis_female",
        "ameba",
        "anomaly",
        "simple",
        "rat",
        "kid",
        "darkchild",
    };
    const unsigned i = unsigned(k);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

namespace {

// The animation state every fresh brain's actions name.
constexpr int32_t anim_state_idle = 1;

} // namespace

bool ai_brain_unit::in_squad() const {
    return membership() && membership()->group();
}

extern console_var<float> free_speed_coef_w0, free_speed_coef_l, alert_speed_coef_w0, alert_speed_coef_l,
    danger_speed_coef_w0, danger_speed_coef_l;

float ai_brain_unit::speed_for(uint8_t type, bool sprinting) const {
    if (!owner() || type == 0) return 0.0f;
    return owner()->ai_move_speed(type >= 2 && type <= 5 ? type : uint8_t(1), anim_state, sprinting);
}

float ai_brain_unit::clamp_speed(float speed) const {
    uint8_t t = min_movement_type == 255 ? 5 : (min_movement_type > 5 ? min_movement_type : 5);
    if (max_movement_type != 255 && max_movement_type < t) t = max_movement_type;
    const float limit = t <= 5 ? speed_for(t, false) : -1.0f;
    speed = speed < limit ? speed : limit;
    return speed > 0.0f ? speed : 0.0f;
}

float ai_brain_unit::turn_speed(float s) const {
    const float w0 =
        anim_state >= 2 ? danger_speed_coef_w0 : (anim_state == 1 ? alert_speed_coef_w0 : free_speed_coef_w0);
    const float l =
        anim_state >= 2 ? danger_speed_coef_l : (anim_state == 1 ? alert_speed_coef_l : free_speed_coef_l);
    if (s != 0.0f && w0 >= 1e-7f) {
        const float v = l * s + 1.0f / w0;
        if (std::fabs(v) >= 1e-7f) return 1.0f / v;
    }
    return w0;
}

float ai_brain_unit::current_turn_speed() const {
    if (movement.goal.type == 0) return turn_speed(0.0f);
    const vec4f& v = movement.cur_vel;
    return turn_speed(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}

float ai_brain_unit::movement_speed() const {
    return clamp_speed(speed_for(effective_movement_type(), false));
}

uint8_t ai_brain_unit::effective_movement_type() const {
    uint8_t t = movement_type;
    if (min_movement_type != 255 && t < min_movement_type) t = min_movement_type;
    if (max_movement_type != 255 && t > max_movement_type) t = max_movement_type;
    return t;
}

bool ai_brain_unit::load_config(archive_stream& ar) {
    configured = true;
    conditions_applied = false;
    route_outdated = false;
    died_unhurt = false;
    cover_held = false;
    melee_active = false;
    face_enemy_move = face_enemy_stand = false;
    cur_action = target_action = (*anim_state_names())[anim_state_idle];
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    if (mental_state != mental_free) set_mental_state(mental_free);
    mental_state = prev_mental_state = mental_free;
    mental_state_time = now;
    attack_role = role_default;
    // The first heavy update comes within a second of a running clock.
    start_fresh(now);
    min_movement_type = max_movement_type = 255;
    io(ar, "anim_state", anim_state);
    io(ar, "movement_type", movement_type);
    io(ar, "min_movement_type", min_movement_type);
    io(ar, "max_movement_type", max_movement_type);
    io(ar, "body_state", body_state);
    io(ar, "step_acceleration", step_acceleration);
    io(ar, "group", group_name);
    uint8_t flags = 0;
    io(ar, "flags0", io_bits8(flags));
    if (ar.failed()) return false;
    in_group = (flags & 1u) != 0;
    can_turn_body = (flags & 4u) != 0;
    enemies_ignored = (flags & 8u) != 0;
    if (flags & 2u) {
        if (!memory.load_config(ar)) return false;
    } else if (memory.all_components_set()) {
        // Configured without a memory: the brain remembers nothing.
        memory.detach();
    }
    io(ar, "max_heading", io_angle(max_heading));
    io(ar, "max_pitch", io_angle(max_pitch));
    return !ar.failed();
}

void ai_brain_unit::save_config(archive_stream& ar) {
    io(ar, "anim_state", anim_state);
    io(ar, "movement_type", movement_type);
    io(ar, "min_movement_type", min_movement_type);
    io(ar, "max_movement_type", max_movement_type);
    io(ar, "body_state", body_state);
    io(ar, "step_acceleration", step_acceleration);
    io(ar, "group", group_name);
    const bool complete = memory.all_components_set();
    uint8_t flags = uint8_t((in_group ? 1u : 0u) | (complete ? 2u : 0u) | (can_turn_body ? 4u : 0u) |
                            (enemies_ignored ? 8u : 0u));
    io(ar, "flags0", io_bits8(flags));
    if (complete) memory.save_config(ar);
    io(ar, "max_heading", io_angle(max_heading));
    io(ar, "max_pitch", io_angle(max_pitch));
}

bool ai_brain_unit::load_state(archive_stream& ar) {
    uint8_t f0 = 0, f1 = 0, mental = 0;
    io(ar, "flags0", io_bits8(f0));
    io(ar, "flags1", io_bits8(f1));
    io(ar, "_cur_action", cur_action);
    io(ar, "_target_action", target_action);
    io(ar, "_mental_state", mental);
    io(ar, "_anim_state_change_speed", anim_state_change_speed);
    io(ar, "_anim_state", anim_state);
    io(ar, "_movement_type", movement_type);
    io(ar, "_body_state_change_speed", body_state_change_speed);
    io(ar, "_body_state", body_state);
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    uint32_t on_ground = check_on_ground_timer;
    io(ar, "_check_on_ground_timer", io_time_left(on_ground, now));
    str_shared saved_group;
    io(ar, "_group_name", saved_group);
    if (ar.failed()) return false;
    // A due time saved as none keeps the configured one.
    if (on_ground != 0 && on_ground != 0xFFFFFFFFu) check_on_ground_timer = on_ground;
    ai_groups& registry = this->registry() ? *this->registry() : ai_groups::instance();
    if (f0 & 2u) {
        const brain_group* b = membership();
        if (b && b->group() && !(b->group_name() == saved_group)) leave_group();
        group_name = saved_group;
        if (b && !b->group()) join_group(registry);
    } else {
        leave_group();
    }
    if (f0 & 4u) {
        if (!memory.load_state(ar)) return false;
    } else if (memory.all_components_set()) {
        memory.detach();
    }
    uint32_t times[4] = {last_vis_time, last_heavy_update_time, heavy_update_time, last_update};
    io(ar, "_last_vis_time", io_time_age(times[0], now));
    io(ar, "_last_heavy_update_time", io_time_age(times[1], now));
    io(ar, "_heavy_update_time", io_time_age(times[2], now));
    io(ar, "_last_update", io_time_age(times[3], now));
    if (ar.failed()) return false;
    // The movement's state: a state that does not read back whole fails the brain's.
    if (archive_io_section m = io_section(ar, 0, "movement"); !m || !movement.load_state(*m)) return false;
    last_vis_time = times[0];
    last_update = times[3];
    configured = (f0 & 1u) != 0;
    reserved_flag = (f0 & 8u) != 0;
    conditions_applied = (f0 & 16u) != 0;
    route_outdated = (f0 & 64u) != 0;
    died_unhurt = (f1 & 1u) != 0;
    can_turn_body = (f1 & 4u) != 0;
    enemies_ignored = (f1 & 8u) != 0;
    cover_held = (f1 & 16u) != 0;
    melee_active = (f1 & 32u) != 0;
    face_enemy_move = (f1 & 64u) != 0;
    face_enemy_stand = (f1 & 128u) != 0;
    // A loaded brain always starts calm, whatever it was saved in, and thinks in its first frame.
    if (mental_state != mental_free) set_mental_state(mental_free);
    mental_state = prev_mental_state = mental_free;
    mental_state_time = 0;
    start_loaded();
    return true;
}

void ai_brain_unit::save_state(archive_stream& ar) {
    // The target position and the last position always follow in the whole state.
    uint8_t f0 = uint8_t((configured ? 1u : 0u) | (in_squad() ? 2u : 0u) |
                         (memory.all_components_set() ? 4u : 0u) | (reserved_flag ? 8u : 0u) |
                         (conditions_applied ? 16u : 0u) | (route_outdated ? 64u : 0u) | 128u);
    uint8_t f1 = uint8_t((died_unhurt ? 1u : 0u) | 2u | (can_turn_body ? 4u : 0u) |
                         (enemies_ignored ? 8u : 0u) | (cover_held ? 16u : 0u) | (melee_active ? 32u : 0u) |
                         (face_enemy_move ? 64u : 0u) | (face_enemy_stand ? 128u : 0u));
    io(ar, "flags0", io_bits8(f0));
    io(ar, "flags1", io_bits8(f1));
    io(ar, "_cur_action", cur_action);
    io(ar, "_target_action", target_action);
    io(ar, "_mental_state", mental_state);
    io(ar, "_anim_state_change_speed", anim_state_change_speed);
    io(ar, "_anim_state", anim_state);
    io(ar, "_movement_type", movement_type);
    io(ar, "_body_state_change_speed", body_state_change_speed);
    io(ar, "_body_state", body_state);
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    io(ar, "_check_on_ground_timer", io_time_left(check_on_ground_timer, now));
    str_shared saved_group = in_squad() ? group_name : str_shared();
    io(ar, "_group_name", saved_group);
    if (memory.all_components_set()) memory.save_state(ar);
    io(ar, "_last_vis_time", io_time_age(last_vis_time, now));
    io(ar, "_last_heavy_update_time", io_time_age(last_heavy_update_time, now));
    io(ar, "_heavy_update_time", io_time_age(heavy_update_time, now));
    io(ar, "_last_update", io_time_age(last_update, now));
    if (archive_io_section m = io_section(ar, 0, "movement")) movement.save_state(*m);
}
