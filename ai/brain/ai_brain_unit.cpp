#include "ai/brain/ai_brain_unit.h"

const char* brain_kind_name(brain_kind k) {
    static const char* const names[] = {
        "base",
        "human",
        "player_controller",
        "monster",
        "big_mother",
        "grizly",
        "librarian",
        "hold_aloof",
        "lurker",
        "watchman",
        "dark",
        "harpy",
        "arahind",
        "aqua_male",
        "aqua_male_big",
        "aqua_male_small",
        "aqua_female",
        "nosalis_female",
        "ameba",
        "anomaly",
        "simple",
        "rat",
        "kid",
        "darkchild",
    };
    const unsigned i = unsigned(k);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}
