/*
 * Exercises the entity manager through its calls: ids, lookup, spawning, cloning, queued links,
 * destruction, deferred events, deaths, attachment and unload. Most cases run on a fixture that
 * installs its own manager and level as the globals and spawns probe entities, which write the
 * callbacks they receive into a shared journal. Requests are queued first and take effect when the
 * case calls process_links, process_notifications or process_destroy_queue, so checks often stand
 * on both sides of such a call. The suites ending in _mt add threads and watch the action word: -1
 * while one serialised action runs, a positive count while tasks run, 0 when idle.
 */
#include "ai/ground/ground_graph.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_manager.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console.h"
#include "core/math/matrix.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/entity/hud_sequence_player.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/session/entities/clone_group.h"
#include "game/session/entities/entity_id_remap.h"
#include "game/session/entities/entity_manager.h"
#include "ai/covers/cover_table.h"
#include "core/compression/half.h"
#include "game/session/net/net_session.h"
#include "game/tests/game_test_support.h"
#include "game/tests/test_entity.h"
#include "sound/speech/speech_manager.h"
#include "testing/log_recorder.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_runtime_lists.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Keeps this unit from instantiating the template itself, so creature_type below uses the record
// that the program's explicit instantiation provides.
extern template uobject_type& uobject_type_of<base_npc>();

namespace {

// An entity that records what the manager and its parents tell it.
struct probe : test_entity {
    // Shared by the probes of one fixture, which gives the order of calls across several entities.
    // Null turns the recording off.
    std::vector<std::string>* journal = nullptr;
    std::string tag;
    int hits = 0, notes = 0, blocked = 0, bumped = 0, deaths = 0;
    uint32_t last_value = 0;
    weak_ref last_initiator;
    weak_ref owner; // what get_owner_ref answers (empty: itself)
    bool creature = false, friendly = false;
    // Starts true and can only drop to false, so a probe that never died also reads true; check
    // deaths beside it.
    bool death_under_action = true;
    // The manager's action word, to be read at the moment of death. Null skips that check.
    std::atomic<int32_t>* action = nullptr;

    // Writes one line such as "C before_detach A bone 65535": tag, callback, the parent's name or
    // "-", and the bone. The bone is the parent_bone field as it stands during the call, not the
    // bone being attached to.
    void note(const char* what, uobject* p) {
        if (journal)
            journal->push_back(tag + " " + what + " " +
                               (p ? std::string(p->name.c_str()) : std::string("-")) + " bone " +
                               std::to_string(parent_bone));
    }
    // The base runs first here, so the line shows the state after the base has done its part.
    void before_attach(uobject* p) override {
        test_entity::before_attach(p);
        note("before_attach", p);
    }
    void after_attach(uobject* p) override { note("after_attach", p); }
    void before_detach(uobject* p) override { note("before_detach", p); }
    void after_detach(uobject* p) override {
        test_entity::after_detach(p);
        note("after_detach", p);
    }
    // The requested bone goes to the base but not into the journal. The line shows the stored
    // bone, which still reads 65535 in both bone callbacks when a boneless child moves to bone 1.
    void before_attach_bone(uobject* p, uint16_t b) override {
        test_entity::before_attach_bone(p, b);
        note("before_attach_bone", p);
    }
    void after_attach_bone(uobject* p, uint16_t b) override {
        test_entity::after_attach_bone(p, b);
        note("after_attach_bone", p);
    }
    void before_detach_bone(uobject* p, uint16_t) override { note("before_detach_bone", p); }
    void after_detach_bone(uobject* p, uint16_t) override { note("after_detach_bone", p); }

    bool hit(hit_desc& h) override {
        ++hits;
        // Keeps the initiator as delivered, which need not be the one queued: the manager may have
        // put the initiator's owner in its place.
        last_initiator = h.initiator;
        return true;
    }
    void on_deferred_notify(const weak_ref&, uint32_t value) override {
        ++notes;
        last_value = value;
    }
    void on_movement_blocked(const weak_ref&) override { ++blocked; }
    void on_movement_hit(const weak_ref&) override { ++bumped; }
    // An unset owner falls back to the base's answer, so only a probe given an owner redirects its
    // hits.
    weak_ref get_owner_ref() override { return owner.empty() ? test_entity::get_owner_ref() : owner; }
    void die(const weak_ref& killer) override {
        ++deaths;
        // Deaths must run as a serialised action, during which the word reads -1. The value is
        // read before the base's die, while the caller still holds the word.
        if (action && action->load() != -1) death_under_action = false;
        test_entity::die(killer);
    }
    // Gives the same answer for whatever object is asked about, so a case decides the outcome with
    // one flag.
    bool is_friend(const uobject*) const override { return friendly; }
    // A probe told to be a creature answers the creature type without being one.
    const uobject_type& type_record() const override {
        return creature ? creature_type() : test_entity::type_record();
    }
    // Builds a type record whose null-terminated answers list names the base_npc type, while its
    // parent stays plain uobject. The statics are built once, on the first call; the registration
    // call is repeated each time.
    static uobject_type& creature_type() {
        static uobject_type* const answers[] = {&uobject_type_of<base_npc>(), nullptr};
        static uobject_type t{"probe", &uobject_type_of<uobject>(), answers};
        uobject_type_register(t);
        return t;
    }
};

// Builds a model with two bones, "root" at index 0 and "hand" at index 1 below it; the attachment
// cases expect those indices. The result is a raw new object, so the caller has to put it into a
// ref_ptr at once.
render_model* skinned_model() {
    struct model : render_model {
        skeleton_instance* s = nullptr;
        // The model owns its skeleton instance and frees it here; nothing else in this helper
        // keeps a pointer to it.
        ~model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
    };
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    skel->add_bone("hand", 0, matrix::identity());
    model* m = new model;
    m->name = "body";
    m->s = new skeleton_instance(skel.get());
    return m;
}

// An identity moved by 5 along the first axis. The translation sits in column 3 of this 3x4
// layout, so a check of m[0][3] tells whether an offset was kept (5) or replaced by the identity
// (0).
matrix_43T shifted() {
    matrix_43T m = matrix_43T::identity();
    m.m[0][3] = 5.0f;
    return m;
}

// Owns the manager, the level, the log and the journal for one case. Probes hold a raw pointer to
// the journal, so entities have to be gone before these members are destroyed; TearDown sees to
// that.
struct manager_fixture : ::testing::Test {
    server_entity_manager manager;
    igame_level level;
    test_support::log_recorder log;
    std::vector<std::string> journal;

