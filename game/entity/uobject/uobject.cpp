/*
 * Carries the common behaviour of entities: their place in the world, the links between parents
 * and children, their spatial flags, and the model with the motions it plays.
 * schedule_world_update queues the root of an attached tree, and world_update then takes that root
 * and its children through placement, post-update and model passes. An entity is placed by its
 * root mover (motion) if it has one, else from the parent's bone it hangs on. The transform is
 * written under the owner_thread lock and the spatial flags under flags_lock_. Changes that must
 * wait for a later point are handed to the entity manager's queues. destroy undoes links and
 * registrations, while the destructor frees what the entity owns.
 */
#include "animation/skeleton/skeleton_sequence.h"
#include "game/entity/uobject/uobject.h"
#include "core/seams/seam.h"

#include "game/entity/placement/attach_point.h"
#include "game/entity/entity_utilities.h"

#include "game/entity/interest_params.h"

#include <cmath>
#include <mutex>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/data/hit_preset.h"
#include "core/callbacks/member_callback_registry.h"
#include "game/weapons/bullets/hit_desc.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/entity/placement/motion_control.h"
#include "game/object/game_alloc.h"
#include "game/object/net_interpolator.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "urender/models/visual.h"

// Creatures and breakable props die their own way; their records come from their families.
extern template uobject_type& uobject_type_of<base_npc>();
extern template uobject_type& uobject_type_of<uobject_static_breakable>();

const uobject_type& uobject::type_record() const {
    return uobject_type_of<uobject>();
}

namespace {
// Installed once at start-up, before any entity exists; read from the entities' threads after.
ORVEL_SEAM(uobject_services, installed_services, "uobject_services");
} // namespace

void uobject_set_services(uobject_services* s) {
    installed_services.store(s, std::memory_order_release);
}

// The acquire load pairs with the release store above, so a thread that sees the pointer also sees
// the services fully built. The result is null until something is installed, and the callers in
// this file test for that.
uobject_services* uobject_get_services() {
    return installed_services.load(std::memory_order_acquire);
}

namespace {

// Saved games name these; the spelling is part of the saved format.
member_callback_registration request_begin0("uobject:on_request_begin0",
                                            member_function<&uobject::on_request_begin0>(),
                                            callback_kind::entity);
member_callback_registration request_begin1("uobject:on_request_begin1",
                                            member_function<&uobject::on_request_begin1>(),
                                            callback_kind::entity);
member_callback_registration request_end("uobject:on_request_end",
                                         member_function<&uobject::on_request_end>(), callback_kind::entity);

constexpr float no_distance = 3.4028235e38f;

float row_length(const float* r) {
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// The world matrix with the scale taken out of its axes.
void unscaled(const uobject& o, float (&axes)[3][3], float (&pos)[3]) {
    // Rows 0 to 2 of the matrix are the axes and row 3 is the position. The stored scale is
    // divided out here, not the measured row length that get_unscaled_xform uses, so the two agree
    // only while scale matches the rows. A scale of 0 uses the factor 1 to avoid a division by
    // zero.
    const float s[3] = {o.scale.x, o.scale.y, o.scale.z};
    for (int i = 0; i < 3; ++i) {
        const float k = s[i] != 0.0f ? 1.0f / s[i] : 1.0f;
        for (int j = 0; j < 3; ++j)
            axes[i][j] = o.world.m[i][j] * k;
        pos[i] = o.world.m[3][i];
    }
}

} // namespace

uobject::uobject() : attach_offset(matrix_43T::identity()) {}

uobject::~uobject() {
    drop_obstacle_face();
    // Calls queued for this object have to go before its members do, or one could later run on
    // freed memory.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    delete effects;
    effects = nullptr;
    delete motion;
    motion = nullptr;
    delete net_interp;
    net_interp = nullptr;
    visual_transforms::destroy(visual_state.transforms);
    visual_state.transforms = nullptr;
    if (own_script) {
        delete own_script;
        own_script = nullptr;
    }
    for (vs_container* c : scripts_)
        delete c;
    scripts_.free();
    name.release();
    children.free();
    parent.reset();
    controller.reset();
}

// The final release: before_delete, then the virtual destructor.
void uobject::dispose(int flags) {
    // The hook runs while the object is still whole; from inside the base destructor a virtual
    // call would no longer reach a derived override. Bit 0 of flags then decides whether the
    // memory is given back as well or the object is only destroyed in place.
    before_delete(0, 0, 0);
    if (flags & 1)
        delete this;
    else
        this->~uobject();
}

void* uobject::operator new(size_t size) noexcept {
    // Because this operator is noexcept, a null from game_alloc makes the new expression yield
    // null without running the constructor, so code that creates entities has to test the result.
    return game_alloc(size, 16);
}

void uobject::operator delete(void* p) {
    game_free(p);
}

// Deletes the object only when the claim succeeds. After true the caller's pointer is dangling;
// after false the object was null or the claim was refused, and nothing was done.
bool uobject::try_destroy(uobject* object) {
    if (!object || !object->try_claim()) return false;
    object->dispose(1);
    return true;
}

// ---- the entity interface ------------------------------------------------------------------

void uobject::before_delete(uint32_t, uint32_t, uint32_t) {}

str_shared uobject::get_visual_name() const {
    return str_shared("");
}
void uobject::set_visual_name(const str_shared&) {}
weak_ref uobject::get_owner_ref() {
    weak_ref r;
    r.set_object(this);
    return r;
}

const void* uobject::get_description() const {
    // Built on first use, released at exit; nobody writes it.
    static const uobject_params empty;
    return &empty;
}

bool uobject::is_present() const {
    return model && !(state_flags & uobject_destroying);
}

str_shared uobject::get_model_name() const {
    return model ? model->name : str_shared();
}

void uobject::set_attached_xform(const matrix&, uint32_t) {}

namespace {
void post_object_action(uobject* target, uobject* actor, uint32_t code) {
    // The arguments change places here: this helper takes the target first, the service takes the
    // actor first. In the use functions below the entity itself is the target and the other one
    // the actor. Release, hold release and cancel all send code 1, so the receiver cannot tell
    // them apart.
    if (uobject_services* s = uobject_get_services()) s->net_action(actor, target, code, 0);
}
} // namespace

void uobject::use(uobject* other) {
    post_object_action(this, other, 0);
}

void uobject::use_release(uobject* other) {
    post_object_action(this, other, 1);
}

void uobject::use_hold_release(uobject* other) {
    post_object_action(this, other, 1);
}

void uobject::use_cancel(uobject* other) {
    post_object_action(this, other, 1);
}

void uobject::use_alternative(uobject* other) {
    post_object_action(this, other, 3);
}

void uobject::normalize_names(const uobject*, str_shared& first, str_shared& second) {
    if (first.empty()) first = str_shared("");
    if (second.empty()) second = str_shared("default");
}

void uobject::enter_spatial_db(const weak_ref&) {
    insert();
}

vec3f uobject::get_center() const {
    // Without a model the centre is the entity's position. With one, the model's centre is turned
    // by the unscaled axes, so the scale does not stretch the offset: a centre of (0, 1, 0) on an
    // unrotated entity at (10, 0, 0) with scale 2 gives (10, 1, 0).
    if (!model) return {world.m[3][0], world.m[3][1], world.m[3][2]};
    float axes[3][3], pos[3];
    unscaled(*this, axes, pos);
    const float c[3] = {model->center.x, model->center.y, model->center.z};
    float out[3];
    for (int j = 0; j < 3; ++j)
        out[j] = pos[j] + c[0] * axes[0][j] + c[1] * axes[1][j] + c[2] * axes[2][j];
    return {out[0], out[1], out[2]};
}

float uobject::get_radius() const {
    // The tiny radius keeps the result above zero for an entity without a model.
    return model ? model->radius : 0.00001f;
}

bool uobject::get_local_box(vec4f& min, vec4f& max) const {
    if (model) {
        min = model->box_min;
        max = model->box_max;
        return true;
    }
    return controller ? controller->get_box(min, max) : false;
}

bool uobject::get_world_box(vec4f& min, vec4f& max) const {
    // The local box goes into temporaries, so min and max stay untouched when there is no box to
    // give.
    vec4f lo, hi;
    if (!get_local_box(lo, hi)) return false;
    float axes[3][3], pos[3];
    unscaled(*this, axes, pos);
    const float bmin[3] = {lo.x, lo.y, lo.z}, bmax[3] = {hi.x, hi.y, hi.z};
    float omin[3] = {pos[0], pos[1], pos[2]}, omax[3] = {pos[0], pos[1], pos[2]};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Each local axis adds its smaller product to the minimum and its larger one to the
            // maximum, which bounds the turned box without visiting its eight corners. For an x
            // axis that points along -z and a box from -1 to 3 in x, a is 1 and b is -3, so z
            // gains -3 at the low end and 1 at the high end.
            const float a = axes[i][j] * bmin[i], b = axes[i][j] * bmax[i];
            omin[j] += a < b ? a : b;
            omax[j] += a < b ? b : a;
        }
    min = {omin[0], omin[1], omin[2], 0.0f};
    max = {omax[0], omax[1], omax[2], 0.0f};
    return true;
}

