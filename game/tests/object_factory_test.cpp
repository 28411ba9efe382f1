/*
 * Checks the path from a class's text id to a live object: the text is hashed to a 32-bit id, the
 * id finds a creator in the object factory, and the creator makes the object. The factory is
 * shared state, so tests that use it run inside factory_fixture, which supplies all the registered
 * creators along with a log and a record source to query, or open a factory_scope of their own.
 * One table, the catalogue, states what each entity id must produce, and later tests group its
 * rows or create from its ids. The last tests cover the replicated state of entities, the
 * factory's shutdown and the operations that stop the program. The totals 154, 139, 135 and 49
 * depend on one another, so a new id usually changes several of them.
 */
#include "game/tests/scoped_net_clock.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/game_libinit.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/net_final.h"
#include "game/object/net_interpolator.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/tests/game_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;

// Joins the two id tables into one list of owned strings, registered texts first. With 139
// registered texts in a total of 154, the unregistered table supplies the other 15.
std::vector<std::string> all_texts() {
    std::vector<std::string> v(class_id::registered_texts,
                               class_id::registered_texts + class_id::registered_count);
    v.insert(v.end(), class_id::unregistered_texts,
             class_id::unregistered_texts + class_id::unregistered_count);
    return v;
}

// ---- ids -------------------------------------------------------------------------------------------

TEST(class_ids, allHundredFiftyFourAreDistinct) {
    const std::vector<std::string> texts = all_texts();
    // The number of texts is fixed before the ids are counted, so a shortfall in the set below can
    // only mean that two texts gave the same id, not that a table lost an entry.
    ASSERT_EQ(texts.size(), 154u);
    // A set drops repeats, so one colliding pair among the 154 texts would leave 153 ids.
    // Uniqueness matters because the id alone is the factory's key: of two classes with the same
    // id, only the first registered could be made.
    std::set<uint32_t> ids;
    for (const std::string& t : texts)
        ids.insert(make_clsid(t.c_str()));
    EXPECT_EQ(ids.size(), 154u);
}

// Pairs a text with the named constant that must equal its hash. The constants are stated
// separately from the texts, so a change to one without the other shows up here.
struct id_case {
    const char* text;
    uint32_t constant;
};
// Needs no factory: hashing a text and comparing it with a constant touches no registration, so
// this derives from the plain parameterized test and not from factory_fixture.
class class_id_constant : public ::testing::TestWithParam<id_case> {};

// The constants are the CRC-32 of their texts, case kept; the same texts in other cases are other ids.
TEST_P(class_id_constant, isTheCrcOfItsTextCaseKept) {
    const id_case& c = GetParam();
    // The two checks pin both ends: the constant agrees with make_clsid, and make_clsid agrees
    // with a plain CRC-32 over the characters alone. strlen leaves out the terminating zero, so
    // hashing that byte too would fail here.
    EXPECT_EQ(c.constant, make_clsid(c.text));
    EXPECT_EQ(c.constant, crc32(c.text, std::strlen(c.text)));
    // Swaps the case of each letter, so "s_actor" becomes "S_ACTOR" and "WEAPON_AK74" becomes
    // "weapon_ak74"; digits and underscores stay as they are. A sample needs at least one letter,
    // or the swapped text would equal the original and the inequality below could not hold.
    std::string other = c.text;
    for (char& ch : other)
        ch = char(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch));
    EXPECT_NE(make_clsid(other.c_str()), c.constant);
}
// The samples mix lower-case and upper-case texts, while the constants' names are lower-case
// throughout, so the name of a constant does not tell which case is hashed: weapon_ak74 is the
// hash of "WEAPON_AK74". WEAPON_SHOTGUN and O_DUMMY have constants although the catalogue has no
// row for them.
INSTANTIATE_TEST_SUITE_P(samples, class_id_constant,
                         ::testing::Values(id_case{"o_hlamp", class_id::o_hlamp},
                                           id_case{"s_actor", class_id::s_actor},
                                           id_case{"siege_bomb", class_id::siege_bomb},
                                           id_case{"headquarter", class_id::headquarter},
                                           id_case{"WEAPON_AK74", class_id::weapon_ak74},
                                           id_case{"WEAPON_SHOTGUN", class_id::weapon_shotgun},
                                           id_case{"O_DUMMY", class_id::o_dummy}));

TEST(class_ids, levelIdKeepsItsTrailingBlank) {
    // The blank is part of the hashed text. Trimming it, in the table or at a call, gives another
    // id, and a lookup with that id would miss the level's creator.
    EXPECT_NE(make_clsid("G_LEVEL "), make_clsid("G_LEVEL"));
    EXPECT_STREQ(class_id::registered_texts[0], "G_LEVEL ");
    // A null text does not crash; it gives the id with all bits set.
    EXPECT_EQ(make_clsid(nullptr), 0xFFFFFFFFu);
}

