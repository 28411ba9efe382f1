/*
 * Exercises the entity helpers on small local types: swap-removal of children, the test for
 * drawing a bone-attached child, forwarding through a weak link, the queue left by a released
 * collision context, the paging of the sound parameter pool and the defaults of a fresh hit. The
 * local types derive from the engine's bases and override just what the helper under test reads.
 * The cases stand alone, except that the collision context case installs a global navigation
 * manager and has to clear it again.
 */
#include "game/entity/entity_utilities.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

#include "game/tests/test_entity.h"
#include "urender/models/render_model.h"
#include "game/weapons/bullets/hit_desc.h"

namespace {

// Gives a bare ref_object a way to be linked without building an entity. link() makes a new
// weak_ref per call, so the count in the link cell shows whether a vector still holds one.
struct linkable : ref_object {
    weak_ref link() {
        weak_ref r;
        r.set_object(this);
        return r;
    }
};

TEST(entity_utilities, erasingAChildMovesTheLastIntoItsPlace) {
    // With children 0, 1, 2, erasing position 0 puts 2 in the gap and leaves {2, 1}. Erasing
    // position 2 moves nothing because it is the last, and erasing position 1 leaves {0, 2}.
    struct erase_case {
        uint32_t pos;
        std::vector<int> left;
    };
    for (const erase_case& c : {erase_case{0, {2, 1}}, erase_case{2, {0, 1}}, erase_case{1, {0, 2}}}) {
        linkable kids[3];
        u_vector<weak_ref> children;
        for (linkable& k : kids)
            children.push_back(k.link());
        // The returned position now holds the moved child, so a loop that erases while walking
        // must look at the same index again. For position 2 it equals the new size, which ends
        // such a loop.
        EXPECT_EQ(erase_child(children, c.pos), c.pos);
        ASSERT_EQ(children.size(), c.left.size());
        for (size_t i = 0; i < c.left.size(); ++i)
            EXPECT_EQ(children[i].get<linkable>(), &kids[c.left[i]]) << c.pos << " " << i;
        EXPECT_EQ(kids[c.pos].weak_link_cell()->count.load(), 1) << "the erased link is released";
    }
}

// Removing a child is the same swap with the last one, whatever the entity's children are.
TEST(entity_utilities, removingAChildMovesTheLastChildIntoItsPlace) {
    test_entity parent, a, b, c;
    for (test_entity* k : {&a, &b, &c})
        parent.add_child(k, 0);
    parent.remove_child(&a, 0);
    ASSERT_EQ(parent.children.size(), 2u);
    EXPECT_EQ(parent.children[0].get<uobject>(), &c);
    EXPECT_EQ(parent.children[1].get<uobject>(), &b);
    // The rest are removed while all four entities live. Locals die in reverse order, so c, b and
    // a would otherwise go before the parent that lists them.
    parent.remove_child(&b, 0);
    parent.remove_child(&c, 0);
    EXPECT_TRUE(parent.children.empty());
}

struct shown_model : render_model {
    uint32_t hidden_value = 0;
    uint32_t hidden() const override { return hidden_value; }
};

TEST(entity_utilities, aChildIsDrawnWithItsParentOnlyOnALiveParentsBoneWithAModelShown) {
    // Each row after the first breaks one condition and keeps the others, so a failing name points
    // at the condition that was missed.
    struct drawn_case {
        const char* name;
        bool on_bone, parent_alive, has_model, hidden, drawn;
    } cases[] = {
        {"on a bone, shown", true, true, true, false, true},
        {"not on a bone", false, true, true, false, false},
        {"the parent died", true, false, true, false, false},
        {"no model", true, true, false, false, false},
        {"the model is hidden", true, true, true, true, false},
    };
    for (const drawn_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_entity child;
        // Held by a unique_ptr so that the parent can die in mid-case while the child keeps its
        // link.
        auto parent = std::make_unique<test_entity>();
        child.parent = parent->get_self_ref();
        // 0xFFFF means no bone. 3 is an arbitrary valid index.
        child.parent_bone = c.on_bone ? 3 : 0xFFFF;
        if (c.has_model) {
            shown_model* m = new shown_model;
            m->hidden_value = c.hidden ? 1u : 0u;
            child.model = ref_ptr<render_model>(m);
        }
        // Done after linking, so the link is set but dead. That differs from the empty link
        // checked after the loop.
        if (!c.parent_alive) parent.reset();
        EXPECT_EQ(uobject::is_bone_attached_drawn(child.get_self_ref()), c.drawn);
        // The parent was declared after the child and is destroyed first, so the child lets go of
        // it before that happens.
        child.parent.reset();
    }
    EXPECT_FALSE(uobject::is_bone_attached_drawn(weak_ref())) << "an empty link";
}

struct viewing : test_entity {
    uobject* view_query(void*, void*) override {
        ++calls;
        return this;
    }
    int calls = 0;
};

TEST(entity_utilities, forwardingToADeadLinkAnswersNullAndCallsNothing) {
    weak_ref link;
    EXPECT_EQ(forward_to_linked_entity(link, nullptr, nullptr), nullptr);
    int calls = 0;
    {
        viewing v;
        link.set_object(&v);
        EXPECT_EQ(forward_to_linked_entity(link, nullptr, nullptr), &v);
        // Copied out because v is gone when the count is checked. The link outlives v on purpose,
        // to be dead for the last call.
        calls = v.calls;
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(forward_to_linked_entity(link, nullptr, nullptr), nullptr);
}

struct context : nav_collision_context {
    uint32_t member_count() const override { return uint32_t(members.size()); }
    void* member(uint32_t i) const override { return members[i]; }
    std::vector<void*> members;
};

TEST(entity_utilities, aReleasedContextQueuesItsMembersThenItself) {
    navigation_manager manager;
    navigation_manager::instance = &manager;
    int a = 0, b = 0;
    // A context with no members still queues one change, its own. With a and b the queue holds
    // three: a, b, then the context with a null member at index 2.
    struct release_case {
        std::vector<void*> members;
        uint32_t queued;
    };
    for (const release_case& c : {release_case{{}, 1}, release_case{{&a, &b}, 3}}) {
        context x;
        x.members = c.members;
        nav_collision_context* owner = &x;
        release_collision_context(owner);
        EXPECT_EQ(owner, nullptr);
        u_vector<navigation_manager::change> changes;
        // Taking the changes also empties the manager's queue; otherwise the second case would see
        // four changes instead of three.
        manager.take(changes);
        ASSERT_EQ(changes.size(), c.queued);
        for (size_t i = 0; i < c.members.size(); ++i)
            EXPECT_EQ(changes[i].member, c.members[i]);
        EXPECT_EQ(changes[c.queued - 1].context, &x);
        EXPECT_EQ(changes[c.queued - 1].member, nullptr);
    }
    // The manager is a local, so the global must not outlive it. The null also sets up the last
    // check.
    navigation_manager::instance = nullptr;
    context x;
    nav_collision_context* owner = &x;
    release_collision_context(owner); // no manager: nothing queued, the pointer still cleared
    EXPECT_EQ(owner, nullptr);
}

TEST(entity_utilities, the257thSoundParamsAddsAPage) {
    sound_params_pool pool;
    std::vector<void*> cells;
    for (uint32_t i = 0; i < 256; ++i)
        cells.push_back(pool.take());
    EXPECT_EQ(pool.pages(), 1u);
    // Measured in bytes through char pointers: neighbouring cells lie 64 bytes apart.
    EXPECT_EQ(static_cast<char*>(cells[1]) - static_cast<char*>(cells[0]), 64) << "cells in address order";
    cells.push_back(pool.take());
    EXPECT_EQ(pool.pages(), 2u);
    pool.give_back(cells.back());
    EXPECT_EQ(pool.take(), cells.back()) << "a returned cell is taken first";
    EXPECT_EQ(pool.pages(), 2u);
}

TEST(entity_utilities, aFreshHitHasNoInitiatorNoPointAndAWholeFraction) {
    const hit_desc h;
    EXPECT_FALSE(h.initiator.is_alive());
    // NaN marks a point that was not set. It is unequal even to itself, so an equality check could
    // not detect it.
    for (float p : h.point)
        EXPECT_TRUE(std::isnan(p));
    EXPECT_EQ(h.fraction, 65535);
}
} // namespace
