// The player chunk: the player's tree carried into the next level, standing where the level's own
// player stood; a dead player or none is not saved, and "level.add.bin" entities stay behind.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/player_image.h"
#include "game/session/save/save_files.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Something the player carries: a state number, and its level file.
struct carried : test_entity {
    // A value other than 0 after a load can only have come through load_state, since a freshly
    // made entity starts with 0.
    uint32_t state = 0;
    // With -1 the entity travels in the chunk; a test sets 0 to make it one that stays behind.
    int32_t group = -1;
    int32_t level_file_group() const override { return group; }
    void save_state(archive_stream& ar) override { ar.write_u32(0, "state", state); }
    // Index, name and width match save_state, and a failed read is handed on to the caller as
    // false.
    bool load_state(archive_stream& ar, uint16_t) override { return ar.read_u32(0, "state", state); }
};

using carried_creator = one_block_creator<carried>;

// An item that exists only on a parent; two classes of it.
struct loose_item : carried {
    bool needs_parent() const override { return true; }
};
using loose_creator = one_block_creator<loose_item>;

// Wires an entity manager and a level into the globals and registers three test classes. One level
// object plays both levels: a test saves a player, empties the manager, spawns another player and
// loads the image, so the bytes are all that passes from one to the other.
struct player_chunk : game_test::factory_fixture {
    server_entity_manager manager;
    igame_level level;
    const uint32_t carried_class = make_clsid("TEST_CARR");
    const uint32_t item_class = make_clsid("TEST_ITMA");
    // Both item classes are made from the same C++ type, so only the class id can tell them apart
    // when a load compares classes.
    const uint32_t other_item_class = make_clsid("TEST_ITMB");

    void SetUp() override {
        factory_fixture::SetUp();
        ASSERT_TRUE(object_factory_register(game_new<carried_creator>(8, carried_class)));
        for (uint32_t c : {item_class, other_item_class})
            ASSERT_TRUE(object_factory_register(game_new<loose_creator>(8, c)));
        g_entity_manager = &manager;
        g_level = &level;
        // A load compares this name with the one in the image's header, so an image meant to load
        // is written with the same text.
        level.name = "demo\\yard";
    }
    void TearDown() override {
        // The level lets go of its player before the entities are destroyed, and the destroy queue
        // runs while both globals are still set.
        level.set_player(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
        g_level = nullptr;
        g_entity_manager = nullptr;
        factory_fixture::TearDown();
    }
    uobject* spawn(uint32_t cls, uint16_t id, uint16_t parent) {
        uobject* e = manager
                         .spawn_entity(cls, static_data_key_none, id, parent, str_shared(""), str_shared(""),
                                       matrix_43T(), nullptr, 30, true, false, nullptr)
                         .get<uobject>();
        // The parent is given by id alone; the links are worked out here, so live_parent() answers
        // as soon as spawn returns.
        manager.process_links();
        return e;
    }
    // The player always gets id 10, so an entity spawned with parent 10 hangs on it, and the
    // previous player must be destroyed before the next one is spawned. If the spawn fails, the
    // level's player is left as it was.
    cplayer* spawn_player(float x) {
        cplayer* p = uobject_cast<cplayer>(spawn(make_clsid("PLAYER"), 10, entity_id_none));
        if (!p) return nullptr;
        matrix m = matrix::identity();
        // Row 3 of the matrix holds the translation, so x marks where this player stood.
        m.m[3][0] = x;
        p->set_transform(m, 0);
        level.set_player(p);
        return p;
    }
};

// The saved player stands at x = 5 with entity 11 (state 77) and entity 12 (group 0) on it. The
// level's own player stands at x = -3, so afterwards the new player must be at -3 and carry 11
// with 77, while 12 is missing.
TEST_F(player_chunk, theCarriedPlayerStandsWhereTheLevelsOwnStoodWhichIsDestroyed) {
    cplayer* player = spawn_player(5.0f);
    ASSERT_NE(player, nullptr);
    carried* timer = static_cast<carried*>(spawn(carried_class, 11, 10));
    carried* added = static_cast<carried*>(spawn(carried_class, 12, 10));
    ASSERT_TRUE(timer && added);
    timer->state = 77;
    added->group = 0;
    ASSERT_EQ(timer->live_parent().get(), player);

    storage_ref image(memory_writer::create());
    write_save_header(image.get(), "demo\\yard", "PC_2013_05_14");
    // Taken before the chunk is appended, this length is also the offset of the chunk: four bytes
    // of id, four of size, then the body.
    const uint32_t header = image->content_length();
    ASSERT_TRUE(save_player_chunk(*image.get(), level));
    uint32_t id = 0;
    std::memcpy(&id, image->bytes() + header, 4);
    EXPECT_EQ(id, crc32_text("chunk_player_data"));

    // The next level: its own player elsewhere, nothing else.
    level.set_player(nullptr);
    // This frees ids 10 to 12: the next player takes 10 again, and the lookups of 11 and 12 can't
    // find leftovers of the first level.
    manager.destroy_all();
    manager.process_destroy_queue();
    // The extra reference keeps the replaced player's memory from being reused, so comparing
    // addresses below means something, and a count of 1 shows that everyone else has let go.
    const ref_ptr<cplayer> own(spawn_player(-3.0f));
    ASSERT_TRUE(own);
    ASSERT_TRUE(load_player_image(image.get()));
    cplayer* back = uobject_cast<cplayer>(level.player_entity());
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, own.get());
    EXPECT_EQ(own->ref_count(), 1) << "the level's own player left the level";
    EXPECT_FLOAT_EQ(back->world.m[3][0], -3.0f);
    carried* timer_back = manager.lookup(11).get<carried>();
    ASSERT_NE(timer_back, nullptr);
    EXPECT_EQ(timer_back->state, 77u);
    EXPECT_EQ(timer_back->live_parent().get(), back);
    EXPECT_EQ(manager.lookup(12).get<uobject>(), nullptr) << "\"level.add.bin\" entities stay behind";
}

