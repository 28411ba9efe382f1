// Contact impacts: which touches count, how a step's points merge, the quiet time of a pair, the
// kinematic push and the bottom plane.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/compression/half.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

// Time stands still unless a test writes to now, so the quiet time between impacts can be tested
// to the millisecond without waiting.
struct clock_services final : quiet_physics_services {
    uint32_t engine_ms() const override { return now; }
    uint32_t logical_processors() const override { return 1; }
    uint32_t now = 1000;
};

struct entity final : ref_object {};

struct owner final : physics_owner {
    // The link points to an entity held by the fixture; the tests compare link targets to see who
    // was told of an impact.
    explicit owner(entity* e) { link.set_object(e); }
    void on_trigger(physics_owner*, uint32_t) override {}
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    weak_ref owner_link() const override { return link; }
    weak_ref link;
};

enum class kind { shell, floor, proxy, plane };

// A body of the kind the impacts tell apart.
struct body final : physics_element {
    body(px::rigid_actor* a, physics_owner* o, kind k, uint16_t material)
        : physics_element(a, o), k(k), material(material) {}
    bool is_shell_body() const override { return k == kind::shell; }
    // Bone 3 is given for shell bodies alone, so finding it in a delivered hit shows that the hit
    // describes the struck shell body.
    uint16_t body_bone() const override { return k == kind::shell ? 3 : 0xFFFF; }
    uint16_t body_material() const override { return material; }
    bool is_static_form() const override { return k == kind::floor; }
    bool is_object_proxy() const override { return k == kind::proxy; }
    bool is_bottom_plane() const override { return k == kind::plane; }
    // Counts the call and then returns true; the comma keeps both in one expression.
    bool leave_shell() override { return ++left, true; }
    kind k;
    uint16_t material;
    int left = 0;
};

struct delivered {
    weak_ref to;
    pending_impact impact;
};

struct entities final : impact_entities {
    // Says yes only if the striker has no entity, as with a floor made without an owner, and the
    // struck one is the entity chosen in accept_all.
    bool accepts_impact_from(const weak_ref& e, const weak_ref& from) const override {
        return from.empty() && accept_all && e.target() == accept_all->target();
    }
    bool impacts_at_any_distance(const weak_ref&) const override { return any_distance; }
    void notify_manager(const weak_ref& e, const pending_impact& i) const override { hits.push_back({e, i}); }
    bool camera_position(vec3f& out) const override {
        out = camera;
        return true;
    }
    // Null means that no entity takes impacts unmerged; a test points it at the link of one of the
    // fixture's owners.
    const weak_ref* accept_all = nullptr;
    bool any_distance = false;
    vec3f camera{0, 0, 0};
    // Mutable because notify_manager is const in the interface, yet has to record what it was
    // given.
    mutable std::vector<delivered> hits;
};

struct handled {
    float speed;
    uint16_t second, first;
    vec3f position, normal;
};

struct handler final : impact_handler {
    // The second material comes before the first, and both have the same type, so swapping them
    // would compile without a word.
    void on_impact(float speed, uint16_t second, uint16_t first, const vec3f& p, const vec3f& n) override {
        calls.push_back({speed, second, first, p, n});
    }
    std::vector<handled> calls;
};

