// A test's replication clock, installed for the object's lifetime; the clock it replaced comes back
// after it.
#pragma once

#include "game/object/net_interpolator.h"

class scoped_net_clock final : public net_clock {
  public:
    explicit scoped_net_clock(uint32_t (*read)()) : read_(read), was_(net_clock_install(this)) {}
    ~scoped_net_clock() { net_clock_install(was_); }
    scoped_net_clock(const scoped_net_clock&) = delete;
    scoped_net_clock& operator=(const scoped_net_clock&) = delete;
    uint32_t now_ms() override { return read_(); }

  private:
    uint32_t (*read_)();
    net_clock* was_;
};
