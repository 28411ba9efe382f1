/*
 * Walks the names in class_id::registered_texts, builds an entity from each and compares how it
 * behaves with literal lists of class names. The first test covers the update mask, root motion,
 * locality, replication and a table of casts; the second sends one hit through each entity. Names
 * for which create_entity gives null are passed over, so both tests count what they made and check
 * that count at the end. The engine's game clock is shared state: the water zone check moves it
 * and puts it back before the next entity.
 */
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/weapons/weapon_classes.h"
#include "game/monsters/monster_classes.h"
#include "game/world/world_classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Compares whole strings with case, so "s_actor" and "PLAYER" need entries of their own. An empty
// set gives false.
bool listed(const char* text, std::initializer_list<const char*> set) {
    for (const char* s : set)
        if (std::strcmp(s, text) == 0) return true;
    return false;
}

// Expands to bare comma-separated names without braces, so that a row can splice it in beside
// others, as in {NPC_CLASSES, "PLAYER", "s_actor"}.
#define NPC_CLASSES                                                                                          \
    "NPC", "NPC_FX", "HUMAN", "LIBRARIAN", "MONSTER", "NOSALIS", "NOSALIS_FEMALE", "NOSACH", "AMEBA",        \
        "SIMPLE", "DUMMY_NPC", "DARK", "SIMPLE_MONSTER", "RAT", "KID", "WOMAN", "WOMAN_STRIP", "DARKCHILD",  \
        "ANOMALY", "HARPY", "LURKER", "WATCHMAN", "BIG_MOTHER", "ARAHIND", "AQUA_MALE_BIG",                  \
        "AQUA_MALE_SMALL", "AQUA_FEMALE", "GRIZLY"
// Used twice: for the "explosive" cast and for the classes that allow root motion with their flag
// cleared. A name added here changes both expectations.
#define DYNAMITES                                                                                            \
    "WEAPON_C4_DYNAMITE", "WEAPON_DYNAMITE", "WEAPON_FLAME_DYNAMITE", "WEAPON_LAUNCHER_TIME",                \
        "WEAPON_STICKY_DYNAMITE"
// Shared by the "ak-74 family" row and the wider "magazined, second" row. WEAPON_AK74 is left out
// because it answers only the wider cast.
#define AK_74_FAMILY "WEAPON_AK74_TEST", "WEAPON_AKSU", "WEAPON_AK_74", "WEAPON_RPK"

