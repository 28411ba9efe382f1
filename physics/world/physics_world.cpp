/*
 * Builds the physics world, its scenes and materials, and takes them down again, with the pair
 * lists, actor creation and deferred releases they use. cnx_world_create publishes a world and
 * runs init, which makes the foundation, the SDK, the callbacks and the simulator thread.
 * create_scene then adds the main scene, the ray-cast scene, the default materials and the level
 * form. release_level undoes create_scene, and shutdown calls it before stopping the thread and
 * releasing the SDK. SDK events and tasks come back into the world through two nested adapter
 * classes. Work queued before or during a level is drained by loops that stop once a pass makes no
 * progress.
 */
#include "physics/world/physics_world.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/px_callbacks.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "physics/shells/shell_builder.h"
#include "physics/shells/shell_factory.h"
#include "physics/shells/shell_reuse_cache.h"
#include "physics/cloth/cloth_service.h"
#include "physics/world_objects/particle_pools.h"
#include "physics/world/queries/group_filter.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/scene_releases.h"
#include "physics/world/forms/shape_desc.h"
#include "physics/world/forms/static_collision.h"
#include "platform/os/os_sync.h"

cnx_world_base* g_physics_world = nullptr;

namespace {

const quiet_physics_services quiet_services;

// `ph_advanced_physX`: a change during a level waits for the next scene.
// The setting lives in a base listed first, so it exists before the command takes its address.
struct advanced_physics_holder {
    // The command writes `requested`, while cnx_world_base::advanced_physics() reads `applied`.
    // With a main scene present, a change from 1 to 0 therefore alters only the first of the two.
    advanced_physics_setting values;
};
class advanced_physics_cmd final : public advanced_physics_holder, public cmd_integer {
  public:
    advanced_physics_cmd()
        : cmd_integer("ph_advanced_physX", &values.requested, 0, 1, cmd_enabled | cmd_lower_case | cmd_save) {
    }
    // The base call parses and stores the new value, so it has to come before the attempt to apply
    // it.
    void execute(const char* args) override {
        cmd_integer::execute(args);
        apply_when_no_scene();
    }
    const char* description() const override { return "physics: the advanced simulation (next scene)"; }
    void apply_when_no_scene() {
        // No world at all counts as no scene, so values given before the world exists take effect
        // at once.
        if (!g_physics_world || !g_physics_world->has_main_scene()) values.applied = values.requested;
    }
};
advanced_physics_cmd advanced_cmd;

// `physx_connect_to_debugger`: asked once when the world starts ("-vrd" sets it); not saved.
class connect_debugger_cmd final : public cmd_integer {
  public:
    connect_debugger_cmd()
        : cmd_integer("physx_connect_to_debugger", &value, 0, 1, cmd_enabled | cmd_lower_case) {}
    const char* description() const override { return "physics: connect the visual debugger at start"; }
    int32_t value = 0;
};
connect_debugger_cmd connect_debugger_var;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Whether a command-line word is the switch, with or without a leading double quote.
bool is_switch(const char* word, size_t len, const char* name) {
    // The quote is skipped by moving the pointer and shortening the length together. For `"-vrd`
    // the length goes from 5 to 4, which then equals the length of `-vrd`. The length test also
    // stops a mere prefix such as `-vr` from matching.
    if (len && word[0] == '"') {
        ++word;
        --len;
    }
    return len == std::strlen(name) && std::strncmp(word, name, len) == 0;
}

// Splits the line at spaces in place, without copying, and compares whole words. A null or empty
// line yields false, and so does a line that ends in spaces.
bool has_switch(const char* line, const char* name) {
    for (const char* p = line; p && *p;) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        if (end > p && is_switch(p, size_t(end - p), name)) return true;
        p = end;
    }
    return false;
}

} // namespace

// Hands out a writable reference to both the requested and the applied value, so a caller can move
// one to the other itself.
advanced_physics_setting& advanced_physics_values() {
    return advanced_cmd.values;
}

// ---- the base -------------------------------------------------------------------------------

int32_t cnx_world_base::advanced_physics() const {
    return advanced_cmd.values.applied;
}

uint16_t cnx_world_base::default_group(const physics_owner* owner) const {
    // The leading `::` picks the free function; without it the member's own name would hide that
    // function. The base class has no services of its own, so it passes the quiet ones.
    return ::default_group(owner, quiet_services);
}
uint8_t cnx_world_base::group_collides(uint16_t group, const physics_owner* owner,
                                       const void* argument) const {
    return ::group_collides(group, owner, argument, quiet_services);
}