void uobject::get_xform(matrix& out) const {
    // The copy is made under the owner lock so that a reader on another thread does not get a
    // matrix half written by update or set_transform. The const_cast is needed because taking the
    // lock changes the word even in a const method.
    owner_lock_scope hold(const_cast<std::atomic<uint32_t>&>(owner_thread));
    out = world;
}

void uobject::mark_for_update(const char*) {
    // An excluded entity stays off every list, as schedule_world_update keeps it.
    if (on_frame_list || (state_flags & uobject_excluded)) return;
    // The mark keeps repeated calls from queuing the entity again. world_update clears it at its
    // start, so a call made during the update counts for the next one.
    on_frame_list = 1;
    g_engine.world_lists.add(get_self_ref());
}

void uobject::update(uint32_t time, matrix&) {
    // A root mover drives the transform itself.
    if (motion) {
        update_motion_control(time);
        return;
    }
    // Without a bone the transform is left alone here, even if the entity has a parent. The
    // reference taken below keeps that parent alive until the new matrix has been computed.
    if (parent_bone == 0xFFFF) return;
    ref_ptr<uobject> p = live_parent();
    if (!p) return;
    matrix_43T offset;
    {
        owner_lock_scope hold(owner_thread);
        offset = attach_offset;
    }
    matrix parent_world;
    {
        owner_lock_scope hold(p->owner_thread);
        parent_world = p->world;
    }
    const skeleton_instance* skel = p->model ? p->model->get_skeleton() : nullptr;
    matrix m;
    if (!compute_attached_xform(m, parent_world, skel, parent_bone, offset, scale)) return;
    // The hook runs before the new matrix is stored, so an override receives m while world still
    // holds the previous placement.
    set_attached_xform(m, time);
    owner_lock_scope hold(owner_thread);
    world = m;
}

void uobject::update_post(uint32_t) {
    update_relevance();
    // A script loaded with the configuration starts with the entity's first update.
    if (own_script) own_script->activate();
}

void uobject::update_model(uint32_t) {
    // The model's controller comes up to the clock; the render side takes the matrix itself unless
    // the model's own must carry the scale.
    skeleton_instance* k = get_kinematics();
    if (!k) return;
    k->update();
    model->set_xform(carries_scale() ? &world : nullptr);
    // The pose moved the bones: the frame's bounds jobs take the model's box from them.
    if (visual* v = model->as_visual()) v->update_bounds(nullptr);
}

void uobject::get_visuals(void* record) {
    // The record has to be a visual_record, since the cast from void is not checked. It is handed
    // the address of world, not a copy made here.
    if (model) static_cast<visual_record*>(record)->push(&world, model.get());
}

void uobject::apply_class_params(const uobject_params*) {
    set_flags_from_params();
}

void uobject::destroy() {
    release_script_list();
    // Children die with their parent: each live one is detached, marked and queued for destruction.
    while (!children.empty()) {
        // Each pass has to shorten the list by one or the loop would not end. With three children
        // last is 2; remove_child normally brings the size to 2, the size test below then fails
        // and no second entry is erased. Only an entry that is still in place is erased by hand.
        const uint32_t last = children.size() - 1u;
        uobject* child = children[last].get<uobject>();
        if (child) {
            remove_child(child, 2);
            child->state_flags |= uobject_destroying;
            if (g_entity_manager) g_entity_manager->destroy(child);
        }
        // A dead child's entry goes as it is, and so does one remove_child left in place.
        if (children.size() == last + 1u && (!child || children[last].get<uobject>() == child))
            children.erase(last);
    }
    if (state_flags & uobject_in_net_sync) {
        g_net_session.synch.remove_synch_entity(this);
    }
    // The parent's entry for this object goes before the own link is reset, because that link is
    // the way to reach the parent.
    if (uobject* p = parent.get<uobject>()) p->remove_child(this, 2);
    parent.reset();
    unbind_visual();
    remove_from_ai_map();
    if (uobject_services* s = uobject_get_services()) s->ground_graph_remove(this);
    wants_timed_updates = 0;
    on_frame_list = 0;
    remove(false);
    set_spatial_flags(0, spatial_spawned);
    set_spatial_flags(0, spatial_fast_explosion);
    name.release();
    {
        owner_lock_scope hold(owner_thread);
        world = matrix::identity();
    }
    // The level would otherwise go on naming a destroyed object as its player or its view.
    if (g_level) {
        if (g_level->player_entity() == this) g_level->set_player(nullptr);
        if (g_level->view_entity() == this) g_level->set_view_entity(nullptr);
    }
}

// load_config, save_config, load_state and save_state: uobject_config.cpp.

void uobject::set_transform(const matrix& m, uint32_t) {
    float lengths[3];
    bool unit = true;
    for (int i = 0; i < 3; ++i) {
        lengths[i] = row_length(m.m[i]);
        // The test is made on the squared length with a tolerance of 0.01: a row of length 1.004
        // squares to about 1.008 and counts as unit, one of 1.01 squares to 1.0201 and does not.
        // One row outside the range makes the whole matrix count as scaled.
        if (std::fabs(lengths[i] * lengths[i] - 1.0f) > 0.01f) unit = false;
    }
    const bool scaled = carries_scale();
    // Kept for the HUD, which is given both the old and the new matrix at the end if this entity
    // holds the view.
    const matrix before = world;
    {
        owner_lock_scope hold(owner_thread);
        if (can_scale() && unit && scaled) {
            // Unit axes keep the stored scale, eased toward the given rows.
            float* s[3] = {&scale.x, &scale.y, &scale.z};
            for (int i = 0; i < 3; ++i) {
                // For a stored scale of 2 and a row of length 1.004, l is 2.008 and next is
                // 1.9992. A row of exactly unit length gives l equal to the stored scale and
                // leaves it at 2.
                const float l = lengths[i] * *s[i];
                const float next = *s[i] + (*s[i] - l) * 0.1f;
                for (int j = 0; j < 3; ++j)
                    world.m[i][j] = m.m[i][j] * next;
                world.m[i][3] = 0.0f;
                *s[i] = next;
            }
            for (int j = 0; j < 4; ++j)
                world.m[3][j] = m.m[3][j];
        } else {
            // The matrix is taken as given and the scale is made to match it: rows of lengths 2, 1
            // and 1 store (2, 1, 1), while unit rows reset the scale to 1.
            world = m;
            scale = unit ? vec3f{1.0f, 1.0f, 1.0f} : vec3f{lengths[0], lengths[1], lengths[2]};
        }
    }
    if (visibility) visibility->distance = no_distance;
    // A root mover follows a transform set from outside.
    rebind_motion_control();
    if (effects) effects->transform_changed();
    schedule_world_update();
    if (g_level && g_level->view_entity() == this && g_game && g_game->hud)
        g_game->hud->on_view_teleport(before, world);
}

