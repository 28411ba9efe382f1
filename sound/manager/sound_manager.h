// The sound system as the shell sees it. The mixer, caches and streams come with the sound
// subsystem; this object already carries the state the shell sets (pause, time scale, load flags)
// so that later code reads it from the one place.
#pragma once

#include <cstdint>

class sound_manager {
  public:
    virtual ~sound_manager() = default;
    virtual bool init(uint32_t voices, uint32_t streams, uint32_t events, float time_step);
    virtual bool load_data();
    virtual void shutdown();
    virtual void pause(bool on);
    virtual void set_time_scale(float s) { time_scale_ = s; }
    virtual void stop_all(void*, void*) {}

    bool initialised() const { return initialised_; }
    bool paused() const { return paused_; }
    float time_scale() const { return time_scale_; }
    uint8_t load_flags[2] = {0, 0};

  private:
    bool initialised_ = false;
    bool paused_ = false;
    float time_scale_ = 1.0f;
    float time_step_ = 0.0f;
    uint32_t limits_[3] = {0, 0, 0};
};

// A static object, constructed on first use in the module phase and destroyed at exit.
sound_manager* sound_manager_object();
extern sound_manager* g_sound;
