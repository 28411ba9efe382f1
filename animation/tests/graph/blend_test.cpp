// Blenders over one parameter and over a plane of parameters: the blended pair and its weights,
// the group search, how answers of the active sources combine, saved weights, refused records;
// and the locomotion state's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "animation/graph/blenders/blender_node.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/blenders/multi_blender_node.h"
#include "animation/graph/node_container.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/playback/param_values.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"

namespace {

// The one-parameter table uses the same constant for its outer keys and for the range, so the ends
// of the circle meet exactly.
constexpr float pi = 3.1415927f;

// A source whose answers the test sets; it counts what is asked of it.
class blend_leaf final : public anim_node {
  public:
    struct alignas(16) record : anim_instance {
        uint32_t starts = 0;
    };
    // Rounds the size up to a multiple of 16: 33 would become 48, while a size that is already a
    // multiple stays as it is.
    uint32_t instance_size() const override { return (sizeof(record) + 15u) & ~15u; }
    bool init_instance(void* i, uint32_t, const anim_context&, const str_shared&) override {
        ++static_cast<record*>(i)->starts;
        ++starts;
        return true;
    }
    void deinit_instance(void*, uint32_t, const anim_context&, bool) override { ++stops; }
    // Takes the slot and not the instance, because the address in the slot can change here. Tests
    // therefore read the instance through the slot again after an advance.
    bool advance(void** slot, uint32_t, uint32_t&, uint32_t, uint32_t*, const anim_context& ctx) override {
        relocate(slot, ctx);
        ++advances;
        return true;
    }
    bool update(void**, uint32_t, uint32_t, const anim_context&, uint32_t*) override {
        ++updates;
        return true;
    }
    // This and the static query answer from one field, so a test changes both by setting delta.
    bool is_delta(void*, const anim_context&, bool& d) override {
        d = delta;
        return true;
    }
    bool is_delta_static(const anim_context&, bool& d) override {
        d = delta;
        return true;
    }
    // Refuses in every case, so a false result from a blender doesn't tell whether its sources
    // were asked. The counter does.
    bool handle_request(void*, const anim_context&, const str_shared&, float, const delegate&,
                        const delegate&, const delegate&, uint8_t, uint8_t) override {
        ++requests;
        return false;
    }
    bool set_cycle_duration(void*, const anim_context&, float) override {
        ++cycle_sets;
        return true;
    }
    bool find_synch_event_static(const anim_context&, const u_vector<str_shared>&, float& t,
                                 str_shared& n) override {
        ++synch_static_asked;
        t = event_time;
        n = str_shared("step");
        return true;
    }
    bool marker_range(void*, const anim_context&, float& a, float& b) override {
        if (!answers) return false;
        a = range[0];
        b = range[1];
        return true;
    }
    bool phase(void*, const anim_context&, float& f) override {
        f = phase_value;
        return answers;
    }
    // Gives now + due_in whatever phase is asked for, and leaves it to the blender to hold the
    // time against the limit that came in with due.
    bool time_to_phase(void*, float, uint32_t now, uint32_t& due) override {
        if (!answers) return false;
        due = now + due_in;
        return true;
    }
    bool root_transform(void*, const anim_context&, pose_triple& out, float) override {
        if (!answers) return false;
        out = root;
        return true;
    }
    // The IK requests are added to the list only if the leaf answers, and before its sample is
    // recorded, so a source without a pose contributes no requests either.
    bool evaluate_pose(void*, const anim_bone_mask& m, const anim_context& ctx, pose_program& p) override {
        if (!answers) return false;
        if (ctx.ik_targets)
            for (const ik_request& r : ik_asks)
                ctx.ik_targets->push_back(r);
        return p.record_sample(m, nullptr, 0.0f, 0);
    }

