#include "animation/resources/facefx_actor.h"

#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

facefx_actor::~facefx_actor() {
    if (kit_actor && kit_) kit_->destroy_actor(kit_actor);
    kit_actor = nullptr;
    bone_ids.free();
    name.release();
    reference_poses.free();
}

bool facefx_actor::load(const char* path, const skeleton& s, vfs& fs) {
    if (!kit_) return false;
    ref_ptr<memory_reader> file = fs.read_file(path);
    if (!file || file->size <= 0) return false;
    u_vector<str_shared> bones;
    kit_actor = kit_->create_actor(file->data, uint32_t(file->size), bones);
    if (!kit_actor) return false;
    for (const str_shared& b : bones) {
        const uint16_t id = s.find_bone(b);
        bone_ids.push_back(id);
        if (id == bone_none) continue;
        if (id < 128) driven_mask[id >> 5] |= 1u << (id & 31);
        reference_pose p;
        if (const skeleton::bone* r = s.bone_at(id)) {
            const float q[4] = {r->q.x, r->q.y, r->q.z, r->q.w}, t[3] = {r->t.x, r->t.y, r->t.z};
            for (int k = 0; k < 4; ++k)
                p.rotation[k] = q[k];
            for (int k = 0; k < 3; ++k)
                p.position[k] = t[k];
        }
        reference_poses.push_back(p);
    }
    return true;
}
