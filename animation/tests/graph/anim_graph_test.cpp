// The animation graph's core: the node registry, the node base with its instance records, graph
// loading and the animator's step, the state, detached state and redirect nodes.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/blenders/redir_state_node.h"
#include "animation/graph/state_node.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using namespace graph_fixture;

// The key is the CRC of the bare text without its terminator, so a changed letter case or an
// underscore for a space gives another key.
uint32_t key_of(const char* text) {
    return crc32(text, std::strlen(text));
}

// ---- registry -------------------------------------------------------------------------------------

TEST(anim_node_registry, registeringTwiceLeavesTheEntriesOfOnce) {
    anim_node_registry r;
    register_anim_node_classes(r);
    const uint32_t n = r.size();
    // The keys after the first pass are kept by position, so the second pass may neither add, drop
    // nor reorder entries.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < n; ++i)
        keys.push_back(r.at(i).key);
    register_anim_node_classes(r);
    ASSERT_EQ(r.size(), n);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(r.at(i).key, keys[i]);
    EXPECT_EQ(n, 32u) << "the whole class table";
}

TEST(anim_node_registry, keysFindTheirClassesOnlyByTheirKeyNames) {
    anim_node_registry r;
    register_anim_node_classes(r);
    struct row {
        const char* text;
        bool found;
        bool state;
        bool detached;
    };
    const row rows[] = {
        {"state/state", true, true, false},         {"state/redir", true, false, false},
        {"state/detached state", true, true, true}, {"state/detached_state", false, false, false},
        {"state/State", false, false, false},
    };
    for (const row& t : rows) {
        anim_node_factory* f = r.find(key_of(t.text));
        ASSERT_EQ(f != nullptr, t.found) << t.text;
        // Rows that expect no class end here; the checks below need a factory.
        if (!f) continue;
        anim_node* n = f->create();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->as_state() != nullptr, t.state) << t.text;
        EXPECT_EQ(n->factory_key(), key_of(t.text)) << "the key the factory handed over";
        EXPECT_NE(n->as_forwarding(), nullptr);
        // A node from create belongs to the caller until it is added to a graph.
        delete n;
    }
}

// Carries a key and nothing else, to fill a registry with chosen numbers. Its create gives null,
// so such a registry can be searched but makes no nodes.
class keyed_factory final : public anim_node_factory {
  public:
    explicit keyed_factory(uint32_t k) { key_.key = k; }
    anim_node* create() override { return nullptr; }
    anim_node* clone(const anim_node&) override { return nullptr; }
};

TEST(anim_node_registry, keysSortUnsignedAndTheFirstOfAKeyStays) {
    anim_node_registry r;
    // Chosen to catch a signed comparison, which would put 0x80000000 first as the lowest number.
    // Unsigned, the order is 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, hence the checks
    // at index 2 and 4.
    const uint32_t keys[] = {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 1u, 0x80000001u};
    for (uint32_t k : keys)
        EXPECT_TRUE(r.add(new keyed_factory(k)));
    keyed_factory* first = static_cast<keyed_factory*>(r.find(1u));
    EXPECT_FALSE(r.add(new keyed_factory(1u))) << "a key registered already keeps its factory";
    EXPECT_EQ(r.find(1u), first);
    ASSERT_EQ(r.size(), 5u);
    for (uint32_t i = 1; i < r.size(); ++i)
        EXPECT_LT(r.at(i - 1).key, r.at(i).key);
    EXPECT_EQ(r.at(4).key, 0xFFFFFFFEu);
    EXPECT_EQ(r.at(2).key, 0x80000000u) << "top-bit keys after every key without it";
    EXPECT_EQ(r.find(2u), nullptr);
}

