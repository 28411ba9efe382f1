/*
 * Compiles "model" blocks into the bytes of model and mesh files. compile_one parses a block into
 * a model_source and checks it as a whole once its brace is closed; compile_models then picks the
 * writer. A static model (type 1) is a hierarchy of built-in shapes. Other types are written by
 * model_anim_write, followed by the skinned meshes they carry, and by separate files for the
 * meshes they define. Skinned parts are made by building the static shape first and converting its
 * bytes, so the static vertex layout is shared by both paths. Boxes grow while parts are written,
 * and therefore headers come after the parts they enclose.
 */
#include "tools/contentc/render/model_source.h"

#include <cstring>
#include <algorithm>
#include <cmath>

#include "animation/data/model_writer.h"
#include "animation/data/skinned_vertex.h"
#include "core/files/memory_reader.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// A drawn part: its surface and a built-in mesh (a box of the given size, or a cylinder of radius
// and height along y), centred on the origin and standing on y = 0.
struct part_source {
    // shader, textures and material are copied into the surface record as they stand, and key too
    // except for a soft part. A bone of -1 means none was named, which the checks for skinned
    // parts refuse.
    std::string shader, textures, material, key;
    bool cylinder = false;
    bool soft = false; // a soft model: no geometry, a cloth hands its mesh over
    int bone = -1;     // a skinned model's part: the skeleton bone it follows
    // A box uses width, height and depth, a cylinder radius and height, a soft part width and
    // height; with two numbers the third keeps its default and is not read.
    float size[3] = {1, 1, 1};
    float at[3] = {0, 0, 0}; // where the shape's base centre sits (in the bone's space for a skinned part)
};

// A mesh file of a skinned model's mesh list: parts that follow their bones.
struct mesh_source {
    // name is matched against the model's mesh list and becomes the file name, while line is kept
    // for errors found after the block has been read.
    std::string name;
    int line = 0;
    std::vector<part_source> parts;
};

// One preset of a static model. modificator reaches the file only from version 23 on, see
// hierarchy_bytes.
struct preset_source {
    std::string name, key, textures, shader;
    bool modificator = false;
};

struct model_source {
    std::string name;
    int line = 0;
    model_anim_desc desc;
    std::vector<part_source> parts[2]; // the model's own and its first level of detail's
    std::vector<preset_source> presets;
    std::vector<std::string> physics_models; // at most two: the first and the second
    std::vector<mesh_source> meshes;         // the mesh files it writes beside itself
};

using bytes = std::vector<uint8_t>;