    // Clearing answers silences the marker range, phase, due time, root transform and pose.
    // Starts, steps, delta queries and synch events go on as before.
    bool delta = false, answers = true;
    std::vector<ik_request> ik_asks;
    float event_time = 0.0f, range[2] = {0.2f, 0.8f}, phase_value = 0.0f;
    uint32_t due_in = 0;
    pose_triple root;
    int starts = 0, stops = 0, advances = 0, updates = 0, requests = 0, cycle_sets = 0,
        synch_static_asked = 0;
};

// Skeleton parameters, their values and a context over both.
struct rig {
    // The context points at the skeleton, values and storage of this same object, so a rig has to
    // stay where it was built and outlive the instances started with its context.
    ref_ptr<skeleton> sk{new skeleton};
    param_values values;
    anim_instance_storage st;
    anim_context ctx;
    std::vector<blend_leaf*> leaves;
    // Each pair is a name and a period, where 0 means no wrapping. The position in the list is the
    // parameter's index, in the skeleton as well as in values.
    explicit rig(const std::vector<std::pair<const char*, float>>& params, uint32_t n_leaves = 0) {
        for (const auto& p : params)
            sk->add_param(p.first, -pi, pi, p.second);
        values.resize(uint32_t(params.size()));
        for (uint32_t i = 0; i < values.size(); ++i)
            values[i].set_fp32(0.0f);
        ctx.skeleton_desc = sk.get();
        ctx.params = &values;
        ctx.storage = &st;
        for (uint32_t i = 0; i < n_leaves; ++i)
            leaves.push_back(new blend_leaf());
    }
    // The leaves belong to the rig. Tests delete their blenders themselves, and do so before the
    // rig goes, while the leaves are still there.
    ~rig() {
        for (blend_leaf* l : leaves)
            delete l;
    }
    u_vector<anim_node*> sources() const {
        u_vector<anim_node*> s;
        for (blend_leaf* l : leaves)
            s.push_back(l);
        return s;
    }
};

u_vector<float> floats(std::initializer_list<float> v) {
    u_vector<float> out;
    for (float f : v)
        out.push_back(f);
    return out;
}

// The keys pair up with the rig's leaves by position, so a test passes as many keys as it asked
// for leaves. The parameter is the rig's first, and the caller deletes the node.
blender_node* blender_over(rig& r, std::initializer_list<float> keys, bool fix = false) {
    auto* b = new blender_node();
    b->set_sources(r.sources(), floats(keys));
    b->set_param(0, r.sk->params()[0].name, fix);
    return b;
}

// The result holds only until the next call that takes the slot, since that call may move the
// instance.
blender_instance* as_blend(void* p) {
    return static_cast<blender_instance*>(p);
}

// ---- the one-parameter blender ----------------------------------------------------------------------

TEST(blender_node, thePairAndItsWeightsFollowTheValueBetweenTheKeys) {
    const float k3[] = {0.0f, 2.0f, 6.0f};
    // Five keys a quarter turn apart. The first and the last are one period from each other and so
    // mean the same heading.
    const float k5[] = {-pi, -pi / 2, 0.0f, pi / 2, pi};
    // A value on an inner key belongs to the pair below it with the full weight on the upper
    // source: 2 gives the pair 0, 1 at fraction 1. The first key has no pair below and gives
    // fraction 0. The wrapped case is 5/4 pi - 2 pi = -3/4 pi, halfway between -pi and -pi/2.
    struct pair_case {
        const char* what;
        const float* keys;
        uint32_t n;
        float loop, x;
        uint32_t lower, upper;
        float w_lower, w_upper;
    } cases[] = {
        {"between the first two", k3, 3, 0.0f, 1.0f, 0, 1, 0.5f, 0.5f},
        {"between the last two", k3, 3, 0.0f, 4.0f, 1, 2, 0.5f, 0.5f},
        {"below every key", k3, 3, 0.0f, -1.0f, 0, 1, 1.0f, 0.0f},
        {"above every key", k3, 3, 0.0f, 7.0f, 1, 2, 0.0f, 1.0f},
        {"on an inner key", k3, 3, 0.0f, 2.0f, 0, 1, 0.0f, 1.0f},
        {"on the last key", k3, 3, 0.0f, 6.0f, 1, 2, 0.0f, 1.0f},
        {"on the first key", k3, 3, 0.0f, 0.0f, 0, 1, 1.0f, 0.0f},
        {"a period wraps 5/4 pi to -3/4 pi", k5, 5, 2 * pi, 5 * pi / 4, 0, 1, 0.5f, 0.5f},
    };
    for (const pair_case& c : cases) {
        // Values outside the keys keep the nearest end pair and clamp the fraction, so both
        // indices stay valid: 7 over keys up to 6 gives the pair 1, 2 with fraction 1.
        const blend_pair p = select_blend_pair(c.x, c.keys, c.n, -pi, pi, c.loop);
        EXPECT_EQ(p.lower, c.lower) << c.what;
        EXPECT_EQ(p.upper, c.upper) << c.what;
        EXPECT_NEAR(1.0f - p.fraction, c.w_lower, 1e-5f) << c.what;
        EXPECT_NEAR(p.fraction, c.w_upper, 1e-5f) << c.what;
    }
}

TEST(blender_node, aFixedParameterHoldsThePairUntilARestartAndASaveBringsBackTheSavedValue) {
    for (bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "fixed" : "free");
        rig r({{"speed", 0.0f}}, 3);
        blender_node* b = blender_over(r, {0.0f, 2.0f, 6.0f}, fix);
        r.values[0].set_fp32(1.0f);
        void* slot = nullptr;
        b->start_instance(&slot, 0, r.ctx, str_shared());
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(as_blend(slot)->lower, 0u);
        // The free blender moves on to the pair 1, 2, while the one with the fixed parameter stays
        // on 0, 1.
        r.values[0].set_fp32(4.0f);
        uint32_t to = 33;
        ASSERT_TRUE(b->advance(&slot, 0, to, 0, nullptr, r.ctx));
        EXPECT_EQ(as_blend(slot)->lower, fix ? 0u : 1u);
        // Both cases give 0.5: the fixed one from (1 - 0) / 2, the free one from (4 - 2) / 4. Only
        // the lower index above tells the two pairs apart.
        EXPECT_NEAR(as_blend(slot)->second_weight, 0.5f, 1e-5f);
        // A save holds the value the pair came from; loaded, the parameter has no say.
        const std::vector<uint8_t> saved = test_support::archive_bytes(
            0x11, [&](archive_stream& w) { b->save_instance_state(slot, nullptr, w, r.ctx); });
        // This value lies below every key and would give the pair 0, 1 at fraction 0. If loading
        // looked at the parameter, the value checked below would be -5.
        r.values[0].set_fp32(-5.0f);
        void* back = nullptr;
        ref_ptr<archive_stream> rd = test_support::archive_reader(saved);
        ASSERT_TRUE(b->load_instance_state(&back, nullptr, *rd, 0, r.ctx));
        EXPECT_EQ(as_blend(back)->lower, as_blend(slot)->lower);
        // The loaded instance is latched in the free blender too, so the saved value holds there
        // although the node does not fix its parameter.
        EXPECT_EQ(as_blend(back)->latched, 1u);
        EXPECT_FLOAT_EQ(as_blend(back)->value, fix ? 1.0f : 4.0f);
        b->stop_instance(&back, 0, r.ctx, true);
        // A restart reads the parameter afresh.
        b->stop_instance(&slot, 0, r.ctx, true);
        r.values[0].set_fp32(4.0f);
        b->start_instance(&slot, 0, r.ctx, str_shared());
        EXPECT_EQ(as_blend(slot)->lower, 1u);
        b->stop_instance(&slot, 0, r.ctx, true);
        delete b;
    }
}

