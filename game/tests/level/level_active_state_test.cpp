// The level's active records: written in their groups' order, each read back by its key; a damaged
// record is refused with its key while the others are read, an unknown key is read past, and a
// chunk whose framing breaks off keeps what it read before.
#include "core/archive/archive_stream.h"
#include "game/level/level_active_state.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A value and a list of values: a count a damaged record overstates reads past its own bytes.
struct value_record final : active_state_record {
    uint32_t value = 0;
    std::vector<uint32_t> list;
    bool saved = true;
    bool loaded = false;
    bool saved_now() const override { return saved; }
    bool io_active(archive_stream& ar, uint16_t) override {
        if (ar.is_writer()) {
            ar.write_u32(0, "value", value);
            ar.write_u32(0, "n", uint32_t(list.size()));
            for (uint32_t v : list)
                ar.write_u32(0, "v", v);
            return true;
        }
        uint32_t v = 0, n = 0;
        if (!ar.read_u32(0, "value", v) || !ar.read_u32(0, "n", n)) return false;
        std::vector<uint32_t> read;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t x = 0;
            if (!ar.read_u32(0, "v", x)) return false;
            read.push_back(x);
        }
        // Applied only once read whole: a refused record keeps its state.
        value = v;
        list = read;
        loaded = true;
        return true;
    }
};

// Where a 4-byte little-endian value first stands in the bytes.
size_t find_u32(const std::vector<uint8_t>& bytes, uint32_t v, size_t from = 0) {
    for (size_t i = from; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &v, 4) == 0) return i;
    return std::string::npos;
}

struct damage_case {
    const char* name;
    void (*damage)(std::vector<uint8_t>& bytes);
    bool a_read, b_read, c_read;
    uint32_t refused;
    const char* line; // a line the load logs, or null
};

class level_active_records_damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(level_active_records_damage, aDamagedRecordIsRefusedWithItsKeyAndTheRestRead) {
    const damage_case& c = GetParam();
    value_record a, b, c_rec, sound;
    a.value = 0xA1A1A1A1u;
    b.value = 0xB2B2B2B2u;
    b.list = {1, 2, 3};
    c_rec.value = 0xC3C3C3C3u;
    sound.value = 0xD4D4D4D4u;
    level_active_records out;
    // Registered out of order: the sound record still goes after the level's own.
    ASSERT_TRUE(out.add(active_group::sound, "sound", &sound));
    ASSERT_TRUE(out.add(active_group::level, "rec_a", &a));
    ASSERT_TRUE(out.add(active_group::level, "rec_b", &b));
    ASSERT_TRUE(out.add(active_group::ai_groups, "rec_c", &c_rec));
    EXPECT_FALSE(out.add(active_group::level, "rec_a", &b)) << "a key is listed once";
    ASSERT_EQ(out.size(), 4u);
    EXPECT_STREQ(out.key(0), "rec_a");
    EXPECT_STREQ(out.key(1), "rec_b");
    EXPECT_STREQ(out.key(2), "rec_c");
    EXPECT_STREQ(out.key(3), "sound");
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_string_table | archive_stream::flag_chunked,
                                    [&](archive_stream& w) { out.save(w); });
    c.damage(bytes);

    value_record ra, rb, rc, rsound;
    rb.value = 7;
    level_active_records in;
    ASSERT_TRUE(in.add(active_group::level, "rec_a", &ra));
    ASSERT_TRUE(in.add(active_group::level, "rec_b", &rb));
    ASSERT_TRUE(in.add(active_group::ai_groups, "rec_c", &rc));
    ASSERT_TRUE(in.add(active_group::sound, "sound", &rsound));
    test_support::log_recorder log;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    r->mute_failures();
    EXPECT_EQ(in.load(*r, 30), c.refused) << c.name;
    EXPECT_EQ(ra.loaded, c.a_read) << c.name;
    EXPECT_EQ(rb.loaded, c.b_read) << c.name;
    EXPECT_EQ(rc.loaded, c.c_read) << c.name;
    if (ra.loaded) {
        EXPECT_EQ(ra.value, a.value);
    }
    if (rb.loaded) {
        EXPECT_EQ(rb.list, b.list);
    }
    if (!rb.loaded) {
        EXPECT_EQ(rb.value, 7u) << "a refused record keeps its state";
    }
    if (rc.loaded) {
        EXPECT_EQ(rc.value, c_rec.value);
    }
    if (c.line) {
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
}