// Ends a pair together with the condition and action it owns. Null is accepted, and so is a pair
// that lacks either part, which lets add() use this for half-built pairs.
void physics_pair_destroy(physics_pair* p) {
    if (!p) return;
    if (physics_pair_action* a = p->action) {
        // Cleared before the action is destroyed, so code reached from destroy() that looks at
        // this pair no longer finds the action.
        p->action = nullptr;
        a->destroy();
    }
    if (p->condition) p->condition->destroy();
    delete p;
}

// Takes ownership of both arguments whatever the result: on false they have already been
// destroyed, and the caller must not touch them again. The action may be null but the condition
// may not, which is why the other methods of the list call the condition without a test.
bool physics_pair_list::add(physics_pair_condition* condition, physics_pair_action* action) {
    auto* p = new (std::nothrow) physics_pair;
    if (p) {
        p->condition = condition;
        p->action = action;
    }
    if (!p || !condition) {
        if (p) {
            physics_pair_destroy(p);
        } else {
            // With no pair allocated there is nothing for physics_pair_destroy to work on, so the
            // two parts are ended one by one here.
            if (action) action->destroy();
            if (condition) condition->destroy();
        }
        return false;
    }
    lock_guard<spin_lock> g(lock_);
    if (pairs_.push_back(p)) return true;
    physics_pair_destroy(p);
    return false;
}

// Removes the pairs whose action or condition matches the object and returns how many went.
// Survivors slide down over the gaps in one pass and keep their order. With pairs A, B, C and a
// match on B, C moves to index 1, the list shrinks to 2 and the result is 1.
uint32_t physics_pair_list::remove_matching(const void* object) {
    lock_guard<spin_lock> g(lock_);
    uint32_t kept = 0, removed = 0;
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
        physics_pair* p = pairs_[i];
        if ((p->action && p->action->matches(object)) || p->condition->matches(object)) {
            physics_pair_destroy(p);
            ++removed;
        } else {
            pairs_[kept++] = p;
        }
    }
    pairs_.resize(kept);
    return removed;
}

void physics_pair_list::clear() {
    lock_guard<spin_lock> g(lock_);
    for (physics_pair* p : pairs_)
        physics_pair_destroy(p);
    pairs_.free();
}

// Steps the list at most once per frame number: a second call with the same number returns before
// it touches a pair, so several callers in one frame do not advance the actions twice.
void physics_pair_list::update(uint32_t frame, float dt) {
    if (frame == stamp_) return;
    stamp_ = frame;
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < pairs_.size();) {
        physics_pair* p = pairs_[i];
        // The finished test comes first, so a pair that is over is destroyed without another step.
        // Either part being finished ends the whole pair.
        if ((p->action && p->action->finished()) || p->condition->finished()) {
            physics_pair_destroy(p);
            pairs_.erase(i);
            // The index stays put because erase has moved the next pair into this place; stepping
            // on would skip it.
            continue;
        }
        // The condition is asked even when the pair has no action, so a condition that does work
        // in holds() still gets its turn each frame.
        if (p->condition->holds() && p->action) p->action->step(dt);
        ++i;
    }
}

// Passes two opaque pointers to both parts of each pair, the action before its condition. Both run
// under the list's lock.
void physics_pair_list::broadcast(void* a, void* b) {
    lock_guard<spin_lock> g(lock_);
    for (physics_pair* p : pairs_) {
        if (p->action) p->action->notice(a, b);
        p->condition->notice(a, b);
    }
}

void physics_element::go_to_sleep() {
    if (actor_) set_actor_asleep(*actor_, true);
}

// Creates an actor from its description, attaches its shapes and puts it into the scene. Kind 1
// gives a dynamic actor, any other value a static one. The result is null when creation or
// insertion fails, and in the second case the actor has been released.
px::rigid_actor* create_physx_actor(px::scene& scene, const px_actor_desc& desc, const char* name) {
    px::physics& sdk = scene.sdk();
    px::rigid_actor* a = nullptr;
    if (desc.kind == 1) {
        px::rigid_dynamic* d = sdk.create_rigid_dynamic(desc.pose);
        if (d) {
            d->set_angular_damping(desc.angular_damping);
            d->set_angular_velocity(desc.angular_velocity, true);
            d->set_linear_damping(desc.linear_damping);
            d->set_linear_velocity(desc.linear_velocity, true);
            // Each flag is set or cleared explicitly, so the result follows the description and
            // not the SDK's defaults.
            for (const px::rigid_body_flag f :
                 {px::body_kinematic, px::body_enable_ccd, px::body_enable_ccd_friction})
                d->set_body_flag(f, (desc.body_flags & f) != 0);
        }
        a = d;
    } else {
        a = sdk.create_rigid_static(desc.pose);
    }
    if (!a) return nullptr;
    for (const px::actor_flag f : {px::actor_disable_gravity, px::actor_send_sleep_notifies})
        a->set_actor_flag(f, (desc.actor_flags & f) != 0);
    a->set_name(name);
    a->user_data = desc.user_data;
    // Null entries are skipped. A shape that cannot be attached is released here, since the actor
    // did not take it; the actor is still built from the remaining shapes.
    for (uint32_t i = 0; i < desc.shape_count; ++i)
        if (desc.shapes[i] && !a->attach_shape(*desc.shapes[i])) desc.shapes[i]->release();
    // The write lock covers the mass set-up and the insertion, so no other thread holding the
    // scene lock sees the actor half prepared.
    scene.lock_write();
    if (px::rigid_dynamic* d = a->as_dynamic()) {
        // A positive mass wins; zero or a negative one means that mass and inertia are worked out
        // from the attached shapes and the density. This is why it comes after the attach loop.
        if (desc.mass > 0.0f)
            px::set_mass_and_update_inertia(*d, desc.mass);
        else
            px::update_mass_and_inertia(*d, desc.density);
        // Kinematic bodies are left out. For other bodies a counter of zero or less in the
        // description becomes exactly zero before the actor enters the scene.
        if (!(desc.body_flags & px::body_kinematic) && desc.wake_up_counter <= 0.0f)
            d->set_wake_counter(0.0f);
    }
    const bool added = scene.add_actor(*a);
    scene.unlock_write();
    if (!added) {
        a->release();
        return nullptr;
    }
    return a;
}

