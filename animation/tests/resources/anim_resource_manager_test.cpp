// The resource manager: sharing and reloading, instances with their presets, purges and their leak
// lines, hit presets bound to skeletons, and the playing-motion pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "animation/data/hit_preset.h"
#include "animation/data/sequence_set.h"
#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/state_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/simple_skeleton.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "testing/debug_msg_hook.h"

namespace {

using namespace model_fixture;

// Bone n gets the name "b" plus n and, being added in that order, the id n, so a mask bit or an
// index can be read straight from the name.
std::vector<std::string> bones(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("b" + std::to_string(i));
    return out;
}

// The defaults are empty strings, which leave the model without a hit preset or an extra name.
vfx::bytes model_file(const char* skeleton, const char* preset = "", const char* extra = "") {
    model_anim_desc d;
    d.skeleton_name = str_shared(skeleton);
    d.hit_preset = str_shared(preset);
    d.extra_name = str_shared(extra);
    return model_bytes(d);
}

// Two models on one skeleton "rig" of 8 bones, one on "tall", and presets.
std::vector<std::pair<std::string, vfx::bytes>> yard_files() {
    // Several entries are there to fail or to be tidied up: guard names rig.skel yet ends on the
    // rig skeleton, lost names a skeleton with no file, zz is a bone rig lacks, and b8 lies past
    // the last bone of rig (b7) and of tall (b3).
    return {
        {"content\\meshes\\rig.skeleton.bin", skeleton_bytes(bones(8))},
        {"content\\meshes\\tall.skeleton.bin", skeleton_bytes(bones(4))},
        {"content\\meshes\\npc.model", model_file("rig", "soldier", "npc_extra")},
        {"content\\meshes\\guard.model", model_file("rig.skel")},
        {"content\\meshes\\giant.model", model_file("tall")},
        {"content\\meshes\\lost.model", model_file("nothing")},
        {"content\\scripts\\hit_factors_presets_soldier.bin",
         preset_bytes({{"b5", 0.5f}, {"b2", 2.0f}, {"zz", 9.0f}})},
        {"content\\scripts\\hit_factors_presets_keyed.bin", preset_bytes({{"b1", 3.0f}, {"b1", 4.0f}}, 1)},
        {"content\\scripts\\hit_factors_presets_high.bin", preset_bytes({{"b8", 7.0f}})},
        {"content\\scripts\\hit_factors_presets_none.bin", preset_bytes({})},
    };
}

TEST(hit_preset, bonesBindToTheSkeletonInRankOrderAndOthersAnswerOne) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    ref_ptr<skeleton> rig = m.get_skeleton(str_shared("rig"), nullptr, anim_flag_shared);
    ASSERT_TRUE(rig);
    ref_ptr<hit_preset> p = m.get_hit_preset(str_shared("soldier"), rig.get());
    ASSERT_TRUE(p);
    // The file lists b5 before b2, but the factors are stored in bone order: bits 2 and 5 are set,
    // and a bone's factor sits at the number of set bits below its own. For bone 5 that is one
    // bit, hence factors[1] = 0.5. The unknown zz leaves neither a bit nor a factor.
    EXPECT_EQ(p->mask[0], (1u << 2) | (1u << 5));
    ASSERT_EQ(p->factors.size(), 2u);
    EXPECT_EQ(p->factors[0], 2.0f);
    EXPECT_EQ(p->factors[1], 0.5f);
    // Bones with no bit answer 1.0, and so do ids past the mask's 128 bits, such as 200 and the
    // unbound 0xFFFF.
    const struct {
        uint16_t bone;
        float factor;
    } rows[] = {{2, 2.0f}, {5, 0.5f}, {0, 1.0f}, {7, 1.0f}, {200, 1.0f}, {0xFFFF, 1.0f}};
    for (const auto& r : rows)
        EXPECT_EQ(p->factor(r.bone), r.factor) << r.bone;
    // A keyed file reads the same way; the later element of a bone wins.
    ref_ptr<hit_preset> keyed = m.get_hit_preset(str_shared("keyed"), rig.get());
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->factor(1), 4.0f);
}

TEST(hit_preset, bonesOf128AndMoreCarryNoFactor) {
    // Skeleton files stop at 128 bones; a skeleton built in memory may hold more.
    ref_ptr<skeleton> big(new skeleton);
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE(big->add_bone(str_shared(("b" + std::to_string(i)).c_str()),
                                  i ? uint16_t(i - 1) : bone_none, matrix::identity()));
    const vfx::bytes bytes = preset_bytes({{"b129", 7.0f}, {"b127", 0.25f}, {"b128", 6.0f}});
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    hit_preset p;
    p.read(ar.get(), *big, str_shared("huge"));
    EXPECT_EQ(p.factor(127), 0.25f);
    EXPECT_EQ(p.factor(128), 1.0f);
    EXPECT_EQ(p.factor(129), 1.0f);
    EXPECT_EQ(p.factors.size(), 1u);
    // Bone 127 is word 127 / 32 = 3, bit 31, the last that four words can hold. Bones 128 and 129
    // are dropped at reading, so just one factor is stored.
    EXPECT_EQ(p.mask[3], 1u << 31);
    hit_preset untouched;
    untouched.read(nullptr, *big, str_shared("none"));
    EXPECT_TRUE(untouched.empty());
    EXPECT_TRUE(untouched.name.is_null()) << "nothing read without an archive";
}

