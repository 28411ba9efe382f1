/*
 * Parses 'form' blocks into parts, decals and portals, then turns each form into one output
 * holding the collision bytes and the geometry for the renderer. Shapes are expanded into
 * triangles while they are read, so later steps see corner and index lists and no boxes or ramps.
 * Parsing of the whole source comes first and cooking second, which means a syntax error is
 * reported before a part is cooked. A part's triangles go both ways, cooked into the form writer
 * and copied for drawing; decals and portals go to the renderer's lists alone.
 */
#include "tools/contentc/collision_form.h"

#include "physics/world/forms/collision_mesh.h"
#include "platform/physics_sdk/px_sdk.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// A growing triangle list with 16-bit indices. Shapes do not share corners with one another, and
// neither do the faces of a box or a ramp. The adding methods do not check the size: room() must
// be asked first, or the index casts would wrap.
struct mesh_builder {
    std::vector<px::vec3> v;
    std::vector<uint16_t> idx;

    // With 65535 corners at most, the highest index is 65534, so base + 3 in quad() still fits 16
    // bits.
    bool room(size_t more) const { return v.size() + more <= 65535; }
    void tri(const px::vec3& a, const px::vec3& b, const px::vec3& c) {
        const uint16_t base = uint16_t(v.size());
        v.insert(v.end(), {a, b, c});
        idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2)});
    }
    // Splits the face along its a-c diagonal and keeps the turning direction of the four corners:
    // with 4 corners already stored, the indices added are 4 5 6 and 4 6 7. The four points should
    // lie in one plane, as two flat triangles replace them.
    void quad(const px::vec3& a, const px::vec3& b, const px::vec3& c, const px::vec3& d) {
        const uint16_t base = uint16_t(v.size());
        v.insert(v.end(), {a, b, c, d});
        idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                               uint16_t(base + 3)});
    }
    // f holds the least corner, then the greatest. Six quads add 24 corners and 36 indices. The
    // corner order decides which way a face looks: the first quad runs along +x and then +z, and
    // the cross product of those two directions is -y, out of the box. Swapping two corners would
    // turn a face inwards.
    void box(const float* f) {
        const float x0 = f[0], y0 = f[1], z0 = f[2], x1 = f[3], y1 = f[4], z1 = f[5];
        quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}); // -y
        quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}); // +y
        quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}); // -x
        quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}); // +x
        quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}); // -z
        quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}); // +z
    }
    // A wedge from (x0, z0) to (x1, z1) on the floor y0 whose top rises from y_low at z0 to y_high
    // at z1; a low end above the floor stands on a front face.
    void ramp(const float* f) {
        // The order of the numbers is not that of a box: the two top heights come before z1. For
        // "ramp 2 0 4 6 0 1 10" the floor is at 0, x runs from 2 to 6, z from 4 to 10, and the top
        // rises from 0 to 1.
        const float x0 = f[0], y0 = f[1], z0 = f[2], x1 = f[3], yl = f[4], yh = f[5], z1 = f[6];
        quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}); // bottom
        quad({x0, yl, z0}, {x0, yh, z1}, {x1, yh, z1}, {x1, yl, z0}); // slope
        quad({x0, y0, z1}, {x1, y0, z1}, {x1, yh, z1}, {x0, yh, z1}); // back
        // read_geometry refuses a low end below the floor, so the other branch means yl equals y0.
        // The front face would then have no height and each side has three distinct corners, which
        // is why triangles are used: 18 corners in total against 24 here.
        if (yl > y0) {
            quad({x0, y0, z0}, {x0, yl, z0}, {x1, yl, z0}, {x1, y0, z0}); // front
            quad({x0, y0, z0}, {x0, y0, z1}, {x0, yh, z1}, {x0, yl, z0});
            quad({x1, y0, z0}, {x1, yl, z0}, {x1, yh, z1}, {x1, y0, z1});
        } else {
            tri({x0, y0, z0}, {x0, y0, z1}, {x0, yh, z1});
            tri({x1, y0, z0}, {x1, yh, z1}, {x1, y0, z1});
        }
    }
};

