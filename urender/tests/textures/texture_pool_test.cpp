/*
 * Checks how streamed textures move between slot classes from 64 up to 2048, and how the manager
 * names, finds, preloads and streams them. A texture starts in a 64 slot; promote picks the best
 * scoring candidate, marks a target slot and queues a file read, and complete then moves the
 * texture or, without data, leaves it where it was. The pool tests record the reads and call
 * complete by hand, while the streaming tests take the same path through the manager with real
 * files. The engine flags and render services are global, so pool_fixture puts them back when it
 * ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "urender/tests/textures/clock_services.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"
#include "testing/log_recorder.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_pool.h"
#include "urender/textures/textures.h"

namespace {

// Stands in for the file reader: it notes each request and never answers it. A promotion therefore
// stays in flight until the test calls complete on the upper pool, and the test decides whether
// data arrives. Paths are copied into strings, so they outlast the caller's buffer.
struct recorded_queue : texture_stream_queue {
    void queue_stream(const char* path, texture_pool* upper) override {
        paths.push_back(path);
        uppers.push_back(upper);
    }
    std::vector<std::string> paths;
    std::vector<texture_pool*> uppers;
};

// A manager with its clock; streamable records are added by name.
struct pool_fixture {
    // Declared before the manager so that it is destroyed after it, because the render services
    // point at this object for the whole life of the fixture.
    clock_services clock{50000};
    textures tx;
    pool_fixture() { render_set_services(&clock); }
    ~pool_fixture() {
        // Textures are released while the clock is still installed; only then are the services
        // taken away. The flags are reset last because several tests set bits in them, which would
        // otherwise reach the next test.
        tx.release_all();
        render_set_services(nullptr);
        g_engine_flags = engine_flags_initial;
    }
    // The record has to be in the metadata table before find runs, since it is what makes the
    // texture streamable. Without it the manager treats the name as a whole file, as the hud\late
    // test shows.
    ref_ptr<texture> streamed(const char* name, uint32_t w, uint32_t h, uint32_t format = 0,
                              uint32_t type = 0, uint32_t avg = 0xFF808080) {
        texture_metadata m;
        m.name = str_shared(name);
        m.set_type(type);
        m.set_size(w, h);
        m.set_format(format);
        m.set_flag(texture_metadata::a_streamable, true);
        m.avg_color = avg;
        EXPECT_TRUE(tx.metadata().add(m));
        return tx.find(name);
    }
    // A use of that priority now (the first one places it in a 64 slot).
    void use(texture& t, float p) {
        // touch comes first because it may place the texture; the two assignments after it then
        // fix the exact priority and time that the score is computed from.
        t.touch(p);
        t.priority = p;
        t.last_use = clock.now;
    }
};

TEST(texture_pool, shouldBuildTheFourClassesOfEachChain) {
    // Index 0 is the largest class and index 3 the 64 one, so pool(0, 3) in the tests below means
    // the smallest class of the BC1 chain.
    texture_pool p[texture_pool::classes];
    ASSERT_TRUE(texture_pool::init_chain(p, 1));
    const int32_t sizes[] = {2048, 1024, 512, 64}, kinds[] = {2, 2, 1, 0};
    const uint32_t counts[] = {16, 57, 210, 408};
    for (uint32_t i = 0; i < texture_pool::classes; ++i) {
        EXPECT_EQ(p[i].size, sizes[i]);
        EXPECT_EQ(p[i].kind, kinds[i]);
        EXPECT_EQ(p[i].slots.size(), counts[i]);
        EXPECT_EQ(p[i].slots[0].size, sizes[i]);
    }
    texture_pool c0[texture_pool::classes];
    ASSERT_TRUE(texture_pool::init_chain(c0, 0));
    // The two chains differ in their slot counts: the 64 class has 576 slots in chain 0 against
    // 408 in chain 1.
    EXPECT_EQ(c0[3].slots.size(), 576u);
}

TEST(texture_pool, shouldPlaceAFirstLoadInTheWeakest64SlotOfItsChain) {
    pool_fixture f;
    ref_ptr<texture> bc1 = f.streamed("rock", 512, 512);
    ref_ptr<texture> bc3 = f.streamed("glass", 256, 1024, 1);
    bc1->touch(1.0f);
    bc3->touch(1.0f);
    ASSERT_NE(bc1->slot, nullptr);
    // All slots are empty and so score 0 alike; the first of equals is taken, which is slot 0. The
    // format picks the chain, so both textures get a slot 0, each in its own pool.
    EXPECT_EQ(bc1->slot, &f.tx.pool(0, 3).slots[0]);
    EXPECT_EQ(bc3->slot, &f.tx.pool(1, 3).slots[0]);
    EXPECT_EQ(bc1->slot->occupant_size, 512);
    EXPECT_EQ(bc3->slot->occupant_size, 256) << "the smaller edge";
    uint32_t w, h, resident;
    bc3->dimensions(&w, &h, &resident);
    // The resident size is that of the slot, 64, and not the 256 x 1024 of the full texture.
    EXPECT_EQ(resident, 64u);
    bc1->unload();
    EXPECT_EQ(bc1->slot, nullptr);
    EXPECT_FALSE(f.tx.pool(0, 3).slots[0].occupant);
}

TEST(texture_pool, shouldRefuseAWholeFileAfterTheStaticLoad) {
    pool_fixture f;
    test_support::log_recorder log;
    // No metadata record exists for this name, so it cannot stream. Touching it logs the refusal
    // and leaves the single frame "invalid" to draw with.
    ref_ptr<texture> t = f.tx.find("hud\\late");
    t->touch(1.0f);
    EXPECT_TRUE(log.has_line("#!! forbidden non streamable texture: hud\\late"));
    ASSERT_EQ(t->frame_count(), 1u);
    EXPECT_STREQ(t->frame(0)->name().c_str(), "invalid");
}

TEST(texture_pool, shouldScoreByDecayedPriorityAndQuarterWeakDetails) {
    pool_fixture f;
    ref_ptr<texture> t = f.streamed("a", 64, 64);
    ref_ptr<texture> d = f.streamed("d", 64, 64, 0, texture_metadata::type_detail_mul);
    // An age of 3000 cuts a priority to a quarter, 0.8 to 0.2. The detail texture is quartered
    // once more, to 0.05.
    t->priority = d->priority = 0.8f;
    t->last_use = d->last_use = f.clock.now - 3000;
    EXPECT_FLOAT_EQ(texture_pool::score(t.get(), f.clock.now), 0.2f);
    EXPECT_FLOAT_EQ(texture_pool::score(d.get(), f.clock.now), 0.05f);
    // A detail texture that scores high is spared the extra quartering: priority 1.0 used right
    // now stays 1.0.
    d->priority = 1.0f;
    d->last_use = f.clock.now;
    EXPECT_FLOAT_EQ(texture_pool::score(d.get(), f.clock.now), 1.0f);
    // An empty slot scores 0 through the null texture, which makes it the natural first victim.
    EXPECT_EQ(texture_pool::score(nullptr, f.clock.now), 0.0f);
}

// The trailing c marks the crunched file. It is dropped for the 64 class, for type 1, and for
// format 0 when the average colour has alpha 0x80; alpha 0 and alpha 0xFF both keep it, and so
// does format 1 with alpha 0x80.
struct name_case {
    uint32_t format, type, avg, size;
    const char* file;
};
class texture_stream_names : public ::testing::TestWithParam<name_case> {};

TEST_P(texture_stream_names, shouldNameTheFileOfTheClassAndItsCrunchedForm) {
    const name_case& c = GetParam();
    pool_fixture f;
    ref_ptr<texture> t = f.streamed("walls\\brick", 2048, 2048, c.format, c.type, c.avg);
    char path[300];
    // The size asked for names the class file and not the texture's own size, so one 2048 texture
    // yields .512c as well as .2048c.
    ASSERT_TRUE(texture_pool::stream_file_name(t.get(), c.size, path, sizeof(path)));
    EXPECT_STREQ(path, c.file);
}

INSTANTIATE_TEST_SUITE_P(
    cases, texture_stream_names,
    ::testing::Values(name_case{0, 0, 0xFF000000, 512, "content\\textures\\walls\\brick.512c"},
                      name_case{0, 0, 0x80000000, 512, "content\\textures\\walls\\brick.512"},
                      name_case{0, 0, 0x00000000, 2048, "content\\textures\\walls\\brick.2048c"},
                      name_case{1, 0, 0x80000000, 1024, "content\\textures\\walls\\brick.1024c"},
                      name_case{0, 5, 0xFF000000, 2048, "content\\textures\\walls\\brick.2048c"},
                      name_case{0, 1, 0xFF000000, 512, "content\\textures\\walls\\brick.512"},
                      name_case{0, 0, 0xFF000000, 64, "content\\textures\\walls\\brick.64"}));

TEST(texture_pool, shouldPromoteTheBestScoringTextureIntoTheNextClass) {
    pool_fixture f;
    recorded_queue q;
    ref_ptr<texture> weak = f.streamed("weak", 1024, 1024);
    ref_ptr<texture> strong = f.streamed("strong", 1024, 1024);
    // The smaller edge decides which classes a texture may enter, so this one can reach 512 but
    // not 1024, although it gets the highest score.
    ref_ptr<texture> flat = f.streamed("flat", 1024, 512);
    f.use(*weak, 0.5f);
    f.use(*strong, 2.0f);
    f.use(*flat, 9.0f);
    texture_pool& p64 = f.tx.pool(0, 3);
    texture_pool& p512 = f.tx.pool(0, 2);
    texture_pool& p1024 = f.tx.pool(0, 1);
    EXPECT_TRUE(texture_pool::promote(p64, p512, 0.0f, f.clock.now, q));
    ASSERT_EQ(q.paths.size(), 1u);
    EXPECT_EQ(q.paths[0], "content\\textures\\flat.512c");
    // The queue is handed the upper pool, because that is the pool holding the pending slots and
    // the one on which complete must be called.
    EXPECT_EQ(q.uppers[0], &p512);
    EXPECT_FLOAT_EQ(p64.best_score, 9.0f);
    // True also means that a read is already under way. Nothing new is queued, which is why the
    // path count stays at 1.
    EXPECT_TRUE(texture_pool::promote(p64, p512, 0.0f, f.clock.now, q)) << "one in flight per class";
    EXPECT_EQ(q.paths.size(), 1u);

    // The read arrives: flat takes a 512 slot, its 64 slot goes to the empty victim.
    texture_slot* source = p512.pending_source;
    // complete gets one byte of data, enough to count as a successful read. The source slot was
    // fetched beforehand, since complete ends the pending state and moves flat away from it.
    p512.complete(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_EQ(flat->slot->size, 512);
    EXPECT_FALSE(source->occupant);
    EXPECT_EQ(source->pending, 0);
    EXPECT_EQ(p512.pending_target, nullptr);

    // 1024 x 512 never enters 1024: the strong square one is chosen instead.
    f.use(*flat, 9.0f);
    // flat is the only texture in the 512 pool at this point, and its smaller edge rules it out
    // for 1024.
    EXPECT_FALSE(texture_pool::promote(p512, p1024, 0.0f, f.clock.now, q)) << "no candidate of 1024 in 512";
    EXPECT_TRUE(texture_pool::promote(p64, p512, 0.0f, f.clock.now, q));
    EXPECT_EQ(q.paths.back(), "content\\textures\\strong.512c");
    // A read without data must still clear the pending target, or this class could never start
    // another promotion.
    p512.complete(nullptr, 0);
    EXPECT_EQ(strong->slot->size, 64) << "no data: both keep their slots";
    EXPECT_EQ(p512.pending_target, nullptr);
}

TEST(texture_pool, shouldNotPromoteWithinFivePercentOfTheWeakestFullSlot) {
    pool_fixture f;
    recorded_queue q;
    texture_pool& p512 = f.tx.pool(0, 2);
    texture_pool& p1024 = f.tx.pool(0, 1);
    std::vector<ref_ptr<texture>> held;
    // Fills the whole class through place, so that no empty slot is left and a promotion has to
    // push a texture out.
    for (uint32_t i = 0; i < p1024.slots.size(); ++i) {
        held.push_back(f.streamed(("big" + std::to_string(i)).c_str(), 1024, 1024));
        texture_pool::place(&p1024.slots[i], held.back().get());
        held.back()->priority = i == 30 ? 1.0f : 2.0f; // slot 30 is the weakest
        held.back()->last_use = f.clock.now;
    }
    ref_ptr<texture> c = f.streamed("candidate", 2048, 2048);
    texture_pool::place(&p512.slots[0], c.get());
    c->last_use = f.clock.now;
    // The weakest occupant scores 1.0, so a candidate has to beat 1.0 * 1.05. A score of 1.05 is
    // refused and 1.06 passes, which keeps two nearly equal textures from swapping back and forth.
    c->priority = 1.05f;
    EXPECT_FALSE(texture_pool::promote(p512, p1024, 0.0f, f.clock.now, q));
    c->priority = 1.06f;
    // The third argument is a lower bound on the candidate's own score: 1.06 beats the occupant
    // but not the 1.1 asked for here.
    EXPECT_FALSE(texture_pool::promote(p512, p1024, 1.1f, f.clock.now, q)) << "below the minimum";
    // The streaming flag holds back only faint candidates, so with 1.06 this promotion still goes
    // through.
    g_engine_flags |= engine_flag_streaming;
    EXPECT_TRUE(texture_pool::promote(p512, p1024, 0.0f, f.clock.now, q));
    EXPECT_EQ(p1024.pending_target, &p1024.slots[30]);
    ASSERT_EQ(q.paths.size(), 1u);
    // A 2048 texture in a 512 slot asks for the 1024 file, because promotion goes up one class at
    // a time.
    EXPECT_EQ(q.paths[0], "content\\textures\\candidate.1024c");
    p1024.complete(nullptr, 0);
    // The slots were filled by hand and are emptied by hand, after complete has ended the pending
    // read.
    for (texture_slot& s : p1024.slots)
        texture_pool::release_slot(&s);
}

TEST(texture_pool, shouldHoldBackFaintCandidatesDuringTheResourcePhase) {
    pool_fixture f;
    recorded_queue q;
    ref_ptr<texture> t = f.streamed("faint", 512, 512);
    // A score of 0.0005 is above the minimum of 0.0 passed below, so the flag alone decides
    // between the two results.
    f.use(*t, 0.0005f);
    g_engine_flags |= engine_flag_streaming;
    EXPECT_FALSE(texture_pool::promote(f.tx.pool(0, 3), f.tx.pool(0, 2), 0.0f, f.clock.now, q));
    g_engine_flags &= ~engine_flag_streaming;
    EXPECT_TRUE(texture_pool::promote(f.tx.pool(0, 3), f.tx.pool(0, 2), 0.0f, f.clock.now, q));
    f.tx.pool(0, 2).complete(nullptr, 0);
}

TEST(texture_pool, shouldChooseTheWeakestFreeSlotAsVictim) {
    pool_fixture f;
    texture_pool& p = f.tx.pool(1, 0);
    std::vector<ref_ptr<texture>> held;
    for (uint32_t i = 0; i < p.slots.size(); ++i) {
        held.push_back(f.streamed(("v" + std::to_string(i)).c_str(), 2048, 2048, 1));
        texture_pool::place(&p.slots[i], held.back().get());
        held.back()->priority = i == 3 || i == 5 ? 0.5f : 1.0f;
        held.back()->last_use = f.clock.now;
    }
    EXPECT_EQ(p.find_victim(f.clock.now), &p.slots[3]) << "the first of equal scores";
    // A slot that takes part in a pending read must not be chosen again, so the tie between 3 and
    // 5 now goes to 5.
    p.slots[3].pending = 1;
    EXPECT_EQ(p.find_victim(f.clock.now), &p.slots[5]);
    for (texture_slot& s : p.slots)
        s.pending = 1;
    // With every slot pending there is no victim at all, and callers have to expect null.
    EXPECT_EQ(p.find_victim(f.clock.now), nullptr);
    for (texture_slot& s : p.slots) {
        // The test set these marks itself and no read will clear them, so they are put back before
        // the slots are released.
        s.pending = 0;
        texture_pool::release_slot(&s);
    }
}

} // namespace

namespace {

// A name may carry an extension, a *suffix or a list of key=value parts. Only the last extension
// goes, so a.b.c becomes a.b; from a list the first value is taken, so t_base=rock/t_env=$env
// becomes rock. Null and empty names both become "invalid".
struct cut_case {
    const char* name;
    const char* cut;
};
class texture_name_cut : public ::testing::TestWithParam<cut_case> {};

TEST_P(texture_name_cut, shouldKeepOnlyTheTexturePartOfAName) {
    char out[260];
    ASSERT_TRUE(textures::cut_name(GetParam().name, out));
    EXPECT_STREQ(out, GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(cases, texture_name_cut,
                         ::testing::Values(cut_case{"walls\\brick", "walls\\brick"},
                                           cut_case{"walls\\brick.dds", "walls\\brick"},
                                           cut_case{"a.b.c", "a.b"},
                                           cut_case{"t_base=rock/t_env=$env", "rock"},
                                           cut_case{"rock*2", "rock"}, cut_case{"t_d0=grass*nm.dds", "grass"},
                                           cut_case{"", "invalid"}, cut_case{nullptr, "invalid"}));

TEST(texture_manager, shouldGiveOneObjectPerNameAliasesIncluded) {
    pool_fixture f;
    ASSERT_TRUE(f.tx.aliases().add("old\\stone", "real\\stone"));
    // Case and extension do not matter: this spelling, the alias and the t_base form all have to
    // lead to the same object, or one image would be held several times.
    ref_ptr<texture> real = f.tx.find("Real\\Stone.dds");
    EXPECT_EQ(f.tx.find("old\\stone").get(), real.get());
    EXPECT_EQ(f.tx.find("t_base=real\\stone*x").get(), real.get());
    EXPECT_EQ(f.tx.find("").get(), f.tx.find("invalid").get());
    // 299 characters plus the terminator. The result is an empty reference and not the "invalid"
    // texture, so a caller has to check for it.
    char long_name[300];
    std::memset(long_name, 'a', sizeof(long_name) - 1);
    long_name[sizeof(long_name) - 1] = 0;
    EXPECT_FALSE(f.tx.find(long_name)) << "a name past any content path";
}

// For plain types format 1 selects the variant ending in a, while type 7 takes it even with format
// 0. Types 5 and 8 get the bump image and type 1 the mul2x one. A null placeholder means that the
// type has none.
struct placeholder_case {
    uint32_t type, format;
    const char* placeholder;
};
class texture_placeholder : public ::testing::TestWithParam<placeholder_case> {};

TEST_P(texture_placeholder, shouldFollowTheTypeAndFormat) {
    const placeholder_case& c = GetParam();
    pool_fixture f;
    texture_metadata m;
    m.set_type(c.type);
    m.set_format(c.format);
    texture* p = f.tx.placeholder_for(&m);
    // Returns early because the name check below would dereference the null that is expected in
    // this case.
    if (!c.placeholder) {
        EXPECT_EQ(p, nullptr);
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name().c_str(), c.placeholder);
}

INSTANTIATE_TEST_SUITE_P(cases, texture_placeholder,
                         ::testing::Values(placeholder_case{0, 0, "_streamer\\diffuse"},
                                           placeholder_case{4, 1, "_streamer\\diffusea"},
                                           placeholder_case{6, 0, "_streamer\\diffuse"},
                                           placeholder_case{7, 0, "_streamer\\diffusea"},
                                           placeholder_case{1, 0, "_streamer\\mul2x"},
                                           placeholder_case{5, 1, "_streamer\\bump"},
                                           placeholder_case{8, 0, "_streamer\\bump"},
                                           placeholder_case{2, 0, nullptr}));

} // namespace

namespace {

// Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// "level.textures": the count record, then (id, size, name, format flag, image) records.
std::vector<uint8_t> level_textures(uint32_t first,
                                    const std::vector<std::pair<std::string, uint8_t>>& entries,
                                    uint32_t cut_last = 0) {
    std::vector<uint8_t> b;
    put32(b, first);
    put32(b, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, flag] = entries[i];
        // A 64 x 64 image takes 2048 bytes in BC1, at half a byte per texel, and 4096 in BC3, at
        // one byte per texel.
        const uint32_t image = (flag ? 4096 : 2048) - (i + 1 == entries.size() ? cut_last : 0);
        put32(b, uint32_t(i + 1));
        // The size covers everything after itself: the name, its terminating zero, the flag byte
        // and the image. For "a" with flag 0 that is 1 + 2 + 2048 = 2051.
        put32(b, uint32_t(name.size() + 2 + image));
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        b.push_back(flag);
        b.insert(b.end(), image, uint8_t(0x5A));
    }
    return b;
}

// Writes one level file into a temporary folder and opens a vfs on it. The vfs is created only
// after the tree is on disk, and the destructor body deletes it before the member dir is
// destroyed.
struct level_tree {
    vfs_fixture::temp_folder dir;
    vfs* fs = nullptr;
    explicit level_tree(const std::vector<uint8_t>& file) {
        vfx::content_tree tree;
        EXPECT_TRUE(tree.add_file("content\\maps\\demo\\yard\\level.textures", file, nullptr));
        vfx::tree_options o;
        o.config_records = false;
        EXPECT_TRUE(tree.write(dir.root(), o, nullptr));
        fs = new vfs(dir.root().c_str());
    }
    ~level_tree() { delete fs; }
};

TEST(texture_prefetch, shouldPlaceListedStreamedTexturesAndCountTheirFormats) {
    pool_fixture f;
    level_tree tree(level_textures(0, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 1}, {"e", 7}}));
    f.tx.set_file_system(tree.fs);
    for (const char* n : {"a", "b", "c"})
        f.streamed(n, 512, 512, 0);
    for (const char* n : {"d", "e"})
        f.streamed(n, 512, 512, 1);
    ref_ptr<texture> c = f.tx.find("c");
    c->touch(5.0f); // already in a slot: keeps its image and slot
    // Remembered to show that prefetch does not move a texture that already has a slot. Its
    // priority is another matter: the 5.0 from touch is overwritten with 0.0001 like that of the
    // others.
    texture_slot* c_slot = c->slot;
    test_support::log_recorder log;
    EXPECT_EQ(f.tx.prefetch("content\\maps\\demo\\yard\\"), 5u);
    EXPECT_TRUE(log.has_line("* textures::prefetch 5"));
    EXPECT_TRUE(log.has_line("* textures::prefetch 3:DXT1 2:DXT5"));
    ref_ptr<texture> a = f.tx.find("a");
    ASSERT_NE(a->slot, nullptr);
    EXPECT_EQ(a->slot->size, 64);
    // The priority is tiny but not zero, so a preloaded texture outranks an empty slot while
    // giving way to one that is really in use.
    EXPECT_NEAR(a->priority, 0.0001f, 1e-6f);
    EXPECT_EQ(a->last_use, f.clock.now);
    EXPECT_EQ(f.tx.find("e")->slot->size, 64) << "any flag but 0 is BC3";
    EXPECT_EQ(c->slot, c_slot);
    EXPECT_NEAR(c->priority, 0.0001f, 1e-6f);
}

TEST(texture_prefetch, shouldIgnoreAFileNotStartingWithZeroAndStopAtADamagedRecord) {
    pool_fixture f;
    {
        level_tree tree(level_textures(1, {{"a", 0}}));
        f.tx.set_file_system(tree.fs);
        test_support::log_recorder log;
        EXPECT_EQ(f.tx.prefetch("content\\maps\\demo\\yard\\"), 0u);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(f.tx.prefetch("content\\maps\\none\\"), 0u);
        // The inner tree deletes its vfs at the closing brace, so the manager has to let go of the
        // pointer first.
        f.tx.set_file_system(nullptr);
    }
    std::vector<uint8_t> file = level_textures(0, {{"a", 0}, {"b", 1}});
    // The size field still promises the full image, so the record of b runs 10 bytes past the end.
    // The record before it is complete and stays loaded, hence the count of 1.
    file.erase(file.end() - 10, file.end()); // the last record runs past the end
    level_tree tree(file);
    f.tx.set_file_system(tree.fs);
    f.streamed("a", 256, 256);
    f.streamed("b", 256, 256, 1);
    test_support::log_recorder log;
    EXPECT_EQ(f.tx.prefetch("content\\maps\\demo\\yard\\"), 1u);
    EXPECT_TRUE(log.has_line("* textures::prefetch 1:DXT1 0:DXT5"));
    EXPECT_EQ(f.tx.find("b")->slot, nullptr);
    f.tx.set_file_system(nullptr);
}

} // namespace

namespace {

TEST(texture_streaming, shouldClimbOneClassAFrameReadingTheCrunchedLevels) {
    pool_fixture f;
    // The pixel content does not matter, since only slot sizes are checked; the data just has to
    // encode and decode as a 512 chain.
    std::vector<uint8_t> chain(crunched_output_bytes(512, true), 0x33);
    u_vector32<uint8_t> crn;
    ASSERT_TRUE(crunched_encode(512, 0, 10, chain.data(), uint32_t(chain.size()), &crn));
    vfs_fixture::temp_folder dir;
    vfx::content_tree tree;
    ASSERT_TRUE(
        tree.add_file("content\\textures\\rock.512c", std::vector<uint8_t>(crn.begin(), crn.end()), nullptr));
    vfx::tree_options o;
    o.config_records = false;
    ASSERT_TRUE(tree.write(dir.root(), o, nullptr));
    vfs fs(dir.root().c_str());
    f.tx.set_file_system(&fs);

    ref_ptr<texture> rock = f.streamed("rock", 1024, 1024);
    ref_ptr<texture> moss = f.streamed("moss", 1024, 1024); // no level files: stays at 64
    f.use(*rock, 3.0f);
    f.use(*moss, 2.0f);
    g_engine_flags |= engine_flag_loading;
    // The loading flag is the only obstacle here: files, scores and free slots are all in place,
    // as the next update proves by moving rock to 512.
    f.tx.update();
    EXPECT_EQ(rock->slot->size, 64) << "nothing streams while a level loads";
    g_engine_flags &= ~engine_flag_loading;
    f.tx.update();
    EXPECT_EQ(rock->slot->size, 512);
    // Read and completion both happened within that one update, so nothing is left in flight.
    EXPECT_EQ(f.tx.pool(0, 2).pending_target, nullptr);
    f.tx.update(); // the 1024 file is missing: the read completes empty, rock keeps its slot
    EXPECT_EQ(rock->slot->size, 512);
    EXPECT_EQ(f.tx.pool(0, 1).pending_target, nullptr);
    EXPECT_EQ(moss->slot->size, 64) << "its .512c is missing";
    // fs is declared after the fixture and is destroyed before it, so it has to be detached before
    // the fixture's destructor releases the textures.
    f.tx.set_file_system(nullptr);
}

} // namespace

namespace {

// A streamer that records what it is asked and streams for a given number of turns.
struct recording_streamer final : resource_streamer {
    std::vector<std::pair<const render_resource*, std::vector<uint16_t>>> parts;
    std::vector<std::vector<const render_resource*>> rest;
    uint32_t turns_left = 0, steps = 0;
    // The part list belongs to the caller, so it is copied for the checks that run after
    // prefetch_level has returned.
    void stream_parts(render_resource* r, const uint16_t* p, uint32_t n) override {
        parts.emplace_back(r, std::vector<uint16_t>(p, p + n));
    }
    void stream_rest_whole(const render_resource* const* asked, uint32_t n) override {
        rest.emplace_back(asked, asked + n);
    }
    // Returns true while there is more to stream; false ends the caller's pass. Each call is
    // counted, also the one that answers false, so three turns show up as four steps.
    bool stream_step() override {
        ++steps;
        if (!turns_left) return false;
        --turns_left;
        return true;
    }
};

struct plain_resource final : render_resource {};

// The parts asked for go sorted and without duplicates to their resource's streamer, one call per
// resource; the rest is asked for whole without them; then each streamer runs until it has
// nothing left, twice.
TEST(render_resources, partsGoGroupedPerResourceThenTheRestWholeThenTheStreamersRunOut) {
    render_resources rr;
    recording_streamer a, b;
    ASSERT_TRUE(rr.add_streamer(&a));
    ASSERT_TRUE(rr.add_streamer(&b));
    // A second registration succeeds without effect. Were the streamer listed twice, it would get
    // its rest list twice and the counts below would be higher.
    ASSERT_TRUE(rr.add_streamer(&a)) << "once is enough";
    ref_ptr<plain_resource> r1(new plain_resource), r2(new plain_resource), r3(new plain_resource);
    EXPECT_TRUE(rr.request_part(&a, r1.get(), 3));
    EXPECT_TRUE(rr.request_part(&a, r2.get(), 1));
    EXPECT_TRUE(rr.request_part(&a, r1.get(), 1));
    // A repeat of the first request. It is accepted and counted as pending, so the count reaches
    // 5, but it is merged on issue and leaves 4 parts.
    EXPECT_TRUE(rr.request_part(&a, r1.get(), 3));
    EXPECT_TRUE(rr.request_part(&b, r3.get(), 0));
    // A null resource is refused and does not add to the pending count.
    EXPECT_FALSE(rr.request_part(&a, nullptr, 0));
    EXPECT_EQ(rr.pending_count(), 5u);
    // The requests hold their resources until they are issued.
    plain_resource* kept = r2.get();
    r2.reset();
    a.turns_left = 3;
    EXPECT_EQ(rr.prefetch_level(), 4u) << "(r1: 1, 3), (r2: 1), (r3: 0)";
    ASSERT_EQ(a.parts.size(), 2u);
    // Groups are ordered by resource address, which depends on the allocator, so the test has to
    // find out which of the two came first.
    const bool r1_first = a.parts[0].first == r1.get();
    const auto& p1 = a.parts[r1_first ? 0 : 1];
    const auto& p2 = a.parts[r1_first ? 1 : 0];
    EXPECT_EQ(p1.first, r1.get());
    EXPECT_EQ(p1.second, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(p2.first, kept);
    EXPECT_EQ(p2.second, (std::vector<uint16_t>{1}));
    ASSERT_EQ(a.rest.size(), 1u);
    // The list for a names its own two resources and not r3, which was asked of b.
    ASSERT_EQ(a.rest[0].size(), 2u);
    EXPECT_LT(uintptr_t(a.rest[0][0]), uintptr_t(a.rest[0][1])) << "sorted for the streamer's search";
    ASSERT_EQ(b.parts.size(), 1u);
    EXPECT_EQ(b.parts[0].second, (std::vector<uint16_t>{0}));
    EXPECT_EQ(a.steps, 5u) << "three turns and the one that ended the first pass, then one more";
    // b has no turns, so each of the two passes costs it one call that answers false.
    EXPECT_EQ(b.steps, 2u);
    EXPECT_EQ(rr.pending_count(), 0u);
    // Nothing asked: every streamer still gets the rest whole.
    rr.prefetch_level();
    EXPECT_EQ(a.rest.size(), 2u);
    // An empty list still has to be delivered, since it tells the streamer that no resource is
    // exempt from being asked for whole.
    EXPECT_TRUE(a.rest[1].empty());
    // A streamer that goes takes its requests with it.
    EXPECT_TRUE(rr.request_part(&b, r3.get(), 2));
    rr.remove_streamer(&b);
    EXPECT_EQ(rr.pending_count(), 0u);
}

// Before a measured run the texture manager brings a streamed texture up the classes at once,
// as far as its files go, without waiting for frames; a texture whose files are missing stays.
TEST(texture_streaming, aResidentRequestClimbsAsFarAsTheFilesGoBeforeTheRun) {
    pool_fixture f;
    std::vector<uint8_t> chain(crunched_output_bytes(512, true), 0x33);
    u_vector32<uint8_t> crn;
    ASSERT_TRUE(crunched_encode(512, 0, 10, chain.data(), uint32_t(chain.size()), &crn));
    vfs_fixture::temp_folder dir;
    vfx::content_tree tree;
    ASSERT_TRUE(
        tree.add_file("content\\textures\\rock.512c", std::vector<uint8_t>(crn.begin(), crn.end()), nullptr));
    vfx::tree_options o;
    o.config_records = false;
    ASSERT_TRUE(tree.write(dir.root(), o, nullptr));
    vfs fs(dir.root().c_str());
    f.tx.set_file_system(&fs);
    ref_ptr<texture> rock = f.streamed("rock", 1024, 1024);
    ref_ptr<texture> moss = f.streamed("moss", 1024, 1024);
    // moss gets its slot by an ordinary touch and is not requested, so it shows what the call for
    // the rest does to textures already placed.
    moss->touch(1.0f);
    ASSERT_NE(moss->slot, nullptr);
    render_resources rr;
    // The texture manager is itself a streamer, so the generic request path drives it. No update
    // is called in this test; the climb happens entirely inside prefetch_level.
    ASSERT_TRUE(rr.add_streamer(&f.tx));
    ASSERT_TRUE(rr.request_part(&f.tx, rock.get(), 0));
    EXPECT_EQ(rr.prefetch_level(), 1u);
    ASSERT_NE(rock->slot, nullptr) << "the request placed it";
    EXPECT_EQ(rock->slot->size, 512) << "its 1024 file is missing";
    EXPECT_FLOAT_EQ(rock->priority, textures::part_priority);
    EXPECT_EQ(moss->slot->size, 64) << "its .512c is missing";
    EXPECT_FLOAT_EQ(moss->priority, textures::whole_priority) << "asked for whole";
    // With streaming switched off nothing moves, and the run does not wait for it.
    g_engine_flags |= engine_flag_loading;
    // The file system is still attached, and false is the answer that ends prefetch_level's loop,
    // so the flag cannot keep it spinning.
    EXPECT_FALSE(f.tx.stream_step());
    g_engine_flags &= ~engine_flag_loading;
    f.tx.set_file_system(nullptr);
}

} // namespace
