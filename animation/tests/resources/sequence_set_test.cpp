// Sequence sets: declared and implicit sequences, parameter grids, links over numbered families,
// readiness from motions and the saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/data/motion_set.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"
#include "animation/tests/model/model_fixture.h"
#include "core/containers/sort.h"
#include "testing/log_recorder.h"

namespace {

using namespace model_fixture;

// Written into the skeleton and into each motion's bones_crc, so that the motions fit the rig they
// are loaded for.
constexpr uint32_t rig_crc = 0x5EED;

// A motion of three bones and two frames without a single track. Its flags and rates are what
// matters, since an implicit sequence takes looped, delta, accrue and falloff from them.
vfx::bytes m2(uint16_t flags, float accrue, float falloff) {
    motion_desc d;
    d.bone_count = 3;
    d.bones_crc = rig_crc;
    d.frame_count = 2;
    d.flags = flags;
    d.accrue = accrue;
    d.falloff = falloff;
    u_vector32<uint8_t> f;
    EXPECT_TRUE(motion_write(d, f));
    return vfx::bytes(f.data(), f.data() + f.size());
}

// A rig of three bones with the motions idle, walk and run, the collection "moves" (walk) and
// the parameters speed and turn. A collection of one member picks it without a draw.
vfx::bytes rig_bytes() {
    skeleton_file f;
    f.crc = rig_crc;
    f.motions = str_shared("rig");
    for (const char* b : {"root", "spine", "head"}) {
        skeleton_file::node n;
        n.name = str_shared(b);
        // The first letter picks the parent: root gets the empty name, spine gets root, and head,
        // the remaining case, gets spine.
        n.parent = str_shared(b[0] == 'r' ? "" : b[0] == 's' ? "root" : "spine");
        f.bones.push_back(n);
    }
    // The order gives the parameter indices: speed is 0 and turn is 1, which the grid test relies
    // on.
    for (const char* p : {"speed", "turn"}) {
        skeleton_file::param q;
        q.name = str_shared(p);
        q.e = 1.0f;
        f.params.push_back(q);
    }
    skeleton_file::collection c;
    c.name = str_shared("moves");
    c.mots.push_back(skeleton_file::member{str_shared("walk"), 1.0f});
    f.mcolls.push_back(static_cast<skeleton_file::collection&&>(c));
    return test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); });
}

// Weight 0.7, speed 2 and bone part "upper" differ from what an implicit sequence gets (0.1, 1 and
// "default"), so a check can tell a stored value from a default. The falloff of 0 is there to be
// turned into the instant rate.
sequence_file_record one_motion(const char* name, const char* motion, float accrue = 0.5f) {
    sequence_file_record r;
    r.name = str_shared(name);
    r.action = str_shared("act");
    r.action_weight = 0.7f;
    r.accrue = accrue;
    r.falloff = 0.0f;
    r.speed = 2.0f;
    r.looped = true;
    r.autoplay = true;
    r.bonepart = str_shared("upper");
    r.motion = str_shared(motion);
    return r;
}

vfx::bytes set_bytes(const sequence_set_file& f, uint8_t flags = 0) {
    return test_support::archive_bytes(flags,
                                       [&](archive_stream& w) { io(w, const_cast<sequence_set_file&>(f)); });
}

// The lambda adds the rig, its model and three motions to the caller's files before the content
// tree is built from them. The tree is declared ahead of the model, so the model reference is
// released before the manager behind it.
struct rig_tree {
    explicit rig_tree(std::vector<std::pair<std::string, vfx::bytes>> files)
        : tree([&] {
              files.push_back({"content\\meshes\\rig.skeleton.bin", rig_bytes()});
              model_anim_desc d;
              d.skeleton_name = str_shared("rig");
              files.push_back({"content\\meshes\\npc.model", model_bytes(d)});
              // The rates lie on both sides of 1000, from which on a rate counts as instant: idle
              // gets an instant accrue and a falloff of 4, and walk, at exactly 1000, an instant
              // falloff.
              files.push_back({"content\\motions\\rig\\idle.m2", m2(motion_flag_looped, 2000.0f, 4.0f)});
              files.push_back({"content\\motions\\rig\\walk.m2", m2(motion_flag_delta, 3.0f, 1000.0f)});
              files.push_back({"content\\motions\\rig\\run.m2", m2(0, 1.0f, 1.0f)});
              return files;
          }()) {
        model = tree.manager->get_model(str_shared("npc"), nullptr, anim_flag_shared);
        EXPECT_TRUE(model && model->skeleton_ref && model->skeleton_ref->motions());
    }
    uint16_t id(const char* motion) const { return model->skeleton_ref->motions()->find(str_shared(motion)); }
    content tree;
    ref_ptr<model_resource> model;
};

