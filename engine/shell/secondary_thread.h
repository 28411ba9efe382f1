// The secondary game thread "zAdered :: Secondary": runs the map load (state 1), the saved-game load
// (state 4) or the game update (state 8), meeting the main thread through `go` and `done` twice a
// frame while both run tasks of the pool.
#pragma once

void secondary_start();
// Tells the game object to stop, stops the task-pool workers, then ends the thread and waits.
void secondary_stop();
// One game update (the secondary thread's part of a frame in state 8).
void game_update();
