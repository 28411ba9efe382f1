// The character triggers: blocks that watch non-player characters (their mental state, threat,
// enemy, an enemy close, automatic interest, pushes, path finding, covers, dialogs, zombies, alert
// search, movement) and their perception and combat (posture, battering, wounds, light, death,
// sight and hearing, corpses, cover locking, the AI map, ammunition). Each holds the members,
// pins and copies the scripts store and embeds the report its character calls (npc_reports.h);
// the character code keeps the lists it joins.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "vs/blocks/npc_reports.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/blocks/triggers/player_mp_triggers.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// ---- shared bodies ------------------------------------------------------------------------------

// A trigger on its targets' own events (the entity-event list of its kind): properties "active",
// "player", then D's; state the begin-end base's, then D's; clone the entity-event level, then D's.
template <class D> class fields_entity_trigger : public trigger_entity_event {
  public:
    fields_entity_trigger(bool allow_end_at_start, entity_event_kind kind)
        : trigger_entity_event(allow_end_at_start, kind) {}
    void load_props(archive_stream& ar, uint16_t version) override {
        trigger_entity_event::load_props(ar, version);
        fields_io_props(ar, version, static_cast<D&>(*this));
    }
    void save_props(archive_stream& ar) override {
        trigger_entity_event::save_props(ar);
        fields_io_props(ar, 0xFFFF, static_cast<D&>(*this));
    }
    void load_state(archive_stream& ar) override {
        trigger_entity_event::load_state(ar);
        fields_io_state(ar, static_cast<D&>(*this));
    }
    void save_state(archive_stream& ar) override {
        trigger_entity_event::save_state(ar);
        fields_io_state(ar, static_cast<D&>(*this));
    }
    void copy_from(const D& o) {
        if (&o == this) return;
        copy_entity_event(o);
        fields_copy(static_cast<D&>(*this), o);
    }
};

// A block on vs_block itself: properties after the position, its own state, clone the class id
// and D's members.
template <class D> class fields_block : public vs_block {
  public:
    void load_props(archive_stream& ar, uint16_t version) override {
        vs_block::load_props(ar, version);
        fields_io_props(ar, version, static_cast<D&>(*this));
    }
    void save_props(archive_stream& ar) override {
        vs_block::save_props(ar);
        fields_io_props(ar, 0xFFFF, static_cast<D&>(*this));
    }
    void load_state(archive_stream& ar) override { fields_io_state(ar, static_cast<D&>(*this)); }
    void save_state(archive_stream& ar) override { fields_io_state(ar, static_cast<D&>(*this)); }
    void copy_from(const D& o) {
        if (&o == this) return;
        set_class_id(o.class_id());
        fields_copy(static_cast<D&>(*this), o);
    }
};

// The entity lists a targeted trigger joins on its targets while on: each target once, left by
// the same entity after the links changed, and all of them as the trigger goes.
class joined_targets {
  public:
    joined_targets() = default;
    joined_targets(const joined_targets&) = delete;
    joined_targets& operator=(const joined_targets&) = delete;
    void join(const weak_ref& entity, entity_event_kind kind, entity_event_listener* l);
    void leave(const weak_ref& entity, entity_event_kind kind, entity_event_listener* l);
    void leave_all(entity_event_kind kind, entity_event_listener* l);

  private:
    u_vector<weak_ref> joined_;
};

// The begin-end triggers on the entities linked to "target": join each while on.
template <class D> class targeted_begin_end : public player_fields_trigger<D, trigger_begin_end> {
  public:
    targeted_begin_end() : player_fields_trigger<D, trigger_begin_end>(true) {}
    void start() override { this->link_targets(); }
    void stop() override { this->unlink_targets(); }
};

// A squared distance: the file holds the distance, the block its square.
struct squared_io {
    float& v;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
};
inline squared_io io_squared(float& v) {
    return {v};
}

// An angle the file holds in degrees, the block in radians.
struct degrees_io {
    float& v;
    bool read(archive_stream& ar, uint64_t key, const char* name);
    void write(archive_stream& ar, uint64_t key, const char* name) const;
};
inline degrees_io io_degrees(float& v) {
    return {v};
}

