// The level object: null while no level is loaded. Levels load with the level subsystem.
#pragma once

#include <string>

class igame_level {
  public:
    virtual ~igame_level() = default;
    std::string name;
};

extern igame_level* g_level;
