#include "game/level/igame_level.h"

#include "game/object/game_alloc.h"
#include "game/session/entity_manager.h"

igame_level* g_level = nullptr;
entity_manager* g_entity_manager = nullptr;

void igame_level::operator delete(void* p) {
    game_free(p);
}
