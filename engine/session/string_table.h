// A language's string table as the engine hands it around. Tables are made, installed and destroyed
// only through the UI module, so the engine never needs their layout; the engine only marks which
// request of a language switch a table answers, so that one read for a language no longer wanted
// is dropped instead of installed.
#pragma once

#include <cstdint>

class istring_table {
  public:
    uint32_t language_serial = 0;

  protected:
    ~istring_table() = default;
};
