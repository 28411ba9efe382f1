// Skeleton files: what each version holds, what the loader derives, and the files it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_io.h"
#include "motion_fixture.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using namespace motion_fixture;
using test_support::archive_bytes;
using test_support::archive_reader;

// An empty parent name marks a root. The fl bits matter for locators, whose two low bits come out
// swapped after a load. Fields not set here keep the struct's own initial values.
skeleton_file::node node(const char* name, const char* parent, float y = 1.0f, uint8_t fl = 0) {
    skeleton_file::node n;
    n.name = str_shared(name);
    n.parent = str_shared(parent);
    n.t = {0.0f, y, 0.0f};
    n.fl = fl;
    return n;
}

// Bones root > spine > head, arm under spine; locators loc_head (on head), loc_tip (on loc_head),
// "arm" (a locator named like a bone); aux bone on loc_tip; one driven and one dynamic bone.
skeleton_file rig(uint32_t ver = 8) {
    // The arrays are filled whatever ver says, so a version 5 rig still holds aux, driven and
    // dynamic bones in memory. The version test relies on this: those entries must be absent after
    // the round trip.
    skeleton_file f;
    f.ver = ver;
    f.crc = crc_a;
    f.motions = str_shared("");
    // Push order fixes the ids the tests expect: root 0, spine 1, head 2, arm 3. Locators continue
    // from the bone count, so loc_head is 4, loc_tip 5 and the locator "arm" 6; the aux bone
    // follows at 7.
    for (auto n : {node("root", ""), node("spine", "root"), node("head", "spine"), node("arm", "spine")})
        f.bones.push_back(n);
    for (auto n : {node("loc_head", "head"), node("loc_tip", "loc_head"), node("arm", "head")})
        f.locators.push_back(n);
    f.aux_bones.push_back(node("aux_hat", "loc_tip"));
    // The driven bone's name belongs to both bone 3 and locator 6, while its driver exists only as
    // a locator, so the resolved ids show which kind a name reaches.
    driven_bone d;
    d.bone = str_shared("arm");
    d.driver = str_shared("loc_head");
    d.driver_parent = str_shared("spine");
    d.twister = str_shared("twist_shoulder");
    f.driven_bones.push_back(d);
    dynamic_bone y;
    y.bone = str_shared("head");
    f.dynamic_bones.push_back(y);
    skeleton_file::partition p;
    p.name = str_shared("upper");
    // One byte per bone in id order. The last value differs from the others, so a read that has
    // slipped shows up at influence[3].
    for (uint8_t v : {0, 255, 255, 128})
        p.infl.push_back(v);
    f.partitions.push_back(static_cast<skeleton_file::partition&&>(p));
    skeleton_file::ik_chain c;
    c.name = str_shared("leg");
    // Chains and fixed bones refer to bones by index and not by name, so each index must stay
    // below the bone count of 4.
    c.b0 = 1;
    c.b1 = 2;
    c.b2 = 3;
    c.knee_lim = 0.25f;
    f.ik_chains.push_back(c);
    f.fixed_bones.push_back(0);
    return f;
}

std::vector<uint8_t> bytes_of(skeleton_file& f, uint8_t flags) {
    // ASSERT_TRUE returns from a void function, so it must sit inside the lambda. A failed write
    // marks the test as failed, but bytes_of still returns to its caller.
    return archive_bytes(flags, [&](archive_stream& w) { ASSERT_TRUE(io(w, f)); });
}

bool load(skeleton& s, const std::vector<uint8_t>& b, const skeleton_load_context& ctx = {}) {
    ref_ptr<archive_stream> r = archive_reader(b);
    // The bytes come from b; the path serves as the file's name in messages. The refusal test
    // searches the log for this same string, so change both together.
    return r && s.load(*r, "content\\meshes\\t.skeleton.bin", ctx);
}

// The counts expected after loading a file of version ver. Aux bones appear from 6, driven bones
// from 7 and dynamic bones from 8.
struct version_case {
    uint32_t ver;
    uint16_t aux, driven, dynamic;
};

class skeleton_versions : public ::testing::TestWithParam<std::tuple<version_case, uint8_t>> {};