// The registry goes by preset name alone, so the skeleton of a later request has no say: big is
// the four-bone tall, and it still gets the factors bound to rig, b5 included.
TEST(hit_preset, aSecondRequestSharesTheFirstBindingAndEmptyPresetsAreRefused) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    ref_ptr<skeleton> rig = m.get_skeleton(str_shared("rig"), nullptr, anim_flag_shared);
    ref_ptr<skeleton> big = m.get_skeleton(str_shared("tall"), nullptr, anim_flag_shared);
    ref_ptr<hit_preset> a = m.get_hit_preset(str_shared("soldier"), rig.get());
    ref_ptr<hit_preset> b = m.get_hit_preset(str_shared("soldier"), big.get());
    EXPECT_EQ(a.get(), b.get()) << "registered once, bound to the first skeleton";
    EXPECT_EQ(m.hit_preset_count(), 1u);
    // Three ways to end up without a factor: no file, a file with no entries, and a file whose one
    // bone, b8, is not among tall's four. Each logs its line and leaves the count of registered
    // presets at 1.
    for (const char* name : {"missing", "none", "high"}) {
        test_support::log_recorder log;
        EXPECT_FALSE(m.get_hit_preset(str_shared(name), big.get())) << name;
        EXPECT_TRUE(log.has_line(std::string("!G Can't load hit factors preset: '") + name + "'")) << name;
    }
    test_support::log_recorder log;
    EXPECT_FALSE(m.get_hit_preset(str_shared(""), rig.get()));
    EXPECT_TRUE(log.lines().empty()) << "an empty name asks for nothing";
    EXPECT_EQ(m.hit_preset_count(), 1u);
}

TEST(anim_resource_manager, sharedRequestsShareAndAReloadReplacesOnlyTheRegistrysReference) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    ref_ptr<model_resource> a = m.get_model(str_shared("npc"), nullptr, anim_flag_shared);
    ref_ptr<model_resource> b = m.get_model(str_shared("npc"), nullptr, anim_flag_shared);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->ref_count(), 3) << "the registry and two holders";
    ref_ptr<model_resource> fresh =
        m.get_model(str_shared("npc"), nullptr, anim_flag_shared | anim_flag_reload);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), a.get());
    // Before the reload this model had three references. The registry now holds the fresh one
    // instead, which leaves a and b.
    EXPECT_EQ(a->ref_count(), 2) << "old holders keep theirs";
    EXPECT_EQ(m.get_model(str_shared("npc"), nullptr, anim_flag_shared).get(), fresh.get());
    // Flags of 0 ask for a copy outside the registry: the caller holds its single reference, and
    // the count of registered models stays 1.
    ref_ptr<model_resource> own = m.get_model(str_shared("npc"), nullptr, 0);
    EXPECT_NE(own.get(), fresh.get()) << "private";
    EXPECT_EQ(own->ref_count(), 1);
    EXPECT_EQ(m.model_count(), 1u);
    // Both models of the skeleton are listed with it.
    ASSERT_TRUE(m.get_model(str_shared("guard"), nullptr, anim_flag_shared));
    str_shared names[4];
    // The result counts npc and guard once each, although npc was loaded three times; the replaced
    // and the private copy don't add to it.
    EXPECT_EQ(m.skeleton_model_names(str_shared("rig"), names, 4), 2u);
    EXPECT_EQ(a->skeleton_ref.get(), b->skeleton_ref.get());
    // The old model keeps the skeleton it was loaded with. The registry swapped its entry for the
    // new skeleton instead of adding a second, so its count is 1.
    EXPECT_NE(a->skeleton_ref.get(), fresh->skeleton_ref.get()) << "the reload reaches the skeleton";
    EXPECT_EQ(m.skeleton_count(), 1u);
}

// Preset and extra name are settled separately, each from the first source that is not empty: the
// high override, then the low one, then the model. With keyed as low and none_named as high, the
// preset comes from low (keyed) and the extra name from high (high_extra).
TEST(anim_resource_manager, instancesTakeTheModelsNamesUnlessAnOverrideNamesOne) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    const model_creation_override blank{str_shared(""), str_shared("")};
    const model_creation_override keyed{str_shared("keyed"), str_shared("low_extra")};
    const model_creation_override none_named{str_shared(""), str_shared("high_extra")};
    const struct {
        const char* model;
        const model_creation_override *low, *high;
        const char* preset; // null: no preset
        const char* extra;
    } cases[] = {
        {"npc", nullptr, nullptr, "soldier", "npc_extra"},
        {"npc", &blank, &blank, "soldier", "npc_extra"},
        {"npc", &keyed, nullptr, "keyed", "low_extra"},
        {"npc", &keyed, &none_named, "keyed", "high_extra"},
        {"guard", &blank, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        model_creation_options o{c.low, c.high};
        model_creation_desc d;
        // Without either override the options pointer itself is null, which is a different path
        // from options holding blank names.
        d.options = (c.low || c.high) ? &o : nullptr;
        skeleton_instance* inst = m.create_instance(str_shared(c.model), nullptr, d);
        ASSERT_NE(inst, nullptr) << c.model;
        EXPECT_EQ(inst->get_skeleton(), inst->model()->skeleton_ref.get());
        if (c.preset) {
            ASSERT_NE(inst->preset(), nullptr) << c.preset;
            EXPECT_STREQ(inst->preset()->name.c_str(), c.preset);
        } else {
            EXPECT_EQ(inst->preset(), nullptr);
            EXPECT_EQ(inst->bone_hit_factor(2), 1.0f);
        }
        // An unset name may give a null c_str(), and EXPECT_STREQ does not treat null as equal to
        // an empty string, so null is turned into one first.
        EXPECT_STREQ(inst->extra_name().c_str() ? inst->extra_name().c_str() : "", c.extra);
        m.destroy_instance(&inst);
        EXPECT_EQ(inst, nullptr);
    }
}

