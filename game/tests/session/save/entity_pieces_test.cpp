// A saved game's entity pieces and the patch base: batches of 128, references for unchanged
// entities, the player's tree and lost children in full, the round trip through the patch base, and
// damaged pieces refused without harm.
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/level/patch_base.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/entity_pieces.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "testing/debug_msg_hook.h"

namespace {

// Function-local static, because the hook below is a plain function with no argument through which
// a test could pass its own list. It lasts for the whole run, so a test must clear it before it
// installs the hook.
std::vector<std::string>& development_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void development_hook(const char* text) {
    development_lines().emplace_back(text);
}

// Compared as a whole line and counted, so a changed wording or a second report of the same damage
// both fail the test.
const std::string damaged_line = "! Failed to load save : there is wrong build version/save is corrupted";

// Its configuration says whether it has state and whether the "sflags" bit is on; its state is
// one number.
struct piece_entity : test_entity {
    // The defaults describe an unchanged, stateful entity that stands alone; tests turn single
    // fields to reach the other branches of the save.
    uint32_t config = 0, state = 0;
    bool stateful = true, sflag = true, orphan = false;
    // The save leaves out an entity whose group is 0, while -1 lets it through.
    int32_t group = -1;
    uint32_t states_loaded = 0;

    bool has_state() const override { return stateful; }
    bool needs_parent() const override { return orphan; }
    int32_t level_file_group() const override { return group; }
    // Reads in the order save_config writes; the two must change together. The bit is set here but
    // not cleared. Tests clear it in state_flags and leave sflag true, so an entity loaded from a
    // full record has the bit on again.
    bool load_config(archive_stream& ar, uint16_t) override {
        ar.read_u32(0, "config", config);
        ar.read_bool(0, "stateful", stateful);
        ar.read_bool(0, "sflag", sflag);
        if (sflag) state_flags |= uobject_sflag1;
        return !ar.failed();
    }
    void save_config(archive_stream& ar) override {
        ar.write_u32(0, "config", config);
        ar.write_bool(0, "stateful", stateful);
        ar.write_bool(0, "sflag", sflag);
    }
    // The state goes into the active record and the configuration into the dynamic one, so a test
    // can tell which of the two blocks brought a value back.
    void save_state(archive_stream& ar) override { ar.write_u32(0, "state", state); }
    bool load_state(archive_stream& ar, uint16_t) override {
        ++states_loaded;
        return ar.read_u32(0, "state", state);
    }
};

using piece_creator = one_block_creator<piece_entity>;

// Shared ground for the save and load tests. Entities live in the fixture's own manager and level,
// which the globals point to during a test, and each io() works on the same patch base, so what
// one writer records a later loader can use.
struct entity_pieces : ::testing::Test {
    server_entity_manager manager;
    igame_level level;
    patch_base base;
    taskpool pool; // no workers: the save runs its batches itself
    test_support::log_recorder log;
    std::optional<game_test::factory_scope> factory;
    uint32_t class_id = make_clsid("TEST_PIECE");

    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
        // Set up after the globals and reset before they are cleared, so the factory's lifetime
        // lies inside theirs.
        factory.emplace();
        ASSERT_TRUE(object_factory_register(game_new<piece_creator>(8, class_id)));
    }
    void TearDown() override {
        // Entities go first, while the factory and the global manager and level are still in
        // place.
        clear_entities();
        g_engine.load_kind = 0;
        factory.reset();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    // destroy_all leaves entities in the destroy queue, so the queue is run at once. The tests
    // load or spawn the same ids right after this call, which needs the old holders gone.
    void clear_entities() {
        manager.destroy_all();
        manager.process_destroy_queue();
    }
    // Gives back an entity that counts as unchanged: the "sflags" bit is on and the patch id
    // equals the entity id. A test that wants a full record clears the bit afterwards.
    piece_entity* spawn(uint16_t id, uint16_t parent = entity_id_none) {
        weak_ref r = manager.spawn_entity(class_id, static_data_key_none, id, parent, str_shared(""),
                                          str_shared(""), matrix_43T(), nullptr, 30, true, false, nullptr);
        piece_entity* e = r.get<piece_entity>();
        // EXPECT and not ASSERT, since ASSERT needs a function returning void; hence the null
        // check that follows.
        EXPECT_NE(e, nullptr);
        if (e) {
            e->state_flags |= uobject_sflag1;
            e->patch_id = id;
        }
        // Parent links are worked off here, so a child spawned with a parent is attached before
        // the test saves it or asks for its live_parent().
        manager.process_links();
        return e;
    }
    piece_entity* at(uint16_t id) { return manager.lookup(id).get<piece_entity>(); }
    level_entity_io io(const uobject* player = nullptr) {
        return level_entity_io(manager, pool, base, player);
    }
};

// The blocks as the saved game frames them: the pieces' sections one after the other.
std::vector<uint8_t> block(const u_vector32<save_chunk>& pieces, bool active) {
    std::vector<uint8_t> out;
    for (const save_chunk& p : pieces) {
        const storage_data_t* s = active ? p.active.get() : p.dynamic.get();
        out.insert(out.end(), s->bytes(), s->bytes() + s->content_length());
    }
    return out;
}

// The parameter is the number of entities and the number of written pairs expected for it.
class batch_counts : public entity_pieces, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(batch_counts, oneTaskWrittenPairPer128EntitiesEvenWithoutWorkers) {
    const auto [entities, pairs] = GetParam();
    for (int i = 0; i < entities; ++i) // every one changed, so each is written in full
        spawn(uint16_t(i + 1))->state_flags &= ~uobject_sflag1;
    u_vector32<save_chunk> pieces;
    level_entity_io w = io();
    ASSERT_TRUE(w.save_entities(pieces));
    ASSERT_EQ(int(pieces.size()), pairs);
    // In these statistics "failed" counts entities written in full and "zero" those written as a
    // reference, so here every entity must appear as failed in both columns.
    EXPECT_EQ(int(w.stats().dynamic_failed), entities);
    EXPECT_EQ(int(w.stats().active_failed), entities);
    for (const save_chunk& p : pieces) {
        uint32_t id = 0;
        // A section opens with the checksum of its name as a 32-bit id; memcpy reads it without
        // relying on the alignment of the buffer.
        std::memcpy(&id, p.dynamic->bytes(), 4);
        EXPECT_EQ(id, crc32_text("sub_chunk_dynamic"));
        std::memcpy(&id, p.active->bytes(), 4);
        EXPECT_EQ(id, crc32_text("sub_chunk_active"));
    }
    // Each batch holds its 128 entries: the last one the rest.
    if (pairs == 3) {
        // 300 entities make batches of 128, 128 and 44. Loading all three into an emptied manager
        // shows that none was lost or doubled at a batch border. The patch base is empty here, so
        // full records load without it.
        clear_entities();
        std::vector<uint8_t> bytes = block(pieces, false);
        memory_reader r(bytes.data(), int32_t(bytes.size()));
        ASSERT_TRUE(io().load_dynamic_pieces(r));
        EXPECT_EQ(manager.entity_count(), 300u);
    }
    // Empty blocks load to nothing.
    std::vector<uint8_t> none = block(pieces, true);
    if (entities == 0) {
        memory_reader r(none.data(), 0);
        EXPECT_TRUE(io().load_active_pieces(r, 30));
    }
}

// 128 and 129 stand on either side of the batch border, and zero entities must give no pair at all
// rather than an empty one.
INSTANTIATE_TEST_SUITE_P(entity_pieces, batch_counts,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{128, 1},
                                           std::pair{129, 2}, std::pair{300, 3}));