bool uobject::hit(hit_desc&) {
    return true;
}
void uobject::die(const weak_ref&) {
    // Creatures and breakables die their own way.
    if (!uobject_is<base_npc>(this) && !uobject_is<uobject_static_breakable>(this)) on_dead();
}

void uobject::die_of(const hit_desc& hit) {
    die(hit.initiator);
}

void uobject::on_dead() {
    // A dead object drops from the bone it hangs on at the next safe point.
    if (on_parent_bone() && g_entity_manager) g_entity_manager->queue_destroy(this, 0);
    for_self_and_children();
}
void uobject::on_deferred_notify(const weak_ref&, uint32_t) {}

bool uobject::is_parent_bone(uint16_t bone) const {
    // The base never answers true by itself. The question climbs from parent to parent as long as
    // each one hangs on a bone, until an override answers it; a loose entity or a dead parent ends
    // the climb with false.
    if (parent_bone == 0xFFFF) return false;
    const uobject* p = parent.get<uobject>();
    return p ? p->is_parent_bone(bone) : false;
}

float uobject::get_usage_distance() const {
    return params ? params->usage_distance : 0.0f;
}

void uobject::get_label_offset(vec2f& out) const {
    out = {0.0f, -0.1f};
}

bool uobject::is_friend(const uobject*) const {
    return false;
}
bool uobject::is_loud() const {
    if (!(spatial_flags() & spatial_loudness)) return false;
    // The sound record is the class's interest record; a class without one is never loud.
    const interest_params* record = static_cast<const interest_params*>(get_interest_record());
    return record && record->active();
}

bool uobject::is_visible_to(const uobject* other) const {
    // Given another entity, the answer is true for everyone but the entity itself, whatever the
    // flags say. Only a null argument makes the AI visibility flag decide.
    if (other) return other != this;
    return (spatial_flags() & spatial_visible_for_ai) != 0;
}

void uobject::get_character_factors(vec2f& out) const {
    out = {1.0f, 1.0f};
}

void uobject::on_movement_blocked(const weak_ref&) {}
void uobject::on_movement_hit(const weak_ref&) {}

void uobject::scale_by_bone(uint16_t bone, float value, float& out_a, float& out_b) const {
    if (!is_alive()) {
        out_a = out_b = 0.0f;
        return;
    }
    const skeleton_instance* s = model ? model->get_skeleton() : nullptr;
    // Without a skeleton, or for a bone in no group, both outputs keep what the caller put in
    // them, so they must be set before the call. Otherwise a value of 10 with a group factor of
    // 0.5 gives out_a 5 and out_b 0.5. An entity that is not alive gets zeros.
    if (!s) return;
    if (bone == 0xFFFF) bone = s->root_bone();
    const uint8_t group = s->bone_group(bone);
    if (group == bone_group_none) return;
    const float f = bone_group_factor(group);
    out_a = value * f;
    out_b = f;
}

void uobject::release_controller() {
    controller.reset();
    state_flags &= ~uobject_controlled;
}

bool uobject::deactivate() {
    return false;
}

uint32_t uobject::update_mask(uint32_t time) {
    uint32_t mask = class_update_mask(time);
    if (const skeleton_instance* s = model ? model->get_skeleton() : nullptr; s && s->is_animated()) {
        // A second animation state drops the at-once sector.
        if (s->blended) mask &= ~0x2001u;
        mask |= 0x1u;
    }
    // One of the two high bits joins the mask only when at least one of the low 13 bits is set:
    // 0x8000 for an entity with a root mover, 0x4000 for one without.
    if (mask & 0x1FFFu) mask |= motion ? 0x8000u : 0x4000u;
    return mask;
}

// bind_visual and unbind_visual: with the model and motions below.

void uobject::spawn() {
    set_spatial_flags(0, spatial_spawned);
    insert();
    g_engine.world_lists.schedule(get_self_ref(), g_engine.timer.game_ms);
    mark_for_update("spawn");
    g_engine.world_lists.add_spawned(get_self_ref());
    if (model) {
        const vec4f& a = model->box_min;
        const vec4f& b = model->box_max;
        // The corners are sorted per component, so local_box[0] is the lower one even if the
        // model's corners are crossed: x values of 2 and -1 are stored as -1 and 2. Without a
        // model the entity gets a unit cube around its origin.
        local_box[0] = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z, 0.0f};
        local_box[1] = {a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z, 0.0f};
    } else {
        local_box[0] = {-0.5f, -0.5f, -0.5f, 0.0f};
        local_box[1] = {0.5f, 0.5f, 0.5f, 0.0f};
    }
}

// set_visual: with the model and motions below.

void uobject::add_child(uobject* child, uint32_t) {
    if (!child) return;
    weak_ref r;
    r.set_object(child);
    if (!children.push_back(static_cast<weak_ref&&>(r))) {
        log_printf("!G %s: out of memory for a child", name.c_str() ? name.c_str() : "uobject");
        return;
    }
    registered_radius = no_distance;
    registered_position = {no_distance, no_distance, no_distance};
    {
        // Reading, merging and storing have to be one step under the lock, or a flag set by
        // another thread in between would be lost. The child contributes only the bits in the
        // inherited mask: with own flags 0x1, child flags 0x6 and mask 0x4 the result is 0x5.
        std::lock_guard<spin_lock> hold(flags_lock_);
        const uint16_t mine = flags.load(std::memory_order_relaxed);
        const uint16_t mask = get_inherited_flags_mask();
        const uint16_t merged = uint16_t(mine | child->spatial_flags());
        flags.store(uint16_t((merged & mask) | (mine & ~mask)), std::memory_order_relaxed);
    }
    if (uobject* p = parent.get<uobject>()) p->refresh_flags();
    schedule_world_update();
}

void uobject::remove_child(uobject* child, uint32_t) {
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* c = children[i].get<uobject>();
        // A null child asks for the first entry whose object is dead. One entry at most is removed
        // per call, and the loop must end there because the list has shifted.
        if (child ? c == child : c == nullptr) {
            erase_child(children, i);
            registered_radius = no_distance;
            registered_position = {no_distance, no_distance, no_distance};
            // The flags are built anew instead of subtracting the child's, since another child or
            // the entity's own parameters may still supply the same bit.
            refresh_flags();
            if (uobject* p = parent.get<uobject>()) p->refresh_flags();
            schedule_world_update();
            return;
        }
    }
}

void uobject::before_attach(uobject*) {
    delete motion;
    motion = nullptr;
    state_flags &= ~(uobject_controlled | uobject_active);
    set_spatial_flags(0, spatial_collidable);
    if (wants_timed_updates) wants_timed_updates = on_frame_list = 0;
}
void uobject::before_detach(uobject*) {}
void uobject::after_attach(uobject*) {}
void uobject::after_detach(uobject*) {
    // An object on its way out stays inactive. Any other gets back what before_attach took away:
    // active if it has a model, and controlled, with the collidable flag, if it has a controller.
    if (state_flags & uobject_destroying) return;
    if (model)
        state_flags |= uobject_active;
    else
        state_flags &= ~uobject_active;
    set_controlled(controller.get() != nullptr);
}
void uobject::before_attach_bone(uobject*, uint16_t) {
    delete motion;
    motion = nullptr;
}
void uobject::after_attach_bone(uobject*, uint16_t) {
    if (wants_timed_updates) wants_timed_updates = on_frame_list = 0;
    if (visibility) visibility->distance = no_distance;
}
void uobject::before_detach_bone(uobject*, uint16_t) {}
void uobject::after_detach_bone(uobject*, uint16_t) {}

