// The game object's queries: network property declarations and their check, the platform
// statistics, the index lookups, and the rule for the two ends of a physical link.
#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/entity/uobject/uobject_params.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_queries.h"
#include "game/session/tables/game_tables.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "game/weapons/weapon_classes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These checks put small, hand-filled tables, inventories and link ends before the queries that
// gameplay code asks, and look at both the answer and what happens to the caller's output on
// failure. Most tests are lists of cases run through one call, with outputs preset to a marker
// value and a log recorder catching messages. Property queries work directly on a table. Item keys
// are tried twice, first against a stub inventory and then through a game, a level and a real
// player, which have to be connected in that order. Link tests first judge a pair of ready-made
// ends, then the step that resolves an end from an object.
net_props prop(const char* name, int32_t min, int32_t def, int32_t max) {
    net_props p;
    p.name = str_shared(name);
    p.min_value = min;
    p.def_value = def;
    p.max_value = max;
    return p;
}

// The order of appending fixes the ids the tests use: 0 is a plain range from 0 to 10, 1 a bit set
// and 2 a token list. The bit set has minimum and maximum 0, so any range check applied to it by
// mistake would show. The default of the token property, 7, is not among its tokens.
game_tables& three_props(game_tables& t) {
    t.net_prop_table.push_back(prop("score", 0, 3, 10));
    net_props bits = prop("doors", 0, 0, 0);
    bits.bitwise = true;
    bits.bit_names.resize(32);
    bits.bit_names[5] = str_shared("door5");
    t.net_prop_table.push_back(static_cast<net_props&&>(bits));
    net_props tokens = prop("mode", 0, 7, 100);
    tokens.tokenized = true;
    tokens.persistent = true;
    for (int32_t v : {-1, 20, 30})
        tokens.tokens.push_back(value_name{"", uint32_t(v)});
    t.net_prop_table.push_back(static_cast<net_props&&>(tokens));
    return t;
}

// A range includes both ends: 0 and 10 pass, while 12 becomes 10 and -4 becomes 0, each with a log
// line. A token property ignores its range: 25 lies within 0 to 100 but is no token, so it becomes
// the default 7 without a line. The value -1 is refused the same way although a token holds it. An
// unknown id fails and leaves the value alone.
TEST(net_prop_check, rangesClampTokensMatchAndBitSetsTakeAnything) {
    game_tables t;
    three_props(t);
    const struct {
        uint32_t id;
        int32_t value;
        bool ok;
        int32_t after;
        bool logged;
    } cases[] = {{0, 12, false, 10, true}, {0, -4, false, 0, true},    {0, 10, true, 10, false},
                 {0, 0, true, 0, false},   {1, -99, true, -99, false}, {1, 1 << 30, true, 1 << 30, false},
                 {2, 30, true, 30, false}, {2, 25, false, 7, false},   {2, -1, false, 7, false},
                 {3, 5, false, 5, false}};
    for (const auto& c : cases) {
        // A new recorder for each case keeps an earlier case's message from counting for a later
        // one.
        test_support::log_recorder log;
        int32_t v = c.value;
        EXPECT_EQ(net_prop_check(t, c.id, &v), c.ok) << c.id << " " << c.value;
        EXPECT_EQ(v, c.after) << c.id << " " << c.value;
        EXPECT_EQ(log.contains("!NET PROP value range check failed"), c.logged);
    }
    test_support::log_recorder log;
    int32_t v = 12;
    net_prop_check(t, 0, &v);
    // The line shows the value as it was passed in, 12, and not the 10 it is clamped to, so the
    // message has to be made before or apart from the change.
    EXPECT_TRUE(log.has_line("!NET PROP value range check failed [score] [0] <= [12] <= [10]"));
}