std::vector<std::string> names(const sequence_set& s) {
    std::vector<std::string> out;
    // An empty name may give a null c_str, from which std::string must not be built.
    for (const sequence_record& q : s.sequences)
        out.push_back(q.name.c_str() ? q.name.c_str() : "");
    return out;
}

// Stored order comes first, then one implicit sequence for each motion or collection whose name is
// not yet taken. What counts is the sequence's name: "idle" is declared and gets no second entry,
// while "stand" plays idle without taking a name from the list.
TEST(sequence_set, declaredSequencesComeFirstThenEveryMotionAndCollectionNoneNames) {
    sequence_set_file f;
    f.sequences.push_back(one_motion("idle", "idle"));
    f.sequences.push_back(one_motion("stand", "idle", 0.0f));
    rig_tree t({{"content\\scripts\\npc_skeleton_sequence_value.bin", set_bytes(f)}});
    anim_resource_manager& m = *t.tree.manager;
    m.clear_requests();
    ref_ptr<sequence_set> s = m.get_sequence_set(str_shared("npc"), t.model.get());
    ASSERT_TRUE(s && s->from_file);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"idle", "stand", "moves", "run", "walk"}));
    for (uint32_t i = 0; i < s->sequences.size(); ++i) {
        // A sequence's index is its place in the list and also what find returns; links refer to
        // sequences by the same number.
        EXPECT_EQ(s->sequences[i].index, i);
        EXPECT_EQ(s->find(s->sequences[i].name), i);
    }
    EXPECT_EQ(s->find(str_shared("nothing")), sequence_set::none);
    // Five sequences and one closing entry whose text is null, so the list can be walked without a
    // count.
    ASSERT_EQ(s->name_texts.size(), 6u);
    EXPECT_STREQ(s->name_texts[2].text, "moves");
    EXPECT_EQ(s->name_texts[5].text, nullptr) << "closed by an empty entry";

    // A declared sequence is ready at once and its stored values win over the motion's: idle.m2
    // has an accrue of 2000 and no delta flag, yet accrue stays 0.5 and delta is set.
    const sequence_record& idle = s->sequences[0];
    EXPECT_TRUE(idle.ready);
    EXPECT_EQ(idle.accrue, 0.5f);
    EXPECT_EQ(idle.falloff, sequence_set::instant_rate) << "a stored 0 means instant";
    EXPECT_EQ(s->sequences[1].accrue, sequence_set::instant_rate);
    EXPECT_EQ(idle.speed, 2.0f);
    EXPECT_EQ(idle.action_weight, 0.7f);
    EXPECT_TRUE(idle.looped && idle.delta);
    EXPECT_STREQ(idle.bonepart.c_str(), "upper");

    // An implicit sequence starts out not ready and with default values; its own name serves as
    // its one motion.
    const sequence_record& walk = s->sequences[4];
    EXPECT_FALSE(walk.ready);
    EXPECT_TRUE(walk.action.empty());
    EXPECT_EQ(walk.action_weight, 0.1f);
    EXPECT_EQ(walk.speed, 1.0f);
    EXPECT_STREQ(walk.bonepart.c_str(), "default");
    ASSERT_EQ(walk.motions.size(), 1u);
    EXPECT_STREQ(walk.motions[0].c_str(), "walk");

    // Declared single motions are wanted by the level load.
    ASSERT_EQ(m.requests().requests().size(), 2u);
    // Two requests for one motion: idle and stand each ask for it, and the three implicit
    // sequences ask for nothing.
    EXPECT_EQ(m.requests().requests()[0].id, t.id("idle"));

    // Without a file: the implicit sequences alone, registered all the same.
    ref_ptr<sequence_set> bare = m.get_sequence_set(str_shared("bare"), t.model.get());
    EXPECT_FALSE(bare->from_file);
    EXPECT_EQ(names(*bare), (std::vector<std::string>{"idle", "moves", "run", "walk"}));
    EXPECT_TRUE(bare->links.empty());
}