    // The code under test reaches the manager and the level through these globals, so they must be
    // set before a case spawns or queues anything.
    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
    }
    void TearDown() override {
        // Runs while both globals are still set, because destroying an entity may go back to the
        // manager or the level. Clearing them first would change the path that destruction takes.
        manager.destroy_all();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    // A registered entity the manager alone keeps; the returned pointer is for use while it lives.
    probe* spawn(uint16_t id, const char* name) {
        // Allocated with the game's allocator, since the manager's last reference will free it. No
        // ref_ptr is kept here, so the pointer dangles as soon as the manager lets the entity go.
        probe* p = game_new<probe>(alignof(probe));
        p->name = name;
        p->tag = name;
        p->journal = &journal;
        // Registering under an id does not take that id out of its pool. The claims below do that,
        // so that a later allocation cannot hand the same number out again.
        EXPECT_TRUE(manager.register_entity(p, id));
        // Picks the pool by number: 300 goes to the high pool, 5 to the low one, and an unnumbered
        // entity claims nothing. A high claim answers with an id that may differ from the request,
        // hence the comparison; a low claim answers yes or no.
        if (id != entity_id_none && id >= entity_id_high_first) {
            EXPECT_EQ(manager.claim_high_id(id), id);
        } else if (id != entity_id_none) {
            EXPECT_TRUE(manager.claim_low_id(id));
        }
        return p;
    }
    bool logged(const char* line) const { return log.has_line(line); }
};

// ---- ids and lookup ------------------------------------------------------------------------------

TEST(entity_ids, theHighPoolHandsOutRoundRobinOverItsGroups) {
    // A local manager starts with untouched pools, which the exact numbers below depend on.
    server_entity_manager m;
    // The high ids fall into groups of 256, and each allocation moves on to the next group: 256,
    // 512 and 768 are the first ids of three neighbouring groups.
    EXPECT_EQ(m.allocate_high(), 256u);
    EXPECT_EQ(m.allocate_high(), 512u);
    EXPECT_EQ(m.allocate_high(), 768u);
    // Freeing 256 moves the search to the group after it, which starts at 512. That id is taken,
    // so the next answer is 513 and not the 256 just freed.
    m.free_id(256);
    EXPECT_EQ(m.allocate_high(), 513u) << "the search goes on after the freed id's group";
    // A successful claim moves the search as well: 300 lies in the first group, so the refused
    // second claim is served from the group after it, giving 514. The claim of 100 then goes one
    // group further, to 769.
    EXPECT_EQ(m.claim_high_id(300), 300u);
    EXPECT_EQ(m.claim_high_id(300), 514u) << "a taken id gives a fresh one";
    EXPECT_EQ(m.claim_high_id(100), 769u) << "a low id is no high id";
    // 65280 is the first number past the high pool, which ends at 65279, so it is treated like the
    // low id above and a fresh id comes from the fourth group.
    EXPECT_EQ(m.claim_high_id(65280), 1024u);
    // The low pool counts up from 0, so 0 is a valid id and must not be taken to mean "no entity".
    EXPECT_EQ(m.allocate_low(), 0u);
    EXPECT_EQ(m.allocate_low(), 1u);
}

TEST(entity_ids, fullPoolsAnswerNone) {
    server_entity_manager m;
    // The low pool holds 256 ids, 0 to 255, handed out in order; the call after the last one
    // reports failure instead of wrapping round to 0.
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(m.allocate_low(), i);
    EXPECT_EQ(m.allocate_low(), entity_id_none);
    // 254 groups of 256 make 65024 ids, 256 to 65279. The round robin has to reach every one of
    // them before it gives up.
    for (uint32_t i = 0; i < 65024; ++i)
        ASSERT_NE(m.allocate_high(), entity_id_none);
    EXPECT_EQ(m.allocate_high(), entity_id_none);
    // A claim for a taken id normally falls back on a fresh one. With the pool full there is none,
    // so the claim fails too, until 4000 itself is freed.
    EXPECT_EQ(m.claim_high_id(4000), entity_id_none);
    m.free_id(4000);
    EXPECT_EQ(m.claim_high_id(4000), 4000u);
}

// The links the game installs at its start-up: a link loaded by id binds to the session's entity,
// a link set on an entity takes its id, and without a session nothing resolves.
TEST_F(manager_fixture, aLinkLoadedByIdResolvesThroughTheSessionsManager) {
    // The link services are a process-wide setting, so the old ones are saved here and put back at
    // the end. The checks in between are EXPECTs, which do not leave the function early and skip
    // that restore.
    entity_link_services* saved = object_links_entity_services();
    object_links_set_entity_services(&entity_manager_link_services());
    probe* five = spawn(5, "five");
    uobject_link loaded;
    // Stores the number only; the entity is looked up later, in resolve.
    loaded.load_id(5);
    EXPECT_TRUE(loaded.resolve());
    EXPECT_TRUE(loaded.is(five));
    EXPECT_EQ(loaded.saved_id(), 5u);
    uobject_link named;
    named.set(five);
    EXPECT_EQ(named.id, 5u);
    EXPECT_EQ(named.valid, 1u);
    uobject_link missing;
    missing.load_id(7);
    // A failed resolve clears valid but keeps id, so the link still knows which entity it wanted.
    EXPECT_FALSE(missing.resolve());
    EXPECT_EQ(missing.valid, 0u);
    EXPECT_EQ(missing.id, 7u);
    uobject_link without_session;
    without_session.load_id(5);
    // Takes the session away while the services stay installed. The entity with id 5 still exists,
    // so the failure comes from the missing global alone.
    g_entity_manager = nullptr;
    EXPECT_FALSE(without_session.resolve());
    g_entity_manager = &manager;
    object_links_set_entity_services(saved);
}

TEST_F(manager_fixture, lookupSkipsUnnumberedEntitiesAndHonoursTheRestriction) {
    probe* a = spawn(entity_id_none, "helper_a");
    probe* b = spawn(entity_id_none, "helper_b");
    probe* five = spawn(5, "five");
    probe* high = spawn(300, "high");
    // Two registered entities have no id, yet asking for the "no id" number must not return either
    // of them.
    EXPECT_TRUE(manager.get_by_id(0xFFFF).empty());
    EXPECT_EQ(manager.get_by_id(5).get<uobject>(), five);
    // Under the restriction get_by_id hides the high id 300 and still answers for the low id 5,
    // while lookup ignores the flag and finds both.
    manager.restricted_lookup = true;
    EXPECT_TRUE(manager.get_by_id(300).empty());
    EXPECT_EQ(manager.get_by_id(5).get<uobject>(), five);
    EXPECT_EQ(manager.lookup(300).get<uobject>(), high);
    manager.restricted_lookup = false;
    EXPECT_EQ(manager.find_by_name(str_shared("high")).get<uobject>(), high);
    high->state_flags |= uobject_spawned_copy;
    EXPECT_TRUE(manager.find_by_name(str_shared("high")).empty()) << "copies are not found by name";
    // Each unnumbered entity takes its own entry.
    weak_ref ra, rb;
    ra.set_object(a);
    rb.set_object(b);
    // The manager held the last reference to the helper, so unregistering it ends its life and
    // empties the weak reference. If both unnumbered entities shared one entry, removing one would
    // disturb the other.
    manager.unregister_entity(a, false);
    EXPECT_TRUE(ra.empty());
    EXPECT_FALSE(rb.empty());
    manager.unregister_entity(b, false);
    EXPECT_TRUE(rb.empty());
    // Four entities were registered and the two helpers are gone, which leaves five and high.
    EXPECT_EQ(manager.entity_count(), 2u);
}

TEST_F(manager_fixture, aDuplicateIdIsRefusedAndTheHoldersIdStaysTaken) {
    probe* first = spawn(7, "first");
    ASSERT_FALSE(manager.claim_low_id(7));
    // Held by its own reference, because the manager refuses the entity and so will not keep it
    // alive.
    ref_ptr<probe> second(game_new<probe>(alignof(probe)));
    EXPECT_FALSE(manager.register_entity(second.get(), 7));
    EXPECT_TRUE(log.contains("id 7 is taken"));
    EXPECT_EQ(second->id, entity_id_none);
    EXPECT_EQ(manager.get_by_id(7).get<uobject>(), first);
    // The refused entity carries no id, so unregistering it has nothing to give back. Id 7 must
    // stay with the first holder.
    manager.unregister_entity(second.get(), true);
    EXPECT_FALSE(manager.claim_low_id(7)) << "the refused entity freed its holder's id";
    EXPECT_EQ(manager.get_by_id(7).get<uobject>(), first);
}

TEST_F(manager_fixture, reassigningToTheLowPoolGivesIdZeroAndFreesTheOldId) {
    probe* e = spawn(400, "tree_root");
    // The flag picks the low pool. That pool is untouched in this case, so its first id, 0, is the
    // answer.
    ASSERT_TRUE(manager.reassign_id(e, true));
    EXPECT_EQ(e->id, 0u);
    EXPECT_EQ(manager.get_by_id(0).get<uobject>(), e);
    EXPECT_TRUE(manager.get_by_id(400).empty());
    // A claim returns the number asked for only when it is free, so getting 400 back shows that
    // the move released it.
    EXPECT_EQ(manager.claim_high_id(400), 400u);
}

// ---- spawning --------------------------------------------------------------------------------

TEST_F(manager_fixture, aSpawnThatCannotSucceedLeavesNothingBehind) {
    const matrix_43T at = matrix_43T::identity();
    // The class is unknown in all three attempts and only the id changes: a low one, one beyond
    // both pools, and none. The second log line is about the id and not the class.
    EXPECT_TRUE(manager
                    .spawn_entity(0x12345678u, 0xFFFFFFFFu, 10, entity_id_none, str_shared("x"),
                                  str_shared(""), at, nullptr, 30, false, false, nullptr)
                    .empty());
    EXPECT_TRUE(log.contains("cannot create class 12345678"));
    EXPECT_TRUE(manager
                    .spawn_entity(0x12345678u, 0xFFFFFFFFu, 65280, entity_id_none, str_shared("x"),
                                  str_shared(""), at, nullptr, 30, false, false, nullptr)
                    .empty());
    EXPECT_TRUE(log.contains("id 65280 belongs to no pool"));
    EXPECT_TRUE(manager
                    .spawn_entity(0x12345678u, 0xFFFFFFFFu, entity_id_none, entity_id_none, str_shared("x"),
                                  str_shared(""), at, nullptr, 30, false, false, nullptr)
                    .empty());
    // A failed spawn must leave neither a registered entity nor a queued link, whichever step it
    // failed at.
    EXPECT_EQ(manager.entity_count(), 0u);
    EXPECT_FALSE(manager.links_dirty());
}

TEST_F(manager_fixture, aCloneWhoseTemplateVanishedStopsAndReturnsTheIdsItDidNotReach) {
    // Lives until the end of the function, so classes can be created, and their entities
    // destroyed, for as long as the case runs.
    const game_test::factory_scope factory;
    register_class_families();
    {
        // The references taken in this block end with it, before the destroy_all below.
        const weak_ref crate = manager.spawn_entity(
            class_id::o_entity, static_data_key_none, 5, entity_id_none, str_shared("crate"), str_shared(""),
            matrix_43T::identity(), nullptr, 30, false, false, nullptr);
        ASSERT_FALSE(crate.empty());
        // The spawn registered the crate under 5 without taking 5 from the pool, so the claim
        // succeeds here.
        ASSERT_TRUE(manager.claim_low_id(5));
        // Reserved as the replicated spawn reserves them; consumed from the end, the root first.
        ASSERT_EQ(manager.claim_high_id(300), 300u);
        ASSERT_EQ(manager.claim_high_id(301), 301u);
        ASSERT_EQ(manager.claim_high_id(302), 302u);
        // Each triple is template id, new id, parent id, and the last one goes first. {5, 300,
        // 0xFFFF} makes the root, {5, 301, 300} its child, and {77, 302, 300} stops the run
        // because no entity has id 77. That gives two clones, and 302 is handed back.
        const entity_manager::clone_triple triples[] = {{77, 302, 300}, {5, 301, 300}, {5, 300, 0xFFFF}};
        u_vector<weak_ref> templates, clones;
        EXPECT_FALSE(manager.clone_tree(triples, 3, &templates, &clones, false));
        ASSERT_EQ(clones.size(), 2u);
        uobject* root = manager.get_by_id(300).get<uobject>();
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->state_flags & uobject_spawned_copy);
        EXPECT_STREQ(root->name.c_str(), "crate") << "a clone takes its name from the copied configuration";
        ASSERT_NE(manager.get_by_id(301).get<uobject>(), nullptr);
        // Cloning only queues the parent link; the child's parent is set when the links are
        // processed.
        manager.process_links();
        EXPECT_EQ(manager.get_by_id(301).get<uobject>()->parent.get<uobject>(), root);
        EXPECT_EQ(manager.claim_high_id(302), 302u) << "the id of the triple not reached is free again";
        // The clones are named "crate" as well, but name lookup skips spawned copies, so the
        // original is found.
        EXPECT_EQ(manager.find_by_name(str_shared("crate")).get<uobject>(), crate.get<uobject>());
    }
    // Done here and not left to TearDown, which would run after the factory scope has ended.
    manager.destroy_all();
}

