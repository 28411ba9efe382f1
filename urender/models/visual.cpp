/*
 * Makes, copies, measures and destroys the renderer's visuals, with their storage picked by type
 * code. create_visual and the clones take a slot from the pool of the type; destroy runs the
 * destructor and gives the slot back to the pool that the object's own type word names, so that
 * word must fit the object's class for its whole life. Hierarchies build their box and counts from
 * their children and settle their two detail slots. Soft models pass simulation data on in two
 * steps under a lock: update stores it, and apply later publishes it with its counts and box.
 */
#include "urender/models/visual.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_shared.h"
#include "core/threading/lock_guard.h"

#include "core/log/log.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "urender/models/particle_visuals.h"
#include "urender/models/segregated_storage.h"
#include "urender/models/skinned_model.h"
#include "urender/shaders/shader_instance.h"

namespace {

using cs_pool = segregated_storage<named_lock>;
using spin_pool = segregated_storage<spin_lock>;

// One pool per class, each made on first use and never destroyed (blocks never go back): visuals
// held by objects that are themselves destroyed at exit still go back to a living pool.
cs_pool& skinned_pool() {
    static cs_pool* p = new cs_pool(sizeof(skinned_model), 256);
    return *p;
}
cs_pool& static_pool() {
    static cs_pool* p = new cs_pool(sizeof(static_part), 256);
    return *p;
}
cs_pool& hierarchy_pool() {
    static cs_pool* p = new cs_pool(sizeof(hierarchy_model), 256);
    return *p;
}
cs_pool& skinned_part_pool() {
    static cs_pool* p = new cs_pool(sizeof(skinned_part), 256);
    return *p;
}
cs_pool& soft_pool() {
    static cs_pool* p = new cs_pool(sizeof(soft_model), 16);
    return *p;
}
spin_pool& particle_system_pool() {
    static spin_pool* p = new spin_pool(sizeof(particle_system_visual), 128);
    return *p;
}
spin_pool& particle_effect_pool() {
    static spin_pool* p = new spin_pool(sizeof(particle_effect_visual), 128);
    return *p;
}

// Calls f with the pool of the type. The pools come in two lock types, so f has to accept both and
// return the same type for each. A code outside the table would end up in the particle effect
// pool, which is why callers check known_type first.
template <class F> auto with_pool(uint8_t type, F&& f) {
    switch (type) {
    case visual_skinned:
    case visual_skinned_alt:
    case visual_skinned_13:
        return f(skinned_pool());
    case visual_static_part:
        return f(static_pool());
    case visual_hierarchy:
    case visual_hierarchy_lod:
        return f(hierarchy_pool());
    case visual_skinned_part:
        return f(skinned_part_pool());
    case visual_soft:
        return f(soft_pool());
    default:
        break;
    }
    if (type == visual_particle_system) return f(particle_system_pool());
    return f(particle_effect_pool());
}

bool known_type(uint8_t type) {
    switch (type) {
    case visual_static_part:
    case visual_hierarchy:
    case visual_skinned:
    case visual_skinned_alt:
    case visual_hierarchy_lod:
    case visual_skinned_part:
    case visual_soft:
    case visual_particle_system:
    case visual_particle_effect:
    case visual_skinned_13:
        return true;
    default:
        return false;
    }
}

// Placement in the pool of the type; null without memory.
template <class T, class... A> T* pooled_new(uint8_t type, A&&... args) {
    // The pool chosen by the type must have slots sized for T; nothing here compares the two.
    void* p = visual_pool_allocate(type);
    return p ? ::new (p) T(static_cast<A&&>(args)...) : nullptr;
}

template <class T> void pooled_delete(T* v) {
    // The type code is read before the destructor ends the object's life, since it is still needed
    // afterwards to find the pool.
    const uint8_t type = v->type_code();
    v->~T();
    visual_pool_release(type, v);
}

template <class T> ref_ptr<visual> pooled_clone(const T& src) {
    // The copy constructor carries the type word over, so the copy later goes back to the same
    // pool it is taken from here.
    T* c = pooled_new<T>(src.type_code(), src);
    return ref_ptr<visual>(c);
}

// Length of the row's first three elements, which is the scale along that axis; any fourth element
// is left out.
float row_length(const matrix& m, int row) {
    return std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
}

} // namespace

