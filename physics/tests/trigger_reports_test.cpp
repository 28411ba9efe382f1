// Trigger reports as the game hears them: plain zones (and their log), water zones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/compression/half.h"
#include "core/console/console.h"
#include "core/files/user_file.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"
#include "testing/temp_folder.h"

namespace {

// Services with a fixed frame time and a clock that moves only when a test writes to ms, so
// anything timed gives the same result on every run. There is no task pool and just one processor.
struct still_services final : physics_services {
    bool paused() const override { return false; }
    float frame_seconds() const override { return 1.0f / 60.0f; }
    uint32_t engine_ms() const override { return ms; }
    uint32_t ms = 1000;
    uint32_t frame_counter() const override { return 0; }
    float time_scale() const override { return 1.0f; }
    const char* command_line() const override { return ""; }
    uint32_t logical_processors() const override { return 1; }
    taskpool* tasks() const override { return nullptr; }
    const physics_owner* level_player() const override { return nullptr; }
};

// Test bodies are cubes of side 1 centred at height 1, so their tops at 1.5 lie below this
// surface.
struct water final : physics_water_zone {
    float surface_height() const override { return 2.5f; }
};

// Holds a copy of the hit, because the callback only lends a reference and the tests look at it
// later.
struct hit_seen {
    bool enter;
    hit_desc hit;
};

// Records the calls it gets in order of arrival: plain trigger reports in heard, hits in hits. The
// name is kept as a bare pointer, so it has to outlive the owner; the tests pass string literals.
struct named_owner final : physics_owner {
    explicit named_owner(const char* n) : name(n) {}
    void on_trigger(physics_owner* other, uint32_t kind) override { heard.push_back({other, kind}); }
    bool is_player() const override { return false; }
    uint16_t physics_group() const override { return 0xFFFF; }
    const void* in_group_zero(uint16_t, const void*) const override { return nullptr; }
    const char* owner_name() const override { return name; }
    // Setting wet turns the same owner from a plain zone into a water zone. It is looked at on
    // each call, so a test can set it after construction.
    physics_water_zone* water_zone() override { return wet ? &w : nullptr; }
    void on_hit_enter(const hit_desc& h) override { hits.push_back({true, h}); }
    // The leave is recorded before the answer is given, so a refused leave is still seen in hits.
    // The answer decides whether the zone is told as well.
    bool on_hit_leave(const hit_desc& h) override {
        hits.push_back({false, h});
        return takes_leave;
    }
    const char* name;
    bool wet = false;
    bool takes_leave = true;
    water w;
    std::vector<std::pair<physics_owner*, uint32_t>> heard;
    std::vector<hit_seen> hits;
};

// A shell's body as the reports see it: it stands for an element of bone 7.
struct shell_piece final : physics_element {
    using physics_element::physics_element;
    bool is_shell_body() const override { return true; }
    uint16_t body_bone() const override { return 7; }
};

// Gives each test its own world and scene, installed as the global world for the length of the
// test and replaced by the former one afterwards.
class trigger_reports : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = g_physics_world;
        world = std::make_unique<cnx_world>(services);
        // The global is set before init and create_scene, so that code reaching the world through
        // it already finds this one.
        g_physics_world = world.get();
        ASSERT_TRUE(world->init());
        ASSERT_TRUE(world->create_scene(false));
    }
    // Locals of the test body, its owners, shells and element references, are destroyed before
    // this runs, so they go while the world still exists.
    void TearDown() override {
        world.reset();
        g_physics_world = saved;
    }
    // Builds a cube at height 1 with its element and puts it in the main scene. A trigger becomes
    // kinematic, so it stays in place. With piece set the element counts as a shell's body with
    // bone 7, which the water tests need for floating.
    ref_ptr<physics_element> body(physics_owner* owner, bool trigger, float density = 100.0f,
                                  bool piece = false) {
        px::physics& sdk = *world->sdk();
        px::rigid_dynamic* a = sdk.create_rigid_dynamic({{}, {0, 1.0f, 0}});
        px::material* m = world->default_material(0);
        px::shape* s = sdk.create_shape(px::geometry::make_box({0.5f, 0.5f, 0.5f}), &m, 1, true,
                                        trigger ? px::shape_trigger : 3);
        set_shape_group(*s, 3);
        a->attach_shape(*s);
        // The volume is 1, so the density can be given directly as the mass: 100 floats in the
        // tests below, 5000 does not.
        a->set_mass(density); // a unit cube
        if (trigger) a->set_body_flag(px::body_kinematic, true);
        ref_ptr<physics_element> e(piece ? new shell_piece(a, owner) : new physics_element(a, owner));
        // Both user_data fields are plain pointers and hold no reference. The returned reference
        // must therefore be kept for as long as reports may name this body.
        a->user_data = e.get();
        s->user_data = e.get();
        // The actor is added under the scene's write lock, which must be released again before the
        // world goes on to use the scene.
        world->main_scene()->lock_write();
        world->main_scene()->add_actor(*a);
        world->main_scene()->unlock_write();
        return e;
    }
    // Queues a report for the first shape of each side, the zone's first, and dispatches it at
    // once. With enter and leave both set, the one report gives two calls, the enter before the
    // leave.
    void report(physics_element& zone, physics_element& other, bool enter, bool leave) {
        px::shape *zs = nullptr, *os = nullptr;
        zone.actor()->get_shapes(&zs, 1);
        other.actor()->get_shapes(&os, 1);
        world->queue_trigger_event(zs, os, enter, leave);
        world->process_queues();
    }

    still_services services;
    std::unique_ptr<cnx_world> world;
    cnx_world_base* saved = nullptr;
};