class contact_impacts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The world is reached through a global pointer as well; the old one is kept and put back
        // so that other tests in the program find what they left.
        saved = g_physics_world;
        world = std::make_unique<cnx_world>(services);
        g_physics_world = world.get();
        ASSERT_TRUE(world->init());
        ASSERT_TRUE(world->create_scene(false));
        // The world is given addresses of fixture members, which works because TearDown destroys
        // the world before those members go.
        world->set_impact_entities(&answers);
        world->set_impact_handler(&sink);
    }
    void TearDown() override {
        // The elements refer to actors of this world, so the references are let go before the
        // world is destroyed.
        bodies.clear();
        world.reset();
        g_physics_world = saved;
    }
    body* make(kind k, physics_owner* o, float mass, const vec3f& at, uint16_t material,
               bool kinematic = false, const px::geometry& g = px::geometry::make_box({0.5f, 0.5f, 0.5f})) {
        px::physics& sdk = *world->sdk();
        px::material* m = world->default_material(0);
        px::shape* s = sdk.create_shape(g, &m, 1, true, 3);
        set_shape_group(*s, 3);
        px::rigid_actor* a;
        // Floors and planes become static actors, so the mass passed for them is not used.
        if (k == kind::floor || k == kind::plane) {
            a = sdk.create_rigid_static({{}, {at.x, at.y, at.z}});
        } else {
            px::rigid_dynamic* d = sdk.create_rigid_dynamic({{}, {at.x, at.y, at.z}});
            d->set_mass(mass);
            if (kinematic) d->set_body_flag(px::body_kinematic, true);
            a = d;
        }
        a->attach_shape(*s);
        ref_ptr<physics_element> e(new body(a, o, k, material));
        // The shape holds a bare pointer without a reference of its own; the entry in bodies keeps
        // the element alive until TearDown.
        s->user_data = e.get();
        // Adding an actor changes the scene, so it is done under the scene's write lock.
        world->main_scene()->lock_write();
        world->main_scene()->add_actor(*a);
        world->main_scene()->unlock_write();
        bodies.push_back(e);
        return static_cast<body*>(e.get());
    }
    // One crate of 1 kg struck by the floor at that speed, at the point.
    void strike(body* crate, body* floor, float speed, const vec3f& point = {0, 0, 0},
                const vec3f& normal = {0, 1, 0}) {
        // The floor goes in first and at rest, the crate second and moving down against the
        // normal, so the closing speed is the whole of speed. Note that the order is the reverse
        // of this helper's own parameters.
        world->contact_point(floor, crate, {0, 0, 0}, {0, -speed, 0}, point, normal, true);
    }

    clock_services services;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
    entities answers;
    handler sink;
    std::vector<ref_ptr<physics_element>> bodies;
    // Declared before the owners, whose initialisers take these addresses.
    entity crate_entity, door_entity, walker_entity;
    owner crate_owner{&crate_entity}, door_owner{&door_entity}, walker_owner{&walker_entity};
};

// One touch of a 1 kg crate: how fast it is, how far the camera stands from the point, and how
// many impacts should come out.
struct threshold_case {
    float speed;
    float camera_distance;
    bool any_distance;
    size_t impacts;
};

class impact_thresholds : public contact_impacts, public ::testing::WithParamInterface<threshold_case> {};

TEST_P(impact_thresholds, aTouchCountsByItsSpeedEnergyAndDistanceFromTheCamera) {
    const threshold_case c = GetParam();
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    // The strike lands at the origin, so the camera's x is its distance from the touch.
    answers.camera = {c.camera_distance, 0, 0};
    answers.any_distance = c.any_distance;
    strike(crate, floor, c.speed);
    world->dispatch_impacts();
    // The handler and the struck entity are told together: both counts must agree, whether nought
    // or one.
    EXPECT_EQ(sink.calls.size(), c.impacts);
    EXPECT_EQ(answers.hits.size(), c.impacts);
    if (c.impacts) {
        EXPECT_NEAR(sink.calls[0].speed, c.speed, 1e-4f);
        // The crate is the struck side: its material comes second.
        EXPECT_EQ(sink.calls[0].second, 7);
        EXPECT_EQ(sink.calls[0].first, 2);
        EXPECT_EQ(answers.hits[0].impact.hit.bone, 3);
    }
}

// With 1 kg the energy is half the speed squared: 18 at speed 6 is too little and 24.5 at speed 7
// is enough, so the rows bracket the limit without naming it.
INSTANTIATE_TEST_SUITE_P(cases, impact_thresholds,
                         ::testing::Values(threshold_case{0.5f, 0.0f, false, 0},    // speed squared 0.25
                                           threshold_case{6.0f, 0.0f, false, 0},    // energy 18
                                           threshold_case{7.0f, 0.0f, false, 1},    // energy 24.5
                                           threshold_case{7.0f, 24.9f, false, 1},   // inside 25 units
                                           threshold_case{7.0f, 25.1f, false, 0},   // beyond them
                                           threshold_case{7.0f, 500.0f, true, 1})); // any distance

TEST_F(contact_impacts, twoPointsOfAPairInOneStepAreOneImpactAveraged) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    strike(crate, floor, 7.0f, {1, 0, 0}, {0, 1, 0});
    // The second point differs in place, normal and speed, so the checks below can tell a merge
    // from simply keeping one of the two.
    strike(crate, floor, 8.0f, {3, 0, 2}, {1, 0, 0});
    world->dispatch_impacts();
    ASSERT_EQ(sink.calls.size(), 1u);
    const handled& h = sink.calls[0];
    EXPECT_NEAR(h.position.x, 2.0f, 1e-4f);
    EXPECT_NEAR(h.position.z, 1.0f, 1e-4f);
    // Speeds add up, 7 + 8 = 15, while the position is the mean: x is (1 + 3) / 2 = 2 and z is (0
    // + 2) / 2 = 1.
    EXPECT_NEAR(h.speed, 15.0f, 1e-3f);
    // The normals (0, 1, 0) and (1, 0, 0) merge into a direction halfway between them, brought
    // back to unit length.
    const float r = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(h.normal.x, r, 0.03f);
    EXPECT_NEAR(h.normal.y, r, 0.03f);
    EXPECT_EQ(answers.hits.size(), 1u);
    EXPECT_EQ(world->pending_impact_count(), 0u);
}

