// The multiplayer triggers on replicated properties, team sizes, game statistics, the best player
// and votes, and the main menu's trigger. The property triggers join the session's player- or
// team-property table under their "prop_id" while on; a trigger of no property (0xFFFFFFFF) is
// never held there. How a change is compared and what the statistics triggers record is the
// session's side; these hold the members, pins and copies the scripts store.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/triggers/player_mp_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"

// The session table a property trigger joins.
enum class net_prop_table : uint8_t { player, team };

// What a change of a watched value met on its way: the values stepped through are old + s up to
// new (s the change's sign; the value alone when old equals new, as "check" asks), told from the
// interval alone, so that a change across the whole 32-bit range costs no more than a step of one.
// "divisible": a non-zero stepped value is a multiple of a non-zero threshold.
struct net_value_steps {
    int64_t lo = 0, hi = -1;
    bool rising = false;
    bool more = false, equal = false, less = false, divisible = false;
    bool holds(int64_t v) const { return lo <= v && v <= hi; }
};
net_value_steps net_steps_of(int32_t old_value, int32_t new_value, int32_t threshold);

// The slot of the first entity behind the block's "target" pin; no_slot for none.
uint32_t net_first_target_slot(vs_block& b, const pin_output& target);

// Joins the table while the trigger is on; a trigger of no property stays out of both.
template <class D> class net_prop_listening : public player_fields_trigger<D>, public net_prop_listener {
  public:
    ~net_prop_listening() override { unlisten(); }
    void start() override {
        if (this->is_on()) listen();
    }
    void stop() override { unlisten(); }
    // A change while the trigger is on goes to D::value_changed when D::owner_fits the owner.
    void prop_changed(uint32_t owner, int32_t old_value, int32_t new_value) override {
        D& d = static_cast<D&>(*this);
        if (this->is_on() && d.owner_fits(owner)) d.value_changed(owner, old_value, new_value);
    }
    // A team trigger takes its team's changes, a player trigger those of its first target's slot.
    bool owner_fits(uint32_t owner) {
        if constexpr (D::table == net_prop_table::team)
            return owner == static_cast<D&>(*this).team;
        else
            return owner == net_first_target_slot(*this, this->target);
    }
    // The watched value of the owner now: a team's for a team trigger, else the slot's.
    int32_t current_value(uint32_t owner) {
        vs_net_props* s = vs_get_net_props();
        if (!s || watched_prop() == no_prop) return 0;
        if constexpr (D::table == net_prop_table::team)
            return s->team_value(uint8_t(owner), watched_prop());
        else
            return s->slot_value(owner, watched_prop());
    }
    // "check": the value of the trigger's team, or of its first target's slot, as it is now.
    void check_owners() {
        D& d = static_cast<D&>(*this);
        if constexpr (D::table == net_prop_table::team) {
            d.value_reached(d.team, current_value(d.team));
        } else {
            const uint32_t slot = net_first_target_slot(*this, this->target);
            if (slot != vs_net_props::no_slot) d.value_reached(slot, current_value(slot));
        }
    }
    bool listening() const { return listening_; }

  protected:
    void listen() {
        vs_trigger_sources* s = vs_get_trigger_sources();
        if (listening_ || !s || watched_prop() == no_prop) return;
        if (D::table == net_prop_table::team)
            s->add_team_prop_listener(this);
        else
            s->add_player_prop_listener(this);
        listening_ = true;
    }
    void unlisten() {
        if (!listening_) return;
        listening_ = false;
        if (vs_trigger_sources* s = vs_get_trigger_sources()) {
            if (D::table == net_prop_table::team)
                s->remove_team_prop_listener(this);
            else
                s->remove_player_prop_listener(this);
        }
    }

  private:
    bool listening_ = false;
};

// The base of "actions/net/check_prop", "triggers/net/team_prop" and "triggers/net/vote": the
// property compared with "prop_delta" on "check": "more" (the base pin), "equal", "less",
// "divisible".
template <class D> class net_prop_trigger : public net_prop_listening<D> {
  public:
    net_prop_trigger() : check_input(this, member_function<&net_prop_trigger::on_check>()) {}
    ~net_prop_trigger() override {
        divisible.reset();
        less.reset();
        equal.reset();
    }
    void on_check() { this->check_owners(); }
    // "more", "equal", "less", "divisible", in that order, each once for what the change met.
    void value_changed(uint32_t owner, int32_t old_value, int32_t new_value) {
        (void)owner;
        const net_value_steps s = net_steps_of(old_value, new_value, prop.delta);
        if (s.more) this->event.signal();
        if (s.equal) equal.signal();
        if (s.less) less.signal();
        if (s.divisible) divisible.signal();
    }
    // The value on its own.
    void value_reached(uint32_t owner, int32_t value) {
        static_cast<D&>(*this).value_changed(owner, value, value);
    }
    uint32_t watched_prop() const override { return prop.prop_id; }
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit_check_inputs(*this, visit, user);
    }
    // "target", "more", "equal", "less", "divisible".
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &this->target, "target");
        visit(user, &this->event, "more");
        visit(user, &equal, "equal");
        visit(user, &less, "less");
        visit(user, &divisible, "divisible");
    }
    // The compared value: "prop_delta".
    virtual float compared_value() const { return float(prop.delta); }
    template <class F> void prop_fields(F& f) {
        f.pin(this->target);
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.pin(equal);
        f.pin(less);
        f.pin(divisible);
    }

    net_prop_delta prop;
    pin_output equal, less, divisible;
    delegate check_input;
};

