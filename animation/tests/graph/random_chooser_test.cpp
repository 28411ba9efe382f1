// The random chooser: which source a start picks under the probabilities, the pick mask and the
// fades, the shortest path when no candidate may be placed, re-picks at a source's end, requests.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "animation/graph/blenders/random_chooser_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"

namespace {

using graph_fixture::probe_node;

// A probe whose root path runs the given length along z.
class path_probe final : public probe_node {
  public:
    explicit path_probe(float len = 0.0f) : length(len) {}
    bool root_path_points_static(const anim_context&, vec4f* p) override {
        for (int i = 0; i < 4; ++i)
            p[i] = {0.0f, 0.0f, length * float(i) / 3.0f, 0.0f};
        return true;
    }
    bool root_transform_static(const anim_context&, pose_triple& out, float) override {
        out = pose_triple{};
        out.translation = {0.0f, 0.0f, length, 0.0f};
        return true;
    }
    float length;
};

struct chooser_rig {
    random_chooser_node chooser;
    std::vector<path_probe*> probes;
    anim_instance_storage st;
    anim_context ctx;
    chooser_rig(const std::vector<float>& probs, bool random, bool once = true) {
        ctx.storage = &st;
        random_choice& c = chooser.choice();
        for (float p : probs) {
            probes.push_back(new path_probe());
            c.sources.push_back(probes.back());
            c.probs.push_back(p);
        }
        c.fit_lists();
        c.random = random ? 1 : 0;
        c.once = once ? 1 : 0;
        c.fade = 10000;
    }
    ~chooser_rig() {
        chooser.release_links();
        for (path_probe* p : probes)
            delete p;
    }
    // The source a fresh start picks at time now with the mask given (-1: none).
    int pick(uint32_t& mask, uint32_t now) {
        anim_node* s = nullptr;
        pose_triple root;
        const int32_t i = chooser.choice().choose(mask, s, root, now, ctx);
        if (i >= 0) chooser.choice().set_last_pick(uint32_t(i), now);
        return i;
    }
};

TEST(random_chooser_node, withoutChanceTheLikeliestWinsAndEqualsGoToTheLowestIndex) {
    struct fixed_case {
        std::vector<float> probs;
        int want;
    } cases[] = {{{0.2f, 0.7f, 0.1f}, 1}, {{0.5f, 0.5f, 0.5f}, 0}, {{0.1f, 0.3f, 0.3f}, 1}};
    for (const fixed_case& c : cases) {
        chooser_rig r({}, false);
        for (float p : c.probs) {
            r.probes.push_back(new path_probe());
            r.chooser.choice().sources.push_back(r.probes.back());
            r.chooser.choice().probs.push_back(p);
        }
        r.chooser.choice().fit_lists();
        uint32_t mask = 0;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(r.pick(mask, 1000 + 10 * k), c.want) << "every time";
    }
}

TEST(random_chooser_node, aCycleWalksTheUnpickedSourcesFirstAndARecentPickIsFadedOut) {
    engine_random_seed(7);
    chooser_rig r({0.1f, 0.1f, 0.1f}, true);
    // Source 2 was picked in this cycle; of the others, source 0 a moment ago (an earlier cycle),
    // source 1 long ago.
    for (int k = 0; k < 20; ++k) {
        r.chooser.choice().set_last_pick(0, 99999);
        r.chooser.choice().set_last_pick(1, 50000);
        uint32_t mask = 0x4;
        EXPECT_EQ(r.pick(mask, 100000), 1) << "the faded pick loses to the one long past";
        EXPECT_EQ(mask, 0x6u);
    }
    // Picked in the cycle, a source comes after every other, whatever its weight; alone unpicked
    // but empty, the picked ones play again.
    chooser_rig w({5.0f, 0.001f}, true);
    for (int k = 0; k < 20; ++k) {
        uint32_t mask = 0x1;
        EXPECT_EQ(w.pick(mask, 1000 + k), 1) << k;
    }
    w.chooser.choice().sources[1] = nullptr;
    uint32_t lone = 0x1;
    EXPECT_EQ(w.pick(lone, 5000), 0);
    // Every source picked: the mask starts again and holds only the new pick.
    uint32_t mask = 0x7;
    const int i = r.pick(mask, 200000);
    ASSERT_GE(i, 0);
    EXPECT_EQ(mask, 1u << uint32_t(i));
    // An empty mask scales every weight alike: a source of probability 0 never comes first.
    chooser_rig z({0.0f, 0.3f}, true);
    for (int k = 0; k < 20; ++k) {
        uint32_t m = 0;
        EXPECT_EQ(z.pick(m, 1000 + k), 1);
    }
}

// Re-picking at each source's end with random set, a chooser never plays one source twice running,
// across its cycles too; a lone source plays again.
TEST(random_chooser_node, rePicksAtEachEndNeverRepeatTheSourceThatJustPlayed) {
    for (const std::vector<float>& probs :
         {std::vector<float>{0.5f, 0.5f}, {0.9f, 0.1f}, {0.2f, 0.3f, 0.5f}}) {
        engine_random_seed(11);
        chooser_rig r(probs, true, false);
        r.chooser.choice().fade = 5000;
        void* slot = nullptr;
        r.chooser.start_instance(&slot, 1000, r.ctx, str_shared());
        ASSERT_NE(slot, nullptr);
        anim_node* last = static_cast<random_chooser_instance*>(slot)->source;
        std::vector<int> seen(probs.size(), 0);
        for (uint32_t k = 1; k <= 40; ++k) {
            static_cast<path_probe*>(last)->finish = true;
            r.chooser.update(&slot, 1000 + 2000 * k, 1000 + 2000 * k + 33, r.ctx, nullptr);
            static_cast<path_probe*>(last)->finish = false;
            anim_node* now = static_cast<random_chooser_instance*>(slot)->source;
            ASSERT_NE(now, nullptr);
            EXPECT_NE(now, last) << "pick " << k << " of " << probs.size();
            for (size_t i = 0; i < probs.size(); ++i)
                if (r.probes[i] == now) ++seen[i];
            last = now;
        }
        for (size_t i = 0; i < probs.size(); ++i)
            EXPECT_GT(seen[i], 0) << i;
        r.chooser.stop_instance(&slot, 0, r.ctx, true);
    }
    engine_random_seed(3);
    chooser_rig alone({0.5f}, true, false);
    void* slot = nullptr;
    alone.chooser.start_instance(&slot, 1000, alone.ctx, str_shared());
    alone.probes[0]->finish = true;
    alone.chooser.update(&slot, 3000, 3033, alone.ctx, nullptr);
    EXPECT_EQ(static_cast<random_chooser_instance*>(slot)->source, alone.probes[0]);
    EXPECT_EQ(alone.probes[0]->inits, 2);
    alone.chooser.stop_instance(&slot, 0, alone.ctx, true);
}

// Entered again through a fresh record (as after a wave), a chooser goes on with the object's round:
// never the source that played last while another can, even long after the fade.
TEST(random_chooser_node, aChooserEnteredAgainGoesOnWithItsObjectsRound) {
    for (const std::vector<float>& probs :
         {std::vector<float>{0.5f, 0.5f}, {0.9f, 0.1f}, {0.2f, 0.3f, 0.5f}}) {
        engine_random_seed(5);
        chooser_rig r(probs, true, false);
        r.chooser.choice().fade = 5000;
        anim_pick_memory memory;
        r.ctx.picks = &memory;
        anim_node* last = nullptr;
        std::vector<int> seen(probs.size(), 0);
        for (uint32_t k = 0; k < 20; ++k) {
            void* slot = nullptr;
            const uint32_t t = 1000 + 20000 * k;
            r.chooser.start_instance(&slot, t, r.ctx, str_shared());
            ASSERT_NE(slot, nullptr);
            anim_node* now = static_cast<random_chooser_instance*>(slot)->source;
            ASSERT_NE(now, nullptr);
            EXPECT_NE(now, last) << "run " << k << " of " << probs.size();
            for (size_t i = 0; i < probs.size(); ++i)
                if (r.probes[i] == now) ++seen[i];
            last = now;
            r.chooser.stop_instance(&slot, t + 500, r.ctx, true);
        }
        for (size_t i = 0; i < probs.size(); ++i)
            EXPECT_GT(seen[i], 0) << i;
        ASSERT_EQ(memory.entries.size(), 1u);
        EXPECT_EQ(memory.entries[0].node, &r.chooser);
    }
}

TEST(random_chooser_node, placedInTheWorldWithoutAMapTheShortestPathPlaysAndTheMaskStays) {
    const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    chooser_rig r({0.9f, 0.1f, 0.5f}, false);
    r.probes[0]->length = 3.0f;
    r.probes[1]->length = 1.0f;
    r.probes[2]->length = 2.0f;
    r.chooser.choice().place_on_map = 1;
    r.ctx.owner_world = world;
    uint32_t mask = 0;
    EXPECT_EQ(r.pick(mask, 1000), 1);
    EXPECT_EQ(mask, 0u);
    // Without an owner every candidate passes: the likeliest plays.
    r.ctx.owner_world = nullptr;
    EXPECT_EQ(r.pick(mask, 2000), 0);
    EXPECT_EQ(mask, 1u);
}

TEST(random_chooser_node, aFinishedSourceIsReplacedAtTheStepsEndAndItsEndReachesTheParent) {
    chooser_rig r({0.5f, 0.4f}, false, false);
    void* slot = nullptr;
    r.chooser.start_instance(&slot, 0, r.ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    auto* ci = static_cast<random_chooser_instance*>(slot);
    EXPECT_EQ(ci->source, r.probes[0]);
    r.probes[0]->finish = true;
    uint32_t finished = 0;
    r.chooser.update(&slot, 0, 33, r.ctx, &finished);
    EXPECT_EQ(finished, 1u);
    EXPECT_EQ(r.probes[0]->inits, 2) << "picked anew";
    EXPECT_EQ(r.probes[0]->deinits, 1);
    EXPECT_NE(static_cast<random_chooser_instance*>(slot)->source_instance, nullptr);
    r.chooser.stop_instance(&slot, 0, r.ctx, true);
    EXPECT_EQ(r.st.instance_bytes, 0);
}

TEST(random_chooser_node, aRequestHoldsOnlyWhenEverySourceTakesItAndNothingPickedAnswersNothing) {
    chooser_rig r({0.5f, 0.4f}, false);
    for (path_probe* p : r.probes)
        p->takes_name = str_shared("turn");
    r.probes[0]->takes = true;
    void* slot = nullptr;
    r.chooser.start_instance(&slot, 0, r.ctx, str_shared());
    EXPECT_FALSE(r.chooser.handle_request(slot, r.ctx, str_shared("turn"), 0.0f, {}, {}, {}, 0, 0))
        << "the other source refuses it";
    r.probes[1]->takes = true;
    EXPECT_TRUE(r.chooser.handle_request(slot, r.ctx, str_shared("turn"), 0.0f, {}, {}, {}, 0, 0));
    r.chooser.stop_instance(&slot, 0, r.ctx, true);
    // All sources empty: nothing picked, nothing answered.
    chooser_rig e({0.5f}, true);
    e.chooser.choice().sources[0] = nullptr;
    e.chooser.start_instance(&slot, 0, e.ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<random_chooser_instance*>(slot)->source, nullptr);
    float f = 0.0f;
    EXPECT_FALSE(e.chooser.phase(slot, e.ctx, f));
    e.chooser.stop_instance(&slot, 0, e.ctx, true);
}

TEST(random_chooser_node, twoObjectsOfOneGraphPickOnTwoThreads) {
    chooser_rig r({0.5f, 0.5f, 0.5f}, true);
    // Both threads write the shared pick times; each reads whole words.
    std::thread a([&] {
        uint32_t mask = 0;
        for (uint32_t k = 1; k < 3000; ++k) {
            anim_node* s = nullptr;
            pose_triple p;
            bool placed = false;
            r.chooser.choice().choose_and_place(mask, s, p, placed, k, r.ctx);
        }
    });
    std::thread b([&] {
        uint32_t mask = 0;
        for (uint32_t k = 1; k < 3000; ++k) {
            anim_node* s = nullptr;
            pose_triple p;
            bool placed = false;
            r.chooser.choice().choose_and_place(mask, s, p, placed, 100000 + k, r.ctx);
        }
    });
    a.join();
    b.join();
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t t = r.chooser.choice().last_pick(i);
        EXPECT_TRUE(t == 0 || (t >= 1 && t < 3000) || (t > 100000 && t < 103000)) << t;
    }
}

} // namespace

// A pick's work lists stay inline for a dozen sources: picking asks nothing of the heap, random or
// not, with a mask or without.
TEST(random_chooser_node, aPickAmongADozenSourcesTakesNothingFromTheHeap) {
    for (const bool random : {false, true}) {
        chooser_rig r({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f}, random);
        uint32_t mask = 0x5;
        const uint64_t before = global_heap::calls_on_this_thread();
        for (uint32_t k = 0; k < 24; ++k)
            ASSERT_GE(r.pick(mask, 1000 + 40 * k), 0);
        EXPECT_EQ(global_heap::calls_on_this_thread(), before) << random;
    }
}