// One part as written in the source. sector and group are 64-bit because read_integer fills that
// type; the ranges given to it in read_part make the later casts to 16 bits lossless. material has
// no default and must be named.
struct part_source {
    std::string name, material, texture;
    int64_t sector = 0xFFFF, group = 0;
    bool ray_testable = true;
    mesh_builder mesh;
    int line = 0;
};

// A parsed form before cooking. portals is raised together with each push to portal_polygons, so
// the two agree.
struct form_source {
    std::string name;
    bool level = false;
    int64_t version = 0;
    int line = 0;
    std::vector<part_source> parts;
    uint32_t portals = 0;
    std::vector<render_geometry_portal> portal_polygons;
    std::vector<render_geometry_part> decals;
};

// The geometry statements of a part's (or a portal's) block.
bool read_geometry(token_stream& ts, mesh_builder& m, error& err) {
    // Appends to m, one statement per shape, until the closing brace. An empty block succeeds
    // here; callers that need triangles test idx afterwards.
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{'");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the block");
        // Sized for the longest statement, a quad with four corners of three numbers.
        float f[12];
        // Taken before the shape's word and numbers are consumed, so that the range and size
        // errors below name the line where the statement starts.
        const int line = ts.line();
        if (take_word(ts, "box")) {
            if (!read_numbers(ts, f, 6, err, "box")) return false;
            // Equal coordinates pass. A reversed pair must not, since it would turn the faces
            // built by box() inside out.
            if (f[0] > f[3] || f[1] > f[4] || f[2] > f[5])
                return ts.fail_at(err, line, "a box's first corner must be its least");
            if (!m.room(24)) return ts.fail_at(err, line, "a part holds at most 65535 corners");
            m.box(f);
        } else if (take_word(ts, "ramp")) {
            if (!read_numbers(ts, f, 7, err, "ramp")) return false;
            // Checks x0 <= x1, z0 <= z1 and floor <= low <= high. In "ramp 2 0 4 6 0 1 10" these
            // are 2 <= 6, 4 <= 10 and 0 <= 0 <= 1.
            if (f[0] > f[3] || f[2] > f[6] || f[1] > f[4] || f[4] > f[5])
                return ts.fail_at(err, line, "a ramp rises from its floor, low end first");
            // 24 is the larger of the two ramp sizes; one whose low end lies on the floor uses 18.
            if (!m.room(24)) return ts.fail_at(err, line, "a part holds at most 65535 corners");
            m.ramp(f);
        } else if (take_word(ts, "quad")) {
            if (!read_numbers(ts, f, 12, err, "quad")) return false;
            if (!m.room(4)) return ts.fail_at(err, line, "a part holds at most 65535 corners");
            m.quad({f[0], f[1], f[2]}, {f[3], f[4], f[5]}, {f[6], f[7], f[8]}, {f[9], f[10], f[11]});
        } else if (take_word(ts, "tri")) {
            if (!read_numbers(ts, f, 9, err, "tri")) return false;
            if (!m.room(3)) return ts.fail_at(err, line, "a part holds at most 65535 corners");
            m.tri({f[0], f[1], f[2]}, {f[3], f[4], f[5]}, {f[6], f[7], f[8]});
        } else {
            return ts.fail(err, "unknown shape '" + ts.peek().value + "'");
        }
        if (!end_statement(ts, err)) return false;
    }
}

