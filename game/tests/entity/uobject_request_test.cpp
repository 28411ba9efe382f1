// Animation requests: stages by name, starts refused or taken, binding, motion velocity and heading,
// and the saved record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/entity/uobject/uobject_request.h"
#include "testing/archive_bytes.h"

namespace {

// A controller whose answers are set by the test and which records what it is asked, in order. By
// default run_request answers 0, which the request takes as a refusal.
struct graph_double : anim_request_view {
    int32_t answer = 0;
    int32_t can = 0;
    float duration = 0.0f;
    bool has_motion = false;
    vec3f shift{0, 0, 0};
    matrix pose = matrix::identity();
    std::vector<std::string> calls;
    std::vector<std::string> requests;
    delegate last_end;
    void set_context(uintptr_t a, uintptr_t b) override {
        // Both context values go into one number, so "context 0" stands for a cleared pair.
        calls.push_back("context " + std::to_string(a + b));
    }
    void reset() override { calls.push_back("reset"); }
    void update() override { calls.push_back("update"); }
    void stop() override { calls.push_back("stop"); }
    int32_t run_request(const str_shared& name, float, const delegate&, const delegate&, const delegate& end,
                        uint32_t, uint32_t) override {
        // A std::string must not be built from a null pointer, so a name without text is recorded
        // as empty.
        requests.push_back(name.c_str() ? name.c_str() : "");
        last_end = end;
        return answer;
    }
    int32_t can_run(const str_shared&) override { return can; }
    float motion_duration() override { return duration; }
    bool motion_displacement(vec3f& out) override {
        out = shift;
        return has_motion;
    }
    bool motion_transform(matrix& out) override {
        out = pose;
        return has_motion;
    }
};

struct three_params : anim_graph {
    uint32_t parameter_count() const override { return 3; }
};

// Notes how long the list is at the moment of the call, which shows that it was sized before the
// owner fills it.
struct binder : request_parameter_owner {
    uint32_t seen = 0;
    void bind_parameters(u_small_vector<vs_value, 8>& list) override { seen = list.size(); }
};

// The request holds the address of a controller pointer, and here that pointer is null. A start
// then returns 0 with all three stages set, so nothing is left waiting for a motion that will not
// play. A failed velocity also clears its output.
TEST(uobject_request, withoutAControllerAStartIsFinishedAtOnce) {
    anim_request_view* none = nullptr;
    uobject_request r(&none, nullptr);
    EXPECT_EQ(r.start(str_shared("jump"), 0), 0);
    EXPECT_EQ(r.begin0_reached + r.begin1_reached + r.end_reached, 3);
    EXPECT_FALSE(r.probe(str_shared("jump")));
    EXPECT_EQ(r.test(str_shared("jump")), 0);
    vec3f v{1, 1, 1};
    EXPECT_FALSE(r.velocity(v));
    EXPECT_EQ(v.x + v.y + v.z, 0.0f);
}

// The controller's answer is returned unchanged. 0 marks all the stages reached, while 5 clears
// the three that the refusal before it had set. The refused start was passed on too, hence two
// recorded requests.
TEST(uobject_request, aRefusedStartFinishesAndATakenOneWaitsForItsStages) {
    graph_double g;
    anim_request_view* slot = &g;
    uobject_request r(&slot, nullptr);
    EXPECT_EQ(r.start(str_shared("jump"), 0), 0);
    EXPECT_TRUE(r.finished());
    g.answer = 5;
    EXPECT_EQ(r.start(str_shared("jump"), 0), 5);
    EXPECT_EQ(r.begin0_reached + r.begin1_reached + r.end_reached, 0);
    ASSERT_EQ(g.requests.size(), 2u);
    EXPECT_EQ(g.requests[1], "jump");
    EXPECT_EQ(g.calls.back(), "update") << "the controller is refreshed before the request";
}

// A stage is accepted only when its name matches the current request, so a late notice from
// another motion changes nothing. Reaching a stage also marks those before it: begin1 sets begin0,
// and the end sets both.
TEST(uobject_request, stagesCountOnlyForTheirOwnRequest) {
    graph_double g;
    g.answer = 1;
    anim_request_view* slot = &g;
    uobject_request r(&slot, nullptr);
    r.start(str_shared("jump"), 0);
    r.stage_end(str_shared("crouch"));
    r.stage_begin1(str_shared("crouch"));
    EXPECT_EQ(r.begin0_reached + r.begin1_reached + r.end_reached, 0);
    r.stage_begin1(str_shared("jump"));
    EXPECT_EQ(r.begin0_reached, 1);
    EXPECT_EQ(r.begin1_reached, 1);
    EXPECT_EQ(r.end_reached, 0);

    // Starting again clears the stages, so the three set below come from the end notice alone.
    r.start(str_shared("jump"), 0);
    r.stage_end(str_shared("jump"));
    EXPECT_EQ(r.begin0_reached + r.begin1_reached + r.end_reached, 3) << "the end alone sets all three";
}

TEST(uobject_request, bindingSizesTheParametersOrEmptiesEverything) {
    graph_double g;
    anim_request_view* slot = &g;
    uobject_request r(&slot, nullptr);
    three_params graph;
    binder owner;
    // The list gets the graph's parameter count, 3, before the owner is called. A freshly bound
    // request counts as finished, as nothing has been started on it.
    r.bind(&owner, &graph, 1, 2);
    EXPECT_EQ(r.parameters.size(), 3u);
    EXPECT_EQ(owner.seen, 3u);
    EXPECT_TRUE(r.finished());
    r.bind(nullptr, nullptr, 0, 0);
    EXPECT_EQ(r.parameters.size(), 0u);
    EXPECT_EQ(r.controller(), nullptr);
    ASSERT_GE(g.calls.size(), 2u);
    // Unbinding clears the controller's context first and resets it last, so the final two calls
    // are compared in that order.
    EXPECT_EQ(g.calls[g.calls.size() - 2], "context 0");
    EXPECT_EQ(g.calls.back(), "reset");
}

// Velocity is the motion's displacement over its duration, 3 / 1.5 = 2 along z. A zero duration is
// refused instead of divided by, and speed then reads 0.
TEST(uobject_request, velocityAndHeadingComeFromThePlayingMotion) {
    graph_double g;
    anim_request_view* slot = &g;
    uobject_request r(&slot, nullptr);
    g.has_motion = true;
    g.shift = {0, 0, 3};
    g.duration = 1.5f;
    vec3f v;
    ASSERT_TRUE(r.velocity(v));
    EXPECT_FLOAT_EQ(v.z, 2.0f);
    EXPECT_FLOAT_EQ(r.speed(), 2.0f);
    g.duration = 0.0f;
    EXPECT_FALSE(r.velocity(v)) << "a motion of no length has no velocity";
    EXPECT_FLOAT_EQ(r.speed(), 0.0f);

    float h = 1.0f;
    // Heading is taken from row 1 of the motion's transform. (1, 0, 0) gives a quarter turn, and
    // once x is cleared the row is all zero, which still succeeds with a heading of 0.
    g.pose[1][0] = 1.0f;
    g.pose[1][1] = 0.0f;
    g.pose[1][2] = 0.0f;
    ASSERT_TRUE(r.heading(h));
    EXPECT_NEAR(h, 1.5707963f, 1e-6f);
    g.pose[1][0] = 0.0f;
    ASSERT_TRUE(r.heading(h));
    EXPECT_EQ(h, 0.0f);
    g.has_motion = false;
    EXPECT_FALSE(r.heading(h));
}

TEST(uobject_request, theRecordRoundTrips) {
    graph_double g;
    g.answer = 1;
    anim_request_view* slot = &g;
    uobject_request r(&slot, nullptr);
    r.start(str_shared("open_door"), 0);
    // Only the first stage is set, so a record that mixed up the three flags would not read back
    // the same.
    r.stage_begin0(str_shared("open_door"));
    for (const uint8_t archive_flags : {uint8_t(0), uint8_t(1)}) {
        const std::vector<uint8_t> b = test_support::archive_bytes(
            uint8_t(archive_stream::flag_unsized | archive_flags), [&](archive_stream& w) { r.io_state(w); });
        // The same io_state call writes and reads, depending on the stream. The reading request
        // has no controller, so the name and stages can only come from the record.
        anim_request_view* none = nullptr;
        uobject_request back(&none, nullptr);
        ref_ptr<archive_stream> rd = test_support::archive_reader(b);
        ASSERT_TRUE(rd);
        ASSERT_TRUE(back.io_state(*rd));
        EXPECT_STREQ(back.name.c_str(), "open_door");
        EXPECT_EQ(back.begin0_reached, 1);
        EXPECT_EQ(back.begin1_reached, 0);
        EXPECT_EQ(back.end_reached, 0);
    }
}

} // namespace
