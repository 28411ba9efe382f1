// The demo character's model as the build packs it: its instance binds the demo skeleton, the demo
// hit preset and the alias that makes "idle" bring "wave".
#include <gtest/gtest.h>

#include <string>

#include "animation/data/hit_preset.h"
#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_platform_kit.h"
#include "animation/skeleton/skeleton.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/log_recorder.h"

TEST(demo_model, theDemoCharacterGetsItsInstanceWithSkeletonPresetAndAlias) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    anim_resource_manager m({&tree, &records, nullptr});
    test_support::log_recorder log;
    skeleton_instance* inst =
        m.create_instance(str_shared("characters\\demo_npc"), nullptr, model_creation_desc());
    ASSERT_NE(inst, nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    const skeleton* s = inst->get_skeleton();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name().c_str(), "demo_npc");
    EXPECT_EQ(s->bone_count(), 14);
    const model_resource* model = inst->model();
    ASSERT_EQ(model->motion_aliases.size(), 1u);
    EXPECT_STREQ(model->motion_aliases[0].alias.c_str(), "wave");
    EXPECT_EQ(model->skinned, 1u);
    ASSERT_NE(inst->preset(), nullptr);
    EXPECT_EQ(inst->bone_hit_factor(s->find_bone(str_shared("head"))), 2.0f);
    EXPECT_EQ(inst->bone_hit_factor(s->find_bone(str_shared("hand_r"))), 0.5f);
    EXPECT_EQ(inst->bone_hit_factor(s->find_bone(str_shared("pelvis"))), 1.0f);
    EXPECT_STREQ(inst->extra_name().c_str(), "demo_npc");
    // Asking for "idle" keeps its alias too when a flush unloads the rest; the driven bone asked for
    // its twister when the skeleton loaded.
    for (uint16_t i = 0; i < s->motion_count(); ++i)
        ASSERT_NE(s->get_motion(i), nullptr);
    m.request_motion_name(str_shared("idle"));
    m.flush_requests(true);
    for (const char* name : {"idle", "wave", "walk", "twist_hand"}) {
        const bool kept = s->motions()->get(s->find_motion(str_shared(name))) != nullptr;
        EXPECT_EQ(kept, std::string(name) != "walk") << name;
    }
    m.destroy_instance(&inst);
}

// The demo character speaks with the facial actor the build compiles for the default speech
// language: the platform's kit reads it and its bones bind to the skeleton's head and spine.
TEST(demo_model, theDemoSkeletonsFacialActorLoadsThroughThePlatformKit) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    facefx_platform_kit kit;
    anim_resource_manager m({&tree, &records, nullptr, &kit});
    m.set_speech_language(str_shared("us"));
    ref_ptr<skeleton> s = m.get_skeleton(str_shared("demo_npc"), nullptr, anim_flag_shared);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->facefx().c_str(), "demo_npc");
    test_support::log_recorder log;
    m.release_unused_and_preload_facefx();
    EXPECT_TRUE(log.has_line(
        "FX: Actor successfully created: demo_npc / content\\facefx.us\\demo_npc.facefx_ingame"));
    ref_ptr<facefx_actor> a = m.get_facefx_actor(s->facefx(), *s);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->bone_ids.size(), 2u);
    EXPECT_EQ(a->bone_ids[0], s->find_bone(str_shared("head")));
    EXPECT_EQ(a->bone_ids[1], s->find_bone(str_shared("spine")));
    auto* ka = static_cast<plat::face::actor*>(a->kit_actor);
    float start = 0.0f;
    EXPECT_EQ(kit.kit().find_animation(ka, kit.kit().find_group(ka, nullptr), "hello", &start), 0);
    EXPECT_FLOAT_EQ(start, -0.1f);
    a = ref_ptr<facefx_actor>();
    m.shutdown();
}
