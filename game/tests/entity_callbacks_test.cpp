/*
 * Saves callbacks bound to entities and script blocks into an archive in memory, loads them back,
 * and checks what is left when the target is gone or refused. A callback's function is identified
 * by the CRC of its registered name; its target is found again through the global entity manager,
 * so the fixture installs a manager and registers its entities before anything is loaded. Other
 * tests destroy an entity or a script and check that its delayed calls leave the queue, and the
 * rest cover entity ids and the search for parentless entities.
 */
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "testing/log_recorder.h"
#include "game/devices/device_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/npc_classes.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "vs/u_vs_core/vs_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- start-up registrations -----------------------------------------------------------------------

struct registration_case {
    // The text whose CRC is the function's code in a saved game, so changing it makes older saves
    // miss the callback.
    const char* name;
    void* function;
};
class registration : public ::testing::TestWithParam<registration_case> {};

// The registry is checked in both directions, code to function for loading and function to code
// for saving.
TEST_P(registration, isPresentAndSavedUnderItsName) {
    const member_callback_registry& r = member_callback_registry::instance();
    const uint32_t code = crc32_text(GetParam().name);
    EXPECT_EQ(r.find(code), GetParam().function);
    EXPECT_EQ(r.code_of(GetParam().function), code);
    // Entity methods: a saved game can never hand them a script block.
    ASSERT_NE(r.lookup(code), nullptr);
    EXPECT_EQ(r.lookup(code)->kind, uint32_t(callback_kind::entity));
}
INSTANTIATE_TEST_SUITE_P(
    linked_modules, registration,
    ::testing::Values(
        registration_case{"uobject:on_request_begin0", member_function<&uobject::on_request_begin0>()},
        registration_case{"uobject:on_request_begin1", member_function<&uobject::on_request_begin1>()},
        registration_case{"uobject:on_request_end", member_function<&uobject::on_request_end>()},
        registration_case{"human:on_ordered_motion_done", member_function<&human::on_ordered_motion_done>()},
        registration_case{"human:on_ordered_action_motion_over",
                          member_function<&human::on_ordered_action_motion_over>()},
        registration_case{"gasmask:silent_activation_cb", member_function<&gasmask::silent_activation_cb>()},
        registration_case{"gasmask:on_set_off_gasmask", member_function<&gasmask::on_set_off_gasmask>()}),
    [](const ::testing::TestParamInfo<registration_case>& i) {
        // Test names may hold only letters, digits and underscores, so "uobject:on_request_end"
        // becomes "uobject__"-free "uobject_on_request_end".
        std::string n = i.param.name;
        for (char& c : n)
            if (c == ':') c = '_';
        return n;
    });

// ---- entities and blocks as saved callbacks see them ------------------------------------------------

struct door : test_entity {
    // Counts calls of the override, which shows whether a callback registered for the base class
    // method reaches the derived one.
    int ends = 0;
    bool excluded = false;
    bool exclude_from_save() const override { return excluded; }
    void on_request_end() override { ++ends; }
};

// A block with a callback of its own, so that a delegate can be bound to a block instead of an
// entity.
struct signal_block : vs_block {
    int signals = 0;
    void signal() { ++signals; }
};

struct entity_fixture : ::testing::Test {
    entity_manager manager;
    door d;
    test_entity lamp;
    test_support::log_recorder log;
    storage_ref storage;
    ref_ptr<archive_stream> writer;

