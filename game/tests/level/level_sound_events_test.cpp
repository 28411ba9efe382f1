// Sounds NPCs hear: distance, the 256 cap, occlusion and zone suppression, the 64-notice limit,
// and the flush that delivers one update later and keeps future events waiting.
#include "game/level/events/level_sound_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taskpool/taskpool.h"
#include "game/tests/test_entity.h"
#include "physics/world/queries/spatial_db.h"

namespace {

struct source_record : ref_object {};

// Hearers on a line; the world knows them without a spatial database.
struct line_world : hearing_world {
    std::vector<hearing_candidate> hearers;
    float distance = 50.0f;
    float occlusion = -1.0f;
    float zone = 1.0f;
    vec3f last_centre{0, 0, 0}, last_half{0, 0, 0};
    std::vector<hearing_notice> delivered;
    float hearing_distance(uint16_t) const override { return distance; }
    void gather(const vec3f& centre, const vec3f& half, u_vector<hearing_candidate>& out) override {
        last_centre = centre;
        last_half = half;
        for (const hearing_candidate& h : hearers)
            out.push_back(h);
    }
    float occluded_length(uint16_t, uint16_t, const vec3f&, const vec3f&, float) override {
        return occlusion;
    }
    float suppression(const vec3f& at) override { return at.x > 100.0f ? zone : 1.0f; }
    void deliver(const hearing_notice& n) override { delivered.push_back(n); }
};

sound_event event_at(vec3f p) {
    sound_event e;
    e.source = ref_ptr<ref_counted>(new source_record);
    e.a = e.b = p;
    return e;
}

hearing_candidate at(float x, uint16_t sector = 0xFFFF) {
    hearing_candidate c;
    c.position = {x, 0, 0};
    c.sector = sector;
    return c;
}

TEST(level_sound_events, loudnessFallsWithDistanceUpToTheCap) {
    const struct {
        float distance, hearer_x;
        bool heard;
        float loudness;
    } cases[] = {
        {50, 25, true, 0.5f},
        {50, 50.01f, false, 0},
        {1000, 255, true, 1.0f - 255.0f / 256.0f},
        {1000, 257, false, 0},
        {0, 0.051f, true, 0.5f}, // clamped up to 0.1
        // Heard only above 0.001 (the segment ends 0.001 past its point).
        {100, 99.911f, false, 0},
        {100, 99.891f, true, 0.0011f},
    };
    for (const auto& c : cases) {
        line_world w;
        w.distance = c.distance;
        w.hearers = {at(c.hearer_x)};
        u_vector<hearing_notice> out;
        hear_event(event_at({0, 0, 0}), w, out);
        ASSERT_EQ(out.size(), c.heard ? 1u : 0u) << c.distance << " " << c.hearer_x;
        if (c.heard) {
            EXPECT_NEAR(out[0].loudness, c.loudness, 5e-4f);
        }
    }
    // The query box is the segment's half-extent plus the distance.
    line_world w;
    sound_event seg = event_at({0, 0, 0});
    seg.b = {10, 0, 0};
    u_vector<hearing_notice> out;
    hear_event(seg, w, out);
    EXPECT_NEAR(w.last_half.x, 5.0005f + 50.0f, 1e-3f);
    EXPECT_NEAR(w.last_centre.x, 5.0005f, 1e-3f);
}

TEST(level_sound_events, wallsAndZonesQuietTheSound) {
    line_world w;
    w.hearers = {at(10, 2)};
    sound_event e = event_at({0, 0, 0});
    e.sector = 1;
    u_vector<hearing_notice> out;
    // A path of 40 around the walls.
    w.occlusion = 40.0f;
    hear_event(e, w, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].loudness, 0.2f, 1e-4f);
    EXPECT_NEAR(out[0].distance, 9.999f, 1e-4f);
    // No path at all within reach.
    out.clear();
    w.occlusion = 60.0f;
    hear_event(e, w, out);
    EXPECT_EQ(out.size(), 0u);
    // The quieter of the two zones counts.
    line_world z;
    z.zone = 0.5f;
    z.hearers = {at(110)};
    out.clear();
    hear_event(event_at({100, 0, 0}), z, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].loudness, 0.8f * 0.5f, 1e-4f);
}

TEST(level_sound_events, aTaskTellsAtMostSixtyFourHearers) {
    line_world w;
    for (int i = 0; i < 100; ++i)
        w.hearers.push_back(at(1.0f));
    u_vector<hearing_notice> out;
    hear_event(event_at({0, 0, 0}), w, out);
    EXPECT_EQ(out.size(), hearing_notice_limit);
}

