/*
 * Checks how a visual_record turns matrices and render resources into an entity's stored
 * transforms, and how a frame's records are shared out in batches. The first tests call push and
 * apply directly on local objects. The fixture tests go through the global g_engine.world_lists
 * instead: records are posted, end_frame forms the batches, and wait_visual_batches returns once
 * they have run, so results are read only after it. The lists and the installed world_entities are
 * global state, which the fixture sets up and puts back around each test.
 */
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"
#include "engine/shell/visual_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts the update_part calls it gets. The counter is atomic because two threads may run batches
// at once; relaxed order is enough as only the total matters.
struct visual : render_resource {
    void dispose(int) override {} // the test owns it
    render_resource* attached_part() override { return part; }
    void update_part() override { updates.fetch_add(1, std::memory_order_relaxed); }
    render_resource* part = nullptr;
    std::atomic<int> updates{0};
};

// Owns the transforms that apply creates, so its destructor frees them; the pointer may still be
// null there, when no record reached the entity.
struct entity : ref_counted {
    void dispose(int) override {}
    weak_ref link() {
        weak_ref r;
        r.set_object(this);
        return r;
    }
    entity_visual_state st;
    // Neither corner is the smaller one on every axis, so bounds are right only if each component
    // is sorted by itself.
    vec4f box[2] = {{1, 2, 3, 4}, {-1, 5, -3, 0}};
    bool has_model = false;
    ~entity() override { visual_transforms::destroy(st.transforms); }
};

matrix placed_at(float x, float y, float z) {
    matrix m;
    // The rotation makes the matrix unsymmetric, so a copy that forgot to transpose would not
    // compare equal.
    matrix::set_euler(m, 0.0f, 0.5f, 0.0f);
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    m.m[3][3] = 1.0f;
    return m;
}

TEST(visual_transforms, aFreshRecordIsMarkedAndEmpty) {
    visual_transforms* t = visual_transforms::create();
    ASSERT_NE(t, nullptr);
    uint32_t bits;
    // The mark is compared as a bit pattern; memcpy reads the float's bytes without breaking the
    // aliasing rules.
    std::memcpy(&bits, &t->slots[0].previous.m[0][0], sizeof bits);
    EXPECT_EQ(bits, 0x7F7FFFFFu);
    EXPECT_EQ(t->count, 0u);
    EXPECT_FALSE(t->attachment.is_alive());
    EXPECT_EQ(uintptr_t(t) % 16, 0u);
    visual_transforms::destroy(t);
}

TEST(visual_record, takesTransposedTransformsAndKeepsLastFramesAsPrevious) {
    visual v;
    entity e;
    matrix where = placed_at(1, 2, 3);
    visual_record r;
    ASSERT_TRUE(r.push(&where, &v));
    r.apply(e.st, nullptr);
    ASSERT_NE(e.st.transforms, nullptr);
    const visual_transforms& t = *e.st.transforms;
    EXPECT_EQ(t.count, 1u);
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(t.slots[0].current.m[c][row], where.m[row][c]) << c << row;
    EXPECT_EQ(t.slots[0].current.m[0][3], 1.0f) << "translation in the fourth value";
    EXPECT_EQ(std::memcmp(&t.slots[0].previous, &t.slots[0].current, sizeof(matrix_43T)), 0)
        << "the first frame shows no motion";
    EXPECT_EQ(t.visuals[0], &v);
    EXPECT_EQ(v.ref_count(), 2) << "the record's and the entity's";

    // A copy, because t refers to the live transforms, which the next apply overwrites.
    const matrix_43T last = t.slots[0].current;
    where = placed_at(7, 8, 9);
    // There is no second push: the record keeps the address of the matrix and reads it at apply
    // time, so x becomes 7. A pushed matrix must therefore outlive the last apply.
    r.apply(e.st, nullptr);
    EXPECT_EQ(std::memcmp(&t.slots[0].previous, &last, sizeof last), 0);
    EXPECT_EQ(t.slots[0].current.m[0][3], 7.0f);
    EXPECT_EQ(v.ref_count(), 2) << "the same visual is not taken twice";
}

