// Script containers of entities: the own container, the script list that numbers containers in
// saved references, and the attached and detached containers of effect entities.
#include <cmath>

#include "core/log/log.h"
#include "game/entity/entity_classes.h"
#include "game/entity/vs_ref_list.h"

namespace {

// Turns a null C string into an empty one, since printf's %s must not get null.
const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

void append(vs_ref_list& list, const str_shared& name, const str_shared& reference, vs_container* c,
            const str_shared& owner) {
    // When memory runs out the entry is logged and left out, and the caller goes on with the next
    // one.
    if (!list.push_back(vs_ref_entry{name, reference, c}))
        log_printf("!G %s: out of memory for the script list", text_of(owner));
}

void append_all(vs_ref_list& list, const vs_ref_list& from, const str_shared& owner) {
    for (const vs_ref_entry& e : from)
        append(list, e.name, e.reference, e.container, owner);
}

// Stopped and deleted at once, entries taken from the first.
void delete_all(vs_ref_list& list) {
    while (!list.empty()) {
        vs_container* c = list[0].container;
        // The entry leaves the list before its container is cleared, so nothing reached from
        // clear() can find the dying container there.
        list.erase(0);
        if (!c) continue;
        c->clear();
        delete c;
    }
    list.reset();
}

} // namespace

// ---- uobject --------------------------------------------------------------------------------------

bool uobject::add_script(vs_container* c) {
    if (!c) return false;
    if (!scripts_.push_back(c)) return false;
    // Counted after the push, so the number is that of the last place. With two attached scripts
    // and this as the first class script of an effect entity, the place is 3, which
    // vs_container_at maps to scripts_[0].
    c->index = int32_t(vs_container_count() - 1);
    return true;
}

// Place 0 is the own container, which may be null; places from 1 are the class scripts. A place
// past the end gives null.
vs_container* uobject::vs_container_at(uint32_t i) const {
    if (i == 0) return own_script;
    return i - 1 < scripts_.size() ? scripts_[i - 1] : nullptr;
}

// The own container is made on first demand. The result is null when there is none and create is
// false, or when the allocation fails.
vs_container* uobject::get_script_list(bool create) {
    if (!own_script && create) own_script = new (std::nothrow) vs_container(this);
    return own_script;
}

void uobject::list_own_script(vs_ref_list& list) {
    static const str_shared own_name("_vs");
    // Listed even while own_script is null, so the entries after it keep the places
    // vs_container_at gives them.
    append(list, own_name, str_shared(""), own_script, name);
}

void uobject::list_class_scripts(vs_ref_list& list) {
    for (vs_container* c : scripts_)
        append(list, c->name, str_shared(""), c, name);
}

void uobject::list_script_refs(vs_ref_list& list) {
    list_own_script(list);
    list_class_scripts(list);
}

void uobject::release_script_list() {
    if (own_script) {
        own_script->clear();
        delete own_script;
        own_script = nullptr;
    }
    while (!scripts_.empty()) {
        // Taken from the back and popped before clear(), so scripts_ never holds a container that
        // is being deleted.
        vs_container* c = scripts_[scripts_.size() - 1];
        scripts_.pop_back();
        c->clear();
        delete c;
    }
    scripts_.free();
}

// ---- uobject_effect -------------------------------------------------------------------------------

uobject_effect::~uobject_effect() {
    for (vs_sound_record& r : vs_sounds)
        delete r.sound;
    if (!script_lists) return;
    delete_all(script_lists->detached);
    delete_all(script_lists->attached);
    delete script_lists;
    script_lists = nullptr;
}

bool uobject_effect::vs_attach_script(const str_shared& script_name, const str_shared& reference) {
    if (script_lists) {
        // Names are unique among attached scripts only; one still waiting in the detached list
        // does not block a new attachment of the same name.
        for (const vs_ref_entry& e : script_lists->attached) {
            if (e.name != script_name) continue;
            log_printf("!VS [%s][%s] is already attached to [%s]", text_of(script_name), text_of(reference),
                       text_of(name));
            return false;
        }
    }
    vs_container* c = new (std::nothrow) vs_container(this);
    if (!c) return false;
    // Loaded before it is listed, so a script that fails to load leaves the lists untouched.
    if (!c->load_from_script(reference, true, false)) {
        delete c;
        return false;
    }
    if (!script_lists) script_lists = vs_attachment_lists::create();
    if (!script_lists || !script_lists->attached.push_back(vs_ref_entry{script_name, reference, c})) {
        log_printf("!G %s: out of memory for the attached script [%s]", text_of(name), text_of(script_name));
        c->clear();
        delete c;
        // The lists object may have been created just above for this script; an empty one is not
        // kept.
        if (script_lists && script_lists->empty()) {
            delete script_lists;
            script_lists = nullptr;
        }
        return false;
    }
    // The delegate gets 0 here and 1 when release_detached_scripts lets the container go. It is
    // called after the listing, so the script is already found among the attached ones.
    if (!c->attach_delegate.empty()) c->attach_delegate.call<void, uint32_t>(0);
    c->attached();
    return true;
}

