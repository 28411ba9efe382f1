#include "game/level/input/game_input_receiver.h"

#include "core/archive/static_data.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "game/session/cgame.h"
#include "physics/world/physics_world.h"
#include "game/session/ihud_manager.h"

#include <cmath>

namespace {

ihud_manager* hud() {
    return g_game ? g_game->hud : nullptr;
}

uint32_t now_ms() {
    return g_engine.timer.real_ms;
}

bool pad_in_use() {
    return g_input && g_input->pad_in_use();
}

// The navigation delay of the typed data file; a missing or unreadable record keeps the default.
uint32_t read_nav_delay() {
    ref_ptr<archive_stream> a = typed_data_open("joystick_delay");
    if (!a) {
        log_printf("~ joystick_delay: no record, the stick steps every %u ms", default_nav_delay);
        return default_nav_delay;
    }
    // A keyed record says what it holds: a value stored under another name or type is not this one.
    uint32_t v = 0;
    const bool ok = a->read_u32(0, "joystick_delay", v) && !a->failed();
    if (!ok || a->key_mismatches() != 0) {
        log_printf(
            "! joystick_delay: the record holds no u32 \"joystick_delay\", the stick steps every %u ms",
            default_nav_delay);
        return default_nav_delay;
    }
    return v;
}

} // namespace

uint32_t navigation_action(uint32_t key) {
    switch (key) {
    case key_pad_dpad_up:
        return action_nav_up;
    case key_pad_dpad_down:
        return action_nav_down;
    case key_pad_dpad_left:
        return action_nav_left;
    case key_pad_dpad_right:
        return action_nav_right;
    default:
        return 0;
    }
}

game_input_receiver::game_input_receiver(igame_level* level) : level_(level) {
    last_nav_time = now_ms();
    nav_delay = read_nav_delay();
}

game_input_receiver::~game_input_receiver() {
    if (g_input) g_input->remove_receiver(this);
}

igame_level* game_input_receiver::live_level() const {
    if (!level_ || level_->is_input_blocked()) return nullptr;
    return level_;
}

uobject* game_input_receiver::hovered() const {
    return hover_target.get<uobject>();
}

void game_input_receiver::attach() {
    if (attached) return;
    last_stick[0] = last_stick[1] = 0;
    if (g_input) g_input->push_receiver(this, 0);
    attached = 1;
}

void game_input_receiver::detach() {
    if (g_input) g_input->remove_receiver(this);
    attached = 0;
}

void game_input_receiver::on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    igame_level* level = live_level();
    if (!level) return;
    // While a map load waits in its loop, Escape and pad B only ask it to give up.
    if (g_engine.state.load() == engine_state_map_load && (key == key_escape || key == key_pad_b)) {
        g_engine.load_cancel_request.store(1);
        return;
    }
    switch (key) {
    case key_return:
        action = action_menu_enter;
        break;
    case key_pad_start:
        action = action_changemenumap;
        break;
    case key_pad_a:
        action = action_wpn_fire;
        break;
    case key_pad_b:
        action = action_wpn_aim;
        break;
    default:
        break;
    }
    if (action == action_retranslate) {
        console::instance()->queue("retranslate");
        return;
    }
    if ((action == action_wpn_fire || key == key_pad_a) && pad_in_use()) {
        // With the pad in hand only its A fires; a mouse button or key bound to firing does not.
        if (key == key_pad_a) level->on_action(action_wpn_fire, 1, key, level->player);
        return;
    }
    if (level->on_action(action, 1, key, level->player)) return;
    // The console opens over the level; its own keys close it again.
    if (action == action_console) {
        console::instance()->show();
        return;
    }
    if (const uint32_t nav = navigation_action(key)) level->on_action(nav, 1, key, level->player);
    if (action == action_changemenumap) {
        level->go_to_main_menu();
    } else if (action == action_quit) {
        // Off the stack, but still counted as attached (detach would clear it).
        if (g_input) g_input->remove_receiver(this);
        if (ihud_manager* h = hud()) h->set_ui_mode(0);
    }
}