TEST(visual_record, anEmptyRecordKeepsTheTransformsOnlyForALiveAttachment) {
    struct keep_case {
        bool attached;
        bool kept;
    };
    for (const keep_case c : {keep_case{true, true}, keep_case{false, false}}) {
        visual v;
        entity e, other;
        matrix where = placed_at(0, 0, 0);
        {
            // The inner scope drops this record's reference, leaving the entity as the visual's
            // only holder before the empty record is applied.
            visual_record first;
            first.push(&where, &v);
            first.apply(e.st, nullptr);
        }
        ASSERT_NE(e.st.transforms, nullptr);
        visual_record empty;
        // The other entity lives to the end of the loop body, so the link is alive during apply; a
        // default link counts as not alive.
        if (c.attached) empty.attachment = other.link();
        empty.apply(e.st, nullptr);
        EXPECT_EQ(e.st.transforms != nullptr, c.kept) << c.attached;
        EXPECT_LE(v.ref_count(), 0) << "the visual is released either way";
    }
}

TEST(visual_record, boundsComeFromTheModelsBoxOrAUnitCube) {
    visual v;
    entity e;
    matrix where = placed_at(0, 0, 0);
    visual_record r;
    r.push(&where, &v);
    // A null box selects the unit cube, -0.5 to 0.5 in all four components, w included.
    r.apply(e.st, nullptr);
    EXPECT_EQ(e.st.bounds_min.x, -0.5f);
    EXPECT_EQ(e.st.bounds_max.w, 0.5f);
    // Minimum and maximum are taken per component: y has 2 and 5, giving 2 to 5, while x has 1 and
    // -1, giving -1 to 1.
    r.apply(e.st, e.box);
    const float lo[4] = {-1, 2, -3, 0}, hi[4] = {1, 5, 3, 4};
    const float* got_lo = &e.st.bounds_min.x;
    const float* got_hi = &e.st.bounds_max.x;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got_lo[i], lo[i]) << i;
        EXPECT_EQ(got_hi[i], hi[i]) << i;
    }
}

TEST(visual_record, aDyingVisualIsHeldAsNull) {
    visual dying;
    entity e;
    // Once claimed, the visual can no longer be taken, so push fills the slot with null but still
    // records the transform.
    ASSERT_TRUE(dying.try_claim());
    matrix where = placed_at(0, 0, 0);
    visual_record r;
    r.push(&where, &dying);
    EXPECT_EQ(r.list.resources[0], nullptr);
    // Even when a record reaches the batch with one, the entity does not keep it.
    r.list.resources[0] = &dying;
    r.apply(e.st, nullptr);
    // The pointer was written past push, so no reference was taken for it; cleared here, the
    // record's destructor has none to release.
    r.list.resources[0] = nullptr;
    ASSERT_NE(e.st.transforms, nullptr);
    EXPECT_EQ(e.st.transforms->visuals[0], nullptr);
}

TEST(visual_record, attachedPartsAreUpdatedAfterTheTransforms) {
    visual v, part;
    entity e;
    v.part = &part;
    matrix where = placed_at(0, 0, 0);
    visual_record r;
    r.push(&where, &v);
    r.apply(e.st, nullptr);
    EXPECT_EQ(part.updates.load(), 1);
}

