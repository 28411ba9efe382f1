/*
 * Walks a description's scenes and hands their contents to the callbacks. instanceScenes obtains
 * each scene and starts instanceModel at the identity pose; that recurses through child models,
 * multiplying poses on the way down, and then handles the model's own actors and joints. A scene
 * is notified last, once its whole tree is done.
 */
#include "physics/descriptions/nxu_instantiator.h"

#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"
#include "physics/descriptions/desc_sdk.h"

namespace {

constexpr uint32_t max_model_depth = 32; // the size of open_

} // namespace

void NxuPhysicsInstantiator::instanceScenes(void* user, void* a, void* b, NxuInstantiatorNotify* notify,
                                            NxuInstantiatorCallback* scene_callback) {
    if (!collection) return;
    // The scene callback argument replaces the defaults here; the callback member is asked only
    // for actors and joints.
    NxuInstantiatorCallback* maker = scene_callback ? scene_callback : defaults;
    for (NX_SCENE_DESC* sd : collection->scenes) {
        if (!sd) continue;
        sd->scene = maker ? maker->createScene(user, *sd) : nullptr;
        if (!sd->scene) continue;
        if (sd->contents) instanceModel(*sd->scene, *sd->contents, matrix::identity(), 0, notify, a, b);
        if (notify) notify->sceneInstanced(*sd->scene);
    }
}

void NxuPhysicsInstantiator::instanceModel(px::scene& scene, NX_COLLECTION_DESC& model, const matrix& pose,
                                           uint32_t flag, NxuInstantiatorNotify* notify, void* a, void* b) {
    // The depth test comes first and also keeps the push below inside open_: with 32 collections
    // open, the next one is refused.
    bool open = depth_ >= max_model_depth;
    for (uint32_t i = 0; i < depth_ && !open; ++i)
        open = open_[i] == &model;
    if (open) {
        log_printf("! physics model [%s] is instanced inside itself or too deep, left out", model.name);
        return;
    }
    open_[depth_++] = &model;
    for (NX_MODEL_DESC* child : model.models)
        if (child && child->model)
            instanceModel(scene, *child->model, matrix_mul(child->pose, pose), flag, notify, a, b);
    // Popped once the children are done, so only ancestors count as open: two siblings may
    // instance the same model.
    --depth_;
    NxuInstantiatorCallback* maker = callback ? callback : defaults;
    for (NX_ACTOR_DESC* actor : model.actors) {
        if (!actor) continue;
        if (maker) maker->createActor(scene, *actor);
        if (notify) notify->actorInstanced(*actor, matrix_mul(actor->global_pose, pose), &actor->user_data);
    }
    for (NX_JOINT_DESC* joint : model.joints) {
        // Joints come after the actors of this model and its children. The defaults are never
        // asked for one: without a callback a joint is only notified.
        if (!joint || (!joint->ref_actor && !joint->attached_actor)) continue;
        if (callback) callback->createJoint(scene, *joint);
        if (notify) notify->jointInstanced(*joint);
    }
}