// A graph of one inner state "s" stored in either version: both load the same class.
TEST(anim_node_registry, versionOneTextAndVersionTwoCrcLoadTheSameClass) {
    anim_node_registry r;
    register_anim_node_classes(r);
    // Two versions, each keyed and plain, make four archives of the same graph.
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
        for (bool keyed : {false, true}) {
            state_node root;
            anim_node* s = r.find(key_of("state/state"))->create();
            anim_node* d = r.find(key_of("state/detached state"))->create();
            root.nodes().add(s);
            root.nodes().add(d);
            root.set_entry(s);
            const std::vector<uint8_t> bytes = graph_bytes(root, keyed, version);
            ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
            // The loader reads from inside the "skeleton" section and not from the archive's
            // start, so the section has to be opened first.
            ref_ptr<archive_stream> section = ar->open_section(0, "skeleton");
            ASSERT_TRUE(section);
            anim_context ctx;
            // Loading turns each stored class into a node through this registry, so it must be set
            // and filled before the call.
            ctx.registry = &r;
            state_node* back = load_anim_graph(*section, "test", ctx);
            ASSERT_NE(back, nullptr) << "version " << version << (keyed ? " keyed" : " plain");
            ASSERT_EQ(back->nodes().size(), 2u);
            EXPECT_EQ(back->nodes().at(0)->factory_key(), key_of("state/state"));
            EXPECT_EQ(back->nodes().at(1)->factory_key(), key_of("state/detached state"));
            // The entry comes back as one of the loaded graph's own nodes, compared by address,
            // and not as a separate copy.
            EXPECT_EQ(back->entry(), back->nodes().at(0));
            destroy_anim_graph(back);
        }
}

// ---- node base ------------------------------------------------------------------------------------

