/*
 * Checks how a physics_pair_list steps, notifies, removes and destroys pairs of a condition and an
 * action. Both doubles append a mark for each call to one shared string, so a single compare
 * proves which calls came and in what order. Their answers are fixed by the state given at
 * construction, and each deletes itself when destroyed, so a test hands them over with add and
 * never frees them.
 */
#include <gtest/gtest.h>

#include <string>

#include "physics/world/physics_element.h"

namespace {

// Writes what happens to each side into one shared journal.
struct journal {
    // A mark and a name per call: n for notice, s for step, ~ for destroy; small letters are
    // conditions, capitals actions. "sA~C~c" reads: A stepped, then C and c were destroyed.
    std::string text;
};

// Filled by position: {true} is finished, {false, false} does not hold, {false, true, &object}
// runs and matches that object.
struct side_state {
    bool finished = false;
    bool holds = true;
    const void* match = nullptr;
};

struct test_condition final : physics_pair_condition {
    test_condition(journal& j, char name, side_state s) : j(j), name(name), s(s) {}
    bool finished() override { return s.finished; }
    // Without the null test, a side with the default null match would answer yes to a null query.
    bool matches(const void* o) override { return o && o == s.match; }
    void notice(void*, void*) override { j.text += std::string("n") + name; }
    void destroy() override {
        j.text += std::string("~") + name;
        delete this;
    }
    bool holds() override { return s.holds; }
    // The journal must outlive the sides that write to it; each test declares it before the list.
    journal& j;
    char name;
    side_state s;
};

struct test_action final : physics_pair_action {
    test_action(journal& j, char name, side_state s) : j(j), name(name), s(s) {}
    bool finished() override { return s.finished; }
    bool matches(const void* o) override { return o && o == s.match; }
    void notice(void*, void*) override { j.text += std::string("n") + name; }
    void destroy() override {
        j.text += std::string("~") + name;
        delete this;
    }
    void step(float) override { j.text += std::string("s") + name; }
    journal& j;
    char name;
    side_state s;
};

TEST(physics_pairs, anUpdateStepsHeldPairsAndDropsFinishedOnesOncePerFrame) {
    journal j;
    physics_pair_list list;
    // Pair 1 runs; 2 does not hold; 3's condition is finished (no step); 4's action is finished.
    ASSERT_TRUE(list.add(new test_condition(j, 'a', {}), new test_action(j, 'A', {})));
    ASSERT_TRUE(list.add(new test_condition(j, 'b', {false, false}), new test_action(j, 'B', {})));
    ASSERT_TRUE(list.add(new test_condition(j, 'c', {true}), new test_action(j, 'C', {})));
    ASSERT_TRUE(list.add(new test_condition(j, 'd', {}), new test_action(j, 'D', {true})));
    list.update(7, 0.1f);
    EXPECT_EQ(j.text, "sA~C~c~D~d") << "the action goes before the condition";
    EXPECT_EQ(list.size(), 2u);
    j.text.clear();
    list.update(7, 5.0f);
    EXPECT_EQ(j.text, "") << "the same frame again";
    // Frame 8 is new, so A steps again, while the pair of b still does not hold and stays listed
    // without a step.
    list.update(8, 0.1f);
    EXPECT_EQ(j.text, "sA");
    j.text.clear();
    list.broadcast(nullptr, nullptr);
    EXPECT_EQ(j.text, "nAnanBnb") << "the action hears first";
    j.text.clear();
    list.clear();
    EXPECT_EQ(j.text, "~A~a~B~b");
    EXPECT_EQ(list.size(), 0u);
}

TEST(physics_pairs, removingMatchesKeepsTheOthersInOrder) {
    journal j;
    physics_pair_list list;
    int object = 0;
    const side_state plain{}, matching{false, true, &object};
    list.add(new test_condition(j, 'a', matching), new test_action(j, 'A', plain));
    list.add(new test_condition(j, 'b', plain), new test_action(j, 'B', plain));
    list.add(new test_condition(j, 'c', plain), new test_action(j, 'C', matching));
    list.add(new test_condition(j, 'd', plain), new test_action(j, 'D', plain));
    EXPECT_EQ(list.remove_matching(nullptr), 0u);
    // A match on either side takes the whole pair: the first goes by its condition, the third by
    // its action.
    EXPECT_EQ(list.remove_matching(&object), 2u);
    EXPECT_EQ(j.text, "~A~a~C~c");
    j.text.clear();
    list.update(1, 0.1f);
    EXPECT_EQ(j.text, "sBsD");
}

TEST(physics_pairs, aConditionAloneWatchesAndAPairWithoutConditionIsRefused) {
    journal j;
    physics_pair_list list;
    EXPECT_TRUE(list.add(new test_condition(j, 'a', {}), nullptr));
    list.update(1, 0.1f);
    EXPECT_EQ(j.text, "");
    // The refused action is destroyed inside add, so a caller must not touch it after a false
    // return.
    EXPECT_FALSE(list.add(nullptr, new test_action(j, 'B', {})));
    EXPECT_EQ(j.text, "~B") << "the action is not leaked";
    EXPECT_EQ(list.size(), 1u);
}

} // namespace
