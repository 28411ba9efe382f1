#include "core/crc/crc32.h"
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "physics/world/hit_desc.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "urender/scene/lighting/light_desc.h"
#include "vs/registry/block_registry.h"

namespace {

// The built yard with its own player, which wears its hands, knife, torch and timers.
struct player_level_change : ::testing::Test {
    void SetUp() override {
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            // The yard's entities carry scripts of their own, which read through the block classes.
            register_script_blocks();
            registered = true;
        }
        demo.emplace();
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        saved_session = g_engine.game;
        g_engine.game = &game;
        saved_game = g_game;
        g_game = &game;
        saved_links = object_links_entity_services();
        object_links_set_entity_services(&entity_manager_link_services());
        manager.load_level("demo\\yard", nullptr);
        player = g_level ? uobject_cast<cplayer>(g_level->player_entity()) : nullptr;
        ASSERT_NE(player, nullptr) << [this] {
            std::string all;
            for (const std::string& l : log.lines())
                all += l + "\n";
            return all;
        }();
    }
    void TearDown() override {
        manager.destroy_all();
        if (g_level) manager.unload();
        object_links_set_entity_services(saved_links);
        g_game = saved_game;
        g_engine.game = saved_session;
        g_entity_manager = saved_entities;
        demo.reset();
        if (registered) object_factory_clear();
    }
    uobject* worn(player_attachment slot) {
        return player->attached[slot].resolve() ? player->attached[slot].link.get<uobject>() : nullptr;
    }

    server_entity_manager manager;
    cgame game;
    test_support::log_recorder log;
    entity_manager* saved_entities = nullptr;
    entity_link_services* saved_links = nullptr;
    igame_session* saved_session = nullptr;
    cgame* saved_game = nullptr;
    std::optional<test_support::content_root_scope> demo;
    cplayer* player = nullptr;
    bool registered = false;
};

// Everything worn: both forms answer 1 and say nothing. One thing let go: the deferred form says
// which, asks for it and answers 2; the immediate form says it too and hangs it on the player.
TEST_F(player_level_change, eachLooseThingIsNamedAndAttachedAgain) {
    EXPECT_EQ(cplayer::on_level_change(false), 1u);
    EXPECT_EQ(cplayer::on_level_change(true), 1u);
    EXPECT_FALSE(log.contains("!G nextlevel:"));
    const struct {
        player_attachment slot;
        const char* line;
    } cases[] = {
        {player_timer_link, "!G nextlevel: players' timer are not attached to player"},
        {player_hands, "!G nextlevel: players' hands are not attached to player"},
        {player_knife, "!G nextlevel: players' knife is not attached to player"},
        {player_torch, "!G nextlevel: players' torch is not attached to player"},
    };
    for (const auto& c : cases) {
        uobject* thing = worn(c.slot);
        ASSERT_NE(thing, nullptr) << c.line;
        ASSERT_EQ(thing->live_parent().get(), player) << c.line;
        for (bool immediate : {false, true}) {
            player->detach_child(thing, false);
            ASSERT_EQ(thing->live_parent().get(), nullptr) << c.line;
            log.clear();
            EXPECT_EQ(cplayer::on_level_change(immediate), immediate ? 1u : 2u) << c.line;
            EXPECT_TRUE(log.has_line(c.line)) << c.line;
            if (!immediate) manager.process_pending();
            if (!immediate) cplayer::on_level_change(true);
            EXPECT_EQ(thing->live_parent().get(), player) << c.line << (immediate ? " at once" : " deferred");
        }
    }
}

// Money is what the money boxes hold; a spend past it pays what there is and answers the rest,
// a spend within it answers 0.
TEST_F(player_level_change, spendingPaysWhatThereIsAndAnswersTheRest) {
    const uint32_t have = player->get_money();
    ASSERT_GT(have, 10u) << "the yard's player carries money";
    player_inventory* inv = player->own_inventory();
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(have, inv->money());
    EXPECT_EQ(player->spend_money(10), 0u);
    EXPECT_EQ(player->get_money(), have - 10);
    EXPECT_EQ(player->spend_money(have), 10u) << "the unpaid rest";
    EXPECT_EQ(player->get_money(), 0u);
    EXPECT_EQ(player->spend_money(5), 5u) << "nothing left to pay with";
}

