/*
 * Parses 'covers' blocks into plain source structs, then fills a cover manager from them and keeps
 * the bytes it writes. References between statements stay names while parsing and become cover ids
 * in write_level, so a link or combat cover may stand before the cover it names. When a map of the
 * same folder is supplied, a navigation graph built from it fills in cells and regions left at -1.
 * cover_path_links_of shares the parser but stops short of writing: it returns the end points of
 * one level's region links.
 */
#include "tools/contentc/covers_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "ai/covers/cover_manager.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// Holds the values as written; integers are 64-bit because read_integer fills that type, and its
// ranges keep the later casts lossless. A cell or region of -1 asks for a lookup on the map and
// stays -1 when there is no map or the point has no place on it.
struct cover_source {
    std::string name;
    int line = 0;
    float position[3] = {};
    float facing[3] = {0.0f, 0.0f, 1.0f};
    float radius = 0.0f;
    std::vector<std::string> groups;
    int64_t type = 255, actions = 0, cell = -1, region = -1, pe = 0xFFFF;
    float protection[4] = {};
};

// Serves both link statements. from and to are cover names, resolved once the level's covers have
// their ids.
struct link_source {
    std::string from, to, action, add;
    int line = 0;
    // A region link keeps its anim and mental states in frame and speed.
    int64_t cost = 0, frame = 0, speed = 0, type = 0;
};

// A firing position of a combat cover: where the NPC stands, the direction sector it fires into
// and its protection (0 to 15) toward that sector and the next and previous ones.
struct fire_source {
    float at[3] = {};
    int64_t sector = 0, own = 0, next = 0, previous = 0, cell = -1;
};

struct combat_source {
    std::string cover;
    int line = 0;
    std::vector<fire_source> fire;
};

// One level's block. The position of a name in groups is the number a cover stores for it, so the
// order of declaration reaches the output.
struct level_covers {
    std::string folder;
    int line = 0;
    std::vector<std::string> groups;
    std::vector<cover_source> covers;
    std::vector<combat_source> combat;
    std::vector<link_source> moves, region_links;
    std::vector<float> coefs;
    std::vector<uint8_t> codes;
};

// Reads the name, the position and a braced list of statements. Statements may come in any order;
// a repeated one overwrites its value, except group, which adds up to two.
bool compile_cover(token_stream& ts, cover_source& c, error& err) {
    c.line = ts.line();
    if (!read_name(ts, c.name, err, "the cover's name") || !read_numbers(ts, c.position, 3, err, "a cover"))
        return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the cover's position");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the cover");
        const token key = ts.next();
        const std::string& k = key.value;
        // The readers fill err themselves, so a false ok needs no message of its own: the common
        // exit at the loop's end returns it. The range tests below ask ok first to avoid judging
        // values that were not read.
        bool ok = true;
        if (key.kind != token::word) {
            return ts.fail_at(err, key.line, "expected a cover statement");
        } else if (k == "facing") {
            ok = read_numbers(ts, c.facing, 3, err, "facing");
        } else if (k == "radius") {
            ok = read_numbers(ts, &c.radius, 1, err, "radius");
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // refused as well.
            if (ok && !(c.radius >= 0.0f && c.radius <= 10.0f))
                return ts.fail_at(err, key.line, "a radius runs from 0 to 10 metres");
        } else if (k == "group") {
            std::string g;
            ok = read_name(ts, g, err, "a group name");
            // Two is also the number of group bytes write_level has pointers for; a third entry
            // here would run past that array.
            if (ok && c.groups.size() == 2)
                return ts.fail_at(err, key.line, "a cover is in at most two groups");
            c.groups.push_back(g);
        } else if (k == "type") {
            ok = read_integer(ts, c.type, 0, 255, err, "type");
        } else if (k == "actions") {
            ok = read_integer(ts, c.actions, 0, 255, err, "actions");
        } else if (k == "cell") {
            ok = read_integer(ts, c.cell, -1, INT32_MAX, err, "cell");
        } else if (k == "region") {
            ok = read_integer(ts, c.region, -1, INT32_MAX, err, "region");
        } else if (k == "pe") {
            ok = read_integer(ts, c.pe, 0, 0xFFFF, err, "pe");
        } else if (k == "protection") {
            // Four distances, each later packed into one byte of a 32-bit value, the first in the
            // lowest byte.
            ok = read_numbers(ts, c.protection, 4, err, "protection");
            for (float p : c.protection)
                if (ok && !(p >= 0.0f && p <= 10.0f))
                    return ts.fail_at(err, key.line, "protection runs from 0 to 10 metres");
        } else {
            return ts.fail_at(err, key.line, "unknown cover statement '" + k + "'");
        }
        if (!ok || !end_statement(ts, err)) return false;
    }
}

