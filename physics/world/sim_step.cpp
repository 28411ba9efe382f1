// The simulator thread, the frame step and the fixed-step loop.
#include <algorithm>
#include <cmath>

#include "core/log/log.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "core/taskpool/taskpool.h"
#include "physics/cloth/cloth_service.h"
#include "physics/forces/cnx_force_field.h"
#include "physics/forces/force_field_registry.h"
#include "physics/shells/shell_reuse_cache.h"
#include "physics/world_objects/particle_pools.h"
#include "physics/world/physics_world.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/scene_releases.h"
#include "physics/shells/shell_builder.h"
#include "platform/os/os_sync.h"
#include "core/console/console_var.h"

// The stepping's console settings as configurations name them. The world takes its step rate and
// sub-step limit from its own start, so these hold what a configuration asks for without changing
// a running world; the sleep, statistics and ragdoll ones are kept for configurations that set them.
CONSOLE_VAR(float, ph_step_fps, 30.0f, 5.0f, 500.0f, cmd_var, "physics: fixed steps a second asked for");
CONSOLE_VAR(int32_t, ph_step_variable, 0, 0, 1, cmd_var, "physics: steps of the frame's own length");
CONSOLE_VAR(int32_t, ph_step_maxsubdiv, 1, 1, 16, cmd_var, "physics: most fixed steps in one frame");
CONSOLE_VAR(float, ph_max_step_per_frame, 1.0f, 0.05f, 2.0f, cmd_var, "physics: longest frame time stepped");
CONSOLE_VAR(float, ph_defaul_sleep_lvel, 0.2f, 0.15f, 100.0f, cmd_var, "physics: linear sleep speed");
CONSOLE_VAR(float, ph_defaul_sleep_avel, 3.0f, 0.14f, 100.0f, cmd_var, "physics: angular sleep speed");
CONSOLE_VAR(int32_t, ph_dump_stats, 0, 0, 1, cmd_var, "physics: statistics dump");
CONSOLE_VAR(int32_t, ph_ragdoll_interp_start, 0, 0, 10000, cmd_var, "physics: ragdoll blend start (ms)");
CONSOLE_VAR(int32_t, ph_ragdoll_interp_fin, 1500, 0, 20000, cmd_var, "physics: ragdoll blend end (ms)");

void cnx_world::wait_helping(semaphore& s, bool blocking) {
    taskpool* pool = services_.tasks();
    if (pool && !blocking)
        pool->wait_helping(s);
    else
        s.wait();
}

void cnx_world::simulator_thread(void* self) {
    static_cast<cnx_world*>(self)->simulator_loop();
}

void cnx_world::simulator_loop() {
    // A frame that starts the next step soon after the last one ended keeps this thread spinning
    // through the gap, running the frame's jobs (the characters' moves come in it) and seeing the
    // next start at once, rather than sleeping and waking late for both; a longer gap is slept.
    constexpr uint64_t short_gap_ns = 1000000, linger_most_ns = 500000;
    const uint64_t short_gap = plat::counter_frequency() / (1000000000ull / short_gap_ns);
    uint64_t linger_ns = 0;
    for (;;) {
        // With one or two processors there is nobody to help: a plain wait.
        const bool blocking = services_.logical_processors() <= 2;
        taskpool* pool = services_.tasks();
        const uint64_t ended = plat::counter();
        if (pool && !blocking)
            pool->wait_helping(start_, linger_ns);
        else
            start_.wait();
        linger_ns = plat::counter() - ended < short_gap ? linger_most_ns : 0;
        if (stop_.load(std::memory_order_acquire)) break;
        {
            lock_guard<named_lock> g(lock());
            if (!inputs_.paused && std::fabs(thread_dt_) >= 1e-7f && stepper_) {
                const uint32_t n = stepper_advance(*stepper_, thread_dt_);
                substeps_.fetch_add(n);
                wait_helping(stepper_->result, blocking);
                results_consumed_.store(false, std::memory_order_release);
                frames_stepped_.fetch_add(1);
            }
        }
        done_.release();
    }
    thread_running_.store(false, std::memory_order_release);
}

