// What an NPC answers its skeleton's IK passes: IK runs the frame after it was seen while its flag
// is set, and the passes' active flag is kept with the time it went off.
#include <gtest/gtest.h>

#include <memory>

#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/npc/body/npc_skeleton_ik.h"
#include "core/crc/crc32.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"

namespace {

using npc_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

struct npc_skeleton_ik : game_test::factory_fixture {};

TEST_F(npc_skeleton_ik, theNpcRunsIkTheFrameAfterItWasSeenAndKeepsTheActiveFlag) {
    npc_ptr a(create_entity(make_clsid("NPC")));
    base_npc& n = *uobject_cast<base_npc>(a.get());
    const uint32_t frame = g_engine.frame;
    g_engine.frame = 20;
    EXPECT_FALSE(npc_ik_enabled(&n)) << "never seen";
    // The update lists' call while the renderer shows it is the one that marks the frame.
    ASSERT_FALSE(n.visible_frame.empty());
    g_engine.frame = 19;
    n.visible_frame.invoke();
    g_engine.frame = 20;
    EXPECT_TRUE(npc_ik_enabled(&n)) << "seen the frame before";
    n.on_visible_frame(19);
    n.on_visible_frame(19);
    EXPECT_TRUE(npc_ik_enabled(&n));
    n.ik_update = false;
    EXPECT_FALSE(npc_ik_enabled(&n)) << "its flag is off";
    EXPECT_FALSE(npc_ik_enabled(nullptr));
    g_engine.frame = frame;
    n.clock = [] { return 4321u; };
    npc_set_ik_active(&n, 1);
    EXPECT_EQ(n.is_active(), 1u);
    npc_set_ik_active(&n, 0);
    EXPECT_EQ(n.is_active(), 0u);
    EXPECT_EQ(n.terrain.inactive_since, 4321u);
    npc_set_ik_active(nullptr, 1); // no entity: nothing
}

} // namespace