// "combat": a cover's name, then up to six "fire x y z [sector s] [protection own next previous]
// [cell c]" lines in braces.
bool compile_combat(token_stream& ts, combat_source& c, error& err) {
    c.line = ts.line();
    if (!read_name(ts, c.cover, err, "the combat cover's cover")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the combat cover's cover");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the combat cover");
        const token key = ts.next();
        if (key.kind != token::word || key.value != "fire")
            return ts.fail_at(err, key.line, "a combat cover holds 'fire' positions");
        // Tested before the new position is added, so a seventh 'fire' fails. write_level uses the
        // position's index both as an array index and as a bit number, and relies on this limit.
        if (c.fire.size() == 6)
            return ts.fail_at(err, key.line, "a combat cover has at most six firing positions");
        fire_source f;
        if (!read_numbers(ts, f.at, 3, err, "a firing position")) return false;
        // The three coordinates are already consumed, so a word that follows must be an option;
        // the loop stops at the line's end.
        while (ts.peek().kind == token::word) {
            const token opt = ts.next();
            bool ok = false;
            // The ranges match the half bytes write_level packs these values into: 0 to 15 fills
            // four bits and 0 to 7 fits in them. 'protection' takes its three numbers together and
            // fails if one is missing.
            if (opt.value == "sector")
                ok = read_integer(ts, f.sector, 0, 7, err, "sector");
            else if (opt.value == "protection")
                ok = read_integer(ts, f.own, 0, 15, err, "protection") &&
                     read_integer(ts, f.next, 0, 15, err, "protection") &&
                     read_integer(ts, f.previous, 0, 15, err, "protection");
            else if (opt.value == "cell")
                ok = read_integer(ts, f.cell, -1, INT32_MAX, err, "cell");
            else
                return ts.fail_at(err, opt.line, "unknown firing position option '" + opt.value + "'");
            if (!ok) return false;
        }
        if (!end_statement(ts, err)) return false;
        c.fire.push_back(f);
    }
    if (c.fire.empty()) return ts.fail_at(err, c.line, "a combat cover needs a firing position");
    return true;
}

// "move" and "region_link": two cover names, a cost, then options up to the line's end.
bool compile_link(token_stream& ts, bool move, link_source& l, error& err) {
    // Both names and the cost are required; options left out keep zero or an empty name. The names
    // are not looked up here, as the covers may not have been read yet.
    l.line = ts.line();
    if (!read_name(ts, l.from, err, "the cover the link starts at") ||
        !read_name(ts, l.to, err, "the cover the link ends at") ||
        !read_integer(ts, l.cost, 0, 0xFFFFFFFFll, err, "a link's cost"))
        return false;
    while (ts.peek().kind == token::word) {
        const token key = ts.next();
        const std::string& k = key.value;
        bool ok = false;
        // The move flag selects the option set: 'anim' on a move, or 'speed' on a region link,
        // falls through to the unknown-option error.
        if (move && k == "action")
            ok = read_name(ts, l.action, err, "an animation name");
        else if (move && k == "add")
            ok = read_name(ts, l.add, err, "an animation name");
        else if (move && k == "frame")
            ok = read_integer(ts, l.frame, 0, 0xFFFF, err, "frame");
        else if (move && k == "speed")
            ok = read_integer(ts, l.speed, 0, 255, err, "speed");
        else if (move && k == "type")
            ok = read_integer(ts, l.type, 0, 255, err, "type");
        else if (!move && k == "anim")
            ok = read_integer(ts, l.frame, 0, 255, err, "anim");
        else if (!move && k == "mental")
            ok = read_integer(ts, l.speed, 0, 255, err, "mental");
        else
            return ts.fail_at(err, key.line, "unknown link option '" + k + "'");
        if (!ok) return false;
    }
    return end_statement(ts, err);
}