TEST(blender_node, theStepsReachNineSourcesAndEveryStartsAndStops) {
    rig r({{"speed", 0.0f}}, 12);
    // Twelve keys, three more than the steps reach, so that the limit shows.
    std::initializer_list<float> keys = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    blender_node* b = blender_over(r, keys);
    void* slot = nullptr;
    b->start_instance(&slot, 0, r.ctx, str_shared());
    uint32_t to = 33;
    ASSERT_TRUE(b->advance(&slot, 0, to, 0, nullptr, r.ctx));
    ASSERT_TRUE(b->update(&slot, 0, to, r.ctx, nullptr));
    EXPECT_TRUE(b->set_cycle_duration(slot, r.ctx, 1.0f));
    b->stop_instance(&slot, 0, r.ctx, true);
    for (uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.leaves[i]->starts, 1);
        EXPECT_EQ(r.leaves[i]->stops, 1);
        // The value is 0, so the pair is 0, 1, yet sources 0 to 8 are all stepped. Being stepped
        // depends on the position in the list and not on the weight; starts and stops have no such
        // limit.
        EXPECT_EQ(r.leaves[i]->advances, i < 9 ? 1 : 0);
        EXPECT_EQ(r.leaves[i]->updates, i < 9 ? 1 : 0);
        EXPECT_EQ(r.leaves[i]->cycle_sets, i < 9 ? 1 : 0);
    }
    delete b;
}

TEST(blender_node, queriesAskThePairAndWithoutAParameterNothing) {
    rig r({{"speed", 0.0f}}, 4);
    blender_node* b = blender_over(r, {0.0f, 2.0f, 6.0f, 8.0f});
    // Exactly on a key only that key's source is asked.
    r.values[0].set_fp32(2.0f);
    float t = 0.0f;
    str_shared name;
    // The value 2 selects the pair 0, 1 with the whole weight on source 1. Source 0 has no weight
    // and isn't asked. The static query needs no instance, so nothing has been started yet.
    ASSERT_TRUE(b->find_synch_event_static(r.ctx, u_vector<str_shared>(), t, name));
    EXPECT_EQ(r.leaves[0]->synch_static_asked, 0);
    EXPECT_EQ(r.leaves[1]->synch_static_asked, 1);
    // A delta with an absolute source is no delta; two deltas mark the whole range.
    r.values[0].set_fp32(1.0f);
    r.leaves[0]->delta = true;
    void* slot = nullptr;
    b->start_instance(&slot, 0, r.ctx, str_shared());
    // Starts as true so that the expected false has to come from the call.
    bool delta = true;
    ASSERT_TRUE(b->is_delta(slot, r.ctx, delta));
    EXPECT_FALSE(delta);
    float s = -1.0f, e = -1.0f;
    ASSERT_TRUE(b->marker_range(slot, r.ctx, s, e));
    EXPECT_FLOAT_EQ(s, 0.2f) << "the absolute source's range";
    r.leaves[1]->delta = true;
    uint32_t to = 33;
    // Both leaves still report 0.2 to 0.8 after this, so the 0 and 1 expected below are the
    // blender's own answer for a pair of deltas.
    ASSERT_TRUE(b->advance(&slot, 0, to, 0, nullptr, r.ctx));
    ASSERT_TRUE(b->marker_range(slot, r.ctx, s, e));
    EXPECT_FLOAT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(e, 1.0f);
    // Without a parameter a request is refused before any source hears of it.
    b->set_param(0xFFFF, str_shared(), false);
    EXPECT_FALSE(b->handle_request(slot, r.ctx, str_shared("walk"), 0.0f, {}, {}, {}, 0, 0));
    for (blend_leaf* l : r.leaves)
        EXPECT_EQ(l->requests, 0);
    b->stop_instance(&slot, 0, r.ctx, true);
    delete b;
}

