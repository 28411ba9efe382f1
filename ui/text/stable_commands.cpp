// The text language's console commands. "lang_text" hands a language to the engine's switch and is
// saved into the user configuration; "retranslate" is what the F5 key's action queues, and has no
// effect of its own (the texts are made again whenever a table is installed).
#include "core/console/cmd_base.h"
#include "engine/shell/cengine.h"

#include <cstdio>

namespace {

class cmd_lang_text final : public cmd_base {
  public:
    cmd_lang_text() : cmd_base("lang_text", cmd_enabled | cmd_lower_case | cmd_save) {}
    void execute(const char* args) override { g_engine.set_text_language(args ? args : ""); }
    void status(char* buf260) const override {
        std::snprintf(buf260, cmd_text_size, "%s", g_engine.language.c_str());
    }
    void info(char* buf260) const override {
        std::snprintf(buf260, cmd_text_size, "%s", "<language_text #>");
    }
    const char* description() const override { return "the language of the texts shown"; }
};

class cmd_retranslate final : public cmd_base {
  public:
    cmd_retranslate() : cmd_base("retranslate", cmd_enabled | cmd_lower_case | cmd_empty_args) {}
    void execute(const char*) override {}
    void info(char* buf260) const override { std::snprintf(buf260, cmd_text_size, "%s", "no arguments"); }
};

cmd_lang_text lang_text_command;
cmd_retranslate retranslate_command;

} // namespace