// ---- attachment and parent chain ------------------------------------------------------------

bool uobject::on_parent_bone() const {
    return parent_bone != 0xFFFF && parent.get<uobject>() != nullptr;
}

bool uobject::is_bone_attached_drawn(const weak_ref& link) {
    const uobject* e = link.get<uobject>();
    if (!e || !e->on_parent_bone() || !e->model) return false;
    return e->model->hidden() == 0;
}

weak_ref uobject::set_parent(const weak_ref& new_parent, uint32_t flags) {
    // Nothing happens when the parent stays the same: no hooks run and the bone and flags are not
    // touched. attach_to therefore detaches first.
    if (new_parent.cell() == parent.cell()) return new_parent;
    // The reference keeps this object alive through the hooks and list changes below, which may
    // drop others that held it.
    ref_ptr<uobject> keep_self(this);
    weak_ref old = parent;
    ref_ptr<uobject> o = old.lock<uobject>();
    ref_ptr<uobject> p = new_parent.lock<uobject>();
    // An old parent that has already died leaves o null. The change then counts as a plain detach
    // even if a bone was set, and the detach hooks receive null.
    const bool was_on_bone = parent_bone != 0xFFFF && o;
    const uint32_t outer_flags = attach_flags;
    // The flags are visible to the hooks while the change runs and are put back at the end, so a
    // nested change made from a hook leaves the outer one's flags as they were.
    attach_flags = flags;
    if (p) {
        if (flags & attach_flag_bone)
            before_attach_bone(p.get(), parent_bone);
        else
            before_attach(p.get());
    } else if (was_on_bone) {
        before_detach_bone(o.get(), parent_bone);
    } else {
        before_detach(o.get());
    }
    if (p)
        remove(g_level && g_level->state >= 5);
    else if (is_present())
        enter_spatial_db(old);
    parent.reset();
    if (o) o->remove_child(this, flags);
    if (p) {
        parent = new_parent;
        p->add_child(this, flags);
    }
    if (p) {
        if (flags & attach_flag_bone)
            after_attach_bone(p.get(), parent_bone);
        else
            after_attach(p.get());
    } else if (was_on_bone) {
        after_detach_bone(o.get(), parent_bone);
    } else {
        after_detach(o.get());
    }
    attach_flags = outer_flags;
    if (g_level) {
        // Attached objects travel with their parent's state; a loose one may be eligible again.
        if (p) g_net_session.synch.remove_synch_entity(this);
        g_net_session.synch.add_synch_entity(this, g_net_session.running(), g_level->frames_since_start);
    }
    if (!p && !(state_flags & uobject_destroying)) mark_for_update("detach");
    // The bone is cleared on every change of parent, on attaching as well. attach_to stores its
    // bone after this returns; a direct caller of set_parent ends up with a parent but no bone.
    parent_bone = 0xFFFF;
    if (g_level && g_level->player_entity() == this) g_level->player_reattach_frame = g_engine.frame + 5;
    for_self_and_children();
    return old;
}

void uobject::attach_to(uobject* new_parent, uint16_t bone, const matrix_43T& offset, bool option1,
                        bool option2, bool option3) {
    // A live parent is left first, so a move runs the full detach hooks before the attach hooks.
    // It also lets an object be attached to the same parent at another bone, which set_parent
    // would otherwise ignore as no change.
    if (live_parent()) set_parent(weak_ref(), 0);
    const uint32_t f = (option1 ? attach_flag_opt1 : 0u) | (option3 ? attach_flag_opt3 : 0u) |
                       (bone != 0xFFFF ? attach_flag_bone : 0u) | (option2 ? attach_flag_opt2 : 0u);
    weak_ref to;
    to.set_object(new_parent);
    set_parent(to, f);
    // Only now: the notifications above still see the earlier bone.
    parent_bone = bone;
    owner_lock_scope hold(owner_thread);
    attach_offset = offset;
}

void uobject::attach_child_at_bone(uobject* child, const str_shared& bone_name, const matrix_43T& offset,
                                   bool option1, bool option2, bool option3) {
    const bool named = !bone_name.is_null() && *bone_name.c_str();
    const skeleton_instance* skel = model ? model->get_skeleton() : nullptr;
    if (named && !skel) {
        log_printf("!G cannot attach to object without model");
        return;
    }
    if (!child) return;
    // An unnamed bone gives 0xFFFF and attaches the child to the entity without a bone. A name
    // that the skeleton does not know is logged and replaced by the root bone, so a misspelled
    // name still attaches.
    uint16_t bone = skel && named ? skel->find_bone_id(bone_name) : uint16_t(0xFFFF);
    if (named && bone == 0xFFFF) {
        log_printf("#!G Can't find bone [%s] for [%s]. Item [%s] attached to ROOT bone.", bone_name.c_str(),
                   name.c_str() ? name.c_str() : "", child->name.c_str() ? child->name.c_str() : "");
        bone = skel->root_bone();
    }
    child->attach_to(this, bone, offset, option1, option2, option3);
}

void uobject::detach_child(uobject* child, bool finish) {
    if (!child) return;
    for (const weak_ref& r : children)
        if (r.get<uobject>() == child) {
            // set_parent removes the entry from the very list being walked, so the function has to
            // return at once and not step on.
            child->set_parent(weak_ref(), finish ? attach_flag_finish : 0u);
            return;
        }
}

void uobject::for_self_and_children() {
    // The parent is told before its children. The walk uses an index and re-reads the size, and it
    // holds a reference to the child, because a notification may change the list or release an
    // entity.
    on_placement_changed();
    for (uint32_t i = 0; i < children.size(); ++i)
        if (ref_ptr<uobject> c = children[i].lock<uobject>()) c->for_self_and_children();
}

uobject* uobject::root_parent() {
    // An entity without a live parent is its own root, so the result is never null. The parent
    // links must not form a ring, or the loop would not end.
    uobject* o = this;
    while (uobject* p = o->parent.get<uobject>())
        o = p;
    return o;
}

weak_ref uobject::root_owner_ref() {
    weak_ref r;
    r.set_object(root_parent());
    return r;
}

bool uobject::dispatch_to_owners(const uobject* x, bool anywhere) {
    // With anywhere false the answer is always false while a network session runs. Otherwise the
    // walk starts at this entity itself and stops at the first base_npc in the chain that counts x
    // as a friend.
    if (!anywhere && g_net_session.running()) return false;
    for (uobject* o = this; o; o = o->parent.get<uobject>())
        if (uobject_is<base_npc>(o) && o->is_friend(x)) return true;
    return false;
}

str_shared uobject::get_parent_bone_name() const {
    const uobject* p = parent.get<uobject>();
    const skeleton_instance* skel = p && p->model ? p->model->get_skeleton() : nullptr;
    // A locator or aux bone is named as well: a record written back hangs on it again.
    const str_shared n = attach_point_name(skel, parent_bone);
    return n.is_null() ? str_shared("") : n;
}

void uobject::set_controlled(bool on) {
    if (on) {
        state_flags |= uobject_controlled;
        if (controller) set_spatial_flags(spatial_collidable, 0);
    } else {
        state_flags &= ~uobject_controlled;
        // A collision form of the entity's own (a physics shell's) still answers rays.
        if (!collision_form()) set_spatial_flags(0, spatial_collidable);
    }
}

