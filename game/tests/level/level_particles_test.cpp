// The level's particle rings: dropped requests, retiring from a full ring, the retirement ring's own
// limit, and the long effects in a saved game.
#include "game/level/environment/level_particles.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/level/igame_level.h"
#include "core/taskpool/taskpool.h"
#include "game/tests/test_entity.h"

namespace {

// Replaces what the particle rings need from the game and records what they ask for. Three names
// matter: "fire" carries the flag of an always-playing effect, "missing" is unknown, and any other
// name is an ordinary effect.
struct services : level_particle_services {
    bool seen = true;
    std::vector<const void*> stopped, finished;
    // A deque, because adding at its end does not move the elements already there. The weak
    // references and the raw pointers compared in the tests point at these entities, so a vector
    // that grows would break them.
    std::deque<test_entity> entities;
    bool effect_flags(const str_shared& name, uint32_t& flags) override {
        const std::string n = name.c_str();
        flags = n == "fire" ? 4u : 0u;
        return n != "missing";
    }
    // Also checks the radius the caller passes: with any value but 10 the effect counts as out of
    // sight, and the tests that expect a spawn would fail.
    bool visible(const vec3f&, float radius) override { return seen && radius == 10.0f; }
    void request_stop(const weak_ref& p) override { stopped.push_back(p.get<uobject>()); }
    void finish(const weak_ref& p) override { finished.push_back(p.get<uobject>()); }
    int32_t lifetime_of(const weak_ref&) override { return 5; }
    uint16_t id_of(const weak_ref& e) override { return e.get<uobject>()->id; }
    weak_ref entity_by_id(uint16_t) override { return weak_ref(); }
    int made_count = 0, discarded = 0, attached = 0;
    bool can_make = true;
    // Set to reuse the entry while its entity is being made.
    level_particle_request* reuse = nullptr;
    // Gives an empty reference without counting when making is switched off. With reuse set, the
    // entry is renamed between the start of its task and the handing back of the entity, as
    // happens when a ring slot is taken by another effect meanwhile.
    weak_ref make_particles(const level_particle_request&) override {
        if (!can_make) return weak_ref();
        ++made_count;
        entities.emplace_back();
        if (reuse) reuse->name = str_shared("other");
        weak_ref w;
        w.set_object(&entities.back());
        return w;
    }
    void discard(const weak_ref&) override { ++discarded; }
    void attach(const weak_ref&, const weak_ref&, const str_shared&) override { ++attached; }
    std::vector<std::pair<float, const particle_effect*>> adopted;
    bool adopt_particles(const matrix_43T& pose, particle_effect* system) override {
        // Recorded before the answer, so a refused one-shot shows up in the order too.
        adopted.emplace_back(pose.m[0][3], system);
        return can_make;
    }
    // An effect whose entity the particle task made.
    void made(level_particle_request* r) {
        // A failed ASSERT here leaves only this helper and not the test that called it.
        ASSERT_NE(r, nullptr);
        entities.emplace_back();
        r->particles.set_object(&entities.back());
    }
};

// Three reasons to drop a request, each returning null: an empty name, an unknown effect, and an
// ordinary effect out of sight. The view stays blocked for the last spawn, which shows that the
// always-playing effect skips that check.
TEST(level_particles, requestsWithoutANameAnEffectOrASightAreDropped) {
    services s;
    level_particles lp;
    const matrix_43T at = matrix_43T::identity();
    EXPECT_EQ(lp.spawn(s, at, {}, str_shared(""), {}, {}, 0), nullptr);
    EXPECT_EQ(lp.spawn(s, at, {}, str_shared("missing"), {}, {}, 0), nullptr);
    s.seen = false;
    EXPECT_EQ(lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0), nullptr);
    // Always-playing effects need no sight and go to the long ring.
    EXPECT_NE(lp.spawn(s, at, {}, str_shared("fire"), {}, {}, 0), nullptr);
    EXPECT_EQ(lp.normal.count, 0u);
    EXPECT_EQ(lp.long_lived.count, 1u);
    // The long effect is stored with a lifetime of -1, not the 5 that lifetime_of would give.
    EXPECT_EQ(lp.long_lived.at(0).lifetime, -1);
}