// The casts whose layers are classes of the tree, and the classes each answers.
struct cast_row {
    // Only a label, printed when the row's expectation fails.
    const char* cast;
    // A plain function pointer, so that instances of casts_to for unrelated types fit in one
    // array.
    bool (*answers)(uobject*);
    // An initializer_list does not own its elements. The names stay valid because the rows are
    // brace-initialised in a namespace-scope array, which keeps the backing arrays alive as long
    // as itself.
    std::initializer_list<const char*> classes;
};
// Asks both the pointer cast and the type query, and says yes only if they agree. A listed class
// therefore fails its row when either one denies it.
template <class T> bool casts_to(uobject* o) {
    T* t = uobject_cast<T>(o);
    return t != nullptr && uobject_is<T>(o);
}
// Each row is checked against every entity made, in both directions: a class that answers without
// being listed fails just like a listed one that does not answer. A class may stand in several
// rows: "TORCH" is under both "lamp" and "torch", while "o_hlamp" is under "lamp" alone. A newly
// registered class has to be added to each row whose cast it answers.
const cast_row casts[] = {
    {"creature", &casts_to<base_npc>, {NPC_CLASSES, "PLAYER", "s_actor"}},
    {"monster",
     &casts_to<monster>,
     {"AMEBA", "AQUA_FEMALE", "AQUA_MALE_BIG", "AQUA_MALE_SMALL", "ARAHIND", "BIG_MOTHER", "DARK", "GRIZLY",
      "HARPY", "LIBRARIAN", "LURKER", "MONSTER", "NOSACH", "NOSALIS", "NOSALIS_FEMALE", "SIMPLE_MONSTER",
      "WATCHMAN"}},
    {"human", &casts_to<human>, {"NPC", "NPC_FX", "HUMAN", "PLAYER", "s_actor"}},
    {"player", &casts_to<cplayer>, {"PLAYER", "s_actor"}},
    {"lamp", &casts_to<lamp>, {"o_hlamp", "TORCH"}},
    {"torch", &casts_to<torch>, {"TORCH"}},
    {"explosive", &casts_to<dynamite>, {DYNAMITES}},
    {"claymore", &casts_to<claymore>, {"WEAPON_CLAYMORE"}},
    {"gas mask", &casts_to<gasmask>, {"GASMASK"}},
    {"night vision", &casts_to<nightvision>, {"NIGHTVISION"}},
    {"filter", &casts_to<filter>, {"FILTER"}},
    {"medical kit", &casts_to<medkit>, {"MEDKIT"}},
    {"hellbreath", &casts_to<weapon_hellbreath>, {"WEAPON_HELLBREATH"}},
    {"ak-74 family", &casts_to<weapon_ak_74>, {AK_74_FAMILY}},
    {"2012", &casts_to<weapon_2012>, {"WEAPON_2012"}},
    {"dagger", &casts_to<dagger>, {"WEAPON_DAGGER"}},
    {"magazined, second",
     &casts_to<weapon_5_45>,
     {"WEAPON_2012", "WEAPON_AK74", AK_74_FAMILY, "WEAPON_PADONAG", "WEAPON_PREVED", "WEAPON_SAIGA",
      "WEAPON_TUMAK", "WEAPON_UBLUDOK", "WEAPON_VENTIL", "WEAPON_VSV", "WEAPON_VYHLOP"}},
    {"ammunition", &casts_to<ammo>, {"AMMO"}},
    {"arrow", &casts_to<arrow>, {"HELSING_ARROW"}},
    {"ladder", &casts_to<ladder>, {"LADDER"}},
    {"mounted gun", &casts_to<kulemet>, {"KULEMET"}},
    {"station stand", &casts_to<station_stand>, {"STATION_STAND"}},
    {"usable station", &casts_to<station>, {"DREZINA_HAND", "DREZINA_MOTO", "KULEMET", "STATION_STAND"}},
    {"hand-car", &casts_to<drezina>, {"DREZINA_HAND", "DREZINA_MOTO"}},
    {"hand-car with hands", &casts_to<drezina_hand>, {"DREZINA_HAND"}},
    {"ai point", &casts_to<ai_point>, {"O_AIPOINT", "PATROL_POINT"}},
    {"patrol point", &casts_to<patrol_point>, {"PATROL_POINT"}},
    {"interest object", &casts_to<interest_point>, {"O_INTEREST"}},
    {"proxy", &casts_to<proxy>, {"PROXY"}},
    {"script holder", &casts_to<vs_holder>, {"VISUALSCRIPT", "VISUALSCRIPT_REF"}},
    {"force field", &casts_to<force_field>, {"FORCE_FIELD"}},
    {"soft entity instance", &casts_to<soft_entity>, {"SOFT_ENTITY", "SOFT_ENTITY_INST"}},
    {"water zone", &casts_to<waterzone>, {"O_WATERZONE"}},
    {"claymore zone", &casts_to<claymore_zone>, {"CLAYMORE_ZONE"}},
    {"heap zone", &casts_to<heap_zone>, {"HEAP_ZONE"}},
    {"zone", &casts_to<base_zone>, {"BUSH_ZONE", "HEAP_ZONE", "O_BASEZONE", "O_WATERZONE", "WEB_ZONE"}},
    {"ragdoll", &casts_to<simple_npc>, {"RAGDOLL", "SIMPLE_NPC"}},
    {"explosion", &casts_to<explosion>, {"O_EXPLOSION"}},
    {"heap", &casts_to<heap>, {"HEAP"}},
    {"bush", &casts_to<bush>, {"BUSH"}},
    {"bush zone", &casts_to<bush_zone>, {"BUSH_ZONE"}},
    {"web", &casts_to<web>, {"WEB"}},
    {"web zone", &casts_to<web_zone>, {"WEB_ZONE"}},
    {"siege bomb", &casts_to<siege_bomb>, {"siege_bomb"}},
    {"headquarter", &casts_to<headquarter>, {"headquarter"}},
    {"breakable ice", &casts_to<breakable_ice>, {"BREAKABLE_ICE"}},
    {"breakable advanced", &casts_to<breakable_advanced>, {"BREAKABLE_ADVANCED"}},
    {"stretchy", &casts_to<stretchy_object>, {"STRETCHY_HAND", "STRETCHY_HANDLEFT", "STRETCHY_MAN"}},
    {"laser", &casts_to<weapon_item_laser>, {"WEAPON_ITEM_LASER"}},
    {"grenade launcher", &casts_to<weapon_item_noobetube>, {"WEAPON_ITEM_NOOBETUBE"}},
    {"lurker", &casts_to<lurker>, {"LURKER"}},
    {"nosalis", &casts_to<nosalis>, {"NOSALIS"}},
    {"harpy", &casts_to<harpy>, {"HARPY"}},
    {"watchman", &casts_to<watchman>, {"WATCHMAN"}},
    {"dark", &casts_to<dark>, {"DARK", "SIMPLE_MONSTER"}},
    {"big mother", &casts_to<big_mother>, {"BIG_MOTHER"}},
    {"aqua male", &casts_to<aqua_male>, {"AQUA_MALE_BIG", "AQUA_MALE_SMALL"}},
    {"aqua male big", &casts_to<aqua_male_big>, {"AQUA_MALE_BIG"}},
    {"aqua male small", &casts_to<aqua_male_small>, {"AQUA_MALE_SMALL"}},
    {"aqua female", &casts_to<aqua_female>, {"AQUA_FEMALE"}},
    {"arahind", &casts_to<arahind>, {"ARAHIND"}},
    {"ameba", &casts_to<ameba>, {"AMEBA"}},
    {"nosach", &casts_to<nosalis_female>, {"NOSACH", "NOSALIS_FEMALE"}},
    {"biomass", &casts_to<biomass_large>, {"BIOMASS_LARGE"}},
    {"broadened lian", &casts_to<broadened_lian>, {"BROADENED_LIAN"}},
    {"lian", &casts_to<lian>, {"LIAN"}},
};