void uobject::defer_destroy(uobject* object) {
    if (!object || !g_entity_manager) return;
    // Nothing is destroyed during the call. The object is queued with kind 2 if it hangs on a live
    // parent's bone and with kind 1 otherwise; kind 0 is what defer_action and on_dead use.
    g_entity_manager->queue_destroy(object, object->on_parent_bone() ? 2 : 1);
}

void uobject::defer_action(uobject* object) {
    if (object && g_entity_manager) g_entity_manager->queue_destroy(object, 0);
}

void uobject::notify_manager(uobject* object, const hit_desc& hit) {
    if (!object || !g_entity_manager) return;
    weak_ref r;
    r.set_object(object);
    g_entity_manager->queue_hit(r, hit);
}

void uobject::defer_event(uobject* object, const weak_ref& other, uint32_t value) {
    if (!object || !g_entity_manager) return;
    weak_ref r;
    r.set_object(object);
    g_entity_manager->queue_notify(r, other, value);
}

void uobject::request_detach(uobject* object, const matrix& m) {
    if (object && g_entity_manager) g_entity_manager->queue_detach_place(object->id, m);
}

void uobject::request_attach_by_ids(uint16_t child_id, uint16_t parent_id, const str_shared& bone_name,
                                    const matrix_43T& offset, bool option1, bool option3) {
    if (g_entity_manager)
        g_entity_manager->queue_attach(child_id, parent_id, bone_name, offset, option1, option3);
}

void uobject::spawn_attached(uobject* object, uobject* parent, const str_shared& locator,
                             const matrix_43T* offset) {
    if (!object || !parent || !g_entity_manager) return;
    matrix_43T at = matrix_43T::identity();
    if (offset) {
        at = *offset;
    } else {
        // Without an offset the child takes the locator's place in the parent's model.
        const skeleton_instance* skel = parent->model ? parent->model->get_skeleton() : nullptr;
        const skeleton* s = skel ? skel->get_skeleton() : nullptr;
        // The locator's matrix keeps its translation in row 3, while matrix_43T keeps it in the
        // last column, so the copy below swaps rows and columns: offset.m[3][0] lands in
        // at.m[0][3]. If no locator is found, the offset stays the identity.
        const skeleton::locator* l = s ? s->locator_at(s->find_locator(locator)) : nullptr;
        if (l)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    at.m[r][c] = l->offset.m[c][r];
    }
    g_entity_manager->queue_attach_ref(object, parent->id, locator, at);
}

bool uobject::net_link_event(uobject* a, uobject* b, bool keep) {
    if (!a || !g_entity_manager) return false;
    const uint16_t b_id = b ? b->id : uint16_t(0xFFFF);
    ref_ptr<uobject> p = a->live_parent();
    // A move to another parent takes two requests, and their order matters: if a hangs on p and is
    // to go to b, the queue first gets a with 0xFFFF and then a with the id of b. If a already
    // hangs on b, only the second is queued.
    if (p && p.get() != b) g_entity_manager->queue_set_parent(a->id, 0xFFFF, keep);
    g_entity_manager->queue_set_parent(a->id, b_id, keep);
    return true;
}

void uobject::on_clone_done(uobject*) {}
void uobject::on_cloned() {}

int32_t uobject::get_ai_vertex_at(const vec3f&) const {
    return -1;
}

bool uobject::allows_root_motion(uint32_t) const {
    return false;
}
// play_motion, apply_motion_params and on_motion_control_changed: with the model and motions below.

bool uobject::get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const {
    // The tree box is both input and output: boxes are merged into what the caller passes, so it
    // has to start as an inverted or already valid box. own receives the running box after this
    // entity is merged, which is the entity's own box only if the start was inverted. Children
    // without a bone are left out.
    bool any = false;
    vec4f lo, hi;
    if (get_world_box(lo, hi)) {
        tree[0] = {std::fmin(tree[0].x, lo.x), std::fmin(tree[0].y, lo.y), std::fmin(tree[0].z, lo.z), 0.0f};
        tree[1] = {std::fmax(tree[1].x, hi.x), std::fmax(tree[1].y, hi.y), std::fmax(tree[1].z, hi.z), 0.0f};
        any = true;
    }
    if (own_found) *own_found = any;
    if (own) {
        (*own)[0] = tree[0];
        (*own)[1] = tree[1];
    }
    for (const weak_ref& r : children) {
        const uobject* c = r.get<uobject>();
        if (c && c->parent_bone != 0xFFFF && c->get_world_box_tree(tree, nullptr, nullptr)) any = true;
    }
    return any;
}

void uobject::set_flags_from_params() {
    uint16_t f = 0;
    if (params) {
        if (params->visible_for_ai) f |= spatial_visible_for_ai;
        if (params->block_ai_los) f |= spatial_block_ai_los;
        if (params->accept_fast_explosion) f |= spatial_fast_explosion;
        if (params->collideable) f |= spatial_collidable;
    }
    // The whole flag word is replaced, including bits that have no parameter, such as the spawned
    // one. A caller that wants to keep those has to save them first, as refresh_flags does.
    std::lock_guard<spin_lock> hold(flags_lock_);
    flags.store(f, std::memory_order_relaxed);
}

void uobject::refresh_flags() {
    // Read before set_flags_from_params overwrites the word. At the end the bits in the inherited
    // mask come from the new value and the rest from this one: with old 0x9, new 0x6 and mask 0x7
    // the result is 0xE.
    const uint16_t old = spatial_flags();
    set_flags_from_params();
    uint16_t f = spatial_flags();
    if ((params && params->collideable) || (state_flags & uobject_controlled))
        f |= spatial_collidable;
    else
        f &= uint16_t(~spatial_collidable);
    for (const weak_ref& r : children)
        if (const uobject* c = r.get<uobject>()) f |= c->spatial_flags();
    if (uobject* p = parent.get<uobject>()) p->refresh_flags();
    const uint16_t mask = get_inherited_flags_mask();
    std::lock_guard<spin_lock> hold(flags_lock_);
    flags.store(uint16_t((f & mask) | (old & ~mask)), std::memory_order_relaxed);
}

void uobject::remap_entity_ids(const uint16_t (*)[2], uint32_t) {}

// ---- script commands: uobject has no effects of its own -------------------------------------

weak_ref uobject::get_self_ref() {
    weak_ref r;
    r.set_object(this);
    return r;
}

void uobject::on_motion_event(uint32_t, uint32_t) {}

// ---- world updates ------------------------------------------------------------------------------

namespace {

// Children deeper than this are taken for a cycle in the parent links and left out.
constexpr uint32_t max_tree_depth = 64;

template <class F> void for_tree(uobject* o, uint32_t depth, F&& step) {
    // A node is visited before its children, which the placement pass relies on. The caller must
    // hold the lock of the first node; the walk itself takes a child's lock and keeps it for that
    // child's whole subtree. At depth 64 the node is still visited, but its children are not.
    step(o);
    if (depth >= max_tree_depth) return;
    for (uint32_t i = 0; i < o->children.size(); ++i) {
        uobject* c = o->children[i].get<uobject>();
        if (!c) continue;
        owner_lock_scope hold(c->owner_thread);
        for_tree(c, depth + 1, step);
    }
}

uobject* as_entity(ref_counted* e) {
    return static_cast<uobject*>(static_cast<spatial_object*>(e));
}

} // namespace

