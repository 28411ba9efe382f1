/*
 * Implements several world objects: particle effects living as entities, a deprecated zone that
 * still loads, force fields and soft cloth. A particle object ends itself through one delayed
 * call, which is set again whenever its lifetime changes. Force fields and cloth each keep a
 * physics counterpart built from their loaded settings, and give it up in destroy() or, failing
 * that, in the destructor. Cloth also comes and goes with the distance to the camera. Physics
 * reaches the owning entities through small stateless sources that resolve a weak reference on
 * each request.
 */
#include "game/world/world_classes.h"

#include <cmath>
#include <new>

#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/session/entities/entity_manager.h"
#include "urender/front/crender.h"
#include "urender/models/soft_cloth_mesh.h"

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/object/net_final.h"

// The entity base asks whether an object is a breakable prop without including the family.
template uobject_type& uobject_type_of<uobject_static_breakable>();

// The object spawns here, before particles_creator has applied the class parameters, so nothing on
// this path may rely on them.
uobject* uobject_particles::post_construct() {
    uobject::post_construct();
    spawn();
    started = 1;
    change_render_flags((1ull << 24) | (1ull << 25), 0xFFFF4FFFF00ull);
    return this;
}

// Alpha is in the top byte, then red, green and blue: 0x80FF0000 gives red 1, green and blue 0,
// alpha 128/255, about 0.5.
vec4f uobject_particles::color_of(uint32_t color) {
    const float k = 1.0f / 255.0f;
    return {float((color >> 16) & 0xFF) * k, float((color >> 8) & 0xFF) * k, float(color & 0xFF) * k,
            float(color >> 24) * k};
}

// The offset is added along the world axes and is not turned by the transform. Without a renderer
// or a matching effect it returns false and the object is unchanged.
bool uobject_particles::start(const matrix& transform, const vec3f& offset, const str_shared& name,
                              uint32_t life, uint32_t color) {
    ref_ptr<particle_effect> fx = g_render ? g_render->create_particles(name) : ref_ptr<particle_effect>();
    if (!fx) return false;
    effect_name = name;
    matrix at = transform;
    at.m[3][0] += offset.x;
    at.m[3][1] += offset.y;
    at.m[3][2] += offset.z;
    fx->start(at, vec3f{0, 0, 0}, false);
    attach(transform, fx.get(), life, color);
    return true;
}

void uobject_particles::attach(const matrix& transform, particle_effect* effect, uint32_t life,
                               uint32_t color) {
    // The level starts its effects on pool workers while the object already takes part in the
    // world updates, which hold this word.
    owner_lock_scope hold(owner_thread);
    system = ref_ptr<particle_effect>(effect);
    if (effect) {
        effect->set_color(color_of(color));
        const uint32_t own = effect->lifetime();
        // The shorter of the requested and the effect's own life counts: 5000 against 2000 gives
        // 2000. If both are 0xFFFFFFFF, the signed lifetime is -1, which schedule_end takes as no
        // end.
        const uint32_t effective = life < own ? life : own;
        if (int32_t(effective) != lifetime) {
            lifetime = int32_t(effective);
            schedule_end();
        }
    }
    world = transform;
    start_time = g_engine.timer.game_ms;
}

// Keeps at most one call pending by removing the earlier one first. A lifetime of 100 at game time
// 5000 is due at 5100; zero or less queues nothing and marks that with a due_time of -1.
void uobject_particles::schedule_end() {
    delayed_call_queue* q = delayed_call_queue::instance();
    const delegate call = make_member_delegate<&uobject_particles::self_destruct>(this);
    if (q) q->remove(call);
    if (lifetime > 0) {
        due_time = int32_t(g_engine.timer.game_ms + uint32_t(lifetime));
        if (q) q->add(call, uint32_t(due_time));
    } else {
        due_time = -1;
    }
}

// Brings the end forward to one millisecond from now. Calling it again changes nothing, so
// repeated calls cannot keep pushing the end back.
void uobject_particles::finish() {
    if (lifetime == 1) return;
    lifetime = 1;
    schedule_end();
}