TEST(anim_resource_manager, aModelThatCannotBeHadGivesNoInstanceAndIsNotCached) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    // The first has no model file; the second has one, but its skeleton is missing. Both fail with
    // the same line, and the half-loaded lost must not stay registered.
    for (const char* name : {"absent", "lost"}) {
        test_support::log_recorder log;
        EXPECT_EQ(m.create_instance(str_shared(name), nullptr, model_creation_desc()), nullptr);
        EXPECT_TRUE(log.has_line(std::string("Can't create model: ") + name)) << name;
    }
    EXPECT_EQ(m.model_count(), 0u);
    // Both a null instance and a null address are accepted without effect.
    skeleton_instance* none = nullptr;
    m.destroy_instance(&none);
    m.destroy_instance(nullptr);
}

TEST(anim_resource_manager, anInstanceHoldsItsModelPastEveryRegistry) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* inst = m.create_instance(str_shared("npc"), nullptr, model_creation_desc());
    ASSERT_NE(inst, nullptr);
    // A bare pointer, so it adds nothing to the counts below: 2 is the registry and the instance.
    // After the purge it stays valid just as long as the instance lives.
    model_resource* model = inst->model();
    EXPECT_EQ(model->ref_count(), 2);
    // With true the registries let go even of what is held elsewhere; with false, held entries
    // stay registered and are reported.
    m.purge(true);
    EXPECT_EQ(m.model_count() + m.skeleton_count() + m.hit_preset_count(), 0u);
    EXPECT_EQ(model->ref_count(), 1) << "only the instance";
    EXPECT_STREQ(inst->model()->name.c_str(), "npc");
    EXPECT_EQ(inst->bone_hit_factor(5), 0.5f) << "and its preset";
    // The last holder goes with the instance (the sanitizer build sees a use after free here).
    m.destroy_instance(&inst);
}

TEST(anim_resource_manager, aPurgeReportsWhatOthersStillHoldAndDropsTheRest) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* npc = m.create_instance(str_shared("npc"), nullptr, model_creation_desc());
    ASSERT_NE(npc, nullptr);
    // The returned reference dies with this statement, so from here on the registry alone holds
    // the giant model.
    ASSERT_TRUE(m.get_model(str_shared("giant"), nullptr, anim_flag_shared));
    EXPECT_EQ(m.model_count(), 2u);
    EXPECT_EQ(m.skeleton_count(), 2u);
    {
        test_support::log_recorder log;
        m.purge(false);
        // The giant and its skeleton go silently; the npc holds its model and preset, and the skeleton
        // through the model and itself.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"model leaked: npc : 2", "skeleton leaked: rig : 3",
                                                         "hit_preset leaked: soldier : 2"}));
    }
    EXPECT_EQ(m.model_count(), 1u);
    EXPECT_EQ(m.skeleton_count(), 1u);
    m.destroy_instance(&npc);
    test_support::log_recorder log;
    // With the instance gone nothing outside the registries holds these, so the same purge is
    // silent and empties them.
    m.purge(false);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(m.model_count() + m.skeleton_count() + m.hit_preset_count(), 0u);
}

TEST(anim_resource_manager, releaseUnusedFreesASkeletonOnlyAfterItsModels) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    ref_ptr<model_resource> guard = m.get_model(str_shared("guard"), nullptr, anim_flag_shared);
    ASSERT_TRUE(m.get_model(str_shared("npc"), nullptr, anim_flag_shared));
    ASSERT_TRUE(guard);
    test_support::log_recorder log;
    m.release_unused();
    EXPECT_EQ(m.model_count(), 1u) << "npc went, guard is held";
    EXPECT_EQ(m.skeleton_count(), 1u) << "guard's model still holds rig";
    // Dropping guard leaves its model to the registry. Models have to be released before
    // skeletons, or rig would still be held by guard's model when its turn came and would survive
    // this call.
    guard = ref_ptr<model_resource>();
    m.release_unused();
    EXPECT_EQ(m.model_count(), 0u);
    EXPECT_EQ(m.skeleton_count(), 0u) << "the model went first in the same call";
    EXPECT_TRUE(log.lines().empty());
}

// The hook is a free function, so its count has to live outside the test, which resets it before
// setting the hook.
int g_graph_loads = 0;
void count_graph_loads(const char* text) {
    // A search with rfind from position 0 matches at the start or not at all, so this is a prefix
    // test.
    if (std::string(text).rfind("AS loading : [", 0) == 0) ++g_graph_loads;
}