void uobject::world_update(uint32_t time) {
    // The update steps take this lock again on the same thread, for example in
    // update_motion_control, so it has to allow its owner to enter more than once.
    owner_lock_scope hold(owner_thread);
    // This is the update the frame's list asked for: a later mark_for_update queues the next one.
    on_frame_list = 0;
    // Each pass covers the whole tree before the next begins. A child computes its placement from
    // its parent's world, so parents must come first, and models must not be updated until the
    // tree has been placed.
    for_tree(this, 0, [time](uobject* o) { o->update(time, o->world); });
    for_tree(this, 0, [time](uobject* o) { o->update_post(time); });
    for_tree(this, 0, [time](uobject* o) { o->update_model(time); });
    spatial_update();
    update_visual_registration();
    for_tree(this, 0, [](uobject* o) { o->refresh_update_state(); });
}

void uobject::world_update_batch(const update_lists::batch_entry* pairs) {
    // A batch always has batch_entries slots, and a slot whose entity is gone is skipped. The
    // entity manager's count drops once per batch, not once per entity, and even if no entity was
    // left to update.
    for (uint32_t i = 0; i < update_lists::batch_entries; ++i)
        if (uobject* o = pairs[i].link.get<uobject>()) o->world_update(uint32_t(pairs[i].elapsed));
    if (isession_entities* m = g_engine.entities) m->task_end();
}

void uobject::schedule_world_update() {
    if (state_flags & uobject_excluded) return;
    // The root is queued in place of the entity, because world_update of a root also updates what
    // is attached to it. An excluded root keeps its whole tree off the list, even if the child
    // itself is not excluded.
    uobject* root = root_parent();
    if (root->state_flags & uobject_excluded) return;
    g_engine.world_lists.add(root->root_owner_ref());
}

namespace {

// No state of its own: every entity the lists hold is a uobject.
class uobject_world_entities final : public world_entities {
  public:
    world_update_state* state(ref_counted* e) override { return &as_entity(e)->world_updates; }
    void world_update(ref_counted* e, int32_t elapsed_ms) override {
        as_entity(e)->world_update(uint32_t(elapsed_ms));
    }
    bool starts_batch(ref_counted* e) override { return as_entity(e)->starts_update_batch(); }
    bool update_batch(void* first) override {
        uobject::world_update_batch(static_cast<const update_lists::batch_entry*>(first));
        return true;
    }
    ref_counted* parent(ref_counted* e) override { return as_entity(e)->parent.get<uobject>(); }
    vec3f position(ref_counted* e) override {
        // The position is row 3 of the matrix.
        const matrix& m = as_entity(e)->world;
        return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
    }
    uint16_t object_flags(ref_counted* e) override { return uint16_t(as_entity(e)->state_flags & 0xFFFFu); }
    delegate visible_frame(ref_counted* e) override { return as_entity(e)->visible_frame; }
    entity_visual_state* visual(ref_counted* e) override { return &as_entity(e)->visual_state; }
    // The model's two corners lie side by side (the entity tests check it).
    const vec4f* model_box(ref_counted* e) override {
        render_model* m = as_entity(e)->model.get();
        return m ? &m->box_min : nullptr;
    }
};

} // namespace

void uobject_bind_world_updates() {
    static uobject_world_entities entities;
    world_entities_install(&entities);
}

void uobject::detach(uobject*, const vec4f&) {
    if (parent.get<uobject>()) set_parent(weak_ref(), 0);
}

// ---- model and motions --------------------------------------------------------------------------

namespace {

const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

const skeleton* skeleton_of(const skeleton_instance* k) {
    return k ? k->get_skeleton() : nullptr;
}

// The mirrored time of a direction change: length - t, taken into [0, 2 x length). A motion of no
// length has no other end: its time is 0.
float mirrored_time(float length, float t) {
    if (!(length > 0.0f)) return 0.0f;
    // For a length of 2, a time of 0.5 becomes 1.5. A time of 5 gives -3, to which one period of 4
    // is added, so the result is 1.
    float m = length - t;
    if (m < 0.0f) m += 2.0f * length * std::ceil(-m / (2.0f * length));
    return m < 0.0f ? 0.0f : m;
}

} // namespace

void uobject::adjust_impact(uint16_t element, float& power, float& impulse) const {
    // An entity that takes no hits gets both values zeroed. Otherwise the preset scales the power
    // only and the impulse passes unchanged; an element of 0xFFFF uses the factor of element 0.
    if (!accepts_hits()) {
        power = 0.0f;
        impulse = 0.0f;
        return;
    }
    const skeleton_instance* k = get_kinematics();
    const hit_preset* preset = k ? k->preset() : nullptr;
    if (preset) power *= preset->factor(element == 0xFFFF ? 0 : element);
}

skeleton_instance* uobject::get_kinematics() const {
    return model ? model->get_skeleton() : nullptr;
}

uint16_t uobject::motion_lookup(const str_shared& motion_name) const {
    const skeleton* s = skeleton_of(get_kinematics());
    return s ? s->find_motion(motion_name) : uint16_t(0xFFFF);
}

bool uobject::carries_scale() const {
    // Compared with the bounds themselves: 1.005f - 1 rounds below 0.005f.
    auto off = [](float s) { return s >= 1.005f || s <= 0.995f; };
    return off(scale.x) || off(scale.y) || off(scale.z);
}

matrix uobject::get_unscaled_xform() const {
    matrix out = world;
    if (!carries_scale()) return out;
    for (int i = 0; i < 3; ++i) {
        // The length is measured from the matrix itself, so a row (0, 3, 0) becomes (0, 1, 0)
        // whatever scale says. The entity's own matrix is not changed, since the work is done on a
        // copy.
        const float len = row_length(out.m[i]);
        if (len <= 0.0f) continue; // a collapsed axis stays as it is rather than turn to NaN
        for (int j = 0; j < 3; ++j)
            out.m[i][j] /= len;
    }
    return out;
}

namespace {

ref_ptr<render_model> model_named(const char* name) {
    return g_render ? g_render->model_with_modificators(name, 1) : ref_ptr<render_model>();
}

} // namespace

bool uobject::set_visual(const char* visual) {
    // The old model stays counted until the new one has taken its state over.
    ref_ptr<render_model> old = model;
    ref_ptr<render_model> m = model_named(visual);
    // The new model takes over the old one's state, which is the difference from rebind_visual,
    // where the model is unbound and the new one starts afresh. A name that yields no model leaves
    // the entity without one, and the result is false.
    if (m && old) m->take_state(*old);
    {
        owner_lock_scope hold(owner_thread);
        model = m;
        if (m && carries_scale()) m->set_xform(&world);
    }
    schedule_world_update();
    old.reset();
    return bool(model);
}

void uobject::rebind_visual(const char* visual) {
    unbind_visual();
    model = model_named(visual);
    bind_visual();
}

void uobject::bind_visual() {
    if (!model) return;
    if (carries_scale()) {
        owner_lock_scope hold(owner_thread);
        model->set_xform(&world);
    }
    skeleton_instance* k = get_kinematics();
    if (!k) return;
    k->owner = get_self_ref();
    // The entity listens to motion events directly only if the instance has neither a simple
    // skeleton nor a skeleton_adv. The cast matters because the receiver is a base class and its
    // address may differ from that of the entity.
    if (!k->simple() && !k->skeleton_adv()) k->event_listener = static_cast<motion_event_receiver*>(this);
}

void uobject::unbind_visual() {
    // The mover goes while the model is still there, because on_motion_control_changed has to
    // reach the model's skeleton to switch its root mode off.
    release_motion_control();
    if (!model) return;
    // The interface lives with the model: unbind it before the reference goes.
    if (skeleton_instance* k = get_kinematics()) {
        k->owner.reset();
        k->event_listener = nullptr;
    }
    model.reset();
}