TEST(level_sound_events, futureEventsWaitAndNoticesArriveAtTheNextFlush) {
    level_sound_events events;
    line_world w;
    w.hearers = {at(5)};
    sound_event now = event_at({0, 0, 0});
    now.start_time = 1000;
    ASSERT_TRUE(events.add(now));
    ASSERT_TRUE(events.add_fly_by(event_at({0, 0, 0}), 1000));
    sound_event silent = now;
    silent.source = ref_ptr<ref_counted>();
    ASSERT_TRUE(events.add(silent));
    events.flush(1000, w);
    EXPECT_EQ(w.delivered.size(), 0u);
    EXPECT_EQ(events.pending_count(), 1u);
    EXPECT_EQ(events.incoming_count(), 1u) << "the fly-by waits 200 ms";
    events.flush(1199, w);
    EXPECT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(events.incoming_count(), 1u);
    events.flush(1200, w);
    EXPECT_EQ(events.incoming_count(), 0u);
    events.flush(1201, w);
    ASSERT_EQ(w.delivered.size(), 2u);
    EXPECT_EQ(w.delivered[1].event.start_time, 1200);
    EXPECT_EQ(w.delivered[1].event.end_time, 2200);
    EXPECT_EQ(w.delivered[1].event.sector, 0xFFFFu);
}

// Hearers a pool's workers may read at once: nothing is written while they gather.
struct shared_world : hearing_world {
    std::vector<hearing_candidate> hearers;
    std::vector<hearing_notice> delivered;
    float hearing_distance(uint16_t kind) const override { return float(kind); }
    void gather(const vec3f&, const vec3f&, u_vector<hearing_candidate>& out) override {
        for (const hearing_candidate& h : hearers)
            out.push_back(h);
    }
    void deliver(const hearing_notice& n) override { delivered.push_back(n); }
};

// The flush's hearings as pool tasks: the next flush delivers exactly what hearing them in place
// gives, whoever ran them.
TEST(level_sound_events_mt, hearingTasksOnThePoolTellWhatHearingInPlaceTells) {
    shared_world w;
    for (int i = 0; i < 80; ++i)
        w.hearers.push_back(at(float(i)));
    taskpool pool;
    pool.start_workers(7); // three workers
    level_sound_events pooled, in_place;
    for (uint16_t kind = 0; kind < 200; ++kind) {
        sound_event e = event_at({0, 0, 0});
        e.kind = kind; // heard out to `kind` units: up to 64 of the line
        ASSERT_TRUE(pooled.add(e));
        ASSERT_TRUE(in_place.add(e));
    }
    pooled.flush(0, w, &pool);
    pooled.flush(1, w, &pool);
    const size_t by_pool = w.delivered.size();
    double pool_sum = 0;
    for (const hearing_notice& n : w.delivered)
        pool_sum += n.loudness;
    w.delivered.clear();
    in_place.flush(0, w);
    in_place.flush(1, w);
    double sum = 0;
    for (const hearing_notice& n : w.delivered)
        sum += n.loudness;
    EXPECT_GT(w.delivered.size(), 5000u);
    EXPECT_EQ(by_pool, w.delivered.size());
    EXPECT_NEAR(pool_sum, sum, 1e-3);
    EXPECT_EQ(pooled.tasks_running(), 0u);
    pool.stop_workers();
}

// Clearing the events (the level going) takes back hearings nobody ran yet.
TEST(level_sound_events, clearingTakesBackQueuedHearings) {
    shared_world w;
    w.hearers.push_back(at(1));
    taskpool idle; // no workers: the tasks stay queued
    {
        level_sound_events events;
        for (int i = 0; i < 3; ++i) {
            sound_event e = event_at({0, 0, 0});
            e.kind = 10;
            ASSERT_TRUE(events.add(e));
        }
        events.flush(0, w, &idle);
        EXPECT_EQ(events.tasks_running(), 3u);
        EXPECT_EQ(idle.queued(), 3u);
        events.clear();
        EXPECT_EQ(events.tasks_running(), 0u);
        EXPECT_EQ(events.pending_count(), 0u);
    }
    idle.run_all(); // the cancelled tasks are no-ops
    EXPECT_TRUE(w.delivered.empty());
}

} // namespace

