// The throwing knife's stick and its saved state: what it struck decides how it is held, and only a
// stuck or resting knife comes back from a save.
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using game_test::factory_fixture;
using entity_box = ref_ptr<uobject>;

struct knife_scene {
    entity_box knife{create_entity(make_clsid("WEAPON_DAGGER"))};
    entity_box board{create_entity(make_clsid("STATICPROP"))};
    dagger* d = knife ? uobject_cast<dagger>(knife.get()) : nullptr;
};

} // namespace

// Struck into an entity it holds on to it (8); into the level's own form it is pinned (9). Either
// way it stops flying where it struck, short of the surface, and may be taken again.
TEST_F(factory_fixture, aKnifeSticksInWhatItStruckShortOfTheSurface) {
    struct stick_case {
        bool entity;
        uint8_t state;
    };
    for (const stick_case& c : {stick_case{true, 8}, stick_case{false, 9}}) {
        SCOPED_TRACE(c.entity);
        knife_scene s;
        ASSERT_NE(s.d, nullptr);
        ASSERT_TRUE(s.board);
        s.d->missile.flying = 1;
        weak_ref in;
        if (c.entity) in.set_object(s.board.get());
        s.d->stick(vec3f{1.0f, 2.0f, 3.0f}, vec3f{0.0f, 0.0f, 1.0f}, in);
        EXPECT_EQ(s.d->missile.thrown_state, c.state);
        EXPECT_EQ(s.d->missile.flying, 0);
        EXPECT_EQ(s.d->missile.is_stuck(), c.entity);
        EXPECT_EQ(s.d->missile.target.get<uobject>(), c.entity ? s.board.get() : nullptr);
        EXPECT_LT(s.d->world.m[3][2], 3.0f) << "the point is held in front of the surface";
        EXPECT_FLOAT_EQ(s.d->world.m[2][2], 1.0f) << "the blade points along the flight";
        bool second = false;
        EXPECT_EQ(s.d->accepts_use_by(nullptr, second), false) << "no taker, no use";
    }
}

// The thrown state through a save: stuck (8, 9) comes back, in flight (5) lies still; an entity
// the save names that is not there any more leaves the knife pinned rather than holding nothing.
TEST_F(factory_fixture, aSavedKnifeComesBackStuckOrLyingStill) {
    struct save_case {
        uint8_t saved, loaded;
        bool flying;
    };
    for (const save_case& c :
         {save_case{8, 9, false}, save_case{9, 9, false}, save_case{5, 0, true}, save_case{0, 0, false}}) {
        SCOPED_TRACE(int(c.saved));
        knife_scene s, back;
        ASSERT_NE(s.d, nullptr);
        ASSERT_NE(back.d, nullptr);
        s.d->missile.thrown_state = c.saved;
        s.d->missile.flying = c.flying ? 1 : 0;
        if (c.saved == 8) s.d->missile.target.set_object(s.board.get());
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& a) { s.d->save_state(a); });
        ref_ptr<archive_stream> a = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.d->load_state(*a, 30));
        EXPECT_EQ(back.d->missile.thrown_state, c.loaded);
        EXPECT_EQ(back.d->missile.flying, 0);
    }
}
