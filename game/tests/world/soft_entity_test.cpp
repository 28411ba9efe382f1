// A soft entity's configuration is the cloth settings word its cloth shell is made with.
#include <gtest/gtest.h>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "physics/cloth/cloth_shell.h"
#include "testing/archive_bytes.h"

namespace {

struct soft_entity_config : game_test::factory_fixture {
    template <class T> ref_ptr<uobject> make(const char* clsid) {
        ref_ptr<uobject> made(create_entity(make_clsid(clsid), static_data_key_none));
        EXPECT_NE(uobject_cast<T>(made.get()), nullptr);
        return made;
    }
};

TEST_F(soft_entity_config, settingsSurviveTheirOwnWriterBitByBit) {
    const uint32_t words[] = {
        0x1234 | cloth_setting_self_collision | cloth_setting_auto_constrain,
        7 | cloth_setting_no_collision | cloth_setting_two_way,
        cloth_setting_gravity | cloth_setting_pin,
        0xFFFF,
    };
    for (uint32_t word : words) {
        ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
        soft_entity* s = uobject_cast<soft_entity>(a.get());
        s->settings = word;
        s->two_way_clg_factor = 0.25f;
        s->attach_clg_factor = 0.5f;
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0x11, [&](archive_stream& w) { s->save_config(w); });

        ref_ptr<uobject> b = make<soft_entity>("SOFT_ENTITY");
        soft_entity* t = uobject_cast<soft_entity>(b.get());
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && t->load_config(*r, 12)) << std::hex << word;
        EXPECT_EQ(t->settings, word);
        EXPECT_EQ(t->two_way_clg_factor, 0.25f);
        EXPECT_EQ(t->attach_clg_factor, 0.5f);
        EXPECT_NE(t->state_flags & uobject_active, 0u);
    }
}

TEST_F(soft_entity_config, anOlderConfigurationHasNoAttachFactor) {
    ref_ptr<uobject> a = make<soft_entity>("SOFT_ENTITY");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [&](archive_stream& w) {
        s->uobject::save_config(w);
        uint16_t group = 3;
        bool off = false, on = true;
        float factor = 0.75f;
        io(w, "collision_group", group);
        io(w, "self_collision", off), io(w, "disable_collision", off), io(w, "apply_gravity", on);
        io(w, "two_way_collision", off), io(w, "auto_attach", off);
        io(w, "two_way_clg_factor", factor);
        io(w, "auto_constrain", on);
    });
    ref_ptr<uobject> b = make<soft_entity>("SOFT_ENTITY");
    soft_entity* t = uobject_cast<soft_entity>(b.get());
    t->attach_clg_factor = 9.0f;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && t->load_config(*r, 11));
    EXPECT_EQ(t->settings, 3u | cloth_setting_gravity | cloth_setting_auto_constrain);
    EXPECT_EQ(t->two_way_clg_factor, 0.75f);
    EXPECT_EQ(t->attach_clg_factor, 0.01f);

    // The same bytes read as a current configuration run out before the last key.
    ref_ptr<uobject> c = make<soft_entity>("SOFT_ENTITY");
    ref_ptr<archive_stream> r2 = test_support::archive_reader(bytes);
    EXPECT_FALSE(r2 && c->load_config(*r2, 12));
}

TEST_F(soft_entity_config, theInstancedClassKeepsFixedSettingsAndWritesNone) {
    ref_ptr<uobject> a = make<soft_entity_inst>("SOFT_ENTITY_INST");
    soft_entity* s = uobject_cast<soft_entity>(a.get());
    ref_ptr<uobject> plain = make<soft_entity>("SOFT_ENTITY");
    const std::vector<uint8_t> only_base =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { plain->uobject::save_config(w); });
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { s->save_config(w); });
    EXPECT_EQ(bytes.size(), only_base.size());

    ref_ptr<uobject> b = make<soft_entity_inst>("SOFT_ENTITY_INST");
    soft_entity* t = uobject_cast<soft_entity>(b.get());
    t->state_flags |= uobject_active;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && t->load_config(*r, 12));
    EXPECT_EQ(t->settings, 1u | cloth_setting_self_collision | cloth_setting_gravity | cloth_setting_thin);
    EXPECT_EQ(t->two_way_clg_factor, 0.0f);
    EXPECT_EQ(t->state_flags & (uobject_active | uobject_controlled), 0u);
}

} // namespace
