/*
 * Turns descriptions and stored records into SDK objects, and physics actor names into skeleton
 * bones. Actors from a model walk are first reduced to an actor_desc and then take the same
 * create_actor path as direct callers. A mesh record is read field by field through
 * mesh_record_stream, whose cursor is the only state carried between reads; create_mesh_record
 * then builds the part and read_mesh_record fills in its material. The part owns its mesh and sits
 * in heap memory, so it has to end in release_mesh_record. Failures come back as null, false or
 * 0xFFFF.
 */
#include "physics/world/px_object_utils.h"

#include <cmath>
#include <cstring>
#include <new>

#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "physics/world/physics_element.h"
#include "physics/world/scene_releases.h"
#include "physics/descriptions/cloth_model.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/world/forms/shape_desc.h"

namespace {

bool same(float a, float b) {
    return !(a < b) && !(a > b);
}

} // namespace

// user_data takes no part in the comparison, so a material that matches can carry a different
// pointer from the description's.
bool material_equals(const px::material& m, const material_desc& d) {
    return m.flags() == d.flags && same(m.dynamic_friction(), d.dynamic_friction) &&
           m.friction_combine_mode() == d.friction_combine && same(m.restitution(), d.restitution) &&
           m.restitution_combine_mode() == d.restitution_combine &&
           same(m.static_friction(), d.static_friction);
}

// Linear search over a temporary copy of the SDK's material list; the first match wins. Null means
// no match, but also no memory for the list, so a caller that then creates a material may
// duplicate an existing one.
px::material* find_equal_material(px::physics& sdk, const material_desc& d) {
    const uint32_t n = sdk.material_count();
    if (!n) return nullptr;
    auto** list = static_cast<px::material**>(mem_alloc(sizeof(px::material*) * n, "px materials"));
    if (!list) return nullptr;
    px::material* found = nullptr;
    // The loop runs to the number actually written, since entries of the list past it are
    // uninitialised.
    const uint32_t got = sdk.get_materials(list, n);
    for (uint32_t i = 0; i < got && !found; ++i)
        if (material_equals(*list[i], d)) found = list[i];
    mem_free(list);
    return found;
}

px::material* create_physx_material(px::physics& sdk, const material_desc& d) {
    px::material* m = sdk.create_material(d.static_friction, d.dynamic_friction, d.restitution);
    if (!m) return nullptr;
    m->set_flags(d.flags);
    m->set_friction_combine_mode(d.friction_combine);
    m->set_restitution_combine_mode(d.restitution_combine);
    m->user_data = d.user_data;
    return m;
}

px::rigid_actor* create_actor(px::physics& sdk, px::scene& scene, const actor_desc& desc, const char* name) {
    px_actor_desc d;
    // Kind 1 gives a dynamic actor, and kind 6 does so only with dynamic_body set; every other
    // kind, and 6 without it, becomes 0.
    d.kind = desc.kind == 1 || (desc.kind == 6 && desc.dynamic_body) ? 1 : 0;
    d.body_flags = uint8_t(desc.body_flags);
    d.pose = desc.global_pose;
    d.mass = desc.mass;
    d.density = desc.density;
    d.wake_up_counter = desc.wake_up_counter;
    px::shape* made[32];
    uint32_t n = 0;
    px::rigid_actor* holder = sdk.create_rigid_static({});
    if (!holder) return nullptr;
    // Shapes are made on a holder actor first so that a refused description never leaves half an
    // actor in the scene.
    for (uint32_t i = 0; i < desc.shape_count && n < 32; ++i) {
        // Null entries and shapes the SDK refuses are skipped, and the actor is made from the
        // rest. At most 32 shapes are made, the size of the array.
        if (!desc.shapes[i]) continue;
        if (px::shape* s = create_shape_from_desc(sdk, *holder, *desc.shapes[i])) {
            holder->detach_shape(*s, false);
            made[n++] = s;
        }
    }
    holder->release();
    d.shapes = made;
    d.shape_count = n;
    px::rigid_actor* a = create_physx_actor(scene, d, name);
    // Without an actor to take them, the detached shapes are still this function's to release.
    if (!a) {
        for (uint32_t i = 0; i < n; ++i)
            made[i]->release();
        return nullptr;
    }
    // The actor's shapes are changed under the scene's write lock, which is taken only once
    // create_physx_actor has returned.
    scene.lock_write();
    px::shape* shapes[32];
    const uint32_t count = a->get_shapes(shapes, 32);
    for (uint32_t i = 0; i < count; ++i)
        shapes[i]->set_flag(px::shape_visualization, false);
    scene.unlock_write();
    return a;
}