// Queues an object that is no longer wanted, to be released by a later purge() or release_all().
// The kind must fit the pointer, because release_one() casts by it alone.
void scene_release_list::add(void* p, deferred_release::kind_t k, uint32_t timestamp) {
    deferred_release e;
    e.object = p;
    e.kind = k;
    e.stamp = timestamp;
    // A list that cannot grow releases at once rather than leak: the caller already gave it up.
    if (!entries.push_back(e)) release_one(e);
}

void scene_release_list::release_one(const deferred_release& e) {
    switch (e.kind) {
    case deferred_release::shape:
        static_cast<px::shape*>(e.object)->release();
        break;
    case deferred_release::actor:
        static_cast<px::rigid_actor*>(e.object)->release();
        break;
    case deferred_release::triangle_mesh:
        static_cast<px::triangle_mesh*>(e.object)->release();
        break;
    case deferred_release::joint:
        static_cast<px::joint*>(e.object)->release();
        break;
    case deferred_release::particle_system:
        static_cast<px::particle_system*>(e.object)->release();
        break;
    }
}

// Releases entries stamped before the given timestamp and returns their number. An entry with an
// equal stamp stays: with stamps 3, 5, 4 and timestamp 5, the first and last are released, 5 moves
// to index 0 and the result is 2.
uint32_t scene_release_list::purge(uint32_t timestamp) {
    uint32_t kept = 0, released = 0;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i].stamp < timestamp) {
            release_one(entries[i]);
            ++released;
        } else {
            entries[kept++] = entries[i];
        }
    }
    entries.resize(kept);
    return released;
}

// Ignores the stamps, so it suits the moment when the whole scene goes; release_px_scene() calls
// it for that.
void scene_release_list::release_all() {
    for (const deferred_release& e : entries)
        release_one(e);
    entries.free();
}

// ---- SDK glue -------------------------------------------------------------------------------

class cnx_world::allocator_glue final : public physx_allocator_callback {};

class cnx_world::error_glue final : public physx_error_callback {};

// The SDK's events, handed over to the world's queues.
class cnx_world::event_callback final : public px::simulation_event_callback {
  public:
    explicit event_callback(cnx_world& w) : world_(w) {}
    void on_constraint_break() override {}
    void on_wake(px::rigid_actor* const* actors, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            world_.on_sleep_state(actors[i], true);
    }
    // Sleep and wake share one world entry point: false here means the actor fell asleep, true in
    // on_wake means it woke.
    void on_sleep(px::rigid_actor* const* actors, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            world_.on_sleep_state(actors[i], false);
    }
    void on_contact(const px::contact_pair_header& header, const px::contact_pair* pairs,
                    uint32_t count) override {
        // Removed actors speak of nothing; touch-found pairs go to the contact impacts.
        if (header.flags & (px::header_removed_actor_0 | px::header_removed_actor_1)) return;
        for (uint32_t i = 0; i < count; ++i)
            if (pairs[i].events & px::pair_notify_touch_found) {
                ++touches;
                world_.contact_pair(header, pairs[i]);
            }
    }
    void on_trigger(const px::trigger_pair* pairs, uint32_t count) override {
        // A pair is skipped when either of its shapes has been removed, so such a shape is not
        // queued for later. The two booleans tell whether the touch began or ended.
        for (uint32_t i = 0; i < count; ++i) {
            const px::trigger_pair& p = pairs[i];
            if (p.flags & (px::trigger_removed_shape_trigger | px::trigger_removed_shape_other)) continue;
            world_.queue_trigger_event(p.trigger_shape, p.other_shape,
                                       (p.status & px::pair_notify_touch_found) != 0,
                                       (p.status & px::pair_notify_touch_lost) != 0);
        }
    }
    uint32_t touches = 0;

