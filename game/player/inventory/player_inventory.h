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
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"

class ammo;
class uobject_link;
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
    // A stack the player carries one of gives its count to that one and goes.
    bool merge_into_listed(inventory_item* item, bool silent);
    void release_item(inventory_item* item, bool quiet) override;

    // ---- money: the money boxes the player carries and money rounds loaded in its firearms
    ammo* money_item() const;
    // With unlimited ammunition the player has this much, and spending takes no money box.
    static constexpr uint32_t unlimited_money = 10999;
    uint32_t money() const;
    // A positive amount goes into the first money box; a negative one is paid from the money boxes
    // in list order, then from the money rounds of the firearms of kinds 1, 2 and 16.
    void change_money(int32_t amount, uint32_t reason = 0);

    // ---- ammunition and loot from other entities
    // Moves up to amount rounds of the box's ammunition into the player's box of the same preset;
    // answers the rounds that did not fit (all of them without such a box).
    uint32_t take_ammo_amount(const ammo* source, uint32_t amount);
    // What may be taken of a source's attached items: the first item of each loot kind and how
    // many of it fit, at most the source's own maximum for the kind.
    struct loot_entry {
        uint8_t kind;
        weak_ref item;
        uint32_t count = 0;
    };
    static constexpr uint32_t loot_kinds = 9;
    struct loot_summary {
        loot_entry entries[loot_kinds] = {
            {knife_slot, {}, 0},     {filter_slot, {}, 0},        {grenade_slot, {}, 0},
            {grenade_sticky, {}, 0}, {grenade_flame_slot, {}, 0}, {launcher_time, {}, 0},
            {arrow_slot, {}, 0},     {medkit_slot, {}, 0},        {claymore_slot, {}, 0}};
        // The source's maximum of each kind, in the order of the entries.
        uint32_t maximum[loot_kinds] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        const loot_entry* of_kind(uint8_t kind) const {
            for (const loot_entry& e : entries)
                if (e.kind == kind) return &e;
            return nullptr;
        }
    };
    bool collect_loot(uobject* source, loot_summary& out);
    // The source's boxes of the main ammunition of the player's kind-2 and kind-1 firearms and of
    // their add-ons' ammunition; false when no box of either main ammunition is there (or the
    // player carries no firearm).
    struct matching_ammo {
        ammo* second = nullptr;
        ammo* first = nullptr;
        ammo* second_addon = nullptr;
        ammo* first_addon = nullptr;
    };
    bool find_matching_ammo(uobject* source, matching_ammo& out);
    // Moves up to count items of a kind to the receiver; a stack pays from its count and moves
    // nothing. True when the whole count was given.
    bool give_items(uint8_t kind, uint32_t count, const weak_ref& receiver, weak_ref* last_moved,
                    bool to_parent_bone);

    // ---- weapon add-ons across levels
    // The add-on presets the usable firearm of the kind names, each once in the set.
    void weapon_item_presets(uint8_t kind, u_vector<uint32_t>& set);
    // The level's add-ons of a preset the player's firearms name (kinds 1, 2, 16).
    void weapon_items_collect(u_vector<uobject_link>& level_items, u_vector<weak_ref>& out);

    int32_t count_kind(uint8_t kind, bool with_firearms = false, bool none_marker = false) override;
    int32_t count_preset(uint32_t preset_key, bool all) override;
    int32_t count_ammo(uint32_t preset_key, bool with_firearms = false,
                       const inventory_item* skip = nullptr) override;
    // The longest time a running action of the items attached to the owner still takes (ms).
    uint32_t longest_action_time() const;
    void clamp_counts() override;
    void reduce_loaded_ammo(uint32_t ammo_key, uint32_t amount) override;
    void clear_ammo(uint32_t ammo_key, bool with_weapons) override;
    // The player carries the item it names; a preset it carries none of changes nothing.
    void set_single(uint32_t preset_key) override;
    void refresh_hud() override;
    bool item_command(uint8_t kind, uint32_t command) override;
    // The first item of a class id (usable only when asked: an unusable first match gives none).
    inventory_item* find_class(uint32_t class_id, bool usable_only) const;
    bool can_take_ammo(uobject* source) override;
    void take_ammo(uobject* source) override;
    void set_gasmask_direct(bool on) override;
    void set_goggles_direct() override;
    void report_received(inventory_item* item, uint32_t amount) override;
    void report_count_received(inventory_item* item, uint32_t amount) override;
    void report_amount_received(inventory_item* item, uint32_t amount) override;
    void report_flag_received(inventory_item* item, uint32_t amount) override;
    float sum_of_kind(const inventory_item* item, uint8_t kind) override;
    // A received byte never changes the local player's hands.
    void read_hands_byte(uint8_t) override {}
    uint8_t write_hands_byte(uint8_t b) const override {
        return uint8_t((b & 0xC0u) | (hands_kind() & 0x1Fu) | (current_request().gasmask == 1 ? 0x20u : 0u));
    }
    inventory_item* hands_item_of_current(uint8_t hint) {
        return (void)hint, find_best_candidate(current_request(), false);
    }
    // The newest firearm kind of the history; none gives 2 with the flag, else 255.
    uint8_t last_firearm_kind(bool flag) const;
    // A weapon whose state keeps it from being lowered for the goggles.
    bool goggles_blocked_by_weapon();
    // Waiting for a hands change: blocked, loading, a re-run queued, or a state not at rest; with
    // the pending check a wish the civil mode allows counts too; else the item in the hands is asked.
    bool hands_busy(bool pending_check, bool current_only) override;

    // ---- guards (the civil check reads the current state's or the pending request's last block)
    bool can_use_medkit(bool civil_check) override;
    bool can_use_gasmask(bool needs_filter, bool civil_check) override;
    bool can_use_lighter(bool civil_check) override;
    bool can_change_filter(bool civil_check) override;
    bool can_use_nightvision(bool civil_check) override;
    bool can_throw_grenade(bool civil_check) override;
    bool can_throw_sticky(bool civil_check) override;
    bool can_throw_flame(bool civil_check) override;
    bool can_use_fast_knife(bool civil_check) override;
    bool can_throw_knife(bool civil_check) override;
    bool can_place_claymore(bool civil_check) override;
    bool can_place_c4(bool civil_check) override;
    bool can_use_heap(bool civil_check) override;
    bool can_use_charger(bool civil_check) override;
    // Kinds 3, 9, 13 by their guard with the civil check; any other kind: any throwable without it.
    bool can_throw(uint8_t kind);
    // Refused only when both the current state's and the pending request's last blocks lack the bit.
    bool civil_allows_either(uint32_t bit) const {
        return !(current_request().civil_forbids(bit) && pending.civil_forbids(bit));
    }

    // ---- civil mode -----------------------------------------------------------------------------
    void set_civil(bool on, const delegate& callback, uint32_t flags, uint32_t unused1, uint32_t unused2,
                   const void* block) override;
    uint32_t forget_civil(const void* block, const delegate& callback) override;
    // The hands comply with the pending request's last block.
    bool civil_allows_hands() const;
    // The pending request's last block's callback, once.
    void fire_civil_callback();

    // ---- item moves out of the player -------------------------------------------------------------
    void queue_transfer(inventory_item* item, const weak_ref& parent, uint8_t to_parent_bone) override;
    void queue_transfer_at(inventory_item* item, const matrix& transform) override;
    void set_transfer_parent(const weak_ref& entity, const str_shared& bone,
                             const matrix_43T& offset) override;
    // The head item may move now: out of the hands, or a device no longer wished on.
    bool transfer_ready();
    // Runs and removes the head move.
    void run_transfer();
    // The callback of a civil block the console sets: says the block has taken effect.
    void report_civil_in_force();
    // Runs the machine only while the hands are at rest and the item in them may switch.
    void update_if_idle(uint8_t reselect, uint8_t ended_kind, uint8_t choice_flag, uint8_t instant_devices,
                        uint8_t no_wait, uint8_t no_steps, uint8_t poke_item);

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

    // ---- the hands keys ---------------------------------------------------------------------------
    // A key of the hands (weapons, devices, quick actions): the wish goes into the pending request
    // when the hands allow it now, and the machine runs once; false when nothing changed.
    bool on_key_action(uint32_t code, bool pressed) override;
    // A wish by slot kind (scripts, the HUD): b set runs the machine at once, forced.
    bool use_kind(uint8_t kind, uint32_t a, uint32_t b) override;
    // A script's silent switch of a device: the wish goes in as the key's would, and the machine
    // runs with the devices' steps at once (no motions). False when the hands refuse it now.
    bool wear_gasmask_now(bool on);
    bool switch_nightvision_now();
    // Puts the goggles on, switched off, when the hands allow it.
    bool night_vision_allowed();
    // The weapon keys held down, oldest first: pushed at the end, removed by moving the last
    // entry into the place of the first equal one.
    void push_weapon_key(uint16_t index);
    void remove_weapon_key(uint16_t index);
    // The current state allows bit b: it has no civil block, or its last one has the bit.
    bool current_allows(uint32_t bit) const { return !current_request().civil_forbids(bit); }
    // Nothing under way and the item in the hands may switch.
    bool free_for_quick_action();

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
    inventory_item* find_best_candidate(const hands_request& s, bool hands_kinds_only,
                                        bool devices_off = false);
    // The weapon the hands should go to: the return item, the state's own kind, another of the held
    // kind or priority, the best by priority; none with the map or a quick item in the hands.
    inventory_item* next_weapon(const hands_request* s = nullptr, bool civil = false, bool keep = false);
    // Another usable listed item of the same kind.
    inventory_item* other_of_kind(const inventory_item* item);
    // The first ready usable item of the kind in list order, else the first usable one.
    inventory_item* pick_kind(uint8_t kind);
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

    // What one step decided besides the new state.
    struct step_outcome {
        uint8_t retry = 0;
        bool report = false;
        bool drawn = false;
        // The state goes in without civil blocks; the next run applies them again.
        bool no_civil = false;
    };
    // The step rules, tried in order, the first that applies the only one to run: writes the next
    // state into w (and, for a few steps, the stored pending request or the transfer head).
    void choose_step(hands_request& w, const hands_request& p, uint8_t transfer_kind, uint8_t reselect,
                     uint8_t instant_devices, step_outcome& out);

  private:
    // The working copies of a run, kept so that a run with warm vectors allocates nothing. A run
    // that a civil callback starts inside another reuses them: the outer run reads neither after
    // its callbacks.
    hands_request run_current, run_wish;
    // With "g_log_hands" on: the state a run left and the one it applied.
    void log_step(const char* from, const step_outcome& out) const;
    const char* owner_name() const;
    delayed_call_queue* queue() const;
    uint32_t clock() const;
};

// Applies what the console typed for the level player's hands: a civil block ("player_civil") and
// an item let go through the hands' queue ("player_drop").
void take_console_hands(player_inventory& inv);
