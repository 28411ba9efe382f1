/*
 * Keeps a zone's spheres and boxes alike in three places: the shape records, one actor in the
 * physics scene and a world-space cache that ray tests read. Adding a shape or changing between
 * static and dynamic releases the actor and builds another, while switching on or off and turning
 * into an obstacle only rewrite shape flags and groups. The `_unlocked` helpers work from the
 * form's fields, so a method sets its field first and calls them afterwards, with the write lock
 * held. A watcher in the world's link list makes the form forget its actor.
 */
#include "physics/world/forms/cform_restrictor.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/math/matrix.h"
#include "physics/world/physics_world.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/forms/shape_desc.h"

namespace {

struct reading {
    cform_lock& l;
    explicit reading(cform_lock& x) : l(x) { l.lock_read(); }
    ~reading() { l.unlock_read(); }
};
struct writing {
    cform_lock& l;
    explicit writing(cform_lock& x) : l(x) { l.lock_write(); }
    ~writing() { l.unlock_write(); }
};

constexpr uint32_t group_building = 4, group_trigger = 5, group_obstacle = 10, restrictor_kind = 4;

px::physics* world_sdk() {
    return g_physics_world ? g_physics_world->sdk() : nullptr;
}
px::scene* world_scene() {
    return g_physics_world ? g_physics_world->main_scene() : nullptr;
}

// Packs the group into bits 0 to 4 of word0 and the kind into bits 5 to 9: a trigger restrictor
// gives 5 | (4 << 5) = 133, an obstacle 10 | 128 = 138.
px::filter_data filter_of(uint32_t group, uint32_t kind) {
    px::filter_data d;
    d.word0 = (group & 0x1F) | ((kind & 0x1F) << 5);
    d.word2 = 0xFFFFFFFFu;
    return d;
}

// The shape flags of a real shape in the form's state.
uint8_t flags_of(bool enabled, bool obstacle) {
    // A switched-off trigger keeps its trigger flag while a switched-off obstacle has no flags;
    // attach_shape() relies on this to tell the two apart.
    if (obstacle) return enabled ? uint8_t(px::shape_simulation | px::shape_scene_query) : uint8_t(0);
    return enabled ? uint8_t(px::shape_trigger | px::shape_scene_query) : uint8_t(px::shape_trigger);
}

// A record's shape relative to the owner: a box's pose, a sphere's centre.
px::transform local_of(const zone_shape& s) {
    if (s.type == zone_shape_box) return matrix_to_pxtransform(s.pose);
    px::transform t;
    t.p = {s.extent.x, s.extent.y, s.extent.z};
    return t;
}

px::geometry geometry_of(const zone_shape& s) {
    if (s.type == zone_shape_box) return px::geometry::make_box({s.extent.x, s.extent.y, s.extent.z});
    return px::geometry::make_sphere(s.radius);
}

vec3f row(const matrix& m, int r) {
    return {m[r][0], m[r][1], m[r][2]};
}

// The owner's matrix with unit axes: the shapes are sized by their own numbers, not by the scale.
matrix unscaled(const matrix& m) {
    matrix out = m;
    for (int r = 0; r < 3; ++r) {
        const float l = length(row(m, r));
        // An axis of almost no length is copied as it is, since dividing by it could give
        // infinities or NaN. An axis (0, 2, 0) becomes (0, 1, 0); row 3, the position, stays
        // untouched.
        if (l > 1e-12f)
            for (int c = 0; c < 3; ++c)
                out[r][c] = m[r][c] / l;
    }
    return out;
}

// a x b with row vectors (a first).
matrix mul(const matrix& a, const matrix& b) {
    matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
    return out;
}

bool near(const matrix& a, const matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a[r][c] - b[r][c]) >= 0.001f) return false;
    return true;
}

void grow(vec3f& lo, vec3f& hi, const vec3f& p) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
}

