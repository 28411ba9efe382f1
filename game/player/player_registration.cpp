// The player family: the player under its two ids and the worn timers.
#include "core/crc/crc32.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/entity_class_registration.h"
#include "game/player/player_classes.h"

namespace {

// The player binds its views and its HUD objects' records itself.
struct init_player_binder {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) { o->set_class_params(b, p); }
};

// A worn timer's face reads its block from the section after the entity's values.
struct init_timer_face {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        o->params = p;
        o->set_params(b ? &b->own : nullptr);
    }
};

} // namespace

void register_player_classes() {
    register_class<player_timer, net_kind::position, 0x2000,
                   with_section<uobject_block, timer_display_params>, init_timer_face>(
        class_id::player_timer);
    register_class<player_timer_animated, net_kind::position, 0x2000,
                   with_section<centity_params, timer_dial_params>, init_timer_face>(
        class_id::player_timer_ulmar);
    register_class<cplayer_actor, net_kind::player, 0, player_class_params, init_player_binder>(
        class_id::s_actor);
    register_class<cplayer_actor, net_kind::player, 0, player_class_params, init_player_binder>(
        class_id::player);
}