TEST_F(contact_impacts, impactsMergePerStruckEntityAndMaterialInTheOrderEntitiesFirstStruck) {
    // Two bodies with the same owner but different materials: the owner joins them as one struck
    // entity, the material keeps their impacts apart.
    body* a7 = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* a8 = make(kind::shell, &crate_owner, 1.0f, {0, 2, 0}, 8);
    body* b7 = make(kind::shell, &door_owner, 1.0f, {3, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    strike(b7, floor, 7.0f);
    strike(a8, floor, 8.0f);
    strike(a7, floor, 9.0f);
    strike(b7, floor, 10.0f);
    strike(a8, floor, 11.0f);
    world->dispatch_impacts();
    ASSERT_EQ(sink.calls.size(), 3u);
    const struct {
        uint16_t material;
        // The door was struck first, so its 7 + 10 = 17 leads. Within the crate, material 7 with 9
        // comes before material 8 with 8 + 11 = 19, although material 8 was struck earlier.
        float speed;
    } expected[] = {{7, 17.0f}, {7, 9.0f}, {8, 19.0f}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.calls[i].second, expected[i].material) << i;
        EXPECT_NEAR(sink.calls[i].speed, expected[i].speed, 1e-3f) << i;
    }
    ASSERT_EQ(answers.hits.size(), 3u);
    // The entities are notified in the same order as the handler is called.
    EXPECT_EQ(answers.hits[0].to.target(), door_owner.link.target());
    EXPECT_EQ(answers.hits[1].to.target(), crate_owner.link.target());
}

TEST_F(contact_impacts, aPairStrikingAgainWithinItsQuietTimeIsDeliveredOnce) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    const struct {
        uint32_t at;
        size_t total;
    } steps[] = {{1000, 1}, {1300, 1}, {1500, 2}};
    for (const auto& s : steps) {
        services.now = s.at;
        strike(crate, floor, 7.0f);
        world->dispatch_impacts();
        EXPECT_EQ(sink.calls.size(), s.total) << "at " << s.at;
    }
}

TEST_F(contact_impacts, anEntityAcceptingEveryImpactTakesEachPointUnsuppressed) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    answers.accept_all = &crate_owner.link;
    // The clock does not move between the two rounds, so an ordinary pair would be silenced in the
    // second.
    for (int frame = 0; frame < 2; ++frame) {
        strike(crate, floor, 7.0f, {0, 0, 0});
        strike(crate, floor, 7.0f, {1, 0, 0});
        world->dispatch_impacts();
    }
    // Two rounds of two points give four calls: nothing was merged and nothing held back.
    EXPECT_EQ(sink.calls.size(), 4u);
    // Such impacts leave no record for the quiet time, so they cannot silence a later strike
    // either.
    EXPECT_EQ(world->recent_impact_count(), 0u);
}

TEST_F(contact_impacts, withoutAMaterialTheHitArrivesButNotTheHandler) {
    // 0xFFFF stands for no material. The handler needs a pair of materials and is passed over, but
    // the entity still receives its hit.
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 0xFFFF);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    strike(crate, floor, 7.0f);
    world->dispatch_impacts();
    EXPECT_TRUE(sink.calls.empty());
    ASSERT_EQ(answers.hits.size(), 1u);
    EXPECT_EQ(answers.hits[0].to.target(), crate_owner.link.target());
}

TEST_F(contact_impacts, withoutAHandlerNothingIsDeliveredOrRemembered) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    // Speed 7 would pass the thresholds, so the missing handler is the one reason why nothing
    // arrives.
    world->set_impact_handler(nullptr);
    strike(crate, floor, 7.0f);
    world->dispatch_impacts();
    EXPECT_TRUE(answers.hits.empty());
    // No quiet time is left behind, so an impact after a handler is set again would not be held
    // back by this one.
    EXPECT_EQ(world->recent_impact_count(), 0u);
    EXPECT_EQ(world->pending_impact_count(), 0u);
}

