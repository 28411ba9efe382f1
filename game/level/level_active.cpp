// The level's active chunk of a saved game: the records its subsystems registered with the game
// object, in their order; and the entities of "level.add.bin", which no save holds.
#include "game/level/igame_level.h"

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"

void igame_level::save_active(archive_stream& ar) {
    if (g_game) g_game->active_records.save(ar);
}

uint32_t igame_level::load_active(archive_stream& ar, uint16_t save_version) {
    return g_game ? g_game->active_records.load(ar, save_version) : 0;
}

bool igame_level::reload_added_entities() {
    level_file add;
    if (!add.open(folder + level_add_file)) return true;
    ref_ptr<archive_stream> ar = add.archive();
    if (!ar) {
        log_printf("!G level file [%s%s] is damaged", folder.c_str(), level_add_file);
        return false;
    }
    // The loading screen's share of the file was counted by the level's own load.
    const int32_t percent = g_engine.loading_percent.load();
    const bool ok = load_entities(*ar, level_add_file);
    g_engine.loading_percent.store(percent);
    return ok;
}