TEST(net_prop_check, declarationsAnswerByIndexAndAbsentOnesSaySo) {
    game_tables t;
    three_props(t);
    EXPECT_STREQ(net_prop_name(t, 2), "mode");
    EXPECT_STREQ(net_prop_name(t, 3), "");
    int32_t def = 0;
    EXPECT_TRUE(net_prop_default(t, 2, &def));
    EXPECT_EQ(def, 7);
    // A false answer does not mean that no default was written: property 0 returns false and still
    // delivers 3. Of the three properties only "mode", which returns true, is marked persistent.
    EXPECT_FALSE(net_prop_default(t, 0, &def));
    EXPECT_EQ(def, 3);
    EXPECT_FALSE(net_prop_default(t, 9, &def));
    const str_shared* bits = nullptr;
    // The extra output starts at 9 so that the 0 checked below is seen to be written. Outputs that
    // are not wanted may be null, and a property that is no bit set resets the count to 0 instead
    // of leaving the 32 from before.
    uint32_t n = 0, extra = 9;
    EXPECT_TRUE(net_prop_bits(t, 1, &bits, &n, nullptr, &extra));
    ASSERT_EQ(n, 32u);
    EXPECT_STREQ(bits[5].c_str(), "door5");
    EXPECT_EQ(extra, 0u);
    EXPECT_FALSE(net_prop_bits(t, 0, &bits, &n, nullptr, nullptr));
    EXPECT_EQ(n, 0u);
    // The game's rules for the stores answer from the same tables.
    table_net_prop_rules rules(&t);
    EXPECT_STREQ(rules.prop_name(0), "score");
    // Here the checked value is returned rather than written through a pointer, and there is no
    // success flag: 12 comes back as 10 for property 0, and unchanged for the unknown property 7.
    EXPECT_EQ(rules.check_value(0, 12), 10u);
    EXPECT_EQ(rules.check_value(7, 12), 12u);
    EXPECT_EQ(rules.last_index(), 2u) << "three properties";
    // An index of the last property has no ordinary value when there are none, so the answer is
    // 0xFFFFFFFF, which is -1 in unsigned form. Adding 1 to it gives 0.
    EXPECT_EQ(table_net_prop_rules(nullptr).last_index(), 0xFFFFFFFFu) << "no tables, no properties";
    EXPECT_EQ(table_net_prop_rules(&t).prop_count(), 2u);
}

// Statistic names are matched with their case, and a null name is answered with null instead of
// being read. The table lookups are given one sound and otherwise empty tables, so that indices
// just past the end and far beyond it both get the neutral answer: zero, false, null or an empty
// string.
TEST(game_queries, statisticsAndIndexLookupsAnswerTheAbsentResult) {
    ASSERT_NE(find_stat_desc("LEADERBOARD_TIME"), nullptr);
    EXPECT_EQ(find_stat_desc("LEADERBOARD_TIME")->id, 0x20000008u);
    EXPECT_EQ(find_stat_desc("LEADERBOARD_TIME")->size, 8u);
    EXPECT_EQ(find_stat_desc("leaderboard_time"), nullptr);
    EXPECT_EQ(find_stat_desc(nullptr), nullptr);

    game_tables t;
    sound_type s;
    s.range = 4;
    s.type = 2;
    s.name = str_shared("step");
    t.sound_types.push_back(s);
    EXPECT_FLOAT_EQ(t.sound_type_range(0), 4.0f);
    EXPECT_FLOAT_EQ(t.sound_type_range(1), 0.0f);
    EXPECT_EQ(t.sound_type_kind(0), 2u);
    EXPECT_STREQ(t.sound_type_name(5).c_str(), "");
    EXPECT_FALSE(t.hit_type_blood(0));
    EXPECT_EQ(t.behaviour(0), nullptr);
    EXPECT_EQ(t.damage_preset_at(0), nullptr);
    EXPECT_EQ(t.achievement_trophy_id(3), 0u);
    EXPECT_STREQ(t.inner_shape_name(0).c_str(), "");
    EXPECT_EQ(t.weapon_class_of(999).class_id, 0u);
}

