// The HUD's particle queues: start times, effects that cannot be made, stops by kind and owner,
// the wipe effects of the controlled kinds, placement in front of the view, what prepare keeps, and
// the effects the HUD publishes for the view to draw.
#include "core/memory/global_heap.h"
#include "game/session/tables/game_table_records.h"
#include "ui/hud/hud_particles.h"
#include "ui/tests/hud_test_support.h"
#include "urender/models/visual.h"
#include "urender/particles/particle_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace hud_particles_tests {

// Filled by the effects and read by the tests, so what an effect was told can still be checked
// after the effect itself is gone. The effects hold it by reference, so it must outlive them.
struct effect_log {
    std::vector<std::string> made;
    std::vector<uint32_t> stops;
    uint32_t starts = 0;
    // Overwritten at each start: it tells of the latest start only.
    bool local = false;
};

// The one flag alive answers all three state queries, and nothing in the class clears it. A stop
// is only written down, so a test that wants the effect to end must set alive to false itself.
class fake_effect final : public particle_effect {
  public:
    fake_effect(const str_shared& n, effect_log& log) : name_(n), log_(log) {}
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return alive; }
    bool is_finished() const override { return !alive; }
    bool is_alive() const override { return alive; }
    void start(const matrix&, const vec3f&, bool local_space) override {
        ++log_.starts;
        log_.local = local_space;
    }
    void restart(const matrix&) override {}
    void stop(uint32_t flag) override { log_.stops.push_back(flag); }
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 1.0f; }
    render_model* drawn_model() const override { return model; }
    bool alive = true;
    // Not owned. Null means the effect has nothing to draw; a test that sets it keeps its own
    // reference to the model.
    render_model* model = nullptr;

  private:
    str_shared name_;
    effect_log& log_;
};

// Gives the queue a clock that moves only when a test sets it, effects that log what they are
// told, and a small table of kinds.
class fake_source final : public hud_particle_source {
  public:
    uint32_t particle_clock_ms() override { return now; }
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        // The one name that fails. It returns before anything is recorded, so log.made and made
        // hold successful creations only.
        if (name == str_shared("fx\\missing")) return {};
        log.made.push_back(name.c_str());
        // The raw pointer kept in made does not own the effect; the returned reference does. An
        // element of made may be used only while someone, normally the queue, still holds that
        // effect.
        fake_effect* e = new fake_effect(name, log);
        made.push_back(e);
        return ref_ptr<particle_effect>(e);
    }
    const hud_particles_type* particle_kind(uint32_t id) override {
        // An id that is not in the table gives null, which is how the tests get entries of a kind
        // without a record. The result points into the vector, so kinds must not be changed while
        // a caller holds one.
        for (const hud_particles_type& k : kinds)
            if (k.id == id) return &k;
        return nullptr;
    }
    bool owner_position(const weak_ref& owner, vec3f& out) override {
        // Written for a dead owner too; only the return value says whether the position counts.
        out = vec3f{0.0f, 0.0f, 5.0f};
        return owner.is_alive();
    }
    uint32_t now = 1000;
    effect_log log;
    std::vector<fake_effect*> made;
    std::vector<hud_particles_type> kinds;
};

class capture final : public debug_msg_receiver {
  public:
    // Installed for the life of the object and put back by the destructor, so a failed assertion
    // that leaves the test early still restores the previous receiver.
    capture() { previous = debug_msg_install(this); }
    ~capture() { debug_msg_install(previous); }
    void on_debug_msg(const char* text) override { lines.push_back(text); }
    debug_msg_receiver* previous = nullptr;
    std::vector<std::string> lines;
};

hud_particles_type kind(uint32_t id, bool controlled, const char* wipe) {
    hud_particles_type k;
    k.id = id;
    k.controlled = controlled;
    k.wipe_particles = str_shared(wipe);
    return k;
}