// ---- NPC state ------------------------------------------------------------------------------------

// "triggers/npc mental state": the targets' mental state between "min_mental_state" and
// "max_mental_state". A target's change of state within the bounds fires the output from the game's
// delayed calls ("trigger_npc_state:do_trigger"); a block that dies withdraws its pending call.
class trigger_npc_mental_state final : public fields_entity_trigger<trigger_npc_mental_state> {
  public:
    trigger_npc_mental_state();
    ~trigger_npc_mental_state() override;
    // Tests every target's present state (forced).
    void check();
    // A target's new mental state; force tests it whether the trigger is on or not.
    void on_mental_state(uint8_t state, bool force, const weak_ref& initiator);
    // A target whose state changed reports itself: its state is asked and tested.
    void entity_event_begin(const weak_ref& npc) override;
    void do_trigger();
    bool check_pending() const;
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    template <class F> void fields(F& f) {
        f.input(check_input);
        f.prop("min_mental_state", min_mental_state);
        f.prop("max_mental_state", max_mental_state);
    }
    delegate check_input;
    uint8_t min_mental_state = 255, max_mental_state = 255;
};

// "triggers/npc threat": a threat felt ("Begin") and gone ("End") while on; "uber" for the worst.
// While on, the trigger joins each target's threat lists, where the character tells it of each
// threat felt and gone and of an uber one; each fires only while the trigger is on.
class trigger_npc_threat final : public targeted_begin_end<trigger_npc_threat>,
                                 public npc_span_report,
                                 public entity_event_listener {
  public:
    trigger_npc_threat() : uber_ear_(*this) {}
    ~trigger_npc_threat() override;
    void on_npc_begin(const weak_ref& npc) override { signal_begin(npc); }
    void on_npc_end(const weak_ref& npc) override { signal_end(npc); }
    void on_uber() {
        if (is_on()) uber.signal();
    }
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void entity_event_begin(const weak_ref& initiator) override { on_npc_begin(initiator); }
    void entity_event_end(const weak_ref& initiator) override { on_npc_end(initiator); }
    // The begin-end list, then "target", "uber".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(uber);
    }
    pin_output uber;

  private:
    // The uber threat comes through a list of its own.
    struct uber_ear final : entity_event_listener {
        explicit uber_ear(trigger_npc_threat& t) : owner(t) {}
        void entity_event_begin(const weak_ref&) override { owner.on_uber(); }
        void entity_event_end(const weak_ref&) override {}
        trigger_npc_threat& owner;
    };
    uber_ear uber_ear_;
    joined_targets joined_, joined_uber_;
};

// "triggers/npc enemy": the targets' enemy found and lost, and whether the AI map reaches it.
class trigger_npc_enemy final : public fields_entity_trigger<trigger_npc_enemy> {
  public:
    trigger_npc_enemy();
    void on_can_reach() {
        if (is_on()) can_reach.signal();
    }
    void on_unreachable() {
        if (is_on()) unreachable.signal();
    }
    void check_ai_map() {}
    // Only while on, and for an accepted initiator.
    void signal_begin(const weak_ref& initiator) override;
    void signal_end(const weak_ref& initiator) override;
    // "activate", "deactivate", "Check AI map".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // The entity-event list, then "Can reach", "Unreachable".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(can_reach);
        f.pin(unreachable);
        f.input(check_ai_map_input);
    }
    pin_output can_reach, unreachable;
    delegate check_ai_map_input;
};

// "triggers/npc enemy is close": an enemy (of "npc_type") within "distance" ("Close") and past
// "distance_far" ("Far").
// The targets tell the distance (m) to their enemy as it changes: coming within "distance" fires
// "Close" once, going past a set "distance_far" (0: never) after that fires "Far" once.
class trigger_npc_enemy_close final : public fields_entity_trigger<trigger_npc_enemy_close> {
  public:
    trigger_npc_enemy_close() : fields_entity_trigger(false, entity_event_kind::npc_enemy_close) {}
    // "Close", "target", "Far"; never "Initiator".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // Only while on, and for an accepted enemy.
    void entity_perceived(const weak_ref& enemy, float metres) override;
    void entity_event_begin(const weak_ref&) override {}
    void entity_event_end(const weak_ref&) override {}
    template <class F> void fields(F& f) {
        f.prop("distance", distance);
        f.prop("distance_far", distance_far);
        f.prop("npc_type", npc_type);
        f.state("_close", close);
    }
    float distance = 9.0f, distance_far = 0.0f;
    uint32_t npc_type = 0xFFFFFFFFu;
    bool close = false;
};