// Appends the value's memory as it lies, so the argument's type sets the width in the file. That
// is why callers cast: a plain int would take four bytes where the format has two.
template <class T> void put(bytes& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}
void put_str(bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
// The size excludes the eight bytes of id and size. The payload must be complete, as nothing goes
// back to correct the size.
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Starts inside out, so the first point sets both ends. The overload for boxes adds the other's
// two corners as points and needs a box that already holds something: an untouched one would
// stretch this to 1e30 both ways.
struct box3 {
    float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
    void add(const float* p) {
        for (int i = 0; i < 3; ++i) {
            mn[i] = std::min(mn[i], p[i]);
            mx[i] = std::max(mx[i], p[i]);
        }
    }
    void add(const box3& b) {
        add(b.mn);
        add(b.mx);
    }
};

// 44 bytes are filled (version, type, 0xFFFF, box, centre, radius) and zeros bring the header to
// 64. The radius is half the box's diagonal: a 2 x 2 x 2 box gives the square root of 3. The types
// used here are 0 for a static part, 1 for a hierarchy, 5 for a skinned part and 8 for a soft one.
bytes header(uint8_t version, uint8_t type, const box3& b) {
    bytes h;
    h.push_back(version);
    h.push_back(type);
    put(h, uint16_t(0xFFFF));
    float c[3], r2 = 0;
    for (int i = 0; i < 3; ++i) {
        c[i] = (b.mn[i] + b.mx[i]) * 0.5f;
        r2 += (b.mx[i] - c[i]) * (b.mx[i] - c[i]);
    }
    for (float v : b.mn)
        put(h, v);
    for (float v : b.mx)
        put(h, v);
    for (float v : c)
        put(h, v);
    put(h, std::sqrt(r2));
    h.resize(64, 0);
    return h;
}

// 32-byte vertices: position, packed normal, tangent and binormal words, texture coordinates.
void vertex(bytes& v, float x, float y, float z, const float* n, float u, float t, box3& b, const float* at) {
    // The offset is applied before the box grows, so the box encloses the part where it finally
    // sits.
    const float p[3] = {x + at[0], y + at[1], z + at[2]};
    b.add(p);
    for (float f : p)
        put(v, f);
    uint32_t packed = 0;
    // One byte per axis, x lowest: -1 becomes 0, 0 becomes 128 and 1 becomes 255. A normal along
    // +x packs to 0x008080FF.
    for (int i = 0; i < 3; ++i)
        packed |= uint32_t(std::lround((n[i] * 0.5f + 0.5f) * 255.0f)) << (8 * i);
    put(v, packed);
    put(v, uint32_t(0));
    put(v, uint32_t(0));
    put(v, u);
    put(v, t);
}

// A soft model's part: its header box (width across x, height up y, thin along z) and its surface;
// the geometry comes from the cloth at run time.
bytes soft_part_bytes(const part_source& p, uint8_t version, box3& out_box) {
    // With no vertices to measure, the box is made from the size, 2 cm thick. The record ends
    // after the surface, which here has neither key nor closing 16-bit word.
    box3 b;
    const float lo[3] = {-p.size[0] * 0.5f, 0.0f, -0.01f}, hi[3] = {p.size[0] * 0.5f, p.size[1], 0.01f};
    b.add(lo);
    b.add(hi);
    out_box.add(b);
    bytes out, surf;
    chunk(out, 1, header(version, 8, b));
    put_str(surf, p.textures);
    put_str(surf, p.shader);
    put_str(surf, p.material);
    chunk(out, 2, surf);
    return out;
}

// Writes one static part and grows out_box by it. The shapes share the same tail: header, surface,
// vertices (format 3 and count), then indices with their count. skinned_part_bytes reads the last
// two back, so a change of layout here must be followed there.
bytes part_bytes(const part_source& p, uint8_t version, box3& out_box) {
    if (p.soft) return soft_part_bytes(p, version, out_box);
    bytes verts, idx;
    uint32_t vcount = 0;
    std::vector<uint16_t> tris;
    box3 b;
    if (!p.cylinder) {
        // x and z are halved since the shape is centred on them, while the height stays whole
        // since it starts at 0.
        const float h[3] = {p.size[0] * 0.5f, p.size[1], p.size[2] * 0.5f};
        // Six faces of four corners each.
        static const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
        for (int f = 0; f < 6; ++f) {
            const float sgn = f % 2 ? -1.0f : 1.0f;
            // a and c span the face and n is its normal's axis, in cyclic order so that a cross c
            // points along +n. Corners are not shared between faces, as each face has its own
            // normal and texture coordinates, hence 24 vertices and 36 indices.
            const int a = axes[f][0], c = axes[f][1], n = axes[f][2];
            float normal[3] = {0, 0, 0};
            normal[n] = sgn;
            for (int k = 0; k < 4; ++k) {
                float pos[3];
                // Bit 0 of k picks the side along a and bit 1 the side along c: corner 0 is (-1,
                // -1), 1 is (1, -1), 2 is (-1, 1) and 3 is (1, 1).
                const float ua = (k & 1) ? 1.0f : -1.0f, uc = (k & 2) ? 1.0f : -1.0f;
                pos[a] = ua;
                pos[c] = uc;
                pos[n] = sgn;
                // Moves -1..1 to 0..height: with a height of 3, -1 gives 0 and 1 gives 3.
                const float y = (pos[1] + 1.0f) * 0.5f * h[1];
                vertex(verts, pos[0] * h[0], y, pos[2] * h[2], normal, (ua + 1) * 0.5f, (uc + 1) * 0.5f, b,
                       p.at);
            }
            const uint16_t base = uint16_t(f * 4);
            // Clockwise seen from outside on every face: the faces on the negative side of an axis
            // run their corners the other way round.
            if (sgn > 0)
                tris.insert(tris.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                         uint16_t(base + 1), uint16_t(base + 3)});
            else
                tris.insert(tris.end(), {base, uint16_t(base + 2), uint16_t(base + 1), uint16_t(base + 2),
                                         uint16_t(base + 3), uint16_t(base + 1)});
        }
        vcount = 24;
    } else {
        const int seg = 24;
        const float r = p.size[0], h = p.size[1];
        // 25 columns for 24 segments: the last one repeats the first position with a texture
        // coordinate of 1, without which the final segment would run the texture backwards. This
        // makes 50 vertices and 144 indices. Just the side wall is built, with no caps.
        for (int i = 0; i <= seg; ++i) {
            const float a = float(i) / seg * 6.2831853f;
            const float n[3] = {std::cos(a), 0, std::sin(a)};
            vertex(verts, n[0] * r, 0, n[2] * r, n, float(i) / seg, 0, b, p.at);
            vertex(verts, n[0] * r, h, n[2] * r, n, float(i) / seg, 1, b, p.at);
        }
        for (int i = 0; i < seg; ++i) {
            const uint16_t k = uint16_t(i * 2);
            // Bottom, top, next bottom: up crossed with the step to the next column points
            // outwards, the same turn as on the box's faces.
            tris.insert(tris.end(), {k, uint16_t(k + 1), uint16_t(k + 2), uint16_t(k + 2), uint16_t(k + 1),
                                     uint16_t(k + 3)});
        }
        vcount = uint32_t((seg + 1) * 2);
    }
    out_box.add(b);
    bytes out, surf, v3, i4;
    chunk(out, 1, header(version, 0, b));
    put_str(surf, p.textures);
    put_str(surf, p.shader);
    put_str(surf, p.material);
    put_str(surf, p.key);
    put(surf, uint16_t(0));
    chunk(out, 2, surf);
    put(v3, uint32_t(3));
    put(v3, vcount);
    v3.insert(v3.end(), verts.begin(), verts.end());
    chunk(out, 3, v3);
    put(i4, uint32_t(tris.size()));
    for (uint16_t t : tris)
        put(i4, t);
    chunk(out, 4, i4);
    return out;
}

