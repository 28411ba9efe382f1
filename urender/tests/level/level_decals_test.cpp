// The level's decals: each record's model made from its own data and handed to the placer in file
// order, a damaged record skipped with a line, and the times logged in whole milliseconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/files/memory_reader.h"
#include "testing/log_recorder.h"
#include "urender/level/level_surfaces.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"

namespace level_decals_test_cases {

using bytes = std::vector<uint8_t>;

// Appends the value's bytes as they lie in memory, in the machine's own byte order. The argument's
// type sets the width, so the callers cast to uint32_t where a record needs four bytes.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
// A record is an id, a payload size and the payload. The size leaves out the 8 bytes of id and
// size themselves. Records nest by passing a finished buffer as the payload of the next.
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// A static part of one triangle whose box starts at x.
bytes decal_model(float x) {
    // The 64 header bytes start as zero, and the two box corners go to bytes 4 to 15 and 16 to 27.
    // The copies are 12 bytes long, the three floats of a corner.
    bytes out, h(64, 0), vx, ix;
    h[0] = 17;
    h[1] = visual_static_part;
    const vec3f mn{x, 0, 0}, mx{x + 1, 0.01f, 1};
    std::memcpy(&h[4], &mn, 12);
    std::memcpy(&h[16], &mx, 12);
    chunk(out, mchunk_header, h);
    put(vx, uint32_t(3));
    put(vx, uint32_t(3));
    vx.resize(vx.size() + 3 * 32);
    chunk(out, mchunk_vertices, vx);
    put(ix, uint32_t(3));
    ix.resize(ix.size() + 6);
    chunk(out, mchunk_indices, ix);
    return out;
}

bytes decal_record(const char* name, const bytes& model) {
    bytes rec, n(name, name + std::strlen(name) + 1);
    chunk(rec, 0, n);
    chunk(rec, 1, model);
    return rec;
}

struct recording_placer : static_visual_placer {
    // A null visual is noted as -1, so a failed model handed to the placer would show up as an
    // extra entry in the list.
    void place_static_visual(visual* v) override { placed.push_back(v ? v->box_min.x : -1.0f); }
    std::vector<float> placed;
};

TEST(level_decals, eachRecordIsMadeAndPlacedInOrderADamagedOneSkipped) {
    bytes head, list, file;
    put(head, uint32_t(1));
    put(head, uint32_t(2));
    chunk(list, 7, decal_record("decals\\oil", decal_model(3)));
    bytes no_data;
    // This record has its name but lacks the model record, so it is the damaged one. The log calls
    // it record 1 by its position in the list, not by its id 8. The empty record after it adds no
    // model either, and the repeated id 9 does not stop the last record from being made.
    chunk(no_data, 0, bytes{'x', 0});
    chunk(list, 8, no_data);
    chunk(list, 9, bytes{});
    chunk(list, 9, decal_record("decals\\crack", decal_model(5)));
    chunk(file, 0, head);
    chunk(file, 1, list);

    test_support::log_recorder log;
    mesh_server server;
    recording_placer placer;
    memory_reader r(file.data(), int32_t(file.size()));
    const level_decals::totals t = level_decals::load(r, server, &placer);
    EXPECT_EQ(t.created, 2u);
    EXPECT_EQ(placer.placed, (std::vector<float>{3.0f, 5.0f}));
    EXPECT_TRUE(log.has_line("! [render] decal record 1 damaged"));
    // Measured times differ from run to run, so the expected line is built from the totals that
    // load returned, with the same rounding.
    EXPECT_TRUE(log.has_line(std::string("* decals: ") + std::to_string(level_decals::whole_ms(t.create_us)) +
                             " ms create, " + std::to_string(level_decals::whole_ms(t.append_us)) +
                             " ms append"));
    EXPECT_EQ(server.cached_model_count(), 0u) << "decals are not shared through the cache";
    server.destroy_pending();
}

TEST(level_decals, wholeMillisecondsAndAFileWithoutDecals) {
    // The division drops the rest: 1999 us gives 1 ms, not 2.
    for (auto [us, ms] : {std::pair<uint64_t, uint32_t>{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {25400, 25}})
        EXPECT_EQ(level_decals::whole_ms(us), ms) << us;

    test_support::log_recorder log;
    mesh_server server;
    // Three bytes are fewer than the 8 that a record's id and size take.
    for (const bytes& f : {bytes{}, bytes{1, 2, 3}}) {
        memory_reader r(f.data(), int32_t(f.size()));
        EXPECT_EQ(level_decals::load(r, server, nullptr).created, 0u);
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, "* decals: 0 ms create, 0 ms append")));
}

} // namespace level_decals_test_cases
