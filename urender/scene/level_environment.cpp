/*
 * Defines the pointer to the current level's colours, initially null.
 */
#include "urender/scene/level_environment.h"

const level_environment_colors* g_level_environment = nullptr;
