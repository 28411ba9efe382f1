// The game's side of the AI groups: the world the groups ask (clock, entities, the level's sound
// paths, the entity manager's task count), the registry's frame step, its saved state among the
// level's active records, and the "ai_log_groups" and "ai_group_obstacle" testing aids.
#pragma once

#include <cstdint>

#include "game/level/level_active_state.h"

class ai_groups;

struct ai_groups_record final : active_state_record {
    bool io_active(archive_stream& ar, uint16_t version) override;
};

// Installs the game's world in the registry (null uninstalls).
void game_ai_groups_install(bool on);
// Whether "ai_log_groups" is on.
bool game_ai_groups_logging();
// The frame's "ai groups" step: the registry's update on the game's task pool.
void game_ai_groups_frame();
// The frame's "cover strategy" step, with "ai_log_covers" on: each character whose brain's lock
// takes or lets go a cover is logged, and a cover two characters' locks hold at once is a fault
// line ("!G cover ... held by ..."). Game thread, once the entities' jobs are done.
void game_log_held_covers();