// "triggers/auto interest": a target taking interest in "object_of_interest", at most
// "int_reaction_count" times (-1 never runs out).
class trigger_auto_interest final : public fields_entity_trigger<trigger_auto_interest>,
                                    public npc_event_report {
  public:
    trigger_auto_interest();
    ~trigger_auto_interest() override;
    bool accept_initiator(const weak_ref& initiator) override;
    // The target that took interest: the base pin when it is a target and the count agrees.
    void on_npc_event(const weak_ref& npc) override;
    // The entity-event list, then "interest".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(interest);
        f.prop("object_of_interest", object_of_interest, io_link);
        f.prop("int_reaction_count", int_reaction_count);
    }
    pin_output interest;
    uobject_link object_of_interest;
    int32_t int_reaction_count = -1;
};

// "triggers/movement hit": a target pushed while moving, by movement type and mental state of
// itself and the pusher (255 each: any).
class trigger_movement_hit final : public targeted_trigger<trigger_movement_hit> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("my_movement_type", my_movement_type);
        f.prop("pusher_movement_type", pusher_movement_type);
        f.prop("my_mental_state", my_mental_state);
        f.prop("pusher_mental_state", pusher_mental_state);
    }
    uint8_t my_movement_type = 255, pusher_movement_type = 255, my_mental_state = 255,
            pusher_mental_state = 255;
};

// The one-report targeted triggers: a report of a target fires the base pin while on.
template <class D> class targeted_report : public targeted_trigger<D>, public npc_event_report {
  public:
    void on_npc_event(const weak_ref&) override {
        if (this->is_on()) this->fire();
    }
};

// "triggers/pathfind enemy": "failed" (the base pin) when a target finds no path to its enemy.
class trigger_pathfind_enemy final : public targeted_report<trigger_pathfind_enemy> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) { f.pin(target); }
};

// "triggers/pass cover": a target passing a cover (of "cover_type"; "once" per cover), kept in
// last_cover.
class trigger_pass_cover final : public targeted_report<trigger_pass_cover> {
  public:
    ~trigger_pass_cover() override;
    // "Event", "target", "cover".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(cover);
        f.value(last_cover);
        f.prop("once", once);
        f.prop("cover_type", cover_type);
    }
    pin_output cover;
    weak_ref last_cover;
    bool once = false;
    uint8_t cover_type = 0;
};

// "triggers/dialog begin or end": a target's dialog beginning ("begin_dialog") or ending.
class trigger_dialog_begin_end final : public targeted_report<trigger_dialog_begin_end> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("begin_dialog", begin_dialog);
    }
    bool begin_dialog = false;
};

// "triggers/zombie": a target rising again; "resurrect" brings each target back.
class trigger_zombie : public fields_entity_trigger<trigger_zombie> {
  public:
    trigger_zombie();
    // Every creature through "target" stands up again with health 1.0.
    void resurrect();
    // The zombie filter: every character passes.
    virtual bool zombie_filter(const weak_ref&) { return false; }
    // "activate", "deactivate", "resurrect".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) { f.input(resurrect_input); }
    delegate resurrect_input;
};

// "triggers/ameba zombie": the same for amebas, and their suicide when "suicide_signal".
class trigger_ameba_zombie final : public trigger_zombie {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_ameba_zombie& o) {
        trigger_zombie::copy_from(o);
        fields_copy(*this, o);
    }
    template <class F> void fields(F& f) { f.prop("suicide_signal", suicide_signal); }
    bool suicide_signal = false;
};

