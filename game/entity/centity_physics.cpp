// The physical entity's shell: creation, activation, freezing, rest release, collision groups,
// motions played on a simulated shell and forces from scripts.
#include <cmath>
#include <new>

#include "animation/skeleton/skeleton.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_physics_actions.h"
#include "game/object/net_interpolator.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "physics/shells/shell_factory.h"
#include "physics/u_character/controller_factory.h"
#include "game/session/physics_glue.h"
#include "physics/world/forms/cform_restrictor.h"
#include "physics/world/physics_world.h"
#include "urender/models/render_model.h"

// The extern template declaration keeps this translation unit from implicitly instantiating the
// type lookup for a class it only forward declares; add_child tests children against that class.
class inventory_item;
extern template uobject_type& uobject_type_of<inventory_item>();

namespace {
// Holding an item keeps the own-dao bit clear through later placement changes too.
constexpr uint64_t render_holds_item = 1ull << 46;
} // namespace

namespace {

// Turns a null string into "", so the result can go straight to a %s format or to crc32_text. The
// pointer still belongs to the string and must not outlive it.
const char* shell_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// Saved games name it; the spelling is part of the saved format.
member_callback_registration
    restore_non_kinematic("centity:on_motion_end_restore_non_kinematic",
                          member_function<&centity::on_motion_end_restore_non_kinematic>(),
                          callback_kind::entity);

} // namespace

// ---- what the shell asks of the entity -----------------------------------------------------------

const matrix& centity_shell_owner::owner_xform() const {
    return entity_.world;
}

bool centity_shell_owner::has_visual() const {
    return entity_.model.get() != nullptr;
}

skeleton_instance* centity_shell_owner::owner_skeleton() const {
    return entity_.get_kinematics();
}

const char* centity_shell_owner::owner_name() const {
    return shell_text(entity_.name);
}

bool centity_shell_owner::attached_to_parent() const {
    return entity_.on_parent_bone();
}

uint32_t centity_shell_owner::refresh_physics() {
    entity_.schedule_world_update();
    return 0;
}

void centity_shell_owner::on_physics_activity() {
    entity_.schedule_world_update();
}

void centity_shell_owner::spawn_particles(const char* effect, const matrix& pose) {
    // The level owns the effect: it plays on after the piece is gone.
    if (g_level && effect && *effect) g_level->spawn_particles(pose, {0, 0, 0}, str_shared(effect));
}

// The weak reference in physics_reports is filled on demand: a dead or unset one is renewed from
// the entity here. The returned pointer addresses a member of the entity, so it is valid no longer
// than the entity itself. update_controller passes it to the controller factory as the owner.
physics_owner* centity_shell_owner::physics_self() {
    if (!entity_.physics_reports.entity.is_alive()) entity_.physics_reports.entity = entity_.get_self_ref();
    return &entity_.physics_reports;
}

void centity_shell_owner::on_bone_left_shell() {
    entity_.on_bone_left_shell();
}

// Any link of the chain may be missing: no visual, no skeleton, no such bone, or a bone without a
// name. Each of them ends in "", so callers get a printable string and not null.
const char* centity_shell_owner::bone_name(uint16_t bone) const {
    const skeleton_instance* k = entity_.get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const skeleton::bone* b = s ? s->bone_at(bone) : nullptr;
    return b && !b->name.is_null() ? b->name.c_str() : "";
}

// Counts bodies, not hits on the entity as a whole: a shell of several pieces enters once per
// piece, and on_hit_leave takes the count down again.
void centity::on_hit_enter(const hit_desc& hit) {
    (void)hit;
    ++bodies_in_water_;
}

// Returns true only for a leave that matches a counted enter. After two enters, two leaves return
// true and a third returns false with the count still 0. The check also keeps the unsigned counter
// from wrapping, and it refuses leaves that arrive after destroy_physics_shell has zeroed the
// count.
bool centity::on_hit_leave(const hit_desc& hit) {
    (void)hit;
    // A leave without its enter (the body was not taken into the water) is not the entity's.
    if (!bodies_in_water_) return false;
    --bodies_in_water_;
    return true;
}

void centity::on_bone_left_shell() {
    schedule_world_update();
}