TEST(anim_resource_manager, aMissingGraphIsTriedOnEveryRequest) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* inst = m.create_instance(str_shared("guard"), nullptr, model_creation_desc());
    ASSERT_NE(inst, nullptr);
    g_graph_loads = 0;
    debug_msg_set_hook(&count_graph_loads);
    // No yard file holds a graph for rig. The failure is not remembered: each request logs a new
    // load line, which gives 2.
    EXPECT_EQ(m.get_skeleton_graph(inst, false), nullptr);
    EXPECT_EQ(m.get_skeleton_graph(inst, false), nullptr);
    // The hook would go on counting for whatever runs next, so it is taken out as soon as the two
    // requests are done.
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(g_graph_loads, 2);
    m.destroy_instance(&inst);
}

TEST(playing_motion_pool, pagesOf256AreReusedAndFreedWithThePool) {
    playing_motion_pool pool;
    std::vector<void*> out;
    // The 300 records need two pages: 256 from the first and 44 from the second.
    for (int i = 0; i < 300; ++i) {
        void* r = pool.take();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
        // The whole record fits: the next one does not overlap it.
        ::new (r) playing_motion();
        out.push_back(r);
    }
    // A sorted copy finds overlaps between neighbours, while out keeps the order of the takes for
    // the address check below.
    std::vector<void*> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] != sorted[i - 1]) {
            const size_t gap = size_t(static_cast<char*>(sorted[i]) - static_cast<char*>(sorted[i - 1]));
            EXPECT_TRUE(gap >= sizeof(playing_motion)) << i;
        } else {
            ADD_FAILURE() << "one record handed out twice";
        }
    EXPECT_EQ(pool.page_count(), 2u);
    // Stops at 256 because the next page may lie anywhere in memory, even below the first.
    for (size_t i = 1; i < 256; ++i)
        EXPECT_GT(out[i], out[i - 1]) << "records of a page come in address order";
    // Given back through this thread's cache and the shared list, then taken again.
    for (void* r : out)
        pool.give(r);
    // Nothing is assumed about the order in which given records come back, so out is sorted before
    // the search for duplicates. The page count staying at 2 shows that no new page was opened.
    for (int i = 0; i < 300; ++i)
        out[size_t(i)] = pool.take();
    EXPECT_EQ(pool.page_count(), 2u) << "given records are taken again";
    std::sort(out.begin(), out.end());
    EXPECT_EQ(std::unique(out.begin(), out.end()), out.end()) << "no record twice";
    for (void* r : out)
        pool.give(r);
    pool.give(nullptr);
    // Every record was given back first; freeing the pages under a held one would leave it
    // pointing at released memory.
    pool.free_pages();
    EXPECT_EQ(pool.page_count(), 0u);
    // This thread's cached records of the freed pages are not handed out again.
    void* fresh = pool.take();
    // A record still cached from the old pages would leave the count at 0; a new page makes it 1.
    EXPECT_EQ(pool.page_count(), 1u);
    pool.give(fresh);
}

} // namespace

namespace {

// Four threads each hold 40 records at a time and fill them with their own mark, 1 to 4. All 40
// are marked before the first is checked, which leaves time for another thread to write its mark
// into a record handed out twice; such a mark shows at byte 0 or 63.
TEST(playing_motion_pool_mt, threadsTakingAndGivingNeverShareARecord) {
    playing_motion_pool pool;
    std::atomic<int> overlaps{0};
    auto work = [&](uint8_t mark) {
        void* held[40];
        for (int round = 0; round < 200; ++round) {
            for (void*& p : held) {
                p = pool.take();
                std::memset(p, mark, 64);
            }
            for (void* p : held) {
                const uint8_t* b = static_cast<const uint8_t*>(p);
                // Counted in an atomic and asserted once after the joins, when no thread can still
                // add to it.
                if (b[0] != mark || b[63] != mark) overlaps.fetch_add(1);
                pool.give(p);
            }
        }
    };
    std::vector<std::thread> threads;
    for (uint8_t t = 1; t <= 4; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

} // namespace

namespace {

TEST(anim_resource_manager, aCallersReaderIsOnlyReadWhereverItLives) {
    content tree(yard_files());
    // The model's bytes through a reader on this stack, as the render side may hold one.
    const vfx::bytes bytes = model_file("rig", "soldier");
    // No ref_ptr owns this object, so its count starts at 0, and it goes away with the stack
    // frame; a reference kept by the manager would outlive it. The yard has no stacked.model, so
    // the bytes can come only from here.
    memory_reader on_stack(bytes.data(), int32_t(bytes.size()));
    skeleton_instance* inst =
        tree.manager->create_instance(str_shared("stacked"), &on_stack, model_creation_desc());
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(on_stack.ref_count(), 0) << "no reference was taken";
    EXPECT_STREQ(inst->preset()->name.c_str(), "soldier");
    tree.manager->destroy_instance(&inst);
}

// Sequence sets: one per name, registered whether or not its file exists, and let go by a clear.
TEST(anim_resource_manager, sequenceSetsAreSharedByNameWithOrWithoutTheirFile) {
    auto files = yard_files();
    // A set of zero entries is enough: from_file tells whether the file was there, not whether it
    // held anything.
    files.push_back({"content\\scripts\\walk_skeleton_sequence_value.bin",
                     test_support::archive_bytes(0, [](archive_stream& w) {
                         uint32_t n = 0;
                         io(w, "count", n);
                     })});
    content tree(files);
    anim_resource_manager& m = *tree.manager;
    ref_ptr<sequence_set> walk = m.get_sequence_set(str_shared("walk"), nullptr);
    ref_ptr<sequence_set> lost = m.get_sequence_set(str_shared("lost"), nullptr);
    ASSERT_TRUE(walk && lost);
    EXPECT_TRUE(walk->from_file);
    EXPECT_FALSE(lost->from_file);
    EXPECT_EQ(m.get_sequence_set(str_shared("lost"), nullptr).get(), lost.get()) << "absent, still shared";
    EXPECT_EQ(m.sequence_set_count(), 2u);
    {
        test_support::log_recorder log;
        // With this reference gone the purge drops walk silently; lost has the registry's
        // reference and the one held here, which makes the 2 in the line.
        walk = ref_ptr<sequence_set>();
        m.purge(false);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"sequence leaked: lost : 2"}));
    }
    EXPECT_EQ(m.sequence_set_count(), 1u);
    // Unlike the purge above, the clear drops held sets too.
    m.clear_sequences();
    EXPECT_EQ(m.sequence_set_count(), 0u);
    EXPECT_EQ(lost->ref_count(), 1) << "its holder keeps it";
    // The old set is still alive, so its address can't have been reused and the comparison proves
    // a new object.
    EXPECT_NE(m.get_sequence_set(str_shared("lost"), nullptr).get(), lost.get()) << "a clear loads anew";
}

