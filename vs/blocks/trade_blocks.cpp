/*
 * Shop logic for level scripts: a trigger that opens the trade window, single blocks that compare,
 * move, hand over or sell an item, and the record keeping of the bullet exchange. The trigger
 * passes itself to the window in start() and closes it in stop() or on destruction. Its offers are
 * numbered by the enabled records that lead to a live entity, and counting, fetching and browsing
 * must agree on that numbering. The item blocks resolve the player and the item at each activation
 * and report through output pins. Sales take the money last, after the hand-over has worked.
 */
#include "vs/blocks/trade_blocks.h"

#include "vs/blocks/action_pieces.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "vs/u_vs_core/vs_player_target.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/u_vs_core/block_fields.h"

#include <cstdio>
#include <new>
#include <utility>

namespace {

// Runs when a record's enable or disable input fires, with the block and index given in bind().
// The cast holds because this function is bound with trade_trigger blocks alone. The index is
// tested against the array's size, not the listed count.
void trade_record_switch(vs_block* b, int32_t i, bool on) {
    trade_trigger* t = static_cast<trade_trigger*>(b);
    if (i >= 0 && uint32_t(i) < trade_trigger::max_objects) t->records[i].enabled = on ? 1 : 0;
}

// The first live entity a pin leads to; empty for none.
struct first_live {
    weak_ref found;
    void take(const weak_ref& e) {
        // A later entity replaces the kept one only if that has died meanwhile; if none is alive,
        // found stays empty.
        if (!found.is_alive() && e.is_alive()) found = e;
    }
};

weak_ref first_live_of(vs_block& b, const pin_output& pin) {
    first_live f;
    b.for_each_target(pin, delegate(&f, member_function<&first_live::take>()), false);
    return f.found;
}

// The player a block acts for: the first of its "player" output, else the level's.
vs_player_target* trade_player(vs_block& b, const pin_output& player_pin, weak_ref* entity) {
    // Only the first live entity is considered. If the output leads to a crate and then to a
    // player, the crate is no player and the level's player is used.
    weak_ref e = first_live_of(b, player_pin);
    vs_player_target* p = vs_player_of(e);
    if (!p) {
        vs_entities* ents = vs_get_entities();
        e = ents ? ents->level_player() : weak_ref();
        p = vs_player_of(e);
    }
    // The entity goes out only together with a player, so the caller never gets a reference to
    // something that failed the test.
    if (entity) *entity = p ? e : weak_ref();
    return p;
}

// The returned text lives in keep: it is good as long as the caller's string exists and is not
// changed.
const char* entity_name(const weak_ref& e, str_shared& keep) {
    vs_entities* ents = vs_get_entities();
    keep = ents ? ents->name_of(e) : str_shared();
    return keep.empty() ? "" : keep.c_str();
}

void log_no_taker(const weak_ref& target) {
    str_shared n;
    log_printf("!G can't find player on level for take_item [%s]", entity_name(target, n));
}

// Knives and the two grenades are bought outright: the one carried earns nothing.
bool earns_credit(uint8_t slot) {
    return slot != 0 && slot != 3 && slot != 9;
}

// Static initialization enters mt_take in the callback registry under a fixed name;
// trade_take_item::schedule() queues the same member, tagged as a block's.
member_callback_registration reg_mt_take("trade_take_item:mt_take",
                                         member_function<&trade_take_item::mt_take>(), callback_kind::block);

} // namespace

// A null block gives a record whose enable and disable inputs have no function behind them, as the
// bullet exchange uses it. Clearing the first character is enough to have all names written anew,
// since name() tests just that one.
void trade_object_record::bind(trade_trigger* b, uint32_t i) {
    block = b;
    index = i;
    enable_input.bind(b, int32_t(i), b ? trade_record_switch : nullptr, true);
    disable_input.bind(b, int32_t(i), b ? trade_record_switch : nullptr, false);
    names[0][0] = 0;
}

