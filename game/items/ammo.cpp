// The ammunition box: its configuration and count, taking it into use, merging, filling, paying
// and handing its rounds to a taker's box of the same class.
#include <cmath>
#include <utility>

#include "core/archive/archive_io.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/session_commands.h"
#include "physics/world/forms/cform_restrictor.h"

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

// ---- the loot heap's configuration and take record ----------------------------------------------

namespace {

// Both directions of the heap's keys after the item's own; one order for reader and writer.
bool io_heap_config(archive_stream& ar, heap& h) {
    io(ar, "count", h.count);
    for (auto [key, field] :
         {std::pair{"ammo_loaded", &h.ammo_loaded}, std::pair{"dynamite", &h.dynamite},
          std::pair{"sdynamite", &h.sdynamite}, std::pair{"fdynamite", &h.fdynamite},
          std::pair{"ldynamite", &h.ldynamite}, std::pair{"medkit", &h.medkit},
          std::pair{"filter", &h.filter}, std::pair{"knife", &h.knife}, std::pair{"arrow", &h.arrow},
          std::pair{"claymore", &h.claymore}, std::pair{"c4", &h.c4}})
        io(ar, key, *field);
    io(ar, "heap_type", h.heap_type);
    io(ar, "auto_delivery_timer", h.auto_delivery_timer);
    io(ar, "active_on_level", h.active_on_level);
    io(ar, "money_stor", h.money_stor);
    io(ar, "killer_idx", h.killer_idx);
    io(ar, "victim_idx", h.victim_idx);
    io(ar, "money_prop_id", h.money_prop_id);
    io(ar, "resp_prop_id", h.resp_prop_id);
    io(ar, "sphere", h.sphere);
    return !ar.failed();
}

uint32_t at_most(uint32_t amount, uint32_t count) {
    return amount < count ? amount : count;
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

uint32_t get_u16(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// Each amount cut to its field's width.
uint32_t bits(uint32_t v, uint32_t width, uint32_t shift) {
    return (v & ((1u << width) - 1u)) << shift;
}

uint32_t field(uint32_t word, uint32_t width, uint32_t shift) {
    return (word >> shift) & ((1u << width) - 1u);
}

} // namespace

bool heap::load_config(archive_stream& ar, uint16_t version) {
    return inventory_item::load_config(ar, version) && load_heap_keys(ar);
}

void heap::save_config(archive_stream& ar) {
    inventory_item::save_config(ar);
    save_heap_keys(ar);
}

bool heap::load_heap_keys(archive_stream& ar) {
    stop_sphere();
    if (!io_heap_config(ar, *this)) return false;
    // Only the auto-delivery heap switches itself on where it lies.
    if (heap_type != 2) active_on_level = false;
    if ((heap_type == 2 && active_on_level) || heap_type == 1) start_sphere(g_engine.timer.game_ms);
    return true;
}

// ---- the take record between peers ------------------------------------------------------------

namespace {

// The record's ten fields in the amounts' own order.
constexpr uint32_t heap_amounts::*record_fields[10] = {
    &heap_amounts::knife,     &heap_amounts::filter,    &heap_amounts::dynamite, &heap_amounts::sdynamite,
    &heap_amounts::fdynamite, &heap_amounts::ldynamite, &heap_amounts::arrow,    &heap_amounts::medkit,
    &heap_amounts::claymore,  &heap_amounts::c4};

heap_amounts amounts_of(const uint32_t (&fields)[10]) {
    heap_amounts a;
    for (uint32_t i = 0; i < 10; ++i)
        a.*record_fields[i] = fields[i];
    return a;
}

} // namespace

bool heap::can_be_used_by(uobject* user, uint32_t flag, bool& redirect) {
    (void)flag;
    redirect = false;
    return user && user->is_alive() && !(user->state_flags & uobject_destroying) && user->as_item_user() &&
           !(state_flags & uobject_destroying) && !parent.is_alive();
}

bool heap::gives_to(uobject* taker) {
    bool redirect = false;
    return can_be_used_by(taker, 0, redirect);
}

bool heap::accept_fields(uint32_t (&fields)[10]) {
    if (state_flags & uobject_destroying) return false;
    heap_amounts a = amounts_of(fields);
    heap_clamp_request(a);
    for (uint32_t i = 0; i < 10; ++i)
        fields[i] = a.*record_fields[i];
    return true;
}

void heap::receive_fields(uobject* taker, const uint32_t (&fields)[10]) {
    if (!taker || (state_flags & uobject_destroying)) return;
    heap_amounts a = amounts_of(fields);
    heap_clamp_request(a);
    heap_give_contents(taker, a);
}

// ---- the heap's sphere --------------------------------------------------------------------------

void heap::start_sphere(uint32_t now_ms) {
    stop_sphere();
    if (sphere.w <= 0.0f || (heap_type != 1 && heap_type != 2)) return;
    zone_shape shape;
    shape.type = zone_shape_sphere;
    shape.extent = vec3f{sphere.x, sphere.y, sphere.z};
    shape.radius = sphere.w;
    trigger_form = trigger_owner.make_trigger(*this, &shape, 1, trigger);
    if (!trigger_form) return;
    sphere_at = vec3f{world.m[3][0], world.m[3][1], world.m[3][2]};
    if (heap_type == 2) {
        const uint64_t due = uint64_t(now_ms) + first_delivery_ms;
        next_delivery = due > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(due);
    }
    // The first update sees whether the placement came after the configuration.
    schedule_world_update();
}

void heap::follow_sphere() {
    move_posted = false;
    if (!trigger_form) return;
    trigger_form->update(true, world);
    sphere_at = vec3f{world.m[3][0], world.m[3][1], world.m[3][2]};
}

void heap::stop_sphere() {
    trigger_form = nullptr;
    trigger.reset();
    next_delivery = 0xFFFFFFFFu;
    std::lock_guard<spin_lock> hold(occupants_lock);
    occupants.clear();
}

void heap::destroy() {
    stop_sphere();
    inventory_item::destroy();
}

void heap::update(uint32_t time, matrix& m) {
    inventory_item::update(time, m);
    if (!sphere_on()) return;
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    const vec3f d = at - sphere_at;
    if (d.x * d.x + d.y * d.y + d.z * d.z > 1.0e-6f && !move_posted.exchange(true) && g_entity_manager)
        g_entity_manager->queue_notify(get_self_ref(), weak_ref(), sphere_moved);
    if (heap_type != 2 || next_delivery == 0xFFFFFFFFu) return;
    if (g_engine.timer.game_ms >= next_delivery && !delivery_posted.exchange(true) && g_entity_manager)
        g_entity_manager->queue_notify(get_self_ref(), weak_ref(), deliver_due);
    schedule_world_update();
}

void heap::on_deferred_notify(const weak_ref& other, uint32_t value) {
    if (value == deliver_due) {
        delivery_posted = false;
        deliver(g_engine.timer.game_ms);
        return;
    }
    if (value == sphere_moved) return follow_sphere();
    if (value > 1) return inventory_item::on_deferred_notify(other, value);
    uobject* e = other.get<uobject>();
    if (!sphere_on()) return;
    {
        std::lock_guard<spin_lock> hold(occupants_lock);
        if (value == 1) {
            // The one leaving goes, and with it any occupant gone since (a leave of a gone entity
            // names nobody).
            for (uint32_t i = occupants.size(); i-- > 0;) {
                uobject* o = occupants[i].get<uobject>();
                if (o && o != e) continue;
                occupants[i] = occupants[occupants.size() - 1];
                occupants.pop_back();
            }
            return;
        }
        if (!e) return;
        uint32_t at = occupants.size();
        for (uint32_t i = 0; i < occupants.size(); ++i)
            if (occupants[i].get<uobject>() == e) at = i;
        if (at == occupants.size()) occupants.push_back(other);
    }
    // A money drop goes to the first player who walks in: a character without a purse leaves it.
    human* h = uobject_cast<human>(e);
    const inventory* inv = h ? h->get_inventory() : nullptr;
    bool redirect = false;
    if (heap_type == 1 && inv && inv->is_player_inventory() && e->is_alive() &&
        can_be_used_by(e, 0, redirect))
        on_use_start(e);
}

void heap::deliver(uint32_t now_ms) {
    if (heap_type != 2 || !sphere_on() || next_delivery == 0xFFFFFFFFu || now_ms < next_delivery) return;
    u_small_vector<weak_ref, 8> inside;
    {
        std::lock_guard<spin_lock> hold(occupants_lock);
        for (uint32_t i = 0; i < occupants.size(); ++i)
            inside.push_back(occupants[i]);
    }
    for (uint32_t i = 0; i < inside.size() && !(state_flags & uobject_destroying); ++i) {
        uobject* e = inside[i].get<uobject>();
        bool redirect = false;
        if (e && e->is_alive() && can_be_used_by(e, 0, redirect)) on_use_start(e);
    }
    // A missed tick is not made up: the next one falls a whole interval after this one.
    const uint32_t step = auto_delivery_timer ? auto_delivery_timer : 1u;
    const uint64_t due = uint64_t(now_ms) + step;
    next_delivery = due > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(due);
}

void heap::save_heap_keys(archive_stream& ar) {
    io_heap_config(ar, *this);
}

void heap::heap_clamp_request(heap_amounts& a) const {
    a.knife = at_most(a.knife, knife);
    a.filter = at_most(a.filter, filter);
    a.dynamite = at_most(a.dynamite, dynamite);
    a.sdynamite = at_most(a.sdynamite, sdynamite);
    a.fdynamite = at_most(a.fdynamite, fdynamite);
    a.ldynamite = at_most(a.ldynamite, ldynamite);
    a.arrow = at_most(a.arrow, arrow);
    a.medkit = at_most(a.medkit, medkit);
    a.claymore = at_most(a.claymore, claymore);
    a.c4 = at_most(a.c4, c4);
}

void heap_take_event::pack(uint8_t (&out)[size]) const {
    const heap_amounts& a = amounts;
    put_u16(out, taker);
    put_u16(out + 2, heap);
    put_u16(out + 4, bits(a.filter, 10, 0) | bits(a.arrow, 5, 10));
    put_u16(out + 6,
            bits(a.knife, 3, 0) | bits(a.dynamite, 3, 3) | bits(a.sdynamite, 3, 6) | bits(a.fdynamite, 3, 9));
    put_u16(out + 8,
            bits(a.ldynamite, 5, 0) | bits(a.medkit, 3, 5) | bits(a.claymore, 3, 8) | bits(a.c4, 3, 11));
}

bool heap_take_event::unpack(const uint8_t* record, uint32_t length) {
    if (!record || length < size) return false;
    taker = uint16_t(get_u16(record));
    heap = uint16_t(get_u16(record + 2));
    const uint32_t w1 = get_u16(record + 4), w2 = get_u16(record + 6), w3 = get_u16(record + 8);
    heap_amounts& a = amounts;
    a.filter = field(w1, 10, 0);
    a.arrow = field(w1, 5, 10);
    a.knife = field(w2, 3, 0);
    a.dynamite = field(w2, 3, 3);
    a.sdynamite = field(w2, 3, 6);
    a.fdynamite = field(w2, 3, 9);
    a.ldynamite = field(w3, 5, 0);
    a.medkit = field(w3, 3, 5);
    a.claymore = field(w3, 3, 8);
    a.c4 = field(w3, 3, 11);
    return true;
}

// ---- taking from the loot heap ------------------------------------------------------------------

namespace {

// The loot kinds a heap caps, with its count of each and the take record's amount.
struct heap_kind {
    uint8_t kind;
    uint32_t heap::*count;
    uint32_t heap_amounts::*amount;
};
constexpr heap_kind heap_kinds[] = {
    {knife_slot, &heap::knife, &heap_amounts::knife},
    {filter_slot, &heap::filter, &heap_amounts::filter},
    {grenade_slot, &heap::dynamite, &heap_amounts::dynamite},
    {grenade_sticky, &heap::sdynamite, &heap_amounts::sdynamite},
    {grenade_flame_slot, &heap::fdynamite, &heap_amounts::fdynamite},
    {launcher_time, &heap::ldynamite, &heap_amounts::ldynamite},
    {arrow_slot, &heap::arrow, &heap_amounts::arrow},
    {medkit_slot, &heap::medkit, &heap_amounts::medkit},
    {claymore_slot, &heap::claymore, &heap_amounts::claymore},
    {c4_slot, &heap::c4, &heap_amounts::c4},
};

const heap_kind* heap_kind_of(uint8_t kind) {
    for (const heap_kind& k : heap_kinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

inventory_item* first_live_of_kind(uobject& source, uint8_t kind) {
    for (weak_ref& r : source.children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        if (i && !(i->state_flags & uobject_destroying) && i->slot_kind() == kind) return i;
    }
    return nullptr;
}

// A stack gives the taker's stack of its kind the amount; a stack the taker has none of, cut to
// the amount, and any other item go over whole. A filter goes whole: the taker's stock takes the
// time it has room for.
void hand_over(inventory_item& item, uobject& taker, uint32_t amount) {
    if (item.slot_kind() != filter_slot && item.get_count() > amount &&
        item.item_transfer_to(&taker, false, false, amount, true))
        return;
    uobject::request_attach_by_ids(item.id, taker.id, str_shared(), matrix_43T::identity(), false, false);
}

} // namespace

void heap::heap_give_contents(uobject* taker, const heap_amounts& a) {
    if (!taker) return;
    for (const heap_kind& k : heap_kinds) {
        const uint32_t amount = a.*k.amount;
        if (amount == 0) continue;
        inventory_item* item = first_live_of_kind(*this, k.kind);
        if (!item) continue;
        uint32_t& held = this->*k.count;
        hand_over(*item, *taker, amount);
        held -= at_most(amount, held);
    }
}

// The phrases of the level's speech table a taker says.
constexpr uint32_t loot_taken_phrase = 44, money_taken_phrase = 50;

void heap::start_use(uobject* user) {
    if (!user || (state_flags & uobject_destroying)) return;
    human* h = uobject_cast<human>(user);
    inventory* inv = h ? h->get_inventory() : nullptr;
    // Whether the use moved anything: a delivery heap's tick that hands nothing is no take.
    bool took = false;
    // The money is moved once: a second entrant of the same frame finds none left.
    if (money_stor && inv && inv->is_player_inventory()) {
        took = true;
        static_cast<player_inventory*>(inv)->change_money(
            int32_t(money_stor > 0x7FFFFFFFu ? 0x7FFFFFFFu : money_stor));
        money_stor = 0;
    }
    // The taker's firearms take the boxes of their rounds first.
    if (inv && inv->can_take_ammo(this)) {
        inv->take_ammo(this);
        took = true;
    }
    if (inv && inv->is_player_inventory()) {
        player_inventory& taker = *static_cast<player_inventory*>(inv);
        player_inventory::loot_summary loot;
        for (uint32_t n = 0; n < player_inventory::loot_kinds; ++n)
            if (const heap_kind* k = heap_kind_of(loot.entries[n].kind)) loot.maximum[n] = this->*k->count;
        if (taker.collect_loot(this, loot)) {
            took = true;
            heap_take_event e;
            e.taker = user->id;
            e.heap = id;
            for (const player_inventory::loot_entry& entry : loot.entries)
                if (const heap_kind* k = heap_kind_of(entry.kind)) e.amounts.*k->amount = entry.count;
            // One take moves what its record carries, as a peer would receive it.
            uint8_t record[heap_take_event::size];
            e.pack(record);
            e.unpack(record, sizeof record);
            heap_clamp_request(e.amounts);
            heap_give_contents(user, e.amounts);
        }
    }
    // The taker says so: its line for money, else for loot. The delivery heap hands over on every
    // tick to whoever stands in it: only a tick that handed something is said.
    if (h && (took || heap_type != 2))
        h->start_activity(heap_type == 1 ? money_taken_phrase : loot_taken_phrase, false, 0);
    // A delivery heap keeps its sphere running when emptied: something may be put into it again.
    // A money drop goes once its money is paid.
    if (((heap_empty() && heap_type != 2) || (heap_type == 1 && money_stor == 0)) && g_entity_manager)
        g_entity_manager->request_destroy(this, false);
    const uint64_t due = uint64_t(g_engine.timer.game_ms) + 1000u;
    take_timer = due > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(due);
}

bool heap::is_available() const {
    return get_count() != 0 && g_engine.timer.game_ms >= take_timer &&
           uobject_cast<cplayer>(parent.get<uobject>());
}
