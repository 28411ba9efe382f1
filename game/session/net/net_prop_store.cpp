/*
 * Funnels each change of a net property through one write path. The public setters work out the
 * new value from the present one, and store grows the arrays, lets the rules adjust the value and
 * notes a slot that differs, until clear_changed starts the count afresh.
 */
#include "game/session/net/net_prop_store.h"

#include "core/log/log.h"

uint32_t net_prop_rules::last_index() const {
    return net_prop_store::max_props - 1;
}

bool net_prop_store::store(const net_prop_rules* rules, uint32_t prop, uint32_t v) {
    if (prop >= max_props) {
        log_printf("net_prop: property %u is past the last (%u), not changed", prop, max_props - 1);
        return false;
    }
    if (prop >= values_.size()) {
        const uint32_t old = values_.size();
        if (!values_.resize(prop + 1u) || !changed_.resize(prop + 1u)) return false;
        for (uint32_t i = old; i <= prop; ++i) {
            values_[i] = 0;
            changed_[i] = 0;
        }
    }
    const uint32_t checked = rules ? rules->check_value(prop, v) : v;
    if (checked == values_[prop]) return false;
    values_[prop] = checked;
    // A property counts once however often it changes before clear_changed: 0 to 5 to 7 leaves
    // pending_ at 1.
    if (!changed_[prop]) {
        changed_[prop] = 1;
        ++pending_;
    }
    return true;
}

bool net_prop_store::add(const net_prop_rules* rules, uint32_t prop, int32_t delta) {
    // The sum wraps as unsigned: 3 with delta -5 gives 0xFFFFFFFE, which the rules may then bound.
    return store(rules, prop, uint32_t(value(prop) + uint32_t(delta)));
}

bool net_prop_store::set(const net_prop_rules* rules, uint32_t prop, uint32_t v) {
    return store(rules, prop, v);
}

bool net_prop_store::set_bit(const net_prop_rules* rules, uint32_t prop, uint32_t bit) {
    if (bit > 31) return false;
    return store(rules, prop, value(prop) | (1u << bit));
}

bool net_prop_store::clear_bit(const net_prop_rules* rules, uint32_t prop, uint32_t bit) {
    if (bit > 31) return false;
    return store(rules, prop, value(prop) & ~(1u << bit));
}

void net_prop_store::clear_changed() {
    for (uint8_t& c : changed_)
        c = 0;
    pending_ = 0;
}