bytes hierarchy_bytes(const std::vector<part_source>& parts, uint8_t version, const bytes* lod, box3& b,
                      const std::vector<preset_source>* presets) {
    // The children come first because part_bytes grows b, which the header below needs in full,
    // although the header precedes them in the file.
    bytes kids;
    for (size_t i = 0; i < parts.size(); ++i)
        chunk(kids, uint32_t(i), part_bytes(parts[i], version, b));
    bytes out;
    chunk(out, 1, header(version, 1, b));
    chunk(out, 9, kids);
    // The level of detail is a complete hierarchy of its own, with its own header, nested as one
    // chunk.
    if (lod) chunk(out, 11, *lod);
    if (presets && !presets->empty()) {
        bytes c;
        put(c, uint16_t(presets->size()));
        for (const preset_source& p : *presets) {
            put_str(c, p.name);
            // Fields are added by version without any mark in the data, so the reader must go by
            // the header's version. Version 17 has one empty string after the name; version 23 has
            // two and the flag. The 16-bit 1 is the number of key, textures and shader groups that
            // follow.
            if (version > 11) put_str(c, "");
            if (version > 20) put_str(c, "");
            if (version > 22) put(c, uint32_t(p.modificator ? 1 : 0));
            put(c, uint16_t(1));
            put_str(c, p.key);
            put_str(c, p.textures);
            put_str(c, p.shader);
        }
        chunk(out, 32, c);
    }
    return out;
}