TEST_F(contact_impacts, aKinematicDoorPushesOnlyWhenFastAndNoHarderThanTwenty) {
    const struct {
        float speed;
        size_t impacts;
    } cases[] = {{3.0f, 0}, {30.0f, 1}};
    // Each case makes a new door and walker, so the first pair cannot affect the second. The scene
    // is not stepped here, so the bodies left at the same place do not touch by themselves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        answers.hits.clear();
        sink.calls.clear();
        body* door = make(kind::shell, &door_owner, 40.0f, {0, 0, 0}, 4, true);
        body* walker = make(kind::proxy, &walker_owner, 80.0f, {1, 0, 0}, 5, true,
                            px::geometry::make_capsule(0.4f, 0.5f));
        static_cast<px::rigid_dynamic*>(door->actor())->set_linear_velocity({c.speed, 0, 0});
        // The report is built by hand and given straight to the world, with the actors and shapes
        // that a scene would name. The speed has to come from the door's own velocity, since no
        // contact points are supplied.
        px::contact_pair_header header;
        header.actors[0] = door->actor();
        header.actors[1] = walker->actor();
        px::contact_pair pair;
        door->actor()->get_shapes(&pair.shapes[0], 1);
        walker->actor()->get_shapes(&pair.shapes[1], 1);
        pair.events = px::pair_notify_touch_found;
        world->contact_pair(header, pair);
        world->dispatch_impacts();
        ASSERT_EQ(sink.calls.size(), c.impacts);
        if (!c.impacts) continue;
        // 30 is cut to the limit of 20, and the impulse below uses the cut speed: 40 kg x 20 =
        // 800, not 1200.
        EXPECT_NEAR(sink.calls[0].speed, 20.0f, 1e-3f);
        // The push points from the door towards the walker, along the door's motion.
        EXPECT_NEAR(sink.calls[0].normal.x, 1.0f, 0.02f);
        ASSERT_EQ(answers.hits.size(), 1u);
        EXPECT_NEAR(answers.hits[0].impact.hit.impulse, 40.0f * 20.0f, 0.1f);
        EXPECT_EQ(answers.hits[0].to.target(), walker_owner.link.target());
    }
}

TEST_F(contact_impacts, aBodyOnTheBottomPlaneLeavesItsShellAtTheNextUpdateWithoutAnImpact) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* plane = make(kind::plane, nullptr, 0.0f, {0, -1, 0}, 2);
    // Speed 9 gives an energy of 40.5, well over the limit for an impact, so it is the plane that
    // keeps the handler silent.
    strike(crate, plane, 9.0f);
    strike(crate, plane, 9.0f);
    // Two touches of the same body are queued as one, so it is asked to leave its shell once.
    EXPECT_EQ(world->bottom_plane_touch_count(), 1u);
    // The touch is only noted at this point; the shell is left when the queues are processed.
    EXPECT_EQ(crate->left, 0);
    world->process_queues();
    EXPECT_EQ(crate->left, 1);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(answers.hits.empty());
}

TEST_F(contact_impacts, aCrateDroppedOnTheFloorOfARealSceneClatters) {
    body* floor =
        make(kind::floor, nullptr, 0.0f, {0, -0.5f, 0}, 2, false, px::geometry::make_box({20, 0.5f, 20}));
    body* crate = make(kind::shell, &crate_owner, 30.0f, {0, 4, 0}, 7);
    // The step's reports come after its solve: a crate that bounces still moves when it is judged.
    px::material* bouncy = world->sdk()->create_material(0.5f, 0.5f, 0.6f);
    for (body* b : {floor, crate}) {
        px::shape* s = nullptr;
        b->actor()->get_shapes(&s, 1);
        // Changing the materials of a shape already in the scene needs the write lock, just as
        // adding its actor did.
        world->main_scene()->lock_write();
        s->set_materials(&bouncy, 1);
        world->main_scene()->unlock_write();
    }
    // Stops at the first impact, and after 120 steps at the latest, so a scene that reports
    // nothing fails the check below rather than running on.
    for (int i = 0; i < 120 && sink.calls.empty(); ++i)
        world->step_now();
    world->process_queues();
    ASSERT_FALSE(sink.calls.empty());
    EXPECT_EQ(sink.calls[0].second, 7);
    EXPECT_EQ(sink.calls[0].first, 2);
    EXPECT_GT(sink.calls[0].speed, 5.0f);
    // The sign of the normal is left open; what matters is that it is nearly vertical.
    EXPECT_GT(std::fabs(sink.calls[0].normal.y), 0.9f);
    (void)floor;
}

// Contacts arrive on the thread that fetches the step's results while the game update delivers.
using contact_impacts_mt = contact_impacts;

