/*
 * Loads a model's animation data from its chunks and releases it again. The header decides version
 * and type first, then the skeleton is fetched through the manager, and only with a skeleton are
 * the names, tables and aliases read. A single reader reference is reused from chunk to chunk, so
 * a cursor is good until the next chunk is opened. A failed load leaves the members filled so far,
 * which destroy releases.
 */
#include "animation/model/model_resource.h"

#include <cstring>

#include "animation/data/material_lookup.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"

namespace {

struct material_names final : model_name_lookup {
    uint16_t find(const str_shared& name) const override { return anim_find_material(name); }
};
struct melee_names final : model_name_lookup {
    uint16_t find(const str_shared& name) const override { return anim_find_melee(name); }
};
struct step_names final : model_name_lookup {
    uint16_t find(const str_shared& name) const override { return anim_find_step(name); }
};

// The payload of the first chunk of that id as a bounded cursor; empty when the chunk is absent,
// empty or damaged.
model_chunk_cursor chunk_cursor(memory_reader& r, uint32_t id, ref_ptr<memory_reader>& hold) {
    // The cursor keeps a bare pointer into the reader's data, so hold has to keep the reader
    // referenced for as long as the cursor is used.
    hold = r.open_chunk(id);
    return hold ? model_chunk_cursor(hold->data, uint32_t(hold->size)) : model_chunk_cursor(nullptr, 0);
}

// A count followed by that many strings, the first `keep` of them kept.
bool read_names(model_chunk_cursor& c, str_shared* out, uint32_t keep) {
    uint32_t n = 0;
    if (!c.read_u32(n)) return false;
    str_shared dropped;
    // Names past keep are still read, into dropped, so that the cursor moves over them: with 5
    // names and keep 3 the last two are discarded.
    for (uint32_t i = 0; i < n; ++i)
        if (!c.read_string(i < keep ? out[i] : dropped)) return false;
    return true;
}

} // namespace

void model_resource::destroy() {
    for (motion_alias& a : motion_aliases) {
        a.motion.release();
        a.alias.release();
    }
    motion_aliases.free();
    steps.free();
    melees.free();
    materials.free();
    hit_preset_name.release();
    extra_name.release();
    for (int i = 3; i >= 0; --i)
        cform_names[i].release();
    for (int i = 2; i >= 0; --i)
        mesh_names[i].release();
    // The last model of a skeleton takes it along.
    skeleton_ref = ref_ptr<skeleton>();
    name.release();
}

bool model_resource::load(memory_reader& r, uint32_t flags, anim_resource_manager& manager) {
    uint8_t header[64] = {};
    ref_ptr<memory_reader> chunk = r.open_chunk(model_chunk_header);
    // A header that is absent, empty or longer than 64 bytes leaves the zeros in place; version 0
    // then fails the version test below, so these cases need no test of their own. A one-byte
    // header passes that test but has type 0, which is refused.
    if (chunk && chunk->size >= 1 && chunk->size <= 64) std::memcpy(header, chunk->data, size_t(chunk->size));
    version = header[0];
    const uint8_t type = header[1];
    if (version < model_oldest_version) {
        log_printf("!A Invalid format version.");
        return false;
    }
    if (type == model_type_static)
        skinned = 0;
    else if (type == model_type_skinned || type == model_type_skinned_alt)
        skinned = 1;
    else
        return false;
    uint32_t bad_chunk = 0;
    if (load_chunks(r, flags, manager, bad_chunk)) return true;
    // bad_chunk stays 0 when the skeleton was not found, and that failure is silent here.
    if (bad_chunk)
        log_printf("!A Model '%s': chunk %u runs past its end.", name.c_str() ? name.c_str() : "", bad_chunk);
    return false;
}