// "actions/net/check_prop" (also "triggers/net/check_prop"): a player property.
class trigger_net_check_prop final : public net_prop_trigger<trigger_net_check_prop> {
  public:
    static constexpr net_prop_table table = net_prop_table::player;
    template <class F> void fields(F& f) { prop_fields(f); }
};

// "triggers/net/team_prop": a team property of "team".
class trigger_net_team_prop final : public net_prop_trigger<trigger_net_team_prop> {
  public:
    static constexpr net_prop_table table = net_prop_table::team;
    template <class F> void fields(F& f) {
        prop_fields(f);
        f.prop("team", team);
    }
    uint8_t team = 0;
};

// "triggers/net/vote": passes when the team property outnumbers the players times "border":
// "pass" (the base pin) or "not pass".
class trigger_net_vote final : public net_prop_trigger<trigger_net_vote> {
  public:
    static constexpr net_prop_table table = net_prop_table::team;
    // "target", "pass", "not pass".
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override;
    // The players in the game times "border".
    float compared_value() const override;
    // The threshold comparison against the compared value cut to a whole number: "more" passes,
    // "equal" and "less" each do not (a change that meets both fails twice).
    void value_changed(uint32_t owner, int32_t old_value, int32_t new_value);
    template <class F> void fields(F& f) {
        prop_fields(f);
        f.prop("team", team);
        f.prop("border", border);
    }
    uint8_t team = 0;
    float border = 0.66f;
};

// A value of "triggers/net/check_prop_multi": the pin listed under the value in decimal.
struct check_prop_value {
    int32_t value = 0;
    pin_output out;
    char name[16] = "0";
    ~check_prop_value() { out.reset(); }
};

// "triggers/net/check_prop_multi": fires the pin of the player property's value. The counts
// ("values_count_pre", "values_count") are refused above 65535 or past the bytes left.
class trigger_net_check_prop_multi final : public net_prop_listening<trigger_net_check_prop_multi> {
  public:
    static constexpr net_prop_table table = net_prop_table::player;
    trigger_net_check_prop_multi();
    ~trigger_net_check_prop_multi() override;
    void on_check() { check_owners(); }
    // A rise fires the pin of every value it reached, in the values' order; a fall fires none.
    void value_changed(uint32_t owner, int32_t old_value, int32_t new_value);
    // "check": the first value equal to the present one.
    void value_reached(uint32_t owner, int32_t value);
    uint32_t watched_prop() const override { return prop.prop_id; }
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit_check_inputs(*this, visit, user);
    }
    // "target", then one pin per value.
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_net_check_prop_multi& o);
    template <class F> void fields(F& f) { f.pin(target); }
    bool resize_values(uint32_t n);

    net_prop_ref prop;
    delegate check_input;
    u_vector<check_prop_value*> values;

  private:
    void io_values(archive_stream& ar);
};

// The bit triggers of a property: "target", "true" (the base pin), "false".
template <class D> class net_prop_bit_trigger : public net_prop_listening<D> {
  public:
    net_prop_bit_trigger() : check_input(this, member_function<&net_prop_bit_trigger::on_check>()) {}
    ~net_prop_bit_trigger() override { false_out.reset(); }
    void on_check() { this->check_owners(); }
    // A change of the bit: "true" when it is set now, "false" when cleared. A bit past the value's
    // 32 never changes.
    void value_changed(uint32_t owner, int32_t old_value, int32_t new_value) {
        (void)owner;
        if (bit.idx >= 32) return;
        const uint32_t mask = 1u << bit.idx;
        if (((uint32_t(old_value) ^ uint32_t(new_value)) & mask) == 0) return;
        (uint32_t(new_value) & mask) ? this->event.signal() : false_out.signal();
    }
    void value_reached(uint32_t owner, int32_t value) {
        (void)owner;
        if (bit.idx >= 32) return;
        (uint32_t(value) & (1u << bit.idx)) ? this->event.signal() : false_out.signal();
    }
    uint32_t watched_prop() const override { return bit.prop_id; }
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit_check_inputs(*this, visit, user);
    }
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &this->target, "target");
        visit(user, &this->event, "true");
        visit(user, &false_out, "false");
    }
    template <class F> void bit_fields(F& f) {
        f.pin(this->target);
        bit.fields(f, false);
        f.pin(false_out);
    }
    net_prop_bit_ref bit;
    delegate check_input;
    pin_output false_out;
};