// Any form held in keep is let go first, so a failed creation returns null with keep empty. On
// success keep holds the reference and the returned pointer is only borrowed from it. The form is
// given this object, and entity is set beforehand because creation reads it.
cform_restrictor* entity_physics_owner::make_trigger(uobject& owner, const zone_shape* shapes, uint32_t count,
                                                     ref_ptr<ref_counted>& keep) {
    keep.reset();
    entity = owner.get_self_ref();
    ref_ptr<cform_restrictor> f = cform_restrictor::create(entity, shapes, count, this);
    if (!f) return nullptr;
    f->reset(owner.world);
    f->set_enabled(true);
    keep = ref_ptr<ref_counted>(f.get());
    return f.get();
}

// The entity is held weakly and may be gone, in which case the hit is dropped. A centity takes the
// hit into its water count even if the water field is set; any other object is hit only when it is
// set.
void entity_physics_owner::on_hit_enter(const hit_desc& hit) {
    uobject* o = entity.get<uobject>();
    if (centity* c = uobject_cast<centity>(o)) {
        c->on_hit_enter(hit);
        return;
    }
    // A water zone takes a body part falling into it as a hit: the splash is its answer.
    if (o && water) {
        // A local copy goes to the object, so whatever hit() does with it leaves the caller's
        // const description as it was.
        hit_desc h = hit;
        o->hit(h);
    }
}

// Only a centity can claim a leave. For other objects, water zones included, the answer is false,
// since on_hit_enter counted nothing for them.
bool entity_physics_owner::on_hit_leave(const hit_desc& hit) {
    centity* c = uobject_cast<centity>(entity.get<uobject>());
    return c && c->on_hit_leave(hit);
}

void centity_shell_owner::on_shell_broken() {
    // The new pieces move: the entity takes world updates to follow them.
    entity_.schedule_world_update();
}

void centity_shell_owner::visual_box(vec3f& box_min, vec3f& box_max) const {
    // A model without meshes (a skinned one whose meshes carry the box) has an empty box, which
    // would make a body of any size: it takes the default one.
    const render_model* m = entity_.model.get();
    // One inverted axis is enough to fall back: min.x = 1 with max.x = -1 does so whatever y and z
    // hold. The comparison is strict, so a flat model with min equal to max on an axis still keeps
    // its own box.
    if (!m || m->box_min.x > m->box_max.x || m->box_min.y > m->box_max.y || m->box_min.z > m->box_max.z)
        return shell_owner::visual_box(box_min, box_max);
    box_min = {m->box_min.x, m->box_min.y, m->box_min.z};
    box_max = {m->box_max.x, m->box_max.y, m->box_max.z};
}

const char* centity_shell_owner::visual_model_name() const {
    return entity_.model.get() ? shell_text(entity_.model->name) : "";
}

// The model has two physics name slots, 0 and 1. A larger index or a missing model gives "".
const char* centity_shell_owner::physics_model_name(uint32_t which) const {
    const render_model* m = entity_.model.get();
    return m && which < 2 ? shell_text(m->physics_names[which]) : "";
}

namespace {

// Rays against an entity's shell: every body's shape the shell holds, its hits naming this form.
class shell_ray_form final : public cform {
  public:
    // The form keeps just a weak reference to the entity and looks up its shell anew at each ray.
    // It therefore survives the shell being destroyed and made again, and answers no hit while
    // there is none.
    explicit shell_ray_form(const weak_ref& o) : cform(kind_proxy) { owner = o; }
    // Stands between the shell's query and the caller's sink: each hit is copied, its form
    // replaced by this one, and passed on. Without it, hits would name whatever form the shell's
    // query filled in.
    struct named_sink {
        const cform* form;
        const ray_hit_sink* sink;
        static void fn(void* c, const ray_hit& h) {
            const named_sink& s = *static_cast<const named_sink*>(c);
            ray_hit out = h;
            out.form = s.form;
            s.sink->fn(s.sink->context, out);
        }
    };
    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override {
        const centity* e = owner.get<centity>();
        if (!e || !e->shell) return false;
        // The adapter lives on the stack and points at the caller's sink, so it is valid only
        // until shape_query returns. An empty sink is passed through unwrapped, because
        // named_sink::fn would otherwise call a sink that has nothing to call. The const_cast only
        // fits the context pointer's type; fn reads through it and writes nothing.
        const named_sink n{this, &sink};
        return e->shell->shape_query(
            ray, sink.empty() ? sink : ray_hit_sink{const_cast<named_sink*>(&n), &named_sink::fn});
    }
    bool box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return owner.is_alive(); }
    bool is_ray_testable() const override { return owner.is_alive(); }
    void release_form(bool) override {}
};

} // namespace