// ---- stored records ---------------------------------------------------------------------------------

std::vector<uint8_t> blender_record(const std::vector<float>& keys, uint32_t count_after) {
    // The key count stands before the keys and the source count after them. count_after sets the
    // second on its own, so a record can claim three sources for two keys.
    return test_support::archive_bytes(0x11, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "synch_type", 0);
        w.write_str_array16(0, "events", u_vector<str_shared>());
        w.write_stringz(0, "param", "speed");
        w.write_u32(0, "blend_cnt_pre", uint32_t(keys.size()));
        for (uint32_t i = 0; i < keys.size(); ++i) {
            char k[24];
            std::snprintf(k, sizeof k, "param_key%u", i);
            w.write_fp32(0, k, keys[i]);
        }
        w.write_u32(0, "blend_cnt", count_after);
        w.write_bool(0, "fix_param", false);
    });
}

std::vector<uint8_t> multi_record(uint32_t params, uint32_t sources,
                                  const std::vector<std::vector<uint8_t>>& groups) {
    // Writes the counts of parameters, sources and groups ahead of their data and repeats them
    // after it. Here the two sets agree, so a refusal comes from a limit or from a group.
    return test_support::archive_bytes(0x11, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "synch_type", 0);
        w.write_str_array16(0, "events", u_vector<str_shared>());
        w.write_u32(0, "param_cnt_pre", params);
        for (uint32_t i = 0; i < params; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "param%u", i);
            w.write_stringz(0, k, "speed");
        }
        w.write_u32(0, "blend_cnt_pre", sources);
        // Both coordinates of key i are i, which puts the keys on a diagonal. That would not do
        // for blending, but loading looks at counts and indices only.
        for (uint32_t i = 0; i < sources; ++i)
            for (uint32_t j = 0; j < params; ++j) {
                char k[32];
                std::snprintf(k, sizeof k, "param_key_%u_%u", i, j);
                w.write_fp32(0, k, float(i));
            }
        w.write_u32(0, "group_cnt_pre", uint32_t(groups.size()));
        // Each group must bring four entries, because four are read. A triangle fills its last
        // corner with 255.
        for (uint32_t i = 0; i < groups.size(); ++i)
            for (uint32_t j = 0; j < 4; ++j) {
                char k[32];
                std::snprintf(k, sizeof k, "group_ind_%u_%u", i, j);
                w.write_u8(0, k, groups[i][j]);
            }
        w.write_u32(0, "param_cnt", params);
        w.write_u32(0, "blend_cnt", sources);
        w.write_u32(0, "group_cnt", uint32_t(groups.size()));
        w.write_bool(0, "fix_param", false);
    });
}

TEST(blend_records, recordsThatWouldNameMissingSourcesAreRefused) {
    // The limits are tested from just outside: 33 sources against 32, four parameters against
    // three. With three keys the valid indices are 0 to 2, so a fourth corner of 3 is refused
    // while 255 passes as no corner.
    struct record_case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool multi;
        const char* reason; // null: loads
    } cases[] = {
        {"a blender of two", blender_record({0.0f, 1.0f}, 2), false, nullptr},
        {"a blender of one", blender_record({0.0f}, 1), false, "fewer than two"},
        {"keys descending", blender_record({1.0f, 0.0f}, 2), false, "ascending"},
        {"key and source counts apart", blender_record({0.0f, 1.0f}, 3), false, "keys for"},
        {"a plane of three keys", multi_record(2, 3, {{0, 1, 2, 255}}), true, nullptr},
        {"33 sources", multi_record(2, 33, {}), true, "32 at most"},
        {"four parameters", multi_record(4, 3, {}), true, "3 at most"},
        {"a group naming a missing key", multi_record(2, 3, {{0, 1, 7, 255}}), true, "names key 7"},
        {"a quad corner missing", multi_record(2, 3, {{0, 1, 2, 3}}), true, "names key 3"},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own report, so a reason can't carry over. The context has no
        // skeleton, hence loading must manage without resolving the parameter names.
        anim_load_report report;
        anim_context ctx;
        ctx.report = &report;
        ref_ptr<archive_stream> rd = test_support::archive_reader(c.bytes);
        rd->mute_failures();
        bool ok;
        if (c.multi) {
            multi_blender_node n;
            ok = n.load_config(nullptr, *rd, ctx);
        } else {
            blender_node n;
            ok = n.load_config(nullptr, *rd, ctx);
        }
        EXPECT_EQ(ok, c.reason == nullptr) << report.reason;
        if (c.reason) {
            // Looks for a part of the reason only, which ties each refusal to its own check
            // without fixing the whole wording.
            EXPECT_NE(std::string(report.reason).find(c.reason), std::string::npos) << report.reason;
        }
    }
}

