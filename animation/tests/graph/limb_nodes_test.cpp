// Nodes that move one part of the body while the rest goes on: the IK node's capture and restore
// around its combine, the bone filter's split evaluation and its sets, the procedural node's hand-
// over of constrained bones, the weighted bone lists they read, and the IK targets a motion's rules
// ask for over their phase windows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/process/bone_filter_node.h"
#include "animation/graph/process/ik_node.h"
#include "animation/graph/process/procedural_node.h"
#include "animation/graph/sources/motion_ik_rules.h"
#include "animation/playback/ik_request_buckets.h"
#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/memory/global_heap.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using test_support::archive_bytes;
using test_support::archive_reader;

// A leaf that records one sample (its mark as the time), asks for one IK target of weight 1, and
// answers whether its pose is a delta.
class marker_leaf final : public anim_node {
  public:
    marker_leaf(float mark, bool produces, bool delta) : mark_(mark), produces_(produces), delta_(delta) {}
    // The mask is noted before the refusal, so asked also shows the calls that gave no pose. The
    // IK request goes out only from a leaf that produces a pose, and only if the context has a
    // list for it.
    bool evaluate_pose(void*, const anim_bone_mask& m, const anim_context& ctx, pose_program& p) override {
        asked.push_back(m);
        if (!produces_) return false;
        if (ctx.ik_targets) {
            ik_request r;
            r.weight = 1.0f;
            ctx.ik_targets->push_back(r);
        }
        // The mark stands in for the sample time, which is how codes_of can tell later which leaf
        // recorded the sample. No motion is attached.
        return p.record_sample(m, nullptr, mark_, 0);
    }
    bool is_delta(void*, const anim_context&, bool& d) override {
        d = delta_;
        return true;
    }
    bool handle_request(void*, const anim_context&, const str_shared& name, float, const delegate&,
                        const delegate&, const delegate&, uint8_t, uint8_t) override {
        return name == takes;
    }
    // Returning false adds no entries; the masks in collected are all that the locator test looks
    // at.
    bool collect_pose_entries(void*, const anim_context&, const anim_bone_mask& m, void*, void*) override {
        collected.push_back(m);
        return false;
    }
    bool seek_to_event(void*, const anim_context&, float, const str_shared&) override {
        ++seeks;
        return true;
    }
    std::vector<anim_bone_mask> asked, collected;
    int seeks = 0;
    str_shared takes;

  private:
    float mark_;
    bool produces_, delta_;
};

// The leaves ignore their instance pointer, so any non-null address will do to make an input count
// as started.
int dummy_instance;

// The weights are complementary: a w2 of 0.5 gives 0.5 and 0.5, a w2 of 0 leaves the first input
// at 1. Both inputs have an instance, whatever their weight.
two_input_instance instance_with(float w2, bool delta1, bool delta2) {
    two_input_instance t;
    t.first = &dummy_instance;
    t.second = &dummy_instance;
    t.first_weight = 1.0f - w2;
    t.second_weight = w2;
    t.first_delta = delta1;
    t.second_delta = delta2;
    return t;
}

// The program as codes, a sample given as its mark (the time at byte 4 of its second command).
std::vector<float> codes_of(const pose_program& p) {
    std::vector<float> out;
    for (uint32_t k = 0; k < p.size(); ++k) {
        // A sample takes two commands. The first is skipped so that each sample yields one number;
        // the second carries the time, so a mark of 1 reads 1001, well clear of codes such as 11
        // or 19.
        if (p.code(k) == pose_sample) continue;
        out.push_back(p.code(k) == pose_sample_args ? 1000.0f + p.operand(k).f(1) : float(p.code(k)));
    }
    return out;
}

// Bones root, pelvis, thigh, shin (a leg chain "leg"), spine, arm, hand; locators "loc_foot" on the
// shin and "loc_hand" on the hand.
ref_ptr<skeleton> body() {
    // The tests use these bones by number, so the order is fixed: root 0, pelvis 1, thigh 2, shin
    // 3, spine 4, arm 5, hand 6. first(4) is therefore the root and the leg, and 4 to 6 the upper
    // body.
    ref_ptr<skeleton> s(new skeleton);
    const vec4f q{0, 0, 0, 1}, t{0, -0.4f, 0, 0};
    EXPECT_TRUE(s->add_bone(str_shared("root"), bone_none, q, {0, 0, 0, 0}));
    EXPECT_TRUE(s->add_bone(str_shared("pelvis"), 0, q, {0, 1, 0, 0}));
    EXPECT_TRUE(s->add_bone(str_shared("thigh"), 1, q, t));
    EXPECT_TRUE(s->add_bone(str_shared("shin"), 2, q, t));
    EXPECT_TRUE(s->add_bone(str_shared("spine"), 1, q, {0, 0.3f, 0, 0}));
    EXPECT_TRUE(s->add_bone(str_shared("arm"), 4, q, {0.2f, 0.3f, 0, 0}));
    EXPECT_TRUE(s->add_bone(str_shared("hand"), 5, q, t));
    EXPECT_TRUE(s->add_locator(str_shared("loc_foot"), str_shared("shin"), q, {0, -0.4f, 0.1f, 0}));
    EXPECT_TRUE(s->add_locator(str_shared("loc_hand"), str_shared("hand"), q, t));
    skeleton::ik_chain c;
    c.name = str_shared("leg");
    // The chain runs over bones 1, 2 and 3, pelvis to shin. It is the skeleton's single chain, so
    // "leg" is found at index 0.
    c.b0 = 1;
    c.b1 = 2;
    c.b2 = 3;
    EXPECT_TRUE(s->add_ik_chain(c));
    return s;
}

