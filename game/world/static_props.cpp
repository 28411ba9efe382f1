// Static props and the static breakable objects: collision from the model, one update, then rest;
// breakables take hits, die once and either show their die model or leave the level.
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/world/world_classes.h"
#include "physics/world/forms/cform.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/static_collision.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"

namespace {

const char* prop_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

} // namespace

// ---- the collision object ---------------------------------------------------------------------------

static_collision_controller::~static_collision_controller() {
    detach_form();
}

// The form is told to release itself before the reference is dropped. A second call does nothing,
// so release_collision and the destructor may both come here.
void static_collision_controller::detach_form() {
    if (!form) return;
    form->release_form(true);
    form.reset();
}

// ---- the static prop --------------------------------------------------------------------------------

static_prop::~static_prop() = default;

const cform* static_prop::collision_form() const {
    // The cast is unchecked: a static prop's controller must be a static_collision_controller or
    // null.
    const auto* c = static_cast<const static_collision_controller*>(controller.get());
    return c ? c->form.get() : nullptr;
}

// No form is made for a prop without a model or with all three settings at their defaults. The old
// collision is replaced once the new form and controller both exist, so a failure on the way
// leaves it in place.
void static_prop::create_collision(bool collide, uint8_t group, bool flag2) {
    if (!model || !(collide || group != default_group || flag2)) return;
    if (!g_physics_world) return;
    ref_ptr<cform> form = cform_factory::instance().create_static_form(get_self_ref(), collide, group, flag2);
    if (!form) return;
    ref_ptr<static_collision_controller> c(new (std::nothrow) static_collision_controller);
    if (!c) {
        form->release_form(true);
        return;
    }
    c->form = form;
    // The old form is detached by hand, because the old controller's destructor waits for its last
    // reference, which may be held elsewhere.
    if (auto* old = static_cast<static_collision_controller*>(controller.get())) old->detach_form();
    controller = ref_ptr<entity_controller>(c.get());
}

// The outputs are set to the defaults first, so callers can use them even when the result is
// false.
bool static_prop::collision_params(bool& collide, uint8_t& group, bool& flag2) const {
    collide = false;
    group = default_group;
    flag2 = false;
    const auto* c = static_cast<const static_collision_controller*>(controller.get());
    if (!c || !c->form || c->form->kind != cform::kind_static) return false;
    const auto* f = static_cast<const static_collision_object*>(c->form.get());
    collide = f->answers_boxes();
    group = uint8_t(f->group());
    flag2 = f->uses_part_groups();
    return true;
}

// Undoes create_collision and the flags that go with it; die uses it before building the collision
// of the die model.
void static_prop::release_collision() {
    if (auto* c = static_cast<static_collision_controller*>(controller.get())) c->detach_form();
    controller.reset();
    state_flags &= ~uobject_controlled;
    set_spatial_flags(0, spatial_collidable);
}

bool static_prop::io_collision(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    bool collide = false, flag2 = false;
    uint8_t group = default_group;
    if (writing) collision_params(collide, group, flag2);
    // Bit 2 is the second collision flag itself before version 24 and its negation from then on;
    // saves always write the newer form.
    const bool negated = writing || version >= 24;
    // From version 24 on, bit 2 is set when flag2 is off: a prop with no collision, no fixed
    // sector and flag2 off saves 4. The same 4 read from version 20 turns flag2 on.
    uint8_t flags =
        uint8_t((collide ? 1 : 0) | ((state_flags & fixed_sector) ? 2 : 0) | ((flag2 != negated) ? 4 : 0));
    if (!io(ar, "flags", io_bits8(flags))) return false;
    if (!io(ar, "collision_group", group)) return false;
    if (writing) return true;
    collide = (flags & 1) != 0;
    const bool fixed = (flags & 2) != 0;
    flag2 = ((flags & 4) != 0) != negated;
    state_flags = fixed ? state_flags | fixed_sector : state_flags & ~fixed_sector;
    state_flags |= uobject_active;
    // Up to version 15 the group byte is read, to keep the archive in step, but 0 is used in its
    // place.
    create_collision(collide, version > 15 ? group : 0, flag2);
    set_controlled(controller.get() != nullptr);
    // A fixed prop is put in sector 0 and marked to keep it.
    if (fixed) {
        set_sector_id(0);
        state_flags |= uobject_keep_sector;
        schedule_world_update();
        set_spatial_flags(spatial_oflag4, 0);
    }
    return true;
}

