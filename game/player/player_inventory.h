// player_inventory: the level player's inventory and hands controller. It keeps its own list of the
// items the player holds, a table of the last item of each slot kind, the hands states applied last
// (the newest is the current one) and the pending request that key actions, scripts and pick-ups
// edit. update_hands moves the current state one step towards the pending one and starts the items'
// draw, holster and use motions; each item reports the end of its motion by running it again, and
// a step that has to wait runs again through the game's delayed-call queue.
//
// Game update thread only, except the transfer queue of a hands state (see hands_request).
#pragma once

#include <cstdint>

#include "core/math/matrix.h"
#include "game/npc/hands_request.h"
#include "game/npc/inventory.h"

class delayed_call_queue;

class player_inventory : public inventory {
  public:
    player_inventory();
    ~player_inventory() override;

    bool is_player_inventory() const override { return true; }
    void reset() override;
    bool load_config(archive_stream& ar) override;
    bool load_requests(archive_stream& ar) override;
    void save_requests(archive_stream& ar) override;
    void clear_requests() override;

    inventory_item* hands_item(uint8_t hint = 0, bool fallback = false, bool lock_check = false) override;
    uint8_t hands_kind() const override { return current_request().hands_kind(); }
    inventory_item* find_kind(uint8_t kind, bool usable_only) override;
    uint32_t take_item(inventory_item* item, bool quiet, bool restore) override;
    void release_item(inventory_item* item, bool quiet) override;

    bool hands_empty() const override { return current_request().is_empty_hands(); }
    bool gas_mask_worn() const override { return current_request().gasmask == 1; }
    bool night_vision_on() const override { return current_request().nightvision == 1; }
    bool quick_action_busy() const override;
    bool charger_only() const override { return current_request().charger_is(1); }
    bool fast_knife_requested() const override { return current_request().fast_knife == 1; }

    void update_hands(const hands_update& u) override;
    void run_when_idle() override;
    void take_saved_weapon(bool no_run) override;
    void await_saved_weapon() override { waiting_state = 1; }
    void poll_saved_weapon() override;
    void take_over(inventory& old) override;
    void hand_over(inventory& next) override;
    uint8_t fast_slot_value() const override { return fast_slot; }
    void set_fast_slot(uint8_t k) override { fast_slot = k; }

    // ---- hands states ---------------------------------------------------------------------------
    const hands_request& current_request() const { return history[history_count ? history_count - 1 : 0]; }
    void push_request(const hands_request& s);
    static void set_weapon_request(hands_request& s, uint16_t index);
    bool apply_checked(const hands_request& s, bool instant_devices, bool no_wait, bool no_steps,
                       bool poke_item);
    void apply_direct(const hands_request& s);
    bool action_ended(hands_request& r, uint8_t kind, uint8_t flag);
    void normalize_request(hands_request& p, uint8_t reselect, uint8_t hint, uint8_t flag);
    bool start_state_actions(const hands_request& s, bool instant, bool direct, bool poke);
    // The held item a hands state puts into the hands.
    inventory_item* find_best_candidate(const hands_request& s, bool hands_kinds_only);
    inventory_item* next_weapon();
    // The first listed item of the preset (the second key of its class parameters); with
    // usable_only an unusable first match gives none.
    inventory_item* find_preset(uint32_t preset_key, bool usable_only) const;

    // ---- re-runs --------------------------------------------------------------------------------
    void schedule_retry(uint8_t code);
    void cancel_retry();
    void clear_waiting(uint32_t kind);
    // The delayed re-run's target.
    void rerun_hands();
    // The quick-throw slot, when it names no throwable, becomes the kind of the first usable
    // throwable held; queued after a load.
    void check_fast_slot();
    // The queue re-runs go through (the engine's unless a test hands one over), and its clock.
    delayed_call_queue* calls = nullptr;
    uint32_t (*now_ms)() = nullptr;

    // Rebuilt from the list when slot_table_valid is 0.
    void rebuild_slot_table();

    inventory_item* slot_table[slot_table_size] = {};
    uint32_t slot_table_valid = 0;
    u_vector<inventory_item*> items;
    hands_request history[3];
    uint16_t history_count = 0;
    hands_request pending;
    uint8_t rerun_when_idle = 0;
    u_vector<uint16_t> weapon_key_order;
    uint8_t fast_slot = 3;
    uint8_t waiting_state = 0;
    uint32_t waiting_set = 0;
    uint8_t retry_scheduled = 0;
    weak_ref attach_entity;
    matrix_43T attach_offset;
    str_shared attach_bone;

  private:
    // The step rules: writes the next state into w; the outcome flags come back.
    void choose_step(hands_request& w, const hands_request& p, uint8_t transfer_kind, uint8_t reselect,
                     uint8_t& retry, bool& report, bool& drawn);
    delayed_call_queue* queue() const;
    uint32_t clock() const;
};