uint32_t cnx_world::stepper_advance(sim_stepper& st, float dt) {
    st.accumulator += dt;
    uint32_t remaining = st.limit;
    px::scene* s = st.scene;
    taskpool* pool = services_.tasks();
    bool first = true;
    while (remaining != 0 && st.fixed <= st.accumulator && s) {
        // The layer clears pushes after each step: fields push again before every one.
        if (s == main_scene_) {
            step_force_fields_with(inputs_, first, true);
            first = false;
            particle_pools_->flush();
        }
        s->lock_write();
        const bool started = s->simulate(st.fixed);
        s->unlock_write();
        if (started) {
            // Run the step's task (and anything else queued) here rather than wait for it.
            for (;;) {
                if (px_tasks_.load(std::memory_order_acquire) != 0) {
                    if (pool && (pool->run_one() || pool->run_low_one())) continue;
                    plat::thread_offer_slice();
                    continue;
                }
                s->lock_read();
                const bool ready = s->check_results(false);
                s->unlock_read();
                if (ready) break;
                plat::thread_offer_slice();
            }
            s->lock_write();
            s->fetch_results(false);
            s->unlock_write();
            refresh_statistics();
        }
        // Objects given up a few steps ago go now, in every scene of the SDK.
        px::scene* scenes[8];
        const uint32_t n = sdk_ ? sdk_->get_scenes(scenes, 8) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            scenes[i]->lock_write();
            if (scene_release_list* list = releases_of(scenes[i])) list->purge(scenes[i]->timestamp());
            scenes[i]->unlock_write();
        }
        st.accumulator -= st.fixed;
        --remaining;
    }
    st.result.release();
    return st.limit - remaining;
}

void cnx_world::active_pose_pass() {
    const uint32_t now = services_.engine_ms();
    const bool heavy = uint32_t(now - last_pose_pass_ms_) > uint32_t(int32_t(period_ * 1000.0f));
    if (heavy) last_pose_pass_ms_ = now;
    main_scene_->lock_read();
    uint32_t count = 0;
    const px::active_transform* list = main_scene_->active_transforms(&count);
    for (uint32_t i = 0; i < count; ++i) {
        px::rigid_actor* a = list[i].actor;
        if (!a || !a->user_data || !a->is_kind_of("PxRigidActor") || a->shape_count() == 0) continue;
        px::shape* first = nullptr;
        a->get_shapes(&first, 1);
        if (!first || !first->user_data) continue;
        // The shape's record: a shell's body keeps its own element as the actor's user data.
        auto* element = static_cast<physics_element*>(first->user_data);
        if (element->is_dying()) continue;
        lock_guard<spin_lock> g(element->shell_lock);
        element->update_pose(list[i].pose, heavy);
    }
    main_scene_->unlock_read();
}

void cnx_world::frame_update() {
    if (services_.paused()) return;
    step(services_.frame_seconds());
}

void cnx_world::step(float dt) {
    if (!main_scene_) return;
    // The simulator thread reads the time step during its pass: it changes once that pass is over.
    if (step_in_flight_.load()) wait_helping(done_, false);
    thread_dt_ = dt;
    {
        lock_guard<named_lock> g(lock());
        if (step_in_flight_.load() && !results_consumed_.load(std::memory_order_acquire)) active_pose_pass();
    }
    process_queues();
    apply_shell_reactions();
    // Shells given back while live go now, with no step reading their bodies; the others take the
    // poses of the step that ended.
    if (shells_) {
        shells_->drain_deferred();
        shells_->take_simulated_poses();
    }
    // The water and the scripted actions push bodies for the step about to run.
    {
        lock_guard<named_lock> g(lock());
        buoyancy_jobs();
    }
    actions().step(dt);
    // Models read since the last frame are prepared and their waiters told.
    models_.process_ready();
    {
        lock_guard<named_lock> g(lock());
        update_sleep_timers();
        // Pools made with the level get their systems at the first update after it.
        particle_pools_->create_systems(*sdk_, *main_scene_, gpu_enabled());
        cloth_service();
    }
    if (step_in_flight_.load()) {
        {
            lock_guard<named_lock> g(lock());
            drain_character_queue();
            if (controllers_) controllers_->flush_controllers();
        }
        // The moves asked for while the last step ran: the simulator is idle now, so they meet
        // nothing in flight and take no world lock.
        run_character_jobs();
        lock_guard<named_lock> g(lock());
        // The controllers' new positions go to their actors for the step about to start.
        if (controllers_) controllers_->update_controllers();
    }
    {
        lock_guard<named_lock> g(lock());
        update_rate();
    }
    lock_guard<named_lock> g(lock());
    take_step_inputs();
    step_in_flight_.store(true);
    start_.release();
}

