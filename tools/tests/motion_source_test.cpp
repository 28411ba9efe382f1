// Skeleton and motion sources: the demo character's compile and load through the engine's motion
// reader with every key kind; bad sources give their file and line.
#include "animation/data/motion.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "tools/contentc/animation/motion_source.h"
#include "tools/contentc/animation/skeleton_source.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compiles skeleton and motion sources held as text, then loads the resulting bytes with the
// engine's own readers and compares the values, so writer and reader are checked against each
// other. Skeletons come first: a motion names its skeleton, and its bone tracks are stored in that
// skeleton's order. Small inline sources cover the statements and the refusals, while the demo
// files are read from disk. A demo file that cannot be opened yields an empty string here, so the
// failure shows up in the checks that follow the read.
std::string demo_file(const std::string& relative) {
    std::ifstream f(std::string(ORVEL_DEMO_SOURCES) + "/" + relative);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Uses EXPECT because a gtest ASSERT returns without a value, which a function with a result
// cannot do. After a failed compile the caller still gets the vector, so it checks the size before
// indexing.
std::vector<content::skeleton_source> demo_skeletons() {
    std::vector<content::skeleton_source> out;
    content::error err;
    EXPECT_TRUE(content::compile_skeletons(demo_file("skeletons/demo_npc.txt"), "demo_npc.txt", out, err))
        << err.text();
    return out;
}

// Holds one loaded motion and releases it at the end of the scope, also when an ASSERT leaves the
// test early. Keep one object per load, since a copy would release the same pointer again.
struct loaded {
    motion* m = nullptr;
    // The pointer can be null when the reader refuses the bytes, so tests assert on m before they
    // use it.
    explicit loaded(const std::vector<uint8_t>& b) : m(motion::load(b.data(), uint32_t(b.size()), "t")) {}
    ~loaded() { motion::release(m); }
};

// Node ids run through bones, then locators, then aux bones: root 0, a 1, loc 2, x 3. Tests below
// rely on these numbers, so a new bone here shifts the ids they expect.
const char small_skeleton[] = R"(skeleton "s" {
    bone "root" parent none q 0 0 0 1 t 0 0 0
    bone "a" parent "root" q 0 0 0 1 t 0 1 0 bp 3
    locator "loc" parent "a" q 0 0 0 1 t 0 0 1 fl 2
    aux "x" parent "loc" q 0 0 0 1 t 0 0 0
    partition "upper" default 0 { "a" 200 }
    ik_chain "c" "root" "a" "a" knee_dir 0 0 1 knee_lim 0.5
    fixed "a"
    param "p" 0 1 loop 1
    collection "any" path "folder" { "m1" 1 "m2" 3 }
    motions "Folder/Sub"
}
)";

} // namespace

TEST(skeleton_source, everyStatementIsRead) {
    std::vector<content::skeleton_source> out;
    content::error err;
    ASSERT_TRUE(content::compile_skeletons(small_skeleton, "s.txt", out, err)) << err.text();
    ASSERT_EQ(out.size(), 1u);
    const content::skeleton_source& s = out[0];
    EXPECT_EQ(s.bones.size(), 2u);
    EXPECT_EQ(s.bones[1].bp, 3);
    EXPECT_EQ(s.locators[0].fl, 2);
    EXPECT_EQ(s.node_id("x"), 3);
    // One influence per bone in bone order: root takes the default 0 and a its own 200.
    EXPECT_EQ(s.partitions[0].influence, (std::vector<uint8_t>{0, 200}));
    EXPECT_EQ(s.ik_chains[0].bones[1], 1);
    EXPECT_EQ(s.ik_chains[0].knee_lim, 0.5f);
    EXPECT_EQ(s.fixed, std::vector<uint16_t>{1});
    EXPECT_EQ(s.params[0].loop, 1.0f);
    EXPECT_EQ(s.collections[0].members[1].second, 3.0f);
    // The folder is stored in lower case with backslashes, whatever the source wrote.
    EXPECT_EQ(s.motion_folders[0], "folder\\sub");
    // The checksum is computed again from plain name and parent lists. The root's parent goes in
    // as an empty string, not as the word none.
    const char* names[2] = {"root", "a"};
    const char* parents[2] = {"", "root"};
    EXPECT_EQ(s.bones_crc(), bones_crc(names, parents, 2));
}

