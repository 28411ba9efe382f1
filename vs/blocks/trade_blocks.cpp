#include "vs/blocks/trade_blocks.h"

#include "vs/blocks/menu_blocks.h"

#include <cstdio>

trade_object_record::trade_object_record()
    : enable_input(this, member_function<&trade_object_record::enable>()),
      disable_input(this, member_function<&trade_object_record::disable>()) {}

void trade_object_record::bind(trade_trigger* b, uint32_t i) {
    block = b;
    index = i;
    static const char* const formats[5] = {"Enable Object %u", "Disable Object %u", "Object %u",
                                           "Object %u activate", "Object %u deactivate"};
    for (uint32_t k = 0; k < 5; ++k)
        std::snprintf(names[k], sizeof names[k], formats[k], unsigned(i + 1));
}

trade_trigger::trade_trigger()
    : preset_up_input(this, member_function<&trade_trigger::preset_up>()),
      preset_down_input(this, member_function<&trade_trigger::preset_down>()) {
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].bind(this, i);
}

namespace {

struct offered_entity {
    weak_ref entity;
    void take(const weak_ref& e) {
        if (!entity.is_alive()) entity = e;
    }
};

} // namespace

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

void trade_trigger::browse_object(uint32_t index) {
    // Offered indexes name records through the enabled, linked ones.
    const auto record_of = [this](uint32_t offered) -> trade_object_record* {
        for (uint32_t i = 0, n = 0; i < objects_count; ++i) {
            if (!records[i].enabled) continue;
            offered_entity f;
            for_each_target(records[i].object, delegate(&f, member_function<&offered_entity::take>()), false);
            if (!f.entity.is_alive()) continue;
            if (n++ == offered) return &records[i];
        }
        return nullptr;
    };
    if (browsed == index) return;
    if (trade_object_record* r = record_of(browsed)) r->deactivate_out.signal();
    browsed = index;
    if (trade_object_record* r = record_of(index)) r->activate_out.signal();
}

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
    for (uint32_t i = 0; i < objects_count; ++i) {
        visit(user, &records[i].enable_input, records[i].names[0]);
        visit(user, &records[i].disable_input, records[i].names[1]);
    }
}

void trade_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    static const char* const result_names[7] = {
        "nomoney", "success", "toomany", "finish", "the same", "no buy (for ammo)", "no sell (for ammo)"};
    for (uint32_t i = 0; i < 7; ++i)
        visit(user, &results[i], result_names[i]);
    for (uint32_t i = 0; i < objects_count; ++i) {
        visit(user, &records[i].activate_out, records[i].names[3]);
        visit(user, &records[i].deactivate_out, records[i].names[4]);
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
        visit(user, &records[i].object, records[i].names[2]);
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
    // The record array holds max_objects: a count past it leaves none.
    if (objects_count > max_objects) objects_count = 0;
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].enabled = 1;
    browsed = 0xFFFFFFFFu;
}

void trade_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "trade_type", trade_type);
    fields_io_props(ar, 0xFFFF, *this);
}

void trade_trigger::copy_from(const trade_trigger& o) {
    player_fields_trigger<trade_trigger>::copy_from(o);
    trade_type = o.trade_type;
    // The records' enabled bytes; their receivers stay bound to this block and the links come
    // with the script's stored links, as the other pins' do.
    for (uint32_t i = 0; i < max_objects; ++i)
        records[i].enabled = o.records[i].enabled;
}
