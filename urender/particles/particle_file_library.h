// particle_file_library: the particle library read from "content\particles\particles.bin" at
// render start-up: the six physics presets, the effects, modifiers and systems, found by name.
// Lookups compare name handles and move every hit halfway toward the front of its kind's list, so
// the names asked for most gather there. Records never change once loaded; a name found once stays
// valid until `unload`, which runs only when the front end goes.
//
// Threads: load, unload and the additions of tests run on the front end's thread while nothing
// plays; the finds may run on any thread (they share one spin lock, since a hit reorders).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "core/threading/spin_lock.h"
#include "physics/world_objects/particle_presets.h"
#include "urender/particles/particles_library.h"

class archive_stream;
class taskpool;

using physx_particle_preset = particle_type_preset;
// The preset section names, by physics particle type.
const char* physx_type_name(uint32_t type);

class particle_file_library final : public particles_library, public particle_preset_source {
  public:
    static constexpr uint32_t clock_start = 1000000;
    static constexpr const char* file_path = "content\\particles\\particles.bin";

    particle_file_library();
    particle_file_library(const particle_file_library&) = delete;
    particle_file_library& operator=(const particle_file_library&) = delete;
    ~particle_file_library();

    // The file through the virtual file system; a missing file leaves every find empty and the
    // presets at their defaults, with a line. True.
    bool load();
    // The body of an opened file (tests, the fuzz target); false when part of it was refused (the
    // records before the damage stay).
    bool load(archive_stream& ar);
    // The file's body as `load` reads it (the content compiler writes the library with it); tools
    // write effects of an older version for fixtures.
    void save(archive_stream& ar, uint16_t effect_version = 5) const;
    void unload();
    bool loaded() const { return loaded_; }
    // Shading and colour animations are asked of these while loading (none: no binding).
    void set_services(particle_library_services* s) { services_ = s; }

    // Effects, systems and modifiers by name (null for none; the kinds never mix).
    const particle_system_desc* find_effect(const str_shared& name) const;
    const particle_effect_desc* find_system(const str_shared& name) const;
    const particle_modifier* find_modifier(const str_shared& name) const override;
    const physx_particle_preset& physx_preset(uint8_t type) const { return presets_[type < 6 ? type : 0]; }
    particle_type_preset particle_preset(uint32_t type) const override { return physx_preset(uint8_t(type)); }
    physx_particle_preset& preset(uint8_t type) { return presets_[type < 6 ? type : 0]; }
    const u_vector<particle_effect_desc*>& systems() const { return systems_; }
    uint32_t clock_a() const { return clock_a_; }
    uint32_t clock_b() const { return clock_b_; }
    void set_clocks(uint32_t a, uint32_t b) {
        clock_a_ = a;
        clock_b_ = b;
    }
    uint32_t effect_count() const { return effects_.size(); }
    uint32_t modifier_count() const { return modifiers_.size(); }
    uint32_t system_count() const { return systems_.size(); }
    // Where a name stands in its kind's lookup list (tests); 0xFFFFFFFF when absent.
    uint32_t effect_position(const str_shared& name) const { return position(effect_names_, name); }

    // Records made in place (tests and tools; the visuals' names: a "system" is an effect record,
    // an "effect" a system record). A newer one of the same name hides the older. Null without memory.
    particle_system_desc* add_system(const str_shared& name);
    particle_effect_desc* add_effect(const str_shared& name);
    particle_modifier_record* add_modifier(const str_shared& name);
    uint32_t live_instances() const { return live_; }

    // The visuals' interface.
    bool find_effect(const str_shared& name, uint32_t& flags) const override;
    uint32_t first_clock() const override { return clock_a_; }
    uint32_t second_clock() const override { return clock_b_; }
    const particle_system_desc* system_desc(const str_shared& name) const override {
        return find_effect(name);
    }
    const particle_effect_desc* effect_desc(const str_shared& name) const override {
        return find_system(name);
    }
    particle_system_instance* create_instance() const override;
    // Marks the instance for destruction at the next step or purge; the owner lets it go.
    void release_instance(particle_system_instance* i) const override;

