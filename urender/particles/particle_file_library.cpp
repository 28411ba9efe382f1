/*
 * Reads a library of particle records from an archive, answers lookups by name and runs the
 * playing instances once a frame. Each kind of record is owned by one list, and a second list of
 * names points at the same records. New instances wait in a pending list until `step` or `purge`
 * merges them, so creating one does not disturb the list the update jobs read. `step` marks the
 * due instances and publishes the view; the jobs then claim instances one by one through a shared
 * cursor. `jobs_running_` ties the two together: the instance list and the view change only once
 * it has dropped to zero.
 */
#include "urender/particles/particle_file_library.h"
#include "urender/particles/particle_shaping_actions.h"

#include <cstdio>
#include <thread>
#include <new>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "urender/particles/particle_tick.h"

namespace {

// Uses the same keys, in the same order, as `write_preset`; a field added to one has to be added
// to the other or it is lost between save and load.
void read_preset(archive_stream& s, physx_particle_preset& p) {
    s.read_bool(0, "self_collided", p.self_collided);
    s.read_fp32(0, "damping", p.damping);
    s.read_fp32(0, "friction", p.friction);
    s.read_fp32(0, "friction_static", p.friction_static);
    s.read_fp32(0, "restitution", p.restitution);
    s.read_bool(0, "apply_physx_gravity", p.apply_physx_gravity);
    s.read_bool(0, "correct_moving", p.correct_moving);
    s.read_fp32(0, "stiffness", p.stiffness);
    s.read_fp32(0, "viscosity", p.viscosity);
    s.read_fp32(0, "density", p.density);
    s.read_vec3f(0, "acceleration", p.acceleration);
    s.read_fp32(0, "rbody_coll_distance", p.rbody_coll_distance);
    s.read_fp32(0, "particle_size", p.particle_size);
}

void write_preset(archive_stream& s, const physx_particle_preset& p) {
    s.write_bool(0, "self_collided", p.self_collided);
    s.write_fp32(0, "damping", p.damping);
    s.write_fp32(0, "friction", p.friction);
    s.write_fp32(0, "friction_static", p.friction_static);
    s.write_fp32(0, "restitution", p.restitution);
    s.write_bool(0, "apply_physx_gravity", p.apply_physx_gravity);
    s.write_bool(0, "correct_moving", p.correct_moving);
    s.write_fp32(0, "stiffness", p.stiffness);
    s.write_fp32(0, "viscosity", p.viscosity);
    s.write_fp32(0, "density", p.density);
    s.write_vec3f(0, "acceleration", p.acceleration);
    s.write_fp32(0, "rbody_coll_distance", p.rbody_coll_distance);
    s.write_fp32(0, "particle_size", p.particle_size);
}

// The records are deleted through their common base, which therefore needs a virtual destructor.
// The list gives up its storage too, so no dangling pointers stay in it.
template <class List> void delete_all(List& l) {
    for (auto* r : l)
        delete static_cast<particle_library_record*>(r);
    l.free();
}

} // namespace

const char* physx_type_name(uint32_t type) {
    return particle_pool_preset_name(type);
}

// Looks the alternative up once and caches the answer in the record, a miss included. Threads that
// get here together may each do the lookup, but they find the same record and store the same
// pointer. The cached pointer holds only as long as the library keeps its records.
const particle_effect_desc* particles_library::alternative(const particle_effect_desc& d) const {
    if (d.alternative_resolved.load(std::memory_order_acquire))
        return d.alternative.load(std::memory_order_acquire);
    const char* n = d.alternative_name.c_str();
    const particle_effect_desc* found = n && n[0] ? effect_desc(d.alternative_name) : nullptr;
    auto& slot = const_cast<particle_effect_desc&>(d);
    // The pointer goes in before the flag. A reader that sees the flag set through its acquire
    // load then also sees the pointer; the other way round it could take the initial value for a
    // finished miss.
    slot.alternative.store(found, std::memory_order_release);
    slot.alternative_resolved.store(true, std::memory_order_release);
    return found;
}

particle_file_library::particle_file_library() = default;

