// The ammunition box: its configuration and count, taking it into use, merging, filling, paying
// and handing its rounds to a taker's box of the same class.
#include <cmath>

#include "core/archive/archive_io.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/session/session_commands.h"

namespace {

int32_t stored_count(uint32_t n) {
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(n);
}

} // namespace

bool ammo::set_count(uint32_t n) {
    box_curr = stored_count(n);
    // Kind-5 boxes the level's player carries tell its count listeners.
    if (kind_of() != 5) return true;
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    cplayer* p = player && parent.get<uobject>() == player ? uobject_cast<cplayer>(player) : nullptr;
    if (p) p->notify_count(n);
    return true;
}

bool ammo::load_config(archive_stream& ar, uint16_t version) {
    return inventory_item::load_config(ar, version) && load_box_config(ar);
}

void ammo::save_config(archive_stream& ar) {
    inventory_item::save_config(ar);
    save_box_config(ar);
}

bool ammo::load_box_config(archive_stream& ar) {
    uint16_t value = 0xFFFF;
    io(ar, "box_min", box_min);
    io(ar, "box_max", box_max);
    io(ar, "box_value", value);
    // An unset value starts the box at its minimum, or empty when that is unset too.
    if (value == 0xFFFF)
        box_curr = box_min == 0xFFFF ? 0 : int32_t(box_min);
    else
        box_curr = int32_t(value);
    return !ar.failed();
}

void ammo::save_box_config(archive_stream& ar) {
    io(ar, "box_min", box_min);
    io(ar, "box_max", box_max);
    uint16_t value = box_curr < 0 ? uint16_t(0xFFFF) : uint16_t(box_curr > 0xFFFE ? 0xFFFE : box_curr);
    io(ar, "box_value", value);
}

bool ammo::load_state(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_state(ar, version)) return false;
    uint16_t curr = 0xFFFF;
    if (io(ar, "_box_curr", curr)) box_curr = curr == 0xFFFF ? -1 : int32_t(curr);
    return !ar.failed();
}

void ammo::save_state(archive_stream& ar) {
    inventory_item::save_state(ar);
    uint16_t curr = box_curr < 0 ? uint16_t(0xFFFF) : uint16_t(box_curr > 0xFFFE ? 0xFFFE : box_curr);
    io(ar, "_box_curr", curr);
}

bool ammo::take_factor(const uobject* taker, float& out) const {
    if (!taker) return false;
    out = 1.0f;
    const cplayer* p = uobject_cast<cplayer>(const_cast<uobject*>(taker));
    const balance_set* rules =
        p && p->player_params ? p->player_params->balance_for(uint32_t(get_game_difficulty())) : nullptr;
    // Balanced classes take the item's own difficulty factor, the others the money one.
    if (record() && record()->balanced) return difficulty_factor(taker, out);
    if (rules) out = balance_factor(rules->loot_money);
    return true;
}

void ammo::on_use_begin(const uobject* taker) {
    float f = 1.0f;
    if (!take_factor(taker, f)) return;
    // Single precision, rounded half up; a take never leaves the box empty.
    const float scaled = std::trunc(float(get_count()) * f + 0.5f);
    uint32_t n = 0;
    if (scaled >= 4294967040.0f)
        n = 0xFFFFFF00u;
    else if (scaled > 0.0f)
        n = uint32_t(scaled);
    set_count(n <= 1 ? 1u : n);
}

int ammo::compare(const inventory_item* other) const {
    const ammo* b = other ? uobject_cast<ammo>(const_cast<inventory_item*>(other)) : nullptr;
    if (!b || b->preset_key() != preset_key()) return 0;
    return get_count() <= b->get_count() ? 1 : -1;
}

uint32_t ammo::fill_from(uint32_t& counter) {
    // A box above its size takes the whole counter (the room wraps as in the unsigned sum).
    const uint32_t room = uint32_t(box_size()) - get_count();
    const uint32_t moved = room < counter ? room : counter;
    set_count(get_count() + moved);
    counter -= moved;
    return moved;
}