// ---- the IK node --------------------------------------------------------------------------------

TEST(ik_node, locksAreCapturedBeforeTheCombineAndRestoredAfterItOnlyOverTwoFullPoses) {
    // Each row records one evaluation and compares the whole command order. In the first row two
    // samples are followed by capture, combine and restore; every other row lacks one of the
    // conditions and must lack both outer commands, never just one of them.
    struct command_case {
        const char* what;
        float w2;
        bool delta1, produces1, produces2;
        int locks;
        std::vector<float> codes;
    };
    const std::vector<command_case> cases = {
        {"both full, one lock", 0.5f, false, true, true, 1, {1001, 1002, 17, 11, 18}},
        {"second weight 0", 0.0f, false, true, true, 1, {1001, 1002, 11}},
        {"first a delta", 0.5f, true, true, true, 1, {1001, 1002, 9}},
        {"only the first", 0.5f, false, true, false, 1, {1001}},
        {"only the second", 0.5f, false, false, true, 1, {1002}},
        {"no locks", 0.5f, false, true, true, 0, {1001, 1002, 11}},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.what);
        marker_leaf a(1.0f, c.produces1, c.delta1), b(2.0f, c.produces2, false);
        ik_node n;
        n.set_links(&a, &b);
        // The locks are added without a chain or skeleton, since the commands are checked here for
        // their number and place alone.
        for (int i = 0; i < c.locks; ++i)
            ASSERT_TRUE(n.add_lock());
        two_input_instance t = instance_with(c.w2, c.delta1, false);
        pose_program p;
        anim_context ctx;
        // The context has no IK target list, so the leaves only record their samples.
        EXPECT_TRUE(n.evaluate_pose(&t, anim_bone_mask::first(4), ctx, p));
        EXPECT_EQ(codes_of(p), c.codes);
        for (uint32_t k = 0; k < p.size(); ++k) {
            if (p.code(k) == pose_blend) {
                // The blend takes both inputs' weights as they stand; in the row with second
                // weight 0 these are 1 and 0, and the blend is still recorded.
                EXPECT_FLOAT_EQ(p.operand(k).f(0), 1.0f - c.w2);
                EXPECT_FLOAT_EQ(p.operand(k).f(1), c.w2);
            }
            if (p.code(k) == pose_ik_capture || p.code(k) == pose_ik_restore) {
                EXPECT_EQ(p.operand(k).ptr() == nullptr, false);
                // Count and stride share one word: with one lock the low 16 bits are 1 + 32 * 256
                // = 8193. The count has eight bits, which is why more than 255 locks cannot be
                // expressed.
                EXPECT_EQ(p.operand(k).w[2] & 0xFFu, uint32_t(c.locks)) << "the count";
                EXPECT_EQ((p.operand(k).w[2] >> 8) & 0xFFu, 32u) << "the stride";
            }
            if (p.code(k) == pose_ik_restore) {
                // The restore carries the second input's weight, the same number the blend has as
                // its second operand.
                EXPECT_FLOAT_EQ(p.operand(k).f(3), c.w2);
            }
        }
    }
}

// The stored record of an IK node of the given locks (chain index 7 as an editor left it).
std::vector<uint8_t> ik_record(const std::vector<const char*>& chains) {
    // The fields are written by hand in the order the node loads them, so a test can store things
    // the node would not save itself, such as an index that disagrees with its name. A change to
    // the stored layout must be repeated here.
    return archive_bytes(0x10, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "synch_type", 0);
        w.write_str_array16(0, "events", u_vector<str_shared>());
        w.write_bool(0, "add_mode", false);
        w.write_u8(0, "weight_mode", 0);
        ref_ptr<archive_array> a =
            w.open_inline_array(0, "ik_locks_ex", "lock_%04d", uint32_t(chains.size()));
        for (size_t i = 0; i < chains.size() && a->next(); ++i) {
            w.write_section(0, "lock");
            w.write_fp32(0, "pos_weight", 1.0f);
            w.write_fp32(0, "quat_weight", 0.5f);
            // The body has one chain, so 7 fits none; a lock that ends at chain 0 can have got
            // there only by its name.
            w.write_u16(0, "chain_idx", 7);
            w.write_stringz(0, "chain_name", chains[i]);
        }
    });
}

