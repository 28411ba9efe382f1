// The characters' talk: "scripts/activities_storage.bin", "scripts/speech_config_data.bin" and
// "scripts/speech_manager.bin", written by the speech manager's own writers.
//
// Source syntax, one statement a line ("#" starts a comment, names in double quotes):
//   activity "idle" 0                          (an activity and its id)
//   search 20 5 20                             (the box around the listener, metres)
//   speakers_maximum 4
//   transition "guards" "guards" 5 10          (from group, to group, delay seconds min max)
//   dialog "guards_chat" group "guards" roles 2 [delay 5 10] [weight 1] [matchonce] [script_only]
//   phrase "guard_a_line" role 0 item "guard_a_line" [order 0]   (a phrase of the last dialog)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vs/blocks/npc_reports.h"

struct speech_group;
namespace speech {
class manager;
} // namespace speech

namespace content {

struct speech_output {
    std::string path; // relative to the content folder, with '/'
    std::vector<unsigned char> bytes;
};

// False with why ("file:line: ...") for a bad source.
bool compile_speech(const std::vector<std::string>& texts, const std::vector<std::string>& names, bool keyed,
                    std::vector<speech_output>& out, std::string& why);

// The sources' dialogs as the script compiler's dialog triggers look them up, so that a script
// can link their phrase pins ("Phrase %d role %d") by name.
class speech_dialogs final : public vs_dialog_lookup {
  public:
    speech_dialogs();
    ~speech_dialogs();
    // False with why for a bad source; the dialogs read before stay.
    bool read(const std::vector<std::string>& texts, const std::vector<std::string>& names, std::string& why);
    bool phrase_count(const char* dialog, uint32_t& count) override;
    bool phrase_at(const char* dialog, uint32_t index, uint32_t& phrase, uint32_t& role) override;
    bool role_count(const char* dialog, uint32_t& count) override;

  private:
    const speech_group* find(const char* name) const;
    std::unique_ptr<speech::manager> manager_;
};

} // namespace content
