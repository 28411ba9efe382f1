// AI points pick weighted successors among their live links; proxies pass script commands on to the
// live entities they list and save only those.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "physics/world/queries/spatial_db.h"
#include "testing/archive_bytes.h"
#include "testing/random_sequence_scope.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

using entity_ptr = ref_ptr<uobject>;

// A dead reference, or an entity whose name has no text, gives "?", which matches no name spawned
// here, so a comparison by name fails without touching a dead entity.
std::string name_of(const weak_ref& w) {
    const uobject* e = w.get<uobject>();
    return e && e->name.c_str() ? e->name.c_str() : "?";
}

struct recording_block : action {
    std::vector<std::string> done;
    void activate_target(const weak_ref& e) override { done.push_back("start " + name_of(e)); }
    void deactivate_target(const weak_ref& e) override { done.push_back("stop " + name_of(e)); }
};

// Puts its own manager, level, spatial database and link services behind the globals, and keeps a
// strong reference in held to each entity it spawns. Tests therefore end an entity's life through
// kill, not by dropping their raw pointer.
struct entity_links : game_test::factory_fixture {
    server_entity_manager manager;
    igame_level level;
    entity_link_services* saved_links = nullptr;
    uSpatialDB db;
    uSpatialDB* saved_db = nullptr;
    std::vector<entity_ptr> held;

    void SetUp() override {
        factory_fixture::SetUp();
        g_entity_manager = &manager;
        g_level = &level;
        saved_db = g_spatial_db;
        g_spatial_db = &db;
        saved_links = object_links_entity_services();
        object_links_set_entity_services(&entity_manager_link_services());
    }
    void TearDown() override {
        // The references in held go first, and destroy_all follows while the globals still point
        // at this fixture's objects, so an entity that reaches for them while being destroyed
        // finds them.
        held.clear();
        manager.destroy_all();
        object_links_set_entity_services(saved_links);
        g_spatial_db = saved_db;
        g_level = nullptr;
        g_entity_manager = nullptr;
        factory_fixture::TearDown();
    }
    // A registered entity under its id.
    uobject* spawn(const char* cls, const char* name, uint16_t id) {
        entity_ptr e(create_entity(make_clsid(cls), static_data_key_none));
        EXPECT_TRUE(e);
        // The checks here are EXPECT, since ASSERT cannot be used in a function that returns a
        // value; a null entity therefore has to be turned away by hand before it is dereferenced.
        if (!e) return nullptr;
        e->name = str_shared(name);
        EXPECT_TRUE(manager.register_entity(e.get(), id));
        EXPECT_TRUE(manager.claim_low_id(id));
        held.push_back(e);
        return e.get();
    }
    // Only the reference is reset, not its slot, so the other entries of held keep their positions
    // and held.back() still means the last one spawned. The pointer e must not be used after the
    // call.
    void kill(uobject* e) {
        for (entity_ptr& h : held)
            if (h.get() == e) h.reset();
        manager.unregister_entity(e, false);
    }
    template <class T> T* make(const char* cls, const char* name, uint16_t id) {
        return uobject_cast<T>(spawn(cls, name, id));
    }
};

// ---- the AI point ---------------------------------------------------------------------------------

struct pick_case {
    const char* name;
    float weights[4];
    bool alive[4];
    int always; // the link that always wins, -1 when none or the choice is random
};

class ai_point_pick : public entity_links, public ::testing::WithParamInterface<pick_case> {};

TEST_P(ai_point_pick, takesTheFirstLiveZeroWeightOrNothing) {
    const pick_case& c = GetParam();
    ai_point* p = make<ai_point>("O_AIPOINT", "point", 1);
    ASSERT_NE(p, nullptr);
    uobject* targets[4];
    for (uint16_t i = 0; i < 4; ++i) {
        const std::string n = "t" + std::to_string(i);
        targets[i] = spawn("O_AIPOINT", n.c_str(), uint16_t(10 + i));
        p->links[i].link.load_id(uint16_t(10 + i));
        p->links[i].weight = c.weights[i];
    }
    // Killing comes after the links are loaded, so a dead case is a link whose target once
    // existed, not one that was never set.
    for (int i = 0; i < 4; ++i)
        if (!c.alive[i]) kill(targets[i]);
    test_support::random_sequence_scope seed(7);
    // No case leaves room for chance, so all 50 picks must agree. With weights 2, 3, 0, 1 the
    // answer is t2 every time, although two positive weights come before it: a live zero weight
    // beats the random draw.
    for (int n = 0; n < 50; ++n) {
        weak_ref got;
        p->pick_link(got);
        if (c.always < 0)
            EXPECT_FALSE(got.is_alive());
        else
            EXPECT_EQ(name_of(got), "t" + std::to_string(c.always));
    }
}

