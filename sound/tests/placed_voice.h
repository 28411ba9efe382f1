// A mixer voice that stands where a test puts it, at the distance and with the data it gives.
#pragma once

#include "sound/mixer/mixer_channel.h"

namespace sound_test {

class placed_voice final : public mixer_voice {
  public:
    placed_voice(vec3f where, float distance_m) : at(where), distance(distance_m) {}
    uint32_t voice_flags() const override { return 0; }
    float voice_volume() const override { return 1.0f; }
    float voice_rate() const override { return 1.0f; }
    float voice_distance() const override { return distance; }
    float voice_priority() const override { return 1.0f; }
    uint32_t voice_position_us() const override { return 0; }
    bool voice_delay_running() const override { return false; }
    uint32_t voice_duration_us() const override { return 1000000; }
    vec3f voice_world_position() const override { return at; }
    sound_data_handle* voice_data() const override { return data; }
    void channel_lost() override {}
    vec3f at;
    float distance;
    sound_data_handle* data = nullptr;
};

} // namespace sound_test
