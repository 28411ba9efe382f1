// The player map's poses: the requests its inputs, its holder's hands and the scripts make run
// through the transition table one a run, each transition's motion and sound, and the loop of the
// pose it ends in.
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/devices/player_map_hud.h"
#include "game/devices/player_map_table.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

#include <cmath>

extern console_var<int32_t> hud_anim_debug;

map_anim::map_anim(player_map* m) : item_anim(m), map(m) {}

void map_anim::on_anim_end(const str_shared& name, uint32_t mark) {
    map->on_anim_end(name, mark);
}

map_fsm::map_fsm(player_map* m) : item_fsm(m), map(m) {}

bool map_fsm::on_input(uint32_t action, uint32_t flags, uint32_t) {
    return map->on_input(action, flags);
}

void map_fsm::switch_state(uint8_t s, int arg) {
    map->switch_state(s, arg);
}

namespace {
const char* map_name(const player_map& m) {
    return m.name.is_null() ? "" : m.name.c_str();
}

cplayer* holding_player(const player_map& m) {
    return uobject_cast<cplayer>(m.parent.get<uobject>());
}
} // namespace

const player_map_section* player_map::own_keys() const {
    if (!item_block) return nullptr;
    const player_map_section& k = static_cast<const player_map_params*>(item_block)->own;
    return k.present ? &k : nullptr;
}

bool player_map::load_config(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_config(ar, version)) return false;
    anim.reset();
    fsm.item_fsm::switch_state(0, 1);
    pending = no_pending;
    for (uint8_t& r : requests)
        r = 0;
    toggle_a = toggle_b = false;
    return true;
}

void player_map::process_requests() {
    const uint8_t s = fsm.state;
    if (s >= 6) return;
    bool any = false;
    for (uint8_t r : requests)
        any = any || r;
    if (!any) return;
    // The lighter and the page, as the toggles asked, are the holder's to know before the move.
    const bool a_on = requests[request_a_on], a_off = requests[request_a_off];
    const bool b_on = requests[request_b_on], b_off = requests[request_b_off];
    if (a_on && !a_off && !b_on && !b_off)
        lighter_lit = true;
    else if (a_off && !b_on && !b_off)
        lighter_lit = false;
    else if (!a_on && !a_off && b_on && !b_off)
        map_flag = 1;
    else if (!a_on && !a_off && b_off && !b_on)
        map_flag = 0;
    uint8_t column = 0;
    while (!requests[column])
        ++column;
    requests[column] = 0;
    pending = player_map_transitions[s][column];
    if (player_map_animation(pending) != no_state) fsm.switch_state(player_map_animation(pending), 1);
}

void player_map::switch_state(uint8_t s, int arg) {
    const uint8_t old = fsm.state;
    const player_map_section* k = own_keys();
    fsm.item_fsm::switch_state(s, arg);
    const auto told = [&](const str_shared& motion) {
        if (!hud_anim_debug.get() || old == s) return;
        if (motion.empty())
            log_printf("* [map] %s: state %u -> %u", map_name(*this), old, s);
        else
            log_printf("* [map] %s: state %u -> %u, motion \"%s\"", map_name(*this), old, s, motion.c_str());
    };
    if (s == 0) {
        told(str_shared());
        // Taken into the hands again while it went away: the draw asked for meanwhile runs now,
        // or the hands would hold a hidden map and put it away twice.
        const bool redraw = old != 0 && requests[request_draw] != 0;
        // Hidden: nothing runs on, nothing waits, no map mode is left on.
        pending = no_pending;
        map_mode = false;
        for (uint8_t& r : requests)
            r = 0;
        toggle_a = toggle_b = false;
        anim.drop_end();
        if (redraw) request(request_draw);
        return;
    }
    // The page turned over (B on) is the HUD's map mode: on in those poses, off as they are left.
    if (s == 3 || s == 4)
        map_mode = true;
    else if (s == 10 || s == 11 || s == 15 || s == 17)
        map_mode = false;
    if (s <= 5) {
        told(play_move_loop(s));
        return;
    }
    const str_shared motion = k && s < player_map_section::states ? k->state_anim[s] : str_shared();
    const str_shared sound = k && s < player_map_section::states ? k->state_sound[s] : str_shared();
    if (!sound.empty() && g_sound && !transition_sound.is_playing()) {
        sound_find(transition_sound, sound);
        sound_params p;
        sound_params_init(p, parent.is_alive() ? parent : get_self_ref(), true, 0, 0);
        p.volume = 1.0f;
        g_sound->play(transition_sound, p, 0, get_self_ref());
    }
    if (!anim.hud_anim_disabled() && !motion.empty()) anim.play(anim.holder_hud_mode(), motion, 1, s);
    told(motion);
    // Nothing to wait for (no motion, or none that tells its end here): the step ends now.
    if (motion.empty() || anim.hud_anim_disabled() || !anim.playing) {
        anim.drop_end();
        on_anim_end(motion, s);
    }
}

