/*
 * Checks how a callback_list runs, drops and saves its delegates. The first tests queue calls that
 * change their own list during a run, from the same thread or from another. The saved_lists tests
 * write entries to a memory archive, plain and keyed, and load them back. Loading needs both
 * ping_reg, which ties a name to the function, and the targets source, which turns ids into
 * objects.
 */
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "game/session/callback_list.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

struct target {
    uint16_t id = 0;
    int calls = 0;
    callback_list* list = nullptr;
    void ping() { ++calls; }
    // Queues itself again from inside its own call.
    void requeue() {
        ++calls;
        list->add(make_member_delegate<&target::requeue>(this));
    }
};
member_callback_registration ping_reg("cb_target:ping", member_function<&target::ping>());

// describe_entity casts without a check, so only target objects may be saved under the entity tag
// while this source is installed.
struct targets : callback_entity_source {
    std::map<uint16_t, target*> by_id;
    bool describe_entity(const void* e, uint16_t& id, str_shared& name) override {
        id = static_cast<const target*>(e)->id;
        name = "t";
        return true;
    }
    void* find_entity(uint16_t id) override {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    }
};

// Two delegates made for the same target compare equal, which is what contains and remove rely on
// below.
delegate ping_of(target* t) {
    return make_member_delegate<&target::ping>(t, delegate::tag_entity);
}

// A run makes only the calls queued before it began. requeue adds itself during the run, stays
// behind as the one entry and is called by the next run; otherwise the first run would not end.
TEST(callback_list, aCallThatQueuesItselfRunsOncePerRun) {
    callback_list l;
    target t;
    t.list = &l;
    l.add(make_member_delegate<&target::requeue>(&t));
    l.run();
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(l.size(), 1u);
    l.run();
    EXPECT_EQ(t.calls, 2);
}

// Duplicates are not merged: a, b, a gives a two calls and b one, and the run leaves the list
// empty. After the removal only b is left, so the counts end at 2 and 2.
TEST(callback_list, aPairQueuedTwiceRunsTwiceAndRemoveDropsBoth) {
    callback_list l;
    target a, b;
    l.add(ping_of(&a));
    l.add(ping_of(&b));
    l.add(ping_of(&a));
    EXPECT_TRUE(l.contains(ping_of(&a)));
    l.run();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(l.size(), 0u);

    l.add(ping_of(&a));
    l.add(ping_of(&b));
    l.add(ping_of(&a));
    l.remove(ping_of(&a));
    EXPECT_FALSE(l.contains(ping_of(&a)));
    l.run();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
}

// The first call removes a later one of the same run: that one is not made.
struct remover {
    callback_list* list;
    delegate victim;
    void go() { list->remove(victim); }
};

TEST(callback_list, aPairRemovedWhileItsListRunsIsNotCalled) {
    callback_list l;
    target t;
    remover r{&l, ping_of(&t)};
    l.add(make_member_delegate<&remover::go>(&r));
    l.add(ping_of(&t));
    l.run();
    EXPECT_EQ(t.calls, 0);
}

// Another thread removes the pair while the run is parked inside the call before it.
struct parked {
    // Stage 1 means the run is inside park, stage 2 that the removal is done.
    std::atomic<int> stage{0};
    void park() {
        stage.store(1);
        while (stage.load() != 2)
            std::this_thread::yield();
    }
};

TEST(callback_list, aPairRemovedFromAnotherThreadWhileItsListRunsIsNotCalled) {
    callback_list l;
    target t;
    parked p;
    l.add(make_member_delegate<&parked::park>(&p));
    // Forty copies wait behind the parked call, so a single one left by the removal shows up as a
    // call.
    for (int i = 0; i < 40; ++i)
        l.add(ping_of(&t));
    std::thread other([&] {
        while (p.stage.load() != 1)
            std::this_thread::yield();
        // The run is held in park until this returns, so remove must not wait for the run to end
        // or both threads would stand still.
        l.remove(ping_of(&t));
        p.stage.store(2);
    });
    l.run();
    other.join();
    EXPECT_EQ(t.calls, 0);
}