TEST_F(factory_fixture, registersTheHundredThirtyNineInAscendingUnsignedOrder) {
    id_map<object_creator>& f = object_factory();
    // Fatal on purpose: the code below indexes entry size() - 1, which makes sense only for a
    // filled map.
    ASSERT_EQ(f.size(), 139u);
    // Strictly less, not less or equal, so the walk proves two things at once: the keys are
    // sorted, and no key occurs twice.
    for (uint32_t i = 1; i < f.size(); ++i)
        EXPECT_LT(f[i - 1].key, f[i].key) << "entry " << i;
    // Ids with the top bit set sort after every id without it.
    EXPECT_GE(f[f.size() - 1].key, 0x80000000u);
    // Together with the check above, this shows that the keys really lie on both sides of
    // 0x80000000. Under a signed comparison the ids with the top bit set would count as negative
    // and come first, and both checks would fail.
    EXPECT_LT(f[0].key, 0x80000000u);
    for (uint32_t i = 0; i < class_id::registered_count; ++i) {
        // Looks each id up the way callers do instead of by index, then checks that the creator
        // carries the same id as the key it is filed under. A creator filed under the wrong key
        // would pass the order check but fail here.
        object_creator* c = object_factory_find(make_clsid(class_id::registered_texts[i]));
        ASSERT_NE(c, nullptr) << class_id::registered_texts[i];
        EXPECT_EQ(c->class_id, make_clsid(class_id::registered_texts[i]));
    }
}

TEST_F(factory_fixture, unregisteredIdsMakeNothingAndSayWhy) {
    for (uint32_t i = 0; i < class_id::unregistered_count; ++i) {
        const uint32_t id = make_clsid(class_id::unregistered_texts[i]);
        EXPECT_EQ(object_factory_find(id), nullptr) << class_id::unregistered_texts[i];
        // Cleared after the lookup and before the creation, for each id afresh, so the count of
        // one below belongs to this single create_object_by_class call and does not add up over
        // the loop.
        log.clear();
        EXPECT_EQ(create_object_by_class(id, static_data_key_none), nullptr);
        EXPECT_EQ(logged("cannot create an object of unknown class"), 1) << class_id::unregistered_texts[i];
    }
    // Upper-case forms of the lower-case ids are other ids, unregistered.
    EXPECT_EQ(object_factory_find(make_clsid("O_HLAMP")), nullptr);
    // "o_hlamp" and "s_actor" are registered in lower case only. A lookup that folded case would
    // find them here, so these two lines guard the exact-case rule on the factory's side as well.
    EXPECT_EQ(object_factory_find(make_clsid("S_ACTOR")), nullptr);
}

// Each family registers its own ids, alone and in any company; together, in the start-up's order,
// they register every id of the table once.
struct family_case {
    // Used only in failure messages: as the trace for the current family, and as the recorded
    // owner when two families claim the same id.
    const char* name;
    void (*registration)();
    // How many entries the family adds to an empty factory. Registering a class in a family means
    // raising its number here and the totals checked below.
    uint32_t ids;
};
// The counts add up to the whole table: 1 + 3 + 5 + 41 + 8 + 29 + 16 + 3 + 29 + 4 = 139.
const family_case families[] = {
    {"level", &register_level_classes, 1},       {"session", &register_session_classes, 3},
    {"entity", &register_entity_classes, 5},     {"world", &register_world_classes, 41},
    {"items", &register_item_classes, 8},        {"weapons", &register_weapon_classes, 29},
    {"devices", &register_device_classes, 16},   {"npc", &register_npc_classes, 3},
    {"monsters", &register_monster_classes, 29}, {"player", &register_player_classes, 4},
};

TEST(class_families, eachFamilyRegistersItsOwnIdsAndTogetherEveryRegisteredId) {
    // Lives outside the loop because it must outlast each family's own factory: it gathers the id
    // and owner of every entry seen, so overlaps between families can be found although no two of
    // them are registered together in the loop.
    std::map<uint32_t, std::string> owner;
    uint32_t total = 0;
    for (const family_case& f : families) {
        SCOPED_TRACE(f.name);
        // Declared inside the loop body so that it lasts for one family. The count check after the
        // registration holds only if the factory starts empty on each pass; one scope around the
        // loop would let the counts pile up, giving 4 instead of 3 at the second family.
        const game_test::factory_scope alone;
        f.registration();
        EXPECT_EQ(object_factory_count(), f.ids);
        for (const auto& e : object_factory()) {
            // emplace leaves an existing entry alone and returns it, so on a clash `at` still
            // names the family that claimed the id first, which is what the message prints.
            const auto [at, fresh] = owner.emplace(e.key, f.name);
            EXPECT_TRUE(fresh) << std::hex << e.key << " is also registered by " << at->second;
        }
        // A second run keeps the first creators.
        f.registration();
        // Registration must be repeatable: the second run offers creators for ids already present,
        // and the number of entries must not grow.
        EXPECT_EQ(object_factory_count(), f.ids);
        total += f.ids;
    }
    // The two totals catch different errors. total sums the expected counts, while owner holds
    // distinct ids, so an id claimed by two families would leave owner below 139 with total
    // unchanged. The loop that follows compares owner with the table of texts, so a family cannot
    // make up the number with an id the table lacks.
    EXPECT_EQ(total, 139u);
    EXPECT_EQ(owner.size(), 139u);
    for (uint32_t i = 0; i < class_id::registered_count; ++i)
        EXPECT_EQ(owner.count(make_clsid(class_id::registered_texts[i])), 1u)
            << class_id::registered_texts[i];

    // A fresh scope for the combined call. It checks that register_class_families reaches all the
    // families; leaving out the smallest would already give 138.
    const game_test::factory_scope all;
    register_class_families();
    EXPECT_EQ(object_factory_count(), 139u);
}

