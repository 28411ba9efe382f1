// The level object: null while no level is loaded. Levels load with the level subsystem; whoever
// sets g_level tells the engine too (game_level_set).
#pragma once

#include "engine/session/game_session.h"
#include <string>

class igame_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name;
};

extern igame_level* g_level;
