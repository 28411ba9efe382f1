// Options of a command text. An option is a whole word: a run of characters between blanks or
// tabs, where a double-quoted run (a program path with blanks in it) stays inside its word. So
// "-sleep" is found in "x -sleep" but never in "-map x-sleepy" nor in the folder of the program.
#pragma once

#include <cstddef>

// The start of the first word that equals `option`, or null.
const char* option_find(const char* text, const char* option);
// The word after the first `option`, without one pair of surrounding quotes, cut to capacity - 1
// characters. False (and an empty value) when the option or the word after it is missing.
bool option_value(const char* text, const char* option, char* value, size_t capacity);
