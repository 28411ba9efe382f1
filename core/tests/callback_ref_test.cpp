/*
 * Checks how callbacks bound to game objects are written to an archive and restored, first one
 * delegate at a time and then as a whole queue of delayed calls. Small entity and block types
 * stand in for the real ones, and two lookup tables turn live objects into saved ids and ids back
 * into pointers. The shared fixture installs those tables as the global sources, opens an
 * in-memory writer, and hands out a reader over the bytes written. A test saves through the
 * writer, may compare the raw bytes, then loads and compares the result with the original
 * delegate. Later tests cut or corrupt the bytes to show that a load yields either a registered
 * call on a live object or nothing.
 */
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- stand-ins for the entity base and the script runtime -----------------------------------------

struct test_entity {
    uint16_t id;
    const char* name;
    // When set, entity_table refuses to describe the entity, so a delegate bound to it is saved as
    // type 0 with nothing after it.
    bool excluded = false;
    int calls = 0;
    // ping and pong raise the same counter, so calls shows that something ran but not which one;
    // tests that care compare the delegates instead.
    void ping() { ++calls; }
    void pong() { ++calls; }
    // Deliberately has no registration below, which gives the tests a function that no saved code
    // can name.
    void unnamed() {}
};
struct test_block {
    // entity and index end up in the record's entity and block fields, while idx keeps its name;
    // the similar names are easy to swap.
    uint16_t entity, idx, index;
    const char* container;
    void ping() {}
};

// These objects register during static initialisation, before any test runs. The saved code is the
// CRC-32 of the text given here, so changing a string changes the expected bytes in the tests
// below.
member_callback_registration ping_reg("test_entity:ping", member_function<&test_entity::ping>(),
                                      callback_kind::entity);
// Declares no kind: either kind of object may be handed to it.
member_callback_registration pong_reg("test_entity:pong", member_function<&test_entity::pong>());
// The declared kind is checked at load: this method is refused when the saved reference names an
// entity.
member_callback_registration block_reg("test_block:ping", member_function<&test_block::ping>(),
                                       callback_kind::block);

// Works by id in one direction only: describing needs just the pointer, so an entity absent from
// by_id can still be saved, and the failure appears when the load looks it up.
struct entity_table : callback_entity_source {
    std::map<uint16_t, test_entity*> by_id;
    bool describe_entity(const void* e, uint16_t& id, str_shared& name) override {
        auto* t = static_cast<const test_entity*>(e);
        if (t->excluded) return false;
        id = t->id;
        name = t->name;
        return true;
    }
    void* find_entity(uint16_t id) override {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    }
};
// Holds the blocks that count as live. As with entities, a block that is not listed can be
// described and saved but not resolved.
struct block_table : callback_block_source {
    std::vector<test_block*> blocks;
    block_ref_record describe_block(const void* b) override {
        auto* t = static_cast<const test_block*>(b);
        block_ref_record r;
        r.entity = t->entity;
        r.name = t->container;
        r.idx = t->idx;
        r.block = t->index;
        return r;
    }
    // Matches on the three numbers and ignores the container name, which in these tests surfaces
    // only in the message for a block that is not found.
    void* resolve_block(const block_ref_record& r) override {
        for (test_block* b : blocks)
            if (b->entity == r.entity && b->idx == r.idx && b->index == r.block) return b;
        return nullptr;
    }
};

// GoogleTest builds a new fixture for each test, so call counters, tables, log and storage start
// fresh every time.
struct callback_ref_fixture : ::testing::Test {
    test_entity door{12, "door_01"}, lamp{300, "lamp_02"};
    test_block block{12, 1, 4, "vs_main"};
    entity_table entities;
    block_table blocks;
    test_support::log_recorder log;
    storage_ref storage;
    ref_ptr<archive_stream> writer;