// The pointer leads into the record's own buffers and stays good as long as the record does. A k
// past the five names falls back to the first.
const char* trade_object_record::name(uint32_t k) {
    // Written on the first listing: a trigger holds all its records from construction, most of
    // them never listed.
    if (!names[0][0]) {
        static const char* const formats[5] = {"Enable Object %u", "Disable Object %u", "Object %u",
                                               "Object %u activate", "Object %u deactivate"};
        // All five are written together, so the one test on names[0] stands for the lot. Names
        // count from 1: index 0 gives "Enable Object 1".
        for (uint32_t f = 0; f < 5; ++f)
            std::snprintf(names[f], sizeof names[f], formats[f], unsigned(index + 1));
    }
    return names[k < 5 ? k : 0];
}

trade_trigger::trade_trigger()
    : preset_up_input(this, member_function<&trade_trigger::preset_up>()),
      preset_down_input(this, member_function<&trade_trigger::preset_down>()) {
    // Every record is bound, not just the listed ones, so a larger objects_count loaded later
    // needs no further binding.
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].bind(this, i);
}

namespace {

// Unlike first_live this may end up holding a dead reference when no target is alive, so its users
// test the entity before they trust it.
struct offered_entity {
    weak_ref entity;
    void take(const weak_ref& e) {
        if (!entity.is_alive()) entity = e;
    }
};

} // namespace

// An offer is an enabled record within objects_count that leads to a live entity. With three
// records, the second disabled and the third linked to a dead entity, the count is 1.
uint32_t trade_trigger::object_count() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < objects_count; ++i) {
        if (!records[i].enabled) continue;
        offered_entity f;
        for_each_target(records[i].object, delegate(&f, member_function<&offered_entity::take>()), false);
        if (f.entity.is_alive()) ++n;
    }
    return n;
}

// The index counts offers, not records: with record 0 disabled and records 1 and 2 live, index 0
// gives record 1's entity and index 1 gives record 2's. An index past the offers gives an empty
// reference. Switching a record or losing an entity renumbers the offers, so an index should not
// be kept.
weak_ref trade_trigger::object_at(uint32_t index) {
    for (uint32_t i = 0, n = 0; i < objects_count; ++i) {
        if (!records[i].enabled) continue;
        offered_entity f;
        for_each_target(records[i].object, delegate(&f, member_function<&offered_entity::take>()), false);
        if (!f.entity.is_alive()) continue;
        if (n++ == index) return f.entity;
    }
    return weak_ref();
}

// An index past the offers, such as 0xFFFFFFFF, ends the browsing: the record browsed last gets
// its deactivation and none is activated.
void trade_trigger::browse_object(uint32_t index) {
    // Offered indexes name records through the enabled, linked ones.
    uint32_t record = 0xFFFFFFFFu;
    for (uint32_t i = 0, n = 0; i < objects_count && record == 0xFFFFFFFFu; ++i) {
        if (!records[i].enabled) continue;
        offered_entity f;
        for_each_target(records[i].object, delegate(&f, member_function<&offered_entity::take>()), false);
        if (f.entity.is_alive() && n++ == index) record = i;
    }
    // Compares records, not offer indexes. With records 0, 1 and 2 offered and record 2 browsed,
    // disabling record 0 makes record 2 offer 1; browsing 1 then signals nothing, as it is still
    // the same record.
    if (browsed == record) return;
    // The record browsed last, not its place among the offered ones: a record disabled since
    // then moves the others' places, and its deactivation would go to a neighbour.
    if (browsed < objects_count) records[browsed].deactivate_out.signal();
    browsed = record;
    if (record != 0xFFFFFFFFu) records[record].activate_out.signal();
}

// stop() clears shown_in_menu, so a trigger stopped in the ordinary way does not close the window
// a second time here.
trade_trigger::~trade_trigger() {
    // A trade that dies with the level leaves no window holding its listener.
    if (shown_in_menu)
        if (vs_ui_ops* ui = vs_get_ui_ops()) ui->close_trade_dialog(trade_type);
    for (pin_output& p : results)
        p.reset();
    for (trade_object_record& r : records) {
        r.object.reset();
        r.activate_out.reset();
        r.deactivate_out.reset();
    }
    for (pin_output* p : {&customize_start_out, &customize_finish_out, &customize_point_out,
                          &object_browse_out, &customize_browse_out, &context_browse_out, &trade_start_out,
                          &trade_finish_out, &customize_cat_browse_out, &customize_price_entity_out})
        p->reset();
}

