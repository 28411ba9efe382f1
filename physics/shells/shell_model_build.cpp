#include "physics/shells/shell_model_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/nxu_instantiator.h"
#include "physics/shells/shell_lock.h"
#include "physics/shells/shell_math.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/forms/shape_desc.h"
#include "platform/physics_sdk/px_math.h"

// ---- the joint record --------------------------------------------------------------------------

void shell_d6_joint::release() {
    if (!joint_) return;
    px::scene* s = joint_->get_scene();
    if (s) s->lock_write();
    joint_->release();
    if (s) s->unlock_write();
    joint_ = nullptr;
}

bool shell_d6_joint::holds_actor(const px::rigid_actor* a) const {
    return a && (actor(0) == a || actor(1) == a);
}

px::rigid_actor* shell_d6_joint::actor(uint32_t side) const {
    if (!joint_) return nullptr;
    px::rigid_actor *a0 = nullptr, *a1 = nullptr;
    px::scene_read_lock g(joint_->get_scene());
    joint_->get_actors(a0, a1);
    return side ? a1 : a0;
}

shell_element* shell_d6_joint::element(uint32_t side) const {
    px::rigid_actor* a = actor(side);
    return a ? static_cast<shell_element*>(a->user_data) : nullptr;
}

void shell_d6_joint::bind(px::d6_joint* joint, px::rigid_actor* static_actor) {
    joint_ = joint;
    static_actor_ = static_actor;
    if (joint_) joint_->user_data = this;
    key_ = 0;
    if (shell_element* e = element(0))
        key_ = e->bone_id();
    else if (shell_element* e1 = element(1))
        key_ = e1->bone_id();
}

// ---- conversions -------------------------------------------------------------------------------

px::d6_motion d6_motion_of(uint32_t value) {
    if (value == 1) return px::d6_motion::limited;
    if (value == 2) return px::d6_motion::free;
    return px::d6_motion::locked;
}

