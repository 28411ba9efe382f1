// Small io wrappers shared by the NPC action blocks: flag members packed into one "bool8", and a
// maximum that never reads below its minimum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/archive/archive_io.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/block_fields.h"

namespace npc_action_io {

// Member i takes bit i of a "bool8"; other bits read are dropped.
template <class T, size_t N> struct split_bits8_io {
    std::array<T*, N> m;
    uint8_t packed() const {
        uint8_t bits = 0;
        for (size_t i = 0; i < N; ++i)
            if (*m[i]) bits = uint8_t(bits | (1u << i));
        return bits;
    }
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = packed();
        const bool ok = io(ar, key, name, io_bits8(bits));
        if (ok)
            for (size_t i = 0; i < N; ++i)
                *m[i] = T((bits >> i) & 1u);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint8_t bits = packed();
        io(ar, key, name, io_bits8(bits));
    }
};

// A u32 maximum stored as the larger of what was read and its minimum.
struct raised_max_io {
    uint32_t& v;
    const uint32_t& min;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint32_t r = v;
        const bool ok = io(ar, key, name, r);
        if (ok) v = r > min ? r : min;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint32_t w = v;
        io(ar, key, name, w);
    }
};

// The editor's preview keys: read and dropped, written empty.
inline void io_preview(archive_stream& ar, const char* model_key, const char* skel_key) {
    str_shared model(""), skel("");
    io(ar, 8, model_key, io_tagged(archive_string_kind::ref_model, model));
    io(ar, 8, skel_key, skel);
}

} // namespace npc_action_io

template <class T, class... R>
npc_action_io::split_bits8_io<T, 1 + sizeof...(R)> io_split_bits8(T& first, R&... rest) {
    return {{&first, &rest...}};
}

// An NPC action whose members are its fields() alone, read after the position keys.
#define NPC_ACTION_FIELDS_IO(cls)                                                                            \
    void cls::load_props(archive_stream& ar, uint16_t version) {                                             \
        fields_io_pos_and_props(ar, version, *this);                                                         \
    }                                                                                                        \
    void cls::save_props(archive_stream& ar) {                                                               \
        fields_io_pos_and_props(ar, 0, *this);                                                               \
    }                                                                                                        \
    void cls::copy_from(const cls& o) {                                                                      \
        base_action::copy_from(o);                                                                           \
        fields_copy(*this, o);                                                                               \
    }

#define NPC_ACTION_DECLS(cls)                                                                                \
    void load_props(archive_stream& ar, uint16_t version) override;                                          \
    void save_props(archive_stream& ar) override;                                                            \
    void copy_from(const cls& o);                                                                            \
    template <class F> void fields(F& f)

// An action with no members of its own; Kind keeps each class a type of its own.
template <bool Deactivate, int Kind> class npc_plain_action final : public action {
  public:
    npc_plain_action() : action(Deactivate) {}
    void copy_from(const npc_plain_action& o) { base_action::copy_from(o); }
};