// The first load has a skeleton and resolves the names, the second has none and must carry over
// what was saved. Together they show that a lock with an unknown chain survives a load and a save.
TEST(ik_node, locksFindTheirChainsByNameAndAnUnknownNameIsKeptAtNoChain) {
    ref_ptr<skeleton> s = body();
    const std::vector<uint8_t> bytes = ik_record({"leg", "wing"});
    ref_ptr<archive_stream> r = archive_reader(bytes);
    ASSERT_TRUE(r);
    anim_context ctx;
    ctx.skeleton_desc = s.get();
    ik_node n;
    ASSERT_TRUE(n.load_config(nullptr, *r, ctx));
    ASSERT_EQ(n.locks().size(), 2u);
    EXPECT_EQ(n.locks()[0].chain_idx, 0);
    // 0xFFFF means no chain. The lock stays in the list, so its name is not lost when the node is
    // saved again.
    EXPECT_EQ(n.locks()[1].chain_idx, 0xFFFF);
    EXPECT_FLOAT_EQ(n.locks()[0].quat_weight, 0.5f);
    // Saved again with the lock it could not place; without a skeleton the stored index stays.
    const std::vector<uint8_t> again =
        archive_bytes(0x10, [&](archive_stream& w) { n.save_config(nullptr, w); });
    ref_ptr<archive_stream> back = archive_reader(again);
    ik_node m;
    // With no skeleton in the context there is nothing to look the name up in, so the 0xFFFF
    // checked below comes from the record.
    ASSERT_TRUE(m.load_config(nullptr, *back, anim_context{}));
    ASSERT_EQ(m.locks().size(), 2u);
    EXPECT_STREQ(m.locks()[1].chain_name.c_str(), "wing");
    EXPECT_EQ(m.locks()[1].chain_idx, 0xFFFF);
}

TEST(ik_node, moreLocksThanTheCommandsCountAreRefused) {
    // 256 is the first count that eight bits cannot hold: 256 & 0xFF is 0, so the commands would
    // claim no locks at all. The name is a good one, which leaves the count as the reason to
    // refuse.
    const std::vector<uint8_t> bytes = ik_record(std::vector<const char*>(256, "leg"));
    ref_ptr<archive_stream> r = archive_reader(bytes);
    test_support::log_recorder log;
    ik_node n;
    EXPECT_FALSE(n.load_config(nullptr, *r, anim_context{}));
}

// ---- the bone filter ----------------------------------------------------------------------------

std::vector<uint8_t> filter_record(const std::vector<const char*>& names, bool filtered_matters) {
    // The fields up to "weight_mode" are the same as in the IK node's record; the filter's own
    // follow, and the order has to match its load.
    return archive_bytes(0x10, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "synch_type", 0);
        w.write_str_array16(0, "events", u_vector<str_shared>());
        w.write_bool(0, "add_mode", false);
        w.write_u8(0, "weight_mode", 0);
        w.write_bool(0, "filtered_matters", filtered_matters);
        w.write_bool(0, "loc_add_mode", false);
        u_vector<str_shared> v;
        for (const char* n : names)
            v.push_back(str_shared(n));
        w.write_str_array16(0, "bones", v);
        // Editor words that must not count.
        const uint32_t ones[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
        u_vector<uint32_t> words;
        words.assign(ones, ones + 8);
        w.write_u32_array(0, "bones_ids", words);
        // Eight words cover 256 ids in the bone set, while the locator set has four words and so
        // room for 128 locators.
        words.resize(4);
        w.write_u32_array(0, "locs_ids", words);
    });
}

// False means that either the reader could not be made or the node refused the record. A null
// skeleton is allowed and gives the load without name lookup.
bool load_filter(bone_filter_node& n, const skeleton* s, const std::vector<const char*>& names,
                 bool filtered_matters = false) {
    const std::vector<uint8_t> bytes = filter_record(names, filtered_matters);
    ref_ptr<archive_stream> r = archive_reader(bytes);
    anim_context ctx;
    // The context holds a non-const pointer, hence the cast; callers pass the skeleton as const
    // because the test expects it to be read only.
    ctx.skeleton_desc = const_cast<skeleton*>(s);
    return r && n.load_config(nullptr, *r, ctx);
}

// The stored words are all ones, so the exact comparison below shows that the sets come from the
// names alone.
TEST(bone_filter_node, namesRebuildBothSetsAndANameThatIsNeitherIsDropped) {
    ref_ptr<skeleton> s = body();
    bone_filter_node n;
    ASSERT_TRUE(load_filter(n, s.get(), {"spine", "nobody", "loc_hand"}));
    ASSERT_EQ(n.bone_names().size(), 2u);
    EXPECT_STREQ(n.bone_names()[1].c_str(), "loc_hand");
    const uint16_t loc = s->find_locator(str_shared("loc_hand"));
    uint32_t expected[8] = {};
    // A locator's id follows the bones: "loc_hand" is locator 1 after 7 bones, so id 8. The word
    // is (1 << 4) | (1 << 8) = 272.
    expected[0] = (1u << 4) | (1u << loc);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(n.bone_set()[k], expected[k]) << "word " << k;
    // The locator set counts from the first locator, so the bone count is taken off: 8 - 7 = 1,
    // which is bit 1.
    EXPECT_EQ(n.locator_set()[0], 1u << (loc - s->bone_count()));
    // Without a skeleton (the content compiler) the names stay as stored and nothing is set.
    bone_filter_node tool;
    ASSERT_TRUE(load_filter(tool, nullptr, {"spine", "nobody"}));
    EXPECT_EQ(tool.bone_names().size(), 2u);
    EXPECT_EQ(tool.bone_set()[0], 0u);
}

