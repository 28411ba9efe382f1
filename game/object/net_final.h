// net_final: the final layer of every registered entity class. uobject leaves three operations
// abstract (write_net_state, read_net_state, class_update_mask), so nothing below this layer can be
// instantiated; the layer implements them for the class's kind of replicated state and its
// constant update-mask bits, forwards hit to the class's handler, and adds no data.
//
// The replicated states, relative to an origin, little-endian:
//   position, item   the position as three half floats of (position - origin)           6 bytes
//   actor            position; heading and pitch as q8 bytes; the two brain words        16 bytes
//   player           position, heading, pitch; luminosity and health as q8 bytes; the
//                    player's packed word (u16) and its inventory byte                 13 bytes
//   progress         one q8 byte over [-0.001, 1.001]                                    1 byte
//   mine             position; heading as a q8 byte                                      7 bytes
// A q8 byte is (v - min) / (max - min) x 255 + 0.5, truncated. Reading files the decoded state with
// its time (now minus the message's age) into the entity's interpolator, made of the class's kind
// on the first read.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/archive/archive_stream.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/net_interpolator.h"

const char* net_kind_name(net_kind k);

// ---- the fields of the kinds --------------------------------------------------------------------
// Each reads or writes by the archive's direction (one statement per field, as archive_io's io).

// The position as three half floats "x", "y", "z" of (position - origin).
bool net_io_half_pos(archive_stream& s, const vec3f& origin, vec3f& position);
void net_write_half_pos(archive_stream& s, const vec3f& position, const vec3f& origin);
bool net_read_half_pos(archive_stream& s, const vec3f& origin, vec3f& out);
// The heading of a world matrix: atan2 of the forward axis's x and z, or of -side.z and side.x
// when the forward axis is vertical.
float net_heading_of(const matrix& world);
// Each a q8 byte, clamped to its range on the way out and again on the way in: "heading",
// "pitch", "value" (a progress), "luminosity" and "health".
bool net_io_heading(archive_stream& s, float& heading);
bool net_io_pitch(archive_stream& s, float& pitch);
bool net_io_progress(archive_stream& s, float& value);
bool net_io_player_values(archive_stream& s, float& luminosity, float& health);
// The fields of a kind's state, in their order.
bool net_io_state(archive_stream& s, net_kind k, const vec3f& origin, net_state& st);
// Files a state with its time (net_interpolator::clock() - age) into the entity's interpolator,
// making it on first use.
bool net_file_state(uobject& o, net_kind k, const net_state& st, uint32_t age);

template <class C> struct record_class_of { using type = C; };
template <class C>
requires requires {
    typename C::bound_class;
}
struct record_class_of<C> {
    using type = typename C::bound_class;
};

template <class Class, net_kind Kind, uint32_t Mask> class net_final final : public Class {
  public:
    using proper_class = Class;
    // The record registration links into the class tree.
    static uobject_type& class_type() { return uobject_type_of<typename record_class_of<Class>::type>(); }
    static constexpr net_kind state_kind = Kind;
    static constexpr uint32_t base_update_mask = Mask;

    void write_net_state(archive_stream& s, const vec3f& origin) override {
        // Actors that build their own sample (view angles, brain words) send it in the same bytes.
        if constexpr (Kind == net_kind::actor && requires { this->write_actor_state(s, origin); }) {
            this->write_actor_state(s, origin);
            return;
        }
        net_state st;
        st.position = {this->world.m[3][0], this->world.m[3][1], this->world.m[3][2]};
        if constexpr (Kind == net_kind::progress) st.value = this->net_progress();
        if constexpr (Kind == net_kind::mine || Kind == net_kind::actor || Kind == net_kind::player)
            st.heading = net_heading_of(this->world);
        if constexpr (Kind == net_kind::actor || Kind == net_kind::player) st.pitch = this->net_pitch();
        if constexpr (Kind == net_kind::actor) {
            st.brain_words[1] = 0xFFFF0000u;
            this->brain_net_words(st.brain_words[0], st.brain_words[1]);
        }
        if constexpr (Kind == net_kind::player) {
            st.luminosity = this->get_luminosity();
            st.health = this->health;
            st.packed_word = this->net_packed_word();
            st.inventory_byte = this->net_inventory_byte();
        }
        net_io_state(s, Kind, origin, st);
    }

    bool read_net_state(archive_stream& s, const vec3f& origin, uint32_t age) override {
        net_state st;
        if constexpr (Kind == net_kind::actor && requires { this->read_actor_state(s, origin, st); }) {
            if (!this->read_actor_state(s, origin, st)) return false;
        } else if (!net_io_state(s, Kind, origin, st)) {
            return false;
        }
        if constexpr (Kind == net_kind::player)
            this->net_received_player_state(st.packed_word, st.inventory_byte, st.position);
        return net_file_state(*this, Kind, st, age);
    }

    uint32_t class_update_mask(uint32_t) override { return Mask; }
    bool hit(hit_desc& h) override { return Class::hit(h); }

    net_kind net_state_kind() const override { return Kind; }
    const uobject_type& type_record() const override { return class_type(); }
};
