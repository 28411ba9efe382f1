// The hit record lives below the game, where physics takes hits too.
#pragma once

#include "physics/world/hit_desc.h"