TEST(blend_records, aSavedStateCountingMoreSourcesThanTheNodeIsRefused) {
    rig r({{"speed", 0.0f}}, 2);
    blender_node* b = blender_over(r, {0.0f, 1.0f});
    // A state written by hand: no movement record, then a count of three sources for a node that
    // has two. Nothing follows the count, so the load has to stop there.
    const std::vector<uint8_t> saved = test_support::archive_bytes(0x11, [&](archive_stream& w) {
        w.write_bool(0, "p2p_move_ideal_exists", false);
        w.write_u32(0, "sources", 3);
    });
    void* slot = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(saved);
    rd->mute_failures();
    EXPECT_FALSE(b->load_instance_state(&slot, nullptr, *rd, 0, r.ctx));
    // Gives back whatever the refused load left in the slot; the storage must then count no bytes.
    b->destroy_instance(&slot, r.ctx);
    EXPECT_EQ(r.st.instance_bytes, 0);
    delete b;
}

// ---- the plane ----------------------------------------------------------------------------------------

blend_key key2(float a, float b) {
    blend_key k;
    k.values[0] = a;
    k.values[1] = b;
    k.count = 2;
    return k;
}

multi_blender_node* plane_over(rig& r, const std::vector<std::pair<float, float>>& keys,
                               const std::vector<blend_group>& groups, bool fix = false) {
    // Keys beyond the rig's leaves get a null source. The search tests use this: they need keys
    // and groups but start nothing. The rig must have at least two parameters, as the first two
    // span the plane.
    auto* m = new multi_blender_node();
    u_vector<blend_key> ks;
    for (const auto& k : keys)
        ks.push_back(key2(k.first, k.second));
    u_vector<anim_node*> src;
    for (uint32_t i = 0; i < keys.size(); ++i)
        src.push_back(i < r.leaves.size() ? r.leaves[i] : nullptr);
    m->set_sources(src, ks);
    const uint16_t idx[2] = {0, 1};
    const str_shared names[2] = {r.sk->params()[0].name, r.sk->params()[1].name};
    m->set_params(idx, names, 2, fix);
    u_vector<blend_group> gs;
    for (const blend_group& g : groups)
        gs.push_back(g);
    m->set_groups(gs);
    return m;
}

// Leaving out the fourth corner makes a triangle.
blend_group group(uint8_t a, uint8_t b, uint8_t c, uint8_t d = 255) {
    blend_group g;
    g.k[0] = a;
    g.k[1] = b;
    g.k[2] = c;
    g.k[3] = d;
    return g;
}

TEST(multi_blender_node, theBlendPointIsPolarOnlyForSpeedAndHeading) {
    // The values are 2, 90 and 55 in each row. Speed and yaw in degrees give 2 * cos(-90 degrees)
    // = 0 and 2 * sin(-90 degrees) = -2, so the heading is negated. The move_yaw row takes the 90
    // as radians. Beside a parameter other than speed, degrees are turned into radians, 90 to pi /
    // 2, and the point stays plain.
    struct point_case {
        const char* first;
        const char* second;
        float x, z;
    } cases[] = {
        {"move_speed", "move_yaw_deg", 0.0f, -2.0f},
        {"move_speed", "move_yaw", 2.0f * std::cos(-90.0f), 2.0f * std::sin(-90.0f)},
        {"a", "b", 2.0f, 90.0f},
        {"a", "move_yaw_deg", 2.0f, pi / 2},
    };
    for (const point_case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        rig r({{c.first, 0.0f}, {c.second, 0.0f}, {"third", 0.0f}});
        multi_blender_node m;
        const uint16_t idx[3] = {0, 1, 2};
        const str_shared names[3] = {r.sk->params()[0].name, r.sk->params()[1].name, r.sk->params()[2].name};
        m.set_params(idx, names, 3, false);
        float x = 0.0f, z = 0.0f;
        const float v[3] = {2.0f, 90.0f, 55.0f};
        m.blend_point(v, 3, r.sk.get(), x, z);
        EXPECT_NEAR(x, c.x, 1e-5f);
        EXPECT_NEAR(z, c.z, 1e-5f) << "the third value never moves the point";
    }
}