TEST(bone_filter_node, aLocatorPastWhatTheSetsHoldIsSkippedWithALineAndTheRestKept) {
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->add_bone(str_shared("root"), bone_none, {0, 0, 0, 1}, {0, 0, 0, 0}));
    // The locators run from l0 to l129, just past the 128 that the set can hold, and with a single
    // bone each id is the locator's number plus one.
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE(s->add_locator(str_shared(("l" + std::to_string(i)).c_str()), str_shared("root"),
                                   {0, 0, 0, 1}, {0, 0, 0, 0}));
    test_support::log_recorder log;
    bone_filter_node n;
    ASSERT_TRUE(load_filter(n, s.get(), {"l128", "l127"}));
    // Both names stay listed, unlike a name that is neither bone nor locator, which is dropped.
    // The skipped locator is missing from the sets alone.
    EXPECT_EQ(n.bone_names().size(), 2u);
    // 127 is word 3, bit 31, the last bit of the locator set. In the bone set the same locator has
    // id 128, which is word 4, bit 0.
    EXPECT_EQ(n.locator_set()[3], 1u << 31) << "number 127 kept";
    EXPECT_EQ(n.bone_set()[4], 1u) << "its id 128 too";
    EXPECT_TRUE(log.contains("\"l128\"")) << "the skipped name is told";
}

// The rows go from no split to a full one. With an empty set the other input answers alone, with
// the whole body filtered it is a plain blend, and in between the program has one masked part for
// each side and a merge.
TEST(bone_filter_node, theSetSplitsTheBlendFromTheRestAndAnEmptyOrWholeSetDoesNot) {
    ref_ptr<skeleton> s = body();
    const anim_bone_mask requested = anim_bone_mask::first(7);
    struct split_case {
        const char* what;
        std::vector<const char*> names;
        std::vector<float> codes;
    };
    const std::vector<split_case> cases = {
        {"empty set", {}, {1001}},
        {"every bone", {"root", "pelvis", "thigh", "shin", "spine", "arm", "hand"}, {1001, 1002, 11}},
        {"upper body", {"spine", "arm", "hand"}, {19, 1001, 1002, 11, 19, 1001, 8}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.what);
        bone_filter_node n;
        ASSERT_TRUE(load_filter(n, s.get(), c.names));
        marker_leaf other(1.0f, true, false), filtered(2.0f, true, false);
        n.set_links(&other, &filtered);
        two_input_instance t = instance_with(0.5f, false, false);
        pose_program p;
        EXPECT_TRUE(n.evaluate_pose(&t, requested, anim_context{}, p));
        EXPECT_EQ(codes_of(p), c.codes);
        // Only the split row has seven codes, and only there do the program's masks and the second
        // call to the other input exist.
        if (c.codes.size() == 7) {
            anim_bone_mask upper;
            for (uint32_t b : {4u, 5u, 6u})
                upper.set(b);
            EXPECT_EQ(p.operand(0).mask(), upper);
            // The other input is asked twice: once as half of the blend inside the set, and once
            // alone for the bones outside it.
            ASSERT_EQ(other.asked.size(), 2u);
            // The request of bones 0 to 6 without the set's 4, 5 and 6 leaves 0 to 3.
            EXPECT_EQ(other.asked[1], anim_bone_mask::first(4)) << "the rest of the body";
            EXPECT_EQ(p.operand(p.size() - 1).mask(), requested) << "merged over the whole request";
        }
    }
    // When "other" gives nothing for the rest, the node withdraws what it recorded.
    bone_filter_node n;
    ASSERT_TRUE(load_filter(n, s.get(), {"spine"}));
    // Here the filtered input gives a pose and the other gives none, so part of the program may
    // already be recorded when the evaluation fails.
    marker_leaf other(1.0f, false, false), filtered(2.0f, true, false);
    n.set_links(&other, &filtered);
    two_input_instance t = instance_with(0.5f, false, false);
    pose_program p;
    EXPECT_FALSE(n.evaluate_pose(&t, requested, anim_context{}, p));
    // A failed evaluation must leave the program as it found it; commands left behind would be run
    // by a caller that was told there is no pose.
    EXPECT_EQ(p.size(), 0u);
}

// Both inputs see the request, but only the filtered leaf is given a name to take. The node's
// answer must therefore equal the flag: refused when the filtered input does not matter, taken
// when it does.
TEST(bone_filter_node, aRequestOnlyTheFilteredInputTakesCountsOnlyWhenItMatters) {
    ref_ptr<skeleton> s = body();
    for (bool matters : {false, true}) {
        bone_filter_node n;
        ASSERT_TRUE(load_filter(n, s.get(), {"spine"}, matters));
        marker_leaf other(1.0f, true, false), filtered(2.0f, true, false);
        filtered.takes = str_shared("wave");
        n.set_links(&other, &filtered);
        two_input_instance t = instance_with(0.5f, false, false);
        EXPECT_EQ(n.handle_request(&t, anim_context{}, str_shared("wave"), 0.0f, delegate(), delegate(),
                                   delegate(), 0, 0),
                  matters);
    }
}