TEST(game_queries, ammunitionChoicesFollowTheNameList) {
    game_test::record_store store;
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(
        content::compile_typed_data("data \"scripts\\\\ammo_type.bin\" {\nammo_type : array \"rec_%04d\" {\n"
                                    "{\nname : stringz = \"shells\"\nid : u32 = 4\n}\n{\nname : stringz = "
                                    "\"bullets\"\nid : u32 = 1\n}\n}\n}\n",
                                    "fixture", true, files, err))
        << err.text();
    store.put("content\\scripts\\ammo_type.bin", files[0].bytes);
    game_tables t;
    t.load_all();
    u_vector<prop_choice> choices;
    // An entry already in the list must survive, so the choices are appended and not rebuilt. The
    // result is the kept entry, then bullets, then shells, although the file has shells first.
    prop_choice first;
    first.label = str_shared("kept");
    choices.push_back(first);
    ASSERT_TRUE(ammo_type_choices(t, choices));
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_STREQ(choices[1].label.c_str(), "bullets");
    EXPECT_EQ(choices[1].value, choices[1].label);
    EXPECT_EQ(choices[2].index, 0xFFFFu);
    EXPECT_EQ(choices[2].flags, 0x1FE0000u);
}

// Position 0 is a valid answer meaning no weapon class, while -1 means that the class is not in
// the list, so callers must not treat the two alike. WEAPON_MAG is accepted as a weapon id by the
// class check elsewhere, but that alone does not put it in this list.
TEST(game_queries, weaponIndexOfZeroFindsTheEntryOfNoClass) {
    game_test::factory_scope factory;
    cgame game;
    EXPECT_EQ(game.weapon_index_of(0), 0);
    EXPECT_EQ(game.weapon_index_of(0xFFFFFFFFu), 0) << "-1 is no class too";
    const int32_t flame = game.weapon_index_of(make_clsid("WEAPON_FLAME"));
    ASSERT_GT(flame, 0);
    // The position is turned back into a class to show that both lookups count places in the same
    // list.
    EXPECT_EQ(game.tables.weapon_class_of(uint32_t(flame)).class_id, make_clsid("WEAPON_FLAME"));
    EXPECT_EQ(game.weapon_index_of(make_clsid("WEAPON_MAG")), -1) << "not registered here";
}

// ---- item keys -------------------------------------------------------------------------------------

struct inventory : player_inventory_view {
    // This stub lets each case set the answers directly. The count is the same whichever item is
    // asked about, only ammunition type 3 has a box, and only an item named "gun" uses ammunition.
    uobject* active = nullptr;
    uobject* about_to_use = nullptr;
    uobject* rounds = nullptr;
    uint32_t held = 1;
    uobject* active_item() const override { return active; }
    uobject* use_item() const override { return about_to_use; }
    uint32_t count_of(const uobject*) const override { return held; }
    uobject* item_of_ammo_type(uint32_t type) const override { return type == 3 ? rounds : nullptr; }
    bool weapon_ammo_type(const uobject* item, uint32_t* type) const override {
        if (!item || item->name != str_shared("gun")) return false;
        *type = 3;
        return true;
    }
};

// For use_ammo with the gun, the gun gives type 3, type 3 gives the box, and the box's name is the
// answer as long as the held count is above 0. A box or the dynamite answers with its own name.
// The rock is neither ammunition nor a weapon and fails, though active_item may still name it.
TEST(item_keys, eachKeyNamesItsItemWhileTheInventoryHoldsIt) {
    const struct {
        const char* name;
        const char* class_name;
    } kinds[] = {
        {"gun", "WEAPON_AK_74"}, {"shells", "AMMO"}, {"tnt", "WEAPON_C4_DYNAMITE"}, {"rock", "STATICPROP"}};
    test_entity items[4];
    uobject_params params[4];
    for (int i = 0; i < 4; ++i) {
        params[i].class_id = make_clsid(kinds[i].class_name);
        items[i].params = &params[i];
        items[i].name = str_shared(kinds[i].name);
    }
    inventory inv;
    inv.active = &items[3];
    inv.rounds = &items[1];
    const struct {
        const char* key;
        uobject* about_to_use;
        uint32_t held;
        const char* want; // null: false and the name left alone
    } cases[] = {{"active_item", nullptr, 1, "rock"}, {"use_item", &items[0], 1, "gun"},
                 {"use_item", nullptr, 1, nullptr},   {"use_ammo", &items[0], 1, "shells"},
                 {"use_ammo", &items[0], 0, nullptr}, {"use_ammo", &items[1], 2, "shells"},
                 {"use_ammo", &items[2], 1, "tnt"},   {"use_ammo", &items[3], 1, nullptr},
                 {"no_key", &items[0], 1, nullptr}};
    for (const auto& c : cases) {
        inv.about_to_use = c.about_to_use;
        inv.held = c.held;
        str_shared name("before");
        EXPECT_EQ(resolve_item_key(&inv, c.key, &name), c.want != nullptr) << c.key;
        EXPECT_STREQ(name.c_str(), c.want ? c.want : "before") << c.key;
    }
    str_shared name("before");
    EXPECT_FALSE(resolve_item_key(nullptr, "active_item", &name));
    // The parameter blocks are declared after the items and so are destroyed before them. Clearing
    // the pointers keeps the items from being destroyed while pointing at blocks that are already
    // gone.
    for (test_entity& e : items)
        e.params = nullptr;
}