    // ---- running instances ----------------------------------------------------------------------
    // Once a frame: the clocks advance, the due instances are chosen and ticked by update jobs on
    // the pool (serial, or without a pool: on this thread before it returns). The jobs of the
    // previous step are waited for first, helping the pool.
    void step(const frustum& view, const vec4f& camera_position, const vec4f& camera_direction,
              uint32_t elapsed_a, uint32_t elapsed_b, bool serial);
    // Destroys the released instances now; the instances left.
    uint16_t purge();
    void set_tasks(taskpool* t) { tasks_ = t; }
    // Whether the physics pools simulate particles (none: they never do).
    void set_physx_query(bool (*active)(void*), void* arg) {
        physx_active_ = active;
        physx_arg_ = arg;
    }
    // The job's time slice reads this clock (microseconds); tests inject their own.
    void set_job_clock(uint64_t (*now_us)()) { job_clock_ = now_us; }
    static constexpr uint64_t job_slice_us = 333;
    // Instances in the registry, pending ones included.
    uint32_t instance_count() const;
    // Ticks the previous step's jobs made (the current one's may still run), and the jobs that ran
    // out of their slice.
    uint32_t last_step_ticks() const { return last_ticked_.load(std::memory_order_relaxed); }
    uint32_t step_ticks() const { return ticked_.load(std::memory_order_relaxed); }
    uint32_t jobs_requeued() const { return requeued_.load(std::memory_order_relaxed); }
    // One update job: due instances taken one at a time until none is left or the slice is over.
    static void particle_update_job(void* library);

  private:
    struct name_entry {
        str_shared name;
        particle_library_record* record;
    };
    using name_list = u_vector<name_entry>;

    particle_library_record* find(name_list& names, const str_shared& name) const;
    static uint32_t position(const name_list& names, const str_shared& name);
    template <class R, class List>
    bool read_records(archive_stream& ar, const char* array, List& records, name_list& names);
    void resolve(particle_system_desc& e);
    template <class R, class List> R* add(List& records, name_list& names, const str_shared& name);

    physx_particle_preset presets_[6];
    u_vector<particle_system_desc*> effects_;
    u_vector<particle_modifier_record*> modifiers_;
    u_vector<particle_effect_desc*> systems_;
    mutable name_list effect_names_;
    mutable name_list modifier_names_;
    mutable name_list system_names_;
    mutable spin_lock lookup_lock_;
    uint32_t clock_a_ = clock_start;
    uint32_t clock_b_ = clock_start;
    particle_library_services* services_ = nullptr;
    bool loaded_ = false;
    mutable std::atomic<uint32_t> live_{0};

    struct view_inputs {
        std::atomic<int32_t> next{-1};
        particle_system_instance* const* list = nullptr;
        int32_t count = 0;
        vec4f camera_position{0, 0, 0, 1};
        vec4f camera_direction{0, 0, 1, 0};
        frustum planes{};
    };
    // requeue: a job of the pool, which hands the rest to a fresh job when its slice is over.
    void run_job(bool requeue);
    void destroy_instance(particle_system_instance* i) const;
    void merge_pending();
    void push_job();
    mutable spin_lock pending_lock_;
    mutable u_vector<particle_system_instance*> pending_;
    u_vector<particle_system_instance*> instances_;
    spin_lock main_lock_;
    view_inputs view_;
    taskpool* tasks_ = nullptr;
    bool (*physx_active_)(void*) = nullptr;
    void* physx_arg_ = nullptr;
    uint64_t (*job_clock_)() = nullptr;
    std::atomic<int32_t> jobs_running_{0};
    std::atomic<uint32_t> ticked_{0};
    std::atomic<uint32_t> last_ticked_{0};
    std::atomic<uint32_t> requeued_{0};
    mutable std::atomic<uint32_t> seed_{0x2545F491u};
};