// A skinned part that follows one bone: the shape's vertices in the skinned format (in the bone's
// space as the mesh stores them), its box as the bone's one box record, and the index counts of format 17.
bytes skinned_part_bytes(const part_source& p, box3& out_box) {
    // Builds the static shape and reads it back from memory. shape must outlive the readers, which
    // point into its bytes. A soft part has no chunks 3 and 4 and would end in an empty result;
    // read_mesh and compile_one refuse such parts beforehand.
    bytes shape = part_bytes(p, 17, out_box);
    memory_reader r(shape.data(), int32_t(shape.size()));
    ref_ptr<memory_reader> v = r.open_chunk(3), ix = r.open_chunk(4);
    uint32_t format = 0, vcount = 0, icount = 0;
    box3 b;
    if (!v || !ix || !v->read_u32(&format) || !v->read_u32(&vcount) || !ix->read_u32(&icount)) return {};
    // out_box may already hold other parts, so this part's own box is measured anew. After the two
    // words have been read, pos stands at the first vertex, and 32 is the stride that vertex()
    // writes.
    for (uint32_t i = 0; i < vcount; ++i) {
        float pos[3];
        std::memcpy(pos, v->data + v->pos + i * 32, 12);
        b.add(pos);
    }
    bytes out, surf, bones, idx;
    chunk(out, 1, header(17, 5, b));
    put_str(surf, p.textures);
    put_str(surf, p.shader);
    put_str(surf, p.material);
    put_str(surf, p.key);
    chunk(out, 2, surf);
    // One bone, then its number as a byte; read_part limits it to 254.
    bones.push_back(1);
    bones.push_back(uint8_t(p.bone));
    // Nine numbers of an identity rotation, then the centre and the half sizes of the box. A box
    // from 0 to 2 in height has 1 for both in y.
    const float record[15] = {1,
                              0,
                              0,
                              0,
                              1,
                              0,
                              0,
                              0,
                              1,
                              (b.mn[0] + b.mx[0]) * 0.5f,
                              (b.mn[1] + b.mx[1]) * 0.5f,
                              (b.mn[2] + b.mx[2]) * 0.5f,
                              (b.mx[0] - b.mn[0]) * 0.5f,
                              (b.mx[1] - b.mn[1]) * 0.5f,
                              (b.mx[2] - b.mn[2]) * 0.5f};
    for (float f : record)
        put(bones, f);
    put(bones, vcount);
    // The shape's static vertices become skinned ones, carried whole by the part's one bone.
    const size_t at = bones.size();
    // Room is made for the full array first, as from_static fills it in place through a pointer
    // that a later growth could invalidate.
    bones.resize(at + size_t(vcount) * skinned_vertex::bytes);
    for (uint32_t i = 0; i < vcount; ++i)
        skinned_vertex::from_static(v->data + v->pos + i * 32, 0,
                                    bones.data() + at + i * skinned_vertex::bytes);
    chunk(out, 5, bones);
    // Triangles, not indices: 12 for a box and 48 for a cylinder. The indices themselves are
    // copied unchanged, since the vertices keep their order.
    put(idx, uint16_t(icount / 3));
    put(idx, uint16_t(0));
    idx.insert(idx.end(), ix->data + ix->pos, ix->data + ix->pos + size_t(icount) * 2);
    chunk(out, 4, idx);
    return out;
}

// One skinned mesh made for the skeleton of the bones CRC, its parts following their bones: what a
// mesh file holds, and each level of what a model carries itself.
bytes skinned_mesh_bytes(const std::vector<part_source>& parts, uint32_t bones_crc) {
    // The header takes version 17 whatever version the model has, in line with its parts. As in
    // hierarchy_bytes, the parts are made before the header because they fill the box.
    box3 b;
    bytes kids;
    for (size_t i = 0; i < parts.size(); ++i)
        chunk(kids, uint32_t(i), skinned_part_bytes(parts[i], b));
    bytes mesh, crc;
    chunk(mesh, 1, header(17, 1, b));
    put(crc, bones_crc);
    chunk(mesh, 13, crc);
    chunk(mesh, 9, kids);
    return mesh;
}