// Over every registered class: the update mask, and the casts to the layers that the classes
// answer by their tree.
TEST_F(factory_fixture, everyClassAnswersItsMaskAndCastsByTheTable) {
    uint32_t made = 0;
    for (uint32_t i = 0; i < class_id::registered_count; ++i) {
        const char* text = class_id::registered_texts[i];
        // The smart pointer hands the entity to the test deleter at the end of each pass,
        // including the passes that leave early.
        entity_ptr o(create_entity(make_clsid(text)));
        if (!o) continue; // the plain creators make no entities
        ++made;
        SCOPED_TRACE(text);
        // Taken from the cast and not from the names, so the mask expectation below leans on the
        // same cast that the "creature" row later checks by name.
        const bool character = uobject_is<base_npc>(o.get());
        const bool zero =
            character || listed(text, {"BUSH_ZONE", "CLAYMORE_ZONE", "DREZINA_HAND", "DREZINA_MOTO",
                                       "HEAP_ZONE", "HELSING_ARROW", "KULEMET", "LADDER", "O_EXPLOSION",
                                       "O_WATERZONE", "PATROL_POINT", "STATION_STAND"});
        EXPECT_EQ(o->class_update_mask(0), zero ? 0u : 0x2000u);
        const bool player = listed(text, {"PLAYER", "s_actor"});
        if (centity* c = uobject_cast<centity>(o.get())) {
            // Bit 19 of the entity flags, but the player and the explosives always.
            c->entity_flags &= ~(1u << 19);
            // With the bit cleared, whatever creation left in it, only the two player names and
            // the dynamites may still answer true.
            EXPECT_EQ(o->allows_root_motion(0), player || listed(text, {DYNAMITES}));
            c->entity_flags |= 1u << 19;
            EXPECT_TRUE(o->allows_root_motion(0));
        }
        // Effects tell local from not local by their id: 0xFFFF counts as local, and 7 is merely a
        // sample of an ordinary id.
        if (uobject_is<uobject_effect>(o.get())) {
            o->id = 0xFFFF;
            EXPECT_TRUE(o->is_local());
            o->id = 7;
            EXPECT_FALSE(o->is_local());
        }
        if (waterzone* z = uobject_cast<waterzone>(o.get())) {
            // Only while a blend or a move runs; a duration reaching past the clock's range counts.
            // The clock well past zero, whatever an earlier test left it at, so that the start
            // 100 ms ago does not wrap.
            const uint32_t clock_before = g_engine.timer.game_ms;
            g_engine.timer.game_ms = 100000;
            // As created, before a start time and duration are set, the zone has nothing running.
            EXPECT_FALSE(o->is_replicable());
            // The start is 99900. A duration of 100 ends at 100000, which is now and already
            // counts as over; 101 ends at 100001 and still runs.
            z->start_time = g_engine.timer.game_ms - 100;
            z->duration = 100;
            EXPECT_FALSE(o->is_replicable()) << "ended now";
            z->duration = 101;
            EXPECT_TRUE(o->is_replicable());
            // 0xFFFFFF00 + 0x200 is 0x100000100. Cut to 32 bits it would be 256, far below the
            // clock's 100000, and the zone would wrongly read as ended.
            z->start_time = 0xFFFFFF00u;
            z->duration = 0x200;
            EXPECT_TRUE(o->is_replicable()) << "the sum does not wrap";
            // The checks above are EXPECTs, which do not leave the function, so this restore is
            // reached even after one fails.
            g_engine.timer.game_ms = clock_before;
        } else {
            // Outside water zones the answer is fixed by class: these names refuse replication and
            // the rest must allow it.
            EXPECT_EQ(o->is_replicable(),
                      !listed(text, {"WEAPON_ITEM", "WEAPON_ITEM_LASER", "WEAPON_ITEM_NOOBEGUN",
                                     "WEAPON_ITEM_NOOBETUBE", "BREAKABLE_ADVANCED", "BREAKABLE_ICE",
                                     "FORCE_FIELD", "O_AIPOINT", "O_INTEREST", "PATROL_POINT", "SOFT_ENTITY",
                                     "SOFT_ENTITY_INST", "STATICPROP", "STATICPROP_BREAKABLE"}));
        }
        for (const cast_row& row : casts)
            EXPECT_EQ(row.answers(o.get()), listed(text, row.classes)) << row.cast;
    }
    // Without this floor the test would pass if creation failed for every name, since each pass
    // would just be skipped.
    EXPECT_GT(made, 130u);
}