// The leaves note the masks they are asked for, so both the split of the locators and the number
// of calls are checked. An empty list in a row means that the input must not be called at all.
TEST(bone_filter_node, locatorsGoToTheInputsTheirSetsNameAndOnlyThose) {
    ref_ptr<skeleton> s = body();
    // Locator numbers: "loc_foot" 0, "loc_hand" 1.
    anim_bone_mask foot, hand, both;
    foot.set(0);
    hand.set(1);
    both = foot | hand;
    struct locator_case {
        const char* what;
        std::vector<const char*> names;
        anim_bone_mask request;
        std::vector<anim_bone_mask> other, filtered; // the masks each input was asked for
    };
    // In the last row the other input is asked first for the foot, which is its own, and then for
    // the hand, which it shares with the filtered input. The lists are compared in order, so
    // swapping the two calls would fail.
    const std::vector<locator_case> cases = {
        {"a filter of bones", {"spine", "hand"}, both, {both}, {}},
        {"every requested locator filtered", {"loc_hand"}, hand, {}, {hand}},
        {"split", {"loc_hand"}, both, {foot, hand}, {hand}},
    };
    for (const locator_case& c : cases) {
        SCOPED_TRACE(c.what);
        bone_filter_node n;
        ASSERT_TRUE(load_filter(n, s.get(), c.names));
        marker_leaf other(1.0f, true, false), filtered(2.0f, true, false);
        n.set_links(&other, &filtered);
        two_input_instance t = instance_with(0.5f, false, false);
        // The leaves add no entries, so the lists stay empty and are there because the call needs
        // them.
        pose_entry_list base[2], add[2];
        n.collect_pose_entries(&t, anim_context{}, c.request, base, add);
        EXPECT_EQ(other.collected, c.other);
        EXPECT_EQ(filtered.collected, c.filtered);
    }
}

// The other input is sought in every synch type, the filtered one in type 2 alone. The delta
// answer likewise follows the other input, although here both the filtered leaf and the instance
// say delta.
TEST(bone_filter_node, timingIsTheOtherInputsAndAnEventSeekReachesTheFilteredOnlyWhenSynchronisedByEvents) {
    ref_ptr<skeleton> s = body();
    for (uint32_t synch : {0u, 1u, 2u}) {
        bone_filter_node n;
        ASSERT_TRUE(load_filter(n, s.get(), {"spine"}));
        n.set_synch_type(synch);
        marker_leaf other(1.0f, true, false), filtered(2.0f, true, true);
        n.set_links(&other, &filtered);
        two_input_instance t = instance_with(0.5f, false, true);
        EXPECT_TRUE(n.seek_to_event(&t, anim_context{}, 0.5f, str_shared("step")));
        EXPECT_EQ(other.seeks, 1);
        EXPECT_EQ(filtered.seeks, synch == 2 ? 1 : 0) << synch;
        // It starts as true so that the call has to write false to pass.
        bool delta = true;
        EXPECT_TRUE(n.is_delta(&t, anim_context{}, delta));
        EXPECT_FALSE(delta) << "the filtered input's delta does not count";
    }
}

// ---- weighted bone lists and the procedural node -------------------------------------------------

std::vector<uint8_t> weight_list(const std::vector<const char*>& names,
                                 const std::vector<std::pair<const char*, float>>& entries) {
    // Names and weights are stored as two separate lists, so a record can name a bone for which it
    // has no weight, or the reverse.
    return archive_bytes(0x10, [&](archive_stream& w) {
        w.write_section(0, "orientation");
        u_vector<str_shared> v;
        for (const char* n : names)
            v.push_back(str_shared(n));
        w.write_choose_array(0, "bone_names", v);
        w.write_u32(0, "bone_strs_size", uint32_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            // The keys are numbered in pairs, "bone0" with "weight0", and the number of pairs is
            // written ahead of them.
            w.write_stringz(0, ("bone" + std::to_string(i)).c_str(), entries[i].first);
            w.write_fp32(0, ("weight" + std::to_string(i)).c_str(), entries[i].second);
        }
    });
}

