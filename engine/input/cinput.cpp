#include "engine/input/cinput.h"

cinput* g_input = nullptr;
