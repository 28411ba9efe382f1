// Engine semaphores: created with initial count 0 and maximum 2147483647 unless told otherwise.
#pragma once

#include "platform/os/os_sync.h"

using semaphore = plat::semaphore;