// Lives in the world's link list: when the level's physics goes, the scene releases the zone's actor
// with every other, and the zone must not release it a second time.
class actor_watch final : public physics_pair_condition {
  public:
    // Only a weak reference is held, so the watcher does not keep the form alive; finished() turns
    // true once the form has gone.
    explicit actor_watch(cform_restrictor* f) { form_.set_object(f); }
    bool finished() override { return form_.get<cform_restrictor>() == nullptr; }
    bool holds() override { return false; }
    void destroy() override {
        // The strong reference keeps the form alive during the call. If the form went first, the
        // watcher only deletes itself, so it must come from new.
        if (ref_ptr<cform_restrictor> f = form_.lock<cform_restrictor>()) f->forget_actor();
        delete this;
    }

  private:
    weak_ref form_;
};

} // namespace

ref_ptr<cform_restrictor> cform_restrictor::create(const weak_ref& owner, const zone_shape* shapes,
                                                   uint32_t count, physics_owner* events) {
    if (!shapes || count == 0) return {};
    ref_ptr<cform_restrictor> f(new (std::nothrow) cform_restrictor);
    if (!f || !f->shapes_.reserve_exact(count)) return {};
    for (uint32_t i = 0; i < count; ++i)
        f->shapes_.push_back(shapes[i]);
    f->owner = owner;
    f->events_ = events;
    {
        writing hold(f->lock_);
        // With no pose given the actor starts at pose_, the identity until reset(). Without a
        // world no actor is made and the form is still returned.
        f->build_actor_unlocked(nullptr);
    }
    // Outside the form's lock: the list's release takes the list lock, then the form's.
    if (f->actor_ && g_physics_world)
        g_physics_world->add_pair(new (std::nothrow) actor_watch(f.get()), nullptr);
    return f;
}

// Drops only the link to the actor: shapes_, pose_ and cache_ stay, so ray tests go on answering.
void cform_restrictor::forget_actor() {
    writing hold(lock_);
    actor_ = nullptr;
    element_.reset();
}

cform_restrictor::~cform_restrictor() {
    release_actor_unlocked(true);
}

// Makes one actor from the shape records and the present switches, then ties it and its shapes to
// a new element. Rebuilds pass `at` to keep the actor where it stands; null means pose_. An
// earlier actor is not released here, so a rebuild calls release_actor_unlocked() first.
void cform_restrictor::build_actor_unlocked(const px::transform* at) {
    px::physics* sdk = world_sdk();
    px::scene* scene = world_scene();
    if (!sdk || !scene) return;
    px::material* m = first_material(*sdk);
    constexpr uint32_t most = 31; // the actor builder's limit, the dynamic form's box included
    shape_desc descs[most + 1];
    shape_desc* list[most + 1];
    uint32_t n = 0;
    if (dynamic_) {
        // The first box carries no flags: it gives the kinematic body its mass and nothing else.
        shape_desc& d = descs[n];
        d.geometry = px::geometry::make_box({0.1f, 0.1f, 0.1f});
        d.flags = 0;
        d.material = m;
        d.query_filter = filter_of(group_building, 0);
        d.simulation_filter = filter_of(group_building, restrictor_kind);
        list[n] = &d;
        ++n;
    }
    for (uint32_t i = 0; i < shapes_.size() && n <= most; ++i) {
        shape_desc& d = descs[n];
        d.geometry = geometry_of(shapes_[i]);
        d.local_pose = local_of(shapes_[i]);
        d.flags = flags_of(enabled_, obstacle_);
        d.material = m;
        d.simulation_filter = d.query_filter =
            filter_of(obstacle_ ? group_obstacle : group_trigger, restrictor_kind);
        list[n] = &d;
        ++n;
    }
    actor_desc ad;
    ad.kind = dynamic_ ? 1 : 0;
    ad.body_flags = dynamic_ ? 1 : 0;
    ad.dynamic_body = dynamic_ ? 1 : 0;
    ad.global_pose = at ? *at : matrix_to_pxtransform(pose_);
    ad.shapes = list;
    ad.shape_count = n;
    actor_ =
        create_actor(*sdk, *scene, ad,
                     dynamic_ ? "cform_restrictor::setup_as_dynamic" : "cform_restrictor::construct_trigger");
    if (!actor_) return;
    // element_ owns the object while the actor and shapes hold plain pointers to it, so
    // release_actor_unlocked() clears these before it drops the element.
    element_ = ref_ptr<physics_element>(new (std::nothrow) physics_element(actor_, events_));
    scene->lock_write();
    actor_->user_data = element_.get();
    px::shape* made[most + 1];
    const uint32_t got = actor_->get_shapes(made, most + 1);
    // Shape 0 of a dynamic actor is the mass box and is left out: having no trigger flag, it would
    // be put into the obstacle group by attach_shape().
    for (uint32_t i = dynamic_ ? 1 : 0; i < got; ++i)
        attach_shape(made[i]);
    if (dynamic_ && got) made[0]->user_data = element_.get();
    scene->unlock_write();
}