// Finds the script by name, or by container when the name is empty, and moves its entry to the
// detached list. The container itself lives on until release_detached_scripts, so a script can
// detach itself while it runs.
bool uobject_effect::vs_detach_script(const str_shared& script_name, const str_shared& reference,
                                      const vs_container* c) {
    vs_ref_list* attached = script_lists ? &script_lists->attached : nullptr;
    for (uint32_t i = 0; attached && i < attached->size(); ++i) {
        const vs_ref_entry& e = (*attached)[i];
        const bool match = script_name.empty() ? e.container == c : e.name == script_name;
        if (!match) continue;
        // Copied before the erase: if the push fails, the script simply stays attached, and e,
        // which refers into the attached list, is still valid while it is copied.
        if (!script_lists->detached.push_back(e)) {
            log_printf("!G %s: out of memory for the detached script [%s]", text_of(name),
                       text_of(script_name));
            return false;
        }
        attached->erase(i);
        return true;
    }
    log_printf("!VS [%s][%s] not found in [%s]", text_of(script_name), text_of(reference), text_of(name));
    return false;
}

void uobject_effect::release_detached_scripts() {
    if (!script_lists) return;
    vs_ref_list& detached = script_lists->detached;
    // Emptiness is tested again after each container, so an entry added to the list by the
    // delegate or by clear() is handled in the same pass.
    while (!detached.empty()) {
        vs_container* c = detached[0].container;
        detached.erase(0);
        if (!c) continue;
        if (!c->attach_delegate.empty()) c->attach_delegate.call<void, uint32_t>(1);
        c->clear();
        // It may be the script whose block asked for the detach: it goes once that call is over.
        if (!c->queue_delete()) delete c;
    }
    detached.reset();
    if (script_lists->empty()) {
        delete script_lists;
        script_lists = nullptr;
    }
}

// The order (own, attached, detached, class scripts) must match vs_container_at, or a place in
// this list would name another container there.
void uobject_effect::list_script_refs(vs_ref_list& list) {
    list_own_script(list);
    if (script_lists) {
        append_all(list, script_lists->attached, name);
        append_all(list, script_lists->detached, name);
    }
    list_class_scripts(list);
}

void uobject_effect::release_script_list() {
    // The own and class containers go first, then the detached and attached ones. Unlike
    // release_detached_scripts, this neither calls the attach delegate nor queues a deletion.
    uobject::release_script_list();
    if (!script_lists) return;
    delete_all(script_lists->detached);
    delete_all(script_lists->attached);
    delete script_lists;
    script_lists = nullptr;
}

uint32_t uobject_effect::vs_container_count() const {
    const uint32_t lists = script_lists ? script_lists->attached.size() + script_lists->detached.size() : 0;
    // The 1 is the own container's place, counted whether or not that container exists.
    return 1 + lists + class_script_count();
}

vs_container* uobject_effect::vs_container_at(uint32_t i) const {
    if (i == 0 || !script_lists) return uobject::vs_container_at(i);
    const uint32_t a = script_lists->attached.size(), d = script_lists->detached.size();
    // With two attached and one detached, places 1 and 2 are attached, 3 is detached, and 4
    // becomes place 1 of the base, its first class script.
    if (i <= a) return script_lists->attached[i - 1].container;
    if (i <= a + d) return script_lists->detached[i - 1 - a].container;
    return uobject::vs_container_at(i - a - d);
}

void uobject_effect::update(uint32_t time, matrix& m) {
    uobject::update(time, m);
    if (particle_effect* fx = particles_visual.get()) {
        // By default the effect gets the full world matrix with unit scale; the two flags below
        // change that, and particles_local wins when both are set.
        vec3f velocity{0, 0, 0};
        get_velocity(velocity);
        matrix at = world;
        vec3f scale{1, 1, 1};
        if (state_flags & particles_local) {
            // Moving with the entity: the effect keeps its own frame and takes the entity's scale.
            auto length = [&](int r) {
                return std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] +
                                 world.m[r][2] * world.m[r][2]);
            };
            // The lengths of the world matrix's first three rows: an entity scaled to twice its
            // size gives 2, 2, 2.
            scale = {length(0), length(1), length(2)};
            at = matrix::identity();
        } else if (state_flags & particles_position_only) {
            // Replaces the rotation and scale part by identity; row 3, the position, stays.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    at.m[r][c] = r == c ? 1.0f : 0.0f;
        }
        fx->set_emitter(at, scale, velocity, sector_sync && !parent.is_alive());
        if (!fx->is_alive()) particles_visual.reset();
    }
    // Detached scripts are released only while sector_sync is off. update_mask withholds 0x2000 as
    // long as some are waiting, which makes refresh_update_state turn sector_sync off, so the
    // release comes with a later update.
    if (!sector_sync && script_lists && !script_lists->detached.empty()) release_detached_scripts();
}

uint32_t uobject_effect::update_mask(uint32_t time) {
    // A playing effect needs its emitter moved every update.
    const uint32_t mask = uobject::update_mask(time) | (particles_visual ? 0x2u : 0u);
    return script_lists && !script_lists->detached.empty() ? mask & ~0x2000u : mask;
}

vs_attachment_lists* vs_attachment_lists::create() {
    return new (std::nothrow) vs_attachment_lists;
}
