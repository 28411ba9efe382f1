#include "game/player/player_hud_objects.h"

#include <cstring>

#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"

player_hud_object::player_hud_object(cplayer* p) : owner(p), fsm(p) {}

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
