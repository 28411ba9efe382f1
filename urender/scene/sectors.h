// Sectors and portals: the level's rooms (its static models) and the door and window polygons
// between them, read from "level.portals".
//
// The portal walk starts in the camera's sector and passes through every portal in view, narrowing
// the frustum to each one. Which sector lies on each side of a portal is not in the file: the first
// frame casts rays against the level collision to find out (the loading thread may still be building
// that collision while the portals are read). The file's sound occlusion block is handed over unread.
//
// Load, unload and update run while no traversal does; traversals only read, except for the camera
// flags they clear. sector_at takes the caller's query object, so threads never share one.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "physics/world/forms/trimesh.h"

class memory_reader;
class sector;
class visual;
struct render_context;

class portal {
  public:
    static constexpr uint16_t max_vertices = 8;

    // One record's payload by file version; false with a line for fewer than 3 or more than 8
    // vertices or a payload shorter than its counts.
    bool read(memory_reader& record, uint16_t record_id, uint32_t version);

    str_shared name;
    sector* front = nullptr; // the side the normal points to
    sector* back = nullptr;
    uint16_t id = 0;
    uint8_t camera_flag = 0; // the portal touches the box around the camera
    uint8_t file_flag = 0;
    float factor = 1.0f; // 0 closes the portal for the walk
    vec3f normal{0, 0, 0};
    float plane_d = 0.0f; // normal . p + plane_d = 0 on the polygon
    vec4f sphere{0, 0, 0, 0};
    vec4f vertices[max_vertices] = {};
    uint16_t vertex_count = 0;

    float side(const vec3f& p) const { return dot(normal, p) + plane_d; }
};

class sector {
  public:
    uint32_t id = 0;
    ref_ptr<visual> geometry;
    u_vector<uint16_t> portals; // ids of the portals on its border
};

// The sound system's occlusion data of the level; false: refused.
class sound_occlusion_loader {
  public:
    virtual bool load_occlusion(const uint8_t* data, uint32_t size) = 0;

  protected:
    ~sound_occlusion_loader() = default;
};

// The level collision as the sector lookups see it: the nearest hit along a ray with the sector id
// its engine material carries (0xFFFF: none). mask is 1 (first mask) or 0x24 (second).
class sector_collision {
  public:
    virtual bool ray(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask, float* distance,
                     uint16_t* sector_id) = 0;
    // Whether anything lies on the ray within limit. An occlusion test needs no nearest hit: a
    // collision that can stop at the first one overrides this.
    virtual bool blocked(const vec3f& origin, const vec3f& dir, float limit, uint32_t mask) {
        float distance = 0.0f;
        uint16_t sector = 0xFFFF;
        return ray(origin, dir, limit, mask, &distance, &sector);
    }

  protected:
    ~sector_collision() = default;
};

// What the lookups need of the camera.
struct sector_camera {
    vec3f position{0, 0, 0};
    float near_plane = 0.1f;
    float view_distance = 100.0f;
};

class sectors {
  public:
    static constexpr uint32_t max_portals = 256;
    static constexpr uint32_t max_sectors = 128;

    sectors();
    ~sectors();
    sectors(const sectors&) = delete;
    sectors& operator=(const sectors&) = delete;

    // level: the level file's reader (its chunk 8 lists the sectors); portals_file: the bytes of
    // "level.portals" (null: missing); models: the level model table the sectors index.
    // A refused record is skipped with a line, the rest loads.
    void load(memory_reader* level, memory_reader* portals_file, const u_vector<ref_ptr<visual>>& models,
              sound_occlusion_loader* sound);
    void unload();
    // Once a frame before the traversals: links the portals on the first call, finds the camera's
    // sector and marks the portals the camera touches.
    void update(const sector_camera& camera, uint32_t feature_flags);

    sector* sector_at(trimesh_query& q, const vec3f& p) const;
    // The portal walk from s through f (see render_context).
    void traverse(const sector* s, render_context& c, const frustum& f) const;

    // A frustum through the eye and the polygon plus the view's far plane; false for a degenerate
    // polygon. More than 6 vertices become their bounding rectangle first.
    static bool portal_frustum(frustum& out, clip_polygon& poly, const vec3f& eye, const matrix& view_proj);
    static void simplify_portal(clip_polygon& poly, const vec3f& n);

    void set_collision(sector_collision* c) { collision_ = c; }
    void set_camera(const sector_camera& c) { camera_ = c; }
    void set_portal_factor(uint16_t portal_id, float factor);

    uint32_t portal_count() const { return portals_.size(); }
    uint32_t sector_count() const { return sectors_.size(); }
    portal* portal_at(uint32_t i) { return i < portals_.size() ? &portals_[i] : nullptr; }
    const portal* portal_at(uint32_t i) const { return i < portals_.size() ? &portals_[i] : nullptr; }
    sector* sector_by_id(uint32_t i) { return i < sectors_.size() ? &sectors_[i] : nullptr; }
    const sector* sector_by_id(uint32_t i) const { return i < sectors_.size() ? &sectors_[i] : nullptr; }
    const sector* default_sector() const { return default_; }
    const sector* camera_sector() const { return camera_sector_; }
    bool linked() const { return linked_ != 0; }
    bool has_portal_mesh() const { return mesh_ != nullptr; }
    uint32_t feature_copy() const { return feature_copy_; }
    // Every portal's record, for the front end's portal copies.
    const u_vector<portal>& all_portals() const { return portals_; }

  private:
    sector* probe_side(const portal& p, const vec3f& d);
    sector* ray_sector(trimesh_query& q, const vec3f& p, const vec3f& dir, bool first_mask) const;
    void build_mesh();

    sector* camera_sector_ = nullptr;
    uint32_t feature_copy_ = 0;
    uint32_t linked_ = 0;
    u_vector<portal> portals_;
    u_vector<sector> sectors_;
    sector* default_ = nullptr;
    trimesh_query query_;
    trimesh* mesh_ = nullptr;
    sector_collision* collision_ = nullptr;
    sector_camera camera_;
};
