// The player's attached things across a level change, its money and its torch. The hands, knife,
// torch and wrist timers are entities of their own that the player links; before the next level
// loads they must hang on the player, or the carried image would leave them behind.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "core/console/console_var.h"
#include "game/session/net/net_session.h"
#include "game/weapons/weapon_classes.h"
#include "urender/scene/lighting/light_desc.h"

extern console_var<int32_t> g_log_player;

namespace {

// The link is resolved before it is read; an unresolved link and an object of another class both
// give null.
torch* torch_of(uobject_link& l) {
    return l.resolve() ? uobject_cast<torch>(l.link.get<uobject>()) : nullptr;
}

// The firearm's loaded rounds when they are of a money box the player carries.
uint32_t firearm_money(cplayer& p, uobject* o) {
    weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(o);
    player_inventory* inv = p.own_inventory();
    if (!w || !inv || w->ammo_key == weapon::no_ammo_key) return 0;
    // The weapon holds only an ammo key, so the inventory's item of that preset has to tell
    // whether the rounds are money. Without such an item the loaded rounds count as 0.
    const ammo* a = uobject_cast<ammo>(inv->find_preset(w->ammo_key, false));
    return a && a->is_money() ? w->get_loaded(true) : 0u;
}

} // namespace

bool cplayer::is_torch_on() {
    torch* t = torch_of(attached[player_torch]);
    return t && t->light && t->light->params.enabled();
}

render_light* cplayer::torch_light() {
    torch* t = torch_of(attached[player_torch]);
    return t ? t->light : nullptr;
}

// The charge is read once, before either lamp draws on it, so both are given the same level and
// this step's drain shows only at the next call.
void cplayer::update_power(uint32_t dt_ms) {
    inventory* inv = get_inventory();
    inventory_item* item = inv ? inv->find_kind(charger_slot, false) : nullptr;
    charger* c = item ? item->item_charger() : nullptr;
    // Without a charger the lamps have no power to draw: nothing drains and they get none.
    const float available = c ? c->available() : 0.0f;
    // The balance value is in 128ths: 128 gives a factor of 1.0 and 64 gives 0.5.
    const float factor = float(balance_factor(&balance_set::discharge)) / 128.0f;
    torch* t = torch_of(attached[player_torch]);
    if (t && t->light && t->light->params.enabled()) {
        const float rate = t->own_params ? t->own_params->power_consumption_ex : 0.0f;
        // Milliseconds become seconds here: 500 ms at a rate of 2.0 asks for 1.0, with the balance
        // factor passed separately.
        if (c) c->discharge(float(dt_ms) * 0.001f * rate, factor, true);
        t->set_charge(available);
    }
    inventory_item* goggles = inv ? inv->find_kind(nightvision_slot, false) : nullptr;
    nightvision* nv = goggles ? goggles->item_nightvision() : nullptr;
    if (nv && (nv->is_on() || nv->is_active())) {
        const nightvision_section* k = nv->own_keys();
        // Goggles that are active but not on draw at a rate of 0, yet still receive the power
        // level below.
        const float rate = k && nv->is_on() ? k->power_consumption : 0.0f;
        if (c) c->discharge(float(dt_ms) * 0.001f * rate, factor, true);
        nv->set_power_level(available);
    }
}

bool cplayer::can_switch_torch() {
    if (!torch_of(attached[player_torch]) || torch_switch_blocked) return false;
    const std::lock_guard<spin_lock> guard(custom_civil_lock);
    // The last custom civil entry decides through its first flag; with no entry the torch may be
    // switched.
    return custom_civil.empty() || custom_civil[custom_civil.size() - 1].flags[0];
}

bool cplayer::switch_torch() {
    if (!can_switch_torch()) return false;
    // Not tested for null because can_switch_torch has just found the torch. The light is a
    // separate matter, as a torch can be without one.
    torch* t = torch_of(attached[player_torch]);
    if (!t->light) return false;
    const bool on = !t->light->params.enabled();
    t->light->set_enabled(on);
    if (g_log_player.get())
        log_printf("* [player] torch %s, energy %.3f", on ? "on" : "off", double(t->energy_level));
    notify_torch(on ? 1 : 0);
    return true;
}

// Sends the torch's present state again without changing it; nothing is sent when there is no
// torch or no light.
void cplayer::vs_tell_torch() {
    torch* t = torch_of(attached[player_torch]);
    if (t && t->light) notify_torch(t->light->params.enabled() ? 1 : 0);
}

