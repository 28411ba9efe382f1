/*
 * Checks the tree of class records against itself and against live entities from the factory. The
 * helpers read only the links: they flatten the tree downwards through first_child and
 * next_sibling and climb it through base. The tests then hold the stored numbers, the derives and
 * is questions and the typed casts to what those links say. The last test adds records of its own
 * at run time and checks that the tree stays consistent around them.
 */
#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject_type.h"
#include "game/items/item_classes.h"
#include "game/monsters/monster_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/net_final.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Pushes a record before its children and finishes one child's subtree before the next, so an
// index in the result is the depth-first number expected. A root with children A (itself with
// child A1) and B gives root 0, A 1, A1 2, B 3.
void collect(const uobject_type& t, std::vector<const uobject_type*>& out) {
    out.push_back(&t);
    for (const uobject_type* c = t.first_child; c; c = c->next_sibling)
        collect(*c, out);
}

std::vector<const uobject_type*> tree() {
    std::vector<const uobject_type*> all;
    collect(uobject_type_of<uobject>(), all);
    return all;
}

// The slow answer the tests measure by: it follows base pointers and never reads first or last, so
// wrong numbering cannot hide here. A record counts as on its own chain.
bool on_chain(const uobject_type& t, const uobject_type& of) {
    for (const uobject_type* b = &t; b; b = b->base)
        if (b == &of) return true;
    return false;
}

// Lists the names from the record up to the root, as "c < b < a". The spaces around the separator
// matter: the whole-name search in the cast test relies on them.
std::string chain_text(const uobject_type& t) {
    std::string s;
    for (const uobject_type* b = &t; b; b = b->base)
        s += (s.empty() ? "" : " < ") + std::string(b->name);
    return s;
}

// The numbers are a depth-first numbering of the tree: consecutive, each subtree one range.
TEST_F(factory_fixture, theClassTreeIsNumberedDepthFirst) {
    const std::vector<const uobject_type*> all = tree();
    const uobject_type& root = uobject_type_of<uobject>();
    ASSERT_EQ(root.first, 0u);
    // last is inclusive: five records are numbered 0 to 4.
    EXPECT_EQ(root.last + 1, all.size());
    std::set<std::string> names;
    for (uint32_t i = 0; i < all.size(); ++i) {
        const uobject_type& t = *all[i];
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(names.insert(t.name).second) << "one record per class";
        EXPECT_EQ(t.first, i);
        EXPECT_LE(t.first, t.last);
        if (t.base) {
            // The base takes its number before its descendants, hence strictly greater; a last
            // child ends where its base ends, so the upper bound may be equal.
            EXPECT_GT(t.first, t.base->first);
            EXPECT_LE(t.last, t.base->last);
        }
        // Sibling ranges touch without a gap: after a child holding 3 to 5 the next starts at 6.
        for (const uobject_type* c = t.first_child; c && c->next_sibling; c = c->next_sibling)
            EXPECT_EQ(c->last + 1, c->next_sibling->first);
    }
}

