// What the renderer's views get of the entities: the visuals the batches applied, with their
// transforms, from a table that starts again each frame; the placed box for the occlusion test.
#include "engine/shell/visual_record.h"
#include "game/level/entity_render_source.h"
#include "game/level/entity_wallmarks.h"
#include "game/tests/test_entity.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/models/visual.h"
#include "core/taskpool/taskpool.h"
#include "urender/scene/lighting/object_ambient.h"

#include <new>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct shown_entity : test_entity {
    shown_entity() { add_ref(); }
    // Gives the entity applied models, as the batches would: the first at x, the second as given.
    void show(render_model* v, float x, uint32_t count, render_model* second = nullptr) {
        visual_state.transforms = visual_transforms::create();
        ASSERT_NE(visual_state.transforms, nullptr);
        visual_transforms& t = *visual_state.transforms;
        t.count = count;
        t.slots[0].current = matrix_43T::identity();
        t.slots[0].current.m[0][3] = x;
        t.slots[1].current = matrix_43T::identity();
        for (render_model* m : {v, second})
            if (m) m->add_ref();
        t.visuals[0] = v;
        t.visuals[1] = second;
    }
};

TEST(entity_render_source, entitiesGiveTheirAppliedVisualsOthersNothing) {
    entity_render_source source;
    ref_ptr<visual> part = create_visual(visual_static_part);
    source.begin_views();
    struct bare_proxy : spatial_proxy {
    } not_entity;
    shown_entity never_applied, two_slots, only_dying;
    two_slots.show(part.get(), 3.0f, 2);
    only_dying.show(nullptr, 0.0f, 1);

    EXPECT_EQ(source.renderable_of(not_entity), nullptr) << "static collision and the like";
    EXPECT_EQ(source.renderable_of(never_applied), nullptr);
    EXPECT_EQ(source.renderable_of(only_dying), nullptr) << "a dying visual is held as null";
    renderable* r = source.renderable_of(two_slots);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->part_count, 1u) << "the null second visual is left out";
    EXPECT_EQ(r->parts[0].v, part.get());
    EXPECT_EQ(r->parts[0].transform.m[0][3], 3.0f);
    EXPECT_EQ(r->next, nullptr);
}

// A missing model file leaves its entity a named model that is no visual: the views must never
// take it for one (its fields end where a visual's type word begins).
TEST(entity_render_source, aModelThatIsNoVisualIsLeftOut) {
    entity_render_source source;
    ref_ptr<render_model> stand_in(new render_model);
    ref_ptr<visual> part = create_visual(visual_static_part);
    source.begin_views();
    shown_entity only_stand_in, both;
    only_stand_in.show(stand_in.get(), 0.0f, 1);
    both.show(stand_in.get(), 0.0f, 2, part.get());
    EXPECT_EQ(stand_in->as_visual(), nullptr);
    EXPECT_EQ(source.renderable_of(only_stand_in), nullptr);
    renderable* r = source.renderable_of(both);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->part_count, 1u);
    EXPECT_EQ(r->parts[0].v, part.get()) << "the visual in the second slot still draws";
}

TEST(entity_render_source, theFramesTableRunsOutAndStartsAgain) {
    entity_render_source source;
    ref_ptr<visual> part = create_visual(visual_static_part);
    shown_entity e;
    e.show(part.get(), 0.0f, 1);
    EXPECT_EQ(source.renderable_of(e), nullptr) << "before the first frame there is no table";
    source.begin_views();
    renderable* first = nullptr;
    for (uint32_t i = 0; i < entity_render_source::capacity; ++i) {
        renderable* r = source.renderable_of(e);
        ASSERT_NE(r, nullptr) << i;
        if (!i) first = r;
    }
    EXPECT_EQ(source.renderable_of(e), nullptr) << "the table is full";
    source.begin_views();
    EXPECT_EQ(source.renderable_of(e), first);
}

