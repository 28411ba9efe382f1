/*
 * Compiles navmesh blocks into the three binary files of a level's AI map. Blocks are parsed
 * first, then build_level takes each one through a fixed chain: read geometry and radii, build the
 * meshes, place obstacle roots on the built mesh, write mesh and obstacles, then gather, sort and
 * write the region connections. The order matters, because the cover links are found by opening a
 * ground graph on the mesh and obstacle bytes just written. The position of a radius in the shapes
 * source is the shape index used throughout.
 */
#include "tools/contentc/nav_mesh_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/ground/nav_map_manager.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "platform/pathkit/pathkit.h"
#include "ai/ground/ground_graph.h"
#include "tools/contentc/collision_form.h"
#include "tools/contentc/covers_source.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// An obstacle as written, in metres, with corners as four x z pairs. Item names stay as text until
// build_level, so an obstacle may name an item that is declared further down the block.
struct obstacle_source {
    float root[2] = {0, 0};
    float corners[8] = {};
    std::vector<std::string> items;
    int line = 0;
};

// The initial voxel and agent values apply when the block has no such statement. The three source
// names are relative to the navmesh file, and an empty covers name means that no cover links are
// made.
struct nav_source {
    std::string folder, geometry, shapes, covers;
    int line = 0;
    float voxel[2] = {0.05f, 0.05f};
    float agent[3] = {1.8f, 0.3f, 45.0f};
    std::vector<std::string> items;
    std::vector<obstacle_source> obstacles;
};

// Binary mode keeps line ends as they are in the file, which is why the typed-data scanners below
// trim a trailing carriage return. False means the file did not open; an empty file gives empty
// text and true.
bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Rejects NaN, infinities and anything beyond 2,000,000 m, whose 2,000,000,000 mm still fits in
// int32_t. The cast drops the fraction toward zero, so 1.2345 m becomes 1234 and -0.25 m becomes
// -250.
bool to_mm(float metres, int32_t& out) {
    if (!std::isfinite(metres) || std::fabs(metres) > 2000000.0f) return false;
    out = int32_t(double(metres) * 1000.0);
    return true;
}

// Called with the obstacle keyword already taken. The parts have a fixed order, root, corners and
// then optional items, and the end of the statement is consumed here, not by the caller.
bool compile_obstacle(token_stream& ts, obstacle_source& o, error& err) {
    o.line = ts.line();
    if (!take_word(ts, "root")) return ts.fail(err, "an obstacle begins with 'root <x> <z>'");
    if (!read_numbers(ts, o.root, 2, err, "root")) return false;
    if (!take_word(ts, "corners")) return ts.fail(err, "expected 'corners' and four x z pairs");
    if (!read_numbers(ts, o.corners, 8, err, "corners")) return false;
    if (take_word(ts, "items")) {
        while (ts.peek().kind == token::text) {
            o.items.push_back(ts.next().value);
            // This limit also bounds the index with which build_level writes into the polygon's
            // items.
            if (o.items.size() > 4)
                return ts.fail_at(err, o.line, "an obstacle belongs to at most four items");
        }
    }
    return end_statement(ts, err);
}

