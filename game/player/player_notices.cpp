// What the player tells the script triggers that watch it: the notification lists and the devices'
// and weapons' event lists. Every walk reads the count again after each call, so a listener may take
// itself (or another) out while it is told; the lists are the game thread's alone.
#include <cstdint>

#include "core/console/console_var.h"
#include "core/log/log.h"

#include "game/items/item_classes.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/weapons/weapon_classes.h"

namespace {

// A listener that took itself out leaves the next one at its place, which is told next rather than
// skipped.
template <class L, class F> void walk(u_vector<L*>& list, F&& call) {
    // The index moves on only while the listener just told is still at its place. With A, B, C and
    // B taking itself out, C slides to index 1 and is told next. New listeners go to the end, so
    // one added during the walk is told in the same walk.
    for (uint32_t i = 0; i < list.size();) {
        L* l = list[i];
        call(*l);
        // After the call l is compared as an address and not dereferenced, because the listener
        // may have been destroyed while it was told.
        if (i < list.size() && list[i] == l) ++i;
    }
}

// Takes out one entry per call and keeps the order of the rest, which walk relies on to find the
// next listener at the same index.
template <class L> void erase_first(u_vector<L*>& list, L* l) {
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == l) {
            list.erase(i);
            return;
        }
}

// The weapon kinds and the throwable kinds of the weapon-taking notice.
bool is_weapon_kind(uint8_t k) {
    return k == primary_slot_1 || k == primary_slot_2 || k == secondary_slot;
}
// The same six kinds that carries_all_throwables checks, the knife slot among them; a kind added
// to one list has to go into the other, or the notice is not sent when it completes the set.
bool is_throwable_kind(uint8_t k) {
    return k == knife_slot || k == grenade_slot || k == grenade_sticky || k == grenade_flame_slot ||
           k == claymore_slot || k == c4_slot;
}

} // namespace

// Nothing checks for a listener already in the list: added twice, it has two entries and needs two
// removals. The range test keeps a bad list number from indexing past notice_lists.
void cplayer::add_notice_listener(notice_list list, player_notice_listener* l) {
    if (l && list < notice_list_count) notice_lists[list].push_back(l);
}

void cplayer::remove_notice_listener(notice_list list, player_notice_listener* l) {
    if (list < notice_list_count) erase_first(notice_lists[list], l);
}

void cplayer::notify_flames() {
    walk(notice_lists[notice_flames], [](player_notice_listener& l) { l.notice(0); });
}

// The codes are 2 for busy and 3 for free, not a plain 0 or 1.
void cplayer::notify_busy(bool on) {
    walk(notice_lists[notice_busy], [on](player_notice_listener& l) { l.notice(on ? 2 : 3); });
}

void cplayer::notify_item_kind(uint8_t kind) {
    // The index is the op a listener receives: 0 for full weapon slots, 1 for the whole throwable
    // set, 2 for three different weapons. The tests are taken once before the walk, so listeners
    // hear the same answers even if one of them changes the inventory.
    bool tests[3] = {false, false, false};
    if (is_weapon_kind(kind)) {
        tests[0] = weapon_slots_full();
        tests[2] = weapon_slots_distinct();
    } else if (is_throwable_kind(kind)) {
        tests[1] = carries_all_throwables();
    } else {
        // Other kinds cannot change any of the three answers, so the list is not walked for them.
        return;
    }
    walk(notice_lists[notice_weapon_taking], [&tests](player_notice_listener& l) {
        // One listener may be told twice in a row: a rifle that fills the last slot with three
        // different weapons held sends op 0 and then op 2. An op whose test fails is not sent at
        // all.
        for (uint8_t op = 0; op < 3; ++op)
            if (tests[op]) l.notice_values(op, 1, 0);
    });
}

void cplayer::notify_item_taken(inventory_item* item, bool quiet, bool restore) {
    human::notify_item_taken(item, quiet, restore);
    // Items put back by a load (restore) do not count as newly taken, and the night vision list
    // hears of the level's player alone. The base class is told first in either case.
    if (item && !restore && item->slot_kind() == nightvision_slot && is_level_player()) notify_night_vision();
}

void cplayer::notify_charger(float progress, float total) {
    walk(notice_lists[notice_charger],
         [=](player_notice_listener& l) { l.notice_amounts(0, progress, total); });
}

