// The dialog, input, menu and game-setting blocks (the mouse resting on an object, a dialog's
// start with its phrases, a debug key chord, the game pad, the difficulty and its change, the
// survival mode, the time in the game, and the text splash action), and the checker blocks, which
// answer a question on "check" by firing one pin per answer.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "vs/blocks/game_event_listeners.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/level_event_triggers.h"
#include "vs/blocks/triggers/npc_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/pin_list.h"

// A u32 that files before version 8 store as a text (its CRC-32; empty 0xFFFFFFFF).
struct text_crc_io {
    uint32_t& v;
    uint16_t version;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
};
inline text_crc_io io_text_crc(uint32_t& v, uint16_t version) {
    return {v, version};
}

// ---- dialog, input, menu, settings --------------------------------------------------------------

// "triggers/mouse interest": the pointer starting to rest on "entity" ("Begin") and leaving it
// ("End"), while on; "interest_time" is kept for the scripts, nothing reads it.
class trigger_mouse_interest final : public player_fields_trigger<trigger_mouse_interest>,
                                     public vs_interest_listener {
  public:
    ~trigger_mouse_interest() override;
    void interest_begin() override {
        if (!is_on()) return;
        fire();
        begun = true;
    }
    void interest_end() override {
        if (!is_on()) return;
        end_out.signal();
        begun = false;
    }
    // While on it is among the entity's interest listeners.
    void start() override;
    void stop() override;
    // Forgets the entity (the object's clear-references operation).
    void clear_references();
    // "Begin", "End".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.prop("entity", entity, io_link);
        f.prop("interest_time", interest_time);
        f.value(begun);
        f.pin(end_out);
    }
    uint32_t interest_time = 0;
    uobject_link entity;
    bool begun = false;
    pin_output end_out;

  private:
    // The entity it listens to, as it was resolved when it joined.
    weak_ref joined_;
};

// "triggers/dialog start": the phrases of "dialog" as they are said, one pin per phrase and role
// ("Phrase %d role %d"), then "End of dialog". The list follows the dialog lookup: built again
// when the dialog or its phrase count changed (links to the old phrase pins must be made again).
class trigger_dialog_start final : public player_fields_trigger<trigger_dialog_start>,
                                   public vs_talk_listener {
  public:
    trigger_dialog_start() : actors_input(this, member_function<&trigger_dialog_start::on_actors>()) {}
    ~trigger_dialog_start() override;
    void on_actors() {}
    // The dialog's report: a phrase said (its pin fires) and the dialog's end.
    void on_phrase(uint32_t phrase, uint32_t role);
    void on_dialog_end() { end_of_dialog.signal(); }
    // While on, the dialog system tells it of every talk's phrases: those of the dialog its pins
    // were built for act, (-1, -1) as the end; other dialogs' are ignored.
    void start() override;
    void stop() override;
    void on_dialog_phrase(const str_shared& dialog, int32_t phrase, int32_t role) override;
    // "activate", "deactivate", "Actors".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_dialog_start& o);
    template <class F> void fields(F& f) {
        f.prop("dialog", dialog);
        f.value(built_dialog);
        f.input(actors_input);
        f.pin(end_of_dialog);
    }
    // Brings the phrase pins in line with the lookup's dialog.
    void rebuild_phrases();

    // Phrase pins: the pin's value is the phrase number, roles[i] its role.
    counted_pin_list phrase_pins;
    u_vector<uint32_t> roles;
    str_shared dialog, built_dialog;
    delegate actors_input;
    pin_output end_of_dialog;

  private:
    // The lookup that lists it while it is started.
    vs_dialog_lookup* listed_in_ = nullptr;
};

// "triggers/debug_input": a key chord ("key" with "modifier1" and "modifier2", 0 for none)
// pressed ("Begin") and released ("End"). While on it hears the level's debug keys, which the
// level hands out only while its debug switch is on. "network" is stored and written back; the
// chord is handled on the machine whose keys made it.
class trigger_debug_input final : public player_fields_trigger<trigger_debug_input, trigger_begin_end>,
                                  public vs_debug_key_listener {
  public:
    trigger_debug_input() : player_fields_trigger(true) {}
    ~trigger_debug_input() override;
    void start() override;
    void stop() override;
    void on_debug_key(uint32_t code, uint32_t type) override;
    template <class F> void fields(F& f) {
        f.prop("key", key);
        f.prop("modifier1", modifier1);
        f.prop("modifier2", modifier2);
        f.prop("network", network);
    }
    uint32_t key = 0, modifier1 = 0, modifier2 = 0;
    bool network = false;

  private:
    bool listening_ = false;
};

