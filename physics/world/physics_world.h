// The physics world: the one owner of everything the engine holds of the rigid-body SDK (the
// foundation, the SDK object, the scenes, four default materials), the simulator thread
// "zAdered :: PhysX simulator", the hand-over queues between SDK callbacks and the game update, the
// sleep timers and the statistics. The game's start-up makes it (cnx_world_create) and its shutdown
// closes it; the main scene lives from a level's load (create_scene) to its unload (release_level).
//
// A frame: the game update calls frame_update, which waits for the step the simulator thread
// started last frame (running task-pool work meanwhile), reads back the poses it moved, drains the
// queues, runs the sleep timers and the character jobs, and signals the thread, which steps the
// main scene with a fixed step while the rest of the frame goes on. Loaders step synchronously
// (step_now).
//
// A world whose SDK could not be made logs it and runs without physics: nothing steps and queries
// hit nothing.
//
// Threads: init, create_scene, release_level, shutdown and the destructor run on the thread that
// drives the game. The world lock "NX locker" serialises the simulator thread's step against
// every change of the simulation from another thread; the queues take their own spin locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/threading/named_lock.h"
#include "core/threading/semaphore.h"
#include "core/threading/spin_lock.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_actions.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/contact_impacts.h"
#include "physics/world/physics_element.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/physics_services.h"
#include "physics/world/queries/raycast_scene.h"
#include "physics/world/queries/spatial_db.h"
#include "platform/physics_sdk/px_sdk.h"

class cct_manager;
class cnx_force_field;
class cnx_bottom_plane;
class cphysics_shell;
class particle_pools;
class shell_reuse_cache;
class cloth_model_cache;
class cloth_registry;
class cloth_prefetch_source;

// Where the statistics texts go (a debug text display).
class physics_text_sink {
  public:
    virtual ~physics_text_sink() = default;
    virtual uint32_t color() const = 0;
    virtual void set_color(uint32_t argb) = 0;
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The interface every physics client sees. The operations without a world behind them do nothing.
class cnx_world_base {
  public:
    cnx_world_base() = default;
    virtual ~cnx_world_base() = default;
    cnx_world_base(const cnx_world_base&) = delete;
    cnx_world_base& operator=(const cnx_world_base&) = delete;

    virtual bool init() { return true; }
    virtual void shutdown() {}
    // Releases the level's physics; the base destroys the physics links.
    virtual void release_level(bool release_forms, bool flush) {
        (void)release_forms, (void)flush;
        links_.clear();
    }
    virtual bool create_scene(bool mark_dirty) {
        (void)mark_dirty;
        return false;
    }
    // Once per game update, after the console: the frame step unless the engine is paused.
    virtual void frame_update() {}
    // After a map or saved-game load: one synchronous step on the calling thread.
    virtual void step_now() {}
    virtual void mark_dirty() {}
    // Applies the scene changes queued since the last step (a level change asks before it goes).
    virtual void flush_if_dirty(bool discard) { (void)discard; }
    void flush() { flush_if_dirty(false); }
    virtual bool is_step_pending() const { return false; }
    // Before a saved game replaces the running level's state: a step still simulating ends (its
    // results are not taken), so nothing moves while the entities are replaced.
    virtual void finish_step() {}
    virtual bool has_main_scene() const { return false; }
    virtual void process_queues() {}
    void process_queues_now() { process_queues(); }
    virtual void discard_queues() {}
    virtual uint32_t pending_count() const { return 0; }
    virtual int32_t advanced_physics() const;
    virtual bool gpu_enabled() const { return false; }
    // Physics particles: none on this physics engine, so particle effects play their own form.
    virtual bool physics_particles_available() const { return false; }
    // A weak link to a new physics particle object of the preset (0 to 7); empty when there is none.
    virtual weak_ref create_physics_particles(uint32_t preset) {
        (void)preset;
        return {};
    }
    virtual bool draw_active_count(physics_text_sink& sink) {
        (void)sink;
        return false;
    }
    virtual void draw_statistics(physics_text_sink& sink) { (void)sink; }
    virtual uint16_t default_group(const physics_owner* owner) const;
    virtual uint8_t group_collides(uint16_t group, const physics_owner* owner, const void* argument) const;