bool compile_one(token_stream& ts, level_covers& c, error& err) {
    c.line = ts.line();
    ts.next(); // "covers"
    if (!read_name(ts, c.folder, err, "the level's folder")) return false;
    if (c.folder.empty()) return ts.fail_at(err, c.line, "covers need their level's folder");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the folder");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the covers");
        const token key = ts.next();
        const std::string& k = key.value;
        bool ok = true;
        if (key.kind != token::word) {
            return ts.fail_at(err, key.line, "expected a statement");
        } else if (k == "group") {
            std::string g;
            ok = read_name(ts, g, err, "a group name");
            // At most 255 groups are accepted, so the index stored in a cover's group byte runs
            // from 0 to 254 and never reaches 255.
            if (ok && c.groups.size() == 255) return ts.fail_at(err, key.line, "more than 255 groups");
            c.groups.push_back(g);
        } else if (k == "cover") {
            cover_source s;
            ok = compile_cover(ts, s, err);
            // The count may reach 65535 and no more, which keeps it within the 16 bits that cover
            // ids have in this code.
            if (ok && c.covers.size() == 0xFFFF) return ts.fail_at(err, key.line, "more than 65535 covers");
            c.covers.push_back(std::move(s));
        } else if (k == "combat") {
            combat_source cc;
            if (!compile_combat(ts, cc, err)) return false;
            c.combat.push_back(std::move(cc));
            continue;
        } else if (k == "move" || k == "region_link") {
            link_source l;
            if (!compile_link(ts, k == "move", l, err)) return false;
            (k == "move" ? c.moves : c.region_links).push_back(std::move(l));
            // compile_link has already ended its statement, so the shared end_statement below must
            // be skipped.
            continue;
        } else if (k == "distance_coefs") {
            // Numbers arrive as word tokens, so the loop reads values up to the line's end. A
            // further distance_coefs line appends to the same list, and the size test after the
            // loop counts them together.
            while (ok && ts.peek().kind == token::word) {
                float f = 0.0f;
                ok = read_numbers(ts, &f, 1, err, "distance_coefs");
                c.coefs.push_back(f);
            }
            if (ok && c.coefs.size() > 0xFFFF) return ts.fail_at(err, key.line, "more than 65535 factors");
        } else if (k == "distance_codes") {
            while (ok && ts.peek().kind == token::word) {
                int64_t v = 0;
                ok = read_integer(ts, v, 0, 255, err, "distance_codes");
                c.codes.push_back(uint8_t(v));
            }
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + k + "'");
        }
        if (!ok || !end_statement(ts, err)) return false;
    }
}

// Maps 0 to 10 metres onto 0 to 255, rounding to the nearest step: 2 gives 51, 4 gives 102 and 10
// gives 255. Clamping first keeps the cast from wrapping.
uint8_t metres_byte(float m) {
    return uint8_t(std::lround(std::fmin(std::fmax(m, 0.0f), 10.0f) * 25.5f));
}

// The level's covers through the engine's cover manager and its writer.
// Where a point stands on the level's map: its base cell and its region for the shape.
struct map_placer {
    // The shape pointer comes from this graph's shape list, so the two are set together and the
    // graph has to live as long as the shape is used.
    std::unique_ptr<ground::graph> graph;
    const plat::pathkit::shape* shape = nullptr;
    // Finds the cell under a point and, if region is not null, its region. A false result leaves
    // both outputs untouched. A true result says that the cell was found; what region_of reports
    // is not passed on, so the caller should start the region at -1.
    bool place(const float* p, int32_t& cell, int32_t* region) const {
        map_position at;
        if (!graph || !shape ||
            !graph->position_for_point(at, vec3f{p[0], p[1], p[2]}, 0.6f, nullptr, shape, 1.0f, nullptr,
                                       -1.0f))
            return false;
        cell = at.cell;
        if (region) graph->region_of(*region, at, nullptr, shape, nullptr, false);
        return true;
    }
};

