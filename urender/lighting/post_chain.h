// post_chain: the post-processing and target chain as it stands before its passes exist. The front
// end creates it after the light server and destroys it before. Its initialisation fills its 25
// counted texture handles with its full-screen targets, made through the source the front end
// gives; its destruction lets them go in reverse order. Around a device reset the texture manager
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

  private:
    ref_ptr<texture> handles_[target_count];
    bool targets_ = false;
    uint32_t recreations_ = 0;
};