// Reads the name, the options in any order, then the shapes. A repeated option overwrites the
// earlier value. The part joins the form after its last check, so a failed one is never added.
bool read_part(token_stream& ts, form_source& f, error& err) {
    part_source p;
    p.line = ts.line();
    if (!read_name(ts, p.name, err, "the part's name")) return false;
    for (;;) {
        if (take_word(ts, "material")) {
            if (!read_name(ts, p.material, err, "the material's name")) return false;
        } else if (take_word(ts, "texture")) {
            if (!read_name(ts, p.texture, err, "the texture's name")) return false;
            if (p.texture.size() >= 200)
                return ts.fail_at(err, p.line, "a texture name has at most 199 bytes");
        } else if (take_word(ts, "sector")) {
            if (!read_integer(ts, p.sector, 0, 0xFFFF, err, "sector")) return false;
        } else if (take_word(ts, "group")) {
            if (!read_integer(ts, p.group, 0, 31, err, "group")) return false;
        } else if (take_word(ts, "ray_testable")) {
            if (take_word(ts, "true"))
                p.ray_testable = true;
            else if (take_word(ts, "false"))
                p.ray_testable = false;
            else
                return ts.fail(err, "ray_testable takes true or false");
        } else {
            // The first token that is no option ends the header; read_geometry then insists on
            // '{', which is where a misspelt option gets reported.
            break;
        }
    }
    if (p.material.empty()) return ts.fail_at(err, p.line, "a part needs a material");
    if (p.material.size() >= 260) return ts.fail_at(err, p.line, "a material name has at most 259 bytes");
    if (!read_geometry(ts, p.mesh, err)) return false;
    if (p.mesh.idx.empty()) return ts.fail_at(err, p.line, "a part needs triangles");
    f.parts.push_back(std::move(p));
    return true;
}

bool compile_one(token_stream& ts, form_source& f, error& err) {
    f.line = ts.line();
    ts.next(); // "form"
    if (take_word(ts, "level"))
        f.level = true;
    else if (!take_word(ts, "model"))
        return ts.fail(err, "expected 'level' or 'model' after 'form'");
    if (!read_name(ts, f.name, err, "the form's name")) return false;
    if (f.name.empty()) return ts.fail_at(err, f.line, "a form needs a name");
    if (!take_word(ts, "version")) return ts.fail(err, "expected 'version'");
    // Read into 64 bits so that the full unsigned 32-bit range can be checked before the cast at
    // the writer.
    if (!read_integer(ts, f.version, 0, 0xFFFFFFFF, err, "version")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the version");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the form");
        if (take_word(ts, "part")) {
            if (!read_part(ts, f, err)) return false;
        } else if (take_word(ts, "decal")) {
            // decal "<name>" material "<material>" { shapes }: a model laid onto the level's faces.
            render_geometry_part d;
            // Kept because the length checks below run after further tokens have been read.
            const int line = ts.line();
            if (!read_name(ts, d.name, err, "the decal's name")) return false;
            if (!take_word(ts, "material")) return ts.fail(err, "expected 'material'");
            if (!read_name(ts, d.material, err, "the material's name")) return false;
            // Unlike a part's options, a decal's have a fixed order: material is required and
            // texture may follow it.
            if (take_word(ts, "texture") && !read_name(ts, d.texture, err, "the texture's name"))
                return false;
            if (d.texture.size() >= 200) return ts.fail_at(err, line, "a texture name has at most 199 bytes");
            if (d.name.empty() || d.name.size() >= 200)
                return ts.fail_at(err, line, "a decal needs a short name");
            if (d.material.size() >= 260)
                return ts.fail_at(err, line, "a material name has at most 259 bytes");
            mesh_builder m;
            if (!read_geometry(ts, m, err)) return false;
            if (m.idx.empty()) return ts.fail_at(err, line, "a decal needs triangles");
            for (const px::vec3& c : m.v)
                d.positions.insert(d.positions.end(), {c.x, c.y, c.z});
            d.indices = m.idx;
            f.decals.push_back(std::move(d));
        } else if (take_word(ts, "portal")) {
            int64_t a = 0, b = 0;
            if (!read_integer(ts, a, 0, 0xFFFF, err, "portal") ||
                !read_integer(ts, b, 0, 0xFFFF, err, "portal"))
                return false;
            std::string portal_name;
            if (take_word(ts, "name") && !read_name(ts, portal_name, err, "the portal's name")) return false;
            // The shape reader serves for the polygon too, but its indices are dropped. A single
            // quad therefore leaves its four corners in the order they were written, while several
            // shapes would run together into one corner list.
            mesh_builder polygon;
            if (!read_geometry(ts, polygon, err)) return false;
            ++f.portals;
            render_geometry_portal rp;
            rp.front = uint16_t(a);
            rp.back = uint16_t(b);
            rp.name = portal_name;
            for (const px::vec3& c : polygon.v)
                rp.positions.insert(rp.positions.end(), {c.x, c.y, c.z});
            f.portal_polygons.push_back(std::move(rp));
        } else {
            return ts.fail(err, "unknown statement '" + ts.peek().value + "'");
        }
    }
    return true;
}

} // namespace