// Builds the graph for one map and picks the shape that positions are tested with. A mesh without
// shapes, or a shape number it does not have, is an error at the covers' line and not a silent
// fall back to -1 cells.
bool make_placer(const cover_map& map, const std::string& file, int line, map_placer& out, error& err) {
    nav_map_sources sources;
    sources.mesh = map.mesh;
    sources.obstacles = map.obstacles;
    sources.has_mesh = true;
    sources.has_obstacles = !map.obstacles.empty();
    // The radii are part of the sources and must be read from the mesh before the graph is
    // constructed from them.
    if (!nav_mesh_file_radii(map.mesh.data(), map.mesh.size(), sources.shape_radii)) {
        err = {file, line, "the navigation mesh of '" + map.folder + "' holds no shapes"};
        return false;
    }
    out.graph.reset(new ground::graph(sources));
    // The order matters: the mesh is tested before the shape list is used, and the index is
    // checked for sign and size before it selects an entry, which may itself be null.
    if (!out.graph->mesh() || map.shape < 0 || size_t(map.shape) >= out.graph->shapes().size() ||
        !out.graph->shapes()[size_t(map.shape)].shape) {
        err = {file, line,
               "the navigation mesh of '" + map.folder + "' has no shape " + std::to_string(map.shape)};
        return false;
    }
    out.shape = out.graph->shapes()[size_t(map.shape)].shape;
    return true;
}

