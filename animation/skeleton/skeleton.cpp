/*
 * Builds a model's skeleton, node by node or from an archive, and runs the per-entity instance
 * that turns it into bone and locator matrices. Bones, locators and aux bones share one run of ids
 * in that order, and sorted name maps lead from names to ids. An instance's update advances the
 * tracks under the owner's lock, then poses the bones at once or as a pool job. Driven and dynamic
 * bones follow, then the locators marked for this frame. Locator matrices cross threads in slots
 * guarded by a count and stamped with the frames that asked for and computed them.
 */
#include "animation/skeleton/skeleton.h"

#include "animation/facial/facial_controller.h"
#include "core/seams/seam.h"

#include <atomic>
#include <cmath>
#include <new>

#include "animation/data/hit_preset.h"
#include "animation/data/motion_writer.h"
#include "animation/model/model_resource.h"
#include "animation/playback/graph_animator.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/resources/facefx_actor.h"
#include "animation/skeleton/simple_skeleton.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/spin_lock.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "core/math/engine_random.h"
#include "core/math/quaternion.h"
#include "animation/skeleton/driven_bones.h"
#include "core/console/console_var.h"

// A test aid: each driven bone tells the twister frame its driver selects when that frame changes.
CONSOLE_VAR(int32_t, anim_log_driven, 0, 0, 1, cmd_var, "driven bones: log the frames drivers select (1)");
CONSOLE_VAR(int32_t, anim_log_dynamic, 0, 0, 1, cmd_var,
            "dynamic bones: log how far and how long they lag behind their poses (1)");

namespace {

// The bind rotation the fast way: the processor's reciprocal square root estimate of the squared
// length, refined by one Newton step.
vec4f normalize_fast(const vec4f& q) {
    const float d = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as "not greater" so that a NaN length is caught too: such a quaternion, like an
    // all-zero one, becomes the identity instead of going into the reciprocal square root.
    if (!(d > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float r = rsqrt_nr(d);
    return q * r;
}

// The row-vector matrix of a unit rotation q and translation t.
matrix local_matrix(const vec4f& q, const vec4f& t) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // Points are rows, so the translation is the last row and products read child first, parent
    // second. For example q = (0, 0, 0.7071, 0.7071) gives the rows (0, -1, 0) and (1, 0, 0),
    // which takes the point (1, 0, 0) to (0, -1, 0).
    matrix m = {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0},
                 {t.x, t.y, t.z, 1}}};
    return m;
}

// The bind poses may be scaled: the general inverse, zeros for a singular one.
matrix inverse4(const matrix& a) {
    matrix out;
    matrix_inverse(out, a);
    return out;
}

// The rotation and translation of a rigid row-vector matrix.
void split_rigid(const matrix& m, vec4f& q, vec4f& t) {
    quatf r{0.0f, 0.0f, 0.0f, 1.0f};
    // The quaternion of the row-vector matrix is that of its transpose's column form.
    const float rows[3][4] = {{m.m[0][0], m.m[1][0], m.m[2][0], 0},
                              {m.m[0][1], m.m[1][1], m.m[2][1], 0},
                              {m.m[0][2], m.m[1][2], m.m[2][2], 0}};
    quat_from_scaled_matrix(r, rows, 0.1f);
    q = {r.x, r.y, r.z, r.w};
    t = {m.m[3][0], m.m[3][1], m.m[3][2], 0.0f};
}

// One root sample a frame as a track. Samples that never change become a constant track. Others
// become float keys at the frame times whose control points lie midway between neighbouring samples
// (the first at the first sample, one more extrapolated past the last): the sampling spline then
// passes through the samples and follows them linearly in between.
template <class V> void root_samples(const V* samples, uint32_t n, uint8_t comps, motion_track_desc& out) {
    const float* f = reinterpret_cast<const float*>(samples);
    // The step between samples is the whole vector while only the first comps floats are read, so
    // three components held in a wider vector are walked correctly.
    const uint32_t stride = sizeof(V) / sizeof(float);
    bool same = true;
    for (uint32_t i = 1; i < n && same; ++i)
        for (uint32_t j = 0; j < comps; ++j)
            same = same && f[i * stride + j] == f[j];
    out.comps = comps;
    // A single sample ends up here as well, so the key branch below has at least two samples and
    // may read the one at n - 2.
    if (same) {
        out.kind = track_constant;
        for (uint32_t j = 0; j < comps; ++j)
            out.values.push_back(f[j]);
        return;
    }
    out.kind = track_float_keys;
    // n samples give n + 1 keys. Samples 0, 2, 4 give 0, 1, 3, 5: the first sample, the two
    // midpoints, and 4 plus half of the last step of 2.
    for (uint32_t i = 0; i <= n; ++i) {
        out.times.push_back(float(i) * motion::frame_time);
        for (uint32_t j = 0; j < comps; ++j) {
            const float* v = f + j;
            float p;
            if (i == 0)
                p = v[0];
            else if (i < n)
                p = 0.5f * (v[(i - 1) * stride] + v[i * stride]);
            else
                p = v[(n - 1) * stride] + 0.5f * (v[(n - 1) * stride] - v[(n - 2) * stride]);
            out.values.push_back(p);
        }
    }
}

