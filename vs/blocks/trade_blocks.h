// The shop's trigger block: "trade/trade trigger" puts a weapon or ammunition shop in front of the
// player while it is on. Switched on it opens the HUD's shop window of its "trade_type" and hands
// it the block's trade_listener; switched off it closes it. The window reports through the
// listener what the player did, and the block turns that into its outputs for the level script.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/object_links.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/blocks/triggers/navi_triggers.h"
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
    // ---- customisation
    // The trade's attachment ids: what a customised weapon may sell back is listed here.
    virtual u_vector<uint16_t>* attachment_ids() { return nullptr; }
    // Where a customised weapon hangs, and the entity whose model carries its price tag.
    virtual weak_ref customize_point() { return weak_ref(); }
    virtual weak_ref customize_price_entity() { return weak_ref(); }
    // 0 "customize start", 1 "customize finish", 2 "customize browse", 3 "customize cat browse".
    virtual void customize_output(uint8_t which) { (void)which; }

  protected:
    ~trade_listener() = default;
};

class trade_trigger;

// One offered object: its inputs, its pins and whether it is offered. The inputs are objects of
// their own that links reach as the block (a record bound to no block switches nothing).
struct trade_object_record {
    trade_trigger* block = nullptr;
    uint32_t index = 0xFFFFFFFFu;
    indexed_input enable_input, disable_input;
    pin_output object, activate_out, deactivate_out;
    uint8_t enabled = 1;
    // The pins' and inputs' names, "%d" the record's number from 1: "Enable Object %d", "Disable
    // Object %d", "Object %d", "Object %d activate", "Object %d deactivate".
    char names[5][24] = {};

    void bind(trade_trigger* b, uint32_t i);
    const char* name(uint32_t k);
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
    u_vector<uint16_t>* attachment_ids() override { return &attach_ids; }
    // The first entity "customize point" leads to, else the first "target" leads to.
    weak_ref customize_point() override;
    weak_ref customize_price_entity() override { return price_entity(); }
    void customize_output(uint8_t which) override;

    // "activate", "deactivate", "Trade preset +", "Trade preset -".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The result outputs, "target", the customisation and browse outputs, "trade start", "trade
    // finish" and "customize price entity", in the block's listing order.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", "trade_type" (from version 13), then the fields.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_trigger& o);
    // The entity that prices customisations: the first entity "customize price entity" leads to,
    // else the "custom price" link's; empty when neither has one.
    weak_ref price_entity();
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
    // The record of the offered object browsed last (0xFFFFFFFF none).
    uint32_t browsed = 0xFFFFFFFFu;
    uint8_t trade_type = 0; // 0 weapons, 1 ammunition
    uint32_t current_object = 0xFFFFFFFFu, objects_count_pre = 0, preset = 0, objects_count = 0;
    bool can_sell = true, need_attach_ = false, charity = false, exchange = true;
    float accrue = 0.0f, falloff = 0.0f;
    bool shown_in_menu = false, customizing = false;
    uobject_link custom_price;
    u_vector<uint16_t> attach_ids;
    delegate preset_up_input, preset_down_input;
    // In listing order: nomoney, success, toomany, finish, the same, no buy, no sell.
    pin_output results[7];
    pin_output customize_start_out, customize_finish_out, customize_point_out, object_browse_out,
        customize_browse_out, context_browse_out, trade_start_out, trade_finish_out, customize_cat_browse_out,
        customize_price_entity_out;
};

// ---- the item blocks of a shop counter ---------------------------------------------------------

// The base of the blocks that take an item from the player: an entity source whose one entity is
// the item held last, so later blocks can take it from them. "_last_item" (u16 entity id) and the
// earlier results are its saved state; an id that names no live entity leaves it empty.
class trade_item_action : public action, public entity_source {
  public:
    trade_item_action();
    ~trade_item_action() override;
    // "ref": the item comes from the block linked to "destination".
    void take_ref() {}
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const trade_item_action& o);
    template <class F> void fields(F& f) {
        f.value(source_container);
        f.value(result_cache);
        f.value(refreshing);
        f.value(held_item);
    }

    entity_source* as_entity_source() override { return this; }
    uint32_t entity_count() override { return 1; }
    weak_ref entity_at(uint32_t) override { return held_item; }
    vs_block* owner_block() override { return this; }

    delegate ref_input;
    vs_container* source_container = nullptr;
    u_vector<uint16_t> result_cache;
    uint8_t refreshing = 0;
    weak_ref held_item;
};

