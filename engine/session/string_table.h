// A language's string table as the engine hands it around. Tables are made, installed and destroyed
// only through the UI module, so the engine never needs their layout.
#pragma once

class istring_table {
  protected:
    ~istring_table() = default;
};
