// "actions/net/net_prop": adds "prop_delta" to the player property "prop_id" of every target (the
// player slot of a network game, slot 0 in a single-player one; nothing on a client), labelled with
// the name of the script's owner and "comments", then ends. The property table clamps the value.
// "actions/net/net_prop_bit" sets or clears bit "idx" (taken modulo 32) of it instead.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/base_action.h"

// A property and a change of it: "prop_id" (0xFFFFFFFF none) and "prop_delta".
struct net_prop_delta {
    uint32_t prop_id = 0xFFFFFFFFu;
    int32_t delta = 0;
};

class action_net_prop final : public action {
  public:
    action_net_prop() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("prop_delta", prop.delta);
        f.prop("comments", comments);
    }

    net_prop_delta prop;
    str_shared comments;
};

// A bit of a property: "prop_id", "idx" (255 until read) and the value it is given.
struct net_prop_bit_value {
    uint32_t prop_id = 0xFFFFFFFFu;
    uint8_t idx = 255;
    bool value = false;
};

class action_net_prop_bit final : public action {
  public:
    action_net_prop_bit() : action(false) {}
    void activate_target(const weak_ref& entity) override;
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const action_net_prop_bit& o);
    template <class F> void fields(F& f) {
        f.prop("prop_id", prop.prop_id);
        f.prop("idx", prop.idx);
        f.prop("value", prop.value);
        f.prop("comments", comments);
    }

    net_prop_bit_value prop;
    str_shared comments;
};