// The order of the members matters: the queue keeps a pointer to the source, and its effects refer
// to the source's log. Declared after the source, the queue is destroyed before it.
struct particles : ::testing::Test {
    fake_source source;
    hud_particles queue{1};
    hud_particle_view view;
    void SetUp() override {
        // Kinds 1 and 2 are controlled and share one wipe effect, kind 3 is neither controlled nor
        // wiped. Kinds 0 and 7, used below, have no record here.
        source.kinds = {kind(1, true, "fx\\wipe"), kind(2, true, "fx\\wipe"), kind(3, false, "")};
        queue.set_source(&source);
    }
    // The 1 after the kind asks for placement at the view's offset; a 0 there makes a whole-camera
    // effect. No world point and an empty owner link leave the view as the only reference.
    void start(const char* name, uint8_t k, uint32_t delay = 0) {
        queue.start(str_shared(name), k, 1, 0, delay, nullptr, weak_ref(), view);
    }
    // 0 is waiting, 1 playing and 2 finished; 99 is none of these and means there is no such
    // entry.
    uint32_t state(uint32_t i) {
        hud_particle_entry e;
        return queue.entry(i, e) ? e.state : 99u;
    }
};

// Started at 1000 with a delay of 500, the entry is due at 1500: the update at 1499 leaves it
// waiting, the one at exactly 1500 makes it.
TEST_F(particles, aDelayedStartMakesItsEffectAtTheFirstUpdateFromItsTime) {
    start("fx\\blood", 1, 500);
    source.now = 1499;
    queue.update(view);
    EXPECT_TRUE(source.log.made.empty());
    EXPECT_EQ(state(0), 0u);
    source.now = 1500;
    queue.update(view);
    ASSERT_EQ(source.log.made.size(), 1u);
    EXPECT_EQ(state(0), 1u);
    EXPECT_TRUE(source.log.local) << "placed at the view's offset";
}

// The failed entry keeps its place as finished until prepare, so indexes hold between an update
// and the next prepare.
TEST_F(particles, anEffectThatCannotBeMadeFinishesAndPrepareDropsIt) {
    capture messages;
    start("fx\\missing", 1);
    start("fx\\blood", 1);
    queue.update(view);
    EXPECT_EQ(state(0), 2u);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_EQ(messages.lines[0], "!G cannot create particles [fx\\missing]");
    queue.prepare();
    EXPECT_EQ(queue.count(), 1u);
    ASSERT_EQ(queue.render_list().size(), 1u);
    EXPECT_STREQ(queue.render_list()[0].name.c_str(), "fx\\blood");
}

// 254 and 255 are selectors, not kinds: the controlled kinds, and every entry whether or not it
// has a record. A stop mark of 1 is the normal stop, 2 the immediate one.
TEST_F(particles, stopsByKindReachTheirEntriesOnly) {
    const struct {
        uint8_t kind;
        bool immediate;
        std::vector<uint8_t> stopped; // per entry of kinds 1, 3 and none (7)
    } cases[] = {
        {254, false, {1, 0, 0}}, // controlled kinds only; no record, no stop
        {255, true, {2, 2, 2}},
        {3, false, {0, 1, 0}},
        {7, false, {0, 0, 0}}, // a kind without a record stops nothing
    };
    for (const auto& c : cases) {
        queue.clear();
        start("fx\\a", 1);
        start("fx\\b", 3);
        start("fx\\c", 7);
        // The result is 3 in every row, even in the last, where nothing is stopped, so it must not
        // be read as the number of entries stopped.
        EXPECT_EQ(queue.stop_kind(c.kind, c.immediate), 3u);
        // No update has run since the starts, so this reads the mark left on the waiting entries,
        // not a stop handed to an effect.
        for (uint32_t i = 0; i < 3; ++i) {
            hud_particle_entry e;
            ASSERT_TRUE(queue.entry(i, e));
            EXPECT_EQ(e.stop, c.stopped[i]) << int(c.kind) << " entry " << i;
        }
    }
}