void cplayer::notify_torch(uint8_t state) {
    walk(notice_lists[notice_torch], [state](player_notice_listener& l) { l.notice_values(1, state, 0); });
}

void cplayer::notify_die(const weak_ref& killer, uint8_t hit_type) {
    walk(notice_lists[notice_die],
         [&killer, hit_type](player_notice_listener& l) { l.notice_killed(killer, hit_type); });
}

// With the flag clear, listeners that answer keeps() are passed over; with it set the whole list
// is told.
void cplayer::notify_keep_list(bool flag) {
    walk(notice_lists[notice_keep], [flag](player_notice_listener& l) {
        if (flag || !l.keeps()) l.notice(0);
    });
}

void cplayer::notify_ammo_absent(uint32_t a, uint32_t b) {
    walk(notice_lists[notice_ammo_absent], [=](player_notice_listener& l) { l.notice_values(0, a, b); });
}

void cplayer::notify_money(uint32_t amount) {
    walk(notice_lists[notice_money], [amount](player_notice_listener& l) { l.notice_values(0, amount, 0); });
}

void cplayer::notify_medkit() {
    walk(notice_lists[notice_medkit], [](player_notice_listener& l) { l.notice_values(1, 1, 0); });
}

void cplayer::notify_pneumo_state(uint32_t first, uint32_t second) {
    // A zero second value wins over the first: (5, 0) gives 3, (5, 2) gives 1 and (0, 2) gives 0.
    // Code 2 is left to notify_pneumo_empty, which shares the list.
    const uint8_t op = second == 0 ? 3 : first != 0 ? 1 : 0;
    walk(notice_lists[notice_pneumo], [op](player_notice_listener& l) { l.notice(op); });
}

void cplayer::notify_pneumo_empty() {
    walk(notice_lists[notice_pneumo], [](player_notice_listener& l) { l.notice(2); });
}

void cplayer::notify_night_vision() {
    walk(notice_lists[notice_night_vision], [](player_notice_listener& l) { l.notice(0); });
}

void cplayer::notify_on_ai_map() {
    walk(notice_lists[notice_on_ai_map], [](player_notice_listener& l) { l.notice(2); });
}

void cplayer::notify_can_lean(uint8_t state, uint8_t allowed) {
    walk(notice_lists[notice_can_lean],
         [=](player_notice_listener& l) { l.notice_values(0, state, allowed); });
}

void cplayer::notify_lean_amount(uint8_t state, float amount) {
    walk(notice_lists[notice_lean_amount],
         [=](player_notice_listener& l) { l.notice_amounts(0, float(state), amount); });
}

void cplayer::notify_base_used(uint32_t event) {
    // Tested at full width before the cast to a byte; otherwise an event of 256 would reach the
    // listeners as 0.
    if (event > 5) return;
    walk(notice_lists[notice_base_used], [event](player_notice_listener& l) { l.notice(uint8_t(event)); });
}

void cplayer::notify_heap(const weak_ref& heap) {
    walk(notice_lists[notice_heap], [&heap](player_notice_listener& l) { l.notice_entity(heap); });
}

void cplayer::notify_target(const weak_ref& target) {
    // One counted copy for the whole walk, so a listener that drops the aim's own link still sees
    // a live reference; released when the walk ends.
    const weak_ref held = target;
    walk(notice_lists[notice_has_target], [&held](player_notice_listener& l) { l.notice_entity(held); });
}

// The first listener with the id answers; an empty link means that none has it.
weak_ref cplayer::find_target_listener(uint32_t id) {
    u_vector<player_notice_listener*>& list = notice_lists[notice_has_target];
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i]->target_id() == id) return list[i]->target_link();
    return {};
}

void cplayer::notify_filters_time(float seconds) {
    walk(notice_lists[notice_filters_time],
         [seconds](player_notice_listener& l) { l.notice_amounts(0, seconds, 0.0f); });
}

void cplayer::notify_gold_saved(uint32_t count) {
    walk(notice_lists[notice_gold_saved],
         [count](player_notice_listener& l) { l.notice_values(0, count, 0); });
}

