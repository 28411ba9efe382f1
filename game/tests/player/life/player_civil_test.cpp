// The player's civil requests and the darkened torch: one request per owner, the HUD told the top
// request (or that none is left), and a torch put out for the night vision or for a request of
// value 0 lit again only by a civil change, and only where it was lit before.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/devices/device_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "urender/scene/lighting/light_desc.h"

using namespace game_test;

namespace {

using civil_entity_ptr = std::unique_ptr<uobject, entity_deleter>;

// A HUD that keeps the panel-mode calls it is given.
struct civil_panel_hud : test_support::quiet_hud {
    int32_t hands_lock() const override { return 0; }
    // Calls are kept in the order they come, so a test can check both how many were made and their
    // sequence.
    void set_panel_mode(uint32_t kind, bool hidden) override { calls.emplace_back(kind, hidden); }
    std::vector<std::pair<uint32_t, bool>> calls;
};

// The player and the torch come from the object factory, the torch hangs in the player's
// `player_torch` slot, and the fixture's own game, HUD and level stand behind the globals for the
// length of one test.
struct player_civil : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        player.reset(create_entity(make_clsid("PLAYER")));
        lamp.reset(create_entity(class_id::torch));
        ASSERT_TRUE(player && lamp);
        p = uobject_cast<cplayer>(player.get());
        t = uobject_cast<torch>(lamp.get());
        ASSERT_TRUE(p && t);
        // The type is set before `create_light`, which makes the light. The light must exist from
        // here on, as `lit()` and the torch cases read it directly.
        t->light_config.type = light_spot_normal;
        t->create_light();
        ASSERT_NE(t->light, nullptr);
        p->attached[player_torch].set(lamp.get());
        saved_game = g_game;
        game.hud = &hud;
        g_game = &game;
        saved_level = g_level;
        g_level = &level;
        level.set_player(player.get());
    }
    void TearDown() override {
        // The level lets go of the player first, then the globals go back. The torch's slot is
        // emptied here because `lamp`, declared after `player`, is destroyed before it when the
        // fixture goes.
        level.set_player(nullptr);
        g_level = saved_level;
        g_game = saved_game;
        p->attached[player_torch].reset();
        factory_fixture::TearDown();
    }
    bool lit() const { return t->light->params.enabled(); }
    civil_entity_ptr player, lamp;
    cplayer* p = nullptr;
    torch* t = nullptr;
    civil_panel_hud hud;
    cgame game;
    cgame* saved_game = nullptr;
    igame_level level;
    igame_level* saved_level = nullptr;
};

// Only the addresses matter: they tell one owner's requests from another's.
int owner_a = 0, owner_b = 1;

TEST_F(player_civil, oneRequestPerOwnerAndTheHudFollowsTheTopRequest) {
    p->set_civil_mode(true, 0x4, 1, &owner_a, 1);
    // Mode 0x8 with flag 0 would show among the HUD calls as {0x8, true} if this second push were
    // taken.
    p->set_civil_mode(true, 0x8, 1, &owner_a, 0);
    EXPECT_EQ(p->civil_requests.size(), 1u) << "a second push of one owner is ignored";
    p->set_civil_mode(true, 0x10, 1, &owner_b, 0);
    p->set_civil_mode(false, 0x10, 1, &owner_b, 0);
    p->set_civil_mode(false, 0x4, 1, &owner_a, 1);
    // The owner has no request left by now, so this pop tells the HUD nothing: six calls to
    // `set_civil_mode` make four HUD calls.
    p->set_civil_mode(false, 0x4, 1, &owner_a, 1);
    using call = std::pair<uint32_t, bool>;
    // The flag 0 hides the panels; the pop tells the request below, the last pop (mode, false).
    EXPECT_EQ(hud.calls, (std::vector<call>{{0x4, false}, {0x10, true}, {0x4, false}, {0x4, false}}));
    EXPECT_TRUE(p->civil_requests.empty());
}

TEST_F(player_civil, theNightVisionAndRequestsOfValueZeroDarkenTheTorch) {
    // The steps of a case, run in order: `push_dark` asks with value 0, `push_lit` with value 1,
    // and `pop` withdraws the newest push.
    enum op { nv_on, nv_off, push_dark, push_lit, pop };
    const struct {
        const char* what;
        bool lit_before;
        std::vector<op> ops;
        // `was_on_after` is the player's memory that a lit torch was put out and waits to be lit
        // again. For a torch lit at the start it is therefore the opposite of `lit_after`; for an
        // unlit one both stay false.
        bool lit_after, was_on_after;
    } cases[] = {
        {"night vision puts a lit torch out", true, {nv_on}, false, true},
        {"its own switch-off leaves it dark", true, {nv_on, nv_off}, false, true},
        {"the next civil change lights it again", true, {nv_on, nv_off, push_lit, pop}, true, false},
        {"a pop with no request left lights it too", true, {nv_on, nv_off, pop}, true, false},
        {"no civil change lights it while the goggles are on", true, {nv_on, push_lit, pop}, false, true},
        {"a request of value 0 puts it out", true, {push_dark}, false, true},
        {"and its pop lights it again", true, {push_dark, pop}, true, false},
        {"a request that allows the torch leaves it lit", true, {push_lit}, true, false},
        {"an unlit torch stays unlit", false, {push_dark, pop, nv_on, nv_off}, false, false},
        {"one put out by the goggles stays out under a dark request",
         true,
         {nv_on, nv_off, push_dark},
         false,
         true},
    };
    int owners[8] = {};
    for (const auto& c : cases) {
        // All cases share one player, so what the last one left is wiped first: a remembered lit
        // torch or an old request would change the next result.
        p->nightvision_requested = p->torch_was_on = false;
        p->civil_requests.free();
        t->light->set_enabled(c.lit_before);
        // Counts the pushes not yet popped and picks the owner: a push takes `owners[pushed]`, a
        // pop gives back the one before. At zero a pop goes out with a null owner and the count
        // stays zero.
        uint32_t pushed = 0;
        for (op o : c.ops) {
            if (o == nv_on || o == nv_off)
                p->nightvision_changed(o == nv_on);
            else if (o == pop)
                p->set_civil_mode(false, 0, 1, pushed ? &owners[pushed - 1] : nullptr, 0),
                    pushed -= pushed > 0;
            else
                p->set_civil_mode(true, 0, o == push_lit ? 1 : 0, &owners[pushed++], 0);
        }
        EXPECT_EQ(lit(), c.lit_after) << c.what;
        EXPECT_EQ(p->torch_was_on, c.was_on_after) << c.what;
    }
}

TEST_F(player_civil, withoutATorchLightNothingIsRequested) {
    // With the slot empty the player finds no light, so the push is neither stored nor told to the
    // HUD, and the goggles' switch-on is not remembered either.
    p->attached[player_torch].reset();
    p->set_civil_mode(true, 0x4, 0, &owner_a, 0);
    p->nightvision_changed(true);
    EXPECT_TRUE(p->civil_requests.empty());
    EXPECT_FALSE(p->nightvision_requested);
    EXPECT_TRUE(hud.calls.empty());
}

} // namespace