playing_motion* uobject::play_motion(const motion_descriptor& d, motion_listener* listener) {
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    if (!k || !s || k->motion_count() == 0) return nullptr;
    if (d.motion.is_null() || d.motion.empty()) {
        debug_msg("!G trying to play empty motion on object [%s]", text_of(name));
        return nullptr;
    }
    const uint16_t m = s->find_motion(d.motion);
    if (m == 0xFFFF) {
        debug_msg("!G object [%s] has no motion [%s]/[%s]", text_of(name), text_of(d.motion),
                  text_of(d.bone_part));
        return nullptr;
    }
    // An unknown part falls back to part 0 here and in stop_motion, while vs_mcontrol_play refuses
    // to play. An unknown motion is refused in all three.
    uint16_t part = s->find_bone_part(d.bone_part);
    if (part == 0xFFFF) {
        debug_msg("!G object [%s] has no bone_part, using DEFAULT", text_of(name));
        part = 0;
    }
    return play_motion_id(m, part, d.speed, d.start_frame, d.loop_mode, listener, false, d.on_end);
}

bool uobject::motion_drives_root(uint16_t m) const {
    const skeleton* s = skeleton_of(get_kinematics());
    const skeleton::motion* mo = s ? s->get_motion(m) : nullptr;
    if (!mo) return false;
    // A motion flagged for the root also needs the consent of allows_root_motion, which this class
    // never gives. The replaceable flag is enough by itself.
    return ((mo->flags & motion_flag_root) && allows_root_motion(m)) || (mo->flags & motion_flag_replaceable);
}

playing_motion* uobject::play_motion_id(uint16_t m, uint16_t part, float speed, uint16_t start_frame,
                                        uint8_t loop_mode, motion_listener* listener, bool keep,
                                        const delegate& on_end) {
    if (m == 0xFFFF) return nullptr;
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    const bool affects_root = part == 0xFFFF || (s && s->part_has_root(part));
    // An old mover goes before the new motion starts, because create_motion_control_for below does
    // nothing while one exists. With keep set the mover survives and goes on with the new motion.
    // A part of 0xFFFF counts as containing the root.
    if (!keep && affects_root) release_motion_control_for(m);
    simple_skeleton* simple = k ? k->simple() : nullptr;
    if (!simple) {
        debug_msg("!G object [%s] has no simple skeleton, cannot play animation", text_of(name));
        return nullptr;
    }
    // The descriptor's speed is the fade rate the controller starts the motion with; the motion
    // runs at its own speed.
    playing_motion* r =
        simple->accepts_motions() ? simple->play(1, part, m, on_end, 0, 1.0f, speed, speed) : nullptr;
    if (!r) {
        const skeleton::motion* mo = s ? s->get_motion(m) : nullptr;
        debug_msg("!G object [%s] cannot play motion [%s]", text_of(name),
                  mo ? text_of(s->motion_name(m)) : "");
        return nullptr;
    }
    // A loop_mode of 0 leaves the motion's own setting, 1 turns looping on and any other value
    // turns it off. Start frames count at 30 per second, so frame 45 starts at 1.5 seconds.
    if (loop_mode != 0) r->flags = uint8_t(loop_mode == 1 ? (r->flags | pm_looped) : (r->flags & ~pm_looped));
    r->time_current = float(start_frame) * (1.0f / 30.0f);
    if (affects_root) create_motion_control_for(m, listener);
    return r;
}

void uobject::stop_motion(const str_shared& motion_name, const str_shared& bone_part) {
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    if (!k || !s || !k->simple()) return;
    const uint16_t m = s->find_motion(motion_name);
    if (m == 0xFFFF) {
        debug_msg("!G object [%s] has no motion [%s]", text_of(name), text_of(motion_name));
        return;
    }
    uint16_t part = s->find_bone_part(bone_part);
    if (part == 0xFFFF) {
        debug_msg("!G object [%s] has no bone_part, using DEFAULT", text_of(name));
        part = 0;
    }
    stop_motion_id(m, part);
}

void uobject::stop_motion_id(uint16_t m, uint16_t part) {
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    simple_skeleton* simple = k ? k->simple() : nullptr;
    const skeleton::motion* mo = s ? s->get_motion(m) : nullptr;
    if (!simple || !mo) return;
    // The fade is aimed at channel 1 of the part, not at a motion id. m only supplies the delta
    // flag and decides below whether the root mover has to go.
    simple->fade_out(1, part, 1001.0f, false, (mo->flags & motion_flag_delta) != 0);
    if (part == 0xFFFF || s->part_has_root(part)) release_motion_control_for(m);
}

void uobject::release_motion_control_for(uint16_t m) {
    if (motion && motion_drives_root(m)) release_motion_control();
}

void uobject::create_motion_control_for(uint16_t m, motion_listener* listener) {
    if (motion || !motion_drives_root(m)) return;
    // The lookups need no null tests: motion_drives_root returned true, which it does only if the
    // skeleton and the motion exist.
    const skeleton::motion* mo = skeleton_of(get_kinematics())->get_motion(m);
    motion = new (std::nothrow) motion_control(this, (mo->flags & motion_flag_replaceable) != 0,
                                               (mo->flags & motion_flag_absolute) != 0);
    // If the mover cannot be allocated, the motion goes on playing without driving the entity's
    // transform.
    if (!motion) return;
    on_motion_control_changed();
    apply_motion_params(listener);
    schedule_world_update();
    state_flags &= ~uobject_rest_counter;
}

void uobject::release_motion_control() {
    if (!motion) return;
    motion_control* mc = motion;
    // The member is cleared before the delete, so nothing can reach the mover while it is
    // destroyed, and before on_motion_control_changed, which reads it to decide whether root mode
    // stays on.
    motion = nullptr;
    delete mc;
    on_motion_control_changed();
}

void uobject::create_motion_control(bool root_mode, bool absolute) {
    release_motion_control();
    motion = new (std::nothrow) motion_control(this, root_mode, absolute);
    on_motion_control_changed();
}

void uobject::on_motion_control_changed() {
    skeleton_instance* k = get_kinematics();
    if (simple_skeleton* s = k ? k->simple() : nullptr) s->set_root_mode(motion && motion->root_mode);
}

void uobject::apply_motion_params(motion_listener* l) {
    skeleton_instance* k = get_kinematics();
    simple_skeleton* s = k ? k->simple() : nullptr;
    if (!l || !l->filled || !s) return;
    // The weight 1.0 as 12 bits above the four option flags.
    uint16_t value = uint16_t(uint32_t(1.0f * 4095.0f + 0.5f) << 4);
    // The weight fills the upper bits as 0xFFF0, and option i sets bit i: with options 0 and 2 on,
    // the value is 0xFFF5.
    for (int i = 0; i < 4; ++i)
        if (l->options[i]) value = uint16_t(value | (1u << i));
    s->set_param(l->param_name, value, l->second_name);
}

void uobject::create_skeleton_adv(skeleton_sequence*& slot, render_model* m) {
    if (slot) return;
    skeleton_instance* k = m ? m->get_skeleton() : nullptr;
    if (simple_skeleton* s = k ? k->simple() : nullptr) {
        // The slot only borrows the sequence from the model's skeleton, so releasing it stops the
        // motions and clears the pointer but deletes nothing. It must not be used after the model
        // has gone. A slot that is already filled is left as it is.
        slot = s->sequence();
        return;
    }
    log_printf("!P trying to create skeleton_adv for non-animated model [%s]", m ? text_of(m->name) : "");
}

void uobject::take_skeleton_adv(skeleton_sequence*& slot, render_model* m) {
    skeleton_instance* k = m ? m->get_skeleton() : nullptr;
    // Takes a skeleton_adv only if the instance already has one and the slot is empty. Unlike
    // create_skeleton_adv it stays silent when there is nothing to take.
    if (!slot && k && k->skeleton_adv()) slot = k->skeleton_adv();
}

