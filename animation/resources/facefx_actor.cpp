/*
 * Builds a kit actor from a file's bytes and ties its bones to a skeleton by name: load fetches
 * the bytes, and load_bytes does the binding, which succeeds at most once per object.
 */
#include "animation/resources/facefx_actor.h"

#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

// The kit that made the actor also destroys it, so the kit must outlive this object.
facefx_actor::~facefx_actor() {
    if (kit_actor && kit_) kit_->destroy_actor(kit_actor);
    kit_actor = nullptr;
    bone_ids.free();
    name.release();
    reference_poses.free();
}

namespace {

// The kit's bone names in the skeleton's spelling: blanks become "_", capitals are lowered.
str_shared skeleton_spelling(const char* kit_name) {
    char buf[1024];
    uint32_t n = 0;
    // One byte stays free for the terminator, so a name is cut after 1023 characters; null gives
    // an empty name.
    for (const char* c = kit_name ? kit_name : ""; *c && n + 1 < sizeof buf; ++c) {
        char ch = *c;
        if (ch == ' ') ch = '_';
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        buf[n++] = ch;
    }
    buf[n] = 0;
    return str_shared(buf);
}

} // namespace

bool facefx_actor::load(const char* path, const skeleton& s, vfs& fs) {
    if (!kit_) return false;
    ref_ptr<memory_reader> file = fs.read_file(path);
    if (!file || file->size <= 0) return false;
    return load_bytes(file->data, uint32_t(file->size), s);
}

bool facefx_actor::load_bytes(const uint8_t* data, uint32_t size, const skeleton& s) {
    if (!kit_ || !data || !size || kit_actor) return false;
    kit_actor = kit_->create_actor(data, size);
    if (!kit_actor) return false;
    const uint32_t n = kit_->bone_count(kit_actor);
    driven_mask[0] = driven_mask[1] = driven_mask[2] = driven_mask[3] = 0;
    // Two index spaces: bone_ids goes by actor bone, reference_poses by skeleton bone.
    if (!bone_ids.resize(n) || !reference_poses.resize(s.bone_count())) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t id = s.find_bone(skeleton_spelling(kit_->bone_name(kit_actor, i)));
        kit_->set_bone_index(kit_actor, i, id);
        bone_ids[i] = id;
        if (id == bone_none || id >= reference_poses.size()) continue;
        // Bone 70 sets bit 6 of word 2; bones from 128 up get a pose but no bit.
        if (id < 128) driven_mask[id >> 5] |= 1u << (id & 31);
        float q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 0};
        kit_->bone_reference(kit_actor, i, q, t);
        // The kit's axes swap y and z and point the other way.
        reference_pose& p = reference_poses[id];
        p.rotation[0] = q[1];
        p.rotation[1] = q[3];
        p.rotation[2] = q[2];
        p.rotation[3] = q[0];
        // Position (1, 2, 3) becomes (-1, -3, -2), while the rotation is reordered without sign
        // changes.
        p.position[0] = -t[0];
        p.position[1] = -t[2];
        p.position[2] = -t[1];
    }
    return true;
}