// Two cases go beyond the live zero weight: in onlyOneAlive the draw among 1, 2, 3, 4 has just
// link 2 left, and in noneAlive the zero weight of link 0 counts for nothing because its target is
// dead.
INSTANTIATE_TEST_SUITE_P(
    cases, ai_point_pick,
    ::testing::Values(pick_case{"zeroFirst", {0, 5, 5, 5}, {true, true, true, true}, 0},
                      pick_case{"zeroAfterWeights", {2, 3, 0, 1}, {true, true, true, true}, 2},
                      pick_case{"deadZeroSkipped", {0, 0, 4, 4}, {false, true, true, true}, 1},
                      pick_case{"onlyOneAlive", {1, 2, 3, 4}, {false, false, true, false}, 2},
                      pick_case{"noneAlive", {0, 1, 2, 3}, {false, false, false, false}, -1}),
    [](const ::testing::TestParamInfo<pick_case>& i) { return std::string(i.param.name); });

// The expected share of heavy is 3 / (1 + 3) = 0.75. Over 40000 picks the standard deviation of
// that share is about 0.0022, so the tolerance of 0.01 is more than four deviations wide, and the
// fixed seed makes the run repeatable.
TEST_F(entity_links, weightsOneAndThreePickOneToThree) {
    ai_point* p = make<ai_point>("O_AIPOINT", "point", 1);
    ASSERT_NE(p, nullptr);
    spawn("O_AIPOINT", "light", 10);
    spawn("O_AIPOINT", "heavy", 11);
    p->links[0].link.load_id(10);
    p->links[0].weight = 1.0f;
    // Slots 1 and 3 are left unset, so the pick also has to step over links without a target,
    // between the usable ones and after them.
    p->links[2].link.load_id(11);
    p->links[2].weight = 3.0f;
    test_support::random_sequence_scope seed(12345);
    int light = 0, heavy = 0;
    for (int n = 0; n < 40000; ++n) {
        weak_ref got;
        p->pick_link(got);
        const std::string who = name_of(got);
        if (who == "light") ++light;
        if (who == "heavy") ++heavy;
    }
    // An empty pick is named "?" and raises neither counter, so this sum shows that each of the
    // 40000 draws found a target.
    EXPECT_EQ(light + heavy, 40000);
    EXPECT_NEAR(double(heavy) / 40000.0, 0.75, 0.01);
}

struct config_case {
    const char* name;
    uint8_t flags;
};

class link_archives : public entity_links, public ::testing::WithParamInterface<config_case> {};

