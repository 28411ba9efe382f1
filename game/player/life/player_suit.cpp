// The suit the player wears: the level's suit table names its body, arms and hands models, its
// luminosity and its step sounds, each with a survival variant that survival games use.
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/strings/name_tables.h"
#include "ai/brain/base_brain_unit.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/session_commands.h"

extern console_var<int32_t> g_log_player;

namespace {

// Saved frame callbacks name the suit's update by this.
member_callback_registration suit_update_reg("cplayer:serial_update_suit",
                                             member_function<&cplayer::serial_update_suit>(),
                                             callback_kind::entity);

const suit_type* suit_entry(uint32_t type) {
    const igame_level* level = g_level;
    if (!level || type >= level->tables.suit_type_table.size()) return nullptr;
    return &level->tables.suit_record(type);
}

} // namespace

bool cplayer::survival_mode() const {
    return game_survival_mode();
}

str_shared cplayer::suit_timer_locator() const {
    const struct suit_type* e = suit_entry(suit_type);
    return e ? e->timer_locator : str_shared();
}

void cplayer::set_suit(uint32_t type) {
    suit_type = type;
    if (!g_game) return;
    // Applied once at the next update, with the last type asked for.
    const delegate d = make_member_delegate<&cplayer::serial_update_suit>(this);
    callback_list& list = g_game->update_callbacks();
    if (!list.contains(d)) list.add(d);
}

void cplayer::serial_update_suit() {
    const struct suit_type* e = suit_entry(suit_type);
    if (!e) return;
    const bool survival = survival_mode();
    // A suit that names no body or hands model leaves the ones the player has.
    const str_shared& body = survival ? e->survival_third_model : e->third_model;
    if (!body.empty()) set_visual(body.c_str());
    // The body plays the player's own state from the suit on, whatever it played before.
    const int32_t own_state = anim_state_names()->find(str_shared("player"));
    if (brain && own_state >= 0)
        brain->movement.match_request((*anim_state_names())[uint32_t(own_state)], true);
    const bool new_arms = hud_objects.arms.set_suit(e->hud_model, e->hud_ref);
    hud_objects.timer.reattach();
    hud_objects.timer_ulmar.reattach();
    // The items' first-person models hang on the arms: new arms let them go, to be made again on
    // the new ones. The same arms keep them (a load puts the saved suit on again over the visuals'
    // loaded state).
    uint32_t released = 0;
    if (new_arms)
        for (uint32_t i = 0; i < children.size(); ++i) {
            inventory_item* it = uobject_cast<inventory_item>(children[i].get<uobject>());
            item_anim* a = it ? it->item_anim_part() : nullptr;
            if (!a || !a->visual) continue;
            a->release_visual();
            ++released;
        }
    uobject_link& hands = attached[player_hands];
    if (uobject* h = hands.resolve() ? hands.link.get<uobject>() : nullptr; h && !e->hands_model.empty())
        h->set_visual(e->hands_model.c_str());
    suit_luminocity = e->luminocity;
    // The table keeps each kind's plain value and its survival one side by side.
    for (uint32_t i = 0; i < 7; ++i)
        sound_types[i] = e->sound_kinds[2 * i + (survival ? 1 : 0)];
    if (g_log_player.get()) {
        const str_shared playing = ai_current_request();
        log_printf(
            "* [player] %s wears suit %u (%s): luminosity %.2f, steps %u %u %u %u %u %u %u; arms %s, %u "
            "first-person items made again; body state %s",
            name.c_str() ? name.c_str() : "", suit_type, survival ? "survival" : "plain",
            double(suit_luminocity), sound_types[0], sound_types[1], sound_types[2], sound_types[3],
            sound_types[4], sound_types[5], sound_types[6],
            hud_objects.arms.arms_model_name().c_str() ? hud_objects.arms.arms_model_name().c_str() : "",
            released, playing.c_str() ? playing.c_str() : "");
    }
}
