// The level's zone registries: which zones register, and what listeners hear when a zone's type
// changes.
#include "game/level/igame_level.h"
#include "game/level/level_zones.h"
#include "game/object/game_alloc.h"
#include "game/tests/test_entity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes down what it hears in order, with the number of the presence, so a test can compare the
// whole sequence at once.
struct recorder : zone_listener {
    explicit recorder(uint8_t t) : type(t) {}
    uint8_t zone_type() const override { return type; }
    void on_zone_enter(const zone_presence& p) override {
        heard.push_back("enter " + std::to_string(p.inside));
    }
    void on_zone_leave(const zone_presence& p) override {
        heard.push_back("leave " + std::to_string(p.inside));
    }
    uint8_t type;
    std::vector<std::string> heard;
};

// Gives the level an entity whose zone it can reach through zone_object; the plain test entities
// further down have none.
struct zone_owner : test_entity {
    level_zone zone;
    level_zone* zone_object() override { return &zone; }
};

TEST(level_zones, typeZeroNeverRegistersAndARegisteredZoneMovesToTheEnd) {
    level_zones r;
    level_zone none, a, b;
    a.type = 3;
    b.type = 3;
    EXPECT_FALSE(r.register_zone(&none));
    EXPECT_EQ(r.zone_count(), 0u);
    // False here means that the zone wasn't listed before, not that it was refused: the count
    // still grows. Registering it again gives true and leaves the count at 2.
    EXPECT_FALSE(r.register_zone(&a));
    EXPECT_FALSE(r.register_zone(&b));
    EXPECT_TRUE(r.register_zone(&a)) << "listed before";
    EXPECT_EQ(r.zone_count(), 2u);
    EXPECT_TRUE(r.unregister_zone(&a));
    EXPECT_FALSE(r.unregister_zone(&a));
    recorder silent(0);
    EXPECT_FALSE(r.register_listener(&silent));
    EXPECT_EQ(r.listener_count(), 0u);
}

// A zone of type 3 holding two entities changes type through the level: 3 to 5 (both lists hear,
// it stays registered), then 5 to 0 (the type-5 listeners hear both leave, and it unregisters).
TEST(level_zones, aTypeChangeTellsTheOldListenersOfLeavingAndTheNewOfEntering) {
    igame_level* level = game_new<igame_level>(16);
    level_zones& r = level->zones;
    recorder three(3), five(5), other(7);
    for (recorder* l : {&three, &five, &other})
        r.register_listener(l);
    test_entity a, b;
    zone_owner owner;
    level_zone& z = owner.zone;
    z.type = 3;
    // The numbers 1 and 2 come back as the zone value of an entity and in the recorders' lines, so
    // each presence can be followed.
    z.inside.push_back({&a, 1});
    z.inside.push_back({&b, 2});
    r.register_zone(&z);
    EXPECT_TRUE(r.is_in_zone_type(&a, 3));
    EXPECT_FALSE(r.is_in_zone_type(&owner, 3)) << "not inside";
    EXPECT_EQ(level->zone_value_of(&owner, &b), 2u);
    EXPECT_EQ(level->zone_value_of(&a, &b), 0u) << "a plain entity has no zone";

    // The listeners are chosen by type: those of 3 hear the leaving, those of 5 the entering, in
    // the order of the entities inside.
    ASSERT_TRUE(level->set_zone_type(&owner, 5));
    EXPECT_EQ(three.heard, (std::vector<std::string>{"leave 1", "leave 2"}));
    EXPECT_EQ(five.heard, (std::vector<std::string>{"enter 1", "enter 2"}));
    EXPECT_TRUE(r.is_in_zone_type(&b, 5));
    EXPECT_EQ(r.zone_count(), 1u);

    // Emptied so that the next comparison sees the second change alone.
    three.heard.clear();
    five.heard.clear();
    // No listener can be of type 0, so this change has leavings and no enterings.
    ASSERT_TRUE(level->set_zone_type(&owner, 0));
    EXPECT_EQ(five.heard, (std::vector<std::string>{"leave 1", "leave 2"}));
    EXPECT_TRUE(three.heard.empty());
    EXPECT_TRUE(other.heard.empty());
    EXPECT_EQ(r.zone_count(), 0u) << "type 0 unregisters";
    EXPECT_FALSE(r.is_in_zone_type(&a, 5));
    EXPECT_FALSE(level->set_zone_type(&a, 3)) << "a plain entity has none";
    delete level;
}

} // namespace