TEST(sequence_set, gridMotionsTakeTheirCellAndParametersTheirSkeletonPosition) {
    sequence_file_record g = one_motion("blend", "");
    const float keys0[] = {0.0f, 0.5f, 1.0f}, keys1[] = {-1.0f, 1.0f};
    sequence_file_param a, b, c;
    a.name = str_shared("turn");
    a.keys.assign(keys0, keys0 + 3);
    b.name = str_shared("wings");
    b.keys.assign(keys1, keys1 + 2);
    g.params.push_back(static_cast<sequence_file_param&&>(a));
    g.params.push_back(static_cast<sequence_file_param&&>(b));
    // Axes of 3 and 2 keys make 6 cells, the first axis running fastest: cell = k0 + k1 * 3. Keys
    // (2, 1) give 5 and (0, 0) gives 0. Keys (3, 0) would give 3, which is the cell of (0, 1), so
    // each key has to be checked against its own axis and not just the resulting cell; (1, 2)
    // would give 7, past the end.
    const struct {
        uint32_t k0, k1;
        const char* motion;
    } cells[] = {{2, 1, "run"}, {0, 0, "moves"}, {3, 0, "idle"}, {1, 2, "idle"}};
    for (const auto& cell : cells) {
        sequence_file_motion fm;
        fm.keys.push_back(cell.k0);
        fm.keys.push_back(cell.k1);
        fm.motion = str_shared(cell.motion);
        g.grid.push_back(static_cast<sequence_file_motion&&>(fm));
    }
    // Its one axis has no keys and is dropped with a log line, which leaves a sequence without
    // parameters and with a single motion slot.
    sequence_file_record empty_axis = one_motion("flat", "");
    c.name = str_shared("speed");
    empty_axis.params.push_back(static_cast<sequence_file_param&&>(c));
    sequence_set_file f;
    f.sequences.push_back(static_cast<sequence_file_record&&>(g));
    f.sequences.push_back(static_cast<sequence_file_record&&>(empty_axis));
    for (uint8_t flags : {uint8_t(0), uint8_t(1)}) {
        rig_tree t({{"content\\scripts\\npc_skeleton_sequence_value.bin", set_bytes(f, flags)}});
        anim_resource_manager& m = *t.tree.manager;
        // Loading the rig may have left requests behind, and the count below is meant for the
        // set's own.
        m.clear_requests();
        test_support::log_recorder log;
        ref_ptr<sequence_set> s = m.get_sequence_set(str_shared("npc"), t.model.get());
        const sequence_record& q = s->sequences[0];
        ASSERT_EQ(q.params.size(), 2u) << int(flags);
        EXPECT_EQ(q.params[0].param_index, 1u) << "turn is the skeleton's second parameter";
        EXPECT_EQ(q.params[1].param_index, 0xFFFFu) << "the skeleton has no wings";
        EXPECT_EQ(q.params[0].keys.size(), 3u);
        EXPECT_EQ(q.params[1].keys[1], 1.0f);
        ASSERT_EQ(q.motions.size(), 6u);
        EXPECT_STREQ(q.motions[5].c_str(), "run") << "keys (2, 1) are cell 2 + 1 * 3";
        EXPECT_STREQ(q.motions[0].c_str(), "moves");
        for (uint32_t cell : {1u, 2u, 3u, 4u})
            EXPECT_TRUE(q.motions[cell].empty()) << "keys past an axis place nothing";
        EXPECT_EQ(s->max_param_count, 2u);
        // The grid's run and the collection's pick were announced.
        EXPECT_EQ(m.requests().requests().size(), 2u);
        EXPECT_TRUE(
            log.has_line("!A Sequence 'flat' of set 'npc': axis 0 (0 keys) dropped, its keys must be at "
                         "least two and ascending."));
        EXPECT_TRUE(s->sequences[1].params.empty());
        EXPECT_EQ(s->sequences[1].motions.size(), 1u);
    }
}