// Records of changing counts, every visual moving each frame: every slot's current and previous
// transforms follow the plain rule (a slot a record fills takes its transform and keeps the last
// one as previous; any other slot's previous becomes its unchanged current), including slots a
// record gives up, takes back and never uses.
TEST(visual_record, slotsFollowTheirRecordsAsCountsChange) {
    visual v[3];
    for (visual& x : v)
        x.add_ref(); // the test's own, so a released visual can be taken again
    entity e, other;
    // Zeroed because a slot that no record has filled yet is expected to hold zero matrices.
    matrix_43T want_current[3] = {}, want_previous[3] = {};
    bool fresh = true;
    // Slot 1 shows the pattern: filled in frame 0 with x = 1, given up in frames 1 and 2, taken
    // back in frame 3 with x = 31 while its previous still has x = 1.
    const uint32_t counts[] = {2, 1, 1, 3, 0, 2, 3, 1, 0, 1};
    for (uint32_t frame = 0; frame < sizeof counts / sizeof counts[0]; ++frame) {
        const uint32_t n = counts[frame];
        matrix where[3];
        visual_record r;
        r.attachment = other.link(); // count 0 keeps the transforms
        for (uint32_t i = 0; i < n; ++i) {
            where[i] = placed_at(float(frame * 10 + i), float(i), -float(frame));
            ASSERT_TRUE(r.push(&where[i], &v[i]));
        }
        r.apply(e.st, nullptr);
        for (uint32_t i = 0; i < 3; ++i) {
            if (i < n) {
                matrix_43T now;
                for (int c = 0; c < 3; ++c)
                    for (int row = 0; row < 4; ++row)
                        now.m[c][row] = where[i].m[row][c];
                // Only the entity's first frame copies current into previous. Slot 2 is first
                // filled in frame 3, and its previous is then the zero matrix.
                want_previous[i] = fresh ? now : want_current[i];
                want_current[i] = now;
            } else {
                want_previous[i] = want_current[i];
            }
        }
        fresh = false;
        ASSERT_NE(e.st.transforms, nullptr);
        const visual_transforms& t = *e.st.transforms;
        EXPECT_EQ(t.count, n) << frame;
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::memcmp(&t.slots[i].current, &want_current[i], sizeof(matrix_43T)), 0)
                << "frame " << frame << " slot " << i;
            EXPECT_EQ(std::memcmp(&t.slots[i].previous, &want_previous[i], sizeof(matrix_43T)), 0)
                << "frame " << frame << " slot " << i;
            EXPECT_EQ(t.visuals[i], i < n ? &v[i] : nullptr) << "frame " << frame << " slot " << i;
        }
    }
}

// Batch k covers positions 32k to 32k + 32 of list a followed by list b. With 20 and 20, batch 0
// takes all of a and b's first 12, and batch 1 takes b from 12 to 20. A batch past the end gets
// empty ranges.
TEST(visual_batches, rangesSplitTheTwoListsIntoBatchesOf32) {
    struct range_case {
        uint32_t k, a, b;
        update_lists::visual_range want;
    };
    for (const range_case& c :
         {range_case{0, 33, 0, {0, 32, 0, 0}}, range_case{1, 33, 0, {32, 33, 0, 0}},
          range_case{0, 20, 20, {0, 20, 0, 12}}, range_case{1, 20, 20, {20, 20, 12, 20}},
          range_case{0, 0, 0, {0, 0, 0, 0}}, range_case{2, 33, 0, {33, 33, 0, 0}}}) {
        const update_lists::visual_range r = update_lists::visual_batch_range(c.k, c.a, c.b);
        EXPECT_EQ(r.a_first, c.want.a_first) << c.k << " " << c.a << " " << c.b;
        EXPECT_EQ(r.a_end, c.want.a_end) << c.k << " " << c.a << " " << c.b;
        EXPECT_EQ(r.b_first, c.want.b_first) << c.k << " " << c.a << " " << c.b;
        EXPECT_EQ(r.b_end, c.want.b_end) << c.k << " " << c.a << " " << c.b;
    }
}

struct batch_entities : world_entities {
    // The downcast holds because the fixture posts links to entity objects only.
    entity_visual_state* visual(ref_counted* e) override { return &static_cast<entity*>(e)->st; }
    const vec4f* model_box(ref_counted* e) override {
        entity* x = static_cast<entity*>(e);
        return x->has_model ? x->box : nullptr;
    }
};

