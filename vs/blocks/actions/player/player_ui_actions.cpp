/*
 * Carries out script blocks that drive the player's interface and records: menu mode, hints,
 * diary, private data, points, gold, properties and the boss shown by the UI. An activation finds
 * its subject, either the block's targets or the level's player, passes the request to the
 * console, the UI operations or the player records, and then reports through its output pins.
 * Those services are looked up again on each call, and a block whose service is absent skips that
 * part of its work. The records pointer is the one piece of state shared here; it has to be
 * installed through vs_set_player_records before the record, gold and property blocks can have an
 * effect. Loading, saving and copying run over each block's own field list.
 */
#include "vs/blocks/actions/player/player_ui_actions.h"

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/seams/seam.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

// Null until a records object is installed, so every block here tests the loaded pointer before
// using it.
ORVEL_SEAM(vs_player_records, g_player_records, "vs_player_records");

// Used for the log lines only; 0 stands for "no entities", which both callers have already ruled
// out.
uint32_t frame_now() {
    vs_entities* e = vs_get_entities();
    return e ? e->frame_number() : 0;
}

} // namespace

// Replaces the current records for all later lookups. Blocks don't keep the pointer between calls,
// so a change takes effect at their next input.
void vs_set_player_records(vs_player_records* r) {
    g_player_records.store(r);
}

vs_player_records* vs_get_player_records() {
    return g_player_records.load();
}

// ---- menu mode -----------------------------------------------------------------------------------

// The console runs the line inside the activation: the menu mode is on before the script's next
// block runs.
void action_menu_mode::activate_target(const weak_ref& entity) {
    // A dead target or missing entities leaves the menu mode as it was, and this target doesn't
    // finish the block.
    if (!entity.is_alive() || !vs_get_entities()) return;
    log_printf("!ACTION MENU MODE EXECUTE, FRAME [%u]", frame_now());
    console::instance()->execute_line("menu_mode 1");
    finish_once();
}

void action_menu_mode::deactivate_target(const weak_ref& entity) {
    if (!entity.is_alive() || !vs_get_entities()) return;
    log_printf("!ACTION MENU MODE EXECUTE DETACH, FRAME [%u]", frame_now());
    console::instance()->execute_line("menu_mode 0");
    finish_once();
}

// ---- hint ----------------------------------------------------------------------------------------

void action_hint::on_activate() {
    action::on_activate();
    vs_ui_ops* ui = vs_get_ui_ops();
    if (!ui) return;
    // The force flag bypasses the UI's permission test; without it a refusal ends the call
    // quietly, with no pin fired here. The background flag doesn't affect whether the hint
    // appears, it is only handed on to the UI.
    if (!(flags & flag_force) && !ui->hints_allowed()) return;
    ui->show_hint(hint, rect, (flags & flag_background) != 0);
}

void action_hint::on_deactivate() {
    action::on_deactivate();
    // Sent even when activation was refused and the hint never appeared, because the block doesn't
    // remember whether it was shown.
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->hide_hint(hint);
}

void action_hint::load_props(archive_stream& ar, uint16_t version) {
    // Loading and saving make the same call on the same field list, so a field added to that list
    // is covered in both directions. Only loading has a stored version to pass on; saving passes
    // 0.
    fields_io_pos_and_props(ar, version, *this);
}

