#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "physics/forces/force_field_description.h"
#include "physics/forces/force_field_params.h"
#include "testing/log_recorder.h"

namespace {

template <class F> std::vector<uint8_t> written(uint8_t flags, F&& save) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        EXPECT_TRUE(save(*w));
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

force_field_params loaded(const force_field_params& raw, uint8_t archive_flags = 0x11) {
    const std::vector<uint8_t> bytes = written(archive_flags, [&](archive_stream& w) { return raw.save(w); });
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    force_field_params p;
    EXPECT_TRUE(r && p.load(*r));
    return p;
}

struct clamp_case {
    uint8_t kind;
    int param;
    float stored;
    float expected;
};

TEST(force_field_params, loadClampsEachParameterIntoItsKindsRange) {
    const clamp_case cases[] = {
        {2, 1, -600.0f, -500.0f}, {0, 4, 80.0f, 50.0f},
        {0, 0, -3.0f, 0.001f},    {4, 0, -1.0f, 0.001f},
        {7, 0, -1.0f, 0.001f},    {7, 8, 0.0f, 1.0f},
        {3, 5, 2.0f, 1.0f},       {3, 5, 0.0f, 0.05f},
        {10, 1, 900.0f, 500.0f},  {1, 2, -5.0f, 1.17549435e-38f},
        {2, 2, 123.0f, 123.0f},   {0, 0, NAN, 0.001f},
    };
    for (const clamp_case& c : cases) {
        force_field_params raw;
        raw.flags = c.kind;
        for (float& v : raw.params)
            v = 1.0f;
        raw.params[c.param] = c.stored;
        const force_field_params p = loaded(raw);
        EXPECT_EQ(p.kind(), c.kind);
        EXPECT_EQ(p.params[c.param], c.expected) << "kind " << int(c.kind) << " param_" << c.param;
    }
}

TEST(force_field_params, optionByteMapsToFlagBitsAndAnimTypeKeepsTwoBits) {
    struct {
        uint32_t options; // stored "flags0"
        uint32_t expected_bits;
    } cases[] = {
        {0x10, 0}, {0x11, (1u << 11) | (1u << 15)}, {0x0F, 0xFu << 11}, {0x1F, (0xFu << 11) | (1u << 15)}};
    for (const auto& c : cases) {
        force_field_params raw;
        raw.flags = 2 | (c.options << 11) | (3u << 8);
        const force_field_params p = loaded(raw);
        EXPECT_EQ(p.flags & 0xF800u, c.expected_bits) << std::hex << c.options;
        EXPECT_EQ(p.anim_type(), 3);
    }
    // Only the low two bits of a stored animation type count.
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x11);
        uint8_t kind = 2, anim = 6, options = 0;
        float v = 1.0f;
        vec3f rot{0, 0, 0};
        io(*w, "type", kind);
        for (int i = 0; i < 9; ++i) {
            char key[24]; // room for any int: the optimiser cannot see that i stays below 9
            std::snprintf(key, sizeof key, "param_%d", i);
            io(*w, key, v);
        }
        io(*w, "flags0", io_bits8(options));
        io(*w, "rotation_power", rot);
        io(*w, "anim_type", anim);
    }
    ref_ptr<archive_stream> r =
        archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
    force_field_params p;
    ASSERT_TRUE(r && p.load(*r));
    EXPECT_EQ(p.anim_type(), 2);
}

TEST(force_field_params, saveLoadRoundTripsInBothArchiveForms) {
    force_field_params raw;
    raw.flags = 3 | (1u << 8) | (1u << 11) | (1u << 13) | (1u << 15);
    const float values[9] = {5, 6, 7, -8, 9, 0.5f, 1, 1, 1};
    std::memcpy(raw.params, values, sizeof values);
    raw.rotation_power = {1, 2, 3};
    for (uint8_t form : {uint8_t(0x10), uint8_t(0x11)}) {
        const force_field_params p = loaded(raw, form);
        EXPECT_EQ(p.flags, raw.flags);
        EXPECT_EQ(std::memcmp(p.params, raw.params, sizeof values), 0);
        EXPECT_EQ(p.rotation_power.z, 3.0f);
    }
}

