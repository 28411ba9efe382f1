// occlusion_data: a CPU copy of the frame's depth buffer, read back from the device once a frame,
// and the visibility tests against it: how much of a square around a projected point is not in
// front of the point (lens flares), and whether a box or a polygon shows anywhere in front of the
// stored depth. Depths are the device's 0..1 (0 at the near plane); row 0 is the top of the picture.
//
// The copy is taken by the render thread while other threads may test against the last one: the
// new depths are gathered aside and swapped in under the lock the tests hold. A read-back keeps the
// device's words as they come (24-bit depth under 8 stencil bits, or whole floats) in one of two
// staging textures that take turns, and the tests turn the few texels they read into depths: a
// frame's copy is one device read and no pass over a million texels.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/threading/spin_lock.h"

class dx11_backend;
namespace plat::gpu {
class texture;
class view;
} // namespace plat::gpu

class occlusion_data {
  public:
    // A copy of width x height depths (row after row from the top); false when they cannot be kept.
    bool set(uint32_t width, uint32_t height, const float* depths);
    // No copy any more (a new level, a device reset): the tests answer visible until the next one.
    // Holds "rbackend", so a read-back running on the backend finishes first.
    void clear();
    // Reads the device's depth target back (holding "rbackend"); false, keeping the last copy, when
    // there is none to read.
    bool refresh(dx11_backend& device);
    // The same for a read-back queued earlier: nothing when the copy was cleared since generation()
    // gave the number (the depth then belongs to a level or device that is gone).
    bool refresh_for(dx11_backend& device, uint32_t generation);
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    // The copy from the read-back of a small float target (the frame's depth reduced to a
    // sixteenth), gathered through the caller's block of width x height floats; nothing when the
    // copy was cleared since generation() gave the number, or the read-back has nothing.
    bool refresh_small(dx11_backend& device, plat::gpu::view* target, float* block, uint32_t width,
                       uint32_t height, uint32_t generation);
    ~occlusion_data();
    // The weighted share (0 to 1) of the copy's texels about the point's projection by
    // view_projection (row vectors) behind the point: a window of 2 radius + 1 columns and rows of
    // half size (radius x height / width + radius) / 2, each texel weighing 1 less its distance from
    // the centre over the window's half sizes. A point at or behind the eye plane answers 0, no copy 1, a
    // window wholly off the copy 0. Only texels strictly beyond the point's depth count as seen.
    float visible_fraction(const matrix& view_projection, const vec3f& point, float radius) const;
    // May the box (world space, widened by 0.05 on each side) show in front of the copy? A corner
    // at the eye plane or behind it, or no copy at all, answers yes; a box off the copy answers no.
    // Only strictly nearer depths show.
    bool test_bounds(const vec3f& lo, const vec3f& hi, const matrix& view_projection) const;
    // May the convex polygon (3 to 16 points; any other count answers no) show in front of the copy?
    // Each texel of its screen rectangle casts its ray onto the polygon's plane; a hit inside the
    // polygon nearer than the texel's depth shows. No copy, or a point at the eye plane, answers yes.
    bool test_polygon(const vec4f* points, uint32_t count, const matrix& view_projection) const;
    // The unit shapes a light volume is made of, in the volume's own space.
    enum volume_shape : uint32_t {
        volume_sphere, // radius 0.5 about the origin
        volume_cone,   // x^2 + y^2 <= 0.25 z^2, z from 0 to 1
        volume_face,   // |x| <= z and |y| <= z inside the sphere of radius 0.5
        volume_box     // the cube [-0.5, 0.5]
    };
    // May the shape, carried into the world by `volume` (rows: the world's x, y, z of the shape's
    // axes and origin), show in front of the copy? Each texel of its screen rectangle casts its view
    // ray into the shape: the first point of the shape along it (the ray's near-plane start when
    // that lies inside) shows when nearer than the texel's depth. No copy answers yes.
    bool test_volume(volume_shape shape, const matrix_43T& volume, const matrix& view_projection) const;

    // The view-projection the copy was taken with (set by whoever refreshes it), and the one the
    // tests of this frame use: the copy's, or the current one while "r_zbuffer4x" is 1.
    void set_view_projection(const matrix& m);
    matrix test_transform(const matrix& current) const;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    float depth_at(uint32_t x, uint32_t y) const {
        uint32_t bits;
        std::memcpy(&bits, rows_ + size_t(y) * pitch_ + size_t(x) * 4, 4);
        if (packed_) return float(int32_t(bits & 0xFFFFFFu)) / 16777215.0f;
        float d;
        std::memcpy(&d, &bits, 4);
        return d;
    }

  private:
    bool shows(uint32_t x, uint32_t y, float depth) const { return depth < depth_at(x, y); }
    void release_staging();

    // A whole frame's depths (a million and more): past the 16-bit arrays' count. Copies given as
    // floats fill the spare vector and swap it in, so a copy a frame allocates nothing.
    u_vector32<float> depths_;
    u_vector32<float> spare_;
    // The read-backs: the one the tests read (mapped) and the one the next read-back fills.
    plat::gpu::texture* staging_[2] = {};
    uint32_t current_staging_ = 0;
    // What the tests read: rows of 32-bit words, pitch_ bytes apart.
    const uint8_t* rows_ = nullptr;
    uint32_t pitch_ = 0;
    bool packed_ = false;
    uint32_t width_ = 0, height_ = 0;
    matrix copied_view_projection_ = matrix::identity();
    bool has_view_projection_ = false;
    std::atomic<uint32_t> generation_{0};
    mutable spin_lock lock_;
};

// The family's tests under the names their callers use: flares, boxes, polygons, and the light
// volumes of omni, spot, quad (and cube face) and directional shadowed lights.
inline float occlusion_visible_fraction(const occlusion_data& d, const vec3f& point, float radius,
                                        const matrix& vp) {
    return d.visible_fraction(vp, point, radius);
}
inline bool occlusion_test_bounds(const occlusion_data& d, const vec3f& lo, const vec3f& hi,
                                  const matrix& vp) {
    return d.test_bounds(lo, hi, vp);
}
inline bool occlusion_test_polygon(const occlusion_data& d, const vec4f* points, uint32_t count,
                                   const matrix& vp) {
    return d.test_polygon(points, count, vp);
}
inline bool occlusion_test_sphere(const occlusion_data& d, const matrix_43T& v, const matrix& vp) {
    return d.test_volume(occlusion_data::volume_sphere, v, vp);
}
inline bool occlusion_test_cone(const occlusion_data& d, const matrix_43T& v, const matrix& vp) {
    return d.test_volume(occlusion_data::volume_cone, v, vp);
}
inline bool occlusion_test_face(const occlusion_data& d, const matrix_43T& v, const matrix& vp) {
    return d.test_volume(occlusion_data::volume_face, v, vp);
}
inline bool occlusion_test_box(const occlusion_data& d, const matrix_43T& v, const matrix& vp) {
    return d.test_volume(occlusion_data::volume_box, v, vp);
}
