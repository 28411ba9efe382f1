// The release of models and skeletons: a model takes its skeleton along unless another holds it.
#include "animation/model/model_resource.h"

#include <gtest/gtest.h>

namespace {

// Counts destroyed skeletons, since a freed object can't be asked. The tests share it, so each one
// that reads it sets it to 0 first.
int g_skeletons_gone = 0;
struct watched_skeleton : skeleton {
    ~watched_skeleton() override { ++g_skeletons_gone; }
};

// The model takes its own reference to `s`, which may be null, and is returned without a holder:
// the caller wraps it in a ref_ptr or deletes it. The names, nested entries and alias give the
// release something to free at each level.
model_resource* model_of(skeleton* s) {
    model_resource* m = new model_resource;
    m->name = str_shared("props\\crate");
    m->skeleton_ref = ref_ptr<skeleton>(s);
    m->cform_names[2] = str_shared("diffuse");
    m->melees.base.push_back(pair_u16{1, 2});
    m->melees.variants.push_back(model_id_variant{str_shared("hands"), {}});
    m->melees.variants.back().entries.push_back(pair_u16{3, 4});
    m->motion_aliases.push_back(motion_alias{str_shared("idle"), str_shared("last")});
    return m;
}

TEST(model_release, anEmptySlotDoesNothingAndAFullOneIsEmptiedFirst) {
    skeleton* none = nullptr;
    skeleton_delete(none);
    model_resource* no_model = nullptr;
    model_resource_delete(no_model);
    EXPECT_EQ(none, nullptr);
    g_skeletons_gone = 0;
    skeleton* s = new watched_skeleton;
    skeleton_delete(s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(g_skeletons_gone, 1);
    model_resource* m = model_of(nullptr);
    model_resource_delete(m);
    EXPECT_EQ(m, nullptr);
}

TEST(model_release, theLastModelTakesItsSkeletonUnlessAnotherHoldsIt) {
    const struct {
        bool held_elsewhere;
        int gone_after_models;
    } cases[] = {{false, 1}, {true, 0}};
    for (const auto& c : cases) {
        g_skeletons_gone = 0;
        skeleton* s = new watched_skeleton;
        ref_ptr<skeleton> holder;
        if (c.held_elsewhere) holder = ref_ptr<skeleton>(s);
        // Each model holds its own reference, so dropping `a` leaves the count at 0, and dropping
        // `b` destroys the skeleton only when `holder` is empty.
        ref_ptr<model_resource> a(model_of(s)), b(model_of(s));
        a = ref_ptr<model_resource>();
        EXPECT_EQ(g_skeletons_gone, 0) << "the second model still holds it";
        b = ref_ptr<model_resource>();
        EXPECT_EQ(g_skeletons_gone, c.gone_after_models) << "held elsewhere " << c.held_elsewhere;
        // With an empty holder this changes nothing and the count stays 1, so the skeleton wasn't
        // destroyed twice. Otherwise it drops the last reference and the count goes from 0 to 1.
        holder = ref_ptr<skeleton>();
        EXPECT_EQ(g_skeletons_gone, 1);
    }
}

TEST(model_release, tableVariantsGoWithTheirNamesAndTheListsStorage) {
    model_id_table list;
    list.variants.push_back(model_id_variant{str_shared("a"), {}});
    list.variants.push_back(model_id_variant{str_shared("b"), {}});
    list.variants[1].entries.push_back(pair_u16{7, 7});
    list.base.push_back(pair_u16{1, 1});
    // The checks on capacity matter here: clearing alone would bring the size to 0 but could keep
    // the storage.
    list.free();
    EXPECT_EQ(list.variants.size(), 0u);
    EXPECT_EQ(list.variants.capacity(), 0u);
    EXPECT_EQ(list.base.capacity(), 0u);
    u_vector<model_id_variant> named;
    named.push_back(model_id_variant{str_shared("c"), {}});
    named_array_list_free(named);
    EXPECT_EQ(named.size(), 0u);
    EXPECT_EQ(named.capacity(), 0u);
    // A local object, so its destructor still runs after both explicit calls.
    model_resource m;
    m.destroy();
    m.destroy(); // twice is harmless
    EXPECT_TRUE(m.name.is_null());
}

} // namespace
