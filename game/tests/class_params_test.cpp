/*
 * These tests create game objects through the class factory and check the parameter block that
 * each object ends up pointing at. A test usually puts a record into the fixture's store as text
 * or bytes, asks for an object by class text and optional key, and then reads the object's views,
 * the list of requested paths and the log. Blocks are cached per class and key, so the counts of
 * requests show whether a record was read again. Further tests cover construction and teardown
 * order, failing allocations, HUD items, and records that are missing, cut or wrongly typed.
 * Objects must be gone before the caches are cleared, since they point into cached blocks.
 */
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "core/tests/alloc_limit.h"
#include "game/devices/device_classes.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_ids.h"
#include "game/object/class_creator.h"
#include "game/object/net_final.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using game_test::factory_fixture;
using game_test::record_path;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The result can be null when the creation fails, so tests check it before use. Without a key the
// class's unkeyed record is requested, and the block then carries 0xFFFFFFFF as its key.
entity_ptr make(const char* text, uint32_t key = static_data_key_none) {
    return entity_ptr(create_entity(make_clsid(text), key));
}

// The uobject values of a record, with the caption, flags and usage distance given.
std::string entity_values(const char* caption, bool ai, bool los, bool fast, bool collide, float usage) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    char text[512];
    // Output longer than 511 characters would be cut without notice, so captions have to stay
    // short. The caption goes in unescaped, and %g prints 1.5f as "1.5" and 0 as "0".
    std::snprintf(text, sizeof text,
                  "    version : u16 = 1\n"
                  "    __edit : section {\n        caption : stringz = \"%s\"\n    }\n"
                  "    editable : bool = true\n"
                  "    visible_for_ai : bool = %s\n    block_ai_los : bool = %s\n"
                  "    accept_fast_explosion : bool = %s\n    collideable : bool = %s\n"
                  "    usage_distance : fp32 = %g\n",
                  caption, b(ai), b(los), b(fast), b(collide), double(usage));
    return text;
}

// The closing brace follows the body directly, so the body has to end with a newline. The header
// may name a key after the class, as in "O_ENTITY key heavy"; several results can be joined into
// one text.
std::string record(const std::string& header, const std::string& body) {
    return "record " + header + " {\n" + body + "}\n";
}

// ---- reading once, sharing, naming ---------------------------------------------------------------

TEST_F(factory_fixture, onePairReadsItsRecordOnceAndSharesOneBlock) {
    records.add(record("O_ENTITY", entity_values("crate", true, false, false, true, 1.5f)));
    entity_ptr a = make("O_ENTITY"), b = make("O_ENTITY");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->params, b->params);
    // Two objects were made but the path was requested once: the second creation found the block
    // in the cache.
    EXPECT_EQ(records.asked(record_path(class_id::o_entity, class_id::o_entity)), 1);
    EXPECT_STREQ(a->params->caption.c_str(), "crate");
    // 1.5 has an exact binary form, so it survives the trip through text and record and can be
    // compared without a tolerance.
    EXPECT_EQ(a->get_usage_distance(), 1.5f);
    EXPECT_EQ(a->params->class_id, class_id::o_entity);
    // The absent key is stored as all ones, the same value that appears as "ffffffff" at the end
    // of the record's path.
    EXPECT_EQ(a->params->key, 0xFFFFFFFFu);
}

// The cache goes by class and key together: a and c use the same key and share a block, while b
// gets its own although its class is the same.
TEST_F(factory_fixture, twoKeysReadTwoRecordsIntoTwoBlocks) {
    records.add(record("O_ENTITY key heavy", entity_values("heavy", false, false, false, true, 0)) +
                record("O_ENTITY key light", entity_values("light", false, false, false, false, 0)));
    // A key name in the record text corresponds to the CRC-32 of its characters without the
    // closing zero, hence the length 5 for both words.
    const uint32_t heavy = crc32("heavy", 5), light = crc32("light", 5);
    entity_ptr a = make("O_ENTITY", heavy), b = make("O_ENTITY", light), c = make("O_ENTITY", heavy);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->params, b->params);
    EXPECT_EQ(a->params, c->params);
    EXPECT_STREQ(a->params->caption.c_str(), "heavy");
    EXPECT_STREQ(b->params->caption.c_str(), "light");
    EXPECT_EQ(a->params->key, heavy);
    EXPECT_EQ(records.asked(record_path(class_id::o_entity, class_id::o_entity, heavy)), 1);
    EXPECT_EQ(records.asked(record_path(class_id::o_entity, class_id::o_entity, light)), 1);
}

// One class text and the full path it must lead to, written out as a literal so that the id hash
// and the path format are both pinned.
struct naming_case {
    const char* text;
    const char* expected_path; // the lower-cased record name
};
class record_naming : public factory_fixture, public ::testing::WithParamInterface<naming_case> {};

// Each id reads the records named after its own id, lower case, "_ffffffff.bin" without a key.
TEST_P(record_naming, readsTheRecordNamedAfterItsOwnId) {
    entity_ptr o = make(GetParam().text);
    ASSERT_NE(o, nullptr);
    // No record was added, so the lookup misses, but the store still notes the path that was
    // requested. The object is made from default values.
    const std::vector<std::string> asked = records.asked_paths();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], GetParam().expected_path);
    // The class id fills both of the first two parts of the name. Comparing with the literal above
    // and with record_path here also proves the helper that the other tests rely on for their
    // counts.
    EXPECT_EQ(asked[0], record_path(make_clsid(GetParam().text), make_clsid(GetParam().text)));
    EXPECT_EQ(logged("not found: defaults used"), 1);
}
INSTANTIATE_TEST_SUITE_P(
    ids, record_naming,
    ::testing::Values(naming_case{"WOMAN", "content\\scripts\\static_data\\8f22a0ed_8f22a0ed_ffffffff.bin"},
                      naming_case{"KID", "content\\scripts\\static_data\\d384caf6_d384caf6_ffffffff.bin"},
                      naming_case{"s_actor", "content\\scripts\\static_data\\3f630e0e_3f630e0e_ffffffff.bin"},
                      naming_case{"PLAYER", "content\\scripts\\static_data\\68e1bde3_68e1bde3_ffffffff.bin"}),
    [](const ::testing::TestParamInfo<naming_case>& i) { return std::string(i.param.text); });