    void SetUp() override {
        // Both entities are findable by default; a test makes one "gone" by creating it locally
        // and leaving it out of this map.
        entities.by_id = {{12, &door}, {300, &lamp}};
        blocks.blocks = {&block};
        callback_ref::set_entity_source(&entities);
        callback_ref::set_block_source(&blocks);
        start_writing(0);
    }
    void TearDown() override {
        // The sources are static pointers to members of this fixture, so they must be cleared
        // before it is destroyed or they would dangle into the next test.
        callback_ref::set_entity_source(nullptr);
        callback_ref::set_block_source(nullptr);
    }
    // Replaces both storage and writer, so a test may call it again to switch archive kind,
    // provided it does so before saving. It returns void because ASSERT_TRUE needs a void
    // function.
    void start_writing(uint8_t extra_flags) {
        storage = storage_ref(memory_writer::create());
        writer = archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | extra_flags));
        ASSERT_TRUE(writer);
    }
    // The written bytes after the flags byte.
    std::vector<uint8_t> written() {
        // Finishing comes before the bytes are read. Tests often call written() and then reader(),
        // so finish() has to tolerate being called repeatedly on the same writer.
        writer->finish();
        const uint8_t* p = storage->bytes();
        return std::vector<uint8_t>(p + 1, p + storage->content_length());
    }
    // Opens the saved bytes from the beginning on every call, with the last cut bytes left off.
    // cut must not exceed the content length, since the subtraction is unsigned. The result may be
    // null when too little remains to open.
    ref_ptr<archive_stream> reader(uint32_t cut = 0) {
        writer->finish();
        const uint32_t n = storage->content_length() - cut;
        return archive_reader_create({}, storage->bytes(), n);
    }
    bool logged(const char* part) const { return log.contains(part); }
};

// Little-endian, lowest byte first: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(callback_ref_fixture, entityBoundDelegateSavesItsIdNameAndCodeAndLoadsBack) {
    const delegate d = make_member_delegate<&test_entity::ping>(&door, delegate::tag_entity);
    callback_ref::save(*writer, 0, d);
    // Type 2 for an entity, a valid byte of 1, the zero-terminated name, id 12 as two bytes, then
    // the four-byte code: 2 + 8 + 2 + 4 = 16 bytes.
    const std::vector<uint8_t> want =
        cat({{2, 1}, {'d', 'o', 'o', 'r', '_', '0', '1', 0}, {12, 0}, le32(crc32_text("test_entity:ping"))});
    EXPECT_EQ(written(), want);

    delegate back;
    ASSERT_TRUE(callback_ref::load(*reader(), 0, back));
    EXPECT_EQ(back, d);
    back.invoke();
    EXPECT_EQ(door.calls, 1);
}

// A reference naming "core:trace_ref" loads bound to the entity and does nothing when called.
TEST_F(callback_ref_fixture, aReferenceNamingTheTraceCallbackLoadsAndDoesNothing) {
    const member_callback_registry::entry* e =
        member_callback_registry::instance().lookup(crc32_text("core:trace_ref"));
    ASSERT_NE(e, nullptr) << "registered at start-up";
    // Written by hand rather than through save(), so the leading flags byte has to be included;
    // the rest has the layout of an ordinary entity reference.
    const std::vector<uint8_t> bytes = cat(
        {{0x10, 2, 1}, {'d', 'o', 'o', 'r', '_', '0', '1', 0}, {12, 0}, le32(crc32_text("core:trace_ref"))});
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(ar);
    delegate back;
    ASSERT_TRUE(callback_ref::load(*ar, 0, back));
    EXPECT_EQ(back.target(), static_cast<void*>(&door));
    // Comparing with the registry entry proves the code resolved to that very function, as a call
    // that does nothing would look the same as one that was lost.
    EXPECT_EQ(back.function, e->function);
    back.invoke();
    EXPECT_EQ(door.calls, 0);
}

TEST_F(callback_ref_fixture, blockBoundDelegateSavesItsBlockReference) {
    const delegate d = make_member_delegate<&test_block::ping>(&block, delegate::tag_block);
    callback_ref::save(*writer, 0, d);
    // Type 1 for a block, then entity 12, the container name, idx 1, block 4 and the code. Unlike
    // the entity form there is no valid byte after the type.
    const std::vector<uint8_t> want = cat({{1},
                                           {12, 0},
                                           {'v', 's', '_', 'm', 'a', 'i', 'n', 0},
                                           {1, 0},
                                           {4, 0},
                                           le32(crc32_text("test_block:ping"))});
    EXPECT_EQ(written(), want);
    delegate back;
    ASSERT_TRUE(callback_ref::load(*reader(), 0, back));
    EXPECT_EQ(back, d);
    EXPECT_EQ(back.tags(), delegate::tag_block);
}

