// The references derived from a character (its active weapon, a dialog's actor, the player's
// target), the entity triggers (health thresholds, moving away from a point, the direction
// towards a target) and the monster triggers (the librarian's, lian's, aqua kinds' and arahind's
// states, a monster's role in its group, the watchman's call for help). The monster code keeps the
// lists their reports join (npc_reports.h).
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/npc_triggers.h"

// An angle the file holds as "angle, fp32", kept in 16-bit steps of a turn: in [0, 2 pi). A value
// that is not finite stores 0; one past the 32-bit range keeps its low 16 bits through a 64-bit
// integer.
struct angle16_io {
    float& v;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
    static float quantise(float radians);
};
inline angle16_io io_angle16(float& v) {
    return {v};
}

// ---- derived references ---------------------------------------------------------------------------

// A reference the entity layer derives from the entity behind the source pin.
template <class D> class related_entity_ref : public derived_entity_ref_block {
  public:
    weak_ref entity_at(uint32_t) override {
        vs_entities* e = vs_get_entities();
        const weak_ref from = source_entity();
        return e && from.is_alive() ? e->related_entity(from, D::relation, static_cast<D*>(this)->argument())
                                    : weak_ref();
    }
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &source, D::source_name()); }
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
        copy_derived(o);
        fields_copy(static_cast<D&>(*this), o);
    }
    uint32_t argument() const { return 0; }
    template <class F> void fields(F&) {}
};

// "entities/active weapon": the weapon the character behind "npc" holds.
class entity_active_weapon_ref final : public related_entity_ref<entity_active_weapon_ref> {
  public:
    static constexpr vs_entities::relation relation = vs_entities::relation::active_weapon;
    static const char* source_name() { return "npc"; }
};

// "entities/entity dialog's actor": the actor of "role" in the dialog of the entity behind
// "reference".
class entity_dialog_actor_ref final : public related_entity_ref<entity_dialog_actor_ref> {
  public:
    static constexpr vs_entities::relation relation = vs_entities::relation::dialog_actor;
    static const char* source_name() { return "reference"; }
    uint32_t argument() const { return role; }
    template <class F> void fields(F& f) { f.prop("role", role); }
    uint32_t role = 0;
};

// "entities/target_npc": the character the player behind "player" aims at ("tid" its class,
// 0xFFFFFFFF any).
class entity_target_npc_ref final : public related_entity_ref<entity_target_npc_ref> {
  public:
    static constexpr vs_entities::relation relation = vs_entities::relation::target;
    static const char* source_name() { return "player"; }
    uint32_t argument() const { return tid; }
    template <class F> void fields(F& f) { f.prop("tid", tid); }
    uint32_t tid = 0xFFFFFFFFu;
};

// ---- entity triggers ------------------------------------------------------------------------------

// "triggers/entity/health threshold": the targets' health watched downwards (upwards when
// "positive"). A hit that takes a target's health past "threshold" from the watched side fires the
// base pin, and any move in the watched direction further than "threshold_step" from where the
// watch started fires "step out"; a move the other way starts the watch again from there. "check"
// weighs the first target's health as it stands.
class trigger_health_threshold : public targeted_begin_end<trigger_health_threshold>, public health_report {
  public:
    trigger_health_threshold();
    ~trigger_health_threshold() override;
    virtual void on_check();
    // Joins the targets; the watch restarts at the first one's health.
    void start() override;
    // A hit's report: it fires only when the health crossed the threshold with it.
    void on_health(const weak_ref& entity, float level) override;
    // The rule on a health x; crossing asks that the last level stood on the other side.
    void react(float x, bool crossing);
    // While on, in the health list of each target, the watch starting at its health.
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "Event", "target", "step out", whatever allow_end holds.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(unnamed_first);
        f.prop("threshold", threshold);
        f.prop("threshold_step", threshold_step);
        f.prop("positive", positive);
        f.value(last_level);
        f.value(step_level);
        f.input(check_input);
        f.pin(unnamed_second);
        f.pin(step_out);
    }
    pin_output unnamed_first;
    // The targets joined, so that leaving reaches the same ones after the links changed.
    u_vector<weak_ref> joined_;
    float threshold = 0.3f, threshold_step = 0.0f;
    bool positive = false;
    // The level last fired at (or where the watch started) and the level the watch started at.
    float last_level = 1.0f, step_level = 0.0f;
    delegate check_input;
    pin_output unnamed_second, step_out;

  protected:
    // The first live target's health; false when there is none.
    bool first_target_health(float& out);
    // The output of a crossing downwards: the base pin here, "event below" in the second kind.
    virtual void fire_downward() { fire(); }
};

// "triggers/entity/health threshold2": "target", "event above", "event below", "step out"; "check"
// fires "event below" while the first target's health is under "threshold", else "event above".
class trigger_health_threshold2 final : public trigger_health_threshold {
  public:
    void on_check() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_health_threshold2& o) { trigger_health_threshold::copy_from(o); }

  private:
    void fire_downward() override { end.signal(); }
};