TEST_F(factory_fixture, particlesShareOneBlockWithTheFirstRequestsPair) {
    const uint32_t particles = make_clsid("PARTICLES");
    // The two requests differ in their second argument and still end with one block, unlike the
    // keyed entities above, where different keys gave different blocks.
    entity_ptr a(static_cast<uobject*>(create_object_by_class(particles, 0x1234u)));
    entity_ptr b(static_cast<uobject*>(create_object_by_class(particles, 0x9999u)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->params, b->params);
    // The block lives for the process: the first request of this process set it.
    EXPECT_EQ(a->params->class_id, particles);
    // This class takes no parameters from the store, so not even a failed lookup is noted.
    EXPECT_TRUE(records.asked_paths().empty());
    EXPECT_STREQ(a->final_class_name(), "uobject_particles");
    // In the world as soon as it exists.
    EXPECT_TRUE(a->on_frame_list);
}

// The number of requests proves the second read. Comparing block addresses would prove nothing,
// because a new block may be placed where the released one was.
TEST_F(factory_fixture, afterClearingTheCachesTheNextCreationReadsAgain) {
    records.add(record("EFFECT", entity_values("fire", false, false, false, false, 0)));
    entity_ptr a = make("EFFECT");
    ASSERT_NE(a, nullptr);
    a.reset(); // no object may keep a view of a block past the clearing
    entity_manager m;
    // Unloading a fresh manager is enough to drop the cached blocks, as the second request for the
    // same path below shows.
    m.unload();
    entity_ptr b = make("EFFECT");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(records.asked(record_path(make_clsid("EFFECT"), make_clsid("EFFECT"))), 2);
    EXPECT_STREQ(b->params->caption.c_str(), "fire");
}

// Both weapons report the same final class name, yet their blocks differ, so the cache must go by
// class id and not by the C++ type. The store is empty here; a failed lookup counts as a request
// too.
TEST_F(factory_fixture, classesSharingARecordTypeStillGetOneRecordEach) {
    entity_ptr ak = make("WEAPON_AK74"), ub = make("WEAPON_UBLUDOK");
    ASSERT_TRUE(ak && ub);
    EXPECT_NE(ak->params, ub->params);
    EXPECT_EQ(records.asked(record_path(class_id::weapon_ak74, class_id::weapon_ak74)), 1);
    EXPECT_EQ(records.asked(record_path(class_id::weapon_ubludok, class_id::weapon_ubludok)), 1);
    EXPECT_STREQ(ak->final_class_name(), ub->final_class_name());
}

// ---- binding -----------------------------------------------------------------------------------

struct flags_case {
    // The four record values in the order entity_values takes them, followed by the flag word they
    // must produce together.
    bool ai, los, fast, collide;
    uint16_t expected;
};
class class_flags : public factory_fixture, public ::testing::WithParamInterface<flags_case> {};

TEST_P(class_flags, applyClassParamsSetsTheSpatialFlags) {
    const flags_case& c = GetParam();
    records.add(record("STATICPROP", entity_values("prop", c.ai, c.los, c.fast, c.collide, 0)));
    entity_ptr o = make("STATICPROP");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->spatial_flags(), c.expected);
    // Visibility is asked with a null argument, and the answer then follows the record's
    // visible_for_ai value alone.
    EXPECT_EQ(o->is_visible_to(nullptr), c.ai);
}
// The first case shows that no bit is set by itself, and the next four tie one bit to one value.
// The last checks that they combine: 0x100 + 0x1000 + 0x2000 + 0x80 = 0x3180.
INSTANTIATE_TEST_SUITE_P(combinations, class_flags,
                         ::testing::Values(flags_case{false, false, false, false, 0},
                                           flags_case{true, false, false, false, 0x100},
                                           flags_case{false, true, false, false, 0x1000},
                                           flags_case{false, false, true, false, 0x2000},
                                           flags_case{false, false, false, true, 0x80},
                                           flags_case{true, true, true, true, 0x3180}));

// For every item the class-parameter pointer is the entity section inside the block, and the item
// layers get the whole block, found by stepping back from it.
TEST_F(factory_fixture, itemBlocksAreBoundWholeBySteppingBackFromTheEntitySection) {
    for (const char* text : {"AMMO", "HELSING_ARROW", "WEAPON", "WEAPON_AK74", "MEDKIT", "WEAPON_CLAYMORE",
                             "WEAPON_DYNAMITE", "HEAP", "WEAPON_ITEM_LASER", "WEAPON_MEDVED"}) {
        SCOPED_TRACE(text);
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr);
        inventory_item* item = uobject_cast<inventory_item>(o.get());
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->item_block, nullptr);
        // The object's params pointer must be the address of the entity section inside the very
        // block that the item layer holds, not a copy of it.
        EXPECT_EQ(&item->item_block->entity, o->params);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item->item_block) % 16, 0u);
        // The entity section does not sit at the start of the block, so the step back is a real
        // change of address. Casting params straight to the block type would give a wrong pointer.
        EXPECT_NE(static_cast<const void*>(item->item_block), static_cast<const void*>(o->params));
        // This default can be read correctly through a pointer to the true start of the block; a
        // step back by a wrong distance would land on other bytes.
        EXPECT_EQ(item->item_block->lead.value16, 0xFF16);
        // Ammunition too: its slot block and item keys are the item section's.
        EXPECT_EQ(item->item_params, &item->item_block->item);
    }
}

// Every firearm gets a record of its own type, built on the magazined record: the weapon part's
// empty 19-entry list, the magazined index -1, id 0xFFFF and empty entries, and the sub-block
// of the pneumatic weapons, the duplet and the uboynicheg with its indices at -1.
struct firearm_case {
    const char* text;
    size_t record_bytes;
    // Null for a record type without a sub-block. Otherwise the function returns the sub-block's
    // index array and stores its length in count.
    const int32_t* (*sub_indices)(void* block, uint32_t* count);
};
// Each record type keeps its sub-block at its own place, so an instance per type hides that behind
// one function type that fits the table. The pointer must be the start of a block that really is
// of type Block, since a cast from void* neither checks nor adjusts it.
template <class Block> const int32_t* sub_of(void* block, uint32_t* count) {
    Block* b = static_cast<Block*>(block);
    *count = uint32_t(sizeof b->own.sub.index / sizeof(int32_t));
    return b->own.sub.index;
}

