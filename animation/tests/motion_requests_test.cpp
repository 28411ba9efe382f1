/*
 * Checks where motion_request_list files a request made from a set name and a motion name.
 * Depending on the set's name the request goes to the pending names or to the set requests; with
 * an empty motion name it goes to neither.
 */
#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// No case below sets both flags; with both false the request is expected to be dropped.
struct set_case {
    const char* set;
    const char* motion;
    bool waits_for_every_skeleton;
    bool bound_in_set;
};

class motion_requests_by_set : public ::testing::TestWithParam<set_case> {};

// Only a plainly named set is searched; "$" names a set picked at run time.
TEST_P(motion_requests_by_set, aNamedSetBindsAndEveryOtherWaits) {
    const set_case& c = GetParam();
    motion_request_list list;
    list.request_skeleton_motion(str_shared(c.set), str_shared(c.motion));
    // The counts are asserted before [0] is read, which would be out of range on an empty list.
    ASSERT_EQ(list.pending_names().size(), c.waits_for_every_skeleton ? 1u : 0u);
    ASSERT_EQ(list.set_requests().size(), c.bound_in_set ? 1u : 0u);
    if (c.waits_for_every_skeleton) {
        EXPECT_STREQ(list.pending_names()[0].c_str(), c.motion);
    }
    if (c.bound_in_set) {
        EXPECT_STREQ(list.set_requests()[0].set.c_str(), c.set);
        EXPECT_STREQ(list.set_requests()[0].motion.c_str(), c.motion);
    }
    list.clear_requests();
    EXPECT_TRUE(list.pending_names().empty());
    EXPECT_TRUE(list.set_requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    sets, motion_requests_by_set,
    ::testing::Values(set_case{"hunter", "walk", false, true}, set_case{"$hands", "walk", true, false},
                      set_case{"", "walk", true, false}, set_case{"hunter", "", false, false},
                      set_case{"$", "", false, false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "$hands" with "walk"
        // becomes set__hands_motion_walk1. The index keeps names apart that become equal after the
        // replacement.
        std::string n = std::string("set_") + info.param.set + "_motion_" + info.param.motion;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n + std::to_string(info.index);
    });

} // namespace