  private:
    cnx_world& world_;
};

// The SDK's tasks run on the task pool's low-priority ring; the counter says how many are out.
class cnx_world::task_dispatcher final : public px::cpu_dispatcher {
  public:
    explicit task_dispatcher(cnx_world& w) : world_(w) {}
    void submit_task(px::base_task& t) override {
        // Counted before the task is handed on, so the counter cannot read zero while a submitted
        // task is still waiting in the pool.
        world_.px_tasks_.fetch_add(1, std::memory_order_acq_rel);
        taskpool* pool = world_.services().tasks();
        if (!pool) {
            // Without a pool the task runs to its end inside this call, on the submitting thread,
            // and the counter is back down on return.
            run_task(t, this);
            return;
        }
        // One slot per dispatcher: the scene hands over one step at a time.
        current.store(&t, std::memory_order_release);
        pool->push_low_priority(task{&task_dispatcher::run_with_counter, this});
    }
    uint32_t worker_count() const override { return world_.services().logical_processors(); }

  private:
    static void run_task(px::base_task& t, task_dispatcher* self) {
        t.run();
        t.release();
        // The count drops last, after the task has run and been released. Whoever waits for zero
        // may then take the world apart, as this job does not touch it again.
        self->world_.px_tasks_.fetch_sub(1, std::memory_order_acq_rel);
    }
    static void run_with_counter(void* arg) {
        auto* self = static_cast<task_dispatcher*>(arg);
        px::base_task* t = nullptr;
        // The exchange takes the task and empties the slot in a single step, so two jobs cannot
        // run the same task. A job that finds the slot empty spins until a task arrives.
        while (!(t = self->current.exchange(nullptr, std::memory_order_acq_rel)))
            plat::cpu_relax();
        run_task(*t, self);
    }
    cnx_world& world_;
    std::atomic<px::base_task*> current{nullptr};
    friend class cnx_world;
};

// ---- life -----------------------------------------------------------------------------------

cnx_world::cnx_world(physics_services& services)
    : services_(services), meshes_(services, content_form_files()), models_(services, content_form_files()),
      particle_pools_(new particle_pools), shell_cache_(new shell_reuse_cache),
      cloth_models_(new cloth_model_cache), cloths_(new cloth_registry) {}

cnx_world::~cnx_world() {
    // Covers an owner that did not call shutdown() itself. After a shutdown both tests are false
    // and the step is skipped.
    if (thread_running_.load() || sdk_) shutdown();
    // Jobs the pool starts late still read the world's batch word.
    wait_for_queued_jobs();
    triggers_.free();
    sleeps_.free();
    releases_.free();
    characters_.free();
    new_timers_.free();
    running_timers_.free();
    // Frees from the back, so the indices of the remaining entries do not shift.
    while (!floating_.empty())
        free_floating(floating_.size() - 1);
    level_form_ = nullptr;
    level_mesh_form_ = nullptr;
    delete cloths_;
    delete cloth_models_;
    delete shell_cache_;
    delete particle_pools_;
}

// Reads the `-force_physx` value and the `-vrd` switch. For `-force_physx 1` the word after the
// switch goes through atoi, and 1 lies within the command's limits, so it becomes the requested
// value. An out-of-range number such as 5 is logged and leaves the setting alone. The first
// occurrence ends the search.
void cnx_world::parse_command_line() {
    const char* line = services_.command_line();
    advanced_physics_setting& v = advanced_cmd.values;
    for (const char* p = line; p && *p;) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        if (end > p && is_switch(p, size_t(end - p), "-force_physx")) {
            const char* next = end;
            while (*next == ' ')
                ++next;
            if (!*next) break; // the last word has no value after it
            const int value = std::atoi(next);
            if (value >= advanced_cmd.min && value <= advanced_cmd.max) {
                v.requested = value;
            } else {
                char info[cmd_text_size];
                advanced_cmd.info(info);
                log_printf("~ invalid syntax in call to '%s'", advanced_cmd.name);
                log_printf("~ valid arguments: %s", info);
            }
            break;
        }
        p = end;
    }
    advanced_cmd.apply_when_no_scene();
    debugger_ = has_switch(line, "-vrd");
    // Only ever raises the console variable; a value of 1 set earlier survives a command line
    // without the switch.
    if (debugger_) connect_debugger_var.value = 1;
}

int32_t cnx_world::connect_to_debugger_setting() {
    return connect_debugger_var.value;
}

