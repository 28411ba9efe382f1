// The level's particles object: colour, lifetimes, the end it schedules and the effect's end.
#include <gtest/gtest.h>

#include <string>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "engine/shell/cengine.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/level/environment/level_particles.h"
#include "game/world/world_classes.h"
#include "urender/front/crender.h"

namespace {

// An effect whose end is set by hand through finished. It records what the object does to it: the
// number of stops, the last stop flag and the colour. The default lifetime, the largest unsigned
// value, sets no limit of its own.
struct fake_effect : particle_effect {
    uint32_t own_lifetime = 0xFFFFFFFFu;
    bool finished = false;
    int stops = 0;
    uint32_t stop_flag = 0;
    vec4f color{0, 0, 0, 0};
    const str_shared& name() const override { return name_; }
    bool is_playing() const override { return !finished; }
    bool is_finished() const override { return finished; }
    bool is_alive() const override { return !finished; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t flag) override {
        ++stops;
        stop_flag = flag;
    }
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 1.0f; }
    uint32_t lifetime() const override { return own_lifetime; }
    void set_color(const vec4f& c) override { color = c; }
    // Held as a member because name() returns a reference, which must stay valid after the call.
    str_shared name_{"fx"};
};

// Knows the one effect "dust", with a lifetime of 700, and answers an empty reference for other
// names, so both outcomes of a start can be tested.
struct fake_render : crender {
    matrix placed{};
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        if (std::string(name.c_str()) != "dust") return {};
        fake_effect* fx = new fake_effect;
        fx->own_lifetime = 700;
        return ref_ptr<particle_effect>(fx);
    }
};

// Puts its own delayed-call queue and a fixed game clock in place of the shared ones, so due times
// are exact and no other test's calls are counted.
struct particles_fixture : game_test::factory_fixture {
    delayed_call_queue queue;
    delayed_call_queue* saved_queue = nullptr;
    uint32_t saved_ms = 0;
    ref_ptr<uobject> object;
    uobject_particles* p = nullptr;
    void SetUp() override {
        factory_fixture::SetUp();
        saved_queue = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        saved_ms = g_engine.timer.game_ms;
        // With the clock at 10000, a lifetime of 2000 must be due at 12000.
        g_engine.timer.game_ms = 10000;
        object = ref_ptr<uobject>(create_entity(make_clsid("PARTICLES"), static_data_key_none));
        p = object ? uobject_cast<uobject_particles>(object.get()) : nullptr;
        ASSERT_NE(p, nullptr);
    }
    // Destroying the object cancels its pending call. The queue is then emptied before the former
    // one returns, and the null check covers a failed SetUp and a test that has already destroyed
    // the object.
    void TearDown() override {
        if (p) p->destroy();
        object.reset();
        queue.clear();
        delayed_call_queue::set_instance(saved_queue);
        g_engine.timer.game_ms = saved_ms;
        factory_fixture::TearDown();
    }
    // The due time of the one queued self-destruction.
    uint32_t queued_due() {
        // An empty queue is reported as a failure and gives 0, so the caller's check fails without
        // reading past the end.
        EXPECT_EQ(queue.size(), 1u);
        return queue.size() ? queue.entries()[0].due : 0;
    }
};

// The highest byte is alpha, followed by red, green and blue. In 0x80FF0000 alpha is 128/255 =
// 0.502 and red 255/255 = 1.
TEST(particles_object, colourChannelsComeFromTheirBytes) {
    const vec4f c = uobject_particles::color_of(0x80FF0000u);
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    EXPECT_FLOAT_EQ(c.y, 0.0f);
    EXPECT_FLOAT_EQ(c.z, 0.0f);
    EXPECT_NEAR(c.w, 0.502f, 0.0005f);
    const vec4f d = uobject_particles::color_of(0x00010203u);
    EXPECT_NEAR(d.y, 2.0f / 255.0f, 1e-7f);
    EXPECT_NEAR(d.z, 3.0f / 255.0f, 1e-7f);
}

