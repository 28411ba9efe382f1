// The aimed-reload shotgun: a reload from the aim stays aimed in its own state and motion, one
// from rest is the firearm's; the striker after a dry click; its kind and its keys read back.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/items/item_params.h"
#include "game/object/class_ids.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

struct ashot_fixture : factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        o.reset(create_entity(make_clsid("WEAPON_ASHOT")));
        w = uobject_cast<weapon_ashot>(o.get());
        ASSERT_NE(w, nullptr);
        desc.mag_size = 6;
        desc.motions[weapon_magazined_section::m_reload].base = str_shared("anim_reload");
        desc.anim_aim_reload.base = str_shared("anim_aim_reload");
        desc.reload_aim_track = str_shared("reload_aim");
        w->magazined_desc = &desc;
        w->ashot_desc = &desc;
        w->unlimited_ammo = true;
        w->set_loaded(2, false);
        w->fsm.state = 0;
    }
    weapon_ashot_section desc;
    entity_ptr o;
    weapon_ashot* w = nullptr;
};

} // namespace

// From the aim (partly loaded or empty) the reload takes the aimed state and ends aimed with the
// shells in; from rest it is the firearm's reload and ends at rest. Without a first-person model
// the reload has no motion to wait for.
TEST_F(ashot_fixture, aReloadFromTheAimStaysAimed) {
    const struct {
        const char* what;
        uint8_t from;
        uint32_t loaded;
        uint8_t end;
    } cases[] = {
        {"aimed", 3, 2, 3},
        {"aimed and empty", 3, 0, 3},
        {"at rest", 0, 2, 0},
        {"at rest and empty", 0, 0, 0},
    };
    for (const auto& c : cases) {
        w->set_loaded(c.loaded, false);
        w->fsm.state = c.from;
        w->fsm.set_input_state(c.from, false);
        ASSERT_TRUE(w->reload_from_rest()) << c.what;
        EXPECT_EQ(w->fsm.state, c.end) << c.what;
        EXPECT_EQ(w->get_loaded(false), 6u) << c.what;
    }
    // The aimed reload's own motion; the firearm's in its other reloads.
    w->fsm.state = weapon_ashot::e_aimed_reload;
    EXPECT_STREQ(w->reload_motion(false).c_str(), "anim_aim_reload");
    w->fsm.state = 9;
    EXPECT_STREQ(w->reload_motion(false).c_str(), "anim_reload");
    EXPECT_TRUE(w->state_camera_track(11).empty()) << "no first-person model, no track";
}

// A dry pull with nothing to reload from clicks and moves the striker, once a pull.
TEST_F(ashot_fixture, theDryClickMovesTheStrikerOnceAPull) {
    w->unlimited_ammo = false;
    w->set_loaded(0, false);
    w->set_status(0);
    w->on_out_of_ammo();
    EXPECT_EQ(w->strikes, 1u);
    w->on_out_of_ammo();
    EXPECT_EQ(w->strikes, 1u) << "the same pull";
    w->after_shell_ejected();
    EXPECT_EQ(w->strikes, 2u) << "every shot";
    EXPECT_EQ(w->weapon_kind_test(0xFFFFFFFFu), 0x40000u);
}

TEST(ashot_desc, theStrikerAndAimedReloadKeysReadBackAsWritten) {
    weapon_ashot_section s;
    s.mag_size = 6;
    s.bone_part_boyek = str_shared("boyek");
    s.anim_aim_reload.base = str_shared("anim_aim_reload");
    s.ashot_attack_empty = str_shared("attack_empty");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& a) { weapon_ashot_section::save(s, a); });
        weapon_ashot_section back;
        param_reader r(test_support::archive_reader(bytes), "WEAPON_ASHOT");
        weapon_ashot_section::load(back, r, weapon_magazined_section::ammo_key_version);
        EXPECT_TRUE(r.ok()) << int(flags);
        EXPECT_EQ(back.mag_size, 6u);
        EXPECT_EQ(back.bone_part_boyek, s.bone_part_boyek);
        EXPECT_EQ(back.anim_aim_reload.base, s.anim_aim_reload.base);
        EXPECT_EQ(back.ashot_attack_empty, s.ashot_attack_empty);
    }
}
