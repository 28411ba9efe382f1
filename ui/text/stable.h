// stable: the string table of one language, read from
// "content\localization\stable_<language>.lng". The table's parser arrives with the menus and text
// subsystem; until then a table records its language and whether its file was found.
#pragma once

#include <string>

class stable {
  public:
    static stable* create();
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