void cnx_world::take_step_inputs() {
    inputs_.paused = services_.paused();
    inputs_.frame_seconds = services_.frame_seconds();
    inputs_.engine_ms = services_.engine_ms();
    inputs_.camera_seen = services_.camera_position(inputs_.camera);
}

bool cnx_world::queue_character_job(character_physics* character) {
    // Before the first step and after the level's release nothing steps: the caller moves at once.
    if (!character || !step_in_flight_.load(std::memory_order_acquire)) return false;
    lock_guard<spin_lock> g(movers_lock_);
    return movers_.push_back(ref_ptr<character_physics>(character)) != nullptr;
}

void cnx_world::run_job_share() {
    // Enter unless the batch is closed: a job the pool starts after its batch ended touches nothing.
    int32_t v = job_users_.load(std::memory_order_acquire);
    do {
        if (v < 0) return;
    } while (!job_users_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel));
    const uint32_t total = job_movers_.size();
    for (uint32_t i = uint32_t(job_index_.fetch_add(1) + 1); i < total;
         i = uint32_t(job_index_.fetch_add(1) + 1)) {
        job_movers_[i]->run_character_job();
        jobs_done_.fetch_add(1, std::memory_order_acq_rel);
    }
    job_users_.fetch_sub(1, std::memory_order_acq_rel);
}

void cnx_world::run_character_jobs() {
    {
        lock_guard<spin_lock> g(movers_lock_);
        job_movers_.swap(movers_);
    }
    const uint32_t count = job_movers_.size();
    if (count != 0) {
        // Side by side, each move meets the other characters where they stood before the jobs.
        if (controllers_) controllers_->begin_jobs();
        // One job per thread that can run one (the pool's workers and this thread, never more than
        // the processors), this thread taking its share; each takes characters by index until none
        // is left. A job no thread is free to run costs a push and a wake-up and moves nobody. The
        // frame waits for the characters, never for a job the pool has not started yet (on a busy
        // machine a worker may wake long after the moves are done).
        taskpool* pool = services_.tasks();
        const uint32_t threads = pool ? uint32_t(std::max(0, pool->workers())) + 1u : 1u;
        const int32_t n = int32_t(std::min({count, std::max(1u, services_.logical_processors()), threads}));
        job_index_.store(-1);
        jobs_done_.store(0);
        job_users_.store(0, std::memory_order_release);
        auto job = [](void* self) {
            auto* w = static_cast<cnx_world*>(self);
            w->run_job_share();
            // The last touch of the world: its shutdown waits for this count.
            w->jobs_queued_.fetch_sub(1, std::memory_order_acq_rel);
        };
        for (int32_t i = 1; i < n && pool; ++i) {
            jobs_queued_.fetch_add(1, std::memory_order_acq_rel);
            pool->push(task{job, this});
        }
        run_job_share();
        help_tasks_while(pool, [&] { return uint32_t(jobs_done_.load(std::memory_order_acquire)) != count; });
        // Close the batch once no job is inside it; a job still between its last move and its exit
        // is a few instructions away.
        for (int32_t idle = 0; !job_users_.compare_exchange_weak(idle, INT32_MIN, std::memory_order_acq_rel);
             idle = 0)
            plat::cpu_relax();
        if (controllers_) controllers_->end_jobs();
    }
    job_movers_.clear();
}

void cnx_world::wait_for_queued_jobs() {
    help_tasks_while(services_.tasks(), [&] { return jobs_queued_.load(std::memory_order_acquire) != 0; });
}

void cnx_world::cloth_service() {
    const u_vector<weak_ref> requests = shell_cache_->take_prefetch_requests();
    if (prefetch_source_) cloth_prefetch(*cloth_models_, requests, *prefetch_source_);
    shell_cache_->take_changed_shells();
    cloths_->update(services_.frame_counter());
}