TEST_F(particles, aStopByNameReachesThatEffectsEntriesOnly) {
    const struct {
        const char* name;
        bool deferred;
        std::vector<uint8_t> stopped; // per entry of "fx\\a", "fx\\b", "fx\\a"
    } cases[] = {
        {"fx\\a", true, {1, 0, 1}},
        {"fx\\b", false, {0, 2, 0}},
        {"fx\\none", false, {0, 0, 0}},
        {"", false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        queue.clear();
        start("fx\\a", 1);
        start("fx\\b", 3);
        start("fx\\a", 7);
        // The flag has the opposite sense to the one of stop_kind: true gives mark 1, false gives
        // 2. Names need no kind record: the third entry is of kind 7 and is still stopped in the
        // first row.
        queue.stop_name(str_shared(c.name), c.deferred);
        for (uint32_t i = 0; i < 3; ++i) {
            hud_particle_entry e;
            ASSERT_TRUE(queue.entry(i, e));
            EXPECT_EQ(e.stop, c.stopped[i]) << c.name << " entry " << i;
        }
    }
}

TEST_F(particles, rewipeStartsASharedWipeEffectOnce) {
    start("fx\\a", 1);
    start("fx\\b", 2);
    start("fx\\c", 3);
    // The effects are made here, before the wipe, so that there is something for the stops to
    // reach.
    queue.update(view);
    queue.rewipe(view);
    // Three entries and one wipe make 4. Kinds 1 and 2 both name the same wipe effect, and one
    // start for each would have made 5.
    EXPECT_EQ(queue.count(), 4u);
    hud_particle_entry wipe;
    ASSERT_TRUE(queue.entry(3, wipe));
    EXPECT_STREQ(wipe.name.c_str(), "fx\\wipe");
    hud_particle_entry first;
    ASSERT_TRUE(queue.entry(0, first));
    EXPECT_EQ(first.stop, 1) << "the controlled kinds are stopped";
    // The stop reaches the effects on the next update, the normal way.
    queue.update(view);
    // Two stops, for the effects of kinds 1 and 2; the one of kind 3 and the new wipe effect get
    // none.
    EXPECT_EQ(source.log.stops, (std::vector<uint32_t>{1, 1}));
}

TEST_F(particles, anOwnerThatDiesStopsItsEffectTheNormalWay) {
    effect_log unused;
    // The effect class serves here only as an object a weak link can point to. It has its own log,
    // so its calls cannot mix with those being checked.
    ref_ptr<particle_effect> owner(new fake_effect(str_shared("owner"), unused));
    weak_ref link;
    link.set_object(owner.get());
    queue.start(str_shared("fx\\aim"), 3, 1, 0, 0, nullptr, link, view);
    queue.update(view); // made
    queue.update(view); // placed
    hud_particle_entry e;
    ASSERT_TRUE(queue.entry(0, e));
    EXPECT_EQ(e.follow_owner, 1);
    // The owner is at z 5 but the effect sits at 0.34: the owner's distance is not used.
    EXPECT_FLOAT_EQ(e.transform[2][3], 0.34f) << "placed towards the owner";
    EXPECT_TRUE(source.log.stops.empty());
    // This drops the last strong reference. The link goes dead, owner_position returns false, and
    // the next update passes on the stop.
    owner.reset();
    queue.update(view);
    EXPECT_EQ(source.log.stops, (std::vector<uint32_t>{1}));
    // Its effect ends; the entry finishes and goes.
    source.made[0]->alive = false;
    // This update has to come before prepare: it sees that the effect is over and finishes the
    // entry, which prepare then removes. The stop alone had not removed it.
    queue.update(view);
    queue.prepare();
    EXPECT_EQ(queue.count(), 0u);
}

TEST_F(particles, aWorldPointIsPlacedJustPastItInViewSpace) {
    view.position = vec3f{1.0f, 2.0f, 3.0f};
    const vec3f at{1.0f, 2.0f, 13.0f};
    // The offset is checked without an update, so it is worked out at the start: 13 - 3 is 10
    // ahead of the view, plus 0.34 gives 10.34. With no point given, the next entry gets the 0.34
    // alone.
    queue.start(str_shared("fx\\dirt"), 0, 1, 0, 0, &at, weak_ref(), view);
    start("fx\\plain", 0);
    hud_particle_entry e;
    ASSERT_TRUE(queue.entry(0, e));
    EXPECT_NEAR(e.offset.z, 10.34f, 1e-3f);
    EXPECT_NEAR(e.offset.x, 0.0f, 1e-6f);
    ASSERT_TRUE(queue.entry(1, e));
    EXPECT_FLOAT_EQ(e.offset.z, 0.34f);
    EXPECT_EQ(e.follow_owner, 0);
}

// What the HUD's update publishes for the view: each playing effect with a model to draw, on the
// view (layer 1) or in the scene (layer 0), under its name; a count of the changes of that set.
TEST(hud_particles_published, theUpdateHandsTheViewEachPlayingEffectWithAModel) {
    hud_test::recording_host host;
    host.state.player = true;
    host.state.level_state = 5;
    host.state.map_loaded = true;
    host.state.now_ms = 1000;
    effect_log log;
    // Held for the whole test, since the effects carry only a raw pointer to it.
    ref_ptr<visual> drawn = create_visual(visual_static_part);
    std::vector<fake_effect*> made;
    host.make_particles = [&](const str_shared& name) {
        auto* e = new fake_effect(name, log);
        if (name != str_shared("fx\\undrawn")) e->model = drawn.get();
        made.push_back(e);
        return ref_ptr<particle_effect>(e);
    };
    // Declared after the log, the model and the host, so it is destroyed first and its effects go
    // while those still exist.
    hud_manager hud;
    hud.set_host(&host);
    const auto published = [&hud, &drawn]() {
        std::vector<std::string> out;
        hud_particle_list::drawn d[hud_particle_list::capacity];
        // The copy fills an array of the list's full capacity and returns how many elements are
        // valid; only those are read.
        const uint32_t n = hud.hud_particles_drawn.copy(d, hud_particle_list::capacity);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(d[i].model.get(), static_cast<render_model*>(drawn.get()));
            out.push_back(std::string(d[i].name.c_str()) + (d[i].layer ? " view" : " scene"));
        }
        return out;
    };
    hud.update();
    EXPECT_TRUE(published().empty());
    // Later counts are compared with this one, so the test does not depend on what the first
    // update adds.
    const uint32_t quiet = hud.hud_particles_drawn.changes();

    hud.start_overlay_particle(str_shared("fx\\blood"), 0, 1);
    hud.start_overlay_particle(str_shared("fx\\undrawn"), 0, 1);
    hud.start_scene_particle(str_shared("fx\\dust"), vec3f{0.0f, 0.0f, 4.0f});
    hud.update();
    EXPECT_EQ(published(), (std::vector<std::string>{"fx\\blood view", "fx\\dust scene"}))
        << "an effect without a model has nothing to draw";
    // Two effects appeared in this update but the count rose by one: it counts changed sets, not
    // effects.
    EXPECT_EQ(hud.hud_particles_drawn.changes(), quiet + 1);
    hud.update();
    EXPECT_EQ(hud.hud_particles_drawn.changes(), quiet + 1) << "the same set again is no change";

    // Three were made although two are published: the one without a model still plays in its
    // queue.
    ASSERT_EQ(made.size(), 3u);
    made[0]->alive = false; // the blood has run its course
    hud.update();
    EXPECT_EQ(published(), (std::vector<std::string>{"fx\\dust scene"}));
    EXPECT_EQ(hud.hud_particles_drawn.changes(), quiet + 2);
}

} // namespace hud_particles_tests