TEST_F(entity_pieces, anUnchangedEntityCostsSixOrEightBytesAndComesBackUnderItsId) {
    struct row {
        bool stateful, requested;
        uint32_t bytes;
    };
    // The fourth combination, stateful under a requested id, is absent because such an entity is
    // written in full and the patcher does not record it.
    for (const row& r : {row{false, false, 6}, row{true, false, 6}, row{false, true, 8}}) {
        SCOPED_TRACE(testing::Message() << "stateful " << r.stateful << " requested " << r.requested);
        u_vector32<save_chunk> empty, one;
        spawn(1);
        // The baseline holds entity 1 alone, so subtracting it below leaves just the bytes that
        // entity 40 adds: 2 for the patch id and 4 for the size, with 2 more when the id was
        // requested.
        ASSERT_TRUE(io().save_entities(empty));
        piece_entity* e = spawn(40);
        e->stateful = r.stateful;
        if (r.requested) e->state_flags |= uobject_spawned_copy;
        level_entity_io w = io();
        // The base keeps the first recording of an id, so without this the images of 40 from the
        // previous row would stay and the load would restore the wrong variant.
        base.clear();
        ASSERT_EQ(w.record_patch_base(), 2u);
        ASSERT_TRUE(w.save_entities(one));
        EXPECT_EQ(one[0].dynamic->content_length() - empty[0].dynamic->content_length(), r.bytes);
        EXPECT_EQ(one[0].active->content_length(), empty[0].active->content_length()) << "no active record";
        EXPECT_EQ(w.stats().dynamic_zero, 2u);
        EXPECT_EQ(w.stats().active_failed + w.stats().active_zero, 0u);

        clear_entities();
        // The references hold no configuration, so the load has to fetch it from the patch base
        // recorded above; that is why the recording must come before the entities are cleared.
        std::vector<uint8_t> dyn = block(one, false);
        memory_reader rd(dyn.data(), int32_t(dyn.size()));
        ASSERT_TRUE(io().load_dynamic_pieces(rd));
        piece_entity* back = at(40);
        ASSERT_NE(back, nullptr) << "re-created from the patch base";
        EXPECT_EQ(back->patch_id, 40);
        EXPECT_EQ((back->state_flags & uobject_spawned_copy) != 0, r.requested);
        // Frees ids 1 and 40 for the next row.
        clear_entities();
    }
}

