// The shooter block of a weapon's record: read and written on one path, the rate of fire kept as
// seconds between shots, the bullets' material by name, the attack camera tracks readied by name.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/level/game_mtl_library.h"
#include "game/weapons/weapon_parts.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ready callback is a free function with no context of its own, so the list it fills is
// reached through this global. It is null except while a test collects names, and the test sets it
// back to null before its local list goes out of scope.
std::vector<std::string>* g_block_tracks_readied = nullptr;
void block_ready_track(const char* name) {
    if (g_block_tracks_readied) g_block_tracks_readied->push_back(name);
}

// One function, io_shooter_params, serves both directions, so a block to be written is also taken
// by non-const reference. A failed write is recorded without ending the test, as a function that
// returns a value cannot use a fatal assertion.
storage_ref block_written(shooter_params& p, const game_mtl_library& lib, bool keyed) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
    EXPECT_TRUE(io_shooter_params(*w, p, lib));
    w->finish();
    return st;
}

bool block_read_into(shooter_params& p, const storage_ref& st, const game_mtl_library& lib) {
    // The reader is given the storage's own bytes, so the storage has to outlive this call; a
    // temporary passed by the caller lives to the end of its full expression, which is long
    // enough.
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    return io_shooter_params(*r, p, lib, &block_ready_track);
}

TEST(shooter_block, theRateOfFireIsKeptAsSecondsBetweenShotsAndWrittenBackAsRead) {
    game_mtl_library lib;
    // Positive rates turn into 60 / rpm: 600 gives 0.1 s and 240 gives 0.25 s. Zero and negative
    // rates have no interval and pass through as they are, which also keeps the division away from
    // zero.
    const struct {
        float rpm, interval;
    } cases[] = {{600.0f, 0.1f}, {240.0f, 0.25f}, {0.0f, 0.0f}, {-5.0f, -5.0f}};
    for (const auto& c : cases) {
        for (bool keyed : {false, true}) {
            shooter_params p;
            // The writer stores what a reader of rpm would keep: seconds, or the value as read.
            p.shooting.fire_interval = c.rpm > 0.0f ? 60.0f / c.rpm : c.rpm;
            shooter_params back;
            ASSERT_TRUE(block_read_into(back, block_written(p, lib, keyed), lib)) << c.rpm;
            EXPECT_FLOAT_EQ(back.shooting.fire_interval, c.interval) << c.rpm;
            // Written again, the file holds the rpm it came with.
            shooter_params again;
            ASSERT_TRUE(block_read_into(again, block_written(back, lib, keyed), lib));
            EXPECT_FLOAT_EQ(again.shooting.fire_interval, c.interval) << c.rpm << " twice";
        }
    }
}

TEST(shooter_block, aWholeBlockReadsBackEqualAndAnUnknownMaterialIsNoneOnBothSides) {
    game_mtl_library lib;
    game_mtl wood;
    wood.name = str_shared("wood");
    const uint16_t wood_index = lib.add(wood);
    shooter_params p;
    p.left_axis = 0.25f;
    p.up_axis = 1.0f;
    p.down_axis = 0.5f;
    p.particles.flame = str_shared("weapons\\flame");
    p.particles.smoke_hud = str_shared("weapons\\smoke_hud");
    p.light.type = 2;
    p.light.color = {1.0f, 0.5f, 0.25f, 0.8f};
    p.light.time = 0.05f;
    p.shooting.dispersion_base = 0.01f;
    p.shooting.dispersion_max_npc = 0.3f;
    p.shooting.num_shot_dispersed = 4;
    p.shooting.fire_interval = 0.1f;
    // Each slot gets its own value, 0.5, 1.5, 2.5 and so on, so a skipped or swapped slot shows.
    // Halves are exact in a float, so plain equality holds after the round trip.
    for (uint32_t i = 0; i < weapon_bullet_params::value_count; ++i)
        p.shooting.bullet.values[i] = float(i) + 0.5f;
    p.shooting.bullet.material = wood_index;
    p.shooting.bullet.shoot_through = 1;
    p.fire_bone = str_shared("wpn_muzzle");
    p.light_point = {0.0f, 0.1f, 0.6f};
    p.shell_drop = true;
    p.noobtube_interval = 2.0f;
    p.one_shot_weapon = true;
    const storage_ref st = block_written(p, lib, true);
    shooter_params b;
    ASSERT_TRUE(block_read_into(b, st, lib));
    EXPECT_EQ(b.left_axis, 0.25f);
    EXPECT_EQ(b.up_axis, 1.0f);
    EXPECT_EQ(b.down_axis, 0.5f);
    EXPECT_EQ(b.particles.flame, p.particles.flame);
    EXPECT_EQ(b.particles.flame_name(true), p.particles.flame) << "no first-person flame: the world one";
    EXPECT_EQ(b.particles.smoke_name(true), p.particles.smoke_hud);
    EXPECT_EQ(b.light.type, 2);
    EXPECT_EQ(b.light.color.w, 0.8f);
    EXPECT_EQ(b.light.time, 0.05f);
    EXPECT_EQ(b.shooting.dispersion_max_npc, 0.3f);
    EXPECT_EQ(b.shooting.num_shot_dispersed, 4u);
    for (uint32_t i = 0; i < weapon_bullet_params::value_count; ++i)
        EXPECT_EQ(b.shooting.bullet.values[i], float(i) + 0.5f) << i;
    EXPECT_EQ(b.shooting.bullet.material, wood_index);
    EXPECT_EQ(b.shooting.bullet.shoot_through, 1);
    EXPECT_EQ(b.shooting.bullet.bytes[0], 5) << "the reader sets the copied bytes";
    EXPECT_EQ(b.fire_bone, p.fire_bone);
    EXPECT_EQ(b.light_point.z, 0.6f);
    EXPECT_TRUE(b.shell_drop);
    EXPECT_FLOAT_EQ(b.noobtube_interval, 2.0f);
    EXPECT_TRUE(b.one_shot_weapon);
    // A table without "wood": none, and the block written from it names no material.
    game_mtl_library empty;
    shooter_params none;
    // The same bytes that gave wood's index above are resolved against a table that lacks the
    // name. The read still succeeds; the material alone falls back to game_mtl_none.
    ASSERT_TRUE(block_read_into(none, st, empty));
    EXPECT_EQ(none.shooting.bullet.material, game_mtl_none);
    shooter_params again;
    // Written and read with the library that does know wood, so none here means that no name was
    // stored, not that a stored name could not be found.
    ASSERT_TRUE(block_read_into(again, block_written(none, lib, true), lib));
    EXPECT_EQ(again.shooting.bullet.material, game_mtl_none);
}

