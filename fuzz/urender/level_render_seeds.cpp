// Writes the seed inputs of the level render fuzz target: a portal file of two portals (version 2
// records and an occlusion block), a level file with two static models and two sectors, and a
// geometry file with its model list's ranges, a level file's surface list and a decals file of one
// decal.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each builder assembles one input in memory out of nested chunks: id, payload size, payload.
// Since the size precedes the payload, inner chunks are finished before the chunk that holds them.
// Values go in as their bytes in memory, so the type passed to put sets the field's width, and the
// casts at the calls are part of the format. write_seeds then puts the target's reader number in
// front of each input and saves it.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

bytes portals() {
    bytes f, v;
    put(v, uint32_t(2));
    chunk(f, 0xFFFF, v);
    chunk(f, 0xFFFC, bytes{1, 2, 3, 4});
    for (uint32_t i = 0; i < 2; ++i) {
        bytes p;
        put(p, uint32_t(4));
        const float x = float(i) * 4.0f;
        // Two upright rectangles, 2 high and 2 wide, at x = 0 and x = 4.
        const float pts[4][3] = {{x, 0, -1}, {x, 2, -1}, {x, 2, 1}, {x, 0, 1}};
        for (const auto& q : pts)
            for (float c : q)
                put(p, c);
        p.insert(p.end(), {'d', 'o', 'o', 'r', 0});
        put(p, uint32_t(1));
        chunk(f, i, p);
    }
    return f;
}

bytes level() {
    bytes models, secs, out;
    for (uint32_t i = 0; i < 2; ++i) {
        bytes m, h(64, 0), ref;
        h[0] = 17;
        const float mx = 10.0f;
        std::memcpy(&h[16], &mx, 4);
        chunk(m, 1, h);
        // The second model's 4 and 6 follow on from the first's counts of 4 and 6, so the ranges
        // do not overlap.
        for (uint32_t w : {3u, i * 4, 4u, i * 6, 6u})
            put(ref, w);
        chunk(m, 21, ref);
        chunk(models, i, m);
        bytes rec, sub;
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(secs, i, sub);
    }
    chunk(out, 3, models);
    chunk(out, 8, secs);
    return out;
}

bytes geometry() {
    // The numbers are offsets and sizes in geom and must follow its layout: the empty chunk takes
    // bytes 0 to 7 and the next header 8 to 15, so the 320 bytes start at 16 and end before 336;
    // one more 8-byte header puts the last 60 at 344.
    const std::string list = "*16,320,344,60\r\nprops\\yard_crate\n";
    bytes geom;
    chunk(geom, 77, {});
    chunk(geom, 9, bytes(320, 1));
    chunk(geom, 10, bytes(60, 2));
    // The length goes in one byte, so the list must stay within 255 characters; this one has 33.
    bytes out{uint8_t(list.size())};
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), geom.begin(), geom.end());
    return out;
}

bytes surfaces() {
    bytes list, out;
    // Must match the number of records the loop below appends.
    put(list, uint16_t(2));
    for (uint8_t lmap : {uint8_t(1), uint8_t(0)}) {
        for (const char* t : {"def_shaders\\def_level", "walls\\brick", "concrete"})
            list.insert(list.end(), t, t + std::strlen(t) + 1);
        put(list, uint16_t(0)); // sector 0
        list.insert(list.end(), {lmap, 0});
    }
    chunk(out, 11, bytes{1, 0, 0, 0});
    chunk(out, 2, list);
    return out;
}

bytes decals() {
    bytes head, decal, name, model, h(64, 0), list, out;
    put(head, uint32_t(0));
    put(head, uint32_t(0));
    const char* n = "decals\\oil";
    name.assign(n, n + std::strlen(n) + 1);
    h[0] = 17;
    chunk(model, 1, h);
    chunk(decal, 0, name);
    chunk(decal, 1, model);
    chunk(list, 0, decal);
    chunk(out, 0, head);
    chunk(out, 1, list);
    return out;
}

bytes with_selector(uint8_t selector, const bytes& b) {
    bytes out{selector};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bytes cut = portals();
    // Drops the last portal's closing 4-byte number and its name's terminator, while the chunk's
    // size still says 61 with 56 bytes left.
    cut.resize(cut.size() - 5);
    return seed_file::write(dir, "portals", with_selector(0, portals())) &&
           seed_file::write(dir, "portals_cut", with_selector(0, cut)) &&
           seed_file::write(dir, "level", with_selector(1, level())) &&
           seed_file::write(dir, "geometry", with_selector(2, geometry())) &&
           seed_file::write(dir, "surfaces", with_selector(3, surfaces())) &&
           seed_file::write(dir, "decals", with_selector(4, decals()));
}

} // namespace

static const seed_file::registration registered_seeds({"level_render", {"corpus folder"}, &write_seeds});
