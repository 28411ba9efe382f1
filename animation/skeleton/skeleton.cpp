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