// No patch base is recorded in this test, yet entity 4 becomes a reference: the save chooses by
// the entity's own flags and place in the tree, and the base matters when loading.
TEST_F(entity_pieces, thePlayersTreeAndLostChildrenAreWrittenInFullLevelAddEntitiesNowhere) {
    piece_entity* root = spawn(1);
    // The tree is taken from its root, so entity 1 is written in full although it is the player's
    // parent and itself unchanged.
    piece_entity* player = spawn(2, 1);
    spawn(3, 2);                                   // carried by the player
    // Named so that the development line can be traced to it.
    spawn(4)->name = str_shared("lamp");           // unchanged level entity
    spawn(5)->orphan = true;                       // needs a parent and has none
    spawn(6)->state_flags &= ~uobject_sflag1;      // changed: no "sflags" bit
    spawn(7)->state_flags |= uobject_spawned_copy; // stateful under a requested id
    spawn(8)->group = 0;                           // "level.add.bin"
    ASSERT_EQ(player->live_parent().get(), root);
    u_vector32<save_chunk> pieces;
    level_entity_io w = io(player);
    development_lines().clear();
    debug_msg_set_hook(&development_hook);
    ASSERT_TRUE(w.save_entities(pieces));
    debug_msg_set_hook(nullptr);
    // In full: 1, 2, 3 (the player's tree), 5, 6, 7; a reference: 4; nothing: 8.
    EXPECT_EQ(w.stats().dynamic_failed, 6u);
    EXPECT_EQ(w.stats().dynamic_zero, 1u);
    EXPECT_EQ(w.stats().active_failed, 6u);
    // One line for the reference. The left-out entity 8 gives none, so it is missing from the
    // statistics and from these lines alike.
    EXPECT_EQ(development_lines(), std::vector<std::string>{"*save-skip*: lamp"});
    EXPECT_TRUE(log.has_line("* save-begin (state 2)"));
    EXPECT_TRUE(log.has_line("*failed         6   |    6     |"));
    EXPECT_TRUE(log.has_line("*zero           1   |    0     |"));
    EXPECT_TRUE(log.has_line("*impossible     0   |    0     |"));
    EXPECT_TRUE(log.contains("*spawns* --dyn-- "));
    EXPECT_TRUE(log.contains("*spawns* --act-- "));
}