TEST(multi_blender_node, theGroupSearchTakesTheFirstHolderOrTheNearestAndClampsItsWeights) {
    rig r({{"a", 0.0f}, {"b", 0.0f}});
    // Two unit squares side by side, corners counter-clockwise from K0 over K3: 0..3 and 3,2,4,5.
    const std::vector<std::pair<float, float>> keys = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 1}, {2, 0}};
    // On the shared edge at (1, 0.5) the point is halfway between K3 and K2, so both squares give
    // the same two keys 0.5 each; the order of storage decides which slots hold them. At (2, 0)
    // the triangle 0, 3, 1 has raw weights 1 - 2 = -1, 2 and 0, which clamp to 0, 1 and 0.
    struct search_case {
        const char* what;
        std::vector<blend_group> groups;
        float x, z;
        // A slot without a key holds -1 and weighs nothing.
        std::vector<int> key;
        std::vector<float> weight;
    } cases[] = {
        {"the shared edge goes to the left square stored first",
         {group(0, 1, 2, 3), group(3, 2, 4, 5)},
         1.0f,
         0.5f,
         {0, 1, 2, 3},
         {0, 0, 0.5f, 0.5f}},
        {"and to the right one stored first",
         {group(3, 2, 4, 5), group(0, 1, 2, 3)},
         1.0f,
         0.5f,
         {3, 2, 4, 5},
         {0.5f, 0.5f, 0, 0}},
        {"outside a triangle the clamped weights still sum to one",
         {group(0, 3, 1)},
         2.0f,
         0.0f,
         {0, 3, 1, -1},
         {0, 1, 0, 0}},
        {"no groups give key 0 all", {}, 0.5f, 0.5f, {0, -1, -1, -1}, {1, 0, 0, 0}},
        {"only groups of missing keys likewise", {group(0, 9, 1)}, 0.5f, 0.5f, {0, -1, -1, -1}, {1, 0, 0, 0}},
        {"a square of clockwise corners has no inverse and is skipped",
         {group(0, 3, 2, 1), group(0, 3, 1)},
         0.25f,
         0.25f,
         {0, 3, 1, -1},
         {0.5f, 0.25f, 0.25f, 0}},
        {"a weight under 0.001 is kept",
         {group(0, 3, 1)},
         0.0009f,
         0.5f,
         {0, 3, 1, -1},
         {0.4991f, 0.0009f, 0.5f, 0}},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.what);
        multi_blender_node* m = plane_over(r, keys, c.groups);
        blend_choice ch;
        m->find_weights(c.x, c.z, r.sk.get(), ch);
        float sum = 0.0f;
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(ch.key[s], c.key[s]) << s;
            EXPECT_NEAR(ch.weight[s], c.weight[s], 1e-5f) << s;
            EXPECT_TRUE(std::isfinite(ch.weight[s]));
            // A source is active from a weight of 0.001 on. In the last case 0.0009 stays in the
            // weights, so that they still sum to one, but its source is not active.
            EXPECT_EQ(ch.active[s] != 0, c.key[s] >= 0 && c.weight[s] >= 0.001f) << s;
            sum += ch.weight[s];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        delete m;
    }
}

TEST(multi_blender_node, activeSourcesAnswerAloneOrCombinedByWeight) {
    rig r({{"a", 0.0f}, {"b", 0.0f}}, 3);
    // Key 0 is at the origin, key 1 one unit along a and key 2 one unit along b. Inside this
    // triangle the weights are 1 - a - b, a and b, which the later tests of the plane rely on too.
    multi_blender_node* m = plane_over(r, {{0, 0}, {1, 0}, {0, 1}}, {group(0, 1, 2)});
    // At key 1 alone: its answers stand whatever its weight.
    r.values[0].set_fp32(1.0f);
    void* slot = nullptr;
    m->start_instance(&slot, 0, r.ctx, str_shared());
    r.leaves[1]->phase_value = 0.4f;
    float f = 0.0f;
    ASSERT_TRUE(m->phase(slot, r.ctx, f));
    EXPECT_FLOAT_EQ(f, 0.4f);
    r.leaves[1]->due_in = 50;
    // Goes in as the limit, 1100, and comes out as the due time. The leaf says 1000 + 50 = 1050
    // and the blender answers one more, 1051.
    uint32_t due = 1100;
    EXPECT_TRUE(m->time_to_phase(slot, 1.0f, 1000, due));
    EXPECT_EQ(due, 1051u);
    // Halfway between keys 0 and 1: phases 0.8 and 1.4 give 1.1, clamped.
    r.values[0].set_fp32(0.5f);
    uint32_t to = 33;
    // The weights follow the parameter in an advance. Without this step the queries below would
    // still see key 1 alone.
    ASSERT_TRUE(m->advance(&slot, 0, to, 0, nullptr, r.ctx));
    r.leaves[0]->phase_value = 0.8f;
    r.leaves[1]->phase_value = 1.4f;
    ASSERT_TRUE(m->phase(slot, r.ctx, f));
    EXPECT_FLOAT_EQ(f, 1.0f);
    // A source that cannot give its root movement counts as standing still.
    r.leaves[0]->answers = false;
    // Only source 1 gives a movement: 0 * 0.5 + 2 * 0.5 = 1. The weight is not raised to one to
    // make up for the silent source.
    r.leaves[1]->root.translation = {2.0f, 0.0f, 0.0f, 0.0f};
    pose_triple p;
    ASSERT_TRUE(m->root_transform(slot, r.ctx, p, 1.0f));
    EXPECT_NEAR(p.translation.x, 1.0f, 1e-5f);
    bool delta = true;
    ASSERT_TRUE(m->is_delta(slot, r.ctx, delta));
    EXPECT_FALSE(delta);
    ASSERT_TRUE(m->update(&slot, 0, to, r.ctx, nullptr));
    EXPECT_EQ(r.leaves[2]->updates, 1) << "inactive sources keep time";
    m->stop_instance(&slot, 0, r.ctx, true);
    delete m;
}

