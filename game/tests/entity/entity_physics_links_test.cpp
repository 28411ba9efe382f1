/*
 * Checks which bone a physics link attaches to, given a bone name, an optional skeleton and a
 * shell.
 */
#include <gtest/gtest.h>

#include "animation/skeleton/skeleton.h"
#include "game/entity/entity_physics_links.h"
#include "physics/shells/physics_shell.h"

namespace {

matrix at(float y) {
    matrix m = matrix::identity();
    m.m[3][1] = y;
    return m;
}

TEST(entity_physics_links, aLinksBoneIsFoundByNameOrFallsToTheFirstBody) {
    ref_ptr<skeleton> sk(new skeleton);
    ASSERT_TRUE(sk->add_bone("root", bone_none, at(0)));
    ASSERT_TRUE(sk->add_bone("lid", 0, at(1)));
    skeleton_instance inst(sk.get());
    cphysics_shell shell;
    auto* e = new shell_element;
    // Only "lid" has a body. Falling back to the first body therefore gives 1, which cannot be
    // mistaken for the root's 0, while the unknown name "hinge" gives 0xFFFF and does not fall
    // back.
    e->set_bone_id(1);
    ASSERT_TRUE(shell.add_element(e));
    struct {
        bool with_skeleton;
        const char* name;
        uint16_t bone;
    } cases[] = {
        {true, "root", 0}, {true, "lid", 1}, {true, "hinge", 0xFFFF}, {true, "", 1}, {false, "root", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            entity_physics_links::link_bone(c.with_skeleton ? &inst : nullptr, shell, str_shared(c.name)),
            c.bone)
            << c.name << " " << c.with_skeleton;
    cphysics_shell empty;
    // Without any body there is nothing to fall back to.
    EXPECT_EQ(entity_physics_links::link_bone(nullptr, empty, str_shared("")), 0xFFFF);
    shell.clear();
}

} // namespace
