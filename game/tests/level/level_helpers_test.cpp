// The level's helpers: the way back to the main menu and the timed visuals of entities.
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/level/igame_level.h"
#include "game/level/environment/timed_visuals.h"
#include "game/object/game_alloc.h"
#include "game/tests/test_entity.h"
#include "urender/models/render_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An entity whose life the test switches by hand; the menu call and the timed visuals both behave
// differently once it is dead.
struct mortal : test_entity {
    bool alive = true;
    bool is_alive() const override { return alive; }
};

TEST(level_helpers, goToMainMenuQueuesTheMenuUnlessOnItOrThePlayerIsDead) {
    // Static because the lambda below must convert to a plain function pointer, so it can't
    // capture a local.
    static std::vector<std::string> lines;
    console* c = console::instance();
    // Runs whatever earlier code left in the queue before the command is replaced, so those lines
    // can't show up in this test's record.
    c->run_queue();
    cmd_base* real = c->find("mainmenu");
    // Takes over the name mainmenu and records its arguments instead of leaving the level. The
    // command found before it is put back at the end.
    cmd_func stand_in("mainmenu", [](const char* args) { lines.push_back(args ? args : ""); });
    const std::string marker = g_core.campaign_marker;
    const uint8_t network = g_engine.network;
    g_core.campaign_marker = "Ulmar";
    const struct {
        const char* level;
        uint8_t network;
        bool player_alive;
        bool has_player;
        // The arguments of each expected call: one empty string means mainmenu was run once
        // without arguments, an empty list means it was not run. A level without a player still
        // queues it; a dead player or a level named after the campaign marker does not.
        std::vector<std::string> queued;
    } cases[] = {
        {"demo\\yard", 0, true, true, {""}},  {"demo\\yard", 1, true, true, {"default_mp"}},
        {"demo\\yard", 0, true, false, {""}}, {"demo\\yard", 0, false, true, {}},
        {"Ulmar\\000", 0, true, true, {}},
    };
    for (const auto& k : cases) {
        igame_level* level = game_new<igame_level>(16);
        level->name = k.level;
        mortal player;
        player.alive = k.player_alive;
        if (k.has_player) level->set_player(&player);
        g_engine.network = k.network;
        lines.clear();
        level->go_to_main_menu();
        // The call only queues a line, so the queue must run before anything is recorded.
        c->run_queue();
        EXPECT_EQ(lines, k.queued) << k.level << " network " << int(k.network) << " alive " << k.player_alive;
        // The player is a local of this loop pass, so the level lets go of it before either is
        // destroyed.
        level->set_player(nullptr);
        delete level;
    }
    g_engine.network = network;
    g_core.campaign_marker = marker;
    c->remove(&stand_in);
    // The name may have had no command before the test, and then there is nothing to put back.
    if (real) c->add(real);
}

struct drawn : timed_visuals::sink {
    // Copies, so an entry can still be examined after the list has dropped it.
    std::vector<timed_visual> seen;
    void draw(const timed_visual& v) override { seen.push_back(v); }
};

// Members are destroyed in reverse order, so the list goes before the model and the owner that its
// entries refer to.
struct timed_fixture : ::testing::Test {
    mortal owner;
    ref_ptr<render_model> model{new render_model};
    timed_visuals list;
    drawn sink;
};

TEST_F(timed_fixture, anInterpolatingEntryGrowsAndFadesOverItsLife) {
    list.add_scaled(&owner, model.get(), vec3f{4, 5, 6}, matrix::identity(), vec3f{1, 1, 1}, vec3f{1, 1, 3},
                    1000, 0, true, 0);
    ASSERT_EQ(list.size(), 1u);
    // A pass draws the entry as it stands and only then works out its state for the next pass.
    // That is why the first pass at 500 still shows full fade, and a second one at the same time
    // shows the halfway state: z goes from 1 to 3 and stands at 2, and half of 65535 is cut to
    // 32767.
    EXPECT_EQ(list.frame_pass(&sink, 500), 1u);
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].fade(), 65535u) << "drawn as added: all its life left";
    ASSERT_EQ(list.frame_pass(&sink, 500), 1u);
    // A reference into the sink's vector: it must be read before the next frame_pass, whose draw
    // may move the elements.
    const timed_visual& later = sink.seen[1];
    const vec3f s = later.scale();
    EXPECT_NEAR(s.x, 1.0f, 1e-5f);
    EXPECT_NEAR(s.y, 1.0f, 1e-5f);
    EXPECT_NEAR(s.z, 2.0f, 1e-5f);
    EXPECT_EQ(later.fade(), 32767u);
    EXPECT_EQ((later.params >> 28) & 0xFFFF, 32767u) << "both fade fields";
    EXPECT_NE(later.params & timed_visual_interpolate_bit, 0u);
    EXPECT_FLOAT_EQ(later.transform.m[1][3], 5.0f) << "the position is kept";
    EXPECT_EQ(list.frame_pass(&sink, 1000), 1u) << "drawn once more at its due time";
    EXPECT_EQ(list.frame_pass(&sink, 1000), 0u) << "then gone";
}

TEST_F(timed_fixture, oneEntryPerOwnerVisualAndKeyWithTheLaterDueTime) {
    const matrix& r = matrix::identity();
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 2.0f, 1000, 7, false, 0);
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 2.0f, 3000, 7, false, 0);
    // Three adds share key 7 and are due at 1000, 3000 and 500; they stay one entry that keeps
    // 3000, so an earlier time never shortens it. Key 8 makes the second entry.
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 2.0f, 500, 7, false, 0);
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 2.0f, 500, 8, false, 0);
    EXPECT_EQ(list.size(), 2u);
    // No entry has key 9, so this changes nothing.
    list.remove(&owner, 9);
    list.frame_pass(&sink, 2000);
    EXPECT_EQ(list.size(), 1u) << "key 8 was due at 500, key 7 at 3000";
    EXPECT_NEAR(sink.seen[0].scale().z, 2.0f, 1e-5f) << "a beam of its length";
    list.remove(&owner, 7);
    sink.seen.clear();
    // A removed entry is still drawn by the next pass and is dropped when that pass decides what
    // to carry over.
    EXPECT_EQ(list.frame_pass(&sink, 2100), 1u);
    EXPECT_EQ(list.size(), 0u) << "removed: not carried over";

    // An owner that dies is neither drawn nor carried over; a dead one adds nothing.
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 1.0f, 1000, 1, false, 3000);
    owner.alive = false;
    // The pass comes just 100 ms after the add, so it is the owner's death and not the entry's age
    // that ends it. Unlike a removed entry, it is not drawn one last time.
    EXPECT_EQ(list.frame_pass(&sink, 3100), 0u);
    EXPECT_EQ(list.size(), 0u);
    list.add(&owner, model.get(), vec3f{0, 0, 0}, r, 1.0f, 1000, 1, false, 3200);
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
