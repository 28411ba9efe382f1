// The entity event triggers: blocks that fire when something happens to an entity (a hit, a death,
// a use, a look, a speed threshold, a collision, the end of a special entity). The entity
// triggers join the event lists of the entities linked to "target" while on, through the game's
// vs_trigger_sources; the others are told by the system that watches their entity through the
// listener they embed.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include "core/refs/object_links.h"
#include "vs/blocks/kill_listener.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// A trigger with a begin and an end: outputs "Begin" (base pin) and "End" while allow_end holds,
// "Event" (base pin) alone otherwise; the state saves allow_end after the trigger's, so the list
// a saved game restores is the one its links were made against.
class trigger_begin_end : public trigger_abstract {
  public:
    explicit trigger_begin_end(bool allow_end_at_start) : allow_end(allow_end_at_start) {}
    trigger_begin_end(bool allow_end_at_start, bool unlink_at_once, bool link_at_once)
        : trigger_abstract(unlink_at_once, link_at_once), allow_end(allow_end_at_start) {}
    ~trigger_begin_end() override { end.reset(); }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Fire the base pin or "End" while the trigger is on.
    virtual void signal_begin(const weak_ref& initiator);
    virtual void signal_end(const weak_ref& initiator);
    void copy_begin_end(const trigger_begin_end& o);

    template <class F> void fields(F& f) {
        f.pin(end);
        f.value(hit_type);
        f.value(player);
        f.state("allow_end", allow_end);
    }

    pin_output end;
    uint8_t hit_type = 5;
    bool player = true;
    bool allow_end;
};

// The triggers on an entity's own events: outputs the begin and end list, then "target",
// "Initiator". Properties "active", "player". An event counts when its initiator does (see
// accept_initiator); begin and end then fire whatever the trigger's state.
class trigger_entity_event : public trigger_begin_end, public entity_event_listener {
  public:
    trigger_entity_event(bool allow_end_at_start, entity_event_kind kind)
        : trigger_begin_end(allow_end_at_start), kind_(kind) {}
    ~trigger_entity_event() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void signal_begin(const weak_ref& initiator) override;
    void signal_end(const weak_ref& initiator) override;
    // Whether the initiator counts: the player only while "player" is set; when "Initiator" names
    // entities, only those.
    virtual bool accept_initiator(const weak_ref& initiator);
    // The event list the class joins on its targets.
    entity_event_kind event_kind() const { return kind_; }
    void start() override { link_targets(); }
    void stop() override { unlink_targets(); }
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void entity_event_begin(const weak_ref& initiator) override { signal_begin(initiator); }
    void entity_event_end(const weak_ref& initiator) override { signal_end(initiator); }
    void copy_entity_event(const trigger_entity_event& o);
    // Every creature through "target" (groups expanded) brought back with health 1.0.
    void resurrect_targets();

    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(initiator);
    }

    pin_output initiator;

  protected:
    // The base properties: "active", "player".
    void io_event_props(archive_stream& ar);
    // The targets joined, so that leaving reaches the same ones after the links changed.
    u_vector<weak_ref> joined_;

  private:
    entity_event_kind kind_;
};

// "triggers/hit": a hit on the target. hit_type (property "hit_type"), bone, weapon class id,
// the range of distances as fractions of 0..65535 and whether a bullet flying by counts.
class trigger_hit final : public trigger_entity_event {
  public:
    trigger_hit() : trigger_entity_event(false, entity_event_kind::hit) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The hit listener's query: the kind of hit the trigger waits for, and whether it is on.
    bool hit_query(uint8_t& type) const {
        type = hit_type;
        return state() == state_on;
    }
    void copy_from(const trigger_hit& o);
    // Fires when hit passes the filters, in order: on and the fly-by kind, the hit type (255
    // any), the power range, the bone, the initiator, the weapon (a double barrel's kind also
    // takes its two-, three- and four-barrel forms).
    void entity_hit(const weak_ref& entity, const hit_desc& hit, bool fly_by) override;
    bool accepts_hit(const weak_ref& entity, const hit_desc& hit, bool fly_by);
    // While "player" is set only the player counts (in a network game the entity "Initiator"
    // names first, when it names any); otherwise anyone, unless "Initiator" names entities.
    bool accept_initiator(const weak_ref& initiator) override;

    template <class F> void fields(F& f) {
        f.prop("hit_type", hit_type);
        f.prop("bone", bone, [](str_shared& v) { return io_tagged(archive_string_kind::locator_str, v); });
        f.prop("weapon_type", weapon_type, io_weapon_type);
        f.prop("range_min", range_min, io_percent16);
        f.prop("range_max", range_max, io_percent16);
        f.prop("fly_by", fly_by);
    }

