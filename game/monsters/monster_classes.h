// The monsters: the monster base with its classes, the simple-brained NPCs and the plant-like
// monsters, which are animated objects without a brain. Their brains and behaviour arrive with the
// monster and AI subsystems.
#pragma once

#include "game/npc/npc_classes.h"

class base_monster : public npc_common {
  public:
    static constexpr const char* class_name = "base_monster";
    using base_class = npc_common;
    base_monster* as_monster() override { return this; }
};

class ameba : public base_monster {
  public:
    static constexpr const char* class_name = "ameba";
    using base_class = base_monster;
    ameba* as_ameba() override { return this; }
};

class aqua_female : public base_monster {
  public:
    static constexpr const char* class_name = "aqua_female";
    using base_class = base_monster;
    aqua_female* as_aqua_female() override { return this; }
};

class aqua_male : public base_monster {
  public:
    static constexpr const char* class_name = "aqua_male";
    using base_class = base_monster;
    aqua_male* as_aqua_male() override { return this; }
};

class arahind : public base_monster {
  public:
    static constexpr const char* class_name = "arahind";
    using base_class = base_monster;
    arahind* as_arahind() override { return this; }
};

class big_mother : public base_monster {
  public:
    static constexpr const char* class_name = "big_mother";
    using base_class = base_monster;
    big_mother* as_big_mother() override { return this; }
};

class dark : public base_monster {
  public:
    static constexpr const char* class_name = "dark";
    using base_class = base_monster;
    dark* as_dark() override { return this; }
};

class grizly : public base_monster {
  public:
    static constexpr const char* class_name = "grizly";
    using base_class = base_monster;
};

class harpy : public base_monster {
  public:
    static constexpr const char* class_name = "harpy";
    using base_class = base_monster;
    harpy* as_harpy() override { return this; }
};

class librarian : public base_monster {
  public:
    static constexpr const char* class_name = "librarian";
    using base_class = base_monster;
};

class lurker : public base_monster {
  public:
    static constexpr const char* class_name = "lurker";
    using base_class = base_monster;
    lurker* as_lurker() override { return this; }
};

class nosalis : public base_monster {
  public:
    static constexpr const char* class_name = "nosalis";
    using base_class = base_monster;
    nosalis* as_nosalis() override { return this; }
};

class nosalis_female : public base_monster {
  public:
    static constexpr const char* class_name = "nosalis_female";
    using base_class = base_monster;
    nosalis_female* as_nosalis_female() override { return this; }
};

class watchman : public base_monster {
  public:
    static constexpr const char* class_name = "watchman";
    using base_class = base_monster;
    watchman* as_watchman() override { return this; }
};

class aqua_male_big : public aqua_male {
  public:
    static constexpr const char* class_name = "aqua_male_big";
    using base_class = aqua_male;
    aqua_male_big* as_aqua_male_big() override { return this; }
};

class aqua_male_small : public aqua_male {
  public:
    static constexpr const char* class_name = "aqua_male_small";
    using base_class = aqua_male;
    aqua_male_small* as_aqua_male_small() override { return this; }
};

class simple_brain_npc : public npc_common {
  public:
    static constexpr const char* class_name = "simple_brain_npc";
    using base_class = npc_common;
};

class anomaly : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "anomaly";
    using base_class = simple_brain_npc;
};

class rat : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "rat";
    using base_class = simple_brain_npc;
};

class kid : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "kid";
    using base_class = simple_brain_npc;
};

class darkchild : public kid {
  public:
    static constexpr const char* class_name = "darkchild";
    using base_class = kid;
};

// The plant-like monsters keep their own section behind the entity part of their block.
class lian_base : public canimated_entity {
  public:
    static constexpr const char* class_name = "lian_base";
    using base_class = canimated_entity;
    const void* own_params = nullptr;
};

class lian : public lian_base {
  public:
    static constexpr const char* class_name = "lian";
    using base_class = lian_base;
    lian* as_lian() override { return this; }
};

class broadened_lian : public lian_base {
  public:
    static constexpr const char* class_name = "broadened_lian";
    using base_class = lian_base;
    broadened_lian* as_broadened_lian() override { return this; }
};

class biomass_large : public lian_base {
  public:
    static constexpr const char* class_name = "biomass_large";
    using base_class = lian_base;
    biomass_large* as_biomass_large() override { return this; }
};

class flower : public centity {
  public:
    static constexpr const char* class_name = "flower";
    using base_class = centity;
    void mark_for_update(const char*) override {}
};