sequence_file_link link(const char* src, const char* dst, float overlap = 0.25f) {
    sequence_file_link l;
    l.src = str_shared(src);
    l.dst = str_shared(dst);
    l.overlap = overlap;
    return l;
}

// A link names a family by its stem, whose members add a number to it. Equal numbers are paired,
// and when one side runs out, its last member takes the rest: a has 0 to 2 and b has 0 to 3, so b3
// is linked from a2. A name without a number acts as a family of one, so c reaches both d0 and d1.
// If either side doesn't exist, no link is made.
TEST(sequence_set, linksExpandOverNumberedFamilies) {
    sequence_set_file f;
    for (const char* n : {"a0", "a1", "a2", "b0", "b1", "b2", "b3", "c", "d0", "d1", "e"})
        f.sequences.push_back(one_motion(n, "idle"));
    const struct {
        sequence_file_link link;
        std::vector<std::pair<std::string, std::string>> expect;
    } rows[] = {
        {link("a", "b"), {{"a0", "b0"}, {"a1", "b1"}, {"a2", "b2"}, {"a2", "b3"}}},
        {link("c", "d"), {{"c", "d0"}, {"c", "d1"}}},
        {link("d", "e"), {{"d0", "e"}, {"d1", "e"}}},
        {link("c", "e"), {{"c", "e"}}},
        {link("x", "y"), {}},
        {link("c", "zz"), {}},
    };
    for (const auto& r : rows) {
        sequence_set_file one;
        // Each row builds its own set from the names in f, so the links found come from that row's
        // one link.
        for (const sequence_file_record& q : f.sequences)
            one.sequences.push_back(one_motion(q.name.c_str(), "idle"));
        one.links.push_back(r.link);
        rig_tree t({{"content\\scripts\\npc_skeleton_sequence_value.bin", set_bytes(one)}});
        ref_ptr<sequence_set> s = t.tree.manager->get_sequence_set(str_shared("npc"), t.model.get());
        std::vector<std::pair<std::string, std::string>> got;
        for (const sequence_link& l : s->links) {
            got.emplace_back(s->sequences[l.src].name.c_str(), s->sequences[l.dst].name.c_str());
            EXPECT_EQ(l.overlap, 0.25f);
        }
        EXPECT_EQ(got, r.expect) << r.link.src.c_str() << " -> " << r.link.dst.c_str();
    }
    sequence_set s;
    EXPECT_FALSE(s.add_link(sequence_set::none, 0, 1.0f));
    EXPECT_TRUE(s.links.empty());
}

TEST(sequence_set, implicitSequencesGetReadyFromTheirMotion) {
    rig_tree t({});
    ref_ptr<sequence_set> s = t.tree.manager->get_sequence_set(str_shared("npc"), t.model.get());
    ASSERT_EQ(names(*s), (std::vector<std::string>{"idle", "moves", "run", "walk"}));
    sequence_record& idle = s->sequences[0];
    // The last argument says whether the motion may be loaded for this. Without that, a motion not
    // yet in memory leaves the sequence not ready.
    s->make_ready(idle, t.model.get(), false);
    EXPECT_FALSE(idle.ready) << "not loaded and not to be loaded";
    s->make_ready(idle, t.model.get(), true);
    ASSERT_TRUE(idle.ready);
    EXPECT_EQ(idle.accrue, sequence_set::instant_rate) << "1000 and more is instant";
    EXPECT_EQ(idle.falloff, 4.0f);
    EXPECT_TRUE(idle.looped);
    EXPECT_FALSE(idle.delta);
    sequence_record& walk = s->sequences[3];
    // This also brings walk into memory, which the share_ready check below depends on.
    s->make_ready(walk, t.model.get(), true);
    EXPECT_TRUE(walk.delta && !walk.looped);
    EXPECT_EQ(walk.falloff, sequence_set::instant_rate);
    // Another set shares readiness without loading: run is not loaded, so it stays not ready.
    sequence_set other;
    // Without a file, other gets the same four implicit sequences. They are marked ready by hand,
    // with no motion loaded for it.
    other.load(nullptr, t.model.get());
    for (sequence_record& q : other.sequences)
        q.ready = true;
    // The second get returns the same registered set, which is why the result shows in s.
    // Readiness is taken over just where the motion is in memory: moves picks walk, loaded above,
    // and run was never loaded.
    t.tree.manager->get_sequence_set(str_shared("npc"), t.model.get())->share_ready(other, t.model.get());
    EXPECT_TRUE(s->sequences[1].ready) << "moves stands for walk, which is loaded";
    EXPECT_FALSE(s->sequences[2].ready);
    // A sequence without a motion stays as it is.
    sequence_record lost;
    // No motion of the rig has this name, so even a call that may load finds nothing.
    lost.motions.push_back(str_shared("lost"));
    s->make_ready(lost, t.model.get(), true);
    EXPECT_FALSE(lost.ready);
}