void* visual_pool_allocate(uint8_t type) {
    if (!known_type(type)) return nullptr;
    return with_pool(type, [](auto& pool) { return pool.allocate(); });
}

void visual_pool_release(uint8_t type, void* p) {
    if (!known_type(type) || !p) return;
    with_pool(type, [p](auto& pool) {
        pool.release(p);
        return 0;
    });
}

visual_pool_stats visual_pool_info(uint8_t type) {
    visual_pool_stats s;
    if (!known_type(type)) return s;
    // Asking about a class that has not been used yet creates its pool, as the pools are made on
    // first access.
    return with_pool(type, [](auto& pool) {
        visual_pool_stats r;
        r.blocks = pool.block_count();
        r.free = pool.free_count();
        r.per_block = pool.per_block();
        return r;
    });
}

ref_ptr<visual> create_visual(uint8_t type) {
    visual* v = nullptr;
    switch (type) {
    case visual_static_part:
        v = pooled_new<static_part>(type);
        break;
    case visual_hierarchy:
    case visual_hierarchy_lod:
        v = pooled_new<hierarchy_model>(type);
        break;
    case visual_skinned:
    case visual_skinned_alt:
    case visual_skinned_13:
        v = pooled_new<skinned_model>(type);
        break;
    case visual_skinned_part:
        v = pooled_new<skinned_part>(type);
        break;
    case visual_soft:
        v = pooled_new<soft_model>(type);
        break;
    case visual_particle_system:
        v = pooled_new<particle_system_visual>(type);
        break;
    case visual_particle_effect:
        v = pooled_new<particle_effect_visual>(type);
        break;
    default:
        log_printf("! [render] unknown visual type %u", unsigned(type));
        return ref_ptr<visual>();
    }
    if (!v) return ref_ptr<visual>();
    // Only the low seven bits are replaced, so flags above them survive: 0x1000 with type 4
    // becomes 0x1004. This has to happen before a reference is handed out, because destroy finds
    // the pool through these bits, and one class can serve several codes.
    v->type_word = uint16_t((v->type_word & ~visual_type_mask) | type);
    return ref_ptr<visual>(v);
}

// ---- visual --------------------------------------------------------------------------------------