TEST(shooter_block, attackTracksAreReadiedByVariantAndReadingTwiceKeepsOneSet) {
    game_mtl_library lib;
    shooter_params p;
    attack_camera_track t;
    t.track = str_shared("cam_shot");
    t.count = 3;
    t.weapon = 1;
    p.shooting.attack_tracks.push_back(t);
    t.track = str_shared("cam_none");
    t.count = 0;
    p.shooting.attack_tracks.push_back(t);
    t.track = str_shared("");
    t.count = 4;
    p.shooting.attack_tracks.push_back(t);
    attack_camera_track any;
    any.track = str_shared("cam_any");
    p.shooting.attack_tracks.push_back(any);
    const storage_ref st = block_written(p, lib, true);
    std::vector<std::string> readied;
    g_block_tracks_readied = &readied;
    shooter_params b;
    ASSERT_TRUE(block_read_into(b, st, lib));
    // The second read goes into the same block. The names are readied again, six in all, but the
    // track list has to be replaced and stay at 4 entries instead of growing to 8.
    ASSERT_TRUE(block_read_into(b, st, lib));
    g_block_tracks_readied = nullptr;
    const std::vector<std::string> once = {"cam_shot_0", "cam_shot_1", "cam_shot_2"};
    EXPECT_EQ(readied, std::vector<std::string>({once[0], once[1], once[2], once[0], once[1], once[2]}))
        << "count 0 and an empty track ready nothing";
    ASSERT_EQ(b.shooting.attack_tracks.size(), 4u) << "the second read replaced the first";
    EXPECT_EQ(b.shooting.attack_tracks[0].weapon, 1);
    // The track asks for weapon 1 and the second argument is 0, which is what refuses the match.
    // Its other two conditions keep their defaults, and the last track shows those defaults
    // accepting the values tried here.
    EXPECT_FALSE(b.shooting.attack_tracks[0].matches(0, 0, 0)) << "aimed shots only";
    for (uint8_t body : {0, 1})
        for (uint8_t shot : {0, 1, 2})
            EXPECT_TRUE(b.shooting.attack_tracks[3].matches(body, 1, shot)) << "255 matches every shot";
}

TEST(shooter_block, aVariantCountBeyondATrackTableIsCutWithOneLine) {
    game_mtl_library lib;
    shooter_params p;
    attack_camera_track t;
    t.track = str_shared("cam_many");
    // The largest 32-bit count: readied in full it would mean over four billion names, so the
    // reader has to stop at max_attack_tracks. The read still returns true, since a cut count is
    // reported in the log and is not a failure.
    t.count = 0xFFFFFFFFu;
    p.shooting.attack_tracks.push_back(t);
    const storage_ref st = block_written(p, lib, false);
    const test_support::log_recorder log;
    std::vector<std::string> readied;
    g_block_tracks_readied = &readied;
    shooter_params b;
    EXPECT_TRUE(block_read_into(b, st, lib));
    g_block_tracks_readied = nullptr;
    EXPECT_EQ(readied.size(), size_t(max_attack_tracks));
    EXPECT_TRUE(log.contains("# attack camera track [cam_many]"));
}

TEST(shooter_block, aCutBlockFails) {
    game_mtl_library lib;
    shooter_params p;
    const storage_ref st = block_written(p, lib, false);
    // Half of an unkeyed record ends before its last fields. The read has to report that through
    // its return value, or a caller would take the unread fields for real ones.
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length() / 2);
    shooter_params b;
    EXPECT_FALSE(io_shooter_params(*r, b, lib));
}

} // namespace
