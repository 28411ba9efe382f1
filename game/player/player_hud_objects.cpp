#include "game/player/player_hud_objects.h"

#include <cstring>

#include <string>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "game/entity/placement/attach_point.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "urender/front/crender.h"

player_hud_object::player_hud_object(cplayer* p) : owner(p), fsm(p) {}

extern console_var<int32_t> hud_anim_debug;

chud_item* player_hud_object::acquire_hud_item(void*) {
    if (!params || !owner) return nullptr;
    hud_block& b = const_cast<player_hud_params*>(params)->hud;
    return b.binding.acquire(owner,
                             [&]() { return b.binding.get_hud_item([&]() { return make_visual(b); }); });
}

void player_hud_object::release_hud_item(void*, chud_item*) {
    if (params) const_cast<player_hud_params*>(params)->hud.binding.release();
}

bool player_hud_object::in_first_person() const {
    if (!owner || !owner->is_alive() || !g_level || g_level->player_entity() != owner) return false;
    const uobject* viewed = g_level->view_entity();
    return !viewed || viewed == owner;
}

void player_hud_object::update(uint32_t) {
    const bool wanted = in_first_person();
    if (wanted && !visual_wanted) {
        show(true);
    } else if (!wanted && visual_wanted) {
        show(false);
        shown = 0;
    }
    item_anim::update(g_engine.timer.game_ms);
}

chud_item* player_arms::make_visual(hud_block& b) {
    if (!b.visual.hud_visual) return nullptr;
    player_arms_hud* v = game_new<player_arms_hud>(16, static_cast<const void*>(params));
    if (!v) return nullptr;
    v->description = &b.description;
    v->own_animation = b.description.own_animation ? 1 : 0;
    v->follows_others = b.description.follows_others ? 1 : 0;
    v->visual_params = &b.visual;
    v->model = b.visual.hud_visual;
    // The arms' camera tracks are the player's.
    v->owner_link = owner->get_self_ref();
    v->reset_animation();
    return v;
}

void player_arms::on_visual_created() {
    const hud_visual_params& p = params->hud.visual;
    log_printf("* [player] first-person arms shown: %s, %s",
               p.hud_visual_name.c_str() ? p.hud_visual_name.c_str() : "",
               visual && visual->follows_others ? "following the hands' items" : "on their own");
}

player_hud_objects::player_hud_objects(cplayer* p) : owner(p), arms(p), timer(p), timer_ulmar(p) {}

void player_hud_objects::bind_params(const player_hud_params* from, uint32_t n) {
    records = from;
    for (player_hud_object* o : objects) {
        o->params = nullptr;
        for (uint32_t i = 0; from && i < n; ++i)
            if (std::strcmp(from[i].section, o->params_section()) == 0) o->params = &from[i];
    }
}

void player_hud_objects::apply_class_params() {
    for (player_hud_object* o : objects)
        o->apply_class_params();
}

void player_hud_objects::destroy() {
    for (player_hud_object* o : objects)
        o->destroy();
}

void player_hud_objects::load_config() {
    for (player_hud_object* o : objects)
        o->load_config();
}

void player_hud_objects::update(uint32_t frame_ms) {
    for (player_hud_object* o : objects)
        o->update(frame_ms);
}

// ---- the digital timer in first person -----------------------------------------------------------

player_timer_hud::player_timer_hud(const player_hud_params* record) : chud_item(record) {
    display.outer = this;
    light.outer = this;
    display.set_params(record ? &record->display : nullptr);
    light.set_params(record ? &record->light : nullptr);
}

player_timer_hud::~player_timer_hud() = default;
player_timer_hud::light_part::~light_part() = default;

bool player_timer_hud::create_visual() {
    if (!chud_item::create_visual()) return false;
    display.face_create();
    light.switch_on();
    return true;
}

void player_timer_hud::destroy_visual() {
    display.tick_sound_cancel();
    chud_item::destroy_visual();
    light.switch_off();
}

void player_timer_hud::update_matrices() {
    light.place(world_transform);
}

void player_timer_hud::update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound,
                              uint8_t m) {
    display.update(target, alt_flag, frame_ms, with_sound, m, g_engine.timer.game_ms);
}

void player_timer_hud::set_visibility_level(uint32_t level) {
    const uint8_t was = light.active;
    light.set_active(level == 2 || level == 3);
    display.set_light_bone(level);
    if (light.active != was && hud_anim_debug.get())
        log_printf("* [timer] first-person: glow %s at light level %u", light.active ? "up" : "down", level);
}

