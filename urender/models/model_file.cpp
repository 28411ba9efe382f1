/*
 * Fills visuals from the chunks of a model file. load_common reads the bounds, names and material
 * that parts and hierarchies share, and each type's load adds its own chunks around it. A
 * hierarchy sends its children back through the mesh server's load_model, so one request travels
 * down the whole tree and carries the size factor, depth, preset binding and flags from one part
 * to the next. Static and skinned parts check their counts against the chunk first and then both
 * hand their data to upload_geometry.
 */
#include "urender/models/model_file.h"

#include <cstdio>
#include <cstring>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "physics/world/engine_material_source.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_presets.h"
#include "urender/models/visual.h"

namespace {

constexpr uint32_t header_max = 64;
constexpr uint32_t vertex_bytes = 32;
constexpr uint32_t name_capacity = 260;

// Copies byte by byte because fields in a chunk need not be aligned for their type.
template <class T> T get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

vec3f get3(const uint8_t* p) {
    return vec3f{get<float>(p), get<float>(p + 4), get<float>(p + 8)};
}

// A NUL-terminated string at the cursor; false when the chunk ends first.
bool read_string(memory_reader& r, str_shared* out) {
    // The search is bounded by the chunk's remaining bytes, so an unterminated string is refused
    // with the cursor left where it was.
    const uint8_t* start = r.data + r.pos;
    const void* nul = std::memchr(start, 0, size_t(r.remaining()));
    if (!nul) return false;
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - start);
    *out = n ? str_shared(reinterpret_cast<const char*>(start), n, 0) : str_shared();
    r.pos += int32_t(n + 1);
    return true;
}

// "base" + suffix in a path-sized buffer; false with a line when it does not fit.
bool compose(char (&out)[name_capacity], const char* format, const char* base, const char* suffix) {
    // snprintf returns the length the full text needs, so 260 or more means the text was cut; 259
    // characters still fit with the terminator.
    const int n = std::snprintf(out, sizeof out, format, base, suffix);
    if (n < 0 || n >= int(sizeof out)) {
        log_printf("! [render] model name too long: '%s'", base);
        return false;
    }
    return true;
}

} // namespace

model_header read_model_header(memory_reader& r) {
    model_header h;
    const uint32_t n = r.find_chunk(mchunk_header);
    // An absent or oversized chunk gives the header's default values rather than an error.
    if (n == 0 || n > header_max) return h;
    // Zeroed so that a short chunk reads as zeros past its end: one of 44 bytes holds the radius
    // at 40 but not the bias at 48, which becomes 0.
    uint8_t b[header_max] = {};
    std::memcpy(b, r.data + r.pos, n);
    h.version = b[0];
    h.type = b[1];
    h.material = get<uint16_t>(b + 2);
    h.box_min = get3(b + 4);
    h.box_max = get3(b + 16);
    h.center = get3(b + 28);
    h.radius = get<float>(b + 40);
    h.lod_bias = get<float>(b + 48);
    return h;
}

// Both names are emptied first, so a chunk with one name leaves the second empty, and a damaged
// second name leaves the first in place.
void read_physics_model_names(memory_reader& r, const char* model, str_shared (&out)[2]) {
    out[0] = str_shared();
    out[1] = str_shared();
    const uint32_t n = r.find_chunk(mchunk_physics_models);
    if (n == 0) return;
    const char* at = reinterpret_cast<const char*>(r.data + r.pos);
    const char* end = at + n;
    for (str_shared& name : out) {
        if (at == end) return;
        const void* nul = std::memchr(at, 0, size_t(end - at));
        if (!nul) {
            log_printf("! [render] damaged physics model names in model '%s'", model ? model : "");
            return;
        }
        name = str_shared(at);
        at = static_cast<const char*>(nul) + 1;
    }
}

bool visual::load(const char* load_name, memory_reader& r, model_load_request& rq) {
    return load_common(load_name, r, rq, false, false);
}