void trade_trigger::start() {
    // The script's start runs every block's start: only a trigger switched on opens its shop.
    if (!is_on() || shown_in_menu) return;
    // Set before the window opens, so a start that comes in from the opening itself returns at the
    // test above.
    shown_in_menu = true;
    // A window closed in the middle of customizing may leave the flag set; each opening begins
    // without it.
    customizing = false;
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->open_trade_dialog(trade_type, this);
}

void trade_trigger::stop() {
    if (!shown_in_menu) return;
    // Cleared before the close call, so a stop that comes back from the closing window finds
    // nothing to do.
    shown_in_menu = false;
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->close_trade_dialog(trade_type);
}

void trade_trigger::preset_up() {
    // Holds at 65535, as preset_down holds at 0: further inputs at either end change nothing.
    if (preset < 65535) ++preset;
}

void trade_trigger::preset_down() {
    if (preset) --preset;
}

void trade_trigger::close() {
    // Goes through deactivate() and not straight to stop(); a trigger that is already off is left
    // alone.
    if (is_on()) deactivate();
}

void trade_trigger::report_result(uint32_t code) {
    // Result codes to the outputs in listing order (nomoney, success, toomany, finish, the same,
    // no buy, no sell).
    static constexpr uint8_t output_of[6] = {2, 1, 4, 0, 5, 6};
    // The range test also guards the table. Code 0 goes to output 2, "toomany", and code 3 to
    // output 0, "nomoney"; no code leads to output 3, "finish".
    if (!is_on() || code >= 6) return;
    results[output_of[code]].signal();
}

void trade_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &preset_up_input, "Trade preset +");
    visit(user, &preset_down_input, "Trade preset -");
    // Only the listed records show their inputs, though all of them are bound.
    for (uint32_t i = 0; i < objects_count; ++i) {
        visit(user, &records[i].enable_input.input, records[i].name(0));
        visit(user, &records[i].disable_input.input, records[i].name(1));
    }
}

void trade_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    // The order is shared with the table in report_result(): moving a name here without changing
    // the table would send results to the wrong output.
    static const char* const result_names[7] = {
        "nomoney", "success", "toomany", "finish", "the same", "no buy (for ammo)", "no sell (for ammo)"};
    for (uint32_t i = 0; i < 7; ++i)
        visit(user, &results[i], result_names[i]);
    for (uint32_t i = 0; i < objects_count; ++i) {
        visit(user, &records[i].activate_out, records[i].name(3));
        visit(user, &records[i].deactivate_out, records[i].name(4));
    }
    visit(user, &target, "target");
    visit(user, &customize_start_out, "customize start");
    visit(user, &customize_finish_out, "customize finish");
    visit(user, &customize_point_out, "customize point");
    visit(user, &object_browse_out, "object browse");
    visit(user, &customize_browse_out, "customize browse");
    visit(user, &context_browse_out, "context browse");
    visit(user, &trade_start_out, "trade start");
    visit(user, &trade_finish_out, "trade finish");
    visit(user, &customize_cat_browse_out, "customize cat browse");
    for (uint32_t i = 0; i < objects_count; ++i)
        visit(user, &records[i].object, records[i].name(2));
    visit(user, &customize_price_entity_out, "customize price entity");
}