// The hit handler each class reaches: the classes that keep the object's answer take any hit,
// even one without a number for its power, which every entity handler drops; the items' handler is
// the one both item interfaces reach.
TEST_F(factory_fixture, everyClassReachesTheHitHandlerOfTheTable) {
    uint32_t made = 0;
    for (uint32_t i = 0; i < class_id::registered_count; ++i) {
        const char* text = class_id::registered_texts[i];
        entity_ptr o(create_entity(make_clsid(text)));
        if (!o) continue;
        // Handlers of their own that their layers give them; until then they keep the object's.
        if (listed(text, {"O_WATERZONE", "SOFT_ENTITY", "SOFT_ENTITY_INST"})) continue;
        // Counted after both skips, so the three classes left out above do not help to reach the
        // floor at the end.
        ++made;
        SCOPED_TRACE(text);
        // The classes expected to return true for the hit below. A class that gains a handler of
        // its own which drops such hits has to leave this list.
        const bool object_answer =
            listed(text, {"ANIM_OBJECT",  "BREAKABLE_ICE", "BUSH_ZONE",         "CLAYMORE_ZONE", "EFFECT",
                          "EFFECTM",      "FORCE_FIELD",   "HANDS_FOR_DREZINA", "HEAP_ZONE",     "LADDER",
                          "O_AIPOINT",    "O_BASEZONE",    "O_EXPLOSION",       "O_INTEREST",    "PARTICLES",
                          "PATROL_POINT", "PLAYERS_HANDS", "PLAYERS_KNIFE",     "PLAYER_TIMER",  "PROXY",
                          "STATICPROP",   "VISUALSCRIPT",  "VISUALSCRIPT_REF",  "WEB_ZONE"});
        hit_desc h;
        // A NaN compares false with every number, itself included, so a handler that asks for a
        // power above some bound finds it missing.
        h.power = std::numeric_limits<float>::quiet_NaN();
        inventory_item* item = uobject_cast<inventory_item>(o.get());
        // Only the growth of the counter is tested, so its value after creation does not matter.
        // Entities that are not items have no counter and get 0.
        const uint32_t before = item ? item->hits_handled : 0;
        EXPECT_EQ(o->hit(h), object_answer);
        if (item) {
            // The counter grows by one per call even when the hit is refused. That is what shows
            // the handler was reached, as a false result alone could come from elsewhere.
            EXPECT_EQ(item->hits_handled, before + 1);
            EXPECT_FALSE(item->item_hit(h));
            EXPECT_EQ(item->hits_handled, before + 2) << "the item interface reaches the same handler";
        }
    }
    EXPECT_GT(made, 130u);
}

} // namespace