TEST_F(factory_fixture, everyFirearmRecordStartsFromTheMagazinedValuesOfItsOwnType) {
    const firearm_case cases[] = {
        {"WEAPON_ABZAC", sizeof(weapon_abzac_params), nullptr},
        {"WEAPON_ASHOT", sizeof(weapon_ashot_params), nullptr},
        {"WEAPON_REVOLVER", sizeof(weapon_revolver_params), nullptr},
        {"WEAPON_TIHAR", sizeof(weapon_tihar_params), &sub_of<weapon_tihar_params>},
        {"WEAPON_DUPLET", sizeof(weapon_duplet_params), &sub_of<weapon_duplet_params>},
        {"WEAPON_HELLBREATH", sizeof(weapon_hellbreath_params), &sub_of<weapon_hellbreath_params>},
        {"WEAPON_HELSING", sizeof(weapon_helsing_params), &sub_of<weapon_helsing_params>},
        {"WEAPON_GATLING", sizeof(weapon_gatling_params), &sub_of<weapon_gatling_params>},
        {"WEAPON_FLAMETHROWER", sizeof(weapon_flamethrower_params), &sub_of<weapon_flamethrower_params>},
        {"WEAPON_UBOYNICHEG", sizeof(weapon_uboynicheg_params), &sub_of<weapon_uboynicheg_params>},
        {"WEAPON_BIGUN", sizeof(weapon_uboynicheg_params), &sub_of<weapon_uboynicheg_params>},
        {"WEAPON_AK_74", sizeof(weapon_ak_74_params), nullptr},
        {"WEAPON_PADONAG", sizeof(weapon_padonag_params), nullptr},
        {"WEAPON_UBLUDOK", sizeof(weapon_ubludok_params), nullptr},
        {"WEAPON_MEDVED", sizeof(weapon_medved_params), nullptr},
    };
    for (const firearm_case& c : cases) {
        SCOPED_TRACE(c.text);
        entity_ptr o = make(c.text);
        ASSERT_NE(o, nullptr);
        // The step back yields the address at which the block was allocated, which usable_size
        // needs. The const_cast just fits the parameter type; the block is read and not changed.
        weapon_magazined_params* b =
            weapon_magazined_params::from_entity(const_cast<uobject_params*>(o->params));
        // The block is of the class's own record type, larger than the bare magazined one.
        EXPECT_GE(global_heap::instance()->usable_size(b), c.record_bytes);
        // The allocator may round a block up, so the check above can ask for no more than "at
        // least". This one makes sure that the expected size differs from the bare magazined
        // record, or the check above would say little.
        EXPECT_GT(c.record_bytes, sizeof(weapon_magazined_params));
        EXPECT_EQ(b->own.index, -1);
        EXPECT_EQ(b->own.id, 0xFFFFu);
        EXPECT_EQ(b->presentation.sounds.size(), 0u);
        EXPECT_EQ(b->presentation.sounds.capacity(), 19u);
        for (const weapon_ref_entry& e : b->own.entries)
            EXPECT_TRUE(!e.ref && !e.first && !e.second);
        if (c.sub_indices) {
            uint32_t n = 0;
            // The magazined pointer passes through void* to the class's own type, which works
            // because both views start at the same address. A record that placed its magazined
            // part elsewhere would break this.
            const int32_t* index = c.sub_indices(b, &n);
            ASSERT_GE(n, 1u);
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(index[i], -1) << i;
        }
    }
    // The wide fields of the padonag and ubludok records.
    entity_ptr pad = make("WEAPON_PADONAG"), ub = make("WEAPON_UBLUDOK");
    ASSERT_TRUE(pad && ub);
    EXPECT_EQ(weapon_padonag_params::from_entity(const_cast<uobject_params*>(pad->params))->own.wide, -1);
    EXPECT_EQ(weapon_ubludok_params::from_entity(const_cast<uobject_params*>(ub->params))->own.narrow, -1);
}

// The item and melee records are built on their base records (the devices on the device record,
// the charger, gas mask and lighter through a record of their own, the dynamites on one base) and
// start with their own index at -1.
static_assert(std::is_base_of_v<device_section, charger_section> &&
              std::is_base_of_v<charger_base_section, charger_section> &&
              std::is_base_of_v<device_section, decltype(shield_params::own)> &&
              std::is_base_of_v<dynamite_base_section, decltype(c4_dynamite_params::own)> &&
              std::is_base_of_v<weapon_item_section, decltype(noobegun_params::own)> &&
              std::is_base_of_v<weapon_5_45_section, decltype(weapon_ubludok_params::own)>);

// Pairs a class text with a reader for that class's record, because the own index lies at a
// different offset in each record type.
struct own_index_case {
    const char* text;
    int32_t (*own_index)(uobject_params* p);
};
// Item records have to be entered by from_entity, since the pointer an object holds is to the
// entity section within the block.
template <class Block> int32_t own_index_of(uobject_params* p) {
    return Block::from_entity(p)->own.own_index;
}

TEST_F(factory_fixture, itemAndMeleeRecordsStartWithTheirOwnIndexUnset) {
    const own_index_case cases[] = {
        {"SHIELD", &own_index_of<shield_params>},
        {"NIGHTVISION", &own_index_of<nightvision_params>},
        {"WEAPON_CLAYMORE", &own_index_of<claymore_params>},
        {"CHARGER", &own_index_of<charger_params>},
        {"GASMASK", &own_index_of<gasmask_params>},
        {"LIGHTER", &own_index_of<lighter_params>},
        {"HEAP", &own_index_of<heap_params>},
        {"PLAYER_MAP", &own_index_of<player_map_params>},
        {"WEAPON_ITEM_NOOBETUBE", &own_index_of<noobetube_params>},
        {"WEAPON_ITEM_NOOBEGUN", &own_index_of<noobegun_params>},
        {"WEAPON_DAGGER", &own_index_of<dagger_params>},
        {"WEAPON_MACHETA", &own_index_of<macheta_params>},
        {"WEAPON_DYNAMITE", &own_index_of<dynamite_params>},
        {"WEAPON_STICKY_DYNAMITE", &own_index_of<sticky_dynamite_params>},
        {"WEAPON_C4_DYNAMITE", &own_index_of<c4_dynamite_params>},
    };
    // The store holds no records here, so the -1 comes from the construction of the block and not
    // from a value that was read.
    for (const own_index_case& c : cases) {
        SCOPED_TRACE(c.text);
        entity_ptr o = make(c.text);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(c.own_index(const_cast<uobject_params*>(o->params)), -1);
    }
    entity_ptr tube = make("WEAPON_ITEM_NOOBETUBE");
    ASSERT_NE(tube, nullptr);
    EXPECT_EQ(noobetube_params::from_entity(const_cast<uobject_params*>(tube->params))->own.kind, 255);
}