// Each source's IK requests carry its share of the blend: in the weight scale, which the chain
// targets weigh, for the requests that place a limb; in the weight for lock limits and releases.
TEST(multi_blender_node, eachSourcesIkRequestsCarryItsShareOfTheBlend) {
    rig r({{"a", 0.0f}, {"b", 0.0f}}, 3);
    multi_blender_node* m = plane_over(r, {{0, 0}, {1, 0}, {0, 1}}, {group(0, 1, 2)});
    auto ask = [](uint8_t kind, float weight) {
        ik_request q;
        q.kind = kind;
        q.weight = weight;
        return q;
    };
    // Each leaf asks for the same four requests, two that place a limb and two that limit or
    // release, so every answering source shows both ways of carrying a share.
    for (int k = 0; k < 3; ++k)
        r.leaves[k]->ik_asks = {ask(ik_kind_ground, 0.8f), ask(ik_kind_lock_limit, 0.5f),
                                ask(ik_kind_release, 1.0f), ask(ik_kind_attach, 1.0f)};
    r.leaves[2]->answers = false;
    struct share_case {
        float a, b;
        std::vector<float> shares; // per answering source, in slot order
    } cases[] = {
        {0.0f, 0.0f, {1.0f}},
        {0.25f, 0.0f, {0.75f, 0.25f}},
        {0.5f, 0.0f, {0.5f, 0.5f}},
        {0.3f, 0.5f, {0.2f, 0.3f}}, // the third source is active but gives no pose
    };
    // In the last case the weights are 1 - 0.3 - 0.5 = 0.2, 0.3 and 0.5. The third source gives no
    // pose, and its half is not shared out among the other two.
    for (const share_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        r.values[0].set_fp32(c.a);
        r.values[1].set_fp32(c.b);
        void* slot = nullptr;
        // Starts anew for each row so that the weights come from the values just set.
        m->start_instance(&slot, 0, r.ctx, str_shared());
        u_vector<ik_request> list;
        // The list is set in a copy of the context and lasts for one row, so the rig's own context
        // is not left pointing at it.
        anim_context ctx = r.ctx;
        ctx.ik_targets = &list;
        pose_program program;
        ASSERT_TRUE(m->evaluate_pose(slot, anim_bone_mask::first(4), ctx, program));
        ASSERT_EQ(list.size(), 4u * c.shares.size());
        for (uint32_t i = 0; i < list.size(); ++i) {
            // The requests of one source stand together in the list, four at a time, so i / 4 is
            // the position of the source among those that answered.
            const float share = c.shares[i / 4];
            const ik_request& q = list[i];
            const bool limit = q.kind == ik_kind_lock_limit || q.kind == ik_kind_release;
            const float asked = q.kind == ik_kind_ground ? 0.8f : q.kind == ik_kind_lock_limit ? 0.5f : 1.0f;
            // With a share of 0.25 a ground request keeps its weight of 0.8 and gets the scale
            // 0.25, while a lock limit goes from 0.5 to 0.125 and keeps the scale 1. The effective
            // weight is asked * share either way, so the share must enter just once.
            EXPECT_NEAR(q.weight, limit ? asked * share : asked, 1e-5f) << i;
            EXPECT_NEAR(q.weight_scale, limit ? 1.0f : share, 1e-5f) << i;
            EXPECT_NEAR(q.effective_weight(), asked * share, 1e-5f) << i;
        }
        m->stop_instance(&slot, 0, r.ctx, true);
    }
    delete m;
}

TEST(multi_blender_node, fixedParametersHoldTheWeightsUntilARestartAndThroughASave) {
    rig r({{"a", 0.0f}, {"b", 0.0f}}, 3);
    multi_blender_node* m = plane_over(r, {{0, 0}, {1, 0}, {0, 1}}, {group(0, 1, 2)}, true);
    r.values[0].set_fp32(0.25f);
    void* slot = nullptr;
    m->start_instance(&slot, 0, r.ctx, str_shared());
    auto* mi = static_cast<multi_blender_instance*>(slot);
    EXPECT_NEAR(mi->choice.weight[1], 0.25f, 1e-5f);
    r.values[0].set_fp32(0.75f);
    uint32_t to = 33;
    ASSERT_TRUE(m->advance(&slot, 0, to, 0, nullptr, r.ctx));
    // Read again through the slot, as the advance may have moved the instance.
    mi = static_cast<multi_blender_instance*>(slot);
    EXPECT_NEAR(mi->choice.weight[1], 0.25f, 1e-5f);
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        0x11, [&](archive_stream& w) { m->save_instance_state(slot, nullptr, w, r.ctx); });
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(saved);
    ASSERT_TRUE(m->load_instance_state(&back, nullptr, *rd, 0, r.ctx));
    // Loading must consume exactly what saving wrote. A field added on one side only would show
    // here as bytes left over or as a failed read.
    EXPECT_EQ(rd->bytes_left(0), 0u);
    // Carries the loaded instance on from 33 to 66 while the parameter stands at 0.75. The weight
    // must still be the saved 0.25, so the hold survives a step and not just the load.
    to = 66;
    ASSERT_TRUE(m->advance(&back, 33, to, 0, nullptr, r.ctx));
    EXPECT_NEAR(static_cast<multi_blender_instance*>(back)->choice.weight[1], 0.25f, 1e-5f);
    m->stop_instance(&back, 0, r.ctx, true);
    m->stop_instance(&slot, 0, r.ctx, true);
    m->start_instance(&slot, 0, r.ctx, str_shared());
    // Only the new start reads the parameter again, and key 1 now weighs 0.75.
    EXPECT_NEAR(static_cast<multi_blender_instance*>(slot)->choice.weight[1], 0.75f, 1e-5f);
    m->stop_instance(&slot, 0, r.ctx, true);
    EXPECT_EQ(r.st.instance_bytes, 0);
    delete m;
}

