// Driven, dynamic and constrained bone records: binding names to ids and their archive form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/resources/motion_requests.h"
#include "animation/skeleton/procedural_bones.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace {

using test_support::archive_bytes;
using test_support::archive_reader;

// Bones root, arm, hand; locators "loc_hand" and "arm" (also a bone's name); aux bone "aux_a".
ref_ptr<skeleton> rig() {
    // Ids run on through the three kinds: bones 0 to 2, locators 3 and 4, the aux bone 5. The name
    // arm therefore stands for both bone 1 and locator 4, which makes the lookup order visible.
    // Parents are added first, because a bone names its parent by id.
    ref_ptr<skeleton> s(new skeleton);
    const vec4f q{0, 0, 0, 1}, t{0, 1, 0, 0};
    EXPECT_TRUE(s->add_bone(str_shared("root"), bone_none, q, t));
    EXPECT_TRUE(s->add_bone(str_shared("arm"), 0, q, t));
    EXPECT_TRUE(s->add_bone(str_shared("hand"), 1, q, t));
    EXPECT_TRUE(s->add_locator(str_shared("loc_hand"), str_shared("hand"), q, t));
    EXPECT_TRUE(s->add_locator(str_shared("arm"), str_shared("hand"), q, t));
    EXPECT_TRUE(s->add_aux_bone(str_shared("aux_a"), str_shared("loc_hand"), matrix::identity()));
    return s;
}

TEST(driven_bone_binding, driversResolveToABoneElseALocatorElseAnAuxBone) {
    ref_ptr<skeleton> s = rig();
    struct bind_case {
        const char* driver;
        uint16_t id;
    };
    // The name arm must give the bone's 1, not the locator's 4; a name found nowhere leaves
    // 0xFFFF.
    const bind_case cases[] = {{"hand", 2}, {"loc_hand", 3}, {"arm", 1}, {"aux_a", 5}, {"nobody", 0xFFFF}};
    for (const bind_case& c : cases) {
        driven_bone d;
        d.bone = str_shared("hand");
        d.driver = str_shared(c.driver);
        d.driver_parent = str_shared("loc_hand");
        d.bind(*s, nullptr);
        EXPECT_EQ(d.driver_id, c.id) << c.driver;
        EXPECT_EQ(d.driver_parent_id, 3);
        EXPECT_EQ(d.bone_id, 2);
    }
    // A dynamic bone takes bones only.
    dynamic_bone dyn;
    // As a locator this name has id 3, which a driven bone accepts as its driver; given to a
    // dynamic bone it stays at 0xFFFF.
    dyn.bone = str_shared("loc_hand");
    dyn.bind(*s);
    EXPECT_EQ(dyn.bone_id, 0xFFFF);
}

TEST(driven_bone_binding, onlyANonEmptyTwisterIsAnnounced) {
    ref_ptr<skeleton> s = rig();
    motion_request_list requests;
    for (const char* twister : {"", "twist_shoulder"}) {
        driven_bone d;
        d.bone = str_shared("arm");
        d.twister = str_shared(twister);
        // Both rounds bind with the same request list, so a single pending name afterwards means
        // the empty twister added no entry.
        d.bind(*s, &requests);
    }
    ASSERT_EQ(requests.pending_names().size(), 1u);
    EXPECT_STREQ(requests.pending_names()[0].c_str(), "twist_shoulder");
}

TEST(weighted_bones, weightsShortOfOneGiveTheRestToTheBoneItself) {
    ref_ptr<skeleton> s = rig();
    struct weight_case {
        std::vector<float> weights; // on "root", "arm"
        bool self_added;
        float self_weight;
    };
    // The weights 0.25 + 0.5 leave 0.25 for the bone itself; 0.5 + 0.4995 = 0.9995 is close enough
    // to one that nothing is added; an empty list gives the bone the whole weight.
    const weight_case cases[] = {{{0.25f, 0.5f}, true, 0.25f}, {{0.5f, 0.4995f}, false, 0}, {{}, true, 1.0f}};
    for (const weight_case& c : cases) {
        constrained_bone b;
        b.bone = str_shared("hand");
        const char* names[] = {"root", "arm"};
        for (size_t i = 0; i < c.weights.size(); ++i) {
            b.position.bones.push_back(weighted_bone{str_shared(names[i]), 0xFFFF, c.weights[i]});
            b.orientation.bones.push_back(weighted_bone{str_shared(names[i]), 0xFFFF, c.weights[i]});
        }
        b.bind(*s);
        EXPECT_EQ(b.bone_id, 2);
        for (const weighted_bone_list* l : {&b.position, &b.orientation}) {
            ASSERT_EQ(l->bones.size(), c.weights.size() + (c.self_added ? 1 : 0));
            // Each name bound to its bone, the entries heaviest first (equal weights in their order).
            for (size_t i = 0; i < c.weights.size(); ++i) {
                // Binding sorts the list, so an entry is looked up by name rather than by
                // position. The names are listed in bone order, which makes i the expected id.
                uint32_t k = 0;
                while (k < l->bones.size() && !(l->bones[k].name == str_shared(names[i])))
                    ++k;
                ASSERT_LT(k, l->bones.size()) << names[i];
                EXPECT_EQ(l->bones[k].id, uint16_t(i));
            }
            for (uint32_t k = 1; k < l->bones.size(); ++k)
                EXPECT_GE(l->bones[k - 1].weight, l->bones[k].weight);
            if (c.self_added) {
                // The bone's own entry is last even on a tie: in the first case the order is arm
                // 0.5, root 0.25, hand 0.25.
                EXPECT_EQ(l->bones.back().id, 2);
                EXPECT_NEAR(l->bones.back().weight, c.self_weight, 1e-6f);
            }
        }
    }
}