// The two blocks load in a fixed order: the dynamic one creates the entities, then the active one
// fills in their states. Removing 2 in between leaves an active record without an owner, which
// must not fail the load or disturb the others.
TEST_F(entity_pieces, statesComeBackAndARecordOfAGoneEntityIsPassedOver) {
    for (uint16_t id : {1, 2, 3}) {
        piece_entity* e = spawn(id);
        e->state_flags &= ~uobject_sflag1;
        e->config = 100u + id;
        e->state = 10u * id;
    }
    u_vector32<save_chunk> pieces;
    ASSERT_TRUE(io().save_entities(pieces));
    clear_entities();
    std::vector<uint8_t> dyn = block(pieces, false), act = block(pieces, true);
    memory_reader rd(dyn.data(), int32_t(dyn.size()));
    ASSERT_TRUE(io().load_dynamic_pieces(rd));
    ASSERT_NE(at(2), nullptr);
    manager.destroy(at(2));
    // The removal has to be complete before the active block is read, or the record would still
    // find its entity.
    manager.process_destroy_queue();
    memory_reader ra(act.data(), int32_t(act.size()));
    ASSERT_TRUE(io().load_active_pieces(ra, 30));
    for (uint16_t id : {1, 3}) {
        ASSERT_NE(at(id), nullptr);
        EXPECT_EQ(at(id)->config, 100u + id);
        EXPECT_EQ(at(id)->state, 10u * id);
    }
    EXPECT_EQ(at(2), nullptr);
}

TEST_F(entity_pieces, damagedPiecesAreRefusedWithOneLineAndNoHarm) {
    spawn(1)->state_flags &= ~uobject_sflag1;
    u_vector32<save_chunk> pieces;
    ASSERT_TRUE(io().save_entities(pieces));
    const std::vector<uint8_t> dyn = block(pieces, false), act = block(pieces, true);
    // Takes the bytes by value, so each row damages its own copy and the saved block stays whole
    // for the next.
    auto patched = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // Chunk header 8, archive flags 1, version chunk 8 + 2, then u16 patch id and the s32 size.
    const size_t record_size_at = 8 + 1 + 8 + 2 + 2;
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool active;
    };
    // Offset 4 is the length half of the chunk header. Its value 0xFFFFFF00 would be -256 if taken
    // as signed, so a length check must hold in either reading.
    const std::vector<row> rows = {
        {"dynamic cut short", std::vector<uint8_t>(dyn.begin(), dyn.end() - 3), false},
        {"dynamic record oversized", patched(dyn, record_size_at, 0x7FFFFFF0u), false},
        {"dynamic chunk oversized", patched(dyn, 4, 0xFFFFFF00u), false},
        {"active cut short", std::vector<uint8_t>(act.begin(), act.end() - 1), true},
        {"active record oversized", patched(act, 8 + 4, 0x10000u), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Also leaves the active rows without entity 1, so the bounds have to be checked even for
        // a record that has no entity to go to.
        clear_entities();
        log.clear();
        memory_reader rd(r.bytes.data(), int32_t(r.bytes.size()));
        EXPECT_FALSE(r.active ? io().load_active_pieces(rd, 30) : io().load_dynamic_pieces(rd));
        const std::vector<std::string> lines = log.lines();
        // Exactly one: a refusal passed up through several readers must not be reported again on
        // the way.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), damaged_line), 1);
    }
}