// Fills one request from the entity's flags and model, lets the factory build the shell, then sets
// it up: ray form, bone materials, placement, breaking. It assigns shell without releasing an
// earlier one, so the callers in this file check that there is none first. False means no shell
// was made, and nothing after the factory call has run.
bool centity::create_physics_shell(uint32_t kind, uint8_t group, const u_vector<str_shared>* fixed,
                                   bool restore, bool stored, archive_stream* reader, uint16_t version) {
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    physics_shell_request r;
    r.owner = get_self_ref();
    r.bound_owner = &shell_owner_link;
    r.mode = (entity_flags & entity_shell_flag2) != 0;
    // The visual's own physics model when it names one, else the model of the visual's name.
    const render_model* visual = model.get();
    r.model_name = visual && !visual->physics_names[0].is_null() && *visual->physics_names[0].c_str()
                       ? visual->physics_names[0]
                       : model_name();
    r.fixed_bones = fixed;
    r.group = group;
    r.kind = kind;
    // A nonzero kind gives shell_kind 0 whatever the flags say. With kind 0 the rigid flag
    // decides: 1 when it is set, 2 when it is not.
    r.shell_kind = kind != 0 ? 0 : ((entity_flags & entity_rigid_shell) ? 1 : 2);
    r.keep_elements = (entity_flags & entity_keep_elements) != 0;
    r.build_flag = (entity_flags & entity_weapon_shell) != 0;
    r.restore = restore;
    r.stored = stored;
    r.reader = reader;
    r.version = version;
    shell = physics_shell_create(r);
    if (!shell) return false;
    // Made once and kept for later shells, since it finds the current shell through the entity. If
    // the allocation fails, the shell still works, but the entity is not marked collidable here.
    if (!shell_ray_form_) shell_ray_form_ = ref_ptr<cform>(new (std::nothrow) shell_ray_form(get_self_ref()));
    // The shell's bodies take rays: the spatial database reports the entity to ray queries.
    if (shell_ray_form_) set_spatial_flags(spatial_collidable, 0);
    // Each body's impacts name the game material the model gives its bone.
    if (k)
        for (uint32_t i = 0; i < shell->element_count(); ++i) {
            shell_element* e = shell->element(i);
            // Only an element whose material is still 0xFFFF takes one from the model; a material
            // already set is kept. When the model has none for the bone either, the element is
            // left as it is.
            if (!e || e->game_material() != 0xFFFF) continue;
            const uint16_t m = k->map_id(e->bone_id());
            if (m != bone_none) e->set_game_material(m);
        }
    // The bodies are built around the model's origin; they start where the entity stands unless a
    // saved state placed them.
    if (!restore && !stored) shell->teleport_to_owner(world);
    if (shell->is_breakable()) {
        // The object's own threshold and effects; names outlive the shell with the entity.
        shell->set_break_threshold(break_impulse_threshold);
        shell->set_break_particles(break_particles.c_str());
        shell->set_death_particles(death_particles.c_str());
    }
    // Records what the shell was built from: a checksum of the physics model's name, the
    // skeleton's checksum and its bone count. Without a skeleton the last two are 0.
    shell_model_src = crc32_text(shell_text(r.model_name));
    shell_skeleton_src = s ? s->crc() : 0;
    shell_bone_count = s ? s->bone_count() : 0;
    if (physics_shell_is_breakable(*shell) && !on_parent_bone()) schedule_world_update();
    return true;
}

// May be called without a shell, as before_attach and release_controller do: the runtime flag and
// the water count are reset either way. The world's actions are notified while the shell pointer
// is still valid, so this must stay ahead of the release.
void centity::destroy_physics_shell() {
    // Actions holding the shell let go of it before it goes.
    if (shell && g_physics_world) g_physics_world->actions().notify_removed(shell);
    if (shell) physics_shell_release(shell);
    entity_flags &= ~entity_shell_at_runtime;
    // The bodies go without leaving the water: no leave will come for them.
    bodies_in_water_ = 0;
}

