// visual: everything the renderer draws for an object is a tree of visuals: hierarchy models that
// group parts and carry levels of detail, skinned models that add a skeleton, static and skinned
// parts, soft models and particle visuals. Entities hold them as render_model references.
//
// Every class comes from its own fixed-size pool; `create_visual` makes one from the type code a
// model file's header carries. The last release parks the visual with the render front end, which
// destroys it (back into its pool) once no frame in flight can name it.
#pragma once

#include <cstdint>

#include <cfloat>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"
#include "urender/models/soft_buffers.h"
#include "core/refs/ref_counted.h"
#include "urender/models/geometry_group.h"
#include "urender/models/render_model.h"

class memory_reader;
class shader_instance;
namespace memory::shared {
struct block_entry;
}
struct model_load_request;

enum visual_type : uint8_t {
    visual_static_part = 0,
    visual_hierarchy = 1,
    visual_skinned = 2,
    visual_skinned_alt = 3,
    visual_hierarchy_lod = 4,
    visual_skinned_part = 5,
    visual_soft = 8,
    visual_particle_system = 11,
    visual_particle_effect = 12,
    visual_skinned_13 = 13,
};

// Type word flag: the visual casts no shadow.
constexpr uint16_t visual_flag_no_shadow = 0x1000;
constexpr uint16_t visual_type_mask = 0x7F;

class visual : public render_model {
  public:
    // The shared part of every class's load: name, header bounds and material, surface names;
    // extra reads the class's key after the three names (static parts also their flag word).
    bool load_common(const char* load_name, memory_reader& r, model_load_request& rq, bool extra_key,
                     bool flag_word);

    visual();
    visual(const visual& o);
    visual& operator=(const visual&) = delete;
    ~visual() override;

    visual* as_visual() override { return this; }
    uint8_t type_code() const { return uint8_t(type_word & visual_type_mask); }
    // Stores the box and recomputes the sphere from it.
    void set_box(const vec4f& mn, const vec4f& mx);
    // Minimum greater than maximum on some axis (the box of a new visual).
    bool box_empty() const;

    // With a transform, scales the box about the origin by the lengths of its rows; parts only.
    // A skinned model takes its bounds from its posed bones: at once with a transform, else it is
    // queued for the frame's bounds jobs.
    virtual void update_bounds(const matrix* xform) { (void)xform; }
    // What a bounds job does for a queued model: its bounds from the pose, unscaled.
    virtual void refresh_bounds() {}
    virtual void swap_skeleton(visual* other) { (void)other; }
    virtual uint32_t vertex_count() const = 0;
    virtual uint32_t triangle_count() const = 0;
    virtual bool is_bound() const { return true; }
    // A child whose answer is false is not added to a hierarchy.
    virtual bool has_geometry() const { return true; }
    virtual uint32_t palette_batch() const { return 0; }
    // i 0: the first level of detail, 1: the second.
    virtual visual* lod(uint32_t i) const {
        (void)i;
        return nullptr;
    }
    // 0 without levels of detail, 1 when both slots hold the same model, 2 when they differ.
    virtual uint32_t lod_count() const { return 0; }
    // Pooled classes answer a new copy from the same pool; null without memory.
    virtual ref_ptr<visual> clone() { return ref_ptr<visual>(this); }
    // Fills the visual from its chunks (a file or a sub-container); false when they are unusable.
    virtual bool load(const char* load_name, memory_reader& r, model_load_request& rq);

    // The surface as the file names it (texture list, shader, game material), for the binding.
    str_shared textures;
    str_shared shader_name;
    str_shared game_material;

    uint32_t next_occlusion_test = 0;
    uint32_t last_visible_frame = 0;
    uint32_t last_occluded_frame = 0;
    float size_factor = 1.0f;
    uint16_t type_word = 0;
    uint16_t engine_material = 0;
    // An optional part of its hierarchy: its bit in the parent's enabled parts (0xFF: always drawn).
    uint8_t part_bit = 0xFF;
    ref_ptr<shader_instance> shader;
};

