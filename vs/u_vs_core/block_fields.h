// block_fields: a block class states its members once, in declaration order, in one template
//
//     template <class F> void fields(F& f) {
//         f.prop("reaction_count", reaction_count);      // a property, copied by clone
//         f.prop("range_max", range_max, io_percent16);  // a property through an io wrapper
//         f.state("count", reaction_count);              // a saved-game value, copied by clone
//         f.pin(leave);                                  // an output pin: clone takes its links
//         f.value(zone_type);                            // a copied run-time value
//         f.input(check_input);                          // an input: never copied
//     }
//
// and the walkers below give the rest from it: fields_io_props (after the base's properties),
// fields_io_state (after the base's state) and fields_copy (after the base's fields). A class's
// fields() covers its own level only; its base's level is the base's call, so a clone copies
// base fields first. Wrappers are functions of the member (and, where the stored form changed
// between file versions, of the version too) giving an archive_io wrapper; they carry the loader
// transforms (0..100 onto 0..65535, masks, a maximum raised to the minimum).
//
// Copy rules by kind: strings share the source's entry, entity and cover links take all three parts, pins
// are assigned the source's link list (the copy fires into the same inputs), vectors are copied
// into the clone's own storage, plain values copied; inputs, owners and embedded interfaces are
// never named here. A copy onto the block itself changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/archive/archive_io.h"
#include "core/containers/str_small.h"
#include "core/containers/u_vector.h"
#include "core/refs/object_links.h"
#include "core/delegate/delegate.h"
#include "vs/u_vs_core/pin_list.h"

// ---- io wrappers of block members ------------------------------------------------------------------

namespace block_fields_detail {

// An entity link stored by id ("entity_link, uobject_link"): a read leaves no cell and binds on
// the first resolve; a write names the resolved target.
struct link_io {
    uobject_link& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint16_t id = link_no_id;
        const bool ok = io(ar, key, name, io_entity_link(id));
        v.reset();
        v.load_id(ok ? id : link_no_id);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint16_t id = v.saved_id();
        io(ar, key, name, io_entity_link(id));
    }
};

// A cover link stored by cover id ("cover_link"): as the entity link, bound on the first resolve.
struct cover_link_io {
    ucover_link& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint16_t id = link_no_id;
        const bool ok = io(ar, key, name, io_cover_link(id));
        v.reset();
        v.load_id(ok ? id : link_no_id);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint16_t id = v.saved_id();
        io(ar, key, name, io_cover_link(id));
    }
};

// A fraction stored as 0..100 (fp32) held as 0..65535: value × 0.01 × 65535 + 0.5 in single
// precision, truncated; above 100 the top; a non-finite value keeps the default.
struct percent16_io {
    uint16_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        float f = 0;
        const bool ok = ar.read_fp32(key, name, f);
        if (ok) v = percent_to_u16(f, v);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        ar.write_fp32(key, name, float(v) / 65535.0f * 100.0f);
    }
    static uint16_t percent_to_u16(float f, uint16_t if_not_finite) {
        if (!(f == f) || f - f != 0.0f) return if_not_finite;
        if (f <= 0.0f) return 0;
        if (f > 100.0f) return 0xFFFF;
        // Each step rounded to single precision on its own (no fused multiply-add).
        volatile float scaled = f * 0.01f;
        volatile float top = scaled * 65535.0f;
        const float rounded = top + 0.5f;
        return rounded >= 65535.0f ? uint16_t(0xFFFF) : uint16_t(rounded);
    }
};

// A byte flag stored as "bool": any non-zero byte is written as true and read back as 1.
struct bool_byte_io {
    uint8_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        bool b = v != 0;
        const bool ok = io(ar, key, name, b);
        v = b ? 1 : 0;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        bool b = v != 0;
        io(ar, key, name, b);
    }
};

// Flag bits stored as "bool8" of which only the mask's are the block's: others read are dropped.
struct masked_bits8_io {
    uint8_t& v;
    uint8_t mask;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = v;
        const bool ok = io(ar, key, name, io_bits8(bits));
        if (ok) v = uint8_t(bits & mask);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint8_t bits = uint8_t(v & mask);
        io(ar, key, name, io_bits8(bits));
    }
};