    physics_pair_list& links() { return links_; }
    // The scripted actions run once per step.
    physics_action_list& actions() { return actions_; }
    bool add_pair(physics_pair_condition* condition, physics_pair_action* action) {
        return links_.add(condition, action);
    }
    void notify_links(void* a, void* b) { links_.broadcast(a, b); }

    // The nearest shape along the ray from start in direction (unit length) up to length, among the
    // collision groups the filter selects (the ray's mask), of the query kind (its mode), never a
    // shape of `ignore`'s. False (out untouched) when nothing is hit; a world without scene objects
    // hits nothing. The level's form has no owner: its hits name none.
    virtual bool ray_query(const vec3f& start, const vec3f& direction, float length, uint32_t filter,
                           uint32_t kind, const void* ignore, ray_hit* out);
    // The level's static collision form; null while no level geometry is held. The world keeps a
    // reference to the form it is given (null drops it).
    virtual const cform* level_form() const { return level_form_.get(); }
    void set_level_form(cform* form) { level_form_ = ref_ptr<cform>(form); }
    // The model meshes shared by the world's static forms; null without a world behind.
    virtual collision_mesh_cache* mesh_cache() { return nullptr; }
    // The world's physics models; null without a world behind.
    virtual ph_model_library* models() { return nullptr; }
    // The bone forms' actors, from create_scene to release_level; null without a level.
    virtual cnx_raycast_scene* raycast() { return nullptr; }
    // The visual model's name and world matrix of a form's owner, as the game's services tell;
    // false when the owner is gone or shows no model.
    virtual bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const {
        (void)owner, (void)model, (void)world;
        return false;
    }
    // The services forms ask about their owners; null without a world behind.
    virtual const physics_services* form_services() const { return nullptr; }
    // Keeps a released object referenced until the world next drains its release queue; a world
    // without a queue keeps nothing, so the caller's drop ends it.
    virtual void defer_release(ref_counted* object) { (void)object; }
    // The SDK and the main scene; null without them.
    virtual px::physics* sdk() const { return nullptr; }
    virtual px::scene* main_scene() const { return nullptr; }
    // The material of shapes that name none of their own (a character's capsule); null without one.
    virtual px::material* shape_default_material() const { return nullptr; }
    // A character walked into a linked body (touched): the push of its velocity at the hit, the
    // point zero when the body has an owner. A world without links pushes nothing.
    virtual void push_body(character_physics* character, physics_element* touched, const vec3f& velocity,
                           const vec3f& point, const vec3f& at, const vec3f& normal) {
        (void)character, (void)touched, (void)velocity, (void)point, (void)at, (void)normal;
    }
    // The character controllers of the main scene; null without one.
    virtual cct_manager* controllers() const { return nullptr; }
    // The level's parked shells, shared cloth models and active cloths; null without a world.
    virtual shell_reuse_cache* reusable_shells() const { return nullptr; }
    virtual cloth_model_cache* shared_cloth_models() const { return nullptr; }
    virtual cloth_registry* active_cloths() const { return nullptr; }
    // The shell let all its bodies go (it stays alive, empty): the world forgets what it kept of
    // it. The number of records dropped; a world that keeps none drops none.
    virtual uint32_t shell_cleared(const cphysics_shell* shell) {
        (void)shell;
        return 0;
    }
    // A ragdoll's joint limits blend from start to finish (engine ms): once a frame the world asks
    // the shell's blend until it answers that it is over, or the shell lets its bodies go. False
    // when the entry cannot be kept; a world that never steps keeps none.
    virtual bool add_limit_blend(cphysics_shell* shell, uint32_t start, uint32_t finish) {
        (void)shell, (void)start, (void)finish;
        return false;
    }
    // Force fields the world steps until they are removed; a world that never steps keeps none.
    virtual bool add_force_field(cnx_force_field* field) {
        (void)field;
        return false;
    }
    virtual void remove_force_field(cnx_force_field* field) { (void)field; }
    // A character has moves for the frame's character jobs: true when the world keeps it until
    // then (its simulator may be stepping now, and a move would have to wait for that step); false
    // when nothing steps meanwhile and the caller moves at once. Any thread.
    virtual bool queue_character_job(character_physics* character) {
        (void)character;
        return false;
    }
    // A character's activation at the world's safe point of the frame; a world that never steps
    // applies it at once.
    virtual void queue_activation(character_physics* character) {
        if (character) character->apply_pending_state();
    }
    // Whether the frame's time covers one simulation step; kinematic targets set in a shorter frame
    // would be overwritten before a step reads them. A world that never steps says yes.
    virtual bool frame_covers_step() const { return true; }
    // The game's answer to impacts between materials (null: impacts are dropped undelivered) and
    // its entities' answers to them (null: a plain entity's). A world without a simulation has no
    // impacts and keeps neither.
    virtual void set_impact_handler(impact_handler* h) { (void)h; }
    virtual void set_impact_entities(impact_entities* e) { (void)e; }
    // Where prefetched owners' soft meshes are found (the game's); null drops the requests.
    virtual void set_cloth_prefetch_source(const cloth_prefetch_source* s) { (void)s; }
    // "NX locker": held by the simulation for each whole step and by the frame step's work around
    // it. Character moves never take it: they run as the frame's character jobs.
    named_lock& lock() { return lock_; }

