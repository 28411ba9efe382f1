#include "animation/skeleton/skeleton.h"

#include <atomic>
#include <cmath>

#include "animation/skeleton/simple_skeleton.h"
#include "core/math/engine_random.h"

uint16_t skeleton::map_find(const u_vector<name_entry>& map, const str_shared& name) {
    if (name.is_null()) return bone_none;
    const uint64_t key = name.sort_key();
    uint32_t p = 0, n = map.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (map[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    return p < map.size() && map[p].name == name ? uint16_t(map[p].id & 0x7FFF) : bone_none;
}

bool skeleton::map_insert(u_vector<name_entry>& map, const str_shared& name, uint16_t id) {
    if (name.is_null() || map_find(map, name) != bone_none) return false;
    uint32_t at = 0;
    while (at < map.size() && map[at].name.sort_key() < name.sort_key())
        ++at;
    return map.insert(at, name_entry{name, uint16_t(id | 0x8000)}) != nullptr;
}

// Takes back an entry whose table could not grow after its name went in.
void skeleton::map_erase(u_vector<name_entry>& map, const str_shared& name) {
    for (uint32_t i = 0; i < map.size(); ++i)
        if (map[i].name == name) {
            map.erase(i);
            return;
        }
}

bool skeleton::add_bone(const str_shared& name, uint16_t parent, const matrix& rest, uint8_t group) {
    if (parent != bone_none && parent >= bones_.size()) return false;
    // The id keeps bit 15 for the map, and locators and aux bones number on after the bones.
    if (bones_.size() >= 0x7FFF || !locators_.empty() || !aux_.empty()) return false;
    const uint16_t id = bones_.size();
    if (!map_insert(bone_map_, name, id)) return false;
    bone b;
    b.name = name;
    b.parent = parent;
    b.group = group;
    b.rest = rest;
    if (bones_.push_back(static_cast<bone&&>(b))) return true;
    map_erase(bone_map_, name);
    return false;
}

bool skeleton::add_locator(const str_shared& name, uint16_t bone_id, const matrix& offset) {
    if (bone_id >= bones_.size() || !aux_.empty()) return false;
    const uint32_t id = uint32_t(bones_.size()) + locators_.size();
    if (id >= 0x7FFF || !map_insert(locator_map_, name, uint16_t(id))) return false;
    locator l;
    l.name = name;
    l.bone = bone_id;
    l.offset = offset;
    if (locators_.push_back(static_cast<locator&&>(l))) return true;
    map_erase(locator_map_, name);
    return false;
}

bool skeleton::add_aux_bone(const str_shared& name, uint16_t parent, const matrix& offset) {
    const uint32_t id = uint32_t(bones_.size()) + locators_.size() + aux_.size();
    if (parent >= id || id >= 0x7FFF || !map_insert(aux_map_, name, uint16_t(id))) return false;
    aux_bone a;
    a.name = name;
    a.parent = parent;
    a.offset = offset;
    if (aux_.push_back(static_cast<aux_bone&&>(a))) return true;
    map_erase(aux_map_, name);
    return false;
}

bool skeleton::add_aux_bone(const str_shared& name, const str_shared& parent, const matrix& offset) {
    uint16_t id = find_bone(parent);
    if (id == bone_none) id = find_locator(parent);
    if (id == bone_none) id = find_aux_bone(parent);
    return id != bone_none && add_aux_bone(name, id, offset);
}

bool skeleton::add_bone_part(const str_shared& name, const uint8_t* influence) {
    if (name.is_null() || find_bone_part(name) != bone_none || parts_.size() >= 0x7FFF) return false;
    bone_part p;
    p.name = name;
    if (!p.influence.reserve_exact(bones_.size())) return false;
    for (uint16_t i = 0; i < bones_.size(); ++i)
        p.influence.push_back(influence ? influence[i] : uint8_t(0));
    return parts_.push_back(static_cast<bone_part&&>(p)) != nullptr;
}

uint16_t skeleton::add_motion(const motion& m) {
    const uint16_t id = motions_.size();
    if (id >= 0x7FFF || !map_insert(motion_map_, m.name, id)) return bone_none;
    motion copy;
    copy.name = m.name;
    copy.frames = m.frames;
    copy.speed = m.speed;
    copy.accrue = m.accrue;
    copy.falloff = m.falloff;
    copy.flags = m.flags;
    bool ok = copy.root_q.reserve_exact(m.root_q.size()) && copy.root_t.reserve_exact(m.root_t.size());
    for (const vec4f& q : m.root_q)
        ok = ok && copy.root_q.push_back(q);
    for (const vec3f& t : m.root_t)
        ok = ok && copy.root_t.push_back(t);
    if (ok && motions_.push_back(static_cast<motion&&>(copy))) return id;
    map_erase(motion_map_, m.name);
    return bone_none;
}

bool skeleton::add_collection(const str_shared& name, const collection_member* members, uint32_t count) {
    if (name.is_null() || !members || count == 0 || count > 0xFFFF) return false;
    for (const collection& c : collections_)
        if (c.name == name) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (map_find(motion_map_, members[i].name) == bone_none) return false;
    collection c;
    c.name = name;
    if (!c.members.reserve_exact(count)) return false;
    for (uint32_t i = 0; i < count; ++i)
        c.members.push_back(members[i]);
    return collections_.push_back(static_cast<collection&&>(c)) != nullptr;
}

const skeleton::locator* skeleton::locator_at(uint16_t id) const {
    if (id < bones_.size()) return nullptr;
    const uint32_t i = uint32_t(id) - bones_.size();
    return i < locators_.size() ? &locators_[i] : nullptr;
}

const skeleton::aux_bone* skeleton::aux_bone_at(uint16_t id) const {
    const uint32_t first = uint32_t(bones_.size()) + locators_.size();
    if (id < first) return nullptr;
    const uint32_t i = uint32_t(id) - first;
    return i < aux_.size() ? &aux_[i] : nullptr;
}

uint16_t skeleton::find_bone(const str_shared& name) const {
    return map_find(bone_map_, name);
}

uint16_t skeleton::find_locator(const str_shared& name) const {
    return map_find(locator_map_, name);
}

uint16_t skeleton::find_aux_bone(const str_shared& name) const {
    return map_find(aux_map_, name);
}

str_shared skeleton::id_name(uint16_t id) const {
    if (const bone* b = bone_at(id)) return b->name;
    if (const locator* l = locator_at(id)) return l->name;
    if (const aux_bone* a = aux_bone_at(id)) return a->name;
    return {};
}

uint16_t skeleton::find_bone_part(const str_shared& name) const {
    if (name.is_null()) return bone_none;
    for (uint16_t i = 0; i < parts_.size(); ++i)
        if (parts_[i].name == name) return i;
    return bone_none;
}

bool skeleton::part_has_root(uint16_t part) const {
    if (part == bone_none) return true;
    const bone_part* p = bone_part_at(part);
    const uint16_t root = root_bone();
    return p && root < p->influence.size() && p->influence[root] != 0;
}

uint16_t skeleton::find_motion(const str_shared& name, uint32_t* mask) const {
    if (motions_.empty()) return bone_none;
    const uint16_t id = map_find(motion_map_, name);
    return id != bone_none ? id : pick_motion(name, mask);
}

uint16_t skeleton::pick_motion(const str_shared& name, uint32_t* mask) const {
    const collection* c = nullptr;
    for (const collection& k : collections_)
        if (k.name == name) c = &k;
    if (!c) return bone_none;
    const uint32_t n = c->members.size();
    if (n == 1) return map_find(motion_map_, c->members[0].name);
    bool equal = true;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (std::fabs(c->members[i].weight - c->members[i + 1].weight) >= 1e-5f) equal = false;
    const str_shared* chosen = nullptr;
    if (equal) {
        uint32_t i = engine_random_step() % n;
        // Collections of 32 and more are served without the no-repeat mask.
        if (mask && n < 32) {
            const uint32_t full = (1u << n) - 1u;
            uint32_t m = *mask;
            if ((m & full) == full) m &= ~full;
            while (m & (1u << i))
                i = (i + 1) % n;
            m |= 1u << i;
            if ((m & full) == full) m = (m & ~full) | (1u << i);
            *mask = m;
        }
        chosen = &c->members[i].name;
    } else {
        float s = 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            s += c->members[i].weight;
            if (!chosen || chosen->empty()) {
                chosen = &c->members[i].name;
                continue;
            }
            const float r = float(engine_random_step()) * 3.051851e-05f;
            if (c->members[i].weight >= r * s) chosen = &c->members[i].name;
        }
    }
    return map_find(motion_map_, *chosen);
}

namespace {
std::atomic<anim_clock_fn> g_anim_clock{nullptr};
std::atomic<anim_owner_hook> g_motion_start{nullptr};
} // namespace

void anim_set_motion_start_hook(anim_owner_hook fn) {
    g_motion_start.store(fn, std::memory_order_relaxed);
}

void anim_motion_started(const weak_ref& owner) {
    anim_owner_hook fn = g_motion_start.load(std::memory_order_relaxed);
    if (fn && owner.is_alive()) fn(owner);
}

void anim_set_clock(anim_clock_fn fn) {
    g_anim_clock.store(fn, std::memory_order_relaxed);
}

uint32_t anim_clock() {
    anim_clock_fn fn = g_anim_clock.load(std::memory_order_relaxed);
    return fn ? fn() : 0u;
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

skeleton_instance::~skeleton_instance() {
    delete simple_;
    simple_ = nullptr;
}

uint16_t skeleton_instance::find_bone_id(const str_shared& name) const {
    if (!skeleton_) return bone_none;
    uint16_t id = skeleton_->find_bone(name);
    if (id == bone_none) id = skeleton_->find_locator(name);
    if (id == bone_none) id = skeleton_->find_aux_bone(name);
    return id;
}

simple_skeleton* skeleton_instance::create_simple_skeleton() {
    if (!simple_ && skeleton_) simple_ = new (std::nothrow) simple_skeleton(this);
    return simple_;
}

skeleton_sequence* skeleton_instance::skeleton_adv() const {
    return simple_ ? simple_->sequence_if_any() : nullptr;
}

void skeleton_instance::update_bones(const char*) {
    if (simple_) simple_->update_tracks(anim_clock());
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
    // Parents come first in the id space, so the walk up the aux chain ends at a bone or locator.
    matrix m = a->offset;
    while (const skeleton::aux_bone* up = skeleton_->aux_bone_at(a->parent)) {
        a = up;
        m = matrix_mul(m, a->offset);
    }
    matrix parent;
    if (skeleton_->is_bone(a->parent)) {
        if (a->parent >= pose_.size()) return false;
        parent = pose_[a->parent];
    } else if (!locator_xform(a->parent, parent)) {
        return false;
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
