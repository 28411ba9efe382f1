// The player and multiplayer triggers: the player revived, having or losing a target, the golden
// ammunition and filter timers, money saved or spent, a weapon customised, the multiplayer kill
// awards, a base's supply points and one bit of a network property. They hold the members, pins
// and copies the scripts store, and join the player's or the game's lists while they are on.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "vs/blocks/actions/player/player_ui_actions.h"
#include "vs/blocks/kill_listener.h"
#include "vs/blocks/triggers/player_state_triggers.h"

// Whether a relation holds between two entities: 0 passes; the same entity passes only for 3; 1
// asks the first's friend test of the second, 2 its enemy test; 3 fails for two entities; any
// other value passes.
bool relation_filter(const weak_ref& a, const weak_ref& b, uint8_t relation,
                     bool (*friend_test)(const weak_ref&, const weak_ref&),
                     bool (*enemy_test)(const weak_ref&, const weak_ref&));

// A trigger on the entities linked to "target": "Event", "target"; joins each while on.
template <class D> class targeted_trigger : public player_fields_trigger<D> {
  public:
    using player_fields_trigger<D>::player_fields_trigger;
    void start() override { this->link_targets(); }
    void stop() override { this->unlink_targets(); }
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        this->enumerate_target_outputs(visit, user);
    }
};

// One bit of a network property: "prop_id" (0xFFFFFFFF none) and "idx" (255 none), and "value"
// where the class has one.
struct net_prop_bit_ref {
    uint32_t prop_id = 0xFFFFFFFFu;
    uint8_t idx = 255;
    bool value = false;
    template <class F> void fields(F& f, bool with_value) {
        f.prop("prop_id", prop_id);
        f.prop("idx", idx);
        if (with_value) f.prop("value", value);
    }
};

// "triggers/revive": the target brought back; "resurrect" brings each target back.
class trigger_revive final : public trigger_entity_event, public player_revive_listener {
  public:
    trigger_revive();
    ~trigger_revive() override;
    // Every creature through "target" stands up again with health 1.0.
    void resurrect();
    // Each target that is a player holds the block in its revival list while joined.
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    // The player revives: "Event".
    void on_revive() override { fire(); }
    // "activate", "deactivate", "resurrect".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_revive& o) { copy_entity_event(o); }
    delegate resurrect_input;
};

// "triggers/has_target": the player's aim finding ("appear") and losing ("lost") a target within
// "distance" and its thresholds, of the "_friend" relation and "npc_type"; "lock" holds it.
// While on it hears the aim picks of the players through "target" (none linked: the level's); the
// first of them is the watched player. A held target stays while the aim is off it for less than
// "time_threshold" ms, alive and within "distance" + "threshold"; a new one must be within
// "distance". Leaving the players unlocks and forgets the target. An "npc_type" other than any (0 or
// -1) lets through only characters of that type. With "aimap_threshold" above 0 the player must
// stand within it of its AI-map cell's height (off the map nothing is asked); with "ai_map_check"
// the candidate must reach the player over the AI map, unless it is a human whose property named
// "ex_prop" is 1.
class trigger_has_target final : public player_fields_trigger<trigger_has_target>,
                                 public player_notice_listener {
  public:
    trigger_has_target();
    ~trigger_has_target() override;
    void start() override;
    void stop() override;
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    // The aim's pick (empty: nothing under the aim).
    void notice_entity(const weak_ref& candidate) override;
    uint32_t target_id() override { return tid; }
    weak_ref target_link() override;
    // Whether the candidate passes every test against the watched player; held: the range allows
    // the threshold.
    bool qualifies(const weak_ref& player, const weak_ref& candidate, bool held);
    // Alive and within "distance" (held: plus "threshold") of the player.
    bool in_range(const weak_ref& player, const weak_ref& candidate, bool held);
    // The "ai_map_check" test: the "ex_prop" human, or a way over the AI map.
    bool map_reaches(const weak_ref& player, const weak_ref& candidate);
    void lock() { locked = true; }
    void unlock() {
        locked = false;
        current.reset();
    }
    // "activate", "deactivate", "lock", "unlock".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "appear", "lost", "target", "object".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(object);
        f.pin(lost);
        f.prop("tid", tid);
        f.prop("distance", distance);
        f.prop("threshold", threshold);
        f.prop("aimap_threshold", aimap_threshold);
        f.prop("time_threshold", time_threshold);
        f.prop("_friend", friend_relation);
        f.prop("npc_type", npc_type);
        f.prop("flags8", check_bits, [](uint8_t& v) { return io_masked_bits8(v, 0x3); });
        f.prop("ex_prop", ex_prop);
        f.state("_cur", current, io_link);
        f.state("_locked", locked);
        f.state("_time_mark", time_mark);
    }
    bool ai_map_check() const { return check_bits & 1; }
    bool busy_check() const { return (check_bits >> 1) & 1; }

    pin_output object, lost;
    float distance = 10.0f, threshold = 0.5f, aimap_threshold = -1.0f;
    uint32_t time_threshold = 200, tid = 0xFFFFFFFFu, npc_type = 0xFFFFFFFFu;
    uint8_t friend_relation = 2;
    // Bit 0 "ai_map_check", bit 1 "busy_check".
    uint8_t check_bits = 0;
    str_shared ex_prop;
    delegate lock_input, unlock_input;
    uobject_link current;
    bool locked = false;
    uint32_t time_mark = 0;
    u_vector<weak_ref> joined_;
};

