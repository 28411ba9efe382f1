// The human squad's search roles: the group its brains make, roles withdrawn from members whose
// search has gone (with the black list) and kept while fresh, no leader without an eligible member
// and one present kept.
#include <gtest/gtest.h>

#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/groups/human_squad.h"
#include "ai/navigation/ai_npc.h"
#include "ai/tasks/human_brain_unit.h"
#include "core/refs/ref_counted.h"

namespace human_group_search_test {

struct thing : ref_object {};
weak_ref ref_of(thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct clock_world final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

struct searcher final : ai_npc {
    uint32_t* now = nullptr;
    thing self;
    vec3f at{0.0f, 0.0f, 0.0f};
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return *now; }
    bool ai_npc_alive() const override { return true; }
};

// Three searchers of one squad.
struct squad {
    uint32_t now = 100000;
    clock_world clock;
    ai_groups registry;
    searcher npc[3];
    human_brain_unit brain[3];
    squad() {
        clock.now = &now;
        registry.set_world(&clock);
        for (uint32_t i = 0; i < 3; ++i) {
            npc[i].now = &now;
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared("searchers");
            EXPECT_TRUE(brain[i].join_group(registry));
        }
    }
    ~squad() {
        for (human_brain_unit& b : brain) {
            b.leave_group();
            b.detach();
        }
    }
    human_group& group() { return *brain[0].membership()->group()->as_human_group(); }
    group_member_entry& entry(uint32_t i) { return (*group().members)[i]; }
};

TEST(human_group_search, theSquadsBrainsShareAHumanGroup) {
    squad s;
    ASSERT_NE(s.brain[0].membership()->group()->as_human_group(), nullptr);
    EXPECT_EQ(s.brain[1].membership()->group(), s.brain[0].membership()->group());
    EXPECT_EQ(s.group().member_count(), 3u);
}

TEST(human_group_search, rolesOfMembersNotSearchingAreWithdrawnAndFreshOnesKept) {
    struct row {
        uint8_t role;
        uint32_t age; // ms since the role was given; 0xFFFFFFFF: role time 0
        bool busy, kept, black_listed;
        const char* what;
    } rows[] = {
        {1, 501, false, false, true, "a leader not searching half a second on"},
        {4, 501, false, false, true, "a follower likewise"},
        {6, 400, true, true, false, "a fresh role waits for its search"},
        {1, 0xFFFFFFFFu, false, false, false, "a role of time 0 without its search"},
        {0, 9000, false, true, false, "no role: nothing to withdraw"},
    };
    for (const row& r : rows) {
        squad s;
        group_member_entry& e = s.entry(1);
        e.search_role = r.role;
        e.role_time = r.age == 0xFFFFFFFFu ? 0 : s.now - r.age;
        s.brain[1].search.begin_cover = 3;
        s.brain[1].search.end_cover = 4;
        EXPECT_EQ(s.group().members_busy(s.now), r.busy) << r.what;
        EXPECT_EQ(e.search_role, r.kept ? r.role : 0) << r.what;
        EXPECT_EQ(s.brain[1].search.black_list_until, r.black_listed ? s.now + 3000 : 0u) << r.what;
        if (!r.kept) {
            EXPECT_EQ(s.brain[1].search.end_cover, search_task::no_cover) << r.what;
        }
    }
}

TEST(human_group_search, noLeaderWithoutAnEligibleMemberAndOnePresentIsKept) {
    squad s;
    // Alert with a threat, but off the AI map: no member may investigate.
    for (human_brain_unit& b : s.brain) {
        b.mental_state = base_brain_unit::mental_alert;
        b.threat_valid = true;
    }
    EXPECT_FALSE(s.group().assign_leader(s.now));
    s.group().pack_update();
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(s.entry(i).search_role, 0u) << i;
    // A leader already there is kept: nothing more to assign.
    s.entry(2).search_role = human_group_rules::role_leader;
    EXPECT_TRUE(s.group().assign_leader(s.now));
    EXPECT_FALSE(human_group::eligible(s.brain[0], s.now)) << "off the map";
    s.brain[0].search.black_list_until = s.now + 1;
    EXPECT_FALSE(human_group::eligible(s.brain[0], s.now)) << "black-listed";
}

} // namespace human_group_search_test