void cnx_world::update_rate() {
    float f = services_.time_scale();
    if (!(f >= 0.01f)) f = 0.01f; // not a number becomes the floor as well
    f = std::min(f, 10.0f);
    rate_ = std::clamp(rate_setting / f, 1.0f, 500.0f);
    period_ = 1.0f / rate_;
    if (!(thread_dt_ <= longest_step)) thread_dt_ = longest_step;
    if (stepper_) {
        stepper_->limit = substep_setting;
        stepper_->fixed = 1.0f / rate_;
    }
    if (main_scene_) {
        main_scene_->lock_write();
        main_scene_->set_gravity({0, -9.81f, 0});
        main_scene_->unlock_write();
    }
}

void cnx_world::step_now() {
    if (!main_scene_ || !stepper_) return;
    process_queues();
    lock_guard<named_lock> g(lock());
    update_sleep_timers();
    stepper_->limit = 1;
    stepper_->fixed = 1.0f / rate_setting;
    take_step_inputs();
    const uint32_t n = stepper_advance(*stepper_, inputs_.frame_seconds);
    stepper_->result.try_wait(); // nobody waits for a synchronous step's signal
    substeps_.fetch_add(n);
    apply_shell_reactions();
}

void cnx_world::apply_shell_reactions() {
    u_vector<shell_reaction> found;
    {
        lock_guard<spin_lock> g(force_field_lock_);
        found.swap(shell_reactions_);
    }
    cnx_force_field::apply_shell_reactions(found);
}

void cnx_world::refresh_statistics() {
    if (main_scene_) main_scene_->get_statistics(&stats_.sim);
}

bool cnx_world::draw_active_count(physics_text_sink& sink) {
    const uint32_t old = sink.color();
    const uint32_t total = stats_.sim.active_dynamic_bodies + stats_.sim.active_kinematic_bodies;
    const bool over = total > 99;
    sink.set_color(over ? 0xffff1f1fu : 0xff00ff00u);
    sink.print("phys active: total: %5d/%d (%3.1f%%)", int(total), 99, double(total * 100 * 0.01010101f));
    sink.set_color(old);
    return over;
}

void cnx_world::draw_statistics(physics_text_sink& sink) {
    physics_statistics& s = stats_;
    const px::simulation_statistics& sim = s.sim;
    auto sum = [](const uint32_t(&t)[px::geometry_type_count][px::geometry_type_count]) {
        uint32_t n = 0;
        for (const auto& row : t)
            for (uint32_t v : row)
                n += v;
        return n;
    };
    s.actors = sim.static_bodies + sim.dynamic_bodies;
    s.dynamic_actors = sim.dynamic_bodies;
    s.awake_dynamic_actors = sim.active_kinematic_bodies + sim.active_dynamic_bodies;
    s.joints = sim.active_constraints;
    s.common_pairs = sum(sim.discrete_pairs);
    s.ccd_pairs = sum(sim.ccd_pairs);
    s.trigger_pairs = sum(sim.trigger_pairs);
    const uint32_t current[9] = {s.actors,        s.dynamic_actors, s.awake_dynamic_actors,
                                 s.joints,        s.common_pairs,   s.ccd_pairs,
                                 s.trigger_pairs, s.static_shapes,  s.dynamic_shapes};
    for (int i = 0; i < 9; ++i)
        s.max_values[i] = std::max(s.max_values[i], current[i]);
    s.shown_force_fields = s.force_fields;
    s.shown_force_fields_active = s.force_fields_active;
    s.max_force_fields = std::max(s.max_force_fields, s.shown_force_fields);
    s.max_force_fields_active = std::max(s.max_force_fields_active, s.shown_force_fields_active);
    static const char* const lines[9] = {
        "Actors:                      %4d :: %4d", "DynamicActors:               %4d :: %4d",
        "DynamicActorsInAwakeGroups:  %4d :: %4d", "Joints:                      %4d :: %4d",
        "Pairs (Common)               %4d :: %4d", "Pairs (CCD)                  %4d :: %4d",
        "Pairs (Trigger)              %4d :: %4d", "StaticShapes:                %4d :: %4d",
        "DynamicShapes:               %4d :: %4d"};
    sink.print("----- PhysX -----");
    for (int i = 0; i < 9; ++i)
        sink.print(lines[i], int(current[i]), int(s.max_values[i]));
    sink.print("Force Fields(Whole):         %4d :: %4d", int(s.shown_force_fields), int(s.max_force_fields));
    sink.print("Force Fields(Active):        %4d :: %4d", int(s.shown_force_fields_active),
               int(s.max_force_fields_active));
    sink.set_color(0xffefefefu);
}

