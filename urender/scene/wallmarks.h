// Wall marks: the small decals of bullet hits, scorch and blood, taken from one texture atlas.
//
// Static marks lie flat on world geometry; the pool stays nearly sorted by camera distance (one
// bubble pass a frame), so an insertion finds its place by bisection and tests only its ten
// distance neighbours for overlap, and the draw keeps the nearest marks when the per-frame limit is
// reached. Projected marks are static marks on objects that ask for aligned marks: snapped to a
// grid of the mark's size in the object's frame and turned by quarter turns. Marks on objects that
// take no aligned marks follow a bone of the object's skeleton (bone marks): drawn as camera-facing
// quads the shader projects onto the object, gone once the object or its model is. Every mark fades,
// faster hidden and faster as the pool fills, and goes when its life runs out.
//
// add may run on game threads while the render thread draws: both take "render::wmark".
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/named_lock.h"
#include "urender/device/render_pool.h"

class list_drawer;
class render_cmd_list;
class render_model;
class render_object_source;
struct render_item;
class shader_instance;
struct frustum;

// The object a mark hits, as the game answers for it.
class wallmark_target {
  public:
    // Non-zero: the object wants aligned (projected) marks.
    virtual uint32_t wallmark_query(uint16_t frame, const vec4f& point, const vec4f& normal) = 0;
    virtual matrix render_transform() = 0;
    // For marks that follow a bone: the object's own weak reference, its current model (null:
    // none) and its bounding sphere in world space.
    virtual weak_ref wallmark_link() { return weak_ref(); }
    virtual render_model* wallmark_model() { return nullptr; }
    virtual vec4f wallmark_sphere() { return vec4f{0, 0, 0, 0}; }

  protected:
    ~wallmark_target() = default;
};

// Finds the object behind a bone mark's reference when the marks are drawn; the game installs it.
class wallmark_objects {
  public:
    // fn with the live object, held for the call; false when it is gone.
    virtual bool with_target(const weak_ref& link, void (*fn)(void* context, wallmark_target& t),
                             void* context) = 0;

  protected:
    ~wallmark_objects() = default;
};

// A mark on a bone of a skinned object: stored in the bone's frame as the caller gave it.
struct dynamic_wallmark {
    weak_ref model, object;
    vec4f normal; // the given direction negated, w 1
    vec4f tangent;
    vec3f position;
    float size;
    vec4f param;
    uint16_t bone, frame;
    float life;
};

// The 144-byte vertex of a bone mark (layout 15): a camera-facing quad the shader projects onto.
struct dynamic_wallmark_vertex {
    float position[4];
    float view_to_mark[16]; // view space into the mark's cube -1..1, row by row
    float normal[4];        // the world normal in view space, times -(life / lifetime)
    float atlas[4];         // scale u, scale v, column x scale u, row x scale v
    float param[4];
    uint32_t reserved[4];
};
static_assert(sizeof(dynamic_wallmark_vertex) == 144);

struct static_wallmark {
    vec3f centre;
    float radius;
    vec4f normal;
    vec4f axis; // in the surface, turned by the mark's angle
    vec4f param;
    uint8_t column, row;
    float life;
};

// The parameter vector of marks whose caller gives none of its own.
inline constexpr vec4f wallmark_default_param{0.0f, 0.0f, 0.0f, 0.0f};

// The 32-byte vertex of a static mark (layout 3).
struct wallmark_vertex {
    float position[3];
    uint32_t life_normal; // life in bits 24-31, normal x, y, z in 16-23, 8-15, 0-7
    uint32_t param;
    uint32_t zero;
    int16_t uv[2];
    int16_t pad[2];
};
static_assert(sizeof(wallmark_vertex) == 32);

// What a drawing frame gives the marks.
struct wallmark_view {
    const frustum* view = nullptr;
    vec3f camera{0, 0, 0};
    float frame_seconds = 0.0f;
    float discard_size = 0.0f;
    // The scene's view and the camera's axes in world space, for the bone marks.
    matrix view_matrix = matrix::identity();
    vec3f forward{0, 0, 1}, right{1, 0, 0}, up{0, 1, 0};
    // The camera's decal list, drawn (and emptied) with the marks' depth offset before them.
    list_drawer* drawer = nullptr;
    u_vector<render_item>* decals = nullptr;
    // The level's own draws, first of all (null: no level).
    render_object_source* level = nullptr;
};

