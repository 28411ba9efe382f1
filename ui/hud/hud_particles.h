// hud_particles: a queue of screen-space particle effects (blood and dirt on the view, drops on the
// mask's glass, flashes of camera tracks) started by name from any thread. An entry waits for its
// start time, then the effect is made and started; while it plays the queue keeps it in front of
// the view (or aimed at its owner) and stops it when asked or when the owner goes; finished entries
// leave at the next prepare, which also copies the queue for the render side, so drawing never
// waits for the lock.
//
// Threads: start, the stops, rewipe's collection, update and prepare take the queue's lock; the
// render side reads only the copy prepare made.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/particles/particle_effect.h"

struct hud_particles_type;

// The camera an update places the effects for: unit axes and position.
struct hud_particle_view {
    vec3f right{1, 0, 0};
    vec3f up{0, 1, 0};
    vec3f forward{0, 0, 1};
    vec3f position{0, 0, 0};
};

// What the queue needs of the world: the clock, effects by name, the kind table and where an
// owner is (false once it is gone).
class hud_particle_source {
  public:
    virtual uint32_t particle_clock_ms() = 0;
    virtual ref_ptr<particle_effect> create_particles(const str_shared& name) = 0;
    virtual const hud_particles_type* particle_kind(uint32_t id) = 0;
    virtual bool owner_position(const weak_ref& owner, vec3f& out) = 0;

  protected:
    ~hud_particle_source() = default;
};

// Where the render operations hand the playing effects: their own transform for effects that
// follow the camera whole, the visual submission for a pass and the visibility query.
class hud_particle_sink {
  public:
    virtual void set_effect_transform(particle_effect& effect, const matrix_43T& at) = 0;
    virtual void submit(particle_effect& effect, uint32_t pass, const matrix_43T& at) = 0;
    virtual bool visible(particle_effect& effect, const matrix_43T& at) = 0;

  protected:
    ~hud_particle_sink() = default;
};

struct hud_particle_entry {
    matrix_43T transform = matrix_43T::identity();
    vec3f offset{0, 0, 0};
    ref_ptr<particle_effect> effect;
    weak_ref owner;
    str_shared name;
    const hud_particles_type* kind = nullptr;
    uint32_t state = 0; // 0 waiting, 1 playing, 2 finished
    uint32_t start_time = 0;
    uint8_t stop = 0; // 1 stop, 2 at once
    uint8_t view_offset = 0;
    uint8_t world_axes = 0;
    uint8_t follow_owner = 0;
};

class hud_particles {
  public:
    static constexpr uint8_t kind_all = 255, kind_controlled = 254, kind_wipe = 253;

    explicit hud_particles(uint8_t layer) : layer(layer) {}
    void set_source(hud_particle_source* s) { source_ = s; }

    // world: the point the effect shows at (null: in front of the view); owner: what it aims at.
    void start(const str_shared& name, uint8_t kind, uint8_t view_offset, uint8_t world_axes,
               uint32_t delay_ms, const vec3f* world, const weak_ref& owner, const hud_particle_view& view);
    void stop_owner(const weak_ref& owner, bool immediate);
    // The entries of that effect; deferred: they end their pass first.
    void stop_name(const str_shared& name, bool deferred);
    // 255 every entry, 254 those of controlled kinds, else those of the kind; the entry count.
    uint32_t stop_kind(uint8_t kind, bool immediate);
    // Stops the controlled kinds and starts each playing kind's wipe effect once.
    void rewipe(const hud_particle_view& view);
    void update(const hud_particle_view& view);
    void prepare();
    // The render side: reads only the copy prepare made, never the lock.
    void submit(uint32_t pass, const hud_particle_view& view, hud_particle_sink& sink);
    // True when every playing effect is visible from that camera; count: the entries looked at.
    bool query_view(const hud_particle_view& view, hud_particle_sink& sink, uint32_t& count);
    void clear();

    uint32_t count() const;
    // A copy of entry i (false past the end).
    bool entry(uint32_t i, hud_particle_entry& out) const;
    const u_vector<hud_particle_entry>& render_list() const { return render_list_; }

    const uint8_t layer;

  private:
    // The render copy on a cache line of its own: starts on other threads write the lock and the
    // active list all the time, and the render side's reads must not share their line.
    alignas(64) u_vector<hud_particle_entry> render_list_;
    alignas(64) mutable spin_lock lock_;
    u_vector<hud_particle_entry> active_;
    hud_particle_source* source_ = nullptr;
};