// Registration order decides the winner: for an id that is already present the factory refuses the
// newcomer and leaves its entry, its creator and its size as they were.
TEST_F(factory_fixture, aSecondInsertKeepsTheFirstCreator) {
    object_creator* first = object_factory_find(class_id::o_entity);
    // Carries a maker that returns null, since it is never asked to make anything; only its id
    // matters for the clash.
    direct_creator* second =
        game_new<direct_creator>(8, class_id::o_entity, [] { return static_cast<void*>(nullptr); });
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(object_factory_register(second));
    EXPECT_EQ(object_factory_find(class_id::o_entity), first);
    EXPECT_EQ(object_factory_count(), 139u);
    // A refused creator still belongs to the caller, so it is deleted here. An accepted one passes
    // to the factory, which deletes it when it is cleared, as the shutdown test shows.
    delete second;
    // The map's own insert reports the existing entry.
    const auto r = object_factory().insert(class_id::o_entity, nullptr);
    // Inserting a null target shows that the value offered is ignored when the key exists: the
    // returned position points at the old entry, whose target is still the first creator and has
    // not become null.
    EXPECT_FALSE(r.inserted);
    ASSERT_NE(r.position, nullptr);
    EXPECT_EQ(r.position->target, first);
}

// ---- the catalogue ------------------------------------------------------------------------------

struct catalogue_row {
    // The text in the exact case that is hashed. It is also the id whose parameters the made
    // object must carry.
    const char* text;
    const char* class_name;
    // The class names from the final class up to uobject, joined by " < ". The test builds the
    // same string from the live type records, so spacing and order must match exactly.
    const char* chain;
    // Whether the object must return an item parameter block. This does not follow from the chain:
    // AMMO and HELSING_ARROW are inventory items with false here.
    bool hud_binding;
    // The kind reported by the final class. It cannot be read off the base chain either: PARTICLES
    // is no inventory item yet has the item kind, while AMMO is one and has the position kind.
    net_kind kind;
    // The value class_update_mask(0) must return, either 0 or 0x2000 in this table. Derived
    // classes may differ from their base: O_BASEZONE has 0x2000, BUSH_ZONE has 0 and WEB_ZONE has
    // 0x2000 again.
    uint32_t mask;
};