namespace {

// An entity with ears, in a spatial database of its own.
struct listening_entity : test_entity, sound_hearer {
    bool awake = true;
    int heard = 0;
    float last_loudness = 0;
    sound_hearer* hearing_interface() override { return this; }
    bool can_hear() const override { return awake; }
    void hear(const sound_event&, float loudness, float) override {
        ++heard;
        last_loudness = loudness;
    }
};

struct spatial_scope {
    uSpatialDB db;
    uSpatialDB* saved = g_spatial_db;
    spatial_scope() { g_spatial_db = &db; }
    ~spatial_scope() { g_spatial_db = saved; }
};

void place(listening_entity& e, uSpatialDB& db, vec3f at, uint16_t flags) {
    e.owner = &db;
    e.world = matrix::identity();
    e.world.m[3][0] = at.x;
    e.world.m[3][1] = at.y;
    e.world.m[3][2] = at.z;
    e.centre = at;
    e.radius = 0.5f;
    e.flags.store(flags);
    e.insert();
}

TEST(level_sound_events, theGameFindsEarsInTheSpatialDatabaseChildrenFirst) {
    spatial_scope scope;
    listening_entity near, far, deaf, unflagged, child;
    place(near, scope.db, {10, 0, 0}, 1024);
    place(far, scope.db, {200, 0, 0}, 1024);
    place(deaf, scope.db, {5, 0, 0}, 1024);
    deaf.awake = false;
    place(unflagged, scope.db, {3, 0, 0}, 0);
    // The child hangs on the near one and is found through it.
    child.world = matrix::identity();
    child.world.m[3][0] = 20.0f;
    weak_ref link;
    link.set_object(&child);
    near.children.push_back(link);
    scope.db.flush();

    game_hearing_world world;
    u_vector<hearing_candidate> found;
    world.gather({0, 0, 0}, {50, 50, 50}, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].hearer.get<uobject>(), static_cast<uobject*>(&child));
    EXPECT_EQ(found[1].hearer.get<uobject>(), static_cast<uobject*>(&near));

    level_sound_events events;
    sound_event e = event_at({0, 0, 0});
    ASSERT_TRUE(events.add(e));
    events.flush(0, world);
    events.flush(1, world);
    EXPECT_EQ(near.heard, 1);
    EXPECT_EQ(child.heard, 1);
    EXPECT_EQ(far.heard + deaf.heard + unflagged.heard, 0);
    EXPECT_NEAR(near.last_loudness, 0.8f, 1e-3f);
    near.children.clear();
    for (listening_entity* l : {&near, &far, &deaf, &unflagged})
        l->remove(false);
    scope.db.flush();
}

} // namespace

namespace {

// A sound system that has posted events and has end calls due.
struct exchanging_world : line_world {
    std::vector<sound_event> posted;
    std::vector<delegate> due;
    std::vector<std::string> order;
    int listener_handed = 0;
    int released_lists = 0;
    void exchange(u_vector<sound_event>& current, u_vector<delegate>& callbacks) override {
        released_lists += current.empty() ? 0 : 1;
        current.clear();
        for (const sound_event& e : posted)
            current.push_back(e);
        posted.clear();
        callbacks.clear();
        for (const delegate& d : due)
            callbacks.push_back(d);
        due.clear();
        order.push_back("exchange");
    }
    void hand_listener() override {
        ++listener_handed;
        order.push_back("listener");
    }
    void end_a() { order.push_back("end a"); }
    void end_b() { order.push_back("end b"); }
};

// The sound system's events are heard with the level's own, one waiting for its time like any
// other; its end calls run after the hearings are queued, in order, and the listener goes last.
TEST(level_sound_events, theSoundSystemsEventsAreHeardAndItsEndCallsRunInOrder) {
    level_sound_events events;
    exchanging_world w;
    w.hearers = {at(5)};
    sound_event now = event_at({0, 0, 0});
    now.start_time = 900;
    sound_event later = now;
    later.start_time = 1500;
    w.posted = {now, later};
    w.due = {make_member_delegate<&exchanging_world::end_a>(&w), delegate{},
             make_member_delegate<&exchanging_world::end_b>(&w)};
    events.flush(1000, w);
    EXPECT_EQ(events.pending_count(), 1u) << "the due one is heard";
    EXPECT_EQ(events.incoming_count(), 1u) << "the later one waits";
    EXPECT_EQ((w.order), (std::vector<std::string>{"exchange", "end a", "end b", "listener"}));
    events.flush(1499, w);
    EXPECT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.released_lists, 1) << "the first flush's heard event went back to the sound system";
    events.flush(1500, w);
    events.flush(1501, w);
    ASSERT_EQ(w.delivered.size(), 2u);
    EXPECT_EQ(w.delivered[1].event.start_time, 1500);
    EXPECT_EQ(w.listener_handed, 4);
}

} // namespace