  protected:
    ref_ptr<cform> level_form_;

  private:
    physics_pair_list links_;
    physics_action_list actions_;
    named_lock lock_{"NX locker"};
};

// Fixed-step driver of one scene: accumulates frame time and runs up to `limit` steps of `fixed`.
struct sim_stepper {
    semaphore result{0, 0x7fffffff};
    float accumulator = 0.0f;
    float fixed = 1.0f / 60.0f;
    uint32_t limit = 8;
    px::scene* scene = nullptr;
};

// The statistics block (counters of the main scene and their maxima since the world was made).
struct physics_statistics {
    px::simulation_statistics sim;
    uint32_t force_fields = 0, force_fields_active = 0;
    uint32_t actors = 0, dynamic_actors = 0, awake_dynamic_actors = 0, joints = 0;
    uint32_t common_pairs = 0, ccd_pairs = 0, trigger_pairs = 0;
    uint32_t static_shapes = 0, dynamic_shapes = 0;
    uint32_t max_values[9] = {};
    uint32_t shown_force_fields = 0, shown_force_fields_active = 0;
    uint32_t max_force_fields = 0, max_force_fields_active = 0;
};

// The console's `ph_advanced_physX`: the requested value (what the command sets) and the applied
// one (what the world reads), copied only while no main scene exists.
struct advanced_physics_setting {
    int32_t requested = 0;
    int32_t applied = 0;
};
advanced_physics_setting& advanced_physics_values();

class shell_builder;

class cnx_world final : public cnx_world_base {
  public:
    explicit cnx_world(physics_services& services);
    ~cnx_world() override;

    bool init() override;
    void shutdown() override;
    void release_level(bool release_forms, bool flush) override;
    bool create_scene(bool mark_dirty) override;
    void frame_update() override;
    void step(float dt);
    void step_now() override;
    void mark_dirty() override { dirty_ = true; }
    void flush_if_dirty(bool discard) override;
    bool is_step_pending() const override { return step_in_flight_.load(); }
    void finish_step() override;
    bool has_main_scene() const override { return main_scene_ != nullptr; }
    void process_queues() override;
    void discard_queues() override;
    uint32_t pending_count() const override;
    bool gpu_enabled() const override;
    bool draw_active_count(physics_text_sink& sink) override;
    void draw_statistics(physics_text_sink& sink) override;
    uint16_t default_group(const physics_owner* owner) const override;
    uint8_t group_collides(uint16_t group, const physics_owner* owner, const void* argument) const override;
    bool create_default_materials();
    px::material* default_material(uint32_t index) const { return index < 4 ? materials_[index] : nullptr; }