// "triggers/ammo_ready": the golden ammunition ready ("Event") or not. While on it listens to the
// level player, which tells whether the weapon in its hands is ready each time one is drawn, and
// asks it at once on joining. Ready fires "Event" once until a not-ready report fires "Not Ready"
// (which, with "once", leaves the list for good, the trigger staying on). Neither looks at the
// state: what the list tells is heard.
class trigger_ammo_ready final : public player_fields_trigger<trigger_ammo_ready>,
                                 public player_notice_listener {
  public:
    ~trigger_ammo_ready() override;
    void start() override;
    void stop() override;
    void notice_ammo_ready(bool ready, const char* ammo_name) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    weak_ref joined;
    template <class F> void fields(F& f) {
        f.pin(not_ready);
        f.prop("once", once);
        f.state("_ready_locked", ready_locked);
    }
    pin_output not_ready;
    bool once = false, ready_locked = false;
};

// The timers and sums that fire "more" alone: the filters' time, the gold saved, the gold spent.
// The filters' time: while on it listens to the level player's mask, which tells the seconds it
// breathes away; once "time_spent" minutes add up it fires "more" and, with "once", stops
// listening, else goes on from the mark less the sum. Leaving the list clears the sum.
class trigger_filters_time_spend final : public player_fields_trigger<trigger_filters_time_spend>,
                                         public player_notice_listener {
  public:
    ~trigger_filters_time_spend() override;
    void start() override;
    void stop() override;
    void notice_amounts(uint8_t op, float seconds, float) override;
    weak_ref joined;
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &more, "more"); }
    template <class F> void fields(F& f) {
        f.prop("time_spent", time_spent);
        f.state("_full_time", full_time);
        f.pin(more);
        f.prop("once", once);
    }
    float time_spent = 10.0f, full_time = 0.0f;
    pin_output more;
    bool once = false;
};

class trigger_gold_saved final : public player_fields_trigger<trigger_gold_saved> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &more, "more"); }
    template <class F> void fields(F& f) {
        f.prop("gold_saved", gold_saved);
        f.pin(more);
        f.prop("once", once);
        f.state("_locked", locked);
    }
    uint32_t gold_saved = 10;
    pin_output more;
    bool once = false, locked = false;
};