TEST(level_particles, theFourHundredEleventhRetiresTheOldestUntilFiveHundredTwelveMoreRetire) {
    services s;
    level_particles lp;
    const matrix_43T at = matrix_43T::identity();
    for (int i = 0; i < 410; ++i)
        s.made(lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0));
    EXPECT_EQ(lp.normal.count, 410u);
    EXPECT_TRUE(s.stopped.empty());
    const void* first = &s.entities[0];
    // The ring holds 410, so this spawn pushes out the oldest entry. Its effect is asked to stop
    // and moves to the retired ring, while the normal count stays the same.
    s.made(lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0));
    EXPECT_EQ(lp.normal.count, 410u);
    ASSERT_EQ(s.stopped.size(), 1u);
    EXPECT_EQ(s.stopped[0], first);
    EXPECT_EQ(lp.retired.count, 1u);
    // Each of these retires one more, which with the first makes 512 and just fills the retired
    // ring. Nothing is finished yet; the next spawn needs a place there and finishes the effect
    // that retired first.
    for (int i = 0; i < 511; ++i)
        s.made(lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0));
    EXPECT_EQ(lp.retired.count, 512u);
    EXPECT_TRUE(s.finished.empty());
    s.made(lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0));
    ASSERT_EQ(s.finished.size(), 1u);
    EXPECT_EQ(s.finished[0], first);
    EXPECT_EQ(lp.retired.count, 512u);
    // An entry whose effect never started is simply dropped, not retired.
    level_particles fresh;
    // The entities are never made here, so the entry pushed out by the last spawn has no effect to
    // stop and leaves the retired ring empty.
    for (int i = 0; i < 411; ++i)
        fresh.spawn(s, at, {}, str_shared("dust"), {}, {}, 0);
    EXPECT_EQ(fresh.retired.count, 0u);
    lp.clear();
    EXPECT_EQ(lp.normal.count + lp.retired.count, 0u);
}

TEST(level_particles, theTaskKeepsItsEntityUnlessTheEntryWasReused) {
    services s;
    level_particles lp;
    const matrix_43T at = matrix_43T::identity();
    test_entity holder;
    weak_ref to_holder;
    to_holder.set_object(&holder);
    // Spawned with both a parent and a bone, which makes the task attach the new entity once it
    // exists.
    level_particle_request* a = lp.spawn(s, at, {}, str_shared("dust"), to_holder, str_shared("hand"), 0);
    lp.run_task(s, a);
    EXPECT_TRUE(a->particles.is_alive());
    EXPECT_EQ(s.attached, 1);
    // Once made, a second run makes nothing.
    lp.run_task(s, a);
    EXPECT_EQ(s.made_count, 1);
    level_particle_request* b = lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0);
    // The entry gets another name while its entity is being made. The task compares it afterwards,
    // finds that it no longer belongs to its request, and discards the new entity instead of
    // storing it in someone else's entry.
    s.reuse = b;
    lp.run_task(s, b);
    EXPECT_FALSE(b->particles.is_alive());
    EXPECT_EQ(s.discarded, 1);
    EXPECT_EQ(s.attached, 1) << "no bone, no attachment";
    s.reuse = nullptr;
    // When no entity can be made, the entry stays in the ring without one, and the task ends
    // without a failure.
    s.can_make = false;
    level_particle_request* c = lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0);
    lp.run_task(s, c);
    EXPECT_FALSE(c->particles.is_alive());
    lp.clear();
}

TEST(level_particles, liveLongEffectsAreSavedAndSpawnedAgain) {
    services s;
    level_particles lp;
    matrix_43T at = matrix_43T::identity();
    // The pose, offset, bone and color all have values that differ from their defaults, so a field
    // lost in saving would show after the load.
    at.m[0][3] = 7.0f;
    for (int i = 0; i < 4; ++i) {
        level_particle_request* r =
            lp.spawn(s, at, {1, 2, 3}, str_shared("fire"), {}, str_shared("hand"), 0xFF00FF00u);
        // The second never got its entity.
        if (i != 1) s.made(r);
    }
    storage_ref st(memory_writer::create());
    {
        // The writer lives only in this block, so it has been released before the bytes are read
        // back.
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        lp.save_long(s, *w);
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
    // Three live effects: "count" 3, whatever the ring holds.
    {
        // A second reader over the same bytes, so looking at the array does not move the reader
        // that the load uses.
        ref_ptr<archive_stream> peek = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
        ref_ptr<archive_array> a = peek->open_array(0, "long_particles", "rec_%04d");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->count(), 3u);
    }
    level_particles back;
    // The entities from made() do not go through make_particles and aren't counted, so the
    // difference after the load is exactly what the load made.
    const int made_before = s.made_count;
    // No task pool is passed, so the tasks run inside the load and the entities exist as soon as
    // it returns.
    ASSERT_TRUE(back.load_long(s, *r));
    EXPECT_EQ(r->key_mismatches(), 0u);
    ASSERT_EQ(back.long_lived.count, 3u);
    // Each is made again by its task.
    EXPECT_EQ(s.made_count, made_before + 3);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(back.long_lived.at(i).particles.is_alive()) << i;
    // Index 2 is the fourth effect spawned, because the second had no entity and was left out of
    // the save. Order is otherwise kept.
    EXPECT_FLOAT_EQ(back.long_lived.at(2).pose.m[0][3], 7.0f);
    EXPECT_FLOAT_EQ(back.long_lived.at(2).offset.z, 3.0f);
    EXPECT_STREQ(back.long_lived.at(0).bone.c_str(), "hand");
    EXPECT_EQ(back.long_lived.at(1).color, 0xFF00FF00u);
}