    // ---- queues (producers: any thread) ----
    void queue_trigger_event(px::shape* trigger, px::shape* other, bool found, bool lost);
    // A wake (awake) or sleep notice of an actor's element; kinematic actors and actors without an
    // element are left alone.
    void on_sleep_state(px::rigid_actor* actor, bool awake);
    void start_sleep_timer(physics_element& element, uint32_t timeout_ms);
    void update_sleep_timers();
    // Keeps the element (and up to two further objects) referenced until it is no longer in use.
    void queue_release(physics_element* element, ref_counted* second, ref_counted* third);
    void defer_release(ref_counted* object) override { queue_release(nullptr, object, nullptr); }
    void queue_character_notice(character_physics* object);
    void drain_character_queue();
    // Detaches the shape (caller holds its actor's scene write lock) and queues its release.
    void release_shape_deferred(px::shape* shape);

    // One trigger report, once both its sides are known alive: a water zone's report floats the
    // body or lets it go, any other is logged ("ph_log_triggers") and handed to the trigger's
    // owner.
    void dispatch_trigger_event(physics_element& trigger, physics_element& other, uint32_t kind);
    void dispatch_water_event(physics_element& zone, physics_element& other, uint32_t kind);
    // A body that woke up or fell asleep: its record hears of it through the handler.
    void dispatch_wake_event(physics_element& element) { sleep_handler_->notice(element); }
    // ---- floating bodies (buoyancy.cpp) ----
    // A body entered water of that value: lighter than water it floats (gravity off) with the
    // other bodies of its shell; a denser one only loses nine tenths of its velocity. True when it
    // was handled either way, false when it floated already (or is no dynamic body).
    bool register_in_water(physics_element* element, float water_value);
    // The body left: its gravity comes back (whether or not it floated) and the last one out takes
    // its shell's record along. True when it was removed.
    bool unregister_from_water(physics_element* element);
    // Once a frame under the world lock: records of shells that are gone go, and every floating
    // shell lets the water push its bodies, the shells spread over the task pool.
    void buoyancy_jobs();
    // The shell's floating record and its limit blends go with its bodies.
    uint32_t shell_cleared(const cphysics_shell* shell) override;
    // The shells with bodies in water.
    uint32_t floating_count();
    // ---- ragdoll limit blends (world_queues.cpp) ----
    bool add_limit_blend(cphysics_shell* shell, uint32_t start, uint32_t finish) override;
    uint32_t limit_blend_count();
    // ---- contact impacts (contact_impacts.cpp) ----
    // A touch-found pair of the step's reports (on the thread that fetches them).
    void contact_pair(const px::contact_pair_header& header, const px::contact_pair& pair);
    // One contact point between two bodies, with each side's velocity at the point; `both` judges
    // it from the second side as well.
    void contact_point(physics_element* first, physics_element* second, const vec3f& velocity_first,
                       const vec3f& velocity_second, const vec3f& point, const vec3f& normal, bool both);
    // Once a game update: the queued impacts merged and delivered, then the bodies that touched
    // the bottom plane leave their shells.
    void dispatch_impacts();
    void process_bottom_plane_touches();
    void clear_impacts();
    void set_impact_handler(impact_handler* h) override { impact_handler_ = h; }
    void set_impact_entities(impact_entities* e) override {
        impact_entities_ = e ? e : &default_impact_entities_;
    }
    uint32_t pending_impact_count();
    uint32_t recent_impact_count();
    uint32_t bottom_plane_touch_count();
    // The file the trigger log goes to (in the user data folder); null when it cannot be opened.
    static void* trigger_log_file();

    // The handlers of the queues' entries; null keeps the defaults.
    void set_trigger_dispatcher(trigger_dispatcher* d) { triggers_handler_ = d ? d : &default_triggers_; }
    void set_sleep_wake_handler(sleep_wake_handler* h) { sleep_handler_ = h ? h : &default_sleep_; }

    // ---- the step ----
    // The fixed-step loop; the number of steps run.
    uint32_t stepper_advance(sim_stepper& stepper, float dt);
    void update_rate();