// Binding is checked with the hand as the own bone. It appears in none of the stored lists, so
// wherever it turns up in the result it was added by bind.
TEST(weighted_bone_list, theNamesDecideTheEntriesHeavyListsNormaliseAndTheOwnBoneTakesTheRestSorted) {
    ref_ptr<skeleton> s = body();
    const uint16_t hand = s->find_bone(str_shared("hand"));
    struct list_case {
        const char* what;
        std::vector<const char*> names;
        std::vector<std::pair<const char*, float>> entries;
        std::vector<std::pair<const char*, float>> bound; // heaviest first
    };
    // In the first row 0.3 + 0.6 leaves 0.1 for the hand. In the second 0.8 + 0.7 = 1.5, so both
    // are divided by 1.5 to about 0.533 and 0.467, and nothing is left for the hand to take. In
    // the third the spine is named without a weight and stays in at 0.
    const std::vector<list_case> cases = {
        {"short of one",
         {"spine", "arm"},
         {{"spine", 0.3f}, {"arm", 0.6f}},
         {{"arm", 0.6f}, {"spine", 0.3f}, {"hand", 0.1f}}},
        {"past one",
         {"spine", "arm"},
         {{"spine", 0.8f}, {"arm", 0.7f}},
         {{"spine", 0.8f / 1.5f}, {"arm", 0.7f / 1.5f}}},
        {"a name without weight",
         {"arm", "spine"},
         {{"arm", 0.5f}},
         {{"arm", 0.5f}, {"hand", 0.5f}, {"spine", 0.0f}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = weight_list(c.names, c.entries);
        ref_ptr<archive_stream> r = archive_reader(bytes);
        weighted_bone_list l;
        ASSERT_TRUE(io(*r, "orientation", l));
        l.bind(*s, hand);
        // The size is asserted first because the loop indexes both lists; it also shows that no
        // hand entry with weight 0 is added in the second row.
        ASSERT_EQ(l.bones.size(), c.bound.size());
        for (size_t i = 0; i < c.bound.size(); ++i) {
            EXPECT_STREQ(l.bones[i].name.c_str(), c.bound[i].first);
            EXPECT_EQ(l.bones[i].id, s->find_bone(str_shared(c.bound[i].first)));
            EXPECT_NEAR(l.bones[i].weight, c.bound[i].second, 1e-6f);
        }
    }
}

// There are two counts: pre is how many records are stored in full, count is how many the node
// should end up with. A count above pre asks for blank records at the end.
std::vector<uint8_t> procedural_record(uint32_t pre, uint32_t count, const char* bone) {
    return archive_bytes(0x10, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "bones_cnt_pre", pre);
        for (uint32_t i = 0; i < pre; ++i) {
            w.write_section(0, ("bone" + std::to_string(i)).c_str());
            w.write_tagged_string(0, "bone", archive_string_kind::choose, str_shared(bone));
            w.write_u8(0, "axis", 0);
            // Both lists get the same content, the arm at 0.5, which is enough for the record to
            // be read and bound.
            for (const char* list : {"position", "orientation"}) {
                w.write_section(0, list);
                u_vector<str_shared> v;
                v.push_back(str_shared("arm"));
                w.write_choose_array(0, "bone_names", v);
                w.write_u32(0, "bone_strs_size", 1);
                w.write_stringz(0, "bone0", "arm");
                w.write_fp32(0, "weight0", 0.5f);
            }
        }
        w.write_u32(0, "bones_cnt", count);
    });
}

// Two records are bound to the hand and a third is blank. The node must pass on the bound ones
// whose bone is in the request, and pass nothing when its input has no pose.
TEST(procedural_node, boundRecordsInTheRequestedBonesAreHandedOverAndBlankOnesNever) {
    ref_ptr<skeleton> s = body();
    const std::vector<uint8_t> bytes = procedural_record(2, 3, "hand");
    ref_ptr<archive_stream> r = archive_reader(bytes);
    anim_context load;
    load.skeleton_desc = s.get();
    procedural_node n;
    ASSERT_TRUE(n.load_config(nullptr, *r, load));
    ASSERT_EQ(n.bones().size(), 3u);
    EXPECT_EQ(n.bones()[1].bone_id, s->find_bone(str_shared("hand")));
    EXPECT_EQ(n.bones()[2].bone_id, 0xFFFF) << "added blank by the final count";
    marker_leaf input(1.0f, true, false);
    // The leaf's own note of each mask would otherwise allocate during the measured call. The
    // reserve of the program and the 16 inline places of the handed list serve the same end.
    input.asked.reserve(8);
    n.set_process(&input);
    u_small_vector<const constrained_bone*, 16> handed;
    anim_context ctx;
    ctx.procedural_bones = &handed;
    pose_program p;
    p.reserve(8);
    struct mask_case {
        anim_bone_mask mask;
        uint32_t handed;
    };
    anim_bone_mask legs = anim_bone_mask::first(4);
    // The hand is bone 6: first(7) includes it, so both of its records are handed over, while
    // bones 0 to 3 leave it out and give none.
    const mask_case cases[] = {{anim_bone_mask::first(7), 2}, {legs, 0}};
    for (const mask_case& c : cases) {
        handed.clear();
        p.clear();
        // The counter is read just before the call and again right after it, ahead of any other
        // check, so nothing but the evaluation falls between the two readings.
        const uint64_t calls = global_heap::calls_on_this_thread();
        EXPECT_TRUE(n.evaluate_pose(nullptr, c.mask, ctx, p));
        EXPECT_EQ(global_heap::calls_on_this_thread(), calls) << "the hand-over touches no heap";
        EXPECT_EQ(handed.size(), c.handed);
        for (const constrained_bone* b : handed)
            EXPECT_NE(b->bone_id, 0xFFFF);
    }
    // An input without a pose hands nothing over.
    marker_leaf nothing(1.0f, false, false);
    // The same bones and the full mask are used as in the row that handed over two, so the empty
    // list can only be due to the input.
    n.set_process(&nothing);
    handed.clear();
    EXPECT_FALSE(n.evaluate_pose(nullptr, anim_bone_mask::first(7), ctx, p));
    EXPECT_TRUE(handed.empty());
}

// ---- IK rules -----------------------------------------------------------------------------------

