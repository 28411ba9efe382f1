// The save-info interface of the "triggers/auto_save_info" blocks: how the game was started, told by
// the game object once the save folder is known. The level keeps the registered blocks; a block
// fires the output of each call only while it is on.
#pragma once

class save_info_listener {
  public:
    // "continue": a campaign auto-save is there.
    virtual void on_continue() = 0;
    // "new game": nothing to continue, or a new game was asked for.
    virtual void on_new_game() = 0;
    // "chapters": levels with a player file are there, but no auto-save.
    virtual void on_chapters() = 0;
    // "from dashboard": the first call after start-up, before the other output.
    virtual void on_from_dashboard() = 0;

  protected:
    ~save_info_listener() = default;
};