void none(std::vector<uint8_t>&) {}
// The second record's list claims far more values than its bytes hold.
void overstated_count(std::vector<uint8_t>& b) {
    const size_t at = find_u32(b, 0xB2B2B2B2u);
    ASSERT_NE(at, std::string::npos);
    const uint32_t many = 1000;
    std::memcpy(b.data() + at + 4, &many, 4);
}
// Its own archive's flags byte holds bits no archive uses: it does not open.
void bad_flags(std::vector<uint8_t>& b) {
    const size_t at = find_u32(b, 0xB2B2B2B2u);
    ASSERT_NE(at, std::string::npos);
    // The record's archive opens with its flags byte, then its string table's size.
    for (size_t i = at; i-- > 0;)
        if (b[i] == (archive_stream::flag_string_table | archive_stream::flag_chunked |
                     archive_stream::flag_unsized)) {
            b[i] = 0xC0;
            return;
        }
    FAIL() << "no flags byte before the record";
}
// The second record's key is one this build does not know.
void renamed(std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 5 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, "rec_b", 5) == 0) b[i + 4] = 'x';
}
// The chunk says more records than it holds.
void overstated_records(std::vector<uint8_t>& b) {
    const size_t at = find_u32(b, 4u);
    ASSERT_NE(at, std::string::npos);
    const uint32_t six = 6;
    std::memcpy(b.data() + at, &six, 4);
}
// The chunk ends inside the third record: its string table, behind the values, goes with it.
void cut_short(std::vector<uint8_t>& b) {
    const size_t at = find_u32(b, 0xC3C3C3C3u);
    ASSERT_NE(at, std::string::npos);
    b.resize(at);
}

INSTANTIATE_TEST_SUITE_P(
    cases, level_active_records_damage,
    ::testing::Values(damage_case{"whole", none, true, true, true, 0, nullptr},
                      damage_case{"overstated count", overstated_count, true, false, true, 1,
                                  "! load: active record [rec_b] is damaged; refused"},
                      damage_case{"bad flags", bad_flags, true, false, true, 1,
                                  "! load: active record [rec_b] is damaged; refused"},
                      damage_case{"unknown key", renamed, true, false, true, 0,
                                  "~ load: active record [rec_x] is not known here; read past"},
                      damage_case{"more records than held", overstated_records, true, true, true, 1,
                                  "! load: the level's active chunk is damaged after 4 of 6 records"},
                      damage_case{"cut short", cut_short, false, false, false, 1,
                                  "! load: the level's active chunk is damaged"}),
    [](const ::testing::TestParamInfo<damage_case>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(level_active_records, aRecordNotSavedNowIsLeftOutAndKeepsItsStateOnLoad) {
    value_record a, b;
    a.value = 5;
    b.value = 6;
    b.saved = false;
    level_active_records records;
    ASSERT_TRUE(records.add(active_group::level, "rec_a", &a));
    ASSERT_TRUE(records.add(active_group::level, "rec_b", &b));
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_string_table | archive_stream::flag_chunked,
                                    [&](archive_stream& w) { records.save(w); });
    a.value = 50;
    b.value = 60;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(records.load(*r, 30), 0u);
    EXPECT_EQ(a.value, 5u);
    EXPECT_EQ(b.value, 60u);
    records.remove(&a);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(records.find("rec_a"), nullptr);
}

} // namespace
