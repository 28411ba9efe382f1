// The camera manager as the game object drives it: it owns the camera tracks that play and mixes
// them into the view. It comes with the camera tracks; until then the game object holds none and
// skips its steps.
#pragma once

class camera_manager {
  public:
    virtual ~camera_manager() = default;
    // The post-frame step: advances the playing tracks and applies their view.
    virtual void update() = 0;
    // A level goes: every track stops.
    virtual void stop_all() = 0;
};