    void SetUp() override {
        // Set before any save or load, as loading looks entities up through this pointer.
        g_entity_manager = &manager;
        d.id = 12;
        d.name = "door_01";
        lamp.id = 300;
        lamp.name = "lamp_02";
        // The fixture owns them: the manager's count never reaches 0 here.
        d.add_ref();
        lamp.add_ref();
        ASSERT_TRUE(manager.register_entity(&d, d.id));
        ASSERT_TRUE(manager.register_entity(&lamp, lamp.id));
        storage = storage_ref(memory_writer::create());
        // The writer works on the storage's memory, so the storage is created first and is also
        // declared first, which makes it the last of the two to be destroyed.
        writer = archive_writer_create(storage.get(), archive_stream::flag_unsized);
    }
    // The entities are members, so they leave the manager's table before they are destroyed. A
    // test may already have unregistered one; doing it again changes nothing.
    void TearDown() override {
        manager.unregister_entity(&d, true);
        manager.unregister_entity(&lamp, true);
        g_entity_manager = nullptr;
    }
    ref_ptr<archive_stream> reader() {
        // Bytes are complete only once the writer has finished. Each call returns a new reader
        // that starts at the first record.
        writer->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
    bool logged(const char* part) const { return log.contains(part); }
    // Builds the delegate from the registered function and the entity tag, the form that loading
    // produces, so saved and loaded delegates can be compared directly.
    static delegate request_end(uobject* e) {
        return delegate(e, member_callback_registry::instance().find(crc32_text("uobject:on_request_end")))
            .tagged(delegate::tag_entity);
    }
};

TEST_F(entity_fixture, registeredVirtualCallbackRoundTripsAndRunsTheOverride) {
    const delegate saved = request_end(&d);
    callback_ref::save(*writer, 0, saved);
    delegate back;
    ASSERT_TRUE(callback_ref::load(*reader(), 0, back));
    ASSERT_EQ(back, saved);
    // The registered function is that of uobject, yet the call arrives in door's override, so the
    // virtual dispatch survives the round trip.
    back.invoke();
    EXPECT_EQ(d.ends, 1);
}

TEST_F(entity_fixture, excludedEntitySavesAsNone) {
    d.excluded = true;
    callback_ref::save(*writer, 0, request_end(&d));
    writer->finish();
    // Just two bytes are written, with neither an id nor a name, and the zero in the second marks
    // that there is no target.
    ASSERT_EQ(storage->content_length(), 2u);
    EXPECT_EQ(storage->bytes()[1], 0);
}

TEST_F(entity_fixture, entityGoneOrRefusedAtLoadIsDroppedWithAMessage) {
    // Three records for three states of the manager: lamp refused, door gone, lamp accepted again.
    // They are read in this order from one reader.
    callback_ref::save(*writer, 0, request_end(&lamp));
    callback_ref::save(*writer, 0, request_end(&d));
    callback_ref::save(*writer, 0, request_end(&lamp));
    ref_ptr<archive_stream> r = reader();
    delegate back;
    // Network-spawned ids are refused while the manager says so.
    manager.restricted_lookup = true;
    // A missing target is not a read error: load returns true with an empty delegate, having
    // consumed the whole record, so the next one is read from the right place.
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(logged("entity 300 (\"lamp_02\") not found"));
    manager.restricted_lookup = false;
    manager.unregister_entity(&d, true);
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    // The name in the message comes from the record, since the entity can no longer be looked up
    // by its id.
    EXPECT_TRUE(logged("entity 12 (\"door_01\") not found"));
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    // The third record resolves, which shows that the two dropped ones left the reader at the
    // correct position.
    EXPECT_EQ(back, request_end(&lamp));
}

// Gives the door two containers, with the block under test second in the second one. Its position
// and its container's index are therefore both nonzero, and a value left at zero would be noticed.
struct block_fixture : entity_fixture {
    signal_block* block = nullptr;
    void SetUp() override {
        // The base part must run first, as it names and registers the door that receives the
        // scripts.
        entity_fixture::SetUp();
        auto* first = new vs_container(&d);
        first->name = "vs_intro";
        auto* second = new vs_container(&d);
        second->name = "vs_main";
        ASSERT_TRUE(d.add_script(first));
        ASSERT_TRUE(d.add_script(second));
        // A plain block takes position 0, which puts the signal block at 1.
        ASSERT_TRUE(second->add_block(new vs_block));
        block = new signal_block;
        ASSERT_TRUE(second->add_block(block));
    }
};

TEST_F(block_fixture, blockReferenceNamesEntityContainerAndPosition) {
    save_block_ref(*writer, 0, block);
    ref_ptr<archive_stream> r = reader();
    uint16_t entity = 0, idx = 0, index = 0;
    str_shared name;
    // Reads the raw record in the order it was written: entity id, container name, container
    // index, block position. A change to this order would make existing saves unreadable.
    ASSERT_TRUE(r->read_u16(0, "entity", entity));
    ASSERT_TRUE(r->read_stringz(0, "name", name));
    ASSERT_TRUE(r->read_u16(0, "idx", idx));
    ASSERT_TRUE(r->read_u16(0, "block", index));
    EXPECT_EQ(entity, 12u);
    EXPECT_STREQ(name.c_str(), "vs_main");
    // Index 0 is kept for the entity's own script even when it has none, so vs_intro is 1 and
    // vs_main is 2.
    EXPECT_EQ(idx, 2u) << "after the own entry and vs_intro";
    EXPECT_EQ(d.own_script, nullptr) << "class-built scripts never become the own script";
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(load_block_ref(*reader(), 0), block);
}

// Runs before the tests start, as a namespace-scope object. Saving needs it, because a function
// without a registered name has no code to write.
member_callback_registration signal_reg("signal_block:signal", member_function<&signal_block::signal>());

TEST_F(block_fixture, blockBoundCallbackRoundTripsAndMissingPiecesAreReported) {
    const delegate saved = make_member_delegate<&signal_block::signal>(block, delegate::tag_block);
    // The same reference three times, to be loaded with the block present, with the script
    // missing, and with the entity missing.
    callback_ref::save(*writer, 0, saved);
    callback_ref::save(*writer, 0, saved);
    callback_ref::save(*writer, 0, saved);
    ref_ptr<archive_stream> r = reader();
    delegate back;
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_EQ(back, saved);
    back.invoke();
    EXPECT_EQ(block->signals, 1);

    // The owner's script list lost the container: no index to resolve.
    door other;
    // The entity lives on the stack, so the test holds a count of its own; otherwise leaving the
    // manager's table would delete it.
    other.add_ref();
    other.name = "door_01";
    // Frees id 12 for a second entity with the same name but no scripts. The entity part of the
    // reference then resolves and the container part fails.
    manager.unregister_entity(&d, true);
    ASSERT_TRUE(manager.register_entity(&other, 12));
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(logged("invalid VS index for entity"));
    manager.unregister_entity(&other, true);
    // No entity at all.
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(logged("invalid entity in deserialize_vs_block"));
}

// A reference to a network spawn while only network ids are accepted reads empty without a word;
// otherwise the missing script is reported.
TEST_F(entity_fixture, blockReferenceToARefusedIdReadsEmptyQuietly) {
    block_ref_record r;
    r.entity = lamp.id;
    r.name = "vs_main";
    r.idx = 0;
    r.block = 0;
    callback_ref::write_block_ref(*writer, 0, r);
    callback_ref::write_block_ref(*writer, 0, r);
    ref_ptr<archive_stream> in = reader();
    manager.restricted_lookup = true;
    EXPECT_EQ(load_block_ref(*in, 0), nullptr);
    // The log must hold nothing at all, so a refused id is told apart from the missing script
    // reported by the second read.
    EXPECT_TRUE(log.lines().empty());
    manager.restricted_lookup = false;
    EXPECT_EQ(load_block_ref(*in, 0), nullptr);
    EXPECT_TRUE(logged("invalid VS index for entity"));
}

TEST_F(entity_fixture, dyingEntityTakesItsDelayedCallsAndWeakReferencesAlong) {
    delayed_call_queue q;
    delayed_call_queue* old = delayed_call_queue::instance();
    // Destruction finds the calls to remove through this global instance, so the test's queue
    // takes its place for a while and the old one is put back before the local queue ends.
    delayed_call_queue::set_instance(&q);
    weak_ref ref;
    {
        // The manager holds the only count: leaving its table deletes the entity.
        door* temp = game_new<door>(alignof(door));
        ASSERT_TRUE(manager.register_entity(temp, 40));
        ref = manager.get_by_id(40);
        EXPECT_EQ(ref.get<uobject>(), temp);
        // One call for the entity about to die and one for the door, both due at 100, so the
        // cleanup has to go by target and not by time.
        q.add(request_end(temp), 100);
        q.add(request_end(&d), 100);
        // Drops the last count, which deletes the entity. The weak reference empties and its
        // queued call goes at the same moment.
        manager.unregister_entity(temp, true);
    }
    delayed_call_queue::set_instance(old);
    EXPECT_TRUE(ref.empty());
    EXPECT_TRUE(manager.get_by_id(40).empty());
    ASSERT_EQ(q.size(), 1u);
    q.run_due(1000);
    EXPECT_EQ(d.ends, 1);
}

// The entity's scripts die with it, and so do the calls queued on their blocks.
TEST_F(entity_fixture, dyingScriptBlockTakesItsDelayedCallsAlong) {
    delayed_call_queue q;
    delayed_call_queue* old = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&q);
    signal_block* kept = nullptr;
    {
        // Never registered: leaving the scope destroys it together with its container and block,
        // which is the moment under test.
        door temp;
        temp.id = 41;
        auto* c = new vs_container(&temp);
        ASSERT_TRUE(temp.add_script(c));
        auto* doomed = new signal_block;
        ASSERT_TRUE(c->add_block(doomed));
        q.add(make_member_delegate<&signal_block::signal>(doomed, delegate::tag_block), 100);
        // The same block without the block tag, so removal must match the bound object whatever
        // the tag. The surviving call, due at 150, sits between the two that go.
        q.add(make_member_delegate<&signal_block::signal>(doomed), 200);
        auto* mine = new vs_container(&d);
        ASSERT_TRUE(d.add_script(mine));
        kept = new signal_block;
        ASSERT_TRUE(mine->add_block(kept));
        q.add(make_member_delegate<&signal_block::signal>(kept, delegate::tag_block), 150);
    }
    delayed_call_queue::set_instance(old);
    ASSERT_EQ(q.size(), 1u);
    q.run_due(1000);
    EXPECT_EQ(kept->signals, 1);
}