// ---- the locomotion tables -----------------------------------------------------------------------------

TEST(locomotion_state_node, theAskedGroupDescribesItsBlendersAndOtherGroupsAskInside) {
    rig r({{"speed", 0.0f}});
    // outer (group "1") holds inner (group "2"); inner's blender "top" blends a motionless source
    // and the blender "low", which blends two more.
    auto* outer = new locomotion_state_node();
    auto* inner = new locomotion_state_node();
    auto* none = new motion_source_node();
    auto* a = new motion_source_node();
    auto* b = new motion_source_node();
    auto* low = new blender_node();
    auto* top = new blender_node();
    // All five go into the container of inner, and inner goes into that of outer, before set_loco
    // names the link of either state.
    for (anim_node* n :
         {static_cast<anim_node*>(none), static_cast<anim_node*>(a), static_cast<anim_node*>(b),
          static_cast<anim_node*>(low), static_cast<anim_node*>(top)})
        ASSERT_TRUE(inner->nodes().add(n));
    u_vector<anim_node*> s1, s2;
    s1.push_back(a);
    s1.push_back(b);
    s2.push_back(none);
    s2.push_back(low);
    low->set_sources(s1, floats({0.0f, 1.0f}));
    top->set_sources(s2, floats({0.0f, 2.0f}));
    // Only low gets a parameter. top keeps none, which its record shows below as 0xFFFF.
    low->set_param(0, r.sk->params()[0].name, false);
    ASSERT_TRUE(inner->set_loco(top, str_shared("2")));
    ASSERT_TRUE(outer->nodes().add(inner));
    ASSERT_TRUE(outer->set_loco(inner, str_shared("1")));
    // Group 2 is found by asking inside outer. Its link, top, is a blender and has index 1,
    // because low is recorded before the blender that uses it. Group 1 links to a state and has
    // the index -1, and nothing answers for group 3.
    struct group_case {
        const char* group;
        bool answers;
        int32_t link;
    } cases[] = {{"2", true, 1}, {"1", true, -1}, {"3", false, -1}};
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.group);
        loco_tables t;
        // Starts at a value that no case expects, so an answer has to write the index, even when
        // it is -1.
        t.link_index = 7;
        const bool ok =
            outer->collect_locomotion(str_shared(c.group), r.ctx, &t.motions, &t.blends, t.link_index);
        EXPECT_EQ(ok, c.answers);
        if (!ok) continue;
        EXPECT_EQ(t.link_index, c.link);
        // The motion sources play no motion here: no records, and the blenders point at none.
        EXPECT_TRUE(t.motions.empty());
        if (c.link < 0) {
            EXPECT_TRUE(t.blends.empty()) << "the loco link is a state, no blender";
            continue;
        }
        ASSERT_EQ(t.blends.size(), 2u);
        const loco_blend_record& lowr = t.blends[0];
        const loco_blend_record& topr = t.blends[1];
        EXPECT_EQ(lowr.param, 0u);
        EXPECT_EQ(topr.param, 0xFFFF);
        ASSERT_EQ(topr.motions.size(), 2u);
        // Both lists keep one entry for each source, null where there is nothing to point at, so a
        // position in them matches the position in keys.
        EXPECT_EQ(topr.motions[0], nullptr);
        EXPECT_EQ(topr.motions[1], nullptr);
        ASSERT_EQ(topr.children.size(), 2u);
        EXPECT_EQ(topr.children[0], nullptr) << "a motion source is no blender";
        // The child is a pointer into the same table, so it is compared with the address of the
        // element itself and would not fit a copy of the table.
        EXPECT_EQ(topr.children[1], &t.blends[0]);
        ASSERT_EQ(topr.keys.size(), 2u);
        EXPECT_FLOAT_EQ(topr.keys[1], 2.0f);
    }
    // The links are let go before anything is deleted. Only outer is deleted by hand, since the
    // other nodes were handed to the containers.
    outer->release_links();
    delete outer;
}

} // namespace
