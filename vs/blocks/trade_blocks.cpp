#include "vs/blocks/trade_blocks.h"

#include "vs/blocks/menu_blocks.h"

trade_trigger::trade_trigger()
    : preset_up_input(this, member_function<&trade_trigger::preset_up>()),
      preset_down_input(this, member_function<&trade_trigger::preset_down>()) {}

trade_trigger::~trade_trigger() {
    // A trade that dies with the level leaves no window holding its listener.
    if (shown_in_menu)
        if (vs_ui_ops* ui = vs_get_ui_ops()) ui->close_trade_dialog(trade_type);
    for (pin_output& p : results)
        p.reset();
    for (pin_output* p : {&customize_start_out, &customize_finish_out, &customize_point_out,
                          &object_browse_out, &customize_browse_out, &context_browse_out, &trade_start_out,
                          &trade_finish_out, &customize_cat_browse_out, &customize_price_entity_out})
        p->reset();
}

void trade_trigger::start() {
    // The script's start runs every block's start: only a trigger switched on opens its shop.
    if (!is_on() || shown_in_menu) return;
    shown_in_menu = true;
    customizing = false;
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->open_trade_dialog(trade_type, this);
}

void trade_trigger::stop() {
    if (!shown_in_menu) return;
    shown_in_menu = false;
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->close_trade_dialog(trade_type);
}

void trade_trigger::preset_up() {
    if (preset < 65535) ++preset;
}

void trade_trigger::preset_down() {
    if (preset) --preset;
}

void trade_trigger::close() {
    if (is_on()) deactivate();
}

void trade_trigger::report_result(uint32_t code) {
    // Result codes to the outputs in listing order (nomoney, success, toomany, finish, the same,
    // no buy, no sell).
    static constexpr uint8_t output_of[6] = {2, 1, 4, 0, 5, 6};
    if (!is_on() || code >= 6) return;
    results[output_of[code]].signal();
}

void trade_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &preset_up_input, "Trade preset +");
    visit(user, &preset_down_input, "Trade preset -");
}

void trade_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const result_names[7] = {
        "nomoney", "success", "toomany", "finish", "the same", "no buy (for ammo)", "no sell (for ammo)"};
    for (uint32_t i = 0; i < 7; ++i)
        visit(user, &results[i], result_names[i]);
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
    visit(user, &customize_price_entity_out, "customize price entity");
}

void trade_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    // Older scripts carry no trade type: they are weapon shops.
    if (version >= 13) {
        io(ar, "trade_type", trade_type);
        if (trade_type > 1) trade_type = 0;
    }
    fields_io_props(ar, version, *this);
    // The offered objects are not kept yet: a count past the entries leaves none.
    if (objects_count > max_objects) objects_count = 0;
}

void trade_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "trade_type", trade_type);
    fields_io_props(ar, 0xFFFF, *this);
}

void trade_trigger::copy_from(const trade_trigger& o) {
    player_fields_trigger<trade_trigger>::copy_from(o);
    trade_type = o.trade_type;
}