// "triggers/entity/move": "set" records the target's position and arms the trigger with "range";
// "check" fires "move" once the target is farther than that from it, "stand" otherwise.
class trigger_entity_move final : public fields_block<trigger_entity_move> {
  public:
    trigger_entity_move();
    ~trigger_entity_move() override;
    void on_set();
    void on_check();
    bool armed() const { return armed_range >= 0.0f; }
    // "set", "check".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "target", "stand", "move".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.value(position);
        f.value(armed_range);
        f.prop("range", range);
        f.input(set_input);
        f.input(check_input);
        f.pin(stand);
        f.pin(move);
    }
    pin_output target;
    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float armed_range = -1.0f, range = 1.0f;
    delegate set_input, check_input;
    pin_output stand, move;

  private:
    bool target_position(vec3f& out);
};

// "triggers/entity/orientation": "check" fires the direction from "who" towards "target" in eight
// sectors, by the four half-widths (16-bit steps of a turn).
class trigger_entity_orientation final : public fields_block<trigger_entity_orientation> {
  public:
    static constexpr uint32_t direction_count = 8;
    trigger_entity_orientation()
        : check_input(this, member_function<&trigger_entity_orientation::on_check>()) {}
    ~trigger_entity_orientation() override;
    // Where "who" stands as seen from "target" (its heading less the direction to "who"), one pin.
    void on_check();
    // The pin of an offset o in [-pi, pi) for the four sector widths, in the order the sectors are
    // tried: fwd, fwd_lft, lft, bwd_lft, bwd, bwd_rgt, rgt, fwd_rgt; -1 when none holds it.
    static int sector(float o, float fwd, float bwd, float lft, float rgt);
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &check_input, "check"); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(unnamed);
        f.pin(who);
        f.pin(target);
        f.input(check_input);
        f.pin(directions);
        f.prop("fwd_ang", fwd_ang, io_angle16);
        f.prop("bwd_ang", bwd_ang, io_angle16);
        f.prop("lft_ang", lft_ang, io_angle16);
        f.prop("rgt_ang", rgt_ang, io_angle16);
    }
    pin_output unnamed, who, target;
    delegate check_input;
    // "fwd", "bwd", "lft", "rgt", "fwd_lft", "fwd_rgt", "bwd_lft", "bwd_rgt".
    pin_output directions[direction_count];
    float fwd_ang = 1.5707964f, bwd_ang = 1.5707964f, lft_ang = 1.5707964f, rgt_ang = 1.5707964f;
};

// ---- monster triggers -----------------------------------------------------------------------------

// A monster trigger whose states fire one pin each of a list (state i, pins[i]) while on.
template <class D, uint32_t N>
class monster_pins_trigger : public targeted_trigger<D>, public monster_state_report {
  public:
    using targeted_trigger<D>::targeted_trigger;
    ~monster_pins_trigger() override {
        for (uint32_t i = N; i-- > 0;)
            pins[i].reset();
        this->target.reset();
    }
    void on_monster_state(const weak_ref&, uint32_t state) override {
        if (this->is_on() && state < N) pins[state].signal();
    }
    template <class F> void fields(F& f) {
        f.pin(this->target);
        f.pin(pins);
    }
    pin_output pins[N];
};

// A monster trigger its targets list while it is joined to them: each target once, taken out of
// the target's list when the trigger leaves it and when it dies. D names the lists by join(entity)
// and leave(entity) (false: the entity keeps no such list).
template <class D, uint32_t N> class listed_monster_trigger : public monster_pins_trigger<D, N> {
  public:
    using monster_pins_trigger<D, N>::monster_pins_trigger;
    void attach_target(const weak_ref& entity) override {
        if (!entity.is_alive()) return;
        for (const weak_ref& e : joined_)
            if (vs_same_entity(e, entity)) return;
        if (!joined_.push_back(entity)) return;
        if (!static_cast<D*>(this)->join(entity)) joined_.pop_back();
    }
    void detach_target(const weak_ref& entity) override {
        for (uint32_t i = 0; i < joined_.size(); ++i)
            if (joined_[i].get() == entity.get()) {
                static_cast<D*>(this)->leave(joined_[i]);
                joined_.erase(i);
                return;
            }
    }
    uint32_t joined_count() const { return joined_.size(); }

  protected:
    // No monster may report to a dead block: each class's destructor leaves them all.
    void leave_all() {
        for (const weak_ref& e : joined_)
            static_cast<D*>(this)->leave(e);
        joined_.clear();
    }

  private:
    u_vector<weak_ref> joined_;
};