void trade_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    // Older scripts carry no trade type: they are weapon shops.
    if (version >= 13) {
        io(ar, "trade_type", trade_type);
        // An unknown type falls back to 0, so the window is never opened with a value above 1 from
        // a script.
        if (trade_type > 1) trade_type = 0;
    }
    // Kept before the read, which overwrites the count. If either of the two counts is too large,
    // both go back to this value, so they cannot end up disagreeing.
    const uint32_t held = objects_count;
    fields_io_props(ar, version, *this);
    // The record array holds max_objects: a count past it is refused and the records stay as they
    // were.
    for (const auto& [key, count] :
         {std::pair{"objects_count_pre", objects_count_pre}, std::pair{"objects_count", objects_count}})
        if (count > max_objects) {
            log_count_refused(*this, key, count);
            objects_count = held;
            objects_count_pre = held;
        }
    // The enabled bytes are not taken from the properties: a loaded trigger begins with each
    // record enabled, also those past the current count.
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].enabled = 1;
    // No record is browsed yet, so the first browse sends an activation without a deactivation
    // before it.
    browsed = 0xFFFFFFFFu;
}

void trade_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    // Stands between the base properties and the fields, where load_props reads it.
    io(ar, "trade_type", trade_type);
    fields_io_props(ar, 0xFFFF, *this);
}

void trade_trigger::copy_from(const trade_trigger& o) {
    player_fields_trigger<trade_trigger>::copy_from(o);
    // The type is handled apart from the field list, here as in loading and saving.
    trade_type = o.trade_type;
    // The records' enabled bytes; their receivers stay bound to this block and the links come
    // with the script's stored links, as the other pins' do.
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].enabled = o.records[i].enabled;
}

weak_ref trade_trigger::price_entity() {
    // The entity the pin leads to first; else the stored link's.
    offered_entity f;
    for_each_target(customize_price_entity_out, delegate(&f, member_function<&offered_entity::take>()),
                    false);
    if (f.entity.is_alive()) return f.entity;
    // The stored link counts only if it resolves; otherwise the caller gets an empty reference and
    // has to cope with it.
    if (custom_price.resolve()) return custom_price.link;
    return weak_ref();
}

weak_ref trade_trigger::customize_point() {
    // The pins are tried in this order: "target" serves only when "customize point" leads to no
    // live entity.
    for (pin_output* pin : {&customize_point_out, &target}) {
        offered_entity f;
        for_each_target(*pin, delegate(&f, member_function<&offered_entity::take>()), false);
        if (f.entity.is_alive()) return f.entity;
    }
    return weak_ref();
}

void trade_trigger::customize_output(uint8_t which) {
    switch (which) {
    case 0:
        // The flag changes before the signal, so whatever the output sets off already sees the new
        // state. The finish case does the same.
        customizing = true;
        customize_start_out.signal();
        break;
    case 1:
        customizing = false;
        customize_finish_out.signal();
        break;
    case 2:
        customize_browse_out.signal();
        break;
    case 3:
        customize_cat_browse_out.signal();
        break;
    default:
        break;
    }
}

// ---- the item blocks ------------------------------------------------------------------------------

trade_item_action::trade_item_action()
    : action(false), ref_input(this, member_function<&trade_item_action::take_ref>()) {}

trade_item_action::~trade_item_action() {
    held_item = weak_ref();
    result_cache.free();
}

void trade_item_action::load_state(archive_stream& ar) {
    action::load_state(ar);
    // Without the old results the item id is not read either, and held_item keeps its value.
    if (!io_old_results(ar, result_cache)) return;
    uint16_t id = link_no_id;
    io(ar, "_last_item", id);
    // Emptied before the id is looked at, so neither a saved "none" nor an id that does not
    // resolve leaves the item from before the load.
    held_item = weak_ref();
    if (id == link_no_id) return;
    // The link is a go-between: it turns the saved id into an entity, whose weak reference is
    // kept, and is then let go. save_state takes the same way back.
    uobject_link l;
    l.load_id(id);
    if (l.resolve()) held_item = l.link;
    l.reset();
}

void trade_item_action::save_state(archive_stream& ar) {
    action::save_state(ar);
    io_old_results(ar, result_cache);
    // An item that has died is saved as "none". The id is written in that case too, because
    // load_state expects the key after the results.
    uint16_t id = link_no_id;
    if (held_item.is_alive()) {
        uobject_link l;
        l.set(held_item.get());
        id = l.saved_id();
        l.reset();
    }
    io(ar, "_last_item", id);
}