// The parameter is the flag byte handed to archive_bytes: 0 for the plain form, flag_keyed for the
// keyed one.
class constrained_archive : public ::testing::TestWithParam<uint8_t> {};

TEST_P(constrained_archive, recordsRoundTripAndALargerFinalCountAddsUnboundRecords) {
    ref_ptr<skeleton> s = rig();
    u_vector<constrained_bone> list;
    constrained_bone a;
    a.bone = str_shared("hand");
    a.axis = 2;
    a.position.bones.push_back(weighted_bone{str_shared("arm"), 0xFFFF, 0.75f});
    a.orientation.bones.push_back(weighted_bone{str_shared("root"), 0xFFFF, 1.0f});
    list.push_back(static_cast<constrained_bone&&>(a));
    // No skeleton is passed while writing, so the record goes out unbound and without a self
    // weight; binding happens on the read, which gets the rig.
    const std::vector<uint8_t> bytes = archive_bytes(
        GetParam(), [&](archive_stream& w) { ASSERT_TRUE(io_constrained_list(w, list, nullptr)); });
    // The stored count says three: two trailing records come back unbound.
    const std::vector<uint8_t> grown = archive_bytes(GetParam(), [&](archive_stream& w) {
        // The first count tells the reader how many record sections follow, the last one the final
        // size: 1 and 3 give one record that was read and two default ones.
        uint32_t pre = 1, cnt = 3;
        io(w, "bones_cnt_pre", pre);
        archive_io_section sec = io_section(w, 0, "bone0");
        ASSERT_TRUE(io(*sec, list[0]));
        io(w, "bones_cnt", cnt);
    });
    for (const std::vector<uint8_t>* b : {&bytes, &grown}) {
        ref_ptr<archive_stream> r = archive_reader(*b);
        ASSERT_TRUE(r);
        u_vector<constrained_bone> back;
        ASSERT_TRUE(io_constrained_list(*r, back, s.get()));
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(r->key_mismatches(), 0u);
        ASSERT_EQ(back.size(), b == &bytes ? 1u : 3u);
        EXPECT_STREQ(back[0].bone.c_str(), "hand");
        EXPECT_EQ(back[0].bone_id, 2);
        EXPECT_EQ(back[0].axis, 2);
        ASSERT_EQ(back[0].position.bones.size(), 2u); // arm, then the bone itself with 0.25
        EXPECT_EQ(back[0].position.bones[0].id, 1);
        EXPECT_FLOAT_EQ(back[0].position.bones[0].weight, 0.75f);
        EXPECT_FLOAT_EQ(back[0].position.bones[1].weight, 0.25f);
        // The orientation weight is already 1.0, so this list gains no self entry, unlike the
        // position list with its 0.75.
        ASSERT_EQ(back[0].orientation.bones.size(), 1u);
        for (uint32_t i = 1; i < back.size(); ++i)
            EXPECT_EQ(back[i].bone_id, 0xFFFF);
    }
}

INSTANTIATE_TEST_SUITE_P(plain_and_keyed, constrained_archive,
                         ::testing::Values(uint8_t(0), archive_stream::flag_keyed));

TEST(procedural_archive, driverAndDynamicRecordsRoundTripKeyed) {
    driven_bone d;
    d.bone = str_shared("hand");
    d.driver = str_shared("arm");
    d.driver_parent = str_shared("root");
    d.twister = str_shared("twist");
    d.component = 4;
    d.value_min = -1.5f;
    d.value_max = 2.5f;
    dynamic_bone y;
    y.bone = str_shared("arm");
    y.inertia = 0.3f;
    y.damping = 0.7f;
    y.constraints = {0.1f, 0.2f, 0.3f};
    const std::vector<uint8_t> bytes = archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
        io(w, d);
        io(w, y);
    });
    ref_ptr<archive_stream> r = archive_reader(bytes);
    ASSERT_TRUE(r);
    driven_bone d2;
    dynamic_bone y2;
    ASSERT_TRUE(io(*r, d2));
    ASSERT_TRUE(io(*r, y2));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_STREQ(d2.driver_parent.c_str(), "root");
    EXPECT_STREQ(d2.twister.c_str(), "twist");
    EXPECT_EQ(d2.component, 4);
    EXPECT_FLOAT_EQ(d2.value_max, 2.5f);
    // Ids are not restored with the names: after the read, and before any bind, the driver id is
    // still unset.
    EXPECT_EQ(d2.driver_id, 0xFFFF);
    EXPECT_FLOAT_EQ(y2.constraints.z, 0.3f);
    EXPECT_FLOAT_EQ(y2.damping, 0.7f);
}

} // namespace