// "triggers/net/check_prop_bit": a bit of a player property.
class trigger_net_check_prop_bit final : public net_prop_bit_trigger<trigger_net_check_prop_bit> {
  public:
    static constexpr net_prop_table table = net_prop_table::player;
    template <class F> void fields(F& f) { bit_fields(f); }
};

// "triggers/net/team_prop_bit": a bit of a team property of "team".
class trigger_net_team_prop_bit final : public net_prop_bit_trigger<trigger_net_team_prop_bit> {
  public:
    static constexpr net_prop_table table = net_prop_table::team;
    template <class F> void fields(F& f) {
        bit_fields(f);
        f.prop("team", team);
    }
    uint8_t team = 0;
};

// "triggers/net/team_size": the players of "team" compared with "prop_delta" on "check": "more"
// (the base pin), "equal", "less", "divisible".
class trigger_net_team_size final : public player_fields_trigger<trigger_net_team_size>,
                                    public net_team_size_listener {
  public:
    trigger_net_team_size();
    ~trigger_net_team_size() override;
    // Listed with the session while on.
    void start() override;
    void stop() override;
    // Its team's change compared as the property triggers compare; "check" the count now.
    void team_size_changed(uint32_t team, uint32_t old_count, uint32_t new_count) override;
    void on_check();
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit_check_inputs(*this, visit, user);
    }
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.prop("prop_delta", delta);
        f.pin(equal);
        f.pin(less);
        f.pin(divisible);
        f.prop("team", team);
    }
    int32_t delta = 0;
    pin_output equal, less, divisible;
    delegate check_input;
    uint8_t team = 0;

  private:
    void compare(int32_t from, int32_t to);
    bool listed_ = false;
};

// The game-statistics blocks: hooks of the scripts that keep no statistics here; "activate" only
// tells the log (the spawn's with whether its "target" reaches an entity).
class trigger_net_log_start_game final : public net_prop_block {
  public:
    void activate() override;
    void copy_from(const trigger_net_log_start_game& o) { set_class_id(o.class_id()); }
};

class trigger_net_log_win_game final : public net_prop_block {
  public:
    void activate() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_net_log_win_game& o);
    template <class F> void fields(F& f) { f.prop("team", team); }
    uint8_t team = 0;
};

class trigger_net_log_spawn final : public net_prop_block {
  public:
    ~trigger_net_log_spawn() override { target.reset(); }
    void activate() override;
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &target, "target");
    }
    void copy_from(const trigger_net_log_spawn& o) { set_class_id(o.class_id()); }
    pin_output target;
};

// "triggers/net/best_player": on "check", the player at "place" by "prop_id" (of "team" and
// "mp_class", 255 any) is shown with the HUD text; "show" and "hide" follow the HUD.
class trigger_net_best_player final : public player_fields_trigger<trigger_net_best_player> {
  public:
    trigger_net_best_player();
    ~trigger_net_best_player() override;
    // The live players (of "team" and "mp_class" when given) ranked by "prop_id", highest first
    // as unsigned values; the one at "place" (255: the last) is ranked and, with "pl_prop_id",
    // given "pl_prop_val". Without a score property only a line is logged.
    void on_check();
    // The slot "check" ranked last; no_slot before one is.
    uint32_t ranked_slot = vs_net_props::no_slot;
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit_check_inputs(*this, visit, user);
    }
    // "target", "show", "hide".
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_net_best_player& o);
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(show);
        f.pin(hide);
        f.prop("team", team);
        f.prop("mp_class", mp_class);
        f.prop("place", place);
        f.prop("prop_id", prop_id);
        f.prop("pl_prop_id", pl_prop_id);
        f.prop("pl_prop_val", pl_prop_val);
    }
    hud_text_desc text;
    weak_ref shown[3];
    delegate check_input;
    pin_output show, hide;
    uint8_t team = 0, mp_class = 255, place = 0;
    uint32_t prop_id = 0xFFFFFFFFu, pl_prop_id = 0xFFFFFFFFu, pl_prop_val = 0;
};

// "triggers/game/main_menu": the main menu's script entry; "activate" passes nothing on.
class trigger_main_menu final : public vs_block {
  public:
    trigger_main_menu();
    ~trigger_main_menu() override { target.reset(); }
    void on_activate() {}
    void enumerate_inputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &activate_input, "activate");
    }
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &target, "target");
    }
    void copy_from(const trigger_main_menu& o) { set_class_id(o.class_id()); }
    delegate activate_input;
    pin_output target;
};