// Parses one block and checks only what can be judged from its own text. Whether the named sources
// can be read, the obstacles are convex and the item names are known is settled in build_level.
bool compile_one(token_stream& ts, nav_source& n, error& err) {
    n.line = ts.line();
    ts.next(); // "navmesh"
    if (!read_name(ts, n.folder, err, "the level's folder")) return false;
    if (n.folder.empty()) return ts.fail_at(err, n.line, "a navigation mesh needs its level's folder");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the folder");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the navigation mesh");
        const token key = ts.next();
        const std::string& k = key.value;
        bool ok = true;
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        if (k == "geometry") {
            ok = read_name(ts, n.geometry, err, "the geometry source");
        } else if (k == "shapes") {
            ok = read_name(ts, n.shapes, err, "the typed data of the inner shape types");
        } else if (k == "covers") {
            ok = read_name(ts, n.covers, err, "the covers source");
        } else if (k == "voxel") {
            ok = read_numbers(ts, n.voxel, 2, err, "voxel");
            // The comparisons are negated as a whole so that NaN, which fails every ordering test,
            // is refused as well.
            if (ok && (!(n.voxel[0] >= 0.01f && n.voxel[0] <= 1.0f) ||
                       !(n.voxel[1] >= 0.01f && n.voxel[1] <= 1.0f)))
                return ts.fail_at(err, key.line, "voxel sizes are from 0.01 to 1 m");
        } else if (k == "agent") {
            ok = read_numbers(ts, n.agent, 3, err, "agent");
            // Negated for the same reason as the voxel test. A climb of 0 is allowed, while the
            // height must exceed 0.1 m and the slope must lie strictly between 0 and 90 degrees.
            if (ok &&
                (!(n.agent[0] > 0.1f) || !(n.agent[1] >= 0.0f) || !(n.agent[2] > 0.0f && n.agent[2] < 90.0f)))
                return ts.fail_at(err, key.line,
                                  "agent takes a height, a climb and a slope below 90 degrees");
        } else if (k == "item") {
            std::string name;
            ok = read_name(ts, name, err, "an item name");
            // 31 is also the number of characters build_level copies into the item table, so an
            // accepted name is not cut short.
            if (ok && (name.empty() || name.size() > 31))
                return ts.fail_at(err, key.line, "item names have 1 to 31 characters");
            // With at most 255 items the indexes run from 0 to 254, which fits the uint8_t that an
            // obstacle polygon stores for each item.
            if (ok && n.items.size() == 255) return ts.fail_at(err, key.line, "more than 255 items");
            n.items.push_back(name);
        } else if (k == "obstacle") {
            obstacle_source o;
            if (!compile_obstacle(ts, o, err)) return false;
            if (n.obstacles.size() == 256)
                return ts.fail_at(err, key.line, "more than 256 obstacle polygons");
            n.obstacles.push_back(std::move(o));
            // compile_obstacle has already consumed the end of this statement, so the shared
            // end_statement call below must be skipped.
            continue;
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + k + "'");
        }
        if (!ok || !end_statement(ts, err)) return false;
    }
    if (n.geometry.empty()) return ts.fail_at(err, n.line, "the navigation mesh names no geometry");
    if (n.shapes.empty()) return ts.fail_at(err, n.line, "the navigation mesh names no shapes");
    return true;
}

// Resolves a name against the folder of the source file: levels/arena.txt with
// ../geometry/arena.txt gives geometry/arena.txt. An absolute name replaces the folder altogether.
std::string beside(const std::string& file, const std::string& name) {
    return (std::filesystem::path(file).parent_path() / name).lexically_normal().string();
}