// Two outcomes: an entity without entity_physics loses its shell altogether, while one with it
// keeps the shell and has it switched to kinematic. The two flags are cleared in both cases, even
// with no shell.
void centity::physics_freeze() {
    if (shell) {
        if (!(entity_flags & entity_physics))
            destroy_physics_shell();
        else
            shell->set_mode(true);
    }
    entity_flags &= ~(entity_shell_at_runtime | entity_left_hands);
}

// Does nothing if a shell exists, the model has no skeleton, the entity is being destroyed, or its
// flags forbid a shell. The new shell takes its mode from entity_kinematic, and only a simulated
// one is woken.
void centity::physics_activate() {
    const skeleton_instance* k = get_kinematics();
    if (shell || !k || !k->get_skeleton() || (state_flags & uobject_destroying) ||
        (entity_flags & entity_never_shell))
        return;
    entity_flags |= entity_shell_at_runtime;
    if (!create_physics_shell(0, collision_group(), nullptr, false, false, nullptr, 0)) return;
    const bool kinematic = (entity_flags & entity_kinematic) != 0;
    shell->set_mode(kinematic);
    if (!kinematic) shell->wake_up();
}

// Applies only to an entity hanging on a parent's bone that has no shell yet. The new shell is
// woken at once. Unless entity_physics is set, the entity is also marked for rest_release, which
// takes the shell away once its bodies have settled.
void centity::shell_on_death() {
    const skeleton_instance* k = get_kinematics();
    if (!on_parent_bone() || shell || !k || !k->get_skeleton()) return;
    entity_flags = (entity_flags & ~entity_from_visual) | entity_shell_at_runtime;
    if (!create_physics_shell(0, collision_group(), nullptr, false, false, nullptr, 0)) return;
    shell->wake_up();
    if (!(entity_flags & entity_physics)) entity_flags |= entity_release_at_rest;
}

// Meant to be called repeatedly; it waits for the bodies to move and then to stop. With awake
// counts of 0, 3 and 0 over three calls, the first does nothing, the second sets
// entity_seen_moving and the third destroys the shell. Without that flag, a shell whose bodies had
// not yet started moving would be removed at once.
void centity::rest_release() {
    if (!(entity_flags & entity_release_at_rest)) return;
    constexpr uint32_t done = entity_physics | entity_release_at_rest | entity_seen_moving;
    // The shell went some other way, so there is nothing left to wait for and the marks are
    // cleared.
    if (!shell) {
        entity_flags &= ~done;
        return;
    }
    if (shell->awake_count() != 0) {
        entity_flags |= entity_seen_moving;
        return;
    }
    if (entity_flags & entity_seen_moving) {
        entity_flags &= ~done;
        destroy_physics_shell();
    }
}

void centity::vs_set_collision_group(uint8_t group) {
    if (!shell) {
        log_printf("!G can not setup collision group, physics shell does not exist!");
        return;
    }
    shell->set_filter_group(group);
}

// The shell is moved to world, not to m, so the base call has to come first to put the new
// placement there.
void centity::set_transform(const matrix& m, uint32_t option) {
    uobject_effect::set_transform(m, option);
    if (shell) shell->teleport_to_owner(world);
}

// Overwrites only the translation row of m with the first three floats of the interpolated state,
// leaving its rotation alone. An entity with a live parent is placed by that parent, so it takes
// nothing here. On false, m is unchanged.
bool centity::pull_replicated_position(matrix& m) {
    if (!net_interp || live_parent()) return false;
    float from[4] = {}, state[4] = {};
    int extrapolated = 1;
    if (!net_interp->interpolate_net_state(from, state, sizeof state, extrapolated)) return false;
    m.m[3][0] = state[0];
    m.m[3][1] = state[1];
    m.m[3][2] = state[2];
    return true;
}

void centity::on_placement_changed() {
    placement_frame = g_engine.game_frame.load(std::memory_order_relaxed);
    uobject_effect::on_placement_changed();
}

