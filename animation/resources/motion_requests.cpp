/*
 * Sorts each wanted motion into one of three lists, by how closely its target is known: a name for
 * any skeleton, a name within one set, or a skeleton with a motion id. Nothing is looked up here.
 */
#include "animation/resources/motion_requests.h"

#include "animation/skeleton/skeleton.h"

void motion_request_list::request_motion_name(const str_shared& name) {
    if (!name.empty()) names_.push_back(name);
}

void motion_request_list::request_skeleton_motion(const str_shared& skeleton_name,
                                                  const str_shared& motion_name) {
    if (motion_name.empty()) return;
    if (skeleton_name.empty() || skeleton_name.c_str()[0] == '$') {
        request_motion_name(motion_name);
        return;
    }
    set_requests_.push_back(set_motion_request{skeleton_name, motion_name});
}

void motion_request_list::request_motion(skeleton* owner, uint16_t id) {
    if (id == 0xFFFF) return;
    motion_request r;
    r.owner = ref_ptr<skeleton>(owner);
    // Tests the counted reference rather than the argument, as taking one can come out null for a
    // skeleton being destroyed.
    if (!r.owner) return;
    r.id = id;
    requests_.push_back(static_cast<motion_request&&>(r));
}

void motion_request_list::clear_requests() {
    names_.free();
    set_requests_.free();
    requests_.free();
}