// A replicated group copy: without a reservation nothing happens; without a live anchor the
// reserved ids go back; otherwise the copy keeps its source's secondary id and stands at the entity
// anchor, or at the cover when the entity anchor is dead.
TEST_F(manager_fixture, aClonedGroupIsPlacedAtItsAnchorOrGivesItsIdsBack) {
    const game_test::factory_scope factory;
    register_class_families();
    enum anchor_kind { no_reservation, no_anchor, entity_anchor, dead_entity_live_cover };
    // Each round builds the scene again with the same ids, so each has to leave ids 5, 6 and 300
    // free for the next.
    for (const anchor_kind kind : {no_reservation, no_anchor, entity_anchor, dead_entity_live_cover}) {
        matrix anchor_at = matrix::identity();
        // In this 4x4 matrix the translation sits in row 3, unlike the 3x4 type, which keeps it in
        // column 3.
        anchor_at[3][0] = 5.0f;
        anchor_at[3][2] = 7.0f;
        const weak_ref crate = manager.spawn_entity(
            class_id::o_entity, static_data_key_none, 5, entity_id_none, str_shared("crate"), str_shared(""),
            matrix_43T::identity(), nullptr, 30, false, false, nullptr);
        ASSERT_FALSE(crate.empty());
        // A marker value that the copy can only have from its source; it is checked below.
        crate.get<uobject>()->secondary_id = 42;
        weak_ref anchor = manager.spawn_entity(class_id::o_entity, static_data_key_none, 6, entity_id_none,
                                               str_shared("post"), str_shared(""), matrix_43T::identity(),
                                               nullptr, 30, false, false, &anchor_at);
        ASSERT_FALSE(anchor.empty());
        if (kind == no_anchor || kind == dead_entity_live_cover) {
            // The manager held the last reference, so the anchor dies at once and its weak
            // reference reads empty, which is how the placing code sees a dead anchor.
            manager.unregister_entity(anchor.get<uobject>(), true);
            ASSERT_TRUE(anchor.empty());
        }
        cover_record cover;
        cover.position = {1.0f, 2.0f, 3.0f};
        cover.direction = normal16_pack(1.0f, 0.0f, 0.0f);
        weak_ref cover_ref;
        if (kind == dead_entity_live_cover) cover_ref.set_object(&cover);
        // Taken from the pool in all four rounds, but listed as a reservation in three. In the
        // first round the function knows nothing of 300 and so cannot give it back.
        ASSERT_EQ(manager.claim_high_id(300), 300u);
        u_vector<entity_manager::clone_triple> reservations;
        if (kind != no_reservation) reservations.push_back({5, 300, entity_id_none});
        u_vector<weak_ref> sources, copies;
        clone_linked_group(manager, anchor, cover_ref, reservations, sources, copies, false);

        uobject* copy = manager.get_by_id(300).get<uobject>();
        if (kind == no_reservation || kind == no_anchor) {
            EXPECT_EQ(copy, nullptr) << kind;
            EXPECT_TRUE(copies.empty()) << kind;
            // Given back only when there was a reservation to give.
            const uint16_t again = manager.claim_high_id(300);
            // After no_anchor the id was returned and the claim gets 300 itself. After
            // no_reservation 300 is still taken, so the claim answers with some other number.
            EXPECT_EQ(again == 300u, kind == no_anchor) << kind;
            // Frees whatever the probing claim received, then 300 as well if that was a different
            // id. Otherwise the next round's claim of 300 would fail.
            manager.free_id(again);
            if (again != 300u) manager.free_id(300);
        } else {
            ASSERT_NE(copy, nullptr) << kind;
            ASSERT_EQ(copies.size(), 1u);
            ASSERT_EQ(sources.size(), 1u);
            EXPECT_EQ(copies[0].get<uobject>(), copy);
            EXPECT_EQ(sources[0].get<uobject>(), crate.get<uobject>());
            EXPECT_EQ(copy->secondary_id, 42u) << kind;
            matrix want, got;
            // A live entity anchor gives its own transform; in the remaining round the expected
            // place comes from the cover record.
            if (kind == entity_anchor)
                want = anchor_at;
            else
                cover.get_transform(want);
            copy->get_xform(got);
            // Compares the three axis rows and the translation row, leaving the fourth column out.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[r][c], want[r][c], 1e-5f) << kind << " " << r << c;
        }
        manager.destroy_all();
        manager.process_destroy_queue();
        cover_ref.reset();
    }
}