void trade_item_action::copy_from(const trade_item_action& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

trade_test_my_weapon::~trade_test_my_weapon() {
    better.reset();
    same.reset();
    worse.reset();
    nema.reset();
}

void trade_test_my_weapon::activate_target(const weak_ref& entity) {
    vs_player_target* p = vs_level_player();
    vs_trade_item offered, mine;
    // Without a player, or with an entity that cannot be traded, no output fires at all.
    if (!p || !p->vs_trade_item_of(entity, offered)) return;
    // The outputs judge the carried item, not the offered one: carried at 300 against offered at
    // 500 signals "worse". An empty slot signals "nema", and mine is not looked at.
    if (!p->vs_item_in_slot(offered.slot, mine))
        nema.signal();
    else if (mine.price < offered.price)
        worse.signal();
    else if (mine.price == offered.price)
        same.signal();
    else
        better.signal();
}

void trade_test_my_weapon::enumerate_outputs(pin_visitor visit, void* user) {
    // The inherited target pin is listed under another name, so the base listing is not called.
    visit(user, &target, "reference");
    visit(user, &nema, "nema");
    visit(user, &worse, "worse");
    visit(user, &same, "same");
    visit(user, &better, "better");
}

void trade_test_my_weapon::copy_from(const trade_test_my_weapon& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

trade_purge_slot::~trade_purge_slot() {
    failed.reset();
    success.reset();
    player.reset();
}

void trade_purge_slot::activate_target(const weak_ref& entity) {
    if (slot == 22) return;
    vs_player_target* p = trade_player(*this, player, nullptr);
    if (!p) {
        log_no_taker(entity);
        return;
    }
    weak_ref moved;
    // moved comes back through the last argument and is looked at apart from the result: an item
    // that was moved is remembered even if the whole move counts as failed. If nothing moved, the
    // earlier held_item stays.
    const bool whole = p->vs_move_slot_content(slot, counter, unload_magazine, attach_entity, entity, moved);
    if (moved.is_alive()) held_item = moved;
    (whole ? success : failed).signal();
    // Follows "success" and "failed" alike, but not the early returns above, which signal nothing.
    finish.signal();
}

void trade_purge_slot::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &ref_input, "ref");
}

void trade_purge_slot::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "destination");
    visit(user, &finish, "finished");
    visit(user, &success, "success");
    visit(user, &failed, "failed");
    visit(user, &player, "player");
}

void trade_purge_slot::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void trade_purge_slot::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0xFFFF, *this);
}

void trade_purge_slot::copy_from(const trade_purge_slot& o) {
    trade_item_action::copy_from(o);
    fields_copy(*this, o);
}

trade_take_item::~trade_take_item() {
    // A hand-over still pending dies with the block.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        while (q->remove(
            delegate(this, member_function<&trade_take_item::mt_take>()).tagged(delegate::tag_block))) {
        }
    player.reset();
    toomany.reset();
}

// due_ms is a point in game time, not a delay: the caller passes the current time, which makes the
// call due at once. Without a queue the call is dropped.
void trade_take_item::schedule(uint32_t due_ms) {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(delegate(this, member_function<&trade_take_item::mt_take>()).tagged(delegate::tag_block),
               due_ms);
}

void trade_take_item::activate_target(const weak_ref& entity) {
    weak_ref taker;
    vs_player_target* p = trade_player(*this, player, &taker);
    if (!p) {
        log_no_taker(entity);
        return;
    }
    vs_trade_item item;
    if (!p->vs_trade_item_of(entity, item)) {
        str_shared n;
        log_printf("!G [%s] is not an inventory_item", entity_name(entity, n));
        return;
    }
    // A refusal signals "toomany" and ends here, so "finish" means that the item was taken.
    if (!p->vs_take_item(entity, force_activation, creating)) {
        toomany.signal();
        return;
    }
    if (vs_use) {
        // The delayed call carries no arguments, so item and taker wait in the block, as weak
        // references because either may be gone by then.
        taken_ = entity;
        taker_ = taker;
        schedule(vs_game_time());
    }
    finish.signal();
}

