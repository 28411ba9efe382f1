/*
 * Sets head and body angles on an NPC and checks that they are stored wrapped into the half-open
 * range from -pi up to, but not including, pi, so pi itself reads back as -pi.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/npc/npc_classes.h"

namespace {

struct plain_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST(npc_angles, headAndBodyAnglesAreWrappedIntoOneTurn) {
    struct row {
        float in, out;
    };
    const float pi = 3.14159265f;
    plain_npc npc;
    // The wrap has to work both ways: 2 pi + 0.25 loses a turn, -1.5 pi gains one.
    for (const row r : {row{0.5f, 0.5f}, row{pi, -pi}, row{-pi, -pi}, row{2 * pi + 0.25f, 0.25f},
                        row{-1.5f * pi, 0.5f * pi}}) {
        SCOPED_TRACE(r.in);
        npc.set_head_angles(r.in, r.in, r.in);
        npc.set_body_angles(0.0f, r.in, 0.0f);
        EXPECT_NEAR(npc.head_angles.x, r.out, 1e-5f);
        EXPECT_NEAR(npc.head_angles.z, r.out, 1e-5f);
        EXPECT_NEAR(npc.body_angles.y, r.out, 1e-5f);
        EXPECT_GE(npc.head_angles.y, -pi);
        EXPECT_LT(npc.head_angles.y, pi);
    }
}

} // namespace