chud_item* player_timer_digital::make_visual(hud_block& b) {
    if (!b.visual.hud_visual) return nullptr;
    player_timer_hud* v = game_new<player_timer_hud>(16, params);
    if (!v) return nullptr;
    v->description = &b.description;
    v->own_animation = b.description.own_animation ? 1 : 0;
    v->follows_others = b.description.follows_others ? 1 : 0;
    v->visual_params = &b.visual;
    v->model = b.visual.hud_visual;
    v->owner_link = owner->get_self_ref();
    v->reset_animation();
    return v;
}

str_shared player_timer_digital::attach_locator() const {
    if (!enabled) return str_shared();
    // The suit the player wears may move the timer to a locator of its own.
    if (owner && g_level) {
        const level_tables& t = g_level->tables;
        if (owner->suit_type < t.suit_type_table.size() &&
            !t.suit_record(owner->suit_type).timer_locator.empty())
            return t.suit_record(owner->suit_type).timer_locator;
    }
    return params ? params->attach_hud_loc : str_shared();
}

bool player_timer_digital::set_visibility_level(uint32_t level) {
    player_timer_hud* v = hud();
    if (!v) return false;
    v->set_visibility_level(level);
    return true;
}

bool player_timer_digital::set_timer(uint32_t seconds) {
    player_timer_hud* v = hud();
    if (!v) return false;
    v->set_timer(seconds);
    return true;
}

namespace {

struct wrist_reading_log {
    uint8_t mode;
    bool counting;
};

const char* face_mode_name(uint8_t mode) {
    return mode == 0 ? "clock" : mode == 1 ? "filter" : mode == 2 ? "countdown" : "?";
}

// What a watcher of the wrist sees change: the mode, a count starting and a count settling.
void log_reading(const wrist_reading_log& was, player_timer_hud& v, uint32_t target) {
    if (!hud_anim_debug.get()) return;
    const timer_display& d = v.display;
    if (d.mode != was.mode)
        log_printf("* [timer] first-person: mode %u (%s)", unsigned(d.mode), face_mode_name(d.mode));
    if (d.mode == 0) return;
    const bool counting = d.face.shown_value != d.face.start_value;
    if (counting && !was.counting)
        log_printf("* [timer] first-person: counting up from %u to %u s", d.face.start_value, target);
    if (was.counting && !counting) {
        std::string digits[4];
        v.display.read_digits(digits);
        log_printf("* [timer] first-person: reads %s%s:%s%s", digits[0].c_str(), digits[1].c_str(),
                   digits[2].c_str(), digits[3].c_str());
    }
}

} // namespace

void player_timer_digital::on_visual_created() {
    const str_shared at = attach_locator();
    log_printf("* [timer] first-person timer shown on the arms' \"%s\"", at.c_str() ? at.c_str() : "");
}

void player_timer_digital::update(uint32_t frame_ms) {
    if (!enabled) return;
    // The digital timer is the one worn outside survival games.
    const bool wanted = in_first_person() && owner->current_timer() &&
                        uobject_cast<player_timer>(owner->current_timer()) != nullptr;
    if (wanted && !visual_wanted) {
        show(true);
    } else if (!wanted && visual_wanted) {
        show(false);
        shown = 0;
    }
    if (playing && anim_end_time && g_engine.timer.game_ms >= anim_end_time) finish();
    player_timer_hud* v = hud();
    if (!v || !v->has_visual()) return;
    // Hung on the arms' locator: it moves with whatever the arms play.
    chud_item* arms = owner->hud_objects.arms.visual.get();
    const skeleton_instance* k = arms && arms->has_visual() ? arms->instance : nullptr;
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const str_shared at = attach_locator();
    const uint16_t id = s && !at.empty() ? s->find_locator(at) : uint16_t(0xFFFF);
    matrix local = matrix::identity();
    const bool placed = id != 0xFFFF && attach_point_xform(k, id, local);
    for (int r = 0; r < 3; ++r)
        local.m[r][3] = 0.0f;
    local.m[3][3] = 1.0f;
    v->shown = placed && shown && arms->shown;
    v->update_hud(local, placed ? arms->world_transform : matrix::identity());
    v->prepare_draw();
    const wrist_reading_log before{v->display.mode,
                                   v->display.face.shown_value != v->display.face.start_value};
    const cplayer::wrist_reading& r = owner->wrist_now;
    v->update(r.seconds, r.flag, frame_ms, true, r.mode);
    log_reading(before, *v, r.seconds);
}
