// Controller: the one kind of character controller. It keeps its own position (the capsule's
// centre, the character's authoritative position) and hands it to its kinematic actor once per
// step; between steps it may be moved any number of times.
//
// A move sweeps the capsule against a cache of the geometry around it: triangles, boxes, spheres
// and capsules copied out of the scene, plus the capsules of the other controllers. The static part
// holds as long as the sweeps stay inside a box 1.5 times the one gathered; the dynamic part and
// the other controllers are gathered again on every move.
//
// Threads: everything runs on the thread that holds the physics world's lock; the scene's locks
// are taken around every read of it and every change of the actor.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/u_character/cct_types.h"

// Record kinds of the geometry stream.
enum cct_record_type : uint32_t {
    cct_record_controller = 0,
    cct_record_triangles = 1,
    cct_record_box = 2,
    cct_record_sphere = 3,
    cct_record_capsule = 4,
};

struct cct_box {
    vec3f min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    vec3f max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
};

// The moving volume of one move.
struct cct_capsule_volume {
    vec3f centre{0, 0, 0};
    float half_up = 0.0f; // radius + height / 2
    float radius = 0.0f, height = 0.0f;
};

// What the nearest-hit search answers.
struct cct_sweep_hit {
    vec3f position{0, 0, 0}, normal{0, 0, 0};
    float distance = 0.0f;
    int32_t triangle = -1;
};

class Controller final : public NxController {
  public:
    Controller(const cct_desc& desc, px::scene* scene, bool keep_obstacle_lists);
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Moves the capsule by displacement. groups select what it meets (the pair filter's and the
    // gathering's mask); a sweep ends when less than min_distance is left; a negative commit only
    // tries the move (flags and reports, no change of position). With slope_vector its up part
    // replaces the touched triangle's normal in the slope test. In free mode nothing is swept and
    // flags keep what the caller put there.
    void move(const vec3f& displacement, uint32_t groups, float min_distance, uint32_t& flags, float commit,
              const vec3f* slope_vector) override;
    void set_position(const vec3f& p) override;
    const vec3f& get_position() const override { return position_; }
    px::rigid_dynamic* get_actor() const override { return dynamic_actor(); }
    void set_step_offset(float v) override { step_offset_ = v; }
    void set_interaction(uint32_t v) override { interaction_ = v; }
    uint32_t get_interaction() const override { return interaction_; }
    void invalidate_cache() override;
    bool teleport_pending() const override { return pending_kind_ == pending_teleport; }
    void* get_user_data() const override { return user_data_; }
    void apply_pending_update() override;
    void set_move_mode(uint32_t m) override { move_mode_ = m; }
    uint32_t get_move_mode() const override { return move_mode_; }
    float get_radius() const override { return radius_; }
    bool set_radius(float r) override;
    float get_height() const override { return height_; }
    bool set_height(float h) override;
    void set_callback(cct_callback* callback) override { callback_ = callback; }

    void get_world_bounds(cct_box& out) const;
    px::rigid_dynamic* dynamic_actor() const { return actor_; }

    void set_manager(cct_manager* m) { manager_ = m; }
    cct_manager* manager() const { return manager_; }
    float contact_offset() const { return contact_offset_; }

    // The cache, open to its tests: the box gathered, the number of records and triangles held, and
    // how many static gatherings ran.
    const cct_box& cached_box() const { return cached_; }
    uint32_t record_count() const;
    uint32_t record_count(cct_record_type type) const;
    uint32_t triangle_count() const { return triangles_.size(); }
    uint32_t static_gatherings() const { return static_gatherings_; }
    // Makes sure the cache covers box (the move's groups select the shapes).
    void refresh_cache(const cct_box& box, uint32_t groups);
    // The nearest hit of the capsule moved from centre along dir (unit) over hit.distance; the type
    // of the record hit goes to *record_type, its user pointer to *user.
    bool nearest_hit(const cct_capsule_volume& v, const vec3f& centre, const vec3f& dir, cct_sweep_hit& hit,
                     uint32_t* record_type, void** user);
    // The world triangle of the most recent hit that named one (zero before any).
    const px::triangle& touched_triangle() const { return touched_; }

  private:
    enum : uint32_t { pending_none = 0, pending_move = 1, pending_teleport = 2 };
    struct obstacles {
        u_vector<NxController*> controllers;
        u_vector<NxExtendedCapsule> capsules;
        u_vector<px::shape*> shapes;
        u_vector<uint32_t> triangle_indices;
    };

    void resize_shape();
    void swept_box(const cct_capsule_volume& v, const vec3f& centre, const vec3f& d, cct_box& out) const;
    void gather(uint32_t groups, bool dynamic);
    void add_controller_records();
    void add_shape(px::shape* shape, const vec3f& origin);
    void add_triangles(const px::triangle* world, uint32_t count, const vec3f& origin, px::shape* shape);
    template <class R> void push_record(uint32_t type, void* user, const vec3f& origin, const R& payload);
    void touch_nearby(const cct_box& bounds);
    uint32_t passes(cct_capsule_volume& v, const vec3f& d, uint32_t groups, float min_distance,
                    const vec3f* slope_vector);
    bool sweep(cct_capsule_volume& v, const vec3f& d, uint32_t budget, uint32_t* hits, uint32_t groups,
               float min_distance, bool extend);

    uint32_t pending_kind_ = pending_none;
    vec3f pending_position_{0, 0, 0};
    bool shape_current_ = true;
    uint32_t interaction_;
    int32_t up_axis_;
    float contact_offset_, step_offset_;
    cct_callback* callback_;
    void* user_data_;

    // Geometry cache.
    u_vector<px::triangle> triangles_;
    u_vector<uint32_t> stream_;
    cct_box cached_;
    uint32_t static_stream_ = 0, static_triangles_ = 0;
    float growth_ = 1.5f;
    bool stale_ = false;
    uint32_t pass_ = 0;
    uint32_t hint_[3] = {};
    uint32_t static_gatherings_ = 0;
    obstacles* obstacles_ = nullptr;

    // Sweep state of a move.
    float move_contact_offset_ = 0.0f, move_step_offset_ = 0.0f;
    int32_t move_up_ = 1;
    float contact_height_ = 0.0f;
    px::triangle touched_{};
    uint32_t touch_count_ = 0; // triangles named by the sweeps, to tell which pass touched one
    bool invalid_spot_ = false, strict_ = false, report_hits_ = false, keep_slide_length_ = false;

    px::rigid_dynamic* actor_ = nullptr;
    vec3f position_;
    px::scene* scene_;
    cct_manager* manager_ = nullptr;
    uint32_t move_mode_;
    float radius_, height_;
};