// The meshes a skinned model carries itself (chunk 15): one mesh per level of detail.
bytes embedded_meshes(const model_source& m) {
    bytes levels;
    // Levels are numbered without gaps, so the first empty one ends the list; compile_one has
    // refused lod parts without parts. A level's mesh sits in a chunk 0 of its own.
    for (uint32_t level = 0; level < 2; ++level) {
        if (m.parts[level].empty()) break;
        bytes one;
        chunk(one, 0, skinned_mesh_bytes(m.parts[level], m.desc.bones_crc));
        chunk(levels, level, one);
    }
    return levels;
}

bytes render_model_bytes(const model_source& m) {
    const uint8_t version = m.desc.version;
    // The level of detail grows a separate box, so its extent does not affect the model's header.
    // It gets no presets, which belong to the outer model.
    box3 lod_box, box;
    bytes lod;
    if (!m.parts[1].empty()) lod = hierarchy_bytes(m.parts[1], version, nullptr, lod_box, nullptr);
    return hierarchy_bytes(m.parts[0], version, m.parts[1].empty() ? nullptr : &lod, box, &m.presets);
}

// The physics models the visual names (chunk 36), after the chunks of either writer.
void append_physics_models(const model_source& m, bytes& out) {
    // Without names no chunk is written at all. One or two strings can follow; no count is stored,
    // so the chunk's size tells them apart.
    if (m.physics_models.empty()) return;
    bytes c;
    for (const std::string& n : m.physics_models)
        put_str(c, n);
    chunk(out, 36, c);
}

// Reads the rest of a part statement, for example: "shader" "textures" "material" "key" bone 3
// cylinder 0.2 1.5 at 0 1 0. The bone and "at" may be left out. The shader is named first here,
// while the file has the textures first. Whether a bone is required is for the caller to decide.
bool read_part(token_stream& ts, part_source& p, error& err) {
    if (!read_name(ts, p.shader, err, "the part's shader") ||
        !read_name(ts, p.textures, err, "its textures") ||
        !read_name(ts, p.material, err, "its game material") || !read_name(ts, p.key, err, "its preset key"))
        return false;
    if (ts.peek().kind == token::word && ts.peek().value == "bone") {
        ts.next();
        int64_t b = 0;
        if (!read_integer(ts, b, 0, 254, err, "the part's bone")) return false;
        p.bone = int(b);
    }
    const token shape = ts.next();
    if (shape.kind != token::word ||
        (shape.value != "box" && shape.value != "cylinder" && shape.value != "soft"))
        return ts.fail_at(err, shape.line, "expected 'box', 'cylinder' or 'soft'");
    p.cylinder = shape.value == "cylinder";
    p.soft = shape.value == "soft";
    // Parsed only after the shape is known, because the shape sets how many numbers are expected.
    if (!read_numbers(ts, p.size, p.cylinder || p.soft ? 2 : 3, err, "the shape's size")) return false;
    if (ts.peek().kind == token::word && ts.peek().value == "at") {
        ts.next();
        if (!read_numbers(ts, p.at, 3, err, "where the shape sits")) return false;
    }
    return true;
}