// ---- queued links ---------------------------------------------------------------------------------

TEST_F(manager_fixture, anAttachByIdWithoutLocatorHangsAtTheIdentity) {
    probe* parent = spawn(1, "crate");
    probe* child = spawn(2, "lamp");
    // The arguments are child id first, then parent id. The offset passed is deliberately not the
    // identity, so the checks below can tell that it is ignored when the locator name is empty.
    manager.queue_attach(2, 1, str_shared(""), shifted(), false, false);
    EXPECT_TRUE(manager.links_dirty());
    manager.process_links();
    EXPECT_EQ(child->parent.get<uobject>(), parent);
    // 0xFFFF means attached to the object itself and not to a bone.
    EXPECT_EQ(child->parent_bone, 0xFFFFu);
    EXPECT_EQ(std::memcmp(&child->attach_offset, &matrix_43T::identity(), sizeof(matrix_43T)), 0);
}

TEST_F(manager_fixture, delayedDestroyKindsDetachDestroyOrWaitOneRound) {
    probe* parent = spawn(1, "rack");
    probe* kinds[3] = {spawn(10, "k0"), spawn(11, "k1"), spawn(12, "k2")};
    // Destroyed probes leave dangling pointers in kinds, so after processing the checks ask these
    // references first and touch a probe only if it still lives.
    weak_ref refs[3];
    for (int k = 0; k < 3; ++k) {
        kinds[k]->attach_to(parent, 0xFFFF, matrix_43T::identity(), false, false, false);
        refs[k].set_object(kinds[k]);
        // The loop index doubles as the kind: 0 detaches, 1 destroys in the next round, 2 detaches
        // in the next round and is destroyed in the one after. Kinds 1 and 2 carry the destroying
        // flag from the moment they are queued.
        manager.queue_destroy(kinds[k], uint8_t(k));
    }
    EXPECT_FALSE(kinds[0]->state_flags & uobject_destroying);
    EXPECT_TRUE(kinds[1]->state_flags & uobject_destroying);
    EXPECT_TRUE(kinds[2]->state_flags & uobject_destroying);
    // One round is both calls in this order: the links release or queue the entities, then the
    // destroy queue frees what was put there.
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_FALSE(refs[0].empty());
    EXPECT_EQ(kinds[0]->parent.get<uobject>(), nullptr) << "kind 0 only detaches";
    EXPECT_TRUE(refs[1].empty());
    ASSERT_FALSE(refs[2].empty()) << "kind 2 waits one more processing";
    EXPECT_EQ(kinds[2]->parent.get<uobject>(), nullptr);
    manager.process_links();
    manager.process_destroy_queue();
    EXPECT_TRUE(refs[2].empty());
    EXPECT_FALSE(refs[0].empty());
}

TEST_F(manager_fixture, physicsLinksReportAMissingDestinationOrShell) {
    probe* e = spawn(3, "rope");
    spawn(4, "hook");
    // No entity has id 99, so this request reports the missing destination. The next one finds
    // "hook" but stops because there is no physics shell. Neither failure keeps the other request
    // from being handled.
    manager.queue_physics_link(e, str_shared("a"), str_shared("b"), 1.0f, 99);
    manager.queue_physics_link(e, str_shared("a"), str_shared("b"), 1.0f, 4);
    manager.process_links();
    EXPECT_TRUE(logged("~Cannot link object [rope]"));
    EXPECT_TRUE(logged("#!Cannot link object without physics shell [rope]"));
}

TEST_F(manager_fixture, aSetParentWhoseChildDiedIsDroppedQuietly) {
    spawn(1, "cart");
    probe* child = spawn(2, "box");
    // The request stores ids and not pointers, so the child may die before processing; the lookup
    // then finds nothing.
    manager.queue_set_parent(2, 1, false);
    manager.unregister_entity(child, false);
    // Drops earlier lines, so the empty log below speaks for process_links alone.
    log.clear();
    manager.process_links();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(manager.get_by_id(1).get<probe>()->children.size(), 0u);
}

TEST_F(manager_fixture, netLinkEventsDetachFromTheOldParentFirst) {
    probe* a = spawn(1, "a");
    probe* b = spawn(2, "b");
    probe* c = spawn(3, "c");
    c->attach_to(a, 0xFFFF, matrix_43T::identity(), false, false, false);
    // Queues the move and returns; the child stays with its old parent until the links are
    // processed.
    EXPECT_TRUE(uobject::net_link_event(c, b, true));
    journal.clear();
    manager.process_links();
    // A detach pair for the old parent, then an attach pair for the new one. The detach line still
    // names "a", so the old parent is known while it is being left.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0], "c before_detach a bone 65535");
    EXPECT_EQ(journal[3], "c after_attach b bone 65535");
    EXPECT_EQ(c->parent.get<uobject>(), b);
}

// ---- destruction -----------------------------------------------------------------------------

TEST_F(manager_fixture, thePlayerIsKeptWhileTheLevelRunsAndGoesWithDestroyAll) {
    probe* player = spawn(1, "player");
    weak_ref ref;
    ref.set_object(player);
    level.set_player(player);
    level.state = 5;
    // With this level state the manager refuses to destroy the level's player: it logs a line and
    // the drain below has nothing to free. destroy_all does not ask and takes the player too.
    manager.destroy(player);
    manager.process_destroy_queue();
    EXPECT_TRUE(logged("#!trying to destroy player while in-game"));
    EXPECT_FALSE(ref.empty());
    manager.destroy_all();
    EXPECT_TRUE(ref.empty());
    EXPECT_EQ(manager.entity_count(), 0u);
}

// A parent whose destroy queues its children: they go in the same drain, after it.
TEST_F(manager_fixture, theDestroyListDrainsFirstInFirstOutWithNewcomers) {
    // Records its name at the start of destroy, so the list shows the order in which the queue is
    // worked off.
    struct order : probe {
        std::vector<std::string>* out = nullptr;
        void destroy() override {
            out->push_back(name.c_str());
            probe::destroy();
        }
    };
    std::vector<std::string> seen;
    auto make = [&](uint16_t id, const char* n) {
        order* o = game_new<order>(alignof(order));
        o->name = n;
        o->out = &seen;
        EXPECT_TRUE(manager.register_entity(o, id));
        return o;
    };
    order* a = make(1, "a");
    order* b = make(2, "b");
    order* child = make(3, "child");
    // Attached but never queued by the case itself, so it can reach the queue only through its
    // parent's destruction.
    child->attach_to(a, 0xFFFF, matrix_43T::identity(), false, false, false);
    manager.destroy(a);
    manager.destroy(b);
    manager.process_destroy_queue();
    // Destroying "a" appends the child behind "b", which was already waiting. The same drain goes
    // on until the queue is empty, so one call is enough.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "child"}));
    EXPECT_EQ(manager.entity_count(), 0u);
    EXPECT_EQ(manager.destroy_queue_size(), 0u);
}

