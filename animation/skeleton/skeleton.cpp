#include "animation/skeleton/skeleton.h"

#include <atomic>

bool skeleton::add_bone(const str_shared& name, uint16_t parent, const matrix& rest, uint8_t group) {
    if (parent != bone_none && parent >= bones_.size()) return false;
    if (bones_.size() >= bone_none) return false; // bone_none itself is never an id
    bone b;
    b.name = name;
    b.parent = parent;
    b.group = group;
    b.rest = rest;
    return bones_.push_back(static_cast<bone&&>(b)) != nullptr;
}

bool skeleton::add_locator(const str_shared& name, uint16_t bone_id, const matrix& offset) {
    if (bone_id >= bones_.size() || locators_.size() >= bone_none) return false;
    locator l;
    l.name = name;
    l.bone = bone_id;
    l.offset = offset;
    return locators_.push_back(static_cast<locator&&>(l)) != nullptr;
}

bool skeleton::add_aux_bone(const str_shared& name, const str_shared& parent, const matrix& offset) {
    if (aux_bones_.size() >= bone_none) return false;
    aux_bone a;
    a.name = name;
    a.offset = offset;
    if ((a.parent = find_bone(parent)) != bone_none) {
        a.parent_kind = point_kind::bone;
    } else if ((a.parent = find_locator(parent)) != bone_none) {
        a.parent_kind = point_kind::locator;
    } else if ((a.parent = find_aux_bone(parent)) != bone_none) {
        a.parent_kind = point_kind::aux_bone;
    } else {
        return false;
    }
    return aux_bones_.push_back(static_cast<aux_bone&&>(a)) != nullptr;
}

uint16_t skeleton::find_bone(const str_shared& name) const {
    if (name.is_null()) return bone_none;
    for (uint16_t i = 0; i < bones_.size(); ++i)
        if (bones_[i].name == name) return i;
    return bone_none;
}

uint16_t skeleton::find_locator(const str_shared& name) const {
    if (name.is_null()) return bone_none;
    for (uint16_t i = 0; i < locators_.size(); ++i)
        if (locators_[i].name == name) return i;
    return bone_none;
}

uint16_t skeleton::find_aux_bone(const str_shared& name) const {
    if (name.is_null()) return bone_none;
    for (uint16_t i = 0; i < aux_bones_.size(); ++i)
        if (aux_bones_[i].name == name) return i;
    return bone_none;
}

skeleton_instance::skeleton_instance(skeleton* s) : skeleton_(s) {
    if (!skeleton_) return;
    const uint16_t n = skeleton_->bone_count();
    // A pose that cannot be had leaves the instance without bones: every bone reads as unknown.
    if (!pose_.reserve_exact(n)) return;
    for (uint16_t i = 0; i < n; ++i)
        pose_.push_back(skeleton_->bone_at(i)->rest);
}

const matrix& skeleton_instance::bone_matrix(uint16_t bone) const {
    return bone < pose_.size() ? pose_[bone] : matrix::identity();
}

bool skeleton_instance::set_bone_matrix(uint16_t bone, const matrix& m) {
    if (bone >= pose_.size()) return false;
    pose_[bone] = m;
    return true;
}

bool skeleton_instance::locator_xform(uint16_t locator, matrix& out) const {
    const skeleton::locator* l = skeleton_ ? skeleton_->locator_at(locator) : nullptr;
    if (!l || l->bone >= pose_.size()) return false;
    out = matrix_mul(l->offset, pose_[l->bone]);
    return true;
}

bool skeleton_instance::aux_bone_xform(uint16_t aux, matrix& out) const {
    const skeleton::aux_bone* a = skeleton_ ? skeleton_->aux_bone_at(aux) : nullptr;
    if (!a) return false;
    // Parents are added first, so the chain of aux parents is walked with the offsets gathered
    // child first; it ends at a bone or a locator.
    matrix m = a->offset;
    for (uint32_t depth = 0; a->parent_kind == skeleton::point_kind::aux_bone; ++depth) {
        a = depth < bone_none ? skeleton_->aux_bone_at(a->parent) : nullptr;
        if (!a) return false;
        m = matrix_mul(m, a->offset);
    }
    matrix parent;
    if (a->parent_kind == skeleton::point_kind::locator) {
        if (!locator_xform(a->parent, parent)) return false;
    } else {
        if (a->parent >= pose_.size()) return false;
        parent = pose_[a->parent];
    }
    out = matrix_mul(m, parent);
    return true;
}

uint8_t skeleton_instance::bone_group(uint16_t bone) const {
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    return b ? b->group : bone_group_none;
}

namespace {
std::atomic<float> g_group_factors[256];
struct group_defaults {
    group_defaults() {
        for (auto& f : g_group_factors)
            f.store(1.0f, std::memory_order_relaxed);
    }
} g_group_defaults;
} // namespace

float bone_group_factor(uint8_t group) {
    return g_group_factors[group].load(std::memory_order_relaxed);
}

void bone_group_set_factor(uint8_t group, float factor) {
    g_group_factors[group].store(factor, std::memory_order_relaxed);
}

matrix matrix_mul(const matrix& a, const matrix& b) {
    matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] =
                a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}