class wallmark_manager {
  public:
    static constexpr uint32_t layout_static = 3;
    static constexpr uint32_t layout_dynamic = 15;

    wallmark_manager();
    // The atlas: its size and the size of one frame in texels (the "common" materials keys). A
    // zero size leaves the scale at one frame for the whole atlas.
    void set_atlas(uint32_t atlas_width, uint32_t atlas_height, uint32_t frame_width, uint32_t frame_height);
    float scale_u() const { return scale_u_; }
    float scale_v() const { return scale_v_; }
    void clear_static();
    // The level goes: both pools freed, the bone marks' references let go.
    void destroy();

    // Where the camera is: new static marks are sorted by their distance to it.
    void set_camera(const vec3f& camera);
    // frame: column in the low byte, row in the high byte (clamped into the atlas). False when the
    // mark was refused (full pool, overlap).
    bool add(uint16_t frame, const vec4f& point, const vec4f& normal, float size, bool aligned,
             wallmark_target* target, uint16_t bone, float rotation, const vec4f& param);
    // The level's pre-draw and near draw, then the view's decals, then ages every mark, drops the dead, fills
    // the vertices of the selected ones and records their draws with the techniques "wdynamic" and "wstatic"
    // of the effect, the decals and marks with the projection's depth offset lowered. Answers the static
    // marks drawn.
    uint32_t draw(render_cmd_list& list, const wallmark_view& view, const shader_instance* effect);

    void set_objects(wallmark_objects* o) { objects_ = o; }
    // The pools' counts as the last change left them; any thread.
    uint32_t dynamic_count() const { return dynamic_count_.load(std::memory_order_relaxed); }
    const dynamic_wallmark& dynamic_mark(uint32_t i) const { return dynamics_[i]; }
    // Bone marks drawn by the last draw.
    uint32_t dynamic_drawn() const { return dynamic_drawn_; }
    uint32_t static_count() const { return static_count_.load(std::memory_order_relaxed); }
    const static_wallmark& static_mark(uint32_t i) const { return statics_[i]; }
    // The generators' states (each mark draws its own numbers from them).
    uint32_t random_state = 0;
    uint32_t quarter_state = 0;

  private:
    bool add_static(uint16_t frame, const vec3f& p, const vec4f& normal, float size, float rotation,
                    const vec4f& param);
    bool add_projected(uint16_t frame, const vec3f& p, const vec4f& normal, float size, const matrix& m,
                       const vec4f& param);
    bool pool_full() const;
    // Under the lock, after every change of a pool: what the counts answer without it.
    void publish_counts();
    bool add_dynamic(uint16_t frame, const vec3f& p, const vec4f& normal, float size, wallmark_target& t,
                     uint16_t bone, const vec4f& param);
    uint32_t draw_dynamic(render_cmd_list& list, const wallmark_view& view);
    float random01();
    void frame_of(uint16_t frame, uint8_t& column, uint8_t& row) const;

    named_lock lock_{"render::wmark"};
    // The renderer's pool holds both: they grow by half (exactly what is needed when the larger
    // block cannot be had), 65535 marks at most.
    render_vector<static_wallmark> statics_;
    render_vector<dynamic_wallmark> dynamics_;
    // Read before the lock (the limit's first test, the frame's question whether to draw).
    std::atomic<uint32_t> static_count_{0}, dynamic_count_{0};
    wallmark_objects* objects_ = nullptr;
    uint32_t dynamic_drawn_ = 0;
    vec3f camera_{0, 0, 0};
    float scale_u_ = 1.0f, scale_v_ = 1.0f;
    uint32_t columns_ = 1, rows_ = 1;
};

// Fills the four vertices of a static mark (corners -v-u, -v+u, v-u, v+u).
void wallmark_fill_vertices(const static_wallmark& m, float scale_u, float scale_v, wallmark_vertex* out);