visual::visual() {
    // An inverted box counts as empty, and any real box united with it by minimum and maximum wins
    // on every axis.
    box_min = vec4f{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    box_max = vec4f{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
}

// The copy shares the source's shader instance; the binding that fills it lands with the cache.
visual::visual(const visual& o) : render_model() {
    // The base is default-constructed rather than copied, so inherited fields such as the name and
    // the bounds reach the copy only through the assignments here.
    name = o.name;
    physics_names[0] = o.physics_names[0];
    physics_names[1] = o.physics_names[1];
    box_min = o.box_min;
    box_max = o.box_max;
    center = o.center;
    radius = o.radius;
    size_factor = o.size_factor;
    type_word = o.type_word;
    engine_material = o.engine_material;
    shader = o.shader;
}

visual::~visual() = default;

void visual::set_box(const vec4f& mn, const vec4f& mx) {
    box_min = mn;
    box_max = mx;
    // The sphere is centred in the box and reaches its corners: the box (0,0,0)-(2,4,4) gives
    // centre (1,2,2) and radius sqrt(1 + 4 + 4) = 3.
    center = vec3f{(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, (mn.z + mx.z) * 0.5f};
    const float dx = center.x - mx.x, dy = center.y - mx.y, dz = center.z - mx.z;
    radius = std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool visual::box_empty() const {
    // The test is strict, so a flat box with equal minimum and maximum on an axis is not empty.
    return box_min.x > box_max.x || box_min.y > box_max.y || box_min.z > box_max.z;
}

// ---- hierarchy_model -----------------------------------------------------------------------------

hierarchy_model::hierarchy_model(const hierarchy_model& o) : visual(o) {
    // Children are cloned deeply. One that is null or cannot be cloned is left out, so later
    // children move down and an index into the source may not fit the copy.
    for (const ref_ptr<visual>& c : o.children_) {
        ref_ptr<visual> copy = c ? c->clone() : ref_ptr<visual>();
        if (copy) children_.push_back(copy);
    }
    lod_slots_ = o.lod_slots_;
    if (o.lods_[0]) lods_[0] = o.lods_[0]->clone();
    // One clone serves both slots when they held the same model.
    if (o.lods_[1]) lods_[1] = o.lods_[1].get() == o.lods_[0].get() ? lods_[0] : o.lods_[1]->clone();
    // A detail model whose clone came back null leaves a hole in the slots; this closes it. It
    // runs without warnings, which are about content and not about a copy.
    normalise_lods(false);
    // Variants are shared with the source, not cloned: both hierarchies hold references to the
    // same models.
    for (const ref_ptr<visual>& v : o.variants)
        variants.push_back(v);
}

hierarchy_model::~hierarchy_model() = default;

// Each pooled class overrides destroy itself, so that pooled_delete is instantiated for that exact
// class.
void hierarchy_model::destroy() {
    pooled_delete(this);
}

ref_ptr<visual> hierarchy_model::clone() {
    return pooled_clone(*this);
}

bool hierarchy_model::add_child(visual* c) {
    if (!c || !c->has_geometry()) return false;
    return children_.push_back(ref_ptr<visual>(c)) != nullptr;
}

void hierarchy_model::unite_child_boxes(const matrix* xform,
                                        void (*update)(visual& child, const matrix* xform)) {
    vec4f mn{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f}, mx{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
    bool any = false;
    for (const ref_ptr<visual>& c : children_) {
        if (!c) continue;
        // The child is refreshed first, so that its box is current when it is read below.
        update(*c, xform);
        if (c->box_empty()) continue;
        any = true;
        mn = vec4f{std::fmin(mn.x, c->box_min.x), std::fmin(mn.y, c->box_min.y),
                   std::fmin(mn.z, c->box_min.z), 0};
        mx = vec4f{std::fmax(mx.x, c->box_max.x), std::fmax(mx.y, c->box_max.y),
                   std::fmax(mx.z, c->box_max.z), 0};
    }
    // Without this the inverted start values would reach set_box, leaving the box empty and the
    // squared distances overflowing to an infinite radius.
    if (!any) {
        mn = vec4f{0, 0, 0, 0};
        mx = vec4f{1, 1, 1, 0};
    }
    set_box(mn, mx);
}

void hierarchy_model::update_bounds(const matrix* xform) {
    unite_child_boxes(xform, [](visual& c, const matrix* x) { c.update_bounds(x); });
    // The detail models get their own bounds refreshed, but their boxes do not widen the
    // hierarchy's. A model that sits in both slots is updated once only: a static part scales its
    // box in place, so a row length of 2 applied twice would give 4.
    if (lod_slots_ && lods_[0]) {
        lods_[0]->update_bounds(xform);
        if (lods_[1] && lods_[1].get() != lods_[0].get()) lods_[1]->update_bounds(xform);
    }
}

uint32_t hierarchy_model::vertex_count() const {
    // Sums the children only; the detail models are not counted, so normalise_lods can compare
    // them against this total.
    uint32_t n = 0;
    for (const ref_ptr<visual>& c : children_)
        if (c) n += c->vertex_count();
    return n;
}

uint32_t hierarchy_model::triangle_count() const {
    uint32_t n = 0;
    for (const ref_ptr<visual>& c : children_)
        if (c) n += c->triangle_count();
    return n;
}

uint32_t hierarchy_model::lod_count() const {
    if (lod_slots_ == 0 || !lods_[0]) return 0;
    return lods_[1] && lods_[1].get() != lods_[0].get() ? 2 : 1;
}

void hierarchy_model::normalise_lods(bool warn) {
    const char* nm = name.c_str() ? name.c_str() : "";
    // These checks come before the slots are rearranged, since the steps below would hide that the
    // first one was missing.
    if (warn && lod_slots_ == 2) {
        if (!lods_[0] && lods_[1]) {
            log_printf(
                "!Invalid model: {model:%s} (second lod is present but not the first one). Please resave "
                "it in model editor!",
                nm);
        } else if (lods_[0] && lods_[1] && lods_[0]->vertex_count() < lods_[1]->vertex_count()) {
            log_printf("!Invalid model: {model:%s} (second lod has more vertices than the first one). Please "
                       "resave it in model editor!",
                       nm);
        }
    }
    // With A and B as models, (A, none) drops to one slot and is then doubled to (A, A). (none, B)
    // moves B to the front and becomes (B, B). (none, none) ends with no slots, and (A, B) is left
    // alone.
    if (lod_slots_ == 2 && !lods_[1]) lod_slots_ = 1;
    if (lod_slots_ != 0 && !lods_[0]) {
        lods_[0] = lods_[1];
        lods_[1] = ref_ptr<visual>();
        --lod_slots_;
    }
    if (lod_slots_ == 1) {
        lods_[1] = lods_[0];
        lod_slots_ = 2;
    }
    if (lod_slots_ == 2 && !lods_[0]) lod_slots_ = 0;
    if (warn && lod_slots_ == 2) {
        // Two slots at this point mean both pointers are set, so neither needs a null check.
        const uint32_t v = vertex_count(), v1 = lods_[0]->vertex_count(), v2 = lods_[1]->vertex_count();
        // The warning starts at about 56% of the full model's vertices, while the text quotes
        // half. With 1000 vertices, 550 pass (990) and 560 warn (1008), with 500 given as the
        // maximum.
        if (float(v1) * 1.8f > float(v))
            log_printf("!Invalid model: {model:%s} (lod1 has too many vertices (%d of maximum %d)).", nm,
                       int(v1), int(float(v) * 0.5f));
        if (lods_[1].get() != lods_[0].get() && float(v2) * 1.8f > float(v1))
            log_printf("!Invalid model: {model:%s} (lod2 has too many vertices (%d of maximum %d)).", nm,
                       int(v2), int(float(v1) * 0.5f));
    }
}

// ---- parts ---------------------------------------------------------------------------------------

void static_part::update_bounds(const matrix* xform) {
    // An empty box is left alone: the half-extents of its FLT_MAX values would overflow to
    // infinity and set_box would compute a NaN centre.
    if (!xform || box_empty()) return;
    const float s[3] = {row_length(*xform, 0), row_length(*xform, 1), row_length(*xform, 2)};
    const float c[3] = {(box_min.x + box_max.x) * 0.5f, (box_min.y + box_max.y) * 0.5f,
                        (box_min.z + box_max.z) * 0.5f};
    const float h[3] = {(box_max.x - box_min.x) * 0.5f, (box_max.y - box_min.y) * 0.5f,
                        (box_max.z - box_min.z) * 0.5f};
    // Centre and half-extents are both scaled, so the box moves away from the origin as it grows:
    // 1 to 3 with scale 2 becomes 2 to 6. Rotation and translation play no part. The result
    // replaces the box, so each further call with a transform scales it again.
    set_box(vec4f{c[0] * s[0] - h[0] * s[0], c[1] * s[1] - h[1] * s[1], c[2] * s[2] - h[2] * s[2], 0},
            vec4f{c[0] * s[0] + h[0] * s[0], c[1] * s[1] + h[1] * s[1], c[2] * s[2] + h[2] * s[2], 0});
}

void static_part::destroy() {
    pooled_delete(this);
}
ref_ptr<visual> static_part::clone() {
    return pooled_clone(*this);
}

skinned_part::skinned_part(const skinned_part& o) : static_part(o), palette_(o.palette_) {
    for (uint8_t b : o.bones)
        bones.push_back(b);
    // The copied pointer is a second holder of the shared entry and needs its own count, which the
    // destructor takes off again.
    if (palette_) palette_->count.fetch_add(1, std::memory_order_relaxed);
}

skinned_part::~skinned_part() {
    if (palette_) palette_->count.fetch_sub(1, std::memory_order_release);
}

bool skinned_part::set_palette(const float* records, uint32_t count) {
    if (!records || !count) return false;
    u_vector<float> entries;
    if (!entries.resize(count * 12)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const float* r = records + i * 15;
        float* e = &entries[i * 12];
        for (int row = 0; row < 3; ++row) {
            for (int axis = 0; axis < 3; ++axis)
                e[row * 4 + axis] = r[axis * 3 + row] * r[12 + axis];
            // The centre, r[9] to r[11], fills the fourth column: e[3], e[7] and e[11].
            e[row * 4 + 3] = r[9 + row];
        }
    }
    const uint32_t bytes = count * 12 * uint32_t(sizeof(float));
    memory::shared::block* pool = memory::shared::block::instance();
    memory::shared::block_entry* b =
        pool ? pool->find_or_add(crc32(entries.data(), bytes), count, entries.data()) : nullptr;
    if (!b) return false;
    // The new entry is counted before the old one is let go. When equal records return the entry
    // already held, its count goes from 1 to 2 and back and never touches zero.
    b->count.fetch_add(1, std::memory_order_relaxed);
    if (palette_) palette_->count.fetch_sub(1, std::memory_order_release);
    palette_ = b;
    return true;
}

const float* skinned_part::palette() const {
    return palette_ ? reinterpret_cast<const float*>(palette_->data()) : nullptr;
}

uint32_t skinned_part::palette_entries() const {
    return palette_ ? palette_->size / memory::shared::block::element_bytes : 0;
}

void skinned_part::destroy() {
    pooled_delete(this);
}
ref_ptr<visual> skinned_part::clone() {
    return pooled_clone(*this);
}

soft_model::~soft_model() {
    cpu_vertices_.free();
    cpu_indices_.free();
}

void soft_model::request_buffers(soft_buffer_manager& m, uint32_t indices, uint32_t vertices,
                                 bool create_now) {
    {
        lock_guard<spin_lock> g(lock_);
        // Only an empty slot asks for a buffer, so calling again while one is awaited does not
        // take a second for the other slot. An index takes 2 bytes and a vertex 32.
        if (!index_buffer.buffer) index_buffer = m.request(soft_indices, indices * 2);
        if (!vertex_buffer.buffer) vertex_buffer = m.request(soft_vertices, vertices * 32);
    }
    // Runs after the model's lock is released. The manager is not handed the model here, so a slot
    // that came back empty stays empty until a later call requests it again.
    if (create_now) {
        m.create_pending(soft_indices);
        m.create_pending(soft_vertices);
    }
}

void soft_model::release_buffers(soft_buffer_manager& m) {
    lock_guard<spin_lock> g(lock_);
    m.release(soft_indices, index_buffer);
    m.release(soft_vertices, vertex_buffer);
    index_buffer = soft_buffer_ref{};
    vertex_buffer = soft_buffer_ref{};
    // Zero counts make has_data false, so a cloth asking for the current vertices gets none until
    // apply sets the counts again.
    index_count = vertex_count_now = 0;
}

bool soft_model::update(const void* vertices, uint32_t vertices_n, const uint16_t* indices,
                        uint32_t indices_n, const vec4f& mn, const vec4f& mx) {
    // apply narrows both counts to 16 bits, so larger meshes are refused here before anything is
    // touched.
    if (vertices_n > 0xFFFF || indices_n > 0xFFFF) return false;
    lock_guard<spin_lock> g(lock_);
    if (!cpu_vertices_.resize(vertices_n * 32) || !cpu_indices_.resize(indices_n)) return false;
    // With a count of zero the source pointer may be null, which memcpy does not allow even for
    // zero bytes.
    if (vertices_n) std::memcpy(cpu_vertices_.data(), vertices, size_t(vertices_n) * 32);
    if (indices_n) std::memcpy(cpu_indices_.data(), indices, size_t(indices_n) * 2);
    cpu_vertex_count_ = vertices_n;
    pending_min_ = mn;
    pending_max_ = mx;
    // Data not yet uploaded is simply overwritten by a newer call; only the latest state reaches
    // the buffers.
    pending_ = true;
    return true;
}

void soft_model::apply(uint32_t frame, soft_buffer_device& device) {
    lock_guard<spin_lock> g(lock_);
    if (!pending_) {
        // Noting the frame even with nothing to upload keeps the mesh steady within it. If
        // apply(10) finds nothing and update follows, another apply(10) returns early and
        // apply(11) uploads.
        last_upload_frame_ = frame;
        return;
    }
    if (frame == last_upload_frame_) return;
    // Box and counts change only here, together with the upload, so drawing does not see new
    // bounds with old vertices.
    set_box(pending_min_, pending_max_);
    vertex_count_now = uint16_t(cpu_vertex_count_);
    index_count = uint16_t(cpu_indices_.size());
    // Only what the buffers hold is written: a buffer of a smaller class takes nothing.
    if (index_buffer.buffer && (uint64_t(2) << index_buffer.size_class) >= uint64_t(index_count) * 2)
        device.write(index_buffer.buffer, cpu_indices_.data(), uint32_t(index_count) * 2);
    if (vertex_buffer.buffer && (uint64_t(2) << vertex_buffer.size_class) >= uint64_t(vertex_count_now) * 32)
        device.write(vertex_buffer.buffer, cpu_vertices_.data(), uint32_t(vertex_count_now) * 32);
    ++uploads;
    last_upload_frame_ = frame;
    pending_min_ = vec4f{FLT_MAX, FLT_MAX, FLT_MAX, 0};
    pending_max_ = vec4f{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    pending_ = false;
}

bool soft_model::read_back(void* destination, uint32_t vertices_n) {
    lock_guard<spin_lock> g(lock_);
    if (!cpu_vertex_count_) {
        debug_msg("!P try readback vertices from empty soft model %s", name.c_str() ? name.c_str() : "");
        return false;
    }
    // Copies the smaller of the two counts, 32 bytes per vertex, so the destination needs room for
    // that many. The source is the CPU copy, which may be newer than what was last uploaded.
    const uint32_t n = vertices_n < cpu_vertex_count_ ? vertices_n : cpu_vertex_count_;
    std::memcpy(destination, cpu_vertices_.data(), size_t(n) * 32);
    return true;
}

void soft_model::destroy() {
    pooled_delete(this);
}
ref_ptr<visual> soft_model::clone() {
    // The clone starts without buffers, counts or vertices and needs its own request_buffers and
    // update before it has anything to draw.
    return pooled_clone(*this);
}

void particle_system_visual::destroy() {
    // The type code must still be the particle system's here, because with_pool sends the other
    // particle code to a pool with slots of another size.
    pooled_delete(this);
}
ref_ptr<visual> particle_system_visual::clone() {
    return pooled_clone(*this);
}

void particle_effect_visual::destroy() {
    pooled_delete(this);
}
ref_ptr<visual> particle_effect_visual::clone() {
    return pooled_clone(*this);
}
