/*
 * Ties the console to one manager's settings. The volume commands hold pointers into the manager's
 * array of floats, while the language command asks its owner for each change and each display.
 * Text goes into buffers of the caller, which must hold cmd_text_size characters.
 */
#include "sound/manager/sound_commands.h"

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_manager.h"

#include <cstdio>

namespace {

constexpr uint8_t volume_flags = cmd_enabled | cmd_lower_case | cmd_module_flag;
// "volume" goes without the save flag because it shares its float with s_master_volume; otherwise
// one value would be saved under two names.
constexpr uint8_t saved_volume_flags = volume_flags | cmd_save;

} // namespace

void cmd_volume::status(char* buf) const {
    snprintf(buf, cmd_text_size, "%0.2f", double(*value));
}

uint32_t cmd_volume::fill_tips(u_vector<str_pair>& tips) const {
    tips.reserve(tips.size() + 21);
    // Counting in whole fives hits 100 exactly, where adding up a float step could miss the end. v
    // = 35 gives "0.35" and "35".
    for (uint32_t v = 0; v <= 100; v += 5) {
        char value_text[16], caption[16];
        snprintf(value_text, sizeof value_text, "%0.2f", double(v) * 0.01);
        snprintf(caption, sizeof caption, "%u", unsigned(v));
        if (!add_tip(tips, value_text, caption)) break;
    }
    return tips.size();
}

void cmd_sound_language::execute(const char* args) {
    if (args) owner_->set_language(args);
}

void cmd_sound_language::status(char* buf) const {
    const char* t = owner_->requested_language()->c_str();
    snprintf(buf, cmd_text_size, "%s", t ? t : "");
}

void cmd_sound_language::info(char* buf) const {
    snprintf(buf, cmd_text_size, "<language_sound #>");
}

// user_volumes must hold at least four floats and outlive the commands, which keep pointers to
// them.
sound_commands::sound_commands(sound_manager* owner, float* user_volumes)
    : lang_sound("lang_sound", owner, cmd_enabled | cmd_lower_case | cmd_save),
      volume("volume", &user_volumes[0], volume_flags),
      s_master_volume("s_master_volume", &user_volumes[0], saved_volume_flags),
      s_music_volume("s_music_volume", &user_volumes[1], saved_volume_flags),
      s_effects_volume("s_effects_volume", &user_volumes[2], saved_volume_flags),
      s_dialogs_volume("s_dialogs_volume", &user_volumes[3], saved_volume_flags) {}
