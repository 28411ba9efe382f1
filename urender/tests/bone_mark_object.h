// A skinned object for bone wall marks: one root bone at the origin, its own link and model, at a
// transform the test sets; and the lookup that finds it again while its link lives.
#pragma once

#include "animation/skeleton/skeleton.h"
#include "urender/models/render_model.h"
#include "urender/scene/wallmarks.h"

#include <memory>

namespace bone_mark_fixture {

struct bone_object final : wallmark_target {
    struct model final : render_model {
        skeleton_instance* k = nullptr;
        skeleton_instance* get_skeleton() const override { return k; }
    };
    ref_ptr<skeleton> sk{new skeleton};
    std::unique_ptr<skeleton_instance> inst;
    ref_ptr<model> current{new model};
    ref_ptr<ref_object> self{new ref_object};
    matrix transform = matrix::identity();
    vec4f sphere{0, 0, 0, 2};
    bone_object() {
        sk->add_bone("root", bone_none, matrix::identity());
        inst = std::make_unique<skeleton_instance>(sk.get());
        current->k = inst.get();
    }
    uint32_t wallmark_query(uint16_t, const vec4f&, const vec4f&) override { return 0; }
    matrix render_transform() override { return transform; }
    weak_ref wallmark_link() override {
        weak_ref w;
        w.set_object(self.get());
        return w;
    }
    render_model* wallmark_model() override { return current.get(); }
    vec4f wallmark_sphere() override { return sphere; }
};

struct one_object final : wallmark_objects {
    bone_object* o = nullptr;
    bool with_target(const weak_ref& link, void (*fn)(void*, wallmark_target&), void* context) override {
        if (!o || !link.is_alive()) return false;
        fn(context, *o);
        return true;
    }
};

} // namespace bone_mark_fixture
