// The AI and cover action blocks: the lead and follow records (defaults, raised maxima, values that
// are no numbers, copies over links already held), the lead marker test and the pin lists stored
// links index.
#include "vs/blocks/actions/ai_cover_actions.h"
#include "core/storage/storage_data.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;
using names = std::vector<std::string>;

std::unique_ptr<vs_block> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<vs_block>(f ? f->create() : nullptr);
}
template <class T> std::unique_ptr<T> make_as(const char* name) {
    return std::unique_ptr<T>(static_cast<T*>(make(name).release()));
}
struct pin_ref {
    void* pin;
    std::string name;
};
std::vector<pin_ref> pins(vs_block& b, bool inputs) {
    std::vector<pin_ref> out;
    auto visit = [](void* u, void* p, const char* n) {
        static_cast<std::vector<pin_ref>*>(u)->push_back({p, n});
    };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}
names names_of(const std::vector<pin_ref>& v) {
    names out;
    for (const pin_ref& p : v)
        out.push_back(p.name);
    return out;
}

struct pin_case {
    const char* block;
    names inputs;
    names outputs;
};
class ai_cover_pins : public ::testing::TestWithParam<pin_case> {};

TEST_P(ai_cover_pins, listInTheOrderStoredLinksIndex) {
    auto b = make(GetParam().block);
    ASSERT_TRUE(b) << GetParam().block;
    EXPECT_EQ(names_of(pins(*b, true)), GetParam().inputs);
    EXPECT_EQ(names_of(pins(*b, false)), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(
    table, ai_cover_pins,
    ::testing::Values(
        pin_case{"actions/ai/lead",
                 {"activate", "deactivate", "soft deactivate", "wait for", "resume leading",
                  "ignore combat on", "ignore combat off"},
                 {"target", "finish", "wait", "succeed", "follower lost", "follower found", "follower"}},
        pin_case{"actions/ai/follow",
                 {"activate", "deactivate", "soft deactivate", "wait for", "resume following",
                  "ignore combat on", "ignore combat off", "follow face on", "follow face off"},
                 {"target", "finish", "wait", "leader near", "leader far", "leader OK", "leader"}},
        pin_case{"actions/ai/cover escape",
                 {"activate", "force_out"},
                 {"target", "finish", "esc_sel", "ret_sel", "reached", "failed", "->escape", "->return"}},
        pin_case{"actions/ai/lock_melee_attack",
                 {"activate", "deactivate"},
                 {"target", "lock finished", "unlock finished", "fail"}},
        pin_case{"actions/cover link", {"activate"}, {"source", "dest", "finish"}},
        pin_case{"actions/ai/cover lock", {"activate", "deactivate"}, {"cover", "target", "finish"}},
        pin_case{"actions/weapon/laser control", {"activate", "deactivate", "reset"}, {"target", "finish"}},
        pin_case{"actions/ai/monster face enemy", {"activate", "deactivate"}, {"target", "finish"}}),
    [](const ::testing::TestParamInfo<pin_case>& i) { return "case" + std::to_string(i.index); });

TEST(ai_cover_actions, theMeleeLockListsItsFinishAsLockFinished) {
    auto b = make_as<action_lock_melee_attack>("actions/ai/lock_melee_attack");
    const std::vector<pin_ref> out = pins(*b, false);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].pin, &b->finish);
}

TEST(ai_cover_actions, newBlocksHoldTheirDefaults) {
    auto follow = make_as<action_ai_follow>("actions/ai/follow");
    EXPECT_EQ(follow->params.flags, 0xFFFFFFFFu);
    EXPECT_EQ(follow->params.leader.id, link_no_id);
    auto lead = make_as<action_ai_lead>("actions/ai/lead");
    EXPECT_EQ(lead->params.flags, 10u);
    EXPECT_FLOAT_EQ(lead->params.max_distance, 120.0f);
    auto obstacle = make_as<action_static_obstacle>("actions/ai/static_obstacle");
    EXPECT_FLOAT_EQ(obstacle->radius, 0.0f);
    EXPECT_FLOAT_EQ(obstacle->height, 1000.0f);
    auto face = make_as<action_arahind_face_enemy>("actions/ai/arahind face enemy");
    EXPECT_EQ(face->face_enemy_move, 1);
    EXPECT_EQ(face->face_enemy_stand, 0);
}

