// What a capture point ("headquarter" object) tells the zone triggers that subscribed to it, and
// the steps a script asks of it. The object holds its subscribers and does not own them.
#pragma once

#include <cstdint>

// Told when the capture animation reaches its captured end (captured) or runs back to its start
// (lost); the object calls its subscribers over a copy of its list, so one may leave while told.
class vs_hq_listener {
  public:
    virtual void hq_captured() = 0;
    virtual void hq_lost() = 0;

  protected:
    ~vs_hq_listener() = default;
};

// The capture point's steps: the four that take a player class's boost (-1: none) and the two that
// do not.
enum class hq_step : uint8_t { start_capture, start_losing, stop, add_boost, remove_boost, set_captured };