bool static_prop::load_config(archive_stream& ar, uint16_t version) {
    return uobject::load_config(ar, version) && io_collision(ar, version);
}

void static_prop::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    io_collision(ar, 24);
}

// The collision goes last, after the base has finished its own teardown.
void static_prop::destroy() {
    uobject::destroy();
    release_collision();
}

void static_prop::update_post(uint32_t time) {
    uobject::update_post(time);
    // This takes the prop off the updates after one pass; code that needs another, such as die,
    // calls schedule_world_update.
    set_rest_counter(7);
    on_frame_list = 0;
    wants_timed_updates = 0;
}

// ---- the static breakable ---------------------------------------------------------------------------

float breakable_health::apply_hit(const hit_desc& h) {
    // The damage depends on the power alone; the bone that was hit makes no difference here.
    return apply_damage(h.power);
}

float breakable_piece::apply_hit(const hit_desc& h) {
    return apply_damage(h.power);
}

void uobject_static_breakable::die_of(const hit_desc& h) {
    die(h.initiator);
}

uobject_static_breakable::~uobject_static_breakable() {
    if (script_lists) {
        vs_ref_list::release_all(script_lists->attached, false);
        vs_ref_list::release_all(script_lists->detached, false);
        delete script_lists;
        script_lists = nullptr;
    }
}

// The lists exist while at least one of them has an entry, so a null pointer means no attached and
// no detached scripts.
void uobject_static_breakable::free_empty_lists() {
    if (script_lists && script_lists->empty()) {
        delete script_lists;
        script_lists = nullptr;
    }
}

bool uobject_static_breakable::io_breakable(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    if (!io(ar, "health", health)) return false;
    if (writing)
        static_prop::save_config(ar);
    else if (!static_prop::load_config(ar, version))
        return false;
    // The name is read into a copy, so a failed read leaves die_model_name and die_model as they
    // were. Fields read straight into place, such as health and die_sound, have no such
    // protection.
    str_shared model_name = die_model_name;
    // Bit 1 of the class's key options would store the name as its CRC; both classes keep the text.
    constexpr uint32_t key_option_crc = 2;
    const bool as_crc = (die_model_key_options() & key_option_crc) != 0;
    if (!(as_crc ? io(ar, "die_model", io_crc(model_name))
                 : io(ar, "die_model", io_tagged(archive_string_kind::ref_model, model_name))))
        return false;
    if (!io(ar, "die_sound", io_tagged(archive_string_kind::choose, die_sound))) return false;
    if (!io(ar, "die_sound_type", die_sound_type)) return false;
    if (!io(ar, "die_particles", io_tagged(archive_string_kind::particles, die_particles))) return false;
    bool ignore = ignore_rotation != 0;
    // This setting has no field of its own: it lives in the spatial flags and goes back through
    // set_ai_los_flag.
    bool block_los = (spatial_flags() & spatial_block_ai_los) != 0;
    if (!io(ar, "die_particles_ignore_rotation", ignore)) return false;
    if (!io(ar, "block_ai_los", block_los)) return false;
    if (writing) {
        static const vs_ref_list none;
        vs_ref_list::save(ar, script_lists ? script_lists->attached : none, "commons_vs");
        return !ar.failed();
    }
    ignore_rotation = ignore ? 1 : 0;
    set_ai_los_flag(block_los);
    die_model_name = model_name;
    die_model.reset();
    // A die model that cannot be loaded is logged and does not fail the load; die_model stays
    // null, and die then takes the object out of the level. For a prop with collision the physics
    // model is requested now, ahead of the death.
    if (!model_name.empty()) {
        die_model =
            g_render ? g_render->model_with_modificators(model_name.c_str(), 1) : ref_ptr<render_model>();
        if (!die_model)
            log_printf("!G static breakable [%s]: die model [%s] cannot be loaded", prop_text(name),
                       prop_text(model_name));
        else if (controller && g_physics_world && g_physics_world->models())
            g_physics_world->models()->get(model_name, ph_model_waiter());
    }
    vs_ref_list attached;
    if (!vs_ref_list::load(ar, attached, this, "commons_vs")) return false;
    // The lists are allocated when there is something to keep; most callers test the pointer
    // first.
    if (!attached.empty()) {
        if (!script_lists) script_lists = new (std::nothrow) vs_attachment_lists;
        if (!script_lists) return false;
        for (const vs_ref_entry& e : attached)
            script_lists->attached.push_back(e);
    }
    return !ar.failed();
}

