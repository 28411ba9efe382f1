/*
 * Turns a request into a physics shell and takes shells back. build picks the class, binds the
 * owner and lists the fixed bones; setup then makes the bodies, restores saved state and ties
 * simulated bodies to the skeleton, while new cloth takes a road of its own. If the model is still
 * being read, the shell gets a box for now and a wait entry sends it through rebuild later. The
 * live list and the deferred list each have their own spin lock. A released live shell is emptied
 * at once but deleted by a later drain.
 */
#include "physics/shells/shell_builder.h"
#include "physics/shells/cloth_physics_shell.h"

#include "physics/shells/shell_breakable.h"

#include <cmath>

#include "core/log/log.h"
#include "core/archive/archive_stream.h"
#include "physics/shells/shell_lock.h"
#include "physics/shells/shell_state.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/world/physics_world.h"
#include "platform/physics_sdk/px_sdk.h"

namespace {

// An empty or inverted box must still give a body of positive mass.
float half_extent(float lo, float hi) {
    // The sign is dropped, so an inverted pair works like a proper one: lo 2 and hi -1 give 1.5,
    // while lo equal to hi gives 0.01.
    const float h = std::fabs((hi - lo) * 0.5f);
    return h < 0.01f ? 0.01f : h;
}

const char* text_of(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

} // namespace

// ---- the shell's own parts of the road -------------------------------------------------------

bool cphysics_shell::build_from_visual_model(const shell_scene& where, uint32_t serial) {
    set_flags(shell_from_visual);
    if (!where.sdk || !where.scene) return false;
    vec3f lo{-0.5f, -0.5f, -0.5f}, hi{0.5f, 0.5f, 0.5f};
    if (owner_) owner_->visual_box(lo, hi);
    const px::vec3 h{half_extent(lo.x, hi.x), half_extent(lo.y, hi.y), half_extent(lo.z, hi.z)};
    const px::vec3 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    // Bone 0 is the skeleton's root; without a skeleton the body stands for the whole object.
    const uint16_t root = 0;

    px::material* m = nullptr;
    where.sdk->get_materials(&m, 1, 0);
    px::rigid_dynamic* a = where.sdk->create_rigid_dynamic(px::transform{});
    if (!a) return false;
    px::shape* s = where.sdk->create_shape(px::geometry::make_box(h), m ? &m : nullptr, m ? 1 : 0, true, 3);
    if (!s) {
        a->release();
        return false;
    }
    // The box is shifted inside the body so that the body's origin stays at the object's origin:
    // lo.y 0 and hi.y 2 give half extent 1 and centre 1.
    s->set_local_pose(px::transform{{}, c});
    s->set_name("cphysics_shell::build_from_visual_model");
    a->attach_shape(*s);
    // These are half extents, so a unit cube weighs 3000 * 0.125 = 375 and the smallest box 0.003.
    a->set_mass(3000.0f * h.x * h.y * h.z);
    {
        // The filter is complete before the actor enters the scene, so no step sees the body with
        // a default one. Bits 5 to 9 of word0 hold the subgroup, 1 for a kind 4 shell and 0
        // otherwise; word1 carries the creation serial.
        px::scene_write_lock g(where.scene);
        px::filter_data d = s->simulation_filter();
        d.word0 = (d.word0 & ~0x3E0u) | ((test_flags(shell_kind_4) ? 1u : 0u) << 5);
        d.word1 = serial;
        s->set_simulation_filter(d);
        s->set_query_filter(d);
        where.scene->add_actor(*a);
    }
    shell_element* e = new shell_element;
    // The element joins the shell before it is bound, because bind publishes the body's record
    // through the element's owner. If the shell refuses it, the actor is already in the scene and
    // has to be released under the write lock.
    if (!add_element(e)) {
        delete e;
        px::scene_write_lock g(where.scene);
        a->release();
        return false;
    }
    e->bind(a, root, matrix::identity());
    return true;
}

// True means that the bone has an element, not that it is now fixed: freeze leaves a body alone
// when it is not dynamic or its fixing is blocked.
bool cphysics_shell::fix_bone(uint16_t bone) {
    shell_element* e = element_for_bone(bone);
    if (!e) return false;
    e->freeze();
    return true;
}

// Needs the elements to exist already; setup calls it with the shell's write guard held. A listed
// bone without an element is passed over.
void cphysics_shell::fix_listed_bones() {
    if (!fixed_bones_) return;
    for (uint16_t b : *fixed_bones_)
        fix_bone(b);
}

// ---- the builder -------------------------------------------------------------------------------

shell_scene shell_builder::scene_now() const {
    if (!world_) return where_;
    return shell_scene{world_->sdk(), world_->main_scene()};
}

// What the model library tells when a model a shell waited for is ready; the builder drops it
// when the shell goes, so that a late model finds no one.
class shell_builder::model_wait final : public physics_shell_holder {
  public:
    model_wait(shell_builder& b, cphysics_shell* s) : builder(b), shell(s) {}
    void on_model_ready(ph_model&) override { builder.model_ready(this); }
    const shell_ray_source* shell_rays() const override { return nullptr; }
    bool shell_box_query(const collision_box&, const ray_hit_sink&) const override { return false; }
    shell_builder& builder;
    cphysics_shell* shell;
};

// The library's last model is tried first, which spares the lookup and the wait object when shells
// of one name are built in a row. Null also stands for an empty name or a model without a holder.
const NX_SDK_DESC* shell_builder::physics_model(const str_shared& name, cphysics_shell* waiting) {
    ph_model_library* lib = world_ ? world_->models() : nullptr;
    if (!lib || name.is_null() || !*name.c_str()) return nullptr;
    ph_model* m = lib->last();
    if (m && m->name == name) return m->holder ? m->holder->desc() : nullptr;
    ph_model_waiter w;
    model_wait* wait = waiting ? new model_wait(*this, waiting) : nullptr;
    if (wait) {
        wait->add_ref();
        w.shell.set_object(static_cast<physics_shell_holder*>(wait));
    }
    m = lib->get(name, w);
    // A model still being read gives none now: the shell is built from the visual meanwhile and
    // waits; otherwise no one waits.
    if (wait) {
        // The wait is kept only while the model is missing. If the model is there, or the list
        // cannot grow, the reference is given back and a later notice finds no entry.
        if (!m && waits_.push_back(wait)) return nullptr;
        wait->release();
    }
    return m && m->holder ? m->holder->desc() : nullptr;
}

void shell_builder::model_ready(model_wait* w) {
    for (uint32_t i = 0; i < waits_.size(); ++i)
        if (waits_[i] == w) {
            // The shell is read and the entry erased first: release may end the wait, and rebuild
            // can add a new entry to waits_ while it looks up the model.
            cphysics_shell* s = w->shell;
            waits_.erase(i);
            // The library holds its own reference while it tells us.
            w->release();
            if (s) rebuild(*s);
            return;
        }
}

// A null shell drops the whole list. After an erase the index stays put, because another entry has
// moved into that place.
void shell_builder::forget_waits(const cphysics_shell* shell) {
    for (uint32_t i = 0; i < waits_.size();)
        if (!shell || waits_[i]->shell == shell) {
            model_wait* w = waits_[i];
            waits_.erase(i);
            w->release();
        } else {
            ++i;
        }
}

shell_builder::~shell_builder() {
    // Waits go first, so that a late model cannot call into a builder that is gone. Of the shells,
    // only those already queued are deleted here.
    forget_waits(nullptr);
    drain_deferred();
}

cphysics_shell* shell_builder::create(const physics_shell_request& request) {
    return build(nullptr, request);
}

cphysics_shell* shell_builder::build(cphysics_shell* existing, const physics_shell_request& request) {
    // Breakable kinds get the breakable shell (kind 1 with breaking blocked); cloth has no shell
    // yet.
    const uint32_t kind = physics_shell_class_kind(request);
    // Cloth is only built fresh: a stored request or an existing shell of kind 3 falls through to
    // the refusal below.
    if (kind == 3 && !existing && !request.stored) return build_cloth(request);
    if (kind != 0 && kind != 1 && kind != 2 && kind != 4) {
        if (request.stored && request.reader) request.reader->fail("no shell of this kind");
        return nullptr;
    }
    // An existing shell keeps its class whatever the kind says, which is why rebuild derives the
    // kind from the shell itself.
    cphysics_shell* shell = existing                   ? existing
                            : (kind == 1 || kind == 2) ? new cnxph_shell_breakable(services_, records_)
                                                       : new cphysics_shell(services_);
    if (world_ && !existing) shell->set_world(world_);
    if (kind == 4) shell->set_flags(shell_kind_4);
    if (kind == 1) shell->set_flags(shell_breaking_blocked);
    if (kind == 1 || kind == 2) shell->set_breakable(true);
    shell->set_flags(shell_alive);
    if (request.bound_owner && !existing) shell->bind_owner(request.bound_owner);

    // Names become bone indices here, and setup fixes those bones once the bodies exist. The name
    // "link" is skipped without a message; without a skeleton the other names are logged and
    // skipped.
    if (request.fixed_bones && shell->owner()) {
        static const str_shared link_name("link");
        skeleton_instance* k = shell->owner_skeleton();
        const skeleton* sk = k ? k->get_skeleton() : nullptr;
        for (const str_shared& name : *request.fixed_bones) {
            if (name == link_name) continue;
            const uint16_t b = sk ? sk->find_bone(name) : bone_none;
            if (b == bone_none) {
                log_printf("!G can't find fixing bone: [%s], model: [%s], object: [%s]", text_of(name),
                           shell->owner()->visual_model_name(), shell->owner()->owner_name());
                continue;
            }
            shell->add_fixed_bone(b);
        }
    }

    setup(*shell, request, request.counted);
    // A rebuilt shell is already listed. A second entry would outlast release, which removes one
    // and stops.
    if (!existing) {
        lock_guard<spin_lock> g(live_lock_);
        live_.push_back(shell);
    }
    return shell;
}

// Serves a new shell and one just emptied by rebuild. The bodies come first, because the filter
// group, the fixing, the saved state, the waking and the bone binding all work on the elements
// they bring.
void shell_builder::setup(cphysics_shell& shell, const physics_shell_request& request, bool counted) {
    if (counted) shell.set_flags(shell_counted);
    const uint32_t kind = physics_shell_class_kind(request);
    if ((kind == 1 || kind == 2) && !counted) shell.set_flags(shell_breakable_uncounted);
    if (request.keep_elements) shell.set_flags(shell_keep_elements);
    if (request.build_flag) shell.set_flags(shell_swept);
    // Groups wrap at 32, so 1 and 33 share a counter. An uncounted shell gets serial 0 and moves
    // no counter; rebuilding a counted shell takes a fresh serial.
    const uint32_t serial = counted ? counters_[request.group & 31]++ : 0;
    if (shell.element_count() == 0) {
        // The visual's second physics model is walked for counted shells only.
        const char* second_name = shell.owner() ? shell.owner()->physics_model_name(1) : "";
        const NX_SDK_DESC* second =
            counted && second_name && *second_name ? physics_model(str_shared(second_name)) : nullptr;
        const uint32_t built = shell.build_from_physics_model(
            scene_now(), physics_model(request.model_name, &shell), text_of(request.model_name), second,
            request.mode, request.build_flag, serial);
        if (!built && shell.test_flags(shell_alive)) shell.build_from_visual_model(scene_now(), serial);
    }
    shell.set_filter_group(request.group);
    if (!shell.test_flags(shell_alive)) return;
    {
        shell_write_guard g(shell.lock());
        shell.fix_listed_bones();
    }
    if (request.mode) shell.set_mode(true);
    shell_active_state* state = nullptr;
    if ((request.restore || request.stored) && request.reader) {
        // Read either way, so that what follows the state is found.
        ref_ptr<archive_stream> section = request.reader->open_section(0, "physics_shell");
        if (section)
            shell.load_active_state(*section, request.version, state);
        else
            log_printf("!G physics shell of [%s]: no saved state; the shell stays as built",
                       shell.owner() ? shell.owner()->owner_name() : "");
    }
    shell.apply_active_state(state);
    {
        shell_write_guard g(shell.lock());
        for (uint32_t i = 0; i < shell.element_count(); ++i) {
            shell_element* e = shell.element(i);
            if (!e->test_flags(element_wake_on_live)) continue;
            e->clear_flags(element_wake_on_live);
            e->wake_up();
        }
    }
    // Simulated elements drive their bones in the owner's skeleton.
    skeleton_instance* k = shell.owner_skeleton();
    if (k && !shell.test_flags(shell_mode_kinematic)) {
        shell_write_guard g(shell.lock());
        for (uint32_t i = 0; i < shell.element_count(); ++i) {
            shell_element* e = shell.element(i);
            if (!e->test_flags(element_simulated) || e->test_flags(element_visual_bound)) continue;
            e->set_flags(element_visual_bound);
            k->set_physics_bone(&shell, e->bone_id());
        }
    }
}

// Tries the world's parked shells first and builds from the shared model when none fits. The
// result does not enter live_, so take_simulated_poses and clear_live_shells pass it by.
cphysics_shell* shell_builder::build_cloth(const physics_shell_request& r) {
    cloth_model_cache* models = world_ ? world_->shared_cloth_models() : nullptr;
    cloth_registry* cloths = world_ ? world_->active_cloths() : nullptr;
    if (!models || !cloths) return nullptr;
    const matrix at = r.bound_owner ? r.bound_owner->owner_xform() : matrix::identity();
    if (shell_reuse_cache* parked = world_->reusable_shells()) {
        if (cphysics_shell* s = parked->reuse_shell(r.model_name, r.params, r.bound_owner)) {
            // Only cloth shells are ever parked.
            auto* c = static_cast<cnxph_cloth_shell*>(s);
            vec3f eye{0, 0, 0};
            float distance_sq = 0;
            if (services_ && services_->camera_position(eye)) {
                const float dx = eye.x - at.m[3][0], dy = eye.y - at.m[3][1], dz = eye.z - at.m[3][2];
                distance_sq = dx * dx + dy * dy + dz * dz;
            }
            if (r.soft_mesh) c->cloth().reset(at, distance_sq, *r.soft_mesh);
            c->activate(*cloths, r.soft_mesh);
            return s;
        }
    }
    const shared_cloth_model* m = models->get(r.model_name);
    const shell_scene where = scene_now();
    if (!m || m->model.vertices.empty() || !where.sdk || !where.scene) return nullptr;
    auto* c = new cnxph_cloth_shell(services_, r.params);
    if (!c->build(*where.sdk, *where.scene, *m, at)) {
        log_printf("!P cannot build the cloth of [%s]", text_of(r.model_name));
        delete c;
        return nullptr;
    }
    c->set_world(world_);
    c->set_flags(shell_alive);
    if (r.bound_owner) c->bind_owner(r.bound_owner);
    c->activate(*cloths, r.soft_mesh);
    return c;
}

// On false nothing has changed and the shell is still the caller's to release. On true the cache
// has it, deactivated and suspended before the cache could hand it to another object.
bool shell_builder::park(cphysics_shell* shell) {
    shell_reuse_cache* parked = world_ ? world_->reusable_shells() : nullptr;
    if (!shell || !parked || !shell->test_flags(shell_cloth)) return false;
    auto* c = static_cast<cnxph_cloth_shell*>(shell);
    if (!c->model()) return false;
    c->deactivate();
    c->cloth().suspend();
    parked->park_shell(c, c->model()->name, c->params());
    return true;
}

void shell_builder::release(cphysics_shell* shell) {
    if (!shell) return;
    // This comes first so that a model arriving late cannot rebuild a shell on its way out.
    forget_waits(shell);
    if (shell->test_flags(shell_cloth)) {
        // No bodies to wait for: the cloth leaves its scene with the shell.
        if (shell_reuse_cache* parked = world_ ? world_->reusable_shells() : nullptr) parked->forget(shell);
        delete shell;
        return;
    }
    {
        lock_guard<spin_lock> g(live_lock_);
        for (uint32_t i = 0; i < live_.size(); ++i)
            if (live_[i] == shell) {
                live_[i] = live_[live_.size() - 1];
                live_.pop_back();
                break;
            }
    }
    // A shell that went live is emptied now, but the object itself waits for drain_deferred; one
    // that is not alive is deleted at once.
    if (shell->test_flags(shell_alive)) {
        shell->set_mode(true);
        shell->clear();
        queue_shell_destroy(shell);
        return;
    }
    shell->clear();
    delete shell;
}

uint32_t shell_builder::take_simulated_poses() {
    // Shells are released on the game thread, as this pass runs, so the list holds still.
    u_vector<cphysics_shell*> shells;
    {
        lock_guard<spin_lock> g(live_lock_);
        for (cphysics_shell* s : live_)
            shells.push_back(s);
    }
    uint32_t n = 0;
    for (cphysics_shell* s : shells)
        n += s->take_simulated_poses();
    return n;
}

uint32_t shell_builder::clear_live_shells() {
    u_vector<cphysics_shell*> shells;
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(live_lock_);
        for (cphysics_shell* s : live_)
            if (!shells.push_back(s) && s->element_count()) {
                // No room for the copy: this one is emptied under the lock rather than left
                // holding bodies about to be freed.
                s->clear();
                ++n;
            }
    }
    for (cphysics_shell* s : shells)
        if (s->element_count()) {
            s->clear();
            ++n;
        }
    return n;
}