str_shared player_map::play_move_loop(uint8_t s) {
    const player_map_section* k = own_keys();
    str_shared loop;
    if (k && s == 5) {
        loop = k->flame_idle;
    } else if (k && s >= 1 && s <= 4) {
        const uint8_t pose = uint8_t(s - 1);
        const cplayer* p = holding_player(*this);
        loop = k->idle[pose];
        if (p && p->is_walking())
            loop = k->walk[pose];
        else if (p && p->is_running())
            loop = k->run[pose];
        else if (p && pose == 0 && p->is_sprinting())
            loop = k->sprint;
    }
    if (!anim.hud_anim_disabled() && !loop.empty()) anim.play(anim.holder_hud_mode(), loop, 1, s);
    // A pose's loop has no end of its own: the next request moves the map on.
    anim.drop_end();
    return loop;
}

void player_map::on_anim_end(const str_shared&, uint32_t) {
    // Drawn for the first time: the right page takes the record's picture under its texts.
    if (fsm.state == 7) update_textures();
    const uint8_t next = uint8_t(pending >> 8);
    if (next == no_state) return;
    pending = no_pending;
    fsm.switch_state(next, 1);
}

bool player_map::on_input(uint32_t action, uint32_t flags) {
    const uint8_t s = fsm.state;
    if (s < 1 || s > 5) return false;
    if (swap_inputs && (action == input_toggle_a || action == input_toggle_b))
        action = action == input_toggle_a ? input_toggle_b : input_toggle_a;
    if (!(flags & 1u)) return false;
    if (action == input_toggle_a) {
        requests[toggle_a ? request_a_off : request_a_on] = 1;
        toggle_a = !toggle_a;
    } else if (action == input_toggle_b) {
        requests[toggle_b ? request_b_off : request_b_on] = 1;
        toggle_b = !toggle_b;
    }
    process_requests();
    return false;
}

void player_map::open_map() {
    // A map made without its configuration starts hidden.
    if (fsm.state == item_fsm::state_none) fsm.item_fsm::switch_state(0, 1);
    anim.show(anim.holder_hud_mode());
    request(request_draw);
}

void player_map::close_map() {
    const uint8_t s = fsm.state;
    if (s > 5 && s != item_fsm::state_none) {
        // Put away while it moves: no holster motion starts from a transition, so it goes at once
        // (and a draw asked for during the move is taken back).
        requests[request_draw] = 0;
        anim.reset();
        fsm.switch_state(0, 1);
    } else if (s != 0 && s != item_fsm::state_none) {
        request(request_draw);
    } else {
        log_printf("!P double deactivation of player map");
    }
    lighter_lit = false;
    map_flag = 0;
    put_out_flame();
    anim.hide();
}

void player_map::on_hud_motion_event(const str_shared& event, float time) {
    const player_map_section* k = own_keys();
    chud_item* v = anim.get_visual();
    player_map_hud* hud = v ? v->as_map_hud() : nullptr;
    if (!hud || !k || event.empty()) {
        if (!hud) return;
        inventory_item::on_hud_motion_event(event, time);
        return;
    }
    if (event == k->start_wick) {
        hud->set_wick(k->has_wick ? &k->wick : nullptr);
        const bool lit = hud->light_flame();
        if (hud_anim_debug.get()) {
            vec3f at;
            wick_view view;
            if (lit && hud->wick_point(at) && frame_wick_view(view))
                log_printf("* [map] %s: flame lit, %.2f m from the eyes", map_name(*this),
                           double(length(at - view.position)));
            else
                log_printf("* [map] %s: flame lit, no flame", map_name(*this));
        }
    } else if (event == k->stop_wick) {
        put_out_flame();
    } else {
        inventory_item::on_hud_motion_event(event, time);
    }
}

void player_map::update_textures() {
    const player_map_section* k = own_keys();
    chud_item* v = anim.get_visual();
    player_map_hud* hud = v ? v->as_map_hud() : nullptr;
    if (!hud || !k || hud->page_source == k->map_texture) return;
    {
        lock_guard<spin_lock> g(hud->texts_lock);
        hud->page_source = k->map_texture;
    }
    if (hud_anim_debug.get())
        log_printf("* [map] %s: right page on \"%s\"", map_name(*this),
                   k->map_texture.empty() ? "" : k->map_texture.c_str());
}