// "health" comes before the prop's configuration and the entity base's inside it.
bool uobject_static_breakable::load_config(archive_stream& ar, uint16_t version) {
    return io_breakable(ar, version);
}

void uobject_static_breakable::save_config(archive_stream& ar) {
    io_breakable(ar, 24);
}

// The detached scripts belong to the saved state, while the attached ones come with the
// configuration.
bool uobject_static_breakable::load_state(archive_stream& ar, uint16_t version) {
    if (!uobject::load_state(ar, version)) return false;
    vs_ref_list detached;
    if (!vs_ref_list::load(ar, detached, this, "removed_vs")) return false;
    if (detached.empty()) return true;
    if (!script_lists) script_lists = new (std::nothrow) vs_attachment_lists;
    if (!script_lists) return false;
    for (const vs_ref_entry& e : detached)
        script_lists->detached.push_back(e);
    return true;
}

void uobject_static_breakable::save_state(archive_stream& ar) {
    uobject::save_state(ar);
    static const vs_ref_list none;
    vs_ref_list::save(ar, script_lists ? script_lists->detached : none, "removed_vs");
}

void uobject_static_breakable::update(uint32_t time, matrix& m) {
    static_prop::update(time, m);
    // The detached scripts wait here until sector_sync is clear; after their release the lists are
    // freed if nothing is left in them.
    if (sector_sync || !script_lists) return;
    vs_ref_list::release_all(script_lists->detached, true);
    free_empty_lists();
}

// The order is own script, attached, detached, then those of the class. vs_container_count and
// vs_container_at follow the same order, so a change to one needs the same change in the others.
void uobject_static_breakable::list_script_refs(vs_ref_list& list) {
    list_own_script(list);
    if (script_lists) {
        for (const vs_ref_entry& e : script_lists->attached)
            list.push_back(e);
        for (const vs_ref_entry& e : script_lists->detached)
            list.push_back(e);
    }
    list_class_scripts(list);
}

uint32_t uobject_static_breakable::vs_container_count() const {
    const uint32_t lists = script_lists ? script_lists->attached.size() + script_lists->detached.size() : 0;
    return 1 + lists + class_script_count();
}

vs_container* uobject_static_breakable::vs_container_at(uint32_t i) const {
    // Index 0 is the object's own container. With 2 attached and 1 detached, 1 and 2 are attached,
    // 3 is detached, and 4 goes to the base as index 1, the first past its own.
    if (i == 0 || !script_lists) return uobject::vs_container_at(i);
    const uint32_t a = script_lists->attached.size(), d = script_lists->detached.size();
    if (i <= a) return script_lists->attached[i - 1].container;
    if (i <= a + d) return script_lists->detached[i - 1 - a].container;
    return uobject::vs_container_at(i - a - d);
}

void uobject_static_breakable::release_script_list() {
    static_prop::release_script_list();
    if (!script_lists) return;
    vs_ref_list::release_all(script_lists->detached, false);
    vs_ref_list::release_all(script_lists->attached, false);
    free_empty_lists();
}

// False means that the hit was not handled here: it was replicated, the object is excluded, or the
// hit is local only. True does not mean damage, as hits below 0.05 without the gate flag also give
// true.
bool uobject_static_breakable::hit(hit_desc& h) {
    // A power that is not a number would leave a health that is neither whole nor broken.
    if (!std::isfinite(h.power)) return false;
    if (uobject::net_replicate_hit(this, h, false)) return false;
    if (state_flags & uobject_excluded) return false;
    if (h.flags & hit_flag_local_only) return false;
    if (!(h.flags & hit_flag_damage_gate) && h.power < 0.05f) return true;
    const float before = health;
    // 1000 and above is indestructible.
    if (accepts_hits() && health < 1000.0f) apply_hit(h);
    // Health must go from above zero to zero or below: from 5 to -3 counts, while an object that
    // die has left at -1 cannot cross again.
    const bool crossed = before > 0.0f && health <= 0.0f;
    if (g_engine.network) {
        // In a network game the death comes with a hit that carries the kill flag. A crossing seen
        // here is just sent on, and health is held at 0.01 until such a hit arrives.
        if ((h.flags & hit_flag_kill) && before > 0.0f) {
            die_of_hit(h);
        } else if (crossed) {
            health = 0.01f;
            uobject::net_replicate_hit(this, h, true);
        }
        return true;
    }
    if (crossed) {
        // The death is queued, not run inside the hit. Health goes back to 0.01 in either case, so
        // an object that may not die stays standing with a sliver of health.
        if (may_die() && g_entity_manager) g_entity_manager->queue_death(get_self_ref(), h);
        health = 0.01f;
    }
    return true;
}