// A 16-bit count stored as s32: the low 16 bits are kept.
struct wide16_io {
    int16_t& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        int32_t w = v;
        const bool ok = io(ar, key, name, w);
        if (ok) v = int16_t(w);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        int32_t w = v;
        io(ar, key, name, w);
    }
};

} // namespace block_fields_detail

inline block_fields_detail::masked_bits8_io io_masked_bits8(uint8_t& v, uint8_t mask) {
    return {v, mask};
}
inline block_fields_detail::wide16_io io_wide16(int16_t& v) {
    return {v};
}
inline block_fields_detail::bool_byte_io io_bool_byte(uint8_t& v) {
    return {v};
}
inline block_fields_detail::link_io io_link(uobject_link& v) {
    return {v};
}
inline block_fields_detail::cover_link_io io_cover(ucover_link& v) {
    return {v};
}
inline block_fields_detail::percent16_io io_percent16(uint16_t& v) {
    return {v};
}
// Strings stored under a kind's tag: a choice, a texture, a model, a bone.
inline archive_io_detail::tagged io_choice_text(str_shared& v) {
    return io_tagged(archive_string_kind::choose, v);
}
inline archive_io_detail::tagged io_texture_text(str_shared& v) {
    return io_tagged(archive_string_kind::texture, v);
}
inline archive_io_detail::tagged io_model_text(str_shared& v) {
    return io_tagged(archive_string_kind::ref_model, v);
}
inline archive_io_detail::tagged io_bone_text(str_shared& v) {
    return io_tagged(archive_string_kind::bone_str, v);
}
inline archive_io_detail::tagged io_animation_text(str_shared& v) {
    return io_tagged(archive_string_kind::animation_str, v);
}
inline archive_io_detail::tagged io_part_text(str_shared& v) {
    return io_tagged(archive_string_kind::part_id, v);
}
inline archive_io_detail::tagged io_locator_text(str_shared& v) {
    return io_tagged(archive_string_kind::locator_str, v);
}
inline archive_io_detail::color_vec io_colour_vec(vec4f& v) {
    return io_color(v);
}

// ---- copying one member ----------------------------------------------------------------------------

namespace block_fields_detail {

template <class T> void copy_member(T& d, const T& s) {
    if constexpr (std::is_array_v<T>) {
        for (size_t i = 0; i < std::extent_v<T>; ++i)
            copy_member(d[i], s[i]);
    } else if constexpr (std::is_base_of_v<ptr_list_base, T>) {
        d.assign(s.begin(), s.end());
    } else if constexpr (std::is_same_v<T, str_small>) {
        // Small-string assignment: a text that fits stays inline.
        d.assign(s);
    } else if constexpr (std::is_same_v<T, uobject_link> || std::is_same_v<T, ucover_link>) {
        d.link = s.link;
        d.id = s.id;
        d.valid = s.valid;
    } else if constexpr (requires { d.assign(s.begin(), s.end()); }) {
        d.assign(s.begin(), s.end());
    } else if constexpr (requires { d.copy_from(s); }) {
        // A record that says itself what a copy takes.
        d.copy_from(s);
    } else {
        d = s;
    }
}

// Calls a wrapper factory with the version when it takes one.
template <class W, class M> decltype(auto) wrap(W&& w, M& m, uint16_t version) {
    if constexpr (requires { w(m, version); })
        return w(m, version);
    else
        return w(m);
}

struct plain_wrap {
    template <class M> M& operator()(M& m) const { return m; }
};

} // namespace block_fields_detail

// ---- the walkers -----------------------------------------------------------------------------------