// A kit that makes an actor of any file starting "FX", driving "b1" and a bone no skeleton has.
class recording_kit final : public facefx_kit {
  public:
    void* create_actor(const uint8_t* data, uint32_t size) override {
        // Counted before the check, so refused files add to it as well.
        ++created;
        if (size < 2 || data[0] != 'F' || data[1] != 'X') return nullptr;
        return &token;
    }
    uint32_t bone_count(void*) override { return 2; }
    const char* bone_name(void*, uint32_t bone) override { return bone ? "zz" : "b1"; }
    bool bone_reference(void*, uint32_t, float q[4], float t[3]) override {
        // The identity with the scalar part first, which is the kit's order; the engine's quatf
        // keeps w last.
        q[0] = 1.0f, q[1] = q[2] = q[3] = 0.0f;
        t[0] = t[1] = t[2] = 0.0f;
        return true;
    }
    void set_bone_index(void*, uint32_t, uint32_t) override {}
    void destroy_actor(void* actor) override {
        if (actor == &token) ++destroyed;
    }
    void shutdown() override { ++shutdowns; }
    int created = 0, destroyed = 0, shutdowns = 0;
    int token = 0;
};

vfx::bytes face_skeleton(const char* facefx) {
    skeleton_file f;
    f.motions = str_shared("");
    f.facefx = str_shared(facefx);
    for (const char* b : {"b0", "b1"}) {
        skeleton_file::node n;
        n.name = str_shared(b);
        // The character b[1] is the digit: b0 gets no parent, and b1 hangs from b0.
        n.parent = str_shared(b[1] == '0' ? "" : "b0");
        f.bones.push_back(n);
    }
    return test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); });
}

