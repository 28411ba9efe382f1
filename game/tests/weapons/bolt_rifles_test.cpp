// The bolt-lock and open-bolt rifles: when a shot asks for the lock and what the rifle refuses
// till it is done, where the lock comes back to; when the bolt stays open and the reload that
// follows; their kinds and keys.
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
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

template <class W, class Desc> struct rifle_fixture : factory_fixture {
    void make(const char* cls) {
        o.reset(create_entity(make_clsid(cls)));
        w = uobject_cast<W>(o.get());
        ASSERT_NE(w, nullptr);
        desc.mag_size = 10;
        desc.max_bullets_in_burrel = 1;
        desc.motions[weapon_magazined_section::m_reload_empty].base = str_shared("anim_reload_empty");
        w->magazined_desc = &desc;
        w->golden_desc = &desc;
        w->take_own_section(desc);
        w->unlimited_ammo = true;
        w->set_loaded(5, true);
        w->fsm.state = 0;
    }
    Desc desc;
    entity_ptr o;
    W* w = nullptr;
};

struct ventil_fixture : rifle_fixture<weapon_ventil, weapon_ventil_section> {
    void SetUp() override {
        factory_fixture::SetUp();
        desc.need_lock = true;
        make("WEAPON_VENTIL");
    }
};

struct padonag_fixture : rifle_fixture<weapon_padonag, weapon_padonag_section> {
    void SetUp() override {
        factory_fixture::SetUp();
        desc.lock_return = str_shared("lock_return");
        desc.anim_reload_empty.base = str_shared("anim_bolt_reload_empty");
        make("WEAPON_PADONAG");
    }
};

} // namespace

// A shot asks for the lock only when the class locks and rounds are left; the pull is over either
// way (the fire state gives way to the rest or aim it came from). While the lock is asked for the
// rifle neither shoots nor reloads; the lock, done at rest or aim, comes back there.
TEST_F(ventil_fixture, aShotWithRoundsLeftAsksForTheLockBeforeAnythingElse) {
    const struct {
        const char* what;
        bool need_lock;
        uint32_t loaded;
        uint8_t fire_state, rest;
        bool locks;
    } cases[] = {
        {"rounds left", true, 5, 5, 0, true},
        {"aimed, rounds left", true, 5, 7, 3, true},
        {"the last round", true, 0, 5, 0, false},
        {"a class without the lock", false, 5, 5, 0, false},
    };
    for (const auto& c : cases) {
        desc.need_lock = c.need_lock;
        w->lock_pending = false;
        w->set_loaded(c.loaded, true);
        w->fsm.state = c.fire_state;
        w->after_shot(c.fire_state == 7);
        EXPECT_EQ(w->fsm.state, c.rest) << c.what;
        EXPECT_EQ(w->is_locked(), c.locks) << c.what;
        EXPECT_EQ(w->trigger, 0) << c.what << ": one shot a pull";
        if (!c.locks) continue;
        EXPECT_FALSE(w->shoot_permission()) << c.what;
        EXPECT_FALSE(w->reload_from_rest()) << c.what;
        // Without a first-person model the lock's motion is no wait: it ends at once.
        w->update_post(16);
        EXPECT_FALSE(w->is_locked()) << c.what;
        EXPECT_EQ(w->fsm.state, c.rest) << c.what << ": back where the lock began";
        EXPECT_TRUE(w->shoot_permission()) << c.what;
    }
}

// Drawn with an empty chamber over a loaded magazine the rifle locks once at its first rest.
TEST_F(ventil_fixture, aRifleDrawnWithAnEmptyChamberLocksOnce) {
    const struct {
        uint32_t magazine;
        uint8_t chamber;
        bool locks;
    } cases[] = {{5, 0, true}, {5, 1, false}, {0, 0, false}};
    for (const auto& c : cases) {
        w->magazine = int32_t(c.magazine);
        w->bullets_in_burrel = c.chamber;
        w->own_state_entry(weapon_state::e_showing);
        EXPECT_EQ(w->needs_lock_on_show, c.locks) << c.magazine << " + " << int(c.chamber);
    }
    EXPECT_EQ(w->golden_ammo_count(), 0u) << "no golden rounds for the bolt-lock rifle";
}

