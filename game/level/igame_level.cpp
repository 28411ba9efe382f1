#include "game/level/igame_level.h"
#include "game/session/entity_manager.h"

igame_level* g_level = nullptr;
entity_manager* g_entity_manager = nullptr;
