#include "urender/scene/lighting/level_environment.h"

// Starts null, so readers must test it before use.
const level_environment_colors* g_level_environment = nullptr;