TEST(anim_node, startOnAFilledSlotAndStopOnAnEmptyOneChangeNothing) {
    // The owner's bookkeeping for instance records: instance_bytes is the running sum that start
    // raises and stop lowers.
    anim_instance_storage st;
    anim_context ctx;
    ctx.storage = &st;
    probe_node p;
    void* slot = nullptr;
    p.start_instance(&slot, 0, ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    void* const first = slot;
    const int32_t bytes = st.instance_bytes;
    EXPECT_EQ(bytes, int32_t(p.instance_size()));
    // The slot itself says whether the node runs. Being filled, it makes this start return early:
    // the same block, no second init, and no bytes counted twice.
    p.start_instance(&slot, 5, ctx, str_shared());
    EXPECT_EQ(slot, first);
    EXPECT_EQ(p.inits, 1);
    EXPECT_EQ(st.instance_bytes, bytes);
    p.stop_instance(&slot, 0, ctx, false);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(st.instance_bytes, 0);
    // With the slot already null nothing is torn down again, so deinit has run once and the count
    // does not fall below 0.
    p.stop_instance(&slot, 0, ctx, false);
    EXPECT_EQ(p.deinits, 1);
}

TEST(anim_node, aFailingInitLeavesTheSlotEmptyAndTheCountUnchanged) {
    anim_instance_storage st;
    // A count other than 0 tells "put back to what it was" apart from "reset": the record's bytes
    // have to be taken off again, leaving 48.
    st.instance_bytes = 48;
    st.arena_valid = 1;
    anim_context ctx;
    ctx.storage = &st;
    probe_node p;
    // Makes the probe's init fail, after which start must give the record up and leave the slot
    // null.
    p.refuse = true;
    void* slot = nullptr;
    p.start_instance(&slot, 0, ctx, str_shared());
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(st.instance_bytes, 48);
    EXPECT_EQ(st.arena_valid, 0u) << "a new arena is built all the same";
}

TEST(anim_node, oneChildNodesWithoutProcessOrInstanceAnswerFalse) {
    // Both nodes are bare, with no child and no loaded configuration, and the queries below mostly
    // pass a null instance. They must answer false rather than reach through what is not there.
    redir_state_node redir;
    state_node state;
    anim_context ctx;
    for (anim_node* n : {static_cast<anim_node*>(&redir), static_cast<anim_node*>(&state)}) {
        float f = 0.0f, g = 0.0f;
        bool b = false;
        uint32_t due = 0;
        pose_triple pt;
        vec4f pts[4];
        EXPECT_FALSE(n->get_cycle_duration(nullptr, ctx, f));
        EXPECT_FALSE(n->get_duration(nullptr, ctx, f));
        EXPECT_FALSE(n->get_duration_static(ctx, f));
        EXPECT_FALSE(n->phase(nullptr, ctx, f));
        EXPECT_FALSE(n->marker_range(nullptr, ctx, f, g));
        EXPECT_FALSE(n->root_transform(nullptr, ctx, pt, 1.0f));
        EXPECT_FALSE(n->root_transform_static(ctx, pt, 1.0f));
        EXPECT_FALSE(n->root_path_points(nullptr, ctx, pts));
        EXPECT_FALSE(n->is_looped(nullptr, ctx, b));
        EXPECT_FALSE(n->is_delta(nullptr, ctx, b));
        EXPECT_FALSE(n->time_to_phase(nullptr, 1.0f, 0, due));
        EXPECT_FALSE(n->weight(nullptr, ctx, f));
        EXPECT_FALSE(n->handle_request(nullptr, ctx, str_shared("x"), 1.0f, {}, {}, {}, 0, 0));
        // The one query here that answers true: a node with no instance has nothing that would
        // hold a restart back.
        EXPECT_TRUE(n->can_restart(nullptr));
    }
}

TEST(anim_node, theCommonPartIsSkippedWhateverItHoldsAndSavedEmpty) {
    for (bool keyed : {false, true}) {
        // The lowest bit of the first argument picks the keyed form, so both layouts go through
        // the same check.
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(uint8_t(0x10 | keyed), [](archive_stream& w) {
                w.write_u16(0, "posx", 1234);
                w.write_u16(0, "posy", 65535);
                w.write_stringz(0, "caption", "An editor's caption");
                // A marker behind the common part. It reads back as 77 only if load_config
                // consumed the three fields before it exactly, even in the form without keys.
                w.write_u32(0, "after", 77);
            });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        redir_state_node n;
        anim_context ctx;
        ASSERT_TRUE(n.load_config(nullptr, *r, ctx));
        uint32_t after = 0;
        r->read_u32(0, "after", after);
        EXPECT_EQ(after, 77u);
        const std::vector<uint8_t> saved = test_support::archive_bytes(
            uint8_t(0x10 | keyed), [&](archive_stream& w) { n.save_config(nullptr, w); });
        ref_ptr<archive_stream> s = test_support::archive_reader(saved);
        // Start values that differ from the expected zeros and empty text, so a read that did
        // nothing would fail the checks.
        uint16_t x = 9, y = 9;
        str_shared caption("x");
        s->read_u16(0, "posx", x);
        s->read_u16(0, "posy", y);
        s->read_stringz(0, "caption", caption);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_TRUE(caption.empty());
        EXPECT_FALSE(s->failed());
    }
}

TEST(anim_node, classIdAndClassNameAreTheSharedConstants) {
    anim_node_registry r;
    register_anim_node_classes(r);
    // Goes through the whole registry, so a newly registered class is held to this too. Class id
    // and name are the same for them all; what tells the classes apart is the factory key.
    for (uint32_t i = 0; i < r.size(); ++i) {
        anim_node* n = r.at(i).factory->create();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->class_id(), 0xFFFFFFFFu);
        EXPECT_TRUE(n->class_name().empty());
        EXPECT_EQ(n->factory_key(), r.at(i).key) << "what the saver writes instead";
        delete n;
    }
}

// The cursor starts at 16 and a 20-byte record is rounded up to 32, so it ends at 48: a room of 64
// takes it and 32 does not. A room of 35 is one byte short even of the unrounded end, 36.
struct relocation_case {
    const char* what;
    bool in_previous_arena;
    uint32_t room; // bytes of the new arena
    bool moves;
};