// "triggers/gold_spend": the level player's spends of the kinds of "type_mask" (1 exchange, 2 fast
// drop, 4 weapon, 8 customisation) add up per kind; once the masked sum reaches "gold_spend" (0
// taken as 1) "more" fires and the rest of the sum stays in the counter of the spend's kind; with
// "once" the trigger then stops listening until it is linked again, which clears the counters.
class trigger_gold_spend final : public player_fields_trigger<trigger_gold_spend>,
                                 public player_notice_listener {
  public:
    ~trigger_gold_spend() override;
    void start() override;
    void stop() override;
    void notice_spend(const int32_t (&record)[4], uint32_t kind) override;
    weak_ref joined;
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &more, "more"); }
    template <class F> void fields(F& f) {
        f.prop("gold_spend", gold_spend);
        f.prop("type_mask", type_mask);
        f.pin(more);
        f.prop("once", once);
        f.state("_money_spend_exchange", spent[0]);
        f.state("_money_spend_weapon", spent[1]);
        f.state("_money_spend_fast_drop", spent[2]);
        f.state("_money_spend_customize", spent[3]);
    }
    uint32_t gold_spend = 10;
    uint8_t type_mask = 1;
    pin_output more;
    bool once = false;
    uint32_t spent[4] = {0, 0, 0, 0};
};

// "triggers/weapon_customize": a weapon of "weapon_type" (0xFFFFFFFF any) customised.
class trigger_weapon_customize final : public player_fields_trigger<trigger_weapon_customize> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override { visit(user, &signal_out, "signal"); }
    template <class F> void fields(F& f) {
        f.prop("weapon_type", weapon_type);
        f.pin(signal_out);
    }
    uint32_t weapon_type = 0xFFFFFFFFu;
    pin_output signal_out;
};

// "triggers/net/die assist": a kill the target helped with, between "assist_perc" and
// "upper_perc" of the damage.
class trigger_die_assist final : public targeted_trigger<trigger_die_assist> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("assist_perc", assist_perc);
        f.prop("upper_perc", upper_perc);
    }
    float assist_perc = 1.0f, upper_perc = 1.0f;
};

// The entity of the player a kill history's id names (the slot index in the low byte, the slot's
// serial in the high one): empty when the slot is past the session's slots or now holds another
// connection.
weak_ref kill_player_entity(uint16_t player_id);

// The kill awards: "delay" for the avenger and saviour, "kill_count" for payback and nemesis (which
// ask the history for no window). Each entity linked through "target" lists the trigger with the
// game's kill listeners once; every listing goes when the trigger unlinks or dies. A kill counts
// when its killer is one of the targets; D::kill then decides.
template <class D> class mp_kill_trigger : public targeted_trigger<D>, public kill_listener {
  public:
    ~mp_kill_trigger() override { leave_all(); }
    void stop() override {
        targeted_trigger<D>::stop();
        leave_all();
    }
    void attach_target(const weak_ref& entity) override {
        (void)entity;
        if (vs_trigger_sources* s = vs_get_trigger_sources()) {
            s->add_kill_listener(this);
            ++listings_;
        }
    }
    void detach_target(const weak_ref& entity) override {
        (void)entity;
        if (listings_ == 0) return;
        --listings_;
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_kill_listener(this);
    }
    uint32_t window() const override { return static_cast<const D&>(*this).award_window(); }
    void on_kill(const weak_ref& killer, const weak_ref& victim, const void* extra,
                 u_vector<kill_event>& history, u_vector<kill_pair>& pairs) override {
        (void)extra;
        if (!killer_is_target(killer)) return;
        if (static_cast<D&>(*this).kill(killer, victim, history, pairs)) this->fire();
    }
    bool killer_is_target(const weak_ref& killer) {
        struct match {
            weak_ref wanted;
            bool found = false;
            void take(const weak_ref& e) { found = found || vs_same_entity(e, wanted); }
        } m;
        m.wanted = killer;
        if (killer.empty()) return false;
        this->for_each_target(this->target, delegate(&m, member_function<&match::take>()), false);
        return m.found;
    }
    // The (killer, victim) pair of the kill history whose ids name the two entities; null for none.
    static kill_pair* pair_of(u_vector<kill_pair>& pairs, const weak_ref& killer, const weak_ref& victim) {
        for (kill_pair& p : pairs)
            if (vs_same_entity(kill_player_entity(p.killer), killer) &&
                vs_same_entity(kill_player_entity(p.victim), victim))
                return &p;
        return nullptr;
    }
    uint32_t limit = 0;

  private:
    void leave_all() {
        vs_trigger_sources* s = vs_get_trigger_sources();
        for (; listings_ > 0; --listings_)
            if (s) s->remove_kill_listener(this);
    }
    uint32_t listings_ = 0;
};

