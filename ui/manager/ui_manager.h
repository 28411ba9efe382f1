// The UI manager and the subtitles-and-hints manager as the shell sees them: created on first use,
// updated once per game update, shut down and deleted at exit. Menus arrive with the UI subsystem.
#pragma once

#include "core/threading/spin_lock.h"
#include <cstdint>

class iui_manager {
  public:
    virtual ~iui_manager() = default;
    virtual void update() {}
    virtual void shutdown() {}
};

// A switch with two directions that remembers when it last turned (engine real milliseconds); the
// drawing side fades the user interface in or out from then.
struct ui_fade {
    bool towards_on = true;
    uint32_t switched_ms = 0;
    void turn(bool on, uint32_t now_ms) {
        towards_on = on;
        switched_ms = now_ms;
    }
};

class ui_manager : public iui_manager {
  public:
    static ui_manager* instance();
    static void destroy();

    ui_fade fade;
};

class subtitle_manager {
  public:
    // Forgets the subtitles and hints on screen (language switch).
    void reset();

  private:
    spin_lock lock_;
};

extern subtitle_manager* g_subtitles;
