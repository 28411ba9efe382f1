// Connects the console to the engine (called once in the module phase, before any line runs from
// a key).
#pragma once

void console_glue_install();