// Builds one level into out, which is filled step by step and so is incomplete when this returns
// false; compile_nav_meshes drops it in that case.
bool build_level(const nav_source& n, const std::string& file, nav_mesh_file& out, error& err) {
    // Failures are reported at the navmesh block. When a nested source fails to compile, its own
    // error text becomes the message, so the place inside that source is not lost.
    auto fail = [&](const std::string& why) {
        err.file = file;
        err.line = n.line;
        err.message = why;
        return false;
    };
    out.folder = n.folder;
    out.line = n.line;
    std::string geometry_text, shapes_text;
    const std::string geometry_path = beside(file, n.geometry), shapes_path = beside(file, n.shapes);
    if (!read_text(geometry_path, geometry_text)) return fail("cannot read the geometry " + geometry_path);
    if (!read_text(shapes_path, shapes_text)) return fail("cannot read the shapes " + shapes_path);
    std::vector<collision_form_file> forms;
    error gerr;
    if (!compile_collision_forms(geometry_text, geometry_path, forms, gerr)) return fail(gerr.text());
    // Only a level form whose name matches the folder, compared in lowered form, supplies the
    // triangles. The pointer refers into forms, which must not change while it is used.
    const collision_form_file* form = nullptr;
    for (const collision_form_file& f : forms)
        if (f.level && lowered_path(f.name) == lowered_path(n.folder)) form = &f;
    if (!form) return fail("the geometry holds no 'form level \"" + n.folder + "\"'");
    plat::pathkit::build_input in;
    for (const render_geometry_part& p : form->render_parts) {
        // Each part numbers its vertices from zero, so its indices are shifted by the vertices
        // already gathered. With 72 floats, or 24 vertices, in place, index 5 of the next part
        // becomes 29. The base has to be taken before the part's positions are appended.
        const int32_t base = int32_t(in.vertices.size() / 3);
        in.vertices.insert(in.vertices.end(), p.positions.begin(), p.positions.end());
        for (uint16_t i : p.indices)
            in.triangles.push_back(base + int32_t(i));
    }
    // The order of the radii fixes the shape indexes. The inner types in the shape_type records
    // and the shape index of each connection refer to these positions, so the list must not be
    // sorted or thinned.
    in.radii = inner_shape_radii(shapes_text);
    if (in.radii.empty()) return fail("the shapes source holds no inner_shape_type radius");
    in.cell_size = n.voxel[0];
    in.cell_height = n.voxel[1];
    in.agent_height = n.agent[0];
    in.agent_climb = n.agent[1];
    in.max_slope = n.agent[2];
    std::vector<obstacle_polygon_source> polygons;
    for (const obstacle_source& o : n.obstacles) {
        obstacle_polygon_source p;
        std::vector<int32_t> poly(8);
        for (int k = 0; k < 8; ++k)
            if (!to_mm(o.corners[k], p.corners[k])) return fail("an obstacle corner is out of range");
        // poly goes to make_shape and on to the builder, while p.corners keeps its own copy of the
        // converted corners for the obstacle file.
        poly.assign(p.corners, p.corners + 8);
        if (!plat::pathkit::make_shape(4, poly.data()))
            return fail("obstacle on line " + std::to_string(o.line) + " is not a convex quadrilateral");
        // The map plane is world x and z, so the second root number, a z, goes into the position's
        // y.
        if (!to_mm(o.root[0], p.root.x) || !to_mm(o.root[1], p.root.y))
            return fail("an obstacle root is out of range");
        for (size_t i = 0; i < o.items.size(); ++i) {
            size_t k = 0;
            // Turns an item name into its place in declaration order: with door_a and door_b
            // declared, door_b becomes 1. A name declared twice resolves to the first, and k
            // reaching the size means it was not declared.
            while (k < n.items.size() && n.items[k] != o.items[i])
                ++k;
            if (k == n.items.size())
                return fail("obstacle on line " + std::to_string(o.line) + " names the unknown item '" +
                            o.items[i] + "'");
            p.items[i] = uint8_t(k);
        }
        // Both lists grow together, so a polygon number means the same obstacle to the builder and
        // to the saved obstacle table.
        in.obstacles.push_back(poly);
        polygons.push_back(p);
    }
    plat::pathkit::build_output built;
    std::string why;
    if (!plat::pathkit::build_meshes(in, built, why)) return fail("no navigation mesh: " + why);

    // The roots' cells on the base mesh.
    plat::pathkit::root kit(nullptr);
    // Root cells can be looked up only once the base mesh exists, so the bytes just built are
    // loaded back. This must come before save_obstacles, which is given the polygons with their
    // cells.
    plat::pathkit::stream st{built.base.data(), built.base.size(), 0};
    std::unique_ptr<plat::pathkit::mesh> mesh = kit.load_mesh(st);
    if (!mesh) return fail("the built mesh does not load");
    for (obstacle_polygon_source& p : polygons)
        p.root.cell = mesh->nearest(p.root.x, p.root.y, 0, 100, 5000).cell;

    nav_mesh_blocks blocks;
    blocks.base = built.base;
    blocks.radii = in.radii;
    blocks.collision = built.collision;
    blocks.path = built.path;
    blocks.set = built.set;
    out.mesh = write_nav_mesh_file(blocks, !polygons.empty());

    nav_map_manager& m = *nav_map_manager::instance();
    std::vector<obstacle_item_name> names(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i)
        std::strncpy(names[i].name, n.items[i].c_str(), 31);
    std::vector<uint8_t> swapped[2];
    // The writer takes three output buffers. Only the first becomes part of the result; the other
    // two are dropped when this function returns.
    std::vector<uint8_t>* outs[3] = {&out.obstacles, &swapped[0], &swapped[1]};
    m.save_obstacles(polygons.data(), uint32_t(polygons.size()), names.data(), uint32_t(names.size()), outs);

    std::vector<region_connection> links;
    // The outer index of built.links is the shape. These links come from obstacle polygons, so
    // they carry a polygon number, and -1 in the two places that cover links use for the raw type
    // id and the link number.
    for (size_t shape = 0; shape < built.links.size(); ++shape)
        for (const plat::pathkit::region_link& l : built.links[shape])
            links.push_back(region_connection{l.from, int32_t(shape), -1, l.to, l.polygon, -1});
    if (!n.covers.empty()) {
        // The covers' path links join the regions their covers stand in, per shape, for every raw
        // shape type of that shape: the regions as the game's own map answers them.
        std::string covers_text;
        const std::string covers_path = beside(file, n.covers);
        if (!read_text(covers_path, covers_text)) return fail("cannot read the covers " + covers_path);
        std::vector<cover_path_link_ends> ends;
        error cerr;
        if (!cover_path_links_of(covers_text, covers_path, n.folder, ends, cerr)) return fail(cerr.text());
        // The graph reads the mesh and obstacle bytes written above rather than files on disk, so
        // both must be complete by now.
        nav_map_sources sources;
        sources.mesh = out.mesh;
        sources.obstacles = out.obstacles;
        sources.has_mesh = sources.has_obstacles = true;
        sources.shape_radii = in.radii;
        ground::graph g(sources);
        const std::vector<std::pair<int32_t, int32_t>> types = raw_shape_types(shapes_text);
        for (size_t k = 0; k < ends.size(); ++k)
            for (size_t shape = 0; shape < g.shapes().size(); ++shape) {
                const plat::pathkit::shape* sh = g.shapes()[shape].shape;
                auto region = [&](const float* p) {
                    map_position m;
                    // Stays -1 when no position is found for the point, which marks that end of
                    // the link as having no region for this shape.
                    int32_t r = -1;
                    if (g.position_for_point(m, vec3f{p[0], p[1], p[2]}, 0.6f, nullptr, sh, 1.0f, nullptr,
                                             -1.0f))
                        g.region_of(r, m, nullptr, sh, nullptr, false);
                    return r;
                };
                const int32_t from = region(ends[k].from_position), to = region(ends[k].to_position);
                // A link is dropped for this shape when either end has no region, or when both
                // ends lie in the same region and there is nothing to join. The same link can
                // still count for another shape.
                if (from < 0 || to < 0 || from == to) continue;
                // One connection is added per raw type that uses this shape. With type pairs (4,
                // 1) and (7, 1), a link valid in shape 1 gives two connections, with ids 4 and 7;
                // a shape that no raw type uses gets none.
                for (const auto& t : types)
                    if (t.second == int32_t(shape))
                        links.push_back(region_connection{from, int32_t(shape), t.first, to, -1, int32_t(k)});
            }
    }
    // Groups connections by source region, then by shape: (5, 1), (2, 3), (5, 0) becomes (2, 3),
    // (5, 0), (5, 1). The stable sort keeps ties in the order they were added, so polygon links
    // precede cover links and the same input gives the same order.
    std::stable_sort(links.begin(), links.end(), [](const region_connection& a, const region_connection& b) {
        return a.from_region != b.from_region ? a.from_region < b.from_region : a.shape_index < b.shape_index;
    });
    std::vector<uint8_t> lswapped[2];
    std::vector<uint8_t>* louts[3] = {&out.connections, &lswapped[0], &lswapped[1]};
    m.save_connections(links.data(), uint32_t(links.size()), louts);
    out.cells = built.cells;
    out.shapes = uint32_t(in.radii.size());
    out.polygons = uint32_t(polygons.size());
    out.connection_count = uint32_t(links.size());
    return true;
}

} // namespace

