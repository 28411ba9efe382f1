// The librarian: a monster whose brain turns savage while its quarry, the player, looks away.
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"

bool librarian::is_enemy(const uobject* other) const {
    if (other && other != this && g_level && g_level->player.is_alive() &&
        g_level->player.get<uobject>() == other)
        return true;
    return monster::is_enemy(other);
}
