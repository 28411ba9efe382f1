// The level's active chunk of a saved game: the records its subsystems registered with the game
// object, in their order.
#include "game/level/igame_level.h"
#include "game/session/cgame.h"

void igame_level::save_active(archive_stream& ar) {
    if (g_game) g_game->active_records.save(ar);
}

uint32_t igame_level::load_active(archive_stream& ar, uint16_t save_version) {
    return g_game ? g_game->active_records.load(ar, save_version) : 0;
}
