// post_chain: the post-processing and target chain as it stands before its passes exist. The front
// end creates it after the light server and destroys it before. Its initialisation fills its 25
// counted texture handles with its full-screen targets, made through the source the front end
// gives; its destruction lets them go in reverse order, then its render-target set's group of
// lighting targets, also the last first. Around a device reset the texture manager
// drops and remakes the targets' device objects; the chain only counts the resets.
//
// The chain also keeps the images the combine pass merges that its lighting passes are to draw:
// the ambient occlusion "$ssao" (what the lit image loses) and the bloom levels "$blm1" to "$blm3"
// (what it gains). Until those passes exist the occlusion is drawn by the "ssao" effect (none) and
// the bloom images stay black, so the merge leaves the lit picture as it is.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class render_cmd_list;
class render_resource;
class shader_instance;
class texture;

// Where the chain's targets come from (the front end).
class post_target_source {
  public:
    // The chain's full-screen target of that index; null when it could not be made.
    virtual ref_ptr<texture> post_target(uint32_t index) = 0;

  protected:
    ~post_target_source() = default;
};

// Where the chain's named images come from (the front end): a render target of that name at the
// render size; null when it could not be made.
class post_image_source {
  public:
    virtual ref_ptr<texture> post_image(const char* name) = 0;

  protected:
    ~post_image_source() = default;
};

// Four targets drawn into at once: a depth target and three colour targets.
struct target_quad {
    ref_ptr<texture> depth;
    ref_ptr<texture> colour[3];
    // The colours from the last to the first, then the depth.
    void release();
};

// The render-target set's group of lighting targets: four single targets, four quads, four more
// single targets and one more quad, 28 handles in all. Handles are numbered in that order, a
// quad's depth before its colours.
struct post_target_group {
    static constexpr uint32_t handle_count = 28;

    ref_ptr<texture> first[4];
    target_quad quads[4];
    ref_ptr<texture> second[4];
    target_quad last;

    post_target_group() = default;
    ~post_target_group();
    // From the last member to the first, each handle left empty.
    void release();
    // Handle i in the numbering above; null past the end.
    ref_ptr<texture>* handle(uint32_t i);
    uint32_t held() const;
};

class post_chain {
  public:
    static constexpr uint32_t target_count = 25;

    post_chain();
    // Releases the handles, the last first.
    ~post_chain();
    post_chain(const post_chain&) = delete;
    post_chain& operator=(const post_chain&) = delete;

    // Clears the handles, then fills each from the source; false when one could not be made (the
    // others are still made). Without a source no target is made and nothing fails.
    bool init(post_target_source* source);
    // The handles go from the last to the first.
    void release_handles();
    // Around a device reset.
    void release_targets() { targets_ = false; }
    // The remade bloom images start black again at the next merge.
    void recreate_targets() {
        targets_ = true;
        ++recreations_;
        bloom_cleared_ = false;
    }
    bool has_targets() const { return targets_; }
    uint32_t recreations() const { return recreations_; }
    texture* target(uint32_t i) const;
    // Handles that hold a target.
    uint32_t held_targets() const;
    // The render-target set's lighting targets; released after the handles when the chain goes.
    post_target_group& lighting_targets() { return group_; }

    static constexpr uint32_t bloom_levels = 3;
    // The merge's images by their names; false when one could not be made (the others are).
    bool make_combine_images(post_image_source* source);
    texture* ssao_image() const { return ssao_.get(); }
    texture* bloom_image(uint32_t level) const {
        return level < bloom_levels ? bloom_[level].get() : nullptr;
    }
    // Before the merge, when the images are new or the occlusion effect is another than last time:
    // the bloom images cleared black, the occlusion drawn over all of its image with the "nssao"
    // technique of the effect (cleared black, no occlusion, without it), then the frame's colour
    // and depth targets and its viewport (0, 0, width, height, depths 0 to 1) back. Nothing
    // without the images, nothing while they hold what they should.
    void record_combine_images(render_cmd_list& list, const shader_instance* ssao, render_resource* colour,
                               render_resource* depth, uint32_t width, uint32_t height);

  private:
    // Declared first: it outlives the handles.
    post_target_group group_;
    ref_ptr<texture> handles_[target_count];
    bool targets_ = false;
    uint32_t recreations_ = 0;
    ref_ptr<texture> ssao_;
    ref_ptr<texture> bloom_[bloom_levels];
    bool bloom_cleared_ = false;                   // also: the occlusion image is drawn
    const shader_instance* ssao_effect_ = nullptr; // the effect it was drawn with (compared only)
};