class relocation : public ::testing::TestWithParam<relocation_case> {};

TEST_P(relocation, copiesToTheCursorAlignedAndFreesOnlyHeapRecords) {
    const relocation_case& c = GetParam();
    probe_node p; // 16-byte record
    alignas(16) uint8_t previous[64] = {};
    alignas(16) uint8_t fresh[64] = {};
    anim_instance_storage st;
    // The previous arena's range is what tells the two kinds of record apart: a slot within it
    // belongs to the arena and must not be handed to the heap.
    st.arena = previous;
    st.arena_size = sizeof previous;
    anim_context ctx;
    ctx.storage = &st;
    void* slot = c.in_previous_arena ? static_cast<void*>(previous + 16)
                                     : global_heap::instance()->realloc(nullptr, p.instance_size(), 16);
    std::memset(slot, 0x5A, p.instance_size());
    void* const old = slot;
    // Starts 16 bytes in, so a copy that went to the arena's beginning instead of the cursor would
    // be noticed.
    uint8_t* cursor = fresh + 16;
    ctx.new_arena = fresh;
    ctx.new_arena_cursor = &cursor;
    ctx.new_arena_end = fresh + c.room;
    relocate_instance(&slot, 20, ctx); // a 20-byte record takes 32 bytes of arena
    if (c.moves) {
        EXPECT_EQ(slot, fresh + 16) << c.what;
        EXPECT_EQ(cursor, fresh + 48) << c.what << ": the cursor stays 16-byte aligned";
        EXPECT_EQ(static_cast<uint8_t*>(slot)[0], 0x5A);
    } else {
        EXPECT_EQ(slot, old) << c.what << ": a record that does not fit stays";
        EXPECT_EQ(cursor, fresh + 16);
        // A record that stayed on the heap is still the test's to free, and realloc to size 0 does
        // that. The other kind lies in a local array and must not be freed.
        if (!c.in_previous_arena) global_heap::instance()->realloc(slot, 0);
    }
    // A record already in the new arena stays put.
    void* inside = fresh + 16;
    // Taken after the first relocation, so whether or not that one moved the cursor, the second
    // must leave it where it is.
    uint8_t* before = cursor;
    relocate_instance(&inside, 20, ctx);
    EXPECT_EQ(inside, fresh + 16);
    EXPECT_EQ(cursor, before);
}

INSTANTIATE_TEST_SUITE_P(cases, relocation,
                         ::testing::Values(relocation_case{"heap record", false, 64, true},
                                           relocation_case{"record of the previous arena", true, 64, true},
                                           relocation_case{"heap record, arena full", false, 32, false},
                                           relocation_case{"arena record, arena full", true, 35, false}));

TEST(anim_node, takingAPoseRecordSetsItsFlagsFromTheThreeFlags) {
    struct row {
        bool a, b, c;
        uint32_t flags;
    };
    // The values add up from 0x03: the first flag adds 0x04, the second adds 0x08 and the third
    // takes away 0x02. All three together give 0x01 + 0x04 + 0x08 = 0x0D.
    const row rows[] = {
        {false, false, false, 0x03}, {true, false, false, 0x07}, {false, true, false, 0x0B},
        {false, false, true, 0x01},  {true, true, true, 0x0D},   {true, true, false, 0x0F},
    };
    probe_node p;
    anim_context ctx;
    for (const row& r : rows) {
        move_ideal* m = nullptr;
        pose_triple target;
        p.take_pose_record(nullptr, &m, target, r.a, r.b, r.c, 100, ctx);
        ASSERT_NE(m, nullptr);
        m->flags |= 0x10; // as a previous holder may leave it
        move_ideal* again = nullptr;
        // The record goes back dirty and the next take follows at once, so the pool can hand out
        // the same one. The exact comparison then fails if the flags were added to the old ones
        // instead of being set.
        move_ideal_pool::instance().release(m);
        p.take_pose_record(nullptr, &again, target, r.a, r.b, r.c, 100, ctx);
        EXPECT_EQ(again->flags, r.flags) << r.a << r.b << r.c;
        move_ideal_pool::instance().release(again);
    }
}

