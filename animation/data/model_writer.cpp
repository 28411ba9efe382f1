/*
 * Serialises a model description into chunks of id, size and payload. Each payload is first built
 * in a chunk_bytes buffer, then emit puts its id and byte count in front and appends the whole to
 * out. The header goes first; the other chunks follow in the fixed order of model_anim_write,
 * which is not ascending by id.
 */
#include "animation/data/model_writer.h"

#include <cstring>

namespace {

struct chunk_bytes {
    u_vector32<uint8_t> b;
    // Cleared by the first failed push_back and not set again. put does nothing from then on, so
    // writes can be chained and the result tested once, in emit.
    bool ok = true;
    void put(const void* p, uint32_t n) {
        const uint8_t* s = static_cast<const uint8_t*>(p);
        for (uint32_t i = 0; i < n && ok; ++i)
            ok = b.push_back(s[i]) != nullptr;
    }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void str(const str_shared& s) {
        put(s.c_str() ? s.c_str() : "", s.length());
        const uint8_t nul = 0;
        put(&nul, 1);
    }
};

// Frames one payload. Mesh names holding just "ab" give 4 count bytes and 3 text bytes, so the
// chunk is the id, the size 7 and those 7 bytes, 15 in all.
bool emit(u_vector32<uint8_t>& out, uint32_t id, const chunk_bytes& c) {
    if (!c.ok) return false;
    chunk_bytes h;
    h.u32(id);
    h.u32(c.b.size());
    h.put(c.b.data(), c.b.size());
    if (!h.ok) return false;
    for (uint8_t v : h.b)
        if (!out.push_back(v)) return false;
    return true;
}

// count32 picks the width of the count: 32 bits for a base list, 16 for a variant's. skip_four
// puts four zero bytes after each name, used only for the materials of version 7.
void entries(chunk_bytes& c, const u_vector<model_table_entry_desc>& e, bool skip_four, bool count32) {
    if (count32)
        c.u32(e.size());
    else
        c.u16(e.size());
    for (const model_table_entry_desc& x : e) {
        c.u16(x.key);
        c.str(x.name);
        if (skip_four) c.u32(0);
    }
}

void table(chunk_bytes& c, const model_table_desc& t, bool skip_four, uint8_t version) {
    entries(c, t.base, skip_four, true);
    // Up to version 8 a table ends with its base entries; not even a zero variant count follows.
    if (version <= 8) return;
    c.u16(t.variants.size());
    for (const model_table_variant_desc& v : t.variants) {
        c.str(v.name);
        entries(c, v.entries, false, false);
    }
}

void names(chunk_bytes& c, const u_vector<str_shared>& n) {
    c.u32(n.size());
    for (const str_shared& s : n)
        c.str(s);
}

} // namespace

bool model_anim_write(const model_anim_desc& d, u_vector32<uint8_t>& out) {
    chunk_bytes header;
    uint8_t h[32] = {};
    h[0] = d.version;
    h[1] = d.type;
    header.put(h, sizeof h);
    if (!emit(out, 1, header)) return false;
    if (!d.mesh_names.empty()) {
        chunk_bytes c;
        names(c, d.mesh_names);
        if (!emit(out, 16, c)) return false;
    }
    if (d.has_tables) {
        chunk_bytes c;
        if (d.version >= 8) c.str(d.hit_preset);
        table(c, d.materials, d.version == 7, d.version);
        table(c, d.melees, false, d.version);
        table(c, d.steps, false, d.version);
        if (!emit(out, 18, c)) return false;
    }
    if (!d.skeleton_name.empty()) {
        chunk_bytes c;
        c.str(d.skeleton_name);
        if (!emit(out, 20, c)) return false;
    }
    if (!d.skeleton_file.empty()) {
        chunk_bytes c;
        c.put(d.skeleton_file.data(), d.skeleton_file.size());
        if (!emit(out, 24, c)) return false;
    }
    if (d.bones_crc != 0) {
        chunk_bytes c;
        c.u32(d.bones_crc);
        if (!emit(out, 13, c)) return false;
    }
    if (!d.cform_names.empty()) {
        chunk_bytes c;
        names(c, d.cform_names);
        if (!emit(out, 25, c)) return false;
    }
    if (!d.extra_name.empty()) {
        chunk_bytes c;
        c.str(d.extra_name);
        if (!emit(out, 31, c)) return false;
    }
    if (!d.aliases.empty()) {
        chunk_bytes c;
        c.u16(d.aliases.size());
        for (const model_anim_desc::alias& a : d.aliases) {
            c.str(a.motion);
            c.str(a.alias);
        }
        if (!emit(out, 34, c)) return false;
    }
    return true;
}