// A mesh file's parts, one statement each, up to the closing brace.
bool read_mesh(token_stream& ts, model_source& m, error& err) {
    mesh_source mesh;
    mesh.line = ts.line();
    if (!read_name(ts, mesh.name, err, "the mesh's name")) return false;
    if (mesh.name.empty()) return ts.fail_at(err, mesh.line, "a mesh needs a name");
    // Compared through lowered_path, so names differing in case alone count as the same mesh.
    for (const mesh_source& o : m.meshes)
        if (lowered_path(o.name) == lowered_path(mesh.name))
            return ts.fail_at(err, mesh.line, "the mesh '" + mesh.name + "' is defined twice");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the mesh's name");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the mesh");
        const token key = ts.next();
        if (key.kind != token::word || key.value != "part")
            return ts.fail_at(err, key.line, "a mesh holds parts");
        // A fresh part for each statement, so the bone and offset of the previous one do not carry
        // over.
        part_source p;
        if (!read_part(ts, p, err)) return false;
        if (p.bone < 0 || p.soft)
            return ts.fail_at(err, key.line, "a mesh's part names its bone and a shape");
        mesh.parts.push_back(p);
        if (!end_statement(ts, err)) return false;
    }
    if (mesh.parts.empty()) return ts.fail_at(err, mesh.line, "a mesh needs a part");
    m.meshes.push_back(mesh);
    return true;
}

// Quoted names up to the end of the statement.
bool read_names(token_stream& ts, u_vector<str_shared>& out, error& err, const char* what) {
    // Takes at least one name and goes on while the next token is quoted. A second statement of
    // the same kind adds to the list instead of replacing it.
    do {
        std::string n;
        if (!read_name(ts, n, err, what)) return false;
        if (!out.push_back(str_shared(n.c_str()))) return ts.fail(err, "too many names");
    } while (ts.peek().kind == token::text);
    return true;
}

// Null for other words. compile_one relies on that twice: to tell a table statement from the rest,
// and to check the word after "variant".
model_table_desc* table_of(model_anim_desc& d, const std::string& word) {
    if (word == "material") return &d.materials;
    if (word == "melee") return &d.melees;
    if (word == "step") return &d.steps;
    return nullptr;
}

bool read_entry(token_stream& ts, u_vector<model_table_entry_desc>& out, error& err) {
    int64_t key = 0;
    std::string name;
    if (!read_integer(ts, key, 0, 65535, err, "a bone key") || !read_name(ts, name, err, "the entry's name"))
        return false;
    if (!out.push_back(model_table_entry_desc{uint16_t(key), str_shared(name.c_str())}))
        return ts.fail(err, "too many entries");
    return true;
}