void uobject_static_breakable::die(const weak_ref&) {
    // Below zero on purpose: hit then finds no health above zero before the damage and starts no
    // second death.
    health = -1.0f;
    set_spatial_flags(0, spatial_spawned);
    if (!die_sound.empty()) play_sound_at(this, die_sound, die_sound_type, "uobject_static_breakable::die");
    if (!die_particles.empty())
        spawn_particles_at(this, die_particles, str_shared(), matrix_43T::identity(), false,
                           ignore_rotation != 0);
    if (die_model) {
        bool collide = false, flag2 = false;
        uint8_t group = default_group;
        // The settings are read before release_collision drops the form that holds them. The new
        // collision is created after the model is swapped, since create_collision works from the
        // current model, and set_controlled restores the flag that the release cleared.
        collision_params(collide, group, flag2);
        release_collision();
        unbind_visual();
        model = die_model;
        bind_visual();
        create_collision(collide, group, flag2);
        set_controlled(controller.get() != nullptr);
        // The object was at rest, so the changed model and collision need a new update.
        schedule_world_update();
    } else if (g_game) {
        g_game->queue_removal(get_self_ref());
    }
    // Breakables never run on_dead: the base death skips it for them.
}

void uobject_static_breakable::vs_hit(const script_hit_block& block) {
    hit_desc h;
    // Defaults for what the block may leave out: a power of 1 and no particular bone.
    h.power = 1.0f;
    h.bone = 0xFFFF;
    // The hit goes ahead when hit_from_block returns false; true stops it.
    if (!hit_from_block(h, block)) hit(h);
}

// ---- the advanced breakable -------------------------------------------------------------------------

bool breakable_advanced::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject_static_breakable::load_config(ar, version)) return false;
    if (!io(ar, "breacked", breacked)) return false;
    // The bones have to show the loaded state straight away, as no hit will come to set them.
    set_breacked_bones(breacked);
    if (breacked) schedule_world_update();
    return true;
}

void breakable_advanced::save_config(archive_stream& ar) {
    uobject_static_breakable::save_config(ar);
    io(ar, "breacked", breacked);
}

// Bone ids belong to the model that is bound, so they are looked up again at each bind, including
// the swap to the die model. Without a skeleton or section both become 0xFFFF.
void breakable_advanced::bind_visual() {
    uobject_static_breakable::bind_visual();
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const breakable_advanced_section* c = own_params;
    bone_solid_id = s && c ? s->find_bone(c->bone_solid) : uint16_t(0xFFFF);
    bone_breacked_id = s && c ? s->find_bone(c->bone_breacked) : uint16_t(0xFFFF);
}

void breakable_advanced::set_breacked_bones(bool broken) {
    skeleton_instance* k = get_kinematics();
    if (!k) return;
    // Each bone is checked by itself, so a model may have one of the two, both or neither.
    if (bone_solid_id != 0xFFFF) k->set_bone_visible(bone_solid_id, broken);
    if (bone_breacked_id != 0xFFFF) k->set_bone_visible(bone_breacked_id, !broken);
}

// The mark does not wait for health to run out: a hit the base answers with true is enough, and it
// is set again on each later one.
bool breakable_advanced::hit(hit_desc& h) {
    if (!uobject_static_breakable::hit(h)) return false;
    breacked = true;
    set_breacked_bones(true);
    schedule_world_update();
    return true;
}

void breakable_advanced::update_post(uint32_t time) {
    // Going straight to the base skips the rest that static_prop sets, so a breacked object is not
    // put to rest here, while a whole one is.
    if (breacked)
        uobject::update_post(time);
    else
        static_prop::update_post(time);
}