// Drops a change that is not newer than the last recorded one: with placement_frame at 120, frames
// 119 and 120 are ignored and 121 passes. 0xFFFFFFFF on either side means no frame is known and
// lets the change through. What gets recorded is the current game frame, not the argument.
void centity::on_placement_changed_at(uint32_t frame) {
    if (frame != 0xFFFFFFFFu && placement_frame != 0xFFFFFFFFu && frame <= placement_frame) return;
    on_placement_changed();
}

// Until the shell carries shell_attached, it is attached outright; later calls go through the
// variant that may decline.
void centity::set_attached_xform(const matrix& m, uint32_t time) {
    uobject_effect::set_attached_xform(m, time);
    if (!shell) return;
    if (!shell->test_flags(shell_attached))
        shell->attach_to_owner(m);
    else
        shell->attach_to_owner_if_allowed(m);
}

// Unlike physics_freeze, this destroys the shell even when entity_physics is set.
void centity::before_attach(uobject* parent) {
    uobject_effect::before_attach(parent);
    entity_flags &= ~entity_shell_at_runtime;
    destroy_physics_shell();
}

// Builds the shell for an entity about to come off its parent, unless it has one, has no skeleton,
// is being destroyed or is barred by its flags. Mode and waking are not handled here:
// after_detach_bone does both for a shell it finds, and calls physics_activate if there is none.
void centity::before_detach(uobject* parent) {
    uobject_effect::before_detach(parent);
    const skeleton_instance* k = get_kinematics();
    if (shell || !k || !k->get_skeleton() || (state_flags & uobject_destroying) ||
        (attach_flags & attach_flag_finish) || (entity_flags & entity_never_shell))
        return;
    // entity_from_visual ends up set exactly when entity_left_hands is set, whatever it was
    // before.
    entity_flags = (entity_flags & ~entity_from_visual) | entity_shell_at_runtime |
                   ((entity_flags & entity_left_hands) ? entity_from_visual : 0u);
    create_physics_shell(0, collision_group(), nullptr, false, false, nullptr, 0);
}

void centity::after_attach_bone(uobject* parent, uint16_t bone) {
    uobject_effect::after_attach_bone(parent, bone);
    if (shell) physics_freeze();
}

void centity::after_detach_bone(uobject* parent, uint16_t bone) {
    uobject_effect::after_detach_bone(parent, bone);
    if (!shell) {
        physics_activate();
        return;
    }
    const bool kinematic = (entity_flags & entity_kinematic) != 0;
    shell->set_mode(kinematic);
    if (!kinematic) shell->wake_up();
}

void centity::add_child(uobject* child, uint32_t flags) {
    uobject_effect::add_child(child, flags);
    if (child && uobject_is<inventory_item>(child))
        change_render_flags(render_keep_own_dao, render_holds_item);
}

void centity::release_controller() {
    destroy_physics_shell();
    uobject_effect::release_controller();
}

namespace {

// The object layer's hold on an entity's character controller: the controller goes with the last
// reference, and the entity forgets it then.
class character_controller_holder final : public entity_controller {
  public:
    // slot is a reference to the entity's own pointer, so the holder must not outlive the entity.
    // The constructor publishes the controller there, which is how get_movement_controller finds
    // it.
    character_controller_holder(entity_character_controller* c, entity_character_controller*& slot)
        : body(c), slot_(slot) {
        slot_ = c;
    }
    ~character_controller_holder() override {
        // Clears the slot only if it still names this controller, so a pointer to another one
        // stored there in the meantime is kept.
        if (slot_ == body) slot_ = nullptr;
        // Actions pushing its body let go of it before it goes.
        if (g_physics_world)
            g_physics_world->actions().notify_removed(static_cast<movement_controller*>(body));
        controller_factory::release(body);
    }
    // box_size holds half extents: a centre height of 0.9 with a size of 0.9 gives a box from 0 to
    // 1.8. Only the first of the controller's boxes is used.
    bool get_box(vec4f& min, vec4f& max) const override {
        const character_physics_params& p = body->params();
        const vec3f c = p.box_center[0], s = p.box_size[0];
        min = {c.x - s.x, c.y - s.y, c.z - s.z, 0.0f};
        max = {c.x + s.x, c.y + s.y, c.z + s.z, 0.0f};
        return true;
    }
    entity_character_controller* body;

