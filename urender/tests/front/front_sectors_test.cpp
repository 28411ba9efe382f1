// The front end's views of the sectors: portal copies, and static visuals filed into the smallest
// hierarchy part of the sector geometry that holds them.
#include "core/files/memory_reader.h"
#include "urender/front/front_sectors.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Appends the value's four bytes in the host's memory order, which is the order the readers are
// then given.
void put_u32(bytes& b, uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
void put_f32(bytes& b, float v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
// Writes the id, then the payload's byte count, then the payload. The size goes in front, so
// nested chunks are built from the inside out: the payload must be complete before it is wrapped.
void chunk(bytes& b, uint32_t id, const bytes& payload) {
    put_u32(b, id);
    put_u32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

// Level chunk 8: sector i names model entry i.
bytes level_with_sectors(uint32_t n) {
    bytes list;
    for (uint32_t i = 0; i < n; ++i) {
        bytes rec, sub;
        put_u32(rec, i);
        chunk(sub, 2, rec);
        chunk(list, i, sub);
    }
    bytes level;
    chunk(level, 8, list);
    return level;
}

// The doorway at x = 0 between room 0 (x < 0) and room 1 (x > 0), named "gate", flag 1.
bytes one_door() {
    bytes f, v, p;
    put_u32(v, 2);
    chunk(f, 0xFFFF, v);
    const vec3f pts[] = {{0, 0, -1}, {0, 2, -1}, {0, 2, 1}, {0, 0, 1}};
    // The corner count comes before the corners; the copy test reads it back as vertex_count 4.
    put_u32(p, 4);
    for (const vec3f& q : pts) {
        put_f32(p, q.x);
        put_f32(p, q.y);
        put_f32(p, q.z);
    }
    p.insert(p.end(), "gate", &"gate"[5]);
    put_u32(p, 1);
    chunk(f, 0, p);
    return f;
}

// The floor at y = 0 belongs to the room under it.
class floor_collision final : public sector_collision {
  public:
    bool ray(const vec3f& o, const vec3f& d, float limit, uint32_t mask, float* distance,
             uint16_t* sector_id) override {
        // Another mask, or a ray that does not head down by more than 0.01, misses. This also
        // keeps the division below away from zero.
        if (mask != 1 || d.y > -0.01f) return false;
        // The ray's parameter where it meets y = 0: from (-5, 1, 0) along (0, -1, 0) it is 1, and
        // the hit at x = -5 gives sector 0. A hit at exactly x = 0 counts as room 1.
        const float t = o.y / -d.y;
        if (t > limit) return false;
        *distance = t;
        *sector_id = (o.x + d.x * t) < 0 ? 0 : 1;
        return true;
    }
};

ref_ptr<visual> box_of(uint8_t type, vec4f lo, vec4f hi) {
    ref_ptr<visual> v = create_visual(type);
    v->set_box(lo, hi);
    return v;
}

// The cast is unchecked: pass only visuals created as visual_hierarchy.
hierarchy_model& as_hierarchy(const ref_ptr<visual>& v) {
    return *static_cast<hierarchy_model*>(v.get());
}

// Looks at direct children only, so a decal filed in the alcove is not held by the hall or the
// room. The placing test tells the levels apart by this.
bool holds(const ref_ptr<visual>& parent, const visual* child) {
    const hierarchy_model& h = as_hierarchy(parent);
    for (uint32_t i = 0; i < h.child_count(); ++i)
        if (h.child(i) == child) return true;
    return false;
}

// Two rooms of hierarchy geometry side by side; room 0 holds a small alcove (a hierarchy part)
// and a big hall part, room 1 is a hierarchy without parts.
struct front_rooms : ::testing::Test {
    ref_ptr<visual> room0 = box_of(visual_hierarchy, {-10, 0, -5, 0}, {0, 3, 5, 0});
    ref_ptr<visual> room1 = box_of(visual_hierarchy, {0, 0, -5, 0}, {10, 3, 5, 0});
    // The hall stops at x = -1, which leaves the strip from -1 to 0 to the room alone.
    ref_ptr<visual> hall = box_of(visual_hierarchy, {-10, 0, -5, 0}, {-1, 3, 5, 0});
    ref_ptr<visual> alcove = box_of(visual_hierarchy, {-4, 0, -5, 0}, {-2, 3, -3, 0});
    ref_ptr<visual> column = box_of(visual_static_part, {-3.5f, 0, -4.5f, 0}, {-2.5f, 3, -3.5f, 0});
    u_vector<ref_ptr<visual>> models;
    floor_collision collision;
    // Declared after the models and the collision it is given, so it is destroyed before them.
    sectors s;

    // Call once per test: a second call would add the children and the models again. Empty portal
    // bytes become a null reader.
    void load(const bytes& portals) {
        as_hierarchy(room0).add_child(hall.get());
        as_hierarchy(hall).add_child(alcove.get());
        // A static part holds the decal's box as well, but only hierarchy parts take children.
        as_hierarchy(alcove).add_child(column.get());
        // The order matters: sector i names entry i, and the collision answers 0 for room 0 and 1
        // for room 1.
        models.push_back(room0);
        models.push_back(room1);
        const bytes level = level_with_sectors(2);
        memory_reader lr(level.data(), int32_t(level.size()));
        memory_reader pr(portals.data(), int32_t(portals.size()));
        s.set_collision(&collision);
        s.load(&lr, portals.empty() ? nullptr : &pr, models, nullptr);
    }
};

TEST_F(front_rooms, portalCopiesCarryTheRecordAndTheLinkedSectors) {
    load(one_door());
    u_vector<portal_copy> out;
    ASSERT_EQ(copy_portal_records(s, out), 1u);
    EXPECT_EQ(out[0].back_sector, 0xFFFF) << "not linked before the first frame";
    s.update(sector_camera{{-5, 1, 0}, 0.1f, 100.0f}, 0);
    ASSERT_TRUE(s.linked());
    // The second copy into the same array still gives one record, so the array is refilled, not
    // appended to.
    ASSERT_EQ(copy_portal_records(s, out), 1u);
    ASSERT_EQ(out.size(), 1u);
    const portal_copy& c = out[0];
    EXPECT_EQ(c.vertex_count, 4);
    EXPECT_FLOAT_EQ(c.vertices[1].y, 2.0f);
    EXPECT_FLOAT_EQ(c.vertices[3].z, 1.0f);
    // The corners' first two edges give (0, 2, 0) x (0, 0, 2) = (4, 0, 0), which points to +x:
    // room 1 is in front and room 0 behind.
    EXPECT_EQ(c.back_sector, 0);
    EXPECT_EQ(c.front_sector, 1);
    EXPECT_STREQ(c.name.c_str(), "gate");
    EXPECT_EQ(c.file_flag, 1u);
}

TEST_F(front_rooms, aLevelWithoutPortalsCopiesNothingAndEmptiesTheArray) {
    load({});
    u_vector<portal_copy> out;
    // Starts with three stale entries, so an array left untouched would fail the check.
    ASSERT_TRUE(out.resize(3));
    EXPECT_EQ(copy_portal_records(s, out), 0u);
    EXPECT_TRUE(out.empty());
}

struct place_case {
    const char* what;
    vec4f lo, hi;
    // The expected return value: 1 even when the decal is filed in both rooms, so it is no count
    // of parents.
    uint32_t result;
    int in_room0; // 0 none, 1 room itself, 2 hall, 3 alcove
    bool in_room1;
};

// front_rooms is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class front_place : public front_rooms, public ::testing::WithParamInterface<place_case> {};

TEST_P(front_place, filesUnderTheSmallestHierarchyPartThatHoldsTheOverlap) {
    const place_case& k = GetParam();
    load({});
    ref_ptr<visual> decal = box_of(visual_static_part, k.lo, k.hi);
    const uint16_t type_before = decal->type_word;
    EXPECT_EQ(place_static_visual(s, decal.get()), k.result) << k.what;
    EXPECT_EQ(holds(room0, decal.get()), k.in_room0 == 1) << k.what;
    EXPECT_EQ(holds(hall, decal.get()), k.in_room0 == 2) << k.what;
    EXPECT_EQ(holds(alcove, decal.get()), k.in_room0 == 3) << k.what;
    EXPECT_EQ(holds(room1, decal.get()), k.in_room1) << k.what;
    // A filed decal gains the bits 0x9000 and keeps its others; one that no room takes keeps its
    // word unchanged.
    EXPECT_EQ(decal->type_word, k.result ? uint16_t(type_before | 0x9000) : type_before) << k.what;
}

// The hall's edge case spans x -1.5 to -0.5 across the hall's end at -1, so only the room holds
// it. The doorway case spans -0.5 to 0.5: its part in room 0 lies past the hall, so the room
// itself takes it, and room 1 takes it too.
INSTANTIATE_TEST_SUITE_P(
    boxes, front_place,
    ::testing::Values(
        place_case{"inside the alcove", {-3.9f, 1, -4.9f, 0}, {-3.6f, 2, -4.6f, 0}, 1, 3, false},
        place_case{"in the hall, beside the alcove", {-8, 1, 0, 0}, {-7, 2, 1, 0}, 1, 2, false},
        place_case{"across the hall's edge: the room", {-1.5f, 1, 0, 0}, {-0.5f, 2, 1, 0}, 1, 1, false},
        place_case{"on the doorway: once in each room", {-0.5f, 1, 0, 0}, {0.5f, 2, 1, 0}, 1, 1, true},
        place_case{"outside every room", {20, 1, 0, 0}, {21, 2, 1, 0}, 0, 0, false}));

} // namespace