// Views on several threads share the frame's table: no slot goes to two of them, and a source made
// where another was does not reuse a run a thread kept from the old one.
TEST(entity_render_source, threadsNeverShareASlot) {
    ref_ptr<visual> part = create_visual(visual_static_part);
    shown_entity e;
    e.show(part.get(), 0.0f, 1);
    alignas(entity_render_source) unsigned char place[sizeof(entity_render_source)];
    auto* old_source = new (place) entity_render_source;
    old_source->begin_views();
    ASSERT_NE(old_source->renderable_of(e), nullptr) << "this thread keeps a run of the old source";
    old_source->~entity_render_source();
    auto* source = new (place) entity_render_source;
    source->begin_views();
    constexpr uint32_t threads = 4, each = 100;
    std::vector<renderable*> got[threads + 1];
    {
        std::vector<std::thread> pool;
        for (uint32_t t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (uint32_t i = 0; i < each; ++i)
                    got[t].push_back(source->renderable_of(e));
            });
        for (uint32_t i = 0; i < each; ++i)
            got[threads].push_back(source->renderable_of(e));
        for (std::thread& t : pool)
            t.join();
    }
    std::set<renderable*> seen;
    for (const auto& list : got)
        for (renderable* r : list) {
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(seen.insert(r).second) << "a slot handed out twice";
        }
    EXPECT_EQ(seen.size(), size_t(threads + 1) * each);
    source->~entity_render_source();
}

TEST(entity_render_source, theWorldBoxIsTheModelBoxPlacedByTheFirstTransform) {
    entity_render_source source;
    ref_ptr<visual> part = create_visual(visual_static_part);
    shown_entity e;
    vec3f lo{9, 9, 9}, hi{9, 9, 9};
    EXPECT_FALSE(source.world_box(e, lo, hi)) << "nothing applied yet";
    e.show(part.get(), 3.0f, 1);
    e.visual_state.bounds_min = {-0.5f, 0.0f, -0.25f, 0};
    e.visual_state.bounds_max = {0.5f, 1.0f, 0.25f, 0};
    // Turned a quarter about y and doubled.
    matrix_43T& t = e.visual_state.transforms->slots[0].current;
    t.m[0][0] = 0, t.m[0][2] = 2, t.m[1][1] = 2, t.m[2][0] = -2, t.m[2][2] = 0;
    ASSERT_TRUE(source.world_box(e, lo, hi));
    EXPECT_NEAR(lo.x, 2.5f, 1e-5f);
    EXPECT_NEAR(hi.x, 3.5f, 1e-5f);
    EXPECT_NEAR(lo.y, 0.0f, 1e-5f);
    EXPECT_NEAR(hi.y, 2.0f, 1e-5f);
    EXPECT_NEAR(lo.z, -1.0f, 1e-5f);
    EXPECT_NEAR(hi.z, 1.0f, 1e-5f);
}

// The ambient factor of a drawn entity lives in the entity's own flag word, not in the frame's
// renderable: the frame's update glides it there, and the measurement the update asked for reaches
// the entity through its weak reference and stores its target there too.
TEST(entity_render_source, anEntitysAmbientWordLastsAcrossFramesAndItsMeasurementReachesIt) {
    entity_render_source source;
    ref_ptr<visual> part = create_visual(visual_static_part);
    shown_entity e;
    e.show(part.get(), 0.0f, 1);
    e.centre = {1.0f, 2.0f, 3.0f};
    e.render_flags = ambient_bits::with_target(spatial_object::render_flags_initial, 1000);
    object_ambient ambient;
    ambient.set_objects(&source);
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        source.begin_views();
        renderable* r = source.renderable_of(e);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(source.owner_of(*r).get<uobject>(), &e);
        const vec3f at = lighting_position(*r, &source);
        EXPECT_NEAR(at.x, 1.0f, 0.002f);
        EXPECT_NEAR(at.z, 3.0f, 0.002f);
        ambient.begin_frame(frame, 0.0f, vec3f{0, 0, 0});
        ambient.update_object_ambient(*r);
        EXPECT_EQ(r->flags, 0u) << "the frame's renderable keeps nothing";
        EXPECT_EQ(e.render_flags & ambient_bits::frame_mask, frame);
        EXPECT_NE(e.render_flags & ambient_bits::initialised, 0u);
        if (frame == 1) {
            EXPECT_EQ(ambient_bits::current(e.render_flags), 1000u) << "the first frame takes the target";
            EXPECT_EQ(ambient.request_count(), 1u) << "and asks for a measurement";
            ambient.queue_ambient_tasks(nullptr);
            EXPECT_EQ(e.render_flags & ambient_bits::requested, 0u);
            EXPECT_EQ(ambient_bits::target(e.render_flags), 57343u) << "no collision world: every ray open";
        } else {
            EXPECT_EQ(ambient.request_count(), 0u) << "measured, it asks no more";
            EXPECT_EQ(ambient_bits::target(e.render_flags), 57343u);
        }
    }
    renderable other;
    EXPECT_TRUE(source.owner_of(other).empty()) << "a renderable this source did not hand out";
    EXPECT_FALSE(source.within_range(other, vec3f{0, 0, 0}));
}

