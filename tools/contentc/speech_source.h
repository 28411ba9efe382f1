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

#include <string>
#include <vector>

namespace content {

struct speech_output {
    std::string path; // relative to the content folder, with '/'
    std::vector<unsigned char> bytes;
};

// False with why ("file:line: ...") for a bad source.
bool compile_speech(const std::vector<std::string>& texts, const std::vector<std::string>& names, bool keyed,
                    std::vector<speech_output>& out, std::string& why);

} // namespace content
