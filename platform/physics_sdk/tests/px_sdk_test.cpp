/*
 * Exercises the px physics interface from outside through googletest, from creating the foundation
 * to stepping scenes, cooking meshes, casting rays and moving joints, particles and cloth. Scene
 * tests share one fixture that builds a world with a ground plane, steps it on a worker thread and
 * records what the event callbacks deliver; the remaining tests build just the objects they need,
 * or call plain functions. Objects come up in the order foundation, physics, scene, and are
 * released the other way round. Many tests end by comparing a live allocation count with zero, so
 * an object that outlives its owner fails a test even when its behaviour was right. Expected
 * values are mostly worked out by hand from sizes, gravity and step counts, so changing a pose or
 * a step count usually means working them out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

// Counts the blocks still held: each allocate adds one, each non-null deallocate takes one away. A
// test that releases all it made expects live to be back at zero.
struct test_alloc final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        ++live;
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to the next 16: 20 becomes (20 + 15) & ~15 = 32, and 32 stays 32.
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override {
        // Freeing null is allowed and does nothing, so it must not lower the count; otherwise it
        // would hide a block that leaked elsewhere.
        if (p) --live;
        std::free(p);
    }
    int live = 0;
};

// Keeps the reports in order of arrival, with codes[i] and messages[i] from the same report. Tests
// compare codes.size() before and after a call to prove that it reported exactly once.
struct test_errors final : px::error_callback {
    void report_error(uint32_t code, const char* message, const char*, int) override {
        codes.push_back(code);
        messages.push_back(message);
    }
    std::vector<uint32_t> codes;
    std::vector<std::string> messages;
};

// Counts every report; pair flags per shape pair come from a table the test sets.
struct recorder final : px::simulation_event_callback {
    void on_wake(px::rigid_actor* const* a, uint32_t n) override { woken.insert(woken.end(), a, a + n); }
    void on_sleep(px::rigid_actor* const* a, uint32_t n) override { slept.insert(slept.end(), a, a + n); }
    // Stores a copy of the header beside each of its pairs, so a test can look up the two actors
    // of a record after the callback has returned. A header with three pairs gives three entries.
    void on_contact(const px::contact_pair_header& h, const px::contact_pair* p, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) {
            contacts.push_back({h, p[i]});
            // Just the first point of a pair is kept, and a pair without points adds none, so
            // points[i] need not belong to contacts[i].
            if (p[i].point_count) points.push_back(p[i].points[0]);
        }
    }
    void on_trigger(const px::trigger_pair* p, uint32_t n) override {
        triggers.insert(triggers.end(), p, p + n);
    }
    std::vector<px::rigid_actor*> woken, slept;
    std::vector<std::pair<px::contact_pair_header, px::contact_pair>> contacts;
    std::vector<px::contact_point> points;
    std::vector<px::trigger_pair> triggers;
};

// A dispatcher that runs the step on its own thread, as the world's task pool would.
struct thread_dispatcher final : px::cpu_dispatcher {
    // Starts one thread per task. The previous thread is joined first, because assigning to a
    // std::thread that is still joinable ends the program; it also means that two tasks never run
    // at the same time here.
    void submit_task(px::base_task& t) override {
        ++submitted;
        if (worker.joinable()) worker.join();
        worker = std::thread([&t] {
            t.run();
            // The release comes after run has finished, and the task is not touched again after
            // it.
            t.release();
        });
    }
    uint32_t worker_count() const override { return 1; }
    // Destroying a joinable std::thread calls std::terminate, so the last worker has to be joined
    // here.
    ~thread_dispatcher() override {
        if (worker.joinable()) worker.join();
    }
    std::thread worker;
    int submitted = 0;
};

// Decides for each pair of shapes whether it is dropped, treated as a trigger or given contacts,
// and which reports it asks for. The expected size of 4 is the filter_block_size that the fixture
// passes in its scene description.
uint16_t contact_shader(uint32_t a0, px::filter_data d0, uint32_t a1, px::filter_data d1, uint32_t& flags,
                        const void* block, uint32_t size) {
    EXPECT_EQ(size, 4u);
    // Either side carrying 7 in word1 is enough to drop the pair. The test comes before the
    // trigger test, so such an actor gets no trigger reports either, and flags is left as it came.
    if (d0.word1 == 7 || d1.word1 == 7) return px::filter_suppress;
    if (px::filter_object_is_trigger(a0) || px::filter_object_is_trigger(a1)) {
        flags = px::pair_trigger_default;
        return px::filter_default;
    }
    // count_events and rec.points depend on these flags: without the found and lost bits there
    // would be no touch events to count, and without the contact points bit no points to look at.
    flags = px::pair_contact_default | px::pair_notify_touch_found | px::pair_notify_touch_lost |
            px::pair_notify_contact_points;
    (void)block;
    return px::filter_default;
}

// Each test gets a fresh world holding one static actor, the ground. Actors, shapes and materials
// are held by plain pointers, and most tests leave them for TearDown.
class px_scene_test : public ::testing::Test {
  protected:
    // A failed ASSERT here makes googletest skip the test body but still call TearDown, which is
    // why TearDown checks its pointers for null.
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        ASSERT_NE(found, nullptr);
        sdk = px::create_physics(px::sdk_version, *found, px::tolerances_scale{1, 1000, 3}, false, nullptr);
        ASSERT_NE(sdk, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        d.event_callback = &rec;
        d.shader = &contact_shader;
        // Static, so the address handed to the scene stays valid after SetUp returns.
        static const uint32_t block = 0x12345678;
        d.filter_block = &block;
        d.filter_block_size = 4;
        d.flags = 0x1046;
        d.dispatcher = &dispatcher;
        scene = sdk->create_scene(d);
        ASSERT_NE(scene, nullptr);
        // 0.7071 is both the sine and the cosine of 45 degrees, half the angle turned, so this is
        // a turn of 90 degrees about z. It takes the local x axis (1, 0, 0) to (0, 1, 0).
        ground = sdk->create_rigid_static({px::quat{0, 0, 0.70710677f, 0.70710677f}, {0, 0, 0}});
        // The plane's normal is its local x; the rotation turns it up.
        px::shape* s = sdk->create_shape(px::geometry::make_plane(), &mat, 1, true, 3);
        ground->attach_shape(*s);
        scene->add_actor(*ground);
    }
    // Releases the physics object before the foundation it was made from. Tests leave the scene,
    // the ground, the material and often their bodies behind, so the count reaches zero only if
    // releasing sdk frees those too.
    void TearDown() override {
        if (sdk) sdk->release();
        if (found) found->release();
        EXPECT_EQ(alloc.live, 0);
    }
    // Makes a cube of side 1 and mass 10 with its centre at height y, so its bottom starts at y -
    // 0.5 and it rests on the ground at y = 0.5. The result is already in the scene; the caller
    // may release it or leave it to TearDown.
    px::rigid_dynamic* box_at(float y, uint8_t shape_flags = 3, px::filter_data fd = {}) {
        px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, {0, y, 0}});
        px::shape* s =
            sdk->create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &mat, 1, true, shape_flags);
        // Set before the body joins the scene, so that its very first pairs are already judged by
        // this filter data.
        s->set_simulation_filter(fd);
        b->attach_shape(*s);
        b->set_mass(10.0f);
        scene->add_actor(*b);
        return b;
    }
    // Advances the world by n steps of 1/60 s, so step(120) is two seconds. The ASSERTs return
    // from this helper only: after a failed step the calling test is marked failed but runs on.
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(scene->simulate(1.0f / 60.0f));
            // Polls without blocking until the worker is done. The non-blocking fetch that follows
            // therefore has to succeed, and it must come before the next simulate, which is
            // refused while a step is in flight.
            while (!scene->check_results(false))
                std::this_thread::yield();
            ASSERT_TRUE(scene->fetch_results(false));
        }
    }
    // Counts the recorded pairs that have at least one bit of ev. A record with several events
    // counts once, and a mask of two bits also counts records that have only one of them.
    int count_events(uint32_t ev) const {
        int n = 0;
        for (auto& c : rec.contacts)
            n += (c.second.events & ev) ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order, so the dispatcher joins its worker before the
    // recorder, the error list and the allocator go. Keep it declared after them.
    test_alloc alloc;
    test_errors errors;
    recorder rec;
    thread_dispatcher dispatcher;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    px::rigid_static* ground = nullptr;
};

TEST(px_sdk, another_version_fails_through_the_error_callback) {
    test_alloc alloc;
    test_errors errors;
    // A version number other than sdk_version gives null and one error report, both here and for
    // the physics object below, where the report count goes from one to two.
    EXPECT_EQ(px::create_foundation(0x3030000, alloc, errors), nullptr);
    ASSERT_EQ(errors.codes.size(), 1u);
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(px::create_physics(0x3040000, *f, {}, false, nullptr), nullptr);
    EXPECT_EQ(errors.codes.size(), 2u);
    px::physics* p = px::create_physics(px::sdk_version, *f, {1, 1000, 3}, false, nullptr);
    ASSERT_NE(p, nullptr);
    // The initialiser {1, 1000, 3} lists mass second, and the value has to come back unchanged.
    EXPECT_EQ(p->tolerances().mass, 1000.0f);
    EXPECT_EQ(px::suggested_cuda_device_ordinal(errors), -1);
    EXPECT_FALSE(px::connect_debugger(*p, "127.0.0.1", 5425, 10));
    EXPECT_TRUE(px::init_extensions(*p));
    p->release();
    f->release();
    EXPECT_EQ(alloc.live, 0);
}

// When two materials ask for different combine modes, one mode outranks the other. The rows show
// average giving way to min and to multiply, and min giving way to max.
TEST(px_sdk, materials_combine_by_the_higher_mode) {
    test_alloc alloc;
    test_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* p = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    px::material* a = p->create_material(0.2f, 0.2f, 0.1f);
    px::material* b = p->create_material(0.8f, 0.8f, 0.9f);
    struct row {
        px::combine_mode ma, mb;
        // With frictions 0.2 and 0.8: the average is 0.5, the smaller is 0.2, the product is 0.16
        // and the larger is 0.8.
        float friction;
    } rows[] = {
        {px::combine_mode::average, px::combine_mode::average, 0.5f},
        {px::combine_mode::min, px::combine_mode::average, 0.2f},
        {px::combine_mode::average, px::combine_mode::multiply, 0.16f},
        {px::combine_mode::max, px::combine_mode::min, 0.8f},
    };
    for (const row& r : rows) {
        a->set_friction_combine_mode(r.ma);
        b->set_friction_combine_mode(r.mb);
        EXPECT_NEAR(px::combine_friction(*a, *b), r.friction, 1e-6f);
        // Swapped arguments must give the same answer, as the order of the two materials in a
        // contact means nothing.
        EXPECT_NEAR(px::combine_friction(*b, *a), r.friction, 1e-6f);
    }
    // Only b is switched to max, which is enough to make the result the larger of 0.1 and 0.9,
    // whatever mode a still has.
    b->set_restitution_combine_mode(px::combine_mode::max);
    EXPECT_FLOAT_EQ(px::combine_restitution(*a, *b), 0.9f);
    EXPECT_EQ(p->material_count(), 2u);
    px::material* list[2];
    ASSERT_EQ(p->get_materials(list, 2), 2u);
    EXPECT_EQ(list[0], a);
    // Releasing a takes it off the list at once. The other material is left for the physics object
    // to free, and the live count at the end checks that it does.
    a->release();
    EXPECT_EQ(p->material_count(), 1u);
    p->release();
    f->release();
    EXPECT_EQ(alloc.live, 0);
}

TEST_F(px_scene_test, a_box_falls_rests_and_reports_one_touch_with_points) {
    px::rigid_dynamic* b = box_at(2.0f);
    // The bottom of the box is 1.5 above the ground, a fall of about 0.55 s or 33 steps, so most
    // of the 120 steps are spent at rest.
    step(120);
    const px::transform t = b->global_pose();
    EXPECT_NEAR(t.p.y, 0.5f, 0.05f);
    EXPECT_EQ(scene->timestamp(), 120u);
    EXPECT_GE(dispatcher.submitted, 120);
    // Found is expected once for the whole stay, not once per step, and lost must not appear while
    // the box lies still.
    EXPECT_EQ(count_events(px::pair_notify_touch_found), 1);
    EXPECT_EQ(count_events(px::pair_notify_touch_lost), 0);
    ASSERT_FALSE(rec.points.empty());
    // The first recorded point lies at the ground's height, and its separation may be slightly
    // positive or negative, but not a real gap.
    EXPECT_NEAR(rec.points[0].position.y, 0.0f, 0.1f);
    EXPECT_LE(rec.points[0].separation, 0.01f);
    // The box is the second actor of the pair or the first: the normal points towards actor 0.
    const bool box_first = rec.contacts[0].first.actors[0] == b;
    EXPECT_NEAR(rec.points[0].normal.y, box_first ? 1.0f : -1.0f, 0.05f);
    px::simulation_statistics st;
    scene->get_statistics(&st);
    EXPECT_EQ(st.static_bodies, 1u);
    EXPECT_EQ(st.dynamic_bodies, 1u);
    // plane (1) against box (3)
    EXPECT_EQ(st.discrete_pairs[1][3], 1u);
    // A body that enters the scene awake is reported as woken. The sleeping test counts on this
    // first entry as well.
    ASSERT_FALSE(rec.woken.empty());
    EXPECT_EQ(rec.woken[0], b);
}

// The box walk answers what a walk of get_actors over world_bounds answers, kind by kind, in order.
TEST_F(px_scene_test, the_box_walk_visits_the_actors_of_a_kind_whose_bounds_meet_the_box) {
    // No step is run, so the bounds follow from the poses: low spans y 0.5 to 1.5, high 9.5 to
    // 10.5 and near_low 1.7 to 2.7. The wall spans y 0 to 2.
    px::rigid_dynamic* low = box_at(1.0f);
    px::rigid_dynamic* high = box_at(10.0f);
    px::rigid_dynamic* near_low = box_at(2.2f);
    px::rigid_static* wall = sdk->create_rigid_static({{}, {3, 1, 0}});
    px::shape* ws = sdk->create_shape(px::geometry::make_box({0.5f, 1, 0.5f}), &mat, 1, true, 3);
    wall->attach_shape(*ws);
    scene->add_actor(*wall);
    struct gather final : px::actor_visitor {
        void visit(px::rigid_actor& a) override { seen.push_back(&a); }
        std::vector<px::rigid_actor*> seen;
    };
    struct walk_case {
        const char* what;
        px::bounds3 box;
        bool dynamic;
        // Listed in the order in which the actors were added, since the vectors are compared
        // element by element. The ground was added by the fixture and so comes before the wall.
        std::vector<px::rigid_actor*> want;
    };
    // The second query is flat, with y from 1.7 to 1.7. It meets near_low only at its bottom face,
    // while low ends at 1.5, so the case fails if the comparison leaves out equality.
    const walk_case cases[] = {
        {"around the low boxes", {{-1, 0, -1}, {1, 2, 1}}, true, {low, near_low}},
        {"touching a face counts", {{-1, 1.7f, -1}, {1, 1.7f, 1}}, true, {near_low}},
        {"high up", {{-1, 9, -1}, {1, 11, 1}}, true, {high}},
        {"nothing there", {{20, 0, 20}, {21, 1, 21}}, true, {}},
        {"the static ones", {{-10, -1, -10}, {10, 3, 10}}, false, {ground, wall}},
    };
    for (const walk_case& c : cases) {
        gather g;
        scene->visit_actors_in_box(c.box, c.dynamic, g);
        EXPECT_EQ(g.seen, c.want) << c.what;
        // The same as the walk over every actor.
        std::vector<px::rigid_actor*> by_hand;
        for (uint32_t i = 0; i < scene->actor_count(); ++i) {
            px::rigid_actor* a = nullptr;
            // Asks for a single actor starting at index i; an answer of 0 means there was none.
            // The type comparison keeps dynamic actors when c.dynamic is set and the others when
            // it is not.
            if (!scene->get_actors(&a, 1, i) || (a->type() == px::actor_type::rigid_dynamic) != c.dynamic)
                continue;
            const px::bounds3 b = a->world_bounds();
            // Two boxes meet when they overlap on all three axes. The comparisons include
            // equality, so a shared face counts here as well.
            if (b.minimum.x <= c.box.maximum.x && b.maximum.x >= c.box.minimum.x &&
                b.minimum.y <= c.box.maximum.y && b.maximum.y >= c.box.minimum.y &&
                b.minimum.z <= c.box.maximum.z && b.maximum.z >= c.box.minimum.z)
                by_hand.push_back(a);
        }
        EXPECT_EQ(g.seen, by_hand) << c.what;
    }
}

// A walk keeps the actors' bounds between changes of the world: each change is seen by the next
// walk, whether it moves, grows, adds or takes away an actor, or is a step.
TEST_F(px_scene_test, the_box_walk_sees_every_change_since_the_last_walk) {
    px::rigid_dynamic* a = box_at(1.0f);
    px::rigid_dynamic* b = box_at(5.0f);
    px::rigid_dynamic* added = nullptr;
    // Reaches from y 0 to 2 and from -1 to 1 in x and z. At the start a spans y 0.5 to 1.5 and is
    // inside, while b spans 4.5 to 5.5 and is outside.
    const px::bounds3 low{{-1, 0, -1}, {1, 2, 1}};
    struct gather final : px::actor_visitor {
        void visit(px::rigid_actor& x) override { seen.push_back(&x); }
        std::vector<px::rigid_actor*> seen;
    };
    // A fresh visitor per walk, so that the result holds nothing from the walk before.
    const auto walk = [&] {
        gather g;
        scene->visit_actors_in_box(low, true, g);
        return g.seen;
    };
    struct change_case {
        const char* what;
        std::function<void()> change;
        // A function and not a ready list, because added is still null when the table is built; it
        // gets its value when the fourth change runs.
        std::function<std::vector<px::rigid_actor*>()> want;
    };
    px::shape* a_shape = nullptr;
    ASSERT_EQ(a->get_shapes(&a_shape, 1), 1u);
    // The cases build on one another, each starting from the world the one before it left, so they
    // cannot be reordered or run alone.
    const change_case cases[] = {
        {"as built", [] {}, [&] { return std::vector<px::rigid_actor*>{a}; }},
        {"moved into the box",
         [&] {
             // Now spans y 1 to 2, which is inside the box. It follows a because the order is
             // still that of adding.
             b->set_global_pose({{}, {0, 1.5f, 0.5f}});
         },
         [&] {
             return std::vector<px::rigid_actor*>{a, b};
         }},
        {"moved out of it",
         [&] {
             // Now spans y 3.5 to 4.5, above the top of the box at 2.
             a->set_global_pose({{}, {0, 4, 0}});
         },
         [&] { return std::vector<px::rigid_actor*>{b}; }},
        {"its shape grown to reach it",
         [&] {
             // The body stays at y = 4, but a half height of 2.5 brings its bottom down to 1.5,
             // below the box's top at 2. Only the shape changes, so a walk that watched poses
             // alone would miss it.
             a_shape->set_geometry(px::geometry::make_box({0.5f, 2.5f, 0.5f}));
         },
         [&] {
             return std::vector<px::rigid_actor*>{a, b};
         }},
        {"another actor added", [&] { added = box_at(0.5f); },
         [&] {
             return std::vector<px::rigid_actor*>{a, b, added};
         }},
        {"an actor taken away", [&] { scene->remove_actor(*b, false); },
         [&] {
             return std::vector<px::rigid_actor*>{a, added};
         }},
        {"lifted high",
         [&] {
             added->set_global_pose({{}, {3, 20, 0}});
         },
         [&] { return std::vector<px::rigid_actor*>{a}; }},
        {"a step drops it back",
         [&] {
             // The bottom is at 2.1, just above the box, so the actor is found only if the step
             // moves it. At z = 1.05 its near face is at 0.55, which clears a, whose side is at
             // 0.5, yet still lies within the box's limit of 1.
             added->set_global_pose({{}, {0, 2.6f, 1.05f}});
             // Falling 2.1 takes about 0.65 s or 39 steps, so 60 steps bring it down to the
             // ground. The tall body a also settles in that time and still reaches into the box.
             step(60);
         },
         [&] {
             return std::vector<px::rigid_actor*>{a, added};
         }},
    };
    for (const change_case& c : cases) {
        (void)walk(); // what the walk keeps from before the change
        c.change();
        EXPECT_EQ(walk(), c.want()) << c.what;
    }
    // No longer in the scene after remove_actor, so the test releases it itself.
    b->release();
}

using px_scene_readers_mt = px_scene_test;

// Reading the world (a box walk, an actor's pose and bounds) never waits for another thread's read:
// a walk on one thread holds its visitor until the other thread's reads are done. Characters moving
// side by side make such reads by the hundred.
TEST_F(px_scene_readers_mt, readsOnTwoThreadsGoSideBySide) {
    // Spans y 0.5 to 1.5, inside the box walked below. Some dynamic actor has to be there: if
    // visit were not called, inside would stay false and the loop waiting for it would not end.
    px::rigid_dynamic* low = box_at(1.0f);
    struct read_case {
        const char* what;
        void (*read)(px::scene&, px::rigid_dynamic&);
    };
    const read_case cases[] = {
        {"a box walk",
         [](px::scene& s, px::rigid_dynamic&) {
             struct none final : px::actor_visitor {
                 void visit(px::rigid_actor&) override {}
             } v;
             s.visit_actors_in_box({{-1, 0, -1}, {1, 2, 1}}, true, v);
         }},
        {"a pose", [](px::scene&, px::rigid_dynamic& a) { (void)a.global_pose(); }},
        {"the bounds", [](px::scene&, px::rigid_dynamic& a) { (void)a.world_bounds(); }},
    };
    for (const read_case& c : cases) {
        struct holder final : px::actor_visitor {
            // Shared by both threads while the walk is running, hence atomic. waited_out can be a
            // plain bool, since the walker writes it and the test reads it only after the join.
            std::atomic<bool> inside{false}, other_done{false};
            bool waited_out = false;
            void visit(px::rigid_actor&) override {
                inside = true;
                // The limit turns a deadlock into a failure: if the other read is blocked by this
                // walk, the visitor gives up after 20 seconds, the walk ends, the read goes on and
                // waited_out is true.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!other_done && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                waited_out = !other_done;
            }
        } hold;
        std::thread walker([&] { scene->visit_actors_in_box({{-1, 0, -1}, {1, 2, 1}}, true, hold); });
        // The read must start only when the walk is inside its visitor; started earlier, the two
        // might not overlap and the case would prove nothing.
        while (!hold.inside)
            std::this_thread::yield();
        c.read(*scene, *low);
        // Set after the read has returned, so seeing it means that the read finished while the
        // walk was still held.
        hold.other_done = true;
        walker.join();
        EXPECT_FALSE(hold.waited_out) << c.what << " waited for the walk on the other thread";
    }
}

// Both cubes land on the plane together, yet the touch and the pair statistics are expected once,
// as they count the pair of actors and not the pair of shapes.
TEST_F(px_scene_test, two_shapes_on_the_ground_make_one_touch) {
    px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, {0, 1.0f, 0}});
    // The local poses put the cubes side by side at x = -1 and x = 1 with the same bottom, so the
    // body rests level with its origin at 0.5.
    for (float x : {-1.0f, 1.0f}) {
        px::shape* s = sdk->create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &mat, 1, true, 3);
        s->set_local_pose({{}, {x, 0, 0}});
        b->attach_shape(*s);
    }
    b->set_mass(10.0f);
    scene->add_actor(*b);
    step(60);
    EXPECT_NEAR(b->global_pose().p.y, 0.5f, 0.05f);
    EXPECT_EQ(count_events(px::pair_notify_touch_found), 1);
    px::simulation_statistics st;
    scene->get_statistics(&st);
    EXPECT_EQ(st.discrete_pairs[1][3], 1u);
}

// The ground's material has restitution 0 and the ball's 0.9. Under max the pair gets 0.9, under
// min it gets 0, so the same ball either bounces or stays down.
TEST_F(px_scene_test, contacts_bounce_by_the_pairs_higher_restitution_mode) {
    struct row {
        px::combine_mode mode;
        bool bounces;
    } rows[] = {{px::combine_mode::max, true}, {px::combine_mode::min, false}};
    float x = 0.0f;
    for (const row& r : rows) {
        px::material* bouncy = sdk->create_material(0.5f, 0.5f, 0.9f);
        bouncy->set_restitution_combine_mode(r.mode);
        px::rigid_dynamic* ball = sdk->create_rigid_dynamic({{}, {x, 3.0f, 0}});
        // The first ball stays in the scene, so the next is dropped 5 units away from it.
        x += 5.0f;
        px::shape* s = sdk->create_shape(px::geometry::make_sphere(0.25f), &bouncy, 1, true, 3);
        ball->attach_shape(*s);
        scene->add_actor(*ball);
        float highest_after_touch = 0.0f;
        bool touched = false;
        for (int i = 0; i < 150; ++i) {
            step();
            const float y = ball->global_pose().p.y;
            // The centre of the ball rests at its radius, 0.25, and 0.35 leaves a margin above
            // that. Heights count only from here on, or the starting height of 3 would pass for a
            // bounce.
            if (y < 0.35f) touched = true;
            if (touched) highest_after_touch = std::max(highest_after_touch, y);
        }
        ASSERT_TRUE(touched);
        // A drop of 2.75 at restitution 0.9 ideally rises by 0.81 times that, to a centre height
        // of about 2.5, while a dead ball stays near 0.25. The limit of 1 lies well between the
        // two.
        EXPECT_EQ(highest_after_touch > 1.0f, r.bounces) << int(r.mode) << " " << highest_after_touch;
    }
}

// A body of two shapes bounces by the material of the shape that touches, whatever the first
// shape's material is.
TEST_F(px_scene_test, a_compound_bodys_contact_takes_the_touching_shapes_material) {
    struct row {
        // Says which of the two spheres gets the bouncy material. The other gets the dead one, so
        // taking the wrong shape's material turns the result round in both rows.
        bool lower_bouncy;
    } rows[] = {{true}, {false}};
    float x = 0.0f;
    for (const row& r : rows) {
        px::material* bouncy = sdk->create_material(0.5f, 0.5f, 0.9f);
        bouncy->set_restitution_combine_mode(px::combine_mode::max);
        px::material* dead = sdk->create_material(0.5f, 0.5f, 0.0f);
        dead->set_restitution_combine_mode(px::combine_mode::min);
        px::rigid_dynamic* body = sdk->create_rigid_dynamic({{}, {x, 3.0f, 0}});
        x += 5.0f;
        // The first shape rides a metre above the one that meets the ground.
        px::shape* upper =
            sdk->create_shape(px::geometry::make_sphere(0.25f), r.lower_bouncy ? &dead : &bouncy, 1, true, 3);
        upper->set_local_pose({{}, {0, 1, 0}});
        px::shape* lower =
            sdk->create_shape(px::geometry::make_sphere(0.25f), r.lower_bouncy ? &bouncy : &dead, 1, true, 3);
        // The sphere that does not touch is attached first on purpose: using the first shape's
        // material for every contact would then be caught.
        body->attach_shape(*upper);
        body->attach_shape(*lower);
        body->set_mass(1.0f);
        scene->add_actor(*body);
        float highest_after_touch = 0.0f;
        bool touched = false;
        for (int i = 0; i < 150; ++i) {
            step();
            // The lower sphere has no local offset, so the origin of the body is its centre and
            // the same heights apply as for a single ball.
            const float y = body->global_pose().p.y;
            if (y < 0.35f) touched = true;
            if (touched) highest_after_touch = std::max(highest_after_touch, y);
        }
        ASSERT_TRUE(touched);
        EXPECT_EQ(highest_after_touch > 1.0f, r.lower_bouncy) << highest_after_touch;
    }
}

TEST_F(px_scene_test, kinematic_pairs_report_touches) {
    // The boxes span y 4.5 to 5.5 and 5.0 to 6.0, so they overlap by half a unit from the start,
    // well clear of the ground.
    px::rigid_dynamic* a = box_at(5.0f);
    px::rigid_dynamic* b = box_at(5.5f);
    a->set_body_flag(px::body_kinematic, true);
    b->set_body_flag(px::body_kinematic, true);
    step(3);
    EXPECT_EQ(count_events(px::pair_notify_touch_found), 1);
    // Overlapping kinematic bodies are reported but neither pushed apart nor pulled down, so both
    // keep the height they were given.
    EXPECT_NEAR(a->global_pose().p.y, 5.0f, 1e-5f);
    EXPECT_NEAR(b->global_pose().p.y, 5.5f, 1e-5f);
}

TEST_F(px_scene_test, lifting_a_box_loses_the_touch_once_and_removal_marks_the_actor) {
    px::rigid_dynamic* b = box_at(0.5f);
    // Its bottom is 4.5 above the ground, a fall of about 0.96 s or 57 steps. It is therefore
    // still in the air after the first 32 steps, and the counts up to then concern b alone.
    px::rigid_dynamic* c = box_at(5.0f);
    step(30);
    EXPECT_EQ(count_events(px::pair_notify_touch_found), 1);
    // A jump away from the ground ends the touch, and the lost event must come once even though
    // two steps follow.
    b->set_global_pose({{}, {0, 3, 20}});
    step(2);
    EXPECT_EQ(count_events(px::pair_notify_touch_lost), 1);
    step(60);
    ASSERT_EQ(count_events(px::pair_notify_touch_found), 3); // b again, and c
    // Cleared so that the next lost event is known to come from the removal.
    rec.contacts.clear();
    // Taking the actor out does not report by itself here: the lost event is looked for after the
    // next step. The actor is released only at the end, so its pointer can still be compared with
    // the one in the header.
    scene->remove_actor(*c);
    step();
    ASSERT_EQ(count_events(px::pair_notify_touch_lost), 1);
    const auto& lost = rec.contacts[0];
    const bool c_first = lost.first.actors[0] == c;
    // The flag names the side of the pair that was taken out. Which side that is depends on the
    // order of the pair, so the test looks it up first.
    EXPECT_EQ(lost.first.flags, c_first ? px::header_removed_actor_0 : px::header_removed_actor_1);
    c->release();
}

TEST_F(px_scene_test, suppressed_pairs_fall_through) {
    px::filter_data ghost;
    // The value for which contact_shader suppresses a pair.
    ghost.word1 = 7;
    px::rigid_dynamic* b = box_at(1.0f, 3, ghost);
    step(60);
    // One second of free fall is about 4.9 units, from 1 to nearly -4, so -1 can be passed only if
    // the ground does not hold the box.
    EXPECT_LT(b->global_pose().p.y, -1.0f);
    EXPECT_TRUE(rec.contacts.empty());
}

TEST_F(px_scene_test, trigger_shapes_report_enter_and_leave_and_do_not_push) {
    px::rigid_static* zone = sdk->create_rigid_static({{}, {0, 3, 0}});
    // The zone spans y 2 to 4. The flag is given in place of the usual shape flags, so the box can
    // pass through.
    px::shape* s = sdk->create_shape(px::geometry::make_box({2, 1, 2}), &mat, 1, true, px::shape_trigger);
    zone->attach_shape(*s);
    scene->add_actor(*zone);
    px::rigid_dynamic* b = box_at(6.0f);
    step(90);
    EXPECT_NEAR(b->global_pose().p.y, 0.5f, 0.05f);
    // The box enters when its bottom falls below 4 and leaves when its top falls below 2. At rest
    // its top is at 1, outside the zone, so exactly one of each event is left.
    ASSERT_EQ(rec.triggers.size(), 2u);
    EXPECT_EQ(rec.triggers[0].status, px::pair_notify_touch_found);
    EXPECT_EQ(rec.triggers[0].trigger_shape, s);
    EXPECT_EQ(rec.triggers[1].status, px::pair_notify_touch_lost);
    // No flag is set, as the pair ended by moving apart and not by an actor being removed.
    EXPECT_EQ(rec.triggers[1].flags, 0);
    px::simulation_statistics st;
    scene->get_statistics(&st);
    EXPECT_EQ(st.trigger_pairs[3][3], 0u);
}

TEST_F(px_scene_test, sleeping_and_waking_are_listed_and_kinematic_targets_move) {
    px::rigid_dynamic* b = box_at(0.5f);
    step(5);
    b->put_to_sleep();
    // The listing comes with a step, so one is run after the change before the recorder is read.
    step();
    ASSERT_EQ(rec.slept.size(), 1u);
    EXPECT_TRUE(b->is_sleeping());
    b->wake_up();
    step();
    // One entry from joining the scene and one from wake_up.
    EXPECT_EQ(rec.woken.size(), 2u);

    px::rigid_dynamic* k = box_at(10.0f);
    k->set_body_flag(px::body_kinematic, true);
    // The body reaches its target in a single step, and since it moved it has to show up among the
    // active transforms.
    k->set_kinematic_target({{}, {1, 10, 0}});
    step();
    EXPECT_NEAR(k->global_pose().p.x, 1.0f, 1e-4f);
    EXPECT_NEAR(k->global_pose().p.y, 10.0f, 1e-4f);
    uint32_t n = 0;
    const px::active_transform* at = scene->active_transforms(&n);
    bool listed = false;
    for (uint32_t i = 0; i < n; ++i)
        listed |= at[i].actor == k;
    EXPECT_TRUE(listed);
    // A dynamic actor answers to its own kind and to the base kind, while the static ground is
    // refused as a dynamic one.
    EXPECT_TRUE(k->is_kind_of("PxRigidActor"));
    EXPECT_TRUE(k->is_kind_of("PxRigidDynamic"));
    EXPECT_FALSE(ground->is_kind_of("PxRigidDynamic"));
}

TEST_F(px_scene_test, no_gravity_floats_and_a_second_simulate_is_refused) {
    px::rigid_dynamic* b = box_at(4.0f);
    b->set_actor_flag(px::actor_disable_gravity, true);
    step(30);
    EXPECT_NEAR(b->global_pose().p.y, 4.0f, 1e-4f);
    ASSERT_TRUE(scene->simulate(0.01f));
    // A step is already in flight, so the second call returns false and reports an error. The
    // first step is not disturbed: the blocking fetch below still collects it.
    EXPECT_FALSE(scene->simulate(0.01f));
    EXPECT_FALSE(errors.codes.empty());
    EXPECT_TRUE(scene->fetch_results(true));
    EXPECT_FALSE(scene->fetch_results(false)); // nothing in flight
}

TEST(px_cooked_mesh, round_trip_and_every_refusal) {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t idx[3] = {0, 2, 1};
    // Called without a buffer, the cook only returns the size it needs; the second call fills a
    // buffer of exactly that size.
    const size_t need = px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0);
    std::vector<uint8_t> bytes(need);
    ASSERT_EQ(px::cook_triangle_mesh(v, 3, idx, 1, bytes.data(), bytes.size()), need);
    px::cooked_mesh_view view;
    ASSERT_TRUE(px::parse_cooked_mesh(bytes.data(), bytes.size(), &view, nullptr));
    EXPECT_EQ(view.vertex_count, 3u);
    EXPECT_EQ(view.triangle_count, 1u);
    const uint16_t bad_idx[3] = {0, 1, 3};
    // Index 3 is one past the last of three vertices, and a refused cook returns 0.
    EXPECT_EQ(px::cook_triangle_mesh(v, 3, bad_idx, 1, nullptr, 0), 0u);

    // Damages one byte of a copy, so each row has a single fault. Byte 0 belongs to the magic, 4
    // to the version, 8 to the vertex count and 12 to the triangle count, low byte first.
    auto mutate = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = bytes;
        b[at] = value;
        return b;
    };
    struct row {
        std::vector<uint8_t> data;
        const char* why;
    } rows[] = {
        {mutate(0, 'X'), "magic"},
        {mutate(4, 2), "version"},
        {mutate(8, 9), "past the bytes"},    // nine vertices claimed
        {mutate(12, 2), "past the bytes"},   // two triangles claimed
        {mutate(need - 2, 5), "index past"}, // last index 5 of 3 vertices
        {mutate(10, 1), "65535"},            // 65539 vertices
        {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), "header"},
    };
    for (const row& r : rows) {
        // Reset for each row, so that a refusal that gives no reason cannot pass with the text of
        // the row before.
        const char* why = nullptr;
        EXPECT_FALSE(px::parse_cooked_mesh(r.data.data(), r.data.size(), &view, &why)) << r.why;
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(r.why), std::string::npos) << why;
    }

    test_alloc alloc;
    test_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* p = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    // The same bytes refused through the physics object give null and one error report, here with
    // the damaged magic.
    EXPECT_EQ(p->create_triangle_mesh(rows[0].data.data(), rows[0].data.size()), nullptr);
    EXPECT_EQ(errors.codes.size(), 1u);
    px::triangle_mesh* m = p->create_triangle_mesh(bytes.data(), bytes.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->triangle_count(), 1u);
    m->release();
    p->release();
    f->release();
    EXPECT_EQ(alloc.live, 0);
}

TEST(px_raycast, every_geometry) {
    test_alloc alloc;
    test_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* p = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    // One triangle in the plane y = 0, its front facing +y.
    const px::vec3 v[3] = {{-1, 0, -1}, {-1, 0, 3}, {3, 0, -1}};
    // The edges from the first corner are (0, 0, 4) and (4, 0, 0); their cross product is (0, 16,
    // 0), so this order of indices makes the front face +y.
    const uint16_t idx[3] = {0, 1, 2};
    std::vector<uint8_t> bytes(px::cook_triangle_mesh(v, 3, idx, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, idx, 1, bytes.data(), bytes.size());
    px::triangle_mesh* mesh = p->create_triangle_mesh(bytes.data(), bytes.size());
    const px::vec3 hull[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    px::convex_mesh* cube = p->create_convex_mesh(hull, 8);
    ASSERT_NE(cube, nullptr);

    const px::transform at5{{}, {0, 5, 0}};
    const px::vec3 down{0, -1, 0}, up{0, 1, 0};
    // Distances follow from the shapes: the sphere of radius 1 at y = 5 is met from 10 at its top,
    // 6, after 4 units. The capsule reaches x = 2 + 0.5, so 2.6 misses it. The scaled cube has its
    // top at 7, giving 3, and a ray that starts inside a solid hits at 0.
    struct row {
        const char* name;
        px::geometry g;
        px::transform pose;
        px::vec3 origin, dir;
        uint32_t flags;
        uint32_t hits;
        // Compared only when a hit is expected.
        float distance;
    } rows[] = {
        {"sphere", px::geometry::make_sphere(1), at5, {0, 10, 0}, down, 0, 1, 4.0f},
        {"sphere inside", px::geometry::make_sphere(1), at5, {0, 5.5f, 0}, down, 0, 1, 0.0f},
        {"capsule along x", px::geometry::make_capsule(0.5f, 2), at5, {1.8f, 10, 0}, down, 0, 1, 4.5f},
        {"capsule misses past its end",
         px::geometry::make_capsule(0.5f, 2),
         at5,
         {2.6f, 10, 0},
         down,
         0,
         0,
         0},
        {"box", px::geometry::make_box({1, 2, 3}), at5, {0, 10, 2.5f}, down, 0, 1, 3.0f},
        {"scaled convex",
         px::geometry::make_convex(cube, {{2, 2, 2}, {}}),
         at5,
         {0, 10, 0},
         down,
         0,
         1,
         3.0f},
        {"convex inside", px::geometry::make_convex(cube), at5, {0, 5, 0}, down, 0, 1, 0.0f},
        {"plane", px::geometry::make_plane(), {{}, {2, 0, 0}}, {10, 1, 1}, {-1, 0, 0}, 0, 1, 8.0f},
        {"mesh front", px::geometry::make_triangle_mesh(mesh), {}, {0, 2, 0}, down, 0, 1, 2.0f},
        {"mesh back face skipped", px::geometry::make_triangle_mesh(mesh), {}, {0, -2, 0}, up, 0, 0, 0},
        {"mesh back face both sides",
         px::geometry::make_triangle_mesh(mesh),
         {},
         {0, -2, 0},
         up,
         px::hit_mesh_both_sides,
         1,
         2.0f},
        {"mesh scaled",
         px::geometry::make_triangle_mesh(mesh, {{1, 3, 1}, {}}),
         {{}, {0, 1, 0}},
         {0, 4, 0},
         down,
         0,
         1,
         3.0f},
        {"out of range", px::geometry::make_sphere(1), at5, {0, 10, 0}, down, 0, 0, 0},
    };
    rows[12].flags = 0;
    for (const row& r : rows) {
        px::raycast_hit hit;
        // The sphere is 4 units away, so a range of 3 must miss what the first row hits.
        const float range = std::string(r.name) == "out of range" ? 3.0f : 100.0f;
        EXPECT_EQ(px::raycast(r.origin, r.dir, r.g, r.pose, range, r.flags, &hit), r.hits) << r.name;
        if (r.hits) {
            EXPECT_NEAR(hit.distance, r.distance, 1e-3f) << r.name;
        }
    }
    px::raycast_hit hit;
    ASSERT_EQ(px::raycast({0, 2, 0}, down, px::geometry::make_triangle_mesh(mesh), {}, 10, 0, &hit), 1u);
    EXPECT_EQ(hit.face_index, 0u);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-5f);
    // The ray meets the triangle at the origin. From the corner (-1, 0, -1) that is a quarter of
    // the way along both edges of length 4, hence 0.25 for each.
    EXPECT_NEAR(hit.u, 0.25f, 1e-5f);
    EXPECT_NEAR(hit.v, 0.25f, 1e-5f);
    mesh->release();
    cube->release();
    p->release();
    f->release();
    EXPECT_EQ(alloc.live, 0);
}

// The mesh's tree hands the ray only the triangles near it: what it finds must be what a test of
// every triangle finds, scaled or not, from either side.
TEST(px_raycast, the_mesh_tree_finds_what_every_triangle_finds) {
    test_alloc alloc;
    test_errors errors;
    px::foundation* f = px::create_foundation(px::sdk_version, alloc, errors);
    px::physics* p = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
    // Makes 21 x 21 = 441 vertices and 20 x 20 x 2 = 800 triangles, few enough for 16-bit indices.
    constexpr int n = 20;
    uint32_t seed = 7;
    // A small generator with a fixed seed, so the mesh and the rays are the same in every run. The
    // top 24 bits, divided by 2^24, give a number from 0 up to but not including 1, and a float
    // holds 24 bits exactly.
    auto rnd = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) * (1.0f / 16777216.0f);
    };
    std::vector<px::vec3> v;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x)
            v.push_back({float(x), rnd(-0.5f, 0.5f), float(z)});
    std::vector<uint16_t> idx;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // a is the vertex at (x, z) and b the one a row further on. The first square gives {0,
            // 21, 22} and {0, 22, 1}, both wound to face up, which matters for the rays that skip
            // back faces.
            const uint16_t a = uint16_t(z * (n + 1) + x), b = uint16_t(a + n + 1);
            idx.insert(idx.end(), {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)});
        }
    auto make = [&](const std::vector<px::vec3>& verts, const std::vector<uint16_t>& ids) {
        std::vector<uint8_t> bytes(px::cook_triangle_mesh(verts.data(), uint32_t(verts.size()), ids.data(),
                                                          uint32_t(ids.size() / 3), nullptr, 0));
        px::cook_triangle_mesh(verts.data(), uint32_t(verts.size()), ids.data(), uint32_t(ids.size() / 3),
                               bytes.data(), bytes.size());
        return p->create_triangle_mesh(bytes.data(), bytes.size());
    };
    px::triangle_mesh* whole = make(v, idx);
    // One mesh per triangle, in index order, so that trying them all is a search that uses no tree
    // over the whole mesh.
    std::vector<px::triangle_mesh*> single;
    for (size_t t = 0; t < idx.size(); t += 3)
        single.push_back(make({v[idx[t]], v[idx[t + 1]], v[idx[t + 2]]}, {0, 1, 2}));
    const px::mesh_scale scales[2] = {{{1, 1, 1}, {}}, {{2, 0.5f, 1.5f}, {}}};
    int hits = 0;
    for (const px::mesh_scale& sc : scales)
        for (int i = 0; i < 150; ++i) {
            // Aimed at a point over the mesh's span, from above or below it.
            const px::vec3 o{rnd(-5, 45), rnd(-3, 3), rnd(-5, 35)};
            // The target is picked over the scaled span: with the second scale the mesh reaches x
            // = 40 and z = 30.
            const px::vec3 at{rnd(0, n * sc.scale.x), 0, rnd(0, n * sc.scale.z)};
            px::vec3 d = at - o;
            d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
            // Odd rays accept both sides of a triangle, even rays the front alone, so rays from
            // below are tested both ways.
            const uint32_t flags = (i & 1) ? px::hit_mesh_both_sides : 0u;
            px::raycast_hit tree;
            const uint32_t got =
                px::raycast(o, d, px::geometry::make_triangle_mesh(whole, sc), {}, 60.0f, flags, &tree);
            float best = 60.0f;
            uint32_t face = 0xFFFFFFFFu;
            for (size_t t = 0; t < single.size(); ++t) {
                px::raycast_hit h;
                // The best distance so far is passed as the range, so later triangles are accepted
                // only if they are nearer. The check on face lets the first hit in even at the
                // full range of 60.
                if (px::raycast(o, d, px::geometry::make_triangle_mesh(single[t], sc), {}, best, flags, &h) &&
                    (face == 0xFFFFFFFFu || h.distance < best)) {
                    best = h.distance;
                    face = uint32_t(t);
                }
            }
            ASSERT_EQ(got, face != 0xFFFFFFFFu ? 1u : 0u) << i;
            if (!got) continue;
            ++hits;
            // Distances are compared and not faces, as a ray through a shared edge meets two
            // triangles equally far away.
            EXPECT_NEAR(tree.distance, best, 1e-4f) << i;
        }
    // Of 300 rays more than 200 must hit; otherwise two searches that both find nothing would
    // agree and prove little.
    EXPECT_GT(hits, 200) << "the rays should mostly meet the mesh";
    for (px::triangle_mesh* m : single)
        m->release();
    whole->release();
    p->release();
    f->release();
}

} // namespace

namespace {

TEST_F(px_scene_test, volumes_of_every_solid_geometry) {
    const px::vec3 cube[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                              {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // A point inside the hull must not count.
    const px::vec3 tetra[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}};
    px::convex_mesh* c = sdk->create_convex_mesh(cube, 8);
    px::convex_mesh* t = sdk->create_convex_mesh(tetra, 5);
    ASSERT_TRUE(c && t);
    const float pi = 3.14159265f;
    // Worked by hand: the box is 1 x 2 x 4 = 8, the capsule a cylinder of length 4 plus a whole
    // sphere, the tetrahedron a sixth of the unit cube, and the scaled cube 2 x 3 x 0.5 = 3. The
    // plane has no volume and gives 0.
    const struct {
        px::geometry g;
        float volume;
    } rows[] = {
        {px::geometry::make_sphere(1.0f), 4.0f / 3.0f * pi},
        {px::geometry::make_box({0.5f, 1.0f, 2.0f}), 8.0f},
        {px::geometry::make_capsule(1.0f, 2.0f), pi * 4.0f + 4.0f / 3.0f * pi},
        {px::geometry::make_convex(c), 1.0f},
        {px::geometry::make_convex(t), 1.0f / 6.0f},
        {px::geometry::make_convex(c, px::mesh_scale{{2, 3, 0.5f}, {}}), 3.0f},
        {px::geometry::make_plane(), 0.0f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(px::geometry_volume(r.g), r.volume, 1e-4f) << int(r.g.type);
    c->release();
    t->release();
}

TEST_F(px_scene_test, mass_follows_the_density_over_every_shape) {
    px::rigid_dynamic* b = sdk->create_rigid_dynamic({});
    const float before = b->mass();
    EXPECT_FALSE(px::update_mass_and_inertia(*b, 10.0f)); // no shapes yet: the mass stays
    EXPECT_EQ(b->mass(), before);
    b->attach_shape(*sdk->create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &mat, 1, true, 3));
    b->attach_shape(*sdk->create_shape(px::geometry::make_sphere(1.0f), &mat, 1, true, 3));
    // A density of 0 is refused and returns false, like a body without shapes.
    EXPECT_FALSE(px::update_mass_and_inertia(*b, 0.0f));
    ASSERT_TRUE(px::update_mass_and_inertia(*b, 10.0f));
    // The cube has volume 1 and the sphere about 4.19, so the mass is about 51.9. Both sit at the
    // body's origin, and the part they share is counted for each.
    EXPECT_NEAR(b->mass(), 10.0f * (1.0f + 4.0f / 3.0f * 3.14159265f), 1e-3f);
    px::set_mass_and_update_inertia(*b, 2.0f);
    EXPECT_EQ(b->mass(), 2.0f);
    b->release();
}

TEST_F(px_scene_test, a_zero_wake_counter_sleeps_unless_kinematic) {
    for (const bool kinematic : {false, true}) {
        px::rigid_dynamic* b = box_at(3.0f);
        if (kinematic) b->set_body_flag(px::body_kinematic, true);
        b->set_wake_counter(0.0f);
        // A dynamic body falls asleep at once, with no step between; a kinematic one stays awake
        // with the same counter.
        EXPECT_EQ(b->is_sleeping(), !kinematic);
        step(10);
        // Asleep in the air: it has not fallen.
        if (!kinematic) {
            EXPECT_NEAR(b->global_pose().p.y, 3.0f, 1e-4f);
        }
        b->set_wake_counter(0.4f);
        EXPECT_FALSE(b->is_sleeping());
        // Released so that the next round's box does not start inside this one.
        b->release();
    }
}

} // namespace

namespace {

TEST(px_cloth, cooks_one_constraint_per_edge_and_reads_back_checked) {
    const px::vec3 quad[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const uint16_t tris[6] = {0, 1, 2, 2, 1, 3}; // the shared edge 1-2 counts once
    const size_t need = px::cook_cloth(quad, 4, tris, 2, nullptr, 0);
    // The header takes 16 bytes and each of the five edges 0-1, 1-2, 0-2, 1-3 and 2-3 takes 8, in
    // all 56.
    ASSERT_EQ(need, 16u + 5 * 8);
    std::vector<uint8_t> b(need);
    // A buffer that is one byte short is refused with 0.
    EXPECT_EQ(px::cook_cloth(quad, 4, tris, 2, b.data(), need - 1), 0u);
    ASSERT_EQ(px::cook_cloth(quad, 4, tris, 2, b.data(), b.size()), need);
    px::cooked_cloth_view v;
    const char* why = nullptr;
    ASSERT_TRUE(px::parse_cooked_cloth(b.data(), b.size(), &v, &why)) << why;
    EXPECT_EQ(v.particle_count, 4u);
    EXPECT_EQ(v.constraint_count, 5u);
    float rest = 0;
    bool diagonal = false;
    for (uint32_t i = 0; i < v.constraint_count; ++i) {
        // The rest length is the second half of an 8-byte record. It is copied out because the
        // record sits in a byte buffer that need not be aligned for a float.
        std::memcpy(&rest, v.constraints + i * 8 + 4, 4);
        if (std::fabs(rest - std::sqrt(2.0f)) < 1e-6f) diagonal = true;
    }
    // The shared edge joins (1, 0, 0) and (0, 1, 0), so its rest length must be the square root of
    // 2; the outer edges have length 1.
    EXPECT_TRUE(diagonal);

    // Index 4 is one past the last of four particles, and the other triangle uses the same
    // particle twice.
    const uint16_t bad_index[3] = {0, 1, 4}, degenerate[3] = {0, 1, 1};
    EXPECT_EQ(px::cook_cloth(quad, 4, bad_index, 1, nullptr, 0), 0u);
    EXPECT_EQ(px::cook_cloth(quad, 4, degenerate, 1, nullptr, 0), 0u);

    // Each entry breaks one field. Offset 10 is the third byte of the particle count, so writing 1
    // there turns 4 into 65540; offset 12 claims six constraints where the bytes hold five, and
    // offset 16 is in the first constraint.
    const struct {
        size_t at;
        uint8_t value;
        const char* why;
    } damage[] = {
        {0, 'X', "cooked cloth: bad magic"},
        {4, 2, "cooked cloth: unknown version"},
        {12, 6, "cooked cloth: constraint count does not match its bytes"},
        {16, 9, "cooked cloth: constraint past the particles"},
        {10, 1, "cooked cloth: too many particles"},
    };
    for (const auto& d : damage) {
        std::vector<uint8_t> c = b;
        c[d.at] = d.value;
        EXPECT_FALSE(px::parse_cooked_cloth(c.data(), c.size(), &v, &why));
        EXPECT_STREQ(why, d.why);
    }
    // Cuts the data at every length short of the whole, the empty one included, so each field end
    // and each record end is tried.
    for (size_t n = 0; n < b.size(); ++n) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + n);
        EXPECT_FALSE(px::parse_cooked_cloth(cut.data(), cut.size(), &v, &why)) << n;
    }
}

} // namespace

namespace {

// A stream over its own copy of the bytes that can either tell or hide how much is left. It notes
// the largest read it was asked for, so a test can see whether a count in the data decided the
// size of a read.
struct byte_source final : px::input_stream {
    byte_source(const std::vector<uint8_t>& b, bool tells = false) : bytes(b), tells_left(tells) {}
    uint32_t read(void* out, uint32_t count) override {
        // Records the size asked for, not the size served; a huge request on a short stream would
        // otherwise go unseen.
        largest_read = std::max(largest_read, count);
        // at never passes the end, so the subtraction cannot wrap. At the end of the stream n is 0
        // and the copy is skipped.
        const uint32_t n = std::min<uint32_t>(count, uint32_t(bytes.size() - at));
        if (n) std::memcpy(out, bytes.data() + at, n);
        at += n;
        return n;
    }
    uint64_t bytes_left() const override {
        return tells_left ? bytes.size() - at : px::input_stream::bytes_left();
    }
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool tells_left = false;
    uint32_t largest_read = 0;
};

// A header whose counts ask for some 100 MB of a stream of a few bytes: refused before anything is
// sized by them when the stream tells what it has left, and read in pieces when it cannot.
TEST_F(px_scene_test, a_meshs_counts_are_checked_against_the_bytes_left_first) {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t t[3] = {0, 2, 1};
    std::vector<uint8_t> cooked(px::cook_triangle_mesh(v, 3, t, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, t, 1, cooked.data(), cooked.size());
    // 16777215 triangles of three 16-bit indices would take about 100 MB, while the stream holds
    // only the bytes of one triangle.
    cooked[12] = 0xFF, cooked[13] = 0xFF, cooked[14] = 0xFF, cooked[15] = 0x00; // 2^24 - 1 triangles
    for (bool tells : {true, false}) {
        byte_source s(cooked, tells);
        const size_t reports = errors.codes.size();
        EXPECT_EQ(px::create_triangle_mesh(*sdk, s), nullptr) << tells;
        EXPECT_EQ(errors.codes.size(), reports + 1) << tells;
        // When the stream tells its length nothing beyond a 16-byte read may be asked for; when it
        // does not, a single read may be at most 1 MiB.
        EXPECT_LE(s.largest_read, tells ? 16u : (1u << 20)) << "no read sized by the counts";
    }
}

TEST_F(px_scene_test, meshes_read_off_a_stream_take_what_their_header_says) {
    const px::vec3 v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t t[3] = {0, 2, 1};
    std::vector<uint8_t> cooked(px::cook_triangle_mesh(v, 3, t, 1, nullptr, 0));
    px::cook_triangle_mesh(v, 3, t, 1, cooked.data(), cooked.size());
    std::vector<uint8_t> with_tail = cooked;
    with_tail.push_back(0xEE); // the next record's bytes stay in the stream
    byte_source whole(with_tail);
    px::triangle_mesh* m = px::create_triangle_mesh(*sdk, whole);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->triangle_count(), 1u);
    // The reader must stop exactly at the end of the mesh and leave the extra byte unread.
    EXPECT_EQ(whole.at, cooked.size());
    m->release();
    const size_t reports = errors.codes.size();
    // Cut to nothing, inside the header, and one byte before the end.
    for (const size_t n : {size_t(0), size_t(10), cooked.size() - 1}) {
        byte_source cut(std::vector<uint8_t>(cooked.begin(), cooked.begin() + n));
        EXPECT_EQ(px::create_triangle_mesh(*sdk, cut), nullptr) << n;
    }
    std::vector<uint8_t> huge = cooked;
    huge[12] = 0xFF, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0x7F; // a triangle count no file holds
    byte_source big(huge);
    EXPECT_EQ(px::create_triangle_mesh(*sdk, big), nullptr);
    // Three cut streams and the one with the huge count, each reported once.
    EXPECT_EQ(errors.codes.size(), reports + 4);
}

TEST_F(px_scene_test, an_impulse_off_the_centre_turns_the_body_and_one_at_it_does_not) {
    struct row {
        // An impulse along x applied 0.5 above the centre gives an angular impulse of (0, 0.5, 0)
        // x (10, 0, 0) = (0, 0, -5). At the centre the arm is zero and so is the spin.
        px::vec3 offset;
        bool spins;
    };
    const row rows[] = {{{0, 0, 0}, false}, {{0, 0.5f, 0}, true}};
    for (const row& r : rows) {
        px::rigid_dynamic* b = box_at(10.0f);
        b->set_actor_flag(px::actor_disable_gravity, true);
        const px::vec3 at = b->global_pose().p + r.offset;
        b->add_force_at({10, 0, 0}, at, true);
        EXPECT_NEAR(b->linear_velocity().x, 1.0f, 1e-4f); // 10 N s on 10 kg
        // Read without a step in between: the impulse changes both velocities at once.
        EXPECT_EQ(px::length(b->angular_velocity()) > 0.1f, r.spins) << r.offset.y;
        b->release();
    }
}

TEST_F(px_scene_test, the_spin_cap_starts_at_seven_and_keeps_what_it_is_given) {
    px::rigid_dynamic* b = box_at(10.0f);
    EXPECT_FLOAT_EQ(b->max_angular_velocity(), 7.0f);
    b->set_max_angular_velocity(50.0f);
    EXPECT_FLOAT_EQ(b->max_angular_velocity(), 50.0f);
    b->set_body_flag(px::body_kinematic, true);
    b->add_force_at({10, 0, 0}, b->global_pose().p, true);
    EXPECT_FLOAT_EQ(b->linear_velocity().x, 0.0f) << "a kinematic body is not pushed";
}

// A body set spinning, or spun by a torque, faster than its cap turns at the cap once stepped;
// raising the cap lets it keep more.
TEST_F(px_scene_test, a_step_holds_a_bodys_spin_to_its_cap) {
    const struct {
        // A zero in asked or torque means that the call is left out. The third row asks for less
        // than the cap and must keep its 5, so the cap is a limit and not a speed to reach.
        float cap, asked, torque, expected;
    } rows[] = {
        {7.0f, 30.0f, 0, 7.0f}, {50.0f, 30.0f, 0, 30.0f}, {7.0f, 5.0f, 0, 5.0f}, {7.0f, 0, 5000.0f, 7.0f}};
    for (const auto& r : rows) {
        px::rigid_dynamic* b = box_at(10.0f);
        b->set_actor_flag(px::actor_disable_gravity, true);
        // Damping is switched off so that a spin below its cap stays as it was set.
        b->set_angular_damping(0.0f);
        b->set_max_angular_velocity(r.cap);
        if (r.asked > 0) b->set_angular_velocity({0, r.asked, 0});
        if (r.torque > 0) b->add_torque({0, r.torque, 0}, false, true);
        step(3);
        EXPECT_NEAR(px::length(b->angular_velocity()), r.expected, 0.05f) << r.cap << " " << r.asked;
        b->release();
    }
}

} // namespace

namespace {

TEST_F(px_scene_test, damping_is_a_rate_kept_as_given_past_one) {
    struct row {
        float damping;
        // Speed falls as e to the power of minus the rate times the time: about 0.61 for 0.5 and
        // 0.11 for 2.2. A rate clamped to one would leave about 0.37, so the last row shows that
        // it is kept.
        float after_one_second; // of a speed of 1
    };
    for (row r : {row{0.0f, 1.0f}, row{0.5f, std::exp(-0.5f)}, row{2.2f, std::exp(-2.2f)}}) {
        px::rigid_dynamic* b = box_at(50.0f);
        b->set_actor_flag(px::actor_disable_gravity, true);
        b->set_linear_damping(r.damping);
        EXPECT_FLOAT_EQ(b->linear_damping(), r.damping);
        b->set_linear_velocity({1, 0, 0});
        step(60);
        // The tolerance leaves room for damping applied step by step: 60 factors of 1 - 2.2/60
        // give about 0.106 where the exact curve gives 0.111.
        EXPECT_NEAR(b->linear_velocity().x, r.after_one_second, 0.02f) << r.damping;
        b->release();
    }
}

} // namespace

namespace {
// Distance between the origins of two actors. The distance joint test attaches at both origins, so
// there it is the length that the joint limits.
float gap(px::rigid_actor* a, px::rigid_actor* b) {
    const px::vec3 p = a->global_pose().p, q = b->global_pose().p;
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}
} // namespace

// A box hangs under a kinematic anchor: the rope holds at its maximum and goes slack inside the range;
// the minimum pushes out a body that comes too close.
TEST_F(px_scene_test, a_distance_joint_holds_its_range_and_nothing_inside_it) {
    px::rigid_dynamic* anchor = box_at(10.0f);
    anchor->set_body_flag(px::body_kinematic, true);
    px::rigid_dynamic* hanging = box_at(8.0f);
    px::distance_joint* j = px::distance_joint_create(*sdk, anchor, {}, hanging, {});
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->type(), px::joint_type::distance);
    EXPECT_EQ(j->as_distance(), j);
    EXPECT_EQ(j->as_spherical(), nullptr);
    EXPECT_EQ(j->get_scene(), scene);
    EXPECT_NEAR(j->distance(), 2.0f, 1e-5f);
    j->set_max_distance(3.0f);
    j->set_min_distance(1.0f);
    // Both limits are switched on here, next to the values set above.
    j->set_distance_flags(px::distance_max_enabled | px::distance_min_enabled);
    // Cubes of side 1 overlap once their centres are less than 1 apart. With collision left on,
    // the contact would push them out too, and the minimum would not be what is tested.
    j->set_constraint_flag(px::constraint_collision_enabled, false);
    step(120);
    EXPECT_NEAR(gap(anchor, hanging), 3.0f, 0.05f) << "the rope stops the fall at its maximum";
    // The minimum: lifted to 0.5 under the anchor with gravity off, it is pushed out to 1.
    hanging->set_actor_flag(px::actor_disable_gravity, true);
    hanging->set_global_pose({{}, {0, 9.5f, 0}});
    // Clears what is left of the swing, so that only the joint can move the body.
    hanging->set_linear_velocity({0, 0, 0});
    step(10);
    EXPECT_GE(gap(anchor, hanging), 0.95f);
    EXPECT_LE(gap(anchor, hanging), 3.05f);
    // Inside the range nothing acts: a body at rest stays where it is.
    hanging->set_global_pose({{}, {0, 8.0f, 0}});
    hanging->set_linear_velocity({0, 0, 0});
    step(30);
    EXPECT_NEAR(gap(anchor, hanging), 2.0f, 1e-3f);
    j->release();
}

TEST_F(px_scene_test, a_spherical_joint_to_a_moved_anchor_drags_the_body_and_survives_its_release) {
    px::rigid_dynamic* anchor = box_at(5.0f);
    anchor->set_body_flag(px::body_kinematic, true);
    px::rigid_dynamic* body = box_at(5.0f);
    px::spherical_joint* j = px::spherical_joint_create(*sdk, anchor, {}, body, {});
    ASSERT_NE(j, nullptr);
    // Both cubes start in the same place and would otherwise push each other apart.
    j->set_constraint_flag(px::constraint_collision_enabled, false);
    EXPECT_EQ(j->constraint_flags() & px::constraint_collision_enabled, 0);
    px::rigid_actor *a0 = nullptr, *a1 = nullptr;
    j->get_actors(a0, a1);
    EXPECT_EQ(a0, anchor);
    EXPECT_EQ(a1, body);
    for (int i = 1; i <= 60; ++i) {
        // Moves the anchor 0.05 per step, so after 60 steps it stands at x = 3, and the body has
        // to follow it there.
        anchor->set_kinematic_target({{}, {i * 0.05f, 5.0f, 0}});
        step();
    }
    EXPECT_NEAR(body->global_pose().p.x, 3.0f, 0.1f);
    EXPECT_NEAR(body->global_pose().p.y, 5.0f, 0.1f) << "held up against gravity";
    // The anchor goes first: the joint holds nothing, and the body falls.
    anchor->release();
    j->get_actors(a0, a1);
    EXPECT_EQ(a0, nullptr);
    // Half a second of free fall is about 1.2 units, from 5 to below 4, so 4.5 is passed only if
    // the joint has let go.
    step(30);
    EXPECT_LT(body->global_pose().p.y, 4.5f);
    // The joint outlives its anchor and still has to be released on its own.
    j->release();
}

TEST_F(px_scene_test, joints_refuse_a_missing_or_repeated_actor) {
    px::rigid_dynamic* a = box_at(1.0f);
    struct {
        px::rigid_actor* a0;
        px::rigid_actor* a1;
    } cases[] = {{a, nullptr}, {a, a}, {nullptr, nullptr}};
    for (auto& c : cases) {
        errors.codes.clear();
        EXPECT_EQ(px::distance_joint_create(*sdk, c.a0, {}, c.a1, {}), nullptr);
        EXPECT_EQ(px::spherical_joint_create(*sdk, c.a0, {}, c.a1, {}), nullptr);
        // One report from each of the two create calls.
        EXPECT_EQ(errors.codes.size(), 2u);
    }
    // The world as actor 0: a fixed point in space.
    px::spherical_joint* j = px::spherical_joint_create(*sdk, nullptr, {{}, {0, 1.0f, 0}}, a, {});
    ASSERT_NE(j, nullptr);
    // The body would land at 0.5 without the joint; it has to stay at 1.
    step(30);
    EXPECT_NEAR(a->global_pose().p.y, 1.0f, 0.05f);
    j->release();
}

namespace {

struct overlap_list final : px::overlap_callback {
    bool pre_filter(const px::filter_data& q, const px::shape& s, const px::rigid_actor&) override {
        // The query carries a mask and the shape a bit number. For a shape with 3, the mask 1 << 3
        // gives (8 >> 3) & 1 = 1 and the mask 1 << 4 gives 2 & 1 = 0. The & 31 keeps the shift
        // below the width of the word.
        return (q.word0 >> (s.query_filter().word0 & 31)) & 1;
    }
    void touch(px::shape& s, px::rigid_actor& a) override { hits.push_back({&s, &a}); }
    std::vector<std::pair<px::shape*, px::rigid_actor*>> hits;
};

} // namespace

TEST_F(px_scene_test, overlap_reports_dynamic_shapes_once_as_the_filter_lets_it) {
    px::rigid_dynamic* near = box_at(0.5f);
    px::rigid_dynamic* far = box_at(10.0f);
    px::shape* s = nullptr;
    near->get_shapes(&s, 1);
    s->set_query_filter({3, 0, 0, 0});
    step(1);
    // The near box spans y 0 to 1, so a sphere of radius 1 at 1.8 reaches down to 0.8 and touches
    // it. The turned capsule stands upright with a half height of 20 and passes through both
    // boxes.
    struct {
        px::geometry g;
        px::transform pose;
        uint32_t mask;
        size_t expected;
    } cases[] = {
        {px::geometry::make_sphere(1.0f), {{}, {0, 1.8f, 0}}, 1u << 3, 1}, // touches the near box only
        {px::geometry::make_sphere(1.0f), {{}, {0, 1.8f, 0}}, 1u << 4, 0}, // the filter refuses it
        {px::geometry::make_sphere(0.2f), {{}, {0, -1, 0}}, ~0u, 0},       // the ground is static
        {px::geometry::make_capsule(0.3f, 20.0f),
         {px::quat{0, 0, 0.70710677f, 0.70710677f}, {0, 0, 0}},
         ~0u,
         2},
        {px::geometry::make_box({3, 0.2f, 3}), {{}, {0, 10, 0}}, ~0u, 1},
    };
    for (const auto& c : cases) {
        overlap_list cb;
        const uint32_t n = scene->overlap(c.g, c.pose, {c.mask, 0, 0xFFFFFFFFu, 0}, cb);
        EXPECT_EQ(n, c.expected);
        EXPECT_EQ(cb.hits.size(), c.expected);
        // True for the first case alone, where the hit has to be the near box.
        if (c.expected == 1 && c.mask != ~0u) {
            EXPECT_EQ(cb.hits[0].second, near);
        }
    }
    (void)far;
}

// An actor of several shapes (a compound to the engine underneath) is found by the shapes the
// query touches, each named as itself, with its actor.
TEST_F(px_scene_test, overlap_finds_the_touched_shapes_of_an_actor_of_several) {
    px::rigid_dynamic* pair = sdk->create_rigid_dynamic({{}, {0, 5, 0}});
    px::shape* low = sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3);
    px::shape* high = sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &mat, 1, true, 3);
    // The low cube spans y 4.8 to 5.2 and the high one 5.8 to 6.2, with a gap of 0.6 between them.
    high->set_local_pose({{}, {0, 1, 0}});
    pair->attach_shape(*low);
    pair->attach_shape(*high);
    scene->add_actor(*pair);
    step(1);
    const struct {
        float y;
        std::vector<px::shape*> expected;
    } cases[] = {{6, {high}}, {5, {low}}, {5.5f, {low, high}}, {8, {}}};
    for (const auto& c : cases) {
        overlap_list cb;
        // From the middle of the gap a radius of 0.3 would only just graze the cubes, so that case
        // uses 0.5, which reaches well into both.
        scene->overlap(px::geometry::make_sphere(c.y == 5.5f ? 0.5f : 0.3f), {{}, {0, c.y, 0}},
                       {~0u, 0, 0, 0}, cb);
        std::vector<px::shape*> got;
        for (const auto& h : cb.hits) {
            got.push_back(h.first);
            EXPECT_EQ(h.second, pair);
        }
        // Sorted on both sides, so the order of the reports does not matter, while a shape
        // reported twice would still make the lists differ.
        std::sort(got.begin(), got.end());
        std::vector<px::shape*> want = c.expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "at " << c.y;
    }
}

TEST(px_overlap, box_against_each_geometry) {
    const px::bounds3 box{{-1, -1, -1}, {1, 1, 1}};
    const px::quat turn_z{0, 0, 0.38268343f, 0.92387953f}; // 45 degrees about z
    // The edge case: a sphere at (1.4, 1.4) is 0.4 past the box on two axes, a distance of 0.57,
    // more than its radius of 0.5. A cube turned by 45 degrees reaches 0.707 instead of 0.5, so at
    // 1.65 its corner is at 0.94, inside. The plane passes through the box and still gives false.
    struct {
        px::geometry g;
        px::transform pose;
        bool overlaps;
    } cases[] = {
        {px::geometry::make_sphere(0.5f), {{}, {1.4f, 0, 0}}, true},
        {px::geometry::make_sphere(0.5f), {{}, {1.6f, 0, 0}}, false},
        {px::geometry::make_sphere(0.5f), {{}, {1.4f, 1.4f, 0}}, false}, // past the edge
        {px::geometry::make_capsule(0.1f, 5), {{}, {0, 1.05f, 0}}, true},
        {px::geometry::make_capsule(0.1f, 5), {{}, {0, 1.2f, 0}}, false},
        {px::geometry::make_box({0.5f, 0.5f, 0.5f}), {{}, {1.45f, 0, 0}}, true},
        {px::geometry::make_box({0.5f, 0.5f, 0.5f}), {turn_z, {1.65f, 0, 0}}, true}, // its corner reaches in
        {px::geometry::make_box({0.5f, 0.5f, 0.5f}), {turn_z, {1.75f, 0, 0}}, false},
        {px::geometry::make_plane(), {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(px::overlap_box(box, c.g, c.pose), c.overlaps) << int(c.g.type) << " at " << c.pose.p.x;
}

TEST_F(px_scene_test, particles_fall_rest_on_static_shapes_and_take_forces) {
    EXPECT_EQ(sdk->create_particle_system(0, false), nullptr);
    px::particle_system* p = sdk->create_particle_system(64, false);
    ASSERT_NE(p, nullptr);
    px::particle_settings st = p->settings();
    st.max_motion_distance = 1.0f;
    st.restitution = 0;
    p->set_settings(st);
    // The velocities are read back further down, so they are asked for here.
    p->set_read_flag(px::particle_read_velocity, true);
    ASSERT_TRUE(scene->add_particle_system(*p));
    // The slots are chosen by the caller and need not be adjacent. The 4 passed along with them is
    // the byte distance from one slot number to the next.
    const uint32_t slots[3] = {0, 5, 9};
    const px::vec3 at[3] = {{0, 2, 0}, {3, 2, 0}, {6, 2, 0}};
    ASSERT_TRUE(p->create_particles(3, slots, 4, at, sizeof(px::vec3), nullptr, 0));
    EXPECT_FALSE(p->create_particles(1, slots, 4, at, sizeof(px::vec3), nullptr, 0)) << "slot in use";
    // Slot 5 is pushed up hard for one step and then released.
    const px::vec3 up{0, 5, 0};
    p->add_forces(1, &slots[1], 4, &up, sizeof up, px::force_mode::velocity_change);
    step(1);
    {
        // Each lock is paired with an unlock before the system is changed or stepped again; the
        // block keeps the reference from being used after that.
        const px::particle_read_data& d = p->lock_read_data();
        EXPECT_EQ(d.valid_count, 3u);
        // One more than the highest slot in use, 9, and not the number of particles.
        EXPECT_EQ(d.valid_range, 10u);
        EXPECT_EQ(d.valid_bitmap[0], (1u << 0) | (1u << 5) | (1u << 9));
        EXPECT_GT(d.positions[5].y, 2.0f);
        EXPECT_LT(d.positions[0].y, 2.0f);
        p->unlock_read_data();
    }
    p->release_particles(1, &slots[2], 4);
    // Slot 9 is gone without a step, and the highest slot in use is now 5.
    EXPECT_EQ(p->lock_read_data().valid_range, 6u);
    p->unlock_read_data();
    step(180);
    const px::particle_read_data& d = p->lock_read_data();
    EXPECT_NEAR(d.positions[0].y, st.rest_offset, 1e-3f) << "it rests on the ground plane";
    EXPECT_NEAR(d.velocities[0].y, 0.0f, 0.2f);
    const px::bounds3 b = p->world_bounds();
    // The particle at x = 6 was released, so the bounds end at the one at x = 3, which has moved
    // only up and down.
    EXPECT_EQ(b.maximum.x, 3.0f);
    p->unlock_read_data();
    EXPECT_EQ(scene->particle_system_count(), 1u);
    p->release();
    EXPECT_EQ(scene->particle_system_count(), 0u);
}

namespace {

// A 3 x 3 sheet lying flat (x-z plane), one unit between particles; the row at z = 0 pinned.
struct sheet {
    // Particle i lies at x = i % 3 and z = i / 3, so particle 5 is at (2, 0, 1). Each of the four
    // squares is split into two triangles.
    px::cloth_particle particles[9];
    uint16_t indices[24] = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4, 3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7};
    std::vector<uint8_t> fabric;
    sheet() {
        px::vec3 at[9];
        for (int i = 0; i < 9; ++i) {
            at[i] = {float(i % 3), 0, float(i / 3)};
            // An inverse weight of 0 pins a particle; the first three form the row at z = 0.
            particles[i] = {at[i], i < 3 ? 0.0f : 1.0f};
        }
        fabric.resize(px::cook_cloth(at, 9, indices, 8, nullptr, 0));
        px::cook_cloth(at, 9, indices, 8, fabric.data(), fabric.size());
    }
};

} // namespace

TEST_F(px_scene_test, cloth_swings_down_from_its_pinned_row_and_takes_accelerations) {
    sheet s;
    EXPECT_EQ(sdk->create_cloth({}, s.fabric.data(), s.fabric.size(), s.particles, 8, px::cloth_gravity),
              nullptr)
        << "a count the fabric does not have";
    // Ten bytes do not even hold the 16-byte header of the fabric.
    EXPECT_EQ(sdk->create_cloth({}, s.fabric.data(), 10, s.particles, 9, 0), nullptr) << "short fabric";
    px::cloth* c = sdk->create_cloth({{}, {0, 5, 0}}, s.fabric.data(), s.fabric.size(), s.particles, 9,
                                     px::cloth_gravity | px::cloth_bending);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(scene->add_cloth(*c));
    EXPECT_EQ(scene->cloth_count(), 1u);
    step(120);
    px::cloth_particle p[9];
    c->get_particles(p);
    EXPECT_EQ(p[0].position.y, 5.0f) << "pinned particles stay where the pose put them";
    EXPECT_EQ(p[0].inv_weight, 0.0f);
    EXPECT_LT(p[8].position.y, 4.0f) << "the free edge swings down";
    // The free edge lies two units from the pinned row, so a sheet hanging straight down has it at
    // 5 - 2 = 3. The two limits allow for some swing and some stretch.
    EXPECT_GT(p[8].position.y, 2.5f) << "the links hold the sheet together";
    // A push on the free rows along +z swings the hanging sheet that way.
    px::quat a[9] = {};
    for (int i = 3; i < 9; ++i)
        a[i] = {0, 0, 60, 0};
    ASSERT_TRUE(c->set_accelerations(a, 9));
    px::quat back[9];
    c->get_accelerations(back);
    EXPECT_EQ(back[8].z, 60.0f);
    const float z_before = p[8].position.z;
    step(10);
    c->get_particles(p);
    EXPECT_GT(p[8].position.z, z_before + 0.05f);
    EXPECT_EQ(c->world_bounds().maximum.y, 5.0f);
    c->release();
    EXPECT_EQ(scene->cloth_count(), 0u);
}

TEST_F(px_scene_test, still_cloth_sleeps_and_wakes_for_new_particles_or_pushes) {
    sheet s;
    px::cloth* c = sdk->create_cloth({}, s.fabric.data(), s.fabric.size(), s.particles, 9, 0); // no gravity
    ASSERT_NE(c, nullptr);
    scene->add_cloth(*c);
    // Ten steps are 0.17 s, less than the quarter second, and twenty are 0.33 s, so the cloth
    // falls asleep between the two checks.
    c->set_sleep_threshold(0.05f, 0.25f);
    step(10);
    EXPECT_FALSE(c->is_sleeping()) << "a quarter second must pass first";
    step(10);
    EXPECT_TRUE(c->is_sleeping());
    px::quat a[9] = {};
    a[4] = {1, 0, 0, 0};
    c->set_accelerations(a, 9);
    EXPECT_FALSE(c->is_sleeping());
    step(30);
    EXPECT_FALSE(c->is_sleeping()) << "a pushed cloth stays awake";
    px::quat none[9] = {};
    // The push is taken away before the cloth is put to sleep, as a pushed cloth stays awake.
    c->set_accelerations(none, 9);
    c->put_to_sleep();
    px::cloth_particle p[9];
    c->get_particles(p);
    const float x = p[4].position.x;
    step(10);
    c->get_particles(p);
    EXPECT_EQ(p[4].position.x, x) << "a sleeping cloth does not move";
    ASSERT_TRUE(c->set_particles(s.particles, 9));
    EXPECT_FALSE(c->is_sleeping());
    c->get_particles(p);
    // New particles replace the pushed positions: particle 4 is back at the x = 1 the sheet was
    // built with.
    EXPECT_EQ(p[4].position.x, 1.0f);
    EXPECT_FALSE(c->set_particles(s.particles, 8));
    c->release();
}

TEST_F(px_scene_test, a_static_cloth_pins_every_particle) {
    sheet s;
    px::cloth* c = sdk->create_cloth({{}, {0, 5, 0}}, s.fabric.data(), s.fabric.size(), s.particles, 9,
                                     px::cloth_static | px::cloth_gravity);
    ASSERT_NE(c, nullptr);
    scene->add_cloth(*c);
    step(30);
    px::cloth_particle p[9];
    c->get_particles(p);
    for (const px::cloth_particle& q : p)
        EXPECT_EQ(q.inv_weight, 0.0f);
    EXPECT_EQ(p[8].position.y, 5.0f);
    c->release();
}