// Every registered entity class against every record of the tree: the object is of a record
// exactly when the record is on its class's base chain, and the typed casts agree.
TEST_F(factory_fixture, everyRegisteredClassCastsAlongItsClassTree) {
    // The ice is a static prop, collision form and all.
    entity_ptr ice(create_entity(make_clsid("BREAKABLE_ICE")));
    ASSERT_NE(ice, nullptr);
    EXPECT_TRUE(uobject_is<static_prop>(ice.get()));
    EXPECT_NE(uobject_cast<static_prop>(ice.get()), nullptr);
    const std::vector<const uobject_type*> all = tree();
    uint32_t entities = 0;
    for (const auto& e : object_factory()) {
        // Targets that make no entities are neither created nor counted in the total below.
        if (!e.target->makes_entities()) continue;
        ++entities;
        entity_ptr o(create_entity(e.key));
        ASSERT_NE(o, nullptr) << std::hex << e.key;
        const uobject_type& r = o->type_record();
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.registered());
        EXPECT_STREQ(r.name, o->final_class_name());
        for (const uobject_type* t : all) {
            EXPECT_EQ(uobject_type_derives(r, *t), on_chain(r, *t)) << t->name;
            // A class may answer further types it does not derive from.
            bool answered = false;
            // The answers list may be null and otherwise ends at a null entry; each answer brings
            // its own bases along.
            for (uobject_type* const* a = r.answers; a && *a; ++a)
                answered = answered || uobject_type_derives(**a, *t);
            EXPECT_EQ(uobject_type_is(r, *t), on_chain(r, *t) || answered) << t->name;
        }
        const std::string chain = chain_text(r);
        auto has = [&](const char* name) {
            // Padding both sides with spaces makes only whole names match, so "item" is not found
            // inside "inventory_item".
            return (" " + chain + " ").find(" " + std::string(name) + " ") != std::string::npos;
        };
        EXPECT_EQ(uobject_cast<centity>(o.get()) != nullptr, has(centity::class_name));
        EXPECT_EQ(uobject_cast<inventory_item>(o.get()) != nullptr, has(inventory_item::class_name));
        EXPECT_EQ(uobject_cast<base_npc>(o.get()) != nullptr, has(base_npc::class_name));
        EXPECT_EQ(uobject_cast<cplayer>(o.get()) != nullptr, has(cplayer::class_name));
        EXPECT_EQ(uobject_cast<weapon>(o.get()) != nullptr, has(weapon::class_name));
        EXPECT_EQ(uobject_cast<monster>(o.get()) != nullptr, has(monster::class_name));
        EXPECT_EQ(uobject_cast<cform_zone>(o.get()) != nullptr, has(cform_zone::class_name));
        EXPECT_EQ(uobject_is<device>(o.get()), has(device::class_name));
        // The cast lands on the same object as the language's conversion.
        if (centity* c = uobject_cast<centity>(o.get())) {
            EXPECT_EQ(static_cast<uobject*>(c), o.get());
        }
        const uobject* k = o.get();
        EXPECT_EQ(uobject_cast<uobject_effect>(k), uobject_cast<uobject_effect>(o.get()));
        EXPECT_EQ(uobject_cast<uobject>(o.get()), o.get());
    }
    // A fixed total, to be changed whenever an entity class joins or leaves the factory; it also
    // shows that the loop did not pass by skipping everything.
    EXPECT_EQ(entities, 135u);
    EXPECT_EQ(uobject_cast<centity>(static_cast<uobject*>(nullptr)), nullptr);
    EXPECT_FALSE(uobject_is<uobject>(nullptr));
}

struct stand_in : uobject_effect {
    static constexpr const char* class_name = "stand_in";
    using base_class = uobject_effect;
};

// A record may answer a type it does not derive from: uobject_is says so, uobject_cast does not,
// since there is no such part to hand out. A record nobody registered answers nothing.
TEST_F(factory_fixture, furtherTypesAnswerIsButNotCast) {
    // Static, because the tree reaches registered records through plain pointers, which must not
    // outlive what they point to.
    static uobject_type* const answers[] = {&uobject_type_of<base_npc>(), nullptr};
    static uobject_type answering{"answering", &uobject_type_of<uobject_effect>(), answers};
    ASSERT_TRUE(uobject_type_register(answering));
    EXPECT_TRUE(uobject_type_is(answering, uobject_type_of<base_npc>()));
    EXPECT_TRUE(uobject_type_is(answering, uobject_type_of<centity>())) << "base_npc is a centity";
    EXPECT_FALSE(uobject_type_derives(answering, uobject_type_of<base_npc>()));
    EXPECT_FALSE(uobject_type_is(answering, uobject_type_of<human>()));
    EXPECT_TRUE(uobject_type_derives(answering, uobject_type_of<uobject_effect>()));

    // Naming a base is not enough: without registration even the question about that base is
    // answered no.
    static uobject_type loose{"loose", &uobject_type_of<uobject>()};
    EXPECT_FALSE(loose.registered());
    EXPECT_FALSE(uobject_type_is(loose, uobject_type_of<uobject>()));
    EXPECT_FALSE(uobject_type_is(uobject_type_of<centity>(), loose));

    static uobject_type orphan{"orphan", nullptr};
    // Cleared so that the count of one belongs to this refusal alone.
    log.clear();
    EXPECT_FALSE(uobject_type_register(orphan));
    EXPECT_FALSE(orphan.registered());
    EXPECT_EQ(logged("type record orphan has no base"), 1);

    // A class registered late takes the numbers after its siblings; the others move along.
    uobject_type& late = uobject_type_of<stand_in>();
    ASSERT_TRUE(uobject_type_register(late));
    EXPECT_TRUE(uobject_type_derives(late, uobject_type_of<uobject_effect>()));
    EXPECT_FALSE(uobject_type_derives(uobject_type_of<centity>(), late));
    // Recounted by walking the links, so both records added above are included without a fixed
    // number.
    EXPECT_EQ(uobject_type_of<uobject>().last + 1, tree().size());
}

} // namespace
