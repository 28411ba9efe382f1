// The game and AI triggers that watch no level event list: the game mode's pins, the level's
// mental state, the missing saved games, the held weapon's state, the AI's cover invalidation and
// its precondition checker. The mental state and the weapon state join the game's lists while on.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"

#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/weapon_state_listener.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// "triggers/game_mode": one pin per game mode ("Single" .. "Survival") before "Event", which never
// fires. "activate" leaves the state alone and fires the pin of the mode being played, "Single"
// for a mode past the list.
class trigger_game_mode final : public trigger_abstract {
  public:
    static constexpr uint32_t mode_count = 7;
    ~trigger_game_mode() override;
    void activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_game_mode& o);

    template <class F> void fields(F& f) { f.pin(modes); }

    pin_output modes[mode_count];
};

// "triggers/level_mental": while on, in the level's mental-state list; a change into
// "mental_border" (255: none) from another state fires "Event" on the next frame. "check" fires
// at once when the level is in that state now. Its pin is kept and cloned but listed under no name.
class trigger_level_mental final : public trigger_abstract, public vs_level_mental_listener {
  public:
    trigger_level_mental();
    ~trigger_level_mental() override;
    void check();
    void start() override;
    void stop() override;
    void on_level_mental(uint8_t old_state, uint8_t new_state) override;
    // "trigger_level_mental:signal": the queued notification.
    void on_signal() { fire(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "active", then "mental_border" (u8).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_level_mental& o);

    template <class F> void fields(F& f) {
        f.pin(unlisted);
        f.input(check_input);
        f.prop("mental_border", mental_border);
    }

    pin_output unlisted;
    delegate check_input;
    uint8_t mental_border = 255;

  private:
    delegate signal_call();
    bool listed_ = false;
};

// "triggers/load_no_available" and "triggers/continue_no_available": no saved game to load or to
// continue. A clone starts with the class flag clear.
class trigger_load_no_available : public trigger_abstract {
  public:
    void copy_from(const trigger_load_no_available& o);
};
class trigger_continue_no_available final : public trigger_load_no_available {
  public:
    void copy_from(const trigger_continue_no_available& o) { trigger_load_no_available::copy_from(o); }
};

// "triggers/game/weapon_state": while on, in the weapon-state list of every target that holds
// weapons; leaving the state "weapon_state" fires "End", entering it "Begin" (the base pin),
// whatever the trigger's state then. Its check input is listed under no name.
class trigger_weapon_state final : public trigger_abstract, public weapon_state_listener {
  public:
    trigger_weapon_state();
    ~trigger_weapon_state() override;
    void check() {}
    void start() override { link_targets(); }
    void stop() override { unlink_targets(); }
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void on_weapon_state(uint8_t old_state, uint8_t new_state) override;
    // "target", "Begin", "End".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", then "weapon_state" (u8).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_weapon_state& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("weapon_state", weapon_state);
        f.pin(end);
        f.input(check_input);
    }

    uint8_t weapon_state = 0;
    pin_output end;
    delegate check_input;

  private:
    // The holders whose lists hold the trigger, so that a dying trigger leaves them without
    // walking pins into blocks that may be gone.
    u_small_vector<weak_ref, 1> holders_;
};

// "triggers/ai/cover invalid": the targets' cover turned invalid; "weight_delta" is what the AI
// adds to the cover's weight.
class trigger_cover_invalid final : public trigger_abstract {
  public:
    ~trigger_cover_invalid() override;
    void start() override { link_targets(); }
    void stop() override { unlink_targets(); }
    // "Event", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", then "weight_delta" (fp32).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_cover_invalid& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("weight_delta", weight_delta);
    }

    float weight_delta = 1000.0f;
};

// "triggers/ai/precond checker": not a trigger; "process" fires "matched" or "not_matched" by the
// AI's precondition "precond" on the targets. No state of its own.
class precond_checker final : public vs_block {
  public:
    precond_checker();
    ~precond_checker() override;
    // Each character through "target", in turn: "matched" when its brain's current precondition
    // set has bit "precond", else "not_matched" (also for a character without a brain). Other
    // entities are passed over.
    void process();
    // "process".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "matched", "not_matched".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "precond" (u32) after the position; no "active".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The class id, then the pins' links and "precond".
    void copy_from(const precond_checker& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.input(process_input);
        f.pin(matched);
        f.pin(not_matched);
        f.prop("precond", precond);
    }

    pin_output target;
    delegate process_input;
    pin_output matched, not_matched;
    uint32_t precond = 0;
};