TEST(skeleton_source, badSourcesNameTheirLine) {
    struct row {
        const char* body;
        int line;
        const char* says;
    };
    for (const row& r : {row{"bone \"a\" parent \"b\" q 0 0 0 1 t 0 0 0", 2, "the first bone is the root"},
                         row{"bone \"r\" parent none\nbone \"a\" parent \"zz\"", 3, "no earlier bone"},
                         row{"bone \"r\" parent none\nbone \"r\" parent \"r\"", 3, "exists"},
                         row{"bone \"r\" parent none\nlocator \"l\" parent \"nope\"", 3, "hangs on"},
                         row{"bone \"r\" parent none q 1 2", 2, "q takes 4 numbers"},
                         row{"bone \"r\" parent none\nfixed \"q\"", 3, "no bone"},
                         row{"bone \"r\" parent none\nwhat", 3, "unknown statement"}}) {
        std::vector<content::skeleton_source> out;
        content::error err;
        EXPECT_FALSE(content::compile_skeletons(std::string("skeleton \"s\" {\n") + r.body + "\n}\n", "s.txt",
                                                out, err))
            << r.body;
        EXPECT_EQ(err.line, r.line) << r.body;
        // Only a fragment of the message is matched, so the rest of its wording may change freely.
        EXPECT_NE(err.message.find(r.says), std::string::npos) << err.message;
    }
}

TEST(motion_source, theDemoMotionsCompileInEveryVersionAndLoad) {
    const std::vector<content::skeleton_source> skels = demo_skeletons();
    ASSERT_EQ(skels.size(), 1u);
    EXPECT_GE(skels[0].bones.size(), 10u);
    // Each version gets a fresh output vector. The two compiles add to it in turn, which makes
    // out[0] the idle and out[1] the walk.
    for (uint32_t version : {0u, 6u, 8u, 9u, 11u, 12u, 14u, 15u}) {
        std::vector<content::compiled_motion> out;
        content::error err;
        for (const char* f : {"motions/demo_npc/idle.txt", "motions/demo_npc/walk.txt"})
            ASSERT_TRUE(content::compile_motions(demo_file(f), f, skels, version, out, err)) << err.text();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(content::motion_host_path(out[1]), "motions/demo_npc/walk.m2");
        loaded idle(out[0].bytes);
        loaded walk(out[1].bytes);
        ASSERT_TRUE(idle.m && walk.m) << version;
        // The motion carries the checksum of the skeleton it was compiled for, and it must equal
        // the source's own.
        EXPECT_EQ(idle.m->bones_crc, skels[0].bones_crc());
        EXPECT_EQ(idle.m->bone_count, skels[0].bones.size());
        EXPECT_TRUE(idle.m->looped());
        EXPECT_NEAR(idle.m->length(), 2.0f, 1e-5f);
        // The second argument picks the channel: 0 is rotation, 1 translation and 2 the third one.
        const motion_track* spine = idle.m->bone_track(uint32_t(skels[0].bone_index("spine")), 0);
        ASSERT_NE(spine, nullptr);
        EXPECT_EQ(spine->kind(), track_rotation);
        // The identity passed in has x = 0, so an x above 0.01 shows that the spine's keys were
        // really sampled. The length check accepts 0.002 either side of a unit quaternion.
        const quatf q = sample_rotation_track(spine, 0.5f, {0, 0, 0, 1});
        EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0f, 2e-3f);
        EXPECT_GT(q.x, 0.01f);
        // The walk: root motion along z, its steps, root path frames and the weapon locator.
        EXPECT_TRUE(walk.m->flags & motion_flag_root);
        quatf rq;
        vec4f rp;
        // Both samples lie on one straight line of 1.4 units per second: 0.5 s gives 0.7 and 0.1 s
        // gives 0.14.
        motion_root_at(*walk.m, 0.5f, rq, rp);
        EXPECT_NEAR(rp.z, 0.7f, 1e-4f);
        motion_root_at(*walk.m, 0.1f, rq, rp);
        EXPECT_NEAR(rp.z, 0.14f, 1e-4f);
        ASSERT_EQ(walk.m->events.size(), 2u);
        EXPECT_EQ(walk.m->events[0].name, str_shared("step_l"));
        EXPECT_EQ(walk.m->events[1].name, str_shared("step_r"));
        EXPECT_EQ(walk.m->root_path_frames[2], 20);
        bool enabled = false;
        EXPECT_EQ(walk.m->find_locator(str_shared("loc_weapon"), enabled), 0);
        uint16_t parent = 0;
        // Locator channel 3 holds parents as whole numbers. The sampler fills at most the one slot
        // offered and returns how many it wrote; the value is a bone index, here the right hand.
        EXPECT_EQ(sample_value_track(walk.m->locator_track(0, 3), 0.0f, &parent, 1), 1u);
        EXPECT_EQ(parent, skels[0].bone_index("hand_r"));
        // One ground rule per foot, each over its own step.
        ASSERT_EQ(walk.m->ik_rules.size(), 2u);
        EXPECT_EQ(walk.m->ik_rules[0].value_d, 1.125f) << "an unset d is stored as 0";
        EXPECT_EQ(walk.m->ik_rules[1].chain, str_shared("leg_r"));
        for (const attachment_ik_rule& r : walk.m->ik_rules)
            EXPECT_EQ(r.rule_type, 3);
        const motion_track* pelvis = walk.m->bone_track(uint32_t(skels[0].bone_index("pelvis")), 1);
        ASSERT_NE(pelvis, nullptr);
        EXPECT_EQ(pelvis->kind(), track_quantised);
        // The hips a little below their bind as the cycle starts, the legs bent short of straight.
        EXPECT_NEAR(sample_vector_track(pelvis, 0.0f, {0, 0, 0, 0}).y, 0.90f, 0.03f);
    }
}