  private:
    entity_character_controller*& slot_;
};

} // namespace

movement_controller* centity::get_movement_controller() const {
    return character_controller_;
}

// Brings the controller in line with entity_uses_controller and returns early when both already
// agree. An entity with entity_physics needs its shell first: without one nothing is made, and a
// later call tries again. When the flag is off, the existing controller is dropped.
void centity::update_controller() {
    const skeleton_instance* k = get_kinematics();
    const bool wanted = (entity_flags & entity_uses_controller) != 0;
    if ((controller.get() != nullptr) == wanted || !k || !k->get_skeleton()) return;
    const bool physics = (entity_flags & entity_physics) != 0;
    entity_character_controller* made = nullptr;
    if (wanted && (!physics || shell)) {
        vec3f lo{0, 0, 0}, hi{0, 0, 0};
        if (const render_model* m = model.get()) {
            lo = {m->box_min.x, m->box_min.y, m->box_min.z};
            hi = {m->box_max.x, m->box_max.y, m->box_max.z};
        }
        made = controller_factory::create(shell_owner_link.physics_self(), physics, g_physics_world,
                                          &game_character_host(), lo, hi);
    }
    if (made) {
        controller = ref_ptr<entity_controller>(new (std::nothrow)
                                                    character_controller_holder(made, character_controller_));
        // With no holder there is nothing that would release the new controller, so it is released
        // by hand. The entity's pointer was not touched, because the holder's constructor never
        // ran.
        if (!controller) controller_factory::release(made);
        set_controlled(controller.get() != nullptr);
    } else {
        drop_controller();
    }
    if (character_controller_) character_controller_->update();
}

// The controller is told to release while the pointer is still good: resetting the reference may
// destroy the holder, which deletes the controller and clears character_controller_.
void centity::drop_controller() {
    if (character_controller_) character_controller_->release(true);
    controller.reset();
    set_controlled(false);
}

void centity::bind_visual() {
    uobject_effect::bind_visual();
    update_controller();
}

// Mirrors bind_visual: the controller was made after the visual was bound, with the model's box,
// so it goes before the visual does.
void centity::unbind_visual() {
    drop_controller();
    uobject_effect::unbind_visual();
}

void centity::refresh_flags() {
    uobject_effect::refresh_flags();
    for (uint32_t i = 0; i < hit_watchers.size(); ++i) {
        // Starts at 1 for each watcher, so one that answers true without writing a value does not
        // count as a 0. The first 0 is enough to set the flag, hence the break.
        uint8_t out = 1;
        if (hit_watchers[i]->flags_query(out) && out == 0) {
            set_spatial_flags(spatial_fast_explosion, 0);
            break;
        }
    }
}

// Nested uses share one spatial bit: over up, up, down, down it is set by the first call and
// cleared by the fourth.
void centity::use_up() {
    if (++use_counter == 1) set_spatial_flags(0x200, 0);
}

void centity::use_down() {
    // An extra release is ignored; decrementing 0 would wrap the unsigned counter and leave the
    // bit set for good.
    if (use_counter == 0) return;
    if (--use_counter == 0) set_spatial_flags(0, 0x200);
}

bool centity::is_kinematic() const {
    return shell && shell->test_flags(shell_mode_kinematic) != 0;
}

// A simulated shell would fight the animation, so a motion that ends makes the shell kinematic
// while it plays, and on_motion_end_restore_non_kinematic turns that back. With no shell, a
// kinematic shell or no motion name, the base class plays it as is. An unknown motion returns null
// with the shell untouched.
playing_motion* centity::play_motion(const motion_descriptor& d, motion_listener* listener) {
    if (!shell || is_kinematic() || d.motion.is_null() || d.motion.empty())
        return uobject_effect::play_motion(d, listener);
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const uint16_t m = s ? s->find_motion(d.motion) : 0xFFFF;
    const skeleton::motion* mo = s ? s->get_motion(m) : nullptr;
    if (!mo) {
        debug_msg("!G object [%s] has no motion [%s]", shell_text(name), shell_text(d.motion));
        return nullptr;
    }
    // loop_mode 1 forces looping, 0 leaves it to the motion's own flag, and other values play
    // once. A looped motion has no end to restore the shell at, so it is played without switching
    // the mode.
    const bool looped = d.loop_mode == 1 || (d.loop_mode == 0 && (mo->flags & motion_flag_looped));
    if (looped) {
        log_printf("!G [%s] [%s] trying to play looped animation on entity with non-kinematic shell",
                   shell_text(name), shell_text(d.motion));
        return uobject_effect::play_motion(d, listener);
    }
    shell->set_mode(true);
    // The caller's end callback is kept aside because the copy's on_end is replaced by the
    // entity's own handler, which calls it afterwards.
    motion_end = d.on_end;
    motion_descriptor copy = d;
    copy.on_end =
        make_member_delegate<&centity::on_motion_end_restore_non_kinematic>(this, delegate::tag_entity);
    return uobject_effect::play_motion(copy, listener);
}

