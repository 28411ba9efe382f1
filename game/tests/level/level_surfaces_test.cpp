// The level's surface list registers in the game's engine materials: the light-map flag makes a
// material of its own, a repeated entry finds its first one, and the list reads the same on a
// worker of the pool as on the loading thread.
#include "core/files/memory_reader.h"
#include "core/taskpool/taskpool.h"
#include "game/level/game_mtl_library.h"
#include "testing/log_recorder.h"
#include "urender/level/level_surfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Copies the object's raw bytes, so a number lands in the byte order of the machine running the
// test and nothing is put between two values. T has to be a plain type without pointers for those
// bytes to mean anything to a reader.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
// The + 1 takes the terminating zero along; without it the shader, texture and material names of
// an entry would run into one another.
void put_text(bytes& b, const char* s) {
    b.insert(b.end(), s, s + std::strlen(s) + 1);
}

struct surface_entry {
    const char* shader;
    const char* textures;
    const char* material;
    uint16_t sector;
    uint8_t lmap;
};

// The payload is the count followed by the entries. `cut` takes bytes off its end without touching
// the count, so a cut list still promises its full number of entries.
bytes level_with_surfaces(const std::vector<surface_entry>& list, size_t cut = 0) {
    bytes payload;
    put(payload, uint16_t(list.size()));
    for (const surface_entry& e : list) {
        put_text(payload, e.shader);
        put_text(payload, e.textures);
        put_text(payload, e.material);
        put(payload, e.sector);
        put(payload, e.lmap);
        put(payload, uint8_t(0x5A)); // skipped
    }
    payload.resize(payload.size() - cut);
    bytes level;
    // This chunk is id, size and one 4-byte value, 12 bytes in all, which is where the test
    // without a list cuts the level off.
    put(level, uint32_t(11)); // another chunk first: the list is found by its id
    put(level, uint32_t(4));
    put(level, int32_t(1));
    put(level, uint32_t(2));
    // Written after the cut, so the chunk's size agrees with the bytes that follow and the
    // shortage shows up inside the last entry.
    put(level, uint32_t(payload.size()));
    level.insert(level.end(), payload.begin(), payload.end());
    return level;
}

// "metal" goes in first, so it has index 0, the game material index expected of the yard's
// surfaces.
void two_materials(game_mtl_library& lib) {
    for (const char* n : {"metal", "default"}) {
        game_mtl m;
        m.name = str_shared(n);
        lib.add(m);
    }
}

// Entries 0 and 2 are identical, 1 differs from them by the light map, and 3 differs from 1 by its
// sector. Four entries therefore give three materials.
const std::vector<surface_entry> yard_surfaces = {
    {"geometry\\default", "walls\\brick", "metal", 0, 1},
    {"geometry\\default", "walls\\brick", "metal", 0, 0},
    {"geometry\\default", "walls\\brick", "metal", 0, 1},
    {"geometry\\default", "walls\\brick", "metal", 0xFFFF, 0},
};

TEST(level_surfaces, lightMapFlagMakesItsOwnMaterialAndRepeatsFindTheFirst) {
    for (bool on_pool : {false, true}) {
        SCOPED_TRACE(on_pool ? "on the pool" : "on the loading thread");
        game_mtl_library lib;
        two_materials(lib);
        engine_material_table table(&lib);
        taskpool pool;
        if (on_pool) pool.start_workers(6);
        const bytes level = level_with_surfaces(yard_surfaces);
        memory_reader reader(level.data(), int32_t(level.size()));
        level_surfaces s;
        s.start(&reader, &table, nullptr, on_pool ? &pool : nullptr);
        // The indices are read after this call because with a pool the work may still be running
        // when start returns.
        s.wait();
        const u_vector<uint16_t>& idx = s.material_indices();
        ASSERT_EQ(idx.size(), 4u);
        EXPECT_NE(idx[0], idx[1]) << "with and without the light map: two materials";
        EXPECT_EQ(idx[2], idx[0]) << "an identical entry: the same index";
        EXPECT_NE(idx[3], idx[1]) << "no sector is a sector of its own";
        EXPECT_EQ(table.size(), 3u);
        EXPECT_STREQ(table.at(idx[0])->texture_list.c_str(), "walls\\brick,lmap");
        EXPECT_STREQ(table.at(idx[1])->texture_list.c_str(), "walls\\brick");
        EXPECT_EQ(table.at(idx[0])->sector, 0);
        EXPECT_EQ(table.at(idx[3])->sector, -1);
        EXPECT_EQ(table.at(idx[0])->game_material_index, 0);
        if (on_pool) pool.stop_workers();
    }
}

TEST(level_surfaces, aListCutShortKeepsTheEntriesBeforeItWithALine) {
    game_mtl_library lib;
    two_materials(lib);
    engine_material_table table(&lib);
    test_support::log_recorder log;
    // The last four bytes of an entry are sector (2), light map (1) and the skipped one (1).
    // Cutting 3 leaves half a sector, so the fourth entry can't be completed and three remain.
    const bytes level = level_with_surfaces(yard_surfaces, 3);
    memory_reader reader(level.data(), int32_t(level.size()));
    level_surfaces s;
    s.start(&reader, &table, nullptr, nullptr);
    EXPECT_EQ(s.material_indices().size(), 3u);
    EXPECT_TRUE(log.has_line("! [render] level surfaces: an entry runs past its chunk, 3 read"));

    // No list at all: nothing registers, and nothing is said.
    log.clear();
    const bytes bare(level.begin(), level.begin() + 12);
    memory_reader none(bare.data(), int32_t(bare.size()));
    // The same object is started again, so the three indices of the cut list must also be gone
    // afterwards.
    s.start(&none, &table, nullptr, nullptr);
    EXPECT_EQ(s.material_indices().size(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
