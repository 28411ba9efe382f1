// Core variables registered before the process entry.
#include "core/console/cmd_base.h"

namespace {

// Debug level of the task scheduler; only the console reads it.
int32_t dbg_scheduler_rt = 0;
cmd_integer dbg_scheduler_rt_cmd("dbg_scheduler_rt", &dbg_scheduler_rt, 0, 2, cmd_var);

} // namespace
