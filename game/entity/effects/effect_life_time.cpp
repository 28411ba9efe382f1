// The life time of effect entities.
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_hit.h"

// Removes effect entities when their life time runs out, and stops what they have running when
// they are destroyed. schedule_life_time turns the duration into a due time in game milliseconds
// and queues one delayed call; on_life_time checks that time again before it acts. Loading a state
// and detaching an item from a player in a network game both lead into this path. Depending on the
// soft field and the network mode, the end is a local destruction or an announced removal.
class cplayer;
class inventory_item;
extern template uobject_type& uobject_type_of<cplayer>();
extern template uobject_type& uobject_type_of<inventory_item>();

namespace {

// Saved games name it; the spelling is part of the saved format.
member_callback_registration life_time_callback("uobject_effect:on_life_time",
                                                member_function<&uobject_effect::on_life_time>(),
                                                callback_kind::entity);

delegate life_call(uobject_effect* e) {
    // Adding and removing build the delegate here, so that the queue can match one against the
    // other.
    return make_member_delegate<&uobject_effect::on_life_time>(e, delegate::tag_entity);
}

} // namespace

void uobject_effect::schedule_life_time() {
    const uint32_t now = g_engine.timer.game_ms;
    // A life time of zero or less means no end: the due time becomes no_due and a queued call is
    // removed below.
    const uint32_t due = life_time > 0 ? now + uint32_t(life_time) : no_due;
    if (due == life_due) return;
    // A later due time leaves the queued call alone. With life_time 5000, a call made at 1000 is
    // queued for 6000; scheduling again at 3000 moves life_due to 8000, and the call arriving at
    // 6000 queues itself for 8000. An earlier due time needs the call replaced, or it would come
    // too late.
    if (due != no_due && life_due != no_due && life_due < due) {
        life_due = due;
        return;
    }
    delayed_call_queue* q = delayed_call_queue::instance();
    if (q) q->remove(life_call(this));
    life_due = due;
    if (due != no_due && q) q->add(life_call(this), due);
}

void uobject_effect::on_life_time() {
    const uint32_t now = g_engine.timer.game_ms;
    if (life_due != no_due && now < life_due) {
        if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(life_call(this), life_due);
        return;
    }
    life_due = no_due;
    if (soft) {
        net_announce_removal(get_self_ref(), true);
        return;
    }
    // Without a network, or with the id 0xFFFF, the entity is destroyed here; otherwise its
    // removal is announced.
    if (g_engine.network == 0 || id == 0xFFFF) {
        state_flags |= uobject_destroying;
        if (g_entity_manager) g_entity_manager->destroy(this);
    } else {
        net_announce_removal(get_self_ref(), false);
    }
}

void uobject_effect::destroy() {
    // The queued call refers to this entity, so it is taken out before the base class destroys the
    // rest.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(life_call(this));
    life_due = no_due;
    cancel_vs_sounds_check();
    stop_all_vs_sounds();
    forget_startup_calls();
    stop_configured_sound();
    // The effect stops at once and goes with the entity.
    request_update(0);
    uobject::destroy();
}

void uobject_effect::after_detach_bone(uobject* former_parent, uint16_t bone) {
    uobject::after_detach_bone(former_parent, bone);
    if (g_engine.network != 1 && g_engine.network != 2) return;
    // The search goes up the chain of parents to a player. An inventory item then gets ten
    // seconds, anything else is announced for removal at once. Meeting another inventory item
    // first ends the search, so a part taken off a carried weapon is left alone.
    for (uobject* o = former_parent; o; o = o->parent.get<uobject>()) {
        if (uobject_is<cplayer>(o)) {
            if (uobject_is<inventory_item>(this)) {
                life_time = 10000;
                soft = 1;
                schedule_life_time();
            } else {
                net_announce_removal(get_self_ref(), true);
            }
            return;
        }
        if (uobject_is<inventory_item>(o)) return;
    }
}

bool uobject_effect::io_effect_state(archive_stream& ar, uint16_t version) {
    if (ar.is_writer())
        uobject::save_state(ar);
    else if (!uobject::load_state(ar, version))
        return false;
    bool is_soft = soft != 0;
    io(ar, "life_time", life_time);
    io(ar, "soft", is_soft);
    if (ar.is_writer()) return io_vs_sounds_state(ar);
    if (ar.failed()) return false;
    soft = is_soft ? 1 : 0;
    // The duration read is counted from the present game time, not from the time of saving.
    schedule_life_time();
    return io_vs_sounds_state(ar);
}

bool uobject_effect::load_state(archive_stream& ar, uint16_t version) {
    return io_effect_state(ar, version);
}

void uobject_effect::save_state(archive_stream& ar) {
    io_effect_state(ar, 0);
}