void trade_take_item::mt_take() {
    const weak_ref item = taken_, taker = taker_;
    // The pair is emptied before anything else is done, so another queued call finds no live item
    // and returns.
    taken_ = weak_ref();
    taker_ = weak_ref();
    if (!item.is_alive()) return;
    if (!vs_player_of(taker)) log_no_taker(item);
}

void trade_take_item::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &toomany, "toomany");
    visit(user, &player, "player");
}

// The layout is the same for every version, so loading and saving share io_flags().
void trade_take_item::load_props(archive_stream& ar, uint16_t version) {
    (void)version;
    io_flags(ar);
}

void trade_take_item::save_props(archive_stream& ar) {
    io_flags(ar);
}

void trade_take_item::io_flags(archive_stream& ar) {
    io_pos(ar);
    // Three flags share one byte: force_activation and vs_use without creating give 1 + 4 = 5, and
    // 5 read back sets the same two. Other bits are ignored on loading.
    uint8_t bits = uint8_t((force_activation ? 1 : 0) | (creating ? 2 : 0) | (vs_use ? 4 : 0));
    io(ar, "tradeflags8", io_bits8(bits));
    // When writing, the fields were the source and stay untouched.
    if (ar.is_writer()) return;
    force_activation = (bits & 1) != 0;
    creating = (bits & 2) != 0;
    vs_use = (bits & 4) != 0;
}

void trade_take_item::copy_from(const trade_take_item& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

trade_deal::trade_deal() : action(false), commit_input(this, member_function<&trade_deal::commit>()) {}

trade_deal::~trade_deal() {
    wpn_desc = str_shared();
    wpn_name = str_shared();
    toomany.reset();
    success.reset();
    nomoney.reset();
}

// Only shows the item: the view and panels are reset before the window opens, here with no
// listener. Nothing is bought until commit().
void trade_deal::activate_target(const weak_ref& entity) {
    if (vs_player_target* p = vs_level_player()) p->vs_reset_item_view(entity);
    if (vs_ui_ops* ui = vs_get_ui_ops()) {
        ui->reset_item_panels();
        ui->open_trade_dialog(0, nullptr);
    }
}

void trade_deal::commit() {
    vs_entities* ents = vs_get_entities();
    const weak_ref buyer = ents ? ents->level_player() : weak_ref();
    vs_player_target* p = vs_player_of(buyer);
    vs_player_records* records = vs_get_player_records();
    const weak_ref item = first_live_of(*this, target);
    vs_trade_item offered;
    // Without a player, the records or a tradeable item the sale ends silently.
    if (!p || !records || !p->vs_trade_item_of(item, offered)) return;
    // Room is tested before money: a player short of both hears "toomany".
    if (!p->vs_can_take(item)) {
        toomany.signal();
        return;
    }
    vs_trade_item mine;
    // The carried item in the same slot is counted against the cost, unless the slot earns no
    // credit or is empty. With cost 500 and a carried item at 300, 200 is due; in slot 3 it would
    // be the full 500.
    const uint32_t credit =
        earns_credit(offered.slot) && p->vs_item_in_slot(offered.slot, mine) ? mine.price : 0;
    // A carried item worth more than the sale pays nothing back: the player pays nothing.
    const uint32_t due = cost > credit ? cost - credit : 0;
    if (records->money(buyer) < due) {
        nomoney.signal();
        return;
    }
    // Paid for only once it is handed over: a hand-over that fails charges nothing.
    if (!p->vs_hand_over(item)) return;
    records->spend_money(buyer, due);
    success.signal();
}

void trade_deal::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &commit_input, "commit");
}

void trade_deal::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "reference");
    visit(user, &nomoney, "nomoney");
    visit(user, &success, "success");
    visit(user, &toomany, "toomany");
}

void trade_deal::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void trade_deal::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0xFFFF, *this);
}

