/*
 * Runs uobject_link against a small table of live entities. The fixture installs a live_links
 * service before each test and takes it out afterwards, so a link's lookup by id ends in the map
 * that spawn and kill maintain. The tests load or set a link, change which entities are live, and
 * then check the id, the valid flag and the weak cell that the link holds.
 */
#include "core/refs/object_links.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class test_entity : public ref_object {
  public:
    explicit test_entity(uint16_t id) : entity_id(id) {}
    uint16_t entity_id;
};

// A stand-in for the entity manager: live entities by id.
std::map<uint16_t, test_entity*>& live() {
    // The map holds no reference to its entities. Entries left over when a test body's ref_ptrs go
    // away stay until TearDown clears them, before the next test can look anything up.
    static std::map<uint16_t, test_entity*> m;
    return m;
}

struct live_links : entity_link_services {
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref w;
        auto it = live().find(id);
        // link_no_id gets no match whatever the map holds, and an unknown id gives back the empty
        // weak_ref.
        if (id != link_no_id && it != live().end()) w.set_object(it->second);
        return w;
    }
    uint16_t entity_id(const ref_counted* e) override {
        return static_cast<const test_entity*>(e)->entity_id;
    }
};

class entity_links : public ::testing::Test {
  protected:
    live_links links;
    void SetUp() override { object_links_set_entity_services(&links); }
    void TearDown() override {
        live().clear();
        object_links_set_entity_services(nullptr);
    }
    ref_ptr<test_entity> spawn(uint16_t id) {
        ref_ptr<test_entity> e(new test_entity(id));
        live()[id] = e.get();
        return e;
    }
    void kill(ref_ptr<test_entity>& e) {
        // The id is read through e, so the entry has to go before reset; it also means no lookup
        // can reach the entity once its reference is dropped.
        live().erase(e->entity_id);
        e.reset();
    }
};

TEST_F(entity_links, loadedLinkBindsOnFirstResolve) {
    ref_ptr<test_entity> five = spawn(5);
    uobject_link l;
    l.load_id(5);
    EXPECT_EQ(l.valid, 1);
    EXPECT_FALSE(l.link.cell()); // no cell until resolved
    EXPECT_TRUE(l.resolve());
    EXPECT_TRUE(l.is(five.get()));
    EXPECT_EQ(l.saved_id(), 5);

    uobject_link missing;
    missing.load_id(6);
    EXPECT_FALSE(missing.resolve());
    EXPECT_EQ(missing.valid, 0);
    EXPECT_EQ(missing.id, 6); // the id is kept
    EXPECT_EQ(missing.saved_id(), link_no_id);
}

TEST_F(entity_links, deadLinkTriesItsIdOnceMore) {
    ref_ptr<test_entity> a = spawn(7);
    uobject_link l;
    l.set(a.get());
    EXPECT_EQ(l.id, 7);
    EXPECT_TRUE(l.resolve());
    kill(a);
    EXPECT_TRUE(l.link.cell());      // still holds its cell
    EXPECT_FALSE(l.link.is_alive()); // but the target is gone
    EXPECT_TRUE(l.is(nullptr));

    // A new entity under the same id (a reloaded level): the link follows it.
    ref_ptr<test_entity> b = spawn(7);
    // The held cell is dead but the id is still 7, so resolve looks 7 up again and binds to b.
    EXPECT_TRUE(l.resolve());
    EXPECT_TRUE(l.is(b.get()));
    EXPECT_FALSE(l.is(nullptr));
    kill(b);
    EXPECT_FALSE(l.resolve());
    EXPECT_EQ(l.valid, 0);
    EXPECT_FALSE(l.resolve()); // no further lookups once invalid
}

TEST_F(entity_links, setNullAndResetEmptyTheLink) {
    ref_ptr<test_entity> a = spawn(3);
    uobject_link l;
    l.set(a.get());
    weak_ref copy;
    uint16_t id = 0;
    uint8_t valid = 0;
    EXPECT_TRUE(l.get(&copy, &id, &valid));
    EXPECT_EQ(copy.cell(), l.link.cell());
    EXPECT_EQ(id, 3);
    EXPECT_EQ(valid, 1);

    l.set(nullptr);
    EXPECT_EQ(l.id, link_no_id);
    EXPECT_FALSE(l.link.cell());
    EXPECT_EQ(l.valid, 0);
    EXPECT_TRUE(l.is(nullptr));
    EXPECT_TRUE(l.is_not(a.get()));

    l.set(a.get());
    l.reset();
    EXPECT_EQ(l.id, link_no_id);
    EXPECT_FALSE(l.link.cell());
    EXPECT_EQ(l.valid, 0);
    EXPECT_FALSE(l.resolve());
}

TEST_F(entity_links, aLoadsIdMapRenumbersTheLinksItHoldsAndLeavesTheOthers) {
    const link_id_pair map[] = {{2, 20}, {5, 7}, {9, 1}, {40, 41}};
    // 41 is in the map only as a new id, so a link holding 41 keeps it, while 40 moves to 41. 3
    // and 0 are not in the map at all.
    const struct {
        uint16_t before, after;
    } cases[] = {{2, 20}, {5, 7}, {9, 1}, {40, 41}, {3, 3}, {0, 0}, {41, 41}, {link_no_id, link_no_id}};
    for (const auto& c : cases) {
        uobject_link l;
        l.load_id(c.before);
        l.remap_id(map, 4);
        EXPECT_EQ(l.id, c.after) << c.before;
        EXPECT_EQ(l.valid, c.after != link_no_id) << c.before;
    }
    ref_ptr<test_entity> seven = spawn(7);
    uobject_link l;
    l.load_id(5);
    l.remap_id(map, 4);
    EXPECT_TRUE(l.resolve()) << "the renumbered link finds the entity under its new id";
    EXPECT_TRUE(l.is(seven.get()));
    uobject_link empty_map;
    empty_map.load_id(5);
    empty_map.remap_id(nullptr, 0);
    EXPECT_EQ(empty_map.id, 5);
}

// This runs outside the fixture, so no service object is installed and resolve has nothing to ask.
TEST(entity_links_without_manager, resolveFindsNothing) {
    uobject_link l;
    l.load_id(5);
    EXPECT_FALSE(l.resolve());
    EXPECT_EQ(l.valid, 0);
}

} // namespace