void uobject_particles::self_destruct() {
    // -1 means no end is due, whether it was never set, was cancelled by destroy() or has already
    // been handled.
    if (due_time == -1) return;
    due_time = -1;
    if (!g_entity_manager) return;
    // Under a live parent the removal is queued with the entity manager instead of being carried
    // out inside this call.
    if (live_parent()) {
        g_entity_manager->queue_destroy(this, is_parent_bone(parent_bone) ? 2 : 1);
        return;
    }
    state_flags |= uobject_destroying;
    g_entity_manager->destroy(this);
}

void uobject_particles::update_post(uint32_t time) {
    if (system) {
        // The scale is the length of each axis row, so a matrix that doubles everything gives {2,
        // 2, 2}.
        const vec3f scale{std::sqrt(world.m[0][0] * world.m[0][0] + world.m[0][1] * world.m[0][1] +
                                    world.m[0][2] * world.m[0][2]),
                          std::sqrt(world.m[1][0] * world.m[1][0] + world.m[1][1] * world.m[1][1] +
                                    world.m[1][2] * world.m[1][2]),
                          std::sqrt(world.m[2][0] * world.m[2][0] + world.m[2][1] * world.m[2][1] +
                                    world.m[2][2] * world.m[2][2])};
        system->set_emitter(world, scale, vec3f{0, 0, 0}, !live_parent());
        // A stop request is used up here, after the emitter has its current place.
        if (stop_request) {
            stop_request = 0;
            system->stop(1);
        }
        // Runs once per effect, since system is empty afterwards. It is also what ends an object
        // without a time limit: the lifetime becomes 100 and the removal is queued from now.
        if (system->is_finished()) {
            system.reset();
            if (lifetime != 100) {
                lifetime = 100;
                schedule_end();
            }
        }
    }
    uobject::update_post(time);
    vec4f lo{-0.5f, -0.5f, -0.5f, 1.0f}, hi{0.5f, 0.5f, 0.5f, 1.0f};
    if (system && system->get_box(lo, hi)) {
        // The two corners are sorted per component, because the bounds need the smaller value in
        // min whichever way round they come.
        bounds_min = {std::fmin(lo.x, hi.x), std::fmin(lo.y, hi.y), std::fmin(lo.z, hi.z), 1.0f};
        bounds_max = {std::fmax(lo.x, hi.x), std::fmax(lo.y, hi.y), std::fmax(lo.z, hi.z), 1.0f};
    } else {
        // Written as constants, not from lo and hi, which a failed get_box may have changed.
        bounds_min = {-0.5f, -0.5f, -0.5f, 1.0f};
        bounds_max = {0.5f, 0.5f, 0.5f, 1.0f};
    }
}

void uobject_particles::destroy() {
    uobject::destroy();
    // A call left in the queue would reach an object that is gone.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&uobject_particles::self_destruct>(this));
    due_time = -1;
}

// ---- "PARTICLES" ---------------------------------------------------------------------------------

using particles_final = net_final<uobject_particles, net_kind::item, 0x2000>;

void* particles_creator::create_and_init(const uint32_t* key) {
    particles_final* o = game_new<particles_final>(16);
    if (!o) return nullptr;
    o->post_construct();
    const class_params_key k{class_id, key ? *key : static_data_key_none};
    return init(static_cast<uobject*>(o), get_class_params(&k));
}

uobject_params* particles_creator::get_class_params(const class_params_key* key) {
    // Made by the first request, with that request's pair, and shared by every later one.
    static struct shared_block {
        uobject_block block;
        explicit shared_block(const class_params_key* k) {
            block.class_id = k ? k->class_id : 0xFFFFFFFFu;
            block.key = k ? k->key : 0xFFFFFFFFu;
            block.usage_distance = 0.0f;
        }
    } shared(key);
    return &shared.block;
}

// The object keeps the pointer, not a copy, so the block must outlive it; the one from
// get_class_params is static and does.
void* particles_creator::init(void* object, uobject_params* params) {
    uobject* o = static_cast<uobject*>(object);
    if (!o) return nullptr;
    o->params = params;
    o->apply_class_params(params);
    return o;
}

// ---- the deprecated zones ------------------------------------------------------------------------