// Money is only what money boxes hold: another kind of ammunition counts nothing, and without
// boxes nothing is paid.
TEST_F(player_level_change, moneyIsTheMoneyBoxesAloneAndNothingWithoutThem) {
    std::vector<ammo*> boxes;
    uint64_t in_boxes = 0;
    bool other_kind = false;
    for (weak_ref& r : player->children)
        if (ammo* a = uobject_cast<ammo>(r.get<uobject>())) {
            if (a->is_money()) {
                boxes.push_back(a);
                in_boxes += a->get_count();
            } else if (a->get_count() > 0) {
                other_kind = true;
            }
        }
    EXPECT_TRUE(other_kind) << "the yard's player carries rounds too";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(player->get_money(), in_boxes);
    for (ammo* a : boxes)
        player->detach_child(a, false);
    EXPECT_EQ(player->get_money(), 0u) << "nothing carried";
    EXPECT_EQ(player->spend_money(7), 7u);
}

// A player hanging on something says so and is let go: at once, or through the entity manager.
TEST_F(player_level_change, aPlayerOnAParentIsLetGoFirst) {
    const weak_ref crate = manager.find_by_name(str_shared("yard_crate"));
    uobject* c = crate.get<uobject>();
    ASSERT_NE(c, nullptr);
    for (bool immediate : {true, false}) {
        player->attach_to(c, 0xFFFF, matrix_43T::identity(), false, false, false);
        ASSERT_EQ(player->live_parent().get(), c);
        log.clear();
        EXPECT_EQ(cplayer::on_level_change(immediate), immediate ? 1u : 2u);
        EXPECT_TRUE(log.has_line("!G nextlevel: player is attached to [yard_crate]"));
        if (!immediate) manager.process_pending();
        EXPECT_EQ(player->live_parent().get(), nullptr) << (immediate ? "at once" : "deferred");
    }
}

// The yard player's worn gas mask takes a blow to the front: always in a network game, never from
// the side or when it is not worn, and in single player not from the player's own shot.
TEST_F(player_level_change, theWornMaskTakesAFrontHitAlwaysInANetworkGame) {
    inventory_item* item = player->gasmask_item();
    ASSERT_NE(item, nullptr) << "the yard's player carries a gas mask";
    gasmask* mask = uobject_cast<gasmask>(static_cast<uobject*>(item));
    ASSERT_NE(mask, nullptr);
    const uint8_t network_before = g_engine.network;
    const uint8_t state_before = mask->fsm.state;
    const struct {
        uint8_t network;
        uint32_t direction;
        bool worn, own_bullet, worn_down;
    } cases[] = {
        {1, 3, true, false, true},  {1, 1, true, false, true},   {1, 9, true, false, true},
        {1, 2, true, false, false}, {1, 3, false, false, false}, {0, 3, true, true, false},
    };
    for (const auto& c : cases) {
        g_engine.network = c.network;
        mask->fsm.state = c.worn ? device::st_worn : device::st_off;
        mask->health = 1.0f;
        player->last_hit_mask = c.direction;
        hit_desc h;
        h.power = 0.3f;
        h.type = 5;
        if (c.own_bullet) h.initiator.set_object(static_cast<uobject*>(player));
        player->wear_mask_by_hit(h);
        EXPECT_EQ(mask->health < 1.0f, c.worn_down)
            << int(c.network) << " " << c.direction << " " << c.worn << " " << c.own_bullet;
    }
    mask->fsm.state = state_before;
    g_engine.network = network_before;
}

// The torch switches both ways; a script's block or a last civil action without its first flag
// keeps it as it is.
TEST_F(player_level_change, theTorchSwitchesUnlessAScriptHoldsIt) {
    torch* t = uobject_cast<torch>(worn(player_torch));
    ASSERT_NE(t, nullptr);
    if (!t->light) {
        // No renderer made the torch's light here: it gets a plain one, as the renderer's would be.
        t->light = render_light::create();
        ASSERT_NE(t->light, nullptr);
        t->light_hold = ref_ptr<ref_counted>::adopt(t->light);
    }
    const bool before = player->is_torch_on();
    ASSERT_TRUE(player->switch_torch());
    EXPECT_NE(player->is_torch_on(), before);
    player->torch_switch_blocked = true;
    EXPECT_FALSE(player->switch_torch());
    player->torch_switch_blocked = false;
    player->custom_civil.push_back(cplayer::civil_action{});
    EXPECT_FALSE(player->can_switch_torch());
    player->custom_civil[0].flags[0] = true;
    EXPECT_TRUE(player->can_switch_torch());
    ASSERT_TRUE(player->switch_torch());
    EXPECT_EQ(player->is_torch_on(), before);
}

