// What the player asks of the world objects it climbs and drives: ladders (and the zones that hand
// them out) and controllable parents (stations, vehicles). Their classes answer these as their
// behaviour arrives; the player reaches them through its ladder and parent links.
#pragma once

#include <cstdint>

class cplayer;

// The zone in front of a ladder.
class ladder_zone_interface {
  public:
    // Takes the player onto the zone's ladder when it stands and looks within the ladder's grab
    // angles (its approach side by its height against the ladder's top) and the ladder is free;
    // false when the angles fail, else whether the ladder is enabled.
    virtual bool grab_ladder(cplayer& player) = 0;

  protected:
    ~ladder_zone_interface() = default;
};

// A ladder the player climbs: the part a ladder answers to uobject::as_ladder. The ladder's own
// shape is its zone, so the zone's grab is asked of the ladder.
class ladder_interface : public ladder_zone_interface {
  public:
    virtual bool hands_allowed() const = 0;
    // A marked ladder holds the player without letting it climb.
    virtual bool is_inactive() const = 0;
    // Upwards along the ladder; forward climbs its way, back the other.
    virtual float climb_speed() const = 0;
    // The view's reference: yaw from the ladder's direction, pitch from its parameters.
    virtual void view_angles(float& yaw, float& pitch) const = 0;
    // An action while climbing; true when the ladder handled it ("jump" pressed lets the player go,
    // the weapon keys are swallowed).
    virtual bool action_hook(uint32_t action, bool pressed) = 0;

  protected:
    ~ladder_interface() = default;
};

// The controllable part of a parent the player sits in (a station, a vehicle).
class controllable_interface {
  public:
    virtual uint8_t active_byte() const = 0;
    // True when the parent handled the action or the stick.
    virtual bool action_hook(uint32_t action, uint32_t mode, uint32_t argument) = 0;
    virtual bool stick_hook(float a, float b, float c, float d) = 0;

  protected:
    ~controllable_interface() = default;
};