// "triggers/alert_search": a target's alert search beginning and ending (reported whatever the
// trigger's state). Linked, the trigger joins each target's alert-search list, where the human
// tells it of each search it leads beginning and of each run of it ending.
class trigger_alert_search final : public targeted_begin_end<trigger_alert_search>,
                                   public npc_span_report,
                                   public entity_event_listener {
  public:
    ~trigger_alert_search() override;
    void on_npc_begin(const weak_ref&) override { fire(); }
    void on_npc_end(const weak_ref&) override { end.signal(); }
    void attach_target(const weak_ref& entity) override {
        joined_.join(entity, entity_event_kind::npc_alert_search, this);
    }
    void detach_target(const weak_ref& entity) override {
        joined_.leave(entity, entity_event_kind::npc_alert_search, this);
    }
    void entity_event_begin(const weak_ref& npc) override { on_npc_begin(npc); }
    void entity_event_end(const weak_ref& npc) override { on_npc_end(npc); }
    // The begin-end list, then "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) { f.pin(target); }

  private:
    joined_targets joined_;
};

// "triggers/npc_in_cover": a target in cover ("Begin") or out of it ("End"), only while on;
// "check" asks the brain of each target (groups expanded), whatever the trigger's state: a
// character without a brain is skipped. While on, the trigger joins each target's in-cover list,
// where the character tells it of each step into or out of cover.
class trigger_npc_in_cover final : public targeted_begin_end<trigger_npc_in_cover>,
                                   public npc_span_report,
                                   public entity_event_listener {
  public:
    trigger_npc_in_cover() : check_input(this, member_function<&trigger_npc_in_cover::on_check>()) {}
    ~trigger_npc_in_cover() override;
    void on_check();
    void check_one(const weak_ref& character);
    void on_npc_begin(const weak_ref&) override {
        if (is_on()) fire();
    }
    void on_npc_end(const weak_ref&) override {
        if (is_on()) end.signal();
    }
    void attach_target(const weak_ref& entity) override {
        joined_.join(entity, entity_event_kind::npc_in_cover, this);
    }
    void detach_target(const weak_ref& entity) override {
        joined_.leave(entity, entity_event_kind::npc_in_cover, this);
    }
    // The character's own news, itself as the initiator.
    void entity_event_begin(const weak_ref& npc) override { on_npc_begin(npc); }
    void entity_event_end(const weak_ref& npc) override { on_npc_end(npc); }
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.input(check_input);
    }
    delegate check_input;

  private:
    joined_targets joined_;
};

// "triggers/movement dir": a target moving "distance" to the left (the base pin) or the right of
// its heading, past "angle" (degrees in the file).
class trigger_movement_dir final : public targeted_trigger<trigger_movement_dir> {
  public:
    // "Left", "Right", "target".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(right);
        f.prop("distance", distance);
        f.prop("angle", angle, io_degrees);
    }
    pin_output right;
    float distance = 0.0f, angle = 0.0f;
};

// ---- NPC perception and combat ------------------------------------------------------------------

// "triggers/body_posture": "check" fires the target's posture and cover state, one pin each.
class trigger_body_posture final : public fields_block<trigger_body_posture> {
  public:
    static constexpr uint32_t posture_count = 20;
    trigger_body_posture() : check_input(this, member_function<&trigger_body_posture::on_check>()) {}
    ~trigger_body_posture() override;
    // The first target's posture, one output per answer in the fixed order: death kind, mental
    // mode, stance, cover side, cover posture. Nothing for a target without an AI state.
    void on_check();
    // The members of postures[] the answer fires, in firing order; how many.
    static uint32_t fired(const vs_npc_posture& p, uint32_t (&out)[5]);
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &check_input, "check"); }
    // "target", the postures with "freegun" last.
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(unnamed);
        f.pin(target);
        f.input(check_input);
        f.pin(postures);
    }
    // In member order: "silent_death", "loud_death", "free", "freegun", "alert" ...
    static const char* const posture_names[posture_count];
    pin_output unnamed, target;
    delegate check_input;
    pin_output postures[posture_count];
};