TEST_F(trigger_reports, aSideThatWentBeforeTheDispatchDropsTheReport) {
    named_owner zone_owner("zone"), visitor_owner("crate");
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    ref_ptr<physics_element> visitor = body(&visitor_owner, false);
    px::shape *zs = nullptr, *vs = nullptr;
    zone->actor()->get_shapes(&zs, 1);
    visitor->actor()->get_shapes(&vs, 1);
    // Queued by hand rather than through report, because the test needs the gap between queueing
    // and dispatch.
    world->queue_trigger_event(zs, vs, true, false);
    // Both links are cleared before the element is freed, so the dispatch finds null instead of a
    // pointer to freed memory and drops the report.
    vs->user_data = nullptr;
    visitor->actor()->user_data = nullptr;
    visitor.reset(); // the last reference: the element is gone
    world->process_queues();
    EXPECT_TRUE(zone_owner.heard.empty());
}

TEST_F(trigger_reports, theLogHasALinePerReportAndTheOwnerHearsBoth) {
    test_support::temp_folder folder("orvel-triggers");
    ASSERT_TRUE(folder.ok());
    // The current folder is copied first so that it can be put back once the log has been written
    // to the temporary one.
    const std::string old = user_folder(0);
    user_folder_set(0, folder.path().c_str());
    console::instance()->execute("ph_log_triggers 1");
    named_owner zone_owner("yard_zone"), visitor_owner("crate_b");
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    ref_ptr<physics_element> visitor = body(&visitor_owner, false);
    report(*zone, *visitor, true, true);
    console::instance()->execute("ph_log_triggers 0");
    report(*zone, *visitor, true, false); // not logged
    // Restored before the next ASSERT, which returns from the test on failure and would otherwise
    // leave later tests writing to this folder.
    user_folder_set(0, old.c_str());
    // The first report gave two calls, kind 0 for the enter and 1 for the leave. The third call
    // came after logging was switched off, so the owner hears three while the file has two lines.
    ASSERT_EQ(zone_owner.heard.size(), 3u);
    EXPECT_EQ(zone_owner.heard[0], std::make_pair(static_cast<physics_owner*>(&visitor_owner), 0u));
    EXPECT_EQ(zone_owner.heard[1].second, 1u);
    EXPECT_EQ(folder.read("trigger_events.txt"),
              "trigger evt: who [crate_b], trigger [yard_zone], event [enter]\n"
              "trigger evt: who [crate_b], trigger [yard_zone], event [leave]\n");
}

TEST_F(trigger_reports, aBodyInWaterFloatsOnceAndBothSidesHearItAsAHit) {
    named_owner zone_owner("pond"), visitor_owner("crate");
    zone_owner.wet = true;
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    ref_ptr<physics_element> visitor = body(&visitor_owner, false, 100.0f, true);
    // Because the zone's owner has a water zone, this enter arrives as a hit on both sides, and
    // the body starts to float with its gravity switched off.
    report(*zone, *visitor, true, false);
    EXPECT_TRUE(zone_owner.heard.empty()) << "a water report is no plain trigger report";
    ASSERT_EQ(zone_owner.hits.size(), 1u);
    ASSERT_EQ(visitor_owner.hits.size(), 1u);
    const hit_desc& h = visitor_owner.hits[0].hit;
    EXPECT_EQ(h.type, 2);
    EXPECT_EQ(h.direction, normal16_pack(0, -1, 0)) << "at rest it is reported going down";
    EXPECT_FLOAT_EQ(h.point[1], 2.5f) << "on the surface";
    EXPECT_EQ(h.bone, 7) << "the element's bone";
    EXPECT_TRUE(visitor->test_flags(element_in_water));
    EXPECT_EQ(world->floating_count(), 1u);
    EXPECT_TRUE(visitor->actor()->actor_flags() & px::actor_disable_gravity);
    // The body already carries element_in_water, so the repeated enter neither reports again nor
    // adds a second floating entry.
    report(*zone, *visitor, true, false);
    EXPECT_EQ(visitor_owner.hits.size(), 1u) << "a second enter does nothing";

    // The leave: the body first, then the zone when the body took it.
    struct {
        bool takes;
        // A running total that includes the earlier enter: a refused leave keeps it at 1, an
        // accepted one brings it to 2.
        size_t zone_hits;
    } cases[] = {{false, 1}, {true, 2}};
    for (const auto& c : cases) {
        visitor_owner.takes_leave = c.takes;
        // Floating ends and gravity returns whatever the body answers. The second round has no
        // enter before it, so a leave is passed on even when the body is no longer in the water.
        report(*zone, *visitor, false, true);
        EXPECT_FALSE(visitor->test_flags(element_in_water));
        EXPECT_EQ(world->floating_count(), 0u);
        EXPECT_FALSE(visitor->actor()->actor_flags() & px::actor_disable_gravity);
        EXPECT_FALSE(visitor_owner.hits.back().enter);
        EXPECT_EQ(zone_owner.hits.size(), c.zone_hits);
    }
}