void trade_deal::copy_from(const trade_deal& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- bullet exchange --------------------------------------------------------------------------------

trade_bullet_exchange::~trade_bullet_exchange() {
    // The exchange owns its records through plain pointers, so each is deleted here before the
    // array is freed. The countdown tests before it decrements, which lets an unsigned index reach
    // 0 and stop.
    for (uint32_t i = records.size(); i-- > 0;)
        delete records[i];
    records.free();
    offered.free();
    for (uint32_t i = 6; i-- > 0;)
        results[i].reset();
    target.reset();
}

// Brings the record array to n entries and sets objects_count to match. Going from 5 to 3 deletes
// records 4 and 3. It returns false when memory runs out while growing: objects_count then keeps
// its old value, and records already made stay in the array, owned as usual.
bool trade_bullet_exchange::resize_records(uint32_t n) {
    if (n < records.size()) {
        for (uint32_t i = records.size(); i-- > n;)
            delete records[i];
        records.resize(n);
    }
    // Room is reserved up front, so adding the new records below needs no further growth of the
    // array.
    if (n > records.size() && !records.reserve(n)) return false;
    while (records.size() < n) {
        trade_object_record* r = new (std::nothrow) trade_object_record;
        if (!r) return false;
        // Bound without a block: the place gives the record its names, but its enable and disable
        // inputs switch nothing.
        r->bind(nullptr, records.size());
        records.push_back(r);
    }
    objects_count = n;
    return true;
}

void trade_bullet_exchange::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const names[6] = {"nomoney", "success",           "toomany",
                                         "finish",  "no buy (for ammo)", "no sell (for ammo)"};
    for (uint32_t i = 0; i < 6; ++i)
        visit(user, &results[i], names[i]);
    for (trade_object_record* r : records) {
        visit(user, &r->activate_out, r->name(3));
        visit(user, &r->deactivate_out, r->name(4));
    }
    visit(user, &target, "target");
}

void trade_bullet_exchange::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io(ar, "current_object", current_object);
    // Read into a local: objects_count may change only through resize_records(), or it would no
    // longer match the array.
    uint32_t count = objects_count;
    io(ar, "objects_count_pre", count);
    if (ar.failed() || !navi_count_fits(*this, ar, "objects_count_pre", count, 0) || !resize_records(count))
        return;
    // Scripts before version 12 hold a description, a name and a cost for each record,
    // "object_1_descr" being the first. They are read in that order and dropped, and the offered
    // list is rebuilt as 0, 1, 2 and so on.
    if (version < 12) {
        offered.clear();
        for (uint32_t i = 0; i < records.size() && !ar.failed(); ++i) {
            char key[40];
            str_shared dropped;
            uint16_t cost = 0;
            std::snprintf(key, sizeof key, "object_%u_descr", i + 1);
            io(ar, key, dropped);
            std::snprintf(key, sizeof key, "object_%u_name", i + 1);
            io(ar, key, dropped);
            std::snprintf(key, sizeof key, "object_%u_cost", i + 1);
            io(ar, key, cost);
            offered.push_back(i);
        }
    }
    // The second count may differ from the first. It is applied only now because the old keys
    // above are as many as the first count says.
    count = objects_count;
    io(ar, "objects_count", count);
    if (!ar.failed() && count != objects_count && navi_count_fits(*this, ar, "objects_count", count, 0))
        resize_records(count);
}

void trade_bullet_exchange::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "current_object", current_object);
    // Both counts are written with the same value, so on loading the second one resizes nothing.
    io(ar, "objects_count_pre", objects_count);
    io(ar, "objects_count", objects_count);
}

void trade_bullet_exchange::copy_from(const trade_bullet_exchange& o) {
    // Copying onto itself would assign the offered list and the links from their own storage.
    if (&o == this) return;
    copy_base(o);
    runtime_byte = o.runtime_byte;
    offered.assign(o.offered.begin(), o.offered.end());
    // Also brings objects_count in line with the copied records. If memory runs out, the links and
    // current_object are not copied.
    if (!resize_records(o.records.size())) return;
    // "Object %d" is not listed: its links come here, the listed pins' with the clone's.
    for (uint32_t i = 0; i < records.size(); ++i) {
        records[i]->enabled = o.records[i]->enabled;
        records[i]->object.assign(o.records[i]->object.begin(), o.records[i]->object.end());
    }
    current_object = o.current_object;
}
