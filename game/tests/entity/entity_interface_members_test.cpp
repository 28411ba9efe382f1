/*
 * Creates game entities from their class names and checks what they answer through their common
 * interface: owner, description, eyes, activation, model name, AI vertex and the release of an
 * animation controller. Tests get entities from make, reach class-specific fields with
 * uobject_cast, write those fields directly to set up a state and then compare the answer, often
 * by address rather than by content. Behaviour that differs by class is laid out as loops over
 * class names or tables of rows. Two pieces of global state, the engine's frame number and the
 * installed services, are changed by one test each and put back at its end.
 */
#include "ai/ground/ground_graph.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/compression/half.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "urender/models/render_model.h"
#include "game/devices/device_classes.h"
#include "game/monsters/monster_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "game/world/world_classes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The text becomes a class id, and the factory builds whatever class is registered for it. The
// returned pointer owns the entity and ends it through entity_deleter, so an entity lives exactly
// as long as its entity_ptr, which several tests use to make a linked entity die at a chosen
// moment.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}

// Weapons answer their holder while it lives, else themselves; thrown objects their thrower.
TEST_F(factory_fixture, ownerReferencesFollowTheHolderOrTheThrower) {
    entity_ptr holder = make("O_ENTITY");
    ASSERT_NE(holder, nullptr);
    // hold and throw_it are the set-up, the two answers_ fields the expectation. With both answers
    // false the entity must answer itself, as the held dynamite and the held arrow do.
    struct row {
        const char* text;
        bool hold, throw_it;
        bool answers_holder, answers_thrower;
    };
    const row rows[] = {
        {"WEAPON", false, false, false, false},        {"WEAPON", true, false, true, false},
        {"WEAPON_MACHETA", true, false, true, false},  {"WEAPON_AK74", true, false, true, false},
        {"WEAPON_DAGGER", true, true, false, true},    {"WEAPON_DAGGER", true, false, true, false},
        {"HELSING_ARROW", false, true, false, true},   {"HELSING_ARROW", true, false, false, false},
        {"WEAPON_DYNAMITE", true, false, false, false}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text), thrower = make("O_ENTITY");
        ASSERT_TRUE(o && thrower) << r.text;
        if (r.hold) o->parent.set_object(holder.get());
        if (r.throw_it) {
            // The thrower link sits in a missile part that arrow and dagger each embed, so the
            // address has to be taken through the right class. Any class that is not an arrow is
            // cast to dagger, hence only rows of these two may set throw_it.
            missile_weapon* m = uobject_is<arrow>(o.get()) ? &uobject_cast<arrow>(o.get())->missile
                                                           : &uobject_cast<dagger>(o.get())->missile;
            m->thrower.set_object(thrower.get());
        }
        // The thrower comes before the holder. The dagger row with both hold and throw_it set
        // expects the thrower, while the same dagger merely held expects the holder.
        const uobject* want = r.answers_thrower ? thrower.get() : r.answers_holder ? holder.get() : o.get();
        EXPECT_EQ(o->get_owner_ref().get<uobject>(), want)
            << r.text << " hold " << r.hold << " thrown " << r.throw_it;
        // The holder serves every row while the entity ends with this pass, so the link between
        // them is cut first.
        o->parent.reset();
    }
    // A holder that died leaves the weapon answering itself.
    entity_ptr w = make("WEAPON_SAIGA");
    {
        // The inner scope ends this holder while the weapon's parent link is still set and never
        // reset. The answer below therefore depends on the link noticing the death of its target.
        entity_ptr short_lived = make("O_ENTITY");
        w->parent.set_object(short_lived.get());
    }
    EXPECT_EQ(w->get_owner_ref().get<uobject>(), w.get());
}