// The mounted gun's and the actors' records begin with the class id and key they were read under
// and start their own part with its index unset.
template <class Block> int32_t leading_own_index(const uobject_params* p) {
    // This static_cast compiles because these records derive from uobject_params. The object's
    // pointer therefore leads to the whole record without the step back that item blocks need.
    return static_cast<const Block*>(p)->own.own_index;
}
TEST_F(factory_fixture, gunAndActorRecordsLeadWithTheirPairAndStartWithTheirOwnIndexUnset) {
    const struct {
        const char* text;
        int32_t (*own_index)(const uobject_params*);
    } cases[] = {
        {"KULEMET", &leading_own_index<kulemet_params>},
        {"AMEBA", &leading_own_index<ameba_params>},
        {"AQUA_FEMALE", &leading_own_index<aqua_female_params>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No record exists under key 7. The block must carry the requested class and key even when
        // its other values are defaults.
        entity_ptr o = make(c.text, 7);
        ASSERT_NE(o, nullptr);
        // Reads the first eight bytes of the block as two 32-bit words: the class id, then the
        // key. A member placed ahead of them would break this check.
        const uint32_t* pair = reinterpret_cast<const uint32_t*>(o->params);
        EXPECT_EQ(pair[0], make_clsid(c.text));
        EXPECT_EQ(pair[1], 7u);
        EXPECT_EQ(c.own_index(o->params), -1);
    }
}

// Each init kind's views.
TEST_F(factory_fixture, eachInitKindSetsTheViewsOfItsLayers) {
    // Covers the three layouts in turn: classes with an own section behind the entity part,
    // players and monsters, and items with their weapon layers.
    entity_ptr expl = make("O_EXPLOSION"), lian_o = make("LIAN"), mg = make("KULEMET");
    ASSERT_TRUE(expl && lian_o && mg);
    // The class section follows the entity part of the block.
    for (auto [view, params] : {std::pair{uobject_cast<explosion>(expl.get())->own_params, expl->params},
                                std::pair{uobject_cast<lian>(lian_o.get())->own_params, lian_o->params},
                                std::pair{uobject_cast<kulemet>(mg.get())->own_params, mg->params}}) {
        ASSERT_NE(view, nullptr);
        // The own views are untyped pointers, which is why three classes can share one loop. Lying
        // behind params shows that the view is neither the block's start nor a pointer before it.
        EXPECT_GT(view, static_cast<const void*>(params));
    }
    // For this class the entity part is a full centity_params, so its own section may begin no
    // earlier than the end of that structure.
    EXPECT_GE(static_cast<const char*>(uobject_cast<lian>(lian_o.get())->own_params),
              reinterpret_cast<const char*>(lian_o->params) + sizeof(centity_params));

    entity_ptr player = make("PLAYER"), npc = make("NPC"), rat = make("RAT");
    ASSERT_TRUE(player && npc && rat);
    const cplayer* p = uobject_cast<cplayer>(player.get());
    ASSERT_NE(p, nullptr);
    // The player's record starts with the entity values, so the typed pointer and the common one
    // name the same address.
    EXPECT_EQ(static_cast<const uobject_params*>(p->player_params), player->params);
    // The pointer used by the monster layer leads into the player's block. Both layers see one set
    // of values, with no second copy to keep in step.
    EXPECT_EQ(p->npc_params, &p->player_params->npc);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->player_params) % 16, 0u) << "the player's block is 16-aligned";
    EXPECT_NE(uobject_cast<base_npc>(npc.get())->npc_params, nullptr);
    EXPECT_NE(uobject_cast<base_npc>(rat.get())->npc_params, nullptr);

    entity_ptr gun = make("WEAPON_AK74"), dag = make("WEAPON_DAGGER"), heap_o = make("HEAP");
    ASSERT_TRUE(gun && dag && heap_o);
    weapon* w = uobject_cast<weapon>(gun.get());
    ASSERT_NE(w->weapon_params, nullptr);
    // The weapon section lies behind the item section of the same block, so an equal or lower
    // address would mean that the view was set from the wrong layer.
    EXPECT_GT(static_cast<const void*>(w->weapon_params), static_cast<const void*>(&w->item_block->item));
    EXPECT_NE(uobject_cast<dagger>(dag.get())->weapon_params, nullptr);
    EXPECT_NE(uobject_cast<dagger>(dag.get())->own_params, nullptr);
    EXPECT_NE(uobject_cast<heap>(heap_o.get())->own_params, nullptr);

    entity_ptr mine = make("WEAPON_CLAYMORE"), dyn = make("WEAPON_C4_DYNAMITE");
    ASSERT_TRUE(mine && dyn);
    const claymore* c = uobject_cast<claymore>(mine.get());
    // Two members name the same section: one belongs to the item layer, the other to the mine
    // itself. The initialisation has to set both; the explosive pair further down follows the same
    // rule.
    EXPECT_EQ(c->claymore_item, c->item_params);
    EXPECT_NE(c->claymore_own, nullptr);
    const dynamite* d = uobject_cast<dynamite>(dyn.get());
    EXPECT_EQ(d->explosive_weapon, d->weapon_params);
    EXPECT_NE(d->explosive_own, nullptr);
}

// ---- creation ----------------------------------------------------------------------------------