void uobject::anim_controller_release(skeleton_sequence*& controller) {
    if (!controller) return;
    controller->stop_all();
    controller = nullptr;
}

void uobject::release_skeleton_adv(skeleton_sequence*& slot) {
    anim_controller_release(slot);
}

playing_motion* uobject::vs_mcontrol_play(const str_shared& motion_name, const str_shared& other,
                                          const str_shared& bone_part, const delegate& on_end, float accel,
                                          float speed, bool looped, bool backwards) {
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    if (!k || !s || k->motion_count() == 0) return nullptr;
    const uint16_t m = s->find_motion(motion_name);
    if (m == 0xFFFF) {
        debug_msg("!G vs_mcontrol_play invalid motion [%s] for object [%s]", text_of(motion_name),
                  text_of(name));
        return nullptr;
    }
    // The requested speed is a factor on the motion's own: a request of 0.5 for a motion with
    // speed 2 gives 1.
    speed *= s->get_motion(m)->speed;
    const uint16_t part = s->find_bone_part(bone_part);
    if (part == 0xFFFF) {
        debug_msg("!G vs_mcontrol_play object [%s] has no bone_part [%s]", text_of(name), text_of(bone_part));
        return nullptr;
    }
    simple_skeleton* simple = k->simple();
    if (!simple) {
        debug_msg("!G vs_mcontrol_play object [%s] has no simple skeleton, cannot play animation",
                  text_of(name));
        return nullptr;
    }
    const uint16_t opposite = other.is_null() || other.empty() ? uint16_t(0xFFFF) : s->find_motion(other);
    const float rate = std::fabs(accel);
    float phase = 0.0f;
    if (playing_motion* r = simple->find_motion_on_channel(1, part)) {
        if (r->m_id == m) {
            // The motion already plays: it is steered, never restarted.
            if (accel == 0.0f) {
                r->speed = speed;
            } else {
                // The speed moves toward the target at the given rate, with the sign taken from
                // the current speed: at speed 1, a request of 0.5 with accel 2 stores a target of
                // 0.5 and an accel of -2. The target is never below 0.
                r->target_speed = speed > 0.0f ? speed : 0.0f;
                r->accel = speed < r->speed ? -rate : rate;
            }
            if (((r->flags & pm_backwards) != 0) != backwards) {
                // Time is mirrored so that the motion turns round where it stands: a motion of 30
                // frames at 0.25 seconds continues from 0.75 in the other direction. The running
                // flag is set again in case the motion had stopped.
                r->time_current =
                    mirrored_time(float(s->get_motion(m)->frame_count) / 30.0f, r->time_current);
                r->flags = uint8_t(backwards ? (r->flags | pm_backwards) : (r->flags & ~pm_backwards));
                r->flags |= pm_running;
            }
            r->callback = on_end;
            return r;
        }
        // When the opposite motion is playing, the new one picks up at the matching place. If the
        // opposite has 30 frames, a length of 1 and stands at 0.25 seconds, phase is 0.75, and a
        // new motion of length 2 starts at 1.5. After any other motion phase stays 0.
        if (r->m_id == opposite && r->length > 0.0f)
            phase = mirrored_time(float(s->get_motion(opposite)->frame_count) / 30.0f, r->time_current) /
                    r->length;
        simple->fade_out(1, part, 1001.0f, false, false);
    }
    // keep is true so that an existing root mover carries on through the change of motion. The
    // start frame passed here has no effect, because the time is set from phase right after the
    // call.
    playing_motion* r = play_motion_id(m, part, 0.0f, 0xFFFF, looped ? 1 : 0, nullptr, true);
    if (!r) return nullptr;
    r->time_current = phase * r->length;
    r->flags = uint8_t(backwards ? (r->flags | pm_backwards) : (r->flags & ~pm_backwards));
    if (accel == 0.0f) {
        r->speed = speed;
    } else {
        // With an acceleration the new motion starts from rest and builds up to the target;
        // without one it runs at the full speed at once.
        r->speed = 0.0f;
        r->target_speed = speed > 0.0f ? speed : 0.0f;
        r->accel = speed < 0.0f ? -rate : rate;
    }
    r->callback = on_end;
    return r;
}

playing_motion* uobject::vs_mcontrol_pause(const str_shared& bone_part, const delegate& on_pause_end,
                                           float decel) {
    skeleton_instance* k = get_kinematics();
    const skeleton* s = skeleton_of(k);
    if (!k || !s || k->motion_count() == 0) return nullptr;
    const uint16_t part = s->find_bone_part(bone_part);
    simple_skeleton* simple = k->simple();
    if (!simple) {
        debug_msg("!G vs_mcontrol_pause object [%s] has no simple skeleton, cannot pause animation",
                  text_of(name));
        return nullptr;
    }
    playing_motion* r = simple->find_motion_on_channel(1, part);
    if (!r) return nullptr;
    r->target_speed = 0.0f;
    if (decel != 0.0f) {
        // The acceleration points against the current speed, so it leads to 0 from either side.
        // on_pause_end is stored for the moment the motion stops; with a decel of 0 the motion
        // halts here and the delegate is not stored.
        r->accel = r->speed > 0.0f ? -std::fabs(decel) : std::fabs(decel);
        r->callback_on_stop = on_pause_end;
    } else {
        r->speed = 0.0f;
        r->accel = 0.0f;
    }
    return r;
}

bool uobject::update_motion_control(uint32_t elapsed_ms) {
    if (!motion) return false;
    skeleton_instance* k = get_kinematics();
    // The skeleton is brought up to date first, so that the mover works from the current pose and
    // not from that of an earlier frame. Both updates come before this function takes the lock,
    // which covers the mover's change to world and scale.
    if (k) k->update_now("has_rootmover");
    if (k && motion->root_mode) k->update_now("rmove_update");
    owner_lock_scope hold(owner_thread);
    return motion->update(elapsed_ms, world, scale);
}

void uobject::rebind_motion_control() {
    if (!motion) return;
    // An absolute mover is only told that the transform was set from outside; the other kind
    // starts over from the new placement.
    if (motion->absolute)
        motion->xform_set = 1;
    else
        motion->init();
}

bool uobject::load_motion_control_state(archive_stream& ar, uint8_t control_type) {
    skeleton_instance* k = get_kinematics();
    if (!k || !k->simple()) return true;
    // Bit 0x8 says that a mover's record follows in the archive. Without it, any present mover is
    // released and nothing is read. Bit 0x10 chooses the root mode, but only for a mover created
    // here.
    if (!(control_type & 0x8)) {
        release_motion_control();
        return true;
    }
    const bool made = motion == nullptr;
    if (made) {
        motion = new (std::nothrow) motion_control(this, (control_type & 0x10) != 0, false);
        if (!motion) return false;
        on_motion_control_changed();
        schedule_world_update();
        mark_for_update("root-mover motion startup");
        state_flags &= ~uobject_rest_counter;
    }
    if (motion->load(ar)) {
        // The skeleton's root mode is set again after loading, so that it follows what the mover
        // holds now.
        on_motion_control_changed();
        return true;
    }
    // After a failed load only a mover created by this call is removed; one that existed before
    // stays.
    if (made) release_motion_control();
    return false;
}

void uobject::save_motion_control_state(archive_stream& ar) const {
    const skeleton_instance* k = get_kinematics();
    // Nothing is written without a mover or a simple skeleton, not even a marker, so the reader
    // depends on its control_type to know whether there is a record to load.
    if (motion && k && k->simple()) motion->save(ar);
}