// Delegates that are saved as their type byte alone, and load clear.
struct lone_byte_case {
    const char* name;
    uintptr_t tags;
    bool excluded;
    // Expected type byte: block counts 1, entity 2 and tag_bit0 4, so entity with block gives 3
    // and the full mask gives 7. Only exactly 1 or exactly 2 is followed by a body.
    uint8_t type;
};
class callback_ref_lone_byte : public callback_ref_fixture,
                               public ::testing::WithParamInterface<lone_byte_case> {};

TEST_P(callback_ref_lone_byte, savesTheTypeByteOnlyAndLoadsClear) {
    door.excluded = GetParam().excluded;
    const delegate d = make_member_delegate<&test_entity::ping>(&door, GetParam().tags);
    callback_ref::save(*writer, 0, d);
    EXPECT_EQ(written(), std::vector<uint8_t>{GetParam().type});
    // Starts out filled with a placeholder that is never invoked, so the checks below show that
    // load() really cleared it rather than left it alone.
    delegate back(&door, &door);
    ref_ptr<archive_stream> r = reader();
    EXPECT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    // Nothing may remain unread: a loader expecting a body after these types would eat into
    // whatever follows in a longer archive.
    EXPECT_EQ(r->bytes_left(0), 0u);
}
INSTANTIATE_TEST_SUITE_P(
    cases, callback_ref_lone_byte,
    ::testing::Values(lone_byte_case{"untagged", 0, false, 0},
                      lone_byte_case{"excludedEntity", delegate::tag_entity, true, 0},
                      lone_byte_case{"bit0Only", delegate::tag_bit0, false, 4},
                      lone_byte_case{"entityAndBlock", delegate::tag_entity | delegate::tag_block, false, 3},
                      lone_byte_case{"allTags", delegate::tag_mask, false, 7}),
    [](const ::testing::TestParamInfo<lone_byte_case>& i) { return std::string(i.param.name); });

TEST_F(callback_ref_fixture, entityBoundDelegateWithoutObjectSavesAsNone) {
    callback_ref::save(
        *writer, 0,
        delegate(reinterpret_cast<void*>(delegate::tag_entity), member_function<&test_entity::ping>()));
    EXPECT_EQ(written(), std::vector<uint8_t>{0});
}

// What cannot be found again is dropped with a message, never handed back half-made.
TEST_F(callback_ref_fixture, missingEntityBlockOrCodeLoadsClearWithAMessage) {
    // Both objects are alive, so saving can describe them, but neither is in the lookup tables, so
    // loading cannot find them.
    test_entity gone{77, "gone_03"};
    test_block lost{12, 2, 9, "vs_other"};
    callback_ref::save(*writer, 0, make_member_delegate<&test_entity::ping>(&gone, delegate::tag_entity));
    callback_ref::save(*writer, 0, make_member_delegate<&test_block::ping>(&lost, delegate::tag_block));
    // An unregistered function saves as the all-ones code.
    callback_ref::save(*writer, 0, make_member_delegate<&test_entity::unnamed>(&door, delegate::tag_entity));
    callback_ref::save(*writer, 0, make_member_delegate<&test_entity::pong>(&door, delegate::tag_entity));
    const std::vector<uint8_t> bytes = written();
    ASSERT_GE(bytes.size(), 4u);

    ref_ptr<archive_stream> r = reader();
    delegate back;
    // load() returns true for a well-formed reference whose target cannot be found; the outcome
    // shows in the cleared delegate and the message. False is kept for a stream that cannot be
    // read.
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_EQ(back.object, nullptr);
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(logged("entity 77 (\"gone_03\") not found"));
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    EXPECT_TRUE(logged("block 9 of \"vs_other\" on entity 12 not found"));
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    EXPECT_TRUE(logged("code FFFFFFFF is not registered"));
    // The stream stays in step: the next delegate loads whole.
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_EQ(back, make_member_delegate<&test_entity::pong>(&door, delegate::tag_entity));
}