px::scene* world_instantiator_defaults::createScene(void*, NX_SCENE_DESC&) {
    return scene_;
}

// Packs the non-null shapes, up to 32, into a local array. The actor_desc merely points at that
// array, so it must not outlive this call. Kind is only ever 0 or 1 here, so create_actor's kind 6
// case does not arise.
px::rigid_actor* world_instantiator_defaults::createActor(px::scene& scene, NX_ACTOR_DESC& a) {
    shape_desc* shapes[32];
    uint32_t n = 0;
    for (NX_SHAPE_DESC* s : a.shapes)
        if (s && n < 32) shapes[n++] = s;
    actor_desc d;
    d.kind = a.has_body ? 1 : 0;
    d.body_flags = a.body_flags;
    d.global_pose = matrix_to_pxtransform(a.global_pose);
    d.shapes = shapes;
    d.shape_count = n;
    d.mass = a.mass;
    d.density = a.density;
    d.wake_up_counter = a.wake_up_counter;
    return create_actor(sdk_, scene, d, "NxuPhysicsInstantiator::instanceModel");
}

bool actor_bone_name(const char* actor_name, const char* model_name, char (&out)[256]) {
    out[0] = 0;
    if (!actor_name || !*actor_name) return false;
    // The 255 limit keeps the result inside out: at most 246 characters are kept, plus the
    // terminator. A 15-character name keeps its first 6.
    const size_t len = strnlen(actor_name, 255);
    if (len <= 9) {
        log_printf("E1 PhysX: can't find bone for actor! Actor's name: [%s], ph model: [%s]", actor_name,
                   model_name ? model_name : "");
        return false;
    }
    const size_t keep = len - 9;
    for (size_t i = 0; i < keep; ++i) {
        const char c = actor_name[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[keep] = 0;
    return true;
}

// Each failure is logged once: actor_bone_name reports a name that is too short, and the line
// below reports a bone the skeleton lacks.
uint16_t actor_bone(const skeleton& sk, const char* actor_name, const char* model_name) {
    char name[256];
    if (!actor_bone_name(actor_name, model_name, name)) return 0xFFFF;
    const uint16_t bone = sk.find_bone(str_shared(name));
    if (bone == 0xFFFF)
        log_printf("E1 PhysX: can't find bone for actor! Required bone: [%s], ph model: [%s]", name,
                   model_name ? model_name : "");
    return bone;
}

// Möller-Trumbore test without the distance step, which is why hits behind the origin or past
// length count too. Triangles are tried in index order, so the result is the first in the list and
// not the nearest. Leftover indices that do not fill a triangle are ignored, and both outputs may
// be null; they are written only on a hit.
bool pick_triangle(const vec3f& o, const vec3f& dir, float length, const vec3f* v, const uint16_t* idx,
                   uint32_t count, uint32_t* first_index, vec3f* centre) {
    auto sub = [](const vec3f& a, const vec3f& b) { return vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto cross = [](const vec3f& a, const vec3f& b) {
        return vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto dot = [](const vec3f& a, const vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const vec3f d{dir.x * length, dir.y * length, dir.z * length};
    for (uint32_t i = 0; i + 2 < count; i += 3) {
        const vec3f& p = v[idx[i]];
        const vec3f& q = v[idx[i + 1]];
        const vec3f& r = v[idx[i + 2]];
        const vec3f e1 = sub(q, p), e2 = sub(r, p);
        const vec3f h = cross(d, e2);
        const float det = dot(e1, h);
        // A determinant near zero means the line runs parallel to the triangle or the triangle has
        // no area, and dividing by it would be meaningless. Since d is scaled by length, a zero
        // length ends here for every triangle.
        if (det > -1.1920929e-7f && det < 1.1920929e-7f) continue;
        const vec3f s = sub(o, p);
        const float u = dot(s, h) / det;
        if (u < 0.0f || u > 1.0f) continue;
        const vec3f k = cross(s, e1);
        const float w = dot(d, k) / det;
        // u and w are the weights of q and r. For corners (0,0,0), (1,0,0), (0,1,0) and a line
        // through (0.25,0.25,1) along -z, both are 0.25 and their sum 0.5 is a hit; weights of 0.7
        // and 0.6 would each pass alone but lie beyond the edge from q to r.
        if (w < 0.0f || u + w > 1.0f) continue;
        if (first_index) *first_index = i;
        if (centre)
            *centre = {(p.x + q.x + r.x) * 0.33333334f, (p.y + q.y + r.y) * 0.33333334f,
                       (p.z + q.z + r.z) * 0.33333334f};
        return true;
    }
    return false;
}

// ---- mesh records ---------------------------------------------------------------------------

bool mesh_record_stream::read_bool(bool* out) {
    const uint8_t* p = take(1);
    if (!p) return false;
    *out = *p != 0;
    return true;
}
bool mesh_record_stream::read_u16(uint16_t* out) {
    const uint8_t* p = take(2);
    if (!p) return false;
    *out = uint16_t(p[0] | p[1] << 8);
    return true;
}
bool mesh_record_stream::read_u32(uint32_t* out) {
    const uint8_t* p = take(4);
    if (!p) return false;
    *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}
// The longest string is 259 bytes, leaving room for the terminator. A refused string leaves out
// untouched, but the cursor has already moved past the length if that could be read.
bool mesh_record_stream::read_string(char (&out)[260]) {
    uint32_t n = 0;
    if (!read_u32(&n) || n >= 260) return false;
    const uint8_t* p = take(n);
    if (!p) return false;
    std::memcpy(out, p, n);
    out[n] = 0;
    return true;
}
const uint8_t* mesh_record_stream::take(size_t n) {
    // Comparing with the bytes left, and not at_ + n with size_, cannot overflow, because at_
    // never exceeds size_. A refused take leaves the cursor where it was.
    if (n > size_ - at_) return nullptr;
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
}

collision_mesh_part* create_mesh_record(px::physics& sdk, const uint8_t* cooked, size_t size, uint32_t group,
                                        uint32_t ray_testable) {
    // The adapter takes a 32-bit size; a larger block is passed as empty instead of being cut to
    // its low 32 bits.
    memory_input_adapter in(cooked, size > 0xFFFFFFFFu ? 0 : uint32_t(size));
    px::triangle_mesh* mesh = px::create_triangle_mesh(sdk, in);
    if (!mesh) return nullptr;
    void* mem = mem_alloc(sizeof(collision_mesh_part), "collision_mesh_part");
    if (!mem) {
        mesh->release();
        return nullptr;
    }
    auto* part = new (mem) collision_mesh_part;
    // Group 3 with ray testing on gives (3 | 32) << 16 | 0xFFFF = 0x0023FFFF. Group bits above the
    // fifth are dropped so that they cannot spill into the ray-testable bit. The material stays
    // unset for the caller to fill in.
    part->word = (((group & 0x1F) | (ray_testable & 1) << 5) << 16) | 0xFFFF;
    part->mesh = mesh;
    return part;
}

// A record is either a material index or three material names with optional fields, followed by
// the size and bytes of the mesh. The three read flags matter only for the named form and must
// match how the data was written, or every later field is read from the wrong place. On null the
// stream stays where reading stopped; only when the mesh bytes are refused is that the end of the
// record.
collision_mesh_part* read_mesh_record(px::physics& sdk, mesh_record_stream& s,
                                      engine_material_source& materials, uint16_t material_count,
                                      bool read_sector, bool read_group, bool read_flag) {
    bool index_form = false;
    if (!s.read_bool(&index_form)) {
        log_printf("! mesh record: truncated");
        return nullptr;
    }
    uint16_t material = 0xFFFF;
    uint32_t group = 0, ray_testable = 1;
    // The index form stores neither group nor flag, so its parts keep group 0 and stay
    // ray-testable.
    if (index_form) {
        uint16_t stored = 0;
        if (!s.read_u16(&stored)) {
            log_printf("! mesh record: truncated");
            return nullptr;
        }
        // An index past the remap table names no material: the part takes the first one, and the
        // record, whose length does not depend on it, reads on.
        if (stored >= material_count) {
            log_printf("! mesh record: material index %u outside the %u materials; material 0 used", stored,
                       material_count);
            material = material_count ? materials.remap(0) : 0;
        } else {
            material = materials.remap(stored);
        }
    } else {
        char shader[260], textures[260], name[260];
        if (!s.read_string(shader) || !s.read_string(textures) || !s.read_string(name)) {
            log_printf("! mesh record: a material name is truncated or 260 bytes or longer; part dropped");
            return nullptr;
        }
        uint16_t sector = 0xFFFF, g = 0;
        bool flag = true;
        if ((read_sector && !s.read_u16(&sector)) || (read_group && !s.read_u16(&g)) ||
            (read_flag && !s.read_bool(&flag))) {
            log_printf("! mesh record: truncated");
            return nullptr;
        }
        group = g;
        ray_testable = flag ? 1 : 0;
        // The material is looked up or added before the mesh is read, so a part dropped further
        // down does not undo it.
        material = materials.find_or_add(shader, textures, name, sector);
    }
    uint32_t size = 0;
    if (!s.read_u32(&size)) {
        log_printf("! mesh record: truncated");
        return nullptr;
    }
    const uint8_t* bytes = size <= s.remaining() ? s.take(size) : nullptr;
    if (!bytes) {
        log_printf("! mesh record: %u mesh bytes announced, %zu left; part dropped", size, s.remaining());
        return nullptr;
    }
    collision_mesh_part* part = create_mesh_record(sdk, bytes, size, group, ray_testable);
    if (!part) {
        log_printf("! mesh record: mesh bytes refused; part dropped");
        return nullptr;
    }
    // Replaces only the low half: 0x0023FFFF with material 7 becomes 0x00230007, keeping the group
    // and the ray-testable bit.
    part->word = (part->word & 0xFFFF0000u) | material;
    return part;
}

// Accepts null. The mesh goes to the release list stamped four ahead of the scene's timestamp, for
// example 104 at timestamp 100; with no scene or no list it is released at once.
void release_mesh_record(px::physics& sdk, collision_mesh_part* part) {
    if (!part) return;
    px::scene* main = nullptr;
    sdk.get_scenes(&main, 1);
    if (main) {
        // The list and the timestamp are used under the main scene's write lock. Once the mesh is
        // queued the part's pointer is cleared, or the release after the lock would drop it a
        // second time.
        main->lock_write();
        if (scene_release_list* list = releases_of(main)) {
            if (part->mesh)
                list->queue_mesh(part->mesh, main->timestamp() + 4);
            else
                list->purge(main->timestamp());
            part->mesh = nullptr;
        }
        main->unlock_write();
    }
    if (part->mesh) part->mesh->release();
    part->mesh = nullptr;
    if (part->link) weak_link::release(part->link);
    // The part was built by placement new in mem_alloc memory, so the destructor is called by hand
    // before the block is freed.
    part->~collision_mesh_part();
    mem_free(part);
}