void action_hint::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_hint::copy_from(const action_hint& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_hints_available::on_activate() {
    action::on_activate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->set_hints_available(true);
    // Fires with or without a UI, so the script goes on either way. Deactivation fires the same
    // pin again.
    finish.signal();
}

void action_hints_available::on_deactivate() {
    action::on_deactivate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->set_hints_available(false);
    finish.signal();
}

// ---- diary ---------------------------------------------------------------------------------------

void action_add_diary::activate_target(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    // The entity is resolved only while it is alive; a target that yields no script target is
    // skipped without finishing the block.
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    if (!t) return;
    t->vs_set_net_prop(owner_container(), prop_id, -1, prop_delta, comments, 1);
    finish_once();
    // Comes after the finish and is optional: without a UI the property is still changed and the
    // block still ends.
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->set_newest_diary_entry(int32_t(prop_id));
}

void action_add_diary::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_add_diary::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_add_diary::copy_from(const action_add_diary& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

action_show_diary::action_show_diary()
    : activate_input(this, member_function<&action_show_diary::activate>()) {}

void action_show_diary::enumerate_inputs(pin_visitor visit, void* user) {
    // The only input this block lists, so a script can open the diary but not close it from here.
    visit(user, &activate_input, "activate");
}

void action_show_diary::activate() {
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->open_diary_by_script();
}

// ---- the player's records ------------------------------------------------------------------------

void action_player_record::on_activate() {
    // Common frame for the record blocks: it finds the level's player and the records, then leaves
    // the work to act(), which also decides whether the block finishes. A missing player is
    // logged, while missing records are passed over silently; in both cases act() isn't called.
    base_action::on_activate();
    vs_entities* ents = vs_get_entities();
    const weak_ref player = ents ? ents->level_player() : weak_ref();
    if (!player.is_alive()) {
        log_printf("!G %s: player is absent", log_name());
        return;
    }
    if (vs_player_records* r = vs_get_player_records()) act(*r, player);
}

void action_player_record::enumerate_outputs(pin_visitor visit, void* user) {
    // The finish pin is listed under a name held by the block, so derived blocks can show the same
    // pin under different names.
    visit(user, &finish, finish_name_);
}

void action_private_data::act(vs_player_records& records, const weak_ref& player) {
    switch (op_) {
    case op::add:
        records.add_private_data(player, private_data);
        break;
    case op::remove:
        records.remove_private_data(player, private_data);
        break;
    case op::check:
        // A check that fails returns before finish_once, so for this operation the finish pin
        // itself means "the player has it". Adding and removing finish without looking at a
        // result.
        if (!records.has_private_data(player, private_data)) return;
        break;
    }
    finish_once();
}

void action_private_data::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_private_data::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_private_data::copy_from(const action_private_data& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_points_add::act(vs_player_records& records, const weak_ref& player) {
    records.add_points(player, points, comments);
    finish_once();
}

void action_points_add::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_points_add::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_points_add::copy_from(const action_points_add& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_points_check::act(vs_player_records& records, const weak_ref& player) {
    // Reaching the threshold exactly is enough: with points 100, a sum of 100 finishes the block
    // and 99 fires "less". The threshold is widened to 64 bits before the comparison.
    if (records.points_sum(player) >= int64_t(points))
        finish_once();
    else
        less.signal();
}

void action_points_check::enumerate_outputs(pin_visitor visit, void* user) {
    action_player_record::enumerate_outputs(visit, user);
    visit(user, &less, "less");
}

void action_points_check::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_points_check::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_points_check::copy_from(const action_points_check& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- gold ----------------------------------------------------------------------------------------

action_get_player_gold::action_get_player_gold()
    : base_action(false), show_gold_input(this, member_function<&action_get_player_gold::show_gold>()),
      hide_gold_input(this, member_function<&action_get_player_gold::hide_gold>()) {}

void action_get_player_gold::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &show_gold_input, "show gold");
    visit(user, &hide_gold_input, "hide gold");
}

void action_get_player_gold::enumerate_outputs(pin_visitor visit, void* user) {
    // Replaces the base listing instead of extending it, because the finish pin has to appear as
    // "success".
    visit(user, &fail, "fail");
    visit(user, &finish, "success");
}

// With "get_all_gold" the cost becomes what the player has, so it never fails, also at 0.
void action_get_player_gold::on_activate() {
    base_action::on_activate();
    vs_entities* ents = vs_get_entities();
    vs_player_records* r = vs_get_player_records();
    const weak_ref player = ents ? ents->level_player() : weak_ref();
    // Without records or a living player neither "success" nor "fail" fires.
    if (!r || !player.is_alive()) return;
    const uint32_t money = r->money(player);
    // Overwrites the member, so a later "show gold" displays the amount actually taken. With 70
    // held and a cost of 100 the block normally fails and spends nothing; with this flag the cost
    // becomes 70, the test below passes and 70 is spent.
    if (get_all_gold) cost = money;
    // Must come before spending, so that the player is never charged more than is held.
    if (money < cost) {
        fail.signal();
        return;
    }
    r->spend_money(player, cost);
    finish_once();
}

void action_get_player_gold::show_gold() {
    // Shows the block's cost, not the player's money, and needs no living player.
    if (vs_player_records* r = vs_get_player_records()) r->show_gold(cost);
}

void action_get_player_gold::hide_gold() {
    if (vs_player_records* r = vs_get_player_records()) r->hide_gold();
}

void action_get_player_gold::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_get_player_gold::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_get_player_gold::copy_from(const action_get_player_gold& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- properties ----------------------------------------------------------------------------------

action_property::action_property()
    : set_input(this, member_function<&action_property::set>()),
      remove_input(this, member_function<&action_property::remove>()),
      check_input(this, member_function<&action_property::check>()) {}

void action_property::enumerate_inputs(pin_visitor visit, void* user) {
    // Stored links number the inputs in this order, not the members'.
    visit(user, &set_input, "set");
    visit(user, &check_input, "check");
    visit(user, &remove_input, "remove");
}

void action_property::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &out, "out");
    visit(user, &out_fail, "out fail");
}

void action_property::set() {
    run(op::set);
}

void action_property::remove() {
    run(op::remove);
}

void action_property::check() {
    run(op::check);
}

// All three inputs end up here, and a derived block can override this one step to act on other
// subjects. An empty name, a missing service or a dead player returns before either output fires;
// past that point exactly one of them does.
void action_property::run(op o) {
    vs_entities* ents = vs_get_entities();
    vs_player_records* r = vs_get_player_records();
    if (!ents || !r || name.empty()) return;
    const weak_ref player = ents->level_player();
    if (!player.is_alive()) return;
    bool ok = false;
    switch (o) {
    case op::set:
        ok = r->set_property(player, name, value);
        break;
    case op::remove:
        ok = r->remove_property(player, name);
        break;
    case op::check: {
        // The starting 0 is never taken for a stored value, because get_property must succeed
        // first. Checking for value 0 on a property the player lacks therefore fires "out fail".
        int32_t held = 0;
        ok = r->get_property(player, name, held) && held == value;
        break;
    }
    }
    (ok ? out : out_fail).signal();
}

void action_property::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_property::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_property::copy_from(const action_property& o) {
    // No base copy_from runs here, so the class id has to be carried over separately.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// The default "idx" 255 addresses bit 31.
void action_property_bit::activate_target(const weak_ref& entity) {
    vs_player_records* r = vs_get_player_records();
    if (!r || !entity.is_alive()) return;
    // The remainder keeps the bit number within 0 to 31, so 32 addresses bit 0 again. Any non-zero
    // value sets the bit and 0 clears it; the block finishes only if the records accept the
    // change.
    if (r->set_property_bit(entity, prop_id, idx % 32u, value != 0)) finish_once();
}

void action_property_bit::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}

void action_property_bit::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}

void action_property_bit::copy_from(const action_property_bit& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- boss ----------------------------------------------------------------------------------------

void action_set_boss::activate_target(const weak_ref& entity) {
    // Only collects: the first target is kept and later ones are ignored. The UI is told once,
    // after the walk over the targets.
    if (first_.empty()) first_ = entity;
}

void action_set_boss::on_activate() {
    // Cleared first so that a target from an earlier run can't block the new one; the base
    // activation then fills it through activate_target. If no target turns up it stays empty, and
    // the UI gets the same empty reference that deactivation sends.
    first_ = weak_ref();
    action::on_activate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->set_boss(first_);
    // The reference is needed only during the activation, so the block doesn't hold on to the
    // entity afterwards.
    first_ = weak_ref();
}

void action_set_boss::on_deactivate() {
    action::on_deactivate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->set_boss(weak_ref());
}