particle_file_library::~particle_file_library() {
    // The purge waits for running jobs and moves the pending instances into `instances_`, so the
    // loop below reaches those whose owners did not release them. Instances go before the records
    // because they point at their descriptions.
    purge();
    {
        lock_guard<spin_lock> g(main_lock_);
        for (particle_system_instance* i : instances_)
            destroy_instance(i);
        instances_.free();
    }
    unload();
    effect_names_.free();
    modifier_names_.free();
    system_names_.free();
}

void particle_file_library::unload() {
    delete_all(effects_);
    delete_all(modifiers_);
    delete_all(systems_);
    // The names point at the records just gone: no lookup may follow an unload.
    effect_names_.clear();
    modifier_names_.clear();
    system_names_.clear();
    loaded_ = false;
}

bool particle_file_library::load() {
    const uint64_t t0 = plat::counter();
    unload();
    // The stream loader overwrites only the presets it reads whole, so they are reset here to keep
    // values of an earlier load from showing through.
    for (physx_particle_preset& p : presets_)
        p = physx_particle_preset{};
    ref_ptr<memory_reader> file = vfs_exists_instance() ? vfs::instance()->read_file(file_path) : nullptr;
    ref_ptr<archive_stream> ar = file ? archive_open(file) : ref_ptr<archive_stream>();
    if (!ar) {
        log_printf("! particles: cannot open %s", file_path);
        // A missing file counts as loaded with nothing in it: the finds return null and the caller
        // still gets true.
        loaded_ = true;
        return true;
    }
    load(*ar);
    ar.reset();
    log_printf("* particles-metadata in %f sec",
               double(plat::counter() - t0) / double(plat::counter_frequency()));
    return true;
}

// Appends the records of one array to its list and to its name list, keeping both in step. The
// first damaged record ends the read and is deleted, while the ones before it stay in both lists
// and can be found.
template <class R, class List>
bool particle_file_library::read_records(archive_stream& ar, const char* array, List& records,
                                         name_list& names) {
    ref_ptr<archive_array> a = ar.open_array(0, array, "rec_%04d");
    if (!a) {
        log_printf("! particles: the file holds no \"%s\"", array);
        return false;
    }
    // Room for the whole array is taken up front in both lists, which is why the two push_backs in
    // the loop go unchecked.
    if (!records.reserve(records.size() + a->count()) || !names.reserve(names.size() + a->count()))
        return false;
    const uint32_t mismatches = ar.key_mismatches();
    while (archive_stream* e = a->next(false)) {
        str_shared name;
        e->read_stringz(0, "name", name);
        R* r = new (std::nothrow) R();
        if (!r) return false;
        r->particle_library_record::name = name;
        const bool ok = r->load(*e) && !e->failed() && !ar.failed();
        if (!ok) {
            log_printf("! particles: %s record %u ('%s') is damaged; the rest of \"%s\" is dropped", array,
                       a->index(), name.c_str(), array);
            delete static_cast<particle_library_record*>(r);
            return false;
        }
        if (ar.key_mismatches() != mismatches)
            log_printf("! particles: %s record %u ('%s') holds other keys than it should", array, a->index(),
                       name.c_str());
        records.push_back(r);
        names.push_back(name_entry{name, r});
    }
    return !ar.failed();
}

// Turns the names held by an effect into pointers once it has been read. Without services, or with
// an empty name, the rate animation stays null; `bind_shading` is called either way and receives
// the null services.
void particle_file_library::resolve(particle_system_desc& e) {
    e.rate_anim = nullptr;
    const char* n = e.rate_anim_name.c_str();
    if (services_ && n && *n) e.rate_anim = services_->particle_color_anim(e.rate_anim_name);
    e.bind_shading(services_);
}

