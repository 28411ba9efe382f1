// interest_params: what makes an entity interesting to the AI's attention: a random importance
// picked between two bounds, a type, a duration, a speed and a distance. Every effect entity
// carries one, and the interest point (O_INTEREST) is an entity that carries nothing else.
//
// Speed and distance are kept quantised: speed over 0.001 ... 20 in 16 bits, distance over
// 0.001 ... 1 in 8 bits. The record is active when its importance is not 0 and its speed exceeds
// 0.1; an active record makes its entity loud (spatial flag 0x800).
#pragma once

#include <cstdint>

class archive_stream;

struct interest_params {
    // The loader's lowest values (speed 3 is what its lowest speed quantises to), so that a record
    // never read saves what reads back the same.
    uint16_t speed = 3;
    uint16_t importance = 0;
    uint16_t min_importance = 1;
    uint16_t max_importance = 2;
    uint16_t duration = 0;
    uint8_t interest_type = 0;
    uint8_t distance = 0;
    // When any NPC last started looking at the object (not saved: glances start afresh).
    uint32_t last_look_time = 0;

    static uint16_t quantise_speed(float v);
    static uint8_t quantise_distance(float v);
    float speed_value() const { return float(speed) * 19.999f / 65535.0f + 0.001f; }
    float distance_value() const { return float(distance) * 0.999f / 255.0f + 0.001f; }
    bool active() const { return importance != 0 && speed_value() > 0.1f; }

    // The "interest" section; the importance is drawn from the engine's random step. False, with
    // a log line naming owner and the first value that could not be read, when the section is
    // missing or cannot be read whole.
    bool load(archive_stream& ar, const char* owner);
    // The same section with the speed and distance decoded.
    void save(archive_stream& ar) const;

  private:
    // Both: the section's values, from this record or, once all are read, into it.
    bool io_section_values(archive_stream& ar, const char* owner);
};
