// The shop's trigger block: "trade/trade trigger" puts a weapon or ammunition shop in front of the
// player while it is on. Switched on it opens the HUD's shop window of its "trade_type" and hands
// it the block's trade_listener; switched off it closes it. The window reports through the
// listener what the player did, and the block turns that into its outputs for the level script.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/u_vs_core/trigger_abstract.h"

// What a shop window asks of the trade block and tells it.
class trade_listener {
  public:
    virtual uint32_t trade_preset() const = 0;
    virtual bool can_sell_attaches() const = 0;
    // Ends the trade: the block switches off, which closes the window.
    virtual void close() = 0;
    // 0 "toomany", 1 "success", 2 "the same", 3 "nomoney", 4 "no buy (for ammo)", 5 "no sell (for
    // ammo)"; only while on, other codes nothing.
    virtual void report_result(uint32_t code) = 0;
    virtual bool need_attach() const = 0;
    virtual void trade_start() = 0;
    virtual void trade_finish() = 0;
    virtual bool charity_mode() const = 0;
    virtual bool allow_exchange() const = 0;
    virtual float cam_track_accrue() const = 0;
    virtual float cam_track_falloff() const = 0;
    // The offered objects: the enabled records whose "Object %d" pin leads to an entity, in record
    // order; an index past them answers an empty reference.
    virtual uint32_t object_count() = 0;
    virtual weak_ref object_at(uint32_t index) = 0;
    // The previous browsed object's "Object %d deactivate", then the new one's "Object %d activate".
    virtual void browse_object(uint32_t index) = 0;
    // The block's first output, "object browse" and "context browse".
    virtual void first_output() = 0;
    virtual void object_browse() = 0;
    virtual void context_browse() = 0;

  protected:
    ~trade_listener() = default;
};

class trade_trigger;

// One offered object: its inputs, its pins and whether it is offered.
struct trade_object_record {
    trade_trigger* block = nullptr;
    uint32_t index = 0xFFFFFFFFu;
    delegate enable_input, disable_input;
    pin_output object, activate_out, deactivate_out;
    uint8_t enabled = 1;
    // The pins' and inputs' names, "%d" the record's number from 1.
    char names[5][24] = {};

    trade_object_record();
    void bind(trade_trigger* b, uint32_t i);
    void enable() { enabled = 1; }
    void disable() { enabled = 0; }
};

class trade_trigger final : public player_fields_trigger<trade_trigger>, public trade_listener {
  public:
    static constexpr uint32_t max_objects = 24;
    trade_trigger();
    ~trade_trigger() override;

    void start() override;
    void stop() override;
    void preset_up();
    void preset_down();

    uint32_t trade_preset() const override { return preset; }
    bool can_sell_attaches() const override { return can_sell; }
    void close() override;
    void report_result(uint32_t code) override;
    bool need_attach() const override { return need_attach_; }
    void trade_start() override { trade_start_out.signal(); }
    void trade_finish() override { trade_finish_out.signal(); }
    bool charity_mode() const override { return charity; }
    bool allow_exchange() const override { return exchange; }
    float cam_track_accrue() const override { return accrue; }
    float cam_track_falloff() const override { return falloff; }
    uint32_t object_count() override;
    weak_ref object_at(uint32_t index) override;
    void browse_object(uint32_t index) override;
    void first_output() override { target.signal(); }
    void object_browse() override { object_browse_out.signal(); }
    void context_browse() override { context_browse_out.signal(); }

    // "activate", "deactivate", "Trade preset +", "Trade preset -".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The result outputs, "target", the customisation and browse outputs, "trade start", "trade
    // finish" and "customize price entity", in the block's listing order.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", "trade_type" (from version 13), then the fields.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_trigger& o);
    template <class F> void fields(F& f) {
        f.prop("current_object", current_object);
        f.prop("objects_count_pre", objects_count_pre);
        f.prop("trade_preset", preset);
        f.prop("can_sell_attaches", can_sell);
        f.prop("need_attach", need_attach_);
        f.prop("objects_count", objects_count);
        f.prop("custom price", custom_price, io_link);
        f.prop("charity_mode", charity);
        f.prop("allow_exchange", exchange);
        f.prop("cam_track_accrue", accrue);
        f.prop("cam_track_falloff", falloff);
    }

    trade_object_record records[max_objects];
    // The offered object browsed last (0xFFFFFFFF none).
    uint32_t browsed = 0xFFFFFFFFu;
    uint8_t trade_type = 0; // 0 weapons, 1 ammunition
    uint32_t current_object = 0xFFFFFFFFu, objects_count_pre = 0, preset = 0, objects_count = 0;
    bool can_sell = true, need_attach_ = false, charity = false, exchange = true;
    float accrue = 0.0f, falloff = 0.0f;
    bool shown_in_menu = false, customizing = false;
    uobject_link custom_price;
    delegate preset_up_input, preset_down_input;
    // In listing order: nomoney, success, toomany, finish, the same, no buy, no sell.
    pin_output results[7];
    pin_output customize_start_out, customize_finish_out, customize_point_out, object_browse_out,
        customize_browse_out, context_browse_out, trade_start_out, trade_finish_out, customize_cat_browse_out,
        customize_price_entity_out;
};