bool particle_file_library::load(archive_stream& ar) {
    // The animator actions find their colour animations through the services while they load.
    struct anim_scope {
        explicit anim_scope(particle_library_services* s) {
            const particle_anim_lookup find = [](void* c, const str_shared& n) {
                return static_cast<particle_library_services*>(c)->particle_color_anim(n);
            };
            set_particle_anim_lookup(s ? find : nullptr, s);
        }
        // The lookup is global state pointing at the services, so the destructor clears it on
        // every way out of the load.
        ~anim_scope() { set_particle_anim_lookup(nullptr, nullptr); }
    } anims(services_);
    ar.mute_failures();
    bool ok = true;
    if (ref_ptr<archive_stream> s = ar.open_section(0, "physx_type_preset")) {
        for (uint32_t t = 0; t < 6; ++t) {
            ref_ptr<archive_stream> p = s->open_section(0, physx_type_name(t));
            if (!p) break;
            physx_particle_preset got;
            // Read into a local first: a preset that fails halfway leaves `presets_[t]` untouched.
            // The first missing or damaged section also ends the loop, so the types after it keep
            // their values.
            read_preset(*p, got);
            if (p->failed()) break;
            presets_[t] = got;
        }
    }
    if (ar.failed()) {
        log_printf("! particles: the physics presets are damaged; defaults kept");
        ok = false;
    }
    // The kinds are read in sequence and a failure stops the chain: if "modifs" is refused,
    // "systems" is not read at all. The effects already loaded are still resolved below.
    ok = ok && read_records<particle_system_desc>(ar, "effects", effects_, effect_names_);
    ok = ok && read_records<particle_modifier_record>(ar, "modifs", modifiers_, modifier_names_);
    ok = ok && read_records<particle_effect_desc>(ar, "systems", systems_, system_names_);
    for (particle_system_desc* e : effects_)
        resolve(*e);
    log_printf("* particles- %d effects, %d systems, %d modifiers", int(effects_.size()),
               int(systems_.size()), int(modifiers_.size()));
    loaded_ = true;
    return ok;
}

// Mirrors the stream `load`: the presets by type name, then the three arrays under the same names
// and element pattern. `effect_version` reaches the effect records only.
void particle_file_library::save(archive_stream& ar, uint16_t effect_version) const {
    ar.write_section(0, "physx_type_preset");
    for (uint32_t t = 0; t < 6; ++t) {
        ar.write_section(0, physx_type_name(t));
        write_preset(ar, presets_[t]);
    }
    auto write = [&](const char* array, const auto& records, auto save) {
        ref_ptr<archive_array> a = ar.open_inline_array(0, array, "rec_%04d", records.size());
        for (uint32_t i = 0; a && i < records.size() && a->next(); ++i) {
            // The widest index has ten digits, so "rec_", the digits and the terminator need 15 of
            // the 16 bytes.
            char element[16];
            std::snprintf(element, sizeof element, "rec_%04u", i);
            ar.write_section(0, element);
            ar.write_stringz(0, "name", records[i]->particle_library_record::name);
            save(*records[i]);
        }
    };
    write("effects", effects_, [&](const particle_system_desc& e) {
        e.save_version(ar, effect_version);
        e.save_actions(ar);
    });
    write("modifs", modifiers_, [&](const particle_modifier_record& m) { m.save(ar); });
    write("systems", systems_, [&](const particle_effect_desc& s) { s.save(ar); });
}

// A hit swaps places with the entry at half its index, so even a lookup writes to the list and
// needs the lock. An entry at 9 moves to 4, 2, 1 and 0 over four lookups, if no others come
// between. Only the name entries move; the record pointers handed out stay valid.
particle_library_record* particle_file_library::find(name_list& names, const str_shared& name) const {
    lock_guard<spin_lock> g(lookup_lock_);
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (!(names[i].name == name)) continue;
        // Halfway to the front: names asked for often end up near it.
        const uint32_t to = i / 2;
        if (to != i) {
            name_entry t = names[i];
            names[i] = names[to];
            names[to] = t;
        }
        return names[to].record;
    }
    return nullptr;
}

// Leaves the entry where it is, unlike `find`, so asking for a position does not change it.
uint32_t particle_file_library::position(const name_list& names, const str_shared& name) {
    for (uint32_t i = 0; i < names.size(); ++i)
        if (names[i].name == name) return i;
    return 0xFFFFFFFFu;
}

const particle_system_desc* particle_file_library::find_effect(const str_shared& name) const {
    particle_library_record* r = find(effect_names_, name);
    return r ? r->as_effect() : nullptr;
}

const particle_effect_desc* particle_file_library::find_system(const str_shared& name) const {
    particle_library_record* r = find(system_names_, name);
    return r ? r->as_system() : nullptr;
}

const particle_modifier* particle_file_library::find_modifier(const str_shared& name) const {
    particle_library_record* r = find(modifier_names_, name);
    return r ? r->as_modifier() : nullptr;
}