void game_input_receiver::on_key_up(uint32_t action, uint32_t key, uint32_t, uint32_t) {
    igame_level* level = live_level();
    if (!level) return;
    if (level->on_action(action, 2, key, level->player)) return;
    if (const uint32_t nav = navigation_action(key)) level->on_action(nav, 2, key, level->player);
}

void game_input_receiver::on_mouse_move(float dx, float dy, int32_t wheel, uint32_t) {
    if (pad_in_use()) return;
    if (ihud_manager* h = hud()) h->move_cursor(dx, dy, wheel);
    cursor_moved = 1;
}

void game_input_receiver::on_pad_axes(float left_x, float left_y, float right_x, float right_y, float,
                                      float) {
    igame_level* level = live_level();
    if (!level) return;
    // The physical left stick: the input object has already swapped the sticks when asked to.
    const bool swapped = g_input && g_input->sticks_swapped();
    float h = swapped ? right_x : left_x;
    float v = swapped ? right_y : left_y;
    const uint32_t now = now_ms();
    if (std::fabs(h) < 0.001f && std::fabs(v) < 0.001f) {
        last_stick[0] = h;
        last_stick[1] = v;
        last_nav_time = now - nav_delay - 1; // released: the next push acts at once
        return;
    }
    if (std::fabs(h) > 0.001f) v = 0; // horizontal wins
    auto crossed = [](float before, float after) {
        const float a = std::fabs(before), b = std::fabs(after);
        return !((a < 0.2f && b < 0.2f) || (a > 0.2f && b > 0.2f));
    };
    const bool changed = crossed(last_stick[0], h) || crossed(last_stick[1], v);
    last_stick[0] = h;
    last_stick[1] = v;
    if (now - last_nav_time <= nav_delay || !changed) return;
    level->on_navigate(h, v, level->player);
    last_nav_time = now;
}

void game_input_receiver::on_activate() {
    if (ihud_manager* h = hud()) cursor = h->cursor_position();
}

void game_input_receiver::update() {
    if (cursor_moved) {
        pick();
        cursor_moved = 0;
    }
    if (use_due_time && int32_t(now_ms() - uint32_t(use_due_time)) >= 0) {
        if (uobject* target = hover_target.get<uobject>()) {
            use_due_time = 0;
            target->perform_delayed_use();
        }
    }
}

void game_input_receiver::pick() {
    ihud_manager* h = hud();
    if (!h || !level_) return;
    uobject* found = nullptr;
    vec3f origin, direction;
    if (h->cursor_ray(&origin, &direction) && g_physics_world) {
        ray_hit hit;
        const void* ignore = level_->player.get<uobject>();
        if (g_physics_world->ray_query(origin, direction, pick_length, pick_filter, pick_kind, ignore,
                                       &hit) &&
            hit.shape_owner)
            found = static_cast<uobject*>(hit.shape_owner)->usable_object();
    }
    uobject* old = hover_target.get<uobject>();
    const bool changed = found != old;
    if (changed) {
        // A use still pending goes with the old target; otherwise its hover ends.
        if (use_due_time)
            use_due_time = 0;
        else if (old)
            old->hover_end();
        const weak_ref was = hover_target;
        hover_target.set_object(found);
        if (!found) hover_target.reset();
        // The scripts' interest triggers: the pointer leaves the old object and rests on the new.
        if (was.is_alive()) level_->script_events.report_interest(was, false);
        if (hover_target.is_alive()) level_->script_events.report_interest(hover_target, true);
    }
    level_->on_hover(level_->player, hover_target.get<uobject>(), changed);
}

void game_input_receiver::track_cursor(const vec2f& position) {
    uobject* player = level_ ? level_->player.get<uobject>() : nullptr;
    if (player) {
        if (uobject* viewer = player->attached_viewer()) {
            viewer->rotate_view((position.x - cursor.x) / 1024.0f, (position.y - cursor.y) / 768.0f);
            player->take_view_orientation(viewer);
        }
    }
    cursor = position;
}