// Several ids may name the same class, as PLAYERS_HANDS, PLAYERS_KNIFE and HANDS_FOR_DREZINA do
// with anim_object, so the text is the unique column and class_name is not. Row order matters to
// the grouping test below, which compares lists of texts in the order they stand here.
const catalogue_row catalogue[] = {
    {"PARTICLES", "uobject_particles", "uobject_particles < uobject", false, net_kind::item, 0x2000},
    {"LIAN", "lian", "lian < plant_monster < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"BROADENED_LIAN", "broadened_lian",
     "broadened_lian < plant_monster < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"BIOMASS_LARGE", "biomass_large",
     "biomass_large < plant_monster < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"FLOWER", "flower", "flower < centity < uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"AMMO", "ammo", "ammo < inventory_item < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"HELSING_ARROW", "arrow", "arrow < inventory_item < centity < uobject_effect < uobject", false,
     net_kind::position, 0},
    {"O_ENTITY", "centity", "centity < uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"O_ANIM_ENTITY", "canimated_entity", "canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"O_WATERZONE", "waterzone", "waterzone < base_zone < shaped_object < uobject", false, net_kind::position,
     0},
    {"CLAYMORE_ZONE", "claymore_zone", "claymore_zone < shaped_object < uobject", false, net_kind::position,
     0},
    {"HEAP_ZONE", "heap_zone", "heap_zone < base_zone < shaped_object < uobject", false, net_kind::position,
     0},
    {"o_hlamp", "lamp", "lamp < centity < uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"TORCH", "torch", "torch < lamp < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"O_EXPLOSION", "explosion", "explosion < uobject", false, net_kind::position, 0},
    {"ANIM_OBJECT", "anim_object", "anim_object < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"PLAYERS_HANDS", "anim_object", "anim_object < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"PLAYERS_KNIFE", "anim_object", "anim_object < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"PLAYER_TIMER", "player_timer", "player_timer < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"PLAYER_TIMER_ULMAR", "player_timer_animated",
     "player_timer_animated < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"PATROL_POINT", "patrol_point", "patrol_point < ai_point < uobject", false, net_kind::position, 0},
    {"DREZINA_MOTO", "drezina_moto", "drezina_moto < drezina < station < centity < uobject_effect < uobject",
     false, net_kind::position, 0},
    {"DREZINA_HAND", "drezina_hand", "drezina_hand < drezina < station < centity < uobject_effect < uobject",
     false, net_kind::position, 0},
    {"HANDS_FOR_DREZINA", "anim_object", "anim_object < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"KULEMET", "kulemet", "kulemet < station < centity < uobject_effect < uobject", false,
     net_kind::position, 0},
    {"STATION_STAND", "station_stand", "station_stand < station < centity < uobject_effect < uobject", false,
     net_kind::position, 0},
    {"LADDER", "ladder", "ladder < shaped_object < uobject", false, net_kind::position, 0},
    {"GATEWAY", "centity", "centity < uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"siege_bomb", "siege_bomb", "siege_bomb < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"headquarter", "headquarter", "headquarter < canimated_entity < centity < uobject_effect < uobject",
     false, net_kind::progress, 0x2000},
    {"BUSH", "bush", "bush < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"BUSH_ZONE", "bush_zone", "bush_zone < base_zone < shaped_object < uobject", false, net_kind::position,
     0},
    {"STRETCHY_MAN", "stretchy_object",
     "stretchy_object < canimated_entity < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"STRETCHY_HAND", "stretchy_object",
     "stretchy_object < canimated_entity < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"STRETCHY_HANDLEFT", "stretchy_object",
     "stretchy_object < canimated_entity < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"WEB", "web", "web < subent_object < canimated_entity < centity < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"WEB_ZONE", "web_zone", "web_zone < base_zone < shaped_object < uobject", false, net_kind::position,
     0x2000},
    {"BREAKABLE_ICE", "breakable_ice", "breakable_ice < static_prop < uobject", false, net_kind::position,
     0x2000},
    {"BREAKABLE_ADVANCED", "breakable_advanced",
     "breakable_advanced < uobject_static_breakable < static_prop < uobject", false, net_kind::position,
     0x2000},
    {"RAGDOLL", "simple_npc", "simple_npc < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"s_actor", "cplayer_actor",
     "cplayer_actor < cplayer < human < base_npc < centity < uobject_effect < uobject", false,
     net_kind::player, 0},
    {"NPC", "human_npc", "human_npc < human_npc_base < human < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"PLAYER", "cplayer_actor",
     "cplayer_actor < cplayer < human < base_npc < centity < uobject_effect < uobject", false,
     net_kind::player, 0},
    {"NPC_FX", "human_npc",
     "human_npc < human_npc_base < human < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"HUMAN", "human_npc",
     "human_npc < human_npc_base < human < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"LIBRARIAN", "librarian",
     "librarian < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"NOSALIS", "nosalis", "nosalis < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"NOSALIS_FEMALE", "nosalis_female",
     "nosalis_female < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"AMEBA", "ameba", "ameba < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"SIMPLE", "simple_brain_npc",
     "simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject", false, net_kind::actor,
     0},
    {"DARK", "dark", "dark < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"RAT", "rat", "rat < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"KID", "kid", "kid < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"DARKCHILD", "darkchild",
     "darkchild < kid < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"WOMAN", "kid", "kid < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"WOMAN_STRIP", "kid",
     "kid < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"ANOMALY", "anomaly",
     "anomaly < simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"HARPY", "harpy", "harpy < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"LURKER", "lurker", "lurker < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"WATCHMAN", "watchman",
     "watchman < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"BIG_MOTHER", "big_mother",
     "big_mother < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"ARAHIND", "arahind", "arahind < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"AQUA_MALE_BIG", "aqua_male_big",
     "aqua_male_big < aqua_male < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"AQUA_MALE_SMALL", "aqua_male_small",
     "aqua_male_small < aqua_male < monster < npc_common < base_npc < centity < uobject_effect < "
     "uobject",
     false, net_kind::actor, 0},
    {"AQUA_FEMALE", "aqua_female",
     "aqua_female < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"GRIZLY", "grizly", "grizly < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"MONSTER", "librarian",
     "librarian < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"DUMMY_NPC", "simple_brain_npc",
     "simple_brain_npc < npc_common < base_npc < centity < uobject_effect < uobject", false, net_kind::actor,
     0},
    {"SIMPLE_MONSTER", "dark", "dark < monster < npc_common < base_npc < centity < uobject_effect < uobject",
     false, net_kind::actor, 0},
    {"O_PHYSICS", "centity", "centity < uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"SIMPLE_NPC", "simple_npc", "simple_npc < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"NOSACH", "nosalis_female",
     "nosalis_female < monster < npc_common < base_npc < centity < uobject_effect < uobject", false,
     net_kind::actor, 0},
    {"WEAPON_AK74", "weapon_ubludok",
     "weapon_ubludok < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_AK74_TEST", "weapon_ak_74",
     "weapon_ak_74 < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON", "weapon", "weapon < inventory_item < centity < uobject_effect < uobject", true, net_kind::item,
     0x2000},
    {"WEAPON_AK_74", "weapon_ak_74",
     "weapon_ak_74 < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_AKSU", "weapon_ak_74",
     "weapon_ak_74 < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_RPK", "weapon_ak_74",
     "weapon_ak_74 < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_ASHOT", "weapon_ashot",
     "weapon_ashot < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_VSV", "weapon_vsv",
     "weapon_vsv < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_VENTIL", "weapon_ventil",
     "weapon_ventil < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_PADONAG", "weapon_padonag",
     "weapon_padonag < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_PREVED", "weapon_ventil",
     "weapon_ventil < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_VYHLOP", "weapon_ventil",
     "weapon_ventil < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_SAIGA", "weapon_saiga",
     "weapon_saiga < weapon_vsv < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < "
     "inventory_item < centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_TUMAK", "weapon_ubludok",
     "weapon_ubludok < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_2012", "weapon_2012",
     "weapon_2012 < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_GATLING", "weapon_gatling",
     "weapon_gatling < weapon_pneumo < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_TIHAR", "weapon_tihar",
     "weapon_tihar < weapon_pneumo < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_HELSING", "weapon_helsing",
     "weapon_helsing < weapon_pneumo < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_MEDVED", "weapon_medved",
     "weapon_medved < weapon_medved_base < weapon_magazined < weapon_magazined_base < weapon < "
     "inventory_item < centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_FLAMETHROWER", "weapon_flamethrower",
     "weapon_flamethrower < weapon_gatling < weapon_pneumo < weapon_magazined < weapon_magazined_base < "
     "weapon < inventory_item < centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_UBOYNICHEG", "weapon_uboynicheg",
     "weapon_uboynicheg < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_BIGUN", "weapon_uboynicheg",
     "weapon_uboynicheg < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_DUPLET", "weapon_duplet",
     "weapon_duplet < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_REVOLVER", "weapon_revolver",
     "weapon_revolver < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_ABZAC", "weapon_abzac",
     "weapon_abzac < weapon_magazined < weapon_magazined_base < weapon < inventory_item < centity < "
     "uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_HELLBREATH", "weapon_hellbreath",
     "weapon_hellbreath < weapon_pneumo < weapon_magazined < weapon_magazined_base < weapon < inventory_item "
     "< centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_DYNAMITE", "dynamite", "dynamite < weapon < inventory_item < centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_STICKY_DYNAMITE", "sticky_dynamite",
     "sticky_dynamite < dynamite < weapon < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"WEAPON_FLAME_DYNAMITE", "dynamite",
     "dynamite < weapon < inventory_item < centity < uobject_effect < uobject", true, net_kind::item, 0x2000},
    {"WEAPON_C4_DYNAMITE", "c4_dynamite",
     "c4_dynamite < sticky_dynamite < dynamite < weapon < inventory_item < centity < uobject_effect < "
     "uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_CLAYMORE", "claymore", "claymore < device < inventory_item < centity < uobject_effect < uobject",
     true, net_kind::mine, 0x2000},
    {"WEAPON_MACHETA", "macheta", "macheta < weapon < inventory_item < centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_DAGGER", "dagger", "dagger < weapon < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"WEAPON_UBLUDOK", "weapon_ubludok",
     "weapon_ubludok < weapon_5_45 < weapon_magazined < weapon_magazined_base < weapon < inventory_item < "
     "centity < uobject_effect < uobject",
     true, net_kind::item, 0x2000},
    {"WEAPON_LAUNCHER_TIME", "dynamite",
     "dynamite < weapon < inventory_item < centity < uobject_effect < uobject", true, net_kind::item, 0x2000},
    {"PLAYER_MAP", "player_map", "player_map < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"HEAP", "heap", "heap < inventory_item < centity < uobject_effect < uobject", true, net_kind::item,
     0x2000},
    {"LIGHTER", "lighter", "lighter < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"SHIELD", "shield", "shield < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"GASMASK", "gasmask", "gasmask < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"DEVICE", "device", "device < inventory_item < centity < uobject_effect < uobject", true, net_kind::item,
     0x2000},
    {"WEAPON_ITEM", "weapon_item", "weapon_item < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"WEAPON_ITEM_LASER", "weapon_item_laser",
     "weapon_item_laser < weapon_item < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"WEAPON_ITEM_NOOBETUBE", "weapon_item_noobetube",
     "weapon_item_noobetube < weapon_item < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"WEAPON_ITEM_NOOBEGUN", "weapon_item_noobegun",
     "weapon_item_noobegun < weapon_item < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"MEDKIT", "medkit", "medkit < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"FILTER", "filter", "filter < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"CHARGER", "charger", "charger < device < inventory_item < centity < uobject_effect < uobject", true,
     net_kind::item, 0x2000},
    {"NIGHTVISION", "nightvision",
     "nightvision < device < inventory_item < centity < uobject_effect < uobject", true, net_kind::item,
     0x2000},
    {"ANIMSCRIPT", "entity_as", "entity_as < centity < uobject_effect < uobject", false, net_kind::position,
     0x2000},
    {"PROXY", "proxy", "proxy < uobject", false, net_kind::position, 0x2000},
    {"EFFECT", "uobject_effect", "uobject_effect < uobject", false, net_kind::position, 0x2000},
    {"EFFECTM", "uobject_effect_multi", "uobject_effect_multi < uobject_effect < uobject", false,
     net_kind::position, 0x2000},
    {"STATICPROP", "static_prop", "static_prop < uobject", false, net_kind::position, 0x2000},
    {"STATICPROP_BREAKABLE", "uobject_static_breakable", "uobject_static_breakable < static_prop < uobject",
     false, net_kind::position, 0x2000},
    {"SOFT_ENTITY", "soft_entity", "soft_entity < uobject", false, net_kind::position, 0x2000},
    {"SOFT_ENTITY_INST", "soft_entity_inst", "soft_entity_inst < soft_entity < uobject", false,
     net_kind::position, 0x2000},
    {"FORCE_FIELD", "force_field", "force_field < uobject", false, net_kind::position, 0x2000},
    {"VISUALSCRIPT", "vs_holder", "vs_holder < uobject", false, net_kind::position, 0x2000},
    {"VISUALSCRIPT_REF", "vs_holder_ref", "vs_holder_ref < vs_holder < uobject", false, net_kind::position,
     0x2000},
    {"O_AIPOINT", "ai_point", "ai_point < uobject", false, net_kind::position, 0x2000},
    {"O_INTEREST", "interest_point", "interest_point < uobject", false, net_kind::position, 0x2000},
    {"O_BASEZONE", "base_zone", "base_zone < shaped_object < uobject", false, net_kind::position, 0x2000},
};

// Every registered entity id: the class it makes, its base chain, the item presentation layer on
// the 49 item ids only, and its final layer's kind of replicated state and update-mask bits.
TEST_F(factory_fixture, everyEntityIdMakesItsCataloguedClass) {
    // The 139 registered ids less the four engine ids, G_LEVEL with its blank, G_PERSIS, CAM_TRACK
    // and HUD_MNGR, which have a test of their own. A row dropped by accident fails here, where
    // the loop alone would silently check less.
    ASSERT_EQ(sizeof(catalogue) / sizeof(catalogue[0]), 135u);
    uint32_t hud = 0;
    for (const catalogue_row& row : catalogue) {
        SCOPED_TRACE(row.text);
        // The custom deleter frees the entity at the end of each pass, also when a fatal check
        // leaves the test early.
        std::unique_ptr<uobject, game_test::entity_deleter> o(create_entity(make_clsid(row.text)));
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->final_class_name(), row.class_name);
        std::string chain;
        // Follows the base links until the null above uobject. For TORCH the string grows from
        // "torch" to "torch < lamp" and ends as "torch < lamp < centity < uobject_effect <
        // uobject"; the separator is left out only while the string is empty.
        for (const uobject_type* t = &o->type_record(); t; t = t->base)
            chain += (chain.empty() ? "" : " < ") + std::string(t->name);
        EXPECT_EQ(chain, row.chain);
        EXPECT_EQ(o->net_state_kind(), row.kind);
        EXPECT_EQ(o->class_update_mask(0), row.mask);
        inventory_item* item = uobject_cast<inventory_item>(o.get());
        // The cast must succeed exactly when the chain names the class. strstr looks for a
        // substring, which works because each chain that contains one of these three names also
        // has that class in it: uobject_effect_multi contains "uobject_effect" and derives from
        // it. A new class whose name merely contains one of them would upset the comparison.
        EXPECT_EQ(item != nullptr, std::strstr(row.chain, "inventory_item") != nullptr);
        EXPECT_EQ(uobject_cast<centity>(o.get()) != nullptr, std::strstr(row.chain, "centity") != nullptr);
        EXPECT_EQ(uobject_cast<uobject_effect>(o.get()) != nullptr,
                  std::strstr(row.chain, "uobject_effect") != nullptr);
        // The null test comes first because most objects outside the item classes give a null
        // cast, and they must count as unbound without being asked for a block.
        const bool bound = item && item->get_item_params_block() != nullptr;
        EXPECT_EQ(bound, row.hud_binding);
        // A true flag adds one. The sum is taken from the table, but the check just above ties
        // each flag to the live object, so 49 also limits how many made objects have a block.
        hud += row.hud_binding;
        ASSERT_NE(o->params, nullptr);
        // The parameters carry the id that was asked for, not one chosen by the class: WOMAN and
        // KID both make a kid, yet each object's parameters hold its own id.
        EXPECT_EQ(o->params->class_id, make_clsid(row.text));
    }
    EXPECT_EQ(hud, 49u);
}