// 0xFFFF stands for no id: such an entity can be registered but a lookup never returns it. Any
// other id has one holder, so the second entity asking for 5 is refused and is left with 0xFFFF.
TEST(entity_manager, idsAreUniqueAndNoneIsNeverFound) {
    entity_manager m;
    test_entity a, b, none;
    for (test_entity* e : {&a, &b, &none})
        e->add_ref(); // owned by the test
    EXPECT_TRUE(m.register_entity(&a, 5));
    EXPECT_FALSE(m.register_entity(&b, 5));
    EXPECT_EQ(b.id, 0xFFFFu) << "a refused entity holds no id";
    EXPECT_TRUE(m.register_entity(&none, 0xFFFF)); // kept at the table's end without an id
    EXPECT_TRUE(m.get_by_id(0xFFFF).empty());
    EXPECT_EQ(m.get_by_id(5).get<uobject>(), &a);
    EXPECT_TRUE(m.get_by_id(6).empty());
    // Unregistering goes by the entity and not only by its id, so the refused one cannot push out
    // the holder of 5.
    m.unregister_entity(&b, true); // not the filed one: nothing changes
    EXPECT_EQ(m.get_by_id(5).get<uobject>(), &a);
    m.unregister_entity(&a, true);
    m.unregister_entity(&none, true);
}

} // namespace

namespace {

// Searches over every entity start at the entities without a parent, in id order.
TEST_F(entity_fixture, scriptRootsAreTheParentlessEntitiesAndNonPlayersOwnNoPlayer) {
    // Both fixture entities begin without a parent, so both are roots, id 12 before id 300. Once
    // the lamp hangs on the door, only the door is returned.
    vs_entities* e = vs_get_entities();
    ASSERT_NE(e, nullptr);
    u_vector<weak_ref> roots;
    e->roots(roots);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].get<uobject>(), &d);
    EXPECT_EQ(roots[1].get<uobject>(), &lamp);
    lamp.parent.set_object(&d);
    // Emptied so that the size below counts the second search alone.
    roots.clear();
    e->roots(roots);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].get<uobject>(), &d);
    lamp.parent.reset();
    EXPECT_TRUE(e->owner_player(&d).empty()) << "a door is no player";
    EXPECT_TRUE(e->owner_player(nullptr).empty());
}

} // namespace
