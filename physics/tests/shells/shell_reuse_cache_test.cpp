/*
 * Puts unbound shells through the cache's cycle: a shell is parked under its model and parameters,
 * can be taken once the changed shells have been collected, and then goes to a new owner or is
 * handed back at level end. Parking and taking both mark a shell as changed, and collecting the
 * changed shells ends its transition. The last test covers the cache's separate queue of model
 * prefetch requests, which is also emptied by taking it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/refs/ref_counted.h"
#include "physics/tests/shells/shell_fixture.h"
#include "physics/shells/shell_reuse_cache.h"

namespace {

using shell_test::test_owner;

struct parked_shells : ::testing::Test {
    // A shell parked under the model and parameters, its transition over.
    cphysics_shell* park(const char* model, shell_creation_params p, bool settle = true) {
        shells.emplace_back(new cphysics_shell);
        cphysics_shell* s = shells.back().get();
        s->bind_owner(&first_owner);
        cache.park_shell(s, str_shared(model), p);
        // Until this collection runs, reuse_shell answers null for the shell, so a test that wants
        // to take it straight away leaves settle at true.
        if (settle) cache.take_changed_shells();
        return s;
    }
    // Declared before the cache and so destroyed after it, because the cache works on raw pointers
    // to these shells.
    std::vector<std::unique_ptr<cphysics_shell>> shells;
    shell_reuse_cache cache;
    test_owner first_owner, next_owner;
};

TEST_F(parked_shells, aShellParkedThisFrameCannotBeTakenYet) {
    cphysics_shell* s = park("flag", {5, 1, 2}, false);
    EXPECT_EQ(s->owner(), nullptr) << "parking unbinds the owner";
    EXPECT_EQ(cache.reuse_shell(str_shared("flag"), {5, 1, 2}, &next_owner), nullptr);
    const u_vector<cphysics_shell*> changed = cache.take_changed_shells();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(cache.reuse_shell(str_shared("flag"), {5, 1, 2}, &next_owner), s);
    EXPECT_EQ(s->owner(), &next_owner);
    EXPECT_NE(s->test_flags(shell_in_transition), 0u) << "taken: in transition until the next pass";
    EXPECT_EQ(cache.parked(), 0u);
    // Taking the shell lists it as changed once more, so a second collection is needed to clear
    // its transition flag.
    EXPECT_EQ(cache.take_changed_shells().size(), 1u);
    EXPECT_EQ(s->test_flags(shell_in_transition), 0u);
}

TEST_F(parked_shells, parametersMatchWithinAHundredthOrByTheSharedBit) {
    // A difference of 0.005 still matches and 0.02 does not. Flags 6 and 5 have bit 4 in common
    // yet fail, so not just any common bit will do; with 0x200000 on both sides, 9, 9 matches 1,
    // 2. With that bit on one side alone, even equal parameters fail.
    struct {
        shell_creation_params parked, asked;
        const char* model;
        bool reused;
    } cases[] = {
        {{5, 1.005f, 2}, {5, 1, 2}, "flag", true},
        {{5, 1.02f, 2}, {5, 1, 2}, "flag", false},
        {{6, 1, 2}, {5, 1, 2}, "flag", false},
        {{5, 1, 2.5f}, {5, 1, 2}, "flag", false},
        {{0x200000, 9, 9}, {0x200001, 1, 2}, "flag", true},
        {{0x200000, 1, 2}, {0, 1, 2}, "flag", false},
        {{5, 1, 2}, {5, 1, 2}, "curtain", false},
    };
    for (const auto& c : cases) {
        shell_reuse_cache fresh;
        cphysics_shell s;
        fresh.park_shell(&s, str_shared(c.model), c.parked);
        fresh.take_changed_shells();
        EXPECT_EQ(fresh.reuse_shell(str_shared("flag"), c.asked, &next_owner) == &s, c.reused)
            << c.parked.flags << " " << c.parked.first << " " << c.model;
        // Empties the cache while s still exists, since s is destroyed before fresh at the end of
        // the pass.
        fresh.take_parked_shells();
    }
}

TEST_F(parked_shells, takingAShellMovesTheLastIntoItsPlaceAndLevelEndTakesTheRest) {
    cphysics_shell* a = park("flag", {1, 0, 0});
    cphysics_shell* b = park("flag", {2, 0, 0});
    cphysics_shell* c = park("flag", {3, 0, 0});
    EXPECT_EQ(cache.reuse_shell(str_shared("flag"), {1, 0, 0}, &next_owner), a);
    // Parked as a, b, c; taking a puts c into slot 0 and leaves c, b. Code that walks the parked
    // shells by index can't rely on parking order after a take.
    const u_vector<cphysics_shell*> rest = cache.take_parked_shells();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], c);
    EXPECT_EQ(rest[1], b);
    EXPECT_EQ(a->test_flags(shell_in_transition), 0u) << "the taken shell's transition ends with the level";
    EXPECT_EQ(cache.parked(), 0u);
}

struct prefetched : ref_object {};

TEST(shell_prefetch, anOwnerQueuedTwiceIsFetchedOnce) {
    shell_reuse_cache cache;
    ref_ptr<prefetched> a(new prefetched), b(new prefetched);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    cache.queue_model_prefetch(ra);
    cache.queue_model_prefetch(rb);
    // The second request for ra is dropped, and the queue keeps the order of first requests: a, b.
    cache.queue_model_prefetch(ra);
    u_vector<weak_ref> q = cache.take_prefetch_requests();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].get<prefetched>(), a.get());
    EXPECT_EQ(q[1].get<prefetched>(), b.get());
    EXPECT_TRUE(cache.take_prefetch_requests().empty());
    cache.queue_model_prefetch(ra);
    EXPECT_EQ(cache.take_prefetch_requests().size(), 1u) << "a taken queue starts over";
}

} // namespace
