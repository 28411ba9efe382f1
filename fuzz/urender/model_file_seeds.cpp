// Writes the seed inputs of the model file fuzz target: a hierarchy with two static parts, a
// level of detail and a preset, one skinned part of each index layout, and a cut model; and the
// models the content compiler writes: a static one with a soft part, a first level of detail, a
// preset and a modificator, a skinned one carrying its own meshes, and skinned ones naming mesh
// files by level of detail (one with an empty first level, one whose last name lost its
// terminator); every skinned one carries its skeleton, as the target mounts no files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/skeleton_source.h"
#include "tools/contentc/render/model_source.h"

namespace {

using bytes = std::vector<uint8_t>;

template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
void put_str(bytes& b, const char* s) {
    b.insert(b.end(), s, s + std::strlen(s) + 1);
}
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
bytes header(uint8_t version, uint8_t type) {
    bytes h(64, 0);
    h[0] = version;
    h[1] = type;
    h[2] = h[3] = 0xFF;
    const float one = 1.0f;
    std::memcpy(&h[16], &one, 4);
    return h;
}
bytes surface(bool with_flags) {
    bytes s;
    put_str(s, "wood");
    put_str(s, "def_shaders\\def_normal");
    put_str(s, "materials\\wood");
    put_str(s, "body");
    if (with_flags) put(s, uint16_t(0));
    return s;
}
bytes static_part(uint32_t v, uint32_t t) {
    bytes out, vx, ix;
    chunk(out, 1, header(23, 0));
    chunk(out, 2, surface(true));
    put(vx, uint32_t(3));
    put(vx, v);
    vx.resize(vx.size() + v * 32);
    chunk(out, 3, vx);
    put(ix, t * 3);
    ix.resize(ix.size() + t * 6);
    chunk(out, 4, ix);
    return out;
}
bytes skinned_part(uint8_t version) {
    bytes out, b, ix;
    chunk(out, 1, header(version, 5));
    chunk(out, 2, surface(false));
    b.push_back(2);
    b.push_back(0);
    b.push_back(1);
    b.resize(b.size() + 2 * 60);
    put(b, uint32_t(3));
    b.resize(b.size() + 3 * 32);
    chunk(out, 5, b);
    if (version < 17) {
        put(ix, uint32_t(3));
    } else {
        put(ix, uint16_t(1));
        put(ix, uint16_t(1));
    }
    ix.resize(ix.size() + (version < 17 ? 6 : 12));
    chunk(out, 4, ix);
    return out;
}
bytes hierarchy() {
    bytes out, kids, lod, lod_kids, presets;
    chunk(out, 1, header(23, 1));
    chunk(kids, 0, static_part(8, 4));
    chunk(kids, 1, static_part(4, 2));
    chunk(out, 9, kids);
    chunk(lod, 1, header(23, 1));
    chunk(lod_kids, 0, static_part(4, 1));
    chunk(lod, 9, lod_kids);
    chunk(out, 11, lod);
    put(presets, uint16_t(1));
    put_str(presets, "camo");
    put_str(presets, "");
    put_str(presets, "");
    put(presets, uint32_t(0));
    put(presets, uint16_t(1));
    put_str(presets, "body");
    put_str(presets, "camo");
    put_str(presets, "");
    chunk(out, 32, presets);
    return out;
}

bytes with_selector(uint8_t selector, const bytes& b) {
    bytes out{selector};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const char* const compiled = R"(model "props\\crate" {
    version 23
    type 1
    part "def_shaders\\def_normal" "props\\crate" "wood" "body" box 1 0.9 1
    part "def_shaders\\def_normal" "props\\crate" "wood" "flag" soft 1 1
    lod_part "def_shaders\\def_normal" "props\\crate" "wood" "body" box 1 1 1
    preset "painted" "body" "props\\crate_painted" ""
    modificator "worn" "body" "props\\crate_worn" ""
}
model "characters\\suit" {
    version 9
    type 3
    skeleton "rig"
    bones_crc %u
    part "def_shaders\\def_normal" "characters\\suit" "flesh" "body" bone 1 box 0.4 0.5 0.25
    part "def_shaders\\def_normal" "characters\\suit" "flesh" "arm" bone 2 cylinder 0.06 0.5
    lod_part "def_shaders\\def_normal" "characters\\suit" "flesh" "body" bone 1 box 0.4 0.9 0.25
}
model "characters\\listed" {
    version 9
    type 3
    skeleton "rig"
    meshes "body,head.mesh" "body_far" "body_farthest"
}
model "characters\\far_only" {
    version 9
    type 13
    skeleton "rig"
    meshes "" "body_far"
}
)";

