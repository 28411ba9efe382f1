// The level object ("G_LEVEL "): null while no level is loaded. Levels load with the level
// subsystem; whoever sets g_level tells the engine too (game_level_set).
//
// The entity base reads and clears the level's player and view entity when those entities are
// destroyed. The level's state is above 4 while it runs.
#pragma once

#include "engine/session/game_session.h"
#include <cstdint>
#include <string>

class uobject;

class igame_level : public isession_level {
  public:
    igame_level() = default;
    igame_level(const igame_level&) = delete;
    igame_level& operator=(const igame_level&) = delete;
    // Objects made by the factory live on the engine heap; so does their deletion.
    static void operator delete(void* p);

    const std::string& level_name() const override { return name; }
    // The first operation, called once right after construction by the creator.
    virtual igame_level* post_construct() { return this; }

    uobject* view_entity() const { return view_entity_; }
    virtual void set_view_entity(uobject* e) { view_entity_ = e; }

    std::string name;
    // The level's player entity; null without one.
    uobject* player = nullptr;
    uint32_t state = 0;

  private:
    uobject* view_entity_ = nullptr;
};

extern igame_level* g_level;