TEST(anim_node, acquiringTwiceKeepsTheFirstBlockAndArenaBlocksStayButCount) {
    anim_instance_storage st;
    alignas(16) uint8_t arena[64] = {};
    st.arena = arena;
    st.arena_size = sizeof arena;
    anim_context ctx;
    ctx.storage = &st;
    probe_node p;
    void* slot = nullptr;
    p.start_instance(&slot, 0, ctx, str_shared());
    void* first = slot;
    p.start_instance(&slot, 0, ctx, str_shared());
    EXPECT_EQ(slot, first);
    p.stop_instance(&slot, 0, ctx, false);
    // A record inside the arena: not handed to the heap, the counter still drops.
    st.instance_bytes = 16;
    void* in_arena = arena + 16;
    // A pattern to find again afterwards: destroying an arena record clears the slot and lowers
    // the count, but leaves the arena's bytes as they are.
    std::memset(in_arena, 0x77, 16);
    p.destroy_instance(&in_arena, ctx);
    EXPECT_EQ(in_arena, nullptr);
    EXPECT_EQ(st.instance_bytes, 0);
    EXPECT_EQ(arena[16], 0x77);
}

TEST(anim_node, anUndeclaredParameterReadsAsNoneAndWritesBackEmpty) {
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        0x11, [](archive_stream& w) { w.write_stringz(0, "param", "not_in_skeleton"); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    probe_node p;
    str_shared name;
    // No skeleton is given, so the name cannot be resolved and the index is 0xFFFF. The text
    // itself is still handed back through the last argument.
    EXPECT_EQ(p.read_name_index(*r, nullptr, "param", &name), 0xFFFF);
    EXPECT_STREQ(name.c_str(), "not_in_skeleton");
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        0x11, [&](archive_stream& w) { p.write_name_index(w, nullptr, "param", 0xFFFF); });
    ref_ptr<archive_stream> s = test_support::archive_reader(saved);
    // Not empty to begin with, so the empty result must come from the archive.
    str_shared back("x");
    s->read_stringz(0, "param", back);
    EXPECT_TRUE(back.empty());
}

// ---- move records ---------------------------------------------------------------------------------

TEST(move_ideal, theWindowFollowsThePhase) {
    struct row {
        float from, to, e, want_from, want_to;
    };
    // The start moves up to the phase but no further than 0.999, and the end stays at least 0.001
    // behind it. Phase 0.5 is past the window 0.2 to 0.3, giving 0.5 to 0.501; phase 0.1 lies
    // before the window 0.2 to 0.8 and changes nothing.
    const row rows[] = {
        {0.0f, 1.0f, 0.9995f, 0.999f, 1.0f},
        {0.2f, 0.3f, 0.5f, 0.5f, 0.501f},
        {0.2f, 0.8f, 0.1f, 0.2f, 0.8f},
    };
    anim_context ctx;
    for (const row& r : rows) {
        probe_node p;
        p.answers_window = true;
        p.window[0] = r.from;
        p.window[1] = r.to;
        p.answers_phase = true;
        p.phase_value = r.e;
        move_ideal* m = nullptr;
        move_ideal::start(p, nullptr, &m, quatf{0, 0, 0, 1}, vec4f{1, 2, 3, 0}, false, false, false, 50, ctx);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->jump_from, r.want_from, 1e-6f) << r.e;
        EXPECT_NEAR(m->jump_to, r.want_to, 1e-6f) << r.e;
        EXPECT_EQ(m->start_time, 50u);
        EXPECT_EQ(m->pos_target.y, 2.0f);
        // start took the record from the pool for the caller, who has to give it back.
        move_ideal_pool::instance().release(m);
    }
}