// A line scanner that tracks brace depth, not a full parser. Depth 1 is the array and depth 2 a
// record; fields nested deeper are ignored. A missing label or opening brace gives an empty list.
std::vector<std::pair<int32_t, int32_t>> raw_shape_types(const std::string& text) {
    std::vector<std::pair<int32_t, int32_t>> types;
    // "shape_type :", not the tail of "inner_shape_type :".
    size_t start = 0;
    // The increment steps past a rejected match; without it find would return the same place
    // forever. In "inner_shape_type :" the match is preceded by an underscore, so it is refused.
    for (;; ++start) {
        start = text.find("shape_type :", start);
        if (start == std::string::npos) return types;
        if (start == 0 || (text[start - 1] != '_' && !std::isalnum(uint8_t(text[start - 1])))) break;
    }
    int depth = 0;
    size_t pos = text.find('{', start);
    if (pos == std::string::npos) return types;
    std::istringstream lines(text.substr(pos));
    std::string line;
    int64_t id = -1, inner = -1;
    // Leaves the target untouched when the key, the equals sign or a readable number is missing,
    // so -1 goes on meaning not read. Text between the key and the equals sign is skipped.
    auto value = [](const std::string& l, const char* key, int64_t& out) {
        const size_t at = l.find(key);
        if (at == std::string::npos) return;
        const size_t eq = l.find('=', at);
        double v = 0.0;
        if (eq == std::string::npos) return;
        std::string word = l.substr(eq + 1);
        word.erase(0, word.find_first_not_of(" \t"));
        word.erase(word.find_last_not_of(" \t\r") + 1);
        if (parse_number(word, v)) out = int64_t(v);
    };
    while (std::getline(lines, line)) {
        // Comments are cut off before anything else, so a brace or a field name inside one affects
        // neither the depth nor the values.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // This is the depth at the start of the line, before its braces are counted, so fields are
        // read only from lines that follow the record's opening brace.
        if (depth == 2) {
            if (line.find("inner_type :") != std::string::npos)
                value(line, "inner_type :", inner);
            else if (line.find("id :") != std::string::npos)
                value(line, "id :", id);
        }
        for (char c : line) {
            if (c == '{') ++depth;
            if (c == '}') {
                // A record is kept only if both numbers were read and are not negative. Both are
                // then reset, so a value cannot leak into the next record.
                if (depth == 2 && id >= 0 && inner >= 0) types.push_back({int32_t(id), int32_t(inner)});
                if (depth == 2) id = inner = -1;
                --depth;
            }
        }
        // The first line starts at the array's own brace, so the depth returns to 0 only when the
        // array closes. Stopping there keeps later arrays out of the result.
        if (depth <= 0) break;
    }
    return types;
}

