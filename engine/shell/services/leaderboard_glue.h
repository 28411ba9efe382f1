// The leaderboard glue: the console's "leaderboard start" and "leaderboard end" arrive here with the
// current level's name. Only the add-on level of the second campaign keeps a leaderboard.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

// "Tessik\dlc_vantrel1", interned at start-up.
extern str_shared leaderboard_addon_level;

// A level's run started (start) or ended. True when the level is the add-on level.
bool leaderboard_level_event(bool start, const char* level_name);
// How many starts and ends of the add-on level were seen (the run's leaderboard state).
uint32_t leaderboard_starts();
uint32_t leaderboard_ends();
// Between a start and an end of the add-on level's run (any thread).
bool leaderboard_level_current();
