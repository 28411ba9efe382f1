// The player's hands guards, civil mode and the queue of items leaving the player.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_classes.h"
#include "game/player/inventory/player_inventory.h"

extern console_var<int32_t> g_log_hands;

// ---- queries ------------------------------------------------------------------------------------

float player_inventory::sum_of_kind(const inventory_item* item, uint8_t kind) {
    if (kind == 255) kind = item ? item->slot_kind() : uint8_t(no_slot);
    float sum = 0.0f;
    for (inventory_item* i : items)
        if (i && i->is_available() && i->slot_kind() == kind) sum += float(i->get_count());
    return sum;
}

uint8_t player_inventory::last_firearm_kind(bool flag) const {
    for (int h = int(history_count) - 1; h >= 0; --h) {
        const uint8_t k = history[h].hands_kind();
        if (is_firearm_kind(k)) return k;
    }
    return flag ? uint8_t(primary_slot_1) : uint8_t(255);
}

bool player_inventory::goggles_blocked_by_weapon() {
    inventory_item* i = hands_item();
    return i && is_firearm_kind(i->slot_kind()) && i->blocks_goggles();
}

bool player_inventory::hands_busy(bool pending_check, bool current_only) {
    if (waiting_state == 255 || waiting_state == 1 || retry_scheduled) return true;
    if (!current_request().is_idle()) return true;
    if (pending_check && !pending.is_idle())
        return !pending.has_civil() || (pending.last_civil_flags() & hands_kind_bit(pending.hands_kind()));
    inventory_item* i = current_only ? hands_item_of_current(0) : hands_item();
    return i && i->has_running_action() && i->is_busy();
}

// ---- guards -------------------------------------------------------------------------------------

namespace {
bool refused(bool civil_check, const hands_request& r, uint32_t bit) {
    return civil_check && r.civil_forbids(bit);
}
} // namespace

bool player_inventory::can_use_medkit(bool civil_check) {
    return !refused(civil_check, current_request(), 0x80u) && inventory::can_use_medkit(civil_check);
}
bool player_inventory::can_use_gasmask(bool needs_filter, bool civil_check) {
    // The pending request's block: a block just pushed refuses the mask before the hands copy it.
    return !refused(civil_check, pending, 0x10u) && inventory::can_use_gasmask(needs_filter, civil_check);
}
bool player_inventory::can_use_lighter(bool) {
    if (pending.civil_forbids(0x80000u)) return false;
    if (!current_request().is_idle() || pending.incoming_item) return false;
    pending.lock_transfers();
    const bool queued = !pending.transfers.empty();
    pending.unlock_transfers();
    if (queued) return false;
    inventory_item* active = hands_item();
    if (!active) return true;
    // Beside a weapon the lighter goes into its left hand (the weapon refuses where it may not
    // take it); over the map it is the map's own.
    return !active->has_running_action() && active->can_switch() &&
           (active->item_weapon() || active->answers_action(lighter_slot));
}
bool player_inventory::can_change_filter(bool civil_check) {
    if (refused(civil_check, pending, 0x10u) || !inventory::can_change_filter(civil_check)) return false;
    const inventory_item* mask = find_kind(gasmask_slot, true);
    return mask && mask->guard_a();
}
bool player_inventory::can_use_nightvision(bool civil_check) {
    return !refused(civil_check, current_request(), 0x20u) && inventory::can_use_nightvision(civil_check);
}
bool player_inventory::can_throw_grenade(bool civil_check) {
    return !refused(civil_check, current_request(), 0x8u) && inventory::can_throw_grenade(civil_check);
}
bool player_inventory::can_throw_sticky(bool civil_check) {
    return !refused(civil_check, current_request(), 0x200u) && inventory::can_throw_sticky(civil_check);
}
bool player_inventory::can_throw_flame(bool civil_check) {
    return !refused(civil_check, current_request(), 0x2000u) && inventory::can_throw_flame(civil_check);
}
bool player_inventory::can_use_fast_knife(bool civil_check) {
    return !refused(civil_check, current_request(), 0x800u) && inventory::can_use_fast_knife(civil_check);
}
bool player_inventory::can_throw_knife(bool civil_check) {
    return !refused(civil_check, current_request(), 0x1u) && inventory::can_throw_knife(civil_check);
}
bool player_inventory::can_place_claymore(bool civil_check) {
    return !refused(civil_check, current_request(), 0x4000u) && inventory::can_place_claymore(civil_check);
}
bool player_inventory::can_place_c4(bool civil_check) {
    return !refused(civil_check, current_request(), 0x40000u) && inventory::can_place_c4(civil_check);
}
bool player_inventory::can_use_heap(bool civil_check) {
    return inventory::can_use_heap(civil_check);
}
bool player_inventory::can_use_charger(bool civil_check) {
    return !refused(civil_check, current_request(), 0x1000u) && inventory::can_use_charger(civil_check);
}