// ---- notifications and deaths ----------------------------------------------------------------

// A script's hit trigger on the target, as the level lists it.
struct hit_heard final : entity_event_listener {
    std::vector<const uobject*> initiators;
    void entity_event_begin(const weak_ref& i) override { initiators.push_back(i.get<uobject>()); }
    // An end event leaves a null entry, so the exact comparison in the case fails if one arrives
    // unexpectedly.
    void entity_event_end(const weak_ref&) override { initiators.push_back(nullptr); }
};

TEST_F(manager_fixture, aDeferredHitArrivesFromTheInitiatorsOwner) {
    probe* target = spawn(1, "target");
    probe* holder = spawn(2, "holder");
    probe* gun = spawn(3, "gun");
    // The gun names the holder as its owner, so a hit started by the gun should reach the target
    // as the holder's.
    gun->owner.set_object(holder);
    hit_heard on_target, on_gun;
    level.script_events.add_entity_event_listener(target->get_self_ref(), entity_event_kind::hit, &on_target);
    // A second listener, on the gun, shows that the event goes to the entity that was hit and not
    // to the initiator.
    level.script_events.add_entity_event_listener(gun->get_self_ref(), entity_event_kind::hit, &on_gun);
    hit_desc h;
    h.initiator.set_object(gun);
    uobject::notify_manager(target, h);
    weak_ref other;
    uobject::defer_event(target, other, 7);
    weak_ref t, g;
    t.set_object(target);
    g.set_object(gun);
    // A contact has two sides: the first entity is told it was blocked, the second that it was
    // hit.
    manager.queue_movement_contact(t, g);
    // Nothing is delivered at queue time; the counters move only inside process_notifications.
    EXPECT_EQ(target->hits, 0);
    manager.process_notifications(true);
    EXPECT_EQ(target->hits, 1);
    EXPECT_EQ(target->last_initiator.get<uobject>(), holder);
    EXPECT_EQ(on_target.initiators, std::vector<const uobject*>{holder})
        << "the target's hit list hears it once";
    EXPECT_TRUE(on_gun.initiators.empty());
    EXPECT_EQ(target->notes, 1);
    EXPECT_EQ(target->last_value, 7u);
    EXPECT_EQ(target->blocked, 1);
    EXPECT_EQ(gun->bumped, 1);
}

// The cases the ThreadSanitizer run selects by the suite's suffix.
struct manager_fixture_mt : manager_fixture {};

TEST_F(manager_fixture_mt, deathsRunUnderTheActionWordOrOnThePool) {
    probe* victim = spawn(1, "victim");
    victim->action = &manager.action_word();
    weak_ref v;
    v.set_object(victim);
    // The empty hit description leaves the death without a named killer, which die has to accept.
    manager.queue_death(v, hit_desc{});
    const uint32_t queued = g_engine.tasks.queued();
    // With false the due deaths are not run here but handed to the pool as one task, so the victim
    // is still alive right after the call.
    manager.process_notifications(false);
    EXPECT_EQ(victim->deaths, 0);
    EXPECT_EQ(g_engine.tasks.queued(), queued + 1);
    g_engine.tasks.run_all();
    EXPECT_EQ(victim->deaths, 1);
    EXPECT_TRUE(victim->death_under_action);
    // The holder's name stays readable after release, so it tells who held the word last even
    // though the word is back at 0.
    EXPECT_STREQ(manager.action_holder().c_str(), "perform_deff_actions_ser");
    EXPECT_EQ(manager.action_word().load(), 0);
}

// ---- attachment --------------------------------------------------------------------------

TEST_F(manager_fixture, movingAChildNotifiesTheDetachThenTheAttachWithTheOldBone) {
    probe* a = spawn(1, "A");
    probe* b = spawn(2, "B");
    probe* c = spawn(3, "C");
    // Naming a bone needs a model; of the three probes only the new parent gets one.
    b->model = ref_ptr<render_model>(skinned_model());
    c->attach_to(a, 0xFFFF, matrix_43T::identity(), false, false, false);
    journal.clear();
    b->attach_child_at_bone(c, str_shared("hand"), shifted(), false, false, false);
    // Both bone callbacks still show 65535: the stored bone changes to 1 only after they have run.
    // A handler that needs the new bone must use its argument.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "C before_detach A bone 65535", "C after_detach A bone 65535",
                           "C before_attach_bone B bone 65535", "C after_attach_bone B bone 65535"}));
    EXPECT_EQ(c->parent_bone, 1u);
    EXPECT_STREQ(c->get_parent_bone_name().c_str(), "hand");
    EXPECT_EQ(c->attach_offset.m[0][3], 5.0f);
    EXPECT_EQ(c->root_parent(), b);
    ASSERT_EQ(b->children.size(), 1u);
    EXPECT_TRUE(a->children.empty());
    // The same parent again: nothing at all.
    journal.clear();
    // A copy, so the argument is not the very field that set_parent works on.
    weak_ref same = c->parent;
    c->set_parent(same, 0);
    EXPECT_TRUE(journal.empty());
}

TEST_F(manager_fixture, attachingToABoneNeedsAModelAndFallsBackToTheRoot) {
    probe* bare = spawn(1, "bare");
    probe* body = spawn(2, "body");
    probe* item = spawn(3, "item");
    body->model = ref_ptr<render_model>(skinned_model());
    // Without a model there is no bone to find, so the child is refused and keeps no parent.
    bare->attach_child_at_bone(item, str_shared("hand"), shifted(), false, false, false);
    EXPECT_TRUE(logged("!G cannot attach to object without model"));
    EXPECT_EQ(item->parent.get<uobject>(), nullptr);
    // With a model but an unknown bone name the child is still attached, at bone 0, and the log
    // names the bone that was not found.
    body->attach_child_at_bone(item, str_shared("tail"), shifted(), false, false, false);
    EXPECT_TRUE(logged("#!G Can't find bone [tail] for [body]. Item [item] attached to ROOT bone."));
    EXPECT_EQ(item->parent_bone, 0u);
}

TEST_F(manager_fixture, ownersAreAskedUpTheChainExceptInAMultiplayerSession) {
    probe* npc = spawn(1, "npc");
    probe* gun = spawn(2, "gun");
    probe* stranger = spawn(3, "stranger");
    npc->creature = true;
    npc->friendly = true;
    // The npc is the gun's parent, so the question put to the gun climbs to the npc, which answers
    // as a friendly creature.
    gun->attach_to(npc, 0xFFFF, matrix_43T::identity(), false, false, false);
    EXPECT_TRUE(gun->dispatch_to_owners(stranger, false));
    g_net_session.set_running(true);
    // In a running multiplayer session the owners are not asked, so the answer is false although
    // the npc is friendly. Passing true asks them all the same.
    EXPECT_FALSE(gun->dispatch_to_owners(stranger, false));
    EXPECT_TRUE(gun->dispatch_to_owners(stranger, true));
    // The session object is global, so it is switched off again for the cases that follow.
    g_net_session.set_running(false);
}

TEST_F(manager_fixture, aKilledObjectOnABoneDropsAtTheNextSafePoint) {
    probe* body = spawn(1, "body");
    probe* knife = spawn(2, "knife");
    body->model = ref_ptr<render_model>(skinned_model());
    body->attach_child_at_bone(knife, str_shared("hand"), matrix_43T::identity(), false, false, false);
    // Dying queues the release from the bone instead of doing it at once. Only the link goes: the
    // knife is not marked for destruction and stays registered.
    knife->die(weak_ref());
    EXPECT_EQ(knife->parent.get<uobject>(), body) << "still on the bone until the safe point";
    manager.process_links();
    EXPECT_EQ(knife->parent.get<uobject>(), nullptr);
    EXPECT_FALSE(knife->state_flags & uobject_destroying);
}

