/*
 * Defines the table of pad key names, built during static initialisation.
 */
#include "engine/input/pad_key_names.h"

// Fewer names than pad_key_name_count would compile and leave default-constructed handles at the
// end; more would not compile.
str_shared pad_key_names[pad_key_name_count] = {
    str_shared("A"), str_shared("B"), str_shared("X"), str_shared("Y"), str_shared(">"), str_shared("<"),
    str_shared("l"), str_shared("m"), str_shared("q"), str_shared("s"), str_shared("o"), str_shared("_"),
    str_shared("`"), str_shared("]"), str_shared("^"), str_shared("L"), str_shared("j"), str_shared("S"),
    str_shared("O"), str_shared("C"), str_shared("h"),
};