// Damaged or forged bytes may pair an object with a method of the other kind: never called.
TEST_F(callback_ref_fixture, codeDeclaredForTheOtherKindOfObjectLoadsClearWithAMessage) {
    // Built from a raw object and function rather than make_member_delegate, so that the object
    // and the method's class can disagree.
    callback_ref::save(*writer, 0,
                       delegate(&door, member_function<&test_block::ping>()).tagged(delegate::tag_entity));
    callback_ref::save(*writer, 0,
                       delegate(&block, member_function<&test_entity::ping>()).tagged(delegate::tag_block));
    // pong was registered without a kind, so the kind check lets it through on a block. The
    // delegate is only compared, never invoked, because pong would treat the block as a
    // test_entity.
    const delegate undeclared =
        delegate(&block, member_function<&test_entity::pong>()).tagged(delegate::tag_block);
    callback_ref::save(*writer, 0, undeclared);
    ref_ptr<archive_stream> r = reader();
    delegate back;
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.object, nullptr);
    const std::vector<std::string> lines = log.lines();
    // Exactly two lines, one for each mismatch; a third would mean the undeclared kind was refused
    // as well.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("another kind of object") != std::string::npos; }),
              2);
    ASSERT_TRUE(callback_ref::load(*r, 0, back));
    EXPECT_EQ(back, undeclared);
}

TEST_F(callback_ref_fixture, truncatedDelegateFailsTheLoadAndLeavesItClear) {
    callback_ref::save(*writer, 0, make_member_delegate<&test_entity::ping>(&door, delegate::tag_entity));
    const uint32_t body = uint32_t(written().size());
    uint32_t tried = 0;
    // Tries every shorter length. The body is 16 bytes here, so cuts run from 1, which loses the
    // last byte of the code, to 16, which leaves the flags byte alone.
    for (uint32_t cut = 1; cut <= body; ++cut) {
        SCOPED_TRACE(cut);
        ref_ptr<archive_stream> r = reader(cut);
        if (!r) continue; // nothing left but the flags byte: refused at open
        ++tried;
        delegate back(&door, &door);
        EXPECT_FALSE(callback_ref::load(*r, 0, back));
        EXPECT_TRUE(back.empty());
        // The stream itself must be marked failed, which sets a truncated reference apart from an
        // intact one whose target is missing.
        EXPECT_TRUE(r->failed());
    }
    // Guards against the loop passing because readers failed to open: only the longest cut may be
    // skipped.
    EXPECT_GE(tried, body - 1);
}

// ---- the delayed-call queue's saved form ----------------------------------------------------------

struct queue_save_fixture : callback_ref_fixture {
    delayed_call_queue q;
    delegate entity_call(test_entity& e) {
        return make_member_delegate<&test_entity::ping>(&e, delegate::tag_entity);
    }
};

TEST_F(queue_save_fixture, onlyTaggedCallsAreSavedWithTimesRelativeToNow) {
    q.add(make_member_delegate<&test_entity::pong>(&door), 5000); // untagged: session only
    q.add(entity_call(door), 1500);
    q.add(make_member_delegate<&test_block::ping>(&block, delegate::tag_block), 1200);
    // The third argument is the current game time. Due times are stored as what remains from it:
    // 1500 becomes 500 and 1200 becomes 200.
    q.save(*writer, 0, 1000);
    ref_ptr<archive_stream> r = reader();
    uint32_t size = 0, queue = 0, time = 0;
    ASSERT_TRUE(r->read_u32(0, "size", size));
    // The untagged call is left out of both counts, which precede the entries.
    EXPECT_EQ(size, 2u);
    ASSERT_TRUE(r->read_u32(0, "queue", queue));
    EXPECT_EQ(queue, 2u);
    // Queue order: latest due first.
    ASSERT_TRUE(r->read_u32(0, "time", time));
    EXPECT_EQ(time, 500u);
    delegate d;
    ASSERT_TRUE(callback_ref::load(*r, 0, d));
    EXPECT_EQ(d, entity_call(door));
    ASSERT_TRUE(r->read_u32(0, "time", time));
    EXPECT_EQ(time, 200u);

    // Loading at another game time keeps the remaining times and drops what is not restorable.
    delayed_call_queue back;
    back.add(entity_call(lamp), 1); // emptied by the load
    ASSERT_TRUE(back.load(*reader(), 0, 70000));
    ASSERT_EQ(back.size(), 2u);
    // Remaining time is added to the new clock: 70000 + 500 = 70500, and 70000 + 200 = 70200 for
    // the block call.
    EXPECT_EQ(back.entries()[0].due, 70500u);
    EXPECT_EQ(back.entries()[0].call, entity_call(door));
    EXPECT_EQ(back.entries()[1].due, 70200u);
    EXPECT_EQ(back.entries()[1].call.tags(), delegate::tag_block);
}