// "trade/test my weapon": compares the player's weapon with the offered one: "nema" (none),
// "worse", "same", "better".
class trade_test_my_weapon final : public action {
  public:
    trade_test_my_weapon() : action(false) {}
    ~trade_test_my_weapon() override;
    // The level player's item in the target's slot against the target, by their prices; a target
    // that is no inventory item is weighed by nothing.
    void activate_target(const weak_ref& entity) override;
    // "reference", "nema", "worse", "same", "better".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trade_test_my_weapon& o);
    template <class F> void fields(F& f) {
        f.pin(nema);
        f.pin(worse);
        f.pin(same);
        f.pin(better);
    }
    pin_output nema, worse, same, better;
};

// "trade/purge slot": empties slot "slot" of the player ("counter" items, the magazine unloaded
// when "unload_magazine", the attachments with the item when "attach_entity", read from version
// 18 on).
class trade_purge_slot final : public trade_item_action {
  public:
    ~trade_purge_slot() override;
    // The slot's content moved to the target; "no_slot" (22) does nothing, not even "finished".
    void activate_target(const weak_ref& entity) override;
    // "activate", "ref".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "destination", "finished", "success", "failed", "player".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_purge_slot& o);
    template <class F> void fields(F& f) {
        f.prop("slot", slot);
        f.prop("counter", counter);
        f.prop("unload_magazine", unload_magazine);
        // Older scripts keep the attachments in the slot; a copy takes the flag whatever the version.
        if (f.version() >= 18)
            f.prop("attach_entity", attach_entity);
        else
            f.value(attach_entity);
        f.pin(player);
        f.pin(success);
        f.pin(failed);
    }
    uint8_t slot = 22, counter = 1;
    bool unload_magazine = true, attach_entity = false;
    pin_output player, success, failed;
};

// "trade/take item": hands the player the offered item ("toomany" when there is no room); the
// hand-over completes on a timed call that goes with the block.
class trade_take_item final : public action {
  public:
    trade_take_item() : action(false) {}
    ~trade_take_item() override;
    // The player (the first of "player", else the level's) takes the target; "toomany" when it
    // is refused, else "finish".
    void activate_target(const weak_ref& entity) override;
    // The timed step of a "vs_use" take: the item and its taker must still be there.
    void mt_take();
    // Queues the timed step on the delayed calls (game time in milliseconds).
    void schedule(uint32_t due_ms);
    // "target", "finish", "toomany", "player".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "tradeflags8": bit 0 "force_activation", bit 1 "creating", bit 2 "vs_use".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_take_item& o);
    // The position and "tradeflags8" by the archive's direction.
    void io_flags(archive_stream& ar);
    template <class F> void fields(F& f) {
        f.pin(toomany);
        f.pin(player);
        f.value(force_activation);
        f.value(creating);
        f.value(vs_use);
    }
    pin_output toomany, player;
    bool force_activation = false, creating = true, vs_use = false;

  private:
    // What the timed step checks; a loaded game has none pending.
    weak_ref taken_, taker_;
};

// "trade/deal": a purchase of "wpn_name" for "cost"; "commit" completes it.
class trade_deal final : public action {
  public:
    trade_deal();
    ~trade_deal() override;
    // Per target: its view reset and the HUD's weapon window opened on it, listening to nothing.
    void activate_target(const weak_ref& entity) override;
    // The sale of the first "reference" entity: "toomany" without room, "nomoney" short of the
    // cost less the credit for the item the player carries in its slot, else "success".
    void commit();
    // "activate", "commit".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "reference", "nomoney", "success", "toomany".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_deal& o);
    template <class F> void fields(F& f) {
        f.pin(nomoney);
        f.pin(success);
        f.pin(toomany);
        f.prop("cost", cost);
        f.prop("wpn_name", wpn_name);
        f.prop("wpn_desc", wpn_desc);
    }
    delegate commit_input;
    pin_output nomoney, success, toomany;
    uint32_t cost = 0;
    str_shared wpn_name, wpn_desc;
};

// "trade/bullet exchange": the ammunition counter's objects; scripts before version 12 carry a
// description, name and cost per object, read and dropped, and every object of them is offered.
class trade_bullet_exchange final : public trigger_abstract {
  public:
    ~trade_bullet_exchange() override;
    // "nomoney", "success", "toomany", "finish", "no buy (for ammo)", "no sell (for ammo)", per
    // object "Object %d activate" and "Object %d deactivate", then "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trade_bullet_exchange& o);
    // Records made or freed until there are n; false, unchanged, when out of memory.
    bool resize_records(uint32_t n);

    pin_output results[6];
    uint8_t runtime_byte = 0;
    u_vector<uint32_t> offered;
    u_vector<trade_object_record*> records;
    uint32_t objects_count = 0, current_object = 0xFFFFFFFFu;
};
