/*
 * Builds a small description tree by hand, lets NxuPhysicsInstantiator walk it, and checks which
 * calls the walk makes and in what order. One recorder plays the scene maker, the actor and joint
 * maker and the receiver of notices, so creations and notices land in a single list of strings.
 * The fixture owns a real PhysX scene, which the recorder hands out when the walk asks for one.
 * Tests may add joints or models to the tree, but they do so before the walk starts.
 */
#include "physics/descriptions/nxu_instantiator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "physics/descriptions/desc_sdk.h"
#include "testing/log_recorder.h"
#include "testing/px_callbacks.h"

namespace {

// Prints the translation, which this matrix keeps in row 3. %g drops trailing zeros, so the
// expected strings can be written as (1,2,0).
std::string at(const matrix& m) {
    char t[64];
    std::snprintf(t, sizeof(t), "(%g,%g,%g)", m[3][0], m[3][1], m[3][2]);
    return t;
}

// Every call of the walk as one line, in order.
struct recorder final : NxuInstantiatorCallback, NxuInstantiatorNotify {
    // Hands out the fixture's scene instead of making one, so scene must be set before the walk
    // begins.
    px::scene* createScene(void*, NX_SCENE_DESC&) override {
        events.push_back("createScene");
        return scene;
    }
    // Makes no actor. The walk still sends actorInstanced after a null result, which the expected
    // list of the first test relies on.
    px::rigid_actor* createActor(px::scene&, NX_ACTOR_DESC& a) override {
        events.push_back("createActor " + std::string(a.name.c_str()));
        return nullptr;
    }
    void createJoint(px::scene&, NX_JOINT_DESC&) override { events.push_back("createJoint"); }
    void sceneInstanced(px::scene& s) override {
        // Compares addresses, so a notice about a different scene leaves a text that the expected
        // list does not contain.
        events.push_back(&s == scene ? "sceneInstanced" : "other scene");
    }
    void jointInstanced(NX_JOINT_DESC&) override { events.push_back("jointInstanced"); }
    void actorInstanced(NX_ACTOR_DESC& a, const matrix& pose, void** user) override {
        events.push_back("actorInstanced " + std::string(a.name.c_str()) + " " + at(pose));
        // The walk must pass the address of the description's own user_data slot, not that of a
        // copy, or a value stored there would be lost.
        EXPECT_EQ(user, &a.user_data);
    }
    px::scene* scene = nullptr;
    std::vector<std::string> events;
};

NX_ACTOR_DESC* actor(const char* name, float x, float y, float z) {
    NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
    a->name = name;
    a->global_pose = matrix::identity();
    a->global_pose[3][0] = x;
    a->global_pose[3][1] = y;
    a->global_pose[3][2] = z;
    return a;
}

// Writes just the translation row and relies on a new NX_MODEL_DESC having an identity rotation.
// The collection is referred to by pointer, so a model can be placed inside one of its own
// children.
NX_MODEL_DESC* placed(NX_COLLECTION_DESC* c, float x, float y, float z) {
    NX_MODEL_DESC* m = new NX_MODEL_DESC;
    m->model = c;
    m->pose[3][0] = x;
    m->pose[3][1] = y;
    m->pose[3][2] = z;
    return m;
}

class instantiator : public ::testing::Test {
  protected:
    void SetUp() override {
        // Foundation, then physics, then scene: PhysX needs each of them to make the next.
        f = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *f, {}, false, nullptr);
        rec.scene = sdk->create_scene(px::scene_desc(sdk->tolerances()));
        // A scene holding a parent model with two placed children and its own actor.
        NX_COLLECTION_DESC* left = new NX_COLLECTION_DESC;
        left->actors.add(actor("left", 1, 0, 0));
        NX_COLLECTION_DESC* right = new NX_COLLECTION_DESC;
        right->actors.add(actor("right", 0, 0, 1));
        desc.models.add(left);
        desc.models.add(right);
        NX_SCENE_DESC* s = new NX_SCENE_DESC;
        s->contents = new NX_COLLECTION_DESC;
        parent = s->contents;
        // Poses add up along the tree: the actor of left sits at (1,0,0) in its model, which is
        // placed at (0,2,0), so the walk must report (1,2,0). In the same way right gives (0,0,1)
        // + (5,0,0) = (5,0,1).
        parent->models.add(placed(left, 0, 2, 0));
        parent->models.add(placed(right, 5, 0, 0));
        parent->actors.add(actor("root", 0, 0, 3));
        desc.scenes.add(s);
    }
    void TearDown() override {
        // Released in the reverse order of creation, since the foundation must outlive the physics
        // object and that one its scenes.
        rec.scene->release();
        sdk->release();
        f->release();
    }
    // PhysX keeps using the allocator and the error callback until the foundation is released, so
    // they are members, which live past TearDown.
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* f = nullptr;
    px::physics* sdk = nullptr;
    recorder rec;
    NX_SDK_DESC desc;
    NX_COLLECTION_DESC* parent = nullptr;
};

