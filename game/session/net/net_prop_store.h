// Net properties: small integer counters and bit sets kept per player entry of the game (one entry in
// single player) and sent to the peers of a network game on their own channel. The game object
// answers what the stores need to know of a property (its name, the names of its bits, whether a
// change is traced, the value check); the stores keep the values and which of them changed since
// they were last sent. Everything here belongs to the game update thread.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

// The game object's answers about net properties. The defaults are the answers of a game without
// property tables: no names, nothing traced by the filter, every value kept as given.
class net_prop_rules {
  public:
    virtual ~net_prop_rules() = default;
    virtual const char* prop_name(uint32_t prop) const {
        (void)prop;
        return "";
    }
    // 32 names, or null when the property's bits have none.
    virtual const char* const* bit_names(uint32_t prop) const {
        (void)prop;
        return nullptr;
    }
    // Whether a change is traced while "net_props_dbg" is 1.
    virtual bool trace_filter(uint32_t prop, int32_t bit, int32_t value) const {
        (void)prop, (void)bit, (void)value;
        return false;
    }
    // The value a change stores (the rules may bound it).
    virtual uint32_t check_value(uint32_t prop, uint32_t value) const {
        (void)prop;
        return value;
    }
    // A persistent property's default (a player's own values survive sessions); false for any
    // other property.
    virtual bool persistent_default(uint32_t prop, uint32_t* value) const {
        (void)prop, (void)value;
        return false;
    }
    // Own values are loaded for the indices below this: the last property's index, 0 without any.
    virtual uint32_t prop_count() const { return 0; }
    // The last property's index, 0xFFFFFFFF when there is none: a peer naming an index past it is
    // refused. Without tables every index a store holds is taken.
    virtual uint32_t last_index() const;
};

class net_prop_store {
  public:
    // A script names a property by number; numbers past this are refused (logged) rather than
    // growing the store without bound.
    static constexpr uint32_t max_props = 4096;

    // value += delta, value = v, bit set, bit cleared; each passes the new value through the rules'
    // check (none: kept as given) and marks the property changed when it differs. False when
    // nothing changed (the same value, a refused number or a bit past 31).
    bool add(const net_prop_rules* rules, uint32_t prop, int32_t delta);
    bool set(const net_prop_rules* rules, uint32_t prop, uint32_t v);
    bool set_bit(const net_prop_rules* rules, uint32_t prop, uint32_t bit);
    bool clear_bit(const net_prop_rules* rules, uint32_t prop, uint32_t bit);

    // Whether the store has a slot for the number yet, and its value (0 without one).
    bool has(uint32_t prop) const { return prop < values_.size(); }
    uint32_t value(uint32_t prop) const { return has(prop) ? values_[prop] : 0u; }
    // The numbers the store has slots for (0 to count - 1), and their values in number order.
    uint32_t count() const { return values_.size(); }
    const uint32_t* values() const { return values_.data(); }
    bool changed(uint32_t prop) const { return has(prop) && changed_[prop] != 0; }
    // Real changes since the last clear_changed: what the next send has to carry.
    uint32_t pending() const { return pending_; }
    void clear_changed();

    str_shared player_name;

  private:
    bool store(const net_prop_rules* rules, uint32_t prop, uint32_t v);

    u_vector<uint32_t> values_;
    u_vector<uint8_t> changed_;
    uint32_t pending_ = 0;
};