// Items that hung on something left behind arrive loose: one of a class the level already lists as
// lying about is destroyed, one of a new class joins the list; items on the player stay on it.
TEST_F(player_chunk, aCarriedLooseItemOfAListedClassIsDestroyedAndANewOneListed) {
    cplayer* player = spawn_player(0.0f);
    ASSERT_NE(player, nullptr);
    carried* holster = static_cast<carried*>(spawn(carried_class, 11, 10));
    ASSERT_NE(holster, nullptr);
    holster->group = 0; // stays behind, and what hangs on it arrives without a parent
    // Items 12 and 13 hang on the holster and lose their parent, while 14 hangs on the player. As
    // 12 and 14 share a class, only the parent can explain why one goes and the other stays.
    ASSERT_NE(spawn(item_class, 12, 11), nullptr);
    ASSERT_NE(spawn(other_item_class, 13, 11), nullptr);
    ASSERT_NE(spawn(item_class, 14, 10), nullptr);
    storage_ref image(memory_writer::create());
    write_save_header(image.get(), "demo\\yard", "PC_2013_05_14");
    ASSERT_TRUE(save_player_chunk(*image.get(), level));

    level.set_player(nullptr);
    manager.destroy_all();
    manager.process_destroy_queue();
    ASSERT_NE(spawn_player(0.0f), nullptr);
    uobject* lying = spawn(item_class, 40, entity_id_none);
    ASSERT_NE(lying, nullptr);
    // This entry is what makes item_class a listed class when the image is loaded.
    level.item_list.push_back(lying->get_self_ref());
    ASSERT_TRUE(load_player_image(image.get()));
    // Run before the lookups, so that a destruction asked for during the load has taken effect.
    manager.process_destroy_queue();
    EXPECT_EQ(manager.lookup(12).get<uobject>(), nullptr) << "its class already lies in the level";
    uobject* other = manager.lookup(13).get<uobject>();
    ASSERT_NE(other, nullptr);
    uobject* held = manager.lookup(14).get<uobject>();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->live_parent().get(), level.player_entity()) << "an item on the player is no loose item";
    std::vector<uobject*> listed;
    for (const weak_ref& r : level.item_list)
        listed.push_back(r.get<uobject>());
    // Comparing whole vectors also checks the order and rules out duplicates: the old entry first,
    // then 13, with neither 12 nor 14.
    EXPECT_EQ(listed, (std::vector<uobject*>{lying, other}));
    level.item_list.clear();
}

