#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "ai/brain/hit_memory.h"

namespace {

// Hits 100 ms apart with a falloff of 10 a second: 5, then 5 - 1 + 5; another type is not summed.
TEST(npc_hit_memory, hitsSumWithTheirFalloffAndOnlyOfTheAllowedType) {
    hit_memory m;
    m.reset(3);
    EXPECT_EQ(m.first_time, hit_memory::no_time);
    m.add_hit(3, 5.0f, 1000, 10.0f);
    EXPECT_EQ(m.first_time, 1000u);
    m.add_hit(3, 5.0f, 1100, 10.0f);
    EXPECT_NEAR(m.damage_sum, 9.0f, 1e-5f);
    m.add_hit(4, 50.0f, 1200, 10.0f);
    EXPECT_NEAR(m.damage_sum, 9.0f, 1e-5f);
    EXPECT_EQ(m.last_time, 1100u);
    m.add_hit(3, 1.0f, 3000, 10.0f); // the sum runs out first, never below zero
    EXPECT_NEAR(m.damage_sum, 1.0f, 1e-5f);
    EXPECT_EQ(m.first_time, 1000u) << "the series goes on";
}

std::vector<uint8_t> saved(const hit_memory& m, uint32_t now, uint16_t version,
                           const char* weapon = nullptr) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        m.save(*w, now, version, weapon);
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Times travel relative to the save's clock: none as -2 (back as none), -1 as -1, a hit 400 ms
// before the save 400 ms before the load's clock; the weapon by class id, or by its class-id text
// in archives of version 25 and older.
TEST(npc_hit_memory, theSavedRecordKeepsItsTimesRelativeAndItsWeapon) {
    struct row {
        const char* what;
        uint32_t last_time;
        uint32_t saved_time; // as the archive holds it
        uint32_t loaded_time;
    } rows[] = {
        {"no hit yet", 0, 0xFFFFFFFEu, 0},
        {"never", hit_memory::no_time, 0xFFFFFFFFu, hit_memory::no_time},
        {"400 ms before", 9600, 400, 19600},
    };
    for (const row& r : rows) {
        hit_memory m;
        m.last_time = r.last_time;
        m.last_hit_power = 7.5f;
        m.last_hit_angle = -1.25f;
        m.last_hit_body_part = 2;
        m.last_hit_weapon = 0x1234u;
        m.last_hit_damage_type = 4;
        m.damage_sum = 3.0f;
        m.first_time = 9000;
        m.allowed_type = 0;
        const std::vector<uint8_t> bytes = saved(m, 10000, 30);
        ref_ptr<archive_stream> peek = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        uint32_t t = 0;
        io(*peek, "_last_hit_time", t);
        EXPECT_EQ(t, r.saved_time) << r.what;
        hit_memory back;
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(back.load(*a, 30, 20000)) << r.what;
        EXPECT_EQ(back.last_time, r.loaded_time) << r.what;
        EXPECT_EQ(back.last_hit_power, 7.5f);
        EXPECT_EQ(back.last_hit_angle, -1.25f);
        EXPECT_EQ(back.last_hit_body_part, 2u);
        EXPECT_EQ(back.last_hit_weapon, 0x1234u);
        EXPECT_EQ(back.last_hit_damage_type, 4u);
        EXPECT_EQ(back.damage_sum, 3.0f);
        EXPECT_EQ(back.first_time, 9000u);
        EXPECT_EQ(back.allowed_type, 0u);
    }
    for (const char* weapon : {"WEAPON_C4_DYNAMITE", ""}) {
        hit_memory m;
        const std::vector<uint8_t> bytes = saved(m, 10000, 25, weapon);
        hit_memory back;
        ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(back.load(*a, 25, 10000)) << weapon;
        EXPECT_EQ(back.last_hit_weapon, *weapon ? crc32_text(weapon) : hit_memory::no_weapon) << weapon;
    }
}

// A record cut short fails the archive and leaves the memory reset.
TEST(npc_hit_memory, aCutRecordIsRefusedAndLeavesTheMemoryEmpty) {
    hit_memory m;
    m.last_time = 500;
    m.damage_sum = 4.0f;
    std::vector<uint8_t> bytes = saved(m, 1000, 30);
    bytes.resize(bytes.size() / 2);
    hit_memory back;
    back.damage_sum = 2.0f;
    ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    EXPECT_FALSE(back.load(*a, 30, 1000));
    EXPECT_EQ(back.damage_sum, 0.0f);
    EXPECT_EQ(back.last_time, 0u);
    EXPECT_EQ(back.allowed_type, 0xFFu);
}

} // namespace
