// stable: the string table of one language, read from
// "content\localization\stable_<language>.lng". The table's parser arrives with the menus and text
// subsystem; until then a table records its language and whether its file was found.
#pragma once

#include "engine/session/string_table.h"
#include <string>

class io_bytes;

class stable : public istring_table {
  public:
    static stable* create();
    // A table of the given language from the bytes of its file (null: the file was missing, which
    // is logged as "fail stable::load(%s)").
    static stable* create_and_load(const io_bytes* data, const char* language);
    static void destroy(stable* t);
    // Logs "begin stable::load(%s)", and "fail stable::load(%s)" when the file is missing.
    bool load(const char* name);
    const std::string& name() const { return name_; }
    bool loaded() const { return loaded_; }

  private:
    std::string name_;
    bool loaded_ = false;
};

extern stable* g_stable;