bool cnx_world::add_force_field(cnx_force_field* field) {
    if (!field) return false;
    lock_guard<spin_lock> g(force_field_lock_);
    for (cnx_force_field* f : force_fields_)
        if (f == field) return true;
    return force_fields_.push_back(field) != nullptr;
}

void cnx_world::remove_force_field(cnx_force_field* field) {
    lock_guard<spin_lock> g(force_field_lock_);
    for (uint32_t i = 0; i < force_fields_.size(); ++i)
        if (force_fields_[i] == field) {
            force_fields_.erase(i);
            return;
        }
}

void cnx_world::step_force_fields(bool first_substep, bool apply) {
    step_inputs now;
    now.frame_seconds = services_.frame_seconds();
    now.engine_ms = services_.engine_ms();
    now.camera_seen = services_.camera_position(now.camera);
    step_force_fields_with(now, first_substep, apply);
}

void cnx_world::step_force_fields_with(const step_inputs& in, bool first_substep, bool apply) {
    lock_guard<spin_lock> g(force_field_lock_);
    if (first_substep) {
        // Each field's own step first (oscillating fields move their vector), in list order.
        const float seconds = in.frame_seconds;
        for (cnx_force_field* f : force_fields_)
            f->step_update(seconds);
        const uint32_t now = in.engine_ms;
        for (uint32_t i = 0; i < timed_fields_.size();) {
            timed_field& t = timed_fields_[i];
            if (!force_field_expired(now, t.expiry_ms)) {
                ++i;
                continue;
            }
            for (uint32_t k = 0; k < force_fields_.size(); ++k)
                if (force_fields_[k] == t.field) {
                    force_fields_.erase(k);
                    break;
                }
            t.field->destroy_fields();
            delete t.field;
            timed_fields_.erase(i);
        }
    }
    if (!apply) return;
    const vec3f camera = in.camera;
    const bool seen = in.camera_seen;
    u_vector<force_field_reach> reach;
    reach.reserve(force_fields_.size());
    for (uint32_t i = 0; i < force_fields_.size(); ++i) {
        cnx_force_field* f = force_fields_[i];
        if (!f->is_active_locked()) continue;
        vec3f lo, hi;
        f->world_bounds(lo, hi);
        // Without a view every field is as near as any other: the list's order decides.
        reach.push_back(seen ? force_field_reach_of(i, lo, hi, camera) : force_field_reach{i, 0, 0});
    }
    const uint32_t applied = force_field_nearest(reach.data(), reach.size());
    for (uint32_t k = 0; k < applied; ++k) {
        cnx_force_field* f = force_fields_[reach[k].index];
        f->update(force_field_scale);
        // Shells react once a step, at its first sub-step; they break on the game thread.
        if (first_substep) f->collect_shell_reactions(shell_reactions_);
    }
    stats_.force_fields = force_fields_.size();
    stats_.force_fields_active = reach.size();
    fields_applied_ = applied;
}

bool cnx_world::add_timed_force_field(cnx_force_field* field, uint32_t lifetime_ms) {
    if (!field) return false;
    const uint32_t expiry = services_.engine_ms() + lifetime_ms;
    {
        lock_guard<spin_lock> g(force_field_lock_);
        if (!timed_fields_.push_back(timed_field{field, expiry})) return false;
    }
    if (add_force_field(field)) return true;
    lock_guard<spin_lock> g(force_field_lock_);
    timed_fields_.pop_back();
    return false;
}

void cnx_world::expire_timed_force_fields() {
    {
        lock_guard<spin_lock> g(force_field_lock_);
        for (timed_field& t : timed_fields_)
            t.expiry_ms = 0;
    }
    step_force_fields(true, false);
}