struct saved_lists : ::testing::TestWithParam<uint8_t> {
    targets entities;
    target a, b;
    test_support::log_recorder log;
    void SetUp() override {
        a.id = 3;
        b.id = 9;
        entities.by_id = {{3, &a}, {9, &b}};
        installed = callback_ref::entity_source();
        callback_ref::set_entity_source(&entities);
    }
    // The game's own source goes back: later tests resolve through it.
    void TearDown() override { callback_ref::set_entity_source(installed); }
    callback_entity_source* installed = nullptr;

    storage_ref storage;
    ref_ptr<archive_stream> writer() {
        // The storage is a member because the reader uses its bytes after the writer is done. Each
        // call replaces the previous storage.
        storage = storage_ref(memory_writer::create());
        return archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | GetParam()));
    }
    ref_ptr<archive_stream> reader(ref_ptr<archive_stream>& w, uint32_t cut = 0) {
        // The writer has to finish before the length is taken. cut then drops that many bytes from
        // the end.
        w->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length() - cut);
    }
};

TEST_P(saved_lists, roundTripKeepsTheOrderOfTwoListsWrittenOneAfterTheOther) {
    callback_list one, three;
    one.add(ping_of(&a));
    one.add(ping_of(&b));
    three.add(ping_of(&b));
    auto w = writer();
    one.save(*w, 0);
    // Both lists share one stream, so each load must consume exactly what its save wrote.
    three.save(*w, 0);

    callback_list one_back, three_back;
    auto r = reader(w);
    ASSERT_TRUE(one_back.load(*r, 0));
    ASSERT_TRUE(three_back.load(*r, 0));
    EXPECT_EQ(one_back.size(), 2u);
    EXPECT_EQ(three_back.size(), 1u);
    one_back.run();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    three_back.run();
    EXPECT_EQ(b.calls, 2);
}

TEST_P(saved_lists, aSavedTypeOtherThanBlockOrEntityLoadsEmptyAndIsSkipped) {
    auto w = writer();
    w->write_u32(0, "cb", 3);
    callback_ref::save(*w, 0, ping_of(&a));
    // This entry is a type byte and nothing more. The load must go straight on to b's entry, yet
    // the skipped one keeps its place: three entries, two calls.
    w->write_u8(0, "type", 5);
    callback_ref::save(*w, 0, ping_of(&b));
    callback_list l;
    auto r = reader(w);
    ASSERT_TRUE(l.load(*r, 0));
    EXPECT_EQ(l.size(), 3u);
    l.run();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
}

TEST_P(saved_lists, aCountTheListOrTheBytesCannotHoldFailsTheLoadEmpty) {
    // One entry follows either count, so even 500 asks for more than the bytes hold. The entry
    // queued before the load must be gone as well.
    for (const uint32_t count : {70000u, 500u}) {
        auto w = writer();
        w->write_u32(0, "cb", count);
        callback_ref::save(*w, 0, ping_of(&a));
        callback_list l;
        l.add(ping_of(&b));
        auto r = reader(w);
        EXPECT_FALSE(l.load(*r, 0)) << count;
        EXPECT_EQ(l.size(), 0u) << count;
        EXPECT_TRUE(log.contains("do not fit")) << count;
    }
}

TEST_P(saved_lists, aCutSaveFailsTheLoadEmpty) {
    callback_list one;
    one.add(ping_of(&a));
    one.add(ping_of(&b));
    auto w = writer();
    one.save(*w, 0);
    callback_list back;
    auto r = reader(w, 3);
    EXPECT_FALSE(back.load(*r, 0));
    // The entries read before the cut are not kept.
    EXPECT_EQ(back.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(forms, saved_lists,
                         ::testing::Values(uint8_t(0), uint8_t(archive_stream::flag_keyed)),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             return std::string(i.param ? "keyed" : "plain");
                         });

} // namespace