TEST(ai_cover_actions, loadedMaximaStayAboveTheirMinima) {
    loaded_script s = vs_test::load_script("follow", R"(
    block "actions/ai/follow" {
        leader : entity_link, uobject_link = 12
        wait_point : entity_link, uobject_link = none
        flags : flags32 = 0x3
        far_distance_min : fp32 = 6
        far_distance_max : fp32 = 5
        follow_distance_min : fp32 = 4
        follow_distance_max : fp32 = 4
        near_distance_min : fp32 = 2
        near_distance_max : fp32 = 1
        near_delay_min : u32 = 6000
        near_delay_max : u32 = 6000
        max_distance : fp32 = 100
    }
    block "actions/ai/lead" {
        follower : entity_link, uobject_link = none
        goal_point : entity_link, uobject_link = none
        next_point : entity_link, uobject_link = none
        wait_point : entity_link, uobject_link = none
        flags : flags32 = 0
        wait_distance_min : fp32 = 3
        wait_distance_max : fp32 = 1
        lead_distance_min : fp32 = 6
        lead_distance_max : fp32 = 6
        retrieve_distance_min : fp32 = 12
        retrieve_distance_max : fp32 = 11
        success_distance : fp32 = 2
        max_distance : fp32 = 50
    })");
    ASSERT_TRUE(s.container);
    const follow_params& f = s.block<action_ai_follow>(0).params;
    EXPECT_EQ(f.leader.id, 12u);
    EXPECT_EQ(f.flags, 3u);
    EXPECT_FLOAT_EQ(f.far_distance_max, 5.0f) << "the far range is kept as read";
    EXPECT_FLOAT_EQ(f.follow_distance_max, 4.0f + follow_params::min_range);
    EXPECT_FLOAT_EQ(f.near_distance_max, 2.0f + follow_params::min_range);
    EXPECT_EQ(f.near_delay_max, 6001u);
    const lead_params& l = s.block<action_ai_lead>(1).params;
    EXPECT_FLOAT_EQ(l.wait_distance_max, 3.0f);
    EXPECT_FLOAT_EQ(l.lead_distance_max, 6.0f) << "equal is not smaller";
    EXPECT_FLOAT_EQ(l.retrieve_distance_max, 12.0f);
    EXPECT_FLOAT_EQ(l.max_distance, 50.0f);
}

TEST(ai_cover_actions, rangesThatAreNoFiniteNumbersKeepTheDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto bad = make_as<action_ai_follow>("actions/ai/follow");
    bad->params.far_distance_min = nan;
    bad->params.follow_distance_max = inf;
    bad->params.max_distance = -inf;
    auto bad_lead = make_as<action_ai_lead>("actions/ai/lead");
    bad_lead->params.lead_distance_min = nan;
    bad_lead->params.success_distance = inf;
    for (vs_block* b : {static_cast<vs_block*>(bad.get()), static_cast<vs_block*>(bad_lead.get())}) {
        storage_ref storage{memory_writer::create()};
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
        b->save_props(*w);
        w->finish();
        auto back = make(b == bad.get() ? "actions/ai/follow" : "actions/ai/lead");
        ref_ptr<archive_stream> r =
            archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
        back->load_props(*r, 20);
        EXPECT_FALSE(r->failed());
        if (b == bad.get()) {
            const follow_params& f = static_cast<action_ai_follow&>(*back).params;
            EXPECT_FLOAT_EQ(f.far_distance_min, 8.0f);
            EXPECT_FLOAT_EQ(f.follow_distance_max, 5.0f);
            EXPECT_FLOAT_EQ(f.max_distance, 120.0f);
        } else {
            const lead_params& l = static_cast<action_ai_lead&>(*back).params;
            EXPECT_FLOAT_EQ(l.lead_distance_min, 5.0f);
            EXPECT_FLOAT_EQ(l.lead_distance_max, 7.0f);
            EXPECT_FLOAT_EQ(l.success_distance, 8.0f);
        }
    }
}

