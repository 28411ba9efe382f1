/*
 * Holds the storage of the global scene pointer, initially null.
 */
#include "urender/scene/render_scene.h"

render_scene* g_render_scene = nullptr;