namespace {

constexpr float contact_factor = 0.49f;
constexpr float contact_cap = 0.1f;
constexpr float bounce_threshold = 0.5f;
constexpr float swing_min = 1e-7f;
constexpr float swing_max = 3.1415827f;
constexpr float skin_width = 0.005f;
constexpr float skin_width_ccd = 1e-7f;
constexpr uint32_t nx_body_kinematic = 0x80;
// What a merged dynamic body asks of the solver and of sleep.
constexpr uint32_t solver_position_passes = 4;
constexpr uint32_t solver_velocity_passes = 1;
constexpr float sleep_energy = 0.005f;

px::joint_linear_limit linear_limit_of(const NX_JOINT_LIMIT_SOFT_DESC& l) {
    px::joint_linear_limit out;
    out.value = l.value;
    out.restitution = l.restitution;
    out.bounce_threshold = l.bounce_threshold;
    out.stiffness = l.spring;
    out.damping = l.damping;
    out.contact_distance = l.contact_distance;
    return out;
}

px::vec3 v3(const vec3f& v) {
    return {v.x, v.y, v.z};
}

px::quat normalized(const px::quat& q) {
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return l > 0.0f ? px::quat{q.x / l, q.y / l, q.z / l, q.w / l} : px::quat{};
}

bool finite(const px::transform& t) {
    const float v[7] = {t.q.x, t.q.y, t.q.z, t.q.w, t.p.x, t.p.y, t.p.z};
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// A damaged file's shape must not put a body of no size or an undefined place into the scene.
bool usable_shape(const NX_SHAPE_DESC& s) {
    if (!finite(s.local_pose)) return false;
    const px::geometry& g = s.geometry;
    switch (g.type) {
    case px::geometry_type::sphere:
        return std::isfinite(g.radius) && g.radius > 0.0f;
    case px::geometry_type::capsule:
        return std::isfinite(g.radius) && g.radius > 0.0f && std::isfinite(g.half_height) &&
               g.half_height >= 0.0f;
    case px::geometry_type::box:
        return std::isfinite(g.half_extents.x) && std::isfinite(g.half_extents.y) &&
               std::isfinite(g.half_extents.z);
    default:
        return true;
    }
}

px::transform inverse(const px::transform& t) {
    return px::inverse_transform(t);
}

} // namespace

void make_twist_limit(px::joint_angular_limit_pair& out, const NX_D6_JOINT_DESC& d, float contact_distance) {
    out.lower = d.twist_limit.low.value;
    out.upper = d.twist_limit.high.value;
    if (out.upper < out.lower + 1e-7f) out.upper = out.lower + 1e-7f;
    out.restitution = out.stiffness = out.damping = 0.0f;
    out.bounce_threshold = bounce_threshold;
    out.contact_distance = contact_distance;
    if (contact_distance == -1.0f)
        out.contact_distance = std::min((out.upper - out.lower) * contact_factor, contact_cap);
}

px::joint_limit_cone make_swing_limit(const NX_JOINT_LIMIT_SOFT_DESC& s1,
                                      const NX_JOINT_LIMIT_SOFT_DESC& s2) {
    px::joint_limit_cone c;
    c.contact_distance = std::min(s1.contact_distance, s2.contact_distance);
    if (c.contact_distance == -1.0f)
        c.contact_distance = std::min(std::min(s1.value, s2.value) * contact_factor, contact_cap);
    c.bounce_threshold = bounce_threshold;
    c.restitution = std::max(s1.restitution, s2.restitution);
    c.stiffness = std::max(s1.spring, s2.spring);
    c.damping = std::max(s1.damping, s2.damping);
    c.y_angle = std::clamp(s1.value * 0.5f, swing_min, swing_max);
    c.z_angle = std::clamp(s2.value * 0.5f, swing_min, swing_max);
    return c;
}

void apply_swing_limit(const NX_JOINT_LIMIT_SOFT_DESC& s1, const NX_JOINT_LIMIT_SOFT_DESC& s2,
                       px::d6_joint& j) {
    j.set_swing_limit(make_swing_limit(s1, s2));
}

px::transform joint_frame_from_desc(const NX_JOINT_DESC& d, int side) {
    const int k = side ? 1 : 0;
    px::vec3 axis = px::normalized(v3(d.local_axis[k]));
    px::vec3 normal = v3(d.local_normal[k]);
    normal = px::normalized(normal - axis * px::dot(normal, axis));
    px::transform t;
    t.p = v3(d.local_anchor[k]);
    if (px::length(axis) < 0.5f || px::length(normal) < 0.5f) return t; // no frame to speak of
    const px::vec3 rows[3] = {normal, px::cross(axis, normal), axis};
    matrix m = matrix::identity();
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
    }
    t.q = matrix_to_transform(m).q;
    return t;
}

void joint_frame_to_desc(const px::transform& t, NX_JOINT_DESC& d, int side) {
    const int k = side ? 1 : 0;
    const px::vec3 normal = px::normalized(px::rotate(t.q, {1, 0, 0}));
    const px::vec3 axis = px::normalized(px::rotate(t.q, {0, 0, 1}));
    d.local_normal[k] = {normal.x, normal.y, normal.z};
    d.local_axis[k] = {axis.x, axis.y, axis.z};
    d.local_anchor[k] = {t.p.x, t.p.y, t.p.z};
}

// ---- the build -----------------------------------------------------------------------------------

namespace {

struct actor_record {
    const NX_ACTOR_DESC* desc = nullptr;
    px::transform world; // as the walk reports it
    uint16_t bone = 0xFFFF;
};

struct elem_group {
    u_vector<const actor_record*> records;
    matrix bone_frame = matrix::identity();
    px::rigid_actor* actor = nullptr;
    u_vector<px::transform> shape_poses;
    u_vector<uint16_t> shape_bones;
};

// Hears the walk: actors bound to bones (or refused, logged), D6 joints kept; the second model's
// variant keeps joints only.
class model_notify final : public NxuInstantiatorNotify {
  public:
    model_notify(const skeleton* sk, const char* model_name, bool second)
        : sk_(sk), model_name_(model_name), second_(second) {}
    void sceneInstanced(px::scene&) override {}
    void jointInstanced(NX_JOINT_DESC& joint) override {
        // Shells join their bodies with D6 joints only.
        if (joint.kind() == joint_d6) joints.push_back(static_cast<const NX_D6_JOINT_DESC*>(&joint));
    }
    void actorInstanced(NX_ACTOR_DESC& actor, const matrix& world_pose, void**) override {
        if (second_) return;
        const uint16_t bone = sk_ ? actor_bone(*sk_, actor.name.c_str(), model_name_) : 0xFFFF;
        if (bone == 0xFFFF) {
            log_printf("!E1 invalid BONE name [%s] for model [%s]!",
                       actor.name.is_null() ? "" : actor.name.c_str(), model_name_);
            return;
        }
        actor_record r;
        r.desc = &actor;
        r.world = matrix_to_transform(unit_rows(world_pose));
        r.bone = bone;
        if (!finite(r.world) || (actor.has_body && !(std::isfinite(actor.mass) && actor.mass >= 0.0f))) {
            log_printf("!E1 invalid pose or mass of actor [%s] in model [%s], left out",
                       actor.name.is_null() ? "" : actor.name.c_str(), model_name_);
            return;
        }
        records.push_back(r);
    }

