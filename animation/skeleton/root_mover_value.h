// root_mover_value: a script value as the root mover keeps it. The script layer implements it over
// its own values, so the animation code stores and compares them without knowing their form.
#pragma once

#include <cstdint>

struct vs_value;

class root_mover_value {
  public:
    virtual ~root_mover_value() = default;
    // The script value type; 8 and 9 refer to an entity.
    virtual uint8_t type() const = 0;
    // Whether the value refers to something (an entity that still lives, for types 8 and 9).
    virtual bool has_payload() const = 0;
    virtual bool same_as(const root_mover_value& o) const = 0;
    // A copy of its own that the mover keeps and deletes; null without memory.
    virtual root_mover_value* clone() const = 0;
    // The script value itself, for the destination it names; null when it has none to show.
    virtual const vs_value* as_value() const { return nullptr; }
};

// The script layer's maker of root mover values from saved script values, installed at start-up;
// without one (or for an empty value) a saved value is read and dropped.
using root_value_maker = root_mover_value* (*)(const vs_value&);
void set_root_value_maker(root_value_maker make);
root_mover_value* make_root_value(const vs_value& v);