// No model is loaded here: the name starts as null, is stored when set, and a second set replaces
// the first.
TEST_F(factory_fixture, weaponsKeepAVisualNameOfTheirOwn) {
    for (const char* text : {"WEAPON", "WEAPON_AK74", "WEAPON_DYNAMITE", "WEAPON_MEDVED"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_TRUE(o->get_visual_name().is_null()) << text;
        o->set_visual_name(str_shared("weapons\\ak74"));
        EXPECT_STREQ(o->get_visual_name().c_str(), "weapons\\ak74") << text;
        o->set_visual_name(str_shared("weapons\\ak74_dirty"));
        EXPECT_STREQ(o->get_visual_name().c_str(), "weapons\\ak74_dirty") << text;
    }
}

// Carried objects describe themselves by a section of their block; everything else by one shared
// empty record.
TEST_F(factory_fixture, descriptionsAreTheItemOrWeaponSection) {
    entity_ptr prop = make("O_ENTITY"), other = make("NPC");
    // The address taken from a plain entity is the reference for the shared record. Later checks
    // compare pointers, so a class returning an equal but separate record would fail.
    const void* empty = prop->get_description();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(other->get_description(), empty);
    // Ammunition and the arrow are the exceptions among things one might expect to be items: they
    // answer with the shared empty record.
    for (const char* text : {"AMMO", "HELSING_ARROW"}) {
        entity_ptr o = make(text);
        EXPECT_EQ(o->get_description(), empty) << text;
    }
    for (const char* text :
         {"DEVICE", "GASMASK", "HEAP", "WEAPON_CLAYMORE", "WEAPON_ITEM", "WEAPON_ITEM_LASER"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        // The answer must point at the item section inside the entity's own block, not at a copy
        // of it.
        EXPECT_EQ(o->get_description(), &uobject_cast<inventory_item>(o.get())->item_block->item) << text;
    }
    for (const char* text : {"WEAPON", "WEAPON_DAGGER", "WEAPON_MACHETA", "WEAPON_DYNAMITE", "WEAPON_AK_74",
                             "WEAPON_2012", "WEAPON_MEDVED", "WEAPON_VSV"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        const weapon* w = uobject_cast<weapon>(o.get());
        // Without this check a weapon lacking parameters could pass the comparison below with null
        // on both sides.
        ASSERT_NE(w->weapon_params, nullptr) << text;
        EXPECT_EQ(o->get_description(), w->weapon_params) << text;
    }
}

// Follows the reference counts through setting, reading, setting again and replacing. Each ref_ptr
// here holds one count, the weapon holds one for its current second model, and the weak_ref
// watches without adding to the count.
TEST_F(factory_fixture, aWeaponsSecondModelIsCountedAndReplaced) {
    entity_ptr o = make("WEAPON_PADONAG");
    ASSERT_NE(o, nullptr);
    weapon* w = uobject_cast<weapon>(o.get());
    EXPECT_FALSE(w->get_second_model());
    ref_ptr<render_model> first(new render_model), second(new render_model);
    weak_ref watch;
    watch.set_object(first.get());
    w->set_second_model(first.get());
    {
        ref_ptr<render_model> got = w->get_second_model();
        EXPECT_EQ(got.get(), first.get());
        EXPECT_EQ(first->ref_count(), 3) << "ours, the weapon's and the caller's";
    }
    // The caller's copy ended with the block above, leaving two counts. Setting the model already
    // in place has to leave the number at two: a count taken without releasing the old one would
    // give three, and releasing first without care could drop the model.
    w->set_second_model(first.get());
    EXPECT_EQ(first->ref_count(), 2) << "the same model again keeps one count";
    // After this the weapon holds the only count, so replacing the model must destroy it. The
    // pointer first can no longer be asked, which is why watch is needed.
    first.reset();
    w->set_second_model(second.get());
    EXPECT_FALSE(watch.is_alive()) << "the old model went with its last count";
    EXPECT_EQ(second->ref_count(), 2);
}

// Shows that an NPC's eyes are cached by frame number: moving the NPC has no effect on the answer
// until the frame advances, and eye_updates counts the real computations.
TEST_F(factory_fixture, anNpcComputesItsEyesOnceAFrame) {
    entity_ptr o = make("NPC");
    ASSERT_NE(o, nullptr);
    base_npc* npc = uobject_cast<base_npc>(o.get());
    // Row 3 of the world matrix is the position and row 2 the z axis, so this puts the NPC at x =
    // 4, looking along z.
    o->world.m[3][0] = 4.0f;
    o->world.m[2][2] = 1.0f;
    // The frame number is global to the engine, so it is kept here and put back once the NPC part
    // is done.
    const uint32_t frame = g_engine.frame;
    EXPECT_EQ(o->get_view_position().x, 4.0f);
    o->world.m[3][0] = 9.0f;
    EXPECT_EQ(o->get_view_position().x, 4.0f) << "the same frame's eyes";
    // Position and direction come from the same update: after three questions within one frame the
    // counter still stands at 1.
    EXPECT_EQ(o->get_view_direction().z, 1.0f);
    EXPECT_EQ(npc->eye_updates, 1u);
    // A new frame number makes the cached eyes stale. The next question computes them again, finds
    // x = 9 and brings the counter to 2.
    ++g_engine.frame;
    EXPECT_EQ(o->get_view_position().x, 9.0f);
    EXPECT_EQ(npc->eye_updates, 2u);
    g_engine.frame = frame;
    // Entities that are no characters look from their centre along their z axis.
    entity_ptr prop = make("O_ENTITY");
    prop->world.m[3][1] = 2.0f;
    prop->world.m[2][0] = 1.0f;
    EXPECT_EQ(prop->get_view_position().y, 2.0f);
    EXPECT_EQ(prop->get_view_direction().x, 1.0f);
}

// Gives direct access to the activation byte, which dynamite, explosion and ameba keep in their
// explosive part and claymore keeps itself. The last cast is not checked, so the entity must be
// one of these four. The reference points into the entity and is valid only while that lives.
uint8_t& activation_of(uobject* o) {
    if (dynamite* d = uobject_cast<dynamite>(o)) return d->explosive.activation;
    if (explosion* e = uobject_cast<explosion>(o)) return e->explosive.activation;
    if (ameba* a = uobject_cast<ameba>(o)) return a->explosive.activation;
    return uobject_cast<claymore>(o)->activation;
}

TEST_F(factory_fixture, anExplodedExplosiveStaysExplodedWhenDeactivated) {
    entity_ptr activator = make("NPC");
    ASSERT_NE(activator, nullptr);
    activation_record rec;
    rec.activator.set(activator.get());
    // The direction is packed into 16 bits and loses precision, so the dynamite's direction is
    // later compared with a tolerance of 0.001 instead of exactly.
    rec.packed_direction = normal16_pack(0.0f, 0.0f, 1.0f);
    struct row {
        const char* text;
        bool keeps_exploded;
    };
    for (const row& r : {row{"WEAPON_DYNAMITE", true}, row{"WEAPON_STICKY_DYNAMITE", true},
                         row{"O_EXPLOSION", true}, row{"AMEBA", true}, row{"WEAPON_CLAYMORE", false}}) {
        entity_ptr o = make(r.text);
        ASSERT_NE(o, nullptr) << r.text;
        uint8_t& a = activation_of(o.get());
        o->activate_by(rec);
        EXPECT_EQ(a, 1) << r.text;
        o->deactivate();
        EXPECT_EQ(a, 0) << r.text;
        // Writes the exploded state straight into the byte rather than setting off an explosion.
        // The first deactivate took 1 back to 0 for every class; from 2 only the claymore goes
        // back to 0, the others stay at 2.
        a = 2;
        o->deactivate();
        EXPECT_EQ(a, r.keeps_exploded ? 2 : 0) << r.text;
    }
    // The dynamite is thrown along the record's direction.
    entity_ptr d = make("WEAPON_DYNAMITE");
    d->activate_by(rec);
    EXPECT_NEAR(uobject_cast<dynamite>(d.get())->missile.direction.z, 1.0f, 1e-3f);
    EXPECT_TRUE(uobject_cast<dynamite>(d.get())->missile.is_flying());
    EXPECT_FALSE(make("O_ENTITY")->activate_by(rec)) << "nothing activates a plain entity";
}

TEST_F(factory_fixture, aFreedClaymoreIsDeactivatedAndATrippedOneKeepsItsActivator) {
    entity_ptr activator = make("NPC");
    ASSERT_NE(activator, nullptr);
    activation_record rec;
    rec.activator.set(activator.get());
    // A new claymore is made for each state so that nothing carries over. Going to st_free clears
    // the activation, going to st_tripped leaves it at 1, and the initiator survives both.
    for (uint8_t state : {claymore::st_free, claymore::st_tripped}) {
        entity_ptr o = make("WEAPON_CLAYMORE");
        ASSERT_NE(o, nullptr);
        claymore* c = uobject_cast<claymore>(o.get());
        ASSERT_TRUE(c->activate_by(rec));
        c->set_mine_state(state);
        EXPECT_EQ(c->activation, state == claymore::st_free ? 0 : 1) << int(state);
        EXPECT_TRUE(c->initiator().is_alive()) << "the activator stays its owner";
    }
}

// The return value of activate_by tells whether the stored activator changed, not whether one is
// now set. Clearing it through a prop therefore answers true, and repeating the same creature
// answers false.
TEST_F(factory_fixture, anNpcsActivatorIsACreatureAndOnlyAChangeAnswersTrue) {
    entity_ptr npc = make("AMEBA"), creature = make("NPC"), prop = make("O_ENTITY");
    ASSERT_TRUE(npc && creature && prop);
    base_npc* b = uobject_cast<base_npc>(npc.get());
    // Deactivation depends on health, as the last steps of the test show, so the NPC is made alive
    // explicitly.
    b->health = 1.0f;
    activation_record by_creature, by_prop;
    by_creature.activator.set(creature.get());
    by_prop.activator.set(prop.get());
    EXPECT_TRUE(npc->activate_by(by_creature));
    EXPECT_EQ(b->activator.get<uobject>(), creature.get());
    EXPECT_FALSE(npc->activate_by(by_creature)) << "unchanged";
    EXPECT_TRUE(npc->activate_by(by_prop)) << "no creature: the activator is cleared";
    EXPECT_TRUE(b->activator.empty());
    // The prop has just cleared the link, so the creature is set again to give deactivate
    // something to remove.
    npc->activate_by(by_creature);
    EXPECT_TRUE(npc->deactivate());
    EXPECT_TRUE(b->activator.empty());
    npc->activate_by(by_creature);
    b->health = 0.0f;
    EXPECT_FALSE(npc->deactivate()) << "a dead NPC keeps its activator";
    EXPECT_EQ(b->activator.get<uobject>(), creature.get());
}

// The link is chosen in two steps: entity_user while its target lives, otherwise the class's
// default. For the kulemet that default is its operator link, for plain entities one empty link
// common to them. Addresses are compared because two empty links would look alike.
TEST_F(factory_fixture, theUserLinkFallsBackToTheClassesDefault) {
    entity_ptr gun = make("KULEMET"), a = make("O_ENTITY"), b = make("O_PHYSICS"), user = make("O_ENTITY");
    ASSERT_TRUE(gun && a && b && user);
    kulemet* k = uobject_cast<kulemet>(gun.get());
    EXPECT_EQ(&k->get_user_link(), &k->operator_link) << "even an empty operator link";
    centity* ca = uobject_cast<centity>(a.get());
    centity* cb = uobject_cast<centity>(b.get());
    EXPECT_EQ(&ca->get_user_link(), &cb->get_user_link()) << "one shared empty link";
    EXPECT_TRUE(ca->get_user_link().link.empty());
    ca->entity_user.set(user.get());
    k->entity_user.set(user.get());
    EXPECT_EQ(&ca->get_user_link(), &ca->entity_user);
    EXPECT_EQ(&k->get_user_link(), &k->entity_user);
    // Nobody clears entity_user here. The link is still set but its target is gone, and that alone
    // must bring the operator link back.
    user.reset();
    EXPECT_EQ(&k->get_user_link(), &k->operator_link) << "the user died";
}

TEST_F(factory_fixture, classAnswersOfScriptKeysBonesAndHealthBorders) {
    for (const auto& [text, key] : {std::pair{"AMEBA", "vss_ver_7"}, std::pair{"LIBRARIAN", "vss_ver_7"},
                                    std::pair{"MONSTER", "vss_ver_7"}, std::pair{"NPC", "vss_ver_6"},
                                    std::pair{"LURKER", "vss_ver_6"}}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        EXPECT_STREQ(o->get_script_list_key(), key) << text;
    }
    for (const char* text : {"NPC", "WATCHMAN", "PLAYER"}) {
        entity_ptr npc = make(text);
        base_npc* b = uobject_cast<base_npc>(npc.get());
        // The two bones get different numbers so that an answer taken from root_bone would fail: 3
        // is accepted because it is attach_bone, while root_bone is 1.
        b->attach_bone = 3;
        b->root_bone = 1;
        EXPECT_TRUE(npc->is_parent_bone(3)) << text << ": its own bone, whatever it hangs on";
        EXPECT_FALSE(npc->is_parent_bone(4)) << text;
    }
    entity_ptr o = make("O_ENTITY");
    centity* c = uobject_cast<centity>(o.get());
    // The two flags of the call land in bits 0 and 1, and the other bits must survive. Starting
    // from 0xF1, false clears bit 0 and true sets bit 1, which gives 0xF2.
    c->vs_flags = 0xF0u | 1u;
    c->set_health_borders(0.25f, 0.75f, false, true);
    EXPECT_EQ(c->vs_flags, 0xF0u | 2u);
    EXPECT_EQ(c->low_health_border, 0.25f);
    EXPECT_EQ(c->high_health_border, 0.75f);
}

// People dressed in a second model are named by it; everything else by the model it shows, which
// is also what names a character's physics.
TEST_F(factory_fixture, modelNamesPreferASecondModelOnPeopleOnly) {
    // Only classes that are a human may be marked dressed, because the second name is written
    // through a cast to human.
    struct row {
        const char* text;
        bool dressed;
        const char* want;
    };
    const row rows[] = {{"NPC", true, "npc\\coat"},      {"HUMAN", true, "npc\\coat"},
                        {"PLAYER", true, "npc\\coat"},   {"NPC", false, "npc\\base"},
                        {"PLAYER", false, "npc\\base"},  {"WATCHMAN", false, "npc\\base"},
                        {"O_ENTITY", false, "npc\\base"}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text);
        ASSERT_NE(o, nullptr) << r.text;
        EXPECT_TRUE(o->get_model_name().empty()) << r.text << ": no model, no name";
        ref_ptr<render_model> m(new render_model);
        m->name = "npc\\base";
        o->model = m;
        if (r.dressed) uobject_cast<human>(o.get())->model_name = str_shared("npc\\coat");
        EXPECT_STREQ(o->get_model_name().c_str(), r.want) << r.text << " dressed " << r.dressed;
        // Asked through centity, where model_name is a method giving the name of the shown model;
        // on human the same name is a field holding the second model's name. Dressed rows must
        // still answer npc\base here.
        EXPECT_STREQ(uobject_cast<centity>(o.get())->model_name().c_str(), "npc\\base") << r.text;
        o->model.reset();
    }
}

// Characters find their AI vertices in their class's block, everything else has none.
TEST_F(factory_fixture, aiVerticesFollowTheCharacterLayers) {
    struct row {
        const char* text;
        bool character;
    };
    const row rows[] = {{"O_ENTITY", false}, {"WEAPON_AK74", false}, {"EFFECT", false},  {"NPC", true},
                        {"RAT", true},       {"LURKER", true},       {"WATCHMAN", true}, {"PLAYER", true}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text);
        ASSERT_NE(o, nullptr) << r.text;
        // This runs before any section is put in place, so characters answer -1 here too, just
        // like the entities that never have a vertex.
        EXPECT_EQ(o->get_ai_vertex_at({1, 2, 3}), -1) << r.text << ": no vertex until the class gives one";
        EXPECT_EQ(o->get_ai_vertex(), -1) << r.text;
        if (!r.character) continue;
        base_npc* b = uobject_cast<base_npc>(o.get());
        npc_section section;
        section.ai_vertices[0] = 12;
        section.ai_vertices[1] = 40;
        // The section below is local and is destroyed before the entity, which was declared
        // earlier. The entity's own pointer is kept so that it can be put back before the section
        // goes.
        const npc_section* own = b->npc_params;
        b->npc_params = &section;
        // Slot 0 serves the question by position and slot 1 the entity's own vertex; the values 12
        // and 40 differ so that a mix-up shows.
        EXPECT_EQ(o->get_ai_vertex_at({1, 2, 3}), 12) << r.text;
        EXPECT_EQ(o->get_ai_vertex(), 40) << r.text;
        b->npc_params = own;
    }
}

// An AI map whose vertex of a level vertex is 100 further on, over a graph of 150 vertices.
struct shifted_map final : uobject_services {
    ground::graph graph;
    void ground_graph_remove(uobject*) override {}
    void net_action(uobject*, uobject*, uint32_t, uint32_t) override {}
    bool camera_position(vec3f*) override { return false; }
    int32_t ai_map_vertex(int32_t v) override { return v + 100; }
    const ai_vertex_record* ai_vertex(int32_t v) override {
        // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
        // Numbers past the end are left to the graph, which answers them with null.
        return v < 0 ? nullptr : graph.vertex(uint32_t(v));
    }
};

// A character's vertex records come from the AI map at the vertices its class block names, mapped
// by the map; no vertex, a vertex past the map or no map at all gives none.
TEST_F(factory_fixture, aCharactersAiVertexRecordsAreTheMapsAtItsMappedVertices) {
    shifted_map map;
    // Valid vertices are 0 to 149. The two filled ones are the section's 12 and 40 after the map
    // adds 100, and their cells 7 and 9 tell them apart.
    ASSERT_TRUE(map.graph.resize(150));
    ASSERT_TRUE(map.graph.set_vertex(112, ai_vertex_record{{1, 2, 3}, 7}));
    ASSERT_TRUE(map.graph.set_vertex(140, ai_vertex_record{{4, 5, 6}, 9}));
    EXPECT_FALSE(map.graph.set_vertex(150, ai_vertex_record{})) << "past the graph nothing is kept";
    // The services are global and map is local to this test, so the installed ones are remembered
    // and put back before map is destroyed.
    uobject_services* installed = uobject_get_services();
    entity_ptr npc = make("NPC");
    entity_ptr box = make("O_ENTITY");
    ASSERT_TRUE(npc && box);
    base_npc* b = uobject_cast<base_npc>(npc.get());
    npc_section section;
    section.ai_vertices[0] = 12;
    section.ai_vertices[1] = 40;
    const npc_section* own = b->npc_params;
    b->npc_params = &section;
    uobject_set_services(nullptr);
    EXPECT_EQ(npc->ai_vertex(), nullptr) << "no map";
    uobject_set_services(&map);
    const ai_vertex_record* at = npc->ai_vertex_at({0, 0, 0});
    const ai_vertex_record* own_vertex = npc->ai_vertex();
    ASSERT_TRUE(at && own_vertex);
    EXPECT_EQ(at->cell, 7);
    EXPECT_FLOAT_EQ(at->position.z, 3.0f);
    EXPECT_EQ(own_vertex->cell, 9);
    EXPECT_FLOAT_EQ(own_vertex->position.x, 4.0f);
    EXPECT_EQ(box->ai_vertex(), nullptr) << "a thing has no vertex";
    EXPECT_EQ(box->ai_vertex_at({0, 0, 0}), nullptr);
    // The NPC points at this very section, so the change takes effect at once. 50 maps to 150, the
    // first number past the graph.
    section.ai_vertices[1] = 50;
    EXPECT_EQ(npc->ai_vertex(), nullptr) << "vertex 150 lies past the map";
    b->npc_params = own;
    uobject_set_services(installed);
}

// The character layer's class answers over every character class, several of which share a C++
// class with another id; crouching is the crouch byte's bit 0 alone.
TEST_F(factory_fixture, characterClassAnswersFollowEachCharacterClass) {
    // lair and monster are separate answers: every lair class in the table is also a monster, but
    // many monsters are not lair monsters. first and second are the expected factors, 1.0 and 0.1
    // except for NOSALIS and two of the AQUA classes.
    struct row {
        const char* text;
        bool lair, monster;
        float first, second;
    };
    const row rows[] = {
        {"PLAYER", false, false, 1.0f, 0.1f},       {"NPC", false, false, 1.0f, 0.1f},
        {"NPC_FX", false, false, 1.0f, 0.1f},       {"HUMAN", false, false, 1.0f, 0.1f},
        {"KID", false, false, 1.0f, 0.1f},          {"WOMAN", false, false, 1.0f, 0.1f},
        {"DARKCHILD", false, false, 1.0f, 0.1f},    {"RAT", false, false, 1.0f, 0.1f},
        {"ANOMALY", false, false, 1.0f, 0.1f},      {"SIMPLE", false, false, 1.0f, 0.1f},
        {"LIBRARIAN", true, true, 1.0f, 0.1f},      {"MONSTER", true, true, 1.0f, 0.1f},
        {"LURKER", true, true, 1.0f, 0.1f},         {"WATCHMAN", true, true, 1.0f, 0.1f},
        {"NOSALIS", true, true, 1.0f, 0.35f},       {"NOSALIS_FEMALE", false, true, 1.0f, 0.1f},
        {"NOSACH", false, true, 1.0f, 0.1f},        {"AMEBA", false, true, 1.0f, 0.1f},
        {"DARK", false, true, 1.0f, 0.1f},          {"SIMPLE_MONSTER", false, true, 1.0f, 0.1f},
        {"HARPY", false, true, 1.0f, 0.1f},         {"GRIZLY", false, true, 1.0f, 0.1f},
        {"AQUA_FEMALE", false, true, 5.1f, 0.1f},   {"AQUA_MALE_SMALL", false, true, 5.1f, 0.1f},
        {"AQUA_MALE_BIG", false, true, 1.0f, 0.1f}, {"ARAHIND", false, true, 1.0f, 0.1f},
        {"BIG_MOTHER", false, true, 1.0f, 0.1f}};
    for (const row& r : rows) {
        entity_ptr o = make(r.text);
        base_npc* b = uobject_cast<base_npc>(o.get());
        ASSERT_NE(b, nullptr) << r.text;
        EXPECT_EQ(b->is_lair_monster(), r.lair) << r.text;
        EXPECT_EQ(b->is_monster_kind(), r.monster) << r.text;
        // Exact comparison works because the expected value is a float rounded from the same kind
        // of literal; a factor worked out with rounding errors would fail.
        EXPECT_EQ(b->first_character_factor(), r.first) << r.text;
        EXPECT_EQ(b->second_character_factor(), r.second) << r.text;
    }
    entity_ptr npc = make("NPC");
    base_npc* b = uobject_cast<base_npc>(npc.get());
    EXPECT_FALSE(b->is_crouching());
    // Every bit except bit 0 is set, so a test for a byte that is merely not zero would wrongly
    // report crouching.
    b->crouch = 0xFE;
    EXPECT_FALSE(b->is_crouching());
    b->crouch = 0x01;
    EXPECT_TRUE(b->is_crouching());
}

// Animated entities stop their model's controller and let it go before the model goes, whether
// the controller is the animated entity's or one the class keeps in a field of its own.
TEST_F(factory_fixture, unbindingTheVisualReleasesTheControllerFirst) {
    // The smallest skeleton that can be animated here: one root bone without a parent and one bone
    // part that covers it with the value 255. It is shared by the models of all passes.
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    const uint8_t all[1] = {255};
    skel->add_bone_part("default", all);
    // This model owns its skeleton instance and deletes it with itself. A controller belonging to
    // that instance must therefore be let go before the model's last count is dropped.
    struct animated_model : render_model {
        skeleton_instance* s = nullptr;
        ~animated_model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    for (const char* text : {"BUSH", "LIAN", "STATION_STAND", "KULEMET", "DREZINA_HAND", "DREZINA_MOTO",
                             "SIMPLE_NPC", "RAGDOLL"}) {
        entity_ptr o = make(text);
        ASSERT_NE(o, nullptr) << text;
        animated_model* m = new animated_model;
        m->name = "anim";
        m->s = new skeleton_instance(skel.get());
        simple_skeleton* simple = m->s->create_simple_skeleton();
        ASSERT_NE(simple, nullptr);
        // From here the entity holds the model's only count. m and simple are borrowed pointers
        // and must not be used after unbind_visual, which destroys the model.
        o->model = ref_ptr<render_model>(m);
        skeleton_sequence** slot = nullptr;
        // Finds the field in which this class keeps its controller. The three tests are
        // independent, so where more than one cast succeeds the last one decides, and a class's
        // own field wins over that of canimated_entity.
        if (auto* a = uobject_cast<canimated_entity>(o.get())) slot = &a->skeleton_adv;
        if (auto* st = uobject_cast<station>(o.get())) slot = &st->skeleton_adv;
        if (auto* n = uobject_cast<simple_npc>(o.get())) slot = &n->skeleton_adv;
        ASSERT_NE(slot, nullptr) << text;
        o->create_skeleton_adv(*slot, m);
        // Proves that the controller really was stored in the chosen field; otherwise the null
        // check after unbinding could pass without anything having been released.
        ASSERT_EQ(*slot, simple->sequence_if_any()) << text;
        o->unbind_visual();
        EXPECT_EQ(*slot, nullptr) << text;
        EXPECT_EQ(o->model.get(), nullptr) << text << ": the entity's own unbinding ran after";
    }
}

} // namespace
