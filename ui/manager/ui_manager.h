// The UI manager and the subtitles-and-hints manager as the shell sees them: created on first use,
// updated once per game update, shut down and deleted at exit. Menus arrive with the UI subsystem.
#pragma once

#include "core/threading/spin_lock.h"
#include <cstdint>

class iui_manager {
  public:
    virtual ~iui_manager() = default;
    virtual void update();
    virtual void shutdown() { shut_down_ = true; }
    uint32_t updates() const { return updates_; }
    bool is_shut_down() const { return shut_down_; }

  private:
    uint32_t updates_ = 0;
    bool shut_down_ = false;
};

class ui_manager : public iui_manager {
  public:
    static ui_manager* instance();
    static void destroy();
};

class subtitle_manager {
  public:
    // Forgets the subtitles and hints on screen (language switch).
    void reset();
    uint32_t resets() const { return resets_; }

  private:
    spin_lock lock_;
    uint32_t resets_ = 0;
};

extern subtitle_manager* g_subtitles;
