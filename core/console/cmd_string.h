// cmd_string: a console variable holding a shared string.
//
// The value is the variable itself (not a pointer into a module). By default any argument is
// stored as it arrives; commands with rules of their own override execute and info. Modules read
// the value with get(), which may run on any thread.
#pragma once

#include "core/console/cmd_base.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class cmd_string : public cmd_base {
  public:
    cmd_string(const char* name, const char* initial, uint8_t flags = cmd_enabled);
    void execute(const char* args) override;
    // "%s" of the value.
    void status(char* buf260) const override;
    void info(char* buf260) const override;

    str_shared get() const;
    void set(const char* text);

  protected:
    mutable spin_lock lock_;
    str_shared value_;
};
