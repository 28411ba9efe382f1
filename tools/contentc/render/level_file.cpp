/*
 * Turns level blocks and a level's geometry form into the byte streams of a level folder.
 * compile_levels reads the blocks, level_file writes the id chunk, and level_render_files_of
 * starts from that chunk, adds surfaces, sector models and sector records, and fills the geometry,
 * range line, decal and portal streams beside it. Triangles go through put_flat_triangle, which
 * appends vertices and grows a box in one pass, so a part's header can be written only after its
 * triangles. Payloads are built innermost first, because a chunk states its size ahead of its
 * bytes.
 */
#include "tools/contentc/render/level_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

namespace content {

// Splits the text at either kind of slash and joins the parts with backslashes, so
// "ulmar/l01_demo" becomes "ulmar\l01_demo". flush closes a part and refuses an empty one, which
// makes "a//b", a leading slash, a trailing slash and an empty text fail. After a failure out may
// still hold the parts joined so far, so it counts only when the result is true.
bool level_folder_name(const std::string& text, std::string& out) {
    out.clear();
    std::string part;
    auto flush = [&] {
        if (part.empty() || part == "." || part == "..") return false;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
        return true;
    };
    for (char c : text) {
        // The cast matters where char is signed: a byte of 128 or more would be negative there,
        // fall below 32 and get a UTF-8 name refused as control characters.
        if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    return flush();
}

namespace {

constexpr uint32_t level_id_chunk = 11;

bool compile_one(token_stream& ts, level_source& l, error& err) {
    l.line = ts.line();
    ts.next(); // "level"
    if (ts.peek().kind != token::text) return ts.fail(err, "level takes the level's quoted folder");
    if (!level_folder_name(ts.next().value, l.name))
        return ts.fail_at(err, l.line, "a level folder needs parts that are not empty, '.' or '..'");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the folder");
    ts.next();
    // A flag is needed to notice a missing or repeated id, since the field's default of -1 is
    // itself a value the block may give.
    bool have_id = false;
    for (;;) {
        skip_lines(ts);
        if (is_punct(ts.peek(), "}")) {
            ts.next();
            break;
        }
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the level");
        const token key = ts.next();
        if (key.kind != token::word || key.value != "id")
            return ts.fail_at(err, key.line, "a level holds only 'id : s32 = <n>'");
        if (!is_punct(ts.peek(), ":")) return ts.fail(err, "expected ':' after id");
        ts.next();
        const token tag = ts.next();
        if (tag.kind != token::word || tag.value != "s32") return ts.fail_at(err, tag.line, "id is an s32");
        if (!is_punct(ts.peek(), "=")) return ts.fail(err, "expected '=' after the tag");
        ts.next();
        const token value = ts.next();
        int64_t v = 0;
        // The range is tested on the 64-bit value before it is narrowed, so 2147483648 is refused
        // instead of wrapping to -2147483648.
        if (value.kind != token::word || !parse_integer(value.value, v) || v < INT32_MIN || v > INT32_MAX)
            return ts.fail_at(err, value.line, "id takes a signed 32-bit integer");
        if (have_id) return ts.fail_at(err, key.line, "id is given twice");
        have_id = true;
        l.id = int32_t(v);
    }
    if (!have_id) return ts.fail_at(err, l.line, "a level needs its id");
    return true;
}

} // namespace

bool compile_levels(const std::string& source, const std::string& file, std::vector<level_source>& out,
                    error& err) {
    return compile_blocks(
        source, file, "level", "a level block ('level \"<folder>\" {')", "level", out, err,
        [](token_stream& ts, level_source& l, error& e) { return compile_one(ts, l, e); },
        [](const level_source& a, const level_source& b) {
            return lowered_path(a.name) == lowered_path(b.name);
        });
}

// Twelve bytes: chunk id 11, payload size 4, and the level's id, where a negative id keeps its bit
// pattern through the unsigned cast. level_render_files_of appends its chunks behind these, so the
// id chunk stays first.
std::vector<uint8_t> level_file(const level_source& l) {
    std::vector<uint8_t> out;
    put_u32(out, level_id_chunk);
    put_u32(out, 4);
    put_u32(out, uint32_t(l.id));
    return out;
}

namespace {

// The size counts the payload alone, not the eight bytes of id and size in front of it. The byte
// offsets in level_render_files_of depend on those eight.
void put_chunk(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& payload) {
    put_u32(out, id);
    put_u32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
void put_f32(std::vector<uint8_t>& out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u32(out, u);
}
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
// Maps -1..1 onto 0..255 with rounding: -1 gives 0, 0 gives 128 (127.5 plus 0.5) and 1 gives 255.
// The clamp comes first because a value outside the range would not fit the byte.
uint8_t unorm8(float v) {
    const float c = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return uint8_t((c * 0.5f + 0.5f) * 255.0f + 0.5f);
}

// Texture coordinates of the level's vertices: 16-bit integers, 1024 to one repeat of the texture.
constexpr float uv_units_per_metre = 512.0f; // a repeat every 2 m

// 2 m gives 1024, one repeat. Values saturate at the ends of the 16-bit range, about 64 m either
// way, because converting a float that does not fit the integer is undefined.
int16_t uv_unit(float metres) {
    const float v = std::round(metres * uv_units_per_metre);
    return int16_t(v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v));
}

// A triangle's three corners in the level's vertex layout, each with the face's normal so the face
// is lit as one, and the texture laid flat along the two axes the face lies most across (floors
// take x and z, walls the vertical and their run); the box grows to hold them.
void put_flat_triangle(std::vector<uint8_t>& out, const float* a, const float* b, const float* c, float mn[3],
                       float mx[3]) {
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product of the two edges, so the corner order decides which way the face looks. A
    // triangle without area has length 0 and keeps a zero normal instead of dividing by it; that
    // normal is stored as 128, 128, 128 and takes the floor mapping below.
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& k : n)
        k = len > 0.0f ? k / len : 0.0f;
    for (const float* q : {a, b, c}) {
        for (int k = 0; k < 3; ++k) {
            put_f32(out, q[k]);
            mn[k] = q[k] < mn[k] ? q[k] : mn[k];
            mx[k] = q[k] > mx[k] ? q[k] : mx[k];
        }
        // A vertex is 32 bytes: 12 of position, 4 of normal, 8 for two more packed vectors that
        // are left at zero (128 is unorm8 of 0), and 8 for four 16-bit coordinates, of which the
        // last two are 0.
        out.insert(out.end(), {unorm8(n[0]), unorm8(n[1]), unorm8(n[2]), 255});
        out.insert(out.end(), {128, 128, 128, 255, 128, 128, 128, 255});
        // The largest component of the normal picks the plane, and y wins ties. A normal of (0, 1,
        // 0) takes u from x and v from z; (1, 0, 0) takes u from z and v from -y; (0, 0, 1) takes
        // u from x and v from -y.
        const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        // v runs down a wall, so a texture's top row stays up.
        const int16_t u = uv_unit(ay >= ax && ay >= az ? q[0] : (ax >= az ? q[2] : q[0]));
        const int16_t v = uv_unit(ay >= ax && ay >= az ? q[2] : -q[1]);
        for (const int16_t w : {u, v, int16_t(0), int16_t(0)})
            out.insert(out.end(), {uint8_t(uint16_t(w)), uint8_t(uint16_t(w) >> 8)});
    }
}

// A static part's header chunk over the box.
void put_part_header(std::vector<uint8_t>& model, const float mn[3], const float mx[3]) {
    // Of the 64 bytes, 0 to 3 hold version, type and 0xFFFF, 4 to 27 the box, 28 to 39 its centre
    // and 40 to 43 the radius of the sphere through the box's corners; the rest stay zero. The box
    // must already have been grown by the part's triangles.
    std::vector<uint8_t> header(64, 0);
    header[0] = 17;
    header[1] = 0; // a static part
    header[2] = header[3] = 0xFF;
    std::memcpy(&header[4], mn, 12);
    std::memcpy(&header[16], mx, 12);
    const float centre[3] = {(mn[0] + mx[0]) * 0.5f, (mn[1] + mx[1]) * 0.5f, (mn[2] + mx[2]) * 0.5f};
    const float half[3] = {(mx[0] - mn[0]) * 0.5f, (mx[1] - mn[1]) * 0.5f, (mx[2] - mn[2]) * 0.5f};
    const float radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    std::memcpy(&header[28], centre, 12);
    std::memcpy(&header[40], &radius, 4);
    put_chunk(model, 1, header);
}

// The strings are told apart only by their closing zero bytes, so their order is the format:
// texture, shader, material, then an empty one and a 16-bit zero.
void put_surface(std::vector<uint8_t>& model, const std::string& material, const std::string& texture) {
    std::vector<uint8_t> surface;
    put_text(surface, texture);
    put_text(surface, "def_shaders\\def_level");
    put_text(surface, material);
    put_text(surface, "");
    surface.insert(surface.end(), {0, 0});
    put_chunk(model, 2, surface);
}

} // namespace

// The sound side's occlusion chunk: each portal as a sound opening (its corners, at most seven,
// and a frame whose unit disc holds the polygon), and for every ordered pair of sectors the route
// through the fewest portals, listed from the sound's sector to the hearer's.
std::vector<uint8_t> sound_occlusion_chunk(uint32_t stamp, uint32_t sectors,
                                           const std::vector<render_geometry_portal>& portals) {
    struct v3 {
        float x, y, z;
    };
    const auto sub = [](v3 a, v3 b) { return v3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    const auto dot = [](v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const auto cross = [](v3 a, v3 b) {
        return v3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const auto unit = [&](v3 a) {
        const float l = std::sqrt(dot(a, a));
        return l > 0.0f ? v3{a.x / l, a.y / l, a.z / l} : v3{0.0f, 0.0f, 0.0f};
    };
    std::vector<uint8_t> out;
    put_u32(out, 5);
    put_u32(out, stamp);
    put_u32(out, sectors);
    std::vector<v3> centres(portals.size());
    // Routes by breadth-first search over the portals from each hearer's sector.
    std::vector<std::vector<uint16_t>> route_of(size_t(sectors) * sectors);
    // a is the hearer's sector. In via, -2 marks a sector not reached yet, -1 the start, and other
    // values the portal it was entered through, while from holds the sector before it. A sector is
    // entered once, at its first and therefore shortest distance; among equally short routes the
    // lower portal index of the sector searched first wins.
    for (uint32_t a = 0; a < sectors; ++a) {
        std::vector<int> via(sectors, -2), from(sectors, -1);
        via[a] = -1;
        std::vector<uint32_t> todo{a};
        for (size_t t = 0; t < todo.size(); ++t) {
            const uint32_t s = todo[t];
            for (uint32_t i = 0; i < portals.size(); ++i) {
                const render_geometry_portal& p = portals[i];
                // A portal that does not touch s yields 0xFFFF, which the bounds test below drops
                // together with portals leading to a sector number the level does not have.
                const uint32_t other = p.front == s ? p.back : (p.back == s ? p.front : 0xFFFFu);
                if (other >= sectors || via[other] != -2) continue;
                via[other] = int(i);
                from[other] = int(s);
                todo.push_back(other);
            }
        }
        for (uint32_t b = 0; b < sectors; ++b) {
            if (b == a || via[b] < 0) continue;
            // The walk goes from the sound's sector b back to a, so the portals come out in the
            // order the sound meets them. With portal 0 between sectors 0 and 1 and portal 1
            // between 1 and 2, hearer 0 and sound 2 give the route 1, 0 in slot 3 * 2 + 0 = 6.
            std::vector<uint16_t>& r = route_of[size_t(sectors) * b + a];
            for (uint32_t s = b; s != a; s = uint32_t(from[s]))
                r.push_back(uint16_t(via[s]));
        }
    }
    std::vector<uint8_t> matrix, routes, indices;
    uint32_t route_count = 0, index_count = 0;
    for (const render_geometry_portal& p : portals) {
        v3 c{0, 0, 0};
        const size_t n = p.positions.size() / 3;
        for (size_t k = 0; k < n; ++k)
            c = {c.x + p.positions[3 * k], c.y + p.positions[3 * k + 1], c.z + p.positions[3 * k + 2]};
        if (n) c = {c.x / float(n), c.y / float(n), c.z / float(n)};
        // The index comes from the element's address, so the loop has to run by reference; a copy
        // would have an address outside the array.
        centres[&p - portals.data()] = c;
    }
    for (const std::vector<uint16_t>& r : route_of) {
        if (r.empty()) {
            put_u32(matrix, 0);
            continue;
        }
        // The low 16 bits number the route and bit 16 says there is one, which tells route 0
        // (0x10000) from the plain 0 of a sector paired with itself or out of reach.
        put_u32(matrix, route_count | (1u << 16));
        float length = 0.0f, bend = 0.0f;
        // Length and bend are measured between portal centres, so a route through one portal has 0
        // for both, and a bend needs at least three portals. The stretches from the sound to the
        // first portal and from the last to the hearer are not part of it.
        for (size_t k = 1; k < r.size(); ++k) {
            const v3 d = sub(centres[r[k]], centres[r[k - 1]]);
            length += std::sqrt(dot(d, d));
            if (k + 1 < r.size()) {
                const float x = dot(unit(d), unit(sub(centres[r[k + 1]], centres[r[k]])));
                // Rounding can carry the dot product of two unit vectors slightly past 1, where
                // acos would return NaN.
                bend += std::acos(x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x));
            }
        }
        put_f32(routes, length);
        put_f32(routes, bend);
        put_u16(routes, uint16_t(index_count));
        put_u16(routes, uint16_t(r.size()));
        for (uint16_t i : r)
            put_u16(indices, i);
        index_count += uint32_t(r.size());
        ++route_count;
    }
    out.insert(out.end(), matrix.begin(), matrix.end());
    put_u32(out, uint32_t(portals.size()));
    for (size_t i = 0; i < portals.size(); ++i) {
        const render_geometry_portal& p = portals[i];
        put_text(out, p.name.empty() ? "portal_" + std::to_string(i) : p.name);
        put_u32(out, 0);
        const size_t n = std::min<size_t>(p.positions.size() / 3, 7);
        put_u16(out, uint16_t(n));
        std::vector<v3> v(n);
        for (size_t k = 0; k < n; ++k) {
            v[k] = {p.positions[3 * k], p.positions[3 * k + 1], p.positions[3 * k + 2]};
            put_f32(out, v[k].x);
            put_f32(out, v[k].y);
            put_f32(out, v[k].z);
        }
        const v3 c = centres[i];
        v3 normal{0, 0, 0};
        for (size_t k = 0; k < n; ++k) {
            // Summing the cross products of neighbouring corners gives a vector along the
            // polygon's normal, wherever the origin lies, and also works when the first three
            // corners are in line.
            const v3 e = cross(v[k], v[(k + 1) % n]);
            normal = {normal.x + e.x, normal.y + e.y, normal.z + e.z};
        }
        normal = unit(normal);
        // The frame's first axis follows the first edge and the second is square to it within the
        // plane, so ha and hb are the reaches from the centre along the two. A 2 x 3 m door has ha
        // = 1 and hb = 1.5, scaled to 1.414 and 2.121; its corner then lies at (0.707, 0.707), on
        // the unit circle.
        const v3 e1 = n > 1 ? unit(sub(v[1], v[0])) : v3{1, 0, 0};
        const v3 e2 = unit(cross(normal, e1));
        float ha = 0.0f, hb = 0.0f;
        for (const v3& q : v) {
            ha = std::max(ha, std::fabs(dot(sub(q, c), e1)));
            hb = std::max(hb, std::fabs(dot(sub(q, c), e2)));
        }
        // Scaled by the square root of two, the frame's unit disc holds the whole rectangle.
        const float sa = std::max(ha, 0.01f) * 1.41421356f, sb = std::max(hb, 0.01f) * 1.41421356f;
        // Three rows of four: the columns are the two scaled axes, the unit normal and the centre.
        // The 0.01 floor above keeps a portal without width from giving a zero axis.
        const float frame[3][4] = {{e1.x * sa, e2.x * sb, normal.x, c.x},
                                   {e1.y * sa, e2.y * sb, normal.y, c.y},
                                   {e1.z * sa, e2.z * sb, normal.z, c.z}};
        for (const auto& row : frame)
            for (float f : row)
                put_f32(out, f);
    }
    put_u32(out, route_count);
    out.insert(out.end(), routes.begin(), routes.end());
    put_u32(out, index_count);
    out.insert(out.end(), indices.begin(), indices.end());
    return out;
}

bool level_render_files_of(const level_source& l, const collision_form_file& form, level_render_files& out,
                           error& err) {
    // Sectors are numbered from 0 without gaps; each becomes one static model of the level.
    uint32_t sectors = 0;
    // The count is the highest number plus one, and 0xFFFF stands for no sector. Parts in sectors
    // 0 and 2 give a count of 3, and the gap at 1 is reported when its turn comes.
    for (const render_geometry_part& p : form.render_parts)
        if (p.sector != 0xFFFF && p.sector + 1u > sectors) sectors = p.sector + 1u;
    if (sectors > 128) {
        err = {l.name, l.line, "a level holds at most 128 sectors"};
        return false;
    }
    if (form.render_portals.size() > 256) {
        err = {l.name, l.line, "a level holds at most 256 portals"};
        return false;
    }
    std::vector<uint8_t> vertices, indices, models, sector_list;
    uint32_t vertex_count = 0, index_count = 0;
    for (uint32_t s = 0; s < sectors; ++s) {
        const uint32_t first_vertex = vertex_count, first_index = index_count;
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        // The sector's one static part draws with the surface of its first part.
        std::string material, texture;
        for (const render_geometry_part& p : form.render_parts) {
            if (p.sector != s) continue;
            if (material.empty()) material = p.material, texture = p.texture;
            const uint32_t base = vertex_count - first_vertex;
            const uint32_t corners = uint32_t(p.positions.size() / 3);
            if (base + corners > 65535) {
                err = {l.name, l.line, "a sector holds at most 65535 corners"};
                return false;
            }
            for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
                // Indices are 16-bit and count from the sector's own first vertex. Corners are not
                // shared between triangles, since each carries its face's normal, so a triangle
                // adds three vertices however few positions the part has.
                if (vertex_count - first_vertex + 3 > 65535) {
                    err = {l.name, l.line, "a sector holds at most 65535 corners"};
                    return false;
                }
                put_flat_triangle(vertices, &p.positions[p.indices[t] * 3],
                                  &p.positions[p.indices[t + 1] * 3], &p.positions[p.indices[t + 2] * 3], mn,
                                  mx);
                for (int k = 0; k < 3; ++k) {
                    const uint16_t at = uint16_t(vertex_count - first_vertex);
                    indices.insert(indices.end(), {uint8_t(at), uint8_t(at >> 8)});
                    ++vertex_count;
                    ++index_count;
                }
            }
        }
        // The material stays empty until a part of this sector is met, so it doubles as the test
        // for a sector without parts.
        if (material.empty()) {
            err = {l.name, l.line, "sector " + std::to_string(s) + " has no parts"};
            return false;
        }
        std::vector<uint8_t> model, ref, rec, sub;
        put_part_header(model, mn, mx);
        put_surface(model, material, texture);
        // Vertex format 3, then the ranges of this sector within the shared buffers, counted in
        // vertices and indices, not bytes.
        for (uint32_t w :
             {3u, first_vertex, vertex_count - first_vertex, first_index, index_count - first_index})
            put_u32(ref, w);
        put_chunk(model, 21, ref);
        put_chunk(models, s, model);
        put_u32(rec, s);
        put_chunk(sub, 2, rec);
        put_chunk(sector_list, s, sub);
    }
    // The surfaces: one entry per (material, texture, sector) the parts use, first use first; the level's
    // geometry has no light map.
    std::vector<uint8_t> surfaces;
    std::vector<std::tuple<std::string, std::string, uint16_t>> seen;
    for (const render_geometry_part& p : form.render_parts) {
        const std::tuple<std::string, std::string, uint16_t> key{p.material, p.texture, p.sector};
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
    }
    // Checked before the count is written, which has just two bytes.
    if (seen.size() > 65535) {
        err = {l.name, l.line, "a level holds at most 65535 surfaces"};
        return false;
    }
    surfaces.push_back(uint8_t(seen.size()));
    surfaces.push_back(uint8_t(seen.size() >> 8));
    for (const auto& [material, texture, sector] : seen) {
        put_text(surfaces, "def_shaders\\def_level");
        put_text(surfaces, texture);
        put_text(surfaces, material);
        surfaces.insert(surfaces.end(), {uint8_t(sector), uint8_t(sector >> 8), 0, 0});
    }

    out = level_render_files();
    out.sectors = sectors;
    out.level = level_file(l);
    put_chunk(out.level, 2, surfaces);
    put_chunk(out.level, 3, models);
    put_chunk(out.level, 8, sector_list);

    // The vertices, then the indices: the list's ranges point into them.
    put_chunk(out.geometry, 9, vertices);
    const uint32_t vertex_at = 8;
    // Offsets skip the eight header bytes of both chunks. Two triangles make 6 vertices or 192
    // bytes and 6 indices or 12 bytes, so the line reads "*8,192,208,12". Whatever is put ahead of
    // either chunk has to be added here.
    const uint32_t index_at = vertex_at + uint32_t(vertices.size()) + 8;
    put_chunk(out.geometry, 10, indices);
    char first[96];
    const int n = std::snprintf(first, sizeof first, "*%u,%u,%u,%u\r\n", vertex_at, uint32_t(vertices.size()),
                                index_at, uint32_t(indices.size()));
    out.model_list.assign(first, first + (n > 0 ? n : 0));

    // Decals: record 0 two words, record 1 one record per decal of its name and a static part of
    // its own vertices.
    std::vector<uint8_t> decal_head, decal_list;
    put_u32(decal_head, 0);
    put_u32(decal_head, 0);
    for (uint32_t i = 0; i < form.render_decals.size(); ++i) {
        const render_geometry_part& d = form.render_decals[i];
        std::vector<uint8_t> dv, di, model, name, rec, vx, ix;
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        // Whole triangles only: 8 indices give 6 corners. put_flat_triangle writes the corners in
        // drawing order, so the index list is simply 0, 1, 2 and so on.
        const uint32_t corners = uint32_t(d.indices.size() / 3 * 3);
        if (corners > 65535) {
            err = {l.name, l.line, "a decal holds at most 65535 corners"};
            return false;
        }
        for (size_t t = 0; t + 2 < d.indices.size(); t += 3)
            put_flat_triangle(dv, &d.positions[d.indices[t] * 3], &d.positions[d.indices[t + 1] * 3],
                              &d.positions[d.indices[t + 2] * 3], mn, mx);
        for (uint32_t k = 0; k < corners; ++k)
            di.insert(di.end(), {uint8_t(k), uint8_t(k >> 8)});
        put_part_header(model, mn, mx);
        put_surface(model, d.material, d.texture);
        put_u32(vx, 3); // the level's vertex format
        put_u32(vx, corners);
        vx.insert(vx.end(), dv.begin(), dv.end());
        put_chunk(model, 3, vx);
        put_u32(ix, corners);
        ix.insert(ix.end(), di.begin(), di.end());
        put_chunk(model, 4, ix);
        put_text(name, "$decal_" + d.name);
        put_chunk(rec, 0, name);
        put_chunk(rec, 1, model);
        put_chunk(decal_list, i, rec);
    }
    put_chunk(out.decals, 0, decal_head);
    put_chunk(out.decals, 1, decal_list);

    std::vector<uint8_t> version;
    // The two special chunks have ids far above the portal records', which run from 0 to 255 at
    // most.
    put_u32(version, 2);
    put_chunk(out.portals, 0xFFFF, version);
    put_chunk(out.portals, 0xFFFC, sound_occlusion_chunk(uint32_t(l.id), sectors, form.render_portals));
    for (uint32_t i = 0; i < form.render_portals.size(); ++i) {
        const render_geometry_portal& p = form.render_portals[i];
        const uint32_t corners = uint32_t(p.positions.size() / 3);
        if (corners < 3 || corners > 8) {
            // By now out is partly filled, so a caller must not use it after a false result.
            err = {l.name, l.line, "a portal has 3 to 8 corners"};
            return false;
        }
        std::vector<uint8_t> rec;
        put_u32(rec, corners);
        for (float f : p.positions)
            put_f32(rec, f);
        // The fallback name is the same as in sound_occlusion_chunk, so both records of portal i
        // carry one name; change them together.
        put_text(rec, p.name.empty() ? "portal_" + std::to_string(i) : p.name);
        put_u32(rec, 0);
        put_chunk(out.portals, i, rec);
    }
    return true;
}

// "ulmar\l01_demo" becomes "maps/ulmar/l01_demo/level".
std::string level_host_path(const level_source& l) {
    std::string p = "maps/" + l.name + "/level";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