// The lit torch drains the charger and takes the charge there was before; with no charger to
// draw on nothing drains and the torch takes none.
TEST_F(player_level_change, theLitTorchRunsOnTheChargerAndOnNothingWithoutOne) {
    torch* t = uobject_cast<torch>(worn(player_torch));
    ASSERT_NE(t, nullptr);
    if (!t->light) {
        t->light = render_light::create();
        ASSERT_NE(t->light, nullptr);
        t->light_hold = ref_ptr<ref_counted>::adopt(t->light);
    }
    if (!player->is_torch_on()) {
        ASSERT_TRUE(player->switch_torch());
    }
    auto* inv = static_cast<player_inventory*>(player->get_inventory());
    ASSERT_NE(inv, nullptr);
    inventory_item* item = inv->find_kind(charger_slot, false);
    charger* c = item ? item->item_charger() : nullptr;
    ASSERT_NE(c, nullptr);
    c->set_voltage(0.5f);
    player->update_power(1000);
    EXPECT_LT(c->available(), 0.5f) << "a lit second drains the charger";
    EXPECT_GT(t->energy_base, 1.3f) << "the torch took the charge before the drain";

    const float left = c->available();
    inv->slot_table[charger_slot] = nullptr;
    player->update_power(1000);
    EXPECT_FLOAT_EQ(c->available(), left) << "the charger out of reach loses nothing";
    EXPECT_FLOAT_EQ(t->energy_base, 1.0f) << "the torch had no charge to take";
    inv->slot_table_valid = 0;
}

// The console's torch state reaches the torch once, at the player's next post-update: the state
// the torch is already in changes nothing, a held switch drops the ask rather than keeping it for
// later, and a word other than on or off asks nothing.
TEST_F(player_level_change, theConsolesTorchStateIsTakenOnceAtTheNextUpdate) {
    torch* t = uobject_cast<torch>(worn(player_torch));
    ASSERT_NE(t, nullptr);
    if (!t->light) {
        t->light = render_light::create();
        ASSERT_NE(t->light, nullptr);
        t->light_hold = ref_ptr<ref_counted>::adopt(t->light);
    }
    if (player->is_torch_on()) {
        ASSERT_TRUE(player->switch_torch());
    }
    const struct {
        const char* line; // null: no command before the update
        bool held;
        bool on;
        const char* said; // the log line the update or the command gives, if any
    } cases[] = {
        {"player_torch on", false, true, "* [player] torch on"},
        {"player_torch on", false, true, nullptr},
        {"player_torch bright", false, true, "~ player_torch: \"on\" or \"off\" is needed"},
        {"player_torch off", true, true, "~ player_torch: the torch may not be switched now"},
        {nullptr, false, true, nullptr},
        {"player_torch 0", false, false, "* [player] torch off"},
        {"player_torch 1", false, true, "* [player] torch on"},
    };
    for (const auto& c : cases) {
        log.clear();
        if (c.line) console::instance()->execute("%s", c.line);
        player->torch_switch_blocked = c.held;
        player->take_console_torch();
        player->torch_switch_blocked = false;
        const char* what = c.line ? c.line : "(none)";
        EXPECT_EQ(player->is_torch_on(), c.on) << what;
        bool found = false, any = false;
        for (const std::string& l : log.lines()) {
            if (l.rfind("* [player] torch", 0) == 0 || l.rfind("~ player_torch", 0) == 0) any = true;
            if (c.said && l == c.said) found = true;
        }
        EXPECT_EQ(any, c.said != nullptr) << what;
        if (c.said) {
            EXPECT_TRUE(found) << what;
        }
    }
    player->switch_torch();
}

} // namespace