// Ids on one line of the catalogue share a class, but each reads the records of its own id.
TEST_F(factory_fixture, sharedClassGroupsMakeOneClassUnderTheirOwnIds) {
    // Built from the table alone, without creating anything. Texts are appended in row order, so
    // the expected lists below must keep that order; DARKCHILD stands between KID and WOMAN in the
    // table but falls into a group of its own, since its class name differs.
    std::map<std::string, std::vector<std::string>> groups;
    for (const catalogue_row& row : catalogue)
        groups[row.class_name].push_back(row.text);
    const std::vector<std::string> women = {"KID", "WOMAN", "WOMAN_STRIP"};
    EXPECT_EQ(groups["kid"], women);
    EXPECT_EQ(groups["centity"], (std::vector<std::string>{"O_ENTITY", "GATEWAY", "O_PHYSICS"}));
    EXPECT_EQ(groups["cplayer_actor"], (std::vector<std::string>{"s_actor", "PLAYER"}));
    for (const std::string& t : women) {
        std::unique_ptr<uobject, game_test::entity_deleter> o(create_entity(make_clsid(t.c_str())));
        ASSERT_NE(o, nullptr);
        // Both arguments are the entity's own id, and the count must be exactly one. If WOMAN used
        // the records of KID, the path for WOMAN would show no request; a repeated read for one
        // object would show two.
        EXPECT_EQ(records.asked(game_test::record_path(make_clsid(t.c_str()), make_clsid(t.c_str()))), 1)
            << t;
    }
}