bool model_resource::load_chunks(memory_reader& r, uint32_t flags, anim_resource_manager& manager,
                                 uint32_t& bad_chunk) {
    ref_ptr<memory_reader> hold;
    // The skeleton: by the name of chunk 20 (without its extension), else the model's own, loaded
    // from the embedded skeleton of chunk 24 when there is one.
    str_shared skeleton_name = name;
    if (ref_ptr<memory_reader> c20 = r.open_chunk(model_chunk_skeleton_name)) {
        char text[260];
        // At most 259 bytes are taken, which leaves room for the terminator in the 260 of text.
        // The length stops at the first zero byte, as the chunk need not end in one.
        const uint32_t n = uint32_t(c20->size) < 259u ? uint32_t(c20->size) : 259u;
        uint32_t len = 0;
        while (len < n && c20->data[len])
            ++len;
        std::memcpy(text, c20->data, len);
        text[len] = 0;
        // Only the last dot counts: "body.lod.skl" becomes "body.lod".
        if (char* dot = std::strrchr(text, '.')) *dot = 0;
        skeleton_name = str_shared(text);
    }
    ref_ptr<memory_reader> embedded = r.open_chunk(model_chunk_skeleton);
    skeleton_ref = manager.get_skeleton(skeleton_name, embedded.get(), flags);
    if (!skeleton_ref) return false;
    uint32_t made_for = 0;
    // The comparison needs the chunk to be readable; without it the model loads with no message. A
    // difference is logged and loading goes on.
    if (r.read_chunk(model_chunk_bones_crc, &made_for, sizeof made_for) && made_for != skeleton_ref->crc())
        log_printf("!A Skeleton '%s' doesn't match Model '%s'.",
                   skeleton_name.c_str() ? skeleton_name.c_str() : "", name.c_str() ? name.c_str() : "");

    model_chunk_cursor meshes = chunk_cursor(r, model_chunk_meshes, hold);
    // Tested by the bytes left, so an empty mesh chunk means no names. The chunks below are tested
    // by hold, so one that is present must at least contain its count or string.
    if (meshes.remaining() && !read_names(meshes, mesh_names, 3))
        return (bad_chunk = model_chunk_meshes), false;

    model_chunk_cursor tables = chunk_cursor(r, model_chunk_tables, hold);
    if (hold) {
        // The order is that of the data, and && stops at the first failure. Version 7 has no hit
        // preset, and its materials alone carry four extra bytes per entry.
        const bool ok = (version < 8 || tables.read_string(hit_preset_name)) &&
                        materials.read(tables, version == 7, version, material_names()) &&
                        melees.read(tables, false, version, melee_names()) &&
                        steps.read(tables, false, version, step_names());
        if (!ok) return (bad_chunk = model_chunk_tables), false;
    }

    model_chunk_cursor cforms = chunk_cursor(r, model_chunk_cforms, hold);
    if (hold && !read_names(cforms, cform_names, 4)) return (bad_chunk = model_chunk_cforms), false;

    model_chunk_cursor extra = chunk_cursor(r, model_chunk_extra, hold);
    if (hold && !extra.read_string(extra_name)) return (bad_chunk = model_chunk_extra), false;

    model_chunk_cursor aliases = chunk_cursor(r, model_chunk_aliases, hold);
    if (hold) {
        uint16_t n = 0;
        if (!aliases.read_u16(n)) return (bad_chunk = model_chunk_aliases), false;
        for (uint16_t i = 0; i < n; ++i) {
            // A fresh pair for each round, as its handles are moved into the list at the end. When
            // reading fails, the pairs before it stay in the list.
            motion_alias a;
            if (!aliases.read_string(a.motion) || !aliases.read_string(a.alias))
                return (bad_chunk = model_chunk_aliases), false;
            motion_aliases.push_back(static_cast<motion_alias&&>(a));
        }
    }
    return true;
}

void skeleton_delete(skeleton*& slot) {
    skeleton* s = slot;
    if (!s) return;
    slot = nullptr;
    delete s;
}

void model_resource_delete(model_resource*& slot) {
    model_resource* m = slot;
    if (!m) return;
    slot = nullptr;
    delete m;
}