// The surface chunk holds three strings, then a fourth, the key, if extra_key is set, then a
// 16-bit word if flag_word is set. The caller must pass the pair that fits its part type, or the
// reads fail or go astray.
bool visual::load_common(const char* load_name, memory_reader& r, model_load_request& rq, bool extra_key,
                         bool flag_word) {
    name = str_shared(load_name ? load_name : "");
    const model_header h = read_model_header(r);
    // Written to the request as well, so parts loaded after this hierarchy take the same factor: a
    // bias of 0.25 gives 0.75.
    if (type_code() == visual_hierarchy) rq.size_factor = 1.0f - h.lod_bias;
    box_min = vec4f{h.box_min.x, h.box_min.y, h.box_min.z, 0};
    box_max = vec4f{h.box_max.x, h.box_max.y, h.box_max.z, 0};
    center = h.center;
    radius = h.radius;
    size_factor = rq.size_factor;
    engine_material_source* materials = rq.server ? rq.server->materials() : nullptr;
    // The header's id names an engine material of the table the level registered; ids past it
    // (or "none") leave the part's own.
    if (materials && h.material != 0xFFFF)
        if (const uint16_t m = materials->remap(h.material); m != 0xFFFF) engine_material = m;
    ref_ptr<memory_reader> s = r.open_chunk(mchunk_surface);
    // Having no surface is no failure; the names stay as they were and the header's material
    // stands.
    if (!s) return true;
    str_shared key;
    if (!read_string(*s, &textures) || !read_string(*s, &shader_name) || !read_string(*s, &game_material) ||
        (extra_key && !read_string(*s, &key))) {
        log_printf("! [render] model '%s': damaged surface names", name.c_str());
        return false;
    }
    if (flag_word) {
        uint16_t flags = 0;
        if (!s->read(&flags, 2)) {
            log_printf("! [render] model '%s': damaged surface names", name.c_str());
            return false;
        }
        if (flags & 8) rq.no_geometry = 1;
    }
    if (rq.binding && (rq.binding->preset || rq.binding->modificator) && !key.empty()) {
        // Keys are lowered to ASCII lower case before the preset sees them. One of 260 characters
        // or more does not fit with its terminator and gets no overrides.
        char lower[260];
        const size_t n = std::strlen(key.c_str());
        if (n < sizeof lower) {
            for (size_t i = 0; i <= n; ++i) {
                const char ch = key.c_str()[i];
                lower[i] = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
            }
            rq.binding->apply(str_shared(lower), &textures, &shader_name);
        }
    }
    // The surface as drawn (after the preset's overrides) is the part's engine material.
    if (materials)
        if (const uint16_t m =
                materials->find_or_add(shader_name.c_str(), textures.c_str(), game_material.c_str(), 0xFFFF);
            m != 0xFFFF)
            engine_material = m;
    return true;
}

bool static_part::load(const char* load_name, memory_reader& r, model_load_request& rq) {
    // The request is shared by all parts of a model, so a flag set by an earlier part must not
    // carry over to this one.
    rq.no_geometry = 0;
    if (!load_common(load_name, r, rq, true, true)) return false;
    if (rq.no_geometry) {
        geometry = false;
        return true;
    }
    const char* nm = name.c_str();
    if (r.find_chunk(mchunk_level_geometry)) {
        uint32_t f[5];
        if (!r.read(f, sizeof f)) {
            log_printf("! [render] model '%s': damaged level geometry reference", nm);
            return false;
        }
        vertex_format = f[0] & 0xFFFF;
        if (vertex_format == 4) {
            vertex_format = 3;
            log_printf(
                "! level's mesh contains deprecated vertex format! Use level compiler for data update!");
        }
        // Stored offsets count from the start of the level's own block, so its base is added: 24
        // with a base of 1000 becomes 1024.
        vertex_offset = f[1] + rq.level_vertex_base;
        vertices = f[2];
        index_offset = f[3] + rq.level_index_base;
        triangles = f[4] / 3;
        level_geometry = true;
        return true;
    }
    ref_ptr<memory_reader> v = r.open_chunk(mchunk_vertices);
    ref_ptr<memory_reader> ix = r.open_chunk(mchunk_indices);
    uint32_t format = 0, count = 0, indices = 0;
    if (!v || !ix || !v->read_u32(&format) || !v->read_u32(&count) || !ix->read_u32(&indices)) {
        log_printf("! [render] model '%s': no geometry", nm);
        return false;
    }
    // The products are taken in 64 bits, since 134217728 vertices of 32 bytes would wrap to 0 in
    // 32. Indices are rounded down to whole triangles: 100 of them make 33 triangles and need 198
    // bytes.
    if (uint64_t(count) * vertex_bytes > uint64_t(v->remaining()) ||
        uint64_t(indices / 3) * 3 * 2 > uint64_t(ix->remaining())) {
        log_printf("! [render] model '%s': geometry counts past their chunk", nm);
        return false;
    }
    vertex_format = format & 0xFFFF;
    vertices = count;
    triangles = indices / 3;
    level_geometry = false;
    upload_geometry(v->data + v->pos, ix->data + ix->pos, rq);
    return true;
}