void cnx_world::connect_visual_debugger(bool) {
    // The layer has no debugger connection manager, so there is nothing to connect or drop.
}

// Brings the SDK and the simulator thread up but makes no scene; create_scene() does that. On
// failure sdk_ stays null, which later makes create_scene() return false, so the game goes on
// without physics.
bool cnx_world::init() {
    rate_setting = 60.0f;
    substep_setting = 2;
    log_printf("* [PhysX] initialization started");
    parse_command_line();
    const auto t0 = std::chrono::steady_clock::now();
    allocator_ = new (std::nothrow) allocator_glue;
    // Both callbacks are handed to the foundation by reference, so they must outlive it;
    // shutdown() deletes them after releasing it.
    errors_ = new (std::nothrow) error_glue;
    // Bullet's own blocks (its worlds, bodies, pair caches) come from the engine heap too, so the
    // heap's statistics see the whole of the physics; switched before any Bullet object exists.
    if (allocator_) px::route_bullet_allocations(allocator_);
    if (allocator_ && errors_) foundation_ = px::create_foundation(px::sdk_version, *allocator_, *errors_);
    if (!foundation_) {
        log_printf("! [PhysX] cannot create the foundation: running without physics");
        return false;
    }
    if (gpu_enabled() && px::create_cuda_context_manager(*foundation_))
        log_printf("* [PhysX] detected nVidia PhysX hardware (GPU)!");
    else
        log_printf("* [PhysX] nVidia PhysX hardware not detected!");
    void* zones = debugger_ ? px::create_profile_zone_manager(*foundation_) : nullptr;
    sdk_ = px::create_physics(px::sdk_version, *foundation_, px::tolerances_scale{1.0f, 1000.0f, 3.0f}, false,
                              zones);
    meshes_.bind(sdk_);
    if (!sdk_) {
        log_printf("! [PhysX] cannot create the physx SDK: running without physics");
        foundation_->release();
        foundation_ = nullptr;
        return false;
    }
    px::register_articulations(*sdk_);
    px::register_height_fields(*sdk_);
    px::register_cloth(*sdk_);
    px::register_particles(*sdk_);
    log_printf("* [PhysX] %f sec: create physx SDK", seconds_since(t0));
    px::init_extensions(*sdk_);
    connect_visual_debugger(connect_debugger_var.value != 0);
    log_printf("* [PhysX] %f sec: Connect To Debugger", seconds_since(t0));
    // Made before any scene, because create_scene() puts both pointers into the main scene's
    // description.
    callback_ = new (std::nothrow) event_callback(*this);
    dispatcher_ = new (std::nothrow) task_dispatcher(*this);
    stop_.store(false);
    thread_dt_ = 0.0f;
    // Set before the thread is spawned, so a shutdown() that follows immediately knows there is a
    // thread to wait for.
    thread_running_.store(true);
    thread_spawn(&cnx_world::simulator_thread, "zAdered :: PhysX simulator", 0, this);
    shells_ = new (std::nothrow) shell_builder(this, &services_);
    if (shells_) physics_shell_set_builder(shells_);
    return true;
}

// Undoes init() in an order that matters: the level first, then the thread, then the caches, the
// SDK, the foundation and finally the callbacks. Pointers are nulled as they go, so the destructor
// does not repeat the work.
void cnx_world::shutdown() {
    if (main_scene_) release_level(true, true);
    if (shells_) {
        // The registration is withdrawn only if it is still this world's builder, so one that
        // someone else has installed since stays in place.
        if (physics_shell_get_builder() == shells_) physics_shell_set_builder(nullptr);
        delete shells_;
        shells_ = nullptr;
    }
    flush_if_dirty(true);
    if (thread_running_.load()) {
        // The stop flag goes up before the start signal, so a thread woken by that signal already
        // sees it.
        stop_.store(true);
        start_.release();
        // The thread's last touch of the world is clearing this flag.
        help_tasks_while(nullptr, [&] { return thread_running_.load(std::memory_order_acquire); });
    }
    level_mesh_form_ = nullptr;
    models_.clear();
    models_.bind(nullptr, nullptr, nullptr, nullptr);
    meshes_.clear();
    meshes_.bind(nullptr);
    if (sdk_) {
        px::close_extensions();
        sdk_->release();
        sdk_ = nullptr;
    }
    if (foundation_) {
        foundation_->release();
        foundation_ = nullptr;
    }
    // Bullet's allocations are turned away from the glue object before it is deleted; otherwise
    // they would go through a dangling pointer.
    if (allocator_) px::route_bullet_allocations(nullptr);
    delete callback_;
    callback_ = nullptr;
    delete dispatcher_;
    dispatcher_ = nullptr;
    delete allocator_;
    allocator_ = nullptr;
    delete errors_;
    errors_ = nullptr;
}