// Fills the manager in dependent order: covers first, since they hand out the ids, then groups,
// moves, region links and distance tables, and last the combat covers, which are written to a
// buffer of their own. A null placer means no map, and cells and regions then stay as the source
// gives them.
bool write_level(const level_covers& c, const std::string& file, bool keyed, covers_file& out, error& err,
                 const map_placer* placer) {
    cover_manager m;
    // Room for the covers is claimed at once, so running out is reported here, ahead of the loop
    // that uses each add_cover result directly.
    if (!m.reserve_covers(uint32_t(c.covers.size()))) {
        err = {file, c.line, "out of memory"};
        return false;
    }
    // Names to ids for the links and combat covers below; unnamed covers are not entered.
    std::map<std::string, uint16_t> ids;
    for (const cover_source& s : c.covers) {
        cover_record* r = m.add_cover();
        r->position = {s.position[0], s.position[1], s.position[2]};
        const float len =
            std::sqrt(s.facing[0] * s.facing[0] + s.facing[1] * s.facing[1] + s.facing[2] * s.facing[2]);
        // The facing is divided by its length before packing, so "facing 0 0 2" is stored as 0 0
        // 1. A length near zero has no direction to give, and the negated test turns away a NaN
        // too.
        if (!(len > 1e-6f)) {
            err = {file, s.line, "a cover needs a facing of some length"};
            return false;
        }
        r->direction = normal16_pack(s.facing[0] / len, s.facing[1] / len, s.facing[2] / len);
        r->set_radius(s.radius);
        uint8_t* groups[2] = {&r->group0, &r->group1};
        for (size_t g = 0; g < s.groups.size(); ++g) {
            // The index of the first group with this name is what gets stored. The whole block is
            // parsed by now, so a group may be declared after the cover that uses it.
            size_t k = 0;
            while (k < c.groups.size() && c.groups[k] != s.groups[g])
                ++k;
            if (k == c.groups.size()) {
                err = {file, s.line, "the cover's group '" + s.groups[g] + "' is not declared"};
                return false;
            }
            *groups[g] = uint8_t(k);
        }
        r->cover_type = uint8_t(s.type);
        r->allowed_actions = uint8_t(s.actions);
        r->ground_cell = int32_t(s.cell);
        r->conn_reg = int32_t(s.region);
        // A number given in the source wins over the map. With cell 12 and no region, the lookup
        // runs but replaces the region alone; if the point cannot be placed, the -1 remains.
        if (placer && (s.cell == -1 || s.region == -1)) {
            int32_t cell = -1, region = -1;
            if (placer->place(s.position, cell, &region)) {
                if (s.cell == -1) r->ground_cell = cell;
                if (s.region == -1) r->conn_reg = region;
            }
        }
        r->pe_index = uint16_t(s.pe);
        // The first distance goes into the lowest byte. Protection 10 0 4 2 becomes the bytes 255,
        // 0, 102 and 51, which is 0x336600FF.
        r->dist_in_dir = 0;
        for (int d = 0; d < 4; ++d)
            r->dist_in_dir |= uint32_t(metres_byte(s.protection[d])) << (8 * d);
        // A cover without a name is still written, but no link or combat cover can refer to it.
        if (s.name.empty()) continue;
        if (!ids.emplace(s.name, r->id).second) {
            err = {file, s.line, "a second cover named '" + s.name + "'"};
            return false;
        }
        m.names().push_back({str_shared(s.name.c_str()), r->id});
    }
    // Same order as in c.groups, so the indices stored in the covers above select the right names.
    for (const std::string& g : c.groups)
        m.groups().push_back(str_shared(g.c_str()));
    // Resolves a link's cover name to its id, or sets err at the link's line and returns false;
    // the callers just pass the failure on.
    auto cover_of = [&](const link_source& l, const std::string& name, uint16_t& id) {
        const auto it = ids.find(name);
        if (it == ids.end()) {
            err = {file, l.line, "the link names no cover '" + name + "'"};
            return false;
        }
        id = it->second;
        return true;
    };
    for (const link_source& l : c.moves) {
        uint16_t from = 0, to = 0;
        if (!cover_of(l, l.from, from) || !cover_of(l, l.to, to)) return false;
        cover_link_record r;
        r.from.load_id(from);
        r.to.load_id(to);
        r.move_action = str_shared(l.action.c_str());
        r.move_action_add = str_shared(l.add.c_str());
        // The narrowing casts lose nothing, since compile_link held each value to the range of its
        // field.
        r.cost = uint32_t(l.cost);
        r.trans_frame = uint16_t(l.frame);
        r.trans_speed = uint8_t(l.speed);
        r.lnk_type = uint8_t(l.type);
        if (!m.move_links().push_back(static_cast<cover_link_record&&>(r))) {
            err = {file, l.line, "more than 65535 moves"};
            return false;
        }
    }
    // The engine finds a cover's region links by bisecting on their first cover: they are written
    // grouped by it in ascending order, each cover's in the source's order.
    std::vector<std::pair<uint16_t, const link_source*>> region_order;
    // Just the first cover is resolved here, as the sort key. The pointers stay valid because c is
    // const and its list does not change while they are in use.
    for (const link_source& l : c.region_links) {
        uint16_t from = 0;
        if (!cover_of(l, l.from, from)) return false;
        region_order.emplace_back(from, &l);
    }
    // Stability keeps the source's order within one cover: links starting at ids 3, 1, 3 come out
    // as 1, then the two of 3 as they were written.
    std::stable_sort(region_order.begin(), region_order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [from, link] : region_order) {
        const link_source& l = *link;
        cover_path_link r;
        uint16_t to = 0;
        if (!cover_of(l, l.to, to)) return false;
        r.from.load_id(from);
        r.to.load_id(to);
        r.cost = uint32_t(l.cost);
        r.anim_state = uint8_t(l.frame);
        r.mental_state = uint8_t(l.speed);
        if (!m.path_links().push_back(static_cast<cover_path_link&&>(r))) {
            err = {file, l.line, "more than 65535 region links"};
            return false;
        }
    }
    for (float f : c.coefs)
        m.dist_coefs().push_back(f);
    for (uint8_t b : c.codes)
        m.dist_infos().push_back(b);
    // The covers are written into a memory stream, and out is filled after the write has
    // succeeded.
    storage_ref bytes(memory_writer::create());
    if (!bytes || !m.write_covers(bytes.get(), keyed ? archive_stream::flag_keyed : 0)) {
        err = {file, c.line, "the covers cannot be written"};
        return false;
    }
    out.folder = c.folder;
    out.line = c.line;
    out.bytes.assign(bytes->bytes(), bytes->bytes() + bytes->content_length());

    // The combat covers, each on a cover of the table, written as the level reads them.
    std::vector<combat_cover> combat;
    for (const combat_source& cs : c.combat) {
        const auto it = ids.find(cs.cover);
        if (it == ids.end()) {
            err = {file, cs.line, "the combat cover names no cover '" + cs.cover + "'"};
            return false;
        }
        // Compares ids with the combat covers built so far, so that a cover carries at most one.
        for (const combat_cover& seen : combat)
            if (seen.cover == it->second) {
                err = {file, cs.line, "a second combat cover on '" + cs.cover + "'"};
                return false;
            }
        combat_cover cc;
        cc.cover = it->second;
        for (size_t i = 0; i < cs.fire.size(); ++i) {
            const fire_source& f = cs.fire[i];
            // One firing position's entry: the point in bytes 0 to 11, the cell in 12 to 15, and
            // two packed bytes at 32 and 33. Bytes 16 to 31 are not set here and keep what
            // combat_cover starts with.
            uint8_t* b = cc.fire[i];
            std::memcpy(b, f.at, 12);
            int32_t cell = int32_t(f.cell);
            // No region is asked for, as a firing position stores just its cell. An unplaced point
            // keeps -1.
            if (cell == -1 && placer && !placer->place(f.at, cell, nullptr)) cell = -1;
            std::memcpy(b + 12, &cell, 4);
            // Two values share each byte, the first named in the high half. Own 9 with next 4
            // gives 0x94; sector 3 with previous 7 gives 0x37 in the byte after.
            b[32] = uint8_t((f.own << 4) | f.next);
            b[33] = uint8_t((f.sector << 4) | f.previous);
            // One bit per filled entry, from the lowest up: three positions give 1 + 2 + 4 = 7.
            cc.positions |= uint16_t(1u << i);
        }
        combat.push_back(cc);
    }
    // A level without combat covers skips the writer and leaves out.combat as it was.
    if (!combat.empty() && !m.write_combat_covers(combat.data(), uint32_t(combat.size()), 1, out.combat)) {
        err = {file, c.line, "the combat covers cannot be written"};
        return false;
    }
    return true;
}

} // namespace

