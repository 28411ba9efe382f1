// Motion prefetch of level loads: what the request operations, aliases and collections ask for,
// what a flush keeps and unloads, and the wait on the I/O queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing/io_file_function.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/model/model_fixture.h"
#include "core/async/async_queue.h"
#include "core/async/io_request.h"

namespace {

using namespace model_fixture;

// The skeleton file and its motion files are both written from this one description, so they match
// each other. The collection "any" exists here alone, so asking for it by name has to leave the
// other skeleton empty.
rig_desc rig() {
    rig_desc r;
    r.motions = "rig";
    r.collections = {{"any", {"idle", "walk"}}};
    return r;
}

// Names overlap with the rig on purpose: idle, walk and wave exist under both skeletons, so a
// request by bare name can reach both, while run belongs to the rig and shrug and twist_arm belong
// here.
rig_desc twist() {
    rig_desc r;
    r.bones = {"hip", "arm"};
    r.crc = 0x7777;
    r.motions = "twist";
    r.collections = {{"pick", {"walk", "wave"}}};
    r.twister = "twist_arm";
    return r;
}

// Each pair is motion first, alias second: {"idle", "wave"} makes a request for idle bring wave
// along. The second name may also be a collection, as "pick" is for dancer.
vfx::bytes aliased(const char* skeleton, std::vector<std::pair<const char*, const char*>> aliases) {
    model_anim_desc d;
    d.skeleton_name = str_shared(skeleton);
    for (auto [m, a] : aliases)
        d.aliases.push_back({str_shared(m), str_shared(a)});
    return model_bytes(d);
}

std::vector<std::pair<std::string, vfx::bytes>> files() {
    std::vector<std::pair<std::string, vfx::bytes>> f = {
        {"content\\meshes\\rig.skeleton.bin", skeleton_bytes(rig())},
        {"content\\meshes\\twist.skeleton.bin", skeleton_bytes(twist())},
        {"content\\meshes\\npc.model", aliased("rig", {{"idle", "wave"}})},
        {"content\\meshes\\other.model", aliased("rig", {{"wave", "run"}})},
        {"content\\meshes\\dancer.model", aliased("twist", {{"shrug", "pick"}})},
        {"content\\meshes\\extra.model", aliased("twist", {})},
    };
    for (const char* m : {"idle", "walk", "wave", "run"})
        f.push_back({std::string("content\\motions\\rig\\") + m + ".m2", motion_bytes(rig())});
    for (const char* m : {"idle", "walk", "wave", "shrug", "twist_arm"})
        f.push_back({std::string("content\\motions\\twist\\") + m + ".m2", motion_bytes(twist())});
    // No motions name is set, so this skeleton has no motion set, and the only member of its
    // collection is the collection itself. Resolving "loop" can therefore never arrive at a
    // motion.
    rig_desc bare;
    bare.collections = {{"loop", {"loop"}}};
    f.push_back({"content\\meshes\\bare.skeleton.bin", skeleton_bytes(bare)});
    return f;
}

// The loaded motions of a skeleton by name.
std::set<std::string> loaded(const skeleton& s) {
    std::set<std::string> out;
    const motion_set* set = s.motions();
    // A skeleton without a motion set counts as having nothing loaded. An entry that gives null is
    // known by name but not in memory.
    for (uint16_t i = 0; set && i < set->count(); ++i)
        if (set->get(i)) out.insert(set->name(i).c_str());
    return out;
}

void load_all(const skeleton& s) {
    for (uint16_t i = 0; i < s.motion_count(); ++i)
        ASSERT_NE(s.get_motion(i), nullptr) << i;
}

// Member order matters: the references are declared after the tree, so they are released before
// the manager that gave them goes.
struct yard {
    content tree{files()};
    anim_resource_manager& m = *tree.manager;
    ref_ptr<model_resource> npc, other, dancer;
    ref_ptr<skeleton> rig_s, twist_s;
    yard() {
        npc = m.get_model(str_shared("npc"), nullptr, anim_flag_shared);
        other = m.get_model(str_shared("other"), nullptr, anim_flag_shared);
        dancer = m.get_model(str_shared("dancer"), nullptr, anim_flag_shared);
        EXPECT_TRUE(npc && other && dancer);
        rig_s = npc->skeleton_ref;
        twist_s = dancer->skeleton_ref;
        m.clear_requests(); // the twist skeleton announced its twister while it loaded
        // Everything starts out loaded, so whatever is absent after a flush was unloaded by it.
        load_all(*rig_s);
        load_all(*twist_s);
    }
};

using names = std::set<std::string>;

// Each case lists what is still loaded in either skeleton after one flush. Without unloading, both
// stay full whatever was asked; with it, just the requests and their aliases survive. Aliases work
// by name across skeletons: asking for idle leaves {idle, wave} in the twist as well, though that
// alias belongs to npc, a model of the rig.
TEST(motion_prefetch, aFlushKeepsWhatWasAskedForAndItsAliasesOneLevelDeep) {
    const names all_rig{"idle", "walk", "wave", "run"},
        all_twist{"idle", "walk", "wave", "shrug", "twist_arm"};
    const struct {
        const char* what;
        void (*ask)(yard&);
        bool unload_others;
        names rig, twist;
    } cases[] = {
        {"nothing", [](yard&) {}, false, all_rig, all_twist},
        {"nothing, unloading", [](yard&) {}, true, {}, {}},
        {"a name", [](yard& y) { y.m.request_motion_name(str_shared("walk")); }, true, {"walk"}, {"walk"}},
        // npc's alias (idle, wave) adds wave; other's (wave, run) is not followed from wave.
        {"a name with an alias",
         [](yard& y) { y.m.request_motion_name(str_shared("idle")); },
         true,
         {"idle", "wave"},
         {"idle", "wave"}},
        {"any skeleton",
         [](yard& y) { y.m.request_skeleton_motion(str_shared("$all"), str_shared("run")); },
         true,
         {"run"},
         {}},
        {"a collection of a skeleton",
         [](yard& y) { y.m.request_skeleton_motion(str_shared("rig"), str_shared("any")); },
         true,
         {"idle", "walk"},
         {}},
        {"a collection by name",
         [](yard& y) { y.m.request_motion_name(str_shared("any")); },
         true,
         {"idle", "walk"},
         {}},
        {"one id twice",
         [](yard& y) {
             // The same id arrives once through the skeleton and once through its model and still
             // leaves one motion. 0xFFFF is no motion of the rig and must add nothing.
             const uint16_t id = y.rig_s->find_motion(str_shared("run"));
             y.m.request_motion(y.rig_s.get(), id);
             y.m.request_model_motion(y.npc.get(), id);
             y.m.request_motion(y.rig_s.get(), 0xFFFF);
         },
         true,
         {"run"},
         {}},
        {"a graph's motion source: its motion; one without a motion nothing",
         [](yard& y) {
             anim_context c;
             c.skeleton_desc = y.rig_s.get();
             c.manager = &y.m;
             motion_source_node source, none;
             source.set_motion(y.rig_s->find_motion(str_shared("run")), str_shared("run"));
             source.prefetch(c);
             none.prefetch(c);
         },
         true,
         {"run"},
         {}},
        {"ids without unloading",
         [](yard& y) { y.m.request_motion(y.rig_s.get(), y.rig_s->find_motion(str_shared("run"))); }, false,
         all_rig, all_twist},
    };
    for (const auto& c : cases) {
        // A flush with unloading empties the skeletons, so a case can't reuse the yard of the one
        // before.
        yard y;
        c.ask(y);
        y.m.flush_requests(c.unload_others);
        EXPECT_EQ(loaded(*y.rig_s), c.rig) << c.what;
        EXPECT_EQ(loaded(*y.twist_s), c.twist) << c.what;
        EXPECT_TRUE(y.m.requests().requests().empty() && y.m.requests().pending_names().empty()) << c.what;
    }
}

TEST(motion_prefetch, gatheringAsksForTwistersAndAliasesOfSkeletonsWithDrivenBones) {
    yard y;
    // The returned reference is a temporary, gone after this statement; that is what lets
    // release_unused drop the model below.
    ASSERT_TRUE(y.m.get_model(str_shared("extra"), nullptr, anim_flag_shared));
    str_shared listed[4];
    ASSERT_EQ(y.m.skeleton_model_names(str_shared("twist"), listed, 4), 2u);
    y.m.release_unused(); // "extra" goes; its name stays with the skeleton until the next gather
    y.m.gather_requests();
    EXPECT_EQ(y.m.skeleton_model_names(str_shared("twist"), listed, 4), 1u) << "the stale name went";
    EXPECT_STREQ(listed[0].c_str(), "dancer");
    y.m.flush_requests(true);
    // The rig has no driven bones: its models' aliases are not asked for.
    EXPECT_EQ(loaded(*y.rig_s), names{});
    // The alias through the collection "pick" asks for one of its members.
    names got = loaded(*y.twist_s);
    // twist_arm comes from the twister and shrug from dancer's alias pair. The third motion is
    // drawn from "pick", so walk and wave are counted together instead of naming one.
    EXPECT_EQ(got.count("twist_arm") + got.count("shrug"), 2u);
    EXPECT_EQ(got.count("walk") + got.count("wave"), 1u);
    EXPECT_EQ(got.size(), 3u);
}

TEST(motion_prefetch, aCollectionNamingItselfEndsWithoutAsking) {
    content tree(files());
    anim_resource_manager& m = *tree.manager;
    ref_ptr<skeleton> bare = m.get_skeleton(str_shared("bare"), nullptr, anim_flag_shared);
    ASSERT_TRUE(bare);
    ASSERT_NE(bare->find_collection(str_shared("loop")), nullptr);
    EXPECT_FALSE(bare->has_motion_set());
    // The only member leads back to the collection, so the search has to stop by itself and end
    // without a request.
    m.request_skeleton_motion(str_shared("bare"), str_shared("loop"));
    EXPECT_TRUE(m.requests().requests().empty());
    m.request_skeleton_motion(str_shared("nobody"), str_shared("loop"));
    ASSERT_EQ(m.requests().pending_names().size(), 1u) << "an unknown skeleton asks every skeleton";
}

// The queue reads through the test's tree.
vfs* g_tree = nullptr;
// Hands over a copy of the raw bytes, because the reader r is held only until the return. *out is
// cleared before anything can fail, so a failed read leaves null there, and *unpacked_size is
// written on success alone.
bool tree_read(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    *out = nullptr;
    uint32_t unpacked = 0;
    ref_ptr<memory_reader> r = g_tree ? g_tree->open_raw(path, &unpacked) : ref_ptr<memory_reader>();
    if (!r) return false;
    io_bytes* b = io_bytes::create(uint32_t(r->size));
    if (!b) return false;
    std::memcpy(b->data(), r->data, size_t(r->size));
    *out = b;
    *unpacked_size = unpacked;
    return true;
}

TEST(motion_prefetch, flushAndWaitLeavesTheAskedMotionsLoaded) {
    content tree(files());
    async_queue* queue = async_queue::create();
    ASSERT_NE(queue, nullptr);
    // Set before the reader is installed and the threads start: tree_read finds the tree only
    // through this global.
    g_tree = tree.fs.get();
    io_file_source* const old = io_get_file_source();
    test_support::set_io_file_reader(&tree_read);
    queue->start_threads();
    {
        // The inner scope ends the manager and the model before the queue they load through is
        // stopped and deleted.
        anim_resource_manager m({tree.fs.get(), tree.records.get(), queue});
        ref_ptr<model_resource> npc = m.get_model(str_shared("npc"), nullptr, anim_flag_shared);
        ASSERT_TRUE(npc);
        for (const char* name : {"walk", "run"})
            m.request_motion_name(str_shared(name));
        m.flush_and_wait(true);
        EXPECT_TRUE(queue->is_idle());
        EXPECT_EQ(loaded(*npc->skeleton_ref), (names{"walk", "run"}));
        m.wait_idle(); // idle already: returns at once
    }
    // Teardown goes backwards: the threads stop, the queue goes, the old file source returns, and
    // g_tree is cleared last, when the queue can no longer read through it.
    queue->stop_threads();
    delete queue;
    io_set_file_source(old);
    g_tree = nullptr;
}

} // namespace