void shell_builder::queue_shell_destroy(cphysics_shell* shell) {
    if (!shell) return;
    lock_guard<spin_lock> g(deferred_lock_);
    deferred_.push_back(shell);
}

uint32_t shell_builder::drain_deferred() {
    u_vector<cphysics_shell*> taken;
    {
        lock_guard<spin_lock> g(deferred_lock_);
        // The list is moved out and the deletes run without the lock, so a destructor that queued
        // another shell would not spin on a lock its own thread holds. Such a shell would stay for
        // the next drain.
        taken = static_cast<u_vector<cphysics_shell*>&&>(deferred_);
    }
    for (cphysics_shell* s : taken)
        delete s;
    return uint32_t(taken.size());
}

void shell_builder::rebuild(cphysics_shell& shell) {
    if (shell.test_flags(shell_no_rebuild)) return;
    physics_shell_request r;
    r.bound_owner = shell.owner();
    // The visual's name, unless the physics-model name the shell was built from says otherwise.
    if (shell_owner* o = shell.owner()) {
        const char* chosen = o->physics_model_name(shell.test_flags(shell_first_model) ? 0 : 1);
        r.model_name = str_shared(chosen && *chosen ? chosen : o->visual_model_name());
    }
    // Bones go back to names because build looks fixed bones up by name. The request only points
    // to this list, so it must live until build returns.
    u_vector<str_shared> fixed;
    if (const u_vector<uint16_t>* bones = shell.fixed_bones())
        if (shell.owner())
            for (uint16_t b : *bones) {
                const char* name = shell.owner()->bone_name(b);
                if (name && *name) fixed.push_back(str_shared(name));
            }
    if (fixed.size() != 0) r.fixed_bones = &fixed;
    r.mode = shell.test_flags(shell_mode_kinematic) != 0;
    r.group = shell.filter_group();
    r.counted = shell.test_flags(shell_counted) != 0;
    r.keep_elements = shell.test_flags(shell_keep_elements) != 0;
    r.build_flag = shell.test_flags(shell_swept) != 0;
    r.shell_kind = 0;
    r.kind = shell.test_flags(shell_kind_4) ? 4u : 0u;
    if (is_breakable(shell)) r.kind = shell.test_flags(shell_breaking_blocked) ? 1u : 2u;
    r.version = 30;
    // Emptying is what makes setup build again, since it skips the bodies while the shell has
    // elements.
    shell.clear();
    build(&shell, r);
}

void shell_builder::save_state(cphysics_shell& shell, archive_stream& ar) {
    // The index and name must match the section that setup opens to restore the state.
    ar.write_section(0, "physics_shell");
    shell.save_active_state(ar, world_ && world_->is_step_pending());
}

bool shell_builder::is_breakable(const cphysics_shell& shell) const {
    return shell.is_breakable();
}