// Sets the box to the union of the boxes (0,0,0)-(1,1,1) stands in for none.
class hierarchy_model : public visual {
  public:
    hierarchy_model() = default;
    hierarchy_model(const hierarchy_model& o);
    ~hierarchy_model() override;

    void destroy() override;
    void update_bounds(const matrix* xform) override;
    // The box becomes the union of the children's, each first refreshed by `update`; the unit box
    // when no child has one.
    void unite_child_boxes(const matrix* xform, void (*update)(visual& child, const matrix* xform));
    uint32_t vertex_count() const override;
    uint32_t triangle_count() const override;
    visual* lod(uint32_t i) const override { return i < lod_slots_ ? lods_[i].get() : nullptr; }
    uint32_t lod_count() const override;
    ref_ptr<visual> clone() override;

    // False (nothing added) for a null child, one without geometry, or without memory.
    bool add_child(visual* child);
    uint32_t child_count() const { return children_.size(); }
    visual* child(uint32_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    void set_lod(uint32_t slot, visual* model) {
        if (slot < 2) lods_[slot] = ref_ptr<visual>(model);
    }
    // The slot count (2 until the slots are normalised).
    uint32_t lod_slots() const { return lod_slots_; }
    // Leaves no slots, one model in both, or two different ones; with warn, reports content faults.
    void normalise_lods(bool warn);

    u_small_vector<ref_ptr<visual>, 4> variants;
    // The optional parts shown, one bit each (see visual::part_bit).
    uint32_t enabled_parts = 0xFFFFFFFFu;

    bool load(const char* load_name, memory_reader& r, model_load_request& rq) override;

  protected:
    u_small_vector<ref_ptr<visual>, 4> children_;
    ref_ptr<visual> lods_[2];
    uint16_t lod_slots_ = 2;
};

// One mesh part with its own geometry (level or static geometry).
class static_part : public visual {
  public:
    static_part() = default;
    static_part(const static_part&) = default;
    void destroy() override;
    void update_bounds(const matrix* xform) override;
    uint32_t vertex_count() const override { return vertices; }
    uint32_t triangle_count() const override { return triangles; }
    bool has_geometry() const override { return geometry; }
    ref_ptr<visual> clone() override;
    bool load(const char* load_name, memory_reader& r, model_load_request& rq) override;
    // Copies the part's vertices and triangle indices (its counts set) into the server's shared
    // buffers as its own range; without the buffers the part keeps its counts only.
    void upload_geometry(const uint8_t* vertex_data, const uint8_t* index_data, model_load_request& rq);

    // Where the part's geometry sits: its format, first vertex and index, and counts.
    uint32_t vertex_format = 0;
    uint32_t vertex_offset = 0;
    uint32_t index_offset = 0;
    uint32_t vertices = 0;
    uint32_t triangles = 0;
    uint32_t alt_triangles = 0;
    bool geometry = true;
    // The offsets and counts point into the level's geometry block, not into this file.
    bool level_geometry = false;
    // The part's own range of the shared buffers (a part read from its file); null: none, or a
    // level part. Compaction moves the range: draws read the offsets from it.
    ref_ptr<geometry_group> range;
    uint32_t first_vertex() const { return range ? range->vertex_offset : vertex_offset; }
    uint32_t first_index() const { return range ? range->index_offset : index_offset; }
};

class skinned_model;

// One mesh part bound to bones of its owner's skeleton.
class skinned_part : public static_part {
  public:
    skinned_part() = default;
    // The copy has no owner until a skinned model adopts it; it shares the palette.
    skinned_part(const skinned_part& o);
    skinned_part& operator=(const skinned_part&) = delete;
    ~skinned_part() override;
    void destroy() override;
    // Bounds from the boxes of the bones the owner's skeleton shows, posed by their matrices; with
    // a transform scaled about the origin by the lengths of its rows. A part none of whose bones
    // is shown keeps its bounds.
    void update_part_bounds(const matrix* xform);
    // The bone box palette from the bones' file records (15 floats each: the box's three axes and
    // its centre in the bone's space, then its half-extents), one 3 x 4 entry per bone (the axes
    // scaled by their half-extents, then the centre; row r the r-th coordinates), shared through
    // the block pool with every part of equal entries. False without memory (the palette is
    // left as it was).
    bool set_palette(const float* records, uint32_t count);
    // The bones' entries, 12 floats each, in bone order; null without a palette.
    const float* palette() const;
    uint32_t palette_entries() const;
    bool is_bound() const override { return owner != nullptr; }
    bool load(const char* load_name, memory_reader& r, model_load_request& rq) override;
    // How many parts of this bone count share one 80-bone palette.
    uint32_t palette_batch() const override { return bones.empty() ? 0 : 80u / bones.size(); }
    ref_ptr<visual> clone() override;

