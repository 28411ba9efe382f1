// A console command replaced for the length of a test: the stand-in records each line it is given
// as "<name> <argument>" and puts the real command back when it goes.
#pragma once

#include "core/console/cmd_base.h"
#include "core/console/console.h"

#include <string>
#include <vector>

// The command a stand-in replaces, found before the stand-in joins the console.
struct replaced_command {
    explicit replaced_command(const char* name) : real(console::instance()->find(name)) {}
    cmd_base* real;
};

class stand_in : private replaced_command, public cmd_base {
  public:
    stand_in(const char* name, std::vector<std::string>& calls)
        : replaced_command(name), cmd_base(name, cmd_enabled | cmd_empty_args), calls_(calls) {}
    ~stand_in() override {
        console::instance()->remove(this);
        if (real) console::instance()->add(real);
    }
    void execute(const char* args) override { calls_.push_back(std::string(name) + " " + args); }

  private:
    std::vector<std::string>& calls_;
};

// Runs the queued console lines with the level commands stood in, so that a line an earlier test
// left queued (a missing level queues the menu level) loads nothing; the lines it dropped.
inline std::vector<std::string> drop_queued_level_lines() {
    std::vector<std::string> dropped;
    stand_in map("map", dropped), change_map("change_map", dropped), change_map_cl("change_map_cl", dropped);
    while (console::instance()->queued())
        console::instance()->run_queue();
    return dropped;
}