// A shell whose owner the world may name takes part in the reports through its bodies.
struct reported_shell_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return false; }
    skeleton_instance* owner_skeleton() const override { return nullptr; }
    const char* owner_name() const override { return "crate_b"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override { ++activity; }
    // The owner that reports will name. While it is null, the shell's shapes carry no element and
    // cannot be named in a report.
    physics_owner* physics_self() override { return named; }
    matrix xform = matrix::identity();
    physics_owner* named = nullptr;
    int activity = 0;
};

TEST_F(trigger_reports, aShellsBodyEntersAZoneUnderItsOwnersName) {
    named_owner zone_owner("yard_zone"), crate("crate_b");
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    for (bool named : {false, true}) {
        // Declared before the shell so that it outlives it, since the shell keeps using the bound
        // owner until it is destroyed.
        reported_shell_owner owner;
        owner.named = named ? &crate : nullptr;
        cphysics_shell shell(&services);
        shell.bind_owner(&owner);
        ASSERT_TRUE(shell.build_from_visual_model({world->sdk(), world->main_scene()}, 0));
        px::rigid_actor* a = shell.element(0)->actor();
        px::shape* s = nullptr;
        a->get_shapes(&s, 1);
        EXPECT_EQ(a->user_data, shell.element(0)) << "the actor keeps its element";
        // The actor has its element in both rounds, but the shape has one only when the owner
        // gives a name. The unnamed round queues nothing, which is why one report is expected in
        // total.
        ASSERT_EQ(s->user_data != nullptr, named);
        if (named) {
            EXPECT_EQ(static_cast<physics_element*>(s->user_data)->owner(), &crate);
            px::shape* zs = nullptr;
            zone->actor()->get_shapes(&zs, 1);
            world->queue_trigger_event(zs, s, true, false);
            world->process_queues();
            ASSERT_EQ(zone_owner.heard.size(), 1u);
            EXPECT_EQ(zone_owner.heard[0].first, &crate);
        }
        shell.clear();
        // The shape waits on the scene's release list: a report of it names nothing now.
        EXPECT_EQ(s->user_data, nullptr);
    }
}

// The world's wake and sleep reports of a shell's body keep the shell's awake count true; a
// report that arrives after the shell let go of the body changes nothing.
TEST_F(trigger_reports, aShellHearsItsBodyFallAsleepAndWake) {
    named_owner crate("crate_a");
    reported_shell_owner owner;
    owner.named = &crate;
    cphysics_shell shell(&services);
    shell.bind_owner(&owner);
    ASSERT_TRUE(shell.build_from_visual_model({world->sdk(), world->main_scene()}, 0));
    shell_element* e = shell.element(0);
    px::rigid_actor* a = e->actor();
    // Brings the shell to a known start with one body awake, so that the steps below are counted
    // from 1.
    e->wake_up();
    world->on_sleep_state(a, true);
    world->process_queues();
    ASSERT_EQ(shell.awake_count(), 1);
    // Each row is what happens, the awake count after it, and how many activity calls it adds.
    // Falling asleep gives 0 and one call, the same report again changes nothing, and waking gives
    // 1 and one call.
    struct {
        bool awake;
        int count, activity;
    } steps[] = {{false, 0, 1}, {false, 0, 0}, {true, 1, 1}};
    for (const auto& st : steps) {
        const int before = owner.activity, count = shell.awake_count();
        if (st.awake)
            e->wake_up();
        else
            e->put_to_sleep();
        // The element's own call does not touch the count; it changes only when the queued report
        // is processed.
        EXPECT_EQ(shell.awake_count(), count) << "nothing changes before the world reports";
        world->on_sleep_state(a, st.awake);
        world->process_queues();
        EXPECT_EQ(shell.awake_count(), st.count) << st.awake;
        EXPECT_EQ(owner.activity - before, st.activity) << st.awake;
    }
    e->put_to_sleep();
    // This report stays in the queue while the shell is cleared. If it were still applied
    // afterwards, there would be a second activity call and the difference below would be 2.
    world->on_sleep_state(a, false);
    const int before = owner.activity;
    shell.clear();
    world->process_queues();
    EXPECT_EQ(shell.element_count(), 0u);
    EXPECT_EQ(owner.activity - before, 1) << "only the release itself counts";
}

