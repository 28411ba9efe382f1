/*
 * Plays particle effects: a particle_effect_visual runs a timetable of items, each holding a
 * particle_system_visual that wraps an instance from the library. Starting an effect creates its
 * systems, and one update per frame then handles the pending request, starts and stops items by
 * time, passes transform and colour down, gathers bounds and publishes a draw list. Particle
 * births and deaths seen on the way go to a physics object or spawn child effects. The instance
 * lock guards the data shared with the job that ticks the particles; update_lock_ guards requests
 * and draw_lock_ the draw list.
 */
#include "urender/models/particle_visuals.h"

#include <cfloat>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "physics/world/physics_world.h"
#include "urender/shaders/shader_instance.h"
#include "platform/os/os_threads.h"

namespace {

// An inverted box: the first real box added replaces both corners, and empty_box recognises it if
// none was added.
vec4f empty_min() {
    return vec4f{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
}
vec4f empty_max() {
    return vec4f{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
}
// One inverted axis is enough to count as empty. A box of zero size is not empty, since its
// corners are equal.
bool empty_box(const vec4f& mn, const vec4f& mx) {
    return mn.x > mx.x || mn.y > mx.y || mn.z > mx.z;
}

// Adding an empty box changes nothing, because its corners lose each comparison. The w components
// are left alone.
void add_box(vec4f& mn, vec4f& mx, const vec4f& a, const vec4f& b) {
    mn.x = a.x < mn.x ? a.x : mn.x;
    mn.y = a.y < mn.y ? a.y : mn.y;
    mn.z = a.z < mn.z ? a.z : mn.z;
    mx.x = b.x > mx.x ? b.x : mx.x;
    mx.y = b.y > mx.y ? b.y : mx.y;
    mx.z = b.z > mx.z ? b.z : mx.z;
}

// The translation sits in the fourth column, one component per row.
vec3f position_of(const matrix_43T& m) {
    return vec3f{m.m[0][3], m.m[1][3], m.m[2][3]};
}

matrix_43T at_position(const vec3f& p) {
    matrix_43T m = matrix_43T::identity();
    m.m[0][3] = p.x;
    m.m[1][3] = p.y;
    m.m[2][3] = p.z;
    return m;
}

void box_around(const vec3f& p, float r, vec4f& mn, vec4f& mx) {
    mn = vec4f{p.x - r, p.y - r, p.z - r, 0.0f};
    mx = vec4f{p.x + r, p.y + r, p.z + r, 0.0f};
}

// One axis of a box scaled about the origin: minimum and extent scale, a negative scale swaps.
void scale_axis(float& lo, float& hi, float s) {
    // For example, -1 to 3 scaled by -2 gives a = 2 and b = 2 + 4 * -2 = -6, stored as -6 to 2.
    const float a = lo * s;
    const float b = a + (hi - lo) * s;
    lo = a < b ? a : b;
    hi = a < b ? b : a;
}

bool named(const str_shared& s) {
    return s.c_str() && s.c_str()[0];
}

} // namespace

// ---- context -------------------------------------------------------------------------------------

uint32_t particle_visual_context::next_effect_random() {
    // A failed exchange reloads x, so concurrent callers each advance the sequence by a step of
    // their own. The result is bits 16 to 30 of the new state, 0 to 32767; from state 0 the next
    // state is 2531011, which returns 38.
    uint32_t x = effect_rng.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = x * 214013u + 2531011u;
    } while (!effect_rng.compare_exchange_weak(x, next, std::memory_order_relaxed));
    return (next >> 16) & 0x7FFFu;
}

bool particle_visual_context::physics_particles() const {
    return physics && physics->physics_particles_available();
}

// ---- particle_system_visual ----------------------------------------------------------------------

bool particle_system_visual::init(particle_visual_context& ctx) {
    // Has to succeed before bind or start can do anything, since both return early without an
    // instance. A second call keeps the instance and resets the context and the box.
    ctx_ = &ctx;
    box_min = empty_min();
    box_max = empty_max();
    if (!instance_ && ctx.library) instance_ = ctx.library->create_instance();
    return instance_ != nullptr;
}

particle_system_visual::~particle_system_visual() {
    if (instance_) {
        // Deaths are reported while the physics object and the particle arrays still exist. The
        // arrays are freed before the instance goes back to the library.
        report_all_deaths();
        physics_.reset();
        instance_->active.store(0);
        free_arrays();
        if (ctx_ && ctx_->library) ctx_->library->release_instance(instance_);
        instance_ = nullptr;
    }
}

// Takes a counted reference for the caller's use; null when there is no physics object or it is
// already gone.
ref_ptr<physics_particle_object> particle_system_visual::physics_object() const {
    return physics_.lock<physics_particle_object>();
}

void particle_system_visual::report_all_deaths() {
    ref_ptr<physics_particle_object> obj = physics_object();
    if (!obj || !instance_) return;
    lock_guard<spin_lock> g(instance_->lock);
    particle_record* p = instance_->current_particles();
    for (uint32_t i = 0; p && i < instance_->count; ++i) {
        if (particle_id(p[i]) == particle_no_id) continue;
        obj->particle_died(&p[i]);
        // Marked as done so that update_item, which looks for particle_died, does not report this
        // record as well.
        set_particle_event_state(p[i], particle_death_done);
    }
}

void particle_system_visual::free_arrays() {
    // Under the instance lock: an update job may be ticking the instance right now.
    particle_record* old[2];
    {
        // Pointers, capacity and count change under one lock, so no holder of it sees a count
        // without its arrays. The memory itself is released after the lock.
        lock_guard<spin_lock> g(instance_->lock);
        old[0] = instance_->particles[0];
        old[1] = instance_->particles[1];
        instance_->particles[0] = instance_->particles[1] = nullptr;
        instance_->max_particles = 0;
        instance_->count = 0;
    }
    for (particle_record* a : old)
        if (a) global_heap::instance()->realloc(a, 0, 0, "particles");
}

void particle_system_visual::bind(const particle_system_desc* d) {
    if (!instance_) return;
    // Unbinding drops the shader and the physics object; the instance keeps its description and
    // its arrays.
    if (!d) {
        shader = ref_ptr<shader_instance>();
        physics_.reset();
        return;
    }
    instance_->desc = d;
    // Arrays of the right size are reused. Otherwise both are replaced, as an instance works with
    // a pair of equal buffers.
    if (d->max_particles != instance_->max_particles) {
        free_arrays();
        const size_t bytes = size_t(d->max_particles) * sizeof(particle_record);
        // A description with no particles leaves null arrays and a capacity of 0, without a log
        // line.
        bool ok = bytes != 0;
        particle_record* made[2] = {nullptr, nullptr};
        for (particle_record*& a : made) {
            a = bytes ? static_cast<particle_record*>(
                            global_heap::instance()->realloc(nullptr, bytes, 16, "particles"))
                      : nullptr;
            ok = ok && a;
        }
        {
            lock_guard<spin_lock> g(instance_->lock);
            // Both pointers go in even when one allocation failed, so that free_arrays below can
            // release the one that succeeded. The capacity is set only once both exist.
            instance_->particles[0] = made[0];
            instance_->particles[1] = made[1];
        }
        if (ok) {
            lock_guard<spin_lock> g(instance_->lock);
            instance_->max_particles = d->max_particles;
        } else if (bytes) {
            log_printf("! [render] no memory for %u particles of '%s'", d->max_particles, d->name.c_str());
            free_arrays();
        }
    }
    instance_->skip_events = 1;
    name = d->name;
    // The library resolves every shader request, also the ones that fail.
    while (!d->shader_resolved.load(std::memory_order_acquire))
        plat::thread_yield(1);
    // bind waits above until the request is resolved, so this pointer is final; it is null when
    // the shader failed to load.
    shader = ref_ptr<shader_instance>(d->shader.load(std::memory_order_acquire));
    // The three bits above particle_system_preset_shift choose the physics preset, 0 to 7.
    if ((d->flags & particle_system_physics) && ctx_ && ctx_->physics_particles())
        physics_ = ctx_->physics->create_physics_particles((d->flags >> particle_system_preset_shift) & 7u);
}

void particle_system_visual::set_transform(const matrix_43T& m, const vec3f& velocity, const vec3f& s) {
    if (!instance_) return;
    // The three values change together, so a tick under the same lock never mixes an old emitter
    // with a new velocity or scale.
    lock_guard<spin_lock> g(instance_->lock);
    instance_->emitter = m;
    instance_->velocity = velocity;
    instance_->scale = s;
}

void particle_system_visual::set_colour(const vec4f& c) {
    if (!instance_) return;
    lock_guard<spin_lock> g(instance_->lock);
    instance_->colour = c;
}

void particle_system_visual::update_bounds() {
    if (!instance_) return;
    vec4f mn, mx;
    {
        lock_guard<spin_lock> g(instance_->lock);
        mn = instance_->box_min;
        mx = instance_->box_max;
        // Without a box yet, the system gets one 0.002 wide around its emitter, so its bounds are
        // never inverted. Otherwise a copy is scaled and the instance's own box stays as it was.
        if (empty_box(mn, mx)) {
            box_around(position_of(instance_->emitter), 0.001f, mn, mx);
        } else {
            scale_axis(mn.x, mx.x, instance_->scale.x);
            scale_axis(mn.y, mx.y, instance_->scale.y);
            scale_axis(mn.z, mx.z, instance_->scale.z);
        }
    }
    set_box(mn, mx);
}

void particle_system_visual::start(const matrix_43T& m, const vec3f& velocity, bool start_flag,
                                   bool clock_flag) {
    // A system started on its own is white, has no owner to supply an attachment and skips
    // particle events.
    start_with(m, velocity, vec4f{1.0f, 1.0f, 1.0f, 1.0f}, start_flag, clock_flag, nullptr, true);
}

void particle_system_visual::start_with(const matrix_43T& m, const vec3f& velocity, const vec4f& colour,
                                        bool start_flag, bool clock_flag, particle_effect_visual* owner,
                                        bool skip_events) {
    // Needs init and then bind; without an instance or a description the call does nothing.
    if (!instance_ || !instance_->desc) return;
    // A physics object has to hear of births and deaths, so events stay on whatever the caller
    // asked for.
    if (physics_.is_alive()) skip_events = false;
    const uint32_t first = ctx_ && ctx_->library ? ctx_->library->first_clock() : 0;
    const uint32_t second = ctx_ && ctx_->library ? ctx_->library->second_clock() : 0;
    vec4f mn, mx;
    {
        lock_guard<spin_lock> g(instance_->lock);
        particle_system_instance& k = *instance_;
        // The same choice of clock as particle_effect_visual::now, so an effect and its systems
        // stay on one time base. The previous time lies one unit earlier, which gives the first
        // step a length of 1.
        k.start_time = clock_flag ? first : second;
        k.previous_time = k.start_time - 1;
        k.state = 0x10000;
        k.emission_count = k.desc->emission_count;
        k.stop_request = 0;
        k.steps_l = 0;
        k.steps_f = 1;
        k.paused_time = 0.0f;
        k.warmup_left = k.desc->warmup_time;
        k.start_flag = start_flag;
        k.skip_events = skip_events;
        k.clock_flag = clock_flag;
        k.active = 1;
        // The description's radius stands in as bounds until the simulation has produced its own.
        box_around(position_of(m), k.desc->initial_radius, k.box_min, k.box_max);
        k.emitter = m;
        k.velocity = velocity;
        k.colour = colour;
        mn = k.box_min;
        mx = k.box_max;
    }
    owner_ = owner;
    set_box(mn, mx);
}

void particle_system_visual::stop(bool let_die) {
    if (!instance_) return;
    // Has to come before the guard below, because report_all_deaths takes the same lock, and
    // before the count is cleared, because it walks the live records.
    if (!let_die) report_all_deaths();
    lock_guard<spin_lock> g(instance_->lock);
    if (let_die) {
        // Letting particles die leaves the system active and its records in place; the request is
        // just noted in the instance.
        instance_->stop_request = 1;
        return;
    }
    instance_->active = 0;
    instance_->count = 0;
    instance_->next_particle_id = 0;
    instance_->emission_count = 0;
}

// ---- particle_effect_visual ----------------------------------------------------------------------

particle_effect_visual::~particle_effect_visual() {
    // Items are stopped at once first, so physics objects hear of the deaths before the systems
    // are released.
    playing_ = false;
    for (item_record& it : items_)
        stop_item(it, false);
    release_items();
    clear_draw_list();
}

uint32_t particle_effect_visual::now() const {
    if (!ctx_ || !ctx_->library) return 0;
    return (flag_byte_ & 1u) ? ctx_->library->first_clock() : ctx_->library->second_clock();
}

void particle_effect_visual::set_transform(const matrix_43T& m, const vec3f& velocity, const vec3f& s) {
    emitter_ = m;
    velocity_ = velocity;
    scale_ = s;
}

void particle_effect_visual::bind(const particle_effect_desc* d, const particle_effect_desc* alternative) {
    // The alternative replaces the normal description entirely: its name, items and duration are
    // the ones used from here on.
    desc_ = alternative ? alternative : d;
    last_update_time_ = 0;
    name = desc_ ? desc_->name : str_shared();
    // This frees the attachment too, so attach has to come after bind.
    release_items();
    // Bit 2 is worked out anew: it is set when an enabled item uses a system with
    // particle_system_reported. Bits 0 and 1, the clock and start flags, keep their values.
    flag_byte_ &= uint8_t(~4u);
    if (!desc_ || !ctx_ || !ctx_->library) return;
    for (const particle_effect_item_desc& item : desc_->items) {
        if (!(item.flags & particle_item_enabled)) continue;
        const particle_system_desc* sd = ctx_->library->system_desc(item.system);
        if (sd && (sd->flags & particle_system_reported)) flag_byte_ |= 4u;
    }
}

void particle_effect_visual::start(const matrix_43T& m, const vec3f& velocity, bool start_flag,
                                   bool clock_flag) {
    // An effect that is its own root handles particle events; update_item compares root_ with this
    // to decide.
    start_with_root(m, velocity, start_flag, clock_flag, this);
}

void particle_effect_visual::start_with_root(const matrix_43T& m, const vec3f& velocity, bool start_flag,
                                             bool clock_flag, particle_effect_visual* root) {
    flag_byte_ = uint8_t((flag_byte_ & ~3u) | (start_flag ? 2u : 0u) | (clock_flag ? 1u : 0u));
    const uint32_t t = now();
    // Forces the update at the end of this function to run even if the effect was already updated
    // in this frame.
    last_update_frame_ = 0xFFFFFFFFu;
    playing_ = true;
    finishing_ = false;
    // One unit back, so that the clock counts as moved. With the clock at 500 both become 499 and
    // the first window runs from 0 to 1, which catches items timed at 0.
    start_time_ = last_update_time_ = t - 1;
    root_ = root;
    emitter_ = m;
    velocity_ = velocity;
    if (desc_ && ctx_ && ctx_->library) {
        for (const particle_effect_item_desc& item : desc_->items) {
            if (!(item.flags & particle_item_enabled)) continue;
            ref_ptr<visual> made = create_visual(visual_particle_system);
            if (!made) continue;
            auto* sys = static_cast<particle_system_visual*>(made.get());
            // init has to precede bind, which needs the instance. An item that fails is left out
            // and the rest of the effect still plays.
            if (!sys->init(*ctx_)) continue;
            sys->bind(ctx_->library->system_desc(item.system));
            item_record* rec = items_.emplace_back();
            if (!rec) continue;
            rec->owner = this;
            // Points into the description's own list, so the description has to outlive the items.
            rec->desc = &item;
            rec->system = ref_ptr<particle_system_visual>(sys);
        }
    }
    update();
}

void particle_effect_visual::restart() {
    // Only records the request; the next update carries it out. A later restart or stop before
    // then replaces it.
    lock_guard<spin_lock> g(update_lock_);
    request_ = 1;
}

void particle_effect_visual::stop(bool let_die) {
    lock_guard<spin_lock> g(update_lock_);
    // 2 ends the effect at once, 3 lets it finish.
    request_ = let_die ? 3 : 2;
}

void particle_effect_visual::attach(const particle_attachment_user* user, ref_counted* object,
                                    const str_shared& locator, const matrix_43T& transform) {
    // The record is allocated once and overwritten by later calls. If memory runs out the effect
    // stays unattached.
    if (!attachment_) {
        void* mem = global_heap::instance()->realloc(nullptr, sizeof(attachment_record), 16, "particles");
        if (!mem) return;
        attachment_ = ::new (mem) attachment_record();
    }
    attachment_->user = user;
    attachment_->object.set_object(object);
    attachment_->locator = locator;
    attachment_->transform = transform;
}

void particle_effect_visual::move_attachment(const matrix_43T& transform) {
    if (attachment_) attachment_->transform = transform;
}

void particle_effect_visual::detach(const particle_attachment_user* user, ref_counted* object) {
    // Both user and object have to match, so a late detach by a former user leaves a newer
    // attachment in place.
    if (!attachment_ || attachment_->user != user) return;
    if (attachment_->object.get() != object) return;
    // The record was built with placement new, so it is destroyed by hand before its memory is
    // given back.
    attachment_->~attachment_record();
    global_heap::instance()->realloc(attachment_, 0, 0, "particles");
    attachment_ = nullptr;
}

void particle_effect_visual::stop_item(item_record& it, bool let_die) {
    if (it.system) {
        // Lifts a freeze that the item's first freeze time may have set.
        if (particle_system_instance* k = it.system->instance()) k->freeze = 0;
        it.system->stop(let_die);
    }
    for (spawned_effect& s : it.spawned)
        if (s.effect) s.effect->stop(let_die);
    if (!let_die) it.spawned.clear();
}

void particle_effect_visual::release_items() {
    items_.free();
    if (attachment_) {
        attachment_->~attachment_record();
        global_heap::instance()->realloc(attachment_, 0, 0, "particles");
        attachment_ = nullptr;
    }
}

void particle_effect_visual::clear_draw_list() {
    lock_guard<spin_lock> g(draw_lock_);
    draw_.free();
}

void particle_effect_visual::draw_list(u_vector<ref_ptr<visual>>& out) const {
    out.clear();
    // The copied references keep the visuals alive for the caller after the lock is released, even
    // if the effect replaces its list meanwhile.
    lock_guard<spin_lock> g(draw_lock_);
    for (const ref_ptr<visual>& v : draw_)
        out.push_back(v);
}

uint32_t particle_effect_visual::draw_count() const {
    lock_guard<spin_lock> g(draw_lock_);
    return draw_.size();
}

void particle_effect_visual::update() {
    if (!ctx_) return;
    const uint32_t frame = ctx_->frame.load(std::memory_order_relaxed);
    // One update per frame: further calls return here, and a request made after the frame's update
    // waits for the next frame.
    if (frame == last_update_frame_) return;
    last_update_frame_ = frame;
    lock_guard<spin_lock> g(update_lock_);
    update_locked();
}

void particle_effect_visual::update_locked() {
    // The caller holds update_lock_. The request comes first, then the timetable, the items with
    // their bounds, and last the draw list, so a stop already shows in the list published by the
    // same update.
    switch (request_) {
    case 1: {
        // A restart keeps the item records and their systems; moving the start time back to now
        // lets the timetable start them again.
        for (item_record& it : items_)
            stop_item(it, false);
        const uint32_t t = now();
        playing_ = true;
        finishing_ = false;
        start_time_ = last_update_time_ = t - 1;
        break;
    }
    case 2:
        playing_ = false;
        for (item_record& it : items_)
            stop_item(it, false);
        release_items();
        clear_draw_list();
        break;
    case 3:
        // Playing continues while the remaining particles die out; items without
        // particle_item_let_die are cut off at once.
        finishing_ = true;
        for (item_record& it : items_)
            stop_item(it, it.desc && (it.desc->flags & particle_item_let_die));
        break;
    default:
        break;
    }
    // Cleared before the timetable runs, because the duration check below may post a new request
    // for the next update.
    request_ = 0;

    if (desc_ && playing_) {
        const uint32_t t = now();
        // An unmoved clock keeps the previous update's draw list.
        if (t == last_update_time_) return;
        // Times since the start at the previous and at this update, with both ends included:
        // started at 1000, last updated at 1010 and now at 1026, the window is 10 to 26 and an
        // item timed at 20 is due.
        const uint32_t h = last_update_time_ - start_time_;
        const uint32_t g = t - start_time_;
        last_update_time_ = t;
        const auto in_window = [h, g](uint32_t at) { return h <= at && at <= g; };
        for (item_record& it : items_) {
            particle_system_visual* s = it.system.get();
            if (!s || !it.desc) continue;
            const particle_effect_item_desc& d = *it.desc;
            if (s->is_active()) {
                // If both freeze times fall into one window the first wins. The stop is checked
                // after them and clears the freeze.
                if (in_window(d.freeze_time_1))
                    s->instance()->freeze = 1;
                else if (in_window(d.freeze_time_2))
                    s->instance()->freeze = 0;
                if (in_window(d.timetable_2)) stop_item(it, (d.flags & particle_item_let_die) != 0);
            } else if (!finishing_ && in_window(d.timetable_1)) {
                // The draw scales to 0 through 1 and has to lie below the probability: 0 never
                // starts the item, and 0.5 starts it for draws up to 16383.
                const uint32_t r = ctx_->next_effect_random();
                if (d.probability > float(r) / 32767.0f) {
                    particle_effect_visual* owner;
                    bool skip;
                    if (root_ != this) {
                        // A child effect hands its root to its systems as the attachment's source
                        // and skips events, since update_item would not act on them.
                        owner = root_;
                        skip = true;
                    } else {
                        owner = (d.flags & particle_item_owner_root) ? this : nullptr;
                        // With no effect named for any event, there is nothing to spawn and the
                        // system can skip events.
                        skip = !named(d.on_playing) && !named(d.on_birth) && !named(d.on_death);
                    }
                    s->start_with(emitter_, velocity_, colour_, (flag_byte_ & 2u) != 0,
                                  (flag_byte_ & 1u) != 0, owner, skip);
                }
            }
        }
        // A duration of 0 means no limit. The request is set directly, because stop would take
        // update_lock_, which is already held.
        if (desc_->duration != 0 && desc_->duration < g && !finishing_) request_ = 3;
    }

    bool active = false;
    vec4f mn, mx;
    if (desc_ && playing_) {
        mn = empty_min();
        mx = empty_max();
        for (item_record& it : items_)
            if (it.system && update_item(it, mn, mx)) active = true;
        // Playing without a visible box gives a point at the emitter, which the margin below
        // widens to 0.002.
        if (empty_box(mn, mx)) box_around(position_of(emitter_), 0.0f, mn, mx);
    } else {
        box_around(position_of(emitter_), 0.0f, mn, mx);
    }
    mn.x -= 0.001f, mn.y -= 0.001f, mn.z -= 0.001f;
    mx.x += 0.001f, mx.y += 0.001f, mx.z += 0.001f;
    set_box(mn, mx);

    // Built outside draw_lock_, so readers wait just for the final move. Visuals past draw_limit
    // are logged and left out of drawing, but still updated.
    u_vector<ref_ptr<visual>> gathered;
    const auto gather = [&gathered](visual* v) {
        if (gathered.size() >= draw_limit) {
            log_printf("!skipped spawn of particle model: %s (MORE THAN %d)",
                       v->name.c_str() ? v->name.c_str() : "", int(draw_limit));
            return;
        }
        gathered.push_back(ref_ptr<visual>(v));
    };
    for (item_record& it : items_) {
        if (it.system) gather(it.system.get());
        for (spawned_effect& s : it.spawned)
            if (s.effect) gather(s.effect.get());
    }

    // Finishing ends once no system or child is active. The gathered visuals go too, so that the
    // published list is empty.
    if (finishing_ && !active) {
        playing_ = false;
        finishing_ = false;
        release_items();
        gathered.clear();
    }

    lock_guard<spin_lock> g(draw_lock_);
    draw_ = static_cast<u_vector<ref_ptr<visual>>&&>(gathered);
}

void particle_effect_visual::fill_attachment(particle_system_instance& k) const {
    if (attachment_ && attachment_->user) {
        // The stored transform is the fallback for when the object is gone or the user cannot
        // place the locator.
        matrix_43T m = attachment_->transform;
        if (ref_ptr<ref_counted> obj = attachment_->object.lock()) {
            matrix_43T at;
            if (attachment_->user->transform_of(*obj, attachment_->locator, at)) m = at;
        }
        // Taken after the user's transform call, so that call does not run under the instance
        // lock.
        lock_guard<spin_lock> g(k.lock);
        k.attachment_transform = m;
        k.attachment_object = attachment_->user->object_pointer();
        k.attachment_value = attachment_->user->object_value();
        return;
    }
    lock_guard<spin_lock> g(k.lock);
    // Without an attachment the fields are reset, so nothing from an earlier one lingers.
    k.attachment_transform = matrix_43T::identity();
    k.attachment_object = nullptr;
    k.attachment_value = 0;
}

bool particle_effect_visual::update_item(item_record& it, vec4f& mn, vec4f& mx) {
    particle_system_visual& s = *it.system;
    particle_system_instance* k = s.instance();
    bool active = false;
    // Transform and scale go in before update_bounds, which reads both from the instance.
    s.set_transform(emitter_, velocity_, scale_);
    vec4f c = colour_;
    if (envelope_ && ctx_) {
        // Unsigned subtraction survives a wrap of the clock: a start of 0xFFFFFFF0 and a time of
        // 0x10 give an age of 32.
        const uint32_t age = ctx_->game_time.load(std::memory_order_relaxed) - envelope_start_;
        const vec4f e = envelope_->evaluate(float(age));
        // The envelope scales the colour and leaves w alone.
        c.x *= e.x, c.y *= e.y, c.z *= e.z;
    }
    s.set_colour(c);
    // The owner fills the attachment, and for a child effect's system that can be the root instead
    // of this effect.
    if (k && s.owner()) s.owner()->fill_attachment(*k);
    s.update_bounds();

    if (s.is_active()) {
        active = true;
        if (!s.box_empty()) add_box(mn, mx, s.box_min, s.box_max);
        if (ref_ptr<physics_particle_object> obj = s.physics_object()) {
            // The physics world owns these particles' fate: it sees births and deaths, nothing spawns.
            lock_guard<spin_lock> g(k->lock);
            particle_record* p = k->current_particles();
            obj->take_particles(p, k->count, 0);
            for (uint32_t i = 0; p && i < k->count; ++i) {
                const uint16_t st = particle_event_state(p[i]);
                if (st == particle_new) {
                    obj->particle_born(&p[i]);
                    // The new state keeps the next update from reporting the same birth again.
                    set_particle_event_state(p[i], particle_birth_done);
                } else if (st == particle_died) {
                    obj->particle_died(&p[i]);
                    set_particle_event_state(p[i], particle_death_done);
                }
            }
        } else if (root_ == this && k) {
            // item_events runs under this lock, since it walks the records and changes their
            // states.
            lock_guard<spin_lock> g(k->lock);
            if (!k->skip_events && k->count) item_events(it, *k);
        }
    }

    for (uint32_t j = 0; j < it.spawned.size();) {
        particle_effect_visual* e = it.spawned[j].effect.get();
        if (e) e->update();
        // A child still playing keeps this item active, so a finishing effect waits for its
        // children.
        if (e && e->is_playing()) {
            active = true;
            if (!e->box_empty()) add_box(mn, mx, e->box_min, e->box_max);
            ++j;
            continue;
        }
        // The last entry takes its place and is visited next.
        const uint32_t last = it.spawned.size() - 1;
        // With three entries and the first one finished, the third moves to index 0 and the size
        // drops to 2.
        if (j != last) it.spawned[j] = static_cast<spawned_effect&&>(it.spawned[last]);
        it.spawned.pop_back();
    }
    return active;
}

void particle_effect_visual::follow(particle_effect_visual& e, const particle_record& p) {
    // The child takes the particle's position with no rotation. It also shares this effect's
    // colour and envelope, so both fade alike.
    e.emitter_ = at_position(p.position);
    e.velocity_ = p.velocity;
    e.colour_ = colour_;
    e.envelope_ = envelope_;
    e.envelope_start_ = envelope_start_;
}

void particle_effect_visual::item_events(item_record& it, particle_system_instance& k) {
    const particle_effect_item_desc& d = *it.desc;
    particle_record* p = k.current_particles();
    // Two passes over the records: the one for on_playing reads the new and died states, and the
    // second then marks them as handled. In the other order the first would find neither.
    if (!p) return;
    const uint32_t n = k.count;
    const auto recorded = [&it](uint16_t id) -> particle_effect_visual* {
        for (spawned_effect& s : it.spawned)
            if (s.particle == id) return s.effect.get();
        return nullptr;
    };
    if (named(d.on_playing)) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t id = particle_id(p[i]);
            switch (particle_event_state(p[i])) {
            case particle_died:
                // Ends the child softly; it handles the request in its own next update and may
                // outlive the particle.
                if (particle_effect_visual* e = recorded(id)) e->stop(true);
                break;
            case particle_new:
                if (particle_effect_visual* e =
                        spawn_at(it, d.on_playing, particle_item_root_playing, p[i], true))
                    follow(*e, p[i]);
                break;
            default:
                if (particle_effect_visual* e = recorded(id)) follow(*e, p[i]);
                break;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t st = particle_event_state(p[i]);
        if (st == particle_new) {
            set_particle_event_state(p[i], particle_birth_done);
            // These children are left where the particle was and do not follow it.
            if (named(d.on_birth)) spawn_at(it, d.on_birth, particle_item_root_birth, p[i], false);
        } else if (st == particle_died) {
            set_particle_event_state(p[i], particle_death_done);
            if (named(d.on_death)) spawn_at(it, d.on_death, particle_item_root_death, p[i], false);
        }
    }
}

particle_effect_visual* particle_effect_visual::spawn_at(item_record& it, const str_shared& effect_name,
                                                         uint32_t root_bit, const particle_record& p,
                                                         bool playing) {
    ref_ptr<particle_effect_visual> e = make_particle_effect(*ctx_, effect_name);
    if (!e) return nullptr;
    // A looped effect is refused for birth and death, because such a child is not tied to a
    // particle whose death would end it.
    if (!playing && e->is_looped()) {
        debug_msg("Can't use looped system '%s' as 'On Birth' child for system.", effect_name.c_str());
        return nullptr;
    }
    // The root is null or this effect's own root, never the child itself, so a spawned effect does
    // not spawn further ones.
    particle_effect_visual* root = (it.desc->flags & root_bit) ? root_ : nullptr;
    e->start_with_root(at_position(p.position), p.velocity, (flag_byte_ & 2u) != 0, (flag_byte_ & 1u) != 0,
                       root);
    spawned_effect* s = it.spawned.emplace_back();
    // Without room for a record the child has no holder left and is stopped as the reference goes.
    if (!s) return nullptr;
    s->effect = e;
    // The id ties an on_playing child to its particle for later lookups; 0xFFFF marks the others.
    s->particle = playing ? particle_id(p) : 0xFFFF;
    return e.get();
}

ref_ptr<particle_effect_visual> make_particle_effect(particle_visual_context& ctx,
                                                     const str_shared& effect_name) {
    if (!ctx.library) return {};
    const particle_effect_desc* d = ctx.library->effect_desc(effect_name);
    if (!d) return {};
    ref_ptr<visual> made = create_visual(visual_particle_effect);
    if (!made) return {};
    auto* e = static_cast<particle_effect_visual*>(made.get());
    // The context has to be set before bind, which looks up the item systems through its library.
    // The effect is returned bound but not started, and null when its name is unknown.
    e->set_context(ctx);
    e->bind(d, ctx.physics_particles() ? ctx.library->alternative(*d) : nullptr);
    return ref_ptr<particle_effect_visual>(e);
}