TEST_P(link_archives, readsFourLinksSavesThemFlatWithAiMapZero) {
    const uint8_t flags = GetParam().flags;
    ai_point* p = make<ai_point>("O_AIPOINT", "point", 1);
    ASSERT_NE(p, nullptr);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(flags, [&](archive_stream& w) {
        // The qualified call writes just the base class part, and the point's own fields follow by
        // hand; the layout that load_config must accept is thereby fixed by the test and not by
        // the point's own save.
        p->uobject::save_config(w);
        for (int i = 0; i < 4; ++i) {
            const char section[8] = {'l', 'i', 'n', 'k', '_', char('0' + i), 0};
            w.write_section(0, section);
            w.write_entity_link(0, "object", i == 3 ? 0xFFFF : uint16_t(20 + i));
            w.write_fp32(0, "weight", 1.5f + float(i));
        }
        // Written as 1 so that the 0 found in the saved archive further down cannot be the loaded
        // value handed through.
        uint8_t ai_map = 1;
        io(w, "ai_map", io_bits8(ai_map));
        w.write_u32(0, "after", 0xC0FFEEu);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(p->load_config(*r, 7));
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xC0FFEEu) << "the archive stays in step";
    for (int i = 0; i < 4; ++i) {
        // No entity with id 20, 21 or 22 exists yet, so valid says that a link holds an id, not
        // that its target is alive.
        EXPECT_EQ(p->links[i].link.id, i == 3 ? 0xFFFF : 20 + i);
        EXPECT_EQ(p->links[i].link.valid, i == 3 ? 0 : 1);
        EXPECT_FLOAT_EQ(p->links[i].weight, 1.5f + float(i));
    }
    spawn("O_AIPOINT", "t20", 20);
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { p->save_config(w); });
    ref_ptr<archive_stream> s = test_support::archive_reader(saved);
    ASSERT_TRUE(s);
    // The base part has to be consumed first, by the qualified call, to bring the reader to the
    // first link; the links then follow one after another, with no section opened between them.
    ASSERT_TRUE(p->uobject::load_config(*s, 7));
    const uint16_t ids[4] = {20, 0xFFFF, 0xFFFF, 0xFFFF}; // only 20 lives
    for (int i = 0; i < 4; ++i) {
        uint16_t id = 0;
        float w = 0;
        ASSERT_TRUE(s->read_entity_link(0, "object", id));
        ASSERT_TRUE(s->read_fp32(0, "weight", w));
        EXPECT_EQ(id, ids[i]);
        // The weight is saved even where the id was replaced: link 1 goes out as 0xFFFF with 2.5.
        EXPECT_FLOAT_EQ(w, 1.5f + float(i));
    }
    uint8_t ai_map = 7;
    ASSERT_TRUE(io(*s, "ai_map", io_bits8(ai_map)));
    EXPECT_EQ(ai_map, 0u);
    EXPECT_EQ(s->bytes_left(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(archives, link_archives,
                         ::testing::Values(config_case{"plain", 0},
                                           config_case{"longLinks", archive_stream::flag_long_links},
                                           config_case{"keyed", archive_stream::flag_keyed}),
                         [](const ::testing::TestParamInfo<config_case>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(entity_links, bothRestAfterOneUpdateAndThePointLeavesTheSpatialDatabase) {
    for (const char* cls : {"O_AIPOINT", "PROXY"}) {
        uobject* o = spawn(cls, cls, cls[0] == 'O' ? 1 : 2);
        ASSERT_NE(o, nullptr);
        o->insert();
        ASSERT_TRUE(o->in_spatial_db()) << cls;
        // These settings give the entity the marks of one that still gets updates, so the zeros
        // checked further down cannot simply be its starting values.
        o->wants_timed_updates = 1;
        o->world_updates.periodic.store(1);
        o->on_frame_list = 1;
        o->update_post(0);
        db.flush();
        EXPECT_FALSE(o->in_spatial_db()) << cls;
        // Masked and shifted down by 13, the counter must read 7, that is bits 13 to 15 all set,
        // after a single update_post.
        EXPECT_EQ((o->state_flags & uobject_rest_counter) >> 13, 7u) << cls;
        EXPECT_EQ(o->wants_timed_updates, 0u) << cls;
        EXPECT_EQ(o->on_frame_list, 0u) << cls;
        EXPECT_EQ(o->update_mask(0), 0u) << cls;
    }
}

// ---- the proxy ------------------------------------------------------------------------------------

std::vector<uint8_t> proxy_config(proxy& p, uint8_t flags, const std::vector<uint16_t>& ids) {
    // Writes a proxy's configuration by hand: base part, array of links, then a marker. The marker
    // lets the caller see whether load_config stopped where the array ends.
    return test_support::archive_bytes(flags, [&](archive_stream& w) {
        p.uobject::save_config(w);
        uint32_t count = uint32_t(ids.size());
        io_array(w, 0, "entities", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            rec.write_entity_link(0, "entity", ids[i]);
            return true;
        });
        w.write_u32(0, "after", 0xC0FFEEu);
    });
}

TEST_P(link_archives, proxyReadsItsEntitiesSkippingLongLinks) {
    const uint8_t flags = GetParam().flags;
    proxy* p = make<proxy>("PROXY", "proxy", 1);
    ASSERT_NE(p, nullptr);
    const std::vector<uint8_t> bytes = proxy_config(*p, flags, {20, 0xFFFF, 21});
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(p->load_config(*r, 7));
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xC0FFEEu);
    // The 0xFFFF entry keeps its place as an invalid link instead of being dropped, so 21 stays at
    // index 2. The targets need not exist for this; only the proxy itself is spawned.
    ASSERT_EQ(p->entities.size(), 3u);
    EXPECT_EQ(p->entities[0].id, 20u);
    EXPECT_EQ(p->entities[1].valid, 0u);
    EXPECT_EQ(p->entities[2].id, 21u);
}

TEST_F(entity_links, proxyPassesCommandsOnInListOrderSkippingTheDead) {
    proxy* p = make<proxy>("PROXY", "proxy", 1);
    ASSERT_NE(p, nullptr);
    spawn("O_AIPOINT", "a", 20);
    uobject* b = spawn("O_AIPOINT", "b", 21);
    spawn("O_AIPOINT", "c", 22);
    // The list runs against the order of spawning and of ids, so the expected c, then a, can come
    // only from walking the list. The middle entry, b, is killed below.
    for (uint16_t id : {22, 21, 20}) {
        p->entities.push_back(uobject_link());
        p->entities[p->entities.size() - 1].load_id(id);
    }
    kill(b);
    struct row {
        vs_command command;
        // Here start stands for activate_target, stop for deactivate_target, and direct for run_on
        // of the command object given along.
        const char* form;
    };
    const row table[] = {
        {vs_command::play_sound, "start"},
        {vs_command::stop_sound, "stop"},
        {vs_command::play_motion, "start"},
        {vs_command::stop_motion, "stop"},
        {vs_command::play_particles, "start"},
        {vs_command::lamp_1, "start"},
        {vs_command::lamp_2, "stop"},
        {vs_command::lamp_3, "start"},
        {vs_command::player_1, "start"},
        {vs_command::player_2, "stop"},
        {vs_command::player_3, "direct"},
        {vs_command::player_4, "direct"},
        {vs_command::set_net_prop, "start"},
        {vs_command::hit, "start"},
        {vs_command::explode, "start"},
        {vs_command::remove, "start"},
        {vs_command::physics_2, "start"},
        {vs_command::physics_3, "stop"},
        {vs_command::physics_5, "start"},
        {vs_command::physics_6, "stop"},
        {vs_command::set_active_value, "start"},
    };
    // The command itself, carried out on each entity with the block's two arguments.
    struct recording_command : vs_direct_command {
        // Points at the block's own list, so calls through the block and through run_on land in
        // one sequence and one comparison covers both.
        std::vector<std::string>* done = nullptr;
        int a = 0, b = 0;
        void run_on(vs_script_target& entity) override {
            const uobject& target = static_cast<uobject&>(entity);
            done->push_back("direct " + std::string(target.name.c_str()) + " " + std::to_string(a) + " " +
                            std::to_string(b));
        }
    };
    for (const row& r : table) {
        recording_block block;
        recording_command direct;
        direct.done = &block.done;
        direct.a = 7, direct.b = -2;
        // The command object is handed in for every row, also where the block's callbacks are
        // expected; since done must match exactly, a row of form start or stop fails if run_on is
        // called too.
        EXPECT_TRUE(p->vs_pass_on(block, r.command, &direct));
        const std::string f = r.form;
        const std::string args = f == "direct" ? " 7 -2" : "";
        // For play_sound this expects "start c", "start a"; for player_3 it expects "direct c 7
        // -2", "direct a 7 -2".
        EXPECT_EQ(block.done, (std::vector<std::string>{f + " c" + args, f + " a" + args})) << int(r.command);
    }
    EXPECT_EQ(proxy::form_of(vs_command::player_3), proxy::form::direct);
    recording_block block;
    EXPECT_FALSE(p->vs_pass_on(block, vs_command::other, nullptr)) << "the proxy acts itself";
    EXPECT_FALSE(p->vs_pass_on(block, vs_command::player_3, nullptr))
        << "no command of the block's to pass on";
    EXPECT_TRUE(block.done.empty());
    uobject* plain = spawn("O_AIPOINT", "plain", 30);
    EXPECT_FALSE(plain->vs_pass_on(block, vs_command::play_sound, nullptr));
}

// The proxy is the scripts' group entity: the installed group source answers its live members in
// list order, every other entity is
// no group, and an entity is a relative of a group through any live member.
TEST_F(entity_links, proxyIsTheGroupScriptsWalkAndRelativesReach) {
    proxy* p = make<proxy>("PROXY", "proxy", 1);
    proxy* inner = make<proxy>("PROXY", "inner", 2);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(inner, nullptr);
    uobject* a = spawn("O_AIPOINT", "a", 20);
    uobject* b = spawn("O_AIPOINT", "b", 21);
    uobject* c = spawn("O_AIPOINT", "c", 22);
    uobject* outsider = spawn("O_AIPOINT", "outsider", 23);
    for (uint16_t id : {22, 21, 20}) {
        p->entities.push_back(uobject_link());
        p->entities[p->entities.size() - 1].load_id(id);
    }
    // A second, separate group that holds only id 23; it is not listed in p, so a mix-up between
    // the groups would show in the checks on relatives.
    inner->entities.push_back(uobject_link());
    inner->entities[0].load_id(23);
    // The reference is taken while b lives; it is needed later to ask about a dead member, when b
    // itself may no longer be touched.
    const weak_ref gone = b->get_self_ref();
    kill(b);
    vs_entity_groups* groups = vs_get_entity_groups();
    ASSERT_NE(groups, nullptr) << "the game installs the group source";
    u_vector<weak_ref> members;
    ASSERT_TRUE(groups->members(p->get_self_ref(), members));
    ASSERT_EQ(members.size(), 2u) << "the dead member is left out";
    EXPECT_EQ(members[0].get<uobject>(), c);
    EXPECT_EQ(members[1].get<uobject>(), a);
    u_vector<weak_ref> none;
    EXPECT_FALSE(groups->members(a->get_self_ref(), none));
    EXPECT_TRUE(none.empty());

    EXPECT_TRUE(vs_entities_related(a->get_self_ref(), p->get_self_ref()));
    EXPECT_TRUE(vs_entities_related(c->get_self_ref(), p->get_self_ref()));
    EXPECT_FALSE(vs_entities_related(outsider->get_self_ref(), p->get_self_ref()));
    // Id 21 was put in p's list and the test never takes it out, so the member's death has to
    // decide the answer.
    EXPECT_FALSE(vs_entities_related(gone, p->get_self_ref())) << "a dead member is no relative";
    EXPECT_TRUE(vs_entities_related(outsider->get_self_ref(), inner->get_self_ref()));
}

TEST_F(entity_links, proxyOfGoneEntitiesForwardsNothingAndSavesAnEmptyArray) {
    proxy* p = make<proxy>("PROXY", "proxy", 1);
    ASSERT_NE(p, nullptr);
    uobject* a = spawn("O_AIPOINT", "a", 20);
    spawn("O_AIPOINT", "b", 21);
    // Three kinds of entry: 20 is killed before the save, 21 lives, and 40 never had an entity.
    for (uint16_t id : {20, 21, 40}) {
        p->entities.push_back(uobject_link());
        p->entities[p->entities.size() - 1].load_id(id);
    }
    kill(a);
    const std::vector<uint8_t> one = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { p->save_config(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(one);
    // Loading goes into the proxy that already holds three links, so a size of 1 also shows that
    // load_config replaces the list and does not add to it.
    ASSERT_TRUE(p->load_config(*r, 7));
    ASSERT_EQ(p->entities.size(), 1u) << "only the live one stays";
    EXPECT_EQ(p->entities[0].id, 21u);

    kill(held.back().get());
    recording_block block;
    // True means that the command is of a kind the proxy takes over, not that anyone received it:
    // with no member alive the answer is still true and the block records nothing.
    EXPECT_TRUE(p->vs_pass_on(block, vs_command::play_sound, nullptr));
    EXPECT_TRUE(block.done.empty());
    const std::vector<uint8_t> none = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { p->save_config(w); });
    r = test_support::archive_reader(none);
    ASSERT_TRUE(p->uobject::load_config(*r, 7));
    ref_ptr<archive_array> a2 = r->open_array(0, "entities", "rec_%04d");
    // The array must be present with count 0; a save that left it out for an empty list would fail
    // here.
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->count(), 0u);
}

TEST_F(entity_links, proxyCountBeyondTheBytesLeftFailsTheLoad) {
    proxy* p = make<proxy>("PROXY", "proxy", 1);
    ASSERT_NE(p, nullptr);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0, [&](archive_stream& w) {
        p->uobject::save_config(w);
        // The count claims 2147483647 entries while the data holds one link. The load must fail,
        // and the list may hold at most that one entry afterwards, so it cannot be left sized by
        // the count.
        w.write_u32(0, "count", 0x7FFFFFFFu);
        w.write_entity_link(0, "entity", 20);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_FALSE(p->load_config(*r, 7));
    EXPECT_LE(p->entities.size(), 1u);
    EXPECT_EQ(logged("array count larger than the data left"), 1);
}

} // namespace