void cplayer::notify_gold_spend(int32_t amount, uint32_t kind) {
    int32_t record[4] = {0, 0, 0, 0};
    // The record's places do not follow the kind's number: kind 1 goes to place 0, kind 4 to place
    // 1, kind 2 to place 2 and the rest to place 3. The kind itself is passed along as well.
    const uint32_t slot = kind == 1 ? 0 : kind == 2 ? 2 : kind == 4 ? 1 : 3;
    // Spending comes in negative and is reported positive: -50 of kind 4 gives {0, 50, 0, 0}.
    // INT32_MIN has no positive counterpart in 32 bits, so it is clamped to INT32_MAX instead of
    // overflowing.
    record[slot] = amount == INT32_MIN ? INT32_MAX : -amount;
    walk(notice_lists[notice_gold_spend], [&](player_notice_listener& l) { l.notice_spend(record, kind); });
}

void cplayer::notify_weapon_customize(uint32_t value) {
    walk(notice_lists[notice_weapon_customize],
         [value](player_notice_listener& l) { l.notice_values(0, value, 0); });
}

// A player inventory, when there is one, decides alone: if its hands hold nothing the answer is
// null and the plain inventory is not asked. An item in the hands that is no weapon gives null
// too.
weapon* cplayer::held_weapon() {
    inventory_item* held = nullptr;
    if (player_inventory* inv = own_inventory())
        held = inv->hands_item_of_current(0);
    else if (inventory* plain = get_inventory())
        held = plain->hands_item(0);
    return held ? held->item_weapon() : nullptr;
}

bool cplayer::vs_ammo_ready() {
    const weapon* w = held_weapon();
    return w && w->golden_ammo_ready();
}

void cplayer::notify_ammo_ready(bool forced) {
    weapon* w = held_weapon();
    const bool ready = w && w->golden_ammo_ready();
    // Unforced, listeners hear of readiness only; a forced call also reports that the weapon is
    // not ready, or that no weapon is held.
    if (!forced && !ready) return;
    // The ammunition by the carried box of the weapon's kind, its name as the level gave it.
    str_shared ammo_name;
    // The key is compared only when the weapon has one. The first carried box with that key gives
    // the name; without a match the listeners get an empty string, not null.
    if (w && w->current_ammo_key() != weapon::no_ammo_key)
        for (const weak_ref& c : children) {
            const ammo* box = uobject_cast<ammo>(c.get<uobject>());
            if (box && box->params && box->params->key == w->current_ammo_key()) {
                ammo_name = static_cast<const uobject*>(box)->name;
                break;
            }
        }
    // The pointer belongs to ammo_name, which has to outlive the walk below.
    const char* name = ammo_name.c_str() ? ammo_name.c_str() : "";
    walk(notice_lists[notice_ammo_ready],
         [&](player_notice_listener& l) { l.notice_ammo_ready(ready, name); });
}

void cplayer::gas_mask_event(uint32_t value) {
    walk(event_lists[event_gas_mask], [value](player_listener& l) { l.second_notification(value); });
}

// Shares the gas mask list with gas_mask_event but arrives through the listeners' other entry
// point, so one listener can tell the two apart.
void cplayer::gas_mask_event_first(uint32_t value) {
    walk(event_lists[event_gas_mask], [value](player_listener& l) { l.first_notification(value); });
}

void cplayer::light_device_event(uint32_t value) {
    walk(event_lists[event_light], [value](player_listener& l) { l.second_notification(value); });
}

bool cplayer::map_event(uint32_t value) {
    map_shown = value != 0;
    walk(event_lists[event_map], [value](player_listener& l) { l.second_notification(value); });
    // Reads the member again after the walk, so a change made by a listener shows in the result.
    return map_shown;
}

void cplayer::weapon_event(uint32_t value) {
    walk(event_lists[event_weapon], [value](player_listener& l) { l.second_notification(value); });
}

extern console_var<int32_t> g_log_player;

void cplayer::on_item_thrown() {
    ++items_thrown;
    if (g_log_player.get()) log_printf("* [player] items thrown: %u", unsigned(items_thrown));
}

// Kind and time are kept for later queries and each use overwrites the last; a and b go to the log
// alone.
void cplayer::on_item_used(uint8_t kind, uint32_t time, uint32_t a, uint32_t b) {
    used_item_kind = kind;
    used_item_time = time;
    if (g_log_player.get())
        log_printf("* [player] an item of kind %u used (%u, %u)", unsigned(kind), unsigned(a), unsigned(b));
}