// The game changes an entity's own bits of its flag word while the pool's workers measure it and
// store their targets in the same word: neither side loses the other's change.
TEST(entity_render_source_mt, theGameAndTheMeasurementsChangeOneWordWithoutLosingEither) {
    entity_render_source source;
    ref_ptr<visual> part = create_visual(visual_static_part);
    shown_entity e;
    e.show(part.get(), 0.0f, 1);
    taskpool pool;
    pool.start_workers(6);
    constexpr uint64_t own = uint64_t(1) << 47, other = uint64_t(1) << 48;
    {
        object_ambient ambient;
        ambient.set_objects(&source);
        for (uint32_t frame = 1; frame <= 200; ++frame) {
            // Each frame asks again, as a moved entity does.
            e.change_render_flags(uint64_t(0xFFFF) << ambient_bits::target_shift, ambient_bits::requested);
            source.begin_views();
            renderable* r = source.renderable_of(e);
            ASSERT_NE(r, nullptr);
            ambient.begin_frame(frame, 0.016f, vec3f{0, 0, 0});
            ambient.update_object_ambient(*r);
            ambient.queue_ambient_tasks(&pool);
            for (int i = 0; i < 50; ++i) {
                e.change_render_flags(own | other, (i & 1) ? own : other);
                e.update_render_flags([](uint64_t w) { return w ^ own ^ other; });
            }
            while (ambient.measurements_running())
                std::this_thread::yield();
            EXPECT_EQ(e.render_word() & (own | other), other) << frame << ": the game's last change stays";
            EXPECT_EQ(ambient_bits::target(e.render_word()), 57343u)
                << frame << ": the measurement's target stays";
        }
    }
    pool.stop_workers();
}

// A bone mark keeps its entity's reference; when the marks are drawn the entity answers through it
// while it lives: its own reference, world matrix, model and sphere.
TEST(entity_wallmarks, aMarksEntityAnswersThroughItsReferenceWhileItLives) {
    entity_wallmark_objects objects;
    weak_ref link;
    {
        test_entity e;
        e.add_ref();
        e.centre = {1.0f, 2.0f, 3.0f};
        e.radius = 0.5f;
        matrix m = matrix::identity();
        m.m[3][0] = 4.0f;
        e.set_transform(m, 0);
        entity_wallmark_target direct(e);
        link = direct.wallmark_link();
        ASSERT_EQ(link.get<uobject>(), &e);
        struct seen {
            weak_ref link;
            vec4f sphere;
            float x;
            bool model;
        } got{};
        ASSERT_TRUE(objects.with_target(
            link,
            [](void* p, wallmark_target& t) {
                auto& g = *static_cast<seen*>(p);
                g.link = t.wallmark_link();
                g.sphere = t.wallmark_sphere();
                g.x = t.render_transform().m[3][0];
                g.model = t.wallmark_model() != nullptr;
            },
            &got));
        EXPECT_EQ(got.link.get<uobject>(), &e);
        EXPECT_EQ(got.sphere.y, 2.0f);
        EXPECT_EQ(got.sphere.w, 0.5f);
        EXPECT_EQ(got.x, 4.0f);
        EXPECT_FALSE(got.model) << "no model";
        EXPECT_EQ(direct.wallmark_query(0, vec4f{0, 0, 0, 1}, vec4f{0, 1, 0, 0}), 0u) << "a base class";
    }
    bool called = false;
    EXPECT_FALSE(objects.with_target(
        link, [](void* p, wallmark_target&) { *static_cast<bool*>(p) = true; }, &called))
        << "the entity is gone";
    EXPECT_FALSE(called);
}

} // namespace