// ---- the console's torch ------------------------------------------------------------------------
// "player_torch on|off" puts the level player's torch in that state at the player's next
// post-update, as its key would: a test aid for runs that press no keys. Given before a level
// loads, it waits for the level's player.

namespace {

struct pending_torch {
    std::atomic<int32_t> state{-1}; // -1 none, else the state asked for
} g_pending_torch;

void cmd_player_torch(const char* args) {
    const char* a = args ? args : "";
    // Only leading spaces are skipped. The rest must match exactly, so a trailing space ends in
    // the message below.
    while (*a == ' ')
        ++a;
    if (std::strcmp(a, "on") == 0 || std::strcmp(a, "1") == 0)
        g_pending_torch.state.store(1, std::memory_order_release);
    else if (std::strcmp(a, "off") == 0 || std::strcmp(a, "0") == 0)
        g_pending_torch.state.store(0, std::memory_order_release);
    else
        log_printf("~ player_torch: \"on\" or \"off\" is needed");
}

cmd_func player_torch_cmd("player_torch", &cmd_player_torch, cmd_enabled);

} // namespace

void cplayer::take_console_torch() {
    // A plain load settles the usual case of no request. The exchange then takes the value and
    // clears it in one step, so a request is used once, even if the switch fails below, and a
    // newer command given in between is the one taken.
    if (g_pending_torch.state.load(std::memory_order_acquire) < 0) return;
    const bool want = g_pending_torch.state.exchange(-1, std::memory_order_acq_rel) == 1;
    if (!torch_light()) {
        log_printf("~ player_torch: the player carries no torch with a light");
        return;
    }
    // switch_torch only toggles, so a torch already in the wanted state has to be left alone or it
    // would go the wrong way.
    if (is_torch_on() == want) return;
    if (!switch_torch()) {
        log_printf("~ player_torch: the torch may not be switched now");
        return;
    }
    log_printf("* [player] torch %s", want ? "on" : "off");
}

