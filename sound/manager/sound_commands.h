// The sound manager's console commands: the user volumes of the four named buses ("volume" is a
// second, unsaved name of the master volume) and "lang_sound", the language of spoken sounds.
//
// The process registers them once, with the first manager constructed; they point at that
// manager's values and leave the console with it.
#pragma once

#include "core/console/cmd_base.h"

class sound_manager;

// A user volume in [0, 1]: a float variable that shows two decimals and offers 21 steps.
class cmd_volume final : public cmd_float {
  public:
    cmd_volume(const char* name, float* value, uint8_t flags) : cmd_float(name, value, 0.0f, 1.0f, flags) {}
    // "%0.2f".
    void status(char* buf260) const override;
    // ("0.00", "0"), ("0.05", "5") ... ("1.00", "100").
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
};

// "lang_sound <language>": requests the language; shows the requested one.
class cmd_sound_language final : public cmd_base {
  public:
    cmd_sound_language(const char* name, sound_manager* owner, uint8_t flags)
        : cmd_base(name, flags), owner_(owner) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;

  private:
    sound_manager* owner_;
};

// The six commands of one manager.
struct sound_commands {
    explicit sound_commands(sound_manager* owner, float* user_volumes);

    cmd_sound_language lang_sound;
    cmd_volume volume;
    cmd_volume s_master_volume;
    cmd_volume s_music_volume;
    cmd_volume s_effects_volume;
    cmd_volume s_dialogs_volume;
};
