// The weapon family; ids on one line of the catalogue share a class, each with a creator of its own.
#include "core/crc/crc32.h"
#include "game/items/item_registration.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/weapons/weapon_classes.h"

// Ties each weapon class id to what is needed to build that weapon: an entity class, its parameter
// type, an init function and a maker for the hud item. Every call passes the same net kind and the
// same 0x2000, so entries differ only in class, parameters, init function, hud maker and id. Each
// id appears once, but several ids may name one entity class, and a change to such a class reaches
// all of them. The function keeps no state of its own; its whole effect is the register_item
// calls.
void register_weapon_classes() {
    // The id weapon_ak74 builds a weapon_ubludok, not a weapon_ak_74. Its template arguments match
    // those of the weapon_tumak and weapon_ubludok ids, so a change to one of the three entries
    // makes it differ from the other two. The similar id weapon_ak_74 is a separate entry with
    // another class.
    register_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_ak74);
    // Four ids take this exact set of arguments: weapon_ak74_test, weapon_ak_74, weapon_aksu and
    // weapon_rpk. They go through init_item_binder, where most firearm entries use init_weapon,
    // either directly or wrapped.
    register_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_ak74_test);
    // The base weapon class is registered under an id of its own, and its hud maker takes
    // weapon_hud_item directly, without the class_hud_item wrapper and its number.
    register_item<weapon, weapon_params, net_kind::item, 0x2000, init_weapon, hud_maker<weapon_hud_item>>(
        class_id::weapon);
    register_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_ak_74);
    register_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_aksu);
    register_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_rpk);
    register_item<weapon_ashot, weapon_ashot_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 3>>>(class_id::weapon_ashot);
    // weapon_scoped_params serves three different entity classes, weapon_vsv, weapon_saiga and
    // weapon_2012, so a field added to it reaches all three.
    register_item<weapon_vsv, weapon_scoped_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 4>>>(class_id::weapon_vsv);
    // The ids weapon_ventil, weapon_preved and weapon_vyhlop all build weapon_ventil with the same
    // arguments.
    register_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_ventil);
    register_item<weapon_padonag, weapon_padonag_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 6>>>(class_id::weapon_padonag);
    register_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_preved);
    register_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_vyhlop);
    // Differs from the weapon_vsv entry only in entity class and id; even the hud number 4 is
    // shared.
    register_item<weapon_saiga, weapon_scoped_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 4>>>(class_id::weapon_saiga);
    register_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_tumak);
    // Shares its parameter type with weapon_vsv and weapon_saiga, but not their init function or
    // hud number.
    register_item<weapon_2012, weapon_scoped_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<class_hud_item<magazined_hud_item, 7>>>(class_id::weapon_2012);
    // init_with_class_values takes init_weapon as its argument, so these entries name both
    // functions, not one in place of the other.
    register_item<weapon_gatling, weapon_gatling_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<class_hud_item<magazined_hud_item, 8>>>(
        class_id::weapon_gatling);
    // weapon_tihar and weapon_helsing share one hud item type but keep separate entity and
    // parameter classes.
    register_item<weapon_tihar, weapon_tihar_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<air_gauge_hud_item>>(class_id::weapon_tihar);
    register_item<weapon_helsing, weapon_helsing_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<air_gauge_hud_item>>(
        class_id::weapon_helsing);
    register_item<weapon_medved, weapon_medved_params, net_kind::item, 0x2000, init_item_binder,
                  hud_maker<medved_hud_item>>(class_id::weapon_medved);
    register_item<weapon_flamethrower, weapon_flamethrower_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<class_hud_item<magazined_hud_item, 12>>>(
        class_id::weapon_flamethrower);
    // Two ids, weapon_uboynicheg and weapon_bigun, build this same class with equal arguments.
    register_item<weapon_uboynicheg, weapon_uboynicheg_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 13>>>(class_id::weapon_uboynicheg);
    register_item<weapon_uboynicheg, weapon_uboynicheg_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 13>>>(class_id::weapon_bigun);
    register_item<weapon_duplet, weapon_duplet_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 14>>>(class_id::weapon_duplet);
    register_item<weapon_revolver, weapon_revolver_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 15>>>(class_id::weapon_revolver);
    register_item<weapon_abzac, weapon_abzac_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<class_hud_item<magazined_hud_item, 16>>>(
        class_id::weapon_abzac);
    register_item<weapon_hellbreath, weapon_hellbreath_params, net_kind::item, 0x2000,
                  init_with_class_values<init_weapon>, hud_maker<class_hud_item<magazined_hud_item, 17>>>(
        class_id::weapon_hellbreath);
    // The numbered wrapper goes round weapon_hud_item here, not magazined_hud_item as in the
    // firearm entries. The init function is the one weapon_dagger uses too.
    register_item<macheta, macheta_params, net_kind::item, 0x2000, init_weapon_with_section,
                  hud_maker<class_hud_item<weapon_hud_item, 23>>>(class_id::weapon_macheta);
    register_item<dagger, dagger_params, net_kind::item, 0x2000, init_weapon_with_section,
                  hud_maker<dagger_hud_item>>(class_id::weapon_dagger);
    register_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
                  hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_ubludok);
}