    px::physics* sdk() const override { return sdk_; }
    px::scene* main_scene() const override { return main_scene_; }
    px::material* shape_default_material() const override { return default_material(0); }
    collision_mesh_cache* mesh_cache() override { return &meshes_; }
    ph_model_library* models() override { return &models_; }
    shell_builder* shells() const { return shells_; }
    cnx_raycast_scene* raycast() override { return raycast_; }
    bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const override {
        return services_.form_owner_model(owner, model, world);
    }
    const physics_services* form_services() const override { return &services_; }
    px::scene* raycast_scene() const { return raycast_scene_; }
    // The controllers of the main scene; made and released with it.
    cct_manager* controllers() const override { return controllers_; }
    void queue_activation(character_physics* character) override { queue_character_notice(character); }
    bool queue_character_job(character_physics* character) override;
    bool add_force_field(cnx_force_field* field) override;
    void remove_force_field(cnx_force_field* field) override;
    uint32_t force_field_count() const { return force_fields_.size(); }
    // The pushes of the active fields nearest the camera for the sub-step about to run (the scene
    // is not simulating); the first sub-step of a step first ends the timed fields that are over.
    // Called alone, it reads the engine's time and view now; a step reads what its start took.
    void step_force_fields(bool first_substep = true, bool apply = true);
    // The world owns the field from now on: it acts for lifetime_ms, then leaves the list and goes.
    bool add_timed_force_field(cnx_force_field* field, uint32_t lifetime_ms);
    // Every timed field ends now (the level's fields are cleared).
    void expire_timed_force_fields();
    uint32_t timed_force_field_count() const { return timed_fields_.size(); }
    // How many fields pushed in the last sub-step.
    uint32_t force_fields_applied_count() const { return fields_applied_; }
    // What the fields' particle pushes are scaled by.
    float force_field_scale = 1.0f;

    // ---- the level's own objects ----
    // The plane a body falling off the level rests on, 5 below the level's lowest point; made
    // with the level's collision, again when asked, gone with the level.
    bool create_bottom_plane(float lowest_y);
    const cnx_bottom_plane* bottom_plane() const { return bottom_plane_.get(); }
    shell_reuse_cache* reusable_shells() const override { return shell_cache_; }
    cloth_model_cache* shared_cloth_models() const override { return cloth_models_; }
    cloth_registry* active_cloths() const override { return cloths_; }
    particle_pools& pools() { return *particle_pools_; }
    shell_reuse_cache& shell_cache() { return *shell_cache_; }
    cloth_model_cache& cloth_models() { return *cloth_models_; }
    cloth_registry& cloths() { return *cloths_; }
    // Where prefetched owners' soft visuals are found (the game's); null drops the requests.
    void set_cloth_prefetch_source(const cloth_prefetch_source* s) override { prefetch_source_ = s; }
    // Once a frame under the world's lock: models loaded ahead, the shells parked or taken since
    // the last pass, every active cloth into its mesh.
    void cloth_service();
    sim_stepper* stepper() const { return stepper_; }
    float thread_time_step() const { return thread_dt_; }
    float simulation_rate() const { return rate_; }
    float step_period() const { return period_; }
    bool frame_covers_step() const override { return period_ <= services_.frame_seconds(); }
    uint64_t substep_total() const { return substeps_.load(); }
    uint32_t sleep_timer_count() const { return running_timers_.size(); }
    const physics_statistics& statistics() const { return stats_; }
    physics_services& services() const { return services_; }
    uint32_t frames_stepped() const { return frames_stepped_.load(); }
    // The simulator thread is alive (from init to the end of shutdown).
    bool thread_running() const { return thread_running_.load(); }

    // Process-wide settings the frame reads every time (set by init).
    float rate_setting = 60.0f;
    uint32_t substep_setting = 2;
    float longest_step = 1.0f;

  private:
    class event_callback;
    class task_dispatcher;
    struct trigger_entry {
        cnx_world* world;
        weak_ref trigger, other;
        uint32_t kind;
    };
    struct sleep_entry {
        cnx_world* world;
        weak_ref element;
    };
    struct release_entry {
        cnx_world* world;
        ref_ptr<physics_element> element;
        ref_ptr<ref_counted> second, third;
    };
    struct character_entry {
        cnx_world* world;
        weak_ref object;
    };
    struct sleep_timer {
        weak_ref element;
        uint32_t start;
        uint32_t timeout;
    };

