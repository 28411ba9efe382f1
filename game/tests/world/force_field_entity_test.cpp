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
    // The stored -600 lies below the lower limit, so the load gives the limit -500 itself and
    // still succeeds.
    EXPECT_EQ(g->description.params.params[1], -500.0f);
    EXPECT_TRUE(g->description.active());

    entity_force_field_source source;
    weak_ref owner;
    owner.set_object(loaded.get());
    // The source gives the address of the entity's own description, not a copy, so the result is
    // usable only while the entity lives.
    EXPECT_EQ(source.force_field_of(owner), &g->description);
    cnx_force_field field(nullptr, &source, owner);
    // This is an ASSERT because primary() is dereferenced on the next line.
    ASSERT_TRUE(field.has_force_field());
    EXPECT_EQ(field.primary()->get_coordinates(), uint32_t(ff_spherical)) << "one sphere volume";
    EXPECT_TRUE(field.is_active());
    // An empty owner reference is answered with null here and with false for the transform, so
    // callers have to check both results before using them.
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
    // Integer arithmetic keeps two thirds of the bytes, for instance 60 of 90, so the archive ends
    // early. The load must report that instead of accepting a partly filled description.
    bytes.resize(bytes.size() * 2 / 3);
    ref_ptr<uobject> loaded(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    EXPECT_FALSE(loaded->load_config(*r, 0));
}

} // namespace

namespace {

// Scripts switch a field on (0), off (any other value) or over (2, by what the built field does);
// a field without volumes has nothing built and counts as off, so only its bit follows.
TEST_F(force_field_entity, scriptsSwitchTheFieldOnOffAndOverByWhatTheBuiltFieldDoes) {
    ref_ptr<uobject> made(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* f = uobject_cast<force_field>(made.get());
    ASSERT_NE(f, nullptr);
    // The active bit is set before the field is built, so the steps below start from a field that
    // is on.
    f->description.params.flags = 2 | ff_active | ff_rigid;
    force_field_volume v;
    v.type = volume_sphere, v.radius = 2;
    f->description.volumes.push_back(v);
    entity_force_field_source source;
    f->field = new cnx_force_field(nullptr, &source, made->get_self_ref());
    ASSERT_TRUE(f->field->has_force_field());
    ASSERT_TRUE(f->is_active());
    // Starting from on, 2 gives off and 2 again on; 1 gives off and 1 again changes nothing; 0
    // gives on, twice; 7, being neither 0 nor 2, gives off; the last 2 turns the field on.
    const struct {
        uint32_t mode;
        bool on;
    } steps[] = {{2, false}, {2, true}, {1, false}, {1, false}, {0, true}, {0, true}, {7, false}, {2, true}};
    for (const auto& s : steps) {
        f->vs_set_active(s.mode);
        EXPECT_EQ(f->is_active(), s.on) << s.mode;
        EXPECT_EQ(f->description.active(), s.on) << s.mode;
    }
    // The field was built with a pointer to source, and source, declared after made, goes before
    // made at the end of the scope. Calling destroy here lets it run while source still exists.
    f->destroy();

    ref_ptr<uobject> bare(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* none = uobject_cast<force_field>(bare.get());
    // Here 2 gives on twice, where the built field above went off and then on: is_active stays
    // false throughout, so switching over finds the field off each time, whatever the bit says.
    for (const auto& s :
         {std::pair{2u, true}, std::pair{2u, true}, std::pair{1u, false}, std::pair{0u, true}}) {
        none->vs_set_active(s.first);
        EXPECT_EQ(none->description.active(), s.second) << s.first;
        EXPECT_FALSE(none->is_active());
    }
}

// Another description hands over its parameters, rotation power and the animation and interaction
// bits; the kind, the active bit and bit 15 (the shells' response) stay the field's own.
TEST_F(force_field_entity, anAppliedDescriptionKeepsTheKindTheActiveBitAndBit15) {
    ref_ptr<uobject> made(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    force_field* f = uobject_cast<force_field>(made.get());
    ASSERT_NE(f, nullptr);
    // In the first row kind 2 stays although other has 5, while rigid, particles and 0x100 are
    // taken over. In the second, rigid and 0x200 are cleared because other lacks them: these bits
    // are replaced, not merged, and other's active and shell bits are left behind.
    const struct {
        uint32_t own, other, want;
    } cases[] = {
        {2 | ff_active | ff_shell_reactions, 5 | ff_rigid | ff_particles | 0x100,
         2 | ff_active | ff_shell_reactions | ff_rigid | ff_particles | 0x100},
        {3 | ff_rigid | 0x200, 7 | ff_active | ff_shell_reactions | ff_rotation, 3 | ff_rotation},
    };
    for (const auto& c : cases) {
        f->description.params.flags = c.own;
        force_field_params other;
        other.flags = c.other;
        other.params[4] = 3.5f;
        other.rotation_power = {1, 2, 3};
        f->apply_description(other);
        EXPECT_EQ(f->description.params.flags, c.want) << std::hex << c.own;
        EXPECT_FLOAT_EQ(f->description.params.params[4], 3.5f);
        EXPECT_FLOAT_EQ(f->description.params.rotation_power.z, 3.0f);
    }
}

// No state goes into a saved game: nothing is written and nothing read.
TEST_F(force_field_entity, aSavedGameHoldsNothingOfAField) {
    ref_ptr<uobject> made(create_entity(make_clsid("FORCE_FIELD"), static_data_key_none));
    // An archive with nothing written serves as the measure instead of a length of zero, so
    // whatever archive_bytes itself puts around the content is the same on both sides.
    const std::vector<uint8_t> empty = test_support::archive_bytes(0, [](archive_stream&) {});
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { made->save_state(w); });
    EXPECT_EQ(bytes, empty);
    ref_ptr<archive_stream> r = test_support::archive_reader(empty);
    ASSERT_TRUE(r);
    // Must succeed on an archive without content, so load_state may not depend on finding a value
    // there.
    EXPECT_TRUE(made->load_state(*r, 0));
}

} // namespace
