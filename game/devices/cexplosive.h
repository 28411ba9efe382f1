// cexplosive: the explosive part of explosions, amebas and dynamite: what blows up and who owns it.
// Built idle on its owner; the blast arrives with the explosives subsystem.
#pragma once

#include <cstdint>

class uobject;

class cexplosive {
  public:
    explicit cexplosive(uobject* owning_object) : owner(owning_object) {}
    virtual ~cexplosive() = default;
    cexplosive(const cexplosive&) = delete;
    cexplosive& operator=(const cexplosive&) = delete;
    virtual bool is_exploding() const { return exploding != 0; }
    uobject* owner;
    uint32_t timer = 0;
    uint8_t exploding = 0;
};
