/*
 * Drives one registry with a single object through two entries, to show that a listing lasts as
 * long as an entry names the object and does not depend on how often it was registered.
 */
#include "ai/navigation/ai_map_object.h"

#include <gtest/gtest.h>

namespace {

// An object stays listed while any entry still names it; unregistering empties every entry.
TEST(ai_map_registry, anObjectIsListedOnceWhileAnEntryNamesIt) {
    ai_map_registry registry;
    ai_map_object door;
    ai_map_entry* a = registry.take_entry();
    ai_map_entry* b = registry.take_entry();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(registry.register_object(&door, nullptr, nullptr)) << "no entry to hold it";
    ASSERT_TRUE(registry.register_object(&door, a, b));
    // Registering again with the same two entries succeeds and adds nothing: the count stays 1 and
    // the walk meets the door once.
    ASSERT_TRUE(registry.register_object(&door, a, b));
    EXPECT_EQ(registry.object_count(), 1u);
    int seen = 0;
    registry.for_each([&](ai_map_object* o) { seen += o == &door; });
    EXPECT_EQ(seen, 1);
    registry.release_entry(a);
    EXPECT_EQ(registry.object_count(), 1u) << "the second entry still names it";
    registry.release_entry(b);
    EXPECT_EQ(registry.object_count(), 0u);
    EXPECT_EQ(registry.entry_count(), 0u);

    ai_map_entry* c = registry.take_entry();
    ASSERT_TRUE(registry.register_object(&door, c, nullptr));
    registry.unregister_object(&door);
    EXPECT_EQ(c->object, nullptr);
    EXPECT_EQ(registry.object_count(), 0u);
    // The entry is handed back although unregistering has already emptied it.
    registry.release_entry(c);
    registry.release_entry(nullptr);
}

} // namespace
