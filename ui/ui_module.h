// The UI module's registration with the engine: the string tables, the subtitles-and-hints manager
// and the UI manager, as the engine's start-up, language switch, game update and shutdown use them.
// The executable calls ui_module_register once, before the process starts up.
#pragma once

void ui_module_register();