    skinned_model* owner = nullptr; // not counted: the owner holds the part
    u_small_vector<uint8_t, 4> bones;

  private:
    memory::shared::block_entry* palette_ = nullptr; // one reference
};

// A mesh whose vertices a cloth or soft-body simulation writes.
// A mesh whose vertices a cloth or soft-body simulation hands over every frame; drawn from small
// buffers of the soft buffer manager once both exist and both counts are set.
class soft_model : public visual {
  public:
    soft_model() = default;
    // The copy takes the visual's fields only: no buffers, counts or data.
    soft_model(const soft_model& o) : visual(o) {}
    ~soft_model() override;
    void destroy() override;
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
    ref_ptr<visual> clone() override;

    bool has_buffers() const { return index_buffer.buffer && vertex_buffer.buffer; }
    bool has_data() const { return index_count && vertex_count_now; }
    // Takes what buffers are free (index count x 2 and vertex count x 32 bytes); with create_now
    // the manager makes the queued ones at once.
    void request_buffers(soft_buffer_manager& m, uint32_t index_count, uint32_t vertex_count,
                         bool create_now);
    void release_buffers(soft_buffer_manager& m);
    // New simulation data; kept and uploaded at the model's first draw in a later frame.
    bool update(const void* vertices, uint32_t vertex_count, const uint16_t* indices, uint32_t index_count,
                const vec4f& mn, const vec4f& mx);
    // Before the model is drawn in the frame: uploads data handed over in an earlier frame.
    void apply(uint32_t frame, soft_buffer_device& device);
    // Copies the current vertices out; false (destination unchanged) when there are none.
    bool read_back(void* destination, uint32_t vertex_count);

    soft_buffer_ref index_buffer, vertex_buffer;
    uint16_t index_count = 0;
    uint16_t vertex_count_now = 0;
    uint32_t uploads = 0; // how many uploads reached the buffers

  private:
    u_vector32<uint8_t> cpu_vertices_;
    u_vector32<uint16_t> cpu_indices_;
    uint32_t cpu_vertex_count_ = 0;
    vec4f pending_min_{FLT_MAX, FLT_MAX, FLT_MAX, 0}, pending_max_{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    uint32_t last_upload_frame_ = 0xFFFFFFFF;
    bool pending_ = false;
    spin_lock lock_;
};

// A new visual of the class the type code names, counted once; null for a code outside the table
// or without memory.
ref_ptr<visual> create_visual(uint8_t type);

// Pool figures of the class a type code names (zero for a code outside the table): blocks taken
// so far, free slots, objects per block.
struct visual_pool_stats {
    uint32_t blocks = 0;
    uint32_t free = 0;
    uint32_t per_block = 0;
};
visual_pool_stats visual_pool_info(uint8_t type);

// Pooled storage of the class a type code names; skinned_model's creation uses it.
void* visual_pool_allocate(uint8_t type);
void visual_pool_release(uint8_t type, void* p);
