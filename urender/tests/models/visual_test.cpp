// Visual classes: the factory's type table, the pools' block growth, levels of detail, hierarchy
// bounds and what a copy owns.
#include <gtest/gtest.h>

#include <vector>

#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"

namespace visual_test_cases {

// Builds a static part with a given vertex count and box, by default the unit box. The count is a
// plain number with no vertex data supplied for it, so limits can be tested with large parts at no
// cost.
ref_ptr<visual> part(uint32_t vertices, vec4f mn = {0, 0, 0, 0}, vec4f mx = {1, 1, 1, 0}) {
    ref_ptr<visual> v = create_visual(visual_static_part);
    static_cast<static_part*>(v.get())->vertices = vertices;
    v->set_box(mn, mx);
    return v;
}

// The cast is unchecked, so the caller must pass a visual created with a hierarchy type.
hierarchy_model* as_hierarchy(const ref_ptr<visual>& v) {
    return static_cast<hierarchy_model*>(v.get());
}

TEST(visual, factoryMakesTheTableTypesAndNothingElse) {
    const uint8_t known[] = {0, 1, 2, 3, 4, 5, 8, 11, 12, 13};
    for (uint8_t t : known) {
        ref_ptr<visual> v = create_visual(t);
        ASSERT_TRUE(v) << int(t);
        EXPECT_EQ(v->type_code(), t);
        EXPECT_TRUE(v->box_empty()) << "a new visual holds the empty box";
        EXPECT_FLOAT_EQ(v->size_factor, 1.0f);
    }
    // The recorder is made anew for each code, so a line logged for one refusal can't pass for the
    // next one's.
    for (uint8_t t : {6, 7, 9, 10, 14, 127, 255}) {
        test_support::log_recorder log;
        EXPECT_FALSE(create_visual(uint8_t(t))) << t;
        EXPECT_FALSE(log.lines().empty()) << t;
        EXPECT_EQ(visual_pool_info(uint8_t(t)).per_block, 0u);
    }
}

// Counts are compared with a snapshot, not with zero, since blocks stay when objects go and
// earlier tests may have left some. With 10 slots free and 256 per block, 10 creations add no
// block, the 11th adds one, 255 more fill it and the next adds a second.
TEST(visual, poolsTakeOneBlockPerFullLoadOfLiveObjects) {
    const struct {
        uint8_t type;
        uint32_t per_block;
    } cases[] = {{visual_hierarchy, 256}, {visual_soft, 16}, {visual_particle_system, 128}};
    for (const auto& c : cases) {
        const visual_pool_stats start = visual_pool_info(c.type);
        ASSERT_EQ(start.per_block, c.per_block);
        std::vector<ref_ptr<visual>> live;
        // Use up what the existing blocks still hold: no new block.
        for (uint32_t i = 0; i < start.free; ++i)
            live.push_back(create_visual(c.type));
        EXPECT_EQ(visual_pool_info(c.type).blocks, start.blocks);
        // One past a full load takes exactly one block, and its slots last a whole block.
        live.push_back(create_visual(c.type));
        EXPECT_EQ(visual_pool_info(c.type).blocks, start.blocks + 1) << int(c.type);
        // Starts at 1 because the creation above already took the new block's first slot.
        for (uint32_t i = 1; i < c.per_block; ++i)
            live.push_back(create_visual(c.type));
        EXPECT_EQ(visual_pool_info(c.type).blocks, start.blocks + 1);
        live.push_back(create_visual(c.type));
        EXPECT_EQ(visual_pool_info(c.type).blocks, start.blocks + 2);
        for (const ref_ptr<visual>& v : live)
            ASSERT_TRUE(v);
        // Released slots are reused; blocks stay.
        const uint32_t n = uint32_t(live.size());
        // The size had to be noted first, as it is zero after this; dropping the references is
        // what returns the slots.
        live.clear();
        EXPECT_EQ(visual_pool_info(c.type).blocks, start.blocks + 2);
        // Both added blocks are wholly free again, besides the slots that were free at the start:
        // 10 + 2 * 256 = 522 in the same example.
        EXPECT_EQ(visual_pool_info(c.type).free, start.free + 2 * c.per_block);
        EXPECT_EQ(n, start.free + c.per_block + 1);
    }
}

// The centre is the box's midpoint and the radius half its diagonal: half sizes 2, 1 and 2 give
// sqrt(4 + 1 + 4) = 3.
TEST(visual, setBoxRecomputesTheSphere) {
    ref_ptr<visual> v = part(0, {-1, 0, 2, 0}, {3, 2, 6, 0});
    EXPECT_FLOAT_EQ(v->center.x, 1.0f);
    EXPECT_FLOAT_EQ(v->center.y, 1.0f);
    EXPECT_FLOAT_EQ(v->center.z, 4.0f);
    EXPECT_FLOAT_EQ(v->radius, 3.0f);
}

// A hierarchy whose only child has an empty box falls back to the box from 0 to 1, with radius
// sqrt(3) / 2 = 0.866. Once a child has a real box, neither the fallback nor the empty child
// counts.
TEST(visual, hierarchyBoundsUniteNonEmptyChildrenElseUnitBox) {
    ref_ptr<visual> h = create_visual(visual_hierarchy);
    as_hierarchy(h)->add_child(create_visual(visual_static_part).get()); // empty box
    h->update_bounds(nullptr);
    EXPECT_FLOAT_EQ(h->box_min.x, 0.0f);
    EXPECT_FLOAT_EQ(h->box_max.z, 1.0f);
    EXPECT_FLOAT_EQ(h->radius, 0.8660254f);
    EXPECT_FLOAT_EQ(h->center.y, 0.5f);

    as_hierarchy(h)->add_child(part(0, {-2, 0, 0, 0}, {0, 1, 1, 0}).get());
    as_hierarchy(h)->add_child(part(0, {0, 0, 0, 0}, {1, 3, 1, 0}).get());
    h->update_bounds(nullptr);
    EXPECT_FLOAT_EQ(h->box_min.x, -2.0f);
    EXPECT_FLOAT_EQ(h->box_max.y, 3.0f);
    EXPECT_FLOAT_EQ(h->box_max.x, 1.0f);

    // A transform scales the parts' boxes about the origin by its row lengths.
    matrix m = matrix::identity();
    m.m[0][0] = 2.0f;
    m.m[1][0] = 3.0f; // row 1 length 3 * sqrt(2)
    m.m[1][1] = 3.0f;
    m.m[3][0] = 100.0f; // translation ignored
    h->update_bounds(&m);
    // Row 0 has length 2, so -2 becomes -4; with the translation it would be 96. Row 1 has length
    // sqrt(9 + 9), so 3 becomes about 12.73.
    EXPECT_FLOAT_EQ(h->box_min.x, -4.0f);
    EXPECT_NEAR(h->box_max.y, 9.0f * 1.41421356f, 1e-4f);
}

TEST(visual, childWithoutGeometryIsNotAdded) {
    ref_ptr<visual> h = create_visual(visual_hierarchy);
    ref_ptr<visual> hollow = part(10);
    static_cast<static_part*>(hollow.get())->geometry = false;
    // A refused child leaves no trace: below, the count is 1 and the vertices are 10, not 20.
    EXPECT_FALSE(as_hierarchy(h)->add_child(hollow.get()));
    EXPECT_FALSE(as_hierarchy(h)->add_child(nullptr));
    EXPECT_TRUE(as_hierarchy(h)->add_child(part(10).get()));
    EXPECT_EQ(as_hierarchy(h)->child_count(), 1u);
    EXPECT_EQ(h->vertex_count(), 10u);
}

TEST(visual, lodSlotsNormaliseToNoneOneOrTwo) {
    ref_ptr<visual> a = part(5), b = part(3);
    // slot1 and slot2 are what the model is given, the rest what must come out. A lone LOD fills
    // both slots, from whichever slot it came, yet counts once, and only a lone second one is
    // reported.
    const struct {
        visual* slot1;
        visual* slot2;
        uint32_t count;
        visual* lod0;
        visual* lod1;
        bool warns; // "second lod is present but not the first one"
    } cases[] = {
        {nullptr, nullptr, 0, nullptr, nullptr, false}, {a.get(), a.get(), 1, a.get(), a.get(), false},
        {a.get(), b.get(), 2, a.get(), b.get(), false}, {a.get(), nullptr, 1, a.get(), a.get(), false},
        {nullptr, b.get(), 1, b.get(), b.get(), true},
    };
    for (const auto& c : cases) {
        ref_ptr<visual> h = create_visual(visual_hierarchy);
        h->name = str_shared("m");
        as_hierarchy(h)->add_child(part(1000).get());
        as_hierarchy(h)->set_lod(0, c.slot1);
        as_hierarchy(h)->set_lod(1, c.slot2);
        test_support::log_recorder log;
        as_hierarchy(h)->normalise_lods(true);
        EXPECT_EQ(h->lod_count(), c.count);
        EXPECT_EQ(h->lod(0), c.lod0);
        EXPECT_EQ(h->lod(1), c.lod1);
        EXPECT_EQ(
            log.has_line("!Invalid model: {model:m} (second lod is present but not the first one). Please "
                         "resave it in model editor!"),
            c.warns);
    }
}

// The maximum reported is half of the 1000 base vertices, but the warning starts later, above 1000
// * 5 / 9 = 555.6: 555 passes and 556 warns, still quoting 500.
TEST(visual, lodVertexLimitsWarnAboveFiveNinths) {
    const struct {
        uint32_t lod1;
        bool warns;
    } cases[] = {{556, true}, {555, false}};
    for (const auto& c : cases) {
        ref_ptr<visual> h = create_visual(visual_hierarchy);
        h->name = str_shared("m");
        as_hierarchy(h)->add_child(part(1000).get());
        as_hierarchy(h)->set_lod(0, part(c.lod1).get());
        test_support::log_recorder log;
        as_hierarchy(h)->normalise_lods(true);
        char line[128];
        std::snprintf(line, sizeof line,
                      "!Invalid model: {model:m} (lod1 has too many vertices (%u of maximum 500)).", c.lod1);
        EXPECT_EQ(log.has_line(line), c.warns) << c.lod1;
    }
    // A second LOD larger than the first is a content fault too.
    ref_ptr<visual> h = create_visual(visual_hierarchy);
    h->name = str_shared("m");
    as_hierarchy(h)->add_child(part(1000).get());
    as_hierarchy(h)->set_lod(0, part(100).get());
    as_hierarchy(h)->set_lod(1, part(200).get());
    test_support::log_recorder log;
    as_hierarchy(h)->normalise_lods(true);
    EXPECT_TRUE(log.has_line("!Invalid model: {model:m} (second lod has more vertices than the first one). "
                             "Please resave it in model editor!"));
    // The second LOD's maximum is quoted as a twentieth of the base, 1000 / 20 = 50, and one call
    // reports both faults.
    EXPECT_TRUE(log.has_line("!Invalid model: {model:m} (lod2 has too many vertices (200 of maximum 50))."));
}

TEST(visual, cloneCopiesChildrenAndSharesOneLodCloneForBothSlots) {
    ref_ptr<visual> h = create_visual(visual_hierarchy);
    h->name = str_shared("crate");
    h->type_word |= visual_flag_no_shadow;
    h->engine_material = 7;
    ref_ptr<visual> child = part(8);
    as_hierarchy(h)->add_child(child.get());
    ref_ptr<visual> lod = create_visual(visual_hierarchy);
    as_hierarchy(lod)->add_child(part(4).get());
    // Only slot 0 is set; normalising fills slot 1 with the same LOD, so the clone has two slots
    // naming one object to reproduce.
    as_hierarchy(h)->set_lod(0, lod.get());
    as_hierarchy(h)->normalise_lods(false);
    ref_ptr<visual> variant = part(1);
    as_hierarchy(h)->variants.push_back(variant);

    ref_ptr<visual> c = h->clone();
    ASSERT_TRUE(c);
    ASSERT_NE(c.get(), h.get());
    EXPECT_EQ(c->type_code(), visual_hierarchy);
    EXPECT_TRUE(c->type_word & visual_flag_no_shadow);
    EXPECT_EQ(c->engine_material, 7);
    EXPECT_STREQ(c->name.c_str(), "crate");
    ASSERT_EQ(as_hierarchy(c)->child_count(), 1u);
    // The child is a new object, and the count of 8 shows that it was copied with its contents and
    // not added twice.
    EXPECT_NE(as_hierarchy(c)->child(0), child.get());
    EXPECT_EQ(c->vertex_count(), 8u);
    EXPECT_EQ(c->lod_count(), 1u);
    EXPECT_NE(c->lod(0), lod.get());
    EXPECT_EQ(c->lod(0), c->lod(1));
    ASSERT_EQ(as_hierarchy(c)->variants.size(), 1u);
    EXPECT_EQ(as_hierarchy(c)->variants[0].get(), variant.get()) << "variants are shared, not cloned";
}

// The batch is how many whole bone sets fit in 80, so 16 bones give 80 / 16 = 5. No bones gives 0
// instead of a division by zero. A part that no model has taken stays unbound.
TEST(visual, skinnedPartPaletteBatchAndBinding) {
    const struct {
        uint32_t bones;
        uint32_t batch;
    } cases[] = {{0, 0}, {1, 80}, {16, 5}, {80, 1}};
    for (const auto& c : cases) {
        ref_ptr<visual> v = create_visual(visual_skinned_part);
        for (uint32_t i = 0; i < c.bones; ++i)
            static_cast<skinned_part*>(v.get())->bones.push_back(uint8_t(i));
        EXPECT_EQ(v->palette_batch(), c.batch) << c.bones;
        EXPECT_FALSE(v->is_bound());
    }
}

TEST(visual, clonedSkinnedModelOwnsItsPartsAndHasItsOwnInstance) {
    using namespace model_fixture;
    model_anim_desc d;
    d.type = 3;
    d.skeleton_name = str_shared("rig");
    // The names have to match: the description's skeleton "rig" leads to rig.skeleton.bin, and
    // "npc" below to npc.model.
    model_fixture::content tree({{"content\\meshes\\rig.skeleton.bin", skeleton_bytes()},
                                 {"content\\meshes\\npc.model", model_bytes(d)}});
    ref_ptr<render_model> m(skinned_model::create("npc", tree.fs.get(), tree.manager.get()));
    ASSERT_TRUE(m && m->get_skeleton());
    skinned_model* src = static_cast<skinned_model*>(m.get());
    ASSERT_EQ(src->type_code(), 3);
    ref_ptr<visual> p = create_visual(visual_skinned_part);
    src->add_child(p.get());
    ref_ptr<visual> lod = create_visual(visual_hierarchy_lod);
    ref_ptr<visual> lod_part = create_visual(visual_skinned_part);
    // The LOD gets a skinned part of its own, so the clone has to bind parts below its LOD as well
    // as its direct children.
    static_cast<hierarchy_model*>(lod.get())->add_child(lod_part.get());
    src->set_lod(0, lod.get());
    src->normalise_lods(false);

    ref_ptr<visual> c = src->clone();
    ASSERT_TRUE(c);
    skinned_model* copy = static_cast<skinned_model*>(c.get());
    ASSERT_NE(copy, src);
    ASSERT_TRUE(copy->get_skeleton());
    EXPECT_NE(copy->get_skeleton(), src->get_skeleton());
    ASSERT_EQ(copy->child_count(), 1u);
    // The owner has to be the copy: a part still naming the source would belong to a model with
    // another skeleton instance.
    EXPECT_EQ(static_cast<skinned_part*>(copy->child(0))->owner, copy);
    EXPECT_TRUE(copy->child(0)->is_bound());
    auto* copy_lod = static_cast<hierarchy_model*>(copy->lod(0));
    ASSERT_TRUE(copy_lod && copy_lod->child_count() == 1);
    EXPECT_EQ(static_cast<skinned_part*>(copy_lod->child(0))->owner, copy);
    // The source's parts were not bound by the copy.
    EXPECT_EQ(static_cast<skinned_part*>(p.get())->owner, nullptr);
}

} // namespace visual_test_cases
