// sound_play_request: one play on its way to the mixer side. sound_manager::play makes it with the
// data it chose and a reference to the playing instance and appends it to the new requests; it is
// processed by an engine task (or by the next per-frame update while the manager is suspended or
// has no task pool), moved to the active requests, and released once its sound ended.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "core/refs/ref_counted.h"
#include "sound/manager/sound_ref.h"

class sound_data_handle;
class sound_manager;

struct alignas(16) sound_play_request : ref_object {
    float gains[3] = {1.0f, 1.0f, 1.0f};
    float distances[5] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    uint32_t sector = 0xFFFF;
    uint32_t fill = 0xABABABAB;
    sound_manager* manager = nullptr;
    // The data the play chose (owned by its item) and the instance it plays.
    sound_data_handle* data = nullptr;
    ref_ptr<sound_instance> instance;
    // Set by the one processing that ran.
    std::atomic<bool> processed{false};
};
