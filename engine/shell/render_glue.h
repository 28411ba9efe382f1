#pragma once

// Hands the renderer the command line, the processor word, the engine state and the task pool.
void render_glue_install();

class crender;
// Hands the front end's video player the engine's modes, campaign and window state; before the
// device starts, which plays the legal notice.
void render_glue_install_video(crender& front);
