// The player's item list: items taken in (with the firearm placement and the swap for a full
// slot), the counts it answers, money, ammunition and loot from other entities, and items given away.
#include "core/delayed/delayed_call_queue.h"
#include "core/refs/object_links.h"
#include "engine/shell/cengine.h"
#include "game/game_commands.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/items/item_classes.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/net/net_replication.h"
#include "game/weapons/weapon_classes.h"
#include "physics/shells/physics_shell.h"

namespace {

weapon_magazined_base* magazined_of(inventory_item* i) {
    return i ? uobject_cast<weapon_magazined_base>(static_cast<uobject*>(i)) : nullptr;
}

ammo* ammo_of(uobject* o) {
    return o ? uobject_cast<ammo>(o) : nullptr;
}

int32_t clamp_s32(int64_t v) {
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(v);
}

void set_item_kind(inventory_item* item, uint8_t k) {
    item->kind = k;
    if (item->force_slot) item->forced_slot = k;
}

} // namespace

uint32_t player_inventory::take_item(inventory_item* item, bool quiet, bool restore) {
    if (!item) return 0;
    bool listed = false;
    for (inventory_item* i : items)
        listed = listed || i == item;
    if (listed) {
        item->holder = this;
        return 1;
    }
    // A filter's seconds and a kit's ampoules are amounts, not items the slot counts: they go into
    // the stock carried before any room is asked for.
    const uint8_t own_kind = item->slot_kind();
    if ((own_kind == filter_slot || own_kind == medkit_slot) && merge_into_listed(item, quiet || restore)) {
        if (!quiet && owner_part) owner_part->notify_item_kind(own_kind);
        return 1;
    }
    const room place = room_for(item);
    const bool network = g_engine.network != 0;
    if (place.kind != 255) {
        // A stack the player already carries a stack of takes the rounds, and the taken one goes.
        if (merge_into_listed(item, quiet || restore)) {
            if (!quiet && owner_part) {
                owner_part->notify_item_kind(item->slot_kind());
                if (is_firearm_kind(item->slot_kind())) owner_part->notify_firearm_taken();
            }
            return 1;
        }
        uint8_t k = place.kind;
        // Outside network play a picked-up rifle takes the first free firearm place.
        if (!network && k == primary_slot_1 && !find_kind(secondary_slot, true)) k = secondary_slot;
        if (!network && k == primary_slot_2) {
            if (!find_kind(secondary_slot, true))
                k = secondary_slot;
            else if (!find_kind(primary_slot_1, true))
                k = primary_slot_1;
        }
        if (k != no_slot && k != item->slot_kind()) set_item_kind(item, k);
        if (!items.push_back(item)) return 0;
        item->holder = this;
        if (!(item->entity_flags & 0x200u)) slot_table_valid = 0;
        if (owner_part) {
            if (!quiet) {
                owner_part->notify_item_kind(item->slot_kind());
                if (is_firearm_kind(item->slot_kind())) owner_part->notify_firearm_taken();
            }
        }
        if (quiet && !restore) remove_keepsake(item);
        if (owner_part) owner_part->notify_item_taken(item, quiet, restore);
        // A firearm picked up in play hands its spare rounds over (a spawn or a load does not).
        if (!quiet && !restore)
            if (weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(item))
                m->give_ammo_to(owner_entity(), false);
        if (pending.incoming_item == item) pending.incoming_item = nullptr;
        // A weapon picked up in play is the one the hands go to; the level's own spawn and a
        // load leave the saved choice alone.
        if (!quiet && !restore && waiting_state == 0 && index_of_kind(item->slot_kind()) <= 2)
            set_weapon_request(pending, index_of_kind(item->slot_kind()));
    } else if (!pending.incoming_item &&
               (is_firearm_kind(item->slot_kind()) || item->slot_kind() == gasmask_slot)) {
        // No free place: the new firearm takes the place of the one of its kind (the one in the
        // hands when that is a firearm), which is put down where the new one lay; a mask the
        // player chose over its own swaps alike (a worn one goes down once it is off).
        uint8_t k = item->slot_kind();
        if (!network && is_firearm_kind(hands_kind())) k = hands_kind();
        inventory_item* replaced = find_kind(k, false);
        if (!replaced) return 0;
        set_item_kind(item, k);
        pending.incoming_item = item;
        pending.lock_transfers();
        const bool queued = !pending.transfers.empty() && pending.transfers[0].item == replaced;
        pending.unlock_transfers();
        if (!queued) {
            matrix at;
            item->get_xform(at);
            // The taken one lay still (no body, or a sleeping one): the one put down stays where
            // it is set rather than dropping from a rack's height.
            const cphysics_shell* lying = item->get_physics_shell();
            queue_transfer_at(replaced, at);
            pending.lock_transfers();
            if (!pending.transfers.empty() && pending.transfers.back().item == replaced)
                pending.transfers.back().rest = !lying || lying->awake_count() == 0;
            pending.unlock_transfers();
        }
    } else {
        return 0;
    }
    if (waiting_state != 0) return 1;
    // The hands see the change at their next run.
    schedule_retry(1);
    return 1;
}