TEST_F(trigger_reports, aBodyDenserThanWaterSlowsDownAndIsNotTaken) {
    named_owner zone_owner("pond"), visitor_owner("anvil");
    zone_owner.wet = true;
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    ref_ptr<physics_element> visitor = body(&visitor_owner, false, 5000.0f, true);
    // The fall of 4 is cut to 0.4, a tenth, by the one enter report; the body is not marked as in
    // water and its owner gets no hit.
    visitor->actor()->as_dynamic()->set_linear_velocity({0, -4, 0});
    report(*zone, *visitor, true, false);
    EXPECT_TRUE(visitor_owner.hits.empty());
    EXPECT_FALSE(visitor->test_flags(element_in_water));
    EXPECT_NEAR(visitor->actor()->as_dynamic()->linear_velocity().y, -0.4f, 1e-5f);
}

// A body that stands for no shell element (a plain body of the world) neither floats nor is told
// of as a hit when it enters; its leave still reaches its entity, and the zone when it takes it.
TEST_F(trigger_reports, aBodyWithoutElementDoesNotFloatButItsLeaveStillArrives) {
    named_owner zone_owner("pond"), visitor_owner("stone");
    zone_owner.wet = true;
    ref_ptr<physics_element> zone = body(&zone_owner, true);
    ref_ptr<physics_element> visitor = body(&visitor_owner, false);
    report(*zone, *visitor, true, false);
    EXPECT_TRUE(zone_owner.hits.empty());
    EXPECT_TRUE(visitor_owner.hits.empty());
    EXPECT_FALSE(visitor->test_flags(element_in_water));
    EXPECT_EQ(world->floating_count(), 0u);
    EXPECT_FALSE(visitor->actor()->actor_flags() & px::actor_disable_gravity);
    report(*zone, *visitor, false, true);
    ASSERT_EQ(visitor_owner.hits.size(), 1u);
    EXPECT_FALSE(visitor_owner.hits[0].enter);
    // Without a shell element there is no bone to name, and the hit carries 0xFFFF in its place.
    EXPECT_EQ(visitor_owner.hits[0].hit.bone, 0xFFFF);
    ASSERT_EQ(zone_owner.hits.size(), 1u) << "the body took the leave";
    EXPECT_TRUE(zone_owner.heard.empty());
}

// A ragdoll's limit blend is asked once per queue pass until it answers that it is over; a shell
// that lets its bodies go takes its blends along.
TEST_F(trigger_reports, theWorldRunsALimitBlendUntilItEndsOrItsShellIsCleared) {
    cphysics_shell shell(&services), other(&services);
    shell.set_flags(shell_ragdoll_blend);
    ASSERT_TRUE(world->add_limit_blend(&shell, 1000, 3000));
    ASSERT_TRUE(world->add_limit_blend(&other, 1000, 3000));
    // A null shell is refused and adds no entry, so the count below stays at two.
    EXPECT_FALSE(world->add_limit_blend(nullptr, 1000, 3000));
    EXPECT_EQ(world->limit_blend_count(), 2u);
    EXPECT_EQ(other.clear(), 1u) << "the cleared shell's blend goes with it";
    EXPECT_EQ(world->limit_blend_count(), 1u);
    // The blend runs from 1000 to 3000. At 900 and 2500 it is kept and limits the shell; at 3001
    // it is over and is removed in that same pass, so at 3500 nothing is left to ask.
    struct {
        uint32_t now, left;
        bool limited;
    } frames[] = {{900, 1, true}, {2500, 1, true}, {3001, 0, false}, {3500, 0, false}};
    for (const auto& f : frames) {
        // Cleared before each pass, so finding the flag set afterwards proves that this very pass
        // set it.
        shell.clear_flags(shell_ragdoll_limited);
        services.ms = f.now;
        world->process_queues();
        EXPECT_EQ(world->limit_blend_count(), f.left) << f.now;
        EXPECT_EQ(shell.test_flags(shell_ragdoll_limited) != 0, f.limited) << f.now;
    }
    services.ms = 1000;
}

} // namespace