TEST(anim_resource_manager, faceActorsLoadOncePerNameInTheSpeechLanguagesFolder) {
    auto files = yard_files();
    // The name npc_face has a file in both languages, npc_blank in neither, and npc_bad has one
    // that the kit turns down.
    files.push_back({"content\\meshes\\face.skeleton.bin", face_skeleton("npc_face")});
    files.push_back({"content\\meshes\\blank.skeleton.bin", face_skeleton("npc_blank")});
    files.push_back({"content\\meshes\\bad.skeleton.bin", face_skeleton("npc_bad")});
    files.push_back({"content\\facefx.us\\npc_face.facefx_ingame", vfx::bytes{'F', 'X', 'u'}});
    files.push_back({"content\\facefx.de\\npc_face.facefx_ingame", vfx::bytes{'F', 'X', 'd'}});
    files.push_back({"content\\facefx.us\\npc_bad.facefx_ingame", vfx::bytes{'?', '?'}});
    content tree(files);
    recording_kit kit;
    anim_resource_manager& m = *tree.manager;
    m.set_context({tree.fs.get(), tree.records.get(), nullptr, &kit});
    m.set_speech_language(str_shared("us"));
    m.clear_sequences();
    ref_ptr<skeleton> face = m.get_skeleton(str_shared("face"), nullptr, anim_flag_shared);
    ref_ptr<skeleton> blank = m.get_skeleton(str_shared("blank"), nullptr, anim_flag_shared);
    ref_ptr<skeleton> bad = m.get_skeleton(str_shared("bad"), nullptr, anim_flag_shared);
    ASSERT_TRUE(face && blank && bad);
    ref_ptr<facefx_actor> a;
    {
        test_support::log_recorder log;
        a = m.get_facefx_actor(face->facefx(), *face);
        ASSERT_TRUE(a);
        EXPECT_TRUE(log.has_line(
            "FX: Actor successfully created: npc_face / content\\facefx.us\\npc_face.facefx_ingame"));
    }
    ASSERT_EQ(a->bone_ids.size(), 2u);
    // The list bone_ids runs over the kit's bones and holds skeleton ids: kit bone 0 is b1, id 1.
    // The mask driven_mask runs over skeleton bones, so the same binding sets its bit 1.
    EXPECT_EQ(a->bone_ids[0], 1u);
    EXPECT_EQ(a->bone_ids[1], bone_none) << "a bone the skeleton lacks is not driven";
    EXPECT_EQ(a->driven_mask[0], 1u << 1);
    EXPECT_EQ(m.get_facefx_actor(face->facefx(), *face).get(), a.get());
    EXPECT_EQ(kit.created, 1) << "the second request shares the first";
    {
        // No file, or a file the kit refuses: null, silently, and nothing is registered.
        test_support::log_recorder log;
        EXPECT_FALSE(m.get_facefx_actor(blank->facefx(), *blank));
        // The blank skeleton's actor has no file and does not reach the kit; npc_bad reaches it on
        // both requests. With the first actor that makes 1 + 2 = 3 creations.
        EXPECT_FALSE(m.get_facefx_actor(bad->facefx(), *bad));
        EXPECT_FALSE(m.get_facefx_actor(bad->facefx(), *bad));
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(kit.created, 3) << "a refused actor is tried again";
    EXPECT_EQ(m.facefx_actor_count(), 1u);
    {
        test_support::log_recorder log;
        m.purge(false);
        EXPECT_TRUE(log.has_line("fx leaked: npc_face : 2"));
    }
    // Without a change of language a clear keeps the actors; after one it drops them and the next
    // request reads the new language's file.
    m.clear_sequences();
    EXPECT_EQ(m.facefx_actor_count(), 1u);
    m.set_speech_language(str_shared("de"));
    m.clear_sequences();
    EXPECT_EQ(m.facefx_actor_count(), 0u);
    // The registry has already let go, so this is the last reference and the kit's actor is
    // destroyed here.
    a = ref_ptr<facefx_actor>();
    EXPECT_EQ(kit.destroyed, 1) << "the kit's actor goes with the last holder";
    test_support::log_recorder log;
    // The three face skeletons are still held and registered, so the preload covers them; of their
    // actors npc_face alone has a file under facefx.de.
    m.release_unused_and_preload_facefx();
    EXPECT_TRUE(
        log.has_line("FX: Actor successfully created: npc_face / content\\facefx.de\\npc_face.facefx_ingame"))
        << "the level load's preload asks for every registered skeleton's actor";
    EXPECT_EQ(m.facefx_actor_count(), 1u);
    m.purge(true);
    EXPECT_EQ(kit.destroyed, 2);
    // The kit is declared after tree and so is destroyed before it; the manager has to finish with
    // the kit here.
    m.shutdown();
    EXPECT_EQ(kit.shutdowns, 1) << "the kit goes down with the manager";
}

// A skeleton preloads its own actor: once for every skeleton of that name, through the manager it
// is given or the process one; without a face name or a file it asks for or keeps nothing.
TEST(anim_resource_manager, aSkeletonPreloadsItsFaceActorOnceThroughTheManager) {
    auto files = yard_files();
    files.push_back({"content\\meshes\\face.skeleton.bin", face_skeleton("npc_face")});
    files.push_back({"content\\meshes\\blank.skeleton.bin", face_skeleton("npc_blank")});
    files.push_back({"content\\facefx.us\\npc_face.facefx_ingame", vfx::bytes{'F', 'X', 'u'}});
    content tree(files);
    recording_kit kit;
    anim_resource_manager& m = *tree.manager;
    m.set_context({tree.fs.get(), tree.records.get(), nullptr, &kit});
    m.set_speech_language(str_shared("us"));
    m.clear_sequences();
    ref_ptr<skeleton> face = m.get_skeleton(str_shared("face"), nullptr, anim_flag_shared);
    ref_ptr<skeleton> blank = m.get_skeleton(str_shared("blank"), nullptr, anim_flag_shared);
    ASSERT_TRUE(face && blank);
    // This skeleton names no face actor, so there is nothing to look up; blank names one whose
    // file is missing. Both give null and register nothing.
    ref_ptr<skeleton> nameless(new skeleton);
    EXPECT_EQ(nameless->request_facefx(&m), nullptr);
    EXPECT_EQ(blank->request_facefx(&m), nullptr) << "no file";
    EXPECT_EQ(m.facefx_actor_count(), 0u);
    facefx_actor* a = face->request_facefx(&m);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.facefx_actor_count(), 1u);
    EXPECT_EQ(face->request_facefx(&m), a);
    EXPECT_EQ(m.get_facefx_actor(face->facefx(), *face).get(), a) << "what speech asks for later";
    EXPECT_EQ(kit.created, 1) << "the face once; a missing file asks the kit for nothing";
    anim_resource_manager* saved = anim_manager();
    // The manager belongs to this test's tree, so the process-wide pointer is put back before tree
    // is destroyed.
    anim_set_manager(&m);
    EXPECT_EQ(face->request_facefx(), a) << "the process manager by default";
    anim_set_manager(saved);
    m.purge(true);
    m.shutdown();
}

