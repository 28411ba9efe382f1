/*
 * Lists the trader's single goods as slots and carries out their buying and selling through world.
 * open collects the living non-ammunition objects whose kind the derived row accepts, and the keys
 * then lead to buy_selected or sell_selected on the highlighted slot. A slot keeps its object's
 * index in goods_index, and its data is read again through that index before a deal. After a deal
 * the slot's carried count and the markers are renewed, then the result and a level event are
 * sent. Closing tells the parent row, which takes the keys back.
 */
#include "ui/shop/goods_bars.h"

#include "core/log/log.h"
#include "ui/shop/bar_keys.h"
#include "ui/shop/weapon_dialog.h"

#include <cmath>

// The same kinds light the second group in trader_group_bar::open. A kind added to one place alone
// would give either a group that opens onto an empty row or goods whose group is never offered.
bool fast_trader_bar::accepts(uint8_t slot_kind) const {
    switch (slot_kind) {
    case 0:
    case 3:
    case 9:
    case 13:
    case 14:
    case 18:
        return true;
    default:
        return false;
    }
}

bool goods_trader_bar::load(archive_stream& ar) {
    const bool ok = slot_bar::load(ar);
    // The goods rows always tell what the selected goods are.
    has_add_info = true;
    return ok;
}

// A partly usable filter costs its share of the price, rounded up. With a price of 100, an amount
// of 300 and room for 200, 200 * 100 / 300 is 66.67, so the player pays 67. An amount of 0 returns
// the full price before it can become a divisor, and an unknown object costs 0.
uint32_t goods_trader_bar::item_price(uint32_t index, uint32_t extra) {
    shop_goods g;
    if (!world->object(index, g)) return 0;
    if (g.slot_kind != 8 || !g.amount) return g.price;
    const uint32_t room = world->goods_room(index, extra);
    if (room >= g.amount) return g.price;
    return uint32_t(std::ceil(float(room) * float(g.price) / float(g.amount)));
}

void goods_trader_bar::open(weapon_dialog* o, slot_bar* p, uint8_t place) {
    slots.clear();
    for (uint32_t i = 0, n = world->object_count(); i < n; ++i) {
        shop_goods g;
        // Objects with an ammunition class are left to the row of rounds, so goods are not listed
        // twice.
        if (!world->object(i, g) || !g.alive || g.ammo_class != -1 || g.slot_kind == 255) continue;
        if (!accepts(g.slot_kind)) continue;
        slot_record s = slot_template;
        s.set_content(g.caption, g.price);
        s.bar = this;
        s.group = 0;
        s.show_cost = false;
        // Skipped objects make slot positions and object indices differ, so later calls on world
        // must go through goods_index.
        s.goods_index = i;
        s.draw_flags = uint8_t(0x20 | (g.slot_kind == 8 ? 0x40 : 0));
        s.price = item_price(i, 0);
        s.carried = int32_t(world->count_of_kind(g.slot_kind));
        s.loaded = 0;
        slots.push_back(s);
    }
    // The base open picks the first selection from the finished slots. selection_changed and
    // refresh_marks need that selection and list, so they follow it.
    slot_bar::open(o, p, place);
    active = true;
    selection_changed();
    refresh_marks();
    world->level_event(open_event());
    log_printf("* [ui] %s goods bar: %u goods", row_name(), unsigned(slots.size()));
}

void goods_trader_bar::close() {
    if (!active) return;
    active = false;
    world->level_event(close_event());
    log_printf("* [ui] %s goods bar closed", row_name());
}

void goods_trader_bar::update() {
    if (active) slot_bar::update();
}

void goods_trader_bar::refresh_marks() {
    const uint32_t money = world->money();
    for (slot_record& s : slots) {
        shop_goods g;
        if (!world->object(s.goods_index, g)) continue;
        s.marker = world->goods_room(s.goods_index, 0) == 0 ? 1 : money < g.price ? 2 : 0;
    }
}

void goods_trader_bar::refresh_costs() {
    const slot_record* s = selected();
    shop_goods g;
    if (!s || !owner || !world->object(s->goods_index, g)) return;
    // A filter bought but not yet counted still takes its room.
    uint32_t extra = 0;
    if (g.slot_kind == 8) {
        const uint32_t now = world->count_of_kind(8);
        // The surplus of the slot's count over the inventory's is passed on as room already used
        // up: a slot count of 5 against 3 in the inventory gives 2. A slot count at or below the
        // inventory's gives 0, which also keeps the unsigned subtraction from wrapping.
        extra = s->carried > 0 && uint32_t(s->carried) > now ? uint32_t(s->carried) - now : 0;
    }
    owner->set_label_cost(weapon_dialog::hint_buy, shop_hint_text(owner->buy_hint_text()).c_str(),
                          item_price(s->goods_index, extra));
    owner->set_label_cost(weapon_dialog::hint_sell, shop_hint_text(owner->sell_hint_text()).c_str(),
                          ammo_sell_value(s->price, world->ammo_price_factor()));
}