// Reads one block. Statements may come in any order, so rules that link two of them, such as
// variants and version, wait until the brace is closed; inside the loop a statement is checked by
// itself and against repeats or limits.
bool compile_one(token_stream& ts, model_source& m, error& err) {
    m.line = ts.line();
    ts.next(); // "model"
    if (!read_name(ts, m.name, err, "the model's name")) return false;
    if (m.name.empty()) return ts.fail_at(err, m.line, "a model needs a name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    model_anim_desc& d = m.desc;
    bool has_variants = false;
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the model");
        const token key = ts.next();
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        std::string text;
        int64_t v = 0;
        if (key.value == "version") {
            // The upper end is what a byte holds, as the version is stored in the header as one.
            if (!read_integer(ts, v, 7, 255, err, "the version")) return false;
            d.version = uint8_t(v);
        } else if (key.value == "type") {
            if (!read_integer(ts, v, 0, 255, err, "the model type")) return false;
            if (v != 1 && v != 2 && v != 3 && v != 13)
                return ts.fail_at(err, key.line, "the type is 1, 2, 3 or 13");
            d.type = uint8_t(v);
        } else if (key.value == "skeleton") {
            if (!read_name(ts, text, err, "the skeleton's name")) return false;
            d.skeleton_name = str_shared(text.c_str());
        } else if (key.value == "bones_crc") {
            if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, "the bones CRC")) return false;
            d.bones_crc = uint32_t(v);
        } else if (key.value == "meshes") {
            if (!read_names(ts, d.mesh_names, err, "a mesh name")) return false;
        } else if (key.value == "cforms") {
            if (!read_names(ts, d.cform_names, err, "a collision-form name")) return false;
        } else if (key.value == "hit_preset") {
            if (!read_name(ts, text, err, "the hit preset's name")) return false;
            d.hit_preset = str_shared(text.c_str());
        } else if (key.value == "extra") {
            if (!read_name(ts, text, err, "the extra name")) return false;
            d.extra_name = str_shared(text.c_str());
        } else if (key.value == "physics_models") {
            do {
                // Tested before reading, and against the model's running total, so two statements
                // with one name each fill the limit just as one statement with two does.
                if (m.physics_models.size() == 2)
                    return ts.fail(err, "a model names at most two physics models");
                if (!read_name(ts, text, err, "a physics model's name")) return false;
                m.physics_models.push_back(text);
            } while (ts.peek().kind == token::text);
        } else if (key.value == "alias") {
            std::string alias;
            if (!read_name(ts, text, err, "the motion") || !read_name(ts, alias, err, "its alias"))
                return false;
            if (!d.aliases.push_back({str_shared(text.c_str()), str_shared(alias.c_str())}))
                return ts.fail(err, "too many aliases");
        } else if (model_table_desc* t = table_of(d, key.value)) {
            if (!read_entry(ts, t->base, err)) return false;
        } else if (key.value == "mesh") {
            if (!read_mesh(ts, m, err)) return false;
        } else if (key.value == "part" || key.value == "lod_part") {
            part_source p;
            if (!read_part(ts, p, err)) return false;
            m.parts[key.value == "part" ? 0 : 1].push_back(p);
        } else if (key.value == "preset" || key.value == "modificator") {
            preset_source p;
            p.modificator = key.value == "modificator";
            if (!read_name(ts, p.name, err, "its name") || !read_name(ts, p.key, err, "the key") ||
                !read_name(ts, p.textures, err, "the textures") ||
                !read_name(ts, p.shader, err, "the shader"))
                return false;
            m.presets.push_back(p);
        } else if (key.value == "variant") {
            const token which = ts.next();
            model_table_desc* t = which.kind == token::word ? table_of(d, which.value) : nullptr;
            if (!t) return ts.fail_at(err, which.line, "expected material, melee or step after 'variant'");
            if (!read_name(ts, text, err, "the variant's name")) return false;
            const str_shared name(text.c_str());
            model_table_variant_desc* var = nullptr;
            // A variant is named anew for each entry: the first use creates it and later ones
            // append to it. The pointer is looked up again every time, since adding a variant may
            // move the others.
            for (model_table_variant_desc& x : t->variants)
                if (x.name == name) var = &x;
            if (!var) var = t->variants.push_back(model_table_variant_desc{name, {}});
            // When read_entry fails it has set err itself, so the message about variants is given
            // only if no variant could be added.
            if (!var || !read_entry(ts, var->entries, err))
                return var ? false : ts.fail(err, "too many variants");
            has_variants = true;
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        }
        if (!end_statement(ts, err)) return false;
    }
    if (has_variants && d.version < 9) return ts.fail_at(err, m.line, "variants need version 9 or more");
    if (!d.hit_preset.empty() && d.version < 8)
        return ts.fail_at(err, m.line, "a hit preset needs version 8 or more");
    // Static models leave here; the skeleton, mesh-list and CRC rules below concern the other
    // types.
    if (d.type == 1) {
        if (m.parts[0].empty()) return ts.fail_at(err, m.line, "a static model needs a part");
        if (!m.meshes.empty()) return ts.fail_at(err, m.line, "mesh files belong to skinned models");
        return true;
    }
    for (const mesh_source& mesh : m.meshes) {
        // Each name of the list is a level of detail's meshes, separated by commas.
        bool listed = false;
        for (const str_shared& n : d.mesh_names) {
            const std::string list = n.c_str();
            // Walks the commas. In "head,body.mesh" the entries run from 0 to 4 and from 5 to 14;
            // the extension is cut from the second, leaving "body", and at then becomes 15, past
            // the end. A missing comma counts as one at the end of the text.
            for (size_t at = 0; at <= list.size() && !listed;) {
                const size_t comma = std::min(list.find(',', at), list.size());
                std::string entry = list.substr(at, comma - at);
                if (const size_t dot = entry.rfind('.'); dot != std::string::npos) entry.resize(dot);
                listed = lowered_path(entry) == lowered_path(mesh.name);
                at = comma + 1;
            }
        }
        if (!listed)
            return ts.fail_at(err, mesh.line, "the mesh '" + mesh.name + "' is not in the mesh list");
        // 0 doubles as "not given", so a CRC of 0 cannot be used for a model with meshes or parts.
        if (!d.bones_crc) return ts.fail_at(err, mesh.line, "a mesh's parts need the model's bones_crc");
    }
    if (!m.presets.empty()) return ts.fail_at(err, m.line, "presets belong to static models (type 1)");
    if (d.skeleton_name.empty()) return ts.fail_at(err, m.line, "a model needs its skeleton's name");
    if (m.parts[0].empty() && !m.parts[1].empty()) return ts.fail_at(err, m.line, "lod parts need parts");
    if (!m.parts[0].empty()) {
        // The meshes it carries are checked against the skeleton by its CRC.
        if (!d.mesh_names.empty()) return ts.fail_at(err, m.line, "a skinned model has parts or a mesh list");
        if (!d.bones_crc) return ts.fail_at(err, m.line, "a skinned model's parts need its bones_crc");
        for (const std::vector<part_source>& level : m.parts)
            for (const part_source& p : level)
                if (p.bone < 0 || p.soft)
                    return ts.fail_at(err, m.line, "a skinned part names its bone and a shape");
    }
    return true;
}

} // namespace