struct counters {
    // Counts of the steps in an object's life. post_construct_this keeps the address of the
    // uobject part as post_construct saw it, for comparison with the pointer the caller gets.
    int constructed = 0, post_constructed = 0, before_delete = 0, destroyed = 0;
    const void* post_construct_this = nullptr;
};
// Global because the factory makes the objects and the tests cannot pass anything to the
// constructor. The creation fixture resets it before each test.
counters g_count;

// The dynamite launcher's layout with counting constructors: its uobject base follows the launcher.
struct counting_medved final : hud_item_binding<weapon_medved, weapon_medved_params> {
    counting_medved() { ++g_count.constructed; }
    ~counting_medved() override { ++g_count.destroyed; }
    uobject* post_construct() override {
        ++g_count.post_constructed;
        // Inside this method the pointer is to the whole object, whose launcher part comes first.
        // The cast moves it to the uobject base, the same address that the return statement yields
        // by conversion.
        g_count.post_construct_this = static_cast<const uobject*>(this);
        return this;
    }
    void before_delete(uint32_t, uint32_t, uint32_t) override { ++g_count.before_delete; }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0x2000; }
};
using counting_creator =
    item_creator<counting_medved, weapon_medved_params, init_weapon, hud_maker<weapon_hud_item>>;

// Registers a creator for the counting class on top of the usual factory. The tests keep a plain
// pointer to it to look at its cache; the registered creator goes when the factory is cleared, so
// nothing here deletes it.
struct creation : factory_fixture {
    void SetUp() override {
        // The base set-up comes first so that the factory is ready when the extra creator is
        // registered.
        factory_fixture::SetUp();
        g_count = counters{};
        creator = game_new<counting_creator>(8, make_clsid("TEST_MEDVED"));
        ASSERT_TRUE(object_factory_register(creator));
    }
    void TearDown() override {
        // The hook is removed before the base teardown because a test that stops at a failed
        // ASSERT may have left it in place, and it would go on refusing memory to whatever runs
        // next.
        game_alloc_set_fail(nullptr);
        factory_fixture::TearDown();
    }
    counting_creator* creator = nullptr;
};

TEST_F(creation, postConstructRunsOnceOnTheWeaponPartAndTheCallerGetsTheUobject) {
    // Held as a plain pointer so that the test decides when the object dies and can read the
    // counters afterwards.
    uobject* o = create_entity(make_clsid("TEST_MEDVED"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(g_count.constructed, 1);
    EXPECT_EQ(g_count.post_constructed, 1);
    EXPECT_EQ(g_count.post_construct_this, static_cast<const void*>(o));
    counting_medved* whole = static_cast<counting_medved*>(o);
    // The two addresses differ because uobject is not the first base. Code that turned one pointer
    // into the other without a typed cast would be off by the size of what lies before it.
    EXPECT_NE(static_cast<void*>(whole), static_cast<void*>(o)) << "the launcher part comes first";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(whole) % 16, 0u);
    // Destruction is given the uobject address although the allocation starts earlier. It must
    // call before_delete once and run the destructor of the full type.
    destroy_object(o);
    EXPECT_EQ(g_count.before_delete, 1);
    EXPECT_EQ(g_count.destroyed, 1);

    // The registered class has the same layout.
    entity_ptr real = make("WEAPON_MEDVED");
    ASSERT_NE(real, nullptr);
    // The cast goes through the weapon type to reach the launcher part, so the compiler applies
    // the right offset. The next check then shows that this part does not start where the uobject
    // does.
    weapon_medved_base* start = static_cast<weapon_medved_base*>(uobject_cast<weapon_magazined>(real.get()));
    EXPECT_NE(static_cast<void*>(start), static_cast<void*>(real.get()));
    EXPECT_EQ(start->launcher_state(), 0u);
}

// An allocation hook gets the requested size and answers true to refuse it.
bool fail_everything(size_t) {
    return true;
}

// The object's memory is requested before its parameters. When that fails, creation must stop at
// once: no constructor runs and no record is looked up.
TEST_F(creation, anExhaustedHeapGivesNullWithoutConstructorOrParameters) {
    game_alloc_set_fail(&fail_everything);
    EXPECT_EQ(create_entity(make_clsid("TEST_MEDVED")), nullptr);
    EXPECT_EQ(create_entity(class_id::o_entity), nullptr);
    game_alloc_set_fail(nullptr);
    EXPECT_EQ(g_count.constructed, 0);
    EXPECT_TRUE(records.asked_paths().empty());
}

// A global, since the hook is a plain function that receives nothing but a size.
size_t g_fail_size = 0;
// Only allocations after the object was constructed: the block and the object may be of one size.
bool fail_block_size(size_t n) {
    return n == g_fail_size && g_count.constructed > 0;
}

// A block that cannot be had fails the creation, and the object made already is destroyed.
TEST_F(creation, aBlockThatCannotBeMadeFailsTheCreationAndDestroysTheObject) {
    // Taken after the set-up, so the registered creator is part of the starting figure and what
    // remains at the end can be compared exactly.
    const uint64_t live = game_alloc_live();
    g_fail_size = sizeof(weapon_medved_params);
    game_alloc_set_fail(&fail_block_size);
    EXPECT_EQ(create_entity(make_clsid("TEST_MEDVED")), nullptr);
    game_alloc_set_fail(nullptr);
    // The object already exists when its block is refused. It therefore has to pass through
    // before_delete and its destructor like any other object, and the caller still gets null.
    EXPECT_EQ(g_count.constructed, 1);
    EXPECT_EQ(g_count.before_delete, 1);
    EXPECT_EQ(g_count.destroyed, 1);
    EXPECT_EQ(logged("out of memory for the block"), 1);
    // The failure must leave no entry behind, or a later creation could find a cached block that
    // was not made.
    EXPECT_EQ(creator->embedded.cached_blocks(), 0u);
    EXPECT_EQ(game_alloc_live(), live) << "nothing of the failed creation is left";
}

// A block the cache cannot hold would belong to nobody: the creation fails instead, leaking nothing.
TEST_F(creation, aCacheThatCannotGrowFailsTheCreation) {
    const uint64_t live = game_alloc_live();
    {
        // Unlike the hook in the previous test, this limit lets the block be made and then stops
        // the cache from growing. It ends with the braces.
        alloc_limit none(0);
        EXPECT_EQ(create_entity(make_clsid("TEST_MEDVED")), nullptr);
    }
    EXPECT_EQ(game_alloc_live(), live) << "the block the cache could not hold went with the object";
    EXPECT_EQ(g_count.destroyed, 1);
    EXPECT_EQ(creator->embedded.cached_blocks(), 0u);
    // The same class is created again after the limit is gone. The failed attempt must not have
    // spoiled the creator, and this time one block enters the cache.
    uobject* o = create_entity(make_clsid("TEST_MEDVED"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(creator->embedded.cached_blocks(), 1u);
    destroy_object(o);
}

// WEAPON_MEDVED is not in this list: its launcher part comes first, so the 16-byte rule is checked
// elsewhere on the start of the whole object and not on the uobject pointer.
TEST_F(factory_fixture, objectsAreSixteenByteAligned) {
    for (const char* text : {"O_ENTITY", "PLAYER", "WEAPON_AK74", "EFFECT", "LIAN", "HEAP"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.get()) % 16, 0u) << text;
    }
}

// Replicated spawns (main thread) and script spawns (game thread) may create one class at once:
// the record is read once and every object shares its block.
TEST_F(factory_fixture, creatorsFromSeveralThreadsReadARecordOnce) {
    records.add(record("O_PHYSICS", entity_values("barrel", true, false, false, true, 0)));
    constexpr int threads = 8, each = 20;
    // Holds the threads until all eight have arrived, so that the first creations overlap. Without
    // it an early thread could fill the cache before the others had started, and the race would
    // not be tested.
    std::latch start(threads);
    // One inner vector per thread, sized before the threads start. Each thread appends to its own,
    // so no lock is needed.
    std::vector<std::vector<uobject*>> made(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // The thread number was captured by value; by reference it would change as the
            // starting loop goes on.
            start.arrive_and_wait();
            for (int i = 0; i < each; ++i)
                made[t].push_back(create_entity(class_id::o_physics));
        });
    // The results may be read once the threads have finished; joining also makes their writes
    // visible here.
    for (std::thread& t : pool)
        t.join();
    // A null first object yields a null pointer, so the ASSERT below reports the failure and
    // nothing is dereferenced. The other 159 objects are compared with this block.
    const uobject_params* shared = made[0][0] ? made[0][0]->params : nullptr;
    ASSERT_NE(shared, nullptr);
    for (auto& v : made)
        for (uobject* o : v) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->params, shared);
            destroy_object(o);
        }
    EXPECT_EQ(records.asked(record_path(class_id::o_physics, class_id::o_physics)), 1);
}