void static_part::upload_geometry(const uint8_t* vertex_data, const uint8_t* index_data,
                                  model_load_request& rq) {
    shared_geometry* g = rq.server ? rq.server->geometry() : nullptr;
    if (!g || !vertices || !triangles) return;
    const char* nm = name.c_str();
    // Held from allocation to append, because alloc_group offers all the room at the end and
    // another thread could be given the same range until the group is appended.
    lock_guard<spin_lock> hold(g->append_lock());
    ref_ptr<geometry_group> b = g->alloc_group(str_shared(nm ? nm : ""));
    if (b && b->vertex_count >= vertices && b->triangle_count >= triangles + alt_triangles) {
        // The group arrives with its counts set to the room available. The real ones must be in
        // place before the writes, which take their sizes from them: 10 triangles and 2 alternate
        // ones copy 36 indices.
        b->vertex_count = vertices;
        b->triangle_count = triangles;
        b->alt_triangle_count = alt_triangles;
        b->vertex_format = vertex_format;
        if (g->write_vertices(*b, vertex_data) && g->write_indices(*b, index_data) && g->append(b.get())) {
            // Set only after both writes and the append succeed. Otherwise the part still loads,
            // with no range and a line in the log.
            range = b;
            vertex_offset = b->vertex_offset;
            index_offset = b->index_offset;
        }
    }
    if (!range) log_printf("! [render] model '%s': no room in the shared buffers", nm);
}

bool hierarchy_model::load(const char* load_name, memory_reader& r, model_load_request& rq) {
    if (!load_common(load_name, r, rq, false, false)) return false;
    // A level model made of the level's own static models: its children are shared, not loaded.
    if (ref_ptr<memory_reader> refs = r.open_chunk(mchunk_level_refs)) {
        uint32_t count = 0;
        // Checking the size once up front means the reads in the loop below cannot run short.
        if (!refs->read_u32(&count) || uint64_t(count) * 4 > uint64_t(refs->remaining())) {
            log_printf("! [render] model '%s': level references past their chunk", name.c_str());
            return false;
        }
        const u_vector<ref_ptr<visual>>* table = rq.server ? &rq.server->level_models() : nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t k = 0;
            refs->read_u32(&k);
            if (!table || k >= table->size()) {
                log_printf("! [render] model '%s': level model %u of %u", name.c_str(), k,
                           table ? table->size() : 0u);
                // A bad index costs the model that one child, not the whole load.
                continue;
            }
            add_child((*table)[k].get());
        }
        normalise_lods(true);
        return true;
    }
    // The root binds the reference's preset; its parts then load with the overrides.
    if (type_code() == visual_hierarchy && rq.binding && !rq.binding->owner && rq.server) {
        // A binding that already has an owner is left as it is, so this runs before the children
        // load and does not rebind for nested hierarchies.
        ref_ptr<model_presets> presets = rq.server->find_presets(r, rq);
        rq.binding->bind(this, presets.get());
    }
    if (rq.depth >= model_max_depth) {
        if (!rq.too_deep)
            log_printf("! [render] model '%s': children nested deeper than %u", name.c_str(),
                       model_max_depth);
        // A failed child is simply not added, so its null result alone would not stop the parents;
        // this flag makes each enclosing hierarchy fail too.
        rq.too_deep = true;
        return false;
    }
    const char* base = name.c_str();
    // Matched by the decrement after both loops, which is why errors in between break out through
    // ok instead of returning.
    ++rq.depth;
    char child_name[name_capacity];
    bool ok = true;
    if (ref_ptr<memory_reader> kids = r.open_chunk(mchunk_children)) {
        // Chunk ids count from 0 and names from 1, so chunk 0 of crate loads as crate:1. The first
        // absent id ends the list.
        for (uint32_t i = 0; ok; ++i) {
            ref_ptr<memory_reader> c = kids->open_chunk(i);
            if (!c) break;
            char index[16];
            std::snprintf(index, sizeof index, "%u", i + 1);
            if (!compose(child_name, "%s:%s", base, index)) {
                ok = false;
                break;
            }
            ref_ptr<visual> v =
                rq.server ? rq.server->load_model(child_name, c.get(), rq) : ref_ptr<visual>();
            if (v) add_child(v.get());
        }
    }
    const struct {
        uint32_t chunk;
        const char* suffix;
    } lods[] = {{mchunk_lod1, "lod_1"}, {mchunk_lod2, "lod_2"}};
    for (uint32_t i = 0; ok && i < 2; ++i) {
        ref_ptr<memory_reader> c = r.open_chunk(lods[i].chunk);
        if (!c) continue;
        if (!compose(child_name, "%s:%s", base, lods[i].suffix)) {
            ok = false;
            break;
        }
        // The temporary reference from load_model lasts only to the end of this statement.
        if (rq.server) set_lod(i, rq.server->load_model(child_name, c.get(), rq).get());
    }
    --rq.depth;
    if (!ok || rq.too_deep) return false;
    normalise_lods(true);
    return true;
}