    static void simulator_thread(void* self);
    void simulator_loop();
    px::scene* create_px_scene(px::scene_desc desc);
    void release_px_scene(px::scene* s);
    void wait_done_helping();
    void wait_helping(semaphore& s, bool blocking);
    void active_pose_pass();
    void refresh_statistics();
    void parse_command_line();
    void setup_level_form();

    physics_services& services_;
    collision_mesh_cache meshes_;
    ph_model_library models_;
    // Builds the objects' shells while the world is up (installed from init to shutdown).
    shell_builder* shells_ = nullptr;
    cnx_raycast_scene* raycast_ = nullptr;
    // The level's mesh form, made once and set up again at every create_scene.
    ref_ptr<cform> level_mesh_form_;
    ref_ptr<cnx_bottom_plane> bottom_plane_;
    // Made with the world, so that headers including the world stay light.
    particle_pools* particle_pools_;
    shell_reuse_cache* shell_cache_;
    cloth_model_cache* cloth_models_;
    cloth_registry* cloths_;
    const cloth_prefetch_source* prefetch_source_ = nullptr;
    px::foundation* foundation_ = nullptr;
    px::physics* sdk_ = nullptr;
    px::scene* main_scene_ = nullptr;
    px::scene* raycast_scene_ = nullptr;
    cct_manager* controllers_ = nullptr;
    sim_stepper* stepper_ = nullptr;
    px::material* materials_[4] = {};
    event_callback* callback_ = nullptr;
    task_dispatcher* dispatcher_ = nullptr;
    class allocator_glue;
    class error_glue;
    allocator_glue* allocator_ = nullptr;
    error_glue* errors_ = nullptr;

    spin_lock trigger_lock_, sleep_lock_, release_lock_, character_lock_, timer_lock_;
    u_vector<trigger_entry> triggers_;
    u_vector<sleep_entry> sleeps_;
    u_vector<release_entry> releases_;
    u_vector<character_entry> characters_;
    u_vector<sleep_timer> new_timers_, running_timers_;
    struct floating_shell {
        const void* shell = nullptr;
        u_vector<weak_ref> elements;
        float water_value = 0.0f;
    };
    struct buoyancy_entry {
        weak_ref body; // one live body of the shell: the water reaches the shell through it
        float water_value;
    };
    // register_in_water, telling whether the body now floats.
    bool enter_water(physics_element* element, float water_value, bool* floated);
    floating_shell* find_floating(const void* shell, uint32_t* index);
    void free_floating(uint32_t index);
    static void buoyancy_job(void* self);
    // Once a frame in the queue pass: each blend is asked without the list's lock (the shell takes
    // its own), the finished ones go. A shell cleared meanwhile has its entries emptied.
    void run_limit_blends();
    uint32_t drop_limit_blends(const cphysics_shell* shell);
    struct limit_blend {
        cphysics_shell* shell;
        uint32_t start, finish;
    };
    spin_lock blend_lock_;
    u_vector<limit_blend> blends_, blends_running_;

    spin_lock buoyancy_lock_;
    u_vector<floating_shell*> floating_;
    u_vector<buoyancy_entry> buoyancy_list_;
    std::atomic<int32_t> buoyancy_index_{0}, buoyancy_running_{0};