TEST_F(contact_impacts_mt, contactsQueuedWhileTheUpdateDeliversAreNeitherLostNorDoubled) {
    body* crate = make(kind::shell, &crate_owner, 1.0f, {0, 0, 0}, 7);
    body* floor = make(kind::floor, nullptr, 0.0f, {0, -1, 0}, 2);
    answers.accept_all = &crate_owner.link; // every contact delivered on its own: countable
    std::atomic<bool> done{false};
    // Plays the part of the thread that fetches results; dispatching stays on the test's thread,
    // so the recording vectors are filled from one thread.
    std::thread fetcher([&] {
        for (int i = 0; i < 2000; ++i)
            strike(crate, floor, 7.0f, {float(i % 7), 0, 0});
        // Set after the last strike, so once the loop below sees it, all 2000 contacts have been
        // queued.
        done.store(true);
    });
    while (!done.load())
        world->dispatch_impacts();
    fetcher.join();
    // Contacts may be queued after the loop's last dispatch but before it sees the flag; this
    // call, made after the join, collects them.
    world->dispatch_impacts();
    // Fewer than 2000 would mean a contact lost between queueing and delivery, more would mean one
    // delivered twice.
    EXPECT_EQ(sink.calls.size(), 2000u);
    EXPECT_EQ(answers.hits.size(), 2000u);
    EXPECT_EQ(world->pending_impact_count(), 0u);
}

} // namespace

// A striking body carried by its owner's bones is kinematic, moved to a new target every step,
// and so is the capsule it strikes: the stepped scene reports the pair as it first touches, with
// the speed the body was carried at.
TEST_F(contact_impacts, aCarriedBodyStrikesACapsuleByTheSpeedItWasCarriedAt) {
    const struct {
        float speed;
        size_t impacts;
        float impulse; // the body's 4 kg at the speed it pushes with
    } cases[] = {{4.0f, 0, 0.0f}, {6.0f, 1, 24.0f}, {25.0f, 1, 80.0f}};
    // The third lane lies at z = 30 with the camera at the origin, beyond the 25 units at which
    // impacts are otherwise dropped.
    answers.any_distance = true;
    float z = 0.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        answers.hits.clear();
        sink.calls.clear();
        z += 10.0f; // a lane of its own, out of the last case's quiet time
        services.now += 1000;
        body* fist = make(kind::shell, &door_owner, 4.0f, {-1.5f, 0, z}, 4, true,
                          px::geometry::make_box({0.1f, 0.1f, 0.1f}));
        body* walker = make(kind::proxy, &walker_owner, 80.0f, {0, 0, z}, 5, true,
                            px::geometry::make_capsule(0.4f, 0.5f));
        // Kinematic pairs report only between the sub-groups that allow it.
        px::shape* s = nullptr;
        // The shapes are already in the scene with the group that make() gave them, so the change
        // is made under the write lock.
        world->main_scene()->lock_write();
        fist->actor()->get_shapes(&s, 1);
        set_shape_group(*s, 1);
        set_shape_kind(*s, 1);
        walker->actor()->get_shapes(&s, 1);
        set_shape_group(*s, 6);
        set_shape_kind(*s, 2);
        world->main_scene()->unlock_write();
        auto* d = static_cast<px::rigid_dynamic*>(fist->actor());
        float x = -1.5f;
        // Carries the fist from x = -1.5 to past 1.5. At speed 4 a step is 4 / 60 = 0.067, so the
        // way takes about 45 of the 60 steps allowed; at 25 it takes 8.
        for (int i = 0; i < 60 && x < 1.5f; ++i) {
            x += c.speed / 60.0f;
            world->main_scene()->lock_write();
            // A target rather than a velocity: the scene moves the body there during the next
            // step, and the speed of the strike follows from that motion.
            d->set_kinematic_target({{}, {x, 0, z}});
            world->main_scene()->unlock_write();
            // Keeps the clock roughly in time with steps of a sixtieth of a second.
            services.now += 16;
            world->step_now();
            world->process_queues();
        }
        // The fist goes right through the capsule, yet one hit is expected: the touch counts when
        // it begins, not for each step it lasts.
        ASSERT_EQ(answers.hits.size(), c.impacts);
        if (!c.impacts) continue;
        EXPECT_EQ(answers.hits[0].to.target(), walker_owner.link.target());
        EXPECT_NEAR(answers.hits[0].impact.hit.impulse, c.impulse, 0.5f);
        ASSERT_EQ(sink.calls.size(), 1u);
        EXPECT_NEAR(sink.calls[0].normal.x, 1.0f, 0.02f);
    }
}