// ---- threads -------------------------------------------------------------------------------------

TEST_F(manager_fixture_mt, producersOnSeveralThreadsAndDeathsOnWorkersMeetAtTheSafePoints) {
    probe* target = spawn(1, "target");
    constexpr int threads = 4, per_thread = 200;
    weak_ref t;
    t.set_object(target);
    std::vector<std::thread> producers;
    for (int i = 0; i < threads; ++i)
        producers.emplace_back([&] {
            for (int k = 0; k < per_thread; ++k) {
                // Hits and notices go in from four threads at once, and no producer waits for the
                // main thread, so the queues have to do their own locking.
                manager.queue_hit(t, hit_desc{});
                manager.queue_notify(t, weak_ref(), 1);
            }
        });
    // Deaths on another thread while a counted task holds the word: none may start meanwhile.
    probe* victim = spawn(2, "victim");
    victim->action = &manager.action_word();
    weak_ref v;
    v.set_object(victim);
    manager.queue_death(v, hit_desc{});
    // Stands in for a running counted task. It must be raised before the worker starts, otherwise
    // the death could run straight away.
    manager.action_word().fetch_add(1);
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started.store(true);
        manager.run_deaths();
    });
    while (!started.load())
        std::this_thread::yield();
    EXPECT_EQ(victim->deaths, 0);
    // Brings the word back to 0, which lets the waiting run_deaths take it; joining the worker
    // before this would never return.
    manager.action_word().fetch_sub(1);
    worker.join();
    for (std::thread& p : producers)
        p.join();
    // Runs after all producers are joined, so one call finds the complete queues: 4 threads times
    // 200 requests make 800 hits and 800 notices.
    manager.process_notifications(true);
    EXPECT_EQ(target->hits, threads * per_thread);
    EXPECT_EQ(target->notes, threads * per_thread);
    EXPECT_EQ(victim->deaths, 1);
    EXPECT_TRUE(victim->death_under_action);
}

// Spawning threads queue their entities' links while the main thread's frame begin takes them:
// every request is taken whole, none lost or torn.
TEST_F(manager_fixture_mt, linksQueuedOnSeveralThreadsWhileTheMainThreadTakesThem) {
    probe* first = spawn(1, "crate");
    probe* child = spawn(2, "lamp");
    probe* second = spawn(3, "shelf");
    constexpr int threads = 4, per_thread = 300;
    // Counts the producers still at work; each lowers it as its last act, so 0 means that no more
    // requests will come.
    std::atomic<int> running{threads};
    std::vector<std::thread> producers;
    for (int i = 0; i < threads; ++i)
        producers.emplace_back([&, i] {
            for (int k = 0; k < per_thread; ++k) {
                // The parity of i + k swaps the two targets. When the attach names entity 3 the
                // set_parent names entity 1, and the other way round, so requests for both parents
                // keep competing for one child.
                manager.queue_attach(2, uint16_t((i + k) % 2 ? 3 : 1), str_shared("locator_lamp"), shifted(),
                                     false, false);
                manager.queue_set_parent(2, uint16_t((i + k) % 2 ? 1 : 3), true);
            }
            running.fetch_sub(1);
        });
    while (running.load() > 0)
        manager.process_links();
    for (std::thread& p : producers)
        p.join();
    // Takes whatever was queued between the last pass of the loop and the producers' end; only
    // then must the dirty flag be clear.
    manager.process_links();
    const uobject* parent = child->parent.get<uobject>();
    // The order between threads is open, so either parent is right. A lost or torn request would
    // show as some other parent or as none.
    EXPECT_TRUE(parent == first || parent == second);
    EXPECT_FALSE(manager.links_dirty());
}

// ---- serialised actions of other modules -------------------------------------------------------

// What a serialised action saw while it ran: the deaths done before it, the word and its holder.
struct seen_in_action {
    // Starts at a value other than -1, as deaths starts at -1 instead of a count, so an action
    // that never ran cannot pass the checks.
    std::atomic<int32_t> word{1};
    int deaths = -1;
    std::string holder;
    std::atomic<int> runs{0};
};
// The overrides that call record_action receive no manager or victim, so these carry them. Set
// both before a recorded action can run.
entity_manager* g_seen_manager = nullptr;
probe* g_seen_victim = nullptr;
void record_action(seen_in_action& s) {
    s.word = g_seen_manager->action_word().load();
    s.deaths = g_seen_victim->deaths;
    // Copied into a string of its own, so later changes of the holder do not reach the record.
    s.holder = g_seen_manager->action_holder().c_str();
    // Raised last, so a reader that sees the run counted also sees the fields written before it.
    s.runs.fetch_add(1);
}

struct watched_speech : speech_manager {
    seen_in_action seen;
    // Called from within on_frame while the word is held, which makes it the place to look at the
    // word, the holder and the deaths.
    void step_lines() override { record_action(seen); }
};
struct watched_graph : ground::graph {
    seen_in_action seen;
    // Called for a queued change while apply_changes holds the word, so it sees the same state as
    // the speech override.
    void on_change(uint32_t, uint8_t) override { record_action(seen); }
};

// Pairs an action with the name it must hold the word under. The run member is a plain function
// pointer, so the lambdas given for it may not capture; it returns the record of the object it
// ran.
struct action_case {
    const char* holder;
    seen_in_action& (*run)(watched_speech&, watched_graph&);
};
class serialised_actions : public manager_fixture, public ::testing::WithParamInterface<action_case> {};

TEST_P(serialised_actions, runTheDueDeathsThenHoldTheWordUnderTheirName) {
    probe* victim = spawn(1, "victim");
    g_seen_manager = &manager;
    g_seen_victim = victim;
    weak_ref v;
    v.set_object(victim);
    // Left pending on purpose: nothing in the case runs deaths, so a count of 1 inside the action
    // proves that taking the word ran them first.
    manager.queue_death(v, hit_desc{});
    watched_speech speech;
    watched_graph graph;
    ASSERT_TRUE(graph.resize(4));
    // Index 2 lies within the 4 entries made above. Without a queued change apply_changes would
    // not take the word at all.
    graph.queue_change(2, 7);
    const seen_in_action& seen = GetParam().run(speech, graph);
    EXPECT_EQ(seen.runs.load(), 1);
    EXPECT_EQ(seen.deaths, 1) << "the due deaths ran first";
    // -1 is the exclusive state, while counted tasks would give a positive number.
    EXPECT_EQ(seen.word.load(), -1);
    EXPECT_EQ(seen.holder, GetParam().holder);
    EXPECT_EQ(manager.action_word().load(), 0) << "given back";
}
INSTANTIATE_TEST_SUITE_P(
    takers, serialised_actions,
    ::testing::Values(action_case{"speech::manager::on_frame",
                                  [](watched_speech& s, watched_graph&) -> seen_in_action& {
                                      s.on_frame();
                                      return s.seen;
                                  }},
                      action_case{"ground::graph::apply_changes",
                                  [](watched_speech&, watched_graph& g) -> seen_in_action& {
                                      // One change was queued, so one is reported, and entry 2
                                      // then holds its new value 7.
                                      EXPECT_EQ(g.apply_changes(), 1u);
                                      EXPECT_EQ(g.state(2), 7);
                                      return g.seen;
                                  }}),
    [](const ::testing::TestParamInfo<action_case>& i) { return i.index == 0 ? "speech" : "ground_graph"; });