    struct contact_event {
        physics_element* first;
        physics_element* second;
        vec3f normal, position;
        float momentum;
        vec3f relative_velocity;
    };
    void impact_from_contact(const contact_event& e);
    bool impact_test(physics_element* first, physics_element* second, const vec3f& relative_velocity,
                     float& speed);
    bool bottom_plane_touch(physics_element* first, physics_element* second);
    void kinematic_push(px::rigid_actor* a0, px::rigid_actor* a1);
    bool try_push(px::shape* pusher, px::shape* pushed);
    void merge_and_deliver(u_vector<pending_impact>& taken, uint32_t now);
    void deliver(pending_impact& impact, uint32_t now, bool accept_all);
    // Guards the pending and recent impacts and the bottom-plane touches.
    spin_lock impact_lock_;
    u_vector<pending_impact> pending_impacts_, impact_spare_;
    u_vector<recent_impact> recent_impacts_;
    u_vector<weak_ref> bottom_plane_touches_;
    // Numbers the struck entities of one dispatch (by their link cells).
    struct group_slot {
        uint64_t key;
        uint32_t stamp;
        uint32_t group;
    };
    u_vector32<group_slot> impact_slots_;
    uint32_t impact_stamp_ = 0;
    impact_handler* impact_handler_ = nullptr;
    impact_entities default_impact_entities_;
    impact_entities* impact_entities_ = &default_impact_entities_;
    spin_lock force_field_lock_;
    u_vector<cnx_force_field*> force_fields_;
    struct timed_field {
        cnx_force_field* field;
        uint32_t expiry_ms;
    };
    u_vector<timed_field> timed_fields_;
    uint32_t fields_applied_ = 0;

    trigger_dispatcher default_triggers_;
    sleep_wake_handler default_sleep_;
    trigger_dispatcher* triggers_handler_ = &default_triggers_;
    sleep_wake_handler* sleep_handler_ = &default_sleep_;

    std::atomic<uint64_t> substeps_{0};
    physics_statistics stats_;
    semaphore start_{0, 0x7fffffff};
    semaphore done_{0, 0x7fffffff};
    std::atomic<bool> stop_{false};
    std::atomic<bool> results_consumed_{true};
    std::atomic<bool> step_in_flight_{false};
    bool dirty_ = false;
    std::atomic<bool> thread_running_{false};
    std::atomic<uint32_t> frames_stepped_{0};
    float thread_dt_ = 0.0f;
    // What a step reads of the engine, taken by the thread that asks for the step: the simulator
    // thread runs it while that thread's frame goes on changing the engine's time and view.
    struct step_inputs {
        bool paused = false;
        float frame_seconds = 0.0f;
        uint32_t engine_ms = 0;
        bool camera_seen = false;
        vec3f camera{0, 0, 0};
    };
    step_inputs inputs_;
    void take_step_inputs();
    void step_force_fields_with(const step_inputs& in, bool first_substep, bool apply);
    float rate_ = 60.0f;
    float period_ = 1.0f / 60.0f;
    uint32_t last_pose_pass_ms_ = 0;
    bool debugger_ = false;

  public:
    // Connects or drops the layer's visual debugger; the layer has none, so both do nothing.
    void connect_visual_debugger(bool on);
    // The value of "physx_connect_to_debugger".
    static int32_t connect_to_debugger_setting();

  private:
    // The character jobs' batch: the next index, the characters moved, the jobs inside the batch
    // (negative once it is closed) and the jobs handed to the pool that have not ended.
    std::atomic<int32_t> job_index_{0}, jobs_done_{0}, job_users_{INT32_MIN}, jobs_queued_{0};
    void run_job_share();
    void wait_for_queued_jobs();
    // Characters with moves for the next frame's jobs, and the list the running jobs share.
    // Breaks the simulator's force fields found, for the game thread (under the fields' lock).
    u_vector<shell_reaction> shell_reactions_;
    void apply_shell_reactions();
    spin_lock movers_lock_;
    u_vector<ref_ptr<character_physics>> movers_, job_movers_;
    // The frame's character jobs over the characters queued since the last ones.
    void run_character_jobs();
    // SDK tasks handed to the task pool and not yet finished.
    std::atomic<int32_t> px_tasks_{0};
};

// The volume a rigid body takes for floating: each shape's inflated world box added to the running
// sum, the sum then damped by 0.3 (under the scene's read lock).
float actor_volume_estimate(px::rigid_actor& actor);

// The process-wide world; null without one. The engine's frame and level code reach it here.
extern cnx_world_base* g_physics_world;

// The game's start-up makes the process-wide world over its services (null: quiet services) and
// initialises it; its shutdown closes and deletes it, after which g_physics_world reads null.
// Creating it twice keeps the first.
cnx_world_base* cnx_world_create(physics_services* services = nullptr);
void cnx_world_destroy();
// Default material 0 to 3 of the process-wide world; null without one.
px::material* default_material(uint32_t index);
