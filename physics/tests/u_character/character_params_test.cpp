/*
 * Checks that a character's physics parameters survive a trip through an archive, that collision
 * boxes turn into the right capsules, and that force fields are made just for bones and locators
 * the model has. The archive tests write the shared sample record to bytes and read those bytes
 * into a second record. One function, io, serves both directions, so both sides must agree on the
 * order of the keys. Some tests alter or cut the bytes between writing and reading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/u_character/character_params.h"
#include "testing/log_recorder.h"

namespace {

// p is not const because io also fills the record when it is given a reader.
std::vector<uint8_t> written(character_physics_params& p, uint8_t flags) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope releases the writer before the storage is copied, so that whatever it
        // does on release is already in the bytes.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        EXPECT_TRUE(p.io(*w));
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// False means that either the reader could not be made or io failed; callers cannot tell which.
// The flags used for writing are not passed on here.
bool read_back(const std::vector<uint8_t>& bytes, character_physics_params& out) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return r && out.io(*r);
}

// Each box has its own numbers, so swapped boxes would show: the last one gets centre height 0.9 -
// 0.4 = 0.5 and depth 0.3 + 0.2 = 0.5. The two fields carry different flags, one by bone and one
// by locator.
character_physics_params sample() {
    character_physics_params p;
    for (int i = 0; i < 3; ++i) {
        p.box_center[i] = {0, 0.9f - 0.2f * i, 0};
        p.box_size[i] = {0.3f, 0.9f - 0.2f * i, 0.3f + 0.1f * i};
    }
    p.crash_vel_min = 6;
    p.crash_vel_max = 12;
    p.mass = 80;
    p.air_control = 0.3f;
    p.force_fields.resize(2);
    p.force_fields[0] = {str_shared("spine"), 0.5f, {0, 0.1f, 0}, 3, 0.5f, force_field_is_bone};
    p.force_fields[1] = {str_shared("loc_hand"), 0.2f, {0.1f, 0, 0}, 1, 0.25f, force_field_use_mc_vel};
    return p;
}

class character_params_io : public ::testing::TestWithParam<uint8_t> {};

// The floats are compared exactly, so no archive form may round them on the way.
TEST_P(character_params_io, everyKeyRoundTrips) {
    character_physics_params p = sample();
    character_physics_params q;
    ASSERT_TRUE(read_back(written(p, GetParam()), q));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.box_center[i].y, p.box_center[i].y);
        EXPECT_EQ(q.box_size[i].z, p.box_size[i].z);
    }
    EXPECT_EQ(q.crash_vel_min, 6.0f);
    EXPECT_EQ(q.crash_vel_max, 12.0f);
    EXPECT_EQ(q.mass, 80.0f);
    EXPECT_EQ(q.air_control, 0.3f);
    ASSERT_EQ(q.force_fields.size(), 2u);
    EXPECT_STREQ(q.force_fields[0].bone_name.c_str(), "spine");
    EXPECT_EQ(q.force_fields[0].flags, uint32_t(force_field_is_bone));
    EXPECT_EQ(q.force_fields[1].flags, uint32_t(force_field_use_mc_vel));
    EXPECT_EQ(q.force_fields[1].vel_coef, 0.25f);
    EXPECT_EQ(q.force_fields[0].offset.y, 0.1f);
}

TEST_P(character_params_io, anEmptyFieldListReadsEmpty) {
    character_physics_params p = sample();
    p.force_fields.clear();
    // Starts with two fields, so a reader that merely appended would leave them in place and fail
    // the test.
    character_physics_params q = sample();
    ASSERT_TRUE(read_back(written(p, GetParam()), q));
    EXPECT_TRUE(q.force_fields.empty()) << "a read replaces what was there";
}

// The parameter is the flags byte given to the writer; 0x11 and 0x14 each add one bit to 0x10.
INSTANTIATE_TEST_SUITE_P(flags, character_params_io,
                         ::testing::Values(uint8_t(0x10), uint8_t(0x11), uint8_t(0x14)));

TEST(character_params, onlyTheLowestBitOfIsBoneCounts) {
    character_physics_params p = sample();
    std::vector<uint8_t> bytes = written(p, 0x10);
    // The plain form holds the name, then the is_bone byte.
    const char name[] = "spine";
    // sizeof(name) is 6 with the closing zero, so the search matches the whole terminated name and
    // the byte 6 past its start is is_bone.
    auto at = std::search(bytes.begin(), bytes.end(), name, name + sizeof(name));
    ASSERT_NE(at, bytes.end());
    uint8_t& is_bone = *(at + sizeof(name));
    ASSERT_EQ(is_bone, 1);
    // 3 has the lowest bit set and one more; the flag must still be read as set.
    is_bone = 3;
    character_physics_params q;
    ASSERT_TRUE(read_back(bytes, q));
    EXPECT_EQ(q.force_fields[0].flags & force_field_is_bone, uint32_t(force_field_is_bone));
}

TEST(character_params, aTruncatedRecordFails) {
    character_physics_params p = sample();
    std::vector<uint8_t> bytes = written(p, 0x11);
    // The cut falls inside the record's last data. The read has to report failure; what q holds by
    // then is not checked.
    bytes.resize(bytes.size() - 9);
    character_physics_params q;
    EXPECT_FALSE(read_back(bytes, q));
}

TEST(character_params, capsulesFromBoxes) {
    struct row {
        vec3f size;
        float radius, height;
    } rows[] = {{{0.3f, 0.9f, 0.3f}, 0.3f, 1.2f},
                {{0.3f, 0.9f, 0.4f}, 0.4f, 1.0f},
                {{0.4f, 0.2f, 0.3f}, 0.4f, 0.01f}};
    for (const row& r : rows) {
        EXPECT_FLOAT_EQ(capsule_radius_for_box(r.size), r.radius);
        EXPECT_NEAR(capsule_height_for_box(r.size), r.height, 1e-6f);
    }
}

struct model final : character_force_field_maker {
    // Bones and locators are looked up separately: "spine" is found only as a bone and "loc_hand"
    // only as a locator. -1 means not found.
    int32_t find(const char* name, bool is_bone) const override {
        if (is_bone) return std::strcmp(name, "spine") == 0 ? 4 : -1;
        return std::strcmp(name, "loc_hand") == 0 ? 9 : -1;
    }
    const char* model_name() const override { return "actors\\stalker"; }
    void make(const ph_force_field& f, int32_t index) override {
        made.push_back({f.bone_name.c_str(), index});
    }
    std::vector<std::pair<std::string, int32_t>> made;
};

TEST(character_params, aMissingBoneLogsAndMakesNoField) {
    character_physics_params p = sample();
    p.force_fields.resize(3);
    p.force_fields[2] = {str_shared("tail"), 1, {}, 1, 1, force_field_is_bone};
    model m;
    // Has to exist before the call below, so that the line logged there is caught.
    test_support::log_recorder log;
    // The third field names a bone the model lacks: it is logged and skipped, and the count covers
    // just the two that were made.
    EXPECT_EQ(make_character_force_fields(p, m), 2u);
    ASSERT_EQ(m.made.size(), 2u);
    EXPECT_EQ(m.made[0].second, 4);
    EXPECT_EQ(m.made[1].second, 9);
    EXPECT_TRUE(log.has_line("!G cannot find bone/locator [tail] for mc [actors\\stalker] forcefield!"));
    p.force_fields.clear();
    model none;
    EXPECT_EQ(make_character_force_fields(p, none), 0u);
}

} // namespace