bool player_inventory::merge_into_listed(inventory_item* item, bool silent) {
    uobject* o = owner_entity();
    if (!o) return false;
    bool carried = false;
    for (inventory_item* i : items)
        carried = carried || (i && i != item && i->class_id() == item->class_id() &&
                              i->preset_key() == item->preset_key());
    if (!carried) return false;
    // The item decides: a stack moves its count into the carried stack of its kind and answers
    // true; anything else (or a stack the player has none of) is taken whole.
    if (!item->item_transfer_to(o, false, false, 0xFFFFFFFFu, silent)) return false;
    uobject::defer_destroy(item);
    return true;
}

// ---- counts ---------------------------------------------------------------------------------------

int32_t player_inventory::count_kind(uint8_t kind, bool with_firearms, bool none_marker) {
    int64_t r = none_marker ? -1 : 0;
    for (inventory_item* i : items) {
        if (!i) continue;
        weapon_magazined_base* w = with_firearms ? magazined_of(i) : nullptr;
        if (w) {
            if (r == -1) r = 0;
            r += w->rounds_of_kind(kind);
            // Rounds loaded from a box of the kind count as the kind's.
            if (w->ammo_key != weapon::no_ammo_key) {
                const inventory_item* box = find_preset(w->ammo_key, false);
                if (box && box->slot_kind() == kind) r += w->get_loaded(true);
            }
        } else if (i->slot_kind() == kind && i->is_available()) {
            if (r == -1) r = 0;
            r += i->get_count();
            // Without the firearms the first usable item of the kind decides.
            if (!with_firearms) return clamp_s32(r);
        }
    }
    return clamp_s32(r);
}

int32_t player_inventory::count_preset(uint32_t preset_key, bool all) {
    int64_t sum = 0;
    for (inventory_item* i : items) {
        if (!i || i->preset_key() != preset_key || !i->is_available()) continue;
        if (!all) return clamp_s32(i->get_count());
        sum += i->get_count();
    }
    return clamp_s32(sum);
}

int32_t player_inventory::count_ammo(uint32_t preset_key, bool with_firearms, const inventory_item* skip) {
    int64_t sum = 0;
    bool found = false;
    for (inventory_item* i : items) {
        if (!i || i == skip) continue;
        weapon_magazined_base* w = with_firearms ? magazined_of(i) : nullptr;
        if (w) {
            // A firearm's magazine and chamber hold one ammunition: its rounds count once.
            if (w->ammo_key == preset_key) {
                sum += w->get_loaded(true);
                found = true;
            }
        } else if (i->preset_key() == preset_key) {
            sum += i->get_count();
            found = true;
        }
    }
    return found ? clamp_s32(sum) : -1;
}

// ---- money ----------------------------------------------------------------------------------------

ammo* player_inventory::money_item() const {
    for (inventory_item* i : items)
        if (ammo* a = ammo_of(i); a && a->is_money()) return a;
    return nullptr;
}

namespace {
// The firearm's loaded rounds when they are of a money box the player carries.
uint32_t money_rounds(const player_inventory& inv, inventory_item* i) {
    weapon_magazined_base* w = magazined_of(i);
    if (!w || w->ammo_key == weapon::no_ammo_key) return 0;
    const ammo* a = ammo_of(inv.find_preset(w->ammo_key, false));
    return a && a->is_money() ? w->get_loaded(true) : 0u;
}
} // namespace