// Parses the whole source before writing a level. If a later level fails, those already finished
// remain in out although the result is false.
bool compile_covers(const std::string& source, const std::string& file, bool keyed,
                    std::vector<covers_file>& out, error& err, const std::vector<cover_map>& maps) {
    std::vector<level_covers> levels;
    if (!compile_blocks(
            source, file, "covers", "covers ('covers \"<level folder>\" {')", "level's covers", levels, err,
            [](token_stream& ts, level_covers& c, error& e) { return compile_one(ts, c, e); },
            [](const level_covers& a, const level_covers& b) {
                return lowered_path(a.folder) == lowered_path(b.folder);
            }))
        return false;
    for (const level_covers& c : levels) {
        covers_file f;
        // Made anew for each level, so a graph never serves the covers of another folder.
        map_placer placer;
        bool placed = false;
        // Folders are compared after lowered_path. The loop does not stop at a match, so if two
        // maps name the same folder, the later one replaces the placer's graph and shape.
        for (const cover_map& map : maps)
            if (lowered_path(map.folder) == lowered_path(c.folder)) {
                if (!make_placer(map, file, c.line, placer, err)) return false;
                placed = true;
            }
        // Without a matching map the writer gets null and does no lookups, which is no error.
        if (!write_level(c, file, keyed, f, err, placed ? &placer : nullptr)) return false;
        out.push_back(std::move(f));
    }
    return true;
}

// Gives the names and positions at both ends of each region link of one level, in the source's
// order and not sorted as in the written file. No map or cover manager is involved. out is emptied
// first, and after a failed lookup it may hold the links before the bad one.
bool cover_path_links_of(const std::string& source, const std::string& file, const std::string& folder,
                         std::vector<cover_path_link_ends>& out, error& err) {
    out.clear();
    std::vector<level_covers> levels;
    if (!compile_blocks(
            source, file, "covers", "covers ('covers \"<level folder>\" {')", "level's covers", levels, err,
            [](token_stream& ts, level_covers& c, error& e) { return compile_one(ts, c, e); },
            [](const level_covers& a, const level_covers& b) {
                return lowered_path(a.folder) == lowered_path(b.folder);
            }))
        return false;
    for (const level_covers& c : levels) {
        if (lowered_path(c.folder) != lowered_path(folder)) continue;
        // Searches by name and copies the position of the first cover that has it. write_level's
        // test for repeated names does not run on this path.
        auto find = [&](const link_source& l, const std::string& name, float* at) {
            for (const cover_source& s : c.covers)
                if (s.name == name) {
                    std::copy(s.position, s.position + 3, at);
                    return true;
                }
            err = {file, l.line, "the link names no cover '" + name + "'"};
            return false;
        };
        for (const link_source& l : c.region_links) {
            cover_path_link_ends e;
            e.from = l.from;
            e.to = l.to;
            if (!find(l, l.from, e.from_position) || !find(l, l.to, e.to_position)) return false;
            out.push_back(std::move(e));
        }
        // The first block for the folder settles the result; a level without region links succeeds
        // with an empty list.
        return true;
    }
    // There is no block to point at, so the error is put on the first line of the source.
    err = {file, 1, "no covers of the level '" + folder + "'"};
    return false;
}

// The caller supplies the file's name, so the several outputs of one level can share its folder.
// Backslashes in the folder become forward slashes, turning demo\yard into maps/demo/yard/
// followed by that name.
std::string covers_host_path(const covers_file& f, const char* file) {
    std::string p = "maps/" + f.folder + "/" + file;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
