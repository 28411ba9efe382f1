// The input object as the start-up and frame step use it. Devices, bindings and receivers arrive
// with the input issue; the object already keeps the states the shell sets.
#pragma once

#include <cstdint>

struct input_settings {
    void* window = nullptr;
    bool mouse = true;
    bool keyboard = true;
    bool exclusive = true;
};

class cinput {
  public:
    explicit cinput(const input_settings& s) : settings_(s) {}
    virtual ~cinput() = default;
    virtual void update() {}
    virtual void pause_rumble(bool on) { rumble_paused_ = on; }
    virtual void set_live(bool on) { live_ = on; }
    bool live() const { return live_; }
    bool rumble_paused() const { return rumble_paused_; }
    const input_settings& settings() const { return settings_; }

  private:
    input_settings settings_;
    bool live_ = true;
    bool rumble_paused_ = false;
};

extern cinput* g_input;