void deprecated_zone::after_config(uobject& o, uint8_t& active) {
    if (!o.control) return;
    o.control->set_switch(false);
    active = 0;
}

// Writing needs no object, which is why save_state passes null: a writer returns before o is used.
// When reading, the switch is set first and the flag then follows it.
bool deprecated_zone::io_state(uobject* o, uint8_t& active, archive_stream& ar) {
    bool on = active != 0;
    // A short read is logged by the archive; the flag stays as it was and the switch untouched.
    if (!io(ar, "_active", on)) return false;
    if (ar.is_writer()) return true;
    if (o && o->control) o->control->set_switch(on);
    active = on ? 1 : 0;
    return true;
}

bool deprecated_zone::load_state(uobject& o, uint8_t& active, archive_stream& ar) {
    return io_state(&o, active, ar);
}

void deprecated_zone::save_state(uint8_t active, archive_stream& ar) {
    io_state(nullptr, active, ar);
}

void deprecated_zone::note(const uobject& o) {
    debug_msg("#!G deprecated object [%s] - remove from level!", o.name.is_null() ? "" : o.name.c_str());
}

namespace {
void deprecated_object_note(const uobject& o) {
    deprecated_zone::note(o);
}
} // namespace

bool claymore_zone::load_config(archive_stream& ar, uint16_t version) {
    // The result is held back, so the zone is switched off and reported even when the base
    // configuration failed.
    const bool ok = shaped_object::load_config(ar, version);
    deprecated_zone::after_config(*this, active);
    deprecated_object_note(*this);
    return ok;
}

bool claymore_zone::load_state(archive_stream& ar, uint16_t version) {
    if (!shaped_object::load_state(ar, version)) return false;
    return deprecated_zone::load_state(*this, active, ar);
}

void claymore_zone::save_state(archive_stream& ar) {
    shaped_object::save_state(ar);
    deprecated_zone::save_state(active, ar);
}

// A notification has no effect on the zone beyond the log line.
void claymore_zone::on_deferred_notify(const weak_ref&, uint32_t) {
    deprecated_object_note(*this);
}

bool force_field::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    if (description.io(ar)) {
        // The entity spawned inside its base configuration, before the description was read: the
        // field is built from the description now (none without volumes).
        drop_field();
        build_field();
        return true;
    }
    log_printf("!G force field [%s]: its description could not be read", name.c_str() ? name.c_str() : "");
    return false;
}

void force_field::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    description.io(ar);
}

// The flag is kept in the description even while no field is built, so the choice is not lost for
// a field made later.
void force_field::set_active(bool on) {
    uint32_t& flags = description.params.flags;
    flags = on ? flags | ff_active : flags & ~uint32_t(ff_active);
    if (field) field->set_interaction(on);
}

// Answers for the built field, not for the flag: without a field it is false even when the
// description says active.
bool force_field::is_active() const {
    return field && field->is_active_locked();
}

void force_field::vs_set_active(uint32_t mode) {
    // Mode 0 switches on, mode 2 toggles and any other value switches off.
    set_active(mode == 0 || (mode == 2 && !is_active()));
    // Scripts switch fields seldom: each switch is told, with what the built field does now.
    log_printf("* [force field] %s: switched %s by mode %u, field %s", name.c_str() ? name.c_str() : "",
               description.active() ? "on" : "off", unsigned(mode),
               !field        ? "none"
               : is_active() ? "active"
                             : "inactive");
}

// Takes over the nine parameters, the rotation power and the settings bits in the mask; bits
// outside it keep this field's own values. With no field built, the changed description is all
// there is to update.
void force_field::apply_description(const force_field_params& other) {
    constexpr uint32_t taken = 0x300u | ff_rigid | ff_second_kind | ff_particles | ff_rotation;
    force_field_params& own = description.params;
    for (int i = 0; i < 9; ++i)
        own.params[i] = other.params[i];
    own.rotation_power = other.rotation_power;
    own.flags = (own.flags & ~taken) | (other.flags & taken);
    if (!field) return;
    // The built field reads the description again; its interaction follows the bits it now has.
    field->refresh();
    field->set_interaction(description.active());
}