// Answers whether a GPU could be used, with the plain tests first and the device query last. The
// query needs the error callback, so it is skipped while that is null.
bool cnx_world::gpu_enabled() const {
    if (advanced_physics() == 0) return false;
    // No context manager can exist here, so a scene never has one.
    if (main_scene_) return false;
    if (has_switch(services_.command_line(), "-nogpu")) return false;
    return errors_ && px::suggested_cuda_device_ordinal(*errors_) != -1;
}

px::scene* cnx_world::create_px_scene(px::scene_desc desc) {
    // The first scene of the SDK gets the large contact buffers, 256 blocks growing to 1024. Any
    // scene created while another exists gets the minimum, as the ray-cast scene does after the
    // main one.
    if (sdk_->scene_count()) {
        desc.contact_data_blocks = 0;
        desc.max_contact_data_blocks = 2;
        desc.contact_report_stream_size = 2;
    } else {
        desc.contact_data_blocks = 256;
        desc.max_contact_data_blocks = 1024;
        desc.contact_report_stream_size = 8192;
    }
    void* mem = mem_alloc(sizeof(scene_release_list), "scene releases");
    if (!mem) return nullptr;
    // Each scene carries its own release list in user_data. It is built by placement new in
    // engine-heap memory, so it must end with an explicit destructor call and mem_free, not with
    // delete.
    desc.user_data = new (mem) scene_release_list;
    px::scene* s = sdk_->create_scene(desc);
    if (!s) {
        static_cast<scene_release_list*>(desc.user_data)->~scene_release_list();
        mem_free(mem);
    }
    return s;
}

// Lets the queued objects go while the scene is still alive and locked, then releases the scene,
// and frees the list last. Null is ignored.
void cnx_world::release_px_scene(px::scene* s) {
    if (!s) return;
    s->lock_write();
    scene_release_list* list = releases_of(s);
    if (list) list->release_all();
    s->user_data = nullptr;
    s->unlock_write();
    s->release();
    if (list) {
        list->~scene_release_list();
        mem_free(list);
    }
}

// Sets up everything a level needs and returns false if there is no SDK or a main scene already
// exists. Failure of the later parts, such as the ray-cast scene or the stepper, is tolerated:
// their pointers stay null and the result is still true.
bool cnx_world::create_scene(bool mark) {
    if (!sdk_ || main_scene_) return false;
    px::scene_desc d(sdk_->tolerances());
    d.gravity = {0, -9.81f, 0};
    d.event_callback = callback_;
    d.shader = &collision_filter_shader;
    d.filter_block = collision_group_table;
    d.filter_block_size = sizeof(collision_group_table);
    d.flags = 0x1046;
    d.dispatcher = dispatcher_;
    main_scene_ = create_px_scene(d);
    if (!main_scene_) {
        log_printf("! [PhysX] cannot create the main scene: running without physics");
        return false;
    }
    controllers_ = new (std::nothrow) cct_manager(main_scene_);
    main_scene_->lock_write();
    main_scene_->set_visualization_scale(0.0f);
    main_scene_->unlock_write();
    if (gpu_enabled())
        log_printf("* [PhysX] detected nVidia PhysX hardware (GPU)!");
    else
        log_printf("* [PhysX] nVidia PhysX hardware not detected!");
    log_printf("* [PhysX] creating main scene: ok!");
    create_default_materials();
    // The ray-cast scene is never simulated; it only holds the shared ray-cast actors.
    px::scene_desc rd(sdk_->tolerances());
    rd.flags = 0x1046;
    raycast_scene_ = create_px_scene(rd);
    if (raycast_scene_) raycast_ = new (std::nothrow) cnx_raycast_scene(*sdk_, *raycast_scene_);
    // Works off what was queued before the scene existed. Going from 5 pending to 2 and then 2
    // again, the loop ends, so entries that cannot be processed yet do not hang it.
    for (uint32_t left = pending_count(); left != 0;) {
        process_queues();
        const uint32_t now = pending_count();
        if (now >= left) break;
        left = now;
    }
    void* mem = mem_alloc(sizeof(sim_stepper), "sim_stepper");
    stepper_ = mem ? new (mem) sim_stepper : nullptr;
    if (stepper_) stepper_->scene = main_scene_;
    substeps_.store(0);
    particle_type_preset presets[particle_pool_type_count];
    particle_pools_presets(presets);
    particle_pools_->make(presets);
    // Comes after create_default_materials(), since the models and the bottom plane use default
    // material 0.
    setup_level_form();
    if (mark) mark_dirty();
    return true;
}