// The group comes from the shape's own flags, not from obstacle_, so the flags must be set before
// this runs.
void cform_restrictor::attach_shape(px::shape* s) {
    if (!s) return;
    s->user_data = element_.get();
    set_shape_group(*s, (s->flags() & px::shape_trigger) ? group_trigger : group_obstacle);
    set_shape_kind(*s, restrictor_kind);
}

px::shape* cform_restrictor::first_shape() {
    reading hold(lock_);
    px::shape* s = nullptr;
    if (actor_) actor_->get_shapes(&s, 1);
    return s;
}

// Cuts the ties between actor and element under the scene's write lock, then hands the actor over
// for deferred release. With `drop_shapes` the records go too and the cache ends empty; without it
// they stay for the rebuild that follows.
void cform_restrictor::release_actor_unlocked(bool drop_shapes) {
    if (actor_) {
        px::scene* scene = actor_->get_scene();
        if (scene) scene->lock_write();
        px::shape* s[32];
        const uint32_t n = actor_->get_shapes(s, 32);
        // With its user data null, an actor met before its deferred release no longer leads to the
        // dropped element.
        for (uint32_t i = 0; i < n; ++i)
            s[i]->user_data = nullptr;
        actor_->user_data = nullptr;
        if (scene) scene->unlock_write();
        release_actor_deferred(actor_);
        element_.reset();
    }
    if (drop_shapes) shapes_.free();
    rebuild_cache_unlocked();
}

// Real shapes take the flags and group of the form's state.
void cform_restrictor::apply_flags_unlocked() {
    if (!actor_) return;
    px::scene* scene = actor_->get_scene();
    if (scene) scene->lock_write();
    px::shape* s[32];
    const uint32_t n = actor_->get_shapes(s, 32);
    // Starts past the mass box, which must keep its empty flags whatever the form's state.
    for (uint32_t i = dynamic_ ? 1 : 0; i < n; ++i) {
        s[i]->set_flags(flags_of(enabled_, obstacle_));
        set_shape_group(*s[i], obstacle_ ? group_obstacle : group_trigger);
        set_shape_kind(*s[i], restrictor_kind);
    }
    if (scene) scene->unlock_write();
}

void cform_restrictor::rebuild_cache_unlocked() {
    cache_.clear();
    // The cache stays empty for a form that is switched off, has no shapes or finds no memory;
    // is_ray_testable() and ray_test() tell by that alone that there is nothing to hit.
    if (!enabled_ || shapes_.empty() || !cache_.reserve_exact(shapes_.size())) return;
    for (const zone_shape& s : shapes_) {
        shape_ray_record r;
        r.geometry = geometry_of(s);
        matrix local = matrix::identity();
        if (s.type == zone_shape_box)
            local = s.pose;
        else {
            local[3][0] = s.extent.x;
            local[3][1] = s.extent.y;
            local[3][2] = s.extent.z;
        }
        // Local placement first, then the owner's: a sphere centred at (1, 0, 0) under an
        // unrotated pose_ at (10, 0, 0) lands at (11, 0, 0).
        r.pose = matrix_to_pxtransform(mul(unscaled(local), pose_));
        cache_.push_back(r);
    }
}