TEST(move_ideal, progressNearOneReleasesTheRecord) {
    // One value on either side of 0.999, the point past which the move counts as finished.
    for (float progress : {0.9995f, 0.998f}) {
        probe_node p;
        p.answers_phase = true;
        p.phase_value = progress;
        anim_context ctx;
        move_ideal* m = move_ideal_pool::instance().acquire();
        ASSERT_NE(m, nullptr);
        // Takes the address of the pointer because it may release the record. Callers must look at
        // the pointer again afterwards, as it can be null.
        move_ideal::update_progress(p, nullptr, &m, ctx);
        if (progress > 0.999f) {
            EXPECT_EQ(m, nullptr) << progress;
        } else {
            ASSERT_NE(m, nullptr) << progress;
            EXPECT_EQ(m->flags, 0xBA0u | 0x400u);
            move_ideal_pool::instance().release(m);
        }
    }
}

TEST(move_ideal, anAbsentRotationLeavesThePooledOneAndTheFormRoundTrips) {
    for (bool keyed : {false, true}) {
        move_ideal src{};
        src.entry.rotation = quatf{0.5f, 0.5f, 0.5f, 0.5f};
        src.start_time = 900;
        src.progress = 0.25f;
        src.flags = 0x23;
        // Times are stored as ages: a start of 900 written at 1000 is an age of 100, and read at
        // 2000 it becomes 1900. A saved move thus goes on correctly under another game clock.
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            uint8_t(0x10 | keyed), [&](archive_stream& w) { move_ideal::write(w, src, 1000); });
        move_ideal back{};
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(move_ideal::read(*r, back, 2000));
        EXPECT_EQ(back.entry.rotation.x, 0.5f);
        EXPECT_EQ(back.start_time, 1900u) << "relative to the game time";
        EXPECT_EQ(back.progress, 0.25f);
        EXPECT_EQ(back.flags, 0x23u);
    }
    // "Q_valid" false: the rotation stays as the pool slot held it.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [](archive_stream& w) {
        // Six pairs, one for each transform of the record, since the reader expects them in this
        // order before the targets. A false flag is followed by no value.
        for (int i = 0; i < 6; ++i) {
            w.write_bool(0, "Q_valid", false);
            w.write_bool(0, "T_valid", false);
        }
        w.write_vec3f(0, "pos_target", vec3f{0, 0, 0});
        w.write_vec4f(0, "rot_target", vec4f{0, 0, 0, 1});
        // This value stands apart from real times: it comes back unchanged at game time 10 instead
        // of being shifted like an age.
        w.write_time_age(0, "start_time", 0xFFFFFFFFu, 0);
        w.write_fp32(0, "progress", 0.5f);
        w.write_fp32(0, "jump_from", 0.0f);
        w.write_fp32(0, "jump_to", 1.0f);
        w.write_flags32(0, "flags", 1);
    });
    move_ideal m{};
    // Set before reading, to stand for what a pool slot held from earlier use. A reader that reset
    // absent rotations would wipe it.
    m.at_end.rotation = quatf{0.0f, 1.0f, 0.0f, 0.0f};
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(move_ideal::read(*r, m, 10));
    EXPECT_EQ(m.at_end.rotation.y, 1.0f);
    EXPECT_EQ(m.start_time, 0xFFFFFFFFu);
}