TEST_F(queue_save_fixture, callsDueTogetherKeepTheirRunOrderThroughSaveAndLoad) {
    test_entity third{13, "door_03"};
    // The map points at a local, which is sound because nothing looks entities up after the test
    // body ends.
    entities.by_id[13] = &third;
    // Four calls share due time 1400, with different targets, and one at 1200 is added among them.
    // A load that reversed or reshuffled equal times would keep the size and the times but fail
    // the call comparison below.
    q.add(entity_call(door), 1400);
    q.add(make_member_delegate<&test_entity::pong>(&door, delegate::tag_entity), 1200);
    q.add(entity_call(lamp), 1400);
    q.add(make_member_delegate<&test_block::ping>(&block, delegate::tag_block), 1400);
    q.add(entity_call(third), 1400);
    q.save(*writer, 0, 1000);
    delayed_call_queue back;
    ASSERT_TRUE(back.load(*reader(), 0, 1000));
    ASSERT_EQ(back.size(), q.size());
    for (uint32_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.entries()[i].due, q.entries()[i].due);
        EXPECT_EQ(back.entries()[i].call, q.entries()[i].call);
    }
}

TEST_F(queue_save_fixture, untaggedOnlyQueueSavesSizeZeroAndLoadingItEmptiesTheQueue) {
    q.add(make_member_delegate<&test_entity::pong>(&door), 5000);
    q.save(*writer, 0, 1000);
    // Four zero bytes and nothing more: with a size of zero the second count is not written
    // either.
    EXPECT_EQ(written(), le32(0));
    // Added after the save, so the queue holds two calls, neither of them in the archive, and the
    // load has to remove both.
    q.add(entity_call(door), 10);
    ASSERT_TRUE(q.load(*reader(), 0, 1000));
    EXPECT_EQ(q.size(), 0u);
}

TEST_F(queue_save_fixture, callsWhoseTargetIsGoneOrNotSavableAreDroppedAtLoad) {
    test_entity gone{77, "gone_03"};
    q.add(entity_call(gone), 3000);
    q.add(entity_call(door), 2000);
    // An auto-save style delegate (entity and block tags) counts but is stored as its type alone.
    q.add(make_member_delegate<&test_entity::ping>(&lamp, delegate::tag_entity | delegate::tag_block), 2500);
    // Three calls are counted but only one can return: 77 is not in the table, and the doubly
    // tagged call has no body to restore. Skipping those two must still leave the reader aligned
    // for door, the last entry since it is due soonest.
    q.save(*writer, 0, 1000);
    delayed_call_queue back;
    ASSERT_TRUE(back.load(*reader(), 0, 1000));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.entries()[0].call, entity_call(door));
    EXPECT_EQ(back.entries()[0].due, 2000u);
    EXPECT_TRUE(logged("entity 77"));
}

TEST_F(queue_save_fixture, keyedArchiveNamesEveryValue) {
    start_writing(archive_stream::flag_keyed);
    q.add(entity_call(door), 1300);
    q.save(*writer, 0, 1000);
    const std::vector<uint8_t> bytes = written();
    // Built from a range so that embedded zero bytes are kept; construction from a C string would
    // stop at the first one.
    const std::string text(bytes.begin(), bytes.end());
    for (const char* part : {"size", "queue", "time", "type", "valid", "name", "entity", "code", "u32", "u8",
                             "u16", "bool", "stringz"})
        EXPECT_NE(text.find(std::string(part) + '\0'), std::string::npos) << part;
    delayed_call_queue back;
    ASSERT_TRUE(back.load(*reader(), 0, 1000));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.entries()[0].due, 1300u);
}

TEST_F(queue_save_fixture, damagedQueueNeverReadsPastItsBytes) {
    q.add(entity_call(door), 1300);
    q.add(make_member_delegate<&test_block::ping>(&block, delegate::tag_block), 1400);
    q.save(*writer, 0, 1000);
    const uint32_t body = uint32_t(written().size());
    uint32_t tried = 0;
    // Stops short of the full body, so at least one byte follows the flags byte and every reader
    // is expected to open, as the count after the loop confirms.
    for (uint32_t cut = 1; cut < body; ++cut) {
        SCOPED_TRACE(cut);
        ref_ptr<archive_stream> r = reader(cut);
        if (!r) continue;
        ++tried;
        delayed_call_queue back;
        EXPECT_FALSE(back.load(*r, 0, 1000));
        // Any cut damages the second entry at least, so at most the first, the block call due at
        // 1400, can survive a failed load.
        EXPECT_LE(back.size(), 1u);
    }
    EXPECT_EQ(tried, body - 1);
}

