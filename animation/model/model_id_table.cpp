/*
 * Parses a model's id tables out of one chunk through a cursor that checks the bytes left before
 * it moves. The table reads its base entries first and its variants after them, turning names into
 * ids through the lookup and sorting every finished list by key. A failed read ends the parse and
 * leaves what was read so far in the table, for free to release.
 */
#include "animation/model/model_id_table.h"

#include <cstring>

#include "core/containers/sort.h"

bool model_chunk_cursor::read_u16(uint16_t& v) {
    // A failed read moves neither the position nor v, but the overrun mark stays set.
    if (remaining() < 2) return fail();
    std::memcpy(&v, data_ + pos_, 2);
    pos_ += 2;
    return true;
}

bool model_chunk_cursor::read_u32(uint32_t& v) {
    if (remaining() < 4) return fail();
    std::memcpy(&v, data_ + pos_, 4);
    pos_ += 4;
    return true;
}

bool model_chunk_cursor::read_string(str_shared& out) {
    // An empty cursor may hold a null pointer, so memchr is asked only when bytes remain.
    const void* nul = remaining() ? std::memchr(data_ + pos_, 0, remaining()) : nullptr;
    if (!nul) return fail();
    const uint32_t len = uint32_t(static_cast<const uint8_t*>(nul) - (data_ + pos_));
    out.assign(reinterpret_cast<const char*>(data_ + pos_), len, 0);
    // The extra one steps over the terminator: "abc" has length 3 and moves the cursor by 4.
    pos_ += len + 1;
    return true;
}

bool model_chunk_cursor::skip(uint32_t n) {
    if (remaining() < n) return fail();
    pos_ += n;
    return true;
}

namespace {

void sort_by_key(u_vector<pair_u16>& v) {
    shell_sort(v.data(), v.size(), [](const pair_u16& a, const pair_u16& b) { return a.key < b.key; });
}

// n entries of (u16 key, name); grown per entry, so a damaged count allocates nothing the chunk
// does not hold.
bool read_entries(model_chunk_cursor& c, uint32_t n, bool skip_four, u_vector<pair_u16>& out,
                  const model_name_lookup& lookup) {
    str_shared name;
    for (uint32_t i = 0; i < n; ++i) {
        pair_u16 e;
        if (!c.read_u16(e.key) || !c.read_string(name)) return false;
        e.value = lookup.find(name);
        name.release();
        if (skip_four && !c.skip(4)) return false;
        // A table that cannot grow keeps the entries it has.
        out.push_back(e);
    }
    sort_by_key(out);
    return true;
}

} // namespace

bool model_id_table::read(model_chunk_cursor& c, bool skip_four, uint8_t version,
                          const model_name_lookup& lookup) {
    uint32_t n = 0;
    if (!c.read_u32(n)) return false;
    // Each entry takes at least three bytes: a larger count cannot be real.
    if (n <= c.remaining() / 3) base.reserve(uint16_t(n < 0xFFFF ? n : 0xFFFF));
    // The entries are read by n itself; the reserve above is a hint, capped at 65535 because it is
    // given a 16-bit count.
    if (!read_entries(c, n, skip_four, base, lookup)) return false;
    if (version <= 8) return true;
    uint16_t v = 0;
    if (!c.read_u16(v)) return false;
    for (uint16_t i = 0; i < v; ++i) {
        model_id_variant* var = variants.emplace_back();
        model_id_variant scratch;
        // When the list cannot grow, the variant is read into scratch, so the cursor still passes
        // its bytes and the next variant starts in the right place.
        model_id_variant& into = var ? *var : scratch;
        uint16_t m = 0;
        if (!c.read_string(into.name) || !c.read_u16(m)) return false;
        if (!read_entries(c, m, false, into.entries, lookup)) return false;
        scratch.entries.free();
    }
    return true;
}

void named_array_list_free(u_vector<model_id_variant>& list) {
    for (model_id_variant& v : list) {
        v.entries.free();
        v.name.release();
    }
    list.free();
}

void model_id_table::free() {
    named_array_list_free(variants);
    base.free();
}