TEST(move_ideal, thePoolGrowsByPagesOfEightAndReusesRecords) {
    move_ideal_pool& pool = move_ideal_pool::instance();
    std::vector<move_ideal*> taken;
    // Seventeen is two pages of eight and one more, so the records cannot fit on two pages.
    for (int i = 0; i < 17; ++i)
        taken.push_back(pool.acquire());
    // Other tests share this pool, so the page count is compared with itself later and not with a
    // fixed number.
    const uint32_t pages = pool.page_count();
    for (move_ideal*& m : taken) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 16, 0u);
        // Release takes the pointer by reference and nulls it, which leaves no stale pointer in
        // the list.
        pool.release(m);
        EXPECT_EQ(m, nullptr);
    }
    for (int i = 0; i < 17; ++i)
        taken[i] = pool.acquire();
    EXPECT_EQ(pool.page_count(), pages) << "given-back records are taken again";
    for (move_ideal*& m : taken)
        pool.release(m);
}

} // namespace

namespace {

// Animators step on task-pool workers too: records taken at once on several threads are distinct
// and all come back.
TEST(move_ideal_mt, recordsTakenOnSeveralThreadsAtOnceAreDistinct) {
    constexpr int threads = 4, per = 40;
    // One list per thread, sized before the threads start, so the pool is the only thing they
    // share and the test needs no lock of its own.
    std::vector<std::vector<move_ideal*>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < per; ++i)
                    got[t].push_back(move_ideal_pool::instance().acquire());
                // The first 49 rounds give their 40 records back, so taking and releasing overlap
                // between threads. The last round keeps them, leaving 4 x 40 = 160 records held at
                // once for the comparison.
                if (round + 1 < 50)
                    for (move_ideal*& m : got[t])
                        move_ideal_pool::instance().release(m);
                if (round + 1 < 50) got[t].clear();
            }
        });
    // The lists may be read only once the threads have finished.
    for (std::thread& th : pool)
        th.join();
    std::vector<move_ideal*> all;
    for (auto& g : got)
        for (move_ideal* m : g) {
            ASSERT_NE(m, nullptr);
            all.push_back(m);
        }
    // Sorted by address, a record handed out twice ends up next to itself, so comparing neighbours
    // is enough.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a record handed out twice";
    for (move_ideal* m : all)
        move_ideal_pool::instance().release(m);
}

} // namespace

// A record that an object of static life keeps goes back when that object goes at exit, though the
// pool's first page came after the object was made.
struct static_move_holder {
    move_ideal* record = nullptr;
    ~static_move_holder() {
        // Noted before the release, which nulls the pointer.
        const char* at = reinterpret_cast<const char*>(record);
        move_ideal_pool::instance().release(record);
        // A page freed before this point comes back from the heap for a block of its size.
        const size_t page = sizeof(move_ideal) * move_ideal_pool::page_records;
        char* fresh = static_cast<char*>(global_heap::instance()->realloc(nullptr, page, 16, "test"));
        // If the pool had already freed its page, the heap may hand that memory out again, and the
        // record's old address would lie inside the new block.
        const bool reused = fresh && at >= fresh && at < fresh + page;
        global_heap::instance()->realloc(fresh, 0);
        // The process is already exiting here, where calling exit again is not allowed. _Exit ends
        // it at once, with a code the test tells apart.
        if (reused) std::_Exit(3);
    }
};

// Made before the holder, so gone after it: ends the process before a sanitizer's leak checker
// looks at the test framework.
struct exit_after_move_holder {
    // Statics are destroyed in the reverse order of their making, so this runs after the holder's
    // checks. Code 0 is reached only if the holder has not ended the process with 3.
    ~exit_after_move_holder() { std::_Exit(0); }
};

TEST(move_ideal_pool, aRecordKeptByAStaticObjectGoesBackAtExit) {
    // In this style the child runs the test program afresh for this one test, so the pool is still
    // untouched when the holder is made. That gives the order wanted here: holder first, the
    // pool's first page after it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the result: 0 when the record went back properly, 2 when the pool
    // gave none, 3 when the page was gone before the holder.
    EXPECT_EXIT(
        {
            static exit_after_move_holder last;
            static static_move_holder holder;
            holder.record = move_ideal_pool::instance().acquire();
            if (!holder.record) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
