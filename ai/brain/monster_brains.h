// The brains of the monsters and of the simple-brained NPCs. monster_brain_unit serves several
// monsters by kind; the others are brains of their own kind. Each installs nothing yet beyond its
// kind: the behaviour arrives with the monster subsystem.
#pragma once

#include "ai/brain/ai_brain_unit.h"

class monster_brain_unit : public ai_brain_unit {
  public:
    explicit monster_brain_unit(brain_kind k = brain_kind::monster) : ai_brain_unit(k) {}
    // The monster's attack task beside the built-in ones.
    ai_task attack_task;
};

// A monster's own brain.
template <brain_kind K> class monster_kind_brain : public monster_brain_unit {
  public:
    monster_kind_brain() : monster_brain_unit(K) {}
};

using lurker_brain = monster_kind_brain<brain_kind::lurker>;
using watchman_brain = monster_kind_brain<brain_kind::watchman>;
using dark_brain = monster_kind_brain<brain_kind::dark>;
using harpy_brain = monster_kind_brain<brain_kind::harpy>;
using arahind_brain = monster_kind_brain<brain_kind::arahind>;
using aqua_male_brain = monster_kind_brain<brain_kind::aqua_male>;
using aqua_male_big_brain = monster_kind_brain<brain_kind::aqua_male_big>;
using aqua_male_small_brain = monster_kind_brain<brain_kind::aqua_male_small>;
using aqua_female_brain = monster_kind_brain<brain_kind::aqua_female>;
using nosalis_female_brain = monster_kind_brain<brain_kind::nosalis_female>;
using ameba_brain = monster_kind_brain<brain_kind::ameba>;

// The brain of the simple NPCs, by kind (simple, rat, kid, darkchild).
class simple_brain_unit : public ai_brain_unit {
  public:
    explicit simple_brain_unit(brain_kind k = brain_kind::simple) : ai_brain_unit(k) {}
};

// The darkchild's simple brain carries an interest task built into it.
class darkchild_brain : public simple_brain_unit {
  public:
    darkchild_brain() : simple_brain_unit(brain_kind::darkchild) {}
    ai_task interest_task;
};