    // The weapon class id stored as text before version 8: the CRC-32 of "WEAPON_" and the text
    // (empty: -1; a text past the 64-byte name buffer: -1, logged), a u32 class id since.
    struct weapon_type_io {
        int32_t& v;
        uint16_t version;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    static weapon_type_io io_weapon_type(int32_t& v, uint16_t version) { return {v, version}; }
    // The class id of a weapon named by its text form.
    static int32_t weapon_class_of(const char* text);

    str_shared bone;
    int32_t weapon_type = -1;
    uint16_t range_min = 0;
    uint16_t range_max = 0xFFFF;
    bool fly_by = false;
};

// "triggers/die": the target's death, from fire or any cause. Its begin runs on the next frame
// ("trigger_die:on_begin"), withdrawn when the block goes first.
class trigger_die final : public trigger_entity_event {
  public:
    trigger_die() : trigger_entity_event(false, entity_event_kind::die) {}
    ~trigger_die() override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void signal_begin(const weak_ref& initiator) override;
    // The deferred begin: fires the base pin.
    void on_begin();
    void copy_from(const trigger_die& o);

    template <class F> void fields(F& f) { f.prop("from_fire", from_fire); }

    bool from_fire = false;
};

// "triggers/use": makes every target entity usable and reports its use. Inputs "activate",
// "deactivate", "Blink On", "Blink Off"; outputs the entity event list, then "Can Use", "Cant Use".
// "Begin" owes an "End" (unless check_need_end is clear) and "Can Use" a "Cant Use": each fires once
// until its partner did, and deactivating settles what is owed.
class trigger_use : public trigger_entity_event, public vs_use_listener {
  public:
    trigger_use() : trigger_use(entity_event_kind::use) {}
    ~trigger_use() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The trigger's, "allow_end", then "flags" (bool8: _need_end, _need_cant_use, _blink_prevent).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // "Blink On" / "Blink Off": each target's highlight, while the trigger is on.
    void blink_on();
    void blink_off();
    void deactivate() override;
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void copy_from(const trigger_use& o);

    // Whether the user may use the targets: on; a target that is its own user passes while no
    // class is asked for; a live user must pass the initiator test and hold one of mp_classes; an
    // absent user only when "Initiator" names nobody and no class is asked for.
    bool accept_user(const weak_ref& user);
    // The team rule alone: "user_team" 0 takes anyone, else a user whose player slot plays it.
    bool use_allowed_for(const weak_ref& user) override;
    void use_begin(const weak_ref& user) override;
    void use_end(const weak_ref& user) override;
    void use_possible(const weak_ref& user) override;
    void use_impossible(const weak_ref& user) override;
    float use_reach() const override { return usage_distance; }
    const str_shared& use_icon() const override { return use_action; }
    vec2f use_icon_offset() const override { return use_offset; }
    bool use_while_reloading() const override { return in_reloading != 0; }

    template <class F> void fields(F& f) {
        f.prop("usage_distance", usage_distance);
        f.prop("use_action", use_action,
               [](str_shared& v) { return io_tagged(archive_string_kind::choose, v); });
        f.prop("use_offset", use_offset);
        f.prop("blink_distance", blink_distance);
        f.value(blink);
        f.value(bomb_loaded);
        f.value(in_reloading);
        f.value(user_team);
        f.pin(can_use);
        f.pin(cant_use);
        f.input(blink_on_input);
        f.input(blink_off_input);
        f.value(need_end);
        f.value(need_cant_use);
        f.value(check_need_end);
        f.value(mp_classes);
    }

    float usage_distance = 2.0f;
    str_shared use_action;
    vec2f use_offset{0.0f, -0.1f};
    float blink_distance = 10.0f;
    uint8_t blink = 1;
    uint8_t bomb_loaded = 0;
    uint8_t in_reloading = 0;
    // 0 any user; 1 red, 2 green.
    uint8_t user_team = 0;
    pin_output can_use, cant_use;
    delegate blink_on_input, blink_off_input;
    uint8_t need_end = 0;
    uint8_t need_cant_use = 0;
    uint8_t check_need_end = 1;
    u_vector32<uint8_t> mp_classes;

  protected:
    // The event list the class joins (the bomb's use joins its bomb's).
    explicit trigger_use(entity_event_kind kind);
    // The flags, then (unless the bomb's) the team and reloading switch, then the classes.
    void io_use_props(archive_stream& ar, uint16_t version, bool team_keys);
    // The first entity "target" reaches; empty for none.
    weak_ref first_target();

  private:
    void blink_target(const weak_ref& entity, bool on);
    void blink_on_target(const weak_ref& entity) { blink_target(entity, true); }
    void blink_off_target(const weak_ref& entity) { blink_target(entity, false); }
    void settle_end(const weak_ref& entity) { use_end(entity); }
    void settle_cant_use(const weak_ref& entity) { use_impossible(entity); }
    void io_flags8(archive_stream& ar);
    void io_use_state(archive_stream& ar);
};

// What the game's bomb rules ask of a bomb's use trigger.
class bomb_use_listener {
  public:
    // Whether the trigger's properties have loaded.
    virtual bool bomb_ready() const = 0;
    // The use action offered to arm or disarm.
    virtual const str_shared& bomb_use_action() const = 0;

