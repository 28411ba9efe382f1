// The rules nodes with two inputs share: root poses, movements and path points combined by weight,
// the typed constants of stored graphs, and the conditions that decide when a transition fires.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/graph/anim_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/sources/motion_source_state.h"
#include "animation/graph/node_container.h"
#include "animation/graph/param_value_io.h"
#include "animation/graph/root_blend.h"
#include "animation/graph/transitions/transition_conditions.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/values/vs_value.h"
#include "testing/archive_bytes.h"

namespace {

// The half angle comes straight from degrees: 40 degrees gives h = 40 * pi / 360 = 0.349, so z =
// 0.342 and w = 0.940. Sine and cosine of the same half angle make the quaternion unit length.
quatf about_z(float degrees) {
    const float h = degrees * 3.14159265f / 360.0f;
    return {0.0f, 0.0f, std::sin(h), std::cos(h)};
}

// Sets only the rotation and the x translation; whatever else pose_triple holds keeps its default.
pose_triple turned(float degrees, float x) {
    pose_triple p;
    p.rotation = about_z(degrees);
    p.translation = {x, 0.0f, 0.0f, 0.0f};
    return p;
}

// Compares component by component, so q and -q count as different although they turn a body the
// same way. The tests of the sign of an identity rely on this.
void expect_quat(const quatf& q, float x, float y, float z, float w, float tol = 1e-4f) {
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
    EXPECT_NEAR(q.w, w, tol);
}

// ---- root blends ----------------------------------------------------------------------------------

TEST(root_blend, scaleRotationKeepsTheRotationAtOneAndGivesAnIdentityOfItsSignAtZero) {
    const quatf q = about_z(40.0f);
    // Weight one is held to 2e-4, twice the default tolerance, because the result is an
    // approximation of q and not a copy of it.
    const quatf one = scale_rotation(q, 1.0f);
    expect_quat(one, q.x, q.y, q.z, q.w, 2e-4f);
    expect_quat(scale_rotation(q, 0.0f), 0, 0, 0, 1);
    // The negated quaternion is the same turn with w = -0.940. Scaled to nothing it must end at w
    // = -1, so the scaling keeps the half of the quaternion sphere its input lies in.
    expect_quat(scale_rotation({-q.x, -q.y, -q.z, -q.w}, 0.0f), 0, 0, 0, -1);
    // Half of 40 degrees is about 20 degrees within the series.
    const quatf half = scale_rotation(q, 0.5f);
    expect_quat(half, 0, 0, about_z(20.0f).z, about_z(20.0f).w, 1e-3f);
}

TEST(root_blend, interpolatingAQuaternionWithItsNegationGivesTheQuaternion) {
    pose_triple a = turned(60.0f, 0.0f), b = a, out;
    // At equal weights a plain component sum of q and -q would be zero and could not be
    // normalised. The blend passes only if it brings both inputs to one sign before it adds them.
    b.rotation = {-a.rotation.x, -a.rotation.y, -a.rotation.z, -a.rotation.w};
    // The two flags after each weight tell whether that input produced a result and whether it is
    // a delta, in that order.
    ASSERT_TRUE(blend_root_pose(out, a, 0.5f, true, true, b, 0.5f, true, true));
    expect_quat(out.rotation, a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w);
}

TEST(root_blend, oneInputAloneCountsByItsWeightAndAnAbsoluteOneMustHaveProduced) {
    const pose_triple d = turned(30.0f, 2.0f);
    // The output starts out turned and moved, so the identity expected below has to be written by
    // the call and can't be a leftover.
    pose_triple out = turned(90.0f, 5.0f);
    // The first input has not produced, which leaves a delta at 0.0005. Scaled plainly it would
    // move x by 2 * 0.0005 = 0.001; the call still succeeds but gives no movement at all.
    ASSERT_TRUE(blend_root_motion(pose_triple{}, nullptr, 0.9995f, false, true, d, nullptr, 0.0005f, true,
                                  true, out, nullptr));
    expect_quat(out.rotation, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(out.translation.x, 0.0f) << "a weight under 0.001 counts as none";
    // A delta and an absolute input: no result while the absolute one has none.
    EXPECT_FALSE(
        blend_root_motion(d, nullptr, 0.5f, true, true, d, nullptr, 0.5f, false, false, out, nullptr));
    EXPECT_FALSE(blend_root_pose(out, d, 0.5f, false, false, d, 0.5f, true, true));
    // Both produced: the absolute moved on by the delta at the delta's weight.
    ASSERT_TRUE(blend_root_motion(turned(0.0f, 1.0f), nullptr, 0.5f, true, false, d, nullptr, 0.5f, true,
                                  true, out, nullptr));
    // The absolute input counts in full in spite of its weight of 0.5: 1 + 2 * 0.5 = 2. Had it
    // been scaled as well, x would be 1.5. The rotation goes the same way, 0 + 30 * 0.5 = 15
    // degrees.
    EXPECT_NEAR(out.translation.x, 2.0f, 1e-5f);
    expect_quat(out.rotation, 0, 0, about_z(15.0f).z, about_z(15.0f).w, 1e-3f);
}

TEST(root_blend, twoAbsoluteRecordsWithTargetsAtEvenWeightsTakeTheFirst) {
    move_ideal a, b, out;
    // With both flags on both records one of them is taken whole, by weight. With the valid flag
    // alone, as further down, the two are averaged.
    a.flags = b.flags = move_flag_valid | move_flag_fit;
    // The two values tell the three outcomes apart: 0.25 means the first record was taken, 0.75
    // the second, and 0.5 that they were blended.
    a.progress = 0.25f;
    b.progress = 0.75f;
    pose_triple d;
    // The second weight has to be above 0.5 to win, so an even split stays with the first record.
    ASSERT_TRUE(blend_root_motion(d, &a, 0.5f, true, false, d, &b, 0.5f, true, false, d, &out));
    EXPECT_FLOAT_EQ(out.progress, 0.25f);
    ASSERT_TRUE(blend_root_motion(d, &a, 0.4f, true, false, d, &b, 0.6f, true, false, d, &out));
    EXPECT_FLOAT_EQ(out.progress, 0.75f) << "above 0.5 the second is heavier";
    // Neither taken whole: the records blend by the second weight.
    a.flags = b.flags = move_flag_valid;
    ASSERT_TRUE(blend_root_motion(d, &a, 0.5f, true, false, d, &b, 0.5f, true, false, d, &out));
    EXPECT_FLOAT_EQ(out.progress, 0.5f);
}

TEST(root_blend, pathPointsOfOneInputScaleByItsWeightAndZeroAtNone) {
    path_point_set a, b, out;
    // Input a lies on x only and b on y only, so each component of a result shows which input it
    // came from and at what weight.
    for (uint32_t i = 0; i < 4; ++i) {
        a.points[i] = {float(i + 1), 0.0f, 0.0f, 0.0f};
        b.points[i] = {0.0f, float(i + 1), 0.0f, 0.0f};
    }
    a.count = b.count = 4;
    // Input a has produced but weighs nothing, and b has the full weight but has not produced. The
    // call still succeeds with four points, all zero, so a caller can't take success to mean that
    // there is movement.
    ASSERT_TRUE(blend_path_points(a, 0.0f, true, b, 1.0f, false, out));
    EXPECT_EQ(out.count, 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(out.points[i].x, 0.0f) << i;
    // With b not produced, a keeps its own weight instead of being raised to one: the fourth point
    // is 4 * 0.5 = 2.
    ASSERT_TRUE(blend_path_points(a, 0.5f, true, b, 0.5f, false, out));
    EXPECT_FLOAT_EQ(out.points[3].x, 2.0f);
    // Adding leaves a unscaled and scales only b: the second point has x = 2 in full and y = 2 *
    // 0.5 = 1.
    ASSERT_TRUE(add_path_points(a, 0.5f, true, b, 0.5f, true, out));
    EXPECT_FLOAT_EQ(out.points[1].x, 2.0f);
    EXPECT_FLOAT_EQ(out.points[1].y, 1.0f);
    // With neither input produced there is nothing to scale, and this is the case that returns
    // false.
    EXPECT_FALSE(blend_path_points(a, 0.5f, false, b, 0.5f, false, out));
}

// ---- typed constants ------------------------------------------------------------------------------

std::vector<uint8_t> plain_bytes(const vs_value* v) {
    // Without a value only the marker is written. That archive is the baseline which encoded()
    // subtracts from the one with the value.
    return test_support::archive_bytes(0x10, [&](archive_stream& w) {
        w.write_u8(0, "mark", 0xAB);
        if (v) write_param_value(w, "value0", *v);
    });
}

// What the value adds after a marker byte of a plain archive.
std::vector<uint8_t> encoded(const vs_value& v) {
    // Walks both archives to the first byte where they differ and cuts out as many bytes as the
    // second is longer. Both sizes bound the walk, since the shorter archive may end before any
    // difference shows.
    const std::vector<uint8_t> empty = plain_bytes(nullptr), full = plain_bytes(&v);
    size_t at = 0;
    while (at < empty.size() && at < full.size() && empty[at] == full[at])
        ++at;
    return std::vector<uint8_t>(full.begin() + long(at),
                                full.begin() + long(at + full.size() - empty.size()));
}

TEST(param_value_io, constantsStoreTheirKindTwiceAroundThePayload) {
    vs_value f;
    f.set_fp32(1.5f);
    const std::vector<uint8_t> fp = encoded(f);
    // One kind byte, four bytes of float and the kind byte again make six. An empty value has no
    // payload, which leaves just its two kind bytes of 0.
    ASSERT_EQ(fp.size(), 6u);
    EXPECT_EQ(fp[0], 4u);
    float stored = 0.0f;
    std::memcpy(&stored, fp.data() + 1, 4);
    EXPECT_EQ(stored, 1.5f);
    EXPECT_EQ(fp[5], 4u);
    EXPECT_EQ(encoded(vs_value{}), (std::vector<uint8_t>{0, 0}));

    struct round_case {
        const char* what;
        void (*make)(vs_value&);
    } cases[] = {
        {"float", [](vs_value& v) { v.set_fp32(1.5f); }},
        {"empty", [](vs_value&) {}},
        {"string", [](vs_value& v) { v.set_string(str_shared("walk")); }},
        {"id",
         [](vs_value& v) {
             const uint16_t n = 7;
             v.set_small(&n, vs_value::type_small);
         }},
    };
    for (const round_case& c : cases) {
        SCOPED_TRACE(c.what);
        vs_value v, back;
        c.make(v);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0x11, [&](archive_stream& w) { write_param_value(w, "value0", v); });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        // The target already holds a float, so reading has to replace its kind, and reading the
        // empty value has to clear it instead of leaving 9.0 in place.
        back.set_fp32(9.0f);
        ASSERT_TRUE(read_param_value(*r, "value0", back));
        // Two empty values pass by their kind alone, so the round trip does not depend on what
        // equals() says about them.
        EXPECT_TRUE(vs_value::equals(back, v) || (back.type == 0 && v.type == 0));
        EXPECT_EQ(back.type, v.type);
    }
}

TEST(param_value_io, disagreeingKindBytesEndWithTheSecondKind) {
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [](archive_stream& w) {
        // The first kind byte, 4, decides that a float payload follows, and the second, 6, decides
        // the kind of the result. The read succeeds, and the float that was read does not become a
        // string.
        w.write_u8(0, "value0_type0", 4);
        w.write_fp32(0, "value0_fp32", 2.0f);
        w.write_u8(0, "value0_type1", 6);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    vs_value v;
    ASSERT_TRUE(read_param_value(*r, "value0", v));
    EXPECT_EQ(v.type, vs_value::type_string);
    EXPECT_EQ(v.string() ? v.string()->c_str() : nullptr, nullptr) << "no string came with it";
}

// ---- conditions -----------------------------------------------------------------------------------

// A node standing for the state being left: its phase, due times and synchronisation events.
class from_probe final : public anim_node {
  public:
    bool phase(void*, const anim_context&, float& f) override {
        f = phase_value;
        return true;
    }
    // A phase lasts 1000 ms here. On entry due is the latest time allowed; on return it is the
    // time found, even when the answer is false. From phase 0.3, reaching 0.8 takes about 500 ms,
    // which is past a limit of 1100.
    bool time_to_phase(void*, float p, uint32_t now, uint32_t& due) override {
        const uint32_t at = now + uint32_t((p - phase_value) * 1000.0f);
        const bool r = due >= at;
        due = at;
        return r;
    }
    // Ignores the names it is asked for; event_ahead alone decides whether an event is found.
    bool find_synch_event(void*, const anim_context&, const u_vector<str_shared>&, float& t,
                          str_shared& name) override {
        if (!event_ahead) return false;
        t = 0.5f;
        name = str_shared("step");
        return true;
    }
    float phase_value = 0.0f;
    bool event_ahead = false;
};

struct condition_rig {
    ref_ptr<skeleton> s{new skeleton()};
    param_values values;
    anim_context ctx;
    from_probe from;
    condition_rig() {
        // The last number is the period. With 360 the angle wraps into -180 to 180, so 355 is read
        // as -5; the other two parameters have a period of 0 and are taken as they are.
        s->add_param(str_shared("angle"), -180, 180, 360);
        s->add_param(str_shared("target"), 0, 1, 0);
        s->add_param(str_shared("speed"), 0, 3, 0);
        // One value for each parameter, in the order they were added: 0 is angle, 1 is target, 2
        // is speed. The range table below names parameters by these indices.
        values.resize(3);
        ctx.skeleton_desc = s.get();
        ctx.params = &values;
    }
    // Each check covers the step from 1000 to 1100 ms. A null ended means that nothing is said
    // about the left state having ended within the step.
    bool check(const transition_conditions& c, bool planning, uint32_t& out,
               const uint32_t* ended = nullptr) {
        u_vector<str_shared> synch;
        return c.check(planning, 1000, 1100, out, ended, &from, nullptr, nullptr, synch, ctx);
    }
};

TEST(transition_conditions, nothingSetHoldsAtOnce) {
    condition_rig rig;
    transition_conditions c;
    uint32_t out = 0;
    EXPECT_TRUE(rig.check(c, true, out));
    // With no condition to wait for, the transition is due at the start of the step, 1000, and not
    // at its end.
    EXPECT_EQ(out, 1000u);
    EXPECT_TRUE(rig.check(c, false, out));
    EXPECT_EQ(out, 1000u);
}

TEST(transition_conditions, progressCountsAnEndWithinTheStepAndPlansItsDueTime) {
    condition_rig rig;
    transition_conditions c;
    c.progress_cond = 0.8f;
    rig.from.phase_value = 0.3f;
    // An end within the step adds a whole phase, 0.3 + 1 = 1.3. A zero behind the pointer adds
    // nothing, and 0.3 stays short of 0.8.
    uint32_t out = 0, ended = 1, not_ended = 0;
    EXPECT_TRUE(rig.check(c, false, out, &ended)) << "1.3 is past 0.8";
    EXPECT_FALSE(rig.check(c, false, out, &not_ended));
    EXPECT_FALSE(rig.check(c, true, out)) << "0.5 of a phase is not within a 100 ms step";
    rig.from.phase_value = 0.75f;
    EXPECT_TRUE(rig.check(c, true, out));
    EXPECT_EQ(out, 1051u) << "the due time of 0.801";
}

TEST(transition_conditions, parameterTestsHoldByKindAndRange) {
    struct range_case {
        const char* what;
        uint16_t param;
        uint8_t op;
        void (*lo)(vs_value&);
        void (*hi)(vs_value&);
        void (*value)(vs_value&);
        bool holds;
    };
    auto fp = [](float f) { return f; };
    (void)fp;
    static const auto none = [](vs_value&) {};
    // Op 0 asks for an empty value, op 1 for a set one and op 2 for a value between the bounds;
    // 0xFF skips the test. Op 3 is none of these and fails even where the kinds fit.
    const range_case cases[] = {
        {"a cyclic 355 lies in [-10, 10)", 0, 2, [](vs_value& v) { v.set_fp32(-10); },
         [](vs_value& v) { v.set_fp32(10); }, [](vs_value& v) { v.set_fp32(355); }, true},
        {"a plain 355 does not", 2, 2, [](vs_value& v) { v.set_fp32(-10); },
         [](vs_value& v) { v.set_fp32(10); }, [](vs_value& v) { v.set_fp32(355); }, false},
        {"an id 7 lies in [7, 7]", 1, 2,
         [](vs_value& v) {
             // Both bounds are the id 7 and the value is a named id 7, and they compare by number
             // with the upper bound included. Floats leave the upper bound out, which is why 7
             // fails [7, 7) below.
             const uint16_t n = 7;
             v.set_small(&n, 10);
         },
         [](vs_value& v) {
             const uint16_t n = 7;
             v.set_small(&n, 10);
         },
         [](vs_value& v) { v.set_named_id(7, 0, str_shared("x")); }, true},
        {"a float 7 fails [7, 7)", 2, 2, [](vs_value& v) { v.set_fp32(7); },
         [](vs_value& v) { v.set_fp32(7); }, [](vs_value& v) { v.set_fp32(7); }, false},
        {"op 3 with fitting kinds fails", 2, 3, [](vs_value& v) { v.set_fp32(0); },
         [](vs_value& v) { v.set_fp32(9); }, [](vs_value& v) { v.set_fp32(1); }, false},
        {"op 0xFF is skipped", 2, 0xFF, [](vs_value& v) { v.set_fp32(5); },
         [](vs_value& v) { v.set_fp32(6); }, [](vs_value& v) { v.set_fp32(1); }, true},
        {"no kind fits", 2, 2, [](vs_value& v) { v.set_string(str_shared("a")); }, none,
         [](vs_value& v) { v.set_fp32(1); }, false},
        {"a string matches either bound", 1, 2, [](vs_value& v) { v.set_string(str_shared("a")); },
         [](vs_value& v) { v.set_string(str_shared("b")); },
         [](vs_value& v) { v.set_string(str_shared("b")); }, true},
        {"unset holds for an empty value", 2, 0, [](vs_value& v) { v.set_fp32(1); }, none, none, true},
        {"set fails for an empty value", 2, 1, none, none, none, false},
        {"a missing reference is skipped", 0xFFFF, 2, [](vs_value& v) { v.set_fp32(5); },
         [](vs_value& v) { v.set_fp32(6); }, none, true},
    };
    for (const range_case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new rig for each row, so that a value set by one case can't decide the next.
        condition_rig rig;
        transition_conditions c;
        c.params.resize(1);
        c.params[0].param = k.param;
        c.params[0].op = k.op;
        k.lo(c.params[0].value0);
        k.hi(c.params[0].value1);
        // The index 0xFFFF stands for a missing parameter and has no value to set; the guard keeps
        // the access within the three that exist.
        if (k.param < 3) k.value(rig.values[k.param]);
        uint32_t out = 0;
        EXPECT_EQ(rig.check(c, false, out), k.holds);
    }
}

TEST(transition_conditions, anEventStillAheadWaitsOnlyWhileTheWaitIsTheDefault) {
    condition_rig rig;
    transition_conditions c;
    c.events_cond.push_back(str_shared("step"));
    c.flags = transition_conditions::mode_no_event_ahead;
    rig.from.event_ahead = true;
    uint32_t out = 0;
    EXPECT_FALSE(rig.check(c, false, out));
    // The event is still ahead; just the wait has changed, and that alone lets the transition go.
    c.max_wait_time = 9999;
    EXPECT_TRUE(rig.check(c, false, out));
    rig.from.event_ahead = false;
    // Puts the wait back first, so that the next pass is owed to the missing event and not to the
    // 9999.
    c.max_wait_time = 10000;
    EXPECT_TRUE(rig.check(c, false, out)) << "no event ahead";
    // An event of the step fires the transition at its offset.
    motion_event_sink sink;
    motion_event_record r;
    r.name = str_shared("step");
    r.offset = 40;
    sink.append(r);
    rig.ctx.event_sink = &sink;
    rig.from.event_ahead = true;
    EXPECT_TRUE(rig.check(c, true, out));
    EXPECT_EQ(out, 1040u);
}

TEST(transition_conditions, theStoredRecordResolvesNamesAndRefusesUnknownOps) {
    condition_rig rig;
    anim_load_report report;
    rig.ctx.report = &report;
    // Written as the tools write it (no skeleton: the name kept), read against a skeleton that
    // lists "target" twice.
    transition_conditions named;
    named.request_cond = str_shared("wave");
    named.progress_cond = 0.5f;
    named.params.resize(1);
    named.params[0].param_name = str_shared("target");
    named.params[0].op = 2;
    named.params[0].value0.set_fp32(1.5f);
    const std::vector<uint8_t> tool =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { named.save(w); });
    ref_ptr<skeleton> other(new skeleton());
    other->add_param(str_shared("speed"), 0, 1, 0);
    other->add_param(str_shared("target"), 0, 1, 0);
    other->add_param(str_shared("target"), 0, 1, 0);
    // The copied context still points at the same report, so the outcomes of all loads in this
    // test land in one place.
    anim_context octx = rig.ctx;
    octx.skeleton_desc = other.get();
    transition_conditions back;
    ref_ptr<archive_stream> r = test_support::archive_reader(tool);
    ASSERT_TRUE(back.load(*r, octx));
    EXPECT_EQ(back.request_cond, str_shared("wave"));
    EXPECT_FLOAT_EQ(back.progress_cond, 0.5f);
    ASSERT_EQ(back.params.size(), 1u);
    EXPECT_EQ(back.params[0].param, 1u) << "of two of one name the first";
    EXPECT_EQ(back.params[0].value0.type, vs_value::type_fp32);
    EXPECT_FLOAT_EQ(back.params[0].value0.as_fp32(), 1.5f);
    // Read against a skeleton that lacks the name: 0xFFFF, saved back as "".
    ref_ptr<skeleton> bare(new skeleton());
    anim_context lctx = rig.ctx;
    lctx.skeleton_desc = bare.get();
    transition_conditions lacking;
    r = test_support::archive_reader(tool);
    ASSERT_TRUE(lacking.load(*r, lctx));
    // An unknown name does not refuse the record. It loads with the index 0xFFFF, which a check
    // skips, as the range table above shows.
    EXPECT_EQ(lacking.params[0].param, 0xFFFF);
    const std::vector<uint8_t> resaved =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { lacking.save(w); });
    anim_context tool_ctx = rig.ctx;
    // Without a skeleton the name is kept as read instead of being resolved to an index, which is
    // how the test can see the stored text.
    tool_ctx.skeleton_desc = nullptr;
    transition_conditions again;
    r = test_support::archive_reader(resaved);
    ASSERT_TRUE(again.load(*r, tool_ctx));
    EXPECT_TRUE(again.params[0].param_name.empty()) << "saved as \"\"";
    // An op outside 0, 1, 2 and 0xFF, or a constant of a kind no test reads, refuses the record.
    for (int k = 0; k < 2; ++k) {
        transition_conditions bad = {};
        bad.params.resize(1);
        // The first round has a bad op with constants left empty, the second a good op with a bool
        // constant, so each refusal has one cause.
        bad.params[0].op = k == 0 ? 3 : 2;
        if (k == 1) bad.params[0].value1.set_bool(true);
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0x11, [&](archive_stream& w) { bad.save(w); });
        r = test_support::archive_reader(bytes);
        r->mute_failures();
        // Both rounds share the report through octx. Without the reset the second would find the
        // failure of the first still set.
        report = anim_load_report{};
        transition_conditions refused;
        EXPECT_FALSE(refused.load(*r, octx)) << k;
        EXPECT_TRUE(report.failed) << k;
    }
}

} // namespace