// All three refusals share one writer, so its length of 0 at the end proves that none of them left
// even a partial chunk.
TEST_F(player_chunk, noPlayerOrADeadOneWritesNothing) {
    storage_ref w(memory_writer::create());
    EXPECT_FALSE(save_player_chunk(*w.get(), level));
    EXPECT_TRUE(log.has_line("! failed to save player - there's no player on level"));
    level.set_player(spawn(carried_class, 11, entity_id_none));
    EXPECT_FALSE(save_player_chunk(*w.get(), level)) << "an entity that is not the player";
    cplayer* p = spawn_player(0.0f);
    ASSERT_NE(p, nullptr);
    // A health of exactly 0 already counts as dead.
    p->health = 0.0f;
    EXPECT_FALSE(save_player_chunk(*w.get(), level));
    EXPECT_TRUE(log.has_line("! failed to save player - he's dead"));
    EXPECT_EQ(w->content_length(), 0u);
}

TEST_F(player_chunk, anImageOfAnotherLevelOrADamagedOneIsRefused) {
    ASSERT_NE(spawn_player(1.0f), nullptr);
    storage_ref other(memory_writer::create());
    // Only the level name differs from a header that loads, so the name alone causes the refusal.
    write_save_header(other.get(), "demo\\shed", "PC_2013_05_14");
    ASSERT_TRUE(save_player_chunk(*other.get(), level));
    EXPECT_FALSE(load_player_image(other.get()));
    EXPECT_TRUE(log.has_line("#!failed to load player - there's wrong level OR build version"));
    EXPECT_NE(level.player_entity(), nullptr) << "the level's own player stays";

    storage_ref cut(memory_writer::create());
    write_save_header(cut.get(), "demo\\yard", "PC_2013_05_14");
    const uint32_t header = cut->content_length();
    ASSERT_TRUE(save_player_chunk(*cut.get(), level));
    // The cuts fall inside the four-byte chunk id, four bytes into the body behind id and size,
    // and two bytes before the end.
    for (uint32_t keep : {header + 3, header + 12, cut->content_length() - 2}) {
        storage_ref part(memory_writer::create());
        part->wb.write(cut->bytes(), keep);
        // Cleared in each round, so the count of 1 below belongs to this cut alone.
        log.clear();
        EXPECT_FALSE(load_player_image(part.get())) << keep;
        EXPECT_EQ(logged("! failed to load player"), 1) << keep;
    }
}

} // namespace

