// The weapon classes: the weapon base, the melee weapons and the magazine-fed firearms, with the
// weapon layer's view of its block section. Their behaviour (firing, reloading, the HUD parts)
// arrives with the weapon subsystems; what is here is the class tree the factory builds on.
#pragma once

#include "game/items/item_classes.h"

class weapon : public inventory_item {
  public:
    static constexpr const char* class_name = "weapon";
    using base_class = inventory_item;
    // The HUD item, through the weapon's own animation part.
    chud_item* get_visual() { return anim.get_visual(); }
    // Layer view: the weapon section of the block.
    const weapon_section* weapon_params = nullptr;
    // Released: the state machine, the animation, the shooter.
    shooter shoot;
    item_anim anim{this};
    item_fsm fsm{this};
};

class macheta : public weapon {
  public:
    static constexpr const char* class_name = "macheta";
    using base_class = weapon;
};

class dagger : public weapon {
  public:
    static constexpr const char* class_name = "dagger";
    using base_class = weapon;
    const void* own_params = nullptr;
    missile_weapon missile{this};
};

class weapon_magazined_base : public weapon {
  public:
    static constexpr const char* class_name = "weapon_magazined_base";
    using base_class = weapon;
};

class weapon_magazined : public weapon_magazined_base {
  public:
    static constexpr const char* class_name = "weapon_magazined";
    using base_class = weapon_magazined_base;
};

class weapon_5_45 : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_5_45";
    using base_class = weapon_magazined;
};

class weapon_pneumo : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_pneumo";
    using base_class = weapon_magazined;
};

class weapon_ashot : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_ashot";
    using base_class = weapon_magazined;
};

class weapon_uboynicheg : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_uboynicheg";
    using base_class = weapon_magazined;
};

class weapon_duplet : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_duplet";
    using base_class = weapon_magazined;
};

class weapon_revolver : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_revolver";
    using base_class = weapon_magazined;
};

class weapon_abzac : public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_abzac";
    using base_class = weapon_magazined;
};

class weapon_ubludok : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ubludok";
    using base_class = weapon_5_45;
};

class weapon_ak_74 : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ak_74";
    using base_class = weapon_5_45;
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_ak_74_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
    }
    virtual weapon_ak_74_params* get_class_params_block() {
        return params ? weapon_ak_74_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
};

class weapon_vsv : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_vsv";
    using base_class = weapon_5_45;
};

class weapon_saiga : public weapon_vsv {
  public:
    static constexpr const char* class_name = "weapon_saiga";
    using base_class = weapon_vsv;
};

class weapon_ventil : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_ventil";
    using base_class = weapon_5_45;
};

class weapon_padonag : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_padonag";
    using base_class = weapon_5_45;
};

class weapon_2012 : public weapon_5_45 {
  public:
    static constexpr const char* class_name = "weapon_2012";
    using base_class = weapon_5_45;
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_ak_74_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
    }
    virtual weapon_ak_74_params* get_class_params_block() {
        return params ? weapon_ak_74_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
};

class weapon_tihar : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_tihar";
    using base_class = weapon_pneumo;
};

class weapon_helsing : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_helsing";
    using base_class = weapon_pneumo;
};

class weapon_hellbreath : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_hellbreath";
    using base_class = weapon_pneumo;
};

class weapon_gatling : public weapon_pneumo {
  public:
    static constexpr const char* class_name = "weapon_gatling";
    using base_class = weapon_pneumo;
    uint32_t spin_value = 0;
    void* barrel_refs[2] = {nullptr, nullptr};
    uint32_t spin_time = 0;
    uint16_t spin_word = 0;
};

class weapon_flamethrower : public weapon_gatling {
  public:
    static constexpr const char* class_name = "weapon_flamethrower";
    using base_class = weapon_gatling;
};

// The one class whose uobject base does not start the object: the launcher part comes first.
class weapon_medved_base : public noobe_launcher, public weapon_magazined {
  public:
    static constexpr const char* class_name = "weapon_medved_base";
    using base_class = weapon_magazined;
};

class weapon_medved : public weapon_medved_base {
  public:
    static constexpr const char* class_name = "weapon_medved";
    using base_class = weapon_medved_base;
    // The layer views are stored by the object itself, and its HUD parts find the block here.
    virtual void set_class_params(weapon_medved_params* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
    }
    virtual weapon_medved_params* get_class_params_block() {
        return params ? weapon_medved_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    }
};

// ---- the bindings of weapon blocks --------------------------------------------------------------

// The block, the uobject_params, the item section and the weapon section.
struct init_weapon {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_item::bind(o, b, p);
        o->weapon_params = b ? &b->weapon : nullptr;
    }
};
// The same and one section of the class ("WEAPON_DAGGER").
struct init_weapon_with_section {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        init_weapon::bind(o, b, p);
        o->own_params = b ? &b->own : nullptr;
    }
};
// The class stores its views itself ("WEAPON_CLAYMORE", the dynamite family).
struct init_item_binder {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) { o->set_class_params(b, p); }
};