// A set of the names alone, as a level's saved state meets it.
void hand_set(sequence_set& s, std::vector<const char*> list) {
    for (const char* n : list) {
        sequence_record r;
        r.name = str_shared(n);
        r.index = s.sequences.size();
        r.accrue = 7.0f;
        // The entry takes the name before the record is moved away below.
        s.name_map.push_back(sequence_set::name_entry{r.name, r.index});
        s.sequences.push_back(static_cast<sequence_record&&>(r));
    }
    // The names come in any order, while a lookup by name needs the map in sort_key order.
    shell_sort(s.name_map.data(), s.name_map.size(),
               [](const sequence_set::name_entry& x, const sequence_set::name_entry& y) {
                   return x.name.sort_key() < y.name.sort_key();
               });
}

TEST(sequence_set, savedStateAppliesToTheSequencesBothHave) {
    sequence_set_file f;
    for (const char* n : {"a0", "a1", "b"})
        f.sequences.push_back(one_motion(n, "idle"));
    f.links.push_back(link("a", "b"));
    rig_tree t({{"content\\scripts\\npc_skeleton_sequence_value.bin", set_bytes(f)}});
    ref_ptr<sequence_set> s = t.tree.manager->get_sequence_set(str_shared("npc"), t.model.get());
    // Three declared sequences and the implicit idle, moves, run and walk. The two links are a0 to
    // b and a1 to b.
    ASSERT_EQ(s->sequences.size(), 7u);
    ASSERT_EQ(s->links.size(), 2u);
    // Values that loading the set would not give, so finding them in another set shows that the
    // saved state brought them.
    s->sequences[0].accrue = 9.0f;
    s->sequences[4].ready = true;
    s->max_param_count = 3;
    for (uint8_t flags : {uint8_t(0), uint8_t(1)}) {
        const vfx::bytes saved =
            test_support::archive_bytes(flags, [&](archive_stream& w) { s->io_state(w); });
        // Fewer sequences: the surplus is read and dropped; a link to a missing end goes.
        sequence_set small;
        hand_set(small, {"a0"});
        ref_ptr<archive_stream> ar = test_support::archive_reader(saved);
        ASSERT_TRUE(small.io_state(*ar)) << int(flags);
        EXPECT_EQ(small.sequences[0].accrue, 9.0f);
        EXPECT_TRUE(small.links.empty()) << "b is not in the small set";
        EXPECT_EQ(small.max_param_count, 3u);
        // More sequences than stored: the rest keep their values; links come back by name.
        sequence_set big;
        // Values go by position and links by name. Sequence 4 of the saved set is "moves", and its
        // ready flag lands on "z", the fifth here. The link a1 to b joins 1 and 2 in the saved set
        // and comes back joining 6 and 3. The eighth entry has no stored counterpart and keeps the
        // 7 from hand_set.
        hand_set(big, {"x", "a0", "y", "b", "z", "w", "a1", "v"});
        ar = test_support::archive_reader(saved);
        ASSERT_TRUE(big.io_state(*ar));
        EXPECT_EQ(big.sequences[0].accrue, 9.0f) << "stored values go to the first sequences";
        EXPECT_TRUE(big.sequences[4].ready);
        EXPECT_FALSE(big.sequences[5].ready);
        EXPECT_EQ(big.sequences[7].accrue, 7.0f) << "past the stored count nothing changes";
        ASSERT_EQ(big.links.size(), 2u);
        EXPECT_STREQ(big.sequences[big.links[1].src].name.c_str(), "a1");
        EXPECT_STREQ(big.sequences[big.links[1].dst].name.c_str(), "b");
    }
}

} // namespace