TEST(force_field_params, captionsAndRangesFollowTheKind) {
    EXPECT_STREQ(force_field_params::captions(3)[5], "PhysX\\Bottom Radius Coef");
    EXPECT_STREQ(force_field_params::captions(0)[5], "");
    EXPECT_STREQ(force_field_params::captions(10)[1], "PhysX\\Dispersion Velocity");
    EXPECT_STREQ(force_field_params::captions(200)[8], "PhysX\\Animation Period, sec");
    force_field_range r[9];
    force_field_params::ranges(2, r);
    EXPECT_EQ(r[4].min, 1.17549435e-38f);
    EXPECT_EQ(r[4].max, 3.40282347e38f);
    EXPECT_EQ(r[1].min, -500.0f);
}

TEST(force_field_description, readerSkipsUnknownAndInvalidVolumes) {
    force_field_description d;
    d.params.flags = 2 | ff_active | ff_rigid;
    force_field_volume sphere;
    sphere.type = volume_sphere, sphere.v = {1, 2, 3}, sphere.radius = 2;
    force_field_volume flat = sphere;
    flat.radius = 0; // no shape
    force_field_volume odd = sphere;
    odd.type = 7;
    force_field_volume capsule;
    capsule.type = volume_capsule, capsule.radius = 1, capsule.height = INFINITY;
    force_field_volume box;
    box.type = volume_box, box.v = {1, 0, 2};
    box.pose[3][0] = 5;
    for (const force_field_volume& v : {sphere, flat, odd, capsule, box})
        d.volumes.push_back(v);
    const std::vector<uint8_t> bytes = written(0x11, [&](archive_stream& w) { return d.io(w); });
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    test_support::log_recorder log;
    force_field_description back;
    ASSERT_TRUE(r && back.io(*r));
    ASSERT_EQ(back.volumes.size(), 2u);
    EXPECT_EQ(back.volumes[0].type, uint32_t(volume_sphere));
    EXPECT_EQ(back.volumes[0].pose[3][1], 2.0f) << "a sphere sits at its centre";
    EXPECT_EQ(back.volumes[1].type, uint32_t(volume_box));
    EXPECT_EQ(back.volumes[1].pose[3][0], 5.0f);
    EXPECT_TRUE(back.active());
    EXPECT_EQ(back.word() & ff_rigid, uint32_t(ff_rigid));
    size_t skipped = 0;
    for (const std::string& l : log.lines())
        skipped += l.find("skipped") != std::string::npos;
    EXPECT_EQ(skipped, 3u);
}

TEST(force_field_description, localBoundsUniteTheVolumes) {
    force_field_description d;
    vec3f lo, hi;
    force_field_local_bounds(d, lo, hi);
    EXPECT_GT(lo.x, hi.x) << "no volumes: the empty box";
    force_field_volume capsule;
    capsule.type = volume_capsule, capsule.radius = 1, capsule.height = 4;
    d.volumes.push_back(capsule);
    force_field_local_bounds(d, lo, hi);
    EXPECT_EQ(lo.x, -1.0f);
    EXPECT_EQ(lo.y, -3.0f);
    EXPECT_EQ(lo.z, -1.0f);
    EXPECT_EQ(hi.x, 1.0f);
    EXPECT_EQ(hi.y, 3.0f);
    EXPECT_EQ(hi.z, 1.0f);
    force_field_volume box;
    box.type = volume_box, box.v = {1, 2, 0};
    // A quarter turn about z: the box's x extent lies along world y.
    box.pose[0][0] = 0, box.pose[0][1] = 1, box.pose[1][0] = -1, box.pose[1][1] = 0;
    box.pose[3][0] = 10;
    d.volumes.push_back(box);
    force_field_local_bounds(d, lo, hi);
    EXPECT_EQ(hi.x, 12.0f);
    EXPECT_EQ(hi.y, 3.0f);
}

} // namespace