TEST(motion_source, everyTrackKindAndBadSources) {
    std::vector<content::skeleton_source> skels;
    content::error err;
    ASSERT_TRUE(content::compile_skeletons(small_skeleton, "s.txt", skels, err)) << err.text();
    // The number after a channel name chooses how its keys are stored. The checks below show 2
    // loading as constant, 4 as quantised, 5 as rotation and 6 as 16-bit keys. Bone a is written
    // before root on purpose, to show that source order does not decide track order.
    const std::string good = R"(motion "f/m" {
    skeleton "s"
    version 12
    frames 4
    flags locked 0x1000
    bone "a" {
        rotation 1 { 0 : 0 0 0 1
                     0.1 : 0 0 1 0 }
        translation 4 rate 10 { 0 : 1 2 3
                                2 : 4 5 6 }
        third 2 { 7 8 9 }
    }
    bone "root" { rotation 5 { 0 : 0 0 0 1
                               3 : 0 1 0 0 } }
    locator "loc" disabled { parents 6 rate 30 { 0 : 1
                                                 2 : 2 } }
    root { rotation 2 { 0 0 0 1 } }
    ik_rule "c" type 5 frame 2 locator "loc" d 2 e 3 f 4 name_c "n" window 0 0.1 0.2 0.3 a 1 2 3 4 b 5 6 7
}
)";
    std::vector<content::compiled_motion> out;
    ASSERT_TRUE(content::compile_motions(good, "m.txt", skels, 0, out, err)) << err.text();
    loaded m(out[0].bytes);
    ASSERT_TRUE(m.m);
    // The numeric flag 0x1000 is kept as given beside the named ones, so the result is 0x1000 plus
    // 0x30.
    EXPECT_EQ(m.m->flags, 0x1030);
    EXPECT_EQ(m.m->bone_track(0, 0)->kind(), track_rotation) << "bones go in skeleton order";
    EXPECT_EQ(m.m->bone_track(1, 1)->kind(), track_quantised);
    // The constant third channel holds 7 8 9, so z is 9 at time 0.
    EXPECT_EQ(sample_vector_track(m.m->bone_track(1, 2), 0, {0, 0, 0, 0}).z, 9.0f);
    EXPECT_EQ(m.m->locator_track(0, 3)->kind(), track_keys16);
    EXPECT_EQ(m.m->root_track(0)->kind(), track_constant);
    EXPECT_EQ(m.m->ik_rules[0].vector_b.z, 7.0f);
    EXPECT_EQ(m.m->ik_rules[0].name_c, str_shared("n"));
    struct row {
        const char* text;
        int line;
        const char* says;
    };
    for (const row& r :
         {row{"motion \"f/m\" {\n frames 1\n}", 1, "names its skeleton"},
          row{"motion \"m\" {\n skeleton \"s\"\n}", 1, "folder and name"},
          row{"motion \"f/m\" {\n skeleton \"zz\"\n}", 1, "no skeleton source"},
          row{"motion \"f/m\" {\n skeleton \"s\"\n bone \"nope\" { }\n}", 3, "no bone"},
          row{"motion \"f/m\" {\n skeleton \"s\"\n bone \"a\" { rotation 4 { 0 : 0 0 0 1 } }\n}", 1,
              "cannot be written"},
          row{"motion \"f/m\" {\n skeleton \"s\"\n bone \"a\" { rotation 9 }\n}", 3, "from 1 to 7"},
          row{"motion \"f/m\" {\n skeleton \"s\"\n flags sideways\n}", 3, "unknown flag"}}) {
        std::vector<content::compiled_motion> bad;
        content::error e;
        EXPECT_FALSE(content::compile_motions(r.text, "m.txt", skels, 0, bad, e)) << r.text;
        EXPECT_EQ(e.line, r.line) << r.text << ": " << e.message;
        EXPECT_NE(e.message.find(r.says), std::string::npos) << e.message;
    }
    // More than 128 bones take no motions.
    std::string big = "skeleton \"big\" {\n bone \"b0\" parent none\n";
    // b0 and the 129 bones added here make 130. The skeleton itself compiles; the limit is met
    // only when a motion is compiled for it.
    for (int i = 1; i < 130; ++i)
        big += " bone \"b" + std::to_string(i) + "\" parent \"b0\"\n";
    big += "}\n";
    std::vector<content::skeleton_source> bigs;
    ASSERT_TRUE(content::compile_skeletons(big, "big.txt", bigs, err)) << err.text();
    std::vector<content::compiled_motion> none;
    EXPECT_FALSE(
        content::compile_motions("motion \"f/m\" {\n skeleton \"big\"\n}\n", "m.txt", bigs, 0, none, err));
    EXPECT_NE(err.message.find("more than 128"), std::string::npos);
}