// The level's player answers the keys from what it holds and what it is about to use: a box or
// a knife names itself while the inventory holds one like it, a firearm the box of its ammunition.
struct player_item_keys : game_test::factory_fixture {
    using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
    static constexpr uint32_t rounds_key = 0x545u, shells_key = 0x1212u;
    // The order matters. The level lets go of the player first, then the items are destroyed while
    // the player and the inventory they refer to still exist, then the player goes. The base
    // fixture is torn down last because these objects were created from the classes it provides.
    void TearDown() override {
        level.set_player(nullptr);
        g_level = nullptr;
        for (entity_ptr& e : made)
            e.reset();
        player.reset();
        game_test::factory_fixture::TearDown();
    }
    // Player and inventory must be set before a held item is made, because held links the item to
    // both. The entity is stored in made before the cast is tried, so it is still cleaned up when
    // the cast fails and null is returned.
    inventory_item* make(const char* class_name, const char* name, uint32_t key, uint8_t kind, uint32_t count,
                         bool held) {
        made.emplace_back(create_entity(make_clsid(class_name), key));
        auto* i = uobject_cast<inventory_item>(made.back().get());
        if (!i) return nullptr;
        i->name = str_shared(name);
        i->force_slot = true;
        i->forced_slot = kind;
        i->set_count(count);
        if (held) {
            i->parent.set_object(player.get());
            // Listed as made: a lone rifle keeps its kind rather than taking the pistol's place.
            inv->items.push_back(i);
            i->holder = inv;
            // The item was put straight into the list without going through the inventory's own
            // calls, so the slot table no longer matches and has to be marked as out of date.
            inv->slot_table_valid = 0;
        }
        return i;
    }
    // The name is checked here and the success flag is left to the caller, so a test that ignores
    // the result checks only half the answer. A null want stands for a name left as it was.
    bool resolve(const char* key, const char* want) {
        str_shared name("before");
        const bool ok = game.resolve_item_key(key, &name);
        EXPECT_STREQ(name.c_str(), want ? want : "before") << key;
        return ok;
    }
    cgame game;
    igame_level level;
    entity_ptr player;
    player_inventory* inv = nullptr;
    std::vector<entity_ptr> made;
};