void goods_trader_bar::selection_changed() {
    world->signal(shop_signal::object_browse);
    if (const slot_record* s = selected())
        log_printf("* [ui] %s goods bar: \"%s\" selected, price %u, %d carried", row_name(),
                   shop_log_text(s->caption), s->price, s->carried);
    refresh_costs();
}

void goods_trader_bar::step_selection(bool forward) {
    if (slots.empty()) return;
    selection_changing();
    const int32_t count = int32_t(slots.size());
    int32_t n = selection + (forward ? 1 : -1);
    if (n < 0) n = count - 1;
    // With a single slot both directions wrap back to the current one, and the next test ends the
    // step without a new selection.
    if (n >= count) n = 0;
    if (n == selection) return;
    const uint32_t now = world->clock_ms();
    if (slot_record* old = selected()) old->deselect(now);
    selection = n;
    slots[uint32_t(n)].select(now);
    selection_changed();
    make_selection_visible();
    if (!no_browse_on_step) world->browse_object(slots[uint32_t(n)].goods_index);
}

void goods_trader_bar::buy_selected() {
    slot_record* s = selected();
    shop_goods g;
    if (!s || !world->object(s->goods_index, g)) return;
    const uint32_t now = world->clock_ms();
    // Room is read before the purchase and used again for the amount taken, since buying changes
    // what the inventory can hold.
    const uint32_t room = world->goods_room(s->goods_index, 0);
    if (!room) {
        s->start_blink(now);
        world->report_result(0);
        log_printf("* [ui] %s goods bar: \"%s\" refused, no room", row_name(), shop_log_text(s->caption));
        return;
    }
    const uint32_t price = item_price(s->goods_index, 0);
    // Priced against the money shown, paid from the purse, which never goes below nothing.
    if (world->purse_money() < price) {
        s->start_blink(now);
        if (owner) owner->start_blink();
        world->report_result(3);
        log_printf("* [ui] %s goods bar: \"%s\" refused, %u is more than the money", row_name(),
                   shop_log_text(s->caption), price);
        return;
    }
    world->buy_goods(s->goods_index, price);
    const uint32_t amount = g.slot_kind == 8 && room < g.amount ? room : g.amount;
    s->carried = int32_t(amount + world->count_of_kind(g.slot_kind));
    s->loaded = 0;
    log_printf("* [ui] %s goods bar: \"%s\" bought for %u", row_name(), shop_log_text(s->caption), price);
    refresh_marks();
    if (g.slot_kind == 8) refresh_costs();
    world->report_result(1);
    world->level_event(buy_event());
}

void goods_trader_bar::sell_selected() {
    slot_record* s = selected();
    shop_goods g;
    if (!s || !world->object(s->goods_index, g)) return;
    // The count is taken before the sale, which is why the slot shows n - 1 afterwards. A kind
    // that cannot be sold is refused in the same way as an empty stock.
    const uint32_t n = world->count_of_kind(g.slot_kind);
    if (!n || !world->kind_sellable(g.slot_kind)) {
        s->start_blink(world->clock_ms());
        world->report_result(5);
        log_printf("* [ui] %s goods bar: \"%s\" refused, none to sell", row_name(),
                   shop_log_text(s->caption));
        return;
    }
    const uint32_t value = ammo_sell_value(s->price, world->ammo_price_factor());
    world->sell_goods(g.slot_kind, value);
    s->carried = int32_t(n - 1);
    s->loaded = 0;
    log_printf("* [ui] %s goods bar: one of \"%s\" sold for %u", row_name(), shop_log_text(s->caption),
               value);
    refresh_marks();
    world->report_result(1);
    world->level_event(sell_event());
}

bool goods_trader_bar::on_key(int32_t action, int32_t key) {
    if (!active) return false;
    if (slot_bar::on_key(action, key)) return true;
    switch (key) {
    case bar_key_f:
    case bar_key_pad_x:
        sell_selected();
        return true;
    case bar_key_e:
    case bar_key_pad_a:
    case bar_key_mouse0:
        buy_selected();
        return true;
    case bar_key_escape:
    case bar_key_pad_b:
    case bar_key_mouse1: {
        // The row is closed before its parent hears of it, so the parent gets the keys back from a
        // row that is already inactive.
        slot_bar* p = parent;
        close();
        if (p) p->child_closed();
        return true;
    }
    default:
        return false;
    }
}

void goods_trader_bar::draw() {
    if (!active) return;
    draw_description();
    refresh_marks();
    slot_bar::draw();
    if (!owner) return;
    owner->queue_hint_label(weapon_dialog::hint_buy);
    shop_goods g;
    const slot_record* s = selected();
    if (s && world->object(s->goods_index, g) && g.sellable)
        owner->queue_hint_label(weapon_dialog::hint_sell);
}
