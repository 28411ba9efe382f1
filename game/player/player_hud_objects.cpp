#include "game/player/player_hud_objects.h"

#include <cstring>

#include "game/player/player_classes.h"

player_hud_object::player_hud_object(cplayer* p) : owner(p), fsm(p) {}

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