// Scans as raw_shape_types does, but takes a radius as soon as its line is met, without waiting
// for the record to close. A line such as radius : f32 = 0.3 # wide adds 0.3. build_level treats
// an empty result as an error.
std::vector<float> inner_shape_radii(const std::string& text) {
    std::vector<float> radii;
    const size_t start = text.find("inner_shape_type :");
    if (start == std::string::npos) return radii;
    // The array's records up to its closing brace, at the depth it opened.
    int depth = 0;
    size_t pos = text.find('{', start);
    if (pos == std::string::npos) return radii;
    std::istringstream lines(text.substr(pos));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        const size_t r = line.find("radius :");
        // Depth 2 is the body of a record, so a radius nested deeper inside it does not count as a
        // shape of its own.
        if (r != std::string::npos && depth == 2) {
            const size_t eq = line.find('=', r);
            if (eq != std::string::npos) {
                double v = 0.0;
                std::string word = line.substr(eq + 1);
                word.erase(0, word.find_first_not_of(" \t"));
                word.erase(word.find_last_not_of(" \t\r") + 1);
                if (parse_number(word, v)) radii.push_back(float(v));
            }
        }
        for (char c : line) {
            if (c == '{') ++depth;
            if (c == '}') --depth;
        }
        if (depth <= 0) break;
    }
    return radii;
}

// A syntax error in any block stops the work before a mesh is built. Building then goes level by
// level in source order, and levels finished before a failure remain in out, so the return value
// decides whether out may be used.
bool compile_nav_meshes(const std::string& source, const std::string& file, std::vector<nav_mesh_file>& out,
                        error& err) {
    std::vector<nav_source> levels;
    if (!compile_blocks(
            source, file, "navmesh", "a navigation mesh ('navmesh \"<level folder>\" {')", "navigation mesh",
            levels, err, [](token_stream& ts, nav_source& n, error& e) { return compile_one(ts, n, e); },
            [](const nav_source& a, const nav_source& b) {
                // One level folder may have one navigation mesh; folders are compared in lowered
                // form, so a change of case does not make a different level.
                return lowered_path(a.folder) == lowered_path(b.folder);
            }))
        return false;
    for (const nav_source& n : levels) {
        nav_mesh_file f;
        if (!build_level(n, file, f, err)) return false;
        out.push_back(std::move(f));
    }
    return true;
}

std::string nav_mesh_host_path(const nav_mesh_file& f, const char* suffix) {
    std::string p = "maps/" + f.folder + "/nav_map" + suffix;
    // Replaces backslashes over the whole path, so folder demo\arena with suffix .bin gives
    // maps/demo/arena/nav_map.bin.
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