void cform_restrictor::place_unlocked(const matrix& m, bool teleport) {
    if (near(m, pose_) && !teleport) return;
    pose_ = m;
    if (actor_) {
        px::scene* scene = actor_->get_scene();
        const px::transform t = matrix_to_pxtransform(pose_);
        if (scene) scene->lock_write();
        px::rigid_dynamic* d = actor_->as_dynamic();
        // A static actor can only be set down at its pose. A kinematic one is given a target
        // instead and reaches it in the next simulation step, so it moves there rather than jumps.
        if (teleport || !d)
            actor_->set_global_pose(t, false);
        else
            d->set_kinematic_target(t);
        if (scene) scene->unlock_write();
    }
    rebuild_cache_unlocked();
}

void cform_restrictor::reset(const matrix& owner_world) {
    writing hold(lock_);
    place_unlocked(unscaled(owner_world), true);
}

void cform_restrictor::update(bool moved, const matrix& owner_world) {
    writing hold(lock_);
    if (!moved && !dynamic_) return;
    const matrix m = unscaled(owner_world);
    // The comparison is with the last accepted placement, not the last one seen, so slow drift
    // adds up: at 0.0004 an update along one axis, the third, at 0.0012, gets through.
    if (near(m, pose_)) return;
    place_unlocked(m, false);
}

void cform_restrictor::set_pose(bool teleport) {
    writing hold(lock_);
    const matrix m = pose_;
    pose_ = matrix::identity(); // the actor is brought to the placement again whatever it holds
    place_unlocked(m, teleport);
}

// Both copies must follow the switch: the actor's flags for the scene and the cache for ray tests.
void cform_restrictor::set_enabled(bool on) {
    writing hold(lock_);
    enabled_ = on;
    apply_flags_unlocked();
    rebuild_cache_unlocked();
}

bool cform_restrictor::is_ray_testable() const {
    reading hold(lock_);
    return !cache_.empty();
}

bool cform_restrictor::accepts_query() const {
    reading hold(lock_);
    return actor_ != nullptr;
}

void cform_restrictor::setup_as_dynamic(bool on) {
    writing hold(lock_);
    if (dynamic_ == on) return;
    dynamic_ = on;
    if (!actor_) return;
    // Read before the release. A kinematic actor may not have reached pose_ yet, and the new one
    // must stand where the old one stood.
    const px::transform at = actor_->global_pose();
    release_actor_unlocked(false);
    build_actor_unlocked(&at);
    rebuild_cache_unlocked();
}

bool cform_restrictor::is_dynamic() const {
    reading hold(lock_);
    return dynamic_;
}

void cform_restrictor::set_obstacle(bool on) {
    writing hold(lock_);
    if (obstacle_ == on) return;
    obstacle_ = on;
    // The cache holds only geometry and poses, so it needs no rebuild here.
    apply_flags_unlocked();
}

// A form without shapes answers false though obstacle_ stays set, and save() writes this answer.
bool cform_restrictor::is_obstacle() const {
    reading hold(lock_);
    return obstacle_ && !shapes_.empty();
}

// The actor is rebuilt where it stands with the new shape among the others.
void cform_restrictor::add_shape(const zone_shape& s) {
    writing hold(lock_);
    // When the record cannot be stored, the actor and the cache stay as they were.
    if (!shapes_.push_back(s)) return;
    const px::transform at = actor_ ? actor_->global_pose() : matrix_to_pxtransform(pose_);
    release_actor_unlocked(false);
    build_actor_unlocked(&at);
    rebuild_cache_unlocked();
}

void cform_restrictor::add_sphere(const vec3f& centre, float radius) {
    zone_shape s;
    s.type = zone_shape_sphere;
    s.extent = centre;
    s.radius = radius;
    add_shape(s);
}

void cform_restrictor::add_box(const matrix& pose, const vec3f& half_size) {
    zone_shape s;
    s.type = zone_shape_box;
    s.pose = pose;
    s.extent = half_size;
    add_shape(s);
}