  protected:
    ~bomb_use_listener() = default;
};

// "triggers/use_bomb": the use trigger of a bomb, armed by one side and disarmed by the other.
// Inputs "turn red", "turn green", "turn off" (no activation); outputs "target", "initiator", "can
// use arm", "cant use arm", "can use disarm", "cant use disarm", "arming" (the begin pin), "arming
// stop" (the end pin), "armed", "disarming", "disarming stop", "disarmed", "destroyed". Its team
// comes only from those inputs: while it is 0 every bomb event is ignored.
class trigger_use_bomb final : public trigger_use, public bomb_use_listener {
  public:
    static constexpr uint32_t bomb_pins = 7;
    // The side the bomb's owner plays, as the three inputs leave it.
    enum : uint8_t { side_off = 0, side_red = 1, side_green = 2 };
    // The siege bomb's modes.
    enum : uint8_t { mode_arm = 0, mode_disarm = 1 };

    trigger_use_bomb();
    ~trigger_use_bomb() override;
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // The use trigger's properties without the team and reloading keys; the bomb is then ready,
    // usable while reloading and on no side.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The use trigger's state, then "user_team" (u8).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    // Only a siege bomb can carry it: any other entity is refused with a line.
    void attach_target(const weak_ref& entity) override;
    void detach_target(const weak_ref& entity) override;
    void copy_from(const trigger_use_bomb& o);
    bool bomb_ready() const override { return bomb_loaded != 0; }
    const str_shared& bomb_use_action() const override { return use_action; }
    bomb_use_listener* as_bomb() { return this; }

    void turn_red() { user_team = side_red; }
    void turn_green() { user_team = side_green; }
    void turn_off() { user_team = side_off; }

    // The siege bomb's reports, each heard only while on a side, on and by an accepted user.
    void bomb_begin(const weak_ref& user, uint8_t mode);
    void bomb_end(const weak_ref& user, uint8_t mode);
    void bomb_can_use(const weak_ref& user, uint8_t mode);
    void bomb_cant_use(const weak_ref& user, uint8_t mode);
    void bomb_done(const weak_ref& user, bool armed_now);
    void bomb_destroyed(const weak_ref& user, bool flag);
    // Arming is for the trigger's side, disarming for the other; a user without a player slot
    // may do neither.
    bool bomb_may_use(const weak_ref& user, uint8_t mode, bool need_initiator);

    template <class F> void fields(F& f) {
        f.input(turn_red_input);
        f.input(turn_green_input);
        f.input(turn_off_input);
        f.pin(can_use_disarm);
        f.pin(cant_use_disarm);
        f.pin(armed);
        f.pin(disarming);
        f.pin(disarming_stop);
        f.pin(disarmed);
        f.pin(destroyed);
    }

    delegate turn_red_input, turn_green_input, turn_off_input;
    pin_output can_use_disarm, cant_use_disarm, armed, disarming, disarming_stop, disarmed, destroyed;

  private:
    bool bomb_accepts(const weak_ref& user);
};

// "triggers/on use": the target's own use report, begin and end.
class trigger_on_use final : public trigger_entity_event {
  public:
    trigger_on_use() : trigger_entity_event(true, entity_event_kind::on_use) {}
    // The usable listener's query: whether the trigger is on.
    bool on_query() const { return state() == state_on; }
    void copy_from(const trigger_on_use& o) { copy_entity_event(o); }
};

// "triggers/ameba_die": outputs "Death" (base pin), "Suicide" ("End"), "target".
class trigger_ameba_die final : public trigger_entity_event {
  public:
    trigger_ameba_die() : trigger_entity_event(false, entity_event_kind::ameba_die) {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_ameba_die& o) { copy_entity_event(o); }
};

// "triggers/web_burn": outputs "begin" (base pin), "end" ("End"), "target".
class trigger_web_burn final : public trigger_entity_event {
  public:
    trigger_web_burn() : trigger_entity_event(true, entity_event_kind::web_burn) {}
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const trigger_web_burn& o) { copy_entity_event(o); }
};