void player_map::put_out_flame() {
    chud_item* v = anim.get_visual();
    player_map_hud* hud = v ? v->as_map_hud() : nullptr;
    if (!hud || !hud->wick.is_lit()) return;
    hud->put_out_flame();
    if (hud_anim_debug.get())
        log_printf("* [map] %s: flame out, %.0f degrees above the view", map_name(*this),
                   double(hud->wick.elevation * 57.29578f));
}

namespace {
constexpr float two_pi = 6.2831853f;
constexpr float pi = 3.14159265f;

float wrapped(float a) {
    a = std::fmod(a, two_pi);
    return a < 0.0f ? a + two_pi : a;
}

float wrapped_difference(float to, float from) {
    float d = wrapped(to) - wrapped(from);
    if (d > pi) d -= two_pi;
    if (d < -pi) d += two_pi;
    return d;
}
} // namespace

void player_map::update_pointer(player_map_hud& hud, float dt) {
    hud.has_way = false;
    cplayer* p = holding_player(*this);
    vec4f way;
    if (!p || !p->way_direction(way)) {
        pointer_settled = needle_told = false;
        return;
    }
    if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
    weak_ref who;
    who.set_object(p);
    const vec4f d = cplayer::view_direction(who);
    const float yaw = d.x == 0.0f && d.z == 0.0f ? 0.0f : std::atan2(d.x, d.z);
    // The way as the viewer faces: turned back by the view's yaw.
    const float c = std::cos(yaw), s = std::sin(yaw);
    const float x = way.x * c - way.z * s, z = way.z * c + way.x * s;
    const float target = x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
    const float diff = wrapped_difference(target, pointer_angle);
    const float step = (std::fabs(diff) * (20.0f - 0.15f) / 5.0f + 0.15f) * dt;
    pointer_angle = wrapped(std::fabs(diff) <= step ? target : pointer_angle + (diff > 0.0f ? step : -step));
    // The motion's parameter goes through the 16-bit angle the models' parameters keep.
    const uint16_t a16 = uint16_t(int32_t(pointer_angle * 10430.378f));
    const float degrees = float(a16) * 0.0000958738f * 57.29578f;
    anim.set_param(str_shared("pointer"), degrees);
    hud.way_dir = way;
    hud.has_way = true;
    // The needle's bone shows the bearing a frame after the parameter: told once it has.
    if (pointer_settled && !needle_told && hud.needle_degrees >= 0.0f) {
        needle_told = true;
        if (hud_anim_debug.get())
            log_printf("* [map] %s: needle at %.0f degrees on the page", map_name(*this),
                       double(hud.needle_degrees));
    }
    if (!pointer_settled && std::fabs(wrapped_difference(target, pointer_angle)) < 0.01f) {
        pointer_settled = true;
        if (hud_anim_debug.get()) {
            const uobject* e = p->way_point_link.get<uobject>();
            const float way_yaw = way.x == 0.0f && way.z == 0.0f ? 0.0f : std::atan2(way.x, way.z);
            log_printf("* [map] %s: compass at rest, %.0f degrees towards %s (way %.0f, view %.0f)",
                       map_name(*this), double(degrees), e && !e->name.is_null() ? e->name.c_str() : "",
                       double(wrapped(way_yaw) * 57.29578f), double(wrapped(yaw) * 57.29578f));
        }
    }
}

void player_map::announce() {
    const player_map_section* k = own_keys();
    if (!k) return;
    const str_shared* names[2] = {&k->map_change_sound, &k->mission_change_sound};
    for (uint32_t i = 0; i < 2; ++i) {
        if (names[i]->empty() || !g_sound || announce_sounds[i].is_playing()) continue;
        sound_find(announce_sounds[i], *names[i]);
        sound_params p;
        sound_params_init(p, parent.is_alive() ? parent : get_self_ref(), true, 0, 0);
        p.volume = 1.0f;
        g_sound->play(announce_sounds[i], p, 0, get_self_ref());
    }
    chud_item* hud = anim.get_visual();
    if (hud && (fsm.state == 3 || fsm.state == 4) && !k->milestone_change_trk.empty())
        hud->play_camera_track(k->milestone_change_trk, true, 1, 0.0f, -1.0f, 0.0f);
    // The HUD tells of the change only to the one who looks through the holder's eyes.
    const weak_ref holder = parent.is_alive() ? parent : get_self_ref();
    if (g_game && g_game->hud && g_level && g_level->view_entity() &&
        holder.get<uobject>() == g_level->view_entity())
        g_game->hud->on_map_changed(holder);
}