// The engine objects: made without parameters, with the alignment their class asks for.
TEST_F(factory_fixture, engineObjectsComeFromPlainCreators) {
    // Passed for all the direct creations here, because these creators take no class parameters
    // and there is no record to name.
    const uint32_t key = static_data_key_none;
    void* level = create_object_by_class(make_clsid("G_LEVEL "), key);
    void* game = create_object_by_class(make_clsid("G_PERSIS"), key);
    void* track = create_object_by_class(make_clsid("CAM_TRACK"), key);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(game, nullptr);
    ASSERT_NE(track, nullptr);
    // The creators return untyped pointers, so alignment is checked on the address itself: 16 for
    // the level and the game, 8 for the track player.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(level) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(game) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(track) % 8, 0u);
    // Start values of a track player that has not been given a track: both the stamp and the index
    // are -1, so 0 remains usable as a real value for either.
    EXPECT_EQ(static_cast<camera_track_player*>(track)->start_stamp, -1);
    EXPECT_EQ(static_cast<camera_track_player*>(track)->track_word, 0u);
    EXPECT_EQ(static_cast<camera_track_player*>(track)->track_index, -1);
    EXPECT_STREQ(static_cast<cgame*>(game)->build_tag(), "PC_2013_05_14");
    // The level's input receiver reads its typed data record; no class-parameter record is read.
    for (const std::string& path : records.asked_paths())
        EXPECT_EQ(path.find("static_data"), std::string::npos) << "a plain creator read " << path;
    // create_object_by_class and create_entity differ here. The same id makes an object through
    // the first, but its creator reports that it makes no entities, and the second returns null.
    EXPECT_FALSE(object_factory_find(make_clsid("G_PERSIS"))->makes_entities());
    EXPECT_EQ(create_entity(make_clsid("G_PERSIS")), nullptr);
    // Without the UI linked there is no HUD manager maker.
    EXPECT_EQ(create_object_by_class(make_clsid("HUD_MNGR"), key), nullptr);
    EXPECT_EQ(logged("no HUD manager maker"), 1);
    // The caller owns what a plain creator returns. The pointers are void*, and deleting through
    // void* would run no destructor, so each is cast back to its type first.
    delete static_cast<igame_level*>(level);
    delete static_cast<cgame*>(game);
    delete static_cast<camera_track_player*>(track);
}

