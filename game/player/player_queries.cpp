// What scripts and the HUD ask of the player: thin answers over its inventory, and its achievement
// counts.
#include "core/callbacks/member_callback_registry.h"
#include "core/memory/global_heap.h"
#include "game/devices/device_classes.h"
#include "game/game_commands.h"
#include "game/items/item_classes.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/player/controls/player_movement.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_queries.h"
#include "engine/shell/services/xbox_state.h"

#include <cstring>

// Asks for usable items only, so a mask that is carried but unusable counts as none here and in
// what builds on it, from is_gasmask_on to the gasmask_ setters.
inventory_item* cplayer::gasmask_item() {
    inventory* inv = get_inventory();
    return inv ? inv->find_kind(gasmask_slot, true) : nullptr;
}

inventory_item* cplayer::nightvision_item() {
    inventory* inv = get_inventory();
    return inv ? inv->find_kind(nightvision_slot, true) : nullptr;
}

bool cplayer::is_gasmask_on() {
    const inventory_item* mask = gasmask_item();
    return mask && mask->is_in_use();
}

bool cplayer::is_charger_on() {
    inventory* inv = get_inventory();
    const inventory_item* charger = inv ? inv->find_kind(charger_slot, true) : nullptr;
    return charger && charger->is_in_use();
}

// Compares the exact class id, so a held item of a derived class with its own id does not match.
bool cplayer::hands_item_is(uint32_t class_id) {
    const inventory_item* held = held_item();
    return held && held->class_id() == class_id;
}

// One missing or unusable kind is enough for false. notify_item_kind asks this after a throwable
// kind changes.
bool cplayer::carries_all_throwables() {
    inventory* inv = get_inventory();
    if (!inv) return false;
    for (uint8_t kind :
         {knife_slot, grenade_slot, grenade_sticky, grenade_flame_slot, claymore_slot, c4_slot})
        if (!inv->find_kind(kind, true)) return false;
    return true;
}

bool cplayer::weapon_slots_full() {
    inventory* inv = get_inventory();
    if (!inv) return false;
    for (uint8_t kind : {secondary_slot, primary_slot_1, primary_slot_2})
        if (!inv->find_kind(kind, true)) return false;
    return true;
}

// An empty slot gives false, so a true answer also means that weapon_slots_full holds. Class ids
// are compared in pairs: 7, 7, 9 fails, 7, 8, 9 passes.
bool cplayer::weapon_slots_distinct() {
    inventory* inv = get_inventory();
    if (!inv) return false;
    uint32_t ids[3];
    const uint8_t kinds[3] = {secondary_slot, primary_slot_1, primary_slot_2};
    for (uint32_t i = 0; i < 3; ++i) {
        const inventory_item* item = inv->find_kind(kinds[i], true);
        if (!item) return false;
        ids[i] = item->class_id();
    }
    return ids[0] != ids[1] && ids[0] != ids[2] && ids[1] != ids[2];
}

// Edits the target bits alone; move_state, the current stance, is read here and not written.
void cplayer::set_crouch_request() {
    if (!(move_state & move_crouch)) move_state_target |= move_crouch;
}

void cplayer::clear_crouch_request() {
    if (move_state & move_crouch) move_state_target &= ~move_crouch;
}

bool cplayer::is_god_mode() const {
    // Bit 0x1 is the developers' own god mode, 0x2 the "g_god" one.
    return (game_options & (0x1u | game_option_god)) != 0;
}

bool cplayer::hands_busy_any() {
    player_inventory* inv = own_inventory();
    return inv && inv->hands_busy(true, true);
}

namespace {
// Null stands for no inventory, no usable mask, or an item in the slot that is not a gasmask, so
// the setters below need one test and do nothing without a mask.
gasmask* carried_gasmask(cplayer& p) {
    inventory_item* item = p.gasmask_item();
    return item ? item->item_gasmask() : nullptr;
}
charger* carried_charger(cplayer& p) {
    inventory* inv = p.get_inventory();
    inventory_item* item = inv ? inv->find_kind(charger_slot, true) : nullptr;
    return item ? item->item_charger() : nullptr;
}

// Saved games name these queued calls; the spelling is part of the saved format.
member_callback_registration replace_gasmask_cb("cplayer:replace_gasmask",
                                                member_function<&cplayer::replace_gasmask>(),
                                                callback_kind::entity);
member_callback_registration activate_addon_cb("cplayer:activate_addon",
                                               member_function<&cplayer::activate_addon>(),
                                               callback_kind::entity);
} // namespace

void cplayer::gasmask_set_value(float value, float ms) {
    if (gasmask* mask = carried_gasmask(*this)) mask->set_consumption_factor(value, ms);
}

void cplayer::gasmask_set_level(float value) {
    if (gasmask* mask = carried_gasmask(*this)) mask->set_usage_override(value);
}

