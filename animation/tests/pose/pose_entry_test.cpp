// Pose entries: the blend of a locator's entries heaviest first, the orders equal weights take per
// length, and the merge of entries by parent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/pose/pose_entry.h"

namespace {

// A quaternion takes half the angle, hence 360 and not 180: 90 degrees gives h = 45 degrees and z
// = w = 0.7071.
quatf about_z(float degrees) {
    const float h = degrees * 3.14159265f / 360.0f;
    return {0.0f, 0.0f, std::sin(h), std::cos(h)};
}

// The axis may have any length except zero, since the sine is divided by that length.
quatf about(float ax, float ay, float az, float degrees) {
    const float l = std::sqrt(ax * ax + ay * ay + az * az), h = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(h) / l;
    return {ax * s, ay * s, az * s, std::cos(h)};
}

// The translation is (tx, 2 tx, -tx), so swapped components would show. An entry made without a
// parent gets 0xFFFF, which stands for model space.
pose_entry entry(const quatf& q, float weight, float tx = 0.0f, uint16_t parent = 0xFFFF) {
    pose_entry e;
    e.rotation = q;
    e.translation = {tx, 2.0f * tx, -tx, 0.0f};
    e.weight = weight;
    e.parent_id = parent;
    return e;
}

float qdot(const quatf& a, const quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The blend written out step by step in the given order, with exact square roots.
void reference_blend(std::vector<pose_entry> e, bool flip_second, quatf& r, vec4f& p) {
    r = e[0].rotation;
    p = e[0].translation;
    float w = e[0].weight;
    for (size_t i = 1; i < e.size(); ++i) {
        quatf q = e[i].rotation;
        const quatf d{r.x - q.x, r.y - q.y, r.z - q.z, r.w - q.w},
            s{r.x + q.x, r.y + q.y, r.z + q.z, r.w + q.w};
        // The difference is longer than the sum exactly when q lies on the opposite hemisphere
        // from r. With flip_second off the second entry passes unturned, and the sign of st brings
        // it to r's side instead.
        if ((i > 1 || flip_second) && qdot(d, d) > qdot(s, s)) q = {-q.x, -q.y, -q.z, -q.w};
        w += e[i].weight;
        const float t = e[i].weight / w, st = qdot(q, r) >= 0.0f ? t : -t;
        quatf n{(1 - t) * r.x + st * q.x, (1 - t) * r.y + st * q.y, (1 - t) * r.z + st * q.z,
                (1 - t) * r.w + st * q.w};
        // Normalised after every step, so the next entry is weighed against a unit quaternion and
        // not a shortened one.
        const float l = std::sqrt(qdot(n, n));
        r = {n.x / l, n.y / l, n.z / l, n.w / l};
        const vec4f& x = e[i].translation;
        // Uses t and not st, because the sign belongs to the quaternion alone; a negative factor
        // would push the translation away from the entry.
        p = {p.x + (x.x - p.x) * t, p.y + (x.y - p.y) * t, p.z + (x.z - p.z) * t, p.w + (x.w - p.w) * t};
    }
}

// Signs count here: -q does not pass for q, although both are the same turn.
void expect_near(const quatf& a, const quatf& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 2e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 2e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 2e-4f) << what;
    EXPECT_NEAR(a.w, b.w, 2e-4f) << what;
}

void expect_near(const vec4f& a, const vec4f& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST(pose_blend, oneEntryAsStoredAndTwoBelowATinyWeightGiveTheSecond) {
    pose_entry one[1] = {entry({0.0f, 0.0f, 2.0f, 2.0f}, 0.3f, 1.0f)};
    quatf r;
    vec4f p;
    blend_pose_entries(one, 1, r, p);
    EXPECT_EQ(r.z, 2.0f) << "not normalised";
    EXPECT_EQ(p.y, 2.0f);
    // With 0.00099 the two weights sum to less than 0.001, and the second entry comes back as
    // stored, its length of 3 included. From 0.001 on the ordinary blend runs and normalises.
    const struct {
        float w0;
        bool second_alone;
    } cases[] = {{0.00099f, true}, {0.001f, false}};
    for (const auto& c : cases) {
        // 1e-12 does not move 0.001 in single precision: the second case sums to 0.001 exactly.
        pose_entry two[2] = {entry({0.0f, 0.0f, 0.0f, 2.0f}, c.w0, 1.0f),
                             entry({0.0f, 3.0f, 0.0f, 0.0f}, 1e-12f, 5.0f)};
        blend_pose_entries(two, 2, r, p);
        if (c.second_alone) {
            EXPECT_EQ(r.y, 3.0f);
            EXPECT_EQ(p.x, 5.0f);
        } else {
            expect_near(r, {0.0f, 0.0f, 0.0f, 1.0f}, "the first, normalised");
            // The step is 1e-12 / 0.001 = 1e-9, so the pull from x = 1 toward x = 5 disappears in
            // the tolerance.
            EXPECT_NEAR(p.x, 1.0f, 1e-6f);
        }
    }
}

TEST(pose_blend, oppositeHemispheresMeetHalfwayAndTranslationsTakeThePlainFactor) {
    const quatf q90 = about_z(90.0f);
    // The second rotation is 90 degrees with all signs turned, so a plain average of the
    // components would miss 60 degrees. The translations 0 and 4 meet at 2; had the sign reached
    // them too, the result would be -2.
    pose_entry two[2] = {entry(about_z(30.0f), 0.5f, 0.0f),
                         entry({-q90.x, -q90.y, -q90.z, -q90.w}, 0.5f, 4.0f)};
    quatf r;
    vec4f p;
    blend_pose_entries(two, 2, r, p);
    expect_near(r, about_z(60.0f), "halfway");
    expect_near(p, {2.0f, 4.0f, -2.0f, 0.0f}, "halfway");
}

TEST(pose_blend, threeEntriesTakeTheHeaviestFirst) {
    std::vector<pose_entry> e = {entry(about(1, 0, 0, 40), 0.2f, 1.0f), entry(about(0, 1, 0, 70), 0.5f, 2.0f),
                                 entry(about(0, 0, 1, -50), 0.3f, 3.0f)};
    quatf want_r;
    vec4f want_p;
    // 0.5, then 0.3 at t = 0.3 / 0.8, then 0.2 at t = 0.2 / 1.0.
    reference_blend({e[1], e[2], e[0]}, false, want_r, want_p);
    // Checks the reference itself by hand: 2 + 0.375 = 2.375, times 0.8 is 1.9, plus 0.2 makes
    // 2.1.
    EXPECT_NEAR(want_p.x, (2.0f + (3.0f - 2.0f) * 0.375f) * 0.8f + 1.0f * 0.2f, 1e-5f);
    quatf r;
    vec4f p;
    blend_pose_entries(e.data(), 3, r, p);
    expect_near(r, want_r, "heaviest first");
    expect_near(p, want_p, "heaviest first");
}

// Equal weights give the plain mean of the translations in any order, so only the rotations can
// reveal the order. That is why the entries turn about different axes.
TEST(pose_blend, equalWeightsTakeTheOrderOfEachLength) {
    // The order each length leaves entries of equal weight in.
    const std::vector<std::vector<int>> orders = {
        {0},
        {0, 1},
        {2, 1, 0},
        {3, 2, 1, 0},
        {4, 0, 1, 2, 3},
        {5, 0, 1, 2, 3, 4},
        {6, 0, 1, 2, 3, 4, 5},
        {7, 0, 1, 2, 3, 4, 5, 6},
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    };
    for (const std::vector<int>& order : orders) {
        const size_t n = order.size();
        std::vector<pose_entry> e;
        // The axis has y = 1 throughout, so it is never zero, and the angles climb from -100
        // degrees in steps of 25.
        for (size_t i = 0; i < n; ++i)
            e.push_back(
                entry(about(float(i % 3), 1.0f, float(i % 2), 25.0f * float(i) - 100.0f), 1.0f, float(i)));
        std::vector<pose_entry> ordered;
        for (int k : order)
            ordered.push_back(e[size_t(k)]);
        quatf want_r;
        vec4f want_p;
        // Past eight entries the table switches to push order, and the reference turns the second
        // entry by the hemisphere test as well.
        reference_blend(ordered, n > 8, want_r, want_p);
        quatf r;
        vec4f p;
        blend_pose_entries(e.data(), uint32_t(n), r, p);
        // A single entry is returned as stored, so it is compared directly and the stepwise
        // comparison is skipped.
        if (n == 1) {
            EXPECT_EQ(r.w, e[0].rotation.w);
            continue;
        }
        const std::string what = "length " + std::to_string(n);
        expect_near(r, want_r, what.c_str());
        expect_near(p, want_p, what.c_str());
    }
}

// The extra entry is the heaviest and would come first in a sorted list, so leaving it out shows
// that the limit of 32 goes by position and applies before the weights are looked at.
TEST(pose_blend, aThirtyThirdEntryHasNoEffect) {
    std::vector<pose_entry> e;
    for (int i = 0; i < 32; ++i)
        e.push_back(entry(about(1.0f, float(i % 4), 0.5f, float(i * 7)), 0.1f + 0.01f * float(i), float(i)));
    std::vector<pose_entry> with = e;
    with.push_back(entry(about(0, 0, 1, 170), 10.0f, 100.0f)); // the heaviest by far
    quatf r32, r33;
    vec4f p32, p33;
    blend_pose_entries(e.data(), 32, r32, p32);
    blend_pose_entries(with.data(), 33, r33, p33);
    EXPECT_EQ(r32.x, r33.x);
    EXPECT_EQ(r32.w, r33.w);
    EXPECT_EQ(p32.x, p33.x);
    // The first 32 entries average to about x = 18.8; with the 33rd counted it would be about
    // 63.5, so 40 separates the two outcomes.
    EXPECT_LT(p33.x, 40.0f);
}

void fill(pose_entry_list& l, std::initializer_list<pose_entry> entries) {
    for (const pose_entry& e : entries)
        l.push_back(e);
}

TEST(pose_merge, entriesOfOneParentJoinHeaviestFirstAndModelSpaceComesLast) {
    int heavy_source = 0;
    pose_entry a = entry(about_z(10.0f), 0.2f, 1.0f, 5), b = entry(about_z(20.0f), 0.4f, 2.0f, 3),
               c = entry(about_z(50.0f), 0.6f, 3.0f, 5);
    // The address serves purely as a mark, to see which entry's source survives the merge.
    c.source = &heavy_source;
    pose_entry_list in, out;
    fill(in, {a, b, c});
    merge_pose_entries(in, out);
    // Parents come out in ascending order, 3 before 5, although an entry of parent 5 was pushed
    // first.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].parent_id, 3);
    EXPECT_EQ(out[0].weight, 0.4f);
    EXPECT_EQ(out[0].rotation.z, b.rotation.z) << "a single entry as it was";
    EXPECT_EQ(out[1].parent_id, 5);
    EXPECT_FLOAT_EQ(out[1].weight, 0.8f);
    EXPECT_EQ(out[1].source, &heavy_source) << "the heaviest entry's";
    quatf want_r;
    vec4f want_p;
    reference_blend({c, a}, true, want_r, want_p); // 0.6 toward 0.2 at t = 0.25
    expect_near(out[1].rotation, want_r, "t = 0.25");
    EXPECT_NEAR(out[1].translation.x, 3.0f + (1.0f - 3.0f) * 0.25f, 1e-6f);

    // With the two extra entries the lists are 4, 6, 8 and 12 long, so short and long lists are
    // both covered.
    for (uint32_t n : {2u, 4u, 6u, 10u}) {
        pose_entry_list many, joined;
        float sum = 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            many.push_back(entry(about_z(float(i)), 0.1f * float(i + 1), 0.0f, 7));
            sum += 0.1f * float(i + 1);
        }
        // Pushed ahead of parent 2 on purpose: the result has to be ordered by parent and not by
        // arrival.
        many.push_back(entry(about_z(0.0f), 0.5f, 0.0f, 0xFFFF));
        many.push_back(entry(about_z(0.0f), 0.5f, 0.0f, 2));
        merge_pose_entries(many, joined);
        ASSERT_EQ(joined.size(), 3u) << n;
        EXPECT_EQ(joined[0].parent_id, 2);
        EXPECT_EQ(joined[1].parent_id, 7);
        EXPECT_NEAR(joined[1].weight, sum, 1e-5f) << n;
        EXPECT_EQ(joined[2].parent_id, 0xFFFF) << "model space last";
    }
}

TEST(pose_merge, aVanishingWeightKeepsShortListsApartAndOppositeSignsDoNotCancel) {
    const struct {
        uint32_t others; // entries of other parents, to reach the long lists
        uint32_t kept_of_parent_4;
    } cases[] = {{0, 2}, {6, 2}, {8, 1}};
    // The lists hold 2, 8 and 10 entries. Up to eight, the two tiny weights of parent 4 stay
    // separate entries; in the list of ten they join into one.
    for (const auto& c : cases) {
        pose_entry_list in, out;
        in.push_back(entry(about_z(10.0f), 5e-8f, 0.0f, 4));
        in.push_back(entry(about_z(20.0f), 1e-8f, 0.0f, 4));
        for (uint32_t i = 0; i < c.others; ++i)
            in.push_back(entry(about_z(0.0f), 1.0f, 0.0f, uint16_t(10 + i)));
        merge_pose_entries(in, out);
        uint32_t of4 = 0;
        for (const pose_entry& e : out)
            of4 += e.parent_id == 4;
        EXPECT_EQ(of4, c.kept_of_parent_4) << in.size();
    }
    const quatf q = about(1, 2, 3, 80);
    pose_entry_list in, out;
    // Summed as they are, 0.5 q and -0.5 q would cancel to zero. The merge has to bring them to
    // one sign first, and either sign is accepted as the result.
    fill(in, {entry(q, 0.5f, 0.0f, 1), entry({-q.x, -q.y, -q.z, -q.w}, 0.5f, 0.0f, 1)});
    merge_pose_entries(in, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(std::fabs(qdot(out[0].rotation, q)), 1.0f, 1e-4f);
    pose_entry_list none, nothing;
    merge_pose_entries(none, nothing);
    EXPECT_EQ(nothing.size(), 0u);
}

} // namespace