// "triggers/camera-track event": a camera track's named event. Properties "active", "event".
class trigger_camera_track_event final : public trigger_abstract, public named_event_listener {
  public:
    ~trigger_camera_track_event() override { unlink(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // Listed with the camera manager while on; a deactivation hears until its unlink, but fires
    // nothing.
    void start() override { link(); }
    void stop() override { unlink(); }
    void link();
    void unlink();
    // The track's report: fires while on when the name is the trigger's.
    void on_track_event(const str_shared& name);
    void on_named_event(const str_shared& name) override { on_track_event(name); }
    void copy_from(const trigger_camera_track_event& o);

    template <class F> void fields(F& f) { f.prop("event", event_name); }

    str_shared event_name;

  private:
    bool listed_ = false;
};

// "triggers/attach-detach": the target attached or detached. Outputs "target", "Attach" (base
// pin), "Detach".
class trigger_attach_detach final : public trigger_abstract {
  public:
    ~trigger_attach_detach() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void on_attached();
    void on_detached();
    void copy_from(const trigger_attach_detach& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.pin(detach);
    }

    pin_output detach;
};

// "triggers/interest": an entity ("who") looking at another ("look at what", else the interest
// link) within distance and field of view for a time. Outputs "Event", "who", "look at what".
class trigger_interest final : public trigger_abstract {
  public:
    ~trigger_interest() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active", "entity", "bone", "interest", "distance", "fov", "time", "reload".
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // The entity looked at: the first live one linked to "look at what", else the interest link.
    weak_ref looked_at();
    // The look held long enough ("trigger_interest:trigger"): fires while on.
    void trigger();
    void copy_from(const trigger_interest& o);

    template <class F> void fields(F& f) {
        f.prop("distance", distance);
        f.prop("fov", fov, io_angle);
        f.prop("time", time);
        f.prop("bone", bone, [](str_shared& v) { return io_tagged(archive_string_kind::locator_str, v); });
        f.prop("reload", reload);
        f.pin(who);
        f.pin(look_at_what);
        f.prop("entity", entity, io_link);
        f.prop("interest", interest, io_link);
    }

    float distance = 10.0f;
    float fov = 2.0943952f;
    uint32_t time = 10000;
    str_shared bone;
    bool reload = false;
    pin_output who, look_at_what;
    uobject_link entity, interest;
};

// "triggers/velocity": the entity's speed passing the threshold. Outputs "greater", "less",
// "entity" (the base pin is not listed). Properties "active", "entity", "velocity".
class trigger_velocity final : public trigger_abstract, public vs_speed_listener {
  public:
    static constexpr uint8_t outcome_none = 0xFF;
    ~trigger_velocity() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // Joins the speed listeners of every entity through "entity" and of the linked entity, with
    // no outcome yet; stop leaves them all.
    void start() override;
    void stop() override;
    // The watched entity's speed: the first report fires "greater" (above the threshold) or
    // "less" (at or below it), later ones only when the outcome changes; nothing while off.
    void on_speed(float speed) override;
    void copy_from(const trigger_velocity& o);

    template <class F> void fields(F& f) {
        f.pin(entity_pin);
        f.prop("entity", entity, io_link);
        f.pin(less);
        f.pin(greater);
        f.prop("velocity", velocity);
        f.value(above);
    }

    pin_output entity_pin;
    uobject_link entity;
    pin_output less, greater;
    float velocity = 0.0f;
    uint8_t above = outcome_none;

  private:
    void join(const weak_ref& e);
    u_vector<weak_ref> joined_;
};

// "triggers/aftercloned": fires when a clone carrying its tag is made
// ("trigger_after_cloned:on_after_cloned").
class trigger_after_cloned final : public trigger_abstract {
  public:
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void on_after_cloned();
    void copy_from(const trigger_after_cloned& o);

    template <class F> void fields(F& f) { f.prop("tag", tag); }

    str_shared tag;
};

// "triggers/collision": the targets colliding within a collision group. Outputs "Event", "target",
// "initiator".
class trigger_collision final : public trigger_abstract {
  public:
    ~trigger_collision() override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void on_collision(const weak_ref& other);
    void copy_from(const trigger_collision& o);

    template <class F> void fields(F& f) {
        f.pin(target);
        f.prop("collisions_group", collisions_group);
        f.pin(initiator);
    }

    uint32_t collisions_group = 0xFFFF;
    pin_output initiator;
};

// "triggers/lamp_die": a lamp of the masked kinds broken by the "Killer" (the level's player when
// none is linked). Listed with the game's death listeners while on. Outputs "Event", "Killer".
class trigger_lamp_die final : public trigger_abstract, public vs_death_listener {
  public:
    ~trigger_lamp_die() override {
        stop();
        killer.reset();
    }
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void start() override;
    void stop() override;
    // A death with a light of its own (a lamp's, or one a creature carries) by the expected killer.
    void on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) override;
    // kind: the lamp's kind bit (0 a light of no creature, 1 one a creature carries).
    void on_lamp_died(uint8_t kind);
    void copy_from(const trigger_lamp_die& o);

    template <class F> void fields(F& f) {
        f.pin(killer);
        f.prop("type_mask", type_mask);
    }

    pin_output killer;
    bool joined_ = false;
    uint8_t type_mask = 3;
};
