// The level's part of the AI's light sampling: the light server's lights through the spatial
// database, the collision world's rays and the sound manager's ways through the portals.
#pragma once

#include "ai/lighting/ai_light_query.h"

const light_level_sources& level_light_sources();
