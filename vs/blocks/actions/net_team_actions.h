// The multiplayer respawn and team actions besides the source-driven respawns: the plain respawn
// (a clone block with a team and flags), the headquarters activation over cover slots, a player
// made ready, a team set or tested, and the interface clone. What each does in a network game goes
// through the session (vs_net_props); these hold the members, pins and copies the scripts store.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/net_respawn.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

// "actions/net/respawn": the clone block's members, then "team" and "flags0".
class action_net_respawn final : public action_clone {
  public:
    // "src", "pos", "ok", "fail", "instead_of", "parent", "cloned".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_respawn& o) { action_clone::copy_from(o); }
    bool respawns() const override { return true; }
};

// A cover slot of the headquarters: "cover_%u" and "signal_%u".
struct hq_cover_slot {
    pin_output cover, signal;
    char names[2][20] = {};
    ~hq_cover_slot() {
        signal.reset();
        cover.reset();
    }
};

// "actions/net/activate_hq": picks one of "covers_count" cover slots (scored through the
// evaluator linked to "evaluator", at random when that fails and "random_if_fail") and fires its
// signal. Activation runs at once.
class action_activate_hq final : public action {
  public:
    action_activate_hq() : action(false) {}
    ~action_activate_hq() override;
    void queue_activate() override { on_activate(); }
    // "evaluator", "other", then per slot "cover_%u", "signal_%u".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "cover_reuse_delay", "covers_count" (sizes the slots), "force_select", "random_if_fail".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_activate_hq& o);
    bool resize_slots(uint32_t n);
    // On the host, the next point: once every slot was taken all start again; the forced slot when it is
    // free, else the slot of the cover the evaluator's search picks, else "other" and, with "random_if_fail",
    // a free slot tried at random. The taken slot's cover waits "cover_reuse_delay" and its signal fires.
    void on_activate() override;
    // The finish flag, then "_used_covers".
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;

    u_vector<hq_cover_slot*> slots;
    pin_output evaluator, other;
    bool random_if_fail = true;
    uint32_t cover_reuse_delay = 180000;
    uint8_t covers_count = 0, force_select = 0, runtime_byte = 0;

  private:
    void io_props(archive_stream& ar);
    // The slot's cover, when it is free now.
    bool slot_free(uint32_t slot, uint16_t& cover);
    void take_slot(uint32_t slot, uint16_t cover);
};

// "actions/net/make_ready": marks the target players ready ("remove_from_team" takes them out of
// their team first).
class action_make_ready final : public action {
  public:
    action_make_ready() : action(false) {}
    // On the host, each target's slot waits for a new player; then "finish".
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_make_ready& o);
    template <class F> void fields(F& f) { f.prop("remove_from_team", remove_from_team); }
    bool remove_from_team = true;
};

// "actions/net/change_team": puts the targets (or, with "_current_player", the session's current
// player: the slot a session report is about, else the own one) in team "_team", then "finish".
// Only the machine that owns the game state changes teams. Activation runs at once.
class action_change_team final : public action {
  public:
    action_change_team() : action(false) {}
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_change_team& o);
    template <class F> void fields(F& f) {
        f.prop("_current_player", current_player);
        f.prop("_team", team);
    }
    bool current_player = false;
    uint8_t team = 0;
};

// The team names of the multiplayer mode by number: 0 "none", 1 "red", 2 "green".
const char* net_team_name(uint32_t team);

// "actions/net/check_team": fires the pin of each target's team ("none", "red", "green") (with
// "_current_player" the current player's instead), then "finish". Activation runs at once.
class action_check_team final : public action {
  public:
    action_check_team() : action(false) {}
    ~action_check_team() override;
    void queue_activate() override { on_activate(); }
    void on_activate() override;
    void activate_target(const weak_ref& entity) override;
    // "target", "finish", "none", "red", "green".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_check_team& o);
    template <class F> void fields(F& f) {
        f.prop("_current_player", current_player);
        f.pin(team_out);
    }
    bool current_player = false;
    pin_output team_out[3];
};

// "actions/net/ui_clone": on the host, the session builds the class model of the first "parent"
// player's chosen item of the kind "subtype" (the slot's value of the class's property for it, 0
// when unset): "ok" and a millisecond later "cloned" when it made entities, "fail" otherwise. Lists
// "parent", "ok", "fail", "cloned" (its "instead_of" is held but not listed).
class action_ui_clone final : public spawn_base {
  public:
    action_ui_clone();
    void clone_now();
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_ui_clone& o);
    template <class F> void fields(F& f) { f.prop("subtype", subtype); }
    delegate activate_input;
    uint8_t subtype = 0;
};