// The properties of fields() by the archive's direction.
class fields_props_walker {
  public:
    fields_props_walker(archive_stream& ar, uint16_t version) : ar_(ar), version_(version) {}
    template <class M, class W = block_fields_detail::plain_wrap>
    void prop(const char* key, M& m, W&& w = W{}) {
        io(ar_, key, block_fields_detail::wrap(w, m, version_));
    }
    template <class M, class W = block_fields_detail::plain_wrap> void state(const char*, M&, W&& = W{}) {}
    template <class M> void value(M&) {}
    void pin(pin_output&) {}
    template <size_t N> void pin(pin_output (&)[N]) {}
    template <class M> void input(M&) {}
    uint16_t version() const { return version_; }
    archive_stream& archive() const { return ar_; }

  private:
    archive_stream& ar_;
    uint16_t version_;
};

// The saved-game state of fields() by the archive's direction.
class fields_state_walker {
  public:
    explicit fields_state_walker(archive_stream& ar) : ar_(ar) {}
    template <class M, class W = block_fields_detail::plain_wrap> void prop(const char*, M&, W&& = W{}) {}
    template <class M, class W = block_fields_detail::plain_wrap>
    void state(const char* key, M& m, W&& w = W{}) {
        io(ar_, key, block_fields_detail::wrap(w, m, 0));
    }
    template <class M> void value(M&) {}
    void pin(pin_output&) {}
    template <size_t N> void pin(pin_output (&)[N]) {}
    template <class M> void input(M&) {}
    uint16_t version() const { return 0; }

  private:
    archive_stream& ar_;
};

// Copies every member fields() names from the block at the same layout distance (the source).
class fields_copy_walker {
  public:
    explicit fields_copy_walker(std::ptrdiff_t to_source) : to_source_(to_source) {}
    template <class M, class W = block_fields_detail::plain_wrap> void prop(const char*, M& m, W&& = W{}) {
        copy(m);
    }
    template <class M, class W = block_fields_detail::plain_wrap> void state(const char*, M& m, W&& = W{}) {
        copy(m);
    }
    template <class M> void value(M& m) { copy(m); }
    void pin(pin_output& p) { copy(p); }
    template <size_t N> void pin(pin_output (&p)[N]) { copy(p); }
    template <class M> void input(M&) {}
    uint16_t version() const { return 0; }

  private:
    template <class M> void copy(M& m) {
        const M& s = *reinterpret_cast<const M*>(reinterpret_cast<const char*>(&m) + to_source_);
        block_fields_detail::copy_member(m, s);
    }
    std::ptrdiff_t to_source_;
};

template <class T> void fields_io_props(archive_stream& ar, uint16_t version, T& block) {
    fields_props_walker w(ar, version);
    block.T::fields(w);
}
template <class T> void fields_io_state(archive_stream& ar, T& block) {
    fields_state_walker w(ar);
    block.T::fields(w);
}
// A block's position ("posx", "posy"), then its class level's properties.
template <class T> void fields_io_pos_and_props(archive_stream& ar, uint16_t version, T& block) {
    T::io_pos(ar);
    fields_io_props(ar, version, block);
}
// The class level's members of source onto block (same class); nothing when they are one block.
template <class T> void fields_copy(T& block, const T& source) {
    if (&block == &source) return;
    fields_copy_walker w(reinterpret_cast<const char*>(&source) - reinterpret_cast<const char*>(&block));
    block.T::fields(w);
}

// ---- pin lists ---------------------------------------------------------------------------------------

// A class's input or output list: names and members in the order stored links number them (which
// need not be the order of declaration; a member left out of the list exists but no link reaches
// it). Base members are named through the class (&trigger_zone::event).
template <class T> struct block_pin {
    const char* name;
    pin_output T::*pin;
};
template <class T> struct block_input {
    const char* name;
    delegate T::*input;
};
template <class T, size_t N>
void visit_pin_list(T& block, const block_pin<T> (&list)[N], void (*visit)(void*, void*, const char*),
                    void* user) {
    for (const block_pin<T>& p : list)
        visit(user, &(block.*p.pin), p.name);
}
template <class T, size_t N>
void visit_input_list(T& block, const block_input<T> (&list)[N], void (*visit)(void*, void*, const char*),
                      void* user) {
    for (const block_input<T>& p : list)
        visit(user, &(block.*p.input), p.name);
}