namespace {

// A player image whose chunk frame stays whole around a damaged body: the header, then the chunk
// id and a size that matches the (changed) payload.
storage_ref reframed(const storage_data_t& image, uint32_t header, std::vector<uint8_t> payload) {
    // The header and the four-byte id are copied and the size is written anew, so a refusal has to
    // come from reading the body. An empty payload gives a frame of header + 8 bytes with size 0.
    storage_ref out(memory_writer::create());
    out->wb.write(image.bytes(), header + 4);
    const uint32_t size = uint32_t(payload.size());
    out->wb.write(&size, 4);
    if (size) out->wb.write(payload.data(), size);
    return out;
}

TEST_F(player_chunk, aDamagedBodyInAWholeFrameIsRefusedAndTheLevelKeepsItsOwnPlayer) {
    cplayer* player = spawn_player(5.0f);
    ASSERT_NE(player, nullptr);
    carried* timer = static_cast<carried*>(spawn(carried_class, 11, 10));
    ASSERT_NE(timer, nullptr);
    timer->state = 77;
    storage_ref image(memory_writer::create());
    write_save_header(image.get(), "demo\\yard", "PC_2013_05_14");
    const uint32_t header = image->content_length();
    ASSERT_TRUE(save_player_chunk(*image.get(), level));
    uint32_t size = 0;
    std::memcpy(&size, image->bytes() + header + 4, 4);
    const std::vector<uint8_t> body(image->bytes() + header + 8, image->bytes() + header + 8 + size);
    // The state list's count stands right behind the version (u16 30): two states.
    const uint8_t marker[6] = {30, 0, 2, 0, 0, 0};
    // The marker is the version 30 as two little-endian bytes followed by the count 2 as four. The
    // two states are the player and the timer; saving another number of entities here would make
    // the search fail.
    const auto count_at = std::search(body.begin(), body.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(count_at, body.end());
    // Adding 2 steps over the version, so count_pos is the first byte of the count.
    const size_t count_pos = size_t(count_at - body.begin()) + 2;

    // The next level's own player, with nothing else.
    level.set_player(nullptr);
    manager.destroy_all();
    manager.process_destroy_queue();
    struct damage {
        const char* name;
        std::vector<uint8_t> body;
    };
    std::vector<damage> cases;
    // Changes the count in a copy and keeps the length: with 3 the reader looks for a state that
    // isn't there, with 1 a state's bytes are left over.
    auto with_count = [&](uint32_t n) {
        std::vector<uint8_t> b = body;
        std::memcpy(b.data() + count_pos, &n, 4);
        return b;
    };
    cases.push_back({"one state too many", with_count(3)});
    cases.push_back({"one state too few", with_count(1)});
    cases.push_back({"a count past the data", with_count(0x7FFFFFFFu)});
    // The last cut, count_pos + 1, leaves one byte of the four-byte count.
    for (size_t keep : {body.size() / 2, body.size() - 3, count_pos + 1})
        cases.push_back(
            {"cut inside the frame", std::vector<uint8_t>(body.begin(), body.begin() + long(keep))});
    cases.push_back({"no body", {}});
    for (const damage& c : cases) {
        const ref_ptr<cplayer> own(spawn_player(-3.0f));
        ASSERT_TRUE(own) << c.name;
        const uint32_t own_id = own->id;
        log.clear();
        storage_ref bad = reframed(*image.get(), header, c.body);
        EXPECT_FALSE(load_player_image(bad.get())) << c.name;
        EXPECT_EQ(logged("! failed to load player"), 1) << c.name;
        EXPECT_EQ(level.player_entity(), own.get()) << c.name << ": the level keeps its own player";
        EXPECT_TRUE(own->is_alive()) << c.name;
        // The saved player had id 10 too, so a load given up halfway could leave this id empty or
        // on the wrong entity.
        EXPECT_EQ(manager.lookup(own_id).get<uobject>(), own.get()) << c.name << ": under its own id";
        EXPECT_EQ(manager.entity_count(), 1u) << c.name << ": nothing of the chunk stays";
        // Each case starts from an empty manager, because the next spawn_player needs id 10 again.
        level.set_player(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
    }

    // Flipped bytes anywhere in the body: whatever a flip does, the level is never left without a
    // live player.
    for (size_t at = 0; at < body.size(); at += 3) {
        const ref_ptr<cplayer> own(spawn_player(-3.0f));
        ASSERT_TRUE(own);
        std::vector<uint8_t> b = body;
        // The mask has four bits set, so the byte is sure to change.
        b[at] ^= 0xA5;
        storage_ref bad = reframed(*image.get(), header, b);
        const bool loaded = load_player_image(bad.get());
        uobject* now = level.player_entity();
        // An ASSERT, because the next check dereferences the pointer.
        ASSERT_TRUE(uobject_is<cplayer>(now))
            << "flip at " << at << (loaded ? " loaded" : " refused") << (now ? " some entity" : " none");
        EXPECT_TRUE(now->is_alive()) << "flip at " << at;
        // A flip may still give an image that loads, with a different player in the level; only
        // after a refusal must it be the level's own.
        if (!loaded) {
            EXPECT_EQ(now, own.get()) << "flip at " << at;
        }
        level.set_player(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
    }
}

} // namespace