// Shutdown deletes every creator with its entry nulled first: a creator being deleted is no longer
// found, and the factory is empty afterwards.
struct watching_creator : direct_creator {
    // Static, like the flag below, because the results are read after object_factory_clear has
    // destroyed the creator that recorded them.
    static int deleted;
    static bool found_itself;
    explicit watching_creator(uint32_t id) : direct_creator(id, [] { return static_cast<void*>(nullptr); }) {}
    // Runs in the middle of the factory's shutdown and looks itself up through the still existing
    // map. class_id belongs to the base class, whose part is destroyed after this body, so it can
    // still be read here.
    ~watching_creator() override {
        ++deleted;
        id_map_entry<object_creator>* e = object_factory().find(class_id);
        // Accepts either outcome that hides the creator: no entry under the id, or an entry whose
        // target no longer points here. The flag is only ever raised, so a later deletion cannot
        // wipe out an earlier hit.
        found_itself = found_itself || (e && e->target == this);
    }
};
int watching_creator::deleted = 0;
bool watching_creator::found_itself = false;

TEST_F(factory_fixture, shutdownNullsEachEntryBeforeDeletingItsCreator) {
    // The registration must succeed, since only then does the factory own the creator and delete
    // it. That needs an id that is not yet in the full table the fixture has registered.
    ASSERT_TRUE(object_factory_register(game_new<watching_creator>(8, make_clsid("TEST_WATCH"))));
    object_factory_clear();
    // Exactly one deletion: zero would mean the factory leaked the creator, and two that it
    // deleted it twice.
    EXPECT_EQ(watching_creator::deleted, 1);
    EXPECT_FALSE(watching_creator::found_itself);
    EXPECT_EQ(object_factory_count(), 0u);
}

// Each kind of replicated state writes its bytes and files what it reads into the entity's
// interpolator, stamped with the session's clock less the message's age.
struct state_case {
    const char* text;
    // Size of the state alone. The message is one byte longer because of its leading flags byte,
    // so PLAYER with 13 writes 14 bytes and headquarter with 1 writes 2.
    uint32_t bytes;
    interp_kind interpolated;
};
// Takes the parameter through WithParamInterface because factory_fixture is already a googletest
// fixture; TestWithParam would bring in a second Test base class.
class replicated_state : public factory_fixture, public ::testing::WithParamInterface<state_case> {
  protected:
    void SetUp() override {
        factory_fixture::SetUp();
        // A clock stuck at 1000 makes the sample stamps exact numbers. It is set up after the base
        // fixture and removed before it in TearDown, so the two are undone in reverse order.
        clock_ = new scoped_net_clock([] { return 1000u; });
    }
    void TearDown() override {
        delete clock_;
        factory_fixture::TearDown();
    }
    scoped_net_clock* clock_ = nullptr;
};