void cnx_world::setup_level_form() {
    // Falls back from default material 0 to the SDK's first material, and to null without an SDK.
    models_.bind(sdk_, main_scene_, materials_[0] ? materials_[0] : (sdk_ ? first_material(*sdk_) : nullptr),
                 &meshes_);
    // A level form someone else installed stays as it is.
    if (level_form_ && level_form_.get() != level_mesh_form_.get()) return;
    // A form kept by a reload is used again; a new one is requested only when none is left.
    if (!level_mesh_form_) level_mesh_form_ = cform_factory::instance().create_level_form();
    auto* form = static_cast<static_collision_object*>(level_mesh_form_.get());
    if (!form) return;
    form->set_mesh_cache(&meshes_);
    form->setup(true, 0, false);
    level_form_ = level_mesh_form_;
    vec3f lowest, highest;
    form->local_bounds(lowest, highest);
    // Bounds whose lowest point lies above the highest describe no volume, and then no plane is
    // made.
    if (lowest.y <= highest.y) create_bottom_plane(lowest.y);
}

// Puts the plane at the level's lowest height. True means that the plane object exists and also
// holds an actor; an infinite or NaN height is refused beforehand.
bool cnx_world::create_bottom_plane(float lowest_y) {
    px::material* m = default_material(0);
    if (!sdk_ || !main_scene_ || !m || !std::isfinite(lowest_y)) return false;
    bottom_plane_ =
        ref_ptr<cnx_bottom_plane>(new (std::nothrow) cnx_bottom_plane(*sdk_, *main_scene_, *m, lowest_y));
    return bottom_plane_ && bottom_plane_->actor();
}

bool cnx_world::create_default_materials() {
    if (!sdk_) return false;
    // This first material is the pattern for the four defaults, which take their friction and
    // flags from it. It outlives levels, so it is created just once per SDK.
    if (sdk_->material_count() == 0) sdk_->create_material(1000.0f, 1000.0f, 0.6f);
    px::material* first = first_material(*sdk_);
    if (!first) return false;
    struct row {
        float restitution;
        px::combine_mode mode;
        bool huge_friction;
    } rows[4] = {{0.1f, px::combine_mode::min, false},
                 {0.0f, px::combine_mode::min, false},
                 {0.3f, px::combine_mode::max, false},
                 {0.0f, px::combine_mode::average, true}};
    for (uint32_t i = 0; i < 4; ++i) {
        material_desc d;
        // The fourth row replaces the copied friction with the largest finite float and drops the
        // flags; it combines by average where the others use min or max.
        d.static_friction = rows[i].huge_friction ? 3.4028235e38f : first->static_friction();
        d.dynamic_friction = rows[i].huge_friction ? 3.4028235e38f : first->dynamic_friction();
        d.restitution = rows[i].restitution;
        d.flags = rows[i].huge_friction ? 0 : first->flags();
        d.friction_combine = rows[i].mode;
        d.restitution_combine = rows[i].mode;
        // An equal material already in the SDK is shared instead of being duplicated.
        px::material* m = find_equal_material(*sdk_, d);
        if (!m) {
            m = create_physx_material(*sdk_, d);
            if (!m) return false;
        }
        m->user_data = nullptr;
        materials_[i] = m;
    }
    return true;
}

// Waits for the step in progress, if there is one. Clearing the flag afterwards keeps a second
// call from waiting for a signal that has already been used up.
void cnx_world::finish_step() {
    if (!step_in_flight_.load()) return;
    wait_helping(done_, false);
    step_in_flight_.store(false);
}

