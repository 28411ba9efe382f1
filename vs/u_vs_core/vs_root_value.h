// vs_root_value: a script value handed to a skeleton's root mover, kept by the mover as its own copy.
#pragma once

#include <cstring>
#include <new>

#include "animation/skeleton/root_mover_value.h"
#include "core/values/vs_value.h"

class vs_root_value final : public root_mover_value {
  public:
    vs_root_value() = default;
    explicit vs_root_value(const vs_value& v) : value(v) {}

    uint8_t type() const override { return value.type; }
    bool has_payload() const override {
        const weak_ref* e = value.entity();
        return e && e->is_alive();
    }
    // The same type and the same payload words: for handle types, the same string or entity. Root
    // movers hold script values only, so the other side is one too.
    bool same_as(const root_mover_value& o) const override {
        const vs_value& v = static_cast<const vs_root_value&>(o).value;
        return v.type == value.type && std::memcmp(v.payload, value.payload, vs_value::payload_bytes) == 0;
    }
    root_mover_value* clone() const override { return new (std::nothrow) vs_root_value(value); }
    const vs_value* as_value() const override { return &value; }

    vs_value value;
};

// The maker root movers use to rebuild saved values.
inline root_mover_value* make_vs_root_value(const vs_value& v) {
    return new (std::nothrow) vs_root_value(v);
}