bool ammo::merge_from(inventory_item* other) {
    ammo* b = other ? uobject_cast<ammo>(other) : nullptr;
    if (!b || b == this || b->preset_key() != preset_key()) return false;
    uint32_t counter = b->get_count();
    fill_from(counter);
    b->box_curr = stored_count(counter); // lowered directly, without its notification
    return true;
}

uint32_t ammo::pay(int32_t& request) {
    if (!is_money()) return 0;
    const uint32_t count = get_count();
    if (request > 0) {
        if (count > uint32_t(request)) {
            box_curr = stored_count(count - uint32_t(request));
            request = 0;
            return get_count();
        }
        request -= int32_t(count);
        box_curr = 0;
        return 0;
    }
    const uint32_t amount = uint32_t(-int64_t(request));
    const uint32_t room = uint32_t(box_size()) - count;
    const uint32_t moved = room < amount ? room : amount;
    set_count(count + moved);
    request = int32_t(int64_t(moved) - int64_t(amount));
    return get_count();
}

ammo* ammo::find_same_box(uobject* taker) const {
    if (!taker) return nullptr;
    for (weak_ref& r : taker->children) {
        ammo* b = uobject_cast<ammo>(r.get<uobject>());
        if (b && b != this && !b->merged && b->preset_key() == preset_key()) return b;
    }
    return nullptr;
}

uint32_t ammo::transfer_to(uobject* taker, uint32_t amount, bool suppress_notice) {
    if (amount > get_count()) amount = get_count();
    ammo* box = find_same_box(taker);
    if (!box) {
        set_count(amount);
        return 0;
    }
    box->set_count(box->get_count() + amount);
    // The level's player sees the rounds it took.
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (taker == player && !suppress_notice && g_game && g_game->hud) {
        g_game->hud->on_ammo_taken(box->is_money(), amount, box->hud_pickup());
        if (cplayer* p = uobject_cast<cplayer>(taker)) p->notify_money(amount);
    }
    merged = true;
    return 1;
}

bool ammo::can_be_taken_by(uobject* entity) const {
    if (!entity) return false;
    human* h = uobject_cast<human>(entity);
    const inventory* inv = h ? h->get_inventory() : nullptr;
    return inv && inv->add_check(this, 1, 0);
}

bool ammo::can_be_given(uobject* source, uobject* receiver) {
    (void)source;
    if (get_count() == 0 || !receiver) return false;
    // Rounds for a box the receiver carries go in while that box has room; a box of a kind it
    // carries none of goes whole.
    human* h = uobject_cast<human>(receiver);
    inventory* inv = h ? h->get_inventory() : nullptr;
    if (!inv) return false;
    if (ammo* box = find_same_box(receiver)) return inv->room_for(box).count != 0;
    return inventory_item::can_be_given(source, receiver);
}

void ammo::give(uobject* source, uobject* receiver) {
    if (!can_be_given(source, receiver)) return;
    human* h = uobject_cast<human>(receiver);
    inventory* inv = h->get_inventory();
    ammo* box = find_same_box(receiver);
    if (!box) {
        inventory_item::give(source, receiver);
        return;
    }
    const uint32_t fits = inv->room_for(box).count;
    const uint32_t n = get_count() < fits ? get_count() : fits;
    transfer_to(receiver, n, false);
    set_count(get_count() - n);
    // An emptied box has gone into the other; the item logic removes it.
    merged = get_count() == 0;
}

uint32_t ammo::take_heap_ammo(heap* loot, uobject* taker) const {
    if (!loot || !taker || loot->ammo_loaded == 0) return 0;
    ammo* box = find_same_box(taker);
    if (!box) return 0;
    uint32_t counter = loot->ammo_loaded;
    const uint32_t moved = box->fill_from(counter);
    loot->set_ammo_loaded(counter);
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (moved && taker == player && g_game && g_game->hud) {
        g_game->hud->on_ammo_taken(box->is_money(), moved, box->hud_pickup());
        if (cplayer* p = uobject_cast<cplayer>(taker)) p->notify_money(moved);
    }
    return moved;
}

uint32_t ammo::trade_value() const {
    return g_game ? g_game->item_price(preset_key(), true) : 0u;
}