// A description of another kind is refused before anything is changed.
bool force_field::vs_set_force_field(const force_field_params& params) {
    if (params.kind() != description.params.kind()) {
        debug_msg("! 'force field' action can be applied only to same type of field! Field: [%s]",
                  name.is_null() ? "" : name.c_str());
        return false;
    }
    apply_description(params);
    log_printf("* [force field] %s: takes a script's description, first parameter %.2f",
               name.is_null() ? "" : name.c_str(), double(description.params.params[0]));
    return true;
}

namespace {

// One configuration bool per settings bit, in stored order.
bool io_setting_bit(archive_stream& ar, const char* name, uint32_t& word, uint32_t bit) {
    // Starts from the current bit, which is what a writer stores; after a failed read the word is
    // unchanged.
    bool on = (word & bit) != 0;
    if (!io(ar, name, on)) return false;
    word = on ? word | bit : word & ~bit;
    return true;
}

// Configurations before this version end the factors with the two-way one.
constexpr uint16_t attach_factor_version = 12;

} // namespace

bool soft_entity::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    return io_settings(ar, version);
}

// Passes the newest version because the attach factor is written in any case, and a load must then
// expect to find it.
void soft_entity::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    io_settings(ar, attach_factor_version);
}

// The order of the calls is the stored order for load and save both. A failure part way returns
// false with the values read so far already in place.
bool soft_entity::io_settings(archive_stream& ar, uint16_t version) {
    uint16_t group = uint16_t(settings & cloth_setting_group_word);
    if (!io(ar, "collision_group", group)) return false;
    // Replaces the group bits alone and leaves the other settings in the same word untouched.
    settings = (settings & ~uint32_t(cloth_setting_group_word)) | group;
    if (!io_setting_bit(ar, "self_collision", settings, cloth_setting_self_collision) ||
        !io_setting_bit(ar, "disable_collision", settings, cloth_setting_no_collision) ||
        !io_setting_bit(ar, "apply_gravity", settings, cloth_setting_gravity) ||
        !io_setting_bit(ar, "two_way_collision", settings, cloth_setting_two_way) ||
        !io_setting_bit(ar, "auto_attach", settings, cloth_setting_pin) ||
        !io(ar, "two_way_clg_factor", two_way_clg_factor))
        return false;
    // A version 11 record has no attach factor, so reading one here would take the wrong value; it
    // gets 0.01 instead.
    if (ar.is_writer() || version >= attach_factor_version) {
        if (!io(ar, "attach_clg_factor", attach_clg_factor)) return false;
    } else {
        attach_clg_factor = 0.01f;
    }
    if (!io_setting_bit(ar, "auto_constrain", settings, cloth_setting_auto_constrain)) return false;
    state_flags |= uobject_active;
    return true;
}

// Reads and writes nothing: this kind has fixed settings. It leaves uobject_active clear where the
// base version sets it, and activation_step sets it again once the camera is near.
bool soft_entity_inst::io_settings(archive_stream& ar, uint16_t version) {
    (void)ar, (void)version;
    settings = 1 | cloth_setting_self_collision | cloth_setting_gravity | cloth_setting_thin;
    two_way_clg_factor = 0.0f;
    state_flags &= ~uobject_active;
    set_controlled(false);
    return true;
}

shell_creation_params soft_entity::cloth_params() const {
    shell_creation_params p;
    p.flags = settings;
    p.first = two_way_clg_factor;
    p.second = attach_clg_factor;
    return p;
}

void soft_entity::spawn() {
    uobject::spawn();
    // No cloth is made without a physics world or a model name, nor a second one beside an
    // existing shell.
    if (shell_ || !g_physics_world) return;
    const str_shared model = get_model_name();
    if (model.is_null() || !*model.c_str()) return;
    // Loads the cloth model ahead and readies the visual for it before the cloth first moves.
    if (shell_reuse_cache* parked = g_physics_world->reusable_shells())
        parked->queue_model_prefetch(get_self_ref());
    // Run now so that a cloth already near the camera is made at spawn instead of at the first
    // update.
    activation_step(g_engine.view.position);
}