// A probe of a saved game sees every record written in full, as the load reads it, and passes the
// patch base's references over; a damaged block says so without a line.
TEST_F(entity_pieces, theRecordVisitorSeesFullRecordsAndPassesReferencesOver) {
    for (uint16_t id : {1, 2, 3}) {
        piece_entity* e = spawn(id);
        e->config = 100u + id;
        if (id != 2) e->state_flags &= ~uobject_sflag1; // 2 stays unchanged: a reference
    }
    u_vector32<save_chunk> pieces;
    ASSERT_TRUE(io().save_entities(pieces));
    const std::vector<uint8_t> dyn = block(pieces, false);
    struct seen_t {
        uint32_t class_id;
        std::vector<uint32_t> configs;
    } seen{class_id, {}};
    // Captures nothing, so it can be passed as a plain function pointer; the results travel
    // through the user pointer instead.
    auto visit = [](void* user, uint16_t version, uint16_t, const uint8_t* record, uint32_t size) {
        seen_t& s = *static_cast<seen_t*>(user);
        ref_ptr<archive_stream> ar = archive_reader_create({}, record, size);
        entity_header_t h;
        // The header comes before the configuration in the record, so it must be read first to
        // bring the archive to "config".
        ASSERT_TRUE(ar && read_entity_header(*ar, version, 2, h));
        EXPECT_EQ(h.class_id, s.class_id);
        uint32_t config = 0;
        EXPECT_TRUE(ar->read_u32(0, "config", config));
        s.configs.push_back(config);
    };
    memory_reader rd(dyn.data(), int32_t(dyn.size()));
    log.clear();
    EXPECT_TRUE(visit_dynamic_records(rd, visit, &seen));
    // Sorted because the test sets no rule for the order in which records are visited.
    std::sort(seen.configs.begin(), seen.configs.end());
    // 102 would belong to entity 2, whose reference has no record to show.
    EXPECT_EQ(seen.configs, (std::vector<uint32_t>{101, 103}));
    const std::vector<uint8_t> cut(dyn.begin(), dyn.end() - 3);
    memory_reader rc(cut.data(), int32_t(cut.size()));
    EXPECT_FALSE(visit_dynamic_records(rc, visit, &seen));
    // The log was cleared before the first visit, so this covers both the whole and the cut block.
    EXPECT_TRUE(log.lines().empty());
}

// ---- the patch base --------------------------------------------------------------------------------

TEST(patch_base_table, keepsTheFirstRecordingSortedAndCopiesOnlyRealImages) {
    patch_base b;
    const uint8_t one[] = {0x30}, two[] = {1, 2}, three[] = {7, 8, 9};
    EXPECT_TRUE(b.add(9, two, 2, three, 3));
    // Added after 9 but expected at index 0, which shows the table sorts by id. Its one-byte image
    // is not kept: the entry exists with a null pointer and size 0.
    EXPECT_TRUE(b.add(3, one, 1, nullptr, 0));
    EXPECT_FALSE(b.add(9, three, 3, two, 2)) << "the first recording stays";
    ASSERT_EQ(b.count(), 2u);
    EXPECT_EQ(b.at(0).id, 3u);
    EXPECT_EQ(b.at(0).dynamic_bytes, nullptr);
    EXPECT_EQ(b.at(0).dynamic_size, 0u);
    const patch_entry* e = b.find(9);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->dynamic_size, 2u);
    EXPECT_EQ(std::memcmp(e->dynamic_bytes, two, 2), 0);
    ASSERT_EQ(e->active_size, 3u);
    EXPECT_EQ(std::memcmp(e->active_bytes, three, 3), 0);
    // 4 falls between the two entries and 10 after the last, the two ways a search in a sorted
    // table can miss here.
    EXPECT_EQ(b.find(4), nullptr);
    EXPECT_EQ(b.find(10), nullptr);
    b.clear();
    EXPECT_EQ(b.count(), 0u);
    EXPECT_EQ(b.find(9), nullptr);
}