uint32_t player_inventory::money() const {
    if (game_options & game_option_unlimited_ammo) return unlimited_money;
    uint64_t sum = 0;
    for (inventory_item* i : items) {
        if (ammo* a = ammo_of(i); a && a->is_money()) sum += a->get_count();
        sum += money_rounds(*this, i);
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

void player_inventory::change_money(int32_t amount, uint32_t reason) {
    uint64_t due = amount < 1 ? uint64_t(-int64_t(amount)) : 0u;
    // With unlimited ammunition the money boxes neither pay nor receive.
    const bool unlimited = (game_options & game_option_unlimited_ammo) != 0;
    for (inventory_item* i : items) {
        if (unlimited) break;
        ammo* a = ammo_of(i);
        if (!a || !a->is_money()) continue;
        if (amount > 0) {
            const uint64_t n = uint64_t(a->get_count()) + uint64_t(amount);
            a->set_count(n > 0xFFFFu ? 0xFFFFu : uint32_t(n));
            return;
        }
        const uint32_t have = a->get_count();
        const uint32_t paid = due < have ? uint32_t(due) : have;
        a->set_count(have - paid);
        due -= paid;
    }
    // The rest comes out of money rounds loaded in the firearms, the pistol's first.
    for (uint8_t k : {secondary_slot, primary_slot_1, primary_slot_2}) {
        if (due == 0) break;
        for (inventory_item* i : items) {
            if (!i || i->slot_kind() != k) continue;
            const uint32_t have = money_rounds(*this, i);
            if (have == 0) continue;
            const uint32_t paid = due < have ? uint32_t(due) : have;
            magazined_of(i)->set_loaded(have - paid);
            due -= paid;
            break;
        }
    }
    // The player's scripts hear what was spent and why.
    if (amount < 0)
        if (cplayer* p = uobject_cast<cplayer>(owner_entity())) p->notify_gold_spend(amount, reason);
}

// ---- ammunition in bulk -----------------------------------------------------------------------------

void player_inventory::reduce_loaded_ammo(uint32_t ammo_key, uint32_t amount) {
    for (inventory_item* i : items) {
        weapon_magazined_base* w = magazined_of(i);
        if (!w || w->ammo_key != ammo_key) continue;
        const uint32_t n = w->get_loaded(true);
        w->set_loaded(n > amount ? n - amount : 0u);
    }
}

void player_inventory::clear_ammo(uint32_t ammo_key, bool with_weapons) {
    for (inventory_item* i : items) {
        if (!i) continue;
        if (weapon_magazined_base* w = magazined_of(i)) {
            if (with_weapons && w->ammo_key == ammo_key) w->set_loaded(0);
            continue;
        }
        if (i->preset_key() != ammo_key) continue;
        if (ammo_of(i) || with_weapons || !i->keeps_amount()) i->set_count(0);
    }
}

void player_inventory::set_single(uint32_t preset_key) {
    inventory_item* i = find_preset(preset_key, false);
    if (!i) return;
    i->set_count(1);
    i->on_amount_changed();
}

void player_inventory::refresh_hud() {
    if (g_game && g_game->hud) g_game->hud->refresh_inventory();
}

// ---- ammunition and loot ----------------------------------------------------------------------------

uint32_t player_inventory::take_ammo_amount(const ammo* source, uint32_t amount) {
    if (!source) return amount;
    if (amount == 0) return 0;
    ammo* into = ammo_of(find_preset(source->preset_key(), false));
    if (!into) return amount;
    const uint32_t fits = room_for(into).count;
    if (fits == 0) return amount;
    const uint32_t taken = amount < fits ? amount : fits;
    into->set_count(into->get_count() + taken);
    if (owner_entity() && g_level && owner_entity() == g_level->player_entity() && g_game && g_game->hud)
        g_game->hud->on_ammo_taken(into->is_money(), taken, into->hud_pickup());
    // Money received goes to the money listeners negated.
    if (into->is_money())
        if (cplayer* p = uobject_cast<cplayer>(owner_entity())) p->notify_money(0u - taken);
    refresh_hud();
    return amount - taken;
}

bool player_inventory::collect_loot(uobject* source, loot_summary& out) {
    for (loot_entry& e : out.entries) {
        e.item.reset();
        e.count = 0;
    }
    if (!source) return false;
    bool any = false;
    for (weak_ref& r : source->children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        if (!i) continue;
        for (uint32_t n = 0; n < loot_kinds; ++n) {
            loot_entry& e = out.entries[n];
            if (e.kind != i->slot_kind() || e.item.get<uobject>()) continue;
            e.item.set_object(static_cast<uobject*>(i));
            uint32_t c = room_for(i).count;
            // Filters are taken in whole minutes.
            if (e.kind == filter_slot) c -= c % 60;
            e.count = c < out.maximum[n] ? c : out.maximum[n];
            any = any || e.count != 0;
        }
    }
    return any;
}

bool player_inventory::find_matching_ammo(uobject* source, matching_ammo& out) {
    out = matching_ammo{};
    weapon_magazined_base* second = magazined_of(find_kind(primary_slot_1, false));
    weapon_magazined_base* first = magazined_of(find_kind(secondary_slot, false));
    if (!source || (!second && !first)) return false;
    constexpr uint32_t none = weapon::no_ammo_key;
    const uint32_t keys[4] = {second ? second->ammo_key : none, first ? first->ammo_key : none,
                              second ? second->attachment_ammo_key() : none,
                              first ? first->attachment_ammo_key() : none};
    ammo** links[4] = {&out.second, &out.first, &out.second_addon, &out.first_addon};
    for (weak_ref& r : source->children) {
        ammo* a = ammo_of(r.get<uobject>());
        if (!a) continue;
        // The first key that matches decides; a later box overwrites an earlier one.
        for (uint32_t k = 0; k < 4; ++k)
            if (keys[k] != none && a->preset_key() == keys[k]) {
                *links[k] = a;
                break;
            }
    }
    return out.second || out.first;
}

bool player_inventory::can_take_ammo(uobject* source) {
    uobject* player = owner_entity();
    matching_ammo found;
    if (!player || !source) return false;
    find_matching_ammo(source, found);
    for (ammo* a : {found.second, found.first, found.second_addon, found.first_addon})
        if (a && a->can_be_given(source, player)) return true;
    return false;
}

void player_inventory::take_ammo(uobject* source) {
    uobject* player = owner_entity();
    matching_ammo found;
    if (!player || !source) return;
    find_matching_ammo(source, found);
    for (ammo* a : {found.second, found.first, found.second_addon, found.first_addon})
        if (a) a->give(source, player);
}

// ---- network reports --------------------------------------------------------------------------------

namespace {
void replicate_to_player(inventory_item* item, uobject* player, uint32_t copies) {
    if (item && player && copies) net_replicate_spawn(item, player, copies, false, false);
}
} // namespace

void player_inventory::report_received(inventory_item* item, uint32_t amount) {
    if (amount == 0) return;
    replicate_to_player(item, owner_entity(), amount);
}

void player_inventory::report_count_received(inventory_item* item, uint32_t amount) {
    if (amount == 0 || !item) return;
    item->take_received_count(float(amount));
    replicate_to_player(item, owner_entity(), 1);
}

void player_inventory::report_amount_received(inventory_item* item, uint32_t amount) {
    if (amount == 0 || !item) return;
    item->take_received_amount(amount);
    replicate_to_player(item, owner_entity(), 1);
}

void player_inventory::report_flag_received(inventory_item* item, uint32_t amount) {
    if (amount == 0 || !item) return;
    item->take_delivered_flag();
    replicate_to_player(item, owner_entity(), amount);
}

bool player_inventory::give_items(uint8_t kind, uint32_t count, const weak_ref& receiver,
                                  weak_ref* last_moved, bool to_parent_bone) {
    u_vector<inventory_item*> moving;
    uint32_t left = count;
    for (inventory_item* i : items) {
        if (!i || i->slot_kind() != kind) continue;
        if (i->class_maximum() > 1 || i->get_count() > 1) {
            // A stack pays from its count: nothing moves.
            const uint32_t have = i->get_count();
            if (count == 255 || left >= have) {
                i->set_count(0);
                left = count == 255 ? 0 : left - have;
            } else {
                i->set_count(have - left);
                left = 0;
            }
            return left == 0;
        }
        if (count != 255 && left == 0) break;
        moving.push_back(i);
        if (count != 255) --left;
    }
    inventory_item* in_hands = hands_item();
    for (inventory_item* i : moving) {
        const bool worn = (kind == gasmask_slot && current_request().gasmask != 255) ||
                          (kind == nightvision_slot && current_request().nightvision != 255);
        if (i == in_hands || worn) {
            queue_transfer(i, receiver, to_parent_bone ? 1 : 0);
            if (current_request().is_idle()) schedule_retry(1);
        } else {
            inventory::queue_transfer(i, receiver, to_parent_bone ? 1 : 0);
        }
        if (last_moved) last_moved->set_object(static_cast<uobject*>(i));
    }
    moving.free();
    return count == 255 || left == 0;
}

// ---- weapon add-ons across levels ---------------------------------------------------------------

void player_inventory::weapon_item_presets(uint8_t kind, u_vector<uint32_t>& set) {
    const weapon_magazined_base* w = magazined_of(find_kind(kind, true));
    const weapon_magazined_section* d = w ? w->magazined_desc : nullptr;
    if (!d) return;
    for (uint32_t i = 0; i < d->weapon_items_spawner.size(); ++i) {
        bool known = false;
        for (uint32_t k : set)
            known = known || k == d->weapon_items_spawner[i];
        if (!known) set.push_back(d->weapon_items_spawner[i]);
    }
}

void player_inventory::weapon_items_collect(u_vector<uobject_link>& level_items, u_vector<weak_ref>& out) {
    u_vector<uint32_t> set;
    for (uint8_t k : {secondary_slot, primary_slot_1, primary_slot_2})
        weapon_item_presets(k, set);
    if (!set.empty())
        for (uobject_link& l : level_items) {
            inventory_item* i = l.resolve() ? uobject_cast<inventory_item>(l.link.get<uobject>()) : nullptr;
            if (!i) continue;
            for (uint32_t k : set)
                if (i->preset_key() == k) {
                    out.push_back(i->get_self_ref());
                    break;
                }
        }
    set.free();
}