    u_vector<const NX_D6_JOINT_DESC*> joints;
    u_vector<actor_record> records;

  private:
    const skeleton* sk_;
    const char* model_name_;
    bool second_;
};

// The walk asks for the scene only: it makes nothing.
class scene_only final : public NxuInstantiatorCallback {
  public:
    explicit scene_only(px::scene* s) : scene_(s) {}
    px::scene* createScene(void*, NX_SCENE_DESC&) override { return scene_; }
    px::rigid_actor* createActor(px::scene&, NX_ACTOR_DESC&) override { return nullptr; }
    void createJoint(px::scene&, NX_JOINT_DESC&) override {}

  private:
    px::scene* scene_;
};

// A file of scenes is walked scene by scene; a file of one model (what the content tools write)
// walks that model.
void walk(const NX_SDK_DESC& model, px::scene& scene, model_notify& notify) {
    auto& desc = const_cast<NX_SDK_DESC&>(model); // the walk notes the scenes it was given
    NxuPhysicsInstantiator inst(&desc, nullptr);
    if (desc.scenes.size() != 0) {
        scene_only cb(&scene);
        inst.instanceScenes(nullptr, nullptr, nullptr, &notify, &cb);
    } else if (desc.models.size() != 0 && desc.models[0]) {
        inst.instanceModel(scene, *desc.models[0], matrix::identity(), 0, &notify, nullptr, nullptr);
    }
}

bool actor_has_joint(const actor_record& r, const u_vector<const NX_D6_JOINT_DESC*>& joints) {
    for (const NX_D6_JOINT_DESC* j : joints)
        if (j->ref_actor && j->attached_actor && (j->ref_actor == r.desc || j->attached_actor == r.desc))
            return true;
    return false;
}

// Depth first from the bone: a bone's first record joins the current group unless it is jointed
// (or there is no group yet), which starts a new one; bones without records pass their group on.
void build_elem_groups(const skeleton& sk, uint16_t bone, const u_vector<actor_record>& sorted,
                       const u_vector<const NX_D6_JOINT_DESC*>& joints, elem_group* current,
                       u_vector<elem_group*>& groups, uint32_t depth) {
    const skeleton::bone* b = sk.bone_at(bone);
    if (!b || depth > 0xFFFF) return;
    const actor_record* first = nullptr;
    {
        uint32_t lo = 0, hi = sorted.size();
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (sorted[mid].bone < bone)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < sorted.size() && sorted[lo].bone == bone) first = &sorted[lo];
    }
    if (first) {
        if (!current || actor_has_joint(*first, joints)) {
            void* mem = mem_alloc_aligned(sizeof(elem_group), 16, "elem_group");
            elem_group* g = mem ? new (mem) elem_group : nullptr;
            if (g && !groups.push_back(g)) {
                g->~elem_group();
                mem_free(mem);
                g = nullptr;
            }
            if (g) {
                g->bone_frame = b->rest;
                current = g;
            }
        }
        if (current) {
            const bool leads = current->records.size() == 0;
            current->records.push_back(first);
            // Shapes of later records are placed in the frame of the group's first actor.
            const px::transform to_first =
                leads ? px::transform{} : inverse(current->records[0]->world) * first->world;
            for (const NX_SHAPE_DESC* s : first->desc->shapes) {
                if (!s || !usable_shape(*s)) continue;
                current->shape_poses.push_back(to_first * s->local_pose);
                current->shape_bones.push_back(bone);
            }
        }
    }
    for (uint8_t child : b->children)
        build_elem_groups(sk, child, sorted, joints, current, groups, depth + 1);
}