TEST_F(instantiator, childrenComeFirstAtTheirWorldPoses) {
    NxuPhysicsInstantiator walk(&desc, nullptr);
    walk.callback = &rec;
    walk.instanceScenes(nullptr, nullptr, nullptr, &rec, &rec);
    // The whole list is compared: both placed children come before the parent's own actor, and the
    // scene notice comes last, once its contents are done.
    const std::vector<std::string> expected = {
        "createScene",
        "createActor left",
        "actorInstanced left (1,2,0)",
        "createActor right",
        "actorInstanced right (5,0,1)",
        "createActor root",
        "actorInstanced root (0,0,3)",
        "sceneInstanced",
    };
    EXPECT_EQ(rec.events, expected);
    // The walk also stores the scene it was given in the description.
    EXPECT_EQ(desc.scenes[0]->scene, rec.scene);
}

TEST_F(instantiator, jointsNeedAnActor) {
    NX_JOINT_DESC* loose = new NX_JOINT_DESC(0);
    NX_JOINT_DESC* held = new NX_JOINT_DESC(0);
    // The one difference between the two joints is this actor, so it alone decides which joint is
    // created.
    held->attached_actor = parent->actors[0];
    parent->joints.add(loose);
    parent->joints.add(held);
    NxuPhysicsInstantiator walk(&desc, nullptr);
    walk.callback = &rec;
    // Starts at the model with a scene already at hand, so no createScene is recorded.
    walk.instanceModel(*rec.scene, *parent, matrix::identity(), 0, &rec, nullptr, nullptr);
    // Guards the index below: with fewer than two events, size() - 2 would wrap around.
    ASSERT_GE(rec.events.size(), 2u);
    // The joint pair closes the list, so joints follow the actors they attach to. The count of one
    // shows that the loose joint was passed over.
    EXPECT_EQ(rec.events[rec.events.size() - 2], "createJoint");
    EXPECT_EQ(rec.events.back(), "jointInstanced");
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "createJoint"), 1);
}

TEST_F(instantiator, skippedScenesAndEmptyDescriptionsDoNothing) {
    // No scene: the scene's tree is left alone, and no notification.
    struct no_scene final : NxuInstantiatorCallback {
        px::scene* createScene(void*, NX_SCENE_DESC&) override { return nullptr; }
        px::rigid_actor* createActor(px::scene&, NX_ACTOR_DESC&) override { return nullptr; }
        void createJoint(px::scene&, NX_JOINT_DESC&) override {}
    } refuse;
    NxuPhysicsInstantiator walk(&desc, nullptr);
    walk.callback = &rec;
    walk.instanceScenes(nullptr, nullptr, nullptr, &rec, &refuse);
    // The recorder is still the actor callback and the notice receiver here, so a walk into the
    // refused scene would show up in its events.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(desc.scenes[0]->scene, nullptr);
    // No scene callback and no defaults: nothing can make the scene.
    walk.instanceScenes(nullptr, nullptr, nullptr, &rec, nullptr);
    EXPECT_TRUE(rec.events.empty());

    NX_SDK_DESC empty;
    NxuPhysicsInstantiator none(&empty, nullptr);
    none.callback = &rec;
    none.instanceScenes(nullptr, nullptr, nullptr, &rec, &rec);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(instantiator, defaultsMakeActorsWhenThereIsNoCallback) {
    NxuPhysicsInstantiator walk(&desc, nullptr);
    // With callback left null, defaults takes over for the scene as well as for the actors. The
    // walk also has to manage without a notice receiver.
    walk.defaults = &rec;
    walk.instanceScenes(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "createScene"), 1);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "createActor root"), 1);
}

TEST_F(instantiator, aModelInsideItselfIsLeftOut) {
    NX_COLLECTION_DESC* left = desc.models[0];
    left->models.add(placed(parent, 0, 0, 0)); // parent -> left -> parent
    test_support::log_recorder log;
    NxuPhysicsInstantiator walk(&desc, nullptr);
    walk.callback = &rec;
    walk.instanceScenes(nullptr, nullptr, nullptr, &rec, &rec);
    // The walk goes parent, left, then meets parent again and drops that inner placement alone.
    // Both models still get their own actor exactly once.
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "createActor root"), 1);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "createActor left"), 1);
    EXPECT_TRUE(log.has_line("! physics model [] is instanced inside itself or too deep, left out"));
}

} // namespace