struct thing : ref_object {};

TEST(ai_cover_actions, aCopyOverHeldLinksDropsThemAndSharesTheSources) {
    ref_ptr<thing> a(new thing), b(new thing);
    weak_ref seen_a, seen_b;
    seen_a.set_object(a.get());
    seen_b.set_object(b.get());
    auto count = [](const weak_ref& r) { return r.cell()->count.load(); };

    auto from = make_as<action_ai_follow>("actions/ai/follow");
    auto onto = make_as<action_ai_follow>("actions/ai/follow");
    from->params.leader.link = seen_b;
    from->params.leader.id = 7;
    from->params.leader.valid = 1;
    from->params.near_delay_max = 12345;
    onto->params.leader.link = seen_a;
    onto->params.wait_point.link = seen_a;
    const int32_t a_before = count(seen_a), b_before = count(seen_b);
    onto->copy_from(*from);
    EXPECT_EQ(count(seen_a), a_before - 2) << "the links held are released";
    EXPECT_EQ(count(seen_b), b_before + 1);
    EXPECT_EQ(onto->params.leader.link.get(), b.get());
    EXPECT_EQ(onto->params.leader.id, 7u);
    EXPECT_TRUE(onto->params.wait_point.link.empty());
    EXPECT_EQ(onto->params.near_delay_max, 12345u);
    onto->copy_from(*onto);
    EXPECT_EQ(onto->params.leader.link.get(), b.get()) << "a copy onto itself changes nothing";

    lead_params lp, lq;
    lp.follower.link = seen_a;
    lq.goal_point.link = seen_b;
    lq.flags = 3;
    lp.copy_from(lq);
    EXPECT_TRUE(lp.follower.link.empty());
    EXPECT_EQ(lp.goal_point.link.get(), b.get());
    EXPECT_EQ(lp.flags, 3u);
}

// An entity layer that places every entity at one point.
struct placed_entities final : vs_entities {
    vs_entities* previous = vs_get_entities();
    float at[3] = {0, 0, 0};
    placed_entities() { vs_set_entities(this); }
    ~placed_entities() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        if (!e.is_alive()) return false;
        for (int i = 0; i < 3; ++i)
            out[i] = at[i];
        return true;
    }
};

struct marker_case {
    float radius;
    float x;
    bool alive;
    bool passed;
};
class lead_marker : public ::testing::TestWithParam<marker_case> {};

TEST_P(lead_marker, isPassedOnlyBeyondASetRadiusByALiveEntity) {
    const marker_case& c = GetParam();
    placed_entities level;
    level.at[0] = c.x;
    level.at[1] = 2.0f;
    ref_ptr<thing> t(new thing);
    uobject_link link;
    if (c.alive) link.link.set_object(t.get());
    // The fourth value of the point does not count.
    EXPECT_EQ(lead_marker_passed(vec4f{0.0f, 2.0f, 0.0f, 1000.0f}, c.radius, link), c.passed);
}
INSTANTIATE_TEST_SUITE_P(
    table, lead_marker,
    ::testing::Values(marker_case{-1.0f, 100.0f, true, false}, marker_case{5.0f, 5.0f, true, false},
                      marker_case{5.0f, 5.001f, true, true}, marker_case{5.0f, -6.0f, true, true},
                      marker_case{5.0f, 6.0f, false, false}, marker_case{0.0f, 0.0f, true, false}));

} // namespace