// On a miss `flags` is left as the caller set it.
bool particle_file_library::find_effect(const str_shared& name, uint32_t& flags) const {
    const particle_effect_desc* d = find_system(name);
    if (!d) return false;
    flags = d->flags;
    return true;
}

template <class R, class List>
R* particle_file_library::add(List& records, name_list& names, const str_shared& name) {
    R* r = new (std::nothrow) R();
    if (!r) return nullptr;
    r->particle_library_record::name = name;
    // In front of its older namesake, so it hides it.
    if (!records.push_back(r) || !names.insert(0, name_entry{name, r})) {
        // Undoes a half-made addition. The last record is `r` only if its push_back worked and the
        // name insert failed, so an older record is not popped by mistake.
        if (records.size() && records[records.size() - 1] == r) records.pop_back();
        delete static_cast<particle_library_record*>(r);
        return nullptr;
    }
    return r;
}

particle_system_desc* particle_file_library::add_system(const str_shared& name) {
    return add<particle_system_desc>(effects_, effect_names_, name);
}

particle_effect_desc* particle_file_library::add_effect(const str_shared& name) {
    return add<particle_effect_desc>(systems_, system_names_, name);
}

particle_modifier_record* particle_file_library::add_modifier(const str_shared& name) {
    return add<particle_modifier_record>(modifiers_, modifier_names_, name);
}

// May run while update jobs are busy, since it touches only the pending list under its own lock.
// The instance joins the ticking list at the next `step` or `purge`.
particle_system_instance* particle_file_library::create_instance() const {
    lock_guard<spin_lock> g(pending_lock_);
    auto* i = new (std::nothrow) particle_system_instance();
    if (!i) return nullptr;
    // The engine's random step seeds each instance's own generator.
    uint32_t x = seed_.load(std::memory_order_relaxed), next;
    do {
        next = x * 214013u + 2531011u;
    } while (!seed_.compare_exchange_weak(x, next, std::memory_order_relaxed));
    // Keeps bits 16 to 30, a value from 0 to 32767. The initial seed steps to 50218256, so the
    // first instance gets 766.
    i->random_state = (next >> 16) & 0x7FFFu;
    // Grows by half plus four, so the requested capacities run 4, 10, 19 as the list fills.
    if (pending_.size() == pending_.capacity() &&
        !pending_.reserve(pending_.size() + pending_.size() / 2 + 4)) {
        delete i;
        return nullptr;
    }
    if (!pending_.push_back(i)) {
        delete i;
        return nullptr;
    }
    ++live_;
    return i;
}

// Only raises a flag, because a job may be ticking the instance right now; `step` or `purge`
// deletes it later. The owner must call this once per instance and not touch it afterwards.
// `live_` drops at once, while `instance_count` still includes the instance until it is destroyed.
void particle_file_library::release_instance(particle_system_instance* i) const {
    if (!i) return;
    --live_;
    i->release_requested.store(1, std::memory_order_release);
}

// The caller has already taken the instance out of `instances_`. The inner block ends before the
// delete because the lock is a member of the instance and must be released while it still exists.
void particle_file_library::destroy_instance(particle_system_instance* i) const {
    {
        lock_guard<spin_lock> g(i->lock);
        i->count = 0;
        i->next_particle_id = 0;
        for (particle_record*& a : i->particles) {
            if (a) global_heap::instance()->realloc(a, 0, 0, "particles");
            a = nullptr;
        }
    }
    delete i;
}

uint32_t particle_file_library::instance_count() const {
    lock_guard<spin_lock> g(pending_lock_);
    return instances_.size() + pending_.size();
}

// Callers hold `main_lock_` and have waited for the jobs, since a push_back may move the storage
// that `view_.list` points into. The lock order is main, then pending.
void particle_file_library::merge_pending() {
    lock_guard<spin_lock> g(pending_lock_);
    for (particle_system_instance* i : pending_)
        if (!instances_.push_back(i)) {
            // Without memory for the list the instance cannot tick; it goes with its release.
            log_printf("! particles: no memory for the instance list");
            i->active.store(0);
        }
    pending_.clear();
}