// Adds the money items among the player's children and the money rounds loaded in its firearms.
// The sum is kept in 64 bits and capped at 0xFFFFFFFF, so a large total does not wrap to a small
// one.
uint32_t cplayer::get_money() {
    uint64_t sum = 0;
    for (weak_ref& r : children) {
        uobject* o = r.get<uobject>();
        if (const ammo* a = uobject_cast<ammo>(o)) sum += a->money_amount();
        sum += firearm_money(*this, o);
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// Takes the amount from money items first and from rounds loaded in firearms only for what is
// left, and returns the unpaid rest, 0 when all is paid. The rest is signed because an item may
// pay more than was asked, which leaves it negative.
uint32_t cplayer::spend_money(uint32_t amount) {
    int64_t r = amount;
    // Each pass offers the rest once to every item: money that does not cover the amount leaves
    // the unpaid rest instead of offering it again and again.
    for (uint32_t i = 0; i < children.size() && r > 0; ++i) {
        ammo* a = uobject_cast<ammo>(children[i].get<uobject>());
        if (!a || !a->is_money()) continue;
        // The request is a signed 32-bit value, so a larger rest is capped for this item and the
        // remainder goes on to the next ones.
        int32_t request = int32_t(r > 0x7FFFFFFF ? 0x7FFFFFFF : r);
        const int32_t asked = request;
        a->pay(request);
        // The call leaves in request what is still unpaid. With 50 asked and 20 left, r falls by
        // 30; with -10 left, r falls by 60 and ends at -10, which is the change to give back.
        r -= int64_t(asked) - int64_t(request);
    }
    for (uint32_t i = 0; i < children.size() && r > 0; ++i) {
        uobject* o = children[i].get<uobject>();
        const uint32_t have = firearm_money(*this, o);
        if (have == 0) continue;
        // A firearm pays exactly, never more than the rest: with 30 loaded and 12 due it pays 12
        // and keeps 18.
        const uint32_t paid = uint64_t(have) < uint64_t(r) ? have : uint32_t(r);
        uobject_cast<weapon_magazined_base>(o)->set_loaded(have - paid);
        r -= paid;
    }
    // A negative rest is the overpayment, handed back to the inventory as a positive amount of
    // change.
    if (r < 0)
        if (player_inventory* inv = own_inventory()) inv->change_money(int32_t(-r));
    // True only when something was paid. For an amount of 100 with 30 unpaid, 70 is reported;
    // overpayment counts as the full amount, since the rest is taken as at least 0.
    if (amount > uint32_t(r > 0 ? r : 0)) {
        const uint32_t paid = amount - uint32_t(r > 0 ? r : 0);
        notify_gold_spend(-int32_t(paid), 0);
        notify_money(paid);
    }
    return r > 0 ? uint32_t(r) : 0u;
}

// Drops the state that belongs to the level being left: cameras, movement, scripted flags, civil
// requests and the target lock. Pending inventory requests are cleared only for an immediate
// change.
void cplayer::reset_for_level_change(bool immediate) {
    if (g_game && g_game->records.cameras) g_game->records.cameras->stop_all();
    if (immediate)
        if (player_inventory* inv = own_inventory()) inv->clear_requests();
    stop_movement(false);
    reset_movement();
    flags1[6] = false; // friend mode
    flags2[2] = false;
    base_npc_flags &= uint8_t(~4u); // the scripted immortality
    {
        // Each list is freed under its own lock, and the two locks are not held together.
        const std::lock_guard<spin_lock> guard(custom_civil_lock);
        custom_civil.free();
    }
    {
        const std::lock_guard<spin_lock> guard(civil_requests_lock);
        civil_requests.free();
    }
    // Forgetting torch_was_on together with the requests means a torch darkened in the old level
    // is not relit by a civil change in the next one.
    nightvision_requested = torch_was_on = nightvision_asked = false;
    lock = target_lock{};
    if (view_camera) view_camera->set_active(0, 0.0f, 0);
}

// Returns 0 when there is no player entity, 1 when nothing was left to finish later, and 2 when a
// detach or an attach was only requested. An immediate change does both in place, so it does not
// return 2.
uint32_t cplayer::on_level_change(bool immediate) {
    uobject* entity = g_level ? g_level->player_entity() : nullptr;
    if (!entity) {
        log_printf("!G nextlevel: cannot find player");
        return 0;
    }
    bool deferred = false;
    if (const ref_ptr<uobject> parent = entity->live_parent()) {
        log_printf("!G nextlevel: player is attached to [%s]",
                   parent->name.is_null() ? "" : parent->name.c_str());
        if (immediate) {
            parent->detach_child(entity, false);
        } else {
            // A player hanging on a parent is not detached here when the change can wait; the
            // result of 2 tells the caller about it.
            uobject::defer_action(entity);
            deferred = true;
        }
    }
    // Only a player of this class wears the things below.
    cplayer* p = uobject_cast<cplayer>(entity);
    if (!p) return deferred ? 2u : 1u;
    p->reset_for_level_change(immediate);
    struct carried {
        player_attachment slot;
        bool prepared;
        const char* message;
    };
    // One timer link is handled per change, chosen by whether the session is in survival mode.
    const player_attachment timer =
        g_net_session.survival_mode() ? player_timer_ulmar_link : player_timer_link;
    const carried things[] = {
        {timer, true, "!G nextlevel: players' timer are not attached to player"},
        {player_hands, true, "!G nextlevel: players' hands are not attached to player"},
        {player_knife, true, "!G nextlevel: players' knife is not attached to player"},
        {player_torch, false, "!G nextlevel: players' torch is not attached to player"},
    };
    for (const carried& c : things) {
        uobject_link& l = p->attached[c.slot];
        if (!l.resolve()) continue;
        uobject* o = l.link.get<uobject>();
        if (!o) continue;
        // In a change that can wait, the children of the prepared things are deferred too, even
        // when the thing already hangs on the player. The torch is left out of this.
        if (c.prepared && !immediate)
            for (weak_ref& child : o->children)
                if (uobject* k = child.get<uobject>()) uobject::defer_action(k);
        // The link alone is not enough: the thing's live parent has to be the player. One that
        // already hangs there needs no attaching and no message.
        if (o->live_parent().get() == p) continue;
        log_printf("%s", c.message);
        if (immediate) {
            o->attach_to(p, 0xFFFF, matrix_43T::identity(), false, false, false);
        } else {
            // The attach is only requested here, with both ends named by id, so the thing does not
            // yet hang on the player when this function returns.
            uobject::request_attach_by_ids(o->id, p->id, str_shared(), matrix_43T::identity(), false, false);
            deferred = true;
        }
    }
    return deferred ? 2u : 1u;
}