// Of the bolt-lock classes only the one of "WEAPON_VYHLOP" throws out its shells.
TEST_F(factory_fixture, onlyOneBoltLockClassThrowsOutItsShells) {
    for (const auto& [cls, ejects] : {std::pair{"WEAPON_VENTIL", false}, std::pair{"WEAPON_PREVED", false},
                                      std::pair{"WEAPON_VYHLOP", true}, std::pair{"WEAPON_AK_74", true}}) {
        entity_ptr o(create_entity(make_clsid(cls)));
        const weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(o.get());
        ASSERT_NE(w, nullptr) << cls;
        EXPECT_EQ(w->ejects_shells(), ejects) << cls;
    }
}

// "lock_return" leaves the bolt open only on an empty rifle; the open bolt reloads with the class's
// own motion from empty, which closes it.
TEST_F(padonag_fixture, theBoltStaysOpenAfterTheLastRoundUntilTheReloadFromEmpty) {
    w->on_hud_motion_event(str_shared("lock_return"), 0.1f);
    EXPECT_FALSE(w->bolt_open) << "rounds left: the bolt returns";
    EXPECT_STREQ(w->reload_motion(true).c_str(), "anim_reload_empty");
    w->set_loaded(0, true);
    w->on_hud_motion_event(str_shared("other"), 0.1f);
    EXPECT_FALSE(w->bolt_open) << "another event";
    w->on_hud_motion_event(str_shared("lock_return"), 0.1f);
    EXPECT_TRUE(w->bolt_open);
    EXPECT_STREQ(w->reload_motion(true).c_str(), "anim_bolt_reload_empty");
    // Without a first-person model the reload ends at once: from empty, and the bolt closes.
    ASSERT_TRUE(w->reload_from_rest());
    EXPECT_FALSE(w->bolt_open);
    EXPECT_EQ(w->fsm.state, 0);
    EXPECT_EQ(w->get_loaded(true), 10u);
    EXPECT_EQ(w->weapon_kind_test(0xFFFFFFFFu), 0x100000u);
}

TEST(bolt_rifle_desc, theLockAndBoltKeysReadBackAsWritten) {
    weapon_ventil_section v;
    v.anim_lock_shoot.base = str_shared("lock");
    v.anim_lock_aim_shoot.base = str_shared("lock_aim");
    v.event_fire = str_shared("fire");
    v.need_lock = true;
    weapon_padonag_section p;
    p.lock_return = str_shared("lock_return");
    p.anim_reload_empty.base = str_shared("reload_empty");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> vb =
            test_support::archive_bytes(flags, [&](archive_stream& a) { weapon_ventil_section::save(v, a); });
        weapon_ventil_section vback;
        param_reader vr(test_support::archive_reader(vb), "WEAPON_VENTIL");
        weapon_ventil_section::load(vback, vr, weapon_magazined_section::ammo_key_version);
        EXPECT_TRUE(vr.ok()) << int(flags);
        EXPECT_EQ(vback.anim_lock_shoot.base, v.anim_lock_shoot.base);
        EXPECT_EQ(vback.anim_lock_aim_shoot.base, v.anim_lock_aim_shoot.base);
        EXPECT_EQ(vback.event_fire, v.event_fire);
        EXPECT_TRUE(vback.need_lock);
        const std::vector<uint8_t> pb = test_support::archive_bytes(
            flags, [&](archive_stream& a) { weapon_padonag_section::save(p, a); });
        weapon_padonag_section pback;
        param_reader pr(test_support::archive_reader(pb), "WEAPON_PADONAG");
        weapon_padonag_section::load(pback, pr, weapon_magazined_section::ammo_key_version);
        EXPECT_TRUE(pr.ok()) << int(flags);
        EXPECT_EQ(pback.lock_return, p.lock_return);
        EXPECT_EQ(pback.anim_reload_empty.base, p.anim_reload_empty.base);
    }
}
