/*
 * Plays particle effects built from descriptors made in memory and checks when their systems
 * start, stop, spawn children, report to physics and update their boxes. A test first adds systems
 * and effects to the fixture's library, then play() builds and starts a visual through the shared
 * context, and step() moves clock and frame before each update. No simulation runs here: tests
 * write particle records straight into a system's instance and read back what the update made of
 * them. Debug lines go through a global hook into one list, which SetUp empties before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/global_heap.h"
#include "physics/world/physics_world.h"
#include "testing/log_recorder.h"
#include "urender/models/particle_visuals.h"
#include "urender/particles/particle_file_library.h"
#include "testing/debug_msg_hook.h"

namespace {

// The hook is a plain function pointer and can carry no state, so the lines live in a static that
// outlasts a single test.
std::vector<std::string>& debug_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void note_debug(const char* text) {
    debug_lines().push_back(text);
}

// A physics object that records what the render side tells it.
struct recording_particles : physics_particle_object {
    uint32_t takes = 0, born = 0, died = 0;
    void take_particles(void*, uint32_t, uint32_t) override { ++takes; }
    void particle_born(void*) override { ++born; }
    void particle_died(void*) override { ++died; }
};

struct particle_world : cnx_world_base {
    ref_ptr<recording_particles> made;
    uint32_t preset = 99;
    bool physics_particles_available() const override { return true; }
    // The counted reference in made keeps the object alive after this returns the weak_ref, so a
    // test can read its counters at any later point. The preset starts at 99, which lets a test
    // see that this call replaced it.
    weak_ref create_physics_particles(uint32_t p) override {
        preset = p;
        made = ref_ptr<recording_particles>(new recording_particles());
        weak_ref w;
        w.set_object(made.get());
        return w;
    }
};

struct particle_visuals : ::testing::Test {
    particle_file_library lib;
    particle_visual_context ctx;
    uint32_t clock = 100;

    void SetUp() override {
        ctx.library = &lib;
        lib.set_clocks(clock, clock);
        debug_lines().clear();
        debug_msg_set_hook(&note_debug);
    }
    void TearDown() override { debug_msg_set_hook(nullptr); }

    // The descriptor is marked as resolved without a shader being set, so a visual bound to it has
    // no load to wait for. An effect item finds the system by this name.
    particle_system_desc* system(const char* name, uint32_t max = 8, uint32_t time_limit = 1000) {
        particle_system_desc* d = lib.add_system(str_shared(name));
        d->max_particles = max;
        d->time_limit = time_limit;
        d->initial_radius = 0.5f;
        d->emission_count = 3;
        d->shader_resolved.store(true);
        return d;
    }
    particle_effect_desc* effect(const char* name, uint32_t duration = 0) {
        particle_effect_desc* d = lib.add_effect(str_shared(name));
        d->duration = duration;
        return d;
    }
    // The default timetable starts the system at time 0 and puts its stop near the top of the
    // 32-bit range, far past any clock used here. The reference points at the effect's own item,
    // so changes made through it before play() are part of what gets started.
    particle_effect_item_desc& item(particle_effect_desc* e, const char* sys,
                                    uint32_t flags = particle_item_enabled) {
        particle_effect_item_desc* it = e->items.emplace_back();
        it->flags = flags;
        it->system = str_shared(sys);
        it->timetable_1 = 0;
        it->timetable_2 = 0xFFFFFFF0u;
        it->freeze_time_1 = it->freeze_time_2 = 0xFFFFFFF0u;
        return *it;
    }
    // Gives an empty pointer for a name the library does not know. The start already counts as
    // this frame's update, so a following update() needs a new frame number to have any effect.
    ref_ptr<particle_effect_visual> play(const char* name) {
        ref_ptr<particle_effect_visual> e = make_particle_effect(ctx, str_shared(name));
        if (e) e->start(matrix_43T::identity(), vec3f{0, 0, 0}, false, true);
        return e;
    }
    // The next frame at clock + dt.
    void step(particle_effect_visual& e, uint32_t dt) {
        // Clock and frame both have to move before update(): with the old frame number the update
        // does nothing, and with an unmoved clock the effect keeps its state.
        clock += dt;
        lib.set_clocks(clock, clock);
        ctx.frame.fetch_add(1);
        e.update();
    }
    // Appends a record at the end of the instance's current particles and raises the count, with
    // no check against max_particles, so a test must stay within the 8 that system() gives by
    // default. The record is returned in place: a test can change its state or position between
    // steps and then read what update() left in it.
    static particle_record& write_particle(particle_system_visual& s, uint16_t id, uint16_t state, vec3f at) {
        particle_system_instance& k = *s.instance();
        particle_record& p = k.current_particles()[k.count++];
        p = particle_record{};
        p.id = id;
        set_particle_event_state(p, state);
        p.position = at;
        return p;
    }
};

// Seeds whose next draw gives r.
uint32_t seed_for(uint32_t r) {
    // Tries seeds from 0 upwards through one generator step, whose result is bits 16 to 30 of x *
    // 214013 + 2531011 in wrapping 32-bit arithmetic. Seed 0, for example, draws 2531011 >> 16 =
    // 38. r must lie in 0 to 32767, or no seed matches and the loop does not end.
    for (uint32_t x = 0;; ++x)
        if ((((x * 214013u + 2531011u) >> 16) & 0x7FFFu) == r) return x;
}

} // namespace

TEST_F(particle_visuals, unknownEffectMakesNoVisualAndBindTakesTheSystemDescriptor) {
    EXPECT_FALSE(make_particle_effect(ctx, str_shared("nothing")));
    particle_system_desc* d = system("spark", 12);
    d->flags = particle_system_reported;
    item(effect("fx"), "spark");
    ref_ptr<particle_effect_visual> e = make_particle_effect(ctx, str_shared("fx"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type_code(), visual_particle_effect);
    // The flag sits on the system's descriptor, yet the effect answers for it before it has been
    // started.
    EXPECT_TRUE(e->has_flagged_system());
    e->start(matrix_43T::identity(), vec3f{0, 0, 0}, false, true);
    particle_system_visual* s = e->item_system(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type_code(), visual_particle_system);
    EXPECT_STREQ(s->name.c_str(), "spark");
    EXPECT_EQ(s->instance()->max_particles, 12u);
    EXPECT_NE(s->instance()->particles[1], nullptr);
    // A failed shader resolves to none: bind did not wait for it.
    EXPECT_FALSE(s->shader);
    EXPECT_TRUE(s->is_active());
    EXPECT_EQ(s->instance()->emission_count, 3u);
}

TEST_F(particle_visuals, windowEndsCountAndTheEndOfOneWindowOpensTheNext) {
    system("s");
    particle_effect_item_desc& it = item(effect("fx"), "s");
    // Start and stop share the time 10. The effect's own time is 1 after play(), so a step of 9
    // ends exactly on 10 and starts the system, and the stop has to wait for the next window
    // although its time has been reached.
    it.timetable_1 = 10;
    it.timetable_2 = 10;
    ref_ptr<particle_effect_visual> e = play("fx");
    particle_system_visual* s = e->item_system(0);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->is_active()); // g is 1
    step(*e, 9);                  // window (1, 10]: g = 10 starts it
    EXPECT_TRUE(s->is_active());
    step(*e, 10); // window [10, 20]: the stop at 10 lies in it too
    EXPECT_FALSE(s->is_active());
}

TEST_F(particle_visuals, probabilityAgainstTheDrawnBits) {
    // The rows fit a strict test of drawn / 32767 against the probability. At 0.5 a draw of 16000
    // gives 0.488 and starts, while 17000 gives 0.519 and does not. A draw of 0 fails probability
    // 0, and the top draw 32767 gives 1 and fails even probability 1.
    struct row {
        float probability;
        uint32_t drawn;
        bool starts;
    } rows[] = {{0.0f, 0, false},     {0.0f, 16000, false}, {1.0f, 0, true},     {1.0f, 32766, true},
                {1.0f, 32767, false}, {0.5f, 16000, true},  {0.5f, 17000, false}};
    system("s");
    for (const row& r : rows) {
        // Draw and tenths of the probability make the name different for each row, such as
        // fx16000_5, so no row adds its item to another row's effect.
        const std::string name =
            "fx" + std::to_string(r.drawn) + "_" + std::to_string(int(r.probability * 10));
        item(effect(name.c_str()), "s").probability = r.probability;
        // The draw is made while the effect starts, so the seed has to be stored before play() and
        // again for each row.
        ctx.effect_rng.store(seed_for(r.drawn));
        ref_ptr<particle_effect_visual> e = play(name.c_str());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->item_system(0)->is_active(), r.starts) << r.probability << " " << r.drawn;
    }
}

TEST_F(particle_visuals, drawListHoldsAtMost64AndLogsTheRest) {
    system("s");
    particle_effect_desc* fx = effect("many");
    for (int i = 0; i < 70; ++i)
        item(fx, "s");
    // The recorder has to exist before play(), because the skipped spawns are logged while the
    // effect starts. Of 70 items 64 fit, which leaves 6 lines.
    test_support::log_recorder log;
    ref_ptr<particle_effect_visual> e = play("many");
    EXPECT_EQ(e->draw_count(), 64u);
    uint32_t skipped = 0;
    for (const std::string& l : log.lines())
        if (l == "!skipped spawn of particle model: s (MORE THAN 64)") ++skipped;
    EXPECT_EQ(skipped, 6u);
}

TEST_F(particle_visuals, oneUpdatePerFrameAndAnUnmovedClockKeepsTheList) {
    system("s");
    particle_effect_item_desc& late = item(effect("fx"), "s");
    late.timetable_1 = 5;
    ref_ptr<particle_effect_visual> e = play("fx");
    EXPECT_FALSE(e->item_system(0)->is_active());
    // Same frame, clock moved: the second update does nothing.
    clock += 10;
    lib.set_clocks(clock, clock);
    e->update();
    EXPECT_FALSE(e->item_system(0)->is_active());
    // Next frame, clock unmoved since the start: nothing changes either.
    clock -= 10;
    lib.set_clocks(clock, clock);
    ctx.frame.fetch_add(1);
    const uint32_t before = e->draw_count();
    e->update();
    EXPECT_FALSE(e->item_system(0)->is_active());
    EXPECT_EQ(e->draw_count(), before);
    // Now clock and frame move together: the effect's time goes from 1 to 11 and passes the item's
    // start at 5.
    step(*e, 10);
    EXPECT_TRUE(e->item_system(0)->is_active());
}

TEST_F(particle_visuals, finishingEffectDrawsUntilNoItemIsActive) {
    system("s");
    // The duration of 5 ends the effect. With particle_item_let_die the system gets a stop request
    // instead of being switched off, so it stays active and drawn until its own particles have run
    // out.
    item(effect("short", 5), "s", particle_item_enabled | particle_item_let_die);
    ref_ptr<particle_effect_visual> e = play("short");
    particle_system_visual* s = e->item_system(0);
    step(*e, 10); // past the duration: finish requested
    EXPECT_FALSE(e->is_finishing());
    step(*e, 1); // finish applied: the particles live on
    EXPECT_TRUE(e->is_finishing());
    EXPECT_TRUE(s->is_active());
    EXPECT_EQ(s->instance()->stop_request, 1);
    EXPECT_EQ(e->draw_count(), 1u);
    // Set by hand, since no simulation is there to clear it. The effect leaves its finishing state
    // on the first update that finds no active item.
    s->instance()->active = 0; // the last particle ran out
    step(*e, 1);
    EXPECT_FALSE(e->is_playing());
    EXPECT_FALSE(e->is_finishing());
    EXPECT_EQ(e->draw_count(), 0u);
}

TEST_F(particle_visuals, stopAtOnceEmptiesTheEffect) {
    system("s");
    item(effect("fx"), "s");
    ref_ptr<particle_effect_visual> e = play("fx");
    ASSERT_EQ(e->draw_count(), 1u);
    // Unlike the let-die case there is no finishing phase: a single update later the items, the
    // draw list and the playing state are all gone.
    e->stop(false);
    step(*e, 1);
    EXPECT_FALSE(e->is_playing());
    EXPECT_EQ(e->item_count(), 0u);
    EXPECT_EQ(e->draw_count(), 0u);
}

TEST_F(particle_visuals, loopedChildSpawnsOnlyAsPlayingChild) {
    system("s");
    system("child_sys");
    // A duration of 0 is what makes this effect looped. The child in the next test has a duration
    // of 100 and may be spawned at birth.
    item(effect("looped_child", 0), "child_sys");
    struct row {
        const char* event;
        bool spawned;
    } rows[] = {{"on_birth", false}, {"on_death", false}, {"on_playing", true}};
    for (const row& r : rows) {
        const std::string name = std::string("parent_") + r.event;
        particle_effect_item_desc& it = item(effect(name.c_str()), "s");
        str_shared child("looped_child");
        if (std::string(r.event) == "on_birth") it.on_birth = child;
        if (std::string(r.event) == "on_death") it.on_death = child;
        if (std::string(r.event) == "on_playing") it.on_playing = child;
        debug_lines().clear();
        ref_ptr<particle_effect_visual> e = play(name.c_str());
        particle_system_visual* s = e->item_system(0);
        // The system of a directly played effect raises particle events. With skip_events set, the
        // records written below would be passed over and the spawn counts would prove nothing.
        ASSERT_EQ(s->instance()->skip_events, 0) << r.event;
        particle_record& p = write_particle(*s, 5, particle_new, vec3f{1, 2, 3});
        if (std::string(r.event) == "on_death") set_particle_event_state(p, particle_died);
        step(*e, 1);
        ASSERT_EQ(e->spawned_count(0), r.spawned ? 1u : 0u) << r.event;
        // The event counts as handled even where the spawn was refused, so a refused child moves
        // the particle's state on just as a spawned one does.
        EXPECT_EQ(particle_event_state(p),
                  std::string(r.event) == "on_death" ? particle_death_done : particle_birth_done);
        if (!r.spawned) {
            ASSERT_EQ(debug_lines().size(), 1u);
            EXPECT_EQ(debug_lines()[0],
                      "Can't use looped system 'looped_child' as 'On Birth' child for system.");
            continue;
        }
        // The playing child follows its particle.
        ref_ptr<particle_effect_visual> c(e->spawned(0, 0));
        // The translation is in the fourth column: m[1][3] is the y of the record written at (1,
        // 2, 3), and m[0][3] below is the x after the move to (4, 5, 6).
        EXPECT_FLOAT_EQ(c->emitter().m[1][3], 2.0f);
        p.position = vec3f{4, 5, 6};
        step(*e, 1);
        EXPECT_FLOAT_EQ(c->emitter().m[0][3], 4.0f);
        // The parent's draw list takes in the child's system next to its own.
        EXPECT_EQ(e->draw_count(), 2u);
        // Its particle died: it is let die, not dropped at once.
        set_particle_event_state(p, particle_died);
        step(*e, 1);
        // The reference held in c keeps the child readable after the parent has let go of it.
        EXPECT_FALSE(c->is_playing());
        EXPECT_EQ(e->spawned_count(0), 0u);
    }
}

TEST_F(particle_visuals, spawnedChildHasARootOnlyWithTheEventsRootBit) {
    system("s");
    system("child_sys");
    // The duration of 100 keeps this child from being refused as looped. Its item asks for the
    // root as owner, but the child has a root only if the parent's item carries
    // particle_item_root_birth, which is what the two rows compare.
    item(effect("burst", 100), "child_sys", particle_item_enabled | particle_item_owner_root);
    struct row {
        uint32_t flags;
        bool rooted;
    } rows[] = {{particle_item_enabled, false}, {particle_item_enabled | particle_item_root_birth, true}};
    int n = 0;
    for (const row& r : rows) {
        const std::string name = "parent" + std::to_string(n++);
        item(effect(name.c_str()), "s", r.flags).on_birth = str_shared("burst");
        ref_ptr<particle_effect_visual> e = play(name.c_str());
        write_particle(*e->item_system(0), 1, particle_new, vec3f{0, 0, 0});
        step(*e, 1);
        ASSERT_EQ(e->spawned_count(0), 1u);
        particle_effect_visual* c = e->spawned(0, 0);
        EXPECT_EQ(c->root(), r.rooted ? e.get() : nullptr);
        particle_system_visual* cs = c->item_system(0);
        ASSERT_TRUE(cs->is_active());
        // Children never spawn on their own particles; their systems follow only a root.
        EXPECT_EQ(cs->instance()->skip_events, 1);
        EXPECT_EQ(cs->owner(), r.rooted ? e.get() : nullptr);
    }
}

TEST_F(particle_visuals, physicsHandleSeesBirthsAndDeathsAndNothingSpawns) {
    particle_world world;
    // The physics world has to be in the context before play(), since the physics object is
    // requested while the effect starts.
    ctx.physics = &world;
    particle_system_desc* d = system("s");
    // The preset number is packed into the flags above particle_system_preset_shift, so the 5 put
    // in here must reach the world as 5.
    d->flags = particle_system_physics | (5u << particle_system_preset_shift);
    system("child_sys");
    item(effect("child", 100), "child_sys");
    particle_effect_item_desc& it = item(effect("fx"), "s");
    // The child has a duration and could be spawned by each of these events. With a physics object
    // the births and deaths are reported there and the spawn count stays 0.
    it.on_birth = it.on_death = it.on_playing = str_shared("child");
    ref_ptr<particle_effect_visual> e = play("fx");
    ASSERT_TRUE(world.made);
    EXPECT_EQ(world.preset, 5u);
    particle_system_visual* s = e->item_system(0);
    particle_record& a = write_particle(*s, 1, particle_new, vec3f{0, 0, 0});
    particle_record& b = write_particle(*s, 2, particle_died, vec3f{0, 0, 0});
    step(*e, 1);
    EXPECT_EQ(world.made->born, 1u);
    EXPECT_EQ(world.made->died, 1u);
    EXPECT_GE(world.made->takes, 1u);
    EXPECT_EQ(particle_event_state(a), particle_birth_done);
    EXPECT_EQ(particle_event_state(b), particle_death_done);
    EXPECT_EQ(e->spawned_count(0), 0u);
    // Stopped at once: every particle with an id dies for the physics object.
    e->stop(false);
    step(*e, 1);
    // One death was counted before the stop. The stop reports the records with ids 1 and 2, b
    // included although its death had been handled already, which makes 3.
    EXPECT_EQ(world.made->died, 3u);
}

TEST_F(particle_visuals, systemBoundsScalePerAxisOrFallBackToTheEmitter) {
    system("s");
    item(effect("fx"), "s");
    ref_ptr<particle_effect_visual> e = play("fx");
    particle_system_visual* s = e->item_system(0);
    particle_system_instance& k = *s->instance();
    k.box_min = vec4f{1, 1, 1, 0};
    k.box_max = vec4f{2, 3, 4, 0};
    // The box spans 1 to 2 in x, 1 to 3 in y. Scale 2 makes x 2 to 4, and scale -1 turns y into -1
    // and -3, so the ends must be put back in order for the minimum to stay below the maximum.
    s->set_transform(matrix_43T::identity(), vec3f{0, 0, 0}, vec3f{2, -1, 1});
    s->update_bounds();
    EXPECT_FLOAT_EQ(s->box_min.x, 2.0f);
    EXPECT_FLOAT_EQ(s->box_max.x, 4.0f);
    EXPECT_FLOAT_EQ(s->box_min.y, -3.0f);
    EXPECT_FLOAT_EQ(s->box_max.y, -1.0f);
    // A minimum above the maximum marks an empty box. The bounds then become a small cube around
    // the emitter, 0.001 to each side: 6.999 to 7.001 for an emitter at z = 7.
    k.box_min = vec4f{1, 1, 1, 0};
    k.box_max = vec4f{-1, -1, -1, 0};
    matrix_43T at = matrix_43T::identity();
    at.m[2][3] = 7.0f;
    s->set_transform(at, vec3f{0, 0, 0}, vec3f{1, 1, 1});
    s->update_bounds();
    EXPECT_NEAR(s->box_min.z, 6.999f, 1e-5f);
    EXPECT_NEAR(s->box_max.z, 7.001f, 1e-5f);
}
