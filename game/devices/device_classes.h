// The devices, lamps and explosives: the device base and its classes, the dynamite family (thrown
// weapons), the claymore mine and the lamps. Their behaviour arrives with the device subsystem.
#pragma once

#include "game/weapons/weapon_classes.h"

class device : public inventory_item {
  public:
    static constexpr const char* class_name = "device";
    using base_class = inventory_item;
    device* as_device() override { return this; }
};

class charger : public device {
  public:
    static constexpr const char* class_name = "charger";
    using base_class = device;
};

class filter : public device {
  public:
    static constexpr const char* class_name = "filter";
    using base_class = device;
    filter* as_filter() override { return this; }
};

class gasmask : public device {
  public:
    static constexpr const char* class_name = "gasmask";
    using base_class = device;
    gasmask* as_gasmask() override { return this; }
};

class lighter : public device {
  public:
    static constexpr const char* class_name = "lighter";
    using base_class = device;
};

class medkit : public device {
  public:
    static constexpr const char* class_name = "medkit";
    using base_class = device;
    medkit* as_medkit() override { return this; }
};

class nightvision : public device {
  public:
    static constexpr const char* class_name = "nightvision";
    using base_class = device;
    nightvision* as_nightvision() override { return this; }
};

class shield : public device {
  public:
    static constexpr const char* class_name = "shield";
    using base_class = device;
};

// The claymore mine keeps the item section a second time and three sections of its own layers.
class claymore : public device {
  public:
    static constexpr const char* class_name = "claymore";
    using base_class = device;
    claymore* as_claymore() override { return this; }
    template <class B> void set_class_params(B* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        claymore_item = item_params;
        claymore_own = b ? &b->own : nullptr;
    }
    const inventory_item_section* claymore_item = nullptr;
    const void* claymore_own = nullptr;
};

class dynamite : public weapon {
  public:
    static constexpr const char* class_name = "dynamite";
    using base_class = weapon;
    dynamite* as_explosive() override { return this; }
    // The weapon section is kept by two layers, beside two sections of the dynamite layers.
    template <class B> void set_class_params(B* b, uobject_params* p) {
        params = p;
        item_block = b;
        item_params = b ? &b->item : nullptr;
        weapon_params = b ? &b->weapon : nullptr;
        explosive_weapon = weapon_params;
        explosive_own = b ? &b->own : nullptr;
    }
    const weapon_section* explosive_weapon = nullptr;
    const void* explosive_own = nullptr;
};

class sticky_dynamite : public dynamite {
  public:
    static constexpr const char* class_name = "sticky_dynamite";
    using base_class = dynamite;
};

class c4_dynamite : public sticky_dynamite {
  public:
    static constexpr const char* class_name = "c4_dynamite";
    using base_class = sticky_dynamite;
};

class lamp : public centity {
  public:
    static constexpr const char* class_name = "lamp";
    using base_class = centity;
    lamp* as_lamp() override { return this; }
};

class torch : public lamp {
  public:
    static constexpr const char* class_name = "torch";
    using base_class = lamp;
    torch* as_torch() override { return this; }
};