// Damaged saved queues, plain and keyed: whatever comes back is a call on a live object through a
// registered function, never a guess. Run under the sanitizers this also shows no read strays.
class damaged_queue : public queue_save_fixture, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(damaged_queue, restoresOnlyCallsOnLiveObjectsThroughRegisteredFunctions) {
    start_writing(GetParam());
    q.add(entity_call(door), 1300);
    q.add(make_member_delegate<&test_entity::pong>(&lamp, delegate::tag_entity), 1900);
    q.add(make_member_delegate<&test_block::ping>(&block, delegate::tag_block), 1400);
    // Saved with the all-ones code, so it gives the damaged archives an entry that has to be
    // dropped even when its own bytes are untouched.
    q.add(make_member_delegate<&test_entity::unnamed>(&door, delegate::tag_entity), 1500);
    q.save(*writer, 0, 1000);
    writer->finish();
    // A copy including the flags byte, from which every round starts, so damage does not build up
    // across rounds.
    const std::vector<uint8_t> clean(storage->bytes(), storage->bytes() + storage->content_length());
    const member_callback_registry& reg = member_callback_registry::instance();
    uint32_t seed = 12345, restored = 0;
    // A small generator with a fixed seed, so a failing round can be repeated exactly. The comma
    // expression advances the seed first and then yields 15 of its bits, 0 to 32767; the unsigned
    // multiplication wraps by definition.
    auto next = [&seed] { return seed = seed * 214013u + 2531011u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = clean;
        // Flags byte kept: the archive kind is not what is under test.
        const uint32_t flips = 1 + next() % 4;
        for (uint32_t i = 0; i < flips; ++i)
            bytes[1 + next() % (bytes.size() - 1)] = uint8_t(next());
        // About one round in four is also shortened, by at least one byte, and never below the
        // flags byte.
        if (next() % 4 == 0) bytes.resize(1 + next() % (bytes.size() - 1));
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        if (!r) continue;
        delayed_call_queue back;
        // The result is ignored on purpose: a failed load may leave entries read before the
        // failure, and those have to meet the same rules as the entries of a successful one.
        back.load(*r, 0, 1000);
        for (const delayed_call_queue::entry& e : back.entries()) {
            SCOPED_TRACE(round);
            const void* t = e.call.target();
            // The tag decides which objects are acceptable. Anything other than exactly entity or
            // exactly block fails in the else branch.
            if (e.call.tags() == delegate::tag_entity)
                EXPECT_TRUE(t == &door || t == &lamp);
            else
                EXPECT_TRUE(e.call.tags() == delegate::tag_block && t == &block);
            // Looks the function up in reverse: a pointer without a code was never registered and
            // must not appear in a restored call.
            EXPECT_NE(reg.code_of(e.call.function), callback_code_none);
            ++restored;
        }
    }
    // The damage is not so thorough that nothing ever survives it.
    EXPECT_GT(restored, 0u);
}
INSTANTIATE_TEST_SUITE_P(archives, damaged_queue,
                         ::testing::Values(uint8_t(archive_stream::flag_unsized),
                                           uint8_t(archive_stream::flag_unsized |
                                                   archive_stream::flag_keyed)),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             // Turns the flags into a readable suffix, so the two instances appear
                             // as "plain" and "keyed" in the test names.
                             return std::string((i.param & archive_stream::flag_keyed) ? "keyed" : "plain");
                         });

TEST_F(queue_save_fixture, hugeSavedCountReservesNothingUnreasonable) {
    // Both counts claim 4294967295 entries while no entry follows, so the load has to fail at the
    // first one.
    writer->write_u32(0, "size", 0xFFFFFFFFu);
    writer->write_u32(0, "queue", 0xFFFFFFFFu);
    delayed_call_queue back;
    EXPECT_FALSE(back.load(*reader(), 0, 1000));
    EXPECT_EQ(back.size(), 0u);
    // Capacity is checked as well as size, since memory reserved from the stored count would not
    // show in an empty queue's size.
    EXPECT_LE(back.entries().capacity(), 16u);
}

} // namespace