// Everything the factory makes goes again: objects with their destruction, blocks and HUD items with
// the caches, creators with the factory.
TEST(factory_lifetime, leavesNoGameAllocationBehind) {
    // Measured before anything is registered, so the last check covers creators, blocks, HUD items
    // and objects together.
    const uint64_t before = game_alloc_live();
    const game_test::factory_scope factory; // whatever classes an earlier test left stay theirs
    game_test::record_store records;
    records.add(record("DEVICE", entity_values("lamp", true, false, false, true, 1)));
    register_class_families();
    EXPECT_GT(game_alloc_live(), before + 138) << "one creator per class";
    for (uint32_t i = 0; i < class_id::registered_count; ++i) {
        uobject* o = create_entity(make_clsid(class_id::registered_texts[i]));
        // A class may yield null here. The test is about what remains allocated, so that is passed
        // over.
        if (o) destroy_object(o);
    }
    entity_ptr d = make("DEVICE");
    ASSERT_NE(d, nullptr);
    object_creator* c = object_factory_find(class_id::device);
    // The HUD item is requested and then left alone. With no reference held by the test, clearing
    // the caches has to dispose of it.
    ASSERT_NE(c->get_hud_item(nullptr, const_cast<uobject_params*>(d->params)), nullptr);
    // The order matters: the object goes first because it points into a cached block, then the
    // caches with blocks and HUD items, and the creators last because they hold those caches.
    d.reset();
    object_factory_clear_caches();
    object_factory_clear();
    EXPECT_EQ(game_alloc_live(), before);
}

// ---- records -----------------------------------------------------------------------------------

TEST_F(factory_fixture, aFreshPlayerRecordStartsWithItsVisionValues) {
    // With no record in the store, these values come straight from the construction of the
    // player's block.
    entity_ptr o = make("PLAYER");
    ASSERT_NE(o, nullptr);
    const player_vision& v = uobject_cast<cplayer>(o.get())->player_params->vision;
    EXPECT_EQ(v.range, 70.0f);
    EXPECT_EQ(v.fov, 2.0944f);
    EXPECT_EQ(v.bwd_range, 10.0f);
    EXPECT_EQ(v.luminocity_fac, 0.25f);
    EXPECT_EQ(v.vis_threshold, 100.0f);
    EXPECT_EQ(v.count_b, 4);
    const player_class_params& p = *uobject_cast<cplayer>(o.get())->player_params;
    EXPECT_EQ(p.index, -1);
    for (const player_class_params::param_entry& e : p.entries)
        EXPECT_TRUE(!e.value && !e.refs[0] && !e.refs[1]);
    for (uint32_t w : p.further_section)
        EXPECT_EQ(w, 0u);
}

// Values written to the record, followed by what the loaded block must hold.
struct clamp_case {
    float range, bwd, fov;
    uint32_t update;
    float expect_range, expect_bwd, expect_fov;
    uint32_t expect_update;
};
class vision_clamps : public factory_fixture, public ::testing::WithParamInterface<clamp_case> {};