bool compile_models(const std::string& source, const std::string& file, std::vector<model_file>& out,
                    error& err) {
    std::vector<model_source> models;
    // Nothing is written until the source has been parsed without error, so a syntax error in a
    // late block adds no files to out.
    if (!compile_blocks(
            source, file, "model", "a model ('model \"<name>\" {')", "model", models, err,
            [](token_stream& ts, model_source& m, error& e) { return compile_one(ts, m, e); },
            [](const model_source& a, const model_source& b) {
                return lowered_path(a.name) == lowered_path(b.name);
            }))
        return false;
    for (model_source& m : models) {
        if (m.desc.type == 1) {
            model_file f;
            f.name = m.name;
            f.line = m.line;
            f.bytes = render_model_bytes(m);
            append_physics_models(m, f.bytes);
            out.push_back(std::move(f));
            continue;
        }
        // From here to the end of the loop body this name hides the alias bytes; the writer fills
        // its own vector type, which is copied into the file below.
        u_vector32<uint8_t> bytes;
        if (!model_anim_write(m.desc, bytes)) {
            err = {file, m.line, "the model cannot be written"};
            return false;
        }
        model_file f;
        f.name = m.name;
        f.line = m.line;
        f.bytes.assign(bytes.data(), bytes.data() + bytes.size());
        // Chunks can simply be appended to the writer's result, as a file is a plain run of them
        // with no total size at the front. The order stays 15, then 36.
        if (!m.parts[0].empty()) chunk(f.bytes, 15, embedded_meshes(m));
        append_physics_models(m, f.bytes);
        out.push_back(std::move(f));
        // The model's file goes out first and its mesh files follow, built with the model's CRC so
        // that both name the same skeleton.
        for (const mesh_source& mesh : m.meshes) {
            model_file mf;
            mf.name = mesh.name;
            mf.line = mesh.line;
            mf.mesh = true;
            mf.bytes = skinned_mesh_bytes(mesh.parts, m.desc.bones_crc);
            out.push_back(std::move(mf));
        }
    }
    return true;
}

// The mesh flag alone sets the extension, so a model and a mesh may share a name: "props\crate"
// gives "meshes/props/crate.model" or "meshes/props/crate.mesh".
std::string model_host_path(const model_file& f) {
    std::string p = "meshes/" + f.name + (f.mesh ? ".mesh" : ".model");
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