// "fun/text splash": shows "text" in "color", growing to "max_size" at "speed", when its own
// "target" leads to no entity or to the level's player, and fires "finish" once the splash's time
// has passed.
class action_text_splash final : public action {
  public:
    action_text_splash() : action(false) {}
    ~action_text_splash() override;
    void on_activate() override;
    // A queued finish goes with the block.
    void stop() override;
    bool player_filter();
    // The splash's time: trunc((max_size / speed + 0.1) x 1000) ms.
    uint32_t duration_ms() const;
    // "finish", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_text_splash& o);
    template <class F> void fields(F& f) {
        f.prop("text", text);
        f.prop("color", color, [](vec4f& v) { return io_color(v); });
        f.prop("max_size", max_size);
        f.prop("speed", speed);
        f.prop("stop", stop_splash);
        f.prop("interrupt", interrupt);
        f.pin(splash_target);
    }
    str_shared text;
    vec4f color{1.0f, 1.0f, 0.0f, 0.0f};
    float max_size = 140.0f, speed = 200.0f;
    bool stop_splash = true, interrupt = true;
    pin_output splash_target;
};

// "triggers/gamepad_input": "triggers/input" over the game pad's own action table.
class trigger_gamepad_input final : public trigger_input {
  public:
    bool pad_table() const override { return true; }
    void copy_from(const trigger_gamepad_input& o) { trigger_input::copy_from(o); }
};

// "triggers/game_difficulty": "check" fires "equal" when the game's difficulty is "difficulty_id".
class trigger_game_difficulty final : public fields_block<trigger_game_difficulty> {
  public:
    trigger_game_difficulty() : check_input(this, member_function<&trigger_game_difficulty::on_check>()) {}
    ~trigger_game_difficulty() override { equal.reset(); }
    void on_check();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &check_input, "check"); }
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &equal, "equal"); }
    template <class F> void fields(F& f) {
        f.prop("difficulty_id", difficulty_id);
        f.input(check_input);
        f.pin(equal);
    }
    uint32_t difficulty_id = 0;
    delegate check_input;
    pin_output equal;
};

// "triggers/game_difficulty_change": in the level's difficulty-change list from construction to
// destruction; "Event" while on.
class trigger_game_difficulty_change final : public level_event_trigger {
  public:
    trigger_game_difficulty_change() : level_event_trigger(level_event::difficulty_change) {}
    void copy_from(const trigger_game_difficulty_change& o) { copy_listed(o); }
};

// "triggers/game_survival_mode": "check" fires "active" in survival mode.
class trigger_game_survival_mode final : public fields_block<trigger_game_survival_mode> {
  public:
    trigger_game_survival_mode()
        : check_input(this, member_function<&trigger_game_survival_mode::on_check>()) {}
    ~trigger_game_survival_mode() override { active.reset(); }
    void on_check();
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &check_input, "check"); }
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &active, "active"); }
    template <class F> void fields(F& f) {
        f.input(check_input);
        f.pin(active);
    }
    delegate check_input;
    pin_output active;
};

// "triggers/time_in_game": "more" once the game ran "time_in_game" (by "tmode"); "_full_time" the
// time counted.
class trigger_time_in_game final : public player_fields_trigger<trigger_time_in_game>,
                                   public vs_game_timer_listener {
  public:
    ~trigger_time_in_game() override;
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &more, "more"); }
    // While on, in the game clock's list; leaving it forgets the time counted.
    void start() override;
    void stop() override;
    // Counts the frame's time; once the count reaches "time_in_game" in its unit ("tmode": 0 hours,
    // 1 minutes, 2 seconds; a mode past those never fires) "more" fires and the count starts
    // again, or with "once" the trigger leaves the clock's list and stays on.
    void on_game_time(uint32_t elapsed_ms) override;
    // The counted time in the unit of "tmode".
    float counted() const;
    template <class F> void fields(F& f) {
        f.prop("tmode", tmode);
        f.prop("time_in_game", time_in_game);
        f.state("_full_time", full_time);
        f.pin(more);
        f.prop("once", once);
    }
    float time_in_game = 10.0f;
    uint32_t full_time = 0;
    uint8_t tmode = 0;
    pin_output more;
    bool once = false;

  private:
    void unlist();
    bool listed_ = false;
};

// "triggers/gamepad": the game pad connected and disconnected.
class trigger_gamepad final : public player_fields_trigger<trigger_gamepad>, public vs_gamepad_listener {
  public:
    ~trigger_gamepad() override;
    void on_pad(bool connected_now) {
        if (is_on()) (connected_now ? connected : disconnected).signal();
    }
    void on_gamepad(bool connected_now) override { on_pad(connected_now); }
    // While on, in the game pad's list.
    void start() override;
    void stop() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(connected);
        f.pin(disconnected);
    }
    pin_output connected, disconnected;

  private:
    bool listed_ = false;
};

// ---- checkers ------------------------------------------------------------------------------------