TEST_F(player_item_keys, theKeysNameTheHeldItemTheUseTargetAndItsAmmunition) {
    str_shared name("before");
    EXPECT_FALSE(game.resolve_item_key("active_item", &name)) << "no level";
    player.reset(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(player);
    g_level = &level;
    EXPECT_FALSE(game.resolve_item_key("active_item", &name)) << "no player";
    level.set_player(player.get());
    cplayer& p = *uobject_cast<cplayer>(player.get());
    inv = static_cast<player_inventory*>(p.get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());

    inventory_item* rounds = make("AMMO", "rounds", rounds_key, 20, 30, true);
    inventory_item* rifle = make("WEAPON_AK_74", "rifle", 0xFFFFFFFFu, primary_slot_1, 0, true);
    inventory_item* knives = make("WEAPON_DAGGER", "knives", 0xFFFFFFFFu, 0, 2, true);
    inventory_item* loose_rounds = make("AMMO", "loose rounds", rounds_key, 20, 10, false);
    inventory_item* loose_shells = make("AMMO", "loose shells", shells_key, 20, 10, false);
    inventory_item* shotgun = make("WEAPON_REVOLVER", "shotgun", 0xFFFFFFFFu, primary_slot_2, 0, false);
    inventory_item* mask = make("GASMASK", "mask", 0xFFFFFFFFu, 4, 1, false);
    ASSERT_TRUE(rounds && rifle && knives && loose_rounds && loose_shells && shotgun && mask);
    // A firearm and its ammunition are matched by key. The rifle's boxes use rounds_key and one is
    // held; the shotgun's use shells_key and exist only as a loose box outside the inventory, so
    // the two give opposite answers for use_ammo.
    uobject_cast<weapon_magazined_base>(rifle)->ammo_key = rounds_key;
    uobject_cast<weapon_magazined_base>(shotgun)->ammo_key = shells_key;
    ASSERT_NE(knives->as_missile(), nullptr);

    EXPECT_FALSE(resolve("active_item", nullptr)) << "empty hands";
    // Holding the rifle does not make it the active item: the key fails until this request has
    // been pushed.
    hands_request in_hands;
    in_hands.item = 1;
    in_hands.action = 1;
    inv->push_request(in_hands);
    EXPECT_TRUE(resolve("active_item", "rifle"));

    const struct {
        uobject* target;
        const char* use_item;
        const char* use_ammo; // null: false
    } cases[] = {
        {nullptr, nullptr, nullptr},
        {rifle, "rifle", "rounds"},    // the held box of the rifle's ammunition
        {shotgun, "shotgun", nullptr}, // no box of its ammunition held
        {loose_rounds, "loose rounds", "loose rounds"},
        {loose_shells, "loose shells", nullptr},
        {knives, "knives", "knives"}, // a thrown weapon names itself
        {mask, "mask", nullptr},      // neither ammunition nor a weapon
    };
    for (const auto& c : cases) {
        // The player keeps only a weak reference to its target, so an empty one stands for having
        // none.
        p.use_target = c.target ? c.target->get_self_ref() : weak_ref();
        EXPECT_EQ(resolve("use_item", c.use_item), c.use_item != nullptr) << c.use_item;
        EXPECT_EQ(resolve("use_ammo", c.use_ammo), c.use_ammo != nullptr) << c.use_item;
    }
    rounds->set_count(0);
    p.use_target = rifle->get_self_ref();
    EXPECT_FALSE(resolve("use_ammo", nullptr)) << "an empty box is none held";
    p.use_target = weak_ref();
    // Held items are taken out of the inventory and freed from their parent before the fixture
    // destroys them. The loop walks made and not the inventory's list, so it does not depend on a
    // list that releasing an item may change.
    for (entity_ptr& e : made)
        if (auto* i = uobject_cast<inventory_item>(e.get()); i && i->holder) {
            inv->release_item(i, true);
            i->parent.reset();
        }
}

// ---- links ------------------------------------------------------------------------------------------

link_end holder_end(const char* name, bool rigid, uint16_t bone) {
    // Only the addresses of these integers are used, as two different non-null holders. They are
    // static so that the addresses stay valid after the function returns. Rigid ends share one
    // address and soft ends the other.
    static const int h[2] = {0, 0};
    link_end e;
    e.name = name;
    e.holder = &h[rigid ? 1 : 0];
    e.rigid = rigid;
    e.bone = bone;
    return e;
}

// The bone is set to 4 so that it can be seen when a successful pairing resets it to 0xFFFF.
link_end mover_end(const char* name) {
    link_end e;
    e.name = name;
    e.mov_control = true;
    e.bone = 4;
    return e;
}

// When the second holder is soft the ends trade places whole, bone included: a with bone 1 and b
// with bone 2 become b with 2 and a with 1. Two soft ends or two movers fail and keep their order
// and bones. A mover paired with a holder succeeds and loses its bone. The messages name the
// second end before the first.
TEST(link_pairs, theSoftHolderGoesFirstAndImpossiblePairsFail) {
    const struct {
        const char* what;
        link_end first, second;
        bool ok;
        const char* first_after;
        uint16_t first_bone, second_bone;
        const char* line;
    } cases[] = {
        {"two rigid", holder_end("a", true, 1), holder_end("b", true, 2), true, "a", 1, 2, nullptr},
        {"soft second", holder_end("a", true, 1), holder_end("b", false, 2), true, "b", 2, 1, nullptr},
        {"soft first", holder_end("a", false, 1), holder_end("b", true, 2), true, "a", 1, 2, nullptr},
        {"two soft", holder_end("a", false, 1), holder_end("b", false, 2), false, "a", 1, 2,
         "G: both objects in link cannot be soft enitity! [b]-[a]"},
        {"two movers", mover_end("a"), mover_end("b"), false, "a", 4, 4,
         "G: both objects in link cannot be mov control! [b]-[a]"},
        {"mover second", holder_end("a", true, 1), mover_end("b"), true, "a", 1, 0xFFFF, nullptr},
        {"mover first", mover_end("a"), holder_end("b", true, 2), true, "a", 0xFFFF, 2, nullptr},
        {"nothing", link_end{}, holder_end("b", true, 2), false, "", 0xFFFF, 2,
         "G: unsuported combination of objects for link! [b]-[]"},
    };
    for (const auto& c : cases) {
        // The decision changes its arguments, so it works on copies and the expected values in the
        // table stay intact.
        link_end first = c.first, second = c.second;
        test_support::log_recorder log;
        EXPECT_EQ(decide_link_pair(first, second, "joint [%s]"), c.ok) << c.what;
        EXPECT_STREQ(first.name, c.first_after) << c.what;
        EXPECT_EQ(first.bone, c.first_bone) << c.what;
        EXPECT_EQ(second.bone, c.second_bone) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.has_line(c.line)) << c.what;
            // A failure logs two lines: the reason, then the caller's format filled with the first
            // end's name. A success must log nothing at all.
            EXPECT_TRUE(log.has_line(std::string("joint [") + first.name + "]")) << c.what;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.what;
        }
    }
}