TEST(motion_ik_rules, aWindowPastTheLoopWeighsAcrossItAndEasesInAndOut) {
    // The four phases are ramp start, full, fall start and end. Here the end (0.1) is below the
    // start (0.9), so the window runs over the loop point and is full from 0.92 to 0.08.
    const float wrapped[4] = {0.9f, 0.92f, 0.08f, 0.1f};
    struct weight_case {
        float phase, weight;
    };
    // 0.91 is half-way up from 0.9 to 0.92, and 0.09 half-way down from 0.08 to 0.1. The eased
    // ramp gives 3 * 0.25 - 2 * 0.125 = 0.5 for both.
    const weight_case wrap_cases[] = {
        {0.95f, 1.0f}, {0.05f, 1.0f}, {0.5f, 0.0f}, {0.91f, 0.5f}, {0.09f, 0.5f}};
    for (const weight_case& c : wrap_cases)
        EXPECT_NEAR(ik_rule_weight(wrapped, c.phase), c.weight, 1e-4f) << c.phase;
    // A quarter into the ramp: 3d^2 - 2d^3.
    const float plain[4] = {0.2f, 0.6f, 0.7f, 0.9f};
    // d = (0.3 - 0.2) / (0.6 - 0.2) = 0.25, so the weight is 0.1875 - 0.03125 = 0.15625, below the
    // 0.25 of a straight ramp.
    EXPECT_NEAR(ik_rule_weight(plain, 0.3f), 3 * 0.0625f - 2 * 0.015625f, 1e-4f);
    EXPECT_NEAR(ik_rule_weight(plain, 0.1f), 0.0f, 1e-6f);
}

// ---- root motion --------------------------------------------------------------------------------

// A one-second motion whose root walks 1 m along z (its path frames as given).
motion* straight_walk(std::vector<uint16_t> path = {}) {
    motion_desc d;
    // An empty list gives a motion without a root path. At most four frames are used, and further
    // ones are ignored.
    d.has_root_path = !path.empty();
    for (size_t k = 0; k < path.size() && k < 4; ++k)
        d.root_path_frames[k] = path[k];
    d.bone_count = 1;
    d.frame_count = 31;
    d.has_root = true;
    d.root_translation.kind = track_float_keys;
    d.root_translation.comps = 3;
    // Two keys suffice: at time 0 the root is at the origin, at time 1 it is at z = 1, so along
    // the way z equals the time in seconds.
    for (float t : {0.0f, 1.0f}) {
        d.root_translation.times.push_back(t);
        for (float v : {0.0f, 0.0f, t})
            d.root_translation.values.push_back(v);
    }
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes));
    return motion::load(bytes.data(), bytes.size(), "straight walk");
}

// The same two steps are made in both modes on a fresh node and instance, so the second extraction
// alone tells them apart: about 0.6 m from the origin in absolute mode, about 0.3 m since the last
// one in relative mode.
TEST(motion_source_root, anAbsoluteRootIsTheMotionsOwnFromItsOriginAndARelativeOneStepByStep) {
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->add_bone(str_shared("root"), bone_none, {0, 0, 0, 1}, {0, 0, 0, 0}));
    ASSERT_TRUE(s->create_motion_set());
    const uint16_t id = s->motions()->add(str_shared("walk"), straight_walk());
    anim_instance_storage storage;
    anim_context ctx;
    ctx.skeleton_desc = s.get();
    ctx.storage = &storage;
    const motion* mo = s->get_motion(id);
    // The expected values are read from the motion itself, so the test compares the node with its
    // clip and not with fixed numbers.
    auto root_z = [&](float t) {
        quatf q;
        vec4f p;
        motion_root_at(*mo, t, q, p);
        return p.z;
    };
    for (const bool abs_mode : {true, false}) {
        SCOPED_TRACE(abs_mode ? "absolute" : "relative");
        motion_source_node n;
        n.set_motion(id, str_shared("walk"));
        n.set_flags(uint8_t(source_root_wanted | (abs_mode ? source_absolute_root : 0)), 0);
        void* slot = nullptr;
        n.start_instance(&slot, 1000, ctx, str_shared());
        ASSERT_NE(slot, nullptr);
        // The steps are 1000 to 1300 and 1300 to 1600. The second begins where the first ended,
        // which the relative mode needs for its differences to add up.
        for (int k = 0; k < 2; ++k) {
            const uint32_t from = 1000 + 300 * k, to = from + 300;
            ASSERT_TRUE(n.update(&slot, from, to, ctx, nullptr));
            bool valid = false, absolute = false;
            pose_triple d, acc;
            float cycle = 0.0f;
            ASSERT_TRUE(n.extract_root_motion(slot, ctx, valid, d, nullptr, absolute, acc, cycle));
            EXPECT_TRUE(valid);
            EXPECT_EQ(absolute, abs_mode);
            // From the origin both times, or from the previous extraction.
            const float t = 0.3f * float(k + 1), since = abs_mode ? 0.0f : t - 0.3f;
            EXPECT_NEAR(d.translation.z, root_z(t) - root_z(since), 2e-3f) << k;
            // Without this the comparison above would also pass if both the node and the motion
            // stayed at zero.
            EXPECT_GT(d.translation.z, 0.1f);
        }
        n.stop_instance(&slot, 1600, ctx, true);
    }
}

// A looped one-second motion of the body with a ground rule for the leg at loc_foot over the first
// half of the cycle, and one at a locator the skeleton lacks.
motion* ruled_walk(uint16_t bones) {
    // The caller passes the skeleton's bone count so that the clip fits it. The two rules differ
    // in nothing but the locator.
    motion_desc d;
    d.bone_count = bones;
    d.frame_count = 30;
    d.flags = motion_flag_looped;
    for (const char* locator : {"loc_foot", "loc_none"}) {
        attachment_ik_rule r;
        r.chain = str_shared("leg");
        r.rule_type = 3;
        r.locator = str_shared(locator);
        // The rule rises from 0 to 0.1, is full until 0.4 and is gone at 0.5.
        const float w[4] = {0.0f, 0.1f, 0.4f, 0.5f};
        for (int k = 0; k < 4; ++k)
            r.window[k] = w[k];
        d.ik_rules.push_back(static_cast<attachment_ik_rule&&>(r));
    }
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes));
    return motion::load(bytes.data(), bytes.size(), "ruled walk");
}