// The distance test goes first, so the base update already sees this frame's uobject_active.
void soft_entity::update_post(uint32_t time) {
    activation_step(g_engine.view.position);
    uobject::update_post(time);
}

// Works with squared distances and two limits. Cloth is made inside activation_d2() and parked
// from far_d2 on; between the two, an existing cloth stays and a missing one is not made, which
// avoids making and parking it over and over at one border.
void soft_entity::activation_step(const vec3f& camera) {
    const str_shared m = get_model_name();
    if (m.is_null() || !*m.c_str()) return;
    const vec3f d{world.m[3][0] - camera.x, world.m[3][1] - camera.y, world.m[3][2] - camera.z};
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (d2 < far_d2)
        state_flags |= uobject_active;
    else
        state_flags &= ~uobject_active;
    // Written as a negation so that a NaN distance counts as far.
    if (!(d2 < far_d2)) {
        if (shell_) park_cloth();
        return;
    }
    if (!shell_ && d2 < activation_d2()) make_cloth();
}

// Weak hits do not reach the cloth, but the answer is true either way, also with no cloth made.
bool soft_entity::hit(hit_desc& h) {
    if (h.impulse >= hit_impulse_min && shell_) shell_->hit(h);
    return true;
}

// The request carries pointers to the members owner_ and mesh_, so the shell has to be given up
// before this entity goes. If creation yields nothing, shell_ stays empty and a later
// activation_step within range tries again.
void soft_entity::make_cloth() {
    if (shell_ || !g_physics_world) return;
    const str_shared model = get_model_name();
    physics_shell_request r;
    r.owner = get_self_ref();
    r.bound_owner = &owner_;
    r.model_name = model;
    r.group = uint8_t(settings & cloth_setting_group);
    r.kind = 3;
    r.shell_kind = 0;
    r.params = cloth_params();
    r.soft_mesh = &mesh_;
    // Comes before the shell is created, so that a mesh handed over from then on also reaches the
    // drawn model.
    attach_drawn_mesh();
    shell_ = physics_shell_create(r);
}

// The drawn mesh is optional: without a renderer, a model, a soft model or memory, drawn_ stays
// null and mesh_ works alone. An existing one is kept, so making the cloth again reuses it.
void soft_entity::attach_drawn_mesh() {
    if (drawn_ || !g_render || !model) return;
    soft_buffer_manager* buffers = g_render->soft_buffers();
    soft_model* soft = buffers ? find_soft_model(model->as_visual()) : nullptr;
    if (soft) drawn_ = new (std::nothrow) soft_cloth_mesh(*soft, *buffers, get_model_name());
}

void soft_entity::release_drawn_mesh() {
    if (!drawn_) return;
    // Only while the renderer still keeps its buffers: a renderer gone took them with it.
    if (g_render && g_render->soft_buffers()) drawn_->release_buffers();
    delete drawn_;
    drawn_ = nullptr;
}

void soft_entity::park_cloth() {
    // A shell the world cannot keep is released instead.
    physics_shell_park(shell_);
}

// The cloth goes first, while owner_, mesh_ and the drawn mesh it hands its data to still exist.
void soft_entity::destroy() {
    park_cloth();
    release_drawn_mesh();
    uobject::destroy();
}

// Covers an entity deleted without destroy(); release_drawn_mesh returns at once if nothing is
// left.
soft_entity::~soft_entity() {
    park_cloth();
    release_drawn_mesh();
}

void soft_entity::kept_mesh::reset() {
    vertices.clear();
    triangles.clear();
}

// Copies the simulated cloth into this entity's own arrays, so the caller's buffers are needed
// only during the call.
void soft_entity::kept_mesh::take(const cloth_vertex* positions_normals, uint32_t vertex_count,
                                  const uint16_t* indices, uint32_t index_count, const vec3f& min,
                                  const vec3f& max) {
    // A mesh that cannot grow keeps nothing rather than a part of the cloth.
    if (!vertices.resize(vertex_count) || !triangles.resize(index_count)) {
        // The drawn model is not told about a mesh that did not fit, so it keeps the one it had.
        reset();
        return;
    }
    for (uint32_t i = 0; i < vertex_count; ++i)
        vertices[i] = positions_normals[i];
    for (uint32_t i = 0; i < index_count; ++i)
        triangles[i] = indices[i];
    box_min = min, box_max = max;
    // The drawn model gets the same hand-over, uploaded at its next frame.
    if (entity_.drawn_) entity_.drawn_->take(positions_normals, vertex_count, indices, index_count, min, max);
}