TEST_F(manager_fixture_mt, aSerialisedActionWaitsForCountedTasksAndAloneDoesNothingSpecial) {
    // No death is queued here, but record_action reads the victim's counter, so a live one is
    // needed.
    probe* victim = spawn(1, "victim");
    g_seen_manager = &manager;
    g_seen_victim = victim;
    watched_speech speech;
    // Counted on this thread, so the speech frame on the other thread has to wait until task_end
    // below.
    manager.task_begin();
    std::atomic<bool> started{false};
    std::thread frame([&] {
        started.store(true);
        speech.on_frame();
    });
    while (!started.load())
        std::this_thread::yield();
    EXPECT_EQ(speech.seen.runs.load(), 0) << "not beside a counted task";
    manager.task_end();
    frame.join();
    EXPECT_EQ(speech.seen.runs.load(), 1);
    EXPECT_EQ(manager.action_word().load(), 0);

    // A graph with nothing queued takes nothing.
    watched_graph graph;
    // The return of 0 shows there was no work. The holder's name checked next still belongs to the
    // speech frame, so the word was not even taken for a moment.
    EXPECT_EQ(graph.apply_changes(), 0u);
    EXPECT_STREQ(manager.action_holder().c_str(), "speech::manager::on_frame");
}

// A task count never starts inside a serialised action: the begin waits (helping the pool) until
// the holder gives the word back, and the word then counts the task; it never ends at -1.
TEST_F(manager_fixture_mt, aTaskBeginWaitsForASerialisedAction) {
    manager.action_take("holder");
    std::atomic<bool> started{false}, begun{false};
    std::thread counted([&] {
        started.store(true);
        manager.task_begin();
        begun.store(true);
    });
    while (!started.load())
        std::this_thread::yield();
    EXPECT_FALSE(begun.load());
    // A waiting begin leaves the word alone; adding 1 to -1 too early would make it look idle at
    // 0.
    EXPECT_EQ(manager.action_word().load(), -1);
    manager.action_release();
    // Returns once the begin has got through, so the word now counts exactly that task.
    counted.join();
    EXPECT_EQ(manager.action_word().load(), 1);
    EXPECT_EQ(manager.outstanding_tasks(), 1);
    // A count is not tied to a thread: the task begun on the joined thread is ended here.
    manager.task_end();
    EXPECT_EQ(manager.action_word().load(), 0);
}

// ---- teardown and the idle step ----------------------------------------------------------------

struct teardown_level : igame_level {
    std::vector<std::string>* steps = nullptr;
    void unload() override {
        steps->push_back(std::string("level unload, console ") +
                         (console::instance()->visible ? "shown" : "hidden"));
    }
    // The text depends on g_level, so the expected "shutdown" also proves that the global was
    // cleared before this call.
    void shutdown() override { steps->push_back(g_level ? "shutdown while current" : "shutdown"); }
    ~teardown_level() override { steps->push_back("deleted"); }
};

// Counts its own destruction in an int of the case, which makes a released reference visible.
struct counted_model : ref_object {
    int* released;
    explicit counted_model(int* r) : released(r) {}
    ~counted_model() override { ++*released; }
};
struct counted_block : vs_block {
    int* released;
    explicit counted_block(int* r) : released(r) {}
    ~counted_block() override { ++*released; }
};

TEST_F(manager_fixture, unloadTearsTheLevelDownAndGivesEverythingBack) {
    std::vector<std::string> steps;
    // Shadows the fixture's level. It comes from the game allocator because unload destroys and
    // frees the level it finds in g_level.
    teardown_level* level = game_new<teardown_level>(16);
    ASSERT_NE(level, nullptr);
    level->steps = &steps;
    level->state = 5;
    g_level = level;
    spawn(3, "a");
    spawn(300, "b");

    // A pending spawn event holds two reserved ids; other events hold none.
    const uint16_t reserved[2] = {manager.allocate_high(), manager.allocate_high()};
    ASSERT_TRUE(g_net_session.events.push(net_event_queue::spawn_tree, reserved, 2));
    ASSERT_TRUE(g_net_session.events.push(6, reserved, 2));

    int blocks_gone = 0, models_gone = 0;
    // On the stack and only listed as an input receiver, so unload must drop it from the list
    // without deleting it. It is declared after the counter it raises when the function ends.
    counted_block receiver(&blocks_gone);
    ASSERT_TRUE(block_input_receiver_add(&receiver));
    // Handed over to the table together with its block, so unload frees both.
    vs_container* table_entry = new vs_container(nullptr);
    ASSERT_TRUE(table_entry->add_block(new counted_block(&blocks_gone)));
    ASSERT_TRUE(vs_container_table_add(table_entry));
    model_manager& models = *model_manager::instance();
    ASSERT_TRUE(models.cache(new counted_model(&models_gone)));
    // The flag puts this model into the second list, which a normal release leaves alone.
    ASSERT_TRUE(models.cache(new counted_model(&models_gone), true));

    // Hidden first, so the checks can tell the console shown by unload from one that was visible
    // all along.
    console::instance()->hide();
    manager.unload();

    EXPECT_EQ(g_level, nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"level unload, console hidden", "shutdown", "deleted"}));
    EXPECT_TRUE(console::instance()->visible) << "shown again after the level's unload";
    console::instance()->hide();
    EXPECT_EQ(manager.entity_count(), 0u);
    EXPECT_EQ(g_net_session.events.size(), 0u);
    EXPECT_EQ(manager.claim_high_id(reserved[0]), reserved[0]) << "the event's ids came back";
    EXPECT_EQ(manager.claim_high_id(reserved[1]), reserved[1]);
    EXPECT_EQ(block_input_receiver_count(), 0u);
    EXPECT_EQ(blocks_gone, 1) << "the table's container went; a receiver is not owned";
    EXPECT_EQ(vs_container_table_count(), 0u);
    EXPECT_EQ(models_gone, 1) << "the second list stays unless the engine flagged it";
    // The flag covers one release: release_cached empties the second list because it is set, and
    // then clears it.
    models.release_second = true;
    models.release_cached();
    EXPECT_EQ(models_gone, 2);
    EXPECT_FALSE(models.release_second);
}