TEST(motion_ik_rules, aRuleAsksForItsChainWhileItWeighsAndOnlyOverEvaluatedBonesAndAKnownLocator) {
    ref_ptr<skeleton> s = body();
    motion* m = ruled_walk(s->bone_count());
    ASSERT_NE(m, nullptr);
    // Both rules are loaded, the one with the unknown locator too; it is turned away later, when
    // targets are asked for, so each row below expects one target at most.
    ASSERT_EQ(m->ik_rules.size(), 2u);
    struct rule_case {
        const char* what;
        float time;
        anim_bone_mask evaluated;
        uint32_t asked;
        float weight, hold;
    };
    anim_bone_mask upper;
    for (uint32_t b : {4u, 5u, 6u})
        upper.set(b);
    // A time of 0.05 is half of the rise from 0 to 0.1, so the eased weight is 0.75 - 0.25 = 0.5.
    const float ramp = 3 * 0.25f - 2 * 0.125f; // half-way in
    // The hold is 1 while the rule is fully in and still 0 half-way in, so it does not simply
    // repeat the weight. 1.25 falls on phase 0.25 of the next cycle. The upper-body mask has none
    // of the leg's bones 1 to 3.
    const rule_case cases[] = {
        {"fully in", 0.25f, anim_bone_mask::first(7), 1, 1.0f, 1.0f},
        {"half-way in", 0.05f, anim_bone_mask::first(7), 1, ramp, 0.0f},
        {"a loop later", 1.25f, anim_bone_mask::first(7), 1, 1.0f, 1.0f},
        {"out of its window", 0.75f, anim_bone_mask::first(7), 0, 0.0f, 0.0f},
        {"the legs not evaluated", 0.25f, upper, 0, 0.0f, 0.0f},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.what);
        u_vector<ik_request> out;
        append_ik_targets(*m, c.time, true, c.evaluated, *s, out);
        ASSERT_EQ(out.size(), c.asked);
        // With no target expected the list is empty, and reading out[0] would be out of bounds.
        if (!c.asked) continue;
        EXPECT_EQ(out[0].chain, 0);
        EXPECT_EQ(out[0].slot, 0);
        EXPECT_EQ(out[0].kind, 3);
        EXPECT_NEAR(out[0].weight, c.weight, 1e-4f);
        EXPECT_NEAR(out[0].lock, c.hold, 1e-4f);
        EXPECT_NEAR(out[0].position.z, 0.1f, 1e-6f) << "the foot locator's place on its bone";
    }
    // The rule at the unknown locator is told once as the motion starts, and asks for nothing.
    test_support::log_recorder log;
    // The return value counts the rules whose locator was not found: one of the two.
    EXPECT_EQ(report_ik_rule_locators(*m, *s, "ruled"), 1u);
    EXPECT_TRUE(log.contains("!invalid locator [loc_none] in attachement IK rule [ruled][leg]"));
    // This motion was not added to a skeleton's motion set, so the test releases it itself.
    motion::release(m);
}

// The stored path frames are 6, 6, 15 and 24. The result always has four points, so those lost to
// a repeat or to a late start are made up by the last one.
TEST(motion_source_root, repeatedPathFramesAddNoPointAndFramesBeforeTheStartAreLeftOut) {
    ref_ptr<skeleton> s(new skeleton);
    ASSERT_TRUE(s->add_bone(str_shared("root"), bone_none, {0, 0, 0, 1}, {0, 0, 0, 0}));
    ASSERT_TRUE(s->create_motion_set());
    const uint16_t id = s->motions()->add(str_shared("walk"), straight_walk({6, 6, 15, 24}));
    const motion* mo = s->get_motion(id);
    ASSERT_NE(mo, nullptr);
    anim_context ctx;
    ctx.skeleton_desc = s.get();
    motion_source_node n;
    n.set_motion(id, str_shared("walk"));
    auto at = [&](uint16_t frame) {
        quatf q;
        vec4f p;
        // At 30 frames a second, frames 6, 15 and 24 are at 0.2, 0.5 and 0.8 seconds.
        motion_root_at(*mo, float(frame) / 30.0f, q, p);
        return p.z;
    };
    struct path_case {
        float from;
        std::vector<uint16_t> frames; // the points, the last repeated to fill four
    };
    // Starting at 0.4 drops frame 6 at 0.2 seconds, leaving 15 and 24; frame 24 then fills the
    // last three places.
    const path_case cases[] = {{0.0f, {6, 15, 24, 24}}, {0.4f, {15, 24, 24, 24}}};
    for (const path_case& c : cases) {
        vec4f points[4];
        ASSERT_TRUE(n.source_interface().root_path_points_from(nullptr, ctx, points, c.from));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(points[k].z, at(c.frames[k]), 1e-5f) << "from " << c.from << " point " << k;
    }
}

} // namespace