uint16_t particle_file_library::purge() {
    // Running pool tasks while waiting keeps this from stalling when the jobs waited for are still
    // queued.
    while (jobs_running_.load(std::memory_order_acquire) > 0) {
        if (!tasks_ || !tasks_->run_one()) plat::thread_yield(0);
    }
    lock_guard<spin_lock> g(main_lock_);
    merge_pending();
    for (uint32_t k = 0; k < instances_.size();) {
        particle_system_instance* i = instances_[k];
        if (!i->release_requested.load(std::memory_order_acquire)) {
            ++k;
            continue;
        }
        // The last instance fills the gap, and `k` stays put so that it is checked too: with A
        // released, A B C becomes C B and C is looked at next.
        instances_[k] = instances_[instances_.size() - 1];
        instances_.pop_back();
        destroy_instance(i);
    }
    return uint16_t(instances_.size());
}

// Gives each running instance at most one tick of 33 per call. One that has fallen behind catches
// up by a tick per step, not all at once.
void particle_file_library::step(const frustum& view, const vec4f& camera_position,
                                 const vec4f& camera_direction, uint32_t elapsed_a, uint32_t elapsed_b,
                                 bool serial) {
    // A step taken while the last one's jobs still run would change the list they read.
    while (jobs_running_.load(std::memory_order_acquire) > 0) {
        if (!tasks_ || !tasks_->run_one()) plat::thread_yield(0);
    }
    lock_guard<spin_lock> g(main_lock_);
    clock_a_ += elapsed_a;
    clock_b_ += elapsed_b;
    merge_pending();
    for (uint32_t k = 0; k < instances_.size();) {
        particle_system_instance& i = *instances_[k];
        i.due.store(0, std::memory_order_relaxed);
        if (i.release_requested.load(std::memory_order_acquire)) {
            instances_[k] = instances_[instances_.size() - 1];
            instances_.pop_back();
            destroy_instance(&i);
            continue;
        }
        ++k;
        // A stopping instance keeps ticking until its last particle is gone, and only then turns
        // inactive.
        if (i.stop_request.load(std::memory_order_relaxed) && i.count == 0) i.active.store(0);
        if (!i.active.load(std::memory_order_relaxed)) continue;
        const uint32_t clock = i.clock_flag ? clock_a_ : clock_b_;
        // The signed difference survives a wrap of the clock: 10 against 0xFFFFFFFA gives 16,
        // still due. With steps of 16 from 1000000, the tick at 1000016 moves `previous_time` to
        // 1000033, so 1000032 is not due and 1000048 is.
        if (int32_t(clock - i.previous_time) <= 0) continue;
        if (i.freeze.load(std::memory_order_relaxed)) {
            // Time passes for a frozen instance without a tick, so it has no backlog when it
            // thaws. The same 33 goes into `paused_time`, which pushes its time limit back.
            i.previous_time += 33;
            i.paused_time += 33.0f;
            continue;
        }
        // Zero means no limit. With a start of 1000000, a limit of 500 and 66 spent frozen, the
        // stop is requested once the clock passes 1000599.
        const uint32_t limit = i.desc ? i.desc->time_limit : 0u;
        if (limit && !i.stop_request.load(std::memory_order_relaxed) &&
            float(clock - 33u) > float(i.start_time) + float(limit) + i.paused_time)
            i.stop_request.store(1, std::memory_order_relaxed);
        ++i.steps_l;
        i.steps_f = 1;
        i.previous_time += 33;
        i.warmup_left = i.warmup_left > 33 ? i.warmup_left - 33 : 0;
        // Set last, with release: a job that reads the flag with acquire also sees the times and
        // counters written above.
        i.due.store(1, std::memory_order_release);
    }
    view_.list = instances_.size() ? &instances_[0] : nullptr;
    view_.count = int32_t(instances_.size());
    view_.camera_position = camera_position;
    view_.camera_direction = camera_direction;
    if (&view != &view_.planes) view_.planes = view;
    // Swaps the tick counter to zero, so the total of the previous step's jobs becomes the last
    // step's figure.
    last_ticked_.store(ticked_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    // The cursor is reset only after the list and the view are in place. It starts at -1 because a
    // job claims the index after the value it reads, so the first claim is 0.
    view_.next.store(-1, std::memory_order_release);
    if (serial || !tasks_) {
        jobs_running_.fetch_add(1, std::memory_order_acq_rel);
        // `run_job` returns when its time slice ends, so it is called again until the cursor has
        // reached the last instance.
        while (view_.next.load(std::memory_order_acquire) + 1 < view_.count)
            run_job(false);
        jobs_running_.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    // `hardware_concurrency` may return 0 when the count is unknown; one job is pushed then.
    uint32_t jobs = std::thread::hardware_concurrency();
    jobs = jobs ? (jobs > 255 ? 255 : jobs) : 1;
    for (uint32_t j = 0; j < jobs; ++j)
        push_job();
}

// The count rises before the push because the task may run, and finish, inside it. `step` pushes
// while holding `main_lock_`, so `run_job` must not take that lock.
void particle_file_library::push_job() {
    jobs_running_.fetch_add(1, std::memory_order_acq_rel);
    // The pool runs a task itself while its ring is full, so the push always lands.
    tasks_->push(task{&particle_file_library::particle_update_job, this});
}

void particle_file_library::particle_update_job(void* library) {
    auto* self = static_cast<particle_file_library*>(library);
    self->run_job(true);
    // Comes after `run_job`, which has by then counted any job it pushed for the rest. The count
    // therefore cannot touch zero between a job and its successor, and a waiting `step` does not
    // slip in.
    self->jobs_running_.fetch_sub(1, std::memory_order_acq_rel);
}

void particle_file_library::run_job(bool requeue) {
    const uint32_t planes = view_.planes.count;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case; 6 planes give 0x3F.
    const uint32_t plane_mask = planes >= 32 ? 0xFFFFFFFFu : (1u << planes) - 1u;
    const bool physx = physx_active_ && physx_active_(physx_arg_);
    const auto now = [this]() -> uint64_t {
        if (job_clock_) return job_clock_();
        return plat::counter() * 1000000ull / plat::counter_frequency();
    };
    const uint64_t t0 = now();
    // The time is checked between instances only, so a long tick runs to its end and can overshoot
    // the slice.
    while (now() - t0 < job_slice_us) {
        const int32_t k = view_.next.fetch_add(1, std::memory_order_acq_rel) + 1;
        // Each job that finds nothing left still pushes the cursor further past the end; that does
        // no harm, as the next `step` resets it.
        if (k >= view_.count) return;
        particle_system_instance& i = *view_.list[k];
        if (!i.due.load(std::memory_order_acquire)) continue;
        const bool near_physx = physx && i.desc && (i.desc->flags & particle_system_physics);
        const vec4f& mn = i.box_min;
        const vec4f& mx = i.box_max;
        const bool empty = mx.x < mn.x || mx.y < mn.y || mx.z < mn.z;
        // Only an instance with a settled box may be culled. One that is stopping, starting,
        // warming up or has an inverted box ticks regardless of the view.
        bool test =
            !i.stop_request.load(std::memory_order_relaxed) && !empty && !i.start_flag && i.warmup_left == 0;
        if (test && near_physx) {
            const float cx = 0.5f * (mn.x + mx.x) - view_.camera_position.x;
            const float cy = 0.5f * (mn.y + mx.y) - view_.camera_position.y;
            const float cz = 0.5f * (mn.z + mx.z) - view_.camera_position.z;
            // Physics effects whose box centre is less than 15 units from the camera tick even out
            // of view. An offset of (9, 12, 0) gives 81 + 144 = 225, so that one is already
            // tested.
            test = cx * cx + cy * cy + cz * cz >= 225.0f;
        }
        if (test && planes) {
            uint32_t mask = plane_mask;
            const aabb4 box{mn, mx};
            // A culled instance loses this tick for good: `step` has already moved its
            // `previous_time` on.
            if (frustum::test_aabb(view_.planes, box, mask) == 0) continue;
        }
        run_instance_tick(view_.camera_position, view_.camera_direction, i, near_physx);
        ticked_.fetch_add(1, std::memory_order_relaxed);
    }
    // The slice is over: the rest goes to a fresh job so other tasks get the workers meanwhile.
    requeued_.fetch_add(1, std::memory_order_relaxed);
    // With `requeue` false the loop in `step` carries on with the rest itself.
    if (requeue && tasks_) push_job();
}
