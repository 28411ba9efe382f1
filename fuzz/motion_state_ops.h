// What the motion state fuzz target and its seed writer share: an entity with an animated model
// whose root mover record is saved and loaded.
#pragma once

#include "animation/skeleton/skeleton.h"
#include "game/entity/uobject/uobject.h"
#include "urender/models/render_model.h"

namespace motion_state_fuzz {

struct fuzz_model : render_model {
    skeleton_instance* s = nullptr;
    ~fuzz_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

struct entity : uobject {
    entity() {
        ref_ptr<skeleton> skel(new skeleton);
        skel->add_bone("root", bone_none, matrix::identity());
        fuzz_model* m = new fuzz_model;
        m->name = "fuzz_model";
        m->s = new skeleton_instance(skel.get());
        m->s->create_simple_skeleton();
        this->model = ref_ptr<render_model>(m);
    }
    ~entity() override { unbind_visual(); }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

} // namespace motion_state_fuzz