void centity::on_motion_end_restore_non_kinematic() {
    if (shell && is_kinematic()) shell->set_mode(false);
    // The callback is taken out and cleared before it is called, because it may start another
    // motion that stores its own in motion_end. The shell is simulated again by then, so such a
    // motion goes through the same switch.
    const delegate kept = motion_end;
    motion_end.clear();
    if (!kept.empty()) delegate(kept.target(), kept.function).call();
}

// ---- forces ------------------------------------------------------------------------------------------

float centity::force_weight(float min_force, float max_force, float random01, float d2, float falloff) {
    // A zero fall-off at the camera itself is 0/0: the camera's own spot takes the full force.
    if (!std::isfinite(d2)) return 0.0f;
    float t = 0.0f;
    // Squared values are compared, so no square root is needed and the force fades with the square
    // of the distance. With falloff 10 and d2 25, t is 0.25; a range of 2 to 6 at random01 0.5
    // gives 4, and the result is 3.
    const float f2 = falloff * falloff;
    if (f2 > 0.0f)
        t = d2 / f2;
    else
        t = d2 > 0.0f ? 1.0f : 0.0f;
    // Written as a negated test so that a NaN also becomes 0.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    float f = min_force;
    if (min_force < max_force) f = min_force + random01 * (max_force - min_force);
    const float w = (1.0f - t) * f;
    // Anything under 0.001, negative results included, becomes exactly 0, which vs_add_force takes
    // as nothing to apply.
    if (!std::isfinite(w) || w < 0.001f) return 0.0f;
    return w;
}

// Returns false in one case only: the entity has neither a shell nor a controller that accepts
// forces. The other early exits, such as a missing model, no camera or zero strength, return true.
// The strength depends on how far the entity's centre is from the camera.
bool centity::vs_add_force(const force_desc& f) {
    if (!g_physics_world) return true;
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!k) {
        debug_msg("!G cannot add force to object: %s - has no model", shell_text(name));
        return true;
    }
    if (!s) {
        debug_msg("!G cannot add force to object: [%s], model: [%s] has no skeleton", shell_text(name),
                  shell_text(model_name()));
        return true;
    }
    movement_controller* mover = get_movement_controller();
    if (mover && !mover->accepts_dynamic_forces()) mover = nullptr;
    if (!shell && !mover) {
        debug_msg("!G can not add force to object: [%s] - no physics shell or mov controller",
                  shell_text(name));
        return false;
    }
    vec3f camera{0.0f, 0.0f, 0.0f};
    uobject_services* services = uobject_get_services();
    if (!services || !services->camera_position(&camera)) return true;
    const vec3f c = get_center();
    const float dx = c.x - camera.x, dy = c.y - camera.y, dz = c.z - camera.z;
    // Fifteen random bits over 32767 give a value from 0 to 1 with both ends included.
    const float r = float(engine_random_step() & 0x7FFF) / 32767.0f;
    const float w = force_weight(f.min_force, f.max_force, r, dx * dx + dy * dy + dz * dz, f.falloff);
    if (w == 0.0f) return true;
    const vec3f force{f.direction.x * w, f.direction.y * w, f.direction.z * w};
    if (!std::isfinite(force.x) || !std::isfinite(force.y) || !std::isfinite(force.z)) return true;
    // -1: no due time, the force stays until it is withdrawn.
    const int32_t duration = f.continuous ? -1 : 0;
    // The mode picks the controller's body over the shell; either goes when the other is missing.
    if (mover && (f.mode == 1 || !shell)) {
        g_physics_world->actions().add(new (std::nothrow)
                                           force_action(mover, force, f.kind, f.passed, duration, this));
        return true;
    }
    const uint16_t bone = (f.bone.is_null() || f.bone.empty()) ? 0xFFFF : s->find_bone(f.bone);
    g_physics_world->actions().add(new (std::nothrow)
                                       force_action(shell, bone, force, f.kind, f.passed, duration, this));
    return true;
}