TEST(link_pairs, anObjectOfNoLinkableKindIsRefusedAndTheCallersFormatNamesIt) {
    test_entity e;
    e.name = str_shared("lamp");
    link_end end;
    test_support::log_recorder log;
    EXPECT_FALSE(resolve_link_side(&e, str_shared("bone01"), &end));
    EXPECT_TRUE(log.has_line("!P unknown type of object passed to link: [lamp]"));
    EXPECT_FALSE(resolve_link_side(nullptr, str_shared("bone01"), &end));
    // A physical entity takes a link at a bone of its shell: without the bone, or without a
    // shell, the link is refused with its line. Type tests answer once the classes are registered.
    const bool registered = !object_factory_find(make_clsid("G_LEVEL "));
    // The families are registered only if no one has done so yet, and the same flag decides
    // whether to clear the factory afterwards, so classes registered by someone else are left in
    // place.
    if (registered) register_class_families();
    ref_ptr<uobject> made(create_entity(make_clsid("O_PHYSICS"), static_data_key_none));
    ASSERT_TRUE(uobject_is<centity>(made.get()));
    uobject& crate = *made;
    crate.name = str_shared("crate");
    log.clear();
    // The crate has no physics in either call, so this also fixes the order of the checks: a
    // missing bone name is reported before a missing shell.
    EXPECT_FALSE(resolve_link_side(&crate, str_shared(""), &end));
    EXPECT_TRUE(log.has_line("!G Bone isn't passed, link cannot be applied! Entity: [crate]"))
        << ::testing::PrintToString(log.lines());
    log.clear();
    EXPECT_FALSE(resolve_link_side(&crate, str_shared("bone01"), &end));
    EXPECT_TRUE(log.has_line("!G Entity [crate] has no physics, link cannot be applied!"));
    // The crate is destroyed before the factory is cleared, while the class it was made from is
    // still registered.
    made.reset();
    if (registered) object_factory_clear();

    cgame game;
    test_entity other;
    weak_ref first = e.get_self_ref(), second = other.get_self_ref();
    uint16_t a = 1, b = 2;
    log.clear();
    EXPECT_FALSE(game.check_link_pair(nullptr, str_shared("x"), &a, first, str_shared("y"), &b, second,
                                      "joint failed [%s]"));
    // The second end is resolved first.
    EXPECT_TRUE(log.has_line("joint failed []"));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
}

} // namespace