// "triggers/taran", "trigger/corpse", "trigger/ai map clamping": one report of a target.
class trigger_taran final : public targeted_report<trigger_taran> {
  public:
    template <class F> void fields(F& f) { f.pin(target); }
};
class trigger_corpse final : public targeted_report<trigger_corpse> {
  public:
    template <class F> void fields(F& f) { f.pin(target); }
};
class trigger_ai_map_clamping final : public targeted_report<trigger_ai_map_clamping> {
  public:
    template <class F> void fields(F& f) { f.pin(target); }
};

// The two-report targeted triggers: the begin fires the base pin, the end the pin after "target".
template <class D> class targeted_span : public targeted_trigger<D>, public npc_span_report {
  public:
    void on_npc_begin(const weak_ref&) override {
        if (this->is_on()) this->fire();
    }
    void on_npc_end(const weak_ref&) override {
        if (this->is_on()) static_cast<D*>(this)->second.signal();
    }
    template <class F> void fields(F& f) {
        f.pin(this->target);
        f.pin(second);
    }
    pin_output second;
};

// "triggers/wounded": "target", "begin" (the base pin), "end". While on, the trigger joins each
// target's wounded list, where a human tells its brain's wounded state switching on and off.
class trigger_wounded final : public targeted_span<trigger_wounded>, public entity_event_listener {
  public:
    ~trigger_wounded() override;
    void attach_target(const weak_ref& entity) override {
        joined_.join(entity, entity_event_kind::npc_wounded, this);
    }
    void detach_target(const weak_ref& entity) override {
        joined_.leave(entity, entity_event_kind::npc_wounded, this);
    }
    void entity_event_begin(const weak_ref& npc) override { on_npc_begin(npc); }
    void entity_event_end(const weak_ref& npc) override { on_npc_end(npc); }
    void enumerate_outputs(pin_visitor visit, void* user) override;

  private:
    joined_targets joined_;
};

// "trigger/cover locking": "target", "cover blocked" (the base pin), "path blocked".
class trigger_cover_locking final : public targeted_span<trigger_cover_locking> {
  public:
    void enumerate_outputs(pin_visitor visit, void* user) override;
};

// "triggers/illuminated" (by the player's light within "dist": "yes", "no") and
// "triggers/illumination" (the level's light above "illumination": "lit", "shaded"); "_prev" is
// the last answer.
template <class D> class light_trigger : public targeted_report<D> {
  public:
    // "target", the first name (the base pin), the second.
    void enumerate_outputs(vs_block::pin_visitor visit, void* user) override {
        visit(user, &this->target, "target");
        visit(user, &this->event, D::first_name());
        visit(user, &second, D::second_name());
    }
    pin_output second;
    bool prev = false;
};
class trigger_illuminated final : public light_trigger<trigger_illuminated> {
  public:
    static const char* first_name() { return "yes"; }
    static const char* second_name() { return "no"; }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(second);
        f.state("_prev", prev);
        f.prop("dist", dist);
    }
    float dist = 8.0f;
};
class trigger_illumination final : public light_trigger<trigger_illumination> {
  public:
    static const char* first_name() { return "lit"; }
    static const char* second_name() { return "shaded"; }
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(second);
        f.state("_prev", prev);
        f.prop("illumination", illumination);
    }
    float illumination = 5.0f;
};

// "triggers/npc_die_from": a target's death by "weapon_type" (text before version 8), of
// "npc_type", by the "friend" relation and class, within the damage thresholds.
class trigger_npc_die_from final : public targeted_report<trigger_npc_die_from> {
  public:
    ~trigger_npc_die_from() override;
    // "Event", "Human Head", "Killer" (the target pin), "From Flame", "Other Weapon", "NPC".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("weapon_type", weapon_type, trigger_hit::io_weapon_type);
        f.prop("npc_type", npc_type);
        f.pin(human_head);
        f.pin(from_flame);
        f.pin(other_weapon);
        f.prop("friend", friend_relation);
        f.prop("mp_class_type", mp_class_type);
        f.prop("threshold_min", threshold_min);
        f.prop("threshold_max", threshold_max);
        f.pin(npc);
    }
    int32_t weapon_type = -1;
    uint32_t npc_type = 0xFFFFFFFFu;
    pin_output human_head, from_flame, other_weapon;
    uint8_t friend_relation = 0, mp_class_type = 255;
    float threshold_min = 0.0f, threshold_max = 2000.0f;
    pin_output npc;
};