void cplayer::gasmask_reset() {
    if (gasmask* mask = carried_gasmask(*this)) mask->reset_consumption();
}

bool cplayer::charger_query() {
    const charger* c = carried_charger(*this);
    return c && c->charge_query();
}

bool cplayer::charger_state() {
    const charger* c = carried_charger(*this);
    return c && c->is_charging();
}

void cplayer::take_nearest_gasmask(weak_ref& link) {
    inventory_item* item = uobject_cast<inventory_item>(link.get<uobject>());
    // Neither quiet nor restore is set, so this counts as an ordinary pick-up.
    inventory* inv = get_inventory();
    // The inventory's own rules decide: with a mask already carried the two swap places.
    if (item && inv && item->item_gasmask()) inv->take_item(item, false, false);
    // The caller's link is emptied whether or not anything was taken; pass a copy when it is still
    // needed.
    link.reset();
}

// The mask in reach is taken, in place of the carried one when there is one.
void cplayer::replace_gasmask() {
    inventory_item* nearest = uobject_cast<inventory_item>(use_target.get<uobject>());
    // Anything but a mask in reach ends the call with the use target still held.
    if (!nearest || !nearest->item_gasmask()) return;
    // Works on a copy because take_nearest_gasmask empties the link it is given, while use_target
    // has to go through release_use_target.
    weak_ref link = use_target;
    take_nearest_gasmask(link);
    release_use_target();
}

void cplayer::activate_addon() {
    inventory_item* held = held_item();
    weapon* w = held ? held->item_weapon() : nullptr;
    // flags1[0] marks an addon waiting to be fitted. When no weapon is held the call leaves both
    // the flag and pending_addon as they are, so a later call can still use them.
    if (!w || !flags1[0]) return;
    // Flag and link are cleared before the weapon is told, so a second call, even one made from
    // inside activate_addon, finds nothing waiting.
    flags1[0] = false;
    uobject* addon = pending_addon.get<uobject>();
    pending_addon.reset();
    w->activate_addon(addon);
}

namespace {

// The platform's id of a name the game's achievement table lists; 0xFFFF for none.
uint16_t achievement_id(const str_shared& name) {
    if (!g_game || !name.c_str()) return 0xFFFF;
    for (const achievement_type& r : g_game->achievements.records())
        if (r.name.c_str() && std::strcmp(r.name.c_str(), name.c_str()) == 0) return uint16_t(r.id);
    return 0xFFFF;
}

// Without the platform service nothing counts as unlocked, and progress runs on the player's own
// records.
bool platform_unlocked(uint16_t id) {
    return g_xbox && g_xbox->is_unlocked(id);
}

// The pointer goes into the vector's storage, so it holds only until the list next grows. A null
// name matches no record.
player_achievement* find_achievement(u_vector<player_achievement>& list, const str_shared& name) {
    for (player_achievement& a : list)
        if (a.name.c_str() && name.c_str() && std::strcmp(a.name.c_str(), name.c_str()) == 0) return &a;
    return nullptr;
}

} // namespace

// Returns true just for the step that carries the count over the target, so the caller unlocks
// once. With a target of 5, a value of 3 and a delta of 2 the value becomes 5 and the result is
// true; the next step finds 5 and returns false. A delta of 0 is a reset, not a step.
bool achievement_count_step(u_vector<player_achievement>& records, const str_shared& name, int32_t target,
                            int32_t delta, bool known, bool unlocked) {
    player_achievement* a = find_achievement(records, name);
    // A record is made only for a name in the achievement table, and starts complete if the
    // platform has it unlocked. A failed push_back leaves a null and ends in the message below.
    if (!a && known && records.push_back(player_achievement{name, unlocked ? target : 0, target}))
        a = &records.back();
    if (!a) {
        debug_msg("!cannot find achievement [%s]", name.c_str() ? name.c_str() : "");
        return false;
    }
    // The platform's word raises a lagging record to the target, which skips the counting below:
    // an unlocked achievement can neither be reset nor reported as completed again.
    if (unlocked && a->value < target) a->value = target;
    if (a->value < target) {
        if (delta == 0) {
            a->value = 0;
            return false;
        }
        a->value += delta;
        return a->value >= target;
    }
    // A finished count is kept; asking to reset it only leaves a message.
    if (delta == 0)
        debug_msg("~trying to reset completed achievement [%s] [%d][%d]", name.c_str(), int(a->value),
                  int(target));
    return false;
}

// The platform is told on the step that completes the count, so repeated progress after that does
// not unlock again.
bool cplayer::achievement_progress(const str_shared& name, int32_t target, int32_t delta) {
    const uint16_t id = achievement_id(name);
    const bool completed =
        achievement_count_step(achievements, name, target, delta, id != 0xFFFF, platform_unlocked(id));
    if (completed && g_xbox) g_xbox->unlock_achievement(id);
    return completed;
}