// True when take() can store a mesh of this size in the room already reserved, here and in the
// drawn mesh if there is one. When it is false, soft_mesh_prepare reserves that room in both.
bool soft_entity::kept_mesh::soft_mesh_ready(uint16_t index_count, uint16_t particle_count) {
    return vertices.capacity() >= particle_count && triangles.capacity() >= index_count &&
           (!entity_.drawn_ || entity_.drawn_->soft_mesh_ready(index_count, particle_count));
}

void soft_entity::kept_mesh::soft_mesh_prepare(uint16_t index_count, uint16_t particle_count) {
    vertices.reserve(particle_count);
    triangles.reserve(index_count);
    if (entity_.drawn_) entity_.drawn_->soft_mesh_prepare(index_count, particle_count);
}

// An owner that is not a soft_entity has no target and gives null.
cloth_prefetch_target* soft_entity_prefetch_source::prefetch_target(const weak_ref& owner) const {
    soft_entity* e = uobject_cast<soft_entity>(owner.get<uobject>());
    return e ? &e->cloth_prefetch() : nullptr;
}

namespace {
const soft_entity_prefetch_source soft_entities;
} // namespace

const cloth_prefetch_source& soft_entity_prefetch() {
    return soft_entities;
}

// Reads the placement anew at each call into one cached matrix, so a reference kept from an
// earlier call shows the newest values.
const matrix& soft_entity::cloth_owner::owner_xform() const {
    entity_.get_xform(xform_);
    return xform_;
}

// The same test that spawn and activation_step use before they make a cloth.
bool soft_entity::cloth_owner::has_visual() const {
    const str_shared m = entity_.get_model_name();
    return !m.is_null() && *m.c_str();
}

const char* soft_entity::cloth_owner::owner_name() const {
    return entity_.name.is_null() ? "" : entity_.name.c_str();
}

// Points into the entity itself, so a reader sees later edits such as those of apply_description,
// and must not keep the pointer beyond the entity's life.
const force_field_description* entity_force_field_source::force_field_of(const weak_ref& owner) const {
    const force_field* f = uobject_cast<force_field>(owner.get<uobject>());
    return f ? &f->description : nullptr;
}

// Returns false for an owner that is gone and leaves out untouched.
bool entity_force_field_source::owner_transform(const weak_ref& owner, matrix& out) const {
    const uobject* o = owner.get<uobject>();
    if (!o) return false;
    o->get_xform(out);
    return true;
}

namespace {

// Stateless: every answer comes from the owner reference it is given.
const entity_force_field_source force_field_entities;

} // namespace

void force_field::spawn() {
    uobject::spawn();
    build_field();
}

// Does nothing when a field exists, when the description has no volumes or when there is no scene
// to put it in, so it may be called from both spawn and load_config.
void force_field::build_field() {
    if (field || description.volumes.empty() || !g_physics_world || !g_physics_world->main_scene()) return;
    weak_ref self;
    self.set_object(this);
    field = new (std::nothrow) cnx_force_field(g_physics_world->main_scene(), &force_field_entities, self);
    // A field the world does not accept is deleted at once, so a non-null field is one the world
    // has taken.
    if (field && !g_physics_world->add_force_field(field)) drop_field();
}

// Taken out of the world before it is deleted, so the world is not left with a pointer to freed
// memory.
void force_field::drop_field() {
    if (!field) return;
    if (g_physics_world) g_physics_world->remove_force_field(field);
    delete field;
    field = nullptr;
}

void force_field::destroy() {
    drop_field();
    uobject::destroy();
}

void force_field::on_placement_changed() {
    uobject::on_placement_changed();
    // The field follows after the base class has dealt with the move.
    if (field) field->follow_owner();
}

// Covers an entity deleted without destroy(); otherwise field is already null and nothing happens.
force_field::~force_field() {
    drop_field();
}