px::vec3 scaled(const px::vec3& v, const px::vec3& s) {
    return {v.x * s.x, v.y * s.y, v.z * s.z};
}

// (rotation P.q x Q.q, position S(P(Q.p))) in the frame E.
px::transform placed(const px::transform& e_inv, const px::transform& p, const px::transform& q,
                     const px::vec3& s) {
    const px::transform world{normalized(p.q * q.q), scaled(px::transform_point(p, q.p), s)};
    return e_inv * world;
}

} // namespace

uint32_t cphysics_shell::build_from_physics_model(const shell_scene& where, const NX_SDK_DESC* model,
                                                  const char* model_name, const NX_SDK_DESC* second,
                                                  bool mode, bool build_flag, uint32_t serial) {
    if (!model_name) model_name = "";
    if (owner_ && *model_name &&
        (std::strcmp(model_name, owner_->physics_model_name(0)) == 0 ||
         std::strcmp(model_name, owner_->visual_model_name()) == 0))
        set_flags(shell_first_model);
    skeleton_instance* inst = owner_skeleton();
    const skeleton* sk = inst ? inst->get_skeleton() : nullptr;
    // Bodies are bound to bones: without a skeleton there is nothing to bind them to.
    if (!model || !where.sdk || !where.scene || !sk || sk->bone_count() == 0) return 0;

    model_notify notify(sk, model_name, false);
    walk(*model, *where.scene, notify);
    if (notify.records.size() != 0 && second) {
        model_notify more(sk, model_name, true);
        walk(*second, *where.scene, more);
    }
    u_vector<actor_record> sorted;
    sorted.reserve(notify.records.size());
    for (const actor_record& r : notify.records)
        sorted.push_back(r);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const actor_record& a, const actor_record& b) { return a.bone < b.bone; });
    u_vector<elem_group*> groups;
    build_elem_groups(*sk, 0, sorted, notify.joints, nullptr, groups, 0);

    const matrix& owner = owner_ ? owner_->owner_xform() : matrix::identity();
    const px::vec3 s{row_length(owner, 0), row_length(owner, 1), row_length(owner, 2)};
    const float uniform = std::max({s.x, s.y, s.z});
    const px::transform u = matrix_to_transform(unit_rows(owner));

    for (elem_group* g : groups) {
        bool has_body = false, mesh = false, kinematic = false;
        float mass = 0.0f;
        for (const actor_record* r : g->records) {
            if (r->desc->has_body) {
                has_body = true;
                mass += r->desc->mass;
                if (r->desc->body_flags & nx_body_kinematic) kinematic = true;
            }
            for (const NX_SHAPE_DESC* sh : r->desc->shapes)
                if (sh && sh->geometry.type == px::geometry_type::triangle_mesh) mesh = true;
        }
        const bool dynamic = has_body && !mesh;
        const actor_record& lead = *g->records[0];
        const px::transform e{normalized(lead.world.q), scaled(lead.world.p, s)};
        const px::transform e_inv = inverse(e);

        u_vector<shape_desc> copies;
        u_vector<uint16_t> copy_bones;
        uint32_t next = 0;
        for (const actor_record* r : g->records)
            for (const NX_SHAPE_DESC* sh : r->desc->shapes) {
                if (!sh || !usable_shape(*sh)) continue;
                const uint32_t at = next++;
                if (sh->geometry.type == px::geometry_type::plane) continue;
                shape_desc c;
                copy_shape_desc_scaled(*sh, c, {uniform, uniform, uniform});
                c.local_pose = placed(e_inv, lead.world, g->shape_poses[at], s);
                c.contact_offset = build_flag ? skin_width_ccd : skin_width;
                c.rest_offset = 0.0f;
                if (build_flag) c.desc_flags |= shape_desc_ccd;
                copies.push_back(c);
                copy_bones.push_back(g->shape_bones[at]);
            }
        u_vector<shape_desc*> list;
        for (shape_desc& c : copies)
            list.push_back(&c);
        actor_desc ad;
        ad.kind = dynamic ? 1 : 0;
        ad.global_pose = u * e;
        ad.shapes = list.data();
        ad.shape_count = list.size();
        ad.mass = mass * s.x * s.y * s.z;
        if (!(ad.mass > 0.0f)) ad.mass = 1.0f;
        ad.body_flags = (kinematic ? unsigned(px::body_kinematic) : 0u) |
                        (build_flag ? unsigned(px::body_enable_ccd | px::body_enable_ccd_friction) : 0u);
        g->actor = create_actor(*where.sdk, *where.scene, ad, "base_elem_actort");
        if (!g->actor) continue;
        {
            px::scene_write_lock lock(where.scene);
            px::shape* shapes[32];
            const uint32_t n = g->actor->get_shapes(shapes, 32);
            for (uint32_t i = 0; i < n; ++i) {
                px::filter_data d = shapes[i]->simulation_filter();
                d.word0 = (d.word0 & ~0x3E0u) | ((test_flags(shell_kind_4) ? 1u : 0u) << 5);
                d.word1 = serial;
                shapes[i]->set_simulation_filter(d);
                shapes[i]->set_query_filter(d);
            }
            if (px::rigid_dynamic* dy = g->actor->as_dynamic()) {
                if (lead.desc->has_body) {
                    dy->set_linear_damping(lead.desc->linear_damping);
                    dy->set_angular_damping(lead.desc->angular_damping);
                    // The description's centre of mass, carried into the merged body's frame.
                    const px::transform c = matrix_to_transform(lead.desc->mass_local_pose);
                    if (finite(c)) dy->set_cmass_local_pose(placed(e_inv, lead.world, c, s));
                }
                dy->set_solver_iteration_counts(solver_position_passes, solver_velocity_passes);
                dy->set_sleep_threshold(sleep_energy);
                if (mode) dy->set_body_flag(px::body_kinematic, true);
            }
            for (uint32_t i = 0; i < n && i < copy_bones.size(); ++i)
                on_shape_bone(*shapes[i], copy_bones[i]);
        }
        auto* el = new shell_element;
        el->bind(g->actor, lead.bone, g->bone_frame);
        if (g->actor->as_dynamic()) {
            if (kinematic) el->set_flags(element_fixed);
            if (kinematic || mode) el->set_flags(element_kinematic_request);
        }
        if (!add_element(el)) {
            el->release_actor();
            delete el;
            g->actor = nullptr;
            continue;
        }
        el->set_offset(unit_rows(matrix_mul(g->bone_frame, owner)));
        if (mode) el->set_kinematic(true);
        if (px::rigid_dynamic* dy = g->actor->as_dynamic()) {
            // The world hears of the new body as of one that woke, so that its sleep is timed.
            px::scene_write_lock lock(where.scene);
            if (px::simulation_event_callback* cb = where.scene->event_callback()) {
                px::rigid_actor* woke = g->actor;
                cb->on_wake(&woke, 1);
            }
            dy->set_actor_flag(px::actor_send_sleep_notifies, true);
        }
        if (kinematic)
            for (const actor_record* r : g->records)
                if (r->desc->has_body && (r->desc->body_flags & nx_body_kinematic)) add_fixed_bone(r->bone);
    }

    for (const NX_D6_JOINT_DESC* jd : notify.joints) {
        px::rigid_actor* side[2] = {nullptr, nullptr};
        px::rigid_actor* fixed[2] = {nullptr, nullptr};
        const elem_group* side_group[2] = {nullptr, nullptr};
        const NX_ACTOR_DESC* ends[2] = {jd->ref_actor, jd->attached_actor};
        for (int k = 0; k < 2; ++k) {
            for (const elem_group* g : groups) {
                for (const actor_record* r : g->records)
                    if (ends[k] && r->desc == ends[k]) side_group[k] = g;
                if (side_group[k]) break;
            }
            side[k] = side_group[k] ? side_group[k]->actor : nullptr;
            if (side[k] && !side[k]->as_dynamic()) {
                fixed[k] = side[k];
                side[k] = nullptr;
            }
        }
        if (!side[0] && !side[1]) {
            debug_msg(
                "! E1: model [%s] contains joint with 'static to static' connection! Joint cannot be created",
                owner_ ? owner_->visual_model_name() : model_name);
            continue;
        }
        px::transform frame[2];
        for (int k = 0; k < 2; ++k) {
            const px::transform f = joint_frame_from_desc(*jd, k);
            if (side_group[k]) {
                // The frame is the actor's own; a static actor's is taken into the owner's model
                // space, which reanchor_joints moves into the world.
                const px::transform& t = side_group[k]->records[0]->world;
                const px::transform et{normalized(t.q), scaled(t.p, s)};
                frame[k] = placed(side[k] ? inverse(et) : px::transform{}, t, f, s);
            } else {
                frame[k] = {f.q, scaled(f.p, s)};
            }
        }
        if (!finite(frame[0]) || !finite(frame[1])) {
            log_printf("!E1 invalid joint frame in model [%s], joint left out", model_name);
            continue;
        }
        px::d6_joint* j = nullptr;
        {
            px::scene_write_lock lock(where.scene);
            j = px::d6_joint_create(*where.sdk, side[0], frame[0], side[1], frame[1]);
            if (!j) continue;
            for (px::rigid_actor* a : side)
                if (px::rigid_dynamic* dy = a ? a->as_dynamic() : nullptr)
                    if (!(dy->body_flags() & px::body_kinematic) && !dy->is_sleeping()) dy->put_to_sleep();
            j->set_linear_limit(linear_limit_of(jd->linear_limit));
            j->set_motion(px::d6_axis::x, d6_motion_of(jd->motion[0]));
            j->set_motion(px::d6_axis::y, d6_motion_of(jd->motion[1]));
            j->set_motion(px::d6_axis::z, d6_motion_of(jd->motion[2]));
            const NX_JOINT_LIMIT_SOFT_PAIR_DESC& tw = jd->twist_limit;
            px::joint_angular_limit_pair twist;
            make_twist_limit(twist, *jd, std::min(tw.low.contact_distance, tw.high.contact_distance));
            twist.restitution = std::max(tw.low.restitution, tw.high.restitution);
            twist.stiffness = std::max(tw.low.spring, tw.high.spring);
            twist.damping = std::max(tw.low.damping, tw.high.damping);
            j->set_twist_limit(twist);
            j->set_motion(px::d6_axis::twist, d6_motion_of(jd->motion[5]));
            apply_swing_limit(jd->swing1_limit, jd->swing2_limit, *j);
            j->set_motion(px::d6_axis::swing1, d6_motion_of(jd->motion[3]));
            j->set_motion(px::d6_axis::swing2, d6_motion_of(jd->motion[4]));
        }
        auto* record = new shell_d6_joint;
        add_joint(record);
        record->bind(j, fixed[0] ? fixed[0] : fixed[1]);
        px::scene_write_lock lock(where.scene);
        j->set_constraint_flag(px::constraint_collision_enabled, false);
    }

    for (elem_group*& g : groups) {
        g->~elem_group();
        mem_free(g);
        g = nullptr;
    }
    groups.free();
    {
        shell_write_guard g(lock_);
        reanchor_joints();
    }
    return 1;
}

void cphysics_shell::reanchor_joints() {
    for (shell_element* e : elements_)
        e->snap_to_owner();
    const matrix m = owner_ ? unit_rows(owner_->owner_xform()) : matrix::identity();
    const px::transform u = matrix_to_transform(m);
    for (shell_joint* sj : joints_) {
        shell_d6_joint* r = sj->as_d6();
        px::d6_joint* j = r ? r->joint() : nullptr;
        if (!j) continue;
        px::scene* sc = j->get_scene();
        px::rigid_actor *a0 = nullptr, *a1 = nullptr;
        px::transform f[2];
        {
            px::scene_read_lock g(sc);
            j->get_actors(a0, a1);
            f[0] = j->local_pose(0);
            f[1] = j->local_pose(1);
        }
        px::scene_write_lock g(sc);
        if (!a0) j->set_local_pose(0, {normalized(u.q * f[0].q), px::transform_point(u, f[0].p)});
        if (!a1) j->set_local_pose(1, {normalized(u.q * f[1].q), px::transform_point(u, f[1].p)});
    }
}