// "triggers/monster/librarian state": "Alerted", "Angry", "Very_angry", "Lost_game", "Attack",
// "Hiding" (the librarian's states in order).
class trigger_librarian_state final : public listed_monster_trigger<trigger_librarian_state, 6> {
  public:
    static const char* const state_names[6];
    ~trigger_librarian_state() override { leave_all(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // While on, in the state list of each target librarian.
    bool join(const weak_ref& entity);
    void leave(const weak_ref& entity);
};

// "triggers/lian_state": before and after the lian hides. Its targets join whatever its state.
class trigger_lian_state final : public monster_pins_trigger<trigger_lian_state, 2> {
  public:
    trigger_lian_state();
    void start() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
};

// The aqua kinds: "fall in water", "water crit anim fail", "water swim anim fail", "goto hide
// fail" (states 0 to 3), then the kind's own.
template <class D> class trigger_aqua : public monster_pins_trigger<D, 5> {};

// "triggers/aqua male": state 4 is "climb swim anim fail", listed second.
class trigger_aqua_male final : public trigger_aqua<trigger_aqua_male> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
};

// "triggers/aqua female": state 4 is "state changed", listed last; "state" its state.
class trigger_aqua_female final : public trigger_aqua<trigger_aqua_female> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        monster_pins_trigger::fields(f);
        f.prop("state", state);
    }
    uint8_t state = 0;
};

// "triggers/arahind state": weakness, light, laying and poison of the arahind. A light begins once
// (unless forced or the flag asks for the arahind's own) and finishes after a delay through the
// game's delayed calls ("trigger_arahind_state:do_light_end"); a block that dies withdraws it.
// While on it listens to each target arahind; its inputs switch the targets' fake light and light
// damage, and "check" asks them for their present state.
class trigger_arahind_state final : public monster_pins_trigger<trigger_arahind_state, 7>,
                                    public arahind_light_report,
                                    public arahind_listener {
  public:
    // The pins in member order.
    enum : uint32_t {
        weak_begin,
        weak_finish,
        light_begin_pin,
        light_finish_pin,
        lay_begin,
        lay_finish,
        poison
    };
    trigger_arahind_state();
    ~trigger_arahind_state() override;
    void light_begin(bool flag) override;
    void light_finish(bool flag, uint32_t delay_ms) override;
    void do_light_end() { pins[light_finish_pin].signal(); }
    bool light_end_pending() const;
    // ---- arahind_listener: the pins while on; a light's end at the next frame ------------------
    void on_weak_begin() override { signal_if_on(weak_begin); }
    void on_weak_finish() override { signal_if_on(weak_finish); }
    void on_light_begin(bool fake_only) override { light_begin(fake_only); }
    void on_light_finish(bool fake_only) override { light_finish(fake_only, 0); }
    void on_lay_begin() override { signal_if_on(lay_begin); }
    void on_lay_finish() override { signal_if_on(lay_finish); }
    void on_poison() override { signal_if_on(poison); }
    // Each target's fake light on with the factor 1 / "_fake_light_multiplier" (1 for a multiplier
    // of 0.001 or less), or off with 1.
    void fake_light_on();
    void fake_light_off();
    void crits_on();
    void crits_off();
    void on_check();
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        monster_pins_trigger::fields(f);
        f.prop("_fake_light_multiplier", fake_light_multiplier);
        f.prop("_force_light", force_light);
        f.state("_light_started", light_started);
    }
    delegate fake_light_on_input, fake_light_off_input, crits_on_input, crits_off_input, check_input;
    bool force_light = false, light_started = false;
    float fake_light_multiplier = 0.0f;

  private:
    void signal_if_on(uint32_t pin) {
        if (is_on()) pins[pin].signal();
    }
    // Calls f(sources, target) for each target entity.
    template <class F> void each_target(F&& f);
    u_vector<weak_ref> joined_;
};

// "triggers/group role": the monster's role in its group ("idle", "passive", "aggressive";
// "default" the base pin); "_role" the last one (255 none).
class trigger_group_role final : public monster_pins_trigger<trigger_group_role, 3> {
  public:
    trigger_group_role() : check_input(this, member_function<&trigger_group_role::on_check>()) {}
    void on_check() {}
    void on_monster_state(const weak_ref& monster, uint32_t state) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        monster_pins_trigger::fields(f);
        f.input(check_input);
        f.state("_role", role);
    }
    delegate check_input;
    uint8_t role = 255;
};

// "triggers/watchman group": the watchman calling for reinforcements. Its targets join whatever
// its state: each target watchman's pack lists it once (a watchman in no group keeps no list), and
// each call for reinforcements of the pack fires "get reinforcements" while it is on.
class trigger_watchman_group final : public listed_monster_trigger<trigger_watchman_group, 1> {
  public:
    trigger_watchman_group();
    ~trigger_watchman_group() override { leave_all(); }
    void start() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    bool join(const weak_ref& entity);
    void leave(const weak_ref& entity);
};