// The platform's kit reads the content tool's actor bytes; its bones bind by the skeleton's
// spelling, with their reference poses turned into the engine's axes.
TEST(anim_resource_manager, theKitsActorBonesBindByNameWithTheirReferencePoses) {
    plat::face::actor_desc d;
    plat::face::bone_desc jaw, lost;
    // Spelled as the content tool has it; binding matches it to b1_jaw, in lower case and with an
    // underscore for the space.
    jaw.name = "B1 Jaw";
    // The rotation is scalar first, as in the recording kit, and its four values differ, so a
    // swapped component shows.
    const float q[4] = {0.1f, 0.2f, 0.3f, 0.4f}, t[3] = {1.0f, 2.0f, 3.0f};
    std::copy(q, q + 4, jaw.rotation);
    std::copy(t, t + 3, jaw.position);
    lost.name = "Wing";
    d.bones = {lost, jaw};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::face::face_actor_write(d, bytes));
    skeleton_file f;
    f.motions = str_shared("");
    f.facefx = str_shared("npc_face");
    for (const char* b : {"b0", "b1_jaw"}) {
        skeleton_file::node n;
        n.name = str_shared(b);
        n.parent = str_shared(b[1] == '0' ? "" : "b0");
        f.bones.push_back(n);
    }
    auto files = yard_files();
    files.push_back({"content\\meshes\\face.skeleton.bin",
                     test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); })});
    files.push_back({"content\\facefx.us\\npc_face.facefx_ingame", vfx::bytes(bytes.begin(), bytes.end())});
    facefx_platform_kit kit; // outlives the manager's actors
    content tree(files);
    anim_resource_manager& m = *tree.manager;
    m.set_context({tree.fs.get(), tree.records.get(), nullptr, &kit});
    m.set_speech_language(str_shared("us"));
    ref_ptr<skeleton> face = m.get_skeleton(str_shared("face"), nullptr, anim_flag_shared);
    ref_ptr<facefx_actor> a = m.get_facefx_actor(face->facefx(), *face);
    ASSERT_TRUE(a && a->kit_actor);
    EXPECT_TRUE(kit.kit().started()) << "started by the first actor";
    ASSERT_EQ(a->bone_ids.size(), 2u);
    EXPECT_EQ(a->bone_ids[0], bone_none);
    EXPECT_EQ(a->bone_ids[1], 1u);
    auto* ka = static_cast<plat::face::actor*>(a->kit_actor);
    EXPECT_EQ(kit.kit().bone_index(ka, 0), 0xFFFFu);
    EXPECT_EQ(kit.kit().bone_index(ka, 1), 1u) << "the kit's index list holds the skeleton's bone";
    EXPECT_EQ(a->driven_mask[0], 1u << 1);
    ASSERT_EQ(a->reference_poses.size(), 2u) << "one per skeleton bone";
    const facefx_actor::reference_pose& p = a->reference_poses[1];
    // The conversion swaps y and z and moves w to the end: (0.1, 0.2, 0.3, 0.4) has w 0.1, x 0.2,
    // y 0.3, z 0.4 and becomes x 0.2, y 0.4, z 0.3, w 0.1. The position swaps y and z as well and
    // changes sign: (1, 2, 3) becomes (-1, -3, -2).
    EXPECT_EQ(std::vector<float>(p.rotation, p.rotation + 4), (std::vector<float>{0.2f, 0.4f, 0.3f, 0.1f}));
    EXPECT_EQ(std::vector<float>(p.position, p.position + 3), (std::vector<float>{-1.0f, -3.0f, -2.0f}));
    EXPECT_EQ(a->reference_poses[0].rotation[3], 1.0f) << "an undriven bone keeps the identity";
    m.shutdown();
    EXPECT_FALSE(kit.kit().started());
    // The reference in a is still held, so ka can be read after the shutdown.
    EXPECT_EQ(kit.kit().bone_count(ka), 2u) << "a held actor outlives the kit's shutdown";
}

// A graph of one inner state, or one whose inner node names no class.
vfx::bytes graph_file(bool refused) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    state_node root;
    // Node classes are found by the checksum of their name; 11 is the length of "state/state".
    anim_node* inner = reg.find(crc32("state/state", 11))->create();
    root.nodes().add(inner);
    root.set_entry(inner);
    std::vector<uint8_t> b = graph_fixture::graph_bytes(root, false);
    if (refused) {
        const uint32_t key = crc32("state/state", 11);
        // Looks through the raw bytes for the inner node's class key and alters one byte of the
        // first match. XOR with a non-zero value always changes the byte, so the key no longer is
        // that of "state/state" and the loader has to refuse the file.
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], &key, 4) == 0) {
                b[i] ^= 0x5A;
                break;
            }
    }
    return vfx::bytes(b.begin(), b.end());
}

