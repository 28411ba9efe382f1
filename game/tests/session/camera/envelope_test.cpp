/*
 * Checks how an envelope turns a time into a value, and that its keys survive being saved and
 * loaded. The evaluation tests build small envelopes through make and compare the results with
 * numbers that can be worked out by hand. The envelope remembers the segment it last used in
 * cached_key, so some tests call evaluate several times on one object and depend on the order of
 * the calls. The envelope_io tests send an envelope through save and load, either whole or with
 * its bytes altered, and check what is left after a refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/session/camera/envelope.h"
#include "testing/log_recorder.h"

namespace {

// q16 codes of a few values: q = (v + 32) * 65535 / 64.
constexpr uint16_t q_zero = 32768; // about 0.00049
// The 65535 steps put both ends of the range exactly on a code, but leave 0 halfway between 32767
// and 32768, which is why q_zero is slightly above it.
constexpr uint16_t q_max = 65535;  // +32
constexpr uint16_t q_min = 0;      // -32

envelope_key make_key(float time, float value, uint32_t shape = envelope_tcb) {
    envelope_key k;
    k.time = time;
    k.value = value;
    k.shape = shape;
    return k;
}

// The behaviours are taken as raw bytes so that a test can pass values with no name, such as 9 or
// 6.
envelope make(std::initializer_list<envelope_key> keys, uint8_t pre, uint8_t post) {
    envelope e;
    e.pre_behaviour = pre;
    e.post_behaviour = post;
    for (const envelope_key& k : keys)
        e.keys.push_back(k);
    return e;
}

struct eval_case {
    const char* what;
    uint32_t shape; // of both keys
    uint8_t pre, post;
    float t, expected;
};

// Keys (0 s, 0) and (2 s, 10).
class envelope_two_keys : public ::testing::TestWithParam<eval_case> {};

// The default of -99 is far from every expected value, so a fall back to it by mistake would show.
TEST_P(envelope_two_keys, evaluatesAsTheBehavioursAndShapeSay) {
    const eval_case& c = GetParam();
    envelope e = make({make_key(0, 0, c.shape), make_key(2, 10, c.shape)}, c.pre, c.post);
    EXPECT_NEAR(e.evaluate(c.t, -99.0f), c.expected, 1e-4f) << c.what;
}

// With a span of 2 s and a rise of 10, 2.5 s is 0.5 s into the next span: repeat reads 0.5 s and
// gives 2.5, oscillate reads 1.5 s and gives 7.5, and offset adds one rise to 2.5 for 12.5. Before
// the first key, -0.5 s wraps to 1.5 s, and 7.5 less one rise is -2.5. At 4 s two whole spans have
// passed, so offset gives 0 + 2 * 10. The linear behaviours carry on at the slope of 5 a second.
INSTANTIATE_TEST_SUITE_P(
    table, envelope_two_keys,
    ::testing::Values(
        eval_case{"tcb middle", envelope_tcb, 1, 1, 1.0f, 5.0f},
        eval_case{"tcb on straight data stays straight", envelope_tcb, 1, 1, 0.5f, 2.5f},
        eval_case{"post constant", envelope_tcb, 1, envelope_constant, 3.0f, 10.0f},
        eval_case{"post reset", envelope_tcb, 1, envelope_reset, 3.0f, 0.0f},
        eval_case{"post linear", envelope_tcb, 1, envelope_extrapolate, 3.0f, 15.0f},
        eval_case{"pre linear", envelope_tcb, envelope_extrapolate, 1, -1.0f, -5.0f},
        eval_case{"oscillate reverses odd spans", envelope_linear, 1, envelope_oscillate, 2.5f, 7.5f},
        eval_case{"repeat", envelope_linear, 1, envelope_repeat, 2.5f, 2.5f},
        eval_case{"offset after", envelope_linear, 1, envelope_offset, 2.5f, 12.5f},
        eval_case{"offset before", envelope_linear, envelope_offset, 1, -0.5f, -2.5f},
        eval_case{"a key's own time adds the offset", envelope_linear, 1, envelope_offset, 4.0f, 20.0f},
        eval_case{"unknown pre runs the first segment", envelope_linear, 9, 1, -1.0f, -5.0f},
        eval_case{"stepped holds the first value", envelope_stepped, 1, 1, 1.9f, 0.0f},
        eval_case{"unknown shape gives the offset alone", 9, 1, 1, 1.0f, 0.0f}));

TEST(envelope, repeatWrapsByTheTimeItselfNotItsDistanceFromTheFirstKey) {
    // Keys at 1 s and 3 s: 4 s floors 4 / 2, landing on 1 s (2 s would be (4 - 1) / 2's answer).
    envelope e = make({make_key(1, 2, envelope_linear), make_key(3, 6, envelope_linear)}, 1, envelope_repeat);
    EXPECT_FLOAT_EQ(e.evaluate(4.0f, 0), 2.0f);
    // 5 / 2 also floors to 2, which takes 4 s away and leaves 1 s past the first key: 2 s, halfway
    // from 2 to 6.
    EXPECT_FLOAT_EQ(e.evaluate(5.0f, 0), 4.0f);
    // Starts at a number that no case below expects, so a count left unwritten would fail.
    int32_t r = 7;
    EXPECT_FLOAT_EQ(envelope_wrap(4.0f, 1.0f, 3.0f, r), 1.0f);
    EXPECT_EQ(r, 2);
    // The division rounds down and not toward zero: -0.5 / 2 counts as -1 span, which brings the
    // time up to 1.5.
    EXPECT_FLOAT_EQ(envelope_wrap(-0.5f, 0.0f, 2.0f, r), 1.5f);
    EXPECT_EQ(r, -1);
    // Equal bounds would mean a division by zero, so the bound itself comes back with a count of
    // 0.
    EXPECT_FLOAT_EQ(envelope_wrap(9.0f, 4.0f, 4.0f, r), 4.0f); // no span
    EXPECT_EQ(r, 0);
}

TEST(envelope, emptyGivesTheDefaultAndOneKeyItsValue) {
    envelope e;
    EXPECT_EQ(e.evaluate(1.0f, 3.5f), 3.5f);
    // A lone key has no segment to interpolate, so its value holds both before and after its time.
    e.keys.push_back(make_key(5, -2));
    EXPECT_EQ(e.evaluate(0.0f, 3.5f), -2.0f);
    EXPECT_EQ(e.evaluate(9.0f, 3.5f), -2.0f);
}

TEST(envelope, keyTimesGiveTheirValuesAndBackwardsRestartsTheSearch) {
    envelope e = make({make_key(0, 1), make_key(1, 4), make_key(2, -3), make_key(3, 8)}, 1, 1);
    EXPECT_EQ(e.evaluate(2.0f, 0), -3.0f);
    (void)e.evaluate(2.5f, 0);
    // cached_key is the index of the key that starts the segment: 2.5 s lies between keys 2 and 3.
    EXPECT_EQ(e.cached_key, 2);
    EXPECT_EQ(e.evaluate(1.0f, 0), 4.0f);
    const float early = e.evaluate(0.25f, 0);
    EXPECT_EQ(e.cached_key, 0);
    envelope fresh = make({make_key(0, 1), make_key(1, 4), make_key(2, -3), make_key(3, 8)}, 1, 1);
    // The cached key may only shorten the search, so an envelope that has been used and a fresh
    // one must agree at the same time.
    EXPECT_FLOAT_EQ(early, fresh.evaluate(0.25f, 0));
    // A stale hint past the key list is never followed.
    fresh.cached_key = 40;
    EXPECT_FLOAT_EQ(fresh.evaluate(2.5f, 0), e.evaluate(2.5f, 0));
}

TEST(envelope, q16SpansMinus32ToPlus32) {
    EXPECT_NEAR(envelope_q16(q_zero), 0.00049f, 0.000005f);
    EXPECT_EQ(envelope_q16(q_min), -32.0f);
    EXPECT_EQ(envelope_q16(q_max), 32.0f);
}

// On a segment, param[1] of the earlier key is the tangent going out and param[0] of the later key
// is the one coming in. The middle is then 0.5 * 1 + 0.125 * 32 + -0.125 * -32 = 8.5.
TEST(envelope, hermiteTakesItsExplicitTangents) {
    envelope_key a = make_key(0, 0, envelope_hermite), b = make_key(1, 1, envelope_hermite);
    a.param[1] = q_max; // leaves at +32
    b.param[0] = q_min; // arrives at -32
    envelope e = make({a, b}, 1, 1);
    // h1 0.5, h2 0.5, h3 0.125, h4 -0.125 at the middle.
    EXPECT_NEAR(e.evaluate(0.5f, 0), 0.5f + 4.0f + 4.0f, 1e-4f);
    float h1, h2, h3, h4;
    envelope_hermite_basis(0.25f, h1, h2, h3, h4);
    // The two value weights add up to 1 at any time, so with zero tangents two equal keys give a
    // flat segment.
    EXPECT_FLOAT_EQ(h1 + h2, 1.0f);
    EXPECT_FLOAT_EQ(h3, 0.140625f);
    EXPECT_FLOAT_EQ(h4, -0.046875f);
}

TEST(envelope, bezier2dFollowsItsHandlesAndEndsForATimeThatIsNotANumber) {
    // Handles a third of the way along both axes make the segment a straight line.
    envelope_key a = make_key(0, 0, envelope_linear), b = make_key(1, 1, envelope_bezier2d);
    a.param[1] = 33792; // about +1, a third of it as the outgoing value handle
    b.param[0] = 32427; // about -1/3
    b.param[1] = 32427;
    envelope e = make({a, b}, 1, 1);
    // The tolerance is wider than elsewhere because the q16 codes only come near the thirds: 32427
    // decodes to about -0.3325.
    EXPECT_NEAR(e.evaluate(0.5f, 0), 0.5f, 2e-3f);
    EXPECT_NEAR(e.evaluate(0.2f, 0), 0.2f, 2e-3f);
    // Ordered comparisons with a NaN are false, so a search that ends only when it is close enough
    // would loop forever here.
    const float nan = e.evaluate(std::numeric_limits<float>::quiet_NaN(), 0);
    (void)nan; // returning at all is the point
    // Evenly spaced control values make the cubic a straight line, 3 * 0.5.
    EXPECT_FLOAT_EQ(envelope_bezier_value(0, 1, 2, 3, 0.5f), 1.5f);
}

// ---- stored form --------------------------------------------------------------------------------

std::vector<uint8_t> save(envelope& e, float unit, uint8_t flags) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    EXPECT_TRUE(e.io(*w, unit, "t"));
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

// False means either that no reader could be opened or that io refused the data. The name given to
// io is the one the log test looks for.
bool load(envelope& e, std::vector<uint8_t>& bytes, float unit) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return r && e.io(*r, unit, "cam_test");
}

TEST(envelope_io, roundTripsKeysInTheTimeUnitAndSkipsTheStepFields) {
    envelope_key tcb = make_key(0.5f, 1.0f);
    tcb.tension = 0.5f;
    tcb.continuity = -1.0f;
    tcb.bias = 2.0f;
    tcb.param[0] = 1;
    tcb.param[1] = 2;
    tcb.param[2] = 0xFFFF;
    tcb.param[3] = 4;
    envelope_key step = make_key(1.5f, -7.0f, envelope_stepped);
    step.tension = 3.0f; // not stored for a step
    step.param[2] = 9;
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        envelope e = make({tcb, step}, envelope_oscillate, envelope_extrapolate);
        // The same unit has to be given to save and load, or the times would come back scaled.
        std::vector<uint8_t> bytes = save(e, 30.0f, flags);
        envelope back;
        // Set to a valid but wrong index, to show that loading resets the search hint.
        back.cached_key = 1;
        ASSERT_TRUE(load(back, bytes, 30.0f));
        EXPECT_EQ(back.pre_behaviour, envelope_oscillate);
        EXPECT_EQ(back.post_behaviour, envelope_extrapolate);
        EXPECT_EQ(back.cached_key, 0);
        ASSERT_EQ(back.keys.size(), 2u);
        const envelope_key& k = back.keys[0];
        EXPECT_FLOAT_EQ(k.time, 0.5f);
        EXPECT_EQ(k.value, 1.0f);
        // The tolerance is just over one q16 step, 64 / 65535 or about 0.00098, while the key's
        // value is compared exactly.
        EXPECT_NEAR(k.tension, 0.5f, 0.001f);
        EXPECT_NEAR(k.continuity, -1.0f, 0.001f);
        EXPECT_NEAR(k.bias, 2.0f, 0.001f);
        EXPECT_EQ(k.param[0], 1);
        EXPECT_EQ(k.param[1], 2);
        EXPECT_EQ(k.param[2], 0xFFFF);
        EXPECT_EQ(k.param[3], 4);
        EXPECT_EQ(back.keys[1].shape, uint32_t(envelope_stepped));
        EXPECT_FLOAT_EQ(back.keys[1].time, 1.5f);
        // The 3.0 and the 9 set above were left out of the stored step key, so the loaded one has
        // zeros there.
        EXPECT_EQ(back.keys[1].tension, 0.0f);
        EXPECT_EQ(back.keys[1].param[2], 0);
    }
}

TEST(envelope_io, anUnknownPostBehaviourReadsAsConstantAndIsLogged) {
    // No post behaviour is numbered 6. Saving lets it through, and the replacement happens on
    // loading.
    envelope e = make({make_key(0, 1), make_key(1, 2)}, 1, 6);
    std::vector<uint8_t> bytes = save(e, 1.0f, 0);
    test_support::log_recorder log;
    envelope back;
    ASSERT_TRUE(load(back, bytes, 1.0f));
    EXPECT_EQ(back.post_behaviour, envelope_constant);
    EXPECT_TRUE(log.contains("cam_test"));
    EXPECT_EQ(back.evaluate(5.0f, 0), 2.0f);
}

TEST(envelope_io, aCountPastTheBytesAndABadUnitAreRefused) {
    envelope e = make({make_key(0, 1), make_key(1, 2), make_key(2, 3)}, 1, 1);
    std::vector<uint8_t> bytes = save(e, 1.0f, 0);
    // Plain form: flags, b0, b1, then the u32 count.
    ASSERT_GT(bytes.size(), 7u);
    // With three of its four bytes at 0xFF the count claims over sixteen million keys, and the
    // load must refuse it before adding one.
    bytes[3] = 0xFF;
    bytes[4] = 0xFF;
    bytes[5] = 0xFF;
    envelope back;
    EXPECT_FALSE(load(back, bytes, 1.0f));
    EXPECT_EQ(back.keys.size(), 0u);

    // Saved again because the count in bytes is now ruined.
    std::vector<uint8_t> whole = save(e, 1.0f, 0);
    // Times cannot be converted by a unit of 0 or infinity, so the load fails even though the
    // bytes are intact.
    EXPECT_FALSE(load(back, whole, 0.0f));
    EXPECT_FALSE(load(back, whole, std::numeric_limits<float>::infinity()));
    // Cut short: the keys before the cut stay, the load fails.
    whole.resize(whole.size() - 3);
    EXPECT_FALSE(load(back, whole, 1.0f));
    EXPECT_LT(back.keys.size(), 3u);
}

} // namespace
