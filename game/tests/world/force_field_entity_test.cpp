// A force-field entity's configuration is its field's description; the physics side builds the
// field from it through the entity source.
#include <gtest/gtest.h>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "testing/archive_bytes.h"

namespace {

struct force_field_entity : game_test::factory_fixture {};

TEST_F(force_field_entity, configurationCarriesTheDescriptionToThePhysicsSide) {
    ref_ptr<uobject> made(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* f = uobject_cast<force_field>(made.get());
    ASSERT_NE(f, nullptr);
    f->description.params.flags = 2 | ff_active | ff_rigid;
    f->description.params.params[1] = -600; // clamped on the way back in
    force_field_volume v;
    v.type = volume_sphere, v.radius = 2, v.v = {0, 1, 0};
    f->description.volumes.push_back(v);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { f->save_config(w); });

    ref_ptr<uobject> loaded(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* g = uobject_cast<force_field>(loaded.get());
    ASSERT_NE(g, nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && g->load_config(*r, 0));
    EXPECT_EQ(g->description.volumes.size(), 1u);
    EXPECT_EQ(g->description.params.params[1], -500.0f);
    EXPECT_TRUE(g->description.active());

    entity_force_field_source source;
    weak_ref owner;
    owner.set_object(loaded.get());
    EXPECT_EQ(source.force_field_of(owner), &g->description);
    cnx_force_field field(nullptr, &source, owner);
    ASSERT_TRUE(field.has_force_field());
    EXPECT_EQ(field.primary()->get_coordinates(), uint32_t(ff_spherical)) << "one sphere volume";
    EXPECT_TRUE(field.is_active());
    EXPECT_EQ(source.force_field_of(weak_ref()), nullptr);
    matrix m;
    EXPECT_FALSE(source.owner_transform(weak_ref(), m));
}

TEST_F(force_field_entity, aDamagedConfigurationIsRefused) {
    ref_ptr<uobject> made(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* f = uobject_cast<force_field>(made.get());
    ASSERT_NE(f, nullptr);
    force_field_volume v;
    v.type = volume_sphere, v.radius = 2;
    f->description.volumes.push_back(v);
    std::vector<uint8_t> bytes =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { f->save_config(w); });
    bytes.resize(bytes.size() * 2 / 3);
    ref_ptr<uobject> loaded(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_FALSE(loaded->load_config(*r, 0));
}

} // namespace