// On a cooking failure the function returns false with the forms finished so far already in out,
// so callers should not use out after a false result.
bool compile_collision_forms(const std::string& source, const std::string& file,
                             std::vector<collision_form_file>& out, error& err) {
    std::vector<form_source> forms;
    if (!compile_blocks(
            source, file, "form", "a collision form ('form level|model \"<name>\" version <n> {')",
            "collision form", forms, err,
            [](token_stream& ts, form_source& f, error& e) { return compile_one(ts, f, e); },
            [](const form_source& a, const form_source& b) {
                // Names are compared after lowered_path, and a level and a model may share a name
                // because their output paths start in different folders.
                return a.level == b.level && lowered_path(a.name) == lowered_path(b.name);
            }))
        return false;
    for (form_source& f : forms) {
        collision_form_writer w(uint32_t(f.version));
        std::vector<render_geometry_part> render_parts;
        w.first_switch = f.level ? level_form_first_switch : model_form_first_switch;
        for (part_source& p : f.parts) {
            const uint32_t triangles = uint32_t(p.mesh.idx.size() / 3);
            // px::cook_triangle_mesh is called twice: without a buffer to learn the size, then
            // with one of that size. A size of zero or a second result that differs from the first
            // counts as failure.
            std::vector<uint8_t> cooked(px::cook_triangle_mesh(p.mesh.v.data(), uint32_t(p.mesh.v.size()),
                                                               p.mesh.idx.data(), triangles, nullptr, 0));
            if (cooked.empty() ||
                px::cook_triangle_mesh(p.mesh.v.data(), uint32_t(p.mesh.v.size()), p.mesh.idx.data(),
                                       triangles, cooked.data(), cooked.size()) != cooked.size()) {
                err = {file, p.line, "the part '" + p.name + "' cannot be cooked"};
                return false;
            }
            w.add_named("", "", p.material.c_str(), uint16_t(p.sector), uint16_t(p.group), p.ray_testable,
                        cooked.data(), uint32_t(cooked.size()));
            // The renderer's copy uses the very corners and indices that were cooked, so what is
            // drawn matches what is collided with. render_parts keeps the order of f.parts.
            render_geometry_part rp;
            rp.name = p.name;
            rp.material = p.material;
            rp.texture = p.texture;
            rp.sector = uint16_t(p.sector);
            for (const px::vec3& c : p.mesh.v)
                rp.positions.insert(rp.positions.end(), {c.x, c.y, c.z});
            rp.indices = p.mesh.idx;
            render_parts.push_back(std::move(rp));
        }
        u_vector32<uint8_t> bytes;
        w.finish(bytes);
        collision_form_file o;
        o.name = f.name;
        o.level = f.level;
        o.line = f.line;
        o.parts = uint32_t(f.parts.size());
        o.portals = f.portals;
        // The writer fills its own vector type, so the bytes are copied over into the output's
        // std::vector.
        o.bytes.assign(bytes.begin(), bytes.end());
        o.render_parts = std::move(render_parts);
        o.render_portals = f.portal_polygons;
        o.render_decals = std::move(f.decals);
        out.push_back(std::move(o));
    }
    return true;
}

// Backslashes in the form's name become folder separators: a level named demo\yard gives
// maps/demo/yard/level.nxcform33x.
std::string collision_form_host_path(const collision_form_file& f) {
    std::string p = f.level ? "maps/" + f.name + "/level.nxcform33x" : "meshes/" + f.name + ".nxcform33x";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
