// The secondary game thread "zAdered :: Secondary": runs the map load (state 1), the saved-game load
// (state 4) or the game update (state 8), meeting the main thread through `go` and `done` twice a
// frame while both run tasks of the pool.
#pragma once

// The secondary thread's work in the two loading states; the map loader installs it at start-up.
class level_loads {
  public:
    virtual void run_map_load() = 0;
    virtual void run_save_load() = 0;

  protected:
    ~level_loads() = default;
};
// Installs the loads (null: none, the loading states then do nothing); answers the ones replaced.
level_loads* level_loads_install(level_loads* loads);

void secondary_start();
// Tells the game object to stop, stops the task-pool workers, then ends the thread and waits.
void secondary_stop();
// One game update (the secondary thread's part of a frame in state 8).
void game_update();