// The least that counts as a particle effect: it is always playing and never finished, and the
// calls that would change it do nothing.
struct held_effect : particle_effect {
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return true; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return true; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t) override {}
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 1.0f; }
    str_shared name_{"spark"};
};

// The one-shot list hands the newest record on first and keeps nothing, made or not.
TEST(level_particles, oneShotsGoNewestFirstToTheirOwnEntities) {
    services s;
    level_particles lp;
    EXPECT_FALSE(lp.run_once_task(s)) << "an empty list runs nothing";
    EXPECT_FALSE(lp.spawn_once(matrix_43T::identity(), ref_ptr<particle_effect>()));
    ref_ptr<particle_effect> a(new held_effect), b(new held_effect);
    matrix_43T at = matrix_43T::identity();
    at.m[0][3] = 1.0f;
    ASSERT_TRUE(lp.spawn_once(at, a));
    at.m[0][3] = 2.0f;
    ASSERT_TRUE(lp.spawn_once(at, b));
    EXPECT_EQ(lp.pending_once(), 2u);
    // The newest record is taken first and its adoption fails. It is still gone from the list, so
    // the second run gets the older effect instead of trying the newest again.
    s.can_make = false;
    EXPECT_TRUE(lp.run_once_task(s));
    s.can_make = true;
    EXPECT_TRUE(lp.run_once_task(s));
    ASSERT_EQ(s.adopted.size(), 2u);
    EXPECT_FLOAT_EQ(s.adopted[0].first, 2.0f);
    EXPECT_EQ(s.adopted[0].second, b.get());
    EXPECT_EQ(s.adopted[1].second, a.get());
    EXPECT_EQ(lp.pending_once(), 0u);
    // A new record after the list ran empty, so there is something for clear to drop.
    ASSERT_TRUE(lp.spawn_once(at, a));
    lp.clear();
    EXPECT_FALSE(lp.run_once_task(s)) << "clearing the level drops queued one-shots";
}

// The level's saved dynamic state ends with its long effects; a save from before them still loads.
TEST(level_particles, theLevelsDynamicStateEndsWithItsLongEffects) {
    services s;
    igame_level saved;
    // Sends the level's particle calls to the test's services. It has to be set before saving or
    // loading, because both go through the rings.
    saved.particle_hooks = &s;
    for (int i = 0; i < 3; ++i)
        s.made(saved.particles.spawn(s, matrix_43T::identity(), {0, 0, 0}, str_shared("fire"), {}, {}, 0));
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        saved.save_dynamic(*w);
    }
    igame_level loaded;
    loaded.particle_hooks = &s;
    const int made_before = s.made_count;
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
    ASSERT_TRUE(loaded.load_dynamic(*r));
    EXPECT_EQ(loaded.particles.long_lived.count, 3u);
    EXPECT_EQ(s.made_count, made_before + 3);
    // Nothing is left over, so the load read back everything the save had written.
    EXPECT_EQ(r->bytes_left(0), 0u);

    // Without the long effects (an older save): the zones and covers alone load.
    storage_ref old(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(old.get(), 0x11);
        igame_level bare;
        // The two parts are written by hand in the order load_dynamic reads them. Changing that
        // order in the level without changing it here would make this stream unreadable.
        bare.environment.save_state(*w);
        struct nobody final : cover_owner_query {
            // Answers that each owner is gone, which is enough for a level without covers.
            kind owner_kind(const weak_ref&) const override { return gone; }
        } owners;
        bare.covers.save_state(*w, 0, owners);
    }
    igame_level older;
    older.particle_hooks = &s;
    r = archive_reader_create({}, old->bytes(), uint32_t(old->content_length()));
    EXPECT_TRUE(older.load_dynamic(*r));
    EXPECT_EQ(older.particles.long_lived.count, 0u);
    saved.particles.clear();
    loaded.particles.clear();
}

} // namespace