// The checkers' shared body: "check" (the base's activate input) runs the check on the next frame;
// "finish" and "deactivate" exist but are not listed. A clone takes the base fields, the finish
// links and D's members.
template <class D> class fields_checker : public base_action {
  public:
    fields_checker() : base_action(false) {}
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &activate_input, "check"); }
    void load_props(archive_stream& ar, uint16_t version) override {
        vs_block::load_props(ar, version);
        fields_io_props(ar, version, static_cast<D&>(*this));
    }
    void save_props(archive_stream& ar) override {
        vs_block::save_props(ar);
        fields_io_props(ar, 0xFFFF, static_cast<D&>(*this));
    }
    void copy_from(const D& o) {
        if (&o == this) return;
        base_action::copy_from(o);
        finish.assign(o.finish.begin(), o.finish.end());
        fields_copy(static_cast<D&>(*this), o);
    }
};

// The yes-or-no checkers: the first pin when the check answers true, the second otherwise, under
// the class's names.
template <class D> class checker_base : public fields_checker<D> {
  public:
    ~checker_base() override {
        no.reset();
        yes.reset();
    }
    void on_activate() override {
        base_action::on_activate();
        (static_cast<D*>(this)->check() ? yes : no).signal();
    }
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &yes, D::first_name());
        visit(user, &no, D::second_name());
        static_cast<D*>(this)->enumerate_more(visit, user);
    }
    void enumerate_more(vs_block::pin_visitor, void*) {}
    template <class F> void fields(F& f) {
        f.pin(yes);
        f.pin(no);
    }
    pin_output yes, no;

  protected:
    // The first entity behind pin; empty for none.
    weak_ref first_target(const pin_output& pin);
};

// "checker/build_key": the campaign the installation carries ("Ulmar (default)" without a marker).
class checker_build_key final : public fields_checker<checker_build_key> {
  public:
    ~checker_build_key() override;
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(ulmar);
        f.pin(tessik);
        f.pin(ul_te);
    }
    pin_output ulmar, tessik, ul_te;
};

// "checker/platform": "pc", always.
class checker_platform final : public fields_checker<checker_platform> {
  public:
    ~checker_platform() override;
    void on_activate() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) { f.pin(pins); }
    // "pc", "xbox", "ps3", "appstore".
    pin_output pins[4];
};

class checker_gamepad final : public checker_base<checker_gamepad> {
  public:
    static const char* first_name() { return "connected"; }
    static const char* second_name() { return "not connected"; }
    bool check();
};
// No online service: "disabled", always.
class checker_xbox_live final : public checker_base<checker_xbox_live> {
  public:
    static const char* first_name() { return "enabled"; }
    static const char* second_name() { return "disabled"; }
    bool check() { return false; }
};
class checker_vok_connect final : public checker_base<checker_vok_connect> {
  public:
    static const char* first_name() { return "connected"; }
    static const char* second_name() { return "not connected"; }
    bool check() { return false; }
};

// "checker/entity/velocity": the target's speed below "min", within, or over "max" (swapped when
// "max" is below "min").
class checker_entity_velocity final : public fields_checker<checker_entity_velocity> {
  public:
    ~checker_entity_velocity() override;
    void on_activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    // "below range", "in range", "over range", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(below);
        f.pin(within);
        f.pin(over);
        f.prop("min", min);
        f.prop("max", max);
    }
    pin_output target, below, within, over;
    float min = 0.0f, max = 0.0f;
};

// "checker/entity/state": whether the target is active.
class checker_entity_state final : public checker_base<checker_entity_state> {
  public:
    ~checker_entity_state() override { target.reset(); }
    static const char* first_name() { return "active"; }
    static const char* second_name() { return "inactive"; }
    bool check();
    void enumerate_more(pin_visitor visit, void* user) { visit(user, &target, "target"); }
    template <class F> void fields(F& f) {
        checker_base::fields(f);
        f.pin(target);
    }
    pin_output target;
};

// "checker/npc/enemy": whether the target has an enemy ("npc_type": text before version 8).
class checker_npc_enemy final : public checker_base<checker_npc_enemy> {
  public:
    ~checker_npc_enemy() override { target.reset(); }
    static const char* first_name() { return "enemy"; }
    static const char* second_name() { return "no enemy"; }
    bool check();
    void enumerate_more(pin_visitor visit, void* user) { visit(user, &target, "target"); }
    template <class F> void fields(F& f) {
        checker_base::fields(f);
        f.pin(target);
        f.prop("npc_type", npc_type, io_text_crc);
    }
    pin_output target;
    uint32_t npc_type = 0xFFFFFFFFu;
};

// "checker/net/peer": "server" unless this machine is a network game's client.
class checker_net_peer final : public checker_base<checker_net_peer> {
  public:
    static const char* first_name() { return "server"; }
    static const char* second_name() { return "client"; }
    bool check();
};
// No trophies on this platform: "existing", always.
class checker_np_trophy final : public checker_base<checker_np_trophy> {
  public:
    static const char* first_name() { return "fresh"; }
    static const char* second_name() { return "existing"; }
    bool check() { return false; }
};