void cform_restrictor::clear_shapes() {
    writing hold(lock_);
    release_actor_unlocked(true);
}

uint32_t cform_restrictor::actor_shape_count() const {
    reading hold(lock_);
    return actor_ ? actor_->shape_count() : 0;
}

void cform_restrictor::local_bounds(vec3f& min, vec3f& max) const {
    reading hold(lock_);
    if (shapes_.empty()) {
        min = {-0.125f, -0.125f, -0.125f};
        max = {0.125f, 0.125f, 0.125f};
        return;
    }
    min = {3.4e38f, 3.4e38f, 3.4e38f};
    max = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (const zone_shape& s : shapes_) {
        if (s.type != zone_shape_box) {
            const vec3f r{s.radius, s.radius, s.radius};
            grow(min, max, s.extent - r);
            grow(min, max, s.extent + r);
            continue;
        }
        const vec3f at = row(s.pose, 3);
        // The bits of `corner` pick the signs: 5 is binary 101, so +x, -y, +z, and half sizes (1,
        // 2, 3) in an identity pose give (1, -2, 3). All eight are needed because the box may be
        // turned.
        for (int corner = 0; corner < 8; ++corner) {
            const float sx = (corner & 1) ? 1.0f : -1.0f, sy = (corner & 2) ? 1.0f : -1.0f,
                        sz = (corner & 4) ? 1.0f : -1.0f;
            grow(min, max,
                 at + row(s.pose, 0) * (sx * s.extent.x) + row(s.pose, 1) * (sy * s.extent.y) +
                     row(s.pose, 2) * (sz * s.extent.z));
        }
    }
}

uint32_t cform_restrictor::shape_count() const {
    reading hold(lock_);
    return shapes_.size();
}

bool cform_restrictor::shape_at(uint32_t index, zone_shape& out) const {
    reading hold(lock_);
    if (index >= shapes_.size()) return false;
    out = shapes_[index];
    return true;
}

namespace {

// The two flags of the saved state.
bool io_flags(archive_stream& ar, bool& dynamic, bool& obstacle) {
    io(ar, "is_dynamic", dynamic);
    io(ar, "is_obstacle", obstacle);
    return !ar.failed();
}

} // namespace

bool cform_restrictor::load(archive_stream& ar) {
    bool dynamic = false, obstacle = false;
    // Both flags are read before either is applied, so a failed read leaves the form unchanged.
    if (!io_flags(ar, dynamic, obstacle)) return false;
    setup_as_dynamic(dynamic);
    set_obstacle(obstacle);
    return true;
}

bool cform_restrictor::save(archive_stream& ar) const {
    bool dynamic = is_dynamic(), obstacle = is_obstacle();
    return io_flags(ar, dynamic, obstacle);
}

void cform_restrictor::release_form(bool drop_source) {
    {
        writing hold(lock_);
        enabled_ = false;
        release_actor_unlocked(true);
    }
    cform::release_form(drop_source);
}

bool cform_restrictor::box_query(const collision_box& box, const ray_hit_sink& sink) const {
    // A zone answers box queries through its bounds in the spatial database, not part by part.
    (void)box, (void)sink;
    return false;
}

bool cform_restrictor::ray_test(const collision_ray& ray, const ray_hit_sink& sink) const {
    // The lock is held while `sink` is in use, so a sink must not call methods that write to this
    // form, such as set_enabled().
    reading hold(lock_);
    if (cache_.empty()) return false;
    ray_hit hit;
    hit.form = this;
    hit.part = -1;
    hit.index = 0;
    hit.has_triangle = 1;
    hit.context = nullptr;
    bool any = false;
    // Shapes are tried in the order of their records, not by distance. With ray_any_hit the first
    // one struck ends the search; otherwise each shape is tested.
    for (uint32_t i = 0; i < cache_.size(); ++i)
        if (shape_ray_test(cache_[i], ray, hit, sink)) {
            any = true;
            if (ray.mode & ray_any_hit) return true;
        }
    return any;
}