namespace {

// Entities made from any worker.
struct pooled_services : services {
    // Guards the deque and the counters, which several workers change at once. Each override here
    // takes it, since the base versions change the same kind of data without a lock.
    std::mutex lock;
    std::deque<test_entity> made_here;
    weak_ref make_particles(const level_particle_request&) override {
        std::lock_guard<std::mutex> hold(lock);
        ++made_count;
        made_here.emplace_back();
        weak_ref w;
        w.set_object(&made_here.back());
        return w;
    }
    bool adopt_particles(const matrix_43T&, particle_effect*) override {
        std::lock_guard<std::mutex> hold(lock);
        // Counts adopted one-shots here, not attachments: the entries in this test have neither
        // parent nor bone, so the base attach is not called.
        ++attached;
        return true;
    }
    void discard(const weak_ref&) override {
        std::lock_guard<std::mutex> hold(lock);
        ++discarded;
    }
};

// The particle tasks run on the pool's workers: every entry keeps one entity; the one-shot tasks
// each take a record.
TEST(level_particles_mt, particleTasksOnThePoolGiveEveryEntryItsEntity) {
    pooled_services s;
    level_particles lp;
    taskpool pool;
    pool.start_workers(7); // three workers
    const matrix_43T at = matrix_43T::identity();
    std::vector<level_particle_request*> entries;
    for (int i = 0; i < 300; ++i) {
        // Every third entry is a long effect, so 200 go to the normal ring. That is below its 410,
        // so no entry is pushed out and each pointer kept in the list stays with its own request.
        level_particle_request* r = lp.spawn(s, at, {}, str_shared(i % 3 ? "dust" : "fire"), {}, {}, 0);
        entries.push_back(r);
        lp.queue_task(s, r, &pool);
        // Queued twice: the second finds the entity made.
        if (i % 10 == 0) lp.queue_task(s, r, &pool);
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(lp.spawn_once(at, ref_ptr<particle_effect>(new held_effect)));
        // One task for each record. The tasks are not tied to a certain record: each takes the
        // newest one it finds, so 20 tasks empty a list of 20 in whatever order they run.
        lp.queue_once_task(s, &pool);
    }
    // Waits for the tasks to end; the counts and entries below are read without the lock and would
    // otherwise race with the workers.
    pool.drain();
    EXPECT_EQ(lp.tasks_queued(), 0u);
    // Two tasks of one entry may both make an entity; the later one finds the entry taken and
    // gives its entity back.
    EXPECT_EQ(s.made_count - s.discarded, 300);
    for (level_particle_request* r : entries)
        EXPECT_TRUE(r->particles.is_alive());
    EXPECT_EQ(s.attached, 20);
    EXPECT_EQ(lp.pending_once(), 0u);
    pool.stop_workers();
}

// The level going takes back the tasks nobody ran yet: nothing is made after.
TEST(level_particles, clearingTakesBackQueuedParticleTasks) {
    pooled_services s;
    level_particles lp;
    taskpool pool; // no workers: nothing runs unless someone helps
    const matrix_43T at = matrix_43T::identity();
    for (int i = 0; i < 5; ++i)
        lp.queue_task(s, lp.spawn(s, at, {}, str_shared("dust"), {}, {}, 0), &pool);
    ASSERT_TRUE(lp.spawn_once(at, ref_ptr<particle_effect>(new held_effect)));
    lp.queue_once_task(s, &pool);
    // Five entry tasks and the single one-shot task, all still waiting because the pool has no
    // workers.
    EXPECT_EQ(lp.tasks_queued(), 6u);
    // Must cancel the tasks before the entries go, because a task left in the pool would later
    // work on a ring slot that has been emptied.
    lp.clear();
    EXPECT_EQ(lp.tasks_queued(), 0u);
    EXPECT_EQ(s.made_count, 0);
    EXPECT_EQ(s.attached, 0);
    // Runs whatever the pool still holds, to show that the cancelled tasks no longer reach the
    // services.
    pool.run_all();
    EXPECT_EQ(s.made_count, 0) << "the cancelled tasks do nothing";
}

} // namespace