bool player_inventory::can_throw(uint8_t kind) {
    switch (kind) {
    case grenade_slot:
        return can_throw_grenade(true);
    case grenade_sticky:
        return can_throw_sticky(true);
    case grenade_flame_slot:
        return can_throw_flame(true);
    default:
        return can_throw_grenade(false) || can_throw_sticky(false) || can_throw_flame(false);
    }
}

// ---- civil mode ---------------------------------------------------------------------------------

bool player_inventory::civil_allows_hands() const {
    const hands_request& c = current_request();
    const uint8_t k = c.hands_kind();
    if (k == no_slot) return true;
    if (c.item == index_of_kind(k) && c.action == 255) return true;
    if (!pending.has_civil()) return true;
    return (pending.last_civil_flags() & hands_kind_bit(k)) != 0;
}

void player_inventory::fire_civil_callback() {
    if (pending.civil.empty()) return;
    // Taken out first: the callback fires once, and it may push or remove blocks itself.
    delegate d = pending.civil.back().callback;
    pending.civil.back().callback = delegate();
    if (!d.empty()) d.invoke();
}

void player_inventory::set_civil(bool on, const delegate& callback, uint32_t flags, uint32_t, uint32_t,
                                 const void* block) {
    log_printf("civil %s", on ? "activate" : "deactivate");
    // Under the owner's thread word: a script pushing a block and the entity's hands update never
    // interleave (the word is re-entrant for the thread that holds it).
    std::atomic<uint32_t> none{0};
    uobject* o = owner_entity();
    owner_lock_scope hold(o ? o->owner_thread : none);
    if (on) {
        bool known = false;
        for (const civil_request& c : pending.civil)
            known = known || (block && c.block == block);
        if (!known) {
            if (civil_request* c = pending.civil.emplace_back()) {
                c->callback = callback;
                c->block = block;
                c->flags = flags;
                if (civil_allows_hands()) fire_civil_callback();
            }
        }
    } else if (!pending.civil.empty()) {
        pending.civil.erase(pending.civil.size() - 1u);
        // Leaving civil mode with nothing in the hands takes the weapon held before it.
        if (pending.is_empty_hands()) set_weapon_request(pending, history[history_count > 1 ? 1 : 0].item);
    }
    // The hands follow at once when they are at rest.
    inventory_item* active = hands_item();
    if (current_request().is_idle() && (!active || active->can_switch())) {
        hands_update u;
        u.choice_flag = 1;
        update_hands(u);
    }
}

uint32_t player_inventory::forget_civil(const void* block, const delegate& callback) {
    uint32_t found = 0;
    hands_request& c = history[history_count ? history_count - 1 : 0];
    for (hands_request* r : {&c, &pending}) {
        bool here = false;
        for (civil_request& e : r->civil) {
            if (block && e.block == block) {
                e.block = nullptr;
                here = true;
            }
            if (!callback.empty() && e.callback == callback) e.callback = delegate();
        }
        found += here ? 1u : 0u;
    }
    return found;
}

// ---- item moves ---------------------------------------------------------------------------------

void player_inventory::queue_transfer(inventory_item* item, const weak_ref& parent, uint8_t to_parent_bone) {
    if (!item) return;
    pending.lock_transfers();
    if (item_transfer* t = pending.transfers.emplace_back()) {
        t->item = item;
        t->parent = parent;
        t->to_parent_bone = to_parent_bone;
    }
    pending.unlock_transfers();
}

void player_inventory::queue_transfer_at(inventory_item* item, const matrix& transform) {
    if (!item) return;
    pending.lock_transfers();
    if (item_transfer* t = pending.transfers.emplace_back()) {
        t->item = item;
        t->parent.set_object(static_cast<uobject*>(item));
        t->transform = transform;
    }
    pending.unlock_transfers();
}

void player_inventory::set_transfer_parent(const weak_ref& entity, const str_shared& bone,
                                           const matrix_43T& offset) {
    attach_entity = entity;
    attach_bone = bone;
    attach_offset = offset;
}

bool player_inventory::transfer_ready() {
    pending.lock_transfers();
    inventory_item* head = pending.transfers.empty() ? nullptr : pending.transfers[0].item;
    const uint8_t k = head ? head->slot_kind() : uint8_t(no_slot);
    pending.unlock_transfers();
    if (!head) return false;
    if (k == gasmask_slot) return pending.gasmask != 1;
    if (k == nightvision_slot) return pending.nightvision != 1;
    return head != hands_item();
}

