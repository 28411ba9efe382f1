#pragma once

// Hands the renderer the command line, the processor word, the engine state and the task pool.
void render_glue_install();

class crender;
// Hands the front end's video player the engine's modes, campaign and window state; before the
// device starts, which plays the legal notice.
void render_glue_install_video(crender& front);
// The pause pushes and pops the video player asked for since the last call; the main loop's frame.
void render_glue_video_pauses();
