/*
 * Builds and shares static actors that stand for a physics model posed on a skeleton's bind pose.
 * A link looks for an entry by its two names and, failing that, has a model object gather the
 * bone-bound shapes into one actor, whose shapes are then read back as world-pose records. Callers
 * receive copies of those records, and a use count decides when the actor is released. The actor's
 * user_data points at its model object, which is how lookups get from one to the other, so it must
 * stay valid as long as the link is listed.
 */
#include "physics/world/queries/raycast_scene.h"

#include <new>

#include "animation/skeleton/skeleton.h"
#include "core/memory/global_heap.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"

namespace {

// The bone's model-space bind, inverted, as a row-vector matrix.
matrix inverse_bind_of(const skeleton::bone& b) {
    // Swapping the indices transposes the 3x4 source: the translation in m[i][3] lands in row 3,
    // and the last column keeps its identity values.
    matrix out = matrix::identity();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            out.m[k][i] = b.inverse_bind.m[i][k];
    return out;
}

} // namespace

px::rigid_actor* cnx_raycast_model::construct(const ph_model& model, const raycast_visual& visual,
                                              px::physics& sdk, px::scene& scene) {
    name = visual.physics_name.c_str() && *visual.physics_name.c_str() ? visual.physics_name : visual.name;
    model_name = visual.physics_name;
    if (!model.holder || !model.holder->desc() || !visual.bones) return nullptr;
    const skeleton& sk = *visual.bones;
    u_vector32<shape_desc> collected;
    for (NX_COLLECTION_DESC* c : model.holder->desc()->models) {
        if (!c) continue;
        for (NX_ACTOR_DESC* a : c->actors) {
            if (!a) continue;
            const uint16_t bone = actor_bone(sk, a->name.c_str(), model.name.c_str());
            const skeleton::bone* b = sk.bone_at(bone);
            if (!b) continue;
            const px::transform actor_pose = matrix_to_pxtransform(a->global_pose);
            for (NX_SHAPE_DESC* s : a->shapes) {
                if (!s) continue;
                shape_desc copy;
                copy_shape_desc_scaled(*s, copy, {1, 1, 1});
                // Shapes of several described actors end up under one actor, so each source
                // actor's pose has to be folded into the shape's local pose.
                copy.local_pose = actor_pose * s->local_pose;
                copy.user_data = reinterpret_cast<void*>(uintptr_t(bone));
                // The inverse bind is added only once the shape is kept, so that a dropped shape
                // does not shift the indices of the two lists.
                if (!collected.push_back(copy)) continue;
                inverse_bind.push_back(inverse_bind_of(*b));
            }
        }
    }
    if (collected.empty()) return nullptr;
    // Pointers are taken only after the collection is complete, because growing it could move its
    // elements.
    u_vector32<shape_desc*> list;
    for (shape_desc& d : collected)
        list.push_back(&d);
    actor_desc ad;
    ad.kind = 0;
    ad.shapes = list.data();
    ad.shape_count = list.size();
    actor = create_actor(sdk, scene, ad, "cnx_raycast_model::construct");
    if (actor) actor->user_data = this;
    return actor;
}

const cnx_raycast_model* cnx_raycast_scene::model_of(const px::rigid_actor* actor) const {
    // Pointers are compared before user_data is read, so an unknown actor is never dereferenced.
    for (const raycast_link* l : links_)
        if (l->actor == actor) return static_cast<const cnx_raycast_model*>(actor->user_data);
    return nullptr;
}

void cnx_raycast_scene::link(const ph_model* model, const raycast_visual& visual,
                             u_vector<bone_shape_record>& shapes, px::rigid_actor*& actor) {
    // Clearing the outputs first means every early return leaves the caller with an empty link.
    shapes.clear();
    actor = nullptr;
    raycast_link* found = nullptr;
    if (model) {
        // Must follow the same fallback as construct(), or an existing entry would never match.
        // With an empty physics_name and the name "crate", the entry holds "crate" and an empty
        // model_name.
        const str_shared want =
            visual.physics_name.c_str() && *visual.physics_name.c_str() ? visual.physics_name : visual.name;
        for (raycast_link* l : links_) {
            const auto* m = static_cast<const cnx_raycast_model*>(l->actor->user_data);
            if (m && m->name == want && m->model_name == visual.physics_name) {
                found = l;
                break;
            }
        }
    }
    if (!found) {
        auto* m = new (std::nothrow) cnx_raycast_model;
        if (!m) return;
        px::rigid_actor* a = model ? m->construct(*model, visual, sdk_, scene_) : nullptr;
        auto* l = a ? new (std::nothrow) raycast_link : nullptr;
        // Reached also with no model or no bound shape. The model object is parked until destroy()
        // while a released actor may still point at it through user_data.
        if (!l || !links_.push_back(l)) {
            delete l;
            if (a) release_actor_deferred(a);
            if (!spare_models_.push_back(m)) delete m;
            return;
        }
        l->actor = a;
        px::shape* s[64];
        px::scene_read_lock g(&scene_);
        const uint32_t n = a->get_shapes(s, 64);
        for (uint32_t i = 0; i < n; ++i) {
            bone_shape_record r;
            r.pose = shape_world_pose(*s[i]);
            r.geometry = s[i]->get_geometry();
            // Reads back the bone id that construct() stored in the pointer's value; bone 0 is
            // therefore a null user_data and still valid.
            r.bone = uint16_t(reinterpret_cast<uintptr_t>(s[i]->user_data) & 0xFFFF);
            l->shapes.push_back(r);
        }
        found = l;
    }
    // A new entry starts at zero, so its first link brings it to one.
    ++found->use_count;
    shapes.reserve_exact(found->shapes.size());
    for (const bone_shape_record& r : found->shapes)
        shapes.push_back(r);
    actor = found->actor;
}

void cnx_raycast_scene::unlink(u_vector<bone_shape_record>& shapes, px::rigid_actor*& actor) {
    for (uint32_t i = 0; actor && i < links_.size(); ++i) {
        raycast_link* l = links_[i];
        if (l->actor != actor) continue;
        if (--l->use_count <= 0) {
            delete static_cast<cnx_raycast_model*>(l->actor->user_data);
            {
                // The bone ids and the model pointer are cleared under the write lock, and the
                // block ends it before the deferred release is requested.
                px::scene_write_lock g(&scene_);
                px::shape* s[64];
                const uint32_t n = l->actor->get_shapes(s, 64);
                for (uint32_t k = 0; k < n; ++k)
                    s[k]->user_data = nullptr;
                l->actor->user_data = nullptr;
            }
            release_actor_deferred(l->actor);
            delete l;
            links_.erase(i);
        }
        break;
    }
    shapes.free();
    actor = nullptr;
}

// Ignores use counts: entries still linked are released too, and a later unlink() then just
// empties the caller's copy.
void cnx_raycast_scene::destroy() {
    for (cnx_raycast_model* m : spare_models_)
        delete m;
    spare_models_.free();
    for (raycast_link* l : links_) {
        if (l->actor) {
            delete static_cast<cnx_raycast_model*>(l->actor->user_data);
            l->actor->user_data = nullptr;
            release_actor_deferred(l->actor);
        }
        delete l;
    }
    links_.free();
}