void player_inventory::run_transfer() {
    item_transfer t;
    pending.lock_transfers();
    const bool any = !pending.transfers.empty();
    if (any) t = pending.transfers[0];
    pending.unlock_transfers();
    if (!any) return;
    if (g_log_hands.get() && t.item) {
        const uobject* to = t.parent.get<uobject>();
        const uobject* item = static_cast<const uobject*>(t.item);
        log_printf("* [hands] %s: %s leaves the hands, %s%s", owner_name(),
                   item->name.is_null() ? "" : item->name.c_str(),
                   !to          ? "let go where it is"
                   : to == item ? "placed into the world"
                                : "to ",
                   to && to != item && !to->name.is_null() ? to->name.c_str() : "");
    }
    // Only the detach this move asks for keeps the rest.
    if (t.item) t.item->rest_when_put_down = t.rest;
    move_item(t, attach_entity, attach_bone, attach_offset);
    pending.lock_transfers();
    // The head is removed only when it is still the move just run.
    if (!pending.transfers.empty() && pending.transfers[0].item == t.item) pending.transfers.erase(0);
    pending.unlock_transfers();
}

void player_inventory::report_civil_in_force() {
    if (g_log_hands.get())
        log_printf("* [hands] %s: civil block 0x%08X in force", owner_name(), pending.last_civil_flags());
}

// ---- the console's civil block ------------------------------------------------------------------
// "player_civil <flags>" puts a civil block on the level player's hands as a script would (bit n of
// the flags allows slot kind n), "player_civil off" lifts the newest; both at the player's next
// post-update, so the console never runs the hands between two of its steps. A test aid.

namespace {

struct pending_civil {
    spin_lock lock;
    uint32_t flags = 0;
    bool on = false;
    std::atomic<bool> armed{false};
} g_pending_civil;

void cmd_player_civil(const char* args) {
    const char* a = args ? args : "";
    while (*a == ' ')
        ++a;
    bool on = true;
    uint32_t flags = 0;
    if (std::strncmp(a, "off", 3) == 0) {
        on = false;
    } else {
        char* end = nullptr;
        const unsigned long v = std::strtoul(a, &end, 0);
        if (end == a || v > 0xFFFFFFFFul) {
            log_printf("~ player_civil: a flags value (bit n allows slot kind n) or \"off\" is needed");
            return;
        }
        flags = uint32_t(v);
    }
    lock_guard<spin_lock> g(g_pending_civil.lock);
    g_pending_civil.on = on;
    g_pending_civil.flags = flags;
    g_pending_civil.armed.store(true, std::memory_order_release);
}

cmd_func player_civil_cmd("player_civil", &cmd_player_civil, cmd_enabled);

// "player_drop <item>": the named item the level player holds leaves it through the hands' queue,
// let go where it is once it is out of the hands. A test aid.
struct pending_drop {
    spin_lock lock;
    char name[128] = {};
    std::atomic<bool> armed{false};
} g_pending_drop;

void cmd_player_drop(const char* args) {
    const char* a = args ? args : "";
    while (*a == ' ')
        ++a;
    size_t n = 0;
    while (a[n] && a[n] != ' ' && a[n] != '\r' && a[n] != '\n')
        ++n;
    if (n == 0 || n >= sizeof g_pending_drop.name) {
        log_printf("~ player_drop: the name of an item the player holds is needed");
        return;
    }
    lock_guard<spin_lock> g(g_pending_drop.lock);
    std::memcpy(g_pending_drop.name, a, n);
    g_pending_drop.name[n] = 0;
    g_pending_drop.armed.store(true, std::memory_order_release);
}

cmd_func player_drop_cmd("player_drop", &cmd_player_drop, cmd_enabled);

void take_console_drop(player_inventory& inv) {
    if (!g_pending_drop.armed.load(std::memory_order_acquire)) return;
    char name[sizeof g_pending_drop.name];
    {
        lock_guard<spin_lock> g(g_pending_drop.lock);
        std::memcpy(name, g_pending_drop.name, sizeof name);
        g_pending_drop.armed.store(false, std::memory_order_relaxed);
    }
    inventory_item* found = nullptr;
    for (inventory_item* i : inv.items) {
        const uobject* o = i;
        if (o && !o->name.is_null() && std::strcmp(o->name.c_str(), name) == 0) found = i;
    }
    if (!found) {
        log_printf("~ player_drop: the player holds no item [%s]", name);
        return;
    }
    inv.queue_transfer(found, weak_ref(), 0);
    // The hands follow at once when they are at rest; else the end of their motion runs them.
    inv.update_if_idle(0, 255, 1, 0, 0, 0, 0);
}

} // namespace

void take_console_hands(player_inventory& inv) {
    take_console_drop(inv);
    if (!g_pending_civil.armed.load(std::memory_order_acquire)) return;
    bool on = false;
    uint32_t flags = 0;
    {
        lock_guard<spin_lock> g(g_pending_civil.lock);
        on = g_pending_civil.on;
        flags = g_pending_civil.flags;
        g_pending_civil.armed.store(false, std::memory_order_relaxed);
    }
    // The console's blocks have no script block: each one typed is a block of its own.
    inv.set_civil(on, on ? make_member_delegate<&player_inventory::report_civil_in_force>(&inv) : delegate(),
                  flags, 0, 0, nullptr);
}