namespace hud_particles_tests {

// Starts come from the game update, script blocks and the HUD task at once, while the update task
// advances and prepares the queue and the render side reads the copy.
TEST(hud_particles_mt, startsFromManyThreadsMeetTheUpdateUnderTheQueuesLock) {
    // Shared without a lock of its own. That works because the starters never call it and the only
    // name used fails before the log or made is written; a name that succeeds would need more care
    // if several threads updated.
    fake_source source;
    hud_particles queue{0};
    queue.set_source(&source);
    std::atomic<bool> done{false};
    std::thread updater([&] {
        hud_particle_view view;
        while (!done.load()) {
            queue.update(view);
            queue.prepare();
        }
    });
    std::vector<std::thread> starters;
    for (int t = 0; t < 3; ++t)
        starters.emplace_back([&queue] {
            // Each thread has its own view, so the queue is the only object they contend for.
            hud_particle_view view;
            for (int i = 0; i < 200; ++i)
                queue.start(str_shared("fx\\missing"), 3, 1, 0, 0, nullptr, weak_ref(), view);
        });
    // The starters are joined before the flag is raised, so the updater keeps running against
    // every one of the 600 starts.
    for (std::thread& s : starters)
        s.join();
    done.store(true);
    updater.join();
    hud_particle_view view;
    // A start may have come in after the updater's last update and still be waiting. One more
    // round on this thread finishes and drops it, which makes the count of 0 certain.
    queue.update(view);
    queue.prepare();
    EXPECT_EQ(queue.count(), 0u) << "every effect that could not be made is gone";
}

// The vectors submitted, passes and placed grow together, so one index describes one submit.
// Transforms set on an effect itself go to own, without its name.
class recording_sink final : public hud_particle_sink {
  public:
    void set_effect_transform(particle_effect&, const matrix_43T& at) override { own.push_back(at); }
    void submit(particle_effect& e, uint32_t pass, const matrix_43T& at) override {
        submitted.push_back(e.name().c_str());
        passes.push_back(pass);
        placed.push_back(at);
    }
    bool visible(particle_effect& e, const matrix_43T&) override {
        return e.name() != str_shared("fx\\hidden");
    }
    std::vector<std::string> submitted;
    std::vector<uint32_t> passes;
    std::vector<matrix_43T> placed, own;
};

TEST_F(particles, theRenderSideSubmitsThePlayingCopyAtTheViewsOffset) {
    view.position = vec3f{1, 2, 3};
    start("fx\\blood", 3);
    queue.start(str_shared("fx\\whole"), 3, 0, 0, 0, nullptr, weak_ref(), view);
    // Due at 6000 while the clock stays at 1000, so it is still waiting throughout the test.
    start("fx\\later", 3, 5000);
    queue.update(view);
    queue.prepare();
    recording_sink sink;
    queue.submit(7, view, sink);
    ASSERT_EQ(sink.submitted, (std::vector<std::string>{"fx\\blood", "fx\\whole"}))
        << "the waiting one is not drawn";
    EXPECT_EQ(sink.passes[0], 7u);
    // At the view's offset (0, 0, 0.34) along its axes; the whole-camera effect takes the camera's
    // own transform.
    EXPECT_FLOAT_EQ(sink.placed[0][2][3], 3.34f);
    // The translation is in the fourth column: the view's x of 1 is unchanged, and its z of 3 plus
    // 0.34 gives 3.34 above.
    EXPECT_FLOAT_EQ(sink.placed[0][0][3], 1.0f);
    // Two effects were submitted but only one had its own transform set.
    ASSERT_EQ(sink.own.size(), 1u);
    EXPECT_FLOAT_EQ(sink.own[0][1][3], 2.0f);
    // Started after the prepare: not in the copy the render side reads.
    start("fx\\hidden", 3);
    // The update makes the new effect, but the copy changes only at prepare, so the first query
    // does not meet it.
    queue.update(view);
    uint32_t n = 0;
    EXPECT_TRUE(queue.query_view(view, sink, n));
    // Blood, whole and the waiting one: the number covers entries that are not playing too.
    EXPECT_EQ(n, 3u);
    queue.prepare();
    // The sink refuses the newly copied effect, which turns the result to false. The number is set
    // afresh by each call, 4 and not 3 + 4.
    EXPECT_FALSE(queue.query_view(view, sink, n));
    EXPECT_EQ(n, 4u);
}

} // namespace hud_particles_tests