// Both the name maps and the collections are sorted by their names' sort keys.
template <class List> uint32_t first_not_before(const List& list, uint64_t key) {
    // Binary search for the first entry whose key is not below the given one, or the list's size
    // when there is none. Keys 10, 20, 20, 30 searched for 20 give 1, the first of the equal ones;
    // map_insert and add_collection use the same result as the place to insert.
    uint32_t p = 0, n = list.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (list[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    return p;
}

} // namespace

// With unit set the rotation is taken as it is, so the caller vouches for its length; a longer or
// shorter quaternion would put a scale or shear into the matrix.
matrix bone_local_matrix(const vec4f& q, const vec4f& t, bool unit) {
    return local_matrix(unit ? q : normalize_fast(q), t);
}

skeleton::~skeleton() {
    destroy();
}

// Besides the destructor, load calls this when it fails half way, so everything goes back to the
// empty state and not merely to freed memory. motion_set_ has to become null here because
// create_motion_set takes any other value for a live set.
void skeleton::destroy() {
    bones_.free();
    locators_.free();
    aux_.free();
    parts_.free();
    chains_.free();
    fixed_.free();
    params_.free();
    driven_.free();
    dynamic_.free();
    collections_.free();
    bone_map_.free();
    aux_map_.free();
    locator_map_.free();
    delete motion_set_;
    motion_set_ = nullptr;
    facefx_.release();
    name_.release();
    crc_ = 0;
    root_ = 0;
}

// Null without an actor name, without a manager, or once the skeleton is dying, when no new
// reference to it may be handed out.
facefx_actor* skeleton::request_facefx(anim_resource_manager* through) {
    if (facefx_.empty() || is_dying()) return nullptr;
    anim_resource_manager* m = through ? through : anim_manager();
    // The caller's reference keeps this skeleton for the call; the registry keeps the actor.
    return m ? m->get_facefx_actor(facefx_, *this).get() : nullptr;
}

// May be called repeatedly: an existing set is kept, and false means that there is still none for
// lack of memory.
bool skeleton::create_motion_set() {
    if (!motion_set_) motion_set_ = new (std::nothrow) motion_set;
    return motion_set_ != nullptr;
}

bool skeleton::scan_motion_folders(vfs* fs, const char* folders) {
    if (!create_motion_set()) return false;
    // The scan is given the bones' checksum and count, so the bones and crc_ must be final before
    // it runs; load keeps to that order.
    motion_set_->scan_folders(fs, folders, crc_, bones_.size());
    return true;
}

void skeleton::list_motion_names(name_list& out) const {
    if (!motion_set_) return;
    // The room for both groups of names is claimed first, so a shortage of memory leaves the list
    // as it was instead of half filled.
    if (!out.reserve(uint64_t(out.size()) + motion_set_->name_table_size() + collections_.size())) return;
    for (uint32_t i = 0; i < motion_set_->name_table_size(); ++i)
        out.push_back(motion_set_->table_name(i));
    for (const collection& c : collections_)
        out.push_back(c.name);
}

// Appends a motion's name, or the names of a collection's members, and returns how many of them
// broke the ascending order of sort keys. After a list ending in key 5, members with keys 7, 6, 6
// return 2: the 6 after 7, and the repeated 6, since equal keys count too. A motion wins over a
// collection of the same name, and an unknown name adds nothing and returns 0.
int skeleton::expand_motion_name(name_list& out, const str_shared& name) const {
    if (motion_set_ && motion_set_->find(name) != 0xFFFF) {
        const int flag = !out.empty() && out.back().sort_key() >= name.sort_key() ? 1 : 0;
        out.push_back(name);
        return flag;
    }
    const collection* c = find_collection(name);
    if (!c || c->members.empty()) return 0;
    out.reserve(uint64_t(out.size()) + c->members.size());
    // Members are motions once loaded; a member that is no motion (a collection naming itself,
    // say) adds nothing rather than recursing.
    int sum = 0;
    for (const collection_member& m : c->members)
        if (motion_set_ && motion_set_->find(m.name) != 0xFFFF) sum += expand_motion_name(out, m.name);
    return sum;
}

bool skeleton_release_last(skeleton* s) {
    return s && s->try_destroy();
}

// Ids are stored with their top bit set, so id 5 is held as 0x8005 and the mask takes the bit off
// again. The makers of locators and aux bones refuse ids from 0x7FFF on, so the mask loses
// nothing.
uint16_t skeleton::map_find(const u_vector<name_entry>& map, const str_shared& name) {
    if (name.is_null()) return bone_none;
    const uint32_t p = first_not_before(map, name.sort_key());
    return p < map.size() && map[p].name == name ? uint16_t(map[p].id & 0x7FFF) : bone_none;
}

// A null or already known name is refused, which makes names unique within one map; inserting at
// the searched position keeps the map sorted, as map_find needs.
bool skeleton::map_insert(u_vector<name_entry>& map, const str_shared& name, uint16_t id) {
    if (name.is_null() || map_find(map, name) != bone_none) return false;
    const uint32_t at = first_not_before(map, name.sort_key());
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

// The parent has to exist already, so bones made this way always have a higher id than their
// parent. The steps are name, bone, then the parent's child list, and a failing step takes the
// earlier ones back, so false leaves the skeleton unchanged.
bool skeleton::add_bone(const str_shared& name, uint16_t parent, const vec4f& q, const vec4f& t,
                        uint16_t bp) {
    if (parent != bone_none && parent >= bones_.size()) return false;
    // Children are kept in bytes; locators and aux bones number on after the bones.
    if (bones_.size() >= 256 || !locators_.empty() || !aux_.empty()) return false;
    const uint16_t id = bones_.size();
    if (!map_insert(bone_map_, name, id)) return false;
    bone b;
    b.q = q;
    b.t = t;
    b.name = name;
    b.parent = parent == bone_none ? str_shared("") : bones_[parent].name;
    b.id = id;
    b.parent_id = parent;
    b.bp = bp;
    if (!bones_.push_back(static_cast<bone&&>(b))) {
        map_erase(bone_map_, name);
        return false;
    }
    // The child list holds bytes, which is where the limit of 256 bones above comes from.
    if (parent != bone_none && !bones_[parent].children.push_back(uint8_t(id))) {
        bones_.pop_back();
        map_erase(bone_map_, name);
        return false;
    }
    // The first bone without a parent is the root.
    if (parent == bone_none && (id == 0 || bones_[root_].parent_id != bone_none)) root_ = id;
    // The parent's rest is already in model space, so one product places the new bone; it has no
    // children yet and the recursion stops at once.
    compute_inverse_bind(id, parent == bone_none ? matrix::identity() : bones_[parent].rest);
    return true;
}

bool skeleton::add_bone(const str_shared& name, uint16_t parent, const matrix& rest, uint8_t group) {
    if (parent != bone_none && parent >= bones_.size()) return false;
    // rest is in model space and the bone stores its pose relative to its parent, so the parent's
    // bind is divided out. With the parent at (1, 0, 0) and rest at (1, 2, 0), both unturned, the
    // local translation is (0, 2, 0).
    const matrix local = parent == bone_none ? rest : matrix_mul(rest, inverse4(bones_[parent].rest));
    vec4f q, t;
    split_rigid(local, q, t);
    if (!add_bone(name, parent, q, t)) return false;
    // The given bind stays exact (a scale or a singular test matrix included): q and t only stand
    // for its rigid part.
    bone& b = bones_.back();
    b.group = group;
    b.rest = rest;
    // The inner add_bone derived an inverse from the rigid part alone. It has to be replaced
    // together with rest, or skinning a bone at its bind would not give the identity.
    const matrix inv = inverse4(rest);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            b.inverse_bind.m[i][k] = inv.m[k][i];
    return true;
}

// Walks down from one bone: its model matrix is its local bind times the parent's, the children
// are given that result, and the inverse is stored for skinning. Changing a bone's q or t calls
// for a run from that bone, as everything below it depends on the product.
void skeleton::compute_inverse_bind(uint16_t id, const matrix& parent) {
    if (id >= bones_.size()) return;
    bone& b = bones_[id];
    const vec4f q = normalize_fast(b.q);
    const matrix local = local_matrix(q, b.t);
    const matrix model = matrix_mul(local, parent);
    b.rest = model;
    // Just a bone listed as its own child is skipped here. Longer cycles would not end, which is
    // why load proves beforehand that every bone hangs below the root.
    for (uint8_t c : b.children)
        if (c != id) compute_inverse_bind(c, model);
    // The upper three columns are stored as rows, so the inverse's translation, its last row, ends
    // up in the fourth element of each stored row. The dropped column is (0, 0, 0, 1), and
    // build_skinning puts it back.
    const matrix inv = inverse4(model);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            b.inverse_bind.m[i][k] = inv.m[k][i];
}

// The parent is looked up among the bones first, then among the locators made so far. An unknown
// parent does not refuse the locator: it is kept with parent id bone_none, and
// static_locator_xform returns false for it.
bool skeleton::add_locator(const str_shared& name, const str_shared& parent, const vec4f& q, const vec4f& t,
                           uint8_t fl) {
    // Aux bones number on after the locators, so one more locator would take the first aux bone's
    // id.
    if (!aux_.empty()) return false;
    uint16_t pid = find_bone(parent);
    if (pid == bone_none) pid = find_locator(parent);
    const uint32_t id = uint32_t(bones_.size()) + locators_.size();
    // The map insert comes last in the condition, so an id out of range leaves no name behind.
    if (id >= 0x7FFF || !map_insert(locator_map_, name, uint16_t(id))) return false;
    locator l;
    l.q = q;
    l.t = t;
    l.name = name;
    l.parent = parent.is_null() ? str_shared("") : parent;
    l.id = uint16_t(id);
    l.parent_id = pid;
    // The file's two low bits arrive swapped: its bit 0 marks the locators the facial animation
    // computes.
    l.flags = uint8_t(((fl & 1u) << 1) | ((fl >> 1) & 1u));
    // The offset is worked out once, so that a query needs nothing but matrix products.
    l.offset = local_matrix(normalize_fast(q), t);
    if (locators_.push_back(static_cast<locator&&>(l))) return true;
    map_erase(locator_map_, name);
    return false;
}

bool skeleton::add_locator(const str_shared& name, uint16_t bone_id, const matrix& offset) {
    if (bone_id >= bones_.size()) return false;
    vec4f q, t;
    split_rigid(offset, q, t);
    if (!add_locator(name, bones_[bone_id].name, q, t, 0)) return false;
    // The inner call built its offset from the split rotation and translation; the given matrix
    // replaces it, so a scale in it survives.
    locators_.back().offset = offset;
    return true;
}

bool skeleton::add_aux_bone(const str_shared& name, uint16_t parent, const matrix& offset) {
    const uint32_t id = uint32_t(bones_.size()) + locators_.size() + aux_.size();
    // The parent id has to be below the new one, whatever kind of node it is. That makes every
    // step up a chain of aux bones built here lead to a lower id, so the walk ends.
    if (parent >= id || id >= 0x7FFF || !map_insert(aux_map_, name, uint16_t(id))) return false;
    aux_bone a;
    split_rigid(offset, a.q, a.t);
    a.name = name;
    a.parent = id_name(parent);
    a.id = uint16_t(id);
    a.parent_id = parent;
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

// influence points to one byte per bone, or is null for a partition that covers no bone yet. The
// array is sized by the bones present now; for a bone added later, part_has_root and
// build_skinning see an index past its end and treat it as not covered.
bool skeleton::add_bone_part(const str_shared& name, const uint8_t* influence) {
    if (name.is_null() || find_bone_part(name) != bone_none || parts_.size() >= 0x7FFF) return false;
    bone_part p;
    p.name = name;
    if (!p.influence.reserve_exact(bones_.size())) return false;
    for (uint16_t i = 0; i < bones_.size(); ++i)
        p.influence.push_back(influence ? influence[i] : uint8_t(0));
    return parts_.push_back(static_cast<bone_part&&>(p)) != nullptr;
}

// The three bone ids are checked here once; a chain that is stored therefore names existing bones.
bool skeleton::add_ik_chain(const ik_chain& c) {
    if (c.name.is_null() || c.b0 >= bones_.size() || c.b1 >= bones_.size() || c.b2 >= bones_.size())
        return false;
    return chains_.push_back(c) != nullptr;
}

bool skeleton::add_fixed_bone(uint16_t b) {
    return b < bones_.size() && fixed_.push_back(b) != nullptr;
}

bool skeleton::add_param(const str_shared& name, float b, float e, float loop) {
    if (name.is_null()) return false;
    param p;
    p.name = name;
    p.b = b;
    p.e = e;
    p.loop = loop;
    return params_.push_back(static_cast<param&&>(p)) != nullptr;
}

// Takes over m in either case: when no set can be made the motion is released here, so the caller
// must not touch it after a failure.
uint16_t skeleton::add_motion(const str_shared& name, motion* m) {
    if (!create_motion_set()) {
        motion::release(m);
        return bone_none;
    }
    return motion_set_->add(name, m);
}

// Builds a motion from plain samples by writing it as a motion file in memory and loading that, so
// it goes through the same reader as a motion from disk.
uint16_t skeleton::add_motion(const motion_keys& k) {
    if (k.name.is_null()) return bone_none;
    motion_desc d;
    d.bone_count = bones_.size();
    d.bones_crc = crc_;
    d.flags = uint16_t(k.flags);
    d.speed = k.speed;
    d.accrue = k.accrue;
    d.falloff = k.falloff;
    d.frame_count = k.frames;
    // Translations count only together with rotations: samples in root_t without any in root_q are
    // left out, and the motion then has no root.
    if (!k.root_q.empty()) {
        d.has_root = true;
        root_samples(k.root_q.data(), k.root_q.size(), 4, d.root_rotation);
        if (!k.root_t.empty()) root_samples(k.root_t.data(), k.root_t.size(), 3, d.root_translation);
    }
    u_vector32<uint8_t> file;
    if (!motion_write(d, file)) return bone_none;
    return add_motion(k.name, motion::load(file.data(), file.size(), k.name.c_str()));
}

// All or nothing: every check, and the copying of the members, comes before the list is touched.
// An empty collection is refused because pick_motion divides by the number of members.
bool skeleton::add_collection(const str_shared& name, const collection_member* members, uint32_t count,
                              const str_shared& path) {
    if (name.is_null() || !members || count == 0 || count > 0xFFFF) return false;
    if (find_collection(name)) return false;
    // Members name motions of the set; without one they are kept as named.
    for (uint32_t i = 0; i < count && motion_set_; ++i)
        if (motion_set_->find(members[i].name) == 0xFFFF) return false;
    collection c;
    c.name = name;
    c.path = path;
    if (!c.members.reserve_exact(count)) return false;
    for (uint32_t i = 0; i < count; ++i)
        c.members.push_back(members[i]);
    const uint32_t at = first_not_before(collections_, name.sort_key());
    // Room is made first, then an empty entry is added and the later ones move up by one. Adding
    // key 2 to 1, 3 gives at = 1: the 3 moves to index 2 and the new one lands between them.
    if (!collections_.reserve(uint64_t(collections_.size()) + 1)) return false;
    collections_.push_back(collection());
    for (uint32_t i = collections_.size() - 1; i > at; --i)
        collections_[i] = static_cast<collection&&>(collections_[i - 1]);
    collections_[at] = static_cast<collection&&>(c);
    return true;
}

// Covers the names of the bones and of their parents in id order, so the same bones in another
// order need not give the same value. The fixed arrays match add_bone's limit of 256.
uint32_t skeleton::compute_bones_crc() const {
    const uint32_t n = bones_.size();
    const char* names[256];
    const char* parents[256];
    for (uint32_t i = 0; i < n; ++i) {
        names[i] = bones_[i].name.c_str();
        parents[i] = bones_[i].parent.c_str();
    }
    return bones_crc(names, parents, n);
}

bool skeleton::add_driven_bone(const driven_bone& d) {
    driven_bone* made = driven_.push_back(d);
    if (!made) return false;
    // Bound after the push, on the stored copy and not on the argument, since the stored one is
    // what the passes read.
    made->bind(*this, nullptr);
    return true;
}

bool skeleton::add_dynamic_bone(const dynamic_bone& d) {
    dynamic_bone* made = dynamic_.push_back(d);
    if (!made) return false;
    made->bind(*this);
    return true;
}

// With 40 bones and 3 locators the ids 40 to 42 are locators and 43 is the first aux bone; ids
// outside the range give null.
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

uint16_t skeleton::find_param(const str_shared& name) const {
    for (uint32_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return uint16_t(i);
    return bone_none;
}

// The three id ranges do not overlap, so at most one lookup hits; an id past all of them gives a
// null name.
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

// bone_none stands for the whole body and so includes the root; an unknown partition, or a root
// byte of 0, does not.
bool skeleton::part_has_root(uint16_t part) const {
    if (part == bone_none) return true;
    const bone_part* p = bone_part_at(part);
    const uint16_t root = root_bone();
    return p && root < p->influence.size() && p->influence[root] != 0;
}

const skeleton::collection* skeleton::find_collection(const str_shared& name) const {
    if (name.is_null()) return nullptr;
    const uint32_t p = first_not_before(collections_, name.sort_key());
    return p < collections_.size() && collections_[p].name == name ? &collections_[p] : nullptr;
}

// An exact motion name comes first, and a collection is drawn from just when no motion has the
// name. mask matters in that second case alone and may be null.
uint16_t skeleton::find_motion(const str_shared& name, uint32_t* mask) const {
    if (!motion_set_) return bone_none;
    const uint16_t id = motion_set_->find(name);
    return id != bone_none ? id : pick_motion(name, mask);
}

// Draws one member of a collection. Equal weights give an even choice that avoids repeats with the
// caller's mask, unequal ones a choice in proportion to weight that ignores the mask. A single
// member is returned without using up a random number.
uint16_t skeleton::pick_motion(const str_shared& name, uint32_t* mask) const {
    const collection* c = find_collection(name);
    if (!c) return bone_none;
    const uint32_t n = c->members.size();
    if (n == 1) return find_motion(c->members[0].name, nullptr);
    bool equal = true;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (std::fabs(c->members[i].weight - c->members[i + 1].weight) >= 1e-5f) equal = false;
    const str_shared* chosen = nullptr;
    if (equal) {
        uint32_t i = engine_random_step() % n;
        // Collections of 32 and more are served without the no-repeat mask.
        if (mask && n < 32) {
            // Bit i marks member i as already played in this round. With 3 members, a mask of 011
            // and i = 0, the search steps on to 2 and the mask fills up to 111; it then restarts
            // as 100, so the next draw cannot repeat member 2. Bits above the member count are
            // left as they were.
            const uint32_t full = (1u << n) - 1u;
            uint32_t m = *mask;
            // A full mask from the caller is emptied first; otherwise the search below would find
            // no free member and never end.
            if ((m & full) == full) m &= ~full;
            while (m & (1u << i))
                i = (i + 1) % n;
            m |= 1u << i;
            if ((m & full) == full) m = (m & ~full) | (1u << i);
            *mask = m;
        }
        chosen = &c->members[i].name;
    } else {
        // One pass without knowing the total: each member replaces the choice with the chance of
        // its weight over the sum so far. With weights 1 and 3 the first is taken, then the second
        // replaces it when 3 >= 4r, that is for r up to 0.75, so it wins three times in four.
        float s = 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            s += c->members[i].weight;
            // The first member is taken without a draw, and so is the one after an empty name, so
            // chosen is set whenever there is a member.
            if (!chosen || chosen->empty()) {
                chosen = &c->members[i].name;
                continue;
            }
            const float r = float(engine_random_step()) * 3.051851e-05f;
            if (c->members[i].weight >= r * s) chosen = &c->members[i].name;
        }
    }
    return find_motion(*chosen, nullptr);
}

void anim_motion_started(const weak_ref& owner) {
    skeleton_services* s = anim_skeleton_services();
    if (s && owner.is_alive()) s->motion_started(owner);
}

// Without services the clock stands at 0. begin_update then takes an instance whose current frame
// is already 0 as updated and poses it no further.
uint32_t anim_clock() {
    skeleton_services* s = anim_skeleton_services();
    return s ? s->clock_ms() : 0u;
}

// Starts with every bone at its bind, shown and enabled. Two allocations may fail without making
// the instance unusable, each with its own fallback below.
skeleton_instance::skeleton_instance(skeleton* s, const model_id_table* ids, uint16_t variant)
    : skeleton_(s), ids_(ids), variant_(variant) {
    if (!skeleton_) return;
    const uint16_t n = skeleton_->bone_count();
    show_all_bones();
    enable_all_bones();
    // A pose that cannot be had leaves the instance without bones: every bone reads as unknown.
    if (!pose_.reserve_exact(n)) return;
    for (uint16_t i = 0; i < n; ++i)
        pose_.push_back(skeleton_->bone_at(i)->rest);
    // Without slots locators are computed on every query, as before the first update.
    const uint16_t l = skeleton_->locator_count();
    if (l && (slots_ = new (std::nothrow) locator_slot[l])) slot_count_ = l;
}

// An unknown bone reads as the identity, so callers that must tell the two apart have to check the
// id themselves.
const matrix& skeleton_instance::bone_matrix(uint16_t bone) const {
    return bone < pose_.size() ? pose_[bone] : matrix::identity();
}

// Changes this one matrix; the bones below it keep theirs until they are updated in turn.
bool skeleton_instance::set_bone_matrix(uint16_t bone, const matrix& m) {
    if (bone >= pose_.size()) return false;
    pose_[bone] = m;
    return true;
}

// Places a bone from a local pose by the parent's matrix as it stands in pose_. The parent
// therefore has to be updated first, or the child follows last frame's parent.
bool skeleton_instance::update_bone_from_pose(uint16_t bone, const quatf& q, const vec4f& t) {
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    if (!b || bone >= pose_.size()) return false;
    const matrix local = bone_local_matrix({q.x, q.y, q.z, q.w}, t);
    // The parent's matrix is used just when its id is lower, which means it was already placed in
    // a pass that goes up by id; otherwise the local matrix is stored as the model-space one.
    pose_[bone] = b->parent_id < bone ? matrix_mul(local, pose_[b->parent_id]) : local;
    return true;
}

// Uses the bind's local pose, so the bone follows its moved parent rigidly.
bool skeleton_instance::update_bone(uint16_t bone) {
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    return b && update_bone_from_pose(bone, {b->q.x, b->q.y, b->q.z, b->q.w}, b->t);
}

// Three uses: a driver and a bone hand the bone to physics, no driver and a bone give it back, and
// no driver with bone_none gives all of them back.
bool skeleton_instance::set_physics_bone(bone_pose_source* driver, uint16_t bone) {
    if (!driver && bone == bone_none) {
        physics_bones_[0] = physics_bones_[1] = physics_bones_[2] = physics_bones_[3] = 0;
        pose_source_ = nullptr;
        return true;
    }
    // A bone past the set would write past its words.
    if (bone >= physics_bone_limit) return false;
    // Bone 37, for instance, is bit 5 of word 1.
    uint32_t& word = physics_bones_[bone / 32];
    const uint32_t bit = 1u << (bone % 32);
    if (driver) {
        // A bone already driven keeps its state, and pose_source_ is not replaced either.
        if (word & bit) return true;
        word |= bit;
        // There is one source for the whole instance, so a driver that takes a new bone becomes
        // the source of the bones driven before it as well.
        pose_source_ = driver;
        return true;
    }
    word &= ~bit;
    if (!(physics_bones_[0] | physics_bones_[1] | physics_bones_[2] | physics_bones_[3]))
        pose_source_ = nullptr;
    return true;
}

skeleton_instance::~skeleton_instance() {
    // A queued update must not run on a dead instance.
    cancel_queued();
    delete[] slots_;
    slots_ = nullptr;
    set_facial_controller(nullptr);
    // The controller keeps a pointer back to this instance, so it goes while the other members
    // still stand.
    delete controller_;
    controller_ = nullptr;
    model_ = ref_ptr<model_resource>();
    hit_preset_ = ref_ptr<hit_preset>();
    extra_name_.release();
}

void skeleton_instance::bind_model(model_resource* m, hit_preset* preset, const str_shared& extra) {
    model_ = ref_ptr<model_resource>(m);
    // ids_ points into the model, which the reference taken above keeps alive. A null model also
    // clears a table given to the constructor, and map_id then finds nothing.
    ids_ = m ? &m->materials : nullptr;
    hit_preset_ = ref_ptr<hit_preset>(preset);
    extra_name_ = extra;
}

void skeleton_instance::show_all_bones() {
    visible_[0] = visible_[1] = visible_[2] = visible_[3] = 0;
    const uint16_t n = skeleton_ ? skeleton_->bone_count() : 0;
    for (uint16_t b = 0; b < n && b < visibility_limit; ++b)
        visible_[b / 32] |= 1u << (b % 32);
}

// Matrices are written at their bone's index, not packed, and slots of bones outside the partition
// are left untouched. A partition of bones 2 and 5 fills out[2] and out[5] and returns 2, so the
// result is a count and not the end of the written range.
uint32_t skeleton_instance::build_skinning(matrix* out, uint32_t capacity, uint16_t partition) const {
    if (!skeleton_ || !out) return 0;
    const skeleton::bone_part* part = nullptr;
    if (partition != bone_none) {
        part = skeleton_->bone_part_at(partition);
        if (!part) return 0;
    }
    const uint32_t n = pose_.size() < capacity ? pose_.size() : capacity;
    uint32_t written = 0;
    for (uint32_t b = 0; b < n; ++b) {
        if (part && (b >= part->influence.size() || part->influence[b] == 0)) continue;
        // The stored inverse bind is the transpose of its upper three columns.
        const matrix_43T& ib = skeleton_->bone_at(uint16_t(b))->inverse_bind;
        matrix inv;
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 3; ++i)
                inv.m[k][i] = ib.m[i][k];
            inv.m[k][3] = k == 3 ? 1.0f : 0.0f;
        }
        // Takes a vertex from the bind to the bone's own space and on to its present place; for a
        // bone still at its rest the product is the identity.
        out[b] = matrix_mul(inv, pose_[b]);
        ++written;
    }
    return written;
}

// Drops the controller and the per-use settings but not pose_, the model or the facial controller,
// so the bones keep their last matrices until the next update. The queued job goes first, since it
// would use the controller deleted here.
void skeleton_instance::reset() {
    cancel_queued();
    delete controller_;
    controller_ = nullptr;
    // The springs start again from the pose the next update gives.
    dynamic_states_.clear();
    show_all_bones();
    enable_all_bones();
    smoothing_rate_ = 255;
    for (uint32_t w = 0; w < 4; ++w)
        secondary_wanted_[w] = secondary_wanted_last_[w] = 0;
    owner.reset();
    partition = 0xFF;
}

bool skeleton_instance::set_bone_visible(uint16_t bone, bool visible) {
    if (bone >= visibility_limit || !skeleton_ || bone >= skeleton_->bone_count()) return false;
    if (visible)
        visible_[bone / 32] |= 1u << (bone % 32);
    else
        visible_[bone / 32] &= ~(1u << (bone % 32));
    return true;
}

float skeleton_instance::bone_hit_factor(uint16_t bone) const {
    return hit_preset_ ? hit_preset_->factor(bone) : 1.0f;
}

// Names are tried as bone, locator, then aux bone, so a bone hides a locator of the same name.
uint16_t skeleton_instance::find_bone_id(const str_shared& name) const {
    if (!skeleton_) return bone_none;
    uint16_t id = skeleton_->find_bone(name);
    if (id == bone_none) id = skeleton_->find_locator(name);
    if (id == bone_none) id = skeleton_->find_aux_bone(name);
    return id;
}

simple_skeleton* skeleton_instance::simple() const {
    return controller_ ? controller_->as_simple_skeleton() : nullptr;
}

graph_animator* skeleton_instance::as_graph_animator() const {
    return controller_ ? controller_->as_graph_animator() : nullptr;
}

// Makes a controller just when there is none at all; one of another kind is not replaced. A second
// call returns the one made before.
simple_skeleton* skeleton_instance::create_simple_skeleton() {
    if (!controller_ && skeleton_) {
        simple_skeleton* s = new (std::nothrow) simple_skeleton(this);
        // The controller reports the motion events from now on to whoever heard the model's.
        if (s) s->set_event_listener(event_listener);
        controller_ = s;
    }
    return simple();
}

graph_animator* skeleton_instance::create_graph_animator(state_node* graph) {
    if (!skeleton_) return nullptr;
    // The new animator is made before the old controller is touched, so a lack of memory leaves
    // the old one in place.
    graph_animator* g = new (std::nothrow) graph_animator(this);
    if (!g) return nullptr;
    // A job still queued would pose through the controller that is about to be deleted.
    cancel_queued();
    delete controller_;
    controller_ = g;
    g->bind_graph(graph);
    return g;
}

skeleton_sequence* skeleton_instance::skeleton_adv() const {
    simple_skeleton* s = simple();
    return s ? s->sequence_if_any() : nullptr;
}

namespace {
// Instances without an owner share this word.
std::atomic<uint32_t> g_ownerless_lock{0};
ORVEL_SEAM(skeleton_services, g_skeleton_services, "skeleton_services");
ORVEL_SEAM(anim_sound_mover, g_sound_mover, "anim_sound_mover");
} // namespace

void anim_set_skeleton_services(skeleton_services* s) {
    // Release here pairs with acquire in the getter: a thread that sees the pointer also sees the
    // object as it was filled in before.
    g_skeleton_services.store(s, std::memory_order_release);
}

skeleton_services* anim_skeleton_services() {
    return g_skeleton_services.load(std::memory_order_acquire);
}

void anim_set_sound_mover(anim_sound_mover* m) {
    g_sound_mover.store(m, std::memory_order_release);
}

anim_sound_mover* anim_get_sound_mover() {
    return g_sound_mover.load(std::memory_order_acquire);
}

// The lock belongs to the owner entity and not to the instance. Without services or a lock for the
// owner, the shared word is used, so such instances wait for one another but are still guarded.
std::atomic<uint32_t>& skeleton_instance::owner_lock_word() const {
    skeleton_services* sv = services();
    std::atomic<uint32_t>* w = sv ? sv->owner_lock(owner) : nullptr;
    return w ? *w : g_ownerless_lock;
}

void skeleton_instance::set_facial_controller(facial_controller* f) {
    // The instance owns its facial controller. The comparison keeps a second call with the same
    // pointer from deleting what it is about to store.
    if (facial_ != f) delete facial_;
    facial_ = f;
}

bool skeleton_instance::face_playing() {
    return facial_ && facial_->is_busy();
}

void skeleton_instance::move_speech_sound() {
    if (!facial_) return;
    void* sound = facial_->get_sound();
    anim_sound_mover* mover = anim_get_sound_mover();
    if (sound && mover) mover->set_position(sound, facial_->speech_position());
}

void skeleton_instance::rebuild_bind_pose() {
    // pose_ has entries just when there is a skeleton, so skeleton_ needs no check inside the
    // loop.
    for (uint32_t b = 0; b < pose_.size(); ++b)
        pose_[b] = skeleton_->bone_at(uint16_t(b))->rest;
    bone_updates_.fetch_add(1, std::memory_order_relaxed);
    // The same order as after an animated pose: driven bones, dynamic bones, then the locators,
    // which hang on the final matrices.
    run_driven_bones("the bind");
    run_dynamic_bones("the bind");
    eval_pending_locators();
}

void skeleton_instance::run_driven_bones(const char* after) {
    if (!skeleton_ || skeleton_->driven_bones().empty()) return;
    if (!anim_log_driven.get()) {
        driven_bones_update(*this);
        return;
    }
    driven_bone_reports reports;
    driven_bones_update(*this, &reports);
    const u_vector<driven_bone>& records = skeleton_->driven_bones();
    // New records start at -1, so the first frame a driver selects gets logged. Running out of
    // memory here costs just the log, as the bones were updated above.
    while (driven_logged_.size() < records.size())
        if (!driven_logged_.push_back(-1.0f)) return;
    for (const driven_bone_report& r : reports) {
        // A frame is told when the pass first reaches it, so a still driver tells it once.
        const float frame = std::round(r.time * 300.0f) / 10.0f;
        // Frames are compared after rounding to a tenth: times of 0.5 s and 0.501 s both give
        // frame 15.0 and are told once.
        if (driven_logged_[r.record] == frame) continue;
        driven_logged_[r.record] = frame;
        const driven_bone& d = records[r.record];
        const model_resource* m = model();
        log_printf("* [anim] driven %s of %s after %s: %s %s %.2f, %s frame %.1f", d.bone.c_str(),
                   m && m->name.c_str() ? m->name.c_str() : "?", after, d.driver.c_str(),
                   d.component >= 1 && d.component <= 3 ? "turned" : "moved", double(r.value),
                   d.twister.c_str(), double(frame));
    }
}

void skeleton_instance::run_dynamic_bones(const char* after) {
    const int32_t now = current_frame_, before = previous_frame_;
    // Frame stamps are clock readings in milliseconds: 1000 then 1033 gives 0.033 s. The first
    // update and the settling one, where previous_frame_ equals the current frame or is -1, give a
    // step of 0.
    const float dt = now != -1 && before != -1 && now > before ? float(now - before) * 0.001f : 0.0f;
    if (!anim_log_dynamic.get() || now == -1) {
        dynamic_bones_update(*this, dynamic_states_, dt);
        return;
    }
    dynamic_bone_reports reports;
    if (!dynamic_bones_update(*this, dynamic_states_, dt, &reports)) return;
    while (dynamic_logged_.size() < skeleton_->dynamic_bones().size())
        if (!dynamic_logged_.push_back(dynamic_lag{})) return;
    // A bone counts as left behind past 10 degrees and as caught up again within 2.
    constexpr float behind = 0.17453293f, caught_up = 0.034906585f;
    for (const dynamic_bone_report& r : reports) {
        // since is -1 while the bone keeps up. Angles of 12, 15, 5 and 1 degrees open one lag at
        // 12, raise the most to 15, ride through 5 and close at 1 with 3 updates; the gap between
        // the two limits keeps a bone near 10 degrees from logging again and again.
        dynamic_lag& w = dynamic_logged_[r.record];
        if (w.since == -1) {
            if (r.angle > behind) w = {now, r.angle, 0};
            continue;
        }
        w.most = std::max(w.most, r.angle);
        ++w.updates;
        if (r.angle >= caught_up) continue;
        const model_resource* m = model();
        log_printf(
            "* [anim] dynamic %s of %s after %s: %.1f deg behind at most, within 2 deg again after %d ms "
            "over %u updates",
            skeleton_->dynamic_bones()[r.record].bone.c_str(), m && m->name.c_str() ? m->name.c_str() : "?",
            after, double(w.most) * 57.29578, int(now - w.since), w.updates);
        w.since = -1;
    }
}

// Decides whether the bones are to be posed now, and reports through wants whether by the
// controller or from the bind. Tracks advance before the frame check, so wants can be true while
// the result is false.
bool skeleton_instance::begin_update(bool& wants, bool force) {
    wants = false;
    // The low three bits of update_byte are the update mode; mode 2 sits out ordinary updates, and
    // update_now passes force to get through.
    if ((update_byte & 7u) == 2 && !force) return false;
    wants = controller_ && controller_->is_active() && controller_->update_tracks(anim_clock());
    const int32_t f = int32_t(anim_clock());
    // A second call within the same clock reading must not pose again: it would make
    // previous_frame_ equal to the current one, and the time step and the locator marks both rest
    // on that difference.
    if (f == current_frame_) return false;
    const bool face = face_playing();
    if (!wants && !face && !force) {
        // Nothing animates: one settling update, then none until something does again.
        const int32_t old = previous_frame_;
        // The settling update poses the bones again: the locator slots must go stale with it.
        if (current_frame_ == -1 || old != -1) current_frame_ = f;
        // Say frames 100 and 133 were animated and nothing plays at 166: current becomes 166,
        // previous -1, and the bones go back to the bind. At 200 the old value is already -1, so
        // the frame stays 166 and nothing is posed.
        previous_frame_ = -1;
        return old != -1;
    }
    previous_frame_ = current_frame_ == -1 ? f : current_frame_.load();
    current_frame_ = f;
    // Comes after both frame stamps are set, because it compares each locator's stamp with
    // previous_frame_.
    if (controller_) premark_locators(face);
    if (!face) {
        facial_flag = 0;
        return true;
    }
    // The face runs in full only for owners seen within 15 m.
    skeleton_services* sv = services();
    bool near = false;
    vec4f cam, at;
    if (sv && sv->owner_visible(owner) && sv->camera_position(cam) && sv->owner_position(owner, at)) {
        const float dx = cam.x - at.x, dy = cam.y - at.y, dz = cam.z - at.z;
        near = dx * dx + dy * dy + dz * dz < 225.0f;
    }
    // The face is updated at a distance too, just not in full; near starts as false, so an owner
    // not visible or a position that cannot be had counts as far.
    facial_flag = facial_->update(near);
    return true;
}

// Bits 0x08 (queue the pose) and 0x10 (queueing forbidden) are decided afresh on each call. Mode 1
// asks for queueing, and the services can overrule it for this owner.
void skeleton_instance::update() {
    std::atomic<uint32_t>& lock = owner_lock_word();
    // The passes called below take the same lock again. taken says whether this call was the one
    // that got it, so that an inner release does not open it for the outer one.
    const bool taken = owner_lock_take(lock);
    update_byte &= uint8_t(~0x18u);
    bool wants = false;
    if (begin_update(wants, false)) {
        skeleton_services* sv = services();
        if (sv && sv->forbids_deferral(owner)) update_byte |= 0x10u;
        if ((update_byte & 7u) == 1 && !(update_byte & 0x10u)) update_byte |= 0x08u;
        if (update_byte & 0x08u)
            deferred_update(wants);
        else
            immediate_update(wants);
    } else if (face_playing()) {
        move_speech_sound();
    }
    owner_lock_release(lock, taken);
}

void skeleton_instance::immediate_update(bool wants) {
    if (wants) {
        full_update(false);
        return;
    }
    // No motion to pose: the bones return to the bind, which also happens in the one settling
    // update.
    rebuild_bind_pose();
    move_speech_sound();
}

void skeleton_instance::run_deferred(void* self) {
    skeleton_instance* k = static_cast<skeleton_instance*>(self);
    // Read before the pass, so that nothing of the instance is touched once its update has
    // finished and the gate is lowered.
    skeleton_services* sv = k->services();
    k->full_update(true);
    if (sv) sv->task_end(1);
}

void skeleton_instance::deferred_update(bool wants) {
    skeleton_services* sv = services();
    if (!wants) {
        // Going back to the bind is done on the calling thread and never queued; the attached
        // entities are updated here because no job will do it.
        rebuild_bind_pose();
        move_speech_sound();
        if (sv) sv->update_attached(owner);
        return;
    }
    // Without an entity manager nobody waits for the job: it is not queued, the bones keep.
    taskpool* pool = sv ? sv->deferral_pool() : nullptr;
    if (!pool) return;
    // Raised before the push: a worker may finish the job at once, and its task_end must not come
    // ahead of this.
    sv->task_begin();
    pool->push(task{&run_deferred, this});
}

void skeleton_instance::full_update(bool notify) {
    std::atomic<uint32_t>& lock = owner_lock_word();
    const bool taken = owner_lock_take(lock);
    // Asked again because a queued job runs later than the update that wanted it, and the
    // controller may have stopped in between.
    if (controller_ && controller_->is_active()) {
        // The animator needs this frame's facial state before it poses, as the pose is made in the
        // next call.
        if (graph_animator* g = controller_->as_graph_animator()) g->facial_flag = facial_flag;
        controller_->update_pose();
        bone_updates_.fetch_add(1, std::memory_order_relaxed);
    }
    // A graph animator runs the procedural passes in its own order, as its graph asks.
    if (!controller_ || !controller_->is_active() || !controller_->as_graph_animator()) {
        run_driven_bones("its pose");
        run_dynamic_bones("its pose");
    }
    // After the driven and dynamic bones, so that locators on those bones take the final matrices.
    eval_pending_locators();
    if (!secondary_.empty()) {
        skeleton_services* sv = services();
        update_secondary_matrices(sv ? float(sv->frame_ms()) * 0.001f : 0.0f);
    }
    if (face_playing()) move_speech_sound();
    // The attached entities take their own locks and then read this one's locators; on a worker
    // they follow after the lock is given back, or a frame thread holding one of them while it
    // asks for this instance's locator would wait on the worker as the worker waits on it.
    const bool attached_now = !(notify && taken);
    if (attached_now) after_attached(notify);
    owner_lock_release(lock, taken);
    if (!attached_now) after_attached(notify);
}

void skeleton_instance::after_attached(bool notify) {
    skeleton_services* sv = services();
    if (notify && sv) sv->update_attached(owner);
}

void skeleton_instance::after_update(bool notify) {
    if (face_playing()) move_speech_sound();
    skeleton_services* sv = services();
    if (notify && sv) sv->update_attached(owner);
}

// Brings the bones up to now on the calling thread, whatever the update mode, and never queues. A
// repeat within the same clock reading still does nothing, and attached entities are not told.
void skeleton_instance::update_now(const char*) {
    std::atomic<uint32_t>& lock = owner_lock_word();
    const bool taken = owner_lock_take(lock);
    update_byte &= uint8_t(~0x18u);
    bool wants = false;
    if (begin_update(wants, true)) {
        if (wants) {
            full_update(false);
        } else {
            rebuild_bind_pose();
            if (face_playing()) move_speech_sound();
        }
    }
    owner_lock_release(lock, taken);
}

// Returns how many queued jobs were removed. Whatever deletes or replaces controller_ calls this
// first, as a job holds a bare pointer to the instance.
uint32_t skeleton_instance::cancel_queued() {
    skeleton_services* sv = services();
    taskpool* pool = sv ? sv->deferral_pool() : nullptr;
    const uint32_t n = pool ? pool->cancel_task(this, &run_deferred) : 0;
    // The gate was raised for each of them: serial phases must not wait for jobs that never run.
    if (n) sv->task_end(n);
    return n;
}

void skeleton_instance::release_controllers(bool also_facial) {
    cancel_queued();
    delete controller_;
    controller_ = nullptr;
    if (also_facial) set_facial_controller(nullptr);
}

bool skeleton_instance::locator_xform(uint16_t locator, matrix& out) const {
    if (!skeleton_ || !skeleton_->locator_at(locator)) return false;
    // A deferred update may be posing the bones on another thread; from inside it, re-entered.
    owner_lock_scope hold(owner_lock_word());
    // Before the first update there is no frame to stamp, so the slots are passed over and the
    // transform is worked out directly.
    if (slot_of(locator) >= 0 && current_frame_ != -1) {
        // Under update mode 1 this may just mark the locator for the coming batch; the load below
        // then returns the matrix of the last computation.
        ensure_locator(locator, false, false);
        slots_[slot_of(locator)].load(out);
        return true;
    }
    return compute_locator(locator, out);
}

skeleton_instance::locator_slot::locator_slot() {
    store(matrix::identity());
}

// The count is odd while the words are being written and even otherwise: a write takes it from 4
// to 5 and then to 6. That lets load read without the owner's lock.
void skeleton_instance::locator_slot::store(const matrix& m) {
    // Writers hold the owner lock, so one writes at a time. Each word is released: a reader that
    // sees one of them sees the odd count stored before it.
    const uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    for (int i = 0; i < 16; ++i)
        xform[i].store(m.m[i / 4][i % 4], std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

void skeleton_instance::locator_slot::load(matrix& out) const {
    for (uint32_t tries = 1;; ++tries) {
        const uint32_t s = sequence.load(std::memory_order_acquire);
        if (!(s & 1u)) {
            // Acquired, so the count is read again only after the words.
            for (int i = 0; i < 16; ++i)
                out.m[i / 4][i % 4] = xform[i].load(std::memory_order_acquire);
            // An unchanged even count shows that no write fell between the two reads; any other
            // count means the sixteen words may be mixed, and they are read again.
            if (sequence.load(std::memory_order_relaxed) == s) return;
        }
        // A writer is inside its sixteen stores; it may have lost its processor there.
        if ((tries & 63) == 0)
            plat::thread_offer_slice();
        else
            plat::cpu_relax();
    }
}

// Turns a locator id into its slot index, or -1 for bones, for ids past the locators and when the
// slots could not be allocated.
int32_t skeleton_instance::slot_of(uint16_t locator) const {
    if (!skeleton_ || locator < skeleton_->bone_count()) return -1;
    const uint32_t i = uint32_t(locator) - skeleton_->bone_count();
    return i < slot_count_ ? int32_t(i) : -1;
}

// The index has to be below 128, the number of bits in a mask; the callers check or cap it.
void skeleton_instance::mark_locator(uint32_t index, bool facial) const {
    std::atomic<uint32_t>* mask = facial ? mask_b_ : mask_a_;
    mask[index / 32].fetch_or(1u << (index % 32), std::memory_order_relaxed);
}

bool skeleton_instance::index_marked(uint32_t index, bool facial_mask) const {
    if (index >= 128) return false;
    const std::atomic<uint32_t>* mask = facial_mask ? mask_b_ : mask_a_;
    return (mask[index / 32].load(std::memory_order_relaxed) & (1u << (index % 32))) != 0;
}

bool skeleton_instance::locator_marked(uint16_t locator, bool facial_mask) const {
    const int32_t i = slot_of(locator);
    return i >= 0 && index_marked(uint32_t(i), facial_mask);
}

// Makes a slot fit for this frame. stamp is the last frame somebody asked in, with -1 for never,
// and computed the last frame the matrix was worked out in. The result is either a fresh matrix, a
// mark for the batch of the running update, or the old matrix kept.
void skeleton_instance::ensure_locator(uint16_t locator, bool update, bool try_lock) const {
    const int32_t index = slot_of(locator);
    if (index < 0) return;
    locator_slot& s = slots_[index];
    const int32_t f = current_frame_;
    const int32_t stamp = s.stamp.load(std::memory_order_acquire);
    if (stamp == f) return;
    // Computed with this frame's update: asked for, nothing to do.
    if (s.computed.load(std::memory_order_acquire) == f) {
        s.stamp.store(f, std::memory_order_release);
        return;
    }
    // Masks hold 128 locators; those past them are computed when asked.
    if (!update && stamp != -1 && (update_byte & 7u) == 1 && index < 128) {
        const bool facial = facial_ && facial_->is_busy() && (skeleton_->locator_at(locator)->flags & 2u);
        // The slot keeps its earlier matrix until eval_pending_locators runs. Stamping it also
        // makes premark_locators include the locator in the next frame's batch.
        mark_locator(uint32_t(index), facial);
        s.stamp.store(f, std::memory_order_release);
        return;
    }
    std::atomic<uint32_t>& lock = owner_lock_word();
    bool taken = false;
    if (try_lock && owner.is_alive()) {
        // Somebody else holds the lock, perhaps a worker posing these bones. The old matrix serves
        // for this frame, and the stamp keeps later askers of the frame from trying again.
        if (!owner_lock_try(lock, taken)) {
            s.stamp.store(f, std::memory_order_release);
            return;
        }
    } else {
        taken = owner_lock_take(lock);
    }
    matrix m;
    // A locator that cannot be computed leaves the slot as it was, but still counts as done for
    // the frame.
    if (compute_locator(locator, m)) s.store(m);
    s.computed.store(f, std::memory_order_release);
    locator_computations_.fetch_add(1, std::memory_order_relaxed);
    owner_lock_release(lock, taken);
    // Stored last with release, so a thread that finds this stamp also finds the matrix written
    // above.
    s.stamp.store(f, std::memory_order_release);
}

// Does not wait for the lock while the owner is alive, at the price that the matrix may be from an
// earlier frame. False for an id without a slot.
bool skeleton_instance::calc_locator_xform(uint16_t locator, matrix& out) const {
    ensure_locator(locator, false, true);
    return peek_locator_xform(locator, out);
}

// Neither computes nor marks anything; false until the locator has been asked for once.
bool skeleton_instance::peek_locator_xform(uint16_t locator, matrix& out) const {
    const int32_t i = slot_of(locator);
    if (i < 0 || slots_[i].stamp.load(std::memory_order_acquire) == -1) return false;
    slots_[i].load(out);
    return true;
}

// Guesses this frame's demand from the last: a locator asked for in the previous frame is marked
// to be computed along with the pose. Facial ones go to the second mask while a face plays, so
// that they can be computed before the face moves the bones.
void skeleton_instance::premark_locators(bool face) {
    for (auto& w : mask_a_)
        w.store(0, std::memory_order_relaxed);
    for (auto& w : mask_b_)
        w.store(0, std::memory_order_relaxed);
    const uint16_t n = slot_count_ < 128 ? slot_count_ : 128;
    const uint16_t first = skeleton_ ? skeleton_->bone_count() : 0;
    for (uint16_t i = 0; i < n; ++i)
        if (slots_[i].stamp.load(std::memory_order_relaxed) == previous_frame_)
            mark_locator(i, face && (skeleton_->locator_at(uint16_t(first + i))->flags & 2u));
}

// Computes the marked locators once the bones are final. Only the first 128 have mask bits; later
// ones are computed by ensure_locator when asked for.
void skeleton_instance::eval_pending_locators() {
    const uint16_t n = slot_count_ < 128 ? slot_count_ : 128;
    const uint16_t first = skeleton_ ? skeleton_->bone_count() : 0;
    for (uint16_t i = 0; i < n; ++i) {
        const bool facial = index_marked(i, true);
        if (!index_marked(i, false) && !facial) continue;
        // A facial pass computed the facial ones over the pose before the face: kept.
        if (facial && !index_marked(i, false) &&
            slots_[i].computed.load(std::memory_order_acquire) == current_frame_)
            continue;
        matrix m;
        if (compute_locator(uint16_t(first + i), m)) slots_[i].store(m);
        locator_computations_.fetch_add(1, std::memory_order_relaxed);
        // A query in this frame needs no second computation; the stamp stays the asker's, so a
        // locator nobody asks for again drops out of the batches.
        slots_[i].computed.store(current_frame_, std::memory_order_release);
    }
}

// Places the facial locators by the matrices the caller passes in, without asking the motions. The
// computed stamp makes the later pass keep them, unless a locator is marked in the ordinary mask
// too, in which case it is computed anew.
void skeleton_instance::eval_facial_locators(const matrix* bones, uint32_t count) {
    const uint16_t n = slot_count_ < 128 ? slot_count_ : 128;
    const uint16_t first = skeleton_ ? skeleton_->bone_count() : 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (!index_marked(i, true)) continue;
        matrix m;
        if (static_locator_xform(uint16_t(first + i), bones, count, m)) slots_[i].store(m);
        locator_computations_.fetch_add(1, std::memory_order_relaxed);
        slots_[i].computed.store(current_frame_, std::memory_order_release);
    }
}

bool skeleton_instance::facial_locators_marked() const {
    for (const auto& w : mask_b_)
        if (w.load(std::memory_order_relaxed)) return true;
    return false;
}

bool skeleton_instance::compute_locator(uint16_t locator, matrix& out) const {
    // Motions that carry the locator pose it; where none does it keeps its bind on its parent.
    simple_skeleton* motions = simple();
    if (motions && motions->is_active()) {
        pose_entry_list base, additive;
        motions->collect_locator_entries(locator, base, additive);
        // Additive entries need something to add to: with an empty base list the locator takes its
        // static place and they have no effect.
        if (!base.empty()) return eval_locator_from_entries(nullptr, 0, locator, base, additive, out);
    }
    return static_locator_xform(locator, out);
}

bool skeleton_instance::static_locator_xform(uint16_t locator, matrix& out) const {
    return static_locator_xform(locator, pose_.data(), uint32_t(pose_.size()), out);
}

bool skeleton_instance::static_locator_xform(uint16_t locator, const matrix* bones, uint32_t count,
                                             matrix& out) const {
    const skeleton::locator* l = skeleton_ ? skeleton_->locator_at(locator) : nullptr;
    if (!l || !bones) return false;
    // A locator may hang on an earlier locator: walk up to the bone.
    matrix m = l->offset;
    // A locator 41 on locator 40 on bone 7 gives offset 41 x offset 40 x bone 7. A loaded file may
    // hold locators that name each other in a ring; after as many steps as there are locators the
    // walk gives up with false.
    for (uint32_t guard = 0; !skeleton_->is_bone(l->parent_id); ++guard) {
        const skeleton::locator* up = skeleton_->locator_at(l->parent_id);
        if (!up || guard >= skeleton_->locator_count()) return false;
        l = up;
        m = matrix_mul(m, l->offset);
    }
    // count is the size of the array passed in, which may be shorter than the skeleton.
    if (l->parent_id >= count) return false;
    out = matrix_mul(m, bones[l->parent_id]);
    return true;
}

// The entries of the instance's variant override the base table, and an id they lack falls through
// to it. A variant number past the list simply uses the base.
uint16_t skeleton_instance::map_id(uint16_t id) const {
    if (!ids_) return bone_none;
    if (variant_ < ids_->variants.size()) {
        const u_vector<pair_u16>& v = ids_->variants[variant_].entries;
        const uint16_t hit = pair_table_find(v.data(), v.size(), id);
        if (hit != 0xFFFF) return hit;
    }
    return pair_table_find(ids_->base.data(), ids_->base.size(), id);
}

// Multiplies the offsets up to the first parent that is no aux bone, then applies that parent. A
// locator parent goes through locator_xform, so it can move with the motions.
bool skeleton_instance::aux_bone_xform(uint16_t aux, matrix& out) const {
    const skeleton::aux_bone* a = skeleton_ ? skeleton_->aux_bone_at(aux) : nullptr;
    if (!a) return false;
    // Parents come first in the id space, so the walk up the aux chain ends at a bone or locator.
    matrix m = a->offset;
    while (const skeleton::aux_bone* up = skeleton_->aux_bone_at(a->parent_id)) {
        a = up;
        m = matrix_mul(m, a->offset);
    }
    matrix parent;
    if (skeleton_->is_bone(a->parent_id)) {
        if (a->parent_id >= pose_.size()) return false;
        parent = pose_[a->parent_id];
    } else if (!locator_xform(a->parent_id, parent)) {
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
// One factor for every value a group byte can take, so neither accessor needs a range check. They
// are shared by all instances and read from several threads, hence atomic.
std::atomic<float> g_group_factors[256];
// Its constructor sets the factors to 1 at program start, so a group nobody has changed is
// neutral.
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

// ---- the loader -------------------------------------------------------------------------------

namespace {

// The masks of the pose passes hold 128 bones and 128 locators.
constexpr uint32_t max_loaded_bones = 128;
constexpr uint32_t max_loaded_locators = 128;

// Orders by the names' sort keys, as first_not_before expects. The strict comparison is what keeps
// equal names in file order; with "not greater" a later duplicate would move ahead of the first.
template <class E> void sort_by_handle(E* v, uint32_t n) {
    // Stable insertion: of repeated names the first stays first.
    for (uint32_t i = 1; i < n; ++i) {
        E x = static_cast<E&&>(v[i]);
        uint32_t j = i;
        for (; j > 0 && x.name.sort_key() < v[j - 1].name.sort_key(); --j)
            v[j] = static_cast<E&&>(v[j - 1]);
        v[j] = static_cast<E&&>(x);
    }
}

// Returns false in every case, so that a caller can log and fail in one statement.
bool refuse(const char* file_name, const char* why) {
    log_printf("! Can't load skeleton %s: %s", file_name ? file_name : "", why);
    return false;
}

} // namespace

// Runs in two stages. The file is read and its hierarchy checked in local variables, so a refusal
// there changes nothing; then the members are filled, and a failure leaves the skeleton empty. It
// expects an empty skeleton, because maps, parameters and collections are appended to.
bool skeleton::load(archive_stream& ar, const char* file_name, const skeleton_load_context& ctx) {
    skeleton_file f;
    if (!io(ar, f)) return refuse(file_name, "damaged file");
    const uint32_t B = f.bones.size(), L = f.locators.size(), A = f.aux_bones.size();
    if (B > max_loaded_bones) return refuse(file_name, "more than 128 bones");
    if (L > max_loaded_locators) return refuse(file_name, "more than 128 locators");
    if (B + L + A >= 0x7FFF) return refuse(file_name, "too many aux bones");

    // The hierarchy first: nothing is kept unless the whole file stands.
    u_vector<name_entry> bone_map;
    if (!bone_map.reserve_exact(B)) return refuse(file_name, "out of memory");
    // Filled in file order and sorted once. Every name is in the map before parents are looked up,
    // so a bone may come ahead of its parent in the file.
    for (uint32_t i = 0; i < B; ++i)
        bone_map.push_back(name_entry{f.bones[i].name, uint16_t(i | 0x8000)});
    sort_by_handle(bone_map.data(), B);
    // Sorting brings equal names together, so comparing neighbours is enough.
    for (uint32_t i = 1; i < B; ++i)
        if (bone_map[i].name == bone_map[i - 1].name) return refuse(file_name, "repeated bone name");
    uint16_t root = bone_none;
    uint32_t roots = 0;
    u_vector<uint16_t> parent_of;
    if (!parent_of.resize(B)) return refuse(file_name, "out of memory");
    for (uint32_t i = 0; i < B; ++i) {
        if (f.bones[i].parent.empty()) {
            root = uint16_t(i);
            ++roots;
            parent_of[i] = bone_none;
            continue;
        }
        parent_of[i] = map_find(bone_map, f.bones[i].parent);
        if (parent_of[i] == bone_none) return refuse(file_name, "a parent names no bone");
    }
    // A file without bones is refused here as well, as it has no bone without a parent.
    if (roots != 1)
        return refuse(file_name, roots ? "several bones without parent" : "no bone without parent");
    {
        // Every bone must hang below the root: a cycle is never reached from it.
        u_vector<uint8_t> reached;
        if (!reached.resize(B)) return refuse(file_name, "out of memory");
        uint32_t n = 0;
        // Each sweep marks bones whose parent is marked, until one adds nothing. Parents listed
        // before their children need one sweep and a final empty one. Two bones that name each
        // other as parent are never marked, so n stays below B.
        for (bool grew = true; grew;) {
            grew = false;
            for (uint32_t i = 0; i < B; ++i)
                if (!reached[i] && (i == root || (parent_of[i] != bone_none && reached[parent_of[i]]))) {
                    reached[i] = 1;
                    ++n;
                    grew = true;
                }
        }
        if (n != B) return refuse(file_name, "a bone the root does not reach");
    }
    // Chains and fixed bones hold plain indices, so they are checked against the bone count before
    // anything is kept.
    for (const skeleton_file::ik_chain& c : f.ik_chains)
        if (c.b0 >= B || c.b1 >= B || c.b2 >= B) return refuse(file_name, "an IK chain names no bone");
    for (uint16_t id : f.fixed_bones)
        if (id >= B) return refuse(file_name, "a fixed bone is no bone");

    crc_ = f.crc;
    facefx_ = f.facefx;
    // The arrays get their full size up front; the references and parent indices used below then
    // stay valid, because nothing grows them any more.
    bool ok = bones_.resize(B) && locators_.resize(L) && aux_.resize(A);
    for (uint32_t i = 0; ok && i < B; ++i) {
        bone& b = bones_[i];
        const skeleton_file::node& n = f.bones[i];
        b.q = n.q;
        b.t = {n.t.x, n.t.y, n.t.z, 0.0f};
        b.name = n.name;
        b.parent = n.parent;
        b.id = uint16_t(i);
        b.bp = n.bp;
        b.parent_id = parent_of[i];
        // A child's number fits the byte, as the file was held to 128 bones above.
        if (b.parent_id != bone_none) ok = bones_[b.parent_id].children.push_back(uint8_t(i)) != nullptr;
    }
    bone_map_ = static_cast<u_vector<name_entry>&&>(bone_map);
    root_ = root;

    for (uint32_t i = 0; ok && i < L; ++i) {
        locator& l = locators_[i];
        const skeleton_file::node& n = f.locators[i];
        l.q = n.q;
        l.t = {n.t.x, n.t.y, n.t.z, 0.0f};
        l.name = n.name;
        l.parent = n.parent;
        l.id = uint16_t(B + i);
        // The file's two low bits arrive swapped: its bit 0 marks the locators the facial animation
        // computes.
        l.flags = uint8_t(((n.fl & 1u) << 1) | ((n.fl >> 1) & 1u));
        l.offset = local_matrix(normalize_fast(l.q), l.t);
        ok = locator_map_.push_back(name_entry{n.name, uint16_t((B + i) | 0x8000)}) != nullptr;
    }
    // The lookup is a binary search, so the map has to be sorted before the next loop searches it.
    // With a repeated locator name the first in the file is the one found.
    sort_by_handle(locator_map_.data(), locator_map_.size());
    // A loop of its own, because a locator may name one that comes later in the file. A parent
    // found neither among bones nor locators leaves bone_none.
    for (uint32_t i = 0; ok && i < L; ++i) {
        locator& l = locators_[i];
        if (l.parent.empty()) continue;
        l.parent_id = find_bone(l.parent);
        if (l.parent_id == bone_none) l.parent_id = find_locator(l.parent);
    }

    for (uint32_t i = 0; ok && i < A; ++i) {
        aux_bone& a = aux_[i];
        const skeleton_file::node& n = f.aux_bones[i];
        a.q = n.q;
        a.t = {n.t.x, n.t.y, n.t.z, 0.0f};
        a.name = n.name;
        a.parent = n.parent;
        a.id = uint16_t(B + L + i);
        a.offset = local_matrix(normalize_fast(a.q), a.t);
        ok = aux_map_.push_back(name_entry{n.name, uint16_t((B + L + i) | 0x8000)}) != nullptr;
    }
    sort_by_handle(aux_map_.data(), aux_map_.size());
    // Run after the sort for the same reason as with the locators; the aux names come last in the
    // search, behind bones and locators.
    for (uint32_t i = 0; ok && i < A; ++i) {
        aux_bone& a = aux_[i];
        a.parent_id = find_bone(a.parent);
        if (a.parent_id == bone_none) a.parent_id = find_locator(a.parent);
        if (a.parent_id == bone_none) a.parent_id = find_aux_bone(a.parent);
    }

    // Bound after the three name maps are complete, since binding is given this skeleton to find
    // its nodes in.
    driven_ = static_cast<u_vector<driven_bone>&&>(f.driven_bones);
    for (driven_bone& d : driven_)
        d.bind(*this, ctx.requests);
    dynamic_ = static_cast<u_vector<dynamic_bone>&&>(f.dynamic_bones);
    for (dynamic_bone& d : dynamic_)
        d.bind(*this);

    // One walk from the root reaches all bones, as checked above, and needs the child lists filled
    // in before it.
    if (ok) compute_inverse_bind(root_, matrix::identity());
    // Has to follow the bones and crc_, which the scan is given, and to precede the collections,
    // whose members are checked against the set.
    if (ok && !f.motions.empty()) ok = scan_motion_folders(ctx.fs, f.motions.c_str());

    ok = ok && parts_.resize(f.partitions.size());
    for (uint32_t i = 0; ok && i < parts_.size(); ++i) {
        bone_part& p = parts_[i];
        const skeleton_file::partition& src = f.partitions[i];
        p.name = src.name;
        ok = p.influence.resize(B);
        // One byte per bone: a longer array is cut, a shorter one leaves the rest at 0.
        for (uint32_t k = 0; ok && k < B; ++k)
            p.influence[k] = k < src.infl.size() ? src.infl[k] : uint8_t(0);
    }
    ok = ok && chains_.resize(f.ik_chains.size());
    for (uint32_t i = 0; ok && i < chains_.size(); ++i) {
        const skeleton_file::ik_chain& c = f.ik_chains[i];
        chains_[i].name = c.name;
        chains_[i].b0 = c.b0;
        chains_[i].b1 = c.b1;
        chains_[i].b2 = c.b2;
        chains_[i].knee_dir = {c.knee_dir.x, c.knee_dir.y, c.knee_dir.z, 0.0f};
        chains_[i].knee_lim = c.knee_lim;
    }
    fixed_ = static_cast<u_vector<uint16_t>&&>(f.fixed_bones);
    // Parameters of the file keep their order and so their indices; the defaults are appended
    // behind them.
    for (uint32_t i = 0; ok && i < f.params.size(); ++i)
        ok = add_param_any(f.params[i].name, f.params[i].b, f.params[i].e, f.params[i].loop);
    static const str_shared defaults[] = {str_shared("default"), str_shared("default_pos"),
                                          str_shared("default_rot"), str_shared("default_attp"),
                                          str_shared("move_speed")};
    // Added just where the file has none of that name, so a file's own values win.
    for (const str_shared& d : defaults)
        if (ok && find_param(d) == bone_none) ok = add_param_any(d, 0.0f, 1.0f, 0.0f);

    // Collections: members the motion set lacks go, and so does a collection left empty.
    u_vector<collection> local;
    for (uint32_t i = 0; ok && i < f.mcolls.size(); ++i) {
        const skeleton_file::collection& src = f.mcolls[i];
        collection c;
        c.name = src.name;
        c.path = src.path;
        // Members are filtered when there is a motion set; without one they are kept as named.
        for (const skeleton_file::member& m : src.mots)
            if (!motion_set_ || motion_set_->find(m.m) != 0xFFFF)
                ok = ok && c.members.push_back(collection_member{m.m, m.w}) != nullptr;
        // An empty collection must not get in, as pick_motion takes a random number modulo the
        // member count.
        if (!c.members.empty()) ok = ok && local.push_back(static_cast<collection&&>(c)) != nullptr;
    }
    sort_by_handle(local.data(), local.size());
    // Repeated names are neighbours after the stable sort, so comparing with the last one kept
    // drops all but the first in the file.
    for (uint32_t i = 0; ok && i < local.size(); ++i)
        if (collections_.empty() || !(collections_.back().name == local[i].name))
            ok = collections_.push_back(static_cast<collection&&>(local[i])) != nullptr;
    if (!ok) {
        // Empties whatever was filled in so far, so a failed load does not leave a half-built
        // skeleton behind.
        destroy();
        return refuse(file_name, "out of memory");
    }
    return true;
}

// Unlike add_param it does not refuse a null name, so a file's parameters keep their places even
// when one is nameless.
bool skeleton::add_param_any(const str_shared& name, float b, float e, float loop) {
    param p;
    p.name = name;
    p.b = b;
    p.e = e;
    p.loop = loop;
    return params_.push_back(static_cast<param&&>(p)) != nullptr;
}