// Here request.mode fills kind, not the descriptor's own mode, which stays at its default. The
// result of the call is dropped.
void centity::vs_add_force(const script_force_request& request) {
    force_desc f;
    f.bone = request.bone;
    f.kind = request.mode ? 1 : 0;
    f.passed = request.local ? 1 : 0;
    f.min_force = request.min_amount;
    f.max_force = request.max_amount;
    f.direction = request.dir;
    f.falloff = request.max_influence_dst;
    f.continuous = request.continuous;
    vs_add_force(f);
}

void centity::vs_cancel_physics_actions() {
    if (!g_physics_world) return;
    g_physics_world->actions().remove_aimed_at(shell);
    g_physics_world->actions().remove_aimed_at(get_movement_controller());
}

bool centity::vs_queue_link_pairs(const link_pair_source& source) {
    entity_manager::physics_links* linker =
        g_entity_manager ? g_entity_manager->physics_world_links : nullptr;
    if (!g_physics_world || !linker) return false;
    return g_physics_world->actions().add(new link_pairs_action(get_self_ref(), source, *linker));
}

void centity::vs_cancel_actions_of(const void* source) {
    if (g_physics_world) g_physics_world->actions().remove_from(source);
}

void centity::set_kinematic(bool on) {
    if (g_physics_world && shell) shell->set_mode(on);
}

// Despite its name this blocks or allows breaking; set_kinematic is the one that changes the
// shell's mode.
void centity::set_shell_mode(bool on) {
    if (g_physics_world && shell) shell->set_breaking_blocked(on);
}

// -1 leaves a setting alone. For kinematic, 1 turns it on and other values turn it off; for mode,
// 0 blocks breaking and other values allow it.
void centity::set_kinematic_and_mode(int32_t kinematic, int32_t mode) {
    if (!g_physics_world || !shell) return;
    if (kinematic != -1) shell->set_mode(kinematic == 1);
    if (mode != -1) shell->set_breaking_blocked(mode == 0);
}

// Same scheme with -1, but the second argument has the opposite sense to the one in
// set_kinematic_and_mode: here 1 blocks breaking and 0 allows it.
void centity::vs_set_physics_props(int32_t kinematic, int32_t block_breaking) {
    if (!g_physics_world || !shell) return;
    if (kinematic != -1) shell->set_mode(kinematic == 1);
    if (block_breaking != -1) shell->set_breaking_blocked(block_breaking == 1);
}

bool centity::vs_add_attraction(const script_attraction_request& r, const weak_ref* satellites,
                                uint32_t count) {
    if (!g_physics_world) return false;
    attraction_params p;
    p.min_distance = r.min_distance, p.max_distance = r.max_distance;
    p.min_power = r.min_power, p.max_power = r.max_power;
    p.near_power = r.near_power, p.far_power = r.far_power;
    p.start_time = r.start_time, p.finish_time = r.finish_time;
    p.start_modif = r.start_modif, p.finish_modif = r.finish_modif;
    p.early_modif = r.early_modif, p.later_modif = r.later_modif;
    p.satellite_bone = r.satellite_bone;
    return g_physics_world->actions().add(
        new (std::nothrow) attraction_action(p, get_self_ref(), satellites, count, r.source));
}

// The source is the key that vs_add_attraction passed along with the action. A null one is refused
// here, so it never reaches the removal.
void centity::vs_remove_attraction(const void* source) {
    if (g_physics_world && source) g_physics_world->actions().remove_from(source);
}

bool centity::vs_attract(const attraction_params* block, const u_vector<weak_ref>& satellites) {
    if (!g_physics_world || !block) return false;
    return g_physics_world->actions().add(new attraction_action(block, get_self_ref(), satellites));
}