// Of the five, 1, 2 and 5 are recorded. 3 has changed, and 4 has state under a requested id; the
// save writes both kinds in full, so they need no base to return from.
TEST_F(entity_pieces, thePatcherRecordsOnlyRestorableEntitiesAndASecondRunKeepsTheFirst) {
    spawn(1)->stateful = false;
    spawn(2);
    spawn(3)->state_flags &= ~uobject_sflag1;
    spawn(4)->state_flags |= uobject_spawned_copy;
    piece_entity* stateless_copy = spawn(5);
    stateless_copy->stateful = false;
    stateless_copy->state_flags |= uobject_spawned_copy;
    ASSERT_EQ(io().record_patch_base(), 3u);
    EXPECT_NE(base.find(1), nullptr);
    EXPECT_NE(base.find(2), nullptr);
    EXPECT_EQ(base.find(3), nullptr);
    EXPECT_EQ(base.find(4), nullptr);
    EXPECT_NE(base.find(5), nullptr) << "entities without state are always recorded";
    ASSERT_GT(base.find(1)->active_size, 0u) << "a restarted archive's own bytes";
    EXPECT_TRUE(log.contains("* patcher-begin (state 2)"));
    EXPECT_TRUE(log.contains("--- 3 objects"));
    EXPECT_EQ(g_engine.load_kind, 0);

    const uint32_t first_size = base.find(2)->active_size;
    // Changes made after the first run must not reach the base, because a reference in a save
    // stands for the entity as it was first recorded.
    at(2)->state = 0xABCDEF;
    at(2)->config = 77;
    spawn(6);
    // The three kept entries and the new entity 6.
    EXPECT_EQ(io().record_patch_base(), 4u);
    EXPECT_EQ(base.count(), 4u);
    EXPECT_EQ(base.find(2)->active_size, first_size);
    // The first recording: re-creating 2 from it gives the configuration of then.
    clear_entities();
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, base.find(2)->dynamic_bytes, base.find(2)->dynamic_size);
    ASSERT_TRUE(ar);
    // Works on the emptied manager, so id 2 is free. A configuration of 77 here would mean that
    // the second run had replaced the image.
    piece_entity* back = manager.spawn_record(*ar, 30, false, entity_id_none).get<piece_entity>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->config, 0u);
}

TEST_F(entity_pieces, aPatcherRunOverNothingLogsZeroBytesAndNoRatio) {
    EXPECT_EQ(io().record_patch_base(), 0u);
    // With no bytes on either side the ratio is zero divided by zero, which prints as nan.
    EXPECT_TRUE(log.contains("(0 bytes / 0 Kb / 0 Kb RLE - nan) --- 0 objects"));
}

} // namespace

namespace {

// Under the thread sanitizer: the batches on workers give the same bytes as the saving thread alone,
// and the pieces are packed on another thread, as the game packs its save on an I/O thread.
struct entity_pieces_mt : entity_pieces {};

TEST_F(entity_pieces_mt, batchesOnWorkersWriteWhatOneThreadWrites) {
    for (uint16_t id = 1; id <= 300; ++id) {
        piece_entity* e = spawn(id);
        e->state = id * 3u;
        // Every fourth entity is written in full, 75 of 300, and the rest as references, so the
        // three batches mix both kinds of record.
        if (id % 4 == 0) e->state_flags &= ~uobject_sflag1;
    }
    u_vector32<save_chunk> alone;
    // Saved before any worker starts, so this result comes from the calling thread and serves as
    // the reference.
    ASSERT_TRUE(io().save_entities(alone));
    pool.start_workers(8);
    save_data save;
    ASSERT_TRUE(io().save_entities(save.chunks));
    pool.stop_workers();
    ASSERT_EQ(save.chunks.size(), alone.size());
    // Workers may finish in any order, but the pieces must still stand in batch order for the
    // joined bytes to agree.
    EXPECT_EQ(block(save.chunks, false), block(alone, false));
    EXPECT_EQ(block(save.chunks, true), block(alone, true));
    save.header.data = storage_ref(memory_writer::create());
    save.state = save_state_filled;
    // A plain bool is enough: the thread writes it and this one reads it after join, which orders
    // the two accesses.
    bool packed = false;
    std::thread io_thread([&] { packed = save_pack(save, 0); });
    io_thread.join();
    ASSERT_TRUE(packed);
    storage_ref h, d, a;
    // Unpacking must return the dynamic pieces as one continuous block, the same bytes that
    // block() builds from the single-threaded save.
    ASSERT_TRUE(save_unpack(save, &h, &d, &a, false));
    EXPECT_EQ(std::vector<uint8_t>(d->bytes(), d->bytes() + d->content_length()), block(alone, false));
}

} // namespace
