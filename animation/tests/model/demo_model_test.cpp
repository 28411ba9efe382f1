// The demo character's model as the build packs it: its instance binds the demo skeleton, the demo
// hit preset and the alias that makes "idle" bring "wave".
#include <gtest/gtest.h>

#include <string>

#include "animation/data/hit_preset.h"
#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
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
    EXPECT_EQ(s->bone_count(), 12);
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
    for (const char* name : {"idle", "wave", "walk", "twist_shoulder"}) {
        const bool kept = s->motions()->get(s->find_motion(str_shared(name))) != nullptr;
        EXPECT_EQ(kept, std::string(name) != "walk") << name;
    }
    m.destroy_instance(&inst);
}