// The record is made by the player's own writer with values that may be out of range, cut short,
// and loaded through the factory. The limits are thus shown to apply on reading, even when the
// record ends early.
TEST_P(vision_clamps, storedValuesAreClampedOnLoading) {
    const clamp_case& c = GetParam();
    player_class_params source;
    source.caption = str_shared("player");
    source.npc.correct_hill_orient = 1;
    source.vision.range = c.range;
    source.vision.bwd_range = c.bwd;
    source.vision.fov = c.fov;
    source.vision.min_update_time = c.update;
    source.vision.decrease_value = 0.2f;
    // This value lies behind the cut and must not arrive; the default 0.1 is expected in its
    // place. The decrease value and the hill setting are written earlier and must come through.
    source.vision.lum_min_distance = 0.75f;
    // A keyed record written by the player's writer, cut where the vision's distance begins.
    storage_ref storage(memory_writer::create());
    // The keyed form stores the names of the values in the stream, which is what lets the test
    // find the cutting point by name below.
    ref_ptr<archive_stream> w = archive_writer_create(
        storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
    // The version is written by hand ahead of the parameters, since the reader expects it at the
    // start of the record.
    w->write_u16(0, "version", 27);
    ASSERT_TRUE(cplayer::save_class_params(source, *w));
    w->finish();
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    std::string bytes(reinterpret_cast<const char*>(storage->bytes()), storage->content_length());
    const size_t cut = bytes.find("player_vision_lum_min_distance");
    // Guards the resize: a position of npos would ask for an impossible length and throw.
    ASSERT_NE(cut, std::string::npos);
    bytes.resize(cut);
    // put stores finished bytes under a path, whereas add takes record text.
    records.put(record_path(make_clsid("PLAYER"), make_clsid("PLAYER")),
                std::vector<uint8_t>(bytes.begin(), bytes.end()));
    entity_ptr o = make("PLAYER");
    ASSERT_NE(o, nullptr);
    const player_class_params* p = uobject_cast<cplayer>(o.get())->player_params;
    EXPECT_EQ(p->vision.range, c.expect_range);
    EXPECT_EQ(p->vision.bwd_range, c.expect_bwd);
    EXPECT_EQ(p->vision.fov, c.expect_fov);
    EXPECT_EQ(p->vision.min_update_time, c.expect_update);
    EXPECT_EQ(p->vision.decrease_value, 0.2f);
    EXPECT_EQ(p->npc.correct_hill_orient, 1u);
    // The record ends before the rest of the vision values: they keep their defaults, one line.
    EXPECT_EQ(p->vision.lum_min_distance, 0.1f);
    EXPECT_EQ(logged("player_vision_lum_min_distance"), 1);
}
// The first case exceeds the upper limits and the second falls below the lower ones: 5000 becomes
// 1000, while 2 becomes 10. The update time has an upper limit alone, so 900 becomes 500 and 0
// stays 0. The third case is within range and passes unchanged.
INSTANTIATE_TEST_SUITE_P(ranges, vision_clamps,
                         ::testing::Values(clamp_case{5000, 20, 4, 900, 1000, 10, 3.1241395f, 500},
                                           clamp_case{2, 1, 0.01f, 499, 10, 5, 0.17453294f, 499},
                                           clamp_case{55, 7, 1.5f, 0, 55, 7, 1.5f, 0}));

TEST_F(factory_fixture, itemCreatorsMakeOneHudItemPerBlockAnewOnceItDied) {
    records.add(record("DEVICE key a", entity_values("a", false, false, false, false, 0)) +
                record("DEVICE key b", entity_values("b", false, false, false, false, 0)));
    entity_ptr a = make("DEVICE", crc32("a", 1)), b = make("DEVICE", crc32("b", 1)),
               a2 = make("DEVICE", crc32("a", 1));
    ASSERT_TRUE(a && b && a2);
    object_creator* c = object_factory_find(class_id::device);
    chud_item* first =
        static_cast<chud_item*>(c->get_hud_item(nullptr, const_cast<uobject_params*>(a->params)));
    ASSERT_NE(first, nullptr);
    // a and a2 have the same key and so the same block. The HUD item belongs to the block, not to
    // the object, and both requests return the same one.
    EXPECT_EQ(c->get_hud_item(nullptr, const_cast<uobject_params*>(a2->params)), first);
    chud_item* other =
        static_cast<chud_item*>(c->get_hud_item(nullptr, const_cast<uobject_params*>(b->params)));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    // Made from the block: its item section, its description, its animation reset once.
    const inventory_item* item = uobject_cast<inventory_item>(a.get());
    // The item points into the block rather than holding copies, so it depends on the block
    // staying in the cache.
    EXPECT_EQ(first->source, &item->item_block->item);
    EXPECT_EQ(first->description, &item->get_item_params_block()->description);
    EXPECT_EQ(first->animation_resets, 1u);
    EXPECT_EQ(first->ref_count(), 0) << "no reference is added for the caller";
    // The last reference goes: the item dies and the next request makes a new one.
    weak_ref watch;
    // A weak reference observes the item without keeping it alive. The scoped holder below raises
    // the count from 0 to 1 and drops it again, which destroys the item; first must not be
    // followed after that.
    watch.set_object(first);
    { ref_ptr<chud_item> hold(first); }
    EXPECT_TRUE(watch.empty());
    chud_item* again =
        static_cast<chud_item*>(c->get_hud_item(nullptr, const_cast<uobject_params*>(a->params)));
    ASSERT_NE(again, nullptr);
    // The old item is judged by the weak reference and not by address, since the new one may be
    // placed where the old one was.
    EXPECT_FALSE(watch.is_alive());
    EXPECT_EQ(c->get_hud_item(nullptr, const_cast<uobject_params*>(a->params)), again);
}

// ---- bad records -------------------------------------------------------------------------------

struct o_physics_record {
    // The four collision values come last, and the truncation cases count back from this end. The
    // text stops before attach_threshold, so even a complete record leaves some values at their
    // defaults.
    std::string text = record("O_PHYSICS", entity_values("barrel", true, true, true, true, 3) +
                                               "    collision_sound : stringz = \"crash\"\n"
                                               "    collision_track : camera_track, str_shared = \"shake\"\n"
                                               "    collision_interval : u32 = 250\n"
                                               "    collision_move : fp32 = 0.5\n");
};

// Returns the bytes of the first record in the text. The keyed form carries names and type tags
// that the reader can check. A failed compilation is reported and gives whatever was collected, or
// an empty vector, so callers still get a value.
std::vector<uint8_t> compile(const std::string& text, bool keyed) {
    std::vector<content::class_record> got;
    content::error err;
    EXPECT_TRUE(content::compile_class_params(text, "test", keyed, got, err)) << err.text();
    return got.empty() ? std::vector<uint8_t>{} : got[0].bytes;
}

struct truncation_case {
    const char* name;
    size_t cut_from_end; // bytes taken off the end
    bool has_caption, has_flags, has_sound;
    const char* stopped_at;
};
class truncated_record : public factory_fixture, public ::testing::WithParamInterface<truncation_case> {};

// Reading must keep what it got before the damage, leave the rest at defaults and name the value
// where it stopped, in a single line.
TEST_P(truncated_record, keepsDefaultsFromWhereReadingStoppedWithOneLine) {
    const truncation_case& c = GetParam();
    std::vector<uint8_t> bytes = compile(o_physics_record().text, false);
    // Keeps the subtraction below from wrapping around to a huge size.
    ASSERT_GT(bytes.size(), c.cut_from_end);
    bytes.resize(bytes.size() - c.cut_from_end);
    records.put(record_path(class_id::o_physics, class_id::o_physics), bytes);
    entity_ptr o = make("O_PHYSICS");
    ASSERT_NE(o, nullptr) << "a damaged record still makes the object";
    const centity_params* p = static_cast<const centity_params*>(o->params);
    EXPECT_EQ(p->caption.is_null() ? "" : std::string(p->caption.c_str()), c.has_caption ? "barrel" : "");
    EXPECT_EQ(p->collideable, c.has_flags ? 1 : 0);
    EXPECT_EQ(p->collision_sound.is_null() ? "" : std::string(p->collision_sound.c_str()),
              c.has_sound ? "crash" : "");
    // Zero in every case, since even the smallest cut damages this last value and a half-read
    // number must not be stored.
    EXPECT_EQ(p->collision_move, 0.0f);
    EXPECT_EQ(p->attach_armor, 0.0f);
    ASSERT_EQ(log.lines().size(), 1u) << "one line names the record";
    EXPECT_NE(log.lines()[0].find(record_path(class_id::o_physics, class_id::o_physics)), std::string::npos);
    EXPECT_NE(log.lines()[0].find(std::string("'") + c.stopped_at + "'"), std::string::npos)
        << log.lines()[0];
}
// Counted from the end: 4 bytes for the move value, 4 for the interval, and 6 for "shake" with its
// closing zero make 14. A cut of 17 thus takes 3 bytes of "crash" and leaves it without an end.
// Cuts of 2 and 4 split or remove the last value.
INSTANTIATE_TEST_SUITE_P(
    cuts, truncated_record,
    ::testing::Values(truncation_case{"insideTheLastValue", 2, true, true, true, "collision_move"},
                      truncation_case{"beforeTheLastValue", 4, true, true, true, "collision_move"},
                      truncation_case{"insideAText", 17, true, true, false, "collision_sound"}),
    [](const ::testing::TestParamInfo<truncation_case>& i) { return std::string(i.param.name); });

TEST_F(factory_fixture, aWrongVersionTagKeepsEveryDefault) {
    std::string text = o_physics_record().text;
    // Changes the declared type and not the value. Compiled in keyed form, the record then carries
    // a type that the reader does not expect for its very first value, so nothing after it is
    // read.
    text.replace(text.find("version : u16"), 13, "version : u32");
    records.put(record_path(class_id::o_physics, class_id::o_physics), compile(text, true));
    entity_ptr o = make("O_PHYSICS");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->params->caption.is_null());
    EXPECT_EQ(o->params->collideable, 0);
    // The text sets the flags to true, so a zero here shows that the binding used the defaults.
    EXPECT_EQ(o->spatial_flags(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("'version'"), std::string::npos);
}

TEST_F(factory_fixture, aKeyedRecordReadsCheckedAndAWrongTagStopsThere) {
    records.put(record_path(class_id::o_physics, class_id::o_physics),
                compile(o_physics_record().text, true));
    entity_ptr good = make("O_PHYSICS");
    ASSERT_NE(good, nullptr);
    const centity_params* p = static_cast<const centity_params*>(good->params);
    EXPECT_STREQ(p->caption.c_str(), "barrel");
    EXPECT_STREQ(p->collision_track.c_str(), "shake");
    EXPECT_EQ(p->collision_interval, 250u);
    EXPECT_EQ(p->collision_move, 0.5f);
    EXPECT_EQ(log.lines().size(), 1u) << "the record ends before attach_threshold";

    // The second record differs in the type of a value in the middle, which separates what was
    // read before it from what follows.
    std::string text = o_physics_record().text;
    text.replace(text.find("collideable : bool"), 18, "collideable : u8  ");
    // The search starts at collideable because earlier lines contain "= true" as well. A u8 needs
    // a number, so the value changes with the type.
    text.replace(text.find("= true", text.find("collideable")), 6, "= 1");
    // Key 7 gives the bad record its own path and block. Under the same pair the cached good block
    // would be returned and this record would not be read.
    records.put(record_path(class_id::o_physics, class_id::o_physics, 7), compile(text, true));
    // The good record already left one line, which must not count towards the check below.
    log.clear();
    entity_ptr bad = make("O_PHYSICS", 7);
    ASSERT_NE(bad, nullptr);
    // The value just before the wrong tag is kept. The usage distance after it stays 0 although
    // the text says 3: reading does not skip the bad value and carry on.
    EXPECT_EQ(bad->params->accept_fast_explosion, 1);
    EXPECT_EQ(bad->params->collideable, 0);
    EXPECT_EQ(bad->params->usage_distance, 0.0f);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("'collideable'"), std::string::npos);
}

TEST_F(factory_fixture, aMissingRecordGivesDefaultsCachedWithOneLineNamingIt) {
    entity_ptr a = make("O_ENTITY"), b = make("O_ENTITY");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->params, b->params);
    EXPECT_EQ(a->params->class_id, class_id::o_entity);
    EXPECT_EQ(a->params->collideable, 0);
    // The defaults are cached like a block that was read, so the second creation neither asks for
    // the path nor logs again.
    EXPECT_EQ(records.asked(record_path(class_id::o_entity, class_id::o_entity)), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(record_path(class_id::o_entity, class_id::o_entity)), std::string::npos);
}

} // namespace