// The two lifetimes compare as unsigned numbers, so 0xFFFFFFFF loses to a real limit: 5000 against
// 2000 gives 2000, due at 12000.
TEST_F(particles_fixture, theShorterLifetimeWinsAndSchedulesTheEnd) {
    const struct {
        uint32_t given, own;
        int32_t want;
    } cases[] = {{5000, 2000, 2000}, {0xFFFFFFFFu, 2000, 2000}, {1000, 0xFFFFFFFFu, 1000}};
    for (const auto& c : cases) {
        // The object keeps the effect alive after attach, so the test does not delete it and may
        // still read its colour.
        fake_effect* fx = new fake_effect;
        fx->own_lifetime = c.own;
        p->lifetime = -1;
        p->attach(matrix::identity(), fx, c.given, 0xFFFFFFFFu);
        EXPECT_EQ(p->lifetime, c.want) << c.given;
        EXPECT_EQ(p->due_time, int32_t(10000 + c.want));
        // The count of one inside queued_due also shows that a new attach replaces the end queued
        // by the previous case.
        EXPECT_EQ(queued_due(), uint32_t(10000 + c.want));
        EXPECT_FLOAT_EQ(fx->color.w, 1.0f);
    }
    // A lifetime of 0 queues nothing.
    fake_effect* none = new fake_effect;
    none->own_lifetime = 0;
    // The end left over from the last case must go as well, so the queue is expected to be empty
    // and the due time back at -1.
    p->attach(matrix::identity(), none, 0xFFFFFFFFu, 0);
    EXPECT_EQ(p->due_time, -1);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(particles_fixture, startMakesTheNamedEffectOrAnswersFalse) {
    fake_render render;
    // The front end is a global, so it is saved here and put back on the last line; the checks
    // between are not fatal and cannot skip that.
    crender* saved = g_render;
    g_render = &render;
    EXPECT_FALSE(p->start(matrix::identity(), {1, 2, 3}, str_shared("smoke"), 5000, 0));
    EXPECT_EQ(p->system.get(), nullptr);
    EXPECT_TRUE(p->start(matrix::identity(), {1, 2, 3}, str_shared("dust"), 5000, 0));
    EXPECT_NE(p->system.get(), nullptr);
    EXPECT_STREQ(p->effect_name.c_str(), "dust");
    // The effect's own 700 is shorter than the 5000 asked for.
    EXPECT_EQ(p->lifetime, 700);
    g_render = saved;
}

// The first finish brings the end forward from 13000 to 10001. The second is called at 10500 and
// would give 10501 if it scheduled again.
TEST_F(particles_fixture, finishGoesInOneMillisecondAndOnlyOnce) {
    p->attach(matrix::identity(), new fake_effect, 3000, 0);
    p->finish();
    EXPECT_EQ(p->lifetime, 1);
    EXPECT_EQ(queued_due(), 10001u);
    g_engine.timer.game_ms = 10500;
    p->finish();
    EXPECT_EQ(queued_due(), 10001u) << "a second finish leaves the end where it was";
}

TEST_F(particles_fixture, endedParticlesTakeTheObjectOneHundredMillisecondsLater) {
    // Neither the effect nor the caller sets a limit here, so nothing is queued until the effect
    // itself ends.
    fake_effect* fx = new fake_effect;
    p->attach(matrix::identity(), fx, 0xFFFFFFFFu, 0);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_NE(p->update_mask(0) & 4u, 0u);
    // The request's value is handed to the effect as its stop flag and then cleared, so the second
    // update does not stop it again.
    p->stop_request = 1;
    p->update_post(0);
    p->update_post(0);
    EXPECT_EQ(fx->stops, 1);
    EXPECT_EQ(fx->stop_flag, 1u);
    EXPECT_EQ(p->stop_request, 0u);
    // The next update sees the end, drops the effect and schedules the object's own end at 12000 +
    // 100. From then on fx must not be used, as the object's reference to it is gone.
    fx->finished = true;
    g_engine.timer.game_ms = 12000;
    p->update_post(0);
    EXPECT_EQ(p->system.get(), nullptr);
    EXPECT_EQ(p->lifetime, 100);
    EXPECT_EQ(queued_due(), 12100u);
    EXPECT_FLOAT_EQ(p->bounds_min.x, -0.5f);
    EXPECT_FLOAT_EQ(p->bounds_max.z, 0.5f);
    // A cancelled end does nothing when its call comes.
    p->destroy();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(p->due_time, -1);
    // Called directly, as a late call would be; with the due time at -1 it leaves the object
    // alone.
    p->self_destruct();
    // Keeps TearDown from destroying the object a second time.
    p = nullptr;
}

// The rings reach their entities through the game's services.
TEST_F(particles_fixture, theGameServicesStopFinishAndReadTheEntity) {
    game_particle_services s;
    weak_ref w;
    w.set_object(p);
    p->lifetime = 40;
    EXPECT_EQ(s.lifetime_of(w), 40);
    s.request_stop(w);
    EXPECT_EQ(p->stop_request, 1u);
    s.finish(w);
    EXPECT_EQ(p->lifetime, 1);
    EXPECT_EQ(s.lifetime_of(weak_ref()), -1);
    // Without a render front end there are no effects to spawn.
    crender* saved = g_render;
    g_render = nullptr;
    uint32_t flags = 0;
    EXPECT_FALSE(s.effect_flags(str_shared("dust"), flags));
    g_render = saved;
    // A one-shot needs a system and an entity manager to carry it.
    EXPECT_FALSE(s.adopt_particles(matrix_43T::identity(), nullptr));
}

} // namespace