// A question, not a step: it adds a record only for an achievement the platform holds unlocked. A
// known one without progress gets no record and answers false.
bool cplayer::achievement_reached(const str_shared& name, int32_t target) {
    player_achievement* a = find_achievement(achievements, name);
    // One the platform holds unlocked counts as reached before any step of this player's: its
    // record starts at the border.
    const uint16_t id = a ? 0xFFFF : achievement_id(name);
    if (!a && id != 0xFFFF && platform_unlocked(id) &&
        achievements.push_back(player_achievement{name, target, target}))
        a = &achievements.back();
    if (!a) {
        debug_msg("!cannot find achievement [%s]", name.c_str() ? name.c_str() : "");
        return false;
    }
    return a->value >= target;
}

// ---- statistics ---------------------------------------------------------------------------------

namespace {

// Counters pass through the platform cache as 32-bit integers, so a statistic of any other size is
// treated as not found.
const stat_desc* player_stat(const str_shared& name) {
    const stat_desc* s = find_stat_desc(name.c_str());
    return s && s->size == 4 ? s : nullptr;
}

} // namespace

// The platform's cached counter takes precedence over the stored value. A name the player lacks
// but the statistics table knows gets a new property, starting at the cached value or at 0; a name
// the table does not know gives null.
human::property* cplayer::find_property(const str_shared& name) {
    const stat_desc* s = player_stat(name);
    for (property& p : property_data) {
        if (!(p.name == name)) continue;
        if (!s) {
            // A property without a statistic is dropped when asked for. The return must follow at
            // once, since the removal changes the list this loop is walking.
            human::remove_property(name);
            return nullptr;
        }
        // A value the cache does not hold leaves the one the player has.
        int32_t v = 0;
        if (g_xbox && g_xbox->get_counter(s->id, &v)) p.value = uint32_t(v);
        return &p;
    }
    if (!s) return nullptr;
    int32_t v = 0;
    if (g_xbox) g_xbox->get_counter(s->id, &v);
    property* p = property_data.emplace_back();
    if (!p) return nullptr;
    p->name = name;
    p->value = uint32_t(v);
    return p;
}

bool cplayer::set_property(const str_shared& name, uint32_t value) {
    // The base class stores the value first; if it refuses, the platform counter stays as it was.
    if (!human::set_property(name, value)) return false;
    if (const stat_desc* s = player_stat(name); s && g_xbox) g_xbox->set_counter(s->id, int32_t(value));
    return true;
}

bool cplayer::remove_property(const str_shared& name) {
    if (const stat_desc* s = player_stat(name); s && g_xbox) g_xbox->remove_counter(s->id);
    return human::remove_property(name);
}

// ---- the NPCs' grenade timers -------------------------------------------------------------------

bool cplayer::grenade_friend(const centity& thrower) const {
    // Types 0 and 5 make no friends, not even with their own kind: 2 and 2 are friends, 5 and 5
    // are not. Whoever is no friend runs on the enemy timer.
    return thrower.friend_type != 0 && friend_type != 0 && thrower.friend_type != 5 && friend_type != 5 &&
           thrower.friend_type == friend_type;
}

// Friends and enemies have separate timers, so a friend's throw does not hold back an enemy's.
// Without player_params the wait is 0 and the next throw is allowed at once.
void cplayer::note_grenade_throw(const centity& thrower, uint32_t now) {
    const bool f = grenade_friend(thrower);
    const uint32_t wait =
        player_params ? (f ? player_params->timeout_grenade_friend : player_params->timeout_grenade_enemy)
                      : 0;
    // Stops at the largest value instead of wrapping: now 0xFFFFFF00 with a wait of 1000 would
    // wrap to a small number and allow the next throw at once.
    const uint32_t next = wait > 0xFFFFFFFFu - now ? 0xFFFFFFFFu : now + wait;
    (f ? grenade_next_friend : grenade_next_enemy) = next;
}

bool cplayer::grenade_throw_allowed(const centity* thrower, uint32_t now) const {
    if (!thrower) return false;
    // The moment the timer names is itself allowed.
    return now >= (grenade_friend(*thrower) ? grenade_next_friend : grenade_next_enemy);
}

bool cplayer::grenade_timeout_long(const centity& thrower, uint32_t now) const {
    const uint32_t t = grenade_friend(thrower) ? grenade_next_friend : grenade_next_enemy;
    // True while more than 15000 ticks of the clock are left: a timer at 40000 is long until now
    // reaches 25000. The first test keeps the subtraction from wrapping below zero for small
    // timers.
    return t > 14999u && now < t - 15000u;
}