// The level's sequence sets go with its entity parameters.
TEST_F(manager_fixture, unloadLetsTheAnimationsSequenceSetsGo) {
    vfs nothing;
    config_records records(&nothing);
    anim_resource_manager anim({&nothing, &records, nullptr});
    // The animation manager is global; the old one is put back before the local one goes out of
    // scope.
    anim_resource_manager* saved = anim_manager();
    anim_set_manager(&anim);
    // A second holder beside the manager's cache. After the unload the cache is empty and the
    // count of 1 is this reference alone.
    ref_ptr<sequence_set> kept = anim.get_sequence_set(str_shared("npc"), nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(anim.sequence_set_count(), 1u);
    g_level = nullptr; // the fixture's level is no heap block for the unload to free
    manager.unload();
    EXPECT_EQ(anim.sequence_set_count(), 0u);
    EXPECT_EQ(kept->ref_count(), 1) << "a holder keeps its set";
    anim_set_manager(saved);
}

// A probe that owns a sequence player, so idle_update has one to work on once the level names this
// entity as its player.
struct sequenced_player : probe {
    hud_sequence_player sequence{nullptr, nullptr};
    hud_sequence_player* get_sequence_player() override { return &sequence; }
};

TEST_F(manager_fixture, theIdleStepCommitsThePlayersQueuedMotions) {
    manager.idle_update(); // no player: nothing to do
    sequenced_player* player = game_new<sequenced_player>(alignof(sequenced_player));
    ASSERT_TRUE(manager.register_entity(player, 4));
    level.set_player(player);
    hud_sequence_player& s = player->sequence;
    // One motion is already committed and two are pending; the step has to append them in order,
    // giving idle, walk, run.
    s.elements.emplace_back()->motion = str_shared("idle");
    s.pending.emplace_back()->motion = str_shared("walk");
    s.pending.emplace_back()->motion = str_shared("run");
    manager.idle_update();
    ASSERT_EQ(s.elements.size(), 3u);
    EXPECT_STREQ(s.elements[1].motion.c_str(), "walk");
    EXPECT_STREQ(s.elements[2].motion.c_str(), "run");
    EXPECT_EQ(s.pending.size(), 0u);
    EXPECT_EQ(s.pending.capacity(), 0u) << "the pending storage is freed";
    // With nothing pending a second step must change nothing; a step that kept its pending entries
    // would append them twice.
    manager.idle_update();
    EXPECT_EQ(s.elements.size(), 3u);
}

// ---- the parent change and the level -----------------------------------------------------------

TEST_F(manager_fixture, aParentChangeMovesTheObjectOffTheNetListAndMarksThePlayersReattach) {
    g_net_session.set_running(true);
    level.state = 5;
    // Past the first frames, when ordinary entities are taken.
    level.frames_since_start = 5;
    probe* parent = spawn(1, "parent");
    probe* child = spawn(2, "child");
    // Marks the child as replicated, which is what makes it a candidate for the synchronised list;
    // the plain probe further down lacks the flag.
    child->state_flags |= uobject_replicated;
    weak_ref to_parent;
    to_parent.set_object(parent);
    level.set_player(child);
    // A fixed frame number for the reattach check: the expected 105 lies five frames later.
    g_engine.frame = 100;

    child->set_parent(to_parent, 0);
    EXPECT_FALSE(g_net_session.synch.contains(2)) << "attached objects are not synchronised";
    EXPECT_EQ(level.player_reattach_frame, 105u);
    child->set_parent(weak_ref(), 0);
    EXPECT_TRUE(g_net_session.synch.contains(2)) << "loose again, it is offered and taken";
    EXPECT_TRUE(child->state_flags & uobject_in_net_sync);
    // The child is on the list this time, so attaching has to take it off and clear its flag as
    // well.
    child->set_parent(to_parent, 0);
    EXPECT_FALSE(g_net_session.synch.contains(2));
    EXPECT_FALSE(child->state_flags & uobject_in_net_sync);

    // Outside a network game, and for objects not replicated, nothing is taken.
    g_net_session.set_running(false);
    // The child is loose and replicated again, but no session runs, so it is not offered to the
    // list.
    child->set_parent(weak_ref(), 0);
    EXPECT_FALSE(g_net_session.synch.contains(2));
    g_net_session.set_running(true);
    probe* plain = spawn(3, "plain");
    // Attached and released inside a running session, so the missing replicated flag is the only
    // thing that keeps it off the list.
    plain->set_parent(to_parent, 0);
    plain->set_parent(weak_ref(), 0);
    EXPECT_FALSE(g_net_session.synch.contains(3));
    // The session and the engine frame outlive the case, so the session flag, the list and the
    // frame are put back.
    g_net_session.set_running(false);
    g_net_session.synch.clear_synch_entities();
    g_engine.frame = 0;
}

} // namespace

// The main and the game thread spawn and free at once: no id is ever handed to both, and every id
// given back is free again afterwards.
TEST(entity_id_pools_mt, twoThreadsTakingAndGivingBackNeverShareAnId) {
    server_entity_manager manager;
    // One counter per possible 16-bit id, raised while a thread holds that id. A count above 1
    // means two holders at once.
    std::atomic<uint8_t> holders[65536] = {};
    std::atomic<int> shared{0};
    auto work = [&](bool low) {
        std::vector<uint16_t> held;
        for (int round = 0; round < 4000; ++round) {
            const uint16_t id =
                low ? manager.allocate_low() : manager.claim_high_id(uint16_t(256 + round % 600));
            if (id != entity_id_none) {
                if (holders[id].fetch_add(1) != 0) shared.fetch_add(1);
                held.push_back(id);
            }
            // Gives one id back every third round and whenever more than 40 are held. A worker
            // thus peaks at 41, and two low workers at 82 of the 256 low ids.
            if (held.size() > 40 || (round % 3 == 0 && !held.empty())) {
                const uint16_t back = held.back();
                held.pop_back();
                // Must come before free_id. Once the id is free another thread may get it and
                // raise the counter, and a late decrease would count as sharing.
                holders[back].fetch_sub(1);
                manager.free_id(back);
            }
        }
        for (uint16_t id : held) {
            holders[id].fetch_sub(1);
            manager.free_id(id);
        }
    };
    // Two workers compete in each pool, and the pools are used side by side.
    std::thread a(work, false), b(work, false), c(work, true), d(work, true);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(shared.load(), 0);
    // Checks both ends of the low pool, then both ends of the range the high workers asked for. A
    // claim gives the exact number only if it is free.
    for (uint16_t id : {uint16_t(0), uint16_t(255)})
        EXPECT_TRUE(manager.claim_low_id(id)) << id;
    for (uint16_t id : {uint16_t(256), uint16_t(855)})
        EXPECT_EQ(manager.claim_high_id(id), id);
}

namespace {

weak_ref weak_ref_to(uobject* o) {
    weak_ref r;
    r.set_object(o);
    return r;
}

TEST_F(manager_fixture, aTreeMovesBetweenThePoolsDepthFirstEachEntityOnce) {
    probe* root = spawn(3, "root");
    probe* a = spawn(300, "a");
    probe* b = spawn(301, "b");
    probe* a1 = spawn(302, "a1");
    // Fills the children list directly, without setting the child's parent or raising callbacks:
    // the walk under test goes down through children.
    auto attach = [](probe* parent, probe* child) {
        weak_ref r;
        r.set_object(child);
        parent->children.push_back(static_cast<weak_ref&&>(r));
    };
    attach(root, a);
    attach(root, b);
    attach(a, a1);
    u_vector<weak_ref> moved;
    entity_id_remap ids;
    // True moves the tree to the low pool. The root is there already, so it keeps id 3 and is left
    // out of both the moved list and the remap.
    ASSERT_TRUE(manager.move_entity_tree(weak_ref_to(root), moved, ids, true));
    EXPECT_EQ(root->id, 3u) << "already low";
    std::vector<const uobject*> order;
    for (const weak_ref& m : moved)
        order.push_back(m.get<uobject>());
    // "a1" comes before "b": a child's whole subtree is finished before its next sibling starts.
    EXPECT_EQ(order, (std::vector<const uobject*>{a, a1, b})) << "children after their parent";
    ASSERT_EQ(ids.size(), 3u);
    for (probe* p : {a, a1, b})
        EXPECT_LT(p->id, entity_id_high_first);
    // The remap is asked with the old id and answers with the new one, so saved references to 300,
    // 301 and 302 can still be followed.
    EXPECT_EQ(ids.live_id(300), a->id);
    EXPECT_EQ(ids.live_id(302), a1->id);
    EXPECT_EQ(ids.live_id(301), b->id);
    EXPECT_EQ(manager.get_by_id(a1->id).get<uobject>(), a1);

    // And back: every one of them, the root too.
    moved.clear();
    entity_id_remap back;
    ASSERT_TRUE(manager.move_entity_tree(weak_ref_to(root), moved, back, false));
    // All four are low by now, so the root moves as well and the remap covers its old id 3.
    EXPECT_EQ(moved.size(), 4u);
    for (probe* p : {root, a, a1, b})
        EXPECT_GE(p->id, entity_id_high_first);
    EXPECT_EQ(back.live_id(3), root->id);
}

} // namespace