// The perception triggers: what a target perceives at or above the boundary, from an accepted
// initiator, fires the base pin while on. The class names the boundary's key and its limit.
template <class D> class trigger_feel : public fields_entity_trigger<D>, public npc_perception_report {
  public:
    explicit trigger_feel(entity_event_kind kind) : fields_entity_trigger<D>(false, kind) {
        this->player = false;
    }
    void on_perceived(const weak_ref& entity, float value) override {
        if (!this->is_on() || value < boundary) return;
        if (this->accept_initiator(entity)) this->fire();
    }
    // The entity lists tell the strength: a bare begin carries none and fires nothing.
    void entity_perceived(const weak_ref& initiator, float value) override { on_perceived(initiator, value); }
    void entity_event_begin(const weak_ref&) override {}
    void entity_event_end(const weak_ref&) override {}
    template <class F> void fields(F& f) { f.prop(D::boundary_key(), boundary); }
    float boundary = 0.0f;
};
class trigger_vision final : public trigger_feel<trigger_vision> {
  public:
    trigger_vision() : trigger_feel(entity_event_kind::vision) {}
    static const char* boundary_key() { return "vision_value"; }
    static float boundary_limit() { return 100.0f; }
};
class trigger_hearing final : public trigger_feel<trigger_hearing> {
  public:
    trigger_hearing() : trigger_feel(entity_event_kind::hearing) {}
    static const char* boundary_key() { return "sound_power"; }
    static float boundary_limit() { return 1.0f; }
};

// "trigger/ai map leaving": a target farther than the square root of max_dist_sq from the AI map.
class trigger_ai_map_leaving final : public targeted_report<trigger_ai_map_leaving> {
  public:
    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("max_dist_sq", max_dist_sq, io_squared);
    }
    float max_dist_sq = 10000.0f;
};

// "trigger/ammo spend": a target's ammunition above "max_cnt" ("above", the base pin), between, or
// under "min_cnt"; "_cur_cnt" the last count (0xFFFFFFFF none yet). While on, the trigger joins
// each target's ammunition list, where the character tells the rounds its weapon holds as they
// change: a count in another band than the last fires its band's pin. "check" fires the last
// count's band again. A maximum is taken as 1000 at most.
class trigger_ammo_spend final : public targeted_report<trigger_ammo_spend>, public entity_event_listener {
  public:
    static constexpr uint32_t max_cnt_limit = 1000;
    enum band : uint8_t { band_above, band_between, band_under, band_none };
    trigger_ammo_spend() : check_input(this, member_function<&trigger_ammo_spend::on_check>()) {}
    ~trigger_ammo_spend() override;
    void on_check();
    band band_of(uint32_t count) const;
    void on_count(uint32_t count);
    void attach_target(const weak_ref& entity) override {
        joined_.join(entity, entity_event_kind::ammo_spend, this);
    }
    void detach_target(const weak_ref& entity) override {
        joined_.leave(entity, entity_event_kind::ammo_spend, this);
    }
    void entity_perceived(const weak_ref&, float rounds) override {
        if (rounds >= 0.0f) on_count(uint32_t(rounds));
    }
    void entity_event_begin(const weak_ref&) override {}
    void entity_event_end(const weak_ref&) override {}
    void enumerate_inputs(pin_visitor visit, void* user) override { visit_check_inputs(*this, visit, user); }
    // "target", "above", "between", "under".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(between);
        f.pin(under);
        f.input(check_input);
        f.prop("min_cnt", min_cnt);
        f.prop("max_cnt", max_cnt);
        f.state("_cur_cnt", cur_cnt);
    }
    pin_output between, under;
    delegate check_input;
    uint32_t min_cnt = 0, max_cnt = 30, cur_cnt = 0xFFFFFFFFu;

  private:
    void fire_band(band b);
    joined_targets joined_;
};