// The counter graph_reads follows the loads: 1 for npc, still 1 for guard on the same skeleton, 2
// after the uncached one, and 4 after two refused requests for giant.
TEST(anim_resource_manager, skeletonGraphsAreSharedByTheirSkeletonAndLoadedOnce) {
    auto files = yard_files();
    files.push_back({"content\\scripts\\rig.bin", graph_file(false)});
    files.push_back({"content\\scripts\\tall.bin", graph_file(true)});
    content tree(files);
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* npc = m.create_instance(str_shared("npc"), nullptr, model_creation_desc());
    skeleton_instance* guard = m.create_instance(str_shared("guard"), nullptr, model_creation_desc());
    skeleton_instance* giant = m.create_instance(str_shared("giant"), nullptr, model_creation_desc());
    ASSERT_TRUE(npc && guard && giant);

    state_node* g = m.get_skeleton_graph(npc, false);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->nodes().size(), 1u);
    EXPECT_NE(g->entry(), nullptr);
    EXPECT_EQ(m.get_skeleton_graph(guard, false), g) << "one graph per skeleton";
    EXPECT_EQ(m.graph_reads(), 1u) << "the second model's request reads nothing";
    state_node* own = m.get_skeleton_graph(guard, true);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, g) << "uncached: a graph of the caller's own";
    EXPECT_EQ(m.graph_reads(), 2u);
    // An uncached graph belongs to the caller, who has to destroy it; g stays with the manager.
    destroy_anim_graph(own);
    EXPECT_EQ(m.skeleton_graph_count(), 1u) << "a bypassing load leaves the cache alone";

    // A refused graph: one line, null, nothing cached, so the next request reads again.
    test_support::log_recorder log;
    EXPECT_EQ(m.get_skeleton_graph(giant, false), nullptr);
    EXPECT_EQ(m.get_skeleton_graph(giant, false), nullptr);
    EXPECT_EQ(m.graph_reads(), 4u);
    EXPECT_EQ(m.skeleton_graph_count(), 1u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].rfind("!A animation graph content\\scripts\\tall.bin: ", 0), 0u)
        << log.lines()[0];

    m.destroy_instance(&npc);
    m.destroy_instance(&guard);
    m.destroy_instance(&giant);
    m.purge(false);
    EXPECT_EQ(m.skeleton_graph_count(), 1u) << "a purge leaves the graphs";
    m.purge(true);
    EXPECT_EQ(m.skeleton_graph_count(), 0u);
    m.shutdown();
    EXPECT_EQ(m.node_classes().size(), 0u) << "the classes go with the shutdown";
}

// A graph file without a "skeleton" section (nothing after its flags) gives no graph, silently,
// and nothing is cached.
TEST(anim_resource_manager, aGraphFileWithoutItsSectionGivesNothing) {
    auto files = yard_files();
    const std::vector<uint8_t> other = test_support::archive_bytes(0x11, [](archive_stream&) {});
    files.push_back({"content\\scripts\\rig.bin", vfx::bytes(other.begin(), other.end())});
    content tree(files);
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* npc = m.create_instance(str_shared("npc"), nullptr, model_creation_desc());
    ASSERT_NE(npc, nullptr);
    test_support::log_recorder log;
    EXPECT_EQ(m.get_skeleton_graph(npc, false), nullptr);
    EXPECT_EQ(m.skeleton_graph_count(), 0u);
    // The file exists and was opened, so it counts as a read even though it gave no graph.
    EXPECT_EQ(m.graph_reads(), 1u);
    EXPECT_FALSE(log.contains("animation graph"));
    m.destroy_instance(&npc);
}

// The level load's search loads the graphs of the skeletons in use, once.
TEST(anim_resource_manager, theGraphSearchLoadsTheGraphsOfSkeletonsInUse) {
    auto files = yard_files();
    files.push_back({"content\\scripts\\rig.bin", graph_file(false)});
    content tree(files);
    anim_resource_manager& m = *tree.manager;
    skeleton_instance* npc = m.create_instance(str_shared("npc"), nullptr, model_creation_desc());
    skeleton_instance* giant = m.create_instance(str_shared("giant"), nullptr, model_creation_desc());
    ASSERT_TRUE(npc && giant);
    m.gather_requests();
    EXPECT_EQ(m.skeleton_graph_count(), 1u) << "rig has a graph, tall none";
    EXPECT_EQ(m.graph_reads(), 1u) << "tall has no file to read";
    state_node* g = m.get_skeleton_graph(npc, false);
    ASSERT_NE(g, nullptr);
    m.gather_requests();
    EXPECT_EQ(m.graph_reads(), 1u) << "the loaded graph is not read again";
    EXPECT_EQ(m.get_skeleton_graph(npc, false), g);
    m.destroy_instance(&npc);
    m.destroy_instance(&giant);
}

} // namespace

namespace {

TEST(anim_resource_manager_mt, modelsMadeOnSeveralThreadsAtOnceAreRegisteredOnce) {
    content tree(yard_files());
    anim_resource_manager& m = *tree.manager;
    std::atomic<int> failures{0};
    std::vector<skeleton_instance*> made[4];
    // Each thread fills its own list, so made needs no lock. Odd rounds ask for npc and even ones
    // for guard, 12 and 13 per thread, so all four threads race for the same two registry entries
    // and the one skeleton behind them.
    auto work = [&](int t) {
        for (int i = 0; i < 25; ++i) {
            skeleton_instance* inst =
                m.create_instance(str_shared(i % 2 ? "npc" : "guard"), nullptr, model_creation_desc());
            if (!inst) failures.fetch_add(1);
            made[t].push_back(inst);
            m.request_motion_name(str_shared("walk"));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m.model_count(), 2u);
    EXPECT_EQ(m.skeleton_count(), 1u);
    // Four threads times 25 requests: repeats of walk are kept, so a lost insert would show as
    // fewer than 100.
    EXPECT_EQ(m.requests().pending_names().size(), 100u);
    // Index 1 is an odd round, so this is npc; the loop below visits the odd indices of every list
    // to prove that all threads got one object.
    const model_resource* npc = made[0][1]->model();
    for (auto& list : made)
        for (size_t i = 1; i < list.size(); i += 2)
            EXPECT_EQ(list[i]->model(), npc);
    for (auto& list : made)
        for (skeleton_instance*& inst : list)
            m.destroy_instance(&inst);
    EXPECT_EQ(npc->ref_count(), 1) << "only the registry is left";
}

} // namespace
