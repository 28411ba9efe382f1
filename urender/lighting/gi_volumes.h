// Bounced sunlight in small volumes around the camera. Each frame one of four slots (the frame
// number modulo 4) is cleared, placed around the camera in whole cells and filled from the sun's
// reflective shadow map (the middle cascade's depth, normals and flux); the merge then adds the
// slots filled so far, each shifted to where the camera was when it was filled, into the
// accumulation volumes the merge of the lit frame reads ("$gi_ra", "$gi_ga", "$gi_ba"). Spreading
// the fill over four frames smooths it; the first fill alone already gives the whole light, so
// the first sunlit frame shows the bounce as later ones do.
//
// Every volume is a 32 x 16 x 32 RGBA16F target holding, for one colour channel, the light arriving
// at its cells as four spherical-harmonic coefficients. The commands go into the frame's command
// list right after the reflective shadow map, so they run on the executing thread in order.
// Recording thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

class render_cmd_list;
class shader_instance;
class screen_pass_host;
class texture;

// The world box of a slot: whole cells, the camera a little behind its centre along its view.
struct gi_box {
    vec4f min{0, 0, 0, 0};
    vec4f max{0, 0, 0, 0};
};

// Cell units the box is placed in: extent (48, 24, 48) x scale over (32, 16, 32) texels.
gi_box gi_volume_box(const vec3f& position, const vec3f& direction, float volume_scale, float snap_forward);
// The fill's sampling pattern: pattern 1 to 4 forces 0 to 3, 0 takes the slot's own.
uint32_t gi_construct_variation(int32_t pattern, uint32_t slot);
// The merge of slot v binds its own volumes and then the three older slots' (v-1, v-2, v-3 mod 4).
std::string gi_merge_defines(uint32_t v);
// Where an older slot's texels lie in the current box's texture coordinates.
vec4f gi_slot_offset(const gi_box& current, const gi_box& older, float volume_scale);
// The slots (a bit each) holding a fill the merge may read once slot `frame & 3` is filled. A ring
// that went a frame or more without a fill holds light of another moment: it starts over.
uint32_t gi_written_after(uint32_t written, uint32_t last_frame, uint32_t frame);
// The merge's rows for the three slots older than `frame & 3`: each one's shift, and in w 1 when
// it holds a fill (`written`), 0 when the merge must leave it out.
void gi_merge_rows(const gi_box boxes[4], uint32_t written, uint32_t frame, float volume_scale,
                   vec4f rows[3]);

class gi_volumes {
  public:
    static constexpr uint32_t size_x = 32, size_y = 16, size_z = 32;

    ~gi_volumes() { release(); }
    // Makes the volumes and effects once; false while some could not be made (asked again later).
    bool create(screen_pass_host& host);
    void release();
    bool created() const { return created_; }

    // Places this frame's slot around the camera (no drawing).
    void update(uint32_t frame, const vec3f& position, const vec3f& direction);
    // Records the slot's clear and fill from the reflective shadow map seen through its view x
    // projection, then the merge. Leaves the targets bound to the volumes and the viewport at
    // their size: the caller binds its own next.
    void construct(render_cmd_list& list, uint32_t frame, const matrix& rsm_view_projection);

    const gi_box& current_box() const { return current_; }
    const gi_box& slot_box(uint32_t s) const { return boxes_[s & 3]; }
    uint32_t fills() const { return fills_; }
    // The slots the merge reads (a bit each); 0 until the first fill.
    uint32_t written() const { return written_; }
    uint32_t last_variation() const { return last_variation_; }

  private:
    void bind(render_cmd_list& list, texture* a, texture* b, texture* c);
    void clear(render_cmd_list& list);
    void draw_slices(render_cmd_list& list);

    bool created_ = false;
    bool warned_ = false;
    ref_ptr<texture> slots_[4][3];
    ref_ptr<texture> accumulated_[4]; // "$gi_xa", "$gi_ra", "$gi_ga", "$gi_ba"
    shader_instance* construct_fx_[4] = {};
    shader_instance* merge_fx_[4] = {};
    gi_box boxes_[4];
    gi_box current_;
    float scale_ = 1.0f;
    uint32_t fills_ = 0;
    uint32_t written_ = 0;
    uint32_t last_frame_ = 0;
    uint32_t last_variation_ = 0;
};