bool skinned_part::load(const char* load_name, memory_reader& r, model_load_request& rq) {
    const char* nm = load_name ? load_name : "";
    ref_ptr<memory_reader> b = r.open_chunk(mchunk_bones);
    uint8_t count = 0;
    if (!b || !b->read(&count, 1)) {
        log_printf("! [render] mesh part '%s': no bones", nm);
        return false;
    }
    if (count > model_max_part_bones) {
        log_printf("! [render] mesh part '%s': %u bones, at most %u", nm, unsigned(count),
                   model_max_part_bones);
        return false;
    }
    constexpr uint32_t bone_box_bytes = 60;
    // Each bone takes one index byte and a 60-byte box, and the 4 bytes are the vertex count that
    // follows: 20 bones need 1224 bytes.
    if (uint64_t(count) * (1 + bone_box_bytes) + 4 > uint64_t(b->remaining())) {
        log_printf("! [render] mesh part '%s': bone records past their chunk", nm);
        return false;
    }
    bones.clear();
    for (uint32_t i = 0; i < count; ++i)
        bones.push_back(b->data[b->pos + i]);
    b->skip(count);
    if (count) {
        u_vector<float> records;
        // A 60-byte box is 15 floats.
        if (!records.resize(uint32_t(count) * 15) ||
            !b->read(records.data(), uint32_t(count) * bone_box_bytes) ||
            !set_palette(records.data(), count)) {
            log_printf("! [render] mesh part '%s': no memory for its bone boxes", nm);
            return false;
        }
    }
    uint32_t v = 0;
    b->read_u32(&v);
    if (uint64_t(v) * vertex_bytes > uint64_t(b->remaining())) {
        log_printf("! [render] mesh part '%s': vertex count past its chunk", nm);
        return false;
    }
    ref_ptr<memory_reader> ix = r.open_chunk(mchunk_indices);
    uint32_t t = 0, e = 0;
    const uint8_t version = read_model_header(r).version;
    // Before version 17 the chunk starts with one 32-bit index count, so 36 means 12 triangles.
    // Later ones start with two 16-bit triangle counts, main and alternate: 12 and 4 need 96 bytes
    // of indices.
    if (ix && version < 17) {
        uint32_t n = 0;
        if (ix->read_u32(&n)) t = n / 3;
    } else if (ix) {
        uint16_t c[2] = {};
        if (ix->read(c, sizeof c)) {
            t = c[0];
            e = c[1];
        }
    }
    if (!ix || uint64_t(t + e) * 3 * 2 > uint64_t(ix->remaining())) {
        log_printf("! [render] mesh part '%s': index counts past their chunk", nm);
        return false;
    }
    vertex_format = 1;
    // The counts must be set before upload_geometry, which sizes the range from them and does
    // nothing when vertices or triangles are 0.
    vertices = v;
    triangles = t;
    alt_triangles = e;
    if (!load_common(load_name, r, rq, true, false)) return false;
    // Drawn from the shared buffers like a static part; the bones place it.
    upload_geometry(b->data + b->pos, ix->data + ix->pos, rq);
    return true;
}