struct batch_fixture_mt : ::testing::Test {
    batch_entities ents;
    void SetUp() override {
        // Null stands for nothing installed, and TearDown hands the same value back.
        saved_ops = world_entities_present() ? &world_entities_installed() : nullptr;
        world_entities_install(&ents);
        g_engine.world_lists.clear();
    }
    void TearDown() override {
        // Remaining tasks run first, while the lists, the installed ents and the posted objects
        // still exist.
        g_engine.tasks.run_all();
        g_engine.world_lists.clear();
        world_entities_install(saved_ops);
    }
    // One record per entity, each with the entity's visual.
    void post(uint32_t n) {
        // Expects both vectors to be empty: the second loop indexes from 0, so leftovers would be
        // posted in place of the new objects.
        for (uint32_t i = 0; i < n; ++i) {
            entities.push_back(std::make_unique<entity>());
            visuals.push_back(std::make_unique<visual>());
            // Each visual is its own attached part, so one applied record adds exactly one to its
            // counter.
            visuals.back()->part = visuals.back().get();
        }
        for (uint32_t i = 0; i < n; ++i) {
            visual_record r;
            r.entity = entities[i]->link();
            r.push(&where, visuals[i].get());
            g_engine.world_lists.post_visual(r);
        }
    }
    int applied() const {
        int n = 0;
        for (const auto& v : visuals)
            n += v->updates.load();
        return n;
    }
    world_entities* saved_ops = nullptr;
    // A member, not a local of post, since the records hold its address until their batches run.
    matrix where = placed_at(1, 1, 1);
    std::vector<std::unique_ptr<visual>> visuals; // outlive the entities holding them
    std::vector<std::unique_ptr<entity>> entities;
};

TEST_F(batch_fixture_mt, recordsAreAppliedOnceByTheirBatches) {
    struct count_case {
        uint32_t records, batches;
    };
    // 33 records make a full batch of 32 and one of 1; 40 make 32 and 8; none make no batch.
    for (const count_case c : {count_case{0, 0}, count_case{33, 2}, count_case{40, 2}}) {
        post(c.records);
        g_engine.world_lists.end_frame();
        EXPECT_EQ(g_engine.world_lists.visual_batches(), c.batches) << c.records;
        g_engine.world_lists.wait_visual_batches();
        EXPECT_EQ(applied(), int(c.records)) << c.records;
        for (const auto& e : entities)
            EXPECT_NE(e->st.transforms, nullptr);
        // The frame's remaining work is finished before the entities and visuals it may refer to
        // are freed.
        g_engine.world_lists.run(0, false, 0);
        g_engine.tasks.run_all();
        entities.clear();
        visuals.clear();
    }
}

TEST_F(batch_fixture_mt, aDeadEntitysRecordIsSkipped) {
    post(2);
    // The new entity takes the same address, so the link has to notice the death by something
    // other than the pointer. The unique_ptr keeps owning a live object.
    entities[0]->~entity();
    new (entities[0].get()) entity(); // a new object: the old link reads empty
    g_engine.world_lists.end_frame();
    g_engine.world_lists.wait_visual_batches();
    EXPECT_EQ(applied(), 1);
    EXPECT_EQ(entities[0]->st.transforms, nullptr);
}

// No workers: the main thread and the game thread both wait, and between them run every batch.
TEST_F(batch_fixture_mt, theMainAndTheGameThreadBothWaitRunningBatches) {
    // 200 records make seven batches, six of 32 and one of 8, for the two threads to share.
    post(200);
    g_engine.world_lists.end_frame();
    std::thread game([] { g_engine.world_lists.wait_visual_batches(); });
    g_engine.world_lists.wait_visual_batches();
    // Joined before the checks, so the game thread's batches are finished and counted.
    game.join();
    EXPECT_EQ(g_engine.world_lists.outstanding.load(), 0);
    EXPECT_EQ(applied(), 200);
}

} // namespace
