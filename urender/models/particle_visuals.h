// Particle visuals: particle effects drawn as visuals, so that they take part in the same trees,
// bounds and render lists as models.
//
// A particle_system_visual wraps one system instance of the particle library. A
// particle_effect_visual plays an effect: it owns one system visual per item, starts and stops them
// by the effect's timetable, freezes them, spawns child effects on the particles of its systems and
// follows an object it is attached to. The walk draws the visuals an effect lists for the frame.
//
// Both take their library, physics world, frame number and clocks from a particle_visual_context
// that their creator owns (the front end keeps one; tests build their own).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "physics/world/physics_particles.h"
#include "urender/models/visual.h"
#include "urender/particles/particles_library.h"

class cnx_world_base;

// A looping colour track; red, green and blue tint an effect.
class particle_colour_track {
  public:
    virtual vec4f evaluate(float frames) const = 0;

  protected:
    ~particle_colour_track() = default;
};

// What the caller of `attach` hands in as its user record: it answers where the systems of an
// attached effect sit this frame.
class particle_attachment_user {
  public:
    // The transform of the locator on the object (or of the object itself with an empty name or a
    // locator it does not know); false when the object cannot answer.
    virtual bool transform_of(ref_counted& object, const str_shared& locator, matrix_43T& out) const = 0;
    virtual void* object_pointer() const = 0;
    virtual uint32_t object_value() const = 0;

  protected:
    ~particle_attachment_user() = default;
};

struct particle_visual_context {
    const particles_library* library = nullptr;
    cnx_world_base* physics = nullptr;
    // Written by the frame before visuals are prepared.
    std::atomic<uint32_t> frame{0};
    std::atomic<uint32_t> game_time{0};
    // The effect generator: item starts draw from it and from nothing else.
    std::atomic<uint32_t> effect_rng{0};

    uint32_t next_effect_random();
    bool physics_particles() const;
};

class particle_effect_visual;

class particle_system_visual : public visual {
  public:
    particle_system_visual() = default;
    // A copy wraps no instance: it is bound and started afresh.
    particle_system_visual(const particle_system_visual& o) : visual(o), ctx_(o.ctx_) {}
    ~particle_system_visual() override;
    void destroy() override;
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
    ref_ptr<visual> clone() override;

    // Takes an instance from the context's library; false when there is none.
    bool init(particle_visual_context& ctx);
    uint32_t particle_count() const { return instance_ ? instance_->count : 0; }

    void set_transform(const matrix_43T& m, const vec3f& velocity, const vec3f& scale);
    void update_bounds();
    using visual::update_bounds; // the placed form of every visual
    void start(const matrix_43T& m, const vec3f& velocity, bool start_flag, bool clock_flag);
    // The common end of the interface's start and an effect's item start.
    void start_with(const matrix_43T& m, const vec3f& velocity, const vec4f& colour, bool start_flag,
                    bool clock_flag, particle_effect_visual* owner, bool skip_events);
    void stop(bool let_die);
    bool is_active() const { return instance_ && instance_->active; }
    bool is_looped() const { return instance_ && instance_->desc && instance_->desc->time_limit == 0; }
    bool descriptor_flag() const {
        return instance_ && instance_->desc && (instance_->desc->flags & particle_system_reported);
    }
    uint32_t time_limit() const { return instance_ && instance_->desc ? instance_->desc->time_limit : 0; }
    void bind(const particle_system_desc* d);
    void set_colour(const vec4f& c);

    particle_system_instance* instance() const { return instance_; }
    particle_effect_visual* owner() const { return owner_; }
    void set_owner(particle_effect_visual* o) { owner_ = o; }
    // The physics particle object while it lives.
    ref_ptr<physics_particle_object> physics_object() const;
    bool has_live_physics() const { return physics_.is_alive(); }

  private:
    void free_arrays();
    // Tells a live physics object the death of every particle that has an id.
    void report_all_deaths();

    particle_visual_context* ctx_ = nullptr;
    weak_ref physics_;
    particle_system_instance* instance_ = nullptr;
    particle_effect_visual* owner_ = nullptr; // not counted: the owner holds this visual
};

class particle_effect_visual : public visual {
  public:
    static constexpr uint32_t draw_limit = 64;

    particle_effect_visual() = default;
    // A copy plays nothing: it takes the visual's fields and the context only.
    particle_effect_visual(const particle_effect_visual& o) : visual(o), ctx_(o.ctx_) {}
    ~particle_effect_visual() override;
    void destroy() override;
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
    ref_ptr<visual> clone() override;

    void set_context(particle_visual_context& ctx) { ctx_ = &ctx; }
    particle_visual_context* context() const { return ctx_; }

