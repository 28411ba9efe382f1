// The scripts' labelled-entity search over the game's entities: labels of effect entities, walked
// depth first through the child lists, each entity before its children.
#include <gtest/gtest.h>

#include <vector>

#include "core/crc/crc32.h"
#include "game/entity/entity_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

weak_ref ref_of(uobject* o) {
    weak_ref r;
    r.set_object(o);
    return r;
}

TEST(labeled_search, countsAndFetchesDepthFirstParentsBeforeChildren) {
    ASSERT_NE(vs_get_entities(), nullptr);
    // Type tests answer for registered classes.
    const bool registered = !object_factory_find(make_clsid("G_LEVEL "));
    if (registered) register_class_families();
    const str_shared lamp("lamp");
    // root (lamp) -> [first (none) -> [deep (lamp)], second (lamp)]
    uobject_effect* made[4];
    for (uobject_effect*& e : made) {
        e = uobject_cast<uobject_effect>(create_entity(make_clsid("EFFECT")));
        ASSERT_NE(e, nullptr);
    }
    uobject_effect &root = *made[0], &first = *made[1], &deep = *made[2], &second = *made[3];
    root.add_label(lamp);
    deep.add_label(lamp);
    second.add_label(lamp);
    second.add_label(str_shared("door"));
    root.children.push_back(ref_of(&first));
    root.children.push_back(ref_of(&second));
    first.children.push_back(ref_of(&deep));

    int32_t n = -1;
    EXPECT_TRUE(vs_find_labeled(lamp, ref_of(&root), n).empty());
    EXPECT_EQ(-1 - n, 3);

    const uobject* expected[] = {&root, &deep, &second};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t at = i;
        EXPECT_EQ(vs_find_labeled(lamp, ref_of(&root), at).get<uobject>(), expected[i]) << i;
    }
    int32_t past = 3;
    EXPECT_TRUE(vs_find_labeled(lamp, ref_of(&root), past).empty());
    int32_t none = 0;
    EXPECT_TRUE(vs_find_labeled(lamp, weak_ref(), none).empty());
    // Labels are shared strings: another label never matches.
    int32_t doors = -1;
    vs_find_labeled(str_shared("door"), ref_of(&root), doors);
    EXPECT_EQ(-1 - doors, 1);
    root.children.clear();
    first.children.clear();
    for (uobject_effect* e : made)
        destroy_object(e);
    if (registered) object_factory_clear();
}

} // namespace
