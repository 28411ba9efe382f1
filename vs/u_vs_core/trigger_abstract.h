// trigger_abstract: the base of every block that reacts to something happening in the game.
//
// A trigger is on (attached to its event source) or off, and switching never runs inside the
// caller's chain unless the class asks for it: "activate" marks a link pending and queues
// defer_link on the game object's frame list, "deactivate" marks an unlink pending and queues
// defer_unlink. An input that meets the opposite pending call withdraws it instead, so the trigger
// ends where it was without attaching or detaching. Concrete triggers attach in start() and detach
// in stop(); fire() signals "Event" whatever the state, so triggers that must stay silent while off
// test is_on() themselves. A trigger that dies withdraws its pending calls.
#pragma once

#include "vs/u_vs_core/vs_block.h"

class trigger_abstract : public vs_block {
  public:
    enum : uint8_t { state_off = 0, state_on = 1, state_link_pending = 2, state_unlink_pending = 3 };

    // unlink_at_once: deactivate detaches in the call; link_at_once: activate attaches in the call.
    explicit trigger_abstract(bool unlink_at_once = false, bool link_at_once = false);
    ~trigger_abstract() override;

    // "_active" (u8) the state, "flags0" (bool8) bit 0 linking, bit 1 the class flag.
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void io_state(archive_stream& ar);

    bool is_on() const { return state_ == state_on; }
    virtual void fire();
    virtual void activate();
    virtual void deactivate();

    // The deferred steps (saved with the game by their registered names).
    void defer_link();
    void defer_unlink();

    // For entity-watching triggers: attach_target for every entity reachable through "target",
    // only while on; detach_target for each of them whatever the state.
    void link_targets();
    void unlink_targets();
    virtual void attach_target(const weak_ref& entity) { (void)entity; }
    virtual void detach_target(const weak_ref& entity) { (void)entity; }

    // "activate", "deactivate".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "Event" (and "target" for the entity-watching triggers that call enumerate_target_outputs).
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "active" (bool) after the position.
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;

    // Clone support: class id, the links of "Event" (exactly the source's), the state, both
    // run-time bits and both switch bits. The copy keeps no owner.
    void copy_base(const trigger_abstract& o);

    uint8_t state() const { return state_; }
    uint8_t state_value() const override { return state_; }
    bool linking() const { return linking_ != 0; }
    bool class_flag() const { return class_flag_ != 0; }
    void set_class_flag(bool v) { class_flag_ = v ? 1 : 0; }

    pin_output event;
    delegate activate_input;
    delegate deactivate_input;
    // Only entity-watching triggers enumerate it.
    pin_output target;

  protected:
    // "Event", "target".
    void enumerate_target_outputs(pin_visitor visit, void* user);
    // The "active" property alone, for readers that add keys of their own.
    void io_active(archive_stream& ar);

  private:
    void link_step();
    void unlink_step();

    uint8_t state_ = state_on;
    uint8_t linking_ : 1 = 0;
    uint8_t class_flag_ : 1 = 0;
    uint8_t link_at_once_ : 1;
    uint8_t unlink_at_once_ : 1;
};

// The player a player-state trigger registers with: in a network game the player that owns the
// script, otherwise the level's player. Empty when there is none.
weak_ref trigger_player(const vs_container* owner, bool network_game);

// How a zone reports the entities that cross it to the zone triggers that joined it (the level's
// own zone_listener serves the typed zones of the entities).
class vs_zone_listener {
  public:
    // The kind of zone the trigger asks for (0 for plain zones).
    virtual uint8_t zone_kind() const = 0;
    virtual void entity_entered(const weak_ref& entity) = 0;
    virtual void entity_left(const weak_ref& entity) = 0;

  protected:
    ~vs_zone_listener() = default;
};

// The base of the zone triggers that count their reactions: an entity crossing the zone is put to
// accept, and "Enter" (the base pin) or "Leave" fires when it agrees. reaction_count -1 (the
// default) never runs out, 0 reacts no more, a positive count is the reactions left. Properties:
// "active", then "reaction_count" (s32); state: the trigger's, then "count" (s32).
class vs_trigger_counted : public trigger_abstract, public vs_zone_listener {
  public:
    using trigger_abstract::trigger_abstract;
    ~vs_trigger_counted() override { leave.reset(); }
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void io_counted_props(archive_stream& ar);
    // "Enter", "Leave".
    void enumerate_outputs(pin_visitor visit, void* user) override;

    // The reaction count as "%d".
    void count_text(char (&out)[32]) const;
    // The generic count check: no while the trigger is not on or no reactions are left; a
    // positive count is consumed. The entity is not examined.
    virtual bool accept(const weak_ref& entity);

    uint8_t zone_kind() const override { return 0; }
    void entity_entered(const weak_ref& entity) override;
    void entity_left(const weak_ref& entity) override;

    // The clone's copy of this level: base fields, "Leave" links, the count.
    void copy_counted(const vs_trigger_counted& o);

    template <class F> void fields(F& f) {
        f.pin(leave);
        f.prop("reaction_count", reaction_count);
        f.state("count", reaction_count);
    }

    pin_output leave;
    int32_t reaction_count = -1;
};
