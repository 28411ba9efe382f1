// post_chain: the post-processing and target chain as it stands before its passes exist. The front
// end creates it after the light server and destroys it before. Its initialisation fills its 25
// counted texture handles with its full-screen targets, made through the source the front end
// gives; its destruction lets them go in reverse order, then its render-target set's group of
// lighting targets, also the last first. Around a device reset the texture manager
// drops and remakes the targets' device objects; the chain only counts the resets.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

class texture;

// Where the chain's targets come from (the front end).
class post_target_source {
  public:
    // The chain's full-screen target of that index; null when it could not be made.
    virtual ref_ptr<texture> post_target(uint32_t index) = 0;

  protected:
    ~post_target_source() = default;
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
    void recreate_targets() {
        targets_ = true;
        ++recreations_;
    }
    bool has_targets() const { return targets_; }
    uint32_t recreations() const { return recreations_; }
    texture* target(uint32_t i) const;
    // Handles that hold a target.
    uint32_t held_targets() const;
    // The render-target set's lighting targets; released after the handles when the chain goes.
    post_target_group& lighting_targets() { return group_; }

  private:
    // Declared first: it outlives the handles.
    post_target_group group_;
    ref_ptr<texture> handles_[target_count];
    bool targets_ = false;
    uint32_t recreations_ = 0;
};
