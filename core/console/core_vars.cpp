// Core variables registered before the process entry.
#include "core/console/console_var.h"

namespace {

// Only the console reads it.
CONSOLE_VAR(int32_t, dbg_scheduler_rt, 0, 0, 2, cmd_var, "task scheduler: debug level");

} // namespace