class trigger_mp_avenger final : public mp_kill_trigger<trigger_mp_avenger> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("delay", limit);
    }
    uint32_t award_window() const { return limit; }
    // Whether the history's kill was the entity's: never one an award has used, and the killer's
    // id names the entity only while its slot still holds that connection.
    static bool kill_by(const weak_ref& entity, const kill_event& entry);
    // Kills of the newest "delay" ms made by this victim on a friend of the killer are avenged,
    // each once; none while the own player lies dead.
    bool kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
              u_vector<kill_pair>& pairs);
};

class trigger_mp_saviour final : public mp_kill_trigger<trigger_mp_saviour> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("delay", limit);
        f.prop("critical_perc", critical_perc);
    }
    uint32_t award_window() const { return limit; }
    // The victim's damage list is the game's: no kill is a rescue yet.
    bool kill(const weak_ref&, const weak_ref&, u_vector<kill_event>&, u_vector<kill_pair>&) { return false; }
    float critical_perc = 1.0f;
};

// Payback: the victim had killed the killer "kill_count" times since the last payback.
class trigger_mp_payback : public mp_kill_trigger<trigger_mp_payback> {
  public:
    trigger_mp_payback() { limit = 5; }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("kill_count", limit);
    }
    uint32_t award_window() const { return 0; }
    bool kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
              u_vector<kill_pair>& pairs);
};

// Nemesis: the killer has killed the victim "kill_count" times since the last award.
class trigger_mp_nemesis final : public mp_kill_trigger<trigger_mp_nemesis> {
  public:
    trigger_mp_nemesis() { limit = 5; }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("kill_count", limit);
    }
    uint32_t award_window() const { return 0; }
    bool kill(const weak_ref& killer, const weak_ref& victim, u_vector<kill_event>& history,
              u_vector<kill_pair>& pairs);
};

// "triggers/net/base_used": a base's supply points used, and an enemy at it.
class trigger_base_used final : public targeted_trigger<trigger_base_used>, public player_notice_listener {
  public:
    ~trigger_base_used() override;
    void on_enemy() { enemy.signal(); }
    // Each target player lists the trigger with its base uses while linked; every listing goes
    // when it unlinks or dies.
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void stop() override;
    // The use's operation: 0 "enemy", 1 "ammo", 2 "medkit", 3 "base_a", 4 "base_b", 5 "base_c".
    void notice(uint8_t op) override;
    // "Event", "target", "base_a", "base_b", "base_c", "enemy", "ammo", "medkit".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(enemy);
        f.pin(ammo);
        f.pin(medkit);
        f.pin(base_a);
        f.pin(base_b);
        f.pin(base_c);
    }
    pin_output enemy, ammo, medkit, base_a, base_b, base_c;

  private:
    u_vector<weak_ref> joined_;
};

// "triggers/engine/property_bit": the watched bit of the targets' network property, tested by
// "check": "true" (the base pin) or "false".
class trigger_property_bit final : public player_fields_trigger<trigger_property_bit>,
                                   public vs_property_listener {
  public:
    trigger_property_bit() : check_input(this, member_function<&trigger_property_bit::on_check>()) {}
    ~trigger_property_bit() override;
    // Each target human's property of the table's "prop_id", as a change from its complement.
    void on_check();
    void start() override { link_targets(); }
    void stop() override;
    // Each target human lists the trigger while linked.
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    // Bit "idx" set now and clear before: "true"; cleared: "false"; a bit past 31 never.
    void property_changed(uint32_t old_value, uint32_t new_value) override;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "target", "true", "false".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        bit.fields(f, false);
        f.pin(false_out);
    }
    net_prop_bit_ref bit;
    delegate check_input;
    pin_output false_out;

  private:
    void leave_all();
    u_vector<weak_ref> joined_;
};