    void set_transform(const matrix_43T& m, const vec3f& velocity, const vec3f& scale);
    // Runs once per frame number.
    void update();
    void start(const matrix_43T& m, const vec3f& velocity, bool start_flag, bool clock_flag);
    void start_with_root(const matrix_43T& m, const vec3f& velocity, bool start_flag, bool clock_flag,
                         particle_effect_visual* root);
    void restart();
    void stop(bool let_die);
    bool is_playing() const { return playing_; }
    bool is_finishing() const { return finishing_; }
    bool is_looped() const { return desc_ && desc_->duration == 0; }
    bool has_flagged_system() const { return (flag_byte_ & 4u) != 0; }
    uint32_t duration() const { return desc_ ? desc_->duration : 0; }
    void bind(const particle_effect_desc* d, const particle_effect_desc* alternative);
    void attach(const particle_attachment_user* user, ref_counted* object, const str_shared& locator,
                const matrix_43T& transform);
    void move_attachment(const matrix_43T& transform);
    void detach(const particle_attachment_user* user, ref_counted* object);
    void set_colour(const vec4f& c) { colour_ = c; }
    void set_colour_envelope(const particle_colour_track* track, uint32_t start) {
        envelope_ = track;
        envelope_start_ = start;
    }

    const particle_effect_desc* descriptor() const { return desc_; }
    particle_effect_visual* root() const { return root_; }
    uint32_t item_count() const { return items_.size(); }
    particle_system_visual* item_system(uint32_t i) const {
        return i < items_.size() ? items_[i].system.get() : nullptr;
    }
    uint32_t spawned_count(uint32_t i) const { return i < items_.size() ? items_[i].spawned.size() : 0; }
    particle_effect_visual* spawned(uint32_t i, uint32_t j) const {
        return i < items_.size() && j < items_[i].spawned.size() ? items_[i].spawned[j].effect.get()
                                                                 : nullptr;
    }
    // The visuals the walk draws this frame, copied out under the draw-list lock.
    void draw_list(u_vector<ref_ptr<visual>>& out) const;
    uint32_t draw_count() const;
    const vec4f& colour() const { return colour_; }
    const matrix_43T& emitter() const { return emitter_; }

  private:
    struct spawned_effect {
        ref_ptr<particle_effect_visual> effect;
        uint16_t particle = 0xFFFF;
    };
    struct item_record {
        particle_effect_visual* owner = nullptr;
        const particle_effect_item_desc* desc = nullptr;
        ref_ptr<particle_system_visual> system;
        u_vector<spawned_effect> spawned;
    };
    struct attachment_record {
        const particle_attachment_user* user = nullptr;
        weak_ref object;
        str_shared locator;
        matrix_43T transform = matrix_43T::identity();
    };

    uint32_t now() const;
    void update_locked();
    void stop_item(item_record& it, bool let_die);
    void release_items();
    void clear_draw_list();
    // Adds the item's boxes to (mn, mx); true when something of it is active.
    bool update_item(item_record& it, vec4f& mn, vec4f& mx);
    void item_events(item_record& it, particle_system_instance& k);
    // The spawned effect, or null when none was spawned.
    particle_effect_visual* spawn_at(item_record& it, const str_shared& name, uint32_t root_bit,
                                     const particle_record& p, bool playing);
    void follow(particle_effect_visual& e, const particle_record& p);
    void fill_attachment(particle_system_instance& k) const;

    particle_visual_context* ctx_ = nullptr;
    const particle_effect_desc* desc_ = nullptr;
    uint32_t start_time_ = 0;
    uint32_t last_update_time_ = 0;
    uint32_t last_update_frame_ = 0xFFFFFFFFu;
    matrix_43T emitter_ = matrix_43T::identity();
    vec4f colour_{1.0f, 1.0f, 1.0f, 1.0f};
    const particle_colour_track* envelope_ = nullptr;
    uint32_t envelope_start_ = 0;
    vec3f velocity_{0.0f, 0.0f, 0.0f};
    vec3f scale_{1.0f, 1.0f, 1.0f};
    u_vector<item_record> items_;
    mutable spin_lock draw_lock_;
    u_vector<ref_ptr<visual>> draw_;
    spin_lock update_lock_;
    bool playing_ = false;
    bool finishing_ = false;
    uint8_t flag_byte_ = 0;
    uint8_t request_ = 0;
    particle_effect_visual* root_ = nullptr; // not counted: a tree's root outlives its spawns' use
    attachment_record* attachment_ = nullptr;
};

// A particle effect visual made by name, bound to its descriptor (the alternative one while the
// physics world runs physics particles); null when the library has no such effect.
ref_ptr<particle_effect_visual> make_particle_effect(particle_visual_context& ctx, const str_shared& name);
