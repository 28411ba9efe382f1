// Model and mesh files come from the content (and from mods): any bytes must be refused or read
// into a visual tree without reading outside them. Parts read from their own chunks never claim
// more vertices or triangles than those chunks hold; the first byte picks the reader: even, a
// ".model" file through the model cache; odd, one mesh part alone. Skinned models get an
// animation manager over an empty file system, so their skeleton is the embedded one and their
// mesh lists are read up to the first file they name.
#include <cstdint>
#include <vector>

#include "animation/resources/anim_resource_manager.h"
#include "core/files/memory_reader.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/debug_msg_hook.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"

namespace {

void quiet(const char*) {}

// Parts of the tree: vertex and triangle counts must fit the bytes they came from, unless the
// part names the level's geometry, whose block is not in the file.
void check(const visual* v, size_t size, uint32_t depth) {
    if (!v) return;
    if (depth > model_max_depth + 2) __builtin_trap();
    const uint8_t t = v->type_code();
    if (t == visual_static_part || t == visual_skinned_part) {
        const auto* p = static_cast<const static_part*>(v);
        if (!p->level_geometry &&
            (uint64_t(p->vertices) * 32 > size || uint64_t(p->triangles + p->alt_triangles) * 6 > size))
            __builtin_trap();
        if (t == visual_skinned_part &&
            static_cast<const skinned_part*>(v)->bones.size() > model_max_part_bones)
            __builtin_trap();
        return;
    }
    if (t == visual_hierarchy || t == visual_hierarchy_lod || t == visual_skinned ||
        t == visual_skinned_alt || t == visual_skinned_13) {
        const auto* h = static_cast<const hierarchy_model*>(v);
        for (uint32_t i = 0; i < h->child_count(); ++i)
            check(h->child(i), size, depth + 1);
        if (h->lod_count() > 2) __builtin_trap();
        check(h->lod(0), size, depth + 1);
        if (h->lod(1) != h->lod(0)) check(h->lod(1), size, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    debug_msg_set_hook(&quiet);
    static vfs nothing;
    static config_records records(&nothing);
    // Made first, so the models' skeleton instances go before it.
    anim_resource_manager manager({&nothing, &records, nullptr});
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    memory_reader r(bytes.data(), int32_t(bytes.size()));
    model_load_request rq;
    rq.name = str_shared("fuzz");
    rq.anim = &manager;
    if (data[0] & 1) {
        ref_ptr<visual> v = create_visual(visual_skinned_part);
        if (v && v->load("fuzz", r, rq)) check(v.get(), bytes.size(), 0);
        return 0;
    }
    mesh_server server;
    server.set_vfs(&nothing);
    rq.server = &server;
    ref_ptr<visual> v = server.load_model("fuzz", &r, rq);
    check(v.get(), bytes.size(), 0);
    return 0;
}