const char* const skeleton = R"(skeleton "rig" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "spine" parent "root" q 0 0 0 1 t 0 1 0
    bone "head" parent "spine" q 0 0 0 1 t 0 0.5 0
}
)";

// The file's top-level chunk of that id: where its size is kept, or 0.
size_t chunk_at(const bytes& b, uint32_t id) {
    for (size_t at = 0; at + 8 <= b.size();) {
        uint32_t head[2];
        std::memcpy(head, &b[at], 8);
        if (head[0] == id) return at + 4;
        at += 8 + size_t(head[1]);
    }
    return 0;
}

// The mesh lists' last terminator dropped, the chunk one byte shorter.
bool unterminated_lists(bytes& b) {
    const size_t at = chunk_at(b, 16);
    uint32_t size = 0;
    if (!at) return false;
    std::memcpy(&size, &b[at], 4);
    if (size < 5 || b[at + 4 + size - 1] != 0) return false;
    b.erase(b.begin() + long(at + 4 + size - 1));
    --size;
    std::memcpy(&b[at], &size, 4);
    // The animation side reads the names its count gives: the empty first one, so the
    // unterminated second is the render side's to refuse.
    const uint32_t one = 1;
    std::memcpy(&b[at + 4], &one, 4);
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    const bytes model = hierarchy();
    bytes cut = model;
    cut.resize(cut.size() / 2);
    content::error err;
    std::vector<content::skeleton_source> rigs;
    bytes rig;
    std::string why;
    if (!content::compile_skeletons(skeleton, "seed", rigs, err) || rigs.size() != 1 ||
        !content::write_skeleton_file(rigs[0], 8, false, rig, why))
        return false;
    std::vector<char> source(std::strlen(compiled) + 16);
    std::snprintf(source.data(), source.size(), compiled, rigs[0].bones_crc());
    std::vector<content::model_file> files;
    if (!content::compile_models(source.data(), "seed", files, err) || files.size() != 4) return false;
    // The skeleton rides along in its own chunk.
    for (size_t i = 1; i < files.size(); ++i) {
        chunk(files[i].bytes, 24, rig);
    }
    bytes cut_lists = files[3].bytes;
    if (!unterminated_lists(cut_lists)) return false;
    return seed_file::write(dir, "hierarchy", with_selector(0, model)) &&
           seed_file::write(dir, "truncated", with_selector(0, cut)) &&
           seed_file::write(dir, "skinned_mesh_v16", with_selector(1, skinned_part(16))) &&
           seed_file::write(dir, "skinned_mesh_v17", with_selector(1, skinned_part(17))) &&
           seed_file::write(dir, "compiled_static", with_selector(0, files[0].bytes)) &&
           seed_file::write(dir, "compiled_skinned", with_selector(0, files[1].bytes)) &&
           seed_file::write(dir, "mesh_lists", with_selector(0, files[2].bytes)) &&
           seed_file::write(dir, "mesh_lists_first_empty", with_selector(0, files[3].bytes)) &&
           seed_file::write(dir, "mesh_lists_unterminated", with_selector(0, cut_lists));
}

} // namespace

static const seed_file::registration registered_seeds({"model_file", {"corpus folder"}, &write_seeds});