TEST_P(replicated_state, writesItsKindsBytesAndFilesWhatItReads) {
    std::unique_ptr<uobject, game_test::entity_deleter> o(create_entity(make_clsid(GetParam().text)));
    ASSERT_NE(o, nullptr);
    // The position is set by hand in the fourth row of the world matrix, with a fraction and a
    // negative value among the numbers, so that a lost sign or a truncation would show after
    // reading back.
    o->world.m[3][0] = 12.5f;
    o->world.m[3][1] = -3.0f;
    o->world.m[3][2] = 100.25f;
    // Writer and reader must be given the same origin. The object lies at an offset of 2.5, -3 and
    // 0.25 from it, yet the values read back below are expected as world coordinates, not as these
    // offsets.
    const vec3f origin{10.0f, 0.0f, 100.0f};
    storage_ref storage(memory_writer::create());
    {
        // The inner block drops the writer before the length is taken, so anything it does on
        // release has already happened. The storage outlives it, because three readers are made
        // over the same bytes further down.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        o->write_net_state(*w, origin);
    }
    EXPECT_EQ(storage->content_length(), 1u + GetParam().bytes) << "the flags byte and the state";
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    // No interpolator exists after creation or after writing; the first successful read makes it.
    // That is why the pointer is checked on both sides of the read.
    EXPECT_EQ(o->net_interp, nullptr);
    ASSERT_TRUE(o->read_net_state(*r, origin, 40));
    // The reader must use up the whole message. Leftover bytes would mean that reading and writing
    // disagree about the layout, and whatever follows in a longer stream would be read from the
    // wrong place.
    EXPECT_EQ(r->bytes_left(0), 0u);
    ASSERT_NE(o->net_interp, nullptr);
    EXPECT_EQ(o->net_interp->kind(), GetParam().interpolated);
    ASSERT_EQ(o->net_interp->sample_count(), 1u);
    // The clock says 1000 and the message is 40 old, so the sample is stamped 1000 - 40 = 960, the
    // time the state was true and not the time it arrived.
    EXPECT_EQ(o->net_interp->sample_time(0), 960u);
    const net_interpolator* first_interp = o->net_interp;
    // The progress kind is left out because its single byte of state holds no position to compare.
    if (o->net_state_kind() != net_kind::progress) {
        // Every kind but progress starts with the position; one sample answers itself.
        float p[4] = {};
        int extrapolated = -1;
        // Asks for time 960, exactly the stamp of the only sample, so no second sample is needed
        // to answer. The tolerance allows for packing: three raw floats would take 12 bytes, while
        // the smallest states with a position have 6.
        ASSERT_TRUE(o->net_interp->interpolate_net_state(nullptr, p, sizeof p, extrapolated, 960));
        EXPECT_NEAR(p[0], 12.5f, 1e-3f);
        EXPECT_NEAR(p[1], -3.0f, 1e-3f);
        EXPECT_NEAR(p[2], 100.25f, 1e-3f);
    }
    // A second state goes into the same interpolator; a short one is refused.
    ref_ptr<archive_stream> again = archive_reader_create({}, storage->bytes(), storage->content_length());
    ASSERT_TRUE(o->read_net_state(*again, origin, 0));
    // Compares the pointer itself, since a replaced interpolator would have lost the sample from
    // the first read.
    EXPECT_EQ(o->net_interp, first_interp) << "made once, reused after";
    ASSERT_EQ(o->net_interp->sample_count(), 2u);
    // Age 0 gives the stamp 1000 - 0 = 1000. Index 0 held 960 before and holds 1000 now, so the
    // newest sample comes first and the older ones move back.
    EXPECT_EQ(o->net_interp->sample_time(0), 1000u);
    // A one-byte state cut by one byte would leave only the flags byte, so headquarter skips this
    // part. For O_ENTITY the full message has 7 bytes and the cut one 6.
    if (GetParam().bytes > 1) {
        ref_ptr<archive_stream> cut =
            archive_reader_create({}, storage->bytes(), storage->content_length() - 1);
        EXPECT_FALSE(o->read_net_state(*cut, origin, 0));
        // A refused message must leave nothing behind: the count stays at the two samples filed
        // before, so a partly read state never takes part in interpolation.
        EXPECT_EQ(o->net_interp->sample_count(), 2u);
    }
}
// One id for each kind of interpolator checked here. The sizes differ by kind, and WEAPON and
// O_ENTITY show that equal sizes do not mean the same kind: both write 6 bytes but file them into
// different interpolators.
INSTANTIATE_TEST_SUITE_P(kinds, replicated_state,
                         ::testing::Values(state_case{"O_ENTITY", 6, interp_kind::world_object},
                                           state_case{"WEAPON", 6, interp_kind::item},
                                           state_case{"NPC", 16, interp_kind::npc},
                                           state_case{"PLAYER", 13, interp_kind::player},
                                           state_case{"headquarter", 1, interp_kind::headquarter},
                                           state_case{"WEAPON_CLAYMORE", 7, interp_kind::claymore}),
                         [](const ::testing::TestParamInfo<state_case>& i) {
                             // The text becomes part of the test's name. googletest accepts only
                             // letters, digits and underscores there and wants each name once, so
                             // an id with a blank, such as the level's, could not be used
                             // unchanged.
                             return std::string(i.param.text);
                         });

using factory_death = factory_fixture;

// The reserved slot and the operations plain creators lack stop the program.
TEST_F(factory_death, reservedSlotTrapsOnCreatorsWithoutHudItems) {
    // The list crosses several sorts of creator: ordinary entities, the player, a plain creator,
    // and AMMO and HELSING_ARROW, which make inventory items but have no hud binding in the
    // catalogue.
    for (const char* text : {"O_ENTITY", "PLAYER", "AMMO", "HELSING_ARROW", "G_PERSIS", "PARTICLES"}) {
        object_creator* c = object_factory_find(make_clsid(text));
        ASSERT_NE(c, nullptr);
        uobject_params p;
        // EXPECT_DEATH runs the call in a child process and matches the pattern against its error
        // output, so this process survives and the loop goes on to the next creator. The creator
        // is looked up and checked for null beforehand, because a crash on a null pointer would be
        // a death for another reason.
        EXPECT_DEATH(c->get_hud_item(nullptr, &p), "reserved operation") << text;
    }
    object_creator* plain = object_factory_find(make_clsid("G_LEVEL "));
    // A well-formed key with the creator's own id, so that the stop comes from the missing
    // operation and not from a mismatched key. Each pattern names the operation that was called,
    // which tells the two stops apart.
    const class_params_key k{plain->class_id, static_data_key_none};
    EXPECT_DEATH(plain->get_class_params(&k), "get_class_params");
    EXPECT_DEATH(plain->init(nullptr, nullptr), "init");
}

} // namespace