TEST_P(skeleton_versions, eachVersionReadsWhatItHoldsAndTheRestFollowsInOrder) {
    const auto [c, flags] = GetParam();
    skeleton_file f = rig(c.ver);
    const std::vector<uint8_t> b = bytes_of(f, flags);
    ref_ptr<skeleton> s(new skeleton);
    motion_request_list requests;
    // The first context member is the file source, which can be null because the rig names no
    // motion set. The second collects names that loading asks for.
    ASSERT_TRUE(load(*s, b, {nullptr, &requests}));
    EXPECT_EQ(s->bone_count(), 4);
    EXPECT_EQ(s->locator_count(), 3);
    EXPECT_EQ(s->aux_bone_count(), c.aux);
    EXPECT_EQ(s->driven_bones().size(), c.driven);
    EXPECT_EQ(s->dynamic_bones().size(), c.dynamic);
    // One name stays pending per driven bone, so versions 5 and 6 must leave the list empty.
    EXPECT_EQ(requests.pending_names().size(), c.driven);
    // What follows the version's arrays still lines up.
    ASSERT_EQ(s->bone_part_count(), 1);
    EXPECT_EQ(s->bone_part_at(0)->influence[3], 128);
    ASSERT_EQ(s->ik_chains().size(), 1u);
    EXPECT_EQ(s->ik_chains()[0].b2, 3);
    EXPECT_FLOAT_EQ(s->ik_chains()[0].knee_lim, 0.25f);
    EXPECT_EQ(s->crc(), crc_a);
    // The driver loc_head is the first locator after four bones, hence 4. "arm" must resolve to
    // bone 3 and not to the locator with id 6.
    if (c.driven) {
        EXPECT_EQ(s->driven_bones()[0].driver_id, 4);
        EXPECT_EQ(s->driven_bones()[0].bone_id, 3);
    }
    if (c.dynamic) {
        EXPECT_EQ(s->dynamic_bones()[0].bone_id, 2);
    }
    // Four bones and three locators put the aux bone at 4 + 3 = 7. Its parent loc_tip is the
    // second locator, 4 + 1 = 5.
    if (c.aux) {
        EXPECT_EQ(s->aux_bone_at(7)->parent_id, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    versions, skeleton_versions,
    ::testing::Combine(::testing::Values(version_case{5, 0, 0, 0}, version_case{6, 1, 0, 0},
                                         version_case{7, 1, 1, 0}, version_case{8, 1, 1, 1}),
                       ::testing::Values(uint8_t(0), archive_stream::flag_keyed)));

TEST(skeleton_loader, locatorsSwapTheFlagBitsAndFindTheirParents) {
    skeleton_file f = rig();
    const uint8_t fl[] = {1, 2, 3};
    // The high four bits are noise that must not reach the loaded flags: 0xF1 gives 2, 0xF2 gives
    // 1 and 0xF3 gives 3.
    for (int i = 0; i < 3; ++i)
        f.locators[i].fl = uint8_t(fl[i] | 0xF0);
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(load(*s, bytes_of(f, 0)));
    const uint8_t want[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s->locator_at(uint16_t(4 + i))->flags, want[i]) << i;
    EXPECT_EQ(s->locator_at(4)->parent_id, 2); // head
    EXPECT_EQ(s->locator_at(5)->parent_id, 4); // loc_head: B + index
    // The name is used by a bone and a locator, and each lookup searches its own kind.
    EXPECT_EQ(s->find_bone(str_shared("arm")), 3);
    EXPECT_EQ(s->find_locator(str_shared("arm")), 6);
    EXPECT_EQ(s->root_bone(), 0);
    ASSERT_EQ(s->bone_at(1)->children.size(), 2u);
}

TEST(skeleton_loader, aDeclaredDefaultKeepsItsRangeAndTheOthersFollowInOrder) {
    skeleton_file f = rig();
    skeleton_file::param p;
    p.name = str_shared("move_speed");
    p.b = 0.5f;
    p.e = 3.0f;
    f.params.push_back(p);
    // Only the name changes, so move_yaw is declared with the same 0.5 to 3 range.
    p.name = str_shared("move_yaw");
    f.params.push_back(p);
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(load(*s, bytes_of(f, archive_stream::flag_keyed)));
    // The two declared names keep their file order at the front, and the four the file lacks are
    // appended after them.
    const char* names[] = {"move_speed", "move_yaw", "default", "default_pos", "default_rot", "default_attp"};
    ASSERT_EQ(s->params().size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(s->params()[i].name.c_str(), names[i]);
    EXPECT_FLOAT_EQ(s->params()[0].b, 0.5f);
    EXPECT_FLOAT_EQ(s->params()[0].e, 3.0f);
    EXPECT_FLOAT_EQ(s->params()[2].e, 1.0f);
}

TEST(skeleton_loader, collectionsKeepOnlyMembersTheMotionSetHas) {
    motion_tree tree(files("npc", {"idle", "walk"}, 4));
    skeleton_file f = rig();
    f.motions = str_shared("npc");
    skeleton_file::collection some, none;
    some.name = str_shared("some");
    // "gone" is the one member without a motion file. It sits between two good ones, so dropping
    // it must not end the scan: idle and walk remain.
    some.mots.push_back({str_shared("idle"), 1.0f});
    some.mots.push_back({str_shared("gone"), 1.0f});
    some.mots.push_back({str_shared("walk"), 2.0f});
    none.name = str_shared("none");
    none.mots.push_back({str_shared("gone"), 1.0f});
    f.mcolls.push_back(static_cast<skeleton_file::collection&&>(some));
    f.mcolls.push_back(static_cast<skeleton_file::collection&&>(none));
    const std::vector<uint8_t> b = bytes_of(f, 0);

    ref_ptr<skeleton> with(new skeleton);
    ASSERT_TRUE(load(*with, b, {tree.fs.get(), nullptr}));
    ASSERT_TRUE(with->has_motion_set());
    EXPECT_EQ(with->motion_count(), 2);
    ASSERT_NE(with->find_collection(str_shared("some")), nullptr);
    EXPECT_EQ(with->find_collection(str_shared("some"))->members.size(), 2u);
    // Its only member was dropped, and a collection left empty is not kept at all.
    EXPECT_EQ(with->find_collection(str_shared("none")), nullptr);
    EXPECT_NE(with->find_motion(str_shared("some")), bone_none);
    // The motions are the skeleton's: they load with its crc and bone count.
    EXPECT_NE(with->get_motion(with->find_motion(str_shared("walk"))), nullptr);

    // Without motion folders nothing is dropped, and nothing is found.
    skeleton_file g = rig();
    // This rig keeps the empty motions name while the same file source is passed, so the missing
    // set comes from the skeleton file and not from the source.
    g.mcolls.push_back(skeleton_file::collection());
    g.mcolls.back().name = str_shared("none");
    g.mcolls.back().mots.push_back({str_shared("gone"), 1.0f});
    ref_ptr<skeleton> without(new skeleton);
    ASSERT_TRUE(load(*without, bytes_of(g, 0), {tree.fs.get(), nullptr}));
    EXPECT_FALSE(without->has_motion_set());
    ASSERT_NE(without->find_collection(str_shared("none")), nullptr);
    for (const char* n : {"none", "idle", "gone"})
        EXPECT_EQ(without->find_motion(str_shared(n)), bone_none) << n;
}

TEST(skeleton_loader, partitionBytesAreCutOrZeroFilledToTheBoneCount) {
    // With n = 2 the result is 1, 2, 0, 0; with 300 only 1, 2, 3, 4 survive. The byte values wrap
    // past 255, but well beyond the four that are compared.
    for (uint32_t n : {0u, 2u, 4u, 300u}) {
        skeleton_file f = rig();
        f.partitions[0].infl.clear();
        for (uint32_t i = 0; i < n; ++i)
            f.partitions[0].infl.push_back(uint8_t(i + 1));
        ref_ptr<skeleton> s(new skeleton);
        ASSERT_TRUE(load(*s, bytes_of(f, 0))) << n;
        const auto& infl = s->bone_part_at(0)->influence;
        ASSERT_EQ(infl.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(infl[i], i < n ? uint8_t(i + 1) : 0) << n;
    }
}

// A single edit applied to a fresh valid rig, so the refusal can be traced to that edit. The label
// becomes part of the test name and must be unique, using only letters, digits or underscores.
struct refuse_case {
    const char* label;
    std::function<void(skeleton_file&)> spoil;
};

class skeleton_refusals : public ::testing::TestWithParam<refuse_case> {};

TEST_P(skeleton_refusals, areRefusedWithOneLineNamingTheFileAndLeaveNothing) {
    skeleton_file f = rig();
    GetParam().spoil(f);
    const std::vector<uint8_t> b = bytes_of(f, 0);
    // Created after the bytes are written, so the one expected line can only come from loading.
    test_support::log_recorder log;
    ref_ptr<skeleton> s(new skeleton);
    EXPECT_FALSE(load(*s, b));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("content\\meshes\\t.skeleton.bin"), std::string::npos) << lines[0];
    // A refused load must not leave a half-filled skeleton, even when the fault lies in data that
    // follows the bones, such as a chain index.
    EXPECT_EQ(s->bone_count(), 0);
    EXPECT_EQ(s->locator_count(), 0);
    EXPECT_FALSE(s->has_motion_set());
}

std::vector<refuse_case> refusals() {
    return {
        {"noRoot", [](skeleton_file& f) { f.bones[0].parent = str_shared("head"); }},
        {"twoRoots", [](skeleton_file& f) { f.bones[3].parent = str_shared(""); }},
        {"noBones", [](skeleton_file& f) { f.bones.clear(); }},
        {"parentNamesNoBone", [](skeleton_file& f) { f.bones[2].parent = str_shared("loc_head"); }},
        {"cycle",
         [](skeleton_file& f) {
             // The root is untouched, so counting roots cannot reveal this; the loop has to be
             // found by following parents.
             f.bones[1].parent = str_shared("head"); // spine <-> head, arm below them
         }},
        {"selfParent", [](skeleton_file& f) { f.bones[3].parent = str_shared("arm"); }},
        {"repeatedName", [](skeleton_file& f) { f.bones[3].name = str_shared("head"); }},
        {"tooManyBones",
         [](skeleton_file& f) {
             // 4 + 125 = 129 bones, one more than the limit of 128.
             for (int i = 0; i < 125; ++i)
                 f.bones.push_back(node(("extra" + std::to_string(i)).c_str(), "root"));
         }},
        {"tooManyLocators",
         [](skeleton_file& f) {
             // 3 + 126 = 129 locators, again one past the limit.
             for (int i = 0; i < 126; ++i)
                 f.locators.push_back(node(("l" + std::to_string(i)).c_str(), "root"));
         }},
        {"chainPastBones", [](skeleton_file& f) { f.ik_chains[0].b2 = 4; }},
        {"fixedPastBones", [](skeleton_file& f) { f.fixed_bones[0] = 4; }},
    };
}

INSTANTIATE_TEST_SUITE_P(files, skeleton_refusals, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(skeleton_refusals_bytes, aCutFileIsRefused) {
    skeleton_file f = rig();
    std::vector<uint8_t> b = bytes_of(f, archive_stream::flag_keyed);
    // The first cut loses most of the file, the second just the last five bytes. Even then nothing
    // already read may stay in the skeleton.
    for (size_t keep : {b.size() / 3, b.size() - 5}) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + long(keep));
        test_support::log_recorder log;
        ref_ptr<skeleton> s(new skeleton);
        EXPECT_FALSE(load(*s, cut)) << keep;
        EXPECT_EQ(s->bone_count(), 0);
    }
}

TEST(skeleton_loader, exactly128BonesAndLocatorsLoad) {
    skeleton_file f = rig();
    // 4 + 124 bones and 3 + 125 locators both make 128, the largest accepted counts and the
    // partners of the two "tooMany" refusals.
    for (int i = 0; i < 124; ++i)
        f.bones.push_back(node(("extra" + std::to_string(i)).c_str(), "root"));
    for (int i = 0; i < 125; ++i)
        f.locators.push_back(node(("l" + std::to_string(i)).c_str(), "root"));
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(load(*s, bytes_of(f, 0)));
    EXPECT_EQ(s->bone_count(), 128);
    EXPECT_EQ(s->locator_count(), 128);
}

} // namespace
