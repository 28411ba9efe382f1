// NxuPhysicsInstantiator walks a loaded description: every scene, every instanced model (children
// before their parent's own actors), every actor and every joint that has an actor, handing each
// to callbacks that make or find the SDK objects and to a notify object that hears what was made.
// It makes nothing itself: without a user callback it asks its defaults (the physics world's scene
// and actor creation), and without defaults a scene is skipped and an actor is only reported.
//
// A model inside itself, and models nested deeper than 32 levels, are logged and left out.
//
// Poses are row-vector matrices: a child's world pose is its local pose times its parent's.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "platform/physics_sdk/px_sdk.h"

class NX_SDK_DESC;
class NX_SCENE_DESC;
class NX_COLLECTION_DESC;
class NX_ACTOR_DESC;
class NX_JOINT_DESC;

class NxuInstantiatorCallback {
  public:
    virtual ~NxuInstantiatorCallback() = default;
    // The scene to fill, or null to skip the scene and its whole tree.
    virtual px::scene* createScene(void* user, NX_SCENE_DESC& scene) = 0;
    virtual px::rigid_actor* createActor(px::scene& scene, NX_ACTOR_DESC& actor) = 0;
    virtual void createJoint(px::scene& scene, NX_JOINT_DESC& joint) = 0;
};

class NxuInstantiatorNotify {
  public:
    virtual ~NxuInstantiatorNotify() = default;
    virtual void sceneInstanced(px::scene& scene) = 0;
    virtual void jointInstanced(NX_JOINT_DESC& joint) = 0;
    // `user` is the actor description's user data member, where the notify may keep what it made.
    virtual void actorInstanced(NX_ACTOR_DESC& actor, const matrix& world_pose, void** user) = 0;
};

class NxuPhysicsInstantiator {
  public:
    NxuPhysicsInstantiator(NX_SDK_DESC* desc, void* user) : user_value(user), collection(desc) {}

    // Every scene of the description, in order; each made scene is stored in its description.
    // `a` and `b` are passed down unchanged.
    void instanceScenes(void* user, void* a, void* b, NxuInstantiatorNotify* notify,
                        NxuInstantiatorCallback* scene_callback);
    // One collection at a pose in a scene; `flag` is always 0.
    void instanceModel(px::scene& scene, NX_COLLECTION_DESC& model, const matrix& pose, uint32_t flag,
                       NxuInstantiatorNotify* notify, void* a, void* b);

    NxuInstantiatorCallback* callback = nullptr;
    // Asked when there is no callback: the physics world's own creation.
    NxuInstantiatorCallback* defaults = nullptr;
    void* user_value = nullptr;
    NX_SDK_DESC* collection = nullptr;

  private:
    // Models name their children by index, so a damaged file can nest a model in itself: the
    // collections being walked, outermost first.
    NX_COLLECTION_DESC* open_[32] = {};
    uint32_t depth_ = 0;
};