// Takes the level down and leaves the SDK ready for another create_scene(). With release_forms
// false, as for a reload, the level forms and the models survive. With flush true, a dirty world
// has its queues discarded and processed first.
void cnx_world::release_level(bool release_forms, bool flush) {
    finish_step();
    if (flush) flush_if_dirty(true);
    // Moves asked for during the last step still run: nothing steps any more, and their
    // characters hear of them as of any frame's.
    run_character_jobs();
    lock_guard<named_lock> g(lock());
    links().clear();
    clear_impacts();
    // Entities may outlive the level's physics: their shells must not keep bodies of the scenes
    // that go here.
    if (shells_) shells_->clear_live_shells();
    if (main_scene_) {
        // Awake bodies go to sleep so that nothing they touch moves while the level goes.
        main_scene_->lock_write();
        uint32_t n = main_scene_->actor_count();
        for (uint32_t i = 0; i < n; ++i) {
            px::rigid_actor* a = nullptr;
            main_scene_->get_actors(&a, 1, i);
            px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
            // Kinematic bodies and those already asleep are left as they are.
            if (d && !(d->body_flags() & px::body_kinematic) && !d->is_sleeping()) d->put_to_sleep();
        }
        main_scene_->unlock_write();
    }
    // Repeats while entries remain and a pass still drains some: an element that stays in use keeps
    // its release queued, and must not hold the level's release up for ever.
    auto flush_loop = [&] {
        for (uint32_t left = pending_count(); left != 0;) {
            drain_character_queue();
            if (controllers_) controllers_->flush_controllers();
            discard_queues();
            process_queues();
            const uint32_t now = pending_count();
            if (now >= left) break;
            left = now;
        }
    };
    flush_loop();
    expire_timed_force_fields();
    {
        // Breaks found by the last step name shells of the level that goes.
        lock_guard<spin_lock> f(force_field_lock_);
        shell_reactions_.clear();
    }
    // Parked shells and the pools hold bodies and systems of the scenes about to go.
    for (cphysics_shell* parked : shell_cache_->take_parked_shells())
        physics_shell_release(parked);
    particle_pools_->destroy();
    bottom_plane_ = nullptr;
    if (shells_) shells_->drain_deferred();
    // The ray-cast object refers to its scene, so it goes first.
    delete raycast_;
    raycast_ = nullptr;
    if (raycast_scene_) {
        release_px_scene(raycast_scene_);
        raycast_scene_ = nullptr;
    }
    // Models hold meshes of the scene: they go before it, and only with the level.
    if (release_forms) models_.clear();
    // The mesh form's instances go with the scene; a reload keeps its mesh for the next set-up.
    if (level_mesh_form_) {
        static_cast<static_collision_object*>(level_mesh_form_.get())->release_form(release_forms);
        if (release_forms) level_mesh_form_ = nullptr;
    }
    if (release_forms) level_form_ = nullptr;
    cloth_models_->clear();
    // Runs again because releasing the pools, shells and models above can queue further work.
    flush_loop();
    // The pointers are dropped before the materials themselves are released at the end of this
    // method, so default_material() cannot hand out a dead one.
    for (px::material*& m : materials_)
        m = nullptr;
    flush_loop();
    // The manager was made for the main scene and has to go before it.
    release_manager(controllers_);
    if (sdk_) {
        px::scene* s = nullptr;
        // Asks for the first scene each time, as a release takes it out of the SDK's list. This
        // also ends the main scene, whose pointer is cleared just below.
        while (sdk_->get_scenes(&s, 1))
            release_px_scene(s);
    }
    main_scene_ = nullptr;
    if (stepper_) {
        stepper_->~sim_stepper();
        mem_free(stepper_);
        stepper_ = nullptr;
    }
    substeps_.store(0);
    {
        lock_guard<spin_lock> t(timer_lock_);
        new_timers_.free();
    }
    // The timers hold weak references: an element that has died is skipped, and a living one loses
    // its timer flags so that it can start a timer again in the next level.
    for (sleep_timer& t : running_timers_)
        if (ref_ptr<physics_element> e = t.element.lock<physics_element>())
            e->clear_flags(element_sleep_timer | element_restart_timer);
    running_timers_.free();
    last_pose_pass_ms_ = 0;
    if (sdk_) {
        // Every material but the first goes.
        px::material* m = nullptr;
        // Takes the last material each time. With 5 materials, indices 4, 3, 2 and 1 go and index
        // 0 remains for the next level's defaults.
        while (sdk_->material_count() > 1 && sdk_->get_materials(&m, 1, sdk_->material_count() - 1))
            m->release();
    }
}

// Does nothing on a world that is not marked dirty. With discard set, discard_queues() runs before
// the rest is processed.
void cnx_world::flush_if_dirty(bool discard) {
    if (!dirty_) return;
    if (discard) discard_queues();
    process_queues();
    dirty_ = false;
}

// ---- process-wide ---------------------------------------------------------------------------

cnx_world_base* cnx_world_create(physics_services* services) {
    if (g_physics_world) return g_physics_world;
    physics_services& s = services ? *services : const_cast<quiet_physics_services&>(quiet_services);
    cnx_world* w = new (std::nothrow) cnx_world(s);
    if (!w) {
        log_printf("! [PhysX] cannot allocate the physics world: running without physics");
        return nullptr;
    }
    g_physics_world = w;
    // The result is not checked: after a failed init the world stays published but has no SDK, and
    // create_scene() on it returns false.
    w->init();
    return w;
}

void cnx_world_destroy() {
    cnx_world_base* w = g_physics_world;
    // The global still points to the world during shutdown, so code called from there can reach
    // it. It is cleared before the object is deleted.
    if (w) w->shutdown();
    g_physics_world = nullptr;
    delete w;
}

px::material* default_material(uint32_t index) {
    // Only the process's own world has default materials; other worlds (test doubles) have none.
    auto* w = static_cast<cnx_world*>(g_physics_world && g_physics_world->has_main_scene() ? g_physics_world
                                                                                           : nullptr);
    // Null means there is no world or no main scene yet, so callers have to test the result.
    return w ? w->default_material(index) : nullptr;
}