TEST(skeleton_file_compile, everyVersionInBothModesLoadsBackAsTheSourceSaysAndOthersAreRefused) {
    // The last closing brace ends the skeleton, so the extra statements go in just before it. They
    // are inserted into a temporary copy, and the shared text stays as the other tests need it.
    const std::string source =
        std::string(small_skeleton)
            .insert(
                std::string(small_skeleton).rfind('}'),
                "    driven \"a\" driver \"loc\" reference \"root\" component 2 twister \"tw\" range -1 2\n"
                "    dynamic \"a\" inertia 0.5 damping 0.25 constraints 1 2 3\n");
    std::vector<content::skeleton_source> out;
    content::error err;
    ASSERT_TRUE(content::compile_skeletons(source, "s.txt", out, err)) << err.text();
    ASSERT_EQ(out[0].driven_bones.size(), 1u);
    EXPECT_EQ(content::skeleton_host_path(out[0]), "meshes/s.skeleton.bin");
    // Versions 5 to 8 are the ones written. Each step adds a part: aux bones from 6, driven bones
    // from 7, dynamic bones from 8. An older version leaves the newer parts out and still
    // succeeds.
    for (uint32_t ver : {5u, 6u, 7u, 8u})
        for (bool keyed : {false, true}) {
            std::vector<uint8_t> bytes;
            std::string why;
            ASSERT_TRUE(content::write_skeleton_file(out[0], ver, keyed, bytes, why)) << why;
            ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
            ASSERT_TRUE(r);
            ref_ptr<skeleton> s(new skeleton);
            ASSERT_TRUE(s->load(*r, "s", {})) << ver << keyed;
            // A wrong key need not stop the load, so mismatches are counted and checked
            // separately.
            EXPECT_EQ(r->key_mismatches(), 0u);
            EXPECT_EQ(s->crc(), out[0].bones_crc());
            EXPECT_EQ(s->bone_at(1)->bp, 3);
            EXPECT_EQ(s->locator_at(2)->flags, 1);
            EXPECT_EQ(s->aux_bone_count(), ver > 5 ? 1 : 0);
            EXPECT_EQ(s->driven_bones().size(), ver > 6 ? 1u : 0u);
            EXPECT_EQ(s->dynamic_bones().size(), ver > 7 ? 1u : 0u);
            // The list is empty below version 7, and indexing it there would be undefined.
            if (ver > 6) {
                EXPECT_EQ(s->driven_bones()[0].component, 2);
                EXPECT_FLOAT_EQ(s->driven_bones()[0].value_min, -1.0f);
                // The driver is stored as a node id, not a locator index: loc follows the two
                // bones, which gives 2.
                EXPECT_EQ(s->driven_bones()[0].driver_id, 2);
            }
            if (ver > 7) {
                EXPECT_FLOAT_EQ(s->dynamic_bones()[0].constraints.z, 3.0f);
            }
            EXPECT_EQ(s->bone_part_at(0)->influence[1], 200);
            // The named folder holds nothing here: the set is empty and the collection goes.
            EXPECT_TRUE(s->has_motion_set());
            EXPECT_EQ(s->motion_count(), 0);
            EXPECT_EQ(s->find_collection(str_shared("any")), nullptr);
        }
    // These are the versions just outside 5 to 8. A refusal must also fill in its reason.
    for (uint32_t ver : {4u, 9u}) {
        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_FALSE(content::write_skeleton_file(out[0], ver, false, bytes, why));
        EXPECT_FALSE(why.empty());
    }
}
