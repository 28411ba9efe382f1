// Human group rules: supporting search roles, when a search may start, a leader losing its role,
// the cooldowns and the combat mask.
#include <gtest/gtest.h>

#include <vector>

#include "ai/groups/human_group.h"

namespace human_group_test {

namespace H = human_group_rules;

// Distances are given in metres and stored squared: helper(9) holds 81 and is near enough in the
// rows below, helper(10) holds 100 and is not.
H::search_member helper(float d, uint8_t role = H::role_none, bool eligible = true) {
    H::search_member m;
    m.role = role;
    m.member_npc = true;
    m.eligible = eligible;
    m.d2_to_leader = d * d;
    return m;
}

TEST(HumanGroup, SupportersNearTheLeaderTakeRoles) {
    struct row {
        const char* what;
        std::vector<H::search_member> others;
        // Holds one entry more than others, because the leader is put in front at index 0 before
        // the roles are assigned.
        std::vector<uint8_t> expect; // leader first
    } rows[] = {
        {"one helper", {helper(5)}, {H::role_leader_supported, H::role_single_supporter}},
        {"one helper too far", {helper(10)}, {H::role_leader, H::role_none}},
        {"one helper not eligible", {helper(3, H::role_none, false)}, {H::role_leader, H::role_none}},
        {"two helpers",
         {helper(2), helper(9)},
         {H::role_leader, H::role_first_supporter, H::role_second_supporter}},
        {"one supporter present",
         {helper(2, H::role_single_supporter), helper(3), helper(4)},
         {H::role_leader, H::role_single_supporter, H::role_first_supporter, H::role_none}},
        {"two supporters present",
         {helper(2, H::role_first_supporter), helper(3, H::role_second_supporter), helper(4)},
         {H::role_leader, H::role_first_supporter, H::role_second_supporter, H::role_none}},
        {"waiting member helps",
         {helper(1, H::role_waiting)},
         {H::role_leader_supported, H::role_single_supporter}},
    };
    for (const row& c : rows) {
        std::vector<H::search_member> m{helper(0, H::role_leader)};
        m.insert(m.end(), c.others.begin(), c.others.end());
        EXPECT_TRUE(H::assign_supporters(m.data(), uint32_t(m.size()), 0, false, 777)) << c.what;
        for (size_t i = 0; i < m.size(); ++i)
            EXPECT_EQ(m[i].role, c.expect[i]) << c.what << " entry " << i;
        // A member whose role changed must carry the time of the call, 777. With two supporters
        // already present, for example, nobody but the leader could change, so no stamp is asked
        // for in that row.
        for (size_t i = 1; i < m.size(); ++i)
            if (m[i].role != c.others[i - 1].role) {
                EXPECT_EQ(m[i].role_time, 777u) << c.what;
            }
    }
    // At 1 m this helper would be taken, as in the rows above. The flag for an only alert leader
    // is the one thing that differs, and it must leave the helper's role alone.
    std::vector<H::search_member> m{helper(0, H::role_leader), helper(1)};
    EXPECT_FALSE(H::assign_supporters(m.data(), 2, 0, true, 1)) << "an only alert leader takes no help";
    EXPECT_EQ(m[1].role, H::role_none);
}

TEST(HumanGroup, SearchWaitsFiveSecondsAfterExplosives) {
    // Here the explosive's time lies 2000 ms after the current time. A plain unsigned difference
    // would wrap to a huge age and allow the search, so this order has to be refused too. The next
    // two calls bracket the limit: 4999 ms is too early, 5000 ms is enough.
    EXPECT_FALSE(H::search_allowed(10000, 12000));
    EXPECT_FALSE(H::search_allowed(14999, 10000));
    EXPECT_TRUE(H::search_allowed(15000, 10000));
}

TEST(HumanGroup, LeaderLosesItsRoleWhenThePlayerMovedAway) {
    // The two points lie on either side of a 2 m limit. The last three checks keep the far point
    // and switch off one condition each, so each condition is shown to be needed by itself.
    const float group[3] = {0, 0, 0}, near[3] = {1.9f, 0, 0}, far[3] = {2.1f, 0, 0};
    EXPECT_TRUE(H::leader_threat_moved(true, H::role_leader, true, group, far));
    EXPECT_FALSE(H::leader_threat_moved(true, H::role_leader, true, group, near));
    EXPECT_FALSE(H::leader_threat_moved(false, H::role_leader, true, group, far));
    EXPECT_FALSE(H::leader_threat_moved(true, H::role_single_supporter, true, group, far));
    EXPECT_FALSE(H::leader_threat_moved(true, H::role_leader, false, group, far));
}

TEST(HumanGroup, Cooldowns) {
    H::cooldowns c;
    EXPECT_FALSE(c.try_start(3, 100, false, 500)) << "no member gives a delay";
    EXPECT_TRUE(c.try_start(3, 100, true, 500));
    EXPECT_EQ(c.due[3], 600u);
    // The slot is due at 600, so 599 is one millisecond early. A refused start must leave the due
    // time alone; writing it anyway would give 649 and push the cooldown back.
    EXPECT_FALSE(c.try_start(3, 599, true, 50));
    EXPECT_EQ(c.due[3], 600u);
    // A start at exactly the due time succeeds. The sum 600 + 0xFFFFFFF0 passes 32 bits and would
    // wrap to 584, a time already gone, so it is held at the largest value instead.
    EXPECT_TRUE(c.try_start(3, 600, true, 0xFFFFFFF0u));
    EXPECT_EQ(c.due[3], 0xFFFFFFFFu);
    c.reset(3);
    EXPECT_EQ(c.due[3], 0u);
    c.start(5, 10, false, 9);
    EXPECT_EQ(c.due[5], 0u);
    c.start(5, 10, true, 9);
    EXPECT_EQ(c.due[5], 19u);
    // The slots end at 7, so index 8 is refused even though a member gives a delay.
    EXPECT_FALSE(c.try_start(8, 0, true, 1));

    // Seven values are read for eight slots, and the last one fills both slot 6 and slot 7.
    const uint32_t read[7] = {1, 2, 3, 4, 5, 6, 7};
    uint32_t all[8] = {};
    H::fill_cooldowns(read, all);
    EXPECT_EQ(all[7], 7u);
    EXPECT_EQ(all[6], 7u);
    EXPECT_STREQ(H::cooldown_keys[6], "ca_weapon_change_group_cooldown");
}

TEST(HumanGroup, CombatMask) {
    uint32_t mask = 0;
    uint8_t unchanged = 1;
    // Bit 2 makes the mask 4. The unchanged flag is cleared when the mask really changes, so the
    // test sets it back to 1 before repeating the call, which must leave it at 1.
    H::set_combat_bit(mask, unchanged, 2, true);
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(unchanged, 0);
    unchanged = 1;
    H::set_combat_bit(mask, unchanged, 2, true);
    EXPECT_EQ(unchanged, 1);
    H::leave_combat(mask, unchanged, 2, 0.0f);
    EXPECT_EQ(mask, 4u) << "a dead NPC keeps its bit";
    EXPECT_EQ(unchanged, 1);
    H::leave_combat(mask, unchanged, 2, 10.0f);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(unchanged, 0);
    // Bit 40 lies outside the 32-bit mask. It must be ignored, since shifting a 32-bit value that
    // far is undefined.
    H::set_combat_bit(mask, unchanged, 40, true);
    EXPECT_EQ(mask, 0u);
}

} // namespace human_group_test
