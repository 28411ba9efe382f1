#pragma once

// Hands the renderer the command line, the processor word, the engine state and the task pool.
void render_glue_install();
