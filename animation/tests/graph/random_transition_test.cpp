// The transition that picks its target among its sources each time it is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/graph/anim_node_registry.h"
#include "animation/graph/transitions/random_transition_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "testing/archive_bytes.h"

namespace {

using graph_fixture::probe_node;

// The transition gets its "from" link and a null target, so whatever target a take reports can
// come only from the choice's source list.
struct random_rig {
    random_transition_node t;
    probe_node from;
    anim_instance_storage st;
    anim_context ctx;
    random_rig(std::initializer_list<anim_node*> sources) {
        ctx.storage = &st;
        t.set_links(&from, nullptr);
        random_choice& c = t.choice();
        for (anim_node* s : sources)
            c.sources.push_back(s);
        // Runs once the last source is in: the record test then writes probs[0] and probs[1]
        // without sizing that list itself.
        c.fit_lists();
        t.set_speed(2.0f);
    }
    // Members are destroyed in reverse order, so from goes before t; dropping the links in the
    // body, while both still live, leaves t no pointer to a dead probe.
    ~random_rig() { t.release_links(); }
    // Takes the transition over from a running "from" at time now; the target it picked.
    anim_node* take(uint32_t now, bool* ok = nullptr) {
        void* from_slot = nullptr;
        from.start_instance(&from_slot, now, ctx, str_shared());
        void* slot = nullptr;
        const bool took = t.take_over(&slot, &from, from_slot, now, ctx);
        if (ok) *ok = took;
        // The pick is read before the stop, because it belongs to the instance: asked with a null
        // slot, to_node answers null. What is returned is a node of the caller's, so it outlives
        // the stop.
        anim_node* to = slot ? t.to_node(slot) : nullptr;
        if (slot) t.stop_instance(&slot, now, ctx, true);
        return to;
    }
};

} // namespace

TEST(random_transition_node, aSingleTargetIsAlwaysPickedAndStartedAndNoTargetIsKnownWithoutAnInstance) {
    probe_node only, elsewhere;
    // The null source beside the real one shows that an empty entry is passed over in the pick.
    random_rig r({nullptr, &only});
    EXPECT_EQ(r.t.to_node(nullptr), nullptr);
    EXPECT_TRUE(r.t.leads_to(&only));
    EXPECT_FALSE(r.t.leads_to(&elsewhere));
    EXPECT_FALSE(r.t.leads_to(nullptr));
    for (uint32_t i = 0; i < 20; ++i) {
        bool ok = false;
        EXPECT_EQ(r.take(1000 + 500 * i, &ok), &only) << i;
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(only.inits, 20u) << "each pick started the target";
}

TEST(random_transition_node, aPickOfNothingLeavesTheBlendWithoutItsTarget) {
    random_rig r({nullptr, nullptr});
    bool ok = true;
    EXPECT_EQ(r.take(1000, &ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(random_transition_node, itsRecordIsTheTransitionsThenTheChoiceAndSavesBackTheSame) {
    probe_node a, b;
    random_rig r({&a, &b});
    r.t.choice().probs[0] = 0.25f;
    r.t.choice().probs[1] = 0.75f;
    // With random at 0 the larger probability decides, so b at 0.75 beats a at 0.25 in the takes
    // at the end of the test.
    r.t.choice().random = 0;
    r.t.choice().fade = 4000;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { r.t.save_config(nullptr, w); });
    anim_node_registry reg;
    register_anim_node_classes(reg);
    anim_node_factory* f = reg.find(crc32("state/random_transition", std::strlen("state/random_transition")));
    ASSERT_NE(f, nullptr);
    auto* n = static_cast<random_transition_node*>(f->create());
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(n->load_config(nullptr, *rd, anim_context()));
    ASSERT_EQ(n->choice().sources.size(), 2u);
    EXPECT_FLOAT_EQ(n->choice().probs[1], 0.75f);
    EXPECT_EQ(n->choice().random, 0);
    EXPECT_EQ(n->choice().fade, 4000);
    // Comparing whole records also covers the fields not checked one by one above.
    EXPECT_EQ(test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                          [&](archive_stream& w) { n->save_config(nullptr, w); }),
              bytes);
    // Without chance the likelier source is the pick every time.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(r.take(1000 + 100 * i), &b);
    delete n;
}
